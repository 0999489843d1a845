/* The Edit menu and its keys in the real main window: "Undo <step>" and
 * "Redo <step>" after File, disabled when there is nothing, Ctrl+Z,
 * Ctrl+Shift+Z and Ctrl+Y as the window system delivers them, and the
 * samples, length and modified flag they bring back. */
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

#include "AppTestSupport.h"
#include "VukoChannelSets.h"
#include "VukoHelpers.h"
#include "VukoScreenHooks.h"

namespace {

// Drives the real main window with wave files it writes itself, and compares samples, length,
// modified flag and the state of items 3121 (undo) and 3122 (redo) after the steps. Press sends a
// key and waits until the worker and the interface loop have settled, so a check can follow
// directly. Text refreshes the menu before it reads a label, and Samples copies a channel so that
// two states can be compared. A test must make a channel-set and the frame's window active before
// it presses keys.
constexpr int kFrames = 3000;

class EditMenu : public ::testing::Test {
protected:
    // Members are built before this body runs, so the hook is called with the session already up.
    // It drops the active channel-set an earlier test may have left.
    EditMenu() { VukoScreenHooks_SetActiveChannelSet(nullptr); }

    void Press(int iKey, Qt::KeyboardModifiers fsModifiers = Qt::NoModifier)
    {
        if (!QApplication::activeWindow()) {
            Session.Frame()->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(Session.Frame()));
        }
        // The key goes to the QWindow and not to a widget, so it takes Qt's window system path,
        // where shortcuts are matched before the focus widget sees the key.
        QWidget *pWindow = QApplication::activeWindow() ? QApplication::activeWindow() : Session.Frame();
        QTest::keyClick(pWindow->windowHandle(), static_cast<Qt::Key>(iKey), fsModifiers);
        WaitForWorker();
        /* An undo put off while the list lock was busy runs from the loop. */
        QTest::qWait(50);
        // The first wait covers work started by the key itself, this one work that an undo run
        // during the 50 ms has queued.
        WaitForWorker();
    }

    // Items carry their decimal ID as object name. An unknown ID gives a null pointer, which the
    // callers here dereference.
    QAction *Action(int iID) { return Session.Frame()->findChild<QAction *>(QString::number(iID)); }

    std::string Text(int iID)
    {
        // Emitting the signal by hand runs the handlers that update the items, without a popup on
        // the screen.
        Session.Frame()->findChild<QMenu *>("3120")->aboutToShow();
        return Action(iID)->text().toStdString();
    }

    static std::vector<VukoSample> Samples(VukoChannel *pChannel)
    {
        std::vector<VukoSample> v((size_t)pChannel->i64Length);
        int64_t n = 0;
        // A channel of length 0 gives an empty vector and skips the read, since data() of an empty
        // vector may be null.
        if (!v.empty())
            ReadSamples(pChannel, 0, (int64_t)v.size(), v.data(), &n);
        return v;
    }

    AppSession Session{{"imp_mmio", "exp_raw", "proc_clipboard", "edit_waveform"}};
};

