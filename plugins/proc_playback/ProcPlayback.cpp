/* proc_playback: the "Playback plugin". Plays a channel or a channel-set,
 * whole or its selected area, through the audio output device, and keeps
 * its own configuration with a notebook dialog. */
#include <dlfcn.h>
#include <limits.h>
#include <string.h>

#include <string>

#include "PlaybackActions.h"
#include "PlaybackConfig.h"
#include "PlaybackDialog.h"
#include "PlaybackEngine.h"
#include "ProcPlaybackIDs.h"
#include "VukoAudio.h"
#include "VukoLog.h"
#include "VukoPM.h"
#include "VukoPlugin.h"
#include "VukoPluginKit.h"

namespace {

constexpr int32_t kLowestHostMinor = 69;
// Set in Vuko_GetPluginInfo and handed to the configuration dialog.
HMODULE g_hmodPlugin = nullptr;

/* The directory of this library, where the shipped configuration lies. */
std::string PluginDirectory(void)
{
    Dl_info Info;
    // Looks up the address of this very function, which yields the file the code was loaded from,
    // not the host program. A path such as "/opt/vuko/playback.so" gives "/opt/vuko", a bare file
    // name gives ".", and a failed lookup gives an empty string.
    if (!dladdr(reinterpret_cast<void *>(&PluginDirectory), &Info) || !Info.dli_fname)
        return std::string();
    std::string strPath = Info.dli_fname;
    size_t iSlash = strPath.rfind('/');
    return iSlash == std::string::npos ? std::string(".") : strPath.substr(0, iSlash);
}

// Asks for the audio driver each time the box is opened; a failed query and an empty name both
// show as no driver available. The date and time are those at which this source file was compiled.
void AboutPlugin(HWND hwndOwner)
{
    char achDriver[64] = "";
    std::string strOutput = "SDL2 audio";
    if (VukoAudioQueryDriverName(achDriver, sizeof(achDriver)) && achDriver[0])
        strOutput += std::string(" (") + achDriver + ")";
    else
        strOutput += " (no audio driver available)";
    std::string strText = "Playback plugin v1.0 for Vuko\n\nCurrently supported outputs:\n    - " +
                          strOutput + "\n\nCompilation date: " __DATE__ " " __TIME__;
    VukoPluginShowAbout(hwndOwner, strText.c_str(), VUKO_PLUGIN_ABOUT_TITLE(PLAYBACK_PLUGIN_NAME));
}

void ConfigurePlugin(HWND hwndOwner) { PlaybackRunConfigDialog(hwndOwner, g_hmodPlugin); }

// Refuses to start without the helpers. They are copied by value, so the host's structure is not
// needed through this pointer later. The configuration is loaded here because StartPlayback and
// the dialog work with the settings afterwards.
int32_t Initialize(HWND, VukoPluginHelpers *pHelpers)
{
    if (!pHelpers)
        return 0;
    g_PlaybackHelpers = *pHelpers;
    PlaybackConfig_Load(PluginDirectory().c_str());
    return 1;
}

// The end thread runs code of this library, so it must have finished before the library can be
// unloaded. Uninitialize calls the same function again; if nothing was started in between, that
// second call finds no playback and no thread handle and does nothing.
void PrepareForShutdown(void) { PlaybackShutdown(); }

void Uninitialize(HWND) { PlaybackShutdown(); }

} // namespace

void PlaybackErrorMsg(const char *pchMessage)
{
    VukoPluginShowError(pchMessage, "Playback plugin error");
}

// The text goes to the log before the box is shown, so it is on record even while the box is still
// waiting for an answer.
void PlaybackWarningMsg(const char *pchMessage)
{
    VukoLog("WarningMsg: %s\n", pchMessage);
    VukoMessageBox(HWND_DESKTOP, pchMessage, "Playback plugin warning",
                   VUKO_MB_OK | VUKO_MB_WARNING | VUKO_MB_MOVEABLE);
}

VUKO_PLUGIN_EXPORT int32_t Vuko_GetPluginInfo(int32_t iDescSize, VukoPluginDesc *pPluginDesc,
                                              int32_t iHostVersionMajor,
                                              int32_t iHostVersionMinor)
{
    // When the description is refused, the function returns 0 without filling in the processor
    // part or taking over the module handle. Members not named in this initializer get their
    // default values.
    if (!VukoPluginDescribe(iDescSize, pPluginDesc, iHostVersionMajor, iHostVersionMinor,
                            kLowestHostMinor,
                            {.pchName = PLAYBACK_PLUGIN_NAME,
                             .iPluginImportance = 100,
                             .iPluginType = VUKO_PLUGIN_TYPE_PROCESSOR,
                             .fnAboutPlugin = AboutPlugin,
                             .fnConfigurePlugin = ConfigurePlugin,
                             .fnInitialize = Initialize,
                             .fnPrepareForShutdown = PrepareForShutdown,
                             .fnUninitialize = Uninitialize}))
        return 0;
    // Cleared first, so that processor callbacks which are not set below are null instead of
    // holding leftover values.
    pPluginDesc->TypeSpecific.Processor = {};
    pPluginDesc->TypeSpecific.Processor.fnGetPopupMenuEntries = PlaybackGetPopupMenuEntries;
    pPluginDesc->TypeSpecific.Processor.fnFreePopupMenuEntries = PlaybackFreePopupMenuEntries;
    pPluginDesc->TypeSpecific.Processor.fnDoPopupMenuAction = PlaybackDoPopupMenuAction;
    g_hmodPlugin = pPluginDesc->hmodDLL;
    return 1;
}
