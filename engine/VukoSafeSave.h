/* The safe save of a channel-set: a temporary file beside the target,
 * written by the export plugin on the worker thread, synced and renamed over
 * the target; the channel-sets that read the target close it for the
 * replace and read it again after (rebuilt when they now read the saved
 * file). A failure at any step leaves the target as it was. */
#ifndef VUKO_SAFE_SAVE_H
#define VUKO_SAFE_SAVE_H

#include <stddef.h>
#include <stdint.h>

#include "VukoPlugin.h"
#include "VukoWorker.h"

/* The worker dismisses the progress window of a save through this hook (the
 * interface thread, waiting in it, then destroys it) as soon as writing
 * has ended. */
typedef void (*PFNVUKODISMISSPROGRESS)(HWND hwndProgress);
void VukoSafeSave_SetProgressDismissHook(PFNVUKODISMISSPROGRESS pfnHook);

/* The temporary file of a save, in the directory of the file the target
 * names (for a target that is a symbolic link, the file it leads to, which
 * the save replaces; the current directory for a bare name): unnamed
 * (O_TMPFILE) where the file system allows it, so a killed save leaves
 * nothing behind, else a new file "VukoTemp." plus a random suffix created
 * exclusively. It gets the replaced file's owner, group and permissions
 * (never setuid or setgid) only when it replaces it. Only a regular file
 * that the user may write, or a name that does not exist yet, is replaced.
 * 1 with the path that the export plugin writes through in the buffer
 * (/proc/self/fd/N for an unnamed file); 0 when there is none: then
 * VukoSafeSave_ReportNoTempFile tells the user, naming the target or its
 * directory and the reason (not a regular file, read-only, permission
 * denied, ...); call it after letting go of the list lock. */
int32_t VukoSafeSave_CreateTempFile(const char *pchTargetFileName, char *pchTempFileName,
                                    size_t cbTempFileName);
void VukoSafeSave_ReportNoTempFile(void);
/* Drops a temporary file that will not be used (its export handle is
 * closed already). */
void VukoSafeSave_DropTempFile(const char *pchTempFileName);
/* The first steps of a save on the calling thread: creates the temporary
 * file and the export handle on it (the plugin may ask for settings).
 * 1 with both; 0 when the plugin refused (it has told the user) or the
 * temporary file cannot be created ("Could not create file!\n" in the error
 * box); nothing is left behind then. */
int32_t VukoSafeSave_Begin(HWND hwndOwner, VukoChannelSet *pChannelSet,
                           const char *pchTargetFileName, VukoPluginDesc *pExportPlugin,
                           char *pchTempFileName, size_t cbTempFileName,
                           void **ppExportHandle);
/* Queues the save job for an export handle created on the temporary file.
 * 1 when queued; otherwise 0 after the export handle was closed and the
 * temporary file deleted. */
int32_t VukoSafeSave_Queue(VukoChannelSet *pChannelSet, VukoPluginDesc *pExportPlugin,
                           void *pExportHandle, const char *pchTempFileName,
                           const char *pchTargetFileName, HWND hwndProgress);
/* Before a save: a save over the channel-set's own file that another
 * program changed since it was opened (or last saved here) asks "<name>
 * was changed by another program since it was opened. Overwrite it?"; and
 * every other channel-set with unsaved changes whose file name will name
 * the saved file (the target's directory entry, reached through any links)
 * would be reloaded from it, so the user is asked first. 1 go on, 0 the user said No, VUKO_SAVE_CONFIRM_BUSY when called on
 * the interface thread while the list lock is busy (try again later). */
#define VUKO_SAVE_CONFIRM_BUSY (-1)
int32_t VukoSafeSave_ConfirmOverOpenFiles(HWND hwndOwner, VukoChannelSet *pSavedChannelSet,
                                          const char *pchTargetFileName);

/* 1 when pchTargetFileName names the channel-set's own file and that file
 * is not the one it opened or last saved (device, inode, size or
 * modification time differ). */
int32_t VukoSafeSave_ChangedOnDisk(VukoChannelSet *pChannelSet, const char *pchTargetFileName);

/* The save job VUKO_JOB_SAVECHANNELSET, on the worker thread. */
void VukoSafeSave_Run(VukoJobSaveChannelSet *pJob);
/* A save job dropped at quit: its export handle is closed and its
 * temporary file deleted. */
void VukoSafeSave_Discard(VukoJobSaveChannelSet *pJob);

#endif
