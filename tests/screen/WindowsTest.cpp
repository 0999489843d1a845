/* The screen through the real main window under the offscreen platform:
 * geometry of the channel-set and channel windows, the visible part
 * (zoom, scrolling, the dialog and its selector, the wheel, automatic
 * scrolling), the mouse gestures on the draw windows, painting and the
 * redraw pass. The worker renders with the counting editor plugin. */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <functional>
#include <string>
#include <vector>

#include "CountingEditor.h"
#include "ScreenProgram.h"
#include "VukoChannelSets.h"
#include "VukoHelpers.h"
#include "VukoPMQt.h"
#include "VukoRender.h"
#include "VukoScreenHooks.h"
#include "VukoVisiblePart.h"

using namespace ScreenProgram;

namespace {

using Regions = std::vector<std::pair<int64_t, int64_t>>;

// Starts the program once before the first test and stops it after the last, so the tests share
// one running program and one worker. Googletest takes ownership of the registered object, which
// is why nothing here deletes it. State left in the program by one test would reach the next; the
// fixture's TearDown() removes the channel-sets.
class ScreenEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        Start({std::string(COUNTING_EDITOR_DIR) + "/counting_editor.so"});
    }
    void TearDown() override { Stop(); }
};
::testing::Environment *const g_pEnvironment =
    ::testing::AddGlobalTestEnvironment(new ScreenEnvironment);

// The header and bar heights are asked from the program each time, because they depend on the font
// and cannot be fixed numbers in the tests.
VukoScreenMetrics Metrics()
{
    VukoScreenMetrics M;
    VukoScreenHooks_QueryMetrics(&M);
    return M;
}

// Inverts the layout of the channel header, which is two text rows with 2 pixels above, between
// and below them: 2 * L + 6. A header of 38 pixels gives a line of 16.
int32_t LineHeight() { return (Metrics().iChannelHeaderHeight - 6) / 2; }

// Height of a channel-set window that has no channels: what remains is the header, the scroll bar
// and the sizer. Tests add the channel area they want to this value.
int32_t FixedHeight()
{
    const VukoScreenMetrics M = Metrics();
    return M.iChannelSetHeaderHeight + M.iHScrollHeight + M.iSizerHeight;
}

// Copies the linked list into a vector that compares with ==. The caller must hold the mutex of
// that list while this walks it; the copy stays valid after the release. A null head gives an
// empty vector.
Regions ListOf(const VukoSelectedRegion *p)
{
    Regions a;
    for (; p; p = p->pNext)
        a.emplace_back(p->i64StartPos, p->i64EndPos);
    return a;
}

// The selection as it stands once a gesture has ended. Each of the three region lists has its own
// mutex, which is held just for the copy, so a caller may compare the result at leisure.
Regions Committed(VukoChannel *pChannel)
{
    VukoRequestMutexSem(pChannel->hmtxCommittedRegions, SEM_INDEFINITE_WAIT);
    Regions a = ListOf(pChannel->pCommittedRegions);
    VukoReleaseMutexSem(pChannel->hmtxCommittedRegions);
    return a;
}

// The selection while the button is still down: what the drag would give with the present pointer
// and modifier keys. It can change without the committed list changing.
Regions Working(VukoChannel *pChannel)
{
    VukoRequestMutexSem(pChannel->hmtxWorkingRegions, SEM_INDEFINITE_WAIT);
    Regions a = ListOf(pChannel->pWorkingRegions);
    VukoReleaseMutexSem(pChannel->hmtxWorkingRegions);
    return a;
}

// The regions the screen has caught up with. They follow the committed ones with a delay, so the
// tests call Settle() before they compare this list.
Regions Shown(VukoChannel *pChannel)
{
    VukoRequestMutexSem(pChannel->hmtxShownRegions, SEM_INDEFINITE_WAIT);
    Regions a = ListOf(pChannel->pShownRegions);
    VukoReleaseMutexSem(pChannel->hmtxShownRegions);
    return a;
}

// Half the height keeps the point inside the draw window vertically; x is passed on unchecked, so
// tests can also name columns left or right of the window.
QPoint At(QWidget *pDraw, int x) { return QPoint(x, pDraw->height() / 2); }

/* A drag with button 1 in steps, past the drag distance. */
void Drag(QWidget *pDraw, int x0, int x1, Qt::KeyboardModifiers fsModifiers = {})
{
    QTest::mousePress(pDraw, Qt::LeftButton, fsModifiers, At(pDraw, x0));
    // Integer steps that end exactly on x1: from 10 to 20 the moves go to 12, 15, 17 and 20, from
    // 50 to -30 they go to 30, 10, -10 and -30. QTest::mouseMove takes no modifiers, so these are
    // given with the press and the release.
    for (int i = 1; i <= 4; i++)
        QTest::mouseMove(pDraw, At(pDraw, x0 + (x1 - x0) * i / 4));
    QTest::mouseRelease(pDraw, Qt::LeftButton, fsModifiers, At(pDraw, x1));
}

void Click(QWidget *pDraw, int x, Qt::KeyboardModifiers fsModifiers = {})
{
    QTest::mouseClick(pDraw, Qt::LeftButton, fsModifiers, At(pDraw, x));
}

// P pixels show S samples, and F is the sample in column 0. This changes only the stored view; a
// test that needs images for it uses SetView() or starts a redraw pass itself.
void StoreView(VukoChannelSet *pSet, int64_t P, int64_t S, int64_t F)
{
    const VukoView View{P, S, F};
    VukoStoreView(pSet, &View);
}

/* A view with the images rendered for it (a forced redraw of every
 * channel asks for the current visible part). */
void SetView(VukoChannelSet *pSet, int64_t P, int64_t S, int64_t F)
{
    StoreView(pSet, P, S, F);
    // Storing a view marks no channel here, so each one is flagged by hand; the redraw pass picks
    // up flagged channels and renders them over the view stored just before.
    for (VukoChannel *p = pSet->pChannelListHead; p; p = p->pNext)
        p->bRedrawNeeded = 1;
    VukoScreenHooks_Redraw();
    Settle();
}

VukoView ViewOf(VukoChannelSet *pSet) { return VukoQueryView(pSet); }

