// What becomes of each hour, through the built program under a clock the test moves: libfaketime reads an
// offset from a file the test rewrites, so the program's wall clock jumps across hour boundaries exactly
// when the test says and runs on normally in between.
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTcpSocket>
#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include "E2eFixture.h"
#include "NeedsRoot.h"

namespace {
constexpr int Patience = 60000; // ms; the lazy flush alone may take 15 s, and a loaded machine is slow

QDateTime At(const char* iso) {
    QDateTime t = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
    t.setTimeSpec(Qt::UTC);
    return t;
}

QDateTime ParseUtc(const QJsonValue& v) {
    return QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
}

QByteArray Sha256Hex(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Every member, through zlib itself rather than the program's code; counts the members too.
QByteArray Gunzip(const QString& path, int* members) {
    const QByteArray bytes = ReadWholeFile(path);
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

class HourArchiveE2E : public E2e {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFileInfo(QStringLiteral(VANTREL_LIBFAKETIME)).isFile())
            << "libfaketime is missing: install the packages listed in packages.txt";
        capture = vantrel.CaptureFolder();
        ASSERT_TRUE(QDir().mkpath(capture));
        clock = vantrel.Home() + QStringLiteral("/clock");
        vantrel.FakeWallClockFromFile(clock);
    }

    // The program's wall clock reads `gps` less the GPS offset from now on, and runs on from there.
    void SetGps(const char* gps) {
        const qint64 offset = At(gps).toSecsSinceEpoch() - DefaultGpsOffsetSeconds - QDateTime::currentSecsSinceEpoch();
        QSaveFile file(clock);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write((offset >= 0 ? "+" : "") + QByteArray::number(offset));
        ASSERT_TRUE(file.commit());
    }

    // Site kx9 capturing in server mode with the log file on.
    void Begin(const QStringList& options) {
        port = vantrel.StartServer(QStringList{QStringLiteral("-s"), QStringLiteral("kx9"), QStringLiteral("-d"),
                                               capture, QStringLiteral("+l"), QStringLiteral("+a")} +
                                   options);
        ASSERT_NE(port, 0) << Describe();
    }
    void End() {
        Terminate();
        EXPECT_EQ(vantrel.ExitCode(), 0) << Describe();
    }

    // One connection that sends the bytes, returning once the program has read them all.
    void Send(const QByteArray& bytes) {
        QTcpSocket socket;
        ASSERT_TRUE(ConnectToProgram(socket, port)) << Describe();
        ASSERT_TRUE(SendAndWaitUntilRead(socket, bytes)) << Describe();
        const int closed = vantrel.CountInLog(QStringLiteral("Client disconnects from server socket."));
        socket.close();
        ASSERT_TRUE(WaitUntil(
            [&] { return vantrel.CountInLog(QStringLiteral("Client disconnects from server socket.")) > closed; },
            Patience));
    }
    // Until the queued bytes reach the file: at the connection's end, else the lazy flush within 15 s.
    void WaitForFile(const QString& name, qint64 size) {
        ASSERT_TRUE(WaitUntil([&] { return QFileInfo(capture + name).size() == size; }, Patience))
            << name.toStdString() << " has " << QFileInfo(capture + name).size() << " bytes, not " << size;
    }

    // The state file holds the hour of this file with its first byte: what a kill must not lose has been saved.
    bool StateHasFirstByteOf(const QString& file) const {
        const std::function<bool(const QJsonValue&)> holds = [&](const QJsonValue& value) {
            if (value.isArray()) {
                const QJsonArray items = value.toArray();
                return std::any_of(items.begin(), items.end(), holds);
            }
            const QJsonObject object = value.toObject();
            if (object.value(QStringLiteral("file")).toString() == file &&
                object.value(QStringLiteral("first")).toDouble() > 0)
                return true;
            return std::any_of(object.begin(), object.end(), holds);
        };
        return holds(QJsonDocument::fromJson(ReadWholeFile(capture + QStringLiteral("kx9_.hours.state"))).object());
    }
    QString Log() { return vantrel.LogFileText(); }
    bool WaitForLog(const QString& text) {
        return WaitUntil([&] { return Log().contains(text); }, Patience);
    }
    QList<QJsonObject> Records() const {
        QList<QJsonObject> records;
        for (const QByteArray& line : ReadWholeFile(capture + QStringLiteral("kx9_.hours.jsonl")).split('\n'))
            if (!line.isEmpty())
                records << QJsonDocument::fromJson(line).object();
        return records;
    }
    QJsonObject WaitForRecord(const char* hour, bool partial = false) {
        QJsonObject found;
        const bool ok = WaitUntil(
            [&] {
                for (const QJsonObject& r : Records())
                    if (r.value("gps_hour").toString() == QLatin1String(hour) && r.value("partial").toBool() == partial)
                        found = r;
                return !found.isEmpty();
            },
            Patience);
        EXPECT_TRUE(ok) << "no record of " << hour << (partial ? " (partial)" : "") << Describe();
        return found;
    }
    QMap<QString, QString> Environment(const QString& file) const {
        QMap<QString, QString> env;
        for (const QByteArray& line : ReadWholeFile(capture + file).split('\n'))
            if (line.startsWith("VANTREL_"))
                env.insert(QString::fromUtf8(line.left(line.indexOf('='))),
                           QString::fromUtf8(line.mid(line.indexOf('=') + 1)));
        return env;
    }

    QString capture;
    QString clock;
    quint16 port = 0;
};

TEST_F(HourArchiveE2E, EachHourGetsItsRecordAndItsHookOnTimeWithDataWithoutAndCutShort) {
    SetGps("2026-03-01T00:10:00");
    Begin({QStringLiteral("--on-hour-complete"), QStringLiteral("env | grep ^VANTREL_ > \"$VANTREL_HOUR.env\"")});
    const QByteArray a = SeededBytes(70000, 1);
    const QByteArray b = SeededBytes(30000, 2);
    Send(a);
    SetGps("2026-03-01T00:45:00");
    Send(b);
    WaitForFile(QStringLiteral("kx9_060a_2026.cap"), a.size() + b.size());
    EXPECT_TRUE(Records().isEmpty());
    const int connections = vantrel.CountInLog(QStringLiteral("TCPServer connects:")); // the start's probe too

    SetGps("2026-03-01T01:00:05");
    const QJsonObject r = WaitForRecord("2026-03-01T00:00:00", true); // the program started in it
    EXPECT_EQ(r.value("site").toString(), QStringLiteral("kx9_"));
    EXPECT_EQ(r.value("file").toString(), QStringLiteral("kx9_060a_2026.cap"));
    EXPECT_EQ(r.value("gps_hour").toString(), QStringLiteral("2026-03-01T00:00:00"));
    EXPECT_EQ(r.value("bytes").toInteger(), a.size() + b.size());
    EXPECT_EQ(r.value("sha256").toString().toLatin1(), Sha256Hex(a + b));
    EXPECT_EQ(ReadWholeFile(capture + QStringLiteral("kx9_060a_2026.cap")), a + b);
    // The clock runs on from each setting, so the times fall a little after it (UTC is GPS less 18 s).
    const QDateTime first = ParseUtc(r.value("first_byte_utc"));
    const QDateTime last = ParseUtc(r.value("last_byte_utc"));
    EXPECT_GE(first, At("2026-03-01T00:09:42"));
    EXPECT_LT(first, At("2026-03-01T00:11:42"));
    EXPECT_GE(last, At("2026-03-01T00:44:42"));
    EXPECT_LT(last, At("2026-03-01T00:46:42"));
    EXPECT_EQ(r.value("connections").toInt(), connections);
    EXPECT_GE(connections, 3);
    EXPECT_NEAR(r.value("longest_silence_s").toDouble(), 35 * 60, 120); // between the two sends
    EXPECT_NEAR(r.value("covered_s").toDouble(), 50 * 60, 60);

    ASSERT_TRUE(WaitForLog(QStringLiteral("Hook for kx9_060a_2026.cap exited with code 0"))) << Describe();
    const QMap<QString, QString> env = Environment(QStringLiteral("2026-03-01T00:00:00.env"));
    EXPECT_EQ(env.value("VANTREL_FILE"), capture + QStringLiteral("kx9_060a_2026.cap"));
    EXPECT_EQ(env.value("VANTREL_SITE"), QStringLiteral("kx9_"));
    EXPECT_EQ(env.value("VANTREL_HOUR"), QStringLiteral("2026-03-01T00:00:00"));
    EXPECT_EQ(env.value("VANTREL_BYTES"), QString::number(a.size() + b.size()));
    EXPECT_EQ(env.value("VANTREL_SHA256"), QString::fromLatin1(Sha256Hex(a + b)));
    EXPECT_EQ(env.value("VANTREL_PARTIAL"), QStringLiteral("true"));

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
    End();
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
    Begin({QStringLiteral("--on-hour-complete"), hook});
    SetGps("2026-03-01T01:00:05");
    WaitForRecord("2026-03-01T00:00:00", true);
    ASSERT_TRUE(WaitForLog(QStringLiteral("?Hook for hour 2026-03-01T00:00:00 (no file) exited with code 1; "
                                          "attempt 1 failed, next try in 1 minute\r\n  | attempt 1")))
        << Describe();
    EXPECT_EQ(ReadWholeFile(count), QByteArray("1\n"));
    End();
    // The retry waits in the state file beside the records; the command was saved with the site.
    EXPECT_TRUE(ReadWholeFile(capture + QStringLiteral("kx9_.hours.state")).contains("\"failures\": 1"));

    SetGps("2026-03-01T01:02:00");
    Begin({});
    ASSERT_TRUE(WaitUntil([&] { return ReadWholeFile(count) == "2\n"; }, Patience)) << Describe();
    ASSERT_TRUE(WaitForLog(QStringLiteral("attempt 2 failed, next try in 2 minutes"))) << Describe();
    SetGps("2026-03-01T01:04:30");
    ASSERT_TRUE(WaitUntil([&] { return ReadWholeFile(count) == "3\n"; }, Patience)) << Describe();
    ASSERT_TRUE(
        WaitForLog(QStringLiteral("Hook for hour 2026-03-01T00:00:00 (no file) exited with code 0\r\n  | attempt 3")))
        << Describe();
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const QMap<QString, QString> env = Environment(QStringLiteral("try-%1-2026-03-01T00:00:00.env").arg(attempt));
        EXPECT_EQ(env.value("VANTREL_HOUR"), QStringLiteral("2026-03-01T00:00:00")) << attempt;
        EXPECT_EQ(env.value("VANTREL_FILE"), QString()) << attempt;
        EXPECT_EQ(env.value("VANTREL_BYTES"), QStringLiteral("0")) << attempt;
        EXPECT_EQ(env.value("VANTREL_PARTIAL"), QStringLiteral("true")) << attempt; // seen from 00:50 only
    }
    End();
}

