/* Channel-set and channel management: numbering and names, window
 * geometry through the headless screen, deletion rules, moving, look-ups,
 * the services table and the list's initialise/uninitialise. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "EngineHarness.h"
#include "VukoConfig.h"
#include "VukoMemory.h"
#include "VukoScreenHooks.h"
#include "VukoServicesTable.h"

namespace {

// Shared by the tests of this file as the valid format. NewChannelRecordDefaults expects its 16 to
// arrive in the channel's own Format.iBits, so changing it here breaks that check.
const VukoFormat kFormat = {44100, 16, 1};
/* Headless metrics: channel-set header 44, channel header 30, scroll bar
 * 16, sizer 5, edit area 100; so F = 65. */
constexpr int32_t kF = 44 + 16 + 5;

// Each test starts with an empty list, 1 as the next channel-set number, the headless screen and
// no active channel-set. The tests count on this when they compare absolute numbers, window
// positions or the whole list, so state must not leak from one test to the next. Each test also
// acts as a leak check, because TearDown compares the engine's memory total with the one taken in
// SetUp.
class ManagementTest : public ::testing::Test {
protected:
    // Uninitialising comes first because initialising an existing list keeps it along with its
    // numbering, as UninitialiseErasesInListOrder shows. The memory total is read last, so that
    // whatever the set-up itself allocates belongs to the baseline and is not taken for a leak.
    void SetUp() override
    {
        /* Fresh numbering for every test. */
        VukoChannelSets_Uninitialize();
        ASSERT_EQ(VukoChannelSets_Initialize(), 1);
        VukoScreenHooks_Install(nullptr);
        VukoScreenHooks_SetActiveChannelSet(nullptr);
        m_i64MemoryBefore = VukoMemory_QueryCurrentTotal();
    }
    // This also runs after a failed ASSERT has left a test early, when the test's own screen hooks
    // may still be installed. They are replaced before the deletion, which calls screen hooks, and
    // the memory total is read only after the sets are gone.
    void TearDown() override
    {
        VukoScreenHooks_Install(nullptr);
        DeleteAllChannelSets();
        EXPECT_EQ(VukoMemory_QueryCurrentTotal(), m_i64MemoryBefore) << "engine memory left over";
    }
    // Uses EXPECT because gtest's ASSERT macros return without a value and so need a void
    // function. A failed creation is therefore reported, but the calling test goes on with
    // whatever p holds, which is null unless the engine set it.
    VukoChannelSet *NewSet(int32_t iChannels, const char *pchName = nullptr,
                           const char *pchFile = nullptr)
    {
        VukoChannelSet *p = nullptr;
        EXPECT_EQ(CreateChannelSet(&p, &kFormat, iChannels, pchName, pchFile), VUKO_NO_ERROR);
        return p;
    }
    int64_t m_i64MemoryBefore = 0;
};

// Follows the pNext links only. A broken pPrev link or a wrong tail pointer does not show here,
// which is why MoveChannelSet checks those separately.
std::vector<VukoChannelSet *> ListOrder()
{
    std::vector<VukoChannelSet *> v;
    for (VukoChannelSet *p = pChannelSetListHead; p; p = p->pNext)
        v.push_back(p);
    return v;
}

// Returns the IDs in list order, not sorted, so one comparison covers both the number a channel
// received and the place where it was inserted.
std::vector<int32_t> ChannelIDs(VukoChannelSet *pSet)
{
    std::vector<int32_t> v;
    for (VukoChannel *p = pSet->pChannelListHead; p; p = p->pNext)
        v.push_back(p->iChannelID);
    return v;
}

