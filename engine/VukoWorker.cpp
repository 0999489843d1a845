/* The worker thread: long jobs (open, save, popup actions, rendering) run
 * here one at a time, in the order they were queued. The save job itself is
 * VukoSafeSave's. */
#include "VukoWorker.h"

#include <stdio.h>
#include <unistd.h>

#include <atomic>

#include "VukoActionSteps.h"
#include "VukoChannelSets.h"
#include "VukoLog.h"
#include "VukoMemory.h"
#include "VukoPlatform.h"
#include "VukoPlugins.h"
#include "VukoSafeSave.h"
#include "VukoScreenHooks.h"

namespace {

/* Internal marker of VukoWorker_DiscardQueuedJobs: every job queued before
 * it has been dealt with once the worker reaches it. */
constexpr int32_t kJobDiscardMarker = 0x7fff0001;
/* Internal marker of VukoWorker_WaitForQueuedJobs. */
constexpr int32_t kJobSyncMarker = 0x7fff0002;

/* A marker's block: the event that the worker posts when it reaches it.
 * The waiter and the worker each drop one reference; the last one closes
 * the event, so it never goes while the other side still touches it. */
struct Marker {
    HEV hevPassed = nullptr;
    std::atomic<int32_t> iReferences{2};
};

void ReleaseMarker(Marker *pMarker)
{
    if (pMarker->iReferences.fetch_sub(1) == 1) {
        VukoCloseEventSem(pMarker->hevPassed);
        delete pMarker;
    }
}

void PassedMarker(void *pBlock)
{
    auto *pMarker = static_cast<Marker *>(pBlock);
    VukoPostEventSem(pMarker->hevPassed);
    ReleaseMarker(pMarker);
}

HQUEUE hqWorker = nullptr;
HTHREAD hWorkerThread = nullptr;
std::atomic<int32_t> iWorkerState{VUKO_WORKER_ENDED};
std::atomic<int32_t> bDiscardJobs{0};
std::atomic<PFNVUKOWORKERSTATECHANGED> pfnStateChanged{nullptr};
std::atomic<PFNVUKOWORKERJOB> pfnRenderJob{nullptr};

void SetState(int32_t iState)
{
    iWorkerState.store(iState);
    PFNVUKOWORKERSTATECHANGED pfn = pfnStateChanged.load();
    if (pfn)
        pfn(iState);
}

void RunRenderJob(int32_t iCode, void *pDataBlock)
{
    PFNVUKOWORKERJOB pfn = pfnRenderJob.load();
    if (pfn)
        pfn(iCode, pDataBlock);
}

void RunOpenJob(VukoJobOpenFile *pJob)
{
    pJob->achFileName[sizeof(pJob->achFileName) - 1] = 0;
    if (pJob->pImportPlugin)
        VukoLog("[Worker] : Opening file [%s] using plugin [%s]\n", pJob->achFileName,
                pJob->pImportPlugin->achName);
    else
        VukoLog("[Worker] : Opening file [%s] using automatic plugin detection\n",
                pJob->achFileName);
    VukoPlugins_OpenFile(pJob->achFileName, pJob->pImportPlugin);
}

/* The context's channel-set and channel may have been deleted since the
 * menu was built; such a job is dropped. Call with the list lock held. */
bool PopupContextIsListed(const VukoPopupMenuContext &Context)
{
    if (Context.pChannelSet && !VukoChannelSets_IsListed(Context.pChannelSet))
        return false;
    if (Context.pChannel && !VukoChannelSets_IsChannelListed(Context.pChannel))
        return false;
    return true;
}

void RunPopupJob(VukoJobPopupAction *pJob)
{
    if (!pJob->pPlugin || !pJob->pPlugin->TypeSpecific.Processor.fnDoPopupMenuAction)
        return;
    if (!VukoChannelSets_LockList())
        return;
    if (PopupContextIsListed(pJob->Context)) {
        VukoActionSteps_Run(pJob, VukoScreenHooks_QueryMainClientWindow());
        VukoScreenHooks_Redraw();
    }
    VukoChannelSets_UnlockList();
}

/* Drops a queued open, popup or save job at quit; a save's export handle is
 * closed and its temporary file deleted. 0 for jobs that still run. */
int32_t DiscardJob(int32_t iCode, void *pDataBlock)
{
    switch (iCode) {
    case VUKO_JOB_OPENFILE:
    case VUKO_JOB_POPUPACTION:
        return 1;
    case VUKO_JOB_SAVECHANNELSET:
        if (pDataBlock)
            VukoSafeSave_Discard(static_cast<VukoJobSaveChannelSet *>(pDataBlock));
        return 1;
    default:
        return 0;
    }
}

/* Runs one job; returns 0 when the loop is to end. */
int32_t Dispatch(int32_t iCode, void *pDataBlock)
{
    switch (iCode) {
    case VUKO_JOB_SHUTDOWN:
        VukoLog("[Worker] : Shutting down\n");
        return 0;
    case VUKO_JOB_OPENFILE:
        RunOpenJob(static_cast<VukoJobOpenFile *>(pDataBlock));
        break;
    case VUKO_JOB_REDRAWCHANNEL:
    case VUKO_JOB_MOVEPOSITION:
    case VUKO_JOB_REDRAWSELECTION:
        RunRenderJob(iCode, pDataBlock);
        break;
    case VUKO_JOB_POPUPACTION:
        RunPopupJob(static_cast<VukoJobPopupAction *>(pDataBlock));
        break;
    case VUKO_JOB_SAVECHANNELSET:
        VukoSafeSave_Run(static_cast<VukoJobSaveChannelSet *>(pDataBlock));
        break;
    }
    return 1;
}

int32_t IsJobCode(int32_t iCode)
{
    return iCode >= VUKO_JOB_SHUTDOWN && iCode <= VUKO_JOB_SAVECHANNELSET;
}

void WorkerThread(void *)
{
    /* Qt needs no per-thread registration: dialogs and message boxes of this
     * thread go through the interface-thread bridge. */
    for (;;) {
        iWorkerState.store(VUKO_WORKER_IDLE);
        int32_t iCode = 0, iLength = 0;
        void *pDataBlock = nullptr;
        int32_t rc = VukoReadQueue(hqWorker, &iCode, &iLength, &pDataBlock, SEM_INDEFINITE_WAIT);
        if (rc != VUKO_NO_ERROR) {
            VukoLog("[Worker] : DosReadQueue error, rc=%d\n", rc);
            break;
        }
        if (iCode == kJobDiscardMarker || iCode == kJobSyncMarker) {
            PassedMarker(pDataBlock);
            continue;
        }
        if (!IsJobCode(iCode)) {
            VukoLog("[Worker] : Unknown message: %d\n", iCode);
            VukoFree(pDataBlock);
            continue;
        }
        if (bDiscardJobs.load() && DiscardJob(iCode, pDataBlock)) {
            VukoFree(pDataBlock);
            continue;
        }
        int32_t bGoOn = 1;
        SetState(iCode == VUKO_JOB_REDRAWCHANNEL ? VUKO_WORKER_REDRAWING : VUKO_WORKER_BUSY);
        if (iCode == VUKO_JOB_SHUTDOWN)
            bGoOn = Dispatch(iCode, pDataBlock);
        else if (pDataBlock)
            bGoOn = Dispatch(iCode, pDataBlock);
        SetState(VUKO_WORKER_IDLE);
        if (pDataBlock)
            VukoFree(pDataBlock);
        if (!bGoOn)
            break;
    }
    iWorkerState.store(VUKO_WORKER_ENDED);
    PFNVUKOWORKERSTATECHANGED pfn = pfnStateChanged.load();
    if (pfn)
        pfn(VUKO_WORKER_ENDED);
}

} // namespace

