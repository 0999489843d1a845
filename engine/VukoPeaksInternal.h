/* Between the peak store (VukoPeaks.cpp) and the range query
 * (VukoPeaksQuery.cpp). */
#ifndef VUKO_PEAKS_INTERNAL_H
#define VUKO_PEAKS_INTERNAL_H

#include <memory>

#include "VukoPeaksFile.h"
#include "VukoPlugin.h"

/* The summary (complete or being built) of a handle's stream; NULL when
 * there is none. */
std::shared_ptr<VukoStreamSummary> VukoPeaks_SummaryOf(const VukoOpenHandle *pHandle);
/* A summaries-only query of pChannel could not be answered from the
 * handle's summary: the channel is told when more of it arrives. */
void VukoPeaks_NoteMissed(const VukoOpenHandle *pHandle, VukoChannel *pChannel);
/* A summary file turned out corrupt while it was used: it is deleted and
 * the stream summarised again. */
void VukoPeaks_NoteCorrupt(const VukoOpenHandle *pHandle);

#endif
