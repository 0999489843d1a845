/* The peak store and its builder thread. */
#include "VukoPeaks.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string.h>
#include <thread>
#include <vector>

#include "VukoCacheFolder.h"
#include "VukoChannelSets.h"
#include "VukoChannelSetsInternal.h"
#include "VukoHelpers.h"
#include "VukoPeakKernels.h"
#include "VukoPeaksInternal.h"
#include "VukoRender.h"
#include "VukoSampleBlocks.h"
#include "VukoSamplePacking.h"

namespace {

/* Bytes per read of the builder: whole level-2 entries of frames (at
 * least one), about what a processor's second-level cache holds beside
 * the import plugin's buffers, so a range is summarised while it is
 * still there. */
constexpr int64_t kReadBytes = 512 << 10;
/* Least time between two redraw rounds of missed channels. */
constexpr auto kArrivalInterval = std::chrono::milliseconds(50);
/* While another thread reads the stream, the builder waits this long
 * before it tries again (up to kPoliteTries times, then it queues). */
constexpr uint32_t kPoliteWaitMs = 1;
constexpr int kPoliteTries = 20;
/* Most builder threads that summarise one stream at a time. */
constexpr int64_t kMaxBuilderThreads = 4;
/* Times a builder thread yields while another one holds the turn to read
 * before it sleeps: waking a sleeping thread costs more than a read. */
constexpr int kTurnSpins = 200;

struct Source {
    VukoChannelSet *pChannelSet = nullptr;
    VukoOpenHandle *pHandle = nullptr;
    VukoPluginDesc *pPlugin = nullptr;
    std::string strFileName;
    int64_t i64Frames = 0;
    std::shared_ptr<VukoStreamSummary> pSummary;
    VukoPeaksState State = VUKO_PEAKS_QUEUED;
    std::set<VukoChannel *> Missed;
    bool bStop = false;
    bool bBuilding = false;
    /* The channel-set reads another file now (history keeps this one). */
    bool bFormer = false;
};

/* Never destroyed: a program that ends without VukoPeaks_Uninitialize
 * must not wait at exit for the builder that sleeps on them. */
std::mutex &g_mtx = *new std::mutex;
std::condition_variable &g_cvChanged = *new std::condition_variable;
std::map<const VukoOpenHandle *, std::shared_ptr<Source>> g_Sources;
std::deque<std::shared_ptr<Source>> g_Pending;
/* The source the builder works on (also one already forgotten). */
std::shared_ptr<Source> g_pBuilding;
HTHREAD g_hBuilder = nullptr;
bool g_bQuit = false;
bool g_bPaused = false;
bool g_bEnabled = false;
int64_t g_i64FolderLimit = (int64_t)VUKO_PEAKS_DEFAULT_FOLDER_MIB << 20;
PFNVUKOPEAKSARRIVED g_fnArrived = nullptr;
/* Builder threads per stream; 0: the default. */
int32_t g_iBuilderThreads = 0;

void QueueRedraw(VukoChannel *pChannel)
{
    VukoRender_QueueRedraw(pChannel, 1);
}

/* Tells the missed channels of a source; called without the store lock. */
void TellArrival(const std::shared_ptr<Source> &pSource)
{
    std::set<VukoChannel *> Missed;
    PFNVUKOPEAKSARRIVED fn;
    {
        std::lock_guard<std::mutex> Lock(g_mtx);
        Missed.swap(pSource->Missed);
        fn = g_fnArrived ? g_fnArrived : QueueRedraw;
        if (pSource->bStop)
            return;
    }
    for (VukoChannel *pChannel : Missed)
        fn(pChannel);
}

/* The source of the channel-set's own file first (history may keep
 * sources of files it read before). */
std::shared_ptr<Source> FindByChannelSetLocked(VukoChannelSet *pChannelSet)
{
    std::shared_ptr<Source> pFound;
    for (auto &It : g_Sources)
        if (It.second->pChannelSet == pChannelSet && (!pFound || pFound->bFormer))
            pFound = It.second;
    return pFound;
}

/* The channel-set's read lock, politely: another reader goes first. */
bool LockReadsPolitely(VukoChannelSet *pChannelSet)
{
    HMTX hmtx = VukoChannelSetPrivateOf(pChannelSet)->hmtxReads;
    for (int i = 0; i < kPoliteTries; i++) {
        if (VukoRequestMutexSem(hmtx, SEM_IMMEDIATE_RETURN) == VUKO_NO_ERROR)
            return true;
        VukoSleep(kPoliteWaitMs);
    }
    return VukoChannelSet_LockReads(pChannelSet) != 0;
}

/* Half the processors, at least one and at most kMaxBuilderThreads, so
 * the screen, playback and the rest of the program keep processors. */
int64_t BuilderThreads()
{
    {
        std::lock_guard<std::mutex> Lock(g_mtx);
        if (g_iBuilderThreads > 0)
            return g_iBuilderThreads;
    }
    const int64_t i64Half = (int64_t)std::thread::hardware_concurrency() / 2;
    return i64Half < 1 ? 1 : i64Half > kMaxBuilderThreads ? kMaxBuilderThreads : i64Half;
}

bool Stopped(const std::shared_ptr<Source> &pSource)
{
    std::lock_guard<std::mutex> Lock(g_mtx);
    return pSource->bStop || g_bQuit;
}

void SetState(const std::shared_ptr<Source> &pSource, VukoPeaksState State)
{
    std::lock_guard<std::mutex> Lock(g_mtx);
    pSource->State = State;
}

/* One stream's build, shared by its builder threads: each claims the
 * next range while it holds the turn to read (so the stream is read in
 * order), reads it in one hold of the channel-set's read lock, and
 * summarises it without any lock while the next thread reads. The ranges
 * are whole level-2 entries, so each thread writes entries of its own
 * range only; the summary is published as far as the ranges from the
 * start are done. */
struct StreamBuild {
    std::shared_ptr<Source> pSource;
    VukoStreamSummary *pSummary = nullptr;
    int64_t i64BlockFrames = 0;
    int64_t i64Blocks = 0;
    /* The builders' turn to read, in the order of the ranges. */
    std::mutex mtxTurn;
    int64_t i64NextBlock = 0;
    /* Progress: done ranges, how far it is published, the outcome. */
    std::mutex mtxDone;
    std::vector<bool> abDone;
    int64_t i64DoneBlocks = 0;
    bool bFailed = false;
    bool bStopped = false;
    std::chrono::steady_clock::time_point tLastTold;

