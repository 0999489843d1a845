/* The channel windows: the header panel with name, position and selection
 * texts, and the draw window that paints the rendered image and takes the
 * mouse (position marker, selections, popup menu). */
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <inttypes.h>
#include <stdio.h>

#include <string>
#include <unordered_map>

#include "VukoChannelSets.h"
#include "VukoListLock.h"
#include "VukoMainWindow.h"
#include "VukoPMQt.h"
#include "VukoRender.h"
#include "VukoScreen.h"
#include "VukoScreenInternal.h"
#include "VukoTimeText.h"
#include "VukoSelection.h"
#include "VukoVisiblePart.h"
#include "VukoWidgetIds.h"

namespace VukoScreenInternal {

namespace {

// Longest wait, in milliseconds, for a channel's request mutex. When it runs out, the click
// handler skips that channel and SetRenderRequest returns 0.
constexpr int32_t kLockLimitMs = 1000;
constexpr uint32_t kNameBackground = 0xFFFFC0;
constexpr uint32_t kBlack = 0x000000;

// Kept in global coordinates, so any draw window can map the point into its own when a selection
// is recomputed without a new mouse event.
QPoint g_ptLastPointer;
// Refreshed by mouse and key events alike, so a replayed pointer move uses the modifiers last
// seen.
Qt::KeyboardModifiers g_fsLastModifiers;

/* A pointer x as the window system reports it: signed 16 bits. */
int64_t PointerX(int x)
{
    // Clamps rather than wraps: 40000 becomes 32767 and -40000 becomes -32768.
    return x < INT16_MIN ? INT16_MIN : x > INT16_MAX ? INT16_MAX : x;
}

// The view is queried afresh on each call, so the same x can give another sample once the view has
// changed. The result may be negative; the drag code raises it to 0 before use.
int64_t SampleAt(VukoChannelSet *pChannelSet, int x)
{
    const VukoView View = VukoQueryView(pChannelSet);
    return VukoSampleOfColumn(PointerX(x), &View);
}

int32_t SelectionMode(Qt::KeyboardModifiers fsModifiers)
{
    const bool bCtrl = fsModifiers & Qt::ControlModifier, bAlt = fsModifiers & Qt::AltModifier;
    // Ctrl with Alt has to be tested first, since the plain Alt branch would otherwise take that
    // combination. Shift plays no part here; it picks the other end of the range instead.
    return bCtrl && bAlt ? VUKO_SELECTION_INVERT
           : bAlt        ? VUKO_SELECTION_REMOVE
           : bCtrl       ? VUKO_SELECTION_ADD
                         : VUKO_SELECTION_REPLACE;
}

/* The other end of a running selection: the anchor, or the position marker
 * while Shift is held. */
int64_t OtherEnd(VukoChannel *pChannel, Qt::KeyboardModifiers fsModifiers)
{
    // Decided anew on each call, so pressing or releasing Shift in the middle of a drag switches
    // the fixed end between marker and anchor.
    return fsModifiers & Qt::ShiftModifier ? VukoRender_QueryPosition(pChannel)
                                           : pChannel->i64SelectionAnchor;
}

// Updates a running selection without committing it; the commit is left to FinishSelection, so
// this may run on every pointer move.
void Reselect(VukoChannel *pChannel, int64_t s, Qt::KeyboardModifiers fsModifiers)
{
    CreateRequiredSelectedRegionList(pChannel, OtherEnd(pChannel, fsModifiers), s,
                                     SelectionMode(fsModifiers));
    VukoRender_QueueRedrawSelection(pChannel);
}

void FinishSelection(VukoChannel *pChannel, int64_t i64OtherEnd, int64_t s, int32_t iMode)
{
    // Cleared first, so that later pointer moves and modifier changes pass this channel by. The
    // final range is then built before it is committed.
    pChannel->bSelecting = 0;
    CreateRequiredSelectedRegionList(pChannel, i64OtherEnd, s, iMode);
    VukoRender_QueueRedrawSelection(pChannel);
    CommitSelectedRegionList(pChannel);
}

/* fn for the channel alone, or, with "Work with channel-set" ticked, for
 * every channel of its set under the list lock (later when it is busy). */
void ForChannelOrSet(VukoChannel *pChannel, std::function<void(VukoChannel *)> fn)
{
    // fn may run after the caller has returned, so callers must capture by value and must not rely
    // on the draw window still being there.
    VukoChannelSet *pSet = pChannel->pChannelSet;
    if (!pSet->bWorkWithChannelSet) {
        fn(pChannel);
        return;
    }
    RunUnderListLock([pSet, fn] {
        // A deferred call can arrive after the set has left the list, so membership is checked
        // before pSet is dereferenced.
        if (!VukoChannelSets_IsListed(pSet))
            return;
        for (VukoChannel *p = pSet->pChannelListHead; p; p = p->pNext)
            fn(p);
    });
}

class ChannelDrawWindow;

// The widgets are children of the channel set's window and can be destroyed along with it;
// QPointer then reads as null instead of dangling.
struct ChannelWindows {
    QPointer<ChannelDrawWindow> pDraw;
    QPointer<QWidget> pHeader;
};
// Filled by CreateChannelWindows and emptied by DestroyChannelWindows or DetachChannelWindowsOf.
// Lookups from a channel to its widgets go through here.
std::unordered_map<VukoChannel *, ChannelWindows> g_Channels;
// The channel last made current in each set. CurrentChannelOf checks an entry against the set's
// list before returning it.
std::unordered_map<VukoChannelSet *, VukoChannel *> g_CurrentChannel;

// Turns mouse input into marker moves and selections: a press is only recorded, a move beyond the
// drag distance begins a selection, and the release either ends that selection or counts as a
// click. After Detach the widget may still receive events, so handlers test m_pChannel first.
class ChannelDrawWindow : public QWidget {
public:
    ChannelDrawWindow(QWidget *pParent, VukoChannel *pChannel) : QWidget(pParent), m_pChannel(pChannel)
    {
        setObjectName(QString::number(VUKO_ID_CHANNEL_DRAW + pChannel->iChannelID));
        setWindowTitle(QString::fromUtf8(pChannel->achName));
        // Qt does not clear the background for such a widget, so paintEvent has to fill the
        // exposed area itself, in black where there is no image.
        setAttribute(Qt::WA_OpaquePaintEvent);
        // Without tracking, moves would arrive only while a button is down, and the pointer
        // position text would stand still.
        setMouseTracking(true);
        setFocusPolicy(Qt::NoFocus);
    }

