/* The channel-set window: header with its texts and buttons, horizontal
 * scroll bar, sizer, the visible part (scrolling, zoom, automatic scrolling
 * during a selection, the mouse wheel), activation colours and the header
 * panels shared with the channel windows. */
#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <inttypes.h>
#include <algorithm>
#include <stdio.h>
#include <string.h>

#include <unordered_map>
#include <unordered_set>

#include "VukoChannelSets.h"
#include "VukoConfig.h"
#include "VukoListLock.h"
#include "VukoLog.h"
#include "VukoMainWindow.h"
#include "VukoPMQt.h"
#include "VukoPopupMenu.h"
#include "VukoRender.h"
#include "VukoScreen.h"
#include "VukoScreenInternal.h"
#include "VukoVisiblePart.h"
#include "VukoTimeText.h"
#include "VukoWidgetIds.h"
#include "VukoZoom.h"

namespace VukoScreenInternal {

namespace {

// The tick period sets the scrolling speed together with the pointer's distance: AutoScrollTick
// moves the view once per period, twenty times a second, so halving the period doubles the speed.
constexpr int kAutoScrollPeriodMs = 50;
// Qt counts wheel angles in eighths of a degree, and 120 of them make the usual notch of 15
// degrees. Finer devices send smaller amounts, which wheelEvent adds up until a notch is full.
constexpr int kWheelNotch = 120;
/* One wheel notch scrolls an eighth of the window. */
constexpr int kWheelScrollDivisor = 8;

// Colours are 0xRRGGBB. The two pairs below belong to the name and format texts;
// ActivateChannelSetWindow swaps between them, while the other header texts keep their first
// colours.
constexpr uint32_t kNameBackgroundInactive = 0xFFFFA0;
constexpr uint32_t kNameTextInactive = 0x000000;
constexpr uint32_t kNameBackgroundActive = 0x4040AF;
constexpr uint32_t kNameTextActive = 0xFFFFC0;
constexpr uint32_t kBlack = 0x000000;

/* The "Fit" button left of "+ - ?": as wide as its text needs, at least
 * as wide as they are. */
int32_t FitButtonWidth(int32_t iLineHeight)
{
    // The 8 extra pixels leave room around the text. With a line height of 16 and a text 15 pixels
    // wide this gives 23, which beats the minimum of 18.
    const int32_t iText = QFontMetrics(VukoQueryDefaultFont()).horizontalAdvance("Fit") + 8;
    return iText > iLineHeight + 2 ? iText : iLineHeight + 2;
}

// The first four commands move relative to the current view and ignore the position given with
// them. The two slider commands need a position on the scale 0 .. VUKO_SCROLL_SCALE, and Scroll
// treats them alike.
enum ScrollCommand { LineLeft, LineRight, PageLeft, PageRight, SliderTrack, SliderPosition };

QColor Rgb(uint32_t ulRGB) { return QColor::fromRgb(ulRGB & 0xffffffu); }

/* The channel-set window a control lies in. */
class ChannelSetWindowBase : public QWidget {
public:
    using QWidget::QWidget;
    // Set to null by ForgetChannelSetWindow while the widget itself lives on until its deferred
    // deletion. Handlers therefore test it before they touch the channel-set.
    VukoChannelSet *m_pSet = nullptr;
};

VukoChannelSet *ChannelSetOfControl(QObject *pObject)
{
    // The walk starts with the control itself and goes up through its parents, so it works at
    // whatever depth the control lies. dynamic_cast is used because the window class has no
    // Q_OBJECT macro, which qobject_cast would need.
    for (QWidget *p = qobject_cast<QWidget *>(pObject); p; p = p->parentWidget())
        if (auto *pWindow = dynamic_cast<ChannelSetWindowBase *>(p))
            return pWindow->m_pSet;
    // Null is also what the loop returns for a window that has already forgotten its channel-set,
    // so callers can't tell that case from a control outside such a window.
    return nullptr;
}

/* Button-down forwarding of the scroll bar, the buttons and the check box:
 * the press activates the channel-set, then the control handles it. */
class ButtonDownForwarder : public QObject {
public:
    bool eventFilter(QObject *pWatched, QEvent *pEvent) override
    {
        if (pEvent->type() == QEvent::MouseButtonPress)
            ActivateFromWindow(ChannelSetOfControl(pWatched));
        // False lets the event go on to the control. Returning true here would swallow the press,
        // and the button, check box or scroll bar would no longer react.
        return false;
    }
};

ButtonDownForwarder *Forwarder(void)
{
    // One filter serves the controls of all the channel-set windows. It holds no state, since it
    // finds the channel-set from the watched control at each press, and it is never deleted, so it
    // outlives the widgets it is installed on.
    static ButtonDownForwarder *pForwarder = new ButtonDownForwarder;
    return pForwarder;
}

/* ---- header panels ---------------------------------------------------------- */

class HeaderBackground : public QWidget {
public:
    // The panel keeps its own copy of the channel-set pointer instead of asking its parent window.
    // Whoever ends the channel-set must therefore clear this copy too, through
    // DetachHeaderBackground.
    HeaderBackground(QWidget *pParent, int32_t iKind, VukoChannelSet *pChannelSet,
                     VukoChannel *pChannel)
        : QWidget(pParent), m_iKind(iKind), m_pSet(pChannelSet), m_pChannel(pChannel)
    {
    }

    // Kind 0 is the header of a channel-set and is laid out here; other kinds go to
    // LayoutChannelHeader. Only kind 1 passes its channel to the popup menu.
    int32_t m_iKind;
    VukoChannelSet *m_pSet;
    VukoChannel *m_pChannel;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter Painter(this);
        Draw3DFrame(&Painter, width(), height(), true);
    }

    void resizeEvent(QResizeEvent *pEvent) override
    {
        // The children are laid out from the channel-set's iWindowWidth, not from the panel's own
        // width. ChannelSetWindow::resizeEvent stores the new width before it resizes the panel,
        // so the value is current when this handler runs.
        QWidget::resizeEvent(pEvent);
        if (!m_pSet)
            return;
        if (m_iKind == 0)
            LayoutChannelSetHeader();
        else
            LayoutChannelHeader(this, m_pSet->iWindowWidth);
    }

    void mousePressEvent(QMouseEvent *pEvent) override
    {
        ActivateFromWindow(m_pSet);
        // Accepting ends the event here. Passed on, it would reach the channel-set window behind
        // the panel and activate the channel-set a second time.
        pEvent->accept();
    }

