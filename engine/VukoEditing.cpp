/* Non-destructive editing of a channel's chunk list: overwriting, inserting
 * and deleting samples. File chunks are only cut and moved; written
 * samples go into sample blocks of the scratch store. Every operation
 * first prepares what may fail (new blocks, the splits of chunks at its
 * edges), then changes the list, so a full disk or a failed allocation
 * leaves the samples as they were. A block that is shared (split between
 * two chunks, or kept by the edit history) is sealed and never written
 * again: a write there gets a block of its own (copy on write). */
#include <stdint.h>
#include <string.h>

#include <memory>
#include <new>

#include "VukoChannelSets.h"
#include "VukoChannelSetsInternal.h"
#include "VukoChunks.h"
#include "VukoHelpers.h"
#include "VukoHistory.h"
#include "VukoMemory.h"
#include "VukoSampleBlocks.h"

namespace {

int64_t ChunkLength(const VukoChunk *pChunk)
{
    return pChunk->i64EndPos - pChunk->i64StartPos + 1;
}

int64_t FrameSizeOf(const VukoChunk *pChunk)
{
    return pChunk->pOpenHandle ? VukoHandleFrameSize(pChunk->pOpenHandle) : 0;
}

bool IsMemory(const VukoChunk *pChunk)
{
    return pChunk->iChunkType == VUKO_CHUNKTYPE_MEMORY;
}

/* The samples that an operation puts in: i64Zeros of silence, then the
 * caller's samples. */
struct SampleSource {
    int64_t i64Zeros;
    const VukoSample *pSamples;
    int64_t i64Count;

