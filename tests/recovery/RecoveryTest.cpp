/* Recovery in the engine: a child process edits a new channel-set (one
 * that never had a file) through the sample services and the edit
 * history, and kills itself; this process then recovers the child's
 * scratch folder and compares against a model of the same edits: the
 * samples of the last step, the history behind them, a truncated and a
 * damaged journal, Discard and Later. */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EngineHarness.h"
#include "VukoChannelSets.h"
#include "VukoHelpers.h"
#include "VukoHistory.h"
#include "VukoJournal.h"
#include "VukoRecovery.h"
#include "VukoSampleBlocks.h"
#include "VukoScratchStore.h"

extern char **environ;

namespace {

using Samples = std::vector<VukoSample>;
using Model = std::vector<Samples>; /* per channel */

constexpr int32_t kChannels = 2;

enum class Kind { Insert, Write, Delete, Undo, Redo };
struct Op {
    Kind eKind;
    int64_t i64Pos;
    int64_t i64Count;
};

/* Enough to fill more than one block. The values take every form of
 * block: channel 0 those of 16-bit samples (2 bytes) and, for even
 * operations, their halves (2 bytes from bit 15); channel 1 values with
 * bits below 16 (4 bytes; 3 bytes for odd operations). */
const std::vector<Op> &Ops()
{
    static const std::vector<Op> a = {
        {Kind::Insert, 0, 300000}, {Kind::Write, 1000, 5000}, {Kind::Delete, 20, 700},
        {Kind::Insert, 150000, 4000}, {Kind::Undo, 0, 0},       {Kind::Redo, 0, 0},
        {Kind::Write, 299000, 600},   {Kind::Undo, 0, 0},       {Kind::Delete, 0, 10},
        {Kind::Insert, 5, 777},
    };
    return a;
}

Samples Values(size_t iOp, int32_t iChannel, int64_t n)
{
    Samples v((size_t)n);
    uint32_t x = 2654435761u * (uint32_t)(iOp + 1) + 97u * (uint32_t)iChannel;
    for (auto &s : v) {
        x = x * 1664525u + 1013904223u;
        const uint32_t uiMask = iChannel == 0 ? 0xFFFF0000u : iOp % 2 ? 0xFFFFFF00u : ~0u;
        s = (VukoSample)(x & uiMask) >> (iChannel == 0 && iOp % 2 == 0 ? 1 : 0);
    }
    return v;
}

/* The model after the first n operations; also the states before each. */
std::vector<Model> ModelStates(size_t n)
{
    std::vector<Model> aStates{Model(kChannels)};
    std::vector<size_t> aUndo; /* indices of states */
    std::vector<size_t> aRedo;
    size_t iNow = 0;
    for (size_t i = 0; i < n; i++) {
        const Op &o = Ops()[i];
        if (o.eKind == Kind::Undo || o.eKind == Kind::Redo) {
            std::vector<size_t> &From = o.eKind == Kind::Undo ? aUndo : aRedo;
            std::vector<size_t> &To = o.eKind == Kind::Undo ? aRedo : aUndo;
            To.push_back(iNow);
            iNow = From.back();
            From.pop_back();
            aStates.push_back(aStates[iNow]);
            continue;
        }
        Model m = aStates[iNow];
        for (int32_t c = 0; c < kChannels; c++) {
            Samples &s = m[(size_t)c];
            const Samples v = Values(i, c, o.i64Count);
            if (o.eKind == Kind::Insert)
                s.insert(s.begin() + o.i64Pos, v.begin(), v.end());
            else if (o.eKind == Kind::Write)
                std::copy(v.begin(), v.end(), s.begin() + o.i64Pos);
            else
                s.erase(s.begin() + o.i64Pos, s.begin() + o.i64Pos + o.i64Count);
        }
        aUndo.push_back(iNow);
        aRedo.clear();
        aStates.push_back(m);
        iNow = aStates.size() - 1;
    }
    /* aStates[k] is the state after the k-th operation (0: none). */
    return aStates;
}

Model ReadSet(VukoChannelSet *pSet)
{
    Model m;
    for (VukoChannel *p = pSet->pChannelListHead; p; p = p->pNext)
        m.push_back(p->i64Length ? ReadAll(p, 0, p->i64Length) : Samples());
    return m;
}

/* The child's edits, as the host brackets them. */
void RunOps(VukoChannelSet *pSet, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        const Op &o = Ops()[i];
        VukoChannelSets_LockList();
        if (o.eKind == Kind::Undo || o.eKind == Kind::Redo) {
            ASSERT_EQ(o.eKind == Kind::Undo ? VukoHistory_Undo(pSet) : VukoHistory_Redo(pSet), 1);
            VukoChannelSets_UnlockList();
            continue;
        }
        VukoHistory_BeginStep(pSet, "Edit");
        int32_t c = 0;
        for (VukoChannel *p = pSet->pChannelListHead; p; p = p->pNext, c++) {
            Samples v = Values(i, c, o.i64Count);
            int64_t i64Done = 0;
            int32_t rc = o.eKind == Kind::Insert
                             ? InsertSamples(p, o.i64Pos, o.i64Count, v.data(), &i64Done)
                         : o.eKind == Kind::Write
                             ? WriteSamples(p, o.i64Pos, o.i64Count, v.data(), &i64Done)
                             : DeleteSamples(p, o.i64Pos, o.i64Count, &i64Done);
            ASSERT_EQ(rc, VUKO_NO_ERROR);
            ASSERT_EQ(i64Done, o.i64Count);
        }
        ASSERT_EQ(VukoHistory_EndStep(pSet), 1);
        VukoChannelSets_UnlockList();
    }
}

