/*
 * Starts the real program, feeds it bytes over loopback sockets or from a local NTRIP caster, and
 * compares what it reports over HTTP, in a metrics file and in a status folder with what was sent.
 * Where the system picks the HTTP port, a test can ask for it only once the program has started.
 * Reports lag behind the stream, so they are polled with WaitUntil rather than read once. Where
 * the capture itself is compared, the sender is closed and the program terminated first, and the
 * files must then hold exactly the bytes sent.
 */
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <sys/stat.h>

#include "E2eFixture.h"
#include "E2eHttp.h"
#include "support/NtripCaster.h"

namespace {
// Adds to the end-to-end fixture what the HTTP tests share: arguments that leave the choice of the
// HTTP port to the system, and the way to learn which one it became.
class Observe : public E2e {
protected:
    // The port the program reports for "--http 127.0.0.1:0"; 0 when it reports none.
    quint16 HttpPort() { return ReportedHttpPort(vantrel); }

    // Port 0 lets tests run beside other listeners without agreeing on a number; the price is that
    // HttpPort() must be asked after the start. Whatever is passed in more goes last, as the
    // time-out in the health test does.
    QStringList ServerArgs(const QString& site, const QStringList& more = {}) {
        return QStringList{QStringLiteral("-s"),     site,
                           QStringLiteral("-d"),     vantrel.CaptureFolder(),
                           QStringLiteral("+l"),     QStringLiteral("+a"),
                           QStringLiteral("--http"), QStringLiteral("127.0.0.1:0")} +
               more;
    }
};
} // namespace

TEST_F(Observe, Http_CountersMatchTheBytesALoopbackSourceSentAndPromtoolAcceptsTheMetrics) {
    const quint16 port = vantrel.StartServer(ServerArgs(QStringLiteral("obs1")));
    ASSERT_NE(port, 0) << Describe();
    const quint16 http = HttpPort();
    ASSERT_NE(http, 0) << Describe();
    const QByteArray before = Http(http, "/metrics").body;
    // Taken before the sender connects, so the check below is for a rise of exactly one, whatever
    // count the start itself left.
    const double connectsBefore = Metric(before, QStringLiteral("vantrel_connects_total"));
    ASSERT_GE(connectsBefore, 0) << before.toStdString();

    // Milliseconds turned into seconds, the unit of the metric. Together with sentUntil this
    // brackets the send; the check below widens the bracket by a second on both sides.
    const double sentFrom = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000;
    QTcpSocket sender;
    ASSERT_TRUE(ConnectToProgram(sender, port));
    // 3 * 1024 * 1024 + 333 = 3,146,061 bytes: several megabytes with an odd remainder, so a tail
    // that is not flushed shows up as a missing 333 bytes or so rather than falling on a round
    // boundary.
    const QByteArray sent = SeededBytes(3 * 1024 * 1024 + 333, 21);
    ASSERT_TRUE(SendAndWaitUntilRead(sender, sent)) << Describe();
    const double sentUntil = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000;

    // Declared outside the wait, so the checks after it look at the very answer that ended the
    // wait and not at a later one.
    QByteArray metrics;
    // Written within a flush period: the tail of the stream may wait for the lazy flush.
    ASSERT_TRUE(WaitUntil(
        [&] {
            metrics = Http(http, "/metrics").body;
            return Metric(metrics, QStringLiteral("vantrel_written_bytes_total")) == sent.size();
        },
        40000))
        << metrics.toStdString() << Describe();
    // With 3,146,061 bytes written, the same number must have been received, and nothing may still
    // be queued, held or counted as dropped. The sender is still connected, which is why one
    // client and a link that is up are expected further down.
    EXPECT_EQ(Metric(metrics, QStringLiteral("vantrel_received_bytes_total")), sent.size());
    EXPECT_EQ(Metric(metrics, QStringLiteral("vantrel_queued_bytes")), 0);
    EXPECT_EQ(Metric(metrics, QStringLiteral("vantrel_held_bytes")), 0);
    EXPECT_EQ(Metric(metrics, QStringLiteral("vantrel_dropped_bytes_total")), 0);
    EXPECT_EQ(Metric(metrics, QStringLiteral("vantrel_connects_total")), connectsBefore + 1);
    EXPECT_EQ(Metric(metrics, QStringLiteral("vantrel_link_up")), 1);
    EXPECT_EQ(Metric(metrics, QStringLiteral("vantrel_clients")), 1);
    const double lastByte = Metric(metrics, QStringLiteral("vantrel_last_byte_timestamp_seconds"));
    EXPECT_GE(lastByte, sentFrom - 1);
    EXPECT_LE(lastByte, sentUntil + 1);
    // The text stops at the opening quote of the version, so a new version number does not break
    // the test.
    EXPECT_TRUE(metrics.contains("vantrel_build_info{site=\"obs1\",version=\"")) << metrics.toStdString();
    EXPECT_EQ(PromtoolComplaint(metrics), QString());

    // A separate request, but nothing was sent since the metrics were read, so both answers must
    // give the same count. A double holds a number of this size exactly.
    const QJsonObject status = QJsonDocument::fromJson(Http(http, "/status.json").body).object();
    EXPECT_EQ(status.value(QStringLiteral("site")).toString(), QStringLiteral("obs1"));
    EXPECT_EQ(status.value(QStringLiteral("bytes_received")).toDouble(), sent.size());
    EXPECT_EQ(status.value(QStringLiteral("mode")).toString(), QStringLiteral("TCP Server"));
    EXPECT_TRUE(status.value(QStringLiteral("current_file")).toString().endsWith(QStringLiteral(".cap")));
    EXPECT_TRUE(status.value(QStringLiteral("program_start_utc")).toString().endsWith(QLatin1Char('Z')));

    sender.close();
    Terminate();
    // Compared inside EXPECT_TRUE, for EXPECT_EQ would print both buffers of three megabytes when
    // they differ.
    EXPECT_TRUE(Captured(vantrel.CaptureFolder()) == sent);
}

