/* Kernels that turn samples into level-1 peak entries (one per 256
 * frames: min, max and the exact sum of squares of the VukoSample values),
 * straight from packed frames of 8, 16, 24 or 32 bits, so the builder
 * never unpacks a stream into VukoSamples first. */
#ifndef VUKO_PEAK_KERNELS_H
#define VUKO_PEAK_KERNELS_H

#include <stdint.h>

#include "VukoPeakSummary.h"

/* Level-1 entries of one channel of i64Count interleaved frames that start
 * on an entry boundary (the last entry may be partial): iChannels samples
 * of iBits bits per frame (little-endian; offset binary when not signed),
 * channel iChannel. Equal to unpacking the channel into VukoSamples and
 * summing them. False (nothing written) for a width other than 8, 16, 24
 * or 32 bits. */
bool VukoPeaks_SummariseFrames(const uint8_t *pFrames, int32_t iChannels, int32_t iChannel,
                               int32_t iBits, int32_t iIsSigned, int64_t i64Count,
                               VukoPeakEntry *pLevel1);

/* Level-1 entries of consecutive VukoSamples that start on an entry
 * boundary (the last entry may be partial). */
void VukoPeaks_SummariseSamples(const VukoSample *pSamples, int64_t i64Count,
                                VukoPeakEntry *pLevel1);

#endif
