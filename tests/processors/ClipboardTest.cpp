/* The clipboard plugin through its popup interface, on channel-sets built
 * by the engine. */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "ClipboardBlocks.h"
#include "ProcClipboardIDs.h"
#include "ProcessorHarness.h"
#include "VukoChannelSets.h"
#include "VukoHelpers.h"
#include "VukoBlockService.h"
#include "VukoHistory.h"
#include "VukoSampleBlocks.h"
#include "VukoMemory.h"
#include "VukoWorker.h"

namespace {

using Samples = std::vector<VukoSample>;
using Ranges = std::vector<std::pair<int64_t, int64_t>>;

// These four strings are compared in full with the captions and texts that TakeMessages returns,
// so the line break inside a text counts as well.
const char kError[] = "Clipboard plugin error";
const char kWarning[] = "Clipboard plugin warning";
const char kReadError[] = "Error reading samples!\nOperation cancelled.";
const char kOutOfMemory[] = "Out of memory!\nOperation cancelled.";

// Copy and Cut carry the submenu style: the menu is asked again with the submenu's id to get the
// actions below them. Paste is an action itself and has nothing below it.
const MenuEntry kCopy{"Copy", CLIPBOARD_ENTRY_COPY, VUKO_POPUP_STYLE_SUBMENU};
const MenuEntry kCut{"Cut", CLIPBOARD_ENTRY_CUT, VUKO_POPUP_STYLE_SUBMENU};
const MenuEntry kPaste{"Paste", CLIPBOARD_ENTRY_PASTE, VUKO_POPUP_STYLE_ACTION};

MenuEntry Action(const char *pchText, int32_t iID) { return {pchText, iID, VUKO_POPUP_STYLE_ACTION}; }

// One plugin object serves the whole suite, while Initialize and Uninitialize bracket each test.
// The clipboard lives inside the plugin and not in the fixture, so tests can look at it only
// through the popup interface: PasteOffered tells whether it holds something, ClipboardContent
// what it holds.
class ClipboardTest : public EngineTest {
protected:
    static void SetUpTestSuite() { s_pPlugin = new ProcessorPlugin("proc_clipboard"); }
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
    }
    void TearDown() override
    {
        // Empties the clipboard while the engine is still up, the reverse of the order in SetUp.
        // Without it, a test would start with what the one before had copied.
        s_pPlugin->Uninitialize();
        EngineTest::TearDown();
    }

    // Runs one popup action and hands back the plugin's result: 1 when it was done, 0 when it was
    // refused or failed. Leaving out the channel gives the context of a channel-set header; a null
    // channel-set as well gives that of the main window.
    int32_t Do(int32_t iID, VukoChannelSet *pChannelSet, VukoChannel *pChannel = nullptr)
    {
        VukoPopupMenuContext context = Context(pChannelSet, pChannel);
        return s_pPlugin->Action(iID, &context);
    }
    // Asks for the menu below iID, where 0 is the top level. The plugin's own return value goes to
    // piResult for the test that checks it; the others leave it null.
    std::vector<MenuEntry> Entries(int32_t iID, VukoChannelSet *pChannelSet,
                                   VukoChannel *pChannel = nullptr, int32_t *piResult = nullptr)
    {
        VukoPopupMenuContext context = Context(pChannelSet, pChannel);
        return s_pPlugin->Entries(iID, &context, piResult);
    }
    // Asks for the top-level menu of the main window. Without a channel-set neither Copy nor Cut
    // is offered there, so a list that isn't empty can hold nothing but Paste.
    bool PasteOffered() { return !Entries(0, nullptr).empty(); }

    /* Pastes the clipboard into a fresh empty channel and returns what
     * arrived there (one element clipboards). */
    Samples ClipboardContent()
    {
        // The inner braces are one channel without samples, so what is read back afterwards comes
        // from the paste alone. A paste keeps the clipboard, which lets a test call this and go on
        // using the content. The check is an EXPECT because an ASSERT can't be used in a function
        // that returns a value.
        VukoChannelSet *pTarget = MakeChannelSet({{}});
        EXPECT_EQ(Do(CLIPBOARD_ENTRY_PASTE, pTarget, ChannelAt(pTarget, 0)), 1);
        Samples aContent = ChannelSamples(ChannelAt(pTarget, 0));
        DeleteChannelSet(pTarget);
        return aContent;
    }

    static ProcessorPlugin *s_pPlugin;
};

ProcessorPlugin *ClipboardTest::s_pPlugin = nullptr;

/* ---- menu ------------------------------------------------------------------ */

TEST_F(ClipboardTest, MenuEntriesFollowContextSelectionAndContent)
{
    // Only the first channel gets a selection, samples 5 to 9 with both ends included. The second
    // channel thus shows the mixed case: its channel-set has a selected area although the channel
    // itself has none.
    VukoChannelSet *pSelected = MakeChannelSet({Ramp(50, 0), Ramp(50, 1000)});
    VukoChannel *pWithSelection = ChannelAt(pSelected, 0);
    VukoChannel *pWithout = ChannelAt(pSelected, 1);
    SelectRegions(pWithSelection, {{5, 9}});
    VukoChannelSet *pPlain = MakeChannelSet({Ramp(50, 0)});

    // The ids are written as numbers, which pins the values as well as the texts. The lists are
    // compared element by element, so the order counts too: entries for the channel come before
    // those for the channel-set, and the selected area before the whole.
    const MenuEntry selChannel = Action("selected area of Channel", 2);
    const MenuEntry wholeChannel = Action("whole Channel", 4);
    const MenuEntry selSet = Action("selected area of Channel-Set", 3);
    const MenuEntry wholeSet = Action("whole Channel-Set", 5);
    // The two pointers choose the place where the menu opens: both null is the main window, a
    // channel-set without a channel is a header, and both set is a channel. An id that has no
    // submenu must give an empty list and the result 0.
    struct Case {
        const char *pchName;
        bool bClipboardFull;
        int32_t iAskedID;
        VukoChannelSet *pChannelSet;
        VukoChannel *pChannel;
        std::vector<MenuEntry> aExpected;
    } aCases[] = {
        {"main window, empty clipboard", false, 0, nullptr, nullptr, {}},
        {"header, empty clipboard", false, 0, pSelected, nullptr, {kCopy, kCut}},
        {"channel, empty clipboard", false, 0, pSelected, pWithout, {kCopy, kCut}},
        {"copy on a selected channel", false, 1, pSelected, pWithSelection,
         {selChannel, wholeChannel, selSet, wholeSet}},
        {"copy on the other channel", false, 1, pSelected, pWithout, {wholeChannel, selSet, wholeSet}},
        {"copy on a header", false, 1, pSelected, nullptr, {selSet, wholeSet}},
        {"copy without any selection", false, 1, pPlain, ChannelAt(pPlain, 0), {wholeChannel, wholeSet}},
        {"cut on a selected channel", false, 7, pSelected, pWithSelection,
         {Action("selected area of Channel", 8), Action("whole Channel", 10),
          Action("selected area of Channel-Set", 9), Action("whole Channel-Set", 11)}},
        {"cut on a header without selection", false, 7, pPlain, nullptr,
         {Action("whole Channel-Set", 11)}},
        {"main window, full clipboard", true, 0, nullptr, nullptr, {kPaste}},
        {"channel, full clipboard", true, 0, pSelected, pWithout, {kCopy, kCut, kPaste}},
        {"unknown id", true, 99, pSelected, pWithout, {}},
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pchName);
        if (c.bClipboardFull) {
            // Fills the clipboard from the channel-set without a selection, which leaves the
            // selection of the other one as the cases expect it.
            ASSERT_EQ(Do(CLIPBOARD_ENTRY_COPY_WHOLE_CHANNEL, pPlain, ChannelAt(pPlain, 0)), 1);
        } else {
            // Emptying is done by Uninitialize, with no Initialize after it: the menu must still
            // be answered, and the copy in a later case must still work.
            s_pPlugin->Uninitialize();
        }
        // Starts at a value that is neither 0 nor 1, so a result that was not passed on fails the
        // check below.
        int32_t iResult = -1;
        EXPECT_EQ(Entries(c.iAskedID, c.pChannelSet, c.pChannel, &iResult), c.aExpected);
        EXPECT_EQ(iResult, c.aExpected.empty() ? 0 : 1);
    }
    int32_t iCount = 0;
    VukoPopupMenuEntry *pEntries = nullptr;
    // Calls the entry function directly, since the helper Entries builds a context every time and
    // could not pass a null one. The plugin must answer 0 and not read through the pointer.
    EXPECT_EQ(s_pPlugin->Desc().TypeSpecific.Processor.fnGetPopupMenuEntries(0, nullptr, &iCount,
                                                                            &pEntries),
              0);
}

