/* The channel-set list: creating, deleting and moving channel-sets and
 * channels, building channel-sets from import handles, rebuilding them
 * after a re-open, and streaming them into export handles.
 *
 * Lock order: channel-set list lock, then a channel's locks (shown regions
 * before chunks), then a channel-set's read lock (innermost: it guards the
 * import handle's seek-and-read pair and the cache slots). */
#ifndef VUKO_CHANNEL_SETS_H
#define VUKO_CHANNEL_SETS_H

#include <stdint.h>

#include "VukoPlugin.h"

/* List state; read and changed under the list lock. */
extern VukoChannelSet *pChannelSetListHead;
extern VukoChannelSet *pChannelSetListTail;
extern int32_t iNextChannelSetID;
extern int32_t bChannelSetListChanged;

/* 1 on success (also when already initialised), 0 if the lock cannot be
 * created. */
int32_t VukoChannelSets_Initialize(void);
/* Deletes every channel-set (handles closed, redraw pass), logging
 * "Erasing channel set: %s\n" for each, then closes the lock. */
void VukoChannelSets_Uninitialize(void);

/* The list lock (recursive). Lock waits without limit; TryLock returns at
 * once; both give 1 when the lock is held, 0 otherwise. The interface
 * thread only ever uses TryLock. */
int32_t VukoChannelSets_LockList(void);
int32_t VukoChannelSets_TryLockList(void);
void VukoChannelSets_UnlockList(void);

/* Queries. Counting channels takes no lock (0 for NULL). Finding by file
 * name gives the first channel-set whose file is the same file on disk
 * (VukoIsSameFile), NULL when none, for NULL or when the lock cannot be
 * taken. The modified count is 0 when the lock cannot be taken. */
int32_t VukoChannelSets_CountChannels(VukoChannelSet *pChannelSet);
VukoChannelSet *VukoChannelSets_FindByFileName(const char *pchFileName);
int32_t VukoChannelSets_CountModified(void);
/* Whether a channel-set is listed / a channel belongs to a listed
 * channel-set; call with the list lock held (jobs look their records up
 * again before they run). */
int32_t VukoChannelSets_IsListed(VukoChannelSet *pChannelSet);
int32_t VukoChannelSets_IsChannelListed(VukoChannel *pChannel);

/* iBusyCounter, atomically. */
void VukoChannelSet_AddBusy(VukoChannelSet *pChannelSet);
void VukoChannelSet_ReleaseBusy(VukoChannelSet *pChannelSet);
int32_t VukoChannelSet_QueryBusy(VukoChannelSet *pChannelSet);

/* The editor plugin that new channels get: the registry installs its query
 * (the editor of greatest importance); without one channels get NULL. */
typedef VukoPluginDesc *(*PFNVUKOQUERYEDITOR)(void);
void VukoChannelSets_SetEditorQuery(PFNVUKOQUERYEDITOR pfnQuery);

/* Services (entries 5, 6 and 15 to 18 of the host services table). Places:
 * a channel (channel-set) of the list, VUKO_INSERT_FIRST or
 * VUKO_INSERT_LAST. */
int32_t CreateChannelSet(VukoChannelSet **ppNewChannelSet, const VukoFormat *pFormat,
                         int32_t iNumOfChannels, const char *pchProposedName,
                         const char *pchFileName);
int32_t CreateChannel(VukoChannelSet *pChannelSet, VukoChannel *pInsertAfter,
                      const char *pchProposedName, VukoChannel **ppNewChannel);
int32_t DeleteChannel(VukoChannel *pChannel);
/* 8 also when a channel kept being in use through the bounded retries; the
 * channel-set then stays listed with the channels that are left. */
int32_t VukoHelper_Global_DeleteChannelSet(VukoChannelSet *pChannelSet, int32_t bCloseHandle,
                                           int32_t bRedraw);
int32_t DeleteChannelSet(VukoChannelSet *pChannelSet);
/* 1 for NULL, for the channel-set itself as place, for a place that is not
 * listed, or for a channel-set that is not listed; nothing changes then. */
int32_t MoveChannelSet(VukoChannelSet *pChannelSet, VukoChannelSet *pInsertAfter,
                       int32_t bRedraw);

/* Opening and saving (VukoChannelSetFiles.cpp). CreateChannelSetFromOpenHandle
 * takes the handle over;
 * when it fails (NULL) it has closed the handle through the plugin and shown
 * "Selected plugin could not open file!". */
VukoChannelSet *CreateChannelSetFromOpenHandle(const char *pchFileName,
                                               VukoPluginDesc *pImportPlugin,
                                               VukoOpenHandle *pOpenHandle, int32_t bRedraw);
/* After fnReOpen succeeded on the channel-set's handle. Always 1. */
int32_t UpdateReOpenedChannelSet(VukoChannelSet *pChannelSet, int32_t bRedraw);
/* 1 when every sample was written, 0 on failure (no buffer, a short write,
 * or samples inside a channel that could not be read). */
int32_t SaveChannelSetToOpenHandle(VukoChannelSet *pChannelSet, VukoPluginDesc *pExportPlugin,
                                   void *pExportHandle, HWND hwndProgress);

/* The import handle's file around a save, under the channel-set's read
 * lock so that no reader meets a closed handle. Both give the plugin's
 * result (0 also when there is no plugin, handle or function). */
int32_t VukoChannelSet_TempCloseHandle(VukoChannelSet *pChannelSet);
int32_t VukoChannelSet_ReOpenHandle(VukoChannelSet *pChannelSet, const char *pchFileName);
/* After a Save as: the channel-set reads the file it was saved to, as after
 * a save over itself (one file chunk per channel of the new handle), takes
 * its name and keys, and counts as unmodified; its old handle is closed.
 * The new name stays the channel-set's name unless the handle names the
 * set. Takes the handle over: closes it when it fails (0: not listed, a
 * layout that cannot be read, a name too long). */
int32_t VukoChannelSet_AdoptFile(VukoChannelSet *pChannelSet, const char *pchFileName,
                                 VukoPluginDesc *pImportPlugin, VukoOpenHandle *pOpenHandle);
/* Empties every cache slot under the read lock. */
void VukoChannelSet_EmptyCache(VukoChannelSet *pChannelSet);

/* The channel-set's read lock (engine internal; see the lock order). */
int32_t VukoChannelSet_LockReads(VukoChannelSet *pChannelSet);
void VukoChannelSet_UnlockReads(VukoChannelSet *pChannelSet);

#endif
