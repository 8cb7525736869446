// The built program under a clock the test moves: libfaketime reads an offset from a file the test
// rewrites, so the program's wall clock jumps across hour boundaries exactly when the test says.
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <sys/stat.h>
#include <zlib.h>

#include "support/LoopbackPeers.h"
#include "support/QtPrinters.h"

namespace {
constexpr int GpsOffsetSeconds = 18; // the program's default
constexpr int Patience = 60000;      // ms; a loaded machine is slow, never wrong

QDateTime At(const char* gps) {
    QDateTime t = QDateTime::fromString(QString::fromLatin1(gps), Qt::ISODate);
    t.setTimeSpec(Qt::UTC);
    return t;
}

QDateTime ParseUtc(const QJsonValue& v) {
    return QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
}

QByteArray Sha256Hex(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every member, through zlib's own gzip reader; counts the members too.
QByteArray Gunzip(const QString& path, int* members) {
    const QByteArray bytes = Read(path);
    QByteArray out;
    *members = 0;
    qsizetype at = 0;
    while (at < bytes.size()) {
        z_stream zs{};
        if (inflateInit2(&zs, 15 + 16) != Z_OK)
            return {};
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData() + at));
        zs.avail_in = static_cast<uInt>(bytes.size() - at);
        char buffer[65536];
        int rc = Z_OK;
        do {
            zs.next_out = reinterpret_cast<Bytef*>(buffer);
            zs.avail_out = sizeof buffer;
            rc = inflate(&zs, Z_NO_FLUSH);
            out.append(buffer, static_cast<qsizetype>(sizeof buffer - zs.avail_out));
        } while (rc == Z_OK);
        at += bytes.size() - at - zs.avail_in;
        inflateEnd(&zs);
        if (rc != Z_STREAM_END)
            return {};
        ++*members;
    }
    return out;
}

