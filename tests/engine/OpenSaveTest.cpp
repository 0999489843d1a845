/* Building channel-sets from open handles, rebuilding them after a
 * re-open, and streaming them into export handles. */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "EngineHarness.h"
#include "VukoConfig.h"
#include "VukoKeys.h"
#include "VukoMemory.h"
#include "VukoSamplePacking.h"
#include "VukoScreenHooks.h"
#include "VukoWorker.h"

namespace {

// Unlike the fixture in ManagementTest.cpp, this one does not restart the numbering, so its tests
// must not expect fixed channel-set numbers. Each test begins with the cache switched on and 64
// pages of 4096 bytes.
class OpenSaveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetCacheConfig(1, 4096, 64);
        m_i64MemoryBefore = VukoMemory_QueryCurrentTotal();
    }
    // The sets go before the configuration returns to its defaults, and the memory total is
    // compared last. Handles still attached to sets are closed here as well, so nothing they point
    // to may have gone out of scope by then.
    void TearDown() override
    {
        VukoScreenHooks_Install(nullptr);
        DeleteAllChannelSets();
        VukoConfig_SetDefaults();
        EXPECT_EQ(VukoMemory_QueryCurrentTotal(), m_i64MemoryBefore) << "engine memory left over";
    }
    int64_t m_i64MemoryBefore = 0;
};

struct LengthCase {
    const char *pchWhat;
    int32_t iBits, iChannels;
    size_t uiBytes;
    bool bEndIsLastByte;
    int64_t i64Length;
};

TEST_F(OpenSaveTest, ChannelLengthFromTheStreamSize)
{
    // The length is the number of whole frames. 904 bytes at 3 * 3 = 9 bytes per frame give 100,
    // with 4 bytes left over; 1001 bytes of 16-bit mono give 500; 3 bytes are less than one 4-byte
    // frame and give 0. Both meanings of the stream's end have to lead to the same result,
    // otherwise the length would be one byte off.
    const LengthCase kCases[] = {
        {"16-bit stereo, end is the last byte", 16, 2, 400000, true, 100000},
        {"16-bit stereo, end is the size", 16, 2, 400000, false, 100000},
        {"8-bit mono, end is the last byte", 8, 1, 1000, true, 1000},
        {"8-bit mono, end is the size", 8, 1, 1000, false, 1000},
        {"16-bit mono with a stray byte, end is the size", 16, 1, 1001, false, 500},
        {"24-bit three channels", 24, 3, 904, true, 100},
        {"shorter than a frame", 16, 2, 3, true, 0},
        {"empty", 16, 2, 0, false, 0},
    };
    for (const LengthCase &c : kCases) {
        SCOPED_TRACE(c.pchWhat);
        std::vector<uint8_t> Data(c.uiBytes);
        for (size_t i = 0; i < Data.size(); i++)
            Data[i] = (uint8_t)(i * 7);
        FakeStream *pStream = nullptr;
        VukoOpenHandle *pHandle = NewFakeHandle(c.iBits, 1, c.iChannels, Data, &pStream);
        pStream->bEndIsLastByte = c.bEndIsLastByte;
        StdoutCapture Capture;
        VukoChannelSet *pSet = CreateChannelSetFromOpenHandle("len.raw", FakeImportPlugin(), pHandle, 1);
        std::string Log = Capture.Stop();
        ASSERT_NE(pSet, nullptr);
        EXPECT_NE(Log.find("ChannelLength = " + std::to_string(c.i64Length) + "\n"), std::string::npos);
        EXPECT_EQ(pSet->i64Length, c.i64Length);
        EXPECT_EQ(pSet->pImportPlugin, FakeImportPlugin());
        EXPECT_EQ(pSet->pOpenHandle, pHandle);
        EXPECT_EQ(pSet->bRedrawNeeded, 1);
        EXPECT_EQ(pSet->bModified, 0);
        EXPECT_EQ(pStream->i64Pos, 0) << "left at the stream start";
        ASSERT_EQ(VukoChannelSets_CountChannels(pSet), c.iChannels);
        for (int32_t i = 0; i < c.iChannels; i++) {
            VukoChannel *ch = ChannelAt(pSet, i);
            EXPECT_EQ(ch->i64Length, c.i64Length);
            ASSERT_NE(ch->pChunkListHead, nullptr);
            VukoChunk *k = ch->pChunkListHead;
            EXPECT_EQ(k->pNext, nullptr);
            EXPECT_EQ(k->iChunkType, VUKO_CHUNKTYPE_FILE);
            EXPECT_EQ(k->i64StartPos, 0);
            // For a length of 0 this is -1: even an empty stream gets one file chunk, with its end
            // before its start.
            EXPECT_EQ(k->i64EndPos, c.i64Length - 1);
            EXPECT_EQ(k->iChannelNum, i);
            EXPECT_EQ(k->i64FilePos, 0);
            EXPECT_EQ(k->pOpenHandle, pHandle);
        }
        // The empty chunk must not count as data. Reading at 0 reports that there are no samples,
        // while writing there still works and leaves a chunk list that keeps its invariants.
        if (c.i64Length == 0) {
            VukoSample s;
            int64_t n = -1;
            EXPECT_EQ(ReadSamples(pSet->pChannelListHead, 0, 1, &s, &n), VUKO_ERROR_NOSAMPLESATPOSITION);
            VukoSample w = 1;
            EXPECT_EQ(WriteSamples(pSet->pChannelListHead, 0, 1, &w, &n), VUKO_NO_ERROR);
            EXPECT_EQ(CheckInvariants(pSet->pChannelListHead), "");
        }
        DeleteAllChannelSets();
    }
}

