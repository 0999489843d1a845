// Off-screen images: exact pixels of lines, boxes, patterns, XOR, clipping
// and copies, with the origin at the lower left.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "VukoPM.h"
#include "VukoPMQt.h"

namespace {

// Lets the smart pointer destroy the image, so a test that stops at a failed assertion releases it
// too.
struct ImageDeleter {
    void operator()(VukoImageRec *hps) const { VukoGpiDestroyImage(hps); }
};
using Image = std::unique_ptr<VukoImageRec, ImageDeleter>;

// Holds null when creation fails. The caller owns the image, and tests pass get() to the drawing
// calls.
Image Make(int32_t w, int32_t h) { return Image(VukoGpiCreateImage(w, h)); }

/* Fills an image with noise so that XOR and copies show every pixel. */
void FillNoise(HPS hps, unsigned uSeed)
{
    // A line from a point to itself sets exactly that pixel. The calls use the image's current mix
    // and clip, and leave colour and position changed.
    int32_t w = 0, h = 0;
    VukoGpiQuerySize(hps, &w, &h);
    // The standard fixes this generator's sequence, so a seed gives the same picture on every
    // platform.
    std::mt19937 rng(uSeed);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            VukoGpiSetColor(hps, rng() & 0xffffffu);
            VukoGpiMove(hps, x, y);
            VukoGpiLine(hps, x, y);
        }
}

// Row by row from the bottom, so pixel (x, y) sits at index y * w + x. The copy tests index the
// result the same way: at width 14, (3, 2) is element 31.
std::vector<uint32_t> Pixels(HPS hps)
{
    int32_t w = 0, h = 0;
    VukoGpiQuerySize(hps, &w, &h);
    std::vector<uint32_t> pixels;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            pixels.push_back(VukoGpiQueryPel(hps, x, y));
    return pixels;
}

/* The set pixels (non-black) of an image as (x, y) pairs. */
std::set<std::pair<int, int>> Lit(HPS hps)
{
    int32_t w = 0, h = 0;
    VukoGpiQuerySize(hps, &w, &h);
    // A black pixel drawn on purpose does not count, so tests that use this draw in other colours.
    std::set<std::pair<int, int>> lit;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (VukoGpiQueryPel(hps, x, y) != 0)
                lit.emplace(x, y);
    return lit;
}

// Each call starts with a move, so the line pattern begins anew; a polyline has to call
// VukoGpiLine directly.
void Line(HPS hps, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    VukoGpiMove(hps, x0, y0);
    VukoGpiLine(hps, x1, y1);
}

// The current position is one corner and the given point the opposite one.
void Box(HPS hps, int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool bFill)
{
    VukoGpiMove(hps, x0, y0);
    VukoGpiBox(hps, x1, y1, bFill ? 1 : 0);
}

} // namespace

TEST(Image, CreateSizeAndBlackStart)
{
    Image img = Make(7, 3);
    ASSERT_TRUE(img);
    int32_t w = 0, h = 0;
    EXPECT_EQ(VukoGpiQuerySize(img.get(), &w, &h), 1);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(Lit(img.get()).size(), 0u);
    // Valid positions run from 0 to 6 and from 0 to 2. One step outside gives the error value and
    // not black.
    EXPECT_EQ(VukoGpiQueryPel(img.get(), 7, 0), VUKO_GPI_PEL_ERROR);
    EXPECT_EQ(VukoGpiQueryPel(img.get(), 0, -1), VUKO_GPI_PEL_ERROR);
    // A size of zero or less yields no image at all.
    EXPECT_EQ(VukoGpiCreateImage(0, 5), nullptr);
    EXPECT_EQ(VukoGpiCreateImage(5, -1), nullptr);
}

TEST(Image, LineAtYZeroIsTheBottomRow)
{
    // QImage counts rows from the top, so in an image 5 high y = 0 lies in row 4 and row 0 must
    // stay black.
    Image img = Make(10, 5);
    VukoGpiSetColor(img.get(), 0x12ab34);
    Line(img.get(), 0, 0, 9, 0);
    const QImage q = VukoGpiToQImage(img.get());
    for (int x = 0; x < 10; ++x) {
        EXPECT_EQ(q.pixel(x, 4) & 0xffffffu, 0x12ab34u) << x;
        EXPECT_EQ(q.pixel(x, 0) & 0xffffffu, 0u) << x;
    }
    EXPECT_EQ(VukoGpiQueryPel(img.get(), 3, 0), 0x12ab34u);
}

