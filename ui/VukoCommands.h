/* The file and channel-set commands of the main menu and of the host's
 * popup entries, and the About dialog. Every command runs on the interface
 * thread, gathers the user's decisions and hands the long work to the
 * worker or the engine. hwndOwner is the main client window. */
#ifndef VUKO_COMMANDS_H
#define VUKO_COMMANDS_H

#include <stdint.h>

#include "VukoPlugin.h"

/* File, Open: the file dialog with the "Open with" list. */
void MenuSelected_Open(HWND hwndOwner);
/* Opens a file as File, Open does with the automatic plugin choice (file
 * names given on the command line, files dropped on the main window):
 * the already-opened check, then the VUKO_JOB_OPENFILE job. */
void VukoCommands_OpenFile(HWND hwndOwner, const char *pchFileName);

/* File, Save and File, Save as on the active channel-set. */
void MenuSelected_Save(HWND hwndOwner);
void MenuSelected_SaveAs(HWND hwndOwner);

/* File, New (menu items 3068 and 3069; popup entries 6002 and 6001). New
 * channel acts on the active channel-set. */
void MenuSelected_NewChannelSet(HWND hwndOwner);
void MenuSelected_NewChannel(HWND hwndOwner);

/* Popup entries 6004 and 6005, with the popup's channel-set and channel
 * (either may be NULL, or no longer listed: then nothing happens). */
void MenuSelected_DeleteChannel(HWND hwndOwner, VukoChannelSet *pChannelSet,
                                VukoChannel *pChannel);
void MenuSelected_DeleteChannelSet(HWND hwndOwner, VukoChannelSet *pChannelSet,
                                   VukoChannel *pChannel);

/* About, Quelt Wave Editor (3057): the About dialog with the animated logo,
 * owned by the main frame. */
void MenuSelected_About(HWND hwndFrame);

#endif
