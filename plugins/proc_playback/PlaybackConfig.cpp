/*
 * Holds one set of playback settings for the whole process behind a mutex and moves it to and from
 * a text file. Loading fills a private PlaybackSettings with the defaults, lets the shipped file
 * and then the user's file overwrite single members, replaces unusable values and stores the
 * result last, so other threads do not see a half-loaded state. Saving copies the current
 * settings, turns the copy into text and writes it to the user's file. Reading and writing share
 * the two key tables. Callers work on copies, so a query, a change and a store are three steps,
 * and a change made by another thread in between is overwritten.
 */
#include "PlaybackConfig.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <strings.h>

#include <cctype>
#include <mutex>
#include <string>

#include "VukoFiles.h"
#include "VukoLog.h"
#include "VukoPlatform.h"

namespace {

// Guards g_Settings. It is held just for the copy or assignment, not during file access or
// logging.
std::mutex g_mtxSettings;
// Gives usable values to a query made before PlaybackConfig_Load. The two default functions
// together set every member; each alone leaves the other group uninitialised.
PlaybackSettings g_Settings = [] {
    PlaybackSettings Settings;
    PlaybackConfig_SetDARTDefaults(&Settings);
    PlaybackConfig_SetGeneralDefaults(&Settings);
    return Settings;
}();

struct KeyEntry {
    const char *pchKey;
    int32_t PlaybackSettings::*pValue;
};

// The order here is the order of the lines in the written file. A key added to a table is both
// read and written.
const KeyEntry kGeneralKeys[] = {
    {"General_iDeviceToUse", &PlaybackSettings::General_iDeviceToUse},
    {"General_bAlwaysConvertToDefaultConfig",
     &PlaybackSettings::General_bAlwaysConvertToDefaultConfig},
    {"General_bSlowMachineMode", &PlaybackSettings::General_bSlowMachineMode},
    {"General_iDefaultFreq", &PlaybackSettings::General_iDefaultFreq},
    {"General_iDefaultBits", &PlaybackSettings::General_iDefaultBits},
    {"General_iDefaultChannels", &PlaybackSettings::General_iDefaultChannels}};
const KeyEntry kDARTKeys[] = {{"DART_iDeviceID", &PlaybackSettings::DART_iDeviceID},
                              {"DART_bDeviceShared", &PlaybackSettings::DART_bDeviceShared},
                              {"DART_iNumBufs", &PlaybackSettings::DART_iNumBufs},
                              {"DART_iBufSize", &PlaybackSettings::DART_iBufSize}};

// Characters beyond the limit are still read but dropped, so an overlong token does not spill into
// the next one.
constexpr size_t kMaxToken = 4095; /* keys and values are read into 4096 bytes */
const char kDashLine[] = "; ----------------------------------------------------------";

bool IsBlank(int ch) { return ch == ' ' || ch == '\t'; }

// ch is the character read last. When it is already the newline nothing more is read, otherwise
// the following line would be lost.
void SkipToLineEnd(FILE *pFile, int ch)
{
    while (ch != '\n' && ch != EOF)
        ch = fgetc(pFile);
}

// True means that the key belongs to this table, even when its value was refused; ApplyPair then
// does not search the second table.
template <size_t N>
bool ApplyFrom(const KeyEntry (&aKeys)[N], const std::string &strKey, const std::string &strValue,
               PlaybackSettings *pSettings)
{
    for (const KeyEntry &Key : aKeys) {
        if (strcasecmp(strKey.c_str(), Key.pchKey) != 0)
            continue;
        int32_t iValue = 0;
        // "99999999999" does not fit and leaves the member as it was. "abc" or an empty value
        // parses as 0 and is stored; for General_iDefaultFreq, PlaybackConfig_ReplaceUnusable
        // later turns that 0 into 44100.
        if (PlaybackConfig_ParseNumber(strValue.c_str(), &iValue))
            pSettings->*Key.pValue = iValue;
        return true;
    }
    return false;
}

/* Keys that are not in the tables are ignored. */
void ApplyPair(const std::string &strKey, const std::string &strValue, PlaybackSettings *pSettings)
{
    if (!ApplyFrom(kGeneralKeys, strKey, strValue, pSettings))
        ApplyFrom(kDARTKeys, strKey, strValue, pSettings);
}

/* One "key = value" pair after another: blanks, tabs, newlines and "="
 * before a key are skipped; a key runs up to a blank, tab, "=" or newline;
 * a key starting with ";" makes its line a comment; then optional blanks,
 * one or more "=", optional blanks, and the value up to the line's end. A
 * key without "=" on its line is no setting. */
void ReadPairs(FILE *pFile, PlaybackSettings *pSettings)
{
    for (;;) {
        int ch = fgetc(pFile);
        while (IsBlank(ch) || ch == '\n' || ch == '\r' || ch == '=')
            ch = fgetc(pFile);
        if (ch == EOF)
            return;
        std::string strKey;
        while (ch != EOF && !IsBlank(ch) && ch != '=' && ch != '\n') {
            if (strKey.size() < kMaxToken)
                strKey.push_back(static_cast<char>(ch));
            ch = fgetc(pFile);
        }
        // The key has at least one character here, because the skipping loop above stops at one
        // that the key loop accepts.
        if (strKey[0] == ';') {
            SkipToLineEnd(pFile, ch);
            continue;
        }
        while (IsBlank(ch))
            ch = fgetc(pFile);
        if (ch != '=') {
            SkipToLineEnd(pFile, ch);
            continue;
        }
        while (ch == '=')
            ch = fgetc(pFile);
        while (IsBlank(ch))
            ch = fgetc(pFile);
        std::string strValue;
        // Trailing blanks, a carriage return or a remark stay in the value. They do not matter,
        // since parsing stops at the first non-digit: "16 ; note" gives 16.
        while (ch != EOF && ch != '\n') {
            if (strValue.size() < kMaxToken)
                strValue.push_back(static_cast<char>(ch));
            ch = fgetc(pFile);
        }
        // Applied before the test for the end of the file, so a last line without a newline still
        // counts.
        ApplyPair(strKey, strValue, pSettings);
        if (ch == EOF)
            return;
    }
}

bool ValidBits(int32_t iBits) { return iBits == 8 || iBits == 16 || iBits == 24 || iBits == 32; }

/* The numbers a playback can work with, as the dialog offers them. */
struct PlaybackRange {
    const char *pchKey;
    int32_t PlaybackSettings::*pValue;
    int32_t iLowest, iHighest;
};

// Device numbers and the on/off settings have no entry and pass unchecked. The sample width is a
// set of values rather than a range, so ValidBits tests it.
const PlaybackRange kPlaybackRanges[] = {
    {"General_iDefaultFreq", &PlaybackSettings::General_iDefaultFreq, PLAYBACK_FREQ_LOWEST,
     PLAYBACK_FREQ_HIGHEST},
    {"General_iDefaultChannels", &PlaybackSettings::General_iDefaultChannels,
     PLAYBACK_CHANNELS_LOWEST, PLAYBACK_CHANNELS_HIGHEST},
    {"DART_iNumBufs", &PlaybackSettings::DART_iNumBufs, PLAYBACK_NUMBUFS_LOWEST,
     PLAYBACK_NUMBUFS_HIGHEST},
    {"DART_iBufSize", &PlaybackSettings::DART_iBufSize, PLAYBACK_BUFSIZE_LOWEST,
     PLAYBACK_BUFSIZE_HIGHEST},
};

} // namespace