TEST_F(HourArchiveE2E, CompressionAndARestartInTheSameHourMakeOneArchiveOfTwoMembers) {
    const QByteArray a = SeededBytes(200000, 3);
    const QByteArray b = SeededBytes(100000, 4);
    const QString gz = capture + QStringLiteral("kx9_060a_2026.cap.gz");
    SetGps("2026-03-01T00:20:00");
    Begin({QStringLiteral("--gzip")});
    Send(a);
    End(); // the final flush writes the bytes and the cut-short hour is recorded; compressing it waits
    const QJsonObject cut = WaitForRecord("2026-03-01T00:00:00", true);
    EXPECT_EQ(cut.value("file").toString(), QStringLiteral("kx9_060a_2026.cap"));
    EXPECT_EQ(cut.value("bytes").toInteger(), a.size());
    EXPECT_EQ(cut.value("sha256").toString().toLatin1(), Sha256Hex(a));
    EXPECT_EQ(ReadWholeFile(capture + QStringLiteral("kx9_060a_2026.cap")), a);

    // Compression was saved with the site: the restart needs no option for it, and compresses the first part.
    SetGps("2026-03-01T00:40:00");
    Begin({});
    ASSERT_TRUE(WaitUntil([&] { return Records().size() == 2; }, Patience)) << Describe();
    EXPECT_EQ(Records()[1].value("file").toString(), QStringLiteral("kx9_060a_2026.cap.gz"));
    EXPECT_TRUE(Records()[1].value("partial").toBool());
    EXPECT_EQ(Records()[1].value("sha256").toString().toLatin1(), Sha256Hex(a));
    Send(b);
    WaitForFile(QStringLiteral("kx9_060a_2026.cap"), b.size());
    const int connections = vantrel.CountInLog(QStringLiteral("TCPServer connects:"));
    SetGps("2026-03-01T01:00:05");
    // Partial as well, as the first run started within the hour.
    ASSERT_TRUE(WaitUntil([&] { return Records().size() >= 3; }, Patience)) << Describe();
    const QJsonObject whole = Records().last();
    EXPECT_TRUE(whole.value("partial").toBool());
    EXPECT_EQ(whole.value("file").toString(), QStringLiteral("kx9_060a_2026.cap.gz"));
    EXPECT_EQ(whole.value("bytes").toInteger(), a.size() + b.size());
    EXPECT_EQ(whole.value("sha256").toString().toLatin1(), Sha256Hex(a + b));
    EXPECT_EQ(whole.value("connections").toInt(), connections); // both runs, their probes included
    EXPECT_GE(ParseUtc(whole.value("first_byte_utc")), At("2026-03-01T00:19:42"));
    EXPECT_LT(ParseUtc(whole.value("first_byte_utc")), At("2026-03-01T00:21:42"));
    ASSERT_TRUE(WaitUntil([&] { return !QFile::exists(capture + QStringLiteral("kx9_060a_2026.cap")); }, Patience));
    int members = 0;
    EXPECT_EQ(Gunzip(gz, &members), a + b);
    EXPECT_EQ(members, 2);
    EXPECT_TRUE(Log().contains(QStringLiteral("Compressed kx9_060a_2026.cap into kx9_060a_2026.cap.gz: ")));
    EXPECT_TRUE(Log().contains(QStringLiteral(", read back and checked")));
    End();
}

