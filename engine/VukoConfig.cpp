/* Vuko.cfg: key = value lines for the three read-cache settings. */
#include "VukoConfig.h"

#include <ctype.h>
#include <limits.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "VukoAscii.h"
#include "VukoFiles.h"
#include "VukoLog.h"
#include "VukoPlatform.h"

namespace {

// These values serve the initializer of VukoConfiguration, VukoConfig_SetDefaults and, for some
// settings, the fallback in ApplySetting, so a default is changed here alone.
constexpr int32_t iDefaultUseCache = 1;
constexpr int32_t iDefaultCachePageSize = 4096;
constexpr int32_t iDefaultNumOfCachePages = 2048;
constexpr int32_t iDefaultShowTestEntries = 0;
constexpr int32_t iDefaultTimeFormat = VUKO_TIME_MSEC;
constexpr int32_t iDefaultFitOnOpen = 0;
constexpr int32_t iDefaultPeaksFolderMiB = 1024;

/* A reader gives up on a setting after this many lines without one. */
constexpr int iMaxLinesPerSetting = 1000;
/* Keys and values are kept up to this many characters; the rest of an
 * overlong run is read and dropped. */
constexpr size_t cchMaxText = 4095;

const char *const pchConfigFileName = "Vuko.cfg";

// Newline is deliberately not a blank: skipping blanks around "=" must stay on the line, or an
// empty value would take the next line's key as its text.
bool IsBlank(int ch)
{
    return ch == ' ' || ch == '\t';
}

// Reads the stream with one character of look-ahead: each helper pushes back the character that
// stopped it, so the next helper starts exactly there. The stream is borrowed; the caller closes
// it.
class SettingReader {
public:
    explicit SettingReader(FILE *pFile) : pFile(pFile) {}

    /* The next key and value of the file; false at its end or after too
     * many lines without a setting. */
    bool ReadSetting(std::string &strKey, std::string &strValue)
    {
        // The count starts anew with each call and covers lines that give no setting, such as
        // comments. Runs of empty lines are swallowed by the first skip and cost no pass of their
        // own. Reaching the limit looks like the end of the file to the caller, so later settings
        // keep their defaults.
        for (int iLine = 0; iLine < iMaxLinesPerSetting && !AtEnd(); iLine++) {
            SkipWhile([](int ch) { return ch == '\n' || IsBlank(ch) || ch == '='; });
            // For "UI_iTimeFormat = 1" this stops at the blank, ReadAssignment then eats " = ",
            // and the value run yields "1".
            strKey = ReadRun([](int ch) { return ch != '\n' && !IsBlank(ch) && ch != '='; });
            // The tests run in this order so that ReadAssignment consumes input only behind a real
            // key; a comment line goes straight to SkipRestOfLine.
            if (!strKey.empty() && strKey[0] != ';' && ReadAssignment()) {
                // The value runs to the newline, so inner and trailing blanks belong to it.
                // Numbers don't mind, as parsing stops at the first non-digit; a folder name keeps
                // them.
                strValue = ReadRun([](int ch) { return ch != '\n'; });
                if (!strValue.empty()) {
                    SkipWhile([](int ch) { return ch == '\n'; });
                    return true;
                }
            }
            // After "Key =" with nothing behind it the next character is the newline, so just that
            // is eaten and the following line is read normally. An empty value therefore never
            // reaches ApplySetting.
            SkipRestOfLine();
        }
        return false;
    }

private:
    FILE *pFile;

    bool AtEnd()
    {
        // End of file shows only after a failed read, hence the trial read and push-back.
        int ch = fgetc(pFile);
        if (ch == EOF)
            return true;
        ungetc(ch, pFile);
        return false;
    }

    template <typename Pred> void SkipWhile(Pred pred)
    {
        int ch;
        while ((ch = fgetc(pFile)) != EOF && pred(ch)) {
        }
        if (ch != EOF)
            ungetc(ch, pFile);
    }

