/* Playback latency through the real plugin and the real audio device, with
 * SDL's disk driver in real time (SDL_AUDIODRIVER=disk unless set):
 *
 *   start   the play action until the first buffer is handed to the device
 *           (and, within it, opening and setting up the device);
 *   queued  a buffer's write until its completion, in the steady state:
 *           the audio that is queued ahead of what the feeder writes;
 *   stop    the stop action until it returned.
 *
 * The plugin's calls of VukoAudioOpen, VukoAudioSetFormat and VukoAudioWrite
 * reach the wrappers below first (the program exports them); each wrapper
 * notes the time and calls the platform's function. Medians over the runs,
 * for the default buffers and two other settings.
 *
 *   bench_playback [RUNS] */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ProcPlaybackIDs.h"
#include "VukoAudio.h"
#include "VukoChannelSets.h"
#include "VukoHelpers.h"
#include "VukoMemory.h"
#include "VukoPlatform.h"
#include "VukoScreenHooks.h"
#include "VukoServicesTable.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Guards the times, the flag, the map and the list below, which the wrappers and TimedDone fill
// while PlayOnce resets, waits on and reads them.
std::mutex g_mtx;
std::condition_variable g_cv;
Clock::time_point g_tOpen, g_tFormatDone, g_tFirstWrite;
bool g_bFirstWrite = false;
std::map<int32_t, Clock::time_point> g_aWritten; /* buffer -> its last write */
// In milliseconds and in order of completion; PlayOnce empties it before each run.
std::vector<double> g_aQueued;
PFNVUKOAUDIODONE g_pfnPluginDone = nullptr;

template <typename F> F Real(const char *pchName)
{
    // RTLD_NEXT searches the objects after this program, so it finds the platform's function. A
    // plain call by name would reach the wrapper again and recurse without end.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, pchName));
}

// Registered in place of the plugin's own callback: it takes the figure, wakes PlayOnce and then
// passes the completion on with the same arguments.
void TimedDone(HAUDIO hAudio, int32_t iBuffer, void *pUser)
{
    {
        std::lock_guard<std::mutex> lk(g_mtx);
        auto it = g_aWritten.find(iBuffer);
        // A completion whose buffer has no write noted since the last reset gives no figure.
        if (it != g_aWritten.end())
            g_aQueued.push_back(Ms(Clock::now() - it->second));
        g_cv.notify_all();
    }
    // Called with g_mtx released: a plugin that writes its next buffer from inside the callback
    // enters VukoAudioWrite, which takes the same non-recursive mutex.
    g_pfnPluginDone(hAudio, iBuffer, pUser);
}

} // namespace

extern "C" {

int32_t VukoAudioOpen(int32_t iDevice, HAUDIO *phAudio, char *pchError, size_t cbError)
{
    static auto pfn = Real<int32_t (*)(int32_t, HAUDIO *, char *, size_t)>("VukoAudioOpen");
    {
        std::lock_guard<std::mutex> lk(g_mtx);
        g_tOpen = Clock::now();
    }
    return pfn(iDevice, phAudio, pchError, cbError);
}

int32_t VukoAudioSetFormat(HAUDIO hAudio, int32_t iFrequency, int32_t iBits, int32_t iChannels,
                           PFNVUKOAUDIODONE pfnDone, void *pUser, char *pchError, size_t cbError)
{
    static auto pfn = Real<int32_t (*)(HAUDIO, int32_t, int32_t, int32_t, PFNVUKOAUDIODONE, void *, char *,
                                       size_t)>("VukoAudioSetFormat");
    // Stored before the real call, so that TimedDone has a target as soon as the device knows
    // about it.
    g_pfnPluginDone = pfnDone;
    int32_t rc = pfn(hAudio, iFrequency, iBits, iChannels, TimedDone, pUser, pchError, cbError);
    std::lock_guard<std::mutex> lk(g_mtx);
    // Taken after the real call, whereas g_tOpen is taken before the open, so their difference
    // covers both calls and whatever the plugin does between them.
    g_tFormatDone = Clock::now();
    return rc;
}

int32_t VukoAudioWrite(HAUDIO hAudio, int32_t iBuffer)
{
    static auto pfn = Real<int32_t (*)(HAUDIO, int32_t)>("VukoAudioWrite");
    {
        std::lock_guard<std::mutex> lk(g_mtx);
        // The time and the map entry are set before the real call, because the buffer's completion
        // may arrive on another thread before that call returns.
        const Clock::time_point t = Clock::now();
        if (!g_bFirstWrite) {
            g_bFirstWrite = true;
            g_tFirstWrite = t;
        }
        // Buffers are reused, so a new write replaces the old time and a completion is measured
        // against the latest write.
        g_aWritten[iBuffer] = t;
        g_cv.notify_all();
    }
    return pfn(hAudio, iBuffer);
}

} // extern "C"

