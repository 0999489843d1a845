/* The engine's way to the screen: the installed table of screen functions,
 * the headless table, and the carrying of window requests to the interface
 * thread. */
#include "VukoScreenHooks.h"

#include <inttypes.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "VukoLog.h"
#include "VukoPM.h"
#include "VukoPlatform.h"

namespace {

/* ---- headless screen ---------------------------------------------------- */

struct HeadlessState {
    // Guards the metrics, the client height and the draw heights below; the active channel-set is
    // an atomic outside and needs no lock.
    std::mutex mtx;
    VukoScreenMetrics Metrics{44, 30, 16, 5, 100};
    int32_t iMainClientHeight = 600;
    /* Draw-window heights of the channels whose windows were "created", so
     * that destroying them reports the height a window would have had. */
    std::unordered_map<VukoChannel *, int32_t> DrawHeights;
};

HeadlessState &Headless()
{
    // Built on the first call, and by one thread only if several arrive together, so it does not
    // depend on the order in which static objects of other sources are set up.
    static HeadlessState State;
    return State;
}

std::atomic<VukoChannelSet *> g_pHeadlessActive{nullptr};

void HeadlessQueryMetrics(VukoScreenMetrics *pMetrics)
{
    std::lock_guard<std::mutex> Guard(Headless().mtx);
    *pMetrics = Headless().Metrics;
}

int32_t HeadlessQueryMainClientHeight(void)
{
    std::lock_guard<std::mutex> Guard(Headless().mtx);
    return Headless().iMainClientHeight;
}

HWND HeadlessQueryMainClientWindow(void)
{
    return HWND_DESKTOP;
}

void HeadlessCreateChannelSetWindow(VukoChannelSet *pChannelSet)
{
    // The release store pairs with the acquire load in PostAndWait: a thread that sees 1 there
    // also sees what was written before it.
    __atomic_store_n(&pChannelSet->bWindowCreated, 1, __ATOMIC_RELEASE);
}

void HeadlessCreateChannelWindow(VukoChannel *pChannel, int32_t iDrawHeight)
{
    {
        // The height is recorded before the flag goes up, so whoever sees the flag finds the
        // entry. A second creation for the same channel replaces the height.
        std::lock_guard<std::mutex> Guard(Headless().mtx);
        Headless().DrawHeights[pChannel] = iDrawHeight;
    }
    __atomic_store_n(&pChannel->bWindowCreated, 1, __ATOMIC_RELEASE);
}

void HeadlessDestroyChannelWindows(VukoChannel *pChannel, int32_t *piDrawHeight,
                                   int32_t *piHeaderHeight)
{
    std::lock_guard<std::mutex> Guard(Headless().mtx);
    auto it = Headless().DrawHeights.find(pChannel);
    // No entry means that no window was "created", or that it was destroyed already: both heights
    // are 0. A channel created with height 120 reports 120 and the current header height once,
    // then 0 and 0.
    if (it == Headless().DrawHeights.end()) {
        *piDrawHeight = *piHeaderHeight = 0;
        return;
    }
    *piDrawHeight = it->second;
    *piHeaderHeight = Headless().Metrics.iChannelHeaderHeight;
    // The key is a bare address; a stale entry would give its height to a later channel allocated
    // at the same place.
    Headless().DrawHeights.erase(it);
}

void HeadlessDestroyChannelSetWindow(VukoChannelSet *pChannelSet)
{
    pChannelSet->hwndChannelSet = nullptr;
}

void HeadlessSetActiveChannelSet(VukoChannelSet *pChannelSet)
{
    g_pHeadlessActive.store(pChannelSet);
}

VukoChannelSet *HeadlessQueryActiveChannelSet(void)
{
    return g_pHeadlessActive.load();
}

void HeadlessRedraw(void) {}

void HeadlessSetSaveProgress(HWND, int32_t) {}

// Filled by position, so the order must follow the struct. The leading 0 is bNeedsInterfaceThread:
// these functions run on whichever thread calls.
const VukoScreenHooks g_HeadlessHooks = {
    0,
    HeadlessQueryMetrics,
    HeadlessQueryMainClientHeight,
    HeadlessQueryMainClientWindow,
    HeadlessCreateChannelSetWindow,
    HeadlessCreateChannelWindow,
    HeadlessDestroyChannelWindows,
    HeadlessDestroyChannelSetWindow,
    HeadlessSetActiveChannelSet,
    HeadlessQueryActiveChannelSet,
    HeadlessRedraw,
    HeadlessSetSaveProgress,
};

/* ---- the installed table -------------------------------------------------- */

std::mutex g_mtxHooks;
// Headless until a table is installed, so the calls below have functions to reach from the start.
VukoScreenHooks g_Hooks = g_HeadlessHooks;

// Hands out a copy, so g_mtxHooks is free again before a hook runs: a hook may block or call back
// into this module, and an installation meanwhile does not alter the table in use.
VukoScreenHooks Current()
{
    std::lock_guard<std::mutex> Guard(g_mtxHooks);
    return g_Hooks;
}

bool RunsHere(const VukoScreenHooks &Hooks)
{
    return !Hooks.bNeedsInterfaceThread || VukoIsInterfaceThread();
}

/* The end of a window request posted to the interface thread. */
struct PostedRequest {
    std::mutex mtx;
    std::condition_variable cvDone;
    bool bDone = false;

