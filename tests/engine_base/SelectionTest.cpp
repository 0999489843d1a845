/*
 * Checks how a channel's working selection is derived from its committed selection and a dragged
 * range, and how the result is committed. Tests write selections as vectors of start and end
 * pairs, FromRanges turns them into linked lists, and ToRanges turns results back while verifying
 * the links. The committed list is the input to every combination and must stay as it was until a
 * commit copies the working list over it. The fixture supplies a channel with both locks and
 * finishes by requiring that no tracked memory is left.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "VukoMemory.h"
#include "VukoPlatform.h"
#include "VukoSelection.h"

namespace {

using Ranges = std::vector<std::pair<int64_t, int64_t>>;

// Gives an empty selection a visible text, so a failure message never shows a blank side.
std::string ToText(const Ranges &ranges)
{
    std::string str;
    for (const auto &range : ranges)
        str += "[" + std::to_string(range.first) + "," + std::to_string(range.second) + "]";
    return str.empty() ? "(empty)" : str;
}

/* The list's ranges, checking both links of every element. */
Ranges ToRanges(const VukoSelectedRegion *pList)
{
    Ranges ranges;
    const VukoSelectedRegion *pPrev = nullptr;
    for (const VukoSelectedRegion *p = pList; p; pPrev = p, p = p->pNext) {
        EXPECT_EQ(p->pPrev, pPrev);
        ranges.emplace_back(p->i64StartPos, p->i64EndPos);
    }
    return ranges;
}

// Builds a doubly linked list in the order given, without sorting or merging; the table rows
// therefore have to be ordered already. An empty input gives null. The caller owns the list and
// releases it with FreeSelectedRegionList.
VukoSelectedRegion *FromRanges(const Ranges &ranges)
{
    VukoSelectedRegion *pHead = nullptr, *pTail = nullptr;
    for (const auto &range : ranges) {
        // The elements come from VukoMalloc because the code under test will free them, and
        // allocation and release have to use the same heap.
        auto *p = static_cast<VukoSelectedRegion *>(VukoMalloc(sizeof(VukoSelectedRegion)));
        *p = {range.first, range.second, nullptr, pTail};
        (pTail ? pTail->pNext : pHead) = p;
        // Moved on only after the new element has been linked behind the old tail, or made the
        // head if there was none.
        pTail = p;
    }
    return pHead;
}

class SelectionTest : public testing::Test {
protected:
    // googletest creates a new fixture object per test, so each test gets its own
    // value-initialised channel.
    std::unique_ptr<VukoChannel> pChannel = std::make_unique<VukoChannel>();

    void SetUp() override
    {
        ASSERT_EQ(VukoMemory_Initialize(), 1);
        ASSERT_EQ(VukoCreateMutexSem(&pChannel->hmtxWorkingRegions), VUKO_NO_ERROR);
        ASSERT_EQ(VukoCreateMutexSem(&pChannel->hmtxCommittedRegions), VUKO_NO_ERROR);
    }
    void TearDown() override
    {
        FreeSelectedRegionList(&pChannel->pWorkingRegions);
        FreeSelectedRegionList(&pChannel->pCommittedRegions);
        VukoCloseMutexSem(pChannel->hmtxWorkingRegions);
        VukoCloseMutexSem(pChannel->hmtxCommittedRegions);
        // Read after both lists are freed and before the module shuts down, because shutting down
        // would discard the records. A region that the list code lost track of keeps this above 0.
        EXPECT_EQ(VukoMemory_QueryCurrentTotal(), 0);
        VukoMemory_Uninitialize();
    }

    // Installs a committed selection directly, bypassing the code under test. The old list is
    // freed first, since overwriting the pointer would lose it.
    void Commit(const Ranges &ranges)
    {
        FreeSelectedRegionList(&pChannel->pCommittedRegions);
        pChannel->pCommittedRegions = FromRanges(ranges);
    }
};

// One row of the table: the committed ranges, the two ends of the drag in either order, the mode,
// and the working list that must result.
struct SelectionCase {
    Ranges committed;
    int64_t i64A, i64B;
    int32_t iMode;
    Ranges expected;
};

const int32_t REPLACE = VUKO_SELECTION_REPLACE, ADD = VUKO_SELECTION_ADD,
              REMOVE = VUKO_SELECTION_REMOVE, INVERT = VUKO_SELECTION_INVERT;

