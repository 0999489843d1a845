/* The Vuko program: start-up, the interface thread (the Qt event loop of
 * the main thread) and shutdown.
 *
 * Usage: Vuko [FILE...]  -- the files are opened after the plugins are
 * loaded, as File, Open does with the automatic plugin choice. */
#include <QApplication>

#include <inttypes.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "VukoChannelSets.h"
#include "VukoConfig.h"
#include "VukoFrameRegulation.h"
#include "VukoHelpers.h"
#include "VukoLog.h"
#include "VukoMainWindow.h"
#include "VukoMemory.h"
#include "VukoPeaks.h"
#include "VukoPlugins.h"
#include "VukoPopupMenu.h"
#include "VukoScratchStore.h"
#include "VukoScreen.h"
#include "VukoWorker.h"

namespace {

struct ModuleStart {
    int32_t (*pfnInitialize)(void);
    const char *pchFailure;
};

void InitializeModules(void)
{
    VukoLog("Initializing modules!\n");
    /* Scratch folders of runs that ended without cleaning up go first. */
    VukoScratch_SetBaseFolder(VukoConfiguration.Scratch_achBaseFolder);
    VukoScratch_Initialize();
    const ModuleStart aModules[] = {
        {VukoFrameRegulation_Initialize, "Warning!\nCould not initialize Frame Regulation library!"},
        {VukoPlugins_Initialize, "Warning!\nCould not initialize Plugin list!"},
        {VukoChannelSets_Initialize, "Warning!\nCould not initialize list of Channel-sets!"},
        {Initialize_Screen, "Warning!\nCould not initialize Screen module!"},
        {VukoWorker_Initialize, "Warning!\nCould not initialize Worker thread!"},
        {Initialize_PopupMenu, "Warning!\nCould not initialize Popup Menu module!"},
    };
    for (const ModuleStart &Module : aModules)
        if (!Module.pfnInitialize())
            VukoErrorMsg(Module.pchFailure);
}

void UninitializeModules(void)
{
    VukoLog("Uninitializing modules!\n");
    Uninitialize_PopupMenu();
    VukoWorker_Uninitialize();
    Uninitialize_Screen();
    VukoScratch_PrepareForExit();
    VukoChannelSets_Uninitialize();
    VukoPeaks_Uninitialize();
    VukoPlugins_Uninitialize();
    VukoFrameRegulation_Uninitialize();
    VukoScratch_Uninitialize();
}

void ReportMemory(void)
{
    const int64_t i64Peak = VukoMemory_QueryPeakTotal();
    VukoLog("Maximum amount of memory used (not counting the plugins):\n  %" PRId64
            " Bytes = %" PRId64 " KBytes = %" PRId64 " MBytes\n",
            i64Peak, i64Peak / 1024, i64Peak / 1048576);
    /* Written samples are not in the heap: they live in the scratch store. */
    const int64_t i64Scratch = VukoScratch_QueryPeakBytes();
    VukoLog("Maximum size of the scratch store:\n  %" PRId64 " Bytes = %" PRId64
            " KBytes = %" PRId64 " MBytes\n",
            i64Scratch, i64Scratch / 1024, i64Scratch / 1048576);
    dbg_ReportMemoryLeak();
    VukoMemory_Uninitialize();
}

} // namespace

int main(int argc, char *argv[])
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
    VukoLog("Starting %s version %s\n", pchVukoProgramTitle, pchVukoProgramVersion);
    VukoLog("Compilation date: %s %s\n", pchVukoBuildDate, pchVukoBuildTime);
    VukoMemory_Initialize();
    VukoLog("Loading configuration...\n");
    VukoConfig_Load();

    auto *pApplication = new QApplication(argc, argv);
    pApplication->setApplicationName("Vuko");
    pApplication->setQuitOnLastWindowClosed(false);
    /* The main thread runs the event loop: it is the interface thread, also
     * for the warnings of the module initialisation. */
    VukoInitInterfaceThread();
    std::vector<std::string> aFiles;
    const QStringList aArguments = QCoreApplication::arguments();
    for (qsizetype i = 1; i < aArguments.size(); i++)
        aFiles.push_back(aArguments[i].toLocal8Bit().toStdString());

    InitializeModules();
    /* Opened files get their peak summaries from here on. */
    VukoPeaks_SetFolderLimit((int64_t)VukoConfiguration.Peaks_iFolderMiB << 20);
    VukoPeaks_Initialize();

    if (VukoMainWindow_Create()) {
        VukoLog("Main Initialization done!\n");
        VukoMainWindow_SetFilesToOpen(aFiles);
        VukoMainWindow_PostStartUp();
        QApplication::exec();
        VukoMainWindow_Destroy();
    }

    VukoLog("Shutting down\n");
    VukoLog("Preparing plugins for shutdown.\n");
    VukoPlugins_PrepareAllForShutdown();
    UninitializeModules();
    VukoLog("Uninitializing PM!\n");
    delete pApplication;
    ReportMemory();
    VukoLog("Everything done! Bye!\n");
    return 0;
}
