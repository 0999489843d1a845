/* The builder thread beside readers, editors and closes: queries and
 * edits while streams are summarised, a channel-set closed in the middle
 * of its build, results that equal the samples afterwards. */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "EngineHarness.h"
#include "PeaksTestSupport.h"
#include "VukoPeaks.h"

namespace {

// Opens two streams, then lets the peak builder work on them while two threads query, a third
// edits one channel and the main thread closes one of the sets. The threads share bDone, which is
// set once the builder is idle and the editor has been joined, so queries can meet summaries both
// before and after they are built. With the threads joined, both channels of the kept set are
// compared with a brute-force scan of their samples, edits included.
constexpr int32_t kWaitMs = 120000;

class PeaksConcurrency : public ::testing::Test {
protected:
    void SetUp() override { VukoPeaks_Initialize(); }
    void TearDown() override
    {
        DeleteAllChannelSets();
        VukoPeaks_Uninitialize();
        VukoPeaks_SetArrivalHook(nullptr);
    }
    CacheDir Cache;
};

std::atomic<int64_t> g_iArrivals{0};
void CountArrival(VukoChannel *) { g_iArrivals++; }

TEST_F(PeaksConcurrency, QueriesEditsAndClosesWhileStreamsAreSummarised)
{
    VukoPeaks_SetArrivalHook(CountArrival);
    const int64_t i64Frames = 40 * 65536 + 17;
    VukoChannelSet *pClosed = OpenStream("closed.raw", 16, 1, 2, PatternStream(16, 1, 2, i64Frames, 1));
    VukoChannelSet *pKept = OpenStream("kept.raw", 24, 0, 2, PatternStream(24, 0, 2, i64Frames, 2));
    ASSERT_NE(pClosed, nullptr);
    ASSERT_NE(pKept, nullptr);
    VukoChannel *pRead = ChannelAt(pKept, 0), *pEdited = ChannelAt(pKept, 1);

    std::atomic<bool> bDone{false};
    std::atomic<int64_t> iAnswered{0};
    auto Query = [&](VukoChannel *pChannel) {
        std::vector<int64_t> Bounds;
        std::vector<VukoPeak> Peaks(64);
        while (!bDone) {
            Bounds.clear();
            /* The length as the editor leaves it, under the chunk lock. */
            VukoRequestMutexSem(pChannel->hmtxChunks, SEM_INDEFINITE_WAIT);
            // The lock covers the length alone. By the time QueryPeaks runs the editor may have
            // moved the channel's end, so the last bounds can lie past it or short of it.
            const int64_t L = pChannel->i64Length;
            VukoReleaseMutexSem(pChannel->hmtxChunks);
            for (int64_t x = 0; x <= 64; x++)
                Bounds.push_back(x * L / 64);
            // A summaries-only query may report that peaks are not ready while the builder is at
            // work. That is no failure here, the round is just not counted.
            if (QueryPeaks(pChannel, Bounds.data(), 64, VUKO_PEAKS_SUMMARIES_ONLY, Peaks.data()) ==
                VUKO_NO_ERROR)
                iAnswered++;
        }
    };
    std::thread Reader(Query, pRead);
    std::thread EditedReader(Query, pEdited);
    std::thread Editor([&] {
        int64_t n = 0;
        std::vector<VukoSample> Samples(1000, 12345 << 8);
        // A round whose two edits succeed adds 1,000 frames and removes 777, a net gain of 223.
        for (int i = 0; i < 50 && !bDone; i++) {
            InsertSamples(pEdited, 1000 + 7919 * i, 1000, Samples.data(), &n);
            DeleteSamples(pEdited, 333 + 4099 * i, 777, &n);
        }
    });
    /* Closed while (most likely) being built or queued. */
    ASSERT_EQ(DeleteChannelSet(pClosed), VUKO_NO_ERROR);
    ASSERT_EQ(VukoPeaks_WaitIdle(kWaitMs), 1);
    Editor.join();
    bDone = true;
    Reader.join();
    EditedReader.join();

    EXPECT_EQ(VukoPeaks_QueryState(pKept), VUKO_PEAKS_BUILT);
    EXPECT_EQ(VukoPeaks_QueryState(pClosed), VUKO_PEAKS_NONE);
    for (VukoChannel *pChannel : {pRead, pEdited}) {
        const int64_t L = pChannel->i64Length;
        std::vector<int64_t> Bounds;
        for (int64_t x = 0; x <= 50; x++)
            Bounds.push_back(x * L / 50);
        std::vector<VukoPeak> Peaks(50);
        ASSERT_EQ(QueryPeaks(pChannel, Bounds.data(), 50, VUKO_PEAKS_SUMMARIES_ONLY, Peaks.data()),
                  VUKO_NO_ERROR);
        for (int i = 0; i < 50; i++)
            ASSERT_EQ(DiffPeak(Peaks[i], BruteForcePeak(pChannel, Bounds[i], Bounds[i + 1])), "");
    }
}

} // namespace
