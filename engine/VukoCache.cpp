/* The per-channel-set page cache of the decoded stream and the byte-read
 * primitive on top of it.
 *
 * Slots are found through a hash of page numbers and kept in a recency list,
 * so a lookup costs the same whatever the number of slots; the least
 * recently used page is evicted first. Reads hand out a prefix of the
 * request only: when a page cannot be loaded (or delivers fewer bytes than
 * the request needs from it) the bytes behind it are not placed, so a
 * caller never sees data at the wrong offset.
 *
 * Consecutive pages that a request misses are loaded with one seek and one
 * read, straight into the adjacent buffers of the slots they go to (through
 * a scratch block when those are not adjacent), and put into their slots
 * one by one in ascending order, exactly as separate loads would have
 * done: the same pages are cached with the same valid bytes in the same
 * recency order; only the plugin sees fewer calls. */
#include <string.h>

#include "VukoChannelSets.h"
#include "VukoChannelSetsInternal.h"
#include "VukoHelpers.h"
#include "VukoLog.h"
#include "VukoMemory.h"

namespace {

constexpr int32_t NO_SLOT = -1;
constexpr int64_t RUN_BYTES = VUKO_CACHE_RUN_BYTES;

VukoCacheIndex &IndexOf(VukoChannelSet *pChannelSet)
{
    return VukoChannelSetPrivateOf(pChannelSet)->CacheIndex;
}

uint32_t HashPage(int64_t i64Page, uint32_t uiMask)
{
    uint64_t x = (uint64_t)i64Page * 0x9E3779B97F4A7C15ull;
    return (uint32_t)(x >> 32) & uiMask;
}

int32_t FindSlot(VukoChannelSet *pChannelSet, int64_t i64Page)
{
    VukoCacheIndex &Index = IndexOf(pChannelSet);
    VukoCachePage *pSlots = pChannelSet->Cache.pCachePages;
    for (uint32_t h = HashPage(i64Page, Index.uiHashMask);; h = (h + 1) & Index.uiHashMask) {
        int32_t iSlot = Index.aiHash[h];
        if (iSlot == NO_SLOT)
            return NO_SLOT;
        if (pSlots[iSlot].i64PageNumber == i64Page)
            return iSlot;
    }
}

void HashInsert(VukoChannelSet *pChannelSet, int32_t iSlot)
{
    VukoCacheIndex &Index = IndexOf(pChannelSet);
    int64_t i64Page = pChannelSet->Cache.pCachePages[iSlot].i64PageNumber;
    uint32_t h = HashPage(i64Page, Index.uiHashMask);
    while (Index.aiHash[h] != NO_SLOT)
        h = (h + 1) & Index.uiHashMask;
    Index.aiHash[h] = iSlot;
}

/* Linear-probing removal with backward shift, so lookups need no
 * tombstones. */
void HashRemove(VukoChannelSet *pChannelSet, int32_t iSlot)
{
    VukoCacheIndex &Index = IndexOf(pChannelSet);
    VukoCachePage *pSlots = pChannelSet->Cache.pCachePages;
    uint32_t uiMask = Index.uiHashMask;
    uint32_t h = HashPage(pSlots[iSlot].i64PageNumber, uiMask);
    while (Index.aiHash[h] != iSlot)
        h = (h + 1) & uiMask;
    uint32_t uiHole = h;
    for (uint32_t j = (uiHole + 1) & uiMask; Index.aiHash[j] != NO_SLOT; j = (j + 1) & uiMask) {
        uint32_t uiHome = HashPage(pSlots[Index.aiHash[j]].i64PageNumber, uiMask);
        /* Move the entry into the hole unless its home lies cyclically in
         * (hole, j]. */
        bool bHomeBetween = (uiHole < j) ? (uiHome > uiHole && uiHome <= j)
                                         : (uiHome > uiHole || uiHome <= j);
        if (!bHomeBetween) {
            Index.aiHash[uiHole] = Index.aiHash[j];
            uiHole = j;
        }
    }
    Index.aiHash[uiHole] = NO_SLOT;
}

void UnlinkRecency(VukoCacheIndex &Index, int32_t iSlot)
{
    int32_t iNewer = Index.aiNewer[iSlot], iOlder = Index.aiOlder[iSlot];
    if (iNewer != NO_SLOT)
        Index.aiOlder[iNewer] = iOlder;
    else
        Index.iMruSlot = iOlder;
    if (iOlder != NO_SLOT)
        Index.aiNewer[iOlder] = iNewer;
    else
        Index.iLruSlot = iNewer;
}

void LinkAsMostRecent(VukoCacheIndex &Index, int32_t iSlot)
{
    Index.aiNewer[iSlot] = NO_SLOT;
    Index.aiOlder[iSlot] = Index.iMruSlot;
    if (Index.iMruSlot != NO_SLOT)
        Index.aiNewer[Index.iMruSlot] = iSlot;
    Index.iMruSlot = iSlot;
    if (Index.iLruSlot == NO_SLOT)
        Index.iLruSlot = iSlot;
}

void Touch(VukoChannelSet *pChannelSet, int32_t iSlot)
{
    VukoCacheIndex &Index = IndexOf(pChannelSet);
    if (Index.iMruSlot == iSlot)
        return;
    UnlinkRecency(Index, iSlot);
    LinkAsMostRecent(Index, iSlot);
}

int64_t ClampCount(int64_t i64Returned, int64_t i64Asked)
{
    if (i64Returned < 0)
        return 0;
    return i64Returned > i64Asked ? i64Asked : i64Returned;
}

/* Page buffers are pieces of blocks of RUN_BYTES (whole pages): slot i
 * always uses piece i mod G of block i / G, allocated with the first use of
 * any of its slots. Slots that are filled one after the other, as a run's
 * pages are, thus have adjacent buffers. */
int64_t PagesPerBlock(const VukoChannelSetCache &Cache)
{
    const int64_t G = RUN_BYTES / Cache.uiCachePageSize;
    return G < 1 ? 1 : G;
}

/* The buffer of slot iSlot; NULL when its block cannot be allocated. */
uint8_t *SlotBuffer(VukoChannelSet *pChannelSet, int32_t iSlot)
{
    VukoChannelSetCache &Cache = pChannelSet->Cache;
    VukoCacheIndex &Index = IndexOf(pChannelSet);
    const int64_t P = Cache.uiCachePageSize, G = PagesPerBlock(Cache);
    const int64_t N = Cache.uiNumOfCachePages;
    if (!Index.apBlocks) {
        const int64_t i64Blocks = (N + G - 1) / G;
        Index.apBlocks = (uint8_t **)VukoMalloc(sizeof(uint8_t *) * (size_t)i64Blocks);
        if (!Index.apBlocks)
            return nullptr;
        memset(Index.apBlocks, 0, sizeof(uint8_t *) * (size_t)i64Blocks);
        Index.i64Blocks = i64Blocks;
    }
    const int64_t i64Block = iSlot / G;
    if (!Index.apBlocks[i64Block]) {
        const int64_t i64Pages = N - i64Block * G < G ? N - i64Block * G : G;
        Index.apBlocks[i64Block] = (uint8_t *)VukoMalloc((size_t)(i64Pages * P));
        if (!Index.apBlocks[i64Block])
            return nullptr;
    }
    return Index.apBlocks[i64Block] + (iSlot % G) * P;
}

/* Takes iSlot for page i64Page with i64Valid bytes already in its buffer:
 * the least recently used slot when the cache is full, else the next free
 * one. */
void SetSlot(VukoChannelSet *pChannelSet, int32_t iSlot, int64_t i64Page, int64_t i64Valid)
{
    VukoChannelSetCache &Cache = pChannelSet->Cache;
    VukoCacheIndex &Index = IndexOf(pChannelSet);
    VukoCachePage &Slot = Cache.pCachePages[iSlot];
    if (iSlot < Index.iUsedSlots) {
        HashRemove(pChannelSet, iSlot);
        UnlinkRecency(Index, iSlot);
    } else {
        Index.iUsedSlots++;
        Slot.pPageBuffer = SlotBuffer(pChannelSet, iSlot);
    }
    Slot.i64PageNumber = i64Page;
    Slot.uiValidBytes = (uint32_t)i64Valid;
    HashInsert(pChannelSet, iSlot);
    LinkAsMostRecent(Index, iSlot);
}

/* The slot that the next load takes, and its buffer (NULL when out of
 * memory). */
int32_t NextSlot(VukoChannelSet *pChannelSet, uint8_t **ppBuffer)
{
    VukoCacheIndex &Index = IndexOf(pChannelSet);
    if (Index.iUsedSlots >= (int32_t)pChannelSet->Cache.uiNumOfCachePages) {
        *ppBuffer = (uint8_t *)pChannelSet->Cache.pCachePages[Index.iLruSlot].pPageBuffer;
        return Index.iLruSlot;
    }
    *ppBuffer = SlotBuffer(pChannelSet, Index.iUsedSlots);
    return Index.iUsedSlots;
}

void LogOutOfMemory()
{
    VukoLog("[internal_SeekNRead] : Out of memory, page could not be loaded!\n");
}

bool SeekToPage(PFNVUKOSEEK fnSeek, VukoOpenHandle *pHandle, int64_t i64Page, int64_t P)
{
    if (fnSeek(pHandle, i64Page * P, VUKO_SEEK_SET) == i64Page * P)
        return true;
    VukoLog("[internal_SeekNRead] : Could not seek to required page, page is not loaded!\n");
    return false;
}

/* Loads page i64Page into a slot: a free one while there are any, else the
 * least recently used one, whose buffer is reused. The slot's old page is
 * given up only after the seek succeeded. NO_SLOT when the page could not
 * be loaded. */
int32_t LoadPage(VukoChannelSet *pChannelSet, PFNVUKOSEEK fnSeek, PFNVUKOREAD fnRead,
                 VukoOpenHandle *pHandle, int64_t i64Page)
{
    const int64_t P = pChannelSet->Cache.uiCachePageSize;
    uint8_t *pBuffer;
    const int32_t iSlot = NextSlot(pChannelSet, &pBuffer);
    if (!pBuffer) {
        LogOutOfMemory();
        return NO_SLOT;
    }
    if (!SeekToPage(fnSeek, pHandle, i64Page, P))
        return NO_SLOT;
    SetSlot(pChannelSet, iSlot, i64Page, ClampCount(fnRead(pHandle, pBuffer, P), P));
    return iSlot;
}

/* The number of pages from i64Page on, up to i64LastPage, that are not
 * cached, at most iLimit. */
int32_t CountMissingRun(VukoChannelSet *pChannelSet, int64_t i64Page, int64_t i64LastPage,
                        int32_t iLimit)
{
    int32_t n = 0;
    while (n < iLimit && i64Page + n <= i64LastPage &&
           FindSlot(pChannelSet, i64Page + n) == NO_SLOT)
        n++;
    return n;
}

/* The first of iPages slots that the next iPages loads would take one
 * after the other, when they are adjacent slots of one block (so their
 * buffers are adjacent too); NO_SLOT otherwise. */
int32_t AdjacentNextSlots(VukoChannelSet *pChannelSet, int32_t iPages)
{
    VukoCacheIndex &Index = IndexOf(pChannelSet);
    const int32_t N = (int32_t)pChannelSet->Cache.uiNumOfCachePages;
    int32_t iFirst;
    if (Index.iUsedSlots + iPages <= N) {
        iFirst = Index.iUsedSlots;
    } else if (Index.iUsedSlots >= N) {
        iFirst = Index.iLruSlot;
        int32_t iSlot = iFirst;
        for (int32_t j = 1; j < iPages; j++) {
            iSlot = Index.aiNewer[iSlot];
            if (iSlot != iFirst + j)
                return NO_SLOT;
        }
    } else {
        return NO_SLOT;
    }
    const int64_t G = PagesPerBlock(pChannelSet->Cache);
    return iFirst / G == (iFirst + iPages - 1) / G ? iFirst : NO_SLOT;
}

/* Loads iPages missing pages from i64Page on with one seek and one read:
 * straight into their slots when those are adjacent, else through the
 * scratch block. The pages go into slots in ascending order as loads of
 * their own would; a page that the read fills only partly (the stream ends
 * in it) is the last one. Returns the slot of i64Page, NO_SLOT when
 * nothing could be loaded. */
int32_t LoadRun(VukoChannelSet *pChannelSet, PFNVUKOSEEK fnSeek, PFNVUKOREAD fnRead,
                VukoOpenHandle *pHandle, int64_t i64Page, int32_t iPages)
{
    VukoCacheIndex &Index = IndexOf(pChannelSet);
    const int64_t P = pChannelSet->Cache.uiCachePageSize;
    const int32_t iFirst = AdjacentNextSlots(pChannelSet, iPages);
    uint8_t *pTarget = nullptr;
    if (iFirst != NO_SLOT) {
        pTarget = SlotBuffer(pChannelSet, iFirst);
    } else {
        if (!Index.pRunBuffer)
            Index.pRunBuffer = (uint8_t *)VukoMalloc((size_t)RUN_BYTES);
        pTarget = Index.pRunBuffer;
    }
    if (!pTarget) {
        LogOutOfMemory();
        return NO_SLOT;
    }
    if (!SeekToPage(fnSeek, pHandle, i64Page, P))
        return NO_SLOT;
    const int64_t i64Asked = iPages * P;
    const int64_t J = ClampCount(fnRead(pHandle, pTarget, i64Asked), i64Asked);
    int32_t iFirstSlot = NO_SLOT;
    for (int32_t j = 0; j < iPages; j++) {
        int64_t i64Valid = J - j * P;
        if (i64Valid > P)
            i64Valid = P;
        if (i64Valid < 0)
            i64Valid = 0;
        int32_t iSlot;
        if (iFirst != NO_SLOT) {
            iSlot = iFirst + j;
        } else {
            uint8_t *pBuffer;
            iSlot = NextSlot(pChannelSet, &pBuffer);
            if (!pBuffer) {
                /* A later page is tried again, and logged, by the next load. */
                if (j == 0)
                    LogOutOfMemory();
                break;
            }
            memcpy(pBuffer, pTarget + j * P, (size_t)i64Valid);
        }
        SetSlot(pChannelSet, iSlot, i64Page + j, i64Valid);
        if (j == 0)
            iFirstSlot = iSlot;
        if (i64Valid < P)
            break;
    }
    return iFirstSlot;
}

/* The page blocks and the scratch block. */
void FreeBuffers(VukoCacheIndex &Index)
{
    if (Index.apBlocks) {
        for (int64_t i = 0; i < Index.i64Blocks; i++)
            if (Index.apBlocks[i])
                VukoFree(Index.apBlocks[i]);
        VukoFree(Index.apBlocks);
    }
    if (Index.pRunBuffer)
        VukoFree(Index.pRunBuffer);
    Index.apBlocks = nullptr;
    Index.i64Blocks = 0;
    Index.pRunBuffer = nullptr;
}

} // namespace

