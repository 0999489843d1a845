/* The popup menu through the real main window with test processor plugins
 * of importance 100 (Alpha), 50 (Beta), 10 (Variable) and 5 (Dialoger):
 * composition and ids for the empty main area, a channel-set header and a
 * channel; the look-up of chosen items, also after a rebuild; dispatch to
 * the worker and to the host's commands; the id and depth limits; and a
 * popup action that holds the list lock while its dialog is open. */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <string>
#include <vector>

#include "PopupTestPlugin.h"
#include "ScreenProgram.h"
#include "VukoChannelSets.h"
#include "VukoMainWindow.h"
#include "VukoPlugins.h"
#include "VukoPopupMenu.h"
#include "VukoScreenHooks.h"

using namespace ScreenProgram;

namespace {

// The program is started once for the whole run, so the tests share one main window and one loaded
// copy of each plugin. Modes and records kept inside the plugins therefore outlive a test, and
// PopupTest::SetUp has to reset them.
class PopupEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        const std::string strDir = POPUP_PLUGIN_DIR;
        Start({strDir + "/popup_alpha.so", strDir + "/popup_beta.so", strDir + "/popup_variable.so",
               strDir + "/popup_dialoger.so"});
    }
    void TearDown() override { Stop(); }
};
::testing::Environment *const g_pEnvironment =
    ::testing::AddGlobalTestEnvironment(new PopupEnvironment);

VukoPluginDesc *Plugin(const char *pchName) { return VukoPlugins_FindByName(pchName); }

// Resolves an export in the plugin's own library. The plugin must be loaded and must export the
// name, and PFN must be the signature PopupTestPlugin.h declares for it, because the cast checks
// nothing.
template <typename PFN> PFN Export(const char *pchPlugin, const char *pchName)
{
    void *pfn = nullptr;
    VukoQueryProcAddr(Plugin(pchPlugin)->hmodDLL, pchName, &pfn);
    return reinterpret_cast<PFN>(pfn);
}

// Taking the record also clears it, so the counts run from the previous Take of that plugin. A
// test that checks several fields has to keep the returned copy: a second call would give zeros.
PopupTestRecord Take(const char *pchPlugin)
{
    PopupTestRecord Record;
    Export<PFNPOPUPTESTTAKE>(pchPlugin, "PopupTest_Take")(&Record);
    return Record;
}

// Each plugin is a separate build with its own mode variable, so the other plugins are not
// affected. The mode is read when entries are requested, so it must be set before the menu is
// opened.
void SetMode(const char *pchPlugin, int32_t iMode)
{
    Export<PFNPOPUPTESTSETMODE>(pchPlugin, "PopupTest_SetMode")(iMode);
}

/* The items of a menu as "text{submenu items}" joined with "|"; the
 * separator is "---". With ids: "id:text" and submenus "id[window id]". */
std::string Describe(QMenu *pMenu, bool bIDs)
{
    std::string str;
    for (QAction *pAction : pMenu->actions()) {
        if (!str.empty())
            str += "|";
        // The menu code stores the id of an item as its object name, which is also how Choose
        // finds it.
        if (bIDs)
            str += pAction->objectName().toStdString() + ":";
        // A separator has neither text nor submenu. With ids its number is already in front, which
        // gives "6051:---".
        if (pAction->isSeparator()) {
            str += "---";
            continue;
        }
        str += pAction->text().toStdString();
        // The braces are written even for an empty submenu, so one whose request failed shows as
        // "Alpha fails{}" and can be told from a plain action.
        if (QMenu *pSubmenu = pAction->menu()) {
            // The window id is listed apart from the item id because the two can differ, as in
            // "6053:Alpha menu[6054]".
            if (bIDs)
                str += "[" + pSubmenu->objectName().toStdString() + "]";
            str += "{" + Describe(pSubmenu, bIDs) + "}";
        }
    }
    return str;
}

// The menu need not be up when the mouse event returns, so this waits for it. The result is null
// when no menu is open after the wait, which callers check before they use it.
QMenu *OpenedPopup()
{
    WaitUntil([] { return qobject_cast<QMenu *>(QApplication::activePopupWidget()) != nullptr; });
    return qobject_cast<QMenu *>(QApplication::activePopupWidget());
}

