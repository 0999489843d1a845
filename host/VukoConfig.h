/* Vuko.cfg: the read-cache settings, read at start-up and written when the
 * configuration dialog closes. The file lives in the configuration
 * directory (VukoQueryConfigDir). */
#ifndef VUKO_CONFIG_H
#define VUKO_CONFIG_H

#include <stdint.h>

typedef struct _VukoConfig {
    int32_t Cache_bUseCache;
    int32_t Cache_uiCachePageSize;
    int32_t Cache_uiNumOfCachePages;
} VukoConfig;

extern VukoConfig VukoConfiguration;

void VukoConfig_SetDefaults(void);
/* 1 when the file was read, 0 when it could not be opened (defaults). */
int32_t VukoConfig_Load(void);
void VukoConfig_Save(void);
/* Same, with an explicit file path (tests, fuzzing). */
int32_t VukoConfig_LoadFrom(const char *pchPath);
void VukoConfig_SaveTo(const char *pchPath);

#endif
