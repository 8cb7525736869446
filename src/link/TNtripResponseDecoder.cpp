/*
 * Decodes a caster's answer to an NTRIP request, fed in pieces of any size, into bare payload
 * bytes. Feed steps through the status line, the header lines and then a body that is raw,
 * length-bound or chunked; FStep says where it stands, so a piece may break off anywhere and the
 * next call resumes there. Bytes that cannot be judged yet wait in FLine, FPendingHeader, FHeld or
 * FChunk. PeerClosed or ClientStops then settles what is still held, depending on which side ended
 * the connection. After Fail or End, further bytes are ignored.
 */
#include "TNtripResponseDecoder.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace {

// A short, printable excerpt of what the caster sent: the log gets neither control bytes nor pages of it.
QString Printable(QByteArrayView bytes, qsizetype maxBytes = 120) {
    // maxBytes counts bytes of input, not characters of output: an escaped byte grows to four, so
    // CR becomes \x0d.
    QString text;
    for (qsizetype i = 0; i < std::min(bytes.size(), maxBytes); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F)
            text += QChar::fromLatin1(static_cast<char>(c));
        else
            text += QStringLiteral("\\x%1").arg(c, 2, 16, QChar(u'0'));
    }
    if (bytes.size() > maxBytes)
        text += QStringLiteral("...");
    return text;
}

// The characters HTTP allows in a header name, tested by ASCII range so the locale has no say. The
// view ends before the literal's terminator, so a zero byte is refused.
bool IsTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

// Gives 0 to 15, or -1 for anything else; ChunkSizeLineComplete uses the -1 to find where the size
// ends.
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Tab passes, as it may stand inside a header value or a chunk extension. The cast keeps bytes
// from 0x80 up from turning negative and counting as control; HoldAfterIcy turns those away
// itself.
bool IsControl(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7F;
}

// Drops parameters and case so that HeaderComplete can compare exactly: "GNSS/Data; x=1" gives
// "gnss/data".
QByteArray MediaType(const QByteArray& contentType) {
    const qsizetype semicolon = contentType.indexOf(';');
    return (semicolon < 0 ? contentType : contentType.left(semicolon)).trimmed().toLower();
}

// Incomplete means that the rest of the piece was taken and the line goes on in the next one.
// TooLong leaves the position and the line as they were, so the caller has to fail or it would
// loop on the same bytes.
enum class TLine { Incomplete, Complete, TooLong };

// Gathers one line ending in LF (a CR before it is dropped, so a bare LF is taken too). used counts what the
// line has taken against limit, the terminator included.
TLine GatherLine(QByteArrayView bytes, qsizetype& at, QByteArray& line, qsizetype& used, qsizetype limit) {
    const qsizetype lf = bytes.indexOf('\n', at);
    const qsizetype end = lf < 0 ? bytes.size() : lf + 1;
    // Counted and checked before the append, so an endless line cannot grow the buffer past limit.
    // The caller keeps the sum between calls: the status line and the header lines share one, each
    // chunk size line starts anew.
    used += end - at;
    if (used > limit)
        return TLine::TooLong;
    line.append(bytes.sliced(at, end - at));
    at = end;
    if (lf < 0)
        return TLine::Incomplete;
    // The ending is cut from the gathered line, not from this piece, so a CR that came at the end
    // of the previous piece is dropped as well.
    line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return TLine::Complete;
}

} // namespace