// With the default null point QTest clicks the middle of the widget.
QMenu *RightClick(QWidget *pWidget, QPoint pt = QPoint())
{
    QTest::mouseClick(pWidget, Qt::RightButton, {}, pt);
    return OpenedPopup();
}

// Null is accepted, so callers can pass on whatever OpenedPopup or a cast gave them. The wait at
// the end matters: a menu still closing would be taken for the new one by the next OpenedPopup.
void ClosePopup(QMenu *pMenu)
{
    if (pMenu)
        pMenu->close();
    WaitUntil([] { return QApplication::activePopupWidget() == nullptr; });
}

/* Chooses an item as the user would: the menu closes, the choice arrives
 * as a command. */
void Choose(QMenu *pPopup, int32_t iID)
{
    // The search goes down into submenus, so 6055 inside "Alpha menu" is found from the top.
    // Asking for a QAction is needed because a submenu window can bear the same number as its
    // item, as 6000 does.
    QAction *pAction = pPopup->findChild<QAction *>(QString::number(iID));
    // A failed assertion leaves just this helper; the calling test goes on.
    ASSERT_NE(pAction, nullptr) << iID;
    ClosePopup(pPopup);
    pAction->trigger();
    Settle();
}

// The plugin part of the menu for a channel-set, in falling order of importance. Variable, which
// would stand between Beta and Dialoger, adds nothing in mode POPUP_TEST_NONE.
const std::string kTreeItems =
    "---|Alpha action|Alpha menu{Alpha inner|Alpha deeper{Alpha deepest}}|Alpha fails{}|"
    "Beta action|Beta menu{Beta inner|Beta deeper{Beta deepest}}|Beta fails{}|Dialoger dialog";

class PopupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Tests that need entries from Variable switch its mode on themselves. Without this reset,
        // the entries of an earlier test would shift the ids expected here.
        SetMode("Variable", POPUP_TEST_NONE);
        // Throws away what earlier tests recorded, so the counts start at zero.
        for (const char *pch : {"Alpha", "Beta", "Variable", "Dialoger"})
            Take(pch);
        TakeMessageBoxTexts();
    }
    void TearDown() override
    {
        // A test that stopped at a failed assertion may have left its menu open. It is closed
        // before the channel-sets its items refer to are deleted; with no popup the cast gives
        // null, which ClosePopup accepts.
        ClosePopup(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
        DeleteAllChannelSets();
    }
};

TEST_F(PopupTest, EmptyMainAreaOffersOnlyANewChannelSet)
{
    QMenu *pPopup = RightClick(Client(), QPoint(20, Client()->height() - 20));
    ASSERT_NE(pPopup, nullptr);
    EXPECT_EQ(pPopup->objectName().toStdString(), "6050");
    EXPECT_EQ(pPopup->windowTitle().toStdString(), "Vuko PopUp Menu");
    EXPECT_EQ(Describe(pPopup, false), "New{Channel-Set}");
    // The plugins are asked even without a channel-set. GetPopupMenuEntries counts the call before
    // it refuses the request, so one call is recorded and there is no array to free.
    for (const char *pch : {"Alpha", "Beta", "Variable", "Dialoger"}) {
        const PopupTestRecord R = Take(pch);
        EXPECT_EQ(R.iGetCalls, 1) << pch;
        EXPECT_EQ(R.pLastChannelSet, nullptr) << pch;
        EXPECT_EQ(R.iFreeCalls, 0) << pch;
    }
}

