/* The per-channel-set page cache of the decoded stream and the byte-read
 * primitive on top of it.
 *
 * Slots are found through a hash of page numbers and kept in a recency list,
 * so a lookup costs the same whatever the number of slots; the least
 * recently used page is evicted first. Reads hand out a prefix of the
 * request only: when a page cannot be loaded (or delivers fewer bytes than
 * the request needs from it) the bytes behind it are not placed, so a
 * caller never sees data at the wrong offset. */
#include <string.h>

#include "VukoChannelSets.h"
#include "VukoChannelSetsInternal.h"
#include "VukoHelpers.h"
#include "VukoLog.h"
#include "VukoMemory.h"

namespace {

// Marks both an empty hash entry and the end of the recency list. As -1 has all bits set, a memset
// with 0xff fills the hash table with it.
constexpr int32_t NO_SLOT = -1;

VukoCacheIndex &IndexOf(VukoChannelSet *pChannelSet)
{
    return VukoChannelSetPrivateOf(pChannelSet)->CacheIndex;
}

// The index is taken from the upper half of the product, where all lower bits of the page number
// have had an effect. uiMask must be a power of two minus one.
uint32_t HashPage(int64_t i64Page, uint32_t uiMask)
{
    uint64_t x = (uint64_t)i64Page * 0x9E3779B97F4A7C15ull;
    return (uint32_t)(x >> 32) & uiMask;
}

// Probes from the page's home entry to the first empty one. VukoCache_Setup makes the table at
// least twice as large as the number of slots, so an empty entry exists and the loop ends.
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

// The slot's page number must be set before the call, and the page must not be in the table yet.
// LoadPage meets both, since it runs only after FindSlot missed.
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
    // The probe starts from the page number still stored in the slot, so a slot must be removed
    // before it is given a new page. For a slot that is not in the table the search would not end.
    uint32_t h = HashPage(pSlots[iSlot].i64PageNumber, uiMask);
    while (Index.aiHash[h] != iSlot)
        h = (h + 1) & uiMask;
    uint32_t uiHole = h;
    // Example with mask 7 and the hole at 6: an entry at 7 whose home is 7 stays, because its
    // probe does not pass the hole. An entry at 0 whose home is 6 moves into 6, and the hole goes
    // on to 0.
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
    // Only the last hole is emptied; the earlier ones were filled by the moves. Clearing an entry
    // sooner would cut the probe chains that run across it.
    Index.aiHash[uiHole] = NO_SLOT;
}

// A missing neighbour means that the slot was at that end of the list, so the end marker moves
// instead of a link. The slot's own links keep their old values until LinkAsMostRecent overwrites
// them.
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

// The slot must not be in the list. The first slot linked into an empty list becomes both the
// newest and the oldest one.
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

// Successive small reads mostly hit the page used last; the early return spares them the
// relinking.
void Touch(VukoChannelSet *pChannelSet, int32_t iSlot)
{
    VukoCacheIndex &Index = IndexOf(pChannelSet);
    if (Index.iMruSlot == iSlot)
        return;
    UnlinkRecency(Index, iSlot);
    LinkAsMostRecent(Index, iSlot);
}

// Limits what a read function reports to what was asked: -1 becomes 0, and 5000 of 4096 becomes
// 4096. Later code uses the result as a length inside the buffer.
int64_t ClampCount(int64_t i64Returned, int64_t i64Asked)
{
    if (i64Returned < 0)
        return 0;
    return i64Returned > i64Asked ? i64Asked : i64Returned;
}

/* Loads page i64Page into a slot: a free one while there are any, else the
 * least recently used one, whose buffer is reused. The slot's old page is
 * given up only after the seek succeeded. NO_SLOT when the page could not
 * be loaded. */