    /* Frames of range k (the last one may be short). */
    int64_t FramesOf(int64_t k) const
    {
        const int64_t i64Rest = pSummary->Frames() - k * i64BlockFrames;
        return i64Rest < i64BlockFrames ? i64Rest : i64BlockFrames;
    }
};

/* Summarises one range read into Bytes (every channel, both levels). */
void SummariseRange(StreamBuild &B, int64_t i64Pos, int64_t n, const uint8_t *pBytes,
                    std::vector<VukoSample> &Samples)
{
    VukoStreamSummary &Summary = *B.pSummary;
    const VukoOpenHandle *pHandle = B.pSource->pHandle;
    const int32_t C = pHandle->iChannels, iBits = pHandle->iBits, iSigned = pHandle->iIsSigned;
    const int64_t f = VukoHandleFrameSize(pHandle);
    const int64_t N = Summary.Frames();
    for (int32_t c = 0; c < C; c++) {
        VukoPeakEntry *pLevel1 = Summary.Level1(c) + i64Pos / VUKO_PEAKS_LEVEL1_FRAMES;
        if (!VukoPeaks_SummariseFrames(pBytes, C, c, iBits, iSigned, n, pLevel1)) {
            if (Samples.size() < (size_t)n)
                Samples.resize((size_t)n);
            VukoUnpackSamples(pBytes + (int64_t)c * (iBits / 8), f, n, iBits, iSigned,
                              Samples.data());
            VukoPeaks_SummariseSamples(Samples.data(), n, pLevel1);
        }
        const int64_t j0 = i64Pos / VUKO_PEAKS_LEVEL2_FRAMES;
        VukoPeaks_SummariseLevel2(Summary.Level1(c), N, j0, VukoPeaks_Level2Count(i64Pos + n) - j0,
                                  Summary.Level2(c) + j0);
    }
}

/* Range k is summarised: publishes the ranges done from the start and
 * tells the missed channels now and then. */
void RangeDone(StreamBuild &B, int64_t k)
{
    bool bTell = false;
    {
        std::lock_guard<std::mutex> Lock(B.mtxDone);
        B.abDone[(size_t)k] = true;
        const int64_t i64Before = B.i64DoneBlocks;
        while (B.i64DoneBlocks < B.i64Blocks && B.abDone[(size_t)B.i64DoneBlocks])
            B.i64DoneBlocks++;
        if (B.i64DoneBlocks == i64Before)
            return;
        const int64_t N = B.pSummary->Frames();
        const int64_t i64Built = B.i64DoneBlocks * B.i64BlockFrames;
        B.pSummary->Publish(i64Built < N ? i64Built : N);
        const auto tNow = std::chrono::steady_clock::now();
        if (tNow - B.tLastTold >= kArrivalInterval) {
            B.tLastTold = tNow;
            bTell = true;
        }
    }
    if (bTell)
        TellArrival(B.pSource);
}

/* The turn to read; the reads are short, so a waiting thread first only
 * yields. */
void TakeTurn(StreamBuild &B)
{
    for (int i = 0; i < kTurnSpins; i++) {
        if (B.mtxTurn.try_lock())
            return;
        std::this_thread::yield();
    }
    B.mtxTurn.lock();
}

/* Claims the next range and reads it into Bytes; false when the build is
 * to end: stopped, failed elsewhere, or every range claimed. */
bool ClaimAndRead(StreamBuild &B, std::vector<uint8_t> &Bytes, int64_t *pk)
{
    TakeTurn(B);
    std::lock_guard<std::mutex> Turn(B.mtxTurn, std::adopt_lock);
    {
        std::lock_guard<std::mutex> Lock(B.mtxDone);
        if (B.bFailed || B.bStopped)
            return false;
    }
    if (Stopped(B.pSource)) {
        std::lock_guard<std::mutex> Lock(B.mtxDone);
        B.bStopped = true;
        return false;
    }
    if (B.i64NextBlock >= B.i64Blocks)
        return false;
    const int64_t k = B.i64NextBlock++;
    VukoOpenHandle *pHandle = B.pSource->pHandle;
    const VukoImportSlots &Import = B.pSource->pPlugin->TypeSpecific.Import;
    const int64_t f = VukoHandleFrameSize(pHandle);
    const int64_t i64Pos = k * B.i64BlockFrames, n = B.FramesOf(k);
    bool bRead = LockReadsPolitely(B.pSource->pChannelSet);
    if (bRead) {
        bRead = VukoDirect_SeekNRead(Import.fnSeek, Import.fnRead, pHandle, i64Pos * f,
                                     Bytes.data(), n * f) >= n * f;
        VukoChannelSet_UnlockReads(B.pSource->pChannelSet);
    }
    if (!bRead) {
        std::lock_guard<std::mutex> Lock(B.mtxDone);
        B.bFailed = true;
        return false;
    }
    *pk = k;
    return true;
}

void BuildRanges(StreamBuild &B)
{
    std::vector<uint8_t> Bytes;
    std::vector<VukoSample> Samples;
    try {
        Bytes.resize((size_t)(B.i64BlockFrames * VukoHandleFrameSize(B.pSource->pHandle)));
    } catch (...) {
        std::lock_guard<std::mutex> Lock(B.mtxDone);
        B.bFailed = true;
        return;
    }
    int64_t k;
    while (ClaimAndRead(B, Bytes, &k)) {
        try {
            SummariseRange(B, k * B.i64BlockFrames, B.FramesOf(k), Bytes.data(), Samples);
        } catch (...) {
            std::lock_guard<std::mutex> Lock(B.mtxDone);
            B.bFailed = true;
            return;
        }
        RangeDone(B, k);
    }
}

void BuildRangesThread(void *pArg)
{
    BuildRanges(*static_cast<StreamBuild *>(pArg));
}

/* Reads the whole stream and summarises every channel, on the builder
 * thread and up to BuilderThreads() - 1 helpers of the same priority. */
VukoPeaksState BuildFromStream(const std::shared_ptr<Source> &pSource, VukoStreamSummary &Summary)
{
    const int64_t f = VukoHandleFrameSize(pSource->pHandle);
    StreamBuild B;
    B.pSource = pSource;
    B.pSummary = &Summary;
    const int64_t i64Unit = kReadBytes / (VUKO_PEAKS_LEVEL2_FRAMES * f);
    B.i64BlockFrames = (i64Unit < 1 ? 1 : i64Unit) * VUKO_PEAKS_LEVEL2_FRAMES;
    B.i64Blocks = (Summary.Frames() + B.i64BlockFrames - 1) / B.i64BlockFrames;
    B.tLastTold = std::chrono::steady_clock::now();
    try {
        B.abDone.resize((size_t)B.i64Blocks);
    } catch (...) {
        return VUKO_PEAKS_FAILED;
    }
    int64_t i64Threads = BuilderThreads();
    if (i64Threads > B.i64Blocks)
        i64Threads = B.i64Blocks;
    std::vector<HTHREAD> Helpers;
    for (int64_t i = 1; i < i64Threads; i++) {
        HTHREAD hThread = nullptr;
        if (VukoCreateThread(&hThread, BuildRangesThread, &B, 256 * 1024, VUKO_PRTYC_IDLETIME) !=
            VUKO_NO_ERROR)
            break;
        Helpers.push_back(hThread);
    }
    BuildRanges(B);
    for (HTHREAD hThread : Helpers)
        VukoWaitThread(hThread);
    if (B.bStopped || Stopped(pSource))
        return VUKO_PEAKS_NONE;
    if (B.bFailed || B.i64DoneBlocks < B.i64Blocks)
        return VUKO_PEAKS_FAILED;
    return VUKO_PEAKS_BUILT;
}

void Build(const std::shared_ptr<Source> &pSource)
{
    VukoOpenHandle *pHandle = pSource->pHandle;
    VukoStreamIdentity Identity;
    const bool bIdentified =
        VukoPeaks_IdentifyStream(pSource->strFileName.c_str(), pSource->pPlugin->achName, pHandle,
                                 pSource->i64Frames, &Identity);
    if (!bIdentified) {
        Identity = VukoStreamIdentity{};
        Identity.iFrequency = pHandle->iFrequency;
        Identity.iBits = pHandle->iBits;
        Identity.iIsSigned = pHandle->iIsSigned;
        Identity.iChannels = pHandle->iChannels;
        Identity.i64Frames = pSource->i64Frames;
    }
    const std::string strFolder = bIdentified ? VukoCacheFolder("peaks") : "";
    VukoPeaksLoad Loaded = VukoPeaksLoad::Missing;
    std::shared_ptr<VukoStreamSummary> pSummary =
        VukoStreamSummary::Load(Identity, strFolder, &Loaded);
    if (pSummary) {
        {
            std::lock_guard<std::mutex> Lock(g_mtx);
            pSource->pSummary = pSummary;
            pSource->State = VUKO_PEAKS_LOADED;
        }
        TellArrival(pSource);
        return;
    }
    pSummary = VukoStreamSummary::Create(Identity, strFolder);
    if (!pSummary) {
        SetState(pSource, VUKO_PEAKS_FAILED);
        return;
    }
    {
        std::lock_guard<std::mutex> Lock(g_mtx);
        pSource->pSummary = pSummary;
        pSource->State = VUKO_PEAKS_BUILDING;
    }
    const VukoPeaksState State = BuildFromStream(pSource, *pSummary);
    if (State == VUKO_PEAKS_BUILT && pSummary->Finish()) {
        int64_t i64Limit;
        {
            std::lock_guard<std::mutex> Lock(g_mtx);
            i64Limit = g_i64FolderLimit;
        }
        VukoPeaks_EvictFolder(strFolder, i64Limit, pSummary->Path());
    }
    if (State != VUKO_PEAKS_NONE)
        SetState(pSource, State);
    TellArrival(pSource);
}

void BuilderThread(void *)
{
    std::unique_lock<std::mutex> Lock(g_mtx);
    for (;;) {
        g_cvChanged.wait(Lock, [] { return g_bQuit || (!g_bPaused && !g_Pending.empty()); });
        if (g_bQuit)
            break;
        std::shared_ptr<Source> pSource = g_Pending.front();
        g_Pending.pop_front();
        if (pSource->bStop) {
            /* Forgotten while queued: the queue may be empty now. */
            g_cvChanged.notify_all();
            continue;
        }
        pSource->bBuilding = true;
        g_pBuilding = pSource;
        Lock.unlock();
        Build(pSource);
        Lock.lock();
        pSource->bBuilding = false;
        g_pBuilding.reset();
        g_cvChanged.notify_all();
    }
}

/* The builder thread, made on first use; the store lock is held. */
bool EnsureBuilderLocked()
{
    if (g_hBuilder)
        return true;
    g_bQuit = false;
    return VukoCreateThread(&g_hBuilder, BuilderThread, nullptr, 256 * 1024,
                            VUKO_PRTYC_IDLETIME) == VUKO_NO_ERROR;
}

void StopAndWaitLocked(std::unique_lock<std::mutex> &Lock, const std::shared_ptr<Source> &pSource)
{
    pSource->bStop = true;
    g_cvChanged.wait(Lock, [&] { return !pSource->bBuilding; });
}

} // namespace