TEST_F(Observe, Http_HealthGoesFrom503To200WhenDataFlowsAndBackAfterASilence) {
    // The time-out of two seconds keeps the wait for the silence at the end short.
    const quint16 port =
        vantrel.StartServer(ServerArgs(QStringLiteral("obs2"), {QStringLiteral("-t"), QStringLiteral("2")}));
    ASSERT_NE(port, 0) << Describe();
    const quint16 http = HttpPort();
    ASSERT_NE(http, 0) << Describe();
    // Asked before a sender has connected: a station that never received a byte is unhealthy too,
    // not just one that went quiet.
    const THttpAnswer idle = Http(http, "/healthz");
    EXPECT_EQ(idle.status, 503) << idle.body.toStdString();
    EXPECT_TRUE(idle.body.contains("no data")) << idle.body.toStdString();

    QTcpSocket sender;
    ASSERT_TRUE(ConnectToProgram(sender, port));
    ASSERT_TRUE(SendAndWaitUntilRead(sender, SeededBytes(1000, 3))) << Describe();
    // A loaded machine may take longer than the time-out between a byte and the question: data keeps flowing.
    THttpAnswer flowing;
    // Each round sends another 16 bytes before it asks, so the answer is judged against a fresh
    // byte however slow the rounds are.
    EXPECT_TRUE(WaitUntil([&] {
        sender.write(SeededBytes(16, 4));
        flowing = Http(http, "/healthz");
        return flowing.status == 200;
    })) << flowing.body.toStdString();
    EXPECT_TRUE(flowing.body.startsWith("ok\n")) << flowing.body.toStdString();

    // From here on nothing more is written, but the sender stays connected: the return to 503 must
    // come from the silence and not from a lost connection.
    THttpAnswer silent;
    EXPECT_TRUE(WaitUntil([&] {
        silent = Http(http, "/healthz");
        return silent.status == 503;
    })) << silent.body.toStdString();
    // Stricter than the check before the first byte: the text must begin the body and go on after
    // "for ", as there is now a last byte to count from.
    EXPECT_TRUE(silent.body.startsWith("no data for ")) << silent.body.toStdString();
}

