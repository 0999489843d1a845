/*
 * Finds the peak of a group of channels, turns it into a percent, and scales samples by a percent.
 * Both jobs take the same path: RangesToProcess chooses the ranges of each channel, JobsOf turns
 * them into block jobs, and the host's ProcessBlocks runs ScanPeak or ScaleBlock over the blocks.
 * The callbacks run on the host's workers and share state only through the context pointer, so
 * that state must outlive the ProcessBlocks call. Maximizing takes two calls in order,
 * VolumeCalculateMaxPercent first and then VolumeChangeVolume with its result.
 */
#include "VolumeChanger.h"

#include <inttypes.h>

#include <algorithm>
#include <atomic>
#include <new>

#include "VukoLog.h"

namespace {

constexpr int64_t kFullScale = 2147483647;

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
            // In a channel of 600 samples, a region 500..999 becomes 500..599. A region 700..999
            // would end at 599, before its start, and is dropped.
            range.i64Last = std::min(range.i64Last, pChannel->i64Length - 1);
            if (range.i64Last >= range.i64First)
                aExisting.push_back(range);
        }
        // May be empty when each region lies past the end. That means no work for this channel;
        // falling through to the whole channel would change samples the user did not select.
        return aExisting;
    }
    VukoLog("[%s] : Using all the channel!\n", pchLogTag);
    VukoLog("   Length: %" PRId64 " samples\n", pChannel->i64Length);
    // An empty channel gets no range, since 0 .. -1 would not be a valid one.
    if (pChannel->i64Length > 0)
        aRanges.push_back({0, pChannel->i64Length - 1});
    return aRanges;
}

/* The host's block jobs of the channels' ranges, channel by channel. */
std::vector<VukoBlockJob> JobsOf(const std::vector<VukoChannel *> &apChannels, const char *pchLogTag,
                                 std::vector<size_t> *panChannelOfJob)
{
    // Entry j of panChannelOfJob is the index of the channel that job j belongs to. Two channels
    // with 2 and 1 ranges give 0, 0, 1. A channel without ranges gets no job, so job numbers and
    // channel numbers must not be mixed up.
    std::vector<VukoBlockJob> aJobs;
    for (size_t c = 0; c < apChannels.size(); c++)
        for (const VolumeRange &range : RangesToProcess(apChannels[c], pchLogTag)) {
            aJobs.push_back({apChannels[c], range.i64First, range.i64Last});
            panChannelOfJob->push_back(c);
        }
    return aJobs;
}

/* The blocks' transforms, called on the host's workers. */
struct PeakScan {
    // Sized once in the constructor, because atomics can be neither copied nor moved and the
    // vector therefore cannot grow. Each peak starts at 0.
    std::vector<std::atomic<int32_t>> aPeaks; /* per job */
    explicit PeakScan(size_t nJobs) : aPeaks(nJobs) {}
};

// Scans the block into a local peak first and touches the shared atomic once at the end, so
// workers on the same job seldom meet there.
int32_t ScanPeak(void *pContext, int32_t iJob, int64_t, VukoSample *pSamples, int64_t i64Count)
{
    int32_t iPeak = 0;
    for (int64_t i = 0; i < i64Count; i++)
        iPeak = std::max(iPeak, MagnitudeOf(pSamples[i]));
    std::atomic<int32_t> &Peak = static_cast<PeakScan *>(pContext)->aPeaks[iJob];
    int32_t iSeen = Peak.load(std::memory_order_relaxed);
    // Raises the job's peak if this block's is greater. A failed exchange reloads iSeen, so the
    // loop ends as soon as another block has stored an equal or greater peak. Relaxed order is
    // enough because no other data depends on this value.
    while (iSeen < iPeak && !Peak.compare_exchange_weak(iSeen, iPeak, std::memory_order_relaxed)) {
    }
    return 1;
}

int32_t ScaleBlock(void *pContext, int32_t, int64_t, VukoSample *pSamples, int64_t i64Count)
{
    const int32_t iPercent = *static_cast<const int32_t *>(pContext);
    for (int64_t i = 0; i < i64Count; i++)
        pSamples[i] = VolumeScaleSample(pSamples[i], iPercent);
    return 1;
}

// Has to be asked before ProcessBlocks is called, since the pointer may be null; both callers rely
// on short-circuit evaluation for that.
bool HostProcessesBlocks()
{
    if (g_VolumeHelpers.ProcessBlocks)
        return true;
    VukoLog("[proc_volume] : The host has no block service!\n");
    return false;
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
        // The exception is caught here so that the release below still runs; otherwise the mutex
        // would stay held.
        aRanges.clear();
    }
    VukoReleaseMutexSem(pChannel->hmtxCommittedRegions);
    return aRanges;
}

