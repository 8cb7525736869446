/*
 * Runs a serial link on one end of a socat pseudo-terminal pair while the test plays the receiver
 * at the other end. Receiver wires the link's callbacks to recording members, and the fixture
 * supplies the pair, a temporary directory and the captured log. A test fills in the settings,
 * calls Start, then lets the event loop run through qWaitFor until the bytes or the state it waits
 * for are there, and compares both the recorded data and the log lines. The tests after the
 * fixture's ones check the parsing of line settings and the wording of open failures, and need no
 * terminal.
 */
#include "TSerialLink.h"

#include <QFile>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <termios.h>

#include "SerialLine.h"
#include "support/PtyPair.h"
#include "support/QtPrinters.h"
#include "support/RecordingLog.h"

namespace {

// An upper bound only: qWaitFor returns as soon as its condition holds, so a passing run does not
// spend this time.
constexpr int WaitMs = 15000;

// A file that cannot be opened gives an empty array, so callers assert the size before they rely
// on the data.
QByteArray UbxLog() {
    QFile file(QStringLiteral(VANTREL_TEST_DATA "/gpsd/ublox-zed-f9p_hpg1.11.log"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A link on A with what it hands on recorded.
struct Receiver {
    // The callbacks capture this, so a Receiver has to stay where it was built. Only the device
    // and the line settings are filled in; a test that needs maxBackoff or serialOnOpen sets it
    // before Start.
    explicit Receiver(const QString& device) {
        settings.serialDevice = device;
        settings.serialBaud = DefaultSerialBaud;
        settings.serialFraming = DefaultSerialFraming;
        settings.serialFlow = DefaultSerialFlow;
        // The same bytes go into both records: the total shows loss or reordering, and the map
        // shows which open of the port they came from.
        link.OnBytes = [this](const QByteArray& bytes, quintptr connection) {
            received += bytes;
            byConnection[connection] += bytes;
        };
        link.OnConnected = [this](quintptr connection) { connected << connection; };
        link.OnDisconnected = [this](quintptr connection) { ended << connection; };
        link.OnFailed = [this](const QString& why) { failed << why; };
    }
    TVantrelFields fields;
    // Built from fields, so it has to be declared after it: members are initialised in the order
    // of their declaration.
    TSerialLink link{fields};
    TLinkSettings settings;
    QByteArray received;
    QMap<quintptr, QByteArray> byConnection;
    QList<quintptr> connected;
    QList<quintptr> ended;
    QStringList failed;
};

class SerialLink : public ::testing::Test {
protected:
    // A skip or a failed assertion here keeps the test body from running, so the tests can take
    // the pair for granted.
    void SetUp() override {
        if (!PtyPair::Available())
            GTEST_SKIP() << "socat is not installed (packages.txt)";
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(pair.Start()) << "socat made no pair of terminals";
    }
    QTemporaryDir dir;
    // Declared after dir because it takes its path; destruction runs the other way round, so the
    // pair is gone before its directory is removed.
    PtyPair pair{dir.path()};
    RecordingLog log;
};

TEST_F(SerialLink, ARealUbxLogAtSerialPaceArrivesByteForByteOnOneConnection) {
    // left() returns fewer bytes when the log is short or missing, which the next assertion turns
    // into a failure instead of a test on too little data.
    const QByteArray ubx = UbxLog().left(24 * 1024);
    ASSERT_EQ(ubx.size(), 24 * 1024);
    Receiver r(pair.A);
    r.link.Start(r.settings);
    ASSERT_TRUE(r.link.Active()) << log.Lines.join(u'\n').toStdString();
    EXPECT_EQ(r.link.PanelText(r.settings), QStringLiteral("Serial Port ACTIVE ") + pair.A);
    // 115200 baud carries about 11.5 kB a second.
    ASSERT_TRUE(pair.WriteAtPace(ubx, 1152, 100));
    // Waiting for at least the full size lets a surplus byte end the wait too; the exact
    // comparison after the stop then reports it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.received.size() >= ubx.size(); }, WaitMs)) << r.received.size();
    r.link.Stop();
    EXPECT_TRUE(r.received == ubx);
    EXPECT_EQ(r.connected, QList<quintptr>{1});
    EXPECT_EQ(r.byConnection.keys(), QList<quintptr>{1});
    EXPECT_EQ(r.ended, QList<quintptr>{1}) << "a stop ends the open";
    EXPECT_FALSE(r.link.Active());
    EXPECT_EQ(r.link.PanelText(r.settings), QStringLiteral("Serial Port inactive"));
    // Comparing the whole log also shows that the stop wrote no line.
    EXPECT_EQ(log.Lines,
              QStringList{QStringLiteral("Serial port ") + pair.A + QStringLiteral(" open, 115200 8N1, flow none")});
    EXPECT_TRUE(r.failed.isEmpty());
}

// A pseudo-terminal has no line: it takes any rate and sends at its own speed, so no test here sees a wrong
// setting garble bytes, and its driver forces 8 data bits without parity whatever it is told. What it can show
// is that the settings reach the port, and that the rate, the stop bits and the flow control reach the
// terminal's termios, read through the port's own descriptor.
TEST_F(SerialLink, LineSettingsReachThePortAndItsTerminal) {
    // The first three are the settings as typed; the rest is what they must turn into on the port
    // and in termios. The lower-case "5o1" must be read as odd parity.
    struct Case {
        const char *baud, *framing, *flow;
        speed_t speed;
        QSerialPort::Parity parity;
        bool twoStop, rtscts, xonxoff;
    };
    const Case cases[] = {{"9600", "7E2", "rtscts", B9600, QSerialPort::EvenParity, true, true, false},
                          {"115200", "8N1", "none", B115200, QSerialPort::NoParity, false, false, false},
                          {"4800", "5o1", "xonxoff", B4800, QSerialPort::OddParity, false, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.framing);
        // A new link for each case on the same device, which works only because the case before it
        // stopped its link and so let go of the port.
        Receiver r(pair.A);
        r.settings.serialBaud = QString::fromLatin1(c.baud);
        r.settings.serialFraming = QString::fromLatin1(c.framing);
        r.settings.serialFlow = QString::fromLatin1(c.flow);
        r.link.Start(r.settings);
        ASSERT_TRUE(r.link.Active()) << log.Lines.join(u'\n').toStdString();
        const QSerialPort& port = r.link.Port();
        EXPECT_EQ(port.baudRate(), QString::fromLatin1(c.baud).toInt());
        // The first framing character is the number of data bits: '7' - '0' is 7, which is the
        // value of QSerialPort::Data7.
        EXPECT_EQ(port.dataBits(), QSerialPort::DataBits(c.framing[0] - '0'));
        EXPECT_EQ(port.parity(), c.parity);
        EXPECT_EQ(port.stopBits(), c.twoStop ? QSerialPort::TwoStop : QSerialPort::OneStop);
        EXPECT_EQ(port.flowControl(), c.rtscts    ? QSerialPort::HardwareControl
                                      : c.xonxoff ? QSerialPort::SoftwareControl
                                                  : QSerialPort::NoFlowControl);
        termios t{};
        // Reads the settings back from the terminal itself, so a value that QSerialPort merely
        // remembers would not pass.
        ASSERT_EQ(tcgetattr(int(port.handle()), &t), 0);
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        EXPECT_EQ(bool(t.c_cflag & CSTOPB), c.twoStop);
        EXPECT_EQ(bool(t.c_cflag & CRTSCTS), c.rtscts);
        // Software flow control works in both directions: IXON obeys the other side's stop
        // characters, IXOFF sends them. Both must be set for xonxoff and clear otherwise.
        EXPECT_EQ(bool(t.c_iflag & IXON), c.xonxoff);
        EXPECT_EQ(bool(t.c_iflag & IXOFF), c.xonxoff);
        r.link.Stop();
    }
}

TEST_F(SerialLink, APortThatGoesAndComesBackUnderItsNameIsCapturedFromAgainWithOneLineEachWay) {
    const QByteArray ubx = UbxLog();
    ASSERT_GT(ubx.size(), 30000);
    // Bytes 0 to 11999 go before the unplugging and 12000 to 23999 after it. The parts differ in
    // their place in the log, so the record per connection shows if one ends up under the wrong
    // open.
    const QByteArray first = ubx.left(12000), second = ubx.mid(12000, 12000);
    QFile commands(dir.filePath(QStringLiteral("receiver.cmd")));
    // The length is given because the command contains zero bytes: without it the array would end
    // before the first one, after 5 bytes instead of 12.
    const QByteArray command("\xb5\x62\x06\x04\x04\x00\x00\x00\x02\x00\x10\x68", 12);
    ASSERT_TRUE(commands.open(QIODevice::WriteOnly) && commands.write(command) == command.size());
    // Closing flushes the file, so the link finds the full 12 bytes when it reads the commands on
    // opening.
    commands.close();
    Receiver r(pair.A);
    r.settings.serialOnOpen = commands.fileName();
    r.link.Start(r.settings);
    ASSERT_TRUE(r.link.Active()) << log.Lines.join(u'\n').toStdString();
    QByteArray sent;
    // The commands can arrive in pieces, so each look adds what has come in since the last one.
    // The wait also runs the event loop the link needs to send them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (sent += pair.Read()).size() >= command.size(); }, WaitMs));
    ASSERT_TRUE(pair.WriteAtPace(first, 1152, 100));
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.received.size() >= first.size(); }, WaitMs));
    // A last read after the data has passed picks up anything sent beyond the commands, so the
    // comparison proves they went out once.
    sent += pair.Read();
    EXPECT_TRUE(sent == command) << "the commands once, nothing else: " << sent.toHex().toStdString();

    // The receiver is unplugged, and plugged in again a moment later under the same name.
    pair.Stop();
    // Nothing tells the link to stop: it has to notice by itself that the terminal has gone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !r.link.Active(); }, WaitMs));
    EXPECT_EQ(log.Matching(QStringLiteral("? Serial port ")).size(), 1) << log.Lines.join(u'\n').toStdString();
    QTest::qWait(1500); // an attempt or two finds the port missing
    ASSERT_TRUE(pair.Start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.link.Active(); }, WaitMs)) << log.Lines.join(u'\n').toStdString();
    // Starts the record afresh, so the commands seen from here on belong to the second open alone.
    sent.clear();
    ASSERT_TRUE(QTest::qWaitFor([&] { return (sent += pair.Read()).size() >= command.size(); }, WaitMs));
    ASSERT_TRUE(pair.WriteAtPace(second, 1152, 100));
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.received.size() >= first.size() + second.size(); }, WaitMs));
    sent += pair.Read();
    r.link.Stop();

    EXPECT_TRUE(r.received == first + second) << r.received.size() << " bytes";
    EXPECT_TRUE(sent == command) << "once per open: " << sent.toHex().toStdString();
    // Connections are numbered from 1 and a reopened port gets the next number, so data from
    // before and after the gap can be told apart.
    EXPECT_EQ(r.connected, (QList<quintptr>{1, 2}));
    EXPECT_TRUE(r.byConnection.value(1) == first);
    EXPECT_TRUE(r.byConnection.value(2) == second);
    EXPECT_EQ(r.ended, (QList<quintptr>{1, 2}));
    const QString port = QStringLiteral("Serial port ") + pair.A;
    const QString wrote = QStringLiteral("Wrote 12 bytes of ") + commands.fileName() + QStringLiteral(" to ") + pair.A;
    // Open, commands written, gone, open again, commands written again. The attempts that failed
    // in between must not have added a line.
    ASSERT_EQ(log.Lines.size(), 5) << log.Lines.join(u'\n').toStdString();
    EXPECT_EQ(log.Lines[0], port + QStringLiteral(" open, 115200 8N1, flow none"));
    EXPECT_EQ(log.Lines[1], wrote);
    // The reason in brackets comes from the system, so only the fixed start and end of the line
    // are compared.
    EXPECT_TRUE(log.Lines[2].startsWith(QStringLiteral("? ") + port + QStringLiteral(" went away (")))
        << log.Lines[2].toStdString();
    EXPECT_TRUE(log.Lines[2].endsWith(QStringLiteral("at most 60"))) << log.Lines[2].toStdString();
    EXPECT_TRUE(log.Lines[3].startsWith(port + QStringLiteral(" open, 115200 8N1, flow none, back after ")))
        << log.Lines[3].toStdString();
    EXPECT_EQ(log.Lines[4], wrote);
}

