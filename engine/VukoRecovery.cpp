/* Recovery from a crashed run's journals: reading them, checking sources
 * and blocks, and rebuilding the channel-sets with their history. */
#include "VukoRecovery.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>

#include "VukoChannelSets.h"
#include "VukoChannelSetsInternal.h"
#include "VukoChunks.h"
#include "VukoFiles.h"
#include "VukoHistory.h"
#include "VukoJournal.h"
#include "VukoJournalCodec.h"
#include "VukoKeys.h"
#include "VukoLog.h"
#include "VukoPlatform.h"
#include "VukoPlugins.h"
#include "VukoSampleBlocks.h"
#include "VukoScratchStore.h"
#include "VukoScreenHooks.h"

namespace {

/* A record larger than this is damage, not a record. */
constexpr uint32_t kMaxRecordBytes = 256u << 20;

// What the journal noted about one source file when it was opened. OpenSource compares the
// identity with the file as it is now and the four format fields with what the plugin reports on
// reopening.
struct SourceRecord {
    std::string strPath;
    VukoFileIdentity Identity{};
    std::string strPlugin;
    int32_t iFrequency = 0, iBits = 0, iIsSigned = 0, iChannels = 0;
};

// One sample block in the crashed run's blocks file. The slot gives its place, at byte i64Slot *
// VUKO_SCRATCH_SLOT_BYTES, while i64Length counts samples, not bytes. The two kinds of checksum
// are computed by different functions, so bFolded has to travel with the value.
struct BlockRecord {
    int64_t i64Slot = -1;
    VukoBlockForm Form{0, 0};
    int64_t i64Length = 0;
    bool bChecked = false; /* a checksum was recorded */
    bool bFolded = false;  /* taken as written (FoldChecksum), else read back (BlockHash) */
    uint64_t u64Checksum = 0;
};

// A chunk as journaled, with a number in place of the handle or block pointer. Rebuild::Chunks
// turns that number back into a pointer through Materials.
struct ChunkRecord {
    int32_t iType = 0;
    int64_t i64Start = 0, i64End = -1;
    int32_t iChannelNum = 0;
    int64_t i64FilePos = 0;
    uint64_t u64Ref = 0; /* source id (file chunk) or block serial (memory chunk) */
};

// A channel within one state. The key identifies the same channel from state to state:
// ParseStateChange finds the earlier chunks by it and Rebuild finds the live channel by it, so
// renaming or reordering channels does not break the link.
struct ChannelRecord {
    uint64_t u64Key = 0;
    std::string strName;
    VukoFormat Format{};
    int64_t i64Length = 0;
    std::vector<ChunkRecord> aChunks;
};

// One complete state of a channel-set. A record that holds just a change is expanded while it is
// parsed, so later code can use any state without looking at the one before it.
struct StateRecord {
    uint8_t uKind = 0;
    std::string strStep;
    bool bModified = false;
    std::string strSetName, strFileName;
    VukoFormat Format{};
    std::string strKeys;
    std::vector<ChannelRecord> aChannels;
};

// Everything readable from one journal. The states stand in the order they were written, and the
// rest of the code refers to them by their index in aStates.
struct ParsedJournal {
    std::string strPath;
    bool bValid = false; /* a header was found */
    std::map<uint32_t, SourceRecord> aSources;
    std::map<uint64_t, BlockRecord> aBlocks;
    std::vector<StateRecord> aStates;
    int32_t iStepsLost = 0;

