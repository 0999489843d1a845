#include "ClipboardOps.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <vector>

#include "ClipboardBlocks.h"
#include "ClipboardProgress.h"
#include "VukoLog.h"
#include "VukoPM.h"
#include "VukoPluginKit.h"

VukoPluginHelpers g_ClipboardHelpers;

namespace {

const char kOutOfMemory[] = "Out of memory!\nOperation cancelled.";
const char kReadError[] = "Error reading samples!\nOperation cancelled.";

struct FreeDeleter {
    void operator()(VukoSample *p) const { free(p); }
};
using SampleBuffer = std::unique_ptr<VukoSample[], FreeDeleter>;

struct ClipElement {
    VukoFormat Format{};
    int64_t i64Count = 0;
    SampleBuffer pSamples; /* NULL when the count is 0 */
};

/* The clipboard: written by the worker's actions only; the count is also
 * read by the menu on the interface thread. */
std::vector<ClipElement> g_aClipboard;
std::atomic<int32_t> g_iClipboardElements{0};

void StoreClipboard(std::vector<ClipElement> &&aElements)
{
    g_aClipboard = std::move(aElements);
    g_iClipboardElements = static_cast<int32_t>(g_aClipboard.size());
}

void ShowError(const char *pchMessage)
{
    VukoPluginShowError(pchMessage, "Clipboard plugin error");
}

void ShowWarning(const char *pchMessage)
{
    VukoLog("WarningMsg: %s\n", pchMessage);
    VukoMessageBox(HWND_DESKTOP, pchMessage, "Clipboard plugin warning",
                   VUKO_MB_OK | VUKO_MB_WARNING | VUKO_MB_MOVEABLE);
}

/* One run of a channel that goes into an element. */
struct Piece {
    int64_t i64Pos;
    int64_t i64Count;
    int64_t i64Offset = 0; /* index in the element's buffer, set by the read */
};

/* A channel's part of an operation; pieces in ascending order. */
struct ChannelWork {
    VukoChannel *pChannel = nullptr;
    ClipElement Element;
    std::vector<Piece> aPieces;
    /* Cut: pieces fully deleted, counted from the last one, and the samples
     * deleted of the piece before them when its delete failed part-way. */
    size_t nDeleted = 0;
    int64_t i64PartlyDeleted = 0;
};

struct SelectionSnapshot {
    std::vector<Piece> aPieces;
    int64_t i64SelectedLength = 0;
};

/* The shown selection, copied under its lock. */
SelectionSnapshot SnapshotShownSelection(VukoChannel *pChannel)
{
    SelectionSnapshot snapshot;
    if (VukoRequestMutexSem(pChannel->hmtxShownRegions, SEM_INDEFINITE_WAIT) != VUKO_NO_ERROR)
        return snapshot;
    try {
        snapshot.i64SelectedLength = pChannel->i64SelectedLength;
        for (VukoSelectedRegion *pRegion = pChannel->pShownRegions; pRegion;
             pRegion = pRegion->pNext)
            snapshot.aPieces.push_back(
                {pRegion->i64StartPos, pRegion->i64EndPos - pRegion->i64StartPos + 1});
    } catch (...) {
        VukoReleaseMutexSem(pChannel->hmtxShownRegions);
        throw;
    }
    VukoReleaseMutexSem(pChannel->hmtxShownRegions);
    return snapshot;
}

/* Selected positions beyond the channel's end hold no samples: a cut or
 * delete takes only the part of each region that exists (a region may
 * reach past the end of a channel shorter than its channel-set). */
void ClipToChannel(std::vector<Piece> &aPieces, int64_t i64Length)
{
    std::vector<Piece> aClipped;
    for (Piece piece : aPieces) {
        piece.i64Count = std::min(piece.i64Count, i64Length - piece.i64Pos);
        if (piece.i64Count > 0)
            aClipped.push_back(piece);
    }
    aPieces = std::move(aClipped);
}

/* What will be read from the channel, and the element's size. */
void PlanChannel(ChannelWork &work, ClipSource source, ClipMode mode)
{
    VukoChannel *pChannel = work.pChannel;
    work.Element.Format = pChannel->Format;
    if (source == ClipSource::WholeChannel) {
        work.Element.i64Count = std::max<int64_t>(pChannel->i64Length, 0);
        if (work.Element.i64Count > 0)
            work.aPieces.push_back({0, work.Element.i64Count});
        return;
    }
    SelectionSnapshot snapshot = SnapshotShownSelection(pChannel);
    if (snapshot.i64SelectedLength <= 0)
        return;
    for (const Piece &piece : snapshot.aPieces)
        work.Element.i64Count += piece.i64Count;
    if (pChannel->i64Length > 0)
        work.aPieces = std::move(snapshot.aPieces);
    if (mode != ClipMode::Copy)
        ClipToChannel(work.aPieces, pChannel->i64Length);
}

bool AllocateElement(ClipElement &element)
{
    if (element.i64Count <= 0)
        return true;
    if (static_cast<uint64_t>(element.i64Count) > SIZE_MAX / sizeof(VukoSample))
        return false;
    element.pSamples.reset(static_cast<VukoSample *>(
        calloc(static_cast<size_t>(element.i64Count), sizeof(VukoSample))));
    return element.pSamples != nullptr;
}

/* A copy takes what a read delivered (the pieces follow one another in the
 * element) and fails only on a read that gave nothing. A cut or delete
 * needs every sample it is going to remove, so any short read fails it. */
bool ReadChannel(ChannelWork &work, ClipMode mode)
{
    int64_t i64Offset = 0;
    for (Piece &piece : work.aPieces) {
        int64_t i64Read = 0;
        int32_t rc = g_ClipboardHelpers.ReadSamples(work.pChannel, piece.i64Pos, piece.i64Count,
                                                    work.Element.pSamples.get() + i64Offset,
                                                    &i64Read);
        piece.i64Offset = i64Offset;
        if (mode == ClipMode::Copy) {
            if (i64Read <= 0)
                return false;
            i64Offset += std::min(i64Read, piece.i64Count);
        } else {
            if (rc != VUKO_NO_ERROR || i64Read != piece.i64Count)
                return false;
            i64Offset += piece.i64Count;
        }
    }
    return true;
}

/* Reads the pieces of the first nChannels works on the block service;
 * returns how many channels, from the first, were read. A channel whose
 * blocks did not all arrive is read again piece by piece when it is
 * copied, which keeps what each read delivered; a cut or delete stops
 * there. */
size_t ReadChannels(std::vector<ChannelWork> &aWork, size_t nChannels, ClipMode mode)
{
    if (!ClipboardHasBlockService()) {
        for (size_t i = 0; i < nChannels; i++)
            if (!ReadChannel(aWork[i], mode))
                return i;
        return nChannels;
    }
    std::vector<ClipboardRun> aRuns;
    std::vector<size_t> anChannelOfRun;
    for (size_t i = 0; i < nChannels; i++) {
        ChannelWork &work = aWork[i];
        int64_t i64Offset = 0;
        for (Piece &piece : work.aPieces) {
            piece.i64Offset = i64Offset;
            aRuns.push_back({work.pChannel, piece.i64Pos, piece.i64Count,
                             work.Element.pSamples.get() + i64Offset});
            anChannelOfRun.push_back(i);
            i64Offset += piece.i64Count;
        }
    }
    std::vector<char> abWhole;
    if (ClipboardReadRuns(aRuns, abWhole) == VUKO_NO_ERROR)
        return nChannels;
    std::vector<char> abChannelWhole(nChannels, 1);
    for (size_t r = 0; r < aRuns.size(); r++)
        if (!abWhole[r])
            abChannelWhole[anChannelOfRun[r]] = 0;
    for (size_t i = 0; i < nChannels; i++) {
        if (abChannelWhole[i])
            continue;
        if (mode != ClipMode::Copy)
            return i;
        ClipElement &element = aWork[i].Element;
        memset(element.pSamples.get(), 0, static_cast<size_t>(element.i64Count) * sizeof(VukoSample));
        if (!ReadChannel(aWork[i], mode))
            return i;
    }
    return nChannels;
}

/* Deletes the pieces from the last to the first, so the positions of the
 * pieces not yet deleted stay valid. */
bool DeleteChannelPieces(ChannelWork &work)
{
    for (size_t i = work.aPieces.size(); i-- > 0;) {
        const Piece &piece = work.aPieces[i];
        int64_t i64Deleted = 0;
        int32_t rc = g_ClipboardHelpers.DeleteSamples(work.pChannel, piece.i64Pos, piece.i64Count,
                                                      &i64Deleted);
        if (rc != VUKO_NO_ERROR || i64Deleted != piece.i64Count) {
            /* The service removes a leading part of the run when it stops. */
            work.i64PartlyDeleted = std::clamp<int64_t>(i64Deleted, 0, piece.i64Count);
            return false;
        }
        work.nDeleted++;
    }
    return true;
}

/* Puts the deleted samples back where they were, from the lowest position
 * up, so each insertion finds the samples before it in place. */
void RestoreChannelPieces(ChannelWork &work)
{
    size_t nPieces = work.aPieces.size();
    size_t iFirstDeleted = nPieces - work.nDeleted;
    auto insert = [&work](const Piece &piece, int64_t i64Count) {
        int64_t i64Inserted = 0;
        if (g_ClipboardHelpers.InsertSamples(work.pChannel, piece.i64Pos, i64Count,
                                             work.Element.pSamples.get() + piece.i64Offset,
                                             &i64Inserted) != VUKO_NO_ERROR)
            VukoLog("[Clipboard] : Could not restore %lld samples at %lld!\n",
                    static_cast<long long>(i64Count), static_cast<long long>(piece.i64Pos));
    };
    if (work.i64PartlyDeleted > 0 && iFirstDeleted > 0)
        insert(work.aPieces[iFirstDeleted - 1], work.i64PartlyDeleted);
    for (size_t i = iFirstDeleted; i < nPieces; i++)
        insert(work.aPieces[i], work.aPieces[i].i64Count);
    work.nDeleted = 0;
    work.i64PartlyDeleted = 0;
}

/* All channels or none: a failure puts back what was already deleted. */
bool DeleteAllPieces(std::vector<ChannelWork> &aWork)
{
    for (size_t i = 0; i < aWork.size(); i++) {
        if (!DeleteChannelPieces(aWork[i])) {
            for (size_t j = 0; j <= i; j++)
                RestoreChannelPieces(aWork[j]);
            return false;
        }
    }
    return true;
}

int64_t SelectedLengthOf(VukoChannel *pChannel)
{
    return SnapshotShownSelection(pChannel).i64SelectedLength;
}

std::vector<VukoChannel *> ChannelsOf(VukoChannelSet *pChannelSet)
{
    std::vector<VukoChannel *> aChannels;
    for (VukoChannel *pChannel = pChannelSet->pChannelListHead; pChannel;
         pChannel = pChannel->pNext)
        aChannels.push_back(pChannel);
    return aChannels;
}

int32_t InsertElement(VukoChannel *pChannel, ClipElement &element)
{
    if (element.i64Count <= 0)
        return VUKO_NO_ERROR;
    int64_t i64Inserted = 0;
    return g_ClipboardHelpers.InsertSamples(pChannel, pChannel->i64CurrentPosition,
                                            element.i64Count, element.pSamples.get(),
                                            &i64Inserted);
}

/* Each element at its channel's position marker; elements without samples
 * leave their channel alone. On the block service all channels at once
 * (a failure rolls the host's step back); without it one after the other,
 * stopping at the first failure. */
int32_t InsertElements(const std::vector<std::pair<VukoChannel *, ClipElement *>> &aPairs)
{
    if (!ClipboardHasBlockService()) {
        for (const auto &[pChannel, pElement] : aPairs) {
            int32_t rc = InsertElement(pChannel, *pElement);
            if (rc != VUKO_NO_ERROR)
                return rc;
        }
        return VUKO_NO_ERROR;
    }
    std::vector<ClipboardRun> aRuns;
    for (const auto &[pChannel, pElement] : aPairs)
        if (pElement->i64Count > 0)
            aRuns.push_back({pChannel, pChannel->i64CurrentPosition, pElement->i64Count,
                             pElement->pSamples.get()});
    return aRuns.empty() ? VUKO_NO_ERROR : ClipboardInsertRuns(aRuns);
}

} // namespace