int32_t VukoCache_Setup(VukoChannelSet *pChannelSet)
{
    VukoChannelSetCache &Cache = pChannelSet->Cache;
    VukoCacheIndex &Index = IndexOf(pChannelSet);
    const uint32_t n = Cache.uiNumOfCachePages;
    Index.pRunBuffer = nullptr;
    Index.apBlocks = nullptr;
    Index.i64Blocks = 0;
    if (n == 0 || n > (1u << 30) || Cache.uiCachePageSize == 0)
        return 0;
    uint32_t uiHashSize = 1;
    while (uiHashSize < 2 * n)
        uiHashSize <<= 1;

    Cache.pCachePages = (VukoCachePage *)VukoMalloc(sizeof(VukoCachePage) * n);
    Index.aiNewer = (int32_t *)VukoMalloc(sizeof(int32_t) * n);
    Index.aiOlder = (int32_t *)VukoMalloc(sizeof(int32_t) * n);
    Index.aiHash = (int32_t *)VukoMalloc(sizeof(int32_t) * uiHashSize);
    if (!Cache.pCachePages || !Index.aiNewer || !Index.aiOlder || !Index.aiHash) {
        VukoCache_Free(pChannelSet);
        return 0;
    }
    for (uint32_t i = 0; i < n; i++) {
        Cache.pCachePages[i].i64PageNumber = -1;
        Cache.pCachePages[i].uiValidBytes = 0;
        Cache.pCachePages[i].pPageBuffer = nullptr;
    }
    memset(Index.aiHash, 0xff, sizeof(int32_t) * uiHashSize);
    Index.uiHashMask = uiHashSize - 1;
    Index.iUsedSlots = 0;
    Index.iMruSlot = Index.iLruSlot = NO_SLOT;
    return 1;
}

