/* The stream builder with several threads against one thread: the same
 * summaries, entry for entry, for every width and sign over streams of one
 * frame, of lengths that are not a multiple of an entry, and of several
 * builder ranges; both equal to a plain scan of the samples. And a close
 * in the middle of a build on several threads, with queries beside it. */
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include "EngineHarness.h"
#include "PeaksTestSupport.h"
#include "VukoPeakKernels.h"
#include "VukoPeaks.h"
#include "VukoPeaksInternal.h"
#include "VukoSamplePacking.h"

namespace
{

constexpr int32_t kWaitMs = 120000;
/* More threads than the builder uses by default on small machines. */
constexpr int32_t kManyThreads = 4;

class PeaksBuild : public ::testing::Test
{
protected:
    void SetUp() override { VukoPeaks_Initialize(); }
    void TearDown() override
    {
        DeleteAllChannelSets();
        VukoPeaks_Uninitialize();
        VukoPeaks_SetBuilderThreads(0);
        VukoPeaks_SetArrivalHook(nullptr);
    }
    CacheDir Cache;
    TempFolder Files;
};

/* Every channel's level-1 entries, then every channel's level-2 entries. */
struct Levels {
    std::vector<VukoPeakEntry> Level1, Level2;
};

/* Builds the stream's summary with iThreads threads (held in memory: the
 * stream's name is no file) and returns a copy of it. */
Levels BuildWith(int32_t iThreads, const std::string &strName, int32_t iBits, int32_t iSigned,
                 int32_t iChannels, const std::vector<uint8_t> &Bytes)
{
    Levels Result;
    VukoPeaks_SetBuilderThreads(iThreads);
    VukoChannelSet *pSet = OpenStream(strName.c_str(), iBits, iSigned, iChannels, Bytes);
    EXPECT_NE(pSet, nullptr);
    if (!pSet)
        return Result;
    EXPECT_EQ(VukoPeaks_WaitIdle(kWaitMs), 1);
    EXPECT_EQ(VukoPeaks_QueryState(pSet), VUKO_PEAKS_BUILT);
    std::shared_ptr<VukoStreamSummary> pSummary = VukoPeaks_SummaryOf(pSet->pOpenHandle);
    EXPECT_TRUE(pSummary);
    if (pSummary) {
        EXPECT_EQ(pSummary->Built(), pSummary->Frames());
        for (int32_t c = 0; c < iChannels; c++) {
            Result.Level1.insert(Result.Level1.end(), pSummary->Level1(c),
                                 pSummary->Level1(c) + pSummary->Level1Count());
            Result.Level2.insert(Result.Level2.end(), pSummary->Level2(c),
                                 pSummary->Level2(c) + pSummary->Level2Count());
        }
    }
    pSummary.reset();
    DeleteChannelSet(pSet);
    return Result;
}

/* Level-1 entries of every channel from the unpacked samples. */
std::vector<VukoPeakEntry> ScannedLevel1(int32_t iBits, int32_t iSigned, int32_t iChannels,
                                         const std::vector<uint8_t> &Bytes)
{
    const int64_t b = iBits / 8, f = b * iChannels;
    const int64_t n = (int64_t)Bytes.size() / f;
    std::vector<VukoSample> Samples((size_t)n);
    std::vector<VukoPeakEntry> Entries;
    for (int32_t c = 0; c < iChannels; c++) {
        VukoUnpackSamples(Bytes.data() + c * b, f, n, iBits, iSigned, Samples.data());
        for (int64_t i = 0; i < n; i += VUKO_PEAKS_LEVEL1_FRAMES) {
            VukoPeakSum Sum;
            Sum.AddSamples(Samples.data() + i, std::min<int64_t>(VUKO_PEAKS_LEVEL1_FRAMES, n - i));
            Entries.push_back(Sum.ToEntry());
        }
    }
    return Entries;
}

/* The first entry that differs, or -1. */
int64_t FirstDifference(const std::vector<VukoPeakEntry> &a, const std::vector<VukoPeakEntry> &b)
{
    if (a.size() != b.size())
        return 0;
    for (size_t i = 0; i < a.size(); i++)
        if (memcmp(&a[i], &b[i], sizeof(VukoPeakEntry)) != 0)
            return (int64_t)i;
    return -1;
}

struct BuildCase {
    int32_t iBits;
    int32_t iSigned;
    int32_t iChannels;
    int64_t i64Frames;
};

/* Builder ranges are about half a MiB of frames: 2.5 MiB make several. */
constexpr int64_t SeveralRanges(int32_t iBits, int32_t iChannels)
{
    return (int64_t(5) << 19) / (iBits / 8 * iChannels) + 77;
}

TEST_F(PeaksBuild, ManyThreadsBuildWhatOneThreadBuilds)
{
    const BuildCase aCases[] = {
        {8, 0, 1, 1},
        {8, 1, 2, 1},
        {16, 1, 2, 1},
        {24, 0, 1, 1},
        {32, 1, 3, 1},
        {8, 1, 1, 3 * 256 + 5},
        {16, 0, 2, 1000},
        {24, 1, 2, 65536 + 1},
        {32, 0, 1, 5 * 256 - 1},
        {16, 1, 3, 257},
        {8, 0, 2, SeveralRanges(8, 2)},
        {8, 1, 1, SeveralRanges(8, 1)},
        {16, 1, 2, SeveralRanges(16, 2)},
        {16, 0, 1, SeveralRanges(16, 1)},
        {24, 1, 1, SeveralRanges(24, 1)},
        {24, 0, 2, SeveralRanges(24, 2)},
        {32, 1, 2, SeveralRanges(32, 2)},
        {32, 0, 1, SeveralRanges(32, 1)},
        {16, 1, 5, SeveralRanges(16, 5)},
    };
    int iCase = 0;
    for (const BuildCase &Case : aCases) {
        SCOPED_TRACE(testing::Message()
                     << Case.iBits << "-bit " << (Case.iSigned ? "signed" : "unsigned") << ", "
                     << Case.iChannels << " channels, " << Case.i64Frames << " frames");
        const std::vector<uint8_t> Bytes = PatternStream(Case.iBits, Case.iSigned, Case.iChannels,
                                                         Case.i64Frames, 7u + (uint32_t)iCase);
        const std::string strName = Files.File("stream-" + std::to_string(iCase++) + ".raw");
        const Levels One = BuildWith(1, strName, Case.iBits, Case.iSigned, Case.iChannels, Bytes);
        const Levels Many =
            BuildWith(kManyThreads, strName, Case.iBits, Case.iSigned, Case.iChannels, Bytes);
        ASSERT_EQ(One.Level1.size(),
                  (size_t)(Case.iChannels * VukoPeaks_Level1Count(Case.i64Frames)));
        EXPECT_EQ(FirstDifference(Many.Level1, One.Level1), -1);
        EXPECT_EQ(FirstDifference(Many.Level2, One.Level2), -1);
        EXPECT_EQ(FirstDifference(One.Level1,
                                  ScannedLevel1(Case.iBits, Case.iSigned, Case.iChannels, Bytes)),
                  -1);
    }
}

/* Packed frames of one value in every sample (iFill: the byte pattern of
 * the width's minimum, maximum or -1 as signed samples). */
std::vector<uint8_t> Filled(int32_t iBits, int32_t iChannels, int64_t n, int iFill)
{
    const int32_t b = iBits / 8;
    std::vector<uint8_t> Bytes((size_t)(n * iChannels * b), iFill == 2 ? 0xFF : 0x00);
    if (iFill < 2)
        for (size_t i = (size_t)b - 1; i < Bytes.size(); i += (size_t)b)
            Bytes[i] = iFill == 0 ? 0x80 : 0x7F;
    if (iFill == 1)
        for (size_t i = 0; i < Bytes.size(); i++)
            if (i % (size_t)b != (size_t)b - 1)
                Bytes[i] = 0xFF;
    return Bytes;
}

/* The kernels straight from packed frames against unpacking and summing,
 * where the builder's streams do not reach: entries of nothing but the
 * width's extremes (the largest sums of squares), buffers that end right
 * after a 24-bit sample, widths the kernels do not take. */
TEST_F(PeaksBuild, KernelsEqualTheUnpackedSum)
{
    for (int32_t iBits : {8, 16, 24, 32})
        for (int32_t iChannels : {1, 2, 4})
            for (int64_t n : {1, 255, 256, 257, 512, 1000})
                for (int iFill = -1; iFill < 3; iFill++) {
                    SCOPED_TRACE(testing::Message()
                                 << iBits << "-bit, " << iChannels << " channels, " << n
                                 << " frames, fill " << iFill);
                    /* An exact size on the heap, so reading past it is caught. */
                    const std::vector<uint8_t> Exact =
                        iFill < 0 ? PatternStream(iBits, 1, iChannels, n, 3)
                                  : Filled(iBits, iChannels, n, iFill);
                    const std::vector<VukoPeakEntry> Expected =
                        ScannedLevel1(iBits, 1, iChannels, Exact);
                    std::vector<VukoPeakEntry> Got;
                    for (int32_t c = 0; c < iChannels; c++) {
                        std::vector<VukoPeakEntry> Channel((size_t)VukoPeaks_Level1Count(n));
                        ASSERT_TRUE(VukoPeaks_SummariseFrames(Exact.data(), iChannels, c, iBits, 1,
                                                              n, Channel.data()));
                        Got.insert(Got.end(), Channel.begin(), Channel.end());
                    }
                    EXPECT_EQ(FirstDifference(Got, Expected), -1);
                }
    VukoPeakEntry Entry{};
    const uint8_t ab[4] = {};
    EXPECT_FALSE(VukoPeaks_SummariseFrames(ab, 1, 0, 12, 1, 1, &Entry));
    EXPECT_FALSE(VukoPeaks_SummariseFrames(ab, 1, 0, 0, 1, 1, &Entry));
}

TEST_F(PeaksBuild, ACloseStopsABuildOnSeveralThreads)
{
    VukoPeaks_SetBuilderThreads(kManyThreads);
    const int64_t i64Frames = 24 * 65536 + 99;
    const std::vector<uint8_t> Bytes = PatternStream(16, 1, 2, i64Frames, 11);
    for (int iRound = 0; iRound < 3; iRound++) {
        SCOPED_TRACE(iRound);
        VukoChannelSet *pSet = OpenStream(Files.File("closed.raw").c_str(), 16, 1, 2, Bytes);
        ASSERT_NE(pSet, nullptr);
        VukoChannel *pChannel = ChannelAt(pSet, 1);
        /* Queries while it is built: what they answer is exact. */
        std::vector<int64_t> Bounds;
        for (int64_t x = 0; x <= 16; x++)
            Bounds.push_back(x * i64Frames / 16);
        std::vector<VukoPeak> Peaks(16);
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(5 * iRound);
        do {
            const int32_t rc =
                QueryPeaks(pChannel, Bounds.data(), 16, VUKO_PEAKS_SUMMARIES_ONLY, Peaks.data());
            ASSERT_TRUE(rc == VUKO_NO_ERROR || rc == VUKO_ERROR_PEAKSNOTREADY) << rc;
            for (int i = 0; i < 16; i++) {
                if (Peaks[i].bAnswered) {
                    ASSERT_EQ(
                        DiffPeak(Peaks[i], BruteForcePeak(pChannel, Bounds[i], Bounds[i + 1])), "");
                }
            }
        } while (std::chrono::steady_clock::now() < tEnd);
        ASSERT_EQ(DeleteChannelSet(pSet), VUKO_NO_ERROR);
        EXPECT_EQ(VukoPeaks_QueryState(pSet), VUKO_PEAKS_NONE);
        ASSERT_EQ(VukoPeaks_WaitIdle(kWaitMs), 1);
    }
    /* After them a build runs to its end. */
    VukoChannelSet *pSet = OpenStream(Files.File("kept.raw").c_str(), 16, 1, 2, Bytes);
    ASSERT_NE(pSet, nullptr);
    ASSERT_EQ(VukoPeaks_WaitIdle(kWaitMs), 1);
    EXPECT_EQ(VukoPeaks_QueryState(pSet), VUKO_PEAKS_BUILT);
}

} // namespace