// Clicks the real check box, and only when its state differs, since a click toggles it. The
// assertions leave just this helper when they fail; the calling test goes on.
void SetWorkWithChannelSet(VukoChannelSet *pSet, bool bOn)
{
    auto *pBox = qobject_cast<QCheckBox *>(Child(WindowOf(pSet), 5009));
    ASSERT_NE(pBox, nullptr);
    if (pBox->isChecked() != bOn)
        QTest::mouseClick(pBox, Qt::LeftButton);
    ASSERT_EQ(pSet->bWorkWithChannelSet, bOn ? 1 : 0);
}

/* Calls the function with the modal dialog named iID once it is open. */
void WithNextDialog(int32_t iID, std::function<void(QDialog *)> fn)
{
    // Must be called before the click that opens the dialog. A modal dialog runs its own event
    // loop, and the timer fires inside that loop, so the function can work on the dialog while the
    // opening click is still being handled.
    auto *pTimer = new QTimer;
    QObject::connect(pTimer, &QTimer::timeout, [pTimer, iID, fn] {
        auto *pDialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        // No dialog yet, or another modal window in front: the timer keeps running and looks again
        // 5 ms later.
        if (!pDialog || pDialog->objectName() != QString::number(iID))
            return;
        // Stopped before the function runs, because the function processes events itself; a timer
        // still running would fire again there and call it a second time. The object is released
        // with deleteLater() since this code runs inside its own signal.
        pTimer->stop();
        pTimer->deleteLater();
        fn(pDialog);
    });
    pTimer->start(5);
}

// Gives each test a client area of 800 x 600 and no channel-sets from the test before. The message
// texts gathered so far are taken and dropped, so a test that counts them sees just its own.
class WindowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetClientSize(800, 600);
        TakeMessageBoxTexts();
    }
    void TearDown() override { DeleteAllChannelSets(); }
};

/* ---- geometry -------------------------------------------------------------------- */

TEST_F(WindowsTest, HeaderRowsFollowTheFontAndTheWidth)
{
    const int32_t L = LineHeight();
    // An even and an odd width, to pin down which half gets the spare pixel. At 801 the format
    // text starts at 400 and is 399 wide, at 800 it is 398 wide; in both cases it stops 2 pixels
    // before the edge.
    for (int32_t W : {800, 801}) {
        SCOPED_TRACE(W);
        SetClientSize(W, 600);
        VukoChannelSet *pSet = NewChannelSet(0, 1000);
        ASSERT_NE(pSet, nullptr);
        QWidget *pWindow = WindowOf(pSet);
        ASSERT_NE(pWindow, nullptr);
        const VukoScreenMetrics M = Metrics();
        EXPECT_EQ(pWindow->geometry(), QRect(0, 0, W, FixedHeight()));
        // Three rows of L with 2 pixels above, between and below: they start at 2, L + 4 and 2 * L
        // + 6, and the last one ends at 3 * L + 6.
        EXPECT_EQ(M.iChannelSetHeaderHeight, 3 * L + 8);
        EXPECT_EQ(Child(pWindow, 5000)->geometry(), QRect(0, 0, W, 3 * L + 8));
        /* Scroll bar and sizer at the bottom, the sizer lowest. */
        EXPECT_EQ(Child(pWindow, 5011)->geometry(), QRect(0, FixedHeight() - 5, W, 5));
        EXPECT_EQ(Child(pWindow, 5010)->geometry(),
                  QRect(0, FixedHeight() - 5 - M.iHScrollHeight, W, M.iHScrollHeight));
        /* Rows from the top: name and format, length, zoom and buttons,
         * pointer text and check box. */
        struct Expected {
            int32_t iID;
            QRect rect;
        };
        // The width of the check box comes from the widget style, so it is asked from the box; the
        // box is then placed from the right edge, 2 pixels in.
        const int32_t iBoxWidth = Child(pWindow, 5009)->sizeHint().width();
        /* "Fit" left of "+ - ?": its text's width, at least theirs. */
        const int32_t F = Child(pWindow, 5012)->width();
        EXPECT_EQ(F, std::max(L + 2, Child(pWindow, 5012)->fontMetrics().horizontalAdvance("Fit") + 8));
        // The buttons are laid out from the right edge: "?" ends at W - 2, with gaps of 2 pixels
        // to "-" and "+", then 4 to "Fit". The zoom text takes what is left of the right half and
        // stops 2 pixels before "Fit", so a wider "Fit" makes the zoom text narrower.
        const std::vector<Expected> aExpected = {
            {5001, QRect(2, 2, (W - 4) / 2, L)},
            {5002, QRect(W / 2, 2, W / 2 + W % 2 - 2, L)},
            {5003, QRect(2, L + 4, (W - 2) / 2 - 2, L)},
            {5005, QRect(W - 3 * L - 12, L + 3, L + 2, L + 2)},
            {5006, QRect(W - 2 * L - 8, L + 3, L + 2, L + 2)},
            {5007, QRect(W - L - 4, L + 3, L + 2, L + 2)},
            {5012, QRect(W - 3 * L - 16 - F, L + 3, F, L + 2)},
            {5004, QRect(W / 2 + 2, L + 4, W / 2 + W % 2 - 3 * L - 20 - F, L)},
            {5008, QRect(2, 2 * L + 6, W / 2 - 2, L)},
            {5009, QRect(W - iBoxWidth - 2, 2 * L + 6, iBoxWidth, L)},
        };
        for (const Expected &E : aExpected)
            EXPECT_EQ(Child(pWindow, E.iID)->geometry(), E.rect) << E.iID;
        /* The format text ends two pixels before the edge, odd or even. */
        EXPECT_EQ(Child(pWindow, 5002)->geometry().right(), W - 3);
        EXPECT_EQ(TextOf(pWindow, 5002).toStdString(), "0 Ch., 44100 Hz, 16 bits, Signed");
        EXPECT_EQ(TextOf(pWindow, 5004).toStdString(), "Zoom: 1/1 (1 px = 1 sample)");
        // The next round expects its window at y = 0, which holds only when no older channel-set
        // is stacked above it.
        DeleteAllChannelSets();
    }
}

