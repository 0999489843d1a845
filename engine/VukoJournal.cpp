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
#include <unistd.h>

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

/* One channel-set's journal file; shared with the sync thread, which may
 * still sync it while the channel-set goes. */
/* A block whose checksum the sync thread is still to record. */
struct PendingChecksum {
    uint64_t u64Serial;
    int64_t i64Slot;
    int64_t i64Bytes;
};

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

struct Journal {
    std::shared_ptr<JournalFile> pFile;
    std::unordered_map<VukoOpenHandle *, Source> aSources;
    uint32_t uiNextSource = 1;
    std::unordered_set<uint64_t> aBlocks; /* serials written */
    std::unordered_map<VukoChannel *, uint64_t> aKeys;
    uint64_t u64NextKey = 1;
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

constexpr auto kSyncInterval = std::chrono::milliseconds(1000);
/* A change is synced this soon when no other follows (the program went idle). */
constexpr auto kIdleDelay = std::chrono::milliseconds(100);
/* The samples of the blocks file go to disk after this long without a
 * change: syncing them during a burst of edits would slow the edits (the
 * block checksums tell which samples did not reach the disk). */
constexpr auto kBlocksIdleDelay = std::chrono::milliseconds(1500);

struct Syncer {
    std::mutex mtx;
    std::condition_variable cv;
    std::thread Thread;
    bool bRunning = false;
    bool bStop = false;
    uint64_t u64Written = 0; /* generations: bumped per append */
    uint64_t u64Synced = 0;
    bool bBlocksDirty = false;
    std::vector<std::shared_ptr<JournalFile>> aDirty;
};
Syncer *pSyncer = new Syncer; /* never destroyed: the thread may outlive statics */

bool AppendAll(int fd, const std::string &strBytes);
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

void SyncThread()
{
    /* Below the editing threads: its work can wait for a free core. */
    setpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid), 10);
    auto tLast = std::chrono::steady_clock::now() - kSyncInterval;
    auto Changed = [] { return pSyncer->bStop || pSyncer->u64Written != pSyncer->u64Synced; };
    std::unique_lock<std::mutex> lk(pSyncer->mtx);
    for (;;) {
        if (pSyncer->bBlocksDirty && !pSyncer->cv.wait_for(lk, kBlocksIdleDelay, Changed)) {
            lk.unlock();
            SyncBlocks();
            lk.lock();
            pSyncer->bBlocksDirty = false;
            pSyncer->cv.notify_all();
            continue;
        }
        pSyncer->cv.wait(lk, Changed);
        if (pSyncer->bStop && pSyncer->u64Written == pSyncer->u64Synced)
            break;
        /* Wait for the program to go idle, but never longer than the interval. */
        for (;;) {
            const uint64_t u64Seen = pSyncer->u64Written;
            const auto tDue = std::max(tLast + kSyncInterval, std::chrono::steady_clock::now());
            if (pSyncer->bStop)
                break;
            pSyncer->cv.wait_until(lk, std::min(tDue, std::chrono::steady_clock::now() + kIdleDelay),
                                   [&] { return pSyncer->bStop || pSyncer->u64Written != u64Seen; });
            if (pSyncer->u64Written == u64Seen || std::chrono::steady_clock::now() >= tDue)
                break;
        }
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
        pSyncer->cv.notify_all();
    }
}

void StopAtExit(void) { VukoJournal_Uninitialize(); }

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
    pSyncer->u64Written++;
    pSyncer->cv.notify_all();
}

/* ---- records -------------------------------------------------------------- */

void Frame(VukoJournalWriter &Out, const VukoJournalWriter &Record)
{
    Out.Put<uint32_t>((uint32_t)Record.strBytes.size());
    Out.Put<uint32_t>(VukoJournal_Crc32(Record.strBytes.data(), Record.strBytes.size()));
    Out.strBytes.append(Record.strBytes);
}

