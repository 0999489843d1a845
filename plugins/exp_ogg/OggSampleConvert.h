/* Packed samples to the encoder's floats, -1 to just below 1. Header-only
 * so that the conversion table can be checked on its own. */
#ifndef OGG_SAMPLE_CONVERT_H
#define OGG_SAMPLE_CONVERT_H

#include <stdint.h>

/* The bit counts the conversion distinguishes; any other is read as 16,
 * except those narrower than two bytes, which are read as 8 so that no
 * sample reads beyond its own bytes. */
inline int32_t OggConversionBits(int32_t iBits)
{
    if (iBits == 8 || iBits == 24 || iBits == 32)
        return iBits;
    return iBits < 9 ? 8 : 16;
}

/* One sample: iBits of 8, 16, 24 or 32 (others as 16), least significant
 * byte first, two's complement when iIsSigned, else offset binary. */
inline float OggSampleToFloat(const uint8_t *p, int32_t iBits, int32_t iIsSigned)
{
    switch (OggConversionBits(iBits)) {
    case 8: {
        int32_t v = iIsSigned ? (int32_t)(int8_t)p[0] : (int32_t)p[0] - 128;
        return (float)v / 128.0f;
    }
    case 24: {
        uint32_t u = (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16);
        if (!iIsSigned)
            u ^= 0x800000u;
        int32_t v = (int32_t)(u << 8) >> 8; /* sign extension from bit 23 */
        return (float)v / 8388608.0f;
    }
    case 32: {
        uint32_t u = (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) |
                     ((uint32_t)p[3] << 24);
        if (!iIsSigned)
            u ^= 0x80000000u;
        return (float)((double)(int32_t)u / 2147483648.0);
    }
    default: {
        uint32_t u = (uint32_t)p[0] | ((uint32_t)p[1] << 8);
        if (!iIsSigned)
            u ^= 0x8000u;
        return (float)(int16_t)(uint16_t)u / 32768.0f;
    }
    }
}

/* iFrames interleaved frames of iChannels samples, cbSample bytes apart,
 * into one float array per channel. */
inline void OggFramesToFloats(const uint8_t *pSrc, int64_t iFrames, int32_t iChannels,
                              int32_t cbSample, int32_t iBits, int32_t iIsSigned,
                              float **apDst)
{
    const int64_t cbFrame = (int64_t)cbSample * iChannels;
    for (int32_t c = 0; c < iChannels; c++) {
        const uint8_t *p = pSrc + (int64_t)c * cbSample;
        float *pDst = apDst[c];
        for (int64_t i = 0; i < iFrames; i++, p += cbFrame)
            pDst[i] = OggSampleToFloat(p, iBits, iIsSigned);
    }
}

#endif
