/* The plugin registry. */
#include "VukoPlugins.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "VukoChannelSets.h"
#include "VukoFiles.h"
#include "VukoHelpers.h"
#include "VukoKeys.h"
#include "VukoLog.h"
#include "VukoMemory.h"
#include "VukoPlatform.h"
#include "VukoScreenHooks.h"
#include "VukoServicesTable.h"

namespace {

// Guards pPluginListHead. It is NULL until VukoPlugins_Initialize succeeds and again after
// VukoPlugins_Uninitialize, so it also tells whether the registry is up.
HMTX hmtxPluginList = nullptr;
// Doubly linked, newest plugin first: OnPluginFileFound puts each one at the head. The registry
// owns the descriptors and their modules until VukoPlugins_Uninitialize, so pointers handed out by
// the lookups are good only until then.
VukoPluginDesc *pPluginListHead = nullptr;
// Every callback may be NULL and is tested before each call, so loading also works without a user
// interface.
VukoPluginLoadUI LoadUI = {nullptr, nullptr, nullptr};

// Highest importance ChooseByImportance looks at. A plugin whose importance lies outside 0 to 100
// is never picked there.
constexpr int32_t kImportanceMax = 100;

/* Holds the plugin list lock for a scope; owns() tells whether it was
 * obtained. */
class PluginListLock {
public:
    // A missing mutex counts as not obtained, so lookups made before VukoPlugins_Initialize return
    // NULL instead of waiting on nothing.
    PluginListLock()
        : bHeld(hmtxPluginList &&
                VukoRequestMutexSem(hmtxPluginList, SEM_INDEFINITE_WAIT) == VUKO_NO_ERROR)
    {
    }
    ~PluginListLock()
    {
        if (bHeld)
            VukoReleaseMutexSem(hmtxPluginList);
    }
    // A copy would release the same mutex a second time in its destructor.
    PluginListLock(const PluginListLock &) = delete;
    PluginListLock &operator=(const PluginListLock &) = delete;
    bool owns() const { return bHeld; }

private:
    bool bHeld;
};

void ShowInfo(HWND hwndDialog, const char *pchText)
{
    if (LoadUI.SetInfoText)
        LoadUI.SetInfoText(hwndDialog, pchText);
}

/* The slots that the host calls for a plugin of this type unconditionally;
 * a plugin that leaves one of them NULL cannot be used. */
bool HasMandatorySlots(const VukoPluginDesc *pDesc)
{
    // TypeSpecific is read through the member that belongs to iPluginType, so the type has to be
    // filled in before this is called.
    switch (pDesc->iPluginType) {
    case VUKO_PLUGIN_TYPE_IMPORT: {
        const VukoImportSlots &s = pDesc->TypeSpecific.Import;
        return s.fnOpen && s.fnSeek && s.fnRead && s.fnClose && s.fnTempClose && s.fnReOpen;
    }
    case VUKO_PLUGIN_TYPE_EXPORT: {
        const VukoExportSlots &s = pDesc->TypeSpecific.Export;
        return s.fnIsFormatSupported && s.fnCreate && s.fnWrite && s.fnClose;
    }
    case VUKO_PLUGIN_TYPE_EDITOR:
        return pDesc->TypeSpecific.Editor.fnDraw != nullptr;
    case VUKO_PLUGIN_TYPE_PROCESSOR: {
        const VukoProcessorSlots &s = pDesc->TypeSpecific.Processor;
        return s.fnGetPopupMenuEntries && s.fnFreePopupMenuEntries && s.fnDoPopupMenuAction;
    }
    // A type not listed above has no required slots and is accepted.
    default:
        return true;
    }
}

/* Loads one library; the descriptor when it is a plugin, NULL otherwise
 * (the library is released then). Runs with the list lock held. */
VukoPluginDesc *LoadPlugin(const char *pchFullPath, HWND hwndDialog)
{
    HMODULE hmod = nullptr;
    char achError[512];
    if (VukoLoadModule(pchFullPath, &hmod, achError, sizeof(achError)) != VUKO_NO_ERROR)
        return nullptr;
    // A library without the entry point is an ordinary shared object lying in the folder, so it is
    // released without a message.
    void *pfnEntry = nullptr;
    if (VukoQueryProcAddr(hmod, VUKO_PLUGIN_ENTRY_NAME, &pfnEntry) != VUKO_NO_ERROR ||
        !pfnEntry) {
        VukoFreeModule(hmod);
        return nullptr;
    }
    auto *pDesc = static_cast<VukoPluginDesc *>(VukoMalloc(sizeof(VukoPluginDesc)));
    if (!pDesc) {
        VukoFreeModule(hmod);
        return nullptr;
    }
    // Slots the plugin leaves alone must read as NULL, since the checks for optional functions
    // here and in the menu code rely on that.
    memset(pDesc, 0, sizeof(*pDesc));
    pDesc->hmodDLL = hmod;
    auto pfnGetPluginInfo = reinterpret_cast<PFNVUKOGETPLUGININFO>(pfnEntry);
    bool bOk = pfnGetPluginInfo(static_cast<int32_t>(sizeof(VukoPluginDesc)), pDesc,
                                VUKO_HOST_VERSION_MAJOR, VUKO_HOST_VERSION_MINOR) != 0;
    if (bOk) {
        // The name comes from the plugin and may fill the whole array, so it is terminated before
        // anything treats it as a string.
        pDesc->achName[sizeof(pDesc->achName) - 1] = 0;
        // Checked before fnInitialize, so a plugin that lacks a required slot is dropped without
        // having been initialised.
        bOk = HasMandatorySlots(pDesc);
    }
    // fnInitialize is optional. When it is there, a return of 0 rejects the plugin.
    if (bOk && pDesc->fnInitialize) {
        VukoPluginHelpers Helpers;
        VukoHelpers_FillHelpersTable(&Helpers);
        bOk = pDesc->fnInitialize(hwndDialog, &Helpers) != 0;
    }
    if (!bOk) {
        // The descriptor is released first and the module last. hmod is the local copy, so the
        // freed descriptor is not read again.
        VukoFree(pDesc);
        VukoFreeModule(hmod);
        return nullptr;
    }
    // The plugin was given the whole descriptor to write to, so the fields the host depends on are
    // set again: the module to free later, the links and the end of the name. OnPluginFileFound
    // relies on pPrev being NULL for the new head.
    pDesc->hmodDLL = hmod;
    pDesc->pNext = nullptr;
    pDesc->pPrev = nullptr;
    pDesc->achName[sizeof(pDesc->achName) - 1] = 0;
    return pDesc;
}

struct SearchState {
    HWND hwndDialog;
};

// Called by VukoFindFiles for each match while VukoPlugins_LoadAllFrom holds the list lock, which
// is why the list is changed here without taking it. With A, B and C found in that order, the list
// becomes C, B, A.
int32_t OnPluginFileFound(const char *pchFullPath, const char *pchName, void *pUser)
{
    auto *pState = static_cast<SearchState *>(pUser);
    VukoLog("  Check DLL [%s] : ", pchName);
    ShowInfo(pState->hwndDialog, pchName);
    VukoPluginDesc *pDesc = LoadPlugin(pchFullPath, pState->hwndDialog);
    if (pDesc) {
        pDesc->pNext = pPluginListHead;
        if (pPluginListHead)
            pPluginListHead->pPrev = pDesc;
        pPluginListHead = pDesc;
        VukoLog("Found Plugin: %s\n", pDesc->achName);
    } else {
        VukoLog("Not a Plugin\n");
    }
    return 0;
}

/* Searches the directory with it as the current directory (plugins that
 * open files by bare name in fnInitialize find them there), then returns
 * to the directory that was current before. */
void LoadFromDirectory(const char *pchPluginDir, HWND hwndDialog)
{
    // Made absolute before chdir, because a relative path would be looked up again from inside the
    // new directory.
    char achAbsDir[PATH_MAX];
    if (!realpath(pchPluginDir, achAbsDir))
        return;
    // The old directory is kept as a descriptor rather than a path, so fchdir can return to it
    // even if it has been renamed meanwhile. If it cannot be opened, nothing is loaded, as there
    // would be no way back.
    int fdPrevious = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdPrevious < 0)
        return;
    if (chdir(achAbsDir) == 0) {
        SearchState State{hwndDialog};
        VukoFindFiles(achAbsDir, "*.so", OnPluginFileFound, &State);
        if (fchdir(fdPrevious) != 0)
            VukoLog("[LoadAllPlugins] : Could not return to the previous directory!\n");
    }
    close(fdPrevious);
}