TEST_F(HourArchiveE2E, RetentionDeletesOnlyOldCompletedFilesOfTheSite) {
    const QDateTime longAgo = At("2025-06-01T00:00:00");
    const struct {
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
    const auto left = [&] {
        return QDir(capture).entryList({QStringLiteral("*.cap*"), QStringLiteral("*.txt")}, QDir::Files);
    };

    SetGps("2026-03-01T00:30:00");
    Begin({QStringLiteral("--keep-days"), QStringLiteral("7")});
    SetGps("2026-03-01T01:00:05");
    WaitForRecord("2026-03-01T00:00:00", true);
    ASSERT_TRUE(WaitForLog(QStringLiteral("Deleted kx9_041b_2026.cap, 2,000 bytes: older than 7 days"))) << Describe();
    EXPECT_TRUE(Log().contains(QStringLiteral("Deleted kx9_040a_2026.cap.gz, 1,000 bytes: older than 7 days")));
    EXPECT_EQ(left(), QStringList({"abcd040a_2026.cap", "kx9_058c_2026.cap", "kx9_060c_2026.cap", "notes.txt"}));
    End();

    // A floor no disk meets: every completed file of the site goes, oldest first, never the current hour.
    SetGps("2026-03-01T01:30:00");
    Begin({QStringLiteral("--keep-days"), QStringLiteral("0"), QStringLiteral("--min-free-mb"),
           QStringLiteral("1000000000000")});
    SetGps("2026-03-01T02:00:05");
    WaitForRecord("2026-03-01T01:00:00", true);
    ASSERT_TRUE(WaitForLog(QStringLiteral("MiB free and no completed file of kx9_ left to delete"))) << Describe();
    EXPECT_TRUE(
        Log().contains(QStringLiteral("Deleted kx9_058c_2026.cap, 3,000 bytes: less than 1,000,000,000,000 MiB free")));
    EXPECT_EQ(left(), QStringList({"abcd040a_2026.cap", "kx9_060c_2026.cap", "notes.txt"}));
    End();
}

namespace {
// SHA-256 of the uncompressed bytes of every member, streamed: the hour is too big to hold in memory twice.
QByteArray GunzipSha256(const QString& path, qint64* bytes) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    *bytes = -1;
    gzFile gz = gzopen(QFile::encodeName(path).constData(), "rb");
    if (!gz)
        return {};
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    qint64 total = 0;
    int n = 0;
    while ((n = gzread(gz, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0) {
        hash.addData(QByteArrayView(buffer.constData(), n));
        total += n;
    }
    int err = Z_OK;
    gzerror(gz, &err);
    gzclose(gz);
    if (n < 0 || err != Z_OK)
        return {};
    *bytes = total;
    return hash.result().toHex();
}
} // namespace

// The service manager ends a stop that runs too long, and compressing, reading back and hashing a big hour
// takes far longer than a stop may. A 1 GiB hour (a restart appends to the file the run before left) is
// stopped with --gzip: the program must end well before 10 s with the hour recorded as partial, and the
// next start compresses it.
TEST_F(HourArchiveE2E, StopWithGzipEndsAtOnceWithAGigabyteHourAndTheNextStartCompressesIt) {
    const QString name = QStringLiteral("kx9_060a_2026.cap");
    // A quarter of each MiB random, beyond zlib's window, so the hour compresses no faster than real data.
    QByteArray block(1 << 20, '\0');
    block.replace(0, 1 << 18, SeededBytes(1 << 18, 11));
    QCryptographicHash expected(QCryptographicHash::Sha256);
    {
        QFile file(capture + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        for (int i = 0; i < 1024; ++i) {
            ASSERT_EQ(file.write(block), block.size());
            expected.addData(block);
        }
    }
    const QByteArray tail = SeededBytes(5000, 12);
    expected.addData(tail);
    const qint64 size = (qint64(1) << 30) + tail.size();
    const QByteArray sha = expected.result().toHex();

    SetGps("2026-03-01T00:30:00");
    Begin({QStringLiteral("--gzip")});
    Send(tail);
    WaitForFile(name, size);
    // The bytes from before this run are hashed once, off the event loop, as soon as the run first writes.
    EXPECT_TRUE(
        vantrel.WaitForLog(QStringLiteral(" bytes of ") + name + QStringLiteral(" written before this run"), Patience))
        << Describe();
    vantrel.Signal(SIGTERM);
    ASSERT_TRUE(vantrel.WaitForExit(10000)) << "the stop ran past 10 s" << Describe();
    ASSERT_TRUE(vantrel.ExitedNormally()) << Describe();
    EXPECT_EQ(vantrel.ExitCode(), 0) << Describe();
    ASSERT_EQ(Records().size(), 1) << Describe();
    const QJsonObject partial = Records()[0];
    EXPECT_EQ(partial.value("gps_hour").toString(), QStringLiteral("2026-03-01T00:00:00"));
    EXPECT_TRUE(partial.value("partial").toBool());
    EXPECT_EQ(partial.value("file").toString(), name);
    EXPECT_EQ(partial.value("bytes").toInteger(), size);
    EXPECT_EQ(partial.value("sha256").toString().toLatin1(), sha);
    EXPECT_EQ(QFileInfo(capture + name).size(), size);

    // The next start, after the hour's end, compresses it.
    SetGps("2026-03-01T01:10:00");
    Begin({QStringLiteral("--gzip")});
    QJsonObject compressed;
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const QJsonObject& r : Records())
                if (r.value("file").toString() == name + QStringLiteral(".gz"))
                    compressed = r;
            return !compressed.isEmpty();
        },
        3 * Patience))
        << Describe();
    EXPECT_EQ(compressed.value("bytes").toInteger(), size);
    EXPECT_EQ(compressed.value("sha256").toString().toLatin1(), sha);
    EXPECT_FALSE(QFile::exists(capture + name));
    qint64 unpacked = 0;
    EXPECT_EQ(GunzipSha256(capture + name + QStringLiteral(".gz"), &unpacked), sha);
    EXPECT_EQ(unpacked, size);
    End();
}