// Gives the payload found in this piece, in order; empty while the header is still being read.
// Payload decoded before a failure in the same piece is still returned.
QByteArray TNtripResponseDecoder::Feed(QByteArrayView bytes) {
    QByteArray payload;
    qsizetype at = 0;
    // Each pass takes at least one byte or fails, so the loop ends.
    while (at < bytes.size() && (FState == TState::Header || FState == TState::Payload)) {
        switch (FStep) {
        case TStep::StatusLine:
        case TStep::HeaderLines: {
            const TLine gathered = GatherLine(bytes, at, FLine, FHeaderBytes, MaxHeaderBytes);
            if (gathered == TLine::TooLong) {
                Fail(TFailure::Protocol,
                     QStringLiteral("the caster's answer header is longer than %1 bytes").arg(MaxHeaderBytes));
                break;
            }
            if (gathered == TLine::Incomplete)
                break;
            // Moved out first, since the next line is gathered into the same FLine. The handler
            // may move FStep on, and the loop then reads the rest of this piece by the new step.
            const QByteArray line = std::exchange(FLine, QByteArray());
            if (FStep == TStep::StatusLine)
                StatusLineComplete(line);
            else
                HeaderLine(line);
            break;
        }
        case TStep::AfterIcy:
            HoldAfterIcy(bytes, at, payload);
            break;
        case TStep::RawBody:
            payload.append(bytes.sliced(at));
            at = bytes.size();
            break;
        case TStep::LengthBody: {
            // With FRemaining at 10 and 25 bytes at hand, 10 are payload, the answer ends and the
            // other 15 are dropped.
            const qsizetype take = static_cast<qsizetype>(std::min<qint64>(FRemaining, bytes.size() - at));
            payload.append(bytes.sliced(at, take));
            at += take;
            FRemaining -= take;
            if (FRemaining == 0)
                End();
            break;
        }
        case TStep::ChunkSizeLine: {
            const TLine gathered = GatherLine(bytes, at, FLine, FLineBytes, MaxChunkSizeLine);
            if (gathered == TLine::TooLong)
                Fail(TFailure::Protocol, QStringLiteral("a chunk size line is longer than %1 bytes: '%2'")
                                             .arg(MaxChunkSizeLine)
                                             .arg(Printable(FLine, 40)));
            else if (gathered == TLine::Complete)
                ChunkSizeLineComplete();
            break;
        }
        case TStep::ChunkData: {
            const qsizetype take = static_cast<qsizetype>(std::min<qint64>(FRemaining, bytes.size() - at));
            // Collected over as many pieces as it takes: for a size of 5, "hel" leaves 2 and "lo"
            // moves on to the CR. Nothing is handed out before the CRLF has been seen.
            FChunk.append(bytes.sliced(at, take));
            at += take;
            FRemaining -= take;
            if (FRemaining == 0)
                FStep = TStep::ChunkCr;
            break;
        }
        case TStep::ChunkCr:
        case TStep::ChunkLf: {
            const char expected = FStep == TStep::ChunkCr ? '\r' : '\n';
            // CR and LF are separate steps because a piece may end between them.
            const char c = bytes[at++];
            if (c != expected) {
                Fail(TFailure::Protocol, QStringLiteral("a chunk of %1 bytes is not followed by CRLF (found '%2' "
                                                        "where %3 belongs); the chunk is dropped")
                                             .arg(FChunkSize)
                                             .arg(Printable(QByteArrayView(&c, 1)),
                                                  expected == '\r' ? QStringLiteral("CR") : QStringLiteral("LF")));
                break;
            }
            if (FStep == TStep::ChunkCr) {
                FStep = TStep::ChunkLf;
                break;
            }
            // Only now is the chunk's size known to have been right.
            payload.append(FChunk);
            FChunk.clear();
            FStep = TStep::ChunkSizeLine;
            break;
        }
        case TStep::Trailer: {
            // FLineBytes was set to 0 by the last chunk's size line and is not reset between
            // trailer lines, so the limit holds for the trailer as a whole. Each line is thrown
            // away; an empty one ends the answer.
            const TLine gathered = GatherLine(bytes, at, FLine, FLineBytes, MaxHeaderBytes);
            if (gathered == TLine::TooLong)
                Fail(TFailure::Protocol,
                     QStringLiteral("the trailer after the last chunk is longer than %1 bytes").arg(MaxHeaderBytes));
            else if (gathered == TLine::Complete && std::exchange(FLine, QByteArray()).isEmpty())
                End();
            break;
        }
        case TStep::Done:
            at = bytes.size();
            break;
        }
    }
    return payload;
}

// Decides whether the answer may end where the close came, and gives back held bytes that turn out
// to be payload. An answer already ended or failed keeps its first outcome.
QByteArray TNtripResponseDecoder::PeerClosed() {
    if (FState == TState::Ended || FState == TState::Failed)
        return {};
    switch (FStep) {
    case TStep::StatusLine:
    case TStep::HeaderLines:
        Fail(TFailure::Protocol, FHeaderBytes == 0
                                     ? QStringLiteral("the caster closed the connection without answering")
                                     : QStringLiteral("the caster closed the connection before the end of its "
                                                      "answer's header"));
        return {};
    // The answer ends as soon as FRemaining reaches 0, so here at least one byte is missing.
    case TStep::LengthBody:
        Fail(TFailure::Protocol,
             QStringLiteral("the caster closed the connection %1 bytes short of the length it announced")
                 .arg(FRemaining));
        return {};
    case TStep::ChunkSizeLine:
        // A live stream may be cut between chunks; a sourcetable without its last chunk is incomplete.
        if (FLine.isEmpty() && FWanted == TWanted::Stream) {
            End();
            return {};
        }
        if (FLine.isEmpty()) {
            Fail(TFailure::Protocol, QStringLiteral("the caster closed the connection before the last chunk"));
            return {};
        }
        // A size line was cut in the middle. FChunk was emptied after the chunk before it, so the
        // message then reports 0 bytes.
        [[fallthrough]];
    case TStep::ChunkData:
    case TStep::ChunkCr:
    case TStep::ChunkLf:
        Fail(TFailure::Protocol, QStringLiteral("the caster closed the connection before the end of a chunk; the "
                                                "%1 bytes received of it are dropped")
                                     .arg(FChunk.size()));
        return {};
    // What followed the ICY line never completed a header, so it is handed on as payload.
    case TStep::AfterIcy:
        End();
        return std::exchange(FHeld, QByteArray());
    // Raw data has no announced end, so the close is its regular end. In the trailer all chunks
    // have already been delivered.
    case TStep::RawBody:
    case TStep::Trailer:
    case TStep::Done:
        End();
        return {};
    }
    return {};
}

