/* proc_clipboard: the "Clipboard plugin". Copies, cuts and pastes samples
 * of selected areas, whole channels and whole channel-sets through its own
 * clipboard. */
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "ClipboardOps.h"
#include "ProcClipboardIDs.h"
#include "VukoLog.h"
#include "VukoPM.h"
#include "VukoPlugin.h"
#include "VukoPluginKit.h"

namespace {

constexpr int32_t kLowestHostMinor = 69;

// Menu entries point straight at these arrays. They have static storage, so the texts outlive the
// entry lists, and freeing a list never touches them.
char g_achCopy[] = "Copy";
char g_achCut[] = "Cut";
char g_achPaste[] = "Paste";
char g_achChannelSelection[] = "selected area of Channel";
char g_achWholeChannel[] = "whole Channel";
char g_achChannelSetSelection[] = "selected area of Channel-Set";
char g_achWholeChannelSet[] = "whole Channel-Set";

void AboutPlugin(HWND hwndOwner)
{
    VUKO_PLUGIN_SHOW_ABOUT(hwndOwner, "Clipboard plugin");
}

int32_t Initialize(HWND, VukoPluginHelpers *pHelpers)
{
    if (!pHelpers)
        return 0;
    // The table is copied before anything else runs, so the operations can reach the host services
    // through g_ClipboardHelpers without keeping the host's pointer.
    g_ClipboardHelpers = *pHelpers;
    ClipboardEmpty();
    return 1;
}

void Uninitialize(HWND) { ClipboardEmpty(); }

// Stops at the first channel with a selection. The channel-set must not be null; EntriesFor tests
// that before it calls.
bool AnyChannelHasCommittedSelection(VukoChannelSet *pChannelSet)
{
    for (VukoChannel *pChannel = pChannelSet->pChannelListHead; pChannel;
         pChannel = pChannel->pNext)
        if (ClipboardHasCommittedSelection(pChannel))
            return true;
    return false;
}

/* The entries of one level, or an empty list. */
std::vector<VukoPopupMenuEntry> EntriesFor(int32_t iEntryID, const VukoPopupMenuContext *pContext)
{
    std::vector<VukoPopupMenuEntry> aEntries;
    VukoChannelSet *pChannelSet = pContext->pChannelSet;
    VukoChannel *pChannel = pContext->pChannel;
    // Id 0 asks for the top level. The other ids that get here are Copy and Cut, because
    // GetPopupMenuEntries has turned away the rest.
    if (iEntryID == 0) {
        if (pChannelSet) {
            aEntries.push_back({g_achCopy, CLIPBOARD_ENTRY_COPY, VUKO_POPUP_STYLE_SUBMENU});
            aEntries.push_back({g_achCut, CLIPBOARD_ENTRY_CUT, VUKO_POPUP_STYLE_SUBMENU});
        }
        // Paste depends on the clipboard alone, so it is offered even where there is no
        // channel-set under the menu.
        if (ClipboardQueryElementCount() > 0)
            aEntries.push_back({g_achPaste, CLIPBOARD_ENTRY_PASTE, VUKO_POPUP_STYLE_ACTION});
        return aEntries;
    }
    /* Cut ids are the copy ids + 6. */
    int32_t iBase = iEntryID == CLIPBOARD_ENTRY_CUT ? CLIPBOARD_ENTRY_CUT - CLIPBOARD_ENTRY_COPY : 0;
    // The selection entries appear only when there is something selected, the whole-channel ones
    // whenever their target exists. With iBase 6 the same four lines yield the cut ids, with 0 the
    // copy ids, so both id groups must keep the same order and spacing.
    if (pChannel && ClipboardHasCommittedSelection(pChannel))
        aEntries.push_back({g_achChannelSelection, CLIPBOARD_ENTRY_COPY_CHANNEL_SELECTION + iBase,
                            VUKO_POPUP_STYLE_ACTION});
    if (pChannel)
        aEntries.push_back({g_achWholeChannel, CLIPBOARD_ENTRY_COPY_WHOLE_CHANNEL + iBase,
                            VUKO_POPUP_STYLE_ACTION});
    if (pChannelSet && AnyChannelHasCommittedSelection(pChannelSet))
        aEntries.push_back({g_achChannelSetSelection,
                            CLIPBOARD_ENTRY_COPY_CHANNELSET_SELECTION + iBase,
                            VUKO_POPUP_STYLE_ACTION});
    if (pChannelSet)
        aEntries.push_back({g_achWholeChannelSet, CLIPBOARD_ENTRY_COPY_WHOLE_CHANNELSET + iBase,
                            VUKO_POPUP_STYLE_ACTION});
    return aEntries;
}

// Returns 1 only with at least one entry, in an array that FreePopupMenuEntries must release. On 0
// the count is 0 if the pointers were valid, and *ppEntries is left as it was, so a caller must
// not read it then.
int32_t GetPopupMenuEntries(int32_t iEntryID, VukoPopupMenuContext *pContext, int32_t *piCount,
                            VukoPopupMenuEntry **ppEntries)
{
    if (!pContext || !piCount || !ppEntries)
        return 0;
    *piCount = 0;
    if (iEntryID != 0 && iEntryID != CLIPBOARD_ENTRY_COPY && iEntryID != CLIPBOARD_ENTRY_CUT) {
        VukoLog("[GetPopupMenuEntries] : Invalid Menu ID!\n");
        return 0;
    }
    std::vector<VukoPopupMenuEntry> aEntries;
    // Growing the vector can throw. The exception is turned into a plain 0 here, since this
    // function is called through a pointer in the plugin description.
    try {
        aEntries = EntriesFor(iEntryID, pContext);
    } catch (...) {
        if (iEntryID == 0)
            VukoLog("[GetPopupMenuEntries] : Warning, out of memory!\n");
        return 0;
    }
    // An empty list is reported as 0, which also keeps malloc from being asked for zero bytes.
    if (aEntries.empty())
        return 0;
    auto *pEntries =
        static_cast<VukoPopupMenuEntry *>(malloc(aEntries.size() * sizeof(VukoPopupMenuEntry)));
    if (!pEntries) {
        if (iEntryID == 0)
            VukoLog("[GetPopupMenuEntries] : Warning, out of memory!\n");
        return 0;
    }
    // The vector dies with this function, so the caller gets a malloc copy. Copying the bytes is
    // enough because the text pointers refer to the static arrays above.
    memcpy(pEntries, aEntries.data(), aEntries.size() * sizeof(VukoPopupMenuEntry));
    *piCount = static_cast<int32_t>(aEntries.size());
    *ppEntries = pEntries;
    return 1;
}

// Must stay free, to match the malloc in GetPopupMenuEntries. The entry id does not matter, as
// both levels allocate alike.
void FreePopupMenuEntries(int32_t, VukoPopupMenuEntry *pEntries) { free(pEntries); }

// Breaks an id down into three choices: one channel or the whole set, selection or everything, and
// what becomes of the source samples. The result of the operation is passed on unchanged, and an
// unknown id gives 0.
int32_t RunAction(int32_t iEntryID, const VukoPopupMenuContext *pContext, HWND hwndOwner)
{
    using enum ClipSource;
    using enum ClipMode;
    switch (iEntryID) {
    case CLIPBOARD_ENTRY_COPY_CHANNEL_SELECTION:
        return ClipboardCopy(pContext, 0, Selection, Copy, hwndOwner);
    case CLIPBOARD_ENTRY_COPY_CHANNELSET_SELECTION:
        return ClipboardCopy(pContext, 1, Selection, Copy, hwndOwner);
    case CLIPBOARD_ENTRY_COPY_WHOLE_CHANNEL:
        return ClipboardCopy(pContext, 0, WholeChannel, Copy, hwndOwner);
    case CLIPBOARD_ENTRY_COPY_WHOLE_CHANNELSET:
        return ClipboardCopy(pContext, 1, WholeChannel, Copy, hwndOwner);
    case CLIPBOARD_ENTRY_CUT_CHANNEL_SELECTION:
        return ClipboardCopy(pContext, 0, Selection, Cut, hwndOwner);
    case CLIPBOARD_ENTRY_CUT_CHANNELSET_SELECTION:
        return ClipboardCopy(pContext, 1, Selection, Cut, hwndOwner);
    case CLIPBOARD_ENTRY_CUT_WHOLE_CHANNEL:
        return ClipboardCopy(pContext, 0, WholeChannel, Cut, hwndOwner);
    case CLIPBOARD_ENTRY_CUT_WHOLE_CHANNELSET:
        return ClipboardCopy(pContext, 1, WholeChannel, Cut, hwndOwner);
    // EntriesFor does not offer this id, so it arrives only when a caller passes it directly.
    case CLIPBOARD_ENTRY_DELETE_CHANNELSET_SELECTION:
        return ClipboardCopy(pContext, 1, Selection, DeleteOnly, hwndOwner);
    case CLIPBOARD_ENTRY_PASTE:
        return ClipboardPaste(pContext, hwndOwner);
    default:
        return 0;
    }
}

int32_t DoPopupMenuAction(int32_t iEntryID, VukoPopupMenuContext *pContext, HWND hwndOwner)
{
    VukoLog("[DoPopupMenuAction] : Enter, id = %d\n", iEntryID);
    if (!pContext)
        return 0;
    try {
        return RunAction(iEntryID, pContext, hwndOwner);
    } catch (...) {
        /* Only the planning allocates through the library, before any
         * sample has been deleted. */
        VukoLog("ErrorMsg: %s\n", "Out of memory!\nOperation cancelled.");
        // The box is given the desktop as its parent, not hwndOwner.
        VukoMessageBox(HWND_DESKTOP, "Out of memory!\nOperation cancelled.",
                       "Clipboard plugin error", VUKO_MB_OK | VUKO_MB_WARNING | VUKO_MB_MOVEABLE);
        return 0;
    }
}

} // namespace

