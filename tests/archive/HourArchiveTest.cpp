#include <QJsonArray>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <future>

#include "ArchiveFixture.h"
#include "CaptureBacklog.h"
#include "CaptureClock.h"
#include "CaptureWriter.h"
#include "GpsHour.h"
#include "HourFinish.h"
#include "THourArchive.h"
#include "support/RecordingLog.h"
#include "uUtility.h"

// The archive with its clock, the window's settings, the queue and the free space all in the test's hand.
class HourArchive : public ArchiveFolder {
protected:
    void SetUp() override {
        inputs.outPath = dir.path() + QLatin1Char('/');
        inputs.siteText = QStringLiteral("KX9");
        inputs.gpsOffsetSeconds = 18;
        inputs.capturing = true;
    }
    std::unique_ptr<THourArchive> Start(TFileWorker* worker = nullptr) {
        return std::make_unique<THourArchive>(
            THourArchive::TEnvironment{[this] { return gps; }, [this] { return inputs; },
                                       [this](const QString& file) { return queued.contains(file); },
                                       [this](const QString&) { return freeBytes; }, worker, content});
    }
    QString Cap() const { return CaptureFileName(inputs.outPath, inputs.siteText, gps); }
    // As the window does it: the chunk is named and noted, and a flush writes it.
    void Receive(THourArchive& archive, const QByteArray& bytes) {
        archive.NoteChunk(Cap(), gps);
        Write(Cap(), bytes, true);
    }
    // Through the capture writer, whose every write the archive's running hash is handed.
    void ReceiveWritten(THourArchive& archive, const QByteArray& bytes) {
        archive.NoteChunk(Cap(), gps);
        TCaptureRun run;
        run.fn = Cap();
        run.Append(bytes);
        ASSERT_TRUE(AppendToFile(run, [&](const TCaptureRun& r, qint64 at, qint64 n) { archive.NoteWritten(r, at, n); })
                        .complete);
    }
    // Polls as the status refresh does until nothing is left to do.
    bool Settle(THourArchive& archive) {
        return QTest::qWaitFor(
            [&] {
                archive.Poll();
                return !archive.Busy() && archive.PendingHours() == 0;
            },
            20000);
    }
    QList<QJsonObject> Records() const { return ArchiveFolder::Records(Path(QStringLiteral("kx9_.hours.jsonl"))); }
    static QString Utc(TDateTime gpsTime) { return UtcIso(gpsTime - 18.0 / 86400.0); }

    TDateTime gps = Gps(2026, 3, 1, 0, 40);
    TArchiveInputs inputs;
    QSet<QString> queued;
    qint64 freeBytes = qint64(1) << 40;
    std::function<QJsonObject(const QString& file, double coveredSeconds)> content; // none unless a test sets it
    RecordingLog log;
};

// The state is made on the event loop and written on the worker: saves due while the worker is busy join one
// write with the latest state, and the file is only ever replaced whole.
TEST_F(HourArchive, TheStateIsWrittenOnTheWorkerWithTheLatestOfTheSavesThatWaitedForIt) {
    TFileWorker worker;
    gps = Gps(2026, 3, 1, 0, 10);
    auto archive = Start(&worker);
    std::promise<void> open;
    worker.Post([gate = open.get_future().share()] { gate.wait(); });
    archive->Poll();
    archive->NoteConnection();
    gps = Gps(2026, 3, 1, 0, 10, 2);
    Receive(*archive, "abc");
    archive->Poll();
    gps = Gps(2026, 3, 1, 0, 10, 20);
    Receive(*archive, "def");
    archive->Poll();
    const QString state = Path(QStringLiteral("kx9_.hours.state"));
    EXPECT_FALSE(QFile::exists(state)) << "written on the event loop's thread";
    EXPECT_EQ(worker.Outstanding(), 2) << "one write waits behind the blocked job";
    open.set_value();
    ASSERT_TRUE(worker.WaitForDone(10000));
    const QJsonArray hours = QJsonDocument::fromJson(Read(state)).object().value(QStringLiteral("open")).toArray();
    ASSERT_EQ(hours.size(), 1) << Read(state).toStdString();
    EXPECT_DOUBLE_EQ(hours[0].toObject().value(QStringLiteral("last")).toDouble(), Gps(2026, 3, 1, 0, 10, 20));
    EXPECT_EQ(hours[0].toObject().value(QStringLiteral("connections")).toInt(), 1);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("kx9_.hours.state"), QStringLiteral("kx9_060a_2026.cap")}));
    archive->Shutdown();
}

TEST_F(HourArchive, AnHourIsCompleteOnceEndedAndNothingOfItIsQueued) {
    gps = Gps(2026, 3, 1, 0, 0); // seen whole
    auto archive = Start();
    archive->Poll();
    archive->NoteConnection();
    gps = Gps(2026, 3, 1, 0, 40, 10);
    const QString file = Cap();
    Receive(*archive, "abc");
    gps = Gps(2026, 3, 1, 0, 50);
    Receive(*archive, "defg");
    archive->Poll();
    gps = Gps(2026, 3, 1, 1, 0, 5);
    queued << file;
    archive->Poll();
    EXPECT_FALSE(archive->Busy());
    EXPECT_TRUE(Records().isEmpty());
    queued.clear();
    ASSERT_TRUE(Settle(*archive));

    const QList<QJsonObject> records = Records();
    ASSERT_EQ(records.size(), 1);
    const QJsonObject& r = records[0];
    EXPECT_EQ(r.value("site").toString(), QStringLiteral("kx9_"));
    EXPECT_EQ(r.value("file").toString(), QStringLiteral("kx9_060a_2026.cap"));
    EXPECT_EQ(r.value("gps_hour").toString(), QStringLiteral("2026-03-01T00:00:00"));
    EXPECT_EQ(r.value("bytes").toInteger(), 7);
    EXPECT_EQ(r.value("sha256").toString().toLatin1(), Sha256Hex("abcdefg"));
    EXPECT_EQ(r.value("first_byte_utc").toString(), Utc(Gps(2026, 3, 1, 0, 40, 10)));
    EXPECT_EQ(r.value("first_byte_utc").toString(), QStringLiteral("2026-03-01T00:39:52.000Z"));
    EXPECT_EQ(r.value("last_byte_utc").toString(), Utc(Gps(2026, 3, 1, 0, 50)));
    EXPECT_EQ(r.value("connections").toInt(), 1);
    EXPECT_DOUBLE_EQ(r.value("longest_silence_s").toDouble(), 2410); // from the hour's start to the first byte
    EXPECT_FALSE(r.value("partial").toBool(true));
    EXPECT_EQ(Read(file), QByteArray("abcdefg"));
    EXPECT_EQ(log.Matching(QStringLiteral("Hour ")),
              QStringList(QStringLiteral("Hour 2026-03-01T00:00:00 complete: kx9_060a_2026.cap, 7 bytes")));
}