    template <typename Pred> std::string ReadRun(Pred pred)
    {
        std::string str;
        int ch;
        while ((ch = fgetc(pFile)) != EOF && pred(ch))
            if (str.size() < cchMaxText)
                str.push_back((char)ch);
        if (ch != EOF)
            ungetc(ch, pFile);
        return str;
    }

    /* Blanks, at least one "=", blanks. */
    bool ReadAssignment()
    {
        SkipWhile(IsBlank);
        int ch = fgetc(pFile);
        if (ch != '=') {
            // The character may be the newline of a line without "=". It has to go back, or
            // SkipRestOfLine would run on and drop the following line too.
            if (ch != EOF)
                ungetc(ch, pFile);
            return false;
        }
        SkipWhile([](int c) { return c == '='; });
        SkipWhile(IsBlank);
        return true;
    }

    void SkipRestOfLine()
    {
        int ch;
        while ((ch = fgetc(pFile)) != EOF && ch != '\n') {
        }
    }
};

/* Page size and page count: a value of 0 or less cannot work and gives the
 * default; every other value is taken as it is. */
int32_t PositiveOrDefault(int32_t iValue, int32_t iDefault)
{
    return iValue > 0 ? iValue : iDefault;
}

// Unknown keys are ignored, and when a key occurs twice the later usable line wins. Text without
// digits parses as 0, so it switches a flag off and gives the page settings their defaults.
void ApplySetting(const std::string &strKey, const std::string &strValue)
{
    // Handled before the number parsing below because its value is text.
    if (VukoAsciiEqualNoCase(strKey.c_str(), "Scratch_strBaseFolder")) {
        /* Only an absolute folder that fits; anything else is the default. */
        const bool bTaken = strValue.size() < sizeof(VukoConfiguration.Scratch_achBaseFolder) &&
                            (strValue.empty() || strValue[0] == '/');
        // A refused folder also clears one taken from an earlier line. With a field of 1024 bytes
        // the longest accepted path has 1023 characters, leaving room for the terminator.
        snprintf(VukoConfiguration.Scratch_achBaseFolder,
                 sizeof(VukoConfiguration.Scratch_achBaseFolder), "%s",
                 bTaken ? strValue.c_str() : "");
        return;
    }
    int32_t iValue;
    // A number outside 32 bits leaves the setting as it was: the default, or the value of an
    // earlier line.
    if (!VukoConfig_ParseNumber(strValue.c_str(), &iValue))
        return;
    // Stored unchanged, whereas the UI flags below are reduced to 0 or 1.
    if (VukoAsciiEqualNoCase(strKey.c_str(), "Cache_bUseCache"))
        VukoConfiguration.Cache_bUseCache = iValue;
    else if (VukoAsciiEqualNoCase(strKey.c_str(), "Cache_uiCachePageSize"))
        VukoConfiguration.Cache_uiCachePageSize = PositiveOrDefault(iValue, iDefaultCachePageSize);
    else if (VukoAsciiEqualNoCase(strKey.c_str(), "Cache_uiNumOfCachePages"))
        VukoConfiguration.Cache_uiNumOfCachePages =
            PositiveOrDefault(iValue, iDefaultNumOfCachePages);
    else if (VukoAsciiEqualNoCase(strKey.c_str(), "UI_bShowTestEntries"))
        VukoConfiguration.UI_bShowTestEntries = iValue != 0;
    else if (VukoAsciiEqualNoCase(strKey.c_str(), "UI_iTimeFormat"))
        VukoConfiguration.UI_iTimeFormat =
            iValue >= VUKO_TIME_MSEC && iValue <= VUKO_TIME_SAMPLES ? iValue : iDefaultTimeFormat;
    else if (VukoAsciiEqualNoCase(strKey.c_str(), "UI_bFitOnOpen"))
        VukoConfiguration.UI_bFitOnOpen = iValue != 0;
    else if (VukoAsciiEqualNoCase(strKey.c_str(), "Peaks_iFolderMiB"))
        VukoConfiguration.Peaks_iFolderMiB = PositiveOrDefault(iValue, iDefaultPeaksFolderMiB);
}

bool QueryConfigFilePath(std::string &strPath)
{
    char achDir[PATH_MAX];
    if (!VukoQueryConfigDir(achDir, sizeof(achDir)))
        return false;
    strPath = achDir;
    // Both "/a/b" and "/a/b/" give "/a/b/Vuko.cfg".
    if (!strPath.empty() && strPath.back() != '/')
        strPath.push_back('/');
    strPath += pchConfigFileName;
    return true;
}

} // namespace

