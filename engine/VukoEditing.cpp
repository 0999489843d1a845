/* Non-destructive editing of a channel's chunk list: overwriting, inserting
 * and deleting samples, followed by the passes that restore the list's
 * invariants (overlaps trimmed, empty chunks removed, neighbours merged).
 * File samples are never read here: file chunks are only cut and moved. */
#include <stdint.h>
#include <string.h>

#include "VukoChannelSets.h"
#include "VukoChannelSetsInternal.h"
#include "VukoHelpers.h"
#include "VukoMemory.h"

namespace {

int64_t ChunkLength(const VukoChunk *pChunk)
{
    return pChunk->i64EndPos - pChunk->i64StartPos + 1;
}

int64_t FrameSizeOf(const VukoChunk *pChunk)
{
    return pChunk->pOpenHandle ? VukoHandleFrameSize(pChunk->pOpenHandle) : 0;
}

bool FitsBuffer(int64_t i64Samples)
{
    return i64Samples > 0 && (uint64_t)i64Samples <= SIZE_MAX / sizeof(VukoSample);
}

VukoChunk *NewChunk(int32_t iType, int64_t i64Start, int64_t i64End)
{
    VukoChunk *pChunk = (VukoChunk *)VukoMalloc(sizeof(VukoChunk));
    if (!pChunk)
        return nullptr;
    memset(pChunk, 0, sizeof(VukoChunk));
    pChunk->iChunkType = iType;
    pChunk->i64StartPos = i64Start;
    pChunk->i64EndPos = i64End;
    return pChunk;
}

/* A memory chunk [i64Start, i64End] with an uninitialised buffer. */
VukoChunk *NewMemoryChunk(int64_t i64Start, int64_t i64End)
{
    if (!FitsBuffer(i64End - i64Start + 1))
        return nullptr;
    VukoChunk *pChunk = NewChunk(VUKO_CHUNKTYPE_MEMORY, i64Start, i64End);
    if (!pChunk)
        return nullptr;
    pChunk->pSampleBuffer =
        (VukoSample *)VukoMalloc((size_t)(i64End - i64Start + 1) * sizeof(VukoSample));
    if (!pChunk->pSampleBuffer) {
        VukoFree(pChunk);
        return nullptr;
    }
    return pChunk;
}

/* A file chunk [i64Start, i64End] reading like pModel from i64FilePos. */
VukoChunk *NewFileChunkLike(const VukoChunk *pModel, int64_t i64Start, int64_t i64End,
                            int64_t i64FilePos)
{
    VukoChunk *pChunk = NewChunk(VUKO_CHUNKTYPE_FILE, i64Start, i64End);
    if (!pChunk)
        return nullptr;
    pChunk->pPlugin = pModel->pPlugin;
    pChunk->pOpenHandle = pModel->pOpenHandle;
    pChunk->iChannelNum = pModel->iChannelNum;
    pChunk->i64FilePos = i64FilePos;
    return pChunk;
}

void FreeChunk(VukoChunk *pChunk)
{
    if (pChunk->pSampleBuffer)
        VukoFree(pChunk->pSampleBuffer);
    VukoFree(pChunk);
}

void LinkAfter(VukoChannel *pChannel, VukoChunk *pAfter, VukoChunk *pChunk)
{
    if (!pAfter) {
        pChunk->pPrev = nullptr;
        pChunk->pNext = pChannel->pChunkListHead;
        if (pChunk->pNext)
            pChunk->pNext->pPrev = pChunk;
        pChannel->pChunkListHead = pChunk;
        return;
    }
    pChunk->pPrev = pAfter;
    pChunk->pNext = pAfter->pNext;
    if (pAfter->pNext)
        pAfter->pNext->pPrev = pChunk;
    pAfter->pNext = pChunk;
}

void UnlinkAndFree(VukoChannel *pChannel, VukoChunk *pChunk)
{
    if (pChunk->pPrev)
        pChunk->pPrev->pNext = pChunk->pNext;
    else
        pChannel->pChunkListHead = pChunk->pNext;
    if (pChunk->pNext)
        pChunk->pNext->pPrev = pChunk->pPrev;
    FreeChunk(pChunk);
}

VukoChunk *LastChunk(VukoChannel *pChannel)
{
    VukoChunk *pChunk = pChannel->pChunkListHead;
    while (pChunk && pChunk->pNext)
        pChunk = pChunk->pNext;
    return pChunk;
}

/* The first chunk whose end is not below p. */
VukoChunk *ChunkAt(VukoChannel *pChannel, int64_t p)
{
    VukoChunk *pChunk = pChannel->pChunkListHead;
    while (pChunk && pChunk->i64EndPos < p)
        pChunk = pChunk->pNext;
    return pChunk;
}

/* A failed shrink keeps the larger buffer. */
void ShrinkBuffer(VukoChunk *pChunk, int64_t i64Samples)
{
    if (i64Samples <= 0)
        return;
    void *p = VukoRealloc(pChunk->pSampleBuffer, (size_t)i64Samples * sizeof(VukoSample));
    if (p)
        pChunk->pSampleBuffer = (VukoSample *)p;
}

bool GrowBuffer(VukoChunk *pChunk, int64_t i64Samples)
{
    if (!FitsBuffer(i64Samples))
        return false;
    void *p = VukoRealloc(pChunk->pSampleBuffer, (size_t)i64Samples * sizeof(VukoSample));
    if (!p)
        return false;
    pChunk->pSampleBuffer = (VukoSample *)p;
    return true;
}

/* Moves the chunk's start up by k positions, dropping what it covered. */
void DropLeading(VukoChunk *pChunk, int64_t k)
{
    if (pChunk->iChunkType == VUKO_CHUNKTYPE_MEMORY) {
        int64_t i64Rest = ChunkLength(pChunk) - k;
        memmove(pChunk->pSampleBuffer, pChunk->pSampleBuffer + k,
                (size_t)i64Rest * sizeof(VukoSample));
        ShrinkBuffer(pChunk, i64Rest);
    } else {
        pChunk->i64FilePos += k * FrameSizeOf(pChunk);
    }
    pChunk->i64StartPos += k;
}

void ShiftChunksFrom(VukoChunk *pChunk, int64_t i64Delta)
{
    for (; pChunk; pChunk = pChunk->pNext) {
        pChunk->i64StartPos += i64Delta;
        pChunk->i64EndPos += i64Delta;
    }
}

/* Written samples win over the chunks they overlap. The chunks behind the
 * written one are disjoint among themselves, so the pass ends at the first
 * one that does not overlap. */
void OverlapPass(VukoChannel *pChannel, VukoChunk *pFrom)
{
    VukoChunk *pChunk = pFrom;
    while (pChunk) {
        VukoChunk *pPrev = pChunk->pPrev;
        if (pPrev && pChunk->i64StartPos <= pPrev->i64EndPos) {
            pChannel->bRedrawNeeded = 1;
            if (pChunk->i64EndPos <= pPrev->i64EndPos) {
                UnlinkAndFree(pChannel, pChunk);
                pChunk = pPrev->pNext;
                continue;
            }
            DropLeading(pChunk, pPrev->i64EndPos + 1 - pChunk->i64StartPos);
        } else if (pChunk != pFrom) {
            break;
        }
        pChunk = pChunk->pNext;
    }
}

void EmptyChunkPass(VukoChannel *pChannel)
{
    VukoChunk *pChunk = pChannel->pChunkListHead;
    while (pChunk) {
        VukoChunk *pNext = pChunk->pNext;
        if (pChunk->i64EndPos < pChunk->i64StartPos)
            UnlinkAndFree(pChannel, pChunk);
        pChunk = pNext;
    }
}

bool ContinuesInFile(const VukoChunk *a, const VukoChunk *b)
{
    return a->pOpenHandle == b->pOpenHandle && a->pPlugin == b->pPlugin &&
           a->iChannelNum == b->iChannelNum &&
           b->i64FilePos == a->i64FilePos + ChunkLength(a) * FrameSizeOf(a);
}

void MergePass(VukoChannel *pChannel)
{
    VukoChunk *a = pChannel->pChunkListHead;
    while (a && a->pNext) {
        VukoChunk *b = a->pNext;
        bool bMerged = false;
        if (b->i64StartPos == a->i64EndPos + 1 && a->iChunkType == b->iChunkType) {
            if (a->iChunkType == VUKO_CHUNKTYPE_MEMORY) {
                int64_t la = ChunkLength(a), lb = ChunkLength(b);
                if (GrowBuffer(a, la + lb)) {
                    memcpy(a->pSampleBuffer + la, b->pSampleBuffer, (size_t)lb * sizeof(VukoSample));
                    bMerged = true;
                }
            } else {
                bMerged = ContinuesInFile(a, b);
            }
        }
        if (bMerged) {
            a->i64EndPos = b->i64EndPos;
            UnlinkAndFree(pChannel, b);
            pChannel->bRedrawNeeded = 1;
        } else {
            a = b;
        }
    }
}

void CommonEnding(VukoChannel *pChannel)
{
    VukoChunk *pLast = LastChunk(pChannel);
    pChannel->i64Length = pLast ? pLast->i64EndPos + 1 : 0;
    pChannel->bRedrawNeeded = 1;
    pChannel->bModified = 1;
    if (pChannel->pChannelSet)
        pChannel->pChannelSet->bModified = 1;
}

/* Appends a memory chunk from the channel's end to q: silence before p,
 * the source from p. */
bool AppendWithSilence(VukoChannel *pChannel, int64_t p, int64_t q, const VukoSample *pSource)
{
    VukoChunk *pLast = LastChunk(pChannel);
    int64_t i64OldEnd = pLast ? pLast->i64EndPos + 1 : 0;
    if (i64OldEnd < 0)
        i64OldEnd = 0;
    VukoChunk *pNew = NewMemoryChunk(i64OldEnd, q);
    if (!pNew)
        return false;
    memset(pNew->pSampleBuffer, 0, (size_t)(p - i64OldEnd) * sizeof(VukoSample));
    memcpy(pNew->pSampleBuffer + (p - i64OldEnd), pSource, (size_t)(q - p + 1) * sizeof(VukoSample));
    LinkAfter(pChannel, pLast, pNew);
    return true;
}

/* Locks in the order working, committed, shown regions, chunks; the count
 * of locks taken comes back so that they can be released. */
const int NUM_EDIT_LOCKS = 4;

HMTX *EditLocks(VukoChannel *pChannel, HMTX ahmtx[NUM_EDIT_LOCKS])
{
    ahmtx[0] = pChannel->hmtxWorkingRegions;
    ahmtx[1] = pChannel->hmtxCommittedRegions;
    ahmtx[2] = pChannel->hmtxShownRegions;
    ahmtx[3] = pChannel->hmtxChunks;
    return ahmtx;
}

void ReleaseLocks(HMTX *ahmtx, int iCount)
{
    for (int i = iCount - 1; i >= 0; i--)
        VukoReleaseMutexSem(ahmtx[i]);
}

bool TakeLocks(HMTX *ahmtx, int iCount)
{
    for (int i = 0; i < iCount; i++) {
        if (VukoRequestMutexSem(ahmtx[i], SEM_INDEFINITE_WAIT) != VUKO_NO_ERROR) {
            ReleaseLocks(ahmtx, i);
            return false;
        }
    }
    return true;
}

void MoveRegionsForInsert(VukoSelectedRegion *pList, int64_t p, int64_t n,
                          int64_t *pi64SelectedLength)
{
    for (VukoSelectedRegion *r = pList; r; r = r->pNext) {
        if (r->i64StartPos >= p) {
            r->i64StartPos += n;
            r->i64EndPos += n;
        } else if (p <= r->i64EndPos) {
            r->i64EndPos += n;
            if (pi64SelectedLength)
                *pi64SelectedLength += n;
        }
    }
}

void MoveRegionsForDelete(VukoSelectedRegion **ppList, int64_t p, int64_t d,
                          int64_t *pi64SelectedLength, int32_t *piSelectedPieces)
{
    const int64_t e = p + d - 1;
    VukoSelectedRegion *r = *ppList;
    while (r) {
        VukoSelectedRegion *pNext = r->pNext;
        if (r->i64EndPos < p) {
            /* before the range: unchanged */
        } else if (r->i64StartPos > e) {
            r->i64StartPos -= d;
            r->i64EndPos -= d;
        } else if (r->i64StartPos >= p && r->i64EndPos <= e) {
            if (pi64SelectedLength)
                *pi64SelectedLength -= r->i64EndPos - r->i64StartPos + 1;
            if (piSelectedPieces)
                (*piSelectedPieces)--;
            if (r->pPrev)
                r->pPrev->pNext = r->pNext;
            else
                *ppList = r->pNext;
            if (r->pNext)
                r->pNext->pPrev = r->pPrev;
            VukoFree(r);
        } else {
            int64_t x = r->i64StartPos > p ? r->i64StartPos : p;
            int64_t y = r->i64EndPos < e ? r->i64EndPos : e;
            int64_t i64Cut = y - x + 1;
            if (pi64SelectedLength)
                *pi64SelectedLength -= i64Cut;
            if (r->i64StartPos < p) {
                r->i64EndPos -= i64Cut;
            } else {
                r->i64StartPos = p;
                r->i64EndPos -= d;
            }
        }
        r = pNext;
    }
}

bool RangeValid(int64_t p, int64_t n)
{
    return p >= 0 && n >= 0 && n <= INT64_MAX - p;
}

} // namespace

