/* The popup menu: host entries (New, Delete) and the processor plugins'
 * entries, ids 6000 to 6999, dispatched after the menu has closed. */
#ifndef VUKO_POPUP_MENU_H
#define VUKO_POPUP_MENU_H

#include <stdint.h>

#include "VukoPlugin.h"

class QPoint;

int32_t Initialize_PopupMenu(void);
void Uninitialize_PopupMenu(void);

/* Builds and shows the menu at a global position for a channel-set and
 * channel (either may be NULL). */
void VukoPopupMenu_Show(VukoChannelSet *pChannelSet, VukoChannel *pChannel,
                        const QPoint &ptGlobal);

/* The item of the current popup menu with that id: 1 with what it stands
 * for (plugin NULL for the host's items, whose entry id is their item id),
 * 0 when the current menu has no such item. NULL out pointers are
 * skipped. */
int32_t VukoPopupMenu_LookUpItem(int32_t iItemID, VukoPluginDesc **ppPlugin, int32_t *piEntryID,
                                 VukoChannelSet **ppChannelSet, VukoChannel **ppChannel);

/* The main window's handling of a chosen id 6000..6999: plugin entries
 * become VUKO_JOB_POPUPACTION jobs, host entries call the host's commands. Returns 1
 * when the id was found. */
int32_t VukoPopupMenu_ProcessSelection(int32_t iItemID);

#endif
