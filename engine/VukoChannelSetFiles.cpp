/* Channel-sets and their files: a channel-set made from an import
 * plugin's open handle, rebuilt from a re-opened handle (after a save over
 * its file), written into an export handle. */
#include "VukoChannelSets.h"

#include <inttypes.h>
#include <string.h>

#include "VukoChannelSetsInternal.h"
#include "VukoConfig.h"
#include "VukoHelpers.h"
#include "VukoHistory.h"
#include "VukoJournal.h"
#include "VukoKeys.h"
#include "VukoLog.h"
#include "VukoMemory.h"
#include "VukoPeaks.h"
#include "VukoPM.h"
#include "VukoPlatform.h"
#include "VukoScreenHooks.h"
#include "VukoSelection.h"

namespace {

/* Channels of a file the engine reads, at most. */
constexpr int32_t MAX_FILE_CHANNELS = 1024;

/* Replaces a channel's chunks by one file chunk of the handle (or none when
 * out of memory, which leaves the channel empty). */
void GiveSingleFileChunk(VukoChannel *pChannel, VukoPluginDesc *pPlugin, VukoOpenHandle *pHandle,
                         int32_t iChannelNum, int64_t i64Length, bool bWarnIfNotEmpty)
{
    // The list is swapped under the channel's chunk mutex, so code holding that mutex sees chunks
    // and length change together. If the mutex cannot be taken, the channel keeps its old content.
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
        VukoCopyCut(pChannel->achName, sizeof(pChannel->achName), pHandle->apchChannelNames[i]);
}

// Both tests are needed: the format check sees frequency, bits and signedness but not the channel
// count, which VukoHandleFrameSize limits. A true result also guarantees a non-zero frame size for
// the division in PageSizeInFrames.
bool HandleLayoutReadable(const VukoOpenHandle *pHandle)
{
    VukoFormat Format = {pHandle->iFrequency, pHandle->iBits, pHandle->iIsSigned};
    return VukoFormatIsReadable(Format) && VukoHandleFrameSize(pHandle) > 0;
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
    // The seek result is taken as the last byte's offset, so 1 is added; a result of -1 gives size
    // 0.
    int64_t i64Size = Import.fnSeek(pHandle, 0, VUKO_SEEK_END) + 1;
    if (i64Size < 0)
        i64Size = 0;
    // With 16-bit stereo f is 4, so 10 bytes give 10 / 2 / 2 = 2 frames and the odd 2 bytes are
    // not counted.
    int64_t L = f > 0 ? i64Size / (pHandle->iBits / 8) / pHandle->iChannels : 0;
    if (L > 0) {
        uint8_t abFrame[4 * MAX_FILE_CHANNELS];
        int64_t J = VukoDirect_SeekNRead(Import.fnSeek, Import.fnRead, pHandle, (L - 1) * f, abFrame,
                                         f);
        // If only 3 bytes of the second 4-byte frame arrive, the size becomes 4 + 3 = 7 and one
        // frame is left. Only the last frame is tried, so at most one is dropped.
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
    // A 4096-byte setting with 6-byte frames gives 682 * 6 = 4092. When one frame is larger than
    // the setting the quotient is 0, and the page then holds exactly one frame. f must not be 0.
    int64_t P = (i64Configured / f) * f;
    return (uint32_t)(P < f ? f : P);
}

// Needs pOpenHandle already set and its layout checked, since the frame size is a divisor here.
// Settings of zero or less fall back to 4096 bytes and 2048 pages.
void CacheSettingsFromConfiguration(VukoChannelSet *pChannelSet)
{
    VukoChannelSetCache &Cache = pChannelSet->Cache;
    const int64_t f = VukoHandleFrameSize(pChannelSet->pOpenHandle);
    const uint32_t uiConfigured =
        VukoConfiguration.Cache_uiCachePageSize > 0 ? (uint32_t)VukoConfiguration.Cache_uiCachePageSize
                                                    : 4096u;
    // The unrounded value is kept so that UpdateReOpenedChannelSet can round it afresh for another
    // frame size; rounding an already rounded size could shrink it a little each time.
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

// Ends the life of a handle that was handed over: its format keys are freed first, because they
// are reached through the handle, then it is closed. Callers pass the null result straight on.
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

} // namespace

// Bytes of one sample for every channel, packed: 24-bit stereo gives 3 * 2 = 6. Zero stands for a
// null handle or a layout the engine does not read, so it must be ruled out before dividing.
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

// Works from achFileName, so VukoChannelSet_AdoptFile stores the new name before the update that
// calls this.
void VukoChannelSet_RecordFileIdentity(VukoChannelSet *pChannelSet)
{
    if (pChannelSet)
        VukoQueryFileIdentity(pChannelSet->achFileName,
                              &VukoChannelSetPrivateOf(pChannelSet)->OpenedFile);
}

// Takes over the handle in either case: on success the new channel-set holds it, on failure
// RefuseOpenHandle closes it and the result is null. Callers must not close it themselves after a
// failure.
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
                         pchFileName) != VUKO_NO_ERROR)
        return RefuseOpenHandle(pImportPlugin, pOpenHandle);
    // The set does not hold the handle yet, so deleting the set here leaves the handle for
    // RefuseOpenHandle to close once.
    if (!VukoChannelSets_LockList()) {
        VukoHelper_Global_DeleteChannelSet(pSet, 0, 0);
        return RefuseOpenHandle(pImportPlugin, pOpenHandle);
    }
    pSet->pImportPlugin = pImportPlugin;
    pSet->pOpenHandle = pOpenHandle;
    VukoChannelSet_RecordFileIdentity(pSet);
    CacheSettingsFromConfiguration(pSet);
    // The keys move to the set; clearing the handle's pointer keeps a later close path from
    // freeing them a second time.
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

