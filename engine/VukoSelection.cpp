/* Selected-region lists: the working selection of a running drag, made
 * from the committed selection and the dragged range, and the commit. */
#include "VukoSelection.h"

#include <algorithm>

#include "VukoMemory.h"

namespace {

// Returns an unlinked region owned by the caller, or NULL when the allocation fails. Both bounds
// belong to the region, so [5, 5] is one sample long.
VukoSelectedRegion *NewRegion(int64_t i64Start, int64_t i64End)
{
    auto *pRegion = static_cast<VukoSelectedRegion *>(VukoMalloc(sizeof(VukoSelectedRegion)));
    if (pRegion) {
        pRegion->i64StartPos = i64Start;
        pRegion->i64EndPos = i64End;
        pRegion->pNext = nullptr;
        pRegion->pPrev = nullptr;
    }
    return pRegion;
}

/* Links a new region [i64Start, i64End] before pBefore (at the end when
 * pBefore is NULL). Left out when it cannot be allocated. */
void InsertRegion(VukoSelectedRegion **ppList, VukoSelectedRegion *pBefore, int64_t i64Start,
                  int64_t i64End)
{
    VukoSelectedRegion *pRegion = NewRegion(i64Start, i64End);
    if (!pRegion)
        return;
    // With pBefore given, its predecessor becomes the left neighbour, and NULL there means the new
    // region turns into the head. Without pBefore the walk below goes to the tail, and an empty
    // list leaves pAfter NULL as well.
    VukoSelectedRegion *pAfter = pBefore ? pBefore->pPrev : *ppList;
    if (!pBefore)
        while (pAfter && pAfter->pNext)
            pAfter = pAfter->pNext;
    pRegion->pPrev = pAfter;
    pRegion->pNext = pBefore;
    if (pAfter)
        pAfter->pNext = pRegion;
    else
        *ppList = pRegion;
    if (pBefore)
        pBefore->pPrev = pRegion;
}

/* Unlinks and frees pRegion; returns the region that followed it. */
VukoSelectedRegion *RemoveRegion(VukoSelectedRegion **ppList, VukoSelectedRegion *pRegion)
{
    // The successor is read before the free below, because callers go on walking the list from the
    // returned pointer.
    VukoSelectedRegion *pNext = pRegion->pNext;
    if (pRegion->pPrev)
        pRegion->pPrev->pNext = pNext;
    else
        *ppList = pNext;
    if (pNext)
        pNext->pPrev = pRegion->pPrev;
    VukoFree(pRegion);
    return pNext;
}

/* Takes [i64Start, i64End] out of pRegion: it shrinks, splits in two or
 * goes. Returns the region after what is left of it. */
VukoSelectedRegion *CutRange(VukoSelectedRegion **ppList, VukoSelectedRegion *pRegion,
                             int64_t i64Start, int64_t i64End)
{
    VukoSelectedRegion *pNext = pRegion->pNext;
    // Bounds are inclusive, so a region that ends at i64Start - 1 or starts at i64End + 1 is left
    // alone.
    if (pRegion->i64EndPos < i64Start || pRegion->i64StartPos > i64End)
        return pNext;
    bool bCutsStart = i64Start <= pRegion->i64StartPos;
    bool bCutsEnd = i64End >= pRegion->i64EndPos;
    if (bCutsStart && bCutsEnd)
        return RemoveRegion(ppList, pRegion);
    // i64End + 1 cannot overflow here: the region reaches past i64End. In the same way i64Start -
    // 1 is formed only when the region starts before i64Start.
    if (bCutsStart) {
        pRegion->i64StartPos = i64End + 1;
    } else if (bCutsEnd) {
        pRegion->i64EndPos = i64Start - 1;
    } else {
        // The range lies strictly inside: [10, 30] without [15, 20] gives [10, 14] and [21, 30].
        // The right part has to be inserted first, while i64EndPos still holds the old end. It
        // needs no second look, so pNext is still the right return value.
        InsertRegion(ppList, pNext, i64End + 1, pRegion->i64EndPos);
        pRegion->i64EndPos = i64Start - 1;
    }
    return pNext;
}

/* Union: the range and every region that overlaps it become one region;
 * regions that only touch it stay apart. */
void AddRange(VukoSelectedRegion **ppList, int64_t i64Start, int64_t i64End)
{
    VukoSelectedRegion *pJoined = nullptr;
    VukoSelectedRegion *pRegion = *ppList;
    // Relies on a list sorted by start with no overlaps. The loop stops at the first region that
    // starts behind the range, which is also the place to insert when nothing overlapped.
    while (pRegion && pRegion->i64StartPos <= i64End) {
        if (pRegion->i64EndPos < i64Start) {
            pRegion = pRegion->pNext;
        } else if (!pJoined) {
            // The first overlapping region is widened in place and absorbs the later ones. Adding
            // [15, 35] to [10, 20], [30, 40] first makes [10, 35], then takes in the second
            // region's end and frees it, leaving [10, 40].
            pRegion->i64StartPos = std::min(pRegion->i64StartPos, i64Start);
            pRegion->i64EndPos = std::max(pRegion->i64EndPos, i64End);
            pJoined = pRegion;
            pRegion = pRegion->pNext;
        } else {
            // Only the end can grow, since in a sorted list this region starts no earlier than the
            // joined one.
            pJoined->i64EndPos = std::max(pJoined->i64EndPos, pRegion->i64EndPos);
            pRegion = RemoveRegion(ppList, pRegion);
        }
    }
    if (!pJoined)
        InsertRegion(ppList, pRegion, i64Start, i64End);
}

// Each region is cut on its own; CutRange hands back the next one to visit, so the walk goes on
// even when the current region was freed.
void RemoveRange(VukoSelectedRegion **ppList, int64_t i64Start, int64_t i64End)
{
    for (VukoSelectedRegion *pRegion = *ppList; pRegion;)
        pRegion = CutRange(ppList, pRegion, i64Start, i64End);
}

/* Symmetric difference. Gaps count from position 0: the part of the range
 * before the first region's start is selected only from 0 on. */
void InvertRange(VukoSelectedRegion **ppList, int64_t i64Start, int64_t i64End)
{
    int64_t i64GapStart = 0;
    for (VukoSelectedRegion *pRegion = *ppList; pRegion;) {
        // The old end must be saved before CutRange, which may shorten or free the region; the
        // next gap starts right behind it.
        int64_t i64OldEnd = pRegion->i64EndPos;
        // Selects the part of the range in the gap before this region. For [10, 20] and the range
        // [15, 30], 15 to 9 is empty, the cut leaves [10, 14], and the tail step after the loop
        // adds [21, 30].
        int64_t i64From = std::max(i64GapStart, i64Start);
        int64_t i64To = std::min(pRegion->i64StartPos - 1, i64End);
        if (i64From <= i64To)
            InsertRegion(ppList, pRegion, i64From, i64To);
        pRegion = CutRange(ppList, pRegion, i64Start, i64End);
        i64GapStart = i64OldEnd + 1;
    }
    // What is left of the range behind the last region has no region to limit it and goes to the
    // end of the list.
    int64_t i64From = std::max(i64GapStart, i64Start);
    if (i64From <= i64End)
        InsertRegion(ppList, nullptr, i64From, i64End);
}

// Takes the working lock first and the committed lock second. Code that needs both has to keep
// this order, or two threads could wait for each other forever. On an error neither lock is held
// on return.
int32_t RequestBothLocks(VukoChannel *pChannel)
{
    int32_t rc = VukoRequestMutexSem(pChannel->hmtxWorkingRegions, SEM_INDEFINITE_WAIT);
    if (rc != VUKO_NO_ERROR)
        return rc;
    rc = VukoRequestMutexSem(pChannel->hmtxCommittedRegions, SEM_INDEFINITE_WAIT);
    if (rc != VUKO_NO_ERROR)
        VukoReleaseMutexSem(pChannel->hmtxWorkingRegions);
    return rc;
}

// Releases in the reverse order of RequestBothLocks; call only after that succeeded.
void ReleaseBothLocks(VukoChannel *pChannel)
{
    VukoReleaseMutexSem(pChannel->hmtxCommittedRegions);
    VukoReleaseMutexSem(pChannel->hmtxWorkingRegions);
}

} // namespace

