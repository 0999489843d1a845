/* The worker's rendering jobs: a channel's off-screen image with the
 * editor plugin's drawing of the visible samples (VUKO_JOB_REDRAWCHANNEL),
 * the position marker (VUKO_JOB_MOVEPOSITION) and the XOR highlight of the
 * shown selection (VUKO_JOB_REDRAWSELECTION).
 *
 * Every job looks its channel up again under the channel-set list lock and
 * is dropped when the channel is gone; while it runs it holds the
 * channel-set's busy counter. Locks: the redraw takes the image lock, then
 * the request lock briefly, later the shown-regions lock alone; the marker
 * job the request lock briefly, then the image lock, then the shown
 * regions; the selection job the working regions, the shown regions, then
 * the image. The image and request locks are waited for at most 1000 ms.
 * No job sends to the interface thread: what the screen learns it learns
 * through posts. */
#ifndef VUKO_RENDER_H
#define VUKO_RENDER_H

#include <stdint.h>

#include "VukoRecords.h"

#define VUKO_SELECTION_COLOUR 0xB0B050u
#define VUKO_MARKER_COLOUR 0xFFFF00u

/* What the jobs tell the screen; each must only post. x0 < 0 invalidates
 * the whole draw window, otherwise columns x0 .. x1 (all rows). NULL
 * entries (or no table: the headless case) are skipped. */
typedef struct _VukoRenderScreen {
    void (*InvalidateChannel)(VukoChannel *pChannel, int32_t x0, int32_t x1);
    void (*PositionChanged)(VukoChannel *pChannel);
    void (*SelectionChanged)(VukoChannel *pChannel);
} VukoRenderScreen;

/* Installs the job handler in the worker and the screen's table (copied;
 * NULL: nothing is told). */
void VukoRender_Install(const VukoRenderScreen *pScreen);
/* The handler itself (the three rendering jobs; other codes are ignored). */
void VukoRender_HandleJob(int32_t iCode, void *pDataBlock);

/* Queue a job for a channel; 1 when queued (the block is freed otherwise). */
int32_t VukoRender_QueueRedraw(VukoChannel *pChannel, int32_t bFullRedraw);
int32_t VukoRender_QueueMoveMarker(VukoChannel *pChannel);
int32_t VukoRender_QueueRedrawSelection(VukoChannel *pChannel);

/* The position marker as the jobs write it (atomically). */
int64_t VukoRender_QueryPosition(const VukoChannel *pChannel);

#endif
