/* The stream conversion that the output layer pulls (the playback plugin's
 * own source, built into this test): byte counts of short buffers, rate
 * conversion across consecutive buffers, channel spreading and summing,
 * widths and clipping. */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "PlaybackStream.h"

namespace {

/* Source channels held in memory, read on from where the last read
 * ended. */
struct MemorySource {
    std::vector<std::vector<VukoSample>> aChannels;
    // One read position per channel, in step with aChannels; channels advance independently of
    // each other.
    std::vector<size_t> aNext;

    // Returns fewer samples than asked for once the channel runs out, then 0. With 100 samples,
    // reads of 64 return 64, 36 and 0.
    static int64_t Read(void *pv, int32_t iChannel, int64_t i64Count, VukoSample *pBuffer)
    {
        auto *p = static_cast<MemorySource *>(pv);
        const std::vector<VukoSample> &a = p->aChannels[static_cast<size_t>(iChannel)];
        size_t &iNext = p->aNext[static_cast<size_t>(iChannel)];
        int64_t n = 0;
        while (n < i64Count && iNext < a.size())
            pBuffer[n++] = a[iNext++];
        return n;
    }
};

// Joins a source and a converter for one test. The converter is given the address of this object's
// Source, so a Stream has to stay where it was built; a copy's converter would read from the
// original.
struct Stream {
    MemorySource Source;
    PlaybackStream Converter;

