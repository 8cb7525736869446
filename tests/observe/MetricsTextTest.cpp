/*
 * Checks the Prometheus text that MetricsText() makes from a TStationSnapshot. Busy() and
 * Inspected() supply filled snapshots, without and with stream content; a test changes the fields
 * it is about, renders the text and looks samples up through ValueOf(), which parses with
 * Samples(). Beyond single values, the tests cover the rules for names, labels and escaping, and
 * what is left out when a value is unknown or inspection is off. One test also hands the text to
 * promtool, which has to be installed at /usr/bin/promtool.
 */
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>

#include "MetricsText.h"

namespace {
// Most counters have a value of their own, so two series that were swapped would be noticed. The
// free space is larger than 32 bits can hold, and the fractions (.25, .5) are exact in binary, so
// their printed digits are certain.
TStationSnapshot Busy() {
    TStationSnapshot s;
    s.site = QStringLiteral("kx9_");
    s.version = QStringLiteral("1.0.0");
    s.mode = QStringLiteral("NTRIP Client");
    s.mountpoint = QStringLiteral("/KX900DEU0");
    s.capturing = true;
    s.linkUp = true;
    s.clients = 1;
    s.bytesReceived = 123456789;
    s.bytesWritten = 123450000;
    s.bytesQueued = 6789;
    s.bytesHeld = 512;
    s.bytesDropped = 77;
    s.connects = 4;
    s.reconnects = 3;
    s.lastByteUtc = 1767225600.25;
    s.programStartUtc = 1767220000;
    s.latencySeconds = 0.5;
    s.timeoutSeconds = 20;
    s.currentFileSize = 1000;
    s.completedHours = 2;
    s.hookFailures = 1;
    s.freeBytes = 5000000000;
    s.inOutage = true;
    s.outages = 6;
    s.outageSeconds = 93.5;
    s.clockSynced = 0;
    s.clockMaxErrorSeconds = 16;
    return s;
}

// A station whose stream has been read: RTCM 3 and NMEA with a type folded to "other", an odd receiver name.
TStationSnapshot Inspected() {
    // Builds on Busy(), whose content is left at its defaults, so the two differ only in what was
    // read from the stream.
    TStationSnapshot s = Busy();
    TLiveContent& c = s.content;
    c.enabled = true;
    // The first number is the sum of the counts per type (4 + 7200 = 7204) and the second the
    // frame errors. UBX gets no entry, yet its error series is expected to come out as 0.
    c.protocols[TProtocol::Rtcm3] = {7204, 3, {{QStringLiteral("1005"), 4}, {QStringLiteral("1077"), 7200}}};
    c.protocols[TProtocol::Nmea] = {12, 0, {{QStringLiteral("GNGGA"), 10}, {TLiveContent::OtherType, 2}}};
    c.unframedBytes = 321;
    c.epochs = 3600;
    c.latestLatencySeconds = 0.25;
    c.identity.stationId = 610;
    // Contains quotes and a backslash, so the receiver label is right only if it was escaped.
    c.identity.receiver = QStringLiteral("RX \"9\" \\ 5.1");
    s.inCorruption = true;
    s.corruptions = 2;
    return s;
}

struct TSample {
    QString name;
    QString labels;
    QString value;
};

// The samples of an exposition, each with its labels as written.
QList<TSample> Samples(const QByteArray& text) {
    QList<TSample> samples;
    // The label part is greedy and runs to the last "} " of the line, so a brace inside a label
    // value does no harm. A sample without labels, or with a digit in its name, does not match and
    // fails the check below.
    const QRegularExpression line(QStringLiteral("^([a-z_]+)\\{(.*)\\} (\\S+)$"));
    // Splitting at line ends works because a line break inside a label value is written as \n in
    // two characters.
    for (const QString& l : QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (l.startsWith(QLatin1Char('#')))
            continue;
        const QRegularExpressionMatch m = line.match(l);
        EXPECT_TRUE(m.hasMatch()) << l.toStdString();
        samples << TSample{m.captured(1), m.captured(2), m.captured(3)};
    }
    return samples;
}

// Without labels it returns the first sample of that name, which is enough for series that occur
// once. With labels the whole label text must be equal, order included. The marker "<absent>"
// keeps a missing sample apart from any number.
QString ValueOf(const QByteArray& text, const QString& name, const QString& labels = {}) {
    for (const TSample& s : Samples(text))
        if (s.name == name && (labels.isEmpty() || s.labels == labels))
            return s.value;
    return QStringLiteral("<absent>");
}
} // namespace

