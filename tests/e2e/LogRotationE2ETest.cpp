#include <QFile>
#include <QMap>
#include <QTcpSocket>

#include "E2eFixture.h"

namespace {

// The time-stamped lines of a text, counted (a line may repeat within one second).
QMap<QString, int> CountedLines(const QString& text) {
    QMap<QString, int> counted;
    for (QString line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (!line.isEmpty() && !line.startsWith(QStringLiteral("-----Vantrel")))
            ++counted[line];
    }
    return counted;
}

} // namespace

// logrotate moves the site log file away (its default, "create" or "nocreate") while the program goes on logging:
// every line lands in the moved file or in the new one, none is lost and none is written twice.
TEST_F(E2e, LogFile_MovedAwayWhileTheProgramLogsEveryLineLandsInOneOfTheFiles) {
    const QString folder = vantrel.CaptureFolder();
    const quint16 port = vantrel.StartServer({QStringLiteral("-s"), QStringLiteral("rota"), QStringLiteral("-d"),
                                              folder, QStringLiteral("+l"), QStringLiteral("+a")});
    ASSERT_NE(port, 0) << Describe();
    const QString log = vantrel.LogFilePath();
    ASSERT_TRUE(QFile::exists(log));

    // Each connection logs a connect and a disconnect message; the file is moved while they come.
    constexpr int Rounds = 4;
    constexpr int ClientsPerRound = 6;
    const QString disconnects = QStringLiteral("Client disconnects from server socket.");
    const int before = vantrel.Stdout().count(disconnects);
    QStringList moved;
    for (int round = 0; round < Rounds; ++round) {
        for (int i = 0; i < ClientsPerRound; ++i) {
            QTcpSocket client;
            ASSERT_TRUE(ConnectToProgram(client, port)) << Describe();
            client.close();
        }
        moved << log + QStringLiteral(".%1").arg(round + 1);
        ASSERT_TRUE(WaitUntil([&] { return QFile::exists(log); })) << Describe();
        ASSERT_TRUE(QFile::rename(log, moved.constLast())) << log.toStdString();
    }
    ASSERT_TRUE(WaitUntil([&] { return vantrel.Stdout().count(disconnects) >= before + Rounds * ClientsPerRound; }))
        << Describe();
    Terminate();

    // Standard output has every line; together the files have the same ones, as often.
    QString files;
    for (const QString& path : moved + QStringList{log})
        files += QString::fromUtf8(ReadWholeFile(path)) + QLatin1Char('\n');
    const QMap<QString, int> written = CountedLines(files);
    const QMap<QString, int> logged = CountedLines(vantrel.Stdout());
    ASSERT_GE(logged.size(), Rounds * 2) << Describe();
    for (auto it = logged.cbegin(); it != logged.cend(); ++it)
        EXPECT_EQ(written.value(it.key()), it.value()) << "line: " << it.key().toStdString();
    for (auto it = written.cbegin(); it != written.cend(); ++it)
        EXPECT_TRUE(logged.contains(it.key())) << "not logged: " << it.key().toStdString();
    // Each move took lines with it: the program wrote on in a new file after each.
    for (const QString& path : moved)
        EXPECT_TRUE(ReadWholeFile(path).contains(" GPS  ")) << path.toStdString();
}
