/* The ids of the program's windows and controls. Each widget carries its id
 * as decimal text in its objectName (VukoIdName), which tests and
 * accessibility tools use to find it. */
#ifndef VUKO_WIDGET_IDS_H
#define VUKO_WIDGET_IDS_H

#include <QString>

#include <stdint.h>

enum : int32_t {
    VUKO_ID_OK = 1,       /* the OK button of a dialog */
    VUKO_ID_MENU_BAR = 1, /* the main frame's menu bar */

    /* "Loading Plugins..." */
    VUKO_ID_LOADING_DLG = 3050,
    VUKO_ID_LOADING_TEXT = 3051,
    VUKO_ID_LOADING_INFO = 3052,

    /* "About" */
    VUKO_ID_ABOUT_DLG = 3062,
    VUKO_ID_ABOUT_LOGO = 3063,
    VUKO_ID_ABOUT_TITLE = 3064,
    VUKO_ID_ABOUT_VERSION = 3065,
    VUKO_ID_ABOUT_DATE = 3066,

    /* "Create New Channel-Set" */
    VUKO_ID_NEWSET_DLG = 3072,
    VUKO_ID_NEWSET_CREATE = 3073,
    VUKO_ID_NEWSET_GENERAL = 3075,
    VUKO_ID_NEWSET_FORMAT = 3076,
    VUKO_ID_NEWSET_NAME_LABEL = 3077,
    VUKO_ID_NEWSET_NAME = 3078,
    VUKO_ID_NEWSET_CHANNELS_LABEL = 3079,
    VUKO_ID_NEWSET_CHANNELS = 3080,
    VUKO_ID_NEWSET_FREQUENCY_LABEL = 3081,
    VUKO_ID_NEWSET_FREQUENCY = 3082,
    VUKO_ID_NEWSET_BITS_LABEL = 3083,
    VUKO_ID_NEWSET_BITS = 3084,
    VUKO_ID_NEWSET_SIGNED_LABEL = 3085,
    VUKO_ID_NEWSET_SIGNED = 3086,
    VUKO_ID_NEWSET_CANCEL = 3093,

    /* "Saving..." */
    VUKO_ID_SAVING_DLG = 3087,
    VUKO_ID_SAVING_TEXT = 3088,
    VUKO_ID_SAVING_SLIDER = 3090,

    /* "Vuko Configuration" and its "Cache" page */
    VUKO_ID_CONFIG_DLG = 3110,
    VUKO_ID_CONFIG_NOTEBOOK = 3111,
    VUKO_ID_CONFIG_UNDO = 3112,
    VUKO_ID_CONFIG_DEFAULT = 3113,
    VUKO_ID_CONFIG_HELP = 3114,
    VUKO_ID_CACHE_USE = 3115,
    VUKO_ID_CACHE_GROUP = 3116,
    VUKO_ID_CACHE_PAGE_SIZE_LABEL = 3117,
    VUKO_ID_CACHE_PAGES_LABEL = 3118,
    VUKO_ID_CACHE_TOTAL_LABEL = 3119,
    VUKO_ID_CACHE_TOTAL = 3120,
    VUKO_ID_CACHE_BYTES_LABEL = 3121,
    VUKO_ID_CACHE_PAGES = 3122,
    VUKO_ID_CACHE_PAGE_SIZE = 3123,

    /* A channel-set window's children */
    VUKO_ID_SET_HEADER = 5000,
    VUKO_ID_SET_NAME = 5001,
    VUKO_ID_SET_FORMAT = 5002,
    VUKO_ID_SET_LENGTH = 5003,
    VUKO_ID_SET_ZOOM = 5004,
    VUKO_ID_SET_ZOOM_IN = 5005,
    VUKO_ID_SET_ZOOM_OUT = 5006,
    VUKO_ID_SET_VISIBLE_PART = 5007,
    VUKO_ID_SET_POINTER = 5008,
    VUKO_ID_SET_WORK_WITH_SET = 5009,
    VUKO_ID_SET_SCROLL_BAR = 5010,
    VUKO_ID_SET_SIZER = 5011,
    VUKO_ID_SET_FIT = 5012,

    /* A channel's windows: these plus the channel id */
    VUKO_ID_CHANNEL_HEADER = 5100,
    VUKO_ID_CHANNEL_NAME = 5200,
    VUKO_ID_CHANNEL_SELECTION = 5300,
    VUKO_ID_CHANNEL_POSITION = 5400,
    VUKO_ID_CHANNEL_DRAW = 5500,
};

/* The objectName of the widget with this id. */
inline QString VukoIdName(int32_t iID) { return QString::number(iID); }

#endif
