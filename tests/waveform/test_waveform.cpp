/* edit_waveform loaded from the build's Plugins directory, drawing into
 * real off-screen images over a generated channel. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "WaveformHarness.h"
#include "WaveformReference.h"

namespace {

constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kReference = 0x585858;
constexpr uint32_t kGrid = 0x808080;
constexpr uint32_t kGreen = 0x00FF00;
constexpr uint32_t kRed = 0xFF0000;
// None of the drawing colours, so a pixel that still has it was never drawn.
constexpr uint32_t kUntouched = 0x123456;

// Keeps the waveform on the zero line, where it hides a single row of the grid.
VukoSample Silence(int64_t) { return 0; }
// Half of full scale, which is y 48 in an image 64 high.
VukoSample Constant(int64_t) { return 0x40000000; }
/* Full-scale values that differ from one position to the next. */
VukoSample Noise(int64_t p)
{
    // Unsigned arithmetic wraps without undefined behaviour, so any position is valid. The cast to
    // a signed sample gives negative values as well.
    uint64_t v = static_cast<uint64_t>(p) * 0x9E3779B97F4A7C15ull;
    return static_cast<VukoSample>(static_cast<uint32_t>(v >> 29));
}

class Waveform : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test calls through a null
    // draw pointer.
    void SetUp() override { ASSERT_TRUE(plugin.Loaded()) << plugin.Error(); }
    WaveformPlugin plugin;
};

/* ---- descriptor and about box ------------------------------------------ */

TEST_F(Waveform, EntryPointChecksSizeAndVersionBeforeWriting)
{
    struct Case {
        const char *pchName;
        // Added to the true size of the descriptor, to pose as a host built with a different
        // structure.
        int32_t iSizeDelta;
        int32_t iMajor, iMinor;
        int32_t iExpected;
    };
    // Version 1.0 has a smaller minor number than 0.69 and must still be accepted, so the major
    // number has to count first.
    const Case aCases[] = {
        {"this host", 0, 0, 72, 1},      {"lowest version", 0, 0, 69, 1},
        {"version 0.68", 0, 0, 68, 0},   {"version 1.0", 0, 1, 0, 1},
        {"one byte smaller", -1, 0, 72, 0}, {"one byte larger", 1, 0, 72, 0},
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pchName);
        VukoPluginDesc desc;
        // A pattern that is neither zero nor valid data: it shows whether a refused call wrote
        // anything, and whether the null members checked below were really set to null.
        std::memset(&desc, 0xAB, sizeof desc);
        VukoPluginDesc before = desc;
        int32_t iResult = plugin.GetPluginInfo()(
            static_cast<int32_t>(sizeof desc) + c.iSizeDelta, &desc, c.iMajor, c.iMinor);
        EXPECT_EQ(iResult, c.iExpected);
        if (!iResult) {
            EXPECT_EQ(std::memcmp(&desc, &before, sizeof desc), 0);
            continue;
        }
        EXPECT_STREQ(desc.achName, "WaveForm Editor plugin");
        EXPECT_EQ(desc.iPluginImportance, 50);
        EXPECT_EQ(desc.iPluginType, VUKO_PLUGIN_TYPE_EDITOR);
        EXPECT_NE(desc.fnAboutPlugin, nullptr);
        EXPECT_EQ(desc.fnConfigurePlugin, nullptr);
        EXPECT_EQ(desc.fnInitialize, nullptr);
        EXPECT_EQ(desc.fnPrepareForShutdown, nullptr);
        EXPECT_EQ(desc.fnUninitialize, nullptr);
        EXPECT_NE(desc.TypeSpecific.Editor.fnDraw, nullptr);
        EXPECT_EQ(desc.TypeSpecific.Editor.fnUnused2, nullptr);
        EXPECT_EQ(desc.TypeSpecific.Editor.fnUnused6, nullptr);
        // These three belong to the loader's bookkeeping; the entry point must leave the pattern
        // in them. WaveformPlugin depends on this, as it sets hmodDLL before the call.
        EXPECT_EQ(desc.hmodDLL, before.hmodDLL);
        EXPECT_EQ(desc.pNext, before.pNext);
        EXPECT_EQ(desc.pPrev, before.pPrev);
    }
    // Size and version are right here, so only the null descriptor can be the reason for the
    // refusal.
    EXPECT_EQ(plugin.GetPluginInfo()(sizeof(VukoPluginDesc), nullptr, 0, 72), 0);
}

