/* The recovery journal's writer: records of sources, blocks and states,
 * appended per channel-set, and the thread that syncs them. */
#include "VukoJournal.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "VukoChannelSetsInternal.h"
#include "VukoChunks.h"
#include "VukoFiles.h"
#include "VukoJournalCodec.h"
#include "VukoLog.h"
#include "VukoPlatform.h"
#include "VukoSampleBlocks.h"
#include "VukoScratchStore.h"

namespace {

/* A block whose checksum the sync thread is still to record. */
struct PendingChecksum {
    uint64_t u64Serial;
    int64_t i64Slot;
    int64_t i64Bytes;
};

/* One channel-set's journal file; shared with the sync thread, which may
 * still sync it while the channel-set goes. */
struct JournalFile {
    int fd = -1;
    std::string strPath;
    std::mutex mtxPending;
    std::vector<PendingChecksum> aPending;
    ~JournalFile()
    {
        if (fd >= 0)
            close(fd);
    }
};

struct Source {
    uint32_t uiId;
    VukoFileIdentity Identity;
};

/* A chunk as a state record holds it. */
struct ChunkCell {
    int32_t iType;
    int64_t i64Start, i64End;
    int32_t iChannelNum;
    int64_t i64FilePos;
    uint64_t u64Ref; /* its block's serial or its source's id (0: none) */
};

/* A channel's chunks in the last state record, by its key. */
struct ChannelCells {
    uint64_t u64Key = 0;
    int64_t i64Length = 0;
    std::vector<ChunkCell> aCells;
};

constexpr size_t kKnownBlocks = 4096; /* a power of two */

struct Journal {
    std::shared_ptr<JournalFile> pFile;
    std::unordered_map<VukoOpenHandle *, Source> aSources;
    uint32_t uiNextSource = 1;
    std::unordered_set<uint64_t> aBlocks; /* serials written */
    /* Serials known to be in aBlocks, by their low bits, and the source met
     * last: a step's chunks are mostly the last one's, found without a
     * lookup in the tables. */
    std::array<uint64_t, kKnownBlocks> aKnownBlocks{};
    VukoOpenHandle *pLastHandle = nullptr;
    Source LastSource{};
    std::vector<std::pair<VukoChannel *, uint64_t>> aKeys, aKeysNext;
    uint64_t u64NextKey = 1;
    /* An append's records: sources and blocks first, then the state (kept
     * to reuse their room). */
    VukoJournalWriter Records, State;
    /* The channels of the last state record (a next one records its
     * change), and the present ones being gathered. */
    std::vector<ChannelCells> aLast, aNow;
    bool bHasState = false;
    bool bBroken = false; /* a write failed: the journal no longer follows */
};

std::mutex &JournalLock()
{
    static std::mutex mtx;
    return mtx;
}
/* Under JournalLock. */
std::unordered_map<VukoChannelSet *, std::unique_ptr<Journal>> aJournals;
uint64_t u64NextJournal = 1;
std::atomic<bool> bEnabled{true};

/* ---- the sync thread ------------------------------------------------------ */

/* Journals are synced at most once per interval: during a burst of edits
 * an interval after its first unsynced change, otherwise this soon after
 * the last change when no other follows (the program went idle). */
constexpr auto kSyncInterval = std::chrono::milliseconds(1000);
constexpr auto kIdleDelay = std::chrono::milliseconds(100);
/* The samples of the blocks file go to disk after this long without a
 * change of the journal, without samples written and without a save:
 * syncing them during a burst of edits, a long step or a save would slow
 * those (the samples of a step that has not ended are in no record yet;
 * the block checksums tell which samples did not reach the disk). */
constexpr auto kBlocksIdleDelay = std::chrono::milliseconds(1500);
std::atomic<int32_t> iSavesRunning{0};
std::atomic<uint64_t> u64SaveMarks{0}; /* bumped as saves begin and end */

/* What changes while samples are written or saves begin and end. */
uint64_t SampleActivity(void) { return VukoScratch_QueryWriteCount() + u64SaveMarks.load(); }

struct Syncer {
    std::mutex mtx;
    std::condition_variable cv;
    std::thread Thread;
    bool bRunning = false;
    bool bStop = false;
    /* The thread waits for a first change: only then does an append wake
     * it (during a burst of edits it wakes by the clock). */
    bool bAwaitingChange = false;
    int32_t iFlushers = 0; /* callers waiting for everything to be synced */
    uint64_t u64Written = 0; /* generations: bumped per append */
    uint64_t u64Synced = 0;
    std::chrono::steady_clock::time_point tFirstUnsynced, tLastWrite;
    bool bBlocksDirty = false;
    std::vector<std::shared_ptr<JournalFile>> aDirty;
};
Syncer *pSyncer = new Syncer; /* never destroyed: the thread may outlive statics */
std::atomic<VukoJournalSyncObserver> pfnSyncObserver{nullptr};
std::atomic<void (*)(void)> pfnSamplesSyncObserver{nullptr};

bool AppendAll(int fd, const std::string &strFirst, const std::string &strSecond = std::string());
void Frame(VukoJournalWriter &Out, const VukoJournalWriter &Record);

/* The checksums of the blocks recorded since the last sync, read back from
 * the scratch file; 0 for bytes that cannot be read (they then never
 * match). */
void AppendChecksums(JournalFile &File)
{
    std::vector<PendingChecksum> aPending;
    {
        std::lock_guard<std::mutex> lk(File.mtxPending);
        aPending.swap(File.aPending);
    }
    if (aPending.empty() || File.fd < 0)
        return;
    VukoJournalWriter Out;
    std::vector<char> aBytes;
    for (const PendingChecksum &P : aPending) {
        uint64_t u64Sum = 0;
        try {
            aBytes.resize((size_t)std::max<int64_t>(P.i64Bytes, 1));
            if (P.i64Bytes == 0 || VukoScratch_Read(P.i64Slot, 0, aBytes.data(), P.i64Bytes))
                u64Sum = VukoJournal_BlockHash(aBytes.data(), (size_t)P.i64Bytes);
        } catch (const std::bad_alloc &) {
        }
        VukoJournalWriter R;
        R.Put<uint8_t>(VUKO_JREC_BLOCKSUM);
        R.Put<uint64_t>(P.u64Serial);
        R.Put<uint64_t>(u64Sum);
        Frame(Out, R);
    }
    AppendAll(File.fd, Out.strBytes);
}

void SyncBlocks(void)
{
    const std::string strFolder = VukoScratch_Folder();
    if (strFolder.empty())
        return;
    const int fd = open((strFolder + "/blocks").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        fdatasync(fd);
        close(fd);
    }
}

/* Under pSyncer->mtx: an append is waiting to be synced, or the thread
 * must end. */
bool Changed(void) { return pSyncer->bStop || pSyncer->u64Written != pSyncer->u64Synced; }

/* Under pSyncer->mtx: waits for the next append; false when the blocks
 * file went idle first (it is then to be synced). */
bool AwaitChange(std::unique_lock<std::mutex> &lk)
{
    pSyncer->bAwaitingChange = true;
    bool bChanged = true;
    if (pSyncer->bBlocksDirty) {
        for (;;) {
            const uint64_t u64Activity = SampleActivity();
            bChanged = pSyncer->cv.wait_for(lk, kBlocksIdleDelay, Changed);
            if (bChanged || (SampleActivity() == u64Activity && iSavesRunning.load() == 0))
                break;
        }
    } else {
        pSyncer->cv.wait(lk, Changed);
    }
    pSyncer->bAwaitingChange = false;
    return bChanged;
}

/* Under pSyncer->mtx: waits until editing pauses (kIdleDelay after the
 * last append) or a sync interval has passed since the first append not
 * yet synced, but never less than a sync interval after the last sync;
 * a flush or stop asks for it at once. */
void AwaitSyncTime(std::unique_lock<std::mutex> &lk, std::chrono::steady_clock::time_point tLast)
{
    while (!pSyncer->bStop && pSyncer->iFlushers == 0) {
        const auto tNow = std::chrono::steady_clock::now();
        const auto tDue =
            std::max(tLast + kSyncInterval, std::min(pSyncer->tFirstUnsynced + kSyncInterval,
                                                     pSyncer->tLastWrite + kIdleDelay));
        if (tNow >= tDue)
            return;
        pSyncer->cv.wait_until(lk, tDue);
    }
}

void SyncThread()
{
    /* Below the editing threads: its work can wait for a free core. */
    setpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid), 10);
    auto tLast = std::chrono::steady_clock::now() - kSyncInterval;
    std::unique_lock<std::mutex> lk(pSyncer->mtx);
    for (;;) {
        if (!Changed() && !AwaitChange(lk)) {
            lk.unlock();
            SyncBlocks();
            if (void (*pfn)(void) = pfnSamplesSyncObserver.load())
                pfn();
            lk.lock();
            pSyncer->bBlocksDirty = false;
            pSyncer->cv.notify_all();
            continue;
        }
        if (pSyncer->bStop && pSyncer->u64Written == pSyncer->u64Synced)
            break;
        AwaitSyncTime(lk, tLast);
        const uint64_t u64Generation = pSyncer->u64Written;
        std::vector<std::shared_ptr<JournalFile>> aFiles;
        aFiles.swap(pSyncer->aDirty);
        lk.unlock();
        for (const std::shared_ptr<JournalFile> &p : aFiles) {
            AppendChecksums(*p);
            if (p->fd >= 0)
                fdatasync(p->fd);
        }
        aFiles.clear();
        tLast = std::chrono::steady_clock::now();
        lk.lock();
        pSyncer->u64Synced = u64Generation;
        pSyncer->bBlocksDirty = true;
        if (const VukoJournalSyncObserver pfn = pfnSyncObserver.load())
            pfn(tLast, pSyncer->u64Synced == pSyncer->u64Written);
        pSyncer->cv.notify_all();
    }
}

