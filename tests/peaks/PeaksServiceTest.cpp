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
#include "VukoChannelSets.h"
#include "VukoChunks.h"
#include "VukoHistory.h"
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
    /* Edges of the middle level (4,096 frames): on them, one entry of
     * level 1 beside them, inside a level-2 entry and across one. */
    std::vector<int64_t> Middle = {0,     4096,         4096 + 256,   8192 - 256,
                                   8192,  8192 + 1,     61440,        65536 - 256,
                                   65536 + 4096, 2 * 65536 - 4096 + 256, 2 * 65536 + 4095,
                                   L - 4096,     L};
    for (int64_t &b : Middle)
        b = std::clamp<int64_t>(b, 0, L);
    std::sort(Middle.begin(), Middle.end());
    Sets.push_back(Middle);
    /* Far zoomed out the envelope's columns start on multiples of 256. */
    std::vector<int64_t> Aligned;
    for (int64_t x = 0; x <= 37; x++)
        Aligned.push_back(std::min(L, (x * L / 37 + 128) / 256 * 256));
    Sets.push_back(Aligned);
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

struct CombineSource {
    const std::vector<VukoSample> *pSamples;
    std::set<std::pair<int, int64_t>> *pChecked;
};

bool SourceSamples(void *pContext, int64_t i64First, int64_t i64Count, VukoPeakSum *pSum)
{
    pSum->AddSamples(static_cast<CombineSource *>(pContext)->pSamples->data() + i64First, i64Count);
    return true;
}

bool RecordCheck(void *pContext, VukoPeakRun Run, int64_t iIndex)
{
    static_cast<CombineSource *>(pContext)->pChecked->insert({(int)Run, iIndex});
    return true;
}

/* The combination of a range from all three levels against a scan, for
 * every pair of many bounds at and around the levels' edges of a source
 * whose last entries are partial; each run of finer entries is checked by
 * the coarser entry it lies in. */
