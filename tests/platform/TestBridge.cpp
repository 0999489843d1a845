// The interface-thread bridge: posts, sends, waits that keep serving sends,
// and the end of the interface thread. The test's main thread is the
// interface thread, running a QCoreApplication.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "VukoPM.h"
#include "VukoPlatform.h"

namespace {

/* Runs the interface thread's event loop until done() holds. */
template <class Done> void ServeUntil(Done done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
}

class Bridge : public ::testing::Test {
protected:
    void SetUp() override { VukoInitInterfaceThread(); }
};

} // namespace

TEST_F(Bridge, InterfaceThreadIsTheInitialisingThread)
{
    EXPECT_EQ(VukoIsInterfaceThread(), 1);
    int32_t iOther = -1;
    std::thread([&] { iOther = VukoIsInterfaceThread(); }).join();
    EXPECT_EQ(iOther, 0);
    EXPECT_EQ(VukoInterfaceThreadEnded(), 0);
}

TEST_F(Bridge, PostsRunOnTheInterfaceThreadInPostingOrder)
{
    constexpr int kPerThread = 400;
    std::vector<std::pair<int, int>> received; // (poster, sequence), touched on the interface thread only
    std::atomic<int> cForeign{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < 3; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                VukoPostToInterface([&, t, i] {
                    if (!VukoIsInterfaceThread())
                        ++cForeign;
                    received.emplace_back(t, i);
                });
        });
    for (std::thread &poster : posters)
        poster.join();
    ServeUntil([&] { return received.size() == 3u * kPerThread; });
    EXPECT_EQ(cForeign, 0);
    std::vector<int> aiNext(3, 0);
    for (const auto &[t, i] : received) {
        EXPECT_EQ(i, aiNext[static_cast<size_t>(t)]) << "poster " << t;
        aiNext[static_cast<size_t>(t)] = i + 1;
    }
}

