/* VukoPluginKit.h: the parts every plugin writes the same way: the entry
 * point's refusals and common descriptor fields, the kept services table,
 * the standard about box, the error box and the log (VukoLog.h). Header-only: plugins are built with hidden
 * visibility, so each one keeps its own copy, and the about text's
 * __DATE__ and __TIME__ expand in the plugin's own translation unit. */
#ifndef VUKO_PLUGIN_KIT_H
#define VUKO_PLUGIN_KIT_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "VukoLog.h"
#include "VukoPM.h"
#include "VukoPlugin.h"

/* The fields of a descriptor that are not type-specific. Functions left out
 * are not offered. */
struct VukoPluginCommon {
    const char *pchName;
    int32_t iPluginImportance;
    int32_t iPluginType;
    void (*fnAboutPlugin)(HWND hwndOwner) = nullptr;
    void (*fnConfigurePlugin)(HWND hwndOwner) = nullptr;
    int32_t (*fnInitialize)(HWND hwndOwner, VukoPluginHelpers *pHelpers) = nullptr;
    void (*fnPrepareForShutdown)(void) = nullptr;
    void (*fnUninitialize)(HWND hwndOwner) = nullptr;
};

/* The common part of Vuko_GetPluginInfo. Refuses (0, descriptor untouched)
 * a descriptor of another size and a 0.x host older than iLowestHostMinor;
 * otherwise fills the common fields and returns 1, leaving TypeSpecific and
 * hmodDLL to the caller. */
inline int32_t VukoPluginDescribe(int32_t iDescSize, VukoPluginDesc *pPluginDesc,
                                  int32_t iHostVersionMajor, int32_t iHostVersionMinor,
                                  int32_t iLowestHostMinor, const VukoPluginCommon &Common)
{
    if (!pPluginDesc || iDescSize != static_cast<int32_t>(sizeof(VukoPluginDesc)))
        return 0;
    if (iHostVersionMajor == 0 && iHostVersionMinor < iLowestHostMinor)
        return 0;
    strncpy(pPluginDesc->achName, Common.pchName, sizeof(pPluginDesc->achName) - 1);
    pPluginDesc->achName[sizeof(pPluginDesc->achName) - 1] = '\0';
    pPluginDesc->iPluginImportance = Common.iPluginImportance;
    pPluginDesc->iPluginType = Common.iPluginType;
    pPluginDesc->fnAboutPlugin = Common.fnAboutPlugin;
    pPluginDesc->fnConfigurePlugin = Common.fnConfigurePlugin;
    pPluginDesc->fnInitialize = Common.fnInitialize;
    pPluginDesc->fnPrepareForShutdown = Common.fnPrepareForShutdown;
    pPluginDesc->fnUninitialize = Common.fnUninitialize;
    return 1;
}

/* The body of an fnInitialize that only keeps the host's services table:
 * copies it and marks it valid; 0 without a table. */
inline int32_t VukoPluginKeepHelpers(const VukoPluginHelpers *pHelpers, VukoPluginHelpers &Helpers,
                                     bool &bHelpersValid)
{
    if (!pHelpers)
        return 0;
    Helpers = *pHelpers;
    bHelpersValid = true;
    return 1;
}

/* Format keys an import handle still holds (the host did not take them
 * over), deleted through the kept services table. */
inline void VukoPluginDropFormatKeys(VukoOpenHandle *pHandle, const VukoPluginHelpers &Helpers,
                                     bool bHelpersValid)
{
    if (pHandle->pFormatKeys && bHelpersValid)
        Helpers.DeleteAllKeys(&pHandle->pFormatKeys);
}

inline void VukoPluginFreeChannelSetName(VukoOpenHandle *pHandle)
{
    free(pHandle->pchChannelSetName);
    pHandle->pchChannelSetName = nullptr;
}

/* The end of an import's fnClose: its keys, its name and the handle go. */
inline void VukoPluginFreeOpenHandle(VukoOpenHandle *pHandle, const VukoPluginHelpers &Helpers,
                                     bool bHelpersValid)
{
    VukoPluginDropFormatKeys(pHandle, Helpers, bHelpersValid);
    VukoPluginFreeChannelSetName(pHandle);
    free(pHandle);
}

/* Whether an on/off setting of the host is on; off when the host's table
 * has no such setting. */
inline bool VukoPluginSettingIsOn(const VukoPluginHelpers &Helpers, const char *pchKey)
{
    int32_t iValue = 0;
    return Helpers.QueryIntSetting && Helpers.QueryIntSetting(pchKey, &iValue) && iValue != 0;
}

/* fnUninitialize of a plugin that has nothing to release. */
inline void VukoPluginNothingToUninitialize(HWND) {}

inline void VukoPluginShowAbout(HWND hwndOwner, const char *pchText, const char *pchTitle)
{
    VukoMessageBox(hwndOwner, pchText, pchTitle, VUKO_MB_OK | VUKO_MB_INFORMATION | VUKO_MB_MOVEABLE);
}

/* A plugin's error box: logs "ErrorMsg: " and the text, then shows the
 * text in a movable warning box with the plugin's caption. */
inline void VukoPluginShowError(const char *pchMessage, const char *pchCaption)
{
    VukoLog("ErrorMsg: %s\n", pchMessage);
    VukoMessageBox(HWND_DESKTOP, pchMessage, pchCaption, VUKO_MB_OK | VUKO_MB_WARNING | VUKO_MB_MOVEABLE);
}

/* The standard about text of plugin NAME (a string literal); _MORE appends a
 * paragraph. Macros, so the date is the build of the plugin that uses them. */
#define VUKO_PLUGIN_ABOUT_TEXT(NAME) NAME " v1.0 for Vuko\n\nCompilation date: " __DATE__ " " __TIME__
#define VUKO_PLUGIN_ABOUT_TEXT_MORE(NAME, MORE) VUKO_PLUGIN_ABOUT_TEXT(NAME) "\n\n" MORE
#define VUKO_PLUGIN_ABOUT_TITLE(NAME) "About " NAME

/* Shows the standard about box of plugin NAME. */
#define VUKO_PLUGIN_SHOW_ABOUT(hwndOwner, NAME)                                                   \
    VukoPluginShowAbout((hwndOwner), VUKO_PLUGIN_ABOUT_TEXT(NAME), VUKO_PLUGIN_ABOUT_TITLE(NAME))
#define VUKO_PLUGIN_SHOW_ABOUT_MORE(hwndOwner, NAME, MORE)                                        \
    VukoPluginShowAbout((hwndOwner), VUKO_PLUGIN_ABOUT_TEXT_MORE(NAME, MORE),                     \
                        VUKO_PLUGIN_ABOUT_TITLE(NAME))

#endif
