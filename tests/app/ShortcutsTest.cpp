/* Keys, the File menu and the view as a new user meets them, through the
 * real main window: every key goes to the widget that has the keyboard
 * focus (the window when none has it), as the window system delivers it. */
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "AppTestSupport.h"
#include "ProcPlaybackIDs.h"
#include "VukoChannelSets.h"
#include "VukoPlugins.h"
#include "VukoHelpers.h"
#include "VukoPMQt.h"
#include "VukoRecentFiles.h"
#include "VukoRender.h"
#include "VukoScreen.h"
#include "VukoScreenHooks.h"
#include "VukoSelection.h"
#include "VukoVisiblePart.h"
#include "VukoWorker.h"

namespace {

constexpr int kFrames = 2000;

/* Playback through SDL's disk driver (paced in real time), set before the
 * plugins are loaded. */
struct DiskAudio {
    DiskAudio()
    {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    }
};

class Shortcuts : public ::testing::Test {
protected:
    Shortcuts() { VukoScreenHooks_SetActiveChannelSet(nullptr); }

    /* The plugin copied alone into the session's folder starts with the
     * built-in "No Sound"; the user picks the default device once. */
    void ChooseDefaultDevice()
    {
        int32_t iPosition = 0;
        while (VukoPlugins_GetPluginAt(iPosition) &&
               strcmp(VukoPlugins_GetPluginAt(iPosition)->achName, PLAYBACK_PLUGIN_NAME) != 0)
            iPosition++;
        ASSERT_NE(VukoPlugins_GetPluginAt(iPosition), nullptr);
        ModalScript Script({[](QWidget *pModal) {
            auto *pDevice = pModal->findChild<QComboBox *>(QString::number(PLAYBACK_CTRL_DEVICE));
            ASSERT_NE(pDevice, nullptr);
            pDevice->setCurrentIndex(1);
            pModal->close();
        }});
        Session.TriggerMenu(VUKO_CONFIGURE_PLUGIN_ID_BASE + iPosition);
        EXPECT_TRUE(WaitUntil([&] { return Script.StepsRun() == 1 && !QApplication::activeModalWidget(); }));
    }

    VukoChannelSet *OpenActive(const char *pchName, int iFrames = kFrames)
    {
        const std::string strFile = Session.WorkFile(pchName);
        WriteWav(strFile, 2, iFrames);
        VukoChannelSet *p = OpenAndWait(strFile);
        EXPECT_NE(p, nullptr);
        VukoScreenHooks_SetActiveChannelSet(p);
        Session.Frame()->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(Session.Frame()));
        return p;
    }

    /* A key as the window system delivers it to the active window (its
     * shortcuts, then the widget with the focus, else the window itself).
     * Then the worker's jobs and their drawing. */
    void Press(int iKey, Qt::KeyboardModifiers fsModifiers = Qt::NoModifier)
    {
        /* A window manager gives the main window back its activation when
         * a dialog has closed; the offscreen platform does not. */
        if (!QApplication::activeWindow()) {
            Session.Frame()->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(Session.Frame()));
        }
        QWidget *pWindow = QApplication::activeWindow() ? QApplication::activeWindow() : Session.Frame();
        QTest::keyClick(pWindow->windowHandle(), static_cast<Qt::Key>(iKey), fsModifiers);
        WaitForWorker();
    }

    static int64_t Marker(VukoChannelSet *p) { return VukoRender_QueryPosition(p->pChannelListHead); }

    static std::pair<int64_t, int64_t> CommittedSpan(VukoChannel *pChannel)
    {
        const VukoSelectedRegion *r = pChannel->pCommittedRegions;
        return r ? std::make_pair(r->i64StartPos, r->i64EndPos) : std::make_pair<int64_t, int64_t>(-1, -1);
    }

    DiskAudio Audio;
    AppSession Session{{"imp_mmio", "exp_mmio", "exp_raw", "proc_clipboard", "proc_playback", "edit_waveform"}};
};

