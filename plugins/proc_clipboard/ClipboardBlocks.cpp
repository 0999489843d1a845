/*
 * Turns clipboard runs into jobs for the host's ProcessBlocks and copies samples between its
 * blocks and element memory. Job i is always run i, so the callbacks find their run by the job
 * index. Reads also count the samples that arrived, which shows afterwards which runs are
 * complete. Both entry points call ProcessBlocks unchecked, so ClipboardHasBlockService must have
 * returned true before.
 */
#include "ClipboardBlocks.h"

#include <string.h>

#include <atomic>
#include <memory>

#include "ClipboardOps.h"

namespace {

struct RunsContext {
    const ClipboardRun *pRuns;
    // Atomic because blocks of one run may arrive on several threads.
    std::unique_ptr<std::atomic<int64_t>[]> pi64Done; /* samples that arrived, per run */
};

int32_t StoreBlock(void *pContext, int32_t iJob, int64_t i64Pos, VukoSample *pSamples,
                   int64_t i64Count)
{
    auto *pRuns = static_cast<RunsContext *>(pContext);
    const ClipboardRun &Run = pRuns->pRuns[iJob];
    // Block positions count from the channel's start: for a run at 1000, a block at 1500 goes to
    // index 500.
    memcpy(Run.pSamples + (i64Pos - Run.i64Pos), pSamples, static_cast<size_t>(i64Count) * sizeof(VukoSample));
    pRuns->pi64Done[iJob].fetch_add(i64Count, std::memory_order_relaxed);
    return 1;
}

int32_t FillBlock(void *pContext, int32_t iJob, int64_t i64Pos, VukoSample *pSamples,
                  int64_t i64Count)
{
    // The context here is the run array itself, not a RunsContext.
    const ClipboardRun &Run = static_cast<const ClipboardRun *>(pContext)[iJob];
    memcpy(pSamples, Run.pSamples + (i64Pos - Run.i64Pos), static_cast<size_t>(i64Count) * sizeof(VukoSample));
    return 1;
}

std::vector<VukoBlockJob> JobsOf(const std::vector<ClipboardRun> &aRuns)
{
    std::vector<VukoBlockJob> aJobs;
    aJobs.reserve(aRuns.size());
    for (const ClipboardRun &Run : aRuns)
        aJobs.push_back({Run.pChannel, Run.i64Pos, Run.i64Pos + Run.i64Count - 1});
    return aJobs;
}

} // namespace

bool ClipboardHasBlockService(void) { return g_ClipboardHelpers.ProcessBlocks != nullptr; }

int32_t ClipboardReadRuns(const std::vector<ClipboardRun> &aRuns, std::vector<char> &abWhole)
{
    abWhole.assign(aRuns.size(), 0);
    RunsContext Context{aRuns.data(), std::make_unique<std::atomic<int64_t>[]>(aRuns.size())};
    std::vector<VukoBlockJob> aJobs = JobsOf(aRuns);
    VukoBlockFailure Failure;
    const int32_t rc = g_ClipboardHelpers.ProcessBlocks(aJobs.data(), static_cast<int32_t>(aJobs.size()),
                                                        CLIPBOARD_READ_BLOCK_SAMPLES, VUKO_BLOCKS_READ_ONLY,
                                                        StoreBlock, &Context, &Failure);
    // Compared even after a failure, so the caller can keep the complete runs.
    for (size_t i = 0; i < aRuns.size(); i++)
        abWhole[i] = Context.pi64Done[i].load() == aRuns[i].i64Count;
    return rc;
}

int32_t ClipboardInsertRuns(const std::vector<ClipboardRun> &aRuns)
{
    std::vector<VukoBlockJob> aJobs = JobsOf(aRuns);
    VukoBlockFailure Failure;
    // The const_cast only serves the void pointer; FillBlock does not change the runs.
    return g_ClipboardHelpers.ProcessBlocks(aJobs.data(), static_cast<int32_t>(aJobs.size()),
                                            CLIPBOARD_INSERT_BLOCK_SAMPLES, VUKO_BLOCKS_INSERT, FillBlock,
                                            const_cast<ClipboardRun *>(aRuns.data()), &Failure);
}