int32_t LoadPage(VukoChannelSet *pChannelSet, PFNVUKOSEEK fnSeek, PFNVUKOREAD fnRead,
                 VukoOpenHandle *pHandle, int64_t i64Page)
{
    VukoChannelSetCache &Cache = pChannelSet->Cache;
    VukoCacheIndex &Index = IndexOf(pChannelSet);
    const int64_t P = Cache.uiCachePageSize;
    const bool bFull = Index.iUsedSlots >= (int32_t)Cache.uiNumOfCachePages;

    void *pBuffer = nullptr;
    // A new buffer is obtained before anything else changes, so running out of memory leaves the
    // index as it was.
    if (!bFull) {
        pBuffer = VukoMalloc((size_t)P);
        if (!pBuffer) {
            VukoLog("[internal_SeekNRead] : Out of memory, page could not be loaded!\n");
            return NO_SLOT;
        }
    }
    if (fnSeek(pHandle, i64Page * P, VUKO_SEEK_SET) != i64Page * P) {
        VukoLog("[internal_SeekNRead] : Could not seek to required page, page is not loaded!\n");
        if (pBuffer)
            VukoFree(pBuffer);
        return NO_SLOT;
    }

    int32_t iSlot;
    if (bFull) {
        // The order matters: HashRemove needs the old page number, which is overwritten below, and
        // the slot must leave the list before LinkAsMostRecent puts it in front.
        iSlot = Index.iLruSlot;
        HashRemove(pChannelSet, iSlot);
        UnlinkRecency(Index, iSlot);
        pBuffer = Cache.pCachePages[iSlot].pPageBuffer;
    } else {
        // Slots are taken in ascending order and given back only when the whole cache is emptied,
        // so the slots in use are those below iUsedSlots.
        iSlot = Index.iUsedSlots++;
    }
    VukoCachePage &Slot = Cache.pCachePages[iSlot];
    Slot.pPageBuffer = pBuffer;
    Slot.i64PageNumber = i64Page;
    // A short or failed read still makes a cached page, with fewer valid bytes or none.
    // VukoCache_VisitLocked compares its offset with this count and so does not hand out the
    // unfilled rest of the buffer.
    Slot.uiValidBytes = (uint32_t)ClampCount(fnRead(pHandle, pBuffer, P), P);
    HashInsert(pChannelSet, iSlot);
    LinkAsMostRecent(Index, iSlot);
    return iSlot;
}

} // namespace

// Allocates the slot array and the index for the page size and count already stored in the Cache
// member. Returns 1 on success, 0 for unusable settings or lack of memory.
int32_t VukoCache_Setup(VukoChannelSet *pChannelSet)
{
    VukoChannelSetCache &Cache = pChannelSet->Cache;
    VukoCacheIndex &Index = IndexOf(pChannelSet);
    const uint32_t n = Cache.uiNumOfCachePages;
    // The upper limit keeps the doubling below within 32 bits: for 1 << 30 pages the table has 1
    // << 31 entries, the largest power of two a uint32_t holds.
    if (n == 0 || n > (1u << 30) || Cache.uiCachePageSize == 0)
        return 0;
    uint32_t uiHashSize = 1;
    // Rounds up to a power of two so that the size minus one works as a mask. 100 pages need at
    // least 200 entries and get 256, with mask 255.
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
        // No page memory is taken yet; LoadPage allocates a buffer when a slot is first used, so a
        // large cache costs little until it is read through.
        Cache.pCachePages[i].pPageBuffer = nullptr;
    }
    memset(Index.aiHash, 0xff, sizeof(int32_t) * uiHashSize);
    Index.uiHashMask = uiHashSize - 1;
    Index.iUsedSlots = 0;
    Index.iMruSlot = Index.iLruSlot = NO_SLOT;
    return 1;
}

// Frees the page buffers and forgets all pages but keeps the slot array and the index, so the next
// read can fill the cache again without a new setup.
void VukoCache_EmptyLocked(VukoChannelSet *pChannelSet)
{
    VukoChannelSetCache &Cache = pChannelSet->Cache;
    VukoCacheIndex &Index = IndexOf(pChannelSet);
    if (!Cache.pCachePages)
        return;
    for (int32_t i = 0; i < Index.iUsedSlots; i++) {
        VukoCachePage &Slot = Cache.pCachePages[i];
        if (Slot.pPageBuffer)
            VukoFree(Slot.pPageBuffer);
        Slot.pPageBuffer = nullptr;
        Slot.i64PageNumber = -1;
        Slot.uiValidBytes = 0;
    }
    memset(Index.aiHash, 0xff, sizeof(int32_t) * (Index.uiHashMask + 1));
    Index.iUsedSlots = 0;
    Index.iMruSlot = Index.iLruSlot = NO_SLOT;
}

void VukoCache_Free(VukoChannelSet *pChannelSet)
{
    VukoChannelSetCache &Cache = pChannelSet->Cache;
    VukoCacheIndex &Index = IndexOf(pChannelSet);
    if (Cache.pCachePages && Index.aiHash)
        VukoCache_EmptyLocked(pChannelSet);
    for (void *p : {(void *)Cache.pCachePages, (void *)Index.aiNewer, (void *)Index.aiOlder,
                    (void *)Index.aiHash})
        if (p)
            VukoFree(p);
    // The cleared pointers make VukoCache_Applies answer no, so later reads go directly to the
    // plugin, and a second call finds nothing to free.
    Cache.pCachePages = nullptr;
    Index.aiNewer = Index.aiOlder = Index.aiHash = nullptr;
    Index.iUsedSlots = 0;
    Index.iMruSlot = Index.iLruSlot = NO_SLOT;
}

