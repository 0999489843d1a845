/* Sample services: reading channels into VukoSample arrays, packing a
 * channel-set into interleaved frames, the position-marker request, the
 * host services table and the host's error box. Editing lives in
 * VukoEditing.cpp, the page cache in VukoCache.cpp. */
#include "VukoHelpers.h"

#include <string.h>

#include "VukoChannelSets.h"
#include "VukoChannelSetsInternal.h"
#include "VukoKeys.h"
#include "VukoLog.h"
#include "VukoMemory.h"
#include "VukoPM.h"
#include "VukoScreenHooks.h"
#include "VukoWorker.h"

namespace {

/* Stream bytes read per block of a file chunk: small blocks keep the
 * temporary buffer far below the cache size; direct reads use larger ones
 * because each block after the first continues without a seek. */
constexpr int64_t CACHED_BLOCK_BYTES = 16384;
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
    // With 4-byte frames and 2-byte samples, 10 bytes hold three samples at offset 0, (10 - 0 - 2)
    // / 4 + 1, but only two at offset 2, (10 - 2 - 2) / 4 + 1.
    if (i64Bytes < i64Offset + i64SampleBytes)
        return 0;
    return (i64Bytes - i64Offset - i64SampleBytes) / i64FrameSize + 1;
}

/* Reads n samples of a file chunk from channel position p into pDst; adds
 * the samples unpacked to *pi64Got. Entries without a sample become 0. */
int32_t ReadFileChunkPart(VukoChannelSet *pChannelSet, const VukoChunk *pChunk, int64_t p,
                          int64_t n, VukoSample *pDst, int64_t *pi64Got)
{
    VukoOpenHandle *pHandle = pChunk->pOpenHandle;
    VukoPluginDesc *pPlugin = pChunk->pPlugin;
    // A frame size of 0 also stands for a missing handle, so the test below stops before the
    // handle is used and before anything is divided by f.
    const int64_t f = pHandle ? VukoHandleFrameSize(pHandle) : 0;
    if (!pPlugin || f == 0 || pChunk->iChannelNum < 0 ||
        pChunk->iChannelNum >= pHandle->iChannels || !pPlugin->TypeSpecific.Import.fnSeek ||
        !pPlugin->TypeSpecific.Import.fnRead) {
        ZeroSamples(pDst, n);
        return VUKO_ERROR_NOTALLSAMPLESREAD;
    }
    auto fnSeek = pPlugin->TypeSpecific.Import.fnSeek;
    auto fnRead = pPlugin->TypeSpecific.Import.fnRead;
    const int64_t b = pHandle->iBits / 8;
    const int64_t i64Offset = b * pChunk->iChannelNum;
    const bool bCached = VukoCache_Applies(pChannelSet, pHandle);
    int64_t i64BlockFrames = (bCached ? CACHED_BLOCK_BYTES : DIRECT_BLOCK_BYTES) / f;
    // A frame larger than the block size would give 0 frames, and the loop below would make no
    // progress.
    if (i64BlockFrames < 1)
        i64BlockFrames = 1;
    if (i64BlockFrames > n)
        i64BlockFrames = n;

    uint8_t *pBlock = (uint8_t *)VukoMalloc((size_t)(i64BlockFrames * f));
    if (!pBlock) {
        ZeroSamples(pDst, n);
        return VUKO_ERROR_NOTENOUGHMEMORY;
    }
    // Channel positions count samples, stream positions bytes, and one sample of a channel
    // advances the stream by a whole frame. With the chunk at file position 44, starting at sample
    // 1000, and 4-byte frames, sample 1010 is at 44 + 10 * 4 = 84.
    const int64_t i64StreamPos = pChunk->i64FilePos + (p - pChunk->i64StartPos) * f;
    /* Direct reads keep the lock for the whole part: later blocks continue
     * at the handle's position. */
    bool bLocked = !bCached && pChannelSet && VukoChannelSet_LockReads(pChannelSet);
    int32_t rc = VUKO_NOERROR;
    int64_t i64Done = 0;
    while (i64Done < n) {
        int64_t k = n - i64Done < i64BlockFrames ? n - i64Done : i64BlockFrames;
        int64_t J;
        if (bCached) {
            J = 0;
            // Cached blocks carry their own stream position, so the lock can be let go between
            // blocks and other readers get their turn. If it is not obtained, J stays 0 and the
            // block counts as unread.
            if (VukoChannelSet_LockReads(pChannelSet)) {
                J = VukoCache_ReadLocked(pChannelSet, fnSeek, fnRead, pHandle,
                                         i64StreamPos + i64Done * f, pBlock, k * f);
                VukoChannelSet_UnlockReads(pChannelSet);
            }
        } else if (i64Done == 0) {
            J = VukoDirect_SeekNRead(fnSeek, fnRead, pHandle, i64StreamPos, pBlock, k * f);
        } else {
            // No seek here: the block before was read completely, or the loop would have ended, so
            // the handle stands at the next frame.
            J = VukoDirect_Read(fnRead, pHandle, pBlock, k * f);
        }
        // The count is per channel: when the stream ends inside a frame, the channels stored first
        // in it may still have a whole sample there while the later ones do not.
        int64_t m = CompleteSamples(J, f, i64Offset, b);
        if (m > k)
            m = k;
        // Starting at the channel's offset and stepping by whole frames picks this one channel out
        // of the interleaved block.
        VukoUnpackSamples(pBlock + i64Offset, f, m, pHandle->iBits, pHandle->iIsSigned,
                          pDst + i64Done);
        *pi64Got += m;
        if (m < k) {
            // A short block ends the part. The rest of the request is silenced in one go, so the
            // caller's buffer is filled completely even on an error.
            ZeroSamples(pDst + i64Done + m, n - i64Done - m);
            rc = VUKO_ERROR_NOTALLSAMPLESREAD;
            break;
        }
        i64Done += k;
    }
    if (bLocked)
        VukoChannelSet_UnlockReads(pChannelSet);
    VukoFree(pBlock);
    return rc;
}

} // namespace

