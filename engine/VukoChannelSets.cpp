/* The channel-set list and the management of channel-sets and channels:
 * numbering, names, window heights, the screen's windows, and the busy
 * rule that keeps records alive while jobs use them. */
#include "VukoChannelSets.h"

#include <inttypes.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <vector>

#include "VukoChannelSetsInternal.h"
#include "VukoConfig.h"
#include "VukoHelpers.h"
#include "VukoHistory.h"
#include "VukoKeys.h"
#include "VukoLog.h"
#include "VukoMemory.h"
#include "VukoPeaks.h"
#include "VukoPM.h"
#include "VukoPlatform.h"
#include "VukoScreenHooks.h"
#include "VukoSelection.h"

// Keeps channel-sets in one doubly linked list and each set's channels in another, with head,
// tail, next ID and change flag shared under a single list lock. VukoChannelSets_Initialize has to
// make that lock first; until then, creating, moving and deleting sets fails with a semaphore
// error. New records are filled in and linked before their windows are requested, and both
// CreateChannelSet and CreateChannel pass through LinkNewChannel, so IDs and heights are derived
// in one place. Removal unlinks a record, has its windows destroyed and only then frees it.
// Deletion is refused while a set's busy counter is above 0.
VukoChannelSet *pChannelSetListHead = nullptr;
VukoChannelSet *pChannelSetListTail = nullptr;
int32_t iNextChannelSetID = 1;
int32_t bChannelSetListChanged = 0;

namespace {

// Null means not initialised: LockList and TryLockList then give 0 and UnlockList does nothing.
HMTX hmtxChannelSetList = nullptr;
// Atomic because it is stored and loaded without the list lock.
std::atomic<PFNVUKOQUERYEDITOR> g_pfnEditorQuery{nullptr};

// Size of the bitset in SmallestFreeChannelID, so IDs 1 to 9999 can be tracked there.
constexpr int32_t MAX_CHANNEL_ID = 10000;
/* A channel that stays in use is retried this often, 32 ms apart, before
 * the deletion of its channel-set gives up. */
constexpr int32_t DELETE_CHANNEL_ATTEMPTS = 32;

// The part of a channel-set window's height that does not depend on how many channels it has.
// LinkNewChannel subtracts it before dividing the rest among the channels.
int32_t FixedHeight(const VukoScreenMetrics &M)
{
    return M.iChannelSetHeaderHeight + M.iHScrollHeight + M.iSizerHeight;
}

// Callers form their sums and products in 64 bits and narrow them here, so a huge channel count
// ends at the limit instead of wrapping round to a wrong sign.
int32_t ClampToInt32(int64_t v)
{
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return (int32_t)v;
}

// A missing neighbour means the record was the head or the tail, so that end of the list moves
// instead. Both links are cleared at the end; a caller that still needs the neighbours has to read
// them first. The caller holds the list lock.
void UnlinkChannelSet(VukoChannelSet *pChannelSet)
{
    if (pChannelSet->pPrev)
        pChannelSet->pPrev->pNext = pChannelSet->pNext;
    else
        pChannelSetListHead = pChannelSet->pNext;
    if (pChannelSet->pNext)
        pChannelSet->pNext->pPrev = pChannelSet->pPrev;
    else
        pChannelSetListTail = pChannelSet->pPrev;
    pChannelSet->pNext = pChannelSet->pPrev = nullptr;
}

/* Links after pAfter, or as the first element for NULL. */
void LinkChannelSetAfter(VukoChannelSet *pAfter, VukoChannelSet *pChannelSet)
{
    // The new record's own links are set first, because pAfter->pNext and the head still name the
    // successor at this point and are overwritten further down.
    pChannelSet->pPrev = pAfter;
    pChannelSet->pNext = pAfter ? pAfter->pNext : pChannelSetListHead;
    if (pChannelSet->pNext)
        pChannelSet->pNext->pPrev = pChannelSet;
    else
        pChannelSetListTail = pChannelSet;
    if (pAfter)
        pAfter->pNext = pChannelSet;
    else
        pChannelSetListHead = pChannelSet;
}

// Marks the IDs in use, then takes the first gap: with channels 1, 2 and 4 the result is 3, so the
// number of a deleted channel is used again. IDs outside 1 to 9999 are not marked, which keeps the
// bitset index in range. When 1 to 9999 are all taken the result is 10000.
int32_t SmallestFreeChannelID(VukoChannelSet *pChannelSet)
{
    std::bitset<MAX_CHANNEL_ID> Used;
    for (VukoChannel *p = pChannelSet->pChannelListHead; p; p = p->pNext)
        if (p->iChannelID > 0 && p->iChannelID < MAX_CHANNEL_ID)
            Used.set(p->iChannelID);
    for (int32_t id = 1; id < MAX_CHANNEL_ID; id++)
        if (!Used.test(id))
            return id;
    return MAX_CHANNEL_ID;
}

// All six locks or none: on failure the ones already made are closed and set back to null, so the
// caller only has to free the record.
bool CreateChannelLocks(VukoChannel *pChannel)
{
    HMTX *aphmtx[] = {&pChannel->hmtxChunks,          &pChannel->hmtxShownRegions,
                      &pChannel->hmtxWorkingRegions,  &pChannel->hmtxCommittedRegions,
                      &pChannel->hmtxRequest,         &pChannel->hmtxImage};
    for (size_t i = 0; i < sizeof(aphmtx) / sizeof(aphmtx[0]); i++) {
        if (VukoCreateMutexSem(aphmtx[i]) != VUKO_NO_ERROR) {
            // Steps back over the locks that were made: a failure at i = 2 closes entries 1 and 0.
            // The failed entry itself is not closed.
            while (i-- > 0) {
                VukoCloseMutexSem(*aphmtx[i]);
                *aphmtx[i] = nullptr;
            }
            return false;
        }
    }
    return true;
}

void CloseChannelLocks(VukoChannel *pChannel)
{
    HMTX ahmtx[] = {pChannel->hmtxRequest,        pChannel->hmtxCommittedRegions,
                    pChannel->hmtxWorkingRegions, pChannel->hmtxShownRegions,
                    pChannel->hmtxImage,          pChannel->hmtxChunks};
    for (HMTX h : ahmtx)
        if (h)
            VukoCloseMutexSem(h);
}

// The public record is the first member of the private one, so both share one allocation and
// pChannelSet is gone after the last line. The cache is freed first because it is reached through
// that record. The set must already be unlinked.
void FreeChannelSetRecord(VukoChannelSet *pChannelSet)
{
    VukoChannelSetPrivate *pPrivate = VukoChannelSetPrivateOf(pChannelSet);
    VukoCache_Free(pChannelSet);
    if (pPrivate->hmtxReads)
        VukoCloseMutexSem(pPrivate->hmtxReads);
    VukoFree(pPrivate);
}

// Declared ahead because CreateChannelSet uses it before its definition. It links the record only;
// the caller has to request the window with the height returned in piDrawHeight.
int32_t LinkNewChannel(VukoChannelSet *pChannelSet, VukoChannel *pInsertAfter,
                       const char *pchProposedName, VukoChannel **ppNewChannel,
                       int32_t *piDrawHeight);
void LogWindowRequest(void);
void LogChannelCreated(VukoChannelSet *pChannelSet);

} // namespace