// Both ends of a range are included, so removing 10..10 from 10..20 leaves 11..20. Adding merges
// ranges that share a position: 20..40 joins 10..20 and 40..50 into 10..50. Mere neighbours stay
// apart: 21..39 between the same two gives three ranges. Inverting 15..45 drops the selected parts
// 15..20 and 40..45 and selects the gap 21..39, leaving 10..14, 21..39 and 46..50.
const SelectionCase selectionCases[] = {
    /* The range alone, whatever was committed, with its ends in any order. */
    {{}, 500, 100, REPLACE, {{100, 500}}},
    {{}, 100, 500, REPLACE, {{100, 500}}},
    {{}, 7, 7, REPLACE, {{7, 7}}},
    {{{10, 20}, {40, 50}}, 30, 35, REPLACE, {{30, 35}}},
    /* Add. */
    {{{10, 20}, {40, 50}}, 15, 45, ADD, {{10, 50}}},
    {{{10, 20}, {40, 50}}, 45, 15, ADD, {{10, 50}}},
    {{{10, 20}, {40, 50}}, 21, 39, ADD, {{10, 20}, {21, 39}, {40, 50}}},
    {{{10, 20}, {40, 50}}, 0, 5, ADD, {{0, 5}, {10, 20}, {40, 50}}},
    {{{10, 20}, {40, 50}}, 60, 70, ADD, {{10, 20}, {40, 50}, {60, 70}}},
    {{{10, 20}, {40, 50}}, 25, 30, ADD, {{10, 20}, {25, 30}, {40, 50}}},
    {{{10, 20}, {40, 50}}, 12, 18, ADD, {{10, 20}, {40, 50}}},
    {{{10, 20}, {40, 50}}, 5, 60, ADD, {{5, 60}}},
    {{{10, 20}, {40, 50}}, 20, 40, ADD, {{10, 50}}},
    {{{10, 20}, {21, 30}, {40, 50}}, 15, 25, ADD, {{10, 30}, {40, 50}}},
    {{{10, 20}, {30, 40}, {50, 60}, {70, 80}}, 35, 55, ADD, {{10, 20}, {30, 60}, {70, 80}}},
    {{}, 9, 3, ADD, {{3, 9}}},
    /* Remove. */
    {{{10, 20}, {40, 50}}, 15, 45, REMOVE, {{10, 14}, {46, 50}}},
    {{{10, 20}, {40, 50}}, 12, 18, REMOVE, {{10, 11}, {19, 20}, {40, 50}}},
    {{{10, 20}, {40, 50}}, 10, 20, REMOVE, {{40, 50}}},
    {{{10, 20}, {40, 50}}, 0, 100, REMOVE, {}},
    {{{10, 20}, {40, 50}}, 21, 39, REMOVE, {{10, 20}, {40, 50}}},
    {{{10, 20}}, 10, 10, REMOVE, {{11, 20}}},
    {{{10, 20}}, 20, 20, REMOVE, {{10, 19}}},
    {{}, 3, 9, REMOVE, {}},
    /* Invert. */
    {{{10, 20}, {40, 50}}, 15, 45, INVERT, {{10, 14}, {21, 39}, {46, 50}}},
    {{{10, 20}}, 5, 30, INVERT, {{5, 9}, {21, 30}}},
    {{{10, 20}}, 10, 25, INVERT, {{21, 25}}},
    {{{10, 20}}, 10, 20, INVERT, {}},
    {{{10, 20}}, 12, 18, INVERT, {{10, 11}, {19, 20}}},
    {{{10, 20}, {40, 50}}, 60, 70, INVERT, {{10, 20}, {40, 50}, {60, 70}}},
    {{{10, 20}, {40, 50}}, 0, 60, INVERT, {{0, 9}, {21, 39}, {51, 60}}},
    {{}, 3, 9, INVERT, {{3, 9}}},
    /* Gaps are counted from position 0. */
    {{{10, 20}}, -5, 5, INVERT, {{0, 5}, {10, 20}}},
};

// One channel serves the whole table, so each call must also replace the working list left by the
// row before.
TEST_F(SelectionTest, ModesCombineTheCommittedListWithTheRange)
{
    for (const SelectionCase &c : selectionCases) {
        SCOPED_TRACE("committed " + ToText(c.committed) + " mode " + std::to_string(c.iMode) +
                     " range " + std::to_string(c.i64A) + ".." + std::to_string(c.i64B));
        Commit(c.committed);
        ASSERT_EQ(CreateRequiredSelectedRegionList(pChannel.get(), c.i64A, c.i64B, c.iMode),
                  VUKO_NO_ERROR);
        EXPECT_EQ(ToText(ToRanges(pChannel->pWorkingRegions)), ToText(c.expected));
        // The committed list is an input only; a call that edited it in place would fail here.
        EXPECT_EQ(ToText(ToRanges(pChannel->pCommittedRegions)), ToText(c.committed));
    }
}

