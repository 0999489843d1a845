/* The volume changer through its popup interface, with the "Change volume"
 * dialog answered by a dialog hook (as the job runner answers it). */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include "ProcVolumeIDs.h"
#include "ProcessorHarness.h"
#include "QtTestSupport.h"
#include "VukoChannelSets.h"
#include "VukoChunks.h"
#include "VukoHistory.h"
#include "VukoPMQt.h"

namespace {

using Samples = std::vector<VukoSample>;

// 2^30. As the peak it allows 2147483647 * 100 / 1073741824 = 199 %, the fraction being cut.
constexpr VukoSample kHalfScale = 1073741824;

// Here a hook fills in the dialog and names the control that ends it, so a test sets m_answer,
// runs an entry through Do() and compares samples, service calls and messages.
class VolumeTest : public EngineTest {
protected:
    // The first three fields are what the hook enters into the dialog; the other three are what it
    // saw there.
    struct Answer {
        std::string strPercent = "100";
        bool bMaximize = false;
        // Returned by the hook as the dialog's result. VOLUME_CTRL_OK applies the change, while
        // VOLUME_CTRL_CANCEL and 0, a closed window, leave the samples alone.
        int32_t iEndID = VOLUME_CTRL_OK;
        // Counts up over all dialogs of a test, so a test that checks single actions sets it back
        // to 0 itself.
        int iCalls = 0;
        std::string strName;
        std::string strTitle;
    };

    static void SetUpTestSuite()
    {
        EnsureApplication();
        s_pPlugin = new ProcessorPlugin("proc_volume");
    }
    static void TearDownTestSuite()
    {
        delete s_pPlugin;
        s_pPlugin = nullptr;
    }

    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_TRUE(s_pPlugin->Loaded()) << s_pPlugin->Error();
        ASSERT_EQ(s_pPlugin->Initialize(), 1);
        // The hook holds a pointer to this fixture, so it must not outlive the test; TearDown()
        // takes it out again.
        VukoSetDialogHook([this](QDialog *pDialog) -> int32_t {
            m_answer.iCalls++;
            m_answer.strTitle = pDialog->windowTitle().toStdString();
            if (auto *pName = pDialog->findChild<QLabel *>(QString::number(VOLUME_CTRL_NAME_LABEL)))
                m_answer.strName = pName->text().toStdString();
            auto *pPercent = pDialog->findChild<QLineEdit *>(QString::number(VOLUME_CTRL_PERCENT));
            auto *pMaximize = pDialog->findChild<QCheckBox *>(QString::number(VOLUME_CTRL_MAXIMIZE));
            // Ends the dialog as if it had been closed. The action then returns 0 and the test
            // fails on its result instead of crashing here.
            if (!pPercent || !pMaximize)
                return 0;
            // Set directly, without any focus change or key, so texts the field would refuse from
            // a user still reach the plugin.
            pPercent->setText(QString::fromStdString(m_answer.strPercent));
            pMaximize->setChecked(m_answer.bMaximize);
            return m_answer.iEndID;
        });
    }
    void TearDown() override
    {
        VukoSetDialogHook(nullptr);
        EngineTest::TearDown();
    }

    int32_t Do(int32_t iID, VukoChannelSet *pChannelSet, VukoChannel *pChannel = nullptr)
    {
        VukoPopupMenuContext context = Context(pChannelSet, pChannel);
        return s_pPlugin->Action(iID, &context);
    }
    /* The action inside an edit step, as the host brackets popup actions. */
    int32_t DoAsStep(int32_t iID, VukoChannelSet *pChannelSet, VukoChannel *pChannel = nullptr)
    {
        // The list lock is taken for the begin and the end of the step and released in between, so
        // the action runs without this thread holding it.
        VukoChannelSets_LockList();
        VukoHistory_BeginStep(pChannelSet, "Change volume");
        VukoChannelSets_UnlockList();
        int32_t iResult = Do(iID, pChannelSet, pChannel);
        VukoChannelSets_LockList();
        // Reached after a failed action as well. The failure tests rely on that: once the step has
        // ended, the channel must hold its old samples again.
        VukoHistory_EndStep(pChannelSet);
        VukoChannelSets_UnlockList();
        return iResult;
    }
    /* Changes the only channel of a new channel-set and returns its samples. */
    Samples ChangeChannel(const Samples &aSamples, const char *pchPercent, bool bMaximize,
                          int32_t *piResult = nullptr)
    {
        VukoChannelSet *pSet = MakeChannelSet({aSamples});
        m_answer.strPercent = pchPercent;
        m_answer.bMaximize = bMaximize;
        // Reset after the set is made, so g_Spy holds just the calls of the action. It isn't
        // cleared afterwards, and callers look at it when this returns.
        g_Spy.Reset();
        int32_t iResult = Do(VOLUME_ENTRY_OF_CHANNEL, pSet, ChannelAt(pSet, 0));
        if (piResult)
            *piResult = iResult;
        // Copied out before the set is deleted. This read doesn't show up in g_Spy, or the 100 %
        // test could not expect an empty list of reads.
        Samples aResult = ChannelSamples(ChannelAt(pSet, 0));
        DeleteChannelSet(pSet);
        return aResult;
    }