/* ---- copy and paste ----------------------------------------------------------- */

TEST_F(ClipboardTest, WholeChannelPastesAtThePositionMarkerAndTwice)
{
    // The marker at 4 means in front of sample 4: the first paste gives 4 + 30 + 6 = 40 samples,
    // the second 70. Slice includes both ends, so 0 to 3 are the four samples before the marker.
    // The two pasted copies are equal, so the expected list is the same whether the second goes in
    // before or behind the first.
    Samples aSource = Ramp(30, 100);
    Samples aTarget = Ramp(10, -50);
    VukoChannelSet *pSource = MakeChannelSet({aSource});
    VukoChannelSet *pTarget = MakeChannelSet({aTarget});
    VukoChannel *pTo = ChannelAt(pTarget, 0);
    ASSERT_EQ(Do(CLIPBOARD_ENTRY_COPY_WHOLE_CHANNEL, pSource, ChannelAt(pSource, 0)), 1);
    EXPECT_EQ(ChannelSamples(ChannelAt(pSource, 0)), aSource) << "a copy leaves its source";

    pTo->i64CurrentPosition = 4;
    ASSERT_EQ(Do(CLIPBOARD_ENTRY_PASTE, pTarget, pTo), 1);
    ASSERT_EQ(Do(CLIPBOARD_ENTRY_PASTE, pTarget, pTo), 1);
    EXPECT_EQ(ChannelSamples(pTo),
              Concat({Slice(aTarget, 0, 3), aSource, aSource, Slice(aTarget, 4, 9)}));
    EXPECT_TRUE(TakeMessages().empty());
}

// What a paste needs depends on the number of elements: a single element goes into the context's
// channel, several go into the channels of the context's channel-set. Each refusal has its own
// text, returns 0 and comes before the first insert.
TEST_F(ClipboardTest, PasteRefusalsNameTheirReason)
{
    VukoChannelSet *pTwo = MakeChannelSet({Ramp(5, 0), Ramp(5, 10)});
    struct Case {
        const char *pchName;
        int32_t iCopyID; /* 0: empty clipboard */
        VukoChannelSet *pPasteSet;
        bool bPasteChannel;
        const char *pchMessage;
    } aCases[] = {
        {"empty clipboard", 0, pTwo, true, "Clipboard is empty!\nOperation cancelled."},
        {"one element, no channel", CLIPBOARD_ENTRY_COPY_WHOLE_CHANNEL, pTwo, false,
         "There is no current channel to paste into!\nOperation cancelled."},
        {"two elements, no channel-set", CLIPBOARD_ENTRY_COPY_WHOLE_CHANNELSET, nullptr, false,
         "There is no current channel-set to paste into!\nOperation cancelled."},
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pchName);
        // Each case starts from an empty clipboard, otherwise the content of the case before would
        // hide the refusal for an empty one.
        s_pPlugin->Uninitialize();
        if (c.iCopyID) {
            ASSERT_EQ(Do(c.iCopyID, pTwo, ChannelAt(pTwo, 0)), 1);
        }
        // Comes after the copy, so that the check for no inserts further down speaks of the paste
        // alone.
        g_Spy.Reset();
        EXPECT_EQ(Do(CLIPBOARD_ENTRY_PASTE, c.pPasteSet,
                     c.bPasteChannel ? ChannelAt(pTwo, 0) : nullptr),
                  0);
        std::vector<ShownMessage> aMessages = TakeMessages();
        // Has to be an ASSERT: the lines below read element 0, which doesn't exist when no message
        // was shown.
        ASSERT_EQ(aMessages.size(), 1u);
        EXPECT_EQ(aMessages[0].strCaption, kError);
        EXPECT_EQ(aMessages[0].strText, c.pchMessage);
        EXPECT_TRUE(g_Spy.inserts.empty());
    }
}

