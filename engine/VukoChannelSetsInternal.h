/* Host-private state kept beside each channel-set record: the read lock
 * and the index of the cache slots. The public record is the first member,
 * so a VukoChannelSet pointer handed out by the engine converts back. */
#ifndef VUKO_CHANNEL_SETS_INTERNAL_H
#define VUKO_CHANNEL_SETS_INTERNAL_H

#include <stdint.h>
#include <string.h>

#include "VukoFiles.h"
#include "VukoPlugin.h"

/* The slots in use are pCachePages[0 .. iUsedSlots - 1]; their recency is a
 * doubly linked list over slot indices (head: used last), and aiHash maps a
 * page number to its slot (open addressing, -1 empty). */
typedef struct _VukoCacheIndex {
    int32_t iUsedSlots;
    int32_t iMruSlot;
    int32_t iLruSlot;
    int32_t *aiNewer;
    int32_t *aiOlder;
    int32_t *aiHash;
    uint32_t uiHashMask;
    /* Page buffers: slot i is piece i mod G of block i / G (G pages of
     * VUKO_CACHE_RUN_BYTES, at least 1), blocks allocated with the first
     * use of one of their slots. And a scratch block for runs of pages
     * whose slots are not adjacent. All freed when the cache is emptied. */
    uint8_t **apBlocks;
    int64_t i64Blocks;
    uint8_t *pRunBuffer;
} VukoCacheIndex;

typedef struct _VukoChannelSetPrivate {
    VukoChannelSet Public;
    HMTX hmtxReads;
    VukoCacheIndex CacheIndex;
    /* The configured page size, rounded again to whole frames when a
     * re-opened stream has another frame size. */
    uint32_t uiConfiguredPageSize;
    /* The file on disk as it was opened or last saved by this program. */
    VukoFileIdentity OpenedFile;
} VukoChannelSetPrivate;

static inline VukoChannelSetPrivate *VukoChannelSetPrivateOf(VukoChannelSet *pChannelSet)
{
    return (VukoChannelSetPrivate *)pChannelSet;
}

/* Notes the identity of the channel-set's file (at the open and after each
 * save of this program that it now reads); a save over it checks it. */
void VukoChannelSet_RecordFileIdentity(VukoChannelSet *pChannelSet);

/* Pages that one request misses in a row are loaded with one seek and one
 * read of at most this many bytes (whole pages, and never more pages than
 * the cache has slots); a page larger than this is loaded on its own. */
#define VUKO_CACHE_RUN_BYTES 32768

/* Cache (VukoCache.cpp). Setup allocates uiNumOfCachePages unused slots and
 * the index; 0 when out of memory (nothing is left allocated then). */
int32_t VukoCache_Setup(VukoChannelSet *pChannelSet);
/* Frees every page buffer; the slots stay allocated and unused. Caller
 * holds the read lock. */
void VukoCache_EmptyLocked(VukoChannelSet *pChannelSet);
/* Frees pages, slots and index; bUseCache stays as it is. */
void VukoCache_Free(VukoChannelSet *pChannelSet);

/* Byte reads with the read lock held by the caller. The cached read takes
 * the channel-set's pages; both return the length of the prefix of the
 * destination that received stream bytes. */
typedef int64_t (*PFNVUKOSEEK)(VukoOpenHandle *, int64_t, int32_t);
typedef int64_t (*PFNVUKOREAD)(VukoOpenHandle *, void *, int64_t);
int64_t VukoCache_ReadLocked(VukoChannelSet *pChannelSet, PFNVUKOSEEK fnSeek, PFNVUKOREAD fnRead,
                             VukoOpenHandle *pHandle, int64_t i64Pos, uint8_t *pDest,
                             int64_t i64Count);
/* The same without a copy: hands each run of cached bytes, in stream
 * order, to fnSegment; the runs start where the previous one ended. */
typedef void (*PFNVUKOCACHESEGMENT)(void *pContext, const uint8_t *pBytes, int64_t i64Bytes);
int64_t VukoCache_VisitLocked(VukoChannelSet *pChannelSet, PFNVUKOSEEK fnSeek, PFNVUKOREAD fnRead,
                              VukoOpenHandle *pHandle, int64_t i64Pos, int64_t i64Count,
                              PFNVUKOCACHESEGMENT fnSegment, void *pContext);
int64_t VukoDirect_SeekNRead(PFNVUKOSEEK fnSeek, PFNVUKOREAD fnRead, VukoOpenHandle *pHandle,
                             int64_t i64Pos, uint8_t *pDest, int64_t i64Count);
/* A read that continues at the handle's current position. */
int64_t VukoDirect_Read(PFNVUKOREAD fnRead, VukoOpenHandle *pHandle, uint8_t *pDest,
                        int64_t i64Count);
/* Whether reads of this handle go through the channel-set's cache. */
int32_t VukoCache_Applies(VukoChannelSet *pChannelSet, VukoOpenHandle *pHandle);

/* Reads as ReadPackedSamples and also tells whether a channel delivered
 * fewer samples than it holds in the requested range (the save fails
 * then). */
int32_t VukoReadPackedSamplesChecked(VukoChannelSet *pChannelSet, int64_t i64Pos,
                                     int64_t i64Count, void *pBuffer,
                                     const VukoFormat *pOutFormat, int64_t *pi64Read,
                                     int32_t *pbSamplesMissing);

/* Reads samples [i64Pos, i64Pos + i64Count) of a file chunk (channel
 * positions) into pDst as ReadSamples does; adds the samples read to
 * *pi64Got. */
int32_t VukoReadFileChunk(VukoChannelSet *pChannelSet, const VukoChunk *pChunk, int64_t i64Pos,
                          int64_t i64Count, VukoSample *pDst, int64_t *pi64Got);

/* Frees a chunk list with the memory chunks' block references. */
void VukoChunks_FreeList(VukoChunk **ppHead);
/* A file chunk [0, i64Length - 1] of channel iChannelNum of the handle;
 * NULL when out of memory. */
VukoChunk *VukoChunks_NewFileChunk(VukoPluginDesc *pPlugin, VukoOpenHandle *pHandle,
                                   int32_t iChannelNum, int64_t i64Length);

/* Frame size in bytes of a handle's stream; 0 when its layout is not one
 * the engine reads (bits other than 8/16/24/32, channels outside 1..1024). */
int64_t VukoHandleFrameSize(const VukoOpenHandle *pHandle);

/* The list's helpers that the modules around it share. */
static inline void VukoCopyCut(char *pchDest, size_t cbDest, const char *pchSource)
{
    size_t n = strnlen(pchSource, cbDest - 1);
    memcpy(pchDest, pchSource, n);
    pchDest[n] = '\0';
}

/* A format the engine reads: a frequency, 8, 16, 24 or 32 bits, signed 0 or 1. */
static inline bool VukoFormatIsReadable(const VukoFormat &Format)
{
    return Format.iFrequency > 0 &&
           (Format.iBits == 8 || Format.iBits == 16 || Format.iBits == 24 || Format.iBits == 32) &&
           (Format.iIsSigned == 0 || Format.iIsSigned == 1);
}

/* Whether the channel-set is in the list; call with the list lock held. */
int32_t VukoChannelSets_IsListedLocked(VukoChannelSet *pChannelSet);

#endif
