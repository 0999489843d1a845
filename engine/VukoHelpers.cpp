/* Sample services: reading channels into VukoSample arrays, packing a
 * channel-set into interleaved frames, the position-marker request, the
 * host services table and the host's error box. Editing lives in
 * VukoEditing.cpp, the page cache in VukoCache.cpp. */
#include "VukoHelpers.h"

#include <stdint.h>
#include <string.h>

#include "VukoChannelSets.h"
#include "VukoChannelSetsInternal.h"
#include "VukoConfig.h"
#include "VukoKeys.h"
#include "VukoLog.h"
#include "VukoMemory.h"
#include "VukoPeaks.h"
#include "VukoPM.h"
#include "VukoScreenHooks.h"
#include "VukoWorker.h"

static void UnpackChannelOfFrames(const uint8_t *__restrict pFrames, int64_t f, int64_t i64Offset,
                                  int64_t m, int32_t iBits, int32_t iIsSigned,
                                  VukoSample *__restrict pDst);
static void PackChannelIntoFrames(const VukoSample *__restrict pSrc, int64_t m, int32_t iBits,
                                  int32_t iIsSigned, uint8_t *__restrict pFrames, int64_t f,
                                  int64_t i64Offset);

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
    UnpackChannelOfFrames(pBytes, t->i64FrameSize, t->i64Offset, m, t->iBits, t->iIsSigned,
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
    return VUKO_NOERROR;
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
    int32_t rc = VUKO_NOERROR;
    if (VukoCache_Applies(pChannelSet, pHandle) && pChannelSet->Cache.uiCachePageSize % f == 0 &&
        i64StreamPos % f == 0)
        ReadCachedPart(pChannelSet, pHandle, Import, i64StreamPos, n, Target);
    else
        rc = ReadDirectPart(pChannelSet, pHandle, Import, i64StreamPos, n, Target);
    *pi64Got += Target.i64Got;
    if (rc != VUKO_NOERROR) {
        ZeroSamples(pDst, n);
        return rc;
    }
    if (Target.i64Got < n) {
        ZeroSamples(pDst + Target.i64Got, n - Target.i64Got);
        return VUKO_ERROR_NOTALLSAMPLESREAD;
    }
    return VUKO_NOERROR;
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

VukoSample VukoUnpackSample(const uint8_t *pSrc, int32_t iBits, int32_t iIsSigned)
{
    VukoSample s;
    VukoUnpackSamples(pSrc, 0, 1, iBits, iIsSigned, &s);
    return s;
}

void VukoPackSample(VukoSample Sample, uint8_t *pDst, int32_t iBits, int32_t iIsSigned)
{
    VukoPackSamples(&Sample, 1, iBits, iIsSigned, pDst, 0);
}

/* Little-endian loads; memcpy lets the compiler use one load per sample. */
static inline uint32_t Load16(const uint8_t *p)
{
    uint16_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}

static inline uint32_t Load32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "packed samples are little-endian");

/* Sample i of a channel from the i-th word of the frames (a word holding
 * the whole frame): fn turns the word into the VukoSample. Groups of 16
 * with restrict-qualified pointers are a shape that the compiler
 * vectorises at -O2. */
template <typename Word, typename Fn>
static inline void UnpackWords(const uint8_t *__restrict pSrc, int64_t m,
                               VukoSample *__restrict pDst, Fn fn)
{
    constexpr int64_t W = sizeof(Word);
    int64_t i = 0;
    for (; i + 16 <= m; i += 16) {
        const uint8_t *__restrict s = pSrc + i * W;
        VukoSample *__restrict d = pDst + i;
        for (int64_t j = 0; j < 16; j++) {
            Word w;
            memcpy(&w, s + j * W, W);
            d[j] = (VukoSample)fn(w);
        }
    }
    for (; i < m; i++) {
        Word w;
        memcpy(&w, pSrc + i * W, W);
        pDst[i] = (VukoSample)fn(w);
    }
}

/* The reverse: fn(old word, sample) gives the frame word with the sample
 * put in and the other channels' bytes kept. */