TEST_F(WindowsTest, ChannelsShareTheHeightFirstOnTop)
{
    VukoChannelSet *pSet = NewChannelSet(3, 5000, "Three");
    ASSERT_NE(pSet, nullptr);
    QWidget *pWindow = WindowOf(pSet);
    const VukoScreenMetrics M = Metrics();
    const int32_t hdr = M.iChannelSetHeaderHeight, ch = M.iChannelHeaderHeight;
    /* Channel areas of 100 and 400 pixels: slots from the top of 34, 33
     * and 33 (66..100, 33..66, 0..33 above the scroll bar), or 134, 133
     * and 133; a slot lower than its header leaves no draw window. */
    struct Case {
        int32_t iAvail;
        int32_t aiSlot[3];
    };
    // The slot edges are i * avail / 3 counted from the bottom: for 400 pixels 133, 266 and 400.
    // The rounding remainder thus falls to the top slot, which is the first channel. The order of
    // the two cases matters, as the checks after the loop use the state left by 400.
    for (const Case &C : {Case{100, {34, 33, 33}}, Case{400, {134, 133, 133}}}) {
    SCOPED_TRACE(C.iAvail);
    const int32_t H = FixedHeight() + C.iAvail;
    pWindow->resize(pWindow->width(), H);
    Settle();
    EXPECT_EQ(pSet->iWindowHeight, H);
    int32_t iTop = hdr;
    for (int32_t i = 0; i < 3; i++) {
        VukoChannel *p = ChannelAt(pSet, i);
        SCOPED_TRACE(i);
        EXPECT_EQ(Child(pWindow, 5100 + p->iChannelID)->geometry(),
                  QRect(0, iTop, pWindow->width(), ch));
        // The channel header keeps its full height even in a slot too low for it; it is the draw
        // window that shrinks, down to 0 and not below.
        EXPECT_EQ(DrawWindowOf(p)->height(), std::max(0, C.aiSlot[i] - ch));
        if (C.aiSlot[i] > ch) {
            EXPECT_EQ(DrawWindowOf(p)->geometry(),
                      QRect(0, iTop + ch, pWindow->width(), C.aiSlot[i] - ch));
        }
        iTop += C.aiSlot[i];
        /* The channel header: name above, position left and selection
         * right below. */
        const int32_t W = pWindow->width(), L = LineHeight();
        // The name has the whole row. Below it, at W = 800, the position text covers 2 to 398 and
        // the selection text 401 to 797, leaving 2 pixels between them and at the right edge.
        EXPECT_EQ(Child(pWindow, 5200 + p->iChannelID)->geometry(), QRect(2, 2, W - 4, L));
        EXPECT_EQ(Child(pWindow, 5400 + p->iChannelID)->geometry(), QRect(2, L + 4, (W - 6) / 2, L));
        EXPECT_EQ(Child(pWindow, 5300 + p->iChannelID)->geometry(),
                  QRect((W - 2) / 2 + 2, L + 4, (W - 2) / 2 + (W - 2) % 2 - 2, L));
        EXPECT_EQ(TextOf(pWindow, 5200 + p->iChannelID), QString::fromUtf8(p->achName));
    }
    // The slots add up to the whole channel area, so no pixel row is left over above the scroll
    // bar.
    EXPECT_EQ(iTop, hdr + C.iAvail);
    }
    EXPECT_EQ(TextOf(pWindow, 5002).toStdString(), "3 Ch., 44100 Hz, 16 bits, Signed");
    /* The draw windows asked for renderings of their size. */
    VukoChannel *pFirst = ChannelAt(pSet, 0);
    // From the second round: the first slot is 134 pixels, less its header. At zoom 1/1 from
    // sample 0 a column is a sample, so 800 columns end with sample 799.
    EXPECT_EQ(pFirst->iRequestedHeight, 134 - ch);
    EXPECT_EQ(pFirst->iRequestedWidth, pWindow->width());
    EXPECT_EQ(pFirst->i64DrawnLastSample, pWindow->width() - 1);
}

TEST_F(WindowsTest, SizerDragChangesTheHeightDownToTheSizer)
{
    VukoChannelSet *pSet = NewChannelSet(2, 5000);
    QWidget *pWindow = WindowOf(pSet);
    QWidget *pSizer = Child(pWindow, 5011);
    const int32_t H = pWindow->height();
    // Points are relative to the sizer. Pressed at y = 2 and moved to y = 42 makes 40 pixels down,
    // and the window must be 40 pixels taller at once, before the button is released, with its top
    // edge in place.
    QTest::mousePress(pSizer, Qt::LeftButton, {}, QPoint(50, 2));
    QTest::mouseMove(pSizer, QPoint(50, 42));
    EXPECT_EQ(pWindow->height(), H + 40);
    EXPECT_EQ(pSet->iWindowHeight, H + 40);
    EXPECT_EQ(pWindow->y(), 0);
    // Far above the top of the window. The height stops at that of the sizer, so the user can
    // still grab it and pull the window open again.
    QTest::mouseMove(pSizer, QPoint(50, -5000));
    QTest::mouseRelease(pSizer, Qt::LeftButton, {}, QPoint(50, -5000));
    EXPECT_EQ(pWindow->height(), Metrics().iSizerHeight);
    EXPECT_EQ(pSet->iWindowHeight, Metrics().iSizerHeight);
}

TEST_F(WindowsTest, ChannelSetWindowsStackFromTheTopAndScroll)
{
    SetClientSize(800, 300);
    VukoChannelSet *pA = NewChannelSet(1, 1000, "A");
    VukoChannelSet *pB = NewChannelSet(2, 1000, "B");
    QWidget *pWindowA = WindowOf(pA), *pWindowB = WindowOf(pB);
    EXPECT_EQ(pWindowA->y(), 0);
    EXPECT_EQ(pWindowB->y(), pWindowA->height());
    // iWindowYPos counts from the bottom of the client area up to the lower edge of the window,
    // while Qt counts y from the top down. A window 120 high at the top of a 300 high area has y =
    // 0 and iWindowYPos = 180.
    EXPECT_EQ(pA->iWindowYPos, 300 - pA->iWindowHeight);
    EXPECT_EQ(pB->iWindowYPos, pA->iWindowYPos - pB->iWindowHeight);
    auto *pBar = Frame()->findChild<QScrollBar *>("FID_VERTSCROLL");
    ASSERT_NE(pBar, nullptr);
    const int32_t iTotal = pA->iWindowHeight + pB->iWindowHeight;
    // The scroll checks below need more content than fits in the client area; otherwise the bar
    // would have no range.
    ASSERT_GT(iTotal, 300);
    EXPECT_EQ(pBar->maximum(), iTotal - 300);
    pBar->setValue(50);
    Settle();
    EXPECT_EQ(pWindowA->y(), -50);
    EXPECT_EQ(pWindowB->y(), pWindowA->height() - 50);
    /* Nothing may stay empty below the last channel-set. */
    SetClientSize(800, iTotal - 10);
    Settle();
    EXPECT_EQ(pBar->value(), 10);
    EXPECT_EQ(pWindowA->y(), -10);
    SetClientSize(800, iTotal + 100);
    Settle();
    EXPECT_EQ(pBar->value(), 0);
    EXPECT_EQ(pWindowA->y(), 0);
    EXPECT_EQ(pWindowA->width(), 800);
}