TEST_F(Observe, Http_OnlyGetAndHeadOfKnownPaths) {
    const quint16 port = vantrel.StartServer(ServerArgs(QStringLiteral("obs3")));
    ASSERT_NE(port, 0) << Describe();
    const quint16 http = HttpPort();
    ASSERT_NE(http, 0) << Describe();
    // One request and the status it must get. The table separates an unknown path (404) from a
    // known path asked with a method that is not served (405); "/metrics/x" shows that a known
    // path is matched whole and not as a prefix, and HEAD of an unknown path fails as GET does.
    struct Case {
        QByteArray method;
        QByteArray path;
        int status;
    };
    const Case cases[] = {
        {"GET", "/metrics", 200},  {"GET", "/status.json", 200}, {"GET", "/nothing", 404}, {"GET", "/metrics/x", 404},
        {"POST", "/metrics", 405}, {"PUT", "/healthz", 405},     {"DELETE", "/", 405},     {"HEAD", "/nothing", 404},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Http(http, c.path, c.method).status, c.status)
            << c.method.toStdString() << ' ' << c.path.toStdString();
    // HEAD must carry the headers of the answer, its length included, while the body stays empty.
    const THttpAnswer head = Http(http, "/metrics", "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.headers.contains("Content-Length: ")) << head.headers.toStdString();
    EXPECT_EQ(head.body, QByteArray());
}

// A watcher that asks for the connection to end, or speaks HTTP/1.0, gets its answer and the close: more of them
// than the endpoint has slots are answered one after another, well within the idle limit that would otherwise
// hold each slot. Small requests sent together on one connection are each answered.
TEST_F(Observe, Http_ClosingAndPipelinedRequestsAreAnsweredAndFreeTheirSlot) {
    const quint16 port = vantrel.StartServer(ServerArgs(QStringLiteral("obs9")));
    ASSERT_NE(port, 0) << Describe();
    const quint16 http = HttpPort();
    ASSERT_NE(http, 0) << Describe();
    // The two ways to ask for the close: HTTP/1.0 ends the connection by default, while HTTP/1.1
    // keeps it open unless the header says otherwise. The loop alternates them by i % 2, so 20
    // requests go out of each kind.
    const QByteArray asks[] = {"GET /healthz HTTP/1.0\r\n\r\n",
                               "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"};
    for (int i = 0; i < 40; ++i) { // the endpoint has 32 slots
        SCOPED_TRACE(i);
        QTcpSocket watcher;
        watcher.connectToHost(QHostAddress::LocalHost, http);
        ASSERT_TRUE(WaitUntil([&] { return watcher.state() == QAbstractSocket::ConnectedState; }));
        watcher.write(asks[i % 2]);
        QByteArray answer;
        // The watcher does not close its own side here, so the unconnected state is reached only
        // when the endpoint has ended the connection. An endpoint that answered but kept the slot
        // would fail this wait.
        ASSERT_TRUE(WaitUntil([&] {
            answer += watcher.readAll();
            return watcher.state() == QAbstractSocket::UnconnectedState;
        })) << "still open after " << answer.toStdString();
        // Picks up bytes that came in between the last read of the wait and the moment the socket
        // was seen closed.
        answer += watcher.readAll();
        // Only the start of a status line is checked: no data has arrived, so the health answer
        // need not be a 200, and either HTTP version will do.
        EXPECT_TRUE(answer.startsWith("HTTP/1.")) << answer.toStdString();
    }
    QTcpSocket pipelined;
    pipelined.connectToHost(QHostAddress::LocalHost, http);
    ASSERT_TRUE(WaitUntil([&] { return pipelined.state() == QAbstractSocket::ConnectedState; }));
    QByteArray batch;
    // One request is 27 + 17 + 111 = 155 bytes, so 60 of them make 9,300, over the limit of 8,192,
    // while a single one stays far below it. A limit applied to the bytes waiting on the
    // connection instead of to one request would refuse some of these.
    for (int i = 0; i < 60; ++i) // over the 8 KiB a single request may take
        batch += "GET /status.json HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + QByteArray(100, 'p') + "\r\n\r\n";
    ASSERT_GT(batch.size(), 8 * 1024);
    pipelined.write(batch);
    QByteArray answers;
    // The count runs over everything gathered so far and not over the latest piece, so a status
    // line split between two reads is still found.
    EXPECT_TRUE(WaitUntil([&] {
        answers += pipelined.readAll();
        return answers.count("HTTP/1.1 200") == 60;
    })) << answers.count("HTTP/1.1 200") << " answers of 200, " << answers.count("HTTP/1.1 431") << " of 431";
}

// Requests that Qt's HTTP server alone would buffer without end, or keep open, go on while a sender streams: every
// byte sent meanwhile is captured, and the endpoint answers afterwards.
TEST_F(Observe, Http_OversizedMalformedAndIdleRequestsLeaveCaptureUntouched) {
    const quint16 port = vantrel.StartServer(ServerArgs(QStringLiteral("obs4")));
    ASSERT_NE(port, 0) << Describe();
    const quint16 http = HttpPort();
    ASSERT_NE(http, 0) << Describe();
    QTcpSocket sender;
    ASSERT_TRUE(ConnectToProgram(sender, port));
    QByteArray sent;

    // In order: a header of 512 KiB, a body announced as a billion bytes of which 4 MiB are sent,
    // bytes that are no HTTP, and a header block without its closing empty line. The third needs
    // QByteArrayLiteral, which takes its length from the literal; built from a plain char pointer
    // it would end at the first zero byte, after four bytes. The order matters, as the wait below
    // picks sockets by index.
    const QByteArray attacks[] = {
        "GET /metrics HTTP/1.1\r\nX-Fill: " + QByteArray(512 * 1024, 'a') + "\r\n\r\n",
        "GET /metrics HTTP/1.1\r\nContent-Length: 1000000000\r\n\r\n" + QByteArray(4 * 1024 * 1024, 'z'),
        QByteArrayLiteral("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 not http at all\r\n\r\n"),
        "GET /metrics HTTP/1.1\r\nHost: x\r\n", // never finished
    };
    // Holds the sockets open across the rounds. They are kept by pointer because a QTcpSocket can
    // be neither copied nor moved.
    std::vector<std::unique_ptr<QTcpSocket>> attackers;
    // A round opens 4 + 40 = 44 connections and closes none from this side, so three rounds
    // attempt 132 while the capture connection goes on streaming.
    for (int round = 0; round < 3; ++round) {
        for (const QByteArray& attack : attacks) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QHostAddress::LocalHost, http);
            ASSERT_TRUE(WaitUntil([&] { return socket->state() == QAbstractSocket::ConnectedState; }));
            socket->write(attack);
            attackers.push_back(std::move(socket));
        }
        // Idle connections far beyond what the endpoint keeps.
        for (int i = 0; i < 40; ++i) {
            // Not waited for, unlike the four above: whether such a connection is taken or turned
            // away makes no difference to the test.
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QHostAddress::LocalHost, http);
            attackers.push_back(std::move(socket));
        }
        // The seeds 40, 41 and 42 give the rounds different bytes, so a chunk that was lost,
        // repeated or swapped shows in the final comparison.
        const QByteArray chunk = SeededBytes(256 * 1024, 40 + round);
        ASSERT_TRUE(SendAndWaitUntilRead(sender, chunk)) << Describe();
        sent += chunk;
    }
    // The large ones are refused, not read to their end.
    EXPECT_TRUE(WaitUntil([&] {
        // Answers are read and thrown away; only the state of the connection counts. Indices 0 to
        // 2 are the first three requests of the first round. The unfinished one at index 3 is left
        // out of the wait.
        for (auto& socket : attackers)
            socket->readAll();
        return attackers[0]->state() == QAbstractSocket::UnconnectedState &&
               attackers[1]->state() == QAbstractSocket::UnconnectedState &&
               attackers[2]->state() == QAbstractSocket::UnconnectedState;
    })) << Describe();
    // Destroying the sockets ends those still open and so gives their slots back. The endpoint may
    // notice a little later, which is why the metrics request below is repeated until it gets a
    // 200.
    attackers.clear();
    const QByteArray last = SeededBytes(100 * 1000, 49);
    ASSERT_TRUE(SendAndWaitUntilRead(sender, last)) << Describe();
    sent += last;
    EXPECT_TRUE(WaitUntil([&] { return Http(http, "/metrics").status == 200; })) << Describe();
    sender.close();
    Terminate();
    const QByteArray captured = Captured(vantrel.CaptureFolder());
    EXPECT_TRUE(captured == sent) << FirstDifference(captured, sent);
}

