/* The waveform drawing done the slow, literal way: the grid walks every
 * millisecond between two columns and tests every period of the table in
 * order. Values must stay small enough for plain 64-bit arithmetic. */
#ifndef VUKO_WAVEFORM_REFERENCE_H
#define VUKO_WAVEFORM_REFERENCE_H

#include "VukoPlugin.h"

void ReferenceDraw(const VukoEditorDrawRequest &request);

/* The grid: a line in `type` every `period` milliseconds from zoom level
 * `level` on; the first row that matches a millisecond draws it. */
struct ReferenceGridRow {
    int64_t period;
    int32_t level;
    int32_t type;
};
extern const ReferenceGridRow aReferenceGridRows[6];
/* The zoom level, 1 to 6, at pph pixels an hour and pps pixels a second. */
int32_t ReferenceGridLevel(float pph, float pps);

#endif