// Compares addresses and never reads through pChannelSet, so it can be asked about a pointer whose
// record may already have been freed.
int32_t VukoChannelSets_IsListedLocked(VukoChannelSet *pChannelSet)
{
    for (VukoChannelSet *p = pChannelSetListHead; p; p = p->pNext)
        if (p == pChannelSet)
            return 1;
    return 0;
}

/* ---- list ----------------------------------------------------------------- */

int32_t VukoChannelSets_Initialize(void)
{
    // A second call leaves the existing list and numbering untouched.
    if (hmtxChannelSetList)
        return 1;
    pChannelSetListHead = pChannelSetListTail = nullptr;
    iNextChannelSetID = 1;
    bChannelSetListChanged = 0;
    // The lock is made in a local variable and stored only on success, so after a failure the
    // module still counts as uninitialised and a later call tries again.
    HMTX hmtx = nullptr;
    if (VukoCreateMutexSem(&hmtx) != VUKO_NO_ERROR)
        return 0;
    hmtxChannelSetList = hmtx;
    return 1;
}

void VukoChannelSets_Uninitialize(void)
{
    if (!hmtxChannelSetList)
        return;
    /* A channel-set whose deletion is refused is passed over, so shutdown
     * cannot loop for ever. */
    VukoChannelSet *pSkipAfter = nullptr;
    // Each round starts again at the head, or behind the set refused last. With A, B and C where B
    // is refused, A goes, B becomes pSkipAfter, C goes, and the empty place behind B ends the
    // loop.
    for (;;) {
        VukoChannelSets_LockList();
        VukoChannelSet *pNext = pSkipAfter ? pSkipAfter->pNext : pChannelSetListHead;
        // Released before the deletion, which takes the lock itself and gives it up while it waits
        // for channels in use.
        VukoChannelSets_UnlockList();
        if (!pNext)
            break;
        VukoLog("Erasing channel set: %s\n", pNext->achName);
        if (DeleteChannelSet(pNext) != VUKO_NO_ERROR)
            pSkipAfter = pNext;
    }
    VukoCloseMutexSem(hmtxChannelSetList);
    hmtxChannelSetList = nullptr;
}

// Call UnlockList only after a result of 1; a 0 means that nothing is held.
int32_t VukoChannelSets_LockList(void)
{
    HMTX hmtx = hmtxChannelSetList;
    return hmtx && VukoRequestMutexSem(hmtx, SEM_INDEFINITE_WAIT) == VUKO_NO_ERROR;
}

