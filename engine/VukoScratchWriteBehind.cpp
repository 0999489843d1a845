/* Write-behind of the blocks file: a queue of written stretches, oldest
 * first, and sync_file_range(SYNC_FILE_RANGE_WRITE) for those beyond the
 * budget (it starts the write-back and does not wait for it). */
#include "VukoScratchWriteBehind.h"

#include <fcntl.h>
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

int64_t Budget(void)
{
    int64_t i64 = i64Budget.load();
    if (i64 > 0)
        return i64;
    const long lPages = sysconf(_SC_PHYS_PAGES), lPageSize = sysconf(_SC_PAGESIZE);
    i64 = lPages > 0 && lPageSize > 0 ? (int64_t)lPages * lPageSize / 32 : 0;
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
