/* The "Change volume" dialog: a percent typed into a field (0 to 1000) or
 * set with a slider (0 to 200 % in 21 increments of 10 %), or "Maximize
 * volume". Controls carry their ids (ProcVolumeIDs.h) as objectName. */
#ifndef VOLUME_DIALOG_H
#define VOLUME_DIALOG_H

#include <stdint.h>

#include <string>

#include "VukoPM.h"

struct VolumeDialogAnswer {
    int32_t iEndID = 0;      /* VOLUME_CTRL_OK when confirmed */
    int32_t iPercent = 100;  /* the field's number, 100 when it holds none */
    int32_t bMaximize = 0;
};

/* Runs the dialog modally from any thread (on the interface thread),
 * restoring and storing its position under VOLUME_DLG_POSITION_KEY. */
VolumeDialogAnswer VolumeRunDialog(HWND hwndOwner, const std::string &strName);

/* The field's text as a decimal number: white space, an optional sign,
 * digits up to the first other character. 0 when there is no number or it
 * does not fit 32 bits. */
int32_t VolumeScanDecimal(const char *pchText, int32_t *piValue);

#endif