int32_t VukoChannelSets_TryLockList(void)
{
    HMTX hmtx = hmtxChannelSetList;
    return hmtx && VukoRequestMutexSem(hmtx, SEM_IMMEDIATE_RETURN) == VUKO_NO_ERROR;
}

void VukoChannelSets_UnlockList(void)
{
    if (hmtxChannelSetList)
        VukoReleaseMutexSem(hmtxChannelSetList);
}

int32_t VukoChannelSets_CountChannels(VukoChannelSet *pChannelSet)
{
    int32_t n = 0;
    if (pChannelSet)
        for (VukoChannel *p = pChannelSet->pChannelListHead; p; p = p->pNext)
            n++;
    return n;
}

// The lock is already released when the pointer is returned, so it does not keep the set alive. A
// caller that uses it later has to check it again with VukoChannelSets_IsListed under the lock.
VukoChannelSet *VukoChannelSets_FindByFileName(const char *pchFileName)
{
    if (!pchFileName || !VukoChannelSets_LockList())
        return nullptr;
    VukoChannelSet *pFound = nullptr;
    for (VukoChannelSet *p = pChannelSetListHead; p && !pFound; p = p->pNext)
        if (VukoIsSameFile(pchFileName, p->achFileName))
            pFound = p;
    VukoChannelSets_UnlockList();
    return pFound;
}

int32_t VukoChannelSets_CountModified(void)
{
    if (!VukoChannelSets_LockList())
        return 0;
    int32_t n = 0;
    for (VukoChannelSet *p = pChannelSetListHead; p; p = p->pNext)
        if (p->bModified)
            n++;
    VukoChannelSets_UnlockList();
    return n;
}

int32_t VukoChannelSets_IsListed(VukoChannelSet *pChannelSet)
{
    return pChannelSet && VukoChannelSets_IsListedLocked(pChannelSet) ? 1 : 0;
}

// Searches all sets instead of reading pChannel->pChannelSet, because the record behind a stale
// pointer may no longer exist.
int32_t VukoChannelSets_IsChannelListed(VukoChannel *pChannel)
{
    if (!pChannel)
        return 0;
    for (VukoChannelSet *pSet = pChannelSetListHead; pSet; pSet = pSet->pNext)
        for (VukoChannel *p = pSet->pChannelListHead; p; p = p->pNext)
            if (p == pChannel)
                return 1;
    return 0;
}

// Each call needs a matching VukoChannelSet_ReleaseBusy. While the count is above 0, DeleteChannel
// and the deletion of the whole set return VUKO_ERROR_CHANNELSETINUSE, and a missed release would
// make that permanent.
void VukoChannelSet_AddBusy(VukoChannelSet *pChannelSet)
{
    __atomic_add_fetch(&pChannelSet->iBusyCounter, 1, __ATOMIC_ACQ_REL);
}

void VukoChannelSet_ReleaseBusy(VukoChannelSet *pChannelSet)
{
    __atomic_sub_fetch(&pChannelSet->iBusyCounter, 1, __ATOMIC_ACQ_REL);
}

int32_t VukoChannelSet_QueryBusy(VukoChannelSet *pChannelSet)
{
    return __atomic_load_n(&pChannelSet->iBusyCounter, __ATOMIC_ACQUIRE);
}

// A null query is allowed: channels created afterwards get no editor plugin. Existing channels
// keep the one they have.
void VukoChannelSets_SetEditorQuery(PFNVUKOQUERYEDITOR pfnQuery)
{
    g_pfnEditorQuery.store(pfnQuery);
}

// Unlock only after a result of 1.
int32_t VukoChannelSet_LockReads(VukoChannelSet *pChannelSet)
{
    HMTX hmtx = VukoChannelSetPrivateOf(pChannelSet)->hmtxReads;
    return hmtx && VukoRequestMutexSem(hmtx, SEM_INDEFINITE_WAIT) == VUKO_NO_ERROR;
}

void VukoChannelSet_UnlockReads(VukoChannelSet *pChannelSet)
{
    VukoReleaseMutexSem(VukoChannelSetPrivateOf(pChannelSet)->hmtxReads);
}

void VukoChannelSet_EmptyCache(VukoChannelSet *pChannelSet)
{
    if (!pChannelSet || !VukoChannelSet_LockReads(pChannelSet))
        return;
    VukoCache_EmptyLocked(pChannelSet);
    VukoChannelSet_UnlockReads(pChannelSet);
}