// Elements and channels are paired by index. With two target channels the third element has no
// place: the paste still returns 1 but shows a warning. With four, the last channel gets nothing
// and stays as it was, without a message. A channel that takes part grows from 4 to 2 + 6 + 2 = 10
// samples.
TEST_F(ClipboardTest, ChannelSetPasteIntoFewerAndMoreChannels)
{
    std::vector<Samples> aSource = {Ramp(6, 100), Ramp(6, 200), Ramp(6, 300)};
    VukoChannelSet *pSource = MakeChannelSet(aSource);
    ASSERT_EQ(Do(CLIPBOARD_ENTRY_COPY_WHOLE_CHANNELSET, pSource), 1);
    struct Case {
        int32_t iChannels;
        bool bWarned;
    } aCases[] = {{2, true}, {4, false}};
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.iChannels);
        std::vector<Samples> aTarget;
        for (int32_t i = 0; i < c.iChannels; i++)
            aTarget.push_back(Ramp(4, -1000 * (i + 1)));
        VukoChannelSet *pTarget = MakeChannelSet(aTarget);
        for (int32_t i = 0; i < c.iChannels; i++)
            ChannelAt(pTarget, i)->i64CurrentPosition = 2;
        // No channel is passed here: with three elements in the clipboard the channel-set is
        // enough.
        EXPECT_EQ(Do(CLIPBOARD_ENTRY_PASTE, pTarget), 1);
        for (int32_t i = 0; i < c.iChannels; i++) {
            Samples aExpected = aTarget[i];
            if (i < 3)
                aExpected = Concat({Slice(aTarget[i], 0, 1), aSource[i], Slice(aTarget[i], 2, 3)});
            EXPECT_EQ(ChannelSamples(ChannelAt(pTarget, i)), aExpected) << "channel " << i;
        }
        std::vector<ShownMessage> aMessages = TakeMessages();
        if (c.bWarned) {
            ASSERT_EQ(aMessages.size(), 1u);
            EXPECT_EQ(aMessages[0].strCaption, kWarning);
            EXPECT_EQ(aMessages[0].strText,
                      "There are less channels in current channel-set than in clipboard.\n"
                      "Operation only partially done.");
        } else {
            EXPECT_TRUE(aMessages.empty());
        }
    }
}

// Channels without a selection still take a place in the clipboard, with no samples. If they were
// left out, the areas of the second channel would become the first element and land in the first
// channel. Here the second channel gets 3 + 2 = 5 samples in front of its own three, and its
// neighbours stay unchanged.
TEST_F(ClipboardTest, SelectedAreasOfAChannelSetKeepTheChannelsInStep)
{
    Samples aSecond = Ramp(40, 500);
    VukoChannelSet *pSource = MakeChannelSet({Ramp(40, 0), aSecond, Ramp(40, 900)});
    SelectRegions(ChannelAt(pSource, 1), {{3, 5}, {20, 21}});
    ASSERT_EQ(Do(CLIPBOARD_ENTRY_COPY_CHANNELSET_SELECTION, pSource), 1);

    std::vector<Samples> aTarget = {Ramp(3, -10), Ramp(3, -20), Ramp(3, -30)};
    VukoChannelSet *pTarget = MakeChannelSet(aTarget);
    ASSERT_EQ(Do(CLIPBOARD_ENTRY_PASTE, pTarget), 1);
    EXPECT_EQ(ChannelSamples(ChannelAt(pTarget, 0)), aTarget[0]);
    EXPECT_EQ(ChannelSamples(ChannelAt(pTarget, 1)),
              Concat({Slice(aSecond, 3, 5), Slice(aSecond, 20, 21), aTarget[1]}));
    EXPECT_EQ(ChannelSamples(ChannelAt(pTarget, 2)), aTarget[2]);
    EXPECT_TRUE(TakeMessages().empty());
}

// Of 100 samples 80 stay: 10 before the first region, 20 between the two and 50 behind the second.
// The clipboard holds the two regions joined without the gap, 20 samples in one element. The
// selection goes with the samples, since its positions would now mean other ones.
TEST_F(ClipboardTest, CutOfTwoRegionsKeepsTheSamplesBetween)
{
    Samples aSource = Ramp(100, 1000);
    VukoChannelSet *pSet = MakeChannelSet({aSource});
    VukoChannel *pChannel = ChannelAt(pSet, 0);
    SelectRegions(pChannel, {{10, 19}, {40, 49}});
    ASSERT_EQ(Do(CLIPBOARD_ENTRY_CUT_CHANNEL_SELECTION, pSet, pChannel), 1);
    EXPECT_EQ(ChannelSamples(pChannel),
              Concat({Slice(aSource, 0, 9), Slice(aSource, 20, 39), Slice(aSource, 50, 99)}));
    EXPECT_TRUE(ShownRegions(pChannel).empty());
    EXPECT_EQ(pChannel->i64SelectedLength, 0);
    EXPECT_EQ(ClipboardContent(), Concat({Slice(aSource, 10, 19), Slice(aSource, 40, 49)}));
}

/* A selection made across the channel-set reaches past the end of its
 * shorter channel: the cut takes what exists there. */
TEST_F(ClipboardTest, CutOfASelectionPastTheChannelEnd)
{
    Samples aLong = Ramp(100, 1000);
    Samples aShort = Ramp(60, 5000);
    VukoChannelSet *pSet = MakeChannelSet({aLong, aShort});
    SelectRegions(ChannelAt(pSet, 0), {{50, 79}});
    // The short channel has 60 samples, so of the 30 selected positions only 50 to 59 exist. The
    // cut removes these 10 and leaves 50, while the element in the clipboard is 30 long: 10
    // samples followed by 20 zeros.
    SelectRegions(ChannelAt(pSet, 1), {{50, 79}});
    ASSERT_EQ(Do(CLIPBOARD_ENTRY_CUT_CHANNELSET_SELECTION, pSet), 1);
    // Reaching past the end of a channel doesn't count as a failed read, which would cancel the
    // cut with a message.
    EXPECT_TRUE(TakeMessages().empty());
    EXPECT_EQ(ChannelSamples(ChannelAt(pSet, 0)), Concat({Slice(aLong, 0, 49), Slice(aLong, 80, 99)}));
    EXPECT_EQ(ChannelSamples(ChannelAt(pSet, 1)), Slice(aShort, 0, 49));

    VukoChannelSet *pTarget = MakeChannelSet({{}, {}});
    ASSERT_EQ(Do(CLIPBOARD_ENTRY_PASTE, pTarget), 1);
    EXPECT_EQ(ChannelSamples(ChannelAt(pTarget, 0)), Slice(aLong, 50, 79));
    /* The element keeps the selected length; positions without samples are
     * silence. */
    EXPECT_EQ(ChannelSamples(ChannelAt(pTarget, 1)), Concat({Slice(aShort, 50, 59), Samples(20, 0)}));
}

TEST_F(ClipboardTest, WholeChannelCutEmptiesItAndPasteRestoresIt)
{
    Samples aSource = Ramp(64, 7);
    VukoChannelSet *pSet = MakeChannelSet({aSource, Ramp(64, 99)});
    VukoChannel *pChannel = ChannelAt(pSet, 0);
    // The cut leaves the channel in its channel-set with length 0, so pChannel stays valid and can
    // be the target of the paste that follows.
    ASSERT_EQ(Do(CLIPBOARD_ENTRY_CUT_WHOLE_CHANNEL, pSet, pChannel), 1);
    EXPECT_EQ(pChannel->i64Length, 0);
    EXPECT_EQ(ChannelAt(pSet, 1)->i64Length, 64) << "only the context's channel is cut";
    pChannel->i64CurrentPosition = 0;
    ASSERT_EQ(Do(CLIPBOARD_ENTRY_PASTE, pSet, pChannel), 1);
    EXPECT_EQ(ChannelSamples(pChannel), aSource);
}