    static ProcessorPlugin *s_pPlugin;
    Answer m_answer;
};

ProcessorPlugin *VolumeTest::s_pPlugin = nullptr;

// The expected result, worked out apart from the plugin: a 64-bit product, division toward zero,
// then a clamp to 32 bits. 200 % of 1500000000 is 3000000000 and becomes INT32_MAX. Even INT32_MAX
// percent of a full-scale sample fits the 64-bit product.
Samples Scaled(const Samples &a, int64_t i64Percent)
{
    Samples aResult;
    for (VukoSample s : a)
        aResult.push_back(static_cast<VukoSample>(
            std::clamp<int64_t>(int64_t{s} * i64Percent / 100, INT32_MIN, INT32_MAX)));
    return aResult;
}

/* The host's "Show test entries" setting as the services table answers it:
 * -1 for a host whose table has no settings entry. */
int32_t g_iShowTestEntries = 0;
// Answers the one key with 1 and the value. Any other key gets 0 and leaves *piValue untouched.
int32_t QueryShowTestEntries(const char *pchKey, int32_t *piValue)
{
    if (strcmp(pchKey, VUKO_SETTING_SHOW_TEST_ENTRIES) != 0)
        return 0;
    *piValue = g_iShowTestEntries;
    return 1;
}

TEST_F(VolumeTest, MenuEntriesDependOnTheChannelAndTheTestEntriesSetting)
{
    VukoChannelSet *pSet = MakeChannelSet({Ramp(4, 0)});
    VukoChannel *pChannel = ChannelAt(pSet, 0);
    auto action = [](const char *pch, int32_t iID) {
        return MenuEntry{pch, iID, VUKO_POPUP_STYLE_ACTION};
    };
    // Its ID, 1, is the one to ask for to get the entries below it, as 5 is for "Test entries".
    const MenuEntry ChangeVolume{"Change volume", 1, VUKO_POPUP_STYLE_SUBMENU};
    // ID 0 asks for the top level and a submenu's ID for its content. The ID of an action, such as
    // 2, has nothing below it and gives an empty list. "of channel" needs a channel in the
    // context, and without a channel-set there are no entries at all.
    struct Case {
        int32_t iShowTests;
        int32_t iAskedID;
        VukoChannelSet *pChannelSet;
        VukoChannel *pChannel;
        std::vector<MenuEntry> aExpected;
    } aCases[] = {
        {1, 0, pSet, pChannel, {ChangeVolume, {"Test entries", 5, VUKO_POPUP_STYLE_SUBMENU}}},
        {1, 0, nullptr, nullptr, {}},
        {1, 1, pSet, pChannel, {action("of channel", 2), action("of channel-set", 3), action("special", 4)}},
        {1, 1, pSet, nullptr, {action("of channel-set", 3), action("special", 4)}},
        {1, 5, pSet, nullptr,
         {action("WriteSample test", 6), action("InsertSample test", 7), action("DeleteSample test", 8)}},
        {1, 2, pSet, pChannel, {}},
        /* The setting off (the default), and a host without the setting. */
        {0, 0, pSet, pChannel, {ChangeVolume}},
        {0, 1, pSet, pChannel, {action("of channel", 2), action("of channel-set", 3)}},
        {0, 1, pSet, nullptr, {action("of channel-set", 3)}},
        {0, 5, pSet, pChannel, {}},
        {-1, 0, pSet, pChannel, {ChangeVolume}},
        {-1, 1, pSet, pChannel, {action("of channel", 2), action("of channel-set", 3)}},
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(testing::Message() << "id " << c.iAskedID << (c.pChannel ? " channel" : "")
                                        << " tests " << c.iShowTests);
        VukoPluginHelpers helpers = SpyHelpersTable();
        // A null function pointer stands for a host without the setting. The plugin has to treat
        // that like a setting that is off.
        helpers.QueryIntSetting = c.iShowTests < 0 ? nullptr : QueryShowTestEntries;
        g_iShowTestEntries = c.iShowTests;
        // Initialized again in each round, since the services table is what differs between the
        // cases.
        ASSERT_EQ(s_pPlugin->Initialize(helpers), 1);
        VukoPopupMenuContext context = Context(c.pChannelSet, c.pChannel);
        // Neither 0 nor 1, so a result the plugin never wrote can't pass for an answer.
        int32_t iResult = -1;
        EXPECT_EQ(s_pPlugin->Entries(c.iAskedID, &context, &iResult), c.aExpected);
        // An empty menu is reported as 0, a filled one as 1.
        EXPECT_EQ(iResult, c.aExpected.empty() ? 0 : 1);
    }
}

