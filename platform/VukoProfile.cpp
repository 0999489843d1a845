// The user profile Vuko.ini: read without blocking, written through the
// safe replace.
#include "VukoProfile.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>

#include <mutex>
#include <vector>

#include "VukoFiles.h"
#include "VukoLog.h"
#include "VukoPlatform.h"

namespace {

/* Window positions take a few hundred bytes; anything much larger is not a
 * profile of ours. */
constexpr size_t kMaxProfileSize = 1 << 20;

// Held for the file read in VukoProfileRead and for the whole read, change and replace in
// VukoProfileWrite. Without that span, two threads could start from the same old text and the
// later write would drop the other's entry.
std::mutex g_mtxProfile;

// The carriage return counts as blank, so a file with CRLF line ends parses like one with plain
// newlines. A blank line gives an empty string.
std::string Trimmed(const std::string &str)
{
    size_t iFirst = str.find_first_not_of(" \t\r");
    if (iFirst == std::string::npos)
        return {};
    size_t iLast = str.find_last_not_of(" \t\r");
    return str.substr(iFirst, iLast - iFirst + 1);
}

// Splits at newlines and drops them. A final newline adds no empty line: "a\n\nb\n" gives "a", ""
// and "b", so writing each line back with a newline restores the text.
std::vector<std::string> Lines(const std::string &strText)
{
    std::vector<std::string> aLines;
    size_t iStart = 0;
    while (iStart < strText.size()) {
        size_t iEnd = strText.find('\n', iStart);
        if (iEnd == std::string::npos)
            iEnd = strText.size();
        aLines.push_back(strText.substr(iStart, iEnd - iStart));
        iStart = iEnd + 1;
    }
    return aLines;
}

// Sets *pstrGroup only on a match, so the callers' current group survives ordinary lines. The size
// test also keeps front() and back() off an empty string.
bool IsGroupLine(const std::string &strLine, std::string *pstrGroup)
{
    std::string str = Trimmed(strLine);
    if (str.size() < 2 || str.front() != '[' || str.back() != ']')
        return false;
    *pstrGroup = str.substr(1, str.size() - 2);
    return true;
}

bool IsKeyLine(const std::string &strLine, const std::string &strKey, std::string *pstrValue)
{
    // The first '=' divides key from value, so a value may itself contain '='. The key comparison
    // is case-sensitive.
    size_t iEqual = strLine.find('=');
    if (iEqual == std::string::npos || Trimmed(strLine.substr(0, iEqual)) != strKey)
        return false;
    std::string strValue = Trimmed(strLine.substr(iEqual + 1));
    // One enclosing pair of quotes is dropped and no escapes are decoded. The length test keeps a
    // lone quote from counting as both ends.
    if (strValue.size() >= 2 && strValue.front() == '"' && strValue.back() == '"')
        strValue = strValue.substr(1, strValue.size() - 2);
    *pstrValue = strValue;
    return true;
}

/* The profile's text; empty when it does not exist. errno value otherwise. */
int ReadProfile(const std::string &strPath, std::string *pstrText)
{
    char *pData = nullptr;
    size_t cbData = 0;
    int iError = VukoReadRegularFile(strPath.c_str(), kMaxProfileSize, &pData, &cbData);
    // A missing profile counts as an empty one: a read finds no key, and a write creates the file.
    if (iError == ENOENT)
        return 0;
    if (iError != 0)
        return iError;
    pstrText->assign(pData, cbData);
    free(pData);
    return 0;
}

} // namespace

std::string VukoProfilePath()
{
    char achDir[PATH_MAX];
    if (VukoQueryConfigDir(achDir, sizeof(achDir)) <= 0)
        return {};
    return std::string(achDir) + "/Vuko.ini";
}

std::optional<std::string> VukoProfileRead(const std::string &strGroup, const std::string &strKey)
{
    const std::string strPath = VukoProfilePath();
    std::string strText;
    {
        std::lock_guard<std::mutex> Lock(g_mtxProfile);
        if (strPath.empty() || ReadProfile(strPath, &strText) != 0)
            return std::nullopt;
    }
    // Lines ahead of the first header belong to "General", as in QSettings files. The first
    // matching key wins.
    std::string strGroupNow = "General", strValue;
    for (const std::string &strLine : Lines(strText)) {
        if (IsGroupLine(strLine, &strGroupNow))
            continue;
        if (strGroupNow == strGroup && IsKeyLine(strLine, strKey, &strValue))
            return strValue;
    }
    return std::nullopt;
}

int VukoProfileWrite(const std::string &strGroup, const std::string &strKey,
                     const std::string &strValue)
{
    const std::string strPath = VukoProfilePath();
    if (strPath.empty())
        return ENOENT;
    std::lock_guard<std::mutex> Lock(g_mtxProfile);
    std::string strText;
    int iError = ReadProfile(strPath, &strText);
    if (iError == EFBIG)
        strText.clear(); /* not ours: starts over */
    else if (iError != 0) {
        VukoLog("Could not store the window position in %s: %s\n", strPath.c_str(),
                VukoFileErrorText(iError));
        return iError;
    }
    const std::string strEntry = strKey + "=" + strValue;
    std::vector<std::string> aLines = Lines(strText);
    std::string strGroupNow = "General", strOld;
    // Where a new entry goes: behind the group's last line that is not blank, or npos while the
    // group has not been seen. With "[Vuko]", "a=1", "", "[Other]" it becomes 1, then 2, so the
    // entry lands before the blank separator.
    size_t iGroupEnd = std::string::npos;
    bool bDone = false;
    for (size_t i = 0; i < aLines.size() && !bDone; i++) {
        if (IsGroupLine(aLines[i], &strGroupNow)) {
            if (strGroupNow == strGroup)
                iGroupEnd = i + 1;
            continue;
        }
        if (strGroupNow != strGroup)
            continue;
        if (IsKeyLine(aLines[i], strKey, &strOld)) {
            // Replaces the first match, the same line VukoProfileRead would return, and ends the
            // loop.
            aLines[i] = strEntry;
            bDone = true;
        } else if (!Trimmed(aLines[i]).empty()) {
            iGroupEnd = i + 1;
        }
    }
    if (!bDone) {
        if (iGroupEnd == std::string::npos) {
            if (!aLines.empty() && !Trimmed(aLines.back()).empty())
                aLines.push_back("");
            aLines.push_back("[" + strGroup + "]");
            aLines.push_back(strEntry);
        } else {
            aLines.insert(aLines.begin() + static_cast<std::ptrdiff_t>(iGroupEnd), strEntry);
        }
    }
    std::string strNew;
    for (const std::string &strLine : aLines)
        strNew += strLine + "\n";
    iError = VukoWriteFileReplacing(strPath.c_str(), strNew.data(), strNew.size());
    if (iError != 0)
        VukoLog("Could not store the window position in %s: %s\n", strPath.c_str(),
                VukoFileErrorText(iError));
    return iError;
}
