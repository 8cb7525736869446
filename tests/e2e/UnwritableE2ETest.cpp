#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>

#include "E2eFixture.h"

namespace {
const QString Unresponsive = QStringLiteral("? Socket unresponsive for");

// Root ignores permission bits, so a place that cannot be written is a regular file where a folder should be.
bool BlockWithAFile(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("not a folder") > 0;
}

// The line of a failed write to a capture file of `site` in `folder`; the words between the byte count and
// the error depend on whether the bytes are dropped or kept for another try.
QRegularExpression FailedWriteLine(const QString& folder, const QString& site) {
    return QRegularExpression(QStringLiteral("\\?Exception flushing data to file ") +
                              QRegularExpression::escape(folder + site) +
                              QStringLiteral("\\d{3}[a-x]_\\d{4}\\.cap, [\\d,]+ bytes [^\\n]*, Msg: "));
}
} // namespace

TEST_F(E2e, UnwritableOutputFolder_ReportsTheFailedWriteKeepsRunningAndCapturesOnceWritable) {
    const QString blocker = vantrel.Home() + QStringLiteral("/cap");
    ASSERT_TRUE(BlockWithAFile(blocker));
    const QString folder = blocker + QStringLiteral("/site/");
    LoopbackSource source;
    ASSERT_TRUE(source.Listening());
    ASSERT_TRUE(
        vantrel.Start({QStringLiteral("-s"), QStringLiteral("unwr"), QStringLiteral("-client"), QStringLiteral("-i"),
                       QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(source.Port()),
                       QStringLiteral("-t"), QStringLiteral("1"), QStringLiteral("-d"), folder, QStringLiteral("+a")}));
    ASSERT_TRUE(vantrel.WaitForStartup()) << Describe();

    // A silent source makes the program restart the link, and each restart writes what it holds.
    QTcpSocket* first = source.WaitForNewLiveConnection(0);
    ASSERT_NE(first, nullptr) << Describe();
    const int accepted = source.Accepted();
    const QByteArray whileBlocked = SeededBytes(5000, 21);
    ASSERT_TRUE(SendAndWaitUntilRead(*first, whileBlocked)) << Describe();
    const QRegularExpression failed = FailedWriteLine(folder, QStringLiteral("unwr"));
    ASSERT_TRUE(WaitUntil([&] { return failed.match(vantrel.Stdout()).hasMatch(); })) << Describe();
    EXPECT_TRUE(vantrel.Stdout().contains(Unresponsive)) << Describe();

    // Still running: it connects again; once the folder can be made, what it receives reaches the file.
    QTcpSocket* second = source.WaitForNewLiveConnection(accepted);
    ASSERT_NE(second, nullptr) << Describe();
    ASSERT_TRUE(QFile::remove(blocker));
    const QByteArray onceWritable = SeededBytes(7000, 22);
    ASSERT_TRUE(SendAndWaitUntilRead(*second, onceWritable)) << Describe();
    ASSERT_TRUE(WaitUntil([&] { return Captured(folder).endsWith(onceWritable); })) << Describe();

    Terminate();
    EXPECT_EQ(vantrel.ExitCode(), 0) << Describe();
    // The bytes of the failed write were either dropped or kept for a later try; nothing else may be there.
    const QByteArray captured = Captured(folder);
    EXPECT_TRUE(captured == onceWritable || captured == whileBlocked + onceWritable)
        << FirstDifference(captured, whileBlocked + onceWritable);
}

TEST_F(E2e, UnwritableOutputFolder_ExitCodeTellsThatTheFinalWriteFailed) {
    ASSERT_TRUE(BlockWithAFile(vantrel.Home() + QStringLiteral("/cap")));
    const QString folder = vantrel.Home() + QStringLiteral("/cap/site/");
    const quint16 port = vantrel.StartServer(
        {QStringLiteral("-s"), QStringLiteral("fin_"), QStringLiteral("-d"), folder, QStringLiteral("+a")});
    ASSERT_NE(port, 0) << Describe();
    QTcpSocket sender;
    ASSERT_TRUE(ConnectToProgram(sender, port)) << Describe();
    ASSERT_TRUE(SendAndWaitUntilRead(sender, SeededBytes(64 * 1024, 23))) << Describe();

    // Nothing has been written yet: the bytes are still queued when the program is told to end.
    Terminate();
    EXPECT_TRUE(FailedWriteLine(folder, QStringLiteral("fin_")).match(vantrel.Stdout()).hasMatch()) << Describe();
    EXPECT_NE(vantrel.ExitCode(), 0) << Describe();
}