TEST_F(ClipboardTest, PasteIgnoresTheTargetFormat)
{
    // The values use the full 32 bits, and 1, -1 and 123456789 have bits set far below the top
    // eight. Converting them to the 8 bits of the target on the way would change them, so equality
    // shows that the samples pass through untouched.
    Samples aSource = {INT32_MIN, -1, 0, 1, 123456789, INT32_MAX};
    VukoChannelSet *pSource = MakeChannelSet({aSource}, Format16());
    ASSERT_EQ(Do(CLIPBOARD_ENTRY_COPY_WHOLE_CHANNEL, pSource, ChannelAt(pSource, 0)), 1);
    VukoChannelSet *pTarget = MakeChannelSet({{}}, VukoFormat{8000, 8, 0});
    ASSERT_EQ(Do(CLIPBOARD_ENTRY_PASTE, pTarget, ChannelAt(pTarget, 0)), 1);
    EXPECT_EQ(ChannelSamples(ChannelAt(pTarget, 0)), aSource);
}

TEST_F(ClipboardTest, ClipboardHoldsSamplesNotChannels)
{
    Samples aSource = Ramp(12, 40);
    VukoChannelSet *pSource = MakeChannelSet({aSource});
    ASSERT_EQ(Do(CLIPBOARD_ENTRY_COPY_WHOLE_CHANNEL, pSource, ChannelAt(pSource, 0)), 1);
    // Deleting the source before the paste is the point of the test: content that still referred
    // to the channel would be gone now. The ASSERT makes sure that the deletion took place.
    ASSERT_EQ(DeleteChannelSet(pSource), VUKO_NO_ERROR);
    EXPECT_EQ(ClipboardContent(), aSource);
}

// An action that finds nothing to work on returns 0 without a message and leaves the earlier
// content alone. This differs from a read that fails once the action has begun, which replaces the
// content.
TEST_F(ClipboardTest, SelectionActionsWithoutSelectionKeepTheClipboard)
{
    Samples aFirst = Ramp(8, 1);
    VukoChannelSet *pSet = MakeChannelSet({aFirst});
    VukoChannel *pChannel = ChannelAt(pSet, 0);
    ASSERT_EQ(Do(CLIPBOARD_ENTRY_COPY_WHOLE_CHANNEL, pSet, pChannel), 1);
    for (int32_t iID : {CLIPBOARD_ENTRY_COPY_CHANNEL_SELECTION, CLIPBOARD_ENTRY_CUT_CHANNEL_SELECTION,
                        CLIPBOARD_ENTRY_COPY_WHOLE_CHANNEL}) {
        SCOPED_TRACE(iID);
        /* No selection, and for the whole-channel copy no channel. */
        EXPECT_EQ(Do(iID, pSet, iID == CLIPBOARD_ENTRY_COPY_WHOLE_CHANNEL ? nullptr : pChannel), 0);
    }
    EXPECT_EQ(Do(6, pSet, pChannel), 0) << "unused id";
    EXPECT_TRUE(TakeMessages().empty());
    EXPECT_EQ(ClipboardContent(), aFirst);
}

TEST_F(ClipboardTest, UninitializeEmptiesTheClipboard)
{
    VukoChannelSet *pSet = MakeChannelSet({Ramp(8, 1)});
    ASSERT_EQ(Do(CLIPBOARD_ENTRY_COPY_WHOLE_CHANNEL, pSet, ChannelAt(pSet, 0)), 1);
    // Confirms that there was content, otherwise the check after Uninitialize would pass for a
    // clipboard that had been empty from the start. TearDown calls Uninitialize once more, so a
    // second call in a row has to work too.
    ASSERT_TRUE(PasteOffered());
    s_pPlugin->Uninitialize();
    EXPECT_FALSE(PasteOffered());
}

/* ---- failures ----------------------------------------------------------------- */

/* A copy takes what it could read; a cut needs all of it and otherwise
 * deletes nothing. Either way a failure leaves an empty clipboard. */
TEST_F(ClipboardTest, FailedReadsCancelAndCutsDeleteNothing)
{
    Samples aFirst = Ramp(60, 100);
    Samples aSecond = Ramp(60, 900);
    /* Reads fail at a channel's position, every time they reach it. */
    struct Case {
        // The channel and position say where the read fails, i64Deliver how many samples it still
        // gives, and iResult what it returns. In the second case the region 30 to 39 gives 4 of
        // its 10 samples. In the fourth, 59 of 60 samples are still too few for a cut.
        const char *pchName;
        int32_t iID;
        bool bChannelContext;
        int32_t iChannel;
        int64_t i64Pos;
        int64_t i64Deliver;
        int32_t iResult;
    } aCases[] = {
        {"copy, read gives nothing", CLIPBOARD_ENTRY_COPY_CHANNEL_SELECTION, true, 0, 5, 0, 5},
        {"cut, second region short", CLIPBOARD_ENTRY_CUT_CHANNEL_SELECTION, true, 0, 30, 4, 3},
        {"cut, first region fails", CLIPBOARD_ENTRY_CUT_CHANNEL_SELECTION, true, 0, 5, 0, 2},
        {"whole channel cut, short", CLIPBOARD_ENTRY_CUT_WHOLE_CHANNEL, true, 0, 0, 59, 3},
        {"channel-set cut, second channel", CLIPBOARD_ENTRY_CUT_WHOLE_CHANNELSET, false, 1, 0, 10, 3},
        {"selected channel-set cut, second channel", CLIPBOARD_ENTRY_CUT_CHANNELSET_SELECTION, false,
         1, 0, 0, 5},
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pchName);
        VukoChannelSet *pSet = MakeChannelSet({aFirst, aSecond});
        SelectRegions(ChannelAt(pSet, 0), {{5, 14}, {30, 39}});
        SelectRegions(ChannelAt(pSet, 1), {{0, 9}});
        /* Something in the clipboard that the failure must not leave. */
        ASSERT_EQ(Do(CLIPBOARD_ENTRY_COPY_WHOLE_CHANNEL, pSet, ChannelAt(pSet, 1)), 1);
        // The copy has to come before this and before the fault is set, so that it succeeds and
        // the failing action really has content to clear.
        g_Spy.Reset();
        g_Spy.readFault = {0, c.i64Deliver, c.iResult, c.i64Pos, ChannelAt(pSet, c.iChannel)};
        EXPECT_EQ(Do(c.iID, pSet, c.bChannelContext ? ChannelAt(pSet, 0) : nullptr), 0);
        g_Spy.readFault = {};
        // No delete call at all is allowed, not just no lasting change: a cut must have read its
        // samples from every channel before it deletes the first one. The cases that fail in the
        // second channel depend on this order.
        EXPECT_TRUE(g_Spy.deletes.empty());
        EXPECT_EQ(ChannelSamples(ChannelAt(pSet, 0)), aFirst);
        EXPECT_EQ(ChannelSamples(ChannelAt(pSet, 1)), aSecond);
        EXPECT_FALSE(PasteOffered());
        std::vector<ShownMessage> aMessages = TakeMessages();
        ASSERT_EQ(aMessages.size(), 1u);
        EXPECT_EQ(aMessages[0].strCaption, kError);
        EXPECT_EQ(aMessages[0].strText, kReadError);
        DeleteChannelSet(pSet);
    }
}

