/* The program's windows as a user reaches them: the channel-set and draw
 * windows by their ids, the mouse on a draw window, and waiting until the
 * worker and the event loop have finished what was asked. The test thread
 * is the interface thread. */
#ifndef E2E_WINDOWS_H
#define E2E_WINDOWS_H

#include <stdint.h>

#include "VukoRecords.h"

class QWidget;

/* Every job queued so far has run and what it posted is done. */
void Settle();

QWidget *ChannelSetWindow(VukoChannelSet *pSet);
/* A child by id inside a window (recursive); NULL when there is none. */
QWidget *ChildOf(QWidget *pWindow, int32_t iID);
QWidget *DrawWindow(VukoChannel *pChannel);

/* A drag with button 1 from column x0 to x1 in steps past the drag
 * distance, and a plain click, both at half the height. */
void Drag(QWidget *pDraw, int x0, int x1);
void ClickAt(QWidget *pDraw, int x);

/* Clicks the set's "-" zoom button until its first channel's draw window
 * shows the whole set (at most 1000 clicks); true when it does. */
bool ZoomOutUntilAllShows(VukoChannelSet *pSet);

#endif