bool AppendAll(int fd, const std::string &strBytes)
{
    const char *p = strBytes.data();
    size_t n = strBytes.size();
    while (n > 0) {
        ssize_t k = write(fd, p, n);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        p += k;
        n -= (size_t)k;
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
void WriteSource(VukoJournalWriter &Out, uint32_t uiId, VukoChannelSet *pSet,
                 VukoPluginDesc *pPlugin, VukoOpenHandle *pHandle, const VukoFileIdentity &Id)
{
    VukoJournalWriter R;
    R.Put<uint8_t>(VUKO_JREC_SOURCE);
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
    Frame(Out, R);
}

/* The block's record; its checksum follows from the sync thread, which
 * reads the samples back off the editing thread. */
void WriteBlock(VukoJournalWriter &Out, VukoSampleBlock *pBlock, JournalFile &File)
{
    VukoJournalWriter R;
    R.Put<uint8_t>(VUKO_JREC_BLOCK);
    R.Put<uint64_t>(VukoBlock_Serial(pBlock));
    R.Put<int64_t>(VukoBlock_Slot(pBlock));
    R.Put<int32_t>(VukoBlock_BytesPerSample(pBlock));
    R.Put<int64_t>(VukoBlock_Length(pBlock));
    Frame(Out, R);
    std::lock_guard<std::mutex> lk(File.mtxPending);
    File.aPending.push_back({VukoBlock_Serial(pBlock), VukoBlock_Slot(pBlock),
                             VukoBlock_Length(pBlock) * VukoBlock_BytesPerSample(pBlock)});
}

/* The id of a file chunk's source; a handle met for the first time, or
 * the set's own handle after a save replaced its file, gets a record. */
uint32_t SourceId(Journal &J, VukoChannelSet *pSet, const VukoChunk *c, VukoJournalWriter &Out)
{
    const bool bOwn = c->pOpenHandle == pSet->pOpenHandle;
    const VukoFileIdentity &Now = VukoChannelSetPrivateOf(pSet)->OpenedFile;
    auto it = J.aSources.find(c->pOpenHandle);
    if (it != J.aSources.end() &&
        (!bOwn || memcmp(&it->second.Identity, &Now, sizeof(Now)) == 0))
        return it->second.uiId;
    VukoFileIdentity Id;
    memset(&Id, 0, sizeof(Id));
    if (bOwn)
        Id = Now;
    const uint32_t uiId = J.uiNextSource++;
    J.aSources[c->pOpenHandle] = Source{uiId, Id};
    WriteSource(Out, uiId, pSet, c->pPlugin, c->pOpenHandle, Id);
    return uiId;
}

/* Channel keys of the live channels (new ones for new channels). */
std::vector<uint64_t> KeysOf(Journal &J, VukoChannelSet *pSet)
{
    std::unordered_map<VukoChannel *, uint64_t> aKept;
    std::vector<uint64_t> aKeys;
    for (VukoChannel *p = pSet->pChannelListHead; p; p = p->pNext) {
        auto it = J.aKeys.find(p);
        const uint64_t u64 = it != J.aKeys.end() ? it->second : J.u64NextKey++;
        aKept[p] = u64;
        aKeys.push_back(u64);
    }
    J.aKeys.swap(aKept);
    return aKeys;
}

/* The records of the present state (with the source and block records it
 * needs first) in Out. Under JournalLock; takes the chunk locks. */
void WriteState(Journal &J, VukoChannelSet *pSet, VukoJournalKind Kind, const char *pchName,
                VukoJournalWriter &Out)
{
    const std::vector<uint64_t> aKeys = KeysOf(J, pSet);
    VukoJournalWriter S;
    S.Put<uint8_t>(VUKO_JREC_STATE);
    S.Put<uint8_t>(Kind);
    S.PutText(pchName ? pchName : "");
    S.Put<int32_t>(pSet->bModified ? 1 : 0);
    S.PutText(pSet->achName);
    S.PutText(pSet->achFileName);
    PutFormat(S, pSet->Format);
    PutKeys(S, pSet->pFormatKeys);
    S.Put<uint32_t>((uint32_t)aKeys.size());
    size_t i = 0;
    for (VukoChannel *pChannel = pSet->pChannelListHead; pChannel; pChannel = pChannel->pNext, i++) {
        VukoRequestMutexSem(pChannel->hmtxChunks, SEM_INDEFINITE_WAIT);
        S.Put<uint64_t>(aKeys[i]);
        S.PutText(pChannel->achName);
        PutFormat(S, pChannel->Format);
        S.Put<int64_t>(pChannel->i64Length);
        uint32_t uiChunks = 0;
        for (VukoChunk *c = pChannel->pChunkListHead; c; c = c->pNext)
            uiChunks++;
        S.Put<uint32_t>(uiChunks);
        for (VukoChunk *c = pChannel->pChunkListHead; c; c = c->pNext) {
            S.Put<int32_t>(c->iChunkType);
            S.Put<int64_t>(c->i64StartPos);
            S.Put<int64_t>(c->i64EndPos);
            S.Put<int32_t>(c->iChannelNum);
            S.Put<int64_t>(c->i64FilePos);
            if (VukoSampleBlock *pBlock = VukoChunk_Block(c)) {
                VukoBlock_Seal(pBlock);
                if (J.aBlocks.insert(VukoBlock_Serial(pBlock)).second)
                    WriteBlock(Out, pBlock, *J.pFile);
                S.Put<uint64_t>(VukoBlock_Serial(pBlock));
            } else if (c->pOpenHandle) {
                S.Put<uint64_t>(SourceId(J, pSet, c, Out));
            } else {
                S.Put<uint64_t>(0);
            }
        }
        VukoReleaseMutexSem(pChannel->hmtxChunks);
    }
    Frame(Out, S);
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
    VukoJournalWriter Out;
    if (bHeader) {
        VukoJournalWriter H;
        H.Put<uint8_t>(VUKO_JREC_HEADER);
        H.PutText(VUKO_JOURNAL_MAGIC);
        H.Put<int64_t>((int64_t)getpid());
        Frame(Out, H);
    }
    WriteState(J, pSet, Kind, pchName, Out);
    if (!AppendAll(J.pFile->fd, Out.strBytes)) {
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

void VukoJournal_NoteStepBegins(VukoChannelSet *pChannelSet)
{
    if (!pChannelSet || !bEnabled.load())
        return;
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
}

void VukoJournal_Flush(void)
{
    std::unique_lock<std::mutex> lk(pSyncer->mtx);
    if (!pSyncer->bRunning)
        return;
    pSyncer->cv.notify_all();
    pSyncer->cv.wait(lk, [] { return pSyncer->u64Written == pSyncer->u64Synced; });
    lk.unlock();
    SyncBlocks();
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
