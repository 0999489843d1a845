/* The Vuko program itself, run as a child process without a display: the
 * order of its start-up and shutdown, files named on the command line, the
 * saved window position. The test option VUKO_TEST_QUIT_WHEN_LOADED closes
 * the main window once the plugins are loaded and the queued opens done. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "HostTestSupport.h"

namespace {

/* The program's log (its standard output) and exit code. */
CommandRun RunVuko(const std::string &strConfigDir, const std::string &strWorkDir,
                   const std::vector<std::string> &aArguments)
{
    std::string strCommand = "cd " + ShellQuoted(strWorkDir) +
                             " && QT_QPA_PLATFORM=offscreen VUKO_TEST_QUIT_WHEN_LOADED=1 VUKO_CONFIG_DIR=" +
                             ShellQuoted(strConfigDir) + " " + ShellQuoted(VUKO_BUILD_DIR "/Vuko");
    for (const std::string &strArgument : aArguments)
        strCommand += " " + ShellQuoted(strArgument);
    return RunShellCommand(strCommand + " 2>/dev/null");
}

/* Each expected line is found after the one before it. */
void ExpectInOrder(const std::vector<std::string> &aLines, const std::vector<std::string> &aExpected)
{
    size_t i = 0;
    for (const std::string &strExpected : aExpected) {
        while (i < aLines.size() && aLines[i].rfind(strExpected, 0) != 0)
            i++;
        ASSERT_LT(i, aLines.size()) << "missing or out of order: " << strExpected;
        i++;
    }
}

size_t CountStartingWith(const std::vector<std::string> &aLines, const std::string &strStart)
{
    size_t n = 0;
    for (const std::string &strLine : aLines)
        n += strLine.rfind(strStart, 0) == 0 ? 1 : 0;
    return n;
}

std::string WavFile(const std::string &strPath)
{
    /* 8-bit mono, 16 frames. */
    std::vector<uint8_t> ab = {'R', 'I', 'F', 'F', 52, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                               16, 0, 0, 0, 1, 0, 1, 0, 0x40, 0x1f, 0, 0, 0x40, 0x1f, 0, 0,
                               1, 0, 8, 0, 'd', 'a', 't', 'a', 16, 0, 0, 0};
    for (int i = 0; i < 16; i++)
        ab.push_back(static_cast<uint8_t>(128 + i));
    WriteBytes(strPath, ab);
    return strPath;
}

TEST(Program, CleanRunStartsAndEndsInOrder)
{
    TempDir Config, Work;
    const CommandRun Result = RunVuko(Config.Path(), Work.Path(), {});
    EXPECT_EQ(Result.iExitCode, 0);
    const std::vector<std::string> aLines = TextLines(Result.strOutput);
    ExpectInOrder(aLines, {"Starting Vuko - The Quelt Wave Editor version 0.72",
                           "Compilation date: ",
                           "Loading configuration...",
                           "Initializing modules!",
                           "Creating mq for worker thread: \\QUEUES\\VukoPID",
                           "[PMThread] : Starting",
                           "[PMThread] : Reached WinProcessDlg",
                           "Main Initialization done!",
                           "Loading plugins...",
                           "  Check DLL [",
                           "Plugins loaded!",
                           "Configuring menu items...",
                           "Menu items configured!",
                           "[MainWindowProc] : WM_QUIT!",
                           "[UninitializeAllPlugins] : Calling fnUninitialize for plugins.",
                           "[PMThread] : Shutting down!",
                           "[PMThread] : Stopped",
                           "Shutting down",
                           "Preparing plugins for shutdown.",
                           "[PrepareAllPluginsForShutdown] : Calling fnPrepareForShutdown for plugins.",
                           "Uninitializing modules!",
                           "[Worker] : Shutting down",
                           "Uninitializing PM!",
                           "Maximum amount of memory used (not counting the plugins):",
                           "  ",
                           "Everything done! Bye!"});
    ASSERT_FALSE(aLines.empty());
    EXPECT_EQ(aLines.back(), "Everything done! Bye!");
    EXPECT_EQ(Result.strOutput.find("Some memory is still allocated!"), std::string::npos);
    EXPECT_EQ(Result.strOutput.find("ErrorMsg:"), std::string::npos);
    /* The main window's place is kept for the next start. */
    const std::vector<uint8_t> abProfile = ReadBytes(Config.Path() + "/Vuko.ini");
    EXPECT_NE(std::string(abProfile.begin(), abProfile.end()).find("Vuko_MainWindowPP"), std::string::npos);
}

