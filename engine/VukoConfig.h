/* Vuko.cfg: the read-cache settings, read at start-up and written when the
 * configuration dialog closes. The file lives in the configuration
 * directory (VukoQueryConfigDir). */
#ifndef VUKO_CONFIG_H
#define VUKO_CONFIG_H

#include <stdint.h>

/* UI_iTimeFormat: how positions and lengths are shown. */
#define VUKO_TIME_MSEC 0    /* "1234 msec" */
#define VUKO_TIME_HMS 1     /* "0:00:01.234" */
#define VUKO_TIME_SAMPLES 2 /* "54432 samples" */

typedef struct _VukoConfig {
    int32_t Cache_bUseCache;
    int32_t Cache_uiCachePageSize;
    int32_t Cache_uiNumOfCachePages;
    int32_t UI_bShowTestEntries; /* processors' test entries in the popup menu */
    int32_t UI_iTimeFormat;      /* VUKO_TIME_... */
    int32_t UI_bFitOnOpen;       /* an opened file is shown whole */
    int32_t Peaks_iFolderMiB;    /* bound of the peaks cache folder */
    /* Base folder of the scratch store (absolute); "": the cache folder's
     * "scratch". Read at start. */
    char Scratch_achBaseFolder[1024];
} VukoConfig;

extern VukoConfig VukoConfiguration;

void VukoConfig_SetDefaults(void);
/* 1 when the file was read, 0 when it could not be opened (defaults). */
int32_t VukoConfig_Load(void);
void VukoConfig_Save(void);
/* Same, with an explicit file path (tests, fuzzing). */
int32_t VukoConfig_LoadFrom(const char *pchPath);
void VukoConfig_SaveTo(const char *pchPath);

/* A decimal number as the file holds it: leading white space and a sign
 * allowed, conversion stops at the first non-digit, no digits give 0.
 * 1 with *piValue set, 0 when the number does not fit 32 bits (or a NULL
 * argument). For the file and for the dialog's fields. */
int32_t VukoConfig_ParseNumber(const char *pchText, int32_t *piValue);

/* A setting by its key in the file, for plugins (services table): 1 with
 * *piValue set, 0 for a key that is not an integer setting. */
int32_t VukoConfig_QueryIntSetting(const char *pchKey, int32_t *piValue);

#endif
