/* At start: the unsaved work of runs that did not shut down properly is
 * offered with Recover, Discard and Later. */
#ifndef VUKO_RECOVERY_DIALOG_H
#define VUKO_RECOVERY_DIALOG_H

#include "VukoPM.h"

/* Result ids of the dialog "recoveryDialog" (buttons "recoverButton",
 * "discardButton", "laterButton"; Esc is Later). */
constexpr int32_t VUKO_RECOVERY_RECOVER = 1;
constexpr int32_t VUKO_RECOVERY_DISCARD = 2;
constexpr int32_t VUKO_RECOVERY_LATER = 3;

/* Asks when there is anything to recover and does what the user chose;
 * what could not be recovered is shown afterwards. Interface thread,
 * after the plugins are loaded. Returns the choice, 0 when nothing was
 * offered. */
int32_t VukoRecoveryDialog_OfferAtStart(HWND hwndOwner);

#endif
