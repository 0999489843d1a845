// Control-program services: semaphores, threads, queues, modules, paths.
#include "VukoPlatform.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fnmatch.h>
#include <limits.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "VukoWait.h"

using vuko::WaitFor;
using vuko::WaitTarget;

/* ---- mutex semaphores --------------------------------------------------- */

struct VukoMutexSemRec : WaitTarget {
    // Meaningful only while ulCount is not 0. Both fields are guarded by the mutex of WaitTarget.
    TID tidOwner = 0;
    // How often the owner has taken the semaphore: two requests need two releases before another
    // thread gets it.
    uint32_t ulCount = 0;
};

int32_t VukoCreateMutexSem(HMTX *phmtx)
{
    if (!phmtx)
        return VUKO_ERROR_INVALID_PARAMETER;
    *phmtx = new (std::nothrow) VukoMutexSemRec;
    return *phmtx ? VUKO_NO_ERROR : VUKO_ERROR_NOT_ENOUGH_MEMORY;
}

int32_t VukoRequestMutexSem(HMTX hmtx, int32_t iTimeoutMs)
{
    if (!hmtx)
        return VUKO_ERROR_INVALID_HANDLE;
    const TID tidMe = VukoGetThreadId();
    // The condition does not just test, it also takes the semaphore, so test and taking cannot be
    // split by another thread. It locks nothing itself and relies on WaitFor() calling it with the
    // mutex held.
    const bool bGot = WaitFor(*hmtx, iTimeoutMs, [&] {
        if (hmtx->ulCount != 0 && hmtx->tidOwner != tidMe)
            return false;
        hmtx->tidOwner = tidMe;
        ++hmtx->ulCount;
        return true;
    });
    return bGot ? VUKO_NO_ERROR : VUKO_ERROR_TIMEOUT;
}

int32_t VukoReleaseMutexSem(HMTX hmtx)
{
    if (!hmtx)
        return VUKO_ERROR_INVALID_HANDLE;
    /* Woken under the lock: the next owner may close the semaphore as soon
     * as it can take the lock, and must not find us still in it. */
    std::lock_guard<std::mutex> lk(hmtx->mtx);
    if (hmtx->ulCount == 0 || hmtx->tidOwner != VukoGetThreadId())
        return VUKO_ERROR_NOT_OWNER;
    // An inner release just counts down, from 2 to 1 for example; the waiters are woken when the
    // count reaches 0.
    if (--hmtx->ulCount != 0)
        return VUKO_NO_ERROR;
    hmtx->tidOwner = 0;
    hmtx->cv.notify_all();
    return VUKO_NO_ERROR;
}

int32_t VukoCloseMutexSem(HMTX hmtx)
{
    if (!hmtx)
        return VUKO_ERROR_INVALID_HANDLE;
    // No thread may still hold or wait for the semaphore, as its mutex and condition variable go
    // with it.
    delete hmtx;
    return VUKO_NO_ERROR;
}

/* ---- event semaphores --------------------------------------------------- */

struct VukoEventSemRec : WaitTarget {
    // Posts since the last reset. An event created as posted starts with 0 here although bPosted
    // is set.
    uint32_t ulPostCount = 0;
    // Stays set until VukoResetEventSem(), so one post lets through every waiter, including those
    // that come later.
    bool bPosted = false;
};

int32_t VukoCreateEventSem(HEV *phev, int32_t bInitiallyPosted)
{
    if (!phev)
        return VUKO_ERROR_INVALID_PARAMETER;
    *phev = new (std::nothrow) VukoEventSemRec;
    if (!*phev)
        return VUKO_ERROR_NOT_ENOUGH_MEMORY;
    (*phev)->bPosted = bInitiallyPosted != 0;
    return VUKO_NO_ERROR;
}

int32_t VukoPostEventSem(HEV hev)
{
    if (!hev)
        return VUKO_ERROR_INVALID_HANDLE;
    /* Woken under the lock: a waiter may close the semaphore as soon as it
     * sees the post, and must not find us still signalling it. */
    std::lock_guard<std::mutex> lk(hev->mtx);
    ++hev->ulPostCount;
    hev->bPosted = true;
    hev->cv.notify_all();
    return VUKO_NO_ERROR;
}

// Reading and clearing happen under one lock, so a post falls either into the returned count or
// into the next one. After three posts it reports 3, and an immediate second reset 0.
int32_t VukoResetEventSem(HEV hev, uint32_t *pulPostCount)
{
    if (!hev)
        return VUKO_ERROR_INVALID_HANDLE;
    std::lock_guard<std::mutex> lk(hev->mtx);
    if (pulPostCount)
        *pulPostCount = hev->ulPostCount;
    hev->ulPostCount = 0;
    hev->bPosted = false;
    return VUKO_NO_ERROR;
}

