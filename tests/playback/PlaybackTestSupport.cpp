/*
 * Puts recording hooks between a plugin and the engine's services, and starts playbacks and waits
 * for their end. The hooks pass each call on to the real service, but can hold reads back or run a
 * test's action after a chosen marker move. Their state is shared by the whole process under one
 * mutex, so a test has to call Reset() to begin with empty records. Table() has to come before any
 * hooked call, because it stores the real services.
 */
#include "PlaybackTestSupport.h"

#include <stdlib.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "VukoHelpers.h"
#include "VukoPlatform.h"
#include "VukoServicesTable.h"

namespace {

std::string ConfigDir(void)
{
    const char *pchDir = getenv("VUKO_CONFIG_DIR");
    return pchDir ? pchDir : "";
}

std::mutex g_mtx;
std::condition_variable g_cvHeld;
bool g_bHeld = false;
std::vector<ReadCall> g_aReads;
std::map<VukoChannel *, std::vector<int64_t>> g_aMarkers;
int32_t g_iMarkerCalls = 0;
int32_t g_iActionCall = 0;
std::function<void()> g_pfnAction;
// The unhooked services; the hooks call through these, since going through the changed table would
// lead back to themselves.
VukoPluginHelpers g_Real;

int32_t HookedRead(VukoChannel *pChannel, int64_t i64Pos, int64_t i64Count, VukoSample *pBuffer,
                   int64_t *pi64Read)
{
    {
        std::unique_lock<std::mutex> lk(g_mtx);
        g_aReads.push_back({pChannel, i64Pos, i64Count});
        // The call is recorded before the wait, so Reads() shows a read that is still being held.
        // The wait gives up the mutex, which lets Release() get in.
        g_cvHeld.wait(lk, [] { return !g_bHeld; });
    }
    // Outside the lock, so a slow read does not block the other hooks or the test.
    return g_Real.ReadSamples(pChannel, i64Pos, i64Count, pBuffer, pi64Read);
}

int32_t HookedSetCurrentPosition(VukoChannel *pChannel, int64_t i64Position)
{
    int32_t rc = g_Real.SetCurrentPosition(pChannel, i64Position);
    std::function<void()> pfn;
    {
        std::lock_guard<std::mutex> lk(g_mtx);
        g_aMarkers[pChannel].push_back(i64Position);
        // Equality makes the action run once. The count is at least 1 here, so an iActionCall of 0
        // means no action.
        if (++g_iMarkerCalls == g_iActionCall)
            pfn = g_pfnAction;
    }
    // Runs without the mutex, because the action may call ServiceHooks itself and would otherwise
    // lock up.
    if (pfn)
        pfn();
    return rc;
}

} // namespace

std::string UseDiskAudio(void) { return UseDiskAudioIn(ConfigDir()); }

std::string UserConfigPath(void) { return ConfigDir() + "/proc_playback.cfg"; }

void WriteUserConfig(const std::vector<std::string> &aLines)
{
    WriteUserConfigAt(UserConfigPath(), aLines);
}

VukoPluginHelpers ServiceHooks::Table()
{
    VukoHelpers_FillHelpersTable(&g_Real);
    VukoPluginHelpers Helpers = g_Real;
    Helpers.ReadSamples = HookedRead;
    Helpers.SetCurrentPosition = HookedSetCurrentPosition;
    return Helpers;
}

// Also ends a hold and wakes waiting reads, so a feeder is not left standing after a test.
void ServiceHooks::Reset()
{
    std::lock_guard<std::mutex> lk(g_mtx);
    g_bHeld = false;
    g_aReads.clear();
    g_aMarkers.clear();
    g_iMarkerCalls = 0;
    g_iActionCall = 0;
    g_pfnAction = nullptr;
    g_cvHeld.notify_all();
}

void ServiceHooks::Hold()
{
    std::lock_guard<std::mutex> lk(g_mtx);
    g_bHeld = true;
}

void ServiceHooks::Release()
{
    std::lock_guard<std::mutex> lk(g_mtx);
    g_bHeld = false;
    g_cvHeld.notify_all();
}

void ServiceHooks::AfterMarkerMove(int32_t iCall, std::function<void()> pfn)
{
    std::lock_guard<std::mutex> lk(g_mtx);
    // Moves are counted from the last Reset(), not from this call; a number already passed never
    // triggers.
    g_iActionCall = iCall;
    g_pfnAction = std::move(pfn);
}

std::vector<ReadCall> ServiceHooks::Reads()
{
    std::lock_guard<std::mutex> lk(g_mtx);
    return g_aReads;
}

std::vector<int64_t> ServiceHooks::MarkerMoves(VukoChannel *pChannel)
{
    std::lock_guard<std::mutex> lk(g_mtx);
    // Adds an empty list for a channel without moves, so this changes the map and needs the lock.
    return g_aMarkers[pChannel];
}

void WaitUntilNotBusy(VukoChannelSet *pChannelSet)
{
    // The counter is changed by other threads, hence the atomic load. There is no time limit.
    while (__atomic_load_n(&pChannelSet->iBusyCounter, __ATOMIC_ACQUIRE) > 0)
        VukoSleep(2);
}

int32_t PlayAndWait(ProcessorPlugin &Plugin, int32_t iEntryID, VukoPopupMenuContext Context)
{
    int32_t iResult = Plugin.Action(iEntryID, &Context);
    // A context may name just a channel; its set is then the one to wait for.
    VukoChannelSet *pSet = Context.pChannelSet ? Context.pChannelSet : Context.pChannel->pChannelSet;
    WaitUntilNotBusy(pSet);
    /* The halt finishes the playback before it clears its state. */
    auto Playing = [&] {
        std::vector<MenuEntry> aTop = Plugin.Entries(0, &Context);
        // Entry 7 at the top of the popup is taken as the sign that the plugin still considers
        // itself playing.
        return !aTop.empty() && aTop[0].iEntryID == 7;
    };
    while (Playing())
        VukoSleep(2);
    return iResult;
}

std::vector<VukoSample> Tagged(int32_t iChannel, int64_t i64Length)
{
    std::vector<VukoSample> a(static_cast<size_t>(i64Length));
    // Channel 1 at position 0x1234 gives 0x02123400. Positions repeat after 65536 samples.
    for (int64_t i = 0; i < i64Length; i++)
        a[static_cast<size_t>(i)] =
            static_cast<VukoSample>((static_cast<uint32_t>(iChannel + 1) << 24) | static_cast<uint32_t>((i & 0xffff) << 8));
    return a;
}
