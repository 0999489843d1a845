/* Window requests of a thread other than the interface thread: a screen
 * table that needs the interface thread, an interface thread running its
 * event loop, and channel-sets made on a worker thread. The windows are
 * built on the interface thread, in channel order, with their heights; the
 * requester returns once they exist and when the interface thread ends. */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "VukoChannelSets.h"
#include "VukoPM.h"
#include "VukoScreenHooks.h"

namespace {

const VukoFormat kFormat = {44100, 16, 1};

/* What the screen table was asked to do, and from where. */
struct Built {
    std::mutex mtx;
    std::vector<VukoChannel *> aChannels;
    std::vector<int32_t> aHeights;
    int32_t iSets = 0;
    bool bOffInterfaceThread = false;
};
Built g_Built;

void RecordSet(VukoChannelSet *pChannelSet)
{
    std::lock_guard<std::mutex> Guard(g_Built.mtx);
    g_Built.iSets++;
    g_Built.bOffInterfaceThread |= !VukoIsInterfaceThread();
    __atomic_store_n(&pChannelSet->bWindowCreated, 1, __ATOMIC_RELEASE);
}

void RecordChannel(VukoChannel *pChannel, int32_t iDrawHeight)
{
    std::lock_guard<std::mutex> Guard(g_Built.mtx);
    g_Built.aChannels.push_back(pChannel);
    g_Built.aHeights.push_back(iDrawHeight);
    g_Built.bOffInterfaceThread |= !VukoIsInterfaceThread();
    __atomic_store_n(&pChannel->bWindowCreated, 1, __ATOMIC_RELEASE);
}

VukoScreenHooks InterfaceThreadHooks()
{
    VukoScreenHooks Hooks = *VukoScreenHooks_Headless();
    Hooks.bNeedsInterfaceThread = 1;
    Hooks.CreateNewChannelSetWindow = RecordSet;
    Hooks.CreateNewChannelWindow = RecordChannel;
    return Hooks;
}

/* Runs fn on a thread of its own while this (the interface) thread serves
 * its event loop; true when fn ended within the limit. */
bool RunOffInterfaceThread(std::function<void()> fn)
{
    std::atomic<bool> bDone{false};
    std::thread Worker([&] {
        fn();
        bDone = true;
    });
    const auto tLimit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!bDone && std::chrono::steady_clock::now() < tLimit)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!bDone) {
        Worker.detach(); /* the test fails; do not hang on it */
        return false;
    }
    Worker.join();
    return true;
}

class WindowRequests : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char achName[] = "window-requests";
        static char *argv[] = {achName, nullptr};
        static QCoreApplication App(argc, argv);
        VukoInitInterfaceThread();
    }

    void SetUp() override
    {
        VukoChannelSets_Uninitialize();
        ASSERT_EQ(VukoChannelSets_Initialize(), 1);
        std::lock_guard<std::mutex> Guard(g_Built.mtx);
        g_Built.aChannels.clear();
        g_Built.aHeights.clear();
        g_Built.iSets = 0;
        g_Built.bOffInterfaceThread = false;
        Hooks = InterfaceThreadHooks();
        VukoScreenHooks_Install(&Hooks);
    }

    void TearDown() override
    {
        VukoScreenHooks_Install(nullptr);
        VukoChannelSets_Uninitialize();
    }

    VukoScreenHooks Hooks;
};

} // namespace

TEST_F(WindowRequests, AChannelSetsWindowsAreBuiltOnTheInterfaceThreadInChannelOrder)
{
    for (int32_t iChannels : {0, 1, 2, 8, 33}) {
        SCOPED_TRACE(iChannels);
        SetUp();
        VukoChannelSet *pSet = nullptr;
        int32_t rc = -1;
        ASSERT_TRUE(RunOffInterfaceThread(
            [&] { rc = CreateChannelSet(&pSet, &kFormat, iChannels, nullptr, nullptr); }));
        ASSERT_EQ(rc, VUKO_NO_ERROR);
        ASSERT_NE(pSet, nullptr);
        std::lock_guard<std::mutex> Guard(g_Built.mtx);
        EXPECT_FALSE(g_Built.bOffInterfaceThread);
        EXPECT_EQ(g_Built.iSets, 1);
        EXPECT_EQ(pSet->bWindowCreated, 1);
        std::vector<VukoChannel *> aInOrder;
        for (VukoChannel *p = pSet->pChannelListHead; p; p = p->pNext) {
            EXPECT_EQ(p->bWindowCreated, 1);
            aInOrder.push_back(p);
        }
        EXPECT_EQ((int32_t)aInOrder.size(), iChannels);
        EXPECT_EQ(g_Built.aChannels, aInOrder);
        /* every channel with the default edit area, as one made alone */
        EXPECT_EQ(g_Built.aHeights, std::vector<int32_t>((size_t)iChannels, 100));
        EXPECT_EQ(pSet->bModified, 0);
    }
}

TEST_F(WindowRequests, AChannelAddedLaterGetsItsWindowBeforeTheCallReturns)
{
    VukoChannelSet *pSet = nullptr;
    ASSERT_TRUE(
        RunOffInterfaceThread([&] { CreateChannelSet(&pSet, &kFormat, 2, nullptr, nullptr); }));
    ASSERT_NE(pSet, nullptr);
    VukoChannel *pAdded = nullptr;
    int32_t iCreatedOnReturn = 0;
    ASSERT_TRUE(RunOffInterfaceThread([&] {
        ASSERT_EQ(CreateChannel(pSet, (VukoChannel *)VUKO_INSERT_FIRST, "added", &pAdded),
                  VUKO_NO_ERROR);
        iCreatedOnReturn = __atomic_load_n(&pAdded->bWindowCreated, __ATOMIC_ACQUIRE);
    }));
    EXPECT_EQ(iCreatedOnReturn, 1);
    std::lock_guard<std::mutex> Guard(g_Built.mtx);
    ASSERT_EQ(g_Built.aChannels.size(), 3u);
    EXPECT_EQ(g_Built.aChannels.back(), pAdded);
    EXPECT_EQ(pSet->pChannelListHead, pAdded);
    EXPECT_EQ(pSet->bModified, 1);
}

/* Last: the interface thread's end cannot be undone in this process. A
 * requester whose request the interface thread never runs returns once the
 * thread has ended. */
TEST_F(WindowRequests, RequestsReturnWhenTheInterfaceThreadEnds)
{
    VukoChannelSet *pSet = nullptr;
    std::atomic<bool> bDone{false};
    std::thread Worker([&] {
        CreateChannelSet(&pSet, &kFormat, 4, nullptr, nullptr);
        bDone = true;
    });
    /* no event loop: the request stays queued */
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(bDone);
    VukoEndInterfaceThread();
    const auto tLimit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!bDone && std::chrono::steady_clock::now() < tLimit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(bDone);
    Worker.join();
    ASSERT_NE(pSet, nullptr);
    EXPECT_EQ(VukoChannelSets_CountChannels(pSet), 4);
}
