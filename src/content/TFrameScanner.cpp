#include "TFrameScanner.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

constexpr quint8 RtcmPreamble = 0xD3;
constexpr quint8 UbxSync1 = 0xB5;
constexpr quint8 UbxSync2 = 0x62;

constexpr std::array<quint32, 256> MakeCrc24qTable() {
    std::array<quint32, 256> table{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 crc = i << 16;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x800000) ? (crc << 1) ^ 0x1864CFB : crc << 1;
        table[i] = crc & 0xFFFFFF;
    }
    return table;
}
constexpr std::array<quint32, 256> Crc24qTable = MakeCrc24qTable();

// Slicing by 8: the CRC is kept in the top 24 bits of a word, and slice k gives a byte's CRC followed by k zero bytes,
// so eight independent lookups settle eight bytes.
using TSlices = std::array<std::array<quint32, 256>, 8>;
constexpr TSlices MakeCrc24qSlices() {
    TSlices slices{};
    for (quint32 i = 0; i < 256; ++i)
        slices[0][i] = Crc24qTable[i] << 8;
    for (std::size_t k = 1; k < 8; ++k)
        for (quint32 i = 0; i < 256; ++i)
            slices[k][i] = (slices[k - 1][i] << 8) ^ slices[0][slices[k - 1][i] >> 24];
    return slices;
}
constexpr TSlices Crc24qSlices = MakeCrc24qSlices();

quint32 LoadBigEndian32(const quint8* p) {
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

// Goes on from `crc`, which holds the CRC of the bytes before in its top 24 bits.
quint32 Crc24qSliced(quint32 crc, const quint8* p, qsizetype size) {
    qsizetype i = 0;
    for (; i + 8 <= size; i += 8) {
        const quint32 high = crc ^ LoadBigEndian32(p + i);
        const quint32 low = LoadBigEndian32(p + i + 4);
        crc = Crc24qSlices[7][high >> 24] ^ Crc24qSlices[6][(high >> 16) & 0xFF] ^ Crc24qSlices[5][(high >> 8) & 0xFF] ^
              Crc24qSlices[4][high & 0xFF] ^ Crc24qSlices[3][low >> 24] ^ Crc24qSlices[2][(low >> 16) & 0xFF] ^
              Crc24qSlices[1][(low >> 8) & 0xFF] ^ Crc24qSlices[0][low & 0xFF];
    }
    for (; i < size; ++i)
        crc = (crc << 8) ^ Crc24qSlices[0][(crc >> 24) ^ p[i]];
    return crc;
}

quint32 Crc24qSliced(const quint8* p, qsizetype size) {
    return Crc24qSliced(0, p, size) >> 8;
}

#if defined(__x86_64__) || defined(__i386__)
#define VANTREL_FOLDED_CRC 1

// x^n mod the CRC's polynomial.
constexpr quint64 PowerMod(int n) {
    quint32 r = 1;
    for (int i = 0; i < n; ++i) {
        r <<= 1;
        if (r & 0x1000000)
            r ^= 0x1864CFB;
    }
    return r;
}

constexpr quint64 Crc24qPolynomial = 0x1864CFB;

// The low 64 bits of x^88 / P (its top term is x^64), by long division from the top: x^k is the part of the
// dividend read at step k, and where it reaches degree 24 the quotient gains x^(88 - k).
constexpr quint64 BarrettQuotientLow() {
    quint64 quotient = 0;
    quint32 remainder = 1;
    for (int k = 0; k <= 88; ++k) {
        if (k > 0)
            remainder <<= 1;
        if (remainder & 0x1000000) {
            remainder ^= quint32(Crc24qPolynomial);
            if (88 - k < 64)
                quotient |= quint64(1) << (88 - k);
        }
    }
    return quotient;
}
constexpr quint64 BarrettMu = BarrettQuotientLow();

// Bit i of a block is the coefficient of x^i, so the stream's first byte goes to the top.
__attribute__((target("pclmul,sse4.1"))) inline __m128i LoadBlock(const quint8* p) {
    const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

// x * x^D + next, kept congruent and within 128 bits: the two halves of x times x^(D+64) and x^D, held in `powers`.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i powers, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, powers, 0x11), _mm_clmulepi64_si128(x, powers, 0x00)),
                         next);
}

