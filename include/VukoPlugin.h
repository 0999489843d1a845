/* The plugin contract: the entry point, the descriptor, the records that
 * cross the boundary and the host services table. */
#ifndef VUKO_PLUGIN_H
#define VUKO_PLUGIN_H

#include <stdint.h>

#include "VukoRecords.h"
#include "VukoVersion.h"

#define VUKO_HOST_VERSION_MAJOR VUKO_VERSION_MAJOR
#define VUKO_HOST_VERSION_MINOR VUKO_VERSION_MINOR

#define VUKO_PLUGIN_TYPE_IMPORT 0
#define VUKO_PLUGIN_TYPE_EXPORT 1
#define VUKO_PLUGIN_TYPE_EDITOR 2
#define VUKO_PLUGIN_TYPE_PROCESSOR 4

#define VUKO_OPEN_REAL 0
#define VUKO_OPEN_TEST 1

#define VUKO_SEEK_SET 0
#define VUKO_SEEK_CUR 1
#define VUKO_SEEK_END 2

#define VUKO_POPUP_STYLE_SUBMENU 0
#define VUKO_POPUP_STYLE_ACTION 1

typedef struct _VukoOpenHandle {
    int32_t iFrequency;
    int32_t iBits;
    int32_t iIsSigned;
    int32_t iChannels;
    char *pchChannelSetName;
    char **apchChannelNames;
    VukoKeyList *pFormatKeys;
    int32_t bTempClosed;
    void *pPluginData;
} VukoOpenHandle;

typedef struct _VukoExportFormat {
    int32_t iFrequency;
    int32_t iBits;
    int32_t iIsSigned;
    int32_t iChannels;
    VukoKeyList *pFormatKeys; /* the channel-set's own list */
} VukoExportFormat;

typedef int32_t (*PFNREADSAMPLES)(VukoChannel *pChannel, int64_t i64Pos, int64_t i64Count,
                                  VukoSample *pBuffer, int64_t *pi64Read);

typedef struct _VukoEditorDrawRequest {
    HPS hps;
    int32_t iFirstColumn;
    int32_t iLastColumn; /* inclusive */
    VukoChannel *pChannel;
    PFNREADSAMPLES fnReadSamples;
    int64_t i64FirstVisibleSample;
    int64_t i64LastVisibleSample;
} VukoEditorDrawRequest;

/* The peaks of one range of a channel: the least and greatest sample, and
 * the RMS, sqrt((double)S / (double)i64Count) with S the exact sum of the
 * squares of the samples (as VukoSample values). A range reaching past the
 * channel's end counts only the samples it holds; no samples give 0s. */
typedef struct _VukoPeak {
    VukoSample Min;
    VukoSample Max;
    double dRms;
    int64_t i64Count;
    int32_t bAnswered; /* 0: a summary it needs is not built yet */
    int32_t iReserved;
} VukoPeak;

/* QueryPeaks flags: answer only from summaries (and the samples at their
 * edges); ranges whose summary is still being built are left unanswered
 * and the channel is redrawn when it arrives. Without the flag every
 * range is answered, from the samples where needed. */
#define VUKO_PEAKS_SUMMARIES_ONLY 1

typedef struct _VukoPopupMenuContext {
    VukoChannelSet *pChannelSet;
    VukoChannel *pChannel;
    VukoChannelSet *pChannelSetListHead;
} VukoPopupMenuContext;

typedef struct _VukoPopupMenuEntry {
    char *pchEntryText;
    int32_t iEntryID;
    int32_t iEntryStyle; /* 0 submenu, 1 action */
} VukoPopupMenuEntry;

/* Keys of host settings for QueryIntSetting. */
#define VUKO_SETTING_SHOW_TEST_ENTRIES "UI_bShowTestEntries" /* 0 or 1 */

/* The host services table: the 19 entries in this order, then the appended
 * ones. */
/* ProcessBlocks: one range of a channel, its jobs' callbacks, its failure. */
typedef struct _VukoBlockJob {
    VukoChannel *pChannel;
    int64_t i64First;
    int64_t i64Last;
} VukoBlockJob;
typedef int32_t (*PFNVUKOBLOCKTRANSFORM)(void *pContext, int32_t iJob, int64_t i64Pos,
                                         VukoSample *pSamples, int64_t i64Count);