VUKO_PLUGIN_EXPORT int32_t Vuko_GetPluginInfo(int32_t iDescSize, VukoPluginDesc *pPluginDesc,
                                              int32_t iHostVersionMajor,
                                              int32_t iHostVersionMinor)
{
    // The description is filled first and the processor part only after that has succeeded, so a
    // refused host version or size leaves the function before TypeSpecific is written.
    if (!VukoPluginDescribe(iDescSize, pPluginDesc, iHostVersionMajor, iHostVersionMinor,
                            kLowestHostMinor,
                            {.pchName = "Clipboard plugin",
                             .iPluginImportance = 84,
                             .iPluginType = VUKO_PLUGIN_TYPE_PROCESSOR,
                             .fnAboutPlugin = AboutPlugin,
                             .fnInitialize = Initialize,
                             .fnUninitialize = Uninitialize}))
        return 0;
    // Clears the whole processor part, so callbacks that are not assigned below read as null
    // instead of leftover memory.
    pPluginDesc->TypeSpecific.Processor = {};
    pPluginDesc->TypeSpecific.Processor.fnGetPopupMenuEntries = GetPopupMenuEntries;
    pPluginDesc->TypeSpecific.Processor.fnFreePopupMenuEntries = FreePopupMenuEntries;
    pPluginDesc->TypeSpecific.Processor.fnDoPopupMenuAction = DoPopupMenuAction;
    return 1;
}
