/* The interface thread's main window: the frame "Vuko - The Quelt Wave
 * Editor" with its menu bar and vertical scroll bar, and the client window
 * on which the channel-set windows are stacked. The interface thread is the
 * thread that runs the Qt event loop (the main thread); everything here
 * runs on it. */
#ifndef VUKO_MAIN_WINDOW_H
#define VUKO_MAIN_WINDOW_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "VukoPM.h"

class QWidget;

/* Program-wide values. */
extern const char *const pchVukoProgramTitle;   /* "Vuko - The Quelt Wave Editor" */
extern const char *const pchVukoProgramVersion; /* VUKO_VERSION_TEXT */
extern const char *const pchVukoBuildDate;
extern const char *const pchVukoBuildTime;

/* The start of the interface thread (the thread that called
 * VukoInitInterfaceThread before the modules were initialised): creates the
 * frame and its client, restores the saved position, keeps the frame on the
 * screen and shows it. Returns 1 when the window is shown. */
int32_t VukoMainWindow_Create(void);
/* The end of the interface thread, after its event loop: window requests
 * from other threads return at once from now on; the frame is destroyed. */
void VukoMainWindow_Destroy(void);

/* NULL while there is no main window. */
HWND VukoMainWindow_QueryFrame(void);
HWND VukoMainWindow_QueryClient(void);
QWidget *VukoMainWindow_QueryFrameWidget(void);

/* The frame's title: the program title followed by the suffix (NULL: none). */
void VukoMainWindow_SetTitle(const char *pchSuffix);

/* The start-up message: posts the loading of the plugins behind the "Loading
 * Plugins..." dialog. Afterwards the files given here are opened as
 * File, Open does with the automatic plugin choice. */
void VukoMainWindow_PostStartUp(void);
void VukoMainWindow_SetFilesToOpen(const std::vector<std::string> &aFileNames);
/* The plugin directory to load from; empty: "Plugins" beside the
 * executable (tests use their own). */
void VukoMainWindow_SetPluginDirectory(const std::string &strDirectory);
/* 1 once the loading dialog has ended. */
int32_t VukoMainWindow_PluginsLoaded(void);

/* A menu command (menu bar, plugin items, popup ids 6000 to 6999) as the
 * client window handles it. Returns 1 when the id was handled. */
int32_t VukoMainWindow_Command(int32_t iCommandID);

/* Centres a dialog over a window (the main frame when pOver is NULL):
 * x = window x + (window width - dialog width) / 2, likewise y. */
void VukoCentreDialog(QWidget *pDialog, QWidget *pOver);

#endif
