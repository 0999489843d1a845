/* Accounting allocator. Records live in a hash map keyed by the block
 * address so that freeing is cheap with thousands of live blocks; they are
 * also chained newest first, which is the order of the leak report. */
#include "VukoMemory.h"

#include <inttypes.h>
#include <stdlib.h>

#include <mutex>
#include <new>
#include <unordered_map>

#include "VukoLog.h"

namespace {

struct AllocRecord {
    void *pBlock;
    int64_t i64Size;
    int32_t iLine;
    const char *pchCaller;
    AllocRecord *pNext; /* older record */
    AllocRecord *pPrev; /* newer record, so that unlinking needs no search */
};

using RecordMap = std::unordered_map<void *, AllocRecord>;

/* The accounting lock is a leaf: nothing waits for another thread while it
 * is held, so it is a plain recursive mutex rather than a platform
 * semaphore, whose waits on the interface thread would run queued sends in
 * the middle of a caller's update. Lock requests fail while the module is
 * not initialised. */
std::recursive_mutex &MemoryLock()
{
    static std::recursive_mutex mtx;
    return mtx;
}
bool bInitialized = false;
RecordMap *pRecords = nullptr;
AllocRecord *pListHead = nullptr;
int64_t i64CurrentTotal = 0;
int64_t i64PeakTotal = 0;

bool RequestLock()
{
    MemoryLock().lock();
    if (bInitialized)
        return true;
    MemoryLock().unlock();
    return false;
}

void ReleaseLock()
{
    MemoryLock().unlock();
}

void AddToTotal(int64_t i64Delta)
{
    i64CurrentTotal += i64Delta;
    if (i64CurrentTotal > i64PeakTotal)
        i64PeakTotal = i64CurrentTotal;
}

void LinkAtHead(AllocRecord *pRecord)
{
    pRecord->pPrev = nullptr;
    pRecord->pNext = pListHead;
    if (pListHead)
        pListHead->pPrev = pRecord;
    pListHead = pRecord;
}

void Unlink(AllocRecord *pRecord)
{
    if (pRecord->pPrev)
        pRecord->pPrev->pNext = pRecord->pNext;
    else
        pListHead = pRecord->pNext;
    if (pRecord->pNext)
        pRecord->pNext->pPrev = pRecord->pPrev;
}

/* Adds a record for a block; false when the record cannot be allocated. */
bool InsertRecord(void *pBlock, int64_t i64Size, const char *pchCaller, int32_t iLine)
{
    try {
        auto [it, bInserted] = pRecords->try_emplace(pBlock);
        if (!bInserted) {
            /* The address is listed although the heap handed it out again: its
             * block was freed plainly while the lock could not be had. */
            Unlink(&it->second);
            i64CurrentTotal -= it->second.i64Size;
        }
        AllocRecord &record = it->second;
        record.pBlock = pBlock;
        record.i64Size = i64Size;
        record.iLine = iLine;
        record.pchCaller = pchCaller;
        LinkAtHead(&record);
    } catch (const std::bad_alloc &) {
        return false;
    }
    AddToTotal(i64Size);
    return true;
}

} // namespace

int32_t VukoMemory_Initialize(void)
{
    std::lock_guard<std::recursive_mutex> guard(MemoryLock());
    if (bInitialized)
        return 1;
    pRecords = new (std::nothrow) RecordMap();
    if (!pRecords)
        return 0;
    pListHead = nullptr;
    i64CurrentTotal = 0;
    i64PeakTotal = 0;
    bInitialized = true;
    return 1;
}

void VukoMemory_Uninitialize(void)
{
    if (!RequestLock())
        return;
    for (auto &entry : *pRecords)
        free(entry.second.pBlock);
    delete pRecords;
    pRecords = nullptr;
    pListHead = nullptr;
    i64CurrentTotal = 0;
    bInitialized = false;
    ReleaseLock();
}

void *dbg_malloc(size_t uiSize, const char *pchCaller, int32_t iLine)
{
    if (!RequestLock()) {
        VukoLog("[dbg_malloc] : Could not get semaphore!\n");
        return malloc(uiSize);
    }
    void *pBlock = malloc(uiSize);
    if (!pBlock) {
        VukoLog("[dbg_malloc] : Out of memory (Inside)!\n");
        VukoLog("               Caller: %s line %d\n", pchCaller, iLine);
        ReleaseLock();
        return nullptr;
    }
    if (!InsertRecord(pBlock, (int64_t)uiSize, pchCaller, iLine)) {
        VukoLog("[dbg_malloc] : Out of memory!\n");
        VukoLog("               Caller: %s line %d\n", pchCaller, iLine);
        free(pBlock);
        pBlock = nullptr;
    }
    ReleaseLock();
    return pBlock;
}

