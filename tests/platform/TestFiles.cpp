// Files in hostile places: reading only regular files without blocking,
// replacing only regular files (links followed, special files left alone),
// no temporary file left by a killed writer, owner and mode of the replaced
// file, read-only targets, file identity.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "VukoFiles.h"

namespace fs = std::filesystem;

namespace {

// The ids that AsNobody takes on are also the ones the tests pass to chown, so a child can own the
// file it is asked to replace.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// Each instance owns one fresh directory and deletes it with everything inside when it goes out of
// scope. Pass it by reference: a copy's destructor would remove the same directory.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // string and not a literal.
        std::string strTemplate = (fs::temp_directory_path() / "vukofiles.XXXXXX").string();
        path_ = mkdtemp(strTemplate.data());
    }
    ~TempDir()
    {
        // With an error code remove_all reports a failure instead of throwing, and an exception
        // leaving a destructor would end the whole test run.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    fs::path operator/(const std::string &str) const { return path_ / str; }
    const fs::path &path() const { return path_; }

private:
    fs::path path_;
};

// The stream is a temporary, so it is flushed and closed before the function returns. An existing
// file is truncated in place and keeps its inode and mode.
void WriteText(const fs::path &path, const std::string &str) { std::ofstream(path) << str; }

std::string ReadText(const fs::path &path)
{
    // A file that is missing or cannot be opened reads as an empty string, so comparing with
    // non-empty text also proves that the file exists.
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

/* The names of the directory's entries other than the expected ones. */
std::vector<std::string> TempLeftovers(const fs::path &dir)
{
    // Only names beginning with "VukoTemp." are collected. Searching backwards from position 0
    // makes rfind a plain prefix test, and all other entries are passed over.
    std::vector<std::string> a;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("VukoTemp.", 0) == 0)
            a.push_back(e.path().filename().string());
    return a;
}

/* A listening-free Unix socket node. */
void MakeSocket(const fs::path &path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path and its terminating zero must both fit into sun_path, hence "less than". A failed
    // assertion here leaves only this helper; the caller goes on with the failure recorded.
    ASSERT_LT(path.string().size(), sizeof(addr.sun_path));
    strcpy(addr.sun_path, path.c_str());
    // bind is what creates the node. Closing the descriptor afterwards does not remove it, so the
    // socket stays in the directory for the test.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    close(fd);
}

/* A character device node of our own (the null device's numbers); false
 * where creating one is not permitted. */
bool MakeCharDevice(const fs::path &path)
{
    return mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
}

// What stands at a path before the call under test. Missing puts nothing there, so a link made to
// that path dangles.
enum class Kind { Missing, Regular, Directory, Fifo, Socket, CharDevice };

/* Makes a node of the kind; false when it cannot be made here. */
bool MakeNode(const fs::path &path, Kind kind)
{
    switch (kind) {
    case Kind::Missing:
        // Nothing to make counts as success; false would make the calling loop skip the case.
        return true;
    case Kind::Regular:
        // These 12 bytes are the count that the reading test expects back from read.
        WriteText(path, "old contents");
        return true;
    case Kind::Directory:
        return fs::create_directory(path);
    case Kind::Fifo:
        return mkfifo(path.c_str(), 0600) == 0;
    case Kind::Socket:
        MakeSocket(path);
        return true;
    case Kind::CharDevice:
        return MakeCharDevice(path);
    }
    return false;
}

/* Runs fn in a child process as nobody; its return value is the child's
 * exit code (255 when the privileges could not be dropped). */
int AsNobody(const std::function<int()> &fn)
{
    // The ids are changed in a child because a process that has given up root this way cannot take
    // it back, and the later tests still need it.
    pid_t pid = fork();
    if (pid == 0) {
        // The order matters: groups first, then the group id, the user id last. Once setuid has
        // succeeded the process may no longer change its groups.
        if (setgroups(0, nullptr) != 0 || setgid(kNogroup) != 0 || setuid(kNobody) != 0)
            _exit(255);
        // _exit skips destructors and exit handlers, so the child neither deletes the TempDir it
        // shares with the parent nor carries on with the test run.
        _exit(fn());
    }
    int iStatus = 0;
    waitpid(pid, &iStatus, 0);
    // Only the low 8 bits of fn's result arrive here. 254 stands for a child that did not exit by
    // itself, so fn should return neither 254 nor 255.
    return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 254;
}

} // namespace

/* ---- reading ---- */

