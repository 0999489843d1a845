/* make install into a temporary prefix: every part where the program and
 * the desktop expect it, a desktop entry that names the installed command
 * and icon, and the installed program starting from elsewhere with the
 * installed libraries and plugins (no build paths involved). */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "HostTestSupport.h"

namespace fs = std::filesystem;

namespace {

std::set<std::string> PluginLibraries(const fs::path &dir)
{
    std::set<std::string> aNames;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(dir, ec))
        if (entry.path().extension() == ".so")
            aNames.insert(entry.path().filename().string());
    return aNames;
}

/* One installation for all cases. */
class Install : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        pPrefix = new TempDir;
        InstallRun = RunShellCommand(ShellQuoted(VUKO_CMAKE_COMMAND) + " --install " +
                                     ShellQuoted(VUKO_BUILD_DIR) + " --prefix " +
                                     ShellQuoted(pPrefix->Path()) + " 2>&1");
    }
    static void TearDownTestSuite()
    {
        delete pPrefix;
        pPrefix = nullptr;
    }
    void SetUp() override { ASSERT_EQ(InstallRun.iExitCode, 0) << InstallRun.strOutput; }

    static fs::path Prefix() { return pPrefix->Path(); }
    static fs::path ProgramDir() { return Prefix() / VUKO_INSTALL_DIR; }

    static TempDir *pPrefix;
    static CommandRun InstallRun;
};

TempDir *Install::pPrefix = nullptr;
CommandRun Install::InstallRun;

TEST_F(Install, EveryPartLiesWhereItIsLookedFor)
{
    const fs::path dir = fs::path(VUKO_INSTALL_DIR);
    const char *const apchFiles[] = {
        "lib/libvukoplatform.so", "lib/libvukommio.so", "Data/VukoLogo.dat", "Data/VukoLogo.bmp",
        "Plugins/proc_playback.cfg",
    };
    for (const char *pchFile : apchFiles)
        EXPECT_TRUE(fs::is_regular_file(ProgramDir() / pchFile)) << pchFile;
    const fs::path pathProgram = ProgramDir() / "Vuko";
    EXPECT_EQ(access(pathProgram.c_str(), X_OK), 0);
    for (const char *pchShared : {"share/applications/vuko.desktop",
                                  "share/icons/hicolor/scalable/apps/vuko.svg"})
        EXPECT_TRUE(fs::is_regular_file(Prefix() / pchShared)) << pchShared;

    /* The command is a link, so that the program sees its own directory. */
    const fs::path pathCommand = Prefix() / "bin/vuko";
    ASSERT_TRUE(fs::is_symlink(pathCommand));
    EXPECT_EQ(fs::canonical(pathCommand), fs::canonical(pathProgram));

    /* Every plugin of the build, beside the program. */
    const std::set<std::string> aBuilt = PluginLibraries(VUKO_PLUGIN_DIR);
    EXPECT_FALSE(aBuilt.empty());
    EXPECT_EQ(PluginLibraries(ProgramDir() / "Plugins"), aBuilt);
}

TEST_F(Install, DesktopEntryNamesTheCommandTheIconAndAudioTypes)
{
    std::ifstream in(Prefix() / "share/applications/vuko.desktop");
    std::vector<std::string> aLines;
    for (std::string strLine; std::getline(in, strLine);)
        aLines.push_back(strLine);
    ASSERT_FALSE(aLines.empty());
    EXPECT_EQ(aLines[0], "[Desktop Entry]");
    std::map<std::string, std::string> Keys;
    for (size_t i = 1; i < aLines.size(); i++) {
        const size_t uEquals = aLines[i].find('=');
        ASSERT_NE(uEquals, std::string::npos) << aLines[i];
        EXPECT_TRUE(Keys.emplace(aLines[i].substr(0, uEquals), aLines[i].substr(uEquals + 1)).second)
            << "twice: " << aLines[i];
    }
    EXPECT_EQ(Keys["Type"], "Application");
    EXPECT_EQ(Keys["Name"], "Vuko");
    EXPECT_EQ(Keys["Terminal"], "false");
    /* The command of bin/, and files handed over as arguments. */
    EXPECT_EQ(Keys["Exec"], "vuko %F");
    EXPECT_TRUE(fs::exists(Prefix() / "bin" / "vuko"));
    EXPECT_TRUE(fs::exists(Prefix() / "share/icons/hicolor/scalable/apps" / (Keys["Icon"] + ".svg")));
    EXPECT_NE(Keys["Categories"].find("AudioVideo;Audio;"), std::string::npos);

    const std::string &strTypes = Keys["MimeType"];
    ASSERT_FALSE(strTypes.empty());
    EXPECT_EQ(strTypes.back(), ';');
    std::set<std::string> aTypes;
    std::istringstream types(strTypes);
    for (std::string strType; std::getline(types, strType, ';');) {
        EXPECT_EQ(strType.rfind("audio/", 0), 0u) << strType;
        aTypes.insert(strType);
    }
    for (const char *pchType : {"audio/wav", "audio/x-wav", "audio/x-aiff", "audio/flac", "audio/ogg",
                                "audio/x-vorbis+ogg", "audio/basic"})
        EXPECT_TRUE(aTypes.count(pchType)) << pchType;
}

TEST_F(Install, InstalledProgramStartsWithItsOwnLibrariesAndPlugins)
{
    /* Started through bin/ from an unrelated directory, without a library
     * path: only the installed RPATH and the program's own directory can
     * lead it to its libraries and plugins. */
    TempDir WorkDir;
    TempDir ConfigDir;
    const CommandRun Program =
        RunShellCommand("cd " + ShellQuoted(WorkDir.Path()) +
                        " && env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy"
                        " VUKO_TEST_QUIT_WHEN_LOADED=1 VUKO_CONFIG_DIR=" +
                        ShellQuoted(ConfigDir.Path()) + " " +
                        ShellQuoted((Prefix() / "bin/vuko").string()) + " 2>&1");
    EXPECT_EQ(Program.iExitCode, 0) << Program.strOutput;
    std::set<std::string> aFound;
    for (const std::string &strLine : TextLines(Program.strOutput)) {
        const size_t uCheck = strLine.find("Check DLL [");
        if (uCheck != std::string::npos && strLine.find("Found Plugin: ") != std::string::npos)
            aFound.insert(strLine.substr(uCheck + 11, strLine.find(']') - uCheck - 11));
    }
    EXPECT_EQ(aFound, PluginLibraries(ProgramDir() / "Plugins")) << Program.strOutput;
    EXPECT_NE(Program.strOutput.find("Everything done! Bye!"), std::string::npos);
}

} // namespace