TEST_F(VolumeTest, PercentScalesRoundsTowardZeroAndClamps)
{
    // At 50 %, 3 gives 150 / 100 = 1 and -3 gives -1, so both signs are cut toward zero. For text,
    // leading digits count and the rest is ignored ("150%" is 150), while no number at all, or one
    // beyond 32 bits, leaves the samples at 100 %.
    struct Case {
        const char *pchPercent;
        Samples aIn;
        Samples aOut;
    } aCases[] = {
        {"50", {3, -3, 1, -1, 0, 200}, {1, -1, 0, 0, 0, 100}},
        {"200", {1500000000, -1500000000, 5, -5}, {INT32_MAX, INT32_MIN, 10, -10}},
        {"0", {7, -7, INT32_MAX, INT32_MIN}, {0, 0, 0, 0}},
        {"1000", {1000000, -3000000}, {10000000, -30000000}},
        /* Text taken as it is (the field never lost the focus). */
        {"-100", {INT32_MIN, 7}, {INT32_MAX, -7}},
        {"150%", {100, -100}, {150, -150}},
        {"no number", {100, -100}, {100, -100}},
        {"9999999999", {100, -100}, {100, -100}},
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pchPercent);
        int32_t iResult = 0;
        EXPECT_EQ(ChangeChannel(c.aIn, c.pchPercent, false, &iResult), c.aOut);
        // Success also for the texts that change nothing: unusable text isn't an error at this
        // point.
        EXPECT_EQ(iResult, 1);
    }
    EXPECT_EQ(m_answer.strTitle, "Change volume");
}

TEST_F(VolumeTest, HundredPercentTouchesNothing)
{
    // A typed 100 is known before any sample is looked at, so the channel isn't even read.
    ChangeChannel(Ramp(100, 5), "100", false);
    EXPECT_TRUE(g_Spy.reads.empty());
    EXPECT_TRUE(g_Spy.writes.empty());
    /* Computed: a channel already at full scale. */
    ChangeChannel({0, INT32_MAX, -5}, "30", true);
    // With maximizing, the typed 30 is ignored and the channel has to be scanned for its peak.
    // INT32_MAX as the peak gives 100 %, and after that nothing is written.
    EXPECT_FALSE(g_Spy.reads.empty());
    EXPECT_TRUE(g_Spy.writes.empty());
}

TEST_F(VolumeTest, MaximizeBringsThePeakToFullScale)
{
    // INT32_MIN has no positive counterpart in 32 bits. Taken as 2147483648 it would give 99 % and
    // make the channel quieter, so 100 % is expected. Silence has no peak to divide by; it gets
    // the largest percent and is still written, as zeros.
    struct Case {
        const char *pchName;
        Samples aIn;
        int64_t i64Percent;
        bool bWrites;
    } aCases[] = {
        {"full scale", {1, INT32_MAX, -9}, 100, false},
        {"most negative counts as full scale", {1, INT32_MIN, 9}, 100, false},
        {"half scale", {kHalfScale, -12345, 77}, 199, true},
        {"silence", {0, 0, 0}, INT32_MAX, true},
        /* (2147483647 * 100) / 50 does not fit 32 bits: clamped, not wrapped. */
        {"tiny peak", {50, -50, 3}, INT32_MAX, true},
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pchName);
        // The "10" must have no effect while the maximize box is checked.
        Samples aOut = ChangeChannel(c.aIn, "10", true);
        EXPECT_EQ(aOut, Scaled(c.aIn, c.i64Percent));
        // Writing is skipped at exactly 100 %, so the spy tells a skipped change from one that
        // happens to give equal samples.
        EXPECT_EQ(!g_Spy.writes.empty(), c.bWrites);
    }
    // The exact percent would be 4294967294. Clamped to 2147483647 it gives 50 * 2147483647 / 100
    // = 1073741823, half of full scale, in one run.
    EXPECT_EQ(ChangeChannel({50, -50}, "10", true), (Samples{1073741823, -1073741823}));
}

