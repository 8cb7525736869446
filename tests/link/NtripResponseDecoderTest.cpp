/*
 * Checks the decoder that turns the bytes of a caster's answer into payload and a final state. A
 * decoder is made for a stream or a sourcetable, takes the bytes through Feed in pieces of any
 * size, and is told of the end by PeerClosed or ClientStops, which may still hand out payload it
 * held back. The tests cut the same answer in many ways and expect the same result each time.
 * FeedInPieces and Splits do the cutting, FrameChunked builds random chunked bodies, and the
 * remaining tests cover size limits, bad framing and both kinds of ending.
 */
#include "TNtripResponseDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using TDecoder = TNtripResponseDecoder;
using TState = TDecoder::TState;
using TFailure = TDecoder::TFailure;
using TFraming = TDecoder::TFraming;
using TWanted = TDecoder::TWanted;

// Feeds bytes in pieces of the given lengths (the last piece takes the rest) and gathers the payload.
QByteArray FeedInPieces(TDecoder& decoder, const QByteArray& bytes, const std::vector<qsizetype>& pieces) {
    // Collects across all Feed calls, because any one of them may return nothing while the decoder
    // waits for more bytes.
    QByteArray payload;
    qsizetype at = 0;
    for (const qsizetype length : pieces) {
        // The lengths may add up to more than the input; callers use this to pass more pieces than
        // are needed.
        if (at >= bytes.size())
            break;
        // The view must not be sliced past its end, so the last piece is cut to what is left.
        const qsizetype take = std::min(length, bytes.size() - at);
        payload += decoder.Feed(QByteArrayView(bytes).sliced(at, take));
        at += take;
    }
    // Makes a list with a single length a cut in two: {3} on 10 bytes feeds 3 and then 7.
    if (at < bytes.size())
        payload += decoder.Feed(QByteArrayView(bytes).sliced(at));
    return payload;
}

// Every way the tests split an answer: whole, one byte at a time, and in two at every point.
std::vector<std::vector<qsizetype>> Splits(qsizetype size) {
    // An answer of n bytes gives n + 1 splits: whole, bytewise, and n - 1 cuts in two. For 30
    // bytes that is 31 decoder runs.
    std::vector<std::vector<qsizetype>> splits = {{size}, std::vector<qsizetype>(size, 1)};
    // Only the first length is stored, since FeedInPieces feeds the rest as one piece.
    for (qsizetype first = 1; first < size; ++first)
        splits.push_back({first});
    return splits;
}

// The length is passed explicitly because the second byte is zero, where a plain C string would
// end. The bytes hold no LF, so they cannot end a line by themselves.
const QByteArray Rtcm("\xD3\x00\x13\x3E\xD7\xD3\x02\x02\x98\x0E\xDE\xEF\x34\xB4\xBD\x62\xAC\x09\x41\x98\x6F\x33\x36\x0B"
                      "\x98",
                      25);

// "key: value" lines, as a text stream may send them, of at least `size` bytes.
QByteArray KeyValueLines(qsizetype size) {
    // Stops after a whole line, so the result may be a little longer than asked. It depends on the
    // size alone, so two calls with the same size give equal bytes, as a table row below needs for
    // its answer and its payload.
    QByteArray lines;
    for (int i = 0; lines.size() < size; ++i)
        lines += "key" + QByteArray::number(i) + ": value " + QByteArray::number(i * 7) + "\r\n";
    return lines;
}

