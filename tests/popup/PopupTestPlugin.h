/* What the popup test plugins record, and their modes (see
 * PopupTestPlugin.cpp). */
#ifndef POPUP_TEST_PLUGIN_H
#define POPUP_TEST_PLUGIN_H

#include <stdint.h>

#include "VukoRecords.h"

#define POPUP_TEST_NONE 0
#define POPUP_TEST_TREE 1
#define POPUP_TEST_DEEP 2
#define POPUP_TEST_MANY 3
#define POPUP_TEST_DIALOG 4

struct PopupTestRecord {
    int32_t iGetCalls = 0;
    int32_t iFreeCalls = 0;
    VukoChannelSet *pLastChannelSet = nullptr;
    VukoChannel *pLastChannel = nullptr;
    int32_t iActions = 0;
    int32_t iLastActionEntry = 0;
    VukoChannelSet *pActionChannelSet = nullptr;
    VukoChannel *pActionChannel = nullptr;
};

/* Exports: "PopupTest_Take" (copies and clears the record) and
 * "PopupTest_SetMode". */
typedef void (*PFNPOPUPTESTTAKE)(PopupTestRecord *pRecord);
typedef void (*PFNPOPUPTESTSETMODE)(int32_t iMode);

#endif
