#include <QFile>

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