TEST_F(Observe, MetricsFile_AppearsAndIsReplacedWholeByARename) {
    // A folder of its own, so that the listing at the end of the test shows whether a replacement
    // left another file behind.
    const QString folder = vantrel.Home() + QStringLiteral("/textfile");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/vantrel.prom");
    const quint16 port = vantrel.StartServer({QStringLiteral("-s"), QStringLiteral("obs5"), QStringLiteral("-d"),
                                              vantrel.CaptureFolder(), QStringLiteral("+l"), QStringLiteral("+a"),
                                              QStringLiteral("--metrics-file"), path});
    ASSERT_NE(port, 0) << Describe();
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(path); })) << Describe();
    // Remembers the inode of the first file. While the next file is prepared under another name
    // the old one still exists, so the two cannot share an inode, and a change of number proves
    // the replacement.
    struct stat first {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &first), 0);
    const QByteArray firstText = ReadWholeFile(path);
    EXPECT_TRUE(firstText.contains("vantrel_build_info{site=\"obs5\"")) << firstText.toStdString();
    EXPECT_EQ(PromtoolComplaint(firstText), QString());

    QTcpSocket sender;
    ASSERT_TRUE(ConnectToProgram(sender, port));
    const QByteArray sent = SeededBytes(5000, 8);
    ASSERT_TRUE(SendAndWaitUntilRead(sender, sent)) << Describe();
    // A new file takes the name (another inode), never the old one rewritten in place.
    struct stat later {};
    ASSERT_TRUE(WaitUntil(
        [&] { return ::stat(QFile::encodeName(path).constData(), &later) == 0 && later.st_ino != first.st_ino; },
        40000))
        << Describe();
    const QByteArray laterText = ReadWholeFile(path);
    EXPECT_EQ(Metric(laterText, QStringLiteral("vantrel_received_bytes_total")), sent.size())
        << laterText.toStdString();
    EXPECT_EQ(PromtoolComplaint(laterText), QString());
    // Hidden files are listed too, so a temporary file with a leading dot would also be found.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("vantrel.prom")});
}

