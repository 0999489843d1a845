/* edit_envelope loaded from the build's Plugins directory, drawing into
 * real off-screen images over a generated channel, its peaks served by a
 * services table whose QueryPeaks scans the signal (and can hold back
 * ranges as "not built yet"); compared with the waveform editor's own
 * library zoomed in and with a literal reference renderer zoomed out. */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <math.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "EnvelopeReference.h"
#include "WaveformHarness.h"
#include "WaveformReference.h"

namespace {

// Both images are filled with this before drawing. Comparisons span the full width even when a
// request covers fewer columns, so a stray write outside the requested columns shows up as a
// difference.
constexpr uint32_t kUntouched = 0x123456;

/* The envelope library, initialised with a table that offers QueryPeaks. */
class EnvelopePlugin {
public:
    // A failure at any step leaves m_bDescribed false instead of throwing. Initialize then returns
    // false, and the fixture asserts Described before using anything else.
    EnvelopePlugin()
    {
        const std::string strPath = std::string(VUKO_PLUGIN_DIR) + "/edit_envelope.so";
        // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a draw.
        // RTLD_LOCAL keeps the library's symbols from being used to resolve those of libraries
        // loaded later.
        m_pLibrary = dlopen(strPath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m_pLibrary)
            return;
        auto fn = reinterpret_cast<PFNVUKOGETPLUGININFO>(dlsym(m_pLibrary, VUKO_PLUGIN_ENTRY_NAME));
        if (fn && fn(sizeof(VukoPluginDesc), &m_desc, VUKO_HOST_VERSION_MAJOR,
                     VUKO_HOST_VERSION_MINOR))
            m_bDescribed = true;
    }
    // The function pointers in the descriptor point into the library and are dead once it is
    // closed.
    ~EnvelopePlugin()
    {
        if (m_pLibrary)
            dlclose(m_pLibrary);
    }
    bool Initialize(VukoPluginHelpers *pHelpers)
    {
        return m_bDescribed && m_desc.fnInitialize && m_desc.fnInitialize(nullptr, pHelpers);
    }
    const VukoPluginDesc &Desc() const { return m_desc; }
    bool Described() const { return m_bDescribed; }
    // Calls through the descriptor without a check, so Initialize must have succeeded first.
    int32_t Draw(VukoEditorDrawRequest *p) { return m_desc.TypeSpecific.Editor.fnDraw(p); }

private:
    void *m_pLibrary = nullptr;
    VukoPluginDesc m_desc{};
    bool m_bDescribed = false;
};

/* Ranges that overlap [g_i64HeldFirst, g_i64HeldLast] are "not built". */
int64_t g_i64HeldFirst = -1, g_i64HeldLast = -2;
// Runs on across tests and is not reset, so a test compares its values before and after a draw.
int64_t g_iQueries = 0;

// Stands in for the host's peak service by scanning the signal itself. pBounds holds iRanges + 1
// positions, and range i runs from entry i up to but not including entry i + 1. The channel must
// be a FakeChannel, because the signal function is taken from it.
int32_t ScanPeaks(VukoChannel *pChannel, const int64_t *pBounds, int32_t iRanges, int32_t iFlags,
                  VukoPeak *pPeaks)
{
    g_iQueries++;
    FakeChannel *pFake = reinterpret_cast<FakeChannel *>(pChannel);
    int32_t rc = VUKO_NO_ERROR;
    for (int32_t i = 0; i < iRanges; i++) {
        const int64_t s = pBounds[i];
        // Only the scan is cut at the channel's end; the held-back test below uses the uncut
        // bound, as the reference's callback does.
        const int64_t e = std::min(pBounds[i + 1], pChannel->i64Length);
        VukoPeak &P = pPeaks[i];
        P = VukoPeak{};
        // Holding back applies only to callers that ask for summaries alone. The loop goes on
        // after a held range, so one call can return the error and still deliver the other ranges.
        // A held range keeps bAnswered at 0 from the reset above.
        if ((iFlags & VUKO_PEAKS_SUMMARIES_ONLY) && s <= g_i64HeldLast && pBounds[i + 1] > g_i64HeldFirst) {
            rc = VUKO_ERROR_PEAKSNOTREADY;
            continue;
        }
        // Set before the empty check: a range wholly past the channel's end counts as answered,
        // with a count of 0.
        P.bAnswered = 1;
        if (e <= s)
            continue;
        int64_t lo = INT64_MAX, hi = INT64_MIN;
        unsigned __int128 squares = 0;
        for (int64_t p = s; p < e; p++) {
            const int64_t v = pFake->pfnSignal(p);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            squares += static_cast<unsigned __int128>(v * v);
        }
        P.Min = static_cast<VukoSample>(lo);
        P.Max = static_cast<VukoSample>(hi);
        P.i64Count = e - s;
        P.dRms = sqrt(static_cast<double>(squares) / static_cast<double>(e - s));
    }
    return rc;
}

// Scrambles the position into a sample using wrapping unsigned arithmetic. The result depends on
// the position alone, so the scan and the reference see identical data, and it includes negative
// values.
VukoSample Noise(int64_t p)
{
    uint64_t v = static_cast<uint64_t>(p) * 0x9E3779B97F4A7C15ull;
    return static_cast<VukoSample>(static_cast<uint32_t>(v >> 29));
}
// The amplitude of 1.5e9 stays inside the 32-bit sample range, so the conversion cannot overflow.
// The slow second factor swings between 0 and 1 and gives distant columns bars of different
// height.
VukoSample Sine(int64_t p)
{
    return static_cast<VukoSample>(1.5e9 * sin(static_cast<double>(p) / 3000.0) *
                                   (0.5 + 0.5 * sin(static_cast<double>(p) / 170000.0)));
}
VukoSample Silence(int64_t) { return 0; }
/* Silence with a click 1,000 samples after each column bound of the
 * "600,000 per column" case rounded to 65,536: a column rounded otherwise
 * shows the click one column off. */
VukoSample ClickAfterCoarseBounds(int64_t p)
{
    const int64_t x = (p - 70001) / 600000;
    // Two candidates are tried because rounding can move a bound to before the column's unrounded
    // start. Column 1 starts at 670,001, rounded to 655,360, with its click at 656,360; dividing
    // that position gives column 0, so only x + 1 finds it.
    for (int64_t i : {x, x + 1}) {
        const int64_t b = 70001 + i * 600000;
        if (p == (b + 32768) / 65536 * 65536 + 1000)
            return 2147483647;
    }
    return 0;
}

class Envelope : public ::testing::Test {
protected:
    // Runs the checks in order of dependence: both libraries must be loaded before the helper
    // table is filled and passed on. The held range is reset here because it is global and would
    // otherwise carry over from an earlier test.
    void SetUp() override
    {
        ASSERT_TRUE(waveform.Loaded()) << waveform.Error();
        ASSERT_TRUE(envelope.Described());
        helpers = VukoPluginHelpers{};
        helpers.ReadSamples = FakeChannel::ReadSamples;
        helpers.QueryPeaks = ScanPeaks;
        ASSERT_TRUE(envelope.Initialize(&helpers));
        g_i64HeldFirst = -1;
        g_i64HeldLast = -2;
    }
    WaveformPlugin waveform;
    EnvelopePlugin envelope;
    VukoPluginHelpers helpers{};
};

// The rows are filled by position, so the field order matters. The sample range and the column
// range x0 to x1 both include their last value.
struct ViewCase {
    const char *pchWhat;
    int32_t iWidth, iHeight;
    int64_t i64First, i64Last;
    int64_t i64Length;
    VukoSample (*pfn)(int64_t);
    int32_t x0, x1;
};

TEST_F(Envelope, DescriptorOutranksTheWaveformEditor)
{
    EXPECT_STREQ(envelope.Desc().achName, "Envelope Editor plugin");
    EXPECT_EQ(envelope.Desc().iPluginType, VUKO_PLUGIN_TYPE_EDITOR);
    EXPECT_GT(envelope.Desc().iPluginImportance, waveform.Desc().iPluginImportance);
    EXPECT_NE(envelope.Desc().fnInitialize, nullptr);
    EXPECT_NE(envelope.Desc().TypeSpecific.Editor.fnDraw, nullptr);
}

// All four views have at most as many samples as columns, where the two libraries must agree pixel
// for pixel. In the last one the channel holds 100 of the 300 visible samples, so the rest of the
// width lies beyond its end.
TEST_F(Envelope, ZoomedInItDrawsWhatTheWaveformEditorDraws)
{
    const ViewCase aCases[] = {
        {"one sample per column", 300, 120, 0, 299, 100000, Noise, 0, 299},
        {"four columns per sample", 400, 101, 1000, 1099, 100000, Sine, 0, 399},
        {"part of the columns", 500, 80, 44100, 44599, 100000, Noise, 123, 321},
        {"the channel ends inside", 300, 90, 99900, 100199, 100000, Noise, 0, 299},
    };
    for (const ViewCase &c : aCases) {
        SCOPED_TRACE(c.pchWhat);
        FakeChannel channel(44100, c.i64Length, c.pfn);
        Image a(c.iWidth, c.iHeight), b(c.iWidth, c.iHeight);
        a.Fill(kUntouched);
        b.Fill(kUntouched);
        auto ra = MakeRequest(a, channel, c.x0, c.x1, c.i64First, c.i64Last);
        auto rb = MakeRequest(b, channel, c.x0, c.x1, c.i64First, c.i64Last);
        const int64_t iQueriesBefore = g_iQueries;
        EXPECT_EQ(envelope.Draw(&ra), 1);
        EXPECT_EQ(waveform.Draw(&rb), 1);
        EXPECT_EQ(FirstDifference(a, b, 0, c.iWidth - 1), "");
        EXPECT_EQ(g_iQueries, iQueriesBefore) << "no peaks needed zoomed in";
    }
}

// Compares the editor with the literal renderer on views with more samples than columns, including
// partial redraws and a channel that ends before the view does.
TEST_F(Envelope, ZoomedOutColumnsAreBarsWithTheirRmsBand)
{
    // Several rows sit on edges. The odd ratio shows 5,667 samples in 333 columns, so 327 columns
    // take 17 samples and six take 18. The rows with 65,536 and 524,288 samples per column are
    // exactly where the reference starts rounding to 4,096 and to 65,536.
    const ViewCase aCases[] = {
        {"noise, two samples per column", 300, 120, 0, 599, 100000, Noise, 0, 299},
        {"sine, a minute", 640, 200, 0, 44100 * 60 - 1, 44100 * 60, Sine, 0, 639},
        {"odd ratio and offset", 333, 77, 12345, 12345 + 333 * 17 + 5, 1000000, Sine, 0, 332},
        {"part of the columns", 500, 100, 500000, 999999, 1000000, Noise, 57, 211},
        {"past the channel's end", 400, 100, 0, 99999, 60000, Sine, 0, 399},
        {"silence", 200, 50, 0, 9999, 10000, Silence, 0, 199},
        /* Far out: columns start at multiples of 4,096, or 65,536 where a
         * column holds eight of them. */
        {"70,000 samples per column", 100, 60, 12345, 12345 + 100 * 70000 - 1, 8000000, Sine, 0, 99},
        {"65,536 per column, part", 90, 60, 1000, 1000 + 90 * 65536 - 1, 6000000, Noise, 13, 77},
        {"600,000 per column", 20, 60, 70001, 70001 + 20 * 600000 - 1, 12500000, Noise, 0, 19},
        {"600,000 per column, clicks at the bounds", 20, 60, 70001, 70001 + 20 * 600000 - 1,
         12500000, ClickAfterCoarseBounds, 0, 19},
        {"524,288 per column, part", 16, 60, 0, 16 * 524288 - 1, 9000000, Sine, 3, 12},
    };
    for (const ViewCase &c : aCases) {
        SCOPED_TRACE(c.pchWhat);
        FakeChannel channel(44100, c.i64Length, c.pfn);
        Image a(c.iWidth, c.iHeight), b(c.iWidth, c.iHeight);
        a.Fill(kUntouched);
        b.Fill(kUntouched);
        auto ra = MakeRequest(a, channel, c.x0, c.x1, c.i64First, c.i64Last);
        auto rb = MakeRequest(b, channel, c.x0, c.x1, c.i64First, c.i64Last);
        EXPECT_EQ(envelope.Draw(&ra), 1);
        // The callback reports peaks for all ranges, matching ScanPeaks while nothing is held
        // back.
        ReferenceEnvelopeDraw(rb, c.pfn, [](int64_t, int64_t) { return true; });
        EXPECT_EQ(FirstDifference(a, b, 0, c.iWidth - 1), "");
    }
}

// Draws twice, first with some peaks held back and then with all of them. Columns lacking peaks
// must look like the waveform editor's, and the second draw must replace them with bars.
TEST_F(Envelope, ColumnsWithoutSummaryGetTheSampledLineUntilTheRedraw)
{
    const int32_t W = 400, H = 100;
    const int64_t N = 400 * 250;
    FakeChannel channel(44100, N, Sine);
    g_i64HeldFirst = 30000;
    g_i64HeldLast = 61234;
    Image a(W, H), b(W, H), c(W, H);
    a.Fill(kUntouched);
    b.Fill(kUntouched);
    c.Fill(kUntouched);
    auto ra = MakeRequest(a, channel, 0, W - 1, 0, N - 1);
    auto rb = MakeRequest(b, channel, 0, W - 1, 0, N - 1);
    auto rc = MakeRequest(c, channel, 0, W - 1, 0, N - 1);
    EXPECT_EQ(envelope.Draw(&ra), 1);
    // Repeats the overlap condition of ScanPeaks, so both pictures treat the same columns as
    // unanswered.
    ReferenceEnvelopeDraw(rb, Sine, [](int64_t s, int64_t e) {
        return !(s <= g_i64HeldLast && e > g_i64HeldFirst);
    });
    EXPECT_EQ(FirstDifference(a, b, 0, W - 1), "");
    EXPECT_EQ(waveform.Draw(&rc), 1);
    // At 250 samples per column the held columns are 120 to 244. Column 119 ends at 30,000, which
    // it does not include, and column 245 starts at 61,250, after the last held sample.
    const int32_t xHeld0 = static_cast<int32_t>(30000 / 250), xHeld1 = static_cast<int32_t>(61234 / 250);
    EXPECT_EQ(FirstDifference(a, c, xHeld0, xHeld1), "") << "the waveform editor's columns";
    // Columns left of the held part must differ from the waveform editor's, which shows that bars
    // were drawn where peaks were available.
    EXPECT_NE(FirstDifference(a, c, 0, xHeld0 - 1), "");

    /* The summary arrives: the redraw fills the columns in. */
    g_i64HeldFirst = -1;
    g_i64HeldLast = -2;
    // Wiped again, so pixels left from the first draw cannot pass for the second.
    a.Fill(kUntouched);
    b.Fill(kUntouched);
    EXPECT_EQ(envelope.Draw(&ra), 1);
    ReferenceEnvelopeDraw(rb, Sine, [](int64_t, int64_t) { return true; });
    EXPECT_EQ(FirstDifference(a, b, 0, W - 1), "");
}

/* A click: one full-scale sample up and one down in silence. */
constexpr int64_t kClickAt = 1234567891;
VukoSample Click(int64_t p)
{
    return p == kClickAt ? INT32_MAX : p == kClickAt + 1 ? INT32_MIN : 0;
}

// The view has 1,382,400,000 samples in 1,920 columns, or 720,000 each, so stepping over samples
// would easily miss a click two samples long.
TEST_F(Envelope, OneClickInAnHourOfSilenceIsAFullHeightBarInItsColumn)
{
    const int32_t W = 1920, H = 200;
    const int64_t N = 48000LL * 3600 * 8; /* eight hours at 48 kHz */
    FakeChannel channel(48000, N, Click);
    Image a(W, H);
    a.Fill(kUntouched);
    auto ra = MakeRequest(a, channel, 0, W - 1, 0, N - 1);
    /* Scanning 1.4 G samples in the test's QueryPeaks would be slow: serve
     * all columns but the click's from silence. */
    helpers.QueryPeaks = [](VukoChannel *, const int64_t *pBounds, int32_t iRanges, int32_t,
                            VukoPeak *pPeaks) -> int32_t {
        for (int32_t i = 0; i < iRanges; i++) {
            pPeaks[i] = VukoPeak{};
            pPeaks[i].bAnswered = 1;
            pPeaks[i].i64Count = pBounds[i + 1] - pBounds[i];
            // Both samples of the click have to lie inside the range, whose end is excluded.
            if (pBounds[i] <= kClickAt && kClickAt + 1 < pBounds[i + 1]) {
                pPeaks[i].Min = INT32_MIN;
                pPeaks[i].Max = INT32_MAX;
                // Two full-scale squares of about 4.6e18 each, averaged over the column and
                // rooted.
                pPeaks[i].dRms = sqrt(2.0 * 4.6e18 / static_cast<double>(pPeaks[i].i64Count));
            }
        }
        return VUKO_NO_ERROR;
    };
    // The table was changed after SetUp handed it over, so the editor is initialised again before
    // it draws.
    ASSERT_TRUE(envelope.Initialize(&helpers));
    EXPECT_EQ(envelope.Draw(&ra), 1);
    // Gives column 1714. The click lies 487,891 samples after that column's start and 232,109
    // before its end, so rounding the bounds by up to 32,768 cannot move it to a neighbour.
    const int32_t xClick = static_cast<int32_t>(static_cast<__int128>(kClickAt) * W / N);
    // Only the green byte is compared, because the bar's 0x00FF00 and the RMS band's 0xA8FFA8 both
    // have it at full value, while the grey grid and the black background do not.
    for (int32_t y = 0; y < H; y++)
        EXPECT_EQ(a.Pel(xClick, y) & 0x00FF00, 0x00FF00u) << "row " << y;
    // The centre row is left out because a silent column has its bar there, reduced to one point.
    int32_t iGreenElsewhere = 0;
    for (int32_t x = 0; x < W; x++)
        if (x != xClick)
            for (int32_t y = 0; y < H; y++)
                iGreenElsewhere += (a.Pel(x, y) == 0x00FF00 && y != H / 2) ? 1 : 0;
    EXPECT_EQ(iGreenElsewhere, 0) << "silence is a dot on the centre line";
}

} // namespace