int32_t VukoChannelSet_TempCloseHandle(VukoChannelSet *pChannelSet)
{
    // The peak builder has to let go of the handle before the plugin closes its file, and this
    // happens before the read lock is taken.
    if (pChannelSet)
        VukoPeaks_ForgetHandle(pChannelSet, pChannelSet->pOpenHandle);
    // The lock is requested last in the chain, so every early return of 0 leaves it free.
    if (!pChannelSet || !pChannelSet->pImportPlugin || !pChannelSet->pOpenHandle ||
        !pChannelSet->pImportPlugin->TypeSpecific.Import.fnTempClose ||
        !VukoChannelSet_LockReads(pChannelSet))
        return 0;
    int32_t rc = pChannelSet->pImportPlugin->TypeSpecific.Import.fnTempClose(pChannelSet->pOpenHandle);
    VukoChannelSet_UnlockReads(pChannelSet);
    return rc;
}

int32_t VukoChannelSet_ReOpenHandle(VukoChannelSet *pChannelSet, const char *pchFileName)
{
    // As in VukoChannelSet_TempCloseHandle, the lock comes last in the chain, so a failed test has
    // nothing to release.
    if (!pChannelSet || !pchFileName || !pChannelSet->pImportPlugin || !pChannelSet->pOpenHandle ||
        !pChannelSet->pImportPlugin->TypeSpecific.Import.fnReOpen ||
        !VukoChannelSet_LockReads(pChannelSet))
        return 0;
    int32_t rc = pChannelSet->pImportPlugin->TypeSpecific.Import.fnReOpen(pchFileName,
                                                                         pChannelSet->pOpenHandle);
    /* Pages of the old stream must never be served for the new one. */
    VukoCache_EmptyLocked(pChannelSet);
    VukoChannelSet_UnlockReads(pChannelSet);
    /* Its summary again (from the summary file when the file is unchanged). */
    if (rc)
        VukoPeaks_StartChannelSet(pChannelSet);
    return rc;
}

/* ---- channel-sets and channels ---------------------------------------------- */

