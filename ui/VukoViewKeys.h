/* The keys that move and zoom the view and select, bound by the screen:
 * Ctrl+A selects all of the active channel-set, Home and End put its
 * markers at the start and the end, Ctrl+1 and Ctrl+3 halve and double the
 * samples per pixel around the marker, Ctrl+E zooms to the selection. */
#ifndef VUKO_VIEW_KEYS_H
#define VUKO_VIEW_KEYS_H

void VukoViewKeys_Bind(void);

#endif
