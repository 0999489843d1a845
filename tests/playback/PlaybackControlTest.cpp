/* The playback plugin's popup entries, its start failures, a running
 * playback against new actions and deletions, stopping, and seeks made by
 * moving a marker during playback. */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "PlaybackTestSupport.h"
#include "ProcPlaybackIDs.h"
#include "VukoChannelSets.h"
#include "VukoPlatform.h"

namespace {

namespace fs = std::filesystem;

// Compared as a whole with EXPECT_EQ, so the wording and the line breaks inside the text must
// match the plugin's message exactly.
const char kCouldNotStart[] =
    "Could not start playback!\n\nMake sure that the plugin is correctly configured, and\nthe "
    "selected audio device supports the playback of this number\nof channels!";
const char kError[] = "Playback plugin error";
const char kWarning[] = "Playback plugin warning";

// The tests compare whole vectors of these entries, so a missing, extra or reordered entry fails
// as well as a wrong text.
const MenuEntry kPlay{"Play", PLAYBACK_ENTRY_PLAY, VUKO_POPUP_STYLE_SUBMENU};
const MenuEntry kStop{"Stop playback", PLAYBACK_ENTRY_STOP, VUKO_POPUP_STYLE_ACTION};
const MenuEntry kSelectedChannel{"selected area of Channel", PLAYBACK_ENTRY_SELECTED_CHANNEL,
                                 VUKO_POPUP_STYLE_ACTION};
const MenuEntry kWholeChannel{"whole Channel", PLAYBACK_ENTRY_WHOLE_CHANNEL, VUKO_POPUP_STYLE_ACTION};
const MenuEntry kSelectedSet{"selected area of Channel-Set", PLAYBACK_ENTRY_SELECTED_CHANNELSET,
                             VUKO_POPUP_STYLE_ACTION};
const MenuEntry kWholeSet{"whole Channel-Set", PLAYBACK_ENTRY_WHOLE_CHANNELSET, VUKO_POPUP_STYLE_ACTION};

// Common flow of the tests: Load writes the settings and starts the plugin, an action plays a
// channel-set, TearDownPlugin ends the plugin, and CapturedSound reads back what reached the
// output. The plugin is not loaded in SetUp because the tests need different settings or another
// library path.
class PlaybackControl : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        m_strCapture = UseDiskAudio();
        ServiceHooks::Reset();
    }
    // The plugin is not ended here. Tests call TearDownPlugin themselves; otherwise m_pPlugin
    // lives until the fixture object is destroyed, which is after EngineTest::TearDown has run.
    void TearDown() override
    {
        ServiceHooks::Reset();
        EngineTest::TearDown();
    }

    /* Loads and initialises the plugin after the test wrote its settings. */
    void Load(const std::vector<std::string> &aConfig = {}, const char *pchLibrary = "proc_playback")
    {
        // Written before Initialize, so that the settings are in place when the plugin starts.
        WriteUserConfig(aConfig);
        m_pPlugin = std::make_unique<ProcessorPlugin>(pchLibrary);
        // An ASSERT in a helper returns from the helper alone. The calling test goes on after a
        // failed Load, with the failure recorded.
        ASSERT_TRUE(m_pPlugin->Loaded()) << m_pPlugin->Error();
        ASSERT_EQ(m_pPlugin->Initialize(ServiceHooks::Table()), 1);
    }
    // Uninitializes the plugin before its object is destroyed. The null check makes a second call
    // harmless, and after the reset Load can be used again in the same test.
    void TearDownPlugin()
    {
        if (m_pPlugin)
            m_pPlugin->Uninitialize();
        m_pPlugin.reset();
    }
    // Reads the capture as 16 bits and two channels, the format mono material is played in here.
    // Silence is filtered out, so expected frames list sound alone and a gap in the playback does
    // not show up in them.
    std::vector<Frame> CapturedSound() { return WithoutSilence(ReadCapture(m_strCapture, 16, 2)); }

    std::string m_strCapture;
    std::unique_ptr<ProcessorPlugin> m_pPlugin;
};

