/* The waveform drawing done the slow, literal way: the grid walks every
 * millisecond between two columns and tests every period of the table in
 * order. Values must stay small enough for plain 64-bit arithmetic. */
#ifndef VUKO_WAVEFORM_REFERENCE_H
#define VUKO_WAVEFORM_REFERENCE_H

#include "VukoPlugin.h"

void ReferenceDraw(const VukoEditorDrawRequest &request);

#endif