TEST_F(ManagementTest, ChannelSetIdsAreNeverReusedAndNameDefaults)
{
    VukoChannelSet *a = NewSet(0), *b = NewSet(0), *c = NewSet(0, "Given name", "/tmp/x.wav");
    EXPECT_EQ(a->iChannelSetID, 1);
    EXPECT_EQ(b->iChannelSetID, 2);
    EXPECT_EQ(c->iChannelSetID, 3);
    EXPECT_STREQ(a->achName, "Channel-set 1");
    EXPECT_STREQ(a->achFileName, "New File.wav");
    EXPECT_STREQ(c->achName, "Given name");
    EXPECT_STREQ(c->achFileName, "/tmp/x.wav");
    // Removing number 2 leaves a gap that must stay open: the next set gets 4, not 2. Channels
    // inside a set behave the other way round, see ChannelIdsFillTheSmallestGap.
    EXPECT_EQ(DeleteChannelSet(b), VUKO_NO_ERROR);
    VukoChannelSet *d = NewSet(0);
    EXPECT_EQ(d->iChannelSetID, 4);
    EXPECT_STREQ(d->achName, "Channel-set 4");

    // Unlike a path, a name that is too long is cut: of 3000 characters 1023 remain, and creation
    // still succeeds.
    std::string Long(3000, 'n');
    VukoChannelSet *e = NewSet(0, Long.c_str());
    EXPECT_EQ(strlen(e->achName), 1023u);
    VukoChannelSet *pNone = nullptr;
    std::string TooLongPath(4096, 'p');
    EXPECT_EQ(CreateChannelSet(&pNone, &kFormat, 0, nullptr, TooLongPath.c_str()),
              VUKO_ERROR_INVALIDPARAMETER)
        << "a path beyond PATH_MAX - 1 bytes is refused, never cut";
    /* Up to PATH_MAX - 1 bytes the path is kept whole. */
    std::string LongPath(4095, 'p');
    VukoChannelSet *f = nullptr;
    ASSERT_EQ(CreateChannelSet(&f, &kFormat, 0, nullptr, LongPath.c_str()), VUKO_NO_ERROR);
    EXPECT_EQ(std::string(f->achFileName), LongPath);
    // Neither the deleted b nor the refused path has left an entry, and the new sets were appended
    // in the order of their creation.
    EXPECT_EQ(ListOrder(), (std::vector<VukoChannelSet *>{a, c, d, e, f}));
}

