/* The worker thread: long jobs (open, save, popup actions, rendering) run
 * here one at a time, in the order they were queued. */
#include "VukoWorker.h"

#include <unistd.h>

#include <atomic>

#include "VukoLog.h"
#include "VukoMemory.h"
#include "VukoPlatform.h"

namespace {

/* Internal marker of VukoWorker_DiscardQueuedJobs: every job queued before
 * it has been dealt with once the worker reaches it. */
constexpr int32_t kJobDiscardMarker = 0x7fff0001;

// Created by VukoWorker_Initialize and closed by VukoWorker_Uninitialize; null means there is no
// worker, so sending returns 0 and uninitializing does nothing.
HQUEUE hqWorker = nullptr;
HTHREAD hWorkerThread = nullptr;
// Written by the worker and by the thread that initializes, read from others, hence atomic. ENDED
// doubles as "not started".
std::atomic<int32_t> iWorkerState{VUKO_WORKER_ENDED};
std::atomic<int32_t> bDiscardJobs{0};
std::atomic<PFNVUKOWORKERSTATECHANGED> pfnStateChanged{nullptr};
std::atomic<PFNVUKOWORKERJOB> pfnRenderJob{nullptr};

// Runs on the worker thread, so the hook does too. The state is stored first, so a hook that calls
// VukoWorker_QueryState sees the new value.
void SetState(int32_t iState)
{
    iWorkerState.store(iState);
    // One load into a local: the hook may be set to null by another thread between the test and
    // the call.
    PFNVUKOWORKERSTATECHANGED pfn = pfnStateChanged.load();
    if (pfn)
        pfn(iState);
}

// Without a registered handler the job does nothing; WorkerThread still frees its data block.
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
}

void RunPopupJob(VukoJobPopupAction *) {}

void RunSaveJob(VukoJobSaveChannelSet *) {}

/* Drops a queued open, popup or save job at quit; a save's export handle is
 * closed and its temporary file deleted. 0 for jobs that still run. */
int32_t DiscardJob(int32_t iCode, void *pDataBlock)
{
    switch (iCode) {
    case VUKO_JOB_OPENFILE:
    case VUKO_JOB_POPUPACTION:
        return 1;
    case VUKO_JOB_SAVECHANNELSET: {
        auto *pJob = static_cast<VukoJobSaveChannelSet *>(pDataBlock);
        if (pJob) {
            if (pJob->pExportPlugin && pJob->pExportHandle)
                pJob->pExportPlugin->TypeSpecific.Export.fnClose(pJob->pExportHandle);
            // Forces a terminator, so that unlink cannot read past a completely filled array. An
            // empty name means there is no file to delete.
            pJob->achTempFileName[sizeof(pJob->achTempFileName) - 1] = 0;
            if (pJob->achTempFileName[0])
                unlink(pJob->achTempFileName);
        }
        return 1;
    }
    // Shutdown has to land here: if it were discarded, the loop would not end and VukoWaitThread
    // in VukoWorker_Uninitialize would keep waiting.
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
        RunSaveJob(static_cast<VukoJobSaveChannelSet *>(pDataBlock));
        break;
    }
    return 1;
}

