// The interface-thread bridge: posts (asynchronous, in order) and sends
// (synchronous) from any thread to the thread running the Qt event loop.
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <atomic>
#include <deque>
#include <memory>
#include <thread>

#include "VukoPM.h"
#include "VukoPlatform.h"
#include "VukoWait.h"

namespace {

struct SendEntry {
    std::function<intptr_t()> fn;
    intptr_t iResult = 0;
    bool bDone = false;
};

std::atomic<bool> g_bInitialised{false};
std::atomic<bool> g_bEnded{false};
// Atomic: the worker may ask while the interface thread is set again.
std::atomic<std::thread::id> g_idInterface;
QObject *g_pReceiver = nullptr; // lives on the interface thread, for queued calls

std::mutex g_mtxSends;
std::condition_variable g_cvSendDone;
std::deque<std::shared_ptr<SendEntry>> g_sends;
std::atomic<int> g_cPendingSends{0};

// Posts wait here; the queued calls into Qt only say that one is waiting.
std::mutex g_mtxPosts;
std::deque<std::function<void()>> g_posts;

// Serialises the queued calls into Qt's event queue.
std::mutex g_mtxQueuedCalls;

std::mutex g_mtxWaitTarget;
vuko::WaitTarget *g_pInterfaceWaitTarget = nullptr;

/* Wakes the interface thread wherever it is: in its event loop (a queued
 * call) or in a platform wait (its wait target's condition). */
void WakeInterfaceThread()
{
    {
        std::lock_guard<std::mutex> lk(g_mtxQueuedCalls);
        QMetaObject::invokeMethod(g_pReceiver, [] { VukoServeSends(); }, Qt::QueuedConnection);
    }
    std::lock_guard<std::mutex> lk(g_mtxWaitTarget);
    if (g_pInterfaceWaitTarget) {
        std::lock_guard<std::mutex> lkTarget(g_pInterfaceWaitTarget->mtx);
        g_pInterfaceWaitTarget->cv.notify_all();
    }
}

void RunOldestPost()
{
    std::function<void()> fn;
    {
        std::lock_guard<std::mutex> lk(g_mtxPosts);
        if (g_posts.empty() || g_bEnded.load())
            return;
        fn = std::move(g_posts.front());
        g_posts.pop_front();
    }
    fn();
}

void FinishSend(const std::shared_ptr<SendEntry> &pEntry, intptr_t iResult)
{
    {
        std::lock_guard<std::mutex> lk(g_mtxSends);
        pEntry->iResult = iResult;
        pEntry->bDone = true;
    }
    g_cvSendDone.notify_all();
}

} // namespace

namespace vuko {

bool IsInterfaceThreadNow()
{
    return g_bInitialised.load() && std::this_thread::get_id() == g_idInterface.load();
}

bool SendsPending() { return g_cPendingSends.load() > 0; }

WaitTarget *SetInterfaceWaitTarget(WaitTarget *pTarget)
{
    std::lock_guard<std::mutex> lk(g_mtxWaitTarget);
    WaitTarget *pPrevious = g_pInterfaceWaitTarget;
    g_pInterfaceWaitTarget = pTarget;
    return pPrevious;
}

void ServeSendsNow() { VukoServeSends(); }

} // namespace vuko

void VukoInitInterfaceThread(void)
{
    g_bInitialised = false;
    g_idInterface.store(std::this_thread::get_id());
    if (g_pReceiver && g_pReceiver->thread() != QThread::currentThread()) {
        g_pReceiver->deleteLater();
        g_pReceiver = nullptr;
    }
    if (!g_pReceiver)
        g_pReceiver = new QObject;
    g_bEnded = false;
    g_bInitialised = true;
}

int32_t VukoIsInterfaceThread(void) { return vuko::IsInterfaceThreadNow() ? 1 : 0; }

void VukoEndInterfaceThread(void)
{
    g_bEnded = true;
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lk(g_mtxPosts);
        dropped.swap(g_posts);
    }
    dropped.clear(); // outside the lock: a post's captures may post again
    std::deque<std::shared_ptr<SendEntry>> pending;
    {
        std::lock_guard<std::mutex> lk(g_mtxSends);
        pending.swap(g_sends);
        g_cPendingSends = 0;
    }
    for (const auto &pEntry : pending)
        FinishSend(pEntry, 0);
}

int32_t VukoInterfaceThreadEnded(void) { return g_bEnded.load() ? 1 : 0; }

void VukoPostToInterface(std::function<void()> fn)
{
    if (!fn || g_bEnded.load())
        return;
    if (!g_bInitialised.load()) {
        // Headless runs without an interface thread: nothing to hand over to.
        fn();
        return;
    }
    {
        std::lock_guard<std::mutex> lk(g_mtxPosts);
        g_posts.push_back(std::move(fn));
    }
    // One queued call per post, each running the oldest post: the order
    // holds, and nested event loops (modal dialogs) keep running posts.
    std::lock_guard<std::mutex> lk(g_mtxQueuedCalls);
    QMetaObject::invokeMethod(g_pReceiver, [] { RunOldestPost(); }, Qt::QueuedConnection);
}

intptr_t VukoSendToInterface(std::function<intptr_t()> fn)
{
    if (!fn || g_bEnded.load())
        return 0;
    if (!g_bInitialised.load() || vuko::IsInterfaceThreadNow())
        return fn();
    auto pEntry = std::make_shared<SendEntry>();
    pEntry->fn = std::move(fn);
    {
        std::lock_guard<std::mutex> lk(g_mtxSends);
        if (g_bEnded.load())
            return 0;
        g_sends.push_back(pEntry);
        ++g_cPendingSends;
    }
    WakeInterfaceThread();
    std::unique_lock<std::mutex> lk(g_mtxSends);
    g_cvSendDone.wait(lk, [&] { return pEntry->bDone; });
    return pEntry->iResult;
}

void VukoServeSends(void)
{
    if (!vuko::IsInterfaceThreadNow())
        return;
    for (;;) {
        std::shared_ptr<SendEntry> pEntry;
        {
            std::lock_guard<std::mutex> lk(g_mtxSends);
            if (g_sends.empty())
                return;
            pEntry = g_sends.front();
            g_sends.pop_front();
            --g_cPendingSends;
        }
        intptr_t iResult = 0;
        try {
            iResult = pEntry->fn();
        } catch (...) {
            // A failing call must not leave its sender waiting for ever.
            iResult = 0;
        }
        FinishSend(pEntry, iResult);
    }
}