// Unlike a close by the peer, a stop by this side is no error: the bytes of an unfinished chunk
// are handed on instead of dropped, and so are those HoldAfterIcy keeps. Before the payload has
// begun there is nothing to give, and the state stays as it is.
QByteArray TNtripResponseDecoder::ClientStops() {
    if (FState != TState::Payload)
        return {};
    QByteArray held;
    if (FStep == TStep::ChunkData || FStep == TStep::ChunkCr || FStep == TStep::ChunkLf)
        held = std::exchange(FChunk, QByteArray());
    else if (FStep == TStep::AfterIcy)
        held = std::exchange(FHeld, QByteArray());
    End();
    return held;
}

// The text is built before the buffers are emptied, so it may quote FLine or the size of FChunk.
// Emptying them keeps bytes of a failed chunk from being handed out later.
void TNtripResponseDecoder::Fail(TFailure failure, const QString& text) {
    FState = TState::Failed;
    FFailure = failure;
    FFailureText = text;
    FStep = TStep::Done;
    FChunk.clear();
    FLine.clear();
    FHeld.clear();
}

void TNtripResponseDecoder::End() {
    FState = TState::Ended;
    FStep = TStep::Done;
}

void TNtripResponseDecoder::StatusLineComplete(const QByteArray& line) {
    FStatusLine = Printable(line);
    const qsizetype space = line.indexOf(' ');
    const QByteArray protocol = line.left(space);
    const QByteArray rest = space < 0 ? QByteArray() : line.mid(space + 1);
    const bool isIcy = protocol == "ICY";
    const bool isSourcetable = protocol == "SOURCETABLE";
    const bool isHttp = protocol == "HTTP/1.0" || protocol == "HTTP/1.1";
    // Three digits, then a space or the end: "200" and "200 OK" pass, "2000" and "20 OK" do not.
    // The conversion to a number below therefore cannot fail.
    const bool hasCode = rest.size() >= 3 &&
                         std::all_of(rest.begin(), rest.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }) &&
                         (rest.size() == 3 || rest[3] == ' ');
    if (space < 0 || !(isIcy || isSourcetable || isHttp) || !hasCode) {
        Fail(TFailure::Protocol,
             QStringLiteral("the caster's answer does not begin with a status line: '%1'").arg(FStatusLine));
        return;
    }
    FStatusCode = rest.left(3).toInt();
    FSourcetableStatus = isSourcetable;
    // Tested before the general check for 200, so that refused credentials are reported as a
    // failure of their own kind.
    if (FStatusCode == 401) {
        Fail(TFailure::CredentialsRefused,
             QStringLiteral("the caster refused the credentials ('%1')").arg(FStatusLine));
        return;
    }
    if (FStatusCode != 200) {
        Fail(TFailure::Status, QStringLiteral("the caster answered '%1'").arg(FStatusLine));
        return;
    }
    if (isIcy) {
        if (FWanted == TWanted::Sourcetable) {
            Fail(TFailure::Status,
                 QStringLiteral("the caster answered '%1' with a stream, not its sourcetable").arg(FStatusLine));
            return;
        }
        FVersion1 = true;
        FFraming = TFraming::Raw;
        // The state is Payload at once, because no header has to follow an ICY line; HoldAfterIcy
        // may still find one and remove it.
        FState = TState::Payload;
        FStep = TStep::AfterIcy;
        return;
    }
    // This status line settles a stream request without waiting for the header. An HTTP answer
    // shows what it carries only by its content type, in HeaderComplete.
    if (isSourcetable && FWanted == TWanted::Stream) {
        Fail(TFailure::UnknownMountpoint,
             QStringLiteral("the caster answered with its sourcetable ('%1'): it does not know the mountpoint")
                 .arg(FStatusLine));
        return;
    }
    FStep = TStep::HeaderLines;
}

