/* Two threads read different channels of one file-backed channel-set
 * while a third edits another channel: the shared handle and cache must be
 * used by one reader at a time, and every read must return its samples. */
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "EngineHarness.h"
#include "VukoConfig.h"

namespace {

// Results are collected in counters and in a model, and compared only after all three threads have
// been joined.
TEST(Concurrency, ReadersOfDifferentChannelsAndAnEditor)
{
    /* A small cache, so that pages are loaded and evicted all the time. */
    SetCacheConfig(1, 4096, 8);
    const int64_t i64Frames = 200000;
    FakeStream *pStream = nullptr;
    VukoChannelSet *pSet = OpenFake16(i64Frames, 3, &pStream);
    ASSERT_NE(pSet, nullptr);

    // One counter per reader, indexed by channel number, so Reader works only for channels 0 and
    // 1.
    std::atomic<int64_t> aiMismatches[2] = {{0}, {0}};
    std::atomic<int64_t> aiBadResults[2] = {{0}, {0}};
    auto Reader = [&](int32_t iChannel, uint32_t uiSeed) {
        VukoChannel *ch = ChannelAt(pSet, iChannel);
        std::mt19937 Rng(uiSeed);
        std::vector<VukoSample> Buffer(6000);
        for (int i = 0; i < 600; i++) {
            int64_t i64Count = 1 + Rng() % 6000;
            // The range ends inside the channel: with 6000 samples the start is at most 193999, so
            // a short read is a bad result.
            int64_t i64Pos = Rng() % (uint32_t)(i64Frames - i64Count);
            int64_t n = 0;
            if (ReadSamples(ch, i64Pos, i64Count, Buffer.data(), &n) != VUKO_NO_ERROR || n != i64Count)
                aiBadResults[iChannel]++;
            // The comparison also runs after a failed or short read, so stale samples in Buffer
            // count as mismatches too.
            for (int64_t k = 0; k < i64Count; k++)
                if (Buffer[(size_t)k] != Expected16(i64Pos + k, iChannel))
                    aiMismatches[iChannel]++;
        }
    };

    // Only the editor touches the model while the threads run; the main thread looks at it after
    // the join.
    std::vector<VukoSample> Model(i64Frames);
    for (int64_t f = 0; f < i64Frames; f++)
        Model[(size_t)f] = Expected16(f, 2);
    auto Editor = [&] {
        VukoChannel *ch = ChannelAt(pSet, 2);
        std::mt19937 Rng(99);
        for (int i = 0; i < 300; i++) {
            // At most 400 samples are edited, so keeping 500 free behind the start lets the erase
            // stay inside the model.
            int64_t i64Pos = Rng() % (uint32_t)(Model.size() - 500);
            int64_t i64Count = 1 + Rng() % 400;
            // Each round has its own value, 6 * 65536 in round 6, so a lost or misplaced edit
            // shows in the final comparison.
            std::vector<VukoSample> Source((size_t)i64Count, (VukoSample)(i * 65536));
            int64_t n = 0;
            switch (i % 3) {
            case 0:
                WriteSamples(ch, i64Pos, i64Count, Source.data(), &n);
                std::copy(Source.begin(), Source.end(), Model.begin() + i64Pos);
                break;
            case 1:
                InsertSamples(ch, i64Pos, i64Count, Source.data(), &n);
                Model.insert(Model.begin() + i64Pos, Source.begin(), Source.end());
                break;
            default:
                DeleteSamples(ch, i64Pos, i64Count, &n);
                Model.erase(Model.begin() + i64Pos, Model.begin() + i64Pos + i64Count);
                break;
            }
            /* Reading the edited channel goes through the same cache. */
            std::vector<VukoSample> Check(300);
            // After a long delete near the end this read may pass the channel's end, so its result
            // is not compared.
            ReadSamples(ch, i64Pos, 300, Check.data(), &n);
        }
    };

    std::thread A(Reader, 0, 1u), B(Reader, 1, 2u), C(Editor);
    A.join();
    B.join();
    C.join();

    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(aiMismatches[i], 0) << "channel " << i;
        EXPECT_EQ(aiBadResults[i], 0) << "channel " << i;
    }
    // FakeClose deletes the stream, so the flag has to be read before the channel-sets are
    // deleted.
    EXPECT_FALSE(pStream->bOverlapSeen) << "seek and read of two threads interleaved";
    VukoChannel *pEdited = ChannelAt(pSet, 2);
    EXPECT_EQ(CheckInvariants(pEdited), "");
    std::vector<VukoSample> All = ReadAll(pEdited, 0, (int64_t)Model.size());
    EXPECT_EQ(All, Model);
    DeleteAllChannelSets();
    // The configuration is global, so the small cache would otherwise stay in force for later
    // tests.
    VukoConfig_SetDefaults();
}

} // namespace