TEST_F(HourArchive, AnHourWithoutDataIsRecordedOnTimeWithoutAFile) {
    gps = Gps(2026, 3, 1, 0, 0); // seen whole
    auto archive = Start();
    archive->Poll();
    gps = Gps(2026, 3, 1, 1, 0, 1);
    ASSERT_TRUE(Settle(*archive));
    const QList<QJsonObject> records = Records();
    ASSERT_EQ(records.size(), 1);
    const QJsonObject& r = records[0];
    EXPECT_EQ(r.value("gps_hour").toString(), QStringLiteral("2026-03-01T00:00:00"));
    EXPECT_EQ(r.value("bytes").toInteger(-1), 0);
    for (const char* key : {"file", "sha256", "first_byte_utc", "last_byte_utc"})
        EXPECT_TRUE(r.value(key).isNull()) << key;
    EXPECT_DOUBLE_EQ(r.value("longest_silence_s").toDouble(), 3600);
    EXPECT_FALSE(r.value("partial").toBool(true));
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("kx9_060a_2026.cap"))));

    // Hours that passed between two polls get theirs too, in order.
    gps = Gps(2026, 3, 1, 3, 0, 1);
    ASSERT_TRUE(Settle(*archive));
    QStringList hours;
    for (const QJsonObject& o : Records())
        hours << o.value("gps_hour").toString();
    EXPECT_EQ(hours, QStringList({"2026-03-01T00:00:00", "2026-03-01T01:00:00", "2026-03-01T02:00:00"}));
}

TEST_F(HourArchive, AnHourEndingBeforeTheFirstPollIsRecordedAllTheSame) {
    gps = Gps(2026, 3, 1, 0, 59, 59, 500);
    auto archive = Start();
    gps = Gps(2026, 3, 1, 1, 0, 0, 500);
    ASSERT_TRUE(Settle(*archive));
    ASSERT_EQ(Records().size(), 1);
    EXPECT_EQ(Records()[0].value("gps_hour").toString(), QStringLiteral("2026-03-01T00:00:00"));
}

TEST_F(HourArchive, NothingIsRecordedBeforeCapturingStarts) {
    inputs.capturing = false;
    auto archive = Start();
    archive->Poll();
    gps = Gps(2026, 3, 1, 1, 0, 1);
    ASSERT_TRUE(Settle(*archive));
    archive->Shutdown();
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(HourArchive, ExitRecordsThePartialHourAndARestartRecordsTheWholeFileAndRunsTheHooksLeft) {
    inputs.options.onHourComplete = QStringLiteral("env | grep ^VANTREL_ | sort >> hooks.txt; echo >> hooks.txt");
    {
        gps = Gps(2026, 3, 1, 0, 0);
        auto archive = Start();
        archive->Poll(); // seen from its start
        gps = Gps(2026, 3, 1, 0, 10);
        Receive(*archive, "part1");
        gps = Gps(2026, 3, 1, 0, 20);
        archive->Shutdown();
    }
    ASSERT_EQ(Records().size(), 1);
    const QJsonObject first = Records()[0];
    EXPECT_TRUE(first.value("partial").toBool());
    EXPECT_EQ(first.value("bytes").toInteger(), 5);
    EXPECT_EQ(first.value("file").toString(), QStringLiteral("kx9_060a_2026.cap"));
    EXPECT_DOUBLE_EQ(first.value("longest_silence_s").toDouble(), 600);
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("hooks.txt")))); // its hook waits for the next start

    auto archive = Start();
    gps = Gps(2026, 3, 1, 0, 30);
    archive->Poll();
    ASSERT_TRUE(QTest::qWaitFor([&] { return archive->Hooks().Jobs().isEmpty(); }, 20000));
    archive->NoteConnection();
    Receive(*archive, "part2");
    gps = Gps(2026, 3, 1, 1, 0, 1);
    ASSERT_TRUE(Settle(*archive));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            archive->Poll();
            return archive->Hooks().Jobs().isEmpty();
        },
        20000));

    ASSERT_EQ(Records().size(), 2);
    const QJsonObject whole = Records()[1];
    EXPECT_FALSE(whole.value("partial").toBool(true));
    EXPECT_EQ(whole.value("bytes").toInteger(), 10);
    EXPECT_EQ(whole.value("sha256").toString().toLatin1(), Sha256Hex("part1part2"));
    EXPECT_EQ(whole.value("first_byte_utc").toString(), Utc(Gps(2026, 3, 1, 0, 10)));
    EXPECT_EQ(whole.value("last_byte_utc").toString(), Utc(Gps(2026, 3, 1, 0, 30)));
    EXPECT_EQ(whole.value("connections").toInt(), 1);
    EXPECT_DOUBLE_EQ(whole.value("longest_silence_s").toDouble(), 1800);

    const QString file = Path(QStringLiteral("kx9_060a_2026.cap"));
    EXPECT_EQ(Read(Path(QStringLiteral("hooks.txt"))),
              "VANTREL_BYTES=5\nVANTREL_COMPLETENESS=\nVANTREL_EPOCHS=\nVANTREL_FILE=" + file.toUtf8() +
                  "\nVANTREL_HOUR=2026-03-01T00:00:00\nVANTREL_PARTIAL=true\nVANTREL_SHA256=" + Sha256Hex("part1") +
                  "\nVANTREL_SITE=kx9_\n\n"
                  "VANTREL_BYTES=10\nVANTREL_COMPLETENESS=\nVANTREL_EPOCHS=\nVANTREL_FILE=" +
                  file.toUtf8() + "\nVANTREL_HOUR=2026-03-01T00:00:00\nVANTREL_PARTIAL=false\nVANTREL_SHA256=" +
                  Sha256Hex("part1part2") + "\nVANTREL_SITE=kx9_\n\n");
}

