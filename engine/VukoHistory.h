/* Edit history per channel-set. A step is the channel-set's state (its
 * channels in order with their names, formats, chunk lists and committed
 * selections, and the set's own format) before and after one user action,
 * named after what the user chose. States are snapshots over shared,
 * sealed sample blocks and file sources: taking or restoring one costs
 * O(chunks), never O(samples).
 *
 * The host brackets user actions (popup actions, the clipboard keys, New
 * and Delete channel) with BeginStep / EndStep; plugins know nothing of it.
 * Opening a file and a save's re-open are not bracketed, so they are no
 * steps. Undo and redo restore a state; undoing or redoing to the state of
 * the last save clears the modified flags.
 *
 * Locks: BeginStep, EndStep, Undo, Redo, KeepSourcesForSaveOver and Forget
 * are called with the channel-set list lock held (they take the channels'
 * locks in the usual order). The history's own lock is a leaf held only
 * for moments, so the queries may be called from the interface thread at
 * any time. */
#ifndef VUKO_HISTORY_H
#define VUKO_HISTORY_H

#include <stddef.h>
#include <stdint.h>

#include "VukoPlugin.h"

/* Opens a step: takes the state before the action. Steps do not nest: a
 * BeginStep while one is open for the channel-set keeps the open one (and
 * its name) and is balanced by its own EndStep. 0 when the state could not
 * be taken (out of memory); the action then runs without a step. */
int32_t VukoHistory_BeginStep(VukoChannelSet *pChannelSet, const char *pchName);
/* Closes it: a step that changed nothing is dropped; one during which a
 * sample service ran out of memory or disk is rolled back to its start;
 * otherwise the step is kept and the redo steps are dropped. Returns 1 when
 * a step was recorded. */
int32_t VukoHistory_EndStep(VukoChannelSet *pChannelSet);
/* A sample service of a channel of the channel-set failed for want of
 * memory or disk: the open step (if any) is rolled back at its end. */
void VukoHistory_NoteServiceFailure(VukoChannelSet *pChannelSet);

/* Undo / redo one step; 1 when a state was restored, 0 when there was
 * nothing to restore or it could not be restored (the channel-set is in
 * use and the step adds or removes channels, or out of memory); the
 * channel-set is unchanged then. The caller redraws. */
int32_t VukoHistory_Undo(VukoChannelSet *pChannelSet);
int32_t VukoHistory_Redo(VukoChannelSet *pChannelSet);

/* Names for the Edit menu: 1 with the name of the step that Undo / Redo
 * would restore, 0 when there is none. */
int32_t VukoHistory_QueryUndoName(VukoChannelSet *pChannelSet, char *pchName, size_t cbName);
int32_t VukoHistory_QueryRedoName(VukoChannelSet *pChannelSet, char *pchName, size_t cbName);
/* 1 when a save over the file dropped the history and no step was made
 * since ("History cleared by saving over the file"). */
int32_t VukoHistory_WasClearedBySave(VukoChannelSet *pChannelSet);
#define VUKO_HISTORY_CLEARED_BY_SAVE_TEXT "History cleared by saving over the file"

/* The channel-set was saved: its present state is the saved one. */
void VukoHistory_MarkSaved(VukoChannelSet *pChannelSet);
/* Before the file that a channel-set reads is replaced by a save: the
 * samples that history still takes from it are copied into the scratch
 * store, and history's states take them from there. When that is not
 * possible (the plugin cannot read them, the scratch disk is full) the
 * channel-set's history is dropped and marked cleared by saving. Call
 * before the handle is temp-closed. Returns 1 when history stays whole. */
int32_t VukoHistory_KeepSourcesForSaveOver(VukoChannelSet *pChannelSet);
/* The channel-set stops reading a file (it reads the file it was saved
 * as now). While a state of its history reads the old handle, history
 * keeps the handle open and closes it through the plugin once nothing
 * reads it any more (at the latest when the channel-set goes): 1 then.
 * 0 when nothing of history reads it; the caller closes it. */
int32_t VukoHistory_KeepRetiredSource(VukoChannelSet *pChannelSet, VukoPluginDesc *pPlugin,
                                      VukoOpenHandle *pHandle);
/* Drops every step (bBySave: and marks it cleared by saving). */
void VukoHistory_Clear(VukoChannelSet *pChannelSet, int32_t bBySave);
/* The channel-set is being deleted. */
void VukoHistory_Forget(VukoChannelSet *pChannelSet);

/* Called after every change of a channel-set's history (step, undo, redo,
 * clear), on the thread that made it, without locks of the history held;
 * the main window installs one that refreshes the Edit menu. */
typedef void (*PFNVUKOHISTORYCHANGED)(VukoChannelSet *pChannelSet);
void VukoHistory_SetChangeHook(PFNVUKOHISTORYCHANGED pfnHook);

/* Counts for tests: steps that undo / redo can restore. */
int32_t VukoHistory_QueryUndoCount(VukoChannelSet *pChannelSet);
int32_t VukoHistory_QueryRedoCount(VukoChannelSet *pChannelSet);

#endif