int32_t VukoWorker_Initialize(void)
{
    if (hqWorker)
        return 1;
    iWorkerState.store(VUKO_WORKER_IDLE);
    bDiscardJobs.store(0);
    char achQueueName[64];
    snprintf(achQueueName, sizeof(achQueueName), "\\QUEUES\\VukoPID%d\\WorkerMsgQ",
             static_cast<int>(getpid()));
    VukoLog("Creating mq for worker thread: %s\n", achQueueName);
    if (VukoCreateQueue(&hqWorker, achQueueName) != VUKO_NO_ERROR) {
        VukoLog("Error: Could not create mq for worker thread!\n");
        hqWorker = nullptr;
        iWorkerState.store(VUKO_WORKER_ENDED);
        return 0;
    }
    if (VukoCreateThread(&hWorkerThread, WorkerThread, nullptr, 1024 * 1024,
                         VUKO_PRTYC_REGULAR) != VUKO_NO_ERROR) {
        VukoCloseQueue(hqWorker);
        hqWorker = nullptr;
        hWorkerThread = nullptr;
        iWorkerState.store(VUKO_WORKER_ENDED);
        return 0;
    }
    return 1;
}

void VukoWorker_Uninitialize(void)
{
    if (!hqWorker)
        return;
    int32_t iState = iWorkerState.load();
    if (iState != VUKO_WORKER_IDLE && iState != VUKO_WORKER_ENDED)
        VukoLog("[Uninitialize_Worker] : The worker thread is busy, it might take a while for "
                "it to finish its job and get the Shutdown request!\n");
    if (hWorkerThread) {
        /* A worker that ended on a queue error reads nothing more. */
        while (iWorkerState.load() != VUKO_WORKER_ENDED &&
               VukoWriteQueue(hqWorker, VUKO_JOB_SHUTDOWN, 0, nullptr) != VUKO_NO_ERROR)
            VukoSleep(64);
        VukoWaitThread(hWorkerThread);
        hWorkerThread = nullptr;
    }
    /* Jobs queued after the shutdown request are never run: free them. */
    int32_t iCode = 0, iLength = 0;
    void *pDataBlock = nullptr;
    while (VukoReadQueue(hqWorker, &iCode, &iLength, &pDataBlock, SEM_IMMEDIATE_RETURN) ==
           VUKO_NO_ERROR) {
        if (iCode == kJobDiscardMarker || iCode == kJobSyncMarker) {
            PassedMarker(pDataBlock);
            continue;
        }
        DiscardJob(iCode, pDataBlock);
        VukoFree(pDataBlock);
    }
    VukoCloseQueue(hqWorker);
    hqWorker = nullptr;
}

