/* Level-1 peak entries from packed frames.
 *
 * A packed sample q of b bits is the VukoSample q * 2^(32 - b), so min and
 * max are taken over q and shifted at the end, and the sum of squares is
 * the sum of q^2 shifted by 2 (32 - b). Per width the sum over one entry
 * (256 samples) fits a narrow integer: q^2 <= 2^14 for 8 bits (32-bit
 * sum), 2^30 for 16 and 2^46 for 24 bits (64-bit sums); for 32 bits the
 * squares (<= 2^62) are split into their high and low 32 bits, each summed
 * in 64 bits. Loops of that shape are vectorised; the widths' functions
 * are built for AVX2 too and chosen when the processor has it. */
#include "VukoPeakKernels.h"

#include <string.h>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "packed samples are little-endian");

#define VUKO_INLINE inline __attribute__((always_inline))

namespace
{

constexpr int64_t L1 = VUKO_PEAKS_LEVEL1_FRAMES;

/* The signed value q of a packed sample; uFlip is the top bit of the
 * width for offset binary, else 0. */
template <int Bits> VUKO_INLINE int32_t LoadPacked(const uint8_t *p, uint32_t uFlip);

template <> VUKO_INLINE int32_t LoadPacked<8>(const uint8_t *p, uint32_t uFlip)
{
    return (int8_t)(uint8_t)(p[0] ^ uFlip);
}
template <> VUKO_INLINE int32_t LoadPacked<16>(const uint8_t *p, uint32_t uFlip)
{
    uint16_t w;
    memcpy(&w, p, sizeof w);
    return (int16_t)(uint16_t)(w ^ uFlip);
}
template <> VUKO_INLINE int32_t LoadPacked<24>(const uint8_t *p, uint32_t uFlip)
{
    const uint32_t w = ((uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16)) ^ uFlip;
    return (int32_t)(w << 8) >> 8;
}
/* The same with one load of four bytes: the byte after the sample must be
 * readable. */
VUKO_INLINE int32_t LoadPacked24Wide(const uint8_t *p, uint32_t uFlip)
{
    uint32_t w;
    memcpy(&w, p, sizeof w);
    return (int32_t)((w ^ uFlip) << 8) >> 8;
}

template <> VUKO_INLINE int32_t LoadPacked<32>(const uint8_t *p, uint32_t uFlip)
{
    uint32_t w;
    memcpy(&w, p, sizeof w);
    return (int32_t)(w ^ uFlip);
}

template <int Bits>
VUKO_INLINE VukoPeakEntry MakeEntry(int32_t lo, int32_t hi, unsigned __int128 Squares)
{
    VukoPeakEntry Entry;
    Entry.iMin = (int32_t)((uint32_t)lo << (32 - Bits));
    Entry.iMax = (int32_t)((uint32_t)hi << (32 - Bits));
    Squares <<= 2 * (32 - Bits);
    Entry.uSquaresLow = (uint64_t)Squares;
    Entry.uSquaresHigh = (uint64_t)(Squares >> 64);
    return Entry;
}

/* Min, max and sum of squares of the values q(j), j < m (1 .. 256). */
template <int Bits, typename Fn> VUKO_INLINE VukoPeakEntry SumsOf(int64_t m, Fn q)
{
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    if constexpr (Bits == 8) {
        uint32_t s = 0;
        for (int64_t j = 0; j < m; j++) {
            const int32_t v = q(j);
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
            s += (uint32_t)(v * v);
        }
        return MakeEntry<8>(lo, hi, s);
    } else if constexpr (Bits == 16) {
        uint64_t s = 0;
        for (int64_t j = 0; j < m; j++) {
            const int32_t v = q(j);
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
            s += (uint32_t)(v * v);
        }
        return MakeEntry<16>(lo, hi, s);
    } else if constexpr (Bits == 24) {
        uint64_t s = 0;
        for (int64_t j = 0; j < m; j++) {
            const int32_t v = q(j);
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
            s += (uint64_t)((int64_t)v * v);
        }
        return MakeEntry<24>(lo, hi, s);
    } else {
        uint64_t sHigh = 0, sLow = 0;
        for (int64_t j = 0; j < m; j++) {
            const int32_t v = q(j);
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
            const uint64_t sq = (uint64_t)((int64_t)v * v);
            sHigh += sq >> 32;
            sLow += sq & 0xFFFFFFFFu;
        }
        return MakeEntry<32>(lo, hi, ((unsigned __int128)sHigh << 32) + sLow);
    }
}

/* One entry of m (1 .. 256) samples f bytes apart; a constant kFrame
 * (> 0) stands for f so the loop can be vectorised. Three-byte samples
 * and samples of other frame sizes are gathered first (a loop that is not
 * vectorised), so that at least the sums are. */
template <int Bits, int64_t kFrame, bool bWide = false>
VUKO_INLINE VukoPeakEntry EntryOf(const uint8_t *__restrict p, int64_t f, int64_t m, uint32_t uFlip)
{
    if (kFrame > 0)
        f = kFrame;
    auto Load = [=](int64_t j) {
        if constexpr (Bits == 24 && bWide)
            return LoadPacked24Wide(p + j * f, uFlip);
        else
            return LoadPacked<Bits>(p + j * f, uFlip);
    };
    if constexpr (Bits == 24 || kFrame == 0) {
        int32_t aq[L1];
        for (int64_t j = 0; j < m; j++)
            aq[j] = Load(j);
        return SumsOf<Bits>(m, [&](int64_t j) { return aq[j]; });
    } else {
        return SumsOf<Bits>(m, Load);
    }
}

/* Entries of n frames from an entry boundary; whole entries get the
 * constant length. */
template <int Bits, int64_t kFrame>
VUKO_INLINE void Entries(const uint8_t *p, int64_t f, int64_t n, uint32_t uFlip,
                         VukoPeakEntry *pLevel1)
{
    if (kFrame > 0)
        f = kFrame;
    int64_t i = 0;
    /* 24-bit samples are loaded four bytes at a time but in the last entry,
     * whose last sample may end the buffer. */
    for (; i + L1 < n; i += L1)
        *pLevel1++ = EntryOf<Bits, kFrame, Bits == 24>(p + i * f, f, L1, uFlip);
    if (i + L1 == n) {
        *pLevel1 = EntryOf<Bits, kFrame>(p + i * f, f, L1, uFlip);
        return;
    }
    if (i < n)
        *pLevel1 = EntryOf<Bits, kFrame>(p + i * f, f, n - i, uFlip);
}

/* Per width: mono, stereo (frames of F1 and F2 bytes) and any other frame
 * size. */
template <int Bits, int64_t F1, int64_t F2>
VUKO_INLINE void FramesOf(const uint8_t *p, int64_t f, int64_t n, uint32_t uFlip,
                          VukoPeakEntry *pLevel1)
{
    if (f == F1)
        Entries<Bits, F1>(p, f, n, uFlip, pLevel1);
    else if (f == F2)
        Entries<Bits, F2>(p, f, n, uFlip, pLevel1);
    else
        Entries<Bits, 0>(p, f, n, uFlip, pLevel1);
}

/* The same built twice: for any x86-64 and for processors with AVX2,
 * chosen at run time (a plain test, not an ifunc, whose resolver would
 * run before a sanitizer's run-time is up). */
template <int Bits, int64_t F1, int64_t F2>
void FramesPlain(const uint8_t *p, int64_t f, int64_t n, uint32_t uFlip, VukoPeakEntry *pLevel1)
{
    FramesOf<Bits, F1, F2>(p, f, n, uFlip, pLevel1);
}

template <int Bits, int64_t F1, int64_t F2>
__attribute__((target("avx2"))) void FramesAvx2(const uint8_t *p, int64_t f, int64_t n,
                                                uint32_t uFlip, VukoPeakEntry *pLevel1)
{
    FramesOf<Bits, F1, F2>(p, f, n, uFlip, pLevel1);
}

template <int Bits, int64_t F1, int64_t F2>
void Frames(const uint8_t *p, int64_t f, int64_t n, uint32_t uFlip, VukoPeakEntry *pLevel1)
{
    static const bool bAvx2 = __builtin_cpu_supports("avx2");
    if (bAvx2)
        FramesAvx2<Bits, F1, F2>(p, f, n, uFlip, pLevel1);
    else
        FramesPlain<Bits, F1, F2>(p, f, n, uFlip, pLevel1);
}

} // namespace