TEST(PeaksCombine, EveryPairOfBoundsAroundTheLevelsEdgesEqualsAScan)
{
    const int64_t n = 2 * 65536 + 3 * 4096 + 5 * 256 + 77;
    std::vector<VukoSample> Samples((size_t)n);
    std::mt19937 Random(5);
    for (VukoSample &v : Samples)
        v = (VukoSample)Random();
    Samples[4096 * 7 + 3] = INT32_MIN;
    Samples[(size_t)n - 1] = INT32_MAX;
    std::vector<VukoPeakEntry> Level1((size_t)VukoPeaks_Level1Count(n));
    std::vector<VukoPeakEntry> Middle((size_t)VukoPeaks_MiddleCount(n));
    std::vector<VukoPeakEntry> Level2((size_t)VukoPeaks_Level2Count(n));
    VukoPeaks_SummariseSamples(Samples.data(), n, Level1.data());
    VukoPeaks_SummariseMiddle(Level1.data(), n, 0, (int64_t)Middle.size(), Middle.data());
    VukoPeaks_SummariseLevel2(Level1.data(), n, 0, (int64_t)Level2.size(), Level2.data());
    const VukoPeakLevels Levels{Level1.data(), Middle.data(), Level2.data(), n};
    std::vector<int64_t> Bounds;
    for (int64_t Edge : {int64_t(0), int64_t(4096), int64_t(3 * 4096), int64_t(16 * 4096),
                         int64_t(65536 + 4096), int64_t(2 * 65536), int64_t(2 * 65536 + 3 * 4096),
                         n - 77})
        for (int64_t d : {-4096 - 256, -4096, -256, -1, 0, 1, 256, 4096 - 256, 4096, 4096 + 256})
            if (Edge + d >= 0 && Edge + d <= n)
                Bounds.push_back(Edge + d);
    Bounds.push_back(n);
    std::sort(Bounds.begin(), Bounds.end());
    Bounds.erase(std::unique(Bounds.begin(), Bounds.end()), Bounds.end());
    for (size_t i = 0; i < Bounds.size(); i++)
        for (size_t j = i; j < Bounds.size(); j++) {
            const int64_t a = Bounds[i], e = Bounds[j];
            std::set<std::pair<int, int64_t>> Checked;
            CombineSource Source{&Samples, &Checked};
            VukoPeakSum Got, Expected;
            ASSERT_TRUE(VukoPeaks_CombineRange(Levels, a, e - a, SourceSamples, RecordCheck,
                                               &Source, &Got));
            Expected.AddSamples(Samples.data() + a, e - a);
            ASSERT_EQ(Got.i64Count, e - a) << "[" << a << ", " << e << ")";
            if (e > a) {
                ASSERT_EQ(Got.Min, Expected.Min) << "[" << a << ", " << e << ")";
                ASSERT_EQ(Got.Max, Expected.Max) << "[" << a << ", " << e << ")";
            }
            ASSERT_TRUE(Got.Squares == Expected.Squares) << "[" << a << ", " << e << ")";
            /* Checked runs lie in the range: at most two of each kind. */
            int aRuns[2] = {0, 0};
            for (const auto &[iRun, iIndex] : Checked) {
                aRuns[iRun]++;
                const int64_t i64Size = iRun == (int)VukoPeakRun::Level1OfMiddle ? 4096 : 65536;
                ASSERT_LT(iIndex * i64Size, e) << "[" << a << ", " << e << ")";
                ASSERT_GT(std::min(n, (iIndex + 1) * i64Size), a) << "[" << a << ", " << e << ")";
            }
            ASSERT_LE(aRuns[0], 2);
            ASSERT_LE(aRuns[1], 2);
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

/* A save over the file: what history reads of the old file moves into
 * sealed blocks before the file is replaced and the stream opened again.
 * Undone, the old samples answer from summaries as before the save. */
TEST_F(PeaksService, UndoneStatesAfterASaveOverTheFileAnswerFromSummaries)
{
    const int64_t i64Frames = 2 * 65536 + 5000;
    FakeStream *pStream = nullptr;
    VukoChannelSet *pSet = OpenFake16(i64Frames, 2, &pStream);
    ASSERT_NE(pSet, nullptr);
    ASSERT_EQ(VukoPeaks_WaitIdle(kWaitMs), 1);
    VukoChannel *pChannel = ChannelAt(pSet, 1);
    const std::vector<VukoSample> Opened = ReadAll(pChannel, 0, i64Frames);
    std::vector<VukoSample> Loud(1000, INT32_MAX);
    int64_t n = 0;
    VukoChannelSets_LockList();
    VukoHistory_BeginStep(pSet, "Change volume");
    ASSERT_EQ(WriteSamples(pChannel, 70000, (int64_t)Loud.size(), Loud.data(), &n), VUKO_NO_ERROR);
    VukoHistory_EndStep(pSet);
    ASSERT_EQ(VukoHistory_KeepSourcesForSaveOver(pSet), 1);
    VukoChannelSets_UnlockList();
    /* The saved file holds other samples now. */
    ASSERT_NE(VukoChannelSet_TempCloseHandle(pSet), 0);
    for (uint8_t &b : pStream->Data)
        b = (uint8_t)(b ^ 0x5a);
    ASSERT_NE(VukoChannelSet_ReOpenHandle(pSet, pSet->achFileName), 0);
    ASSERT_EQ(VukoPeaks_WaitIdle(kWaitMs), 1);
    VukoChannelSets_LockList();
    ASSERT_EQ(VukoHistory_Undo(pSet), 1);
    VukoChannelSets_UnlockList();
    pChannel = ChannelAt(pSet, 1);
    ASSERT_EQ(ReadAll(pChannel, 0, i64Frames), Opened);
    for (const auto &Bounds : RangeSets(pChannel, 4))
        ExpectRangesMatch(pChannel, Bounds, VUKO_PEAKS_SUMMARIES_ONLY);
}

/* After a Save as, history keeps the old file's handle for the states
 * that read it. A later save over the new file closes and re-opens only
 * the new file: undone to a state of the old file, its samples still
 * answer from the old file's summary. Once history lets the old handle
 * go, its summary goes too. */
TEST_F(PeaksService, KeptOldFilesKeepTheirSummariesAcrossSavesOverTheNewFile)
{
    const int64_t i64Frames = 3 * 65536 + 777;
    FakeStream *pOld = nullptr;
    VukoChannelSet *pSet = OpenFake16(i64Frames, 2, &pOld, "old.raw");
    ASSERT_NE(pSet, nullptr);
    ASSERT_EQ(VukoPeaks_WaitIdle(kWaitMs), 1);
    const int64_t i64OneSummary = VukoPeaks_QueryMappedBytes();
    VukoChannel *pChannel = ChannelAt(pSet, 0);
    const std::vector<VukoSample> Opened = ReadAll(pChannel, 0, i64Frames);
    std::vector<VukoSample> Loud(1000, INT32_MIN);
    int64_t n = 0;
    VukoChannelSets_LockList();
    VukoHistory_BeginStep(pSet, "Change volume");
    ASSERT_EQ(WriteSamples(pChannel, 100000, (int64_t)Loud.size(), Loud.data(), &n), VUKO_NO_ERROR);
    VukoHistory_EndStep(pSet);
    VukoChannelSets_UnlockList();
    /* Save as new.raw: the channel-set reads the new file. */
    FakeStream *pNew = nullptr;
    std::vector<uint8_t> Saved = Stream16(i64Frames, 2);
    for (uint8_t &b : Saved)
        b = (uint8_t)(b ^ 0x33);
    ASSERT_NE(VukoChannelSet_AdoptFile(pSet, "new.raw", FakeImportPlugin(),
                                       NewFakeHandle(16, 1, 2, Saved, &pNew)),
              0);
    ASSERT_EQ(VukoPeaks_WaitIdle(kWaitMs), 1);
    EXPECT_EQ(VukoPeaks_QueryMappedBytes(), 2 * i64OneSummary);
    /* Save over new.raw. */
    VukoChannelSets_LockList();
    ASSERT_EQ(VukoHistory_KeepSourcesForSaveOver(pSet), 1);
    ASSERT_NE(VukoChannelSet_TempCloseHandle(pSet), 0);
    VukoChannelSets_UnlockList();
    ASSERT_NE(VukoChannelSet_ReOpenHandle(pSet, "new.raw"), 0);
    ASSERT_EQ(VukoPeaks_WaitIdle(kWaitMs), 1);
    VukoChannelSets_LockList();
    ASSERT_EQ(VukoHistory_Undo(pSet), 1);
    VukoChannelSets_UnlockList();
    pChannel = ChannelAt(pSet, 0);
    ASSERT_EQ(ReadAll(pChannel, 0, i64Frames), Opened);
    for (const auto &Bounds : RangeSets(pChannel, 5))
        ExpectRangesMatch(pChannel, Bounds, VUKO_PEAKS_SUMMARIES_ONLY);
    /* Once history drops the states of the old file, the old file is
     * closed and its summary let go. */
    DeleteAllChannelSets();
    EXPECT_EQ(VukoPeaks_QueryMappedBytes(), 0);
    pSet = OpenFake16(i64Frames, 2, &pOld, "old.raw");
    ASSERT_NE(pSet, nullptr);
    VukoChannelSets_LockList();
    VukoHistory_BeginStep(pSet, "Change volume");
    ASSERT_EQ(WriteSamples(ChannelAt(pSet, 1), 10, (int64_t)Loud.size(), Loud.data(), &n),
              VUKO_NO_ERROR);
    VukoHistory_EndStep(pSet);
    VukoChannelSets_UnlockList();
    ASSERT_NE(VukoChannelSet_AdoptFile(pSet, "new.raw", FakeImportPlugin(),
                                       NewFakeHandle(16, 1, 2, Saved, &pNew)),
              0);
    ASSERT_EQ(VukoPeaks_WaitIdle(kWaitMs), 1);
    EXPECT_EQ(VukoPeaks_QueryMappedBytes(), 2 * i64OneSummary);
    const int32_t iClosedBefore = FakeHandlesClosed();
    VukoChannelSets_LockList();
    VukoHistory_Clear(pSet, 0);
    VukoChannelSets_UnlockList();
    EXPECT_EQ(FakeHandlesClosed(), iClosedBefore + 1);
    EXPECT_EQ(VukoPeaks_QueryMappedBytes(), i64OneSummary);
    EXPECT_EQ(VukoPeaks_QueryState(pSet), VUKO_PEAKS_BUILT);
}

} // namespace