/* The frames of a mono channel on two output channels. */
std::vector<Frame> MonoFrames(const std::vector<VukoSample> &a, int64_t i64First, int64_t i64Last)
{
    // Both bounds are inclusive: 0 to 199 gives 200 frames. The shift keeps the upper 16 bits of a
    // sample, so 0x12345678 becomes 0x1234, the width of the capture. A last position below the
    // first, such as 0 to -1, gives an empty list.
    std::vector<Frame> aFrames;
    for (int64_t p = i64First; p <= i64Last; p++)
        aFrames.push_back({a[static_cast<size_t>(p)] >> 16, a[static_cast<size_t>(p)] >> 16});
    return aFrames;
}

// Takes the first list by value and appends to that copy, so the caller's list stays as it was.
std::vector<Frame> Joined(std::vector<Frame> a, const std::vector<Frame> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Menu 0 is the top level and offers Play as a submenu once there is a channel-set. Asking again
// with the ID of that submenu gives the entries below it, which depend on the channel clicked and
// on the selections in the set.
TEST_F(PlaybackControl, EntriesFollowContextAndSelections)
{
    Load();
    VukoChannelSet *pSet = MakeChannelSet({Tagged(0, 100), Tagged(1, 100)});
    VukoChannel *pFirst = ChannelAt(pSet, 0), *pSecond = ChannelAt(pSet, 1);
    VukoPopupMenuContext NoSet = Context(nullptr);
    // Starts at -1 so that the 0 checked below must have been written by the call.
    int32_t iResult = -1;
    EXPECT_TRUE(m_pPlugin->Entries(0, &NoSet, &iResult).empty());
    EXPECT_EQ(iResult, 0);

    VukoPopupMenuContext SetOnly = Context(pSet), OnFirst = Context(pSet, pFirst),
                         OnSecond = Context(pSet, pSecond);
    EXPECT_EQ(m_pPlugin->Entries(0, &SetOnly), std::vector<MenuEntry>{kPlay});
    EXPECT_EQ(m_pPlugin->Entries(0, &OnFirst), std::vector<MenuEntry>{kPlay});

    struct Case {
        const char *pchWhat;
        VukoPopupMenuContext *pContext;
        std::vector<MenuEntry> aExpected;
    };
    // With nothing selected, just the "whole" entries appear, and the channel entry needs a
    // channel in the context.
    const std::vector<Case> aWithoutSelection = {
        {"header of the set", &SetOnly, {kWholeSet}},
        {"a channel", &OnFirst, {kWholeChannel, kWholeSet}}};
    for (const Case &c : aWithoutSelection)
        EXPECT_EQ(m_pPlugin->Entries(PLAYBACK_ENTRY_PLAY, c.pContext), c.aExpected) << c.pchWhat;

    // Selects samples 10 to 19 in the first channel alone. One selected channel is enough to offer
    // the selected area of the set in each context, but the selected area of a channel is offered
    // just for the channel that has the selection.
    SelectRegions(pFirst, {{10, 19}});
    const std::vector<Case> aWithSelection = {
        {"header of the set", &SetOnly, {kSelectedSet, kWholeSet}},
        {"the selected channel", &OnFirst, {kSelectedChannel, kWholeChannel, kSelectedSet, kWholeSet}},
        {"the other channel", &OnSecond, {kWholeChannel, kSelectedSet, kWholeSet}}};
    for (const Case &c : aWithSelection)
        EXPECT_EQ(m_pPlugin->Entries(PLAYBACK_ENTRY_PLAY, c.pContext), c.aExpected) << c.pchWhat;

    // Stdout is captured because an unknown menu ID is reported as a log line there and not as a
    // message box.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(m_pPlugin->Entries(9, &SetOnly, &iResult).empty());
    EXPECT_EQ(iResult, 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[GetPopupMenuEntries] : Invalid Menu ID!\n"),
              std::string::npos);
    TearDownPlugin();
}

// Two kinds of refusal: an action whose set, channel, selection or ID is missing or unknown
// returns 0 silently, while an empty channel-set also returns 0 but tells the user why.
TEST_F(PlaybackControl, ActionsWithoutWhatTheyNeedDoNothing)
{
    Load();
    VukoChannelSet *pEmpty = MakeChannelSet({});
    VukoChannelSet *pSet = MakeChannelSet({Tagged(0, 100)});
    VukoPopupMenuContext NoSet = Context(nullptr), OnSet = Context(pSet), OnChannel = Context(pSet, ChannelAt(pSet, 0)),
                         OnEmpty = Context(pEmpty);
    EXPECT_EQ(m_pPlugin->Action(PLAYBACK_ENTRY_WHOLE_CHANNELSET, &NoSet), 0);
    EXPECT_EQ(m_pPlugin->Action(PLAYBACK_ENTRY_WHOLE_CHANNEL, &OnSet), 0);
    EXPECT_EQ(m_pPlugin->Action(PLAYBACK_ENTRY_SELECTED_CHANNEL, &OnChannel), 0); /* no selection */
    EXPECT_EQ(m_pPlugin->Action(12, &OnChannel), 0);
    // Calls the function in the descriptor directly to pass a null context, here together with an
    // ID and a null last argument.
    EXPECT_EQ(m_pPlugin->Desc().TypeSpecific.Processor.fnDoPopupMenuAction(5, nullptr, nullptr), 0);
    EXPECT_TRUE(TakeMessages().empty());

    EXPECT_EQ(m_pPlugin->Action(PLAYBACK_ENTRY_WHOLE_CHANNELSET, &OnEmpty), 0);
    std::vector<ShownMessage> aMessages = TakeMessages();
    ASSERT_EQ(aMessages.size(), 1u);
    EXPECT_EQ(aMessages[0].strCaption, kWarning);
    EXPECT_EQ(aMessages[0].strText, "Empty channel-sets cannot be played back!");
    // A refused start must not leave the set marked busy, since a busy set cannot be deleted.
    EXPECT_EQ(VukoChannelSet_QueryBusy(pEmpty), 0);
    TearDownPlugin();
}

// One way to make a start fail: the settings to write, the number of channels in the played set,
// and pieces of log text that must each occur somewhere in the output.
struct StartFailure {
    const char *pchName;
    std::vector<std::string> aConfig;
    int32_t iChannels;
    std::vector<std::string> aLogLines;
};

// Lets GoogleTest print the case by name when a test fails, instead of dumping its bytes.
std::ostream &operator<<(std::ostream &os, const StartFailure &f) { return os << f.pchName; }

class PlaybackStartFailure : public PlaybackControl, public ::testing::WithParamInterface<StartFailure> {};

// A start that fails late has already taken hold of the channel-set, so besides the log and the
// single error box the test checks that nothing is left behind: the set is not busy, the menu
// offers Play again, and a channel can be deleted.
TEST_P(PlaybackStartFailure, ShowsTheErrorBoxAndReleasesTheChannelSet)
{
    const StartFailure &Case = GetParam();
    Load(Case.aConfig);
    std::vector<std::vector<VukoSample>> aChannels;
    for (int32_t c = 0; c < Case.iChannels; c++)
        aChannels.push_back(Tagged(c, 200));
    VukoChannelSet *pSet = MakeChannelSet(aChannels);
    VukoPopupMenuContext OnSet = Context(pSet);
    testing::internal::CaptureStdout();
    EXPECT_EQ(m_pPlugin->Action(PLAYBACK_ENTRY_WHOLE_CHANNELSET, &OnSet), 0);
    const std::string strLog = testing::internal::GetCapturedStdout();
    for (const std::string &strLine : Case.aLogLines)
        EXPECT_NE(strLog.find(strLine), std::string::npos) << strLine << "\nin:\n" << strLog;
    std::vector<ShownMessage> aMessages = TakeMessages();
    ASSERT_EQ(aMessages.size(), 1u);
    EXPECT_EQ(aMessages[0].strCaption, kError);
    EXPECT_EQ(aMessages[0].strText, kCouldNotStart);
    EXPECT_EQ(VukoChannelSet_QueryBusy(pSet), 0);
    EXPECT_EQ(m_pPlugin->Entries(0, &OnSet), std::vector<MenuEntry>{kPlay});
    // The same deletion returns VUKO_ERROR_CHANNELSETINUSE while a playback runs, so success here
    // shows that the set was let go.
    EXPECT_EQ(DeleteChannel(ChannelAt(pSet, 0)), VUKO_NO_ERROR);
    TearDownPlugin();
}

// The cases fail at different stages: the driver number, the device number, and the format. One
// channel is opened as Chn=2 under the shipped settings. With
// General_bAlwaysConvertToDefaultConfig = 0 the channel count of the set is passed on, so 12
// channels are requested as Chn=12 and refused.
const StartFailure kStartFailures[] = {
    {"NoSoundDevice", {"DART_iDeviceID = -1"}, 1,
     {"[StartPlayback] : DART driver could not start playback!\n",
      "[StartPlayback] : Parameters were: Freq=44100, Bits=16, Chn=2\n"}},
    {"NoSoundDriver", {"General_iDeviceToUse = -1"}, 1, {"[StartPlayback] : Unsupported driver! (-1)\n"}},
    {"UnknownDriver", {"General_iDeviceToUse = 3"}, 1, {"[StartPlayback] : Unsupported driver! (3)\n"}},
    {"DeviceNotListed", {"DART_iDeviceID = 7"}, 1,
     {"[DART_StartPlayback] : Opening DART, device 7\n", "[MciError] : There is no audio output device 7\n"}},
    {"FormatRefusedByDevice", {"General_bAlwaysConvertToDefaultConfig = 0"}, 12,
     {"[DART_StartPlayback] : Cannot handle this format!\n",
      "[MciError] : Unsupported number of audio channels.\n",
      "[StartPlayback] : Parameters were: Freq=44100, Bits=16, Chn=12\n"}},
};

// The case name becomes part of the test name, so pchName must be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PlaybackStartFailure, ::testing::ValuesIn(kStartFailures),
                         [](const auto &Info) { return std::string(Info.param.pchName); });