TEST_F(Observe, Http_APortThatCannotBeBoundIsLoggedAndCaptureGoesOn) {
    // Keeps the port occupied for as long as the test runs, so the program's attempt to listen on
    // the same address has to fail. Port 0 finds a free one first.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    const QString where = QStringLiteral("127.0.0.1:%1").arg(taken.serverPort());
    const quint16 port = vantrel.StartServer({QStringLiteral("-s"), QStringLiteral("obs6"), QStringLiteral("-d"),
                                              vantrel.CaptureFolder(), QStringLiteral("+l"), QStringLiteral("+a"),
                                              QStringLiteral("--http"), where});
    // The capture port is a different listener: it must come up although the HTTP one could not.
    ASSERT_NE(port, 0) << Describe();
    // The fault has to appear in the log, with its leading "?", and on stderr, where the text is
    // matched without that mark.
    EXPECT_TRUE(vantrel.WaitForLog(QStringLiteral("?HTTP endpoint cannot listen on ") + where)) << Describe();
    EXPECT_TRUE(vantrel.Stderr().contains(QStringLiteral("HTTP endpoint cannot listen on ") + where)) << Describe();
    QTcpSocket sender;
    ASSERT_TRUE(ConnectToProgram(sender, port));
    const QByteArray sent = SeededBytes(70000, 9);
    ASSERT_TRUE(SendAndWaitUntilRead(sender, sent)) << Describe();
    sender.close();
    Terminate();
    EXPECT_TRUE(Captured(vantrel.CaptureFolder()) == sent);
}

