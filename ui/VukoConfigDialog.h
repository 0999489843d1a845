/* The configuration notebook "Vuko Configuration": its "Cache" page edits
 * the three read-cache settings. Accepted values take effect at once;
 * closing the dialog through its close command writes Vuko.cfg, ending it
 * with Esc keeps the values for this run only. */
#ifndef VUKO_CONFIG_DIALOG_H
#define VUKO_CONFIG_DIALOG_H

#include "VukoPM.h"

/* Runs the dialog modally (interface thread); returns when it is closed. */
void DoVukoConfigureWindow(HWND hwndOwner);

#endif
