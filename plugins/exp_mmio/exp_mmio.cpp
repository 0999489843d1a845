/* MMIO export: saves a channel-set through the audio procedure of the
 * multimedia I/O services that its "FourCC" key names, so a file opened by
 * the MMIO import is saved back in its own format. The export handle is the
 * multimedia I/O handle itself. */
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "VukoMMIO.h"
#include "VukoPM.h"
#include "VukoPlugin.h"
#include "VukoPluginKit.h"

namespace {

constexpr int32_t iLowestHostMinor = 70;
constexpr int32_t cbFourCCValue = 64;

VukoPluginHelpers Helpers;
bool bHelpersValid = false;

/* The first "FourCC" value of the format's keys; false when there is none
 * (or it does not fit the buffer). */
bool ReadFourCCKey(VukoExportFormat *pFormat, char achValue[cbFourCCValue])
{
    if (!bHelpersValid || !pFormat)
        return false;
    return Helpers.GetKey(&pFormat->pFormatKeys, "FourCC", 0, achValue, cbFourCCValue) ==
           VUKO_NO_ERROR;
}

/* Whether an installed procedure can write the format that the "FourCC"
 * value names. The value is cut at the first space; the cut text (at most
 * 4 characters) goes to achCheckText when it is not NULL. */
int32_t MMIOIsFormatSupportedForWriting(const char *pchValue, char achCheckText[6])
{
    VukoLog("[MMIOIsFormatSupportedForWriting] : Enter\n");
    char achCut[6];
    int i = 0;
    while (i < 5 && pchValue[i] != 0 && pchValue[i] != ' ') {
        achCut[i] = pchValue[i];
        i++;
    }
    achCut[i] = 0;
    if (i == 5) {
        VukoLog("[MMIOIsFormatSupportedForWriting] : Channel-set format ([%s] from [%s]) cannot be "
            "used as FourCC! Leaving!\n",
            achCut, pchValue);
        return 0;
    }
    /* An empty text gives code 0, which would match any procedure. */
    FOURCC fcc = mmioStringToFOURCC(achCut, 0);
    VukoMMFormatInfo Search = {};
    Search.ulStructLen = sizeof Search;
    Search.fccIOProc = fcc;
    Search.ulMediaType = VUKO_MMIO_MEDIATYPE_AUDIO;
    VukoMMFormatInfo Found = {};
    int32_t iFound = 0;
    if (fcc == 0 || mmioGetFormats(&Search, 1, &Found, &iFound) != VUKO_MMIO_SUCCESS ||
        iFound < 1) {
        VukoLog("[MMIOIsFormatSupportedForWriting] : Could not find MMIOProc for fourCC [%s], "
            "Leaving!\n",
            achCut);
        return 0;
    }
    if (!(Found.ulFlags & VUKO_MMIO_CANWRITETRANSLATED)) {
        VukoLog("[MMIOIsFormatSupportedForWriting] : Found MMIOProc for fourCC [%s], but it cannot "
            "write. Leaving!\n",
            achCut);
        return 0;
    }
    VukoLog("[MMIOIsFormatSupportedForWriting] : Found MMIOProc for fourCC [%s]!\n", achCut);
    VukoLog("[MMIOIsFormatSupportedForWriting] : Leave (iResult=1)\n");
    if (achCheckText)
        strcpy(achCheckText, achCut);
    return 1;
}

uint16_t ClampToU16(int64_t v) { return v < 0 ? 0 : v > UINT16_MAX ? UINT16_MAX : (uint16_t)v; }
uint32_t ClampToU32(int64_t v) { return v < 0 ? 0 : v > UINT32_MAX ? UINT32_MAX : (uint32_t)v; }

/* The PCM header handed to the procedure. A channel count or width that
 * does not fit its field is stored as 0, which the procedure refuses. */
VukoMMAudioHeader MakeAudioHeader(const VukoExportFormat *pFormat)
{
    int64_t i64Channels = pFormat->iChannels >= 1 && pFormat->iChannels <= UINT16_MAX
                              ? pFormat->iChannels : 0;
    int64_t i64Bits = pFormat->iBits >= 1 && pFormat->iBits <= 32 ? pFormat->iBits : 0;
    int64_t i64Frequency = pFormat->iFrequency > 0 ? pFormat->iFrequency : 0;
    int64_t i64BytesPerSample = (i64Bits + 7) / 8;
    VukoMMAudioHeader Header = {};
    Header.ulHeaderLength = sizeof Header;
    Header.ulContentType = 0;
    Header.ulMediaType = VUKO_MMIO_MEDIATYPE_AUDIO;
    Header.usFormatTag = VUKO_MMIO_FORMAT_PCM;
    Header.usChannels = (uint16_t)i64Channels;
    Header.ulSamplesPerSec = (uint32_t)i64Frequency;
    Header.ulAvgBytesPerSec = ClampToU32(i64Channels * i64Frequency * i64BytesPerSample);
    Header.usBlockAlign = ClampToU16(i64Channels * i64BytesPerSample);
    Header.usBitsPerSample = (uint16_t)i64Bits;
    Header.ulAudioLengthInMS = 0;
    Header.i64AudioLengthInBytes = 0;
    Header.pAdditionalInfo = nullptr;
    return Header;
}

/* ---- plugin functions -------------------------------------------------- */

void plugin_About(HWND hwndOwner)
{
    VUKO_PLUGIN_SHOW_ABOUT_MORE(
        hwndOwner, "MMIO Export plugin",
        "This plugin uses the installed format libraries (libsndfile) to encode "
        "files. This means, that it should be able to save in every audio format "
        "which these libraries can write.");
}

int32_t plugin_Initialize(HWND, VukoPluginHelpers *pHelpers)
{
    return VukoPluginKeepHelpers(pHelpers, Helpers, bHelpersValid);
}

int32_t plugin_IsFormatSupported(VukoExportFormat *pFormat)
{
    char achValue[cbFourCCValue];
    if (!ReadFourCCKey(pFormat, achValue))
        return 0;
    return MMIOIsFormatSupportedForWriting(achValue, nullptr);
}

void *plugin_Create(const char *pchFileName, VukoExportFormat *pFormat, HWND)
{
    char achValue[cbFourCCValue];
    char achCheckText[6];
    if (!pchFileName || !pFormat || !ReadFourCCKey(pFormat, achValue) ||
        !MMIOIsFormatSupportedForWriting(achValue, achCheckText))
        return nullptr;

    VukoLog("[plugin_Create] : Preparing mmioOpen()\n");
    VukoMMIOInfo Info = {};
    Info.ulTranslate = VUKO_MMIO_TRANSLATEHEADER | VUKO_MMIO_TRANSLATEDATA;
    Info.fccIOProc = mmioStringToFOURCC(achCheckText, 0);
    VukoLog("[plugin_Create] : Opening %s\n", pchFileName);
    HMMIO hmmio = mmioOpen(pchFileName, &Info,
                           VUKO_MMIO_NOIDENTIFY | VUKO_MMIO_DENYWRITE | VUKO_MMIO_CREATE |
                               VUKO_MMIO_WRITE);
    if (!hmmio) {
        VukoLog("[plugin_Create] : Could not mmioOpen() the file!\n");
        VukoLog("[plugin_Create] : rc = %d\n", (int)Info.ulErrorRet);
        return nullptr;
    }
    VukoLog("[plugin_Create] : Setting header\n");
    VukoMMAudioHeader Header = MakeAudioHeader(pFormat);
    int32_t iBytesWritten = 0;
    uint32_t rc = mmioSetHeader(hmmio, &Header, sizeof Header, &iBytesWritten);
    if (rc != VUKO_MMIO_SUCCESS) {
        VukoLog("[plugin_Create] : Error at mmioSetHeader(), rc=0x%x\n", (unsigned)rc);
        mmioClose(hmmio);
        unlink(pchFileName);
        return nullptr;
    }
    return hmmio;
}

int64_t plugin_Write(void *pExportHandle, void *pBuffer, int64_t i64Bytes)
{
    if (!pExportHandle)
        return 0;
    int64_t i64Written = mmioWrite(static_cast<HMMIO>(pExportHandle), pBuffer, i64Bytes);
    return i64Written < 0 ? 0 : i64Written;
}

int32_t plugin_Close(void *pExportHandle)
{
    if (!pExportHandle)
        return 0;
    /* Completing the file (sizes in the header, encoder flush) can fail. */
    return mmioClose(static_cast<HMMIO>(pExportHandle)) == VUKO_MMIO_SUCCESS ? 1 : 0;
}

} // namespace