TEST_F(E2e, UnwritableSettings_ReportedAndCaptureGoesOnButTheExitCodeTellsIt) {
    ASSERT_TRUE(BlockWithAFile(vantrel.DataHome() + QStringLiteral("/Meldrin")));
    const QString folder = vantrel.CaptureFolder();
    const quint16 port = vantrel.StartServer({QStringLiteral("-s"), QStringLiteral("nset"), QStringLiteral("-d"),
                                              folder, QStringLiteral("+l"), QStringLiteral("+a")});
    ASSERT_NE(port, 0) << Describe();
    // The first activation saves the settings, and cannot.
    ASSERT_TRUE(WaitUntil([&] {
        return vantrel.Stderr().contains(QStringLiteral("Unable to write to ") + vantrel.SettingsPath());
    })) << Describe();

    QTcpSocket sender;
    ASSERT_TRUE(ConnectToProgram(sender, port)) << Describe();
    const QByteArray sent = SeededBytes(256 * 1024, 24);
    ASSERT_TRUE(SendAndWaitUntilRead(sender, sent)) << Describe();
    Terminate();

    const QByteArray captured = Captured(folder);
    EXPECT_TRUE(captured == sent) << FirstDifference(captured, sent);
    EXPECT_NE(vantrel.ExitCode(), 0) << Describe();
}

// An output folder that cannot be made (a file stands where a parent folder should be): the messages name that
// cause, the program goes on holding what it receives, and once the folder can be made it takes the site's lock
// at once, so a second instance started then waits instead of writing into the same files.
TEST_F(E2e, MissingOutputFolder_NamesTheCauseAndLocksTheSiteAsSoonAsTheFolderCanBeMade) {
    const QString blocker = vantrel.Home() + QStringLiteral("/cap");
    ASSERT_TRUE(BlockWithAFile(blocker));
    const QString folder = blocker + QStringLiteral("/wxyz/");
    const QStringList siteArgs{QStringLiteral("-s"), QStringLiteral("wxyz"), QStringLiteral("-d"), folder,
                               QStringLiteral("+l"), QStringLiteral("+a"),   QStringLiteral("-t"), QStringLiteral("1")};
    const quint16 port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(
        vantrel.Start(siteArgs + QStringList{QStringLiteral("-server"), QStringLiteral("-p"), QString::number(port)}));
    QTcpSocket sender;
    ASSERT_TRUE(ConnectToProgram(sender, port)) << Describe();
    const QByteArray held = SeededBytes(40 * 1000, 25);
    ASSERT_TRUE(SendAndWaitUntilRead(sender, held)) << Describe();
    // The connect message is logged, and the log file cannot take it either.
    ASSERT_TRUE(WaitUntil([&] { return vantrel.Stderr().contains(QStringLiteral("TCPServer connects:")); }))
        << Describe();

    const QString cause = QStringLiteral("Cannot create folder ") + folder + QStringLiteral(": ") + blocker +
                          QStringLiteral(" is not a folder");
    EXPECT_TRUE(WaitUntil([&] { return vantrel.Stdout().contains(cause); })) << Describe();
    EXPECT_TRUE(vantrel.Stderr().contains(cause)) << Describe();
    for (const QString& misleading : {QStringLiteral("No such file or directory"), QStringLiteral("Remote host lookup"),
                                      QStringLiteral("without the lock")}) {
        EXPECT_FALSE(vantrel.Stdout().contains(misleading)) << misleading.toStdString() << Describe();
        EXPECT_FALSE(vantrel.Stderr().contains(misleading)) << misleading.toStdString() << Describe();
    }

    ASSERT_TRUE(QFile::remove(blocker));
    const QString lockFile = folder + QStringLiteral("wxyz.lock");
    EXPECT_TRUE(WaitUntil([&] { return ReadWholeFile(lockFile).trimmed() == QByteArray::number(vantrel.Pid()); }))
        << "the site is not locked once its folder exists" << Describe();
    EXPECT_TRUE(WaitUntil([&] { return Captured(folder) == held; })) << Describe();

    VantrelProcess second;
    quint16 secondPort = 0;
    for (int i = 0; i < 10 && (secondPort == 0 || secondPort == port); ++i)
        secondPort = FreeLoopbackPort();
    ASSERT_TRUE(second.Start(
        siteArgs + QStringList{QStringLiteral("-server"), QStringLiteral("-p"), QString::number(secondPort)}));
    const QString refusal =
        QStringLiteral("?Site wxyz in %1 is captured by process %2; not capturing").arg(folder).arg(vantrel.Pid());
    EXPECT_TRUE(WaitUntil([&] { return second.Stderr().contains(refusal); })) << second.Describe().toStdString();
    QTcpSocket toSecond;
    toSecond.connectToHost(QHostAddress::LocalHost, secondPort);
    const QByteArray notForTheFile = SeededBytes(30 * 1000, 26);
    if (toSecond.waitForConnected(2000))
        toSecond.write(notForTheFile);

    const QByteArray later = SeededBytes(50 * 1000, 27);
    ASSERT_TRUE(SendAndWaitUntilRead(sender, later)) << Describe();
    Terminate();
    second.Signal(SIGTERM);
    ASSERT_TRUE(second.WaitForExit()) << second.Describe().toStdString();
    EXPECT_EQ(second.SanitizerReport(), QString());
    const QByteArray captured = Captured(folder);
    EXPECT_TRUE(captured == held + later) << FirstDifference(captured, held + later);
}