TEST(RegularFiles, OnlyRegularFilesOpenAndNothingBlocks)
{
    TempDir Dir;
    struct Case {
        const char *pchName;
        Kind kind;
        // When set, the node is reached through a symbolic link, and the expected result is that
        // of the node behind it.
        bool bThroughLink;
        int iError; // 0: opens
    } const cases[] = {
        {"regular", Kind::Regular, false, 0},
        {"regular-link", Kind::Regular, true, 0},
        {"missing", Kind::Missing, false, ENOENT},
        {"folder", Kind::Directory, false, EISDIR},
        {"fifo", Kind::Fifo, false, VUKO_ENOTREGULAR},
        {"fifo-link", Kind::Fifo, true, VUKO_ENOTREGULAR},
        {"socket", Kind::Socket, false, VUKO_ENOTREGULAR},
        {"device", Kind::CharDevice, false, VUKO_ENOTREGULAR},
        {"device-link", Kind::CharDevice, true, VUKO_ENOTREGULAR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pchName);
        // The node gets the suffix and the link the bare name, so both can lie side by side in one
        // directory.
        fs::path node = Dir / (std::string(c.pchName) + ".node");
        if (!MakeNode(node, c.kind)) {
            std::cout << "[  SKIPPED ] " << c.pchName << ": cannot make such a node here\n";
            continue;
        }
        fs::path name = node;
        if (c.bThroughLink) {
            name = Dir / c.pchName;
            fs::create_symlink(node, name);
        }
        // The clock covers both openers below, so neither may wait for the other end of a FIFO.
        const auto tStart = std::chrono::steady_clock::now();
        // Cleared so that an old value cannot pass for the error of this call.
        errno = 0;
        int fd = VukoOpenRegularFile(name.c_str());
        if (c.iError == 0) {
            ASSERT_GE(fd, 0);
            // The open must not wait on a FIFO, yet the descriptor handed back must not carry
            // O_NONBLOCK.
            EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "reads must block normally";
            // Close-on-exec keeps the descriptor from leaking into programs started later.
            EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
            char ach[32] = {};
            // The buffer is larger than the 12 bytes of "old contents", so surplus data would show
            // in the count.
            EXPECT_EQ(read(fd, ach, sizeof(ach)), 12);
            close(fd);
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, c.iError) << VukoFileErrorText(errno);
        }
        // The stream variant must accept and refuse exactly the same nodes; here only null or not
        // null is compared.
        FILE *pFile = VukoOpenRegularStream(name.c_str());
        EXPECT_EQ(pFile != nullptr, c.iError == 0);
        if (pFile)
            fclose(pFile);
        /* A FIFO without a writer would have blocked for ever. */
        EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(5));
    }
    EXPECT_STREQ(VukoFileErrorText(VUKO_ENOTREGULAR),
                 "not a regular file (a device, FIFO or socket)");
}

// The limit is inclusive: the file holds 8 bytes, so a limit of 8 reads it whole and a limit of 7
// gives EFBIG instead of a shortened text.
TEST(RegularFiles, WholeFilesAreReadUpToALimit)
{
    TempDir Dir;
    WriteText(Dir / "small", "a=1\nb=2\n");
    char *pData = nullptr;
    size_t cb = 0;
    ASSERT_EQ(VukoReadRegularFile((Dir / "small").c_str(), 8, &pData, &cb), 0);
    EXPECT_EQ(std::string(pData, cb), "a=1\nb=2\n");
    // One zero byte follows the data and is not counted in cb, so the buffer can also be used as a
    // C string.
    EXPECT_EQ(pData[cb], 0);
    // The buffer belongs to the caller and is released with free.
    free(pData);
    EXPECT_EQ(VukoReadRegularFile((Dir / "small").c_str(), 7, &pData, &cb), EFBIG);
    // A failure sets the pointer to null, so the address freed above does not linger in it.
    EXPECT_EQ(pData, nullptr);
    ASSERT_EQ(mkfifo((Dir / "fifo").c_str(), 0600), 0);
    // Nobody ever writes to this FIFO, so a reader that simply opened it would hang the test.
    EXPECT_EQ(VukoReadRegularFile((Dir / "fifo").c_str(), 100, &pData, &cb), VUKO_ENOTREGULAR);
}

/* ---- replacing ---- */

struct ReplaceCase {
    // Serves as trace text, as the name of the link and, with ".node" added, as the name of the
    // node.
    const char *pchName;
    Kind kind;
    bool bThroughLink;
    int iError; // 0: replaced (or created)
};

