/*
 * Renders the picture expected from the envelope editor, favouring direct computation over speed.
 * A view with no more samples than columns is handed whole to the waveform reference. Otherwise
 * that reference first draws into a scratch image, then the frame and one bar per column go into
 * the real one, and columns without peaks are copied from the scratch image. The request's clip
 * rectangle is narrowed for the drawing and restored at the end.
 */
#include "EnvelopeReference.h"

#include <math.h>

#include "WaveformReference.h"

namespace {

// Rounds down where C++ division truncates toward zero: -7 / 2 gives -4 here instead of -3. The
// divisor must be positive.
int64_t DivFloor(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// Maps a sample to a row with zero at H / 2. With H = 100, zero gives 50, the lowest sample 0 and
// the highest 100, which is one past the last row and is left to the clip rectangle.
int32_t Y(int64_t v, int64_t H)
{
    return static_cast<int32_t>(v * (H / 2) / 2147483647 + H / 2);
}

void Vertical(HPS hps, int64_t x, int64_t y0, int64_t y1, uint32_t ulColour)
{
    VukoGpiSetColor(hps, ulColour);
    VukoGpiMove(hps, static_cast<int32_t>(x), static_cast<int32_t>(y0));
    VukoGpiLine(hps, static_cast<int32_t>(x), static_cast<int32_t>(y1));
}

/* Background, reference lines and the grid, every millisecond walked. */
void DrawFrame(HPS hps, int64_t W, int64_t H, int64_t F, int64_t N, int64_t f, int32_t x0,
               int32_t x1)
{
    VukoGpiMove(hps, x0, 0);
    VukoGpiSetColor(hps, 0x000000);
    VukoGpiBox(hps, x1, static_cast<int32_t>(H - 1), 1);
    VukoGpiSetLineType(hps, VUKO_LINETYPE_DEFAULT);
    VukoGpiSetColor(hps, 0x585858);
    for (int64_t y : {H / 2, 3 * H / 4, H / 4}) {
        VukoGpiMove(hps, x0, static_cast<int32_t>(y));
        VukoGpiLine(hps, x1, static_cast<int32_t>(y));
    }
    const float pps = static_cast<float>(static_cast<long double>(W) * f / N);
    const float pph = static_cast<float>(static_cast<long double>(W) * f * 3600.0L / N);
    const int32_t level = ReferenceGridLevel(pph, pps);
    VukoGpiSetColor(hps, 0x808080);
    // Starts from the column before the first, so lines falling at the left edge are found.
    // Rounding down matters: at two samples per column and 44,100 Hz, column -1 lies at -0.05 ms,
    // and truncating to 0 would lose the line at 0 ms.
    int64_t prev = DivFloor((DivFloor((x0 - 1) * N, W) + F) * 1000, f);
    for (int64_t x = x0; x <= x1; x++) {
        int64_t t = DivFloor((DivFloor(x * N, W) + F) * 1000, f);
        // A column owns the milliseconds after the previous column's time up to its own. The first
        // matching table row decides the line type, so the order of the rows counts.
        for (int64_t m = prev + 1; m <= t; m++)
            for (const ReferenceGridRow &row : aReferenceGridRows)
                if (level >= row.level && m % row.period == 0) {
                    VukoGpiSetLineType(hps, row.type);
                    VukoGpiMove(hps, static_cast<int32_t>(x), 0);
                    VukoGpiLine(hps, static_cast<int32_t>(x), static_cast<int32_t>(H));
                    break;
                }
        prev = t;
    }
}

} // namespace

void ReferenceEnvelopeDraw(const VukoEditorDrawRequest &r, VukoSample (*pfnSignal)(int64_t),
                           const std::function<bool(int64_t, int64_t)> &fnAnswered)
{
    int32_t W = 0, H = 0;
    VukoGpiQuerySize(r.hps, &W, &H);
    const int64_t F = r.i64FirstVisibleSample, N = r.i64LastVisibleSample - F + 1;
    if (N <= W) {
        ReferenceDraw(r);
        return;
    }
    /* Unanswered columns show what the waveform editor draws there. */
    HPS hpsSampled = VukoGpiCreateImage(W, H);
    // Copied before anything is drawn, so pixels that the waveform reference leaves alone look as
    // they did in the target.
    VukoGpiCopyRect(hpsSampled, 0, 0, r.hps, 0, 0, W, H);
    VukoEditorDrawRequest Sampled = r;
    Sampled.hps = hpsSampled;
    ReferenceDraw(Sampled);

    int32_t c[4];
    VukoGpiQueryClipRect(r.hps, &c[0], &c[1], &c[2], &c[3]);
    VukoGpiSetClipRect(r.hps, r.iFirstColumn, 0, r.iLastColumn + 1, H);
    DrawFrame(r.hps, W, H, F, N, r.pChannel->Format.iFrequency, r.iFirstColumn, r.iLastColumn);
    VukoGpiSetLineType(r.hps, VUKO_LINETYPE_DEFAULT);
    const int64_t L = r.pChannel->i64Length;
    for (int64_t x = r.iFirstColumn; x <= r.iLastColumn; x++) {
        // A column's end uses the same formula as the next column's start, so no sample is skipped
        // or counted twice.
        int64_t s = x * N / W + F, e = (x + 1) * N / W + F;
        s = s < 0 ? 0 : s;
        e = e < 0 ? 0 : e;
        if (N >= 65536 * W) {
            /* Far out, columns start at the nearest multiple of 65,536
             * where a column holds eight of them, else of 4,096. */
            const int64_t q = N >= 8 * 65536 * W ? 65536 : 4096;
            // Rounds to the nearest multiple. At 70,000 samples per column from 12,345, the first
            // column 12,345..82,345 becomes 12,288..81,920.
            s = (s + q / 2) / q * q;
            e = (e + q / 2) / q * q;
        }
        const int64_t eIn = e < L ? e : L;
        if (eIn <= s || !fnAnswered(s, e)) {
            VukoGpiCopyRect(r.hps, static_cast<int32_t>(x), 0, hpsSampled, static_cast<int32_t>(x),
                            0, 1, H);
            continue;
        }
        int64_t lo = INT64_MAX, hi = INT64_MIN;
        // One square can reach 2^62, so two of them already overflow a signed 64-bit sum.
        unsigned __int128 squares = 0;
        for (int64_t p = s; p < eIn; p++) {
            const int64_t v = pfnSignal(p);
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
            squares += static_cast<unsigned __int128>(v * v);
        }
        const double rms = sqrt(static_cast<double>(squares) / static_cast<double>(eIn - s));
        Vertical(r.hps, x, Y(lo, H), Y(hi, H), 0x00FF00);
        // A column holding only the lowest sample has an RMS of 2,147,483,648, one above the
        // largest sample value, hence the cap.
        const int64_t ir = rms >= 2147483647.0 ? 2147483647 : static_cast<int64_t>(rms);
        // Limits the band to the bar. Samples 100 and 300 have an RMS of 223, so the band runs
        // from 100 to 223, not from -223. It is drawn after the bar to stay visible.
        const int64_t a = -ir > lo ? -ir : lo, b = ir < hi ? ir : hi;
        if (a <= b)
            Vertical(r.hps, x, Y(a, H), Y(b, H), 0xA8FFA8);
    }
    VukoGpiSetClipRect(r.hps, c[0], c[1], c[2], c[3]);
    VukoGpiDestroyImage(hpsSampled);
}
