/* The volume changer's sample work: the largest percent a channel can take
 * without clipping, and scaling a channel by a percent. Both work on the
 * channel's committed regions when it has any, on the whole channel
 * otherwise, in blocks of VOLUME_BLOCK_SAMPLES through the host's block
 * service. */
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

/* The percent that brings the loudest sample of the channels to full
 * scale (one percent for all keeps their balance): 1 with *piPercent set,
 * 0 when a read failed (the error box was shown). */
int32_t VolumeCalculateMaxPercent(const std::vector<VukoChannel *> &apChannels, int32_t *piPercent);

/* Scales the channels through the host's block service (on its workers):
 * 1 on success, 0 on failure (the error box was shown; nothing after the
 * failing block is written, and the host rolls the action's step back).
 * A percent of exactly 100 reads and writes nothing. */
int32_t VolumeChangeVolume(const std::vector<VukoChannel *> &apChannels, int32_t iPercent);

#endif