    void mouseReleaseEvent(QMouseEvent *pEvent) override
    {
        // The menu opens on release, and only if the pointer is still over the panel, so dragging
        // off before letting go cancels it.
        if (pEvent->button() == Qt::RightButton && m_pSet &&
            rect().contains(pEvent->position().toPoint()))
            ShowPopupAtPointer(m_pSet, m_iKind == 1 ? m_pChannel : nullptr,
                               pEvent->globalPosition().toPoint());
        pEvent->accept();
    }

private:
    void Place(int32_t iID, int32_t x, int32_t y, int32_t w, int32_t h)
    {
        // Only direct children are searched, by the number that serves as their object name. The y
        // given counts from the panel's bottom edge, and the panel's height is passed along for
        // the conversion.
        PlaceWindow(findChild<QWidget *>(QString::number(iID), Qt::FindDirectChildrenOnly),
                    height(), x, y, w, h);
    }

    void LayoutChannelSetHeader()
    {
        // Rows count from the bottom: the pointer text and check box at 2, length, zoom and
        // buttons at about L + 4, name and format on top at 2L + 6.
        const int32_t W = m_pSet->iWindowWidth, L = ScreenMetrics().iLineHeight;
        setUpdatesEnabled(false);
        Place(VUKO_ID_SET_NAME, 2, 2 * L + 6, (W - 4) / 2, L);
        // W % 2 gives the odd pixel to the right half. For W = 801 the name covers 2 to 399, and
        // the format starts at 400 with width 399, ending two pixels before the right edge.
        Place(VUKO_ID_SET_FORMAT, W / 2, 2 * L + 6, W / 2 + W % 2 - 2, L);
        Place(VUKO_ID_SET_LENGTH, 2, L + 4, (W - 2) / 2 - 2, L);
        // The buttons are placed from the right edge inwards, each L + 2 wide with 2 pixels
        // between them. For W = 800 and L = 16 they start at 780, 760 and 740, and the last of
        // these is the zoom-in button.
        Place(VUKO_ID_SET_VISIBLE_PART, W - L - 4, L + 3, L + 2, L + 2);
        Place(VUKO_ID_SET_ZOOM_OUT, W - 2 * L - 8, L + 3, L + 2, L + 2);
        Place(VUKO_ID_SET_ZOOM_IN, W - 3 * L - 12, L + 3, L + 2, L + 2);
        const int32_t iFitWidth = FitButtonWidth(L);
        Place(VUKO_ID_SET_FIT, W - 3 * L - 16 - iFitWidth, L + 3, iFitWidth, L + 2);
        // The zoom text takes what is left between the middle and the "Fit" button, ending 2
        // pixels before it. A change to a button's width or gap must be carried into this width,
        // or text and button overlap.
        Place(VUKO_ID_SET_ZOOM, W / 2 + 2, L + 4, W / 2 + W % 2 - 3 * L - 20 - iFitWidth, L);
        Place(VUKO_ID_SET_POINTER, 2, 2, W / 2 - 2, L);
        if (QWidget *pBox = findChild<QWidget *>(VukoIdName(VUKO_ID_SET_WORK_WITH_SET), Qt::FindDirectChildrenOnly)) {
            // The box gets only the width it asks for and sits at the right edge, so the rest of
            // the bottom row stays free for the panel.
            const int32_t iOwnWidth = pBox->sizeHint().width();
            PlaceWindow(pBox, height(), W - iOwnWidth - 2, 2, iOwnWidth, L);
        }
        setUpdatesEnabled(true);
    }
};

/* ---- sizer ------------------------------------------------------------------- */

class Sizer : public QWidget {
public:
    explicit Sizer(QWidget *pParent) : QWidget(pParent)
    {
        setObjectName(VukoIdName(VUKO_ID_SET_SIZER));
        setCursor(Qt::SizeVerCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter Painter(this);
        const bool bDragging = m_iDragState != 0;
        Draw3DFrame(&Painter, width(), height(), !bDragging);
        const QColor Dark = Rgb(VukoQuerySysColor(VUKO_SYSCLR_BUTTONDARK));
        const QColor Light = Rgb(VukoQuerySysColor(VUKO_SYSCLR_BUTTONLIGHT));
        // Half a scroll bar's width is the distance between the grip marks. The seven marks lie at
        // -3s to +3s around the centre; for s = 8 that is from -24 to +24 pixels.
        const int32_t s = VukoQuerySysValue(VUKO_SV_CXVSCROLL) / 2;
        const int32_t xCentre = width() / 2, yCentre = height() / 2;
        for (int32_t i = 0; i < 7; i++) {
            const int32_t x = xCentre + s * i - 3 * s;
            /* Rows centre - 1 .. centre + 1 counted from the bottom. */
            const int32_t iTop = FlipY(height(), yCentre - 1, 3);
            // A dark column beside a light one makes the mark look engraved. The two swap during a
            // drag, in step with the frame, which is then drawn sunken.
            Painter.fillRect(x, iTop, 1, 3, bDragging ? Light : Dark);
            Painter.fillRect(x + 1, iTop, 1, 3, bDragging ? Dark : Light);
        }
    }

    void mousePressEvent(QMouseEvent *pEvent) override
    {
        ActivateFromWindow(ChannelSetOfControl(this));
        // A second button pressed during a drag is ignored, so it can't replace the button that
        // must end the drag or move the starting point.
        if (m_iDragState != 0 ||
            (pEvent->button() != Qt::LeftButton && pEvent->button() != Qt::RightButton))
            return;
        m_iDragState = pEvent->button() == Qt::LeftButton ? 1 : 2;
        m_yStart = PointerY(pEvent);
        update();
    }

    void mouseMoveEvent(QMouseEvent *pEvent) override
    {
        if (m_iDragState == 0)
            return;
        // The window's top edge stays where it is and its bottom follows the pointer. m_yStart is
        // never changed during the drag: after a resize the pointer is again at that distance from
        // the new bottom.
        QWidget *pWindow = parentWidget();
        VukoChannelSet *pSet = ChannelSetOfControl(this);
        if (!pWindow || !pSet)
            return;
        /* Resizes re-lay the window out: skip this move while a worker holds
         * the list lock; the next one catches up. */
        VukoListTryLock Lock;
        if (!Lock)
            return;
        const int32_t y = PointerY(pEvent);
        if (y == m_yStart)
            return;
        // Heights count from the bottom, so moving down makes y smaller and the difference
        // positive. From a start of 4, ten pixels down gives y = -6, a delta of 10 and a window
        // ten pixels higher, where the pointer is at 4 again.
        int32_t iDelta = m_yStart - y;
        const int32_t iMinimum = ScreenMetrics().iSizerHeight;
        // The window may shrink until only the sizer's height is left, so the sizer can still be
        // grabbed. With height 40, minimum 8 and a delta of -50, the delta becomes -32; at the
        // minimum itself it becomes 0 and nothing is done.
        if (iDelta < 0 && pWindow->height() + iDelta < iMinimum)
            iDelta = iMinimum - pWindow->height();
        if (iDelta == 0)
            return;
        pWindow->resize(pWindow->width(), pWindow->height() + iDelta);
        // When the layout reports a move, the window may have shifted under the pointer. The
        // pointer is put back at m_yStart from the bottom, otherwise the next move would take the
        // shift for a drag and resize once more.
        if (UpdateMainClientLayoutScrollMoved())
            QCursor::setPos(pWindow->mapToGlobal(
                QPoint(mapTo(pWindow, pEvent->position().toPoint()).x(),
                       FlipY(pWindow->height(), m_yStart, 1))));
    }

    void mouseReleaseEvent(QMouseEvent *pEvent) override
    {
        const int iReleased = pEvent->button() == Qt::LeftButton    ? 1
                              : pEvent->button() == Qt::RightButton ? 2
                                                                    : 0;
        // Only the button that began the drag ends it. Releasing another one, or releasing without
        // a drag, changes nothing.
        if (m_iDragState == 0 || iReleased != m_iDragState)
            return;
        m_iDragState = 0;
        update();
    }

private:
    /* The pointer's y in the channel-set window, from its bottom. */
    int32_t PointerY(QMouseEvent *pEvent) const
    {
        QWidget *pWindow = parentWidget();
        // The position is taken in the parent window because the sizer moves with the window's
        // bottom edge. For a window 200 high, a pointer 195 from the top is 4 from the bottom.
        const QPoint pt = mapTo(pWindow, pEvent->position().toPoint());
        return FlipY(pWindow->height(), pt.y(), 1);
    }

    // Also decides how the sizer is painted, so each change of it is followed by update().
    int m_iDragState = 0; /* 0 idle, 1 button 1, 2 button 2 */
    int32_t m_yStart = 0;
};

} // namespace

/* ---- channel-set window -------------------------------------------------------- */

class ChannelSetWindow : public ChannelSetWindowBase {
public:
    ChannelSetWindow(QWidget *pParent, VukoChannelSet *pChannelSet);

