// Semaphores, queues, threads, modules and paths of the platform layer.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "VukoPlatform.h"

namespace fs = std::filesystem;

namespace {

/* A fresh directory under the system's temporary directory, removed at the end. */
class TempDir {
public:
    TempDir()
    {
        // mkdtemp writes the final name over the X's, so it needs a string of its own that it may
        // change.
        std::string strTemplate = (fs::temp_directory_path() / "vukoplat.XXXXXX").string();
        path_ = mkdtemp(strTemplate.data());
    }
    ~TempDir()
    {
        // Removal errors go into ec, so a directory that is already gone cannot make the
        // destructor throw.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path &path() const { return path_; }
    fs::path operator/(const std::string &str) const { return path_ / str; }

private:
    fs::path path_;
};

// The temporary stream closes at the end of the statement, so the one-byte file is complete on
// return.
void Touch(const fs::path &path) { std::ofstream(path) << "x"; }

/* Runs fn on another thread and returns its result. */
template <class F> auto OnOtherThread(F fn)
{
    // A plain variable is enough, because join() orders the thread's write before the read. fn
    // must return a value whose type can be default-constructed.
    decltype(fn()) result{};
    std::thread([&] { result = fn(); }).join();
    return result;
}

} // namespace

/* ---- mutex semaphores ---- */

TEST(MutexSem, RecursiveForTheOwnerExclusiveForOthers)
{
    HMTX hmtx = nullptr;
    ASSERT_EQ(VukoCreateMutexSem(&hmtx), VUKO_NO_ERROR);
    ASSERT_EQ(VukoRequestMutexSem(hmtx, SEM_INDEFINITE_WAIT), VUKO_NO_ERROR);
    // The second request asks for an immediate return, so a mutex that is not recursive would fail
    // here instead of hanging the test.
    ASSERT_EQ(VukoRequestMutexSem(hmtx, SEM_IMMEDIATE_RETURN), VUKO_NO_ERROR);

    // A successful try gives the mutex back on the same thread, as only the owner may release it.
    // Otherwise the thread would end as owner and spoil the later checks.
    auto tryFromOther = [&](int32_t iTimeout) {
        return OnOtherThread([&] {
            const int32_t rc = VukoRequestMutexSem(hmtx, iTimeout);
            if (rc == VUKO_NO_ERROR)
                VukoReleaseMutexSem(hmtx);
            return rc;
        });
    };
    EXPECT_EQ(tryFromOther(SEM_IMMEDIATE_RETURN), VUKO_ERROR_TIMEOUT);
    EXPECT_EQ(tryFromOther(30), VUKO_ERROR_TIMEOUT);
    // The refused release must not lower the owner's count: the main thread still needs both of
    // its own releases below.
    EXPECT_EQ(OnOtherThread([&] { return VukoReleaseMutexSem(hmtx); }), VUKO_ERROR_NOT_OWNER);

    // One release of two still holds it.
    ASSERT_EQ(VukoReleaseMutexSem(hmtx), VUKO_NO_ERROR);
    EXPECT_EQ(tryFromOther(SEM_IMMEDIATE_RETURN), VUKO_ERROR_TIMEOUT);
    ASSERT_EQ(VukoReleaseMutexSem(hmtx), VUKO_NO_ERROR);
    EXPECT_EQ(tryFromOther(SEM_IMMEDIATE_RETURN), VUKO_NO_ERROR);

    // With the count back at 0 the former owner gets the same error as a stranger.
    EXPECT_EQ(VukoReleaseMutexSem(hmtx), VUKO_ERROR_NOT_OWNER);
    EXPECT_EQ(VukoCloseMutexSem(hmtx), VUKO_NO_ERROR);
}

TEST(MutexSem, WaiterGetsItWhenReleased)
{
    HMTX hmtx = nullptr;
    HEV hevHolding = nullptr;
    ASSERT_EQ(VukoCreateMutexSem(&hmtx), VUKO_NO_ERROR);
    ASSERT_EQ(VukoCreateEventSem(&hevHolding, 0), VUKO_NO_ERROR);
    std::atomic<bool> bReleased{false};
    std::thread holder([&] {
        VukoRequestMutexSem(hmtx, SEM_INDEFINITE_WAIT);
        VukoPostEventSem(hevHolding);
        // The pause gives the main thread time to be waiting already when the release comes.
        VukoSleep(20);
        // The flag is set before the release. Set after it, the new owner could still read false
        // although it had waited properly.
        bReleased = true;
        VukoReleaseMutexSem(hmtx);
    });
    // Waiting for this post makes sure the holder has the mutex first; otherwise the main thread
    // could take it at once and find bReleased false.
    ASSERT_EQ(VukoWaitEventSem(hevHolding, SEM_INDEFINITE_WAIT), VUKO_NO_ERROR);
    EXPECT_EQ(VukoRequestMutexSem(hmtx, SEM_INDEFINITE_WAIT), VUKO_NO_ERROR);
    EXPECT_TRUE(bReleased);
    VukoReleaseMutexSem(hmtx);
    holder.join();
    VukoCloseEventSem(hevHolding);
    VukoCloseMutexSem(hmtx);
}

TEST(MutexSem, NullHandles)
{
    // Creation reports a bad parameter, since its null is the place for the result; the other
    // calls report a bad handle.
    EXPECT_EQ(VukoCreateMutexSem(nullptr), VUKO_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(VukoRequestMutexSem(nullptr, 0), VUKO_ERROR_INVALID_HANDLE);
    EXPECT_EQ(VukoReleaseMutexSem(nullptr), VUKO_ERROR_INVALID_HANDLE);
    EXPECT_EQ(VukoCloseMutexSem(nullptr), VUKO_ERROR_INVALID_HANDLE);
}

/* ---- event semaphores ---- */

TEST(EventSem, ResetReportsThePostsSinceTheLastReset)
{
    HEV hev = nullptr;
    ASSERT_EQ(VukoCreateEventSem(&hev, 0), VUKO_NO_ERROR);
    EXPECT_EQ(VukoWaitEventSem(hev, SEM_IMMEDIATE_RETURN), VUKO_ERROR_TIMEOUT);
    EXPECT_EQ(VukoWaitEventSem(hev, 20), VUKO_ERROR_TIMEOUT);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(VukoPostEventSem(hev), VUKO_NO_ERROR);
    // Posted stays posted: waits return at once until a reset.
    EXPECT_EQ(VukoWaitEventSem(hev, SEM_IMMEDIATE_RETURN), VUKO_NO_ERROR);
    EXPECT_EQ(VukoWaitEventSem(hev, SEM_INDEFINITE_WAIT), VUKO_NO_ERROR);
    // 99 is a value no reset here should give, so a count left unwritten would show.
    uint32_t ulCount = 99;
    ASSERT_EQ(VukoResetEventSem(hev, &ulCount), VUKO_NO_ERROR);
    // The waits in between take nothing away: three posts still count as 3, and the next reset
    // reports 0.
    EXPECT_EQ(ulCount, 3u);
    ASSERT_EQ(VukoResetEventSem(hev, &ulCount), VUKO_NO_ERROR);
    EXPECT_EQ(ulCount, 0u);
    EXPECT_EQ(VukoWaitEventSem(hev, SEM_IMMEDIATE_RETURN), VUKO_ERROR_TIMEOUT);
    VukoCloseEventSem(hev);
}

TEST(EventSem, InitiallyPostedAndWokenFromAnotherThread)
{
    HEV hev = nullptr;
    ASSERT_EQ(VukoCreateEventSem(&hev, 1), VUKO_NO_ERROR);
    EXPECT_EQ(VukoWaitEventSem(hev, SEM_IMMEDIATE_RETURN), VUKO_NO_ERROR);
    uint32_t ulCount = 99;
    VukoResetEventSem(hev, &ulCount);
    // Being created as posted opens the semaphore but does not count as a post.
    EXPECT_EQ(ulCount, 0u);
    std::thread poster([&] {
        VukoSleep(10);
        VukoPostEventSem(hev);
    });
    // It does not matter whether the post comes before or during this wait, because a post stays
    // until a reset.
    EXPECT_EQ(VukoWaitEventSem(hev, SEM_INDEFINITE_WAIT), VUKO_NO_ERROR);
    poster.join();
    VukoCloseEventSem(hev);
}

/* The woken side closes a semaphore as soon as it has it (a marker's
 * waiter, the next owner); the ThreadSanitizer build sees a post or a
 * release that still touches the semaphore after that. */
TEST(EventSem, WaiterMayCloseItAsSoonAsThePostWakesIt)
{
    // The overlap between post and close is a matter of timing, so many rounds are run to hit it.
    for (int i = 0; i < 2000; ++i) {
        HEV hev = nullptr;
        ASSERT_EQ(VukoCreateEventSem(&hev, 0), VUKO_NO_ERROR);
        std::thread poster([hev] { VukoPostEventSem(hev); });
        ASSERT_EQ(VukoWaitEventSem(hev, SEM_INDEFINITE_WAIT), VUKO_NO_ERROR);
        // Closing before the join is the point: the poster may still be inside its call. Joining
        // first would remove the overlap being tested.
        VukoCloseEventSem(hev);
        poster.join();
    }
}

TEST(MutexSem, NextOwnerMayCloseItAsSoonAsItHasIt)
{
    for (int i = 0; i < 2000; ++i) {
        HMTX hmtx = nullptr;
        HEV hevHolding = nullptr;
        ASSERT_EQ(VukoCreateMutexSem(&hmtx), VUKO_NO_ERROR);
        ASSERT_EQ(VukoCreateEventSem(&hevHolding, 0), VUKO_NO_ERROR);
        std::thread holder([&] {
            VukoRequestMutexSem(hmtx, SEM_INDEFINITE_WAIT);
            VukoPostEventSem(hevHolding);
            VukoReleaseMutexSem(hmtx);
        });
        // Without this wait the main thread could take, release and close the mutex before the
        // holder had even requested it.
        ASSERT_EQ(VukoWaitEventSem(hevHolding, SEM_INDEFINITE_WAIT), VUKO_NO_ERROR);
        ASSERT_EQ(VukoRequestMutexSem(hmtx, SEM_INDEFINITE_WAIT), VUKO_NO_ERROR);
        VukoReleaseMutexSem(hmtx);
        // The holder may still be returning from its release here, so the join has to stay below
        // the close.
        VukoCloseMutexSem(hmtx);
        holder.join();
        VukoCloseEventSem(hevHolding);
    }
}

/* ---- queues ---- */

TEST(Queue, FirstInFirstOutAcrossThreads)
{
    HQUEUE hq = nullptr;
    ASSERT_EQ(VukoCreateQueue(&hq, "WorkerMsgQ"), VUKO_NO_ERROR);
    constexpr int kCount = 500;
    // The elements only lend their addresses as distinct block pointers; their contents are not
    // used. Together with code and length, each message can be told from its neighbours: message 8
    // carries code 1, length 8 and the address of element 8.
    std::vector<int> aiBlocks(kCount);
    std::thread writer([&] {
        for (int i = 0; i < kCount; ++i)
            VukoWriteQueue(hq, i % 7, i, &aiBlocks[static_cast<size_t>(i)]);
    });
    // Reading starts while the writer may still be running, so the loop meets an empty queue as
    // well as a filled one.
    for (int i = 0; i < kCount; ++i) {
        int32_t iCode = -1, iLength = -1;
        void *pBlock = nullptr;
        ASSERT_EQ(VukoReadQueue(hq, &iCode, &iLength, &pBlock, SEM_INDEFINITE_WAIT), VUKO_NO_ERROR);
        EXPECT_EQ(iCode, i % 7);
        EXPECT_EQ(iLength, i);
        EXPECT_EQ(pBlock, &aiBlocks[static_cast<size_t>(i)]);
    }
    writer.join();
    VukoCloseQueue(hq);
}

TEST(Queue, EmptyTimeoutAndCount)
{
    HQUEUE hq = nullptr;
    ASSERT_EQ(VukoCreateQueue(&hq, nullptr), VUKO_NO_ERROR);
    int32_t iCode = 0, iLength = 0, iElements = -1;
    void *pBlock = nullptr;
    // An empty queue answers an immediate read with its own code, and a read that waited in vain
    // with the timeout code. The semaphores use the timeout code for both.
    EXPECT_EQ(VukoReadQueue(hq, &iCode, &iLength, &pBlock, SEM_IMMEDIATE_RETURN), VUKO_ERROR_QUEUE_EMPTY);
    EXPECT_EQ(VukoReadQueue(hq, &iCode, &iLength, &pBlock, 20), VUKO_ERROR_TIMEOUT);
    VukoWriteQueue(hq, 1, 0, nullptr);
    VukoWriteQueue(hq, 2, 0, nullptr);
    ASSERT_EQ(VukoQueryQueue(hq, &iElements), VUKO_NO_ERROR);
    EXPECT_EQ(iElements, 2);
    EXPECT_EQ(VukoReadQueue(hq, &iCode, &iLength, &pBlock, SEM_IMMEDIATE_RETURN), VUKO_NO_ERROR);
    EXPECT_EQ(iCode, 1);
    // Asking for the count removes nothing: of two messages one was read, so one is left.
    VukoQueryQueue(hq, &iElements);
    EXPECT_EQ(iElements, 1);
    VukoCloseQueue(hq);
    EXPECT_EQ(VukoReadQueue(nullptr, &iCode, &iLength, &pBlock, 0), VUKO_ERROR_INVALID_HANDLE);
}

/* ---- threads ---- */

namespace {
// Filled in by Probe on the new thread. The zeros matter: a stack size or thread id that was not
// written fails the checks that use it.
struct ThreadProbe {
    size_t cbStack = 0;
    TID tid = 0;
    int iNice = 0;
    std::atomic<bool> bRan{false};
};

void Probe(void *pv)
{
    auto *pProbe = static_cast<ThreadProbe *>(pv);
    pthread_attr_t attr;
    // Reads the attributes of the running thread, so the size is the one really in force and not
    // the one asked for.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &pProbe->cbStack);
        pthread_attr_destroy(&attr);
    }
    pProbe->tid = VukoGetThreadId();
    // On Linux the nice value belongs to the single thread, so passing the thread id reads this
    // thread's own value.
    pProbe->iNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    // Must stay the last write. A detached thread cannot be joined, so this flag tells the main
    // thread that the other fields are ready and that the probe is no longer touched.
    pProbe->bRan = true;
}
} // namespace

TEST(Thread, StackIsAtLeast256KiBAndWaitJoins)
{
    // A request of 16 KiB is raised to the 256 KiB floor, 1 MiB is honoured in full, and 0 leaves
    // the choice to the platform layer, with the same floor.
    struct Case {
        uint32_t ulAsked;
        size_t cbAtLeast;
    } const cases[] = {{16 * 1024, 256 * 1024}, {1024 * 1024, 1024 * 1024}, {0, 256 * 1024}};
    for (const Case &c : cases) {
        ThreadProbe probe;
        HTHREAD hThread = nullptr;
        ASSERT_EQ(VukoCreateThread(&hThread, Probe, &probe, c.ulAsked, VUKO_PRTYC_REGULAR), VUKO_NO_ERROR);
        ASSERT_EQ(VukoWaitThread(hThread), VUKO_NO_ERROR);
        EXPECT_TRUE(probe.bRan);
        EXPECT_GE(probe.cbStack, c.cbAtLeast) << "asked " << c.ulAsked;
        // The main thread is still alive, so its id cannot have been reused for the new thread.
        EXPECT_NE(probe.tid, VukoGetThreadId());
        EXPECT_NE(probe.tid, 0u);
    }
}

TEST(Thread, IdleClassLowersPriorityAndDetachedThreadsRun)
{
    ThreadProbe probe;
    HTHREAD hThread = nullptr;
    ASSERT_EQ(VukoCreateThread(&hThread, Probe, &probe, 0, VUKO_PRTYC_IDLETIME), VUKO_NO_ERROR);
    ASSERT_EQ(VukoWaitThread(hThread), VUKO_NO_ERROR);
    EXPECT_GE(probe.iNice, 10);

    ThreadProbe detached;
    ASSERT_EQ(VukoCreateThread(&hThread, Probe, &detached, 0, VUKO_PRTYC_REGULAR), VUKO_NO_ERROR);
    ASSERT_EQ(VukoDetachThread(hThread), VUKO_NO_ERROR);
    // The probe lives on this stack, so the test must not go on to its end before the detached
    // thread has finished with it.
    while (!detached.bRan)
        VukoSleep(1);
    EXPECT_EQ(VukoCreateThread(&hThread, nullptr, nullptr, 0, 0), VUKO_ERROR_INVALID_PARAMETER);
}

/* ---- modules ---- */

TEST(Module, LoadQueryAndErrors)
{
    const std::string strLibrary = std::string(VUKO_BUILD_DIR) + "/lib/libvukoplatform.so";
    char achError[512];
    HMODULE hmod = nullptr;
    ASSERT_EQ(VukoLoadModule(strLibrary.c_str(), &hmod, achError, sizeof(achError)), VUKO_NO_ERROR)
        << achError;
    void *pfn = nullptr;
    ASSERT_EQ(VukoQueryProcAddr(hmod, "VukoGetThreadId", &pfn), VUKO_NO_ERROR);
    // Equal addresses show that loading by path gave the library this test already calls into, not
    // a second copy.
    EXPECT_EQ(pfn, reinterpret_cast<void *>(&VukoGetThreadId));
    EXPECT_EQ(VukoQueryProcAddr(hmod, "Vuko_NoSuchExport", &pfn), VUKO_ERROR_MODULE);
    // pfn held a valid address from the lookup above, so null proves that a failed lookup clears
    // it.
    EXPECT_EQ(pfn, nullptr);
    EXPECT_EQ(VukoFreeModule(hmod), VUKO_NO_ERROR);

    // A bare file name is refused as a parameter and not looked up on the loader's search path.
    EXPECT_EQ(VukoLoadModule("libvukoplatform.so", &hmod, achError, sizeof(achError)),
              VUKO_ERROR_INVALID_PARAMETER);
    const std::string strMissing = "/nonexistent/dir/imp_none.so";
    EXPECT_EQ(VukoLoadModule(strMissing.c_str(), &hmod, achError, sizeof(achError)), VUKO_ERROR_MODULE);
    EXPECT_NE(std::string(achError).find(strMissing), std::string::npos) << achError;
    // A small error buffer is filled and terminated, not overrun.
    char achSmall[8] = "-------";
    // Only 4 of the 8 bytes are offered: the first three characters of the path, "/no", and the
    // terminator fit, and the dash at index 4 must survive.
    VukoLoadModule(strMissing.c_str(), &hmod, achSmall, 4);
    EXPECT_EQ(std::string(achSmall, 3), strMissing.substr(0, 3));
    EXPECT_EQ(achSmall[3], '\0');
    EXPECT_EQ(achSmall[4], '-');
}

/* ---- directory search ---- */

namespace {
// Gathers what a search reports. The default of cStopAfter is too large to be reached, so such a
// search runs to its end.
struct Found {
    std::vector<std::string> names;
    std::vector<std::string> paths;
    size_t cStopAfter = SIZE_MAX;
};
int32_t Collect(const char *pchFull, const char *pchName, void *pv)
{
    auto *pFound = static_cast<Found *>(pv);
    pFound->paths.emplace_back(pchFull);
    pFound->names.emplace_back(pchName);
    // A nonzero result ends the search. The check follows the append, so a limit of 2 leaves
    // exactly two names.
    return pFound->names.size() >= pFound->cStopAfter ? 1 : 0;
}
} // namespace

TEST(FindFiles, RegularFilesMatchingInNameOrder)
{
    TempDir dir;
    for (const char *pch : {"b.so", "a.so", "c.txt", "B.so", "ab.so.1"})
        Touch(dir / pch);
    // The name fits "*.so", but a directory is not reported. Of the two links below, only the one
    // that leads to a regular file is.
    fs::create_directory(dir / "dir.so");
    fs::create_symlink(dir / "a.so", dir / "link.so");
    fs::create_symlink(dir / "missing", dir / "dangling.so");

    // Names come in byte order, capitals first, so "B.so" precedes "a.so". The pattern has to
    // cover the whole name, which keeps "ab.so.1" out of "*.so".
    struct Case {
        const char *pchPattern;
        std::vector<std::string> expected;
    } const cases[] = {
        {"*.so", {"B.so", "a.so", "b.so", "link.so"}},
        {"?.so", {"B.so", "a.so", "b.so"}},
        {"*", {"B.so", "a.so", "ab.so.1", "b.so", "c.txt", "link.so"}},
        {"*.dll", {}},
    };
    for (const Case &c : cases) {
        Found found;
        ASSERT_EQ(VukoFindFiles(dir.path().c_str(), c.pchPattern, Collect, &found), VUKO_NO_ERROR);
        EXPECT_EQ(found.names, c.expected) << c.pchPattern;
        // The directory part is resolved, as the temporary directory may itself be reached through
        // a link, but a found link keeps its own name: link.so is not reported as a.so.
        for (size_t i = 0; i < found.paths.size(); ++i)
            EXPECT_EQ(found.paths[i], (fs::canonical(dir.path()) / found.names[i]).string());
    }

    Found stopped;
    stopped.cStopAfter = 2;
    VukoFindFiles(dir.path().c_str(), "*.so", Collect, &stopped);
    EXPECT_EQ(stopped.names, (std::vector<std::string>{"B.so", "a.so"}));

    EXPECT_EQ(VukoFindFiles((dir / "nothere").c_str(), "*", Collect, &stopped), VUKO_ERROR_FILE_NOT_FOUND);
}

TEST(FindFiles, RelativeDirectoryGivesAbsolutePaths)
{
    TempDir dir;
    fs::create_directory(dir / "Plugins");
    Touch(dir / "Plugins" / "x.so");
    const fs::path cwd = fs::current_path();
    fs::current_path(dir.path());
    Found found;
    VukoFindFiles("Plugins", "*.so", Collect, &found);
    // The working directory belongs to the whole process, so it is put back before the ASSERT,
    // which could leave the test early.
    fs::current_path(cwd);
    ASSERT_EQ(found.paths.size(), 1u);
    EXPECT_EQ(found.paths[0], (fs::canonical(dir.path()) / "Plugins" / "x.so").string());
}

/* ---- same file ---- */

TEST(IsSameFile, ByDeviceAndInodeOrByResolvedPath)
{
    TempDir dir;
    fs::create_directory(dir / "real");
    Touch(dir / "real" / "a.wav");
    // A second file whose name differs only in case; it must count as a different one.
    Touch(dir / "real" / "A.wav");
    Touch(dir / "real" / "b.wav");
    // The two names share no path, so only device and inode can show that they are one file.
    fs::create_hard_link(dir / "real" / "a.wav", dir / "hard.wav");
    fs::create_directory_symlink(dir / "real", dir / "link");

    const std::string d = dir.path().string();
    // In the last row "sub" does not exist, so the file system cannot resolve its "..". The path
    // has to be reduced as text: link/sub/../sub becomes link/sub, which lies in real/sub.
    struct Case {
        std::string strOne, strTwo;
        int32_t iSame;
    } const cases[] = {
        {d + "/real/a.wav", d + "/real/a.wav", 1},
        {d + "/real/a.wav", d + "/hard.wav", 1},
        {d + "/real/a.wav", d + "/link/a.wav", 1},
        {d + "/real/a.wav", d + "/real/../real/./a.wav", 1},
        {d + "/real/a.wav", d + "/real/A.wav", 0},
        {d + "/real/a.wav", d + "/real/b.wav", 0},
        // Files that do not exist yet: the same place on disk.
        {d + "/real/new.wav", d + "/link/new.wav", 1},
        {d + "/real/new.wav", d + "/real//./new.wav", 1},
        {d + "/real/new.wav", d + "/real/New.wav", 0},
        {d + "/real/new.wav", d + "/real/a.wav", 0},
        {d + "/real/sub/new.wav", d + "/link/sub/../sub/new.wav", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VukoIsSameFile(c.strOne.c_str(), c.strTwo.c_str()), c.iSame) << c.strOne << " / " << c.strTwo;

    const fs::path cwd = fs::current_path();
    // Relative names must be resolved against the working directory, both for a file that exists
    // and for one that does not.
    fs::current_path(dir / "real");
    EXPECT_EQ(VukoIsSameFile("a.wav", (d + "/link/a.wav").c_str()), 1);
    EXPECT_EQ(VukoIsSameFile("new.wav", (d + "/link/new.wav").c_str()), 1);
    fs::current_path(cwd);
    EXPECT_EQ(VukoIsSameFile(nullptr, "x"), 0);
}

/* ---- paths ---- */

TEST(Paths, ExecutableDirectory)
{
    char ach[PATH_MAX];
    ASSERT_GT(VukoQueryExecutableDir(ach, sizeof(ach)), 0);
    EXPECT_EQ(fs::path(ach), fs::canonical(fs::path(VUKO_BUILD_DIR) / "tests"));
    // Three bytes cannot hold the path; the answer is 0 and not the length of a shortened path.
    EXPECT_EQ(VukoQueryExecutableDir(ach, 3), 0);
}

TEST(Paths, ConfigDirectoryOrderAndCreation)
{
    TempDir dir;
    const char *apchNames[] = {"VUKO_CONFIG_DIR", "XDG_CONFIG_HOME", "HOME"};
    // The flag keeps an unset variable apart from an empty one, so each can be restored as it was.
    std::vector<std::pair<std::string, bool>> saved;
    for (const char *pch : apchNames) {
        const char *pchValue = std::getenv(pch);
        saved.emplace_back(pchValue ? pchValue : "", pchValue != nullptr);
    }
    // The first variable with a non-empty value wins. VUKO_CONFIG_DIR is used as it stands,
    // XDG_CONFIG_HOME gets "Vuko" added and HOME gets ".config/Vuko". The third row shows that
    // empty counts as unset; with nothing set there is no directory.
    struct Case {
        const char *pchVuko, *pchXdg, *pchHome;
        std::string strExpected; // relative to dir
    } const cases[] = {
        {"over/ride", "xdg", "home", "over/ride"},
        {nullptr, "xdg", "home", "xdg/Vuko"},
        {"", "", "home", "home/.config/Vuko"},
        {nullptr, nullptr, nullptr, ""},
    };
    for (const Case &c : cases) {
        const char *apchValues[] = {c.pchVuko, c.pchXdg, c.pchHome};
        for (int i = 0; i < 3; ++i) {
            // An empty value is passed on as empty; joined to dir it would name the temporary
            // directory itself.
            if (apchValues[i])
                setenv(apchNames[i], apchValues[i][0] ? (dir / apchValues[i]).c_str() : "", 1);
            else
                unsetenv(apchNames[i]);
        }
        char ach[PATH_MAX] = "";
        const int32_t iLength = VukoQueryConfigDir(ach, sizeof(ach));
        if (c.strExpected.empty()) {
            EXPECT_EQ(iLength, 0);
            // No directory was named, so there is nothing to look at on disk.
            continue;
        }
        EXPECT_EQ(iLength, static_cast<int32_t>(std::string(ach).size()));
        EXPECT_EQ(std::string(ach), (dir / c.strExpected).string());
        // The test creates none of these directories, so the query must have made them, with
        // parents such as "over" in "over/ride".
        EXPECT_TRUE(fs::is_directory(ach));
        EXPECT_EQ(VukoQueryConfigDir(ach, 4), 0);
    }
    // Later tests in this process see the same environment, so it is restored. The loop above uses
    // only EXPECT checks, so a failed one does not skip this step.
    for (int i = 0; i < 3; ++i) {
        if (saved[static_cast<size_t>(i)].second)
            setenv(apchNames[i], saved[static_cast<size_t>(i)].first.c_str(), 1);
        else
            unsetenv(apchNames[i]);
    }
}
