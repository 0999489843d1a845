/* vuko-job edit IN OUT OP...: operations through the plugins' actions and
 * the edit history, run as a child process on WAV files read back with
 * libsndfile: an undone volume change gives the file back, undo and redo
 * of a cut and a paste equal the two edits, a save over the file then undo
 * and save gives back the original samples, bad operations stop with exit
 * code 2 before OUT is written, and a scratch folder left by a killed run
 * is gone after the next start. */
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "E2ESupport.h"
#include "HostTestSupport.h"
#include "VukoSampleBlocks.h"
#include "VukoScratchStore.h"

namespace {

class EditJob : public ::testing::Test {
protected:
    CommandRun Run(const std::vector<std::string> &aArguments)
    {
        std::string strCommand = "QT_QPA_PLATFORM=offscreen VUKO_CONFIG_DIR=" + ShellQuoted(Config.Path()) +
                                 " VUKO_CACHE_DIR=" + ShellQuoted(Cache.Path()) + " " +
                                 ShellQuoted(VUKO_BUILD_DIR "/vuko-job") + " edit";
        for (const std::string &strArgument : aArguments)
            strCommand += " " + ShellQuoted(strArgument);
        strCommand += " 2>&1";
        return RunShellCommand(strCommand);
    }

    Channels Samples(const std::string &strFile)
    {
        SoundFile F = ReadSoundFile(strFile);
        EXPECT_TRUE(F.bOpened) << strFile;
        return F.aChannels;
    }

    std::string In() { return Work.File("f.wav"); }

    /* 120000 frames of ramps (wrapped at 16 bits), as the file holds them. */
    void SetUp() override
    {
        ASSERT_TRUE(WriteWav16(In(), TwoRamps(120000)));
        m_aIn = Samples(In());
        ASSERT_EQ(m_aIn.size(), 2u);
    }

    Channels m_aIn;

    TempDir Config, Cache, Work;
};

TEST_F(EditJob, VolumeThenUndoGivesTheFileBack)
{
    const CommandRun R = Run({In(), Work.File("out.wav"), "volume:50", "undo"});
    ASSERT_EQ(R.iExitCode, 0) << R.strOutput;
    EXPECT_NE(R.strOutput.find("undo: Change volume"), std::string::npos) << R.strOutput;
    EXPECT_EQ(Samples(Work.File("out.wav")), m_aIn);
}

TEST_F(EditJob, UndoAndRedoOfCutAndPasteEqualTheEdits)
{
    const CommandRun A = Run({In(), Work.File("a.wav"), "cut:1000-99999", "paste:5", "undo", "undo",
                          "redo", "redo"});
    ASSERT_EQ(A.iExitCode, 0) << A.strOutput;
    const CommandRun B = Run({In(), Work.File("b.wav"), "cut:1000-99999", "paste:5"});
    ASSERT_EQ(B.iExitCode, 0) << B.strOutput;
    const Channels aEdited = Samples(Work.File("b.wav"));
    EXPECT_EQ(Samples(Work.File("a.wav")), aEdited);
    /* And that is the cut piece moved to position 5. */
    const Channels &aIn = m_aIn;
    ASSERT_EQ(aEdited.size(), 2u);
    for (size_t c = 0; c < 2; c++) {
        std::vector<int32_t> v(aIn[c].begin(), aIn[c].begin() + 1000);
        v.insert(v.end(), aIn[c].begin() + 100000, aIn[c].end());
        v.insert(v.begin() + 5, aIn[c].begin() + 1000, aIn[c].begin() + 100000);
        EXPECT_EQ(aEdited[c], v) << "channel " << c;
    }
}

TEST_F(EditJob, SaveOverTheFileThenUndoRestoresTheOriginal)
{
    const CommandRun R = Run({In(), Work.File("c.wav"), "volume:50", "save", "undo", "save"});
    ASSERT_EQ(R.iExitCode, 0) << R.strOutput;
    EXPECT_EQ(Samples(In()), m_aIn);
    EXPECT_EQ(Samples(Work.File("c.wav")), m_aIn);
    /* Redo after the save over the file gives the halved samples again. */
    const CommandRun S = Run({In(), Work.File("d.wav"), "volume:50", "save", "undo", "save", "redo"});
    ASSERT_EQ(S.iExitCode, 0) << S.strOutput;
    const Channels aHalf = Samples(Work.File("d.wav"));
    const Channels &aIn = m_aIn;
    for (size_t c = 0; c < 2; c++)
        for (size_t i = 0; i < aIn[c].size(); i += 997)
            ASSERT_EQ(aHalf[c][i], aIn[c][i] / 2) << c << " " << i;
}

TEST_F(EditJob, BadOperationsStopBeforeTheOutput)
{
    /* The operations before the bad one (the last) may run; OUT is never
     * written. */
    const std::vector<std::vector<std::string>> aaBad = {
        {"frob"}, {"volume:50", "cut:9-1"}, {"volume:abc"}, {"paste:"},
        {"volume:50", "cut:200000-200010"}, {"undo"}, {"volume:50", "redo"}, {"save:1"},
        {"volume:50:1-"}, {"delete:5"}};
    for (const std::vector<std::string> &aOps : aaBad) {
        const std::string &strBad = aOps.back();
        SCOPED_TRACE(strBad);
        const std::string strOut = Work.File("bad.wav");
        std::vector<std::string> aArguments = {In(), strOut};
        aArguments.insert(aArguments.end(), aOps.begin(), aOps.end());
        const CommandRun R = Run(aArguments);
        EXPECT_EQ(R.iExitCode, 2) << R.strOutput;
        /* One error line, naming the operation. */
        EXPECT_EQ(CountLinesStartingWith(Lines(R.strOutput), "vuko-job:"), 1u) << R.strOutput;
        EXPECT_NE(R.strOutput.find("vuko-job: edit: bad operation \"" + strBad + "\""),
                  std::string::npos)
            << R.strOutput;
        EXPECT_NE(access(strOut.c_str(), F_OK), 0) << "OUT was written";
    }
    EXPECT_EQ(Samples(In()), m_aIn);
}

/* A run killed while it had a scratch folder leaves it; the next start
 * removes it, and a normal run leaves no folder behind. */
TEST_F(EditJob, ScratchFolderOfAKilledRunGoesAtTheNextStart)
{
    const std::string strBase = Cache.Path() + "/scratch";
    const pid_t pid = fork();
    if (pid == 0) {
        VukoScratch_SetBaseFolder(strBase.c_str());
        VukoSampleBlock *pBlock = VukoBlock_Create(2);
        const VukoSample s = 1 << 16;
        VukoBlock_Append(pBlock, &s, 1);
        kill(getpid(), SIGKILL);
        _exit(1);
    }
    int iStatus = 0;
    ASSERT_EQ(waitpid(pid, &iStatus, 0), pid);
    const std::string strLeft = strBase + "/" + std::to_string(pid);
    struct stat st;
    ASSERT_EQ(stat((strLeft + "/blocks").c_str(), &st), 0);
    const CommandRun R = Run({In(), Work.File("e.wav"), "volume:50"});
    ASSERT_EQ(R.iExitCode, 0) << R.strOutput;
    EXPECT_NE(stat(strLeft.c_str(), &st), 0) << "the killed run's folder is still there";
    EXPECT_EQ(rmdir(strBase.c_str()), 0) << "the job's own folder was left behind";
}

} // namespace
