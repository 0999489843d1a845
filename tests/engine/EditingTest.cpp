/* Editing: the chunk lists after writes, inserts and deletes (boundaries,
 * file positions, merges), the samples they hold against a plain vector
 * model, and the moves of the region lists. */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "EngineHarness.h"
#include "VukoConfig.h"
#include "VukoMemory.h"

namespace {

// Short names that keep the rows of the expected chunk tables readable.
constexpr int32_t F = VUKO_CHUNKTYPE_FILE, M = VUKO_CHUNKTYPE_MEMORY;

// The random test casts a number from 0 to 2 to this type, so the values have to stay consecutive
// from 0.
enum OpKind { WRITE, INSERT, DELETE };

// One edit, with position and count in samples of the channel; the position may lie beyond the
// end.
struct Op {
    OpKind Kind;
    int64_t i64Pos;
    int64_t i64Count;
};

/* Applies an op to the engine's channel and to the model; returns the
 * engine's out value. */
int64_t Apply(VukoChannel *pChannel, std::vector<VukoSample> &Model, const Op &op, int32_t iSalt,
              int32_t *pRc)
{
    std::vector<VukoSample> Source((size_t)op.i64Count);
    // The salt tells one edit from another and the index tells the samples apart: salt 1, index 3
    // gives 0x40010003. The low bits are mostly set, unlike in samples from the 16-bit file, whose
    // low 16 bits are zero.
    for (size_t i = 0; i < Source.size(); i++)
        Source[i] = (VukoSample)(0x40000000 + iSalt * 65536 + (int32_t)i);
    // No valid result is negative, so an out value the engine never sets fails the comparison with
    // ExpectedOut.
    int64_t n = -1;
    const int64_t i64Len = (int64_t)Model.size();
    switch (op.Kind) {
    case WRITE:
        *pRc = WriteSamples(pChannel, op.i64Pos, op.i64Count, Source.data(), &n);
        // A write behind the end fills the gap with silence: position 1100 in 1000 samples first
        // grows the model to 1100.
        if (op.i64Pos > i64Len)
            Model.resize((size_t)op.i64Pos, 0);
        // Overwrites what exists and appends the rest, so 20 samples at 990 of 1000 replace 10 and
        // add 10.
        for (int64_t i = 0; i < op.i64Count; i++) {
            if (op.i64Pos + i < (int64_t)Model.size())
                Model[(size_t)(op.i64Pos + i)] = Source[(size_t)i];
            else
                Model.push_back(Source[(size_t)i]);
        }
        break;
    case INSERT:
        *pRc = InsertSamples(pChannel, op.i64Pos, op.i64Count, Source.data(), &n);
        // The same padding as for a write; without it the insert position would lie outside the
        // vector.
        if (op.i64Pos > i64Len)
            Model.resize((size_t)op.i64Pos, 0);
        Model.insert(Model.begin() + op.i64Pos, Source.begin(), Source.end());
        break;
    case DELETE:
        *pRc = DeleteSamples(pChannel, op.i64Pos, op.i64Count, &n);
        // A delete from the end onwards changes nothing, and one that crosses the end is cut
        // there: 100 samples at 950 of 1000 remove 50.
        if (op.i64Pos < i64Len)
            Model.erase(Model.begin() + op.i64Pos,
                        Model.begin() + std::min(i64Len, op.i64Pos + op.i64Count));
        break;
    }
    return n;
}

// The count the engine should report. Silence added as padding is not part of it: 5 samples
// written at 1100 of 1000 report 5, although the length grows by 105.
int64_t ExpectedOut(const Op &op, int64_t i64LenBefore)
{
    if (op.Kind != DELETE)
        return op.i64Count;
    if (op.i64Pos >= i64LenBefore)
        return 0;
    return std::min(op.i64Count, i64LenBefore - op.i64Pos);
}

// Compares the length first, then every sample. The ASSERT macros leave only this function, so a
// caller goes on after a failure.
void ExpectSamples(VukoChannel *pChannel, const std::vector<VukoSample> &Model)
{
    ASSERT_EQ(pChannel->i64Length, (int64_t)Model.size());
    // For an empty channel the length check above is the whole comparison.
    if (Model.empty())
        return;
    int32_t rc = -1;
    std::vector<VukoSample> v = ReadAll(pChannel, 0, (int64_t)Model.size(), &rc);
    ASSERT_EQ(rc, VUKO_NO_ERROR);
    for (size_t i = 0; i < Model.size(); i++)
        ASSERT_EQ(v[i], Model[i]) << "position " << i;
}

std::vector<VukoSample> FileModel(int64_t i64Frames)
{
    std::vector<VukoSample> v((size_t)i64Frames);
    for (int64_t i = 0; i < i64Frames; i++)
        v[(size_t)i] = Expected16(i, 0);
    return v;
}

// Gives each test a fresh channel over a 1000-frame file and a model with the same samples, and
// checks afterwards that the engine has given back its memory.
class EditingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Taken before the channel-set is opened, so that everything allocated for the set counts
        // as left over unless it is freed.
        m_i64MemoryBefore = VukoMemory_QueryCurrentTotal();
        SetCacheConfig(1, 4096, 32);
        /* 16-bit stereo: a frame is 4 bytes; channel 0 is edited. */
        m_pSet = OpenFake16(1000, 2, nullptr);
        ASSERT_NE(m_pSet, nullptr);
        m_pChannel = ChannelAt(m_pSet, 0);
        m_Model = FileModel(1000);
    }
    void TearDown() override
    {
        // The sets must be gone before the memory total is compared. Tests that loop over cases
        // also call this function themselves.
        DeleteAllChannelSets();
        VukoConfig_SetDefaults();
        EXPECT_EQ(VukoMemory_QueryCurrentTotal(), m_i64MemoryBefore) << "engine memory left over";
    }
    VukoChannelSet *m_pSet = nullptr;
    VukoChannel *m_pChannel = nullptr;
    std::vector<VukoSample> m_Model;
    int64_t m_i64MemoryBefore = 0;
};