TEST_F(VolumeTest, ChannelSetMaximizeUsesTheSmallestPercent)
{
    // On their own the channels would allow 199 % (loud), 399 % (quiet) and the largest percent
    // (silent). The smallest, 199, is used for all three, so their relative loudness is kept and
    // none is clipped.
    Samples aLoud = {kHalfScale, -100, 3};
    Samples aQuiet = {kHalfScale / 2, 100, -3};
    Samples aSilent = {0, 0, 0};
    VukoChannelSet *pSet = MakeChannelSet({aQuiet, aLoud, aSilent});
    m_answer.bMaximize = true;
    EXPECT_EQ(Do(VOLUME_ENTRY_OF_CHANNELSET, pSet), 1);
    EXPECT_EQ(m_answer.strName, pSet->achName);
    EXPECT_EQ(ChannelSamples(ChannelAt(pSet, 0)), Scaled(aQuiet, 199));
    EXPECT_EQ(ChannelSamples(ChannelAt(pSet, 1)), Scaled(aLoud, 199));
    EXPECT_EQ(ChannelSamples(ChannelAt(pSet, 2)), aSilent);

    // A second run on the same set works on samples that are already scaled, so they are cut
    // twice: -3 becomes -5 at 199 % and then -2 at 50 %. Hence the nested Scaled() below.
    m_answer.bMaximize = false;
    m_answer.strPercent = "50";
    EXPECT_EQ(Do(VOLUME_ENTRY_OF_CHANNELSET, pSet), 1);
    EXPECT_EQ(ChannelSamples(ChannelAt(pSet, 0)), Scaled(Scaled(aQuiet, 199), 50));
}

TEST_F(VolumeTest, CommittedRegionsOnly)
{
    Samples aIn(100, 1000);
    // Were this sample counted in the scan, the percent would come out as 199 rather than the 799
    // that the peak inside the first region allows.
    aIn[0] = kHalfScale; /* loud, but outside the regions */
    aIn[12] = kHalfScale / 4;
    VukoChannelSet *pSet = MakeChannelSet({aIn}, Format16(), "Set");
    VukoChannel *pChannel = ChannelAt(pSet, 0);
    // Both ends of a region belong to it: {10, 19} is ten samples.
    SelectRegions(pChannel, {{10, 19}, {40, 49}});
    m_answer.bMaximize = true;
    EXPECT_EQ(Do(VOLUME_ENTRY_OF_CHANNEL, pSet, pChannel), 1);
    EXPECT_EQ(m_answer.strName, std::string(pChannel->achName) + " (in Set)");
    Samples aExpected = aIn;
    // The peak in the regions is 2^28, so 214748364700 / 268435456 = 799, and a sample of 1000
    // becomes 7990.
    int64_t i64Percent = int64_t{INT32_MAX} * 100 / (kHalfScale / 4);
    for (int64_t i : {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49})
        aExpected[i] = Scaled({aIn[i]}, i64Percent)[0];
    EXPECT_EQ(ChannelSamples(pChannel), aExpected);
    // Both the scan and the change may start reading at the beginning of a region and nowhere
    // else.
    for (const ServiceCall &call : g_Spy.reads)
        EXPECT_TRUE(call.i64Pos == 10 || call.i64Pos == 40) << call.i64Pos;
}

/* The same selection on every channel of a set reaches past the end of its
 * shorter channel. */
