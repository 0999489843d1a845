/* Ogg Vorbis export: asks for the bit-rate mode and comments, then encodes
 * the host's packed frames with libvorbisenc and writes each Ogg page as
 * soon as it is complete. */
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <random>
#include <string>

#include <vorbis/vorbisenc.h>

#include "OggBitrateModes.h"
#include "OggDialogs.h"
#include "OggSampleConvert.h"
#include "VukoPlugin.h"
#include "VukoPluginKit.h"

namespace {

constexpr int32_t iLowestHostMinor = 70;
/* Frames handed to the encoder per analysis buffer, whatever the sizes of
 * the host's writes. The encoder's block decisions depend on how its input
 * arrives; in buffers of 1024 frames, as oggenc hands them, the same
 * samples give oggenc's packets. A small buffer is also the fastest: the
 * encoder moves what is left of its buffer down after every block. */
constexpr int iFramesPerBuffer = 1024;
/* A Vorbis stream's header holds its channel count in one byte. */
constexpr int32_t iMaxVorbisChannels = 255;

VukoPluginHelpers Helpers;
bool bHelpersValid = false;

struct OggExportHandle {
    ogg_stream_state StreamState;
    ogg_page Page;
    ogg_packet Packet;
    vorbis_info Info;
    vorbis_comment Comment;
    vorbis_dsp_state DspState;
    vorbis_block Block;
    FILE *pFile = nullptr;
    VukoExportFormat Format;
    bool bEndOfStream = false;
    int iPendingFrames = 0;                /* in the analysis buffer, not yet handed over */
    float *apPending[iMaxVorbisChannels]; /* where the next frame goes, per channel */
};

/* ---- keys to settings ------------------------------------------------- */

/* The index-th value of a key, whole; false when there is none or it
 * cannot be read. */
bool ReadKey(VukoKeyList **ppKeys, const char *pchKey, int32_t iIndex, std::string *pstrValue,
             int32_t *piResult = nullptr)
{
    int32_t cbValue = 0;
    int32_t rc = Helpers.GetKeySize(ppKeys, pchKey, iIndex, &cbValue);
    if (rc == VUKO_NO_ERROR && cbValue > 0) {
        pstrValue->assign((size_t)cbValue, '\0');
        rc = Helpers.GetKey(ppKeys, pchKey, iIndex, pstrValue->data(), cbValue);
        pstrValue->resize(strlen(pstrValue->c_str()));
    } else if (rc == VUKO_NO_ERROR) {
        rc = VUKO_ERROR_KEYNOTFOUND;
    }
    if (piResult)
        *piResult = rc;
    return rc == VUKO_NO_ERROR;
}

bool ReadBitrateKey(VukoKeyList **ppKeys, const char *pchKey, const char *pchFoundLog,
                    int32_t *piBitrate)
{
    std::string strValue;
    if (!ReadKey(ppKeys, pchKey, 0, &strValue))
        return false;
    VukoLog("%s", pchFoundLog);
    int32_t iValue = 0;
    if (OggParseDecimal(strValue.c_str(), &iValue))
        *piBitrate = iValue;
    return true;
}

struct CommentKey {
    const char *pchKey;
    const char *pchTag; /* NULL: the value already is NAME=value */
};

/* Key names in the order their comments are listed. "organization" is
 * written too, so that an opened file keeps all its comments. */
const CommentKey aCommentKeys[] = {
    {"title", "TITLE"},
    {"artist", "ARTIST"},
    {"album", "ALBUM"},
    {"track number", "TRACKNUMBER"},
    {"performer", "PERFORMER"},
    {"copyright", "COPYRIGHT"},
    {"license", "LICENSE"},
    {"organization", "ORGANIZATION"},
    {"description", "DESCRIPTION"},
    {"genre", "GENRE"},
    {"date", "DATE"},
    {"location", "LOCATION"},
    {"contact", "CONTACT"},
    {"ISRC", "ISRC"},
    {pchOggSettingsKey, pchOggSettingsTag},
    {"comment", nullptr},
};

/* An "encoder settings" value that holds a mode and its value: the first
 * one sets them, later ones are dropped (the save writes the one in use).
 * False for other keys and for values that hold none; those stay
 * comments. */
bool TakeEncoderSettings(const CommentKey &key, const std::string &strValue, bool *pbTaken,
                         OggSettings *pSettings)
{
    if (strcmp(key.pchKey, pchOggSettingsKey) != 0)
        return false;
    OggSettings Parsed;
    if (!OggParseEncoderSettings(strValue.c_str(), &Parsed))
        return false;
    if (!*pbTaken) {
        pSettings->Mode = Parsed.Mode;
        if (Parsed.Mode == OggBitrateMode::Quality)
            pSettings->dQuality = Parsed.dQuality;
        else
            pSettings->iBitrateAverage = Parsed.iBitrateAverage;
        *pbTaken = true;
    }
    return true;
}

void SettingsFromKeys(VukoKeyList **ppKeys, OggSettings *pSettings)
{
    ReadBitrateKey(ppKeys, "bitrate", "[plugin_Create] : Found bitrate\n",
                   &pSettings->iBitrateNominal);
    ReadBitrateKey(ppKeys, "bitrate/nominal bitrate", "[plugin_Create] : Found nominal bitrate\n",
                   &pSettings->iBitrateNominal);
    const bool bUpper = ReadBitrateKey(ppKeys, "bitrate/upper bitrate",
                                       "[plugin_Create] : Found upper bitrate\n",
                                       &pSettings->iBitrateUpper);
    const bool bLower = ReadBitrateKey(ppKeys, "bitrate/lower bitrate",
                                       "[plugin_Create] : Found lower bitrate\n",
                                       &pSettings->iBitrateLower);
    /* Without a saved mode: a stream with limits is managed, anything else
     * gets oggenc's default quality; the average starts at the nominal. */
    pSettings->Mode = bUpper || bLower ? OggBitrateMode::Managed : OggBitrateMode::Quality;
    pSettings->iBitrateAverage = pSettings->iBitrateNominal;
    bool bSettingsTaken = false;
    for (const CommentKey &key : aCommentKeys) {
        for (int32_t iIndex = 0;; iIndex++) {
            std::string strValue;
            int32_t rc = VUKO_NO_ERROR;
            if (!ReadKey(ppKeys, key.pchKey, iIndex, &strValue, &rc)) {
                if (rc == VUKO_ERROR_KEYNOTFOUND || rc == VUKO_ERROR_INVALIDPARAMETER)
                    break;
                continue; /* this value cannot be read: skip it */
            }
            if (TakeEncoderSettings(key, strValue, &bSettingsTaken, pSettings))
                continue;
            pSettings->aComments.push_back(key.pchTag ? std::string(key.pchTag) + "=" + strValue
                                                      : strValue);
        }
    }
}

void LogSettings(const OggSettings &Settings)
{
    VukoLog("    Mode             = %s\n", OggModeName(Settings.Mode));
    if (Settings.Mode == OggBitrateMode::Quality)
        VukoLog("    Quality          = %s\n", OggQualityText(Settings.dQuality).c_str());
    else if (Settings.Mode == OggBitrateMode::Average)
        VukoLog("    iBitrate_Average = %d\n", Settings.iBitrateAverage);
    VukoLog("    iBitrate_Upper   = %d\n", Settings.iBitrateUpper);
    VukoLog("    iBitrate_Nominal = %d\n", Settings.iBitrateNominal);
    VukoLog("    iBitrate_Lower   = %d\n", Settings.iBitrateLower);
    VukoLog("    iNumOfComments   = %d\n", (int)Settings.aComments.size());
    if (Settings.aComments.empty())
        return;
    VukoLog("    Comments:\n");
    for (const std::string &strComment : Settings.aComments)
        VukoLog("      [%s]\n", strComment.c_str());
}

/* ---- encoding --------------------------------------------------------- */

bool WritePage(OggExportHandle *pHandle)
{
    const ogg_page &page = pHandle->Page;
    if (fwrite(page.header, 1, (size_t)page.header_len, pHandle->pFile) !=
        (size_t)page.header_len)
        return false;
    return fwrite(page.body, 1, (size_t)page.body_len, pHandle->pFile) == (size_t)page.body_len;
}

/* Analyses every block the encoder has ready and writes the pages that
 * become complete; false when a page could not be written. */
bool Drain(OggExportHandle *pHandle)
{
    while (vorbis_analysis_blockout(&pHandle->DspState, &pHandle->Block) == 1) {
        vorbis_analysis(&pHandle->Block, nullptr);
        vorbis_bitrate_addblock(&pHandle->Block);
        while (vorbis_bitrate_flushpacket(&pHandle->DspState, &pHandle->Packet)) {
            ogg_stream_packetin(&pHandle->StreamState, &pHandle->Packet);
            while (!pHandle->bEndOfStream &&
                   ogg_stream_pageout(&pHandle->StreamState, &pHandle->Page) != 0) {
                if (!WritePage(pHandle))
                    return false;
                if (ogg_page_eos(&pHandle->Page))
                    pHandle->bEndOfStream = true;
            }
        }
    }
    return true;
}

/* The three header packets, flushed into pages of their own before any
 * audio. */
bool WriteHeaders(OggExportHandle *pHandle)
{
    ogg_packet Identification, Comments, Codebooks;
    vorbis_analysis_headerout(&pHandle->DspState, &pHandle->Comment, &Identification, &Comments,
                              &Codebooks);
    ogg_stream_packetin(&pHandle->StreamState, &Identification);
    ogg_stream_packetin(&pHandle->StreamState, &Comments);
    ogg_stream_packetin(&pHandle->StreamState, &Codebooks);
    while (ogg_stream_flush(&pHandle->StreamState, &pHandle->Page) != 0) {
        if (!WritePage(pHandle))
            return false;
    }
    return true;
}

void ClearEncoder(OggExportHandle *pHandle)
{
    ogg_stream_clear(&pHandle->StreamState);
    vorbis_block_clear(&pHandle->Block);
    vorbis_dsp_clear(&pHandle->DspState);
    vorbis_comment_clear(&pHandle->Comment);
    vorbis_info_clear(&pHandle->Info);
}

int32_t NewSerialNumber()
{
    std::minstd_rand Generator((std::minstd_rand::result_type)time(nullptr));
    return (int32_t)(Generator() % 32768);
}

/* Opens the file and the encoder for the settings; NULL after telling the
 * user what failed. */
OggExportHandle *StartEncoder(const char *pchFileName, const VukoExportFormat *pFormat,
                              const OggSettings &Settings)
{
    OggExportHandle *pHandle = new (std::nothrow) OggExportHandle;
    if (!pHandle) {
        OggExportError("Out of memory!");
        return nullptr;
    }
    pHandle->pFile = fopen(pchFileName, "wb+");
    if (!pHandle->pFile) {
        OggExportError("Could not create file!\n");
        delete pHandle;
        return nullptr;
    }
    vorbis_info_init(&pHandle->Info);
    if (OggSetUpEncoder(&pHandle->Info, pFormat->iChannels, pFormat->iFrequency, Settings) != 0) {
        OggExportError("Error while initializing encoder!");
        vorbis_info_clear(&pHandle->Info);
        fclose(pHandle->pFile);
        delete pHandle;
        return nullptr;
    }
    vorbis_comment_init(&pHandle->Comment);
    for (const std::string &strComment : Settings.aComments)
        vorbis_comment_add(&pHandle->Comment, strComment.c_str());
    const std::string strEncoderSettings = OggEncoderSettingsText(Settings);
    if (!strEncoderSettings.empty())
        vorbis_comment_add_tag(&pHandle->Comment, pchOggSettingsTag, strEncoderSettings.c_str());
    vorbis_analysis_init(&pHandle->DspState, &pHandle->Info);
    vorbis_block_init(&pHandle->DspState, &pHandle->Block);
    ogg_stream_init(&pHandle->StreamState, NewSerialNumber());
    if (!WriteHeaders(pHandle)) {
        OggExportError("Could not create file!\n");
        ClearEncoder(pHandle);
        fclose(pHandle->pFile);
        delete pHandle;
        return nullptr;
    }
    pHandle->Format = *pFormat;
    pHandle->Format.pFormatKeys = nullptr;
    return pHandle;
}

/* ---- export functions ------------------------------------------------- */

int32_t plugin_IsFormatSupported(VukoExportFormat *pFormat)
{
    if (!pFormat || !bHelpersValid)
        return 0;
    char achTemp[64];
    achTemp[0] = 0;
    int32_t rc = Helpers.GetKey(&pFormat->pFormatKeys, "FourCC", 0, achTemp, sizeof(achTemp));
    if (rc != VUKO_NO_ERROR)
        achTemp[0] = 0;
    VukoLog("[plugin_IsFormatSupported] : rc = %d, achTemp = [%s]\n", rc, achTemp);
    if (strcmp(achTemp, "OGG") == 0 || strcmp(achTemp, "OGG ") == 0) {
        VukoLog("[plugin_IsFormatSupported] : Yes!\n");
        return 1;
    }
    return 0;
}

void *plugin_Create(const char *pchFileName, VukoExportFormat *pFormat, HWND hwndOwner)
{
    if (!pchFileName || !pFormat || !bHelpersValid)
        return nullptr;
    OggSettings Settings;
    SettingsFromKeys(&pFormat->pFormatKeys, &Settings);
    VukoLog("[plugin_Create] : I should use the following settings to save OGG file:\n");
    LogSettings(Settings);
    VukoLog("[plugin_Create] : Asking user if these will be ok...\n");

    switch (OggRunSettingsDialog(hwndOwner, &Settings)) {
    case OggDialogOutcome::NotCreated:
        return nullptr;
    case OggDialogOutcome::Cancelled:
        VukoLog("[plugin_Create] : The user has pressed cancel.\n");
        return nullptr;
    case OggDialogOutcome::Ok:
        break;
    }
    VukoLog("[plugin_Create] : Will use the following settings to save OGG file:\n");
    LogSettings(Settings);
    return StartEncoder(pchFileName, pFormat, Settings);
}

int64_t plugin_Write(void *pExportHandle, void *pBuffer, int64_t i64Bytes)
{
    OggExportHandle *pHandle = static_cast<OggExportHandle *>(pExportHandle);
    if (!pHandle || !pBuffer || i64Bytes <= 0)
        return 0;
    const int32_t cbSample = (pHandle->Format.iBits + 7) / 8;
    const int32_t iChannels = pHandle->Format.iChannels;
    if (cbSample <= 0 || iChannels <= 0 || iChannels > iMaxVorbisChannels)
        return 0;
    int64_t i64Frames = i64Bytes / cbSample / iChannels;
    if (i64Frames <= 0)
        return 0; /* no whole frame: an empty analysis buffer would end the stream */
    const uint8_t *pSrc = static_cast<const uint8_t *>(pBuffer);
    while (i64Frames > 0) {
        /* the same place again while frames are pending; their samples stay */
        float **apBuffer = vorbis_analysis_buffer(&pHandle->DspState, iFramesPerBuffer);
        if (!apBuffer)
            return 0;
        const int iRoom = iFramesPerBuffer - pHandle->iPendingFrames;
        const int iNow = i64Frames < iRoom ? (int)i64Frames : iRoom;
        for (int32_t c = 0; c < iChannels; c++)
            pHandle->apPending[c] = apBuffer[c] + pHandle->iPendingFrames;
        OggFramesToFloats(pSrc, iNow, iChannels, cbSample, pHandle->Format.iBits,
                          pHandle->Format.iIsSigned, pHandle->apPending);
        pHandle->iPendingFrames += iNow;
        if (pHandle->iPendingFrames == iFramesPerBuffer) {
            vorbis_analysis_wrote(&pHandle->DspState, iFramesPerBuffer);
            pHandle->iPendingFrames = 0;
            if (!Drain(pHandle))
                return 0;
        }
        pSrc += (int64_t)iNow * cbSample * iChannels;
        i64Frames -= iNow;
    }
    return i64Bytes;
}

/* Ends the stream and closes the file; 0 when the file could not be
 * completed (its last pages, the flush or the close failed). */
int32_t plugin_Close(void *pExportHandle)
{
    OggExportHandle *pHandle = static_cast<OggExportHandle *>(pExportHandle);
    if (!pHandle)
        return 0;
    bool bComplete = true;
    if (pHandle->iPendingFrames > 0) {
        vorbis_analysis_wrote(&pHandle->DspState, pHandle->iPendingFrames);
        bComplete = Drain(pHandle);
    }
    vorbis_analysis_wrote(&pHandle->DspState, 0);
    bComplete = Drain(pHandle) && bComplete;
    ClearEncoder(pHandle);
    if (fflush(pHandle->pFile) != 0)
        bComplete = false;
    if (fclose(pHandle->pFile) != 0)
        bComplete = false;
    delete pHandle;
    return bComplete ? 1 : 0;
}

/* ---- common functions ------------------------------------------------- */

void plugin_About(HWND hwndOwner)
{
    VUKO_PLUGIN_SHOW_ABOUT(hwndOwner, "OGG Vorbis Export plugin");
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
                            {.pchName = "OGG Vorbis Export plugin",
                             .iPluginImportance = 95,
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