    QScrollBar *m_pScrollBar = nullptr;
    Sizer *m_pSizer = nullptr;
    HeaderBackground *m_pHeader = nullptr;
    QTimer m_AutoScroll;
    // A QPointer, so it turns null by itself if the drawing widget is destroyed during a
    // selection. AutoScrollTick takes that as the sign to stop the timer.
    QPointer<QWidget> m_pSelectingDraw;
    // True while a retry is queued because the list lock was taken. Further requests then return
    // at once, so a burst of them leads to one retry instead of many. m_bRedrawPending does the
    // same for redraws.
    bool m_bRelayoutPending = false;
    bool m_bRedrawPending = false;
    // The part of a notch not used yet, between -119 and 119, with the sign of the direction
    // turned.
    int m_iWheelRemainder = 0;

    void Scroll(ScrollCommand Command, int64_t i64Position);
    void Zoom(bool bIn);
    void AutoScrollTick();

protected:
    void paintEvent(QPaintEvent *pEvent) override
    {
        QPainter Painter(this);
        Painter.fillRect(pEvent->rect(), Rgb(VukoQuerySysColor(VUKO_SYSCLR_BUTTONDARK)));
    }

    void resizeEvent(QResizeEvent *pEvent) override
    {
        QWidget::resizeEvent(pEvent);
        if (!m_pSet)
            return;
        // The record must have the new size first: the relayout clamps the view, sizes the channel
        // windows and sets the scroll bar from these two fields.
        m_pSet->iWindowWidth = width();
        m_pSet->iWindowHeight = height();
        RelayoutChannelSetWindow(m_pSet);
    }

    void moveEvent(QMoveEvent *pEvent) override
    {
        QWidget::moveEvent(pEvent);
        // The record keeps the position of the window's bottom edge above the main client's
        // bottom, while Qt reports its top edge from the client's top.
        if (m_pSet)
            m_pSet->iWindowYPos = FlipY(MainClientHeight(), y(), height());
    }

    void mousePressEvent(QMouseEvent *pEvent) override
    {
        ActivateFromWindow(m_pSet);
        pEvent->accept();
    }

    void mouseReleaseEvent(QMouseEvent *pEvent) override
    {
        if (pEvent->button() == Qt::RightButton && m_pSet &&
            rect().contains(pEvent->position().toPoint())) {
            VukoLog("[ChannelSetWindowProc] : WM_BUTTON2CLICK for chn-set %d!\n",
                    m_pSet->iChannelSetID);
            ShowPopupAtPointer(m_pSet, nullptr, pEvent->globalPosition().toPoint());
        }
        pEvent->accept();
    }

