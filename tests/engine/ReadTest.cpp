/* Reading: the page cache against the direct path with a counting fake
 * import plugin, ReadSamples' results, and ReadPackedSamples. */
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <vector>

#include "EngineHarness.h"
#include "VukoChannelSetsInternal.h"
#include "VukoConfig.h"
#include "VukoMemory.h"

namespace {

// The memory total is noted before each test and compared once the sets are deleted, so whatever a
// channel-set leaves behind fails the test that made it.
class ReadTest : public ::testing::Test {
protected:
    void SetUp() override { m_i64MemoryBefore = VukoMemory_QueryCurrentTotal(); }
    void TearDown() override
    {
        DeleteAllChannelSets();
        VukoConfig_SetDefaults();
        EXPECT_EQ(VukoMemory_QueryCurrentTotal(), m_i64MemoryBefore) << "engine memory left over";
    }
    int64_t m_i64MemoryBefore = 0;
};

// Reads raw stream bytes with the set's own plugin functions and handle. Passing pSet lets
// internal_SeekNRead use the set's page cache; given NULL instead, it goes straight to the plugin.
// The result is the number of bytes delivered, which can be below i64Count, and the 0xEE filler
// keeps unfilled bytes from passing as zeros.
int64_t ReadBytes(VukoChannelSet *pSet, int64_t i64Pos, int64_t i64Count, std::vector<uint8_t> &Out)
{
    Out.assign((size_t)i64Count, 0xEE);
    auto &Import = pSet->pImportPlugin->TypeSpecific.Import;
    return internal_SeekNRead(pSet, Import.fnSeek, Import.fnRead, pSet->pOpenHandle, i64Pos,
                              Out.data(), i64Count);
}

struct RangeCase {
    const char *pchWhat;
    int64_t i64Pos;
    int64_t i64Count;
    /* Seeks (and reads) on a cold cache: pages missed in a row are loaded
     * together, VUKO_CACHE_RUN_BYTES at a time. */
    int64_t i64ColdLoads;
};

static_assert(VUKO_CACHE_RUN_BYTES == 8 * 4096, "the cold load counts below assume runs of 8 pages");

TEST_F(ReadTest, CachedBytesEqualTheStreamColdAndWarm)
{
    SetCacheConfig(1, 4096, 64);
    FakeStream *pStream = nullptr;
    // 50000 frames of 4 bytes make 200000 bytes: pages 0 to 47 are full and page 48 has the
    // remaining 3392.
    VukoChannelSet *pSet = OpenFake16(50000, 2, &pStream);
    ASSERT_NE(pSet, nullptr);
    ASSERT_EQ(pSet->Cache.uiCachePageSize, 4096u);
    // The ten pages run from byte 21480 to 58393, which is page 5 to page 14; a run takes 8 pages,
    // so two loads are needed. The row that ends at a page boundary stops with the last byte of
    // page 11 and must not load page 12.
    const RangeCase kCases[] = {
        {"inside one page", 100, 200, 1},
        {"across two pages", 4000, 200, 1},
        {"two whole pages", 8192, 8192, 1},
        {"ten pages", 5 * 4096 + 1000, 9 * 4096 + 50, 2},
        {"ends at a page boundary", 11 * 4096 + 4000, 96, 1},
        {"stream end", 50000 * 4 - 10, 10, 1},
        {"last pages, the final one partial", 45 * 4096, 50000 * 4 - 45 * 4096, 1},
    };
    for (const RangeCase &c : kCases) {
        SCOPED_TRACE(c.pchWhat);
        for (const char *pchPass : {"cold", "warm"}) {
            SCOPED_TRACE(pchPass);
            const int64_t iSeeksBefore = pStream->iSeeks, iReadsBefore = pStream->iReads;
            std::vector<uint8_t> Out;
            ASSERT_EQ(ReadBytes(pSet, c.i64Pos, c.i64Count, Out), c.i64Count);
            EXPECT_EQ(memcmp(Out.data(), pStream->Data.data() + c.i64Pos, (size_t)c.i64Count), 0);
            // The warm pass repeats the request. No row needs more than ten of the 64 slots, so
            // its pages are still there and neither counter may move.
            const int64_t iLoads = strcmp(pchPass, "cold") == 0 ? c.i64ColdLoads : 0;
            EXPECT_EQ(pStream->iSeeks - iSeeksBefore, iLoads);
            EXPECT_EQ(pStream->iReads - iReadsBefore, iLoads);
        }
        /* The same bytes through the direct path. */
        std::vector<uint8_t> Direct((size_t)c.i64Count);
        auto &Import = FakeImportPlugin()->TypeSpecific.Import;
        EXPECT_EQ(internal_SeekNRead(nullptr, Import.fnSeek, Import.fnRead, pSet->pOpenHandle,
                                     c.i64Pos, Direct.data(), c.i64Count),
                  c.i64Count);
        EXPECT_EQ(memcmp(Direct.data(), pStream->Data.data() + c.i64Pos, (size_t)c.i64Count), 0);
        // The next row has to start cold again; page 48, for one, is used by both of the last two
        // rows.
        VukoChannelSet_EmptyCache(pSet);
    }
}

TEST_F(ReadTest, LeastRecentlyUsedPageIsEvicted)
{
    SetCacheConfig(1, 4096, 2);
    FakeStream *pStream = nullptr;
    VukoChannelSet *pSet = OpenFake16(20000, 2, &pStream);
    ASSERT_NE(pSet, nullptr);
    std::vector<uint8_t> Out;
    // Reading page 1 again leaves page 2 as the one unused for longest, so page 3 takes its slot.
    // Evicting in the order of loading would drop page 1 instead.
    for (int64_t i64Page : {1, 2, 1, 3})
        ASSERT_EQ(ReadBytes(pSet, i64Page * 4096, 16, Out), 16);
    pStream->SeekPositions.clear();
    // The two pages expected in the cache are read first, because hits evict nothing. Reading page
    // 2 loads it and pushes another page out, which would spoil the other checks.
    ASSERT_EQ(ReadBytes(pSet, 1 * 4096, 16, Out), 16);
    EXPECT_TRUE(pStream->SeekPositions.empty()) << "page 1 should still be cached";
    ASSERT_EQ(ReadBytes(pSet, 3 * 4096, 16, Out), 16);
    EXPECT_TRUE(pStream->SeekPositions.empty()) << "page 3 should still be cached";
    ASSERT_EQ(ReadBytes(pSet, 2 * 4096, 16, Out), 16);
    EXPECT_EQ(pStream->SeekPositions, std::vector<int64_t>{2 * 4096}) << "page 2 was evicted";
    EXPECT_EQ(memcmp(Out.data(), pStream->Data.data() + 2 * 4096, 16), 0);
}

/* Page numbers of the used slots, most recently used first. */
std::vector<int64_t> PagesByRecency(VukoChannelSet *pSet)
{
    const VukoCacheIndex &Index = VukoChannelSetPrivateOf(pSet)->CacheIndex;
    std::vector<int64_t> Pages;
    // The slots form a chain: iMruSlot starts it, aiOlder leads from a slot to the next older one,
    // and -1 ends it. Slot numbers are also the indexes into pCachePages.
    for (int32_t i = Index.iMruSlot; i != -1; i = Index.aiOlder[i])
        Pages.push_back(pSet->Cache.pCachePages[i].i64PageNumber);
    return Pages;
}

struct Request {
    int64_t i64Pos, i64Count;
};

struct RecencyCase {
    const char *pchWhat;
    int32_t iSlots;
    std::vector<Request> Requests;
};

/* Loading missed pages together must leave the cache exactly as loading
 * them one by one: a least-recently-used list over the pages of each
 * request, taken in ascending order. */
TEST_F(ReadTest, RecencyOrderIsThatOfPageByPageLoads)
{
    const int64_t P = 4096, i64Size = 50000 * 4;
    // In the second row pages 2 to 9 pass through three slots, and 9, 8, 7 remain. In the third,
    // two slots hold 1, then 2 1, 1 2, 3 1 and at last 2 1, most recent first.
    const RecencyCase kCases[] = {
        {"runs within the slots", 16, {{0, 3 * P}, {10 * P + 5, 2 * P}, {P, 10}, {20 * P, 12 * P}}},
        {"run longer than the slots", 3, {{2 * P, 7 * P + 100}, {8 * P, 10}, {P, 3 * P}}},
        {"two slots, hits between misses", 2, {{P, 16}, {2 * P, 16}, {P, 16}, {3 * P, 16}, {P, 2 * P}}},
        {"misses around a cached page", 4, {{5 * P, 10}, {3 * P, 5 * P}, {4 * P + 7, 3 * P}}},
        {"sparse two-page reads", 8, {{P - 100, 200}, {9 * P - 100, 200}, {17 * P - 1, 2}, {P - 50, 100},
                                      {25 * P - 100, 200}, {33 * P - 100, 200}}},
        {"to the stream's end", 6, {{40 * P, i64Size - 40 * P}, {47 * P, 10}}},
    };
    for (const RecencyCase &c : kCases) {
        SCOPED_TRACE(c.pchWhat);
        SetCacheConfig(1, (int32_t)P, c.iSlots);
        FakeStream *pStream = nullptr;
        VukoChannelSet *pSet = OpenFake16(50000, 2, &pStream);
        ASSERT_NE(pSet, nullptr);
        std::vector<int64_t> Model;
        for (const Request &r : c.Requests) {
            SCOPED_TRACE(testing::Message() << "request at " << r.i64Pos << " of " << r.i64Count);
            std::vector<uint8_t> Out;
            ASSERT_EQ(ReadBytes(pSet, r.i64Pos, r.i64Count, Out), r.i64Count);
            EXPECT_EQ(memcmp(Out.data(), pStream->Data.data() + r.i64Pos, (size_t)r.i64Count), 0);
            // The last page is that of the request's last byte, hence the - 1: a request of 3 * P
            // bytes at 0 touches pages 0 to 2 and not page 3.
            for (int64_t q = r.i64Pos / P; q <= (r.i64Pos + r.i64Count - 1) / P; q++) {
                // A page moves to the front whether it was cached or not. When the list outgrows
                // the slots, its last entry, the least recently used page, drops out.
                Model.erase(std::remove(Model.begin(), Model.end(), q), Model.end());
                Model.insert(Model.begin(), q);
                if (Model.size() > (size_t)c.iSlots)
                    Model.pop_back();
            }
            // Compared after each request, so that a wrong order shows where it arises and is not
            // covered up by later requests.
            EXPECT_EQ(PagesByRecency(pSet), Model);
        }
        // Correct page numbers could still stand on the wrong bytes, so the used slots are checked
        // against the stream as well. Page 48 must report 200000 - 48 * 4096 = 3392 valid bytes,
        // an earlier page the full 4096.
        for (int32_t i = 0; i < VukoChannelSetPrivateOf(pSet)->CacheIndex.iUsedSlots; i++) {
            const VukoCachePage &Page = pSet->Cache.pCachePages[i];
            EXPECT_EQ((int64_t)Page.uiValidBytes, std::min(P, i64Size - Page.i64PageNumber * P))
                << "page " << Page.i64PageNumber;
            EXPECT_EQ(memcmp(Page.pPageBuffer, pStream->Data.data() + Page.i64PageNumber * P,
                             Page.uiValidBytes),
                      0)
                << "page " << Page.i64PageNumber;
        }
        DeleteAllChannelSets();
    }
}

TEST_F(ReadTest, PageThatCannotBeLoadedEndsTheDataWithZeros)
{
    SetCacheConfig(1, 4096, 64);
    FakeStream *pStream = nullptr;
    VukoChannelSet *pSet = OpenFake16(50000, 2, &pStream);
    ASSERT_NE(pSet, nullptr);
    VukoChannel *pChannel = ChannelAt(pSet, 1);
    /* Pages 3 and 4 cached, page 5 fails, pages 6 and 7 cached: a read of
     * pages 3..7 must not hand out the bytes of 6 and 7 at the places of 5. */
    std::vector<uint8_t> Out;
    // Both pairs of pages are loaded before the failure is set up, and neither read touches page
    // 5. The long read then meets two hits, a failed load and two more cached pages.
    ASSERT_EQ(ReadBytes(pSet, 3 * 4096, 2 * 4096, Out), 2 * 4096);
    ASSERT_EQ(ReadBytes(pSet, 6 * 4096, 2 * 4096, Out), 2 * 4096);
    pStream->FailSeekAt.insert(5 * 4096);
    // Only the 8192 bytes in front of the failed page count, although pages 6 and 7 are at hand.
    EXPECT_EQ(ReadBytes(pSet, 3 * 4096, 5 * 4096, Out), 2 * 4096);
    EXPECT_EQ(memcmp(Out.data(), pStream->Data.data() + 3 * 4096, 2 * 4096), 0);

    // A page holds 1024 frames, so this asks for the same pages 3 to 7 as samples: 2048 of them
    // are real, the rest zeros.
    const int64_t i64First = 3 * 1024, i64Count = 5 * 1024; /* frames of 4 bytes */
    int32_t rc = 0;
    int64_t n = 0;
    std::vector<VukoSample> Samples = ReadAll(pChannel, i64First, i64Count, &rc, &n);
    EXPECT_EQ(rc, VUKO_ERROR_NOTALLSAMPLESREAD);
    EXPECT_EQ(n, 2 * 1024);
    for (int64_t i = 0; i < i64Count; i++)
        ASSERT_EQ(Samples[(size_t)i], i < 2048 ? Expected16(i64First + i, 1) : 0) << i;

    /* The same when the page that fails starts a run of missed pages. */
    VukoChannelSet_EmptyCache(pSet);
    // The assignment also removes the failure at page 5, so the first page of the request is now
    // the one that fails. Nothing lies in front of it, and the count is 0 even though the pages
    // behind it could be loaded.
    pStream->FailSeekAt = {3 * 4096};
    EXPECT_EQ(ReadBytes(pSet, 3 * 4096 + 10, 4 * 4096, Out), 0);
    Samples = ReadAll(pChannel, i64First, i64Count, &rc, &n);
    EXPECT_EQ(rc, VUKO_ERROR_NOTALLSAMPLESREAD);
    EXPECT_EQ(n, 0);

    // A failed load must leave nothing behind in the cache: once the seek works, the same read has
    // to bring the real samples and not the earlier zeros.
    pStream->FailSeekAt.clear();
    Samples = ReadAll(pChannel, i64First, i64Count, &rc, &n);
    EXPECT_EQ(rc, VUKO_NO_ERROR);
    EXPECT_EQ(n, i64Count);
    for (int64_t i = 0; i < i64Count; i++)
        ASSERT_EQ(Samples[(size_t)i], Expected16(i64First + i, 1)) << i;
}

TEST_F(ReadTest, PagesHoldWholeFrames)
{
    // The page size is rounded down to whole frames but stays at least one frame. Three channels
    // make frames of 6 bytes, so 4096 becomes 682 * 6 = 4092 and 4 becomes 6. The values 0 and -5
    // give the same size as 4096.
    struct {
        int32_t iConfigured;
        int32_t iChannels;
        uint32_t uiExpected;
    } const kCases[] = {{4096, 3, 4092}, {4, 3, 6}, {6, 3, 6}, {0, 3, 4092}, {-5, 3, 4092},
                        {4096, 1, 4096}, {3, 1, 2},  {4099, 2, 4096}, {4096, 5, 4090}};
    for (const auto &c : kCases) {
        SCOPED_TRACE(testing::Message() << c.iConfigured << " bytes, " << c.iChannels << " channels");
        SetCacheConfig(1, c.iConfigured, 16);
        FakeStream *pStream = nullptr;
        VukoChannelSet *pSet = OpenFake16(3000, c.iChannels, &pStream);
        ASSERT_NE(pSet, nullptr);
        EXPECT_EQ(pSet->Cache.uiCachePageSize, c.uiExpected);
        for (int32_t ch = 0; ch < c.iChannels; ch++) {
            int32_t rc = -1;
            std::vector<VukoSample> v = ReadAll(ChannelAt(pSet, ch), 0, 3000, &rc);
            EXPECT_EQ(rc, VUKO_NO_ERROR);
            for (int64_t i = 0; i < 3000; i++)
                ASSERT_EQ(v[(size_t)i], Expected16(i, ch)) << "channel " << ch << " frame " << i;
        }
        // If page 1 started at byte 4096 with three channels, it would begin 4 bytes into a frame,
        // because 4092 is the last multiple of 6 before it.
        for (int64_t p : pStream->SeekPositions)
            EXPECT_EQ(p % (2 * c.iChannels), 0) << "page start " << p << " is not a frame position";
        DeleteAllChannelSets();
    }
}

struct BiasCase {
    int64_t i64Bias;
    int32_t iExpectedRc;
    int64_t i64ExpectedRead;
};

TEST_F(ReadTest, PluginByteCountsAreClamped)
{
    // The first bias makes the plugin claim far more bytes than were asked for, the second a
    // negative number. The engine must count no more than the request and no less than nothing,
    // which gives 1000 samples and 0.
    const BiasCase kCases[] = {{100000, VUKO_NO_ERROR, 1000}, {-1000000000, VUKO_ERROR_NOTALLSAMPLESREAD, 0}};
    for (int32_t bUseCache : {0, 1}) {
        for (const BiasCase &c : kCases) {
            SCOPED_TRACE(testing::Message() << "cache " << bUseCache << " bias " << c.i64Bias);
            SetCacheConfig(bUseCache, 4096, 16);
            FakeStream *pStream = nullptr;
            VukoChannelSet *pSet = OpenFake16(1000, 2, &pStream);
            ASSERT_NE(pSet, nullptr);
            // Set after opening, so that the false counts meet only the sample reads.
            pStream->i64ReadResultBias = c.i64Bias;
            int32_t rc = -1;
            int64_t n = -1;
            std::vector<VukoSample> v = ReadAll(ChannelAt(pSet, 1), 0, 1000, &rc, &n);
            EXPECT_EQ(rc, c.iExpectedRc);
            EXPECT_EQ(n, c.i64ExpectedRead);
            for (int64_t i = 0; i < 1000; i++)
                ASSERT_EQ(v[(size_t)i], i < n ? Expected16(i, 1) : 0) << i;
            pStream->i64ReadResultBias = 0;
            DeleteAllChannelSets();
        }
    }
}

TEST_F(ReadTest, DirectPathMakesOneSeekAndOneReadAndChecksTheSeek)
{
    SetCacheConfig(0, 4096, 16);
    FakeStream *pStream = nullptr;
    VukoChannelSet *pSet = OpenFake16(20000, 2, &pStream);
    ASSERT_NE(pSet, nullptr);
    EXPECT_EQ(pSet->Cache.pCachePages, nullptr);
    VukoChannel *pChannel = ChannelAt(pSet, 1);

    /* 16-bit stereo, position 10 of channel 1: stream byte 40, bytes 2
     * and 3 of each frame. */
    const int64_t iSeeks = pStream->iSeeks, iReads = pStream->iReads;
    int32_t rc = -1;
    // These 20000 bytes would span several pages, but without a cache nothing divides them and
    // they go out as one request.
    std::vector<VukoSample> v = ReadAll(pChannel, 10, 5000, &rc);
    EXPECT_EQ(rc, VUKO_NO_ERROR);
    EXPECT_EQ(pStream->iSeeks - iSeeks, 1);
    EXPECT_EQ(pStream->iReads - iReads, 1);
    EXPECT_EQ(pStream->SeekPositions.back(), 40);
    for (int64_t i = 0; i < 5000; i++)
        ASSERT_EQ(v[(size_t)i], Expected16(10 + i, 1)) << i;

    // The seek to the same position now fails. Reading on regardless would return bytes from
    // wherever the stream stood, which look like ordinary samples, so the result must be a count
    // of 0 and a zeroed buffer.
    pStream->FailSeekAt.insert(40);
    int64_t n = -1;
    v = ReadAll(pChannel, 10, 100, &rc, &n);
    EXPECT_EQ(rc, VUKO_ERROR_NOTALLSAMPLESREAD);
    EXPECT_EQ(n, 0);
    for (VukoSample s : v)
        ASSERT_EQ(s, 0) << "bytes from the wrong place";
}

TEST_F(ReadTest, ResultsAtAndBeyondTheEnd)
{
    SetCacheConfig(1, 4096, 16);
    VukoChannelSet *pSet = OpenFake16(1000, 2, nullptr);
    ASSERT_NE(pSet, nullptr);
    VukoChannel *pChannel = ChannelAt(pSet, 0);
    VukoSample aBuffer[4];
    // The rows of the table point to this one variable. It goes back to -1 before each call, and
    // -1 afterwards means that the call left it alone, as it must for invalid parameters.
    int64_t n = -1;
    struct {
        const char *pchWhat;
        VukoChannel *pChannel;
        int64_t i64Pos, i64Count;
        VukoSample *pBuffer;
        int64_t *pi64Read;
        int32_t iRc;
        int64_t i64Read;
    } const kCases[] = {
        {"count 0", pChannel, 5, 0, aBuffer, &n, VUKO_NO_ERROR, 0},
        {"NULL channel", nullptr, 0, 1, aBuffer, &n, VUKO_ERROR_INVALIDPARAMETER, -1},
        {"NULL buffer", pChannel, 0, 1, nullptr, &n, VUKO_ERROR_INVALIDPARAMETER, -1},
        {"NULL out", pChannel, 0, 1, aBuffer, nullptr, VUKO_ERROR_INVALIDPARAMETER, -1},
        {"negative position", pChannel, -1, 1, aBuffer, &n, VUKO_ERROR_INVALIDPARAMETER, -1},
        {"negative count", pChannel, 0, -1, aBuffer, &n, VUKO_ERROR_INVALIDPARAMETER, -1},
        {"at the end", pChannel, 1000, 4, aBuffer, &n, VUKO_ERROR_NOSAMPLESATPOSITION, 0},
        {"far beyond", pChannel, 1 << 30, 4, aBuffer, &n, VUKO_ERROR_NOSAMPLESATPOSITION, 0},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.pchWhat);
        n = -1;
        // The filler shows that the zeros expected at and beyond the end are written by
        // ReadSamples and were not there before.
        memset(aBuffer, 0x11, sizeof(aBuffer));
        EXPECT_EQ(ReadSamples(c.pChannel, c.i64Pos, c.i64Count, c.pBuffer, c.pi64Read), c.iRc);
        EXPECT_EQ(n, c.i64Read);
        if (c.iRc == VUKO_ERROR_NOSAMPLESATPOSITION) {
            for (VukoSample s : aBuffer)
                EXPECT_EQ(s, 0);
        }
    }
    int32_t rc = -1;
    // Positions 960 to 999 exist and the other 60 are silence. A read that starts inside the
    // channel but runs out has its own return code, different from one that starts at 1000 or
    // later.
    std::vector<VukoSample> v = ReadAll(pChannel, 960, 100, &rc, &n);
    EXPECT_EQ(rc, VUKO_ERROR_NOTALLSAMPLESREAD);
    EXPECT_EQ(n, 40);
    for (int i = 0; i < 100; i++)
        EXPECT_EQ(v[(size_t)i], i < 40 ? Expected16(960 + i, 0) : 0) << i;
}