void TNtripResponseDecoder::HoldAfterIcy(QByteArrayView bytes, qsizetype& at, QByteArray& payload) {
    // After "ICY 200 OK" some casters send header lines and a blank line, others the payload at once, and payload
    // may look like a header. Bytes are held only while they can still be a header; the moment they cannot, every
    // held byte is payload, so a wrong guess costs a short delay, never a byte.
    while (at < bytes.size()) {
        // For "Server: x", CRLF, CRLF, the first CRLF makes FHeldLines 1; the second drops
        // everything held, and the raw body starts at the byte after it. A first byte of 0xD3 is
        // no token character and goes straight to the payload.
        const char c = bytes[at++];
        FHeld.append(c);
        bool fits = FHeld.size() <= MaxVersion1HeaderBytes;
        switch (FHeldPart) {
        case THeldPart::LineStart:
            if (c == '\r' && FHeldLines > 0)
                FHeldPart = THeldPart::BlankCr;
            else if (IsTokenChar(c))
                FHeldPart = THeldPart::Name;
            else
                fits = false;
            break;
        case THeldPart::Name:
            if (c == ':')
                FHeldPart = THeldPart::Value;
            else if (!IsTokenChar(c))
                fits = false;
            break;
        case THeldPart::Value:
            // Only a CR ends a value here. A bare LF is a control byte and turns the held bytes
            // into payload, which is stricter than GatherLine.
            if (c == '\r')
                FHeldPart = THeldPart::ValueCr;
            else if (IsControl(c) || static_cast<unsigned char>(c) >= 0x80)
                fits = false;
            break;
        case THeldPart::ValueCr:
            fits = fits && c == '\n';
            ++FHeldLines;
            FHeldPart = THeldPart::LineStart;
            break;
        case THeldPart::BlankCr:
            if (fits && c == '\n') {
                FHeld.clear();
                FStep = TStep::RawBody;
                return;
            }
            fits = false;
            break;
        }
        if (!fits) {
            // The byte that ruled the header out was appended before it was judged, so it goes
            // along in its place.
            payload.append(std::exchange(FHeld, QByteArray()));
            FStep = TStep::RawBody;
            return;
        }
    }
}

// A header is acted on only when the line after it shows that it is not continued: each call
// finishes the header kept from before, then keeps the new line.
void TNtripResponseDecoder::HeaderLine(const QByteArray& line) {
    if (!line.isEmpty() && (line[0] == ' ' || line[0] == '\t')) {
        if (FPendingHeader.isEmpty()) {
            Fail(TFailure::Protocol,
                 QStringLiteral("the caster's answer header begins with a continued line: '%1'").arg(Printable(line)));
            return;
        }
        // A folded line continues the header before it.
        FPendingHeader += ' ' + line.trimmed();
        return;
    }
    // The blank line finishes the last header here, before HeaderComplete reads the collected
    // fields.
    if (!FPendingHeader.isEmpty()) {
        const QByteArray header = std::exchange(FPendingHeader, QByteArray());
        const qsizetype colon = header.indexOf(':');
        const QByteArray name = header.left(colon).trimmed().toLower();
        // A colon that is missing (-1) or comes first (0) is refused. Blanks around the name are
        // already trimmed, so "Server : x" passes, while "My Server: x" fails on the space inside.
        if (colon <= 0 || name.isEmpty() || !std::all_of(name.begin(), name.end(), IsTokenChar)) {
            Fail(TFailure::Protocol,
                 QStringLiteral("the caster's answer has a malformed header line: '%1'").arg(Printable(header)));
            return;
        }
        const QByteArray value = header.mid(colon + 1).trimmed();
        // Repeated Transfer-Encoding headers are joined: "gzip" and then "chunked" become "gzip,
        // chunked", which HeaderComplete refuses. A repeated Content-Type or Content-Length keeps
        // the last value.
        if (name == "content-type")
            FContentType = value;
        else if (name == "transfer-encoding")
            FTransferEncoding += (FTransferEncoding.isEmpty() ? "" : ", ") + value;
        else if (name == "content-length") {
            FContentLength = value;
            // Kept apart from the value, so that an empty Content-Length still counts as announced
            // and is refused as invalid for a sourcetable.
            FHasContentLength = true;
        }
    }
    if (line.isEmpty())
        HeaderComplete();
    else
        FPendingHeader = line;
}

