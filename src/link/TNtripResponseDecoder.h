#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Reads a caster's answer as it arrives, in pieces split anywhere: the status line and header first, then the
// payload with any chunk framing removed. A link feeds it every byte string it receives and passes on exactly the
// payload it gets back; a failure ends the answer and says what was wrong.
class TNtripResponseDecoder {
public:
    // A mountpoint's stream, or the caster's sourcetable (whose body is then the payload).
    enum class TWanted { Stream, Sourcetable };
    enum class TState {
        Header,  // the answer's header is not complete yet
        Payload, // the header was accepted; what follows is payload
        Ended,   // the answer ended as it should; nothing more is read
        Failed,  // see Failure(); nothing more is read
    };
    enum class TFailure { None, UnknownMountpoint, CredentialsRefused, Status, Protocol };
    enum class TFraming { None, Raw, Chunked, Length };

    // The whole header (status line, header lines, blank line) may not be longer than this.
    static constexpr qsizetype MaxHeaderBytes = 16 * 1024;
    // After "ICY 200 OK", header lines and their blank line are held back only within this many bytes.
    static constexpr qsizetype MaxVersion1HeaderBytes = 1024;
    // A chunk's size line, extensions included.
    static constexpr qsizetype MaxChunkSizeLine = 4 * 1024;
    // A chunk is held until its closing CRLF shows that its size was right, so its size is bounded.
    static constexpr qint64 MaxChunkBytes = 16 * 1024 * 1024;

    explicit TNtripResponseDecoder(TWanted wanted = TWanted::Stream) : FWanted(wanted) {}

    // Takes the next bytes received and returns the payload they complete (often empty). When the state turns
    // Failed, what is returned is still good payload, and nothing of the bad part is in it.
    QByteArray Feed(QByteArrayView bytes);
    // The caster closed the connection: an answer cut in its header, inside a chunk or short of its length fails.
    // What was held after "ICY 200 OK" as a possible header is payload after all and is returned.
    QByteArray PeerClosed();
    // This side ends the answer (a stop or a restart): a chunk still arriving was cut here, not by the caster, so
    // what came of it is payload and is returned, as is what was held as a possible header. Nothing more is read.
    QByteArray ClientStops();

    TState State() const { return FState; }
    TFailure Failure() const { return FFailure; }
    // What was wrong, for the log: names the status line or the bad framing, never more than a short excerpt.
    QString FailureText() const { return FFailureText; }
    // The status line as received (printable: control and non-ASCII bytes escaped), once it is complete.
    QString StatusLine() const { return FStatusLine; }
    TFraming Framing() const { return FFraming; }
    // The caster answered "ICY 200 OK", the version-1 form, whichever version was asked for.
    bool IsVersion1Stream() const { return FVersion1; }

private:
    // Where a byte held after "ICY 200 OK" falls in the header it may be.
    enum class THeldPart { LineStart, Name, Value, ValueCr, BlankCr };
    enum class TStep {
        StatusLine,
        AfterIcy, // an ICY status line may be followed by header lines and a blank line, or payload at once
        HeaderLines,
        RawBody,
        LengthBody,
        ChunkSizeLine,
        ChunkData,
        ChunkCr,
        ChunkLf,
        Trailer,
        Done,
    };

    void Fail(TFailure failure, const QString& text);
    void End();
    void StatusLineComplete(const QByteArray& line);
    void HeaderComplete();
    void HeaderLine(const QByteArray& line);
    void ChunkSizeLineComplete();
    void HoldAfterIcy(QByteArrayView bytes, qsizetype& at, QByteArray& payload);

    TWanted FWanted;
    TState FState = TState::Header;
    TFailure FFailure = TFailure::None;
    TFraming FFraming = TFraming::None;
    TStep FStep = TStep::StatusLine;
    QString FFailureText;
    QString FStatusLine;
    bool FVersion1 = false;
    bool FSourcetableStatus = false; // "SOURCETABLE 200 OK"

    QByteArray FHeld; // after "ICY 200 OK": bytes that may still be a header, else payload
    THeldPart FHeldPart = THeldPart::LineStart;
    int FHeldLines = 0;
    qsizetype FHeaderBytes = 0; // counted against MaxHeaderBytes
    QByteArray FLine;           // a header, size or trailer line being gathered
    qsizetype FLineBytes = 0;   // what the chunk size line or the trailer has taken of its limit
    QByteArray FPendingHeader;  // the last header line, kept until the next one shows it is not folded
    int FStatusCode = 0;
    QByteArray FContentType;
    QByteArray FTransferEncoding;
    QByteArray FContentLength;
    bool FHasContentLength = false;

    qint64 FRemaining = 0; // of the chunk or of the length-bounded body
    QByteArray FChunk;     // the chunk's data, held until its CRLF is seen
    qint64 FChunkSize = 0;
};
