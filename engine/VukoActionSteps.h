/* Popup actions (worker job 5) as edit-history steps: every listed
 * channel-set gets a step around the plugin's action, named after what the
 * user chose (the job's step name, or the text of the plugin's top-level
 * menu entry that leads to the action). */
#ifndef VUKO_ACTION_STEPS_H
#define VUKO_ACTION_STEPS_H

#include <stddef.h>
#include <stdint.h>

#include "VukoWorker.h"

/* Runs the job's action with the list lock held by the caller; returns the
 * plugin's result. */
int32_t VukoActionSteps_Run(VukoJobPopupAction *pJob, HWND hwndOwner);
/* The name of the step for an action: the top-level entry text (without
 * "~" and a trailing "..."); "" when the entry is not in the menu. */
void VukoActionSteps_NameOf(VukoPluginDesc *pPlugin, int32_t iEntryID,
                            VukoPopupMenuContext *pContext, char *pchName, size_t cbName);

#endif