// The expected chunks are given as type, first position, last position and byte position in the
// file; Chunks reports 0 as the file position of a memory chunk.
struct EditCase {
    const char *pchWhat;
    std::vector<Op> Ops;
    std::vector<ChunkView> Expected;
};

// File positions are source frame times 4 bytes. After writing 100 to 109 the next file chunk
// starts at frame 110, byte 440; after inserting 10 samples at 100 the chunk at position 110 still
// starts at frame 100, byte 400.
TEST_F(EditingTest, ChunkListsAfterEdits)
{
    const EditCase kCases[] = {
        {"write inside a file chunk", {{WRITE, 100, 10}},
         {{F, 0, 99, 0}, {M, 100, 109, 0}, {F, 110, 999, 440}}},
        {"write at the start", {{WRITE, 0, 10}}, {{M, 0, 9, 0}, {F, 10, 999, 40}}},
        {"write across the end", {{WRITE, 990, 20}}, {{F, 0, 989, 0}, {M, 990, 1009, 0}}},
        {"write beyond the end pads with silence", {{WRITE, 1100, 5}},
         {{F, 0, 999, 0}, {M, 1000, 1104, 0}}},
        {"neighbouring writes merge", {{WRITE, 100, 10}, {WRITE, 110, 10}},
         {{F, 0, 99, 0}, {M, 100, 119, 0}, {F, 120, 999, 480}}},
        {"overlapping write trims the older memory chunk", {{WRITE, 100, 10}, {WRITE, 95, 10}},
         {{F, 0, 94, 0}, {M, 95, 109, 0}, {F, 110, 999, 440}}},
        {"write over several chunks", {{WRITE, 100, 10}, {WRITE, 300, 10}, {WRITE, 50, 300}},
         {{F, 0, 49, 0}, {M, 50, 349, 0}, {F, 350, 999, 1400}}},
        {"insert inside a file chunk", {{INSERT, 100, 10}},
         {{F, 0, 99, 0}, {M, 100, 109, 0}, {F, 110, 1009, 400}}},
        {"insert then delete merges the file chunks back", {{INSERT, 100, 10}, {DELETE, 100, 10}},
         {{F, 0, 999, 0}}},
        {"insert at the start", {{INSERT, 0, 10}}, {{M, 0, 9, 0}, {F, 10, 1009, 0}}},
        {"insert at the end", {{INSERT, 1000, 10}}, {{F, 0, 999, 0}, {M, 1000, 1009, 0}}},
        {"insert beyond the end", {{INSERT, 1005, 10}}, {{F, 0, 999, 0}, {M, 1000, 1014, 0}}},
        {"insert into a memory chunk", {{WRITE, 100, 100}, {INSERT, 150, 5}},
         {{F, 0, 99, 0}, {M, 100, 204, 0}, {F, 205, 1004, 800}}},
        {"delete inside a file chunk", {{DELETE, 200, 100}}, {{F, 0, 199, 0}, {F, 200, 899, 1200}}},
        {"delete at the start", {{DELETE, 0, 100}}, {{F, 0, 899, 400}}},
        {"delete past the end", {{DELETE, 950, 100}}, {{F, 0, 949, 0}}},
        {"delete at the end deletes nothing", {{DELETE, 1000, 10}}, {{F, 0, 999, 0}}},
        {"delete inside a memory chunk", {{WRITE, 100, 400}, {DELETE, 200, 100}},
         {{F, 0, 99, 0}, {M, 100, 399, 0}, {F, 400, 899, 2000}}},
        {"delete across file, memory and file", {{WRITE, 100, 10}, {DELETE, 90, 30}},
         {{F, 0, 89, 0}, {F, 90, 969, 480}}},
        {"delete everything", {{DELETE, 0, 1000}}, {}},
        {"deleted gap closes and memory chunks merge", {{WRITE, 100, 10}, {WRITE, 120, 10}, {DELETE, 110, 10}},
         {{F, 0, 99, 0}, {M, 100, 119, 0}, {F, 120, 989, 520}}},
    };
    for (const EditCase &c : kCases) {
        SCOPED_TRACE(c.pchWhat);
        // Ends the fixture's current round and starts a new one, so each case begins with the
        // untouched file and has its own leftover check. The framework's own calls surround the
        // first and the last round.
        TearDown();
        SetUp();
        int32_t iSalt = 0;
        for (const Op &op : c.Ops) {
            // Apply changes the model, so the length that ExpectedOut needs is kept from before
            // the edit.
            const int64_t i64Before = (int64_t)m_Model.size();
            int32_t rc = -1;
            // A new salt for each edit gives overlapping writes different samples, which shows
            // which of them won.
            EXPECT_EQ(Apply(m_pChannel, m_Model, op, ++iSalt, &rc), ExpectedOut(op, i64Before));
            EXPECT_EQ(rc, VUKO_NO_ERROR);
        }
        EXPECT_EQ(Chunks(m_pChannel), c.Expected) << Describe(Chunks(m_pChannel));
        EXPECT_EQ(CheckInvariants(m_pChannel), "");
        ExpectSamples(m_pChannel, m_Model);
    }
}