TEST(MetricsText, EachValueComesOutInItsSeriesInBaseUnits) {
    const QByteArray text = MetricsText(Busy());
    struct Case {
        const char* name;
        const char* value;
    };
    // Bytes and whole seconds are expected as plain integers, measured times with three decimals:
    // 93.5 becomes 93.500.
    const Case cases[] = {
        {"vantrel_build_info", "1"},
        {"vantrel_link_up", "1"},
        {"vantrel_capture_active", "1"},
        {"vantrel_clients", "1"},
        {"vantrel_received_bytes_total", "123456789"},
        {"vantrel_written_bytes_total", "123450000"},
        {"vantrel_queued_bytes", "6789"},
        {"vantrel_held_bytes", "512"},
        {"vantrel_dropped_bytes_total", "77"},
        {"vantrel_connects_total", "4"},
        {"vantrel_reconnects_total", "3"},
        {"vantrel_last_byte_timestamp_seconds", "1767225600.250"},
        {"vantrel_start_timestamp_seconds", "1767220000"},
        {"vantrel_latency_seconds", "0.500"},
        {"vantrel_in_outage", "1"},
        {"vantrel_outages_total", "6"},
        {"vantrel_outage_seconds_total", "93.500"},
        {"vantrel_completed_hour_records_total", "2"},
        {"vantrel_hook_failures_total", "1"},
        {"vantrel_free_bytes", "5000000000"},
        {"vantrel_clock_synced", "0"},
        {"vantrel_clock_max_error_seconds", "16"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ValueOf(text, QString::fromLatin1(c.name)), QString::fromLatin1(c.value)) << c.name;
}

TEST(MetricsText, EverySeriesHasHelpTypeAndTheSiteAndCountersEndInTotal) {
    const QByteArray text = MetricsText(Inspected());
    QMap<QString, QString> types;
    QStringList helped;
    for (const QString& l : QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // A line such as "# TYPE vantrel_clients gauge" splits into #, TYPE, the name at 2 and the
        // type at 3. value() gives an empty string where a word is missing, so a malformed line
        // fails a check instead of crashing the test.
        const QStringList words = l.split(QLatin1Char(' '));
        if (l.startsWith(QStringLiteral("# TYPE ")))
            types[words.value(2)] = words.value(3);
        else if (l.startsWith(QStringLiteral("# HELP ")))
            helped << words.value(2);
    }
    for (auto it = types.cbegin(); it != types.cend(); ++it) {
        EXPECT_TRUE(it.key().startsWith(QStringLiteral("vantrel_"))) << it.key().toStdString();
        // Compares both ways: a counter without _total fails, and so does a gauge that ends in it.
        EXPECT_EQ(it.key().endsWith(QStringLiteral("_total")), it.value() == QStringLiteral("counter"))
            << it.key().toStdString();
        EXPECT_TRUE(helped.contains(it.key())) << it.key().toStdString();
    }
    for (const TSample& s : Samples(text)) {
        EXPECT_TRUE(types.contains(s.name)) << s.name.toStdString();
        // The site must be the first label, not just one of them.
        EXPECT_TRUE(s.labels.startsWith(QStringLiteral("site=\"kx9_\""))) << s.name.toStdString();
    }
}

TEST(MetricsText, UnknownFreeSpaceAndClockAreLeftOutNotShownAsNumbers) {
    TStationSnapshot s = Busy();
    // -1 means unknown for both fields, whereas 0 is a real answer: Busy() has clockSynced 0 and
    // the series shows it.
    s.freeBytes = -1;
    s.clockSynced = -1;
    const QByteArray text = MetricsText(s);
    // clockMaxErrorSeconds still holds 16 from Busy(), but its series has to go as well when the
    // clock state is unknown.
    for (const char* name : {"vantrel_free_bytes", "vantrel_clock_synced", "vantrel_clock_max_error_seconds"}) {
        EXPECT_EQ(ValueOf(text, QString::fromLatin1(name)), QStringLiteral("<absent>")) << name;
        // Only the sample is dropped; the TYPE line stays.
        EXPECT_TRUE(text.contains(QByteArrayLiteral("# TYPE ") + name + " gauge\n")) << name;
    }
}

TEST(MetricsText, LabelValuesAreEscaped) {
    struct Case {
        QString value;
        QByteArray escaped;
    };
    // Backslash, quote and line break each become two characters, so the three characters of the
    // fifth value grow to six. Other text passes through as UTF-8, as the two bytes of the ü show.
    const Case cases[] = {
        {QStringLiteral("plain/MOUNT"), "plain/MOUNT"},   {QStringLiteral("say \"hi\""), "say \\\"hi\\\""},
        {QStringLiteral("back\\slash"), "back\\\\slash"}, {QStringLiteral("two\nlines"), "two\\nlines"},
        {QStringLiteral("\\\"\n"), "\\\\\\\"\\n"},        {QStringLiteral("Zürich"), "Z\xc3\xbcrich"},
    };
    for (const Case& c : cases) {
        // Tested directly and again through a label, since a correct function helps only if
        // MetricsText() applies it.
        EXPECT_EQ(EscapeLabelValue(c.value), c.escaped) << c.value.toStdString();
        TStationSnapshot s = Busy();
        s.mountpoint = c.value;
        EXPECT_TRUE(MetricsText(s).contains("mountpoint=\"" + c.escaped + "\"")) << c.value.toStdString();
    }
}

// The reader the operators use accepts the text, hard label values included.
TEST(MetricsText, PromtoolAcceptsItWithoutAComplaint) {
    TStationSnapshot s = Busy();
    s.mountpoint = QStringLiteral("odd \"mount\"\\\nname");
    s.version = QStringLiteral("1.0.0-\"rc\"");
    // All defaults except that inspection is on: the content series then have to be valid with
    // nothing counted yet.
    TStationSnapshot empty;
    empty.content.enabled = true;
    for (const TStationSnapshot& station : {Busy(), s, TStationSnapshot{}, Inspected(), empty}) {
        QProcess promtool;
        promtool.start(QStringLiteral("/usr/bin/promtool"), {QStringLiteral("check"), QStringLiteral("metrics")});
        ASSERT_TRUE(promtool.waitForStarted(10000));
        promtool.write(MetricsText(station));
        // promtool reads its standard input to the end, so without closing the channel it would
        // wait until the timeout.
        promtool.closeWriteChannel();
        ASSERT_TRUE(promtool.waitForFinished(30000));
        const QByteArray said = promtool.readAllStandardOutput() + promtool.readAllStandardError();
        EXPECT_EQ(promtool.exitCode(), 0) << said.toStdString();
        // Any output counts as a failure, even with exit code 0, so a mere hint about style is
        // caught too.
        EXPECT_EQ(said, QByteArray()) << said.toStdString();
    }
}

TEST(MetricsText, WhatTheStreamHoldsComesOutPerProtocolAndType) {
    const QByteArray text = MetricsText(Inspected());
    struct Case {
        const char* name;
        const char* labels;
        const char* value;
    };
    // The labels are compared as a whole, so these rows also fix their order. An antenna that is
    // not known is an empty label, not a missing one.
    const Case cases[] = {
        {"vantrel_frames_total", R"(site="kx9_",protocol="rtcm3",type="1005")", "4"},
        {"vantrel_frames_total", R"(site="kx9_",protocol="rtcm3",type="1077")", "7200"},
        {"vantrel_frames_total", R"(site="kx9_",protocol="nmea",type="GNGGA")", "10"},
        {"vantrel_frames_total", R"(site="kx9_",protocol="nmea",type="other")", "2"},
        {"vantrel_frame_errors_total", R"(site="kx9_",protocol="rtcm3")", "3"},
        {"vantrel_frame_errors_total", R"(site="kx9_",protocol="ubx")", "0"},
        {"vantrel_frame_errors_total", R"(site="kx9_",protocol="nmea")", "0"},
        {"vantrel_unframed_bytes_total", R"(site="kx9_")", "321"},
        {"vantrel_epochs_total", R"(site="kx9_")", "3600"},
        {"vantrel_epoch_latency_seconds", R"(site="kx9_")", "0.250"},
        {"vantrel_station_info", R"(site="kx9_",station_id="610",receiver="RX \"9\" \\ 5.1",antenna="")", "1"},
        {"vantrel_in_corruption", R"(site="kx9_")", "1"},
        {"vantrel_corruptions_total", R"(site="kx9_")", "2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ValueOf(text, QString::fromLatin1(c.name), QString::fromLatin1(c.labels)),
                  QString::fromLatin1(c.value))
            << c.name << "{" << c.labels << "}\n"
            << text.toStdString();
    // No type the stream did not carry, and no UBX type at all.
    int frameSeries = 0;
    for (const TSample& s : Samples(text))
        frameSeries += s.name == QStringLiteral("vantrel_frames_total");
    // Two RTCM 3 types and two NMEA types, with "other" counted as one of them.
    EXPECT_EQ(frameSeries, 4);
}

TEST(MetricsText, ContentSeriesAreAbsentWhileInspectionIsOffAndLatencyWhileTheClockIsNotSynchronised) {
    TStationSnapshot off = Inspected();
    // The counts stay filled in, so it is the switch alone that must suppress the series.
    // contains() searches the entire text, so HELP and TYPE lines have to be gone too.
    off.content.enabled = false;
    const QByteArray offText = MetricsText(off);
    for (const char* name : {"vantrel_frames_total", "vantrel_frame_errors_total", "vantrel_unframed_bytes_total",
                             "vantrel_epochs_total", "vantrel_epoch_latency_seconds", "vantrel_station_info",
                             "vantrel_in_corruption", "vantrel_corruptions_total"})
        EXPECT_FALSE(offText.contains(name)) << name;

    TStationSnapshot unsynced = Inspected();
    // Without a latency only the sample disappears and its TYPE line remains, unlike with
    // inspection off, where the whole series is gone.
    unsynced.content.latestLatencySeconds.reset();
    unsynced.content.identity = {};
    const QByteArray text = MetricsText(unsynced);
    EXPECT_EQ(ValueOf(text, QStringLiteral("vantrel_epoch_latency_seconds")), QStringLiteral("<absent>"));
    EXPECT_TRUE(text.contains("# TYPE vantrel_epoch_latency_seconds gauge\n"));
    // With an empty identity the info series is still written with value 1, its labels present but
    // empty.
    EXPECT_EQ(ValueOf(text, QStringLiteral("vantrel_station_info"),
                      QStringLiteral(R"(site="kx9_",station_id="",receiver="",antenna="")")),
              QStringLiteral("1"));
}
