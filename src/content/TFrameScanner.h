#pragma once

#include "TFrame.h"

#include <QtGlobal>

#include <array>
#include <functional>
#include <vector>

// Finds the whole, checked RTCM 3, UBX and NMEA frames of a byte stream fed in chunks of any size, and counts
// what lies outside them. It only reads: the stream itself goes on untouched.
//
// A candidate that fails its check is counted as bad and the search resumes at its second byte, so a false
// start inside other data never swallows the real frames that follow. The bytes held for a frame split across
// chunks never exceed MaxHeld, whatever arrives.
class TFrameScanner {
public:
    // Longer UBX payloads are counted as bad: the largest a receiver sends in practice (raw measurements of
    // 255 signals) is just under this.
    static constexpr qsizetype MaxUbxPayload = 8192;
    // Longer NMEA sentences (the standard says 82 with CR LF) are bad; real receivers overrun 82 a little.
    static constexpr qsizetype MaxNmeaLength = 120;
    static constexpr qsizetype MaxRtcmLength = 3 + 1023 + 3;
    static constexpr qsizetype MaxUbxLength = 6 + MaxUbxPayload + 2;
    static constexpr qsizetype MaxHeld = MaxUbxLength - 1;

    // How start bytes and sentence ends are looked for, and UBX checksums summed: 16 bytes at a time where the target
    // has SSE2 (starts 32 at a time where the processor has AVX2), else a byte or a word at a time. Both find the
    // same; the choice is there so the tests can hold one against the other.
    enum class TSearch { Vector, Bytewise };
    static constexpr bool HasVectorSearch =
#if defined(__SSE2__)
        true;
#else
        false;
#endif

    explicit TFrameScanner(TSearch search = TSearch::Vector);

    // The CRC-24Q of RTCM 3, by carry-less multiplication where the processor has it (asked at run time), else by a
    // sliced table; a Bytewise scanner uses the table. Here so the tests can hold the two against each other.
    enum class TCrc { Folded, Table };
    static bool HasFoldedCrc();
    static quint32 Crc24q(const char* data, qsizetype size, TCrc how = TCrc::Folded);

    // Each frame's bytes are borrowed from `data` (or from the scanner, for a frame split across chunks): they are
    // valid during the call of onFrame only. A copy of the TFrame owns its bytes; keep nothing else past the call.
    void Feed(const char* data, qsizetype size, const std::function<void(const TFrame&)>& onFrame);
    // The same with a plain function and its context: a wrapper per frame costs more than short frames do.
    using TFrameSink = void (*)(void* context, const TFrame& frame);
    void Feed(const char* data, qsizetype size, TFrameSink sink, void* context);
    // The stream ended: the candidates held that no more bytes can complete are unframed, and the frames after
    // them are found; then the scanner starts afresh.
    void Finish(const std::function<void(const TFrame&)>& onFrame);
    void Finish(TFrameSink sink, void* context);
    // The stream broke off: what is held is counted as unframed and forgotten.
    void Reset();

    qint64 Frames(TProtocol protocol) const { return m_frames[Index(protocol)]; }
    qint64 Bad(TProtocol protocol) const { return m_bad[Index(protocol)]; }
    qint64 UnframedBytes() const { return m_unframed; }
    qsizetype Held() const { return qsizetype(m_held.size()); }
    // Bytes read to check candidates (checksums and sentence bodies), so tests can bound the work.
    qint64 ChecksumBytes() const { return m_checksumBytes; }

private:
    enum class TVerdict { Frame, Bad, NeedMore };
    struct TCandidate {
        TVerdict verdict;
        TProtocol protocol;
        qsizetype length;
    };

    // A CRC-24Q, Fletcher's two sums and a parity, over one stretch or running from an origin of no meaning: those
    // of any stretch follow from the running ones at its two ends, so overlapping false starts cost no rescan.
    struct TSums {
        quint32 crc = 0;
        quint8 sum = 0;
        quint8 sumOfSums = 0;
        quint8 parity = 0;
    };

    static constexpr int Index(TProtocol protocol) { return int(protocol); }
    TCandidate Examine(const quint8* p, qsizetype at, qsizetype size);
    TSums SumsAt(const quint8* p, qsizetype position);
    enum class TSum { Crc, Fletcher, Parity };
    // The sum of the given kind over the bytes in [from, to) alone.
    TSums SumsOver(const quint8* p, qsizetype from, qsizetype to, TSum kind);
    qsizetype TextStop(const quint8* p, qsizetype from, qsizetype end);
    void ExtendText(const quint8* p, qsizetype end);
    // The next start byte in [from, end) that may begin a frame; the starts before it that cannot are counted bad.
    qsizetype NextStart(const char* p, qsizetype from, qsizetype end);
    void DropSumsBefore(qsizetype position);
    void Rebase(qsizetype position);
    void Restart();
    qsizetype Scan(const char* p, qsizetype size, qsizetype limit, bool& pending, TFrameSink sink, void* context);

    bool m_vector = HasVectorSearch;
    bool m_foldedCrc = false;
    std::array<qint64, 3> m_frames{};
    std::array<qint64, 3> m_bad{};
    qint64 m_unframed = 0;
    qint64 m_checksumBytes = 0;
    // The start of a candidate that runs past the last chunk, and the same followed by the next chunk's head.
    std::vector<char> m_held;
    std::vector<char> m_joined;
    // m_sums[k] holds the sums up to buffer position m_sumsFrom + k; positions move with the buffer's start.
    std::vector<TSums> m_sums;
    qsizetype m_sumsFrom = 0;
    // The end of the furthest check so far: a check that starts before it reads bytes read before.
    qsizetype m_checkedTo = 0;
    // A sentence body ends at a control character or '*'. None lies from the current body's start to m_textTo, and
    // m_textStop says one is at m_textTo: the search goes on from there, so a '$' storm reads each byte once.
    qsizetype m_textTo = 0;
    bool m_textStop = false;
    // No byte follows the buffer scanned: a candidate that needs more is no frame.
    bool m_final = false;
};
