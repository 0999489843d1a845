/* The settings-file writers against the places they write to: the input
 * builds what lies at the settings file's name (nothing, a regular file, a
 * FIFO, a socket, a folder, a device, a link loop, a link of /proc), behind
 * up to three symbolic links, then one writer writes there: the replace
 * itself, Vuko.cfg, proc_playback.cfg or the window positions (Vuko.ini).
 * Whatever the input, a node that is no regular file and every link stay
 * exactly as they were, a regular file is replaced whole with its mode
 * kept (never setuid or setgid), and no temporary file is left.
 *
 * Input: writer, node kind, links (count, relative, in a subfolder), mode
 * of a regular node, then the contents the replace writes. */
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "PlaybackConfig.h"
#include "VukoConfig.h"
#include "VukoFiles.h"
#include "VukoProfile.h"

namespace fs = std::filesystem;

namespace {

constexpr const char *kTarget = "fuzz_settings_writers";

enum Writer { kReplace, kVukoCfg, kPlaybackCfg, kProfile, kWriters };
enum Kind { kNone, kRegular, kFifo, kSocket, kFolder, kDevice, kLoop, kProcLink, kKinds };

struct Node {
    fs::path path;
    struct stat st {};
    std::string strLink; /* a link's text */
};

Node Examine(const fs::path &path)
{
    Node n;
    n.path = path;
    if (lstat(path.c_str(), &n.st) != 0)
        n.st.st_mode = 0;
    if (S_ISLNK(n.st.st_mode)) {
        std::vector<char> ach(PATH_MAX);
        ssize_t cb = readlink(path.c_str(), ach.data(), ach.size());
        n.strLink.assign(ach.data(), cb > 0 ? static_cast<size_t>(cb) : 0);
    }
    return n;
}

bool Unchanged(const Node &n)
{
    const Node now = Examine(n.path);
    return now.st.st_mode == n.st.st_mode && now.st.st_ino == n.st.st_ino &&
           now.st.st_rdev == n.st.st_rdev && now.strLink == n.strLink;
}

std::string Contents(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool MakeSocket(const fs::path &path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (fd < 0 || path.string().size() >= sizeof(addr.sun_path)) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    strcpy(addr.sun_path, path.c_str());
    bool bMade = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
    close(fd);
    return bMade;
}

bool AnyTempLeft(const fs::path &dir)
{
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it); it.increment(ec))
        if (it->path().filename().string().rfind("VukoTemp.", 0) == 0)
            return true;
    return false;
}

/* Runs the writer on pchPath; true when it reports success (the two
 * configuration writers report only through what they leave). */
bool Write(Writer writer, const fs::path &path, const std::string &strData)
{
    switch (writer) {
    case kReplace:
        return VukoWriteFileReplacing(path.c_str(), strData.data(), strData.size()) == 0;
    case kVukoCfg:
        VukoConfig_SetDefaults();
        VukoConfig_SaveTo(path.c_str());
        return true;
    case kPlaybackCfg: {
        PlaybackSettings S;
        PlaybackConfig_SetGeneralDefaults(&S);
        PlaybackConfig_SetDARTDefaults(&S);
        return PlaybackConfig_WriteFile(path.c_str(), S) != 0;
    }
    default:
        return VukoProfileWrite("Vuko", "Vuko_FuzzPP", "1 2 300 200 0 0 0") == 0;
    }
}

