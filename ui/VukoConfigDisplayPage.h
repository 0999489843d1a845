/* The "Display" page of the configuration notebook: "Show times as"
 * (milliseconds, h:mm:ss.mmm or samples, for every header, pointer and
 * selection text) and "Show test entries" (the processors' test entries in
 * the popup menu). Values take effect when chosen, like the other pages'. */
#ifndef VUKO_CONFIG_DISPLAY_PAGE_H
#define VUKO_CONFIG_DISPLAY_PAGE_H

class QWidget;

QWidget *VukoConfigDisplayPage_Create(QWidget *pParent);
/* Shows the current values again (after Undo or Default); posted. */
void VukoConfigDisplayPage_PostRefresh(QWidget *pPage);
/* When the dialog closes and keeps its values (nothing to check here). */
void VukoConfigDisplayPage_Commit(QWidget *pPage);

#endif