TEST_F(PopupTest, HeaderAndChannelMenusListHostAndPluginItems)
{
    VukoChannelSet *pSet = NewChannelSet(2, 1000);
    VukoChannel *pChannel = ChannelAt(pSet, 1);
    // A click on child 5003 concerns the channel-set as a whole: the context has no channel and
    // "Delete" does not offer one.
    QMenu *pPopup = RightClick(Child(WindowOf(pSet), 5003));
    ASSERT_NE(pPopup, nullptr);
    EXPECT_EQ(Describe(pPopup, false),
              "New{Channel-Set|Channel}|Delete{Channel-Set}|Undo|Redo|" + kTreeItems);
    const PopupTestRecord R = Take("Alpha");
    EXPECT_EQ(R.pLastChannelSet, pSet);
    EXPECT_EQ(R.pLastChannel, nullptr);
    /* Every array the plugin gave back is freed; the failed one was none. */
    EXPECT_EQ(R.iGetCalls, 4);
    // The four requests are for the top level (entry 0) and the submenus 2, 4 and 6. The first
    // three return an array; entry 6 returns 0, and freeing something for it would raise this
    // count to 4.
    EXPECT_EQ(R.iFreeCalls, 3);
    ClosePopup(pPopup);

    pPopup = RightClick(DrawWindowOf(pChannel));
    ASSERT_NE(pPopup, nullptr);
    EXPECT_EQ(Describe(pPopup, false),
              "New{Channel-Set|Channel}|Delete{Channel-Set|Channel}|Undo|Redo|" + kTreeItems);
    // Host items have fixed ids, while the plugin part is numbered in sequence from 6051. A
    // submenu uses two numbers, one for the item and one for its window: "Alpha menu" is 6053, its
    // window 6054 and its first entry 6055. The count starts again for each menu, so the header
    // menu built before does not shift these numbers.
    EXPECT_EQ(Describe(pPopup, true),
              "6000:New[6000]{6002:Channel-Set|6001:Channel}|"
              "6003:Delete[6003]{6005:Channel-Set|6004:Channel}|6006:Undo|6007:Redo|6051:---|"
              "6052:Alpha action|6053:Alpha menu[6054]{6055:Alpha inner|"
              "6056:Alpha deeper[6057]{6058:Alpha deepest}}|6059:Alpha fails[6060]{}|"
              "6061:Beta action|6062:Beta menu[6063]{6064:Beta inner|"
              "6065:Beta deeper[6066]{6067:Beta deepest}}|6068:Beta fails[6069]{}|"
              "6070:Dialoger dialog");
    // Beta's record covers both menus, as it was not taken in between. The channel is that of the
    // last request, so it belongs to the second menu.
    EXPECT_EQ(Take("Beta").pLastChannel, pChannel);

    /* The items stand for what they were made for. */
    struct Expected {
        int32_t iID;
        // Null stands for an item of the host.
        const char *pchPlugin;
        // For a plugin item this is the plugin's own entry id, for a host command the item id
        // itself, and for the separator 0.
        int32_t iEntryID;
    };
    for (const Expected &E : {Expected{6058, "Alpha", 5}, Expected{6061, "Beta", 1},
                              Expected{6070, "Dialoger", 7}, Expected{6004, nullptr, 6004},
                              Expected{6051, nullptr, 0}}) {
        VukoPluginDesc *pPlugin = nullptr;
        // Starts at a value no item has, so an output left unset would not pass for the
        // separator's 0.
        int32_t iEntryID = -1;
        VukoChannelSet *pFoundSet = nullptr;
        VukoChannel *pFoundChannel = nullptr;
        ASSERT_EQ(VukoPopupMenu_LookUpItem(E.iID, &pPlugin, &iEntryID, &pFoundSet, &pFoundChannel), 1)
            << E.iID;
        EXPECT_EQ(pPlugin, E.pchPlugin ? Plugin(E.pchPlugin) : nullptr) << E.iID;
        EXPECT_EQ(iEntryID, E.iEntryID) << E.iID;
        EXPECT_EQ(pFoundSet, pSet);
        EXPECT_EQ(pFoundChannel, pChannel);
    }
    // 6071 is one past the last id given out, 6070. The outputs may be null when just the answer
    // is wanted.
    EXPECT_EQ(VukoPopupMenu_LookUpItem(6071, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(PopupTest, ChosenPluginItemRunsOnTheWorker)
{
    VukoChannelSet *pSet = NewChannelSet(2, 1000);
    VukoChannel *pChannel = ChannelAt(pSet, 0);
    // 6055 is "Alpha inner", which Alpha knows as entry 3. The plugin must receive its own number,
    // not the menu's.
    Choose(RightClick(DrawWindowOf(pChannel)), 6055);
    const PopupTestRecord R = Take("Alpha");
    EXPECT_EQ(R.iActions, 1);
    EXPECT_EQ(R.iLastActionEntry, 3);
    EXPECT_EQ(R.pActionChannelSet, pSet);
    EXPECT_EQ(R.pActionChannel, pChannel);
    EXPECT_EQ(Take("Beta").iActions, 0);
}

TEST_F(PopupTest, IdsOfAnEarlierMenuAreGoneAfterARebuild)
{
    VukoChannelSet *pSet = NewChannelSet(1, 1000);
    QMenu *pOld = RightClick(DrawWindowOf(pSet->pChannelListHead));
    ASSERT_NE(pOld, nullptr);
    ClosePopup(pOld);
    // The menu of the empty area replaces the earlier one and holds just "New{Channel-Set}", so
    // neither the plugin ids nor the host's 6004 may be found afterwards.
    ClosePopup(RightClick(Client(), QPoint(20, Client()->height() - 20)));
    for (int32_t iID : {6058, 6061, 6004})
        EXPECT_EQ(VukoPopupMenu_LookUpItem(iID, nullptr, nullptr, nullptr, nullptr), 0) << iID;
    // A late command with an old id has to be turned down, not passed to Beta with the context of
    // the earlier menu.
    EXPECT_EQ(VukoMainWindow_Command(6061), 0);
    Settle();
    EXPECT_EQ(Take("Beta").iActions, 0);
    EXPECT_EQ(VukoChannelSets_CountChannels(pSet), 1);
}

TEST_F(PopupTest, HostItemsRunTheCommands)
{
    VukoChannelSet *pSet = NewChannelSet(2, 1000);
    VukoChannel *pSecond = ChannelAt(pSet, 1);
    // 6004 deletes the channel that was clicked, so pSecond must not be used after this.
    Choose(RightClick(DrawWindowOf(pSecond)), 6004);
    EXPECT_EQ(VukoChannelSets_CountChannels(pSet), 1);
    EXPECT_EQ(pSet->pChannelListHead->pNext, nullptr);
    Choose(RightClick(DrawWindowOf(pSet->pChannelListHead)), 6001);
    EXPECT_EQ(VukoChannelSets_CountChannels(pSet), 2);
    // 6005 deletes the whole channel-set. pSet is dangling from here on, which is why the list
    // head is checked instead.
    Choose(RightClick(Child(WindowOf(pSet), 5003)), 6005);
    EXPECT_EQ(pChannelSetListHead, nullptr);
}

/* Ids stay within 6000 .. 6999: what does not fit is left out. */
TEST_F(PopupTest, ItemsBeyondTheLastIdAreLeftOut)
{
    SetMode("Variable", POPUP_TEST_MANY);
    VukoChannelSet *pSet = NewChannelSet(1, 1000);
    QMenu *pPopup = RightClick(DrawWindowOf(pSet->pChannelListHead));
    ASSERT_NE(pPopup, nullptr);
    const QList<QAction *> aActions = pPopup->actions();
    ASSERT_FALSE(aActions.isEmpty());
    // Alpha uses 6052 to 6060 and Beta 6061 to 6069, so item n of Variable gets 6069 + n. The last
    // id, 6999, falls to item 930 of the 1200.
    EXPECT_EQ(aActions.last()->objectName().toStdString(), "6999");
    EXPECT_EQ(aActions.last()->text().toStdString(), "Item 930");
    EXPECT_EQ(pPopup->findChild<QAction *>("7000"), nullptr);
    // Dialoger has the lowest importance and comes after Variable, when no id is left for it.
    for (QAction *pAction : aActions)
        EXPECT_NE(pAction->text().toStdString(), "Dialoger dialog");
    VukoPluginDesc *pPlugin = nullptr;
    int32_t iEntryID = 0;
    VukoChannelSet *pFoundSet = nullptr;
    VukoChannel *pFoundChannel = nullptr;
    ASSERT_EQ(VukoPopupMenu_LookUpItem(6999, &pPlugin, &iEntryID, &pFoundSet, &pFoundChannel), 1);
    EXPECT_EQ(pPlugin, Plugin("Variable"));
    EXPECT_EQ(iEntryID, 930);
}

/* Submenus deeper than 16 levels stay empty. */
TEST_F(PopupTest, SubmenusBelowSixteenLevelsStayEmpty)
{
    SetMode("Variable", POPUP_TEST_DEEP);
    VukoChannelSet *pSet = NewChannelSet(1, 1000);
    QMenu *pPopup = RightClick(DrawWindowOf(pSet->pChannelListHead));
    ASSERT_NE(pPopup, nullptr);
    QAction *pLevel = nullptr;
    for (QAction *pAction : pPopup->actions())
        if (pAction->text() == "Level 1")
            pLevel = pAction;
    ASSERT_NE(pLevel, nullptr);
    int32_t iFilled = 0;
    QMenu *pSubmenu = pLevel->menu();
    // The submenu of "Level 1" holds "Level 2" and so on, so this follows the first item down to
    // the first empty submenu. The sixteenth filled one holds "Level 17", whose own submenu stays
    // empty. A null submenu would also end the loop, hence the check for it below.
    while (pSubmenu && !pSubmenu->actions().isEmpty()) {
        iFilled++;
        pSubmenu = pSubmenu->actions().first()->menu();
    }
    EXPECT_EQ(iFilled, 16);
    ASSERT_NE(pSubmenu, nullptr);
    EXPECT_TRUE(pSubmenu->actions().isEmpty());
}

/* The worker holds the channel-set list lock for the whole action while the
 * plugin's dialog is open; meanwhile the main window is resized and a popup
 * is asked for. Nothing may wait for the lock on the interface thread: the
 * work is done once the action has ended, and the channel the action made
 * gets its windows. */
TEST_F(PopupTest, ActionHoldingTheListLockWithADialogOpenBlocksNothing)
{
    VukoChannelSet *pSet = NewChannelSet(2, 1000);
    bool bDialogSeen = false;
    // The dialog comes up at some moment after the choice, so a timer looks for it every 5 ms and
    // carries out the checks while it is open.
    auto *pTimer = new QTimer;
    QObject::connect(pTimer, &QTimer::timeout, [&bDialogSeen, pTimer] {
        auto *pDialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!pDialog || pDialog->objectName() != "PopupTestDialog")
            return;
        // Stopped before anything else, because qWait below handles events and a running timer
        // would enter this function again while the dialog is still open. The timer is deleted
        // later since its own signal is being handled.
        pTimer->stop();
        pTimer->deleteLater();
        bDialogSeen = true;
        // Shows that the lock really is held while the steps below run; otherwise they would prove
        // nothing.
        EXPECT_EQ(VukoChannelSets_TryLockList(), 0) << "the worker holds the list lock";
        SetClientSize(640, 420);
        // Asks for a popup without a channel-set or channel. It cannot be built now and has to
        // wait for the lock.
        VukoPopupMenu_Show(nullptr, nullptr, Client()->mapToGlobal(QPoint(10, 10)));
        QTest::qWait(100);
        // repaint() paints at once, so a paint that waits for the lock would hang right here.
        Client()->repaint();
        // Ends the dialog, after which the plugin creates its channel and the action returns.
        pDialog->accept();
    });
    pTimer->start(5);
    Choose(RightClick(DrawWindowOf(pSet->pChannelListHead)), 6070);
    // Each poll clears the record, but the count is not lost: the poll that sees the 1 is the one
    // that ends the wait.
    ASSERT_TRUE(WaitUntil([] { return Take("Dialoger").iActions == 1; }));
    EXPECT_TRUE(bDialogSeen);
    Settle();
    /* The popup asked for meanwhile shows once the lock is free. */
    ClosePopup(OpenedPopup());
    QWidget *pWindow = WindowOf(pSet);
    EXPECT_EQ(pWindow->width(), 640);
    // The plugin appends its channel after the two existing ones, so it is found at index 2.
    ASSERT_EQ(VukoChannelSets_CountChannels(pSet), 3);
    VukoChannel *pMade = ChannelAt(pSet, 2);
    EXPECT_STREQ(pMade->achName, "Made by dialog");
    QWidget *pDraw = DrawWindowOf(pMade);
    ASSERT_NE(pDraw, nullptr);
    EXPECT_EQ(pDraw->width(), 640);
    EXPECT_EQ(pWindow->height(), pSet->iWindowHeight);
    // The new channel is the lowest, so its draw window must end where children 5010 and 5011
    // begin. QRect::bottom() is the last row inside the rectangle, hence the + 1.
    EXPECT_EQ(pDraw->geometry().bottom() + 1,
              pWindow->height() - Child(pWindow, 5010)->height() - Child(pWindow, 5011)->height());
}

} // namespace