// Takes the lock itself, so VukoPlugins_LoadAllFrom calls it only after its own lock scope has
// ended.
void InsertMenuItems(void)
{
    PluginListLock Lock;
    if (!Lock.owns())
        return;
    // Counts every plugin, also those without a menu entry, so that an ID minus its base is the
    // list position VukoPlugins_GetPluginAt expects. If only the third plugin has an About
    // function, its ID is VUKO_ABOUT_PLUGIN_ID_BASE + 2.
    int32_t i = 0;
    for (VukoPluginDesc *p = pPluginListHead; p; p = p->pNext, i++) {
        if (p->fnAboutPlugin) {
            VukoLog("  Adding to About->Plugins: %s\n", p->achName);
            if (LoadUI.InsertMenuItem)
                LoadUI.InsertMenuItem(VUKO_MENU_ABOUT_PLUGINS, VUKO_ABOUT_PLUGIN_ID_BASE + i,
                                      p->achName);
        }
        if (p->fnConfigurePlugin) {
            VukoLog("  Adding to Configure->Plugins: %s\n", p->achName);
            if (LoadUI.InsertMenuItem)
                LoadUI.InsertMenuItem(VUKO_MENU_CONFIGURE_PLUGINS,
                                      VUKO_CONFIGURE_PLUGIN_ID_BASE + i, p->achName);
        }
    }
}