void SetModified(const QString& path, const QDateTime& when) {
    const struct timespec times[2] = {{when.toSecsSinceEpoch(), 0}, {when.toSecsSinceEpoch(), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}
} // namespace

class HourArchiveE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFileInfo(QStringLiteral(LIBFAKETIME)).isFile())
            << "libfaketime is missing: install the packages listed in packages.txt";
        capture = home.filePath(QStringLiteral("cap")) + QLatin1Char('/');
        ASSERT_TRUE(QDir().mkpath(capture));
        port = FreePort();
        ASSERT_NE(port, 0);
    }
    void TearDown() override {
        if (program && program->state() != QProcess::NotRunning) {
            program->kill();
            program->waitForFinished(10000);
        }
        if (HasFailure()) {
            std::cerr << "Files:";
            for (const QFileInfo& f : QDir(capture).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name))
                std::cerr << ' ' << f.fileName().toStdString() << '(' << f.size() << ')';
            std::cerr << "\nClock: " << Read(home.filePath(QStringLiteral("clock"))).toStdString() << "\nLog:\n"
                      << Log().toStdString() << "\nRecords:\n"
                      << Read(capture + QStringLiteral("kx9_.hours.jsonl")).toStdString() << std::endl;
        }
    }

    // The program's wall clock reads `gps` minus the GPS offset from now on, and runs on from there.
    void SetGps(const char* gps) {
        const qint64 offset = At(gps).toSecsSinceEpoch() - GpsOffsetSeconds - QDateTime::currentSecsSinceEpoch();
        QSaveFile file(home.filePath(QStringLiteral("clock")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write((offset >= 0 ? "+" : "") + QByteArray::number(offset));
        ASSERT_TRUE(file.commit());
    }

    // Starts capturing in server mode with the options and waits until it listens.
    void Start(const QStringList& options) {
        program = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The sanitizer runtime cannot be first when libfaketime is preloaded.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:verify_asan_link_order=0"));
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(LIBFAKETIME));
        env.insert(QStringLiteral("FAKETIME_TIMESTAMP_FILE"), home.filePath(QStringLiteral("clock")));
        env.insert(QStringLiteral("FAKETIME_NO_CACHE"), QStringLiteral("1"));
        env.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
        env.remove(QStringLiteral("FAKETIME"));
        program->setProcessEnvironment(env);
        program->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program->setStandardOutputFile(QProcess::nullDevice());
        const QStringList args = QStringList{QStringLiteral("-s"),
                                             QStringLiteral("kx9"),
                                             QStringLiteral("-server"),
                                             QStringLiteral("-p"),
                                             QString::number(port),
                                             QStringLiteral("-d"),
                                             capture,
                                             QStringLiteral("+l"),
                                             QStringLiteral("+a")} +
                                 options;
        const qint64 banners = Log().count("-----Vantrel");
        program->start(QStringLiteral(VANTREL_BINARY), args);
        ASSERT_TRUE(program->waitForStarted(Patience));
        // The banner follows the start of the server.
        ASSERT_TRUE(QTest::qWaitFor([&] { return Log().count("-----Vantrel") > banners; }, Patience));
    }
    void Stop() {
        program->terminate();
        ASSERT_TRUE(program->waitForFinished(Patience));
        EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program->exitCode(), 0);
    }

    // One connection that sends the bytes and closes; returns once the program has seen it close, so
    // every byte has been read.
    void Send(const QByteArray& bytes) {
        const qint64 closed = Log().count("Client disconnects from server socket.");
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, Patience));
        socket.write(bytes);
        ASSERT_TRUE(QTest::qWaitFor([&] { return socket.bytesToWrite() == 0; }, Patience));
        socket.disconnectFromHost();
        ASSERT_TRUE(QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, Patience));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return Log().count("Client disconnects from server socket.") > closed; }, Patience));
    }
    // Until the queued bytes reach the file: the lazy flush comes within 15 s.
    void WaitForFile(const QString& name, qint64 size) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(capture + name).size() == size; }, Patience))
            << name.toStdString() << " has " << QFileInfo(capture + name).size() << " bytes, not " << size;
    }

    QByteArray Log() const { return Read(capture + QStringLiteral("kx9_.log")); }
    QList<QJsonObject> Records() const {
        QList<QJsonObject> records;
        for (const QByteArray& line : Read(capture + QStringLiteral("kx9_.hours.jsonl")).split('\n'))
            if (!line.isEmpty())
                records << QJsonDocument::fromJson(line).object();
        return records;
    }
    QJsonObject WaitForRecord(const char* hour, bool partial = false) {
        QJsonObject found;
        const bool ok = QTest::qWaitFor(
            [&] {
                for (const QJsonObject& r : Records())
                    if (r.value("gps_hour").toString() == QLatin1String(hour) && r.value("partial").toBool() == partial)
                        found = r;
                return !found.isEmpty();
            },
            Patience);
        EXPECT_TRUE(ok) << "no record of " << hour << (partial ? " (partial)" : "");
        return found;
    }
    QMap<QString, QString> Environment(const QString& file) const {
        QMap<QString, QString> env;
        for (const QByteArray& line : Read(capture + file).split('\n'))
            if (line.startsWith("VANTREL_"))
                env.insert(QString::fromUtf8(line.left(line.indexOf('='))),
                           QString::fromUtf8(line.mid(line.indexOf('=') + 1)));
        return env;
    }

    QTemporaryDir home;
    QString capture;
    quint16 port = 0;
    std::unique_ptr<QProcess> program;
};

