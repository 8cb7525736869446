/*
 * Reads a listening address and a folder from the command line, then serves that folder's stations
 * over HTTP from the Qt event loop. Parsing prints nothing and leaves a refusal in the error
 * field, which the run step tests before it creates the folder object or the server. Both of those
 * are locals that must outlive exec(), because the status callback holds the folder by reference.
 */
#include "HostCommand.h"

#include <QCoreApplication>
#include <cstdio>

#include "HostRoutes.h"
#include "TObserveServer.h"
#include "TerminationSignals.h"
#include "uCommandLine.h"

namespace {
void Say(std::FILE* stream, const QString& text) {
    std::fprintf(stream, "%s\n", text.toLocal8Bit().constData());
    // Standard output is fully buffered when it is not a terminal, so the line would otherwise
    // wait.
    std::fflush(stream);
}
} // namespace

THostCommand ParseHostCommand(const QStringList& arguments) {
    THostCommand command;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& option = arguments[i];
        if (!IsValueOption(option))
            continue;
        // Taking the value here also steps over it, so a value that looks like an option is not
        // read as one. A final --status-dir without a value replaces the default by an empty
        // string, which the check below refuses.
        const QString value = i + 1 < arguments.size() ? arguments[++i] : QString();
        if (option == QLatin1String("--host"))
            command.listen = value;
        else if (option == QLatin1String("--status-dir"))
            command.folder = value;
    }
    if (ParseHttpListen(command.listen).address.isNull())
        command.error = QStringLiteral("Command line refuses --host '%1' (ADDRESS:PORT, e.g. 127.0.0.1:9190 or "
                                       "[::1]:9190)")
                            .arg(command.listen);
    else if (command.folder.trimmed().isEmpty())
        command.error = QStringLiteral("--host needs the stations' folder: --status-dir DIR (default /run/vantrel)");
    return command;
}

int RunHostCommand(const QStringList& arguments) {
    const THostCommand command = ParseHostCommand(arguments);
    if (!command.error.isEmpty()) {
        Say(stderr, QStringLiteral("vantrel: ") + command.error);
        return 2;
    }
    THostFolder folder(command.folder.trimmed());
    TObserveServer server;
    AddHostRoutes(server, folder);
    QString error;
    if (!server.Listen(ParseHttpListen(command.listen), error)) {
        Say(stderr,
            QStringLiteral("vantrel: the host page cannot listen on %1: %2").arg(command.listen.trimmed(), error));
        return 1;
    }
    const QHostAddress address = server.Address();
    // Brackets keep an IPv6 address's colons apart from the port's: ::1 with port 9190 prints as
    // [::1]:9190.
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                             : address.toString();
    Say(stdout, QStringLiteral("Host page of the stations in %1: HTTP endpoint listening on %2:%3")
                    .arg(folder.Folder(), host, QString::number(server.Port())));
    HandleProgramSignals(
        &server, [] { QCoreApplication::exit(0); },
        [&folder] { Say(stdout, QString::fromUtf8(HostHealth(folder.Stations()).body).trimmed()); },
        // A reload of the unit must not end the page; the folder is read afresh anyway.
        [] { Say(stdout, QStringLiteral("Nothing to reload: the stations' files are read at every request")); });
    return QCoreApplication::exec();
}