void VukoPeaks_StartChannelSet(VukoChannelSet *pChannelSet)
{
    if (!pChannelSet || !pChannelSet->pOpenHandle || !pChannelSet->pImportPlugin ||
        !pChannelSet->pImportPlugin->TypeSpecific.Import.fnSeek ||
        !pChannelSet->pImportPlugin->TypeSpecific.Import.fnRead ||
        VukoHandleFrameSize(pChannelSet->pOpenHandle) == 0 || pChannelSet->i64Length <= 0)
        return;
    {
        std::lock_guard<std::mutex> Lock(g_mtx);
        if (!g_bEnabled)
            return;
    }
    auto pSource = std::make_shared<Source>();
    pSource->pChannelSet = pChannelSet;
    pSource->pHandle = pChannelSet->pOpenHandle;
    pSource->pPlugin = pChannelSet->pImportPlugin;
    pSource->strFileName = pChannelSet->achFileName;
    pSource->i64Frames = pChannelSet->i64Length;
    std::unique_lock<std::mutex> Lock(g_mtx);
    auto It = g_Sources.find(pSource->pHandle);
    if (It != g_Sources.end()) {
        StopAndWaitLocked(Lock, It->second);
        g_Sources.erase(pSource->pHandle);
    }
    for (auto &Other : g_Sources)
        if (Other.second->pChannelSet == pChannelSet)
            Other.second->bFormer = true;
    if (!EnsureBuilderLocked())
        return;
    g_Sources[pSource->pHandle] = pSource;
    g_Pending.push_back(pSource);
    g_cvChanged.notify_all();
}