// The cases cover flat, upright, diagonal, shallow and steep lines, both directions and a single
// point.
TEST(Image, LinesDrawBothEndsAndOnePixelPerMajorStep)
{
    struct Case {
        int x0, y0, x1, y1;
    } const cases[] = {
        {2, 3, 17, 3}, {5, 1, 5, 12}, {1, 1, 13, 13}, {3, 2, 18, 7},
        {18, 7, 3, 2}, {4, 14, 7, 0}, {9, 9, 9, 9}, {0, 14, 19, 0},
    };
    for (const Case &c : cases) {
        Image img = Make(20, 15);
        VukoGpiSetColor(img.get(), 0xffffff);
        Line(img.get(), c.x0, c.y0, c.x1, c.y1);
        const auto lit = Lit(img.get());
        const int dx = std::abs(c.x1 - c.x0), dy = std::abs(c.y1 - c.y0);
        // From (3,2) to (18,7) dx is 15 and dy is 5, so 16 pixels are lit. A gap or a doubled step
        // would change the count.
        EXPECT_EQ(lit.size(), static_cast<size_t>(std::max(dx, dy) + 1)) << c.x0 << "," << c.y0;
        EXPECT_TRUE(lit.count({c.x0, c.y0}));
        EXPECT_TRUE(lit.count({c.x1, c.y1}));
        // Connected: every pixel touches another one (8-neighbourhood).
        if (lit.size() > 1)
            for (const auto &[x, y] : lit) {
                // The pixel itself is left out of the count. A line of one pixel has no neighbour
                // and is not tested.
                int cNeighbours = 0;
                for (int ddx = -1; ddx <= 1; ++ddx)
                    for (int ddy = -1; ddy <= 1; ++ddy)
                        if ((ddx || ddy) && lit.count({x + ddx, y + ddy}))
                            ++cNeighbours;
                EXPECT_GE(cNeighbours, 1);
            }
    }
}

// The second line must start where the first one ended, in position and in pattern.
TEST(Image, CurrentPositionFollowsTheLine)
{
    Image polyline = Make(30, 10), single = Make(30, 10);
    for (HPS hps : {polyline.get(), single.get()}) {
        VukoGpiSetLineType(hps, VUKO_LINETYPE_DASHDOT);
        VukoGpiSetColor(hps, 0xffffff);
    }
    VukoGpiMove(polyline.get(), 0, 4);
    // The pixel at x = 10 belongs to both parts of the polyline. Counting it twice in the pattern
    // would shift all dashes after it by one.
    VukoGpiLine(polyline.get(), 10, 4);
    VukoGpiLine(polyline.get(), 29, 4);
    Line(single.get(), 0, 4, 29, 4);
    // The pattern runs on along a polyline as along one line.
    EXPECT_EQ(Pixels(polyline.get()), Pixels(single.get()));
    // Fewer than 30 lit pixels show that the type does leave gaps; two solid lines would have
    // matched without proving anything.
    EXPECT_LT(Lit(single.get()).size(), 30u);
}

TEST(Image, LineTypesAreDistinguishablePatterns)
{
    // The order matters: the checks below expect solid lines from the first and the last entry and
    // six different patterns between them.
    const int32_t aiTypes[] = {VUKO_LINETYPE_DEFAULT,   VUKO_LINETYPE_DOT,      VUKO_LINETYPE_SHORTDASH,
                               VUKO_LINETYPE_DASHDOT,   VUKO_LINETYPE_DOUBLEDOT, VUKO_LINETYPE_LONGDASH,
                               VUKO_LINETYPE_DASHDOUBLEDOT, VUKO_LINETYPE_SOLID};
    std::vector<std::string> masks;
    for (int32_t iType : aiTypes) {
        // One column of 64 pixels turns the pattern into a string of 64 characters, read from the
        // starting point upwards.
        Image img = Make(1, 64);
        VukoGpiSetColor(img.get(), 0xffffff);
        VukoGpiSetLineType(img.get(), iType);
        Line(img.get(), 0, 0, 0, 63);
        std::string strMask;
        for (int y = 0; y < 64; ++y)
            strMask += VukoGpiQueryPel(img.get(), 0, y) ? '#' : '.';
        masks.push_back(strMask);
        // A move restarts the pattern: the same line again draws the same pixels.
        Image again = Make(1, 64);
        VukoGpiSetLineType(again.get(), iType);
        VukoGpiSetColor(again.get(), 0); // black on black: only the pattern advances
        // These 11 invisible pixels move the pattern on, so the next line can match only if its
        // move resets it.
        Line(again.get(), 0, 20, 0, 30);
        VukoGpiSetColor(again.get(), 0xffffff);
        Line(again.get(), 0, 0, 0, 63);
        EXPECT_EQ(Pixels(again.get()), Pixels(img.get())) << iType;
    }
    EXPECT_EQ(masks.front(), std::string(64, '#'));
    EXPECT_EQ(masks.back(), std::string(64, '#'));
    // The set drops duplicates, so a size of 6 proves that no two patterns are equal.
    std::set<std::string> patterned(masks.begin() + 1, masks.end() - 1);
    EXPECT_EQ(patterned.size(), 6u);
    for (const std::string &strMask : patterned) {
        EXPECT_EQ(strMask.front(), '#') << strMask; // every pattern starts at its first pixel
        EXPECT_NE(strMask.find('.'), std::string::npos) << strMask;
    }
}