template <typename Word, typename Fn>
static inline void PackWords(const VukoSample *__restrict pSrc, int64_t m, uint8_t *__restrict pDst,
                             Fn fn)
{
    constexpr int64_t W = sizeof(Word);
    int64_t i = 0;
    for (; i + 16 <= m; i += 16) {
        const VukoSample *__restrict s = pSrc + i;
        uint8_t *__restrict d = pDst + i * W;
        for (int64_t j = 0; j < 16; j++) {
            Word w;
            memcpy(&w, d + j * W, W);
            w = fn(w, (uint32_t)s[j]);
            memcpy(d + j * W, &w, W);
        }
    }
    for (; i < m; i++) {
        Word w;
        memcpy(&w, pDst + i * W, W);
        w = fn(w, (uint32_t)pSrc[i]);
        memcpy(pDst + i * W, &w, W);
    }
}

/* One channel of m frames of f bytes, its sample i64Offset bytes into each
 * frame. Mono and stereo of 8, 16 and 32 bits load whole frames; other
 * layouts go sample by sample. */
static void UnpackChannelOfFrames(const uint8_t *__restrict pFrames, int64_t f, int64_t i64Offset,
                                  int64_t m, int32_t iBits, int32_t iIsSigned,
                                  VukoSample *__restrict pDst)
{
    const uint32_t fl = iIsSigned ? 0u : 0x80000000u;
    const int64_t b = iBits / 8;
    if (b == 1 && f == 1)
        UnpackWords<uint8_t>(pFrames, m, pDst,
                             [fl](uint8_t w) { return ((uint32_t)w << 24) ^ fl; });
    else if (b == 1 && f == 2 && i64Offset == 0)
        UnpackWords<uint16_t>(pFrames, m, pDst,
                              [fl](uint16_t w) { return ((uint32_t)w << 24) ^ fl; });
    else if (b == 1 && f == 2)
        UnpackWords<uint16_t>(pFrames, m, pDst, [fl](uint16_t w) {
            return (((uint32_t)w << 16) & 0xFF000000u) ^ fl;
        });
    else if (b == 2 && f == 2)
        UnpackWords<uint16_t>(pFrames, m, pDst,
                              [fl](uint16_t w) { return ((uint32_t)w << 16) ^ fl; });
    else if (b == 2 && f == 4 && i64Offset == 0)
        UnpackWords<uint32_t>(pFrames, m, pDst, [fl](uint32_t w) { return (w << 16) ^ fl; });
    else if (b == 2 && f == 4)
        UnpackWords<uint32_t>(pFrames, m, pDst,
                              [fl](uint32_t w) { return (w & 0xFFFF0000u) ^ fl; });
    else if (b == 4 && f == 4)
        UnpackWords<uint32_t>(pFrames, m, pDst, [fl](uint32_t w) { return w ^ fl; });
    else if (b == 4 && f == 8 && i64Offset == 0)
        UnpackWords<uint64_t>(pFrames, m, pDst, [fl](uint64_t w) { return (uint32_t)w ^ fl; });
    else if (b == 4 && f == 8)
        UnpackWords<uint64_t>(pFrames, m, pDst,
                              [fl](uint64_t w) { return (uint32_t)(w >> 32) ^ fl; });
    else
        VukoUnpackSamples(pFrames + i64Offset, f, m, iBits, iIsSigned, pDst);
}