int32_t ClipboardQueryElementCount(void) { return g_iClipboardElements.load(); }

void ClipboardEmpty(void) { StoreClipboard({}); }

int32_t ClipboardHasCommittedSelection(VukoChannel *pChannel)
{
    if (!pChannel ||
        VukoRequestMutexSem(pChannel->hmtxCommittedRegions, SEM_INDEFINITE_WAIT) != VUKO_NO_ERROR)
        return 0;
    int32_t bHas = pChannel->pCommittedRegions ? 1 : 0;
    VukoReleaseMutexSem(pChannel->hmtxCommittedRegions);
    return bHas;
}

int32_t ClipboardCopy(const VukoPopupMenuContext *pContext, int32_t bChannelSet,
                      ClipSource source, ClipMode mode, HWND hwndOwner)
{
    std::vector<VukoChannel *> aChannels;
    if (bChannelSet) {
        if (!pContext->pChannelSet)
            return 0;
        aChannels = ChannelsOf(pContext->pChannelSet);
    } else {
        if (!pContext->pChannel)
            return 0;
        if (source == ClipSource::Selection && SelectedLengthOf(pContext->pChannel) <= 0)
            return 0;
        aChannels.push_back(pContext->pChannel);
    }
    if (mode != ClipMode::DeleteOnly)
        ClipboardEmpty();

    /* Everything that allocates happens before the first sample is
     * deleted. */
    std::vector<ChannelWork> aWork;
    aWork.reserve(aChannels.size());
    std::vector<ClipElement> aElements;
    aElements.reserve(aChannels.size());

    const char *pchError = nullptr;
    ClipboardProgress progress(hwndOwner);
    for (VukoChannel *pChannel : aChannels) {
        ChannelWork work;
        work.pChannel = pChannel;
        PlanChannel(work, source, mode);
        if (!AllocateElement(work.Element)) {
            pchError = kOutOfMemory;
            break;
        }
        aWork.push_back(std::move(work));
    }
    /* The channels before a failure stay, as when they are done one after
     * the other. */
    const size_t nRead = ReadChannels(aWork, aWork.size(), mode);
    if (nRead < aWork.size()) {
        pchError = kReadError;
        aWork.resize(nRead);
    }
    if (!pchError && mode != ClipMode::Copy && !DeleteAllPieces(aWork))
        pchError = kOutOfMemory;
    progress.Stop();

    /* A failed copy of a channel-set keeps the channels done before; a
     * failed cut keeps nothing (its samples are all back in place). */
    bool bKeep = mode == ClipMode::Cut ? !pchError : mode == ClipMode::Copy;
    if (bKeep) {
        for (ChannelWork &work : aWork)
            aElements.push_back(std::move(work.Element));
        StoreClipboard(std::move(aElements));
    }
    if (pchError) {
        ShowError(pchError);
        return 0;
    }
    return 1;
}

