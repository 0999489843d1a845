/* The narrow set of screen operations that the engine uses. The program
 * installs the Qt screen's table at start; without one (tests, the job
 * runner) a headless table is used that only marks windows as created and
 * remembers the geometry it was given.
 *
 * The engine calls these through the VukoScreenHooks_ functions below,
 * which carry a request to the interface thread when the installed table
 * needs it (bNeedsInterfaceThread): creation is posted and the caller waits
 * until the posted request has run (or bWindowCreated is set); destruction
 * is sent and waited for. After the interface thread has ended every window
 * request returns at once. */
#ifndef VUKO_SCREEN_HOOKS_H
#define VUKO_SCREEN_HOOKS_H

#include <stdint.h>

#include "VukoRecords.h"

typedef struct _VukoScreenMetrics {
    int32_t iChannelSetHeaderHeight;
    int32_t iChannelHeaderHeight;
    int32_t iHScrollHeight;
    int32_t iSizerHeight;
    int32_t iDefaultEditAreaHeight;
} VukoScreenMetrics;

typedef struct _VukoScreenHooks {
    /* 1: the window functions must run on the interface thread. */
    int32_t bNeedsInterfaceThread;

    /* Any thread; no lock taken. */
    void (*QueryMetrics)(VukoScreenMetrics *pMetrics);
    int32_t (*QueryMainClientHeight)(void);
    HWND (*QueryMainClientWindow)(void);

    /* Builds the channel-set window; sets pChannelSet->bWindowCreated to 1
     * at the end, also when it failed. Must not wait for the channel-set
     * list lock before bWindowCreated is set (the requester may hold it). */
    void (*CreateNewChannelSetWindow)(VukoChannelSet *pChannelSet);
    /* Builds a channel's header panel and draw window (draw-window height
     * iDrawHeight); sets pChannel->bWindowCreated to 1 at the end. Same
     * rule about the list lock. */
    void (*CreateNewChannelWindow)(VukoChannel *pChannel, int32_t iDrawHeight);
    /* Notes the heights of the channel's draw window and header panel (0
     * for a window that does not exist), then destroys both. */
    void (*DestroyChannelWindows)(VukoChannel *pChannel, int32_t *piDrawHeight,
                                  int32_t *piHeaderHeight);
    /* Destroys the channel-set window and sets hwndChannelSet to NULL. */
    void (*DestroyChannelSetWindow)(VukoChannelSet *pChannelSet);

    /* Any thread. */
    void (*SetActiveChannelSet)(VukoChannelSet *pChannelSet);
    VukoChannelSet *(*QueryActiveChannelSet)(void);
    /* The redraw pass over changed channels and channel-sets. */
    void (*RedrawChangedChannelsAndChannelSets)(void);
    /* Moves the arm of the progress window's slider to iIncrement (0..99);
     * hwndProgress may be NULL (no progress window). */
    void (*SetSaveProgress)(HWND hwndProgress, int32_t iIncrement);
} VukoScreenHooks;

/* Installs a table (copied); NULL installs the headless table. */
void VukoScreenHooks_Install(const VukoScreenHooks *pHooks);
/* The table in use, and the headless one (to build variants in tests). */
const VukoScreenHooks *VukoScreenHooks_Query(void);
const VukoScreenHooks *VukoScreenHooks_Headless(void);
/* Geometry reported by the headless table: the metrics of a 10-pixel font
 * (header 44, channel header 30, scroll bar 16, sizer 5, edit area 100)
 * and a main client height of 600 until changed here. */
void VukoScreenHooks_SetHeadlessGeometry(const VukoScreenMetrics *pMetrics,
                                         int32_t iMainClientHeight);

/* Engine side: requests through the installed table. */
void VukoScreenHooks_QueryMetrics(VukoScreenMetrics *pMetrics);
int32_t VukoScreenHooks_QueryMainClientHeight(void);
HWND VukoScreenHooks_QueryMainClientWindow(void);
/* 1 when the caller is (or counts as) the interface thread for the table. */
int32_t VukoScreenHooks_OnInterfaceThread(void);
void VukoScreenHooks_CreateChannelSetWindow(VukoChannelSet *pChannelSet);
void VukoScreenHooks_CreateChannelWindows(VukoChannel *pChannel, int32_t iDrawHeight);
/* The windows of several channels (draw-window heights aiDrawHeights), built
 * as by VukoScreenHooks_CreateChannelWindows but with one request to the
 * interface thread for all of them. */
void VukoScreenHooks_CreateWindowsOfChannels(VukoChannel *const *apChannels,
                                             const int32_t *aiDrawHeights, int32_t iCount);
void VukoScreenHooks_DestroyChannelWindows(VukoChannel *pChannel, int32_t *piDrawHeight,
                                           int32_t *piHeaderHeight);
void VukoScreenHooks_DestroyChannelSetWindow(VukoChannelSet *pChannelSet);
void VukoScreenHooks_SetActiveChannelSet(VukoChannelSet *pChannelSet);
VukoChannelSet *VukoScreenHooks_QueryActiveChannelSet(void);
void VukoScreenHooks_Redraw(void);
void VukoScreenHooks_SetSaveProgress(HWND hwndProgress, int32_t iIncrement);

#endif