int32_t VukoWaitEventSem(HEV hev, int32_t iTimeoutMs)
{
    if (!hev)
        return VUKO_ERROR_INVALID_HANDLE;
    // The wait only looks at the flag and does not clear it. On an event already posted it
    // succeeds at once.
    return WaitFor(*hev, iTimeoutMs, [&] { return hev->bPosted; }) ? VUKO_NO_ERROR
                                                                    : VUKO_ERROR_TIMEOUT;
}

int32_t VukoCloseEventSem(HEV hev)
{
    if (!hev)
        return VUKO_ERROR_INVALID_HANDLE;
    // As with the mutex semaphore, nobody may still be waiting on it.
    delete hev;
    return VUKO_NO_ERROR;
}

/* ---- threads ------------------------------------------------------------ */

namespace {

constexpr size_t kMinimumStack = 256 * 1024;

// Shared by the handle and the running thread. Each holds its own reference, so the state survives
// whichever of them goes first.
struct ThreadState : WaitTarget {
    PFNVUKOTHREAD pfn = nullptr;
    void *pArg = nullptr;
    int32_t iPriorityClass = VUKO_PRTYC_REGULAR;
    bool bFinished = false;
};

/* Per-thread nice value; raising priority needs privileges and is simply
 * skipped without them. */
void ApplyPriorityClass(int32_t iPriorityClass)
{
    // A higher nice value means less processor time. For 0 no call is made and the thread keeps
    // the value it inherited.
    int iNice = 0;
    if (iPriorityClass == VUKO_PRTYC_IDLETIME)
        iNice = 10;
    else if (iPriorityClass == VUKO_PRTYC_TIMECRITICAL)
        iNice = -5;
    if (iNice != 0)
        (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), iNice);
}

void *ThreadMain(void *pv)
{
    // Takes over the heap-allocated reference from VukoCreateThread() and frees it before the
    // thread function runs. The local copy keeps the state alive to the end, even if the handle is
    // deleted meanwhile.
    std::unique_ptr<std::shared_ptr<ThreadState>> ppState(static_cast<std::shared_ptr<ThreadState> *>(pv));
    std::shared_ptr<ThreadState> pState = *ppState;
    ppState.reset();
    // Must run in the new thread itself, because it acts on the calling thread's id.
    ApplyPriorityClass(pState->iPriorityClass);
    pState->pfn(pState->pArg);
    {
        // Set under the lock so that a waiter between its test and its sleep cannot miss the
        // change. Waking after the unlock is possible because pState still holds the state.
        std::lock_guard<std::mutex> lk(pState->mtx);
        pState->bFinished = true;
    }
    pState->cv.notify_all();
    return nullptr;
}

} // namespace

// What an HTHREAD points to. It ends through VukoWaitThread() or VukoDetachThread(), one of them
// and once, since both delete it.
struct VukoThreadRec {
    pthread_t thread;
    std::shared_ptr<ThreadState> pState;
};

// Starts a thread and, if phThread is given, returns a handle to it. The thread may already be
// running, or even finished, before *phThread is set.
int32_t VukoCreateThread(HTHREAD *phThread, PFNVUKOTHREAD pfnThread, void *pArg,
                         uint32_t ulStackSize, int32_t iPriorityClass)
{
    if (!pfnThread)
        return VUKO_ERROR_INVALID_PARAMETER;
    auto pRec = std::make_unique<VukoThreadRec>();
    pRec->pState = std::make_shared<ThreadState>();
    pRec->pState->pfn = pfnThread;
    pRec->pState->pArg = pArg;
    pRec->pState->iPriorityClass = iPriorityClass;

    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return VUKO_ERROR_NOT_ENOUGH_MEMORY;
    size_t cbDefault = 0;
    pthread_attr_getstacksize(&attr, &cbDefault);
    // The requested size is a wish with a lower limit: less than 256 KB is raised to it.
    size_t cbStack = std::max<size_t>({static_cast<size_t>(ulStackSize), kMinimumStack,
                                       static_cast<size_t>(PTHREAD_STACK_MIN)});
    // 0 stands for no wish, so the system's default applies where it is larger.
    if (ulStackSize == 0)
        cbStack = std::max(cbStack, cbDefault);
    const size_t cbPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages, which some systems demand: with pages of 4096 bytes, 300000
    // becomes 74 pages, 303104 bytes.
    cbStack = (cbStack + cbPage - 1) / cbPage * cbPage;
    pthread_attr_setstacksize(&attr, cbStack);

    // The thread gets its own reference on the heap, because this function may return before
    // ThreadMain() has read its argument.
    auto *ppArg = new std::shared_ptr<ThreadState>(pRec->pState);
    const int rc = pthread_create(&pRec->thread, &attr, ThreadMain, ppArg);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // No thread was started, so nobody else will free the argument.
        delete ppArg;
        return VUKO_ERROR_NOT_ENOUGH_MEMORY;
    }
    // Without a place for the handle nobody can join the thread, so it is detached to let the
    // system reclaim it. pRec is then freed on return, while the state lives on in the thread.
    if (phThread)
        *phThread = pRec.release();
    else
        pthread_detach(pRec->thread);
    return VUKO_NO_ERROR;
}