// A value combined twice with the same colour is itself again. Each pass has to hit every pixel
// equally often, and two passes then make an even number even where figures overlap.
TEST(Image, XorTwiceRestores)
{
    Image img = Make(40, 30);
    FillNoise(img.get(), 7);
    const std::vector<uint32_t> before = Pixels(img.get());
    VukoGpiSetMix(img.get(), VUKO_FM_XOR);
    VukoGpiSetColor(img.get(), 0xb0b050);
    for (int iPass = 0; iPass < 2; ++iPass) {
        Box(img.get(), 3, 0, 17, 29, true);
        Box(img.get(), 30, 5, 20, 25, false); // corners in any order
        Box(img.get(), 5, 5, 5, 9, false);    // one column wide
        // Both corners coincide, so the box shrinks to one pixel.
        Box(img.get(), 8, 8, 8, 8, false);
        VukoGpiSetLineType(img.get(), VUKO_LINETYPE_DOUBLEDOT);
        Line(img.get(), 0, 0, 39, 29);
        // Back to the default, so that the second pass draws its boxes under the same line type as
        // the first.
        VukoGpiSetLineType(img.get(), VUKO_LINETYPE_DEFAULT);
        Line(img.get(), 39, 3, 2, 27);
        // Both ends lie outside the image, whose rows run from 0 to 29, so clipping must work the
        // same way in both passes.
        Line(img.get(), 12, -5, 12, 100);
        if (iPass == 0) {
            // Without this check a mix that draws nothing would pass the test as well.
            EXPECT_NE(Pixels(img.get()), before);
        }
    }
    EXPECT_EQ(Pixels(img.get()), before);

    // Back to overpaint: the colour replaces the pixel.
    VukoGpiSetMix(img.get(), VUKO_FM_OVERPAINT);
    Line(img.get(), 1, 1, 1, 1);
    // The colour set before the passes is still in force; changing the mix must not reset it.
    EXPECT_EQ(VukoGpiQueryPel(img.get(), 1, 1), 0xb0b050u);
}

TEST(Image, BoxesIncludeBothCorners)
{
    Image img = Make(12, 10);
    VukoGpiSetColor(img.get(), 0xffffff);
    Box(img.get(), 2, 1, 6, 4, true);
    // Columns 2 to 6 and rows 1 to 4, both ends included, make 5 * 4 = 20 pixels.
    EXPECT_EQ(Lit(img.get()).size(), 5u * 4u);
    EXPECT_TRUE(Lit(img.get()).count({2, 1}));
    EXPECT_TRUE(Lit(img.get()).count({6, 4}));

    Image outline = Make(12, 10);
    VukoGpiSetColor(outline.get(), 0xffffff);
    Box(outline.get(), 6, 4, 2, 1, false);
    const auto lit = Lit(outline.get());
    // Two rows of 5 pixels, and between them two columns of 2, make 14; the corners are counted
    // once.
    EXPECT_EQ(lit.size(), 2u * 5u + 2u * 2u);
    EXPECT_FALSE(lit.count({3, 2}));
    EXPECT_TRUE(lit.count({6, 3}));
    // The box leaves the current position where it was.
    VukoGpiLine(outline.get(), 11, 9);
    EXPECT_TRUE(Lit(outline.get()).count({11, 9}));
    EXPECT_EQ(Lit(outline.get()).size(), lit.size() + 5u); // (6,4) to (11,9); (6,4) was lit
}