/* ---- visible part ------------------------------------------------------------------ */

TEST_F(WindowsTest, ZoomButtonsStepThroughTheZoom)
{
    struct Case {
        int64_t P, S;
        int32_t iButton;
        int64_t P2, S2;
        const char *pchScale; /* after the fraction */
    };
    // A step changes the larger side of the fraction by one: 3/1 goes out to 2/1, and 1/3 goes in
    // to 1/2. From 1/1 the button decides which side grows.
    const std::vector<Case> aCases = {
        {1, 1, 5005, 2, 1, "2 px / sample"},
        {1, 1, 5006, 1, 2, "1 px = 2 samples"},
        {3, 1, 5006, 2, 1, "2 px / sample"},
        {1, 3, 5005, 1, 2, "1 px = 2 samples"},
    };
    VukoChannelSet *pSet = NewChannelSet(1, 100000);
    QWidget *pWindow = WindowOf(pSet);
    for (const Case &C : aCases) {
        // Each case sets its own starting view, so a wrong result in one case does not spread to
        // the next.
        SetView(pSet, C.P, C.S, 0);
        QTest::mouseClick(Child(pWindow, C.iButton), Qt::LeftButton);
        const VukoView View = ViewOf(pSet);
        EXPECT_EQ(View.i64ZoomPixels, C.P2);
        EXPECT_EQ(View.i64ZoomSamples, C.S2);
        EXPECT_EQ(TextOf(pWindow, 5004).toStdString(),
                  "Zoom: " + std::to_string(C.P2) + "/" + std::to_string(C.S2) + " (" + C.pchScale + ")");
    }
    Settle();
    /* The channel was asked for the new view. */
    VukoChannel *p = pSet->pChannelListHead;
    // The last case leaves the zoom at 1/2: 800 columns cover 1600 samples, numbered 0 to 1599.
    EXPECT_EQ(p->i64RequestedLastSample, 800 * 2 - 1);
}

TEST_F(WindowsTest, ScrollBarMovesAndClampsTheVisiblePart)
{
    VukoChannelSet *pSet = NewChannelSet(1, 44100);
    auto *pBar = qobject_cast<QScrollBar *>(Child(WindowOf(pSet), 5010));
    const int64_t vis = 800, len = 44100;
    /* The thumb shows the visible share of the length: Qt's thumb is
     * page / (range + page) of the track. */
    const int iThumb = static_cast<int>(vis * 10000 / len);
    // The bar works in ten-thousandths, not samples. 800 * 10000 / 44100 gives a thumb of 181 and
    // leaves a range of 9819, so thumb and range together are again 10000.
    const int iMax = 10000 - iThumb;
    EXPECT_EQ(pBar->pageStep(), iThumb);
    EXPECT_EQ(pBar->maximum(), iMax);
    EXPECT_NEAR(static_cast<double>(pBar->pageStep()) / (pBar->maximum() + pBar->pageStep()),
                static_cast<double>(vis) / len, 0.001);
    struct Case {
        QAbstractSlider::SliderAction Action;
        int64_t F; /* after */
    };
    // At zoom 1/1 a single step is one sample and a page is half the visible 800 columns, hence 1
    // to 401. The list walks against both ends: the second page back would reach -399 and stops at
    // 0, and steps past 43300 stay there.
    const std::vector<Case> aCases = {
        {QAbstractSlider::SliderSingleStepSub, 0},
        {QAbstractSlider::SliderSingleStepAdd, 1},
        {QAbstractSlider::SliderPageStepAdd, 401},
        {QAbstractSlider::SliderPageStepSub, 1},
        {QAbstractSlider::SliderPageStepSub, 0},
        {QAbstractSlider::SliderToMaximum, len - vis},
        {QAbstractSlider::SliderSingleStepAdd, len - vis},
        {QAbstractSlider::SliderPageStepAdd, len - vis},
        {QAbstractSlider::SliderSingleStepSub, len - vis - 1},
    };
    for (const Case &C : aCases) {
        pBar->triggerAction(C.Action);
        EXPECT_EQ(ViewOf(pSet).i64First, C.F) << C.Action;
        // The divisions are done in this order and each one truncates. F = 401 gives 4010000 /
        // 43300 = 92, then 92 * 9819 / 10000 = 90. Rearranging the formula can change the result
        // by one.
        EXPECT_EQ(pBar->value(), C.F * 10000 / (len - vis) * iMax / 10000) << C.Action;
    }
    /* Tracking the slider to its end. */
    pBar->setSliderPosition(0);
    pBar->setSliderPosition(iMax);
    EXPECT_EQ(ViewOf(pSet).i64First, len - vis);
    pBar->setSliderPosition(iMax / 2);
    // The way back from bar to samples, truncated in the same manner: 4909 * 10000 / 9819 = 4999,
    // and 43300 * 4999 / 10000 = 21645. The exact middle is 21650, which the check after this
    // allows for with a tolerance of 43.
    const int64_t i64Half = (len - vis) * (int64_t{iMax / 2} * 10000 / iMax) / 10000;
    EXPECT_NEAR(static_cast<double>(i64Half), (len - vis) / 2.0, (len - vis) / 1000.0);
    EXPECT_EQ(ViewOf(pSet).i64First, i64Half);
    Settle();
    VukoChannel *p = pSet->pChannelListHead;
    // The view changes at once, but the rendering comes later from the worker, so the requested
    // and drawn samples are compared only after Settle().
    EXPECT_EQ(p->i64RequestedFirstSample, i64Half);
    EXPECT_EQ(p->i64DrawnFirstSample, i64Half);

    /* A set shorter than its window cannot scroll. */
    VukoChannelSet *pShort = NewChannelSet(1, 500);
    auto *pShortBar = qobject_cast<QScrollBar *>(Child(WindowOf(pShort), 5010));
    EXPECT_EQ(pShortBar->maximum(), 0);
    pShortBar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    pShortBar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(ViewOf(pShort).i64First, 0);
}