// The last box shown and how many there were. The hook is a plain function without a context
// argument, so the record has to be global.
struct ShownBox {
    HWND hwndOwner;
    std::string strText, strCaption;
    uint32_t flStyle;
    int iCount;
} shownBox;

int32_t RecordBox(HWND hwndOwner, const char *pchText, const char *pchCaption, uint32_t flStyle)
{
    // The right side is built from the old iCount before the assignment replaces it, so the count
    // goes on while the other members are overwritten.
    shownBox = {hwndOwner, pchText, pchCaption, flStyle, shownBox.iCount + 1};
    return VUKO_MBID_OK;
}

TEST_F(Waveform, AboutBoxNamesPluginAndBuildDate)
{
    shownBox = {};
    VukoSetMessageBoxHook(RecordBox);
    // An arbitrary value is enough, because the hook only stores the handle for the comparison
    // below.
    HWND hwndOwner = reinterpret_cast<HWND>(0x1234);
    plugin.Desc().fnAboutPlugin(hwndOwner);
    // Unhooked before the checks: a failing ASSERT returns from the test at once and would
    // otherwise leave the hook in place for later tests.
    VukoSetMessageBoxHook(nullptr);

    EXPECT_EQ(shownBox.iCount, 1);
    EXPECT_EQ(shownBox.hwndOwner, hwndOwner);
    EXPECT_EQ(shownBox.strCaption, "About WaveForm Editor plugin");
    const std::string strHead = "WaveForm Editor plugin v1.0 for Vuko\n\nCompilation date: ";
    // The date changes with the build, so the test only asks that something follows the fixed
    // heading.
    ASSERT_GT(shownBox.strText.size(), strHead.size());
    EXPECT_EQ(shownBox.strText.substr(0, strHead.size()), strHead);
    EXPECT_EQ(shownBox.flStyle,
              static_cast<uint32_t>(VUKO_MB_OK | VUKO_MB_INFORMATION | VUKO_MB_MOVEABLE));
}

/* ---- the fast grid draws what the literal walk draws -------------------- */

struct Config {
    const char *pchName;
    int32_t iWidth, iHeight, iFrequency;
    // First and last visible sample, both inclusive, then the channel's length, which may end
    // before or after the visible range.
    int64_t i64First, i64Last, i64Length;
};

// Seconds in an hour; multiplied by a frequency it gives samples, so three hours at 100 Hz are
// 1080000 samples.
constexpr int64_t kHour = 3600;

/* One per grid level plus the awkward ones: offsets, negative first
 * samples, frequencies that do not divide 1000, zoomed in past one sample
 * per column, a channel that ends inside the image. */
const Config aConfigs[] = {
    {"level 1, three hours", 100, 60, 100, 0, 100 * 3 * kHour - 1, 100 * 3 * kHour},
    {"level 1, starts mid-hour", 90, 40, 100, 100 * 1234, 100 * 1234 + 100 * 3 * kHour - 1,
     100 * 4 * kHour},
    {"level 2, one hour", 300, 50, 1000, 0, 1000 * kHour - 1, 1000 * kHour},
    {"level 2, negative first", 300, 50, 1000, -900000, -900000 + 1000 * kHour - 1, 1000 * kHour},
    {"level 3, one hour 44.1 kHz", 1000, 40, 44100, 0, 44100 * kHour - 1, 44100 * kHour},
    {"level 3, hour last in a column", 1000, 40, 1000, -1800000, 1800000 - 1, 1800000},
    {"level 3, hour inside a column", 1000, 40, 1000, -1799000, 1801000 - 1, 1801000},
    {"level 3, 11025 Hz, odd width", 777, 33, 11025, 12345, 12345 + 11025 * 600, 11025 * 700},
    {"level 4, 22050 Hz", 1000, 64, 22050, 11025, 11025 + 2 * 22050 - 1, 5 * 22050},
    {"level 5, 48 kHz one second", 1000, 64, 48000, 0, 47999, 48000},
    {"level 5, 48 kHz from half a second", 1000, 64, 48000, 24000, 71999, 96000},
    {"level 5, 44.1 kHz", 1000, 64, 44100, 0, 44099, 44100},
    {"level 6, negative first", 800, 48, 44100, -2205, 2204, 44100},
    {"level 6, zoomed in past samples", 1000, 48, 8000, 0, 99, 100},
    {"channel shorter than image", 400, 64, 1000, 0, 3999, 1500},
};