void StopAtExit(void) { VukoJournal_Uninitialize(); }

/* A removed journal is not synced any more (a sync under way may still
 * finish it). */
void DropDirty(const std::shared_ptr<JournalFile> &pFile)
{
    std::lock_guard<std::mutex> lk(pSyncer->mtx);
    std::vector<std::shared_ptr<JournalFile>> &a = pSyncer->aDirty;
    a.erase(std::remove(a.begin(), a.end(), pFile), a.end());
}

void MarkDirty(const std::shared_ptr<JournalFile> &pFile)
{
    std::lock_guard<std::mutex> lk(pSyncer->mtx);
    if (!pSyncer->bRunning) {
        pSyncer->bStop = false;
        try {
            pSyncer->Thread = std::thread(SyncThread);
            pSyncer->bRunning = true;
        } catch (...) {
            return;
        }
        /* The thread ends before the statics it reads go. */
        static bool bAtExit = false;
        if (!bAtExit)
            bAtExit = atexit(StopAtExit) == 0;
    }
    bool bListed = false;
    for (const std::shared_ptr<JournalFile> &p : pSyncer->aDirty)
        bListed |= p == pFile;
    if (!bListed)
        pSyncer->aDirty.push_back(pFile);
    pSyncer->tLastWrite = std::chrono::steady_clock::now();
    if (pSyncer->u64Written == pSyncer->u64Synced)
        pSyncer->tFirstUnsynced = pSyncer->tLastWrite;
    pSyncer->u64Written++;
    if (pSyncer->bAwaitingChange) {
        pSyncer->bAwaitingChange = false;
        pSyncer->cv.notify_all();
    }
}

