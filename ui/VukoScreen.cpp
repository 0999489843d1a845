/* The screen module: metrics from the default font, the Qt table of screen
 * hooks that the engine calls, the stacking of the channel-set windows in
 * the main client, the active channel-set, the redraw pass over changed
 * channels and channel-sets, and the keys of the main window. */
#include "VukoScreen.h"

#include <QApplication>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPointer>
#include <QScrollBar>
#include <QSlider>

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <iterator>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "ProcClipboardIDs.h"
#include "ProcPlaybackIDs.h"
#include "VukoChannelSets.h"
#include "VukoEditMenu.h"
#include "VukoListLock.h"
#include "VukoLog.h"
#include "VukoMainWindow.h"
#include "VukoMemory.h"
#include "VukoPMQt.h"
#include "VukoPlugins.h"
#include "VukoPopupMenu.h"
#include "VukoRender.h"
#include "VukoScreenHooks.h"
#include "VukoScreenInternal.h"
#include "VukoViewKeys.h"
#include "VukoWidgetIds.h"
#include "VukoWorker.h"

using namespace VukoScreenInternal;

namespace {

// Keeps the channel-set windows stacked, sized and labelled. The engine calls in through g_QtHooks
// and the rendering jobs through g_RenderScreen; redraws from other threads are posted to the
// interface thread, where the passes walk the channel-set list under a try-lock and put themselves
// off while it is busy. A layout settles heights, scroll range and widths before
// RepositionChannelSetWindows turns them into positions. Keys are looked up in a table of bindings
// whose actions mostly queue worker jobs. Initialize_Screen installs the tables, and the passes do
// nothing until VukoScreen_SetMainClient has supplied the client.
constexpr const char *kClipboardPluginName = "Clipboard plugin";
// Other modifier bits, such as Qt's keypad flag, are masked out, so Delete on the keypad matches
// the same binding.
constexpr uint32_t kKeyModifierMask = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier;

// Values for a font height of 10, by the formulas in Initialize_Screen, which overwrites them all.
Metrics g_Metrics{10, 12, 30, 44, 5, 16, 100};

// Turns null by itself when Qt destroys the widget, which is why the passes test it first.
QPointer<QWidget> g_pMainClient;
QPointer<QScrollBar> g_pMainScrollBar;
// This and the handle below are copies of the client's state, so that the hooks can answer on any
// thread without touching a widget.
std::atomic<int32_t> g_iMainClientHeight{0};
std::atomic<HWND> g_hwndMainClient{nullptr};
// Follows the scroll bar, and stands in for it when there is none.
int32_t iMainScrollPos = 0;

// Held over a change of the active channel-set, so that the posted messages go out in the order of
// the changes. Readers just load the atomic.
std::mutex g_mtxActive;
std::atomic<VukoChannelSet *> g_pActiveChannelSet{nullptr};

/* Work put off while the list lock was busy; one retry of each kind. */
bool g_bLayoutRetryPending = false;
bool g_bRepositionRetryPending = false;
bool g_bRedrawRetryPending = false;

// A pair of key and modifiers occurs once in the table, because VukoScreen_BindKey replaces an
// existing one.
struct KeyBinding {
    int32_t iKey;
    uint32_t fsModifiers;
    PFNVUKOKEYACTION pfnAction;
};
std::vector<KeyBinding> g_aKeyBindings;

/* ---- metrics ------------------------------------------------------------ */

/* The pixel height of the default font; 10 when it cannot be measured. */
int32_t QueryFontHeight(void)
{
    const int32_t iHeight = VukoQueryDefaultFontHeight();
    if (iHeight <= 0) {
        VukoLog("[QueryFontHeight] : Could not create DC!\n");
        return 10;
    }
    const QFont Font = VukoQueryDefaultFont();
    const QFontMetrics FM(Font);
    const QFontInfo Info(Font);
    VukoLog("FontMetrics:\n");
    VukoLog("  Family: %s\n", Info.family().toUtf8().constData());
    VukoLog("  Face  : %s\n", (Info.family() + " " + Info.styleName()).toUtf8().constData());
    VukoLog("  lEmHeight       : %d\n", Info.pixelSize());
    VukoLog("  lXHeight        : %d\n", FM.xHeight());
    VukoLog("  lMaxBaseLineExt : %d\n", FM.height());
    VukoLog("  lExternalLeading : %d\n", FM.leading());
    VukoLog("  lInternalLeading : %d\n", 0);
    // In tenths of a point: a 9-point font is logged as 90.
    VukoLog("  sNominalPointSize : %d\n", Info.pointSize() * 10);
    return iHeight;
}

/* ---- list lock retries ---------------------------------------------------- */

/* Runs fn later unless a retry of its kind is already waiting. */
void RetryOnce(bool *pbPending, void (*fn)(void))
{
    // One waiting pass is enough, since it works on the state it finds when it runs.
    if (*pbPending)
        return;
    *pbPending = true;
    VukoRetryLater([pbPending, fn] {
        *pbPending = false;
        // The flag is already cleared here, so fn can ask for another retry if the lock is busy
        // again.
        fn();
    });
}

/* ---- main client layout ---------------------------------------------------- */

int32_t ClampInt32(int64_t v)
{
    // Heights are summed in 64 bits because many windows can exceed 32; a sum of 3,000,000,000
    // becomes 2147483647.
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

void RememberClientSize(void)
{
    if (g_pMainClient)
        g_iMainClientHeight.store(g_pMainClient->height());
}

// RetryOnce takes a function without a result, so this wrapper drops the layout's return value.
void RetryMainClientLayout(void) { UpdateMainClientLayout(); }
void RetryReposition(void) { RepositionChannelSetWindows(); }

/* UpdateMainClientLayout, also telling whether the main scroll position
 * moved. */
/* Channel-sets that have had their share of a maximised window, and the
 * client height they got it for. */
std::unordered_set<VukoChannelSet *> g_SharedSets;
// 0 while the window is not maximised, so that maximising it counts as growth again.
int32_t g_iSharedClientHeight = 0;

/* While the main window is maximised (or full screen), a client taller than
 * its channel-sets is shared among them in proportion to their heights,
 * so the strips grow into it: every channel-set when the client has grown,
 * else those that have not had a share yet (the user's sizer is kept).
 * Channel-sets still being made (no channels yet) take none. List lock
 * held. */
void ShareSpareHeight(QWidget *pClient)
{
    const int32_t iClientHeight = pClient->height();
    const bool bMaximised = pClient->window()->isMaximized() || pClient->window()->isFullScreen();
    // Compared before the next line stores the new height; the other way round nothing would ever
    // count as grown.
    const bool bGrown = iClientHeight > g_iSharedClientHeight;
    g_iSharedClientHeight = bMaximised ? iClientHeight : 0;
    // The set holds bare pointers, so those of channel-sets that are no longer listed are dropped
    // before it is consulted.
    for (auto it = g_SharedSets.begin(); it != g_SharedSets.end();)
        it = VukoChannelSets_IsListed(*it) ? std::next(it) : g_SharedSets.erase(it);
    if (!bMaximised)
        return;
    // The answer does not depend on the height, so the summing loop and the sharing loop below
    // pick the same channel-sets even though the heights change in between.
    auto Takes = [bGrown](VukoChannelSet *p) {
        return p->iNumOfChannels > 0 && WindowOfChannelSet(p) && (bGrown || !g_SharedSets.count(p));
    };
    int64_t i64Total = 0, i64Growing = 0;
    for (VukoChannelSet *p = pChannelSetListHead; p; p = p->pNext) {
        // Channel-sets that take no share still occupy room, so they count in the total but not in
        // i64Growing.
        i64Total += p->iWindowHeight;
        if (Takes(p))
            i64Growing += p->iWindowHeight;
    }
    // For a client of 1000 and heights 100, 200 and 300 the spare is 400. The first two get 66 and
    // 133, rounded down, and the last gets the remaining 201, so 166, 333 and 501 fill the client
    // exactly.
    const int64_t i64Spare = iClientHeight - i64Total;
    if (i64Spare > 0 && i64Growing > 0) {
        int64_t i64Left = i64Growing, i64Given = 0;
        for (VukoChannelSet *p = pChannelSetListHead; p; p = p->pNext) {
            if (!Takes(p))
                continue;
            // Subtracted while the old height is still in the record; reaching 0 marks the last
            // one to take a share.
            i64Left -= p->iWindowHeight;
            /* The last one takes what the roundings left. */
            const int64_t i64Share =
                i64Left == 0 ? i64Spare - i64Given : i64Spare * p->iWindowHeight / i64Growing;
            i64Given += i64Share;
            p->iWindowHeight = ClampInt32(p->iWindowHeight + i64Share);
            QWidget *pWindow = AsWidget(WindowOfChannelSet(p));
            pWindow->resize(pWindow->width(), p->iWindowHeight);
        }
    }
    // Marked even when there was nothing to share, so that a later pass without growth leaves the
    // user's heights alone.
    for (VukoChannelSet *p = pChannelSetListHead; p; p = p->pNext)
        if (p->iNumOfChannels > 0 && WindowOfChannelSet(p))
            g_SharedSets.insert(p);
}

// Returns 1 when the scroll position or a window's width changed, and 0 otherwise, also when the
// work was put off. Growth from ShareSpareHeight does not count as a change.
int32_t UpdateMainClientLayoutEx(bool *pbScrollMoved)
{
    *pbScrollMoved = false;
    QWidget *pClient = g_pMainClient;
    if (!pClient)
        return 0;
    // Done before the lock is tried, so that the engine sees the new height even when the layout
    // has to wait.
    RememberClientSize();
    VukoListTryLock Lock;
    if (!Lock) {
        RetryOnce(&g_bLayoutRetryPending, RetryMainClientLayout);
        return 0;
    }
    const int32_t C = pClient->height();
    // Has to precede the sum below, because it changes the heights that are summed.
    ShareSpareHeight(pClient);
    int64_t i64Total = 0;
    for (VukoChannelSet *p = pChannelSetListHead; p; p = p->pNext)
        i64Total += p->iWindowHeight;
    bool bChanged = false;
    int32_t iPos = g_pMainScrollBar ? g_pMainScrollBar->value() : iMainScrollPos;
    // Scrolls back when empty space would show under the last window. With a total of 900, a
    // client of 600 and position 400 only 500 remain, so the position becomes 300; a total below
    // the client height gives 0.
    if (i64Total - iPos < C) {
        const int32_t iNewPos = ClampInt32(i64Total - C < 0 ? 0 : i64Total - C);
        if (iNewPos != iPos) {
            iPos = iNewPos;
            *pbScrollMoved = bChanged = true;
        }
    }
    iMainScrollPos = iPos;
    if (g_pMainScrollBar) {
        g_pMainScrollBar->setPageStep(C > 0 ? C : 1);
        // The range is set before the value, because a Qt scroll bar forces its value into the
        // current range.
        g_pMainScrollBar->setRange(0, ClampInt32(i64Total - C > 0 ? i64Total - C : 0));
        g_pMainScrollBar->setValue(iPos);
    }
    const int32_t iClientWidth = pClient->width();
    for (VukoChannelSet *p = pChannelSetListHead; p; p = p->pNext) {
        QWidget *pWindow = AsWidget(WindowOfChannelSet(p));
        // Windows that already have the client's width are left alone; the others keep their
        // height.
        if (!pWindow || pWindow->width() == iClientWidth)
            continue;
        pWindow->resize(iClientWidth, pWindow->height());
        UpdateChannelSetScrollBar(p);
        bChanged = true;
    }
    Lock.Unlock();
    // Heights and scroll position are settled by now; this places the windows from them, under its
    // own lock.
    RepositionChannelSetWindows();
    return bChanged ? 1 : 0;
}

/* ---- active channel-set ----------------------------------------------------- */

void SetActiveChannelSet(VukoChannelSet *pChannelSet)
{
    std::lock_guard<std::mutex> Guard(g_mtxActive);
    VukoChannelSet *pOld = g_pActiveChannelSet.load();
    // Setting the same channel-set again posts nothing.
    if (pOld == pChannelSet)
        return;
    if (pOld) {
        VukoLog("[SetActiveChannelSet] : Sending deactivate message to old\n");
        // The windows are touched on the interface thread only, so the change is posted. The old
        // one is deactivated before the new one is activated.
        VukoPostToInterface([pOld] { ActivateChannelSetWindow(pOld, false); });
    }
    g_pActiveChannelSet.store(pChannelSet);
    if (pChannelSet) {
        VukoLog("[SetActiveChannelSet] : Sending activate message to new\n");
        VukoPostToInterface([pChannelSet] { ActivateChannelSetWindow(pChannelSet, true); });
    }
    /* Undo and redo follow the active channel-set (their keys work only
     * while their items are enabled). */
    VukoPostToInterface([] { VukoEditMenu_Refresh(); });
}

VukoChannelSet *QueryActiveChannelSet(void) { return g_pActiveChannelSet.load(); }

/* ---- redraw pass ------------------------------------------------------------ */

int64_t LongestChannel(VukoChannelSet *pChannelSet)
{
    int64_t i64Length = 0;
    for (VukoChannel *p = pChannelSet->pChannelListHead; p; p = p->pNext) {
        // The length is read under the mutex of the channel's chunks. A channel whose mutex cannot
        // be had is passed over, and without channels the result is 0.
        if (VukoRequestMutexSem(p->hmtxChunks, SEM_INDEFINITE_WAIT) != VUKO_NO_ERROR)
            continue;
        if (p->i64Length > i64Length)
            i64Length = p->i64Length;
        VukoReleaseMutexSem(p->hmtxChunks);
    }
    return i64Length;
}

void RedrawChangedChannelSet(VukoChannelSet *pChannelSet)
{
    // The caller holds the list lock. The channels come first, because one changed channel is
    // enough to bring the whole channel-set up to date.
    bool bChannelChanged = false;
    for (VukoChannel *p = pChannelSet->pChannelListHead; p; p = p->pNext) {
        if (!p->bRedrawNeeded)
            continue;
        VukoLog("  Redrawing channel [%s]\n", p->achName);
        // The redraw is queued only when SetRenderRequest reports that there is something to
        // render.
        if (SetRenderRequest(p))
            VukoRender_QueueRedraw(p, 1);
        UpdateChannelTexts(p);
        p->bRedrawNeeded = 0;
        bChannelChanged = true;
    }
    if (!bChannelChanged && !pChannelSet->bRedrawNeeded)
        return;
    // Computed before the fit and the texts, which work from the new length.
    pChannelSet->i64Length = LongestChannel(pChannelSet);
    FitIfJustOpened(pChannelSet);
    VukoLog("Redrawing channel-set [%s]\n", pChannelSet->achName);
    UpdateLengthText(pChannelSet);
    UpdateNameText(pChannelSet);
    UpdateFormatText(pChannelSet);
    if (ChannelSetWindow *pWindow = WindowOfChannelSet(pChannelSet)) {
        AsWidget(pWindow)->resize(pChannelSet->iWindowWidth, pChannelSet->iWindowHeight);
        LayoutChannelSetWindow(pWindow, pChannelSet, pChannelSet->iWindowWidth,
                               pChannelSet->iWindowHeight);
    }
    pChannelSet->bRedrawNeeded = 0;
    // Comes after the window has its final height, which the stacking and the main scroll range
    // depend on.
    UpdateMainClientLayout();
    UpdateChannelSetScrollBar(pChannelSet);
}

void RedrawPassOnInterfaceThread(void)
{
    // A posted pass may arrive after the client has gone.
    if (!g_pMainClient)
        return;
    VukoListTryLock Lock;
    // The redraw flags stay set while the pass is put off, so the retry finds the same work.
    if (!Lock) {
        RetryOnce(&g_bRedrawRetryPending, RedrawPassOnInterfaceThread);
        return;
    }
    VukoLog("[RedrawChangedChannelsAndChannelSets] : Enter\n");
    for (VukoChannelSet *p = pChannelSetListHead; p; p = p->pNext)
        RedrawChangedChannelSet(p);
    // A channel-set that was added or removed changes the stack even when none of those left needs
    // a redraw.
    if (bChannelSetListChanged) {
        UpdateMainClientLayout();
        bChannelSetListChanged = 0;
    }
    VukoLog("[RedrawChangedChannelsAndChannelSets] : Leave\n");
}

/* Any thread: the windows are brought up to date on the interface thread
 * (a worker that calls this holds the list lock; the pass runs once it is
 * free). */
void RedrawChangedChannelsAndChannelSets(void)
{
    // On the interface thread the pass runs at once; from elsewhere the caller does not wait for
    // it.
    if (VukoIsInterfaceThread())
        RedrawPassOnInterfaceThread();
    else
        VukoPostToInterface(RedrawPassOnInterfaceThread);
}

/* ---- the hooks table ------------------------------------------------------- */

void HookQueryMetrics(VukoScreenMetrics *pMetrics)
{
    pMetrics->iChannelSetHeaderHeight = g_Metrics.iChannelSetHeaderHeight;
    pMetrics->iChannelHeaderHeight = g_Metrics.iChannelHeaderHeight;
    pMetrics->iHScrollHeight = g_Metrics.iHScrollHeight;
    pMetrics->iSizerHeight = g_Metrics.iSizerHeight;
    pMetrics->iDefaultEditAreaHeight = g_Metrics.iDefaultEditAreaHeight;
}

int32_t HookQueryMainClientHeight(void) { return g_iMainClientHeight.load(); }

HWND HookQueryMainClientWindow(void) { return g_hwndMainClient.load(); }

void HookCreateNewChannelSetWindow(VukoChannelSet *pChannelSet)
{
    VukoLog("[CreateNewChannelSetWindow] : Enter\n");
    CreateChannelSetWindow(pChannelSet);
    // The release store comes after the window is made: a thread that reads the flag with acquire
    // order and finds 1 also sees what was written to the record before.
    __atomic_store_n(&pChannelSet->bWindowCreated, 1, __ATOMIC_RELEASE);
    VukoLog("[CreateNewChannelSetWindow] : Done\n");
}

void HookCreateNewChannelWindow(VukoChannel *pChannel, int32_t iDrawHeight)
{
    VukoLog("[CreateNewChannelWindow] : Enter\n");
    if (!pChannel)
        return;
    CreateChannelWindows(pChannel, iDrawHeight);
    // Published in the same way as the channel-set's flag, after the channel's windows exist.
    __atomic_store_n(&pChannel->bWindowCreated, 1, __ATOMIC_RELEASE);
}

void HookDestroyChannelWindows(VukoChannel *pChannel, int32_t *piDrawHeight,
                               int32_t *piHeaderHeight)
{
    DestroyChannelWindows(pChannel, piDrawHeight, piHeaderHeight);
}

void HookDestroyChannelSetWindow(VukoChannelSet *pChannelSet)
{
    // The windows of the channels are detached first, then the channel-set's own; clearing the
    // handle last leaves no window named in the record.
    DetachChannelWindowsOf(pChannelSet);
    ForgetChannelSetWindow(pChannelSet);
    pChannelSet->hwndChannelSet = nullptr;
}

void HookSetSaveProgress(HWND hwndProgress, int32_t iIncrement)
{
    if (!hwndProgress)
        return;
    VukoPostToInterface([hwndProgress, iIncrement] {
        QWidget *pProgress = VukoWidgetFromHWND(hwndProgress);
        // The progress window may have closed since the post. The pointer is only compared with
        // the living widgets here, and followed once it has been found among them.
        if (!QApplication::allWidgets().contains(pProgress))
            return;
        if (auto *pSlider = pProgress->findChild<QSlider *>(VukoIdName(VUKO_ID_SAVING_SLIDER)))
            pSlider->setValue(iIncrement);
    });
}

// Filled by position, so the entries must keep the order of the members of VukoScreenHooks.
const VukoScreenHooks g_QtHooks = {
    1,
    HookQueryMetrics,
    HookQueryMainClientHeight,
    HookQueryMainClientWindow,
    HookCreateNewChannelSetWindow,
    HookCreateNewChannelWindow,
    HookDestroyChannelWindows,
    HookDestroyChannelSetWindow,
    SetActiveChannelSet,
    QueryActiveChannelSet,
    RedrawChangedChannelsAndChannelSets,
    HookSetSaveProgress,
};

/* ---- what the rendering jobs tell the screen (posted) --------------------- */

void RenderInvalidate(VukoChannel *pChannel, int32_t x0, int32_t x1)
{
    VukoPostToInterface([pChannel, x0, x1] {
        // Looked up when the posted call runs, because the draw window may have gone since.
        QWidget *pDraw = DrawWindowOf(pChannel);
        if (!pDraw)
            return;
        // A negative x0 stands for the whole window. Otherwise both columns are included: 10 to 14
        // repaints a width of 5.
        if (x0 < 0)
            pDraw->update();
        else
            pDraw->update(x0, 0, x1 - x0 + 1, pDraw->height());
    });
}

void RenderPositionChanged(VukoChannel *pChannel)
{
    VukoPostToInterface([pChannel] { UpdatePositionText(pChannel); });
}

void RenderSelectionChanged(VukoChannel *pChannel)
{
    VukoPostToInterface([pChannel] { UpdateSelectionText(pChannel); });
}

// Also filled by position, in the order of the members of VukoRenderScreen.
const VukoRenderScreen g_RenderScreen = {RenderInvalidate, RenderPositionChanged,
                                         RenderSelectionChanged};

/* ---- keys ------------------------------------------------------------------ */

bool AnyCommittedSelection(VukoChannelSet *pChannelSet)
{
    // Stops at the first channel with a region. The mutex is released before the result is acted
    // on, so no return leaves it held.
    for (VukoChannel *p = pChannelSet->pChannelListHead; p; p = p->pNext) {
        if (VukoRequestMutexSem(p->hmtxCommittedRegions, SEM_INDEFINITE_WAIT) != VUKO_NO_ERROR)
            continue;
        const bool bSelected = p->pCommittedRegions != nullptr;
        VukoReleaseMutexSem(p->hmtxCommittedRegions);
        if (bSelected)
            return true;
    }
    return false;
}

/* The selected area of the channel-set, or all of it when nothing is
 * selected. */
void KeyCopy(VukoChannelSet *pActive, VukoChannel *pCurrent)
{
    VukoScreen_QueueProcessorAction(kClipboardPluginName,
                                    AnyCommittedSelection(pActive)
                                        ? CLIPBOARD_ENTRY_COPY_CHANNELSET_SELECTION
                                        : CLIPBOARD_ENTRY_COPY_WHOLE_CHANNELSET,
                                    pActive, pCurrent);
}

void KeyCut(VukoChannelSet *pActive, VukoChannel *pCurrent)
{
    // As with copying, nothing selected means the whole channel-set is cut.
    VukoScreen_QueueProcessorAction(kClipboardPluginName,
                                    AnyCommittedSelection(pActive)
                                        ? CLIPBOARD_ENTRY_CUT_CHANNELSET_SELECTION
                                        : CLIPBOARD_ENTRY_CUT_WHOLE_CHANNELSET,
                                    pActive, pCurrent);
}

void KeyPaste(VukoChannelSet *pActive, VukoChannel *pCurrent)
{
    VukoScreen_QueueProcessorAction(kClipboardPluginName, CLIPBOARD_ENTRY_PASTE, pActive, pCurrent);
}

void KeyDelete(VukoChannelSet *pActive, VukoChannel *pCurrent)
{
    // Has no fallback to the whole channel-set, unlike copy and cut. It also gives the job a step
    // name, which they do not.
    VukoScreen_QueueProcessorStep(kClipboardPluginName, CLIPBOARD_ENTRY_DELETE_CHANNELSET_SELECTION,
                                  pActive, pCurrent, "Delete");
}

/* Space: stops a running playback, else plays the selected area of the
 * channel-set, or from the marker to the end when nothing is selected;
 * the plugin's own top entry tells whether it plays. */
void KeyPlayback(VukoChannelSet *pActive, VukoChannel *)
{
    VukoPluginDesc *pPlugin = VukoPlugins_FindByName(PLAYBACK_PLUGIN_NAME);
    if (!pPlugin || pPlugin->iPluginType != VUKO_PLUGIN_TYPE_PROCESSOR)
        return;
    // The list lock is held by RunKeyAction, so the list head can be read here.
    VukoPopupMenuContext Context{pActive, nullptr, pChannelSetListHead};
    int32_t iCount = 0;
    VukoPopupMenuEntry *pEntries = nullptr;
    bool bPlaying = false;
    if (pPlugin->TypeSpecific.Processor.fnGetPopupMenuEntries(0, &Context, &iCount, &pEntries) &&
        pEntries) {
        // Read before the entries go back to the plugin. A failed or empty answer leaves bPlaying
        // false, so Space then starts a playback.
        bPlaying = iCount > 0 && pEntries[0].iEntryID == PLAYBACK_ENTRY_STOP;
        pPlugin->TypeSpecific.Processor.fnFreePopupMenuEntries(iCount, pEntries);
    }
    /* Without a selection it plays from the marker; a stop leaves the
     * marker where the playback got to. */
    const int32_t iEntryID = bPlaying                        ? PLAYBACK_ENTRY_STOP
                             : AnyCommittedSelection(pActive) ? PLAYBACK_ENTRY_SELECTED_CHANNELSET
                                                              : PLAYBACK_ENTRY_FROM_MARKER_CHANNELSET;
    VukoScreen_QueueProcessorAction(PLAYBACK_PLUGIN_NAME, iEntryID, pActive, nullptr);
}

void KeyFit(VukoChannelSet *pActive, VukoChannel *)
{
    FitChannelSet(pActive);
}

void BindDefaultKeys(void)
{
    // Starting from an empty table makes a repeated initialisation restore the defaults and drop
    // bindings added since.
    g_aKeyBindings.clear();
    VukoScreen_BindKey(Qt::Key_C, Qt::ControlModifier, KeyCopy);
    VukoScreen_BindKey(Qt::Key_X, Qt::ControlModifier, KeyCut);
    VukoScreen_BindKey(Qt::Key_V, Qt::ControlModifier, KeyPaste);
    VukoScreen_BindKey(Qt::Key_Delete, 0, KeyDelete);
    VukoScreen_BindKey(Qt::Key_Space, 0, KeyPlayback);
    VukoViewKeys_Bind();
    // Bound after the view keys, so it would replace a Ctrl+F made there.
    VukoScreen_BindKey(Qt::Key_F, Qt::ControlModifier, KeyFit);
}

bool IsSelectionModifierKey(int iKey)
{
    return iKey == Qt::Key_Shift || iKey == Qt::Key_Control || iKey == Qt::Key_Alt;
}

void RunKeyAction(PFNVUKOKEYACTION pfnAction)
{
    // The active channel-set is looked up inside the locked part, because that part may run later
    // than the key press. It must still be listed before an action may follow the pointer.
    RunUnderListLock([pfnAction] {
        VukoChannelSet *pActive = QueryActiveChannelSet();
        if (!pActive || !VukoChannelSets_IsListed(pActive))
            return;
        pfnAction(pActive, CurrentChannelOf(pActive));
    });
}

} // namespace

/* ---- shared with the window modules ------------------------------------------ */

namespace VukoScreenInternal {

const Metrics &ScreenMetrics(void) { return g_Metrics; }

// The records measure y upwards from the parent's lower edge, Qt downwards from the upper one. In
// a parent 600 high, y 0 with height 100 becomes 500; applied again it gives 0 back.
int32_t FlipY(int32_t iParentHeight, int32_t y, int32_t h) { return iParentHeight - y - h; }

void PlaceWindow(QWidget *pChild, int32_t iParentHeight, int32_t x, int32_t y, int32_t w, int32_t h)
{
    if (!pChild)
        return;
    // Clamped before the flip, so that the upper edge is worked out from the height the window
    // really gets.
    if (w < 0)
        w = 0;
    if (h < 0)
        h = 0;
    pChild->setGeometry(x, FlipY(iParentHeight, y, h), w, h);
}

QWidget *MainClient(void) { return g_pMainClient; }

int32_t MainClientHeight(void) { return g_pMainClient ? g_pMainClient->height() : 0; }

void ShowPopupAtPointer(VukoChannelSet *pChannelSet, VukoChannel *pChannel, const QPoint &ptGlobal)
{
    VukoPopupMenu_Show(pChannelSet, pChannel, ptGlobal);
}

void ActivateFromWindow(VukoChannelSet *pChannelSet)
{
    if (pChannelSet && QueryActiveChannelSet() != pChannelSet)
        SetActiveChannelSet(pChannelSet);
}

} // namespace VukoScreenInternal

/* ---- interface ------------------------------------------------------------------ */

int32_t Initialize_Screen(void)
{
    iMainScrollPos = 0;
    g_Metrics.iHScrollHeight = VukoQuerySysValue(VUKO_SV_CYHSCROLL);
    g_Metrics.iSizerHeight = 5;
    g_Metrics.iFontHeight = QueryFontHeight();
    VukoLog("[Initialize_Screen] : Default font height is %d\n", g_Metrics.iFontHeight);
    // The other heights are built from this line height. A font of 16 gives 18, a channel header
    // of 42, a channel-set header of 62 and an edit area of 160.
    const int32_t L = g_Metrics.iFontHeight + 2;
    g_Metrics.iLineHeight = L;
    g_Metrics.iChannelHeaderHeight = 2 * L + 6;
    g_Metrics.iChannelSetHeaderHeight = 3 * L + 8;
    g_Metrics.iDefaultEditAreaHeight = 10 * g_Metrics.iFontHeight;
    g_pActiveChannelSet.store(nullptr);
    BindDefaultKeys();
    // Installed after the metrics are worked out, because HookQueryMetrics hands them to the
    // engine from here on.
    VukoScreenHooks_Install(&g_QtHooks);
    VukoRender_Install(&g_RenderScreen);
    return 1;
}

void Uninitialize_Screen(void) {}

void VukoScreen_SetMainClient(QWidget *pMainClient, QScrollBar *pVerticalScrollBar)
{
    if (!pMainClient) {
        /* The windows go with the client: no record may point at them. */
        DetachChannelWindowsOf(nullptr);
        DetachAllChannelSetWindows();
    }
    g_pMainClient = pMainClient;
    // The scroll bar and the copies for other threads change together with the client, so the
    // hooks do not report a client that has gone.
    g_pMainScrollBar = pVerticalScrollBar;
    g_hwndMainClient.store(VukoHWNDFromWidget(pMainClient));
    g_iMainClientHeight.store(pMainClient ? pMainClient->height() : 0);
    iMainScrollPos = pVerticalScrollBar ? pVerticalScrollBar->value() : 0;
}

QWidget *VukoScreen_QueryMainClient(void) { return g_pMainClient; }

int32_t UpdateMainClientLayout(void)
{
    // Needs no value here: UpdateMainClientLayoutEx sets it before its first return.
    bool bScrollMoved;
    return UpdateMainClientLayoutEx(&bScrollMoved);
}

/* The sizer keeps the pointer on itself when the main scroll position
 * moved. */
bool VukoScreenInternal::UpdateMainClientLayoutScrollMoved(void)
{
    bool bScrollMoved;
    UpdateMainClientLayoutEx(&bScrollMoved);
    return bScrollMoved;
}

void VukoScreen_RefreshTimeTexts(void)
{
    RunUnderListLock([] {
        // Rewrites texts only and sets no redraw flags, so no channel is rendered again.
        for (VukoChannelSet *p = pChannelSetListHead; p; p = p->pNext) {
            UpdateLengthText(p);
            UpdatePointerText(p);
            for (VukoChannel *pChannel = p->pChannelListHead; pChannel; pChannel = pChannel->pNext) {
                UpdatePositionText(pChannel);
                UpdateSelectionText(pChannel);
            }
        }
    });
}

void RepositionChannelSetWindows(void)
{
    QWidget *pClient = g_pMainClient;
    if (!pClient)
        return;
    VukoListTryLock Lock;
    if (!Lock) {
        RetryOnce(&g_bRepositionRetryPending, RetryReposition);
        return;
    }
    // The bar is the authority on the scroll position; the stored copy is refreshed from it before
    // placing.
    if (g_pMainScrollBar)
        iMainScrollPos = g_pMainScrollBar->value();
    const int32_t C = pClient->height();
    // Counts down from the client's upper edge, moved up by the scroll position. With a client of
    // 600 and windows of 200 and 150, y runs 400, 250 and the Qt tops are 0 and 200; scrolled by
    // 50 they are -50 and 150.
    int64_t y = static_cast<int64_t>(C) + iMainScrollPos; /* upper edge of the next window */
    for (VukoChannelSet *p = pChannelSetListHead; p; p = p->pNext) {
        y -= p->iWindowHeight;
        // Recorded even when the channel-set has no window yet, so the stack below it is still
        // placed correctly.
        p->iWindowYPos = ClampInt32(y);
        QWidget *pWindow = AsWidget(WindowOfChannelSet(p));
        if (!pWindow)
            continue;
        const int32_t iTop = FlipY(C, p->iWindowYPos, pWindow->height());
        if (pWindow->y() != iTop)
            pWindow->move(pWindow->x(), iTop);
    }
}

int32_t VukoScreen_QueryDefaultEditAreaHeight(void) { return g_Metrics.iDefaultEditAreaHeight; }

int32_t VukoScreen_KeyPressed(QKeyEvent *pEvent)
{
    if (!pEvent)
        return 0;
    const int iKey = pEvent->key();
    // Shift, Ctrl and Alt by themselves go to the selection and count as handled, so they are not
    // looked up in the table.
    if (IsSelectionModifierKey(iKey)) {
        ProcessSelectionModifierKeys(pEvent->modifiers(), iKey);
        return 1;
    }
    const uint32_t fsModifiers = static_cast<uint32_t>(pEvent->modifiers()) & kKeyModifierMask;
    for (const KeyBinding &Binding : g_aKeyBindings) {
        // The modifiers must match exactly: Ctrl+Shift+C does not run the action of Ctrl+C.
        if (Binding.iKey != iKey || Binding.fsModifiers != fsModifiers)
            continue;
        // A held key still counts as handled but runs its action once; otherwise holding Space
        // would keep starting and stopping the playback.
        if (!pEvent->isAutoRepeat())
            RunKeyAction(Binding.pfnAction);
        return 1;
    }
    return 0;
}

void VukoScreen_BindKey(int32_t iKey, uint32_t fsModifiers, PFNVUKOKEYACTION pfnAction)
{
    // Masked as in VukoScreen_KeyPressed, so that a binding can match there.
    fsModifiers &= kKeyModifierMask;
    for (auto it = g_aKeyBindings.begin(); it != g_aKeyBindings.end(); ++it) {
        if (it->iKey == iKey && it->fsModifiers == fsModifiers) {
            g_aKeyBindings.erase(it);
            // Erasing invalidates the iterator, and there is no second match to look for.
            break;
        }
    }
    // A NULL action just removes the binding.
    if (pfnAction)
        g_aKeyBindings.push_back({iKey, fsModifiers, pfnAction});
}

int32_t VukoScreen_QueueProcessorAction(const char *pchPluginName, int32_t iEntryID,
                                        VukoChannelSet *pChannelSet, VukoChannel *pChannel)
{
    return VukoScreen_QueueProcessorStep(pchPluginName, iEntryID, pChannelSet, pChannel, nullptr);
}

int32_t VukoScreen_QueueProcessorStep(const char *pchPluginName, int32_t iEntryID,
                                      VukoChannelSet *pChannelSet, VukoChannel *pChannel,
                                      const char *pchStepName)
{
    VukoPluginDesc *pPlugin = pchPluginName ? VukoPlugins_FindByName(pchPluginName) : nullptr;
    // An unknown name, or a plugin that is not a processor, queues nothing and gives 0.
    if (!pPlugin || pPlugin->iPluginType != VUKO_PLUGIN_TYPE_PROCESSOR)
        return 0;
    auto *pJob = static_cast<VukoJobPopupAction *>(VukoMalloc(sizeof(VukoJobPopupAction)));
    if (!pJob)
        return 0;
    // Zeroing leaves the step name empty when none is given.
    memset(pJob, 0, sizeof(*pJob));
    if (pchStepName)
        snprintf(pJob->achStepName, sizeof(pJob->achStepName), "%s", pchStepName);
    pJob->pPlugin = pPlugin;
    pJob->Context.pChannelSet = pChannelSet;
    pJob->Context.pChannel = pChannel;
    // Read without taking the list lock here; the key actions already hold it when they call.
    pJob->Context.pChannelSetListHead = pChannelSetListHead;
    pJob->iEntryID = iEntryID;
    // From here the worker owns the job; it is freed below only when it could not be sent.
    if (VukoWorker_Send(VUKO_JOB_POPUPACTION, static_cast<int32_t>(sizeof(*pJob)), pJob))
        return 1;
    VukoFree(pJob);
    return 0;
}
