/*
 * Renders one station's snapshot in the Prometheus text format. MetricsText walks through the
 * snapshot in a fixed order and hands each value to TExposition, which appends to one buffer and
 * puts the site label first in every series. AddContent adds what was decoded from the stream, if
 * that is enabled. Text is written at the moment of each call, so a metric's header must come
 * before its series and its series must follow without another metric between them.
 */
#include "MetricsText.h"

#include <cmath>

namespace {
enum class TKind { Counter, Gauge };

QByteArray Number(double value) {
    if (std::isnan(value))
        return QByteArrayLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QByteArrayLiteral("+Inf") : QByteArrayLiteral("-Inf");
    if (value == std::floor(value) && std::fabs(value) < 9e15)
        return QByteArray::number(static_cast<qint64>(value));
    return QByteArray::number(value, 'f', 3);
}

// Collects the text for one site. Add suits a metric with a single known value; Header followed by
// any number of Series calls suits one with several series or with a value that may be unknown.
class TExposition {
public:
    // The site is escaped once here and reused as it stands in each series.
    explicit TExposition(const QString& site) : FSiteLabel("site=\"" + EscapeLabelValue(site) + '"') {}

    // One metric with its single series. extraLabels are already escaped, each `name="value"`.
    void Add(const char* name, TKind kind, const char* help, double value, const QByteArray& extraLabels = {}) {
        Header(name, kind, help);
        Series(name, value, extraLabels);
    }
    // The metric's HELP and TYPE without a series: the value is not known yet.
    void Header(const char* name, TKind kind, const char* help) {
        FText += QByteArrayLiteral("# HELP ") + name + ' ' + help + '\n';
        FText += QByteArrayLiteral("# TYPE ") + name + (kind == TKind::Counter ? " counter\n" : " gauge\n");
    }
    // For site ABCD, a value of 2 gives `name{site="ABCD"} 2`, and extra labels follow the site
    // after a comma. Nothing here checks that the header was written.
    void Series(const char* name, double value, const QByteArray& extraLabels = {}) {
        FText += name + QByteArrayLiteral("{") + FSiteLabel;
        if (!extraLabels.isEmpty())
            FText += ',' + extraLabels;
        FText += QByteArrayLiteral("} ") + Number(value) + '\n';
    }
    QByteArray Text() const { return FText; }

private:
    QByteArray FSiteLabel;
    QByteArray FText;
};

// Escapes the value but not the name, which must be a valid label name already. The result is in
// the form that extraLabels expects; several are joined by commas.
QByteArray Label(const char* name, const QString& value) {
    return name + QByteArrayLiteral("=\"") + EscapeLabelValue(value) + '"';
}

// The counts come as a map of protocols, each with its own map of types. Before the first valid
// frame the frame metric has its header and no series.
void AddContent(TExposition& m, const TStationSnapshot& s) {
    const TLiveContent& c = s.content;
    m.Header("vantrel_frames_total", TKind::Counter,
             "Valid frames by protocol and message type since the program "
             "started; types beyond the first 64 count as \"other\".");
    for (const auto& [protocol, totals] : c.protocols)
        for (const auto& [type, count] : totals.types)
            m.Series("vantrel_frames_total", static_cast<double>(count),
                     Label("protocol", ProtocolName(protocol)) + ',' + Label("type", type));
    // Every protocol's series exists from the start, so an alert on its rate needs no first error to see it.
    m.Header("vantrel_frame_errors_total", TKind::Counter, "Candidate frames that failed their check, by protocol.");
    for (const TProtocol protocol : {TProtocol::Rtcm3, TProtocol::Ubx, TProtocol::Nmea}) {
        // A protocol not met yet has no entry in the map; find() shows that without adding one,
        // and the count is given as 0.
        const auto totals = c.protocols.find(protocol);
        m.Series("vantrel_frame_errors_total",
                 totals == c.protocols.end() ? 0 : static_cast<double>(totals->second.bad),
                 Label("protocol", ProtocolName(protocol)));
    }
    m.Add("vantrel_unframed_bytes_total", TKind::Counter, "Bytes that belonged to no valid frame.",
          static_cast<double>(c.unframedBytes));
    m.Add("vantrel_epochs_total", TKind::Counter, "Observation epochs the stream carried.",
          static_cast<double>(c.epochs));
    m.Header("vantrel_epoch_latency_seconds", TKind::Gauge,
             "From the latest epoch's time to its arrival; absent while the clock is not synchronised.");
    // The latency is optional: without a value the header stands alone, as a 0 would read as a
    // perfect latency.
    if (c.latestLatencySeconds)
        m.Series("vantrel_epoch_latency_seconds", *c.latestLatencySeconds);
    const TStationIdentity& id = c.identity;
    // The facts are in the labels and the value is a constant 1. An unknown one becomes an empty
    // label, so the set of label names stays the same; a changed one starts a new series.
    m.Add("vantrel_station_info", TKind::Gauge, "The station as its stream names it; always 1.", 1,
          Label("station_id", id.stationId ? QString::number(*id.stationId) : QString()) + ',' +
              Label("receiver", id.receiver.value_or(QString())) + ',' +
              Label("antenna", id.antenna.value_or(QString())));
    m.Add("vantrel_in_corruption", TKind::Gauge, "1 while bytes arrive but no valid frame has for the set time.",
          s.inCorruption ? 1 : 0);
    m.Add("vantrel_corruptions_total", TKind::Counter, "Corrupted spells begun since the program started.",
          static_cast<double>(s.corruptions));
}
} // namespace