TEST_F(ManagementTest, InvalidFormatsCreateNothing)
{
    // Each case has one bad value: 12 bits, a signedness of 2, a frequency of zero, a negative
    // frequency and a negative channel count. The other values are valid, so a refusal can be put
    // down to that one.
    struct {
        VukoFormat Format;
        int32_t iChannels;
    } const kCases[] = {
        {{44100, 12, 1}, 1}, {{44100, 16, 2}, 1}, {{0, 16, 1}, 1},
        {{-5, 8, 0}, 1},     {{44100, 16, 1}, -1},
    };
    for (const auto &c : kCases) {
        VukoChannelSet *p = nullptr;
        EXPECT_EQ(CreateChannelSet(&p, &c.Format, c.iChannels, nullptr, nullptr),
                  VUKO_ERROR_INVALIDPARAMETER);
        EXPECT_EQ(p, nullptr);
    }
    EXPECT_EQ(CreateChannelSet(nullptr, &kFormat, 1, nullptr, nullptr), VUKO_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(pChannelSetListHead, nullptr);
    // A refused creation must not use up a number. With the counter still at 1, the next valid set
    // would be number 1.
    EXPECT_EQ(iNextChannelSetID, 1);
}

TEST_F(ManagementTest, ChannelIdsFillTheSmallestGap)
{
    VukoChannelSet *pSet = NewSet(3);
    EXPECT_EQ(ChannelIDs(pSet), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(pSet->iNumOfChannels, 3);
    // Index 1 holds ID 2, so the list becomes 1, 3. The next channel takes the free 2 although it
    // is appended at the end, giving 1, 3, 2. With no gap left, the one after that gets 4. An ID
    // therefore says nothing about a channel's position in the list.
    EXPECT_EQ(DeleteChannel(ChannelAt(pSet, 1)), VUKO_NO_ERROR);
    VukoChannel *pNew = nullptr;
    ASSERT_EQ(CreateChannel(pSet, (VukoChannel *)VUKO_INSERT_LAST, nullptr, &pNew), VUKO_NO_ERROR);
    EXPECT_EQ(pNew->iChannelID, 2);
    EXPECT_STREQ(pNew->achName, "Channel 2");
    ASSERT_EQ(CreateChannel(pSet, (VukoChannel *)VUKO_INSERT_LAST, "named", &pNew), VUKO_NO_ERROR);
    EXPECT_EQ(pNew->iChannelID, 4);
    EXPECT_STREQ(pNew->achName, "named");
    EXPECT_EQ(ChannelIDs(pSet), (std::vector<int32_t>{1, 3, 2, 4}));
    EXPECT_EQ(pSet->iNumOfChannels, 4);
}

TEST_F(ManagementTest, NewChannelRecordDefaults)
{
    VukoChannelSet *pSet = NewSet(1);
    VukoChannel *ch = pSet->pChannelListHead;
    EXPECT_EQ(ch->pChannelSet, pSet);
    EXPECT_EQ(ch->i64Length, 0);
    EXPECT_EQ(ch->pChunkListHead, nullptr);
    // Both ranges start out empty, but in different forms: the drawn one is -1 to -1, the
    // requested one is 0 to -1, with its end before its start. Code that tests for "nothing drawn"
    // or "nothing requested" has to know which form it is looking at.
    EXPECT_EQ(ch->i64DrawnFirstSample, -1);
    EXPECT_EQ(ch->i64DrawnLastSample, -1);
    EXPECT_EQ(ch->i64RequestedFirstSample, 0);
    EXPECT_EQ(ch->i64RequestedLastSample, -1);
    EXPECT_EQ(ch->bWindowCreated, 1) << "the headless screen marks windows as created";
    EXPECT_EQ(ch->Format.iBits, 16);
    // Each lock has to exist as soon as the channel does, since other threads may take them.
    // SetCurrentPosition, for one, waits on hmtxRequest.
    for (HMTX h : {ch->hmtxChunks, ch->hmtxShownRegions, ch->hmtxWorkingRegions,
                   ch->hmtxCommittedRegions, ch->hmtxRequest, ch->hmtxImage})
        EXPECT_NE(h, nullptr);
    // Creating a set together with its channels leaves it unmodified, whereas adding a channel
    // later marks it as modified, as CountModified shows.
    EXPECT_EQ(pSet->bModified, 0) << "creation ends unmodified";
    EXPECT_EQ(pSet->bWindowCreated, 1);
    EXPECT_EQ(pSet->i64ZoomPixels, 1);
    EXPECT_EQ(pSet->i64ZoomSamples, 1);
    EXPECT_EQ(pSet->bWorkWithChannelSet, 1);
}

TEST_F(ManagementTest, WindowGeometry)
{
    VukoChannelSet *pEmpty = NewSet(0);
    // New windows are stacked upwards from a bottom edge at 600. The empty set is 65 high and sits
    // at 535; the set with two channels is 65 + 2 * 130 = 325 high and sits at 535 - 325 = 210.
    EXPECT_EQ(pEmpty->iWindowHeight, kF);
    EXPECT_EQ(pEmpty->iWindowYPos, 600 - kF);
    VukoChannelSet *pTwo = NewSet(2);
    EXPECT_EQ(pTwo->iWindowHeight, kF + 2 * (100 + 30));
    EXPECT_EQ(pTwo->iWindowYPos, pEmpty->iWindowYPos - pTwo->iWindowHeight);

    /* Edit areas of 100 and 60 pixels: the third channel gets 80. */
    pTwo->iWindowHeight = kF + 2 * 30 + 100 + 60;
    VukoChannel *pThird = nullptr;
    ASSERT_EQ(CreateChannel(pTwo, (VukoChannel *)VUKO_INSERT_LAST, nullptr, &pThird), VUKO_NO_ERROR);
    // The new edit area is the average of the existing ones, (100 + 60) / 2 = 80, and its header
    // adds 30. The height goes from 285 to 395, and the deletion below takes the same 110 off
    // again.
    EXPECT_EQ(pTwo->iWindowHeight, kF + 3 * 30 + 100 + 60 + 80);
    /* Deleting it gives back its draw window and header. */
    EXPECT_EQ(DeleteChannel(pThird), VUKO_NO_ERROR);
    EXPECT_EQ(pTwo->iWindowHeight, kF + 2 * 30 + 100 + 60);
    EXPECT_EQ(pTwo->bRedrawNeeded, 1);
    EXPECT_EQ(pTwo->bModified, 1);
}

TEST_F(ManagementTest, ChannelPlaces)
{
    VukoChannelSet *pSet = NewSet(2), *pOther = NewSet(1);
    VukoChannel *a = ChannelAt(pSet, 0), *b = ChannelAt(pSet, 1), *p = nullptr;
    // An expected index of -1 stands for the last channel, whose index is known only after the
    // insertion. A channel given as the place means "directly after it", so a leads to index 1.
    struct {
        VukoChannel *pPlace;
        int32_t iExpectedIndex;
    } const kCases[] = {
        {(VukoChannel *)VUKO_INSERT_FIRST, 0},
        {(VukoChannel *)VUKO_INSERT_LAST, -1},
        {a, 1},
        {pOther->pChannelListHead, 0}, /* not a channel of this set: first */
    };
    for (const auto &c : kCases) {
        ASSERT_EQ(CreateChannel(pSet, c.pPlace, nullptr, &p), VUKO_NO_ERROR);
        // The count made by the engine's function is compared with the stored iNumOfChannels, so a
        // counter that is not kept up to date on insertion shows up here.
        int32_t n = VukoChannelSets_CountChannels(pSet);
        EXPECT_EQ(ChannelAt(pSet, c.iExpectedIndex < 0 ? n - 1 : c.iExpectedIndex), p);
        EXPECT_EQ(pSet->iNumOfChannels, n);
        // Deleting the new channel brings the list back to a, b for the next case. The checks
        // after it make sure that the links around the gap were joined again in both directions.
        ASSERT_EQ(DeleteChannel(p), VUKO_NO_ERROR);
        EXPECT_EQ(ChannelAt(pSet, 0), a);
        EXPECT_EQ(ChannelAt(pSet, 1), b);
        EXPECT_EQ(ChannelAt(pSet, 0)->pPrev, nullptr);
        EXPECT_EQ(ChannelAt(pSet, 1)->pPrev, a);
    }
    EXPECT_EQ(CreateChannel(nullptr, nullptr, nullptr, &p), VUKO_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(CreateChannel(pSet, nullptr, nullptr, nullptr), VUKO_ERROR_INVALIDPARAMETER);
}

TEST_F(ManagementTest, ActiveChannelSetFollowsDeletion)
{
    VukoChannelSet *a = NewSet(0), *b = NewSet(0), *c = NewSet(0);
    EXPECT_EQ(VukoScreenHooks_QueryActiveChannelSet(), a) << "the first one becomes active";
    // With b active in a, b, c, deleting b activates a. Deleting a, which has no predecessor,
    // activates c, and deleting c leaves no active set. The predecessor is thus preferred, and the
    // successor is used only when there is none.
    VukoScreenHooks_SetActiveChannelSet(b);
    ASSERT_EQ(DeleteChannelSet(b), VUKO_NO_ERROR);
    EXPECT_EQ(VukoScreenHooks_QueryActiveChannelSet(), a) << "the predecessor";
    ASSERT_EQ(DeleteChannelSet(a), VUKO_NO_ERROR);
    EXPECT_EQ(VukoScreenHooks_QueryActiveChannelSet(), c) << "the successor";
    ASSERT_EQ(DeleteChannelSet(c), VUKO_NO_ERROR);
    EXPECT_EQ(VukoScreenHooks_QueryActiveChannelSet(), nullptr);
    EXPECT_EQ(bChannelSetListChanged, 1);
}

TEST_F(ManagementTest, DeletionIsRefusedWhileBusy)
{
    VukoChannelSet *pSet = NewSet(2);
    // While the busy counter is raised, all three ways of deleting have to refuse before they
    // change anything, so the set must still be listed with both channels afterwards.
    VukoChannelSet_AddBusy(pSet);
    EXPECT_EQ(DeleteChannel(pSet->pChannelListHead), VUKO_ERROR_CHANNELSETINUSE);
    EXPECT_EQ(DeleteChannelSet(pSet), VUKO_ERROR_CHANNELSETINUSE);
    EXPECT_EQ(VukoHelper_Global_DeleteChannelSet(pSet, 0, 0), VUKO_ERROR_CHANNELSETINUSE);
    EXPECT_EQ(VukoChannelSets_CountChannels(pSet), 2);
    EXPECT_EQ(ListOrder(), std::vector<VukoChannelSet *>{pSet});
    VukoChannelSet_ReleaseBusy(pSet);
    EXPECT_EQ(DeleteChannel(nullptr), VUKO_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(DeleteChannelSet(nullptr), VUKO_ERROR_INVALIDPARAMETER);
    VukoChannelSet *pGone = NewSet(0);
    // The second deletion passes the pointer of a set that is already gone. The refusal therefore
    // has to come from looking for the address in the list, not from reading fields of the set.
    ASSERT_EQ(DeleteChannelSet(pGone), VUKO_NO_ERROR);
    EXPECT_EQ(DeleteChannelSet(pGone), VUKO_ERROR_INVALIDPARAMETER) << "not in the list";
}

/* A job that raises the busy counter while the channel-set is being
 * deleted: the bounded retries end with 8 and a log line, and the set
 * stays listed with the channels that are left. */
VukoChannelSet *g_pMakeBusy = nullptr;
// Does the normal headless work first, so the size bookkeeping of the deletion stays intact, and
// then raises the counter. Clearing g_pMakeBusy makes this happen once only, so that a single
// VukoChannelSet_ReleaseBusy in the test balances it.
void DestroyAndMakeBusy(VukoChannel *pChannel, int32_t *piDraw, int32_t *piHeader)
{
    VukoScreenHooks_Headless()->DestroyChannelWindows(pChannel, piDraw, piHeader);
    if (g_pMakeBusy) {
        VukoChannelSet_AddBusy(g_pMakeBusy);
        g_pMakeBusy = nullptr;
    }
}

TEST_F(ManagementTest, DeletionRetriesAreBounded)
{
    VukoChannelSet *pSet = NewSet(3);
    // Starts from a copy of the headless table, so that every hook other than the replaced one
    // keeps its normal behaviour.
    VukoScreenHooks Hooks = *VukoScreenHooks_Headless();
    Hooks.DestroyChannelWindows = DestroyAndMakeBusy;
    VukoScreenHooks_Install(&Hooks);
    g_pMakeBusy = pSet;
    StdoutCapture Capture;
    // The first channel is already past the busy check when its windows are destroyed, so it still
    // goes. The counter raised at that moment blocks the second one, and retrying cannot help
    // because nobody releases the counter meanwhile. Two of the three channels are left.
    EXPECT_EQ(DeleteChannelSet(pSet), VUKO_ERROR_CHANNELSETINUSE);
    std::string Log = Capture.Stop();
    EXPECT_NE(Log.find("[VukoHelper_Global_DeleteChannelSet] : Error deleting channel, rc=8\n"),
              std::string::npos);
    EXPECT_NE(Log.find("Giving up"), std::string::npos);
    EXPECT_EQ(ListOrder(), std::vector<VukoChannelSet *>{pSet});
    EXPECT_EQ(VukoChannelSets_CountChannels(pSet), 2);
    // Once the counter is released, the half-emptied set must still be deletable in the normal
    // way, which shows that giving up left it in a usable state.
    VukoChannelSet_ReleaseBusy(pSet);
    VukoScreenHooks_Install(nullptr);
    EXPECT_EQ(DeleteChannelSet(pSet), VUKO_NO_ERROR);
}

struct MoveCase {
    const char *pchWhat;
    int32_t iMoved;
    int32_t iPlace; /* index, or -1 first, -2 last, -3 the set itself, -4 unlisted */
    // 0 when the move is done, 1 when it is refused.
    int32_t iRc;
    // Expected list as indices into the sets in creation order. Moving set 0 after set 2, for
    // example, turns 0, 1, 2, 3 into 1, 2, 0, 3.
    std::vector<int32_t> Order;
};

TEST_F(ManagementTest, MoveChannelSet)
{
    const MoveCase kCases[] = {
        {"last to first", 3, -1, 0, {3, 0, 1, 2}},
        {"first to last", 0, -2, 0, {1, 2, 3, 0}},
        {"after another", 0, 2, 0, {1, 2, 0, 3}},
        {"after its predecessor", 2, 1, 0, {0, 1, 2, 3}},
        {"onto itself", 1, -3, 1, {0, 1, 2, 3}},
        {"after an unlisted set", 1, -4, 1, {0, 1, 2, 3}},
    };
    for (const MoveCase &c : kCases) {
        SCOPED_TRACE(c.pchWhat);
        DeleteAllChannelSets();
        std::vector<VukoChannelSet *> Sets;
        for (int i = 0; i < 4; i++)
            Sets.push_back(NewSet(0));
        VukoChannelSet *pUnlisted = NewSet(0);
        // Creates a pointer that was once a real set but is no longer in the list. It serves only
        // as a place that the look-up must fail to find.
        ASSERT_EQ(VukoHelper_Global_DeleteChannelSet(pUnlisted, 1, 0), VUKO_NO_ERROR);
        VukoChannelSet *pPlace = c.iPlace == -1   ? (VukoChannelSet *)VUKO_INSERT_FIRST
                                 : c.iPlace == -2 ? (VukoChannelSet *)VUKO_INSERT_LAST
                                 : c.iPlace == -3 ? Sets[(size_t)c.iMoved]
                                 : c.iPlace == -4 ? pUnlisted
                                                  : Sets[(size_t)c.iPlace];
        // Creating and deleting the sets above also touches this flag. It is cleared here so that
        // the check at the end of the loop sees only what the move did. Moving a set after its own
        // predecessor keeps the order but still counts as a change.
        bChannelSetListChanged = 0;
        EXPECT_EQ(MoveChannelSet(Sets[(size_t)c.iMoved], pPlace, 1), c.iRc);
        std::vector<VukoChannelSet *> Want;
        for (int32_t i : c.Order)
            Want.push_back(Sets[(size_t)i]);
        EXPECT_EQ(ListOrder(), Want);
        // ListOrder sees only the forward links. The tail, both ends and the back links are
        // checked here, since a move has to repair all of them.
        EXPECT_EQ(pChannelSetListTail, Want.back());
        EXPECT_EQ(pChannelSetListHead->pPrev, nullptr);
        EXPECT_EQ(pChannelSetListTail->pNext, nullptr);
        for (size_t i = 1; i < Want.size(); i++)
            EXPECT_EQ(Want[i]->pPrev, Want[i - 1]);
        EXPECT_EQ(bChannelSetListChanged, c.iRc == 0 ? 1 : 0);
    }
    /* A set created after moving the last one first is appended after the
     * former second-to-last. */
    VukoChannelSet *pNew = NewSet(0);
    EXPECT_EQ(pNew->pPrev, ListOrder()[ListOrder().size() - 2]);
    EXPECT_EQ(MoveChannelSet(nullptr, (VukoChannelSet *)VUKO_INSERT_FIRST, 0), VUKO_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(MoveChannelSet(pNew, nullptr, 0), VUKO_ERROR_INVALIDPARAMETER);
}

TEST_F(ManagementTest, FindByFileNameMeansTheSameFileOnDisk)
{
    char achDir[] = "/tmp/vuko_engine_find_XXXXXX";
    ASSERT_NE(mkdtemp(achDir), nullptr);
    const std::string File = std::string(achDir) + "/a.wav", Link = std::string(achDir) + "/b.wav",
                      Upper = std::string(achDir) + "/A.wav";
    FILE *f = fopen(File.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    ASSERT_EQ(link(File.c_str(), Link.c_str()), 0);
    // Comes first in the list, so the look-up has to pass over a set whose file does not match
    // before it reaches the right one.
    NewSet(0, nullptr, "/tmp/some/other.wav");
    VukoChannelSet *pSet = NewSet(0, nullptr, File.c_str());
    EXPECT_EQ(VukoChannelSets_FindByFileName(File.c_str()), pSet);
    // The two paths differ as text, so comparing names would miss the set; the look-up has to
    // compare the identity of the files.
    EXPECT_EQ(VukoChannelSets_FindByFileName(Link.c_str()), pSet) << "a hard link names the same file";
    EXPECT_EQ(VukoChannelSets_FindByFileName(Upper.c_str()), nullptr) << "another file on Linux";
    EXPECT_EQ(VukoChannelSets_FindByFileName(nullptr), nullptr);
    unlink(Link.c_str());
    unlink(File.c_str());
    rmdir(achDir);
}

TEST_F(ManagementTest, CountModified)
{
    VukoChannelSet *a = NewSet(1), *b = NewSet(1);
    EXPECT_EQ(VukoChannelSets_CountModified(), 0);
    VukoSample s = 5;
    int64_t n;
    // A single written sample marks a as modified, and further down an added channel does the same
    // for b. Merely creating the two sets, each with one channel, counted as no modification.
    ASSERT_EQ(WriteSamples(a->pChannelListHead, 0, 1, &s, &n), VUKO_NO_ERROR);
    EXPECT_EQ(VukoChannelSets_CountModified(), 1);
    VukoChannel *p;
    ASSERT_EQ(CreateChannel(b, (VukoChannel *)VUKO_INSERT_LAST, nullptr, &p), VUKO_NO_ERROR);
    EXPECT_EQ(VukoChannelSets_CountModified(), 2);
}

TEST_F(ManagementTest, UninitialiseErasesInListOrder)
{
    NewSet(1, "first");
    NewSet(0, "second");
    NewSet(2, "third");
    StdoutCapture Capture;
    VukoChannelSets_Uninitialize();
    std::string Log = Capture.Stop();
    size_t a = Log.find("Erasing channel set: first\n"), b = Log.find("Erasing channel set: second\n"),
           c = Log.find("Erasing channel set: third\n");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    ASSERT_NE(c, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_EQ(pChannelSetListHead, nullptr);
    EXPECT_EQ(VukoChannelSets_LockList(), 0) << "the lock is gone";
    VukoChannelSet *p = nullptr;
    EXPECT_EQ(CreateChannelSet(&p, &kFormat, 0, nullptr, nullptr), VUKO_ERROR_COULDNOTGETSEMAPHORE);
    // The list has to be brought back within the test: the calls below need it, and so does
    // TearDown. The further calls of initialise must neither empty the list nor renew it, or pKept
    // would be lost.
    ASSERT_EQ(VukoChannelSets_Initialize(), 1);
    ASSERT_EQ(VukoChannelSets_Initialize(), 1) << "a second initialise keeps the list";
    VukoChannelSet *pKept = NewSet(0);
    ASSERT_EQ(VukoChannelSets_Initialize(), 1);
    EXPECT_EQ(ListOrder(), std::vector<VukoChannelSet *>{pKept});
}

TEST_F(ManagementTest, ServicesTable)
{
    VukoPluginHelpers Helpers;
    // Cleared first, so that an entry the fill function leaves out stays null and is found by the
    // loop below.
    memset(&Helpers, 0, sizeof(Helpers));
    VukoHelpers_FillHelpersTable(&Helpers);
    // Nothing is compared here; the check is that a null table does not crash the call.
    VukoHelpers_FillHelpersTable(nullptr);
    /* The 19 entries and those appended after them, every one filled. */
    constexpr size_t kEntries = sizeof(Helpers) / sizeof(void *);
    static_assert(kEntries >= 20 && sizeof(Helpers) % sizeof(void *) == 0, "pointer entries");
    void *apEntries[kEntries];
    // Copies the table into an array of plain pointers, so that entries added later are covered
    // without naming them. The assertion above makes sure that its size is a whole number of
    // pointers.
    memcpy(apEntries, &Helpers, sizeof(apEntries));
    for (size_t i = 0; i < kEntries; i++)
        EXPECT_NE(apEntries[i], nullptr) << "entry " << i;
    EXPECT_EQ(Helpers.QueryIntSetting, &VukoConfig_QueryIntSetting);
    EXPECT_NE((void *)Helpers.DeleteChannelSet, (void *)Helpers.VukoHelper_Global_DeleteChannelSet);
    EXPECT_EQ(Helpers.ReadSamples, &ReadSamples);
    EXPECT_EQ(Helpers.MoveChannelSet, &MoveChannelSet);

    /* Entry 16 closes the handle and redraws, 17 does what it is told. */
    int32_t iRedraws = 0;
    // A hook is a plain function pointer, so the lambda may not capture anything. The static
    // pointer gives it access to the local counter.
    static int32_t *s_piRedraws;
    s_piRedraws = &iRedraws;
    VukoScreenHooks Hooks = *VukoScreenHooks_Headless();
    Hooks.RedrawChangedChannelsAndChannelSets = [] { (*s_piRedraws)++; };
    VukoScreenHooks_Install(&Hooks);
    const int32_t iClosedBefore = FakeHandlesClosed();
    // The order matters. iClosedBefore is read once, and both passes expect exactly one more
    // closed handle: entry 16 closes it, and entry 17 must not add another. With 17 first, its
    // check would fail.
    for (int32_t iEntry : {16, 17}) {
        iRedraws = 0;
        VukoChannelSet *pSet = OpenFake16(10, 1, nullptr);
        ASSERT_NE(pSet, nullptr);
        // Kept because the set is gone after the deletion, while entry 17 leaves the handle open
        // and the test then has to close it.
        VukoOpenHandle *pHandle = pSet->pOpenHandle;
        // Cleared again after opening, so that a redraw caused by building the set is not counted
        // as one of the deletion.
        iRedraws = 0;
        if (iEntry == 16) {
            EXPECT_EQ(Helpers.DeleteChannelSet(pSet), VUKO_NO_ERROR);
            EXPECT_EQ(FakeHandlesClosed(), iClosedBefore + 1);
            EXPECT_GE(iRedraws, 1);
        } else {
            EXPECT_EQ(Helpers.VukoHelper_Global_DeleteChannelSet(pSet, 0, 0), VUKO_NO_ERROR);
            EXPECT_EQ(FakeHandlesClosed(), iClosedBefore + 1) << "handle kept";
            EXPECT_EQ(iRedraws, 0);
            FakeImportPlugin()->TypeSpecific.Import.fnClose(pHandle);
        }
    }
}

TEST_F(ManagementTest, SetCurrentPosition)
{
    VukoChannelSet *pSet = NewSet(1);
    VukoChannel *ch = pSet->pChannelListHead;
    EXPECT_EQ(SetCurrentPosition(nullptr, 5), VUKO_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(SetCurrentPosition(ch, -1), VUKO_ERROR_INVALIDPARAMETER);
    /* No worker running: the job cannot be queued; the position stays the
     * requested one but the marker does not move. */
    const int64_t i64Before = VukoMemory_QueryCurrentTotal();
    // The request is recorded before the job is queued, so a failure in queueing leaves 77 in
    // i64RequestedPosition while i64CurrentPosition is still 0.
    EXPECT_EQ(SetCurrentPosition(ch, 77), VUKO_ERROR_COULDNOTGETSEMAPHORE);
    EXPECT_EQ(ch->i64RequestedPosition, 77);
    EXPECT_EQ(ch->i64CurrentPosition, 0);
    EXPECT_EQ(VukoMemory_QueryCurrentTotal(), i64Before) << "the job block is freed";

    /* Request lock held by another thread for longer than a second. */
    std::atomic<bool> bHeld{false}, bRelease{false};
    // Holds the lock until the call below has returned, so that call can end only by its own time
    // limit. It then reports VUKO_ERROR_NOTENOUGHMEMORY, although memory is not the cause.
    std::thread Holder([&] {
        VukoRequestMutexSem(ch->hmtxRequest, SEM_INDEFINITE_WAIT);
        bHeld = true;
        while (!bRelease)
            VukoSleep(5);
        VukoReleaseMutexSem(ch->hmtxRequest);
    });
    // Without this wait the call below could get the lock before the other thread does and would
    // not time out.
    while (!bHeld)
        VukoSleep(1);
    EXPECT_EQ(SetCurrentPosition(ch, 99), VUKO_ERROR_NOTENOUGHMEMORY);
    // The lock was never obtained, so the earlier request of 77 must stand and 99 must not appear.
    EXPECT_EQ(ch->i64RequestedPosition, 77);
    // Has to come before the join, because the other thread loops until it sees this flag.
    bRelease = true;
    Holder.join();
    EXPECT_EQ(VukoMemory_QueryCurrentTotal(), i64Before);
}

TEST_F(ManagementTest, TryLockNeverWaits)
{
    ASSERT_EQ(VukoChannelSets_LockList(), 1);
    std::atomic<int32_t> iGot{-1};
    // Needs a second thread, because the one that holds the lock gets it again without waiting.
    // The start value of -1 tells "never ran" from a refused attempt, which gives 0.
    std::thread Other([&] {
        iGot = VukoChannelSets_TryLockList();
        if (iGot)
            VukoChannelSets_UnlockList();
    });
    Other.join();
    EXPECT_EQ(iGot, 0);
    EXPECT_EQ(VukoChannelSets_TryLockList(), 1) << "recursive for the holder";
    // The lock was taken twice by this thread, so it has to be released twice before other threads
    // can have it.
    VukoChannelSets_UnlockList();
    VukoChannelSets_UnlockList();
}

} // namespace