bool VukoPeaks_SummariseFrames(const uint8_t *pFrames, int32_t iChannels, int32_t iChannel,
                               int32_t iBits, int32_t iIsSigned, int64_t i64Count,
                               VukoPeakEntry *pLevel1)
{
    const int64_t b = iBits / 8;
    const int64_t f = b * iChannels;
    const uint8_t *p = pFrames + b * iChannel;
    if (iBits != 8 && iBits != 16 && iBits != 24 && iBits != 32)
        return false;
    const uint32_t uFlip = iIsSigned ? 0u : 1u << (iBits - 1);
    if (i64Count <= 0)
        return true;
    switch (iBits) {
    case 8:
        Frames<8, 1, 2>(p, f, i64Count, uFlip, pLevel1);
        return true;
    case 16:
        Frames<16, 2, 4>(p, f, i64Count, uFlip, pLevel1);
        return true;
    case 24:
        Frames<24, 3, 6>(p, f, i64Count, uFlip, pLevel1);
        return true;
    case 32:
        Frames<32, 4, 8>(p, f, i64Count, uFlip, pLevel1);
        return true;
    default:
        return false;
    }
}

void VukoPeaks_SummariseSamples(const VukoSample *pSamples, int64_t i64Count,
                                VukoPeakEntry *pLevel1)
{
    VukoPeaks_SummariseFrames(reinterpret_cast<const uint8_t *>(pSamples), 1, 0, 32, 1, i64Count,
                              pLevel1);
}
