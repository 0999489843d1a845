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
/* Shows every header's times again (after "Show times as" changed). */
void VukoScreen_RefreshTimeTexts(void);

/* 10 font heights: first draw-window height and the page of the main
 * vertical scrolling. */
int32_t VukoScreen_QueryDefaultEditAreaHeight(void);

/* Character input of the main window (Ctrl+C/X/V, Delete, space).
 * Returns 1 when the key was used. */
int32_t VukoScreen_KeyPressed(QKeyEvent *pEvent);

/* Keys bound to actions on the active channel-set. The clipboard keys
 * (Ctrl+C, Ctrl+X, Ctrl+V, Delete) are bound at start; other modules bind
 * theirs here (the playback module the space bar, Qt::Key_Space with no
 * modifier). iKey is a Qt::Key, fsModifiers the Qt::KeyboardModifiers of
 * Shift, Ctrl and Alt that must be held. The action runs on the interface
 * thread with the channel-set list lock held, for the active channel-set
 * and its current channel (the one last pressed on, else its first; NULL
 * when it has none); keys without an active channel-set do nothing. A new
 * binding of the same key replaces the old one; NULL removes it. */
typedef void (*PFNVUKOKEYACTION)(VukoChannelSet *pActive, VukoChannel *pCurrent);
void VukoScreen_BindKey(int32_t iKey, uint32_t fsModifiers, PFNVUKOKEYACTION pfnAction);

/* Runs an entry of the processor plugin with that name on the worker, as
 * the popup menu does (VUKO_JOB_POPUPACTION), with the context (channel-set, channel, the
 * list head now); call it with the channel-set list lock held, as the key
 * actions are. 1 when queued; 0 when there is no such plugin or the job
 * could not be queued. */
int32_t VukoScreen_QueueProcessorAction(const char *pchPluginName, int32_t iEntryID,
                                        VukoChannelSet *pChannelSet, VukoChannel *pChannel);
/* The same with the edit-history step's name (NULL: the plugin's menu
 * entry text). */
int32_t VukoScreen_QueueProcessorStep(const char *pchPluginName, int32_t iEntryID,
                                      VukoChannelSet *pChannelSet, VukoChannel *pChannel,
                                      const char *pchStepName);

/* The main client window given to VukoScreen_SetMainClient, or NULL. */
QWidget *VukoScreen_QueryMainClient(void);

#endif
