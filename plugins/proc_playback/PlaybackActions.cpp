/*
 * Builds the playback popup menu and turns a chosen entry into a running playback. PlayAction
 * gathers the channels and their start positions into a PlayContext, raises the channel-set's busy
 * counter and hands the context to StartPlayback with three callbacks. PlaySource then delivers
 * samples for one channel at a time, advancing that channel's position and marker, and goes on
 * from wherever the user has moved the marker. FinishPlayback lowers the counter and frees the
 * context; a start that is given up earlier does the same through Abandon.
 */
#include "PlaybackActions.h"

#include <stdlib.h>
#include <string.h>

#include "PlaybackConfig.h"
#include "PlaybackEngine.h"
#include "ProcPlaybackIDs.h"
#include "VukoLog.h"

VukoPluginHelpers g_PlaybackHelpers;

namespace {

char g_achStop[] = "Stop playback";
char g_achPlay[] = "Play";
char g_achSelectedChannel[] = "selected area of Channel";
char g_achWholeChannel[] = "whole Channel";
char g_achSelectedChannelSet[] = "selected area of Channel-Set";
char g_achWholeChannelSet[] = "whole Channel-Set";

const char kOutOfMemory[] = "Out of memory!\nOperation failed!";
const char kCouldNotStart[] =
    "Could not start playback!\n\nMake sure that the plugin is correctly configured, and\nthe "
    "selected audio device supports the playback of this number\nof channels!";

/* What a playback plays and where each channel goes on. */
struct PlayContext {
    int32_t bSelectedOnly;
    int32_t bFromMarker;
    int32_t iNumChannels;
    // This array and the two below have iNumChannels elements each, and one index means the same
    // channel in all three.
    VukoChannel **apChannels;
    int64_t *ai64Positions;
    /* Per channel, the marker position this playback asked for last; any
     * other requested position was set by the user and is taken as a seek
     * (not in slow machine mode, which keeps to its own positions). */
    int64_t *ai64MarkerRequests;
    // Read from the configuration once, when playback starts, so a later change of the setting
    // takes effect with the next playback.
    int32_t bFollowUserSeeks;
};

/* ---- popup entries --------------------------------------------------------- */

bool AddEntry(VukoPopupMenuEntry **ppEntries, int32_t *piCount, char *pchText, int32_t iID,
              int32_t iStyle)
{
    // The result goes into a variable of its own: when realloc fails, the old list is still valid
    // and *ppEntries still points to it, so the caller can free it. For the first entry *ppEntries
    // must be null, which makes realloc act like malloc.
    auto *pGrown = static_cast<VukoPopupMenuEntry *>(
        realloc(*ppEntries, static_cast<size_t>(*piCount + 1) * sizeof(VukoPopupMenuEntry)));
    if (!pGrown)
        return false;
    pGrown[*piCount] = VukoPopupMenuEntry{pchText, iID, iStyle};
    *ppEntries = pGrown;
    (*piCount)++;
    return true;
}

// A mutex that cannot be had counts as no selection, so the menu just leaves the entry out.
bool HasCommittedSelection(VukoChannel *pChannel)
{
    if (VukoRequestMutexSem(pChannel->hmtxCommittedRegions, SEM_INDEFINITE_WAIT) != VUKO_NO_ERROR)
        return false;
    bool bSelected = pChannel->pCommittedRegions != nullptr;
    VukoReleaseMutexSem(pChannel->hmtxCommittedRegions);
    return bSelected;
}

bool AnyCommittedSelection(VukoChannelSet *pChannelSet)
{
    for (VukoChannel *p = pChannelSet->pChannelListHead; p; p = p->pNext)
        if (HasCommittedSelection(p))
            return true;
    return false;
}

int32_t TopEntries(VukoPopupMenuContext *pContext, int32_t *piCount,
                   VukoPopupMenuEntry **ppEntries)
{
    const bool bPlaying = PlaybackIsPlaying();
    /* Nothing to play on the empty main window; stopping works anywhere. */
    if (!bPlaying && !pContext->pChannelSet)
        return 0;
    // One entry at most: Stop while something plays, otherwise the Play submenu, whose id comes
    // back to PlaybackGetPopupMenuEntries and leads to PlayEntries.
    bool bAdded = bPlaying ? AddEntry(ppEntries, piCount, g_achStop, PLAYBACK_ENTRY_STOP,
                                      VUKO_POPUP_STYLE_ACTION)
                           : AddEntry(ppEntries, piCount, g_achPlay, PLAYBACK_ENTRY_PLAY,
                                      VUKO_POPUP_STYLE_SUBMENU);
    if (!bAdded) {
        VukoLog("[GetPopupMenuEntries] : Warning, out of memory!\n");
        return 0;
    }
    return 1;
}

int32_t PlayEntries(VukoPopupMenuContext *pContext, int32_t *piCount,
                    VukoPopupMenuEntry **ppEntries)
{
    struct Candidate {
        bool bOffered;
        char *pchText;
        int32_t iID;
    };
    VukoChannel *pChannel = pContext->pChannel;
    VukoChannelSet *pChannelSet = pContext->pChannelSet;
    // The order of this table is the order in the menu. The null tests come first in each
    // condition, so the selection checks are not reached without a channel or channel-set.
    const Candidate aCandidates[] = {
        {pChannel && HasCommittedSelection(pChannel), g_achSelectedChannel,
         PLAYBACK_ENTRY_SELECTED_CHANNEL},
        {pChannel != nullptr, g_achWholeChannel, PLAYBACK_ENTRY_WHOLE_CHANNEL},
        {pChannelSet && AnyCommittedSelection(pChannelSet), g_achSelectedChannelSet,
         PLAYBACK_ENTRY_SELECTED_CHANNELSET},
        {pChannelSet != nullptr, g_achWholeChannelSet, PLAYBACK_ENTRY_WHOLE_CHANNELSET}};
    for (const Candidate &Entry : aCandidates) {
        if (Entry.bOffered &&
            !AddEntry(ppEntries, piCount, Entry.pchText, Entry.iID, VUKO_POPUP_STYLE_ACTION)) {
            // A partly built list is dropped whole, because a return of 0 must not leave entries
            // behind that nobody frees.
            free(*ppEntries);
            *ppEntries = nullptr;
            *piCount = 0;
            return 0;
        }
    }
    return 1;
}

/* ---- the sample source ----------------------------------------------------- */

bool ReadRequestedPosition(VukoChannel *pChannel, int32_t iTimeoutMs, int64_t *pi64Position)
{
    if (VukoRequestMutexSem(pChannel->hmtxRequest, iTimeoutMs) != VUKO_NO_ERROR)
        return false;
    *pi64Position = pChannel->i64RequestedPosition;
    VukoReleaseMutexSem(pChannel->hmtxRequest);
    return true;
}

// The request is noted only if the host accepted it. Were a refused one noted too, the channel's
// unchanged request would differ from it, and ReadPosition would take that for a seek by the user.
void MoveMarker(PlayContext *pPlay, int32_t i, int64_t i64Position)
{
    if (g_PlaybackHelpers.SetCurrentPosition(pPlay->apChannels[i], i64Position) == VUKO_NO_ERROR)
        pPlay->ai64MarkerRequests[i] = i64Position;
}

/* A marker that the user moved since the last read (never waits for the
 * request lock; a busy lock is looked at next time). */
int64_t ReadPosition(PlayContext *pPlay, int32_t i)
{
    int64_t i64Requested = 0;
    if (pPlay->bFollowUserSeeks &&
        ReadRequestedPosition(pPlay->apChannels[i], SEM_IMMEDIATE_RETURN, &i64Requested) &&
        i64Requested != pPlay->ai64MarkerRequests[i]) {
        // Example: playback last asked for 48000 and the user clicks at 96000. The values differ,
        // so playback goes on from 96000. Noting the new value as well keeps the same click from
        // being taken as a seek again on the next read.
        pPlay->ai64MarkerRequests[i] = i64Requested;
        pPlay->ai64Positions[i] = i64Requested;
    }
    return pPlay->ai64Positions[i];
}

/* The channel's length under its chunk lock (edits change it). */
int64_t ChannelLength(VukoChannel *pChannel)
{
    int64_t i64Length = 0;
    if (VukoRequestMutexSem(pChannel->hmtxChunks, SEM_INDEFINITE_WAIT) == VUKO_NO_ERROR) {
        i64Length = pChannel->i64Length;
        VukoReleaseMutexSem(pChannel->hmtxChunks);
    }
    return i64Length;
}

/* Up to i64Count samples from the position, up to the channel's end.
 * Samples that cannot be read just now (the file behind them is being
 * replaced by a save) come as silence and count as played: only the
 * channel's end ends the playback. */
int64_t ReadAt(VukoChannel *pChannel, int64_t i64Position, int64_t i64Count, VukoSample *pBuffer)
{
    // Example: with length 1000, position 900 and 256 samples wanted, 100 are left and k is 100.
    // At or beyond the end k is 0 or negative, and the returned 0 tells the caller that the
    // channel is finished.
    const int64_t i64Left = ChannelLength(pChannel) - i64Position;
    const int64_t k = i64Count < i64Left ? i64Count : i64Left;
    if (k <= 0)
        return 0;
    int64_t i64Read = 0;
    const int32_t rc = g_PlaybackHelpers.ReadSamples(pChannel, i64Position, k, pBuffer, &i64Read);
    if (rc == VUKO_ERROR_INVALIDPARAMETER || rc == VUKO_ERROR_COULDNOTGETSEMAPHORE)
        memset(pBuffer, 0, static_cast<size_t>(k) * sizeof(VukoSample));
    return k;
}

/* From the first shown region whose end is at or after the position, one
 * region after the other. Returns the samples delivered; *pi64Position
 * becomes the position after the last one. */
int64_t ReadSelected(VukoChannel *pChannel, int64_t *pi64Position, int64_t i64Count,
                     VukoSample *pBuffer)
{
    // The caller must hold hmtxShownRegions, since the region list is walked here without taking
    // the lock. ReadAt takes the chunk lock inside it, so code that needs both should keep to that
    // order.
    int64_t i64Delivered = 0;
    int64_t p = *pi64Position;
    VukoSelectedRegion *pRegion = pChannel->pShownRegions;
    // End positions are inclusive: a region that ends at 99 still has a sample to give at position
    // 99 and is skipped from 100 on.
    while (pRegion && pRegion->i64EndPos < p)
        pRegion = pRegion->pNext;
    for (; pRegion && i64Count > 0; pRegion = pRegion->pNext) {
        // A position in the gap before a region jumps to the region's start; one inside it carries
        // on from there.
        const int64_t i64From = p >= pRegion->i64StartPos ? p : pRegion->i64StartPos;
        // Example: regions 100 to 199 and 500 to 599, position 150, 80 samples wanted. The first
        // has room for 199 - 150 + 1 = 50, the second supplies the other 30 from 500 on, and the
        // position ends at 530.
        const int64_t i64Room = pRegion->i64EndPos - i64From + 1;
        const int64_t i64Read =
            ReadAt(pChannel, i64From, i64Room < i64Count ? i64Room : i64Count, pBuffer + i64Delivered);
        p = i64From + i64Read;
        // Nothing read means that the region starts at or past the channel's end, so the regions
        // are not followed any further.
        if (i64Read == 0)
            break;
        i64Delivered += i64Read;
        i64Count -= i64Read;
    }
    *pi64Position = p;
    return i64Delivered;
}

// Delivers up to i64Count samples of channel i into pBuffer and returns how many, 0 once there is
// nothing left. The channel's position is kept in the context between calls, so each call
// continues where the last one stopped.
int64_t PlaySource(void *pv, int32_t i, int64_t i64Count, VukoSample *pBuffer)
{
    auto *pPlay = static_cast<PlayContext *>(pv);
    if (!pPlay || i < 0 || i >= pPlay->iNumChannels || i64Count <= 0)
        return 0;
    VukoChannel *pChannel = pPlay->apChannels[i];
    // Comes before the read, so that a seek by the user already applies to this block.
    int64_t p = ReadPosition(pPlay, i);
    int64_t i64Delivered = 0;
    if (pPlay->bSelectedOnly &&
        VukoRequestMutexSem(pChannel->hmtxShownRegions, SEM_INDEFINITE_WAIT) == VUKO_NO_ERROR) {
        i64Delivered = ReadSelected(pChannel, &p, i64Count, pBuffer);
        pPlay->ai64Positions[i] = p;
        MoveMarker(pPlay, i, p);
        VukoReleaseMutexSem(pChannel->hmtxShownRegions);
        return i64Delivered;
    }
    i64Delivered = ReadAt(pChannel, p, i64Count, pBuffer);
    // At the end of the channel the position and the marker stay where they are.
    if (i64Delivered > 0) {
        p += i64Delivered;
        pPlay->ai64Positions[i] = p;
        MoveMarker(pPlay, i, p);
    }
    return i64Delivered;
}

/* ---- play and stop ------------------------------------------------------------ */

void *PreparePlayback(void *pStream) { return pStream; }

// Also fit for a half-built context: calloc left the missing arrays null, and free ignores null.
void FreePlayContext(PlayContext *pPlay)
{
    free(pPlay->ai64MarkerRequests);
    free(pPlay->ai64Positions);
    free(pPlay->apChannels);
    free(pPlay);
}

// Undoes what PlayAction set up. The channel-set is reached through the first channel, so the
// counter has to be lowered before the arrays are freed.
void FinishPlayback(void *pv)
{
    auto *pPlay = static_cast<PlayContext *>(pv);
    if (!pPlay)
        return;
    if (pPlay->iNumChannels > 0 && pPlay->apChannels && pPlay->apChannels[0])
        __atomic_sub_fetch(&pPlay->apChannels[0]->pChannelSet->iBusyCounter, 1, __ATOMIC_ACQ_REL);
    FreePlayContext(pPlay);
}

// Gives 0, the start of the channel, when there is no region or the lock cannot be had.
int64_t FirstShownRegionStart(VukoChannel *pChannel)
{
    int64_t i64Start = 0;
    if (VukoRequestMutexSem(pChannel->hmtxShownRegions, SEM_INDEFINITE_WAIT) == VUKO_NO_ERROR) {
        if (pChannel->pShownRegions)
            i64Start = pChannel->pShownRegions->i64StartPos;
        VukoReleaseMutexSem(pChannel->hmtxShownRegions);
    }
    return i64Start;
}

// A failed lock reads as length 0, which makes PlayAction decline to play the selection.
int64_t ShownSelectedLength(VukoChannel *pChannel)
{
    int64_t i64Length = 0;
    if (VukoRequestMutexSem(pChannel->hmtxShownRegions, SEM_INDEFINITE_WAIT) == VUKO_NO_ERROR) {
        i64Length = pChannel->i64SelectedLength;
        VukoReleaseMutexSem(pChannel->hmtxShownRegions);
    }
    return i64Length;
}

/* Where the user put the marker last; the start when it is at the end. */
int64_t MarkerStart(VukoChannel *pChannel)
{
    int64_t i64Marker = 0;
    // Valid markers run from 0 to length - 1: in a channel of 1000 samples 999 is kept, while 1000
    // starts over at 0. So does a request lock that stays busy for a second.
    if (!ReadRequestedPosition(pChannel, 1000, &i64Marker) || i64Marker < 0 ||
        i64Marker >= ChannelLength(pChannel))
        return 0;
    return i64Marker;
}

/* The markers go to where playback starts; what the channels ask for then
 * is this playback's own request. */
void PlaceMarkers(PlayContext *pPlay)
{
    for (int32_t i = 0; i < pPlay->iNumChannels; i++) {
        VukoChannel *pChannel = pPlay->apChannels[i];
        const int64_t i64Start = pPlay->bSelectedOnly ? FirstShownRegionStart(pChannel)
                                 : pPlay->bFromMarker ? MarkerStart(pChannel)
                                                      : 0;
        pPlay->ai64Positions[i] = i64Start;
        pPlay->ai64MarkerRequests[i] = i64Start;
        g_PlaybackHelpers.SetCurrentPosition(pChannel, i64Start);
        // The request is read back in case the channel holds another value than i64Start;
        // otherwise the first ReadPosition would mistake the difference for a seek. If the lock
        // times out, i64Start stays noted.
        ReadRequestedPosition(pChannel, 1000, &pPlay->ai64MarkerRequests[i]);
    }
}

int32_t PlayAction(int32_t iEntryID, VukoPopupMenuContext *pContext)
{
    const bool bWholeSet = iEntryID == PLAYBACK_ENTRY_SELECTED_CHANNELSET ||
                           iEntryID == PLAYBACK_ENTRY_WHOLE_CHANNELSET ||
                           iEntryID == PLAYBACK_ENTRY_FROM_MARKER_CHANNELSET;
    // Only the object that the entry works on has to exist, so a channel entry does not need
    // pContext->pChannelSet; the set is taken from the channel below.
    if (bWholeSet ? !pContext->pChannelSet : !pContext->pChannel)
        return 0;
    if (iEntryID == PLAYBACK_ENTRY_SELECTED_CHANNEL && ShownSelectedLength(pContext->pChannel) <= 0)
        return 0;
    if (PlaybackIsPlaying()) {
        PlaybackWarningMsg("Already playing, please stop the playback first!");
        return 0;
    }
    VukoChannelSet *pChannelSet = bWholeSet ? pContext->pChannelSet : pContext->pChannel->pChannelSet;
    auto *pPlay = static_cast<PlayContext *>(calloc(1, sizeof(PlayContext)));
    if (!pPlay) {
        PlaybackErrorMsg(kOutOfMemory);
        return 0;
    }
    // Raised before the channel list is walked and kept up for as long as the playback runs. From
    // here on each way out has to lower it exactly once, through Abandon or FinishPlayback.
    __atomic_add_fetch(&pChannelSet->iBusyCounter, 1, __ATOMIC_ACQ_REL);
    // Used until the channel array is filled; before that FinishPlayback has no first channel
    // through which to find the counter.
    auto Abandon = [&] {
        FreePlayContext(pPlay);
        __atomic_sub_fetch(&pChannelSet->iBusyCounter, 1, __ATOMIC_ACQ_REL);
    };
    pPlay->bSelectedOnly = iEntryID == PLAYBACK_ENTRY_SELECTED_CHANNEL ||
                           iEntryID == PLAYBACK_ENTRY_SELECTED_CHANNELSET;
    pPlay->bFromMarker = iEntryID == PLAYBACK_ENTRY_FROM_MARKER_CHANNELSET;
    pPlay->bFollowUserSeeks = !PlaybackConfig_Query().General_bSlowMachineMode;
    if (bWholeSet)
        for (VukoChannel *p = pChannelSet->pChannelListHead; p; p = p->pNext)
            pPlay->iNumChannels++;
    else
        pPlay->iNumChannels = 1;
    if (pPlay->iNumChannels == 0) {
        Abandon();
        PlaybackWarningMsg("Empty channel-sets cannot be played back!");
        return 0;
    }
    const size_t n = static_cast<size_t>(pPlay->iNumChannels);
    pPlay->apChannels = static_cast<VukoChannel **>(calloc(n, sizeof(VukoChannel *)));
    pPlay->ai64Positions = static_cast<int64_t *>(calloc(n, sizeof(int64_t)));
    pPlay->ai64MarkerRequests = static_cast<int64_t *>(calloc(n, sizeof(int64_t)));
    if (!pPlay->apChannels || !pPlay->ai64Positions || !pPlay->ai64MarkerRequests) {
        Abandon();
        PlaybackErrorMsg(kOutOfMemory);
        return 0;
    }
    if (bWholeSet) {
        size_t i = 0;
        // The bound on i keeps the array from being overrun should the list be longer now than
        // when it was counted.
        for (VukoChannel *p = pChannelSet->pChannelListHead; p && i < n; p = p->pNext)
            pPlay->apChannels[i++] = p;
    } else {
        pPlay->apChannels[0] = pContext->pChannel;
    }
    // Needs the filled channel array, and must precede StartPlayback because PlaySource reads the
    // positions set here.
    PlaceMarkers(pPlay);
    // Once this succeeds, the context belongs to the playback and must not be touched here any
    // more, as FinishPlayback may free it.
    if (StartPlayback(pPlay, PreparePlayback, PlaySource, FinishPlayback,
                      pChannelSet->Format.iFrequency, pPlay->iNumChannels))
        return 1;
    // After a failed start the context is still owned here, so the same function that ends a
    // playback gives back the counter and the memory.
    FinishPlayback(pPlay);
    PlaybackErrorMsg(kCouldNotStart);
    return 0;
}

} // namespace