void VukoPeaks_ForgetChannelSet(VukoChannelSet *pChannelSet)
{
    if (!pChannelSet)
        return;
    std::unique_lock<std::mutex> Lock(g_mtx);
    /* A source replaced by a rebuild may still be finishing. */
    if (g_pBuilding && g_pBuilding->pChannelSet == pChannelSet) {
        g_pBuilding->bStop = true;
        g_cvChanged.wait(Lock, [&] {
            return !g_pBuilding || g_pBuilding->pChannelSet != pChannelSet;
        });
    }
    for (auto It = g_Sources.begin(); It != g_Sources.end();) {
        if (It->second->pChannelSet != pChannelSet) {
            ++It;
            continue;
        }
        std::shared_ptr<Source> pSource = It->second;
        It = g_Sources.erase(It);
        StopAndWaitLocked(Lock, pSource);
        It = g_Sources.begin();
    }
}

void VukoPeaks_ForgetHandle(VukoChannelSet *pChannelSet, const VukoOpenHandle *pHandle)
{
    if (!pChannelSet || !pHandle)
        return;
    std::unique_lock<std::mutex> Lock(g_mtx);
    if (g_pBuilding && g_pBuilding->pHandle == pHandle) {
        g_pBuilding->bStop = true;
        g_cvChanged.wait(Lock, [&] { return !g_pBuilding || g_pBuilding->pHandle != pHandle; });
    }
    auto It = g_Sources.find(pHandle);
    if (It == g_Sources.end() || It->second->pChannelSet != pChannelSet)
        return;
    std::shared_ptr<Source> pSource = It->second;
    g_Sources.erase(It);
    StopAndWaitLocked(Lock, pSource);
}

