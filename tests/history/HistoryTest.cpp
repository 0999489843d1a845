/* Edit history over sample blocks: random edit sequences with undo and redo
 * against a model, copy on write (no block that history holds ever
 * changes), channels that come and go, the modified flag at the saved
 * state, and a full scratch disk (a file-size limit): the service's result
 * 4 with nothing lost, and a step that fails part-way rolled back. */
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <random>
#include <thread>
#include <atomic>
#include <string>
#include <vector>

#include "EngineHarness.h"
#include "VukoChannelSetsInternal.h"
#include "VukoChunks.h"
#include "VukoConfig.h"
#include "VukoHistory.h"
#include "VukoSampleBlocks.h"
#include "VukoScratchStore.h"

namespace {

using Samples = std::vector<VukoSample>;
using SetModel = std::vector<Samples>; /* per channel */

/* Samples an edit puts in: 16-bit values, or (bFine) values with bits
 * below the channel's width, which blocks must keep exactly. */
Samples Source(std::mt19937 &Rng, int64_t n, bool bFine)
{
    Samples v((size_t)n);
    for (auto &s : v)
        s = bFine ? (VukoSample)Rng() : (VukoSample)(Rng() & 0xFFFF0000u);
    return v;
}

class HistoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetCacheConfig(1, 4096, 64);
        m_pSet = OpenFake16(kFrames, 2, nullptr);
        ASSERT_NE(m_pSet, nullptr);
        ASSERT_EQ(m_pSet->bModified, 0);
    }
    void TearDown() override
    {
        for (auto &[pBlock, u64Hash] : m_Held)
            VukoBlock_Release(pBlock);
        DeleteAllChannelSets();
        VukoConfig_SetDefaults();
    }

    SetModel ReadModel()
    {
        SetModel m;
        for (VukoChannel *p = m_pSet->pChannelListHead; p; p = p->pNext)
            m.push_back(p->i64Length ? ReadAll(p, 0, p->i64Length) : Samples());
        return m;
    }

    void ExpectState(const SetModel &Want, const char *pchWhen)
    {
        SCOPED_TRACE(pchWhen);
        ASSERT_EQ(Want.size(), (size_t)VukoChannelSets_CountChannels(m_pSet));
        ASSERT_EQ(VukoChannelSets_CountChannels(m_pSet), (int32_t)Want.size());
        int32_t c = 0;
        for (VukoChannel *p = m_pSet->pChannelListHead; p; p = p->pNext, c++) {
            ASSERT_EQ(CheckInvariants(p), "") << Describe(Chunks(p));
            ASSERT_EQ(p->i64Length, (int64_t)Want[(size_t)c].size()) << "channel " << c;
            if (!Want[(size_t)c].empty()) {
                ASSERT_EQ(ReadAll(p, 0, p->i64Length), Want[(size_t)c]) << "channel " << c;
            }
        }
    }

    static uint64_t HashBlock(const VukoSampleBlock *pBlock)
    {
        Samples v((size_t)VukoBlock_Length(pBlock));
        EXPECT_EQ(VukoBlock_Read(pBlock, 0, (int64_t)v.size(), v.data()), VUKO_NO_ERROR);
        uint64_t h = 1469598103934665603ull;
        for (VukoSample s : v)
            h = (h ^ (uint32_t)s) * 1099511628211ull;
        return h ^ (uint64_t)v.size();
    }

    /* Every block of the present lists is now shared with history: the
     * test keeps a reference and the hash of its samples. */
    void HoldBlocks()
    {
        for (VukoChannel *p = m_pSet->pChannelListHead; p; p = p->pNext)
            for (VukoChunk *c = p->pChunkListHead; c; c = c->pNext)
                if (VukoSampleBlock *b = VukoChunk_Block(c)) {
                    if (m_Held.count(b))
                        continue;
                    EXPECT_TRUE(VukoBlock_IsSealed(b));
                    VukoBlock_AddRef(b);
                    m_Held[b] = HashBlock(b);
                }
    }

    void ExpectHeldBlocksUnchanged()
    {
        for (auto &[pBlock, u64Hash] : m_Held)
            ASSERT_EQ(HashBlock(pBlock), u64Hash) << "a block that history shares changed";
    }

    int32_t Step(const char *pchName, const std::function<void()> &fnAction)
    {
        VukoChannelSets_LockList();
        VukoHistory_BeginStep(m_pSet, pchName);
        fnAction();
        int32_t bRecorded = VukoHistory_EndStep(m_pSet);
        VukoChannelSets_UnlockList();
        return bRecorded;
    }

    int32_t Undo()
    {
        VukoChannelSets_LockList();
        int32_t r = VukoHistory_Undo(m_pSet);
        VukoChannelSets_UnlockList();
        return r;
    }

    int32_t Redo()
    {
        VukoChannelSets_LockList();
        int32_t r = VukoHistory_Redo(m_pSet);
        VukoChannelSets_UnlockList();
        return r;
    }

    static constexpr int64_t kFrames = 3000;
    VukoChannelSet *m_pSet = nullptr;
    std::map<VukoSampleBlock *, uint64_t> m_Held;
};