VukoSample VukoUnpackSample(const uint8_t *pSrc, int32_t iBits, int32_t iIsSigned)
{
    VukoSample s;
    // With a single sample the stride has no effect, so 0 will do.
    VukoUnpackSamples(pSrc, 0, 1, iBits, iIsSigned, &s);
    return s;
}

void VukoPackSample(VukoSample Sample, uint8_t *pDst, int32_t iBits, int32_t iIsSigned)
{
    VukoPackSamples(&Sample, 1, iBits, iIsSigned, pDst, 0);
}

void VukoUnpackSamples(const uint8_t *pSrc, int64_t iStride, int64_t iCount, int32_t iBits,
                       int32_t iIsSigned, VukoSample *pDst)
{
    // Samples are moved to the top of a 32-bit word, so all widths share one full scale. Unsigned
    // formats have silence in the middle of their range, and flipping the top bit moves it to 0:
    // unsigned 8-bit 0x80 becomes 0, and 0xFF becomes 0x7F000000.
    const uint32_t uiFlip = iIsSigned ? 0u : 0x80000000u;
    switch (iBits) {
    case 8:
        for (int64_t i = 0; i < iCount; i++, pSrc += iStride)
            pDst[i] = (VukoSample)(((uint32_t)pSrc[0] << 24) ^ uiFlip);
        break;
    case 16:
        for (int64_t i = 0; i < iCount; i++, pSrc += iStride)
            pDst[i] = (VukoSample)((((uint32_t)pSrc[0] << 16) | ((uint32_t)pSrc[1] << 24)) ^ uiFlip);
        break;
    case 24:
        for (int64_t i = 0; i < iCount; i++, pSrc += iStride)
            pDst[i] = (VukoSample)((((uint32_t)pSrc[0] << 8) | ((uint32_t)pSrc[1] << 16) |
                                    ((uint32_t)pSrc[2] << 24)) ^
                                   uiFlip);
        break;
    case 32:
        for (int64_t i = 0; i < iCount; i++, pSrc += iStride)
            pDst[i] = (VukoSample)(((uint32_t)pSrc[0] | ((uint32_t)pSrc[1] << 8) |
                                    ((uint32_t)pSrc[2] << 16) | ((uint32_t)pSrc[3] << 24)) ^
                                   uiFlip);
        break;
    default:
        // An unknown width gives silence instead of leaving the output unset.
        ZeroSamples(pDst, iCount);
        break;
    }
}

void VukoPackSamples(const VukoSample *pSrc, int64_t iCount, int32_t iBits, int32_t iIsSigned,
                     uint8_t *pDst, int64_t iStride)
{
    const uint32_t uiFlip = iIsSigned ? 0u : 0x80000000u;
    // For an unsupported width nothing is written, so the target keeps its contents; the check
    // also keeps the shift below between 0 and 24.
    if (!ValidBits(iBits))
        return;
    const int32_t b = iBits / 8;
    for (int64_t i = 0; i < iCount; i++, pDst += iStride) {
        /* The top bits of the flipped word are the packed sample: dropping
         * the low 32 - iBits bits equals the arithmetic shift right. */
        uint32_t w = (uint32_t)pSrc[i] ^ uiFlip;
        w >>= 32 - iBits;
        // The low byte goes first, matching VukoUnpackSamples. Sample 0 as unsigned 16-bit is
        // 0x80000000 after the flip and 0x8000 after the shift, stored as 00 80.
        for (int32_t j = 0; j < b; j++)
            pDst[j] = (uint8_t)(w >> (8 * j));
    }
}