int32_t VukoWorker_Send(int32_t iCode, int32_t iLength, void *pDataBlock)
{
    if (!hqWorker || iWorkerState.load() == VUKO_WORKER_ENDED)
        return 0;
    return VukoWriteQueue(hqWorker, iCode, iLength, pDataBlock) == VUKO_NO_ERROR ? 1 : 0;
}

int32_t VukoWorker_QueryState(void) { return iWorkerState.load(); }

void VukoWorker_SetStateChangeHook(PFNVUKOWORKERSTATECHANGED pfnHook)
{
    pfnStateChanged.store(pfnHook);
}

void VukoWorker_SetRenderJobHandler(PFNVUKOWORKERJOB pfnHandler) { pfnRenderJob.store(pfnHandler); }

/* Queues a marker and waits until the worker has passed it (or ended). */
static void PassMarker(int32_t iMarker)
{
    if (!hqWorker || iWorkerState.load() == VUKO_WORKER_ENDED)
        return;
    auto *pMarker = new Marker;
    if (VukoCreateEventSem(&pMarker->hevPassed, 0) != VUKO_NO_ERROR) {
        delete pMarker;
        return;
    }
    if (VukoWriteQueue(hqWorker, iMarker, 0, pMarker) != VUKO_NO_ERROR) {
        VukoCloseEventSem(pMarker->hevPassed);
        delete pMarker;
        return;
    }
    /* A worker that ends meanwhile never reaches the marker; the queue's
     * last reader releases it then. */
    while (VukoWaitEventSem(pMarker->hevPassed, 64) != VUKO_NO_ERROR &&
           iWorkerState.load() != VUKO_WORKER_ENDED) {
    }
    ReleaseMarker(pMarker);
}

void VukoWorker_BeginDiscarding(void) { bDiscardJobs.store(1); }

void VukoWorker_DiscardQueuedJobs(void)
{
    VukoWorker_BeginDiscarding();
    PassMarker(kJobDiscardMarker);
}

void VukoWorker_WaitForQueuedJobs(void) { PassMarker(kJobSyncMarker); }
