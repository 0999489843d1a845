/* The main window: menus, close confirmation and quit, title, scrolling,
 * minimum size, dropped files, help. */
#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>

#include "AppTestSupport.h"
#include "VukoChannelSets.h"
#include "VukoMainWindow.h"
#include "VukoMemory.h"
#include "VukoScreen.h"
#include "VukoWorker.h"

namespace {

// Checks the main window from outside, through its menus, events, title and log, in a session with
// three plugins. Message boxes are recorded instead of shown to a user: a test sets the answer
// with AnswerMessageBoxes before the action that asks, and fetches what was asked with TakeBoxes
// afterwards. Work that ends in the worker or the event loop is awaited with WaitUntil. The last
// test builds its own session, because it has to act while the plugins are still loading.
class MainWindow : public ::testing::Test {
protected:
    // Makes an unmodified channel-set with one channel. It uses EXPECT because ASSERT returns
    // without a value and so cannot stand in a function that returns a pointer. The tests do not
    // delete the sets they make.
    VukoChannelSet *NewSet(const char *pchName)
    {
        const VukoFormat Format{8000, 8, 0};
        VukoChannelSet *p = nullptr;
        EXPECT_EQ(CreateChannelSet(&p, &Format, 1, pchName, nullptr), VUKO_NO_ERROR);
        return p;
    }

    std::string Title() const { return Session.Frame()->windowTitle().toStdString(); }

    AppSession Session{{"imp_mmio", "exp_raw", "edit_waveform"}};
};

TEST_F(MainWindow, MenuBarCarriesTheItemsWithTheirIds)
{
    EXPECT_EQ(Title(), "Vuko - The Quelt Wave Editor");
    struct Item {
        int32_t iID;
        const char *pchText;
    };
    // The texts include the ampersand that marks the mnemonic letter, so a moved mnemonic fails
    // the test as well.
    const Item aItems[] = {
        {3009, "&File"},         {3011, "&New"},          {3068, "Channel-&Set"},
        {3069, "&Channel"},      {3012, "&Open..."},      {3013, "&Save"},
        {3014, "Save &as..."},   {3018, "Open &recent"},  {3016, "&Close"},
        {3017, "&Quit"},         {3059, "&Configure"},    {3060, "&Quelt Wave Editor"},
        {3061, "&Plugins"},      {3056, "&About"},        {3057, "&Quelt Wave Editor"},
        {3058, "&Plugins"},      {3040, "&Help"},         {3042, "Help &index"},
        {3043, "&General help"}, {3044, "&Using help"},   {3045, "&Keys help"},
    };
    for (const Item &Item : aItems) {
        QAction *pAction = Session.Frame()->findChild<QAction *>(QString::number(Item.iID));
        ASSERT_NE(pAction, nullptr) << Item.iID;
        EXPECT_EQ(pAction->text().toStdString(), Item.pchText) << Item.iID;
    }
    // A submenu is found twice under one ID, as QAction above and as QMenu here; findChild filters
    // by type, so the two do not collide.
    for (int32_t iMenu : {3009, 3011, 3018, 3059, 3061, 3056, 3058, 3040})
        EXPECT_NE(Session.Frame()->findChild<QMenu *>(QString::number(iMenu)), nullptr) << iMenu;
    /* Nothing prints: File, Print is left out. */
    for (int32_t iID : {3015, 3070, 3071})
        EXPECT_EQ(Session.Frame()->findChild<QAction *>(QString::number(iID)), nullptr) << iID;
}

TEST_F(MainWindow, PluginAboutItemsFollowTheDirectoryOrder)
{
    /* The copies are found as edit_waveform, exp_raw, imp_mmio; the list is
     * the reverse, so item 8000 + i belongs to list position i. */
    QMenu *pMenu = Session.Frame()->findChild<QMenu *>("3058");
    ASSERT_NE(pMenu, nullptr);
    std::vector<std::string> aIDs, aTexts;
    // The menu shows the list from its end: edit_waveform is 8002 and comes first, exp_raw is
    // 8001, imp_mmio is 8000 and comes last.
    for (QAction *pAction : pMenu->actions()) {
        aIDs.push_back(pAction->objectName().toStdString());
        aTexts.push_back(pAction->text().toStdString());
    }
    ASSERT_EQ(aIDs.size(), 3u);
    EXPECT_EQ(aIDs, (std::vector<std::string>{"8002", "8001", "8000"}));
    EXPECT_EQ(aTexts[1], "RAW Export plugin");
    EXPECT_EQ(aTexts[2], "MMIO Import plugin");
    // Throws away boxes recorded so far, so that the count of one below means the About box alone.
    TakeBoxes();
    Session.TriggerMenu(8001);
    const std::vector<RecordedBox> aBoxes = TakeBoxes();
    ASSERT_EQ(aBoxes.size(), 1u);
    EXPECT_EQ(aBoxes[0].strCaption, "About RAW Export plugin");
}

TEST_F(MainWindow, ClosingWithModifiedChannelSetsAsksAndNoKeepsEverything)
{
    struct Case {
        int iModified;
        const char *pchText;
    };
    const Case aCases[] = {
        {1, "There is one modified channel-set. Are you sure you want to quit Vuko without saving it?"},
        {2, "There are 2 modified channel-sets. Are you sure you want to quit Vuko without saving them?"},
    };
    VukoChannelSet *apSets[2] = {NewSet("First"), NewSet("Second")};
    // A third set that is never modified: it must not be counted in the question, and it must
    // still be there after No.
    NewSet("Unchanged");
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.iModified);
        // Sets the flags for the case: 1 gives 1 and 0, 2 gives 1 and 1. The sets are kept from
        // case to case, so both flags are written each time.
        for (int i = 0; i < 2; i++)
            apSets[i]->bModified = i < c.iModified ? 1 : 0;
        // Must come before close(), which asks the question.
        AnswerMessageBoxes({{"Closing Vuko", VUKO_MBID_NO}});
        StdoutCapture Capture;
        Session.Frame()->close();
        // Gives anything the close has posted a chance to run, so that a quit under way would show
        // in the log and the window checks below.
        QCoreApplication::processEvents();
        const std::vector<RecordedBox> aBoxes = TakeBoxes();
        ASSERT_EQ(aBoxes.size(), 1u);
        EXPECT_EQ(aBoxes[0].strText, c.pchText);
        EXPECT_EQ(aBoxes[0].strCaption, "Closing Vuko");
        EXPECT_EQ(aBoxes[0].flStyle, static_cast<uint32_t>(VUKO_MB_YESNO | VUKO_MB_QUERY | VUKO_MB_MOVEABLE));
        EXPECT_EQ(Capture.Finish().find("WM_QUIT"), std::string::npos);
        EXPECT_TRUE(Session.Frame()->isVisible());
        EXPECT_EQ(CountChannelSets(), 3);
    }
}