// The high half folded onto the low one: H x^64 + L is congruent to H (x^64 mod P) + L.
__attribute__((target("pclmul,sse4.1"))) inline __m128i FoldHigh(__m128i x) {
    const __m128i power = _mm_set_epi64x(0, qint64(PowerMod(64)));
    return _mm_xor_si128(_mm_clmulepi64_si128(x, power, 0x01), _mm_move_epi64(x));
}

// The first `head` bytes (1 to 16) as a block: zero bytes before them leave the CRC as it is.
__attribute__((target("pclmul,sse4.1"))) inline __m128i LoadHead(const quint8* p, qsizetype head) {
    alignas(16) static constexpr quint8 Order[32] = {15,   14,   13,   12,   11,   10,   9,    8,    7,    6,    5,
                                                     4,    3,    2,    1,    0,    0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                                                     0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
    const __m128i order = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Order + 16 - head));
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), order);
}

// The CRC is the stream as a polynomial times x^24 mod P. Blocks of 16 bytes, the first one short, are folded into
// one of 128 bits congruent to them mod P (four running apart over long stretches, so the multiplications overlap);
// that one is cut to 64 bits, whose CRC the table gives.
__attribute__((target("pclmul,sse4.1"))) quint32 Crc24qFolded(const quint8* p, qsizetype size) {
    if (size < 16)
        return Crc24qSliced(p, size);
    const __m128i by128 = _mm_set_epi64x(qint64(PowerMod(192)), qint64(PowerMod(128)));
    qsizetype at = (size - 1) % 16 + 1;
    __m128i x = LoadHead(p, at);
    if (size - at >= 112) {
        const __m128i by512 = _mm_set_epi64x(qint64(PowerMod(576)), qint64(PowerMod(512)));
        __m128i x1 = LoadBlock(p + at), x2 = LoadBlock(p + at + 16), x3 = LoadBlock(p + at + 32);
        for (at += 48; at + 64 <= size; at += 64) {
            x = Fold(x, by512, LoadBlock(p + at));
            x1 = Fold(x1, by512, LoadBlock(p + at + 16));
            x2 = Fold(x2, by512, LoadBlock(p + at + 32));
            x3 = Fold(x3, by512, LoadBlock(p + at + 48));
        }
        x = Fold(Fold(Fold(x, by128, x1), by128, x2), by128, x3);
    } else if (size - at >= 32) {
        // Most frames are short: two chains still halve the wait on each multiplication.
        const __m128i by256 = _mm_set_epi64x(qint64(PowerMod(320)), qint64(PowerMod(256)));
        __m128i x1 = LoadBlock(p + at);
        for (at += 16; at + 32 <= size; at += 32) {
            x = Fold(x, by256, LoadBlock(p + at));
            x1 = Fold(x1, by256, LoadBlock(p + at + 16));
        }
        x = Fold(x, by128, x1);
    }
    for (; at < size; at += 16)
        x = Fold(x, by128, LoadBlock(p + at));
    // F x^24 mod P by Barrett's reduction, F the 64 bits left: its quotient by P is F + the top half of F mu
    // (mu = x^88 / P less its top term), and the remainder the low 24 bits of that quotient times P.
    const __m128i f = FoldHigh(FoldHigh(x));
    const __m128i mu = _mm_set_epi64x(0, qint64(BarrettMu));
    const __m128i q = _mm_xor_si128(f, _mm_srli_si128(_mm_clmulepi64_si128(f, mu, 0x00), 8));
    const __m128i qp = _mm_clmulepi64_si128(q, _mm_set_epi64x(0, qint64(Crc24qPolynomial)), 0x00);
    return quint32(_mm_cvtsi128_si32(qp)) & 0xFFFFFF;
}

bool FoldedCrcAvailable() {
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    }();
    return available;
}
#else
bool FoldedCrcAvailable() {
    return false;
}
#endif

// Fletcher's sums eight bytes at a time: the second sum gains the first sum eight times over and each byte as many
// times as the bytes from it to the block's end. Both wrap at 256, so wider words that wrap later give the same.
void Fletcher(const quint8* p, qsizetype size, quint8& sum, quint8& sumOfSums) {
    quint32 a = sum;
    quint32 b = sumOfSums;
    qsizetype i = 0;
    for (; i + 8 <= size; i += 8) {
        const quint8* q = p + i;
        b += 8 * a + 8 * q[0] + 7 * q[1] + 6 * q[2] + 5 * q[3] + 4 * q[4] + 3 * q[5] + 2 * q[6] + q[7];
        a += quint32(q[0]) + q[1] + q[2] + q[3] + q[4] + q[5] + q[6] + q[7];
    }
    for (; i < size; ++i) {
        a += p[i];
        b += a;
    }
    sum = quint8(a);
    sumOfSums = quint8(b);
}