TEST(Image, ClippingLimitsEveryDrawing)
{
    Image img = Make(10, 8);
    int32_t x0, y0, x1, y1;
    VukoGpiQueryClipRect(img.get(), &x0, &y0, &x1, &y1);
    // The upper bounds are exclusive, so the clip of a new image is 0, 0 and its width and height.
    EXPECT_EQ(std::vector<int32_t>({x0, y0, x1, y1}), (std::vector<int32_t>{0, 0, 10, 8}));

    VukoGpiSetClipRect(img.get(), 2, 1, 5, 4);
    VukoGpiQueryClipRect(img.get(), &x0, &y0, &x1, &y1);
    EXPECT_EQ(std::vector<int32_t>({x0, y0, x1, y1}), (std::vector<int32_t>{2, 1, 5, 4}));
    VukoGpiSetColor(img.get(), 0xffffff);
    Box(img.get(), -100, -100, 100, 100, true);
    std::set<std::pair<int, int>> expected;
    // The clip 2, 1, 5, 4 admits columns 2 to 4 and rows 1 to 3, nine pixels of the huge box.
    for (int x = 2; x < 5; ++x)
        for (int y = 1; y < 4; ++y)
            expected.emplace(x, y);
    EXPECT_EQ(Lit(img.get()), expected);

    // Far-away end points are clipped, not walked.
    Image row = Make(10, 8);
    VukoGpiSetClipRect(row.get(), 3, 0, 4, 8);
    VukoGpiSetColor(row.get(), 0xffffff);
    // The ends are 4000000000 apart, more than 32 signed bits can hold, so differences need wider
    // arithmetic.
    Line(row.get(), 3, -2000000000, 3, 2000000000);
    Line(row.get(), -2000000000, 6, 2000000000, 6);
    std::set<std::pair<int, int>> column;
    for (int y = 0; y < 8; ++y)
        column.emplace(3, y);
    // The clip is one column wide, so the horizontal line adds only (3, 6), which the vertical one
    // has already lit.
    EXPECT_EQ(Lit(row.get()), column);

    VukoGpiResetClip(row.get());
    VukoGpiQueryClipRect(row.get(), &x0, &y0, &x1, &y1);
    EXPECT_EQ(std::vector<int32_t>({x0, y0, x1, y1}), (std::vector<int32_t>{0, 0, 10, 8}));
    Line(row.get(), -2000000000, 6, 2000000000, 6);
    // With the clip gone row 6 fills up: 10 pixels, one of them lit before, added to the 8 of the
    // column.
    EXPECT_EQ(Lit(row.get()).size(), 8u + 9u);

    // A clip wider than the image, and one that is empty.
    VukoGpiSetClipRect(row.get(), -5, -5, 50, 50);
    Box(row.get(), 0, 0, 9, 7, true);
    // The oversized clip admits the whole image, 10 * 8 pixels, and nothing beyond it.
    EXPECT_EQ(Lit(row.get()).size(), 80u);
    Image none = Make(4, 4);
    VukoGpiSetColor(none.get(), 0xffffff);
    // Left and right bound are equal, so no column lies inside and neither box nor line may leave
    // a pixel.
    VukoGpiSetClipRect(none.get(), 3, 0, 3, 4);
    Box(none.get(), 0, 0, 3, 3, true);
    Line(none.get(), 0, 0, 3, 3);
    EXPECT_TRUE(Lit(none.get()).empty());
}