// Positional: the order must match the fields of VukoConfig. A new field needs its default here
// and in VukoConfig_SetDefaults.
VukoConfig VukoConfiguration = {iDefaultUseCache,        iDefaultCachePageSize, iDefaultNumOfCachePages,
                                 iDefaultShowTestEntries, iDefaultTimeFormat,
                                 iDefaultFitOnOpen,       iDefaultPeaksFolderMiB, ""};

int32_t VukoConfig_ParseNumber(const char *pchText, int32_t *piValue)
{
    if (!pchText || !piValue)
        return 0;
    while (isspace((unsigned char)*pchText))
        pchText++;
    // Noted before the sign is stepped over.
    bool bNegative = *pchText == '-';
    if (*pchText == '-' || *pchText == '+')
        pchText++;
    /* Accumulate as a negative number so that INT32_MIN fits. */
    int64_t i64Value = 0;
    for (; *pchText >= '0' && *pchText <= '9'; pchText++) {
        // Checking after each digit keeps the 64-bit value from overflowing, however long the
        // digit run: "-12" goes to -1, then -12.
        i64Value = i64Value * 10 - (*pchText - '0');
        if (i64Value < (int64_t)INT32_MIN)
            return 0;
    }
    if (!bNegative) {
        i64Value = -i64Value;
        // "2147483648" passes the loop as -2147483648 and is refused only here, after negation;
        // with a minus sign it is accepted. *piValue is untouched on refusal.
        if (i64Value > (int64_t)INT32_MAX)
            return 0;
    }
    *piValue = (int32_t)i64Value;
    return 1;
}

void VukoConfig_SetDefaults(void)
{
    VukoConfiguration.Cache_bUseCache = iDefaultUseCache;
    VukoConfiguration.Cache_uiCachePageSize = iDefaultCachePageSize;
    VukoConfiguration.Cache_uiNumOfCachePages = iDefaultNumOfCachePages;
    VukoConfiguration.UI_bShowTestEntries = iDefaultShowTestEntries;
    VukoConfiguration.UI_iTimeFormat = iDefaultTimeFormat;
    VukoConfiguration.UI_bFitOnOpen = iDefaultFitOnOpen;
    VukoConfiguration.Peaks_iFolderMiB = iDefaultPeaksFolderMiB;
    VukoConfiguration.Scratch_achBaseFolder[0] = 0;
}

// Only the two keys compared here are answered; for others *piValue stays untouched.
int32_t VukoConfig_QueryIntSetting(const char *pchKey, int32_t *piValue)
{
    if (!pchKey || !piValue)
        return 0;
    if (VukoAsciiEqualNoCase(pchKey, "UI_bShowTestEntries"))
        *piValue = VukoConfiguration.UI_bShowTestEntries;
    else if (VukoAsciiEqualNoCase(pchKey, "UI_iTimeFormat"))
        *piValue = VukoConfiguration.UI_iTimeFormat;
    else
        return 0;
    return 1;
}

int32_t VukoConfig_LoadFrom(const char *pchPath)
{
    // Comes first so that a setting absent from the file gets its default rather than a value left
    // from an earlier load.
    VukoConfig_SetDefaults();
    /* Only a regular file: a FIFO in its place must not hang the start. */
    FILE *pFile = VukoOpenRegularStream(pchPath);
    if (!pFile) {
        // A file that does not exist is normal, for instance before the first save, and is not
        // logged.
        if (pchPath && errno != ENOENT)
            VukoLog("[VukoConfig] : Not reading %s: %s\n", pchPath, VukoFileErrorText(errno));
        return 0;
    }
    SettingReader reader(pFile);
    std::string strKey, strValue;
    while (reader.ReadSetting(strKey, strValue))
        ApplySetting(strKey, strValue);
    fclose(pFile);
    return 1;
}

