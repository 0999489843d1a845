/* The volume changer's sample work: the largest percent a channel can take
 * without clipping, and scaling a channel by a percent. Both work on the
 * channel's committed regions when it has any, on the whole channel
 * otherwise, in blocks of VOLUME_BLOCK_SAMPLES through the host services. */
#ifndef VOLUME_CHANGER_H
#define VOLUME_CHANGER_H

#include <stdint.h>

#include <vector>

#include "VukoPlugin.h"

#define VOLUME_BLOCK_SAMPLES 16384

/* The plugin's copy of the host services table (fnInitialize). */
extern VukoPluginHelpers g_VolumeHelpers;

/* Logs "ErrorMsg: %s\n" and shows the plugin's error box. */
void VolumeErrorMsg(const char *pchMessage);

struct VolumeRange {
    int64_t i64First;
    int64_t i64Last; /* inclusive */
};

/* The committed regions of the channel, copied under their lock; empty
 * when the channel has none (or the lock could not be taken). */
std::vector<VolumeRange> VolumeQueryCommittedRanges(VukoChannel *pChannel);

/* s * percent / 100 in 64-bit arithmetic, rounded toward zero, clamped to
 * the 32-bit sample range. */
VukoSample VolumeScaleSample(VukoSample Sample, int32_t iPercent);

/* (2147483647 * 100) / peak, clamped to 2147483647; 2147483647 for a peak
 * of 0. */
int32_t VolumePercentForPeak(int32_t iPeak);

/* The percent that brings the channel's loudest sample to full scale. */
int32_t VolumeCalculateMaxChannelPercent(VukoChannel *pChannel);

/* 1 on success, 0 on failure (blocks already written stay changed).
 * A percent of exactly 100 reads and writes nothing. */
int32_t VolumeChangeChannelVolume(VukoChannel *pChannel, int32_t iPercent);

#endif