/* One more step that writes over samples it has just written (an open
 * block overwritten: its checksum cannot be taken as it is written). */
constexpr int64_t kRewriteInsert = 3000, kRewriteAt = 700, kRewriteCount = 400;

Model Rewritten(Model m)
{
    for (int32_t c = 0; c < kChannels; c++) {
        Samples &s = m[(size_t)c];
        const Samples v = Values(100, c, kRewriteInsert), w = Values(101, c, kRewriteCount);
        s.insert(s.begin(), v.begin(), v.end());
        std::copy(w.begin(), w.end(), s.begin() + kRewriteAt);
    }
    return m;
}

void RunRewrite(VukoChannelSet *pSet)
{
    VukoChannelSets_LockList();
    VukoHistory_BeginStep(pSet, "Rewrite");
    int32_t c = 0;
    for (VukoChannel *p = pSet->pChannelListHead; p; p = p->pNext, c++) {
        Samples v = Values(100, c, kRewriteInsert), w = Values(101, c, kRewriteCount);
        int64_t i64Done = 0;
        ASSERT_EQ(InsertSamples(p, 0, kRewriteInsert, v.data(), &i64Done), VUKO_NO_ERROR);
        ASSERT_EQ(WriteSamples(p, kRewriteAt, kRewriteCount, w.data(), &i64Done), VUKO_NO_ERROR);
    }
    ASSERT_EQ(VukoHistory_EndStep(pSet), 1);
    VukoChannelSets_UnlockList();
}

/* The child: VUKO_RECOVERY_CHILD names its cache folder, VUKO_RECOVERY_OPS
 * how many operations it runs before it is killed (VUKO_RECOVERY_REWRITE:
 * and the rewriting step after them). */
TEST(RecoveryChild, Edit)
{
    const char *pchDir = getenv("VUKO_RECOVERY_CHILD");
    if (!pchDir)
        GTEST_SKIP() << "run by the recovery tests";
    VukoScratch_SetBaseFolder((std::string(pchDir) + "/scratch").c_str());
    if (getenv("VUKO_RECOVERY_AGAIN")) {
        /* Recovers, and crashes again before anything is saved. */
        std::vector<VukoRecoveryOffer> aOffers = VukoRecovery_FindOffers();
        ASSERT_EQ(aOffers.size(), 1u);
        ASSERT_EQ(VukoRecovery_Recover(aOffers[0], 1, nullptr), 1);
        raise(SIGKILL);
    }
    VukoFormat F{44100, 16, 1};
    VukoChannelSet *pSet = nullptr;
    ASSERT_EQ(CreateChannelSet(&pSet, &F, kChannels, "Untitled", nullptr), VUKO_NO_ERROR);
    RunOps(pSet, (size_t)atoi(getenv("VUKO_RECOVERY_OPS")));
    if (getenv("VUKO_RECOVERY_REWRITE"))
        RunRewrite(pSet);
    if (getenv("VUKO_RECOVERY_FLUSH"))
        VukoJournal_Flush();
    raise(SIGKILL);
}

class RecoveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char ach[] = "/tmp/vuko-recovery-XXXXXX";
        ASSERT_NE(mkdtemp(ach), nullptr);
        m_strDir = ach;
        VukoScratch_SetBaseFolder((m_strDir + "/scratch").c_str());
    }
    void TearDown() override
    {
        DeleteAllChannelSets();
        /* This process's store lives in the test's folder too. */
        VukoScratch_Uninitialize();
        VukoScratch_SetBaseFolder("");
        std::string strCmd = "rm -rf '" + m_strDir + "'";
        (void)!system(strCmd.c_str());
    }

    /* Runs the child for n operations; the path of its folder. */
    std::string Crash(size_t n, bool bFlush = false, bool bAgain = false, bool bRewrite = false)
    {
        std::vector<std::string> aEnv;
        for (char **p = environ; *p; p++)
            aEnv.push_back(*p);
        aEnv.push_back("VUKO_RECOVERY_CHILD=" + m_strDir);
        aEnv.push_back("VUKO_RECOVERY_OPS=" + std::to_string(n));
        if (bFlush)
            aEnv.push_back("VUKO_RECOVERY_FLUSH=1");
        if (bAgain)
            aEnv.push_back("VUKO_RECOVERY_AGAIN=1");
        if (bRewrite)
            aEnv.push_back("VUKO_RECOVERY_REWRITE=1");
        std::vector<char *> apEnv;
        for (std::string &s : aEnv)
            apEnv.push_back(s.data());
        apEnv.push_back(nullptr);
        std::string strSelf = "/proc/self/exe", strFilter = "--gtest_filter=RecoveryChild.Edit";
        char *apArgs[] = {strSelf.data(), strFilter.data(), nullptr};
        pid_t pid;
        EXPECT_EQ(posix_spawn(&pid, strSelf.c_str(), nullptr, nullptr, apArgs, apEnv.data()), 0);
        int iStatus = 0;
        waitpid(pid, &iStatus, 0);
        EXPECT_TRUE(WIFSIGNALED(iStatus) && WTERMSIG(iStatus) == SIGKILL) << "child status " << iStatus;
        return m_strDir + "/scratch/" + std::to_string((long long)pid);
    }

    std::vector<VukoRecoveryOffer> Offers()
    {
        std::vector<VukoRecoveryOffer> a = VukoRecovery_FindOffers();
        return a;
    }

    std::string m_strDir;
};