TEST_F(Waveform, GridAndWaveformEqualLiteralReference)
{
    struct Range {
        const char *pchName;
        int32_t iFrom;    /* from column */
        int32_t iToRight; /* columns short of the right edge */
    };
    // A negative iToRight goes past the right edge: in an image 100 wide, -5 and -5 ask for
    // columns -5 to 104.
    const Range aRanges[] = {{"whole", 0, 0}, {"x0 > 0", 37, 0}, {"inner", 13, 29},
                             {"beyond both edges", -5, -5}};
    for (const Config &cfg : aConfigs) {
        for (const Range &range : aRanges) {
            SCOPED_TRACE(std::string(cfg.pchName) + ", " + range.pchName);
            // Noise differs from one sample to the next, so reading a single position too early or
            // too late moves the line and is noticed.
            FakeChannel channel(cfg.iFrequency, cfg.i64Length, Noise);
            Image fast(cfg.iWidth, cfg.iHeight), reference(cfg.iWidth, cfg.iHeight);
            fast.Fill(kUntouched);
            reference.Fill(kUntouched);
            int32_t x0 = range.iFrom, x1 = cfg.iWidth - 1 - range.iToRight;
            VukoEditorDrawRequest request =
                MakeRequest(fast, channel, x0, x1, cfg.i64First, cfg.i64Last);
            plugin.Draw(&request);
            // Only the target changes, so both drawings get the same columns, range and channel.
            request.hps = reference.Hps();
            ReferenceDraw(request);
            // Compares the full width and not just x0 to x1. Both images started in the same
            // colour, so a pixel drawn outside the requested columns is a difference too.
            EXPECT_EQ(FirstDifference(fast, reference, 0, cfg.iWidth - 1), "");
        }
    }
}

/* ---- partial draws ------------------------------------------------------ */

TEST_F(Waveform, PartialDrawEqualsSameColumnsOfFullDraw)
{
    for (const Config &cfg : aConfigs) {
        FakeChannel channel(cfg.iFrequency, cfg.i64Length, Noise);
        // Drawn once for each configuration and then used as the expected picture for all the
        // partial draws below.
        Image full(cfg.iWidth, cfg.iHeight);
        VukoEditorDrawRequest request =
            MakeRequest(full, channel, 0, cfg.iWidth - 1, cfg.i64First, cfg.i64Last);
        plugin.Draw(&request);

        const int32_t w = cfg.iWidth;
        // Single columns at both edges and in the middle, then wider strips. The smallest width is
        // 90, where w / 3 + 17 is 47, so each strip stays inside the image.
        const int32_t aRanges[][2] = {{0, 0}, {1, 1}, {w / 2, w / 2}, {w - 1, w - 1},
                                      {w / 3, w / 3 + 17}, {0, w / 4}, {w - 9, w - 1}};
        for (const auto &r : aRanges) {
            SCOPED_TRACE(std::string(cfg.pchName) + ", columns " + std::to_string(r[0]) + ".." +
                         std::to_string(r[1]));
            Image part(cfg.iWidth, cfg.iHeight);
            part.Fill(kUntouched);
            // One row short at top and bottom on purpose. The draw must put this clip back
            // afterwards, yet still paint those two rows, since the comparison with the full image
            // covers the whole height.
            VukoGpiSetClipRect(part.Hps(), 0, 1, w, cfg.iHeight - 1);
            request = MakeRequest(part, channel, r[0], r[1], cfg.i64First, cfg.i64Last);
            plugin.Draw(&request);

            int32_t aClip[4];
            VukoGpiQueryClipRect(part.Hps(), &aClip[0], &aClip[1], &aClip[2], &aClip[3]);
            EXPECT_EQ(std::vector<int32_t>(aClip, aClip + 4),
                      (std::vector<int32_t>{0, 1, w, cfg.iHeight - 1}));
            VukoGpiResetClip(part.Hps());
            EXPECT_EQ(FirstDifference(part, full, r[0], r[1]), "");
            // The waveform's segments start and end in the columns next to the range, so these two
            // are the first to show a missing clip.
            for (int32_t x : {r[0] - 1, r[1] + 1}) {
                if (x < 0 || x >= w)
                    continue;
                EXPECT_EQ(part.Column(x), std::vector<uint32_t>(cfg.iHeight, kUntouched))
                    << "column " << x << " was touched";
            }
        }
    }
}

