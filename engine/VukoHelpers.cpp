/* Sample services: reading channels into VukoSample arrays, packing a
 * channel-set into interleaved frames, the position-marker request and the
 * host's error box. Editing lives in VukoEditing.cpp, the page cache in
 * VukoCache.cpp, the conversions in VukoSamplePacking.cpp, the services
 * table in VukoServicesTable.cpp. */
#include "VukoHelpers.h"

#include <stdint.h>
#include <string.h>

#include "VukoChannelSets.h"
#include "VukoChannelSetsInternal.h"
#include "VukoChunks.h"
#include "VukoConfig.h"
#include "VukoKeys.h"
#include "VukoLog.h"
#include "VukoMemory.h"
#include "VukoPeaks.h"
#include "VukoPM.h"
#include "VukoSamplePacking.h"
#include "VukoScreenHooks.h"
#include "VukoWorker.h"

namespace {

/* Stream bytes per hold of the read lock on the cached path, and per block
 * of the direct path's temporary buffer (each block after the first
 * continues without a seek). */
constexpr int64_t CACHED_STRETCH_BYTES = 262144;
constexpr int64_t DIRECT_BLOCK_BYTES = 262144;
/* Samples per channel packed per round by ReadPackedSamples. */
constexpr int64_t PACK_BLOCK_SAMPLES = 8192;

bool ValidBits(int32_t iBits)
{
    return iBits == 8 || iBits == 16 || iBits == 24 || iBits == 32;
}

void ZeroSamples(VukoSample *pDst, int64_t i64Count)
{
    if (i64Count > 0)
        memset(pDst, 0, (size_t)i64Count * sizeof(VukoSample));
}

/* Number of frames k (from 0) whose sample at iOffset lies completely in
 * the first i64Bytes bytes. */
int64_t CompleteSamples(int64_t i64Bytes, int64_t i64FrameSize, int64_t i64Offset,
                        int64_t i64SampleBytes)
{
    if (i64Bytes < i64Offset + i64SampleBytes)
        return 0;
    return (i64Bytes - i64Offset - i64SampleBytes) / i64FrameSize + 1;
}

struct UnpackTarget {
    VukoSample *pDst;
    int64_t i64FrameSize;
    int64_t i64Offset;
    int64_t i64SampleBytes;
    int32_t iBits;
    int32_t iIsSigned;
    int64_t i64Got;
};

/* A run of stream bytes that starts on a frame boundary. */
void UnpackSegment(void *pContext, const uint8_t *pBytes, int64_t i64Bytes)
{
    auto *t = static_cast<UnpackTarget *>(pContext);
    int64_t m = CompleteSamples(i64Bytes, t->i64FrameSize, t->i64Offset, t->i64SampleBytes);
    VukoUnpackChannelOfFrames(pBytes, t->i64FrameSize, t->i64Offset, m, t->iBits, t->iIsSigned,
                              t->pDst + t->i64Got);
    t->i64Got += m;
}

/* Cached reads unpack straight from the pages, whose starts are frame
 * positions; the read lock is taken per stretch so that readers of other
 * channels are not held up for a whole long request. */
int64_t ReadCachedPart(VukoChannelSet *pChannelSet, VukoOpenHandle *pHandle,
                       const VukoImportSlots &Import, int64_t i64StreamPos, int64_t n,
                       UnpackTarget &Target)
{
    const int64_t f = Target.i64FrameSize;
    int64_t i64StretchFrames = CACHED_STRETCH_BYTES / f;
    if (i64StretchFrames < 1)
        i64StretchFrames = 1;
    for (int64_t i64Done = 0; i64Done < n;) {
        const int64_t k = n - i64Done < i64StretchFrames ? n - i64Done : i64StretchFrames;
        const int64_t i64GotBefore = Target.i64Got;
        if (!VukoChannelSet_LockReads(pChannelSet))
            break;
        VukoCache_VisitLocked(pChannelSet, Import.fnSeek, Import.fnRead, pHandle,
                              i64StreamPos + i64Done * f, k * f, UnpackSegment, &Target);
        VukoChannelSet_UnlockReads(pChannelSet);
        if (Target.i64Got - i64GotBefore < k)
            break;
        i64Done += k;
    }
    return Target.i64Got;
}

/* Direct reads go through a temporary block; the lock is kept for the whole
 * part because later blocks continue at the handle's position. */
int32_t ReadDirectPart(VukoChannelSet *pChannelSet, VukoOpenHandle *pHandle,
                       const VukoImportSlots &Import, int64_t i64StreamPos, int64_t n,
                       UnpackTarget &Target)
{
    const int64_t f = Target.i64FrameSize;
    int64_t i64BlockFrames = DIRECT_BLOCK_BYTES / f;
    if (i64BlockFrames < 1)
        i64BlockFrames = 1;
    if (i64BlockFrames > n)
        i64BlockFrames = n;
    uint8_t *pBlock = (uint8_t *)VukoMalloc((size_t)(i64BlockFrames * f));
    if (!pBlock)
        return VUKO_ERROR_NOTENOUGHMEMORY;
    const bool bLocked = pChannelSet && VukoChannelSet_LockReads(pChannelSet);
    for (int64_t i64Done = 0; i64Done < n;) {
        const int64_t k = n - i64Done < i64BlockFrames ? n - i64Done : i64BlockFrames;
        int64_t J = i64Done == 0 ? VukoDirect_SeekNRead(Import.fnSeek, Import.fnRead, pHandle,
                                                        i64StreamPos, pBlock, k * f)
                                 : VukoDirect_Read(Import.fnRead, pHandle, pBlock, k * f);
        const int64_t i64GotBefore = Target.i64Got;
        UnpackSegment(&Target, pBlock, J);
        if (Target.i64Got - i64GotBefore < k)
            break;
        i64Done += k;
    }
    if (bLocked)
        VukoChannelSet_UnlockReads(pChannelSet);
    VukoFree(pBlock);
    return VUKO_NO_ERROR;
}

/* Reads n samples of a file chunk from channel position p into pDst; adds
 * the samples unpacked to *pi64Got. Entries without a sample become 0. */
int32_t ReadFileChunkPart(VukoChannelSet *pChannelSet, const VukoChunk *pChunk, int64_t p,
                          int64_t n, VukoSample *pDst, int64_t *pi64Got)
{
    VukoOpenHandle *pHandle = pChunk->pOpenHandle;
    VukoPluginDesc *pPlugin = pChunk->pPlugin;
    const int64_t f = pHandle ? VukoHandleFrameSize(pHandle) : 0;
    if (!pPlugin || f == 0 || pChunk->iChannelNum < 0 ||
        pChunk->iChannelNum >= pHandle->iChannels || !pPlugin->TypeSpecific.Import.fnSeek ||
        !pPlugin->TypeSpecific.Import.fnRead) {
        ZeroSamples(pDst, n);
        return VUKO_ERROR_NOTALLSAMPLESREAD;
    }
    const VukoImportSlots &Import = pPlugin->TypeSpecific.Import;
    UnpackTarget Target{pDst, f, (pHandle->iBits / 8) * (int64_t)pChunk->iChannelNum,
                        pHandle->iBits / 8, pHandle->iBits, pHandle->iIsSigned, 0};
    const int64_t i64StreamPos = pChunk->i64FilePos + (p - pChunk->i64StartPos) * f;
    int32_t rc = VUKO_NO_ERROR;
    if (VukoCache_Applies(pChannelSet, pHandle) && pChannelSet->Cache.uiCachePageSize % f == 0 &&
        i64StreamPos % f == 0)
        ReadCachedPart(pChannelSet, pHandle, Import, i64StreamPos, n, Target);
    else
        rc = ReadDirectPart(pChannelSet, pHandle, Import, i64StreamPos, n, Target);
    *pi64Got += Target.i64Got;
    if (rc != VUKO_NO_ERROR) {
        ZeroSamples(pDst, n);
        return rc;
    }
    if (Target.i64Got < n) {
        ZeroSamples(pDst + Target.i64Got, n - Target.i64Got);
        return VUKO_ERROR_NOTALLSAMPLESREAD;
    }
    return VUKO_NO_ERROR;
}

/* The stream position of channel c's part [i64Pos, i64Pos + i64Count - 1]
 * when that part lies in one file chunk of the channel-set's own stream
 * that reads the stream's channel c; -1 otherwise. Taken under the
 * channel's chunk lock. */
int64_t StreamPositionOfWholePart(VukoChannelSet *pChannelSet, VukoChannel *pChannel, int32_t c,
                                  int64_t i64Pos, int64_t i64Count, int64_t f)
{
    if (VukoRequestMutexSem(pChannel->hmtxChunks, SEM_INDEFINITE_WAIT) != VUKO_NO_ERROR)
        return -1;
    const VukoChunk *pChunk = pChannel->pChunkListHead;
    while (pChunk && pChunk->i64EndPos < i64Pos)
        pChunk = pChunk->pNext;
    int64_t i64StreamPos = -1;
    if (pChunk && pChannel->i64Length >= i64Pos + i64Count && pChunk->i64StartPos <= i64Pos &&
        pChunk->i64EndPos >= i64Pos + i64Count - 1 && pChunk->iChunkType == VUKO_CHUNKTYPE_FILE &&
        pChunk->pOpenHandle == pChannelSet->pOpenHandle &&
        pChunk->pPlugin == pChannelSet->pImportPlugin && pChunk->iChannelNum == c &&
        pChunk->i64FilePos >= 0)
        i64StreamPos = pChunk->i64FilePos + (i64Pos - pChunk->i64StartPos) * f;
    VukoReleaseMutexSem(pChannel->hmtxChunks);
    return i64StreamPos;
}

/* Packed output in the stream's own format of frames that every channel
 * takes unedited from the same place of the channel-set's stream is the
 * stream's bytes: they are copied from the cache pages (or read straight
 * into the output) without unpacking. False, with the output undefined,
 * when the layout does not allow it or the stream delivered fewer bytes;
 * the caller then takes the general path, which gives every byte and
 * count as it always does. Each channel's layout is looked at under its
 * own chunk lock, one channel after the other, as the general path reads
 * them; the stream's bytes never change. */
bool CopyStreamFrames(VukoChannelSet *pChannelSet, int64_t C, int64_t i64Pos, int64_t i64Count,
                      uint8_t *pOut, const VukoFormat *pOutFormat)
{
    VukoOpenHandle *pHandle = pChannelSet->pOpenHandle;
    VukoPluginDesc *pPlugin = pChannelSet->pImportPlugin;
    if (!pHandle || !pPlugin || !pPlugin->TypeSpecific.Import.fnSeek ||
        !pPlugin->TypeSpecific.Import.fnRead || pHandle->iChannels != C ||
        pHandle->iBits != pOutFormat->iBits ||
        (pHandle->iIsSigned != 0) != (pOutFormat->iIsSigned != 0))
        return false;
    const int64_t f = VukoHandleFrameSize(pHandle);
    if (f == 0 || i64Count > INT64_MAX / f || i64Count > INT64_MAX - i64Pos)
        return false;
    int64_t i64StreamPos = -1;
    int32_t c = 0;
    for (VukoChannel *pChannel = pChannelSet->pChannelListHead; pChannel;
         pChannel = pChannel->pNext, c++) {
        const int64_t s = StreamPositionOfWholePart(pChannelSet, pChannel, c, i64Pos, i64Count, f);
        if (s < 0 || (c > 0 && s != i64StreamPos))
            return false;
        i64StreamPos = s;
    }
    const VukoImportSlots &Import = pPlugin->TypeSpecific.Import;
    const int64_t i64Bytes = i64Count * f;
    int64_t i64Placed = 0;
    if (VukoCache_Applies(pChannelSet, pHandle)) {
        /* The read lock is taken per stretch, as for ReadSamples. */
        while (i64Placed < i64Bytes) {
            int64_t k = i64Bytes - i64Placed < CACHED_STRETCH_BYTES ? i64Bytes - i64Placed
                                                                    : CACHED_STRETCH_BYTES;
            if (!VukoChannelSet_LockReads(pChannelSet))
                return false;
            int64_t J = VukoCache_ReadLocked(pChannelSet, Import.fnSeek, Import.fnRead, pHandle,
                                             i64StreamPos + i64Placed, pOut + i64Placed, k);
            VukoChannelSet_UnlockReads(pChannelSet);
            i64Placed += J;
            if (J < k)
                return false;
        }
    } else {
        if (!VukoChannelSet_LockReads(pChannelSet))
            return false;
        i64Placed = VukoDirect_SeekNRead(Import.fnSeek, Import.fnRead, pHandle, i64StreamPos, pOut,
                                         i64Bytes);
        VukoChannelSet_UnlockReads(pChannelSet);
    }
    return i64Placed == i64Bytes;
}

} // namespace