/* The framed records of a journal: offsets of the state records. */
std::vector<std::pair<size_t, size_t>> StateRecords(const std::string &strBytes)
{
    std::vector<std::pair<size_t, size_t>> a;
    for (size_t i = 0; i + 8 <= strBytes.size();) {
        uint32_t cb;
        memcpy(&cb, strBytes.data() + i, 4);
        if ((uint8_t)strBytes[i + 8] == VUKO_JREC_STATE ||
            (uint8_t)strBytes[i + 8] == VUKO_JREC_STATE_CHANGE)
            a.push_back({i, 8 + (size_t)cb});
        i += 8 + cb;
    }
    return a;
}

std::string ReadFile(const std::string &strPath)
{
    std::ifstream f(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void WriteFile(const std::string &strPath, const std::string &strBytes)
{
    std::ofstream f(strPath, std::ios::binary | std::ios::trunc);
    f << strBytes;
}

TEST_F(RecoveryTest, NewChannelSetComesBackWithItsHistory)
{
    const size_t n = Ops().size();
    const std::string strFolder = Crash(n);
    const std::vector<Model> aModel = ModelStates(n);
    std::vector<VukoRecoveryOffer> aOffers = Offers();
    ASSERT_EQ(aOffers.size(), 1u);
    EXPECT_EQ(VukoRecovery_QuestionText(aOffers),
              "Vuko did not shut down properly. Recover the unsaved changes to: Untitled?");
    VukoRecoveryResult R;
    ASSERT_EQ(VukoRecovery_Recover(aOffers[0], 1, &R), 1);
    EXPECT_TRUE(R.aProblems.empty()) << R.aProblems[0];
    ASSERT_EQ(R.aChannelSets.size(), 1u);
    VukoChannelSet *pSet = R.aChannelSets[0];
    EXPECT_STREQ(pSet->achName, "Untitled");
    EXPECT_EQ(pSet->pOpenHandle, nullptr);
    EXPECT_EQ(pSet->bModified, 1);
    ASSERT_TRUE(ReadSet(pSet) == aModel[n]) << "the last step's samples";
    EXPECT_NE(access(strFolder.c_str(), F_OK), 0) << "the crashed run's folder is removed";
    /* The history as it was: six steps to undo (the undone write went with
     * the step after it). */
    EXPECT_EQ(VukoHistory_QueryUndoCount(pSet), 6);
    VukoChannelSets_LockList();
    ASSERT_EQ(VukoHistory_Undo(pSet), 1);
    VukoChannelSets_UnlockList();
    EXPECT_TRUE(ReadSet(pSet) == aModel[n - 1]) << "undo gives the step before";
    VukoChannelSets_LockList();
    for (int i = 0; i < 4; i++)
        ASSERT_EQ(VukoHistory_Undo(pSet), 1);
    VukoChannelSets_UnlockList();
    EXPECT_TRUE(ReadSet(pSet) == aModel[1]) << "the first step's blocks";
    EXPECT_TRUE(VukoRecovery_FindOffers().empty());
}

TEST_F(RecoveryTest, ARecoveredRunThatCrashesToo)
{
    const size_t n = Ops().size();
    const std::string strFirst = Crash(n);
    const std::string strSecond = Crash(0, false, true);
    EXPECT_NE(access(strFirst.c_str(), F_OK), 0);
    std::vector<VukoRecoveryOffer> aOffers = Offers();
    ASSERT_EQ(aOffers.size(), 1u);
    EXPECT_EQ(aOffers[0].strFolder, strSecond);
    VukoRecoveryResult R;
    ASSERT_EQ(VukoRecovery_Recover(aOffers[0], 1, &R), 1);
    ASSERT_EQ(R.aChannelSets.size(), 1u);
    EXPECT_TRUE(ReadSet(R.aChannelSets[0]) == ModelStates(n)[n]);
    EXPECT_EQ(VukoHistory_QueryUndoCount(R.aChannelSets[0]), 6);
}

TEST_F(RecoveryTest, UndoneStepsComeBackAsRedoSteps)
{
    /* Killed after the undo of the write: it is still there to redo. */
    const size_t n = 8;
    const std::vector<Model> aModel = ModelStates(n);
    Crash(n);
    std::vector<VukoRecoveryOffer> aOffers = Offers();
    ASSERT_EQ(aOffers.size(), 1u);
    VukoRecoveryResult R;
    ASSERT_EQ(VukoRecovery_Recover(aOffers[0], 1, &R), 1);
    ASSERT_EQ(R.aChannelSets.size(), 1u);
    VukoChannelSet *pSet = R.aChannelSets[0];
    ASSERT_TRUE(ReadSet(pSet) == aModel[n]);
    EXPECT_EQ(VukoHistory_QueryUndoCount(pSet), 4);
    EXPECT_EQ(VukoHistory_QueryRedoCount(pSet), 1);
    VukoChannelSets_LockList();
    ASSERT_EQ(VukoHistory_Redo(pSet), 1);
    VukoChannelSets_UnlockList();
    EXPECT_TRUE(ReadSet(pSet) == aModel[n - 1]) << "the redone write";
}

TEST_F(RecoveryTest, TruncatedOrDamagedJournalGivesTheStepsBeforeTheDamage)
{
    const size_t n = Ops().size();
    const std::vector<Model> aModel = ModelStates(n);
    struct Case {
        const char *pchName;
        bool bTruncate;
        size_t iState; /* the state record that is damaged (0: the base) */
    };
    for (const Case &C : {Case{"torn last record", true, n}, Case{"flipped byte", false, 4},
                          Case{"torn middle", true, 7}}) {
        SCOPED_TRACE(C.pchName);
        const std::string strFolder = Crash(n);
        const std::string strJournal = strFolder + "/journal-1";
        std::string strBytes = ReadFile(strJournal);
        const auto aStates = StateRecords(strBytes);
        ASSERT_EQ(aStates.size(), n + 1);
        const auto [iAt, cb] = aStates[C.iState];
        if (C.bTruncate)
            strBytes.resize(iAt + cb / 2);
        else
            strBytes[iAt + cb - 3] ^= 0x10;
        WriteFile(strJournal, strBytes);
        std::vector<VukoRecoveryOffer> aOffers = Offers();
        ASSERT_EQ(aOffers.size(), 1u);
        VukoRecoveryResult R;
        ASSERT_EQ(VukoRecovery_Recover(aOffers[0], 1, &R), 1);
        ASSERT_EQ(R.aChannelSets.size(), 1u);
        const int32_t iLost = C.bTruncate ? 1 : (int32_t)(n + 1 - C.iState);
        EXPECT_EQ(R.iStepsLost, iLost);
        ASSERT_EQ(R.aProblems.size(), 1u);
        EXPECT_NE(R.aProblems[0].find(std::to_string(iLost) +
                                      (iLost == 1 ? " step was lost" : " steps were lost")),
                  std::string::npos)
            << R.aProblems[0];
        EXPECT_TRUE(ReadSet(R.aChannelSets[0]) == aModel[C.iState - 1])
            << "the state before the damaged record";
        DeleteAllChannelSets();
    }
}

TEST_F(RecoveryTest, SamplesThatNeverReachedTheDiskAreNotTaken)
{
    /* The journal is on disk with the blocks' checksums, the samples are
     * not (a power cut before the blocks file was synced): zeros. */
    const std::string strFolder = Crash(4, true);
    const std::string strBlocks = strFolder + "/blocks";
    struct stat st;
    ASSERT_EQ(stat(strBlocks.c_str(), &st), 0);
    ASSERT_EQ(truncate(strBlocks.c_str(), 0), 0);
    ASSERT_EQ(truncate(strBlocks.c_str(), st.st_size), 0);
    std::vector<VukoRecoveryOffer> aOffers = Offers();
    ASSERT_EQ(aOffers.size(), 1u);
    VukoRecoveryResult R;
    ASSERT_EQ(VukoRecovery_Recover(aOffers[0], 1, &R), 1);
    ASSERT_EQ(R.aChannelSets.size(), 1u);
    /* Only the state before the first step needs no written samples. */
    EXPECT_TRUE(ReadSet(R.aChannelSets[0]) == ModelStates(0)[0]);
    ASSERT_EQ(R.aProblems.size(), 1u);
    EXPECT_EQ(R.aProblems[0],
              "Untitled: samples written before the crash are damaged; 4 steps that need it are "
              "not recovered");
}

/* The slots of the journal's blocks by record type (3: checksum still to
 * be read back, 6: checksum taken as written) and the blocks that got a
 * read-back checksum (5). */
struct BlockRecords {
    std::vector<int64_t> aUnsummedSlots, aSummedSlots;
    int32_t iLateChecksums = 0;
};

BlockRecords BlocksOf(const std::string &strBytes)
{
    BlockRecords B;
    for (size_t i = 0; i + 8 <= strBytes.size();) {
        uint32_t cb;
        memcpy(&cb, strBytes.data() + i, 4);
        const uint8_t uType = (uint8_t)strBytes[i + 8];
        int64_t i64Slot = 0;
        if (uType == 3 || uType == 6)
            memcpy(&i64Slot, strBytes.data() + i + 8 + 1 + 8, 8);
        if (uType == 3)
            B.aUnsummedSlots.push_back(i64Slot);
        if (uType == 6)
            B.aSummedSlots.push_back(i64Slot);
        B.iLateChecksums += uType == 5;
        i += 8 + cb;
    }
    return B;
}

/* The block checksum word by word, as journals already written hold it:
 * each 8-byte word (the last one padded with zeros) times an odd weight
 * that its page and its place in the page pick. */
uint64_t PlainChecksum(const std::string &strBytes)
{
    auto OddMix = [](uint64_t x) {
        x *= 0x9E3779B97F4A7C15ull;
        return (x ^ (x >> 29)) | 1u;
    };
    uint64_t u64Sum = 0;
    for (size_t i = 0; i < strBytes.size(); i += 8) {
        uint64_t w = 0;
        memcpy(&w, strBytes.data() + i, std::min<size_t>(8, strBytes.size() - i));
        const uint64_t j = i / 8, iPage = j / 512;
        u64Sum += w * (OddMix(iPage + 1) + (j % 512) * (OddMix(~iPage) << 1));
    }
    return u64Sum;
}

TEST(BlockChecksum, TheValueOfEarlierBuildsForAnyLengthAndStart)
{
    std::string strBytes((1 << 20) + 77, '\0');
    for (size_t i = 0; i < strBytes.size(); i++)
        strBytes[i] = (char)(i * 2654435761u >> 11);
    /* Each width of vectors the machine has sums the same. */
    for (int32_t iWords : {2, 4}) {
        SCOPED_TRACE(iWords);
        if (!VukoJournal_UseChecksumVectors(iWords))
            continue;
        for (size_t cb : {0u, 5u, 8u, 56u, 64u, 72u, 127u, 4096u, 4160u, 8200u, 3u * 4096 + 77,
                          (1u << 20) + 77}) {
            SCOPED_TRACE(cb);
            const std::string s = strBytes.substr(0, cb);
            EXPECT_EQ(VukoJournal_FoldChecksum(0, 0, s.data(), (int64_t)cb), PlainChecksum(s));
            /* Runs that start off a word and a page. */
            uint64_t u64 = 0;
            for (size_t i = 0, k = 0; i < cb; k++) {
                const size_t n = std::min(cb - i, (size_t)(k % 2 ? 4099 : 61));
                u64 = VukoJournal_FoldChecksum(u64, (int64_t)i, s.data() + i, (int64_t)n);
                i += n;
            }
            EXPECT_EQ(u64, PlainChecksum(s));
        }
    }
    VukoJournal_UseChecksumVectors(0);
}

TEST(BlockChecksum, TheSameForAnyRunsOfBytesAndChangedByAnyChange)
{
    std::string strBytes(4099, '\0');
    for (size_t i = 0; i < strBytes.size(); i++)
        strBytes[i] = (char)(i * 131 + (i >> 8));
    const uint64_t u64Whole = VukoJournal_FoldChecksum(0, 0, strBytes.data(), (int64_t)strBytes.size());
    /* Runs as blocks get them: widths 1 to 4, odd counts, whole words. */
    for (size_t iRun : {1u, 3u, 6u, 7u, 8u, 13u, 16u, 17u, 1000u, 4096u}) {
        SCOPED_TRACE(iRun);
        uint64_t u64 = 0;
        for (size_t i = 0; i < strBytes.size(); i += iRun)
            u64 = VukoJournal_FoldChecksum(u64, (int64_t)i, strBytes.data() + i,
                                           (int64_t)std::min(iRun, strBytes.size() - i));
        EXPECT_EQ(u64, u64Whole);
    }
    struct Change {
        const char *pchName;
        size_t iAt, cb;
        int iKind; /* 0: one bit flipped, 1: zeroed, 2: moved by a word */
    };
    for (const Change &C : {Change{"bit flipped", 2049, 1, 0}, Change{"top bit flipped", 7, 1, 0},
                            Change{"zeroed page", 0, 4096, 1}, Change{"zeroed tail", 4090, 9, 1},
                            Change{"words moved", 512, 1024, 2}}) {
        SCOPED_TRACE(C.pchName);
        std::string s = strBytes;
        if (C.iKind == 0)
            s[C.iAt] ^= C.iAt == 7 ? (char)0x80 : 1;
        else if (C.iKind == 1)
            std::fill(s.begin() + (long)C.iAt, s.begin() + (long)(C.iAt + C.cb), '\0');
        else
            std::rotate(s.begin() + (long)C.iAt, s.begin() + (long)C.iAt + 8,
                        s.begin() + (long)(C.iAt + C.cb));
        EXPECT_NE(VukoJournal_FoldChecksum(0, 0, s.data(), (int64_t)s.size()), u64Whole);
    }
}

TEST_F(RecoveryTest, SamplesOverwrittenInAStepAreCheckedByReadingThemBack)
{
    const size_t n = 3;
    const Model Before = ModelStates(n)[n];
    {
        const std::string strFolder = Crash(n, true, false, true);
        const BlockRecords B = BlocksOf(ReadFile(strFolder + "/journal-1"));
        EXPECT_FALSE(B.aSummedSlots.empty());
        ASSERT_EQ(B.aUnsummedSlots.size(), (size_t)kChannels) << "the rewritten blocks";
        EXPECT_EQ(B.iLateChecksums, kChannels) << "read back before the flush's sync";
        std::vector<VukoRecoveryOffer> aOffers = Offers();
        ASSERT_EQ(aOffers.size(), 1u);
        VukoRecoveryResult R;
        ASSERT_EQ(VukoRecovery_Recover(aOffers[0], 1, &R), 1);
        EXPECT_TRUE(R.aProblems.empty()) << R.aProblems[0];
        ASSERT_EQ(R.aChannelSets.size(), 1u);
        EXPECT_TRUE(ReadSet(R.aChannelSets[0]) == Rewritten(Before));
        DeleteAllChannelSets();
    }
    /* The rewritten samples lost (zeros where they were): that step is not
     * taken, the one before is. */
    const std::string strFolder = Crash(n, true, false, true);
    const BlockRecords B = BlocksOf(ReadFile(strFolder + "/journal-1"));
    ASSERT_FALSE(B.aUnsummedSlots.empty());
    const int fd = open((strFolder + "/blocks").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    const std::string strZeros(4096, '\0');
    EXPECT_EQ(pwrite(fd, strZeros.data(), strZeros.size(),
                     (off_t)(B.aUnsummedSlots[0] * VUKO_SCRATCH_SLOT_BYTES)),
              (ssize_t)strZeros.size());
    close(fd);
    std::vector<VukoRecoveryOffer> aOffers = Offers();
    ASSERT_EQ(aOffers.size(), 1u);
    VukoRecoveryResult R;
    ASSERT_EQ(VukoRecovery_Recover(aOffers[0], 1, &R), 1);
    ASSERT_EQ(R.aChannelSets.size(), 1u);
    EXPECT_TRUE(ReadSet(R.aChannelSets[0]) == Before);
    ASSERT_EQ(R.aProblems.size(), 1u);
    EXPECT_EQ(R.aProblems[0], "Untitled: samples written before the crash are damaged; 1 step that "
                              "needs it is not recovered");
}

TEST_F(RecoveryTest, LaterKeepsTheFolderAndDiscardRemovesIt)
{
    const std::string strFolder = Crash(3);
    std::vector<VukoRecoveryOffer> aOffers = Offers();
    ASSERT_EQ(aOffers.size(), 1u);
    EXPECT_TRUE(VukoRecovery_FindOffers().empty()) << "an offer is held by this process";
    VukoRecovery_Later(aOffers[0]);
    EXPECT_EQ(access(strFolder.c_str(), F_OK), 0);
    /* The scratch store's clean-up at start leaves it too. */
    VukoScratch_Initialize();
    EXPECT_EQ(access(strFolder.c_str(), F_OK), 0);
    aOffers = Offers();
    ASSERT_EQ(aOffers.size(), 1u);
    VukoRecovery_Discard(aOffers[0]);
    EXPECT_NE(access(strFolder.c_str(), F_OK), 0);
    EXPECT_TRUE(Offers().empty());
}

/* A pid repeats after a reboot, i.e. right after a power cut: a crashed
 * run's folder that bears this process's pid is an earlier process's, and
 * is offered like any other, while this process makes its store beside it.
 * One without a journal is removed and its name taken. */
TEST_F(RecoveryTest, AnEarlierRunWithThisProcesssPidIsOfferedNotRemoved)
{
    const size_t n = Ops().size();
    const std::string strSame = m_strDir + "/scratch/" + std::to_string((long long)getpid());
    ASSERT_EQ(rename(Crash(n).c_str(), strSame.c_str()), 0);
    const int64_t i64Slot = VukoScratch_AllocateSlot();
    ASSERT_GE(i64Slot, 0) << "this process's store is made";
    VukoScratch_FreeSlot(i64Slot, 0);
    EXPECT_NE(VukoScratch_Folder(), strSame);
    EXPECT_EQ(VukoScratch_Folder(), strSame + "-1");
    ASSERT_EQ(access((strSame + "/journal-1").c_str(), F_OK), 0) << "the crashed run's journal stays";
    std::vector<VukoRecoveryOffer> aOffers = Offers();
    ASSERT_EQ(aOffers.size(), 1u);
    EXPECT_EQ(aOffers[0].strFolder, strSame);
    VukoRecoveryResult R;
    ASSERT_EQ(VukoRecovery_Recover(aOffers[0], 1, &R), 1);
    ASSERT_EQ(R.aChannelSets.size(), 1u);
    EXPECT_TRUE(ReadSet(R.aChannelSets[0]) == ModelStates(n)[n]);
    EXPECT_NE(access(strSame.c_str(), F_OK), 0) << "recovered and removed";
    DeleteAllChannelSets();
    VukoScratch_Uninitialize();

    /* An offer put off for later is in this process's hands: still kept. */
    ASSERT_EQ(rename(Crash(n).c_str(), strSame.c_str()), 0);
    aOffers = Offers();
    ASSERT_EQ(aOffers.size(), 1u);
    ASSERT_GE(VukoScratch_AllocateSlot(), 0);
    EXPECT_EQ(VukoScratch_Folder(), strSame + "-1");
    VukoRecovery_Later(aOffers[0]);
    VukoScratch_Uninitialize();
    EXPECT_EQ(access((strSame + "/journal-1").c_str(), F_OK), 0);
    VukoRecovery_Discard(Offers().at(0));

    /* Nothing to recover: the name is this process's again. */
    ASSERT_EQ(mkdir(strSame.c_str(), 0700), 0);
    WriteFile(strSame + "/lock", "");
    WriteFile(strSame + "/blocks", "stale");
    ASSERT_GE(VukoScratch_AllocateSlot(), 0);
    EXPECT_EQ(VukoScratch_Folder(), strSame);
    EXPECT_NE(ReadFile(strSame + "/blocks"), "stale");
}

/* The paths of the journals in a scratch folder. */
std::vector<std::string> JournalsIn(const std::string &strFolder)
{
    std::vector<std::string> a;
    if (DIR *pDir = opendir(strFolder.c_str())) {
        while (struct dirent *p = readdir(pDir))
            if (strncmp(p->d_name, "journal-", 8) == 0)
                a.push_back(strFolder + "/" + p->d_name);
        closedir(pDir);
    }
    return a;
}

int32_t CountJournals(const std::string &strFolder) { return (int32_t)JournalsIn(strFolder).size(); }

TEST_F(RecoveryTest, ClosingAChannelSetRemovesItsJournal)
{
    VukoFormat F{44100, 16, 1};
    VukoChannelSet *pSet = nullptr;
    ASSERT_EQ(CreateChannelSet(&pSet, &F, kChannels, "Untitled", nullptr), VUKO_NO_ERROR);
    RunOps(pSet, 2);
    const std::string strFolder = VukoScratch_Folder();
    ASSERT_FALSE(strFolder.empty());
    EXPECT_EQ(CountJournals(strFolder), 1);
    EXPECT_EQ(VukoHelper_Global_DeleteChannelSet(pSet, 1, 0), VUKO_NO_ERROR);
    EXPECT_EQ(CountJournals(strFolder), 0);
}

/* What the sync observer saw: when each sync of the journals ended, and
 * whether it held every append. */
struct SyncLog {
    std::mutex mtx;
    std::condition_variable cv;
    std::vector<std::chrono::steady_clock::time_point> aTimes;
    bool bCaughtUp = false;
} Syncs;

void NoteSync(std::chrono::steady_clock::time_point tSynced, bool bCaughtUp)
{
    std::lock_guard<std::mutex> lk(Syncs.mtx);
    Syncs.aTimes.push_back(tSynced);
    Syncs.bCaughtUp = bCaughtUp;
    Syncs.cv.notify_all();
}

/* A new channel-set, with nothing of earlier tests left to sync. */
VukoChannelSet *NewSetAfterFlush()
{
    VukoFormat F{44100, 16, 1};
    VukoChannelSet *pSet = nullptr;
    EXPECT_EQ(CreateChannelSet(&pSet, &F, kChannels, "Untitled", nullptr), VUKO_NO_ERROR);
    VukoJournal_Flush();
    return pSet;
}

/* One step that inserts n samples at the start of every channel. */
void InsertStep(VukoChannelSet *pSet, size_t iOp, int64_t n)
{
    VukoChannelSets_LockList();
    VukoHistory_BeginStep(pSet, "Edit");
    for (VukoChannel *p = pSet->pChannelListHead; p; p = p->pNext) {
        Samples v = Values(iOp, 0, n);
        int64_t i64Done = 0;
        EXPECT_EQ(InsertSamples(p, 0, n, v.data(), &i64Done), VUKO_NO_ERROR);
    }
    EXPECT_EQ(VukoHistory_EndStep(pSet), 1);
    VukoChannelSets_UnlockList();
}

/* Steps with pauses of editing longer and shorter than the idle delay:
 * the journal is synced at most once a second all the same, and once
 * editing stops everything is synced without anyone asking. */
TEST_F(RecoveryTest, JournalIsSyncedAtMostOnceASecondAndWhenEditingStops)
{
    VukoChannelSet *pSet = NewSetAfterFlush();
    ASSERT_NE(pSet, nullptr);
    VukoJournal_SetSyncObserver(NoteSync);
    const int aPauseMs[] = {40, 160, 220, 60, 130, 250};
    for (int i = 0; i < 18; i++) {
        InsertStep(pSet, (size_t)i, 100);
        std::this_thread::sleep_for(std::chrono::milliseconds(aPauseMs[i % 6]));
    }
    std::unique_lock<std::mutex> lk(Syncs.mtx);
    const bool bSynced = Syncs.cv.wait_for(lk, std::chrono::seconds(20), [] { return Syncs.bCaughtUp; });
    VukoJournal_SetSyncObserver(nullptr);
    EXPECT_TRUE(bSynced) << "the last steps were not synced once editing stopped";
    /* The run lasts over two seconds: synced during it, and at its end. */
    EXPECT_GE(Syncs.aTimes.size(), 2u);
    for (size_t i = 1; i < Syncs.aTimes.size(); i++)
        EXPECT_GE(Syncs.aTimes[i] - Syncs.aTimes[i - 1], std::chrono::seconds(1)) << "sync " << i;
}

std::atomic<int> iSamplesSyncs{0};
void NoteSamplesSync(void) { iSamplesSyncs++; }

/* The samples of a finished step go to the disk once nothing is written
 * or saved for a while: never while a save goes on, however long, and
 * soon after it ends. */
TEST_F(RecoveryTest, SamplesAreSyncedOnlyOnceNoSaveRuns)
{
    VukoChannelSet *pSet = NewSetAfterFlush();
    ASSERT_NE(pSet, nullptr);
    iSamplesSyncs = 0;
    VukoJournal_SetSamplesSyncObserver(NoteSamplesSync);
    VukoJournal_NoteSaving(1);
    InsertStep(pSet, 0, 1000);
    /* Longer than a journal sync and two idle delays of the samples. */
    std::this_thread::sleep_for(std::chrono::milliseconds(4000));
    EXPECT_EQ(iSamplesSyncs.load(), 0) << "the samples were synced during a save";
    VukoJournal_NoteSaving(0);
    for (int i = 0; i < 400 && iSamplesSyncs.load() == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    VukoJournal_SetSamplesSyncObserver(nullptr);
    EXPECT_GT(iSamplesSyncs.load(), 0) << "the samples were not synced after the save";
}

/* One step that writes n samples at each of the positions in every
 * channel. */
void WriteStep(VukoChannelSet *pSet, size_t iOp, const std::vector<int64_t> &aAt, int64_t n)
{
    VukoChannelSets_LockList();
    VukoHistory_BeginStep(pSet, "Edit");
    for (VukoChannel *p = pSet->pChannelListHead; p; p = p->pNext)
        for (int64_t i64At : aAt) {
            Samples v = Values(iOp, 1, n);
            int64_t i64Done = 0;
            EXPECT_EQ(WriteSamples(p, i64At, n, v.data(), &i64Done), VUKO_NO_ERROR);
        }
    EXPECT_EQ(VukoHistory_EndStep(pSet), 1);
    VukoChannelSets_UnlockList();
}

size_t CountChunks(const VukoChannel *p)
{
    size_t n = 0;
    for (const VukoChunk *c = p->pChunkListHead; c; c = c->pNext)
        n++;
    return n;
}

/* After the first state, a record lists the chunks its step changed: a
 * small edit of a channel of hundreds of chunks (samples written over a
 * file), at its start, middle or end, and its undo, take a few of them,
 * not the whole list. */
TEST_F(RecoveryTest, AStepIsRecordedAsWhatItChanged)
{
    VukoChannelSet *pSet = OpenFake16(400000, kChannels, nullptr);
    ASSERT_NE(pSet, nullptr);
    std::vector<int64_t> aSpread;
    for (int64_t i = 1; i <= 300; i++)
        aSpread.push_back(i * 1200);
    WriteStep(pSet, 1, aSpread, 10);
    const size_t nChunks = CountChunks(pSet->pChannelListHead);
    ASSERT_GE(nChunks, 300u) << "the fixture's chunks";
    WriteStep(pSet, 2, {5}, 3);
    WriteStep(pSet, 3, {200000}, 3);
    InsertStep(pSet, 4, 20);
    VukoChannelSets_LockList();
    ASSERT_EQ(VukoHistory_Undo(pSet), 1);
    VukoChannelSets_UnlockList();
    WriteStep(pSet, 5, {399990}, 3);
    const std::vector<std::string> aJournals = JournalsIn(VukoScratch_Folder());
    ASSERT_EQ(aJournals.size(), 1u);
    const auto aStates = StateRecords(ReadFile(aJournals[0]));
    ASSERT_EQ(aStates.size(), 7u);
    const size_t cbWhole = 40 * nChunks * kChannels;
    EXPECT_GT(aStates[1].second, cbWhole) << "the step that made the chunks lists them";
    for (size_t i = 2; i < aStates.size(); i++)
        EXPECT_LT(aStates[i].second, cbWhole / 20) << "state record " << i;
}

TEST_F(RecoveryTest, NothingUnsavedIsNoOffer)
{
    /* Killed before the first step: the journal does not exist, and the
     * folder is cleaned away. */
    const std::string strFolder = Crash(0);
    EXPECT_TRUE(Offers().empty());
    EXPECT_NE(access(strFolder.c_str(), F_OK), 0);
}

/* Blocks of every form written through appends of many sizes (longer
 * than a piece of packing, starting off a word): the value taken as the
 * bytes were written is the checksum of the bytes the slot holds, and a
 * block overwritten out of order has none. */
TEST_F(RecoveryTest, WrittenBlocksCarryTheChecksumOfTheBytesTheyHold)
{
    VukoBlocks_SetWriteHook(VukoJournal_FoldChecksum);
    struct Case {
        VukoBlockForm Form;
        std::vector<int64_t> aRuns; /* samples per append; -1: up to the capacity */
    };
    const Case aCases[] = {
        {{1, 24}, {1, 7, 40000, 3, 16384, -1}},
        {{1, 0}, {8192, 30001, 5}},
        {{2, 16}, {3, 16385, 50001, -1}},
        {{2, 15}, {1, 8191, 24577}},
        {{3, 8}, {1, 10921, 30000, 5, -1}},
        {{3, 3}, {7, 9000, 2}},
        {{4, 0}, {5, 20000, 9000, -1}},
    };
    uint32_t x = 1;
    for (const Case &C : aCases) {
        const int32_t w = C.Form.iBytesPerSample;
        SCOPED_TRACE("width " + std::to_string(w) + ", shift " + std::to_string(C.Form.iShift));
        VukoSampleBlock *pBlock = VukoBlock_CreateInForm(C.Form);
        ASSERT_NE(pBlock, nullptr);
        for (int64_t n : C.aRuns) {
            if (n < 0)
                n = VukoBlock_CapacityOf(w) - VukoBlock_Length(pBlock);
            /* Random values of the form's bits, the sign's above them. */
            Samples v((size_t)n);
            for (VukoSample &s : v) {
                x = x * 1664525u + 1013904223u;
                s = (VukoSample)(x << (32 - 8 * w)) >> (32 - 8 * w - C.Form.iShift);
            }
            ASSERT_EQ(VukoBlock_Append(pBlock, v.data(), n), VUKO_NO_ERROR);
            std::string strBytes((size_t)(VukoBlock_Length(pBlock) * w), '\0');
            ASSERT_EQ(VukoScratch_Read(VukoBlock_Slot(pBlock), 0, strBytes.data(),
                                       (int64_t)strBytes.size()),
                      1);
            uint64_t u64 = 0;
            ASSERT_EQ(VukoBlock_WrittenValue(pBlock, &u64), 1) << "after " << n;
            EXPECT_EQ(u64, PlainChecksum(strBytes)) << "after " << n;
        }
        const VukoSample s = 0;
        ASSERT_EQ(VukoBlock_Overwrite(pBlock, 1, &s, 1), VUKO_NO_ERROR);
        uint64_t u64 = 0;
        EXPECT_EQ(VukoBlock_WrittenValue(pBlock, &u64), 0);
        VukoBlock_Release(pBlock);
    }
}

} // namespace