void VukoPeaks_Initialize(void)
{
    /* Blocks sealed from now on carry their summary (and keep the hooks to
     * free it, so they are never taken away again). */
    VukoBlocks_SetSummaryHooks(VukoPeaks_SummariseSealedBlock, VukoPeaks_FreeSealedBlockSummary);
    std::lock_guard<std::mutex> Lock(g_mtx);
    g_bEnabled = true;
}

void VukoPeaks_Uninitialize(void)
{
    HTHREAD hThread;
    {
        std::unique_lock<std::mutex> Lock(g_mtx);
        g_bEnabled = false;
        for (auto &It : g_Sources)
            It.second->bStop = true;
        g_bQuit = true;
        g_cvChanged.notify_all();
        hThread = g_hBuilder;
        g_hBuilder = nullptr;
    }
    if (hThread)
        VukoWaitThread(hThread);
    std::lock_guard<std::mutex> Lock(g_mtx);
    g_Sources.clear();
    g_Pending.clear();
    g_bQuit = false;
}

void VukoPeaks_PauseBuilder(int32_t bPause)
{
    std::lock_guard<std::mutex> Lock(g_mtx);
    g_bPaused = bPause != 0;
    g_cvChanged.notify_all();
}

void VukoPeaks_SetBuilderThreads(int32_t iThreads)
{
    std::lock_guard<std::mutex> Lock(g_mtx);
    g_iBuilderThreads = iThreads > 0 ? iThreads : 0;
}

