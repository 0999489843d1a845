/*
 * Runs the engine on files held in memory and makes its state easy to compare in tests. A
 * FakeStream with the file's bytes hangs on an open handle, and the engine reaches it through the
 * functions of one shared plugin description, which count calls, note overlaps and can simulate
 * faults. OpenFake16 fills such a stream from a formula, and Expected16 gives the sample that must
 * come back for the same frame and channel. Closing the handle frees the stream, so its pointer is
 * good only until then. A global environment starts the engine before the first test and stops it
 * after the last.
 */
#include "EngineHarness.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "VukoChunks.h"
#include "VukoConfig.h"
#include "VukoKeys.h"
#include "VukoMemory.h"
#include "VukoPM.h"
#include "VukoScreenHooks.h"

namespace {

// Kept outside the stream because FakeClose deletes the stream together with its own counters.
std::atomic<int32_t> g_iHandlesClosed{0};

FakeStream *StreamOf(VukoOpenHandle *pHandle)
{
    return static_cast<FakeStream *>(pHandle->pPluginData);
}

/* Marks a plugin call as running; notes when two overlap. */
struct CallGuard {
    FakeStream *p;
    explicit CallGuard(FakeStream *s) : p(s)
    {
        // fetch_add returns the value before the increment, so anything but 0 means another call
        // is still inside. The flag is never cleared here, so a single overlap stays visible to
        // the end of the test.
        if (p->iInside.fetch_add(1) != 0)
            p->bOverlapSeen = true;
    }
    ~CallGuard() { p->iInside.fetch_sub(1); }
};

int64_t FakeSeek(VukoOpenHandle *pHandle, int64_t i64Offset, int32_t iOrigin)
{
    FakeStream *s = StreamOf(pHandle);
    CallGuard Guard(s);
    s->iSeeks++;
    const int64_t i64Size = (int64_t)s->Data.size();
    switch (iOrigin) {
    case VUKO_SEEK_SET:
        s->SeekPositions.push_back(i64Offset);
        s->i64Pos = i64Offset;
        // Simulates a failed seek by answering with a position other than the one asked for, 4097
        // for 4096, although the stream has moved.
        if (s->FailSeekAt.count(i64Offset))
            return i64Offset + 1;
        return s->i64Pos;
    case VUKO_SEEK_CUR:
        s->i64Pos += i64Offset;
        return s->i64Pos;
    default:
        s->i64Pos = i64Size + i64Offset;
        // Answers with the size whatever the offset, or with the last byte's position if the
        // stream is set so: 999 instead of 1000 for 1000 bytes.
        return s->bEndIsLastByte ? i64Size - 1 : i64Size;
    }
}

int64_t FakeRead(VukoOpenHandle *pHandle, void *pBuffer, int64_t i64Bytes)
{
    FakeStream *s = StreamOf(pHandle);
    CallGuard Guard(s);
    s->iReads++;
    int64_t i64Avail = (int64_t)s->Data.size() - s->i64Pos;
    // Behind the end, or at a negative position, there is nothing to read.
    if (i64Avail < 0 || s->i64Pos < 0)
        i64Avail = 0;
    int64_t n = i64Bytes < i64Avail ? i64Bytes : i64Avail;
    // A read stops in front of the hole: 4096 bytes from 0 with a hole at 1000 give 1000, and a
    // read that starts at the hole gives none.
    if (s->i64HoleAt >= s->i64Pos && s->i64HoleAt < s->i64Pos + n)
        n = s->i64HoleAt - s->i64Pos;
    if (n > 0)
        memcpy(pBuffer, s->Data.data() + s->i64Pos, (size_t)n);
    s->i64Pos += n;
    // The bias changes only the reported count; the position has advanced by the bytes really
    // copied.
    return n + s->i64ReadResultBias;
}

// Frees both the stream and the handle, so neither may be used after this call.
int32_t FakeClose(VukoOpenHandle *pHandle)
{
    FakeStream *s = StreamOf(pHandle);
    s->iCloses++;
    delete s;
    delete pHandle;
    g_iHandlesClosed++;
    return 1;
}

// Keeps the stream with its data and position, and only marks the handle until FakeReOpen clears
// the mark.
int32_t FakeTempClose(VukoOpenHandle *pHandle)
{
    StreamOf(pHandle)->iTempCloses++;
    pHandle->bTempClosed = 1;
    return 1;
}

int32_t FakeReOpen(const char *, VukoOpenHandle *pHandle)
{
    pHandle->bTempClosed = 0;
    return 1;
}

VukoPluginDesc MakeFakePlugin()
{
    VukoPluginDesc Desc;
    // Functions that are not set below stay null instead of holding random values.
    memset(&Desc, 0, sizeof(Desc));
    strcpy(Desc.achName, "Fake import");
    Desc.iPluginType = VUKO_PLUGIN_TYPE_IMPORT;
    Desc.TypeSpecific.Import.fnSeek = FakeSeek;
    Desc.TypeSpecific.Import.fnRead = FakeRead;
    Desc.TypeSpecific.Import.fnClose = FakeClose;
    Desc.TypeSpecific.Import.fnTempClose = FakeTempClose;
    Desc.TypeSpecific.Import.fnReOpen = FakeReOpen;
    return Desc;
}

class EngineEnvironment : public ::testing::Environment {
public:
    // Memory and configuration come before the channel-sets, and TearDown goes the opposite way,
    // with the sets gone before the memory layer.
    void SetUp() override
    {
        VukoMemory_Initialize();
        VukoConfig_SetDefaults();
        ASSERT_EQ(VukoChannelSets_Initialize(), 1);
        VukoScreenHooks_Install(nullptr);
    }
    void TearDown() override
    {
        VukoChannelSets_Uninitialize();
        VukoMemory_Uninitialize();
    }
};

// The initialiser registers the environment before main runs. The framework owns and deletes the
// object, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment *const g_pEnvironment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

std::mutex g_mtxBoxes;
std::vector<std::string> g_Boxes;

// Answers OK at once, so no test waits for a user. Null texts become empty: no caption and the
// text "Full" are stored as "|Full".
int32_t RecordBox(HWND, const char *pchText, const char *pchCaption, uint32_t)
{
    std::lock_guard<std::mutex> Guard(g_mtxBoxes);
    g_Boxes.push_back(std::string(pchCaption ? pchCaption : "") + "|" + (pchText ? pchText : ""));
    return VUKO_MBID_OK;
}

} // namespace