// The outcome must depend on the bytes alone and not on how the network cut them, so each row is
// run at every split of its answer.
TEST(NtripResponseDecoder, AnswersAreClassifiedAndPayloadFollowsTheHeaderAtAnySplit) {
    struct Case {
        const char* what;
        TWanted wanted;
        QByteArray answer;
        TState state;
        TFailure failure;
        // Compared only in rows that do not fail; in failing rows the value None is not checked.
        TFraming framing;
        // All that the Feed calls return together. Failing rows expect nothing, because these
        // answers are refused by their status line or header, before any body byte is handed out.
        QByteArray payload;
        // True only where "ICY 200 OK" answers a request for a stream. The same line given for a
        // sourcetable, an ICY error and a SOURCETABLE answer all leave it false.
        bool version1;
        QString text; // part of the failure text
    };
    const auto S = TWanted::Stream;
    const auto T = TWanted::Sourcetable;
    // Chunk sizes are hexadecimal: "19" is 25, the length of Rtcm, and "10" is 16, the length of
    // "ENDSOURCETABLE" with its CRLF. The length 24 is 8 bytes for "STR;A;" with CRLF plus those
    // 16, so the "after" behind it is not payload. Version 1 header lines are held back until the
    // blank line proves them a header; when the form breaks, the held bytes come out as payload
    // from the first one on.
    const std::vector<Case> cases = {
        {"version 1, payload at once",
         S,
         "ICY 200 OK\r\n" + Rtcm,
         TState::Payload,
         TFailure::None,
         TFraming::Raw,
         Rtcm,
         true,
         {}},
        // A blank line with no header line before it is no header: the stream begins with CR LF.
        {"version 1, stream beginning with CR LF",
         S,
         "ICY 200 OK\r\n\r\n" + Rtcm,
         TState::Payload,
         TFailure::None,
         TFraming::Raw,
         "\r\n" + Rtcm,
         true,
         {}},
        {"version 1, stream beginning with LF",
         S,
         "ICY 200 OK\n\n" + Rtcm,
         TState::Payload,
         TFailure::None,
         TFraming::Raw,
         "\n" + Rtcm,
         true,
         {}},
        {"version 1 with header lines",
         S,
         "ICY 200 OK\r\nServer: x/1.0\r\nicy-x:y\r\nicy-name:\t Base  7\r\n\r\n" + Rtcm,
         TState::Payload,
         TFailure::None,
         TFraming::Raw,
         Rtcm,
         true,
         {}},
        // Only what is certainly a header is dropped; each of these breaks the form, so every byte is payload.
        {"version 1, header-like lines, one ending in a bare LF",
         S,
         "ICY 200 OK\r\nServer: x/1.0\r\nicy-x:y\n\r\n" + Rtcm,
         TState::Payload,
         TFailure::None,
         TFraming::Raw,
         "Server: x/1.0\r\nicy-x:y\n\r\n" + Rtcm,
         true,
         {}},
        {"version 1, a line without a colon among header lines",
         S,
         "ICY 200 OK\r\nServer: x/1.0\r\nplain text\r\n\r\n" + Rtcm,
         TState::Payload,
         TFailure::None,
         TFraming::Raw,
         "Server: x/1.0\r\nplain text\r\n\r\n" + Rtcm,
         true,
         {}},
        {"version 1, a blank before the colon",
         S,
         "ICY 200 OK\r\nServer : x\r\n\r\n" + Rtcm,
         TState::Payload,
         TFailure::None,
         TFraming::Raw,
         "Server : x\r\n\r\n" + Rtcm,
         true,
         {}},
        {"version 1, a control byte in a value",
         S,
         "ICY 200 OK\r\nk: a\x01"
         "b\r\n\r\n" +
             Rtcm,
         TState::Payload,
         TFailure::None,
         TFraming::Raw,
         "k: a\x01"
         "b\r\n\r\n" +
             Rtcm,
         true,
         {}},
        {"version 1, CR without LF after a value",
         S,
         "ICY 200 OK\r\nk: v\rk: w\r\n\r\n" + Rtcm,
         TState::Payload,
         TFailure::None,
         TFraming::Raw,
         "k: v\rk: w\r\n\r\n" + Rtcm,
         true,
         {}},
        {"version 1, binary beginning with a name and a colon",
         S,
         "ICY 200 OK\r\nAB:" + Rtcm,
         TState::Payload,
         TFailure::None,
         TFraming::Raw,
         "AB:" + Rtcm,
         true,
         {}},
        {"version 1, key: value text lines past the bound",
         S,
         "ICY 200 OK\r\n" + KeyValueLines(TDecoder::MaxVersion1HeaderBytes + 1),
         TState::Payload,
         TFailure::None,
         TFraming::Raw,
         KeyValueLines(TDecoder::MaxVersion1HeaderBytes + 1),
         true,
         {}},
        {"version 1 with text payload",
         S,
         "ICY 200 OK\r\n$GPGGA,1*5B\r\n",
         TState::Payload,
         TFailure::None,
         TFraming::Raw,
         "$GPGGA,1*5B\r\n",
         true,
         {}},
        {"version 1, payload beginning with a lone CR",
         S,
         "ICY 200 OK\r\n\rA:",
         TState::Payload,
         TFailure::None,
         TFraming::Raw,
         "\rA:",
         true,
         {}},
        {"version 2, raw",
         S,
         "HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\nCache-Control: no-store\r\n\r\n" + Rtcm,
         TState::Payload,
         TFailure::None,
         TFraming::Raw,
         Rtcm,
         false,
         {}},
        {"version 2, bare LF and any case",
         S,
         "HTTP/1.0 200 OK\nCONTENT-TYPE:  GNSS/Data ; q=1\nX-Folded: a\n b\n\n" + Rtcm,
         TState::Payload,
         TFailure::None,
         TFraming::Raw,
         Rtcm,
         false,
         {}},
        {"version 2, chunked",
         S,
         "HTTP/1.1 200 OK\r\ncontent-type: gnss/data\r\ntransfer-encoding: Chunked\r\n\r\n19\r\n" + Rtcm + "\r\n",
         TState::Payload,
         TFailure::None,
         TFraming::Chunked,
         Rtcm,
         false,
         {}},
        {"sourcetable for a stream, version 1",
         S,
         "SOURCETABLE 200 OK\r\nContent-Length: 16\r\n\r\nENDSOURCETABLE\r\n",
         TState::Failed,
         TFailure::UnknownMountpoint,
         TFraming::None,
         {},
         false,
         QStringLiteral("SOURCETABLE 200 OK")},
        {"sourcetable for a stream, version 2",
         S,
         "HTTP/1.1 200 OK\r\nContent-Type: gnss/sourcetable\r\n\r\nSTR;A;\r\nENDSOURCETABLE\r\n",
         TState::Failed,
         TFailure::UnknownMountpoint,
         TFraming::None,
         {},
         false,
         QStringLiteral("does not know the mountpoint")},
        {"credentials refused",
         S,
         "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic\r\n\r\nno",
         TState::Failed,
         TFailure::CredentialsRefused,
         TFraming::None,
         {},
         false,
         QStringLiteral("'HTTP/1.1 401 Unauthorized'")},
        {"other status",
         S,
         "HTTP/1.0 404 Not Found\r\n\r\n",
         TState::Failed,
         TFailure::Status,
         TFraming::None,
         {},
         false,
         QStringLiteral("'HTTP/1.0 404 Not Found'")},
        {"version 1 error",
         S,
         "ICY 503 Busy\r\n" + Rtcm,
         TState::Failed,
         TFailure::Status,
         TFraming::None,
         {},
         false,
         QStringLiteral("'ICY 503 Busy'")},
        {"200 without gnss/data",
         S,
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html>",
         TState::Failed,
         TFailure::Status,
         TFraming::None,
         {},
         false,
         QStringLiteral("content type 'text/html', not gnss/data")},
        {"unknown transfer encoding",
         S,
         "HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" + Rtcm,
         TState::Failed,
         TFailure::Protocol,
         TFraming::None,
         {},
         false,
         QStringLiteral("'gzip, chunked'")},
        {"no status line",
         S,
         Rtcm + "\n" + Rtcm,
         TState::Failed,
         TFailure::Protocol,
         TFraming::None,
         {},
         false,
         QStringLiteral("does not begin with a status line: '\\xd3\\x00")},
        {"malformed header line",
         S,
         "HTTP/1.1 200 OK\r\nContent-Type gnss/data\r\n\r\n" + Rtcm,
         TState::Failed,
         TFailure::Protocol,
         TFraming::None,
         {},
         false,
         QStringLiteral("malformed header line: 'Content-Type gnss")},
        {"sourcetable, version 1 with its length",
         T,
         "SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 24\r\n\r\nSTR;A;\r\nENDSOURCETABLE\r\n"
         "after",
         TState::Ended,
         TFailure::None,
         TFraming::Length,
         "STR;A;\r\nENDSOURCETABLE\r\n",
         false,
         {}},
        {"sourcetable, version 2 chunked",
         T,
         "HTTP/1.1 200 OK\r\nContent-Type: gnss/sourcetable\r\nTransfer-Encoding: chunked\r\n\r\n"
         "8\r\nSTR;A;\r\n\r\n10;n=v\r\nENDSOURCETABLE\r\n\r\n0\r\nX-T: 1\r\n\r\nafter",
         TState::Ended,
         TFailure::None,
         TFraming::Chunked,
         "STR;A;\r\nENDSOURCETABLE\r\n",
         false,
         {}},
        {"sourcetable until the close",
         T,
         "SOURCETABLE 200 OK\r\n\r\nSTR;A;\r\n",
         TState::Payload,
         TFailure::None,
         TFraming::Raw,
         "STR;A;\r\n",
         false,
         {}},
        {"stream for a sourcetable",
         T,
         "ICY 200 OK\r\n" + Rtcm,
         TState::Failed,
         TFailure::Status,
         TFraming::None,
         {},
         false,
         QStringLiteral("not its sourcetable")},
        {"gnss/data for a sourcetable",
         T,
         "HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\n\r\n" + Rtcm,
         TState::Failed,
         TFailure::Status,
         TFraming::None,
         {},
         false,
         QStringLiteral("not its sourcetable")},
        {"bad length",
         T,
         "SOURCETABLE 200 OK\r\nContent-Length: 1x\r\n\r\nSTR",
         TState::Failed,
         TFailure::Protocol,
         TFraming::None,
         {},
         false,
         QStringLiteral("invalid length: '1x'")},
    };
    for (const Case& c : cases) {
        for (const auto& split : Splits(c.answer.size())) {
            // A decoder keeps its place in the answer between calls and serves one answer, so each
            // split needs a new one.
            TDecoder decoder(c.wanted);
            const QByteArray payload = FeedInPieces(decoder, c.answer, split);
            // The first length names the cut, and the full size means the answer came whole. A 1
            // may be either the bytewise split or the cut after the first byte.
            const std::string where = std::string(c.what) + ", first piece " + std::to_string(split.front());
            // Hex keeps binary payload readable when a comparison fails.
            EXPECT_EQ(payload.toHex().toStdString(), c.payload.toHex().toStdString()) << where;
            EXPECT_EQ(decoder.State(), c.state) << where;
            EXPECT_EQ(decoder.Failure(), c.failure) << where;
            EXPECT_EQ(decoder.IsVersion1Stream(), c.version1) << where;
            if (c.state != TState::Failed) {
                EXPECT_EQ(decoder.Framing(), c.framing) << where;
            }
            EXPECT_TRUE(decoder.FailureText().contains(c.text)) << where << ": " << decoder.FailureText().toStdString();
            // Nothing is taken after an end or a failure.
            if (c.state != TState::Payload) {
                // The extra bytes are a complete answer of their own, so a decoder that started
                // over after its end or failure would be noticed.
                EXPECT_TRUE(decoder.Feed("HTTP/1.1 200 OK\r\n\r\nmore").isEmpty()) << where;
            }
        }
    }
}