/* ---- grid marks at their columns ---------------------------------------- */

/* What a column shows with the given grid lines drawn into it in order, on
 * black with the three reference lines, by the platform's own patterns. */
std::vector<uint32_t> ExpectedGridColumn(int32_t iHeight, const std::vector<int32_t> &types)
{
    // One column is enough, since the grid lines are vertical. Drawing it with the same calls
    // avoids writing the dash patterns into the test.
    Image probe(1, iHeight);
    probe.Fill(kBlack);
    VukoGpiSetLineType(probe.Hps(), VUKO_LINETYPE_DEFAULT);
    VukoGpiSetColor(probe.Hps(), kReference);
    for (int32_t y : {iHeight / 2, 3 * iHeight / 4, iHeight / 4}) {
        VukoGpiMove(probe.Hps(), 0, y);
        VukoGpiLine(probe.Hps(), 0, y);
    }
    VukoGpiSetColor(probe.Hps(), kGrid);
    for (int32_t type : types) {
        VukoGpiSetLineType(probe.Hps(), type);
        VukoGpiMove(probe.Hps(), 0, 0);
        // Ends at iHeight, one past the last row, as the reference does.
        VukoGpiLine(probe.Hps(), 0, iHeight);
    }
    return probe.Column(0);
}

/* The column without the waveform's pixels (replaced by what the grid
 * column would show there), so that only grid and background are compared. */
std::vector<uint32_t> GridPartOfColumn(const Image &image, int32_t x,
                                       const std::vector<uint32_t> &expected)
{
    std::vector<uint32_t> column = image.Column(x);
    // The expected column must have as many entries as the image has rows.
    for (size_t y = 0; y < column.size(); y++)
        if (column[y] == kGreen || column[y] == kRed)
            column[y] = expected[y];
    return column;
}

struct Mark {
    int32_t x;
    // An empty list means that the column has no grid line, just the background and the reference
    // lines.
    std::vector<int32_t> types; /* lines drawn into the column, in order */
};

// Draws the whole image over a silent channel and checks only the listed columns, so a case names
// the marks that matter and some neighbours that must stay empty.
void ExpectMarks(const WaveformPlugin &plugin, const Config &cfg, const std::vector<Mark> &marks)
{
    FakeChannel channel(cfg.iFrequency, cfg.i64Length, Silence);
    Image image(cfg.iWidth, cfg.iHeight);
    VukoEditorDrawRequest request =
        MakeRequest(image, channel, 0, cfg.iWidth - 1, cfg.i64First, cfg.i64Last);
    plugin.Draw(&request);
    for (const Mark &mark : marks) {
        SCOPED_TRACE(std::string(cfg.pchName) + ", column " + std::to_string(mark.x));
        std::vector<uint32_t> expected = ExpectedGridColumn(cfg.iHeight, mark.types);
        EXPECT_EQ(GridPartOfColumn(image, mark.x, expected), expected);
    }
}

TEST_F(Waveform, HourLineInColumnZeroWhenFirstSampleIsZero)
{
    // Millisecond 0 is a full hour and belongs to column 0 only if column -1 lies before it. In
    // the first case column -1 is at -100 / 1000 samples; rounded down that is sample -1 and
    // millisecond -1. Truncation would give 0 for both columns and the line would be lost.
    const Config aCases[] = {
        {"zoomed in, ten columns per sample", 1000, 50, 8000, 0, 99, 100},
        {"one sample per column", 1000, 50, 1000, 0, 999, 1000},
        {"one second at 44.1 kHz", 1000, 50, 44100, 0, 44099, 44100},
        {"three hours", 100, 50, 100, 0, 100 * 3 * kHour - 1, 100 * 3 * kHour},
    };
    // Column 1 must be empty, so the hour line is not drawn again while the following columns
    // still show millisecond 0.
    for (const Config &cfg : aCases)
        ExpectMarks(plugin, cfg, {{0, {VUKO_LINETYPE_DEFAULT}}, {1, {}}});
}