TEST_F(Observe, Http_TheNtripPasswordIsInNoAnswer) {
    const QString password = QStringLiteral("Pw-h77p-Zq-not-served");
    // Basic authentication sends user and password in this encoded form. An answer that repeated
    // the request header would give the password away without containing it literally, so both
    // forms are searched for.
    const QByteArray auth = QByteArray("user:Pw-h77p-Zq-not-served").toBase64();
    NtripCaster caster(NtripCaster::TAnswer::ChunkedStream, SeededBytes(20000, 6));
    // Set before the start, since a process receives its environment when it is created.
    vantrel.SetEnvironment(QStringLiteral("VANTREL_NTRIP_PASSWORD"), password);
    const QString folder = vantrel.CaptureFolder();
    ASSERT_TRUE(
        vantrel.Start({QStringLiteral("-s"), QStringLiteral("obs7"), QStringLiteral("-ntrip"), QStringLiteral("-i"),
                       QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(caster.Port()),
                       QStringLiteral("--mountpoint"), QStringLiteral("MOUNT"), QStringLiteral("--ntrip-user"),
                       QStringLiteral("user"), QStringLiteral("-d"), folder, QStringLiteral("+l"), QStringLiteral("+a"),
                       QStringLiteral("--http"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--metrics-file"),
                       vantrel.Home() + QStringLiteral("/m.prom")}));
    const quint16 http = HttpPort();
    ASSERT_NE(http, 0) << Describe();
    // Waits until the caster has answered once, so the program has already used its credentials
    // when the questions begin.
    ASSERT_TRUE(WaitUntil([&] { return caster.Answered() >= 1; })) << Describe();
    QByteArray everything;
    // Six paths by three methods make 18 answers, among them the error answers for an unknown path
    // and for a method that is not served, which could repeat input as well.
    for (const char* path : {"/metrics", "/status.json", "/healthz", "/", "/nothing", "/metrics?x=1"})
        for (const char* method : {"GET", "HEAD", "POST"}) {
            const THttpAnswer answer = Http(http, path, method);
            // A request that got no answer would add nothing to the text and let the search below
            // succeed for the wrong reason.
            EXPECT_NE(answer.status, 0) << method << " " << path;
            everything += answer.headers + answer.body;
        }
    everything += ReadWholeFile(vantrel.Home() + QStringLiteral("/m.prom"));
    // Shows that NTRIP settings do reach the collected text; without this, finding no password
    // would prove little. MOUNT was given without the slash and is reported with it.
    EXPECT_TRUE(everything.contains("mountpoint=\"/MOUNT\"")) << everything.toStdString();
    EXPECT_FALSE(everything.contains(password.toUtf8()));
    EXPECT_FALSE(everything.contains(auth));
}

// The page a person opens, in a real headless browser against the program itself: the site, the bytes it received
// and the plot of the last 48 hours come from the program's own answers.
TEST_F(Observe, StatusPage_InAHeadlessBrowserShowsTheSiteTheBytesAndTheHourPlot) {
    const quint16 port = vantrel.StartServer(ServerArgs(QStringLiteral("obs6")));
    ASSERT_NE(port, 0) << Describe();
    const quint16 http = HttpPort();
    ASSERT_NE(http, 0) << Describe();
    QTcpSocket sender;
    ASSERT_TRUE(ConnectToProgram(sender, port));
    const QByteArray sent = SeededBytes(1234567, 6);
    ASSERT_TRUE(SendAndWaitUntilRead(sender, sent)) << Describe();
    // Written, so the hour in progress has all of them in its file.
    ASSERT_TRUE(WaitUntil([&] {
        // An answer that is missing or not valid JSON gives 0 here, which is not 1,234,567, so the
        // wait simply asks again.
        return QJsonDocument::fromJson(Http(http, "/status.json").body)
                   .object()
                   .value(QStringLiteral("bytes_written"))
                   .toInteger() == sent.size();
    })) << Describe();

    QString browserError;
    // Returns the document as the browser holds it, with the values filled in. An empty result
    // ends the test and shows the browser's own message.
    const QString dom = HeadlessDom(QStringLiteral("http://127.0.0.1:%1/").arg(http), browserError);
    ASSERT_FALSE(dom.isEmpty()) << browserError.toStdString();

    EXPECT_TRUE(dom.contains(QStringLiteral("<h1 id=\"site\">obs6</h1>"))) << dom.toStdString();
    // [^>]* lets the cell carry further attributes after its id, and the pattern stops at "bytes"
    // so that more text may follow in the cell.
    const QRegularExpression received(QStringLiteral("<td id=\"v-bytesReceived\"[^>]*>1,234,567 bytes"));
    EXPECT_TRUE(received.match(dom).hasMatch()) << dom.toStdString();
    EXPECT_TRUE(dom.contains(QStringLiteral("class=\"up\""))) << "the page does not say the station answers";
    // No hour has completed yet: all 48 bars are there, none of them a gap, for the site had no hour before; the
    // hour in progress is drawn with the bytes captured so far, and they set the scale.
    EXPECT_EQ(dom.count(QStringLiteral("<rect class=\"bar before\"")), 48) << dom.toStdString();
    EXPECT_EQ(dom.count(QStringLiteral("<rect class=\"bar gap\"")), 0) << dom.toStdString();
    EXPECT_EQ(dom.count(QStringLiteral("<rect class=\"bar progress\"")), 1) << dom.toStdString();
    // 1,234,567 / 1,048,576 is about 1.18, shown as 1.2 MiB. The same rounded figure must appear
    // once more as a text of its own, the label of the scale.
    EXPECT_TRUE(dom.contains(QStringLiteral("in progress, 1,234,567 bytes (1.2 MiB) so far</title>")))
        << dom.toStdString();
    EXPECT_TRUE(dom.contains(QStringLiteral(">1.2 MiB</text>"))) << dom.toStdString();
    // The stream here is no GNSS stream; while the station does not inspect, the card says so.
    const QJsonObject content =
        QJsonDocument::fromJson(Http(http, "/status.json").body).object().value(QStringLiteral("content")).toObject();
    // The arguments do not choose whether the stream is inspected, so the program's own answer
    // decides which of the two texts the page must show.
    if (content.value(QStringLiteral("enabled")).toBool())
        EXPECT_TRUE(dom.contains(QStringLiteral("<td id=\"c-stationId\" class=\"\">not sent yet</td>")))
            << dom.toStdString();
    else
        EXPECT_TRUE(dom.contains(QStringLiteral(">Inspection of the stream is off</div>"))) << dom.toStdString();

    sender.close();
    Terminate();
    EXPECT_TRUE(Captured(vantrel.CaptureFolder()) == sent);
}

// The host's folder: <site>.json and <site>.prom, whole at every read while they are replaced, refreshed with what
// arrived, and gone after SIGTERM.
TEST_F(Observe, StatusDir_KeepsBothFilesWholeAndRefreshedAndRemovesThemAtSigterm) {
    const QString folder = vantrel.Home() + QStringLiteral("/run");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString json = folder + QStringLiteral("/obs8.json");
    const QString prom = folder + QStringLiteral("/obs8.prom");
    const quint16 port = vantrel.StartServer({QStringLiteral("-s"), QStringLiteral("obs8"), QStringLiteral("-d"),
                                              vantrel.CaptureFolder(), QStringLiteral("+l"), QStringLiteral("+a"),
                                              QStringLiteral("--status-dir"), folder});
    ASSERT_NE(port, 0) << Describe();
    // Waits for both, because one file can exist a moment before the other.
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(json) && QFileInfo::exists(prom); })) << Describe();
    const QByteArray firstProm = ReadWholeFile(prom);
    EXPECT_TRUE(firstProm.contains("vantrel_build_info{site=\"obs8\"")) << firstProm.toStdString();
    EXPECT_EQ(PromtoolComplaint(firstProm), QString());
    EXPECT_EQ(QJsonDocument::fromJson(ReadWholeFile(json)).object().value(QStringLiteral("site")).toString(),
              QStringLiteral("obs8"));

    QTcpSocket sender;
    ASSERT_TRUE(ConnectToProgram(sender, port));
    const QByteArray sent = SeededBytes(7000, 12);
    ASSERT_TRUE(SendAndWaitUntilRead(sender, sent)) << Describe();
    // Polled through at least one replacement of each: every read is a whole JSON object and a whole metrics text.
    int reads = 0, partial = 0;
    struct stat first {};
    ASSERT_EQ(::stat(QFile::encodeName(json).constData(), &first), 0);
    QByteArray lastJson;
    ASSERT_TRUE(WaitUntil(
        [&] {
            // An unfinished file does not end the wait but is counted, so one bad read among many
            // still fails the test afterwards. An empty read counts as well: it is no JSON object
            // and has no final newline.
            ++reads;
            lastJson = ReadWholeFile(json);
            const QByteArray metrics = ReadWholeFile(prom);
            if (!QJsonDocument::fromJson(lastJson).isObject() || !metrics.endsWith('\n') ||
                !metrics.contains("vantrel_build_info{"))
                ++partial;
            struct stat now {};
            // The two are replaced one after the other: both must have come round to the bytes sent.
            return ::stat(QFile::encodeName(json).constData(), &now) == 0 && now.st_ino != first.st_ino &&
                   QJsonDocument::fromJson(lastJson).object().value(QStringLiteral("bytes_received")).toInteger() ==
                       sent.size() &&
                   Metric(metrics, QStringLiteral("vantrel_received_bytes_total")) == sent.size();
        },
        40000))
        << lastJson.toStdString() << Describe();
    EXPECT_EQ(partial, 0) << "of " << reads << " reads";
    // A replacement in progress has its temporary file beside the two for a moment.
    const QStringList both{QStringLiteral("obs8.json"), QStringLiteral("obs8.prom")};
    // The listing comes sorted by name, so the expected names must stand in that order too.
    EXPECT_TRUE(WaitUntil([&] { return QDir(folder).entryList(QDir::Files | QDir::Hidden) == both; }))
        << QDir(folder).entryList(QDir::Files | QDir::Hidden).join(QLatin1Char(' ')).toStdString();

    sender.close();
    Terminate();
    // Read only after the program has ended, when removing the files must be complete.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList()) << Describe();
    EXPECT_TRUE(Captured(vantrel.CaptureFolder()) == sent);
}