int32_t VukoWaitThread(HTHREAD hThread)
{
    if (!hThread)
        return VUKO_ERROR_INVALID_HANDLE;
    // A thread waiting for its own end would wait forever.
    if (pthread_equal(hThread->thread, pthread_self()))
        return VUKO_ERROR_INVALID_PARAMETER;
    // Wait through the platform's wait first so that the interface thread
    // keeps serving sends while the thread finishes.
    ThreadState &state = *hThread->pState;
    WaitFor(state, SEM_INDEFINITE_WAIT, [&] { return state.bFinished; });
    // bFinished is set shortly before the thread really ends. The join waits out that rest and
    // releases the thread's resources; the handle is invalid afterwards.
    pthread_join(hThread->thread, nullptr);
    delete hThread;
    return VUKO_NO_ERROR;
}

// Gives up the handle without waiting. The thread runs on and can no longer be waited for.
int32_t VukoDetachThread(HTHREAD hThread)
{
    if (!hThread)
        return VUKO_ERROR_INVALID_HANDLE;
    pthread_detach(hThread->thread);
    delete hThread;
    return VUKO_NO_ERROR;
}

TID VukoGetThreadId(void)
{
    // The kernel's thread id, asked for once per thread and then kept, as every mutex request and
    // release needs it.
    static thread_local TID tid = static_cast<TID>(gettid());
    return tid;
}

void VukoSleep(uint32_t ulMilliseconds)
{
    // A plain sleep that does not go through WaitFor().
    std::this_thread::sleep_for(std::chrono::milliseconds(ulMilliseconds));
}

/* ---- queues ------------------------------------------------------------- */

namespace {
// The queue carries the pointer, not the data behind it, and never frees it. Writer and reader
// must agree on who does.
struct QueueElement {
    int32_t iCode;
    int32_t iLength;
    void *pBlock;
};
} // namespace

struct VukoQueueRec : WaitTarget {
    std::deque<QueueElement> elements;
};

int32_t VukoCreateQueue(HQUEUE *phq, const char * /*pchName: queues are process-private*/)
{
    if (!phq)
        return VUKO_ERROR_INVALID_PARAMETER;
    *phq = new (std::nothrow) VukoQueueRec;
    return *phq ? VUKO_NO_ERROR : VUKO_ERROR_NOT_ENOUGH_MEMORY;
}

int32_t VukoWriteQueue(HQUEUE hq, int32_t iCode, int32_t iLength, void *pBlock)
{
    if (!hq)
        return VUKO_ERROR_INVALID_HANDLE;
    {
        std::lock_guard<std::mutex> lk(hq->mtx);
        // Added at the back and read from the front, so elements leave in the order of writing.
        hq->elements.push_back({iCode, iLength, pBlock});
    }
    hq->cv.notify_all();
    return VUKO_NO_ERROR;
}

int32_t VukoReadQueue(HQUEUE hq, int32_t *piCode, int32_t *piLength, void **ppBlock,
                      int32_t iTimeoutMs)
{
    if (!hq)
        return VUKO_ERROR_INVALID_HANDLE;
    QueueElement element{};
    // Taking the element is part of the condition: with several readers, each element goes to
    // exactly one of them.
    const bool bGot = WaitFor(*hq, iTimeoutMs, [&] {
        if (hq->elements.empty())
            return false;
        element = hq->elements.front();
        hq->elements.pop_front();
        return true;
    });
    // A timeout of 0 is a poll, and finding nothing is then reported as an empty queue, not as an
    // expired wait. The output values stay untouched in both cases.
    if (!bGot)
        return iTimeoutMs == 0 ? VUKO_ERROR_QUEUE_EMPTY : VUKO_ERROR_TIMEOUT;
    if (piCode)
        *piCode = element.iCode;
    if (piLength)
        *piLength = element.iLength;
    if (ppBlock)
        *ppBlock = element.pBlock;
    return VUKO_NO_ERROR;
}

