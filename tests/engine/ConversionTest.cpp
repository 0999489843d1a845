/* Packed samples <-> VukoSample for every width and signedness. */
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "EngineHarness.h"

namespace {

// A packed value fills the top iBits bits of the sample, and unsigned formats are first shifted
// down by half their range: unsigned 16-bit 1 becomes (1 - 32768) * 65536.
struct ConversionCase {
    int32_t iBits;
    int32_t iIsSigned;
    std::vector<uint8_t> Packed; /* least significant byte first */
    VukoSample Sample;
};

/* Pairs that convert both ways exactly. */
const ConversionCase kExact[] = {
    {8, 0, {0x80}, 0},
    {8, 0, {0xFF}, 127 * 16777216},
    {8, 0, {0x00}, INT32_MIN},
    {8, 1, {0x7F}, 127 * 16777216},
    {8, 1, {0x80}, INT32_MIN},
    {8, 1, {0xFF}, -16777216},
    {16, 1, {0x34, 0x12}, 0x1234 * 65536},
    {16, 1, {0xFF, 0xFF}, -65536},
    {16, 1, {0x00, 0x80}, INT32_MIN},
    {16, 0, {0x00, 0x80}, 0},
    {16, 0, {0xFF, 0xFF}, 32767 * 65536},
    {16, 0, {0x01, 0x00}, (-32768 + 1) * 65536},
    {24, 1, {0x56, 0x34, 0x12}, 0x123456 * 256},
    {24, 1, {0xFF, 0xFF, 0x7F}, 8388607 * 256},
    {24, 1, {0x00, 0x00, 0x80}, INT32_MIN},
    {24, 0, {0x00, 0x00, 0x80}, 0},
    {24, 0, {0xFF, 0xFF, 0xFF}, 8388607 * 256},
    {32, 1, {0x78, 0x56, 0x34, 0x12}, 0x12345678},
    {32, 1, {0xFF, 0xFF, 0xFF, 0xFF}, -1},
    {32, 0, {0x00, 0x00, 0x00, 0x80}, 0},
    {32, 0, {0xFF, 0xFF, 0xFF, 0xFF}, INT32_MAX},
    {32, 0, {0x00, 0x00, 0x00, 0x00}, INT32_MIN},
};

TEST(Conversion, UnpackAndPackExactPairs)
{
    for (const ConversionCase &c : kExact) {
        SCOPED_TRACE(testing::Message() << c.iBits << " bits, signed " << c.iIsSigned
                                        << ", sample " << c.Sample);
        EXPECT_EQ(VukoUnpackSample(c.Packed.data(), c.iBits, c.iIsSigned), c.Sample);
        // One byte more than the format needs, set to 0xEE; it must survive the packing, which
        // shows that exactly iBits / 8 bytes are written.
        std::vector<uint8_t> Out(c.Packed.size() + 1, 0xEE);
        VukoPackSample(c.Sample, Out.data(), c.iBits, c.iIsSigned);
        EXPECT_EQ(std::vector<uint8_t>(Out.begin(), Out.end() - 1), c.Packed);
        EXPECT_EQ(Out.back(), 0xEE) << "wrote past the sample";
    }
}

// Cases that work in one direction only, because the dropped bits cannot come back. Dropping them
// rounds towards minus infinity: -65537 becomes -2 in 16 bits, stored as 0xFE 0xFF, and not -1.
struct PackCase {
    VukoSample Sample;
    int32_t iBits;
    int32_t iIsSigned;
    std::vector<uint8_t> Packed;
};

/* Packing drops the bits below the target width, without rounding. */
const PackCase kPackOnly[] = {
    {INT32_MAX, 16, 1, {0xFF, 0x7F}},
    {INT32_MAX, 24, 1, {0xFF, 0xFF, 0x7F}},
    {INT32_MAX, 8, 1, {0x7F}},
    {-1, 16, 1, {0xFF, 0xFF}},
    {-1, 8, 0, {0x7F}},
    {0, 8, 0, {0x80}},
    {65535, 16, 1, {0x00, 0x00}},
    {65536 + 65535, 16, 1, {0x01, 0x00}},
    {-65537, 16, 1, {0xFE, 0xFF}},
    {255, 24, 0, {0x00, 0x00, 0x80}},
};

TEST(Conversion, PackTruncatesToTargetWidth)
{
    for (const PackCase &c : kPackOnly) {
        SCOPED_TRACE(testing::Message() << c.Sample << " to " << c.iBits << " bits, signed "
                                        << c.iIsSigned);
        std::vector<uint8_t> Out(c.Packed.size());
        VukoPackSample(c.Sample, Out.data(), c.iBits, c.iIsSigned);
        EXPECT_EQ(Out, c.Packed);
    }
}

// Goes through every 16-bit pattern in both signednesses; the first 256 patterns have a high byte
// of zero and serve as the 8-bit values as well.
TEST(Conversion, EveryEightAndSixteenBitValueRoundTrips)
{
    for (int32_t iIsSigned : {0, 1}) {
        for (int32_t v = 0; v < 65536; v++) {
            uint8_t ab[2] = {(uint8_t)(v & 0xff), (uint8_t)(v >> 8)}, abOut[2];
            VukoSample s = VukoUnpackSample(ab, 16, iIsSigned);
            // The low 16 bits must be empty after unpacking, so that packing to the same width has
            // nothing to drop.
            EXPECT_EQ(s & 0xFFFF, 0);
            VukoPackSample(s, abOut, 16, iIsSigned);
            // ASSERT stops at the first bad pattern instead of reporting up to 65536 of them.
            ASSERT_EQ(memcmp(ab, abOut, 2), 0) << v;
            if (v < 256) {
                VukoSample s8 = VukoUnpackSample(ab, 8, iIsSigned);
                VukoPackSample(s8, abOut, 8, iIsSigned);
                ASSERT_EQ(ab[0], abOut[0]) << v;
            }
        }
    }
}

TEST(Conversion, StridedBulkConversionPicksOneSamplePerFrame)
{
    /* 24-bit, three channels: take channel 1 of four frames. */
    const int32_t iFrame = 9;
    std::vector<uint8_t> Frames(4 * iFrame);
    // The 36 bytes all differ, since 13 is odd and the values wrap at 256, so a wrong offset or
    // stride yields other samples.
    for (size_t i = 0; i < Frames.size(); i++)
        Frames[i] = (uint8_t)(i * 13 + 1);
    VukoSample aOut[4];
    // Starting at byte 3 with a stride of 9, the samples are read from bytes 3, 12, 21 and 30.
    VukoUnpackSamples(Frames.data() + 3, iFrame, 4, 24, 1, aOut);
    for (int f = 0; f < 4; f++)
        EXPECT_EQ(aOut[f], VukoUnpackSample(Frames.data() + f * iFrame + 3, 24, 1)) << f;

    // Zeroed, so that a byte written outside channel 1 can be told from one left alone.
    std::vector<uint8_t> Back(4 * iFrame, 0);
    VukoPackSamples(aOut, 4, 24, 1, Back.data() + 3, iFrame);
    for (int f = 0; f < 4; f++) {
        EXPECT_EQ(memcmp(Back.data() + f * iFrame + 3, Frames.data() + f * iFrame + 3, 3), 0) << f;
        // Looks at the first byte of each frame, which belongs to channel 0.
        EXPECT_EQ(Back[f * iFrame], 0) << "touched another channel";
    }
}

} // namespace
