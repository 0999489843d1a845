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

/* Bytes per read of the builder (whole level-2 entries of frames). */
constexpr int64_t kReadBytes = 1 << 20;
/* Least time between two redraw rounds of missed channels. */
constexpr auto kArrivalInterval = std::chrono::milliseconds(50);
/* While another thread reads the stream, the builder waits this long
 * before it tries again (up to kPoliteTries times, then it queues). */
constexpr uint32_t kPoliteWaitMs = 1;
constexpr int kPoliteTries = 20;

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

std::shared_ptr<Source> FindByChannelSetLocked(VukoChannelSet *pChannelSet)
{
    for (auto &It : g_Sources)
        if (It.second->pChannelSet == pChannelSet)
            return It.second;
    return nullptr;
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

/* Reads the whole stream and summarises every channel. */
VukoPeaksState BuildFromStream(const std::shared_ptr<Source> &pSource, VukoStreamSummary &Summary)
{
    VukoOpenHandle *pHandle = pSource->pHandle;
    const VukoImportSlots &Import = pSource->pPlugin->TypeSpecific.Import;
    const int64_t f = VukoHandleFrameSize(pHandle);
    const int32_t C = pHandle->iChannels, iBits = pHandle->iBits, iSigned = pHandle->iIsSigned;
    const int64_t N = Summary.Frames();
    int64_t i64Unit = kReadBytes / (VUKO_PEAKS_LEVEL2_FRAMES * f);
    const int64_t i64BlockFrames = (i64Unit < 1 ? 1 : i64Unit) * VUKO_PEAKS_LEVEL2_FRAMES;
    std::vector<uint8_t> Bytes;
    std::vector<VukoSample> Samples;
    try {
        Bytes.resize((size_t)(i64BlockFrames * f));
        Samples.resize((size_t)i64BlockFrames);
    } catch (...) {
        return VUKO_PEAKS_FAILED;
    }
    auto tLastTold = std::chrono::steady_clock::now();
    for (int64_t i64Pos = 0; i64Pos < N;) {
        if (Stopped(pSource))
            return VUKO_PEAKS_NONE;
        const int64_t n = N - i64Pos < i64BlockFrames ? N - i64Pos : i64BlockFrames;
        if (!LockReadsPolitely(pSource->pChannelSet))
            return VUKO_PEAKS_FAILED;
        const int64_t J = VukoDirect_SeekNRead(Import.fnSeek, Import.fnRead, pHandle, i64Pos * f,
                                               Bytes.data(), n * f);
        VukoChannelSet_UnlockReads(pSource->pChannelSet);
        if (J < n * f)
            return VUKO_PEAKS_FAILED;
        for (int32_t c = 0; c < C; c++) {
            VukoPeakEntry *pLevel1 = Summary.Level1(c) + i64Pos / VUKO_PEAKS_LEVEL1_FRAMES;
            if (iBits == 16) {
                VukoPeaks_SummariseFrames16(Bytes.data(), C, c, iSigned, n, pLevel1);
            } else {
                VukoUnpackSamples(Bytes.data() + (int64_t)c * (iBits / 8), f, n, iBits, iSigned,
                                  Samples.data());
                VukoPeaks_SummariseSamples(Samples.data(), n, pLevel1);
            }
            const int64_t j0 = i64Pos / VUKO_PEAKS_LEVEL2_FRAMES;
            VukoPeaks_SummariseLevel2(Summary.Level1(c), N, j0,
                                      VukoPeaks_Level2Count(i64Pos + n) - j0,
                                      Summary.Level2(c) + j0);
        }
        i64Pos += n;
        Summary.Publish(i64Pos);
        const auto tNow = std::chrono::steady_clock::now();
        if (tNow - tLastTold >= kArrivalInterval) {
            TellArrival(pSource);
            tLastTold = tNow;
        }
    }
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
        if (pSource->bStop)
            continue;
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