TEST_F(SerialLink, ASilentPortIsOpenedAgainAfterTheBackoffWithoutALineOfItsOwn) {
    Receiver r(pair.A);
    r.settings.maxBackoff = QStringLiteral("1");
    r.link.Start(r.settings);
    ASSERT_TRUE(r.link.Active());
    // The last argument is the silence allowed, in seconds. With 60 a port opened just now is
    // kept.
    r.link.Tick(r.settings, true, 60);
    EXPECT_TRUE(r.link.Active()) << "not silent for the time-out yet";
    QTest::qWait(300);
    // At least 300 ms have passed without a byte, more than the 0.2 s allowed, so this tick closes
    // the port and arms the wait for the next open.
    r.link.Tick(r.settings, true, 0.2);
    EXPECT_FALSE(r.link.Active());
    EXPECT_GT(r.link.PendingWait().count(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.link.Active(); }, WaitMs));
    // Data written after the reopening has to arrive under connection 2, which shows that the port
    // really is read again and not merely reported as active.
    ASSERT_TRUE(pair.Write(QByteArray("$GPGGA")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.received.size() == 6; }, WaitMs));
    EXPECT_EQ(r.connected, (QList<quintptr>{1, 2}));
    EXPECT_TRUE(r.byConnection.value(2) == "$GPGGA");
    EXPECT_EQ(log.Lines.size(), 1) << "the station says the data stopped: " << log.Lines.join(u'\n').toStdString();
    r.link.Stop();
}