VukoSample VolumeScaleSample(VukoSample Sample, int32_t iPercent)
{
    // The product of two 32-bit values fits in 64 bits. 2000000000 at 150 percent gives
    // 3000000000, which the clamp brings down to 2147483647; -3 at 50 percent gives -1.
    int64_t i64Scaled = static_cast<int64_t>(Sample) * iPercent / 100;
    return static_cast<VukoSample>(std::clamp<int64_t>(i64Scaled, INT32_MIN, INT32_MAX));
}

int32_t VolumePercentForPeak(int32_t iPeak)
{
    if (iPeak <= 0)
        return INT32_MAX;
    // Rounding down keeps the result free of clipping: a peak of 1000000000 gives 214, which
    // scales it to 2140000000. The clamp takes effect for peaks below 100.
    return static_cast<int32_t>(std::min<int64_t>(kFullScale * 100 / iPeak, INT32_MAX));
}

int32_t VolumeCalculateMaxPercent(const std::vector<VukoChannel *> &apChannels, int32_t *piPercent)
{
    *piPercent = INT32_MAX;
    std::vector<size_t> anChannelOfJob;
    std::vector<VukoBlockJob> aJobs = JobsOf(apChannels, "CalculateMaxChannelVolume", &anChannelOfJob);
    PeakScan Scan(aJobs.size());
    VukoBlockFailure Failure;
    if (!HostProcessesBlocks() ||
        g_VolumeHelpers.ProcessBlocks(aJobs.data(), (int32_t)aJobs.size(), VOLUME_BLOCK_SAMPLES,
                                      VUKO_BLOCKS_READ_ONLY, ScanPeak, &Scan, &Failure) != VUKO_NO_ERROR) {
        VolumeErrorMsg("Error reading channel data, could not calculate maximum channel volume!");
        return 0;
    }
    std::vector<int32_t> aiPeaks(apChannels.size(), 0);
    // Folds the peaks of the jobs into one per channel. A channel without jobs keeps 0, for which
    // VolumePercentForPeak gives the largest percent, so it cannot lower the common minimum.
    for (size_t j = 0; j < aJobs.size(); j++)
        aiPeaks[anChannelOfJob[j]] = std::max(aiPeaks[anChannelOfJob[j]], Scan.aPeaks[j].load());
    for (int32_t iPeak : aiPeaks) {
        VukoLog("[CalculateMaxChannelVolume] : Greatest: %d (from %d)\n", iPeak, INT32_MAX);
        *piPercent = std::min(*piPercent, VolumePercentForPeak(iPeak));
    }
    VukoLog("[CalculateMaxChannelVolume] : Returning result: %d\n", *piPercent);
    return 1;
}

int32_t VolumeChangeVolume(const std::vector<VukoChannel *> &apChannels, int32_t iPercent)
{
    for (VukoChannel *pChannel : apChannels)
        VukoLog("About to change volume of channel [%s] to %d\n", pChannel->achName, iPercent);
    // A peak already at full scale also gives 100, so maximizing such a channel ends here without
    // a write.
    if (iPercent == 100) {
        VukoLog("Setting volume to 100%%, so doing nothing!\n");
        return 1;
    }
    std::vector<size_t> anChannelOfJob;
    std::vector<VukoBlockJob> aJobs = JobsOf(apChannels, "ChangeChannelVolume", &anChannelOfJob);
    VukoBlockFailure Failure;
    // The address of iPercent is the context of ScaleBlock, which only reads it, so the workers
    // need no lock.
    int32_t rc = HostProcessesBlocks()
                     ? g_VolumeHelpers.ProcessBlocks(aJobs.data(), (int32_t)aJobs.size(), VOLUME_BLOCK_SAMPLES,
                                                     VUKO_BLOCKS_WRITE_BACK, ScaleBlock, &iPercent, &Failure)
                     : VUKO_ERROR_INVALIDPARAMETER;
    int32_t iResult = rc == VUKO_NO_ERROR ? 1 : 0;
    if (!iResult)
        VolumeErrorMsg(Failure.iWhat == VUKO_BLOCK_FAILED_WRITE
                           ? "Error writing channel data, could not set channel volume!"
                           : "Error reading channel data, could not set channel volume!");
    VukoLog("[ChangeChannelVolume] : Returning result: %d\n", iResult);
    return iResult;
}