/* ---- records -------------------------------------------------------------- */

void Frame(VukoJournalWriter &Out, const VukoJournalWriter &Record)
{
    Out.Put<uint32_t>((uint32_t)Record.strBytes.size());
    Out.Put<uint32_t>(VukoJournal_Crc32(Record.strBytes.data(), Record.strBytes.size()));
    Out.strBytes.append(Record.strBytes);
}

/* A record built in place: its frame (length, CRC) is filled in by
 * EndRecord. Returns where the frame starts. */
size_t BeginRecord(VukoJournalWriter &Out, VukoJournalRecord Type)
{
    const size_t iAt = Out.strBytes.size();
    Out.Put<uint64_t>(0);
    Out.Put<uint8_t>(Type);
    return iAt;
}

void EndRecord(VukoJournalWriter &Out, size_t iAt)
{
    const uint32_t cb = (uint32_t)(Out.strBytes.size() - iAt - 8);
    const uint32_t uiCrc = VukoJournal_Crc32(Out.strBytes.data() + iAt + 8, cb);
    memcpy(&Out.strBytes[iAt], &cb, 4);
    memcpy(&Out.strBytes[iAt + 4], &uiCrc, 4);
}

/* Appends both strings with one system call (more only when the kernel
 * takes part of them). */
bool AppendAll(int fd, const std::string &strFirst, const std::string &strSecond)
{
    struct iovec a[2] = {{const_cast<char *>(strFirst.data()), strFirst.size()},
                         {const_cast<char *>(strSecond.data()), strSecond.size()}};
    int i = 0;
    while (i < 2) {
        if (a[i].iov_len == 0) {
            i++;
            continue;
        }
        ssize_t k = writev(fd, a + i, 2 - i);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        for (; i < 2 && (size_t)k >= a[i].iov_len; i++)
            k -= (ssize_t)a[i].iov_len;
        if (i < 2) {
            a[i].iov_base = static_cast<char *>(a[i].iov_base) + k;
            a[i].iov_len -= (size_t)k;
        }
    }
    return true;
}

void PutFormat(VukoJournalWriter &W, const VukoFormat &F)
{
    W.Put<int32_t>(F.iFrequency);
    W.Put<int32_t>(F.iBits);
    W.Put<int32_t>(F.iIsSigned);
}

void PutKeys(VukoJournalWriter &W, const VukoKeyList *pKeys)
{
    if (!pKeys || pKeys->iTotalSize < (int32_t)sizeof(int32_t)) {
        W.PutText("");
        return;
    }
    W.PutText(std::string(reinterpret_cast<const char *>(pKeys), (size_t)pKeys->iTotalSize));
}

/* The source record of a file chunk's handle: the channel-set's file as
 * it was opened or last saved (a handle that the set no longer reads was
 * recorded while it did). */
void WriteSource(VukoJournalWriter &R, uint32_t uiId, VukoChannelSet *pSet,
                 VukoPluginDesc *pPlugin, VukoOpenHandle *pHandle, const VukoFileIdentity &Id)
{
    const size_t iAt = BeginRecord(R, VUKO_JREC_SOURCE);
    R.Put<uint32_t>(uiId);
    R.PutText(pSet->achFileName);
    R.Put<uint64_t>(Id.ulDevice);
    R.Put<uint64_t>(Id.ulInode);
    R.Put<int64_t>(Id.i64Size);
    R.Put<int64_t>(Id.i64MTimeSec);
    R.Put<int64_t>(Id.i64MTimeNsec);
    R.PutText(pPlugin ? pPlugin->achName : "");
    R.Put<int32_t>(pHandle->iFrequency);
    R.Put<int32_t>(pHandle->iBits);
    R.Put<int32_t>(pHandle->iIsSigned);
    R.Put<int32_t>(pHandle->iChannels);
    EndRecord(R, iAt);
}

