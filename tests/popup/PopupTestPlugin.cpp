/* Processor plugins for the popup menu tests, built several times with
 * another name and importance (TP_NAME, TP_IMPORTANCE). What the entries
 * look like is chosen at run time (PopupTest_SetMode):
 *   tree    "<name> action" (1), "<name> menu" (2, submenu: "inner" 3,
 *           "deeper" 4, submenu: "deepest" 5), "<name> fails" (6, submenu
 *           whose request fails)
 *   none    no entries
 *   deep    one submenu per level, without end
 *   many    1200 actions
 *   dialog  "<name> dialog" (7): the action shows a modal dialog named
 *           "PopupTestDialog" and then creates a channel in the context's
 *           channel-set
 * No entries when the context has no channel-set, as the shipped plugins
 * do. The calls are recorded for the tests. */
#include <QDialog>
#include <QVBoxLayout>

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "PopupTestPlugin.h"
#include "VukoPMQt.h"
#include "VukoPlugin.h"

namespace {

// Filled by Initialize, which must have run before an action creates a channel.
VukoPluginHelpers g_Helpers;
// Guards g_Record, which is written by menu requests and by actions on the worker and read by the
// tests. The mode is atomic and does without it.
std::mutex g_mtx;
PopupTestRecord g_Record;
std::atomic<int32_t> g_iMode{TP_DEFAULT_MODE};

// Gives each text its own malloc block, which FreePopupMenuEntries releases with free().
char *Text(const std::string &strText) { return strdup(strText.c_str()); }

// Entry 0 asks for the top level, another id for the submenu of that entry. An id without a branch
// here, such as 6 in the tree, gives an empty list, which GetPopupMenuEntries reports as a failed
// request. The texts in the list belong to the caller.
std::vector<VukoPopupMenuEntry> EntriesOf(int32_t iEntryID)
{
    const std::string strName = TP_NAME;
    std::vector<VukoPopupMenuEntry> a;
    switch (g_iMode.load()) {
    case POPUP_TEST_TREE:
        if (iEntryID == 0) {
            a.push_back({Text(strName + " action"), 1, VUKO_POPUP_STYLE_ACTION});
            a.push_back({Text(strName + " menu"), 2, VUKO_POPUP_STYLE_SUBMENU});
            a.push_back({Text(strName + " fails"), 6, VUKO_POPUP_STYLE_SUBMENU});
        } else if (iEntryID == 2) {
            a.push_back({Text(strName + " inner"), 3, VUKO_POPUP_STYLE_ACTION});
            a.push_back({Text(strName + " deeper"), 4, VUKO_POPUP_STYLE_SUBMENU});
        } else if (iEntryID == 4) {
            a.push_back({Text(strName + " deepest"), 5, VUKO_POPUP_STYLE_ACTION});
        }
        break;
    case POPUP_TEST_DEEP:
        // The entry's id is also its level: request 0 gives "Level 1" with id 1, request 1 gives
        // "Level 2". The list is never empty, so the host has to set the limit.
        a.push_back({Text("Level " + std::to_string(iEntryID + 1)), iEntryID + 1,
                     VUKO_POPUP_STYLE_SUBMENU});
        break;
    case POPUP_TEST_MANY:
        if (iEntryID == 0)
            for (int32_t i = 1; i <= 1200; i++)
                a.push_back({Text("Item " + std::to_string(i)), i, VUKO_POPUP_STYLE_ACTION});
        break;
    case POPUP_TEST_DIALOG:
        if (iEntryID == 0)
            a.push_back({Text(strName + " dialog"), 7, VUKO_POPUP_STYLE_ACTION});
        break;
    default: break;
    }
    return a;
}

// Returns 1 with an array the host must hand back to FreePopupMenuEntries, or 0 with a count of 0
// and *ppEntries left as it was, in which case there is nothing to free.
int32_t GetPopupMenuEntries(int32_t iEntryID, VukoPopupMenuContext *pContext, int32_t *piCount,
                            VukoPopupMenuEntry **ppEntries)
{
    {
        // Recorded before the context is checked, so refused requests count too.
        std::lock_guard<std::mutex> Guard(g_mtx);
        g_Record.iGetCalls++;
        g_Record.pLastChannelSet = pContext->pChannelSet;
        g_Record.pLastChannel = pContext->pChannel;
    }
    *piCount = 0;
    if (!pContext->pChannelSet)
        return 0;
    std::vector<VukoPopupMenuEntry> a = EntriesOf(iEntryID);
    if (a.empty())
        return 0;
    // The copied entries take over the text pointers. The vector releases its own storage but not
    // the texts, so they live on in the array.
    auto *pEntries = static_cast<VukoPopupMenuEntry *>(malloc(a.size() * sizeof(VukoPopupMenuEntry)));
    memcpy(pEntries, a.data(), a.size() * sizeof(VukoPopupMenuEntry));
    *piCount = static_cast<int32_t>(a.size());
    *ppEntries = pEntries;
    return 1;
}

// iCount must be the count returned with this array, as it decides how many texts are freed.
void FreePopupMenuEntries(int32_t iCount, VukoPopupMenuEntry *pEntries)
{
    {
        std::lock_guard<std::mutex> Guard(g_mtx);
        g_Record.iFreeCalls++;
    }
    // The texts go first, since their pointers are stored in the array itself.
    for (int32_t i = 0; i < iCount; i++)
        free(pEntries[i].pchEntryText);
    free(pEntries);
}

int32_t DoPopupMenuAction(int32_t iEntryID, VukoPopupMenuContext *pContext, HWND hwndOwner)
{
    // Entry 7 exists in dialog mode; other entries are just recorded.
    if (iEntryID == 7) {
        VukoRunDialog(
            hwndOwner,
            [](QWidget *pParent) {
                auto *pDialog = new QDialog(pParent);
                pDialog->setObjectName("PopupTestDialog");
                new QVBoxLayout(pDialog);
                return pDialog;
            },
            [](QDialog *, int32_t) {});
        VukoChannel *pNew = nullptr;
        // VUKO_INSERT_LAST is a marker passed in place of a channel pointer and must not be
        // dereferenced.
        g_Helpers.CreateChannel(pContext->pChannelSet, (VukoChannel *)VUKO_INSERT_LAST, "Made by dialog",
                                &pNew);
    }
    // Recorded last, so a count of 1 tells the test that the dialog is closed and the channel
    // request is done. Holding this lock during the dialog would block a PopupTest_Take on another
    // thread.
    std::lock_guard<std::mutex> Guard(g_mtx);
    g_Record.iActions++;
    g_Record.iLastActionEntry = iEntryID;
    g_Record.pActionChannelSet = pContext->pChannelSet;
    g_Record.pActionChannel = pContext->pChannel;
    return 1;
}

int32_t Initialize(HWND, VukoPluginHelpers *pHelpers)
{
    // The table is copied, so the pointer is not needed after this call.
    g_Helpers = *pHelpers;
    return 1;
}

} // namespace