TEST_F(VolumeTest, RegionsPastTheChannelEndChangeWhatExists)
{
    Samples aLong = Ramp(100, 1000);
    Samples aShort = Ramp(60, 1000);
    VukoChannelSet *pSet = MakeChannelSet({aShort, aLong});
    // In the 60-sample channel the first region is cut to 50..59 and the second lies wholly behind
    // the end. In the 100-sample channel both fit.
    for (int32_t i : {0, 1})
        SelectRegions(ChannelAt(pSet, i), {{50, 79}, {90, 95}});
    m_answer.strPercent = "200";
    EXPECT_EQ(Do(VOLUME_ENTRY_OF_CHANNELSET, pSet), 1);
    // A region beyond the end is cut short without a message.
    EXPECT_TRUE(TakeMessages().empty());
    EXPECT_EQ(ChannelSamples(ChannelAt(pSet, 0)),
              Concat({Slice(aShort, 0, 49), Scaled(Slice(aShort, 50, 59), 200)}));
    EXPECT_EQ(ChannelSamples(ChannelAt(pSet, 1)),
              Concat({Slice(aLong, 0, 49), Scaled(Slice(aLong, 50, 79), 200), Slice(aLong, 80, 89),
                      Scaled(Slice(aLong, 90, 95), 200), Slice(aLong, 96, 99)}));
}

TEST_F(VolumeTest, WorksInBlocksOf16384Samples)
{
    Samples aIn = Ramp(40000, -20000);
    VukoChannelSet *pSet = MakeChannelSet({aIn});
    VukoChannel *pChannel = ChannelAt(pSet, 0);
    m_answer.strPercent = "300";
    EXPECT_EQ(Do(VOLUME_ENTRY_OF_CHANNEL, pSet, pChannel), 1);
    EXPECT_EQ(ChannelSamples(pChannel), Scaled(aIn, 300));
    // Two full blocks and the rest: 32768 + 7232 = 40000.
    std::vector<std::pair<int64_t, int64_t>> aBlocks = {{0, 16384}, {16384, 16384}, {32768, 7232}};
    /* Blocks are transformed on several threads at once. */
    std::sort(g_Spy.transforms.begin(), g_Spy.transforms.end(),
              [](const ServiceCall &a, const ServiceCall &b) { return a.i64Pos < b.i64Pos; });
    // Fatal, because the loop below indexes both lists together.
    ASSERT_EQ(g_Spy.transforms.size(), aBlocks.size());
    for (size_t i = 0; i < aBlocks.size(); i++) {
        EXPECT_EQ(g_Spy.transforms[i].i64Pos, aBlocks[i].first);
        EXPECT_EQ(g_Spy.transforms[i].i64Count, aBlocks[i].second);
    }
    /* The host reads and writes them together, each sample once. */
    for (auto *pCalls : {&g_Spy.reads, &g_Spy.writes}) {
        std::sort(pCalls->begin(), pCalls->end(),
                  [](const ServiceCall &a, const ServiceCall &b) { return a.i64Pos < b.i64Pos; });
        // Walks the sorted calls and expects each to start where the one before it ended. A gap,
        // an overlap or a missing tail shows up, while the sizes of the calls are left open.
        int64_t i64Next = 0;
        for (const ServiceCall &call : *pCalls) {
            EXPECT_EQ(call.i64Pos, i64Next);
            i64Next = call.i64Pos + call.i64Count;
        }
        EXPECT_EQ(i64Next, 40000);
    }
}

/* The scaled samples of a 16-bit channel are kept in the narrowest width
 * that holds them exactly: twice a sample in 2 bytes, half of it in 3,
 * 37 % in 4. */