// Without this a quote would end the label early and a newline would split the series line in two.
// The text a\b"c becomes a\\b\"c. Going byte by byte is sound because every byte of a multi-byte
// UTF-8 character is above the ASCII range and so matches none of the three.
QByteArray EscapeLabelValue(const QString& value) {
    QByteArray out;
    const QByteArray utf8 = value.toUtf8();
    out.reserve(utf8.size());
    for (const char ch : utf8) {
        if (ch == '\\')
            out += "\\\\";
        else if (ch == '"')
            out += "\\\"";
        else if (ch == '\n')
            out += "\\n";
        else
            out += ch;
    }
    return out;
}

// Yes-or-no values are written as 1 or 0. Counts are cast to double, which is exact up to 2^53.
// Each metric name may be added once only, since a second header for it would break the format.
QByteArray MetricsText(const TStationSnapshot& s) {
    TExposition m(s.site);
    m.Add("vantrel_build_info", TKind::Gauge, "The program's version; always 1.", 1, Label("version", s.version));
    m.Add("vantrel_link_info", TKind::Gauge, "The link type and the NTRIP mountpoint; always 1.", 1,
          Label("mode", s.mode) + ',' + Label("mountpoint", s.mountpoint));
    m.Add("vantrel_capture_active", TKind::Gauge, "1 while capture is switched on and the site is this instance's.",
          s.capturing ? 1 : 0);
    m.Add("vantrel_link_up", TKind::Gauge, "1 while the link is connected (client) or listening (server).",
          s.linkUp ? 1 : 0);
    m.Add("vantrel_clients", TKind::Gauge, "Connections the link holds now.", s.clients);
    m.Add("vantrel_received_bytes_total", TKind::Counter, "Bytes received since the program started.",
          static_cast<double>(s.bytesReceived));
    m.Add("vantrel_written_bytes_total", TKind::Counter, "Bytes written to capture files since the program started.",
          static_cast<double>(s.bytesWritten));
    m.Add("vantrel_queued_bytes", TKind::Gauge, "Bytes received and not yet written.",
          static_cast<double>(s.bytesQueued));
    m.Add("vantrel_held_bytes", TKind::Gauge, "Bytes held for retry after a failed write.",
          static_cast<double>(s.bytesHeld));
    m.Add("vantrel_dropped_bytes_total", TKind::Counter,
          "Bytes lost: refused by a full queue or dropped from the "
          "write backlog.",
          static_cast<double>(s.bytesDropped));
    m.Add("vantrel_connects_total", TKind::Counter, "Connections made by the link or accepted from senders.",
          static_cast<double>(s.connects));
    m.Add("vantrel_reconnects_total", TKind::Counter, "Restarts of an outward link after a silence or a failure.",
          static_cast<double>(s.reconnects));
    m.Add("vantrel_last_byte_timestamp_seconds", TKind::Gauge,
          "When the latest byte arrived, in seconds since 1970 UTC; 0 before any.", s.lastByteUtc);
    m.Add("vantrel_latency_seconds", TKind::Gauge, "Seconds since the latest byte or the latest start of the link.",
          s.latencySeconds);
    m.Add("vantrel_timeout_seconds", TKind::Gauge, "The time-out after which a silent link counts as stopped.",
          s.timeoutSeconds);
    m.Add("vantrel_start_timestamp_seconds", TKind::Gauge, "When the program started, in seconds since 1970 UTC.",
          s.programStartUtc);
    m.Add("vantrel_in_outage", TKind::Gauge, "1 while no data has arrived for the outage time.", s.inOutage ? 1 : 0);
    m.Add("vantrel_outages_total", TKind::Counter, "Outages begun since the program started.",
          static_cast<double>(s.outages));
    m.Add("vantrel_outage_seconds_total", TKind::Counter, "Seconds of the ended outages and the one going on.",
          s.outageSeconds);
    m.Add("vantrel_writes_failing", TKind::Gauge, "1 while capture data cannot be written.", s.writesFailing ? 1 : 0);
    m.Add("vantrel_current_file_bytes", TKind::Gauge, "Size of the capture file of the latest chunk.",
          static_cast<double>(s.currentFileSize));
    m.Add("vantrel_completed_hour_records_total", TKind::Counter,
          "Completed hours recorded (a line in hours.jsonl) since the program started.",
          static_cast<double>(s.completedHours));
    m.Add("vantrel_hook_failures_total", TKind::Counter, "Hour commands that finally failed.",
          static_cast<double>(s.hookFailures));
    // Unknown values are left out rather than shown as a number an alert could take for real.
    m.Header("vantrel_free_bytes", TKind::Gauge, "Free bytes in the output folder's file system.");
    // A negative count stands for unknown and gives no series; 0 is a real value, a full disk, and
    // is shown.
    if (s.freeBytes >= 0)
        m.Series("vantrel_free_bytes", static_cast<double>(s.freeBytes));
    m.Header("vantrel_clock_synced", TKind::Gauge, "1 while the kernel reports the system clock synchronised.");
    // clockSynced has three meanings: negative for unknown, 0 for not synchronised and 1 for
    // synchronised. The maximum error below hangs on the same test, because without an answer
    // about the clock there is no bound to report.
    if (s.clockSynced >= 0)
        m.Series("vantrel_clock_synced", s.clockSynced);
    m.Header("vantrel_clock_max_error_seconds", TKind::Gauge, "The kernel's maximum error of the system clock.");
    if (s.clockSynced >= 0)
        m.Series("vantrel_clock_max_error_seconds", s.clockMaxErrorSeconds);
    // With content switched off even the headers are left out, so zero counts are not taken for a
    // stream without frames.
    if (s.content.enabled)
        AddContent(m, s);
    return m.Text();
}
