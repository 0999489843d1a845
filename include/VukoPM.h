/* Window-system services of the platform layer (libvukoplatform.so), the
 * part that needs no Qt header: window handles, the interface-thread
 * bridge, message boxes, system values and off-screen images.
 * Coordinates of images are pixels, origin at the lower left, y up. */
#ifndef VUKO_PM_H
#define VUKO_PM_H

#include <stdint.h>

#include <functional>

/* A window handle is an opaque QWidget pointer; NULL is the desktop. */
typedef void *HWND;
#define HWND_DESKTOP ((HWND)0)

/* ---- interface-thread bridge ------------------------------------------ */

/* The interface thread is the thread that called VukoInitInterfaceThread
 * (the main thread, running the Qt event loop). */
void VukoInitInterfaceThread(void);
int32_t VukoIsInterfaceThread(void);
/* After this, sends return 0 at once and posts are dropped (shutdown). */
void VukoEndInterfaceThread(void);
int32_t VukoInterfaceThreadEnded(void);

/* Post: runs fn later on the interface thread, in posting order (also when
 * posted on the interface thread itself). Before VukoInitInterfaceThread
 * (headless runs without an interface thread) posts and sends are direct
 * calls on the calling thread. */
void VukoPostToInterface(std::function<void()> fn);
/* Send: runs fn on the interface thread and returns its result; a direct
 * call on the interface thread; 0 at once after the interface ended. */
intptr_t VukoSendToInterface(std::function<intptr_t()> fn);
/* Runs queued sends; called by waits on the interface thread. */
void VukoServeSends(void);

/* ---- message boxes ----------------------------------------------------- */

#define VUKO_MB_OK 0x0000
#define VUKO_MB_YESNO 0x0004
#define VUKO_MB_QUERY 0x0010
#define VUKO_MB_WARNING 0x0020
#define VUKO_MB_INFORMATION 0x0030
#define VUKO_MB_ERROR 0x0040
#define VUKO_MB_MOVEABLE 0x4000

#define VUKO_MBID_OK 1
#define VUKO_MBID_CANCEL 2
#define VUKO_MBID_YES 6
#define VUKO_MBID_NO 7
#define VUKO_MBID_ERROR 0xffff

/* Modal message box from any thread; returns the pressed button, or
 * VUKO_MBID_ERROR when no box can be shown (no Qt application, interface
 * ended). Qt's boxes are always movable; VUKO_MB_MOVEABLE changes nothing.
 * The box is named "VukoMessageBox", its buttons "OK", "Yes", "No". */
int32_t VukoMessageBox(HWND hwndOwner, const char *pchText, const char *pchCaption,
                       uint32_t flStyle);

/* A hook that answers message boxes instead of showing them (headless job
 * runner); NULL restores the real boxes. */
typedef int32_t (*PFNVUKOMESSAGEBOXHOOK)(HWND hwndOwner, const char *pchText,
                                         const char *pchCaption, uint32_t flStyle);
void VukoSetMessageBoxHook(PFNVUKOMESSAGEBOXHOOK pfnHook);

/* How many message boxes and dialogs (VukoRunDialog) have been asked for
 * so far, shown or answered by a hook: a caller sees whether a plugin told
 * the user something. */
uint32_t VukoQueryUserMessageCount(void);

/* ---- help ---------------------------------------------------------------- */

/* Sections of the program's help page that dialogs open with their Help
 * buttons. */
#define VUKO_HELP_INDEX "index"
#define VUKO_HELP_KEYS "keys"
#define VUKO_HELP_CONFIGURATION "configuration"
#define VUKO_HELP_PLAYBACK "playback"
#define VUKO_HELP_VISIBLE_PART "visiblepart"

/* Shows the help page at a section, from any thread (posted to the
 * interface thread). Nothing happens until the program has installed the
 * window that shows it (headless runs, tests of a plugin alone). */
typedef void (*PFNVUKOSHOWHELP)(const char *pchSection);
void VukoSetHelpHandler(PFNVUKOSHOWHELP pfnShow);
void VukoShowHelp(const char *pchSection);