void VukoCache_EmptyLocked(VukoChannelSet *pChannelSet)
{
    VukoChannelSetCache &Cache = pChannelSet->Cache;
    VukoCacheIndex &Index = IndexOf(pChannelSet);
    if (!Cache.pCachePages)
        return;
    for (int32_t i = 0; i < Index.iUsedSlots; i++) {
        VukoCachePage &Slot = Cache.pCachePages[i];
        Slot.pPageBuffer = nullptr;
        Slot.i64PageNumber = -1;
        Slot.uiValidBytes = 0;
    }
    memset(Index.aiHash, 0xff, sizeof(int32_t) * (Index.uiHashMask + 1));
    Index.iUsedSlots = 0;
    Index.iMruSlot = Index.iLruSlot = NO_SLOT;
    FreeBuffers(Index);
}

void VukoCache_Free(VukoChannelSet *pChannelSet)
{
    VukoChannelSetCache &Cache = pChannelSet->Cache;
    VukoCacheIndex &Index = IndexOf(pChannelSet);
    if (Cache.pCachePages && Index.aiHash)
        VukoCache_EmptyLocked(pChannelSet);
    FreeBuffers(Index);
    for (void *p : {(void *)Cache.pCachePages, (void *)Index.aiNewer, (void *)Index.aiOlder,
                    (void *)Index.aiHash})
        if (p)
            VukoFree(p);
    Cache.pCachePages = nullptr;
    Index.aiNewer = Index.aiOlder = Index.aiHash = nullptr;
    Index.iUsedSlots = 0;
    Index.iMruSlot = Index.iLruSlot = NO_SLOT;
}