TEST_F(ClipboardTest, CopyKeepsAShortReadAndTheChannelsBefore)
{
    Samples aFirst = Ramp(20, 100);
    VukoChannelSet *pSet = MakeChannelSet({aFirst, Ramp(20, 500)});
    SelectRegions(ChannelAt(pSet, 0), {{2, 5}, {10, 13}});
    // The selection has 4 + 4 = 8 samples, and the read at position 2 gives just 2 of its 4. The
    // second region then follows directly at index 2 of the element and fills it up to 6, and the
    // last two samples stay zero. A short read that gave something counts as success for a copy,
    // so the result is 1.
    g_Spy.readFault = {0, 2, VUKO_ERROR_NOTALLSAMPLESREAD, 2, ChannelAt(pSet, 0)};
    ASSERT_EQ(Do(CLIPBOARD_ENTRY_COPY_CHANNEL_SELECTION, pSet, ChannelAt(pSet, 0)), 1);
    g_Spy.readFault = {};
    /* The regions follow one another after what each read delivered. */
    EXPECT_EQ(ClipboardContent(), Concat({Slice(aFirst, 2, 3), Slice(aFirst, 10, 13), {0, 0}}));

    /* A channel-set copy failing at its second channel keeps the first. */
    g_Spy.Reset();
    g_Spy.readFault = {0, 0, VUKO_ERROR_NOSAMPLESATPOSITION, 0, ChannelAt(pSet, 1)};
    // The action returns 0 and shows a message, yet the element made from the first channel
    // remains. The clipboard then has one element, which is why ClipboardContent can paste it into
    // a single channel.
    EXPECT_EQ(Do(CLIPBOARD_ENTRY_COPY_WHOLE_CHANNELSET, pSet), 0);
    g_Spy.readFault = {};
    EXPECT_EQ(TakeMessages().size(), 1u);
    EXPECT_EQ(ClipboardContent(), aFirst);
}

/* A delete that fails part-way puts every sample already cut back at its
 * place, in every channel of the cut. */
TEST_F(ClipboardTest, FailedDeletesPutTheCutSamplesBack)
{
    Samples aFirst = Ramp(80, 100);
    Samples aSecond = Ramp(80, 900);
    struct Case {
        const char *pchName;
        int32_t iID;
        // The first member is the number of the delete call that fails, the second how many
        // samples it still removes. The first channel has three regions, so calls 1 to 3 are 60 to
        // 69, 30 to 39 and 5 to 14, and call 4 belongs to the second channel. With {2, 4, 4}, ten
        // samples of the last region and four of the middle one have to return to their places.
        ServiceFault fault;
    } aCases[] = {
        /* Regions are deleted from the last one: call 2 is the middle one. */
        {"middle region, part deleted", CLIPBOARD_ENTRY_CUT_CHANNEL_SELECTION, {2, 4, 4}},
        {"middle region, nothing deleted", CLIPBOARD_ENTRY_CUT_CHANNEL_SELECTION, {2, 0, 4}},
        {"first region, part deleted", CLIPBOARD_ENTRY_CUT_CHANNEL_SELECTION, {3, 9, 4}},
        {"second channel of a selected cut", CLIPBOARD_ENTRY_CUT_CHANNELSET_SELECTION, {4, 1, 4}},
        {"second channel of a whole cut", CLIPBOARD_ENTRY_CUT_WHOLE_CHANNELSET, {2, 30, 4}},
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pchName);
        VukoChannelSet *pSet = MakeChannelSet({aFirst, aSecond});
        SelectRegions(ChannelAt(pSet, 0), {{5, 14}, {30, 39}, {60, 69}});
        SelectRegions(ChannelAt(pSet, 1), {{20, 29}});
        g_Spy.Reset();
        g_Spy.deleteFault = c.fault;
        EXPECT_EQ(Do(c.iID, pSet, ChannelAt(pSet, 0)), 0);
        g_Spy.deleteFault = {};
        // Proves that the cut got as far as the failing call. Without this, a cut that gave up
        // earlier would also leave the channels unchanged and pass.
        EXPECT_GE(g_Spy.deletes.size(), static_cast<size_t>(c.fault.iCall));
        EXPECT_EQ(ChannelSamples(ChannelAt(pSet, 0)), aFirst);
        EXPECT_EQ(ChannelSamples(ChannelAt(pSet, 1)), aSecond);
        // The samples are back in their channels, so the clipboard must not offer them a second
        // time.
        EXPECT_FALSE(PasteOffered());
        std::vector<ShownMessage> aMessages = TakeMessages();
        ASSERT_EQ(aMessages.size(), 1u);
        EXPECT_EQ(aMessages[0].strText, kOutOfMemory);
        DeleteChannelSet(pSet);
    }
}

/* A failing insert stops a paste; the host's step then leaves every
 * channel as before, however many blocks of any channel had gone in. */
