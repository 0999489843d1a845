/* Zoom steps that reach the whole file: halving or doubling the samples
 * per pixel around a sample kept in its column, zooming to a range, and
 * the zoom's readable scale ("1 px = 2.5 s", "4 px / sample"). Zoom values
 * stay within VUKO_ZOOM_MIN .. VUKO_ZOOM_MAX in lowest terms. */
#ifndef VUKO_ZOOM_H
#define VUKO_ZOOM_H

#include <stdint.h>

#include <string>

#include "VukoVisiblePart.h"

/* Halves (bIn) or doubles the samples per pixel; the sample i64Anchor stays
 * in column x (the first visible sample never below 0). 0 when the zoom
 * is at its limit and nothing changed. */
int32_t VukoZoomByTwo(VukoView *pView, int32_t bIn, int64_t i64Anchor, int64_t x);

/* The samples i64First .. i64Last fill a window iWidth pixels wide. 0 for
 * an empty range or width. */
int32_t VukoZoomToRange(VukoView *pView, int64_t iWidth, int64_t i64First, int64_t i64Last);

/* "1 px = 2.5 s", "1 px = 20 ms", "1 px = 1 sample" or "4 px / sample" at
 * the frequency (without a frequency, samples only). */
std::string VukoZoomScaleText(const VukoView *pView, int32_t iFrequency);

#endif