TEST_F(SerialLink, APortThatCannotBeOpenedSaysWhyOnceAndKeepsTrying) {
    QFile regular(dir.filePath(QStringLiteral("regular")));
    ASSERT_TRUE(regular.open(QIODevice::WriteOnly));
    regular.close();
    // Keeps the port open for the whole test, so the last case meets a device that exists but is
    // taken.
    Receiver holder(pair.A);
    holder.link.Start(holder.settings);
    ASSERT_TRUE(holder.link.Active());
    // Drops the holder's own open line.
    log.Lines.clear();

    struct Case {
        QString device, why;
    };
    // One path that does not exist, one that exists but is an ordinary file, and one terminal that
    // the holder has open.
    const Case cases[] = {{dir.filePath(QStringLiteral("none")), QStringLiteral("missing")},
                          {regular.fileName(), QStringLiteral("not a serial port")},
                          {pair.A, QStringLiteral("in use: another program holds it exclusively")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device.toStdString());
        log.Lines.clear();
        Receiver r(c.device);
        r.settings.maxBackoff = QStringLiteral("1");
        r.link.Start(r.settings);
        EXPECT_FALSE(r.link.Active());
        ASSERT_EQ(log.Lines.size(), 1);
        EXPECT_TRUE(log.Lines[0].startsWith(QStringLiteral("? Serial port ") + c.device +
                                            QStringLiteral(" cannot be opened: ") + c.why))
            << log.Lines[0].toStdString();
        // Two more attempts, one second apart at the cap, and still the one line.
        QTest::qWait(2500);
        EXPECT_EQ(log.Lines.size(), 1) << log.Lines.join(u'\n').toStdString();
        // A wait is still pending after the failures, so the link has not given up although it
        // logs nothing more.
        EXPECT_GT(r.link.PendingWait().count(), 0);
        EXPECT_TRUE(r.connected.isEmpty());
        r.link.Stop();
        EXPECT_EQ(r.link.PendingWait().count(), 0) << "a stop ends the attempts";
    }
    EXPECT_TRUE(holder.link.Active()) << "the holder keeps its port";
    holder.link.Stop();
}

} // namespace