TEST_F(ClipboardTest, FailedInsertStopsThePasteAndTheStepPutsEveryChannelBack)
{
    // The lengths are chosen by the insert block: the first two sources take four blocks, the last
    // of them with 5 samples, and the third takes a single short one. A failure can therefore fall
    // at the start, in the middle of a long channel or in the short one.
    const int64_t kBlock = CLIPBOARD_INSERT_BLOCK_SAMPLES;
    std::vector<Samples> aSource = {Ramp(3 * kBlock + 5, 10), Ramp(3 * kBlock + 5, 20), Ramp(5, 30)};
    VukoChannelSet *pSource = MakeChannelSet(aSource);
    std::vector<Samples> aTarget = {Ramp(2, -1), Ramp(2, -2), Ramp(2, -3)};
    VukoChannelSet *pTarget = MakeChannelSet(aTarget);
    // Plays the host's part around the action: it opens a history step, runs the paste, closes the
    // step and then compares the channels. The list lock is held just for opening and closing the
    // step and is released while the paste runs.
    auto PasteInAStep = [&](VukoChannel *pChannel) {
        VukoChannelSets_LockList();
        EXPECT_EQ(VukoHistory_BeginStep(pTarget, "Paste"), 1);
        VukoChannelSets_UnlockList();
        EXPECT_EQ(Do(CLIPBOARD_ENTRY_PASTE, pTarget, pChannel), 0);
        VukoChannelSets_LockList();
        VukoHistory_EndStep(pTarget);
        VukoChannelSets_UnlockList();
        for (int32_t i = 0; i < 3; i++)
            EXPECT_EQ(ChannelSamples(ChannelAt(pTarget, i)), aTarget[i]) << "channel " << i;
    };
    struct Case {
        int32_t iChannel;
        int64_t i64Block;
    } aCases[] = {{0, 0}, {1, 2}, {2, 0}};
    // One copy serves all the cases, because a failed paste leaves the clipboard as it was.
    ASSERT_EQ(Do(CLIPBOARD_ENTRY_COPY_WHOLE_CHANNELSET, pSource), 1);
    for (const Case &c : aCases) {
        SCOPED_TRACE(testing::Message() << "channel " << c.iChannel << ", block " << c.i64Block);
        for (int32_t i = 0; i < 3; i++)
            ChannelAt(pTarget, i)->i64CurrentPosition = 1;
        g_Spy.Reset();
        // The marker is at 1, so block k of a channel goes in at 1 + k * kBlock. For {1, 2} that
        // is the third block of the second channel, at 1 + 2 * kBlock. Moving the marker without
        // changing this sum would make the fault miss its block.
        g_Spy.insertFault = {0, 0, VUKO_ERROR_NOTENOUGHMEMORY, 1 + c.i64Block * kBlock,
                             ChannelAt(pTarget, c.iChannel)};
        PasteInAStep(nullptr);
        std::vector<ShownMessage> aMessages = TakeMessages();
        ASSERT_EQ(aMessages.size(), 1u);
        EXPECT_EQ(aMessages[0].strText, "Could not insert samples into channel!");
        EXPECT_TRUE(PasteOffered()) << "a paste keeps the clipboard";
    }

    /* One element: its own message. */
    ASSERT_EQ(Do(CLIPBOARD_ENTRY_COPY_WHOLE_CHANNEL, pSource, ChannelAt(pSource, 1)), 1);
    g_Spy.Reset();
    // Hits the second block of the one element. The position again counts on the marker at 1,
    // which the loop above set.
    g_Spy.insertFault = {0, 0, VUKO_ERROR_NOTENOUGHMEMORY, 1 + kBlock, ChannelAt(pTarget, 1)};
    PasteInAStep(ChannelAt(pTarget, 1));
    std::vector<ShownMessage> aMessages = TakeMessages();
    ASSERT_EQ(aMessages.size(), 1u);
    EXPECT_EQ(aMessages[0].strText, "Could not insert samples into current channel!");
}

/* Without the host's block service the paste goes channel by channel and
 * stops at the failing one; the channels before keep their insertion. */
TEST_F(ClipboardTest, WithoutTheBlockServiceAPasteStopsAtTheFailingChannel)
{
    // Takes the spy's table without ProcessBlocks and initializes the running plugin with it, in
    // place of the table from SetUp. The next SetUp initializes the plugin anew, so the change
    // ends with this test.
    VukoPluginHelpers helpers = SpyHelpersTable();
    helpers.ProcessBlocks = nullptr;
    ASSERT_EQ(s_pPlugin->Initialize(helpers), 1);
    VukoChannelSet *pSource = MakeChannelSet({Ramp(5, 10), Ramp(5, 20), Ramp(5, 30)});
    ASSERT_EQ(Do(CLIPBOARD_ENTRY_COPY_WHOLE_CHANNELSET, pSource), 1);
    std::vector<Samples> aTarget = {Ramp(2, -1), Ramp(2, -2), Ramp(2, -3)};
    VukoChannelSet *pTarget = MakeChannelSet(aTarget);
    // Counts calls here: five samples go in with one insert, so call 2 is the second channel. That
    // there are exactly two inserts shows that the third channel isn't tried.
    g_Spy.insertFault = {2, 0, VUKO_ERROR_NOTENOUGHMEMORY};
    EXPECT_EQ(Do(CLIPBOARD_ENTRY_PASTE, pTarget), 0);
    EXPECT_EQ(g_Spy.inserts.size(), 2u);
    EXPECT_EQ(ChannelSamples(ChannelAt(pTarget, 0)), Concat({Ramp(5, 10), aTarget[0]}));
    EXPECT_EQ(ChannelSamples(ChannelAt(pTarget, 1)), aTarget[1]);
    EXPECT_EQ(ChannelSamples(ChannelAt(pTarget, 2)), aTarget[2]);
    std::vector<ShownMessage> aMessages = TakeMessages();
    ASSERT_EQ(aMessages.size(), 1u);
    EXPECT_EQ(aMessages[0].strText, "Could not insert samples into channel!");
}

/* ---- on the block service ------------------------------------------------------ */

/* Random samples of a channel of iBits: the value in the top bits. */
Samples Noise(int64_t i64Length, int32_t iBits, uint32_t uSeed)
{
    std::mt19937 rng(uSeed);
    // Clears the bits below the sample size: 8 bits give the mask 0xff000000, 16 bits 0xffff0000.
    // iBits must be from 1 to 32, since 0 would shift by the full width of the type. The seed
    // fixes the sequence, so a failing run can be repeated.
    const uint32_t uMask = iBits == 32 ? 0xffffffffu : ~((1u << (32 - iBits)) - 1);
    Samples a(static_cast<size_t>(i64Length));
    for (VukoSample &s : a)
        s = static_cast<VukoSample>(rng() & uMask);
    return a;
}

/* Where two sample lists first differ, for a short failure message. */
std::string Difference(const Samples &a, const Samples &b)
{
    // Equal lists give an empty string, so the tests compare with "" and a failure prints one line
    // and not thousands of samples. If one list is the beginning of the other, the index is the
    // shorter length: 3 and 5 samples with the same start differ at 3.
    if (a == b)
        return "";
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        i++;
    return "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
           ", first difference at " + std::to_string(i);
}

/* The serial number of a block made now (serials count up). */
uint64_t NewestBlockSerial()
{
    // The probe uses up a serial itself. Whoever subtracts two results has to take off one more
    // for the second probe.
    VukoSampleBlock *pBlock = VukoBlock_Create(2);
    const uint64_t u64Serial = pBlock ? VukoBlock_Serial(pBlock) : 0;
    VukoBlock_Release(pBlock);
    return u64Serial;
}

struct CopiesResult {
    std::vector<Samples> aSource, aTarget, aClipboard;
};