void VukoPeaks_SetFolderLimit(int64_t i64Bytes)
{
    std::lock_guard<std::mutex> Lock(g_mtx);
    g_i64FolderLimit = i64Bytes > 0 ? i64Bytes : 0;
}

void VukoPeaks_SetArrivalHook(PFNVUKOPEAKSARRIVED fnArrived)
{
    std::lock_guard<std::mutex> Lock(g_mtx);
    g_fnArrived = fnArrived;
}

VukoPeaksState VukoPeaks_QueryState(VukoChannelSet *pChannelSet)
{
    std::lock_guard<std::mutex> Lock(g_mtx);
    std::shared_ptr<Source> pSource = FindByChannelSetLocked(pChannelSet);
    return pSource ? pSource->State : VUKO_PEAKS_NONE;
}

int32_t VukoPeaks_WaitIdle(int32_t iTimeoutMs)
{
    std::unique_lock<std::mutex> Lock(g_mtx);
    auto Idle = [] {
        if (!g_Pending.empty() || g_pBuilding)
            return false;
        for (auto &It : g_Sources)
            if (It.second->bBuilding)
                return false;
        return true;
    };
    return g_cvChanged.wait_for(Lock, std::chrono::milliseconds(iTimeoutMs), Idle) ? 1 : 0;
}

