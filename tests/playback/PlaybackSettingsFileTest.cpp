/* The playback settings file in hostile places and with hostile numbers:
 * values outside their ranges get their defaults with the range in the
 * log, and a FIFO, socket, device or folder in the file's place (or behind
 * a link) neither blocks the start nor is replaced when the settings are
 * written. */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "PlaybackConfig.h"
#include "VukoFiles.h"

namespace fs = std::filesystem;

namespace {

// The settings file lives in the config subfolder, while special files and link targets are made
// beside it in m_dir. Both are in one temporary tree, so a node can be renamed into place.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name into the string's own buffer, so the template has to be a
        // modifiable string.
        std::string strTemplate = (fs::temp_directory_path() / "vukopbcfg.XXXXXX").string();
        m_dir = mkdtemp(strTemplate.data());
        fs::create_directory(m_dir / "config");
        // Has to come before the first question for the settings path, so that the tests work on
        // this folder and not on the user's settings.
        setenv("VUKO_CONFIG_DIR", (m_dir / "config").c_str(), 1);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    fs::path UserFile() const { return PlaybackConfig_UserFile(); }

    fs::path m_dir;
};

// The general and the DART values are set by separate functions; both calls are needed for a full
// set to compare with.
PlaybackSettings Defaults()
{
    PlaybackSettings S;
    PlaybackConfig_SetGeneralDefaults(&S);
    PlaybackConfig_SetDARTDefaults(&S);
    return S;
}

TEST_F(SettingsFile, NumbersOutsideTheirRangesGetTheirDefaultsWithTheRangeInTheLog)
{
    struct Case {
        const char *pchLine;
        // A pointer to member lets one loop check a different setting in each case.
        int32_t PlaybackSettings::*pValue;
        int32_t iLoaded;
        const char *pchLog; /* nullptr: taken without a word */
    } const cases[] = {
        {"DART_iBufSize = 4", &PlaybackSettings::DART_iBufSize, 8192,
         "DART_iBufSize = 4 is outside 512 to 262144, the default 8192 is used"},
        {"DART_iBufSize = 2147483647", &PlaybackSettings::DART_iBufSize, 8192,
         "DART_iBufSize = 2147483647 is outside 512 to 262144, the default 8192 is used"},
        {"DART_iBufSize = 512", &PlaybackSettings::DART_iBufSize, 512, nullptr},
        {"DART_iBufSize = 262144", &PlaybackSettings::DART_iBufSize, 262144, nullptr},
        {"General_iDefaultFreq = 1", &PlaybackSettings::General_iDefaultFreq, 44100,
         "General_iDefaultFreq = 1 is outside 8000 to 48000, the default 44100 is used"},
        {"General_iDefaultFreq = 48001", &PlaybackSettings::General_iDefaultFreq, 44100,
         "General_iDefaultFreq = 48001 is outside 8000 to 48000, the default 44100 is used"},
        {"General_iDefaultFreq = 8000", &PlaybackSettings::General_iDefaultFreq, 8000, nullptr},
        {"General_iDefaultChannels = 0", &PlaybackSettings::General_iDefaultChannels, 2,
         "General_iDefaultChannels = 0 is outside 1 to 8, the default 2 is used"},
        {"General_iDefaultChannels = 9", &PlaybackSettings::General_iDefaultChannels, 2,
         "General_iDefaultChannels = 9 is outside 1 to 8, the default 2 is used"},
        {"DART_iNumBufs = 1", &PlaybackSettings::DART_iNumBufs, 2,
         "DART_iNumBufs = 1 is outside 2 to 64, the default 2 is used"},
        {"DART_iNumBufs = 65", &PlaybackSettings::DART_iNumBufs, 2,
         "DART_iNumBufs = 65 is outside 2 to 64, the default 2 is used"},
        {"General_iDefaultBits = 12", &PlaybackSettings::General_iDefaultBits, 16,
         "General_iDefaultBits = 12 is not 8, 16, 24 or 32, the default 16 is used"},
        {"General_iDefaultBits = 24", &PlaybackSettings::General_iDefaultBits, 24, nullptr},
    };
    // The limits themselves are valid: 512 and 262144 are kept as buffer sizes, while 4 falls back
    // to 8192. The bit width is checked against a list instead of a range, so 12 is refused
    // although it lies between 8 and 32.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pchLine);
        // The temporary stream closes at the end of the statement, so the line is on disk before
        // the load. Opening it also empties the file, which leaves each case with a single
        // setting.
        std::ofstream(UserFile()) << c.pchLine << "\n";
        // The log goes to standard output, and only the load is captured, so the text can be
        // compared as a whole.
        testing::internal::CaptureStdout();
        PlaybackConfig_Load(nullptr);
        const std::string strLog = testing::internal::GetCapturedStdout();
        EXPECT_EQ(PlaybackConfig_Query().*c.pValue, c.iLoaded);
        // Comparing the entire output also catches a second message or a warning about a valid
        // value.
        if (c.pchLog)
            EXPECT_EQ(strLog, std::string("[PlaybackConfig] : ") + c.pchLog + "\n");
        else
            EXPECT_EQ(strLog, "");
    }
}

enum class Kind { Fifo, Socket, CharDevice, Directory };