// Stream and handle both come from new, to match the deletes in FakeClose; the pointer handed out
// through ppStream is only borrowed.
VukoOpenHandle *NewFakeHandle(int32_t iBits, int32_t iIsSigned, int32_t iChannels,
                              std::vector<uint8_t> Data, FakeStream **ppStream)
{
    auto *pStream = new FakeStream;
    pStream->Data = std::move(Data);
    auto *pHandle = new VukoOpenHandle;
    memset(pHandle, 0, sizeof(*pHandle));
    pHandle->iFrequency = 44100;
    pHandle->iBits = iBits;
    pHandle->iIsSigned = iIsSigned;
    pHandle->iChannels = iChannels;
    pHandle->pPluginData = pStream;
    if (ppStream)
        *ppStream = pStream;
    return pHandle;
}

VukoPluginDesc *FakeImportPlugin(void)
{
    static VukoPluginDesc Desc = MakeFakePlugin();
    return &Desc;
}

int32_t FakeHandlesClosed(void)
{
    return g_iHandlesClosed.load();
}

// The shifted term breaks the period of 65536 frames that 37 alone would have: frame 65536 differs
// from frame 0 by 32 * 3 = 96, so data from a wrong place far away is noticed.
int16_t Sample16(int64_t i64Frame, int32_t iChannel)
{
    return (int16_t)(uint16_t)((i64Frame * 37 + iChannel * 10007 + (i64Frame >> 11) * 3) & 0xFFFF);
}