int32_t CreateChannelSet(VukoChannelSet **ppNewChannelSet, const VukoFormat *pFormat,
                         int32_t iNumOfChannels, const char *pchProposedName,
                         const char *pchFileName)
{
    VukoLog("[VukoHelper] : CreateChannelSet: Enter\n");
    // Everything is checked before the lock is taken or memory allocated, so a refused call leaves
    // the list and *ppNewChannelSet untouched. Zero channels is a valid request.
    if (!ppNewChannelSet || !pFormat || iNumOfChannels < 0 || !VukoFormatIsReadable(*pFormat))
        return VUKO_ERROR_INVALIDPARAMETER;
    if (pchFileName && strlen(pchFileName) >= sizeof(((VukoChannelSet *)nullptr)->achFileName)) {
        /* Never cut a path: a cut one names another file. */
        VukoLog("[VukoHelper] : CreateChannelSet: File name too long!\n");
        return VUKO_ERROR_INVALIDPARAMETER;
    }
    if (!VukoChannelSets_LockList()) {
        VukoLog("[VukoHelper] : CreateChannelSet: Could not get mutex semaphore!\n");
        return VUKO_ERROR_COULDNOTGETSEMAPHORE;
    }
    VukoChannelSetPrivate *pPrivate = (VukoChannelSetPrivate *)VukoMalloc(sizeof(VukoChannelSetPrivate));
    if (!pPrivate) {
        VukoChannelSets_UnlockList();
        return VUKO_ERROR_NOTENOUGHMEMORY;
    }
    memset(pPrivate, 0, sizeof(*pPrivate));
    // Slot 0 is a real slot, so the zeros from memset would name it as newest and oldest; -1 marks
    // the recency list as empty.
    pPrivate->CacheIndex.iMruSlot = pPrivate->CacheIndex.iLruSlot = -1;
    if (VukoCreateMutexSem(&pPrivate->hmtxReads) != VUKO_NO_ERROR) {
        VukoFree(pPrivate);
        VukoChannelSets_UnlockList();
        return VUKO_ERROR_NOTENOUGHMEMORY;
    }
    // Callers see only the embedded public part; VukoChannelSetPrivateOf turns the pointer back.
    VukoChannelSet *pSet = &pPrivate->Public;
    *ppNewChannelSet = pSet;
    pSet->Format = *pFormat;
    pSet->iNumOfChannels = 0;
    VukoCopyCut(pSet->achFileName, sizeof(pSet->achFileName), pchFileName ? pchFileName : "New File.wav");
    if (pchProposedName)
        VukoCopyCut(pSet->achName, sizeof(pSet->achName), pchProposedName);
    else
        snprintf(pSet->achName, sizeof(pSet->achName), "Channel-set %d", iNextChannelSetID);
    // Incremented after the default name is made, so the name and the ID carry the same number. A
    // set with a proposed name uses up a number too.
    pSet->iChannelSetID = iNextChannelSetID++;

    VukoScreenMetrics M;
    VukoScreenHooks_QueryMetrics(&M);
    // The height for all requested channels at default size. With fixed parts of 50, a channel
    // header of 20 and an edit area of 100, two channels give 50 + 2 * 120 = 290. LinkNewChannel
    // starts afresh at the first channel and arrives at the same sum.
    pSet->iWindowHeight = ClampToInt32(
        FixedHeight(M) + (int64_t)iNumOfChannels * (M.iDefaultEditAreaHeight + M.iChannelHeaderHeight));
    // The position is the lower edge and grows upwards: a first set 290 high in a client area of
    // 600 gets 310, and a second one of the same height gets 310 - 290 = 20, directly below it.
    // Further sets get negative positions.
    pSet->iWindowYPos = ClampToInt32(
        (int64_t)(pChannelSetListTail ? pChannelSetListTail->iWindowYPos
                                      : VukoScreenHooks_QueryMainClientHeight()) -
        pSet->iWindowHeight);
    pSet->i64ZoomPixels = 1;
    pSet->i64ZoomSamples = 1;
    pSet->bWorkWithChannelSet = 1;
    LinkChannelSetAfter(pChannelSetListTail, pSet);
    // The set is complete and linked by now. The lock is given back before the windows are
    // requested, so the interface thread's TryLock can succeed while it builds them.
    VukoChannelSets_UnlockList();

    VukoScreenHooks_CreateChannelSetWindow(pSet);

    /* The records first, then all their windows with one request: the
     * interface thread builds them in one go, however many there are. */
    std::vector<VukoChannel *> apChannels;
    std::vector<int32_t> aiDrawHeights;
    apChannels.reserve((size_t)std::max(iNumOfChannels, 0));
    aiDrawHeights.reserve((size_t)std::max(iNumOfChannels, 0));
    for (int32_t i = 0; i < iNumOfChannels; i++) {
        VukoChannel *pChannel = nullptr;
        int32_t iDrawHeight = 0;
        int32_t rc = LinkNewChannel(pSet, (VukoChannel *)VUKO_INSERT_LAST, nullptr, &pChannel,
                                    &iDrawHeight);
        if (rc != VUKO_NO_ERROR) {
            VukoLog("CreateChannel rc = %d\n", rc);
            // A channel that cannot be made is left out and the set is still created, so a caller
            // that needs the exact number has to check iNumOfChannels.
            continue;
        }
        apChannels.push_back(pChannel);
        aiDrawHeights.push_back(iDrawHeight);
    }
    LogWindowRequest();
    // The two arrays run in parallel: entry i of the heights belongs to entry i of the channels.
    // Both are filled only for channels that were linked.
    VukoScreenHooks_CreateWindowsOfChannels(apChannels.data(), aiDrawHeights.data(),
                                            (int32_t)apChannels.size());
    for (size_t i = 0; i < apChannels.size(); i++)
        LogChannelCreated(pSet);
    VukoChannelSets_LockList();
    // LogChannelCreated has marked the set as modified for each channel; a set that has just been
    // created counts as unmodified, so this has to come after that loop.
    pSet->bModified = 0;
    if (!VukoScreenHooks_QueryActiveChannelSet())
        VukoScreenHooks_SetActiveChannelSet(pSet);
    bChannelSetListChanged = 0;
    VukoChannelSets_UnlockList();

    VukoScreenHooks_Redraw();
    VukoLog("[VukoHelper] : CreateChannelSet: Done (hwnd is 0x%" PRIxPTR ")\n",
            (uintptr_t)pSet->hwndChannelSet);
    return VUKO_NO_ERROR;
}