#define VUKO_BLOCKS_READ_ONLY 0
#define VUKO_BLOCKS_WRITE_BACK 1
#define VUKO_BLOCKS_INSERT 2
#define VUKO_BLOCK_FAILED_NOTHING 0
#define VUKO_BLOCK_FAILED_READ 1
#define VUKO_BLOCK_FAILED_TRANSFORM 2
#define VUKO_BLOCK_FAILED_WRITE 3
typedef struct _VukoBlockFailure {
    int32_t iWhat; /* VUKO_BLOCK_FAILED_... */
    int32_t iJob;  /* -1 with VUKO_BLOCK_FAILED_NOTHING */
    int64_t i64Pos;
} VukoBlockFailure;

typedef struct _VukoPluginHelpers {
    int32_t (*ReadSamples)(VukoChannel *pChannel, int64_t i64Pos, int64_t i64Count,
                           VukoSample *pBuffer, int64_t *pi64Read);
    int32_t (*WriteSamples)(VukoChannel *pChannel, int64_t i64Pos, int64_t i64Count,
                            VukoSample *pBuffer, int64_t *pi64Written);
    int32_t (*InsertSamples)(VukoChannel *pChannel, int64_t i64Pos, int64_t i64Count,
                             VukoSample *pBuffer, int64_t *pi64Inserted);
    int32_t (*DeleteSamples)(VukoChannel *pChannel, int64_t i64Pos, int64_t i64Count,
                             int64_t *pi64Deleted);
    int32_t (*SetCurrentPosition)(VukoChannel *pChannel, int64_t i64NewPosition);
    int32_t (*CreateChannel)(VukoChannelSet *pChannelSet, VukoChannel *pInsertAfter,
                             const char *pchProposedName, VukoChannel **ppNewChannel);
    int32_t (*DeleteChannel)(VukoChannel *pChannel);
    int32_t (*ReadPackedSamples)(VukoChannelSet *pChannelSet, int64_t i64Pos, int64_t i64Count,
                                 void *pBuffer, const VukoFormat *pOutFormat,
                                 int64_t *pi64Read);
    int32_t (*AddKey)(VukoKeyList **ppKeyList, const char *pchKey, const char *pchValue);
    int32_t (*GetKeySize)(VukoKeyList **ppKeyList, const char *pchKey, int32_t iIndex,
                          int32_t *piSize);
    int32_t (*GetKey)(VukoKeyList **ppKeyList, const char *pchKey, int32_t iIndex,
                      char *pchBuffer, int32_t iBufferSize);
    int32_t (*VukoHelper_DeleteKey)(VukoKeyList **ppKeyList, const char *pchKey, int32_t iIndex);
    int32_t (*VukoHelper_DeleteKeysStartingWith)(VukoKeyList **ppKeyList, const char *pchPrefix);
    int32_t (*VukoHelper_DeleteKeysAndSubkeys)(VukoKeyList **ppKeyList, const char *pchKey);
    int32_t (*DeleteAllKeys)(VukoKeyList **ppKeyList);
    int32_t (*CreateChannelSet)(VukoChannelSet **ppNewChannelSet, const VukoFormat *pFormat,
                                int32_t iNumOfChannels, const char *pchProposedName,
                                const char *pchFileName);
    int32_t (*DeleteChannelSet)(VukoChannelSet *pChannelSet);
    int32_t (*VukoHelper_Global_DeleteChannelSet)(VukoChannelSet *pChannelSet,
                                                  int32_t bCloseHandle, int32_t bRedraw);
    int32_t (*MoveChannelSet)(VukoChannelSet *pChannelSet, VukoChannelSet *pInsertAfter,
                              int32_t bRedraw);
    /* Appended after the 19: an integer setting of the host's configuration
     * (Vuko.cfg) by its key, VUKO_SETTING_...; 1 with *piValue set, 0 when
     * the host has no such setting. */
    int32_t (*QueryIntSetting)(const char *pchKey, int32_t *piValue);
    /* Peaks of iRanges consecutive ranges of a channel: range i holds the
     * positions pi64Bounds[i] .. pi64Bounds[i + 1] - 1 (bounds ascending,
     * iRanges + 1 of them). VUKO_ERROR_PEAKSNOTREADY when some range was
     * left unanswered (VUKO_PEAKS_SUMMARIES_ONLY). */
    int32_t (*QueryPeaks)(VukoChannel *pChannel, const int64_t *pi64Bounds, int32_t iRanges,
                          int32_t iFlags, VukoPeak *pPeaks);
    /* Block work over channels on the machine's cores: each job's range
     * (first .. last) is read in blocks of i64BlockSamples, every block is
     * given to pfnTransform, and with VUKO_BLOCKS_WRITE_BACK the block is
     * written back; blocks of one channel are written in order (the jobs of
     * a channel in their order), so the result is that of doing the jobs
     * one after the other. The transform is called from several threads at
     * once, for different blocks: it may change only its block and must
     * keep anything shared in its context safe itself (atomics). The first
     * failure (a short read or write, or a transform returning 0) stops the
     * work: blocks after it are not written, *pFailure says what failed,
     * and the host's edit step of the action is rolled back. Returns
     * VUKO_NO_ERROR, the failing service's code, or VUKO_ERROR_INVALIDPARAMETER
     * (bad arguments, or the transform stopped). Call it from one thread.
     * With VUKO_BLOCKS_INSERT (instead of VUKO_BLOCKS_WRITE_BACK) nothing is
     * read: the transform fills each block, which is inserted at its
     * position, so a job's range is where its inserted samples will lie. */
    int32_t (*ProcessBlocks)(const VukoBlockJob *pJobs, int32_t iJobs, int64_t i64BlockSamples,
                             int32_t iFlags, PFNVUKOBLOCKTRANSFORM pfnTransform, void *pContext,
                             VukoBlockFailure *pFailure);
} VukoPluginHelpers;