int32_t VukoCache_Applies(VukoChannelSet *pChannelSet, VukoOpenHandle *pHandle)
{
    return pChannelSet && pChannelSet->Cache.bUseCache && pChannelSet->Cache.pCachePages &&
           pChannelSet->Cache.uiCachePageSize > 0 && pHandle == pChannelSet->pOpenHandle;
}

int64_t VukoDirect_SeekNRead(PFNVUKOSEEK fnSeek, PFNVUKOREAD fnRead, VukoOpenHandle *pHandle,
                             int64_t i64Pos, uint8_t *pDest, int64_t i64Count)
{
    if (!fnSeek || !fnRead || i64Count <= 0)
        return 0;
    if (fnSeek(pHandle, i64Pos, VUKO_SEEK_SET) != i64Pos)
        return 0;
    return ClampCount(fnRead(pHandle, pDest, i64Count), i64Count);
}

int64_t VukoDirect_Read(PFNVUKOREAD fnRead, VukoOpenHandle *pHandle, uint8_t *pDest,
                        int64_t i64Count)
{
    if (!fnRead || i64Count <= 0)
        return 0;
    return ClampCount(fnRead(pHandle, pDest, i64Count), i64Count);
}

int64_t VukoCache_VisitLocked(VukoChannelSet *pChannelSet, PFNVUKOSEEK fnSeek, PFNVUKOREAD fnRead,
                              VukoOpenHandle *pHandle, int64_t i64Pos, int64_t i64Count,
                              PFNVUKOCACHESEGMENT fnSegment, void *pContext)
{
    if (!fnSeek || !fnRead || i64Count <= 0 || i64Pos < 0)
        return 0;
    const int64_t P = pChannelSet->Cache.uiCachePageSize;
    const int64_t i64LastPage = (i64Pos + i64Count - 1) / P;
    /* A run never holds more pages than there are slots, so all of its
     * pages are still cached when the walk reaches them. */
    int64_t i64RunLimit = RUN_BYTES / P;
    if (i64RunLimit > (int64_t)pChannelSet->Cache.uiNumOfCachePages)
        i64RunLimit = pChannelSet->Cache.uiNumOfCachePages;
    int64_t i64Placed = 0;
    while (i64Placed < i64Count) {
        const int64_t i64At = i64Pos + i64Placed;
        const int64_t i64Page = i64At / P;
        const int64_t i64Offset = i64At % P;
        int32_t iSlot = FindSlot(pChannelSet, i64Page);
        if (iSlot != NO_SLOT) {
            Touch(pChannelSet, iSlot);
        } else {
            const int32_t iRun =
                i64RunLimit > 1
                    ? CountMissingRun(pChannelSet, i64Page, i64LastPage, (int32_t)i64RunLimit)
                    : 1;
            iSlot = iRun > 1 ? LoadRun(pChannelSet, fnSeek, fnRead, pHandle, i64Page, iRun)
                             : LoadPage(pChannelSet, fnSeek, fnRead, pHandle, i64Page);
        }
        if (iSlot == NO_SLOT)
            break;
        const VukoCachePage &Slot = pChannelSet->Cache.pCachePages[iSlot];
        const int64_t i64Valid = Slot.uiValidBytes;
        int64_t i64Want = P - i64Offset;
        if (i64Want > i64Count - i64Placed)
            i64Want = i64Count - i64Placed;
        int64_t i64Have = i64Valid - i64Offset;
        if (i64Have <= 0)
            break;
        int64_t i64Take = i64Have < i64Want ? i64Have : i64Want;
        fnSegment(pContext, (const uint8_t *)Slot.pPageBuffer + i64Offset, i64Take);
        i64Placed += i64Take;
        if (i64Take < i64Want)
            break; /* the stream ends (or has a hole) inside this page */
    }
    return i64Placed;
}