std::vector<uint8_t> Stream16(int64_t i64Frames, int32_t iChannels)
{
    std::vector<uint8_t> v((size_t)(i64Frames * iChannels * 2));
    for (int64_t f = 0; f < i64Frames; f++)
        for (int32_t c = 0; c < iChannels; c++) {
            uint16_t s = (uint16_t)Sample16(f, c);
            // Samples are interleaved, low byte first: in stereo, frame 3 of channel 1 starts at
            // byte (3 * 2 + 1) * 2 = 14.
            v[(size_t)((f * iChannels + c) * 2)] = (uint8_t)(s & 0xff);
            v[(size_t)((f * iChannels + c) * 2 + 1)] = (uint8_t)(s >> 8);
        }
    return v;
}

VukoSample Expected16(int64_t i64Frame, int32_t iChannel)
{
    return (VukoSample)((int32_t)Sample16(i64Frame, iChannel) * 65536);
}

// Changes the global configuration; a test that calls this restores it with
// VukoConfig_SetDefaults.
void SetCacheConfig(int32_t bUseCache, int32_t iPageSize, int32_t iPages)
{
    VukoConfiguration.Cache_bUseCache = bUseCache;
    VukoConfiguration.Cache_uiCachePageSize = iPageSize;
    VukoConfiguration.Cache_uiNumOfCachePages = iPages;
}

VukoChannelSet *OpenFake16(int64_t i64Frames, int32_t iChannels, FakeStream **ppStream,
                           const char *pchFileName)
{
    VukoOpenHandle *pHandle = NewFakeHandle(16, 1, iChannels, Stream16(i64Frames, iChannels), ppStream);
    return CreateChannelSetFromOpenHandle(pchFileName, FakeImportPlugin(), pHandle, 1);
}

// Returns null when the set has no channel with this index.
VukoChannel *ChannelAt(VukoChannelSet *pChannelSet, int32_t i)
{
    VukoChannel *p = pChannelSet->pChannelListHead;
    while (p && i-- > 0)
        p = p->pNext;
    return p;
}

std::vector<ChunkView> Chunks(VukoChannel *pChannel)
{
    std::vector<ChunkView> v;
    // The file position of a memory chunk is reported as 0, so expected lists need not care what
    // the field holds.
    for (VukoChunk *c = pChannel->pChunkListHead; c; c = c->pNext)
        v.push_back({c->iChunkType, c->i64StartPos, c->i64EndPos,
                     c->iChunkType == VUKO_CHUNKTYPE_FILE ? c->i64FilePos : 0});
    return v;
}

std::string Describe(const std::vector<ChunkView> &v)
{
    std::ostringstream s;
    for (const ChunkView &c : v)
        s << (c.iType == VUKO_CHUNKTYPE_FILE ? "F" : "M") << "[" << c.i64Start << "," << c.i64End
          << "]@" << c.i64FilePos << " ";
    return s.str();
}

/* Written samples live in blocks of limited room: neighbouring memory
 * chunks stay apart when their samples do not fit one block. */
bool MemoryNeighboursFitOneBlock(const VukoChunk *a, const VukoChunk *b)
{
    const VukoSampleBlock *pA = VukoChunk_Block(a), *pB = VukoChunk_Block(b);
    if (!pA || !pB)
        return true;
    // Merged chunks have to share one form that can hold the samples of both, and a block's
    // capacity depends on that form's bytes per sample.
    const int32_t w = VukoBlock_FormHolding(VukoBlock_Form(pA), VukoBlock_Form(pB)).iBytesPerSample;
    return (a->i64EndPos - a->i64StartPos + 1) + (b->i64EndPos - b->i64StartPos + 1) <=
           VukoBlock_CapacityOf(w);
}