int32_t VukoReadFileChunk(VukoChannelSet *pChannelSet, const VukoChunk *pChunk, int64_t i64Pos,
                          int64_t i64Count, VukoSample *pDst, int64_t *pi64Got)
{
    return ReadFileChunkPart(pChannelSet, pChunk, i64Pos, i64Count, pDst, pi64Got);
}

int32_t ReadSamples(VukoChannel *pChannel, int64_t i64Pos, int64_t i64Count, VukoSample *pBuffer,
                    int64_t *pi64Read)
{
    if (!pChannel || !pBuffer || !pi64Read || i64Pos < 0 || i64Count < 0)
        return VUKO_ERROR_INVALIDPARAMETER;
    if (i64Count == 0) {
        *pi64Read = 0;
        return VUKO_NO_ERROR;
    }
    if (VukoRequestMutexSem(pChannel->hmtxChunks, SEM_INDEFINITE_WAIT) != VUKO_NO_ERROR)
        return VUKO_ERROR_COULDNOTGETSEMAPHORE;
    *pi64Read = 0;
    int32_t rc = VUKO_NO_ERROR;
    int64_t p = i64Pos, r = i64Count;
    VukoSample *d = pBuffer;
    VukoChunk *pChunk = pChannel->pChunkListHead;
    while (pChunk && pChunk->i64EndPos < p)
        pChunk = pChunk->pNext;
    while (r > 0) {
        if (!pChunk || pChunk->i64StartPos > p) {
            ZeroSamples(d, r);
            rc = *pi64Read > 0 ? VUKO_ERROR_NOTALLSAMPLESREAD : VUKO_ERROR_NOSAMPLESATPOSITION;
            break;
        }
        int64_t n = pChunk->i64EndPos - p + 1;
        if (n > r)
            n = r;
        if (pChunk->iChunkType == VUKO_CHUNKTYPE_MEMORY) {
            int32_t rcPart = VukoBlock_Read(VukoChunk_Block(pChunk),
                                            pChunk->i64FilePos + (p - pChunk->i64StartPos), n, d);
            if (rcPart == VUKO_NO_ERROR)
                *pi64Read += n;
            else
                rc = rcPart;
        } else {
            int32_t rcPart = ReadFileChunkPart(pChannel->pChannelSet, pChunk, p, n, d, pi64Read);
            if (rcPart != VUKO_NO_ERROR)
                rc = rcPart;
        }
        p += n;
        d += n;
        r -= n;
        pChunk = pChunk->pNext;
    }
    VukoReleaseMutexSem(pChannel->hmtxChunks);
    return rc;
}