namespace {

struct Plugin {
    HMODULE hmod = nullptr;
    VukoPluginDesc Desc{};
};

bool LoadPlugin(Plugin *p)
{
    char achError[512] = "";
    std::string strPath = std::string(VUKO_PLUGIN_DIR) + "/proc_playback.so";
    void *pfn = nullptr;
    if (VukoLoadModule(strPath.c_str(), &p->hmod, achError, sizeof(achError)) != VUKO_NO_ERROR ||
        VukoQueryProcAddr(p->hmod, VUKO_PLUGIN_ENTRY_NAME, &pfn) != VUKO_NO_ERROR) {
        fprintf(stderr, "cannot load %s: %s\n", strPath.c_str(), achError);
        return false;
    }
    p->Desc.hmodDLL = p->hmod;
    if (!reinterpret_cast<PFNVUKOGETPLUGININFO>(pfn)(sizeof(VukoPluginDesc), &p->Desc, VUKO_HOST_VERSION_MAJOR,
                                                     VUKO_HOST_VERSION_MINOR))
        return false;
    VukoPluginHelpers Helpers;
    VukoHelpers_FillHelpersTable(&Helpers);
    return p->Desc.fnInitialize(nullptr, &Helpers) != 0;
}

// Runs one of the plugin's menu actions with the channel-set list locked, and returns the plugin's
// result.
int32_t Action(Plugin &p, int32_t iEntryID, VukoChannelSet *pSet)
{
    VukoPopupMenuContext Context{pSet, nullptr, pChannelSetListHead};
    VukoChannelSets_LockList();
    int32_t iResult = p.Desc.TypeSpecific.Processor.fnDoPopupMenuAction(iEntryID, &Context, nullptr);
    VukoChannelSets_UnlockList();
    return iResult;
}

// Sorts its own copy, so the caller's order stays. 11 values give the sixth, an even count gives
// the upper of the two middle ones, and no values give 0.
double Median(std::vector<double> a)
{
    if (a.empty())
        return 0;
    std::sort(a.begin(), a.end());
    return a[a.size() / 2];
}

// Start, open and stop get one value per run, but aQueued gets one per completion kept, so its
// median is over the completions of all runs together.
struct Figures {
    std::vector<double> aStart, aOpen, aQueued, aStop;
};

/* One playback: start, wait for nCompletions steady-state completions, stop. */
bool PlayOnce(Plugin &p, VukoChannelSet *pSet, size_t nCompletions, Figures *pFigures)
{
    {
        // Must come before the action: a flag and figures left from the previous run would end the
        // wait below at once, with old times.
        std::lock_guard<std::mutex> lk(g_mtx);
        g_bFirstWrite = false;
        g_aWritten.clear();
        g_aQueued.clear();
    }
    const Clock::time_point t0 = Clock::now();
    if (Action(p, PLAYBACK_ENTRY_WHOLE_CHANNELSET, pSet) != 1)
        return false;
    std::vector<double> aQueued;
    {
        std::unique_lock<std::mutex> lk(g_mtx);
        // The condition is checked before sleeping, so completions that came before this point are
        // not missed.
        g_cv.wait(lk, [&] { return g_bFirstWrite && g_aQueued.size() >= nCompletions; });
        pFigures->aStart.push_back(Ms(g_tFirstWrite - t0));
        pFigures->aOpen.push_back(Ms(g_tFormatDone - g_tOpen));
        /* The first buffers were written before the device started. */
        aQueued.assign(g_aQueued.begin() + std::min<size_t>(4, g_aQueued.size()), g_aQueued.end());
    }
    pFigures->aQueued.insert(pFigures->aQueued.end(), aQueued.begin(), aQueued.end());
    const Clock::time_point tStop = Clock::now();
    // Called without g_mtx, since completions that arrive during the stop still need it in
    // TimedDone.
    Action(p, PLAYBACK_ENTRY_STOP, pSet);
    pFigures->aStop.push_back(Ms(Clock::now() - tStop));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const int iRuns = argc > 1 ? atoi(argv[1]) : 11;
    char achDir[] = "/tmp/vuko-benchplay-XXXXXX";
    if (!mkdtemp(achDir))
        return 1;
    const std::string strDir = achDir;
    setenv("VUKO_CONFIG_DIR", achDir, 1);
    setenv("SDL_AUDIODRIVER", getenv("SDL_AUDIODRIVER") ? getenv("SDL_AUDIODRIVER") : "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (strDir + "/capture.raw").c_str(), 1);
    /* The plugin's log would drown the figures. */
    fflush(stdout);
    // Duplicated before stdout is redirected, so the report still reaches the original output.
    int fdReport = dup(STDOUT_FILENO);
    FILE *pReport = fdopen(fdReport, "w");
    freopen("/dev/null", "w", stdout);

    VukoMemory_Initialize();
    VukoChannelSets_Initialize();
    VukoScreenHooks_Install(nullptr);
    VukoChannelSet *pSet = nullptr;
    VukoFormat Format{44100, 16, 1};
    CreateChannelSet(&pSet, &Format, 2, "Bench", nullptr);
    std::vector<VukoSample> aSamples(10 * 44100);
    // A ramp whose top 16 bits run from 256 to 1255 and start again every 1000 samples.
    for (size_t i = 0; i < aSamples.size(); i++)
        aSamples[i] = static_cast<VukoSample>((0x100 + i % 1000) << 16);
    for (VukoChannel *pChannel = pSet->pChannelListHead; pChannel; pChannel = pChannel->pNext) {
        int64_t i64Written = 0;
        WriteSamples(pChannel, 0, static_cast<int64_t>(aSamples.size()), aSamples.data(), &i64Written);
    }

    struct Setting {
        int32_t iNumBufs, iBufSize;
    };
    fprintf(pReport, "driver %s, 44100 Hz 16-bit stereo output, medians of %d runs\n",
            getenv("SDL_AUDIODRIVER"), iRuns);
    fprintf(pReport, "%-14s %12s %12s %14s %14s %10s\n", "buffers", "start [ms]", "open [ms]",
            "queued [ms]", "N*S/rate [ms]", "stop [ms]");
    for (const Setting &s : {Setting{2, 8192}, Setting{2, 4096}, Setting{4, 8192}}) {
        // The stream is a temporary, closed at the end of this statement, so the settings are on
        // disk before the plugin is loaded afresh.
        std::ofstream(strDir + "/proc_playback.cfg")
            << "DART_iNumBufs = " << s.iNumBufs << "\nDART_iBufSize = " << s.iBufSize << "\n";
        Plugin p;
        if (!LoadPlugin(&p)) {
            fprintf(stderr, "the playback plugin did not initialise\n");
            return 1;
        }
        Figures f;
        // Each run waits for 4 + 3N completions: 10 for two buffers, 16 for four. PlayOnce drops
        // the first 4, which leaves at least three per buffer.
        for (int i = 0; i < iRuns; i++)
            if (!PlayOnce(p, pSet, 4 + 3 * static_cast<size_t>(s.iNumBufs), &f)) {
                fprintf(stderr, "playback did not start\n");
                return 1;
            }
        p.Desc.fnUninitialize(nullptr);
        VukoFreeModule(p.hmod);
        char achBuffers[32];
        snprintf(achBuffers, sizeof(achBuffers), "%d x %d", s.iNumBufs, s.iBufSize);
        // The fifth column is the time the buffers hold at 44100 * 2 channels * 2 bytes = 176400
        // bytes per second: 2 x 8192 gives 92.9 ms, to compare with the measured queue.
        fprintf(pReport, "%-14s %12.2f %12.2f %14.1f %14.1f %10.1f\n", achBuffers, Median(f.aStart),
                Median(f.aOpen), Median(f.aQueued), 1000.0 * s.iNumBufs * s.iBufSize / 176400.0,
                Median(f.aStop));
        fflush(pReport);
    }
    VukoChannelSets_Uninitialize();
    std::filesystem::remove_all(strDir);
    return 0;
}
