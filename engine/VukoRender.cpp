/* The rendering jobs of the worker thread: VUKO_JOB_REDRAWCHANNEL,
 * VUKO_JOB_MOVEPOSITION and VUKO_JOB_REDRAWSELECTION. */
#include "VukoRender.h"

#include <mutex>

#include "VukoChannelSets.h"
#include "VukoHelpers.h"
#include "VukoLog.h"
#include "VukoMemory.h"
#include "VukoPlugin.h"
#include "VukoSelection.h"
#include "VukoVisiblePart.h"
#include "VukoWorker.h"

namespace {

// Limit in milliseconds for the redraw and marker jobs on the image and request locks. A timeout
// on the image lock ends the redraw with the old image kept; a timeout on the request lock leaves
// the job with the state already drawn.
constexpr int32_t kLockLimitMs = 1000;

std::mutex g_mtxScreen;
VukoRenderScreen g_Screen{};

// Returns a copy, so the callbacks run without g_mtxScreen held and a null test and the call after
// it use the same pointer.
VukoRenderScreen Screen()
{
    std::lock_guard<std::mutex> Guard(g_mtxScreen);
    return g_Screen;
}

void Invalidate(VukoChannel *pChannel, int32_t x0, int32_t x1)
{
    VukoRenderScreen S = Screen();
    if (S.InvalidateChannel)
        S.InvalidateChannel(pChannel, x0, x1);
}

// Relaxed order keeps the 64-bit value whole for VukoRender_QueryPosition but orders no other
// field; the image and its range rely on their lock instead.
void SetPosition(VukoChannel *pChannel, int64_t i64Position)
{
    __atomic_store_n(&pChannel->i64CurrentPosition, i64Position, __ATOMIC_RELAXED);
}

/* Clamps a column to the int32 range of the image calls. */
int32_t Column(int64_t x)
{
    if (x > INT32_MAX)
        return INT32_MAX;
    if (x < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(x);
}

/* col(s, F) with the channel-set's zoom. */
int64_t ColumnOf(const VukoView &View, int64_t s, int64_t i64Origin)
{
    // The origin is replaced in a copy because an image may start at another sample than the
    // channel-set's view does now; only the zoom is taken from the view.
    VukoView At = View;
    At.i64First = i64Origin;
    return VukoColumnOfSample(s, &At);
}

/* The area of an image that one pass draws: samples [A, B], columns
 * [L, R], column origin F. */
struct Window {
    // Both ranges include their ends, and L > R means an empty window. F stays the first sample of
    // the whole image even when the window is a strip of it, so columns of separate strips line
    // up.
    int64_t A, B;
    int32_t L, R;
    int64_t F;
};

/* One region's XOR box, clipped to the column window so that a box whose
 * ends cross (a region narrower than a column) never reaches columns that
 * another pass drew. */
void DrawRegionBox(HPS hps, const VukoView &View, const VukoSelectedRegion *pRegion,
                   const Window &W, int32_t iHeight)
{
    int64_t s = pRegion->i64StartPos > W.A ? pRegion->i64StartPos : W.A;
    int64_t e = pRegion->i64EndPos < W.B ? pRegion->i64EndPos : W.B;
    if (s > e)
        return;
    // The box runs from the column after the previous sample to the column before the next one, so
    // it covers the full width of the end samples. With one column per sample and origin 0, region
    // 3..5 gives s = 2 and e = 6, hence columns 3..5.
    if (s > 0)
        s--;
    e = VukoAddSat(e, 1);
    int64_t x1 = VukoAddSat(ColumnOf(View, s, W.F), 1);
    int64_t x2 = VukoAddSat(ColumnOf(View, e, W.F), -1);
    // Each end is limited on one side only, so crossed ends stay crossed: samples 10..11 at 100
    // samples per column give x1 = 1 and x2 = -1. The clip rectangle set by DrawRegionList is what
    // confines such a box to L..R.
    if (x1 < W.L)
        x1 = W.L;
    if (x2 > W.R)
        x2 = W.R;
    VukoGpiMove(hps, Column(x1), 0);
    VukoGpiBox(hps, Column(x2), iHeight - 1, 1);
}

void DrawRegionList(HPS hps, const VukoView &View, const VukoSelectedRegion *pList,
                    const Window &W)
{
    if (!pList || W.L > W.R)
        return;
    int32_t iWidth = 0, iHeight = 0;
    VukoGpiQuerySize(hps, &iWidth, &iHeight);
    int32_t cx0, cy0, cx1, cy1;
    // The image outlives this call, so its clip rectangle is saved here and put back at the end;
    // otherwise later drawing would stay confined to this window.
    VukoGpiQueryClipRect(hps, &cx0, &cy0, &cx1, &cy1);
    VukoGpiSetClipRect(hps, W.L, 0, W.R + 1, iHeight);
    // XOR makes a second pass with the same list and window undo the first, which
    // RedrawSelectedRegions uses to erase boxes. The mix must go back to overpaint afterwards, or
    // later drawing that relies on it would be combined with the old pixels.
    VukoGpiSetMix(hps, VUKO_FM_XOR);
    VukoGpiSetColor(hps, VUKO_SELECTION_COLOUR);
    for (const VukoSelectedRegion *p = pList; p; p = p->pNext)
        DrawRegionBox(hps, View, p, W, iHeight);
    VukoGpiSetMix(hps, VUKO_FM_OVERPAINT);
    VukoGpiSetClipRect(hps, cx0, cy0, cx1, cy1);
}

/* The shown regions of a channel over a window, under their lock. */
void DrawShownRegions(VukoChannel *pChannel, HPS hps, const VukoView &View, const Window &W)
{
    // RedrawSelectedRegions frees and replaces this list under the same lock, so the list may be
    // walked only while the lock is held. That job holds it already and calls DrawRegionList
    // directly.
    if (VukoRequestMutexSem(pChannel->hmtxShownRegions, SEM_INDEFINITE_WAIT) != VUKO_NO_ERROR)
        return;
    DrawRegionList(hps, View, pChannel->pShownRegions, W);
    VukoReleaseMutexSem(pChannel->hmtxShownRegions);
}

void DrawMarker(HPS hps, int64_t x)
{
    int32_t iWidth = 0, iHeight = 0;
    VukoGpiQuerySize(hps, &iWidth, &iHeight);
    // A column outside the image is ignored, which also covers the -1 that RedrawChannel uses for
    // a position out of range.
    if (x < 0 || x >= iWidth)
        return;
    // The marker overwrites the pixels under it, so drawing it again does not remove it; its
    // column has to be rendered anew, as MovePositionMarker does.
    VukoGpiSetMix(hps, VUKO_FM_OVERPAINT);
    VukoGpiSetLineType(hps, VUKO_LINETYPE_DEFAULT);
    VukoGpiSetColor(hps, VUKO_MARKER_COLOUR);
    VukoGpiMove(hps, Column(x), 0);
    VukoGpiLine(hps, Column(x), iHeight);
}

void EditorDraw(VukoChannel *pChannel, HPS hps, int32_t x0, int32_t x1, int64_t F, int64_t G)
{
    // F and G describe the whole image while x0..x1 may be a strip or a single column, so the
    // plugin can place samples as in a full drawing. The callers check beforehand that the plugin
    // and its fnDraw exist.
    VukoEditorDrawRequest Request;
    Request.hps = hps;
    Request.iFirstColumn = x0;
    Request.iLastColumn = x1;
    Request.pChannel = pChannel;
    Request.fnReadSamples = ReadSamples;
    Request.i64FirstVisibleSample = F;
    Request.i64LastVisibleSample = G;
    pChannel->pEditorPlugin->TypeSpecific.Editor.fnDraw(&Request);
}

/* Editor, shown regions and marker over one column window. */
void DrawPart(VukoChannel *pChannel, HPS hps, const VukoView &View, const Window &W,
              int64_t i64G, int64_t M)
{
    // The order matters: the editor lays down fresh pixels, the regions are XORed onto them once,
    // and the marker goes on top so that the XOR does not change its colour.
    EditorDraw(pChannel, hps, W.L, W.R, W.F, i64G);
    DrawShownRegions(pChannel, hps, View, W);
    if (M >= W.L && M <= W.R)
        DrawMarker(hps, M);
}

/* Equal reduced fractions a/b and c/d. */
bool SameRatio(int64_t a, int64_t b, int64_t c, int64_t d)
{
    // Reducing first avoids cross products that could overflow: 800/1600 and 400/800 both become
    // 1/2. FindReuse makes sure that the denominators are positive before it calls this.
    const int64_t g1 = VukoGcd(a, b), g2 = VukoGcd(c, d);
    return a / g1 == c / g2 && b / g1 == d / g2;
}

/* The part of the old image that the new one shows again, as a column
 * copy; false when nothing can be reused. */
struct Reuse {
    // o1..o2 are the samples both images show; srcX1 is their first column in the old image,
    // dstX1..dstX2 their columns in the new one.
    int64_t o1, o2;
    int64_t srcX1, dstX1, dstX2;
};

bool FindReuse(int64_t D0, int64_t D1, int32_t oldW, int64_t F, int64_t G, int32_t W, Reuse *pReuse)
{
    const int64_t i64OldCount = D1 - D0 + 1, i64NewCount = G - F + 1;
    // A plain copy cannot scale, so columns per sample must be exactly equal in both images.
    if (i64OldCount <= 0 || i64NewCount <= 0 || !SameRatio(oldW, i64OldCount, W, i64NewCount))
        return false;
    const int64_t o1 = D0 > F ? D0 : F, o2 = D1 < G ? D1 : G;
    if (o1 > o2)
        return false;
    Reuse R;
    R.o1 = o1;
    R.o2 = o2;
    // Example with both images 500 wide: old samples 0..499 and new 200..699 share 200..499. That
    // gives srcX1 = 200, dstX1 = 0 and dstX2 = 299, so 300 columns are copied and samples 500..699
    // are left for columns 300..499.
    R.srcX1 = VukoMulDiv(oldW, o1 - D0, i64OldCount);
    const int64_t srcX2 = VukoMulDiv(oldW, o2 - D0, i64OldCount);
    R.dstX1 = VukoMulDiv(W, o1 - F, i64NewCount);
    R.dstX2 = VukoMulDiv(W, o2 - F, i64NewCount);
    if (R.srcX1 < 0 || srcX2 < 0 || R.dstX1 < 0 || R.dstX2 < 0)
        return false;
    *pReuse = R;
    return true;
}

/* VUKO_JOB_REDRAWCHANNEL. The old image stays in place (and is painted) until the new one
 * replaces it, so the window shows it until the new rendering is ready. */
void RedrawChannel(VukoChannel *pChannel, int32_t bFull)
{
    if (!pChannel->pEditorPlugin || !pChannel->pEditorPlugin->TypeSpecific.Editor.fnDraw)
        return;
    if (VukoRequestMutexSem(pChannel->hmtxImage, kLockLimitMs) != VUKO_NO_ERROR)
        return;
    int32_t oldW = 0, oldH = 0;
    if (pChannel->hpsImage)
        VukoGpiQuerySize(pChannel->hpsImage, &oldW, &oldH);
    const int64_t D0 = pChannel->i64DrawnFirstSample, D1 = pChannel->i64DrawnLastSample;
    // These defaults stay in force when the request lock times out; a job that is not full then
    // finds nothing changed and ends, while a full one redraws the present range and size.
    int64_t F = D0, G = D1;
    int32_t W = oldW, H = oldH;
    if (VukoRequestMutexSem(pChannel->hmtxRequest, kLockLimitMs) == VUKO_NO_ERROR) {
        F = pChannel->i64RequestedFirstSample;
        G = pChannel->i64RequestedLastSample;
        W = pChannel->iRequestedWidth;
        H = pChannel->iRequestedHeight;
        VukoReleaseMutexSem(pChannel->hmtxRequest);
    }
    if ((!bFull && W == oldW && H == oldH && F == D0 && G == D1) || W <= 0 || H <= 0 || G < F) {
        VukoReleaseMutexSem(pChannel->hmtxImage);
        return;
    }
    const VukoView View = VukoQueryView(pChannel->pChannelSet);
    const int64_t i64Position = VukoRender_QueryPosition(pChannel);
    // The column is counted from F, the new image's origin; -1 fails the window test in DrawPart,
    // so no marker is drawn.
    const int64_t M = F <= i64Position && i64Position <= G ? ColumnOf(View, i64Position, F) : -1;

    HPS hpsNew = VukoGpiCreateImage(W, H);
    if (!hpsNew) {
        VukoLog("[Worker] : RedrawChannel : Could not create HDC!\n");
        VukoReleaseMutexSem(pChannel->hmtxImage);
        return;
    }
    Reuse R{};
    // A full redraw copies nothing, since the samples may look different even over the same range.
    // Heights must match because the copy does not stretch rows.
    const bool bCopied = !bFull && pChannel->hpsImage && oldH == H &&
                         FindReuse(D0, D1, oldW, F, G, W, &R);
    if (bCopied)
        VukoGpiCopyRect(hpsNew, Column(R.dstX1), 0, pChannel->hpsImage, Column(R.srcX1), 0,
                        Column(R.dstX2 + 1 - R.dstX1), oldH);
    // The lock is given up during the slow plugin drawing so the old image can still be painted.
    // The new image is known only to this call until it is swapped in.
    VukoReleaseMutexSem(pChannel->hmtxImage);

    // Only the strips beside the copied columns are rendered. Scrolling from 200..699 to 0..499 at
    // one column per sample gives dstX1 = 200, so samples 0..199 go into columns 0..199 and no
    // right strip is needed.
    if (bCopied) {
        if (R.dstX1 > 0)
            DrawPart(pChannel, hpsNew, View, Window{F, R.o1 - 1, 0, Column(R.dstX1 - 1), F}, G, M);
        if (R.dstX2 < W - 1)
            DrawPart(pChannel, hpsNew, View,
                     Window{R.o2 + 1, G, Column(R.dstX2 + 1), W - 1, F}, G, M);
    } else {
        DrawPart(pChannel, hpsNew, View, Window{F, G, 0, W - 1, F}, G, M);
    }

    // On a timeout the new image is dropped, and the old image stays together with the range that
    // describes it.
    if (VukoRequestMutexSem(pChannel->hmtxImage, kLockLimitMs) != VUKO_NO_ERROR) {
        VukoGpiDestroyImage(hpsNew);
        return;
    }
    if (pChannel->hpsImage)
        VukoGpiDestroyImage(pChannel->hpsImage);
    // The image and its drawn range change under one lock, because the other jobs compute columns
    // in the image from that range.
    pChannel->hpsImage = hpsNew;
    pChannel->i64DrawnFirstSample = F;
    pChannel->i64DrawnLastSample = G;
    Invalidate(pChannel, -1, -1);
    VukoReleaseMutexSem(pChannel->hmtxImage);
}

/* VUKO_JOB_MOVEPOSITION. The position is always taken; the image is patched only where
 * there is one, and the marker is drawn only inside the drawn range. */
void MovePositionMarker(VukoChannel *pChannel)
{
    // If the request lock times out, P stays the current position, equals O below, and the job
    // ends without telling the screen.
    int64_t P = VukoRender_QueryPosition(pChannel);
    if (VukoRequestMutexSem(pChannel->hmtxRequest, kLockLimitMs) == VUKO_NO_ERROR) {
        P = pChannel->i64RequestedPosition;
        VukoReleaseMutexSem(pChannel->hmtxRequest);
    }
    const int64_t O = VukoRender_QueryPosition(pChannel);
    if (P == O)
        return;
    if (VukoRequestMutexSem(pChannel->hmtxImage, kLockLimitMs) != VUKO_NO_ERROR) {
        SetPosition(pChannel, P);
    } else {
        HPS hps = pChannel->hpsImage;
        if (!hps || !pChannel->pEditorPlugin ||
            !pChannel->pEditorPlugin->TypeSpecific.Editor.fnDraw) {
            SetPosition(pChannel, P);
        } else {
            int32_t Wi = 0, Hi = 0;
            VukoGpiQuerySize(hps, &Wi, &Hi);
            const int64_t D = pChannel->i64DrawnFirstSample, E = pChannel->i64DrawnLastSample;
            const VukoView View = VukoQueryView(pChannel->pChannelSet);
            // Erases the old marker by rendering its single column again with the editor and the
            // region boxes. This comes first, while O still names the marked sample.
            if (D <= O && O <= E) {
                const int32_t x = Column(ColumnOf(View, O, D));
                EditorDraw(pChannel, hps, x, x, D, E);
                DrawShownRegions(pChannel, hps, View, Window{O, O, x, x, D});
                Invalidate(pChannel, x, x + 1);
            }
            SetPosition(pChannel, P);
            if (D <= P && P <= E) {
                const int32_t x = Column(ColumnOf(View, P, D));
                DrawMarker(hps, x);
                Invalidate(pChannel, x, x + 1);
            }
        }
        VukoReleaseMutexSem(pChannel->hmtxImage);
    }
    // The screen is told after the image lock is released, and also when the position changed
    // without any drawing.
    VukoRenderScreen S = Screen();
    if (S.PositionChanged)
        S.PositionChanged(pChannel);
}

bool SameRegions(const VukoSelectedRegion *a, const VukoSelectedRegion *b)
{
    // Lists are compared in order, and the final test makes lists of different length unequal; two
    // empty lists are equal.
    for (; a && b; a = a->pNext, b = b->pNext)
        if (a->i64StartPos != b->i64StartPos || a->i64EndPos != b->i64EndPos)
            return false;
    return !a && !b;
}

/* VUKO_JOB_REDRAWSELECTION. The working list is always copied into the shown list; the XOR
 * boxes are redrawn only where there is an image. */
void RedrawSelectedRegions(VukoChannel *pChannel)
{
    if (VukoRequestMutexSem(pChannel->hmtxWorkingRegions, SEM_INDEFINITE_WAIT) != VUKO_NO_ERROR)
        return;
    // Both region locks are held until the copy and the totals are done, so the working list
    // cannot change between the comparison and the copy.
    if (VukoRequestMutexSem(pChannel->hmtxShownRegions, SEM_INDEFINITE_WAIT) != VUKO_NO_ERROR) {
        VukoReleaseMutexSem(pChannel->hmtxWorkingRegions);
        return;
    }
    if (SameRegions(pChannel->pShownRegions, pChannel->pWorkingRegions)) {
        VukoReleaseMutexSem(pChannel->hmtxShownRegions);
        VukoReleaseMutexSem(pChannel->hmtxWorkingRegions);
        return;
    }
    const bool bImageLocked =
        VukoRequestMutexSem(pChannel->hmtxImage, SEM_INDEFINITE_WAIT) == VUKO_NO_ERROR;
    HPS hps = bImageLocked ? pChannel->hpsImage : nullptr;
    const VukoView View = VukoQueryView(pChannel->pChannelSet);
    Window W{};
    if (hps) {
        int32_t Wi = 0, Hi = 0;
        VukoGpiQuerySize(hps, &Wi, &Hi);
        W = Window{pChannel->i64DrawnFirstSample, pChannel->i64DrawnLastSample, 0, Wi - 1,
                   pChannel->i64DrawnFirstSample};
        // Erases the old boxes by drawing them a second time. It has to run before the list is
        // freed and with the same window as the pass for the new list.
        DrawRegionList(hps, View, pChannel->pShownRegions, W);
    }
    FreeSelectedRegionList(&pChannel->pShownRegions);
    pChannel->pShownRegions = CopySelectedRegionList(pChannel->pWorkingRegions);
    if (hps) {
        DrawRegionList(hps, View, pChannel->pShownRegions, W);
        const int64_t i64Position = VukoRender_QueryPosition(pChannel);
        // The XOR passes may have changed the marker's pixels, so it is painted over again.
        if (W.A <= i64Position && i64Position <= W.B)
            DrawMarker(hps, ColumnOf(View, i64Position, W.F));
    }
    if (bImageLocked)
        VukoReleaseMutexSem(pChannel->hmtxImage);

    int64_t i64Length = 0;
    int32_t iPieces = 0;
    for (const VukoSelectedRegion *p = pChannel->pShownRegions; p; p = p->pNext) {
        // Ends are inclusive, hence the + 1: regions 10..19 and 30..34 give a length of 15 in 2
        // pieces.
        i64Length = VukoAddSat(i64Length, p->i64EndPos - p->i64StartPos + 1);
        iPieces++;
    }
    pChannel->i64SelectedLength = i64Length;
    pChannel->iSelectedPieces = iPieces;
    VukoReleaseMutexSem(pChannel->hmtxShownRegions);
    VukoReleaseMutexSem(pChannel->hmtxWorkingRegions);

    Invalidate(pChannel, -1, -1);
    VukoRenderScreen S = Screen();
    if (S.SelectionChanged)
        S.SelectionChanged(pChannel);
}

/* The channel of a job, looked up again and marked busy; NULL when it has
 * been deleted since the job was queued. */
VukoChannel *ClaimChannel(VukoChannel *pChannel)
{
    // The pointer may be stale, so it is only compared with the list until it is found there. The
    // busy mark is set before the list is unlocked, leaving no gap for a deletion. A non-null
    // result obliges the caller to release the busy mark.
    if (!pChannel || !VukoChannelSets_LockList())
        return nullptr;
    const bool bListed = VukoChannelSets_IsChannelListed(pChannel) != 0;
    if (bListed)
        VukoChannelSet_AddBusy(pChannel->pChannelSet);
    VukoChannelSets_UnlockList();
    return bListed ? pChannel : nullptr;
}

int32_t QueueChannelJob(int32_t iCode, VukoChannel *pChannel)
{
    if (!pChannel)
        return 0;
    auto *pJob = static_cast<VukoJobChannel *>(VukoMalloc(sizeof(VukoJobChannel)));
    if (!pJob)
        return 0;
    pJob->pChannel = pChannel;
    // Once the send succeeds the block belongs to the worker and must not be touched here; after a
    // failure it is still ours to free.
    if (VukoWorker_Send(iCode, static_cast<int32_t>(sizeof(*pJob)), pJob))
        return 1;
    VukoFree(pJob);
    return 0;
}

} // namespace

void VukoRender_Install(const VukoRenderScreen *pScreen)
{
    {
        // The inner scope ends the lock before the worker is called, and the table is in place
        // before the handler can run a job.
        std::lock_guard<std::mutex> Guard(g_mtxScreen);
        g_Screen = pScreen ? *pScreen : VukoRenderScreen{};
    }
    VukoWorker_SetRenderJobHandler(VukoRender_HandleJob);
}

void VukoRender_HandleJob(int32_t iCode, void *pDataBlock)
{
    if (!pDataBlock)
        return;
    // The job code decides the block's type: a redraw block also carries the full flag, the other
    // two only the channel.
    VukoChannel *pRequested = iCode == VUKO_JOB_REDRAWCHANNEL
                                  ? static_cast<VukoJobRedrawChannel *>(pDataBlock)->pChannel
                                  : static_cast<VukoJobChannel *>(pDataBlock)->pChannel;
    if (iCode != VUKO_JOB_REDRAWCHANNEL && iCode != VUKO_JOB_MOVEPOSITION &&
        iCode != VUKO_JOB_REDRAWSELECTION)
        return;
    VukoChannel *pChannel = ClaimChannel(pRequested);
    if (!pChannel)
        return;
    switch (iCode) {
    case VUKO_JOB_REDRAWCHANNEL:
        RedrawChannel(pChannel, static_cast<VukoJobRedrawChannel *>(pDataBlock)->bFullRedraw);
        break;
    case VUKO_JOB_MOVEPOSITION: MovePositionMarker(pChannel); break;
    default: RedrawSelectedRegions(pChannel); break;
    }
    // Balances the mark set by ClaimChannel; early returns inside the jobs also arrive here.
    VukoChannelSet_ReleaseBusy(pChannel->pChannelSet);
}

int32_t VukoRender_QueueRedraw(VukoChannel *pChannel, int32_t bFullRedraw)
{
    if (!pChannel)
        return 0;
    auto *pJob = static_cast<VukoJobRedrawChannel *>(VukoMalloc(sizeof(VukoJobRedrawChannel)));
    if (!pJob)
        return 0;
    pJob->pChannel = pChannel;
    pJob->bFullRedraw = bFullRedraw ? 1 : 0;
    if (VukoWorker_Send(VUKO_JOB_REDRAWCHANNEL, static_cast<int32_t>(sizeof(*pJob)), pJob))
        return 1;
    VukoFree(pJob);
    return 0;
}

int32_t VukoRender_QueueMoveMarker(VukoChannel *pChannel)
{
    // The job carries no position: it reads i64RequestedPosition when it runs, so that field must
    // be set before queuing. If several jobs are waiting, a later one that finds the position
    // already taken does nothing.
    return QueueChannelJob(VUKO_JOB_MOVEPOSITION, pChannel);
}

int32_t VukoRender_QueueRedrawSelection(VukoChannel *pChannel)
{
    // The working regions are likewise read when the job runs, not when it is queued.
    return QueueChannelJob(VUKO_JOB_REDRAWSELECTION, pChannel);
}

int64_t VukoRender_QueryPosition(const VukoChannel *pChannel)
{
    return __atomic_load_n(&pChannel->i64CurrentPosition, __ATOMIC_RELAXED);
}