// The limit counts the status line, the header lines and the closing blank line together, and it
// is inclusive.
TEST(NtripResponseDecoder, HeaderOfSixteenKibIsTakenAndOneByteMoreIsAnError) {
    const QByteArray start = "HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\nX-Pad: ";
    const QByteArray end = "\r\n\r\n";
    // Fills the header to exactly the limit: start has 49 bytes and end 4, so with a limit of
    // 16384 the pad is 16331 bytes. Here end covers the CRLF of the X-Pad line as well as the
    // blank line.
    const QByteArray pad(TDecoder::MaxHeaderBytes - start.size() - end.size(), 'p');
    for (const bool oneMore : {false, true}) {
        const QByteArray answer = start + pad + (oneMore ? "p" : "") + end + Rtcm;
        // Whole, bytewise, and in pieces of 1000, which do not divide 16384, so the limit is
        // crossed inside a piece.
        for (const qsizetype piece : {answer.size(), qsizetype(1), qsizetype(1000)}) {
            TDecoder decoder;
            // Many more pieces than needed; FeedInPieces stops once the answer is used up.
            const QByteArray payload = FeedInPieces(decoder, answer, std::vector<qsizetype>(answer.size(), piece));
            EXPECT_EQ(decoder.State(), oneMore ? TState::Failed : TState::Payload) << piece;
            // With one byte too many even the Rtcm bytes behind the header are withheld, although
            // the header itself is well formed.
            EXPECT_EQ(payload, oneMore ? QByteArray() : Rtcm) << piece;
            if (oneMore) {
                EXPECT_TRUE(decoder.FailureText().contains(QStringLiteral("longer than 16384 bytes")));
            }
        }
    }
    // A status line that never ends fails once it is too long, without waiting for its end.
    TDecoder decoder;
    // Exactly at the limit the decoder still waits, since the line could go on; the next byte
    // decides.
    EXPECT_TRUE(decoder.Feed(QByteArray(TDecoder::MaxHeaderBytes, 'x')).isEmpty());
    EXPECT_EQ(decoder.State(), TState::Header);
    EXPECT_TRUE(decoder.Feed("x").isEmpty());
    EXPECT_EQ(decoder.Failure(), TFailure::Protocol);
}