VUKO_PLUGIN_EXPORT int32_t Vuko_GetPluginInfo(int32_t iDescSize, VukoPluginDesc *pPluginDesc,
                                              int32_t iHostVersionMajor,
                                              int32_t iHostVersionMinor)
{
    if (!VukoPluginDescribe(iDescSize, pPluginDesc, iHostVersionMajor, iHostVersionMinor,
                            iLowestHostMinor,
                            {.pchName = "MMIO Export plugin",
                             .iPluginImportance = 50,
                             .iPluginType = VUKO_PLUGIN_TYPE_EXPORT,
                             .fnAboutPlugin = plugin_About,
                             .fnInitialize = plugin_Initialize,
                             .fnUninitialize = VukoPluginNothingToUninitialize}))
        return 0;
    pPluginDesc->TypeSpecific.Export.fnIsFormatSupported = plugin_IsFormatSupported;
    pPluginDesc->TypeSpecific.Export.fnCreate = plugin_Create;
    pPluginDesc->TypeSpecific.Export.fnWrite = plugin_Write;
    pPluginDesc->TypeSpecific.Export.fnClose = plugin_Close;
    pPluginDesc->TypeSpecific.Export.fnUnused5 = nullptr;
    pPluginDesc->TypeSpecific.Export.fnUnused6 = nullptr;
    return 1;
}
