/* The Edit menu (after File): "Undo <step>" and "Redo <step>" of the
 * active channel-set's history (disabled when there is nothing; after a
 * save over the file that dropped the history the Undo item says so), with
 * Ctrl+Z, Ctrl+Shift+Z and Ctrl+Y. The popup menu's host part offers the
 * same two items for the channel-set it was opened on. Interface thread
 * only. */
#ifndef VUKO_EDIT_MENU_H
#define VUKO_EDIT_MENU_H

#include <stdint.h>

#include <string>

#include "VukoPlugin.h"

class QMenuBar;

enum : int32_t {
    VUKO_EDIT_MENU_ID = 3120,
    VUKO_EDIT_UNDO_ID = 3121,
    VUKO_EDIT_REDO_ID = 3122,
};

/* Adds the menu to the bar (call right after File is added). */
void VukoEditMenu_Add(QMenuBar *pBar);
/* Runs an Edit menu command; 0 for ids that are not its own. */
int32_t VukoEditMenu_Command(int32_t iCommandID);
/* Brings the items' texts and states up to date. */
void VukoEditMenu_Refresh(void);

/* Undo / redo one step of the channel-set, now or (list lock busy) a
 * little later; redraws. */
void VukoEditMenu_Undo(VukoChannelSet *pChannelSet);
void VukoEditMenu_Redo(VukoChannelSet *pChannelSet);
/* The items' texts for a channel-set ("Undo Cut", "Undo", or the cleared
 * note) and whether they can run. */
std::string VukoEditMenu_UndoText(VukoChannelSet *pChannelSet, bool *pbEnabled);
std::string VukoEditMenu_RedoText(VukoChannelSet *pChannelSet, bool *pbEnabled);

#endif