    int64_t Total() const { return i64Zeros + i64Count; }
};

const VukoSample aZeros[4096] = {};

/* Appends source samples [i64From, i64From + k) to a block. */
int32_t AppendSource(VukoSampleBlock *pBlock, const SampleSource &Src, int64_t i64From, int64_t k)
{
    while (k > 0 && i64From < Src.i64Zeros) {
        int64_t z = Src.i64Zeros - i64From;
        if (z > k)
            z = k;
        if (z > (int64_t)(sizeof(aZeros) / sizeof(aZeros[0])))
            z = (int64_t)(sizeof(aZeros) / sizeof(aZeros[0]));
        int32_t rc = VukoBlock_Append(pBlock, aZeros, z);
        if (rc != VUKO_NO_ERROR)
            return rc;
        i64From += z;
        k -= z;
    }
    if (k <= 0)
        return VUKO_NO_ERROR;
    return VukoBlock_Append(pBlock, Src.pSamples + (i64From - Src.i64Zeros), k);
}

/* Whether source samples [i64From, i64From + k) fit the block's form. */
bool SourceFits(const VukoSampleBlock *pBlock, const SampleSource &Src, int64_t i64From, int64_t k)
{
    const int64_t i64DataFrom = i64From > Src.i64Zeros ? i64From - Src.i64Zeros : 0;
    const int64_t i64DataTo = i64From + k - Src.i64Zeros;
    return i64DataTo <= i64DataFrom ||
           VukoBlock_Holds(pBlock, Src.pSamples + i64DataFrom, i64DataTo - i64DataFrom);
}

/* The form for the next block of source samples from i64From, and how
 * many of them it takes: the narrowest that holds a block's worth of them
 * (fewer samples at a wider width still fit it). */
VukoBlockForm NextBlockForm(int32_t iChannelBits, const SampleSource &Src, int64_t i64From,
                            int64_t *pk)
{
    int32_t w = iChannelBits == 8 || iChannelBits == 16 || iChannelBits == 24 ? iChannelBits / 8 : 4;
    for (;;) {
        int64_t k = Src.Total() - i64From;
        if (k > VukoBlock_CapacityOf(w))
            k = VukoBlock_CapacityOf(w);
        const int64_t i64DataFrom = i64From > Src.i64Zeros ? i64From - Src.i64Zeros : 0;
        const int64_t i64DataTo = i64From + k - Src.i64Zeros;
        const VukoBlockForm Needed =
            w == 4 || i64DataTo <= i64DataFrom
                ? VukoBlock_TopBytes(w)
                : VukoBlock_FormFor(iChannelBits, Src.pSamples + i64DataFrom, i64DataTo - i64DataFrom);
        if (Needed.iBytesPerSample <= w) {
            *pk = k;
            return Needed;
        }
        w = Needed.iBytesPerSample;
    }
}

/* A linked run of memory chunks over new blocks. */
struct Run {
    VukoChunk *pFirst = nullptr;
    VukoChunk *pLast = nullptr;
    int64_t i64Length = 0;
};

void FreeRun(Run &R)
{
    for (VukoChunk *p = R.pFirst; p;) {
        VukoChunk *pNext = p->pNext;
        VukoChunk_Free(p);
        p = pNext;
    }
    R = Run();
}

/* Source samples from i64From on as memory chunks starting at channel
 * position i64Start. */
int32_t BuildRun(int32_t iChannelBits, const SampleSource &Src, int64_t i64From, int64_t i64Start,
                 Run *pRun)
{
    for (int64_t i = i64From; i < Src.Total();) {
        int64_t k = 0;
        const VukoBlockForm Form = NextBlockForm(iChannelBits, Src, i, &k);
        VukoSampleBlock *pBlock = VukoBlock_CreateInForm(Form);
        VukoChunk *pChunk =
            pBlock ? VukoChunk_New(VUKO_CHUNKTYPE_MEMORY, i64Start + (i - i64From),
                                   i64Start + (i - i64From) + k - 1)
                   : nullptr;
        if (!pChunk || AppendSource(pBlock, Src, i, k) != VUKO_NO_ERROR) {
            if (pChunk)
                VukoChunk_Free(pChunk);
            VukoBlock_Release(pBlock);
            FreeRun(*pRun);
            return VUKO_ERROR_NOTENOUGHMEMORY;
        }
        VukoChunk_SetBlock(pChunk, pBlock);
        pChunk->pPrev = pRun->pLast;
        if (pRun->pLast)
            pRun->pLast->pNext = pChunk;
        else
            pRun->pFirst = pChunk;
        pRun->pLast = pChunk;
        pRun->i64Length += k;
        i += k;
    }
    return VUKO_NO_ERROR;
}

/* A file chunk [i64Start, i64End] reading like pModel from i64FilePos. */
VukoChunk *NewFileChunkLike(const VukoChunk *pModel, int64_t i64Start, int64_t i64End,
                            int64_t i64FilePos)
{
    VukoChunk *pChunk = VukoChunk_New(VUKO_CHUNKTYPE_FILE, i64Start, i64End);
    if (!pChunk)
        return nullptr;
    pChunk->pPlugin = pModel->pPlugin;
    pChunk->pOpenHandle = pModel->pOpenHandle;
    pChunk->iChannelNum = pModel->iChannelNum;
    pChunk->i64FilePos = i64FilePos;
    return pChunk;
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

/* Links the run's chunks after pAfter (NULL: at the head). */
void LinkRunAfter(VukoChannel *pChannel, VukoChunk *pAfter, Run &R)
{
    if (!R.pFirst)
        return;
    VukoChunk *pFollowing = pAfter ? pAfter->pNext : pChannel->pChunkListHead;
    R.pFirst->pPrev = pAfter;
    if (pAfter)
        pAfter->pNext = R.pFirst;
    else
        pChannel->pChunkListHead = R.pFirst;
    R.pLast->pNext = pFollowing;
    if (pFollowing)
        pFollowing->pPrev = R.pLast;
    R = Run();
}

void Unlink(VukoChannel *pChannel, VukoChunk *pChunk)
{
    if (pChunk->pPrev)
        pChunk->pPrev->pNext = pChunk->pNext;
    else
        pChannel->pChunkListHead = pChunk->pNext;
    if (pChunk->pNext)
        pChunk->pNext->pPrev = pChunk->pPrev;
}

void UnlinkAndFree(VukoChannel *pChannel, VukoChunk *pChunk)
{
    Unlink(pChannel, pChunk);
    VukoChunk_Free(pChunk);
}

VukoChunk *LastChunk(VukoChannel *pChannel)
{
    VukoChunk *pChunk = pChannel->pChunkListHead;
    while (pChunk && pChunk->pNext)
        pChunk = pChunk->pNext;
    return pChunk;
}

int64_t ListLength(VukoChannel *pChannel)
{
    VukoChunk *pLast = LastChunk(pChannel);
    return pLast && pLast->i64EndPos >= 0 ? pLast->i64EndPos + 1 : 0;
}

/* The first chunk whose end is not below p. */
VukoChunk *ChunkAt(VukoChannel *pChannel, int64_t p)
{
    VukoChunk *pChunk = pChannel->pChunkListHead;
    while (pChunk && pChunk->i64EndPos < p)
        pChunk = pChunk->pNext;
    return pChunk;
}

/* The chunk that ends at p - 1 (NULL for p = 0 or when p - 1 lies inside
 * a chunk). */
VukoChunk *ChunkEndingBefore(VukoChannel *pChannel, int64_t p)
{
    if (p <= 0)
        return nullptr;
    VukoChunk *pChunk = ChunkAt(pChannel, p - 1);
    return pChunk && pChunk->i64EndPos == p - 1 ? pChunk : nullptr;
}

/* Makes x the start of a chunk when it lies inside one; both parts of a
 * memory chunk then share its block, which is sealed. False when out of
 * memory (the list is unchanged). */
bool SplitAt(VukoChannel *pChannel, int64_t x)
{
    VukoChunk *pChunk = ChunkAt(pChannel, x);
    if (!pChunk || pChunk->i64StartPos >= x)
        return true;
    const int64_t k = x - pChunk->i64StartPos;
    VukoChunk *pTail;
    if (IsMemory(pChunk)) {
        pTail = VukoChunk_New(VUKO_CHUNKTYPE_MEMORY, x, pChunk->i64EndPos);
        if (!pTail)
            return false;
        VukoSampleBlock *pBlock = VukoChunk_Block(pChunk);
        VukoBlock_Seal(pBlock);
        VukoBlock_AddRef(pBlock);
        VukoChunk_SetBlock(pTail, pBlock);
        pTail->i64FilePos = pChunk->i64FilePos + k;
    } else {
        pTail = NewFileChunkLike(pChunk, x, pChunk->i64EndPos,
                                 pChunk->i64FilePos + k * FrameSizeOf(pChunk));
        if (!pTail)
            return false;
    }
    pChunk->i64EndPos = x - 1;
    LinkAfter(pChannel, pChunk, pTail);
    return true;
}

/* Unlinks and frees the chunks inside [a, b] (their edges are chunk
 * boundaries); returns the number of positions they covered. */
int64_t RemoveWholeChunks(VukoChannel *pChannel, int64_t a, int64_t b)
{
    int64_t i64Removed = 0;
    VukoChunk *pChunk = ChunkAt(pChannel, a);
    while (pChunk && pChunk->i64StartPos <= b) {
        VukoChunk *pNext = pChunk->pNext;
        if (pChunk->i64StartPos >= a && pChunk->i64EndPos <= b) {
            i64Removed += ChunkLength(pChunk);
            UnlinkAndFree(pChannel, pChunk);
        }
        pChunk = pNext;
    }
    return i64Removed;
}

void ShiftChunksFrom(VukoChunk *pChunk, int64_t i64Delta)
{
    for (; pChunk; pChunk = pChunk->pNext) {
        pChunk->i64StartPos += i64Delta;
        pChunk->i64EndPos += i64Delta;
    }
}

/* How many source samples the memory chunk before the operation can take
 * at the end of its own block: its block is writable, the chunk ends
 * where the block's samples end (a writable block is cut back to it), and
 * the samples fit the block's width. */
int64_t AppendableCount(VukoChunk *pPrev, const SampleSource &Src)
{
    if (!pPrev || !IsMemory(pPrev))
        return 0;
    VukoSampleBlock *pBlock = VukoChunk_Block(pPrev);
    if (!VukoBlock_IsWritable(pBlock))
        return 0;
    const int64_t i64End = pPrev->i64FilePos + ChunkLength(pPrev);
    if (VukoBlock_Length(pBlock) != i64End && !VukoBlock_Truncate(pBlock, i64End))
        return 0;
    int64_t k = VukoBlock_Capacity(pBlock) - i64End;
    if (k > Src.Total())
        k = Src.Total();
    return k > 0 && SourceFits(pBlock, Src, 0, k) ? k : 0;
}

bool ContinuesInFile(const VukoChunk *a, const VukoChunk *b)
{
    return a->pOpenHandle == b->pOpenHandle && a->pPlugin == b->pPlugin &&
           a->iChannelNum == b->iChannelNum &&
           b->i64FilePos == a->i64FilePos + ChunkLength(a) * FrameSizeOf(a);
}

/* Joins two neighbouring memory chunks whose samples fit one block: b's
 * samples continue a's in a's block, go behind them there (a's block is
 * writable), or both go into a new block. False when they do not fit or
 * the disk is full (nothing changes then). */
bool MergeMemoryChunks(VukoChunk *a, VukoChunk *b)
{
    VukoSampleBlock *pA = VukoChunk_Block(a), *pB = VukoChunk_Block(b);
    const int64_t la = ChunkLength(a), lb = ChunkLength(b);
    if (pA == pB && b->i64FilePos == a->i64FilePos + la)
        return true;
    const VukoBlockForm Joined = VukoBlock_FormHolding(VukoBlock_Form(pA), VukoBlock_Form(pB));
    if (la + lb > VukoBlock_CapacityOf(Joined.iBytesPerSample))
        return false;
    std::unique_ptr<VukoSample[]> pSamples(new (std::nothrow) VukoSample[(size_t)lb]);
    if (!pSamples || VukoBlock_Read(pB, b->i64FilePos, lb, pSamples.get()) != VUKO_NO_ERROR)
        return false;
    const SampleSource Src{0, pSamples.get(), lb};
    if (AppendableCount(a, Src) == lb)
        return VukoBlock_Append(pA, pSamples.get(), lb) == VUKO_NO_ERROR;
    VukoSampleBlock *pJoined = VukoBlock_CopyRange(pA, a->i64FilePos, la, VukoBlock_Form(pB));
    if (!pJoined)
        return false;
    if (VukoBlock_Append(pJoined, pSamples.get(), lb) != VUKO_NO_ERROR) {
        VukoBlock_Release(pJoined);
        return false;
    }
    VukoChunk_SetBlock(a, pJoined);
    a->i64FilePos = 0;
    return true;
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

/* Removes empty chunks and joins neighbours that continue each other. */
void MergePass(VukoChannel *pChannel)
{
    EmptyChunkPass(pChannel);
    VukoChunk *a = pChannel->pChunkListHead;
    while (a && a->pNext) {
        VukoChunk *b = a->pNext;
        bool bMerged = false;
        if (b->i64StartPos == a->i64EndPos + 1 && a->iChunkType == b->iChunkType)
            bMerged = IsMemory(a) ? MergeMemoryChunks(a, b) : ContinuesInFile(a, b);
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
    pChannel->i64Length = ListLength(pChannel);
    pChannel->bRedrawNeeded = 1;
    pChannel->bModified = 1;
    /* Writers of the set's channels may run at once (ProcessBlocks). */
    if (pChannel->pChannelSet)
        __atomic_store_n(&pChannel->pChannelSet->bModified, 1, __ATOMIC_RELAXED);
}

/* Writes source samples over a writable block's chunk in place when the
 * range [p, q] lies inside one; false when that is not possible. */
bool OverwriteInPlace(VukoChannel *pChannel, int64_t p, int64_t q, const SampleSource &Src,
                      int32_t *pRc)
{
    VukoChunk *pAt = ChunkAt(pChannel, p);
    if (!pAt || pAt->i64StartPos > p || q > pAt->i64EndPos || !IsMemory(pAt) || Src.i64Zeros)
        return false;
    VukoSampleBlock *pBlock = VukoChunk_Block(pAt);
    if (!VukoBlock_IsWritable(pBlock) || !VukoBlock_Holds(pBlock, Src.pSamples, Src.i64Count))
        return false;
    *pRc = VukoBlock_Overwrite(pBlock, pAt->i64FilePos + (p - pAt->i64StartPos), Src.pSamples,
                               Src.i64Count);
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

/* Puts source samples in at i64Start: over [i64Start, i64Start + n - 1]
 * (bInsert false) or moving the chunks from i64Start up by n. The chunk
 * ending at i64Start - 1 takes what fits into its block, new blocks take
 * the rest. */
int32_t PutSamples(VukoChannel *pChannel, int64_t i64Start, const SampleSource &Src, bool bInsert)
{
    const int64_t n = Src.Total();
    const int64_t i64OldLength = ListLength(pChannel);
    if (!SplitAt(pChannel, i64Start) || (!bInsert && !SplitAt(pChannel, i64Start + n))) {
        MergePass(pChannel);
        return VUKO_ERROR_NOTENOUGHMEMORY;
    }
    VukoChunk *pPrev = ChunkEndingBefore(pChannel, i64Start);
    const int64_t k = AppendableCount(pPrev, Src);
    Run R;
    if (BuildRun(pChannel->Format.iBits, Src, k, i64Start + k, &R) != VUKO_NO_ERROR ||
        (k > 0 && AppendSource(VukoChunk_Block(pPrev), Src, 0, k) != VUKO_NO_ERROR)) {
        FreeRun(R);
        MergePass(pChannel);
        return VUKO_ERROR_NOTENOUGHMEMORY;
    }
    if (bInsert) {
        ShiftChunksFrom(pPrev ? pPrev->pNext : pChannel->pChunkListHead, n);
    } else if (i64Start < i64OldLength) {
        RemoveWholeChunks(pChannel, i64Start, i64Start + n - 1);
    }
    if (k > 0)
        pPrev->i64EndPos += k;
    LinkRunAfter(pChannel, pPrev, R);
    MergePass(pChannel);
    return VUKO_NO_ERROR;
}

/* The source for samples put in at p: silence from the channel's end up to
 * p when p lies beyond it; *pi64Start is where the source starts. */
SampleSource SourceAt(VukoChannel *pChannel, int64_t p, const VukoSample *pBuffer, int64_t n,
                      int64_t *pi64Start)
{
    const int64_t i64Length = ListLength(pChannel);
    if (p > i64Length) {
        *pi64Start = i64Length;
        return SampleSource{p - i64Length, pBuffer, n};
    }
    *pi64Start = p;
    return SampleSource{0, pBuffer, n};
}

} // namespace

void VukoChunks_FreeList(VukoChunk **ppHead)
{
    VukoChunk *pChunk = *ppHead;
    while (pChunk) {
        VukoChunk *pNext = pChunk->pNext;
        VukoChunk_Free(pChunk);
        pChunk = pNext;
    }
    *ppHead = nullptr;
}

VukoChunk *VukoChunks_NewFileChunk(VukoPluginDesc *pPlugin, VukoOpenHandle *pHandle,
                                   int32_t iChannelNum, int64_t i64Length)
{
    VukoChunk *pChunk = VukoChunk_New(VUKO_CHUNKTYPE_FILE, 0, i64Length - 1);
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
        return VUKO_NO_ERROR;
    }
    if (VukoRequestMutexSem(pChannel->hmtxChunks, SEM_INDEFINITE_WAIT) != VUKO_NO_ERROR)
        return VUKO_ERROR_COULDNOTGETSEMAPHORE;
    *pi64Written = 0;
    int64_t i64Start = 0;
    const SampleSource Src = SourceAt(pChannel, i64Pos, pBuffer, i64Count, &i64Start);
    int32_t rc = VUKO_NO_ERROR;
    if (!OverwriteInPlace(pChannel, i64Pos, i64Pos + i64Count - 1, Src, &rc))
        rc = PutSamples(pChannel, i64Start, Src, false);
    if (rc == VUKO_NO_ERROR) {
        *pi64Written = i64Count;
        CommonEnding(pChannel);
    }
    VukoChannelSet *pSet = pChannel->pChannelSet;
    VukoReleaseMutexSem(pChannel->hmtxChunks);
    if (rc == VUKO_ERROR_NOTENOUGHMEMORY && pSet)
        VukoHistory_NoteServiceFailure(pSet);
    return rc;
}

int32_t InsertSamples(VukoChannel *pChannel, int64_t i64Pos, int64_t i64Count,
                      VukoSample *pBuffer, int64_t *pi64Inserted)
{
    if (!pChannel || !pBuffer || !pi64Inserted || !RangeValid(i64Pos, i64Count))
        return VUKO_ERROR_INVALIDPARAMETER;
    if (i64Count == 0) {
        *pi64Inserted = 0;
        return VUKO_NO_ERROR;
    }
    HMTX ahmtx[NUM_EDIT_LOCKS];
    if (!TakeLocks(EditLocks(pChannel, ahmtx), NUM_EDIT_LOCKS))
        return VUKO_ERROR_COULDNOTGETSEMAPHORE;
    *pi64Inserted = 0;
    const int64_t i64Length = ListLength(pChannel);
    if (i64Count > INT64_MAX - i64Length - 1 || i64Count > INT64_MAX - i64Pos) {
        ReleaseLocks(ahmtx, NUM_EDIT_LOCKS);
        return VUKO_ERROR_INVALIDPARAMETER;
    }
    const int64_t p = i64Pos, n = i64Count;
    int64_t i64Start = 0;
    const SampleSource Src = SourceAt(pChannel, p, pBuffer, n, &i64Start);
    const int32_t rc = PutSamples(pChannel, i64Start, Src, true);
    if (rc == VUKO_NO_ERROR) {
        *pi64Inserted = n;
        CommonEnding(pChannel);
        MoveRegionsForInsert(pChannel->pShownRegions, p, n, &pChannel->i64SelectedLength);
        MoveRegionsForInsert(pChannel->pWorkingRegions, p, n, nullptr);
        MoveRegionsForInsert(pChannel->pCommittedRegions, p, n, nullptr);
    }
    VukoChannelSet *pSet = pChannel->pChannelSet;
    ReleaseLocks(ahmtx, NUM_EDIT_LOCKS);
    if (rc == VUKO_ERROR_NOTENOUGHMEMORY && pSet)
        VukoHistory_NoteServiceFailure(pSet);
    return rc;
}

int32_t DeleteSamples(VukoChannel *pChannel, int64_t i64Pos, int64_t i64Count,
                      int64_t *pi64Deleted)
{
    if (!pChannel || !pi64Deleted || !RangeValid(i64Pos, i64Count))
        return VUKO_ERROR_INVALIDPARAMETER;
    if (i64Count == 0) {
        *pi64Deleted = 0;
        return VUKO_NO_ERROR;
    }
    HMTX ahmtx[NUM_EDIT_LOCKS];
    if (!TakeLocks(EditLocks(pChannel, ahmtx), NUM_EDIT_LOCKS))
        return VUKO_ERROR_COULDNOTGETSEMAPHORE;
    *pi64Deleted = 0;
    int32_t rc = VUKO_NO_ERROR;
    const int64_t p = i64Pos, e = i64Pos + i64Count - 1;
    if (SplitAt(pChannel, p) && (e == INT64_MAX || SplitAt(pChannel, e + 1))) {
        *pi64Deleted = RemoveWholeChunks(pChannel, p, e);
        ShiftChunksFrom(ChunkAt(pChannel, p), -*pi64Deleted);
    } else {
        rc = VUKO_ERROR_NOTENOUGHMEMORY;
    }
    MergePass(pChannel);
    const int64_t d = *pi64Deleted;
    if (d > 0) {
        CommonEnding(pChannel);
        MoveRegionsForDelete(&pChannel->pShownRegions, p, d, &pChannel->i64SelectedLength,
                             &pChannel->iSelectedPieces);
        MoveRegionsForDelete(&pChannel->pWorkingRegions, p, d, nullptr, nullptr);
        MoveRegionsForDelete(&pChannel->pCommittedRegions, p, d, nullptr, nullptr);
    }
    VukoChannelSet *pSet = pChannel->pChannelSet;
    ReleaseLocks(ahmtx, NUM_EDIT_LOCKS);
    if (rc == VUKO_ERROR_NOTENOUGHMEMORY && pSet)
        VukoHistory_NoteServiceFailure(pSet);
    return rc;
}