/* Without a shipped file beside the library the built-in defaults hold:
 * no sound device. */
TEST_F(PlaybackControl, BuiltInDefaultsPlayNothingWithoutTheShippedFile)
{
    const fs::path pathCopy = fs::path(getenv("VUKO_CONFIG_DIR")) / "plugins";
    fs::create_directories(pathCopy);
    // Copies the library without its .cfg file, so the plugin finds no shipped settings next to
    // itself.
    fs::copy_file(fs::path(VUKO_PLUGIN_DIR) / "proc_playback.so", pathCopy / "proc_playback.so");
    // If the shipped file were missing in the plugin directory too, the second half of this test
    // could not show a difference.
    ASSERT_TRUE(fs::exists(fs::path(VUKO_PLUGIN_DIR) / "proc_playback.cfg"));
    // Like the default "proc_playback", the name is given relative to the plugin directory and
    // without the .so ending.
    const std::string strRelative = fs::relative(pathCopy / "proc_playback", VUKO_PLUGIN_DIR).string();
    Load({}, strRelative.c_str());
    VukoChannelSet *pSet = MakeChannelSet({Tagged(0, 200)});
    VukoPopupMenuContext OnSet = Context(pSet);
    EXPECT_EQ(m_pPlugin->Action(PLAYBACK_ENTRY_WHOLE_CHANNELSET, &OnSet), 0);
    std::vector<ShownMessage> aMessages = TakeMessages();
    ASSERT_EQ(aMessages.size(), 1u);
    EXPECT_EQ(aMessages[0].strText, kCouldNotStart);
    TearDownPlugin();

    /* The shipped file selects the default device, so the same user plays. */
    Load();
    // Uses the same channel-set and context as the failed attempt, which shows that neither was
    // spoilt by it. The 200 samples arrive as frames 0 to 199.
    EXPECT_EQ(PlayAndWait(*m_pPlugin, PLAYBACK_ENTRY_WHOLE_CHANNELSET, OnSet), 1);
    TearDownPlugin();
    EXPECT_EQ(CapturedSound(), MonoFrames(Tagged(0, 200), 0, 199));
}

