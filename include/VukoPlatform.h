/* Control-program services of the platform layer (libvukoplatform.so):
 * threads, recursive mutex semaphores, counting event semaphores, queues,
 * dynamic modules, directory search and a few file-system helpers.
 * Every function returns VUKO_NO_ERROR (0) on success or an error code. */
#ifndef VUKO_PLATFORM_H
#define VUKO_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VukoMutexSemRec *HMTX;
typedef struct VukoEventSemRec *HEV;
typedef struct VukoQueueRec *HQUEUE;
typedef struct VukoThreadRec *HTHREAD;
typedef void *HMODULE;
typedef uint64_t TID;

#define SEM_INDEFINITE_WAIT (-1)
#define SEM_IMMEDIATE_RETURN 0

#define VUKO_NO_ERROR 0
#define VUKO_ERROR_INVALID_HANDLE 6
#define VUKO_ERROR_NOT_ENOUGH_MEMORY 8
#define VUKO_ERROR_INVALID_PARAMETER 87
#define VUKO_ERROR_NOT_OWNER 288
#define VUKO_ERROR_TIMEOUT 640
#define VUKO_ERROR_QUEUE_EMPTY 342
#define VUKO_ERROR_FILE_NOT_FOUND 2
#define VUKO_ERROR_MODULE 126

/* Priority classes (advisory on Linux). */
#define VUKO_PRTYC_IDLETIME 1
#define VUKO_PRTYC_REGULAR 2
#define VUKO_PRTYC_TIMECRITICAL 3

/* Mutex semaphores: recursive for the owning thread; iTimeoutMs < 0 waits
 * for ever, 0 only tries (VUKO_ERROR_TIMEOUT when another thread owns it).
 * On the interface thread a wait that can block keeps serving sends; so do
 * the event-semaphore and queue waits and VukoWaitThread. */
int32_t VukoCreateMutexSem(HMTX *phmtx);
int32_t VukoRequestMutexSem(HMTX hmtx, int32_t iTimeoutMs);
int32_t VukoReleaseMutexSem(HMTX hmtx);
int32_t VukoCloseMutexSem(HMTX hmtx);

/* Event semaphores: posted until reset; reset reports the posts since the
 * last reset. */
int32_t VukoCreateEventSem(HEV *phev, int32_t bInitiallyPosted);
int32_t VukoPostEventSem(HEV hev);
int32_t VukoResetEventSem(HEV hev, uint32_t *pulPostCount);
int32_t VukoWaitEventSem(HEV hev, int32_t iTimeoutMs);
int32_t VukoCloseEventSem(HEV hev);

/* Threads. The stack size is at least 256 KiB whatever is asked; the
 * priority class is a hint. A thread is joined with VukoWaitThread, which
 * also frees the handle, or released with VukoDetachThread. */
typedef void (*PFNVUKOTHREAD)(void *pArg);
int32_t VukoCreateThread(HTHREAD *phThread, PFNVUKOTHREAD pfnThread, void *pArg,
                         uint32_t ulStackSize, int32_t iPriorityClass);
int32_t VukoWaitThread(HTHREAD hThread);
int32_t VukoDetachThread(HTHREAD hThread);
TID VukoGetThreadId(void);
void VukoSleep(uint32_t ulMilliseconds);

/* Process-private first-in first-out queue of (code, length, block). */
int32_t VukoCreateQueue(HQUEUE *phq, const char *pchName);
int32_t VukoWriteQueue(HQUEUE hq, int32_t iCode, int32_t iLength, void *pBlock);
/* iTimeoutMs < 0 waits for ever; 0 returns VUKO_ERROR_QUEUE_EMPTY at once. */
int32_t VukoReadQueue(HQUEUE hq, int32_t *piCode, int32_t *piLength, void **ppBlock,
                      int32_t iTimeoutMs);
int32_t VukoQueryQueue(HQUEUE hq, int32_t *piElements);
int32_t VukoCloseQueue(HQUEUE hq);

/* Dynamic modules, by absolute path only (VUKO_ERROR_INVALID_PARAMETER
 * otherwise). The error text (dlerror) is copied into pchError. */
int32_t VukoLoadModule(const char *pchPath, HMODULE *phmod, char *pchError, int32_t iErrorSize);
int32_t VukoQueryProcAddr(HMODULE hmod, const char *pchName, void **ppfn);
int32_t VukoFreeModule(HMODULE hmod);

/* Directory search: calls pfnFound for every regular file of pchDir (also
 * through a link) whose name matches the shell pattern pchPattern, in byte
 * order of the names, with its absolute path. A non-zero return of pfnFound
 * stops the search. VUKO_ERROR_FILE_NOT_FOUND when pchDir cannot be read. */
typedef int32_t (*PFNVUKOFOUNDFILE)(const char *pchFullPath, const char *pchName, void *pUser);
int32_t VukoFindFiles(const char *pchDir, const char *pchPattern, PFNVUKOFOUNDFILE pfnFound,
                      void *pUser);

/* Paths. The executable's directory (from /proc/self/exe) and the user's
 * configuration directory ($VUKO_CONFIG_DIR, else $XDG_CONFIG_HOME/Vuko,
 * else ~/.config/Vuko; created on demand). Return the path's length, or 0
 * when the buffer is too small or the directory cannot be found. */
int32_t VukoQueryExecutableDir(char *pchBuffer, size_t cbBuffer);
int32_t VukoQueryConfigDir(char *pchBuffer, size_t cbBuffer);

/* Two names name the same file: same device and inode, or, when a file
 * does not exist, the same absolute path. 1 same, 0 not. */
int32_t VukoIsSameFile(const char *pchName1, const char *pchName2);

#ifdef __cplusplus
}
#endif

#endif