// After "ICY 200 OK" a header is held only within its small bound; a header name without end is payload.
TEST(NtripResponseDecoder, Version1HeaderIsHeldWithinItsBoundAndPastItEveryByteIsPayload) {
    // Here this is only the blank line; the header line brings its own CRLF.
    const QByteArray end = "\r\n";
    for (const bool oneMore : {false, true}) {
        // The 9 stands for "X-Pad: " with 7 bytes and its CRLF with 2. Together with the blank
        // line the header then fills the bound exactly, or passes it by one. The "ICY 200 OK" line
        // is not counted.
        const QByteArray lines =
            "X-Pad: " + QByteArray(TDecoder::MaxVersion1HeaderBytes - 9 - end.size() + (oneMore ? 1 : 0), 'p') + "\r\n";
        const QByteArray answer = "ICY 200 OK\r\n" + lines + end + Rtcm;
        for (const auto& split : Splits(answer.size())) {
            TDecoder decoder;
            const QByteArray payload = FeedInPieces(decoder, answer, split);
            EXPECT_EQ(decoder.State(), TState::Payload) << split.front();
            // Past the bound nothing is lost: the held line and the blank line come out in front
            // of the data.
            EXPECT_EQ(payload, oneMore ? lines + end + Rtcm : Rtcm) << oneMore << ", first piece " << split.front();
        }
    }
    TDecoder icy;
    // Longer than even the general header limit, yet no error: without a colon in reach the bytes
    // are payload, and the same Feed call returns them.
    const QByteArray name(TDecoder::MaxHeaderBytes + 1, 'n');
    EXPECT_EQ(icy.Feed("ICY 200 OK\r\n" + name), name);
    EXPECT_EQ(icy.State(), TState::Payload);
    EXPECT_EQ(icy.Failure(), TFailure::None);
}