    VukoChannel *m_pChannel;
    // m_bButton1 and m_bButton2 mean the press was seen by this window; a release without one is
    // ignored. m_bDragging means the left press has become a selection.
    bool m_bButton1 = false, m_bButton2 = false, m_bDragging = false;
    QPoint m_ptPress;
    bool m_bRepaintPending = false;

    // Cuts the widget loose from its channel ahead of its delayed deletion. Auto scrolling is
    // stopped first because that needs m_pChannel, which is cleared last.
    void Detach()
    {
        if (m_bDragging && m_pChannel)
            StopAutoScroll(m_pChannel->pChannelSet);
        if (QWidget::keyboardGrabber() == this)
            releaseKeyboard();
        m_bDragging = m_bButton1 = m_bButton2 = false;
        m_pChannel = nullptr;
    }

    void PointerMoved(int x, Qt::KeyboardModifiers fsModifiers)
    {
        VukoChannelSet *pSet = m_pChannel->pChannelSet;
        int64_t s = SampleAt(pSet, x);
        if (s < 0)
            s = 0;
        // Stored and shown for every move, even when no selection is running.
        pSet->i64PointerPosition = s;
        UpdatePointerText(pSet);
        if (!m_pChannel->bSelecting)
            return;
        if (!pSet->bWorkWithChannelSet) {
            Reselect(m_pChannel, s, fsModifiers);
            return;
        }
        /* Skipped while the list lock is busy: the next move catches up. */
        VukoListTryLock Lock;
        if (!Lock)
            return;
        // Channels of the set that are not selecting keep their regions.
        for (VukoChannel *p = pSet->pChannelListHead; p; p = p->pNext)
            if (p->bSelecting)
                Reselect(p, s, fsModifiers);
    }

protected:
    void paintEvent(QPaintEvent *pEvent) override
    {
        QPainter Painter(this);
        if (!m_pChannel) {
            Painter.fillRect(pEvent->rect(), Qt::black);
            return;
        }
        /* Never a blocking wait inside a paint: that would serve sends here.
         * The worker holds the image only for moments; paint again then. */
        if (VukoRequestMutexSem(m_pChannel->hmtxImage, SEM_IMMEDIATE_RETURN) != VUKO_NO_ERROR) {
            RepaintSoon();
            return;
        }
        HPS hps = m_pChannel->hpsImage;
        int32_t iWidth = 0, iHeight = 0;
        if (hps)
            VukoGpiQuerySize(hps, &iWidth, &iHeight);
        // The size is compared under the image mutex, so the handle and its dimensions belong
        // together. Every branch below must reach the release at the end.
        if (!hps) {
            Painter.fillRect(pEvent->rect(), Qt::black);
        } else if (iWidth == width() && iHeight == height()) {
            VukoGpiPaint(&Painter, hps, rect(), 0);
        } else {
            VukoGpiPaint(&Painter, hps, rect(), 1);
            // The image can lag behind a resize. With an image 800 wide in a window 1000 wide, the
            // 200 columns from x = 800 are blackened, since nothing else would paint them.
            if (width() > iWidth)
                Painter.fillRect(iWidth, 0, width() - iWidth, height(), Qt::black);
        }
        VukoReleaseMutexSem(m_pChannel->hmtxImage);
    }