#if defined(__SSE2__)
// Sixteen bytes a block: the first sum gains their total, the second the first sum sixteen times over and each byte
// weighted by its distance from the block's end. The sums before each block are summed up as they go.
void FletcherVector(const quint8* p, qsizetype size, quint8& sum, quint8& sumOfSums) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i firstWeights = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i lastWeights = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    __m128i totals = zero;       // two 64-bit lanes of byte totals
    __m128i totalsBefore = zero; // the same summed before each block
    __m128i weighted = zero;     // four 32-bit lanes
    const qsizetype blocks = size / 16;
    for (qsizetype k = 0; k < blocks; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        totalsBefore = _mm_add_epi64(totalsBefore, totals);
        totals = _mm_add_epi64(totals, _mm_sad_epu8(v, zero));
        weighted = _mm_add_epi32(weighted, _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(v, zero), firstWeights),
                                                         _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), lastWeights)));
    }
    alignas(16) quint64 t[2], tb[2];
    alignas(16) quint32 w[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(t), totals);
    _mm_store_si128(reinterpret_cast<__m128i*>(tb), totalsBefore);
    _mm_store_si128(reinterpret_cast<__m128i*>(w), weighted);
    // Everything wraps at 256 in the end, so wider words may wrap wherever they like.
    quint32 a = sum;
    quint32 b = sumOfSums;
    b += 16 * (quint32(blocks) * a + quint32(tb[0] + tb[1])) + w[0] + w[1] + w[2] + w[3];
    a += quint32(t[0] + t[1]);
    sum = quint8(a);
    sumOfSums = quint8(b);
    Fletcher(p + 16 * blocks, size - 16 * blocks, sum, sumOfSums);
}
#endif

quint8 Parity(const quint8* p, qsizetype size) {
    quint64 word = 0;
    qsizetype i = 0;
    for (; i + 8 <= size; i += 8) {
        quint64 next;
        std::memcpy(&next, p + i, sizeof next);
        word ^= next;
    }
    for (int shift = 32; shift >= 8; shift /= 2)
        word ^= word >> shift;
    quint8 parity = quint8(word);
    for (; i < size; ++i)
        parity ^= p[i];
    return parity;
}

// The CRC is linear: crc(A B) = crc(A) * x^(8|B|) + crc(B) mod the polynomial, so crc(B) needs only the running
// values at B's two ends and this product.
constexpr quint32 MultiplyMod(quint32 a, quint32 b) {
    // Carry-less, four bits of b at a time, then reduced a byte at a time as the CRC itself is.
    std::array<quint64, 16> multiples{};
    for (int k = 1; k < 16; ++k)
        multiples[k] = (multiples[k >> 1] << 1) ^ (k & 1 ? a : 0);
    quint64 product = 0;
    for (int shift = 20; shift >= 0; shift -= 4)
        product = (product << 4) ^ multiples[(b >> shift) & 0xF];
    for (int k = 5; k >= 3; --k) {
        const quint64 top = (product >> (8 * k)) & 0xFF;
        product ^= (top << (8 * k)) ^ (quint64(Crc24qTable[top]) << (8 * (k - 3)));
    }
    return quint32(product);
}

constexpr qsizetype MaxCrcSpan = TFrameScanner::MaxRtcmLength - 3;

constexpr std::array<quint32, MaxCrcSpan + 1> MakeByteShiftTable() {
    std::array<quint32, MaxCrcSpan + 1> table{};
    table[0] = 1;
    for (qsizetype n = 1; n <= MaxCrcSpan; ++n)
        table[n] = MultiplyMod(table[n - 1], 0x100);
    return table;
}
// x^(8n) mod the polynomial.
constexpr std::array<quint32, MaxCrcSpan + 1> ByteShift = MakeByteShiftTable();

constexpr bool EndsText(quint8 c) {
    return c == '*' || c < 0x20 || c > 0x7E;
}