TEST_F(ReadTest, ChunkNamingAChannelBeyondTheHandleReadsSilence)
{
    SetCacheConfig(1, 4096, 16);
    VukoChannelSet *pSet = OpenFake16(1000, 2, nullptr);
    ASSERT_NE(pSet, nullptr);
    VukoChannel *pChannel = ChannelAt(pSet, 1);
    // A two-channel handle has channels 0 and 1. Taken at face value, 2 would lead 4 bytes into
    // the frame, which is already the first sample of the next one.
    pChannel->pChunkListHead->iChannelNum = 2;
    int32_t rc = -1;
    int64_t n = -1;
    std::vector<VukoSample> v = ReadAll(pChannel, 0, 100, &rc, &n);
    EXPECT_EQ(rc, VUKO_ERROR_NOTALLSAMPLESREAD);
    EXPECT_EQ(n, 0);
    for (VukoSample s : v)
        EXPECT_EQ(s, 0);
    pChannel->pChunkListHead->iChannelNum = 1;
}

TEST_F(ReadTest, PackedFramesWithSilenceBehindShorterChannels)
{
    VukoFormat Format = {8000, 16, 1};
    VukoChannelSet *pSet = nullptr;
    ASSERT_EQ(CreateChannelSet(&pSet, &Format, 2, "packed", nullptr), VUKO_NO_ERROR);
    std::vector<VukoSample> a(100), b(60);
    // Channel 0 is positive and channel 1 negative, so a sample taken from the wrong channel has
    // the wrong sign.
    for (int i = 0; i < 100; i++)
        a[(size_t)i] = (i + 1) * 65536;
    for (int i = 0; i < 60; i++)
        b[(size_t)i] = -(i + 1) * 65536;
    int64_t n = 0;
    ASSERT_EQ(WriteSamples(ChannelAt(pSet, 0), 0, 100, a.data(), &n), VUKO_NO_ERROR);
    ASSERT_EQ(WriteSamples(ChannelAt(pSet, 1), 0, 60, b.data(), &n), VUKO_NO_ERROR);

    struct {
        VukoFormat Out;
        int32_t iBytes;
    } const kFormats[] = {{{8000, 16, 1}, 2}, {{8000, 8, 0}, 1}, {{8000, 24, 1}, 3}, {{8000, 32, 0}, 4}};
    for (const auto &f : kFormats) {
        SCOPED_TRACE(testing::Message() << f.Out.iBits << " bits signed " << f.Out.iIsSigned);
        // The buffer has one guard byte behind the 100 stereo frames, 601 bytes in all for 24
        // bits.
        std::vector<uint8_t> Out(100 * 2 * f.iBytes + 1, 0xEE);
        int64_t i64Read = -1;
        ASSERT_EQ(ReadPackedSamples(pSet, 0, 100, Out.data(), &f.Out, &i64Read), VUKO_NO_ERROR);
        // The longer channel sets the count, although channel 1 ends after 60 samples.
        EXPECT_EQ(i64Read, 100);
        EXPECT_EQ(Out.back(), 0xEE);
        for (int i = 0; i < 100; i++) {
            std::vector<uint8_t> Want(f.iBytes);
            VukoPackSample(a[(size_t)i], Want.data(), f.Out.iBits, f.Out.iIsSigned);
            ASSERT_EQ(memcmp(Out.data() + (2 * i) * f.iBytes, Want.data(), f.iBytes), 0) << i;
            // From frame 60 on the second sample must be a packed 0. That is compared through
            // VukoPackSample because silence in the unsigned formats is not a row of zero bytes.
            VukoPackSample(i < 60 ? b[(size_t)i] : 0, Want.data(), f.Out.iBits, f.Out.iIsSigned);
            ASSERT_EQ(memcmp(Out.data() + (2 * i + 1) * f.iBytes, Want.data(), f.iBytes), 0) << i;
        }
    }

    VukoChannelSet *pEmpty = nullptr;
    ASSERT_EQ(CreateChannelSet(&pEmpty, &Format, 0, "empty", nullptr), VUKO_NO_ERROR);
    uint8_t ab[8];
    int64_t i64Read = -1;
    // A set without channels is no error: the call succeeds with 0 frames and prints a message,
    // which is caught here to be checked.
    StdoutCapture Capture;
    EXPECT_EQ(ReadPackedSamples(pEmpty, 0, 2, ab, &Format, &i64Read), VUKO_NO_ERROR);
    EXPECT_NE(Capture.Stop().find("[VukoHelper] : No channels in channel-set!\n"), std::string::npos);
    EXPECT_EQ(i64Read, 0);
    EXPECT_EQ(ReadPackedSamples(pSet, -1, 2, ab, &Format, &i64Read), VUKO_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(ReadPackedSamples(pSet, 0, 2, nullptr, &Format, &i64Read), VUKO_ERROR_INVALIDPARAMETER);
}

} // namespace