// The copy shares no elements with pList and belongs to the caller. Keeping the tail preserves the
// order without walking the new list for each element. An empty list gives NULL.
VukoSelectedRegion *CopySelectedRegionList(const VukoSelectedRegion *pList)
{
    VukoSelectedRegion *pHead = nullptr;
    VukoSelectedRegion *pTail = nullptr;
    for (; pList; pList = pList->pNext) {
        VukoSelectedRegion *pRegion = NewRegion(pList->i64StartPos, pList->i64EndPos);
        if (!pRegion)
            continue;
        pRegion->pPrev = pTail;
        if (pTail)
            pTail->pNext = pRegion;
        else
            pHead = pRegion;
        pTail = pRegion;
    }
    return pHead;
}

void FreeSelectedRegionList(VukoSelectedRegion **ppList)
{
    if (!ppList)
        return;
    // Removing the head moves *ppList to the next region, so the caller's pointer ends up NULL.
    while (*ppList)
        RemoveRegion(ppList, *ppList);
}

// Rebuilds the working list from the committed one at each call, so earlier positions of the same
// drag leave no trace. The two positions may come in either order, and the committed list is only
// read.
int32_t CreateRequiredSelectedRegionList(VukoChannel *pChannel, int64_t i64PosA, int64_t i64PosB,
                                         int32_t iMode)
{
    if (!pChannel)
        return VUKO_ERROR_INVALIDPARAMETER;
    int64_t i64Start = std::min(i64PosA, i64PosB);
    int64_t i64End = std::max(i64PosA, i64PosB);
    int32_t rc = RequestBothLocks(pChannel);
    if (rc != VUKO_NO_ERROR)
        return rc;
    VukoSelectedRegion **ppWorking = &pChannel->pWorkingRegions;
    FreeSelectedRegionList(ppWorking);
    // Replace starts from an empty list. An unknown mode ends up with a plain copy of the
    // committed selection.
    if (iMode != VUKO_SELECTION_REPLACE)
        *ppWorking = CopySelectedRegionList(pChannel->pCommittedRegions);
    switch (iMode) {
    case VUKO_SELECTION_REPLACE:
    case VUKO_SELECTION_ADD:
        AddRange(ppWorking, i64Start, i64End);
        break;
    case VUKO_SELECTION_REMOVE:
        RemoveRange(ppWorking, i64Start, i64End);
        break;
    case VUKO_SELECTION_INVERT:
        // With nothing selected, the inversion is the range itself. It is added as given, without
        // the limit at position 0 that InvertRange applies.
        if (*ppWorking)
            InvertRange(ppWorking, i64Start, i64End);
        else
            AddRange(ppWorking, i64Start, i64End);
        break;
    default:
        break;
    }
    ReleaseBothLocks(pChannel);
    return VUKO_NO_ERROR;
}

// Makes the working selection the committed one. The working list stays as it is.
int32_t CommitSelectedRegionList(VukoChannel *pChannel)
{
    if (!pChannel)
        return VUKO_ERROR_INVALIDPARAMETER;
    int32_t rc = RequestBothLocks(pChannel);
    if (rc != VUKO_NO_ERROR)
        return rc;
    FreeSelectedRegionList(&pChannel->pCommittedRegions);
    // A copy, not the pointer: both lists are freed separately, so shared elements would be freed
    // twice.
    pChannel->pCommittedRegions = CopySelectedRegionList(pChannel->pWorkingRegions);
    ReleaseBothLocks(pChannel);
    return VUKO_NO_ERROR;
}
