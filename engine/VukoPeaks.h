/* The peak service: summaries of sources (an opened file's stream, per
 * channel; written blocks) and range queries over a channel's chunk list
 * that combine them with the samples at chunk edges, so an edit never
 * invalidates a summary and results equal a scan of the samples.
 *
 * A channel-set's stream is summarised by a background builder thread
 * (low priority, with a few helpers over disjoint ranges) right after the
 * open: from its summary file in the peaks
 * folder when that is valid, else with large sequential reads of the
 * stream, one read per hold of the channel-set's read lock, while the
 * summary file is written. The builders take no other host lock, never
 * touches windows and only queues redraws (of channels whose queries it
 * could not answer yet) when more of the summary is ready. */
#ifndef VUKO_PEAKS_H
#define VUKO_PEAKS_H

#include <stdint.h>

#include "VukoPlugin.h"

/* Service entry QueryPeaks of the services table. */
int32_t QueryPeaks(VukoChannel *pChannel, const int64_t *pi64Bounds, int32_t iRanges,
                   int32_t iFlags, VukoPeak *pPeaks);

/* Start-up and exit steps of the program: without Initialize no stream is
 * summarised (engine tests that count stream reads stay exact); Uninitialize
 * stops the builder thread. */
void VukoPeaks_Initialize(void);
void VukoPeaks_Uninitialize(void);

/* After a channel-set got its stream (open, re-open): queue its summary. */
void VukoPeaks_StartChannelSet(VukoChannelSet *pChannelSet);
/* Before the channel-set's handle is closed or temporarily closed: stops
 * the work on its stream and forgets its summary; returns when the builder
 * no longer reads it. The caller holds no read lock of the channel-set. */
void VukoPeaks_ForgetChannelSet(VukoChannelSet *pChannelSet);
/* The same for one handle of the channel-set: its own before a temporary
 * close, or one the edit history kept and now closes. Summaries of the
 * other handles stay. */
void VukoPeaks_ForgetHandle(VukoChannelSet *pChannelSet, const VukoOpenHandle *pHandle);

/* Bound of the peaks folder in bytes (default 1 GiB). */
#define VUKO_PEAKS_DEFAULT_FOLDER_MIB 1024
void VukoPeaks_SetFolderLimit(int64_t i64Bytes);

/* Called on the builder thread for each channel whose summaries-only query
 * missed, when more summary has arrived; the default queues a full redraw
 * of the channel. NULL restores the default. */
typedef void (*PFNVUKOPEAKSARRIVED)(VukoChannel *pChannel);
void VukoPeaks_SetArrivalHook(PFNVUKOPEAKSARRIVED fnArrived);

/* How a channel-set's summary came about (tests, benchmarks). */
typedef enum _VukoPeaksState {
    VUKO_PEAKS_NONE,      /* not known (no stream or forgotten) */
    VUKO_PEAKS_QUEUED,
    VUKO_PEAKS_BUILDING,
    VUKO_PEAKS_BUILT,     /* read from the stream (and stored when possible) */
    VUKO_PEAKS_LOADED,    /* taken from its summary file */
    VUKO_PEAKS_FAILED     /* the stream could not be read to its end */
} VukoPeaksState;
VukoPeaksState VukoPeaks_QueryState(VukoChannelSet *pChannelSet);
/* Threads that summarise one stream (tests, benchmarks); 0: half the
 * processors, at most 4. */
void VukoPeaks_SetBuilderThreads(int32_t iThreads);
/* Tests: while paused the builder starts no new stream. */
void VukoPeaks_PauseBuilder(int32_t bPause);
/* Waits until nothing is queued or being built; 1 when idle in time. */
int32_t VukoPeaks_WaitIdle(int32_t iTimeoutMs);
/* The summary file in use for the channel-set ("" when none). Fills
 * pchPath (size cb); returns its length. */
int32_t VukoPeaks_QuerySummaryFile(VukoChannelSet *pChannelSet, char *pchPath, int32_t cb);
/* Bytes of summary mapped for all streams, and of heap for them. */
int64_t VukoPeaks_QueryMappedBytes(void);

/* Block summaries for the scratch store's seal hook. */
void *VukoPeaks_SummariseSealedBlock(const VukoSample *pSamples, int64_t i64Count);
void VukoPeaks_FreeSealedBlockSummary(void *pSummary);

#endif
