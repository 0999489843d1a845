/* Ids of the playback plugin's popup entries and of its configuration
 * notebook (each window and control carries its id as decimal text in its
 * objectName). Callers that drive the plugin without a user (the job
 * runner, the space bar) call fnDoPopupMenuAction with an entry id below. */
#ifndef PROC_PLAYBACK_IDS_H
#define PROC_PLAYBACK_IDS_H

#define PLAYBACK_PLUGIN_NAME "Playback plugin"

/* Popup entries (iEntryID). */
#define PLAYBACK_ENTRY_PLAY 1 /* submenu */
#define PLAYBACK_ENTRY_SELECTED_CHANNEL 2
#define PLAYBACK_ENTRY_SELECTED_CHANNELSET 3
#define PLAYBACK_ENTRY_WHOLE_CHANNEL 4
#define PLAYBACK_ENTRY_WHOLE_CHANNELSET 5
#define PLAYBACK_ENTRY_STOP 7
/* Not in the menu (the space bar): the channel-set from each channel's
 * position marker to its end, from the start when the marker is at the end. */
#define PLAYBACK_ENTRY_FROM_MARKER_CHANNELSET 8

/* "Configuration of Playback plugin" and its notebook. */
#define PLAYBACK_DLG_CONFIG 1100
#define PLAYBACK_CTRL_DEFAULT 1101
#define PLAYBACK_CTRL_HELP 1102
#define PLAYBACK_CTRL_NOTEBOOK 1134
#define PLAYBACK_CTRL_OK 1145
#define PLAYBACK_CTRL_CANCEL 1146

/* Page "General" ("General Configuration Dialog"). */
#define PLAYBACK_DLG_GENERAL 1104
#define PLAYBACK_CTRL_DRIVER_LABEL 1105
#define PLAYBACK_CTRL_DRIVER 1106
#define PLAYBACK_CTRL_FREQ_LABEL 1107
#define PLAYBACK_CTRL_FREQ 1108
#define PLAYBACK_CTRL_BITS_LABEL 1109
#define PLAYBACK_CTRL_BITS 1110
#define PLAYBACK_CTRL_CHANNELS_LABEL 1111
#define PLAYBACK_CTRL_CHANNELS 1112
#define PLAYBACK_CTRL_ALWAYS_CONVERT 1113
#define PLAYBACK_CTRL_SLOW_MACHINE 1114
#define PLAYBACK_CTRL_GENERAL_STATUS 1115

/* Page "Audio device" (the "DART Configuration Dialog" of old). */
#define PLAYBACK_DLG_DART 1136
#define PLAYBACK_CTRL_DEVICE_LABEL 1137
#define PLAYBACK_CTRL_DEVICE 1138
#define PLAYBACK_CTRL_SHARED 1139
#define PLAYBACK_CTRL_NUMBUFS_LABEL 1140
#define PLAYBACK_CTRL_NUMBUFS 1141
#define PLAYBACK_CTRL_BUFSIZE_LABEL 1142
#define PLAYBACK_CTRL_BUFSIZE 1143
#define PLAYBACK_CTRL_DART_STATUS 1144

#endif