/* The record of a sealed block, with the checksum of its bytes taken as
 * they were written; a block without one (bytes overwritten or dropped)
 * gets it from the sync thread, which reads the samples back. */
void WriteBlock(VukoJournalWriter &R, VukoSampleBlock *pBlock, JournalFile &File)
{
    uint64_t u64Sum = 0;
    const bool bSummed = VukoBlock_WrittenValue(pBlock, &u64Sum) != 0;
    const size_t iAt = BeginRecord(R, bSummed ? VUKO_JREC_SUMMED_BLOCK : VUKO_JREC_BLOCK);
    R.Put<uint64_t>(VukoBlock_Serial(pBlock));
    R.Put<int64_t>(VukoBlock_Slot(pBlock));
    R.Put<int32_t>(VukoJournal_FormCode(VukoBlock_Form(pBlock)));
    R.Put<int64_t>(VukoBlock_Length(pBlock));
    if (bSummed)
        R.Put<uint64_t>(u64Sum);
    EndRecord(R, iAt);
    if (bSummed)
        return;
    std::lock_guard<std::mutex> lk(File.mtxPending);
    File.aPending.push_back({VukoBlock_Serial(pBlock), VukoBlock_Slot(pBlock),
                             VukoBlock_Length(pBlock) * VukoBlock_BytesPerSample(pBlock)});
}

/* Whether a source record holds this identity (field by field: the
 * structure's padding is undefined). */
bool SameRecord(const VukoFileIdentity &a, const VukoFileIdentity &b)
{
    return a.ulDevice == b.ulDevice && a.ulInode == b.ulInode && a.i64Size == b.i64Size &&
           a.i64MTimeSec == b.i64MTimeSec && a.i64MTimeNsec == b.i64MTimeNsec &&
           a.bValid == b.bValid;
}

/* The id of a file chunk's source; a handle met for the first time, or
 * the set's own handle after a save replaced its file, gets a record. */
uint32_t SourceId(Journal &J, VukoChannelSet *pSet, const VukoChunk *c, VukoJournalWriter &Out)
{
    const bool bOwn = c->pOpenHandle == pSet->pOpenHandle;
    const VukoFileIdentity &Now = VukoChannelSetPrivateOf(pSet)->OpenedFile;
    auto Current = [&](const Source &S) { return !bOwn || SameRecord(S.Identity, Now); };
    if (c->pOpenHandle == J.pLastHandle && Current(J.LastSource))
        return J.LastSource.uiId;
    auto it = J.aSources.find(c->pOpenHandle);
    if (it == J.aSources.end() || !Current(it->second)) {
        VukoFileIdentity Id;
        memset(&Id, 0, sizeof(Id));
        if (bOwn)
            Id = Now;
        const uint32_t uiId = J.uiNextSource++;
        it = J.aSources.insert_or_assign(c->pOpenHandle, Source{uiId, Id}).first;
        WriteSource(Out, uiId, pSet, c->pPlugin, c->pOpenHandle, Id);
    }
    J.pLastHandle = c->pOpenHandle;
    J.LastSource = it->second;
    return it->second.uiId;
}

/* Whether the block is met for the first time (it is then noted). */
bool FirstMeeting(Journal &J, uint64_t u64Serial)
{
    uint64_t &u64Known = J.aKnownBlocks[u64Serial & (kKnownBlocks - 1)];
    if (u64Known == u64Serial)
        return false;
    u64Known = u64Serial;
    return J.aBlocks.insert(u64Serial).second;
}

/* J.aKeys: the live channels in order with their keys (new ones for new
 * channels). */
void UpdateKeys(Journal &J, VukoChannelSet *pSet)
{
    J.aKeysNext.clear();
    for (VukoChannel *p = pSet->pChannelListHead; p; p = p->pNext) {
        uint64_t u64 = 0;
        for (const auto &[pKnown, u64Known] : J.aKeys)
            if (pKnown == p)
                u64 = u64Known;
        J.aKeysNext.push_back({p, u64 ? u64 : J.u64NextKey++});
    }
    J.aKeys.swap(J.aKeysNext);
}

/* A chunk of a state record, in one append: type, start, end, channel,
 * file position, then its block's serial or its source's id (0: none). */
void PutCell(VukoJournalWriter &S, const ChunkCell &c)
{
    char ab[4 + 8 + 8 + 4 + 8 + 8];
    char *p = ab;
    auto Put = [&p](const auto &v) {
        memcpy(p, &v, sizeof(v));
        p += sizeof(v);
    };
    Put(c.iType);
    Put(c.i64Start);
    Put(c.i64End);
    Put(c.iChannelNum);
    Put(c.i64FilePos);
    Put(c.u64Ref);
    S.strBytes.append(ab, sizeof(ab));
}

