/* The clipboard and its operations. The clipboard holds sample data only
 * (one element per copied channel, in channel order), never pointers to
 * channels, so it stays valid whatever happens to the channels later.
 * The operations run on the worker thread; only the element count is read
 * from the interface thread (menu conditions). */
#ifndef CLIPBOARD_OPS_H
#define CLIPBOARD_OPS_H

#include <stdint.h>

#include "VukoPlugin.h"

/* The plugin's copy of the host services table (fnInitialize). */
extern VukoPluginHelpers g_ClipboardHelpers;

int32_t ClipboardQueryElementCount(void);
void ClipboardEmpty(void);

/* What a copy takes from each channel. */
enum class ClipSource { WholeChannel, Selection };
/* What happens to the samples that were copied. */
enum class ClipMode { Copy, Cut, DeleteOnly };

/* The context's channel (bChannelSet 0) or every channel of its channel-set
 * (1). 1 on success, 0 on failure or when there is nothing to work on. */
int32_t ClipboardCopy(const VukoPopupMenuContext *pContext, int32_t bChannelSet,
                      ClipSource source, ClipMode mode, HWND hwndOwner);
int32_t ClipboardPaste(const VukoPopupMenuContext *pContext, HWND hwndOwner);

/* Whether the channel has a committed selection (menu conditions). */
int32_t ClipboardHasCommittedSelection(VukoChannel *pChannel);

#endif