/* ---- system values, colours, default font ------------------------------ */

#define VUKO_SV_CXVSCROLL 1     /* width of a vertical scroll bar */
#define VUKO_SV_CYHSCROLL 2     /* height of a horizontal scroll bar */
#define VUKO_SV_CXDLGFRAME 3
#define VUKO_SV_CYDLGFRAME 4
#define VUKO_SV_CYTITLEBAR 5
#define VUKO_SV_CXSCREEN 6
#define VUKO_SV_CYSCREEN 7
int32_t VukoQuerySysValue(int32_t iValue);

#define VUKO_SYSCLR_BUTTONLIGHT 1
#define VUKO_SYSCLR_BUTTONMIDDLE 2
#define VUKO_SYSCLR_BUTTONDARK 3
#define VUKO_SYSCLR_DIALOGBACKGROUND 4
#define VUKO_SYSCLR_ENTRYFIELD 5
#define VUKO_SYSCLR_WINDOWTEXT 6
/* RRGGBB */
uint32_t VukoQuerySysColor(int32_t iColor);

/* The default font "8.Helv": the desktop's sans-serif face at 8 points.
 * Height in pixels (ascent + descent) and the width of a text. */
int32_t VukoQueryDefaultFontHeight(void);
int32_t VukoQueryTextWidth(const char *pchText);

/* ---- off-screen images (in place of memory presentation spaces) -------- */

typedef struct VukoImageRec *HPS;

#define VUKO_FM_OVERPAINT 0
#define VUKO_FM_XOR 1

#define VUKO_LINETYPE_DEFAULT 0 /* solid */
#define VUKO_LINETYPE_DOT 1
#define VUKO_LINETYPE_SHORTDASH 2
#define VUKO_LINETYPE_DASHDOT 3
#define VUKO_LINETYPE_DOUBLEDOT 4
#define VUKO_LINETYPE_LONGDASH 5
#define VUKO_LINETYPE_DASHDOUBLEDOT 6
#define VUKO_LINETYPE_SOLID 7

/* Any thread may create, draw into and destroy an image it holds. */
HPS VukoGpiCreateImage(int32_t iWidth, int32_t iHeight);
void VukoGpiDestroyImage(HPS hps);
int32_t VukoGpiQuerySize(HPS hps, int32_t *piWidth, int32_t *piHeight);
void VukoGpiSetColor(HPS hps, uint32_t ulRGB);
void VukoGpiSetMix(HPS hps, int32_t iMix);
void VukoGpiSetLineType(HPS hps, int32_t iLineType);
void VukoGpiMove(HPS hps, int32_t x, int32_t y);
/* Line from the current position to (x, y), both ends drawn; (x, y) becomes
 * the current position. */
void VukoGpiLine(HPS hps, int32_t x, int32_t y);
/* Box between the current position and the corner (x, y), both inclusive;
 * outline or filled. */
void VukoGpiBox(HPS hps, int32_t x, int32_t y, int32_t bFill);
/* Clip to x0 <= x < x1, y0 <= y < y1 (lines, boxes and copies into the
 * image). Query returns the current clip (the whole image when none is set)
 * so that a caller can restore it; reset removes the clip. */
void VukoGpiSetClipRect(HPS hps, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void VukoGpiQueryClipRect(HPS hps, int32_t *px0, int32_t *py0, int32_t *px1, int32_t *py1);
void VukoGpiResetClip(HPS hps);
/* Copies w x h pixels from (xSrc, ySrc) of hpsSrc to (xDst, yDst) of hpsDst
 * (lower-left corners); hpsSrc may be hpsDst. */
void VukoGpiCopyRect(HPS hpsDst, int32_t xDst, int32_t yDst, HPS hpsSrc, int32_t xSrc,
                     int32_t ySrc, int32_t w, int32_t h);
/* RRGGBB of one pixel (tests, checks); VUKO_GPI_PEL_ERROR outside. */
#define VUKO_GPI_PEL_ERROR 0xffffffffu
uint32_t VukoGpiQueryPel(HPS hps, int32_t x, int32_t y);

#endif