/* Walks importance 100 down to 0 and the list within each value; the first
 * plugin of the type that pfnAccepts takes is chosen. */
template <typename Accept> VukoPluginDesc *ChooseByImportance(int32_t iType, Accept pfnAccepts)
{
    // Held while pfnAccepts runs, so the plugin's own test code executes under the list lock.
    PluginListLock Lock;
    if (!Lock.owns())
        return nullptr;
    // With importances 50, 80 and 80, both plugins of 80 are asked before the one of 50. Of those
    // two the one nearer the head, which was loaded later, is asked first.
    for (int32_t iImportance = kImportanceMax; iImportance >= 0; iImportance--)
        for (VukoPluginDesc *p = pPluginListHead; p; p = p->pNext)
            if (p->iPluginType == iType && p->iPluginImportance == iImportance && pfnAccepts(p))
                return p;
    return nullptr;
}

VukoPluginDesc *QueryEditorForEngine(void) { return VukoPlugins_GetEditorForNewChannel(); }

} // namespace

// Returns 1 also when the registry is already up, leaving the loaded plugins alone, and 0 when the
// mutex cannot be created.
int32_t VukoPlugins_Initialize(void)
{
    if (hmtxPluginList)
        return 1;
    pPluginListHead = nullptr;
    if (VukoCreateMutexSem(&hmtxPluginList) != VUKO_NO_ERROR) {
        hmtxPluginList = nullptr;
        return 0;
    }
    // Installed only once the mutex exists, as the query takes the list lock.
    VukoChannelSets_SetEditorQuery(QueryEditorForEngine);
    return 1;
}

