/*
 * Runs the program against one end of a pseudo-terminal pair while the test plays the receiver at
 * the other end. The pair has to be started before the program, which gets its device on the
 * command line, and log lines then tell the test when it may go on. Exact comparisons wait until
 * the process has stopped, because the earlier waits only show that enough bytes have arrived.
 */
#include <QFile>
#include <QTemporaryDir>

#include "E2eFixture.h"
#include "support/PtyPair.h"

namespace {

QStringList SerialArgs(const QString& site, const QString& device, const QString& folder) {
    return {QStringLiteral("-s"), site,   QStringLiteral("-serial"), QStringLiteral("--device"), device,
            QStringLiteral("-d"), folder, QStringLiteral("+l"),      QStringLiteral("+a")};
}

// A log that cannot be opened gives an empty array, which the caller's size check turns into a
// failure before the program starts.
QByteArray UbxLog() {
    QFile file(QStringLiteral(VANTREL_TEST_DATA "/gpsd/ublox-zed-f9p_hpg1.11.log"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST_F(E2e, SerialMode_ARealUbxLogAtSerialPaceReachesTheCaptureFileByteForByte) {
    if (!PtyPair::Available())
        GTEST_SKIP() << "socat is not installed (packages.txt)";
    QTemporaryDir dir;
    PtyPair pair(dir.path());
    ASSERT_TRUE(pair.Start());
    const QByteArray ubx = UbxLog();
    ASSERT_GT(ubx.size(), 100000);
    // The length is given because the bytes contain zeros: read as a C string, the command would
    // end after four bytes.
    const QByteArray command("\xb5\x62\x0a\x04\x00\x00\x0e\x34", 8);
    const QString commands = dir.filePath(QStringLiteral("poll-version.ubx"));
    QFile file(commands);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(command) == command.size());
    // Closing flushes QFile's buffer, so the program finds all 8 bytes when it reads the file.
    file.close();
    const QString folder = vantrel.CaptureFolder();
    QStringList args = SerialArgs(QStringLiteral("ser1"), pair.A, folder);
    args << QStringLiteral("--on-open") << commands;
    ASSERT_TRUE(vantrel.Start(args));
    ASSERT_TRUE(vantrel.WaitForStartup()) << Describe();
    ASSERT_TRUE(vantrel.WaitForLog(QStringLiteral("Serial port ") + pair.A + QStringLiteral(" open, 115200 8N1")))
        << Describe();
    ASSERT_TRUE(vantrel.WaitForLog(QStringLiteral("Wrote 8 bytes of ") + commands + QStringLiteral(" to ") + pair.A))
        << Describe();
    // 115200 baud carries about 11.5 kB a second.
    ASSERT_TRUE(pair.WriteAtPace(ubx, 1152, 100));
    QByteArray sent;
    // Each poll adds what has arrived so far, so a command split over several reads still adds up
    // to 8 bytes.
    ASSERT_TRUE(WaitUntil([&] { return (sent += pair.Read()).size() >= command.size(); })) << Describe();
    ASSERT_TRUE(WaitUntil([&] { return Captured(folder).size() >= ubx.size(); }, 30000)) << Describe();
    Terminate();
    // Picks up anything sent after the wait above ended, so a repeated command fails the
    // comparison below.
    sent += pair.Read();
    EXPECT_TRUE(Captured(folder) == ubx) << Captured(folder).size() << " of " << ubx.size();
    EXPECT_TRUE(sent == command) << "the command file once, nothing else: " << sent.toHex().toStdString();
}

TEST_F(E2e, SerialMode_ASecondInstanceOnTheSameDeviceIsRefusedWithTheReason) {
    if (!PtyPair::Available())
        GTEST_SKIP() << "socat is not installed (packages.txt)";
    QTemporaryDir dir;
    PtyPair pair(dir.path());
    ASSERT_TRUE(pair.Start());
    ASSERT_TRUE(vantrel.Start(SerialArgs(QStringLiteral("ser1"), pair.A, vantrel.CaptureFolder())));
    // The first instance must hold the port before the second starts, or the second could be the
    // one to open it.
    ASSERT_TRUE(vantrel.WaitForLog(QStringLiteral("Serial port ") + pair.A + QStringLiteral(" open"))) << Describe();

    VantrelProcess second;
    ASSERT_TRUE(second.Start(SerialArgs(QStringLiteral("ser2"), pair.A, second.CaptureFolder())));
    ASSERT_TRUE(second.WaitForLog(QStringLiteral("? Serial port ") + pair.A +
                                  QStringLiteral(" cannot be opened: in use: another program holds it exclusively")))
        << second.Describe().toStdString();
    // The first keeps capturing what the receiver sends.
    ASSERT_TRUE(pair.Write(QByteArray("$GNTXT,01,01,02,ANTSTATUS=OK*3B\r\n")));
    ASSERT_TRUE(WaitUntil([&] { return !Captured(vantrel.CaptureFolder()).isEmpty(); }, 30000)) << Describe();
    second.Signal(SIGTERM);
    EXPECT_TRUE(second.WaitForExit());
    Terminate();
    EXPECT_EQ(Captured(vantrel.CaptureFolder()), QByteArray("$GNTXT,01,01,02,ANTSTATUS=OK*3B\r\n"));
    // Counted after the exit, so a message from any later attempt is included.
    EXPECT_EQ(second.Stdout().count(QStringLiteral("cannot be opened")), 1) << "once, not at every attempt\n"
                                                                            << second.Stdout().toStdString();
}
