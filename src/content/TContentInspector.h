#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QtGlobal>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "TContentSummary.h"
#include "TFrameScanner.h"
#include "TLiveContent.h"

// Reads a station's stream as it is captured: one scanner per connection, so interleaved clients never cut each
// other's frames, and one summary per capture file, so each hour's record says what arrived in it. A frame split
// across two files counts in the one it was completed in. It never touches the bytes it is given.
class TContentInspector {
public:
    // Files whose hour was never taken are forgotten beyond this many, oldest first.
    static constexpr std::size_t MaxOpenFiles = 4;

    struct TChunkResult {
        qint64 frames = 0;            // valid frames completed in the chunk
        bool identityChanged = false; // the station said something of itself it had not said before, or other
    };

    virtual ~TContentInspector() = default;

    // One chunk of a connection, as queued to `file`. May throw: the caller stops inspecting that connection.
    virtual TChunkResult Feed(quintptr connection, const QByteArray& chunk, const QString& file, const TArrival& arrival);
    // The connection ended, or begins anew: a frame it left unfinished is unframed, in the file it last fed.
    void EndConnection(quintptr connection);
    void EndAllConnections();

    // The content of a file's hour, once it is complete: the object its record carries. It is forgotten here.
    // An hour in which nothing was inspected gives an empty summary.
    QJsonObject TakeHour(const QString& file, double coveredSeconds);
    // The same, of an hour still open.
    QJsonObject HourJson(const QString& file, double coveredSeconds) const;
    // The totals since the program started, the identity, and the given hour's content.
    TLiveContent Live(const QString& currentFile, double coveredSeconds) const;
    const TStationIdentity& Identity() const { return FLive.identity; }

private:
    struct TConnection {
        TFrameScanner scanner;
        QString file; // the file it fed last
        // The scanner's counts as already given to a summary.
        std::array<qint64, 3> bad{};
        qint64 unframed = 0;
        TArrival arrival; // of its latest chunk
    };
    // Runs one scan of the connection's scanner over the chunk, or to the end of its stream without one, counting
    // what it finds into its file's hour and the totals.
    TChunkResult Scan(TConnection& connection, const QByteArray* chunk);
    TContentSummary& SummaryOf(const QString& file);
    // What the scanner could not frame since the last call goes to the file it fed last.
    void NoteScannerCounts(TConnection& connection);

    std::map<quintptr, std::unique_ptr<TConnection>> FConnections;
    std::map<QString, TContentSummary> FHours;
    std::map<QString, quint64> FHourOrder; // file -> when it was first fed, to forget the oldest
    quint64 FFed = 0;
    TLiveContent FLive;
};