TEST_F(Bridge, PostOnTheInterfaceThreadRunsLater)
{
    std::vector<int> order;
    VukoPostToInterface([&] { order.push_back(2); });
    order.push_back(1);
    ServeUntil([&] { return order.size() == 2; });
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(Bridge, SendFromWorkerRunsOnInterfaceThreadAndReturnsItsValue)
{
    intptr_t iResult = 0;
    std::atomic<bool> bDone{false};
    std::thread worker([&] {
        iResult = VukoSendToInterface([] { return intptr_t(VukoIsInterfaceThread() ? 4711 : -1); });
        bDone = true;
    });
    ServeUntil([&] { return bDone.load(); });
    worker.join();
    EXPECT_EQ(iResult, 4711);
    // On the interface thread a send is a direct call.
    EXPECT_EQ(VukoSendToInterface([] { return intptr_t(VukoIsInterfaceThread() ? 5 : -1); }), 5);
}

/* A worker holds a lock and sends to the interface thread, which meanwhile
 * waits for that lock, on a mutex, an event semaphore, a queue or the
 * worker's end. The wait must serve the send, or both wait for ever. The
 * short sleep before the send makes the send arrive while the interface
 * thread already waits as well as before. */
TEST_F(Bridge, WaitsOnTheInterfaceThreadServeSends)
{
    enum class Wait { Mutex, Event, Queue, Thread };
    struct Case {
        Wait wait;
        uint32_t ulSleepBeforeSend;
    } const cases[] = {{Wait::Mutex, 0}, {Wait::Mutex, 30}, {Wait::Event, 0}, {Wait::Event, 30},
                       {Wait::Queue, 0}, {Wait::Queue, 30}, {Wait::Thread, 0}, {Wait::Thread, 30}};
    for (const Case &c : cases) {
        struct Shared {
            HMTX hmtx = nullptr;
            HEV hevLocked = nullptr, hevSent = nullptr;
            HQUEUE hq = nullptr;
            uint32_t ulSleep = 0;
            intptr_t iSendResult = 0;
        } shared;
        shared.ulSleep = c.ulSleepBeforeSend;
        VukoCreateMutexSem(&shared.hmtx);
        VukoCreateEventSem(&shared.hevLocked, 0);
        VukoCreateEventSem(&shared.hevSent, 0);
        VukoCreateQueue(&shared.hq, nullptr);

        HTHREAD hThread = nullptr;
        ASSERT_EQ(VukoCreateThread(&hThread, [](void *pv) {
            auto *p = static_cast<Shared *>(pv);
            VukoRequestMutexSem(p->hmtx, SEM_INDEFINITE_WAIT);
            VukoPostEventSem(p->hevLocked);
            VukoSleep(p->ulSleep);
            p->iSendResult = VukoSendToInterface([] { return intptr_t(VukoIsInterfaceThread()); });
            VukoPostEventSem(p->hevSent);
            VukoWriteQueue(p->hq, 1, 0, nullptr);
            VukoReleaseMutexSem(p->hmtx);
        }, &shared, 0, VUKO_PRTYC_REGULAR), VUKO_NO_ERROR);

        // Not served here: from now on only the wait under test can serve.
        ASSERT_EQ(VukoWaitEventSem(shared.hevLocked, SEM_INDEFINITE_WAIT), VUKO_NO_ERROR);
        switch (c.wait) {
        case Wait::Mutex:
            EXPECT_EQ(VukoRequestMutexSem(shared.hmtx, 60000), VUKO_NO_ERROR);
            VukoReleaseMutexSem(shared.hmtx);
            break;
        case Wait::Event: EXPECT_EQ(VukoWaitEventSem(shared.hevSent, 60000), VUKO_NO_ERROR); break;
        case Wait::Queue: {
            int32_t iCode = 0, iLength = 0;
            void *pBlock = nullptr;
            EXPECT_EQ(VukoReadQueue(shared.hq, &iCode, &iLength, &pBlock, 60000), VUKO_NO_ERROR);
            break;
        }
        case Wait::Thread: break;
        }
        ASSERT_EQ(VukoWaitThread(hThread), VUKO_NO_ERROR);
        EXPECT_EQ(shared.iSendResult, 1) << "case " << int(c.wait) << "/" << c.ulSleepBeforeSend;
        VukoCloseQueue(shared.hq);
        VukoCloseEventSem(shared.hevSent);
        VukoCloseEventSem(shared.hevLocked);
        VukoCloseMutexSem(shared.hmtx);
    }
}

TEST_F(Bridge, SendServedInsideASendIsNotLost)
{
    // A served send that itself waits serves the next send in its wait.
    HEV hevSecondDone = nullptr;
    VukoCreateEventSem(&hevSecondDone, 0);
    std::atomic<intptr_t> iFirst{0};
    intptr_t iSecond = 0;
    std::thread second;
    std::thread first([&] {
        iFirst = VukoSendToInterface([&] {
            second = std::thread([&] {
                iSecond = VukoSendToInterface([] { return intptr_t(2); });
                VukoPostEventSem(hevSecondDone);
            });
            return intptr_t(VukoWaitEventSem(hevSecondDone, 60000) == VUKO_NO_ERROR ? 1 : -1);
        });
    });
    ServeUntil([&] { return iFirst.load() != 0; });
    first.join();
    second.join();
    EXPECT_EQ(iFirst, 1);
    EXPECT_EQ(iSecond, 2);
    VukoCloseEventSem(hevSecondDone);
}

TEST_F(Bridge, InterfaceThreadTryLockReturnsAtOnce)
{
    HMTX hmtx = nullptr;
    VukoCreateMutexSem(&hmtx);
    HEV hevLocked = nullptr, hevGo = nullptr;
    VukoCreateEventSem(&hevLocked, 0);
    VukoCreateEventSem(&hevGo, 0);
    std::thread holder([&] {
        VukoRequestMutexSem(hmtx, SEM_INDEFINITE_WAIT);
        VukoPostEventSem(hevLocked);
        VukoWaitEventSem(hevGo, SEM_INDEFINITE_WAIT);
        VukoReleaseMutexSem(hmtx);
    });
    VukoWaitEventSem(hevLocked, SEM_INDEFINITE_WAIT);
    EXPECT_EQ(VukoRequestMutexSem(hmtx, SEM_IMMEDIATE_RETURN), VUKO_ERROR_TIMEOUT);
    VukoPostEventSem(hevGo);
    holder.join();
    EXPECT_EQ(VukoRequestMutexSem(hmtx, SEM_IMMEDIATE_RETURN), VUKO_NO_ERROR);
    VukoReleaseMutexSem(hmtx);
    VukoCloseEventSem(hevGo);
    VukoCloseEventSem(hevLocked);
    VukoCloseMutexSem(hmtx);
}

TEST_F(Bridge, AfterTheEndSendsReturnZeroAndPostsAreDropped)
{
    // A send already waiting when the interface thread ends returns 0 too;
    // its function never runs.
    std::mutex mtx;
    std::condition_variable cv;
    bool bAboutToSend = false;
    std::atomic<bool> bRan{false};
    intptr_t iPending = -1;
    std::thread worker([&] {
        {
            std::lock_guard<std::mutex> lk(mtx);
            bAboutToSend = true;
        }
        cv.notify_all();
        iPending = VukoSendToInterface([&] { bRan = true; return intptr_t(9); });
    });
    {
        std::unique_lock<std::mutex> lk(mtx);
        cv.wait(lk, [&] { return bAboutToSend; });
    }
    VukoPostToInterface([&] { bRan = true; });
    VukoEndInterfaceThread();
    worker.join();
    EXPECT_EQ(iPending, 0);
    EXPECT_EQ(VukoInterfaceThreadEnded(), 1);

    intptr_t iLate = -1;
    std::thread([&] { iLate = VukoSendToInterface([&] { bRan = true; return intptr_t(9); }); }).join();
    EXPECT_EQ(iLate, 0);
    EXPECT_EQ(VukoSendToInterface([&] { bRan = true; return intptr_t(9); }), 0);
    VukoPostToInterface([&] { bRan = true; });
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(bRan);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