// Touches the General_ members alone, so the dialog can reset one page and keep the other.
void PlaybackConfig_SetGeneralDefaults(PlaybackSettings *pSettings)
{
    pSettings->General_iDeviceToUse = PLAYBACK_DRIVER_DART;
    pSettings->General_bAlwaysConvertToDefaultConfig = 1;
    pSettings->General_bSlowMachineMode = 0;
    pSettings->General_iDefaultFreq = 44100;
    pSettings->General_iDefaultBits = 16;
    pSettings->General_iDefaultChannels = 2;
}

void PlaybackConfig_SetDARTDefaults(PlaybackSettings *pSettings)
{
    pSettings->DART_iDeviceID = PLAYBACK_DEVICE_NO_SOUND;
    pSettings->DART_bDeviceShared = 1;
    // Defaults must lie within the ranges in the header, because PlaybackConfig_ReplaceUnusable
    // puts them in without testing them again.
    pSettings->DART_iNumBufs = 2;
    pSettings->DART_iBufSize = 8192;
}

PlaybackSettings PlaybackConfig_Query(void)
{
    std::lock_guard<std::mutex> lk(g_mtxSettings);
    return g_Settings;
}

void PlaybackConfig_Store(const PlaybackSettings &Settings)
{
    std::lock_guard<std::mutex> lk(g_mtxSettings);
    g_Settings = Settings;
}