TEST_F(VolumeTest, ScaledSamplesKeepTheNarrowestExactWidth)
{
    // Long enough to be stored in more than one chunk, which the check of iChunks at the end makes
    // sure of.
    Samples aIn(600000);
    // Gives multiples of 65536 from -2^29 to just below 2^29, that is, 16-bit samples in the upper
    // half of the 32 bits. Twice the value still fits 32 bits, so no sample is clamped.
    for (size_t i = 0; i < aIn.size(); i++)
        aIn[i] = (VukoSample)(((uint32_t)(i * 7919u) & 0x3fffu) << 16) - (VukoSample)(1 << 29);
    // Doubled samples stay multiples of 65536 and keep a shift of 16. Halved ones are multiples of
    // 32768, from -8192 to 8191 of them, so two bytes with a shift of 15 are enough. At 37 % the
    // low bits fill up and the full four bytes are needed.
    for (auto [pchPercent, Form] :
         {std::pair{"200", VukoBlockForm{2, 16}}, {"50", VukoBlockForm{2, 15}}, {"37", VukoBlockForm{4, 0}}}) {
        SCOPED_TRACE(pchPercent);
        VukoChannelSet *pSet = MakeChannelSet({aIn});
        VukoChannel *pChannel = ChannelAt(pSet, 0);
        m_answer.strPercent = pchPercent;
        EXPECT_EQ(Do(VOLUME_ENTRY_OF_CHANNEL, pSet, pChannel), 1);
        EXPECT_EQ(ChannelSamples(pChannel), Scaled(aIn, atoi(pchPercent)));
        int32_t iChunks = 0;
        for (VukoChunk *p = pChannel->pChunkListHead; p; p = p->pNext, iChunks++) {
            // Fatal, because the next lines take the chunk's memory block, which this type of
            // chunk is expected to have.
            ASSERT_EQ(p->iChunkType, VUKO_CHUNKTYPE_MEMORY);
            EXPECT_EQ(VukoBlock_Form(VukoChunk_Block(p)).iBytesPerSample, Form.iBytesPerSample)
                << "chunk " << iChunks;
            EXPECT_EQ(VukoBlock_Form(VukoChunk_Block(p)).iShift, Form.iShift) << "chunk " << iChunks;
        }
        // With a single chunk, the loop would not show that the form holds across chunk borders.
        EXPECT_GE(iChunks, 2);
        DeleteChannelSet(pSet);
    }
}

/* A failing block stops the action and its step leaves the channel as it
 * was (blocks are worked on several threads, so "the blocks before it stay
 * changed" no longer holds; the edit history's rollback does instead). A
 * failed scan of the maximum ends the action before anything is written. */
TEST_F(VolumeTest, FailuresAreReportedAndTheStepLeavesTheChannelAsBefore)
{
    Samples aIn = Ramp(40000, 1);
    // The last number of a fault is the position it strikes at: 16384 is the start of the second
    // block, 32768 that of the last one. The message depends on the phase, so a read that fails
    // during the scan is worded differently from one during the change.
    struct Case {
        const char *pchName;
        bool bMaximize;
        ServiceFault readFault, writeFault;
        const char *pchMessage;
    } aCases[] = {
        {"read of the second block", false, {0, 0, 5, 16384}, {},
         "Error reading channel data, could not set channel volume!"},
        {"read of the last block", false, {0, 10, 5, 32768}, {},
         "Error reading channel data, could not set channel volume!"},
        {"short write", false, {}, {0, 100, 0, 16384}, "Error writing channel data, could not set channel volume!"},
        {"read during the maximum", true, {0, 0, 2, 16384}, {},
         "Error reading channel data, could not calculate maximum channel volume!"},
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pchName);
        VukoChannelSet *pSet = MakeChannelSet({aIn});
        m_answer.strPercent = "200";
        m_answer.bMaximize = c.bMaximize;
        g_Spy.Reset();
        // The faults are set after the set is made, so that making it doesn't run into them.
        g_Spy.readFault = c.readFault;
        g_Spy.writeFault = c.writeFault;
        // Run as a step, because it is the end of the step that puts blocks already written back.
        EXPECT_EQ(DoAsStep(VOLUME_ENTRY_OF_CHANNEL, pSet, ChannelAt(pSet, 0)), 0);
        // Cleared right after the action, so that neither the checks nor the next row meet an old
        // fault.
        g_Spy.readFault = g_Spy.writeFault = {};
        EXPECT_EQ(ChannelSamples(ChannelAt(pSet, 0)), aIn);
        // Blocks at or before position 16384 may have been written by other threads before the
        // failure was noticed, so those writes are accepted.
        for (const ServiceCall &call : g_Spy.writes)
            EXPECT_LE(call.i64Pos, 16384) << "nothing after the failing block is written";
        std::vector<ShownMessage> aMessages = TakeMessages();
        // One message per action, even though several blocks are in work when it fails.
        ASSERT_EQ(aMessages.size(), 1u);
        EXPECT_EQ(aMessages[0].strCaption, "Volume changer plugin error");
        EXPECT_EQ(aMessages[0].strText, c.pchMessage);
        DeleteChannelSet(pSet);
    }
}

/* Channels are worked on at once: a failure in one leaves all of them as
 * before the step (formerly the channels before it stayed changed). */