// Copying and clearing happen under one lock, so a call recorded by another thread lands either in
// this record or in the next one, and is not lost between them.
VUKO_PLUGIN_EXPORT void PopupTest_Take(PopupTestRecord *pRecord)
{
    std::lock_guard<std::mutex> Guard(g_mtx);
    *pRecord = g_Record;
    g_Record = PopupTestRecord{};
}

VUKO_PLUGIN_EXPORT void PopupTest_SetMode(int32_t iMode) { g_iMode = iMode; }

VUKO_PLUGIN_EXPORT int32_t Vuko_GetPluginInfo(int32_t iDescSize, VukoPluginDesc *pDesc, int32_t,
                                              int32_t)
{
    // The size check comes before any write, so a host built with another layout of VukoPluginDesc
    // is refused instead of having its memory overwritten.
    if (!pDesc || iDescSize != static_cast<int32_t>(sizeof(VukoPluginDesc)))
        return 0;
    strcpy(pDesc->achName, TP_NAME);
    pDesc->iPluginImportance = TP_IMPORTANCE;
    pDesc->iPluginType = VUKO_PLUGIN_TYPE_PROCESSOR;
    pDesc->fnInitialize = Initialize;
    // Clears the processor callbacks first, so those not set below are null and not leftover
    // values.
    pDesc->TypeSpecific.Processor = {};
    pDesc->TypeSpecific.Processor.fnGetPopupMenuEntries = GetPopupMenuEntries;
    pDesc->TypeSpecific.Processor.fnFreePopupMenuEntries = FreePopupMenuEntries;
    pDesc->TypeSpecific.Processor.fnDoPopupMenuAction = DoPopupMenuAction;
    return 1;
}