void TNtripResponseDecoder::HeaderComplete() {
    if (FVersion1) {
        FStep = TStep::RawBody;
        return;
    }
    const QByteArray encoding = FTransferEncoding.trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "chunked" && encoding != "identity") {
        Fail(TFailure::Protocol, QStringLiteral("the caster sent a transfer encoding this client cannot read: '%1'")
                                     .arg(Printable(encoding)));
        return;
    }
    const bool chunked = encoding == "chunked";
    const QByteArray media = MediaType(FContentType);
    const bool isSourcetable = FSourcetableStatus || media == "gnss/sourcetable";
    if (FWanted == TWanted::Stream) {
        if (isSourcetable) {
            Fail(TFailure::UnknownMountpoint,
                 QStringLiteral("the caster answered with its sourcetable ('%1', %2): it does not know the mountpoint")
                     .arg(FStatusLine, Printable(FContentType)));
            return;
        }
        if (media != "gnss/data") {
            Fail(TFailure::Status, QStringLiteral("the caster answered '%1' with the content type '%2', not gnss/data")
                                       .arg(FStatusLine, Printable(FContentType)));
            return;
        }
    } else if (!isSourcetable) {
        Fail(TFailure::Status,
             QStringLiteral("the caster answered '%1' with the content type '%2', not its sourcetable")
                 .arg(FStatusLine, Printable(FContentType)));
        return;
    }
    FState = TState::Payload;
    // Tested before Content-Length, so the length is ignored when a caster sends both.
    if (chunked) {
        FFraming = TFraming::Chunked;
        FStep = TStep::ChunkSizeLine;
        FLineBytes = 0;
        return;
    }
    // A stream runs until the caster closes it; only a sourcetable's announced length ends it earlier.
    if (FWanted == TWanted::Sourcetable && FHasContentLength) {
        // At most 15 digits keep the number well inside qint64; a sign or an inner blank is
        // refused.
        bool ok =
            FContentLength.size() <= 15 && !FContentLength.isEmpty() &&
            std::all_of(FContentLength.begin(), FContentLength.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!ok) {
            Fail(TFailure::Protocol,
                 QStringLiteral("the caster announced an invalid length: '%1'").arg(Printable(FContentLength)));
            return;
        }
        FFraming = TFraming::Length;
        FRemaining = FContentLength.toLongLong();
        FStep = TStep::LengthBody;
        // LengthBody would notice a length of 0 only when another byte came, and a close before
        // that would be reported as a short answer.
        if (FRemaining == 0)
            End();
        return;
    }
    FFraming = TFraming::Raw;
    FStep = TStep::RawBody;
}

// Reads a line such as "1a;x=1": the hex digits give 26, and what follows the semicolon is checked
// for control bytes but not used.
void TNtripResponseDecoder::ChunkSizeLineComplete() {
    const QByteArray line = std::exchange(FLine, QByteArray());
    FLineBytes = 0;
    const auto malformed = [&] {
        Fail(TFailure::Protocol, QStringLiteral("a chunk size line is malformed: '%1'").arg(Printable(line, 40)));
    };
    quint64 size = 0;
    qsizetype i = 0;
    for (; i < line.size() && HexValue(line[i]) >= 0; ++i) {
        // Tested before the shift, which would push out the top digit once size exceeds
        // 0x0FFFFFFFFFFFFFFF. Leading zeros do not count against it.
        if (size > (std::numeric_limits<quint64>::max() >> 4)) {
            Fail(TFailure::Protocol, QStringLiteral("a chunk size is out of range: '%1'").arg(Printable(line, 40)));
            return;
        }
        size = (size << 4) | static_cast<quint64>(HexValue(line[i]));
    }
    if (i == 0)
        return malformed();
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    // Extensions carry nothing this client uses; they only have to stay on their line.
    if ((i < line.size() && line[i] != ';') || std::any_of(line.begin() + i, line.end(), IsControl))
        return malformed();
    // Compared unsigned, before the cast: a size beyond qint64 would become negative and slip
    // under the limit.
    if (size > static_cast<quint64>(MaxChunkBytes)) {
        Fail(TFailure::Protocol, QStringLiteral("a chunk of %1 bytes is larger than the %2 bytes this client holds")
                                     .arg(size)
                                     .arg(MaxChunkBytes));
        return;
    }
    FChunkSize = static_cast<qint64>(size);
    // The last chunk has no data; trailer lines up to an empty one follow it directly.
    if (size == 0) {
        FStep = TStep::Trailer;
        return;
    }
    FRemaining = FChunkSize;
    FChunk.clear();
    // At most 64 KiB are reserved ahead; a larger chunk grows FChunk as its bytes arrive, so an
    // announced size alone claims little memory.
    FChunk.reserve(static_cast<qsizetype>(std::min<qint64>(FChunkSize, 64 * 1024)));
    FStep = TStep::ChunkData;
}