void VukoChunks_FreeList(VukoChunk **ppHead)
{
    VukoChunk *pChunk = *ppHead;
    while (pChunk) {
        VukoChunk *pNext = pChunk->pNext;
        FreeChunk(pChunk);
        pChunk = pNext;
    }
    *ppHead = nullptr;
}

VukoChunk *VukoChunks_NewFileChunk(VukoPluginDesc *pPlugin, VukoOpenHandle *pHandle,
                                   int32_t iChannelNum, int64_t i64Length)
{
    VukoChunk *pChunk = NewChunk(VUKO_CHUNKTYPE_FILE, 0, i64Length - 1);
    if (!pChunk)
        return nullptr;
    pChunk->pPlugin = pPlugin;
    pChunk->pOpenHandle = pHandle;
    pChunk->iChannelNum = iChannelNum;
    return pChunk;
}

int32_t WriteSamples(VukoChannel *pChannel, int64_t i64Pos, int64_t i64Count,
                     VukoSample *pBuffer, int64_t *pi64Written)
{
    if (!pChannel || !pBuffer || !pi64Written || !RangeValid(i64Pos, i64Count))
        return VUKO_ERROR_INVALIDPARAMETER;
    if (i64Count == 0) {
        *pi64Written = 0;
        return VUKO_NOERROR;
    }
    if (VukoRequestMutexSem(pChannel->hmtxChunks, SEM_INDEFINITE_WAIT) != VUKO_NO_ERROR)
        return VUKO_ERROR_COULDNOTGETSEMAPHORE;
    *pi64Written = 0;
    const int64_t p = i64Pos, q = i64Pos + i64Count - 1;
    int32_t rc = VUKO_NOERROR;
    VukoChunk *pAt = ChunkAt(pChannel, p);
    if (pAt && pAt->i64StartPos <= p) {
        VukoChunk *pWritten = nullptr;
        if (pAt->iChunkType == VUKO_CHUNKTYPE_MEMORY) {
            if (q <= pAt->i64EndPos || GrowBuffer(pAt, q - pAt->i64StartPos + 1)) {
                if (q > pAt->i64EndPos)
                    pAt->i64EndPos = q;
                memcpy(pAt->pSampleBuffer + (p - pAt->i64StartPos), pBuffer,
                       (size_t)i64Count * sizeof(VukoSample));
                pWritten = pAt;
            }
        } else {
            VukoChunk *pMem = NewMemoryChunk(p, q);
            VukoChunk *pTail = nullptr;
            bool bOk = pMem != nullptr;
            if (bOk && q < pAt->i64EndPos) {
                pTail = NewFileChunkLike(pAt, q + 1, pAt->i64EndPos,
                                         pAt->i64FilePos +
                                             (q + 1 - pAt->i64StartPos) * FrameSizeOf(pAt));
                bOk = pTail != nullptr;
            }
            if (bOk) {
                memcpy(pMem->pSampleBuffer, pBuffer, (size_t)i64Count * sizeof(VukoSample));
                LinkAfter(pChannel, pAt, pMem);
                if (pTail)
                    LinkAfter(pChannel, pMem, pTail);
                pAt->i64EndPos = p - 1;
                pWritten = pMem;
            } else if (pMem) {
                FreeChunk(pMem);
            }
        }
        if (pWritten) {
            OverlapPass(pChannel, pWritten);
            EmptyChunkPass(pChannel);
            MergePass(pChannel);
        } else {
            rc = VUKO_ERROR_NOTENOUGHMEMORY;
        }
    } else if (AppendWithSilence(pChannel, p, q, pBuffer)) {
        EmptyChunkPass(pChannel);
        MergePass(pChannel);
    } else {
        rc = VUKO_ERROR_NOTENOUGHMEMORY;
    }
    if (rc == VUKO_NOERROR) {
        *pi64Written = i64Count;
        CommonEnding(pChannel);
    }
    VukoReleaseMutexSem(pChannel->hmtxChunks);
    return rc;
}

