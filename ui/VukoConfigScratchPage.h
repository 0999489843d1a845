/* The "Scratch" page of the configuration notebook: the folder that holds
 * the scratch store of written samples (empty: the cache folder's
 * "scratch"). A new folder is used from the next start. */
#ifndef VUKO_CONFIG_SCRATCH_PAGE_H
#define VUKO_CONFIG_SCRATCH_PAGE_H

class QWidget;

QWidget *VukoConfigScratchPage_Create(QWidget *pParent);
void VukoConfigScratchPage_PostRefresh(QWidget *pPage);
/* Takes the field's folder when it is absolute (or empty). */
void VukoConfigScratchPage_Commit(QWidget *pPage);

#endif