TEST_F(HourArchive, ARestartInACompressedHourAddsASecondMember) {
    inputs.options.gzip = true;
    const QByteArray a = Pattern(300000, 1);
    const QByteArray b = Pattern(200000, 2);
    const QString gz = Path(QStringLiteral("kx9_060a_2026.cap.gz"));
    {
        auto archive = Start();
        gps = Gps(2026, 3, 1, 0, 10);
        Receive(*archive, a);
        gps = Gps(2026, 3, 1, 0, 20);
        archive->Shutdown();
    }
    // The exit records the hour as it stands and leaves its compression to the next start.
    EXPECT_EQ(Read(Path(QStringLiteral("kx9_060a_2026.cap"))), a);
    EXPECT_FALSE(QFile::exists(gz));
    ASSERT_EQ(Records().size(), 1);
    EXPECT_EQ(Records()[0].value("file").toString(), QStringLiteral("kx9_060a_2026.cap"));
    EXPECT_EQ(Records()[0].value("sha256").toString().toLatin1(), Sha256Hex(a));

    auto archive = Start();
    gps = Gps(2026, 3, 1, 0, 30);
    archive->Poll(); // the first part is moved aside for its compression before the next bytes come
    Receive(*archive, b);
    gps = Gps(2026, 3, 1, 1, 0, 1);
    ASSERT_TRUE(Settle(*archive));
    EXPECT_EQ(Members(gz), 2);
    EXPECT_EQ(Gunzip(gz), a + b);
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("kx9_060a_2026.cap"))));
    ASSERT_EQ(Records().size(), 3);
    EXPECT_EQ(Records()[1].value("file").toString(), QStringLiteral("kx9_060a_2026.cap.gz"));
    EXPECT_EQ(Records()[1].value("sha256").toString().toLatin1(), Sha256Hex(a));
    const QJsonObject r = Records()[2];
    EXPECT_EQ(r.value("file").toString(), QStringLiteral("kx9_060a_2026.cap.gz"));
    EXPECT_EQ(r.value("bytes").toInteger(), a.size() + b.size());
    EXPECT_EQ(r.value("sha256").toString().toLatin1(), Sha256Hex(a + b));
    EXPECT_EQ(log.Matching(QStringLiteral("Compressed ")).size(), 2);
}

TEST_F(HourArchive, CompressionCutShortByAnExitIsFinishedOnceAtTheNextStart) {
    inputs.options.gzip = true;
    const QByteArray bytes = Pattern(8 * 1024 * 1024, 3);
    {
        auto archive = Start();
        gps = Gps(2026, 3, 1, 0, 10);
        Receive(*archive, bytes);
        gps = Gps(2026, 3, 1, 1, 0, 1);
        archive->Poll();
        // Whether the worker was cut short or had just finished, nothing may be lost or doubled.
        archive->Shutdown();
        const QStringList left = QDir(dir.path()).entryList({QStringLiteral("*.cap*")}, QDir::Files);
        EXPECT_TRUE(left == QStringList(QStringLiteral("kx9_060a_2026.cap")) ||
                    left == QStringList(QStringLiteral("kx9_060a_2026.cap.gz")))
            << left.join(' ').toStdString();
    }
    auto archive = Start();
    gps = Gps(2026, 3, 1, 1, 5);
    ASSERT_TRUE(Settle(*archive));
    const QString gz = Path(QStringLiteral("kx9_060a_2026.cap.gz"));
    // Compressed once: the members of one pass over the hour (one per MemberBytes), not those of two.
    EXPECT_EQ(Members(gz), (bytes.size() + TGzipper::MemberBytes - 1) / TGzipper::MemberBytes);
    EXPECT_EQ(Gunzip(gz), bytes);
    QStringList hours;
    for (const QJsonObject& o : Records())
        if (!o.value("file").isNull())
            hours << o.value("gps_hour").toString();
    EXPECT_EQ(hours, QStringList(QStringLiteral("2026-03-01T00:00:00")));
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*.cap*")}, QDir::Files),
              QStringList(QStringLiteral("kx9_060a_2026.cap.gz")));
}

TEST_F(HourArchive, AnHourLeftOpenByACrashIsRecordedAsPartialAtTheNextStart) {
    {
        auto archive = Start();
        gps = Gps(2026, 3, 1, 0, 10);
        Receive(*archive, "before the crash");
        gps = Gps(2026, 3, 1, 0, 12);
        archive->Poll(); // the open hour reaches the state file
    }                    // gone without an exit
    EXPECT_TRUE(Records().isEmpty());
    gps = Gps(2026, 3, 1, 2, 0, 1);
    auto archive = Start();
    ASSERT_TRUE(Settle(*archive));
    ASSERT_EQ(Records().size(), 1);
    const QJsonObject r = Records()[0];
    EXPECT_EQ(r.value("gps_hour").toString(), QStringLiteral("2026-03-01T00:00:00"));
    EXPECT_TRUE(r.value("partial").toBool());
    EXPECT_EQ(r.value("bytes").toInteger(), 16);
    EXPECT_EQ(r.value("first_byte_utc").toString(), Utc(Gps(2026, 3, 1, 0, 10)));
}

