/* The channel-set list and the management of channel-sets and channels:
 * numbering, names, window heights, the screen's windows, and the busy
 * rule that keeps records alive while jobs use them. */
#include "VukoChannelSets.h"

#include <inttypes.h>
#include <string.h>

#include <atomic>
#include <bitset>

#include "VukoChannelSetsInternal.h"
#include "VukoConfig.h"
#include "VukoHelpers.h"
#include "VukoKeys.h"
#include "VukoLog.h"
#include "VukoMemory.h"
#include "VukoPeaks.h"
#include "VukoPM.h"
#include "VukoPlatform.h"
#include "VukoScreenHooks.h"
#include "VukoSelection.h"

VukoChannelSet *pChannelSetListHead = nullptr;
VukoChannelSet *pChannelSetListTail = nullptr;
int32_t iNextChannelSetID = 1;
int32_t bChannelSetListChanged = 0;

namespace {

HMTX hmtxChannelSetList = nullptr;
std::atomic<PFNVUKOQUERYEDITOR> g_pfnEditorQuery{nullptr};

constexpr int32_t MAX_CHANNEL_ID = 10000;
constexpr int32_t MAX_FILE_CHANNELS = 1024;
/* A channel that stays in use is retried this often, 32 ms apart, before
 * the deletion of its channel-set gives up. */
constexpr int32_t DELETE_CHANNEL_ATTEMPTS = 32;

bool ValidFormat(const VukoFormat &Format)
{
    return Format.iFrequency > 0 &&
           (Format.iBits == 8 || Format.iBits == 16 || Format.iBits == 24 || Format.iBits == 32) &&
           (Format.iIsSigned == 0 || Format.iIsSigned == 1);
}

void CopyCut(char *pchDest, size_t cbDest, const char *pchSource)
{
    size_t n = strnlen(pchSource, cbDest - 1);
    memcpy(pchDest, pchSource, n);
    pchDest[n] = '\0';
}

int32_t FixedHeight(const VukoScreenMetrics &M)
{
    return M.iChannelSetHeaderHeight + M.iHScrollHeight + M.iSizerHeight;
}

int32_t ClampToInt32(int64_t v)
{
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return (int32_t)v;
}

bool IsListedLocked(VukoChannelSet *pChannelSet)
{
    for (VukoChannelSet *p = pChannelSetListHead; p; p = p->pNext)
        if (p == pChannelSet)
            return true;
    return false;
}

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

bool CreateChannelLocks(VukoChannel *pChannel)
{
    HMTX *aphmtx[] = {&pChannel->hmtxChunks,          &pChannel->hmtxShownRegions,
                      &pChannel->hmtxWorkingRegions,  &pChannel->hmtxCommittedRegions,
                      &pChannel->hmtxRequest,         &pChannel->hmtxImage};
    for (size_t i = 0; i < sizeof(aphmtx) / sizeof(aphmtx[0]); i++) {
        if (VukoCreateMutexSem(aphmtx[i]) != VUKO_NO_ERROR) {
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

/* Replaces a channel's chunks by one file chunk of the handle (or none when
 * out of memory, which leaves the channel empty). */
void GiveSingleFileChunk(VukoChannel *pChannel, VukoPluginDesc *pPlugin, VukoOpenHandle *pHandle,
                         int32_t iChannelNum, int64_t i64Length, bool bWarnIfNotEmpty)
{
    if (VukoRequestMutexSem(pChannel->hmtxChunks, SEM_INDEFINITE_WAIT) != VUKO_NO_ERROR)
        return;
    if (pChannel->pChunkListHead) {
        if (bWarnIfNotEmpty)
            VukoLog("Warning: Empty channel already has a chunk!!!\n");
        VukoChunks_FreeList(&pChannel->pChunkListHead);
    }
    VukoChunk *pChunk = VukoChunks_NewFileChunk(pPlugin, pHandle, iChannelNum, i64Length);
    if (pChunk) {
        pChannel->pChunkListHead = pChunk;
        pChannel->i64Length = i64Length;
        VukoLog("Chunk is from %" PRId64 " to %" PRId64 "\n", (int64_t)0, i64Length - 1);
    } else {
        pChannel->i64Length = 0;
    }
    VukoReleaseMutexSem(pChannel->hmtxChunks);
}

void EmptyChannel(VukoChannel *pChannel)
{
    if (VukoRequestMutexSem(pChannel->hmtxChunks, SEM_INDEFINITE_WAIT) != VUKO_NO_ERROR)
        return;
    VukoChunks_FreeList(&pChannel->pChunkListHead);
    pChannel->i64Length = 0;
    pChannel->bRedrawNeeded = 1;
    VukoReleaseMutexSem(pChannel->hmtxChunks);
}

void CopyChannelName(VukoChannel *pChannel, const VukoOpenHandle *pHandle, int32_t i)
{
    if (pHandle->apchChannelNames && pHandle->apchChannelNames[i])
        CopyCut(pChannel->achName, sizeof(pChannel->achName), pHandle->apchChannelNames[i]);
}

bool HandleLayoutReadable(const VukoOpenHandle *pHandle)
{
    VukoFormat Format = {pHandle->iFrequency, pHandle->iBits, pHandle->iIsSigned};
    return ValidFormat(Format) && VukoHandleFrameSize(pHandle) > 0;
}

/* The stream size from the end position (+ 1), and the channel length from
 * it. A last frame that cannot be read completely is not counted. Takes
 * the read lock; leaves the handle at position 0. */
void MeasureStream(VukoChannelSet *pChannelSet, int64_t *pi64FileSize, int64_t *pi64Length)
{
    VukoOpenHandle *pHandle = pChannelSet->pOpenHandle;
    auto &Import = pChannelSet->pImportPlugin->TypeSpecific.Import;
    const int64_t f = VukoHandleFrameSize(pHandle);
    VukoChannelSet_LockReads(pChannelSet);
    int64_t i64Size = Import.fnSeek(pHandle, 0, VUKO_SEEK_END) + 1;
    if (i64Size < 0)
        i64Size = 0;
    int64_t L = f > 0 ? i64Size / (pHandle->iBits / 8) / pHandle->iChannels : 0;
    if (L > 0) {
        uint8_t abFrame[4 * MAX_FILE_CHANNELS];
        int64_t J = VukoDirect_SeekNRead(Import.fnSeek, Import.fnRead, pHandle, (L - 1) * f, abFrame,
                                         f);
        if (J < f) {
            i64Size = (L - 1) * f + J;
            L--;
        }
    }
    Import.fnSeek(pHandle, 0, VUKO_SEEK_SET);
    VukoChannelSet_UnlockReads(pChannelSet);
    *pi64FileSize = i64Size;
    *pi64Length = L;
}

/* Whole frames per page, so that page starts are frame positions. */
uint32_t PageSizeInFrames(int64_t i64Configured, int64_t f)
{
    int64_t P = (i64Configured / f) * f;
    return (uint32_t)(P < f ? f : P);
}

void CacheSettingsFromConfiguration(VukoChannelSet *pChannelSet)
{
    VukoChannelSetCache &Cache = pChannelSet->Cache;
    const int64_t f = VukoHandleFrameSize(pChannelSet->pOpenHandle);
    const uint32_t uiConfigured =
        VukoConfiguration.Cache_uiCachePageSize > 0 ? (uint32_t)VukoConfiguration.Cache_uiCachePageSize
                                                    : 4096u;
    VukoChannelSetPrivateOf(pChannelSet)->uiConfiguredPageSize = uiConfigured;
    Cache.bUseCache = VukoConfiguration.Cache_bUseCache ? 1 : 0;
    Cache.uiCachePageSize = PageSizeInFrames(uiConfigured, f);
    Cache.uiNumOfCachePages = VukoConfiguration.Cache_uiNumOfCachePages > 0
                                  ? (uint32_t)VukoConfiguration.Cache_uiNumOfCachePages
                                  : 2048;
    Cache.i64FileSize = 0;
    Cache.pCachePages = nullptr;
    if (Cache.bUseCache && !VukoCache_Setup(pChannelSet)) {
        VukoLog("[CreateChannelSetFromOpenHandle] : Out of memory, cache disabled for this "
                "channel-set!\n");
        Cache.bUseCache = 0;
    }
}

VukoChannelSet *RefuseOpenHandle(VukoPluginDesc *pPlugin, VukoOpenHandle *pHandle)
{
    if (pHandle) {
        DeleteAllKeys(&pHandle->pFormatKeys);
        if (pPlugin && pPlugin->TypeSpecific.Import.fnClose)
            pPlugin->TypeSpecific.Import.fnClose(pHandle);
    }
    VukoErrorMsg("Selected plugin could not open file!");
    return nullptr;
}

void FreeChannelSetRecord(VukoChannelSet *pChannelSet)
{
    VukoChannelSetPrivate *pPrivate = VukoChannelSetPrivateOf(pChannelSet);
    VukoCache_Free(pChannelSet);
    if (pPrivate->hmtxReads)
        VukoCloseMutexSem(pPrivate->hmtxReads);
    VukoFree(pPrivate);
}

} // namespace

int64_t VukoHandleFrameSize(const VukoOpenHandle *pHandle)
{
    if (!pHandle)
        return 0;
    const int32_t iBits = pHandle->iBits;
    if (iBits != 8 && iBits != 16 && iBits != 24 && iBits != 32)
        return 0;
    if (pHandle->iChannels < 1 || pHandle->iChannels > MAX_FILE_CHANNELS)
        return 0;
    return (int64_t)(iBits / 8) * pHandle->iChannels;
}

/* ---- list ----------------------------------------------------------------- */

int32_t VukoChannelSets_Initialize(void)
{
    if (hmtxChannelSetList)
        return 1;
    pChannelSetListHead = pChannelSetListTail = nullptr;
    iNextChannelSetID = 1;
    bChannelSetListChanged = 0;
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
    for (;;) {
        VukoChannelSets_LockList();
        VukoChannelSet *pNext = pSkipAfter ? pSkipAfter->pNext : pChannelSetListHead;
        VukoChannelSets_UnlockList();
        if (!pNext)
            break;
        VukoLog("Erasing channel set: %s\n", pNext->achName);
        if (DeleteChannelSet(pNext) != VUKO_NOERROR)
            pSkipAfter = pNext;
    }
    VukoCloseMutexSem(hmtxChannelSetList);
    hmtxChannelSetList = nullptr;
}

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
    return pChannelSet && IsListedLocked(pChannelSet) ? 1 : 0;
}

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

void VukoChannelSets_SetEditorQuery(PFNVUKOQUERYEDITOR pfnQuery)
{
    g_pfnEditorQuery.store(pfnQuery);
}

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
    VukoPeaks_ForgetChannelSet(pChannelSet);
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
    if (!pChannelSet || !pchFileName || !pChannelSet->pImportPlugin || !pChannelSet->pOpenHandle ||
        !pChannelSet->pImportPlugin->TypeSpecific.Import.fnReOpen ||
        !VukoChannelSet_LockReads(pChannelSet))
        return 0;
    int32_t rc = pChannelSet->pImportPlugin->TypeSpecific.Import.fnReOpen(pchFileName,
                                                                         pChannelSet->pOpenHandle);
    /* Pages of the old stream must never be served for the new one. */
    VukoCache_EmptyLocked(pChannelSet);
    VukoChannelSet_UnlockReads(pChannelSet);
    return rc;
}

/* ---- channel-sets and channels ---------------------------------------------- */

int32_t CreateChannelSet(VukoChannelSet **ppNewChannelSet, const VukoFormat *pFormat,
                         int32_t iNumOfChannels, const char *pchProposedName,
                         const char *pchFileName)
{
    VukoLog("[VukoHelper] : CreateChannelSet: Enter\n");
    if (!ppNewChannelSet || !pFormat || iNumOfChannels < 0 || !ValidFormat(*pFormat))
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
    pPrivate->CacheIndex.iMruSlot = pPrivate->CacheIndex.iLruSlot = -1;
    if (VukoCreateMutexSem(&pPrivate->hmtxReads) != VUKO_NO_ERROR) {
        VukoFree(pPrivate);
        VukoChannelSets_UnlockList();
        return VUKO_ERROR_NOTENOUGHMEMORY;
    }
    VukoChannelSet *pSet = &pPrivate->Public;
    *ppNewChannelSet = pSet;
    pSet->Format = *pFormat;
    pSet->iNumOfChannels = 0;
    CopyCut(pSet->achFileName, sizeof(pSet->achFileName), pchFileName ? pchFileName : "New File.wav");
    if (pchProposedName)
        CopyCut(pSet->achName, sizeof(pSet->achName), pchProposedName);
    else
        snprintf(pSet->achName, sizeof(pSet->achName), "Channel-set %d", iNextChannelSetID);
    pSet->iChannelSetID = iNextChannelSetID++;

    VukoScreenMetrics M;
    VukoScreenHooks_QueryMetrics(&M);
    pSet->iWindowHeight = ClampToInt32(
        FixedHeight(M) + (int64_t)iNumOfChannels * (M.iDefaultEditAreaHeight + M.iChannelHeaderHeight));
    pSet->iWindowYPos = ClampToInt32(
        (int64_t)(pChannelSetListTail ? pChannelSetListTail->iWindowYPos
                                      : VukoScreenHooks_QueryMainClientHeight()) -
        pSet->iWindowHeight);
    pSet->i64ZoomPixels = 1;
    pSet->i64ZoomSamples = 1;
    pSet->bWorkWithChannelSet = 1;
    LinkChannelSetAfter(pChannelSetListTail, pSet);
    VukoChannelSets_UnlockList();

    VukoScreenHooks_CreateChannelSetWindow(pSet);

    VukoChannelSets_LockList();
    for (int32_t i = 0; i < iNumOfChannels; i++) {
        VukoChannelSets_UnlockList();
        VukoChannel *pChannel = nullptr;
        int32_t rc = CreateChannel(pSet, (VukoChannel *)VUKO_INSERT_LAST, nullptr, &pChannel);
        VukoChannelSets_LockList();
        if (rc != VUKO_NOERROR)
            VukoLog("CreateChannel rc = %d\n", rc);
    }
    pSet->bModified = 0;
    if (!VukoScreenHooks_QueryActiveChannelSet())
        VukoScreenHooks_SetActiveChannelSet(pSet);
    bChannelSetListChanged = 0;
    VukoChannelSets_UnlockList();

    VukoScreenHooks_Redraw();
    VukoLog("[VukoHelper] : CreateChannelSet: Done (hwnd is 0x%" PRIxPTR ")\n",
            (uintptr_t)pSet->hwndChannelSet);
    return VUKO_NOERROR;
}

int32_t CreateChannel(VukoChannelSet *pChannelSet, VukoChannel *pInsertAfter,
                      const char *pchProposedName, VukoChannel **ppNewChannel)
{
    VukoLog("[VukoHelper] : CreateChannel: Enter\n");
    if (!pChannelSet || !ppNewChannel)
        return VUKO_ERROR_INVALIDPARAMETER;
    const int32_t n = VukoChannelSets_CountChannels(pChannelSet);
    VukoChannel *pPred = nullptr;
    if (pInsertAfter == (VukoChannel *)VUKO_INSERT_LAST) {
        for (pPred = pChannelSet->pChannelListHead; pPred && pPred->pNext; pPred = pPred->pNext) {
        }
    } else if (pInsertAfter != (VukoChannel *)VUKO_INSERT_FIRST) {
        for (VukoChannel *p = pChannelSet->pChannelListHead; p; p = p->pNext)
            if (p == pInsertAfter)
                pPred = p;
    }

    VukoChannel *pChannel = (VukoChannel *)VukoMalloc(sizeof(VukoChannel));
    if (!pChannel)
        return VUKO_ERROR_NOTENOUGHMEMORY;
    memset(pChannel, 0, sizeof(*pChannel));
    if (!CreateChannelLocks(pChannel)) {
        VukoFree(pChannel);
        return VUKO_ERROR_NOTENOUGHMEMORY;
    }
    *ppNewChannel = pChannel;
    pChannel->pChannelSet = pChannelSet;
    pChannel->Format = pChannelSet->Format;
    pChannel->iChannelID = SmallestFreeChannelID(pChannelSet);
    if (pchProposedName)
        CopyCut(pChannel->achName, sizeof(pChannel->achName), pchProposedName);
    else
        snprintf(pChannel->achName, sizeof(pChannel->achName), "Channel %d", pChannel->iChannelID);
    PFNVUKOQUERYEDITOR pfnEditor = g_pfnEditorQuery.load();
    pChannel->pEditorPlugin = pfnEditor ? pfnEditor() : nullptr;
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
        h = ClampToInt32(((int64_t)pChannelSet->iWindowHeight - FixedHeight(M) -
                          (int64_t)n * M.iChannelHeaderHeight) /
                         n);
        VukoLog("[VukoHelper] : Using editareaheight of prevs: %d\n", h);
        pChannelSet->iWindowHeight =
            ClampToInt32((int64_t)pChannelSet->iWindowHeight + M.iChannelHeaderHeight + h);
    } else {
        h = M.iDefaultEditAreaHeight;
        VukoLog("[VukoHelper] : Using default editareaheight: %d\n", h);
        pChannelSet->iWindowHeight = FixedHeight(M) + M.iChannelHeaderHeight + h;
    }