TEST_F(WindowsTest, WheelScrollsAndCtrlWheelZoomsAroundThePointer)
{
    VukoChannelSet *pSet = NewChannelSet(1, 100000);
    QWidget *pDraw = DrawWindowOf(pSet->pChannelListHead);
    /* The draw window leaves the wheel to its channel-set window (only
     * spontaneous events travel up by themselves). */
    QWidget *pWindow = WindowOf(pSet);
    // Sends the event straight to the channel-set window, with the column of the draw window
    // converted to that window's coordinates. A delta of 120 is one wheel notch; negative values
    // scroll right or zoom out.
    auto Wheel = [pDraw, pWindow](int iDelta, Qt::KeyboardModifiers fsModifiers, int x) {
        const QPoint pt = pDraw->mapTo(pWindow, At(pDraw, x));
        QWheelEvent Event(pt, pWindow->mapToGlobal(pt), QPoint(), QPoint(0, iDelta), Qt::NoButton,
                          fsModifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(pWindow, &Event);
    };
    // One notch moves 100 samples at zoom 1/1, so two notches go from 100 to 300. The four notches
    // back at the end would lead from 200 to -200 and stop at 0.
    Wheel(-120, {}, 10);
    EXPECT_EQ(ViewOf(pSet).i64First, 100);
    Wheel(-240, {}, 10);
    EXPECT_EQ(ViewOf(pSet).i64First, 300);
    Wheel(120, {}, 10);
    EXPECT_EQ(ViewOf(pSet).i64First, 200);
    Wheel(480, {}, 10);
    EXPECT_EQ(ViewOf(pSet).i64First, 0);
    /* Zooming in at column 400 keeps sample 400 + F there. */
    SetView(pSet, 1, 1, 1000);
    Wheel(120, Qt::ControlModifier, 400);
    VukoView View = ViewOf(pSet);
    EXPECT_EQ(View.i64ZoomPixels, 2);
    EXPECT_EQ(View.i64ZoomSamples, 1);
    // At 2/1 the 400 columns left of the pointer hold 200 samples, so the first sample has to move
    // from 1000 to 1200 to keep 1400 under the pointer.
    EXPECT_EQ(VukoSampleOfColumn(400, &View), 1400);
    EXPECT_EQ(TextOf(WindowOf(pSet), 5004).toStdString(), "Zoom: 2/1 (2 px / sample)");
    /* Each notch out doubles the samples per pixel. */
    Wheel(-240, Qt::ControlModifier, 400);
    View = ViewOf(pSet);
    EXPECT_EQ(View.i64ZoomPixels, 1);
    EXPECT_EQ(View.i64ZoomSamples, 2);
    // Two notches out lead from 2/1 over 1/1 to 1/2. The 400 columns now hold 800 samples, which
    // puts the first visible sample at 600.
    EXPECT_EQ(VukoSampleOfColumn(400, &View), 1400);
}

TEST_F(WindowsTest, VisiblePartDialogTakesTypedValues)
{
    VukoChannelSet *pSet = NewChannelSet(1, 44100);
    QWidget *pWindow = WindowOf(pSet);
    SetView(pSet, 2, 3, 500);
    bool bSeen = false;
    // The lambda uses locals of the test by reference; that works because the test waits for the
    // dialog to close before it goes on.
    WithNextDialog(3091, [&](QDialog *pDialog) {
        bSeen = true;
        auto Field = [pDialog](int32_t iID) { return pDialog->findChild<QLineEdit *>(QString::number(iID)); };
        EXPECT_EQ(Field(3095)->text().toStdString(), "44100");
        EXPECT_EQ(Field(3098)->text().toStdString(), "500");
        EXPECT_EQ(Field(3100)->text().toStdString(), "2");
        EXPECT_EQ(Field(3102)->text().toStdString(), "3");
        /* An invalid entry gets its old text back when it loses the focus. */
        Field(3100)->setFocus();
        // Restoring the old text hangs on the loss of focus, so the field must really have had it.
        // The focus events are processed before the text is spoilt and again after the next field
        // takes over.
        QApplication::processEvents();
        Field(3100)->setText("x");
        Field(3102)->setFocus();
        QApplication::processEvents();
        EXPECT_EQ(Field(3100)->text().toStdString(), "2");
        QTest::mouseClick(pDialog->findChild<QPushButton *>("3114"), Qt::LeftButton);
        // Three values at the limits: a start beyond the 44100 samples is taken as typed, while
        // the zoom numbers 0 and -4 are both raised to 1.
        Field(3098)->setText("999999");
        Field(3100)->setText("0");
        Field(3102)->setText("-4");
        QTest::mouseClick(pDialog->findChild<QPushButton *>("3092"), Qt::LeftButton);
    });
    QTest::mouseClick(Child(pWindow, 5007), Qt::LeftButton);
    // Both conditions are needed: before the dialog opens there is no modal widget either, and
    // bSeen is already set while the dialog is still being worked on.
    ASSERT_TRUE(WaitUntil([&] { return bSeen && !QApplication::activeModalWidget(); }));
    const VukoView View = ViewOf(pSet);
    EXPECT_EQ(View.i64First, 999999);
    EXPECT_EQ(View.i64ZoomPixels, 1);
    EXPECT_EQ(View.i64ZoomSamples, 1);
    const std::vector<std::string> aBoxes = TakeMessageBoxTexts();
    ASSERT_EQ(aBoxes.size(), 1u);
    EXPECT_EQ(aBoxes[0].rfind("This is the place where you can set the visible area", 0), 0u);
    QWidget Probe;
    // The dialog has stored its window position under this key on closing; a return value of 1
    // means an entry was found to restore the probe from.
    EXPECT_EQ(VukoRestoreWindowPos("Vuko_ZoomSetWindowPP", &Probe), 1);
}

TEST_F(WindowsTest, VisiblePartSelectorPicksStartEndAndZoom)
{
    // The draw window gets 1000 columns, which makes the zoom fractions in this test come out as
    // round numbers.
    SetClientSize(1000, 600);
    VukoChannelSet *pSet = NewChannelSet(1, 44100);
    bool bSeen = false;
    WithNextDialog(3091, [&](QDialog *pDialog) {
        bSeen = true;
        QWidget *pSelector = pDialog->findChild<QWidget *>("3105");
        ASSERT_NE(pSelector, nullptr);
        // 400 pixels stand for the 44100 samples, so column 100 means sample 11025 and column 200
        // means 22050. Without a fixed width the expected values would depend on the dialog's
        // layout.
        pSelector->setFixedWidth(400);
        QApplication::processEvents();
        ASSERT_EQ(pSelector->width(), 400);
        auto Text = [pDialog](int32_t iID) {
            return pDialog->findChild<QLineEdit *>(QString::number(iID))->text().toStdString();
        };
        QTest::mouseClick(pSelector, Qt::LeftButton, {}, QPoint(100, 10));
        /* The end was before the new start: one sample over the width. */
        EXPECT_EQ(Text(3098), "11025");
        EXPECT_EQ(Text(3100), "1000");
        EXPECT_EQ(Text(3102), "1");
        // The right button sets the end and leaves the start alone. 11025 samples over 1000
        // columns is 1000/11025, which divided by 25 gives 40/441.
        QTest::mouseClick(pSelector, Qt::RightButton, {}, QPoint(200, 10));
        EXPECT_EQ(Text(3098), "11025");
        EXPECT_EQ(Text(3100), "40");
        EXPECT_EQ(Text(3102), "441");
        QTest::mouseClick(pDialog->findChild<QPushButton *>("3092"), Qt::LeftButton);
    });
    QTest::mouseClick(Child(WindowOf(pSet), 5007), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return bSeen && !QApplication::activeModalWidget(); }));
    const VukoView View = ViewOf(pSet);
    EXPECT_EQ(View.i64First, 11025);
    EXPECT_EQ(View.i64ZoomPixels, 40);
    EXPECT_EQ(View.i64ZoomSamples, 441);
    // Cross-check through the view: 1000 columns * 441 / 40 are 11025 samples, so the column just
    // past the window shows the end that was picked.
    EXPECT_EQ(VukoSampleOfColumn(1000, &View), 22050);
}

