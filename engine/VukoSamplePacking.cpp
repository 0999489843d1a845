/* Packed samples <-> VukoSample: 8, 16, 24 and 32 bits, little-endian,
 * signed or offset binary, one by one, strided, or one channel of
 * interleaved frames at a time. */
#include "VukoSamplePacking.h"

#include <stdint.h>
#include <string.h>

// Converts samples between packed integers of 8 to 32 bits and VukoSample, which holds the packed
// bits at the top of a 32-bit word with zeros below. Offset binary differs from signed in the top
// bit alone, so both directions XOR with 0x80000000 for unsigned data and with 0 otherwise. The
// strided loops at the end do the general work and also serve the single-sample calls. The channel
// functions choose a whole-word loop for common frame layouts and fall back to the strided loops
// for the rest. No state is kept between calls; the caller provides buffers that cover the whole
// count.
VukoSample VukoUnpackSample(const uint8_t *pSrc, int32_t iBits, int32_t iIsSigned)
{
    VukoSample s;
    // A stride of 0 will do, since only sample 0 is read.
    VukoUnpackSamples(pSrc, 0, 1, iBits, iIsSigned, &s);
    return s;
}

void VukoPackSample(VukoSample Sample, uint8_t *pDst, int32_t iBits, int32_t iIsSigned)
{
    VukoPackSamples(&Sample, 1, iBits, iIsSigned, pDst, 0);
}

/* Little-endian loads; memcpy lets the compiler use one load per sample. */
static inline uint32_t Load16(const uint8_t *p)
{
    // The copy also allows any alignment: packed 24-bit samples often start at odd addresses,
    // where reading through a cast pointer would be undefined.
    uint16_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}

static inline uint32_t Load32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}

// The loads and the word loops copy bytes in memory order, so a big-endian host would get the
// bytes of each sample reversed.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "packed samples are little-endian");

/* Sample i of a channel from the i-th word of the frames (a word holding
 * the whole frame): fn turns the word into the VukoSample. Groups of 16
 * with restrict-qualified pointers are a shape that the compiler
 * vectorises at -O2. */
template <typename Word, typename Fn>
static inline void UnpackWords(const uint8_t *__restrict pSrc, int64_t m,
                               VukoSample *__restrict pDst, Fn fn)
{
    // W is both the bytes copied and the step between frames, so a frame must be exactly one Word
    // long.
    constexpr int64_t W = sizeof(Word);
    int64_t i = 0;
    for (; i + 16 <= m; i += 16) {
        const uint8_t *__restrict s = pSrc + i * W;
        VukoSample *__restrict d = pDst + i;
        for (int64_t j = 0; j < 16; j++) {
            Word w;
            memcpy(&w, s + j * W, W);
            d[j] = (VukoSample)fn(w);
        }
    }
    // Takes the frames left over from the groups: with m = 35 the groups cover 0 to 31 and this
    // loop 32 to 34. With m of 0 or less neither loop runs.
    for (; i < m; i++) {
        Word w;
        memcpy(&w, pSrc + i * W, W);
        pDst[i] = (VukoSample)fn(w);
    }
}

/* The reverse: fn(old word, sample) gives the frame word with the sample
 * put in and the other channels' bytes kept. */
template <typename Word, typename Fn>
static inline void PackWords(const VukoSample *__restrict pSrc, int64_t m, uint8_t *__restrict pDst,
                             Fn fn)
{
    constexpr int64_t W = sizeof(Word);
    int64_t i = 0;
    for (; i + 16 <= m; i += 16) {
        const VukoSample *__restrict s = pSrc + i;
        uint8_t *__restrict d = pDst + i * W;
        for (int64_t j = 0; j < 16; j++) {
            // The old word is read before it is written because it may carry the other channel's
            // sample, which fn has to merge back.
            Word w;
            memcpy(&w, d + j * W, W);
            w = fn(w, (uint32_t)s[j]);
            memcpy(d + j * W, &w, W);
        }
    }
    for (; i < m; i++) {
        Word w;
        memcpy(&w, pDst + i * W, W);
        w = fn(w, (uint32_t)pSrc[i]);
        memcpy(pDst + i * W, &w, W);
    }
}

/* One channel of m frames of f bytes, its sample i64Offset bytes into each
 * frame. Mono and stereo of 8, 16 and 32 bits load whole frames; other
 * layouts go sample by sample. */