// 1000 pixels a second lies between 800 and 4000, so there are marks every 100 ms and none at 10
// or 50 ms. Millisecond 500 gets the half-second line, because that row comes before the 100 ms
// row. In the second range column 500 is millisecond 1000, a full second, and column 600 is 1100.
TEST_F(Waveform, OneSecondAt48kHzOverThousandColumnsIsLevelFive)
{
    /* 48 samples per column: column x shows millisecond x. */
    ExpectMarks(plugin, {"from 0", 1000, 64, 48000, 0, 47999, 48000},
                {{0, {VUKO_LINETYPE_DEFAULT}},
                 {10, {}},
                 {50, {}},
                 {100, {VUKO_LINETYPE_DOT}},
                 {300, {VUKO_LINETYPE_DOT}},
                 {499, {}},
                 {500, {VUKO_LINETYPE_DASHDOUBLEDOT}},
                 {900, {VUKO_LINETYPE_DOT}},
                 {999, {}}});
    /* From half a second on, column x shows millisecond x + 500. */
    ExpectMarks(plugin, {"from 500 ms", 1000, 64, 48000, 24000, 71999, 96000},
                {{0, {VUKO_LINETYPE_DASHDOUBLEDOT}},
                 {1, {}},
                 {100, {VUKO_LINETYPE_DOT}},
                 {500, {VUKO_LINETYPE_DASHDOT}},
                 {510, {}},
                 {600, {VUKO_LINETYPE_DOT}}});
}

TEST_F(Waveform, OneHourOverThousandColumnsIsLevelThree)
{
    /* 3600 ms per column: three or four second marks in every column, the
     * hour last in column 0 and the half hour last in column 500. */
    const int32_t DD = VUKO_LINETYPE_DASHDOT;
    // Column 0 owns milliseconds -3599 to 0: the seconds -3000, -2000 and -1000, then the hour.
    // Column 500 owns 1796401 to 1800000 in the same way. Other columns list one DASHDOT although
    // they have three or four, because repeating the same line in the same place changes no pixel.
    ExpectMarks(plugin, {"one hour", 1000, 50, 44100, 0, 44100 * kHour - 1, 44100 * kHour},
                {{0, {DD, DD, DD, VUKO_LINETYPE_DEFAULT}},
                 {1, {DD}},
                 {250, {DD}},
                 {499, {DD}},
                 {500, {DD, DD, DD, VUKO_LINETYPE_LONGDASH}},
                 {501, {DD}},
                 {999, {DD}}});
}

int32_t ColumnsWithGridLines(const Image &image)
{
    int32_t iColumns = 0;
    for (int32_t x = 0; x < image.Width(); x++) {
        std::vector<uint32_t> column = image.Column(x);
        // A column counts once, however many lines it has. The horizontal reference lines are a
        // different grey and do not count.
        iColumns += std::find(column.begin(), column.end(), kGrid) != column.end();
    }
    return iColumns;
}

TEST_F(Waveform, GridLevelFollowsPixelsPerHourAndSecond)
{
    /* Each case shows one hour or one second from millisecond 0, so the
     * level shows in how many columns get a line. */
    struct Case {
        const char *pchName;
        int32_t iWidth, iFrequency;
        int64_t i64Count;
        int32_t iColumns;
    };
    const int64_t kSecond = 1000;
    // Pairs on either side of each limit. One second at 200 pixels has half-second marks at 0 and
    // 500 ms, so 2 columns; 1000 ms would fall in column 200, outside the image. At 400 pixels an
    // hour a column spans 9 seconds, so all 400 get a line.
    const Case aCases[] = {
        {"199 pixels per hour: hours", 199, 1, kHour, 1},
        {"200 pixels per hour: half hours", 200, 1, kHour, 2},
        {"399 pixels per hour: half hours", 399, 1, kHour, 2},
        {"400 pixels per hour: seconds", 400, 1, kHour, 400},
        {"199 pixels per second: seconds", 199, 1000, kSecond, 1},
        {"200 pixels per second: half seconds", 200, 1000, kSecond, 2},
        {"799 pixels per second: half seconds", 799, 1000, kSecond, 2},
        {"800 pixels per second: 100 ms", 800, 1000, kSecond, 10},
        {"3999 pixels per second: 100 ms", 3999, 1000, kSecond, 10},
        {"4000 pixels per second: 10 ms", 4000, 1000, kSecond, 100},
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pchName);
        FakeChannel channel(c.iFrequency, c.i64Count, Silence);
        Image image(c.iWidth, 16);
        VukoEditorDrawRequest request =
            MakeRequest(image, channel, 0, c.iWidth - 1, 0, c.i64Count - 1);
        plugin.Draw(&request);
        EXPECT_EQ(ColumnsWithGridLines(image), c.iColumns);
    }
}