/* Whether chunk a, moved by i64Shift samples, is chunk b. */
bool SameCell(const ChunkCell &a, const ChunkCell &b, int64_t i64Shift)
{
    return a.iType == b.iType && a.i64Start + i64Shift == b.i64Start &&
           a.i64End + i64Shift == b.i64End && a.iChannelNum == b.iChannelNum &&
           a.i64FilePos == b.i64FilePos && a.u64Ref == b.u64Ref;
}

/* A channel's chunks as cells; a block or a source that the journal has
 * not met gets its record in Out first. Takes the channel's chunk lock. */
void GatherCells(Journal &J, VukoChannelSet *pSet, VukoChannel *pChannel, ChannelCells &Cells,
                 VukoJournalWriter &Out)
{
    Cells.aCells.clear();
    VukoRequestMutexSem(pChannel->hmtxChunks, SEM_INDEFINITE_WAIT);
    Cells.i64Length = pChannel->i64Length;
    for (VukoChunk *c = pChannel->pChunkListHead; c; c = c->pNext) {
        uint64_t u64Ref = 0;
        if (VukoSampleBlock *pBlock = VukoChunk_Block(c)) {
            if (FirstMeeting(J, VukoBlock_Serial(pBlock))) {
                VukoBlock_Seal(pBlock);
                WriteBlock(Out, pBlock, *J.pFile);
            }
            u64Ref = VukoBlock_Serial(pBlock);
        } else if (c->pOpenHandle) {
            u64Ref = SourceId(J, pSet, c, Out);
        }
        Cells.aCells.push_back(
            ChunkCell{c->iChunkType, c->i64StartPos, c->i64EndPos, c->iChannelNum, c->i64FilePos, u64Ref});
    }
    VukoReleaseMutexSem(pChannel->hmtxChunks);
}

/* The channel's chunks: all of them, or (bChange) as the first and last
 * ones it keeps of its cells in the last state record (none without
 * one), and those between. */
void PutChannelCells(VukoJournalWriter &S, const ChannelCells &Now, const ChannelCells *pLast,
                     bool bChange)
{
    const std::vector<ChunkCell> &a = Now.aCells;
    size_t iFirst = 0, iLast = 0;
    if (bChange && pLast) {
        const std::vector<ChunkCell> &b = pLast->aCells;
        const size_t n = std::min(a.size(), b.size());
        while (iFirst < n && SameCell(b[iFirst], a[iFirst], 0))
            iFirst++;
        const int64_t i64Shift = Now.i64Length - pLast->i64Length;
        while (iFirst + iLast < n &&
               SameCell(b[b.size() - 1 - iLast], a[a.size() - 1 - iLast], i64Shift))
            iLast++;
    }
    if (bChange) {
        S.Put<uint32_t>((uint32_t)iFirst);
        S.Put<uint32_t>((uint32_t)iLast);
    }
    S.Put<uint32_t>((uint32_t)(a.size() - iFirst - iLast));
    for (size_t k = iFirst; k < a.size() - iLast; k++)
        PutCell(S, a[k]);
}

/* The record of the present state in J.State (the first whole, later ones
 * as their change from the last), the source and block records it needs
 * first in J.Records. Under JournalLock; takes the chunk locks. */
void WriteState(Journal &J, VukoChannelSet *pSet, VukoJournalKind Kind, const char *pchName)
{
    UpdateKeys(J, pSet);
    VukoJournalWriter &S = J.State, &Out = J.Records;
    const bool bChange = J.bHasState;
    const size_t iAt = BeginRecord(S, bChange ? VUKO_JREC_STATE_CHANGE : VUKO_JREC_STATE);
    S.Put<uint8_t>(Kind);
    S.PutText(pchName ? pchName : "");
    S.Put<int32_t>(pSet->bModified ? 1 : 0);
    S.PutText(pSet->achName);
    S.PutText(pSet->achFileName);
    PutFormat(S, pSet->Format);
    PutKeys(S, pSet->pFormatKeys);
    S.Put<uint32_t>((uint32_t)J.aKeys.size());
    J.aNow.resize(J.aKeys.size());
    for (size_t i = 0; i < J.aKeys.size(); i++) {
        const auto &[pChannel, u64Key] = J.aKeys[i];
        ChannelCells &Now = J.aNow[i];
        Now.u64Key = u64Key;
        GatherCells(J, pSet, pChannel, Now, Out);
        S.Put<uint64_t>(u64Key);
        S.PutText(pChannel->achName);
        PutFormat(S, pChannel->Format);
        S.Put<int64_t>(Now.i64Length);
        const ChannelCells *pLast = nullptr;
        for (const ChannelCells &L : J.aLast)
            if (L.u64Key == u64Key)
                pLast = &L;
        PutChannelCells(S, Now, pLast, bChange);
    }
    EndRecord(S, iAt);
    /* The next record follows this one (a failed append breaks the
     * journal). */
    J.aLast.swap(J.aNow);
    J.bHasState = true;
}

