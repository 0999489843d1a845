/*
 * Picks an absolute root from the environment, appends the optional sub-folder and creates each
 * missing level, giving an empty string when there is no root or the folder cannot be made.
 */
#include "VukoCacheFolder.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace {

bool MakeFolders(const std::string &strPath)
{
    for (size_t i = 1; i <= strPath.size(); i++) {
        // For "/a/b" this stops at index 2 and at the end, so mkdir gets "/a" and then "/a/b".
        if (i < strPath.size() && strPath[i] != '/')
            continue;
        const std::string strPart = strPath.substr(0, i);
        if (mkdir(strPart.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    // EEXIST is also reported for a plain file, so only this check proves a directory.
    struct stat st;
    return stat(strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string CacheRoot()
{
    const char *pchOverride = getenv("VUKO_CACHE_DIR");
    if (pchOverride && pchOverride[0] == '/')
        return pchOverride;
    const char *pchXdg = getenv("XDG_CACHE_HOME");
    if (pchXdg && pchXdg[0] == '/')
        return std::string(pchXdg) + "/Vuko";
    const char *pchHome = getenv("HOME");
    if (pchHome && pchHome[0] == '/')
        return std::string(pchHome) + "/.cache/Vuko";
    return "";
}

} // namespace

std::string VukoCacheFolder(const char *pchSub)
{
    std::string strRoot = CacheRoot();
    if (strRoot.empty())
        return "";
    while (strRoot.size() > 1 && strRoot.back() == '/')
        strRoot.pop_back();
    const std::string strPath = pchSub && *pchSub ? strRoot + "/" + pchSub : strRoot;
    return MakeFolders(strPath) ? strPath : "";
}