/* The reverse into interleaved frames; the other channels' bytes stay. */
static void PackChannelIntoFrames(const VukoSample *__restrict pSrc, int64_t m, int32_t iBits,
                                  int32_t iIsSigned, uint8_t *__restrict pFrames, int64_t f,
                                  int64_t i64Offset)
{
    const uint32_t fl = iIsSigned ? 0u : 0x80000000u;
    const int64_t b = iBits / 8;
    if (b == 1 && f == 1)
        PackWords<uint8_t>(pSrc, m, pFrames,
                           [fl](uint8_t, uint32_t v) { return (uint8_t)((v ^ fl) >> 24); });
    else if (b == 1 && f == 2 && i64Offset == 0)
        PackWords<uint16_t>(pSrc, m, pFrames, [fl](uint16_t w, uint32_t v) {
            return (uint16_t)((w & 0xFF00u) | ((v ^ fl) >> 24));
        });
    else if (b == 1 && f == 2)
        PackWords<uint16_t>(pSrc, m, pFrames, [fl](uint16_t w, uint32_t v) {
            return (uint16_t)((w & 0x00FFu) | (((v ^ fl) >> 16) & 0xFF00u));
        });
    else if (b == 2 && f == 2)
        PackWords<uint16_t>(pSrc, m, pFrames,
                            [fl](uint16_t, uint32_t v) { return (uint16_t)((v ^ fl) >> 16); });
    else if (b == 2 && f == 4 && i64Offset == 0)
        PackWords<uint32_t>(pSrc, m, pFrames, [fl](uint32_t w, uint32_t v) {
            return (w & 0xFFFF0000u) | ((v ^ fl) >> 16);
        });
    else if (b == 2 && f == 4)
        PackWords<uint32_t>(pSrc, m, pFrames, [fl](uint32_t w, uint32_t v) {
            return (w & 0x0000FFFFu) | ((v ^ fl) & 0xFFFF0000u);
        });
    else if (b == 4 && f == 4)
        PackWords<uint32_t>(pSrc, m, pFrames, [fl](uint32_t, uint32_t v) { return v ^ fl; });
    else if (b == 4 && f == 8 && i64Offset == 0)
        PackWords<uint64_t>(pSrc, m, pFrames, [fl](uint64_t w, uint32_t v) {
            return (w & 0xFFFFFFFF00000000ull) | (uint64_t)(v ^ fl);
        });
    else if (b == 4 && f == 8)
        PackWords<uint64_t>(pSrc, m, pFrames, [fl](uint64_t w, uint32_t v) {
            return (w & 0x00000000FFFFFFFFull) | ((uint64_t)(v ^ fl) << 32);
        });
    else
        VukoPackSamples(pSrc, m, iBits, iIsSigned, pFrames + i64Offset, f);
}

void VukoUnpackSamples(const uint8_t *__restrict pSrc, int64_t iStride, int64_t iCount,
                       int32_t iBits, int32_t iIsSigned, VukoSample *__restrict pDst)
{
    const uint32_t uiFlip = iIsSigned ? 0u : 0x80000000u;
    switch (iBits) {
    case 8:
        for (int64_t i = 0; i < iCount; i++)
            pDst[i] = (VukoSample)(((uint32_t)pSrc[i * iStride] << 24) ^ uiFlip);
        break;
    case 16:
        for (int64_t i = 0; i < iCount; i++)
            pDst[i] = (VukoSample)((Load16(pSrc + i * iStride) << 16) ^ uiFlip);
        break;
    case 24:
        for (int64_t i = 0; i < iCount; i++) {
            const uint8_t *p = pSrc + i * iStride;
            pDst[i] = (VukoSample)(((Load16(p) << 8) | ((uint32_t)p[2] << 24)) ^ uiFlip);
        }
        break;
    case 32:
        for (int64_t i = 0; i < iCount; i++)
            pDst[i] = (VukoSample)(Load32(pSrc + i * iStride) ^ uiFlip);
        break;
    default:
        ZeroSamples(pDst, iCount);
        break;
    }
}

void VukoPackSamples(const VukoSample *pSrc, int64_t iCount, int32_t iBits, int32_t iIsSigned,
                     uint8_t *pDst, int64_t iStride)
{
    /* The top iBits bits of the (flipped) word are the packed sample:
     * dropping the bits below them equals the arithmetic shift right. */
    const uint32_t uiFlip = iIsSigned ? 0u : 0x80000000u;
    switch (iBits) {
    case 8:
        for (int64_t i = 0; i < iCount; i++, pDst += iStride)
            pDst[0] = (uint8_t)(((uint32_t)pSrc[i] ^ uiFlip) >> 24);
        break;
    case 16:
        for (int64_t i = 0; i < iCount; i++, pDst += iStride) {
            uint32_t w = (uint32_t)pSrc[i] ^ uiFlip;
            pDst[0] = (uint8_t)(w >> 16);
            pDst[1] = (uint8_t)(w >> 24);
        }
        break;
    case 24:
        for (int64_t i = 0; i < iCount; i++, pDst += iStride) {
            uint32_t w = (uint32_t)pSrc[i] ^ uiFlip;
            pDst[0] = (uint8_t)(w >> 8);
            pDst[1] = (uint8_t)(w >> 16);
            pDst[2] = (uint8_t)(w >> 24);
        }
        break;
    case 32:
        for (int64_t i = 0; i < iCount; i++, pDst += iStride) {
            uint32_t w = (uint32_t)pSrc[i] ^ uiFlip;
            pDst[0] = (uint8_t)w;
            pDst[1] = (uint8_t)(w >> 8);
            pDst[2] = (uint8_t)(w >> 16);
            pDst[3] = (uint8_t)(w >> 24);
        }
        break;
    default:
        break;
    }
}

