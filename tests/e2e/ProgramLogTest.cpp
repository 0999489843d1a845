/* The Vuko program itself, started as a user starts it with files on the
 * command line (no display: the offscreen platform; the test option
 * VUKO_TEST_QUIT_WHEN_LOADED closes the main window once the opens are
 * done). What happens shows only in its log: which plugin the automatic
 * choice took for each file, the comments read, the orderly shutdown and
 * the memory report. */
#include <gtest/gtest.h>

#include <sndfile.h>

#include <iostream>

#include <string>
#include <vector>

#include "E2ESupport.h"
#include "HostTestSupport.h"

namespace {

// Builds one shell command line and runs it. The cd comes first, so relative arguments such as
// "ramps.wav" resolve inside the work directory, and the environment assignments before the
// program apply to that one process only.
CommandRun RunVuko(const std::string &strConfigDir, const std::string &strWorkDir,
                   const std::vector<std::string> &aArguments)
{
    std::string strCommand = "cd " + ShellQuoted(strWorkDir) +
                             " && QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy "
                             "VUKO_TEST_QUIT_WHEN_LOADED=1 VUKO_CONFIG_DIR=" +
                             ShellQuoted(strConfigDir) + " " + ShellQuoted(VUKO_BUILD_DIR "/Vuko");
    for (const std::string &strArgument : aArguments)
        strCommand += " " + ShellQuoted(strArgument);
    // Standard error is discarded, so messages that Qt or SDL print there cannot mix with the log
    // lines compared later.
    strCommand += " 2>/dev/null";
    return RunShellCommand(strCommand);
}

struct Case {
    // Becomes the last part of the test's name, so it must be unique among the cases and hold only
    // characters googletest accepts in a name.
    const char *pchName;
    std::vector<std::string> aFiles;        /* in the work directory */
    // Some entries stop before a part that varies, such as "Erasing channel set: ".
    std::vector<std::string> aExpectedLines; /* in this order; {dir} is the work directory */
};

std::string WithDir(std::string s, const std::string &strDir)
{
    const std::string strMark = "{dir}";
    // The condition assigns i before the body uses it. Each search restarts at the front, so the
    // loop ends only if strDir does not itself contain the mark. With "/tmp/a",
    // "[{dir}/ramps.wav]" is matched at 1 and becomes "[/tmp/a/ramps.wav]".
    for (size_t i; (i = s.find(strMark)) != std::string::npos;)
        s.replace(i, strMark.size(), strDir);
    return s;
}

class ProgramLog : public ::testing::TestWithParam<Case> {};

TEST_P(ProgramLog, OpensWithTheAutomaticChoiceAndEndsCleanly)
{
    const Case &C = GetParam();
    TempDir Config, Work;
    // Both files are written for each case, whichever of them the case opens.
    const Channels aRamps = TwoRamps(20000);
    ASSERT_TRUE(WriteWav16(Work.File("ramps.wav"), aRamps));
    // The Ogg case expects this title and artist as comments 1 and 2 and in the name "Vuko tests -
    // Ramps"; change them together.
    ASSERT_TRUE(WriteOgg(Work.File("ramps.ogg"), aRamps, "Ramps", "Vuko tests"));

    const CommandRun Run = RunVuko(Config.Path(), Work.Path(), C.aFiles);
    EXPECT_EQ(Run.iExitCode, 0);
    const std::vector<std::string> aLines = Lines(Run.strOutput);
    std::vector<std::string> aExpected;
    // The temporary directory is known only at run time, so the mark is filled in here.
    for (const std::string &s : C.aExpectedLines)
        aExpected.push_back(WithDir(s, Work.Path()));
    std::string strMissing;
    EXPECT_TRUE(LinesInOrder(aLines, aExpected, &strMissing)) << "missing or out of order: " << strMissing;
    // The ordered check tolerates additional lines; this count catches a file opened twice or one
    // nobody asked for. WavThenOgg must give exactly 2.
    EXPECT_EQ(CountLinesStartingWith(aLines, "[Worker] : Opening file ["), C.aFiles.size());
    EXPECT_EQ(CountLinesStartingWith(aLines, "ErrorMsg:"), 0u);
    EXPECT_EQ(Run.strOutput.find("Some memory is still allocated!"), std::string::npos);
    // Calling back() on an empty vector is undefined, so the test must stop here if there was no
    // output.
    ASSERT_FALSE(aLines.empty());
    EXPECT_EQ(aLines.back(), "Everything done! Bye!");
    if (HasFailure())
        std::cerr << Run.strOutput;
}

const std::vector<std::string> kShutdown = {"[MainWindowProc] : WM_QUIT!", "[PMThread] : Stopped",
                                            "Uninitializing modules!", "Erasing channel set: ",
                                            "Maximum amount of memory used (not counting the plugins):",
                                            "Everything done! Bye!"};

// The first list is taken by value and extended, leaving kShutdown unchanged for the other cases.
// For Wav, 5 lines plus 6 give 11.
std::vector<std::string> Then(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Files, ProgramLog,
    ::testing::Values(
        Case{"Wav",
             {"ramps.wav"},
             Then({"Menu items configured!",
                   "[Worker] : Opening file [{dir}/ramps.wav] using automatic plugin detection",
                   "Automatic plugin selection.", "Selected plugin: MMIO Import plugin",
                   "Plugin opened file. Creating Channel-set from it!"},
                  kShutdown)},
        Case{"Ogg",
             {"ramps.ogg"},
             Then({"[Worker] : Opening file [{dir}/ramps.ogg] using automatic plugin detection",
                   "Selected plugin: OGG Vorbis Import plugin", " OGG comments:",
                   /* libsndfile writes its own ENCODER comment first. */
                   "  Comment 0. : [ENCODER=", "  Comment 1. : [TITLE=Ramps]",
                   "  Comment 2. : [ARTIST=Vuko tests]", "  Vendor: ",
                   "Plugin opened file. Creating Channel-set from it!",
                   "Redrawing channel-set [Vuko tests - Ramps]"},
                  kShutdown)},
        Case{"WavThenOgg",
             {"ramps.wav", "ramps.ogg"},
             Then({"[Worker] : Opening file [{dir}/ramps.wav] using automatic plugin detection",
                   "Selected plugin: MMIO Import plugin",
                   "[Worker] : Opening file [{dir}/ramps.ogg] using automatic plugin detection",
                   "Selected plugin: OGG Vorbis Import plugin"},
                  kShutdown)}),
    [](const ::testing::TestParamInfo<Case> &Info) { return std::string(Info.param.pchName); });

} // namespace
