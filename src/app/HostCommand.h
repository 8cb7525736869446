#pragma once

#include <QString>
#include <QStringList>

// What "--host ADDRESS:PORT [--status-dir DIR]" asks for, read from the command line.
struct THostCommand {
    QString listen;
    QString folder = QStringLiteral("/run/vantrel"); // where the stations' units keep their status files
    QString error;                                   // why the command line cannot be used; empty when it can
};
THostCommand ParseHostCommand(const QStringList& arguments);

// Serves the page, /metrics and /healthz of every station in the folder until SIGTERM, SIGINT or SIGHUP; gives
// the exit code. Needs an application object.
int RunHostCommand(const QStringList& arguments);