bool OpenJournal(Journal &J)
{
    /* The store's folder is made with its first slot. */
    if (VukoScratch_Folder().empty()) {
        const int64_t i64Slot = VukoScratch_AllocateSlot();
        if (i64Slot >= 0)
            VukoScratch_FreeSlot(i64Slot, 0);
    }
    const std::string strFolder = VukoScratch_Folder();
    if (strFolder.empty())
        return false;
    auto pFile = std::make_shared<JournalFile>();
    pFile->strPath = strFolder + "/" + VUKO_JOURNAL_PREFIX + std::to_string(u64NextJournal++);
    pFile->fd = open(pFile->strPath.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (pFile->fd < 0)
        return false;
    J.pFile = pFile;
    return true;
}

void Append(Journal &J, VukoChannelSet *pSet, VukoJournalKind Kind, const char *pchName,
            bool bHeader)
{
    J.Records.strBytes.clear();
    J.State.strBytes.clear();
    if (bHeader) {
        const size_t iAt = BeginRecord(J.Records, VUKO_JREC_HEADER);
        J.Records.PutText(VUKO_JOURNAL_MAGIC);
        J.Records.Put<int64_t>((int64_t)getpid());
        EndRecord(J.Records, iAt);
    }
    WriteState(J, pSet, Kind, pchName);
    if (!AppendAll(J.pFile->fd, J.Records.strBytes, J.State.strBytes)) {
        VukoLog("[Journal] : Could not write the journal, unsaved changes of this channel-set "
                "cannot be recovered after a crash\n");
        J.bBroken = true;
        return;
    }
    MarkDirty(J.pFile);
}

} // namespace

uint64_t VukoJournal_BlockHash(const void *pBytes, size_t cb)
{
    /* Four independent multiply-rotate lanes over 8-byte words. */
    constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull, kPrime2 = 0xC2B2AE3D27D4EB4Full;
    uint64_t h[4] = {kPrime1, kPrime2, ~kPrime1, ~kPrime2};
    const uint8_t *p = static_cast<const uint8_t *>(pBytes);
    size_t i = 0;
    for (; i + 32 <= cb; i += 32)
        for (int k = 0; k < 4; k++) {
            uint64_t w;
            memcpy(&w, p + i + 8 * k, 8);
            h[k] = ((h[k] ^ (w * kPrime2)) << 31 | (h[k] ^ (w * kPrime2)) >> 33) * kPrime1;
        }
    uint64_t r = (uint64_t)cb * kPrime1;
    for (int k = 0; k < 4; k++)
        r = (r ^ h[k]) * kPrime2 + (uint64_t)k;
    for (; i < cb; i++)
        r = (r ^ p[i]) * kPrime1;
    return r ^ (r >> 29);
}

namespace {

/* The checksum weighs each word by its place in its 4 KiB page: an odd
 * weight per page plus an even one per page times the place. */
constexpr uint64_t kPageWords = 512;

uint64_t OddMix(uint64_t x)
{
    x *= 0x9E3779B97F4A7C15ull;
    return (x ^ (x >> 29)) | 1u;
}

uint64_t PageBase(uint64_t iPage) { return OddMix(iPage + 1); }
uint64_t PageSlope(uint64_t iPage) { return OddMix(~iPage) << 1; }

/* Eight lanes of 64-bit words: lane l sums the words kLanes * k + l of a
 * run. Held in four vectors of two (plain SSE2 on x86-64; other targets
 * split them as they can), or on x86-64 machines with AVX2 in two vectors
 * of four: the same sums, a third faster from the cache. (AVX-512's one
 * vector of eight measured no faster than AVX2.) */
typedef uint64_t WordPair __attribute__((vector_size(16)));
constexpr uint64_t kLanes = 8;

/* Sums of m whole words: *pu64Sum gets their sum, *pu64Moment the sum of
 * each one times its index in the run. Lane l sums the words
 * kLanes * k + l, k < u, as Fletcher sums: a = sum of w_k, and
 * b = sum of (u - k) * w_k, so the sum of k * w_k is u * a - b. */
typedef void (*PFNRUNSUMS)(const uint8_t *p, uint64_t m, uint64_t *pu64Sum, uint64_t *pu64Moment);

/* The lanes' sums into the run's (u groups of kLanes words summed), then
 * the words after the last whole group. */
inline __attribute__((always_inline)) void FinishSums(const uint64_t *pA, const uint64_t *pB,
                                                      uint64_t u, const uint8_t *p, uint64_t m,
                                                      uint64_t *pu64Sum, uint64_t *pu64Moment)
{
    uint64_t uSum = 0, uMoment = 0;
    for (uint64_t l = 0; l < kLanes; l++) {
        uSum += pA[l];
        uMoment += kLanes * (u * pA[l] - pB[l]) + l * pA[l];
    }
    for (uint64_t k = kLanes * u; k < m; k++, p += 8) {
        uint64_t w;
        memcpy(&w, p, 8);
        uSum += w;
        uMoment += k * w;
    }
    *pu64Sum = uSum;
    *pu64Moment = uMoment;
}

void RunSumsInPairs(const uint8_t *p, uint64_t m, uint64_t *pu64Sum, uint64_t *pu64Moment)
{
    WordPair a0 = {}, a1 = {}, a2 = {}, a3 = {}, b0 = {}, b1 = {}, b2 = {}, b3 = {};
    uint64_t u = 0;
    for (; kLanes * u + kLanes <= m; u++, p += 8 * kLanes) {
        WordPair w0, w1, w2, w3;
        memcpy(&w0, p, 16);
        memcpy(&w1, p + 16, 16);
        memcpy(&w2, p + 32, 16);
        memcpy(&w3, p + 48, 16);
        a0 += w0;
        a1 += w1;
        a2 += w2;
        a3 += w3;
        b0 += a0;
        b1 += a1;
        b2 += a2;
        b3 += a3;
    }
    const uint64_t aA[kLanes] = {a0[0], a0[1], a1[0], a1[1], a2[0], a2[1], a3[0], a3[1]};
    const uint64_t aB[kLanes] = {b0[0], b0[1], b1[0], b1[1], b2[0], b2[1], b3[0], b3[1]};
    FinishSums(aA, aB, u, p, m, pu64Sum, pu64Moment);
}

#if defined(__x86_64__) && defined(__GNUC__)
typedef uint64_t WordQuad __attribute__((vector_size(32)));

__attribute__((target("avx2"))) void RunSumsInQuads(const uint8_t *p, uint64_t m, uint64_t *pu64Sum,
                                                    uint64_t *pu64Moment)
{
    WordQuad a0 = {}, a1 = {}, b0 = {}, b1 = {};
    uint64_t u = 0;
    for (; kLanes * u + kLanes <= m; u++, p += 8 * kLanes) {
        WordQuad w0, w1;
        memcpy(&w0, p, 32);
        memcpy(&w1, p + 32, 32);
        a0 += w0;
        a1 += w1;
        b0 += a0;
        b1 += a1;
    }
    uint64_t aA[kLanes], aB[kLanes];
    memcpy(aA, &a0, 32);
    memcpy(aA + 4, &a1, 32);
    memcpy(aB, &b0, 32);
    memcpy(aB + 4, &b1, 32);
    FinishSums(aA, aB, u, p, m, pu64Sum, pu64Moment);
}
#endif

/* The sums in vectors of iWords words (0: the widest this machine has);
 * NULL when it has none of them. */
PFNRUNSUMS RunSumsInVectorsOf(int32_t iWords)
{
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    if ((iWords == 0 || iWords == 4) && __builtin_cpu_supports("avx2"))
        return RunSumsInQuads;
#endif
    return iWords == 0 || iWords == 2 ? RunSumsInPairs : nullptr;
}

std::atomic<PFNRUNSUMS> pfnRunSums{nullptr};

} // namespace