TEST(Program, FilesOnTheCommandLineAreOpenedOnceAfterThePlugins)
{
    TempDir Config, Work;
    const std::string strFile = WavFile(Work.File("tone.wav"));
    const CommandRun Result = RunVuko(Config.Path(), Work.Path(), {"tone.wav", strFile});
    EXPECT_EQ(Result.iExitCode, 0);
    const std::vector<std::string> aLines = TextLines(Result.strOutput);
    ExpectInOrder(aLines, {"Menu items configured!",
                           "[Worker] : Opening file [" + strFile + "] using automatic plugin detection",
                           "Selected plugin: ",
                           "[MainWindowProc] : WM_QUIT!",
                           "Uninitializing modules!",
                           "Erasing channel set: ",
                           "Uninitializing PM!",
                           "Everything done! Bye!"});
    EXPECT_EQ(CountStartingWith(aLines, "[Worker] : Opening file ["), 1u);
    EXPECT_EQ(Result.strOutput.find("Some memory is still allocated!"), std::string::npos);
    EXPECT_EQ(aLines.back(), "Everything done! Bye!");
}

/* A stored main-window size far beyond any screen is clamped to the
 * available screen before use (it used to allocate 6 GB at start, or be
 * killed for more) and never stored again. Run with an address-space limit
 * that such an allocation would break (not under AddressSanitizer). */
TEST(Program, AStoredWindowSizeBeyondTheScreenIsClampedAndNotStoredBack)
{
    TempDir Config, Work;
    for (const char *pchStored : {"0 0 40000 40000 0 0 1", "-99999 -99999 2147483647 2147483647 0 0 0"}) {
        SCOPED_TRACE(pchStored);
        WriteBytes(Config.File("Vuko.ini"), [&] {
            const std::string str = std::string("[Vuko]\nVuko_MainWindowPP=") + pchStored + "\n";
            return std::vector<uint8_t>(str.begin(), str.end());
        }());
        /* AddressSanitizer reserves far more address space than any limit. */
#if defined(__SANITIZE_ADDRESS__)
        const std::string strLimit;
#else
        const std::string strLimit = "ulimit -v 4000000; ";
#endif
        const CommandRun Result =
            RunShellCommand(strLimit + "cd " + ShellQuoted(Work.Path()) +
                            " && QT_QPA_PLATFORM=offscreen VUKO_TEST_QUIT_WHEN_LOADED=1 VUKO_CONFIG_DIR=" +
                            ShellQuoted(Config.Path()) + " " + ShellQuoted(VUKO_BUILD_DIR "/Vuko") +
                            " 2>/dev/null");
        EXPECT_EQ(Result.iExitCode, 0);
        EXPECT_EQ(TextLines(Result.strOutput).back(), "Everything done! Bye!");
        const std::vector<uint8_t> abProfile = ReadBytes(Config.File("Vuko.ini"));
        const std::string strProfile(abProfile.begin(), abProfile.end());
        EXPECT_NE(strProfile.find("Vuko_MainWindowPP="), std::string::npos);
        EXPECT_EQ(strProfile.find("40000"), std::string::npos) << strProfile;
        EXPECT_EQ(strProfile.find("2147483647"), std::string::npos) << strProfile;
    }
}

/* FIFOs in place of the settings files: the program starts and ends as
 * always, with the defaults, and leaves them FIFOs. */
TEST(Program, SettingsFilesThatAreFifosNeitherBlockNorAreReplaced)
{
    TempDir Config, Work;
    for (const char *pchName : {"Vuko.cfg", "Vuko.ini", "proc_playback.cfg"})
        ASSERT_EQ(mkfifo(Config.File(pchName).c_str(), 0600), 0) << pchName;
    const CommandRun Result =
        RunShellCommand("cd " + ShellQuoted(Work.Path()) +
                        " && QT_QPA_PLATFORM=offscreen VUKO_TEST_QUIT_WHEN_LOADED=1 VUKO_CONFIG_DIR=" +
                        ShellQuoted(Config.Path()) + " timeout 60 " + ShellQuoted(VUKO_BUILD_DIR "/Vuko") +
                        " 2>/dev/null");
    EXPECT_EQ(Result.iExitCode, 0);
    const std::vector<std::string> aLines = TextLines(Result.strOutput);
    ASSERT_FALSE(aLines.empty());
    EXPECT_EQ(aLines.back(), "Everything done! Bye!");
    for (const char *pchName : {"Vuko.cfg", "Vuko.ini", "proc_playback.cfg"}) {
        struct stat st {};
        ASSERT_EQ(lstat(Config.File(pchName).c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << pchName;
    }
}

} // namespace