TEST_F(OpenSaveTest, NamesAndKeysComeFromTheHandle)
{
    // The middle name is missing on purpose: a null entry falls back to the numbered default for
    // that channel only.
    const char *apchNames[] = {"Left", nullptr, "Third"};
    struct {
        const char *pchSetName;
        const char **apchChannelNames;
        std::vector<std::string> Expected;
    } const kCases[] = {
        {nullptr, nullptr, {"Channel 1", "Channel 2", "Channel 3"}},
        {"From tags", apchNames, {"Left", "Channel 2", "Third"}},
    };
    for (const auto &c : kCases) {
        VukoOpenHandle *pHandle = NewFakeHandle(16, 1, 3, Stream16(10, 3));
        pHandle->pchChannelSetName = (char *)c.pchSetName;
        pHandle->apchChannelNames = (char **)c.apchChannelNames;
        ASSERT_EQ(AddKey(&pHandle->pFormatKeys, "FourCC", "RAW"), VUKO_NO_ERROR);
        // Remembered to show that the key list is handed over, not copied: the set ends up with
        // this very pointer and the handle with null, so the list has one owner.
        VukoKeyList *pKeys = pHandle->pFormatKeys;
        VukoChannelSet *pSet = CreateChannelSetFromOpenHandle("n.raw", FakeImportPlugin(), pHandle, 0);
        ASSERT_NE(pSet, nullptr);
        EXPECT_STREQ(pSet->achName, c.pchSetName ? c.pchSetName : ("Channel-set " + std::to_string(pSet->iChannelSetID)).c_str());
        for (int32_t i = 0; i < 3; i++)
            EXPECT_EQ(std::string(ChannelAt(pSet, i)->achName), c.Expected[(size_t)i]);
        EXPECT_EQ(pSet->pFormatKeys, pKeys);
        EXPECT_EQ(pHandle->pFormatKeys, nullptr);
        // The names are literals and a local array, which the handle does not own and which are
        // gone before TearDown closes it. Both pointers are cleared while they are still valid.
        pHandle->pchChannelSetName = nullptr;
        pHandle->apchChannelNames = nullptr;
    }
}