// A chunked body framed at random: chunk sizes from 1 byte to 64 KiB, hex digits in either case and with leading
// zeros, extensions, a trailer; also where each chunk's CRLF ends, so the test knows what must be out by then.
struct TFramed {
    QByteArray bytes;
    // For example "abc" framed as "3\r\nabc\r\n" gives the pair (8, 3). The offset counts from the
    // start of the body, not of the answer.
    std::vector<std::pair<qsizetype, qsizetype>> chunkEnds; // framed offset after a chunk's CRLF, payload so far
};

// Takes the generator by reference, so the framing continues the caller's random sequence. The
// order of the draws is part of what a seed reproduces. An empty payload would give just the
// closing chunk.
TFramed FrameChunked(const QByteArray& payload, std::mt19937& random) {
    TFramed framed;
    qsizetype at = 0;
    while (at < payload.size()) {
        // Drawing the power of two first makes short chunks common: scale 3 allows sizes 1 to 8. A
        // single draw up to 65536 would hardly ever give them.
        const int scale = std::uniform_int_distribution<int>(0, 16)(random);
        // The last chunk takes only what is left. The size is at least 1, because a chunk of size
        // 0 would end the body.
        const qsizetype size = std::min<qsizetype>(
            payload.size() - at, std::uniform_int_distribution<qsizetype>(1, qsizetype(1) << scale)(random));
        QByteArray hex = QByteArray::number(size, 16);
        if (random() % 2)
            hex = hex.toUpper();
        // Up to two zeros in front, so 26 may appear as "1a", "1A" or "001a".
        hex.prepend(QByteArray(random() % 3, '0'));
        framed.bytes += hex;
        // Half of the draws add no extension. The second form has a blank before the semicolon, a
        // semicolon inside quotes and a tab at the end, none of which may disturb the size.
        switch (random() % 4) {
        case 0:
            framed.bytes += ";name=value";
            break;
        case 1:
            framed.bytes += " ;a;b=\"quoted; value\"\t";
            break;
        default:
            break;
        }
        // About one size line in eight ends in LF alone, which is accepted there. The data is
        // always followed by a full CRLF, since anything else is an error.
        framed.bytes += (random() % 8 == 0 ? "\n" : "\r\n") + payload.mid(at, size) + "\r\n";
        at += size;
        // Recorded after both offsets have moved, so the pair describes the state once this
        // chunk's CRLF is in.
        framed.chunkEnds.emplace_back(framed.bytes.size(), at);
    }
    // Either a bare last chunk, or one with several zeros, an extension and trailer lines, one of
    // them ending in LF alone. None of this is payload.
    framed.bytes += random() % 2 ? "0\r\n\r\n" : "000;last\r\nX-Trailer: 1\r\nX-Other: 2\n\r\n";
    return framed;
}

