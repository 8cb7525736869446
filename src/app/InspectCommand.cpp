/*
 * Reads capture files as streams of bounded pieces and either sums up their frames as JSON or
 * copies the frames alone. ReadCaptureStream hides whether a file is compressed, and both uses
 * feed its pieces to a TFrameScanner, whose callback adds to the summary or to a write buffer. The
 * scanner's Finish must follow the last piece and precede the use of its counts. Errors travel
 * upwards as text, where an empty string means success, and the two Run functions turn them into
 * messages and exit codes.
 */
#include "InspectCommand.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <array>
#include <cstdio>
#include <vector>
#include <zlib.h>

#include "Console.h"
#include "FrameFields.h"
#include "GpsHour.h"
#include "TContentSummary.h"
#include "TFrameScanner.h"

namespace {
// Bounds each read, each inflated piece and, in WriteFramesOnly, the amount of pending frames that
// triggers a write.
constexpr qsizetype PieceSize = 64 * 1024;
// The leap seconds the summary is told of: only GLONASS epochs depend on them, and no arrival time is known anyway.
constexpr int GpsMinusUtcSeconds = 18;

void SayError(const QString& text) {
    std::fprintf(stderr, "vantrel: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

// Members follow one another as the archive appended them; each starts with a header of its own.
QString InflateStream(const QString& file, QFile& input,
                      const std::function<bool(const char* data, qsizetype size)>& onBytes) {
    // Adding 16 to the window bits makes zlib accept a gzip header and trailer only, not a bare
    // zlib stream. After this succeeds, the loops below leave by break rather than return, so that
    // inflateEnd is reached.
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return QStringLiteral("%1 cannot be inflated: zlib did not start").arg(file);
    std::vector<char> in(PieceSize), out(PieceSize);
    QString error;
    bool inMember = false; // a member has begun and not ended
    bool anyMember = false;
    while (error.isEmpty()) {
        const qint64 got = input.read(in.data(), PieceSize);
        if (got < 0) {
            error = QStringLiteral("%1 cannot be read: %2").arg(file, input.errorString());
            break;
        }
        if (got == 0)
            break;
        stream.next_in = reinterpret_cast<Bytef*>(in.data());
        stream.avail_in = uInt(got);
        // A full output buffer may leave more of it inside zlib, also once the input is used up.
        bool outputFull = false;
        while (error.isEmpty() && (stream.avail_in > 0 || outputFull)) {
            if (!inMember) {
                // The first member uses the state inflateInit2 prepared; a later one needs a
                // reset, because zlib stays at the end of a finished stream. The reset keeps
                // next_in and avail_in, so input left over from the last member is read as the
                // next header.
                if (anyMember)
                    inflateReset(&stream);
                inMember = anyMember = true;
            }
            stream.next_out = reinterpret_cast<Bytef*>(out.data());
            stream.avail_out = uInt(out.size());
            const int code = inflate(&stream, Z_NO_FLUSH);
            // Happens when the previous round filled the output exactly and zlib had nothing left
            // to give. For example, 65536 bytes produced set outputFull, and the extra call then
            // finds neither input nor output, which is no fault of the file.
            if (code == Z_BUF_ERROR && stream.avail_in == 0)
                break; // nothing more without the next piece
            if (code != Z_OK && code != Z_STREAM_END) {
                error = QStringLiteral("%1 is not a valid gzip file (%2)")
                            .arg(file, stream.msg ? QString::fromLatin1(stream.msg)
                                                  : QStringLiteral("zlib error %1").arg(code));
                break;
            }
            const qsizetype produced = qsizetype(out.size()) - qsizetype(stream.avail_out);
            // A refusal by the callback becomes an error text, which ends both loops and also
            // keeps the cut-short check below from replacing it.
            if (produced > 0 && !onBytes(out.data(), produced))
                error = QStringLiteral("stopped");
            outputFull = stream.avail_out == 0;
            // zlib reports the end only once the member's whole output is out, so a full buffer
            // needs no further call here. Input still left belongs to another member.
            if (code == Z_STREAM_END)
                inMember = outputFull = false;
        }
    }
    inflateEnd(&stream);
    // Reaching the end of the file between members is fine, and so is an empty file, which never
    // begins one.
    if (error.isEmpty() && inMember)
        error = QStringLiteral("%1 ends inside a compressed member (the file is cut short)").arg(file);
    return error;
}

// The week the epochs fall in is the one nearest this arrival.
TArrival ArrivalAtGps(double gpsDays) {
    return TArrival{gpsDays - GpsMinusUtcSeconds / SecondsPerDay, GpsMinusUtcSeconds, false};
}

// The text carries no zone. Marking it as UTC keeps the machine's own offset and summer time out
// of the differences taken from it; the result is GPS time on a UTC scale, not true UTC.
qint64 GpsTextMs(const QJsonValue& text) {
    QDateTime time = QDateTime::fromString(text.toString(), QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
    time.setTimeSpec(Qt::UTC);
    return time.toMSecsSinceEpoch();
}

// From the first epoch to one interval past the last, so that an unbroken run is complete.
double EpochSpanSeconds(const QJsonObject& content) {
    // Epochs at 10:00:00 and 10:00:59 with an interval of 1 s give 59 + 1 = 60 s, room for 60
    // epochs. Without a numeric interval the span is 0.
    const QJsonValue interval = content.value(QStringLiteral("interval_s"));
    if (!interval.isDouble())
        return 0.0;
    const qint64 spanMs = GpsTextMs(content.value(QStringLiteral("last_epoch_gps"))) -
                          GpsTextMs(content.value(QStringLiteral("first_epoch_gps")));
    return double(spanMs) / 1000.0 + interval.toDouble();
}

// The flush is part of the test, since a full disk or closed output may only show when the
// buffered bytes leave the process.
bool WriteAll(std::FILE* out, const QByteArray& bytes) {
    return std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out) == size_t(bytes.size()) &&
           std::fflush(out) == 0;
}
} // namespace

QString ReadCaptureStream(const QString& file, const std::function<bool(const char* data, qsizetype size)>& onBytes) {
    QFile input(file);
    if (QFileInfo(file).isDir())
        return QStringLiteral("%1 cannot be read: it is a folder").arg(file);
    if (!input.open(QIODevice::ReadOnly))
        return QStringLiteral("%1 cannot be read: %2").arg(file, input.errorString());
    // The name alone decides, and case matters: anything not ending in ".gz" is passed on as raw
    // bytes.
    if (file.endsWith(QLatin1String(".gz")))
        return InflateStream(file, input, onBytes);
    std::vector<char> piece(PieceSize);
    for (;;) {
        const qint64 got = input.read(piece.data(), PieceSize);
        if (got < 0)
            return QStringLiteral("%1 cannot be read: %2").arg(file, input.errorString());
        if (got == 0)
            return QString();
        if (!onBytes(piece.data(), qsizetype(got)))
            return QStringLiteral("stopped");
    }
}

// Feeds the whole stream through one scanner, so frames split between pieces are still found. On a
// read error it returns early with the bytes counted so far and no content.
TInspection InspectFile(const QString& file) {
    TInspection inspection;
    TFrameScanner frames;
    TContentSummary summary;
    // Negative when the name gives no hour; the date must then come from the first epoch, and the
    // expected span from the epochs themselves.
    const qint64 hour = HourOfCaptureName(QFileInfo(file).fileName(), SiteOf(file));
    // Mid-hour, so an epoch a little outside the hour still lands in the right week.
    TArrival arrival = ArrivalAtGps(GpsHourStart(hour) + 1.0 / 48.0);
    bool dated = hour >= 0;
    const auto onFrame = [&](const TFrame& frame) {
        if (!dated) {
            if (const auto epoch = ObservationEpoch(frame, GpsMinusUtcSeconds)) {
                static const TDateTime gpsOrigin = EncodeDateTime(1980, 1, 6);
                // Places the epoch in the week that starts on 6 January 1980: a gpsWeekMs of
                // 86400000 is one day, so 7 January. Setting dated keeps this arrival for the
                // frames that follow.
                arrival = ArrivalAtGps(gpsOrigin + double(epoch->gpsWeekMs) / 1000.0 / SecondsPerDay);
                dated = true;
            }
        }
        summary.Add(frame, arrival);
    };
    inspection.error = ReadCaptureStream(file, [&](const char* data, qsizetype size) {
        inspection.bytes += size;
        frames.Feed(data, size, onFrame);
        return true;
    });
    if (!inspection.error.isEmpty())
        return inspection;
    frames.Finish(onFrame);
    for (const TProtocol protocol : {TProtocol::Rtcm3, TProtocol::Ubx, TProtocol::Nmea})
        if (frames.Bad(protocol) > 0)
            summary.AddBad(protocol, frames.Bad(protocol));
    summary.AddUnframedBytes(frames.UnframedBytes());
    // Without a named hour the summary is written twice: first with a span of 0, just to learn its
    // interval and its first and last epoch, then with the span worked out from them.
    inspection.content = summary.ToJson(hour >= 0 ? 3600.0 : EpochSpanSeconds(summary.ToJson(0.0)));
    return inspection;
}

QByteArray InspectionLine(const QString& file, const TInspection& inspection) {
    // QJsonObject sorts its keys; the line keeps the file first.
    const QByteArray name = QJsonDocument(QJsonArray{file}).toJson(QJsonDocument::Compact).chopped(1).mid(1);
    return QByteArrayLiteral("{\"file\":") + name + QByteArrayLiteral(",\"bytes\":") +
           QByteArray::number(inspection.bytes) + QByteArrayLiteral(",\"content\":") +
           QJsonDocument(inspection.content).toJson(QJsonDocument::Compact) + '}';
}

// Gathers frames in memory and writes them in larger blocks, since single frames are short.
QString WriteFramesOnly(const QString& file, QIODevice& out) {
    TFrameScanner frames;
    QByteArray pending;
    QString writeError;
    // A short write counts as a failure too. The message is kept in writeError, as the reader's
    // callback can only answer yes or no.
    const auto flush = [&] {
        if (!pending.isEmpty() && out.write(pending) != pending.size())
            writeError = QStringLiteral("the frames of %1 could not be written: %2").arg(file, out.errorString());
        pending.clear();
        return writeError.isEmpty();
    };
    const auto onFrame = [&](const TFrame& frame) { pending += frame.bytes; };
    const QString error = ReadCaptureStream(file, [&](const char* data, qsizetype size) {
        frames.Feed(data, size, onFrame);
        return pending.size() < PieceSize || flush();
    });
    // Tested before the reader's error, which after a failed write says no more than "stopped".
    if (!writeError.isEmpty())
        return writeError;
    if (!error.isEmpty())
        return error;
    frames.Finish(onFrame);
    // Writes what stayed below the threshold, together with frames that Finish handed over.
    return flush() ? QString() : writeError;
}

int RunInspectCommand(const QStringList& files) {
    if (files.isEmpty()) {
        SayError(QStringLiteral("--inspect needs one or more capture files"));
        return 2;
    }
    int exitCode = 0;
    for (const QString& file : files) {
        const TInspection inspection = InspectFile(file);
        if (!inspection.error.isEmpty()) {
            SayError(inspection.error);
            exitCode = 1;
            // One unreadable file does not keep the others from being inspected, but the exit code
            // remembers it.
            continue;
        }
        if (!WriteAll(stdout, InspectionLine(file, inspection) + '\n')) {
            SayError(QStringLiteral("the inspection of %1 could not be written to standard output").arg(file));
            // Output that failed once ends the run, as the lines of later files would have nowhere
            // to go.
            return 1;
        }
    }
    return exitCode;
}

int RunFramesOnlyCommand(const QStringList& files) {
    if (files.size() != 1) {
        SayError(QStringLiteral("--frames-only needs exactly one capture file"));
        return 2;
    }
    QFile out;
    // Unbuffered, so that each write reports its failure at once to WriteFramesOnly instead of
    // leaving it to a later flush.
    if (!out.open(StandardOutputFd(), QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        SayError(QStringLiteral("standard output cannot be written: %1").arg(out.errorString()));
        return 1;
    }
    if (const QString error = WriteFramesOnly(files.front(), out); !error.isEmpty()) {
        SayError(error);
        return 1;
    }
    return 0;
}