int32_t InsertSamples(VukoChannel *pChannel, int64_t i64Pos, int64_t i64Count,
                      VukoSample *pBuffer, int64_t *pi64Inserted)
{
    if (!pChannel || !pBuffer || !pi64Inserted || !RangeValid(i64Pos, i64Count))
        return VUKO_ERROR_INVALIDPARAMETER;
    if (i64Count == 0) {
        *pi64Inserted = 0;
        return VUKO_NOERROR;
    }
    HMTX ahmtx[NUM_EDIT_LOCKS];
    if (!TakeLocks(EditLocks(pChannel, ahmtx), NUM_EDIT_LOCKS))
        return VUKO_ERROR_COULDNOTGETSEMAPHORE;
    *pi64Inserted = 0;
    VukoChunk *pLast = LastChunk(pChannel);
    if (pLast && i64Count > INT64_MAX - pLast->i64EndPos - 1) {
        ReleaseLocks(ahmtx, NUM_EDIT_LOCKS);
        return VUKO_ERROR_INVALIDPARAMETER;
    }
    const int64_t p = i64Pos, n = i64Count, q = i64Pos + i64Count - 1;
    bool bOk = false;
    VukoChunk *pAt = ChunkAt(pChannel, p);
    if (pAt && pAt->i64StartPos <= p) {
        if (pAt->iChunkType == VUKO_CHUNKTYPE_MEMORY) {
            const int64_t i64Len = ChunkLength(pAt), i64Index = p - pAt->i64StartPos;
            if (n <= INT64_MAX - i64Len && GrowBuffer(pAt, i64Len + n)) {
                memmove(pAt->pSampleBuffer + i64Index + n, pAt->pSampleBuffer + i64Index,
                        (size_t)(i64Len - i64Index) * sizeof(VukoSample));
                memcpy(pAt->pSampleBuffer + i64Index, pBuffer, (size_t)n * sizeof(VukoSample));
                pAt->i64EndPos += n;
                ShiftChunksFrom(pAt->pNext, n);
                bOk = true;
            }
        } else {
            VukoChunk *pMem = NewMemoryChunk(p, q);
            VukoChunk *pTail = pMem ? NewFileChunkLike(pAt, q + 1, pAt->i64EndPos + n,
                                                       pAt->i64FilePos + (p - pAt->i64StartPos) *
                                                                             FrameSizeOf(pAt))
                                    : nullptr;
            if (pMem && pTail) {
                memcpy(pMem->pSampleBuffer, pBuffer, (size_t)n * sizeof(VukoSample));
                VukoChunk *pFollowing = pAt->pNext;
                LinkAfter(pChannel, pAt, pMem);
                LinkAfter(pChannel, pMem, pTail);
                pAt->i64EndPos = p - 1;
                ShiftChunksFrom(pFollowing, n);
                bOk = true;
            } else if (pMem) {
                FreeChunk(pMem);
            }
        }
    } else {
        bOk = AppendWithSilence(pChannel, p, q, pBuffer);
    }
    if (bOk) {
        EmptyChunkPass(pChannel);
        MergePass(pChannel);
        *pi64Inserted = n;
        CommonEnding(pChannel);
        MoveRegionsForInsert(pChannel->pShownRegions, p, n, &pChannel->i64SelectedLength);
        MoveRegionsForInsert(pChannel->pWorkingRegions, p, n, nullptr);
        MoveRegionsForInsert(pChannel->pCommittedRegions, p, n, nullptr);
    }
    ReleaseLocks(ahmtx, NUM_EDIT_LOCKS);
    return bOk ? VUKO_NOERROR : VUKO_ERROR_NOTENOUGHMEMORY;
}