constexpr std::array<bool, 256> MakeStartTable() {
    std::array<bool, 256> table{};
    table[RtcmPreamble] = table[UbxSync1] = table['$'] = table['!'] = true;
    return table;
}
constexpr std::array<bool, 256> IsStart = MakeStartTable();

qsizetype NextStartBytewise(const char* p, qsizetype from, qsizetype end) {
    while (from < end && !IsStart[quint8(p[from])])
        ++from;
    return from;
}

// The first byte in [from, end) that ends a sentence body, or end.
qsizetype TextStopBytewise(const quint8* p, qsizetype from, qsizetype end) {
    while (from < end && !EndsText(p[from]))
        ++from;
    return from;
}

#if defined(__SSE2__)
// A start whose next byte rules it out (reserved bits of an RTCM 3 length, no second UBX sync byte, no address after
// '$' or '!') is counted here as the bad candidate it is, as Examine would count it: in random bytes a start comes
// every 64 bytes, and most are settled so without leaving the loop.
struct TRejected {
    unsigned rtcm, ubx, nmea;
};

// The counts are kept in registers while the loop runs. In random bytes every other block of 32 holds a start, too
// often and too unforeseeably for a branch on them to pay.
struct TRejectedCounts {
    qint64 rtcm = 0, ubx = 0, nmea = 0;

    void Add(const TRejected& rejected, unsigned good) {
        const unsigned before = good ? (1U << std::countr_zero(good)) - 1 : ~0U;
        rtcm += std::popcount(rejected.rtcm & before);
        ubx += std::popcount(rejected.ubx & before);
        nmea += std::popcount(rejected.nmea & before);
    }
    void AddTo(std::array<qint64, 3>& bad) const {
        bad[int(TProtocol::Rtcm3)] += rtcm;
        bad[int(TProtocol::Ubx)] += ubx;
        bad[int(TProtocol::Nmea)] += nmea;
    }
};

qsizetype NextStartVector(const char* p, qsizetype from, qsizetype end, std::array<qint64, 3>& bad) {
    const __m128i rtcm = _mm_set1_epi8(char(RtcmPreamble));
    const __m128i ubx = _mm_set1_epi8(char(UbxSync1));
    const __m128i sync2 = _mm_set1_epi8(char(UbxSync2));
    const __m128i dollar = _mm_set1_epi8('$');
    const __m128i bang = _mm_set1_epi8('!');
    const __m128i reserved = _mm_set1_epi8(char(0xFC));
    const __m128i digit0 = _mm_set1_epi8('0');
    const __m128i nine = _mm_set1_epi8(9);
    const __m128i letterA = _mm_set1_epi8('A');
    const __m128i letters = _mm_set1_epi8(25);
    TRejectedCounts counts;
    // The next byte of each is read too, so the last byte of the range is left to the bytewise search.
    for (; from + 17 <= end; from += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from));
        const __m128i isRtcm = _mm_cmpeq_epi8(v, rtcm);
        const __m128i isUbx = _mm_cmpeq_epi8(v, ubx);
        const __m128i isNmea = _mm_or_si128(_mm_cmpeq_epi8(v, dollar), _mm_cmpeq_epi8(v, bang));
        const unsigned starts = unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(isRtcm, isUbx), isNmea)));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from + 1));
        const __m128i lengthOk = _mm_cmpeq_epi8(_mm_and_si128(next, reserved), _mm_setzero_si128());
        const __m128i digit = _mm_sub_epi8(next, digit0);
        const __m128i letter = _mm_sub_epi8(next, letterA);
        const __m128i addressOk = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(digit, nine), digit),
                                               _mm_cmpeq_epi8(_mm_min_epu8(letter, letters), letter));
        const TRejected rejected = {unsigned(_mm_movemask_epi8(_mm_andnot_si128(lengthOk, isRtcm))),
                                    unsigned(_mm_movemask_epi8(_mm_andnot_si128(_mm_cmpeq_epi8(next, sync2), isUbx))),
                                    unsigned(_mm_movemask_epi8(_mm_andnot_si128(addressOk, isNmea)))};
        const unsigned good = starts & ~(rejected.rtcm | rejected.ubx | rejected.nmea);
        counts.Add(rejected, good);
        if (good) {
            counts.AddTo(bad);
            return from + std::countr_zero(good);
        }
    }
    counts.AddTo(bad);
    return NextStartBytewise(p, from, end);
}

