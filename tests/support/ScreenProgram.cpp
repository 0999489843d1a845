/* See ScreenProgram.h. */
#include "ScreenProgram.h"

#include <QApplication>
#include <QMainWindow>
#include <QTest>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "VukoChannelSets.h"
#include "VukoConfig.h"
#include "VukoHelpers.h"
#include "VukoMainWindow.h"
#include "VukoMemory.h"
#include "VukoPMQt.h"
#include "VukoPlugins.h"
#include "VukoPopupMenu.h"
#include "VukoScreen.h"
#include "VukoScreenHooks.h"
#include "VukoWorker.h"

namespace ScreenProgram {

namespace {

std::string g_strTempDir;
// RecordBox appends and TakeMessageBoxTexts swaps under this lock, so a box raised on another
// thread cannot disturb a test that is collecting the texts.
std::mutex g_mtxBoxes;
std::vector<std::string> g_aBoxes;

// Answers at once instead of blocking: Yes when the style has a VUKO_MB_YESNO bit, otherwise OK,
// so code that asks for confirmation goes on down the confirmed path. A null text is stored as an
// empty string, so the box still counts.
int32_t RecordBox(HWND, const char *pchText, const char *, uint32_t flStyle)
{
    std::lock_guard<std::mutex> Guard(g_mtxBoxes);
    g_aBoxes.push_back(pchText ? pchText : "");
    return (flStyle & VUKO_MB_YESNO) ? VUKO_MBID_YES : VUKO_MBID_OK;
}

} // namespace

void Start(const std::vector<std::string> &aPluginLibraries)
{
    // mkdtemp overwrites the six X characters in place, so this has to be a writable array and not
    // a pointer to a literal.
    char achTemplate[] = "/tmp/vuko-screen-test-XXXXXX";
    g_strTempDir = mkdtemp(achTemplate);
    const std::string strConfig = g_strTempDir + "/config";
    const std::string strPlugins = g_strTempDir + "/Plugins";
    mkdir(strConfig.c_str(), 0700);
    mkdir(strPlugins.c_str(), 0700);
    // copy_file with its default options refuses to overwrite, so two libraries with the same file
    // name make the second copy throw.
    for (const std::string &strLibrary : aPluginLibraries)
        std::filesystem::copy_file(strLibrary,
                                   strPlugins + "/" + std::filesystem::path(strLibrary).filename().string());
    setenv("VUKO_CONFIG_DIR", strConfig.c_str(), 1);
    // Qt picks its platform when the QApplication is constructed, so this must be set before that;
    // "offscreen" needs no display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);

    // QApplication keeps references to argc and argv for as long as it lives, hence the statics.
    static int argc = 1;
    static char achName[] = "screen-test";
    static char *argv[] = {achName, nullptr};
    auto *pApplication = new QApplication(argc, argv);
    // Otherwise Qt would ask the application to quit as soon as the last visible window is closed.
    pApplication->setQuitOnLastWindowClosed(false);
    VukoInitInterfaceThread();
    // Hooked before the modules start, so that boxes raised during start-up are recorded too.
    VukoSetMessageBoxHook(RecordBox);

    VukoMemory_Initialize();
    VukoConfig_Load();
    VukoPlugins_Initialize();
    VukoChannelSets_Initialize();
    Initialize_Screen();
    VukoWorker_Initialize();
    Initialize_PopupMenu();
    VukoMainWindow_Create();
    SetClientSize(800, 600);
    VukoMainWindow_SetPluginDirectory(strPlugins);
    VukoMainWindow_PostStartUp();
    // Loading is finished by the event loop, so it is pumped here, for at most WaitUntil's default
    // time, before the first test looks for a plugin.
    WaitUntil([] { return VukoMainWindow_PluginsLoaded() != 0; });
}

void Stop(void)
{
    // Must come first: deleting relies on Settle, which needs the worker and the screen still
    // running. The calls after it take the modules down in the reverse order of Start.
    DeleteAllChannelSets();
    Settle();
    VukoMainWindow_Destroy();
    VukoPlugins_PrepareAllForShutdown();
    Uninitialize_PopupMenu();
    VukoWorker_Uninitialize();
    Uninitialize_Screen();
    VukoChannelSets_Uninitialize();
    VukoPlugins_Uninitialize();
    // Last, because the copied plugin libraries lie in this directory.
    std::filesystem::remove_all(g_strTempDir);
}

QWidget *Frame(void) { return VukoMainWindow_QueryFrameWidget(); }

QWidget *Client(void) { return VukoScreen_QueryMainClient(); }

void SetClientSize(int32_t iWidth, int32_t iHeight)
{
    QWidget *pFrame = Frame();
    // The frame grows by what the client lacks: with a client of 780x560 in a frame of 800x620,
    // asking for 800x600 resizes the frame to 820x660. The layout may answer with another size, so
    // the result is measured again, at most four times.
    for (int i = 0; i < 4 && Client()->size() != QSize(iWidth, iHeight); i++) {
        pFrame->resize(pFrame->width() + iWidth - Client()->width(),
                       pFrame->height() + iHeight - Client()->height());
        QCoreApplication::processEvents();
    }
}

bool WaitUntil(const std::function<bool()> &fn, int32_t iTimeoutMs)
{
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    // The condition is tested before any event is processed, so one that already holds returns at
    // once, and one that comes true during the last wait still counts.
    while (!fn()) {
        if (std::chrono::steady_clock::now() > tEnd)
            return false;
        QTest::qWait(2);
    }
    return true;
}

void Settle(void)
{
    // One round is not enough: a handler run by the event loop can queue a new job, which in turn
    // posts again.
    for (int iRound = 0; iRound < 3; iRound++) {
        /* The worker may wait for windows that only the event loop makes. */
        std::atomic<bool> bDone{false};
        // The wait for the jobs blocks, so it gets its own thread while this one keeps processing
        // events.
        std::thread Waiter([&bDone] {
            VukoWorker_WaitForQueuedJobs();
            bDone = true;
        });
        WaitUntil([&bDone] { return bDone.load(); });
        // The lambda refers to bDone, which lives only for this round, so the thread has to end
        // before the round does.
        Waiter.join();
        /* Posts, and retries of work put off while the list lock was busy. */
        QTest::qWait(60);
    }
}

VukoChannelSet *NewChannelSet(int32_t iChannels, int64_t i64Length, const char *pchName,
                              int32_t iFrequency)
{
    Settle();
    const VukoFormat Format{iFrequency, 16, 1};
    VukoChannelSet *pSet = nullptr;
    if (CreateChannelSet(&pSet, &Format, iChannels, pchName, nullptr) != VUKO_NO_ERROR)
        return nullptr;
    std::vector<VukoSample> aSamples(static_cast<size_t>(i64Length));
    int32_t c = 0;
    // c counts places in the list, not channel ids, so it matches the index that ChannelAt takes:
    // sample 5 of the second channel is 2000005. The one buffer is refilled completely for each
    // channel.
    for (VukoChannel *p = pSet->pChannelListHead; p; p = p->pNext, c++) {
        for (int64_t i = 0; i < i64Length; i++)
            aSamples[static_cast<size_t>(i)] = SampleValue(c, i);
        int64_t i64Done = 0;
        InsertSamples(p, 0, i64Length, aSamples.data(), &i64Done);
    }
    VukoScreenHooks_Redraw();
    Settle();
    return pSet;
}

void DeleteAllChannelSets(void)
{
    Settle();
    // Takes the head until the list is empty. A refused delete leaves the set in place; Settle
    // lets pending work finish and the same set is tried again.
    while (pChannelSetListHead)
        if (DeleteChannelSet(pChannelSetListHead) != VUKO_NO_ERROR)
            Settle();
    Settle();
}

std::vector<VukoSample> ReadChannel(VukoChannel *pChannel)
{
    std::vector<VukoSample> aSamples(static_cast<size_t>(pChannel->i64Length));
    int64_t i64Read = 0;
    ReadSamples(pChannel, 0, pChannel->i64Length, aSamples.data(), &i64Read);
    // Cut to the count really read, so a short read shows up as a shorter vector and not as
    // trailing zeros.
    aSamples.resize(static_cast<size_t>(i64Read));
    return aSamples;
}

VukoChannel *ChannelAt(VukoChannelSet *pChannelSet, int32_t iIndex)
{
    VukoChannel *p = pChannelSet->pChannelListHead;
    // An index past the end gives null; 0 or a negative one gives the head.
    while (p && iIndex-- > 0)
        p = p->pNext;
    return p;
}

QWidget *WindowOf(VukoChannelSet *pChannelSet)
{
    // A window's object name is its id in decimal. Only direct children are searched, so a control
    // deeper down with the same number is not mistaken for the set's window.
    return Client()->findChild<QWidget *>(QString::number(pChannelSet->iChannelSetID),
                                          Qt::FindDirectChildrenOnly);
}

QWidget *Child(QWidget *pWindow, int32_t iID)
{
    // Passing null through lets lookups be chained: DrawWindowOf gives null when the set has no
    // window.
    return pWindow ? pWindow->findChild<QWidget *>(QString::number(iID)) : nullptr;
}

QWidget *DrawWindowOf(VukoChannel *pChannel)
{
    return Child(WindowOf(pChannel->pChannelSet), 5500 + pChannel->iChannelID);
}

QString TextOf(QWidget *pWindow, int32_t iID)
{
    QWidget *pChild = Child(pWindow, iID);
    // Read as a Qt property, so it works for labels, buttons and entry fields alike; a missing
    // child or property gives an empty string.
    return pChild ? pChild->property("text").toString() : QString();
}

std::vector<std::string> TakeMessageBoxTexts(void)
{
    std::lock_guard<std::mutex> Guard(g_mtxBoxes);
    std::vector<std::string> aBoxes;
    // The swap also empties the record, so the next call returns only boxes shown after this one.
    aBoxes.swap(g_aBoxes);
    return aBoxes;
}

std::string PluginLibrary(const char *pchName)
{
    return std::string(VUKO_PLUGIN_DIR) + "/" + pchName + ".so";
}

} // namespace ScreenProgram
