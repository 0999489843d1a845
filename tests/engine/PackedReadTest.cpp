/* Bulk conversions against the sample-by-sample ones: ReadSamples of every
 * width, signedness and channel count against VukoUnpackSample of the
 * stream's bytes, and ReadPackedSamples over file, memory and mixed chunk
 * layouts against ReadSamples plus VukoPackSample. */
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "EngineHarness.h"
#include "VukoConfig.h"
#include "VukoMemory.h"

namespace {

// Each test runs between two readings of the engine's memory total, so anything that outlives its
// channel-set fails the test even when the other checks pass.
class PackedReadTest : public ::testing::Test {
protected:
    void SetUp() override { m_i64MemoryBefore = VukoMemory_QueryCurrentTotal(); }
    void TearDown() override
    {
        // Sets go before the total is compared, which also covers a test that an ASSERT ended
        // early. The defaults come back because the next test would otherwise inherit the cache
        // settings.
        DeleteAllChannelSets();
        VukoConfig_SetDefaults();
        EXPECT_EQ(VukoMemory_QueryCurrentTotal(), m_i64MemoryBefore) << "engine memory left over";
    }
    int64_t m_i64MemoryBefore = 0;
};

/* Not a multiple of any vector width, longer than one round of packing. */
constexpr int64_t kFrames = 20011;

/* Every bit pattern shows up; neighbouring bytes differ. */
std::vector<uint8_t> PatternBytes(int64_t i64Bytes)
{
    std::vector<uint8_t> v((size_t)i64Bytes);
    // The product is taken in 64 bits and its bits 11 to 18 are kept: i = 0 gives 0, i = 1 gives
    // 239, i = 2 gives 222.
    for (int64_t i = 0; i < i64Bytes; i++)
        v[(size_t)i] = (uint8_t)(((uint64_t)i * 2654435761u) >> 11);
    return v;
}

// Opens a fake stream of kFrames frames, for example 20011 * 3 * 3 = 180099 bytes for 24 bits and
// three channels. ppStream hands back the stream so that a test can look at its bytes and
// counters; MakeLayout needs neither and passes NULL.
VukoChannelSet *OpenPattern(int32_t iBits, int32_t iIsSigned, int32_t iChannels,
                            FakeStream **ppStream)
{
    VukoOpenHandle *pHandle = NewFakeHandle(iBits, iIsSigned, iChannels,
                                            PatternBytes(kFrames * iChannels * (iBits / 8)), ppStream);
    StdoutCapture Quiet;
    return CreateChannelSetFromOpenHandle("pattern.raw", FakeImportPlugin(), pHandle, 0);
}

struct StreamFormat {
    int32_t iBits, iIsSigned;
};

const StreamFormat kFormats[] = {{8, 0}, {8, 1}, {16, 1}, {16, 0}, {24, 1}, {24, 0}, {32, 1}, {32, 0}};

TEST_F(PackedReadTest, ReadSamplesOfEveryLayoutEqualsUnpackingEachSample)
{
    for (int32_t bUseCache : {1, 0}) {
        // The cache settings have to stand before the set is opened, as its page cache follows
        // from them.
        SetCacheConfig(bUseCache, 4096, 64);
        for (const StreamFormat &F : kFormats) {
            for (int32_t iChannels : {1, 2, 3}) {
                SCOPED_TRACE(testing::Message() << F.iBits << " bits, signed " << F.iIsSigned << ", "
                                                << iChannels << " channels, cache " << bUseCache);
                FakeStream *pStream = nullptr;
                VukoChannelSet *pSet = OpenPattern(F.iBits, F.iIsSigned, iChannels, &pStream);
                ASSERT_NE(pSet, nullptr);
                // b is the size of a sample and f that of a frame. With 24 bits and three
                // channels, frame 13 of channel 2 lies at byte 13 * 9 + 2 * 3 = 123.
                const int64_t b = F.iBits / 8, f = b * iChannels;
                for (int32_t c = 0; c < iChannels; c++) {
                    // A start at 13 gives odd byte positions when the frame size is odd, such as
                    // 39 for 24-bit mono. The count shrinks by the same 13, because a read past
                    // the end would not return VUKO_NO_ERROR.
                    for (int64_t i64First : {(int64_t)0, (int64_t)13}) {
                        int32_t rc = -1;
                        std::vector<VukoSample> v =
                            ReadAll(ChannelAt(pSet, c), i64First, kFrames - i64First, &rc);
                        ASSERT_EQ(rc, VUKO_NO_ERROR);
                        for (int64_t i = 0; i < kFrames - i64First; i++)
                            ASSERT_EQ(v[(size_t)i],
                                      VukoUnpackSample(pStream->Data.data() + (i64First + i) * f + c * b,
                                                       F.iBits, F.iIsSigned))
                                << "channel " << c << " frame " << i64First + i;
                    }
                }
                DeleteAllChannelSets();
            }
        }
    }
}

/* Chunk layouts made with the editing services (or by hand, where no
 * service makes them). */
enum Layout {
    FILE_ONLY,
    WRITTEN_MIDDLE,
    INSERT_AND_DELETE,
    LAST_CHANNEL_SHORTER,
    CHANNELS_SWAPPED,
    LATER_STREAM_START,
    MEMORY_ONLY,
};

const struct {
    Layout eLayout;
    const char *pchWhat;
} kLayouts[] = {
    {FILE_ONLY, "one file chunk per channel"},
    {WRITTEN_MIDDLE, "samples written in the middle of the last channel"},
    {INSERT_AND_DELETE, "first channel with an insert and a delete"},
    {LAST_CHANNEL_SHORTER, "last channel's end deleted"},
    {CHANNELS_SWAPPED, "first two channels read each other's stream channel"},
    {LATER_STREAM_START, "first channel starts three frames into the stream"},
    {MEMORY_ONLY, "memory chunks of different lengths"},
};

// Computed in uint32_t so that the steps wrap instead of overflowing a signed type. The seed
// shifts the whole row, which gives each memory channel samples of its own.
std::vector<VukoSample> Ramp(int64_t n, int32_t iSeed)
{
    std::vector<VukoSample> v((size_t)n);
    for (int64_t i = 0; i < n; i++)
        v[(size_t)i] = (VukoSample)((uint32_t)(i + 1) * 0x9E3779B1u + (uint32_t)iSeed * 0x01000193u);
    return v;
}

/* The channel-set of the layout, or NULL when it does not apply to the
 * channel count. */
VukoChannelSet *MakeLayout(Layout eLayout, const StreamFormat &F, int32_t iChannels)
{
    if (eLayout == MEMORY_ONLY) {
        VukoFormat Format = {44100, F.iBits, F.iIsSigned};
        VukoChannelSet *pSet = nullptr;
        StdoutCapture Quiet;
        if (CreateChannelSet(&pSet, &Format, iChannels, "memory", nullptr) != VUKO_NO_ERROR)
            return nullptr;
        for (int32_t c = 0; c < iChannels; c++) {
            // Lengths are 20011, 19014 and 18017, so near the end some channels need silence while
            // others still have samples.
            const int64_t n = kFrames - 997 * c;
            std::vector<VukoSample> v = Ramp(n, c);
            int64_t i64Written = 0;
            WriteSamples(ChannelAt(pSet, c), 0, n, v.data(), &i64Written);
        }
        return pSet;
    }
    if (eLayout == CHANNELS_SWAPPED && iChannels < 2)
        return nullptr;
    VukoChannelSet *pSet = OpenPattern(F.iBits, F.iIsSigned, iChannels, nullptr);
    if (!pSet)
        return nullptr;
    // With one channel both pointers name the same channel, and an edit of the last channel then
    // changes the only one.
    VukoChannel *pFirst = ChannelAt(pSet, 0), *pLast = ChannelAt(pSet, iChannels - 1);
    int64_t n = 0;
    std::vector<VukoSample> v = Ramp(300, 7);
    StdoutCapture Quiet;
    switch (eLayout) {
    case WRITTEN_MIDDLE:
        WriteSamples(pLast, 5000, 300, v.data(), &n);
        break;
    case INSERT_AND_DELETE:
        // The channel ends up with 20011 + 50 - 77 = 19984 samples. Its file samples agree with
        // the stream's frame numbers up to position 99, lag by 50 from 150 to 3999 and lead by 27
        // from 4000 on, so one stream frame no longer serves all channels.
        InsertSamples(pFirst, 100, 50, v.data(), &n);
        DeleteSamples(pFirst, 4000, 77, &n);
        break;
    case LAST_CHANNEL_SHORTER:
        DeleteSamples(pLast, kFrames - 500, 500, &n);
        break;
    case CHANNELS_SWAPPED:
        // Only the channel numbers change; both chunks still cover the same stream frames. Copying
        // those frames as they are would put the two samples in the wrong order. pNext exists
        // because a single channel was turned away above.
        pFirst->pChunkListHead->iChannelNum = 1;
        pFirst->pNext->pChunkListHead->iChannelNum = 0;
        break;
    case LATER_STREAM_START:
        DeleteSamples(pFirst, 0, 3, &n);
        break;
    default:
        break;
    }
    return pSet;
}

/* What ReadPackedSamples must give: each channel read on its own and each
 * sample packed on its own, silence behind a channel's end. */
std::vector<uint8_t> ExpectedFrames(VukoChannelSet *pSet, int64_t i64Pos, int64_t i64Count,
                                    const VukoFormat &Out, int64_t *pi64Read)
{
    const int64_t C = VukoChannelSets_CountChannels(pSet), b = Out.iBits / 8;
    std::vector<uint8_t> Frames((size_t)(i64Count * C * b));
    *pi64Read = 0;
    for (int64_t c = 0; c < C; c++) {
        int64_t n = 0;
        // ReadAll gives i64Count samples, zeros where the channel has none, and n counts the real
        // ones. The largest n is kept, as a frame counts when at least one channel reaches it.
        std::vector<VukoSample> v = ReadAll(ChannelAt(pSet, (int32_t)c), i64Pos, i64Count, nullptr, &n);
        *pi64Read = std::max(*pi64Read, n);
        // Silence is packed too, since in an unsigned format it is not made of zero bytes. In
        // 24-bit stereo, frame 2 of channel 1 goes to byte (2 * 2 + 1) * 3 = 15.
        for (int64_t i = 0; i < i64Count; i++)
            VukoPackSample(v[(size_t)i], Frames.data() + (i * C + c) * b, Out.iBits, Out.iIsSigned);
    }
    return Frames;
}

struct Window {
    const char *pchWhat;
    int64_t i64Pos, i64Count; /* negative position: from the end */
};

// When the longest channel has 20011 samples, the third window starts at 19911: 100 frames exist
// and 60 are silence. The last window is silence only and expects a count of 0.
const Window kWindows[] = {
    {"whole channel", 0, kFrames},
    {"across a round of packing", 777, 9000},
    {"reaching past the end", -100, 160},
    {"beyond the end", kFrames + 10, 20},
};

/* The output format: the stream's own, or another width or signedness. */
const struct {
    const char *pchWhat;
    int32_t iBits; /* 0: the stream's */
    int32_t iFlipSigned;
} kOutputs[] = {{"own format", 0, 0}, {"24 bits", 24, 0}, {"other signedness", 0, 1}};

TEST_F(PackedReadTest, PackedFramesEqualReadingAndPackingEachSample)
{
    for (int32_t bUseCache : {1, 0}) {
        SetCacheConfig(bUseCache, 4096, 64);
        for (const auto &L : kLayouts) {
            for (const StreamFormat &F : kFormats) {
                for (int32_t iChannels : {1, 2, 3}) {
                    SCOPED_TRACE(testing::Message() << L.pchWhat << "; " << F.iBits << " bits, signed "
                                                    << F.iIsSigned << ", " << iChannels
                                                    << " channels, cache " << bUseCache);
                    VukoChannelSet *pSet = MakeLayout(L.eLayout, F, iChannels);
                    if (!pSet)
                        continue;
                    // The longest channel decides where the frames end, because the layouts
                    // shorten the first or the last one. With INSERT_AND_DELETE on two channels,
                    // the window at 19911 finds 73 samples in the first and 100 in the second.
                    const int64_t i64Longest = [&] {
                        int64_t m = 0;
                        for (VukoChannel *p = pSet->pChannelListHead; p; p = p->pNext)
                            m = std::max(m, p->i64Length);
                        return m;
                    }();
                    for (const auto &O : kOutputs) {
                        const VukoFormat Out = {44100, O.iBits ? O.iBits : F.iBits,
                                                O.iFlipSigned ? !F.iIsSigned : F.iIsSigned};
                        for (const Window &W : kWindows) {
                            SCOPED_TRACE(testing::Message() << O.pchWhat << ", " << W.pchWhat);
                            const int64_t i64Pos = W.i64Pos < 0 ? i64Longest + W.i64Pos : W.i64Pos;
                            int64_t i64Expected = -1;
                            std::vector<uint8_t> Want = ExpectedFrames(pSet, i64Pos, W.i64Count, Out, &i64Expected);
                            // The extra last byte is a guard that must keep its 0xEE. It is
                            // dropped before the comparison, as vectors of different sizes are not
                            // equal.
                            std::vector<uint8_t> Got(Want.size() + 1, 0xEE);
                            int64_t i64Read = -1;
                            // Windows past the end succeed as well, where ReadSamples returns an
                            // error; i64Read alone tells how many frames existed.
                            ASSERT_EQ(ReadPackedSamples(pSet, i64Pos, W.i64Count, Got.data(), &Out, &i64Read),
                                      VUKO_NO_ERROR);
                            EXPECT_EQ(i64Read, i64Expected);
                            EXPECT_EQ(Got.back(), 0xEE) << "wrote past the frames";
                            Got.pop_back();
                            ASSERT_EQ(Got, Want);
                        }
                    }
                    DeleteAllChannelSets();
                }
            }
        }
    }
}

/* Unedited channels in the stream's own format are read once for all of
 * them: without a cache, one seek and one read per call; an edited
 * channel-set is read channel by channel. */
TEST_F(PackedReadTest, UneditedFramesAreReadOncePerCall)
{
    SetCacheConfig(0, 4096, 64);
    for (int32_t iChannels : {1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << iChannels << " channels");
        FakeStream *pStream = nullptr;
        VukoChannelSet *pSet = OpenPattern(16, 1, iChannels, &pStream);
        ASSERT_NE(pSet, nullptr);
        std::vector<uint8_t> Out((size_t)(kFrames * iChannels * 2));
        int64_t n = 0;
        const int64_t iSeeks = pStream->iSeeks, iReads = pStream->iReads;
        ASSERT_EQ(ReadPackedSamples(pSet, 0, kFrames, Out.data(), &pSet->Format, &n), VUKO_NO_ERROR);
        EXPECT_EQ(n, kFrames);
        EXPECT_EQ(pStream->iSeeks - iSeeks, 1);
        EXPECT_EQ(pStream->iReads - iReads, 1);
        EXPECT_EQ(Out, pStream->Data);

        std::vector<VukoSample> v = Ramp(10, 1);
        // The written samples 50 to 59 split the file data even for one channel: 0 to 49 and 60 to
        // 999 lie apart and need a seek each. More channels add seeks of their own, hence the
        // check for more than one instead of an exact number.
        ASSERT_EQ(WriteSamples(ChannelAt(pSet, 0), 50, 10, v.data(), &n), VUKO_NO_ERROR);
        const int64_t iSeeksEdited = pStream->iSeeks;
        ASSERT_EQ(ReadPackedSamples(pSet, 0, 1000, Out.data(), &pSet->Format, &n), VUKO_NO_ERROR);
        EXPECT_GT(pStream->iSeeks - iSeeksEdited, 1);
        DeleteAllChannelSets();
    }
}

/* A stream that delivers fewer bytes than its frames (a spot that cannot
 * be decoded) gives what the channel-by-channel path gives: the frames up
 * to there, silence behind. */
TEST_F(PackedReadTest, ShortStreamReadGivesTheSamplesThatExist)
{
    for (int32_t bUseCache : {1, 0}) {
        SCOPED_TRACE(testing::Message() << "cache " << bUseCache);
        SetCacheConfig(bUseCache, 4096, 64);
        FakeStream *pStream = nullptr;
        VukoChannelSet *pSet = OpenPattern(16, 1, 2, &pStream);
        ASSERT_NE(pSet, nullptr);
        // With the cache on, byte 12002 lies in page 2, which spans 8192 to 12287, so that page is
        // only partly filled.
        pStream->i64HoleAt = 4 * 3000 + 2; /* inside frame 3000's second sample */
        int64_t i64Expected = -1, i64Read = -1;
        std::vector<uint8_t> Want = ExpectedFrames(pSet, 1000, 5000, pSet->Format, &i64Expected);
        // Channel 0 still has frames 1000 to 3000, which makes 2001, and channel 1 one less. The
        // larger count is reported, and frame 3000 gets silence as its second sample.
        EXPECT_EQ(i64Expected, 2001);
        std::vector<uint8_t> Got(Want.size());
        ASSERT_EQ(ReadPackedSamples(pSet, 1000, 5000, Got.data(), &pSet->Format, &i64Read), VUKO_NO_ERROR);
        EXPECT_EQ(i64Read, i64Expected);
        EXPECT_EQ(Got, Want);
        DeleteAllChannelSets();
    }
}

} // namespace