// Inherits the fixture with its static plugin pointer. For the test framework this is a suite of
// its own, so the plugin is created anew before its tests and deleted after them.
class ClipboardBlocksTest : public ClipboardTest {
protected:
    /* A whole channel-set copied into another one at position 500, then
     * two selected areas of every channel cut and pasted back at 50: the
     * channels afterwards and what the clipboard holds. Blocks of 1024
     * samples give each channel many of them. */
    CopiesResult RunCopies(const std::vector<Samples> &aIn, const std::vector<Samples> &aOther,
                           const VukoFormat &format)
    {
        const size_t nChannels = aIn.size();
        VukoChannelSet *pSource = MakeChannelSet(aIn, format);
        VukoChannelSet *pTarget = MakeChannelSet(aOther, format);
        EXPECT_EQ(Do(CLIPBOARD_ENTRY_COPY_WHOLE_CHANNELSET, pSource), 1);
        for (size_t c = 0; c < nChannels; c++)
            ChannelAt(pTarget, (int32_t)c)->i64CurrentPosition = 500;
        EXPECT_EQ(Do(CLIPBOARD_ENTRY_PASTE, pTarget, ChannelAt(pTarget, 0)), 1);
        for (size_t c = 0; c < nChannels; c++) {
            const int64_t n = (int64_t)aIn[c].size();
            // The second region ends at n - 5 and leaves the last four samples. Both ends move
            // with the channel, so the elements differ in length. The input must reach well past
            // sample 6000. The marker at 50 lies in front of both regions, so the cut doesn't
            // shift the samples before it.
            SelectRegions(ChannelAt(pSource, (int32_t)c), {{100, 3000 + (int64_t)c}, {6000, n - 5}});
            ChannelAt(pSource, (int32_t)c)->i64CurrentPosition = 50;
        }
        EXPECT_EQ(Do(CLIPBOARD_ENTRY_CUT_CHANNELSET_SELECTION, pSource), 1);
        EXPECT_EQ(Do(CLIPBOARD_ENTRY_PASTE, pSource, ChannelAt(pSource, 0)), 1);
        // Makes as many empty channels as there are elements, so the paste shows the complete
        // clipboard. It comes last and also confirms that the paste before it left the content in
        // place.
        VukoChannelSet *pEmpty = MakeChannelSet(std::vector<Samples>(nChannels), format);
        EXPECT_EQ(Do(CLIPBOARD_ENTRY_PASTE, pEmpty, ChannelAt(pEmpty, 0)), 1);
        CopiesResult Result;
        for (size_t c = 0; c < nChannels; c++) {
            Result.aSource.push_back(ChannelSamples(ChannelAt(pSource, (int32_t)c)));
            Result.aTarget.push_back(ChannelSamples(ChannelAt(pTarget, (int32_t)c)));
            Result.aClipboard.push_back(ChannelSamples(ChannelAt(pEmpty, (int32_t)c)));
        }
        DeleteChannelSet(pSource);
        DeleteChannelSet(pTarget);
        DeleteChannelSet(pEmpty);
        EXPECT_TRUE(TakeMessages().empty());
        return Result;
    }
};

// Checks in two stages. The path without the block service is compared with lists put together by
// hand; its result is then the measure for the block service with 1 and with 6 threads. If the two
// paths disagree, the first stage tells which of them is wrong.
TEST_F(ClipboardBlocksTest, CopiesOnTheCoresGiveTheSequentialSamples)
{
    VukoPluginHelpers sequential = SpyHelpersTable();
    sequential.ProcessBlocks = nullptr;
    for (int32_t iBits : {8, 16, 24, 32}) {
        for (int32_t iChannels : {1, 2, 8}) {
            SCOPED_TRACE(testing::Message() << iBits << " bits, " << iChannels << " channels");
            std::vector<Samples> aIn, aOther;
            for (int32_t c = 0; c < iChannels; c++) {
                // Lengths grow by 777 samples per channel, so the channels end at different places
                // within a block, and each has its own seed, so a mix-up of channels shows.
                aIn.push_back(Noise(12000 + 777 * c, iBits, 10 * iBits + c));
                aOther.push_back(Noise(1000 + c, iBits, 1000 + c));
            }
            const VukoFormat format{44100, iBits, 1};
            ASSERT_EQ(s_pPlugin->Initialize(sequential), 1);
            const CopiesResult Expected = RunCopies(aIn, aOther, format);
            /* The sequential path itself against the samples it must give. */
            for (int32_t c = 0; c < iChannels; c++) {
                const Samples &a = aIn[c];
                const int64_t n = (int64_t)a.size(), e = 3000 + c;
                // For the first channel n is 12000 and e is 3000: the cut takes 2901 + 5996 = 8897
                // samples and leaves 100 + 2999 + 4 = 3103. Pasting at 50 brings the length back
                // to 12000, but with the cut samples now together behind the first 50.
                const Samples aCut = Concat({Slice(a, 100, e), Slice(a, 6000, n - 5)});
                const Samples aLeft = Concat({Slice(a, 0, 99), Slice(a, e + 1, 5999), Slice(a, n - 4, n - 1)});
                EXPECT_EQ(Difference(Expected.aSource[c], Concat({Slice(aLeft, 0, 49), aCut,
                                                                  Slice(aLeft, 50, (int64_t)aLeft.size() - 1)})), "");
                EXPECT_EQ(Difference(Expected.aTarget[c], Concat({Slice(aOther[c], 0, 499), a,
                                                                  Slice(aOther[c], 500, (int64_t)aOther[c].size() - 1)})), "");
                EXPECT_EQ(Difference(Expected.aClipboard[c], aCut), "");
            }
            for (int32_t iThreads : {1, 6}) {
                SCOPED_TRACE(testing::Message() << iThreads << " workers");
                g_Spy.iBlockThreads = iThreads;
                // With 1024 samples in a block, even the shortest input of 12000 needs 12 blocks,
                // which gives several threads something to share.
                g_Spy.i64BlockSamples = 1024;
                ASSERT_EQ(s_pPlugin->Initialize(SpyHelpersTable()), 1);
                const CopiesResult Got = RunCopies(aIn, aOther, format);
                for (int32_t c = 0; c < iChannels; c++) {
                    EXPECT_EQ(Difference(Got.aSource[c], Expected.aSource[c]), "") << "source " << c;
                    EXPECT_EQ(Difference(Got.aTarget[c], Expected.aTarget[c]), "") << "target " << c;
                    EXPECT_EQ(Difference(Got.aClipboard[c], Expected.aClipboard[c]), "") << "clipboard " << c;
                }
            }
        }
    }
}

/* ---- delete (keyboard) ---------------------------------------------------------- */