TEST_F(OpenSaveTest, UnusableHandlesAreClosedAndReported)
{
    struct {
        const char *pchWhat;
        int32_t iBits, iIsSigned, iChannels, iFrequency;
    } const kCases[] = {
        {"no channels", 16, 1, 0, 44100},      {"1025 channels", 16, 1, 1025, 44100},
        {"12 bits", 12, 1, 2, 44100},          {"signedness 2", 16, 2, 2, 44100},
        {"frequency 0", 16, 1, 2, 0},          {"negative channels", 8, 0, -3, 8000},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.pchWhat);
        VukoOpenHandle *pHandle = NewFakeHandle(c.iBits, c.iIsSigned, c.iChannels, std::vector<uint8_t>(64));
        pHandle->iFrequency = c.iFrequency;
        // Gives the handle a key list of its own, so that the failure path has something to free
        // besides the handle. If it were forgotten, TearDown would find engine memory left over.
        ASSERT_EQ(AddKey(&pHandle->pFormatKeys, "FourCC", "RAW"), VUKO_NO_ERROR);
        const int32_t iClosed = FakeHandlesClosed();
        StartMessageBoxCapture();
        StdoutCapture Capture;
        EXPECT_EQ(CreateChannelSetFromOpenHandle("bad.raw", FakeImportPlugin(), pHandle, 1), nullptr);
        std::string Log = Capture.Stop();
        std::vector<std::string> Boxes = StopMessageBoxCapture();
        // The failed call has closed the handle itself, exactly once. The caller must neither use
        // nor close pHandle afterwards.
        EXPECT_EQ(FakeHandlesClosed(), iClosed + 1);
        EXPECT_EQ(Boxes, std::vector<std::string>{"Vuko Error|Selected plugin could not open file!"});
        EXPECT_NE(Log.find("ErrorMsg: Selected plugin could not open file!\n"), std::string::npos);
        EXPECT_EQ(pChannelSetListHead, nullptr);
    }
}

TEST_F(OpenSaveTest, CacheSettingsFromTheConfiguration)
{
    SetCacheConfig(0, 4096, 64);
    VukoChannelSet *pSet = OpenFake16(100, 2, nullptr);
    ASSERT_NE(pSet, nullptr);
    EXPECT_EQ(pSet->Cache.bUseCache, 0);
    EXPECT_EQ(pSet->Cache.pCachePages, nullptr);
    // The settings are read when a set is built, so the new values apply to the next set opened.
    SetCacheConfig(1, 8192, 3);
    pSet = OpenFake16(100, 2, nullptr);
    ASSERT_NE(pSet, nullptr);
    EXPECT_EQ(pSet->Cache.bUseCache, 1);
    EXPECT_EQ(pSet->Cache.uiCachePageSize, 8192u);
    EXPECT_EQ(pSet->Cache.uiNumOfCachePages, 3u);
    ASSERT_NE(pSet->Cache.pCachePages, nullptr);
    // The page table is there from the start, but the pages are empty: number -1 and no buffer.
    // Page 0 is a real page, so 0 could not mark an unused entry.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(pSet->Cache.pCachePages[i].i64PageNumber, -1);
        EXPECT_EQ(pSet->Cache.pCachePages[i].pPageBuffer, nullptr);
    }
    // 100 frames * 2 channels * 2 bytes.
    EXPECT_EQ(pSet->Cache.i64FileSize, 400);
}

struct ReOpenCase {
    const char *pchWhat;
    int32_t iNewChannels;
};

