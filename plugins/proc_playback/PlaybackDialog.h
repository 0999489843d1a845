/* "Configuration of Playback plugin": a notebook with the pages "General"
 * and "DART", "~Default" (both pages back to the built-in defaults) and
 * "~Help". Every change is stored at once; closing the dialog writes the
 * configuration file. Windows and controls carry their ids
 * (ProcPlaybackIDs.h) as objectName. */
#ifndef PLAYBACK_DIALOG_H
#define PLAYBACK_DIALOG_H

#include "VukoPM.h"
#include "VukoPlatform.h"

/* Modal, centred over the owner window; from any thread. */
void PlaybackRunConfigDialog(HWND hwndOwner, HMODULE hmodPlugin);

#endif