// A regular file where the folder should be: root cannot write there either.
TEST_F(Observe, StatusDir_AFolderThatCannotBeWrittenIsLoggedOnceAndCaptureGoesOn) {
    const QString blocker = vantrel.Home() + QStringLiteral("/notafolder");
    {
        // The inner block closes the file before the program starts, so just an empty file is left
        // at the path.
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const quint16 port = vantrel.StartServer({QStringLiteral("-s"), QStringLiteral("obs9"), QStringLiteral("-d"),
                                              vantrel.CaptureFolder(), QStringLiteral("+l"), QStringLiteral("+a"),
                                              QStringLiteral("--status-dir"), blocker});
    ASSERT_NE(port, 0) << Describe();
    const QString failure = QStringLiteral("?Cannot write the status folder ") + blocker;
    EXPECT_TRUE(vantrel.WaitForLog(failure)) << Describe();
    QTcpSocket sender;
    ASSERT_TRUE(ConnectToProgram(sender, port));
    const QByteArray sent = SeededBytes(70000, 13);
    ASSERT_TRUE(SendAndWaitUntilRead(sender, sent)) << Describe();
    // Working again is logged once, and no round after the first failure was logged again.
    ASSERT_TRUE(QFile::remove(blocker));
    // Puts a real folder at the same path while the program runs; it must find this out by itself
    // in a later round, without a restart.
    ASSERT_TRUE(QDir().mkpath(blocker));
    EXPECT_TRUE(vantrel.WaitForLog(QStringLiteral("Status folder written again: ") + blocker, 40000)) << Describe();
    // Counted after the recovery was logged, so the failed rounds in between are covered by the
    // count.
    EXPECT_EQ(vantrel.CountInLog(failure), 1) << Describe();
    sender.close();
    Terminate();
    EXPECT_TRUE(Captured(vantrel.CaptureFolder()) == sent);
}