// Holds the reads so that the playback is certain to be running while the checks are made. New
// play actions and deletions must be refused in that state, and the running playback must still
// deliver its full material afterwards.
TEST_F(PlaybackControl, RunningPlaybackRefusesNewPlayAndDeletion)
{
    Load();
    const std::vector<VukoSample> aSamples = Tagged(0, 3000);
    VukoChannelSet *pSet = MakeChannelSet({aSamples});
    VukoChannel *pChannel = ChannelAt(pSet, 0);
    VukoPopupMenuContext OnSet = Context(pSet), OnChannel = Context(pSet, pChannel),
                         NoSet = Context(nullptr);
    ServiceHooks::Hold(); /* the playback cannot end while the reads wait */
    ASSERT_EQ(m_pPlugin->Action(PLAYBACK_ENTRY_WHOLE_CHANNELSET, &OnSet), 1);
    EXPECT_EQ(m_pPlugin->Entries(0, &OnSet), std::vector<MenuEntry>{kStop});
    // Stopping does not depend on what was clicked: the entry is there even without a channel-set
    // in the context.
    EXPECT_EQ(m_pPlugin->Entries(0, &NoSet), std::vector<MenuEntry>{kStop});

    EXPECT_EQ(m_pPlugin->Action(PLAYBACK_ENTRY_WHOLE_CHANNEL, &OnChannel), 0);
    std::vector<ShownMessage> aMessages = TakeMessages();
    ASSERT_EQ(aMessages.size(), 1u);
    EXPECT_EQ(aMessages[0].strCaption, kWarning);
    EXPECT_EQ(aMessages[0].strText, "Already playing, please stop the playback first!");
    EXPECT_EQ(DeleteChannel(pChannel), VUKO_ERROR_CHANNELSETINUSE);
    EXPECT_EQ(VukoHelper_Global_DeleteChannelSet(pSet, 1, 0), VUKO_ERROR_CHANNELSETINUSE);
    // The refused play action and deletions must not have cleared the busy mark of the running
    // playback.
    EXPECT_EQ(VukoChannelSet_QueryBusy(pSet), 1);

    ServiceHooks::Release();
    WaitUntilNotBusy(pSet);
    // Ended before the capture is read, so that the output is complete. All 3000 frames must be
    // there, undisturbed by the refused actions.
    TearDownPlugin();
    EXPECT_EQ(CapturedSound(), MonoFrames(aSamples, 0, 2999));
    EXPECT_EQ(DeleteChannel(pChannel), VUKO_NO_ERROR);
}

