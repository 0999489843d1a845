/* Edit history: states of channel-sets over shared blocks, steps, undo and
 * redo, and keeping history's file samples through a save over the file. */
#include "VukoHistory.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "VukoChannelSets.h"
#include "VukoChannelSetsInternal.h"
#include "VukoChunks.h"
#include "VukoJournal.h"
#include "VukoKeys.h"
#include "VukoLog.h"
#include "VukoMemory.h"
#include "VukoPeaks.h"
#include "VukoSampleBlocks.h"
#include "VukoSelection.h"

namespace {

// Plain copy of one chunk's fields, taken while its channel's chunk lock is held. For a memory
// chunk i64FilePos is a sample offset into the block, for a file chunk a byte position in the
// stream. Start and end are both inclusive, so a chunk holds i64End - i64Start + 1 samples.
struct ChunkRecord {
    int32_t iType;
    int64_t i64Start;
    int64_t i64End;
    VukoPluginDesc *pPlugin;
    VukoOpenHandle *pHandle;
    int32_t iChannelNum;
    int64_t i64FilePos;
    VukoSampleBlock *pBlock; /* one reference held by the state */

    // Handles and blocks compare by address, not by content. That is enough because captured
    // blocks are sealed, and it keeps comparing two states proportional to their chunk count,
    // never their sample count.
    bool operator==(const ChunkRecord &o) const
    {
        return iType == o.iType && i64Start == o.i64Start && i64End == o.i64End &&
               pPlugin == o.pPlugin && pHandle == o.pHandle && iChannelNum == o.iChannelNum &&
               i64FilePos == o.i64FilePos && pBlock == o.pBlock;
    }
};

using RegionList = std::vector<std::pair<int64_t, int64_t>>;

// u64Key names the channel, not its address: a channel that undo deletes and redo creates again
// sits in a new record but keeps its key, so older states still find it.
struct ChannelState {
    uint64_t u64Key = 0;
    std::string strName;
    VukoFormat Format{};
    int64_t i64Length = 0;
    std::vector<ChunkRecord> aChunks;
    RegionList aCommitted;

    bool operator==(const ChannelState &o) const
    {
        // The format is compared byte by byte, so VukoFormat has to remain a type that can be
        // copied and compared as raw memory.
        return u64Key == o.u64Key && strName == o.strName &&
               memcmp(&Format, &o.Format, sizeof(Format)) == 0 && i64Length == o.i64Length &&
               aChunks == o.aChunks && aCommitted == o.aCommitted;
    }
};

// Owns one reference on the block of each record and gives them back in the destructor. Copying is
// deleted because a memberwise copy would duplicate the block pointers without adding references,
// and the two destructors would then release the same reference twice. States are shared through
// StatePtr instead.
struct SetState {
    VukoFormat Format{};
    std::vector<ChannelState> aChannels;