int32_t PlaybackGetPopupMenuEntries(int32_t iEntryID, VukoPopupMenuContext *pContext,
                                    int32_t *piCount, VukoPopupMenuEntry **ppEntries)
{
    if (!pContext || !piCount || !ppEntries)
        return 0;
    *piCount = 0;
    *ppEntries = nullptr;
    // Both outputs have been reset by now, which AddEntry relies on: it grows the list from
    // *ppEntries and writes at index *piCount.
    switch (iEntryID) {
    case 0:
        return TopEntries(pContext, piCount, ppEntries);
    case PLAYBACK_ENTRY_PLAY:
        return PlayEntries(pContext, piCount, ppEntries);
    default:
        VukoLog("[GetPopupMenuEntries] : Invalid Menu ID!\n");
        return 0;
    }
}

// The list comes from realloc, so free is its counterpart. The texts are static and stay.
void PlaybackFreePopupMenuEntries(int32_t, VukoPopupMenuEntry *pEntries) { free(pEntries); }

int32_t PlaybackDoPopupMenuAction(int32_t iEntryID, VukoPopupMenuContext *pContext, HWND)
{
    VukoLog("[DoPopupMenuAction] : Enter, id = %d\n", iEntryID);
    if (!pContext)
        return 0;
    switch (iEntryID) {
    case PLAYBACK_ENTRY_SELECTED_CHANNEL:
    case PLAYBACK_ENTRY_SELECTED_CHANNELSET:
    case PLAYBACK_ENTRY_WHOLE_CHANNEL:
    case PLAYBACK_ENTRY_WHOLE_CHANNELSET:
    // PlayEntries does not list this id; it plays the whole channel-set, with each channel
    // starting at its own marker.
    case PLAYBACK_ENTRY_FROM_MARKER_CHANNELSET:
        return PlayAction(iEntryID, pContext);
    case PLAYBACK_ENTRY_STOP:
        // A failed stop is reported to the user by the warning, while the action itself still
        // counts as handled and returns 1.
        if (!HaltPlayback())
            PlaybackWarningMsg("Could not stop playback!");
        return 1;
    default:
        return 0;
    }
}