// Unloads the modules without calling fnUninitialize. VukoPlugins_UninitializeAll has to come
// before this, while the plugins' code is still loaded.
void VukoPlugins_Uninitialize(void)
{
    if (!hmtxPluginList)
        return;
    // Removed first, so the engine no longer has a query that leads to descriptors about to be
    // freed.
    VukoChannelSets_SetEditorQuery(nullptr);
    {
        // The inner scope ends the lock before the mutex is closed below, since its destructor
        // still uses hmtxPluginList.
        PluginListLock Lock;
        while (pPluginListHead) {
            VukoPluginDesc *pDesc = pPluginListHead;
            pPluginListHead = pDesc->pNext;
            if (pPluginListHead)
                pPluginListHead->pPrev = nullptr;
            // The module handle is stored in the descriptor, so the module goes before the
            // descriptor that names it.
            VukoFreeModule(pDesc->hmodDLL);
            VukoFree(pDesc);
        }
    }
    VukoCloseMutexSem(hmtxPluginList);
    hmtxPluginList = nullptr;
}

// The table is copied, so pUI need not outlive the call. NULL switches all the callbacks off.
void VukoPlugins_SetLoadUI(const VukoPluginLoadUI *pUI)
{
    LoadUI = pUI ? *pUI : VukoPluginLoadUI{nullptr, nullptr, nullptr};
}

// A NULL directory or a failed lock only skips the search: the menu step still runs and the dialog
// is still closed.
void VukoPlugins_LoadAllFrom(const char *pchPluginDir, HWND hwndDialog)
{
    VukoLog("Loading plugins...\n");
    ShowInfo(hwndDialog, "Loading plugins...");
    {
        PluginListLock Lock;
        if (Lock.owns() && pchPluginDir)
            LoadFromDirectory(pchPluginDir, hwndDialog);
    }
    VukoLog("Plugins loaded!\nConfiguring menu items...\n");
    ShowInfo(hwndDialog, "Configuring menu items...");
    InsertMenuItems();
    VukoLog("Menu items configured!\n");
    if (LoadUI.CloseDialog)
        LoadUI.CloseDialog(hwndDialog);
}

void VukoPlugins_LoadAll(HWND hwndDialog)
{
    char achDir[PATH_MAX];
    std::string strPluginDir;
    // When the executable's directory is unknown the path stays empty and is passed on as NULL, so
    // no other folder is searched instead.
    if (VukoQueryExecutableDir(achDir, sizeof(achDir)))
        strPluginDir = std::string(achDir) + "/Plugins";
    VukoPlugins_LoadAllFrom(strPluginDir.empty() ? nullptr : strPluginDir.c_str(), hwndDialog);
}

// Position 0 is the plugin loaded last. A negative position or one past the end gives NULL.
VukoPluginDesc *VukoPlugins_GetPluginAt(int32_t iPosition)
{
    PluginListLock Lock;
    if (!Lock.owns() || iPosition < 0)
        return nullptr;
    VukoPluginDesc *p = pPluginListHead;
    for (int32_t i = 0; p && i < iPosition; i++)
        p = p->pNext;
    return p;
}

// The match is exact, including case. When two plugins share a name, the one loaded later is
// found.
VukoPluginDesc *VukoPlugins_FindByName(const char *pchName)
{
    PluginListLock Lock;
    if (!Lock.owns() || !pchName)
        return nullptr;
    for (VukoPluginDesc *p = pPluginListHead; p; p = p->pNext)
        if (strcmp(p->achName, pchName) == 0)
            return p;
    return nullptr;
}

// The nodes belong to the caller, who returns them through VukoPlugins_FreeTypedList. The
// descriptors they point to stay with the registry. NULL means no plugin of the type, no lock or
// no memory.
VukoPluginListNode *VukoPlugins_GetTypedList(int32_t iPluginType)
{
    PluginListLock Lock;
    if (!Lock.owns())
        return nullptr;
    VukoPluginListNode *pHead = nullptr, *pTail = nullptr;
    for (VukoPluginDesc *p = pPluginListHead; p; p = p->pNext) {
        if (p->iPluginType != iPluginType)
            continue;
        auto *pNode = static_cast<VukoPluginListNode *>(VukoMalloc(sizeof(VukoPluginListNode)));
        // Out of memory ends the walk, and the caller gets the plugins collected so far.
        if (!pNode)
            break;
        pNode->pPlugin = p;
        pNode->pNext = nullptr;
        if (pTail)
            pTail->pNext = pNode;
        else
            pHead = pNode;
        pTail = pNode;
    }
    return pHead;
}