TEST_F(HourArchive, RetentionFollowsEachCompletionAndSparesWhatIsStillInWork) {
    inputs.options.keepDays = QStringLiteral("7");
    inputs.options.onHourComplete = QStringLiteral("exit 1"); // its file stays until the hook succeeds
    const QString old = Path(QStringLiteral("kx9_040a_2026.cap"));
    Write(old, "old bytes");
    SetModified(old, QDateTime(QDate(2026, 2, 9), QTime(1, 0), Qt::UTC).toSecsSinceEpoch());
    auto archive = Start();
    gps = Gps(2026, 3, 1, 0, 10);
    Receive(*archive, "now");
    gps = Gps(2026, 3, 1, 1, 0, 1);
    ASSERT_TRUE(Settle(*archive));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(old); }, 20000));
    EXPECT_EQ(log.Matching(QStringLiteral("Deleted ")),
              QStringList(QStringLiteral("Deleted kx9_040a_2026.cap, 9 bytes: older than 7 days")));

    // A floor no disk can meet takes every completed file, but never one whose hook has not succeeded.
    inputs.options.minFreeMB = QStringLiteral("1000");
    freeBytes = 0;
    gps = Gps(2026, 3, 1, 2, 0, 1);
    ASSERT_TRUE(Settle(*archive));
    EXPECT_TRUE(QFile::exists(Path(QStringLiteral("kx9_060a_2026.cap"))));
    EXPECT_EQ(log.Matching(QStringLiteral("?Less than 1,000 MiB free")).size(), 1);
    archive->Shutdown();
}

// An hour too big to read back at exit is recorded from the hash kept as its bytes were written; after a restart
// within the hour, the bytes already in the file are hashed once on the worker first. Compression, and the hook
// with it, waits for the next start, which records the hour again under its compressed name.
TEST_F(HourArchive, ExitRecordsABigHourFromItsRunningHashAndLeavesTheCompressionToTheNextStart) {
    inputs.options.gzip = true;
    inputs.options.onHourComplete = QStringLiteral("echo \"$VANTREL_FILE $VANTREL_BYTES\" >> hooks.txt");
    gps = Gps(2026, 3, 1, 0, 10);
    const QByteArray before = Pattern(66 * 1024 * 1024, 5); // more than an exit reads back
    const QByteArray after = Pattern(300000, 6);
    const QByteArray all = before + after;
    Write(Cap(), before);
    {
        auto archive = Start();
        archive->Poll();
        ReceiveWritten(*archive, after.left(1000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !log.Matching(QStringLiteral("Hashed the ")).isEmpty(); }, 20000));
        ReceiveWritten(*archive, after.mid(1000));
        gps = Gps(2026, 3, 1, 0, 20);
        archive->Shutdown();
    }
    const QString cap = Path(QStringLiteral("kx9_060a_2026.cap"));
    const QString gz = cap + QStringLiteral(".gz");
    ASSERT_EQ(Records().size(), 1);
    EXPECT_EQ(Records()[0].value("file").toString(), QStringLiteral("kx9_060a_2026.cap"));
    EXPECT_TRUE(Records()[0].value("partial").toBool());
    EXPECT_EQ(Records()[0].value("bytes").toInteger(), all.size());
    EXPECT_EQ(Records()[0].value("sha256").toString().toLatin1(), Sha256Hex(all));
    EXPECT_EQ(Read(cap), all);
    EXPECT_FALSE(QFile::exists(gz));
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("hooks.txt"))));

    gps = Gps(2026, 3, 1, 1, 5);
    auto archive = Start();
    ASSERT_TRUE(Settle(*archive));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            archive->Poll();
            return archive->Hooks().Jobs().isEmpty();
        },
        20000));
    EXPECT_EQ(Gunzip(gz), all);
    EXPECT_FALSE(QFile::exists(cap));
    ASSERT_EQ(Records().size(), 2);
    EXPECT_EQ(Records()[1].value("file").toString(), QStringLiteral("kx9_060a_2026.cap.gz"));
    EXPECT_TRUE(Records()[1].value("partial").toBool());
    EXPECT_EQ(Records()[1].value("sha256").toString().toLatin1(), Sha256Hex(all));
    EXPECT_EQ(Read(Path(QStringLiteral("hooks.txt"))), gz.toUtf8() + " " + QByteArray::number(all.size()) + "\n");
}

// A write that failed for lack of room cannot wait for an hour to complete, since the hour cannot complete
// while its bytes are held. With a floor set the oldest completed files go at once, until the held bytes fit
// besides the floor; with none, nothing is deleted and a warning says so once.
TEST_F(HourArchive, AWriteFailedForLackOfRoomMakesRoomAtOnceOnlyWhenAFloorIsSet) {
    BacklogReset();
    const QStringList old = {Path(QStringLiteral("kx9_040a_2026.cap")), Path(QStringLiteral("kx9_041a_2026.cap.gz"))};
    for (const QString& file : old) {
        Write(file, Pattern(1000, 9));
        SetModified(file, QDateTime(QDate(2026, 2, 9), QTime(1, 0), Qt::UTC).toSecsSinceEpoch());
    }
    auto archive = Start();
    gps = Gps(2026, 3, 1, 0, 10);
    Receive(*archive, "before the disk filled");
    TCaptureRun held;
    held.fn = Cap();
    held.Append(QByteArray(1 << 20, 'x'));
    BacklogAppend(std::move(held));
    Backlog.noSpace = true;
    freeBytes = qint64(5) << 20;

    for (int i = 0; i < 3; ++i)
        archive->Poll();
    EXPECT_TRUE(QFile::exists(old[0]) && QFile::exists(old[1]));
    EXPECT_EQ(log.Matching(QStringLiteral("?The file system of ")).size(), 1);

    inputs.options.minFreeMB = QStringLiteral("5");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            archive->Poll();
            return !QFile::exists(old[1]) && !archive->Busy();
        },
        20000));
    EXPECT_FALSE(QFile::exists(old[0]));
    EXPECT_EQ(log.Matching(QStringLiteral("Deleted ")),
              QStringList({"Deleted kx9_040a_2026.cap, 1,000 bytes: less than 5 MiB free, 1,048,576 bytes waiting to "
                           "be written",
                           "Deleted kx9_041a_2026.cap.gz, 1,000 bytes: less than 5 MiB free, 1,048,576 bytes waiting "
                           "to be written"}));
    // Nothing left to delete: said once, and not looked for again at every poll.
    for (int i = 0; i < 5; ++i) {
        archive->Poll();
        QTest::qWait(20);
    }
    EXPECT_EQ(log.Matching(QStringLiteral("?Less than 5 MiB free and no completed file of kx9_ left to delete")).size(),
              1);
    EXPECT_TRUE(QFile::exists(Cap()));
    EXPECT_TRUE(Records().isEmpty());
    BacklogReset();
    archive->Shutdown();
}