TEST_F(VolumeTest, ChannelSetFailureLeavesEveryChannelAsBeforeTheStep)
{
    Samples aIn = Ramp(20000, 10);
    VukoChannelSet *pSet = MakeChannelSet({aIn, aIn, aIn});
    m_answer.strPercent = "50";
    // The fifth value ties the fault to the middle channel. It strikes in that channel's second
    // block, so the other two channels can be finished and written by then.
    g_Spy.readFault = {0, 0, 5, 16384, ChannelAt(pSet, 1)};
    EXPECT_EQ(DoAsStep(VOLUME_ENTRY_OF_CHANNELSET, pSet), 0);
    // Without the fault, the same action on the same set is expected to succeed further down.
    g_Spy.readFault = {};
    for (int32_t i : {0, 1, 2})
        EXPECT_EQ(ChannelSamples(ChannelAt(pSet, i)), aIn) << i;
    EXPECT_EQ(TakeMessages().size(), 1u);
    /* Without a failure the step keeps the change. */
    EXPECT_EQ(DoAsStep(VOLUME_ENTRY_OF_CHANNELSET, pSet), 1);
    for (int32_t i : {0, 1, 2})
        EXPECT_EQ(ChannelSamples(ChannelAt(pSet, i)), Scaled(aIn, 50)) << i;
}

TEST_F(VolumeTest, CancelAndActionsWithoutWorkChangeNothing)
{
    Samples aIn = {10, -20};
    VukoChannelSet *pSet = MakeChannelSet({aIn});
    VukoChannelSet *pEmpty = MakeChannelSet({});
    VukoChannel *pChannel = ChannelAt(pSet, 0);
    m_answer.strPercent = "50";
    // iDialogs separates the two ways of doing nothing: in the first two rows the user backs out
    // of a dialog, while in the others there is nothing to work on and no dialog may appear.
    struct Case {
        const char *pchName;
        int32_t iID;
        VukoChannelSet *pChannelSet;
        VukoChannel *pChannel;
        int32_t iEndID;
        int iDialogs;
    } aCases[] = {
        {"cancel button", VOLUME_ENTRY_OF_CHANNEL, pSet, pChannel, VOLUME_CTRL_CANCEL, 1},
        {"window closed", VOLUME_ENTRY_OF_CHANNELSET, pSet, nullptr, 0, 1},
        {"special", VOLUME_ENTRY_SPECIAL, pSet, pChannel, VOLUME_CTRL_OK, 0},
        {"submenu id", VOLUME_ENTRY_TESTS, pSet, pChannel, VOLUME_CTRL_OK, 0},
        {"unknown id", 99, pSet, pChannel, VOLUME_CTRL_OK, 0},
        {"channel entry without channel", VOLUME_ENTRY_OF_CHANNEL, pSet, nullptr, VOLUME_CTRL_OK, 0},
        {"channel-set without channels", VOLUME_ENTRY_OF_CHANNELSET, pEmpty, nullptr, VOLUME_CTRL_OK, 0},
        {"no channel-set", VOLUME_ENTRY_OF_CHANNELSET, nullptr, nullptr, VOLUME_CTRL_OK, 0},
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pchName);
        m_answer.iCalls = 0;
        m_answer.iEndID = c.iEndID;
        EXPECT_EQ(Do(c.iID, c.pChannelSet, c.pChannel), 0);
        EXPECT_EQ(m_answer.iCalls, c.iDialogs);
        // Looks at the set with samples in each row, also in those that name another set or none.
        EXPECT_EQ(ChannelSamples(pChannel), aIn);
    }
    // Calls the plugin's function directly with a null context for the "of channel" ID, which has
    // to be turned down as well.
    EXPECT_EQ(s_pPlugin->Desc().TypeSpecific.Processor.fnDoPopupMenuAction(2, nullptr, nullptr), 0);
}