    Stream(std::vector<std::vector<VukoSample>> aChannels, int32_t iSourceFrequency, OutputFormat Output)
    {
        Source.aChannels = std::move(aChannels);
        Source.aNext.assign(Source.aChannels.size(), 0);
        Converter.Reset(Output, iSourceFrequency, static_cast<int32_t>(Source.aChannels.size()),
                        MemorySource::Read, &Source);
    }
    std::vector<uint8_t> Fill(int64_t i64Bytes, int64_t *pi64Audio)
    {
        // The filler 0x55 is neither 0 nor 0x80, so bytes that the converter leaves untouched
        // cannot pass for silence.
        std::vector<uint8_t> a(static_cast<size_t>(i64Bytes), 0x55);
        *pi64Audio = Converter.Fill(i64Bytes, a.data());
        return a;
    }
};

// Sample i holds i + 1 in its upper 16 bits, so the first is 0x00010000 and none is silent in 16
// bit output. Up to 32767 samples the values stay positive.
std::vector<VukoSample> Counting(int64_t n)
{
    std::vector<VukoSample> a;
    for (int64_t i = 0; i < n; i++)
        a.push_back(static_cast<VukoSample>((i + 1) << 16));
    return a;
}

struct ShortBufferCase {
    int32_t iBits;
    int64_t i64SourceSamples;
    // 8 bit output is unsigned with its middle at 0x80; the wider formats are signed, with silence
    // at 0.
    uint8_t ucSilence;
};

std::ostream &operator<<(std::ostream &os, const ShortBufferCase &c)
{
    return os << c.iBits << " bits, " << c.i64SourceSamples << " samples";
}

class StreamShortBuffer : public ::testing::TestWithParam<ShortBufferCase> {};

TEST_P(StreamShortBuffer, CountsOnlyFramesWithAudioAndFillsTheRestWithSilence)
{
    const ShortBufferCase &Case = GetParam();
    Stream s({Counting(Case.i64SourceSamples)}, 44100, {44100, Case.iBits, 2});
    // Bytes of one stereo frame: 24 bits give 3 * 2 = 6, so 1000 samples fill 6000 of the 8192
    // bytes. Even 32 bits need only 8000, so every case leaves a rest to check.
    const int64_t i64Frame = Case.iBits / 8 * 2;
    int64_t i64Audio = -1;
    std::vector<uint8_t> aFirst = s.Fill(8192, &i64Audio);
    EXPECT_EQ(i64Audio, Case.i64SourceSamples * i64Frame);
    for (size_t i = static_cast<size_t>(i64Audio); i < aFirst.size(); i++)
        ASSERT_EQ(aFirst[i], Case.ucSilence) << i;
    // The source is used up, so a further call has to report no audio and still overwrite the
    // entire buffer.
    std::vector<uint8_t> aSecond = s.Fill(8192, &i64Audio);
    EXPECT_EQ(i64Audio, 0);
    EXPECT_EQ(aSecond, std::vector<uint8_t>(8192, Case.ucSilence));
}

INSTANTIATE_TEST_SUITE_P(Widths, StreamShortBuffer,
                         ::testing::Values(ShortBufferCase{8, 1000, 0x80}, ShortBufferCase{16, 1000, 0},
                                           ShortBufferCase{24, 1000, 0}, ShortBufferCase{32, 1000, 0},
                                           ShortBufferCase{16, 1, 0}));

TEST(Stream, BytesAfterTheLastWholeFrameStaySilent)
{
    Stream s({Counting(100)}, 44100, {44100, 16, 2});
    int64_t i64Audio = 0;
    std::vector<uint8_t> a = s.Fill(10, &i64Audio); /* two frames and two bytes */
    // Four bytes make a frame, so only 8 of the 10 count as audio although the source has more.
    // The last two still have to be overwritten with silence.
    EXPECT_EQ(i64Audio, 8);
    EXPECT_EQ(a[8], 0);
    EXPECT_EQ(a[9], 0);
}

/* Rate conversion by repeating and skipping, over buffers of odd sizes:
 * output frame k of the whole stream plays source sample floor(k fs / fo). */
struct RateCase {
    int32_t fs, fo;
};

std::ostream &operator<<(std::ostream &os, const RateCase &c) { return os << c.fs << " Hz on " << c.fo << " Hz"; }

class StreamRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(StreamRate, ContinuesAcrossBuffersWithoutDriftOrGaps)
{
    const RateCase &Case = GetParam();
    const int64_t i64Source = 997;
    Stream s({Counting(i64Source)}, Case.fs, {Case.fo, 16, 1});
    std::vector<int64_t> aPlayed;
    // Small uneven sizes put the buffer borders at changing places in the repeat or skip pattern,
    // so a position lost between calls shows up.
    const int64_t aBufferFrames[] = {3, 5, 7, 1, 64, 2, 11};
    // The limit only stops a converter that never ends. Seven rounds ask for 93 frames, and the
    // longest case, 8000 Hz on 44100 Hz, needs 5496, which is reached in about 420 rounds.
    for (int iRound = 0; iRound < 5000; iRound++) {
        const int64_t i64Frames = aBufferFrames[iRound % 7];
        int64_t i64Audio = 0;
        std::vector<uint8_t> a = s.Fill(i64Frames * 2, &i64Audio);
        // Joins the two bytes, low one first, and takes off the 1 that Counting() added: 0x01 0x00
        // is source sample 0.
        for (int64_t k = 0; k < i64Audio / 2; k++)
            aPlayed.push_back(static_cast<int16_t>(a[2 * k] | a[2 * k + 1] << 8) - 1);
        // A buffer not fully used means the source has ended. If the end falls exactly on a
        // border, the next round returns 0 and stops here.
        if (i64Audio < i64Frames * 2)
            break;
    }
    std::vector<int64_t> aExpected;
    // Multiplying before the integer division gives the exact floor. For 48000 Hz on 44100 Hz,
    // frame 11 plays sample 11 and frame 12 plays sample 13, so sample 12 is skipped.
    for (int64_t k = 0; k * Case.fs / Case.fo < i64Source; k++)
        aExpected.push_back(k * Case.fs / Case.fo);
    EXPECT_EQ(aPlayed, aExpected);
}

INSTANTIATE_TEST_SUITE_P(Rates, StreamRate,
                         ::testing::Values(RateCase{22050, 44100}, RateCase{44100, 22050},
                                           RateCase{48000, 44100}, RateCase{44100, 48000},
                                           RateCase{8000, 44100}, RateCase{44100, 44100},
                                           RateCase{96000, 8000}));

/* Output bytes of one frame for given source samples. */
struct MixCase {
    // Also becomes the test's name through the generator below, so it has to be unique and made of
    // letters, digits or underscores.
    const char *pchName;
    std::vector<VukoSample> aSources; /* one sample per source channel */
    int32_t iBits;
    int32_t iOutChannels;
    std::vector<uint8_t> aBytes;
};

std::ostream &operator<<(std::ostream &os, const MixCase &c) { return os << c.pchName; }

class StreamMix : public ::testing::TestWithParam<MixCase> {};

TEST_P(StreamMix, SpreadsSumsClipsAndPacks)
{
    const MixCase &Case = GetParam();
    std::vector<std::vector<VukoSample>> aChannels;
    for (VukoSample v : Case.aSources)
        aChannels.push_back({v});
    // Each channel holds one sample at equal rates, so the output is exactly one frame and the
    // whole buffer has to count as audio.
    Stream s(aChannels, 44100, {44100, Case.iBits, Case.iOutChannels});
    int64_t i64Audio = 0;
    std::vector<uint8_t> a = s.Fill(static_cast<int64_t>(Case.aBytes.size()), &i64Audio);
    EXPECT_EQ(i64Audio, static_cast<int64_t>(Case.aBytes.size()));
    EXPECT_EQ(a, Case.aBytes);
}

// Source c goes to output c modulo the output count, and outputs left over repeat the sources:
// three on two gives 1 + 3 = 4 and 2. Sums are limited to the 32 bit range before narrowing: twice
// 0x40000000 becomes 0x7FFFFFFF, then 0x7FFF in 16 bits. Narrowing rounds down, so -0x00010001
// becomes -2, bytes FE FF. For 8 bits 0x80 is added, which turns 1 and -1 into 0x81 and 0x7F.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamMix,
    ::testing::Values(
        MixCase{"ClipHigh32", {0x7FFFFFFF, 1}, 32, 1, {0xFF, 0xFF, 0xFF, 0x7F}},
        MixCase{"ClipHigh24", {0x7FFFFFFF, 0x100}, 24, 1, {0xFF, 0xFF, 0x7F}},
        MixCase{"ClipHigh16", {0x40000000, 0x40000000}, 16, 1, {0xFF, 0x7F}},
        MixCase{"ClipHigh8", {0x40000000, 0x40000000}, 8, 1, {0xFF}},
        MixCase{"ClipLow32", {INT32_MIN, -1}, 32, 1, {0x00, 0x00, 0x00, 0x80}},
        MixCase{"ClipLow24", {INT32_MIN, -1}, 24, 1, {0x00, 0x00, 0x80}},
        MixCase{"ClipLow16", {-0x50000000, -0x50000000}, 16, 1, {0x00, 0x80}},
        MixCase{"ClipLow8", {-0x50000000, -0x50000000}, 8, 1, {0x00}},
        MixCase{"ArithmeticShift16", {-0x00010000 - 1}, 16, 1, {0xFE, 0xFF}},
        MixCase{"OffsetBinary8", {0x01000000, -0x01000000}, 8, 2, {0x81, 0x7F}},
        MixCase{"ThreeSourcesOnTwo", {0x00010000, 0x00020000, 0x00030000}, 16, 2, {0x04, 0x00, 0x02, 0x00}},
        MixCase{"TwoSourcesOnThree", {0x00010000, 0x00020000}, 16, 3, {0x01, 0x00, 0x02, 0x00, 0x01, 0x00}},
        MixCase{"SixSourcesOnFour",
                {0x00010000, 0x00020000, 0x00030000, 0x00040000, 0x00050000, 0x00060000},
                16, 4, {0x06, 0x00, 0x08, 0x00, 0x03, 0x00, 0x04, 0x00}}),
    [](const auto &Info) { return std::string(Info.param.pchName); });

} // namespace