int32_t VukoPeaks_QuerySummaryFile(VukoChannelSet *pChannelSet, char *pchPath, int32_t cb)
{
    std::string strPath;
    {
        std::lock_guard<std::mutex> Lock(g_mtx);
        std::shared_ptr<Source> pSource = FindByChannelSetLocked(pChannelSet);
        if (pSource && pSource->pSummary)
            strPath = pSource->pSummary->Path();
    }
    if (!pchPath || cb <= (int32_t)strPath.size())
        return 0;
    memcpy(pchPath, strPath.c_str(), strPath.size() + 1);
    return (int32_t)strPath.size();
}

int64_t VukoPeaks_QueryMappedBytes(void)
{
    std::lock_guard<std::mutex> Lock(g_mtx);
    int64_t i64Bytes = 0;
    for (auto &It : g_Sources)
        if (It.second->pSummary)
            i64Bytes += It.second->pSummary->MappedBytes();
    return i64Bytes;
}

std::shared_ptr<VukoStreamSummary> VukoPeaks_SummaryOf(const VukoOpenHandle *pHandle)
{
    std::lock_guard<std::mutex> Lock(g_mtx);
    auto It = g_Sources.find(pHandle);
    if (It == g_Sources.end() || It->second->bStop)
        return nullptr;
    return It->second->pSummary;
}

void VukoPeaks_NoteMissed(const VukoOpenHandle *pHandle, VukoChannel *pChannel)
{
    std::lock_guard<std::mutex> Lock(g_mtx);
    auto It = g_Sources.find(pHandle);
    if (It != g_Sources.end())
        It->second->Missed.insert(pChannel);
}

void VukoPeaks_NoteCorrupt(const VukoOpenHandle *pHandle)
{
    /* Called with a channel's chunk lock held: the rebuild is only queued,
     * nothing here waits for the builder. */
    {
        std::lock_guard<std::mutex> Lock(g_mtx);
        auto It = g_Sources.find(pHandle);
        if (It == g_Sources.end() || It->second->State != VUKO_PEAKS_LOADED ||
            !It->second->pSummary)
            return;
        std::shared_ptr<Source> pOld = It->second;
        /* Gone before the rebuild can put its own file there. */
        if (!pOld->pSummary->Path().empty())
            unlink(pOld->pSummary->Path().c_str());
        auto pNew = std::make_shared<Source>();
        pNew->pChannelSet = pOld->pChannelSet;
        pNew->pHandle = pOld->pHandle;
        pNew->pPlugin = pOld->pPlugin;
        pNew->strFileName = pOld->strFileName;
        pNew->i64Frames = pOld->i64Frames;
        pNew->bFormer = pOld->bFormer;
        pNew->Missed.swap(pOld->Missed);
        pOld->bStop = true;
        It->second = pNew;
        g_Pending.push_back(pNew);
        g_cvChanged.notify_all();
    }
}

void *VukoPeaks_SummariseSealedBlock(const VukoSample *pSamples, int64_t i64Count)
{
    return VukoPeaks_SummariseBlock(pSamples, i64Count);
}

void VukoPeaks_FreeSealedBlockSummary(void *pSummary)
{
    VukoPeaks_FreeBlockSummary(static_cast<VukoPeakBlockSummary *>(pSummary));
}
