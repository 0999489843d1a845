/*
 * Computes the expected picture directly, for comparison with the plugin's pixel by pixel.
 * ReferenceDraw paints the background, the three horizontal lines, the grid and then the waveform;
 * the later one wins where they cross. Positions come from the visible range spread over the full
 * image width, not from the requested columns, so a partial draw shows the same as those columns
 * of a full one.
 */
#include "WaveformReference.h"

#include <memory>

namespace {

// Filled by position in ReferenceDraw: image width and height, first visible sample, number of
// visible samples, frequency.
struct Geometry {
    int64_t W, H, F, N, f;
};

// C++ division truncates toward zero; this rounds down for a positive b: -1500 by 1000 gives -2,
// not -1.
int64_t DivFloor(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

/* Negative samples and milliseconds round down; the rest truncates, which
 * is the same for non-negative values. */
int64_t Millisecond(const Geometry &g, int64_t x)
{
    int64_t s = DivFloor(x * g.N, g.W) + g.F;
    return DivFloor(s * 1000, g.f);
}

// Holds the samples of the last service call. A miss replaces them with up to 1024 samples
// starting at the position asked for; a nonzero result means no sample.
struct Cache {
    VukoChannel *pChannel;
    PFNREADSAMPLES fnRead;
    std::unique_ptr<VukoSample[]> buffer{new VukoSample[1024]};
    int64_t first = 0;
    int32_t count = 0;

    int32_t Read(int64_t p, VukoSample *pValue)
    {
        if (count > 0 && first <= p && p <= first + count - 1) {
            *pValue = buffer[p - first];
            return 0;
        }
        if (p >= pChannel->i64Length) {
            *pValue = 0;
            return 5;
        }
        // The count alone decides: a short read still serves the samples it got, and a call that
        // never sets n counts as empty.
        int64_t n = 0;
        fnRead(pChannel, p, 1024, buffer.get(), &n);
        first = p;
        count = static_cast<int32_t>(n);
        if (count > 0) {
            *pValue = buffer[0];
            return 0;
        }
        return 2;
    }
};

} // namespace

// Longest period first, and each is a multiple of the next, so an hour matches every row and must
// meet its own first.
const ReferenceGridRow aReferenceGridRows[6] = {
    {3600000, 1, VUKO_LINETYPE_DEFAULT},  {1800000, 2, VUKO_LINETYPE_LONGDASH},
    {1000, 3, VUKO_LINETYPE_DASHDOT},     {500, 4, VUKO_LINETYPE_DASHDOUBLEDOT},
    {100, 5, VUKO_LINETYPE_DOT},          {10, 6, VUKO_LINETYPE_DOUBLEDOT},
};

// The limits belong to the higher level: exactly 200 pixels an hour is level 2.
int32_t ReferenceGridLevel(float pph, float pps)
{
    if (pph < 200.0)
        return 1;
    if (pph < 400.0)
        return 2;
    if (pps < 200.0)
        return 3;
    if (pps < 800.0)
        return 4;
    if (pps < 4000.0)
        return 5;
    return 6;
}

void ReferenceDraw(const VukoEditorDrawRequest &r)
{
    HPS hps = r.hps;
    int32_t iW = 0, iH = 0;
    VukoGpiQuerySize(hps, &iW, &iH);
    Geometry g{iW, iH, r.i64FirstVisibleSample,
               r.i64LastVisibleSample - r.i64FirstVisibleSample + 1, r.pChannel->Format.iFrequency};
    if (g.W <= 0 || g.H <= 0 || g.N <= 0)
        return;
    const int32_t x0 = r.iFirstColumn, x1 = r.iLastColumn;
    const float pps = static_cast<float>(static_cast<long double>(g.W) * g.f / g.N);
    const float pph = static_cast<float>(static_cast<long double>(g.W) * g.f * 3600.0L / g.N);

    int32_t c[4];
    VukoGpiQueryClipRect(hps, &c[0], &c[1], &c[2], &c[3]);
    // The waveform runs from one column left of x0 to one right of x1; the clip trims it to the
    // columns asked for.
    VukoGpiSetClipRect(hps, x0, 0, x1 + 1, iH);

    VukoGpiMove(hps, x0, 0);
    VukoGpiSetColor(hps, 0x000000);
    VukoGpiBox(hps, x1, iH - 1, 1);

    VukoGpiSetLineType(hps, VUKO_LINETYPE_DEFAULT);
    VukoGpiSetColor(hps, 0x585858);
    for (int64_t y : {g.H / 2, 3 * g.H / 4, g.H / 4}) {
        VukoGpiMove(hps, x0, static_cast<int32_t>(y));
        VukoGpiLine(hps, x1, static_cast<int32_t>(y));
    }

    const int32_t level = ReferenceGridLevel(pph, pps);
    VukoGpiSetColor(hps, 0x808080);
    // Starts one column to the left, so that a mark falling exactly on column x0 is seen as newly
    // reached there.
    int64_t prev = Millisecond(g, x0 - 1);
    for (int64_t x = x0; x <= x1; x++) {
        int64_t t = Millisecond(g, x);
        if (t > prev) {
            // A column owns the milliseconds after the previous column's up to its own. At 3600 ms
            // a column, column 1 owns 1 to 3600 and gets the lines for 1000, 2000 and 3000.
            for (int64_t m = prev + 1; m <= t; m++) {
                for (const ReferenceGridRow &row : aReferenceGridRows) {
                    if (level >= row.level && m % row.period == 0) {
                        VukoGpiSetLineType(hps, row.type);
                        VukoGpiMove(hps, static_cast<int32_t>(x), 0);
                        VukoGpiLine(hps, static_cast<int32_t>(x), iH);
                        break;
                    }
                }
            }
        }
        prev = t;
    }

    Cache cache{r.pChannel, r.fnReadSamples};
    bool bPrevFailed = false;
    VukoGpiSetLineType(hps, VUKO_LINETYPE_DEFAULT);
    for (int64_t i = -1; i <= x1 - x0 + 1; i++) {
        int64_t x = x0 + i;
        // Truncates toward zero, unlike Millisecond: with 100 samples over 1000 columns, column -1
        // shows sample 0, as column 0 does.
        int64_t s = x * g.N / g.W + g.F;
        VukoSample value = 0;
        bool bFailed = s < 0 || cache.Read(s, &value) != 0;
        // The colour follows the column a segment leaves, so the segment into an unreadable column
        // is still green.
        VukoGpiSetColor(hps, bPrevFailed ? 0xFF0000 : 0x00FF00);
        if (bFailed)
            value = 0;
        bPrevFailed = bFailed;
        // Zero lies at half the height: in 64 rows 0x40000000 gives 16 + 32 = 48.
        int32_t y = static_cast<int32_t>(static_cast<int64_t>(value) * (g.H / 2) / 2147483647 +
                                         g.H / 2);
        if (i == -1)
            VukoGpiMove(hps, static_cast<int32_t>(x), y);
        else
            VukoGpiLine(hps, static_cast<int32_t>(x), y);
    }

    VukoGpiSetClipRect(hps, c[0], c[1], c[2], c[3]);
}