    // The name shown to the user, taken from the newest state. The file name is used when a source
    // with that path was journaled; otherwise the set's own name is used. Empty without states.
    std::string DisplayName() const
    {
        if (aStates.empty())
            return "";
        const StateRecord &S = aStates.back();
        for (const auto &[id, R] : aSources)
            if (R.strPath == S.strFileName)
                return S.strFileName;
        return S.strSetName;
    }
};

// The order of the reads is the layout of the record, so these three lines cannot be rearranged.
VukoFormat GetFormat(VukoJournalReader &R)
{
    VukoFormat F{};
    F.iFrequency = R.Get<int32_t>();
    F.iBits = R.Get<int32_t>();
    F.iIsSigned = R.Get<int32_t>();
    return F;
}

/* Source ids whose record equals an earlier one (one file read through
 * several handles), with that one's id: the file is opened once. */
using SameSources = std::map<uint32_t, uint32_t>;

/* The fields of a state record before its channels. */
void ParseStateHead(VukoJournalReader &R, StateRecord &S)
{
    // The order of the reads is the record's layout. No result is returned: a record that ends too
    // early shows in R.bOk, which ParseState and ParseStateChange test at their end.
    S.uKind = R.Get<uint8_t>();
    S.strStep = R.GetText();
    S.bModified = R.Get<int32_t>() != 0;
    S.strSetName = R.GetText();
    S.strFileName = R.GetText();
    S.Format = GetFormat(R);
    S.strKeys = R.GetText();
}

/* A channel's fields before its chunks. */
void ParseChannelHead(VukoJournalReader &R, ChannelRecord &C)
{
    C.u64Key = R.Get<uint64_t>();
    C.strName = R.GetText();
    C.Format = GetFormat(R);
    C.i64Length = R.Get<int64_t>();
}

/* uiChunks chunks appended to C (fewer when the record ends first). */
void ParseChunks(VukoJournalReader &R, uint32_t uiChunks, const SameSources &aSame,
                 ChannelRecord &C)
{
    // The count comes straight from the record. Testing R.bOk on each pass ends the loop as soon
    // as the payload runs out, however large the count is.
    for (uint32_t k = 0; R.bOk && k < uiChunks; k++) {
        ChunkRecord c;
        c.iType = R.Get<int32_t>();
        c.i64Start = R.Get<int64_t>();
        c.i64End = R.Get<int64_t>();
        c.iChannelNum = R.Get<int32_t>();
        c.i64FilePos = R.Get<int64_t>();
        c.u64Ref = R.Get<uint64_t>();
        // The number is a source id in file chunks alone; in memory chunks it is a block serial
        // and must not be translated. The range test keeps the cast from cutting a large number
        // down to some other source's id.
        if (c.iType == VUKO_CHUNKTYPE_FILE && c.u64Ref <= UINT32_MAX) {
            auto it = aSame.find((uint32_t)c.u64Ref);
            if (it != aSame.end())
                c.u64Ref = it->second;
        }
        // A chunk whose fields ran past the end of the record is dropped, not stored half filled.
        if (R.bOk)
            C.aChunks.push_back(c);
    }
}

// Parses a state that lists all of its chunks. Bytes left over after the last channel make it fail
// just as missing ones do, because either means the record does not have the expected layout.
bool ParseState(VukoJournalReader &R, const SameSources &aSame, StateRecord &S)
{
    ParseStateHead(R, S);
    const uint32_t uiChannels = R.Get<uint32_t>();
    for (uint32_t i = 0; R.bOk && i < uiChannels; i++) {
        ChannelRecord C;
        ParseChannelHead(R, C);
        ParseChunks(R, R.Get<uint32_t>(), aSame, C);
        S.aChannels.push_back(std::move(C));
    }
    return R.bOk && R.n == 0;
}

/* A state recorded as its change from Last: each channel keeps the first
 * and last chunks of Last's channel with its key (the last ones moved by
 * the change of the length) around those the record lists. */
bool ParseStateChange(VukoJournalReader &R, const StateRecord &Last, const SameSources &aSame,
                      StateRecord &S)
{
    ParseStateHead(R, S);
    const uint32_t uiChannels = R.Get<uint32_t>();
    for (uint32_t i = 0; R.bOk && i < uiChannels; i++) {
        ChannelRecord C;
        ParseChannelHead(R, C);
        const uint32_t uiFirst = R.Get<uint32_t>(), uiLast = R.Get<uint32_t>();
        const ChannelRecord *pWas = nullptr;
        for (const ChannelRecord &W : Last.aChannels)
            if (W.u64Key == C.u64Key)
                pWas = &W;
        // A channel that Last did not have counts as having no chunks, so the test below accepts
        // it only when the record keeps none from before.
        const size_t nWas = pWas ? pWas->aChunks.size() : 0;
        // The sum is taken in 64 bits so that two large counts cannot wrap to a small one. Staying
        // within nWas also keeps the first and last parts from overlapping and the index nWas -
        // uiLast from going below zero.
        if (!R.bOk || (uint64_t)uiFirst + uiLast > nWas)
            return false;
        if (pWas)
            C.aChunks.assign(pWas->aChunks.begin(), pWas->aChunks.begin() + uiFirst);
        // The new chunks go between the kept parts. With five old chunks, uiFirst 2, uiLast 2 and
        // three listed, the result is old 0 and 1, the three new ones, then old 3 and 4.
        ParseChunks(R, R.Get<uint32_t>(), aSame, C);
        // Everything behind the edit moves by the growth of the channel: from length 1000 to 1200
        // the kept last chunks move by 200. Their i64FilePos stays, since they still read the same
        // place of the source.
        const int64_t i64Shift = pWas ? C.i64Length - pWas->i64Length : 0;
        for (size_t k = nWas - uiLast; k < nWas; k++) {
            ChunkRecord c = pWas->aChunks[k];
            c.i64Start += i64Shift;
            c.i64End += i64Shift;
            C.aChunks.push_back(c);
        }
        S.aChannels.push_back(std::move(C));
    }
    return R.bOk && R.n == 0;
}

/* One framed record at p (n bytes left): its payload, or false. */
bool NextFrame(const char *p, size_t n, const char **ppPayload, uint32_t *pcb)
{
    // A frame is four bytes of payload length, four bytes of CRC and the payload. Fewer than eight
    // bytes cannot hold one, and this test also keeps n - 8 below from wrapping.
    if (n < 8)
        return false;
    uint32_t cb, uiCrc;
    memcpy(&cb, p, 4);
    memcpy(&uiCrc, p + 4, 4);
    // The length is checked against the bytes at hand before the CRC runs over them. An empty
    // payload is refused because callers read its first byte as the record type.
    if (cb == 0 || cb > kMaxRecordBytes || cb > n - 8 || VukoJournal_Crc32(p + 8, cb) != uiCrc)
        return false;
    *ppPayload = p + 8;
    *pcb = cb;
    return true;
}

/* Steps behind damage: the records that can still be told apart after it
 * (the damaged one counts as one). */
int32_t CountStepsBehind(const std::string &strBytes, size_t iFrom)
{
    int32_t iSteps = 1;
    // After damage the record boundaries are unknown, so each byte position is tried in turn until
    // a plausible length and a matching CRC are found together.
    for (size_t i = iFrom + 1; i + 8 <= strBytes.size(); i++) {
        const char *pPayload = nullptr;
        uint32_t cb;
        if (!NextFrame(strBytes.data() + i, strBytes.size() - i, &pPayload, &cb))
            continue;
        // Sources, blocks and checksums are stepped over without counting, as one step of the user
        // may write several of them but ends in one state.
        if ((uint8_t)pPayload[0] == VUKO_JREC_STATE ||
            (uint8_t)pPayload[0] == VUKO_JREC_STATE_CHANGE)
            iSteps++;
        // The loop's own increment adds the missing one: a frame at 100 with a 40-byte payload
        // sets i to 147, and the search goes on at 148.
        i += 8 + cb - 1;
    }
    return iSteps;
}

// Appends the file's bytes to the string. False means it could not be opened, which includes a
// symbolic link in its place. A read error later on ends the reading like the end of the file
// does, and the parser then works with the bytes so far.
bool ReadWholeFile(const std::string &strPath, std::string *pstrBytes)
{
    int fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    char ab[65536];
    for (;;) {
        ssize_t n = read(fd, ab, sizeof(ab));
        // A signal may interrupt the read before any byte arrives; that is no end of the file, so
        // it is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        pstrBytes->append(ab, (size_t)n);
    }
    close(fd);
    return true;
}

// Reads the records in order up to the first one that is broken, of unknown type or out of place.
// A step is written as a batch: its new sources and blocks first, then the state that uses them.
// When reading stops inside a batch, that batch's records are taken out again and the states
// before it stay usable.
ParsedJournal ParseJournal(const std::string &strPath)
{
    ParsedJournal J;
    J.strPath = strPath;
    std::string strBytes;
    if (!ReadWholeFile(strPath, &strBytes))
        return J;
    size_t i = 0;
    bool bPendingRecords = false; /* sources or blocks not yet followed by their state */
    size_t iBatchStart = 0;
    std::vector<uint32_t> aBatchSources;
    std::vector<uint64_t> aBatchBlocks;
    std::map<uint64_t, uint64_t> aChecksums; /* may come before or after the block's record */
    // A journal may name one file under several ids. The record's bytes without the id serve as
    // the key, so path, identity, plugin and format all have to agree before two ids are taken as
    // one.
    std::map<std::string, uint32_t> aSourceIds; /* by the record's fields after the id */
    SameSources aSame;
    // Run at the ways out after the header and not per record, since a checksum may stand before
    // or after its block. Blocks that carry a folded checksum keep it; the separate ones come from
    // a different function and would not match.
    auto ApplyChecksums = [&] {
        for (auto &[u, B] : J.aBlocks) {
            if (B.bFolded)
                continue;
            auto it = aChecksums.find(u);
            B.bChecked = it != aChecksums.end();
            B.u64Checksum = B.bChecked ? it->second : 0;
        }
    };
    while (i < strBytes.size()) {
        const char *pPayload = nullptr;
        uint32_t cb;
        // A bad frame gives an empty reader and type 0, so it falls through to the last branch and
        // is handled like a record of unknown type.
        bool bOk = NextFrame(strBytes.data() + i, strBytes.size() - i, &pPayload, &cb);
        VukoJournalReader R(pPayload, bOk ? cb : 0);
        const uint8_t uType = bOk ? R.Get<uint8_t>() : 0;
        // The first record has to be the header. Anything else leaves bValid false, and
        // HasUnsavedWork then passes the whole journal over.
        if (bOk && !J.bValid) {
            bOk = uType == VUKO_JREC_HEADER && R.GetText() == VUKO_JOURNAL_MAGIC;
            if (!bOk)
                return J;
            J.bValid = true;
        } else if (bOk && uType == VUKO_JREC_SOURCE) {
            const uint32_t uiId = R.Get<uint32_t>();
            SourceRecord S;
            S.strPath = R.GetText();
            S.Identity.ulDevice = R.Get<uint64_t>();
            S.Identity.ulInode = R.Get<uint64_t>();
            S.Identity.i64Size = R.Get<int64_t>();
            S.Identity.i64MTimeSec = R.Get<int64_t>();
            S.Identity.i64MTimeNsec = R.Get<int64_t>();
            // Device and inode both zero mean that no identity was recorded. OpenSource refuses
            // such a source, because nothing could show that the file is still the same.
            S.Identity.bValid = S.Identity.ulInode != 0 || S.Identity.ulDevice != 0;
            S.strPlugin = R.GetText();
            S.iFrequency = R.Get<int32_t>();
            S.iBits = R.Get<int32_t>();
            S.iIsSigned = R.Get<int32_t>();
            S.iChannels = R.Get<int32_t>();
            bOk = R.bOk && R.n == 0;
            if (bOk) {
                /* The fields after the type and the id (a whole record has them). */
                const std::string strRecord(pPayload + 5, cb - 5);
                auto itEarlier = aSourceIds.find(strRecord);
                if (itEarlier != aSourceIds.end() && itEarlier->second != uiId) {
                    // If source 7 has the same fields as source 2, 7 is noted as standing for 2
                    // and not stored. ParseChunks then rewrites references to 7 as 2, so one
                    // handle serves both.
                    aSame[uiId] = itEarlier->second;
                } else {
                    J.aSources[uiId] = S;
                    aSourceIds.emplace(strRecord, uiId);
                    aBatchSources.push_back(uiId);
                }
            }
        } else if (bOk && (uType == VUKO_JREC_BLOCK || uType == VUKO_JREC_SUMMED_BLOCK)) {
            const uint64_t u64Serial = R.Get<uint64_t>();
            BlockRecord B;
            B.i64Slot = R.Get<int64_t>();
            B.Form = VukoJournal_FormOfCode(R.Get<int32_t>());
            B.i64Length = R.Get<int64_t>();
            if (uType == VUKO_JREC_SUMMED_BLOCK) {
                B.u64Checksum = R.Get<uint64_t>();
                B.bChecked = B.bFolded = true;
            }
            // The length in samples is turned into bytes before it is held against the slot: 1000
            // samples of 4 bytes need 4000. The form is tested first, as the multiplication uses
            // its byte count.
            bOk = R.bOk && R.n == 0 && VukoBlock_IsForm(B.Form) && B.i64Slot >= 0 &&
                  B.i64Length >= 0 &&
                  B.i64Length * B.Form.iBytesPerSample <= VUKO_SCRATCH_SLOT_BYTES;
            if (bOk) {
                J.aBlocks[u64Serial] = B;
                aBatchBlocks.push_back(u64Serial);
            }
        } else if (bOk && uType == VUKO_JREC_BLOCKSUM) {
            // The block with this serial may not have been read yet, so the sum is kept aside for
            // ApplyChecksums. A later sum for the same serial replaces the earlier one.
            const uint64_t u64Serial = R.Get<uint64_t>();
            const uint64_t u64Sum = R.Get<uint64_t>();
            bOk = R.bOk && R.n == 0;
            if (bOk)
                aChecksums[u64Serial] = u64Sum;
        } else if (bOk && uType == VUKO_JREC_STATE) {
            StateRecord S;
            bOk = ParseState(R, aSame, S);
            if (bOk)
                J.aStates.push_back(std::move(S));
        } else if (bOk && uType == VUKO_JREC_STATE_CHANGE) {
            StateRecord S;
            // A change is relative to the state parsed just before it, so it cannot be the first
            // one. S is filled separately and appended afterwards, because the previous state is
            // still being read from aStates.
            bOk = !J.aStates.empty() && ParseStateChange(R, J.aStates.back(), aSame, S);
            if (bOk)
                J.aStates.push_back(std::move(S));
        } else {
            bOk = false;
        }
        if (!bOk) {
            // The count starts at the beginning of the open batch when there is one, since its
            // sources and blocks are lost together with the state they were written for.
            J.iStepsLost = CountStepsBehind(strBytes, bPendingRecords ? iBatchStart : i);
            /* The records of the broken batch name nothing complete. */
            for (uint32_t u : aBatchSources)
                J.aSources.erase(u);
            for (uint64_t u : aBatchBlocks)
                J.aBlocks.erase(u);
            ApplyChecksums();
            return J;
        }
        // A checksum neither opens nor closes a batch. If it did, a journal ending in a lone
        // checksum would be reported as having lost a step.
        if (uType == VUKO_JREC_BLOCKSUM) {
            /* written on its own, between batches */
        } else if (uType == VUKO_JREC_STATE || uType == VUKO_JREC_STATE_CHANGE ||
                   uType == VUKO_JREC_HEADER) {
            // The state is complete, so the records before it are now in use and a later error
            // must not remove them.
            bPendingRecords = false;
            aBatchSources.clear();
            aBatchBlocks.clear();
        } else if (!bPendingRecords) {
            bPendingRecords = true;
            iBatchStart = i;
        }
        i += 8 + cb;
    }
    // The journal ended cleanly but between a batch's records and its state, as when the run died
    // while writing a step. That one step is lost and its records are dropped.
    if (bPendingRecords) {
        J.iStepsLost = 1;
        for (uint32_t u : aBatchSources)
            J.aSources.erase(u);
        for (uint64_t u : aBatchBlocks)
            J.aBlocks.erase(u);
    }
    ApplyChecksums();
    return J;
}

// The journals of a folder, ordered by the number after the prefix and then by path. Directory
// order is not defined, and sorting by name alone would put 10 before 2.
std::vector<std::string> JournalsOf(const std::string &strFolder)
{
    std::vector<std::pair<long long, std::string>> a;
    if (DIR *pDir = opendir(strFolder.c_str())) {
        const size_t n = strlen(VUKO_JOURNAL_PREFIX);
        while (struct dirent *pEntry = readdir(pDir))
            if (!strncmp(pEntry->d_name, VUKO_JOURNAL_PREFIX, n))
                a.push_back({atoll(pEntry->d_name + n), strFolder + "/" + pEntry->d_name});
        closedir(pDir);
    }
    std::sort(a.begin(), a.end());
    std::vector<std::string> aPaths;
    for (auto &[k, s] : a)
        aPaths.push_back(s);
    return aPaths;
}

/* Whether a journal's last complete state has unsaved changes. */
bool HasUnsavedWork(const ParsedJournal &J)
{
    // Asked both when offers are made and when they are recovered, so the names in the question
    // and the journals rebuilt follow the same rule. A journal whose newest state is saved is
    // passed over.
    return J.bValid && !J.aStates.empty() && J.aStates.back().bModified;
}

// Removes a flat folder. Subdirectories are not entered, and rmdir succeeds on an empty folder
// only, so whatever could not be unlinked keeps the folder in place. The names are unlinked
// relative to the opened directory.
void RemoveFolderAndFiles(const std::string &strFolder)
{
    if (DIR *pDir = opendir(strFolder.c_str())) {
        while (struct dirent *pEntry = readdir(pDir))
            if (strcmp(pEntry->d_name, ".") && strcmp(pEntry->d_name, ".."))
                unlinkat(dirfd(pDir), pEntry->d_name, 0);
        closedir(pDir);
    }
    rmdir(strFolder.c_str());
}

/* Locks of the offered folders, by folder. */
std::mutex mtxOffers;
// The value is the open descriptor of the folder's lock file. The lock lasts as long as that
// descriptor is open; mtxOffers guards the map.
std::map<std::string, int> aOfferLocks;

// Claims a crashed run's folder for this process; true also when it is already held. That case
// needs the map: flock belongs to the open file, so opening the lock file a second time and
// locking it would be refused even within one process.
bool LockFolder(const std::string &strFolder)
{
    std::lock_guard<std::mutex> lk(mtxOffers);
    if (aOfferLocks.count(strFolder))
        return true;
    int fd = open((strFolder + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    // Does not wait. A folder that another process is working on is left to it.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    aOfferLocks[strFolder] = fd;
    return true;
}

// Closing the descriptor gives up the lock. A folder that is not held is ignored, and the folder
// itself may already have been removed.
void UnlockFolder(const std::string &strFolder)
{
    std::lock_guard<std::mutex> lk(mtxOffers);
    auto it = aOfferLocks.find(strFolder);
    if (it == aOfferLocks.end())
        return;
    close(it->second);
    aOfferLocks.erase(it);
}

/* ---- rebuilding ----------------------------------------------------------- */

struct OpenedSource {
    VukoPluginDesc *pPlugin = nullptr;
    VukoOpenHandle *pHandle = nullptr;
};

/* Opens a source again; false (with the reason) when it changed, is
 * missing or its plugin reads it otherwise now. */
bool OpenSource(const SourceRecord &S, OpenedSource *pOpened, std::string *pstrWhy)
{
    // The checks go from cheap to costly, and the plugin is not asked to open a file whose
    // identity differs. The returns use the comma operator: the reason is stored first, then false
    // is returned.
    VukoFileIdentity Now;
    if (!VukoQueryFileIdentity(S.strPath.c_str(), &Now))
        return *pstrWhy = S.strPath + " is missing", false;
    if (!S.Identity.bValid || !VukoSameFileIdentity(&S.Identity, &Now))
        return *pstrWhy = S.strPath + " was changed", false;
    // The plugin is looked up by its recorded name and not chosen automatically, since another
    // plugin might deliver different samples for the same file positions.
    VukoPluginDesc *pPlugin = VukoPlugins_FindByName(S.strPlugin.c_str());
    if (!pPlugin || pPlugin->iPluginType != VUKO_PLUGIN_TYPE_IMPORT ||
        !pPlugin->TypeSpecific.Import.fnOpen)
        return *pstrWhy = S.strPath + " cannot be read (no plugin \"" + S.strPlugin + "\")", false;
    VukoOpenHandle *pHandle = pPlugin->TypeSpecific.Import.fnOpen(
        S.strPath.c_str(), VUKO_OPEN_REAL, VukoScreenHooks_QueryMainClientWindow());
    if (!pHandle)
        return *pstrWhy = S.strPath + " cannot be opened", false;
    // The journaled chunks hold sample positions and channel numbers that make sense for the
    // recorded format alone. With any of the four values different, they would point at the wrong
    // samples.
    if (pHandle->iFrequency != S.iFrequency || pHandle->iBits != S.iBits ||
        pHandle->iIsSigned != S.iIsSigned || pHandle->iChannels != S.iChannels) {
        // The key list hangs on the handle, so it has to be freed while the handle still exists.
        DeleteAllKeys(&pHandle->pFormatKeys);
        pPlugin->TypeSpecific.Import.fnClose(pHandle);
        return *pstrWhy = S.strPath + " is read in another format now", false;
    }
    pOpened->pPlugin = pPlugin;
    pOpened->pHandle = pHandle;
    return true;
}

/* The samples of a block of the crashed run's blocks file in a new block
 * of this process; NULL when they are not those that were written. */
VukoSampleBlock *CopyBlock(int fdBlocks, const BlockRecord &B)
{
    const int64_t cb = B.i64Length * B.Form.iBytesPerSample;
    // At least one element is allocated, so that a null pointer means failure here and a block of
    // length zero still works.
    std::unique_ptr<uint8_t[]> pBytes(new (std::nothrow) uint8_t[(size_t)(cb > 0 ? cb : 1)]);
    std::unique_ptr<VukoSample[]> pSamples(
        new (std::nothrow) VukoSample[(size_t)(B.i64Length > 0 ? B.i64Length : 1)]);
    if (!pBytes || !pSamples)
        return nullptr;
    // Slot 3 starts at three times the slot size. A short read, as from a blocks file that was cut
    // off, makes the block unusable.
    if (cb > 0 && pread(fdBlocks, pBytes.get(), (size_t)cb, B.i64Slot * VUKO_SCRATCH_SLOT_BYTES) != cb)
        return nullptr;
    // The checksum covers the packed bytes as stored, so it is compared before unpacking. A block
    // without a recorded checksum is accepted as read.
    if (B.bChecked && (B.bFolded ? VukoJournal_FoldChecksum(0, 0, pBytes.get(), cb)
                                 : VukoJournal_BlockHash(pBytes.get(), (size_t)cb)) != B.u64Checksum)
        return nullptr;
    VukoBlock_Unpack(B.Form, pBytes.get(), B.i64Length, pSamples.get());
    VukoSampleBlock *pBlock = VukoBlock_CreateInForm(B.Form);
    if (!pBlock)
        return nullptr;
    // The samples are packed again into a block of the same form. On failure the new block is
    // released here, since the caller gets only NULL.
    if (VukoBlock_Append(pBlock, pSamples.get(), B.i64Length) != VUKO_NO_ERROR) {
        VukoBlock_Release(pBlock);
        return nullptr;
    }
    VukoBlock_Seal(pBlock);
    return pBlock;
}

/* What the states of one journal need and what of it is at hand. */
struct Materials {
    // Blocks and sources are owned differently. The destructor releases the block references, but
    // opened sources are not closed by it: RecoverJournal has to close each one or hand it over to
    // the channel-set or its history.
    std::map<uint32_t, OpenedSource> aSources;
    std::map<uint32_t, std::string> aBadSources; /* with the reason */
    std::map<uint64_t, VukoSampleBlock *> aBlocks;
    std::set<uint64_t> aBadBlocks;

    ~Materials()
    {
        for (auto &[u, p] : aBlocks)
            VukoBlock_Release(p);
    }
    // True when every file chunk has an opened source and every memory chunk a copied block.
    // Chunks of other types need nothing. Rebuild::Chunks looks both up with at(), which throws on
    // a missing entry, so states have to pass this test first.
    bool Usable(const StateRecord &S) const
    {
        for (const ChannelRecord &C : S.aChannels)
            for (const ChunkRecord &c : C.aChunks) {
                if (c.iType == VUKO_CHUNKTYPE_FILE && !aSources.count((uint32_t)c.u64Ref))
                    return false;
                if (c.iType == VUKO_CHUNKTYPE_MEMORY && !aBlocks.count(c.u64Ref))
                    return false;
            }
        return true;
    }
    /* The first reason a state cannot be used. */
    std::string Why(const StateRecord &S) const
    {
        for (const ChannelRecord &C : S.aChannels)
            for (const ChunkRecord &c : C.aChunks) {
                if (c.iType == VUKO_CHUNKTYPE_FILE && aBadSources.count((uint32_t)c.u64Ref))
                    return aBadSources.at((uint32_t)c.u64Ref);
                if (c.iType == VUKO_CHUNKTYPE_MEMORY && !aBlocks.count(c.u64Ref))
                    return "samples written before the crash are damaged";
            }
        return "";
    }
};

// Collects the needs of all states before opening anything, so a source or block shared by many
// states is opened or copied once. Afterwards each needed source is in aSources or aBadSources,
// and each block in aBlocks or aBadBlocks.
void Gather(const ParsedJournal &J, int fdBlocks, Materials &M)
{
    std::set<uint32_t> aNeeded;
    std::set<uint64_t> aBlocks;
    for (const StateRecord &S : J.aStates)
        for (const ChannelRecord &C : S.aChannels)
            for (const ChunkRecord &c : C.aChunks) {
                if (c.iType == VUKO_CHUNKTYPE_FILE)
                    aNeeded.insert((uint32_t)c.u64Ref);
                else if (c.iType == VUKO_CHUNKTYPE_MEMORY)
                    aBlocks.insert(c.u64Ref);
            }
    for (uint32_t u : aNeeded) {
        auto it = J.aSources.find(u);
        // This reason stands when a state names a source id the journal has no record of;
        // otherwise OpenSource overwrites it with its own.
        std::string strWhy = "a file of the journal is unknown";
        OpenedSource O;
        if (it != J.aSources.end() && OpenSource(it->second, &O, &strWhy))
            M.aSources[u] = O;
        else
            M.aBadSources[u] = strWhy;
    }
    for (uint64_t u : aBlocks) {
        auto it = J.aBlocks.find(u);
        // Without a blocks file every block counts as bad, while states made of file chunks alone
        // can still be rebuilt.
        VukoSampleBlock *p = it != J.aBlocks.end() && fdBlocks >= 0 ? CopyBlock(fdBlocks, it->second)
                                                                    : nullptr;
        if (p)
            M.aBlocks[u] = p;
        else
            M.aBadBlocks.insert(u);
    }
}

void SetModified(VukoChannelSet *pSet)
{
    pSet->bModified = 1;
    for (VukoChannel *p = pSet->pChannelListHead; p; p = p->pNext)
        p->bModified = 1;
}

/* Rebuilding one channel-set's states in order. Called with the list lock. */
struct Rebuild {
    VukoChannelSet *pSet = nullptr;
    const Materials *pM = nullptr;
    // Kept from one state to the next, so a channel that lives through several states stays the
    // same object and the history sees it changed, not deleted and made anew.
    std::map<uint64_t, VukoChannel *> aChannels; /* by journal key */
    // The key block applied last, which lets SetKeys skip states that did not change the keys.
    std::string strKeys;

    // Builds the linked chunk list of one channel. NULL means failure or a channel without chunks;
    // Apply tells them apart by looking at C.aChunks. The caller owns the list.
    VukoChunk *Chunks(const ChannelRecord &C)
    {
        VukoChunk *pHead = nullptr, *pLast = nullptr;
        for (const ChunkRecord &r : C.aChunks) {
            VukoChunk *c = VukoChunk_New(r.iType, r.i64Start, r.i64End);
            if (!c) {
                VukoChunks_FreeList(&pHead);
                return nullptr;
            }
            c->iChannelNum = r.iChannelNum;
            c->i64FilePos = r.i64FilePos;
            if (r.iType == VUKO_CHUNKTYPE_FILE) {
                const OpenedSource &O = pM->aSources.at((uint32_t)r.u64Ref);
                c->pPlugin = O.pPlugin;
                c->pOpenHandle = O.pHandle;
            } else if (r.iType == VUKO_CHUNKTYPE_MEMORY) {
                VukoSampleBlock *pBlock = pM->aBlocks.at(r.u64Ref);
                // The extra reference lets the block outlive Materials, whose destructor gives up
                // its own reference when RecoverJournal returns.
                VukoBlock_AddRef(pBlock);
                VukoChunk_SetBlock(c, pBlock);
            }
            c->pPrev = pLast;
            (pLast ? pLast->pNext : pHead) = c;
            pLast = c;
        }
        return pHead;
    }

    // Replaces the set's keys by those packed in the block: a leading 32-bit number, which is read
    // past, then key and value texts in turn until the bytes are used up. A pair that is cut off
    // is not added.
    void SetKeys(const std::string &strBlock)
    {
        if (strBlock == strKeys)
            return;
        strKeys = strBlock;
        DeleteAllKeys(&pSet->pFormatKeys);
        VukoJournalReader R(strBlock.data(), strBlock.size());
        R.Get<int32_t>();
        while (R.bOk && R.n > 0) {
            std::string k = R.GetText(), v = R.GetText();
            if (!R.bOk)
                break;
            AddKey(&pSet->pFormatKeys, k.c_str(), v.c_str());
        }
    }

    // Makes the live channel-set equal to S: match the channels, delete the surplus, create the
    // missing, exchange the contents, then put the list in order. False when a channel or its
    // chunks could not be made.
    bool Apply(const StateRecord &S)
    {
        /* The channels a fresh channel-set came with take the first keys. */
        if (aChannels.empty()) {
            size_t i = 0;
            for (VukoChannel *p = pSet->pChannelListHead; p && i < S.aChannels.size(); p = p->pNext)
                aChannels[S.aChannels[i++].u64Key] = p;
        }
        // Channels whose key the state no longer has are deleted. One that DeleteChannel refuses
        // stays in the map, so it is still known in the next pass.
        std::set<uint64_t> aWanted;
        for (const ChannelRecord &C : S.aChannels)
            aWanted.insert(C.u64Key);
        for (auto it = aChannels.begin(); it != aChannels.end();) {
            if (!aWanted.count(it->first) && DeleteChannel(it->second) == VUKO_NO_ERROR)
                it = aChannels.erase(it);
            else
                ++it;
        }
        // This pass removes live channels that never got a key. If a fresh set came with two
        // channels and the first state has one, the second is deleted here.
        std::set<VukoChannel *> aKnown;
        for (auto &[k, p] : aChannels)
            aKnown.insert(p);
        for (VukoChannel *p = pSet->pChannelListHead; p;) {
            // The successor is read first because the channel may be gone after the call.
            VukoChannel *pNext = p->pNext;
            if (!aKnown.count(p))
                DeleteChannel(p);
            p = pNext;
        }
        std::vector<VukoChannel *> aOrder;
        for (const ChannelRecord &C : S.aChannels) {
            // For a new key this puts an empty entry into the map, and CreateChannel fills it in
            // place. On failure the entry is taken out again, so no null channel remains for later
            // states.
            VukoChannel *&pChannel = aChannels[C.u64Key];
            if (!pChannel &&
                CreateChannel(pSet, (VukoChannel *)VUKO_INSERT_LAST, C.strName.c_str(), &pChannel) !=
                    VUKO_NO_ERROR) {
                aChannels.erase(C.u64Key);
                return false;
            }
            VukoChunk *pChunks = Chunks(C);
            if (!pChunks && !C.aChunks.empty())
                return false;
            VukoRequestMutexSem(pChannel->hmtxChunks, SEM_INDEFINITE_WAIT);
            // The new list is built before the mutex is taken and the old one freed after it is
            // released. The lock is thus held just for the exchange, and pChunks holds the old
            // list afterwards.
            std::swap(pChannel->pChunkListHead, pChunks);
            pChannel->i64Length = C.i64Length;
            pChannel->Format = C.Format;
            VukoCopyCut(pChannel->achName, sizeof(pChannel->achName), C.strName.c_str());
            pChannel->bRedrawNeeded = 1;
            VukoReleaseMutexSem(pChannel->hmtxChunks);
            VukoChunks_FreeList(&pChunks);
            aOrder.push_back(pChannel);
        }
        // New channels were added at the end and old ones may have changed places, so the list is
        // linked anew in the order of the state.
        VukoChannel *pPrev = nullptr;
        for (VukoChannel *p : aOrder) {
            p->pPrev = pPrev;
            (pPrev ? pPrev->pNext : pSet->pChannelListHead) = p;
            pPrev = p;
        }
        (pPrev ? pPrev->pNext : pSet->pChannelListHead) = nullptr;
        pSet->Format = S.Format;
        VukoCopyCut(pSet->achName, sizeof(pSet->achName), S.strSetName.c_str());
        SetKeys(S.strKeys);
        // The set is as long as its longest channel: channels of 1000 and 1200 samples give 1200.
        int64_t L = 0;
        for (VukoChannel *p = pSet->pChannelListHead; p; p = p->pNext)
            L = std::max(L, p->i64Length);
        pSet->i64Length = L;
        pSet->bRedrawNeeded = 1;
        /* Unsaved, also in this run's journal should it crash too. */
        SetModified(pSet);
        return true;
    }

    /* The state as a step of the history. */
    void Step(const StateRecord &S, const std::string &strName)
    {
        // Apply runs between the two calls so that the history can take what it changes as one
        // step under this name. The step is ended even when Apply fails, so none stays open.
        VukoHistory_BeginStep(pSet, strName.c_str());
        Apply(S);
        VukoHistory_EndStep(pSet);
    }

    /* After the history restored a state: its channels are matched to the
     * state's keys again, in order (the history may have made or deleted
     * channels). */
    void Resync(const StateRecord &S)
    {
        // The old pointers may belong to channels the history has deleted, so the map is thrown
        // away whole. Matching by position works because Apply leaves the channels in the order of
        // the state.
        aChannels.clear();
        size_t i = 0;
        for (VukoChannel *p = pSet->pChannelListHead; p && i < S.aChannels.size(); p = p->pNext)
            aChannels[S.aChannels[i++].u64Key] = p;
    }
};

/* What the rebuilt history holds: the states of the undo steps and the
 * present one (aSteps, the first is the base), the redo steps in the
 * order they would be redone, each with its step's name, and the saved
 * state. A history state that cannot be rebuilt cuts the history there;
 * when the present state itself cannot, the latest state that can is
 * taken alone. */
struct Plan {
    // The numbers are indexes into ParsedJournal::aStates, and each name list runs parallel to its
    // index list.
    std::vector<size_t> aSteps, aRedo;
    std::vector<std::string> aNames, aRedoNames;
    // Index of the state written by the latest save, or -1 when the journal has none.
    int64_t i64Saved = -1;
    int64_t iMissed = 0;
    std::string strWhy;
};

/* An undo or a redo: the latest state of aFrom becomes the present one,
 * which goes to aTo (nothing when aFrom is empty). */
void StepAcross(std::vector<size_t> &aFrom, std::vector<size_t> &aTo, size_t *piNow)
{
    // With aFrom {0, 1} and the present state 2, the call leaves aFrom {0}, appends 2 to aTo and
    // makes 1 the present state.
    if (aFrom.empty())
        return;
    aTo.push_back(*piNow);
    *piNow = aFrom.back();
    aFrom.pop_back();
}

// Replays the kinds of the states to find which are undo steps, which are redo steps and which is
// present, then keeps what Materials can supply. For a base 0, steps 1 and 2 and then an undo,
// aSteps becomes {0, 1} and aRedo {2}; the undo's own record is not used.
Plan MakePlan(const ParsedJournal &J, const Materials &M)
{
    Plan P;
    const size_t n = J.aStates.size();
    std::vector<size_t> aUndo, aRedo;
    std::vector<std::string> aName(n);
    size_t iNow = 0;
    for (size_t i = 1; i < n; i++) {
        const StateRecord &S = J.aStates[i];
        switch (S.uKind) {
        case VUKO_JOURNAL_STEP:
            aUndo.push_back(iNow);
            // As in the history itself, a new step after an undo makes the undone steps
            // unreachable.
            aRedo.clear();
            iNow = i;
            aName[i] = S.strStep;
            break;
        case VUKO_JOURNAL_UNDO:
            StepAcross(aUndo, aRedo, &iNow);
            break;
        case VUKO_JOURNAL_REDO:
            StepAcross(aRedo, aUndo, &iNow);
            break;
        case VUKO_JOURNAL_SAVED:
            /* The same state, now over the saved file. */
            aName[i] = aName[iNow];
            iNow = i;
            P.i64Saved = (int64_t)i;
            break;
        default: /* cleared (or a base) */
            aUndo.clear();
            aRedo.clear();
            iNow = i;
            break;
        }
    }
    if (!M.Usable(J.aStates[iNow])) {
        P.strWhy = M.Why(J.aStates[iNow]);
        // Searches back from the newest record. With five states of which 2 is the latest usable,
        // two are missed; when none is usable, r ends at -1, all five are missed and aSteps stays
        // empty, which tells RecoverJournal to give up.
        int64_t r = (int64_t)n - 1;
        while (r >= 0 && !M.Usable(J.aStates[(size_t)r]))
            r--;
        P.iMissed = (int64_t)n - 1 - r;
        if (r >= 0) {
            P.aSteps = {(size_t)r};
            P.aNames = {""};
        }
        return P;
    }
    // The present state joins the undo list so that one backward walk covers both. If state 1 of
    // {0, 1, 2, 3} is unusable, the walk stops at 2: steps {2, 3} remain and two are missed, even
    // though 0 could be read, because steps have to join without a gap.
    aUndo.push_back(iNow);
    size_t iStart = aUndo.size() - 1;
    while (iStart > 0 && M.Usable(J.aStates[aUndo[iStart - 1]]))
        iStart--;
    if (iStart > 0)
        P.strWhy = M.Why(J.aStates[aUndo[iStart - 1]]);
    for (size_t i = iStart; i < aUndo.size(); i++) {
        P.aSteps.push_back(aUndo[i]);
        P.aNames.push_back(aName[aUndo[i]]);
    }
    // The step to redo next is at the back of aRedo, so the walk starts there. It stops at the
    // first unusable state, as the later ones could be reached only through it.
    for (size_t i = aRedo.size(); i-- > 0 && M.Usable(J.aStates[aRedo[i]]);) {
        P.aRedo.push_back(aRedo[i]);
        P.aRedoNames.push_back(aName[aRedo[i]]);
    }
    // The index names the first redo state that was not taken: with three of which one was taken,
    // it is 3 - 1 - 1 = 1. A reason already found on the undo side is kept.
    if (P.aRedo.size() < aRedo.size() && P.strWhy.empty())
        P.strWhy = M.Why(J.aStates[aRedo[aRedo.size() - 1 - P.aRedo.size()]]);
    P.iMissed = (int64_t)(iStart + aRedo.size() - P.aRedo.size());
    return P;
}

/* The source that becomes the channel-set's own file: the latest one of
 * its file name. 0 when none. */
uint32_t OwnSource(const ParsedJournal &J, const StateRecord &Last, const Materials &M)
{
    uint32_t uiOwn = 0;
    // The map runs in rising order of id and the loop does not stop early, so the highest matching
    // id wins.
    for (const auto &[u, S] : J.aSources)
        if (S.strPath == Last.strFileName && M.aSources.count(u))
            uiOwn = u;
    // If a channel-set with this file name is already open, the recovered one is built as a new
    // set instead, and the source serves just as a handle its chunks read from.
    if (uiOwn && VukoChannelSets_FindByFileName(Last.strFileName.c_str()))
        return 0;
    return uiOwn;
}

/* Rebuilds one journal's channel-set; false when nothing of it could be. */
bool RecoverJournal(const ParsedJournal &J, int fdBlocks, VukoRecoveryResult *pResult)
{
    const std::string strName = J.DisplayName();
    // Reported before anything is rebuilt, so the user learns of the loss even if the rest fails
    // as well.
    if (J.iStepsLost > 0) {
        pResult->iStepsLost += J.iStepsLost;
        pResult->aProblems.push_back(strName + ": the journal is damaged, " +
                                     std::to_string(J.iStepsLost) +
                                     (J.iStepsLost == 1 ? " step was lost" : " steps were lost"));
    }
    Materials M;
    Gather(J, fdBlocks, M);
    const Plan P = MakePlan(J, M);
    if (P.iMissed > 0)
        pResult->aProblems.push_back(
            strName + ": " + P.strWhy + "; " + std::to_string((long long)P.iMissed) +
            (P.iMissed == 1 ? " step that needs it is" : " steps that need it are") +
            " not recovered");
    // Used on the ways out that give up. The exception is the source that a channel-set has taken
    // over and whose handle must stay open.
    auto CloseSources = [&](uint32_t uiExcept) {
        for (auto &[u, O] : M.aSources)
            if (u != uiExcept) {
                DeleteAllKeys(&O.pHandle->pFormatKeys);
                O.pPlugin->TypeSpecific.Import.fnClose(O.pHandle);
            }
    };
    if (P.aSteps.empty()) {
        CloseSources(0);
        return false;
    }
    const size_t r = P.aSteps.back();
    // The set is created from the state that will be the present one after the replay, so it
    // starts with that state's name and format or file.
    const StateRecord &Last = J.aStates[(size_t)r];
    const uint32_t uiOwn = OwnSource(J, Last, M);
    VukoChannelSet *pSet = nullptr;
    if (uiOwn) {
        const OpenedSource &O = M.aSources.at(uiOwn);
        // On success the handle belongs to the channel-set and must not be closed here any more.
        // On refusal it is already closed, and taking it out of aSources keeps CloseSources from
        // closing it twice.
        pSet = CreateChannelSetFromOpenHandle(Last.strFileName.c_str(), O.pPlugin, O.pHandle, 0);
        if (!pSet)
            M.aSources.erase(uiOwn); /* closed by the refusal */
    } else {
        VukoFormat F = Last.Format;
        if (CreateChannelSet(&pSet, &F, 0, Last.strSetName.c_str(), nullptr) != VUKO_NO_ERROR)
            pSet = nullptr;
    }
    if (!pSet) {
        CloseSources(uiOwn);
        pResult->aProblems.push_back(strName + ": the channel-set could not be made");
        return false;
    }
    // Rebuild and the history calls below work on the channel list, so the lock is held from here
    // until the set is complete.
    if (!VukoChannelSets_LockList()) {
        CloseSources(uiOwn);
        return false;
    }
    Rebuild B;
    B.pSet = pSet;
    B.pM = &M;
    /* The saved state is marked where the replay passes it, when the
     * channel-set reads the file it was saved as. */
    auto MarkIfSaved = [&](size_t iState) {
        if (uiOwn && (int64_t)iState == P.i64Saved)
            VukoHistory_MarkSaved(pSet);
    };
    // The base is applied outside any history step, so undo stops at it.
    B.Apply(J.aStates[P.aSteps[0]]);
    MarkIfSaved(P.aSteps[0]);
    for (size_t i = 1; i < P.aSteps.size(); i++) {
        B.Step(J.aStates[P.aSteps[i]], P.aNames[i]);
        MarkIfSaved(P.aSteps[i]);
    }
    /* Steps that were undone come back as redo steps. */
    for (size_t i = 0; i < P.aRedo.size(); i++) {
        B.Step(J.aStates[P.aRedo[i]], P.aRedoNames[i]);
        MarkIfSaved(P.aRedo[i]);
    }
    // After each undo the channel map is matched to the state now present. With aRedo {5, 6} and
    // present state 3, the first undo leads back to 5 and the second to 3.
    for (size_t i = 0; i < P.aRedo.size(); i++)
        if (VukoHistory_Undo(pSet))
            B.Resync(J.aStates[i + 1 < P.aRedo.size() ? P.aRedo[P.aRedo.size() - 2 - i] : r]);
    // Set again after the undos, so the recovered work counts as unsaved whichever state they end
    // in.
    SetModified(pSet);
    /* Handles other than the set's own stay open for the history that
     * reads them; the ones nothing reads are closed. */
    for (auto &[u, O] : M.aSources)
        if (u != uiOwn && !VukoHistory_KeepRetiredSource(pSet, O.pPlugin, O.pHandle)) {
            // The history did not take this handle, but chunks of the present state may still read
            // from it. It is closed only when no chunk of any channel does; otherwise those chunks
            // would be left with a closed handle.
            bool bRead = false;
            for (VukoChannel *p = pSet->pChannelListHead; p; p = p->pNext)
                for (VukoChunk *c = p->pChunkListHead; c; c = c->pNext)
                    bRead |= c->pOpenHandle == O.pHandle;
            if (!bRead) {
                DeleteAllKeys(&O.pHandle->pFormatKeys);
                O.pPlugin->TypeSpecific.Import.fnClose(O.pHandle);
            }
        }
    VukoJournal_NoteStepBegins(pSet);
    bChannelSetListChanged = 1;
    VukoChannelSets_UnlockList();
    // The base is not a step, hence the minus one: steps {0, 1} and redo {2} are logged as 2.
    VukoLog("[Recovery] : Recovered %s (%lld steps)\n", strName.c_str(),
            (long long)(P.aSteps.size() - 1 + P.aRedo.size()));
    pResult->aChannelSets.push_back(pSet);
    return true;
}

} // namespace

// Looks through the folders of other runs and returns those with unsaved work. Each returned
// folder stays locked by this process until VukoRecovery_Recover, _Discard or _Later is called for
// its offer, so one of them has to follow for each.
std::vector<VukoRecoveryOffer> VukoRecovery_FindOffers(void)
{
    std::vector<VukoRecoveryOffer> aOffers;
    const std::string strBase = VukoScratch_BaseFolder();
    const std::string strMine = VukoScratch_Folder();
    if (strBase.empty())
        return aOffers;
    std::vector<std::string> aFolders;
    if (DIR *pDir = opendir(strBase.c_str())) {
        while (struct dirent *pEntry = readdir(pDir)) {
            if (VukoScratch_IsProcessFolderName(pEntry->d_name))
                aFolders.push_back(strBase + "/" + pEntry->d_name);
        }
        closedir(pDir);
    }
    // Directory order is not defined; sorting gives the offers a fixed order.
    std::sort(aFolders.begin(), aFolders.end());
    for (const std::string &strFolder : aFolders) {
        // The lock is tried last because it creates the lock file and stays held. This run's own
        // folder and those of live runs are ruled out before that.
        if (strFolder == strMine || VukoScratch_FolderIsLive(strFolder) || !LockFolder(strFolder))
            continue;
        VukoRecoveryOffer Offer;
        Offer.strFolder = strFolder;
        for (const std::string &strJournal : JournalsOf(strFolder)) {
            const ParsedJournal J = ParseJournal(strJournal);
            if (HasUnsavedWork(J))
                Offer.aNames.push_back(J.DisplayName());
        }
        if (Offer.aNames.empty()) {
            VukoLog("[Recovery] : Nothing to recover in %s, removed\n", strFolder.c_str());
            // The folder is deleted while its lock is still held, and the lock is given up
            // afterwards.
            RemoveFolderAndFiles(strFolder);
            UnlockFolder(strFolder);
            continue;
        }
        aOffers.push_back(Offer);
    }
    return aOffers;
}

// Names from all offers form one list: an offer with A and B and another with C read "A, B, C".
std::string VukoRecovery_QuestionText(const std::vector<VukoRecoveryOffer> &aOffers)
{
    std::string strNames;
    for (const VukoRecoveryOffer &O : aOffers)
        for (const std::string &s : O.aNames)
            strNames += (strNames.empty() ? "" : ", ") + s;
    return "Vuko did not shut down properly. Recover the unsaved changes to: " + strNames + "?";
}

// Rebuilds every journal of the offer that has unsaved work; returns 1 when at least one
// channel-set came back. pResult may be NULL and is added to, not reset, so several offers can
// share one. The offer's lock is released in any case.
int32_t VukoRecovery_Recover(const VukoRecoveryOffer &Offer, int32_t bRemoveFolder,
                             VukoRecoveryResult *pResult)
{
    VukoRecoveryResult Ignored;
    if (!pResult)
        pResult = &Ignored;
    // A missing blocks file is not an error here. The descriptor is then -1, which Gather takes as
    // having no blocks.
    const int fdBlocks =
        open((Offer.strFolder + "/blocks").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    bool bAll = true, bAny = false;
    for (const std::string &strJournal : JournalsOf(Offer.strFolder)) {
        // The offer carries names only, so the journal is parsed again.
        const ParsedJournal J = ParseJournal(strJournal);
        if (!HasUnsavedWork(J))
            continue;
        const bool bOk = RecoverJournal(J, fdBlocks, pResult);
        if (!bOk)
            pResult->iNotRebuilt++;
        bAny |= bOk;
        bAll &= bOk;
    }
    if (fdBlocks >= 0)
        close(fdBlocks);
    if (bAny)
        VukoScreenHooks_Redraw();
    // With even one journal not rebuilt the folder is kept, so its data is not lost. A journal
    // recovered in part counts as rebuilt.
    if (bRemoveFolder && bAll)
        RemoveFolderAndFiles(Offer.strFolder);
    UnlockFolder(Offer.strFolder);
    return bAny ? 1 : 0;
}

// Deletes the offered folder for good, journals and sample blocks included, and only then releases
// its lock.
void VukoRecovery_Discard(const VukoRecoveryOffer &Offer)
{
    VukoLog("[Recovery] : Unsaved changes of a crashed run discarded\n");
    RemoveFolderAndFiles(Offer.strFolder);
    UnlockFolder(Offer.strFolder);
}

// Leaves the files untouched and gives up just the lock, so a later VukoRecovery_FindOffers can
// offer the folder again.
void VukoRecovery_Later(const VukoRecoveryOffer &Offer) { UnlockFolder(Offer.strFolder); }