// Capture stopped and started again within the hour (a lock file that disappeared does exactly this): the
// stopped part is compressed on the worker while capture goes on, and the hour's record at its end covers
// both parts, their bytes and their statistics.
TEST_F(HourArchive, CaptureStoppedAndGoingOnInTheSameHourIsRecordedWholeAtTheHoursEnd) {
    inputs.options.gzip = true;
    const QByteArray a = Pattern(2 * 1024 * 1024, 21);
    const QByteArray b = Pattern(1000, 22);
    gps = Gps(2026, 3, 1, 0, 0);
    auto first = Start();
    first->Poll(); // capturing from the hour's start
    gps = Gps(2026, 3, 1, 0, 10);
    first->Poll();
    first->NoteConnection();
    Receive(*first, a);
    gps = Gps(2026, 3, 1, 0, 20);
    auto archive = Start();
    archive->Follow(std::move(first));
    EXPECT_TRUE(Records().isEmpty()); // the stopped part is recorded once its compression is done
    archive->NoteConnection();
    Receive(*archive, b);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Records().size() == 1; }, 20000));
    EXPECT_TRUE(Records()[0].value("partial").toBool());
    EXPECT_EQ(Records()[0].value("sha256").toString().toLatin1(), Sha256Hex(a));

    gps = Gps(2026, 3, 1, 1, 0, 1);
    ASSERT_TRUE(Settle(*archive));
    ASSERT_EQ(Records().size(), 2);
    const QJsonObject whole = Records()[1];
    EXPECT_FALSE(whole.value("partial").toBool(true));
    EXPECT_EQ(whole.value("file").toString(), QStringLiteral("kx9_060a_2026.cap.gz"));
    EXPECT_EQ(whole.value("sha256").toString().toLatin1(), Sha256Hex(a + b));
    EXPECT_EQ(whole.value("connections").toInt(), 2);
    EXPECT_EQ(whole.value("first_byte_utc").toString(), Utc(Gps(2026, 3, 1, 0, 10)));
    EXPECT_EQ(Gunzip(Path(QStringLiteral("kx9_060a_2026.cap.gz"))), a + b);
    archive->Shutdown();
}

TEST_F(HourArchive, ARestartWithoutCompressionAfterACompressedRunAddsItsBytesToTheArchive) {
    inputs.options.gzip = true;
    const QByteArray a = Pattern(300000, 4);
    const QByteArray b = Pattern(200000, 5);
    const QString gz = Path(QStringLiteral("kx9_060a_2026.cap.gz"));
    {
        auto archive = Start();
        gps = Gps(2026, 3, 1, 0, 10);
        Receive(*archive, a);
        gps = Gps(2026, 3, 1, 0, 20);
        archive->Shutdown();
    }

    // The exit left the compression to the next start, which does it whatever that start's own choice.
    inputs.options.gzip = false;
    auto archive = Start();
    gps = Gps(2026, 3, 1, 0, 30);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            archive->Poll();
            return Records().size() == 2 && !archive->Busy();
        },
        20000));
    ASSERT_EQ(Gunzip(gz), a);
    Receive(*archive, b);
    gps = Gps(2026, 3, 1, 1, 0, 1);
    ASSERT_TRUE(Settle(*archive));
    ASSERT_EQ(Records().size(), 3);
    const QJsonObject r = Records()[2];
    EXPECT_EQ(r.value("file").toString(), QStringLiteral("kx9_060a_2026.cap.gz"));
    EXPECT_EQ(r.value("bytes").toInteger(), a.size() + b.size());
    EXPECT_EQ(r.value("sha256").toString().toLatin1(), Sha256Hex(a + b));
    EXPECT_EQ(Members(gz), 2);
    EXPECT_EQ(Gunzip(gz), a + b);
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("kx9_060a_2026.cap"))));
}

TEST_F(HourArchive, ALaterRecordOfTheHourSupersedesTheHookOfItsPartialRecord) {
    // Succeeds only when the file is what the record says it is.
    inputs.options.onHourComplete = QStringLiteral(
        "[ \"$(sha256sum < \"$VANTREL_FILE\" | cut -c1-64)\" = \"$VANTREL_SHA256\" ] && echo $VANTREL_BYTES >> ok.txt");
    {
        auto archive = Start();
        gps = Gps(2026, 3, 1, 0, 10);
        Receive(*archive, "part1");
        gps = Gps(2026, 3, 1, 0, 20);
        archive->Shutdown();
    }
    auto archive = Start();
    gps = Gps(2026, 3, 1, 0, 30);
    Receive(*archive, "part2"); // the file grows before the partial record's hook runs
    archive->Poll();
    ASSERT_TRUE(QTest::qWaitFor([&] { return archive->Hooks().RunningCount() == 0; }, 20000));
    ASSERT_EQ(archive->Hooks().Jobs().size(), 1);
    EXPECT_EQ(archive->Hooks().Jobs()[0].failures, 1);

    gps = Gps(2026, 3, 1, 1, 0, 1);
    ASSERT_TRUE(Settle(*archive));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            archive->Poll();
            return archive->Hooks().Jobs().isEmpty() && archive->Hooks().RunningCount() == 0;
        },
        20000))
        << archive->Hooks().Jobs().size() << " hook jobs left";
    EXPECT_EQ(Read(Path(QStringLiteral("ok.txt"))), QByteArray("10\n"));
    EXPECT_EQ(log.Matching(QStringLiteral("Hook for kx9_060a_2026.cap of the partial record")),
              QStringList(QStringLiteral("Hook for kx9_060a_2026.cap of the partial record of 2026-03-01T00:00:00 "
                                         "dropped: a later record of the hour supersedes it")));
    archive->Shutdown();
    // Nothing of the hour is left to run after a restart either.
    for (const QJsonValue& hook : QJsonDocument::fromJson(Read(Path(QStringLiteral("kx9_.hours.state"))))
                                      .object()
                                      .value(QStringLiteral("hooks"))
                                      .toArray())
        EXPECT_NE(hook.toObject().value(QStringLiteral("hour")).toString(), QStringLiteral("2026-03-01T00:00:00"));
}