/* A state as lengths and hashes of the samples of every channel. */
using StateSum = std::vector<std::pair<size_t, uint64_t>>;

StateSum SumOf(const SetModel &m)
{
    StateSum s;
    for (const Samples &v : m) {
        uint64_t h = 1469598103934665603ull;
        for (VukoSample x : v)
            h = (h ^ (uint32_t)x) * 1099511628211ull;
        s.push_back({v.size(), h});
    }
    return s;
}

/* Random writes, inserts and deletes (a few across whole blocks), each a
 * step, mixed with undo and redo: every state restores exactly, redo
 * gives the edit again, a new step drops the redo steps, and no block held
 * by history ever changes. */
TEST_F(HistoryTest, RandomStepsUndoRedoAgainstModel)
{
    std::mt19937 Rng(20);
    SetModel Model = ReadModel();
    std::vector<StateSum> States{SumOf(Model)};
    size_t iPos = 0;
    int iBigEdits = 0;
    auto ExpectAt = [&](size_t i, const char *pchWhen) {
        SCOPED_TRACE(pchWhen);
        for (VukoChannel *p = m_pSet->pChannelListHead; p; p = p->pNext)
            ASSERT_EQ(CheckInvariants(p), "") << Describe(Chunks(p));
        Model = ReadModel();
        ASSERT_EQ(SumOf(Model), States[i]) << "state " << i;
    };
    for (int iRound = 0; iRound < 150; iRound++) {
        const int iKind = (int)(Rng() % 10);
        if (iKind < 2 && iPos > 0) {
            ASSERT_EQ(Undo(), 1);
            iPos--;
            ExpectAt(iPos, "after undo");
        } else if (iKind < 4 && iPos + 1 < States.size()) {
            ASSERT_EQ(Redo(), 1);
            iPos++;
            ExpectAt(iPos, "after redo");
        } else {
            const int32_t c = (int32_t)(Rng() % 2);
            VukoChannel *pChannel = ChannelAt(m_pSet, c);
            Samples &M = Model[(size_t)c];
            const int64_t L = (int64_t)M.size();
            /* A few edits larger than a block of 16-bit samples. */
            const bool bBig = iBigEdits < 3 && Rng() % 20 == 0;
            iBigEdits += bBig;
            const int64_t n = bBig ? VukoBlock_CapacityOf(2) + (int64_t)(Rng() % 5000)
                                   : 1 + (int64_t)(Rng() % 1500);
            const int64_t p = (int64_t)(Rng() % (uint32_t)(L + 200));
            const Samples S = Source(Rng, n, Rng() % 3 == 0);
            int64_t i64Out = 0;
            const int iOp = (int)(Rng() % 3);
            const StateSum Before = SumOf(Model);
            Step("Edit", [&] {
                if (iOp == 0) {
                    ASSERT_EQ(WriteSamples(pChannel, p, n, (VukoSample *)S.data(), &i64Out), 0);
                    if (p > L)
                        M.resize((size_t)p, 0);
                    for (int64_t i = 0; i < n; i++) {
                        if (p + i < (int64_t)M.size())
                            M[(size_t)(p + i)] = S[(size_t)i];
                        else
                            M.push_back(S[(size_t)i]);
                    }
                } else if (iOp == 1) {
                    ASSERT_EQ(InsertSamples(pChannel, p, n, (VukoSample *)S.data(), &i64Out), 0);
                    if (p > L)
                        M.resize((size_t)p, 0);
                    M.insert(M.begin() + p, S.begin(), S.end());
                } else {
                    ASSERT_EQ(DeleteSamples(pChannel, p, n, &i64Out), 0);
                    if (p < L)
                        M.erase(M.begin() + p, M.begin() + std::min(L, p + n));
                }
            });
            const StateSum After = SumOf(Model);
            if (After == Before)
                continue; /* a delete beyond the end: no step */
            States.resize(iPos + 1);
            States.push_back(After);
            iPos++;
            ASSERT_EQ(VukoHistory_QueryRedoCount(m_pSet), 0) << "a new step drops redo";
            ExpectAt(iPos, "after the edit");
            HoldBlocks();
        }
        ASSERT_EQ(VukoHistory_QueryUndoCount(m_pSet), (int32_t)iPos);
        ASSERT_EQ(VukoHistory_QueryRedoCount(m_pSet), (int32_t)(States.size() - 1 - iPos));
        ASSERT_EQ(m_pSet->bModified != 0, iPos != 0) << "modified flag at depth " << iPos;
    }
    ExpectHeldBlocksUnchanged();
    while (iPos > 0) {
        ASSERT_EQ(Undo(), 1);
        iPos--;
    }
    ExpectAt(0, "all undone");
    EXPECT_EQ(m_pSet->bModified, 0);
    EXPECT_EQ(Undo(), 0);
}

