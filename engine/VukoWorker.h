/* The worker thread: one first-in first-out queue of jobs, run one at a
 * time. Data blocks are allocated with the accounting allocator by the
 * sender and freed by the worker after the job (by the sender when queueing
 * fails). */
#ifndef VUKO_WORKER_H
#define VUKO_WORKER_H

#include <stddef.h>
#include <stdint.h>

#include "VukoPlugin.h"

#define VUKO_JOB_SHUTDOWN 0
#define VUKO_JOB_OPENFILE 1
#define VUKO_JOB_REDRAWCHANNEL 2
#define VUKO_JOB_MOVEPOSITION 3
#define VUKO_JOB_REDRAWSELECTION 4
#define VUKO_JOB_POPUPACTION 5
#define VUKO_JOB_SAVECHANNELSET 6

#define VUKO_WORKER_IDLE 0
#define VUKO_WORKER_REDRAWING 1
#define VUKO_WORKER_BUSY 2
#define VUKO_WORKER_ENDED (-1)

typedef struct _VukoJobOpenFile {
    VukoPluginDesc *pImportPlugin; /* NULL: automatic choice */
    char achFileName[4096];
} VukoJobOpenFile;

typedef struct _VukoJobRedrawChannel {
    VukoChannel *pChannel;
    int32_t bFullRedraw;
} VukoJobRedrawChannel;

typedef struct _VukoJobChannel {
    VukoChannel *pChannel;
} VukoJobChannel; /* VUKO_JOB_MOVEPOSITION and VUKO_JOB_REDRAWSELECTION */

typedef struct _VukoJobPopupAction {
    VukoPluginDesc *pPlugin;
    VukoPopupMenuContext Context;
    int32_t iEntryID;
    /* The edit-history step's name; empty: the text of the plugin's
     * top-level menu entry that leads to the action. */
    char achStepName[64];
} VukoJobPopupAction;

typedef struct _VukoJobSaveChannelSet {
    VukoChannelSet *pChannelSet;
    VukoPluginDesc *pExportPlugin;
    void *pExportHandle;
    char achTempFileName[4096];
    char achTargetFileName[4096];
    HWND hwndProgress;
} VukoJobSaveChannelSet;

int32_t VukoWorker_Initialize(void);
void VukoWorker_Uninitialize(void);
/* Queues a job; 1 when queued, 0 otherwise (the caller then frees the
 * block). */
int32_t VukoWorker_Send(int32_t iCode, int32_t iLength, void *pDataBlock);
/* 0 idle, 1 redrawing, 2 busy, -1 ended. */
int32_t VukoWorker_QueryState(void);

/* Called by the worker after every state change (the main window installs
 * one that posts the new state to the interface thread); NULL removes it. */
typedef void (*PFNVUKOWORKERSTATECHANGED)(int32_t iNewState);
void VukoWorker_SetStateChangeHook(PFNVUKOWORKERSTATECHANGED pfnHook);

/* The screen installs the handler of the rendering jobs (VUKO_JOB_REDRAWCHANNEL,
 * VUKO_JOB_MOVEPOSITION, VUKO_JOB_REDRAWSELECTION); without one
 * they are accepted and ignored. */
typedef void (*PFNVUKOWORKERJOB)(int32_t iCode, void *pDataBlock);
void VukoWorker_SetRenderJobHandler(PFNVUKOWORKERJOB pfnHandler);

/* Quit: returns when the running job has ended; open, popup and save jobs
 * queued before the call, and any queued later, are dropped (a save job's
 * export handle is closed and its temporary file deleted). Rendering jobs
 * still run. */
void VukoWorker_DiscardQueuedJobs(void);
/* Only the first half of it: from now on open, popup and save jobs are
 * dropped when the worker reaches them; returns at once. */
void VukoWorker_BeginDiscarding(void);
/* Returns when every job queued before the call has been run (or the
 * worker has ended). */
void VukoWorker_WaitForQueuedJobs(void);

#endif
