#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>

#include "uOptionsFile.h"

// A reload's settings: what a start with the same arguments would take now, worked out without touching the
// window, so that a fault leaves every setting as it is.
struct TReloadedOptions {
    QString error;                  // why nothing may change; empty when every file was read and every value taken
    QStringList files;              // the options files read, in order
    QHash<QString, QString> values; // by settings key, the window's ("Port") and the site's own ("KeepDays")
};

// arguments: the command line without the program; values: each key's value before any option, as a start with an
// options file has it (the defaults). Files are read with `read` where they are named, and options apply left to
// right, so what comes later wins. A value its option's check refuses, from a file or the command line, refuses all.
TReloadedOptions ReloadOptions(const QStringList& arguments, QHash<QString, QString> values,
                               const std::function<TOptionsFile(const QString& path)>& read = ReadOptionsFile);

// The log line of a changed setting; the password's value is never shown.
QString ReloadChangeLine(const QString& key, const QString& before, const QString& after);

// A change of key that the link of type (the type list's index after the change) reads: the link stops and
// starts again with the new settings.
bool RestartsLink(const QString& key, int type);
// These stay as they are until the next start: an instance is its site, and the hour's file must not move.
bool KeptUntilRestart(const QString& key);