int32_t VukoQueryQueue(HQUEUE hq, int32_t *piElements)
{
    if (!hq || !piElements)
        return hq ? VUKO_ERROR_INVALID_PARAMETER : VUKO_ERROR_INVALID_HANDLE;
    // The count is a snapshot; other threads may change it as soon as the lock is released.
    std::lock_guard<std::mutex> lk(hq->mtx);
    *piElements = static_cast<int32_t>(hq->elements.size());
    return VUKO_NO_ERROR;
}

int32_t VukoCloseQueue(HQUEUE hq)
{
    if (!hq)
        return VUKO_ERROR_INVALID_HANDLE;
    // Elements still in the queue are dropped, but their blocks are not freed. No thread may be
    // using the queue any more.
    delete hq;
    return VUKO_NO_ERROR;
}

/* ---- dynamic modules ---------------------------------------------------- */

namespace {
// Cuts text that is too long and still ends it with a zero. A null text becomes an empty string,
// which covers dlerror() having nothing to say.
void CopyText(const char *pchText, char *pchBuffer, int32_t iSize)
{
    if (!pchBuffer || iSize <= 0)
        return;
    std::snprintf(pchBuffer, static_cast<size_t>(iSize), "%s", pchText ? pchText : "");
}
} // namespace

int32_t VukoLoadModule(const char *pchPath, HMODULE *phmod, char *pchError, int32_t iErrorSize)
{
    // Emptied first, so that the buffer holds no old message after a success.
    CopyText("", pchError, iErrorSize);
    if (!pchPath || !phmod)
        return VUKO_ERROR_INVALID_PARAMETER;
    // Only absolute paths: a bare name would be searched along the library
    // path and could load something else than the caller's file.
    if (pchPath[0] != '/') {
        CopyText("not an absolute path", pchError, iErrorSize);
        return VUKO_ERROR_INVALID_PARAMETER;
    }
    dlerror();
    // RTLD_NOW resolves everything at once, so a missing function fails here with a message and
    // not later at its first call. RTLD_LOCAL keeps the module's symbols from serving modules
    // loaded later.
    void *pHandle = dlopen(pchPath, RTLD_NOW | RTLD_LOCAL);
    if (!pHandle) {
        CopyText(dlerror(), pchError, iErrorSize);
        return VUKO_ERROR_MODULE;
    }
    *phmod = pHandle;
    return VUKO_NO_ERROR;
}

int32_t VukoQueryProcAddr(HMODULE hmod, const char *pchName, void **ppfn)
{
    if (!hmod)
        return VUKO_ERROR_INVALID_HANDLE;
    if (!pchName || !ppfn)
        return VUKO_ERROR_INVALID_PARAMETER;
    // Clears an older error, so that the check after dlsym() sees only its own. A symbol whose
    // address is null counts as not found too.
    dlerror();
    void *pSymbol = dlsym(hmod, pchName);
    if (!pSymbol || dlerror() != nullptr) {
        *ppfn = nullptr;
        return VUKO_ERROR_MODULE;
    }
    *ppfn = pSymbol;
    return VUKO_NO_ERROR;
}

int32_t VukoFreeModule(HMODULE hmod)
{
    if (!hmod)
        return VUKO_ERROR_INVALID_HANDLE;
    // dlclose() counts references: a module loaded twice needs two calls. Function addresses taken
    // from it must not be used once it is unloaded.
    return dlclose(hmod) == 0 ? VUKO_NO_ERROR : VUKO_ERROR_MODULE;
}

/* ---- paths -------------------------------------------------------------- */

namespace fs = std::filesystem;

namespace {

/* The absolute form of a path: the deepest existing ancestor with links
 * resolved, then the rest with "." and ".." folded. */
std::string ResolvedPath(const char *pchName)
{
    std::error_code ec;
    fs::path path = fs::absolute(pchName, ec).lexically_normal();
    if (ec)
        return pchName;
    fs::path existing = path;
    fs::path rest;
    // Goes up one level at a time until a part exists and its links can be resolved. For
    // "/tmp/no/file" with only "/tmp" present, it steps up twice, resolves "/tmp" and appends the
    // rest.
    while (!existing.empty() && existing != existing.root_path()) {
        fs::path canonical = fs::canonical(existing, ec);
        if (!ec)
            return rest.empty() ? canonical.string() : (canonical / rest).lexically_normal().string();
        rest = existing.filename() / rest;
        existing = existing.parent_path();
    }
    // Nothing below the root could be resolved, so the plain absolute form has to do.
    return path.string();
}

// Returns the length without the terminating zero, or 0 if the path is empty or does not fit.
// "/usr/" becomes "/usr": 4 is returned and 5 bytes are needed.
int32_t CopyPath(std::string str, char *pchBuffer, size_t cbBuffer)
{
    // The length test keeps the root "/" from being cut to nothing.
    while (str.size() > 1 && str.back() == '/')
        str.pop_back();
    if (!pchBuffer || str.empty() || str.size() + 1 > cbBuffer)
        return 0;
    std::memcpy(pchBuffer, str.c_str(), str.size() + 1);
    return static_cast<int32_t>(str.size());
}

} // namespace