// The dangling link is the case to note: the write must create the file the link points to and
// leave the link in place.
const ReplaceCase kReplaceCases[] = {
    {"new", Kind::Missing, false, 0},
    {"regular", Kind::Regular, false, 0},
    {"regular-link", Kind::Regular, true, 0},
    {"dangling-link", Kind::Missing, true, 0},
    {"folder", Kind::Directory, false, EISDIR},
    {"fifo", Kind::Fifo, false, VUKO_ENOTREGULAR},
    {"fifo-link", Kind::Fifo, true, VUKO_ENOTREGULAR},
    {"socket", Kind::Socket, false, VUKO_ENOTREGULAR},
    {"socket-link", Kind::Socket, true, VUKO_ENOTREGULAR},
    {"device", Kind::CharDevice, false, VUKO_ENOTREGULAR},
    {"device-link", Kind::CharDevice, true, VUKO_ENOTREGULAR},
};

/* Each case with the unnamed temporary file and with the named one. */
class Replace : public ::testing::TestWithParam<bool> {
protected:
    // The parameter chooses the kind of temporary file through an environment variable. The test
    // of R.bNamedTemp below proves that the switch takes effect.
    void SetUp() override
    {
        if (GetParam())
            setenv("VUKO_NO_O_TMPFILE", "1", 1);
        else
            unsetenv("VUKO_NO_O_TMPFILE");
    }
    // The environment belongs to the whole process, so the switch is removed before a test outside
    // this fixture can see it.
    void TearDown() override { unsetenv("VUKO_NO_O_TMPFILE"); }
};

TEST_P(Replace, OnlyRegularFilesAreReplacedAndSpecialFilesAreLeftAlone)
{
    TempDir Dir;
    for (const ReplaceCase &c : kReplaceCases) {
        SCOPED_TRACE(c.pchName);
        fs::path node = Dir / (std::string(c.pchName) + ".node");
        if (!MakeNode(node, c.kind)) {
            std::cout << "[  SKIPPED ] " << c.pchName << ": cannot make such a node here\n";
            continue;
        }
        struct stat stBefore {};
        // For a missing node this fails and stBefore stays zero. That does no harm, because it is
        // compared only in the cases that expect an error.
        lstat(node.c_str(), &stBefore);
        fs::path name = node;
        if (c.bThroughLink) {
            name = Dir / c.pchName;
            // The link text is a bare file name, so it leads to the node only when resolved
            // against the link's own folder and not the current directory.
            fs::create_symlink(node.filename(), name); // relative, as users make them
        }
        // The text contains the case name, so contents left by another case cannot match.
        const std::string strNew = std::string("new contents of ") + c.pchName;
        EXPECT_EQ(VukoWriteFileReplacing(name.c_str(), strNew.data(), strNew.size()), c.iError)
            << VukoFileErrorText(c.iError);
        struct stat stAfter {};
        // The node itself is examined, not the link. It must exist after every case, also after
        // the dangling one, where the write has to create it.
        ASSERT_EQ(lstat(node.c_str(), &stAfter), 0);
        if (c.iError == 0) {
            EXPECT_TRUE(S_ISREG(stAfter.st_mode));
            EXPECT_EQ(ReadText(node), strNew);
        } else {
            /* The very node it was: same kind, inode and device numbers. */
            EXPECT_EQ(stAfter.st_mode, stBefore.st_mode);
            EXPECT_EQ(stAfter.st_ino, stBefore.st_ino);
            EXPECT_EQ(stAfter.st_rdev, stBefore.st_rdev);
        }
        if (c.bThroughLink) {
            // Renaming the new file onto the name as given would have turned the link into a
            // regular file.
            EXPECT_TRUE(fs::is_symlink(name)) << "the link itself stays";
        }
    }
    // Checked once after the loop, so it covers successful and refused replacements alike.
    EXPECT_TRUE(TempLeftovers(Dir.path()).empty());
}

