/* "Configuration of Playback plugin": a notebook with the pages "General"
 * and "Audio device", "OK" (writes the configuration file), "Cancel" and Esc
 * (the settings it opened with come back, nothing is written), "~Default"
 * (both pages back to the built-in defaults) and "~Help" (the help page's
 * playback section). Every change is stored at once; closing the window
 * writes the configuration file. Windows and controls carry their ids
 * (ProcPlaybackIDs.h) as objectName. */
#ifndef PLAYBACK_DIALOG_H
#define PLAYBACK_DIALOG_H

#include "VukoPM.h"
#include "VukoPlatform.h"

/* Modal, centred over the owner window; from any thread. */
void PlaybackRunConfigDialog(HWND hwndOwner, HMODULE hmodPlugin);

#endif
