/* Waits of the platform layer that stay responsive on the interface thread:
 * while the interface thread waits, queued sends run (a thread that holds a
 * lock may be waiting for the interface thread). */
#ifndef VUKO_WAIT_H
#define VUKO_WAIT_H

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vuko {

/* Something a thread can wait on: the state's mutex and its condition. */
struct WaitTarget {
    std::mutex mtx;
    std::condition_variable cv;
};

bool IsInterfaceThreadNow();
/* True while sends wait to be served. */
bool SendsPending();
/* The interface thread's current wait target, woken when a send arrives. */
WaitTarget *SetInterfaceWaitTarget(WaitTarget *pTarget);
void ServeSendsNow();

/* Waits until fTry(), called with target.mtx held, returns true, or the
 * timeout (ms, < 0 for ever) expires; returns the last result of fTry. On
 * the interface thread a wait that can block runs queued sends meanwhile. */
template <class Try> bool WaitFor(WaitTarget &target, int32_t iTimeoutMs, Try fTry)
{
    using Clock = std::chrono::steady_clock;
    const auto tDeadline = Clock::now() + std::chrono::milliseconds(iTimeoutMs < 0 ? 0 : iTimeoutMs);
    const bool bInterface = IsInterfaceThreadNow();
    WaitTarget *pPrevious = bInterface ? SetInterfaceWaitTarget(&target) : nullptr;
    bool bDone = false;
    {
        std::unique_lock<std::mutex> lk(target.mtx);
        for (;;) {
            if (fTry()) {
                bDone = true;
                break;
            }
            // A try (timeout 0) never blocks, so it runs no sends either.
            if (bInterface && iTimeoutMs != 0 && SendsPending()) {
                lk.unlock();
                ServeSendsNow();
                SetInterfaceWaitTarget(&target);
                lk.lock();
                continue;
            }
            if (iTimeoutMs < 0) {
                target.cv.wait(lk);
            } else if (iTimeoutMs == 0 || target.cv.wait_until(lk, tDeadline) == std::cv_status::timeout) {
                bDone = fTry();
                break;
            }
        }
    }
    if (bInterface)
        SetInterfaceWaitTarget(pPrevious);
    return bDone;
}

} // namespace vuko

#endif