/* ---- mouse on the draw windows --------------------------------------------------------- */

TEST_F(WindowsTest, DragsCombineWithTheSelectionByModifier)
{
    struct Case {
        const char *pchName;
        Qt::KeyboardModifiers fsModifiers;
        Regions aExpected;
    };
    // Regions include both end samples. Taking 15 to 45 out of 10-20 and 40-50 therefore leaves
    // 10-14 and 46-50, and inverting also selects the gap from 21 to 39. Adding joins everything
    // into one region.
    const std::vector<Case> aCases = {
        {"plain", {}, {{15, 45}}},
        {"Ctrl adds", Qt::ControlModifier, {{10, 50}}},
        {"Alt removes", Qt::AltModifier, {{10, 14}, {46, 50}}},
        {"Ctrl+Alt inverts", Qt::ControlModifier | Qt::AltModifier, {{10, 14}, {21, 39}, {46, 50}}},
    };
    VukoChannelSet *pSet = NewChannelSet(2, 5000);
    SetWorkWithChannelSet(pSet, false);
    VukoChannel *p = ChannelAt(pSet, 0), *pOther = ChannelAt(pSet, 1);
    QWidget *pDraw = DrawWindowOf(p);
    for (const Case &C : aCases) {
        SCOPED_TRACE(C.pchName);
        // A plain drag replaces the whole selection, so each round starts from the same two
        // regions whatever the case before it left.
        Drag(pDraw, 10, 20);
        Drag(pDraw, 40, 50, Qt::ControlModifier);
        ASSERT_EQ(Committed(p), (Regions{{10, 20}, {40, 50}}));
        Drag(pDraw, 15, 45, C.fsModifiers);
        EXPECT_EQ(Committed(p), C.aExpected);
        EXPECT_EQ(p->bSelecting, 0);
        Settle();
        EXPECT_EQ(Shown(p), C.aExpected);
    }
    EXPECT_TRUE(Committed(pOther).empty());
    /* A drag that ends left of the window ends at the first visible
     * sample; the texts show the totals and where the selection lies. */
    Drag(pDraw, 50, -30);
    EXPECT_EQ(Committed(p), (Regions{{0, 50}}));
    Settle();
    // Times are shown in whole milliseconds: at 44100 Hz sample 50 lies at 1.13 msec, shown as 1.
    EXPECT_EQ(TextOf(WindowOf(pSet), 5300 + p->iChannelID).toStdString(),
              "Selected 1 msec in 1 piece(s) from 0 to 1 msec");
}

TEST_F(WindowsTest, ClicksMoveTheMarkerAndShiftClicksSelectFromIt)
{
    VukoChannelSet *pSet = NewChannelSet(2, 5000, nullptr, 1000);
    VukoChannel *pA = ChannelAt(pSet, 0), *pB = ChannelAt(pSet, 1);
    QWidget *pWindow = WindowOf(pSet);
    for (bool bWholeSet : {false, true}) {
        SCOPED_TRACE(bWholeSet);
        SetWorkWithChannelSet(pSet, bWholeSet);
        // With 1000 samples per second a sample is a millisecond. Two samples per column from 100
        // on put column 30 at 160, column 70 at 240 and column 200 at 500.
        SetView(pSet, 1, 2, 100);
        Click(DrawWindowOf(pA), 30);
        Settle();
        EXPECT_EQ(VukoRender_QueryPosition(pA), 160);
        EXPECT_EQ(TextOf(pWindow, 5400 + pA->iChannelID).toStdString(), "Position: 160 msec");
        Click(DrawWindowOf(pA), 70, Qt::ShiftModifier);
        EXPECT_EQ(Committed(pA), (Regions{{160, 240}}));
        // With the box ticked, the click and the Shift click on the first channel must reach the
        // second one too; without it the second channel keeps its own marker and an empty
        // selection.
        if (bWholeSet) {
            EXPECT_EQ(VukoRender_QueryPosition(pB), 160);
            EXPECT_EQ(Committed(pB), (Regions{{160, 240}}));
        } else {
            EXPECT_NE(VukoRender_QueryPosition(pB), 160);
            EXPECT_TRUE(Committed(pB).empty());
        }
        Settle();
        /* The marker is in the image where the position lies. */
        EXPECT_EQ(VukoRender_QueryPosition(pA), 160);
        // The worker replaces the image under this mutex, so the pixel is read while holding it.
        // Column 30 is where sample 160 lies in the current view.
        ASSERT_EQ(VukoRequestMutexSem(pA->hmtxImage, SEM_INDEFINITE_WAIT), 0);
        EXPECT_EQ(VukoGpiQueryPel(pA->hpsImage, 30, 0), VUKO_MARKER_COLOUR);
        VukoReleaseMutexSem(pA->hmtxImage);
        /* Drags act on every channel of the set with the box ticked. */
        Drag(DrawWindowOf(pB), 0, 20);
        EXPECT_EQ(Committed(pB), (Regions{{100, 140}}));
        const Regions aExpectedA = bWholeSet ? Regions{{100, 140}} : Regions{{160, 240}};
        EXPECT_EQ(Committed(pA), aExpectedA);
        Click(DrawWindowOf(pB), 200);
        Settle();
        EXPECT_EQ(VukoRender_QueryPosition(pB), 500);
        EXPECT_EQ(VukoRender_QueryPosition(pA), bWholeSet ? 500 : 160);
        /* Back to the start for the next round. */
        Click(DrawWindowOf(pA), 0);
        Click(DrawWindowOf(pB), 0);
        Settle();
    }
}

