#pragma once

#include <QString>
#include <QStringList>

#include "NtripRequest.h"

// What "--sourcetable" asks for, read from the command line (the password from VANTREL_NTRIP_PASSWORD alone).
struct TSourcetableCommand {
    TNtripRequestInputs request;
    QString caFile;
    QString error; // why the command line cannot be used; empty when it can
};
TSourcetableCommand ParseSourcetableCommand(const QStringList& arguments, const QString& password);

// Prints the caster's sourcetable to standard output, or the reason it could not to standard error, and gives the
// exit code. Needs an application object; runs the event loop until the answer is in.
int RunSourcetableCommand(const QStringList& arguments);