TEST_F(MainWindow, YesQuitsAfterThePluginsAreUninitialised)
{
    NewSet("Edited")->bModified = 1;
    // The question comes up inside RunUntilQuit, so the answer has to be ready before it.
    AnswerMessageBoxes({{"Closing Vuko", VUKO_MBID_YES}});
    StdoutCapture Capture;
    ASSERT_TRUE(Session.RunUntilQuit());
    const std::string strLog = Capture.Finish();
    EXPECT_EQ(TakeBoxes().size(), 1u);
    const size_t iQuit = strLog.find("[MainWindowProc] : WM_QUIT!\n");
    const size_t iUninit = strLog.find("[UninitializeAllPlugins] : Calling fnUninitialize for plugins.\n");
    ASSERT_NE(iQuit, std::string::npos);
    ASSERT_NE(iUninit, std::string::npos);
    // Positions in the log stand for order in time: the plugins may be uninitialised only after
    // the quit message has been handled.
    EXPECT_LT(iQuit, iUninit);
    /* Quitting leaves the channel-sets for the shutdown. */
    EXPECT_EQ(CountChannelSets(), 1);
}

TEST_F(MainWindow, TitleTellsWhileTheWorkerRedraws)
{
    // Static because the handler below is a lambda without captures and can reach only variables
    // of static duration. They are reset by hand because they keep their values when the test is
    // repeated in one process.
    static std::atomic<bool> bRelease{false};
    static std::atomic<bool> bRunning{false};
    bRelease = false;
    bRunning = false;
    // Holds the worker in the job until the test lets go. A job that ended at once could be over
    // before the title was polled.
    VukoWorker_SetRenderJobHandler([](int32_t, void *) {
        bRunning = true;
        while (!bRelease)
            VukoSleep(1);
    });
    auto *pJob = static_cast<VukoJobRedrawChannel *>(VukoMalloc(sizeof(VukoJobRedrawChannel)));
    // No channel is needed, since the handler above ignores its arguments.
    pJob->pChannel = nullptr;
    pJob->bFullRedraw = 1;
    ASSERT_EQ(VukoWorker_Send(VUKO_JOB_REDRAWCHANNEL, sizeof(*pJob), pJob), 1);
    EXPECT_TRUE(WaitUntil([&] { return Title() == "Vuko - The Quelt Wave Editor - Redrawing"; }));
    bRelease = true;
    // The title returns to normal only when the job is over, so this wait also makes sure that the
    // handler is no longer running when it is removed.
    EXPECT_TRUE(WaitUntil([&] { return Title() == "Vuko - The Quelt Wave Editor"; }));
    VukoWorker_SetRenderJobHandler(nullptr);
}