namespace {

struct CopyContext {
    uint8_t *pDest;
};

void CopySegment(void *pContext, const uint8_t *pBytes, int64_t i64Bytes)
{
    auto *c = static_cast<CopyContext *>(pContext);
    memcpy(c->pDest, pBytes, (size_t)i64Bytes);
    c->pDest += i64Bytes;
}

} // namespace

int64_t VukoCache_ReadLocked(VukoChannelSet *pChannelSet, PFNVUKOSEEK fnSeek, PFNVUKOREAD fnRead,
                             VukoOpenHandle *pHandle, int64_t i64Pos, uint8_t *pDest,
                             int64_t i64Count)
{
    CopyContext Context{pDest};
    return VukoCache_VisitLocked(pChannelSet, fnSeek, fnRead, pHandle, i64Pos, i64Count,
                                 CopySegment, &Context);
}

int64_t internal_SeekNRead(VukoChannelSet *pChannelSet,
                           int64_t (*fnSeek)(VukoOpenHandle *, int64_t, int32_t),
                           int64_t (*fnRead)(VukoOpenHandle *, void *, int64_t),
                           VukoOpenHandle *pHandle, int64_t i64Pos, void *pDest,
                           int64_t i64Count)
{
    if (!fnSeek || !fnRead || i64Count <= 0 || !pDest)
        return 0;
    if (!pChannelSet)
        return VukoDirect_SeekNRead(fnSeek, fnRead, pHandle, i64Pos, (uint8_t *)pDest, i64Count);
    if (!VukoChannelSet_LockReads(pChannelSet))
        return 0;
    int64_t i64Placed;
    if (VukoCache_Applies(pChannelSet, pHandle))
        i64Placed = VukoCache_ReadLocked(pChannelSet, fnSeek, fnRead, pHandle, i64Pos,
                                         (uint8_t *)pDest, i64Count);
    else
        i64Placed = VukoDirect_SeekNRead(fnSeek, fnRead, pHandle, i64Pos, (uint8_t *)pDest,
                                         i64Count);
    VukoChannelSet_UnlockReads(pChannelSet);
    return i64Placed;
}