/* ---- 7: the keyboard keeps working ------------------------------------------------------ */

TEST_F(Shortcuts, FiveShortcutsInARowAllAct)
{
    VukoChannelSet *p = OpenActive("a.wav");
    Press(Qt::Key_A, Qt::ControlModifier); /* select all */
    EXPECT_EQ(CommittedSpan(p->pChannelListHead), (std::pair<int64_t, int64_t>(0, kFrames - 1)));
    Press(Qt::Key_C, Qt::ControlModifier); /* copy */
    Press(Qt::Key_End);                    /* marker to the end */
    EXPECT_EQ(Marker(p), kFrames);
    Press(Qt::Key_V, Qt::ControlModifier); /* paste at the end */
    EXPECT_EQ(p->pChannelListHead->i64Length, 2 * kFrames);
    Press(Qt::Key_Delete); /* the selection, still the first half */
    EXPECT_EQ(p->pChannelListHead->i64Length, kFrames);
    Press(Qt::Key_Home);
    EXPECT_EQ(Marker(p), 0);
    EXPECT_NE(QApplication::focusWidget(), nullptr);
}

/* ---- 8: the shortcuts people know ---------------------------------------------------------- */

TEST_F(Shortcuts, FileShortcutsOpenTheirDialogsAndCommands)
{
    VukoChannelSet *p = OpenActive("b.wav");
    struct Case {
        int iKey;
        Qt::KeyboardModifiers fsModifiers;
        const char *pchTitle; /* the modal window that comes */
    } aCases[] = {
        {Qt::Key_O, Qt::ControlModifier, "Open/Import file..."},
        {Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier, "Save/Export Channel-Set As..."},
        /* Ctrl+Q asks about the modified channel-set; No keeps everything. */
        {Qt::Key_Q, Qt::ControlModifier, nullptr},
    };
    VukoSample aEdit[1] = {0x10000};
    int64_t i64Done = 0;
    ASSERT_EQ(WriteSamples(p->pChannelListHead, 0, 1, aEdit, &i64Done), VUKO_NO_ERROR);
    AnswerMessageBoxes({{"Closing Vuko", VUKO_MBID_NO}});
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pchTitle ? c.pchTitle : "quit");
        std::string strTitle;
        ModalScript Script({RejectStep(&strTitle)});
        Press(c.iKey, c.fsModifiers);
        if (c.pchTitle) {
            ASSERT_TRUE(WaitUntil([&] { return Script.StepsRun() == 1; }));
            EXPECT_EQ(strTitle, c.pchTitle);
        } else {
            const std::vector<RecordedBox> aBoxes = TakeBoxes();
            ASSERT_EQ(aBoxes.size(), 1u);
            EXPECT_EQ(aBoxes[0].strCaption, "Closing Vuko");
        }
    }
    EXPECT_EQ(CountChannelSets(), 1);

    /* Ctrl+S writes the channel-set's own file without a dialog. */
    Press(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(WaitUntil([&] { return !p->bModified; }));
    /* Ctrl+W closes the active channel-set: unmodified, without a question. */
    Press(Qt::Key_W, Qt::ControlModifier);
    ASSERT_TRUE(WaitUntil([] { return CountChannelSets() == 0; }));
    EXPECT_TRUE(TakeBoxes().empty());
}