TEST_F(HourArchiveE2E, EachHourGetsItsRecordAndItsHookOnTimeWithDataWithoutAndCutShort) {
    SetGps("2026-03-01T00:10:00");
    Start({QStringLiteral("--on-hour-complete"), QStringLiteral("env | grep ^VANTREL_ > \"$VANTREL_HOUR.env\"")});
    const QByteArray a = Pattern(70000, 1);
    const QByteArray b = Pattern(30000, 2);
    Send(a);
    SetGps("2026-03-01T00:45:00");
    Send(b);
    WaitForFile(QStringLiteral("kx9_060a_2026.cap"), a.size() + b.size());
    EXPECT_TRUE(Records().isEmpty());

    SetGps("2026-03-01T01:00:05");
    const QJsonObject r = WaitForRecord("2026-03-01T00:00:00");
    EXPECT_EQ(r.value("site").toString(), QStringLiteral("kx9_"));
    EXPECT_EQ(r.value("file").toString(), QStringLiteral("kx9_060a_2026.cap"));
    EXPECT_EQ(r.value("bytes").toInteger(), a.size() + b.size());
    EXPECT_EQ(r.value("sha256").toString().toLatin1(), Sha256Hex(a + b));
    EXPECT_EQ(Read(capture + QStringLiteral("kx9_060a_2026.cap")), a + b);
    // The clock runs on from each setting, so the times fall a little after it.
    const QDateTime first = ParseUtc(r.value("first_byte_utc"));
    const QDateTime last = ParseUtc(r.value("last_byte_utc"));
    EXPECT_GE(first, At("2026-03-01T00:09:42"));
    EXPECT_LT(first, At("2026-03-01T00:11:42"));
    EXPECT_GE(last, At("2026-03-01T00:44:42"));
    EXPECT_LT(last, At("2026-03-01T00:46:42"));
    EXPECT_EQ(r.value("connections").toInt(), 2);
    EXPECT_NEAR(r.value("longest_silence_s").toDouble(), 35 * 60, 120); // between the two sends
    EXPECT_FALSE(r.value("partial").toBool(true));

    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !Environment(QStringLiteral("2026-03-01T00:00:00.env")).isEmpty(); }, Patience));
    const QMap<QString, QString> env = Environment(QStringLiteral("2026-03-01T00:00:00.env"));
    EXPECT_EQ(env.value("VANTREL_FILE"), capture + QStringLiteral("kx9_060a_2026.cap"));
    EXPECT_EQ(env.value("VANTREL_SITE"), QStringLiteral("kx9_"));
    EXPECT_EQ(env.value("VANTREL_HOUR"), QStringLiteral("2026-03-01T00:00:00"));
    EXPECT_EQ(env.value("VANTREL_BYTES"), QString::number(a.size() + b.size()));
    EXPECT_EQ(env.value("VANTREL_SHA256"), QString::fromLatin1(Sha256Hex(a + b)));
    EXPECT_EQ(env.value("VANTREL_PARTIAL"), QStringLiteral("false"));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return Log().contains("Hook for kx9_060a_2026.cap exited with code 0"); }, Patience));

    // An hour without a byte is recorded on time all the same.
    SetGps("2026-03-01T02:00:05");
    const QJsonObject empty = WaitForRecord("2026-03-01T01:00:00");
    EXPECT_TRUE(empty.value("file").isNull());
    EXPECT_EQ(empty.value("bytes").toInteger(-1), 0);
    EXPECT_TRUE(empty.value("sha256").isNull());
    EXPECT_TRUE(empty.value("first_byte_utc").isNull());
    EXPECT_TRUE(empty.value("last_byte_utc").isNull());
    EXPECT_EQ(empty.value("connections").toInt(-1), 0);
    EXPECT_NEAR(empty.value("longest_silence_s").toDouble(), 3600, 1);
    EXPECT_FALSE(empty.value("partial").toBool(true));
    EXPECT_FALSE(QFile::exists(capture + QStringLiteral("kx9_060b_2026.cap")));

    // The hour in progress at exit is recorded as partial.
    SetGps("2026-03-01T02:20:00");
    Stop();
    const QJsonObject cut = WaitForRecord("2026-03-01T02:00:00", true);
    EXPECT_EQ(cut.value("bytes").toInteger(-1), 0);
    EXPECT_NEAR(cut.value("longest_silence_s").toDouble(), 20 * 60, 120);
    EXPECT_EQ(Records().size(), 3);
}