// Stands outside the fixture, so it runs even where socat is missing.
TEST(SerialLine, ValuesAreCheckedAsTyped) {
    struct Case {
        // A pointer to the check under test, so one table covers rate, framing and flow control.
        QString (*check)(const QString&);
        const char* value;
        bool valid;
    };
    const Case cases[] = {
        {CheckSerialBaud, "115200", true},  {CheckSerialBaud, "9600", true},      {CheckSerialBaud, "4800", true},
        {CheckSerialBaud, "115201", false}, {CheckSerialBaud, "0", false},        {CheckSerialBaud, "fast", false},
        {CheckSerialBaud, "", false},       {CheckSerialFraming, "8N1", true},    {CheckSerialFraming, "7E2", true},
        {CheckSerialFraming, "5o1", true},  {CheckSerialFraming, "9N1", false},   {CheckSerialFraming, "4N1", false},
        {CheckSerialFraming, "8X1", false}, {CheckSerialFraming, "8N3", false},   {CheckSerialFraming, "8N1x", false},
        {CheckSerialFraming, "", false},    {CheckSerialFlow, "none", true},      {CheckSerialFlow, "rtscts", true},
        {CheckSerialFlow, "xonxoff", true}, {CheckSerialFlow, "hardware", false}, {CheckSerialFlow, "", false},
    };
    // A check answers with an empty string for a valid value and with the reason for a refusal
    // otherwise.
    for (const Case& c : cases)
        EXPECT_EQ(c.check(QString::fromLatin1(c.value)).isEmpty(), c.valid) << c.value;
    EXPECT_TRUE(CheckSerialBaud(QStringLiteral("7")).contains(QStringLiteral("115200")))
        << "a refusal names the rates there are";
    // One bad part is enough for no result: rate and framing are valid here, only the flow control
    // is not.
    EXPECT_FALSE(ParseSerialLine(QStringLiteral("9600"), QStringLiteral("8N1"), QStringLiteral("odd")));
    const std::optional<TSerialLine> line =
        ParseSerialLine(QStringLiteral("57600"), QStringLiteral("7O2"), QStringLiteral("rtscts"));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->Text(), QStringLiteral("57600 7O2, flow rtscts"));
}