TEST_F(OpenSaveTest, RebuildAfterReOpen)
{
    const char *apchNames[] = {"n0", "n1", "n2", "Fourth"};
    const ReOpenCase kCases[] = {{"3 to 2 channels", 2}, {"3 to 4 channels", 4}, {"3 to 3", 3}};
    for (const ReOpenCase &c : kCases) {
        SCOPED_TRACE(c.pchWhat);
        FakeStream *pStream = nullptr;
        VukoChannelSet *pSet = OpenFake16(3000, 3, &pStream, "same.raw");
        ASSERT_NE(pSet, nullptr);
        VukoChannel *pFirst = ChannelAt(pSet, 0);
        // The changed name and the drawn range are marks to recognise later: the rebuild has to
        // keep them for channels that stay, even though the handle offers "n0" for this one.
        strcpy(pFirst->achName, "kept name");
        pFirst->i64DrawnFirstSample = 7;
        pFirst->i64DrawnLastSample = 99;
        VukoSample aSamples[50] = {};
        int64_t n;
        // Turns part of the first channel into edited samples. After the rebuild it must be one
        // file chunk again, with no trace of this edit.
        ASSERT_EQ(WriteSamples(pFirst, 100, 50, aSamples, &n), VUKO_NO_ERROR);
        // Leaves old file data in the cache. If the rebuild did not drop those pages, the
        // comparison of samples at the end would meet them.
        std::vector<VukoSample> Before = ReadAll(ChannelAt(pSet, 1), 0, 3000); /* fills the cache */

        /* The file is replaced by one with other samples and channels. */
        VukoOpenHandle *pHandle = pSet->pOpenHandle;
        // The order of calls is fixed: close temporarily, exchange the file, re-open, then rebuild
        // the set. The handle object survives the temporary closing, so pHandle stays valid and
        // can be given its new properties in between.
        ASSERT_EQ(VukoChannelSet_TempCloseHandle(pSet), 1);
        EXPECT_EQ(pHandle->bTempClosed, 1);
        pStream->Data = Stream16(2000, c.iNewChannels);
        // Makes every byte differ from the old file, so a stale sample cannot pass as a new one.
        // Both bytes of a sample are changed, which is why the check below applies 0x5a5a to the
        // whole 16-bit value.
        for (uint8_t &b : pStream->Data)
            b ^= 0x5a;
        pHandle->iChannels = c.iNewChannels;
        pHandle->apchChannelNames = (char **)apchNames;
        ASSERT_EQ(AddKey(&pHandle->pFormatKeys, "FourCC", "NEW"), VUKO_NO_ERROR);
        ASSERT_EQ(VukoChannelSet_ReOpenHandle(pSet, "same.raw"), 1);
        EXPECT_EQ(pHandle->bTempClosed, 0);
        pSet->bModified = 1;
        EXPECT_EQ(UpdateReOpenedChannelSet(pSet, 0), 1);
        EXPECT_EQ(pSet->bModified, 1) << "left to the save";
        EXPECT_EQ(pSet->i64Length, 2000);
        // The page size has to follow the new frame size. With 3 channels a frame has 6 bytes, and
        // 4096 / 6 leaves 4 over, so the configured size cannot be used as it stands.
        EXPECT_EQ(pSet->Cache.uiCachePageSize % (2u * c.iNewChannels), 0u) << "pages of whole frames";
        char ach[8];
        EXPECT_EQ(GetKey(&pSet->pFormatKeys, "FourCC", 0, ach, sizeof(ach)), VUKO_NO_ERROR);
        EXPECT_STREQ(ach, "NEW");
        EXPECT_EQ(pHandle->pFormatKeys, nullptr);
        ASSERT_EQ(VukoChannelSets_CountChannels(pSet), c.iNewChannels);
        EXPECT_EQ(pSet->iNumOfChannels, c.iNewChannels);
        EXPECT_STREQ(ChannelAt(pSet, 0)->achName, "kept name");
        EXPECT_EQ(ChannelAt(pSet, 0)->i64DrawnFirstSample, 7);
        // The added channel has no earlier state. It takes its name from the handle and its drawn
        // range from the first channel, the only one that was given 7 to 99 above.
        if (c.iNewChannels == 4) {
            EXPECT_STREQ(ChannelAt(pSet, 3)->achName, "Fourth");
            EXPECT_EQ(ChannelAt(pSet, 3)->i64DrawnFirstSample, 7);
            EXPECT_EQ(ChannelAt(pSet, 3)->i64DrawnLastSample, 99);
        }
        for (int32_t i = 0; i < c.iNewChannels; i++) {
            VukoChannel *ch = ChannelAt(pSet, i);
            ASSERT_EQ(Chunks(ch), (std::vector<ChunkView>{{VUKO_CHUNKTYPE_FILE, 0, 1999, 0}}));
            int32_t rc = -1;
            std::vector<VukoSample> v = ReadAll(ch, 0, 2000, &rc);
            EXPECT_EQ(rc, VUKO_NO_ERROR);
            for (int64_t f = 0; f < 2000; f++) {
                uint16_t u = (uint16_t)Sample16(f, i) ^ 0x5a5a;
                // A 16-bit sample sits in the upper half of the 32-bit one, hence the factor
                // 65536. The cast to int16_t comes first, so that the sign is right after the bits
                // were flipped.
                ASSERT_EQ(v[(size_t)f], (int32_t)(int16_t)u * 65536) << "channel " << i << " frame " << f;
            }
        }
        pHandle->apchChannelNames = nullptr;
        DeleteAllChannelSets();
    }
}

