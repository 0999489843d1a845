/* The channel-set list lock as the interface thread takes it: it never
 * waits for it (a worker that holds it may wait for a window to be made),
 * it only tries; when the lock is busy the work is put off and repeated a
 * little later from the event loop. */
#ifndef VUKO_LIST_LOCK_H
#define VUKO_LIST_LOCK_H

#include <functional>

/* Holds the list lock when the try succeeded (tested with operator bool). */
class VukoListTryLock {
public:
    VukoListTryLock();
    ~VukoListTryLock();
    VukoListTryLock(const VukoListTryLock &) = delete;
    VukoListTryLock &operator=(const VukoListTryLock &) = delete;
    explicit operator bool() const { return m_bHeld; }
    void Unlock();

private:
    bool m_bHeld;
};

/* A step of a command under the list lock: when the lock is busy, fnAgain
 * (the whole command once more) is run later and the caller returns. */
class VukoListTryLockOrRetry : public VukoListTryLock {
public:
    explicit VukoListTryLockOrRetry(std::function<void()> fnAgain);
};

/* Runs fn from the event loop a little later (not after the interface
 * thread has ended). */
void VukoRetryLater(std::function<void()> fn);

/* Runs fn with the list lock held: now when it is free, otherwise later
 * from the event loop. fn must look its records up again. */
void RunUnderListLock(std::function<void()> fn);

#endif