// Copies from memory chunks and reads file chunks through ReadFileChunkPart, all under one hold of
// the chunk lock so that the list cannot change halfway. Once the lock is held, the whole buffer
// gets filled, with 0 where no sample exists; on the error returns before that it is left alone.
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
    // i64EndPos is the chunk's last sample, not the one after it, so a chunk ending exactly at p
    // is still needed. The walk relies on a list in ascending order.
    while (pChunk && pChunk->i64EndPos < p)
        pChunk = pChunk->pNext;
    while (r > 0) {
        // Reached behind the last chunk or at a gap before the next one. The rest becomes silence,
        // and the return code tells a partly filled request from one without a single sample.
        if (!pChunk || pChunk->i64StartPos > p) {
            ZeroSamples(d, r);
            rc = *pi64Read > 0 ? VUKO_ERROR_NOTALLSAMPLESREAD : VUKO_ERROR_NOSAMPLESATPOSITION;
            break;
        }
        // Both ends count: from position 150 a chunk covering 100 to 199 still has 199 - 150 + 1 =
        // 50 samples.
        int64_t n = pChunk->i64EndPos - p + 1;
        if (n > r)
            n = r;
        if (pChunk->iChunkType == VUKO_CHUNKTYPE_MEMORY) {
            memcpy(d, pChunk->pSampleBuffer + (p - pChunk->i64StartPos),
                   (size_t)n * sizeof(VukoSample));
            *pi64Read += n;
        } else {
            int32_t rcPart = ReadFileChunkPart(pChannel->pChannelSet, pChunk, p, n, d, pi64Read);
            // An error in one file chunk does not stop the loop; later chunks are still read into
            // their places. *pi64Read is thus the number of real samples in the buffer, not
            // necessarily the length of an unbroken run from its start.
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

// Fills interleaved frames channel by channel, writing each channel into its own column of the
// output. pTemp holds one block of one channel, so the memory needed does not grow with the
// request. *pi64Read receives the highest count of any channel; *pbSamplesMissing, if asked for,
// tells whether samples inside a channel could not be read.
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
    const int64_t b = pOutFormat->iBits / 8;
    const int64_t i64Block = i64Count < PACK_BLOCK_SAMPLES ? i64Count : PACK_BLOCK_SAMPLES;
    VukoSample *pTemp = (VukoSample *)VukoMalloc((size_t)i64Block * sizeof(VukoSample));
    if (!pTemp) {
        VukoLog("[VukoHelper] : ReadPackedSamples: Out of memory\n");
        return VUKO_ERROR_NOTENOUGHMEMORY;
    }
    const int64_t C = VukoChannelSets_CountChannels(pChannelSet);
    // Without channels a frame has no bytes, so the call succeeds with 0 samples read and leaves
    // the buffer untouched.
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
        // A channel of 1000 samples read from 900 for 300 is expected to give 100. The other 200
        // lie beyond its end and do not count as missing.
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
                // ReadSamples requests the chunk lock that is already held here, so this depends
                // on the mutex letting its owner in again. If that request fails, pTemp still
                // holds the previous block and must be cleared.
                if (ReadSamples(pChannel, i64Pos + i64Done, k, pTemp, &n) ==
                    VUKO_ERROR_COULDNOTGETSEMAPHORE)
                    ZeroSamples(pTemp, k);
            } else {
                ZeroSamples(pTemp, k); /* beyond the channel's end: silence */
            }
            i64Got += n;
            // Sample i64Done of channel c starts at byte (i64Done * C + c) * b. For the second of
            // two 16-bit channels, the block at 8192 starts at (8192 * 2 + 1) * 2 = 32770, and its
            // samples are 4 bytes apart.
            VukoPackSamples(pTemp, k, pOutFormat->iBits, pOutFormat->iIsSigned,
                            pOut + (i64Done * C + c) * b, C * b);
        }
        if (bLocked)
            VukoReleaseMutexSem(pChannel->hmtxChunks);
        // Channels may differ in length; the largest count is reported, and shorter channels are
        // filled up with silence.
        if (i64Got > *pi64Read)
            *pi64Read = i64Got;
        // A channel whose lock was not obtained has an expected count of 0, so the comparison
        // alone would not notice it; hence the separate test.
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

// Stores the wanted position in the channel and queues a job that names only the channel. Requests
// made in quick succession overwrite one value, so the field holds the latest of them.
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
    // The request lock is held across the store and the sending, so no other caller can come
    // between them. Once queued, the block belongs to the worker; only after a failed send is it
    // freed here.
    if (!VukoWorker_Send(VUKO_JOB_MOVEPOSITION, (int32_t)sizeof(VukoJobChannel), pJob)) {
        VukoFree(pJob);
        rc = VUKO_ERROR_COULDNOTGETSEMAPHORE;
    }
    VukoReleaseMutexSem(pChannel->hmtxRequest);
    return rc;
}

// Plugins call the host through these pointers, so the signatures of the functions entered here
// are part of the plugin interface. Only the function pointers are set; other members, if any, are
// left to the caller.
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
}

void VukoErrorMsg(const char *pchMessage)
{
    // Both the log's %s and the box need a real string, so a null message is shown as an empty
    // one.
    if (!pchMessage)
        pchMessage = "";
    VukoLog("ErrorMsg: %s\n", pchMessage);
    VukoMessageBox(VukoScreenHooks_QueryMainClientWindow(), pchMessage, "Vuko Error",
                   VUKO_MB_OK | VUKO_MB_WARNING | VUKO_MB_MOVEABLE);
}
