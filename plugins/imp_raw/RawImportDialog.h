/* The "RAW Import" dialog: asks for the sample format of a headerless file.
 * Controls carry their ids as objectName. */
#ifndef RAW_IMPORT_DIALOG_H
#define RAW_IMPORT_DIALOG_H

#include <stdint.h>

#include "VukoPM.h"

#define RAWIMP_DLG 256
#define RAWIMP_BTN_IMPORT 257
#define RAWIMP_BTN_CANCEL 258
#define RAWIMP_GROUP 259
#define RAWIMP_LBL_FREQUENCY 260
#define RAWIMP_ENT_FREQUENCY 261
#define RAWIMP_LBL_BITS 262
#define RAWIMP_LST_BITS 263
#define RAWIMP_LBL_CHANNELS 264
#define RAWIMP_ENT_CHANNELS 265
#define RAWIMP_LBL_SIGNED 266
#define RAWIMP_LST_SIGNED 267

#define RAWIMP_POSITION_KEY "ImportPlugin_RAW_ImportPP"

/* What the dialog ended with: the texts of the two entry fields (up to 128
 * bytes) and the data of the selected list items. */
typedef struct _RawImportSettings {
    char achFrequency[128];
    char achChannels[128];
    int32_t iBits;
    int32_t iIsSigned;
} RawImportSettings;

/* Runs the dialog modally from any thread, titled "RAW Import - NAME" with
 * the file's name (just "RAW Import" without one). 1 when it ended with
 * "Import" (settings filled), 0 for Cancel, a closed dialog or one that
 * could not be made. The position is stored under RAWIMP_POSITION_KEY in
 * every case. */
int32_t RunRawImportDialog(HWND hwndOwner, const char *pchFileName, RawImportSettings *pSettings);

#endif