    SetState() = default;
    SetState(const SetState &) = delete;
    SetState &operator=(const SetState &) = delete;
    ~SetState()
    {
        for (ChannelState &c : aChannels)
            for (ChunkRecord &r : c.aChunks)
                VukoBlock_Release(r.pBlock);
    }
    bool operator==(const SetState &o) const
    {
        return memcmp(&Format, &o.Format, sizeof(Format)) == 0 && aChannels == o.aChannels;
    }
};

using StatePtr = std::shared_ptr<SetState>;

// pAfter of one step and pBefore of the next come from separate captures, so they are usually
// distinct objects that describe the same content and share the same blocks.
struct Step {
    std::string strName;
    StatePtr pBefore;
    StatePtr pAfter;
};

// The back of aUndo is the step that undo takes next and the back of aRedo the one that redo takes
// next. Undo and redo move a step from one to the other, so the size of aUndo is the present
// position in the history.
struct History {
    std::vector<Step> aUndo;
    std::vector<Step> aRedo;
    std::unordered_map<VukoChannel *, uint64_t> aKeys;
    uint64_t u64NextKey = 1;
    /* Undo depth of the saved state; -1 when no state is the saved one. */
    int64_t i64SavedDepth = 0;
    bool bClearedBySave = false;
    // Counts BeginStep calls not yet matched by an EndStep. The outermost pair alone takes states;
    // while the count is above 0, undo and redo are refused.
    int32_t iOpenDepth = 0;
    StatePtr pOpenBefore;
    std::string strOpenName;
    bool bOpenFailed = false;
    /* Handles of files the channel-set no longer reads, kept for states. */
    std::vector<std::pair<VukoPluginDesc *, VukoOpenHandle *>> aRetired;
};

// Guards aHistories and the contents of the histories in it. The mutex is not recursive, so
// nothing that takes it, such as Capture, Restore, CloseUnreadSources or a hook that asks for
// names, may be called while it is held.
std::mutex &HistoryLock()
{
    static std::mutex mtx;
    return mtx;
}
std::unordered_map<VukoChannelSet *, std::unique_ptr<History>> aHistories;
std::atomic<PFNVUKOHISTORYCHANGED> pfnChanged{nullptr};

/* Under HistoryLock. */
History &HistoryOf(VukoChannelSet *pChannelSet)
{
    // The map holds pointers, so a History stays at its address when the map grows. Asking for a
    // channel-set not seen before creates its history.
    std::unique_ptr<History> &p = aHistories[pChannelSet];
    if (!p)
        p.reset(new History);
    return *p;
}

// Under HistoryLock, like HistoryOf, but creates nothing: the queries use it so that asking about
// a channel-set leaves no entry behind.
History *FindHistory(VukoChannelSet *pChannelSet)
{
    auto it = aHistories.find(pChannelSet);
    return it == aHistories.end() ? nullptr : it->second.get();
}

void Notify(VukoChannelSet *pChannelSet)
{
    // Loaded once into a local, so a hook that is removed between the test and the call cannot
    // turn the call into one through a null pointer.
    PFNVUKOHISTORYCHANGED pfn = pfnChanged.load();
    if (pfn)
        pfn(pChannelSet);
}

std::vector<VukoChannel *> LiveChannels(VukoChannelSet *pChannelSet)
{
    std::vector<VukoChannel *> a;
    for (VukoChannel *p = pChannelSet->pChannelListHead; p; p = p->pNext)
        a.push_back(p);
    return a;
}

/* Keys of the live channels, new ones for channels not seen before; keys
 * of channels that are gone are forgotten (a record at a reused address is
 * a new channel). */
std::vector<uint64_t> KeysOf(VukoChannelSet *pChannelSet, const std::vector<VukoChannel *> &aLive)
{
    std::lock_guard<std::mutex> lk(HistoryLock());
    History &H = HistoryOf(pChannelSet);
    std::unordered_map<VukoChannel *, uint64_t> aKept;
    std::vector<uint64_t> aKeys;
    for (VukoChannel *p : aLive) {
        auto it = H.aKeys.find(p);
        // Keys are handed out once and not reused. With channels A=1 and B=2, deleting B and
        // adding C leaves A=1 and C=3. Key 2 stays meaningful in older states, and an undo that
        // brings B back gives the new record key 2 again.
        const uint64_t u64Key = it != H.aKeys.end() ? it->second : H.u64NextKey++;
        aKept[p] = u64Key;
        aKeys.push_back(u64Key);
    }
    H.aKeys.swap(aKept);
    return aKeys;
}

RegionList CopyRegions(const VukoSelectedRegion *p)
{
    RegionList a;
    for (; p; p = p->pNext)
        a.push_back({p->i64StartPos, p->i64EndPos});
    return a;
}

/* The channel-set's state. Blocks it takes are sealed: they are shared
 * from now on. NULL when out of memory. */
StatePtr Capture(VukoChannelSet *pChannelSet)
{
    // The allocations below report failure by exception, which is turned into a null result here.
    // The shared pointer then destroys the part built so far, and with it the block references
    // already taken.
    try {
        const std::vector<VukoChannel *> aLive = LiveChannels(pChannelSet);
        const std::vector<uint64_t> aKeys = KeysOf(pChannelSet, aLive);
        StatePtr pState = std::make_shared<SetState>();
        pState->Format = pChannelSet->Format;
        pState->aChannels.reserve(aLive.size());
        for (size_t i = 0; i < aLive.size(); i++) {
            VukoChannel *pChannel = aLive[i];
            pState->aChannels.emplace_back();
            ChannelState &C = pState->aChannels.back();
            C.u64Key = aKeys[i];
            if (VukoRequestMutexSem(pChannel->hmtxCommittedRegions, SEM_INDEFINITE_WAIT) ==
                VUKO_NO_ERROR) {
                C.aCommitted = CopyRegions(pChannel->pCommittedRegions);
                VukoReleaseMutexSem(pChannel->hmtxCommittedRegions);
            }
            if (VukoRequestMutexSem(pChannel->hmtxChunks, SEM_INDEFINITE_WAIT) != VUKO_NO_ERROR)
                return nullptr;
            C.strName = pChannel->achName;
            C.Format = pChannel->Format;
            C.i64Length = pChannel->i64Length;
            size_t n = 0;
            for (VukoChunk *c = pChannel->pChunkListHead; c; c = c->pNext)
                n++;
            // Room for all records is made before the first reference is taken. Otherwise
            // push_back could throw after VukoBlock_AddRef, and that reference would belong to no
            // record and never be released.
            C.aChunks.reserve(n);
            for (VukoChunk *c = pChannel->pChunkListHead; c; c = c->pNext) {
                VukoSampleBlock *pBlock = VukoChunk_Block(c);
                if (pBlock) {
                    VukoBlock_Seal(pBlock);
                    VukoBlock_AddRef(pBlock);
                }
                // The initializer follows the declaration order of ChunkRecord, so a field added
                // or moved there must be added or moved here and in Remapped too.
                C.aChunks.push_back({c->iChunkType, c->i64StartPos, c->i64EndPos, c->pPlugin,
                                     c->pOpenHandle, c->iChannelNum, c->i64FilePos, pBlock});
            }
            VukoReleaseMutexSem(pChannel->hmtxChunks);
        }
        return pState;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

/* A chunk list from a state's records; false when out of memory. */
bool BuildChunkList(const std::vector<ChunkRecord> &aChunks, VukoChunk **ppHead)
{
    // An empty record list gives a null head and success. On failure the part already linked is
    // freed and *ppHead is left untouched.
    VukoChunk *pHead = nullptr, *pLast = nullptr;
    for (const ChunkRecord &r : aChunks) {
        VukoChunk *c = VukoChunk_New(r.iType, r.i64Start, r.i64End);
        if (!c) {
            VukoChunks_FreeList(&pHead);
            return false;
        }
        c->pPlugin = r.pPlugin;
        c->pOpenHandle = r.pHandle;
        c->iChannelNum = r.iChannelNum;
        c->i64FilePos = r.i64FilePos;
        if (r.pBlock) {
            // The new chunk gets a reference of its own beside the state's. The state stays in the
            // history while the channel uses or drops its chunks, so neither may depend on the
            // other's reference.
            VukoBlock_AddRef(r.pBlock);
            VukoChunk_SetBlock(c, r.pBlock);
        }
        c->pPrev = pLast;
        if (pLast)
            pLast->pNext = c;
        else
            pHead = c;
        pLast = c;
    }
    *ppHead = pHead;
    return true;
}

bool BuildRegionList(const RegionList &aRegions, VukoSelectedRegion **ppHead)
{
    // A region is linked in completely before the next one is allocated, so a failure in the
    // middle still leaves a well-formed list for FreeSelectedRegionList.
    VukoSelectedRegion *pHead = nullptr, *pLast = nullptr;
    for (const auto &[s, e] : aRegions) {
        auto *r = (VukoSelectedRegion *)VukoMalloc(sizeof(VukoSelectedRegion));
        if (!r) {
            FreeSelectedRegionList(&pHead);
            return false;
        }
        r->i64StartPos = s;
        r->i64EndPos = e;
        r->pNext = nullptr;
        r->pPrev = pLast;
        if (pLast)
            pLast->pNext = r;
        else
            pHead = r;
        pLast = r;
    }
    *ppHead = pHead;
    return true;
}

/* What a restore puts into one channel, prepared before anything changes. */
struct Prepared {
    VukoChunk *pChunks = nullptr;
    VukoSelectedRegion *apRegions[3] = {nullptr, nullptr, nullptr};

    // Frees whatever the members hold at that moment. If Restore gives up, these are the lists
    // built and never used; after ApplyToChannel they are the channel's former lists, because that
    // function swaps rather than assigns.
    ~Prepared()
    {
        VukoChunks_FreeList(&pChunks);
        for (VukoSelectedRegion *&r : apRegions)
            FreeSelectedRegionList(&r);
    }
};

void ApplyToChannel(VukoChannel *pChannel, const ChannelState &C, Prepared &P)
{
    // Working, committed and shown regions, then chunks: all four are held together so that no
    // reader sees new chunks with old selections. They are released in the opposite order.
    HMTX ahmtx[] = {pChannel->hmtxWorkingRegions, pChannel->hmtxCommittedRegions,
                    pChannel->hmtxShownRegions, pChannel->hmtxChunks};
    for (HMTX h : ahmtx)
        VukoRequestMutexSem(h, SEM_INDEFINITE_WAIT);
    // The old list goes into P and is freed when the caller's vector is destroyed, after the
    // channel's locks have been released.
    std::swap(pChannel->pChunkListHead, P.pChunks);
    pChannel->i64Length = C.i64Length;
    pChannel->Format = C.Format;
    snprintf(pChannel->achName, sizeof(pChannel->achName), "%s", C.strName.c_str());
    std::swap(pChannel->pWorkingRegions, P.apRegions[0]);
    std::swap(pChannel->pCommittedRegions, P.apRegions[1]);
    std::swap(pChannel->pShownRegions, P.apRegions[2]);
    pChannel->i64SelectedLength = 0;
    pChannel->iSelectedPieces = 0;
    for (const auto &[s, e] : C.aCommitted) {
        // Region ends are inclusive. Committed regions 0..9 and 20..24 give 10 + 5 = 15 selected
        // samples in 2 pieces.
        pChannel->i64SelectedLength += e - s + 1;
        pChannel->iSelectedPieces++;
    }
    pChannel->bRedrawNeeded = 1;
    for (int i = 3; i >= 0; i--)
        VukoReleaseMutexSem(ahmtx[i]);
}

/* Puts the channels of the list into the state's order. */
void Reorder(VukoChannelSet *pChannelSet, const std::vector<VukoChannel *> &aOrder)
{
    // Rebuilds both link directions from the vector alone, so a channel missing from aOrder would
    // drop out of the channel-set's list. Restore therefore appends the leftover channels before
    // calling this.
    VukoChannel *pPrev = nullptr;
    for (VukoChannel *p : aOrder) {
        p->pPrev = pPrev;
        if (pPrev)
            pPrev->pNext = p;
        else
            pChannelSet->pChannelListHead = p;
        pPrev = p;
    }
    if (pPrev)
        pPrev->pNext = nullptr;
    else
        pChannelSet->pChannelListHead = nullptr;
}

/* Makes the channel-set's state the given one. */
bool Restore(VukoChannelSet *pChannelSet, const SetState &S)
{
    // What can be refused comes first: the busy check, then building the lists for all channels.
    // Each return of false lies before the first change, so the channel-set is then as it was.
    // From the deletions on, a failure is logged and the rest is still restored.
    std::vector<VukoChannel *> aLive = LiveChannels(pChannelSet);
    std::unordered_map<VukoChannel *, uint64_t> aKeys;
    {
        std::lock_guard<std::mutex> lk(HistoryLock());
        // Works on a copy of the keys so that the lock is not held while channels are created,
        // deleted or locked below.
        aKeys = HistoryOf(pChannelSet).aKeys;
    }
    std::unordered_map<uint64_t, VukoChannel *> aByKey;
    for (VukoChannel *p : aLive) {
        auto it = aKeys.find(p);
        if (it != aKeys.end())
            aByKey[it->second] = p;
    }
    std::vector<VukoChannel *> aGone;
    for (VukoChannel *p : aLive) {
        auto it = aKeys.find(p);
        // A live channel without a key cannot match a state's channel, so it counts as gone, just
        // like one whose key the state does not have.
        bool bWanted = false;
        if (it != aKeys.end())
            for (const ChannelState &C : S.aChannels)
                bWanted |= C.u64Key == it->second;
        if (!bWanted)
            aGone.push_back(p);
    }
    size_t iMissing = 0;
    for (const ChannelState &C : S.aChannels)
        iMissing += aByKey.count(C.u64Key) ? 0 : 1;
    // Only adding or removing channels needs an idle channel-set. A step that changed just chunks,
    // names, formats or selections can be restored while the set is in use.
    if ((iMissing || !aGone.empty()) && VukoChannelSet_QueryBusy(pChannelSet) > 0) {
        VukoLog("[History] : Channel-set is in use, its channels cannot change now\n");
        return false;
    }
    // Runs parallel to S.aChannels by index. It gets its full size here and must not grow later:
    // Prepared owns raw lists, and a copy made while growing would free them twice.
    std::vector<Prepared> aPrepared(S.aChannels.size());
    for (size_t i = 0; i < S.aChannels.size(); i++) {
        const ChannelState &C = S.aChannels[i];
        Prepared &P = aPrepared[i];
        if (!BuildChunkList(C.aChunks, &P.pChunks))
            return false;
        for (VukoSelectedRegion *&r : P.apRegions)
            if (!BuildRegionList(C.aCommitted, &r))
                return false;
    }
    for (VukoChannel *p : aGone)
        if (DeleteChannel(p) != VUKO_NO_ERROR)
            VukoLog("[History] : Could not delete channel %p\n", (void *)p);
    std::vector<VukoChannel *> aOrder;
    for (size_t i = 0; i < S.aChannels.size(); i++) {
        const ChannelState &C = S.aChannels[i];
        VukoChannel *pChannel = aByKey.count(C.u64Key) ? aByKey[C.u64Key] : nullptr;
        if (!pChannel) {
            // The position given here does not matter, as Reorder sets the final order. If
            // creation fails, the lists prepared for this channel are freed with aPrepared and the
            // other channels go on.
            if (CreateChannel(pChannelSet, (VukoChannel *)VUKO_INSERT_LAST, C.strName.c_str(),
                              &pChannel) != VUKO_NO_ERROR || !pChannel) {
                VukoLog("[History] : Could not create channel\n");
                continue;
            }
            std::lock_guard<std::mutex> lk(HistoryLock());
            // The new record takes the key from the state in place of a fresh one, so the next
            // capture and the other steps see it as the same channel.
            HistoryOf(pChannelSet).aKeys[pChannel] = C.u64Key;
        }
        ApplyToChannel(pChannel, C, aPrepared[i]);
        aOrder.push_back(pChannel);
    }
    /* Channels that could not be deleted stay behind the others. */
    for (VukoChannel *p = pChannelSet->pChannelListHead; p; p = p->pNext)
        if (std::find(aOrder.begin(), aOrder.end(), p) == aOrder.end())
            aOrder.push_back(p);
    Reorder(pChannelSet, aOrder);
    pChannelSet->Format = S.Format;
    // The set is as long as its longest channel: channels of 1000 and 1500 samples give 1500, and
    // a set without channels gives 0.
    int64_t i64Length = 0;
    for (VukoChannel *p = pChannelSet->pChannelListHead; p; p = p->pNext)
        i64Length = std::max(i64Length, p->i64Length);
    pChannelSet->i64Length = i64Length;
    pChannelSet->bRedrawNeeded = 1;
    return true;
}

void SetModified(VukoChannelSet *pChannelSet, bool bModified)
{
    pChannelSet->bModified = bModified ? 1 : 0;
    for (VukoChannel *p = pChannelSet->pChannelListHead; p; p = p->pNext)
        p->bModified = bModified ? 1 : 0;
}

/* Undo (bRedo false) or redo one step. */
int32_t Move(VukoChannelSet *pChannelSet, bool bRedo)
{
    if (!pChannelSet)
        return 0;
    // Holding the target through its own shared pointer keeps the state alive after the lock is
    // released, which it must be because Restore takes it again.
    StatePtr pTarget;
    {
        std::lock_guard<std::mutex> lk(HistoryLock());
        History *H = FindHistory(pChannelSet);
        std::vector<Step> *pFrom = H ? (bRedo ? &H->aRedo : &H->aUndo) : nullptr;
        // While a step is open its before state is pending. Moving through the history now would
        // let EndStep record a step that starts from a state other than the one on top of aUndo.
        if (!pFrom || pFrom->empty() || H->iOpenDepth > 0)
            return 0;
        pTarget = bRedo ? pFrom->back().pAfter : pFrom->back().pBefore;
    }
    if (!Restore(pChannelSet, *pTarget))
        return 0;
    bool bModified;
    {
        std::lock_guard<std::mutex> lk(HistoryLock());
        History &H = HistoryOf(pChannelSet);
        std::vector<Step> &From = bRedo ? H.aRedo : H.aUndo;
        std::vector<Step> &To = bRedo ? H.aUndo : H.aRedo;
        // The step changes stacks only after Restore has succeeded, so a refused undo or redo
        // leaves both stacks and the saved position as they were and can be tried again.
        To.push_back(std::move(From.back()));
        From.pop_back();
        bModified = (int64_t)H.aUndo.size() != H.i64SavedDepth;
    }
    SetModified(pChannelSet, bModified);
    VukoJournal_NoteState(pChannelSet, bRedo ? VUKO_JOURNAL_REDO : VUKO_JOURNAL_UNDO, "");
    Notify(pChannelSet);
    return 1;
}

int32_t QueryName(VukoChannelSet *pChannelSet, bool bRedo, char *pchName, size_t cbName)
{
    // With a null buffer or size 0 this just tells whether there is a step. A longer name is cut
    // to cbName - 1 characters and terminated. The buffer is not written when the result is 0.
    std::lock_guard<std::mutex> lk(HistoryLock());
    History *H = FindHistory(pChannelSet);
    const std::vector<Step> *p = H ? (bRedo ? &H->aRedo : &H->aUndo) : nullptr;
    if (!p || p->empty())
        return 0;
    if (pchName && cbName)
        snprintf(pchName, cbName, "%s", p->back().strName.c_str());
    return 1;
}

/* ---- save over the file ------------------------------------------------- */

/* Copies of a stream channel's samples [i64From, i64To) in blocks. */
struct CopiedRange {
    int32_t iChannelNum;
    int64_t i64From;
    int64_t i64To;
    std::vector<std::pair<int64_t, VukoSampleBlock *>> aBlocks; /* first sample, block */
};

// Holds the references that came with creating the blocks. Remapped adds one per chunk it makes,
// so when this goes away, blocks used by a state live on and those of a failed attempt are freed.
struct CopiedRanges {
    std::vector<CopiedRange> aRanges;
    ~CopiedRanges()
    {
        for (CopiedRange &R : aRanges)
            for (auto &[i, b] : R.aBlocks)
                VukoBlock_Release(b);
    }
};

/* The stream samples that the states take from the handle, per channel of
 * the stream, joined into disjoint ranges. */
std::map<int32_t, std::vector<std::pair<int64_t, int64_t>>>
RangesFromHandle(const std::vector<StatePtr> &aStates, VukoOpenHandle *pHandle, int64_t f)
{
    // Byte positions become sample positions by dividing by the frame size f. With f = 4, a chunk
    // 0..499 at byte 4000 reads stream samples [1000, 1500).
    std::map<int32_t, std::vector<std::pair<int64_t, int64_t>>> aByChannel;
    for (const StatePtr &S : aStates)
        for (const ChannelState &C : S->aChannels)
            for (const ChunkRecord &r : C.aChunks)
                if (r.iType == VUKO_CHUNKTYPE_FILE && r.pHandle == pHandle)
                    aByChannel[r.iChannelNum].push_back(
                        {r.i64FilePos / f, r.i64FilePos / f + (r.i64End - r.i64Start + 1)});
    for (auto &[c, a] : aByChannel) {
        std::sort(a.begin(), a.end());
        std::vector<std::pair<int64_t, int64_t>> aJoined;
        for (const auto &r : a) {
            // Overlapping and touching ranges are joined: [1000, 1500) and [1400, 1800) become
            // [1000, 1800). Samples that many states share are thus copied once, and the span of
            // any one chunk lies whole inside one range, which Remapped depends on.
            if (!aJoined.empty() && r.first <= aJoined.back().second)
                aJoined.back().second = std::max(aJoined.back().second, r.second);
            else
                aJoined.push_back(r);
        }
        a.swap(aJoined);
    }
    return aByChannel;
}

bool CopyRange(VukoChannelSet *pChannelSet, VukoPluginDesc *pPlugin, VukoOpenHandle *pHandle,
               int64_t f, CopiedRange &R)
{
    const int32_t w = pHandle->iBits / 8;
    const int64_t i64Capacity = VukoBlock_CapacityOf(w);
    std::unique_ptr<VukoSample[]> pSamples(new (std::nothrow) VukoSample[(size_t)i64Capacity]);
    if (!pSamples)
        return false;
    // A temporary file chunk that covers the whole range, with channel positions equal to stream
    // positions. The loop can therefore pass s to the reader directly. Its end is inclusive, hence
    // i64To - 1, and its file position is in bytes, hence the factor f.
    VukoChunkPrivate Source;
    memset(&Source, 0, sizeof(Source));
    Source.Public.iChunkType = VUKO_CHUNKTYPE_FILE;
    Source.Public.pPlugin = pPlugin;
    Source.Public.pOpenHandle = pHandle;
    Source.Public.iChannelNum = R.iChannelNum;
    Source.Public.i64StartPos = R.i64From;
    Source.Public.i64EndPos = R.i64To - 1;
    Source.Public.i64FilePos = R.i64From * f;
    // With a block capacity of 1000, the range [2500, 4700) is read in pieces of 1000, 1000 and
    // 200 samples that start at 2500, 3500 and 4500.
    for (int64_t s = R.i64From; s < R.i64To; s += i64Capacity) {
        const int64_t k = std::min(i64Capacity, R.i64To - s);
        int64_t i64Got = 0;
        // A short read counts as failure too: a block with fewer samples than planned would leave
        // a hole in the range and in the chunks built from it.
        if (VukoReadFileChunk(pChannelSet, &Source.Public, s, k, pSamples.get(), &i64Got) !=
                VUKO_NO_ERROR ||
            i64Got != k)
            return false;
        VukoSampleBlock *pBlock = VukoBlock_Create(w);
        if (!pBlock)
            return false;
        // The block is entered in the list before it is filled, so that CopiedRanges releases it
        // even if appending fails.
        R.aBlocks.push_back({s, pBlock});
        if (VukoBlock_Append(pBlock, pSamples.get(), k) != VUKO_NO_ERROR)
            return false;
        VukoBlock_Seal(pBlock);
    }
    return true;
}

/* The state with the handle's file chunks replaced by chunks of the
 * copied blocks. */
StatePtr Remapped(const SetState &S, VukoOpenHandle *pHandle, int64_t f, const CopiedRanges &Copies)
{
    // Builds a new state and leaves the old one alone, since the history goes on using the old
    // ones until the copies of all states have succeeded.
    StatePtr pNew = std::make_shared<SetState>();
    pNew->Format = S.Format;
    for (const ChannelState &C : S.aChannels) {
        pNew->aChannels.emplace_back();
        ChannelState &N = pNew->aChannels.back();
        N.u64Key = C.u64Key;
        N.strName = C.strName;
        N.Format = C.Format;
        N.i64Length = C.i64Length;
        N.aCommitted = C.aCommitted;
        for (const ChunkRecord &r : C.aChunks) {
            if (r.iType != VUKO_CHUNKTYPE_FILE || r.pHandle != pHandle) {
                // Pushed first and referenced second: if push_back throws, no reference has been
                // added that nobody would release.
                N.aChunks.push_back(r);
                VukoBlock_AddRef(r.pBlock);
                continue;
            }
            const int64_t s0 = r.i64FilePos / f, n = r.i64End - r.i64Start + 1;
            const CopiedRange *pRange = nullptr;
            for (const CopiedRange &R : Copies.aRanges)
                if (R.iChannelNum == r.iChannelNum && R.i64From <= s0 && s0 + n <= R.i64To)
                    pRange = &R;
            // A chunk whose samples lie in no copied range is reported like lack of memory. The
            // caller catches that and clears the history instead of keeping a state with samples
            // missing.
            if (!pRange)
                throw std::bad_alloc();
            for (const auto &[i64First, pBlock] : pRange->aBlocks) {
                // Cuts the chunk at block borders. Samples [1500, 2500) at channel position 0,
                // over blocks of 1000 that start at 1000 and 2000, give chunk 0..499 at offset 500
                // of the first block and chunk 500..999 at offset 0 of the second.
                const int64_t a = std::max(s0, i64First);
                const int64_t b = std::min(s0 + n, i64First + VukoBlock_Length(pBlock));
                if (a >= b)
                    continue;
                VukoBlock_AddRef(pBlock);
                N.aChunks.push_back({VUKO_CHUNKTYPE_MEMORY, r.i64Start + (a - s0),
                                     r.i64Start + (b - s0) - 1, nullptr, nullptr, 0, a - i64First,
                                     pBlock});
            }
        }
    }
    return pNew;
}

bool StatesRead(const std::vector<const SetState *> &aStates, const VukoOpenHandle *pHandle)
{
    for (const SetState *S : aStates)
        for (const ChannelState &C : S->aChannels)
            for (const ChunkRecord &r : C.aChunks)
                if (r.pHandle == pHandle)
                    return true;
    return false;
}

bool ChannelsRead(VukoChannelSet *pChannelSet, const VukoOpenHandle *pHandle)
{
    bool bRead = false;
    for (VukoChannel *p = pChannelSet->pChannelListHead; p && !bRead; p = p->pNext) {
        // A channel that cannot be locked counts as reading the handle: keeping a file open too
        // long does no harm, closing it under a reader would.
        if (VukoRequestMutexSem(p->hmtxChunks, SEM_INDEFINITE_WAIT) != VUKO_NO_ERROR)
            return true;
        for (VukoChunk *c = p->pChunkListHead; c && !bRead; c = c->pNext)
            bRead = c->pOpenHandle == pHandle;
        VukoReleaseMutexSem(p->hmtxChunks);
    }
    return bRead;
}

void CloseHandle(VukoChannelSet *pChannelSet, VukoPluginDesc *pPlugin, VukoOpenHandle *pHandle,
                 bool bLockReads)
{
    VukoLog("[History] : Closing a file that history no longer reads\n");
    // The order matters: cached peaks let go of the handle first, then reads are locked out, and
    // the format keys are deleted while the handle still exists. The handle is not touched after
    // fnClose.
    VukoPeaks_ForgetHandle(pChannelSet, pHandle);
    const bool bLocked = bLockReads && VukoChannelSet_LockReads(pChannelSet);
    DeleteAllKeys(&pHandle->pFormatKeys);
    if (pPlugin && pPlugin->TypeSpecific.Import.fnClose)
        pPlugin->TypeSpecific.Import.fnClose(pHandle);
    if (bLocked)
        VukoChannelSet_UnlockReads(pChannelSet);
}

/* Closes the retired handles that neither a state nor a channel reads
 * (bAll: every one, the channel-set goes). Caller holds the list lock. */
void CloseUnreadSources(VukoChannelSet *pChannelSet, bool bAll)
{
    // Works in two passes. Candidates are taken out of aRetired under the history lock, then
    // checked against the channels and closed without it, because those calls take channel and
    // read locks and the history lock must stay a leaf.
    std::vector<std::pair<VukoPluginDesc *, VukoOpenHandle *>> aClose;
    {
        std::lock_guard<std::mutex> lk(HistoryLock());
        History *H = FindHistory(pChannelSet);
        if (!H || H->aRetired.empty())
            return;
        std::vector<const SetState *> aStates;
        for (const std::vector<Step> *p : {&H->aUndo, &H->aRedo})
            for (const Step &S : *p) {
                aStates.push_back(S.pBefore.get());
                aStates.push_back(S.pAfter.get());
            }
        // The open step's before state is on neither stack yet, but a rollback may still need the
        // files it reads.
        if (H->pOpenBefore)
            aStates.push_back(H->pOpenBefore.get());
        for (size_t i = 0; i < H->aRetired.size();) {
            if (bAll || !StatesRead(aStates, H->aRetired[i].second)) {
                aClose.push_back(H->aRetired[i]);
                H->aRetired.erase(H->aRetired.begin() + (ptrdiff_t)i);
            } else {
                i++;
            }
        }
    }
    for (auto &[pPlugin, pHandle] : aClose) {
        if (!bAll && ChannelsRead(pChannelSet, pHandle)) {
            std::lock_guard<std::mutex> lk(HistoryLock());
            // A live channel still reads this handle, so it goes back on the list and is looked at
            // again after the next recorded step or clear.
            HistoryOf(pChannelSet).aRetired.push_back({pPlugin, pHandle});
            continue;
        }
        CloseHandle(pChannelSet, pPlugin, pHandle, !bAll);
    }
}

} // namespace

int32_t VukoHistory_BeginStep(VukoChannelSet *pChannelSet, const char *pchName)
{
    if (!pChannelSet)
        return 0;
    {
        std::lock_guard<std::mutex> lk(HistoryLock());
        // The depth is raised before the capture and stays raised if that fails, so an EndStep is
        // due even when this returns 0. Without a before state, that EndStep records nothing.
        if (HistoryOf(pChannelSet).iOpenDepth++ > 0)
            return 1;
    }
    StatePtr pBefore = Capture(pChannelSet);
    if (pBefore)
        VukoJournal_NoteStepBegins(pChannelSet);
    std::lock_guard<std::mutex> lk(HistoryLock());
    History &H = HistoryOf(pChannelSet);
    H.pOpenBefore = pBefore;
    H.strOpenName = pchName ? pchName : "";
    H.bOpenFailed = false;
    return pBefore ? 1 : 0;
}

int32_t VukoHistory_EndStep(VukoChannelSet *pChannelSet)
{
    if (!pChannelSet)
        return 0;
    StatePtr pBefore;
    std::string strName;
    bool bFailed;
    {
        std::lock_guard<std::mutex> lk(HistoryLock());
        History *H = FindHistory(pChannelSet);
        // An inner EndStep ends here with just the count lowered. An EndStep without a matching
        // BeginStep is ignored, so the depth cannot fall below 0.
        if (!H || H->iOpenDepth == 0 || --H->iOpenDepth > 0)
            return 0;
        pBefore = std::move(H->pOpenBefore);
        strName = std::move(H->strOpenName);
        bFailed = H->bOpenFailed;
        H->pOpenBefore.reset();
        H->bOpenFailed = false;
    }
    if (!pBefore)
        return 0;
    if (bFailed) {
        VukoLog("[History] : %s failed, rolling back\n", strName.c_str());
        Restore(pChannelSet, *pBefore);
        Notify(pChannelSet);
        return 0;
    }
    StatePtr pAfter = Capture(pChannelSet);
    if (!pAfter || *pAfter == *pBefore)
        return 0;
    try {
        std::lock_guard<std::mutex> lk(HistoryLock());
        History &H = HistoryOf(pChannelSet);
        // A saved depth above the present one lies in the redo steps dropped below. Saved at 5 and
        // undone to 3, two new steps would reach depth 5 again with other content, so the mark is
        // set to -1 before that can pass for the saved state.
        if (H.i64SavedDepth > (int64_t)H.aUndo.size())
            H.i64SavedDepth = -1;
        H.aRedo.clear();
        H.aUndo.push_back(Step{strName, pBefore, pAfter});
        H.bClearedBySave = false;
    } catch (const std::bad_alloc &) {
        return 0;
    }
    VukoJournal_NoteState(pChannelSet, VUKO_JOURNAL_STEP, strName.c_str());
    // The redo steps just dropped may have been the last to read a retired file.
    CloseUnreadSources(pChannelSet, false);
    Notify(pChannelSet);
    return 1;
}

void VukoHistory_NoteServiceFailure(VukoChannelSet *pChannelSet)
{
    std::lock_guard<std::mutex> lk(HistoryLock());
    History *H = FindHistory(pChannelSet);
    if (H && H->iOpenDepth > 0)
        H->bOpenFailed = true;
}

int32_t VukoHistory_Undo(VukoChannelSet *pChannelSet) { return Move(pChannelSet, false); }
int32_t VukoHistory_Redo(VukoChannelSet *pChannelSet) { return Move(pChannelSet, true); }

int32_t VukoHistory_QueryUndoName(VukoChannelSet *pChannelSet, char *pchName, size_t cbName)
{
    return QueryName(pChannelSet, false, pchName, cbName);
}

int32_t VukoHistory_QueryRedoName(VukoChannelSet *pChannelSet, char *pchName, size_t cbName)
{
    return QueryName(pChannelSet, true, pchName, cbName);
}

int32_t VukoHistory_WasClearedBySave(VukoChannelSet *pChannelSet)
{
    std::lock_guard<std::mutex> lk(HistoryLock());
    History *H = FindHistory(pChannelSet);
    return H && H->bClearedBySave ? 1 : 0;
}

int32_t VukoHistory_QueryUndoCount(VukoChannelSet *pChannelSet)
{
    std::lock_guard<std::mutex> lk(HistoryLock());
    History *H = FindHistory(pChannelSet);
    return H ? (int32_t)H->aUndo.size() : 0;
}

int32_t VukoHistory_QueryRedoCount(VukoChannelSet *pChannelSet)
{
    std::lock_guard<std::mutex> lk(HistoryLock());
    History *H = FindHistory(pChannelSet);
    return H ? (int32_t)H->aRedo.size() : 0;
}

void VukoHistory_MarkSaved(VukoChannelSet *pChannelSet)
{
    {
        std::lock_guard<std::mutex> lk(HistoryLock());
        History *H = FindHistory(pChannelSet);
        // Without a history there is nothing to mark: one created later starts with a saved depth
        // of 0, which is its position before the first step.
        if (!H)
            return;
        H->i64SavedDepth = (int64_t)H->aUndo.size();
    }
    VukoJournal_NoteState(pChannelSet, VUKO_JOURNAL_SAVED, "");
    Notify(pChannelSet);
}

void VukoHistory_Clear(VukoChannelSet *pChannelSet, int32_t bBySave)
{
    std::vector<Step> aUndo, aRedo; /* freed outside the lock */
    {
        std::lock_guard<std::mutex> lk(HistoryLock());
        History *H = FindHistory(pChannelSet);
        if (!H)
            return;
        aUndo.swap(H->aUndo);
        aRedo.swap(H->aRedo);
        // Both stacks are empty now, so depth 0 is the present state. It is the saved one if the
        // set is unmodified; otherwise no depth is, until the next MarkSaved.
        H->i64SavedDepth = pChannelSet->bModified ? -1 : 0;
        H->bClearedBySave = bBySave != 0;
    }
    aUndo.clear();
    aRedo.clear();
    VukoJournal_NoteState(pChannelSet, VUKO_JOURNAL_CLEARED, "");
    CloseUnreadSources(pChannelSet, false);
    Notify(pChannelSet);
}

int32_t VukoHistory_KeepRetiredSource(VukoChannelSet *pChannelSet, VukoPluginDesc *pPlugin,
                                      VukoOpenHandle *pHandle)
{
    if (!pChannelSet || !pHandle)
        return 0;
    std::lock_guard<std::mutex> lk(HistoryLock());
    History *H = FindHistory(pChannelSet);
    if (!H)
        return 0;
    std::vector<const SetState *> aStates;
    for (const std::vector<Step> *p : {&H->aUndo, &H->aRedo})
        for (const Step &S : *p) {
            aStates.push_back(S.pBefore.get());
            aStates.push_back(S.pAfter.get());
        }
    if (!StatesRead(aStates, pHandle))
        return 0;
    // From here on the history owns the handle. CloseUnreadSources closes it once the states that
    // read it are dropped.
    H->aRetired.push_back({pPlugin, pHandle});
    return 1;
}

void VukoHistory_Forget(VukoChannelSet *pChannelSet)
{
    VukoJournal_Forget(pChannelSet);
    // Must run before the entry is erased, since it finds the retired handles through it. The
    // states that go afterwards release blocks and do not touch handles.
    CloseUnreadSources(pChannelSet, true);
    // Declared outside the locked scope so that the states and their blocks are freed after the
    // history lock is released.
    std::unique_ptr<History> pGone;
    {
        std::lock_guard<std::mutex> lk(HistoryLock());
        auto it = aHistories.find(pChannelSet);
        if (it == aHistories.end())
            return;
        pGone = std::move(it->second);
        aHistories.erase(it);
    }
}

int32_t VukoHistory_KeepSourcesForSaveOver(VukoChannelSet *pChannelSet)
{
    if (!pChannelSet || !pChannelSet->pOpenHandle || !pChannelSet->pImportPlugin)
        return 1;
    VukoOpenHandle *pHandle = pChannelSet->pOpenHandle;
    VukoPluginDesc *pPlugin = pChannelSet->pImportPlugin;
    const int64_t f = VukoHandleFrameSize(pHandle);
    // These shared pointers keep the states alive while samples are copied without the lock. They
    // also keep the old addresses from being reused, which makes them valid keys for aNew.
    std::vector<StatePtr> aStates;
    {
        std::lock_guard<std::mutex> lk(HistoryLock());
        History *H = FindHistory(pChannelSet);
        if (!H)
            return 1;
        for (const std::vector<Step> *p : {&H->aUndo, &H->aRedo})
            for (const Step &S : *p) {
                aStates.push_back(S.pBefore);
                aStates.push_back(S.pAfter);
            }
    }
    // f is a divisor in RangesFromHandle and Remapped, so they are not reached with a frame size
    // of 0 or less.
    if (aStates.empty() || f <= 0)
        return 1;
    bool bKept = true;
    // Maps an old state to its replacement, so a state that is listed more than once is rebuilt
    // once and stays shared.
    std::map<SetState *, StatePtr> aNew;
    try {
        CopiedRanges Copies;
        for (const auto &[c, aRanges] : RangesFromHandle(aStates, pHandle, f))
            for (const auto &[a, b] : aRanges) {
                Copies.aRanges.push_back(CopiedRange{c, a, b, {}});
                if (!CopyRange(pChannelSet, pPlugin, pHandle, f, Copies.aRanges.back()))
                    bKept = false;
            }
        if (bKept)
            for (const StatePtr &S : aStates)
                if (!aNew.count(S.get()))
                    aNew[S.get()] = Remapped(*S, pHandle, f, Copies);
    } catch (const std::bad_alloc &) {
        bKept = false;
    }
    if (!bKept) {
        VukoLog("[History] : Samples of the replaced file cannot be kept, history cleared\n");
        VukoHistory_Clear(pChannelSet, 1);
        return 0;
    }
    {
        // States are exchanged only after all of them have been rebuilt, so the history never
        // mixes states that read the old file with states that read the copies.
        std::lock_guard<std::mutex> lk(HistoryLock());
        History *H = FindHistory(pChannelSet);
        if (H)
            for (std::vector<Step> *p : {&H->aUndo, &H->aRedo})
                for (Step &S : *p) {
                    if (aNew.count(S.pBefore.get()))
                        S.pBefore = aNew[S.pBefore.get()];
                    if (aNew.count(S.pAfter.get()))
                        S.pAfter = aNew[S.pAfter.get()];
                }
    }
    // Drops the last references held here to the old states, outside the history lock.
    aStates.clear();
    aNew.clear();
    return 1;
}

// A null pointer removes the hook, as Notify tests for it.
void VukoHistory_SetChangeHook(PFNVUKOHISTORYCHANGED pfnHook) { pfnChanged.store(pfnHook); }
