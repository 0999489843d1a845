/* The scratch store's folder, its blocks file and the slot bookkeeping. */
#include "VukoScratchStore.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "VukoCacheFolder.h"
#include "VukoJournal.h"
#include "VukoScratchWriteBehind.h"

namespace {

constexpr char kBlocksFile[] = "blocks";
constexpr char kLockFile[] = "lock";

std::mutex &StoreLock()
{
    static std::mutex mtx;
    return mtx;
}

/* All under StoreLock. */
std::string strConfiguredBase;
std::string strFolder;
/* Written under StoreLock; read without it by the slot reads and writes
 * (a slot is only used while the file is open). */
std::atomic<int> fdBlocks{-1};
int fdLock = -1;
int64_t i64NextSlot = 0;
std::vector<int64_t> aFreeSlots;
bool bStaleChecked = false;
bool bExiting = false;
bool bAtExitInstalled = false;

/* A blocks file with this much disk space is removed by a detached child. */
std::atomic<int64_t> i64DetachedRemovalBytes{int64_t{256} << 20};

std::atomic<int64_t> i64CurrentBytes{0};
std::atomic<int64_t> i64PeakBytes{0};

void AddBytes(int64_t i64Delta)
{
    int64_t i64Now = i64CurrentBytes.fetch_add(i64Delta) + i64Delta;
    int64_t i64Peak = i64PeakBytes.load();
    while (i64Now > i64Peak && !i64PeakBytes.compare_exchange_weak(i64Peak, i64Now)) {
    }
}

bool MakeFolder(const std::string &strPath)
{
    for (size_t i = 1; i <= strPath.size(); i++) {
        if (i < strPath.size() && strPath[i] != '/')
            continue;
        if (mkdir(strPath.substr(0, i).c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st;
    return stat(strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string BaseFolderLocked(void)
{
    if (strConfiguredBase.empty())
        return VukoCacheFolder("scratch");
    return MakeFolder(strConfiguredBase) ? strConfiguredBase : "";
}

/* Removes a folder with the files in it (the store makes no subfolders). */
bool RemoveFolder(const std::string &strPath)
{
    DIR *pDir = opendir(strPath.c_str());
    if (!pDir)
        return errno == ENOENT;
    while (struct dirent *pEntry = readdir(pDir)) {
        if (!strcmp(pEntry->d_name, ".") || !strcmp(pEntry->d_name, ".."))
            continue;
        unlinkat(dirfd(pDir), pEntry->d_name, 0);
    }
    closedir(pDir);
    return rmdir(strPath.c_str()) == 0 || errno == ENOENT;
}

/* The folder this process is making or made (its pid may be an earlier
 * process's too); guarded apart from StoreLock because the liveness check
 * runs under it and without it. */
std::mutex &OwnFolderLock()
{
    static std::mutex mtx;
    return mtx;
}
std::string strOwnFolder;

void SetOwnFolder(const std::string &strPath)
{
    std::lock_guard<std::mutex> lk(OwnFolderLock());
    strOwnFolder = strPath;
}

bool IsOwnFolder(const std::string &strPath)
{
    std::lock_guard<std::mutex> lk(OwnFolderLock());
    return !strOwnFolder.empty() && strPath == strOwnFolder;
}

/* The process's folder: "<pid>", or "<pid>-<n>" when an earlier process
 * with the same pid left a folder that must stay. The first that is free,
 * or whose stale content could be removed; "" when none is. */
std::string ChooseFolderLocked(const std::string &strBase)
{
    const std::string strPid = std::to_string((long long)getpid());
    for (int i = 0; i < 100; i++) {
        const std::string strPath = strBase + "/" + strPid + (i ? "-" + std::to_string(i) : "");
        if (access(strPath.c_str(), F_OK) != 0)
            return strPath;
        /* A folder of an earlier process with this pid (a pid repeats after
         * a reboot) or of one in another pid namespace: removed when it
         * holds nothing to recover, else left for recovery. */
        if (!VukoScratch_FolderIsLive(strPath) && VukoScratch_DisposeStaleFolder(strPath))
            return strPath;
    }
    return "";
}

int32_t DisposeStaleFoldersLocked(void)
{
    bStaleChecked = true;
    const std::string strBase = BaseFolderLocked();
    if (strBase.empty())
        return 0;
    std::vector<std::string> aStale;
    if (DIR *pDir = opendir(strBase.c_str())) {
        while (struct dirent *pEntry = readdir(pDir)) {
            if (!VukoScratch_IsProcessFolderName(pEntry->d_name))
                continue;
            const std::string strPath = strBase + "/" + pEntry->d_name;
            if (strPath != strFolder && !VukoScratch_FolderIsLive(strPath))
                aStale.push_back(strPath);
        }
        closedir(pDir);
    }
    for (const std::string &strPath : aStale)
        VukoScratch_DisposeStaleFolder(strPath);
    return (int32_t)aStale.size();
}

/* Removes the folder's files but the blocks file and the lock. */
void RemoveAllButBlocksAndLock(const std::string &strPath)
{
    DIR *pDir = opendir(strPath.c_str());
    if (!pDir)
        return;
    while (struct dirent *pEntry = readdir(pDir)) {
        const char *pch = pEntry->d_name;
        if (strcmp(pch, ".") && strcmp(pch, "..") && strcmp(pch, kBlocksFile) && strcmp(pch, kLockFile))
            unlinkat(dirfd(pDir), pch, 0);
    }
    closedir(pDir);
}

/* Freeing gigabytes of a file takes the file system seconds (extents freed
 * and, on a discard mount, trimmed one by one): a detached grandchild
 * removes a large blocks file and the folder, so the program ends at once.
 * It holds the lock until the folder is gone, so no start takes the folder
 * for a crashed run's. The blocks file must be closed already (the last
 * reference frees it). Only raw system calls run in the child. true when
 * the grandchild has taken the removal over. */
bool RemoveFolderDetached(const std::string &strPath)
{
    RemoveAllButBlocksAndLock(strPath);
    const std::string strBlocks = strPath + "/" + kBlocksFile;
    const std::string strLock = strPath + "/" + kLockFile;
    const int fdKeep = fdLock;
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        setsid();
        const pid_t pidRemover = fork();
        if (pidRemover != 0)
            _exit(pidRemover < 0 ? 1 : 0);
        if (fdKeep > 0)
            close_range(0, (unsigned)fdKeep - 1, 0);
        close_range((unsigned)fdKeep + 1, ~0U, 0);
        unlink(strBlocks.c_str());
        unlink(strLock.c_str());
        rmdir(strPath.c_str());
        _exit(0);
    }
    int iStatus = 0;
    while (waitpid(pid, &iStatus, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0;
}

int64_t DiskBytesOf(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 ? (int64_t)st.st_blocks * 512 : 0;
}

void CloseLocked(void)
{
    const int fd = fdBlocks.exchange(-1);
    bool bLarge = false;
    if (fd >= 0) {
        bLarge = fdLock >= 0 && DiskBytesOf(fd) >= i64DetachedRemovalBytes.load();
        close(fd);
        VukoWriteBehind_Forget();
    }
    if (!strFolder.empty() && !(bLarge && RemoveFolderDetached(strFolder)))
        RemoveFolder(strFolder);
    if (fdLock >= 0)
        close(fdLock);
    fdLock = -1;
    strFolder.clear();
    SetOwnFolder("");
    bExiting = false;
    i64NextSlot = 0;
    aFreeSlots.clear();
    i64CurrentBytes.store(0);
}

void CloseAtExit(void) { VukoScratch_Uninitialize(); }

bool OpenLocked(void)
{
    if (fdBlocks >= 0)
        return true;
    if (!bStaleChecked)
        DisposeStaleFoldersLocked();
    const std::string strBase = BaseFolderLocked();
    if (strBase.empty())
        return false;
    const std::string strMine = ChooseFolderLocked(strBase);
    if (strMine.empty())
        return false;
    SetOwnFolder(strMine);
    if (mkdir(strMine.c_str(), 0700) != 0) {
        SetOwnFolder("");
        return false;
    }
    int fdL = open((strMine + "/" + kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                   0600);
    if (fdL < 0 || flock(fdL, LOCK_EX | LOCK_NB) != 0) {
        if (fdL >= 0)
            close(fdL);
        RemoveFolder(strMine);
        SetOwnFolder("");
        return false;
    }
    int fdB = open((strMine + "/" + kBlocksFile).c_str(),
                   O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fdB < 0) {
        close(fdL);
        RemoveFolder(strMine);
        SetOwnFolder("");
        return false;
    }
    strFolder = strMine;
    fdLock = fdL;
    fdBlocks = fdB;
    if (!bAtExitInstalled) {
        atexit(CloseAtExit);
        bAtExitInstalled = true;
    }
    return true;
}

int FileDescriptor(void) { return fdBlocks.load(std::memory_order_acquire); }

} // namespace

void VukoScratch_SetBaseFolder(const char *pchFolder)
{
    std::lock_guard<std::mutex> lk(StoreLock());
    strConfiguredBase = pchFolder ? pchFolder : "";
    while (strConfiguredBase.size() > 1 && strConfiguredBase.back() == '/')
        strConfiguredBase.pop_back();
}

std::string VukoScratch_BaseFolder(void)
{
    std::lock_guard<std::mutex> lk(StoreLock());
    return BaseFolderLocked();
}

std::string VukoScratch_Folder(void)
{
    std::lock_guard<std::mutex> lk(StoreLock());
    return strFolder;
}

int32_t VukoScratch_Initialize(void)
{
    std::lock_guard<std::mutex> lk(StoreLock());
    return DisposeStaleFoldersLocked();
}

void VukoScratch_Uninitialize(void)
{
    VukoJournal_Uninitialize();
    std::lock_guard<std::mutex> lk(StoreLock());
    CloseLocked();
}

int32_t VukoScratch_DisposeStaleFolder(const std::string &strFolderPath)
{
    /* Unsaved work of a crashed run stays until recovery takes or discards it. */
    if (VukoJournal_FolderHasJournals(strFolderPath))
        return 0;
    return RemoveFolder(strFolderPath) ? 1 : 0;
}

int32_t VukoScratch_IsProcessFolderName(const char *pchName)
{
    /* "<pid>" or "<pid>-<n>" */
    const size_t nPid = strspn(pchName, "0123456789");
    if (nPid == 0)
        return 0;
    if (pchName[nPid] == 0)
        return 1;
    const char *pchRest = pchName + nPid + 1;
    return pchName[nPid] == '-' && *pchRest && strspn(pchRest, "0123456789") == strlen(pchRest);
}

int32_t VukoScratch_FolderIsLive(const std::string &strFolderPath)
{
    int fd = open((strFolderPath + "/" + kLockFile).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        /* No lock file: a folder in the making, or one left half removed;
         * judged by its process id (this process's own id only for the
         * folder it makes itself). */
        const char *pchName = strrchr(strFolderPath.c_str(), '/');
        long lPid = atol(pchName ? pchName + 1 : strFolderPath.c_str());
        if (lPid == (long)getpid())
            return IsOwnFolder(strFolderPath) ? 1 : 0;
        return lPid > 0 && (kill((pid_t)lPid, 0) == 0 || errno == EPERM) ? 1 : 0;
    }
    /* flock locks belong to the open file description: our own folder's
     * lock is held through another descriptor, so this fails for it too. */
    const bool bFree = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return bFree ? 0 : 1;
}

void VukoScratch_PrepareForExit(void)
{
    std::lock_guard<std::mutex> lk(StoreLock());
    bExiting = true;
}

int64_t VukoScratch_AllocateSlot(void)
{
    std::lock_guard<std::mutex> lk(StoreLock());
    if (!OpenLocked())
        return -1;
    if (!aFreeSlots.empty()) {
        int64_t i64Slot = aFreeSlots.back();
        aFreeSlots.pop_back();
        return i64Slot;
    }
    return i64NextSlot++;
}

void VukoScratch_FreeSlot(int64_t i64Slot, int64_t i64ReservedBytes)
{
    std::lock_guard<std::mutex> lk(StoreLock());
    if (fdBlocks < 0 || i64Slot < 0)
        return;
    if (i64ReservedBytes > 0 && !bExiting) {
        fallocate(fdBlocks, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                  i64Slot * VUKO_SCRATCH_SLOT_BYTES, i64ReservedBytes);
    }
    if (i64ReservedBytes > 0)
        AddBytes(-i64ReservedBytes);
    aFreeSlots.push_back(i64Slot);
}

int32_t VukoScratch_Reserve(int64_t i64Slot, int64_t i64From, int64_t i64Bytes)
{
    if (i64Slot < 0 || i64From < 0 || i64Bytes < 0 || i64From + i64Bytes > VUKO_SCRATCH_SLOT_BYTES)
        return 0;
    if (i64Bytes == 0)
        return 1;
    const int fd = FileDescriptor();
    if (fd < 0)
        return 0;
    /* posix_fallocate either reserves the whole range or fails (ENOSPC,
     * EFBIG past a file-size limit). */
    if (posix_fallocate(fd, i64Slot * VUKO_SCRATCH_SLOT_BYTES + i64From, i64Bytes) != 0)
        return 0;
    AddBytes(i64Bytes);
    return 1;
}

namespace {
std::atomic<uint64_t> u64Writes{0};
}

uint64_t VukoScratch_QueryWriteCount(void) { return u64Writes.load(std::memory_order_relaxed); }

int32_t VukoScratch_Write(int64_t i64Slot, int64_t i64Offset, const void *pBytes, int64_t i64Bytes)
{
    const int fd = FileDescriptor();
    if (fd < 0 || i64Slot < 0)
        return 0;
    u64Writes.fetch_add(1, std::memory_order_relaxed);
    const uint8_t *p = static_cast<const uint8_t *>(pBytes);
    const off_t Start = i64Slot * VUKO_SCRATCH_SLOT_BYTES + i64Offset;
    off_t Pos = Start;
    while (i64Bytes > 0) {
        ssize_t n = pwrite(fd, p, (size_t)i64Bytes, Pos);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;
        p += n;
        Pos += n;
        i64Bytes -= n;
    }
    VukoWriteBehind_NoteWritten(fd, Start, Pos - Start);
    return 1;
}

int32_t VukoScratch_Read(int64_t i64Slot, int64_t i64Offset, void *pBytes, int64_t i64Bytes)
{
    const int fd = FileDescriptor();
    if (fd < 0 || i64Slot < 0)
        return 0;
    uint8_t *p = static_cast<uint8_t *>(pBytes);
    off_t Pos = i64Slot * VUKO_SCRATCH_SLOT_BYTES + i64Offset;
    while (i64Bytes > 0) {
        ssize_t n = pread(fd, p, (size_t)i64Bytes, Pos);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;
        p += n;
        Pos += n;
        i64Bytes -= n;
    }
    return 1;
}

void VukoScratch_SetDetachedRemovalBytes(int64_t i64Bytes) { i64DetachedRemovalBytes.store(i64Bytes); }

int64_t VukoScratch_QueryCurrentBytes(void) { return i64CurrentBytes.load(); }
int64_t VukoScratch_QueryPeakBytes(void) { return i64PeakBytes.load(); }
