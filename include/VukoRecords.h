/* Records of the channel-set model shared by the host and every plugin.
 * Field order and widths are part of the plugin interface. */
#ifndef VUKO_RECORDS_H
#define VUKO_RECORDS_H

#include <stdint.h>

#include "VukoPM.h"
#include "VukoPlatform.h"

/* One sample: the file's sample in the most significant bits of a signed
 * 32-bit integer. */
typedef int32_t VukoSample;

struct _VukoPluginDesc;
struct _VukoOpenHandle;

typedef struct _VukoFormat {
    int32_t iFrequency; /* > 0 */
    int32_t iBits;      /* 8, 16, 24 or 32 */
    int32_t iIsSigned;  /* 1 two's complement, 0 offset binary */
} VukoFormat;

/* Format-specific key list: one block, an int32 total size (header
 * included), then entries: int32 k, key (k bytes incl. zero), int32 v,
 * value (v bytes incl. zero). NULL is the empty list. */
typedef struct _VukoKeyList {
    int32_t iTotalSize;
} VukoKeyList;

typedef struct _VukoSelectedRegion {
    int64_t i64StartPos;
    int64_t i64EndPos; /* inclusive */
    struct _VukoSelectedRegion *pNext;
    struct _VukoSelectedRegion *pPrev;
} VukoSelectedRegion;

#define VUKO_CHUNKTYPE_FILE 0
#define VUKO_CHUNKTYPE_MEMORY 1

typedef struct _VukoChunk {
    int32_t iChunkType;
    int64_t i64StartPos;
    int64_t i64EndPos; /* inclusive */
    struct _VukoPluginDesc *pPlugin;
    struct _VukoOpenHandle *pOpenHandle;
    int32_t iChannelNum;
    int64_t i64FilePos;
    VukoSample *pSampleBuffer;
    struct _VukoChunk *pNext;
    struct _VukoChunk *pPrev;
} VukoChunk;

typedef struct _VukoCachePage {
    int64_t i64PageNumber; /* -1: unused */
    uint32_t uiValidBytes;
    void *pPageBuffer;
} VukoCachePage;

typedef struct _VukoChannelSetCache {
    int32_t bUseCache;
    uint32_t uiCachePageSize;
    uint32_t uiNumOfCachePages;
    int64_t i64FileSize;
    VukoCachePage *pCachePages; /* most recently used first */
} VukoChannelSetCache;

struct _VukoChannel;

typedef struct _VukoChannelSet {
    struct _VukoChannel *pChannelListHead;
    VukoFormat Format;
    int32_t iNumOfChannels;
    int64_t i64Length;
    char achName[1024];
    char achFileName[4096]; /* any path up to PATH_MAX, never cut */
    struct _VukoPluginDesc *pImportPlugin;
    struct _VukoOpenHandle *pOpenHandle;
    VukoChannelSetCache Cache;
    VukoKeyList *pFormatKeys;
    int32_t iChannelSetID;
    HWND hwndChannelSet;
    int32_t iWindowHeight;
    int32_t iWindowWidth;
    int32_t iWindowYPos;
    int64_t i64ZoomPixels;
    int64_t i64ZoomSamples;
    int64_t i64FirstVisibleSample;
    int64_t i64PointerPosition;
    int32_t bWorkWithChannelSet;
    int32_t bWindowCreated;
    int32_t bRedrawNeeded;
    int32_t bModified;
    int32_t iBusyCounter; /* accessed atomically */
    struct _VukoChannelSet *pNext;
    struct _VukoChannelSet *pPrev;
} VukoChannelSet;

typedef struct _VukoChannel {
    VukoChannelSet *pChannelSet;
    VukoChunk *pChunkListHead;
    HMTX hmtxChunks;
    VukoFormat Format;
    char achName[1024];
    int32_t iChannelID;
    int64_t i64Length;
    int64_t i64CurrentPosition;
    HMTX hmtxShownRegions;
    VukoSelectedRegion *pShownRegions;
    int64_t i64SelectedLength;
    int32_t iSelectedPieces;
    HMTX hmtxWorkingRegions;
    VukoSelectedRegion *pWorkingRegions;
    HMTX hmtxCommittedRegions;
    VukoSelectedRegion *pCommittedRegions;
    int32_t bSelecting;
    int64_t i64SelectionAnchor;
    struct _VukoPluginDesc *pEditorPlugin;
    HMTX hmtxImage;
    HPS hpsImage;
    int64_t i64DrawnFirstSample;
    int64_t i64DrawnLastSample;
    HWND hwndChannelDraw;
    int32_t bWindowCreated;
    int32_t bRedrawNeeded;
    int32_t bModified;
    HMTX hmtxRequest;
    int64_t i64RequestedFirstSample;
    int64_t i64RequestedLastSample;
    int32_t iRequestedWidth;
    int32_t iRequestedHeight;
    int64_t i64RequestedPosition;
    struct _VukoChannel *pNext;
    struct _VukoChannel *pPrev;
} VukoChannel;

/* Result codes of the host services. */
/* 0: VUKO_NO_ERROR (VukoPlatform.h), done. */
#define VUKO_ERROR_INVALIDPARAMETER 1
#define VUKO_ERROR_COULDNOTGETSEMAPHORE 2
#define VUKO_ERROR_NOTALLSAMPLESREAD 3
#define VUKO_ERROR_NOTENOUGHMEMORY 4
#define VUKO_ERROR_NOSAMPLESATPOSITION 5
#define VUKO_ERROR_KEYNOTFOUND 6
#define VUKO_ERROR_BUFFERTOOSMALL 7
#define VUKO_ERROR_CHANNELSETINUSE 8
#define VUKO_ERROR_PEAKSNOTREADY 9

/* Insertion places of CreateChannel and MoveChannelSet. */
#define VUKO_INSERT_FIRST ((void *)(intptr_t)-1)
#define VUKO_INSERT_LAST ((void *)(intptr_t)-2)

#endif