TEST_F(HourArchive, TheHourTheProgramStartsInIsPartialAndSaysHowMuchOfItWasCovered) {
    gps = Gps(2026, 3, 1, 0, 40);
    auto archive = Start();
    archive->Poll();
    gps = Gps(2026, 3, 1, 1, 0, 1);
    ASSERT_TRUE(Settle(*archive));
    gps = Gps(2026, 3, 1, 2, 0, 1);
    ASSERT_TRUE(Settle(*archive));
    gps = Gps(2026, 3, 1, 2, 15);
    archive->Shutdown();
    const struct {
        const char* hour;
        bool partial;
        double covered;
        double silence;
    } expected[] = {
        {"2026-03-01T00:00:00", true, 1200, 1200}, // seen from 00:40 only
        {"2026-03-01T01:00:00", false, 3600, 3600},
        {"2026-03-01T02:00:00", true, 900, 900}, // cut short by the exit
    };
    const QList<QJsonObject> records = Records();
    ASSERT_EQ(records.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QJsonObject& r = records[i];
        EXPECT_EQ(r.value("gps_hour").toString(), QLatin1String(expected[i].hour));
        EXPECT_EQ(r.value("partial").toBool(!expected[i].partial), expected[i].partial) << expected[i].hour;
        EXPECT_DOUBLE_EQ(r.value("covered_s").toDouble(-1), expected[i].covered) << expected[i].hour;
        EXPECT_DOUBLE_EQ(r.value("longest_silence_s").toDouble(-1), expected[i].silence) << expected[i].hour;
    }
}

// A restart in the last moments of an hour whose first poll comes after the hour's end: the hour goes on
// from what the exit recorded, and its last record is of all of it, not of this run's second alone.
TEST_F(HourArchive, ARestartThatPollsFirstAfterTheHourEndedGoesOnWithTheHour) {
    {
        gps = Gps(2026, 3, 1, 0, 0);
        auto archive = Start();
        archive->Poll();
        gps = Gps(2026, 3, 1, 0, 10);
        archive->NoteConnection();
        Receive(*archive, "early");
        gps = Gps(2026, 3, 1, 0, 59, 58);
        archive->Shutdown();
    }
    gps = Gps(2026, 3, 1, 0, 59, 59);
    auto archive = Start();
    gps = Gps(2026, 3, 1, 1, 0, 1);
    ASSERT_TRUE(Settle(*archive));
    const QList<QJsonObject> records = Records();
    ASSERT_GE(records.size(), 2);
    const QJsonObject& last = records.last();
    EXPECT_EQ(last.value("gps_hour").toString(), QStringLiteral("2026-03-01T00:00:00"));
    EXPECT_EQ(last.value("bytes").toInteger(), 5);
    EXPECT_EQ(last.value("connections").toInt(), 1);
    EXPECT_EQ(last.value("first_byte_utc").toString(), Utc(Gps(2026, 3, 1, 0, 10)));
    EXPECT_GE(last.value("covered_s").toDouble(), 3598);
    archive->Shutdown();
}

TEST_F(HourArchive, AStopCutShortBeforeItsRecordLeavesTheHoursStatisticsToTheNextRun) {
    const QString recordFile = Path(QStringLiteral("kx9_.hours.jsonl"));
    {
        gps = Gps(2026, 3, 1, 0, 0);
        auto archive = Start();
        archive->Poll();
        gps = Gps(2026, 3, 1, 0, 10);
        archive->NoteConnection();
        Receive(*archive, "one");
        gps = Gps(2026, 3, 1, 0, 20);
        // The record cannot be written: the stop ends with the hour's job still open, as a kill would leave it.
        ASSERT_TRUE(QDir().mkpath(recordFile));
        archive->Shutdown();
    }
    ASSERT_TRUE(QDir(recordFile).removeRecursively());
    gps = Gps(2026, 3, 1, 0, 30);
    auto archive = Start();
    archive->Poll();
    archive->NoteConnection();
    Receive(*archive, "two");
    gps = Gps(2026, 3, 1, 1, 0, 1);
    ASSERT_TRUE(Settle(*archive));
    const QList<QJsonObject> records = Records();
    ASSERT_EQ(records.size(), 2);
    EXPECT_TRUE(records[0].value("partial").toBool());
    EXPECT_EQ(records[0].value("bytes").toInteger(), 3);
    const QJsonObject& whole = records[1];
    EXPECT_FALSE(whole.value("partial").toBool(true));
    EXPECT_EQ(whole.value("bytes").toInteger(), 6);
    EXPECT_EQ(whole.value("connections").toInt(), 2);
    EXPECT_EQ(whole.value("first_byte_utc").toString(), Utc(Gps(2026, 3, 1, 0, 10)));
    EXPECT_EQ(whole.value("last_byte_utc").toString(), Utc(Gps(2026, 3, 1, 0, 30)));
    EXPECT_DOUBLE_EQ(whole.value("longest_silence_s").toDouble(), 1800);
    EXPECT_DOUBLE_EQ(whole.value("covered_s").toDouble(), 1200 + 1800);
}

