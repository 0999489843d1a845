/* The scratch store's folders: a folder left by a killed process is
 * removed at the next start while a running process's folder stays, a
 * normal exit removes the process's own folder, and blocks read back what
 * was written at their width. Each case runs its processes in a base
 * folder of its own. */
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "VukoConfig.h"
#include "VukoSampleBlocks.h"
#include "VukoScratchStore.h"
#include "VukoScratchWriteBehind.h"

namespace {

std::string NewTempFolder(void)
{
    char achTemplate[] = "/tmp/vuko-scratch-test-XXXXXX";
    const char *pch = mkdtemp(achTemplate);
    return pch ? pch : "";
}

bool Exists(const std::string &strPath)
{
    struct stat st;
    return stat(strPath.c_str(), &st) == 0;
}

/* A child that makes a block in the base folder, then tells through the
 * pipe and either is killed or waits for the parent to close the pipe and
 * exits normally. */
pid_t StartChild(const std::string &strBase, bool bKill, int afdReady[2], int afdGo[2],
                 int64_t i64DetachedRemovalBytes = int64_t{256} << 20)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    close(afdGo[1]);
    close(afdReady[0]);
    VukoScratch_SetBaseFolder(strBase.c_str());
    VukoScratch_SetDetachedRemovalBytes(i64DetachedRemovalBytes);
    VukoSampleBlock *pBlock = VukoBlock_Create(2);
    const VukoSample aSamples[4] = {1 << 16, 2 << 16, 3 << 16, 4 << 16};
    char c = pBlock && VukoBlock_Append(pBlock, aSamples, 4) == 0 ? 'y' : 'n';
    if (write(afdReady[1], &c, 1) != 1)
        _exit(3);
    if (bKill)
        kill(getpid(), SIGKILL);
    char x;
    while (read(afdGo[0], &x, 1) > 0) {
    }
    exit(0); /* normal exit: atexit removes the folder */
}

TEST(ScratchStore, KilledFolderGoesLiveFolderStays)
{
    const std::string strBase = NewTempFolder();
    ASSERT_FALSE(strBase.empty());
    int afdReady[2], afdGo[2];
    ASSERT_EQ(pipe(afdReady), 0);
    ASSERT_EQ(pipe(afdGo), 0);
    /* The running one first: the killed one's start must keep its folder. */
    const pid_t pidLive = StartChild(strBase, false, afdReady, afdGo);
    char c1 = 0, c2 = 0;
    ASSERT_EQ(read(afdReady[0], &c1, 1), 1);
    const pid_t pidKilled = StartChild(strBase, true, afdReady, afdGo);
    close(afdGo[0]);
    ASSERT_EQ(read(afdReady[0], &c2, 1), 1);
    EXPECT_EQ(c1, 'y');
    EXPECT_EQ(c2, 'y');
    int iStatus = 0;
    ASSERT_EQ(waitpid(pidKilled, &iStatus, 0), pidKilled);
    ASSERT_TRUE(WIFSIGNALED(iStatus));
    const std::string strKilled = strBase + "/" + std::to_string(pidKilled);
    const std::string strLive = strBase + "/" + std::to_string(pidLive);
    ASSERT_TRUE(Exists(strKilled + "/blocks")) << "the killed process left its folder";
    ASSERT_TRUE(Exists(strLive + "/blocks"));

    /* The next start: the killed run's folder goes, the running one stays. */
    VukoScratch_SetBaseFolder(strBase.c_str());
    EXPECT_EQ(VukoScratch_Initialize(), 1);
    EXPECT_FALSE(Exists(strKilled));
    EXPECT_TRUE(Exists(strLive + "/blocks"));

    close(afdGo[1]);
    ASSERT_EQ(waitpid(pidLive, &iStatus, 0), pidLive);
    EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0);
    EXPECT_FALSE(Exists(strLive)) << "a normal exit removes the folder";
    rmdir(strBase.c_str());
}