TEST_F(HourArchiveE2E, AFailingHookIsTriedAgainWithGrowingPausesAlsoAfterARestart) {
    // Fails twice for each hour, then succeeds; keeps what each attempt saw.
    const QString hook = QStringLiteral(
        "n=$(cat \"count-$VANTREL_HOUR\" 2>/dev/null || echo 0); n=$((n+1)); echo $n > \"count-$VANTREL_HOUR\"; "
        "env | grep ^VANTREL_ > \"try-$n-$VANTREL_HOUR.env\"; echo \"attempt $n\"; [ $n -ge 3 ]");
    const QString count = capture + QStringLiteral("count-2026-03-01T00:00:00");
    SetGps("2026-03-01T00:50:00");
    Start({QStringLiteral("--on-hour-complete"), hook});
    SetGps("2026-03-01T01:00:05");
    WaitForRecord("2026-03-01T00:00:00");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Log().contains("attempt 1 failed, next try in 1 minute"); }, Patience));
    EXPECT_EQ(Read(count), QByteArray("1\n"));
    EXPECT_TRUE(Log().contains("?Hook for hour 2026-03-01T00:00:00 (no file) exited with code 1; attempt 1 failed, "
                               "next try in 1 minute\r\n  | attempt 1"));
    Stop();
    // The retry waits in the state file beside the records; the command itself was saved with the site.
    EXPECT_TRUE(Read(capture + QStringLiteral("kx9_.hours.state")).contains("\"failures\": 1"));

    SetGps("2026-03-01T01:02:00");
    Start({});
    ASSERT_TRUE(QTest::qWaitFor([&] { return Read(count) == "2\n"; }, Patience));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Log().contains("attempt 2 failed, next try in 2 minutes"); }, Patience));
    SetGps("2026-03-01T01:04:30");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Read(count) == "3\n"; }, Patience));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return Log().contains("Hook for hour 2026-03-01T00:00:00 (no file) exited with code 0\r\n  | attempt 3");
        },
        Patience));
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const QMap<QString, QString> env = Environment(QStringLiteral("try-%1-2026-03-01T00:00:00.env").arg(attempt));
        EXPECT_EQ(env.value("VANTREL_HOUR"), QStringLiteral("2026-03-01T00:00:00")) << attempt;
        EXPECT_EQ(env.value("VANTREL_FILE"), QString()) << attempt;
        EXPECT_EQ(env.value("VANTREL_BYTES"), QStringLiteral("0")) << attempt;
        EXPECT_EQ(env.value("VANTREL_PARTIAL"), QStringLiteral("false")) << attempt;
    }
    Stop();
}