TEST_F(HourArchive, HookRunsLeftInTheFolderOfAnEarlierRunAreCarriedOnAfterTheFolderChanged) {
    QTemporaryDir home;
    inputs.homeFolder = home.path();
    inputs.options.onHourComplete = QStringLiteral("echo \"$VANTREL_FILE $VANTREL_PARTIAL\" >> ran.txt");
    const QString ran = Path(QStringLiteral("ran.txt"));
    {
        gps = Gps(2026, 3, 1, 0, 10);
        auto archive = Start();
        archive->Poll();
        Receive(*archive, "early");
        gps = Gps(2026, 3, 1, 0, 20);
        archive->Shutdown(); // its hook waits for the next start
    }
    ASSERT_TRUE(QFile::exists(Path(QStringLiteral("kx9_.hours.state"))));

    QTemporaryDir second;
    inputs.outPath = second.path() + QLatin1Char('/');
    auto archive = Start();
    gps = Gps(2026, 3, 1, 0, 30);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            archive->Poll();
            return QFile::exists(ran) && archive->Hooks().Jobs().isEmpty();
        },
        20000));
    EXPECT_EQ(Read(ran), Path(QStringLiteral("kx9_060a_2026.cap")).toUtf8() + " true\n");
    EXPECT_EQ(log.Matching(QStringLiteral("Hour archive work left in ")),
              QStringList(QStringLiteral("Hour archive work left in ") + Path(QStringLiteral("kx9_.hours.state")) +
                          QStringLiteral(" by a run with another output folder is carried on from here")));
    // Once the earlier folder's hour is recorded whole, nothing is left there to carry on.
    gps = Gps(2026, 3, 1, 1, 0, 1);
    ASSERT_TRUE(Settle(*archive));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            archive->Poll();
            return archive->Hooks().Jobs().isEmpty();
        },
        20000));
    archive->Shutdown();
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("kx9_.hours.state"))));
}

namespace {
// Bytes this process has read through read-like calls, its worker threads included.
qint64 BytesReadByProcess() {
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}
} // namespace

// An hour without compression is recorded from the hash kept as its bytes were written: reading a file of
// several GB back at every hour's end would double the disk's work.
TEST_F(HourArchive, ACompletedPlainHourIsRecordedWithoutReadingItsFileBack) {
    gps = Gps(2026, 3, 1, 0, 0);
    auto archive = Start();
    archive->Poll();
    gps = Gps(2026, 3, 1, 0, 10);
    const QByteArray bytes = Pattern(48 * 1024 * 1024, 7);
    ReceiveWritten(*archive, bytes);
    const QString cap = Cap();
    gps = Gps(2026, 3, 1, 1, 0, 5);
    const qint64 readBefore = BytesReadByProcess();
    ASSERT_GE(readBefore, 0);
    ASSERT_TRUE(Settle(*archive));
    const qint64 readDuring = BytesReadByProcess() - readBefore;

    const QList<QJsonObject> records = Records();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].value("bytes").toInteger(), bytes.size());
    EXPECT_EQ(records[0].value("sha256").toString().toLatin1(), Sha256Hex(bytes));
    EXPECT_EQ(Read(cap), bytes);
    EXPECT_LT(readDuring, bytes.size() / 4) << "the hour's file was read back to hash it";
}

// A restart appends to the hour file the run before left: the catch-up line counts the bytes that were on the disk
// before this run, not this run's first write, which the catch-up also reads; the hash covers all of them.
TEST_F(HourArchive, TheCatchUpLineCountsOnlyTheBytesWrittenBeforeThisRun) {
    gps = Gps(2026, 3, 1, 0, 10);
    const QByteArray before = Pattern(3 * 1024 * 1024 + 17, 7);
    const QByteArray first = Pattern(5000, 8);
    const QByteArray later = Pattern(7000, 9);
    const QByteArray all = before + first + later;
    Write(Cap(), before);
    {
        auto archive = Start();
        archive->Poll();
        ReceiveWritten(*archive, first);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !log.Matching(QStringLiteral("Hashed the ")).isEmpty(); }, 20000));
        EXPECT_EQ(log.Matching(QStringLiteral("Hashed the ")),
                  QStringList{QStringLiteral("Hashed the ") + IntToGrouped(before.size()) +
                              QStringLiteral(" bytes of kx9_060a_2026.cap written before this run; its hash now "
                                             "follows the writes")});
        ReceiveWritten(*archive, later);
        gps = Gps(2026, 3, 1, 0, 20);
        archive->Shutdown();
    }
    ASSERT_EQ(Records().size(), 1);
    EXPECT_EQ(Records()[0].value("bytes").toInteger(), all.size());
    EXPECT_EQ(Records()[0].value("sha256").toString().toLatin1(), Sha256Hex(all));
}

