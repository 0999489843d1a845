/* The "Overview" page of the configuration notebook: "Show the whole file
 * when it opens" and the bound of the peak summaries' folder. Values take
 * effect when they are accepted, like the "Cache" page's. */
#ifndef VUKO_CONFIG_OVERVIEW_PAGE_H
#define VUKO_CONFIG_OVERVIEW_PAGE_H

class QWidget;

QWidget *VukoConfigOverviewPage_Create(QWidget *pParent);
/* Shows the current values again (after Undo or Default); posted. */
void VukoConfigOverviewPage_PostRefresh(QWidget *pPage);
/* When the dialog closes: the field that has the focus is checked. */
void VukoConfigOverviewPage_Commit(QWidget *pPage);

#endif