TEST_F(PlaybackControl, PlaysAgainAfterItEndedByItself)
{
    Load();
    const std::vector<VukoSample> aSamples = Tagged(0, 1000);
    VukoChannelSet *pSet = MakeChannelSet({aSamples});
    VukoPopupMenuContext OnChannel = Context(pSet, ChannelAt(pSet, 0));
    for (int iRound = 0; iRound < 2; iRound++) {
        std::error_code ec;
        // Removes the capture of the earlier round, so each comparison sees the sound of one
        // round. The error_code overload reports a failed removal in ec instead of throwing.
        fs::remove(m_strCapture, ec);
        EXPECT_EQ(PlayAndWait(*m_pPlugin, PLAYBACK_ENTRY_WHOLE_CHANNEL, OnChannel), 1) << iRound;
        // Play is offered again without any stop action from the user.
        EXPECT_EQ(m_pPlugin->Entries(0, &OnChannel), std::vector<MenuEntry>{kPlay});
        m_pPlugin->Uninitialize(); /* joins the thread that stopped it */
        // The second round plays after this Uninitialize without another Initialize, so the plugin
        // must be able to start again from that state.
        EXPECT_EQ(CapturedSound(), MonoFrames(aSamples, 0, 999)) << iRound;
    }
    EXPECT_TRUE(TakeMessages().empty());
    TearDownPlugin();
}

/* A save replaces the file under a playing channel-set: between the
 * handle's temp-close and its re-open reads find no samples. They play as
 * silence; the playback goes on with the file's samples and ends at the
 * channel's end. */