TEST_F(MainWindow, VerticalScrollBarMovesByLinesAndPages)
{
    auto *pBar = Session.Frame()->findChild<QScrollBar *>("FID_VERTSCROLL");
    ASSERT_NE(pBar, nullptr);
    // A page is the height of the default edit area, so the expected values are computed from it
    // and not fixed.
    const int iPage = VukoScreen_QueryDefaultEditAreaHeight();
    struct Case {
        int iStart;
        QAbstractSlider::SliderAction Action;
        int iExpected;
    };
    // A line is 5 units, so 100 goes to 105 or 95. Steps past the top stop at 0: 3 - 5 would be
    // -2, and iPage - 1 less a page would be -1.
    const Case aCases[] = {
        {100, QAbstractSlider::SliderSingleStepAdd, 105},
        {100, QAbstractSlider::SliderSingleStepSub, 95},
        {3, QAbstractSlider::SliderSingleStepSub, 0},
        {100, QAbstractSlider::SliderPageStepAdd, 100 + iPage},
        {iPage + 7, QAbstractSlider::SliderPageStepSub, 7},
        {iPage - 1, QAbstractSlider::SliderPageStepSub, 0},
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.Action);
        // The range has to be set before the value, because setValue clamps to it. 100000 leaves
        // room for a page beyond 100.
        pBar->setRange(0, 100000);
        pBar->setValue(c.iStart);
        pBar->triggerAction(c.Action);
        EXPECT_EQ(pBar->value(), c.iExpected);
    }
}

TEST_F(MainWindow, FrameCannotBecomeSmallerThan300By200)
{
    // Qt raises a requested size to the widget's minimum, so asking for 100 by 50 must end at 300
    // by 200 or more.
    Session.Frame()->resize(100, 50);
    EXPECT_GE(Session.Frame()->width(), 300);
    EXPECT_GE(Session.Frame()->height(), 200);
}

TEST_F(MainWindow, DroppedFilesAreOpened)
{
    const std::string strFile = Session.WorkFile("dropped.wav");
    WriteWav(strFile, 1, 64);
    // The events keep only a pointer to this object, so it has to outlive both of them.
    QMimeData Data;
    Data.setUrls({QUrl::fromLocalFile(QString::fromStdString(strFile))});
    QWidget *pFrame = Session.Frame();
    /* The window system delivers the drop to the frame that accepted the
     * drag when it entered (Qt's own routing needs a real drag). */
    QDragEnterEvent Enter(QPoint(pFrame->width() / 2, pFrame->height() / 2), Qt::CopyAction, &Data,
                          Qt::LeftButton, Qt::NoModifier);
    // event() is protected in QWidget but public in QObject, hence the cast. The call is virtual
    // and still arrives at the frame's own handler.
    static_cast<QObject *>(pFrame)->event(&Enter);
    EXPECT_TRUE(Enter.isAccepted());
    QDropEvent Drop(QPointF(pFrame->width() / 2, pFrame->height() / 2), Qt::CopyAction, &Data,
                    Qt::LeftButton, Qt::NoModifier);
    static_cast<QObject *>(pFrame)->event(&Drop);
    // Polled because the file need not be open yet when the drop event returns.
    EXPECT_TRUE(WaitUntil([&] { return FindChannelSet(strFile) != nullptr; }));
}