TEST_F(Shortcuts, FileMenuHasCloseQuitAndOpenRecentButNoPrint)
{
    QWidget *pFrame = Session.Frame();
    for (int32_t iID : {3016, 3017, 3018})
        EXPECT_NE(pFrame->findChild<QAction *>(QString::number(iID)), nullptr) << iID;
    EXPECT_EQ(pFrame->findChild<QAction *>("3015"), nullptr);
    EXPECT_EQ(pFrame->findChild<QAction *>("3070"), nullptr);

    /* Twelve files opened: the last ten, newest first; one removed since is greyed. */
    std::vector<std::string> aFiles;
    for (int i = 0; i < 12; i++) {
        aFiles.push_back(Session.WorkFile("r" + std::to_string(i) + ".wav"));
        WriteWav(aFiles.back(), 1, 10);
        ASSERT_NE(OpenAndWait(aFiles.back()), nullptr);
    }
    unlink(aFiles[10].c_str());
    const std::vector<std::string> aRecent = VukoRecentFiles_Query();
    ASSERT_EQ(aRecent.size(), 10u);
    EXPECT_EQ(aRecent.front(), aFiles[11]);
    EXPECT_EQ(aRecent.back(), aFiles[2]);
    EXPECT_EQ(access((Session.ConfigDir() + "/RecentFiles").c_str(), F_OK), 0);
    auto *pRecent = pFrame->findChild<QMenu *>("3018");
    ASSERT_NE(pRecent, nullptr);
    emit pRecent->aboutToShow();
    const QList<QAction *> aActions = pRecent->actions();
    ASSERT_EQ(aActions.size(), 10);
    EXPECT_EQ(aActions[0]->text(), "&1 r11.wav");
    EXPECT_TRUE(aActions[0]->isEnabled());
    EXPECT_FALSE(aActions[1]->isEnabled()); /* r10.wav is gone */
    EXPECT_EQ(aActions[9]->text(), "&0 r2.wav");
}

/* ---- 9 and 10: Space, and closing while playing ---------------------------------------- */

TEST_F(Shortcuts, SpacePlaysFromTheMarkerAndASecondSpaceStopsThere)
{
    ChooseDefaultDevice();
    VukoChannelSet *p = OpenActive("c.wav", 44100 * 4);
    VukoChannel *pChannel = p->pChannelListHead;
    for (VukoChannel *q = pChannel; q; q = q->pNext) {
        q->i64RequestedPosition = 44100;
        VukoRender_QueueMoveMarker(q);
    }
    WaitForWorker();
    Press(Qt::Key_Space);
    /* The markers follow the playback from one second on. */
    ASSERT_TRUE(WaitUntil([&] { return Marker(p) > 44100 + 2048; }));
    Press(Qt::Key_Space);
    ASSERT_TRUE(WaitUntil([&] { return VukoChannelSet_QueryBusy(p) == 0; }));
    const int64_t i64Stopped = Marker(p);
    EXPECT_GT(i64Stopped, 44100);
    EXPECT_LT(i64Stopped, 4 * 44100);
    QTest::qWait(200);
    WaitForWorker();
    EXPECT_EQ(Marker(p), i64Stopped);
    EXPECT_TRUE(TakeBoxes().empty());
}

TEST_F(Shortcuts, ClosingAChannelSetThatPlaysStopsThePlaybackAndCloses)
{
    ChooseDefaultDevice();
    OpenActive("d.wav", 44100 * 10);
    Press(Qt::Key_Space);
    ASSERT_TRUE(WaitUntil([] {
        VukoChannelSet *p = pChannelSetListHead;
        return p && VukoChannelSet_QueryBusy(p) > 0;
    }));
    Press(Qt::Key_W, Qt::ControlModifier);
    ASSERT_TRUE(WaitUntil([] { return CountChannelSets() == 0; }));
    EXPECT_TRUE(TakeBoxes().empty());
}

/* ---- 5 and 6: seeing the whole file ------------------------------------------------------ */