int32_t ReadSamples(VukoChannel *pChannel, int64_t i64Pos, int64_t i64Count, VukoSample *pBuffer,
                    int64_t *pi64Read)
{
    if (!pChannel || !pBuffer || !pi64Read || i64Pos < 0 || i64Count < 0)
        return VUKO_ERROR_INVALIDPARAMETER;
    if (i64Count == 0) {
        *pi64Read = 0;
        return VUKO_NOERROR;
    }
    if (VukoRequestMutexSem(pChannel->hmtxChunks, SEM_INDEFINITE_WAIT) != VUKO_NO_ERROR)
        return VUKO_ERROR_COULDNOTGETSEMAPHORE;
    *pi64Read = 0;
    int32_t rc = VUKO_NOERROR;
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
            memcpy(d, pChunk->pSampleBuffer + (p - pChunk->i64StartPos),
                   (size_t)n * sizeof(VukoSample));
            *pi64Read += n;
        } else {
            int32_t rcPart = ReadFileChunkPart(pChannel->pChannelSet, pChunk, p, n, d, pi64Read);
            if (rcPart != VUKO_NOERROR)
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
        return VUKO_NOERROR;
    const int64_t C = VukoChannelSets_CountChannels(pChannelSet);
    if (C > 0 &&
        CopyStreamFrames(pChannelSet, C, i64Pos, i64Count, (uint8_t *)pBuffer, pOutFormat)) {
        *pi64Read = i64Count;
        return VUKO_NOERROR;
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
        return VUKO_NOERROR;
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
            PackChannelIntoFrames(pTemp, k, pOutFormat->iBits, pOutFormat->iIsSigned,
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
    return VUKO_NOERROR;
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
    int32_t rc = VUKO_NOERROR;
    if (!VukoWorker_Send(VUKO_JOB_MOVEPOSITION, (int32_t)sizeof(VukoJobChannel), pJob)) {
        VukoFree(pJob);
        rc = VUKO_ERROR_COULDNOTGETSEMAPHORE;
    }
    VukoReleaseMutexSem(pChannel->hmtxRequest);
    return rc;
}

void VukoHelpers_FillHelpersTable(VukoPluginHelpers *pHelpers)
{
    if (!pHelpers)
        return;
    pHelpers->ReadSamples = ReadSamples;
    pHelpers->WriteSamples = WriteSamples;
    pHelpers->InsertSamples = InsertSamples;
    pHelpers->DeleteSamples = DeleteSamples;
    pHelpers->SetCurrentPosition = SetCurrentPosition;
    pHelpers->CreateChannel = CreateChannel;
    pHelpers->DeleteChannel = DeleteChannel;
    pHelpers->ReadPackedSamples = ReadPackedSamples;
    pHelpers->AddKey = AddKey;
    pHelpers->GetKeySize = GetKeySize;
    pHelpers->GetKey = GetKey;
    pHelpers->VukoHelper_DeleteKey = VukoHelper_DeleteKey;
    pHelpers->VukoHelper_DeleteKeysStartingWith = VukoHelper_DeleteKeysStartingWith;
    pHelpers->VukoHelper_DeleteKeysAndSubkeys = VukoHelper_DeleteKeysAndSubkeys;
    pHelpers->DeleteAllKeys = DeleteAllKeys;
    pHelpers->CreateChannelSet = CreateChannelSet;
    pHelpers->DeleteChannelSet = DeleteChannelSet;
    pHelpers->VukoHelper_Global_DeleteChannelSet = VukoHelper_Global_DeleteChannelSet;
    pHelpers->MoveChannelSet = MoveChannelSet;
    pHelpers->QueryIntSetting = VukoConfig_QueryIntSetting;
    pHelpers->QueryPeaks = QueryPeaks;
}

void VukoErrorMsg(const char *pchMessage)
{
    if (!pchMessage)
        pchMessage = "";
    VukoLog("ErrorMsg: %s\n", pchMessage);
    VukoMessageBox(VukoScreenHooks_QueryMainClientWindow(), pchMessage, "Vuko Error",
                   VUKO_MB_OK | VUKO_MB_WARNING | VUKO_MB_MOVEABLE);
}