uint64_t VukoJournal_FoldChecksum(uint64_t u64Sum, int64_t i64Offset, const void *pBytes,
                                  int64_t i64Bytes)
{
    /* The sum of every 8-byte word (little-endian, from the block's start)
     * times an odd weight that its place picks: bytes may come in runs of
     * any size and order, a changed word always shows, and a page of stale
     * or zeroed bytes shows but by chance. */
    PFNRUNSUMS RunSums = pfnRunSums.load(std::memory_order_relaxed);
    if (!RunSums) {
        RunSums = RunSumsInVectorsOf(0);
        pfnRunSums.store(RunSums, std::memory_order_relaxed);
    }
    const uint8_t *p = static_cast<const uint8_t *>(pBytes);
    uint64_t n = i64Bytes > 0 ? (uint64_t)i64Bytes : 0;
    uint64_t o = i64Offset > 0 ? (uint64_t)i64Offset : 0;
    auto Weight = [](uint64_t j) {
        return PageBase(j / kPageWords) + (j % kPageWords) * PageSlope(j / kPageWords);
    };
    /* A part of a word: its bytes in their places, zeros in the others. */
    auto Part = [&](uint64_t cb) {
        uint64_t w = 0;
        for (uint64_t k = 0; k < cb; k++)
            w |= (uint64_t)p[k] << (8 * ((o + k) % 8));
        u64Sum += w * Weight(o / 8);
        p += cb;
        o += cb;
        n -= cb;
    };
    if (o % 8 && n)
        Part(std::min<uint64_t>(n, 8 - o % 8));
    /* Whole words, page by page. */
    while (n >= 8) {
        const uint64_t j = o / 8, iPage = j / kPageWords, iFirst = j % kPageWords;
        const uint64_t m = std::min(kPageWords - iFirst, n / 8);
        uint64_t a, c;
        RunSums(p, m, &a, &c);
        u64Sum += a * PageBase(iPage) + (iFirst * a + c) * PageSlope(iPage);
        p += 8 * m;
        o += 8 * m;
        n -= 8 * m;
    }
    if (n)
        Part(n);
    return u64Sum;
}

int32_t VukoJournal_UseChecksumVectors(int32_t iWords)
{
    PFNRUNSUMS fn = RunSumsInVectorsOf(iWords);
    if (fn)
        pfnRunSums.store(fn);
    return fn ? 1 : 0;
}