TEST_P(Replace, WritersReachTheTemporaryFileThroughItsPathAndAbortLeavesNothing)
{
    TempDir Dir;
    WriteText(Dir / "target", "old");
    VukoReplacement R;
    ASSERT_EQ(VukoBeginReplace(&R, (Dir / "target").c_str()), 0);
    EXPECT_EQ(R.bNamedTemp != 0, GetParam());
    // An unnamed temporary file has no directory entry, so nothing is listed; the named one shows
    // up as exactly one entry.
    EXPECT_EQ(TempLeftovers(Dir.path()).size(), GetParam() ? 1u : 0u);
    /* An export plugin opens the path it is given, truncating. */
    FILE *pFile = fopen(R.achWritePath, "wb+");
    // The path must lead to the temporary file in both modes, because the commit publishes
    // whatever was written through it.
    ASSERT_NE(pFile, nullptr) << R.achWritePath;
    fputs("written by a plugin", pFile);
    fclose(pFile);
    ASSERT_EQ(VukoCommitReplace(&R), 0);
    EXPECT_EQ(ReadText(Dir / "target"), "written by a plugin");
    VukoAbortReplace(&R); // harmless after the commit
    EXPECT_EQ(ReadText(Dir / "target"), "written by a plugin");

    // The same structure is used again after commit and abort, so beginning must not depend on
    // what is left in it.
    ASSERT_EQ(VukoBeginReplace(&R, (Dir / "target").c_str()), 0);
    // This round writes through the descriptor instead of the path.
    ASSERT_EQ(write(R.fdTemp, "never", 5), 5);
    VukoAbortReplace(&R);
    EXPECT_EQ(ReadText(Dir / "target"), "written by a plugin");
    EXPECT_TRUE(TempLeftovers(Dir.path()).empty());
    // A default-constructed iterator is the end iterator, so this says that the folder is not
    // empty: the target is still listed.
    EXPECT_EQ(fs::directory_iterator(Dir.path()) == fs::directory_iterator(), false);
}

TEST_P(Replace, ATargetThatTurnsSpecialMeanwhileIsLeftAlone)
{
    TempDir Dir;
    WriteText(Dir / "target", "old");
    VukoReplacement R;
    ASSERT_EQ(VukoBeginReplace(&R, (Dir / "target").c_str()), 0);
    ASSERT_EQ(write(R.fdTemp, "new", 3), 3);
    // Beginning saw a regular file; the FIFO takes its place only now. A check made at the
    // beginning alone would let the commit rename over it.
    fs::remove(Dir / "target");
    ASSERT_EQ(mkfifo((Dir / "target").c_str(), 0600), 0);
    EXPECT_EQ(VukoCommitReplace(&R), VUKO_ENOTREGULAR);
    EXPECT_TRUE(fs::is_fifo(Dir / "target"));
    // No abort is called here, so the failed commit has to dispose of its temporary file itself.
    EXPECT_TRUE(TempLeftovers(Dir.path()).empty());
}

