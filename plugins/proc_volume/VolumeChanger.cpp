#include "VolumeChanger.h"

#include <inttypes.h>

#include <algorithm>
#include <memory>
#include <new>

#include "VukoLog.h"

namespace {

constexpr int64_t kFullScale = 2147483647;

using WorkBuffer = std::unique_ptr<VukoSample[]>;

WorkBuffer AllocateWorkBuffer() { return WorkBuffer(new (std::nothrow) VukoSample[VOLUME_BLOCK_SAMPLES]); }

int32_t MagnitudeOf(VukoSample Sample)
{
    /* -2147483648 has no positive counterpart: it counts as full scale. */
    return Sample == INT32_MIN ? INT32_MAX : (Sample < 0 ? -Sample : Sample);
}

/* The ranges to work on: the committed regions, or 0 .. length - 1. */
std::vector<VolumeRange> RangesToProcess(VukoChannel *pChannel, const char *pchLogTag)
{
    std::vector<VolumeRange> aRanges = VolumeQueryCommittedRanges(pChannel);
    if (!aRanges.empty()) {
        VukoLog("[%s] : Using selected region list of channel!\n", pchLogTag);
        /* A region may reach past the channel's end (a selection across a
         * channel-set with a shorter channel): only existing samples are
         * worked on. */
        std::vector<VolumeRange> aExisting;
        for (VolumeRange range : aRanges) {
            range.i64Last = std::min(range.i64Last, pChannel->i64Length - 1);
            if (range.i64Last >= range.i64First)
                aExisting.push_back(range);
        }
        return aExisting;
    }
    VukoLog("[%s] : Using all the channel!\n", pchLogTag);
    VukoLog("   Length: %" PRId64 " samples\n", pChannel->i64Length);
    if (pChannel->i64Length > 0)
        aRanges.push_back({0, pChannel->i64Length - 1});
    return aRanges;
}

int32_t PeakOfRange(VukoChannel *pChannel, const VolumeRange &range, VukoSample *pBuffer)
{
    int32_t iPeak = 0;
    for (int64_t i64Pos = range.i64First; i64Pos <= range.i64Last;) {
        int64_t i64Count = std::min<int64_t>(VOLUME_BLOCK_SAMPLES, range.i64Last - i64Pos + 1);
        int64_t i64Read = 0;
        g_VolumeHelpers.ReadSamples(pChannel, i64Pos, i64Count, pBuffer, &i64Read);
        if (i64Read <= 0) {
            VolumeErrorMsg("Error reading channel data, could not calculate maximum channel volume!");
            break;
        }
        i64Read = std::min(i64Read, i64Count);
        for (int64_t i = 0; i < i64Read; i++)
            iPeak = std::max(iPeak, MagnitudeOf(pBuffer[i]));
        i64Pos += i64Read;
    }
    VukoLog("[GSOCC] : Greatest is %d\n", iPeak);
    return iPeak;
}

bool ChangeRange(VukoChannel *pChannel, const VolumeRange &range, int32_t iPercent,
                 VukoSample *pBuffer)
{
    for (int64_t i64Pos = range.i64First; i64Pos <= range.i64Last;) {
        int64_t i64Count = std::min<int64_t>(VOLUME_BLOCK_SAMPLES, range.i64Last - i64Pos + 1);
        int64_t i64Read = 0;
        g_VolumeHelpers.ReadSamples(pChannel, i64Pos, i64Count, pBuffer, &i64Read);
        if (i64Read <= 0) {
            VolumeErrorMsg("Error reading channel data, could not set channel volume!");
            return false;
        }
        i64Read = std::min(i64Read, i64Count);
        for (int64_t i = 0; i < i64Read; i++)
            pBuffer[i] = VolumeScaleSample(pBuffer[i], iPercent);
        int64_t i64Written = 0;
        g_VolumeHelpers.WriteSamples(pChannel, i64Pos, i64Read, pBuffer, &i64Written);
        if (i64Written != i64Read) {
            VolumeErrorMsg("Error writing channel data, could not set channel volume!");
            return false;
        }
        i64Pos += i64Read;
    }
    return true;
}

} // namespace

std::vector<VolumeRange> VolumeQueryCommittedRanges(VukoChannel *pChannel)
{
    std::vector<VolumeRange> aRanges;
    if (VukoRequestMutexSem(pChannel->hmtxCommittedRegions, SEM_INDEFINITE_WAIT) != VUKO_NO_ERROR)
        return aRanges;
    try {
        for (VukoSelectedRegion *pRegion = pChannel->pCommittedRegions; pRegion;
             pRegion = pRegion->pNext)
            aRanges.push_back({pRegion->i64StartPos, pRegion->i64EndPos});
    } catch (const std::bad_alloc &) {
        aRanges.clear();
    }
    VukoReleaseMutexSem(pChannel->hmtxCommittedRegions);
    return aRanges;
}

VukoSample VolumeScaleSample(VukoSample Sample, int32_t iPercent)
{
    int64_t i64Scaled = static_cast<int64_t>(Sample) * iPercent / 100;
    return static_cast<VukoSample>(std::clamp<int64_t>(i64Scaled, INT32_MIN, INT32_MAX));
}

int32_t VolumePercentForPeak(int32_t iPeak)
{
    if (iPeak <= 0)
        return INT32_MAX;
    return static_cast<int32_t>(std::min<int64_t>(kFullScale * 100 / iPeak, INT32_MAX));
}

int32_t VolumeCalculateMaxChannelPercent(VukoChannel *pChannel)
{
    WorkBuffer pBuffer = AllocateWorkBuffer();
    if (!pBuffer) {
        VolumeErrorMsg("Not enough memory to calculate maximum channel volume!");
        return 100;
    }
    int32_t iPeak = 0;
    for (const VolumeRange &range : RangesToProcess(pChannel, "CalculateMaxChannelVolume"))
        iPeak = std::max(iPeak, PeakOfRange(pChannel, range, pBuffer.get()));
    pBuffer.reset();
    VukoLog("[CalculateMaxChannelVolume] : Greatest: %d (from %d)\n", iPeak, INT32_MAX);
    int32_t iResult = VolumePercentForPeak(iPeak);
    VukoLog("[CalculateMaxChannelVolume] : Returning result: %d\n", iResult);
    return iResult;
}

int32_t VolumeChangeChannelVolume(VukoChannel *pChannel, int32_t iPercent)
{
    VukoLog("About to change volume of channel [%s] to %d\n", pChannel->achName, iPercent);
    if (iPercent == 100) {
        VukoLog("Setting volume to 100%%, so doing nothing!\n");
        return 1;
    }
    WorkBuffer pBuffer = AllocateWorkBuffer();
    if (!pBuffer) {
        VolumeErrorMsg("Not enough memory to set channel volume!");
        return 0;
    }
    int32_t iResult = 1;
    for (const VolumeRange &range : RangesToProcess(pChannel, "ChangeChannelVolume")) {
        if (!ChangeRange(pChannel, range, iPercent, pBuffer.get())) {
            iResult = 0;
            break;
        }
    }
    pBuffer.reset();
    VukoLog("[ChangeChannelVolume] : Returning result: %d\n", iResult);
    return iResult;
}
