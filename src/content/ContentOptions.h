#pragma once

#include <QString>
#include <QStringList>

// A site's settings of the inspection of its stream, kept as typed and read where used.
struct TContentOptions {
    QString content;        // "on" or "off"; empty: on
    QString corruptedAfter; // seconds without a valid frame while bytes arrive; empty: 60; 0: never
    QString arpTolerance;   // metres the antenna position may move before it counts as changed; empty: 1
    QString expectTypes;    // comma-separated message types the stream should carry; empty: none

    bool Enabled() const;
    // <= 0: the stream is never called corrupted.
    double CorruptedAfterSeconds() const;
    double ArpToleranceM() const;
    // Blank items left out; upper-case, as they are compared.
    QStringList ExpectTypes() const;
};

// Each is empty when the value is valid, else what a valid value looks like.
QString CheckContent(const QString& text);
QString CheckCorruptedAfter(const QString& text);
QString CheckArpTolerance(const QString& text);
QString CheckExpectTypes(const QString& text);