    if (VukoScreenHooks_OnInterfaceThread())
        VukoLog("[VukoHelper] : Calling CreateNewChannelWindow to create window\n");
    else
        VukoLog("[VukoHelper] : Asking PM-thread to create window\n");
    VukoScreenHooks_CreateChannelWindows(pChannel, h);
    VukoLog("[VukoHelper] : Ok, PM-thread created window\n");

    pChannelSet->bRedrawNeeded = 1;
    pChannelSet->bModified = 1;
    VukoLog("[VukoHelper] : CreateChannel: Done\n");
    return VUKO_NOERROR;
}

int32_t DeleteChannel(VukoChannel *pChannel)
{
    VukoLog("[VukoHelper] : DeleteChannel: Enter\n");
    if (!pChannel)
        return VUKO_ERROR_INVALIDPARAMETER;
    VukoChannelSet *pSet = pChannel->pChannelSet;
    if (pSet && VukoChannelSet_QueryBusy(pSet) > 0)
        return VUKO_ERROR_CHANNELSETINUSE;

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
    for (HMTX h : ahmtxInOrder)
        VukoRequestMutexSem(h, SEM_INDEFINITE_WAIT);
    FreeSelectedRegionList(&pChannel->pShownRegions);
    FreeSelectedRegionList(&pChannel->pWorkingRegions);
    FreeSelectedRegionList(&pChannel->pCommittedRegions);
    VukoChunks_FreeList(&pChannel->pChunkListHead);
    for (int i = 3; i >= 0; i--)
        VukoReleaseMutexSem(ahmtxInOrder[i]);
    CloseChannelLocks(pChannel);
    if (pChannel->hpsImage)
        VukoGpiDestroyImage(pChannel->hpsImage);
    VukoFree(pChannel);

    if (pSet) {
        pSet->iWindowHeight -= iDrawHeight + iHeaderHeight;
        pSet->bRedrawNeeded = 1;
        pSet->bModified = 1;
    }
    VukoLog("[VukoHelper] : DeleteChannel: Done\n");
    return VUKO_NOERROR;
}