/* Type-specific slots 9 to 14 of the descriptor. */
typedef struct _VukoImportSlots {
    VukoOpenHandle *(*fnOpen)(const char *pchFileName, int32_t iOpenMode, HWND hwndOwner);
    int64_t (*fnSeek)(VukoOpenHandle *pHandle, int64_t i64Offset, int32_t iOrigin);
    int64_t (*fnRead)(VukoOpenHandle *pHandle, void *pBuffer, int64_t i64Bytes);
    int32_t (*fnClose)(VukoOpenHandle *pHandle);
    int32_t (*fnTempClose)(VukoOpenHandle *pHandle);
    int32_t (*fnReOpen)(const char *pchFileName, VukoOpenHandle *pHandle);
} VukoImportSlots;

typedef struct _VukoExportSlots {
    int32_t (*fnIsFormatSupported)(VukoExportFormat *pFormat);
    void *(*fnCreate)(const char *pchFileName, VukoExportFormat *pFormat, HWND hwndOwner);
    int64_t (*fnWrite)(void *pExportHandle, void *pBuffer, int64_t i64Bytes);
    /* 0 when completing the file failed. */
    int32_t (*fnClose)(void *pExportHandle);
    void (*fnUnused5)(void);
    void (*fnUnused6)(void);
} VukoExportSlots;

typedef struct _VukoEditorSlots {
    int32_t (*fnDraw)(VukoEditorDrawRequest *pRequest);
    void (*fnUnused2)(void);
    void (*fnUnused3)(void);
    void (*fnUnused4)(void);
    void (*fnUnused5)(void);
    void (*fnUnused6)(void);
} VukoEditorSlots;

typedef struct _VukoProcessorSlots {
    int32_t (*fnGetPopupMenuEntries)(int32_t iEntryID, VukoPopupMenuContext *pContext,
                                     int32_t *piCount, VukoPopupMenuEntry **ppEntries);
    void (*fnFreePopupMenuEntries)(int32_t iCount, VukoPopupMenuEntry *pEntries);
    int32_t (*fnDoPopupMenuAction)(int32_t iEntryID, VukoPopupMenuContext *pContext,
                                   HWND hwndOwner);
    void (*fnUnused4)(void);
    void (*fnUnused5)(void);
    void (*fnUnused6)(void);
} VukoProcessorSlots;

typedef struct _VukoPluginDesc {
    char achName[128];
    int32_t iPluginImportance;
    int32_t iPluginType;
    void (*fnAboutPlugin)(HWND hwndOwner);
    void (*fnConfigurePlugin)(HWND hwndOwner);
    int32_t (*fnInitialize)(HWND hwndOwner, VukoPluginHelpers *pHelpers);
    void (*fnPrepareForShutdown)(void);
    void (*fnUninitialize)(HWND hwndOwner);
    union {
        VukoImportSlots Import;
        VukoExportSlots Export;
        VukoEditorSlots Editor;
        VukoProcessorSlots Processor;
    } TypeSpecific;
    HMODULE hmodDLL;
    struct _VukoPluginDesc *pNext;
    struct _VukoPluginDesc *pPrev;
} VukoPluginDesc;

/* The one export of every plugin library. */
typedef int32_t (*PFNVUKOGETPLUGININFO)(int32_t iDescSize, VukoPluginDesc *pPluginDesc,
                                        int32_t iHostVersionMajor, int32_t iHostVersionMinor);
#define VUKO_PLUGIN_ENTRY_NAME "Vuko_GetPluginInfo"

#ifdef __cplusplus
#define VUKO_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define VUKO_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

#endif
