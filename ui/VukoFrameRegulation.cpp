/* Frame regulation for the logo animation. */
#include "VukoFrameRegulation.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include "VukoLog.h"

namespace {

// Runs one thread that posts a caller's semaphore at due times counted from a base time, and gives
// the waiting side a call that turns missed posts into immediate frames. Start and stop are
// serialised by a mutex, with the thread handle as the mark of a running regulator. The semaphore
// must stay open until StopFrameRegulation has returned.
constexpr uint32_t kRegulatorStack = 16 * 1024;
constexpr uint32_t kMaxCatchUpPosts = 20;

/* The stop flag, the poll time and the base time are read by the regulator
 * while the starter may change them. */
std::atomic<double> flFRPollTime{1000.0 / 30.0};
std::atomic<double> flFRBaseTime{0.0};
std::atomic<int32_t> bFRStop{0};
// Set before the thread is created and cleared after it has ended, so the thread reads it without
// the mutex.
HEV hevFRPost = nullptr;
HTHREAD hFRThread = nullptr;
/* Start and stop may come from different threads (an animation, shutdown). */
std::mutex mtxFRControl;

double MillisecondCounter(void)
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

void SetupFrameRegulation(float fFramesPerSecond)
{
    VukoLog("SetupFrameRegulation( %f )\n", fFramesPerSecond);
    if (fFramesPerSecond <= 0)
        return;
    flFRPollTime.store(1000.0 / fFramesPerSecond);
    flFRBaseTime.store(MillisecondCounter());
    VukoLog("  flFRPollTime: %f \n", flFRPollTime.load());
}

void FrameRegulatorThread(void *)
{
    VukoLog("Starting FrameRegulator thread\n");
    double flLastBase = -1.0;
    int64_t k = 0;
    while (!bFRStop.load()) {
        const double flBase = flFRBaseTime.load();
        if (flBase != flLastBase) {
            flLastBase = flBase;
            k = 0;
        }
        k++;
        // At 30 frames a second the third post is due 100 ms after the base, however late the
        // second was. A due time already past skips the wait below.
        const double flDue = flBase + static_cast<double>(k) * flFRPollTime.load();
        while (MillisecondCounter() < flDue && !bFRStop.load() && flFRBaseTime.load() == flBase)
            VukoSleep(1);
        VukoPostEventSem(hevFRPost);
    }
    VukoLog("Halting FrameRegulator thread\n");
}

} // namespace

int32_t VukoFrameRegulation_Initialize(void)
{
    std::lock_guard<std::mutex> Guard(mtxFRControl);
    hFRThread = nullptr;
    return 1;
}

void VukoFrameRegulation_Uninitialize(void) { StopFrameRegulation(); }

int32_t StartFrameRegulation(HEV hevFrame, float fFramesPerSecond)
{
    VukoLog("StartFrameRegulation()\n");
    std::lock_guard<std::mutex> Guard(mtxFRControl);
    if (hFRThread || !hevFrame)
        return 0;
    // The last stop left this at 1, which would end the new thread at once.
    bFRStop.store(0);
    SetupFrameRegulation(fFramesPerSecond);
    hevFRPost = hevFrame;
    if (VukoCreateThread(&hFRThread, FrameRegulatorThread, nullptr, kRegulatorStack,
                         VUKO_PRTYC_TIMECRITICAL) != VUKO_NO_ERROR) {
        hFRThread = nullptr;
        return 0;
    }
    return 1;
}

void StopFrameRegulation(void)
{
    std::lock_guard<std::mutex> Guard(mtxFRControl);
    if (!hFRThread)
        return;
    VukoLog("StopFrameRegulation()\n");
    bFRStop.store(1);
    // The regulator does not take the mutex, so waiting with it held cannot deadlock.
    VukoWaitThread(hFRThread);
    hFRThread = nullptr;
    hevFRPost = nullptr;
}

int32_t VukoFrameRegulation_WaitForFrame(HEV hevFrame, int32_t iTimeoutMs)
{
    if (VukoWaitEventSem(hevFrame, iTimeoutMs) != VUKO_NO_ERROR)
        return 0;
    uint32_t ulPosts = 0;
    VukoResetEventSem(hevFrame, &ulPosts);
    // One post was used up by this wait: 4 posts give 3 more, 50 give 20.
    for (uint32_t i = 1; i < ulPosts && i <= kMaxCatchUpPosts; i++)
        VukoPostEventSem(hevFrame);
    return 1;
}
