/* A processor plugin for the tests whose fnInitialize shows a message box,
 * so that a test's message-box hook can hold the plugin loading at that
 * point. It offers no popup entries. */
#include "VukoPlugin.h"

#include <string.h>

namespace {

int32_t Initialize(HWND hwndOwner, VukoPluginHelpers *)
{
    VukoMessageBox(hwndOwner, "Slow start", "Slow start plugin", VUKO_MB_OK);
    return 1;
}

int32_t GetEntries(int32_t, VukoPopupMenuContext *, int32_t *piCount, VukoPopupMenuEntry **ppEntries)
{
    *piCount = 0;
    *ppEntries = nullptr;
    return 0;
}

void FreeEntries(int32_t, VukoPopupMenuEntry *) {}

int32_t DoAction(int32_t, VukoPopupMenuContext *, HWND) { return 0; }

} // namespace

VUKO_PLUGIN_EXPORT int32_t Vuko_GetPluginInfo(int32_t iDescSize, VukoPluginDesc *pDesc, int32_t, int32_t)
{
    if (iDescSize < static_cast<int32_t>(sizeof(VukoPluginDesc)) || !pDesc)
        return 0;
    strcpy(pDesc->achName, "Slow start plugin");
    pDesc->iPluginImportance = 10;
    pDesc->iPluginType = VUKO_PLUGIN_TYPE_PROCESSOR;
    pDesc->fnInitialize = Initialize;
    pDesc->TypeSpecific.Processor.fnGetPopupMenuEntries = GetEntries;
    pDesc->TypeSpecific.Processor.fnFreePopupMenuEntries = FreeEntries;
    pDesc->TypeSpecific.Processor.fnDoPopupMenuAction = DoAction;
    return 1;
}