TEST_F(PlaybackControl, FileReplacedDuringPlaybackGivesSilenceNotAnEnd)
{
    const std::string strFile = std::string(getenv("VUKO_CONFIG_DIR")) + "/stereo.raw";
    const std::vector<VukoSample> aLeft = Tagged(0, 20000), aRight = Tagged(1, 20000);
    {
        std::ofstream File(strFile, std::ios::binary);
        for (size_t i = 0; i < aLeft.size(); i++)
            for (VukoSample s : {aLeft[i], aRight[i]}) {
                // Writes 16-bit samples with the low byte first, left before right: 0x1234 becomes
                // the bytes 34 12.
                const uint16_t v = static_cast<uint16_t>(s >> 16);
                const char ach[2] = {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
                File.write(ach, 2);
            }
    }
    // Declared in the test itself, so it is destroyed when the test ends. The channel-set works on
    // a handle opened by this plugin and is therefore deleted before that, in the last line.
    ProcessorPlugin Raw("imp_raw");
    ASSERT_TRUE(Raw.Loaded()) << Raw.Error();
    ASSERT_EQ(Raw.Initialize(ServiceHooks::Table()), 1);
    auto *pRawDesc = const_cast<VukoPluginDesc *>(&Raw.Desc());
    VukoOpenHandle *pHandle = pRawDesc->TypeSpecific.Import.fnOpen(strFile.c_str(), VUKO_OPEN_TEST, nullptr);
    ASSERT_NE(pHandle, nullptr); /* a test open assumes 44100 Hz, 16 bits, two channels */
    VukoChannelSet *pSet = CreateChannelSetFromOpenHandle(strFile.c_str(), pRawDesc, pHandle, 0);
    ASSERT_NE(pSet, nullptr);
    Load();

    VukoPopupMenuContext OnSet = Context(pSet);
    // Held before the action starts, so that no samples can be read from the file before its
    // handle is closed below.
    ServiceHooks::Hold();
    ASSERT_EQ(m_pPlugin->Action(PLAYBACK_ENTRY_WHOLE_CHANNELSET, &OnSet), 1);
    EXPECT_EQ(VukoChannelSet_TempCloseHandle(pSet), 1);
    /* Moves 1 and 2 place the markers, 3 and 4 follow the first buffer,
     * read while the file was away; then the file is back. */
    ServiceHooks::AfterMarkerMove(4, [pSet, strFile] { EXPECT_EQ(VukoChannelSet_ReOpenHandle(pSet, strFile.c_str()), 1); });
    // Released after the handle is closed and the re-open is registered. Earlier, the first buffer
    // could still find samples, or the fourth marker move could pass without bringing the file
    // back.
    ServiceHooks::Release();
    WaitUntilNotBusy(pSet);
    TearDownPlugin();

    std::vector<Frame> aExpected;
    // The first buffer of 2048 frames was read while the file was away and played as silence,
    // which CapturedSound drops. Sound therefore starts at position 2048, leaving 20000 - 2048 =
    // 17952 frames.
    for (size_t i = 2048; i < aLeft.size(); i++)
        aExpected.push_back({aLeft[i] >> 16, aRight[i] >> 16});
    EXPECT_EQ(CapturedSound(), aExpected);
    EXPECT_TRUE(TakeMessages().empty());
    EXPECT_EQ(VukoHelper_Global_DeleteChannelSet(pSet, 1, 0), VUKO_NO_ERROR);
}

/* Ways to stop a playback from outside: the popup entry and the two
 * shutdown calls. */
struct StopWay {
    const char *pchName;
    // Receives the context because the popup action needs one; the two shutdown calls ignore it.
    std::function<void(ProcessorPlugin &, VukoPopupMenuContext *)> pfnStop;
};

std::ostream &operator<<(std::ostream &os, const StopWay &w) { return os << w.pchName; }

class PlaybackStop : public PlaybackControl, public ::testing::WithParamInterface<StopWay> {};

TEST_P(PlaybackStop, StopsAtOnceAndKeepsWhatWasPlayed)
{
    Load();
    /* Long enough never to end by itself before the stop. */
    const std::vector<VukoSample> aSamples = Tagged(0, 4 * 44100);
    VukoChannelSet *pSet = MakeChannelSet({aSamples});
    VukoPopupMenuContext OnSet = Context(pSet);
    ASSERT_EQ(m_pPlugin->Action(PLAYBACK_ENTRY_WHOLE_CHANNELSET, &OnSet), 1);
    GetParam().pfnStop(*m_pPlugin, &OnSet);
    // Checked without waiting: each way of stopping must have finished the playback by the time
    // its call returns.
    EXPECT_EQ(VukoChannelSet_QueryBusy(pSet), 0);
    EXPECT_EQ(m_pPlugin->Entries(0, &OnSet), std::vector<MenuEntry>{kPlay});
    EXPECT_TRUE(TakeMessages().empty());

    /* What was played is the start of the material. */
    std::vector<Frame> aSound = CapturedSound();
    // Fewer frames than the material has proves that the stop cut the playback short. It also
    // keeps the comparison below within aSamples. An empty capture passes, because MonoFrames from
    // 0 to -1 is empty too.
    ASSERT_LT(aSound.size(), aSamples.size());
    EXPECT_EQ(aSound, MonoFrames(aSamples, 0, static_cast<int64_t>(aSound.size()) - 1));

    // Stopping when nothing plays still returns 1, but shows a warning. This holds after both
    // shutdown calls as well.
    EXPECT_EQ(m_pPlugin->Action(PLAYBACK_ENTRY_STOP, &OnSet), 1);
    std::vector<ShownMessage> aMessages = TakeMessages();
    ASSERT_EQ(aMessages.size(), 1u);
    EXPECT_EQ(aMessages[0].strCaption, kWarning);
    EXPECT_EQ(aMessages[0].strText, "Could not stop playback!");
    TearDownPlugin();
}

const StopWay kStopWays[] = {
    {"StopEntry",
     [](ProcessorPlugin &Plugin, VukoPopupMenuContext *pContext) {
         EXPECT_EQ(Plugin.Action(PLAYBACK_ENTRY_STOP, pContext), 1);
     }},
    {"PrepareForShutdown", [](ProcessorPlugin &Plugin, VukoPopupMenuContext *) { Plugin.Desc().fnPrepareForShutdown(); }},
    {"Uninitialize", [](ProcessorPlugin &Plugin, VukoPopupMenuContext *) { Plugin.Uninitialize(); }},
};

INSTANTIATE_TEST_SUITE_P(Ways, PlaybackStop, ::testing::ValuesIn(kStopWays),
                         [](const auto &Info) { return std::string(Info.param.pchName); });

/* The user clicks a new marker position while the first buffers play. */
struct SeekCase {
    const char *pchName;
    std::vector<std::string> aConfig;
    // Whether the playback jumps to the clicked position or keeps to its own.
    bool bFollowed;
};

std::ostream &operator<<(std::ostream &os, const SeekCase &c) { return os << c.pchName; }

class PlaybackSeek : public PlaybackControl, public ::testing::WithParamInterface<SeekCase> {};

// The click is simulated from a marker-move hook and not by timing, so it falls at the same place
// in each run: after the first buffer and before the end of the material.
TEST_P(PlaybackSeek, MarkerMovedByTheUserDuringPlayback)
{
    Load(GetParam().aConfig);
    const std::vector<VukoSample> aSamples = Tagged(0, 20000);
    VukoChannelSet *pSet = MakeChannelSet({aSamples});
    VukoChannel *pChannel = ChannelAt(pSet, 0);
    /* Move 1 places the marker at the start, move 2 follows the first
     * buffer (2048 frames); then the click. */
    ServiceHooks::AfterMarkerMove(2, [pChannel] {
        // The requested position is shared with the playback, so it is written while holding the
        // channel's request mutex. A failed ASSERT leaves just this lambda, without setting the
        // position.
        ASSERT_EQ(VukoRequestMutexSem(pChannel->hmtxRequest, SEM_INDEFINITE_WAIT), VUKO_NO_ERROR);
        pChannel->i64RequestedPosition = 15000;
        VukoReleaseMutexSem(pChannel->hmtxRequest);
    });
    EXPECT_EQ(PlayAndWait(*m_pPlugin, PLAYBACK_ENTRY_WHOLE_CHANNELSET, Context(pSet)), 1);
    TearDownPlugin();
    // A followed click gives frames 0 to 2047 and then 15000 to 19999, 7048 in all, with 2048 to
    // 14999 skipped. Otherwise the full 20000 frames play in order.
    const std::vector<Frame> aExpected = GetParam().bFollowed
                                             ? Joined(MonoFrames(aSamples, 0, 2047),
                                                      MonoFrames(aSamples, 15000, 19999))
                                             : MonoFrames(aSamples, 0, 19999);
    EXPECT_EQ(CapturedSound(), aExpected);
}

// The first case runs with no extra settings and follows the click. In slow machine mode the same
// request has no effect on what is played.
const SeekCase kSeekCases[] = {{"Followed", {}, true},
                               {"KeptOwnPositionsInSlowMachineMode", {"General_bSlowMachineMode = 1"}, false}};

INSTANTIATE_TEST_SUITE_P(Modes, PlaybackSeek, ::testing::ValuesIn(kSeekCases),
                         [](const auto &Info) { return std::string(Info.param.pchName); });

} // namespace
