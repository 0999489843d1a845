/* The interface thread's try-and-retry of the channel-set list lock. */
#include "VukoListLock.h"

#include <QCoreApplication>
#include <QTimer>

#include "VukoChannelSets.h"
#include "VukoPM.h"

namespace {

/* How long put-off work waits before it tries the lock again. */
constexpr int kRetryDelayMs = 20;

} // namespace

VukoListTryLock::VukoListTryLock() : m_bHeld(VukoChannelSets_TryLockList() != 0) {}

VukoListTryLock::~VukoListTryLock() { Unlock(); }

void VukoListTryLock::Unlock()
{
    if (m_bHeld)
        VukoChannelSets_UnlockList();
    m_bHeld = false;
}

VukoListTryLockOrRetry::VukoListTryLockOrRetry(std::function<void()> fnAgain)
{
    if (!*this)
        VukoRetryLater(std::move(fnAgain));
}

void VukoRetryLater(std::function<void()> fn)
{
    if (!fn || VukoInterfaceThreadEnded())
        return;
    QTimer::singleShot(kRetryDelayMs, QCoreApplication::instance(), [fn = std::move(fn)] {
        if (!VukoInterfaceThreadEnded())
            fn();
    });
}

void RunUnderListLock(std::function<void()> fn)
{
    VukoListTryLock Lock;
    if (Lock) {
        fn();
        return;
    }
    VukoRetryLater([fn = std::move(fn)] { RunUnderListLock(fn); });
}