void VukoUnpackChannelOfFrames(const uint8_t *__restrict pFrames, int64_t f, int64_t i64Offset,
                               int64_t m, int32_t iBits, int32_t iIsSigned,
                               VukoSample *__restrict pDst)
{
    // The flip moves the offset binary midpoint to zero: an unsigned 8-bit 0x80 becomes
    // 0x80000000, and the XOR makes it 0.
    const uint32_t fl = iIsSigned ? 0u : 0x80000000u;
    const int64_t b = iBits / 8;
    // The order of the tests matters: a two-channel branch without an offset test is reached only
    // when i64Offset is not 0, and takes the sample from the second half of the frame.
    if (b == 1 && f == 1)
        UnpackWords<uint8_t>(pFrames, m, pDst,
                             [fl](uint8_t w) { return ((uint32_t)w << 24) ^ fl; });
    else if (b == 1 && f == 2 && i64Offset == 0)
        UnpackWords<uint16_t>(pFrames, m, pDst,
                              [fl](uint16_t w) { return ((uint32_t)w << 24) ^ fl; });
    else if (b == 1 && f == 2)
        UnpackWords<uint16_t>(pFrames, m, pDst, [fl](uint16_t w) {
            // The second channel is the word's high byte. For the frame bytes 01 7F the word is
            // 0x7F01; shifted it is 0x7F010000, and the mask clears the first channel's 01,
            // leaving 0x7F000000.
            return (((uint32_t)w << 16) & 0xFF000000u) ^ fl;
        });
    else if (b == 2 && f == 2)
        UnpackWords<uint16_t>(pFrames, m, pDst,
                              [fl](uint16_t w) { return ((uint32_t)w << 16) ^ fl; });
    else if (b == 2 && f == 4 && i64Offset == 0)
        UnpackWords<uint32_t>(pFrames, m, pDst, [fl](uint32_t w) { return (w << 16) ^ fl; });
    else if (b == 2 && f == 4)
        UnpackWords<uint32_t>(pFrames, m, pDst,
                              [fl](uint32_t w) { return (w & 0xFFFF0000u) ^ fl; });
    else if (b == 4 && f == 4)
        UnpackWords<uint32_t>(pFrames, m, pDst, [fl](uint32_t w) { return w ^ fl; });
    else if (b == 4 && f == 8 && i64Offset == 0)
        UnpackWords<uint64_t>(pFrames, m, pDst, [fl](uint64_t w) { return (uint32_t)w ^ fl; });
    else if (b == 4 && f == 8)
        UnpackWords<uint64_t>(pFrames, m, pDst,
                              [fl](uint64_t w) { return (uint32_t)(w >> 32) ^ fl; });
    else
        VukoUnpackSamples(pFrames + i64Offset, f, m, iBits, iIsSigned, pDst);
}

/* The reverse into interleaved frames; the other channels' bytes stay. */
void VukoPackChannelIntoFrames(const VukoSample *__restrict pSrc, int64_t m, int32_t iBits,
                               int32_t iIsSigned, uint8_t *__restrict pFrames, int64_t f,
                               int64_t i64Offset)
{
    // The flip is applied to the full 32-bit sample before any shift, while the sign is still bit
    // 31.
    const uint32_t fl = iIsSigned ? 0u : 0x80000000u;
    const int64_t b = iBits / 8;
    if (b == 1 && f == 1)
        PackWords<uint8_t>(pSrc, m, pFrames,
                           [fl](uint8_t, uint32_t v) { return (uint8_t)((v ^ fl) >> 24); });
    else if (b == 1 && f == 2 && i64Offset == 0)
        PackWords<uint16_t>(pSrc, m, pFrames, [fl](uint16_t w, uint32_t v) {
            // Keeps the high byte and replaces the low one: old word 0x1234 with signed sample
            // 0x7F000000 gives 0x127F.
            return (uint16_t)((w & 0xFF00u) | ((v ^ fl) >> 24));
        });
    else if (b == 1 && f == 2)
        PackWords<uint16_t>(pSrc, m, pFrames, [fl](uint16_t w, uint32_t v) {
            // Shifting by 16 rather than 24 leaves the sample's top byte in bits 8 to 15: the same
            // 0x1234 and 0x7F000000 give 0x7F34.
            return (uint16_t)((w & 0x00FFu) | (((v ^ fl) >> 16) & 0xFF00u));
        });
    else if (b == 2 && f == 2)
        PackWords<uint16_t>(pSrc, m, pFrames,
                            [fl](uint16_t, uint32_t v) { return (uint16_t)((v ^ fl) >> 16); });
    else if (b == 2 && f == 4 && i64Offset == 0)
        PackWords<uint32_t>(pSrc, m, pFrames, [fl](uint32_t w, uint32_t v) {
            return (w & 0xFFFF0000u) | ((v ^ fl) >> 16);
        });
    else if (b == 2 && f == 4)
        PackWords<uint32_t>(pSrc, m, pFrames, [fl](uint32_t w, uint32_t v) {
            // The sample's top 16 bits already sit where the second channel belongs, so masking
            // replaces the shift.
            return (w & 0x0000FFFFu) | ((v ^ fl) & 0xFFFF0000u);
        });
    else if (b == 4 && f == 4)
        PackWords<uint32_t>(pSrc, m, pFrames, [fl](uint32_t, uint32_t v) { return v ^ fl; });
    else if (b == 4 && f == 8 && i64Offset == 0)
        PackWords<uint64_t>(pSrc, m, pFrames, [fl](uint64_t w, uint32_t v) {
            return (w & 0xFFFFFFFF00000000ull) | (uint64_t)(v ^ fl);
        });
    else if (b == 4 && f == 8)
        PackWords<uint64_t>(pSrc, m, pFrames, [fl](uint64_t w, uint32_t v) {
            // The sample is widened before the shift, because shifting a 32-bit value by 32 is
            // undefined.
            return (w & 0x00000000FFFFFFFFull) | ((uint64_t)(v ^ fl) << 32);
        });
    else
        VukoPackSamples(pSrc, m, iBits, iIsSigned, pFrames + i64Offset, f);
}

