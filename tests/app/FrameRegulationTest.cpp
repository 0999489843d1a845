/* Frame regulation: the regulator thread posts its semaphore until it is
 * stopped and joined; a late animation catches up without waiting. */
#include <gtest/gtest.h>

#include <string>

#include "HostTestSupport.h"
#include "VukoFrameRegulation.h"
#include "VukoPlatform.h"

namespace {

class FrameRegulation : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(VukoFrameRegulation_Initialize(), 1);
        ASSERT_EQ(VukoCreateEventSem(&hev, 0), VUKO_NO_ERROR);
    }
    void TearDown() override
    {
        VukoFrameRegulation_Uninitialize();
        VukoCloseEventSem(hev);
    }
    HEV hev = nullptr;
};

TEST_F(FrameRegulation, PostsUntilStoppedAndJoinsItsThread)
{
    StdoutCapture Capture;
    ASSERT_EQ(StartFrameRegulation(hev, 30.0f), 1);
    /* One regulator at a time. */
    EXPECT_EQ(StartFrameRegulation(hev, 30.0f), 0);
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(VukoWaitEventSem(hev, 10000), VUKO_NO_ERROR);
        uint32_t ulPosts = 0;
        VukoResetEventSem(hev, &ulPosts);
        EXPECT_GE(ulPosts, 1u);
    }
    StopFrameRegulation();
    const std::string strLog = Capture.Finish();
    for (const char *pchLine :
         {"StartFrameRegulation()\n", "SetupFrameRegulation( 30.000000 )\n",
          "  flFRPollTime: 33.333333 \n", "Starting FrameRegulator thread\n",
          "StopFrameRegulation()\n", "Halting FrameRegulator thread\n"})
        EXPECT_NE(strLog.find(pchLine), std::string::npos) << pchLine;
    /* The regulator has ended: nothing posts any more, and a new one starts. */
    VukoResetEventSem(hev, nullptr);
    EXPECT_EQ(VukoWaitEventSem(hev, 0), VUKO_ERROR_TIMEOUT);
    EXPECT_EQ(StartFrameRegulation(hev, 60.0f), 1);
    StopFrameRegulation();
    StopFrameRegulation(); /* stopping twice is harmless */
}

TEST_F(FrameRegulation, LateAnimationShowsTheMissedFramesWithoutWaiting)
{
    struct Case {
        int iPosts;
        int iImmediateFrames; /* frames after the first that need no wait */
    };
    for (const Case &c : {Case{1, 0}, Case{2, 1}, Case{5, 4}, Case{21, 20}, Case{30, 20}}) {
        VukoResetEventSem(hev, nullptr);
        for (int i = 0; i < c.iPosts; i++)
            VukoPostEventSem(hev);
        EXPECT_EQ(VukoFrameRegulation_WaitForFrame(hev, 0), 1) << c.iPosts;
        int iImmediate = 0;
        while (VukoFrameRegulation_WaitForFrame(hev, 0))
            iImmediate++;
        EXPECT_EQ(iImmediate, c.iImmediateFrames) << c.iPosts << " posts";
    }
}

TEST_F(FrameRegulation, WaitGivesUpWhenNothingPosts)
{
    EXPECT_EQ(VukoFrameRegulation_WaitForFrame(hev, 0), 0);
}

} // namespace
