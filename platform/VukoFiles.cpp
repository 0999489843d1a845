// Files in hostile places: regular files opened for reading without ever
// blocking, files replaced only where a regular file (or none) is, through a
// temporary file that has a name only for the instant of the replace, and
// the identity of a file on disk.
#include "VukoFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>

namespace {

constexpr int kMaxLinkHops = 40;
constexpr int kNameAttempts = 100;

// Copies the string with its terminating zero, or leaves the buffer untouched and sets
// ENAMETOOLONG. A buffer of 8 bytes takes at most 7 characters.
bool CopyOut(char *pchBuffer, size_t cbBuffer, const std::string &str)
{
    if (str.size() >= cbBuffer) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(pchBuffer, str.c_str(), str.size() + 1);
    return true;
}

/* The directory of a name, without its trailing slash; "." for a bare name. */
std::string DirectoryOf(const std::string &strPath)
{
    // "/a/b" gives "/a" and "b" gives ".". For "/b" the slash is at 0, where cutting before it
    // would leave an empty name, so the root is returned.
    size_t iSlash = strPath.find_last_of('/');
    if (iSlash == std::string::npos)
        return ".";
    return iSlash == 0 ? std::string("/") : strPath.substr(0, iSlash);
}

std::string InDirectory(const std::string &strDir, const std::string &strName)
{
    // A bare name stays bare, so DirectoryOf() and InDirectory() together give back the form the
    // caller used.
    if (strDir == ".")
        return strName;
    return strDir == "/" ? "/" + strName : strDir + "/" + strName;
}

/* A name "VukoTemp." plus ten random characters in strDir. */
std::string TempName(const std::string &strDir)
{
    static const char achAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // One generator per thread, seeded at its first use, so threads need no lock here. Names are
    // merely unlikely to collide; the callers find out whether one is taken when they create it.
    thread_local std::mt19937_64 Random{std::random_device{}()};
    std::string strName = "VukoTemp.";
    for (int i = 0; i < 10; i++)
        strName += achAlphabet[Random() % (sizeof(achAlphabet) - 1)];
    return InDirectory(strDir, strName);
}

mode_t ProcessUmask()
{
    /* umask() cannot be read without changing it, which races with other
     * threads; the kernel reports it. */
    mode_t Mask = 022;
    // If /proc cannot be read or has no such line, the customary 022 set above stays in force.
    if (FILE *pFile = fopen("/proc/self/status", "re")) {
        char achLine[256];
        while (fgets(achLine, sizeof(achLine), pFile))
            if (strncmp(achLine, "Umask:", 6) == 0) {
                // The value is octal text: "0022" becomes 022, which later turns 0666 into 0644.
                Mask = static_cast<mode_t>(strtoul(achLine + 6, nullptr, 8)) & 0777;
                break;
            }
        fclose(pFile);
    }
    return Mask;
}

// The error code arrives by value, so whatever the clean-up does to errno cannot change what the
// caller gets.
int Fail(VukoReplacement *p, int iError)
{
    VukoAbortReplace(p);
    return iError;
}

/* The unnamed temporary file and the path through which writers reach it;
 * -1 where the file system or /proc does not allow it. */
int CreateUnnamedTemp(const std::string &strDir, VukoReplacement *p)
{
#ifdef O_TMPFILE
    /* VUKO_NO_O_TMPFILE=1 takes the named path, for file systems that
     * claim O_TMPFILE but mishandle it. */
    const char *pchOff = getenv("VUKO_NO_O_TMPFILE");
    if (pchOff && strcmp(pchOff, "1") == 0)
        return -1;
    // O_TMPFILE is given the directory, not a file name. It is the target's own directory, because
    // a link and a rename work only within one file system. Mode 0600 keeps other users out until
    // ApplyOwnerAndMode().
    int fd = open(strDir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    std::string strPath = "/proc/self/fd/" + std::to_string(fd);
    struct stat stOpened, stThroughProc;
    // The path through /proc must lead to the very file just opened, which device and inode prove.
    // If it does not, or does not fit the buffer, the caller falls back to a named file.
    if (fstat(fd, &stOpened) != 0 || stat(strPath.c_str(), &stThroughProc) != 0 ||
        stOpened.st_ino != stThroughProc.st_ino || stOpened.st_dev != stThroughProc.st_dev ||
        !CopyOut(p->achWritePath, sizeof(p->achWritePath), strPath)) {
        // Closing is all the clean-up needed: a file without a name vanishes with its last
        // descriptor.
        close(fd);
        return -1;
    }
    return fd;
#else
    (void)strDir;
    (void)p;
    return -1;
#endif
}

// The fallback for VukoBeginReplace(): a temporary file visible in the directory, whose name goes
// to achWritePath. Returns the descriptor, or -1 with errno.
int CreateNamedTemp(const std::string &strDir, VukoReplacement *p)
{
    for (int iAttempt = 0; iAttempt < kNameAttempts; iAttempt++) {
        std::string strName = TempName(strDir);
        // O_EXCL makes the open fail if the name exists in any form, even as a dangling link, so
        // an existing file is never reused. Only that case is worth another name; other errors
        // would come again.
        int fd = open(strName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        // Commit and abort know the file only by achWritePath. If the name does not fit there, the
        // file must be removed here, while strName still holds it.
        if (!CopyOut(p->achWritePath, sizeof(p->achWritePath), strName)) {
            close(fd);
            unlink(strName.c_str());
            // Set again because close() and unlink() may have changed it.
            errno = ENAMETOOLONG;
            return -1;
        }
        return fd;
    }
    errno = EEXIST;
    return -1;
}

/* Gives the unnamed file a name in strDir for the rename; the name in
 * *pstrName. 0 or errno. */
int LinkUnnamedTemp(const VukoReplacement *p, const std::string &strDir, std::string *pstrName)
{
    // A rename needs a source name, and linkat() does not replace an existing file. So the file
    // first gets a temporary name, which VukoCommitReplace() then renames over the target.
    for (int iAttempt = 0; iAttempt < kNameAttempts; iAttempt++) {
        std::string strName = TempName(strDir);
        // Two ways to the same file: through its /proc link, which must be followed to reach the
        // file itself, or directly by descriptor with an empty path.
        if (linkat(AT_FDCWD, p->achWritePath, AT_FDCWD, strName.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
            linkat(p->fdTemp, "", AT_FDCWD, strName.c_str(), AT_EMPTY_PATH) == 0) {
            *pstrName = strName;
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

/* The replaced file's owner and group where permitted (a user may still
 * give the group of which he is a member), then its permissions without
 * setuid, setgid and sticky bits. */
void ApplyOwnerAndMode(const VukoReplacement *p)
{
    // An old mode of 04755 becomes 0755. A new file gets what a plain creation would give: with a
    // umask of 022, 0666 becomes 0644.
    mode_t Mode = p->bTargetExisted ? (p->ulTargetMode & 0777) : (0666 & ~ProcessUmask());
    if (p->bTargetExisted) {
        struct stat st;
        // The calls form a ladder: nothing to do if owner and group already match, else both are
        // set at once, else the group alone, with -1 leaving the owner as it is. Failure at the
        // end is accepted and the save goes on.
        if (fstat(p->fdTemp, &st) == 0 &&
            (st.st_uid != p->ulTargetUid || st.st_gid != p->ulTargetGid) &&
            fchown(p->fdTemp, p->ulTargetUid, p->ulTargetGid) != 0 &&
            st.st_gid != p->ulTargetGid &&
            fchown(p->fdTemp, static_cast<uid_t>(-1), p->ulTargetGid) != 0) {
            /* The saver's group stays: nothing more is permitted. */
        }
    }
    fchmod(p->fdTemp, Mode);
}

// The new name is an entry of the directory, which fsync() on the file itself does not cover.
// Errors are ignored because the replace has already happened by then.
void SyncDirectory(const std::string &strDir)
{
    int fd = open(strDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// write() may take less than it was given, so the loop goes on from where it stopped: of 10000
// bytes with 4096 taken, 5904 remain. With no data it succeeds without writing.
bool WriteAll(int fd, const void *pData, size_t cbData)
{
    const char *pch = static_cast<const char *>(pData);
    while (cbData > 0) {
        ssize_t cb = write(fd, pch, cbData);
        if (cb < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        pch += cb;
        cbData -= static_cast<size_t>(cb);
    }
    return true;
}

} // namespace

// The text must not be freed. Codes without a text of their own use a buffer of the calling
// thread, which that thread's next such call may overwrite.
const char *VukoFileErrorText(int iError)
{
    switch (iError) {
    case 0:
        return "no error";
    case VUKO_ENOTREGULAR:
        return "not a regular file (a device, FIFO or socket)";
    case EISDIR:
        return "it is a folder";
    case EACCES:
    case EPERM:
        return "permission denied";
    case ENAMETOOLONG:
        return "the file name is too long";
    case ENOENT:
        return "no such file or folder";
    case ENOSPC:
        return "the disk is full";
    case EDQUOT:
        return "the disk quota is exhausted";
    case EROFS:
        return "the file system is read-only";
    case EFBIG:
        return "the file is too large";
    case ELOOP:
        return "too many levels of symbolic links";
    case EXDEV:
        return "a file that cannot be replaced by name";
    default: {
        thread_local char achText[128];
        // This form of strerror_r() returns the text, which need not be in achText, so the
        // returned pointer is the one to use.
        const char *pch = strerror_r(iError, achText, sizeof(achText));
        return pch ? pch : "unknown error";
    }
    }
}

// Returns a descriptor the caller must close, or -1 with errno set. Links are followed.
int VukoOpenRegularFile(const char *pchPath)
{
    if (!pchPath || !*pchPath) {
        errno = ENOENT;
        return -1;
    }
    /* Decided before any open: opening a device can act on it. */
    struct stat st;
    if (stat(pchPath, &st) != 0)
        return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : VUKO_ENOTREGULAR;
        return -1;
    }
    /* The name may have been changed since: O_NONBLOCK never waits for a
     * FIFO's writer, O_NOCTTY never takes a terminal. */
    int fd = open(pchPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return -1;
    // The flags are read first so that clearing O_NONBLOCK leaves the others as they are; callers
    // get an ordinary blocking descriptor.
    int iFlags = fcntl(fd, F_GETFL);
    // The type is checked again on the descriptor, which stays with the opened file whatever
    // happens to the name.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || iFlags < 0 ||
        fcntl(fd, F_SETFL, iFlags & ~O_NONBLOCK) != 0) {
        int iError = errno;
        close(fd);
        // If the file is no longer a regular one, that is the error, for a folder too; otherwise
        // it is the error saved before close().
        errno = S_ISREG(st.st_mode) ? iError : VUKO_ENOTREGULAR;
        return -1;
    }
    return fd;
}

FILE *VukoOpenRegularStream(const char *pchPath)
{
    int fd = VukoOpenRegularFile(pchPath);
    if (fd < 0)
        return nullptr;
    // On success the stream owns the descriptor and fclose() closes both. On failure it still
    // belongs to this function.
    FILE *pFile = fdopen(fd, "rb");
    if (!pFile) {
        int iError = errno;
        close(fd);
        errno = iError;
    }
    return pFile;
}

// Returns 0 or an errno value. On success the caller owns *ppData, from malloc(); on failure it is
// null and the size 0, unless an output pointer was missing.
int VukoReadRegularFile(const char *pchPath, size_t cbMax, char **ppData, size_t *pcbData)
{
    if (!ppData || !pcbData)
        return EINVAL;
    *ppData = nullptr;
    *pcbData = 0;
    int fd = VukoOpenRegularFile(pchPath);
    if (fd < 0)
        return errno;
    std::string strData;
    char achBlock[65536];
    // Reads until the end instead of relying on a size asked beforehand, so a file that grows
    // meanwhile is still held to cbMax.
    for (;;) {
        ssize_t cb = read(fd, achBlock, sizeof(achBlock));
        if (cb < 0 && errno == EINTR)
            continue;
        if (cb < 0) {
            int iError = errno;
            close(fd);
            return iError;
        }
        if (cb == 0)
            break;
        // Checked before appending: with cbMax 100, a file of 100 bytes passes and one of 101
        // gives EFBIG.
        if (strData.size() + static_cast<size_t>(cb) > cbMax) {
            close(fd);
            return EFBIG;
        }
        strData.append(achBlock, static_cast<size_t>(cb));
    }
    close(fd);
    // The extra byte holds a terminating zero that *pcbData does not count. It also makes the
    // block of an empty file one byte, not zero.
    char *pData = static_cast<char *>(malloc(strData.size() + 1));
    if (!pData)
        return ENOMEM;
    memcpy(pData, strData.data(), strData.size());
    pData[strData.size()] = 0;
    *ppData = pData;
    *pcbData = strData.size();
    return 0;
}

int32_t VukoQueryFileIdentity(const char *pchPath, VukoFileIdentity *pIdentity)
{
    if (!pIdentity)
        return 0;
    // Cleared first, so that after a failure bValid is 0 and no old values remain.
    memset(pIdentity, 0, sizeof(*pIdentity));
    struct stat st;
    if (!pchPath || stat(pchPath, &st) != 0)
        return 0;
    pIdentity->ulDevice = st.st_dev;
    pIdentity->ulInode = st.st_ino;
    pIdentity->i64Size = st.st_size;
    pIdentity->i64MTimeSec = st.st_mtim.tv_sec;
    pIdentity->i64MTimeNsec = st.st_mtim.tv_nsec;
    pIdentity->bValid = 1;
    return 1;
}

// Size and modification time count as well, so a file rewritten in place normally no longer
// matches. An invalid identity matches nothing, not even another invalid one.
int32_t VukoSameFileIdentity(const VukoFileIdentity *pA, const VukoFileIdentity *pB)
{
    return pA && pB && pA->bValid && pB->bValid && pA->ulDevice == pB->ulDevice &&
           pA->ulInode == pB->ulInode && pA->i64Size == pB->i64Size &&
           pA->i64MTimeSec == pB->i64MTimeSec && pA->i64MTimeNsec == pB->i64MTimeNsec;
}

// Follows links by hand to the name that a rename must replace; renaming onto the link itself
// would destroy the link and leave its target as it was. Returns 0 or an errno value.
int VukoResolveReplaceTarget(const char *pchTarget, char *pchResolved, size_t cbResolved,
                             int32_t *pbExists)
{
    if (!pchTarget || !*pchTarget || !pchResolved || !pbExists)
        return EINVAL;
    *pbExists = 0;
    std::string strPath = pchTarget;
    // Passes 0 to 40 follow up to 40 links and still look at what the last one names. A 41st link,
    // or a loop, ends in ELOOP.
    for (int iHop = 0; iHop <= kMaxLinkHops; iHop++) {
        struct stat st;
        if (lstat(strPath.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return errno;
            /* A new file (also at the end of a dangling link). */
            return CopyOut(pchResolved, cbResolved, strPath) ? 0 : ENAMETOOLONG;
        }
        if (S_ISLNK(st.st_mode)) {
            // st_size is only a hint and may be 0 for links of /proc, hence the 256 spare bytes. A
            // completely filled buffer may mean cut text and is refused below.
            std::string strLink(static_cast<size_t>(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
            ssize_t cb = readlink(strPath.c_str(), strLink.data(), strLink.size());
            if (cb < 0)
                return errno;
            if (static_cast<size_t>(cb) >= strLink.size())
                return ENAMETOOLONG;
            strLink.resize(static_cast<size_t>(cb));
            // Relative link text counts from the link's own directory: "/a/b" pointing to "c"
            // leads to "/a/c".
            std::string strNext = strLink[0] == '/' ? strLink : InDirectory(DirectoryOf(strPath), strLink);
            /* A link of /proc (/dev/stdout, /proc/self/fd/N) leads to what
             * its text does not name; such a file is never replaced. */
            struct stat stThrough, stNext;
            // Recognised by a link that can be followed although the name in its text does not
            // exist, such as "pipe:[123]". An ordinary dangling link fails the first test and is
            // followed to its missing end.
            if (stat(strPath.c_str(), &stThrough) == 0 && lstat(strNext.c_str(), &stNext) != 0 &&
                errno == ENOENT)
                return S_ISDIR(stThrough.st_mode) ? EISDIR
                       : S_ISREG(stThrough.st_mode) ? EXDEV
                                                    : VUKO_ENOTREGULAR;
            strPath = strNext;
            continue;
        }
        if (S_ISDIR(st.st_mode))
            return EISDIR;
        if (!S_ISREG(st.st_mode))
            return VUKO_ENOTREGULAR;
        /* A file its owner made read-only is not ours to replace. */
        if (faccessat(AT_FDCWD, strPath.c_str(), W_OK, AT_EACCESS) != 0)
            return errno;
        if (!CopyOut(pchResolved, cbResolved, strPath))
            return ENAMETOOLONG;
        *pbExists = 1;
        return 0;
    }
    return ELOOP;
}

// Prepares a replace. After 0, the data goes to fdTemp or through achWritePath, and
// VukoCommitReplace() or VukoAbortReplace() must follow. After an error nothing is left open.
int VukoBeginReplace(VukoReplacement *p, const char *pchTarget)
{
    if (!p)
        return EINVAL;
    memset(p, 0, sizeof(*p));
    // 0 is a valid descriptor, so the cleared structure must be marked as having none before
    // anything can fail.
    p->fdTemp = -1;
    int iError = VukoResolveReplaceTarget(pchTarget, p->achTarget, sizeof(p->achTarget),
                                          &p->bTargetExisted);
    if (iError != 0)
        return iError;
    if (p->bTargetExisted) {
        struct stat st;
        if (stat(p->achTarget, &st) != 0)
            return errno;
        // Kept for ApplyOwnerAndMode(), since the new file is a different inode and inherits none
        // of this.
        p->ulTargetMode = st.st_mode;
        p->ulTargetUid = st.st_uid;
        p->ulTargetGid = st.st_gid;
    }
    const std::string strDir = DirectoryOf(p->achTarget);
    p->fdTemp = CreateUnnamedTemp(strDir, p);
    if (p->fdTemp < 0) {
        p->bNamedTemp = 1;
        p->fdTemp = CreateNamedTemp(strDir, p);
        if (p->fdTemp < 0)
            return Fail(p, errno);
    }
    return 0;
}

// Past the first check every failure goes through Fail(), which drops the temporary file and
// leaves the target as it was. Afterwards fdTemp is -1, so a second commit returns EINVAL.
int VukoCommitReplace(VukoReplacement *p)
{
    if (!p || p->fdTemp < 0)
        return EINVAL;
    // The data must be on disk before the name moves; otherwise a crash could leave the target's
    // name on an incomplete file.
    if (fsync(p->fdTemp) != 0)
        return Fail(p, errno);
    /* The target may have become something else meanwhile. */
    struct stat st;
    if (lstat(p->achTarget, &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return Fail(p, S_ISDIR(st.st_mode) ? EISDIR : VUKO_ENOTREGULAR);
    } else if (errno != ENOENT) {
        return Fail(p, errno);
    }
    // Done before the rename, so the target's name does not first appear with the temporary mode
    // 0600.
    ApplyOwnerAndMode(p);
    const std::string strDir = DirectoryOf(p->achTarget);
    std::string strName = p->achWritePath;
    if (!p->bNamedTemp) {
        int iError = LinkUnnamedTemp(p, strDir, &strName);
        if (iError != 0)
            return Fail(p, iError);
    }
    // The rename swaps the file in one step: others see either the old content or the new.
    if (rename(strName.c_str(), p->achTarget) != 0) {
        int iError = errno;
        // Removes the temporary name in both cases, linked or named. The emptied path keeps the
        // abort from unlinking it again.
        unlink(strName.c_str());
        p->achWritePath[0] = 0;
        return Fail(p, iError);
    }
    p->achWritePath[0] = 0; /* the name is the target's now */
    close(p->fdTemp);
    p->fdTemp = -1;
    SyncDirectory(strDir);
    return 0;
}

// Also fine after a commit or a failed begin: with fdTemp at -1 there is nothing to close or
// unlink.
void VukoAbortReplace(VukoReplacement *p)
{
    if (!p)
        return;
    if (p->fdTemp >= 0) {
        // For an unnamed file achWritePath is a path in /proc, not a name to remove; that file
        // disappears with close().
        if (p->bNamedTemp && p->achWritePath[0])
            unlink(p->achWritePath);
        close(p->fdTemp);
    }
    p->fdTemp = -1;
    p->achWritePath[0] = 0;
}

// The whole sequence for data already in memory. The target changes only in the commit, so a full
// disk during writing leaves the old file intact.
int VukoWriteFileReplacing(const char *pchPath, const void *pData, size_t cbData)
{
    VukoReplacement Replacement;
    int iError = VukoBeginReplace(&Replacement, pchPath);
    if (iError != 0)
        return iError;
    if (!WriteAll(Replacement.fdTemp, pData, cbData))
        return Fail(&Replacement, errno);
    return VukoCommitReplace(&Replacement);
}