/* A write into a block that history shares copies that block only: the
 * other blocks of the list stay the same records. */
TEST_F(HistoryTest, WriteIntoSharedBlockCopiesThatBlockOnly)
{
    VukoChannel *pChannel = ChannelAt(m_pSet, 0);
    const int64_t K = VukoBlock_CapacityOf(2);
    std::mt19937 Rng(5);
    Samples S = Source(Rng, 3 * K, false);
    int64_t n = 0;
    Step("Write", [&] { ASSERT_EQ(WriteSamples(pChannel, 0, 3 * K, S.data(), &n), 0); });
    const Samples Written = S;
    std::vector<VukoSampleBlock *> aBefore;
    for (VukoChunk *c = pChannel->pChunkListHead; c; c = c->pNext)
        aBefore.push_back(VukoChunk_Block(c));
    ASSERT_EQ(aBefore.size(), 3u) << Describe(Chunks(pChannel));
    HoldBlocks();
    Samples One = Source(Rng, 10, false);
    Step("Touch", [&] { ASSERT_EQ(WriteSamples(pChannel, K + 5, 10, One.data(), &n), 0); });
    std::vector<VukoSampleBlock *> aAfter;
    for (VukoChunk *c = pChannel->pChunkListHead; c; c = c->pNext)
        aAfter.push_back(VukoChunk_Block(c));
    ASSERT_EQ(aAfter.size(), 3u) << Describe(Chunks(pChannel));
    EXPECT_EQ(aAfter[0], aBefore[0]);
    EXPECT_NE(aAfter[1], aBefore[1]);
    EXPECT_EQ(aAfter[2], aBefore[2]);
    ExpectHeldBlocksUnchanged();
    std::copy(One.begin(), One.end(), S.begin() + K + 5);
    EXPECT_EQ(ReadAll(pChannel, 0, 3 * K), S);
    ASSERT_EQ(Undo(), 1);
    EXPECT_EQ(ReadAll(pChannel, K + 5, 10), Samples(Written.begin() + K + 5, Written.begin() + K + 15));
}

