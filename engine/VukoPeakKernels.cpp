/* Level-1 peak entries from samples. */
#include "VukoPeakKernels.h"

namespace {

constexpr int64_t L1 = VUKO_PEAKS_LEVEL1_FRAMES;

int64_t Min64(int64_t a, int64_t b) { return a < b ? a : b; }

} // namespace

void VukoPeaks_SummariseSamples(const VukoSample *pSamples, int64_t i64Count,
                                VukoPeakEntry *pLevel1)
{
    for (int64_t i = 0; i < i64Count; i += L1) {
        VukoPeakSum Sum;
        Sum.AddSamples(pSamples + i, Min64(L1, i64Count - i));
        *pLevel1++ = Sum.ToEntry();
    }
}

/* One entry of 16-bit samples q: the VukoSample is q * 2^16, so its
 * square is q^2 * 2^32, and 256 values of q^2 (at most 2^30 each) fit 64
 * bits. Built with the vectoriser: this loop is the builder's hot path. */
template <int64_t kStride>
__attribute__((optimize("O3"))) static VukoPeakEntry Entry16(const int16_t *pSamples, int64_t iStride,
                                                             int64_t m, uint16_t uFlip)
{
    if (kStride > 0)
        iStride = kStride; /* a constant stride lets the loop be vectorised */
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    uint64_t uSquares = 0;
    for (int64_t j = 0; j < m; j++) {
        const int32_t q = (int16_t)((uint16_t)pSamples[j * iStride] ^ uFlip);
        lo = q < lo ? q : lo;
        hi = q > hi ? q : hi;
        uSquares += (uint32_t)(q * q);
    }
    VukoPeakEntry Entry;
    Entry.iMin = (int32_t)((uint32_t)lo << 16);
    Entry.iMax = (int32_t)((uint32_t)hi << 16);
    Entry.uSquaresLow = uSquares << 32;
    Entry.uSquaresHigh = uSquares >> 32;
    return Entry;
}

void VukoPeaks_SummariseFrames16(const uint8_t *pFrames, int32_t iChannels, int32_t iChannel,
                                 int32_t iIsSigned, int64_t i64Count, VukoPeakEntry *pLevel1)
{
    const int16_t *p = reinterpret_cast<const int16_t *>(pFrames) + iChannel;
    const uint16_t uFlip = iIsSigned ? 0 : 0x8000;
    for (int64_t i = 0; i < i64Count; i += L1) {
        const int16_t *q = p + i * iChannels;
        const int64_t m = Min64(L1, i64Count - i);
        *pLevel1++ = iChannels == 1   ? Entry16<1>(q, 1, m, uFlip)
                     : iChannels == 2 ? Entry16<2>(q, 2, m, uFlip)
                                      : Entry16<0>(q, iChannels, m, uFlip);
    }
}