TEST_F(EditMenu, UndoAndRedoThroughKeysAndMenu)
{
    QMenuBar *pBar = Session.Frame()->findChild<QMenuBar *>();
    ASSERT_NE(pBar, nullptr);
    const QList<QAction *> aTop = pBar->actions();
    ASSERT_GE(aTop.size(), 2);
    EXPECT_EQ(aTop[0]->objectName(), "3009");
    EXPECT_EQ(aTop[1]->objectName(), "3120") << "Edit follows File";
    EXPECT_EQ(aTop[1]->text(), "&Edit");

    const std::string strFile = Session.WorkFile("e.wav");
    WriteWav(strFile, 2, kFrames);
    VukoChannelSet *p = OpenAndWait(strFile);
    ASSERT_NE(p, nullptr);
    VukoScreenHooks_SetActiveChannelSet(p);
    Session.Frame()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Session.Frame()));
    const std::vector<VukoSample> Opened = Samples(p->pChannelListHead);
    EXPECT_EQ(Text(3121), "Undo");
    EXPECT_FALSE(Action(3121)->isEnabled());
    EXPECT_FALSE(Action(3122)->isEnabled());

    Press(Qt::Key_A, Qt::ControlModifier); /* select all */
    Press(Qt::Key_C, Qt::ControlModifier); /* copy: no step */
    EXPECT_FALSE(Action(3121)->isEnabled());
    Press(Qt::Key_End);
    Press(Qt::Key_V, Qt::ControlModifier); /* paste at the end */
    // 3000 copied samples behind the 3000 opened ones make 6000. The later steps build on this
    // length, hence ASSERT.
    ASSERT_EQ(p->pChannelListHead->i64Length, 2 * kFrames);
    EXPECT_EQ(Text(3121), "Undo Paste");
    EXPECT_TRUE(Action(3121)->isEnabled());
    const std::vector<VukoSample> Pasted = Samples(p->pChannelListHead);
    EXPECT_EQ(p->bModified, 1);

    Press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Samples(p->pChannelListHead), Opened);
    EXPECT_EQ(p->bModified, 0) << "back at the opened state";
    EXPECT_EQ(Text(3121), "Undo");
    EXPECT_EQ(Text(3122), "Redo Paste");
    EXPECT_TRUE(Action(3122)->isEnabled());

    Press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(Samples(p->pChannelListHead), Pasted);
    // Puts Paste back on the redo side, so that Ctrl+Y is tried from the same state as
    // Ctrl+Shift+Z.
    Press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Samples(p->pChannelListHead), Opened);
    Press(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(Samples(p->pChannelListHead), Pasted);
    EXPECT_EQ(p->bModified, 1);

    /* Delete removes the selection (still the first half): a step too. */
    Press(Qt::Key_Delete);
    EXPECT_EQ(p->pChannelListHead->i64Length, kFrames);
    EXPECT_EQ(Text(3121), "Undo Delete");
    EXPECT_FALSE(Action(3122)->isEnabled()) << "a new step drops redo";

    Session.TriggerMenu(3121);
    WaitForWorker();
    EXPECT_TRUE(WaitUntil([&] { return p->pChannelListHead->i64Length == 2 * kFrames; }));
    EXPECT_EQ(Samples(p->pChannelListHead), Pasted);
    Session.TriggerMenu(3121);
    // The second undo takes back the paste: 6000 samples become 3000 again. TriggerMenu does not
    // wait as Press does, so the length is polled.
    EXPECT_TRUE(WaitUntil([&] { return p->pChannelListHead->i64Length == kFrames; }));
    EXPECT_EQ(Samples(p->pChannelListHead), Opened);
    EXPECT_EQ(Samples(p->pChannelListHead->pNext).size(), (size_t)kFrames);
    EXPECT_FALSE(Action(3121)->isEnabled());
    EXPECT_EQ(p->bModified, 0);
}

/* The items follow the active channel-set at once, menu closed: Ctrl+Z
 * undoes in the set that has a step as soon as it becomes active. */
TEST_F(EditMenu, ItemsFollowTheActiveChannelSet)
{
    const std::string strA = Session.WorkFile("a.wav");
    const std::string strB = Session.WorkFile("b.wav");
    WriteWav(strA, 1, kFrames);
    WriteWav(strB, 1, kFrames);
    VukoChannelSet *pA = OpenAndWait(strA);
    VukoChannelSet *pB = OpenAndWait(strB);
    ASSERT_NE(pA, nullptr);
    ASSERT_NE(pB, nullptr);
    VukoScreenHooks_SetActiveChannelSet(pA);
    Session.Frame()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Session.Frame()));
    Press(Qt::Key_A, Qt::ControlModifier);
    Press(Qt::Key_Delete);
    ASSERT_EQ(pA->pChannelListHead->i64Length, 0);

    VukoScreenHooks_SetActiveChannelSet(pB);
    // Reads the action directly and not through Text, whose aboutToShow would refresh the items
    // and hide a missing update.
    EXPECT_TRUE(WaitUntil([&] { return !Action(3121)->isEnabled(); })) << "B has no step";
    Press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(pA->pChannelListHead->i64Length, 0) << "Ctrl+Z in B leaves A alone";

    VukoScreenHooks_SetActiveChannelSet(pA);
    EXPECT_TRUE(WaitUntil([&] { return Action(3121)->isEnabled(); }));
    EXPECT_EQ(Action(3121)->text().toStdString(), "Undo Delete");
    Press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(pA->pChannelListHead->i64Length, kFrames);
}

} // namespace