TEST_F(VolumeTest, TestEntriesUseTheServicesAtThePositionMarker)
{
    Samples aIn = Ramp(300, 1);
    // All three work on 100 samples from the marker at 50. Writing zeroes samples 50 to 149,
    // inserting puts 100 zeros before sample 50 and makes 400 samples, and deleting takes 50 to
    // 149 out and leaves 200.
    struct Case {
        int32_t iID;
        Samples aExpected;
    } aCases[] = {
        {VOLUME_ENTRY_WRITE_TEST, Concat({Slice(aIn, 0, 49), Samples(100, 0), Slice(aIn, 150, 299)})},
        {VOLUME_ENTRY_INSERT_TEST, Concat({Slice(aIn, 0, 49), Samples(100, 0), Slice(aIn, 50, 299)})},
        {VOLUME_ENTRY_DELETE_TEST, Concat({Slice(aIn, 0, 49), Slice(aIn, 150, 299)})},
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.iID);
        VukoChannelSet *pSet = MakeChannelSet({aIn});
        ChannelAt(pSet, 0)->i64CurrentPosition = 50;
        EXPECT_EQ(Do(c.iID, pSet, ChannelAt(pSet, 0)), 1);
        EXPECT_EQ(ChannelSamples(ChannelAt(pSet, 0)), c.aExpected);
        g_Spy.Reset();
        // Without a channel the entry still reports 1, unlike the volume entries, which report 0
        // when there is nothing to do.
        EXPECT_EQ(Do(c.iID, pSet, nullptr), 1) << "no channel: nothing happens";
        EXPECT_TRUE(g_Spy.writes.empty() && g_Spy.inserts.empty() && g_Spy.deletes.empty());
        DeleteChannelSet(pSet);
    }
    // The test entries never open the volume dialog.
    EXPECT_EQ(m_answer.iCalls, 0);
}

/* ---- the descriptors of both processor plugins ----------------------------------- */

TEST_F(VolumeTest, EntryPointsCheckSizeAndVersion)
{
    struct Library {
        const char *pchLibrary;
        const char *pchName;
        int32_t iImportance;
    } aLibraries[] = {{"proc_volume", "Volume changer plugin", 50},
                      {"proc_clipboard", "Clipboard plugin", 84}};
    for (const Library &lib : aLibraries) {
        SCOPED_TRACE(lib.pchLibrary);
        ProcessorPlugin plugin(lib.pchLibrary);
        ASSERT_TRUE(plugin.Loaded()) << plugin.Error();
        const VukoPluginDesc &desc = plugin.Desc();
        EXPECT_STREQ(desc.achName, lib.pchName);
        EXPECT_EQ(desc.iPluginImportance, lib.iImportance);
        EXPECT_EQ(desc.iPluginType, VUKO_PLUGIN_TYPE_PROCESSOR);
        EXPECT_NE(desc.fnAboutPlugin, nullptr);
        EXPECT_EQ(desc.fnConfigurePlugin, nullptr);
        EXPECT_EQ(desc.fnPrepareForShutdown, nullptr);
        EXPECT_NE(desc.fnUninitialize, nullptr);
        EXPECT_NE(desc.TypeSpecific.Processor.fnGetPopupMenuEntries, nullptr);
        EXPECT_NE(desc.TypeSpecific.Processor.fnFreePopupMenuEntries, nullptr);
        EXPECT_NE(desc.TypeSpecific.Processor.fnDoPopupMenuAction, nullptr);
        // Initializing without a services table has to be refused.
        EXPECT_EQ(desc.fnInitialize(nullptr, nullptr), 0);

        // The size must match exactly, so one byte less or more is refused. Versions are accepted
        // from 0.69 on. The 1.0 row shows that the major number is compared first, since its minor
        // number 0 is below 69.
        struct Call {
            int32_t iSize, iMajor, iMinor, iResult;
        } aCalls[] = {
            {int32_t{sizeof(VukoPluginDesc)} - 1, 0, 72, 0}, {int32_t{sizeof(VukoPluginDesc)} + 1, 0, 72, 0},
            {int32_t{sizeof(VukoPluginDesc)}, 0, 68, 0},     {int32_t{sizeof(VukoPluginDesc)}, 0, 69, 1},
            {int32_t{sizeof(VukoPluginDesc)}, 1, 0, 1},
        };
        for (const Call &call : aCalls) {
            // Zeroed for each call, so the first byte of the name tells whether the entry point
            // filled the structure in.
            VukoPluginDesc fresh{};
            EXPECT_EQ(plugin.EntryPoint()(call.iSize, &fresh, call.iMajor, call.iMinor), call.iResult)
                << call.iSize << " " << call.iMajor << "." << call.iMinor;
            EXPECT_EQ(fresh.achName[0] != 0, call.iResult == 1) << "nothing written when refused";
        }
        // Size and version are right here; the null descriptor alone must lead to the refusal.
        EXPECT_EQ(plugin.EntryPoint()(sizeof(VukoPluginDesc), nullptr, 0, 72), 0);
    }
}

} // namespace