// Pages are known by their number only, not by their handle. Only the channel-set's own open
// handle may therefore use the cache; bytes of another stream would be mixed with its pages.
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
    // A seek that ends anywhere else counts as a failure, because the bytes read there would
    // belong to a different position.
    if (fnSeek(pHandle, i64Pos, VUKO_SEEK_SET) != i64Pos)
        return 0;
    return ClampCount(fnRead(pHandle, pDest, i64Count), i64Count);
}

// Continues at the handle's current position. The caller has to keep other users of the handle
// away since the previous read, as ReadFileChunkPart does with the read lock.
int64_t VukoDirect_Read(PFNVUKOREAD fnRead, VukoOpenHandle *pHandle, uint8_t *pDest,
                        int64_t i64Count)
{
    if (!fnRead || i64Count <= 0)
        return 0;
    return ClampCount(fnRead(pHandle, pDest, i64Count), i64Count);
}

// Passes the cached bytes to fnSegment piece by piece, in stream order and without gaps, and
// returns their total. The pointer given to fnSegment holds only during that call, since loading a
// later page may reuse the buffer. Pages found in the cache need no seek, so the handle's position
// afterwards means nothing to the caller.
int64_t VukoCache_VisitLocked(VukoChannelSet *pChannelSet, PFNVUKOSEEK fnSeek, PFNVUKOREAD fnRead,
                              VukoOpenHandle *pHandle, int64_t i64Pos, int64_t i64Count,
                              PFNVUKOCACHESEGMENT fnSegment, void *pContext)
{
    if (!fnSeek || !fnRead || i64Count <= 0 || i64Pos < 0)
        return 0;
    const int64_t P = pChannelSet->Cache.uiCachePageSize;
    int64_t i64Placed = 0;
    while (i64Placed < i64Count) {
        const int64_t i64At = i64Pos + i64Placed;
        const int64_t i64Page = i64At / P;
        const int64_t i64Offset = i64At % P;
        int32_t iSlot = FindSlot(pChannelSet, i64Page);
        if (iSlot != NO_SLOT)
            Touch(pChannelSet, iSlot);
        else
            iSlot = LoadPage(pChannelSet, fnSeek, fnRead, pHandle, i64Page);
        if (iSlot == NO_SLOT)
            break;
        const VukoCachePage &Slot = pChannelSet->Cache.pCachePages[iSlot];
        const int64_t i64Valid = Slot.uiValidBytes;
        // With pages of 4096 bytes, a request for 200 bytes at 4000 takes 96 bytes from page 0 at
        // offset 4000, then 104 from the start of page 1.
        int64_t i64Want = P - i64Offset;
        if (i64Want > i64Count - i64Placed)
            i64Want = i64Count - i64Placed;
        int64_t i64Have = i64Valid - i64Offset;
        // The page ends at or before the wanted offset, so there is nothing to hand out and the
        // bytes behind it must not be placed either.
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
    // Moves the target on by the bytes copied, so the next segment follows directly; this works
    // because the segments arrive in order.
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
    // Without a channel-set there is neither a cache nor a read lock, so the handle is read
    // directly and the caller must see to exclusive use.
    if (!pChannelSet)
        return VukoDirect_SeekNRead(fnSeek, fnRead, pHandle, i64Pos, (uint8_t *)pDest, i64Count);
    if (!VukoChannelSet_LockReads(pChannelSet))
        return 0;
    int64_t i64Placed;
    // The test and the read are made under the same hold of the read lock. The direct path needs
    // the lock too, as its seek and read must not be separated by another reader of the handle.
    if (VukoCache_Applies(pChannelSet, pHandle))
        i64Placed = VukoCache_ReadLocked(pChannelSet, fnSeek, fnRead, pHandle, i64Pos,
                                         (uint8_t *)pDest, i64Count);
    else
        i64Placed = VukoDirect_SeekNRead(fnSeek, fnRead, pHandle, i64Pos, (uint8_t *)pDest,
                                         i64Count);
    VukoChannelSet_UnlockReads(pChannelSet);
    return i64Placed;
}