// Calls pfnFound for the regular files in one directory, without descending into others. Finding
// none is no error.
int32_t VukoFindFiles(const char *pchDir, const char *pchPattern, PFNVUKOFOUNDFILE pfnFound,
                      void *pUser)
{
    if (!pchDir || !pchPattern || !pfnFound)
        return VUKO_ERROR_INVALID_PARAMETER;
    DIR *pDir = opendir(pchDir);
    if (!pDir)
        return VUKO_ERROR_FILE_NOT_FOUND;
    const std::string strDir = ResolvedPath(pchDir);
    std::vector<std::string> names;
    while (dirent *pEntry = readdir(pDir)) {
        // Without flags the match is case-sensitive, and "*" also matches names that begin with a
        // dot.
        if (fnmatch(pchPattern, pEntry->d_name, 0) != 0)
            continue;
        struct stat st;
        const std::string strFull = strDir + "/" + pEntry->d_name;
        // stat() follows links, so a link to a regular file is listed, while folders and dangling
        // links are not.
        if (stat(strFull.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            names.emplace_back(pEntry->d_name);
    }
    // All names are collected and the directory closed before the first callback, so the callback
    // may create or delete files without disturbing the search.
    closedir(pDir);
    // readdir() gives no useful order. This one goes by bytes, so "B" comes before "a".
    std::sort(names.begin(), names.end());
    for (const std::string &strName : names) {
        const std::string strFull = strDir + "/" + strName;
        // A nonzero result ends the search early, which still counts as success. Both strings
        // belong to this function, so a callback that needs them later must copy them.
        if (pfnFound(strFull.c_str(), strName.c_str(), pUser) != 0)
            break;
    }
    return VUKO_NO_ERROR;
}

int32_t VukoQueryExecutableDir(char *pchBuffer, size_t cbBuffer)
{
    char achExe[PATH_MAX];
    // readlink() writes no terminating zero, hence the byte held back for it.
    const ssize_t cb = readlink("/proc/self/exe", achExe, sizeof(achExe) - 1);
    if (cb <= 0)
        return 0;
    achExe[cb] = '\0';
    return CopyPath(fs::path(achExe).parent_path().string(), pchBuffer, cbBuffer);
}

int32_t VukoQueryConfigDir(char *pchBuffer, size_t cbBuffer)
{
    fs::path dir;
    const char *pchOverride = std::getenv("VUKO_CONFIG_DIR");
    const char *pchXdg = std::getenv("XDG_CONFIG_HOME");
    const char *pchHome = std::getenv("HOME");
    // The first variable that is set and not empty wins. The override is taken as it stands, while
    // the other two get a "Vuko" folder below them.
    if (pchOverride && *pchOverride)
        dir = pchOverride;
    else if (pchXdg && *pchXdg)
        dir = fs::path(pchXdg) / "Vuko";
    else if (pchHome && *pchHome)
        dir = fs::path(pchHome) / ".config" / "Vuko";
    else
        return 0;
    std::error_code ec;
    // The result of the creation is not looked at; what counts is whether the directory is there
    // afterwards, whoever made it.
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec))
        return 0;
    return CopyPath(fs::absolute(dir, ec).lexically_normal().string(), pchBuffer, cbBuffer);
}

int32_t VukoIsSameFile(const char *pchName1, const char *pchName2)
{
    if (!pchName1 || !pchName2)
        return 0;
    struct stat st1, st2;
    // Device and inode decide, so two hard links, or a link and its target, are the same file
    // despite different names.
    if (stat(pchName1, &st1) == 0 && stat(pchName2, &st2) == 0)
        return st1.st_dev == st2.st_dev && st1.st_ino == st2.st_ino;
    // If either file cannot be examined, for instance because it does not exist yet, the resolved
    // names are compared instead.
    return ResolvedPath(pchName1) == ResolvedPath(pchName2);
}