uint32_t VukoJournal_Crc32(const void *pBytes, size_t cb)
{
    /* Trivially destructible: the sync thread may use it during exit. */
    static const auto aTable = [] {
        std::array<uint32_t, 256 * 8> a{};
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            a[i] = c;
        }
        for (uint32_t i = 0; i < 256; i++)
            for (int t = 1; t < 8; t++)
                a[t * 256 + i] = (a[(t - 1) * 256 + i] >> 8) ^ a[a[(t - 1) * 256 + i] & 0xFF];
        return a;
    }();
    const uint32_t *T = aTable.data();
    const uint8_t *p = static_cast<const uint8_t *>(pBytes);
    uint32_t c = 0xFFFFFFFFu;
    while (cb >= 8) {
        uint32_t a, b;
        memcpy(&a, p, 4);
        memcpy(&b, p + 4, 4);
        a ^= c;
        c = T[7 * 256 + (a & 0xFF)] ^ T[6 * 256 + ((a >> 8) & 0xFF)] ^
            T[5 * 256 + ((a >> 16) & 0xFF)] ^ T[4 * 256 + (a >> 24)] ^ T[3 * 256 + (b & 0xFF)] ^
            T[2 * 256 + ((b >> 8) & 0xFF)] ^ T[1 * 256 + ((b >> 16) & 0xFF)] ^ T[b >> 24];
        p += 8;
        cb -= 8;
    }
    while (cb--)
        c = T[(c ^ *p++) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void VukoJournal_SetEnabled(int32_t bOn) { bEnabled.store(bOn != 0); }

void VukoJournal_NoteSaving(int32_t bBegins)
{
    iSavesRunning.fetch_add(bBegins ? 1 : -1);
    u64SaveMarks.fetch_add(1);
}

void VukoJournal_NoteStepBegins(VukoChannelSet *pChannelSet)
{
    if (!pChannelSet || !bEnabled.load())
        return;
    /* Blocks written from now on carry the checksums of their bytes. */
    static std::once_flag Hooked;
    std::call_once(Hooked, [] { VukoBlocks_SetWriteHook(VukoJournal_FoldChecksum); });
    std::lock_guard<std::mutex> lk(JournalLock());
    std::unique_ptr<Journal> &p = aJournals[pChannelSet];
    if (p)
        return;
    p.reset(new (std::nothrow) Journal);
    if (!p || !OpenJournal(*p)) {
        VukoLog("[Journal] : Could not make a journal, unsaved changes of this channel-set "
                "cannot be recovered after a crash\n");
        aJournals.erase(pChannelSet);
        return;
    }
    Append(*p, pChannelSet, VUKO_JOURNAL_BASE, "", true);
}

void VukoJournal_NoteState(VukoChannelSet *pChannelSet, VukoJournalKind Kind, const char *pchName)
{
    if (!pChannelSet)
        return;
    std::lock_guard<std::mutex> lk(JournalLock());
    auto it = aJournals.find(pChannelSet);
    if (it == aJournals.end() || it->second->bBroken)
        return;
    try {
        Append(*it->second, pChannelSet, Kind, pchName, false);
    } catch (const std::bad_alloc &) {
        it->second->bBroken = true;
    }
}

void VukoJournal_Forget(VukoChannelSet *pChannelSet)
{
    std::unique_ptr<Journal> pGone;
    {
        std::lock_guard<std::mutex> lk(JournalLock());
        auto it = aJournals.find(pChannelSet);
        if (it == aJournals.end())
            return;
        pGone = std::move(it->second);
        aJournals.erase(it);
    }
    unlink(pGone->pFile->strPath.c_str());
    DropDirty(pGone->pFile);
}

void VukoJournal_Flush(void)
{
    std::unique_lock<std::mutex> lk(pSyncer->mtx);
    if (!pSyncer->bRunning)
        return;
    pSyncer->iFlushers++;
    pSyncer->cv.notify_all();
    pSyncer->cv.wait(lk, [] { return pSyncer->u64Written == pSyncer->u64Synced; });
    pSyncer->iFlushers--;
    lk.unlock();
    SyncBlocks();
}

void VukoJournal_SetSamplesSyncObserver(void (*pfnObserver)(void))
{
    pfnSamplesSyncObserver.store(pfnObserver);
}

void VukoJournal_SetSyncObserver(VukoJournalSyncObserver pfnObserver)
{
    pfnSyncObserver.store(pfnObserver);
}

void VukoJournal_Uninitialize(void)
{
    std::thread Thread;
    {
        std::lock_guard<std::mutex> lk(pSyncer->mtx);
        if (!pSyncer->bRunning)
            return;
        pSyncer->bStop = true;
        pSyncer->bRunning = false;
        pSyncer->cv.notify_all();
        Thread.swap(pSyncer->Thread);
    }
    Thread.join();
    std::lock_guard<std::mutex> lk(JournalLock());
    aJournals.clear();
}

int32_t VukoJournal_FolderHasJournals(const std::string &strFolder)
{
    DIR *pDir = opendir(strFolder.c_str());
    if (!pDir)
        return 0;
    bool bFound = false;
    while (struct dirent *pEntry = readdir(pDir))
        bFound |= strncmp(pEntry->d_name, VUKO_JOURNAL_PREFIX, strlen(VUKO_JOURNAL_PREFIX)) == 0;
    closedir(pDir);
    return bFound ? 1 : 0;
}
