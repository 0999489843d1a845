/* Packed samples <-> VukoSample. */
#ifndef VUKO_SAMPLE_PACKING_H
#define VUKO_SAMPLE_PACKING_H

#include <stdint.h>

#include "VukoPlugin.h"

/* Packed sample <-> VukoSample for 8, 16, 24 and 32 bits (iBits / 8 bytes,
 * least significant first; offset binary when not signed). */
VukoSample VukoUnpackSample(const uint8_t *pSrc, int32_t iBits, int32_t iIsSigned);
void VukoPackSample(VukoSample Sample, uint8_t *pDst, int32_t iBits, int32_t iIsSigned);
/* iCount samples, iStride bytes apart in the packed data. */
void VukoUnpackSamples(const uint8_t *pSrc, int64_t iStride, int64_t iCount, int32_t iBits,
                       int32_t iIsSigned, VukoSample *pDst);
void VukoPackSamples(const VukoSample *pSrc, int64_t iCount, int32_t iBits, int32_t iIsSigned,
                     uint8_t *pDst, int64_t iStride);

/* One channel of m interleaved frames of f bytes, its sample i64Offset
 * bytes into each frame: unpacked into pDst, or packed from pSrc with the
 * other channels' bytes kept. */
void VukoUnpackChannelOfFrames(const uint8_t *__restrict pFrames, int64_t f, int64_t i64Offset,
                               int64_t m, int32_t iBits, int32_t iIsSigned,
                               VukoSample *__restrict pDst);
void VukoPackChannelIntoFrames(const VukoSample *__restrict pSrc, int64_t m, int32_t iBits,
                               int32_t iIsSigned, uint8_t *__restrict pFrames, int64_t f,
                               int64_t i64Offset);

#endif