// The generator turns false and true into readable endings, so the tests run as Temp/Replace with
// /Unnamed or /Named at the end.
INSTANTIATE_TEST_SUITE_P(Temp, Replace, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Named" : "Unnamed"; });

TEST(Replacing, LinksOfProcAreNeverFollowedByTheirText)
{
    /* /proc/self/fd/N of a memory file reads "/memfd:name (deleted)", of a
     * pipe "pipe:[inode]": neither names a place for a new file. */
    int fdMemory = memfd_create("vuko-settings", 0);
    ASSERT_GE(fdMemory, 0);
    int afdPipe[2];
    ASSERT_EQ(pipe(afdPipe), 0);
    struct Case {
        int fd;
        int iError;
    } const cases[] = {{fdMemory, EXDEV}, {afdPipe[1], VUKO_ENOTREGULAR}};
    for (const Case &c : cases) {
        const std::string strPath = "/proc/self/fd/" + std::to_string(c.fd);
        SCOPED_TRACE(strPath);
        EXPECT_EQ(VukoWriteFileReplacing(strPath.c_str(), "x", 1), c.iError);
    }
    // Taking the link's text for a path would have created this file in the root directory.
    EXPECT_FALSE(fs::exists("/memfd:vuko-settings (deleted)"));
    // The size is still 0, so the byte was not written into the memory file either.
    EXPECT_EQ(lseek(fdMemory, 0, SEEK_END), 0);
    close(fdMemory);
    close(afdPipe[0]);
    close(afdPipe[1]);
}

// No cleanup code runs in a child that dies by a signal. A file without a name vanishes with its
// last descriptor, which is why nothing can stay behind.
TEST(Replacing, AKilledWriterLeavesNoTemporaryFile)
{
    TempDir Dir;
    WriteText(Dir / "target", "the original");
    for (int iSignal : {SIGKILL, SIGTERM, SIGXFSZ}) {
        SCOPED_TRACE(strsignal(iSignal));
        pid_t pid = fork();
        if (pid == 0) {
            VukoReplacement R;
            if (VukoBeginReplace(&R, (Dir / "target").c_str()) != 0)
                _exit(3);
            std::vector<char> ab(1 << 20, 'x');
            // SIGKILL and SIGTERM are raised by hand after the writes; SIGXFSZ has to come out of
            // a write itself.
            if (iSignal == SIGXFSZ) {
                /* Past the file-size limit the kernel sends SIGXFSZ. */
                rlimit Limit{1 << 19, 1 << 19};
                setrlimit(RLIMIT_FSIZE, &Limit);
            }
            // One write is not enough for the limit: the first 1 MiB is cut short at 512 KiB, and
            // the next write, starting at the limit, brings the signal.
            for (int i = 0; i < 4; i++)
                if (write(R.fdTemp, ab.data(), ab.size()) < 0)
                    break;
            if (iSignal != SIGXFSZ)
                raise(iSignal);
            // Reached only when no signal ended the child. The parent then prints the status,
            // where exit code 3 means beginning failed and 4 means the child survived.
            _exit(4);
        }
        int iStatus = 0;
        ASSERT_EQ(waitpid(pid, &iStatus, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(iStatus)) << iStatus;
        EXPECT_EQ(WTERMSIG(iStatus), iSignal);
        EXPECT_EQ(ReadText(Dir / "target"), "the original");
        EXPECT_TRUE(TempLeftovers(Dir.path()).empty());
    }
}

TEST(Replacing, PermissionsAreKeptWithoutSetuidAndNewFilesFollowTheUmask)
{
    TempDir Dir;
    // The expected mode is the old one without setuid, setgid and sticky bit: 04755 becomes 0755
    // and 01644 becomes 0644.
    struct Case {
        mode_t modeBefore;
        mode_t modeAfter;
    } const cases[] = {
        {0640, 0640},
        {0604, 0604},
        {04755, 0755},
        {02775, 0775},
        {06711, 0711},
        {01644, 0644},
    };
    for (const Case &c : cases) {
        // The trace shows the mode in decimal, so 0640 appears as 416.
        SCOPED_TRACE(c.modeBefore);
        WriteText(Dir / "target", "old");
        // The mode is set after the text is written, because a write by an ordinary user can clear
        // setuid and setgid.
        ASSERT_EQ(chmod((Dir / "target").c_str(), c.modeBefore), 0);
        ASSERT_EQ(VukoWriteFileReplacing((Dir / "target").c_str(), "new", 3), 0);
        struct stat st {};
        ASSERT_EQ(stat((Dir / "target").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.modeAfter);
    }
    // A new file starts from 0666, and 0666 without the bits of 027 is 0640. The umask belongs to
    // the whole process, so the old one is put back after the write.
    mode_t Umask = umask(027);
    ASSERT_EQ(VukoWriteFileReplacing((Dir / "fresh").c_str(), "new", 3), 0);
    umask(Umask);
    struct stat st {};
    ASSERT_EQ(stat((Dir / "fresh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(Replacing, OwnerAndGroupAreKeptWherePermitted)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a file to another user";
    }
    TempDir Dir;
    WriteText(Dir / "theirs", "old");
    ASSERT_EQ(chown((Dir / "theirs").c_str(), kNobody, kNogroup), 0);
    // chown can clear setuid and setgid, so the mode has to be set after the owner.
    ASSERT_EQ(chmod((Dir / "theirs").c_str(), 06755), 0);
    ASSERT_EQ(VukoWriteFileReplacing((Dir / "theirs").c_str(), "new", 3), 0);
    struct stat st {};
    ASSERT_EQ(stat((Dir / "theirs").c_str(), &st), 0);
    // The writer is root, so without copying the owner the new file would belong to root.
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNogroup);
    EXPECT_EQ(st.st_mode & 07777, 0755) << "setuid and setgid are never copied";
    EXPECT_EQ(ReadText(Dir / "theirs"), "new");
}

TEST(Replacing, AReadOnlyTargetIsRefusedAndKept)
{
    TempDir Dir;
    WriteText(Dir / "readonly", "kept");
    ASSERT_EQ(chmod((Dir / "readonly").c_str(), 0444), 0);
    // The result is 0 or 1 because it may have to travel as an exit code: an expectation failing
    // inside the child would not reach the parent. Renaming needs write permission on the folder
    // only, so EACCES must come from looking at the target's own mode.
    auto Attempt = [&Dir] {
        int iError = VukoWriteFileReplacing((Dir / "readonly").c_str(), "new", 3);
        return iError == EACCES && ReadText(Dir / "readonly") == "kept" &&
                       TempLeftovers(Dir.path()).empty()
                   ? 0
                   : 1;
    };
    if (geteuid() == 0) {
        /* Root may write anything: the check runs as nobody. */
        ASSERT_EQ(chown(Dir.path().c_str(), kNobody, kNogroup), 0);
        // With folder and file both owned by the child's user, only the mode 0444 is left to
        // refuse the write.
        ASSERT_EQ(chown((Dir / "readonly").c_str(), kNobody, kNogroup), 0);
        int iExit = AsNobody(Attempt);
        if (iExit == 255)
            GTEST_SKIP() << "could not drop privileges";
        EXPECT_EQ(iExit, 0);
    } else {
        EXPECT_EQ(Attempt(), 0);
    }
    EXPECT_EQ(ReadText(Dir / "readonly"), "kept");
}

// The reverse of the read-only target: here the file may be written, but its folder takes no new
// entries.
TEST(Replacing, AFolderThatCannotBeWrittenGivesTheReasonAndKeepsTheTarget)
{
    TempDir Dir;
    fs::create_directory(Dir / "locked");
    WriteText(Dir / "locked" / "target", "kept");
    auto Attempt = [&Dir] {
        int iError = VukoWriteFileReplacing((Dir / "locked" / "target").c_str(), "new", 3);
        return iError == EACCES && ReadText(Dir / "locked" / "target") == "kept" ? 0 : 1;
    };
    if (geteuid() == 0) {
        // mkdtemp creates the directory with mode 0700, so the child could not even reach the
        // locked folder unless it owned the outer one.
        ASSERT_EQ(chown(Dir.path().c_str(), kNobody, kNogroup), 0);
        ASSERT_EQ(chown((Dir / "locked" / "target").c_str(), kNobody, kNogroup), 0);
        ASSERT_EQ(chmod((Dir / "locked").c_str(), 0755), 0); // root's, not writable for nobody
        int iExit = AsNobody(Attempt);
        if (iExit == 255)
            GTEST_SKIP() << "could not drop privileges";
        EXPECT_EQ(iExit, 0);
    } else {
        ASSERT_EQ(chmod((Dir / "locked").c_str(), 0555), 0);
        EXPECT_EQ(Attempt(), 0);
        // Write permission comes back so that TempDir can delete the contents of the folder.
        chmod((Dir / "locked").c_str(), 0755);
    }
    EXPECT_STREQ(VukoFileErrorText(EACCES), "permission denied");
}

/* ---- identity ---- */

TEST(FileIdentity, ChangesWithContentsTimeAndReplacement)
{
    TempDir Dir;
    const fs::path file = Dir / "a";
    WriteText(file, "12345");
    VukoFileIdentity Opened, Now;
    ASSERT_EQ(VukoQueryFileIdentity(file.c_str(), &Opened), 1);
    ASSERT_EQ(VukoQueryFileIdentity(file.c_str(), &Now), 1);
    // Two queries of an untouched file must agree; otherwise the differences expected below would
    // prove nothing.
    EXPECT_EQ(VukoSameFileIdentity(&Opened, &Now), 1);

    struct Change {
        const char *pchWhat;
        std::function<void()> fnChange;
    } const changes[] = {
        {"size", [&] { WriteText(file, "123456"); }},
        {"time", [&] {
             // The access time is left alone and the modification time set to 12345 seconds, so
             // size and inode stay as they were.
             timespec at[2] = {{0, UTIME_OMIT}, {12345, 0}};
             utimensat(AT_FDCWD, file.c_str(), at, 0);
         }},
        {"inode", [&] { VukoWriteFileReplacing(file.c_str(), "12345", 5); }},
    };
    for (const Change &c : changes) {
        SCOPED_TRACE(c.pchWhat);
        // Taken anew in each round, because the changes build on one another: each is compared
        // with the state just before it.
        VukoQueryFileIdentity(file.c_str(), &Opened);
        c.fnChange();
        VukoQueryFileIdentity(file.c_str(), &Now);
        EXPECT_EQ(VukoSameFileIdentity(&Opened, &Now), 0);
    }
    fs::remove(file);
    EXPECT_EQ(VukoQueryFileIdentity(file.c_str(), &Now), 0);
    // Opened still describes a file that existed, while Now comes from a query that found none.
    // The two must not count as the same.
    EXPECT_EQ(VukoSameFileIdentity(&Opened, &Now), 0);
}
