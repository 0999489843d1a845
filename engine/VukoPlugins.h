/* The plugin registry: loads the plugin libraries of the Plugins directory,
 * keeps them in one list for the whole run and answers which plugin to use.
 *
 * List order is the reverse of the order in which the libraries were found
 * (new plugins go to the head); a plugin at position i has the About item
 * id 8000 + i and the Configure item id 9000 + i. Every walk of the list
 * holds the plugin list lock (recursive). */
#ifndef VUKO_PLUGINS_H
#define VUKO_PLUGINS_H

#include <stdint.h>

#include "VukoPlugin.h"

#define VUKO_ABOUT_PLUGIN_ID_BASE 8000
#define VUKO_CONFIGURE_PLUGIN_ID_BASE 9000
#define VUKO_MENU_ABOUT_PLUGINS 3058
#define VUKO_MENU_CONFIGURE_PLUGINS 3061
#define VUKO_LOADING_INFO_LINE 3052

/* Typed plugin list: one node per plugin of one type, in list order. */
typedef struct _VukoPluginListNode {
    VukoPluginDesc *pPlugin;
    struct _VukoPluginListNode *pNext;
} VukoPluginListNode;

/* What the loading thread shows: the info line of the "Loading Plugins..."
 * dialog, the items inserted at the top of the About and Configure plugin
 * submenus, and the close of the dialog. The main window installs these;
 * without them (tests, the job runner) loading shows nothing. Each runs on
 * the loading thread and carries its work to the interface thread itself. */
typedef struct _VukoPluginLoadUI {
    void (*SetInfoText)(HWND hwndDialog, const char *pchText);
    void (*InsertMenuItem)(int32_t iSubmenuID, int32_t iItemID, const char *pchText);
    void (*CloseDialog)(HWND hwndDialog);
} VukoPluginLoadUI;

/* 1 on success (at once when already initialised), 0 when the lock cannot
 * be created. Installs the editor query of the channel-set engine. */
int32_t VukoPlugins_Initialize(void);
/* Unloads every library, frees the descriptors, closes the lock. */
void VukoPlugins_Uninitialize(void);

/* Copied; NULL removes the hooks. */
void VukoPlugins_SetLoadUI(const VukoPluginLoadUI *pUI);

/* The plugin-loading thread's work: every "*.so" of the Plugins directory
 * beside the executable. Ends by closing the dialog. */
void VukoPlugins_LoadAll(HWND hwndDialog);
/* The same for an explicit directory (absolute or relative to the current
 * directory). */
void VukoPlugins_LoadAllFrom(const char *pchPluginDir, HWND hwndDialog);

/* The i-th descriptor from the head, NULL when the list is shorter. */
VukoPluginDesc *VukoPlugins_GetPluginAt(int32_t iPosition);
/* The first plugin (list order) with this exact name, NULL when none. */
VukoPluginDesc *VukoPlugins_FindByName(const char *pchName);
/* A new typed list (NULL when empty or on failure); free it with
 * VukoPlugins_FreeTypedList. */
VukoPluginListNode *VukoPlugins_GetTypedList(int32_t iPluginType);
void VukoPlugins_FreeTypedList(VukoPluginListNode *pList);

/* The editor plugin of greatest importance, the first in the list among
 * equals; NULL when there is none. */
VukoPluginDesc *VukoPlugins_GetEditorForNewChannel(void);
/* Automatic choice: importance 100 down to 0, list order within one value;
 * imports by test open, exports by fnIsFormatSupported. */
VukoPluginDesc *VukoPlugins_ChooseImportPlugin(const char *pchFileName);
VukoPluginDesc *VukoPlugins_ChooseExportPlugin(VukoExportFormat *pFormat);

/* The export format of a channel-set: its format, channel count and its
 * own key list. */
void VukoExportFormatFromChannelSet(const VukoChannelSet *pChannelSet, VukoExportFormat *pFormat);

/* The open job: opens the file through the plugin (NULL: automatic choice)
 * and builds the channel-set; reports failures with the error box. Returns
 * the new channel-set or NULL. */
VukoChannelSet *VukoPlugins_OpenFile(const char *pchFileName, VukoPluginDesc *pImportPlugin);

/* About (8000..8999) and Configure (9000..9999) menu commands; 1 when the id
 * belongs to a plugin item and the plugin was called. */
int32_t VukoPlugins_MenuCommand(int32_t iItemID, HWND hwndOwner);

/* fnPrepareForShutdown / fnUninitialize of every plugin, in list order. */
void VukoPlugins_PrepareAllForShutdown(void);
void VukoPlugins_UninitializeAll(HWND hwndOwner);

#endif