// The file is rebuilt from VukoConfiguration alone, so comments and unknown keys added to it by
// hand are lost.
void VukoConfig_SaveTo(const char *pchPath)
{
    /* Made in memory, then written whole through a temporary file: a
     * device, FIFO or socket in its place (or behind a link) is left
     * alone. */
    char *pchText = nullptr;
    size_t cbText = 0;
    FILE *pFile = pchPath ? open_memstream(&pchText, &cbText) : nullptr;
    if (!pFile)
        return;
    // Each heading line starts with ";", which makes SettingReader pass over it.
    fprintf(pFile,
            "; ----------------------------------------------------------\n"
            "; This is an automatically generated configuration file for\n"
            "; The Quelt Wave Editor.\n"
            "; Do not modify it by hand!\n"
            "\n"
            "; ----------------------------------------------------------\n"
            "; Settings for read-cache\n"
            "; ----------------------------------------------------------\n"
            "\n");
    fprintf(pFile, "Cache_bUseCache = %d\n", VukoConfiguration.Cache_bUseCache);
    fprintf(pFile, "Cache_uiCachePageSize = %d\n", VukoConfiguration.Cache_uiCachePageSize);
    fprintf(pFile, "Cache_uiNumOfCachePages = %d\n", VukoConfiguration.Cache_uiNumOfCachePages);
    fprintf(pFile,
            "\n"
            "; ----------------------------------------------------------\n"
            "; Settings for the display\n"
            "; ----------------------------------------------------------\n"
            "\n");
    fprintf(pFile, "UI_bShowTestEntries = %d\n", VukoConfiguration.UI_bShowTestEntries);
    fprintf(pFile, "UI_iTimeFormat = %d\n", VukoConfiguration.UI_iTimeFormat);
    fprintf(pFile, "UI_bFitOnOpen = %d\n", VukoConfiguration.UI_bFitOnOpen);
    fprintf(pFile,
            "\n"
            "; ----------------------------------------------------------\n"
            "; Peak summaries\n"
            "; ----------------------------------------------------------\n"
            "\n");
    fprintf(pFile, "Peaks_iFolderMiB = %d\n", VukoConfiguration.Peaks_iFolderMiB);
    if (VukoConfiguration.Scratch_achBaseFolder[0]) {
        /* Only when moved: without the line the cache folder's is used. */
        fprintf(pFile,
                "\n"
                "; ----------------------------------------------------------\n"
                "; Scratch store of written samples\n"
                "; ----------------------------------------------------------\n"
                "\n");
        // Written without quotes, since the reader takes everything up to the newline as the path.
        fprintf(pFile, "Scratch_strBaseFolder = %s\n", VukoConfiguration.Scratch_achBaseFolder);
    }
    fprintf(pFile,
            "\n"
            "; ----------------------------------------------------------\n"
            "; End of configuration file\n"
            "; ----------------------------------------------------------\n");
    // Closing completes the memory stream: pchText and cbText are dependable only from here on,
    // and the buffer is then ours to free.
    fclose(pFile);
    int iError = VukoWriteFileReplacing(pchPath, pchText, cbText);
    free(pchText);
    if (iError != 0)
        VukoLog("[VukoConfig] : Could not write %s: %s\n", pchPath, VukoFileErrorText(iError));
}

int32_t VukoConfig_Load(void)
{
    std::string strPath;
    if (!QueryConfigFilePath(strPath)) {
        // Without a configuration directory the result is the same as for a file that cannot be
        // opened: defaults and 0.
        VukoConfig_SetDefaults();
        return 0;
    }
    return VukoConfig_LoadFrom(strPath.c_str());
}

void VukoConfig_Save(void)
{
    std::string strPath;
    if (QueryConfigFilePath(strPath))
        VukoConfig_SaveTo(strPath.c_str());
}
