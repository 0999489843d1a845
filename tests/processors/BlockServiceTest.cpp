/* The host's block service (ProcessBlocks): work spread over several
 * threads gives the samples of the sequential order for every width and
 * channel count, and a failing block stops the work with the edit step
 * rolled back. */
#include <gtest/gtest.h>

#include <atomic>
#include <random>

#include "ProcessorHarness.h"
#include "VukoBlockService.h"
#include "VukoChannelSets.h"
#include "VukoHelpers.h"
#include "VukoHistory.h"

namespace {

using Samples = std::vector<VukoSample>;

// Block size in samples. One piece of 2^18 samples holds 64 such blocks; a channel of kLongChannel
// samples has 150 full blocks and a last one of 123, so the short final block is covered too.
constexpr int64_t kBlock = 4096;
// Set against one to sixteen jobs in the parallel test, so there are cases with fewer and with
// more jobs than threads.
constexpr int32_t kThreads = 6;
/* Long enough for the service to read and write it in several pieces (it
 * takes 2^18 samples of a job at once). */
constexpr int64_t kLongChannel = 150 * kBlock + 123;

/* Samples of a channel of iBits: the value in the top bits. */
Samples Noise(int64_t i64Length, int32_t iBits, uint32_t uSeed)
{
    // The fixed seed makes the samples the same in each run, so a failure can be repeated.
    std::mt19937 rng(uSeed);
    // Clears the bits below the channel's width. For 16 bits, 1 << 16 less 1 is 0xffff and the
    // mask is 0xffff0000; for 8 bits it is 0xff000000.
    const uint32_t uMask = iBits == 32 ? 0xffffffffu : ~((1u << (32 - iBits)) - 1);
    Samples a(i64Length);
    for (VukoSample &s : a)
        s = static_cast<VukoSample>(rng() & uMask);
    return a;
}

/* Depends on the position, so a block put back in the wrong place shows. */
VukoSample Transformed(VukoSample s, int64_t i64Pos)
{
    // Calculated in 64 bits because a loud sample times 5 does not fit into 32; the result is then
    // limited to the sample range. The added ramp repeats after 1000 samples, which does not
    // divide the block size: position 4096 gets 96 * 4099 = 393504 where position 0 gets 0, so
    // swapped blocks differ.
    int64_t v = int64_t{s} * 5 / 4 + (i64Pos % 1000) * 4099;
    return static_cast<VukoSample>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// i64Pos is the position of the first sample within the channel, not within the job or the piece.
// The result therefore does not depend on how the range was divided. The context is unused and may
// be null.
int32_t TransformBlock(void *, int32_t, int64_t i64Pos, VukoSample *pSamples, int64_t i64Count)
{
    for (int64_t i = 0; i < i64Count; i++)
        pSamples[i] = Transformed(pSamples[i], i64Pos + i);
    return 1;
}

// One sum for each job. The sums are atomic because blocks of the same job may be worked on by
// several threads at once. Atomics can't be copied or moved, so the vector gets its final size in
// the constructor and cannot grow later.
struct PeakOfJobs {
    std::vector<std::atomic<int64_t>> aSums;
    explicit PeakOfJobs(size_t n) : aSums(n) {}
};

int32_t SumBlock(void *pContext, int32_t iJob, int64_t, VukoSample *pSamples, int64_t i64Count)
{
    // Summed locally and added once per block, which spares the threads an atomic operation per
    // sample. The order of the additions does not change the total, and about 600000 samples of at
    // most 2^31 stay far below the 64-bit limit.
    int64_t i64Sum = 0;
    for (int64_t i = 0; i < i64Count; i++)
        i64Sum += pSamples[i];
    static_cast<PeakOfJobs *>(pContext)->aSums[iJob] += i64Sum;
    return 1;
}

// The real sample services; the failure test passes FaultyRead and FaultyWrite in their place.
const VukoBlockIo kEngineIo{ReadSamples, WriteSamples};

/* Every channel in two jobs with a gap between them, or in one. */
std::vector<VukoBlockJob> JobsOf(VukoChannelSet *pSet, bool bTwoRanges)
{
    std::vector<VukoBlockJob> aJobs;
    for (VukoChannel *pChannel = pSet->pChannelListHead; pChannel; pChannel = pChannel->pNext) {
        const int64_t n = pChannel->i64Length;
        // Both ends of a job are inclusive. With n = 614523 the jobs are 100 to 307261 and 308038
        // to 614522, so the first 100 samples and the 776 between the ranges must come out
        // unchanged. The two jobs share a channel but do not overlap.
        if (bTwoRanges) {
            aJobs.push_back({pChannel, 100, n / 2});
            aJobs.push_back({pChannel, n / 2 + 777, n - 1});
        } else {
            aJobs.push_back({pChannel, 0, n - 1});
        }
    }
    return aJobs;
}

class BlockServiceTest : public EngineTest {};

TEST_F(BlockServiceTest, ParallelWorkGivesTheSequentialSamples)
{
    for (int32_t iBits : {8, 16, 24, 32}) {
        for (int32_t iChannels : {1, 2, 3, 8}) {
            for (bool bTwoRanges : {false, true}) {
                SCOPED_TRACE(testing::Message() << iBits << " bits, " << iChannels << " channels"
                                                << (bTwoRanges ? ", two ranges each" : ""));
                // The channels differ in content and in length, each 1500 samples longer than the
                // one before, so mixed-up channels show and the jobs do not end at the same block.
                std::vector<Samples> aIn;
                for (int32_t c = 0; c < iChannels; c++)
                    aIn.push_back(Noise(kLongChannel + c * 1500, iBits, 7 * iBits + c));
                const VukoFormat format{44100, iBits, 1};
                // Two sets with equal samples: one is processed by a single thread as the
                // reference, the other by kThreads.
                VukoChannelSet *pSequential = MakeChannelSet(aIn, format);
                VukoChannelSet *pParallel = MakeChannelSet(aIn, format);
                std::vector<VukoBlockJob> aSeqJobs = JobsOf(pSequential, bTwoRanges);
                std::vector<VukoBlockJob> aParJobs = JobsOf(pParallel, bTwoRanges);

                // The read-only pass runs before the transform, while both sets still hold the
                // input. It compares the sums of the jobs; the write-back pass below compares the
                // samples.
                PeakOfJobs SeqSums(aSeqJobs.size()), ParSums(aParJobs.size());
                ASSERT_EQ(VukoBlocks_Run(kEngineIo, 1, aSeqJobs.data(), (int32_t)aSeqJobs.size(), kBlock,
                                         VUKO_BLOCKS_READ_ONLY, SumBlock, &SeqSums, nullptr),
                          VUKO_NO_ERROR);
                ASSERT_EQ(VukoBlocks_Run(kEngineIo, kThreads, aParJobs.data(), (int32_t)aParJobs.size(),
                                         kBlock, VUKO_BLOCKS_READ_ONLY, SumBlock, &ParSums, nullptr),
                          VUKO_NO_ERROR);
                for (size_t j = 0; j < aSeqJobs.size(); j++)
                    EXPECT_EQ(SeqSums.aSums[j].load(), ParSums.aSums[j].load()) << "job " << j;

                VukoBlockFailure Failure{};
                ASSERT_EQ(VukoBlocks_Run(kEngineIo, 1, aSeqJobs.data(), (int32_t)aSeqJobs.size(), kBlock,
                                         VUKO_BLOCKS_WRITE_BACK, TransformBlock, nullptr, &Failure),
                          VUKO_NO_ERROR);
                ASSERT_EQ(VukoBlocks_Run(kEngineIo, kThreads, aParJobs.data(), (int32_t)aParJobs.size(),
                                         kBlock, VUKO_BLOCKS_WRITE_BACK, TransformBlock, nullptr, &Failure),
                          VUKO_NO_ERROR);
                EXPECT_EQ(Failure.iWhat, VUKO_BLOCK_FAILED_NOTHING);
                for (int32_t c = 0; c < iChannels; c++) {
                    // The expected samples are calculated straight from the input, so a mistake
                    // shared by the sequential and the parallel run would still show. Samples
                    // outside the jobs keep their input value.
                    Samples aExpected = aIn[c];
                    for (const VukoBlockJob &job : aSeqJobs)
                        if (job.pChannel == ChannelAt(pSequential, c))
                            for (int64_t p = job.i64First; p <= job.i64Last; p++)
                                aExpected[p] = Transformed(aIn[c][p], p);
                    Samples aSeq = ChannelSamples(ChannelAt(pSequential, c));
                    EXPECT_EQ(aSeq, aExpected) << "channel " << c;
                    EXPECT_EQ(ChannelSamples(ChannelAt(pParallel, c)), aSeq) << "channel " << c;
                }
                DeleteChannelSet(pSequential);
                DeleteChannelSet(pParallel);
            }
        }
    }
}

/* The sample services with one fault: the block at i64Pos of pChannel.
 * The service may ask for several blocks at once: those before the faulty
 * one are read or written. */
struct Fault {
    // Atomic because the threads of the service read these while they work. A null channel turns
    // the fault off, since it matches no channel of a job.
    std::atomic<VukoChannel *> pChannel{nullptr};
    std::atomic<int64_t> i64Pos{-1};
    std::atomic<bool> bInWrite{false};
} g_Fault;

// True when the faulty position lies within the requested samples and the direction matches. A
// request for 262144 samples from 0 contains position 8192; one that starts at 262144 does not.
bool FaultDue(VukoChannel *pChannel, int64_t i64Pos, int64_t i64Count, bool bWrite)
{
    const int64_t i64Fault = g_Fault.i64Pos.load();
    return g_Fault.pChannel.load() == pChannel && i64Pos <= i64Fault &&
           i64Fault < i64Pos + i64Count && g_Fault.bInWrite.load() == bWrite;
}

int32_t FaultyRead(VukoChannel *pChannel, int64_t i64Pos, int64_t i64Count, VukoSample *pBuffer,
                   int64_t *pi64Read)
{
    if (!FaultDue(pChannel, i64Pos, i64Count, false))
        return ReadSamples(pChannel, i64Pos, i64Count, pBuffer, pi64Read);
    // Reads just the blocks before the faulty one and reports that count with the error. If a
    // request starts at 262144 and the fault is at block 70, position 286720, six blocks are read.
    // The count is 0 when the request starts at the fault.
    ReadSamples(pChannel, i64Pos, g_Fault.i64Pos - i64Pos, pBuffer, pi64Read);
    return VUKO_ERROR_NOTALLSAMPLESREAD;
}

int32_t FaultyWrite(VukoChannel *pChannel, int64_t i64Pos, int64_t i64Count, VukoSample *pBuffer,
                    int64_t *pi64Written)
{
    if (!FaultDue(pChannel, i64Pos, i64Count, true))
        return WriteSamples(pChannel, i64Pos, i64Count, pBuffer, pi64Written);
    /* Half of the faulty block gets in before the disk is full. */
    const int64_t i64Before = g_Fault.i64Pos - i64Pos;
    // Half of a full block is 2048 samples. The last block of the channel has 123, so there the
    // smaller remainder counts and 61 are written.
    const int64_t i64Half = std::min(kBlock, i64Count - i64Before) / 2;
    // The half block really reaches the channel, so the edit step has a partly written block to
    // take back. The count reported is set by hand below.
    WriteSamples(pChannel, i64Pos, i64Before + i64Half, pBuffer, pi64Written);
    *pi64Written = i64Before + i64Half;
    return VUKO_ERROR_NOTENOUGHMEMORY;
}

TEST_F(BlockServiceTest, AFailingBlockStopsTheWorkAndTheStepLeavesTheSetAsBefore)
{
    const int64_t kLength = kLongChannel;
    for (int32_t iChannels : {1, 3}) {
        // Block 0 is the very first, 2 lies further into the first piece, 70 is past the 64 blocks
        // of one piece, and 150 is the short last block.
        for (int64_t k : {int64_t{0}, int64_t{2}, int64_t{70}, int64_t{150}}) {
            for (bool bWrite : {false, true}) {
                SCOPED_TRACE(testing::Message() << iChannels << " channels, block " << k
                                                << (bWrite ? ", write" : ", read"));
                std::vector<Samples> aIn;
                for (int32_t c = 0; c < iChannels; c++)
                    aIn.push_back(Noise(kLength, 16, 100 + c));
                VukoChannelSet *pSet = MakeChannelSet(aIn);
                std::vector<VukoBlockJob> aJobs = JobsOf(pSet, false);
                // The fault is in the last channel, so with three channels the other two may
                // already have been changed when the work stops and must be restored as well.
                const int32_t iFailingJob = iChannels - 1;
                g_Fault.pChannel = aJobs[iFailingJob].pChannel;
                g_Fault.i64Pos = k * kBlock;
                g_Fault.bInWrite = bWrite;

                // The list lock is taken around the begin and the end of the step and is released
                // while the blocks are worked on.
                VukoChannelSets_LockList();
                ASSERT_EQ(VukoHistory_BeginStep(pSet, "Change volume"), 1);
                VukoChannelSets_UnlockList();
                VukoBlockFailure Failure{};
                const int32_t rc = VukoBlocks_Run({FaultyRead, FaultyWrite}, kThreads, aJobs.data(),
                                                  (int32_t)aJobs.size(), kBlock, VUKO_BLOCKS_WRITE_BACK,
                                                  TransformBlock, nullptr, &Failure);
                VukoChannelSets_LockList();
                // The test does not tell the history about the failure. The samples are
                // nevertheless expected to be as before once the step has ended, also after a
                // failed read, when other blocks may already have been written.
                VukoHistory_EndStep(pSet);
                VukoChannelSets_UnlockList();
                // Turns the fault off again, so no pointer to the deleted channel stays behind.
                g_Fault.pChannel = nullptr;

                EXPECT_EQ(rc, bWrite ? VUKO_ERROR_NOTENOUGHMEMORY : VUKO_ERROR_NOTALLSAMPLESREAD);
                EXPECT_EQ(Failure.iWhat, bWrite ? VUKO_BLOCK_FAILED_WRITE : VUKO_BLOCK_FAILED_READ);
                EXPECT_EQ(Failure.iJob, iFailingJob);
                // The position reported must be that of the faulty block, even when the failed
                // request started several blocks earlier.
                EXPECT_EQ(Failure.i64Pos, k * kBlock);
                for (int32_t c = 0; c < iChannels; c++)
                    EXPECT_EQ(ChannelSamples(ChannelAt(pSet, c)), aIn[c]) << "channel " << c;
                EXPECT_EQ(pSet->pChannelListHead->i64Length, kLength);
                DeleteChannelSet(pSet);
            }
        }
    }
}

TEST_F(BlockServiceTest, BadArgumentsAreRefused)
{
    VukoChannelSet *pSet = MakeChannelSet({Ramp(10, 0)});
    VukoBlockJob Good{ChannelAt(pSet, 0), 0, 9};
    // A missing channel, a start before the first sample, and an end more than one before the
    // start.
    VukoBlockJob aBad[] = {{nullptr, 0, 9}, {ChannelAt(pSet, 0), -1, 9}, {ChannelAt(pSet, 0), 5, 2}};
    VukoBlockFailure Failure{};
    for (const VukoBlockJob &job : aBad)
        EXPECT_EQ(ProcessBlocks(&job, 1, kBlock, VUKO_BLOCKS_WRITE_BACK, TransformBlock, nullptr, &Failure),
                  VUKO_ERROR_INVALIDPARAMETER);
    // Here the job is valid and one other argument at a time is wrong: the block size, then the
    // missing callback, then an unknown mode.
    EXPECT_EQ(ProcessBlocks(&Good, 1, 0, VUKO_BLOCKS_WRITE_BACK, TransformBlock, nullptr, &Failure),
              VUKO_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(ProcessBlocks(&Good, 1, kBlock, VUKO_BLOCKS_WRITE_BACK, nullptr, nullptr, &Failure),
              VUKO_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(ProcessBlocks(&Good, 1, kBlock, 7, TransformBlock, nullptr, &Failure), VUKO_ERROR_INVALIDPARAMETER);
    /* No jobs, or an empty range: nothing to do. */
    EXPECT_EQ(ProcessBlocks(nullptr, 0, kBlock, VUKO_BLOCKS_WRITE_BACK, TransformBlock, nullptr, &Failure),
              VUKO_NO_ERROR);
    // With inclusive ends, a last position one before the first means no samples. 4 to 3 is
    // therefore accepted, while 5 to 2 above is refused.
    VukoBlockJob Empty{ChannelAt(pSet, 0), 4, 3};
    EXPECT_EQ(ProcessBlocks(&Empty, 1, kBlock, VUKO_BLOCKS_WRITE_BACK, TransformBlock, nullptr, &Failure),
              VUKO_NO_ERROR);
    // None of the calls may have touched the samples, neither the refused ones nor those with
    // nothing to do.
    EXPECT_EQ(ChannelSamples(ChannelAt(pSet, 0)), Ramp(10, 0));
}

} // namespace