TEST_F(SelectionTest, EveryMoveStartsFromTheSameCommittedList)
{
    Commit({{10, 20}, {40, 50}});
    const VukoSelectedRegion *pCommittedBefore = pChannel->pCommittedRegions;
    CreateRequiredSelectedRegionList(pChannel.get(), 15, 45, ADD);
    // The extra parentheses keep the preprocessor from splitting the braces at their commas into
    // further macro arguments.
    EXPECT_EQ(ToRanges(pChannel->pWorkingRegions), (Ranges{{10, 50}}));
    CreateRequiredSelectedRegionList(pChannel.get(), 21, 39, ADD);
    EXPECT_EQ(ToRanges(pChannel->pWorkingRegions), (Ranges{{10, 20}, {21, 39}, {40, 50}}));
    CreateRequiredSelectedRegionList(pChannel.get(), 15, 45, REMOVE);
    EXPECT_EQ(ToRanges(pChannel->pWorkingRegions), (Ranges{{10, 14}, {46, 50}}));
    // Comparing the pointer as well shows that the list was not rebuilt with equal contents.
    EXPECT_EQ(pChannel->pCommittedRegions, pCommittedBefore);
    EXPECT_EQ(ToRanges(pChannel->pCommittedRegions), (Ranges{{10, 20}, {40, 50}}));
}

TEST_F(SelectionTest, CommitCopiesTheWorkingList)
{
    Commit({{10, 20}, {40, 50}});
    CreateRequiredSelectedRegionList(pChannel.get(), 15, 45, INVERT);
    ASSERT_EQ(CommitSelectedRegionList(pChannel.get()), VUKO_NO_ERROR);
    EXPECT_EQ(ToRanges(pChannel->pCommittedRegions), (Ranges{{10, 14}, {21, 39}, {46, 50}}));
    EXPECT_EQ(ToRanges(pChannel->pWorkingRegions), (Ranges{{10, 14}, {21, 39}, {46, 50}}));
    // The two lists must not share elements: each is freed separately, so a shared one would be
    // freed twice.
    EXPECT_NE(pChannel->pCommittedRegions, pChannel->pWorkingRegions);
    /* The next drag builds on the new selection. */
    CreateRequiredSelectedRegionList(pChannel.get(), 0, 100, REMOVE);
    EXPECT_EQ(ToRanges(pChannel->pWorkingRegions), Ranges{});
    EXPECT_EQ(ToRanges(pChannel->pCommittedRegions), (Ranges{{10, 14}, {21, 39}, {46, 50}}));
    CommitSelectedRegionList(pChannel.get());
    // Committing an empty working list clears the selection, and an empty list is represented by
    // null.
    EXPECT_EQ(pChannel->pCommittedRegions, nullptr);
}

TEST_F(SelectionTest, MissingChannelOrLockChangesNothing)
{
    EXPECT_EQ(CreateRequiredSelectedRegionList(nullptr, 1, 2, REPLACE), VUKO_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(CommitSelectedRegionList(nullptr), VUKO_ERROR_INVALIDPARAMETER);
    Commit({{10, 20}});
    // Puts known contents into the working list, so that an unwanted change by the failing calls
    // below can be seen.
    CreateRequiredSelectedRegionList(pChannel.get(), 30, 40, ADD);
    // Kept so that the lock can be put back; TearDown has to close it.
    HMTX hmtxCommitted = pChannel->hmtxCommittedRegions;
    pChannel->hmtxCommittedRegions = nullptr;
    EXPECT_NE(CreateRequiredSelectedRegionList(pChannel.get(), 1, 2, REPLACE), VUKO_NO_ERROR);
    EXPECT_NE(CommitSelectedRegionList(pChannel.get()), VUKO_NO_ERROR);
    pChannel->hmtxCommittedRegions = hmtxCommitted;
    EXPECT_EQ(ToRanges(pChannel->pWorkingRegions), (Ranges{{10, 20}, {30, 40}}));
    EXPECT_EQ(ToRanges(pChannel->pCommittedRegions), (Ranges{{10, 20}}));
    /* The working lock was released again after the failure. */
    EXPECT_EQ(VukoRequestMutexSem(pChannel->hmtxWorkingRegions, SEM_IMMEDIATE_RETURN),
              VUKO_NO_ERROR);
    // Balances the request above, so the lock is not still held when TearDown closes it.
    VukoReleaseMutexSem(pChannel->hmtxWorkingRegions);
}

// The copy has to own its elements: it is read again after the original is freed. Freeing also
// sets the caller's pointer to null, and both functions accept null.
TEST_F(SelectionTest, CopyAndFreeOfAList)
{
    VukoSelectedRegion *pList = FromRanges({{1, 2}, {5, 9}, {11, 11}});
    VukoSelectedRegion *pCopy = CopySelectedRegionList(pList);
    EXPECT_EQ(ToRanges(pCopy), (Ranges{{1, 2}, {5, 9}, {11, 11}}));
    FreeSelectedRegionList(&pList);
    EXPECT_EQ(pList, nullptr);
    EXPECT_EQ(ToRanges(pCopy), (Ranges{{1, 2}, {5, 9}, {11, 11}}));
    FreeSelectedRegionList(&pCopy);
    EXPECT_EQ(CopySelectedRegionList(nullptr), nullptr);
    FreeSelectedRegionList(nullptr);
}

} // namespace