// The seed is fixed, so each run performs the same 400 edits and a failing step can be repeated.
TEST_F(EditingTest, RandomEditsMatchTheModel)
{
    std::mt19937 Rng(12345);
    for (int32_t i = 0; i < 400; i++) {
        const int64_t i64Len = (int64_t)m_Model.size();
        Op op;
        op.Kind = (OpKind)(Rng() % 3);
        // Reaches up to 39 positions past the end, which covers padding and deletes that find
        // nothing; the added 40 also keeps the divisor above zero when the channel is empty.
        op.i64Pos = (int64_t)(Rng() % (uint32_t)(i64Len + 40));
        op.i64Count = 1 + (int64_t)(Rng() % 120);
        int32_t rc = -1;
        SCOPED_TRACE(testing::Message() << "step " << i << " kind " << op.Kind << " at " << op.i64Pos
                                        << " count " << op.i64Count);
        // Stops at the first wrong step, because the later ones would start from a state that
        // already differs from the model.
        ASSERT_EQ(Apply(m_pChannel, m_Model, op, i, &rc), ExpectedOut(op, i64Len));
        ASSERT_EQ(rc, VUKO_NO_ERROR);
        ASSERT_EQ(CheckInvariants(m_pChannel), "") << Describe(Chunks(m_pChannel));
        ExpectSamples(m_pChannel, m_Model);
    }
}