TEST_F(ClipboardTest, DeleteRemovesTheSelectedAreasAndKeepsTheClipboard)
{
    Samples aFirst = Ramp(30, 100);
    Samples aSecond = Ramp(30, 900);
    Samples aThird = Ramp(30, 1700);
    VukoChannelSet *pSet = MakeChannelSet({aFirst, aSecond, aThird});
    // Regions at the very start and the very end leave 5 to 19, and {10, 10} is a region of one
    // sample. The second channel has no selection and must keep its samples.
    SelectRegions(ChannelAt(pSet, 0), {{0, 4}, {20, 29}});
    SelectRegions(ChannelAt(pSet, 2), {{10, 10}});
    ASSERT_EQ(Do(CLIPBOARD_ENTRY_COPY_WHOLE_CHANNEL, pSet, ChannelAt(pSet, 1)), 1);
    EXPECT_EQ(Do(CLIPBOARD_ENTRY_DELETE_CHANNELSET_SELECTION, pSet), 1);
    EXPECT_EQ(ChannelSamples(ChannelAt(pSet, 0)), Slice(aFirst, 5, 19));
    EXPECT_EQ(ChannelSamples(ChannelAt(pSet, 1)), aSecond);
    EXPECT_EQ(ChannelSamples(ChannelAt(pSet, 2)), Concat({Slice(aThird, 0, 9), Slice(aThird, 11, 29)}));
    // The deleted samples don't go to the clipboard: it still holds what was copied before.
    EXPECT_EQ(ClipboardContent(), aSecond);
}

/* ---- through the worker ----------------------------------------------------------- */

TEST_F(ClipboardTest, CutRunsAsAWorkerPopupJob)
{
    Samples aSource = Ramp(50, 3000);
    VukoChannelSet *pSet = MakeChannelSet({aSource});
    VukoChannel *pChannel = ChannelAt(pSet, 0);
    SelectRegions(pChannel, {{10, 19}});
    ASSERT_EQ(VukoWorker_Initialize(), 1);
    // The memory comes from the program's own allocator and is handed over with the job: the test
    // doesn't free it after sending. It arrives as raw memory, so the whole structure is assigned
    // at once.
    auto *pJob = static_cast<VukoJobPopupAction *>(VukoMalloc(sizeof(VukoJobPopupAction)));
    *pJob = VukoJobPopupAction{const_cast<VukoPluginDesc *>(&s_pPlugin->Desc()),
                               Context(pSet, pChannel), CLIPBOARD_ENTRY_CUT_CHANNEL_SELECTION, {}};
    ASSERT_EQ(VukoWorker_Send(VUKO_JOB_POPUPACTION, sizeof(*pJob), pJob), 1);
    // Waits until the cut has finished, since sending merely queues it. Reading the channel before
    // this would race with the worker.
    VukoWorker_WaitForQueuedJobs();
    VukoWorker_Uninitialize();
    EXPECT_EQ(ChannelSamples(pChannel), Concat({Slice(aSource, 0, 9), Slice(aSource, 20, 49)}));
    EXPECT_EQ(ClipboardContent(), Slice(aSource, 10, 19));
}

/* A paste inside samples pasted before makes about one sample block of
 * the store per 512 Ki samples (at 16 bits), not pieces joined and copied
 * again at every inserted block. */
TEST_F(ClipboardBlocksTest, PastesInsidePastedSamplesKeepWholeBlocks)
{
    const int64_t kLength = 3 * CLIPBOARD_INSERT_BLOCK_SAMPLES + 1000;
    Samples aSource = Noise(kLength, 16, 5);
    VukoChannelSet *pSource = MakeChannelSet({aSource});
    ASSERT_EQ(Do(CLIPBOARD_ENTRY_COPY_WHOLE_CHANNEL, pSource, ChannelAt(pSource, 0)), 1);
    Samples aTarget = Noise(100, 16, 6);
    VukoChannelSet *pTarget = MakeChannelSet({aTarget});
    VukoChannel *pTo = ChannelAt(pTarget, 0);
    pTo->i64CurrentPosition = 50;
    ASSERT_EQ(Do(CLIPBOARD_ENTRY_PASTE, pTarget, pTo), 1);
    // The first paste begins at 50, so 1050 lies 1000 samples inside it. The second paste
    // therefore has to split samples that were themselves pasted.
    pTo->i64CurrentPosition = 1050;
    const uint64_t u64Before = NewestBlockSerial();
    ASSERT_EQ(Do(CLIPBOARD_ENTRY_PASTE, pTarget, pTo), 1);
    // If the first probe gets serial 10 and the paste makes 11 and 12, the second probe gets 13,
    // and 13 - 10 - 1 = 2. Should the second probe fail and give 0, the unsigned difference wraps
    // to a huge number and the limit below fails.
    const uint64_t u64Made = NewestBlockSerial() - u64Before - 1;
    EXPECT_EQ(Difference(ChannelSamples(pTo),
                         Concat({Slice(aTarget, 0, 49), Slice(aSource, 0, 999), aSource,
                                 Slice(aSource, 1000, kLength - 1), Slice(aTarget, 50, 99)})),
              "");
    // Adding 524287 before the division rounds up, so a length of 1048577 counts as 3 blocks, and
    // two more are allowed on top, 5 in all.
    EXPECT_LE(u64Made, static_cast<uint64_t>((kLength + 524287) / 524288 + 2));
}

/* The insert mode needs an insert service and is a mode of its own. */
TEST_F(ClipboardBlocksTest, BlockServiceRefusesABadInsert)
{
    VukoChannelSet *pSet = MakeChannelSet({Ramp(10, 0)});
    // Positions 0 to 9 include both ends, ten samples, as the last check shows: ten sevens in
    // front of the old ten.
    VukoBlockJob Job{ChannelAt(pSet, 0), 0, 9};
    auto Fill = [](void *, int32_t, int64_t, VukoSample *pSamples, int64_t n) -> int32_t {
        std::fill(pSamples, pSamples + n, 7);
        return 1;
    };
    // The table has no third entry, so its insert function is null. The call must be refused
    // before it changes the channel.
    EXPECT_EQ(VukoBlocks_Run({ReadSamples, WriteSamples}, 1, &Job, 1, 4, VUKO_BLOCKS_INSERT, Fill, nullptr,
                             nullptr),
              VUKO_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(VukoBlocks_Run({ReadSamples, WriteSamples, InsertSamples}, 1, &Job, 1, 4,
                             VUKO_BLOCKS_INSERT | VUKO_BLOCKS_WRITE_BACK, Fill, nullptr, nullptr),
              VUKO_ERROR_INVALIDPARAMETER);
    // Checked after both refusals and before the valid call, while the channel must still be as it
    // was made.
    EXPECT_EQ(ChannelSamples(ChannelAt(pSet, 0)), Ramp(10, 0));
    EXPECT_EQ(VukoBlocks_Run({ReadSamples, WriteSamples, InsertSamples}, 1, &Job, 1, 4, VUKO_BLOCKS_INSERT,
                             Fill, nullptr, nullptr),
              VUKO_NO_ERROR);
    EXPECT_EQ(ChannelSamples(ChannelAt(pSet, 0)), Concat({Samples(10, 7), Ramp(10, 0)}));
}

} // namespace