#if defined(__x86_64__) || defined(__i386__)
#define VANTREL_AVX2_SEARCH 1
// The same 32 bytes at a time.
__attribute__((target("avx2"))) qsizetype NextStartAvx2(const char* p, qsizetype from, qsizetype end,
                                                        std::array<qint64, 3>& bad) {
    const __m256i rtcm = _mm256_set1_epi8(char(RtcmPreamble));
    const __m256i ubx = _mm256_set1_epi8(char(UbxSync1));
    const __m256i sync2 = _mm256_set1_epi8(char(UbxSync2));
    const __m256i dollar = _mm256_set1_epi8('$');
    const __m256i bang = _mm256_set1_epi8('!');
    const __m256i reserved = _mm256_set1_epi8(char(0xFC));
    const __m256i digit0 = _mm256_set1_epi8('0');
    const __m256i nine = _mm256_set1_epi8(9);
    const __m256i letterA = _mm256_set1_epi8('A');
    const __m256i letters = _mm256_set1_epi8(25);
    TRejectedCounts counts;
    for (; from + 33 <= end; from += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + from));
        const __m256i isRtcm = _mm256_cmpeq_epi8(v, rtcm);
        const __m256i isUbx = _mm256_cmpeq_epi8(v, ubx);
        const __m256i isNmea = _mm256_or_si256(_mm256_cmpeq_epi8(v, dollar), _mm256_cmpeq_epi8(v, bang));
        const unsigned starts = unsigned(_mm256_movemask_epi8(_mm256_or_si256(_mm256_or_si256(isRtcm, isUbx), isNmea)));
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + from + 1));
        const __m256i lengthOk = _mm256_cmpeq_epi8(_mm256_and_si256(next, reserved), _mm256_setzero_si256());
        const __m256i digit = _mm256_sub_epi8(next, digit0);
        const __m256i letter = _mm256_sub_epi8(next, letterA);
        const __m256i addressOk = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(digit, nine), digit),
                                                  _mm256_cmpeq_epi8(_mm256_min_epu8(letter, letters), letter));
        const TRejected rejected = {
            unsigned(_mm256_movemask_epi8(_mm256_andnot_si256(lengthOk, isRtcm))),
            unsigned(_mm256_movemask_epi8(_mm256_andnot_si256(_mm256_cmpeq_epi8(next, sync2), isUbx))),
            unsigned(_mm256_movemask_epi8(_mm256_andnot_si256(addressOk, isNmea)))};
        const unsigned good = starts & ~(rejected.rtcm | rejected.ubx | rejected.nmea);
        counts.Add(rejected, good);
        if (good) {
            counts.AddTo(bad);
            return from + std::countr_zero(good);
        }
    }
    counts.AddTo(bad);
    return NextStartVector(p, from, end, bad);
}

bool Avx2Available() {
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2");
    }();
    return available;
}
#endif

qsizetype TextStopVector(const quint8* p, qsizetype from, qsizetype end) {
    // As signed bytes, the printable ones are those above 0x1F and below 0x7F.
    const __m128i belowPrintable = _mm_set1_epi8(0x1F);
    const __m128i delete_ = _mm_set1_epi8(0x7F);
    const __m128i star = _mm_set1_epi8('*');
    for (; from + 16 <= end; from += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from));
        const __m128i text = _mm_andnot_si128(
            _mm_cmpeq_epi8(v, star), _mm_and_si128(_mm_cmpgt_epi8(v, belowPrintable), _mm_cmplt_epi8(v, delete_)));
        if (const int stops = _mm_movemask_epi8(text) ^ 0xFFFF)
            return from + std::countr_zero(unsigned(stops));
    }
    return TextStopBytewise(p, from, end);
}
#endif