    void wheelEvent(QWheelEvent *pEvent) override;
};

namespace {

// An entry can outlast its window, for example if Qt deletes it along with its parent. The
// QPointer is null then, so WindowOfChannelSet gives the same answer as for a channel-set without
// an entry.
std::unordered_map<VukoChannelSet *, QPointer<ChannelSetWindow>> g_Windows;
/* Opened with "Show the whole file when it opens", not fitted yet. */
std::unordered_set<VukoChannelSet *> g_FitWhenLengthKnown;

QPushButton *MakeButton(QWidget *pHeader, int32_t iID, const char *pchText)
{
    auto *pButton = new QPushButton(QString::fromLatin1(pchText), pHeader);
    pButton->setObjectName(QString::number(iID));
    // Without focus the button leaves the keyboard with the widget that had it before the click.
    pButton->setFocusPolicy(Qt::NoFocus);
    pButton->setAutoDefault(false);
    pButton->installEventFilter(Forwarder());
    return pButton;
}

QWidget *HeaderOf(VukoChannelSet *pChannelSet)
{
    // Null without a window. SetText accepts a null parent, so the Update...Text functions need no
    // test of their own and do nothing visible then.
    ChannelSetWindow *pWindow = WindowOfChannelSet(pChannelSet);
    return pWindow ? pWindow->m_pHeader : nullptr;
}

/* The visible part after a change: F clamped against the window, then the
 * scroll bar and a new rendering. */
void ApplyView(VukoChannelSet *pChannelSet, VukoView View, bool bClamp, bool bUpdateScrollBar)
{
    // bClamp is for changes that can run past the end of the channel-set, such as scrolling right
    // or zooming out. Moves to the left can only pass the start, which the test below handles.
    if (bClamp)
        View.i64First = VukoClampFirstVisible(
            View.i64First, VukoVisibleSamples(pChannelSet->iWindowWidth, &View),
            pChannelSet->i64Length);
    if (View.i64First < 0)
        View.i64First = 0;
    // The view is stored before the bar is updated, because UpdateChannelSetScrollBar reads the
    // stored view and not this copy. Callers turn the bar's update off when the bar itself gave
    // the position.
    VukoStoreView(pChannelSet, &View);
    if (bUpdateScrollBar)
        UpdateChannelSetScrollBar(pChannelSet);
    RequestRedrawOfVisiblePart(pChannelSet);
}

/* The bar's track holds the visible part's share of the length as its
 * thumb; its positions 0 .. maximum stand for 0 .. VUKO_SCROLL_SCALE. */
int64_t ScrollScalePosition(const QScrollBar *pBar, int iPosition)
{
    const int iMaximum = pBar->maximum();
    // The inverse of the last step of UpdateChannelSetScrollBar. With a maximum of 300, position
    // 150 stands for half of VUKO_SCROLL_SCALE; a bar with nothing to scroll has maximum 0 and
    // gives 0 instead of dividing by it.
    return iMaximum > 0 ? VukoMulDiv(iPosition, VUKO_SCROLL_SCALE, iMaximum) : 0;
}

} // namespace

void ShowView(VukoChannelSet *pChannelSet, const VukoView &View)
{
    // UpdateZoomText reads the stored view, so the new zoom has to be stored before it. ApplyView
    // then stores it again with the first sample clamped.
    VukoStoreView(pChannelSet, &View);
    UpdateZoomText(pChannelSet);
    ApplyView(pChannelSet, View, true, true);
}

ChannelSetWindow::ChannelSetWindow(QWidget *pParent, VukoChannelSet *pChannelSet)
    : ChannelSetWindowBase(pParent)
{
    m_pSet = pChannelSet;
    setObjectName(QString::number(pChannelSet->iChannelSetID));
    setWindowTitle(QString::fromUtf8(pChannelSet->achName));
    setFont(VukoQueryDefaultFont());
    setAutoFillBackground(false);
    const Metrics &M = ScreenMetrics();
    // Both sizes come from the channel-set's record, which CreateChannelSetWindow fills in before
    // it constructs the window.
    const int32_t W = pChannelSet->iWindowWidth, H = pChannelSet->iWindowHeight;

    m_pSizer = new Sizer(this);
    PlaceWindow(m_pSizer, H, 0, 0, W, M.iSizerHeight);

    m_pScrollBar = new QScrollBar(Qt::Horizontal, this);
    m_pScrollBar->setObjectName(VukoIdName(VUKO_ID_SET_SCROLL_BAR));
    m_pScrollBar->setFocusPolicy(Qt::NoFocus);
    // An empty range leaves nothing to scroll until UpdateChannelSetScrollBar sets the real one.
    m_pScrollBar->setRange(0, 0);
    m_pScrollBar->installEventFilter(Forwarder());
    PlaceWindow(m_pScrollBar, H, 0, M.iSizerHeight, W, M.iHScrollHeight);
    // actionTriggered comes from user actions and not from setValue(), so
    // UpdateChannelSetScrollBar can set the bar without starting another scroll. At this moment Qt
    // has moved sliderPosition() but not yet value(), so the slider cases read the former.
    QObject::connect(m_pScrollBar, &QAbstractSlider::actionTriggered, this, [this](int iAction) {
        switch (iAction) {
        case QAbstractSlider::SliderSingleStepSub: Scroll(LineLeft, 0); break;
        case QAbstractSlider::SliderSingleStepAdd: Scroll(LineRight, 0); break;
        case QAbstractSlider::SliderPageStepSub: Scroll(PageLeft, 0); break;
        case QAbstractSlider::SliderPageStepAdd: Scroll(PageRight, 0); break;
        case QAbstractSlider::SliderMove:
            Scroll(SliderTrack, ScrollScalePosition(m_pScrollBar, m_pScrollBar->sliderPosition()));
            break;
        case QAbstractSlider::SliderToMinimum:
        case QAbstractSlider::SliderToMaximum:
            Scroll(SliderPosition, ScrollScalePosition(m_pScrollBar, m_pScrollBar->sliderPosition()));
            break;
        default: break;
        }
    });
    // At the end of a drag the value has caught up with the slider, so value() gives the final
    // position.
    QObject::connect(m_pScrollBar, &QAbstractSlider::sliderReleased, this,
                     [this] { Scroll(SliderPosition, ScrollScalePosition(m_pScrollBar, m_pScrollBar->value())); });

    // The cast holds because CreateHeaderBackground creates exactly this class, though it returns
    // a QWidget to its other callers.
    m_pHeader = static_cast<HeaderBackground *>(CreateHeaderBackground(this, 0, pChannelSet, nullptr));
    m_pHeader->setObjectName(VukoIdName(VUKO_ID_SET_HEADER));
    m_pHeader->setFont(VukoQueryDefaultFont());
    const uint32_t ulMiddle = VukoQuerySysColor(VUKO_SYSCLR_BUTTONMIDDLE);
    CreateHeaderText(m_pHeader, VUKO_ID_SET_NAME, false, kNameBackgroundInactive, kNameTextInactive, true);
    CreateHeaderText(m_pHeader, VUKO_ID_SET_FORMAT, true, kNameBackgroundInactive, kNameTextInactive, true);
    CreateHeaderText(m_pHeader, VUKO_ID_SET_LENGTH, false, ulMiddle, kBlack, false);
    CreateHeaderText(m_pHeader, VUKO_ID_SET_ZOOM, true, ulMiddle, kBlack, false);
    QObject::connect(MakeButton(m_pHeader, VUKO_ID_SET_ZOOM_IN, "+"), &QPushButton::clicked, this,
                     [this] { Zoom(true); });
    QObject::connect(MakeButton(m_pHeader, VUKO_ID_SET_ZOOM_OUT, "-"), &QPushButton::clicked, this,
                     [this] { Zoom(false); });
    QObject::connect(MakeButton(m_pHeader, VUKO_ID_SET_VISIBLE_PART, "?"), &QPushButton::clicked, this, [this] {
        // A click can still arrive between ForgetChannelSetWindow and the deferred deletion, when
        // the channel-set is gone.
        if (m_pSet)
            RunVisiblePartDialog(m_pSet, this);
    });
    QObject::connect(MakeButton(m_pHeader, VUKO_ID_SET_FIT, "Fit"), &QPushButton::clicked, this,
                     [this] {
                         if (m_pSet)
                             FitChannelSet(m_pSet);
                     });
    CreateHeaderText(m_pHeader, VUKO_ID_SET_POINTER, false, ulMiddle, kBlack, false);
    auto *pBox = new QCheckBox("Work with channel-set", m_pHeader);
    pBox->setObjectName(VukoIdName(VUKO_ID_SET_WORK_WITH_SET));
    pBox->setFocusPolicy(Qt::NoFocus);
    // The state is set before toggled is connected, so showing the stored flag doesn't write it
    // back.
    pBox->setChecked(pChannelSet->bWorkWithChannelSet != 0);
    pBox->setAutoFillBackground(true);
    QPalette Palette = pBox->palette();
    Palette.setColor(QPalette::Window, Rgb(ulMiddle));
    Palette.setColor(QPalette::WindowText, Rgb(kBlack));
    pBox->setPalette(Palette);
    pBox->installEventFilter(Forwarder());
    QObject::connect(pBox, &QCheckBox::toggled, this, [this](bool bChecked) {
        if (m_pSet)
            m_pSet->bWorkWithChannelSet = bChecked ? 1 : 0;
    });
    // The panel is placed after its children are made, so that its resize finds them and gives
    // each its place.
    PlaceWindow(m_pHeader, H, 0, H - M.iChannelSetHeaderHeight, W, M.iChannelSetHeaderHeight);

    m_AutoScroll.setInterval(kAutoScrollPeriodMs);
    QObject::connect(&m_AutoScroll, &QTimer::timeout, this, [this] { AutoScrollTick(); });
}

void ChannelSetWindow::Scroll(ScrollCommand Command, int64_t i64Position)
{
    if (!m_pSet)
        return;
    VukoView View = VukoQueryView(m_pSet);
    const int64_t W = m_pSet->iWindowWidth, len = m_pSet->i64Length;
    const int64_t vis = VukoVisibleSamples(W, &View);
    // A page is half the window, turned from pixels into samples. For a width of 800 and 100
    // samples per pixel it is 400 * 100 = 40000 samples, so half of the old picture stays in
    // sight.
    const int64_t i64Page = VukoMulDiv(W / 2, View.i64ZoomSamples, View.i64ZoomPixels);
    switch (Command) {
    case LineLeft:
        // A line step is a single sample whatever the zoom. The saturating addition keeps extreme
        // positions from overflowing before ApplyView brings them into range.
        View.i64First = VukoAddSat(View.i64First, -1);
        ApplyView(m_pSet, View, false, true);
        break;
    case LineRight:
        View.i64First = VukoAddSat(View.i64First, 1);
        ApplyView(m_pSet, View, true, true);
        break;
    case PageLeft:
        View.i64First = VukoAddSat(View.i64First, -i64Page);
        ApplyView(m_pSet, View, false, true);
        break;
    case PageRight:
        View.i64First = VukoAddSat(View.i64First, i64Page);
        ApplyView(m_pSet, View, true, true);
        break;
    case SliderTrack:
    case SliderPosition:
        // The position is turned into a first sample with the visible and total lengths, so no
        // clamp follows. The bar isn't updated either: writing a rounded value back would disturb
        // the slider under the user's hand.
        View.i64First = VukoFirstForSliderPosition(i64Position, vis, len);
        ApplyView(m_pSet, View, false, false);
        break;
    }
}

void ChannelSetWindow::Zoom(bool bIn)
{
    if (!m_pSet)
        return;
    VukoView View = VukoQueryView(m_pSet);
    if (bIn)
        VukoZoomIn(&View);
    else
        VukoZoomOut(&View);
    VukoStoreView(m_pSet, &View);
    UpdateZoomText(m_pSet);
    // Zooming out shows more samples, so a first sample that was valid before may now leave empty
    // space after the end. The clamp moves it back.
    ApplyView(m_pSet, View, true, true);
}

void FitChannelSet(VukoChannelSet *pChannelSet)
{
    VukoView View = VukoQueryView(pChannelSet);
    // False means no fit could be made, and the stored view then stays as it was.
    if (!VukoFitWhole(&View, pChannelSet->iWindowWidth, pChannelSet->i64Length))
        return;
    VukoStoreView(pChannelSet, &View);
    UpdateZoomText(pChannelSet);
    ApplyView(pChannelSet, View, false, true);
}

void FitIfJustOpened(VukoChannelSet *pChannelSet)
{
    // The order of the tests matters: while the length is still unknown the entry stays in the
    // set. Once the length is positive, erase() reports the entry a single time, so later calls
    // don't undo the user's own zoom.
    if (pChannelSet->i64Length <= 0 || !g_FitWhenLengthKnown.erase(pChannelSet))
        return;
    FitChannelSet(pChannelSet);
}

void ChannelSetWindow::AutoScrollTick()
{
    if (!m_pSet || !m_pSelectingDraw) {
        m_AutoScroll.stop();
        return;
    }
    // The pointer is compared in screen coordinates, since it lies outside the window in the cases
    // that scroll.
    const QPoint ptPointer = LastPointerPosition();
    const int32_t iLeft = mapToGlobal(QPoint(0, 0)).x(), iRight = iLeft + width();
    VukoView View = VukoQueryView(m_pSet);
    const int64_t i64Old = View.i64First;
    bool bForward;
    if (ptPointer.x() > iRight) {
        // The farther the pointer is beyond the edge, the faster the view moves: 20 pixels outside
        // at 100 samples per pixel gives 2000 samples per tick.
        View.i64First = VukoAddSat(
            View.i64First, VukoMulDiv(ptPointer.x() - iRight, View.i64ZoomSamples, View.i64ZoomPixels));
        bForward = true;
    } else if (ptPointer.x() < iLeft) {
        View.i64First = VukoAddSat(
            View.i64First, -VukoMulDiv(iLeft - ptPointer.x(), View.i64ZoomSamples, View.i64ZoomPixels));
        bForward = false;
    } else {
        // With the pointer between the edges nothing moves, but the timer keeps running, so
        // scrolling resumes when the pointer leaves again.
        return;
    }
    if (bForward)
        View.i64First = VukoClampFirstVisible(
            View.i64First, VukoVisibleSamples(m_pSet->iWindowWidth, &View), m_pSet->i64Length);
    else if (View.i64First < 0)
        View.i64First = 0;
    // At the start or end of the channel-set the clamped position no longer changes. Returning
    // here saves a new rendering on each further tick.
    if (View.i64First == i64Old)
        return;
    ApplyView(m_pSet, View, false, true);
    // The pointer may be at rest while the samples move under it. Replaying its move lets the
    // drawing widget take in the new position.
    ReplayPointerMove(m_pSelectingDraw);
}

/* The wheel scrolls the visible part by an eighth of the window per
 * notch; with Ctrl it zooms in (away from the user) or out, keeping the
 * sample under the pointer in its column; with Shift it is left to the
 * main client, which scrolls the stack of channel-sets. */
void ChannelSetWindow::wheelEvent(QWheelEvent *pEvent)
{
    if (!m_pSet || (pEvent->modifiers() & Qt::ShiftModifier)) {
        pEvent->ignore();
        return;
    }
    pEvent->accept();
    const QPoint ptDelta = pEvent->angleDelta();
    m_iWheelRemainder += ptDelta.y() != 0 ? ptDelta.y() : ptDelta.x();
    // Integer division drops the fraction towards zero in both directions, so the remainder keeps
    // its sign. An angle of 180 gives one notch and leaves 60, and another 60 completes the next;
    // -90 gives none and leaves -90.
    const int iNotches = m_iWheelRemainder / kWheelNotch;
    m_iWheelRemainder -= iNotches * kWheelNotch;
    if (iNotches == 0)
        return;
    VukoView View = VukoQueryView(m_pSet);
    if (pEvent->modifiers() & Qt::ControlModifier) {
        const int64_t x = pEvent->position().toPoint().x();
        // The anchor is taken once, before the zoom changes. Computing it anew in the loop would
        // let rounding shift it with each notch.
        const int64_t i64Anchor = VukoSampleOfColumn(x, &View);
        /* Each notch halves or doubles the samples per pixel. */
        for (int i = 0; i < (iNotches > 0 ? iNotches : -iNotches); i++)
            VukoZoomByTwo(&View, iNotches > 0, i64Anchor, x);
        VukoStoreView(m_pSet, &View);
        UpdateZoomText(m_pSet);
        ApplyView(m_pSet, View, true, true);
        return;
    }
    // For a width of 800 and 100 samples per pixel a notch moves 100 * 100 = 10000 samples. At a
    // strong zoom the result can fall below one sample, and the minimum of 1 keeps the wheel
    // working there.
    int64_t i64Step = VukoMulDiv(m_pSet->iWindowWidth / kWheelScrollDivisor, View.i64ZoomSamples,
                                 View.i64ZoomPixels);
    if (i64Step < 1)
        i64Step = 1;
    /* Turning the wheel towards the user moves on through the channel-set. */
    View.i64First = VukoAddSat(View.i64First, VukoMulDiv(-iNotches, i64Step, 1));
    // Negative notches move towards the end, and only these need the clamp against it.
    ApplyView(m_pSet, View, iNotches < 0, true);
}

/* ---- module functions ------------------------------------------------------------ */

ChannelSetWindow *CreateChannelSetWindow(VukoChannelSet *pChannelSet)
{
    QWidget *pClient = MainClient();
    if (!pClient) {
        pChannelSet->hwndChannelSet = nullptr;
        return nullptr;
    }
    const Metrics &M = ScreenMetrics();
    // The first height has no room for channels, just for the sizer, scroll bar and header. These
    // fields must be set before the constructor runs, as it places the controls by them.
    pChannelSet->iWindowHeight = M.iSizerHeight + M.iHScrollHeight + M.iChannelSetHeaderHeight;
    pChannelSet->iWindowWidth = pClient->width();
    auto *pWindow = new ChannelSetWindow(pClient, pChannelSet);
    // The window is registered before the texts are filled in and the layout is done, because
    // those functions find it through this map.
    g_Windows[pChannelSet] = pWindow;
    // Only a channel-set with a file name is marked for fitting. The fit itself waits for
    // FitIfJustOpened, as the length may not be known yet.
    if (VukoConfiguration.UI_bFitOnOpen && pChannelSet->achFileName[0])
        g_FitWhenLengthKnown.insert(pChannelSet);
    pChannelSet->hwndChannelSet = VukoHWNDFromWidget(pWindow);
    PlaceWindow(pWindow, pClient->height(), 0, pChannelSet->iWindowYPos, pChannelSet->iWindowWidth,
                pChannelSet->iWindowHeight);
    UpdateNameText(pChannelSet);
    UpdateFormatText(pChannelSet);
    UpdateLengthText(pChannelSet);
    UpdateZoomText(pChannelSet);
    UpdatePointerText(pChannelSet);
    pWindow->show();
    pWindow->raise();
    RaiseScrollBarAndSizer(pWindow);
    RelayoutChannelSetWindow(pChannelSet);
    UpdateMainClientLayout();
    return pWindow;
}

ChannelSetWindow *WindowOfChannelSet(VukoChannelSet *pChannelSet)
{
    auto it = g_Windows.find(pChannelSet);
    return it == g_Windows.end() ? nullptr : it->second.data();
}

void ForgetChannelSetWindow(VukoChannelSet *pChannelSet)
{
    g_FitWhenLengthKnown.erase(pChannelSet);
    auto it = g_Windows.find(pChannelSet);
    if (it == g_Windows.end())
        return;
    // The pointer is read before the entry is erased. It is null if the window has already been
    // destroyed, and then only the entry had to go.
    ChannelSetWindow *pWindow = it->second.data();
    g_Windows.erase(it);
    if (!pWindow)
        return;
    /* Handlers of the window may be on the stack (a send served in a wait):
     * it forgets its record now and goes later. */
    pWindow->m_pSet = nullptr;
    pWindow->m_AutoScroll.stop();
    // The panel has its own copies of the channel-set and channel pointers, which clearing the
    // window's pointer doesn't touch.
    if (pWindow->m_pHeader)
        DetachHeaderBackground(pWindow->m_pHeader);
    pWindow->hide();
    pWindow->deleteLater();
}

void DetachAllChannelSetWindows(void)
{
    while (!g_Windows.empty()) {
        // The key is copied first because ForgetChannelSetWindow erases the entry. It does so even
        // where the window is already gone, so the loop always comes to an end.
        VukoChannelSet *pChannelSet = g_Windows.begin()->first;
        ForgetChannelSetWindow(pChannelSet);
        pChannelSet->hwndChannelSet = nullptr;
    }
}

QWidget *AsWidget(ChannelSetWindow *pWindow) { return pWindow; }

QWidget *ChannelSetHeader(ChannelSetWindow *pWindow) { return pWindow ? pWindow->m_pHeader : nullptr; }

void RaiseScrollBarAndSizer(ChannelSetWindow *pWindow)
{
    if (!pWindow)
        return;
    // The order gives the sizer the top place, above the scroll bar and the channel windows, so it
    // can be reached even when the window is too low for its contents.
    pWindow->m_pScrollBar->raise();
    pWindow->m_pSizer->raise();
}

void LayoutChannelSetWindow(ChannelSetWindow *pWindow, VukoChannelSet *pChannelSet, int32_t W,
                            int32_t H)
{
    if (!pWindow || !pChannelSet)
        return;
    const Metrics &M = ScreenMetrics();
    const bool bVisible = pWindow->isVisible();
    // Painting is held back while the children move, so the new layout appears in one step.
    if (bVisible)
        pWindow->setUpdatesEnabled(false);
    PlaceWindow(pWindow->m_pSizer, H, 0, 0, W, pWindow->m_pSizer->height());
    PlaceWindow(pWindow->m_pScrollBar, H, 0, pWindow->m_pSizer->height(), W,
                pWindow->m_pScrollBar->height());
    PlaceWindow(pWindow->m_pHeader, H, 0, H - pWindow->m_pHeader->height(), W,
                pWindow->m_pHeader->height());
    // The channel list is walked here without taking the list lock; RelayoutChannelSetWindow holds
    // it around this call.
    const int32_t n = VukoChannelSets_CountChannels(pChannelSet);
    const int32_t iScrollHeight = pWindow->m_pScrollBar->height();
    // The height left for the channels. It turns negative when the user drags the window lower
    // than its fixed parts, and VukoChannelSlot receives it that way.
    const int64_t i64Avail = static_cast<int64_t>(pChannelSet->iWindowHeight) -
                             M.iChannelSetHeaderHeight - iScrollHeight - M.iSizerHeight;
    const int64_t i64Base = M.iSizerHeight + iScrollHeight;
    // The head of the list gets slot n and the following channels lower numbers down to 1. The
    // test of k also ends the walk if the list holds more channels than were counted.
    int32_t k = n;
    for (VukoChannel *p = pChannelSet->pChannelListHead; p && k >= 1; p = p->pNext, k--) {
        int32_t iBottom, iTop;
        VukoChannelSlot(i64Base, i64Avail, k, n, &iBottom, &iTop);
        // The channel's header takes the upper part of the slot and the drawing the rest. For a
        // slot from 100 to 200 and a header height of 20, the header lies at 180 and the drawing
        // at 100 with height 80.
        PlaceWindow(ChannelHeaderOf(p), H, 0, iTop - M.iChannelHeaderHeight,
                    pChannelSet->iWindowWidth, M.iChannelHeaderHeight);
        PlaceWindow(DrawWindowOf(p), H, 0, iBottom, pChannelSet->iWindowWidth,
                    iTop - iBottom - M.iChannelHeaderHeight);
    }
    if (bVisible)
        pWindow->setUpdatesEnabled(true);
}

void RelayoutChannelSetWindow(VukoChannelSet *pChannelSet)
{
    ChannelSetWindow *pWindow = WindowOfChannelSet(pChannelSet);
    if (!pWindow || pWindow->m_bRelayoutPending)
        return;
    VukoListTryLock Lock;
    if (!Lock) {
        pWindow->m_bRelayoutPending = true;
        // The retry may run after the window is deleted, so it holds a QPointer and not the bare
        // pointer. It also takes the channel-set from the window, where null shows that it has
        // been forgotten.
        QPointer<ChannelSetWindow> pLater = pWindow;
        VukoRetryLater([pLater] {
            if (!pLater)
                return;
            // The flag is cleared before the new attempt, which would otherwise return at once and
            // never lay the window out. If the lock is still taken, that attempt sets the flag
            // again.
            pLater->m_bRelayoutPending = false;
            if (pLater->m_pSet)
                RelayoutChannelSetWindow(pLater->m_pSet);
        });
        return;
    }
    VukoView View = VukoQueryView(pChannelSet);
    // A wider window shows more samples, so the first one may have to move back. The result is
    // stored before the scroll bar is updated, since the bar is computed from the stored view.
    View.i64First = VukoClampFirstVisible(
        View.i64First, VukoVisibleSamples(pChannelSet->iWindowWidth, &View), pChannelSet->i64Length);
    VukoStoreView(pChannelSet, &View);
    LayoutChannelSetWindow(pWindow, pChannelSet, pWindow->width(), pWindow->height());
    UpdateChannelSetScrollBar(pChannelSet);
}

void UpdateChannelSetScrollBar(VukoChannelSet *pChannelSet)
{
    ChannelSetWindow *pWindow = WindowOfChannelSet(pChannelSet);
    if (!pWindow)
        return;
    const VukoView View = VukoQueryView(pChannelSet);
    const VukoScrollBarState State =
        VukoScrollBarFor(View.i64First, VukoVisibleSamples(pChannelSet->iWindowWidth, &View),
                         pChannelSet->i64Length);
    /* Qt's thumb is page / (range + page) of the track: the range is what
     * is left of the scale beside the thumb, so the thumb shows the visible
     * share. */
    const int32_t iThumb = State.iThumbSize > 0 ? State.iThumbSize : 1;
    // With a maximum of 1000 and a thumb of 250 the range is 750, and Qt draws the thumb as 250 /
    // (750 + 250), a quarter of the track. A maximum of 0 gives no range; otherwise at least one
    // step is left even if the thumb fills it.
    const int32_t iRange = State.iMaximum > 0 ? std::max(1, State.iMaximum - iThumb) : 0;
    pWindow->m_pScrollBar->setRange(0, iRange);
    pWindow->m_pScrollBar->setPageStep(iThumb);
    // The value comes last because Qt limits it to the range in force at that time; set earlier,
    // it could be cut to the old range.
    pWindow->m_pScrollBar->setValue(
        static_cast<int>(VukoMulDiv(State.iPosition, iRange, VUKO_SCROLL_SCALE)));
}

void RequestRedrawOfVisiblePart(VukoChannelSet *pChannelSet)
{
    ChannelSetWindow *pWindow = WindowOfChannelSet(pChannelSet);
    if (!pWindow || pWindow->m_bRedrawPending)
        return;
    VukoListTryLock Lock;
    if (!Lock) {
        pWindow->m_bRedrawPending = true;
        QPointer<ChannelSetWindow> pLater = pWindow;
        VukoRetryLater([pLater] {
            if (!pLater)
                return;
            pLater->m_bRedrawPending = false;
            if (pLater->m_pSet)
                RequestRedrawOfVisiblePart(pLater->m_pSet);
        });
        return;
    }
    for (VukoChannel *p = pChannelSet->pChannelListHead; p; p = p->pNext) {
        // Channels for which no request was set are passed over: they are neither queued nor
        // repainted.
        if (!SetRenderRequest(p))
            continue;
        VukoRender_QueueRedraw(p, 0);
        if (QWidget *pDraw = DrawWindowOf(p))
            pDraw->update();
    }
}

void UpdateNameText(VukoChannelSet *pChannelSet)
{
    // Only the part after the last slash is shown. Name "Set 1" and file "/a/take.wav" give "Set 1
    // (take.wav)", with a "*" behind it when modified; without a file name the brackets stay
    // empty.
    const char *pchFile = strrchr(pChannelSet->achFileName, '/');
    pchFile = pchFile ? pchFile + 1 : pChannelSet->achFileName;
    /* The file's own name: at most a name's length, whatever the path. */
    const std::string strText = std::string(pChannelSet->achName) + " (" + pchFile + ")" +
                                (pChannelSet->bModified ? "*" : "");
    SetText(HeaderOf(pChannelSet), VUKO_ID_SET_NAME, strText.c_str());
    if (ChannelSetWindow *pWindow = WindowOfChannelSet(pChannelSet))
        pWindow->setWindowTitle(QString::fromUtf8(pChannelSet->achName));
}

void UpdateFormatText(VukoChannelSet *pChannelSet)
{
    char achText[1546];
    // Two channels at 44100 Hz with signed 16-bit samples give "2 Ch., 44100 Hz, 16 bits, Signed".
    snprintf(achText, sizeof(achText), "%d Ch., %d Hz, %d bits, %s", pChannelSet->iNumOfChannels,
             pChannelSet->Format.iFrequency, pChannelSet->Format.iBits,
             pChannelSet->Format.iIsSigned ? "Signed" : "Unsigned");
    SetText(HeaderOf(pChannelSet), VUKO_ID_SET_FORMAT, achText);
}

void UpdateLengthText(VukoChannelSet *pChannelSet)
{
    char achText[128];
    snprintf(achText, sizeof(achText), "Length: %s",
             VukoTimeText(pChannelSet->i64Length, pChannelSet->Format.iFrequency).c_str());
    SetText(HeaderOf(pChannelSet), VUKO_ID_SET_LENGTH, achText);
}

void UpdateZoomText(VukoChannelSet *pChannelSet)
{
    // The text is made from the stored view, so callers store a changed zoom before they call
    // this. It reads pixels / samples: 1/100 means that one pixel covers 100 samples.
    const VukoView View = VukoQueryView(pChannelSet);
    char achText[128];
    snprintf(achText, sizeof(achText), "Zoom: %" PRId64 "/%" PRId64 " (%s)", View.i64ZoomPixels,
             View.i64ZoomSamples, VukoZoomScaleText(&View, pChannelSet->Format.iFrequency).c_str());
    SetText(HeaderOf(pChannelSet), VUKO_ID_SET_ZOOM, achText);
}

void UpdatePointerText(VukoChannelSet *pChannelSet)
{
    char achText[128];
    snprintf(achText, sizeof(achText), "Pointer is at %s",
             VukoTimeText(pChannelSet->i64PointerPosition, pChannelSet->Format.iFrequency).c_str());
    SetText(HeaderOf(pChannelSet), VUKO_ID_SET_POINTER, achText);
}

void ActivateChannelSetWindow(VukoChannelSet *pChannelSet, bool bActive)
{
    QWidget *pHeader = HeaderOf(pChannelSet);
    if (!pHeader)
        return;
    VukoLog("[ChannelSetWindowProc] : WM_ACTIVATE\n");
    VukoLog(bActive ? "   Activated!\n" : "   Deactivated!\n");
    // Only the colours of these two texts show which channel-set is active; no other state is
    // changed here.
    for (int32_t iID : {VUKO_ID_SET_NAME, VUKO_ID_SET_FORMAT})
        if (auto *pText = pHeader->findChild<QLabel *>(QString::number(iID)))
            SetTextColours(pText, bActive ? kNameBackgroundActive : kNameBackgroundInactive,
                           bActive ? kNameTextActive : kNameTextInactive);
}

void StartAutoScroll(VukoChannelSet *pChannelSet, QWidget *pDraw)
{
    if (ChannelSetWindow *pWindow = WindowOfChannelSet(pChannelSet)) {
        // The drawing widget is set before the timer starts, because a tick without one stops the
        // timer. Calling this again during a selection replaces the widget and begins a new
        // period.
        pWindow->m_pSelectingDraw = pDraw;
        pWindow->m_AutoScroll.start();
    }
}

void StopAutoScroll(VukoChannelSet *pChannelSet)
{
    if (ChannelSetWindow *pWindow = WindowOfChannelSet(pChannelSet)) {
        pWindow->m_AutoScroll.stop();
        pWindow->m_pSelectingDraw = nullptr;
    }
}

/* ---- header panels and texts --------------------------------------------------------- */

QWidget *CreateHeaderBackground(QWidget *pParent, int32_t iKind, VukoChannelSet *pChannelSet,
                                VukoChannel *pChannel)
{
    return new HeaderBackground(pParent, iKind, pChannelSet, pChannel);
}

void DetachHeaderBackground(QWidget *pHeader)
{
    // The cast lets null and widgets of other classes pass without effect. Once the pointers are
    // cleared, the panel no longer lays out its children or opens the popup menu.
    if (auto *p = dynamic_cast<HeaderBackground *>(pHeader)) {
        p->m_pSet = nullptr;
        p->m_pChannel = nullptr;
    }
}

void SetTextColours(QLabel *pText, uint32_t ulBackground, uint32_t ulForeground)
{
    QPalette Palette = pText->palette();
    // The background shows only on labels that fill their own background, as CreateHeaderText sets
    // them up.
    Palette.setColor(QPalette::Window, Rgb(ulBackground));
    Palette.setColor(QPalette::WindowText, Rgb(ulForeground));
    pText->setPalette(Palette);
}

QLabel *CreateHeaderText(QWidget *pHeader, int32_t iID, bool bRightAligned, uint32_t ulBackground,
                         uint32_t ulForeground, bool bBold)
{
    auto *pText = new QLabel(pHeader);
    pText->setObjectName(QString::number(iID));
    pText->setAlignment(Qt::AlignVCenter | (bRightAligned ? Qt::AlignRight : Qt::AlignLeft));
    pText->setAutoFillBackground(true);
    /* Clicks go on to the panel (QLabel leaves mouse events unhandled). */
    pText->setTextInteractionFlags(Qt::NoTextInteraction);
    if (bBold) {
        // The bold font is copied from the panel, so the panel's font has to be set before its
        // texts are created.
        QFont Font = pHeader->font();
        Font.setBold(true);
        pText->setFont(Font);
    }
    SetTextColours(pText, ulBackground, ulForeground);
    return pText;
}

void SetText(QWidget *pParent, int32_t iID, const char *pchText)
{
    if (!pParent)
        return;
    // The search goes through all levels below the parent, and an ID without a label is passed
    // over silently.
    if (auto *pText = pParent->findChild<QLabel *>(QString::number(iID)))
        pText->setText(QString::fromUtf8(pchText));
}

void Draw3DFrame(QPainter *pPainter, int32_t iWidth, int32_t iHeight, bool bRaised)
{
    const QColor Light = Rgb(VukoQuerySysColor(VUKO_SYSCLR_BUTTONLIGHT));
    const QColor Middle = Rgb(VukoQuerySysColor(VUKO_SYSCLR_BUTTONMIDDLE));
    const QColor Dark = Rgb(VukoQuerySysColor(VUKO_SYSCLR_BUTTONDARK));
    /* The inside: right and top pulled in when above 0, then left and
     * bottom pushed in. */
    int32_t xRight = iWidth, yTop = iHeight;
    // This leaves one pixel on each side for the frame lines. A width of 10 fills columns 1 to 8,
    // with the lines at 0 and 9; at a width or height of 2 or less there is no inside to fill.
    if (xRight > 0)
        xRight--;
    if (yTop > 0)
        yTop--;
    const int32_t xLeft = 1, yBottom = 1;
    if (xRight > xLeft && yTop > yBottom)
        pPainter->fillRect(xLeft, FlipY(iHeight, yBottom, yTop - yBottom), xRight - xLeft,
                           yTop - yBottom, Middle);
    if (iWidth <= 0 || iHeight <= 0)
        return;
    auto Point = [iHeight](int32_t x, int32_t y) { return QPoint(x, FlipY(iHeight, y, 1)); };
    const int32_t x1 = iWidth - 1, y1 = iHeight - 1;
    // The light seems to come from the upper left: raised means light left and top edges with dark
    // right and bottom ones, sunken the reverse.
    pPainter->setPen(bRaised ? Light : Dark);
    pPainter->drawLine(Point(0, 0), Point(0, y1));
    pPainter->drawLine(Point(0, y1), Point(x1, y1));
    // The second pair of lines is drawn over the ends of the first, so the upper right and lower
    // left corners take the colour of the right and bottom edges.
    pPainter->setPen(bRaised ? Dark : Light);
    pPainter->drawLine(Point(x1, y1), Point(x1, 0));
    pPainter->drawLine(Point(x1, 0), Point(0, 0));
}

} // namespace VukoScreenInternal