TEST(NtripResponseDecoder, RandomChunkFramingInRandomPiecesGivesThePayloadExactly) {
    const QByteArray header =
        "HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    for (unsigned seed = 1; seed <= 8; ++seed) {
        // A failing seed can be run again with the same data, as long as the standard library is
        // the same; distributions may differ between libraries.
        std::mt19937 random(seed);
        // The first payload is kept smaller because it is fed one byte per call. The bytes are
        // left uninitialized since the loop below writes each of them.
        QByteArray payload(std::uniform_int_distribution<int>(1, seed == 1 ? 200'000 : 1'500'000)(random),
                           Qt::Uninitialized);
        // Keeps the low byte of each draw, so CR, LF and digits turn up inside chunks and the
        // decoder has to go by the size alone.
        for (char& c : payload)
            c = static_cast<char>(random());
        const TFramed framed = FrameChunked(payload, random);
        // The bytes at the end must be ignored once the last chunk and its trailer are through.
        const QByteArray answer = header + framed.bytes + "bytes after the end";

        TDecoder decoder;
        QByteArray received;
        qsizetype at = 0;
        // Counts the chunks whose closing CRLF has been fed so far.
        std::size_t chunk = 0;
        while (at < answer.size()) {
            // The first round goes one byte at a time; the others mix single bytes, small and large pieces.
            qsizetype piece = 1;
            // Later seeds choose evenly between single bytes, pieces of up to 64 bytes and pieces
            // of up to 200,000.
            if (seed > 1) {
                const int kind = random() % 3;
                piece = kind == 0 ? 1 : std::uniform_int_distribution<qsizetype>(1, kind == 1 ? 64 : 200'000)(random);
            }
            piece = std::min(piece, answer.size() - at);
            received += decoder.Feed(QByteArrayView(answer).sliced(at, piece));
            at += piece;
            // A whole chunk is out as soon as its CRLF is in, and nothing beyond the whole chunks.
            const qsizetype framedAt = at - header.size();
            // Negative while the header is still being fed, so no chunk counts yet. A large piece
            // can complete many chunks at once, which is why this is a loop.
            while (chunk < framed.chunkEnds.size() && framed.chunkEnds[chunk].first <= framedAt)
                ++chunk;
            // The second value is already a running total, so the last completed chunk alone gives
            // the amount due.
            const qsizetype due = chunk == 0 ? 0 : framed.chunkEnds[chunk - 1].second;
            // Fails both for payload held back too long and for part of an unfinished chunk given
            // out early. It is fatal, because after one mismatch the following rounds would mostly
            // repeat it.
            ASSERT_EQ(received.size(), due) << "seed " << seed << " at " << at;
        }
        // Reached without PeerClosed: the last chunk and the end of its trailer are enough.
        EXPECT_EQ(decoder.State(), TState::Ended) << seed << ": " << decoder.FailureText().toStdString();
        EXPECT_EQ(decoder.Failure(), TFailure::None) << seed;
        // Compared as a truth value, so a failure does not print more than a million bytes.
        EXPECT_TRUE(received == payload) << "seed " << seed;
    }
}

TEST(NtripResponseDecoder, BadChunkFramingFailsAndNothingOfTheBadPartIsPayload) {
    // Two good chunks, one with an extension, come before each error, so the decoder is already in
    // the middle of a body when it meets the bad part.
    const QByteArray start = "HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\nTransfer-Encoding: "
                             "chunked\r\n\r\n5\r\nGOOD1\r\n3;x=y\r\nabc\r\n";
    // Exactly this must come out, even when the good chunks and the error arrive in the same Feed
    // call.
    const QByteArray good = "GOOD1abc";
    struct Case {
        const char* what;
        QByteArray bad;
        QString text;
    };
    // Size 9 over "DATA1\r\n3\r\nxyz" takes DATA1, its CRLF, the "3" and a CR, and then finds LF
    // where CR belongs. Hex 1000001 is 16777217, one more than a chunk may hold. A 1 with sixteen
    // zeros is 2 to the power of 64, out of range, while sixteen f digits still fit 64 bits and
    // are refused as too large.
    const std::vector<Case> cases = {
        {"not hexadecimal", "zz\r\nDATA\r\n", QStringLiteral("chunk size line is malformed: 'zz'")},
        {"no digits", "\r\nDATA\r\n", QStringLiteral("chunk size line is malformed")},
        {"blank before the size", " 5\r\nDATA1\r\n", QStringLiteral("chunk size line is malformed")},
        {"text after the size", "5 x\r\nDATA1\r\n", QStringLiteral("chunk size line is malformed: '5 x'")},
        {"control byte in an extension", QByteArray("5;a\x01=b\r\nDATA1\r\n"),
         QStringLiteral("malformed: '5;a\\x01=b'")},
        {"CR inside the size line", "5\rX\r\nDATA1\r\n", QStringLiteral("chunk size line is malformed")},
        {"data overruns its size", "5\r\nDATA12\r\n", QStringLiteral("chunk of 5 bytes is not followed by CRLF")},
        {"data short of its size", "9\r\nDATA1\r\n3\r\nxyz\r\n",
         QStringLiteral("chunk of 9 bytes is not followed by CRLF")},
        {"LF alone after the data", "5\r\nDATA1\nX", QStringLiteral("found '\\x0a' where CR belongs")},
        {"CR without LF after the data", "5\r\nDATA1\rX", QStringLiteral("found 'X' where LF belongs")},
        {"size beyond 64 bits", "10000000000000000\r\nDATA1\r\n", QStringLiteral("chunk size is out of range")},
        {"size too large to hold", "1000001\r\nDATA1\r\n",
         QStringLiteral("chunk of 16777217 bytes is larger than the 16777216 bytes")},
        {"largest 64-bit size", "ffffffffffffffff\r\nDATA1\r\n", QStringLiteral("is larger than")},
        {"size line too long", "5;" + QByteArray(5000, 'e') + "\r\nDATA1\r\n",
         QStringLiteral("chunk size line is longer than 4096 bytes")},
        {"size line without end", "5" + QByteArray(5000, '0'), QStringLiteral("longer than 4096 bytes")},
        {"trailer too long", "0\r\nX-T: " + QByteArray(20000, 't') + "\r\n\r\n",
         QStringLiteral("trailer after the last chunk is longer than 16384 bytes")},
    };
    // A fixed seed, so the random cuts follow the same sequence in each run.
    std::mt19937 random(15);
    for (const Case& c : cases) {
        // A valid chunk and a proper end follow the bad part; if the decoder picked up the framing
        // again, AFTER would show up in the payload.
        const QByteArray answer = start + c.bad + "5\r\nAFTER\r\n0\r\n\r\n";
        // With the 20 random ones this makes 22 splits. Cutting at every point, as Splits does,
        // would mean over 20,000 runs for the long trailer row.
        std::vector<std::vector<qsizetype>> splits = {{answer.size()}, std::vector<qsizetype>(answer.size(), 1)};
        for (int i = 0; i < 20; ++i) {
            std::vector<qsizetype> pieces;
            // The total grows after the body has run, so it adds the piece just drawn; the lengths
            // reach at least the size of the answer.
            for (qsizetype total = 0; total < answer.size(); total += pieces.back())
                pieces.push_back(std::uniform_int_distribution<qsizetype>(1, 40)(random));
            splits.push_back(pieces);
        }
        for (const auto& split : splits) {
            TDecoder decoder;
            const QByteArray payload = FeedInPieces(decoder, answer, split);
            EXPECT_EQ(payload, good) << c.what << ", pieces " << split.size();
            EXPECT_EQ(decoder.State(), TState::Failed) << c.what;
            EXPECT_EQ(decoder.Failure(), TFailure::Protocol) << c.what;
            EXPECT_TRUE(decoder.FailureText().contains(c.text))
                << c.what << ": " << decoder.FailureText().toStdString();
        }
    }
}

// What a closed connection means depends on the framing. Raw data simply ends there, a chunked
// stream may end between chunks, and a sourcetable with chunks or a length must be complete.
TEST(NtripResponseDecoder, ClosedConnectionEndsOrFailsByWhereItCameAndDropsAnUnfinishedChunk) {
    const QByteArray chunkedStream = "HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\nTransfer-Encoding: chunked\r\n\r\n";
    const QByteArray chunkedTable =
        "HTTP/1.1 200 OK\r\nContent-Type: gnss/sourcetable\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Case {
        const char* what;
        TWanted wanted;
        QByteArray received;
        TState state;
        // What Feed and PeerClosed return together. Rows that fail may still have payload, as
        // whole chunks received before the close stay valid.
        QByteArray payload;
        QString text;
    };
    const auto S = TWanted::Stream;
    const auto T = TWanted::Sourcetable;
    // Of the 9 bytes announced in "9\r\ndefg" 4 arrived, and they are dropped. A length of 10 with
    // only "STR" received is 7 short. The same close after a whole chunk ends a stream but fails a
    // sourcetable, whose last chunk tells that the table is complete.
    const std::vector<Case> cases = {
        {"no answer", S, "", TState::Failed, {}, QStringLiteral("without answering")},
        {"inside the header",
         S,
         "HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\n",
         TState::Failed,
         {},
         QStringLiteral("before the end of its answer's header")},
        {"raw stream", S, "ICY 200 OK\r\n" + Rtcm, TState::Ended, Rtcm, {}},
        {"version 1 before any payload", S, "ICY 200 OK\r\n", TState::Ended, {}, {}},
        // Held as a possible header until the close: payload after all.
        {"version 1 inside header-like lines",
         S,
         "ICY 200 OK\r\nkey: value\r\nk",
         TState::Ended,
         "key: value\r\nk",
         {}},
        {"version 1 after header-like lines", S, "ICY 200 OK\r\nkey: value\r\n", TState::Ended, "key: value\r\n", {}},
        {"version 1 on the blank line's CR",
         S,
         "ICY 200 OK\r\nkey: value\r\n\r",
         TState::Ended,
         "key: value\r\n\r",
         {}},
        {"between chunks of a stream", S, chunkedStream + "3\r\nabc\r\n", TState::Ended, "abc", {}},
        {"inside a size line", S, chunkedStream + "3\r\nabc\r\n1", TState::Failed, "abc",
         QStringLiteral("before the end of a chunk")},
        {"inside a chunk", S, chunkedStream + "3\r\nabc\r\n9\r\ndefg", TState::Failed, "abc",
         QStringLiteral("the 4 bytes received of it are dropped")},
        {"before a chunk's CRLF", S, chunkedStream + "3\r\nabc\r\n4\r\ndefg\r", TState::Failed, "abc",
         QStringLiteral("before the end of a chunk")},
        {"sourcetable without its last chunk", T, chunkedTable + "3\r\nSTR\r\n", TState::Failed, "STR",
         QStringLiteral("before the last chunk")},
        {"sourcetable short of its length", T, "SOURCETABLE 200 OK\r\nContent-Length: 10\r\n\r\nSTR", TState::Failed,
         "STR", QStringLiteral("7 bytes short of the length it announced")},
        {"sourcetable until the close", T, "SOURCETABLE 200 OK\r\n\r\nSTR", TState::Ended, "STR", {}},
    };
    for (const Case& c : cases) {
        TDecoder decoder(c.wanted);
        QByteArray payload = decoder.Feed(c.received);
        // Header-like lines after "ICY 200 OK" are still held when the connection closes. No blank
        // line can follow any more, so this call returns them as payload.
        payload += decoder.PeerClosed();
        EXPECT_EQ(payload, c.payload) << c.what;
        EXPECT_EQ(decoder.State(), c.state) << c.what;
        EXPECT_TRUE(decoder.FailureText().contains(c.text)) << c.what << ": " << decoder.FailureText().toStdString();
    }
}

