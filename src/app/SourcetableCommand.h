#pragma once

#include <QString>
#include <QStringList>

#include "NtripRequest.h"

// What "--sourcetable" asks for, read from the command line. The password is never on it: it comes from the same
// places as a capture's, in the same order (a file named by --ntrip-password-file, then the credential, then the
// environment variable).
struct TSourcetableCommand {
    TNtripRequestInputs request;
    QString caFile;
    QString passwordFile;
    QString error; // why the command line cannot be used; empty when it can
};
TSourcetableCommand ParseSourcetableCommand(const QStringList& arguments);

// Prints the caster's sourcetable to standard output, or the reason it could not to standard error, and gives the
// exit code. Needs an application object; runs the event loop until the answer is in.
int RunSourcetableCommand(const QStringList& arguments);