void dbg_free(void *pBlock, const char *pchCaller, int32_t iLine)
{
    if (!RequestLock()) {
        VukoLog("[dbg_free] : Could not get semaphore!\n");
        free(pBlock);
        return;
    }
    auto it = pRecords->find(pBlock);
    if (it != pRecords->end()) {
        i64CurrentTotal -= it->second.i64Size;
        Unlink(&it->second);
        pRecords->erase(it);
    } else {
        /* Logged before the free, so the address is still the block's. */
        VukoLog("[dbg_free] : Warning, memory block cannot be found in list (%p)!\n", pBlock);
        VukoLog("             Caller: %s line %d\n", pchCaller, iLine);
    }
    free(pBlock);
    ReleaseLock();
}

void *dbg_realloc(void *pBlock, size_t uiNewSize, const char *pchCaller, int32_t iLine)
{
    if (!pBlock)
        return dbg_malloc(uiNewSize, "Unknown", 0);
    if (uiNewSize == 0) {
        dbg_free(pBlock, __FILE__, __LINE__);
        return nullptr;
    }
    if (!RequestLock()) {
        VukoLog("[dbg_realloc] : Could not get semaphore!\n");
        return nullptr;
    }
    auto it = pRecords->find(pBlock);
    const bool bListed = it != pRecords->end();
    if (!bListed) {
        /* Logged before the resize, while the address is still valid. */
        VukoLog("[dbg_realloc] : Warning, memory block cannot be found in list (%p)!\n", pBlock);
        VukoLog("                Caller: %s line %d\n", pchCaller, iLine);
    }
    void *pNewBlock = realloc(pBlock, uiNewSize);
    if (!pNewBlock) {
        ReleaseLock();
        return nullptr;
    }
    if (bListed) {
        /* Re-key the same node: the record keeps its address and list place. */
        auto node = pRecords->extract(it);
        AllocRecord &record = node.mapped();
        AddToTotal((int64_t)uiNewSize - record.i64Size);
        record.pBlock = pNewBlock;
        record.i64Size = (int64_t)uiNewSize;
        record.iLine = iLine;
        record.pchCaller = pchCaller;
        node.key() = pNewBlock;
        pRecords->insert(std::move(node));
    } else {
        if (!InsertRecord(pNewBlock, (int64_t)uiNewSize, "Unknown", 0))
            VukoLog("[dbg_realloc] : Out of memory!\n");
    }
    ReleaseLock();
    return pNewBlock;
}

void dbg_ReportMemoryLeak(void)
{
    if (!RequestLock())
        return;
    if (pListHead == nullptr && i64CurrentTotal == 0) {
        ReleaseLock();
        return;
    }
    VukoLog("Some memory is still allocated!\n");
    VukoLog("Leaked memory: %" PRId64 " Bytes = %" PRId64 " KBytes = %" PRId64 " MBytes\n",
            i64CurrentTotal, i64CurrentTotal / 1024, i64CurrentTotal / 1048576);
    VukoLog(" --- dbg_ReportMemoryLeak -------------\n");
    int64_t i64Sum = 0;
    for (AllocRecord *pRecord = pListHead; pRecord; pRecord = pRecord->pNext) {
        VukoLog("%" PRId64 " @%p  (%s line %d)\n", pRecord->i64Size, pRecord->pBlock,
                pRecord->pchCaller, pRecord->iLine);
        i64Sum += pRecord->i64Size;
        if (pRecord->pNext == pRecord) {
            VukoLog("[dbg_ReportMemoryLeak] : Internal error: LOOOOOOOOOoooooooooop!\n");
            break;
        }
    }
    VukoLog(" --- SUM: %" PRId64 " bytes = %" PRId64 " KBytes ---\n", i64Sum, i64Sum / 1024);
    VukoLog(" --- Accounted SUM: %" PRId64 " bytes = %" PRId64 " KBytes ---\n", i64CurrentTotal,
            i64CurrentTotal / 1024);
    ReleaseLock();
}

int64_t VukoMemory_QueryCurrentTotal(void)
{
    if (!RequestLock())
        return 0;
    int64_t i64Total = i64CurrentTotal;
    ReleaseLock();
    return i64Total;
}

int64_t VukoMemory_QueryPeakTotal(void)
{
    if (!RequestLock())
        return 0;
    int64_t i64Peak = i64PeakTotal;
    ReleaseLock();
    return i64Peak;
}