/* A large blocks file goes with a detached process after the exit (here
 * every file counts as large): the folder is gone soon after, and it is
 * never taken for a crashed run's. */
TEST(ScratchStore, ALargeBlocksFileIsRemovedAfterTheExit)
{
    const std::string strBase = NewTempFolder();
    ASSERT_FALSE(strBase.empty());
    int afdReady[2], afdGo[2];
    ASSERT_EQ(pipe(afdReady), 0);
    ASSERT_EQ(pipe(afdGo), 0);
    const pid_t pid = StartChild(strBase, false, afdReady, afdGo, 1);
    close(afdGo[0]);
    char c = 0;
    ASSERT_EQ(read(afdReady[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    const std::string strFolder = strBase + "/" + std::to_string(pid);
    ASSERT_TRUE(Exists(strFolder + "/blocks"));
    close(afdGo[1]);
    int iStatus = 0;
    ASSERT_EQ(waitpid(pid, &iStatus, 0), pid);
    EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0);
    for (int i = 0; i < 1000 && Exists(strFolder); i++) {
        EXPECT_TRUE(VukoScratch_FolderIsLive(strFolder) || !Exists(strFolder))
            << "the remover holds the lock while the folder exists";
        usleep(10000);
    }
    EXPECT_FALSE(Exists(strFolder));
    close(afdReady[0]);
    close(afdReady[1]);
    rmdir(strBase.c_str());
}

/* Samples go in and come back in every form (the top bytes and lower
 * shifts, both signs to the form's limits); a block refuses samples with
 * bits below its shift or beyond its top, and appends beyond its room. */
TEST(ScratchStore, BlocksKeepSamplesInTheirForm)
{
    const std::string strBase = NewTempFolder();
    VukoScratch_SetBaseFolder(strBase.c_str());
    for (VukoBlockForm Form : {VukoBlockForm{1, 24}, {1, 7}, {1, 0}, {2, 16}, {2, 15}, {2, 3},
                               {3, 8}, {3, 1}, {4, 0}}) {
        const int32_t w = Form.iBytesPerSample, s = Form.iShift;
        SCOPED_TRACE(testing::Message() << w << " bytes from bit " << s);
        std::vector<VukoSample> v(70000);
        for (size_t i = 0; i < v.size(); i++)
            v[i] = (VukoSample)((uint32_t)(i * 2654435761u) << (32 - 8 * w)) >> (32 - 8 * w - s);
        const int64_t i64Top = (int64_t)1 << (s + 8 * w - 1); /* the sign bit's value */
        v[1] = (VukoSample)(i64Top - ((int64_t)1 << s));
        v[2] = (VukoSample)-i64Top;
        const VukoBlockForm Chosen = VukoBlock_FormFor(8 * w, v.data(), (int64_t)v.size());
        EXPECT_EQ(Chosen.iBytesPerSample, w);
        EXPECT_EQ(Chosen.iShift, s);
        VukoSampleBlock *pBlock = VukoBlock_CreateInForm(Form);
        ASSERT_NE(pBlock, nullptr);
        ASSERT_EQ(VukoBlock_Append(pBlock, v.data(), (int64_t)v.size()), 0);
        std::vector<VukoSample> r(v.size());
        ASSERT_EQ(VukoBlock_Read(pBlock, 0, (int64_t)r.size(), r.data()), 0);
        EXPECT_EQ(r, v);
        std::vector<int64_t> aUnfit;
        if (s > 0)
            aUnfit.push_back((int64_t)1 << (s - 1));
        if (s + 8 * w < 32)
            aUnfit.insert(aUnfit.end(), {i64Top, -i64Top - ((int64_t)1 << s)});
        EXPECT_EQ(aUnfit.empty(), w == 4);
        for (int64_t i64Unfit : aUnfit) {
            const VukoSample Unfit = (VukoSample)i64Unfit;
            EXPECT_EQ(VukoBlock_Holds(pBlock, &Unfit, 1), 0) << i64Unfit;
            EXPECT_NE(VukoBlock_Append(pBlock, &Unfit, 1), 0) << i64Unfit;
        }
        std::vector<VukoSample> Rest((size_t)(VukoBlock_Capacity(pBlock) - (int64_t)v.size() + 1));
        EXPECT_EQ(VukoBlock_Append(pBlock, Rest.data(), (int64_t)Rest.size()),
                  VUKO_ERROR_INVALIDPARAMETER);
        VukoBlock_Seal(pBlock);
        EXPECT_EQ(VukoBlock_Append(pBlock, v.data(), 1), VUKO_ERROR_INVALIDPARAMETER)
            << "a sealed block never changes";
        VukoBlock_Release(pBlock);
    }
    EXPECT_EQ(VukoBlocks_QueryLiveCount(), 0);
    EXPECT_GT(VukoScratch_QueryPeakBytes(), 0);
    EXPECT_EQ(VukoScratch_QueryCurrentBytes(), 0);
    const std::string strMine = VukoScratch_Folder();
    EXPECT_TRUE(Exists(strMine + "/blocks"));
    VukoScratch_Uninitialize();
    EXPECT_FALSE(Exists(strMine));
    rmdir(strBase.c_str());
}

/* Beyond the write-behind budget the older samples go to the disk's
 * write-back; within it nothing does; the samples stay as written. */
TEST(ScratchStore, WrittenSamplesBeyondTheBudgetAreHandedToTheDisk)
{
    const std::string strBase = NewTempFolder();
    VukoScratch_SetBaseFolder(strBase.c_str());
    for (int64_t i64Budget : {int64_t{2} << 20, int64_t{64} << 20}) {
        SCOPED_TRACE(i64Budget);
        VukoWriteBehind_SetBudget(i64Budget);
        const int64_t i64Before = VukoWriteBehind_QueryHandedBytes();
        std::vector<VukoSampleBlock *> aBlocks;
        std::vector<VukoSample> v((size_t)VukoBlock_CapacityOf(2));
        for (int i = 0; i < 6; i++) {
            for (size_t j = 0; j < v.size(); j++)
                v[j] = (VukoSample)((uint32_t)(j * 40503u + (uint32_t)i) << 16);
            aBlocks.push_back(VukoBlock_Create(2));
            ASSERT_NE(aBlocks.back(), nullptr);
            ASSERT_EQ(VukoBlock_Append(aBlocks.back(), v.data(), (int64_t)v.size()), 0);
        }
        const int64_t i64Written = 6 * VUKO_SCRATCH_SLOT_BYTES;
        const int64_t i64Handed = VukoWriteBehind_QueryHandedBytes() - i64Before;
        if (i64Budget >= i64Written)
            EXPECT_EQ(i64Handed, 0);
        else
            EXPECT_TRUE(i64Handed >= i64Written - i64Budget && i64Handed <= i64Written) << i64Handed;
        std::vector<VukoSample> r(v.size());
        ASSERT_EQ(VukoBlock_Read(aBlocks.back(), 0, (int64_t)r.size(), r.data()), 0);
        EXPECT_EQ(r, v);
        for (VukoSampleBlock *p : aBlocks)
            VukoBlock_Release(p);
    }
    VukoWriteBehind_SetBudget(0);
    VukoScratch_Uninitialize();
    rmdir(strBase.c_str());
}

/* The narrowest form from the channel's width up that keeps every sample:
 * a volume change's values of a 16-bit channel at 50 % take 2 bytes from
 * bit 15, not 4; where several shifts fit, the highest. */
TEST(ScratchStore, WrittenSamplesTakeTheNarrowestExactForm)
{
    struct Case {
        int32_t iChannelBits;
        std::vector<uint32_t> aSamples;
        VukoBlockForm Form;
    } aCases[] = {
        {16, {0x7fff0000u, 0x80000000u, 0}, {2, 16}},
        {16, {0, 0}, {2, 16}},
        {16, {0x7fff0000u >> 1, 0xc0008000u, 0x00010000u}, {2, 15}}, /* halves of 16-bit samples */
        {16, {0xc0000000u, 0x00008000u}, {2, 15}},                   /* the lowest of that form */
        {16, {0x40000000u, 0x00008000u}, {3, 8}},                    /* one past its highest */
        {16, {0x7fff0000u, 0x00008000u}, {3, 8}},
        {8, {0x7f000000u >> 1}, {1, 23}},
        {8, {0x00008000u}, {1, 15}},
        {24, {0x12345600u, 0x00000100u}, {3, 8}},
        {24, {0x12345600u, 0x00000001u}, {4, 0}},
        {16, {0x00000080u}, {2, 7}},
        {16, {0x00400001u}, {3, 0}},
        {32, {0x7fff0000u}, {4, 0}},
    };
    for (const Case &c : aCases) {
        std::vector<VukoSample> v(c.aSamples.begin(), c.aSamples.end());
        SCOPED_TRACE(testing::Message() << c.iChannelBits << " bits, " << c.Form.iBytesPerSample
                                        << " bytes from bit " << c.Form.iShift);
        const VukoBlockForm Form = VukoBlock_FormFor(c.iChannelBits, v.data(), (int64_t)v.size());
        EXPECT_EQ(Form.iBytesPerSample, c.Form.iBytesPerSample);
        EXPECT_EQ(Form.iShift, c.Form.iShift);
    }
    VukoScratch_Uninitialize();
}

/* Joining two blocks takes the narrowest form that holds both. */
TEST(ScratchStore, AJoinedFormHoldsBothForms)
{
    struct Case {
        VukoBlockForm a, b, Joined;
    } aCases[] = {
        {{2, 16}, {2, 16}, {2, 16}}, {{2, 16}, {2, 15}, {3, 8}}, {{2, 15}, {1, 23}, {2, 15}},
        {{1, 0}, {1, 24}, {4, 0}},   {{2, 3}, {1, 7}, {2, 3}},   {{3, 8}, {4, 0}, {4, 0}},
    };
    for (const Case &c : aCases) {
        for (auto [a, b] : {std::pair{c.a, c.b}, std::pair{c.b, c.a}}) {
            const VukoBlockForm j = VukoBlock_FormHolding(a, b);
            EXPECT_EQ(j.iBytesPerSample, c.Joined.iBytesPerSample) << a.iBytesPerSample << "/" << a.iShift;
            EXPECT_EQ(j.iShift, c.Joined.iShift) << a.iBytesPerSample << "/" << a.iShift;
        }
    }
}

/* The configuration can move the base folder: kept through Vuko.cfg when
 * absolute, refused (the default) otherwise. */
TEST(ScratchStore, BaseFolderThroughTheConfiguration)
{
    const std::string strDir = NewTempFolder();
    const std::string strCfg = strDir + "/Vuko.cfg";
    for (const char *pch : {"/data/scratch space", "relative/folder", ""}) {
        SCOPED_TRACE(pch);
        VukoConfig_SetDefaults();
        snprintf(VukoConfiguration.Scratch_achBaseFolder,
                 sizeof(VukoConfiguration.Scratch_achBaseFolder), "%s", pch);
        VukoConfig_SaveTo(strCfg.c_str());
        VukoConfig_SetDefaults();
        ASSERT_EQ(VukoConfig_LoadFrom(strCfg.c_str()), 1);
        EXPECT_STREQ(VukoConfiguration.Scratch_achBaseFolder, pch[0] == '/' ? pch : "");
    }
    VukoConfig_SetDefaults();
    unlink(strCfg.c_str());
    rmdir(strDir.c_str());
}

} // namespace