TEST_F(WindowsTest, ModifierChangesDuringADragApplyAtOnce)
{
    VukoChannelSet *pSet = NewChannelSet(1, 5000);
    VukoChannel *p = pSet->pChannelListHead;
    QWidget *pDraw = DrawWindowOf(p);
    // Leaves 100-120 committed. The second drag needs this older selection, because only then does
    // pressing Ctrl make a visible difference.
    Drag(pDraw, 100, 120);
    QTest::mousePress(pDraw, Qt::LeftButton, {}, At(pDraw, 10));
    for (int x : {20, 30, 40})
        QTest::mouseMove(pDraw, At(pDraw, x));
    // The button is still down, so this is the working list; the plain drag has dropped 100-120
    // from it, though the steps below show that Ctrl can bring that region back.
    EXPECT_EQ(Working(p), (Regions{{10, 40}}));
    /* The keys reach the draw window that runs the selection. (A worker
     * job may hold the list lock for a moment; the change follows then.) */
    QWidget *pGrabber = QWidget::keyboardGrabber();
    ASSERT_EQ(pGrabber, pDraw);
    /* A modifier key's event carries the state before it, as the window
     * system delivers it (QKeyEvent then reports the state after it). */
    struct Step {
        QEvent::Type Type;
        Qt::Key Key;
        Qt::KeyboardModifiers fsBefore;
        Regions aWorking;
    };
    const std::vector<Step> aSteps = {
        {QEvent::KeyPress, Qt::Key_Control, Qt::NoModifier, {{10, 40}, {100, 120}}},
        {QEvent::KeyRelease, Qt::Key_Control, Qt::ControlModifier, {{10, 40}}},
        {QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier, {{0, 40}}}, /* from the marker at 0 */
        {QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier, {{10, 40}}},
    };
    // No mouse event is sent between the keys, so every change of the working list here comes from
    // the key event alone. Releasing a key must lead back to the plain drag.
    for (const Step &S : aSteps) {
        QKeyEvent Event(S.Type, S.Key, S.fsBefore);
        QApplication::sendEvent(pGrabber, &Event);
        EXPECT_TRUE(WaitUntil([&] { return Working(p) == S.aWorking; })) << S.Key;
    }
    QTest::mouseRelease(pDraw, Qt::LeftButton, {}, At(pDraw, 40));
    // All keys are up again at the release, so the plain drag is what gets committed, and the
    // older region 100-120 is gone for good.
    EXPECT_EQ(Committed(p), (Regions{{10, 40}}));
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
}

TEST_F(WindowsTest, PointerTextFollowsTheMouse)
{
    VukoChannelSet *pSet = NewChannelSet(1, 5000, nullptr, 1000);
    SetView(pSet, 1, 4, 0);
    QWidget *pDraw = DrawWindowOf(pSet->pChannelListHead);
    QTest::mousePress(pDraw, Qt::LeftButton, {}, At(pDraw, 300));
    QTest::mouseMove(pDraw, At(pDraw, 125));
    QTest::mouseRelease(pDraw, Qt::LeftButton, {}, At(pDraw, 125));
    // Column 125 at four samples per column is sample 500. The press was at column 300, which
    // would be 1200, so the value must come from the later position.
    EXPECT_EQ(pSet->i64PointerPosition, 500);
    EXPECT_EQ(TextOf(WindowOf(pSet), 5008).toStdString(), "Pointer is at 500 msec");
}

TEST_F(WindowsTest, DraggingPastTheRightEdgeScrollsToTheEnd)
{
    VukoChannelSet *pSet = NewChannelSet(1, 44100);
    VukoChannel *p = pSet->pChannelListHead;
    QWidget *pDraw = DrawWindowOf(p);
    QTest::mousePress(pDraw, Qt::LeftButton, {}, At(pDraw, 700));
    // First a move inside the window, so that the drag is under way before the pointer leaves. The
    // next one goes 5000 pixels beyond the right edge of the 800 wide window.
    QTest::mouseMove(pDraw, At(pDraw, 750));
    QTest::mouseMove(pDraw, At(pDraw, 800 + 5000));
    /* Each tick scrolls by the pointer's distance from the edge. */
    ASSERT_TRUE(WaitUntil([&] { return ViewOf(pSet).i64First > 0; }));
    // At zoom 1/1 a distance of 5000 pixels means 5000 samples per tick, so early positions are
    // multiples of that. The last step is cut short at 43300, where the final sample is in view.
    EXPECT_EQ(ViewOf(pSet).i64First % 5000, 0);
    ASSERT_TRUE(WaitUntil([&] { return ViewOf(pSet).i64First == 44100 - 800; }));
    // Leaves time for further ticks while the pointer is still outside, to see that the view does
    // not run past its end.
    QTest::qWait(120);
    EXPECT_EQ(ViewOf(pSet).i64First, 44100 - 800);
    /* The selection followed the visible part. */
    ASSERT_EQ(Working(p).size(), 1u);
    // The start is kept as a sample and not as a column: it stays at 700 although that sample has
    // long scrolled out of view.
    EXPECT_EQ(Working(p)[0].first, 700);
    EXPECT_GT(Working(p)[0].second, 44100 - 800);
    QTest::mouseRelease(pDraw, Qt::LeftButton, {}, At(pDraw, 800 + 5000));
    Settle();
    const int64_t F = ViewOf(pSet).i64First;
    QTest::qWait(120);
    EXPECT_EQ(ViewOf(pSet).i64First, F) << "the timer stops with the selection";
}