namespace {

/* The new channel's record linked into the set, with the height its draw
 * window gets; no window yet. */
int32_t LinkNewChannel(VukoChannelSet *pChannelSet, VukoChannel *pInsertAfter,
                       const char *pchProposedName, VukoChannel **ppNewChannel,
                       int32_t *piDrawHeight)
{
    VukoLog("[VukoHelper] : CreateChannel: Enter\n");
    if (!pChannelSet || !ppNewChannel)
        return VUKO_ERROR_INVALIDPARAMETER;
    // Counted before the new channel is linked, since the height calculation below needs the
    // number of channels that already share the window.
    const int32_t n = VukoChannelSets_CountChannels(pChannelSet);
    VukoChannel *pPred = nullptr;
    // The loop stops on the last channel, or leaves pPred null for an empty set, which makes the
    // new channel the head.
    if (pInsertAfter == (VukoChannel *)VUKO_INSERT_LAST) {
        for (pPred = pChannelSet->pChannelListHead; pPred && pPred->pNext; pPred = pPred->pNext) {
        }
    } else if (pInsertAfter != (VukoChannel *)VUKO_INSERT_FIRST) {
        // A place that is not a channel of this set leaves pPred null, so the new channel then
        // goes first, as with VUKO_INSERT_FIRST.
        for (VukoChannel *p = pChannelSet->pChannelListHead; p; p = p->pNext)
            if (p == pInsertAfter)
                pPred = p;
    }

    VukoChannel *pChannel = (VukoChannel *)VukoMalloc(sizeof(VukoChannel));
    if (!pChannel)
        return VUKO_ERROR_NOTENOUGHMEMORY;
    memset(pChannel, 0, sizeof(*pChannel));
    // Nothing is linked yet, so on failure it is enough to free the record; the set and
    // *ppNewChannel stay as they were.
    if (!CreateChannelLocks(pChannel)) {
        VukoFree(pChannel);
        return VUKO_ERROR_NOTENOUGHMEMORY;
    }
    *ppNewChannel = pChannel;
    pChannel->pChannelSet = pChannelSet;
    pChannel->Format = pChannelSet->Format;
    pChannel->iChannelID = SmallestFreeChannelID(pChannelSet);
    if (pchProposedName)
        VukoCopyCut(pChannel->achName, sizeof(pChannel->achName), pchProposedName);
    else
        snprintf(pChannel->achName, sizeof(pChannel->achName), "Channel %d", pChannel->iChannelID);
    // Loaded once, so the pointer that is tested is also the one called, even if another thread
    // installs a different query in between.
    PFNVUKOQUERYEDITOR pfnEditor = g_pfnEditorQuery.load();
    pChannel->pEditorPlugin = pfnEditor ? pfnEditor() : nullptr;
    // Sample 0 is a valid position, so -1 stands for nothing drawn or requested yet.
    pChannel->i64DrawnFirstSample = -1;
    pChannel->i64DrawnLastSample = -1;
    pChannel->i64RequestedLastSample = -1;

    pChannel->pPrev = pPred;
    pChannel->pNext = pPred ? pPred->pNext : pChannelSet->pChannelListHead;
    if (pChannel->pNext)
        pChannel->pNext->pPrev = pChannel;
    if (pPred)
        pPred->pNext = pChannel;
    else
        pChannelSet->pChannelListHead = pChannel;
    pChannelSet->iNumOfChannels++;

    VukoScreenMetrics M;
    VukoScreenHooks_QueryMetrics(&M);
    int32_t h;
    if (n > 0) {
        // The new channel gets the average edit area of the existing ones, so a window the user
        // has resized keeps its proportions. With fixed parts of 50, headers of 20 and two
        // channels in a height of 350, h = (350 - 50 - 40) / 2 = 130, and the window grows to 350
        // + 20 + 130 = 500. The n > 0 test also prevents a division by zero.
        h = ClampToInt32(((int64_t)pChannelSet->iWindowHeight - FixedHeight(M) -
                          (int64_t)n * M.iChannelHeaderHeight) /
                         n);
        VukoLog("[VukoHelper] : Using editareaheight of prevs: %d\n", h);
        pChannelSet->iWindowHeight =
            ClampToInt32((int64_t)pChannelSet->iWindowHeight + M.iChannelHeaderHeight + h);
    } else {
        h = M.iDefaultEditAreaHeight;
        VukoLog("[VukoHelper] : Using default editareaheight: %d\n", h);
        // For the first channel the height is set and not added to, because iWindowHeight may
        // already include room for channels, as CreateChannelSet stores it.
        pChannelSet->iWindowHeight = FixedHeight(M) + M.iChannelHeaderHeight + h;
    }

    *piDrawHeight = h;
    return VUKO_NO_ERROR;
}

void LogWindowRequest(void)
{
    if (VukoScreenHooks_OnInterfaceThread())
        VukoLog("[VukoHelper] : Calling CreateNewChannelWindow to create window\n");
    else
        VukoLog("[VukoHelper] : Asking PM-thread to create window\n");
}

// Does more than log: it marks the set for redrawing and as modified, so it must run for each
// channel added.
void LogChannelCreated(VukoChannelSet *pChannelSet)
{
    VukoLog("[VukoHelper] : Ok, PM-thread created window\n");
    pChannelSet->bRedrawNeeded = 1;
    pChannelSet->bModified = 1;
    VukoLog("[VukoHelper] : CreateChannel: Done\n");
}

} // namespace

int32_t CreateChannel(VukoChannelSet *pChannelSet, VukoChannel *pInsertAfter,
                      const char *pchProposedName, VukoChannel **ppNewChannel)
{
    int32_t iDrawHeight = 0;
    int32_t rc = LinkNewChannel(pChannelSet, pInsertAfter, pchProposedName, ppNewChannel,
                                &iDrawHeight);
    // On an error no record was linked and *ppNewChannel must not be used.
    if (rc != VUKO_NO_ERROR)
        return rc;
    LogWindowRequest();
    VukoScreenHooks_CreateChannelWindows(*ppNewChannel, iDrawHeight);
    LogChannelCreated(pChannelSet);
    return VUKO_NO_ERROR;
}