TEST_F(MainWindow, RightClickOnTheEmptyAreaOffersANewChannelSet)
{
    QWidget *pClient = static_cast<QWidget *>(Session.Client());
    StdoutCapture Capture;
    // With no channel-set open, a point 20 pixels from the left and bottom edges lies on the empty
    // area.
    QTest::mouseClick(pClient, Qt::RightButton, Qt::NoModifier, QPoint(20, pClient->height() - 20));
    QMenu *pPopup = nullptr;
    // The assignment inside the condition keeps the popup for the checks below. A null result, or
    // a popup that is no QMenu, goes on waiting.
    ASSERT_TRUE(WaitUntil([&] { return (pPopup = qobject_cast<QMenu *>(QApplication::activePopupWidget())); }));
    std::vector<std::string> aItems;
    for (QAction *pAction : pPopup->actions())
        aItems.push_back(pAction->objectName().toStdString());
    // The popup itself holds 6000 only. Entry 6002 sits further down, where findChild reaches it
    // because it searches all levels.
    EXPECT_EQ(aItems, std::vector<std::string>{"6000"});
    QAction *pNewSet = pPopup->findChild<QAction *>("6002");
    ASSERT_NE(pNewSet, nullptr);
    EXPECT_EQ(pPopup->findChild<QAction *>("6001"), nullptr);
    /* The choice comes back as a command: the New channel-set dialog. */
    std::string strTitle;
    {
        // Has to exist before the trigger below, so that the dialog finds a step that rejects it;
        // otherwise it would stay open.
        ModalScript Script({RejectStep(&strTitle)});
        pPopup->close();
        pNewSet->trigger();
        // Waits for the step and also for the dialog to disappear, so the script is not destroyed
        // while the dialog is still up.
        WaitUntil([&] { return Script.StepsRun() == 1 && !QApplication::activeModalWidget(); });
    }
    const std::string strLog = Capture.Finish();
    EXPECT_EQ(strTitle, "Create New Channel-Set");
    EXPECT_NE(strLog.find("[MainWindowProc] : WM_BUTTON2CLICK!\n"), std::string::npos);
    EXPECT_NE(strLog.find("[MainWindowProc] : Selected popup menu entry id 6002\n"), std::string::npos);
}

TEST_F(MainWindow, HelpItemsShowTheHelpPage)
{
    Session.TriggerMenu(3045);
    // The help page is looked up as a child of the frame, so it must be created with the frame as
    // its parent or ancestor.
    auto *pHelp = Session.Frame()->findChild<QWidget *>("VukoHelp");
    ASSERT_NE(pHelp, nullptr);
    EXPECT_TRUE(pHelp->isVisible());
    auto *pText = pHelp->findChild<QTextBrowser *>("VukoHelpText");
    ASSERT_NE(pText, nullptr);
    EXPECT_NE(pText->toPlainText().indexOf("Keys help"), -1);
}

} // namespace

namespace {

// Finds a log line and reports it when it is absent. The npos returned then is the largest size_t,
// so an order check with the absent line on the left fails too.
size_t Position(const std::string &strLog, const char *pchLine)
{
    const size_t i = strLog.find(pchLine);
    EXPECT_NE(i, std::string::npos) << pchLine;
    return i;
}

/* The user closes the main window while the plugins are still loading:
 * the quit waits for the loading, so every loaded plugin is uninitialised. */
TEST(MainWindowStart, ClosingWhileThePluginsLoadQuitsAfterTheLoading)
{
    // Set on the interface thread and read on the loading thread, hence atomic.
    std::atomic<bool> bCloseHandled{false};
    // Installed before the session is built, because the box appears while its plugins load. Boxes
    // with another caption pass through untouched.
    OnMessageBox([&](const RecordedBox &Box) {
        if (Box.strCaption != "Slow start plugin")
            return;
        /* The loading thread stops here until the close has been handled. */
        VukoPostToInterface([] { VukoMainWindow_QueryFrameWidget()->close(); });
        // Posted behind the close, so it runs after it. The loop below therefore ends only when
        // the close has been handled, and loading resumes with the quit already asked for.
        VukoPostToInterface([&] { bCloseHandled = true; });
        while (!bCloseHandled)
            VukoSleep(1);
    });
    StdoutCapture Capture;
    {
        // The inner block destroys the session before the capture ends, so the log covers its
        // whole life.
        AppSession Session({"imp_mmio", VUKO_APP_TEST_PLUGIN_DIR "/tpa_slowstart.so"}, false);
        EXPECT_TRUE(Session.RunUntilQuit());
    }
    const std::string strLog = Capture.Finish();
    EXPECT_TRUE(bCloseHandled);
    const size_t iFound = Position(strLog, "Found Plugin: Slow start plugin\n");
    const size_t iConfigured = Position(strLog, "Menu items configured!\n");
    const size_t iQuit = Position(strLog, "[MainWindowProc] : WM_QUIT!\n");
    const size_t iUninit = Position(strLog, "[UninitializeAllPlugins] : Calling fnUninitialize for plugins.\n");
    // The close was handled before loading went on, yet the quit must come after the menu items
    // are configured, and the plugins are uninitialised after that.
    EXPECT_LT(iFound, iConfigured);
    EXPECT_LT(iConfigured, iQuit);
    EXPECT_LT(iQuit, iUninit);
}

} // namespace
