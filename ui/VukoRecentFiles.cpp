/* The recent-files list in the configuration directory. */
#include "VukoRecentFiles.h"

#include <limits.h>
#include <stdlib.h>

#include <algorithm>

#include "VukoFiles.h"
#include "VukoPlatform.h"

namespace {

// Reads and rewrites a text list of absolute paths. Nothing is cached: a query parses the stored
// file, and adding a path queries it, moves the path to the front and replaces the file.
constexpr const char *kFileName = "RecentFiles";
constexpr size_t kMaxFileBytes = 64 * 1024;

// Empty when no configuration directory is known; both callers test for it.
std::string ListPath(void)
{
    char achDir[PATH_MAX];
    if (VukoQueryConfigDir(achDir, sizeof(achDir)) <= 0)
        return {};
    std::string strPath = achDir;
    if (!strPath.empty() && strPath.back() != '/')
        strPath += '/';
    return strPath + kFileName;
}

} // namespace

std::vector<std::string> VukoRecentFiles_Query(void)
{
    std::vector<std::string> aFiles;
    const std::string strList = ListPath();
    char *pchData = nullptr;
    size_t cbData = 0;
    if (strList.empty() || VukoReadRegularFile(strList.c_str(), kMaxFileBytes, &pchData, &cbData) != 0)
        return aFiles;
    std::string strLine;
    // Runs one step past the data so that a last line without a newline is also taken.
    for (size_t i = 0; i <= cbData && aFiles.size() < VUKO_RECENT_FILES_MAX; i++) {
        if (i < cbData && pchData[i] != '\n') {
            strLine += pchData[i];
            continue;
        }
        // Relative paths and repeats are dropped; the first, newest occurrence stays.
        if (!strLine.empty() && strLine[0] == '/' &&
            std::find(aFiles.begin(), aFiles.end(), strLine) == aFiles.end())
            aFiles.push_back(strLine);
        strLine.clear();
    }
    free(pchData);
    return aFiles;
}

void VukoRecentFiles_Add(const std::string &strPath)
{
    // A newline inside a path would be read back as two lines.
    if (strPath.empty() || strPath[0] != '/' || strPath.find('\n') != std::string::npos)
        return;
    std::vector<std::string> aFiles = VukoRecentFiles_Query();
    aFiles.erase(std::remove(aFiles.begin(), aFiles.end(), strPath), aFiles.end());
    aFiles.insert(aFiles.begin(), strPath);
    // Ten stored files plus a new one make eleven; the oldest goes.
    if (aFiles.size() > VUKO_RECENT_FILES_MAX)
        aFiles.resize(VUKO_RECENT_FILES_MAX);
    std::string strText;
    for (const std::string &strFile : aFiles)
        strText += strFile + "\n";
    const std::string strList = ListPath();
    if (!strList.empty())
        VukoWriteFileReplacing(strList.c_str(), strText.data(), strText.size());
}