    void resizeEvent(QResizeEvent *pEvent) override
    {
        QWidget::resizeEvent(pEvent);
        // A redraw is queued only when the new size was really stored in the request.
        if (m_pChannel && SetRenderRequest(m_pChannel))
            VukoRender_QueueRedraw(m_pChannel, 0);
    }

    void mousePressEvent(QMouseEvent *pEvent) override
    {
        Remember(pEvent);
        pEvent->accept();
        if (!m_pChannel)
            return;
        VukoChannelSet *pSet = m_pChannel->pChannelSet;
        ActivateFromWindow(pSet);
        SetCurrentChannel(pSet, m_pChannel);
        // The press point is kept in window coordinates and later becomes the anchor. Either
        // button has already made this channel the current one by now.
        if (pEvent->button() == Qt::LeftButton && !m_bButton1) {
            m_bButton1 = true;
            m_bDragging = false;
            m_ptPress = pEvent->position().toPoint();
        } else if (pEvent->button() == Qt::RightButton) {
            m_bButton2 = true;
        }
    }

    void mouseMoveEvent(QMouseEvent *pEvent) override
    {
        Remember(pEvent);
        pEvent->accept();
        if (!m_pChannel)
            return;
        const QPoint pt = pEvent->position().toPoint();
        // The distance is the sum of both axes: with a drag distance of 10, moving 6 across and 4
        // down is enough. The same move then goes on to PointerMoved and extends the new
        // selection.
        if (m_bButton1 && !m_bDragging &&
            (pt - m_ptPress).manhattanLength() >= QApplication::startDragDistance())
            BeginSelection();
        // Tested again because BeginSelection calls out to other code, and Detach may have cleared
        // the channel meanwhile.
        if (m_pChannel)
            PointerMoved(pt.x(), pEvent->modifiers());
    }

    void mouseReleaseEvent(QMouseEvent *pEvent) override
    {
        Remember(pEvent);
        pEvent->accept();
        if (!m_pChannel)
            return;
        const QPoint pt = pEvent->position().toPoint();
        if (pEvent->button() == Qt::LeftButton && m_bButton1) {
            m_bButton1 = false;
            if (m_bDragging)
                EndSelection(pt.x(), pEvent->modifiers());
            else
                Button1Click(pt.x(), pEvent->modifiers());
        } else if (pEvent->button() == Qt::RightButton && m_bButton2) {
            m_bButton2 = false;
            // Letting go of the right button outside the window opens no menu.
            if (rect().contains(pt))
                ShowPopupAtPointer(m_pChannel->pChannelSet, m_pChannel,
                                   pEvent->globalPosition().toPoint());
        }
    }

    /* The keyboard is grabbed while a selection runs, so that modifier
     * changes reach the selection at once. */
    void keyPressEvent(QKeyEvent *pEvent) override
    {
        g_fsLastModifiers = pEvent->modifiers();
        if (!VukoScreen_KeyPressed(pEvent))
            QWidget::keyPressEvent(pEvent);
    }

