/* The Qt screen: channel-set and channel windows inside the main client
 * window. The main window hands its client widget and its vertical scroll
 * bar over at start; everything below runs on the interface thread. */
#ifndef VUKO_SCREEN_H
#define VUKO_SCREEN_H

#include <stdint.h>

#include "VukoRecords.h"

class QKeyEvent;
class QScrollBar;
class QWidget;

/* Computes the metrics from the default font and installs the Qt table of
 * screen hooks (VukoScreenHooks_Install). Returns 1. */
int32_t Initialize_Screen(void);
void Uninitialize_Screen(void);

/* The main client window (parent of every channel-set window) and the
 * frame's vertical scroll bar. */
void VukoScreen_SetMainClient(QWidget *pMainClient, QScrollBar *pVerticalScrollBar);

/* Recomputes the main scroll bar and the channel-set window widths; returns
 * 1 when anything changed. */
int32_t UpdateMainClientLayout(void);
/* Stacks the channel-set windows after the main scroll position. */
void RepositionChannelSetWindows(void);

/* 10 font heights: first draw-window height and the page of the main
 * vertical scrolling. */
int32_t VukoScreen_QueryDefaultEditAreaHeight(void);

/* Character input of the main window (Ctrl+C/X/V, Delete, space).
 * Returns 1 when the key was used. */
int32_t VukoScreen_KeyPressed(QKeyEvent *pEvent);

#endif