// Changing one member under the lock avoids writing back a whole older copy over changes made
// elsewhere.
void PlaybackConfig_StoreValue(int32_t PlaybackSettings::*pMember, int32_t iValue)
{
    std::lock_guard<std::mutex> lk(g_mtxSettings);
    g_Settings.*pMember = iValue;
}

int32_t PlaybackConfig_ParseNumber(const char *pchText, int32_t *piValue)
{
    if (!pchText || !piValue)
        return 0;
    const char *pch = pchText;
    // The cast is needed because isspace and isdigit are undefined for negative char values.
    while (std::isspace(static_cast<unsigned char>(*pch)))
        pch++;
    bool bNegative = false;
    if (*pch == '+' || *pch == '-')
        bNegative = *pch++ == '-';
    int64_t i64Value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*pch)); pch++) {
        i64Value = i64Value * 10 + (*pch - '0');
        // Stopping here keeps the 64-bit sum from overflowing however many digits follow. The
        // extra 1 lets 2147483648 through for "-2147483648"; without the minus sign the test below
        // refuses it. On failure *piValue stays untouched.
        if (i64Value > static_cast<int64_t>(INT32_MAX) + 1)
            return 0;
    }
    if (bNegative)
        i64Value = -i64Value;
    if (i64Value < INT32_MIN || i64Value > INT32_MAX)
        return 0;
    *piValue = static_cast<int32_t>(i64Value);
    return 1;
}

// Members whose keys are absent from the file keep their values, which is what lets one file be
// laid over another.
int32_t PlaybackConfig_ReadFile(const char *pchPath, PlaybackSettings *pSettings)
{
    /* Only a regular file: a FIFO in its place must not hang the start. */
    FILE *pFile = VukoOpenRegularStream(pchPath);
    if (!pFile) {
        // A missing file is normal, as both configuration files are optional, so it is not logged.
        if (pchPath && errno != ENOENT)
            VukoLog("[PlaybackConfig] : Not reading %s: %s\n", pchPath, VukoFileErrorText(errno));
        return 0;
    }
    ReadPairs(pFile, pSettings);
    fclose(pFile);
    return 1;
}

// Headings start with ";", which ReadPairs skips as comments, so reading this text back gives the
// same values.
std::string PlaybackConfig_FileText(const PlaybackSettings &S)
{
    std::string strText;
    auto Line = [&strText](const std::string &strLine) { strText += strLine + "\n"; };
    auto Setting = [&S, &Line](const KeyEntry &Key) {
        Line(std::string(Key.pchKey) + " = " + std::to_string(S.*Key.pValue));
    };
    Line(kDashLine);
    Line("; This is an automatically generated configuration file for");
    Line("; Playback Plugin for Vuko.");
    Line("; Do not modify it by hand!");
    Line("");
    Line(kDashLine);
    Line("; General configuration");
    Line(kDashLine);
    Line("");
    for (const KeyEntry &Key : kGeneralKeys)
        Setting(Key);
    Line("");
    Line(kDashLine);
    Line("; DART configuration");
    Line(kDashLine);
    Line("");
    for (const KeyEntry &Key : kDARTKeys)
        Setting(Key);
    Line("");
    Line(kDashLine);
    Line("; End of configuration file");
    Line(kDashLine);
    return strText;
}