/* ---- the waveform ------------------------------------------------------- */

bool ColumnHas(const Image &image, int32_t x, uint32_t ulRGB)
{
    for (int32_t y = 0; y < image.Height(); y++)
        if (image.Pel(x, y) == ulRGB)
            return true;
    return false;
}

TEST_F(Waveform, SegmentsLeavingUnreadableColumnsAreRedOnTheZeroLine)
{
    /* One sample per column, a constant signal at y 48 of 64; the zero line
     * is y 32. Samples [first, last] of each case cannot be read. */
    struct Case {
        const char *pchName;
        int64_t i64Length, i64HoleFirst, i64HoleLast;
        int32_t iFirstFailed, iLastFailed;
    };
    // The first case has no hole (-1, -2 is FakeChannel's default) and fails from the channel's
    // end to the last column. The second becomes readable again at column 40.
    const Case aCases[] = {
        {"channel ends at 60", 60, -1, -2, 60, 99},
        {"hole 30..39", 100, 30, 39, 30, 39},
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pchName);
        FakeChannel channel(1000, c.i64Length, Constant);
        channel.i64HoleFirst = c.i64HoleFirst;
        channel.i64HoleLast = c.i64HoleLast;
        Image image(100, 64);
        VukoEditorDrawRequest request = MakeRequest(image, channel, 0, 99, 0, 99);
        plugin.Draw(&request);
        // The constant signal is half of full scale: 16 rows from the zero line at 64 / 2 = 32.
        const int32_t yValue = 48, yZero = 32;

        for (int32_t x = 0; x < 100; x++) {
            SCOPED_TRACE("column " + std::to_string(x));
            // Clear of the unreadable run by more than one column. Column iFirstFailed - 1 matches
            // no branch and is not checked; the slanted segment into the run starts there.
            if (x < c.iFirstFailed - 1 || x > c.iLastFailed + 1) {
                if (x > 0) { /* column 0 is entered from the unreadable column -1 */
                    EXPECT_FALSE(ColumnHas(image, x, kRed));
                }
                EXPECT_EQ(image.Pel(x, yValue), kGreen);
            } else if (x == c.iFirstFailed) {
                /* The segment into it is green, the one leaving it red. */
                EXPECT_TRUE(ColumnHas(image, x, kGreen));
                // This pixel ends the green segment and starts the red one; red is drawn later and
                // must win.
                EXPECT_EQ(image.Pel(x, yZero), kRed);
            } else if (x > c.iFirstFailed && x <= c.iLastFailed) {
                // Both ends of these segments are on the zero line and both leave an unreadable
                // column, so no green may appear.
                EXPECT_FALSE(ColumnHas(image, x, kGreen));
                EXPECT_EQ(image.Pel(x, yZero), kRed);
            } else if (x == c.iLastFailed + 1) {
                EXPECT_TRUE(ColumnHas(image, x, kRed));
                // The red segment ends here and the next green one starts on the same pixel, so
                // green wins. The first case never gets here, as its run lasts to column 99.
                EXPECT_EQ(image.Pel(x, yValue), kGreen);
            }
        }
        // The plugin has to compare with the channel's length itself and not leave that to the
        // read service.
        for (const FakeChannel::Call &call : channel.calls)
            EXPECT_LT(call.i64Pos, c.i64Length) << "read past the end";
    }
}