/* New channel and Delete channel as steps: undo brings the deleted
 * channel back with its samples, name and place. */
TEST_F(HistoryTest, ChannelsComeBackInPlace)
{
    VukoChannel *pFirst = ChannelAt(m_pSet, 0);
    snprintf(pFirst->achName, sizeof(pFirst->achName), "Left");
    const SetModel Opened = ReadModel();
    std::mt19937 Rng(7);
    Samples S = Source(Rng, 500, true);
    int64_t n = 0;
    Step("Change volume", [&] { ASSERT_EQ(WriteSamples(pFirst, 100, 500, S.data(), &n), 0); });
    const SetModel Written = ReadModel();
    Step("Delete channel", [&] { ASSERT_EQ(DeleteChannel(ChannelAt(m_pSet, 0)), 0); });
    ASSERT_EQ(VukoChannelSets_CountChannels(m_pSet), 1);
    VukoChannel *pNew = nullptr;
    Step("New channel", [&] {
        ASSERT_EQ(CreateChannel(m_pSet, (VukoChannel *)VUKO_INSERT_FIRST, nullptr, &pNew), 0);
    });
    char achName[64];
    ASSERT_EQ(VukoHistory_QueryUndoName(m_pSet, achName, sizeof(achName)), 1);
    EXPECT_STREQ(achName, "New channel");
    ASSERT_EQ(Undo(), 1);
    ASSERT_EQ(Undo(), 1);
    ExpectState(Written, "delete undone");
    EXPECT_STREQ(ChannelAt(m_pSet, 0)->achName, "Left");
    ASSERT_EQ(VukoHistory_QueryRedoName(m_pSet, achName, sizeof(achName)), 1);
    EXPECT_STREQ(achName, "Delete channel");
    ASSERT_EQ(Undo(), 1);
    ExpectState(Opened, "all undone");
    ASSERT_EQ(Redo(), 1);
    ASSERT_EQ(Redo(), 1);
    ASSERT_EQ(Redo(), 1);
    EXPECT_EQ(VukoChannelSets_CountChannels(m_pSet), 2);
    EXPECT_EQ(ChannelAt(m_pSet, 0)->i64Length, 0);
    ExpectHeldBlocksUnchanged();
}

/* A step that changes nothing is no step; one already saved clears the
 * modified flag when undo or redo reaches it again. */
TEST_F(HistoryTest, SavedStateAndEmptySteps)
{
    VukoChannel *pChannel = ChannelAt(m_pSet, 1);
    EXPECT_EQ(Step("Nothing", [] {}), 0);
    std::mt19937 Rng(9);
    Samples S = Source(Rng, 50, false);
    int64_t n = 0;
    EXPECT_EQ(Step("One", [&] { WriteSamples(pChannel, 0, 50, S.data(), &n); }), 1);
    VukoHistory_MarkSaved(m_pSet);
    m_pSet->bModified = 0;
    EXPECT_EQ(Step("Two", [&] { WriteSamples(pChannel, 60, 50, S.data(), &n); }), 1);
    EXPECT_EQ(m_pSet->bModified, 1);
    ASSERT_EQ(Undo(), 1);
    EXPECT_EQ(m_pSet->bModified, 0) << "back at the saved state";
    ASSERT_EQ(Undo(), 1);
    EXPECT_EQ(m_pSet->bModified, 1);
    ASSERT_EQ(Redo(), 1);
    EXPECT_EQ(m_pSet->bModified, 0);
    /* A new step here drops "Two"; the saved state stays reachable. */
    EXPECT_EQ(Step("Three", [&] { WriteSamples(pChannel, 200, 50, S.data(), &n); }), 1);
    EXPECT_EQ(VukoHistory_QueryRedoCount(m_pSet), 0);
    ASSERT_EQ(Undo(), 1);
    EXPECT_EQ(m_pSet->bModified, 0);
    VukoHistory_Clear(m_pSet, 1);
    EXPECT_EQ(VukoHistory_WasClearedBySave(m_pSet), 1);
    EXPECT_EQ(VukoHistory_QueryUndoCount(m_pSet), 0);
    EXPECT_EQ(Step("Four", [&] { WriteSamples(pChannel, 300, 5, S.data(), &n); }), 1);
    EXPECT_EQ(VukoHistory_WasClearedBySave(m_pSet), 0);
}

