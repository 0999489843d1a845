/* Ids of the volume changer's popup entries and of its "Change volume"
 * dialog controls (each control's objectName is its id as decimal text).
 * Callers that drive the plugin without a user (the job runner) call
 * fnDoPopupMenuAction with an entry id below and answer the dialog through
 * VukoSetDialogHook: fill VOLUME_CTRL_PERCENT, set VOLUME_CTRL_MAXIMIZE and
 * return VOLUME_CTRL_OK. */
#ifndef PROC_VOLUME_IDS_H
#define PROC_VOLUME_IDS_H

/* Popup entries (iEntryID). */
#define VOLUME_ENTRY_CHANGE_VOLUME 1 /* submenu */
#define VOLUME_ENTRY_OF_CHANNEL 2
#define VOLUME_ENTRY_OF_CHANNELSET 3
#define VOLUME_ENTRY_SPECIAL 4 /* no action behind it */
#define VOLUME_ENTRY_TESTS 5   /* submenu */
#define VOLUME_ENTRY_WRITE_TEST 6
#define VOLUME_ENTRY_INSERT_TEST 7
#define VOLUME_ENTRY_DELETE_TEST 8

/* Dialog and controls. */
#define VOLUME_DLG 1000
#define VOLUME_CTRL_CHANGING_LABEL 1001
#define VOLUME_CTRL_NAME_LABEL 1002
#define VOLUME_CTRL_SLIDER 1004
#define VOLUME_CTRL_SET_LABEL 1005
#define VOLUME_CTRL_PERCENT 1006
#define VOLUME_CTRL_PERCENT_SIGN 1007
#define VOLUME_CTRL_OK 1008
#define VOLUME_CTRL_CANCEL 1009
#define VOLUME_CTRL_MAXIMIZE 1010

/* Window position key under application "Vuko". */
#define VOLUME_DLG_POSITION_KEY "ProcessorPlugin_VolumeChanger_NormalWndPP"

#endif
