#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

// A site's settings of what happens to its completed hours, kept as typed and read where used.
struct TArchiveOptions {
    QString onHourComplete; // command run through /bin/sh -c; empty: none
    bool gzip = false;
    QString keepDays;    // whole days; anything else: no age limit
    QString minFreeMB;   // MiB; anything else: no free-space floor
    QString hookTimeout; // seconds; anything else: the default
    QString gzipLevel;   // 1 (fastest) to 12 (smallest); anything else: the default

    int KeepDays() const;
    qint64 MinFreeMB() const;
    int HookTimeoutSeconds() const;
    int GzipLevel() const;
};

// Checks of a value before it is taken: empty when it is valid, else what a valid one looks like, for the
// message that refuses it. Blanks around a number are allowed.
QString CheckKeepDays(const QString& text);
QString CheckMinFreeMB(const QString& text);
QString CheckHookTimeout(const QString& text);
QString CheckGzipLevel(const QString& text);
QString CheckSwitch(const QString& text);

// 1/0 (any integer, "0x" hex included), true/false, yes/no, on/off in any case; nothing for anything else.
std::optional<bool> ParseSwitch(const QString& text);