int32_t VukoReadPackedSamplesChecked(VukoChannelSet *pChannelSet, int64_t i64Pos,
                                     int64_t i64Count, void *pBuffer,
                                     const VukoFormat *pOutFormat, int64_t *pi64Read,
                                     int32_t *pbSamplesMissing)
{
    if (pbSamplesMissing)
        *pbSamplesMissing = 0;
    if (!pChannelSet || !pBuffer || !pOutFormat || !pi64Read || i64Pos < 0 || i64Count < 0 ||
        !ValidBits(pOutFormat->iBits) || (pOutFormat->iIsSigned != 0 && pOutFormat->iIsSigned != 1))
        return VUKO_ERROR_INVALIDPARAMETER;
    *pi64Read = 0;
    if (i64Count == 0)
        return VUKO_NO_ERROR;
    const int64_t C = VukoChannelSets_CountChannels(pChannelSet);
    if (C > 0 &&
        CopyStreamFrames(pChannelSet, C, i64Pos, i64Count, (uint8_t *)pBuffer, pOutFormat)) {
        *pi64Read = i64Count;
        return VUKO_NO_ERROR;
    }
    const int64_t b = pOutFormat->iBits / 8;
    const int64_t i64Block = i64Count < PACK_BLOCK_SAMPLES ? i64Count : PACK_BLOCK_SAMPLES;
    VukoSample *pTemp = (VukoSample *)VukoMalloc((size_t)i64Block * sizeof(VukoSample));
    if (!pTemp) {
        VukoLog("[VukoHelper] : ReadPackedSamples: Out of memory\n");
        return VUKO_ERROR_NOTENOUGHMEMORY;
    }
    if (C == 0) {
        VukoFree(pTemp);
        VukoLog("[VukoHelper] : No channels in channel-set!\n");
        return VUKO_NO_ERROR;
    }
    uint8_t *pOut = (uint8_t *)pBuffer;
    int64_t c = 0;
    for (VukoChannel *pChannel = pChannelSet->pChannelListHead; pChannel;
         pChannel = pChannel->pNext, c++) {
        /* The channel's length and its samples are taken under one hold of
         * its chunk lock, so "missing" means samples inside the channel. */
        bool bLocked = VukoRequestMutexSem(pChannel->hmtxChunks, SEM_INDEFINITE_WAIT) ==
                       VUKO_NO_ERROR;
        int64_t i64Expected = bLocked ? pChannel->i64Length - i64Pos : 0;
        if (i64Expected < 0)
            i64Expected = 0;
        if (i64Expected > i64Count)
            i64Expected = i64Count;
        int64_t i64Got = 0;
        for (int64_t i64Done = 0; i64Done < i64Count; i64Done += i64Block) {
            int64_t k = i64Count - i64Done < i64Block ? i64Count - i64Done : i64Block;
            int64_t n = 0;
            if (i64Done < i64Expected) {
                if (ReadSamples(pChannel, i64Pos + i64Done, k, pTemp, &n) ==
                    VUKO_ERROR_COULDNOTGETSEMAPHORE)
                    ZeroSamples(pTemp, k);
            } else {
                ZeroSamples(pTemp, k); /* beyond the channel's end: silence */
            }
            i64Got += n;
            VukoPackChannelIntoFrames(pTemp, k, pOutFormat->iBits, pOutFormat->iIsSigned,
                                      pOut + i64Done * C * b, C * b, c * b);
        }
        if (bLocked)
            VukoReleaseMutexSem(pChannel->hmtxChunks);
        if (i64Got > *pi64Read)
            *pi64Read = i64Got;
        if (pbSamplesMissing && (!bLocked || i64Got < i64Expected))
            *pbSamplesMissing = 1;
    }
    VukoFree(pTemp);
    return VUKO_NO_ERROR;
}

