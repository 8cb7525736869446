#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// A site's settings of what happens to its completed hours, kept as typed and read where used.
struct TArchiveOptions {
    QString onHourComplete; // command run through /bin/sh -c; empty: none
    bool gzip = false;
    QString keepDays;    // whole days; anything else: no age limit
    QString minFreeMB;   // MiB; anything else: no free-space floor
    QString hookTimeout; // seconds; anything else: the default

    int KeepDays() const;
    qint64 MinFreeMB() const;
    int HookTimeoutSeconds() const;
};

// The lines the help shows for these options.
QStringList ArchiveHelpLines();
// The command-line options: those that take the next argument as their value, and the others.
QStringList ArchiveValueOptions();
QStringList ArchiveFlagOptions();