// Clipping must not move the line's steps. Starting afresh at the clip's edge would round
// differently and select other pixels.
TEST(Image, SteepLineAcrossAClipMatchesTheUnclippedLine)
{
    // The pixels inside the clip are those of the whole line.
    struct Case {
        int x0, y0, x1, y1;
    } const cases[] = {{-7, -30, 25, 41}, {30, 2, -9, 17}, {4, 40, 6, -3}, {-50, 11, 60, 3}};
    for (const Case &c : cases) {
        Image whole = Make(20, 15), clipped = Make(20, 15);
        VukoGpiSetColor(whole.get(), 0xffffff);
        VukoGpiSetColor(clipped.get(), 0xffffff);
        // A broken line also shows whether the pattern advances over the pixels that are clipped
        // away.
        VukoGpiSetLineType(whole.get(), VUKO_LINETYPE_DASHDOUBLEDOT);
        VukoGpiSetLineType(clipped.get(), VUKO_LINETYPE_DASHDOUBLEDOT);
        Line(whole.get(), c.x0, c.y0, c.x1, c.y1);
        VukoGpiSetClipRect(clipped.get(), 5, 3, 13, 11);
        Line(clipped.get(), c.x0, c.y0, c.x1, c.y1);
        std::set<std::pair<int, int>> expected;
        for (const auto &p : Lit(whole.get()))
            if (p.first >= 5 && p.first < 13 && p.second >= 3 && p.second < 11)
                expected.insert(p);
        // Two empty sets would be equal too, so each line must really cross the clip.
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(Lit(clipped.get()), expected) << c.x0 << "," << c.y0;
    }
}

TEST(Image, CopyRectFromAnotherImageAndWithinOne)
{
    Image src = Make(16, 12);
    FillNoise(src.get(), 3);

    struct Case {
        int xDst, yDst, xSrc, ySrc, w, h;
    } const cases[] = {
        {0, 0, 0, 0, 16, 12},  // whole
        {3, 2, 5, 1, 6, 4},    // inside
        {-2, 9, 0, 0, 8, 8},   // target beyond the lower left and the top
        {10, 0, 12, 7, 9, 9},  // source beyond its right and top edges
        {4, 4, -3, -3, 5, 5},  // source beyond its lower left
    };
    for (const Case &c : cases) {
        Image dst = Make(14, 11);
        FillNoise(dst.get(), 11);
        // The expectation starts from the target's own noise, so a pixel without a source must
        // keep its old value.
        std::vector<uint32_t> expected = Pixels(dst.get());
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 14; ++x) {
                // Maps a target pixel back to its source. In the fourth case (13, 4) comes from
                // (15, 11), the last source pixel, while (13, 5) would need row 12 and stays
                // unchanged.
                const int xs = x - c.xDst + c.xSrc, ys = y - c.yDst + c.ySrc;
                const bool bInRect = x >= c.xDst && x < c.xDst + c.w && y >= c.yDst && y < c.yDst + c.h;
                if (bInRect && xs >= 0 && xs < 16 && ys >= 0 && ys < 12)
                    expected[static_cast<size_t>(y * 14 + x)] = VukoGpiQueryPel(src.get(), xs, ys);
            }
        VukoGpiCopyRect(dst.get(), c.xDst, c.yDst, src.get(), c.xSrc, c.ySrc, c.w, c.h);
        EXPECT_EQ(Pixels(dst.get()), expected) << c.xDst << "," << c.yDst;
    }

    // Overlapping copies inside one image, in every direction.
    const int aShift[][2] = {{3, 2}, {-3, -2}, {4, -1}, {-1, 5}, {0, 1}, {0, -1}, {9, 0}};
    for (const auto &shift : aShift) {
        Image img = Make(16, 12);
        FillNoise(img.get(), 5);
        // A snapshot from before the move. The expected pixels are read from it because the copy
        // overwrites part of its own source.
        Image copy = Make(16, 12);
        VukoGpiCopyRect(copy.get(), 0, 0, img.get(), 0, 0, 16, 12);
        VukoGpiCopyRect(img.get(), 2 + shift[0], 2 + shift[1], img.get(), 2, 2, 10, 7);
        std::vector<uint32_t> expected = Pixels(copy.get());
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 10; ++x) {
                const int xDst = 2 + shift[0] + x, yDst = 2 + shift[1] + y;
                // Parts pushed over the edge are dropped: a shift of 9 sends the ten columns to 11
                // to 20, of which 11 to 15 remain.
                if (xDst >= 0 && xDst < 16 && yDst >= 0 && yDst < 12)
                    expected[static_cast<size_t>(yDst * 16 + xDst)] = VukoGpiQueryPel(copy.get(), 2 + x, 2 + y);
            }
        EXPECT_EQ(Pixels(img.get()), expected) << shift[0] << "," << shift[1];
    }

    // The target's clip applies to copies.
    Image clipped = Make(16, 12);
    VukoGpiSetClipRect(clipped.get(), 4, 0, 6, 12);
    VukoGpiCopyRect(clipped.get(), 0, 0, src.get(), 0, 0, 16, 12);
    // Columns 4 and 5 of the sampled row carry the source; the others keep the black of a new
    // image.
    for (int x = 0; x < 16; ++x)
        EXPECT_EQ(VukoGpiQueryPel(clipped.get(), x, 5),
                  (x >= 4 && x < 6) ? VukoGpiQueryPel(src.get(), x, 5) : 0u) << x;
}

