/* The Edit menu and the undo and redo commands. */
#include "VukoEditMenu.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include "VukoChannelSets.h"
#include "VukoHelpers.h"
#include "VukoHistory.h"
#include "VukoListLock.h"
#include "VukoLog.h"
#include "VukoPM.h"
#include "VukoScreenHooks.h"

namespace {

// Keeps the Undo and Redo items in step with the active channel-set's history and runs both
// commands. StepText asks the history for the next step's name, which gives an item its text and
// state and also tells Move whether there is a step to take. A refresh follows a history change,
// the opening of the menu and each attempted step. The two guarded pointers turn null when the
// menu is destroyed, and a later refresh then skips them.
QPointer<QAction> pUndoAction;
QPointer<QAction> pRedoAction;

// Qt takes a single ampersand in a menu text as a mnemonic mark, so "Cut & Fade" is passed as "Cut
// && Fade".
QString ItemText(const std::string &strText)
{
    return QString::fromStdString(strText).replace('&', "&&");
}

// A null channel-set gives the bare word and a disabled item. The cleared note is only for undo
// and leaves the item disabled as well.
std::string StepText(VukoChannelSet *pChannelSet, bool bRedo, bool *pbEnabled)
{
    char achName[256];
    const bool bStep = pChannelSet && (bRedo ? VukoHistory_QueryRedoName(pChannelSet, achName,
                                                                         sizeof(achName))
                                             : VukoHistory_QueryUndoName(pChannelSet, achName,
                                                                         sizeof(achName)));
    if (pbEnabled)
        *pbEnabled = bStep;
    if (bStep)
        return std::string(bRedo ? "Redo " : "Undo ") + achName;
    if (!bRedo && pChannelSet && VukoHistory_WasClearedBySave(pChannelSet))
        return VUKO_HISTORY_CLEARED_BY_SAVE_TEXT;
    return bRedo ? "Redo" : "Undo";
}

void Move(VukoChannelSet *pChannelSet, bool bRedo)
{
    if (!pChannelSet)
        return;
    RunUnderListLock([pChannelSet, bRedo] {
        // The work may have been put off while the lock was busy, and the channel-set may be gone
        // by now.
        if (!VukoChannelSets_IsListed(pChannelSet))
            return;
        bool bStep = false;
        StepText(pChannelSet, bRedo, &bStep);
        // An empty history ends quietly here and does not reach the error message below.
        if (!bStep)
            return;
        VukoLog("[EditMenu] : %s\n", bRedo ? "Redo" : "Undo");
        if (!(bRedo ? VukoHistory_Redo(pChannelSet) : VukoHistory_Undo(pChannelSet)))
            VukoErrorMsg(bRedo ? "Could not redo: the channel-set is in use or memory is short."
                               : "Could not undo: the channel-set is in use or memory is short.");
        VukoScreenHooks_Redraw();
        VukoEditMenu_Refresh();
    });
}

QAction *AddAction(QMenu *pMenu, int32_t iID, const QList<QKeySequence> &aKeys)
{
    QAction *pAction = pMenu->addAction(QString());
    pAction->setObjectName(QString::number(iID));
    pAction->setData(iID);
    pAction->setShortcuts(aKeys);
    QObject::connect(pAction, &QAction::triggered, [iID] { VukoEditMenu_Command(iID); });
    return pAction;
}

// Posted because the refresh touches menu items, which belong to the interface thread.
void HistoryChanged(VukoChannelSet *)
{
    VukoPostToInterface([] { VukoEditMenu_Refresh(); });
}

} // namespace

void VukoEditMenu_Add(QMenuBar *pBar)
{
    auto *pMenu = new QMenu(QString::fromLatin1("&Edit"), pBar);
    pMenu->setObjectName(QString::number(VUKO_EDIT_MENU_ID));
    pMenu->menuAction()->setObjectName(QString::number(VUKO_EDIT_MENU_ID));
    pMenu->menuAction()->setData(VUKO_EDIT_MENU_ID);
    pUndoAction = AddAction(pMenu, VUKO_EDIT_UNDO_ID, {QKeySequence(Qt::CTRL | Qt::Key_Z)});
    pRedoAction = AddAction(pMenu, VUKO_EDIT_REDO_ID,
                            {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z),
                             QKeySequence(Qt::CTRL | Qt::Key_Y)});
    pBar->addMenu(pMenu);
    QObject::connect(pMenu, &QMenu::aboutToShow, [] { VukoEditMenu_Refresh(); });
    // A disabled action ignores its shortcut, so a refresh on opening the menu alone would leave
    // Ctrl+Z dead after the first edit.
    VukoHistory_SetChangeHook(HistoryChanged);
    VukoEditMenu_Refresh();
}

void VukoEditMenu_Refresh(void)
{
    VukoChannelSet *pActive = VukoScreenHooks_QueryActiveChannelSet();
    bool bEnabled = false;
    if (pUndoAction) {
        pUndoAction->setText(ItemText(VukoEditMenu_UndoText(pActive, &bEnabled)));
        pUndoAction->setEnabled(bEnabled);
    }
    if (pRedoAction) {
        pRedoAction->setText(ItemText(VukoEditMenu_RedoText(pActive, &bEnabled)));
        pRedoAction->setEnabled(bEnabled);
    }
}

// The 1 means that the id was recognised, even when there was nothing to undo.
int32_t VukoEditMenu_Command(int32_t iCommandID)
{
    switch (iCommandID) {
    case VUKO_EDIT_UNDO_ID: VukoEditMenu_Undo(VukoScreenHooks_QueryActiveChannelSet()); return 1;
    case VUKO_EDIT_REDO_ID: VukoEditMenu_Redo(VukoScreenHooks_QueryActiveChannelSet()); return 1;
    default: return 0;
    }
}

void VukoEditMenu_Undo(VukoChannelSet *pChannelSet) { Move(pChannelSet, false); }
void VukoEditMenu_Redo(VukoChannelSet *pChannelSet) { Move(pChannelSet, true); }

std::string VukoEditMenu_UndoText(VukoChannelSet *pChannelSet, bool *pbEnabled)
{
    return StepText(pChannelSet, false, pbEnabled);
}

std::string VukoEditMenu_RedoText(VukoChannelSet *pChannelSet, bool *pbEnabled)
{
    return StepText(pChannelSet, true, pbEnabled);
}
