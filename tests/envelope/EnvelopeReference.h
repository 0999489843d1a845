/* The envelope editor's drawing done the slow, literal way: background,
 * reference lines and grid as the waveform reference draws them, then per
 * column a bar over a scan of the column's samples with its RMS band;
 * columns marked unanswered take the waveform reference's pixels. */
#ifndef VUKO_ENVELOPE_REFERENCE_H
#define VUKO_ENVELOPE_REFERENCE_H

#include <functional>

#include "VukoPlugin.h"

/* pfnAnswered(s, e): whether the peaks of [s, e) are available. */
void ReferenceEnvelopeDraw(const VukoEditorDrawRequest &Request,
                           VukoSample (*pfnSignal)(int64_t),
                           const std::function<bool(int64_t, int64_t)> &fnAnswered);

#endif