// Brings the set in line with what its handle now holds. An unreadable layout gives 0 with the
// channels emptied. The list lock is not taken here; VukoChannelSet_AdoptFile holds it around its
// call.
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
    /* The file as this program wrote it. */
    VukoChannelSet_RecordFileIdentity(pChannelSet);
    // Cached pages hold bytes of the previous stream, so they are dropped before samples are read
    // again. The page size then follows the new frame: a configured 4096 stays 4096 for 16-bit
    // stereo but becomes 4092 for 24-bit stereo.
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

    // Three passes share i: channels present on both sides are refilled and keep their names,
    // surplus ones are removed, lacking ones are created. With 4 channels in the set and 2 in the
    // file, channels 2 and 3 go; with 1 and 3, channels 1 and 2 are added.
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
        if (DeleteChannel(pChannel) != VUKO_NO_ERROR)
            EmptyChannel(pChannel); /* in use: keep it, but without the old stream's chunks */
        pChannel = pNext;
    }
    VukoChannel *pFirst = pChannelSet->pChannelListHead;
    for (; i < pHandle->iChannels; i++) {
        VukoLog("Creating new channel num %d\n", i);
        VukoChannel *pNew = nullptr;
        // On failure the loop goes on with the next number. Chunks are given i, not the list
        // position, so later channels still read their own data.
        if (CreateChannel(pChannelSet, (VukoChannel *)VUKO_INSERT_LAST, nullptr, &pNew) !=
            VUKO_NO_ERROR)
            continue;
        CopyChannelName(pNew, pHandle, i);
        pNew->Format = pChannelSet->Format;
        // New channels open on the same sample range as the first one. If the set had no channels
        // left, the first one created serves as the model for the rest.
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

namespace {

/* The journal's samples wait while a save writes. */
struct SavingMark {
    SavingMark() { VukoJournal_NoteSaving(1); }
    ~SavingMark() { VukoJournal_NoteSaving(0); }
    SavingMark(const SavingMark &) = delete;
    SavingMark &operator=(const SavingMark &) = delete;
};

} // namespace

// Passes the set to fnWrite block by block, as packed frames in the set's own Format, and returns
// 1 only when each block was read and written in full. The export handle is not closed here, not
// even on failure, when part of the data may already be written.
int32_t SaveChannelSetToOpenHandle(VukoChannelSet *pChannelSet, VukoPluginDesc *pExportPlugin,
                                   void *pExportHandle, HWND hwndProgress)
{
    VukoLog("[SaveChannelSetToOpenHandle] : Enter\n");
    // Declared before the first return so that the destructor ends the saving state on every way
    // out.
    const SavingMark Saving;
    if (!pChannelSet || !pExportPlugin || !pExportPlugin->TypeSpecific.Export.fnWrite)
        return 0;
    const int64_t C = VukoChannelSets_CountChannels(pChannelSet);
    const int64_t b = (pChannelSet->Format.iBits + 7) / 8;
    const int64_t i64FrameBytes = b * C;
    // Frames per block of at most 131072 bytes: 16-bit stereo gives 131072 / 2 / 2 = 32768. When a
    // single frame exceeds that, the minimum of 1 keeps the loop moving.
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
        // The last block is shorter: 70000 frames with S = 32768 go out as 32768, 32768 and 4464.
        const int64_t k = L - p < S ? L - p : S;
        int64_t n = 0;
        int32_t bMissing = 0;
        int32_t rc = VukoReadPackedSamplesChecked(pChannelSet, p, k, pBuffer, &pChannelSet->Format,
                                                  &n, &bMissing);
        if (rc != VUKO_NO_ERROR || bMissing || n < k) {
            VukoFree(pBuffer);
            VukoLog("[SaveChannelSetToOpenHandle] : Error reading samples of channel-set!\n");
            return 0;
        }
        p += k;
        VukoLog("[SaveChannelSetToOpenHandle] : Progress: %d%%\n", (int32_t)(p * 100 / L));
        // The scale ends at 99, not 100, because the block counted here has still to be handed to
        // fnWrite.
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

// Points a listed set at another open file and marks it unmodified. Once plugin and handle are
// both non-null the new handle is consumed: the set holds it on success, Refuse closes it on
// failure. The old handle is dealt with last, by closing it or leaving it to the edit history.
int32_t VukoChannelSet_AdoptFile(VukoChannelSet *pChannelSet, const char *pchFileName,
                                 VukoPluginDesc *pImportPlugin, VukoOpenHandle *pOpenHandle)
{
    if (!pImportPlugin || !pOpenHandle)
        return 0;
    auto Refuse = [&] {
        DeleteAllKeys(&pOpenHandle->pFormatKeys);
        if (pImportPlugin->TypeSpecific.Import.fnClose)
            pImportPlugin->TypeSpecific.Import.fnClose(pOpenHandle);
        return 0;
    };
    // A name that does not fit is refused, since VukoCopyCut would store a shortened path.
    if (!pChannelSet || !pchFileName || strlen(pchFileName) >= sizeof(pChannelSet->achFileName) ||
        !pImportPlugin->TypeSpecific.Import.fnSeek || !pImportPlugin->TypeSpecific.Import.fnRead ||
        !HandleLayoutReadable(pOpenHandle))
        return Refuse();
    if (!VukoChannelSets_LockList())
        return Refuse();
    // Checked under the list lock, which then stays held until the switch is complete, so the
    // answer still holds while the set is changed.
    if (!VukoChannelSets_IsListedLocked(pChannelSet)) {
        VukoChannelSets_UnlockList();
        return Refuse();
    }
    VukoPluginDesc *pOldPlugin = pChannelSet->pImportPlugin;
    VukoOpenHandle *pOldHandle = pChannelSet->pOpenHandle;
    // Plugin and handle change together under the read lock, so a reader holding it does not pair
    // the old plugin with the new handle. The lock is released before UpdateReOpenedChannelSet,
    // which takes it itself.
    VukoChannelSet_LockReads(pChannelSet);
    pChannelSet->pImportPlugin = pImportPlugin;
    pChannelSet->pOpenHandle = pOpenHandle;
    VukoCopyCut(pChannelSet->achFileName, sizeof(pChannelSet->achFileName), pchFileName);
    if (pOpenHandle->pchChannelSetName && pOpenHandle->pchChannelSetName[0])
        VukoCopyCut(pChannelSet->achName, sizeof(pChannelSet->achName), pOpenHandle->pchChannelSetName);
    VukoChannelSet_UnlockReads(pChannelSet);
    /* A channel-set that read no file had no cache for one. */
    if (!pOldHandle)
        CacheSettingsFromConfiguration(pChannelSet);
    // Must run before the old handle is closed below, because the channels' file chunks refer to
    // that handle until they are replaced here.
    UpdateReOpenedChannelSet(pChannelSet, 0);
    pChannelSet->bModified = 0;
    VukoHistory_MarkSaved(pChannelSet);
    bChannelSetListChanged = 1;
    /* No chunk reads the old file any more, unless the edit history does
     * (it keeps the handle then). */
    if (pOldPlugin && pOldHandle && !VukoHistory_KeepRetiredSource(pChannelSet, pOldPlugin, pOldHandle)) {
        // The read lock keeps this close from overlapping a read made under the same lock.
        VukoChannelSet_LockReads(pChannelSet);
        DeleteAllKeys(&pOldHandle->pFormatKeys);
        if (pOldPlugin->TypeSpecific.Import.fnClose)
            pOldPlugin->TypeSpecific.Import.fnClose(pOldHandle);
        VukoChannelSet_UnlockReads(pChannelSet);
    }
    VukoChannelSets_UnlockList();
    return 1;
}