/* ---- painting and the redraw pass ----------------------------------------------------- */

TEST_F(WindowsTest, DrawWindowPaintsTheImageStretchedUntilANewOneArrives)
{
    VukoChannelSet *pSet = NewChannelSet(1, 44100);
    VukoChannel *p = pSet->pChannelListHead;
    QWidget *pDraw = DrawWindowOf(p);
    Settle();
    QImage Shot = pDraw->grab().toImage();
    ASSERT_EQ(Shot.width(), pDraw->width());
    // Every column has its own colour from the counting editor, so a shifted or rescaled image
    // would show. The mask drops the alpha byte. Column 0 is left out, as the marker stands there.
    for (int x : {1, 399, pDraw->width() - 1})
        EXPECT_EQ(Shot.pixel(x, Shot.height() / 2) & 0xFFFFFFu, CountingEditorColour(x)) << x;

    /* While the image lock is held the worker cannot replace the image: the
     * taller window shows the old one stretched to its height. */
    const int32_t iOldHeight = pDraw->height();
    ASSERT_EQ(VukoRequestMutexSem(p->hmtxImage, SEM_INDEFINITE_WAIT), 0);
    QWidget *pWindow = WindowOf(pSet);
    pWindow->resize(pWindow->width(), pWindow->height() + 60);
    // Only the resize is processed here. Settle() has to wait until the lock is released, because
    // the worker cannot deliver the new image before that.
    QApplication::processEvents();
    ASSERT_EQ(pDraw->height(), iOldHeight + 60);
    Shot = pDraw->grab().toImage();
    // The old image has 60 rows fewer than the window. Painted without stretching, it could not
    // fill both the top and the bottom row.
    for (int y : {0, Shot.height() - 1})
        EXPECT_EQ(Shot.pixel(399, y) & 0xFFFFFFu, CountingEditorColour(399)) << y;
    VukoReleaseMutexSem(p->hmtxImage);
    Settle();
}

TEST_F(WindowsTest, RedrawPassRendersChangedChannelsAndUpdatesTexts)
{
    VukoChannelSet *pSet = NewChannelSet(2, 3000, "Changed", 1000);
    VukoChannel *pA = ChannelAt(pSet, 0);
    QWidget *pWindow = WindowOf(pSet);
    EXPECT_EQ(TextOf(pWindow, 5003).toStdString(), "Length: 3000 msec");
    // Cleared first, so that the "*" expected in the name further down can come only from the
    // deletion.
    pSet->bModified = 0;
    // Stored without a redraw, so the images still show the old part. The redraw pass must read
    // the view at the time it runs to arrive at sample 250.
    StoreView(pSet, 1, 1, 250);
    int64_t i64Deleted = 0;
    ASSERT_EQ(DeleteSamples(pA, 0, 1000, &i64Deleted), 0);
    ASSERT_EQ(pA->bRedrawNeeded, 1);
    VukoScreenHooks_Redraw();
    Settle();
    EXPECT_EQ(pA->bRedrawNeeded, 0);
    /* Rendered again over the current visible part. */
    EXPECT_EQ(pA->i64DrawnFirstSample, 250);
    EXPECT_EQ(pA->i64DrawnLastSample, 250 + DrawWindowOf(pA)->width() - 1);
    /* The longest channel gives the length; the name shows the change. */
    EXPECT_EQ(pSet->i64Length, 3000);
    EXPECT_EQ(TextOf(pWindow, 5003).toStdString(), "Length: 3000 msec");
    EXPECT_EQ(TextOf(pWindow, 5001).toStdString(), "Changed (New File.wav)*");
    ASSERT_EQ(DeleteSamples(ChannelAt(pSet, 1), 0, 500, &i64Deleted), 0);
    VukoScreenHooks_Redraw();
    Settle();
    EXPECT_EQ(TextOf(pWindow, 5003).toStdString(), "Length: 2500 msec");
}

TEST_F(WindowsTest, PressOnAChannelSetMakesItActive)
{
    VukoChannelSet *pA = NewChannelSet(1, 1000, "A");
    VukoChannelSet *pB = NewChannelSet(1, 1000, "B");
    // The name field shows which set is active by its background; the mask removes the alpha byte
    // for the comparison.
    auto Background = [](VukoChannelSet *pSet) {
        return qobject_cast<QLabel *>(Child(WindowOf(pSet), 5001))->palette().color(QPalette::Window).rgb() &
               0xFFFFFFu;
    };
    // Creating a second channel-set does not take the activity away from the first.
    EXPECT_EQ(VukoScreenHooks_QueryActiveChannelSet(), pA);
    Settle();
    EXPECT_EQ(Background(pA), 0x4040AFu);
    EXPECT_EQ(Background(pB), 0xFFFFA0u);
    // A press on a plain text field of the header is enough, and the later press on a draw window
    // works too. The active set changes at once, while the colours are compared after Settle().
    QTest::mouseClick(Child(WindowOf(pB), 5003), Qt::LeftButton);
    EXPECT_EQ(VukoScreenHooks_QueryActiveChannelSet(), pB);
    Settle();
    EXPECT_EQ(Background(pA), 0xFFFFA0u);
    EXPECT_EQ(Background(pB), 0x4040AFu);
    QTest::mouseClick(DrawWindowOf(pA->pChannelListHead), Qt::LeftButton);
    EXPECT_EQ(VukoScreenHooks_QueryActiveChannelSet(), pA);
    /* Deleting the active one activates its neighbour. */
    ASSERT_EQ(DeleteChannelSet(pA), 0);
    EXPECT_EQ(VukoScreenHooks_QueryActiveChannelSet(), pB);
}

} // namespace