int32_t ClipboardPaste(const VukoPopupMenuContext *pContext, HWND hwndOwner)
{
    if (g_aClipboard.empty()) {
        ShowError("Clipboard is empty!\nOperation cancelled.");
        return 0;
    }
    if (g_aClipboard.size() == 1) {
        if (!pContext->pChannel) {
            ShowError("There is no current channel to paste into!\nOperation cancelled.");
            return 0;
        }
        ClipboardProgress progress(hwndOwner);
        int32_t rc = InsertElements({{pContext->pChannel, &g_aClipboard.front()}});
        progress.Stop();
        if (rc != VUKO_NO_ERROR) {
            ShowError("Could not insert samples into current channel!");
            return 0;
        }
        return 1;
    }
    if (!pContext->pChannelSet) {
        ShowError("There is no current channel-set to paste into!\nOperation cancelled.");
        return 0;
    }
    ClipboardProgress progress(hwndOwner);
    std::vector<std::pair<VukoChannel *, ClipElement *>> aPairs;
    VukoChannel *pChannel = pContext->pChannelSet->pChannelListHead;
    for (ClipElement &element : g_aClipboard) {
        if (!pChannel)
            break;
        aPairs.push_back({pChannel, &element});
        pChannel = pChannel->pNext;
    }
    if (InsertElements(aPairs) != VUKO_NO_ERROR) {
        progress.Stop();
        ShowError("Could not insert samples into channel!");
        return 0;
    }
    if (aPairs.size() < g_aClipboard.size()) {
        progress.Stop();
        ShowWarning("There are less channels in current channel-set than in clipboard.\n"
                    "Operation only partially done.");
    }
    return 1;
}