/* ---- saving ------------------------------------------------------------- */

struct FakeExport {
    std::vector<int64_t> Sizes;
    std::vector<uint8_t> Bytes;
    int32_t iFailAtCall = -1; /* 0-based call that returns 0 */
    int32_t iShortAtCall = -1; /* call that returns one byte less */
};
FakeExport g_Export;

// Records the size before it decides about failing, so a failed call is counted in Sizes too. The
// number of the call is the number of sizes recorded so far, which works because Save empties the
// list before each run. A short call still stores all bytes and only reports one fewer.
int64_t FakeWrite(void *, void *pBuffer, int64_t i64Bytes)
{
    const int32_t iCall = (int32_t)g_Export.Sizes.size();
    g_Export.Sizes.push_back(i64Bytes);
    if (iCall == g_Export.iFailAtCall)
        return 0;
    g_Export.Bytes.insert(g_Export.Bytes.end(), (uint8_t *)pBuffer, (uint8_t *)pBuffer + i64Bytes);
    return iCall == g_Export.iShortAtCall ? i64Bytes - 1 : i64Bytes;
}

VukoPluginDesc *FakeExportPlugin()
{
    // Built once and kept for the whole run, so the returned pointer stays valid. Entries other
    // than the type and fnWrite are null.
    static VukoPluginDesc Desc = [] {
        VukoPluginDesc d;
        memset(&d, 0, sizeof(d));
        d.iPluginType = VUKO_PLUGIN_TYPE_EXPORT;
        d.TypeSpecific.Export.fnWrite = FakeWrite;
        return d;
    }();
    return &Desc;
}

std::vector<int32_t> g_Progress;
void RecordProgress(HWND, int32_t iIncrement)
{
    g_Progress.push_back(iIncrement);
}

// Clears what the last run recorded, but not iFailAtCall and iShortAtCall, so a test can set these
// beforehand and has to reset them itself. The handle and window values are mere markers that
// FakeWrite and RecordProgress ignore.
int32_t Save(VukoChannelSet *pSet, std::string *pLog = nullptr)
{
    g_Export.Sizes.clear();
    g_Export.Bytes.clear();
    g_Progress.clear();
    VukoScreenHooks Hooks = *VukoScreenHooks_Headless();
    Hooks.SetSaveProgress = RecordProgress;
    VukoScreenHooks_Install(&Hooks);
    StdoutCapture Capture;
    int32_t rc = SaveChannelSetToOpenHandle(pSet, FakeExportPlugin(), (void *)1, (HWND)2);
    std::string Log = Capture.Stop();
    if (pLog)
        *pLog = Log;
    VukoScreenHooks_Install(nullptr);
    return rc;
}