TEST_F(Waveform, ReaderFetches1024ConsecutiveSamplesPerCall)
{
    struct Case {
        const char *pchName;
        int32_t iWidth, x0, x1;
        int64_t i64First, i64Last, i64Length;
        std::vector<int64_t> positions; /* of the service calls */
    };
    // At three samples a column the first read covers 0 to 1023; column 341 needs 1023, and column
    // 342 needs 1026 and causes the next call. Columns 4..5 start from column 3, hence sample 9.
    // At 2048 a column no sample is in the buffer yet, so each column reads. In the last case
    // column -1 is sample 99, and positions from 150 on cause no call.
    const Case aCases[] = {
        {"three samples per column", 1000, 0, 999, 0, 2999, 3000, {0, 1026, 2052}},
        {"columns 4..5 of three per column", 1000, 4, 5, 0, 2999, 3000, {9}},
        {"2048 samples per column", 8, 0, 7, 0, 16383, 16384,
         {0, 2048, 4096, 6144, 8192, 10240, 12288, 14336}},
        {"channel ends inside the buffer", 100, 0, 99, 100, 199, 150, {99}},
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pchName);
        FakeChannel channel(44100, c.i64Length, Noise);
        Image image(c.iWidth, 20);
        VukoEditorDrawRequest request =
            MakeRequest(image, channel, c.x0, c.x1, c.i64First, c.i64Last);
        plugin.Draw(&request);
        std::vector<int64_t> positions;
        for (const FakeChannel::Call &call : channel.calls) {
            positions.push_back(call.i64Pos);
            // The full count is asked for even when the channel ends sooner; the service reports
            // how many it had.
            EXPECT_EQ(call.i64Count, 1024);
        }
        EXPECT_EQ(positions, c.positions);
    }
}

/* ---- degenerate and extreme requests ------------------------------------ */

TEST_F(Waveform, RequestsWithNothingToDrawLeaveImageAlone)
{
    struct Case {
        const char *pchName;
        int32_t x0, x1;
        int64_t i64First, i64Last;
        int32_t iFrequency;
    };
    // 500 to 499 is 499 - 500 + 1 = 0 samples and 500 to 100 is a negative count. The other cases
    // have a valid range but no column inside the image, or no time scale.
    const Case aCases[] = {
        {"no samples", 0, 99, 500, 499, 1000},
        {"last before first", 0, 99, 500, 100, 1000},
        {"first column after last", 50, 49, 0, 999, 1000},
        {"columns right of the image", 100, 120, 0, 999, 1000},
        {"columns left of the image", -20, -1, 0, 999, 1000},
        {"frequency 0", 0, 99, 0, 999, 0},
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pchName);
        FakeChannel channel(c.iFrequency, 1000, Noise);
        Image image(100, 30);
        image.Fill(kUntouched);
        VukoEditorDrawRequest request =
            MakeRequest(image, channel, c.x0, c.x1, c.i64First, c.i64Last);
        plugin.Draw(&request);
        // ASSERT ends the test at the first changed column instead of reporting up to a hundred.
        for (int32_t x = 0; x < 100; x++)
            ASSERT_EQ(image.Column(x), std::vector<uint32_t>(30, kUntouched)) << "column " << x;
        // The request must be turned down before any sample is read, not merely draw nothing.
        EXPECT_TRUE(channel.calls.empty());
    }
    EXPECT_EQ(plugin.Draw(nullptr), 0);
}

TEST_F(Waveform, ExtremeSampleRangesDrawWithoutOverflow)
{
    struct Case {
        const char *pchName;
        int64_t i64First, i64Last;
    };
    // The first range has 2^64 samples, one more than an unsigned 64-bit count can hold. The third
    // and fourth end or start at the limit of the type, so the extra column on one side would lie
    // beyond it.
    const Case aCases[] = {
        {"whole 64-bit range", INT64_MIN, INT64_MAX},
        {"from 0 to the largest position", 0, INT64_MAX},
        {"ten samples before the largest", INT64_MAX - 10, INT64_MAX},
        {"ending at the smallest", INT64_MIN, INT64_MIN + 5},
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pchName);
        // Nearly all of these positions are outside the 1000 samples, so the unreadable path is
        // used as well.
        FakeChannel channel(44100, 1000, Noise);
        Image image(200, 30);
        image.Fill(kUntouched);
        VukoEditorDrawRequest request =
            MakeRequest(image, channel, 0, 199, c.i64First, c.i64Last);
        plugin.Draw(&request);
        // ReferenceDraw is no help here, as its plain 64-bit arithmetic would overflow. The test
        // only asks that every column was painted: background, grid or waveform, whatever is in
        // row 1 must have replaced the fill colour.
        for (int32_t x = 0; x < 200; x++)
            EXPECT_NE(image.Pel(x, 1), kUntouched) << "column " << x << " not drawn";
    }
}

} // namespace