void VukoPlugins_FreeTypedList(VukoPluginListNode *pList)
{
    while (pList) {
        // Read before the node is freed, as the link lies inside it.
        VukoPluginListNode *pNext = pList->pNext;
        VukoFree(pList);
        pList = pNext;
    }
}

// Unlike ChooseByImportance this compares the values directly, so any importance counts, even one
// outside 0 to 100.
VukoPluginDesc *VukoPlugins_GetEditorForNewChannel(void)
{
    PluginListLock Lock;
    if (!Lock.owns())
        return nullptr;
    VukoPluginDesc *pBest = nullptr;
    for (VukoPluginDesc *p = pPluginListHead; p; p = p->pNext)
        if (p->iPluginType == VUKO_PLUGIN_TYPE_EDITOR &&
            (!pBest || p->iPluginImportance > pBest->iPluginImportance))
            pBest = p;
    return pBest;
}

// Each candidate tries the file with VUKO_OPEN_TEST, and the first to return a handle is chosen.
// That handle is closed again here, so the caller has to open the file anew.
VukoPluginDesc *VukoPlugins_ChooseImportPlugin(const char *pchFileName)
{
    if (!pchFileName)
        return nullptr;
    HWND hwndOwner = VukoScreenHooks_QueryMainClientWindow();
    return ChooseByImportance(VUKO_PLUGIN_TYPE_IMPORT, [&](VukoPluginDesc *p) {
        VukoOpenHandle *pHandle =
            p->TypeSpecific.Import.fnOpen(pchFileName, VUKO_OPEN_TEST, hwndOwner);
        if (!pHandle)
            return false;
        // The format keys hang off the handle, so they are deleted before fnClose is given it.
        DeleteAllKeys(&pHandle->pFormatKeys);
        p->TypeSpecific.Import.fnClose(pHandle);
        return true;
    });
}

VukoPluginDesc *VukoPlugins_ChooseExportPlugin(VukoExportFormat *pFormat)
{
    return ChooseByImportance(VUKO_PLUGIN_TYPE_EXPORT, [&](VukoPluginDesc *p) {
        return p->TypeSpecific.Export.fnIsFormatSupported(pFormat) != 0;
    });
}

// pFormatKeys is shared with the channel set, not copied, so the format must not free the keys or
// be used after they are gone.
void VukoExportFormatFromChannelSet(const VukoChannelSet *pChannelSet, VukoExportFormat *pFormat)
{
    pFormat->iFrequency = pChannelSet->Format.iFrequency;
    pFormat->iBits = pChannelSet->Format.iBits;
    pFormat->iIsSigned = pChannelSet->Format.iIsSigned;
    pFormat->iChannels = pChannelSet->iNumOfChannels;
    pFormat->pFormatKeys = pChannelSet->pFormatKeys;
}

/* A file that cannot be read at all gets one message naming it and the
 * reason, instead of one from every plugin that tries it. */
static bool ReadableOrSaySo(const char *pchFileName)
{
    const int fd = VukoOpenRegularFile(pchFileName);
    if (fd >= 0) {
        close(fd);
        return true;
    }
    // errno is read straight after the failed open, before another call can change it.
    std::string strReason = VukoFileErrorText(errno);
    // toupper is defined only for unsigned char values and EOF, so a negative char is converted
    // first.
    if (!strReason.empty())
        strReason[0] = static_cast<char>(toupper(static_cast<unsigned char>(strReason[0])));
    const std::string strText = std::string("Could not open the file ") + pchFileName + ":\n" + strReason + ".";
    VukoErrorMsg(strText.c_str());
    return false;
}

