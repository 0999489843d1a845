/* The user's cache folder for Vuko's own files: $VUKO_CACHE_DIR when set
 * (tests), else $XDG_CACHE_HOME/Vuko, else ~/.cache/Vuko. */
#ifndef VUKO_CACHE_FOLDER_H
#define VUKO_CACHE_FOLDER_H

#include <string>

/* The folder pchSub of the cache folder (e.g. "peaks"), created with its
 * parents (mode 0700) when missing; "" when it cannot be made. */
std::string VukoCacheFolder(const char *pchSub);

#endif