TEST_F(HourArchiveE2E, CompressionAndARestartInTheSameHourMakeOneArchiveOfTwoMembers) {
    const QByteArray a = Pattern(200000, 3);
    const QByteArray b = Pattern(100000, 4);
    const QString gz = capture + QStringLiteral("kx9_060a_2026.cap.gz");
    SetGps("2026-03-01T00:20:00");
    Start({QStringLiteral("--gzip")});
    Send(a);
    Stop(); // the final flush writes the bytes, then the cut-short hour is compressed
    const QJsonObject cut = WaitForRecord("2026-03-01T00:00:00", true);
    EXPECT_EQ(cut.value("file").toString(), QStringLiteral("kx9_060a_2026.cap.gz"));
    EXPECT_EQ(cut.value("bytes").toInteger(), a.size());
    EXPECT_EQ(cut.value("sha256").toString().toLatin1(), Sha256Hex(a));
    EXPECT_FALSE(QFile::exists(capture + QStringLiteral("kx9_060a_2026.cap")));

    // Compression was saved with the site: the restart needs no option for it.
    SetGps("2026-03-01T00:40:00");
    Start({});
    Send(b);
    WaitForFile(QStringLiteral("kx9_060a_2026.cap"), b.size());
    SetGps("2026-03-01T01:00:05");
    const QJsonObject whole = WaitForRecord("2026-03-01T00:00:00");
    EXPECT_EQ(whole.value("file").toString(), QStringLiteral("kx9_060a_2026.cap.gz"));
    EXPECT_EQ(whole.value("bytes").toInteger(), a.size() + b.size());
    EXPECT_EQ(whole.value("sha256").toString().toLatin1(), Sha256Hex(a + b));
    EXPECT_EQ(whole.value("connections").toInt(), 2);
    EXPECT_GE(ParseUtc(whole.value("first_byte_utc")), At("2026-03-01T00:19:42"));
    EXPECT_LT(ParseUtc(whole.value("first_byte_utc")), At("2026-03-01T00:21:42"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !QFile::exists(capture + QStringLiteral("kx9_060a_2026.cap")); }, Patience));
    int members = 0;
    EXPECT_EQ(Gunzip(gz, &members), a + b);
    EXPECT_EQ(members, 2);
    EXPECT_TRUE(Log().contains("Compressed kx9_060a_2026.cap into kx9_060a_2026.cap.gz: "));
    EXPECT_TRUE(Log().contains(", read back and checked"));
    Stop();
}

TEST_F(HourArchiveE2E, RetentionDeletesOnlyOldCompletedFilesOfTheSite) {
    const QDateTime longAgo = At("2025-06-01T00:00:00");
    struct {
        const char* name;
        qsizetype size;
    } files[] = {
        {"kx9_040a_2026.cap.gz", 1000}, // 9 February: old
        {"kx9_041b_2026.cap", 2000},    // 10 February: old
        {"kx9_058c_2026.cap", 3000},    // 27 February: within a week
        {"kx9_060c_2026.cap", 4000},    // 1 March, 02:00: the hour the second run is in
        {"abcd040a_2026.cap", 5000},    // another site
        {"notes.txt", 6000},
    };
    for (const auto& f : files) {
        QFile file(capture + QLatin1String(f.name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(f.size, 'x'));
        file.close();
        SetModified(file.fileName(), longAgo);
    }
    auto left = [&] {
        return QDir(capture).entryList({QStringLiteral("*.cap*"), QStringLiteral("*.txt")}, QDir::Files);
    };

    SetGps("2026-03-01T00:30:00");
    Start({QStringLiteral("--keep-days"), QStringLiteral("7")});
    SetGps("2026-03-01T01:00:05");
    WaitForRecord("2026-03-01T00:00:00");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Log().contains("Deleted kx9_041b_2026.cap"); }, Patience));
    EXPECT_TRUE(Log().contains("Deleted kx9_040a_2026.cap.gz, 1,000 bytes: older than 7 days"));
    EXPECT_TRUE(Log().contains("Deleted kx9_041b_2026.cap, 2,000 bytes: older than 7 days"));
    EXPECT_EQ(left(), QStringList({"abcd040a_2026.cap", "kx9_058c_2026.cap", "kx9_060c_2026.cap", "notes.txt"}));
    Stop();

    // A floor no disk meets: every completed file of the site goes, oldest first, never the current hour.
    SetGps("2026-03-01T01:30:00");
    Start({QStringLiteral("--keep-days"), QStringLiteral("0"), QStringLiteral("--min-free-mb"),
           QStringLiteral("1000000000000")});
    SetGps("2026-03-01T02:00:05");
    WaitForRecord("2026-03-01T01:00:00");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Log().contains("MiB free and no completed file of kx9_ left to delete"); },
                                Patience));
    EXPECT_TRUE(Log().contains("Deleted kx9_058c_2026.cap, 3,000 bytes: less than 1,000,000,000,000 MiB free"));
    EXPECT_EQ(left(), QStringList({"abcd040a_2026.cap", "kx9_060c_2026.cap", "notes.txt"}));
    Stop();
}