int32_t VukoHelper_Global_DeleteChannelSet(VukoChannelSet *pChannelSet, int32_t bCloseHandle,
                                           int32_t bRedraw)
{
    if (!pChannelSet)
        return VUKO_ERROR_INVALIDPARAMETER;
    if (!VukoChannelSets_LockList())
        return VUKO_ERROR_COULDNOTGETSEMAPHORE;
    if (!IsListedLocked(pChannelSet)) {
        VukoChannelSets_UnlockList();
        VukoLog("[VukoHelper_Global_DeleteChannelSet: Could not find channel-set!\n");
        return VUKO_ERROR_INVALIDPARAMETER;
    }
    if (VukoChannelSet_QueryBusy(pChannelSet) > 0) {
        VukoChannelSets_UnlockList();
        return VUKO_ERROR_CHANNELSETINUSE;
    }

    int32_t iFailures = 0;
    while (pChannelSet->pChannelListHead) {
        VukoChannel *pChannel = pChannelSet->pChannelListHead;
        VukoChannelSets_UnlockList();
        int32_t rc = DeleteChannel(pChannel);
        if (rc != VUKO_NOERROR) {
            VukoLog("[VukoHelper_Global_DeleteChannelSet] : Error deleting channel, rc=%d\n", rc);
            if (++iFailures >= DELETE_CHANNEL_ATTEMPTS) {
                VukoLog("[VukoHelper_Global_DeleteChannelSet] : Giving up, channel-set is in "
                        "use!\n");
                if (bRedraw)
                    VukoScreenHooks_Redraw();
                return rc;
            }
            VukoSleep(32);
        }
        VukoChannelSets_LockList();
        if (!IsListedLocked(pChannelSet)) {
            /* Deleted by another thread meanwhile. */
            VukoChannelSets_UnlockList();
            return VUKO_ERROR_INVALIDPARAMETER;
        }
    }

    VukoLog("  Unlink from list!\n");
    VukoChannelSet *pFormerPrev = pChannelSet->pPrev, *pFormerNext = pChannelSet->pNext;
    UnlinkChannelSet(pChannelSet);

    VukoLog("  Destroy channel-set window!\n");
    if (VukoScreenHooks_QueryActiveChannelSet() == pChannelSet)
        VukoScreenHooks_SetActiveChannelSet(pFormerPrev ? pFormerPrev : pFormerNext);
    if (pChannelSet->hwndChannelSet)
        VukoScreenHooks_DestroyChannelSetWindow(pChannelSet);

    /* The peak builder lets go of the stream before it closes. */
    VukoPeaks_ForgetChannelSet(pChannelSet);
    if (bCloseHandle && pChannelSet->pImportPlugin && pChannelSet->pOpenHandle) {
        VukoLog("  Close file handle of import plugin!\n");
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
    FreeChannelSetRecord(pChannelSet);
    bChannelSetListChanged = 1;
    VukoChannelSets_UnlockList();
    if (bRedraw)
        VukoScreenHooks_Redraw();
    return VUKO_NOERROR;
}

int32_t DeleteChannelSet(VukoChannelSet *pChannelSet)
{
    return VukoHelper_Global_DeleteChannelSet(pChannelSet, 1, 1);
}

int32_t MoveChannelSet(VukoChannelSet *pChannelSet, VukoChannelSet *pInsertAfter, int32_t bRedraw)
{
    if (!pChannelSet || !pInsertAfter)
        return VUKO_ERROR_INVALIDPARAMETER;
    if (!VukoChannelSets_LockList()) {
        VukoLog("[VukoHelper] : MoveChannelSet: Could not get mutex semaphore!\n");
        return VUKO_ERROR_COULDNOTGETSEMAPHORE;
    }
    const bool bFirst = pInsertAfter == (VukoChannelSet *)VUKO_INSERT_FIRST;
    const bool bLast = pInsertAfter == (VukoChannelSet *)VUKO_INSERT_LAST;
    if (!IsListedLocked(pChannelSet) || pInsertAfter == pChannelSet ||
        (!bFirst && !bLast && !IsListedLocked(pInsertAfter))) {
        VukoChannelSets_UnlockList();
        return VUKO_ERROR_INVALIDPARAMETER;
    }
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
    return VUKO_NOERROR;
}

/* ---- opening and saving ------------------------------------------------------- */

VukoChannelSet *CreateChannelSetFromOpenHandle(const char *pchFileName,
                                               VukoPluginDesc *pImportPlugin,
                                               VukoOpenHandle *pOpenHandle, int32_t bRedraw)
{
    if (!pImportPlugin || !pOpenHandle || !pImportPlugin->TypeSpecific.Import.fnSeek ||
        !pImportPlugin->TypeSpecific.Import.fnRead || !HandleLayoutReadable(pOpenHandle))
        return RefuseOpenHandle(pImportPlugin, pOpenHandle);
    VukoFormat Format = {pOpenHandle->iFrequency, pOpenHandle->iBits, pOpenHandle->iIsSigned};
    VukoChannelSet *pSet = nullptr;
    if (CreateChannelSet(&pSet, &Format, pOpenHandle->iChannels, pOpenHandle->pchChannelSetName,
                         pchFileName) != VUKO_NOERROR)
        return RefuseOpenHandle(pImportPlugin, pOpenHandle);
    if (!VukoChannelSets_LockList()) {
        VukoHelper_Global_DeleteChannelSet(pSet, 0, 0);
        return RefuseOpenHandle(pImportPlugin, pOpenHandle);
    }
    pSet->pImportPlugin = pImportPlugin;
    pSet->pOpenHandle = pOpenHandle;
    CacheSettingsFromConfiguration(pSet);
    pSet->pFormatKeys = pOpenHandle->pFormatKeys;
    pOpenHandle->pFormatKeys = nullptr;

    int64_t i64Length;
    MeasureStream(pSet, &pSet->Cache.i64FileSize, &i64Length);
    VukoLog("FileSize = %" PRId64 "\n", pSet->Cache.i64FileSize);
    pSet->i64Length = i64Length;
    VukoLog("ChannelLength = %" PRId64 "\n", i64Length);

    int32_t i = 0;
    for (VukoChannel *pChannel = pSet->pChannelListHead; pChannel && i < pOpenHandle->iChannels;
         pChannel = pChannel->pNext, i++) {
        pChannel->Format = pSet->Format;
        CopyChannelName(pChannel, pOpenHandle, i);
        pChannel->i64DrawnFirstSample = 0;
        pChannel->i64DrawnLastSample = pSet->iWindowWidth - 1;
        GiveSingleFileChunk(pChannel, pImportPlugin, pOpenHandle, i, i64Length, true);
    }
    pSet->bRedrawNeeded = 1;
    VukoPeaks_StartChannelSet(pSet);
    VukoChannelSets_UnlockList();
    if (bRedraw)
        VukoScreenHooks_Redraw();
    return pSet;
}

int32_t UpdateReOpenedChannelSet(VukoChannelSet *pChannelSet, int32_t bRedraw)
{
    if (!pChannelSet || !pChannelSet->pOpenHandle || !pChannelSet->pImportPlugin)
        return 0;
    VukoOpenHandle *pHandle = pChannelSet->pOpenHandle;
    VukoPluginDesc *pPlugin = pChannelSet->pImportPlugin;
    const bool bReadable = HandleLayoutReadable(pHandle) && pPlugin->TypeSpecific.Import.fnSeek &&
                           pPlugin->TypeSpecific.Import.fnRead;
    if (bReadable) {
        pChannelSet->Format.iFrequency = pHandle->iFrequency;
        pChannelSet->Format.iBits = pHandle->iBits;
        pChannelSet->Format.iIsSigned = pHandle->iIsSigned;
    }
    DeleteAllKeys(&pChannelSet->pFormatKeys);
    pChannelSet->pFormatKeys = pHandle->pFormatKeys;
    pHandle->pFormatKeys = nullptr;
    if (VukoChannelSet_LockReads(pChannelSet)) {
        VukoCache_EmptyLocked(pChannelSet);
        if (bReadable && pChannelSet->Cache.uiCachePageSize > 0)
            pChannelSet->Cache.uiCachePageSize =
                PageSizeInFrames(VukoChannelSetPrivateOf(pChannelSet)->uiConfiguredPageSize,
                                 VukoHandleFrameSize(pHandle));
        VukoChannelSet_UnlockReads(pChannelSet);
    }

    VukoLog("[UpdateReOpenedChannelSet] : Enter\n");
    if (!bReadable) {
        /* Chunks of the old layout would read the new stream wrongly. */
        VukoLog("[UpdateReOpenedChannelSet] : Stream layout cannot be read, channels emptied!\n");
        for (VukoChannel *p = pChannelSet->pChannelListHead; p; p = p->pNext)
            EmptyChannel(p);
        pChannelSet->i64Length = 0;
        pChannelSet->bRedrawNeeded = 1;
        if (bRedraw)
            VukoScreenHooks_Redraw();
        VukoLog("[UpdateReOpenedChannelSet] : Leave\n");
        return 0;
    }
    int64_t L;
    MeasureStream(pChannelSet, &pChannelSet->Cache.i64FileSize, &L);
    VukoLog("FileSize = %" PRId64 "\n", pChannelSet->Cache.i64FileSize);
    pChannelSet->i64Length = L;
    VukoLog("ChannelLength = %" PRId64 "\n", L);
    VukoLog("Number of channels = %d\n", pHandle->iChannels);

    int32_t i = 0;
    VukoChannel *pChannel = pChannelSet->pChannelListHead;
    for (; pChannel && i < pHandle->iChannels; pChannel = pChannel->pNext, i++) {
        VukoLog("Updating channel %p (Channel num %d)\n", (void *)pChannel, i);
        pChannel->Format = pChannelSet->Format;
        GiveSingleFileChunk(pChannel, pPlugin, pHandle, i, L, false);
    }
    while (pChannel) {
        VukoChannel *pNext = pChannel->pNext;
        VukoLog("Deleting old channel %p\n", (void *)pChannel);
        if (DeleteChannel(pChannel) != VUKO_NOERROR)
            EmptyChannel(pChannel); /* in use: keep it, but without the old stream's chunks */
        pChannel = pNext;
    }
    VukoChannel *pFirst = pChannelSet->pChannelListHead;
    for (; i < pHandle->iChannels; i++) {
        VukoLog("Creating new channel num %d\n", i);
        VukoChannel *pNew = nullptr;
        if (CreateChannel(pChannelSet, (VukoChannel *)VUKO_INSERT_LAST, nullptr, &pNew) !=
            VUKO_NOERROR)
            continue;
        CopyChannelName(pNew, pHandle, i);
        pNew->Format = pChannelSet->Format;
        if (pFirst) {
            pNew->i64DrawnFirstSample = pFirst->i64DrawnFirstSample;
            pNew->i64DrawnLastSample = pFirst->i64DrawnLastSample;
        }
        GiveSingleFileChunk(pNew, pPlugin, pHandle, i, L, false);
        if (!pFirst)
            pFirst = pNew;
    }
    pChannelSet->bRedrawNeeded = 1;
    VukoPeaks_StartChannelSet(pChannelSet);
    if (bRedraw)
        VukoScreenHooks_Redraw();
    VukoLog("[UpdateReOpenedChannelSet] : Leave\n");
    return 1;
}

int32_t SaveChannelSetToOpenHandle(VukoChannelSet *pChannelSet, VukoPluginDesc *pExportPlugin,
                                   void *pExportHandle, HWND hwndProgress)
{
    VukoLog("[SaveChannelSetToOpenHandle] : Enter\n");
    if (!pChannelSet || !pExportPlugin || !pExportPlugin->TypeSpecific.Export.fnWrite)
        return 0;
    const int64_t C = VukoChannelSets_CountChannels(pChannelSet);
    const int64_t b = (pChannelSet->Format.iBits + 7) / 8;
    const int64_t i64FrameBytes = b * C;
    int64_t S = C > 0 ? 131072 / b / C : 0;
    if (S < 1)
        S = 1;
    uint8_t *pBuffer = (uint8_t *)VukoMalloc((size_t)(C > 0 ? S * i64FrameBytes : 1));
    if (!pBuffer) {
        VukoLog("[SaveChannelSetToOpenHandle] : Out of memory to allocate pchReadBuffer!\n");
        return 0;
    }
    /* The longest channel's current length: the set's own field is only
     * refreshed by the redraw pass. */
    int64_t L = 0;
    for (VukoChannel *p = pChannelSet->pChannelListHead; p; p = p->pNext) {
        if (VukoRequestMutexSem(p->hmtxChunks, SEM_INDEFINITE_WAIT) != VUKO_NO_ERROR)
            continue;
        if (p->i64Length > L)
            L = p->i64Length;
        VukoReleaseMutexSem(p->hmtxChunks);
    }
    auto fnWrite = pExportPlugin->TypeSpecific.Export.fnWrite;
    for (int64_t p = 0; C > 0 && p < L;) {
        const int64_t k = L - p < S ? L - p : S;
        int64_t n = 0;
        int32_t bMissing = 0;
        int32_t rc = VukoReadPackedSamplesChecked(pChannelSet, p, k, pBuffer, &pChannelSet->Format,
                                                  &n, &bMissing);
        if (rc != VUKO_NOERROR || bMissing || n < k) {
            VukoFree(pBuffer);
            VukoLog("[SaveChannelSetToOpenHandle] : Error reading samples of channel-set!\n");
            return 0;
        }
        p += k;
        VukoLog("[SaveChannelSetToOpenHandle] : Progress: %d%%\n", (int32_t)(p * 100 / L));
        VukoScreenHooks_SetSaveProgress(hwndProgress, (int32_t)(p * 99 / L));
        if (fnWrite(pExportHandle, pBuffer, k * i64FrameBytes) != k * i64FrameBytes) {
            VukoFree(pBuffer);
            VukoLog("[SaveChannelSetToOpenHandle] : Error from fnWrite() of export plugin!\n");
            return 0;
        }
    }
    VukoFree(pBuffer);
    VukoLog("[SaveChannelSetToOpenHandle] : Done\n");
    return 1;
}