// Returns an empty string for a sound list, otherwise all problems found in one pass. The chunks
// must start at 0, follow each other without gaps, be linked both ways and be merged wherever
// possible.
std::string CheckInvariants(VukoChannel *pChannel)
{
    std::ostringstream s;
    int64_t i64Next = 0;
    VukoChunk *pPrev = nullptr;
    for (VukoChunk *c = pChannel->pChunkListHead; c; pPrev = c, c = c->pNext) {
        if (c->pPrev != pPrev)
            s << "bad back link; ";
        if (c->i64StartPos != i64Next)
            s << "gap or overlap at " << c->i64StartPos << "; ";
        if (c->i64EndPos < c->i64StartPos)
            s << "empty chunk at " << c->i64StartPos << "; ";
        // File chunks count as mergeable when the second continues the first in the file: in
        // 16-bit stereo, a chunk of 100 samples at byte 0 followed by one at byte 400.
        if (pPrev && pPrev->iChunkType == c->iChunkType) {
            if (c->iChunkType == VUKO_CHUNKTYPE_MEMORY) {
                if (MemoryNeighboursFitOneBlock(pPrev, c))
                    s << "unmerged memory chunks at " << c->i64StartPos << "; ";
            } else if (c->pOpenHandle == pPrev->pOpenHandle && c->iChannelNum == pPrev->iChannelNum &&
                     c->i64FilePos == pPrev->i64FilePos + (pPrev->i64EndPos - pPrev->i64StartPos + 1) *
                                                             (c->pOpenHandle->iBits / 8) *
                                                             c->pOpenHandle->iChannels)
                s << "unmerged file chunks at " << c->i64StartPos << "; ";
        }
        i64Next = c->i64EndPos + 1;
    }
    // An empty list leaves i64Next at 0, so an empty channel must have length 0.
    if (pChannel->i64Length != i64Next)
        s << "length " << pChannel->i64Length << " but chunks end at " << i64Next << "; ";
    return s.str();
}

std::vector<VukoSample> ReadAll(VukoChannel *pChannel, int64_t i64Pos, int64_t i64Count,
                                int32_t *pRc, int64_t *pi64Read)
{
    // The fill value makes samples that the engine did not write differ from silence.
    std::vector<VukoSample> v((size_t)i64Count, 0x5a5a5a5a);
    int64_t n = -1;
    int32_t rc = ReadSamples(pChannel, i64Pos, i64Count, v.data(), &n);
    if (pRc)
        *pRc = rc;
    if (pi64Read)
        *pi64Read = n;
    return v;
}

StdoutCapture::StdoutCapture()
{
    // Text still buffered belongs to the time before the capture and must go to the real stdout.
    fflush(stdout);
    m_iSavedFd = dup(STDOUT_FILENO);
    char achName[] = "/tmp/vuko_engine_stdout_XXXXXX";
    m_iTempFd = mkstemp(achName);
    // The name is removed at once; the file itself lives until its descriptor is closed, so
    // nothing is left in /tmp.
    unlink(achName);
    dup2(m_iTempFd, STDOUT_FILENO);
}

std::string StdoutCapture::Stop()
{
    // A negative descriptor means the capture has already ended, which lets the destructor call
    // Stop again after a test has done so.
    if (m_iSavedFd < 0)
        return "";
    // Must come before stdout is restored, or the buffered end of the captured text would go to
    // the real output.
    fflush(stdout);
    dup2(m_iSavedFd, STDOUT_FILENO);
    close(m_iSavedFd);
    m_iSavedFd = -1;
    std::string Text;
    // The duplicated descriptor shares its offset with this one, so after the writes it stands at
    // the end.
    lseek(m_iTempFd, 0, SEEK_SET);
    char ach[4096];
    ssize_t n;
    while ((n = read(m_iTempFd, ach, sizeof(ach))) > 0)
        Text.append(ach, (size_t)n);
    close(m_iTempFd);
    m_iTempFd = -1;
    return Text;
}

StdoutCapture::~StdoutCapture()
{
    Stop();
}

void StartMessageBoxCapture(void)
{
    {
        std::lock_guard<std::mutex> Guard(g_mtxBoxes);
        g_Boxes.clear();
    }
    VukoSetMessageBoxHook(RecordBox);
}

std::vector<std::string> StopMessageBoxCapture(void)
{
    // The hook goes first, then the texts are copied; they stay stored until the next capture
    // starts.
    VukoSetMessageBoxHook(nullptr);
    std::lock_guard<std::mutex> Guard(g_mtxBoxes);
    return g_Boxes;
}

void DeleteAllChannelSets(void)
{
    // Deletes from the head until the list is empty. ASSERT leaves the function on an error, so a
    // set that cannot be deleted does not make the loop endless.
    while (pChannelSetListHead)
        ASSERT_EQ(DeleteChannelSet(pChannelSetListHead), VUKO_NO_ERROR);
}