TEST_F(EditingTest, InvalidArgumentsChangeNothing)
{
    VukoSample aSource[4] = {1, 2, 3, 4};
    int64_t n = -7;
    const std::vector<ChunkView> Before = Chunks(m_pChannel);
    // Cleared first, so that a flag set by a rejected or empty edit is noticed.
    m_pChannel->bModified = m_pChannel->bRedrawNeeded = m_pSet->bModified = 0;
    // The calls run while this table is being initialised, from top to bottom; the loop below only
    // compares the stored return codes.
    struct {
        const char *pchWhat;
        int32_t iRc;
    } const kCases[] = {
        {"write at -1", WriteSamples(m_pChannel, -1, 4, aSource, &n)},
        {"insert at -1", InsertSamples(m_pChannel, -1, 4, aSource, &n)},
        {"delete at -1", DeleteSamples(m_pChannel, -1, 4, &n)},
        {"write count -1", WriteSamples(m_pChannel, 0, -1, aSource, &n)},
        {"delete count -1", DeleteSamples(m_pChannel, 0, -1, &n)},
        {"write past the largest position", WriteSamples(m_pChannel, INT64_MAX, 4, aSource, &n)},
        {"write NULL source", WriteSamples(m_pChannel, 0, 4, nullptr, &n)},
        {"insert NULL out", InsertSamples(m_pChannel, 0, 4, aSource, nullptr)},
        {"delete NULL channel", DeleteSamples(nullptr, 0, 4, &n)},
    };
    for (const auto &c : kCases)
        EXPECT_EQ(c.iRc, VUKO_ERROR_INVALIDPARAMETER) << c.pchWhat;
    // All the rejected calls share n, so its start value shows that none of them wrote a count.
    EXPECT_EQ(n, -7);
    // Nothing to do is a success, not an error: a count of zero, or a delete that starts exactly
    // at the length of 1000, reports 0 and leaves chunks and flags alone.
    EXPECT_EQ(WriteSamples(m_pChannel, 5, 0, aSource, &n), VUKO_NO_ERROR);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(DeleteSamples(m_pChannel, 1000, 10, &n), VUKO_NO_ERROR);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(Chunks(m_pChannel), Before);
    EXPECT_EQ(m_pChannel->bModified, 0);
    EXPECT_EQ(m_pSet->bModified, 0);

    // The counterpart: a single written sample must set all three flags, which shows that the
    // zeros above mean something.
    EXPECT_EQ(WriteSamples(m_pChannel, 5, 1, aSource, &n), VUKO_NO_ERROR);
    EXPECT_EQ(m_pChannel->bModified, 1);
    EXPECT_EQ(m_pChannel->bRedrawNeeded, 1);
    EXPECT_EQ(m_pSet->bModified, 1);
}

// Builds a doubly linked list in the given order; no ranges give a null head. The test never frees
// the nodes, yet TearDown expects the memory total to return to its start, so they come from
// VukoMalloc and are left to the engine.
VukoSelectedRegion *MakeRegions(std::vector<std::pair<int64_t, int64_t>> Ranges)
{
    VukoSelectedRegion *pHead = nullptr, *pTail = nullptr;
    for (auto [s, e] : Ranges) {
        auto *r = (VukoSelectedRegion *)VukoMalloc(sizeof(VukoSelectedRegion));
        r->i64StartPos = s;
        r->i64EndPos = e;
        r->pNext = nullptr;
        r->pPrev = pTail;
        if (pTail)
            pTail->pNext = r;
        else
            pHead = r;
        pTail = r;
    }
    return pHead;
}

