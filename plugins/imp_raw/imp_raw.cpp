/* Raw import: any file as headerless PCM. A test open assumes 44100 Hz,
 * 16 bits, 2 channels, signed; a real open asks in the "RAW Import" dialog.
 * The file's bytes are the stream the host reads, with 64-bit positions. */
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "RawImportDialog.h"
#include "VukoFiles.h"
#include "VukoPM.h"
#include "VukoPlugin.h"
#include "VukoPluginKit.h"

namespace {

constexpr int32_t iLowestHostMinor = 69;
constexpr const char *pchErrorCaption = "RAW Import Plugin Error";
constexpr const char *pchFourCCKey = "FourCC";
constexpr const char *pchFourCCRaw = "RAW";

// Kept by plugin_Initialize. The functions that use the table test bHelpersValid first, so handles
// can be made and freed without it, just without format keys.
VukoPluginHelpers Helpers;
bool bHelpersValid = false;

void ShowError(const char *pchMessage)
{
    VukoPluginShowError(pchMessage, pchErrorCaption);
}

void AddFourCC(VukoOpenHandle *pHandle)
{
    if (bHelpersValid)
        Helpers.AddKey(&pHandle->pFormatKeys, pchFourCCKey, pchFourCCRaw);
}

// Frees the keys and the handle but not the stream, which the caller has to close or still owns.
void FreeHandle(VukoOpenHandle *pHandle)
{
    if (bHelpersValid)
        Helpers.DeleteAllKeys(&pHandle->pFormatKeys);
    free(pHandle);
}

// Null while the handle is temporarily closed.
FILE *Stream(VukoOpenHandle *pHandle) { return static_cast<FILE *>(pHandle->pPluginData); }

/* Regular files only: a directory opens for reading on Linux but holds no
 * samples. */
FILE *OpenForReading(const char *pchFileName)
{
    /* Checked on the descriptor: a name changed into a FIFO meanwhile never
     * blocks. */
    return VukoOpenRegularStream(pchFileName);
}

/* Decimal conversion as the fields are read: leading blanks, an optional
 * sign, digits; no digits or a value beyond 32 bits give 0 (refused). */
int32_t ParseDecimal(const char *pchText)
{
    // strtol sets errno only on failure, so a leftover ERANGE would otherwise refuse a good
    // number.
    errno = 0;
    char *pchEnd = nullptr;
    long lValue = strtol(pchText, &pchEnd, 10);
    // Where long has 64 bits, "3000000000" converts without ERANGE, so the 32-bit range is tested
    // as well. Text after the digits is ignored: "48000 Hz" gives 48000.
    if (pchEnd == pchText || errno == ERANGE || lValue > INT32_MAX || lValue < INT32_MIN)
        return 0;
    return static_cast<int32_t>(lValue);
}

// Returns null when memory runs out and leaves pStream open then. The values are not checked here.
VukoOpenHandle *NewHandle(FILE *pStream, int32_t iFrequency, int32_t iBits, int32_t iIsSigned,
                          int32_t iChannels)
{
    // Zeroed memory matters: the key list must start out empty before AddFourCC adds to it.
    auto *pHandle = static_cast<VukoOpenHandle *>(calloc(1, sizeof(VukoOpenHandle)));
    if (!pHandle)
        return nullptr;
    pHandle->iFrequency = iFrequency;
    pHandle->iBits = iBits;
    pHandle->iIsSigned = iIsSigned;
    pHandle->iChannels = iChannels;
    pHandle->pchChannelSetName = nullptr;
    pHandle->apchChannelNames = nullptr;
    AddFourCC(pHandle);
    pHandle->bTempClosed = 0;
    pHandle->pPluginData = pStream;
    return pHandle;
}

// Accepts 8, 16, 24 or 32 bits, 1 to 64 channels and at least 100 Hz. The 0 that ParseDecimal
// gives for unreadable text fails both the frequency and the channel test.
bool SettingsAreValid(const VukoOpenHandle *pHandle)
{
    if (pHandle->iFrequency < 100)
        return false;
    if (pHandle->iBits < 8 || pHandle->iBits > 32 || pHandle->iBits % 8 != 0)
        return false;
    if (pHandle->iChannels <= 0 || pHandle->iChannels > 64)
        return false;
    return true;
}

// Takes over pStream only on success. On null the stream is still open and belongs to the caller.
VukoOpenHandle *OpenWithDialog(FILE *pStream, const char *pchFileName, HWND hwndOwner)
{
    RawImportSettings Settings;
    // A cancelled dialog ends the open without an error message.
    if (!RunRawImportDialog(hwndOwner, pchFileName, &Settings))
        return nullptr;
    // Built without the stream, which is attached only once the settings have passed.
    VukoOpenHandle *pHandle = NewHandle(nullptr, ParseDecimal(Settings.achFrequency),
                                        Settings.iBits, Settings.iIsSigned,
                                        ParseDecimal(Settings.achChannels));
    if (!pHandle)
        return nullptr;
    if (!SettingsAreValid(pHandle)) {
        ShowError("Invalid settings!");
        FreeHandle(pHandle);
        return nullptr;
    }
    pHandle->pPluginData = pStream;
    return pHandle;
}

VukoOpenHandle *plugin_Open(const char *pchFileName, int32_t iOpenMode, HWND hwndOwner)
{
    FILE *pStream = OpenForReading(pchFileName);
    if (!pStream) {
        ShowError("Could not open file!\n");
        return nullptr;
    }
    // A test open must not ask the user, so it takes fixed values and skips the dialog.
    VukoOpenHandle *pHandle = iOpenMode == VUKO_OPEN_TEST ? NewHandle(pStream, 44100, 16, 1, 2)
                                                          : OpenWithDialog(pStream, pchFileName, hwndOwner);
    // The one place that closes the stream after a failed open, be it a cancelled dialog, invalid
    // settings or lack of memory.
    if (!pHandle)
        fclose(pStream);
    return pHandle;
}

// Returns the resulting byte position from the start of the file, or 0 when there is no open
// stream.
int64_t plugin_Seek(VukoOpenHandle *pHandle, int64_t i64Offset, int32_t iOrigin)
{
    if (!pHandle || pHandle->bTempClosed || !Stream(pHandle))
        return 0;
    // Any origin other than current or end counts from the start.
    int iWhence = iOrigin == VUKO_SEEK_CUR ? SEEK_CUR : iOrigin == VUKO_SEEK_END ? SEEK_END
                                                                                  : SEEK_SET;
    /* A failed seek leaves the position where it was; the host sees a
     * position other than the one it asked for. */
    fseeko(Stream(pHandle), static_cast<off_t>(i64Offset), iWhence);
    return static_cast<int64_t>(ftello(Stream(pHandle)));
}

int64_t plugin_Read(VukoOpenHandle *pHandle, void *pBuffer, int64_t i64Bytes)
{
    // A negative count must stop here, as the cast to size_t would turn it into a huge one.
    if (!pHandle || pHandle->bTempClosed || !Stream(pHandle) || !pBuffer || i64Bytes <= 0)
        return 0;
    // Counted in bytes, so the result is short at the end of the file or on a read error, and may
    // end inside a sample.
    return static_cast<int64_t>(fread(pBuffer, 1, static_cast<size_t>(i64Bytes), Stream(pHandle)));
}

int32_t plugin_Close(VukoOpenHandle *pHandle)
{
    if (!pHandle)
        return 0;
    // After a temporary close the stream is already gone and only the handle is left to free.
    if (!pHandle->bTempClosed && Stream(pHandle))
        fclose(Stream(pHandle));
    FreeHandle(pHandle);
    return 1;
}

// Gives up the file but keeps the handle with its format, so plugin_ReOpen can go on without
// asking again. A repeated call does nothing and returns 1.
int32_t plugin_TempClose(VukoOpenHandle *pHandle)
{
    if (!pHandle)
        return 0;
    if (pHandle->bTempClosed)
        return 1;
    if (!Stream(pHandle))
        return 0;
    fclose(Stream(pHandle));
    // Cleared so that nothing can use or close the closed stream again.
    pHandle->pPluginData = nullptr;
    pHandle->bTempClosed = 1;
    return 1;
}

// Does nothing and returns 1 when the handle is not temporarily closed. The new stream starts at
// byte 0; the earlier position is not restored.
int32_t plugin_ReOpen(const char *pchFileName, VukoOpenHandle *pHandle)
{
    if (!pHandle)
        return 0;
    if (!pHandle->bTempClosed)
        return 1;
    FILE *pStream = OpenForReading(pchFileName);
    pHandle->pPluginData = pStream;
    AddFourCC(pHandle);
    if (!pStream)
        return 0;
    // Reset only once a stream exists. After a failed open the handle stays temporarily closed, so
    // reads and seeks return 0 and another try is possible.
    pHandle->bTempClosed = 0;
    return 1;
}

void plugin_About(HWND hwndOwner)
{
    VUKO_PLUGIN_SHOW_ABOUT(hwndOwner, "RAW Import plugin");
}

int32_t plugin_Initialize(HWND, VukoPluginHelpers *pHelpers)
{
    return VukoPluginKeepHelpers(pHelpers, Helpers, bHelpersValid);
}

} // namespace