    void Finish()
    {
        {
            // Set under the mutex, so the change cannot fall between the waiter's test of bDone
            // and its going to sleep, where the wake-up would be lost.
            std::lock_guard<std::mutex> Guard(mtx);
            bDone = true;
        }
        cvDone.notify_all();
    }
};

/* Interval at which a waiter looks whether the interface thread has ended,
 * which wakes nobody; a request that has run wakes its waiter at once. */
constexpr auto kEndCheckInterval = std::chrono::milliseconds(32);

/* Posts fnRequest to the interface thread and waits until it has run (or
 * set the bWindowCreated flag), or the interface thread has ended. */
void PostAndWait(std::function<void()> fnRequest, int32_t *pbFlag)
{
    // Shared with the posted function, because the waiter can leave first (flag set or thread
    // ended) and Finish must still find the mutex and the condition.
    auto pRequest = std::make_shared<PostedRequest>();
    VukoPostToInterface([pRequest, fnRequest] {
        fnRequest();
        pRequest->Finish();
    });
    std::unique_lock<std::mutex> Lock(pRequest->mtx);
    // Raising the flag notifies nobody, so it is seen at the next interval. If the hook sets it
    // after 5 ms but returns after 50, the waiter leaves at about 32 ms; without the flag it
    // leaves at 50. A flag that is already set ends the wait at once.
    while (!pRequest->bDone && !__atomic_load_n(pbFlag, __ATOMIC_ACQUIRE) &&
           !VukoInterfaceThreadEnded())
        pRequest->cvDone.wait_for(Lock, kEndCheckInterval);
}

} // namespace

void VukoScreenHooks_Install(const VukoScreenHooks *pHooks)
{
    std::lock_guard<std::mutex> Guard(g_mtxHooks);
    g_Hooks = pHooks ? *pHooks : g_HeadlessHooks;
}

const VukoScreenHooks *VukoScreenHooks_Query(void)
{
    // One copy per thread: the pointer stays valid while the thread lives, but that thread's next
    // query overwrites what it points to.
    static thread_local VukoScreenHooks Copy;
    Copy = Current();
    return &Copy;
}

const VukoScreenHooks *VukoScreenHooks_Headless(void)
{
    return &g_HeadlessHooks;
}

void VukoScreenHooks_SetHeadlessGeometry(const VukoScreenMetrics *pMetrics,
                                         int32_t iMainClientHeight)
{
    std::lock_guard<std::mutex> Guard(Headless().mtx);
    // NULL keeps the present metrics; the client height is replaced either way.
    if (pMetrics)
        Headless().Metrics = *pMetrics;
    Headless().iMainClientHeight = iMainClientHeight;
}

void VukoScreenHooks_QueryMetrics(VukoScreenMetrics *pMetrics)
{
    // Like the other queries and the redraw, activation and progress calls, this runs on the
    // calling thread whatever bNeedsInterfaceThread says; only window creation and destruction are
    // carried over.
    Current().QueryMetrics(pMetrics);
}

int32_t VukoScreenHooks_QueryMainClientHeight(void)
{
    return Current().QueryMainClientHeight();
}

HWND VukoScreenHooks_QueryMainClientWindow(void)
{
    return Current().QueryMainClientWindow();
}

int32_t VukoScreenHooks_OnInterfaceThread(void)
{
    return RunsHere(Current()) ? 1 : 0;
}

void VukoScreenHooks_CreateChannelSetWindow(VukoChannelSet *pChannelSet)
{
    // One copy serves both the thread test and the call, so both refer to the same table even if
    // another is installed in between.
    VukoScreenHooks Hooks = Current();
    if (RunsHere(Hooks)) {
        Hooks.CreateNewChannelSetWindow(pChannelSet);
        return;
    }
    // Nobody would run the request any more; the channel-set stays without a window and its flag
    // untouched.
    if (VukoInterfaceThreadEnded())
        return;
    auto fnCreate = Hooks.CreateNewChannelSetWindow;
    PostAndWait([fnCreate, pChannelSet] { fnCreate(pChannelSet); }, &pChannelSet->bWindowCreated);
}