TEST_F(OpenSaveTest, SaveWritesRoundsOfWholeFrames)
{
    FakeStream *pStream = nullptr;
    VukoChannelSet *pStereo = OpenFake16(100000, 2, &pStream);
    ASSERT_NE(pStereo, nullptr);
    std::string Log;
    EXPECT_EQ(Save(pStereo, &Log), 1);
    // A round takes 32768 frames of 4 bytes, 131072 bytes. Three rounds cover 98304 of the 100000
    // frames, and the last one writes the remaining 1696, 6784 bytes.
    EXPECT_EQ(g_Export.Sizes, (std::vector<int64_t>{131072, 131072, 131072, (100000 - 98304) * 4}));
    EXPECT_EQ(g_Export.Bytes, pStream->Data);
    ASSERT_FALSE(g_Progress.empty());
    // The progress display stops at 99, even though the log reports 100%.
    EXPECT_EQ(g_Progress.back(), 99);
    EXPECT_NE(Log.find("[SaveChannelSetToOpenHandle] : Progress: 100%\n"), std::string::npos);
    EXPECT_NE(Log.find("[SaveChannelSetToOpenHandle] : Done\n"), std::string::npos);

    VukoFormat Mono24 = {48000, 24, 1};
    VukoChannelSet *pMono = nullptr;
    ASSERT_EQ(CreateChannelSet(&pMono, &Mono24, 1, nullptr, nullptr), VUKO_NO_ERROR);
    std::vector<VukoSample> v(100000);
    for (size_t i = 0; i < v.size(); i++)
        v[i] = (VukoSample)(i * 2654435761u) & ~0xff;
    int64_t n;
    ASSERT_EQ(WriteSamples(pMono->pChannelListHead, 0, 100000, v.data(), &n), VUKO_NO_ERROR);
    EXPECT_EQ(Save(pMono), 1);
    // 131072 is not a multiple of 3, so a round is cut to 131070 bytes, 43690 frames. Two rounds
    // cover 87380 frames and the last one writes the other 12620, so no frame is split between two
    // calls.
    EXPECT_EQ(g_Export.Sizes, (std::vector<int64_t>{131070, 131070, (100000 - 87380) * 3}));
    for (size_t i = 0; i < v.size(); i++)
        ASSERT_EQ(VukoUnpackSample(g_Export.Bytes.data() + 3 * i, 24, 1), v[i]) << i;

    VukoChannelSet *pNone = nullptr;
    ASSERT_EQ(CreateChannelSet(&pNone, &Mono24, 0, nullptr, nullptr), VUKO_NO_ERROR);
    // Without channels there is nothing to write, and the save succeeds without a single call of
    // fnWrite.
    EXPECT_EQ(Save(pNone), 1);
    EXPECT_TRUE(g_Export.Sizes.empty());
}

TEST_F(OpenSaveTest, SaveWritesTheLongestChannelsCurrentLength)
{
    VukoFormat Format = {8000, 16, 1};
    VukoChannelSet *pSet = nullptr;
    ASSERT_EQ(CreateChannelSet(&pSet, &Format, 2, nullptr, nullptr), VUKO_NO_ERROR);
    std::vector<VukoSample> a(100, 3 * 65536), b(60, -2 * 65536);
    int64_t n;
    ASSERT_EQ(WriteSamples(ChannelAt(pSet, 0), 0, 100, a.data(), &n), VUKO_NO_ERROR);
    ASSERT_EQ(WriteSamples(ChannelAt(pSet, 1), 0, 60, b.data(), &n), VUKO_NO_ERROR);
    // Makes sure the stored length is of no use here, so the 100 frames saved below can only come
    // from the channels themselves.
    ASSERT_EQ(pSet->i64Length, 0) << "not refreshed without a screen";
    EXPECT_EQ(Save(pSet), 1);
    ASSERT_EQ(g_Export.Bytes.size(), 100u * 4);
    for (int i = 0; i < 100; i++) {
        EXPECT_EQ(VukoUnpackSample(&g_Export.Bytes[(size_t)i * 4], 16, 1), 3 * 65536);
        // The second channel ends after 60 frames. From there on its place in each frame is filled
        // with zeros, so the first channel stays aligned.
        EXPECT_EQ(VukoUnpackSample(&g_Export.Bytes[(size_t)i * 4 + 2], 16, 1), i < 60 ? -2 * 65536 : 0);
    }
}