// Returns false where the system refuses the node, for example a device without the needed rights;
// the caller then skips the case instead of failing.
bool MakeNode(const fs::path &path, Kind kind)
{
    switch (kind) {
    case Kind::Fifo:
        return mkfifo(path.c_str(), 0600) == 0;
    case Kind::Socket: {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The name has to fit with its terminating zero, so a path exactly as long as sun_path is
        // refused too. This check is what allows the strcpy below.
        if (fd < 0 || path.string().size() >= sizeof(addr.sun_path))
            return false;
        strcpy(addr.sun_path, path.c_str());
        // The bind creates the socket's entry in the file system, and the entry stays after the
        // descriptor is closed.
        bool bMade = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
        close(fd);
        return bMade;
    }
    case Kind::CharDevice:
        return mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    case Kind::Directory:
        return fs::create_directory(path);
    }
    return false;
}

TEST_F(SettingsFile, SpecialFilesInItsPlaceNeitherBlockNorAreReplaced)
{
    struct Case {
        const char *pchName;
        Kind kind;
        int iError;
    } const cases[] = {
        {"fifo", Kind::Fifo, VUKO_ENOTREGULAR},
        {"socket", Kind::Socket, VUKO_ENOTREGULAR},
        {"device", Kind::CharDevice, VUKO_ENOTREGULAR},
        {"folder", Kind::Directory, EISDIR},
    };
    for (const Case &c : cases) {
        // Each kind is tried in the file's own place and as the target of a link there.
        for (bool bLink : {false, true}) {
            SCOPED_TRACE(std::string(c.pchName) + (bLink ? " behind a link" : ""));
            const fs::path node = m_dir / c.pchName;
            if (!MakeNode(node, c.kind)) {
                std::cout << "[  SKIPPED ] " << c.pchName << ": cannot make such a node here\n";
                continue;
            }
            if (bLink)
                fs::create_symlink(node, UserFile());
            else
                fs::rename(node, UserFile());
            // The path where the node itself lies. lstat does not follow links, so asking for
            // UserFile() in the link case would describe the link.
            const fs::path real = bLink ? node : UserFile();
            struct stat stBefore {}, stAfter {};
            ASSERT_EQ(lstat(real.c_str(), &stBefore), 0);

            // Replaces what the previous round loaded, so the comparison with the defaults below
            // judges this load alone.
            PlaybackConfig_Store(PlaybackSettings{});
            // Opening a FIFO in the ordinary way waits for the other end, and none exists here.
            // The time therefore covers both the load and the save.
            const auto tStart = std::chrono::steady_clock::now();
            testing::internal::CaptureStdout();
            PlaybackConfig_Load(nullptr);
            // A folder is reported with the system's own EISDIR, the other kinds with
            // VUKO_ENOTREGULAR.
            EXPECT_EQ(PlaybackConfig_Save(), c.iError);
            const std::string strLog = testing::internal::GetCapturedStdout();
            EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(5));
            const PlaybackSettings Loaded = PlaybackConfig_Query(), Default = Defaults();
            // Compares the whole structure, so a value that a failed load changed by accident
            // shows up whichever field it is in.
            EXPECT_EQ(memcmp(&Loaded, &Default, sizeof(PlaybackSettings)), 0)
                << "the defaults are used";
            // The message names the settings path even when the node is behind a link.
            EXPECT_NE(strLog.find(std::string("Could not write ") + UserFile().string() + ": " +
                                  VukoFileErrorText(c.iError)),
                      std::string::npos)
                << strLog;

            ASSERT_EQ(lstat(real.c_str(), &stAfter), 0);
            // The mode holds the file type as well as the permissions. Together with the inode and
            // the device number it shows that the same node is still there, not a new file under
            // its name.
            EXPECT_EQ(stAfter.st_mode, stBefore.st_mode);
            EXPECT_EQ(stAfter.st_ino, stBefore.st_ino);
            EXPECT_EQ(stAfter.st_rdev, stBefore.st_rdev);
            EXPECT_EQ(fs::is_symlink(UserFile()), bLink);
            // Removes only the link in the link case, which is why the node is removed separately.
            // Without a link the node was renamed to this path, and the second call finds nothing,
            // which is no error.
            fs::remove(UserFile());
            fs::remove(node);
        }
    }
}

TEST_F(SettingsFile, ALinkToARegularFileOrNowhereIsWrittenThrough)
{
    for (bool bDangling : {false, true}) {
        SCOPED_TRACE(bDangling ? "dangling" : "to a file");
        const fs::path behind = m_dir / "behind.cfg";
        fs::remove(behind);
        if (!bDangling)
            std::ofstream(behind) << "DART_iNumBufs = 5\n";
        fs::remove(UserFile());
        // A link can be made without its target, so the same line serves the dangling case.
        fs::create_symlink(behind, UserFile());
        PlaybackConfig_Load(nullptr);
        // The 5 can come only through the link; with no target the default 2 applies.
        EXPECT_EQ(PlaybackConfig_Query().DART_iNumBufs, bDangling ? 2 : 5);
        // 7 differs from both the 5 in the file and the default 2, so finding it later proves that
        // the save wrote it.
        PlaybackConfig_StoreValue(&PlaybackSettings::DART_iNumBufs, 7);
        EXPECT_EQ(PlaybackConfig_Save(), 0);
        // Saving by renaming a new file over this path would replace the link, and this would
        // catch it.
        EXPECT_TRUE(fs::is_symlink(UserFile()));
        std::ifstream in(behind);
        const std::string strText((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
        // Read from the link's target, which in the dangling case exists only because the save
        // created it.
        EXPECT_EQ(strText, PlaybackConfig_FileText(PlaybackConfig_Query()));
        EXPECT_NE(strText.find("DART_iNumBufs = 7\n"), std::string::npos);
    }
}

} // namespace
