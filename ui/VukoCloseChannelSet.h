/* Closing a channel-set as a user expects: File, Close and the popup's
 * Delete, Channel-Set stop a playback of it and close it, instead of
 * refusing while it plays. */
#ifndef VUKO_CLOSE_CHANNEL_SET_H
#define VUKO_CLOSE_CHANNEL_SET_H

#include "VukoPlugin.h"

/* Whether the playback plugin is playing now. */
bool VukoPlayback_IsPlaying(void);

/* Deletes the channel-set (its file handle closed): when it is in use, a
 * running playback is stopped and the deletion tried again for a while
 * from the event loop; only a channel-set that stays in use is reported
 * ("...currently in use..."). Interface thread. */
void VukoCloseChannelSet_Delete(VukoChannelSet *pChannelSet);

/* File, Close: the active channel-set; asks only when it has unsaved
 * changes. */
void VukoCloseChannelSet_CloseActive(HWND hwndOwner);

#endif