// pImportPlugin may be NULL for automatic choice. Otherwise it must be an import plugin, as its
// Import slots are used without looking at the type. An unreadable file has already been reported
// by ReadableOrSaySo, so that path adds no second message.
VukoChannelSet *VukoPlugins_OpenFile(const char *pchFileName, VukoPluginDesc *pImportPlugin)
{
    if (!pchFileName || !ReadableOrSaySo(pchFileName))
        return nullptr;
    if (!pImportPlugin) {
        VukoLog("Automatic plugin selection.\n");
        pImportPlugin = VukoPlugins_ChooseImportPlugin(pchFileName);
        if (pImportPlugin)
            VukoLog("Selected plugin: %s\n", pImportPlugin->achName);
    }
    if (!pImportPlugin) {
        VukoErrorMsg("There is no plugin for this file!");
        return nullptr;
    }
    // Opened again with VUKO_OPEN_REAL, because the handle from the selection test is already
    // closed.
    VukoOpenHandle *pHandle = pImportPlugin->TypeSpecific.Import.fnOpen(
        pchFileName, VUKO_OPEN_REAL, VukoScreenHooks_QueryMainClientWindow());
    if (!pHandle) {
        VukoErrorMsg("Selected plugin could not open file!");
        return nullptr;
    }
    VukoLog("Plugin opened file. Creating Channel-set from it!\n");
    return CreateChannelSetFromOpenHandle(pchFileName, pImportPlugin, pHandle, 1);
}

// Returns 1 only when a plugin function was called. Each menu has a range of 1000 IDs:
// VUKO_CONFIGURE_PLUGIN_ID_BASE + 3 leads to the plugin at position 3, matching the numbering in
// InsertMenuItems.
int32_t VukoPlugins_MenuCommand(int32_t iItemID, HWND hwndOwner)
{
    if (iItemID >= VUKO_ABOUT_PLUGIN_ID_BASE && iItemID < VUKO_ABOUT_PLUGIN_ID_BASE + 1000) {
        VukoPluginDesc *p = VukoPlugins_GetPluginAt(iItemID - VUKO_ABOUT_PLUGIN_ID_BASE);
        if (p && p->fnAboutPlugin) {
            // VukoPlugins_GetPluginAt has released the list lock by now, so the plugin's dialog
            // does not keep other users of the list waiting.
            p->fnAboutPlugin(hwndOwner);
            return 1;
        }
    } else if (iItemID >= VUKO_CONFIGURE_PLUGIN_ID_BASE &&
               iItemID < VUKO_CONFIGURE_PLUGIN_ID_BASE + 1000) {
        VukoPluginDesc *p = VukoPlugins_GetPluginAt(iItemID - VUKO_CONFIGURE_PLUGIN_ID_BASE);
        if (p && p->fnConfigurePlugin) {
            p->fnConfigurePlugin(hwndOwner);
            return 1;
        }
    }
    return 0;
}

// The plugins stay listed and loaded, and fnPrepareForShutdown runs with the list lock held.
void VukoPlugins_PrepareAllForShutdown(void)
{
    VukoLog("[PrepareAllPluginsForShutdown] : Calling fnPrepareForShutdown for plugins.\n");
    PluginListLock Lock;
    if (!Lock.owns())
        return;
    for (VukoPluginDesc *p = pPluginListHead; p; p = p->pNext)
        if (p->fnPrepareForShutdown)
            p->fnPrepareForShutdown();
}

// Descriptors and modules are left in place for VukoPlugins_Uninitialize to free. Nothing marks a
// plugin as done, so a second call would run fnUninitialize again.
void VukoPlugins_UninitializeAll(HWND hwndOwner)
{
    VukoLog("[UninitializeAllPlugins] : Calling fnUninitialize for plugins.\n");
    PluginListLock Lock;
    if (!Lock.owns())
        return;
    for (VukoPluginDesc *p = pPluginListHead; p; p = p->pNext)
        if (p->fnUninitialize)
            p->fnUninitialize(hwndOwner);
}