// Returns 0 without touching the import slots when VukoPluginDescribe refuses.
VUKO_PLUGIN_EXPORT int32_t Vuko_GetPluginInfo(int32_t iDescSize, VukoPluginDesc *pPluginDesc,
                                              int32_t iHostVersionMajor,
                                              int32_t iHostVersionMinor)
{
    if (!VukoPluginDescribe(iDescSize, pPluginDesc, iHostVersionMajor, iHostVersionMinor,
                            iLowestHostMinor,
                            {.pchName = "RAW Import plugin",
                             .iPluginImportance = 0,
                             .iPluginType = VUKO_PLUGIN_TYPE_IMPORT,
                             .fnAboutPlugin = plugin_About,
                             .fnInitialize = plugin_Initialize,
                             .fnUninitialize = VukoPluginNothingToUninitialize}))
        return 0;
    // The Import member is the one that belongs to the VUKO_PLUGIN_TYPE_IMPORT given above.
    VukoImportSlots &slots = pPluginDesc->TypeSpecific.Import;
    slots.fnOpen = plugin_Open;
    slots.fnSeek = plugin_Seek;
    slots.fnRead = plugin_Read;
    slots.fnClose = plugin_Close;
    slots.fnTempClose = plugin_TempClose;
    slots.fnReOpen = plugin_ReOpen;
    return 1;
}