// Flattens a list for comparison; a null list gives an empty vector.
std::vector<std::pair<int64_t, int64_t>> RegionsOf(const VukoSelectedRegion *p)
{
    std::vector<std::pair<int64_t, int64_t>> v;
    for (; p; p = p->pNext)
        v.push_back({p->i64StartPos, p->i64EndPos});
    return v;
}

// Both ends of a region are inclusive, so 15 to 30 holds 16 samples. i64LengthChange is the
// expected change of the channel's selected length, not of the channel's own length.
struct RegionCase {
    const char *pchWhat;
    Op Edit;
    std::vector<std::pair<int64_t, int64_t>> Before, After;
    int64_t i64LengthChange;
};

// In the first case, deleting 10 to 19 takes 5 samples from the region 15 to 30; the remaining 20
// to 30 move back by 10 to 10 to 20, and the selected length changes by -5.
TEST_F(EditingTest, RegionListsMoveWithTheSamples)
{
    const RegionCase kCases[] = {
        {"delete cuts the region's start", {DELETE, 10, 10}, {{15, 30}}, {{10, 20}}, -5},
        {"insert at the region's start moves it", {INSERT, 15, 5}, {{15, 30}}, {{20, 35}}, 0},
        {"insert inside grows it", {INSERT, 16, 5}, {{15, 30}}, {{15, 35}}, 5},
        {"insert behind leaves it", {INSERT, 31, 5}, {{15, 30}}, {{15, 30}}, 0},
        {"delete inside shrinks it", {DELETE, 20, 5}, {{15, 30}}, {{15, 25}}, -5},
        {"delete cuts the region's end", {DELETE, 25, 10}, {{15, 30}}, {{15, 24}}, -6},
        {"delete before moves it", {DELETE, 0, 5}, {{15, 30}}, {{10, 25}}, 0},
        {"delete of a whole region removes it", {DELETE, 12, 20}, {{15, 30}, {40, 50}}, {{20, 30}}, -16},
    };
    for (const RegionCase &c : kCases) {
        SCOPED_TRACE(c.pchWhat);
        TearDown();
        SetUp();
        VukoChannel *ch = m_pChannel;
        // Each list gets nodes of its own, since the edit has to move all three and shared nodes
        // would be moved more than once.
        ch->pShownRegions = MakeRegions(c.Before);
        ch->pWorkingRegions = MakeRegions(c.Before);
        ch->pCommittedRegions = MakeRegions(c.Before);
        ch->iSelectedPieces = (int32_t)c.Before.size();
        // Piece count and selected length are set by hand to match the lists, because the edit is
        // expected to keep them up to date.
        ch->i64SelectedLength = 0;
        for (auto [s, e] : c.Before)
            ch->i64SelectedLength += e - s + 1;
        const int64_t i64LengthBefore = ch->i64SelectedLength;
        int32_t rc = -1;
        Apply(ch, m_Model, c.Edit, 1, &rc);
        EXPECT_EQ(rc, VUKO_NO_ERROR);
        EXPECT_EQ(RegionsOf(ch->pShownRegions), c.After);
        EXPECT_EQ(RegionsOf(ch->pWorkingRegions), c.After);
        EXPECT_EQ(RegionsOf(ch->pCommittedRegions), c.After);
        EXPECT_EQ(ch->i64SelectedLength - i64LengthBefore, c.i64LengthChange);
        // Regions that vanish must leave the count: deleting 12 to 31 swallows 15 to 30, so two
        // pieces become one.
        EXPECT_EQ(ch->iSelectedPieces, (int32_t)c.After.size());
    }
}

} // namespace