/* What a writer's file holds for sure. */
bool WrittenBy(Writer writer, const std::string &strFile, const std::string &strData)
{
    switch (writer) {
    case kReplace:
        return strFile == strData;
    case kVukoCfg:
        return strFile.find("Cache_bUseCache = 1\n") != std::string::npos;
    case kPlaybackCfg:
        return strFile.find("DART_iBufSize = 8192\n") != std::string::npos;
    default:
        return strFile.find("[Vuko]\nVuko_FuzzPP=1 2 300 200 0 0 0\n") != std::string::npos;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    if (cbData < 4)
        return 0;
    static const fs::path dir = FuzzFolderPath("place");
    static const int fdMemory = memfd_create("vuko-fuzz-settings", 0);
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir / "sub");
    setenv("VUKO_CONFIG_DIR", dir.c_str(), 1);

    const Writer writer = static_cast<Writer>(pbData[0] % kWriters);
    const Kind kind = static_cast<Kind>(pbData[1] % kKinds);
    const int iLinks = pbData[2] & 3;
    const bool bRelative = (pbData[2] & 4) != 0, bInSub = (pbData[2] & 8) != 0;
    const mode_t Mode = 0600 | (pbData[3] & 077) | ((pbData[3] & 0x40) ? 04000 : 0) |
                        ((pbData[3] & 0x80) ? 02000 : 0);
    const std::string strData(reinterpret_cast<const char *>(pbData + 4), cbData - 4);
    const std::string strOld = "the old settings";

    /* The settings file's name, its links, and the node at their end. */
    const fs::path name = dir / "Vuko.ini";
    const fs::path final = iLinks > 0 ? (bInSub ? dir / "sub" / "final" : dir / "final") : name;
    bool bMade = true;
    switch (kind) {
    case kNone:
        break;
    case kRegular: {
        std::ofstream(final, std::ios::binary) << strOld;
        bMade = chmod(final.c_str(), Mode) == 0;
        break;
    }
    case kFifo:
        bMade = mkfifo(final.c_str(), 0600) == 0;
        break;
    case kSocket:
        bMade = MakeSocket(final);
        break;
    case kFolder:
        bMade = fs::create_directory(final, ec);
        break;
    case kDevice:
        /* Our own node with the null device's numbers, a FIFO where that is
         * not permitted. */
        bMade = mknod(final.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0 ||
                mkfifo(final.c_str(), 0600) == 0;
        break;
    case kLoop:
        if (final == name) {
            fs::create_symlink("loop", name, ec);
            fs::create_symlink("Vuko.ini", dir / "loop", ec);
        } else {
            fs::create_symlink(name, final, ec);
        }
        break;
    case kProcLink:
    case kKinds:
        fs::create_symlink("/proc/self/fd/" + std::to_string(fdMemory), final, ec);
        break;
    }
    if (!bMade)
        return 0;
    std::vector<fs::path> aLinks;
    for (int i = 0; i < iLinks; i++) {
        const fs::path link = i == 0 ? name : dir / ("hop" + std::to_string(i));
        const fs::path next = i + 1 < iLinks ? dir / ("hop" + std::to_string(i + 1)) : final;
        fs::path text = next;
        if (bRelative)
            text = next.lexically_relative(link.parent_path());
        fs::create_symlink(text, link, ec);
        aLinks.push_back(link);
    }

    std::vector<Node> aBefore;
    for (const fs::path &link : aLinks)
        aBefore.push_back(Examine(link));
    const Node Final = Examine(final);

    const bool bReported = Write(writer, name, strData);

    for (const Node &n : aBefore)
        if (!Unchanged(n))
            FuzzFail(kTarget, "a symbolic link was changed");
    if (AnyTempLeft(dir))
        FuzzFail(kTarget, "a temporary file was left behind");
    if (fdMemory >= 0 && lseek(fdMemory, 0, SEEK_END) != 0)
        FuzzFail(kTarget, "a file behind a link of /proc was written");
    if (kind != kNone && kind != kRegular) {
        if (!Unchanged(Final))
            FuzzFail(kTarget, "a node that is no regular file was replaced");
        if (writer != kVukoCfg && bReported)
            FuzzFail(kTarget, "a write to a node that is no regular file reported success");
        return 0;
    }
    /* A regular file or a new name in a folder of ours: the write must
     * succeed, through every link. */
    struct stat st;
    if (!bReported || lstat(final.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        FuzzFail(kTarget, "a write to a regular file or a new name failed");
    if (!WrittenBy(writer, Contents(final), strData))
        FuzzFail(kTarget, "a write left other contents");
    if ((st.st_mode & 06000) != 0)
        FuzzFail(kTarget, "setuid or setgid was copied");
    if (kind == kRegular && (st.st_mode & 0777) != (Mode & 0777))
        FuzzFail(kTarget, "the replaced file's permissions were not kept");
    return 0;
}