int32_t IsJobCode(int32_t iCode)
{
    // A range test, so a new job id must lie between these two; outside them its block is freed
    // unrun as an unknown message.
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
        // Sleeps until something is queued. An error here ends the thread, since without the queue
        // it could not receive a shutdown request either.
        int32_t rc = VukoReadQueue(hqWorker, &iCode, &iLength, &pDataBlock, SEM_INDEFINITE_WAIT);
        if (rc != VUKO_NO_ERROR) {
            VukoLog("[Worker] : DosReadQueue error, rc=%d\n", rc);
            break;
        }
        // Tested before IsJobCode, which would reject the marker and pass its semaphore handle to
        // VukoFree as if it were a data block.
        if (iCode == kJobDiscardMarker) {
            VukoPostEventSem(static_cast<HEV>(pDataBlock));
            continue;
        }
        if (!IsJobCode(iCode)) {
            VukoLog("[Worker] : Unknown message: %d\n", iCode);
            VukoFree(pDataBlock);
            continue;
        }
        // Render jobs and shutdown still run while discarding, because DiscardJob returns 0 for
        // them.
        if (bDiscardJobs.load() && DiscardJob(iCode, pDataBlock)) {
            VukoFree(pDataBlock);
            continue;
        }
        int32_t bGoOn = 1;
        // Only a channel redraw reports REDRAWING; the other two render jobs, position and
        // selection, count as BUSY.
        SetState(iCode == VUKO_JOB_REDRAWCHANNEL ? VUKO_WORKER_REDRAWING : VUKO_WORKER_BUSY);
        // Shutdown is sent with a null block and must still be dispatched; any other job without a
        // block is skipped and the loop goes on.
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
    // Set before the thread exists, so that this store cannot overwrite a state the worker has
    // already written.
    iWorkerState.store(VUKO_WORKER_IDLE);
    // Clears the flag left by an earlier VukoWorker_DiscardQueuedJobs, which nothing else resets.
    bDiscardJobs.store(0);
    char achQueueName[64];
    // The process id keeps the queues of several running instances apart: process 1234 gets
    // \QUEUES\VukoPID1234\WorkerMsgQ.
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
        // Jobs queued ahead of the request are handled first, so this can last as long as they do.
        // Afterwards the worker no longer reads the queue and this thread can drain it.
        VukoWaitThread(hWorkerThread);
        hWorkerThread = nullptr;
    }
    /* Jobs queued after the shutdown request are never run: free them. */
    int32_t iCode = 0, iLength = 0;
    void *pDataBlock = nullptr;
    while (VukoReadQueue(hqWorker, &iCode, &iLength, &pDataBlock, SEM_IMMEDIATE_RETURN) ==
           VUKO_NO_ERROR) {
        if (iCode == kJobDiscardMarker) {
            VukoPostEventSem(static_cast<HEV>(pDataBlock));
            continue;
        }
        // The result is not needed: jobs it returns 0 for have nothing to release beyond the block
        // freed next.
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
    // After a return of 1 the block belongs to the worker side, which releases it with VukoFree,
    // so it must come from the matching allocator and not be touched again.
    return VukoWriteQueue(hqWorker, iCode, iLength, pDataBlock) == VUKO_NO_ERROR ? 1 : 0;
}

int32_t VukoWorker_QueryState(void) { return iWorkerState.load(); }

void VukoWorker_SetStateChangeHook(PFNVUKOWORKERSTATECHANGED pfnHook)
{
    pfnStateChanged.store(pfnHook);
}

void VukoWorker_SetRenderJobHandler(PFNVUKOWORKERJOB pfnHandler) { pfnRenderJob.store(pfnHandler); }

void VukoWorker_DiscardQueuedJobs(void)
{
    // Set before the marker is queued, so the worker sees it for jobs still waiting ahead of the
    // marker. It stays set, so open, popup and save jobs sent later are dropped too.
    bDiscardJobs.store(1);
    if (!hqWorker || iWorkerState.load() == VUKO_WORKER_ENDED)
        return;
    HEV hevPassed = nullptr;
    if (VukoCreateEventSem(&hevPassed, 0) != VUKO_NO_ERROR)
        return;
    // The queue keeps its order, so the marker is reached only after the running job and those
    // queued before it; the caller waits that long.
    if (VukoWriteQueue(hqWorker, kJobDiscardMarker, 0, hevPassed) == VUKO_NO_ERROR) {
        /* A worker that ends meanwhile never reaches the marker. */
        while (VukoWaitEventSem(hevPassed, 64) != VUKO_NO_ERROR &&
               iWorkerState.load() != VUKO_WORKER_ENDED) {
        }
    }
    VukoCloseEventSem(hevPassed);
}