void VukoScreenHooks_CreateChannelWindows(VukoChannel *pChannel, int32_t iDrawHeight)
{
    VukoScreenHooks Hooks = Current();
    if (RunsHere(Hooks)) {
        Hooks.CreateNewChannelWindow(pChannel, iDrawHeight);
        return;
    }
    if (VukoInterfaceThreadEnded())
        return;
    auto fnCreate = Hooks.CreateNewChannelWindow;
    PostAndWait([fnCreate, pChannel, iDrawHeight] { fnCreate(pChannel, iDrawHeight); },
                &pChannel->bWindowCreated);
}

void VukoScreenHooks_CreateWindowsOfChannels(VukoChannel *const *apChannels,
                                             const int32_t *aiDrawHeights, int32_t iCount)
{
    if (iCount <= 0)
        return;
    VukoScreenHooks Hooks = Current();
    if (RunsHere(Hooks)) {
        for (int32_t i = 0; i < iCount; i++)
            Hooks.CreateNewChannelWindow(apChannels[i], aiDrawHeights[i]);
        return;
    }
    if (VukoInterfaceThreadEnded())
        return;
    // All channels travel in one request, so the caller waits once rather than once per channel.
    auto fnCreate = Hooks.CreateNewChannelWindow;
    // Copied because PostAndWait can return before the request has finished, when the caller's
    // arrays may be gone.
    std::vector<VukoChannel *> aChannels(apChannels, apChannels + iCount);
    std::vector<int32_t> aHeights(aiDrawHeights, aiDrawHeights + iCount);
    // Windows are made in array order, so the last channel's flag stands for all: with three
    // channels, index 2 is reached only after the calls for 0 and 1 have returned.
    PostAndWait(
        [fnCreate, aChannels, aHeights] {
            for (size_t i = 0; i < aChannels.size(); i++)
                fnCreate(aChannels[i], aHeights[i]);
        },
        &apChannels[iCount - 1]->bWindowCreated);
}

void VukoScreenHooks_DestroyChannelWindows(VukoChannel *pChannel, int32_t *piDrawHeight,
                                           int32_t *piHeaderHeight)
{
    *piDrawHeight = *piHeaderHeight = 0;
    // The handle decides only about the log line. The hook is called without one too, since
    // headless creation records a height but stores no handle.
    if (pChannel->hwndChannelDraw)
        VukoLog("  Asking PM-Thread to destroy window (0x%" PRIxPTR ")\n",
                (uintptr_t)pChannel->hwndChannelDraw);
    VukoScreenHooks Hooks = Current();
    if (RunsHere(Hooks)) {
        Hooks.DestroyChannelWindows(pChannel, piDrawHeight, piHeaderHeight);
        return;
    }
    auto fnDestroy = Hooks.DestroyChannelWindows;
    // The heights are written through the caller's own pointers, so unlike the creation requests
    // this one must not outlive the call.
    VukoSendToInterface([fnDestroy, pChannel, piDrawHeight, piHeaderHeight]() -> intptr_t {
        fnDestroy(pChannel, piDrawHeight, piHeaderHeight);
        return 1;
    });
}

void VukoScreenHooks_DestroyChannelSetWindow(VukoChannelSet *pChannelSet)
{
    if (pChannelSet->hwndChannelSet)
        VukoLog("  Asking PM-Thread to destroy window (0x%" PRIxPTR ")\n",
                (uintptr_t)pChannelSet->hwndChannelSet);
    VukoScreenHooks Hooks = Current();
    if (RunsHere(Hooks)) {
        Hooks.DestroyChannelSetWindow(pChannelSet);
        return;
    }
    auto fnDestroy = Hooks.DestroyChannelSetWindow;
    VukoSendToInterface([fnDestroy, pChannelSet]() -> intptr_t {
        fnDestroy(pChannelSet);
        return 1;
    });
}

void VukoScreenHooks_SetActiveChannelSet(VukoChannelSet *pChannelSet)
{
    Current().SetActiveChannelSet(pChannelSet);
}

VukoChannelSet *VukoScreenHooks_QueryActiveChannelSet(void)
{
    return Current().QueryActiveChannelSet();
}

void VukoScreenHooks_Redraw(void)
{
    Current().RedrawChangedChannelsAndChannelSets();
}

void VukoScreenHooks_SetSaveProgress(HWND hwndProgress, int32_t iIncrement)
{
    Current().SetSaveProgress(hwndProgress, iIncrement);
}
