/* Write-behind of the blocks file: a queue of written stretches, oldest
 * first, and sync_file_range(SYNC_FILE_RANGE_WRITE) for those beyond the
 * budget (it starts the write-back and does not wait for it). */
#include "VukoScratchWriteBehind.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

namespace {

constexpr int64_t kMinimumBudget = 64 << 20;
/* Continuing writes join one stretch up to this size. */
constexpr int64_t kStretchBytes = 8 << 20;

struct Stretch {
    int64_t i64Offset;
    int64_t i64Bytes;
};

std::mutex mtxQueue;
std::deque<Stretch> aQueue; /* oldest first */
int64_t i64QueuedBytes = 0;
std::atomic<int64_t> i64Budget{0};
std::atomic<int64_t> i64Handed{0};

/* A number from a file of /proc (the first one on the line that starts
 * with pchKey when one is given); -1 when it cannot be read. */
int64_t ProcNumber(const char *pchPath, const char *pchKey)
{
    FILE *f = fopen(pchPath, "re");
    if (!f)
        return -1;
    char ach[256];
    long long ll = -1;
    while (fgets(ach, sizeof(ach), f)) {
        const size_t n = pchKey ? strlen(pchKey) : 0;
        if (!pchKey || strncmp(ach, pchKey, n) == 0) {
            if (sscanf(ach + n, "%lld", &ll) != 1)
                ll = -1;
            break;
        }
    }
    fclose(f);
    return (int64_t)ll;
}

/* The kernel starts writing dirty pages back beyond its background
 * threshold, a share of the memory that may hold them (about what is
 * available), or a fixed size; -1 when /proc does not tell. */
int64_t BackgroundThreshold(void)
{
    const int64_t i64Bytes = ProcNumber("/proc/sys/vm/dirty_background_bytes", nullptr);
    if (i64Bytes > 0)
        return i64Bytes;
    const int64_t i64Ratio = ProcNumber("/proc/sys/vm/dirty_background_ratio", nullptr);
    const int64_t i64AvailableKiB = ProcNumber("/proc/meminfo", "MemAvailable:");
    if (i64Ratio <= 0 || i64AvailableKiB <= 0)
        return -1;
    return i64AvailableKiB * 1024 / 100 * i64Ratio;
}

/* Three quarters of that threshold, so that written samples alone never
 * start the kernel's write-back, which would then compete with a save;
 * 1/32 of the memory when /proc does not tell. */
int64_t Budget(void)
{
    int64_t i64 = i64Budget.load();
    if (i64 > 0)
        return i64;
    i64 = BackgroundThreshold() / 4 * 3;
    if (i64 <= 0) {
        const long lPages = sysconf(_SC_PHYS_PAGES), lPageSize = sysconf(_SC_PAGESIZE);
        i64 = lPages > 0 && lPageSize > 0 ? (int64_t)lPages * lPageSize / 32 : 0;
    }
    i64 = i64 > kMinimumBudget ? i64 : kMinimumBudget;
    i64Budget.store(i64);
    return i64;
}

/* Under mtxQueue: records the stretch, joined to the newest one when it
 * continues it; the stretches beyond the budget come out. */
void Queue(int64_t i64Offset, int64_t i64Bytes, std::vector<Stretch> *pDue)
{
    if (!aQueue.empty() && aQueue.back().i64Offset + aQueue.back().i64Bytes == i64Offset &&
        aQueue.back().i64Bytes < kStretchBytes)
        aQueue.back().i64Bytes += i64Bytes;
    else
        aQueue.push_back({i64Offset, i64Bytes});
    i64QueuedBytes += i64Bytes;
    const int64_t i64Limit = Budget();
    while (i64QueuedBytes > i64Limit && !aQueue.empty()) {
        pDue->push_back(aQueue.front());
        i64QueuedBytes -= aQueue.front().i64Bytes;
        aQueue.pop_front();
    }
}

} // namespace

void VukoWriteBehind_NoteWritten(int fd, int64_t i64Offset, int64_t i64Bytes)
{
    if (fd < 0 || i64Bytes <= 0)
        return;
    std::vector<Stretch> aDue;
    {
        std::lock_guard<std::mutex> lk(mtxQueue);
        Queue(i64Offset, i64Bytes, &aDue);
    }
    for (const Stretch &S : aDue) {
        sync_file_range(fd, S.i64Offset, S.i64Bytes, SYNC_FILE_RANGE_WRITE);
        i64Handed.fetch_add(S.i64Bytes);
    }
}

void VukoWriteBehind_Forget(void)
{
    std::lock_guard<std::mutex> lk(mtxQueue);
    aQueue.clear();
    i64QueuedBytes = 0;
}

void VukoWriteBehind_SetBudget(int64_t i64Bytes) { i64Budget.store(i64Bytes); }

int64_t VukoWriteBehind_QueryHandedBytes(void) { return i64Handed.load(); }