    void keyReleaseEvent(QKeyEvent *pEvent) override
    {
        const int iKey = pEvent->key();
        g_fsLastModifiers = pEvent->modifiers();
        if (iKey == Qt::Key_Shift || iKey == Qt::Key_Control || iKey == Qt::Key_Alt)
            ProcessSelectionModifierKeys(pEvent->modifiers(), iKey);
        else
            QWidget::keyReleaseEvent(pEvent);
    }

private:
    void Remember(QMouseEvent *pEvent)
    {
        g_ptLastPointer = pEvent->globalPosition().toPoint();
        g_fsLastModifiers = pEvent->modifiers();
    }

    void RepaintSoon()
    {
        // One retry at a time is enough, however many paints find the image busy.
        if (m_bRepaintPending)
            return;
        m_bRepaintPending = true;
        // The widget may be deleted before the retry runs, so the callback holds a guarded pointer
        // instead of this.
        QPointer<ChannelDrawWindow> pThis = this;
        VukoRetryLater([pThis] {
            if (!pThis)
                return;
            // Cleared before update(), so that the next paint can ask for another retry if the
            // image is busy again.
            pThis->m_bRepaintPending = false;
            pThis->update();
        });
    }

    void BeginSelection()
    {
        VukoChannelSet *pSet = m_pChannel->pChannelSet;
        // The anchor comes from where the button went down, not from where the drag distance was
        // exceeded.
        int64_t s = SampleAt(pSet, m_ptPress.x());
        if (s < 0)
            s = 0;
        if (!pSet->bWorkWithChannelSet) {
            m_pChannel->bSelecting = 1;
            m_pChannel->i64SelectionAnchor = s;
        } else {
            /* Begins with a later move when the list lock is busy now. */
            VukoListTryLock Lock;
            if (!Lock)
                return;
            for (VukoChannel *p = pSet->pChannelListHead; p; p = p->pNext) {
                p->bSelecting = 1;
                p->i64SelectionAnchor = s;
            }
        }
        // Reached only once the anchors are set. After the early return above it stays false,
        // which is what lets the next move try again.
        m_bDragging = true;
        grabKeyboard();
        StartAutoScroll(pSet, this);
    }

    void EndSelection(int x, Qt::KeyboardModifiers fsModifiers)
    {
        VukoChannelSet *pSet = m_pChannel->pChannelSet;
        m_bDragging = false;
        if (QWidget::keyboardGrabber() == this)
            releaseKeyboard();
        StopAutoScroll(pSet);
        // A release left of the window counts as column 0, the left edge of the view.
        const int64_t s = SampleAt(pSet, x < 0 ? 0 : x);
        // Mode and modifiers are fixed at the moment of release, because the callback may run
        // later, when other keys are held.
        const int32_t iMode = SelectionMode(fsModifiers);
        ForChannelOrSet(m_pChannel, [s, iMode, fsModifiers](VukoChannel *p) {
            if (p->bSelecting)
                FinishSelection(p, OtherEnd(p, fsModifiers), s, iMode);
        });
    }