/* The blocks file cannot grow past a file-size limit: a write that needs
 * new space gives result 4 and changes nothing, and a step whose second
 * write fails is rolled back to its start. */
TEST_F(HistoryTest, FullScratchDiskLosesNothing)
{
    VukoChannel *pChannel = ChannelAt(m_pSet, 0);
    std::mt19937 Rng(11);
    Samples Small = Source(Rng, 100, false);
    int64_t n = 0;
    Step("First", [&] { ASSERT_EQ(WriteSamples(pChannel, 0, 100, Small.data(), &n), 0); });
    const SetModel Before = ReadModel();
    const int32_t iSteps = VukoHistory_QueryUndoCount(m_pSet);

    struct stat st;
    ASSERT_EQ(stat((VukoScratch_Folder() + "/blocks").c_str(), &st), 0);
    struct rlimit Old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &Old), 0);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit Limited = Old;
    Limited.rlim_cur = (rlim_t)st.st_size;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &Limited), 0);

    /* More than all slots the file has: some must lie beyond its end. */
    const int64_t i64Big = (st.st_size / VUKO_SCRATCH_SLOT_BYTES + 2) * VukoBlock_CapacityOf(2);
    Samples Big = Source(Rng, i64Big, false);
    int32_t rcWrite = -1, rcInsert = -1;
    EXPECT_EQ(Step("Too big", [&] {
                  rcWrite = WriteSamples(pChannel, 50, i64Big, Big.data(), &n);
                  rcInsert = InsertSamples(pChannel, 10, i64Big, Big.data(), &n);
              }),
              0);
    EXPECT_EQ(rcWrite, VUKO_ERROR_NOTENOUGHMEMORY);
    EXPECT_EQ(rcInsert, VUKO_ERROR_NOTENOUGHMEMORY);
    ExpectState(Before, "failed writes");

    /* A step whose first edit works and whose second does not. */
    int64_t i64Deleted = 0;
    EXPECT_EQ(Step("Part-way", [&] {
                  ASSERT_EQ(DeleteSamples(pChannel, 0, 40, &i64Deleted), 0);
                  ASSERT_EQ(WriteSamples(pChannel, 0, i64Big, Big.data(), &n),
                            VUKO_ERROR_NOTENOUGHMEMORY);
              }),
              0);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &Old), 0);
    signal(SIGXFSZ, SIG_DFL);
    ExpectState(Before, "rolled back");
    EXPECT_EQ(VukoHistory_QueryUndoCount(m_pSet), iSteps);
    /* With room again the same write works. */
    EXPECT_EQ(Step("Now", [&] { ASSERT_EQ(WriteSamples(pChannel, 50, i64Big, Big.data(), &n), 0); }),
              1);
}

/* Steps, undo and redo on one thread while another reads the channel and
 * asks for the Edit menu's names (as the playback feeder and the interface
 * thread do): every read sees one whole state, never a mix. */
