/* What the sound card gets: the playback plugin plays channel-sets of the
 * engine through SDL's disk driver, and the captured bytes are compared
 * with the conversion the material must undergo. */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "PlaybackTestSupport.h"
#include "ProcPlaybackIDs.h"

namespace {

using Channels = std::vector<std::vector<VukoSample>>;
using Regions = std::vector<std::pair<int64_t, int64_t>>;

// Clips before it narrows, so a sum beyond 32 bits ends at full scale and does not wrap:
// 0x80000000 becomes 0x7FFFFFFF, which is 0x7FFF at 16 bits.
int64_t Shifted(int64_t i64Sample, int32_t iBits)
{
    return std::clamp<int64_t>(i64Sample, INT32_MIN, INT32_MAX) >> (32 - iBits);
}

// One playback and what must come out of it. Both ends of a region are included. pfnExpected gets
// only the channels that are played, so for a single-channel action it sees one source.
struct CaptureCase {
    const char *pchName;
    std::vector<std::string> aConfig;
    int32_t iFrequency;
    Channels aChannels;
    Regions aRegions; /* selected on every channel */
    int32_t iEntryID;
    int32_t iOutBits;
    int32_t iOutChannels;
    /* The frames the output must carry, in order. */
    std::function<std::vector<Frame>(const Channels &)> pfnExpected;
};

// Lets GoogleTest name a failing case instead of dumping its bytes.
std::ostream &operator<<(std::ostream &os, const CaptureCase &Case) { return os << Case.pchName; }

/* Source positions in the order they are played, output channel j taking
 * the clipped sum of the sources j, j + C, ... (or source j mod S). */
std::vector<Frame> Mixed(const Channels &a, const std::vector<int64_t> &aPositions, int32_t iBits,
                         int32_t C)
{
    const int32_t S = static_cast<int32_t>(a.size());
    std::vector<Frame> aFrames;
    for (int64_t p : aPositions) {
        Frame frame;
        for (int32_t j = 0; j < C; j++) {
            int64_t i64Sum = 0;
            // With one source and two outputs, j % S is 0 for both, so the source is repeated on
            // each. With four sources and two outputs, output 0 adds 0 and 2, and output 1 adds 1
            // and 3.
            for (int32_t v = j % S; v < S; v += C)
                i64Sum += a[static_cast<size_t>(v)][static_cast<size_t>(p)];
            frame.push_back(Shifted(i64Sum, iBits));
        }
        aFrames.push_back(frame);
    }
    return aFrames;
}

// Both ends are included, and iRepeat plays each position several times in a row: Range(0, 2204,
// 2) gives 4410 positions, the length of 2205 samples at 22050 Hz when played at 44100 Hz.
std::vector<int64_t> Range(int64_t i64First, int64_t i64Last, int32_t iRepeat = 1)
{
    std::vector<int64_t> a;
    for (int64_t p = i64First; p <= i64Last; p++)
        for (int32_t r = 0; r < iRepeat; r++)
            a.push_back(p);
    return a;
}

std::vector<int64_t> Joined(std::vector<int64_t> a, const std::vector<int64_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

/* Large values that clip when channels 0 and 2 (1 and 3) are added. */
Channels Loud(int64_t n)
{
    Channels a(4, std::vector<VukoSample>(static_cast<size_t>(n)));
    for (int64_t i = 0; i < n; i++) {
        // The sum of channels 0 and 2 reaches 0x80000000 at i = 256 and clips from there on.
        // Channel 3 falls twice as fast, so 1 and 3 clip from i = 171. Each case therefore holds
        // both clipped and unclipped frames, and no frame is silent.
        const VukoSample Step = static_cast<VukoSample>(i * 0x10000);
        a[0][static_cast<size_t>(i)] = 0x3F000000 + Step;
        a[2][static_cast<size_t>(i)] = 0x3F000000 + Step;
        a[1][static_cast<size_t>(i)] = -0x3F000000 - Step;
        a[3][static_cast<size_t>(i)] = -0x3F000000 - 2 * Step;
    }
    return a;
}

// Cases without settings of their own expect 44100 Hz, 16 bits and 2 channels. Rates are converted
// by repeating or skipping samples, not by interpolation, so the expected frames can be listed
// exactly. With conversion switched off, the material's rate and channel count are kept, as in the
// last case with three channels.
const CaptureCase kCases[] = {
    {"MonoOnTwoOutputChannels", {}, 44100, {Tagged(0, 4410)}, {}, PLAYBACK_ENTRY_WHOLE_CHANNELSET, 16, 2,
     [](const Channels &a) { return Mixed(a, Range(0, 4409), 16, 2); }},
    {"FourChannelsClippedOnTwo", {}, 44100, Loud(3000), {}, PLAYBACK_ENTRY_WHOLE_CHANNELSET, 16, 2,
     [](const Channels &a) { return Mixed(a, Range(0, 2999), 16, 2); }},
    {"HalfRateRepeatsEverySample", {}, 22050, {Tagged(0, 2205)}, {}, PLAYBACK_ENTRY_WHOLE_CHANNELSET, 16,
     2, [](const Channels &a) { return Mixed(a, Range(0, 2204, 2), 16, 2); }},
    {"DoubleRateSkipsEverySecondSample", {}, 88200, {Tagged(0, 4410)}, {},
     PLAYBACK_ENTRY_WHOLE_CHANNELSET, 16, 2,
     [](const Channels &a) {
         std::vector<int64_t> aEven;
         for (int64_t p = 0; p < 4410; p += 2)
             aEven.push_back(p);
         return Mixed(a, aEven, 16, 2);
     }},
    {"SelectedRegionsOfChannelSetInOrder", {}, 44100, {Tagged(0, 7000), Tagged(1, 7000)},
     {{1000, 1999}, {5000, 5999}}, PLAYBACK_ENTRY_SELECTED_CHANNELSET, 16, 2,
     [](const Channels &a) { return Mixed(a, Joined(Range(1000, 1999), Range(5000, 5999)), 16, 2); }},
    {"SelectedRegionsOfChannelInOrder", {}, 44100, {Tagged(0, 7000)}, {{1000, 1999}, {5000, 5999}},
     PLAYBACK_ENTRY_SELECTED_CHANNEL, 16, 2,
     [](const Channels &a) { return Mixed(a, Joined(Range(1000, 1999), Range(5000, 5999)), 16, 2); }},
    {"WholeChannelWithSelectionPlaysAll", {}, 44100, {Tagged(0, 3000)}, {{1000, 1999}},
     PLAYBACK_ENTRY_WHOLE_CHANNEL, 16, 2,
     [](const Channels &a) { return Mixed(a, Range(0, 2999), 16, 2); }},
    {"EightBitOutput", {"General_iDefaultBits = 8"}, 44100, {Tagged(0, 2000), Tagged(1, 2000)}, {},
     PLAYBACK_ENTRY_WHOLE_CHANNELSET, 8, 2,
     [](const Channels &a) { return Mixed(a, Range(0, 1999), 8, 2); }},
    {"TwentyFourBitOutput", {"General_iDefaultBits = 24"}, 44100, {Tagged(0, 2000), Tagged(1, 2000)},
     {}, PLAYBACK_ENTRY_WHOLE_CHANNELSET, 24, 2,
     [](const Channels &a) { return Mixed(a, Range(0, 1999), 24, 2); }},
    {"ThirtyTwoBitOutput", {"General_iDefaultBits = 32"}, 44100, Loud(2000), {},
     PLAYBACK_ENTRY_WHOLE_CHANNELSET, 32, 2,
     [](const Channels &a) { return Mixed(a, Range(0, 1999), 32, 2); }},
    {"OwnFormatWhenNotConverting", {"General_bAlwaysConvertToDefaultConfig = 0"}, 22050,
     {Tagged(0, 1500), Tagged(1, 1500), Tagged(2, 1500)}, {}, PLAYBACK_ENTRY_WHOLE_CHANNELSET, 16, 3,
     [](const Channels &a) { return Mixed(a, Range(0, 1499), 16, 3); }},
};

class PlaybackCapture : public EngineTest, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(PlaybackCapture, DeviceGetsTheConvertedMaterial)
{
    const CaptureCase &Case = GetParam();
    // The driver and the user's file are in place before the plugin is loaded and initialized.
    const std::string strCapture = UseDiskAudio();
    WriteUserConfig(Case.aConfig);
    ServiceHooks::Reset();
    ProcessorPlugin Plugin("proc_playback");
    ASSERT_TRUE(Plugin.Loaded()) << Plugin.Error();
    ASSERT_EQ(Plugin.Initialize(ServiceHooks::Table()), 1);

    VukoChannelSet *pSet = MakeChannelSet(Case.aChannels, Format16(Case.iFrequency));
    ASSERT_NE(pSet, nullptr);
    if (!Case.aRegions.empty())
        for (VukoChannel *p = pSet->pChannelListHead; p; p = p->pNext)
            SelectRegions(p, Case.aRegions);
    VukoChannel *pChannel = pSet->pChannelListHead;
    // Actions on one channel need that channel in the context; actions on the whole set get
    // nullptr there.
    const bool bChannelAction = Case.iEntryID == PLAYBACK_ENTRY_SELECTED_CHANNEL ||
                                Case.iEntryID == PLAYBACK_ENTRY_WHOLE_CHANNEL;
    EXPECT_EQ(PlayAndWait(Plugin, Case.iEntryID, Context(pSet, bChannelAction ? pChannel : nullptr)), 1);
    Plugin.Uninitialize();
    EXPECT_TRUE(TakeMessages().empty());

    // A channel action plays the first channel alone, so the others must not turn up in the mix.
    const Channels aPlayed = bChannelAction ? Channels{Case.aChannels[0]} : Case.aChannels;
    const std::vector<Frame> aExpected = Case.pfnExpected(aPlayed);
    const std::vector<Frame> aCaptured = ReadCapture(strCapture, Case.iOutBits, Case.iOutChannels);
    // Silence is removed from the capture but not from the expectation, so new test material must
    // not contain a frame that becomes all zeros at the output width.
    EXPECT_EQ(WithoutSilence(aCaptured), aExpected);

    /* The last buffer is played whole: silence fills it after the material. */
    const int64_t i64FrameBytes = (Case.iOutBits / 8) * Case.iOutChannels;
    // 8192 bytes is the default buffer size. For 16-bit stereo that is 2048 frames; 4410 frames
    // leave 314 in the third buffer, so 1734 silent ones must follow. The outer remainder turns a
    // full buffer's rest into 0.
    const int64_t i64BufferFrames = 8192 / i64FrameBytes;
    const int64_t i64Rest = (i64BufferFrames - static_cast<int64_t>(aExpected.size()) % i64BufferFrames) %
                            i64BufferFrames;
    // At least that much, because the device may add silence of its own after the last buffer.
    EXPECT_GE(static_cast<int64_t>(TrailingSilence(aCaptured)), i64Rest);

    /* The markers start where playback starts and end after the last sample. */
    const int64_t i64Start = Case.aRegions.empty() || !(Case.iEntryID == PLAYBACK_ENTRY_SELECTED_CHANNEL ||
                                                        Case.iEntryID == PLAYBACK_ENTRY_SELECTED_CHANNELSET)
                                 ? 0
                                 : Case.aRegions.front().first;
    // A start of 0 stands for whole playback here, so selected regions in the cases must begin
    // later than 0. Regions include their last sample: an end at 5999 puts the final marker at
    // 6000.
    const int64_t i64End = i64Start == 0 ? pChannel->i64Length : Case.aRegions.back().second + 1;
    std::vector<int64_t> aMarkers = ServiceHooks::MarkerMoves(pChannel);
    ASSERT_FALSE(aMarkers.empty());
    EXPECT_EQ(aMarkers.front(), i64Start);
    EXPECT_EQ(aMarkers.back(), i64End);
    // Reading must begin at the start of playback too, not at the start of the channel.
    EXPECT_EQ(ServiceHooks::Reads().front().i64Pos, i64Start);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlaybackCapture, ::testing::ValuesIn(kCases),
                         [](const auto &Info) { return std::string(Info.param.pchName); });

} // namespace
