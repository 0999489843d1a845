/* Kernels that turn samples into level-1 peak entries (one per 256
 * frames: min, max and the exact sum of squares of the VukoSample values). */
#ifndef VUKO_PEAK_KERNELS_H
#define VUKO_PEAK_KERNELS_H

#include <stdint.h>

#include "VukoPeakSummary.h"

/* Level-1 entries of consecutive samples that start on an entry boundary
 * (the last entry may be partial). */
void VukoPeaks_SummariseSamples(const VukoSample *pSamples, int64_t i64Count,
                                VukoPeakEntry *pLevel1);
/* The same straight from frame-interleaved 16-bit samples (little-endian;
 * offset binary when not signed): channel iChannel of iChannels, i64Count
 * frames from an entry boundary. Equal to unpacking them and the above. */
void VukoPeaks_SummariseFrames16(const uint8_t *pFrames, int32_t iChannels, int32_t iChannel,
                                 int32_t iIsSigned, int64_t i64Count, VukoPeakEntry *pLevel1);
#endif