TEST_F(HistoryTest, ReadersAndMenuQueriesDuringStepsAndUndo)
{
    VukoChannel *pChannel = ChannelAt(m_pSet, 0);
    const int64_t n = 2000;
    Samples Opened = ReadAll(pChannel, 0, n);
    Samples Ones(n, 1 << 16), Twos(n, 2 << 16);
    std::atomic<bool> bStop{false};
    std::atomic<int64_t> i64Reads{0}, i64Mixed{0};
    std::thread Reader([&] {
        Samples v(n);
        char achName[64];
        while (!bStop.load()) {
            int64_t i64Read = 0;
            ReadSamples(pChannel, 0, n, v.data(), &i64Read);
            if (v != Opened && v != Ones && v != Twos)
                i64Mixed++;
            VukoHistory_QueryUndoName(m_pSet, achName, sizeof(achName));
            VukoHistory_QueryRedoName(m_pSet, achName, sizeof(achName));
            i64Reads++;
        }
    });
    int64_t i64Written = 0;
    for (int i = 0; i < 200; i++) {
        Samples &S = i % 2 ? Twos : Ones;
        Step("Write", [&] { WriteSamples(pChannel, 0, n, S.data(), &i64Written); });
        Undo();
        Redo();
    }
    while (i64Reads.load() < 100)
        std::this_thread::yield();
    bStop = true;
    Reader.join();
    EXPECT_EQ(i64Mixed.load(), 0);
    EXPECT_EQ(ReadAll(pChannel, 0, n), Twos);
}

/* Before the file under a channel-set is replaced, what history reads from
 * it moves into the scratch store: undo then gives the old samples even
 * though the stream now holds others. When the plugin cannot deliver them
 * the history is dropped and says so. */
TEST_F(HistoryTest, SaveOverTheFileKeepsOrDropsWhatHistoryReads)
{
    DeleteAllChannelSets();
    FakeStream *pStream = nullptr;
    m_pSet = OpenFake16(kFrames, 2, &pStream);
    ASSERT_NE(m_pSet, nullptr);
    const SetModel Opened = ReadModel();
    std::mt19937 Rng(3);
    Samples S = Source(Rng, 100, false);
    int64_t n = 0;
    Step("Change volume", [&] { WriteSamples(ChannelAt(m_pSet, 0), 500, 100, S.data(), &n); });
    const SetModel Edited = ReadModel();
    VukoChannelSets_LockList();
    EXPECT_EQ(VukoHistory_KeepSourcesForSaveOver(m_pSet), 1);
    VukoChannelSets_UnlockList();
    /* The save replaced the file: the stream holds other samples now. */
    for (uint8_t &b : pStream->Data)
        b = (uint8_t)(b ^ 0x5a);
    VukoChannelSet_EmptyCache(m_pSet);
    /* (The kept samples are chunks of their own blocks, not merged with
     * their neighbours: only the samples count here.) */
    ASSERT_EQ(Undo(), 1);
    EXPECT_EQ(ReadModel(), Opened) << "undone after the save over the file";
    ASSERT_EQ(Redo(), 1);
    EXPECT_EQ(ReadModel(), Edited) << "redone after the save over the file";

    /* A stream that cannot be read to its end: history goes. */
    DeleteAllChannelSets();
    m_pSet = OpenFake16(kFrames, 2, &pStream);
    Step("Change volume", [&] { WriteSamples(ChannelAt(m_pSet, 1), 10, 100, S.data(), &n); });
    ASSERT_EQ(VukoHistory_QueryUndoCount(m_pSet), 1);
    pStream->i64HoleAt = 4 * (kFrames / 2);
    VukoChannelSet_EmptyCache(m_pSet);
    VukoChannelSets_LockList();
    EXPECT_EQ(VukoHistory_KeepSourcesForSaveOver(m_pSet), 0);
    VukoChannelSets_UnlockList();
    EXPECT_EQ(VukoHistory_QueryUndoCount(m_pSet), 0);
    EXPECT_EQ(VukoHistory_WasClearedBySave(m_pSet), 1);
    EXPECT_EQ(Undo(), 0);
}

} // namespace
