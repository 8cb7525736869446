/*
 * Asks a caster for its sourcetable once and prints the answer. Parsing collects the request and
 * records the first fault; the run step stops on that fault, then settles the password, and only
 * then starts the query. A local event loop waits for the query's Finished signal, after which its
 * result is read. Standard output carries nothing but the table, so messages go to standard error.
 */
#include "SourcetableCommand.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <cstdio>

#include "NtripPasswordSource.h"
#include "TSourcetableQuery.h"
#include "Version.h"
#include "uCommandLine.h"
#include "uUtility.h"

namespace {
void SayError(const QString& text) {
    std::fprintf(stderr, "vantrel: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

// Also when the option rows of the caster link are not in the table: their values must not be read as options.
bool TakesValue(const QString& option) {
    // The parser has no use for --mountpoint, but must still step over its value: in "--mountpoint
    // -p", the -p would otherwise be taken as the port option.
    static const QStringList casterOptions{QStringLiteral("--ntrip-version"), QStringLiteral("--ntrip-user"),
                                           QStringLiteral("--tls-ca"), QStringLiteral("--mountpoint"),
                                           QStringLiteral("--ntrip-password-file")};
    return IsValueOption(option) || casterOptions.contains(option);
}
} // namespace

TSourcetableCommand ParseSourcetableCommand(const QStringList& arguments) {
    TSourcetableCommand command;
    command.request.agentVersion = FileVersion();
    // Port and version stay text until the loop is done, so that defaults and given values pass
    // the same checks and a refusal can quote what was typed. When an option is repeated, the last
    // one counts.
    QString port = QStringLiteral("2101");
    QString version = QStringLiteral("2");
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& option = arguments[i];
        if (!TakesValue(option))
            continue;
        const QString value = i + 1 < arguments.size() ? arguments[++i] : QString();
        if (option == QLatin1String("-h") || option == QLatin1String("-i"))
            command.request.host = value.trimmed();
        else if (option == QLatin1String("-p"))
            port = value;
        else if (option == QLatin1String("--ntrip-version"))
            version = value;
        else if (option == QLatin1String("--ntrip-user"))
            command.request.user = value;
        else if (option == QLatin1String("--tls-ca"))
            command.caFile = value;
        else if (option == QLatin1String("--ntrip-password-file"))
            command.passwordFile = value.trimmed();
    }
    const std::optional<qint64> portNumber = WholeNumberIn(port, 1, 65535);
    const std::optional<TNtripVersion> parsedVersion = ParseNtripVersion(version);
    // The order decides which fault is told when there are several: host, then port, then version.
    if (command.request.host.isEmpty())
        command.error = QStringLiteral("--sourcetable needs the caster's host (-h or -i)");
    else if (!portNumber)
        command.error = QStringLiteral("--sourcetable refuses the port '%1' (a number from 1 to 65535)").arg(port);
    else if (!parsedVersion)
        command.error = QStringLiteral("--sourcetable refuses --ntrip-version '%1' (1, 2 or 2s)").arg(version);
    command.request.port = static_cast<int>(portNumber.value_or(0));
    command.request.version = parsedVersion.value_or(TNtripVersion::Two);
    return command;
}

// Gives 2 for a faulty command line or password file, 1 when the query or the output fails, and 0
// once the table is written.
int RunSourcetableCommand(const QStringList& arguments) {
    TSourcetableCommand command = ParseSourcetableCommand(arguments);
    if (!command.error.isEmpty()) {
        SayError(command.error);
        return 2;
    }
    // Taken even when a file gives the password, so that the variable is gone from the environment either way.
    TOutsidePassword outside = TakeOutsidePassword();
    if (!command.passwordFile.isEmpty()) {
        // A file named by hand that cannot serve stops the query: asking without it would only be refused.
        TPasswordRead read = ReadPasswordFile(command.passwordFile);
        if (!read.password) {
            SayError(QStringLiteral("--sourcetable refuses --ntrip-password-file: ") + read.problem);
            return 2;
        }
        command.request.password = std::move(*read.password);
    } else {
        // Unlike a faulty password file, a problem here is only reported: the query goes on, with
        // an empty password if none was found.
        if (!outside.problem.isEmpty())
            SayError(QStringLiteral("NTRIP ") + outside.problem + QStringLiteral("; not used"));
        command.request.password = outside.password.value_or(QString());
    }
    TSourcetableQuery query;
    QEventLoop loop;
    QObject::connect(&query, &TSourcetableQuery::Finished, &loop, &QEventLoop::quit);
    query.Start(command.request, command.caFile);
    // Blocks until Finished makes the loop quit; Succeeded, ErrorText and Table are asked only
    // after that.
    loop.exec();
    if (!query.Succeeded()) {
        SayError(QStringLiteral("no sourcetable from %1 port %2: %3")
                     .arg(command.request.host, QString::number(command.request.port), query.ErrorText()));
        return 1;
    }
    const QByteArray table = query.Table();
    // The table goes out as bytes with its size, without any text conversion. The flush is tried
    // only if every byte was accepted, and its failure counts as well.
    if (std::fwrite(table.constData(), 1, static_cast<size_t>(table.size()), stdout) !=
            static_cast<size_t>(table.size()) ||
        std::fflush(stdout) != 0) {
        SayError(QStringLiteral("the sourcetable could not be written to standard output"));
        return 1;
    }
    return 0;
}