// Sample i starts at pSrc + i * iStride. The stride counts bytes, so it is iBits / 8 for adjacent
// samples and the frame size for one channel of interleaved data. The two buffers must not
// overlap.
void VukoUnpackSamples(const uint8_t *__restrict pSrc, int64_t iStride, int64_t iCount,
                       int32_t iBits, int32_t iIsSigned, VukoSample *__restrict pDst)
{
    const uint32_t uiFlip = iIsSigned ? 0u : 0x80000000u;
    switch (iBits) {
    case 8:
        for (int64_t i = 0; i < iCount; i++)
            pDst[i] = (VukoSample)(((uint32_t)pSrc[i * iStride] << 24) ^ uiFlip);
        break;
    case 16:
        for (int64_t i = 0; i < iCount; i++)
            pDst[i] = (VukoSample)((Load16(pSrc + i * iStride) << 16) ^ uiFlip);
        break;
    case 24:
        for (int64_t i = 0; i < iCount; i++) {
            const uint8_t *p = pSrc + i * iStride;
            // Reads exactly three bytes, so the last sample does not touch a byte past its end.
            // The bytes 01 02 03 give 0x0201 << 8 = 0x00020100, and with the third byte at the top
            // 0x03020100.
            pDst[i] = (VukoSample)(((Load16(p) << 8) | ((uint32_t)p[2] << 24)) ^ uiFlip);
        }
        break;
    case 32:
        for (int64_t i = 0; i < iCount; i++)
            pDst[i] = (VukoSample)(Load32(pSrc + i * iStride) ^ uiFlip);
        break;
    default:
        // Any other width gives silence. The test on iCount keeps a negative count from turning
        // into a huge size_t.
        memset(pDst, 0, iCount > 0 ? (size_t)iCount * sizeof(VukoSample) : 0);
        break;
    }
}

// Narrowing drops the low bits without rounding or dither: at 16 bits 0x7FFFFFFF becomes 0x7FFF,
// and -1 stays -1. Just iBits / 8 bytes are written at each stride, so the bytes of other channels
// in between are kept.
void VukoPackSamples(const VukoSample *pSrc, int64_t iCount, int32_t iBits, int32_t iIsSigned,
                     uint8_t *pDst, int64_t iStride)
{
    /* The top iBits bits of the (flipped) word are the packed sample:
     * dropping the bits below them equals the arithmetic shift right. */
    const uint32_t uiFlip = iIsSigned ? 0u : 0x80000000u;
    switch (iBits) {
    case 8:
        for (int64_t i = 0; i < iCount; i++, pDst += iStride)
            pDst[0] = (uint8_t)(((uint32_t)pSrc[i] ^ uiFlip) >> 24);
        break;
    case 16:
        for (int64_t i = 0; i < iCount; i++, pDst += iStride) {
            uint32_t w = (uint32_t)pSrc[i] ^ uiFlip;
            pDst[0] = (uint8_t)(w >> 16);
            pDst[1] = (uint8_t)(w >> 24);
        }
        break;
    case 24:
        for (int64_t i = 0; i < iCount; i++, pDst += iStride) {
            uint32_t w = (uint32_t)pSrc[i] ^ uiFlip;
            // Bits 0 to 7 are dropped and the other three bytes stored lowest first: 0x03020100
            // gives 01 02 03, the reverse of the 24-bit unpacking.
            pDst[0] = (uint8_t)(w >> 8);
            pDst[1] = (uint8_t)(w >> 16);
            pDst[2] = (uint8_t)(w >> 24);
        }
        break;
    case 32:
        for (int64_t i = 0; i < iCount; i++, pDst += iStride) {
            uint32_t w = (uint32_t)pSrc[i] ^ uiFlip;
            pDst[0] = (uint8_t)w;
            pDst[1] = (uint8_t)(w >> 8);
            pDst[2] = (uint8_t)(w >> 16);
            pDst[3] = (uint8_t)(w >> 24);
        }
        break;
    default:
        // Any other width leaves the destination as it was.
        break;
    }
}
