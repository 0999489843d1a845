/* Zoom by halves and doubles, zoom to a range, the scale text. */
#include "VukoZoom.h"

#include <stdio.h>

namespace {

// Pixels and samples form one ratio; dividing both by their common divisor leaves the scale
// unchanged and keeps the terms small for the limit checks.
void Reduce(VukoView *pView)
{
    const int64_t g = VukoGcd(pView->i64ZoomPixels, pView->i64ZoomSamples);
    if (g > 1) {
        pView->i64ZoomPixels /= g;
        pView->i64ZoomSamples /= g;
    }
}

bool WithinLimits(const VukoView &View)
{
    return View.i64ZoomPixels >= VUKO_ZOOM_MIN && View.i64ZoomPixels <= VUKO_ZOOM_MAX &&
           View.i64ZoomSamples >= VUKO_ZOOM_MIN && View.i64ZoomSamples <= VUKO_ZOOM_MAX;
}

std::string Number(double d)
{
    char ach[32];
    snprintf(ach, sizeof(ach), "%.3g", d);
    return ach;
}

} // namespace

int32_t VukoZoomByTwo(VukoView *pView, int32_t bIn, int64_t i64Anchor, int64_t x)
{
    VukoView View = *pView;
    /* In: half the samples per pixel, out: twice as many. */
    if (bIn) {
        // Halving an even term or doubling the other one keeps the ratio exact in whole numbers:
        // 1:4 zooms in to 1:2, then 1:1, then 2:1.
        if (View.i64ZoomSamples % 2 == 0)
            View.i64ZoomSamples /= 2;
        else
            View.i64ZoomPixels *= 2;
    } else {
        if (View.i64ZoomPixels % 2 == 0)
            View.i64ZoomPixels /= 2;
        else
            View.i64ZoomSamples *= 2;
    }
    Reduce(&View);
    if (!WithinLimits(View))
        return 0;
    // The first sample lies x columns before the anchor. With the anchor 1000 in column 100 and a
    // new zoom of 1:2 this gives 1000 - 200 = 800.
    View.i64First = VukoAddSat(i64Anchor, -VukoMulDiv(x, View.i64ZoomSamples, View.i64ZoomPixels));
    if (View.i64First < 0)
        View.i64First = 0;
    *pView = View;
    return 1;
}

int32_t VukoZoomToRange(VukoView *pView, int64_t iWidth, int64_t i64First, int64_t i64Last)
{
    if (iWidth <= 0 || i64Last < i64First || i64First < 0)
        return 0;
    VukoView View = *pView;
    View.i64ZoomPixels = iWidth;
    // Both ends belong to the range, hence the + 1: samples 0 to 1599 in 800 pixels give 800:1600,
    // reduced to 1:2.
    View.i64ZoomSamples = i64Last - i64First + 1;
    Reduce(&View);
    View.i64ZoomPixels = VukoClampZoom(View.i64ZoomPixels);
    View.i64ZoomSamples = VukoClampZoom(View.i64ZoomSamples);
    View.i64First = i64First;
    *pView = View;
    return 1;
}

std::string VukoZoomScaleText(const VukoView *pView, int32_t iFrequency)
{
    const double dPixels = static_cast<double>(pView->i64ZoomPixels);
    const double dSamples = static_cast<double>(pView->i64ZoomSamples);
    if (dPixels > dSamples)
        return Number(dPixels / dSamples) + " px / sample";
    const double dPerPixel = dSamples / dPixels;
    if (iFrequency <= 0)
        return "1 px = " + Number(dPerPixel) + (dPerPixel == 1 ? " sample" : " samples");
    // 441 samples per pixel at 44100 give 0.01 s, printed as "10 ms". Scales finer than a
    // millisecond per pixel fall through to the sample count.
    const double dSeconds = dPerPixel / iFrequency;
    if (dSeconds >= 1)
        return "1 px = " + Number(dSeconds) + " s";
    if (dSeconds >= 0.001)
        return "1 px = " + Number(dSeconds * 1000) + " ms";
    return "1 px = " + Number(dPerPixel) + (dPerPixel == 1 ? " sample" : " samples");
}