int32_t DeleteSamples(VukoChannel *pChannel, int64_t i64Pos, int64_t i64Count,
                      int64_t *pi64Deleted)
{
    if (!pChannel || !pi64Deleted || !RangeValid(i64Pos, i64Count))
        return VUKO_ERROR_INVALIDPARAMETER;
    if (i64Count == 0) {
        *pi64Deleted = 0;
        return VUKO_NOERROR;
    }
    HMTX ahmtx[NUM_EDIT_LOCKS];
    if (!TakeLocks(EditLocks(pChannel, ahmtx), NUM_EDIT_LOCKS))
        return VUKO_ERROR_COULDNOTGETSEMAPHORE;
    *pi64Deleted = 0;
    int32_t rc = VUKO_NOERROR;
    const int64_t p = i64Pos, e = i64Pos + i64Count - 1;
    VukoChunk *pChunk = pChannel->pChunkListHead;
    while (pChunk && pChunk->i64StartPos <= e) {
        VukoChunk *pNext = pChunk->pNext;
        const int64_t s = pChunk->i64StartPos, ce = pChunk->i64EndPos;
        if (ce < p || ce < s) {
            pChunk = pNext;
            continue;
        }
        const int64_t x = s > p ? s : p, y = ce < e ? ce : e;
        if (x == s && y == ce) {
            UnlinkAndFree(pChannel, pChunk);
        } else if (x == s) {
            DropLeading(pChunk, y - x + 1);
        } else if (y == ce) {
            pChunk->i64EndPos = x - 1;
            if (pChunk->iChunkType == VUKO_CHUNKTYPE_MEMORY)
                ShrinkBuffer(pChunk, x - s);
        } else {
            VukoChunk *pRest;
            if (pChunk->iChunkType == VUKO_CHUNKTYPE_MEMORY) {
                pRest = NewMemoryChunk(y + 1, ce);
                if (pRest)
                    memcpy(pRest->pSampleBuffer, pChunk->pSampleBuffer + (y + 1 - s),
                           (size_t)(ce - y) * sizeof(VukoSample));
            } else {
                pRest = NewFileChunkLike(pChunk, y + 1, ce,
                                         pChunk->i64FilePos + (y + 1 - s) * FrameSizeOf(pChunk));
            }
            if (!pRest) {
                rc = VUKO_ERROR_NOTENOUGHMEMORY;
                break;
            }
            pChunk->i64EndPos = x - 1;
            if (pChunk->iChunkType == VUKO_CHUNKTYPE_MEMORY)
                ShrinkBuffer(pChunk, x - s);
            LinkAfter(pChannel, pChunk, pRest);
        }
        *pi64Deleted += y - x + 1;
        pChunk = pNext;
    }
    /* Close the gaps left behind. */
    int64_t i64NextStart = 0;
    for (VukoChunk *c = pChannel->pChunkListHead; c; c = c->pNext) {
        if (c->i64StartPos > i64NextStart) {
            int64_t i64Delta = c->i64StartPos - i64NextStart;
            c->i64StartPos -= i64Delta;
            c->i64EndPos -= i64Delta;
        }
        i64NextStart = c->i64EndPos + 1;
    }
    MergePass(pChannel);
    EmptyChunkPass(pChannel);
    const int64_t d = *pi64Deleted;
    if (d > 0) {
        CommonEnding(pChannel);
        MoveRegionsForDelete(&pChannel->pShownRegions, p, d, &pChannel->i64SelectedLength,
                             &pChannel->iSelectedPieces);
        MoveRegionsForDelete(&pChannel->pWorkingRegions, p, d, nullptr, nullptr);
        MoveRegionsForDelete(&pChannel->pCommittedRegions, p, d, nullptr, nullptr);
    }
    ReleaseLocks(ahmtx, NUM_EDIT_LOCKS);
    return rc;
}
