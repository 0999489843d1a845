/* The format-specific key store (entries 8 to 14 of the services table). */
#ifndef VUKO_KEYS_H
#define VUKO_KEYS_H

#include <stdint.h>

#include "VukoRecords.h"

/* Appends even when the key exists, so duplicates stay; the block may move, changing *ppKeyList. */
int32_t AddKey(VukoKeyList **ppKeyList, const char *pchKey, const char *pchValue);
/* iIndex counts case-insensitive matches from 0; the size includes the terminator, so "abc" gives
   4. */
int32_t GetKeySize(VukoKeyList **ppKeyList, const char *pchKey, int32_t iIndex, int32_t *piSize);
int32_t GetKey(VukoKeyList **ppKeyList, const char *pchKey, int32_t iIndex, char *pchBuffer,
               int32_t iBufferSize);
/* Later duplicates move down one index; removing the last entry nulls *ppKeyList. */
int32_t VukoHelper_DeleteKey(VukoKeyList **ppKeyList, const char *pchKey, int32_t iIndex);
int32_t VukoHelper_DeleteKeysStartingWith(VukoKeyList **ppKeyList, const char *pchPrefix);
/* "fmt" removes "fmt" and "FMT/x" but keeps "fmtx". */
int32_t VukoHelper_DeleteKeysAndSubkeys(VukoKeyList **ppKeyList, const char *pchKey);
int32_t DeleteAllKeys(VukoKeyList **ppKeyList);

#endif
