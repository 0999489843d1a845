/* Select all, start and end, zoom steps around the marker, zoom to the
 * selection. The actions run on the interface thread with the list lock
 * held (VukoScreen_BindKey). */
#include "VukoViewKeys.h"

#include <QtGlobal>

#include "VukoChannelSets.h"
#include "VukoRender.h"
#include "VukoScreen.h"
#include "VukoScreenInternal.h"
#include "VukoSelection.h"
#include "VukoVisiblePart.h"
#include "VukoZoom.h"

using namespace VukoScreenInternal;

namespace {

// Longest wait for one channel's lock. A channel whose lock can't be had is skipped, so the other
// channels are still handled.
constexpr int kLockLimitMs = 1000;

void SelectAll(VukoChannelSet *pActive, VukoChannel *)
{
    for (VukoChannel *p = pActive->pChannelListHead; p; p = p->pNext) {
        // An empty channel has no last sample: its range would run from 0 to -1.
        if (p->i64Length <= 0)
            continue;
        // Both ends are inclusive: a length of 100 selects 0 to 99.
        CreateRequiredSelectedRegionList(p, 0, p->i64Length - 1, VUKO_SELECTION_REPLACE);
        VukoRender_QueueRedrawSelection(p);
        CommitSelectedRegionList(p);
    }
}

void MoveMarkers(VukoChannelSet *pActive, bool bToEnd)
{
    for (VukoChannel *p = pActive->pChannelListHead; p; p = p->pNext) {
        if (VukoRequestMutexSem(p->hmtxRequest, kLockLimitMs) != VUKO_NO_ERROR)
            continue;
        // The end is one past the last sample, 100 for a length of 100, and each channel goes to
        // its own end. The request lock covers only this write and is released before the move is
        // queued.
        p->i64RequestedPosition = bToEnd ? p->i64Length : 0;
        VukoReleaseMutexSem(p->hmtxRequest);
        VukoRender_QueueMoveMarker(p);
    }
    // Only the first sample changes, so the zoom stays. The view moves even if a busy channel was
    // skipped above.
    VukoView View = VukoQueryView(pActive);
    View.i64First = bToEnd ? pActive->i64Length : 0; /* clamped to the last window */
    ShowView(pActive, View);
}

void MarkersToStart(VukoChannelSet *pActive, VukoChannel *) { MoveMarkers(pActive, false); }
void MarkersToEnd(VukoChannelSet *pActive, VukoChannel *) { MoveMarkers(pActive, true); }

/* The marker keeps its column when it is on the screen, else it comes to
 * the middle. */
void ZoomAroundMarker(VukoChannelSet *pActive, VukoChannel *pCurrent, bool bIn)
{
    // Without a current channel the first one's marker counts; a set with no channels zooms around
    // sample 0.
    VukoChannel *pChannel = pCurrent ? pCurrent : pActive->pChannelListHead;
    const int64_t i64Marker = pChannel ? VukoRender_QueryPosition(pChannel) : 0;
    VukoView View = VukoQueryView(pActive);
    int64_t x = VukoColumnOfSample(i64Marker, &View);
    // In a window 800 wide, a marker at column 950 or -20 is brought to column 400, while one at
    // 300 stays there.
    if (x < 0 || x >= pActive->iWindowWidth)
        x = pActive->iWindowWidth / 2;
    if (VukoZoomByTwo(&View, bIn, i64Marker, x))
        ShowView(pActive, View);
}

void ZoomIn(VukoChannelSet *pActive, VukoChannel *pCurrent) { ZoomAroundMarker(pActive, pCurrent, true); }
void ZoomOut(VukoChannelSet *pActive, VukoChannel *pCurrent) { ZoomAroundMarker(pActive, pCurrent, false); }

/* From the first selected sample of any channel to the last. */
void ZoomToSelection(VukoChannelSet *pActive, VukoChannel *)
{
    // -1 means no region found yet. Regions 100 to 200 in one channel and 500 to 900 in another
    // give 100 to 900, gap included.
    int64_t i64First = -1, i64Last = -1;
    for (VukoChannel *p = pActive->pChannelListHead; p; p = p->pNext) {
        if (VukoRequestMutexSem(p->hmtxCommittedRegions, kLockLimitMs) != VUKO_NO_ERROR)
            continue;
        for (VukoSelectedRegion *r = p->pCommittedRegions; r; r = r->pNext) {
            if (i64First < 0 || r->i64StartPos < i64First)
                i64First = r->i64StartPos;
            if (r->i64EndPos > i64Last)
                i64Last = r->i64EndPos;
        }
        VukoReleaseMutexSem(p->hmtxCommittedRegions);
    }
    VukoView View = VukoQueryView(pActive);
    // With nothing selected the view stays as it is.
    if (i64First >= 0 && VukoZoomToRange(&View, pActive->iWindowWidth, i64First, i64Last))
        ShowView(pActive, View);
}

} // namespace

void VukoViewKeys_Bind(void)
{
    // The actions use pActive unchecked, because a bound key does nothing without an active
    // channel-set.
    VukoScreen_BindKey(Qt::Key_A, Qt::ControlModifier, SelectAll);
    VukoScreen_BindKey(Qt::Key_Home, 0, MarkersToStart);
    VukoScreen_BindKey(Qt::Key_End, 0, MarkersToEnd);
    VukoScreen_BindKey(Qt::Key_1, Qt::ControlModifier, ZoomIn);
    VukoScreen_BindKey(Qt::Key_3, Qt::ControlModifier, ZoomOut);
    VukoScreen_BindKey(Qt::Key_E, Qt::ControlModifier, ZoomToSelection);
}
