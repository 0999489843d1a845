/* The peak service against a brute-force scan: every width and sign, over
 * channels edited with cuts, pastes and volume changes so that chunk edges
 * fall inside summary entries; summaries-only queries before and after
 * the build; the redraw request when a missed summary arrives. */
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <set>
#include <vector>

#include "EngineHarness.h"
#include "PeaksTestSupport.h"
#include "VukoChunks.h"
#include "VukoPeakSummary.h"
#include "VukoSampleBlocks.h"
#include "VukoPeaks.h"
#include "VukoPeakKernels.h"

namespace {

constexpr int32_t kWaitMs = 60000;

class PeaksService : public ::testing::Test {
protected:
    void SetUp() override { VukoPeaks_Initialize(); }
    void TearDown() override
    {
        VukoPeaks_PauseBuilder(0);
        DeleteAllChannelSets();
        VukoPeaks_Uninitialize();
        VukoPeaks_SetArrivalHook(nullptr);
    }
    CacheDir Cache;
};

/* Checks ranges one by one and as one batch of consecutive ranges. */
void ExpectRangesMatch(VukoChannel *pChannel, const std::vector<int64_t> &Bounds, int32_t iFlags)
{
    std::vector<VukoPeak> Got(Bounds.size() - 1);
    ASSERT_EQ(QueryPeaks(pChannel, Bounds.data(), (int32_t)Got.size(), iFlags, Got.data()),
              VUKO_NO_ERROR);
    for (size_t i = 0; i + 1 < Bounds.size(); i++) {
        const VukoPeak Expected = BruteForcePeak(pChannel, Bounds[i], Bounds[i + 1]);
        ASSERT_EQ(DiffPeak(Got[i], Expected), "")
            << "range [" << Bounds[i] << ", " << Bounds[i + 1] << ")";
        VukoPeak One{};
        ASSERT_EQ(QueryPeaks(pChannel, &Bounds[i], 1, iFlags, &One), VUKO_NO_ERROR);
        ASSERT_EQ(DiffPeak(One, Expected), "");
    }
}

/* Ranges that start and end inside entries, on their edges, across
 * chunk edges, the whole channel and past its end. */
std::vector<std::vector<int64_t>> RangeSets(VukoChannel *pChannel, uint32_t uSeed)
{
    const int64_t L = pChannel->i64Length;
    std::vector<std::vector<int64_t>> Sets;
    Sets.push_back({0, L});
    Sets.push_back({0, 1, 255, 256, 257, 65535, 65536, 65537, 131072 + 3, L - 1, L, L + 1000});
    std::vector<int64_t> Edges;
    for (VukoChunk *c = pChannel->pChunkListHead; c; c = c->pNext)
        for (int64_t d : {-257, -1, 0, 1, 300})
            Edges.push_back(std::clamp<int64_t>(c->i64StartPos + d, 0, L));
    std::sort(Edges.begin(), Edges.end());
    Sets.push_back(Edges);
    std::mt19937_64 Random(uSeed);
    std::vector<int64_t> Columns;
    for (int64_t x = 0; x <= 97; x++)
        Columns.push_back(x * L / 97);
    Sets.push_back(Columns);
    for (int i = 0; i < 40; i++) {
        int64_t a = (int64_t)(Random() % (uint64_t)L), b = (int64_t)(Random() % (uint64_t)L);
        if (a > b)
            std::swap(a, b);
        Sets.push_back({a, b + 1});
    }
    return Sets;
}

/* Cuts, pastes of written samples and of samples read from elsewhere, and
 * a volume change, all at positions that are not entry boundaries. */
void EditChannel(VukoChannel *pChannel)
{
    int64_t n = 0;
    ASSERT_EQ(DeleteSamples(pChannel, 1000, 70001, &n), VUKO_NO_ERROR);
    std::vector<VukoSample> Pasted = ReadAll(pChannel, 90001, 4097);
    ASSERT_EQ(InsertSamples(pChannel, 20333, (int64_t)Pasted.size(), Pasted.data(), &n),
              VUKO_NO_ERROR);
    std::vector<VukoSample> Loud(333, 0x7FFFFFFF);
    Loud[7] = INT32_MIN;
    ASSERT_EQ(InsertSamples(pChannel, 65537, (int64_t)Loud.size(), Loud.data(), &n), VUKO_NO_ERROR);
    std::vector<VukoSample> Scaled = ReadAll(pChannel, 100003, 20000);
    for (VukoSample &v : Scaled)
        v = (VukoSample)((int64_t)v * 3 / 5);
    ASSERT_EQ(WriteSamples(pChannel, 100003, (int64_t)Scaled.size(), Scaled.data(), &n),
              VUKO_NO_ERROR);
    ASSERT_EQ(DeleteSamples(pChannel, 150000 + 129, 1, &n), VUKO_NO_ERROR);
}

TEST_F(PeaksService, EqualsBruteForceForEveryWidthAndSignOverEditedChannels)
{
    struct Case {
        int32_t iBits, iIsSigned;
    };
    const Case aCases[] = {{8, 0}, {8, 1}, {16, 1}, {16, 0}, {24, 1}, {24, 0}, {32, 1}, {32, 0}};
    /* Three whole level-2 entries and a partial one. */
    const int64_t i64Frames = 3 * 65536 + 12345;
    for (const Case &c : aCases) {
        SCOPED_TRACE(testing::Message() << c.iBits << " bits, signed " << c.iIsSigned);
        VukoChannelSet *pSet = OpenStream("fake.raw", c.iBits, c.iIsSigned, 2,
                                          PatternStream(c.iBits, c.iIsSigned, 2, i64Frames, 7));
        ASSERT_NE(pSet, nullptr);
        ASSERT_EQ(VukoPeaks_WaitIdle(kWaitMs), 1);
        ASSERT_EQ(VukoPeaks_QueryState(pSet), VUKO_PEAKS_BUILT);
        VukoChannel *pLeft = ChannelAt(pSet, 0), *pRight = ChannelAt(pSet, 1);
        for (const auto &Bounds : RangeSets(pRight, 1))
            ExpectRangesMatch(pRight, Bounds, VUKO_PEAKS_SUMMARIES_ONLY);
        EditChannel(pLeft);
        ASSERT_GE(Chunks(pLeft).size(), 8u) << Describe(Chunks(pLeft));
        for (const auto &Bounds : RangeSets(pLeft, 2)) {
            ExpectRangesMatch(pLeft, Bounds, VUKO_PEAKS_SUMMARIES_ONLY);
            ExpectRangesMatch(pLeft, Bounds, 0);
        }
        ASSERT_EQ(DeleteChannelSet(pSet), VUKO_NO_ERROR);
    }
}

TEST_F(PeaksService, ParametersAndEmptyRanges)
{
    VukoChannelSet *pSet = OpenStream("fake.raw", 16, 1, 1, PatternStream(16, 1, 1, 1000, 3));
    ASSERT_NE(pSet, nullptr);
    ASSERT_EQ(VukoPeaks_WaitIdle(kWaitMs), 1);
    VukoChannel *pChannel = ChannelAt(pSet, 0);
    VukoPeak Peak{};
    const int64_t aDescending[] = {10, 5};
    const int64_t aNegative[] = {-1, 5};
    EXPECT_EQ(QueryPeaks(pChannel, aDescending, 1, 0, &Peak), VUKO_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(QueryPeaks(pChannel, aNegative, 1, 0, &Peak), VUKO_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(QueryPeaks(nullptr, aDescending, 1, 0, &Peak), VUKO_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(QueryPeaks(pChannel, aDescending, 1, 2, &Peak), VUKO_ERROR_INVALIDPARAMETER);
    const int64_t aEmpty[] = {1000, 1000, 2000, 3000};
    VukoPeak Peaks[3];
    ASSERT_EQ(QueryPeaks(pChannel, aEmpty, 3, VUKO_PEAKS_SUMMARIES_ONLY, Peaks), VUKO_NO_ERROR);
    for (const VukoPeak &p : Peaks) {
        EXPECT_EQ(p.bAnswered, 1);
        EXPECT_EQ(p.i64Count, 0);
        EXPECT_EQ(p.dRms, 0.0);
    }
    EXPECT_EQ(Peaks[1].i64Count, 0) << "past the end: no samples";
}

std::mutex g_mtxArrived;
std::vector<VukoChannel *> g_Arrived;
void RecordArrival(VukoChannel *pChannel)
{
    std::lock_guard<std::mutex> Lock(g_mtxArrived);
    g_Arrived.push_back(pChannel);
}

TEST_F(PeaksService, UnbuiltRangesAreLeftUnansweredAndTheChannelIsToldWhenTheyArrive)
{
    VukoPeaks_SetArrivalHook(RecordArrival);
    {
        std::lock_guard<std::mutex> Lock(g_mtxArrived);
        g_Arrived.clear();
    }
    VukoPeaks_PauseBuilder(1);
    VukoChannelSet *pSet = OpenStream("fake.raw", 16, 1, 2, PatternStream(16, 1, 2, 300000, 5));
    ASSERT_NE(pSet, nullptr);
    EXPECT_EQ(VukoPeaks_QueryState(pSet), VUKO_PEAKS_QUEUED);
    VukoChannel *pChannel = ChannelAt(pSet, 1);
    const std::vector<int64_t> Bounds = {0, 100000, 200000, 300000};
    std::vector<VukoPeak> Got(3);
    EXPECT_EQ(QueryPeaks(pChannel, Bounds.data(), 3, VUKO_PEAKS_SUMMARIES_ONLY, Got.data()),
              VUKO_ERROR_PEAKSNOTREADY);
    for (const VukoPeak &p : Got)
        EXPECT_EQ(p.bAnswered, 0);
    /* Without the flag the samples answer. */
    ExpectRangesMatch(pChannel, Bounds, 0);
    {
        std::lock_guard<std::mutex> Lock(g_mtxArrived);
        EXPECT_TRUE(g_Arrived.empty());
    }
    VukoPeaks_PauseBuilder(0);
    ASSERT_EQ(VukoPeaks_WaitIdle(kWaitMs), 1);
    {
        std::lock_guard<std::mutex> Lock(g_mtxArrived);
        EXPECT_EQ(std::set<VukoChannel *>(g_Arrived.begin(), g_Arrived.end()),
                  std::set<VukoChannel *>{pChannel})
            << "only the channel that missed is redrawn";
    }
    ExpectRangesMatch(pChannel, Bounds, VUKO_PEAKS_SUMMARIES_ONLY);
}

/* Written samples in sealed blocks: their summaries made at the seal
 * answer, edges inside entries read from the blocks. */
TEST_F(PeaksService, SealedBlocksAnswerFromTheirSummaries)
{
    VukoChannelSet *pSet = OpenStream("fake.raw", 32, 1, 1, PatternStream(32, 1, 1, 1000, 4));
    ASSERT_NE(pSet, nullptr);
    ASSERT_EQ(VukoPeaks_WaitIdle(kWaitMs), 1);
    VukoChannel *pChannel = ChannelAt(pSet, 0);
    std::vector<VukoSample> Samples(200000 + 77);
    std::mt19937 Random(11);
    for (VukoSample &v : Samples)
        v = (VukoSample)Random();
    Samples[1000] = INT32_MIN;
    Samples[150000] = INT32_MAX;
    int64_t n = 0;
    ASSERT_EQ(InsertSamples(pChannel, 500, (int64_t)Samples.size(), Samples.data(), &n),
              VUKO_NO_ERROR);
    int32_t iSealed = 0;
    for (VukoChunk *c = pChannel->pChunkListHead; c; c = c->pNext)
        if (c->iChunkType == VUKO_CHUNKTYPE_MEMORY && VukoChunk_Block(c)) {
            VukoBlock_Seal(VukoChunk_Block(c));
            EXPECT_NE(VukoBlock_Summary(VukoChunk_Block(c)), nullptr);
            iSealed++;
        }
    ASSERT_GT(iSealed, 0);
    /* A cut inside the written samples: chunks start inside block entries. */
    ASSERT_EQ(DeleteSamples(pChannel, 70001, 333, &n), VUKO_NO_ERROR);
    for (const auto &Bounds : RangeSets(pChannel, 3))
        ExpectRangesMatch(pChannel, Bounds, VUKO_PEAKS_SUMMARIES_ONLY);
}

} // namespace