TEST(SerialLine, AnOpenThatFailsIsNamedByItsCause) {
    struct Case {
        TSerialOpenFailure failure;
        const char* starts;
    };
    const QString text = QStringLiteral("Qt's text");
    // Neighbouring rows differ in as little as possible. The first two differ only in the first
    // flag, which decides between a fixed text and Qt's own; the two permission rows differ only
    // in the last flag, which decides between "permission denied" and "in use".
    const Case cases[] = {
        {{QSerialPort::DeviceNotFoundError, text, false, false, true}, "missing (no such device)"},
        {{QSerialPort::DeviceNotFoundError, text, true, false, true}, "missing (Qt's text)"},
        {{QSerialPort::UnknownError, text, true, true, true}, "not a serial port"},
        {{QSerialPort::PermissionError, text, true, false, false}, "permission denied (Qt's text)"},
        {{QSerialPort::PermissionError, text, true, false, true}, "in use: another program holds it exclusively"},
        {{QSerialPort::UnsupportedOperationError, text, true, false, true}, "not a serial port (Qt's text)"},
        {{QSerialPort::ResourceError, text, true, false, true}, "cannot be opened (Qt's text)"},
    };
    // Only the start is compared, so the text may go on after the cause.
    for (const Case& c : cases)
        EXPECT_TRUE(SerialOpenFailureText(c.failure).startsWith(QLatin1String(c.starts)))
            << SerialOpenFailureText(c.failure).toStdString();
}
