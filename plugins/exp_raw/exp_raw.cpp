/* Raw export: exactly the packed frames the host hands over, nothing before
 * or after them. Accepts every format; asks before a file of another kind
 * (its "FourCC" key) is written as raw data. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include "VukoPM.h"
#include "VukoPlugin.h"
#include "VukoPluginKit.h"

namespace {

constexpr int32_t iLowestHostMinor = 70;
constexpr const char *pchErrorCaption = "RAW Export Plugin Error";

VukoPluginHelpers Helpers;
bool bHelpersValid = false;

void ShowError(const char *pchMessage)
{
    VukoPluginShowError(pchMessage, pchErrorCaption);
}

/* A "FourCC" other than "RAW" that fits 63 characters. */
bool IsOtherFormat(VukoExportFormat *pFormat)
{
    if (!bHelpersValid || !pFormat)
        return false;
    char achFourCC[64];
    if (Helpers.GetKey(&pFormat->pFormatKeys, "FourCC", 0, achFourCC, sizeof(achFourCC)) != 0)
        return false;
    achFourCC[sizeof(achFourCC) - 1] = 0;
    return strcmp(achFourCC, "RAW") != 0;
}

int32_t plugin_IsFormatSupported(VukoExportFormat *pFormat) { return pFormat ? 1 : 0; }

void *plugin_Create(const char *pchFileName, VukoExportFormat *pFormat, HWND hwndOwner)
{
    if (IsOtherFormat(pFormat) &&
        VukoMessageBox(hwndOwner, "Are you sure you want to save a non-RAW file in RAW format?",
                       "RAW Export Plugin - Saving in RAW format",
                       VUKO_MB_YESNO | VUKO_MB_QUERY | VUKO_MB_MOVEABLE) != VUKO_MBID_YES)
        return nullptr;
    FILE *pStream = pchFileName ? fopen(pchFileName, "wb+") : nullptr;
    if (!pStream) {
        ShowError("Could not create file!\n");
        return nullptr;
    }
    return pStream;
}

/* The host syncs the finished file before it replaces the target; starting
 * the write-back of every completed stretch while the save goes on leaves
 * that sync little to wait for. */
constexpr off_t kWriteBackStretch = 8 << 20;

/* After a write that completed a stretch. */
void StartWriteBack(FILE *pStream, size_t cbWritten)
{
    off_t iPos = ftello(pStream);
    if (iPos < 0 || cbWritten == 0)
        return;
    off_t iStretchEnd = iPos - iPos % kWriteBackStretch;
    if (iStretchEnd <= iPos - static_cast<off_t>(cbWritten) || fflush(pStream) != 0)
        return;
    sync_file_range(fileno(pStream), iStretchEnd - kWriteBackStretch, kWriteBackStretch,
                    SYNC_FILE_RANGE_WRITE);
}

int64_t plugin_Write(void *pExportHandle, void *pBuffer, int64_t i64Bytes)
{
    if (!pExportHandle || !pBuffer || i64Bytes <= 0)
        return 0;
    auto *pStream = static_cast<FILE *>(pExportHandle);
    size_t cbWritten = fwrite(pBuffer, 1, static_cast<size_t>(i64Bytes), pStream);
    StartWriteBack(pStream, cbWritten);
    return static_cast<int64_t>(cbWritten);
}

/* 0 when the buffered rest could not be written (a full disk often shows
 * only here). */
int32_t plugin_Close(void *pExportHandle)
{
    if (!pExportHandle)
        return 0;
    auto *pStream = static_cast<FILE *>(pExportHandle);
    bool bOk = fflush(pStream) == 0 && !ferror(pStream);
    if (fclose(pStream) != 0)
        bOk = false;
    return bOk ? 1 : 0;
}

void plugin_About(HWND hwndOwner)
{
    VUKO_PLUGIN_SHOW_ABOUT(hwndOwner, "RAW Export plugin");
}

int32_t plugin_Initialize(HWND, VukoPluginHelpers *pHelpers)
{
    return VukoPluginKeepHelpers(pHelpers, Helpers, bHelpersValid);
}

} // namespace

VUKO_PLUGIN_EXPORT int32_t Vuko_GetPluginInfo(int32_t iDescSize, VukoPluginDesc *pPluginDesc,
                                              int32_t iHostVersionMajor,
                                              int32_t iHostVersionMinor)
{
    if (!VukoPluginDescribe(iDescSize, pPluginDesc, iHostVersionMajor, iHostVersionMinor,
                            iLowestHostMinor,
                            {.pchName = "RAW Export plugin",
                             .iPluginImportance = 0,
                             .iPluginType = VUKO_PLUGIN_TYPE_EXPORT,
                             .fnAboutPlugin = plugin_About,
                             .fnInitialize = plugin_Initialize,
                             .fnUninitialize = VukoPluginNothingToUninitialize}))
        return 0;
    VukoExportSlots &slots = pPluginDesc->TypeSpecific.Export;
    slots.fnIsFormatSupported = plugin_IsFormatSupported;
    slots.fnCreate = plugin_Create;
    slots.fnWrite = plugin_Write;
    slots.fnClose = plugin_Close;
    slots.fnUnused5 = nullptr;
    slots.fnUnused6 = nullptr;
    return 1;
}