TEST(Image, QImageConversionsKeepOrientation)
{
    QImage q(3, 2, QImage::Format_RGB32);
    // A QImage made from a size starts with undefined pixels, so it has to be filled before the
    // comparison at the end.
    q.fill(Qt::black);
    q.setPixel(0, 0, 0xffff0000u); // top left
    q.setPixel(2, 1, 0xff0000ffu); // bottom right
    Image img(VukoGpiCreateImageFromQImage(q));
    ASSERT_TRUE(img);
    // Row 0 of a QImage two rows high becomes y = 1, and row 1 becomes y = 0.
    EXPECT_EQ(VukoGpiQueryPel(img.get(), 0, 1), 0xff0000u);
    EXPECT_EQ(VukoGpiQueryPel(img.get(), 2, 0), 0x0000ffu);
    // The way back must turn the rows again, so the round trip gives an equal image.
    EXPECT_EQ(VukoGpiToQImage(img.get()), q);
}

TEST(Image, PaintOneToOneAndStretched)
{
    Image img = Make(5, 4);
    VukoGpiSetColor(img.get(), 0xff0000);
    Line(img.get(), 0, 0, 4, 0);     // bottom row red
    VukoGpiSetColor(img.get(), 0x00ff00);
    Line(img.get(), 0, 3, 4, 3);     // top row green

    QImage target(20, 8, QImage::Format_RGB32);
    // Blue occurs nowhere in the image, so a blue pixel afterwards is one that was not painted.
    target.fill(0xff0000ffu);
    {
        // The inner block ends the painter before the target's pixels are read.
        QPainter painter(&target);
        VukoGpiPaint(&painter, img.get(), QRect(0, 0, 20, 8), 0);
    }
    // Lower-left corners together: the image's bottom row on the target's.
    EXPECT_EQ(target.pixel(0, 7) & 0xffffffu, 0xff0000u);
    // The image's top row, y = 3, lands three rows above the target's bottom row 7, in row 4.
    EXPECT_EQ(target.pixel(4, 4) & 0xffffffu, 0x00ff00u);
    EXPECT_EQ(target.pixel(0, 3) & 0xffffffu, 0x0000ffu);
    // The image is 5 pixels wide, so column 5 is the first one it leaves alone.
    EXPECT_EQ(target.pixel(5, 7) & 0xffffffu, 0x0000ffu);

    target.fill(0xff0000ffu);
    {
        QPainter painter(&target);
        VukoGpiPaint(&painter, img.get(), QRect(0, 0, 20, 8), 1);
    }
    // Stretched to the height, at its own width.
    EXPECT_EQ(target.pixel(2, 0) & 0xffffffu, 0x00ff00u);
    // Four rows stretched over eight are doubled: the green one fills rows 0 and 1, the red one
    // rows 6 and 7.
    EXPECT_EQ(target.pixel(2, 1) & 0xffffffu, 0x00ff00u);
    EXPECT_EQ(target.pixel(2, 7) & 0xffffffu, 0xff0000u);
    EXPECT_EQ(target.pixel(2, 6) & 0xffffffu, 0xff0000u);
    EXPECT_EQ(target.pixel(5, 3) & 0xffffffu, 0x0000ffu);

    // Nothing outside the target rectangle.
    target.fill(0xff0000ffu);
    {
        QPainter painter(&target);
        // The rectangle covers columns 10 to 12 and rows 2 and 3, less than the 5 by 4 image,
        // which has to be cut on the right and at the top.
        VukoGpiPaint(&painter, img.get(), QRect(10, 2, 3, 2), 0);
    }
    EXPECT_EQ(target.pixel(10, 3) & 0xffffffu, 0xff0000u);
    EXPECT_EQ(target.pixel(13, 3) & 0xffffffu, 0x0000ffu);
    // Uncut, the image would reach up to row 0 and put one of its black rows here.
    EXPECT_EQ(target.pixel(10, 1) & 0xffffffu, 0x0000ffu);
}