constexpr bool StartsAddress(quint8 c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

int HexValue(quint8 c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

TFrameScanner::TFrameScanner(TSearch search)
    : m_vector(HasVectorSearch && search == TSearch::Vector),
      m_foldedCrc(search == TSearch::Vector && FoldedCrcAvailable()) {
    m_held.reserve(MaxHeld);
    m_joined.reserve(MaxHeld + MaxUbxLength);
    m_sums.reserve(2 * MaxUbxLength + 1);
    Restart();
}

bool TFrameScanner::HasFoldedCrc() {
    return FoldedCrcAvailable();
}

quint32 TFrameScanner::Crc24q(const char* data, qsizetype size, TCrc how) {
    const auto* p = reinterpret_cast<const quint8*>(data);
#if defined(VANTREL_FOLDED_CRC)
    if (how == TCrc::Folded && FoldedCrcAvailable())
        return Crc24qFolded(p, size);
#else
    Q_UNUSED(how);
#endif
    return Crc24qSliced(p, size);
}

TFrameScanner::TSums TFrameScanner::SumsAt(const quint8* p, qsizetype position) {
    for (qsizetype k = m_sumsFrom + qsizetype(m_sums.size()) - 1; k < position; ++k) {
        TSums next = m_sums.back();
        next.crc = ((next.crc << 8) ^ Crc24qTable[((next.crc >> 16) ^ p[k]) & 0xFF]) & 0xFFFFFF;
        next.sum = quint8(next.sum + p[k]);
        next.sumOfSums = quint8(next.sumOfSums + next.sum);
        next.parity ^= p[k];
        m_sums.push_back(next);
        ++m_checksumBytes;
    }
    return m_sums[std::size_t(position - m_sumsFrom)];
}

TFrameScanner::TSums TFrameScanner::SumsOver(const quint8* p, qsizetype from, qsizetype to, TSum kind) {
    if (from >= m_checkedTo) {
        // Bytes no check has read yet: reading them once here costs less than keeping running sums.
        m_checkedTo = to;
        m_checksumBytes += to - from;
        // Each answer is made whole where it is returned: fields written one by one and read back as one
        // word stall the store buffer, at every frame.
        switch (kind) {
        case TSum::Crc:
#if defined(VANTREL_FOLDED_CRC)
            if (m_foldedCrc)
                return TSums{Crc24qFolded(p + from, to - from), 0, 0, 0};
#endif
            return TSums{Crc24qSliced(p + from, to - from), 0, 0, 0};
        case TSum::Fletcher: {
            quint8 sum = 0;
            quint8 sumOfSums = 0;
#if defined(__SSE2__)
            if (m_vector)
                FletcherVector(p + from, to - from, sum, sumOfSums);
            else
#endif
                Fletcher(p + from, to - from, sum, sumOfSums);
            return TSums{0, sum, sumOfSums, 0};
        }
        case TSum::Parity:
            return TSums{0, 0, 0, Parity(p + from, to - from)};
        }
        return TSums{};
    }
    TSums sums;
    if (from > m_sumsFrom + qsizetype(m_sums.size()) - 1) {
        m_sums.assign(1, TSums{});
        m_sumsFrom = from;
    }
    const TSums last = SumsAt(p, to);
    const TSums first = SumsAt(p, from);
    switch (kind) {
    case TSum::Crc:
        sums.crc = last.crc ^ MultiplyMod(first.crc, ByteShift[std::size_t(to - from)]);
        break;
    case TSum::Fletcher:
        sums.sum = quint8(last.sum - first.sum);
        sums.sumOfSums = quint8(last.sumOfSums - first.sumOfSums - quint32(to - from) * first.sum);
        break;
    case TSum::Parity:
        sums.parity = last.parity ^ first.parity;
        break;
    }
    return sums;
}

// The first byte in [from, end) that ends a sentence body, or end.
qsizetype TFrameScanner::TextStop(const quint8* p, qsizetype from, qsizetype end) {
    if (m_textTo < from) {
        m_textTo = from;
        m_textStop = false;
    }
    // A storm of starts asks for a byte or two more each time, cheaper to look at here; a sentence's body is long.
    while (!m_textStop && m_textTo < end) {
        if (end - m_textTo >= 16) {
            ExtendText(p, end);
            break;
        }
        ++m_checksumBytes;
        if (EndsText(p[m_textTo]))
            m_textStop = true;
        else
            ++m_textTo;
    }
    return m_textStop && m_textTo < end ? m_textTo : end;
}

void TFrameScanner::ExtendText(const quint8* p, qsizetype end) {
#if defined(__SSE2__)
    const qsizetype stop = m_vector ? TextStopVector(p, m_textTo, end) : TextStopBytewise(p, m_textTo, end);
#else
    const qsizetype stop = TextStopBytewise(p, m_textTo, end);
#endif
    m_textStop = stop < end;
    m_checksumBytes += stop - m_textTo + (m_textStop ? 1 : 0);
    m_textTo = stop;
}

qsizetype TFrameScanner::NextStart(const char* p, qsizetype from, qsizetype end) {
#if defined(VANTREL_AVX2_SEARCH)
    if (m_vector && Avx2Available())
        return NextStartAvx2(p, from, end, m_bad);
#endif
#if defined(__SSE2__)
    if (m_vector)
        return NextStartVector(p, from, end, m_bad);
#endif
    return NextStartBytewise(p, from, end);
}

void TFrameScanner::DropSumsBefore(qsizetype position) {
    const qsizetype last = m_sumsFrom + qsizetype(m_sums.size()) - 1;
    if (position > last) {
        m_sums.assign(1, TSums{});
    } else {
        m_sums.erase(m_sums.begin(), m_sums.begin() + (position - m_sumsFrom));
    }
    m_sumsFrom = position;
}

void TFrameScanner::Rebase(qsizetype position) {
    DropSumsBefore(position);
    m_sumsFrom = 0;
    m_checkedTo = std::max<qsizetype>(0, m_checkedTo - position);
    m_textTo -= position;
    if (m_textTo < 0) {
        m_textTo = 0;
        m_textStop = false;
    }
}

void TFrameScanner::Restart() {
    m_sums.assign(1, TSums{});
    m_sumsFrom = 0;
    m_checkedTo = 0;
    m_textTo = 0;
    m_textStop = false;
}

TFrameScanner::TCandidate TFrameScanner::Examine(const quint8* buffer, qsizetype at, qsizetype size) {
    const quint8* p = buffer + at;
    const qsizetype available = size - at;
    if (p[0] == RtcmPreamble) {
        if (available < 2)
            return {TVerdict::NeedMore, TProtocol::Rtcm3, 0};
        if (p[1] & 0xFC)
            return {TVerdict::Bad, TProtocol::Rtcm3, 0};
        if (available < 3)
            return {TVerdict::NeedMore, TProtocol::Rtcm3, 0};
        const qsizetype length = 3 + (((p[1] & 0x03) << 8) | p[2]) + 3;
        if (available < length)
            return {TVerdict::NeedMore, TProtocol::Rtcm3, 0};
        const quint32 sent = (quint32(p[length - 3]) << 16) | (quint32(p[length - 2]) << 8) | p[length - 1];
        const quint32 crc = SumsOver(buffer, at, at + length - 3, TSum::Crc).crc;
        return {crc == sent ? TVerdict::Frame : TVerdict::Bad, TProtocol::Rtcm3, length};
    }
    if (p[0] == UbxSync1) {
        if (available < 2)
            return {TVerdict::NeedMore, TProtocol::Ubx, 0};
        if (p[1] != UbxSync2)
            return {TVerdict::Bad, TProtocol::Ubx, 0};
        if (available < 6)
            return {TVerdict::NeedMore, TProtocol::Ubx, 0};
        const qsizetype payload = p[4] | (p[5] << 8);
        if (payload > MaxUbxPayload)
            return {TVerdict::Bad, TProtocol::Ubx, 0};
        const qsizetype length = 6 + payload + 2;
        if (available < length)
            return {TVerdict::NeedMore, TProtocol::Ubx, 0};
        const TSums sums = SumsOver(buffer, at + 2, at + length - 2, TSum::Fletcher);
        return {sums.sum == p[length - 2] && sums.sumOfSums == p[length - 1] ? TVerdict::Frame : TVerdict::Bad,
                TProtocol::Ubx, length};
    }
    // '$' or '!': an address that starts with a capital or a digit, printable characters up to '*', two hex digits,
    // CR LF.
    if (available >= 2 && !StartsAddress(p[1]))
        return {TVerdict::Bad, TProtocol::Nmea, 0};
    const qsizetype reach = std::min(available, MaxNmeaLength - 4);
    const qsizetype i = TextStop(buffer, at + 1, at + reach) - at;
    if (i == reach)
        return {reach == MaxNmeaLength - 4 ? TVerdict::Bad : TVerdict::NeedMore, TProtocol::Nmea, 0};
    if (p[i] != '*' || i == 1)
        return {TVerdict::Bad, TProtocol::Nmea, 0};
    const qsizetype length = i + 5;
    for (qsizetype k = i + 1; k < std::min(available, length); ++k) {
        const bool fits = k < i + 3 ? HexValue(p[k]) >= 0 : p[k] == (k == i + 3 ? '\r' : '\n');
        if (!fits)
            return {TVerdict::Bad, TProtocol::Nmea, 0};
    }
    if (available < length)
        return {TVerdict::NeedMore, TProtocol::Nmea, 0};
    const bool matches =
        HexValue(p[i + 1]) * 16 + HexValue(p[i + 2]) == SumsOver(buffer, at + 1, at + i, TSum::Parity).parity;
    return {matches ? TVerdict::Frame : TVerdict::Bad, TProtocol::Nmea, length};
}

qsizetype TFrameScanner::Scan(const char* p, qsizetype size, qsizetype limit, bool& pending, TFrameSink sink,
                              void* context) {
    pending = false;
    qsizetype at = 0;
    while (at < limit) {
        // Sums behind the scan are never asked for again; dropping them keeps a long chunk from growing them.
        if (at - m_sumsFrom > MaxUbxLength)
            DropSumsBefore(at);
        // In a storm of starts, one look settles the start that is right here.
        const qsizetype start = IsStart[quint8(p[at])] ? at : NextStart(p, at + 1, limit);
        m_unframed += start - at;
        at = start;
        if (at == limit)
            break;
        const TCandidate candidate = Examine(reinterpret_cast<const quint8*>(p), at, size);
        switch (candidate.verdict) {
        case TVerdict::NeedMore:
            if (m_final) {
                ++m_unframed;
                ++at;
                break;
            }
            pending = true;
            return at;
        case TVerdict::Bad:
            ++m_bad[Index(candidate.protocol)];
            ++m_unframed;
            ++at;
            break;
        case TVerdict::Frame:
            ++m_frames[Index(candidate.protocol)];
            if (sink)
                sink(context, TFrame(candidate.protocol, QByteArray::fromRawData(p + at, candidate.length)));
            at += candidate.length;
            break;
        }
    }
    return at;
}

namespace {
void CallFunction(void* context, const TFrame& frame) {
    (*static_cast<const std::function<void(const TFrame&)>*>(context))(frame);
}
} // namespace

void TFrameScanner::Feed(const char* data, qsizetype size, const std::function<void(const TFrame&)>& onFrame) {
    Feed(data, size, onFrame ? &CallFunction : nullptr, const_cast<std::function<void(const TFrame&)>*>(&onFrame));
}

void TFrameScanner::Finish(const std::function<void(const TFrame&)>& onFrame) {
    Finish(onFrame ? &CallFunction : nullptr, const_cast<std::function<void(const TFrame&)>*>(&onFrame));
}

void TFrameScanner::Feed(const char* data, qsizetype size, TFrameSink sink, void* context) {
    if (size <= 0)
        return;
    qsizetype from = 0;
    if (!m_held.empty()) {
        // Enough of the new chunk to settle every candidate that starts in the held bytes.
        const qsizetype held = qsizetype(m_held.size());
        const qsizetype taken = std::min(size, MaxUbxLength);
        m_joined.assign(m_held.begin(), m_held.end());
        m_joined.insert(m_joined.end(), data, data + taken);
        m_held.clear();
        bool pending = false;
        const qsizetype at = Scan(m_joined.data(), qsizetype(m_joined.size()), held, pending, sink, context);
        if (pending) {
            // Only possible when the whole chunk was taken and is still not enough.
            m_held.assign(m_joined.begin() + at, m_joined.end());
            Rebase(at);
            return;
        }
        from = at - held;
        Rebase(at);
    } else {
        Restart();
    }
    bool pending = false;
    const qsizetype at = from + Scan(data + from, size - from, size - from, pending, sink, context);
    if (pending) {
        m_held.assign(data + at, data + size);
        Rebase(at - from);
    }
}

void TFrameScanner::Finish(TFrameSink sink, void* context) {
    if (!m_held.empty()) {
        m_joined.assign(m_held.begin(), m_held.end());
        m_held.clear();
        m_final = true;
        bool pending = false;
        const qsizetype size = qsizetype(m_joined.size());
        try {
            Scan(m_joined.data(), size, size, pending, sink, context);
        } catch (...) {
            m_final = false;
            Restart();
            throw;
        }
        m_final = false;
    }
    Restart();
}

void TFrameScanner::Reset() {
    m_unframed += qsizetype(m_held.size());
    m_held.clear();
    Restart();
}
