/* The arithmetic of the visible part of a channel-set: zoom, the mapping
 * between pixel columns and samples, clamping, the scroll bar scale and the
 * mouse selector of the "Set visible part of channel-set" dialog.
 *
 * All values are signed 64-bit, divisions truncate toward zero, and every
 * product is formed in 128 bits and saturated, so no zoom or position can
 * overflow. Zoom values are kept within 1 .. 2^31. */
#ifndef VUKO_VISIBLE_PART_H
#define VUKO_VISIBLE_PART_H

#include <stdint.h>

#include "VukoRecords.h"

#define VUKO_ZOOM_MIN 1
#define VUKO_ZOOM_MAX ((int64_t)1 << 31)
#define VUKO_SCROLL_SCALE 10000

/* a * b / c, truncating, saturated to 64 bits; 0 when c is 0. */
int64_t VukoMulDiv(int64_t a, int64_t b, int64_t c);
/* a + b, saturated. */
int64_t VukoAddSat(int64_t a, int64_t b);
/* Euclid's remainder loop on the magnitudes; 1 when a or b is 0. */
int64_t VukoGcd(int64_t a, int64_t b);
int64_t VukoClampZoom(int64_t i64Zoom);

/* A channel-set's zoom and first visible sample, read once (the interface
 * thread writes them, the worker reads them while it renders). */
typedef struct _VukoView {
    int64_t i64ZoomPixels;  /* P */
    int64_t i64ZoomSamples; /* S */
    int64_t i64First;       /* F */
} VukoView;
VukoView VukoQueryView(const VukoChannelSet *pChannelSet);
void VukoStoreView(VukoChannelSet *pChannelSet, const VukoView *pView);

/* vis = W * S / P, at least 1. */
int64_t VukoVisibleSamples(int64_t i64Width, const VukoView *pView);
/* x * S / P + F */
int64_t VukoSampleOfColumn(int64_t x, const VukoView *pView);
/* (s - F) * P / S */
int64_t VukoColumnOfSample(int64_t s, const VukoView *pView);

/* The clamping rule: when F + vis - 1 >= len, F = len - vis, at least 0. */
int64_t VukoClampFirstVisible(int64_t i64First, int64_t i64Visible, int64_t i64Length);

/* Zoom buttons: "+" S - 1 while S > 1, else P + 1; "-" P - 1 while P > 1,
 * else S + 1 (within the zoom limits). */
void VukoZoomIn(VukoView *pView);
void VukoZoomOut(VukoView *pView);
/* "Fit": the zoom that shows all i64Length samples in i64Width columns
 * (P / S = W / len in lowest terms, or the nearest zoom out that still shows
 * them all when S would exceed the limit) and F = 0. False, the view
 * unchanged, without samples or columns. */
int32_t VukoFitWhole(VukoView *pView, int64_t i64Width, int64_t i64Length);

/* The channel-set scroll bar on the scale 0 .. 10000. */
typedef struct _VukoScrollBarState {
    int32_t iPosition;
    int32_t iMaximum;   /* 0 or 10000 */
    int32_t iThumbSize; /* of iThumbTotal */
    int32_t iThumbTotal;
} VukoScrollBarState;
VukoScrollBarState VukoScrollBarFor(int64_t i64First, int64_t i64Visible, int64_t i64Length);
/* F for a slider position p: (len - vis) * p / 10000. */
int64_t VukoFirstForSliderPosition(int64_t i64Position, int64_t i64Visible, int64_t i64Length);

/* The selector control of the visible-part dialog. */
typedef struct _VukoSelectorState {
    int64_t i64First;
    int64_t i64Pixels;  /* P' */
    int64_t i64Samples; /* S' */
    int64_t i64Width;   /* W', the channel-set window's width */
    int64_t i64Length;  /* len' */
} VukoSelectorState;
/* end = first + W' * S' / P' (P' of 0 counts as 1). */
int64_t VukoSelectorEnd(const VukoSelectorState *pState);
/* A pointer at x in a control R pixels wide with button 1 (start) or
 * button 2 (end) held: the new first sample and the zoom that makes the
 * interval fill the channel-set's width, in lowest terms. */
void VukoSelectorPick(VukoSelectorState *pState, int64_t x, int64_t i64ControlWidth,
                      int32_t iButton);

/* Slot k (1 .. n, counted from the bottom) of n channels in a channel-set
 * window: base + avail * (k - 1) / n up to base + avail * k / n. */
void VukoChannelSlot(int64_t i64Base, int64_t i64Avail, int32_t k, int32_t n, int32_t *piBottom,
                     int32_t *piTop);

#endif