    void Button1Click(int x, Qt::KeyboardModifiers fsModifiers)
    {
        const int64_t s = SampleAt(m_pChannel->pChannelSet, x);
        // A Shift click selects from the marker to the clicked sample without a drag, and Ctrl and
        // Alt choose the mode as usual. Each channel uses its own marker, so the ranges in a set
        // can differ.
        if (fsModifiers & Qt::ShiftModifier) {
            const int32_t iMode = SelectionMode(fsModifiers);
            ForChannelOrSet(m_pChannel, [s, iMode](VukoChannel *p) {
                FinishSelection(p, VukoRender_QueryPosition(p), s, iMode);
            });
            return;
        }
        ForChannelOrSet(m_pChannel, [s](VukoChannel *p) {
            // A channel whose request mutex stays busy is left out; the others in the set still
            // move their markers.
            if (VukoRequestMutexSem(p->hmtxRequest, kLockLimitMs) != VUKO_NO_ERROR)
                return;
            p->i64RequestedPosition = s;
            VukoReleaseMutexSem(p->hmtxRequest);
            VukoRender_QueueMoveMarker(p);
        });
    }
};

ChannelDrawWindow *DrawOf(VukoChannel *pChannel)
{
    auto it = g_Channels.find(pChannel);
    return it == g_Channels.end() ? nullptr : it->second.pDraw.data();
}

// Detaching comes first, so events still on their way find no channel. deleteLater is used because
// this may be running inside one of the widget's own handlers.
void Forget(ChannelWindows &Windows)
{
    if (ChannelDrawWindow *pDraw = Windows.pDraw) {
        pDraw->Detach();
        pDraw->hide();
        pDraw->deleteLater();
    }
    if (QWidget *pHeader = Windows.pHeader) {
        DetachHeaderBackground(pHeader);
        pHeader->hide();
        pHeader->deleteLater();
    }
}

} // namespace

void CreateChannelWindows(VukoChannel *pChannel, int32_t iDrawHeight)
{
    VukoChannelSet *pSet = pChannel->pChannelSet;
    ChannelSetWindow *pWindow = pSet ? WindowOfChannelSet(pSet) : nullptr;
    QWidget *pParent = AsWidget(pWindow);
    if (!pParent)
        return;
    const Metrics &M = ScreenMetrics();
    const int32_t W = pSet->iWindowWidth, H = pParent->height();
    const int32_t iID = pChannel->iChannelID;

    QWidget *pHeader = CreateHeaderBackground(pParent, 1, pSet, pChannel);
    pHeader->setObjectName(QString::number(VUKO_ID_CHANNEL_HEADER + iID));
    pHeader->setWindowTitle(QString::fromUtf8(pChannel->achName));
    pHeader->setFont(VukoQueryDefaultFont());
    const uint32_t ulMiddle = VukoQuerySysColor(VUKO_SYSCLR_BUTTONMIDDLE);
    CreateHeaderText(pHeader, VUKO_ID_CHANNEL_NAME + iID, false, kNameBackground, kBlack, false);
    CreateHeaderText(pHeader, VUKO_ID_CHANNEL_POSITION + iID, false, ulMiddle, kBlack, false);
    CreateHeaderText(pHeader, VUKO_ID_CHANNEL_SELECTION + iID, true, ulMiddle, kBlack, false);
    PlaceWindow(pHeader, H, 0, 0, W, M.iChannelHeaderHeight);

    auto *pDraw = new ChannelDrawWindow(pParent, pChannel);
    PlaceWindow(pDraw, H, 0, M.iChannelHeaderHeight, W, iDrawHeight);
    pChannel->hwndChannelDraw = VukoHWNDFromWidget(pDraw);
    // Must come before UpdateChannelTexts, which finds the header through this map.
    g_Channels[pChannel] = ChannelWindows{pDraw, pHeader};

    const bool bLocked = VukoRequestMutexSem(pChannel->hmtxRequest, kLockLimitMs) == VUKO_NO_ERROR;
    // The first request is one sample per pixel column, with the last sample included: a width of
    // 800 asks for samples 0 to 799.
    pChannel->i64RequestedFirstSample = 0;
    pChannel->i64RequestedLastSample = W - 1;
    pChannel->iRequestedWidth = W;
    pChannel->iRequestedHeight = iDrawHeight;
    if (bLocked)
        VukoReleaseMutexSem(pChannel->hmtxRequest);
    VukoRender_QueueRedraw(pChannel, 0);

    UpdateChannelTexts(pChannel);
    pHeader->show();
    pDraw->show();
    RaiseScrollBarAndSizer(pWindow);
    RelayoutChannelSetWindow(pSet);
    UpdateMainClientLayout();
    UpdateChannelSetScrollBar(pSet);
}

void DestroyChannelWindows(VukoChannel *pChannel, int32_t *piDrawHeight, int32_t *piHeaderHeight)
{
    *piDrawHeight = *piHeaderHeight = 0;
    // The heights are read before Forget lets the widgets go; a channel without windows reports 0
    // for both.
    auto it = g_Channels.find(pChannel);
    if (it != g_Channels.end()) {
        if (it->second.pDraw)
            *piDrawHeight = it->second.pDraw->height();
        if (it->second.pHeader)
            *piHeaderHeight = it->second.pHeader->height();
        Forget(it->second);
        g_Channels.erase(it);
    }
    pChannel->hwndChannelDraw = nullptr;
    // Dropping the entry makes CurrentChannelOf fall back to the head of the set's list.
    auto itCurrent = g_CurrentChannel.find(pChannel->pChannelSet);
    if (itCurrent != g_CurrentChannel.end() && itCurrent->second == pChannel)
        g_CurrentChannel.erase(itCurrent);
}

// A null pChannelSet means the windows of all sets. The channels must still exist, as their fields
// are read and written here.
void DetachChannelWindowsOf(VukoChannelSet *pChannelSet)
{
    for (auto it = g_Channels.begin(); it != g_Channels.end();) {
        if (pChannelSet && it->first->pChannelSet != pChannelSet) {
            ++it;
            continue;
        }
        Forget(it->second);
        it->first->hwndChannelDraw = nullptr;
        it = g_Channels.erase(it);
    }
    if (pChannelSet)
        g_CurrentChannel.erase(pChannelSet);
    else
        g_CurrentChannel.clear();
}

// Returned as a plain QWidget because ChannelDrawWindow is known only inside this file.
QWidget *DrawWindowOf(VukoChannel *pChannel) { return DrawOf(pChannel); }

QWidget *ChannelHeaderOf(VukoChannel *pChannel)
{
    auto it = g_Channels.find(pChannel);
    return it == g_Channels.end() ? nullptr : it->second.pHeader.data();
}

void LayoutChannelHeader(QWidget *pHeader, int32_t W)
{
    const int32_t L = ScreenMetrics().iLineHeight, H = pHeader->height();
    const QList<QLabel *> aTexts = pHeader->findChildren<QLabel *>(Qt::FindDirectChildrenOnly);
    pHeader->setUpdatesEnabled(false);
    for (QLabel *pText : aTexts) {
        // Each label carries its ID as its object name. The range tests depend on the ID bases
        // rising in the order name, selection, position, draw, since each upper bound is the next
        // base.
        const int32_t iID = pText->objectName().toInt();
        if (iID >= VUKO_ID_CHANNEL_NAME && iID < VUKO_ID_CHANNEL_SELECTION)
            PlaceWindow(pText, H, 2, L + 4, W - 4, L);
        else if (iID >= VUKO_ID_CHANNEL_POSITION && iID < VUKO_ID_CHANNEL_DRAW)
            PlaceWindow(pText, H, 2, 2, (W - 6) / 2, L);
        else if (iID >= VUKO_ID_CHANNEL_SELECTION && iID < VUKO_ID_CHANNEL_POSITION)
            PlaceWindow(pText, H, (W - 2) / 2 + 2, 2, (W - 2) / 2 + (W - 2) % 2 - 2, L);
    }
    pHeader->setUpdatesEnabled(true);
}

void UpdateChannelTexts(VukoChannel *pChannel)
{
    UpdateChannelNameText(pChannel);
    UpdatePositionText(pChannel);
    UpdateSelectionText(pChannel);
}

void UpdateChannelNameText(VukoChannel *pChannel)
{
    QWidget *pHeader = ChannelHeaderOf(pChannel);
    if (!pHeader)
        return;
    SetText(pHeader, VUKO_ID_CHANNEL_NAME + pChannel->iChannelID, pChannel->achName);
    pHeader->setWindowTitle(QString::fromUtf8(pChannel->achName));
    if (QWidget *pDraw = DrawWindowOf(pChannel))
        pDraw->setWindowTitle(QString::fromUtf8(pChannel->achName));
}

void UpdatePositionText(VukoChannel *pChannel)
{
    QWidget *pHeader = ChannelHeaderOf(pChannel);
    if (!pHeader)
        return;
    char achText[128];
    // The temporary string lives until the call ends, so its c_str() stays valid; longer text is
    // cut to fit the buffer.
    snprintf(achText, sizeof(achText), "Position: %s",
             VukoTimeText(VukoRender_QueryPosition(pChannel), pChannel->Format.iFrequency).c_str());
    SetText(pHeader, VUKO_ID_CHANNEL_POSITION + pChannel->iChannelID, achText);
}

void UpdateSelectionText(VukoChannel *pChannel)
{
    QWidget *pHeader = ChannelHeaderOf(pChannel);
    if (!pHeader ||
        VukoRequestMutexSem(pChannel->hmtxShownRegions, SEM_INDEFINITE_WAIT) != VUKO_NO_ERROR)
        return;
    // Everything needed is copied under the mutex, and the text is formatted after its release to
    // keep the hold short.
    const int64_t i64Length = pChannel->i64SelectedLength;
    const int32_t iPieces = pChannel->iSelectedPieces;
    int64_t i64First = -1, i64Last = -1;
    // Takes the start of the first region and the end of the last, so it relies on list order: 100
    // to 199 and 500 to 599 give 100 and 599. An empty list leaves -1, and the "from ... to" part
    // is omitted.
    for (const VukoSelectedRegion *r = pChannel->pShownRegions; r; r = r->pNext) {
        if (i64First < 0)
            i64First = r->i64StartPos;
        i64Last = r->i64EndPos;
    }
    VukoReleaseMutexSem(pChannel->hmtxShownRegions);
    /* The length, and where the selection starts and ends. */
    const int32_t f = pChannel->Format.iFrequency;
    std::string strText = "Selected " + VukoTimeText(i64Length, f) + " in " + std::to_string(iPieces) + " piece(s)";
    if (i64First >= 0)
        strText += " from " + VukoTimeText(i64First, f, false) + " to " + VukoTimeText(i64Last, f);
    char achText[256];
    snprintf(achText, sizeof(achText), "%s", strText.c_str());
    SetText(pHeader, VUKO_ID_CHANNEL_SELECTION + pChannel->iChannelID, achText);
}

// Copies the current view and window size into the channel's render request. Returns 1 when
// stored, 0 without a draw window or when the mutex wait fails; queuing the redraw is up to the
// caller.
int32_t SetRenderRequest(VukoChannel *pChannel)
{
    QWidget *pDraw = DrawWindowOf(pChannel);
    if (!pDraw)
        return 0;
    const VukoView View = VukoQueryView(pChannel->pChannelSet);
    const int32_t w = pDraw->width(), h = pDraw->height();
    if (VukoRequestMutexSem(pChannel->hmtxRequest, kLockLimitMs) != VUKO_NO_ERROR)
        return 0;
    pChannel->i64RequestedFirstSample = View.i64First;
    // The last sample is inclusive, hence the minus one: 800 visible samples from 1000 on end at
    // 1799.
    pChannel->i64RequestedLastSample = VukoAddSat(View.i64First, VukoVisibleSamples(w, &View) - 1);
    pChannel->iRequestedWidth = w;
    pChannel->iRequestedHeight = h;
    VukoReleaseMutexSem(pChannel->hmtxRequest);
    return 1;
}

VukoChannel *CurrentChannelOf(VukoChannelSet *pChannelSet)
{
    auto it = g_CurrentChannel.find(pChannelSet);
    // The remembered pointer is only compared, never dereferenced, so a stale entry does no harm.
    // The fallback is the list head, which is null for an empty set.
    if (it != g_CurrentChannel.end())
        for (VukoChannel *p = pChannelSet->pChannelListHead; p; p = p->pNext)
            if (p == it->second)
                return p;
    return pChannelSet->pChannelListHead;
}

void SetCurrentChannel(VukoChannelSet *pChannelSet, VukoChannel *pChannel)
{
    g_CurrentChannel[pChannelSet] = pChannel;
}

QPoint LastPointerPosition(void) { return g_ptLastPointer; }

void ReplayPointerMove(QWidget *pDraw)
{
    // The cast yields null for a null pointer or another kind of widget, and the call then does
    // nothing.
    auto *p = dynamic_cast<ChannelDrawWindow *>(pDraw);
    // The same screen point is mapped again against the present view, so a running selection
    // follows the view even while the mouse rests.
    if (p && p->m_pChannel)
        p->PointerMoved(p->mapFromGlobal(g_ptLastPointer).x(), g_fsLastModifiers);
}

void ProcessSelectionModifierKeys(Qt::KeyboardModifiers fsModifiers, int iKey)
{
    if (iKey != Qt::Key_Shift && iKey != Qt::Key_Control && iKey != Qt::Key_Alt)
        return;
    g_fsLastModifiers = fsModifiers;
    // Walks all sets from the list head instead of capturing pointers, because the call may be
    // deferred until the lock is free.
    RunUnderListLock([fsModifiers] {
        for (VukoChannelSet *pSet = pChannelSetListHead; pSet; pSet = pSet->pNext) {
            for (VukoChannel *p = pSet->pChannelListHead; p; p = p->pNext) {
                QWidget *pDraw = DrawWindowOf(p);
                if (!p->bSelecting || !pDraw)
                    continue;
                // Each draw window maps the pointer into its own coordinates, and the sample is
                // taken from the view of its own set.
                int64_t s = SampleAt(pSet, pDraw->mapFromGlobal(g_ptLastPointer).x());
                if (s < 0)
                    s = 0;
                Reselect(p, s, fsModifiers);
            }
        }
    });
}

} // namespace VukoScreenInternal
