/* File, Open recent: the last ten files opened or saved, newest first,
 * kept in the file "RecentFiles" of the configuration directory (one path a
 * line). */
#ifndef VUKO_RECENT_FILES_H
#define VUKO_RECENT_FILES_H

#include <string>
#include <vector>

#define VUKO_RECENT_FILES_MAX 10

/* The list as stored (missing files included; the menu greys them). */
std::vector<std::string> VukoRecentFiles_Query(void);
/* Puts a file first (once; the oldest beyond ten drop out) and stores the
 * list. */
void VukoRecentFiles_Add(const std::string &strPath);

#endif