int32_t DeleteChannel(VukoChannel *pChannel)
{
    VukoLog("[VukoHelper] : DeleteChannel: Enter\n");
    if (!pChannel)
        return VUKO_ERROR_INVALIDPARAMETER;
    VukoChannelSet *pSet = pChannel->pChannelSet;
    // Refused before anything is changed, so the caller can simply try again later.
    if (pSet && VukoChannelSet_QueryBusy(pSet) > 0)
        return VUKO_ERROR_CHANNELSETINUSE;

    // Unlinked first, so that VukoChannelSets_IsChannelListed no longer finds the channel while it
    // is being taken apart.
    if (pSet) {
        if (pChannel->pPrev)
            pChannel->pPrev->pNext = pChannel->pNext;
        else
            pSet->pChannelListHead = pChannel->pNext;
        if (pChannel->pNext)
            pChannel->pNext->pPrev = pChannel->pPrev;
        pSet->iNumOfChannels--;
    }
    /* Windows first: their handlers may still look at the record. */
    int32_t iDrawHeight = 0, iHeaderHeight = 0;
    VukoScreenHooks_DestroyChannelWindows(pChannel, &iDrawHeight, &iHeaderHeight);

    /* Wait for a reader or editor still inside the record's locks. */
    HMTX ahmtxInOrder[] = {pChannel->hmtxWorkingRegions, pChannel->hmtxCommittedRegions,
                           pChannel->hmtxShownRegions, pChannel->hmtxChunks};
    // Shown regions come before chunks, as the lock order demands; another order could deadlock
    // with a thread that holds one of them and waits for the next.
    for (HMTX h : ahmtxInOrder)
        VukoRequestMutexSem(h, SEM_INDEFINITE_WAIT);
    FreeSelectedRegionList(&pChannel->pShownRegions);
    FreeSelectedRegionList(&pChannel->pWorkingRegions);
    FreeSelectedRegionList(&pChannel->pCommittedRegions);
    VukoChunks_FreeList(&pChannel->pChunkListHead);
    // Released in reverse order, and before CloseChannelLocks closes them.
    for (int i = 3; i >= 0; i--)
        VukoReleaseMutexSem(ahmtxInOrder[i]);
    CloseChannelLocks(pChannel);
    if (pChannel->hpsImage)
        VukoGpiDestroyImage(pChannel->hpsImage);
    VukoFree(pChannel);

    if (pSet) {
        // Takes off the heights the windows really had, the reverse of what LinkNewChannel added:
        // 410 with an edit area of 100 and a header of 20 goes back to 290.
        pSet->iWindowHeight -= iDrawHeight + iHeaderHeight;
        pSet->bRedrawNeeded = 1;
        pSet->bModified = 1;
    }
    VukoLog("[VukoHelper] : DeleteChannel: Done\n");
    return VUKO_NO_ERROR;
}