// With the file system full, an hour cannot complete while its bytes wait for the retry, so the free-space
// floor has to act on the failed write itself: the site's oldest completed files go until the held bytes fit,
// and every byte arrives. The program runs on a small tmpfs of its own (a private mount namespace).
TEST_F(HourArchiveE2E, AFullDiskMakesRoomByDeletingTheOldestCompletedFilesOfTheSiteAndLosesNoByte) {
    if (const QString why = WhyNoPrivateMounts(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString seed = vantrel.Home() + QStringLiteral("/seed/");
    ASSERT_TRUE(QDir().mkpath(seed));
    const QDateTime longAgo = At("2025-06-01T00:00:00");
    const struct {
        const char* name;
        qsizetype size;
    } files[] = {
        {"kx9_040a_2026.cap", 2 << 20}, // the oldest of the site
        {"kx9_041b_2026.cap", 2 << 20}, //
        {"kx9_042c_2026.cap.gz", 2 << 20},
        {"abcd039a_2026.cap", 1 << 20}, // another site, older still
        {"notes.txt", 4096},
    };
    for (const auto& f : files) {
        QFile file(seed + QLatin1String(f.name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(SeededBytes(f.size, 3));
        file.close();
        SetModified(file.fileName(), longAgo);
    }
    // 8 MiB, of which the seeds take 7 and a bit.
    vantrel.SetEnvironment(QStringLiteral("VANTREL_TMPFS"), capture);
    vantrel.SetEnvironment(QStringLiteral("VANTREL_SEED"), seed);
    vantrel.SetLauncher(QStringLiteral("unshare"),
                        {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                         QStringLiteral("mount -t tmpfs -o size=8m tmpfs \"$VANTREL_TMPFS\" && "
                                        "cp -p \"$VANTREL_SEED\"/* \"$VANTREL_TMPFS\" && exec \"$0\" \"$@\"")});

    SetGps("2026-03-01T00:30:00");
    port = vantrel.StartServer({QStringLiteral("-s"), QStringLiteral("kx9"), QStringLiteral("-d"), capture,
                                QStringLiteral("+a"), QStringLiteral("--min-free-mb"), QStringLiteral("1")});
    ASSERT_NE(port, 0) << Describe();
    const QString inside = vantrel.SeenByProgram(capture);
    ASSERT_TRUE(QFile::exists(inside + QStringLiteral("kx9_040a_2026.cap"))) << inside.toStdString() << Describe();
    ASSERT_FALSE(QFile::exists(capture + QStringLiteral("kx9_040a_2026.cap"))) << "the tmpfs is not private";

    const QByteArray bytes = SeededBytes(3 << 20, 4);
    Send(bytes);
    const QString current = inside + QStringLiteral("kx9_060a_2026.cap");
    const bool arrived = WaitUntil([&] { return QFileInfo(current).size() == bytes.size(); }, Patience);
    const QStringList left =
        QDir(inside).entryList({QStringLiteral("*.cap*"), QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
    EXPECT_TRUE(arrived) << QFileInfo(current).size() << " of " << bytes.size()
                         << " bytes arrived; left: " << left.join(' ').toStdString() << Describe();
    EXPECT_EQ(ReadWholeFile(current), bytes) << FirstDifference(ReadWholeFile(current), bytes);
    EXPECT_FALSE(left.contains(QStringLiteral("kx9_040a_2026.cap"))) << left.join(' ').toStdString();
    EXPECT_TRUE(left.contains(QStringLiteral("abcd039a_2026.cap")));
    EXPECT_TRUE(left.contains(QStringLiteral("notes.txt")));
    EXPECT_TRUE(
        vantrel.LogText().contains(QStringLiteral("Deleted kx9_040a_2026.cap, 2,097,152 bytes: less than 1 MiB free")))
        << Describe();
    EXPECT_FALSE(vantrel.LogText().contains(QStringLiteral("dropped the oldest")));
    End();
}

TEST_F(HourArchiveE2E, ARestartWithoutCompressionAddsItsBytesToTheCompressedHour) {
    const QByteArray a = SeededBytes(200000, 8);
    const QByteArray b = SeededBytes(100000, 9);
    const QString gz = capture + QStringLiteral("kx9_060a_2026.cap.gz");
    SetGps("2026-03-01T00:20:00");
    Begin({QStringLiteral("--gzip")});
    Send(a);
    End();
    WaitForRecord("2026-03-01T00:00:00", true);

    // The compression the exit left is done by the next start, whatever that start's own choice.
    SetGps("2026-03-01T00:40:00");
    Begin({QStringLiteral("--no-gzip")});
    ASSERT_TRUE(WaitUntil([&] { return Records().size() == 2; }, Patience)) << Describe();
    ASSERT_TRUE(QFile::exists(gz));
    Send(b);
    WaitForFile(QStringLiteral("kx9_060a_2026.cap"), b.size());
    SetGps("2026-03-01T01:00:05");
    ASSERT_TRUE(WaitUntil([&] { return Records().size() >= 3; }, Patience)) << Describe();
    const QJsonObject whole = Records().last();
    EXPECT_EQ(whole.value("gps_hour").toString(), QStringLiteral("2026-03-01T00:00:00"));
    EXPECT_EQ(whole.value("file").toString(), QStringLiteral("kx9_060a_2026.cap.gz"));
    EXPECT_EQ(whole.value("bytes").toInteger(), a.size() + b.size());
    EXPECT_EQ(whole.value("sha256").toString().toLatin1(), Sha256Hex(a + b));
    ASSERT_TRUE(WaitUntil([&] { return !QFile::exists(capture + QStringLiteral("kx9_060a_2026.cap")); }, Patience));
    int members = 0;
    EXPECT_EQ(Gunzip(gz, &members), a + b);
    EXPECT_EQ(members, 2);
    End();
}

TEST_F(HourArchiveE2E, TheHourTheProgramStartsInIsPartialWithTheTimeItWasCovered) {
    SetGps("2026-03-01T00:55:00");
    Begin({});
    SetGps("2026-03-01T01:00:05");
    const QJsonObject first = WaitForRecord("2026-03-01T00:00:00", true);
    const double covered = first.value("covered_s").toDouble(-1);
    EXPECT_GT(covered, 200); // the start itself takes some seconds of the five minutes
    EXPECT_LE(covered, 300);
    // No byte came while it was seen; what came before the start is not known.
    EXPECT_NEAR(first.value("longest_silence_s").toDouble(), covered, 1);

    SetGps("2026-03-01T02:00:05");
    const QJsonObject whole = WaitForRecord("2026-03-01T01:00:00");
    EXPECT_DOUBLE_EQ(whole.value("covered_s").toDouble(), 3600);
    EXPECT_DOUBLE_EQ(whole.value("longest_silence_s").toDouble(), 3600);
    End();
}

TEST_F(HourArchiveE2E, AKillLosesNoneOfTheHoursStatistics) {
    const QByteArray a = SeededBytes(40000, 10);
    const QByteArray b = SeededBytes(30000, 11);
    const QByteArray c = SeededBytes(20000, 12);
    const QString name = QStringLiteral("kx9_060a_2026.cap");
    const QString connects = QStringLiteral("TCPServer connects:");
    SetGps("2026-02-28T23:59:00"); // so the hour is seen from its start
    Begin({});
    const int before = vantrel.CountInLog(connects);
    SetGps("2026-03-01T00:10:00");
    // The hour before is recorded, so the bytes come after the change of hour is done with.
    ASSERT_TRUE(WaitUntil([&] { return Records().size() == 1; }, Patience)) << Describe();
    Send(a);
    WaitForFile(name, a.size());
    // The connection and the first byte are saved within a second, the bytes as the connection ends.
    ASSERT_TRUE(WaitUntil([&] { return StateHasFirstByteOf(capture + name); }, Patience)) << Describe();
    vantrel.Signal(SIGKILL);
    ASSERT_TRUE(vantrel.WaitForExit()) << Describe();

    SetGps("2026-03-01T00:40:00");
    Begin({});
    Send(b);
    SetGps("2026-03-01T00:55:00");
    Send(c);
    WaitForFile(name, a.size() + b.size() + c.size());
    const int connections = vantrel.CountInLog(connects) - before; // both runs', their probes included
    SetGps("2026-03-01T01:00:05");
    const QJsonObject r = WaitForRecord("2026-03-01T00:00:00");
    EXPECT_EQ(r.value("bytes").toInteger(), a.size() + b.size() + c.size());
    EXPECT_EQ(r.value("sha256").toString().toLatin1(), Sha256Hex(a + b + c));
    EXPECT_EQ(r.value("connections").toInt(), connections);
    const QDateTime first = ParseUtc(r.value("first_byte_utc"));
    EXPECT_GE(first, At("2026-03-01T00:09:42"));
    EXPECT_LT(first, At("2026-03-01T00:11:42"));
    const QDateTime last = ParseUtc(r.value("last_byte_utc"));
    EXPECT_GE(last, At("2026-03-01T00:54:42"));
    EXPECT_LT(last, At("2026-03-01T00:56:42"));
    EXPECT_NEAR(r.value("longest_silence_s").toDouble(), 30 * 60, 90); // from the kill's last byte to the restart's
    // Seen from 00:00 to the kill (about 00:10) and from the restart (about 00:40) on.
    EXPECT_GT(r.value("covered_s").toDouble(), 1700);
    EXPECT_LT(r.value("covered_s").toDouble(), 1950);
    End();
}

TEST_F(HourArchiveE2E, HookRunsLeftInTheEarlierOutputFolderRunAfterTheFolderChanged) {
    const QString second = vantrel.Home() + QStringLiteral("/second/");
    ASSERT_TRUE(QDir().mkpath(second));
    const QByteArray a = SeededBytes(50000, 13);
    SetGps("2026-03-01T00:20:00");
    Begin({QStringLiteral("--on-hour-complete"),
           QStringLiteral("env | grep ^VANTREL_ > \"$VANTREL_HOUR-$VANTREL_PARTIAL.env\"")});
    Send(a);
    End(); // the cut-short hour's hook waits for the next start
    ASSERT_TRUE(QFile::exists(capture + QStringLiteral("kx9_.hours.state")));

    SetGps("2026-03-01T00:30:00");
    port = vantrel.StartServer({QStringLiteral("-s"), QStringLiteral("kx9"), QStringLiteral("-d"), second,
                                QStringLiteral("+l"), QStringLiteral("+a")});
    ASSERT_NE(port, 0) << Describe();
    const QString env = QStringLiteral("2026-03-01T00:00:00-true.env");
    ASSERT_TRUE(WaitUntil(
        [&] { return vantrel.LogFileText().contains(QStringLiteral("Hook for kx9_060a_2026.cap exited with code 0")); },
        Patience))
        << Describe();
    EXPECT_EQ(Environment(env).value("VANTREL_FILE"), capture + QStringLiteral("kx9_060a_2026.cap"));
    EXPECT_EQ(Environment(env).value("VANTREL_BYTES"), QString::number(a.size()));
    EXPECT_TRUE(vantrel.LogFileText().contains(QStringLiteral("Hour archive work left in ") + capture +
                                               QStringLiteral("kx9_.hours.state by a run with another output folder")))
        << Describe();
    // Done there, it is no longer kept in that folder's state file.
    const auto hooksLeft = [&] {
        return QJsonDocument::fromJson(ReadWholeFile(capture + QStringLiteral("kx9_.hours.state")))
            .object()
            .value(QStringLiteral("hooks"))
            .toArray()
            .size();
    };
    EXPECT_TRUE(WaitUntil([&] { return hooksLeft() == 0; }, Patience));
    End();
}

TEST_F(HourArchiveE2E, AStopCutShortBeforeItsRecordLeavesTheHoursStatisticsToTheNextRun) {
    const QByteArray a = SeededBytes(40000, 14);
    const QByteArray b = SeededBytes(30000, 15);
    const QString records = capture + QStringLiteral("kx9_.hours.jsonl");
    SetGps("2026-03-01T00:10:00");
    Begin({});
    Send(a);
    // The stop cannot write its record, so it ends with the hour's work open, as a kill during it would.
    ASSERT_TRUE(QDir().mkpath(records));
    End();
    ASSERT_TRUE(QDir(records).removeRecursively());

    SetGps("2026-03-01T00:40:00");
    Begin({});
    Send(b);
    WaitForFile(QStringLiteral("kx9_060a_2026.cap"), a.size() + b.size());
    const int connections = vantrel.CountInLog(QStringLiteral("TCPServer connects:")); // both runs'
    SetGps("2026-03-01T01:00:05");
    ASSERT_TRUE(WaitUntil([&] { return Records().size() >= 2; }, Patience)) << Describe();
    const QJsonObject whole = Records().last();
    EXPECT_EQ(whole.value("gps_hour").toString(), QStringLiteral("2026-03-01T00:00:00"));
    EXPECT_EQ(whole.value("bytes").toInteger(), a.size() + b.size());
    EXPECT_EQ(whole.value("connections").toInt(), connections);
    const QDateTime first = ParseUtc(whole.value("first_byte_utc"));
    EXPECT_GE(first, At("2026-03-01T00:09:42"));
    EXPECT_LT(first, At("2026-03-01T00:11:42"));
    End();
}

TEST_F(HourArchiveE2E, ALaterRecordOfTheHourSupersedesTheHookStillWaitingForItsPartialRecord) {
    // Fails while "down" exists or when the file is not what the record says; keeps what each attempt saw.
    const QString hook = QStringLiteral("echo \"$VANTREL_PARTIAL $VANTREL_BYTES\" >> attempts.txt; [ ! -e down ] && "
                                        "[ \"$(sha256sum < \"$VANTREL_FILE\" | cut -c1-64)\" = \"$VANTREL_SHA256\" ]");
    const QByteArray a = SeededBytes(30000, 16);
    const QByteArray b = SeededBytes(20000, 17);
    const QString state = capture + QStringLiteral("kx9_.hours.state");
    const QString attempts = capture + QStringLiteral("attempts.txt");
    SetGps("2026-03-01T00:20:00");
    Begin({QStringLiteral("--on-hour-complete"), hook});
    Send(a);
    End(); // the cut-short hour's hook waits for the next start

    QFile(capture + QStringLiteral("down")).open(QIODevice::WriteOnly);
    SetGps("2026-03-01T00:30:00");
    Begin({});
    ASSERT_TRUE(WaitForLog(QStringLiteral("attempt 1 failed, next try in 1 minute"))) << Describe();
    Send(b);
    WaitForFile(QStringLiteral("kx9_060a_2026.cap"), a.size() + b.size());
    ASSERT_TRUE(QFile::remove(capture + QStringLiteral("down")));
    SetGps("2026-03-01T00:31:30");
    // The file has grown since the partial record: its checksum no longer matches.
    ASSERT_TRUE(WaitForLog(QStringLiteral("attempt 2 failed, next try in 2 minutes"))) << Describe();

    SetGps("2026-03-01T01:00:05");
    ASSERT_TRUE(WaitForLog(QStringLiteral("Hook for kx9_060a_2026.cap exited with code 0"))) << Describe();
    EXPECT_TRUE(
        Log().contains(QStringLiteral("Hook for kx9_060a_2026.cap of the partial record of "
                                      "2026-03-01T00:00:00 dropped: a later record of the hour supersedes it")));
    // Its partial record's hook ran with the old bytes and checksum (once more maybe, had it fallen due just then),
    // the whole record's hook with the new ones, and last.
    QStringList tries = QString::fromUtf8(ReadWholeFile(attempts)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GE(tries.size(), 3);
    EXPECT_EQ(tries.takeLast(), QStringLiteral("true %1").arg(a.size() + b.size())); // started within the hour
    EXPECT_EQ(tries.count(QStringLiteral("true %1").arg(a.size())), tries.size());
    // Nothing of the hour waits any more, so retention may have its file once it is old.
    const auto hourHooks = [&] {
        int n = 0;
        for (const QJsonValue& h :
             QJsonDocument::fromJson(ReadWholeFile(state)).object().value(QStringLiteral("hooks")).toArray())
            n += h.toObject().value(QStringLiteral("hour")).toString() == QStringLiteral("2026-03-01T00:00:00");
        return n;
    };
    EXPECT_TRUE(WaitUntil([&] { return hourHooks() == 0; }, Patience));
    End();
}
