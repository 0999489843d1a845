/* Visible-part arithmetic, saturating in 128 bits. */
#include "VukoVisiblePart.h"

namespace {

// The limits are checked before the cast, which would otherwise drop the upper bits.
int64_t Saturate(__int128 v)
{
    if (v > INT64_MAX)
        return INT64_MAX;
    if (v < INT64_MIN)
        return INT64_MIN;
    return static_cast<int64_t>(v);
}

int32_t ClampToInt32(int64_t v)
{
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

} // namespace

// The product of two 64-bit values fits in 128 bits, so only the quotient can leave the 64-bit
// range, and that is saturated.
int64_t VukoMulDiv(int64_t a, int64_t b, int64_t c)
{
    if (c == 0)
        return 0;
    return Saturate(static_cast<__int128>(a) * b / c);
}

int64_t VukoAddSat(int64_t a, int64_t b)
{
    return Saturate(static_cast<__int128>(a) + b);
}

int64_t VukoGcd(int64_t a, int64_t b)
{
    // 1 instead of 0 lets callers divide by the result without a check.
    if (a == 0 || b == 0)
        return 1;
    // Negating in unsigned arithmetic also works for INT64_MIN, whose magnitude has no signed
    // 64-bit form.
    uint64_t x = a < 0 ? 0 - static_cast<uint64_t>(a) : static_cast<uint64_t>(a);
    uint64_t y = b < 0 ? 0 - static_cast<uint64_t>(b) : static_cast<uint64_t>(b);
    while (y != 0) {
        uint64_t r = x % y;
        x = y;
        y = r;
    }
    return x > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(x);
}

int64_t VukoClampZoom(int64_t i64Zoom)
{
    if (i64Zoom < VUKO_ZOOM_MIN)
        return VUKO_ZOOM_MIN;
    if (i64Zoom > VUKO_ZOOM_MAX)
        return VUKO_ZOOM_MAX;
    return i64Zoom;
}

// Returns a copy, so a calculation uses the same values throughout while the channel-set changes.
// Clamping keeps both zoom values at least 1, and so usable as divisors.
VukoView VukoQueryView(const VukoChannelSet *pChannelSet)
{
    VukoView View;
    View.i64ZoomPixels = VukoClampZoom(__atomic_load_n(&pChannelSet->i64ZoomPixels, __ATOMIC_RELAXED));
    View.i64ZoomSamples =
        VukoClampZoom(__atomic_load_n(&pChannelSet->i64ZoomSamples, __ATOMIC_RELAXED));
    View.i64First = __atomic_load_n(&pChannelSet->i64FirstVisibleSample, __ATOMIC_RELAXED);
    return View;
}

// Only the zoom is clamped. The first sample is stored as given, because its limit depends on the
// channel-set's length.
void VukoStoreView(VukoChannelSet *pChannelSet, const VukoView *pView)
{
    __atomic_store_n(&pChannelSet->i64ZoomPixels, VukoClampZoom(pView->i64ZoomPixels),
                     __ATOMIC_RELAXED);
    __atomic_store_n(&pChannelSet->i64ZoomSamples, VukoClampZoom(pView->i64ZoomSamples),
                     __ATOMIC_RELAXED);
    __atomic_store_n(&pChannelSet->i64FirstVisibleSample, pView->i64First, __ATOMIC_RELAXED);
}

// For 800 columns at P = 2, S = 3 this is 1200 samples.
int64_t VukoVisibleSamples(int64_t i64Width, const VukoView *pView)
{
    int64_t i64Visible = VukoMulDiv(i64Width, pView->i64ZoomSamples, pView->i64ZoomPixels);
    return i64Visible < 1 ? 1 : i64Visible;
}

int64_t VukoSampleOfColumn(int64_t x, const VukoView *pView)
{
    return VukoAddSat(VukoMulDiv(x, pView->i64ZoomSamples, pView->i64ZoomPixels), pView->i64First);
}

int64_t VukoColumnOfSample(int64_t s, const VukoView *pView)
{
    // The difference is formed in 128 bits too, as s and i64First may lie at opposite ends of the
    // range.
    return Saturate(static_cast<__int128>(s - static_cast<__int128>(pView->i64First)) *
                    pView->i64ZoomPixels / pView->i64ZoomSamples);
}

int64_t VukoClampFirstVisible(int64_t i64First, int64_t i64Visible, int64_t i64Length)
{
    // With 100 of 1000 samples visible, a first sample of 950 moves back to 900. When more is
    // visible than exists, the difference is negative and becomes 0.
    if (static_cast<__int128>(i64First) + i64Visible - 1 >= i64Length) {
        i64First = Saturate(static_cast<__int128>(i64Length) - i64Visible);
        if (i64First < 0)
            i64First = 0;
    }
    return i64First;
}

// Starting from P = 1, S = 3, the steps are S = 2, S = 1, then P = 2, 3 and so on. VukoZoomOut
// mirrors this with the roles exchanged.
void VukoZoomIn(VukoView *pView)
{
    if (pView->i64ZoomSamples > 1)
        pView->i64ZoomSamples--;
    else
        pView->i64ZoomPixels = VukoClampZoom(pView->i64ZoomPixels + 1);
}

void VukoZoomOut(VukoView *pView)
{
    if (pView->i64ZoomPixels > 1)
        pView->i64ZoomPixels--;
    else
        pView->i64ZoomSamples = VukoClampZoom(pView->i64ZoomSamples + 1);
}

int32_t VukoFitWhole(VukoView *pView, int64_t i64Width, int64_t i64Length)
{
    if (!pView || i64Width <= 0 || i64Length <= 0)
        return 0;
    // 44100 samples in 800 columns have the divisor 100, which gives P = 8 and S = 441.
    const int64_t g = VukoGcd(i64Width, i64Length);
    int64_t P = i64Width / g, S = i64Length / g;
    if (S > VUKO_ZOOM_MAX || P > VUKO_ZOOM_MAX) {
        /* One column for ceil(len / W) samples shows them all. */
        P = 1;
        // Rounding down could leave the last samples outside the window.
        S = VukoClampZoom((i64Length + i64Width - 1) / i64Width);
    }
    pView->i64ZoomPixels = P;
    pView->i64ZoomSamples = S;
    pView->i64First = 0;
    return 1;
}

VukoScrollBarState VukoScrollBarFor(int64_t i64First, int64_t i64Visible, int64_t i64Length)
{
    VukoScrollBarState State;
    // Everything is visible, so there is nothing to scroll. Returning here also keeps the divisor
    // below above 0.
    if (i64Visible >= i64Length) {
        State.iPosition = 0;
        State.iMaximum = 0;
        State.iThumbSize = 1;
        State.iThumbTotal = 0;
        return State;
    }
    // With first 450, 100 visible and length 1000, the position is 450 * 10000 / 900 = 5000 and
    // the thumb 1000.
    State.iPosition = ClampToInt32(VukoMulDiv(i64First, VUKO_SCROLL_SCALE, i64Length - i64Visible));
    State.iMaximum = VUKO_SCROLL_SCALE;
    State.iThumbSize = ClampToInt32(VukoMulDiv(i64Visible, VUKO_SCROLL_SCALE, i64Length));
    State.iThumbTotal = VUKO_SCROLL_SCALE;
    return State;
}

// Reverses the position of VukoScrollBarFor: 900 * 5000 / 10000 = 450. Both divisions truncate, so
// a round trip may land slightly lower.
int64_t VukoFirstForSliderPosition(int64_t i64Position, int64_t i64Visible, int64_t i64Length)
{
    return VukoMulDiv(i64Length - i64Visible, i64Position, VUKO_SCROLL_SCALE);
}

int64_t VukoSelectorEnd(const VukoSelectorState *pState)
{
    const int64_t i64Pixels = pState->i64Pixels == 0 ? 1 : pState->i64Pixels;
    return VukoAddSat(pState->i64First, VukoMulDiv(pState->i64Width, pState->i64Samples, i64Pixels));
}

void VukoSelectorPick(VukoSelectorState *pState, int64_t x, int64_t i64ControlWidth,
                      int32_t iButton)
{
    const int64_t R = i64ControlWidth == 0 ? 1 : i64ControlWidth;
    int64_t i64Pos = VukoMulDiv(x, pState->i64Length, R);
    if (i64Pos < 0)
        i64Pos = 0;
    if (i64Pos > pState->i64Length)
        i64Pos = pState->i64Length;
    // Must be read before i64First changes, because the end is derived from it and has to stay put
    // while the start is dragged.
    int64_t i64End = VukoSelectorEnd(pState);
    if (iButton == 1) {
        pState->i64First = i64Pos;
        // A start dragged past the end takes the end along; below, an end dragged before the start
        // does the same with the start.
        if (i64End < i64Pos)
            i64End = i64Pos;
    } else {
        i64End = i64Pos;
        if (i64Pos < pState->i64First)
            pState->i64First = i64Pos;
    }
    int64_t i64Count = i64End - pState->i64First;
    // An empty interval counts as one sample, so the zoom never gets S = 0.
    if (i64Count == 0)
        i64Count = 1;
    // For a width of 800 and 2000 samples the divisor is 400, so P = 2 and S = 5, and
    // VukoSelectorEnd gives 800 * 5 / 2 = 2000 samples again.
    const int64_t g = VukoGcd(pState->i64Width, i64Count);
    pState->i64Pixels = pState->i64Width / g;
    pState->i64Samples = i64Count / g;
}

// The top of slot k and the bottom of slot k + 1 come from the same expression, so rounding leaves
// no gap or overlap: 100 pixels for 3 channels split at 33 and 66.
void VukoChannelSlot(int64_t i64Base, int64_t i64Avail, int32_t k, int32_t n, int32_t *piBottom,
                     int32_t *piTop)
{
    // Without channels the slot has no height and lies at the base, and the division by n is
    // avoided.
    if (n <= 0) {
        *piBottom = *piTop = ClampToInt32(i64Base);
        return;
    }
    *piBottom = ClampToInt32(i64Base + i64Avail * (k - 1) / n);
    *piTop = ClampToInt32(i64Base + i64Avail * k / n);
}
