#include "ClientLink.h"

#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "support/QtPrinters.h"
#include "support/RecordingLog.h"
#include "uErrors.h"

namespace {

constexpr int WaitMs = 10000;

// A log file that cannot be written: every line still reaches the view, then its write fails.
class FailingLog : public RecordingLog {
public:
    using RecordingLog::RecordingLog;
    void Log(const QString& s) override {
        RecordingLog::Log(s);
        throw EInOutError(QStringLiteral("Unable to write to the log file"));
    }
};

TEST(ClientLink, StartAndStopTakeEveryStepWhenLogLinesFail) {
    QTcpServer peer;
    ASSERT_TRUE(peer.listen(QHostAddress::LocalHost, 0));
    const QString port = QString::number(peer.serverPort());
    FailingLog log(true);
    TClientSocket sock;
    TVantrelFields fields;
    QTimer fileTimer;
    const TClientLinkInputs in{true, QStringLiteral("127.0.0.1"), port};

    EXPECT_THROW(StartClientLink(sock, in, fields, fileTimer), EInOutError);
    EXPECT_GT(fields.LastMessageTime, 0);
    EXPECT_GT(fields.SocketStartTime, 0);
    EXPECT_EQ(log.Lines, (QStringList{QStringLiteral("TCPClient.StartSock entered"),
                                      QStringLiteral("TCPClient.StartSock: 2 set socket address and port"),
                                      QStringLiteral("TCPClient.StartSock: 3 open socket"),
                                      QStringLiteral("TCPClient.Connect to 127.0.0.1 on port ") + port}));
    EXPECT_EQ(log.Notes.value(log.Notes.size() - 1), QStringLiteral("TCPClient.StartSock exited."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sock.Active(); }, WaitMs)) << "the socket was opened";

    log.Lines.clear();
    EXPECT_THROW(StopClientLink(sock, fileTimer), EInOutError);
    EXPECT_FALSE(sock.Active());
    EXPECT_EQ(log.Lines, QStringList{QStringLiteral("TCPClient.Socket closed.")});
    EXPECT_TRUE(fileTimer.isActive()) << "the early flush is still asked for";
    EXPECT_EQ(fileTimer.interval(), 2);

    // In server mode a start stops the client link, whatever its log line does.
    EXPECT_THROW(StartClientLink(sock, in, fields, fileTimer), EInOutError);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sock.Active(); }, WaitMs));
    log.Lines.clear();
    const TClientLinkInputs server{false, in.address, in.port};
    EXPECT_THROW(StartClientLink(sock, server, fields, fileTimer), EInOutError);
    EXPECT_FALSE(sock.Active());
    EXPECT_EQ(log.Lines, (QStringList{QStringLiteral("Start(client)Sock entered, but Server mode?!"),
                                      QStringLiteral("TCPClient.Socket closed.")}));
}

} // namespace
