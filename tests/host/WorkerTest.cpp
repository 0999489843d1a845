/* The worker thread on its own: queue name, job order, state changes,
 * unknown codes and the shutdown behind queued jobs. */
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "HostTestSupport.h"
#include "VukoMemory.h"
#include "VukoWorker.h"

namespace {

// Guards aEvents, because the hooks add to it from the worker thread while a test adds or takes
// entries from its own.
std::mutex mtxEvents;
std::vector<std::string> aEvents;

void Note(const std::string &str)
{
    std::lock_guard<std::mutex> lk(mtxEvents);
    aEvents.push_back(str);
}

void OnState(int32_t iState) { Note("state " + std::to_string(iState)); }

// The last digit tells whether the block carries a channel. SendRenderJob leaves pChannel null, so
// code 2 is noted as "job 2 0".
void OnRenderJob(int32_t iCode, void *pBlock)
{
    Note("job " + std::to_string(iCode) + " " +
         std::to_string(static_cast<VukoJobChannel *>(pBlock)->pChannel ? 1 : 0));
}

// The swap empties the shared list under the lock, so a later call returns just what was noted
// since this one.
std::vector<std::string> TakeEvents()
{
    std::lock_guard<std::mutex> lk(mtxEvents);
    std::vector<std::string> a;
    a.swap(aEvents);
    return a;
}

// The block must come from VukoMalloc and is not freed here, since the worker frees it after the
// job. A failed ASSERT leaves just this helper, and the calling test goes on.
void SendRenderJob(int32_t iCode)
{
    auto *pJob = static_cast<VukoJobChannel *>(VukoMalloc(sizeof(VukoJobChannel)));
    pJob->pChannel = nullptr;
    ASSERT_EQ(VukoWorker_Send(iCode, sizeof(*pJob), pJob), 1);
}

class Worker : public ::testing::Test {
protected:
    // Discards what an earlier test left, such as the "state -1" of its teardown. The hooks are
    // set before a test starts the worker, so no early state change is missed.
    void SetUp() override
    {
        VukoMemory_Initialize();
        TakeEvents();
        VukoWorker_SetStateChangeHook(OnState);
        VukoWorker_SetRenderJobHandler(OnRenderJob);
    }
    // The worker ends before its hooks are removed. After the shutdown test this is a second
    // VukoWorker_Uninitialize, which has to be harmless.
    void TearDown() override
    {
        VukoWorker_Uninitialize();
        VukoWorker_SetStateChangeHook(nullptr);
        VukoWorker_SetRenderJobHandler(nullptr);
    }
};

TEST_F(Worker, QueueIsNamedWithTheProcessId)
{
    StdoutCapture Capture;
    ASSERT_EQ(VukoWorker_Initialize(), 1);
    std::string strLog = Capture.Finish();
    EXPECT_EQ(strLog, "Creating mq for worker thread: \\QUEUES\\VukoPID" +
                          std::to_string(getpid()) + "\\WorkerMsgQ\n");
    EXPECT_EQ(VukoWorker_QueryState(), VUKO_WORKER_IDLE);
}

TEST_F(Worker, JobsRunInOrderAndReportTheirState)
{
    ASSERT_EQ(VukoWorker_Initialize(), 1);
    // Taken after the start, so that memory the worker holds for itself does not count.
    int64_t i64Before = VukoMemory_QueryCurrentTotal();
    /* Capture before queueing: the worker may log while the jobs are sent. */
    StdoutCapture Capture;
    SendRenderJob(VUKO_JOB_REDRAWCHANNEL);
    SendRenderJob(VUKO_JOB_MOVEPOSITION);
    void *pUnknown = VukoMalloc(16);
    ASSERT_EQ(VukoWorker_Send(99, 16, pUnknown), 1);
    SendRenderJob(VUKO_JOB_REDRAWSELECTION);
    // Events, log and memory total are complete only once the queue is drained.
    VukoWorker_WaitForQueuedJobs();
    std::string strLog = Capture.Finish();

    // A known job gives three entries: its busy state, the job, then state 0. Code 99, sent third,
    // leaves none.
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"state 1", "job 2 0", "state 0", "state 2",
                                                      "job 3 0", "state 0", "state 2", "job 4 0",
                                                      "state 0"}));
    EXPECT_EQ(strLog, "[Worker] : Unknown message: 99\n");
    /* Every block, also the unknown one, was freed by the worker. */
    EXPECT_EQ(VukoMemory_QueryCurrentTotal(), i64Before);
}

TEST_F(Worker, ShutdownComesAfterTheJobsQueuedBeforeIt)
{
    ASSERT_EQ(VukoWorker_Initialize(), 1);
    // There is no wait after these sends, so jobs may still be queued when the shutdown is
    // requested.
    for (int i = 0; i < 3; i++)
        SendRenderJob(VUKO_JOB_REDRAWCHANNEL);
    StdoutCapture Capture;
    VukoWorker_Uninitialize();
    std::string strLog = Capture.Finish();

    std::vector<std::string> aEventsSeen = TakeEvents();
    EXPECT_EQ(std::count(aEventsSeen.begin(), aEventsSeen.end(), "job 2 0"), 3);
    EXPECT_EQ(aEventsSeen.back(), "state -1");
    EXPECT_NE(strLog.find("[Worker] : Shutting down\n"), std::string::npos);
    EXPECT_EQ(VukoWorker_QueryState(), VUKO_WORKER_ENDED);
    // A local variable will do, as this send must return 0. A block that was accepted would be
    // freed by the worker.
    int32_t iBlock = 0;
    EXPECT_EQ(VukoWorker_Send(VUKO_JOB_REDRAWCHANNEL, 4, &iBlock), 0);
}

} // namespace