struct SaveFailureCase {
    const char *pchWhat;
    int32_t iFailAtCall, iShortAtCall;
    bool bUnreadablePage;
    int32_t bUseCache;
    // Calls of fnWrite up to the end of the save, the failing one included: a failure in call 1,
    // counted from 0, gives 2. It also proves that nothing more is written after an error.
    size_t uiWriteCalls;
    const char *pchLog;
};

TEST_F(OpenSaveTest, SaveFailures)
{
    const SaveFailureCase kCases[] = {
        {"fnWrite returns 0 in round 2", 1, -1, false, 1, 2,
         "[SaveChannelSetToOpenHandle] : Error from fnWrite() of export plugin!\n"},
        {"short write", -1, 0, false, 1, 1,
         "[SaveChannelSetToOpenHandle] : Error from fnWrite() of export plugin!\n"},
        {"unreadable page, cached", -1, -1, true, 1, 1,
         "[SaveChannelSetToOpenHandle] : Error reading samples of channel-set!\n"},
        {"unreadable samples, direct", -1, -1, true, 0, 1,
         "[SaveChannelSetToOpenHandle] : Error reading samples of channel-set!\n"},
    };
    for (const SaveFailureCase &c : kCases) {
        SCOPED_TRACE(c.pchWhat);
        SetCacheConfig(c.bUseCache, 4096, 64);
        FakeStream *pStream = nullptr;
        VukoChannelSet *pSet = OpenFake16(100000, 2, &pStream);
        ASSERT_NE(pSet, nullptr);
        // The spot is at byte 204900. The first round covers bytes 0 to 131071 and is written; the
        // second one reaches the hole while reading, so fnWrite has been called once when the save
        // gives up. This must hold with and without the cache.
        if (c.bUnreadablePage)
            pStream->i64HoleAt = 50 * 4096 + 100;
        g_Export.iFailAtCall = c.iFailAtCall;
        g_Export.iShortAtCall = c.iShortAtCall;
        std::string Log;
        EXPECT_EQ(Save(pSet, &Log), 0);
        EXPECT_EQ(g_Export.Sizes.size(), c.uiWriteCalls);
        EXPECT_NE(Log.find(c.pchLog), std::string::npos) << Log;
        // Save does not reset these, so without this line the next test that saves would inherit
        // the failure.
        g_Export.iFailAtCall = g_Export.iShortAtCall = -1;
        DeleteAllChannelSets();
    }
}

TEST_F(OpenSaveTest, SetCurrentPositionQueuesTheWorkerJob)
{
    // With a worker running the job can be queued, so the call succeeds where the test of the same
    // function in ManagementTest.cpp gets an error.
    ASSERT_EQ(VukoWorker_Initialize(), 1);
    VukoChannelSet *pSet = OpenFake16(100, 1, nullptr);
    ASSERT_NE(pSet, nullptr);
    EXPECT_EQ(SetCurrentPosition(pSet->pChannelListHead, 42), VUKO_NO_ERROR);
    EXPECT_EQ(pSet->pChannelListHead->i64RequestedPosition, 42);
    // Has to happen before TearDown deletes the channel that the queued job is about. It also lets
    // the job finish before the memory totals are compared.
    VukoWorker_Uninitialize(); /* runs the queued job first */
}

} // namespace
