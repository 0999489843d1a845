/* Entry ids of the clipboard plugin, for the popup menu and for callers
 * that run its actions directly through fnDoPopupMenuAction (the host's
 * keyboard commands). Every action takes a VukoPopupMenuContext:
 *
 *   Ctrl+C  CLIPBOARD_ENTRY_COPY_CHANNELSET_SELECTION when a channel of the
 *           active channel-set has a selection, else
 *           CLIPBOARD_ENTRY_COPY_WHOLE_CHANNELSET (context: the channel-set)
 *   Ctrl+X  the same with the CUT ids
 *   Ctrl+V  CLIPBOARD_ENTRY_PASTE; a clipboard of one element pastes into
 *           the context's channel (required), several elements into the
 *           channel-set's channels in order, each at its position marker
 *   Delete  CLIPBOARD_ENTRY_DELETE_CHANNELSET_SELECTION: removes the
 *           selected areas of every channel of the channel-set and leaves
 *           the clipboard as it is (not offered in the menu)
 *
 * Selected areas are the channels' shown selections (pShownRegions). */
#ifndef PROC_CLIPBOARD_IDS_H
#define PROC_CLIPBOARD_IDS_H

#define CLIPBOARD_ENTRY_COPY 1 /* submenu */
#define CLIPBOARD_ENTRY_COPY_CHANNEL_SELECTION 2
#define CLIPBOARD_ENTRY_COPY_CHANNELSET_SELECTION 3
#define CLIPBOARD_ENTRY_COPY_WHOLE_CHANNEL 4
#define CLIPBOARD_ENTRY_COPY_WHOLE_CHANNELSET 5
#define CLIPBOARD_ENTRY_CUT 7 /* submenu */
#define CLIPBOARD_ENTRY_CUT_CHANNEL_SELECTION 8
#define CLIPBOARD_ENTRY_CUT_CHANNELSET_SELECTION 9
#define CLIPBOARD_ENTRY_CUT_WHOLE_CHANNEL 10
#define CLIPBOARD_ENTRY_CUT_WHOLE_CHANNELSET 11
#define CLIPBOARD_ENTRY_PASTE 13
#define CLIPBOARD_ENTRY_DELETE_CHANNELSET_SELECTION 14

/* The progress window and its controls (objectName = id). */
#define CLIPBOARD_PROGRESS_DLG 300
#define CLIPBOARD_PROGRESS_TEXT 301
#define CLIPBOARD_PROGRESS_DOTS 302

#endif