int32_t VukoHelper_Global_DeleteChannelSet(VukoChannelSet *pChannelSet, int32_t bCloseHandle,
                                           int32_t bRedraw)
{
    if (!pChannelSet)
        return VUKO_ERROR_INVALIDPARAMETER;
    if (!VukoChannelSets_LockList())
        return VUKO_ERROR_COULDNOTGETSEMAPHORE;
    if (!VukoChannelSets_IsListedLocked(pChannelSet)) {
        VukoChannelSets_UnlockList();
        VukoLog("[VukoHelper_Global_DeleteChannelSet: Could not find channel-set!\n");
        return VUKO_ERROR_INVALIDPARAMETER;
    }
    // A busy set is turned away at once, before any channel is lost; the retries below are for a
    // set that becomes busy during the deletion.
    if (VukoChannelSet_QueryBusy(pChannelSet) > 0) {
        VukoChannelSets_UnlockList();
        return VUKO_ERROR_CHANNELSETINUSE;
    }

    int32_t iFailures = 0;
    // Always works on the head, because a successful DeleteChannel moves the head on to the next
    // channel.
    while (pChannelSet->pChannelListHead) {
        VukoChannel *pChannel = pChannelSet->pChannelListHead;
        // DeleteChannel waits for windows and for the channel's locks, so the list lock is not
        // held across it or across the sleep.
        VukoChannelSets_UnlockList();
        int32_t rc = DeleteChannel(pChannel);
        if (rc != VUKO_NO_ERROR) {
            VukoLog("[VukoHelper_Global_DeleteChannelSet] : Error deleting channel, rc=%d\n", rc);
            // Counts failures over all channels of the set, not per channel. The 32nd one returns
            // without sleeping, so at most 31 * 32 = 992 ms are spent in sleep. The list lock is
            // not held here, so there is nothing to release.
            if (++iFailures >= DELETE_CHANNEL_ATTEMPTS) {
                VukoLog("[VukoHelper_Global_DeleteChannelSet] : Giving up, channel-set is in "
                        "use!\n");
                // Some channels may already be gone, so the screen is brought up to date even
                // though the set stays.
                if (bRedraw)
                    VukoScreenHooks_Redraw();
                return rc;
            }
            VukoSleep(32);
        }
        VukoChannelSets_LockList();
        // The set has to be looked up again before the loop reads its head, since the lock was
        // released meanwhile.
        if (!VukoChannelSets_IsListedLocked(pChannelSet)) {
            /* Deleted by another thread meanwhile. */
            VukoChannelSets_UnlockList();
            return VUKO_ERROR_INVALIDPARAMETER;
        }
    }

    VukoLog("  Unlink from list!\n");
    // Read now because UnlinkChannelSet clears both links; they are needed to choose the next
    // active set.
    VukoChannelSet *pFormerPrev = pChannelSet->pPrev, *pFormerNext = pChannelSet->pNext;
    UnlinkChannelSet(pChannelSet);

    VukoLog("  Destroy channel-set window!\n");
    // The previous set becomes active, or the next one when the first was deleted, or none when
    // the list is empty. This has to happen before the record is freed.
    if (VukoScreenHooks_QueryActiveChannelSet() == pChannelSet)
        VukoScreenHooks_SetActiveChannelSet(pFormerPrev ? pFormerPrev : pFormerNext);
    if (pChannelSet->hwndChannelSet)
        VukoScreenHooks_DestroyChannelSetWindow(pChannelSet);

    /* The peak builder lets go of the stream before it closes. */
    VukoPeaks_ForgetChannelSet(pChannelSet);
    if (bCloseHandle && pChannelSet->pImportPlugin && pChannelSet->pOpenHandle) {
        VukoLog("  Close file handle of import plugin!\n");
        // Waits for a read in progress, so the plugin does not close the handle under it.
        VukoChannelSet_LockReads(pChannelSet);
        DeleteAllKeys(&pChannelSet->pOpenHandle->pFormatKeys);
        if (pChannelSet->pImportPlugin->TypeSpecific.Import.fnClose)
            pChannelSet->pImportPlugin->TypeSpecific.Import.fnClose(pChannelSet->pOpenHandle);
        pChannelSet->pOpenHandle = nullptr;
        VukoChannelSet_UnlockReads(pChannelSet);
    }
    DeleteAllKeys(&pChannelSet->pFormatKeys);
    if (pChannelSet->Cache.bUseCache && pChannelSet->Cache.pCachePages)
        VukoLog("  Free channel-set cache...\n");
    VukoLog("  All done, free channel-set struct!\n");
    // The history drops its hold on the set while the record still exists.
    VukoHistory_Forget(pChannelSet);
    FreeChannelSetRecord(pChannelSet);
    bChannelSetListChanged = 1;
    VukoChannelSets_UnlockList();
    if (bRedraw)
        VukoScreenHooks_Redraw();
    return VUKO_NO_ERROR;
}

int32_t DeleteChannelSet(VukoChannelSet *pChannelSet)
{
    return VukoHelper_Global_DeleteChannelSet(pChannelSet, 1, 1);
}

int32_t MoveChannelSet(VukoChannelSet *pChannelSet, VukoChannelSet *pInsertAfter, int32_t bRedraw)
{
    // Null is refused because LinkChannelSetAfter would take it to mean the first place.
    if (!pChannelSet || !pInsertAfter)
        return VUKO_ERROR_INVALIDPARAMETER;
    if (!VukoChannelSets_LockList()) {
        VukoLog("[VukoHelper] : MoveChannelSet: Could not get mutex semaphore!\n");
        return VUKO_ERROR_COULDNOTGETSEMAPHORE;
    }
    const bool bFirst = pInsertAfter == (VukoChannelSet *)VUKO_INSERT_FIRST;
    const bool bLast = pInsertAfter == (VukoChannelSet *)VUKO_INSERT_LAST;
    // All checks come before the unlinking, so a refused move leaves the order as it was. The set
    // itself cannot be the place: linked after itself, its pNext would point back to it and walks
    // of the list would never end.
    if (!VukoChannelSets_IsListedLocked(pChannelSet) || pInsertAfter == pChannelSet ||
        (!bFirst && !bLast && !VukoChannelSets_IsListedLocked(pInsertAfter))) {
        VukoChannelSets_UnlockList();
        return VUKO_ERROR_INVALIDPARAMETER;
    }
    // Unlinked first, so the tail read below for VUKO_INSERT_LAST is never the moving set itself.
    // Moving A after C in A, B, C gives B, C and then B, C, A.
    UnlinkChannelSet(pChannelSet);
    if (bFirst)
        LinkChannelSetAfter(nullptr, pChannelSet);
    else if (bLast)
        LinkChannelSetAfter(pChannelSetListTail, pChannelSet);
    else
        LinkChannelSetAfter(pInsertAfter, pChannelSet);
    bChannelSetListChanged = 1;
    VukoChannelSets_UnlockList();
    if (bRedraw)
        VukoScreenHooks_Redraw();
    return VUKO_NO_ERROR;
}
