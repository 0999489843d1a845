/* The playback plugin's popup entries and their actions: playing a channel
 * or a channel-set, whole or its selected area, and stopping. */
#ifndef PLAYBACK_ACTIONS_H
#define PLAYBACK_ACTIONS_H

#include <stdint.h>

#include "VukoPlugin.h"

/* The host services, copied by fnInitialize. */
extern VukoPluginHelpers g_PlaybackHelpers;

int32_t PlaybackGetPopupMenuEntries(int32_t iEntryID, VukoPopupMenuContext *pContext,
                                    int32_t *piCount, VukoPopupMenuEntry **ppEntries);
void PlaybackFreePopupMenuEntries(int32_t iCount, VukoPopupMenuEntry *pEntries);
int32_t PlaybackDoPopupMenuAction(int32_t iEntryID, VukoPopupMenuContext *pContext,
                                  HWND hwndOwner);

/* The plugin's message boxes: modal, owned by the desktop, OK, warning
 * icon; the text is logged first. */
void PlaybackErrorMsg(const char *pchMessage);
void PlaybackWarningMsg(const char *pchMessage);

#endif