// A stop of this side keeps what arrived of a chunk: the caster did nothing wrong. Only payload comes back, and
// after the stop nothing more is taken.
TEST(NtripResponseDecoder, StopOfThisSideKeepsWhatArrivedOfAChunk) {
    // The rows for an unfinished chunk match those of the closed connection above, where the part
    // received is dropped instead.
    const QByteArray chunked = "HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\nTransfer-Encoding: chunked\r\n\r\n";
    const struct {
        const char* what;
        QByteArray received;
        QByteArray payload; // from Feed and the stop together
    } cases[] = {
        {"inside a chunk", chunked + "3\r\nabc\r\n9\r\ndefg", "abcdefg"},
        {"before a chunk's CR", chunked + "4\r\ndefg", "defg"},
        {"before a chunk's LF", chunked + "4\r\ndefg\r", "defg"},
        {"inside a size line", chunked + "3\r\nabc\r\n1", "abc"},
        {"inside the header", "HTTP/1.1 200 OK\r\nContent-Type: gn", ""},
        {"raw stream", "ICY 200 OK\r\n\r\n" + Rtcm, "\r\n" + Rtcm},
        {"version 1 held as a possible header", "ICY 200 OK\r\nkey: value\r\nk", "key: value\r\nk"},
    };
    // "defg" is kept from a chunk of 9, which gives "abcdefg" with the whole chunk before it. A CR
    // after complete data, the digits of a size line and an unfinished HTTP header are framing and
    // do not come back.
    for (const auto& c : cases) {
        TDecoder decoder(TWanted::Stream);
        QByteArray payload = decoder.Feed(c.received);
        // Needed for the full payload: it hands out the started chunk, or the lines held as a
        // possible version 1 header.
        payload += decoder.ClientStops();
        EXPECT_EQ(payload, c.payload) << c.what;
        // This is a well-formed chunk, so a decoder still at work between chunks would return
        // "later", and a raw stream would return every byte of it.
        EXPECT_EQ(decoder.Feed("5\r\nlater\r\n"), QByteArray()) << c.what;
    }
}

} // namespace