int32_t PlaybackConfig_WriteFile(const char *pchPath, const PlaybackSettings &S)
{
    if (!pchPath) {
        errno = EINVAL;
        return 0;
    }
    /* Written whole through a temporary file: a device, FIFO or socket in
     * its place (or behind a link) is left alone. */
    const std::string strText = PlaybackConfig_FileText(S);
    int iError = VukoWriteFileReplacing(pchPath, strText.data(), strText.size());
    // The error comes back as a value and is put into errno, where PlaybackConfig_Save picks it
    // up.
    errno = iError;
    return iError == 0;
}

void PlaybackConfig_ReplaceUnusable(PlaybackSettings *pSettings)
{
    PlaybackSettings Defaults;
    PlaybackConfig_SetGeneralDefaults(&Defaults);
    PlaybackConfig_SetDARTDefaults(&Defaults);
    for (const PlaybackRange &Range : kPlaybackRanges) {
        int32_t &iValue = pSettings->*Range.pValue;
        // Both ends belong to the range: 8000 and 48000 stay, 7999 becomes 44100.
        if (iValue >= Range.iLowest && iValue <= Range.iHighest)
            continue;
        VukoLog("[PlaybackConfig] : %s = %d is outside %d to %d, the default %d is used\n",
                Range.pchKey, iValue, Range.iLowest, Range.iHighest, Defaults.*Range.pValue);
        iValue = Defaults.*Range.pValue;
    }
    if (!ValidBits(pSettings->General_iDefaultBits)) {
        VukoLog("[PlaybackConfig] : General_iDefaultBits = %d is not 8, 16, 24 or 32, the default "
                "%d is used\n",
                pSettings->General_iDefaultBits, Defaults.General_iDefaultBits);
        pSettings->General_iDefaultBits = Defaults.General_iDefaultBits;
    }
}

std::string PlaybackConfig_UserFile(void)
{
    char achDir[PATH_MAX];
    if (!VukoQueryConfigDir(achDir, sizeof(achDir)))
        return std::string();
    return std::string(achDir) + "/" PLAYBACK_CONFIG_FILE_NAME;
}

void PlaybackConfig_Load(const char *pchPluginDir)
{
    PlaybackSettings Settings;
    PlaybackConfig_SetDARTDefaults(&Settings);
    PlaybackConfig_SetGeneralDefaults(&Settings);
    // An empty directory name would otherwise lead to a file in the root directory.
    if (pchPluginDir && *pchPluginDir)
        PlaybackConfig_ReadFile((std::string(pchPluginDir) + "/" PLAYBACK_CONFIG_FILE_NAME).c_str(),
                                &Settings);
    std::string strUser = PlaybackConfig_UserFile();
    if (!strUser.empty())
        PlaybackConfig_ReadFile(strUser.c_str(), &Settings);
    // Runs after both files, so a bad shipped value that the user's file corrects is not reported.
    // A bad user value gives the built-in default, not the shipped one: 22050 shipped and 96000
    // from the user end as 44100.
    PlaybackConfig_ReplaceUnusable(&Settings);
    PlaybackConfig_Store(Settings);
}

int32_t PlaybackConfig_Save(void)
{
    std::string strUser = PlaybackConfig_UserFile();
    if (strUser.empty())
        return ENOENT;
    if (PlaybackConfig_WriteFile(strUser.c_str(), PlaybackConfig_Query()))
        return 0;
    // Kept before logging, which may change errno.
    int iError = errno;
    VukoLog("[PlaybackConfig] : Could not write %s: %s\n", strUser.c_str(),
            VukoFileErrorText(iError));
    return iError;
}