int32_t ReadPackedSamples(VukoChannelSet *pChannelSet, int64_t i64Pos, int64_t i64Count,
                          void *pBuffer, const VukoFormat *pOutFormat, int64_t *pi64Read)
{
    return VukoReadPackedSamplesChecked(pChannelSet, i64Pos, i64Count, pBuffer, pOutFormat,
                                        pi64Read, nullptr);
}

int32_t SetCurrentPosition(VukoChannel *pChannel, int64_t i64NewPosition)
{
    if (!pChannel || i64NewPosition < 0)
        return VUKO_ERROR_INVALIDPARAMETER;
    VukoJobChannel *pJob = (VukoJobChannel *)VukoMalloc(sizeof(VukoJobChannel));
    if (!pJob)
        return VUKO_ERROR_COULDNOTGETSEMAPHORE;
    pJob->pChannel = pChannel;
    if (VukoRequestMutexSem(pChannel->hmtxRequest, 1000) != VUKO_NO_ERROR) {
        VukoFree(pJob);
        return VUKO_ERROR_NOTENOUGHMEMORY;
    }
    pChannel->i64RequestedPosition = i64NewPosition;
    int32_t rc = VUKO_NO_ERROR;
    if (!VukoWorker_Send(VUKO_JOB_MOVEPOSITION, (int32_t)sizeof(VukoJobChannel), pJob)) {
        VukoFree(pJob);
        rc = VUKO_ERROR_COULDNOTGETSEMAPHORE;
    }
    VukoReleaseMutexSem(pChannel->hmtxRequest);
    return rc;
}

void VukoErrorMsg(const char *pchMessage)
{
    if (!pchMessage)
        pchMessage = "";
    VukoLog("ErrorMsg: %s\n", pchMessage);
    VukoMessageBox(VukoScreenHooks_QueryMainClientWindow(), pchMessage, "Vuko Error",
                   VUKO_MB_OK | VUKO_MB_WARNING | VUKO_MB_MOVEABLE);
}