// The content is taken once, when the hour completes, and every record of the hour carries it: also the one
// written at the next start once the compression left to it is done.
TEST_F(HourArchive, TheContentTakenAtCompletionIsTheLastKeyOfEachRecordOfTheHour) {
    inputs.options.gzip = true;
    QList<QPair<QString, double>> asked;
    const QJsonObject summary{
        {QStringLiteral("frames"), 12}, {QStringLiteral("epochs"), 3}, {QStringLiteral("completeness"), 0.5}};
    content = [&](const QString& file, double covered) {
        asked.append({file, covered});
        return summary;
    };
    gps = Gps(2026, 3, 1, 0, 0);
    const QString cap = Path(QStringLiteral("kx9_060a_2026.cap"));
    {
        auto archive = Start();
        archive->Poll();
        gps = Gps(2026, 3, 1, 0, 10);
        Receive(*archive, "abc");
        gps = Gps(2026, 3, 1, 0, 20);
        archive->Shutdown();
    }
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].first, cap);
    EXPECT_NEAR(asked[0].second, 1200, 1e-3);
    ASSERT_EQ(Records().size(), 1);
    EXPECT_EQ(Records()[0].value("content").toObject(), summary);
    const QByteArray line = Read(Path(QStringLiteral("kx9_.hours.jsonl"))).trimmed();
    EXPECT_TRUE(line.endsWith(",\"content\":" + QJsonDocument(summary).toJson(QJsonDocument::Compact) + "}"))
        << line.toStdString();

    asked.clear();
    gps = Gps(2026, 3, 1, 1, 5);
    auto archive = Start();
    ASSERT_TRUE(Settle(*archive));
    ASSERT_EQ(Records().size(), 2);
    EXPECT_EQ(Records()[1].value("file").toString(), QStringLiteral("kx9_060a_2026.cap.gz"));
    EXPECT_EQ(Records()[1].value("content").toObject(), summary) << "kept in the state across the restart";
    // The hour of the restart was completed here with nothing inspected: no content.
    for (const auto& [file, covered] : asked)
        EXPECT_NE(file, cap);
}

TEST_F(HourArchive, AnHourWithEmptyContentOrNoneAskedForHasNoContentKey) {
    for (const bool withFunction : {false, true}) {
        SCOPED_TRACE(withFunction);
        QFile::remove(Path(QStringLiteral("kx9_.hours.jsonl")));
        int calls = 0;
        content = withFunction ? std::function<QJsonObject(const QString&, double)>(
                                     [&](const QString&, double) { return ++calls, QJsonObject(); })
                               : nullptr;
        gps = Gps(2026, 3, 1, 0, 0);
        auto archive = Start();
        archive->Poll();
        gps = Gps(2026, 3, 1, 1, 0, 1);
        ASSERT_TRUE(Settle(*archive));
        ASSERT_EQ(Records().size(), 1);
        EXPECT_FALSE(Records()[0].contains(QStringLiteral("content")));
        EXPECT_FALSE(Read(Path(QStringLiteral("kx9_.hours.jsonl"))).contains("content"));
        EXPECT_EQ(calls, withFunction ? 1 : 0);
        archive->Shutdown();
    }
}

TEST_F(HourArchive, TheHookGetsTheContentsEpochsAndCompletenessAsTheRecordPrintsThem) {
    inputs.options.onHourComplete =
        QStringLiteral("echo \"$VANTREL_HOUR [$VANTREL_EPOCHS] [$VANTREL_COMPLETENESS]\" >> hooks.txt");
    const QJsonObject hours[] = {
        {{QStringLiteral("epochs"), 3598}, {QStringLiteral("completeness"), 0.9994444444444445}},
        {{QStringLiteral("epochs"), 0}, {QStringLiteral("completeness"), QJsonValue::Null}},
        {},
    };
    int hour = 0;
    content = [&](const QString&, double) { return hours[hour++]; };
    gps = Gps(2026, 3, 1, 0, 0);
    auto archive = Start();
    archive->Poll();
    gps = Gps(2026, 3, 1, 3, 0, 1);
    ASSERT_TRUE(Settle(*archive));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            archive->Poll();
            return archive->Hooks().Jobs().isEmpty();
        },
        20000));
    ASSERT_EQ(hour, 3);
    const QByteArray line = Read(Path(QStringLiteral("kx9_.hours.jsonl"))).split('\n')[0];
    EXPECT_TRUE(line.contains("\"completeness\":0.9994444444444445")) << line.toStdString();
    EXPECT_EQ(Read(Path(QStringLiteral("hooks.txt"))), "2026-03-01T00:00:00 [3598] [0.9994444444444445]\n"
                                                       "2026-03-01T01:00:00 [0] []\n"
                                                       "2026-03-01T02:00:00 [] []\n");
}

// The station's identity is kept with the site's state: saved within moments (a kill does not lose it) and read
// back by the next runs.
TEST_F(HourArchive, TheKnownStationOutlivesAKillAndARestartAndKeepsTheStateFile) {
    const QJsonObject station{{QStringLiteral("station_id"), 2003}, {QStringLiteral("receiver"), QStringLiteral("R1")}};
    const QString stateFile = Path(QStringLiteral("kx9_.hours.state"));
    gps = Gps(2026, 3, 1, 0, 0);
    {
        auto archive = Start();
        archive->Poll();
        EXPECT_TRUE(archive->KnownStation().isEmpty());
        gps = Gps(2026, 3, 1, 0, 10);
        Receive(*archive, "abc");
        archive->Poll();
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(stateFile); }, 10000));
        gps = Gps(2026, 3, 1, 0, 20);
        archive->Poll();
        QSignalSpy wanted(archive.get(), &THourArchive::PollWanted);
        archive->SetKnownStation(station);
        EXPECT_EQ(wanted.size(), 1) << "a poll soon saves it";
        EXPECT_EQ(archive->KnownStation(), station);
        gps = Gps(2026, 3, 1, 0, 20, 2);
        archive->Poll();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return QJsonDocument::fromJson(Read(stateFile)).object().value("station").toObject() == station; },
            10000))
            << Read(stateFile).toStdString();
    } // gone without an exit

    gps = Gps(2026, 3, 1, 2, 0, 1);
    {
        auto archive = Start();
        ASSERT_TRUE(Settle(*archive));
        EXPECT_EQ(archive->KnownStation(), station);
        ASSERT_EQ(Records().size(), 1) << "the hour cut short";
        archive->Shutdown();
    }
    EXPECT_EQ(QJsonDocument::fromJson(Read(stateFile)).object().value("station").toObject(), station)
        << Read(stateFile).toStdString();

    gps = Gps(2026, 3, 1, 2, 30);
    auto archive = Start();
    archive->Poll();
    EXPECT_EQ(archive->KnownStation(), station);
    archive->Shutdown();
}
