/* Selected-region lists: combining the committed selection with a dragged
 * range, and the commit. */
#ifndef VUKO_SELECTION_H
#define VUKO_SELECTION_H

#include <stdint.h>

#include "VukoRecords.h"

#define VUKO_SELECTION_REPLACE 0
#define VUKO_SELECTION_ADD 1
#define VUKO_SELECTION_REMOVE 2
#define VUKO_SELECTION_INVERT 3

int32_t CreateRequiredSelectedRegionList(VukoChannel *pChannel, int64_t i64PosA, int64_t i64PosB,
                                         int32_t iMode);
int32_t CommitSelectedRegionList(VukoChannel *pChannel);

/* List helpers (accounted): a copy of a list (elements that cannot be
 * allocated are left out), and freeing a whole list. */
VukoSelectedRegion *CopySelectedRegionList(const VukoSelectedRegion *pList);
void FreeSelectedRegionList(VukoSelectedRegion **ppList);

#endif