TEST_F(Shortcuts, ZoomKeysHalveAndDoubleAroundTheMarkerAndReachTheSelection)
{
    VukoChannelSet *p = OpenActive("e.wav", 100000);
    VukoView View = VukoQueryView(p);
    auto SamplesPerPixel = [&] {
        const VukoView v = VukoQueryView(p);
        return static_cast<double>(v.i64ZoomSamples) / static_cast<double>(v.i64ZoomPixels);
    };
    const double dStart = SamplesPerPixel();
    for (VukoChannel *q = p->pChannelListHead; q; q = q->pNext) {
        q->i64RequestedPosition = VukoSampleOfColumn(100, &View);
        VukoRender_QueueMoveMarker(q);
    }
    WaitForWorker();
    const int64_t i64Marker = Marker(p);
    Press(Qt::Key_1, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(SamplesPerPixel(), dStart / 2);
    View = VukoQueryView(p);
    EXPECT_NEAR(VukoColumnOfSample(i64Marker, &View), 100, 1);
    Press(Qt::Key_3, Qt::ControlModifier);
    Press(Qt::Key_3, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(SamplesPerPixel(), dStart * 2);
    /* Ten more doublings and the whole file fits. */
    for (int i = 0; i < 10; i++)
        Press(Qt::Key_3, Qt::ControlModifier);
    View = VukoQueryView(p);
    EXPECT_GE(VukoVisibleSamples(p->iWindowWidth, &View), p->i64Length);
    QLabel *pZoom = Session.Frame()->findChild<QLabel *>("5004");
    ASSERT_NE(pZoom, nullptr);
    EXPECT_TRUE(pZoom->text().contains(" (1 px = ")) << pZoom->text().toStdString();

    /* Ctrl+E: the selection fills the window. */
    for (VukoChannel *q = p->pChannelListHead; q; q = q->pNext) {
        CreateRequiredSelectedRegionList(q, 30000, 30999, VUKO_SELECTION_REPLACE);
        CommitSelectedRegionList(q);
    }
    Press(Qt::Key_E, Qt::ControlModifier);
    View = VukoQueryView(p);
    EXPECT_EQ(View.i64First, 30000);
    EXPECT_EQ(VukoVisibleSamples(p->iWindowWidth, &View), 1000);

    /* Ctrl + wheel: twice as many samples per pixel around the pointer. */
    const double dBefore = SamplesPerPixel();
    QWidget *pWindow = VukoWidgetFromHWND(p->hwndChannelSet);
    ASSERT_NE(pWindow, nullptr);
    QWheelEvent Wheel(QPointF(50, 20), pWindow->mapToGlobal(QPointF(50, 20)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(pWindow, &Wheel);
    WaitForWorker();
    EXPECT_DOUBLE_EQ(SamplesPerPixel(), dBefore * 2);
}

TEST_F(Shortcuts, ScrollThumbShowsTheVisibleShareAndStripsFillAMaximisedWindow)
{
    VukoChannelSet *p = OpenActive("f.wav", 1000);
    VukoView View = VukoQueryView(p);
    /* 99 % of the file visible. */
    ASSERT_TRUE(VukoVisibleSamples(p->iWindowWidth, &View) > 0);
    View.i64ZoomPixels = p->iWindowWidth;
    View.i64ZoomSamples = 990;
    View.i64First = 0;
    VukoStoreView(p, &View);
    Press(Qt::Key_Home);
    auto *pBar = VukoWidgetFromHWND(p->hwndChannelSet)->findChild<QScrollBar *>();
    ASSERT_NE(pBar, nullptr);
    const double dThumb = static_cast<double>(pBar->pageStep()) / (pBar->maximum() + pBar->pageStep());
    EXPECT_NEAR(dThumb, 0.99, 0.01);

    /* Maximised, the channel-sets share the client's height; a second one
     * opened then gets its share too. */
    Session.Frame()->showMaximized();
    QWidget *pClient = VukoWidgetFromHWND(Session.Client());
    ASSERT_TRUE(WaitUntil([&] { return p->iWindowHeight >= pClient->height() - 1; }));
    VukoChannelSet *pSecond = OpenActive("g.wav", 1000);
    ASSERT_TRUE(WaitUntil([&] { return p->iWindowHeight + pSecond->iWindowHeight >= pClient->height() - 1; }));
    EXPECT_GT(pSecond->iWindowHeight, 2 * VukoScreen_QueryDefaultEditAreaHeight());
}

} // namespace
