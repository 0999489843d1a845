/* FFmpeg export: M4A (AAC with FFmpeg's own encoder), ADTS AAC and Opus in
 * Ogg (libopus where this FFmpeg has it). The automatic choice picks it for
 * the "FourCC" values "M4A ", "AAC " and "OPUS", which the host gives for
 * the extensions .m4a, .aac and .opus and the FFmpeg import for files that
 * can be written again; the settings dialog asks for format and bit rate,
 * and the tags are written from the format keys. */
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "FFmpegEncoder.h"
#include "FFmpegExportDialog.h"
#include "VukoPlugin.h"
#include "VukoPluginKit.h"

namespace {

constexpr int32_t iLowestHostMinor = 70;
constexpr const char *pchPluginName = "FFmpeg Export plugin";

// Key access goes through this table, and ReadKey calls it without a check of its own. Entry
// points that read keys therefore test bHelpersValid first.
VukoPluginHelpers Helpers;
bool bHelpersValid = false;

// One per file being written. plugin_Create hands it to the host as the opaque export handle,
// plugin_Write casts it back, and plugin_Close deletes it.
struct ExportHandle {
    FFmpegEncoder Encoder;
    // Size of one sample for all channels. It stays 0 until plugin_Create has started the encoder,
    // and plugin_Write refuses 0 because it divides by it.
    int64_t i64FrameBytes = 0;
};

/* The index-th value of a key, whole. */
bool ReadKey(VukoKeyList **ppKeys, const char *pchKey, int32_t iIndex, std::string *pstrValue)
{
    int32_t cbValue = 0;
    // Two calls are needed: the first tells the size for the buffer, the second fills it. A value
    // of size 0 counts as absent, so it also ends a caller's loop over the indexes.
    if (Helpers.GetKeySize(ppKeys, pchKey, iIndex, &cbValue) != VUKO_NO_ERROR || cbValue <= 0)
        return false;
    pstrValue->assign((size_t)cbValue, '\0');
    if (Helpers.GetKey(ppKeys, pchKey, iIndex, pstrValue->data(), cbValue) != VUKO_NO_ERROR)
        return false;
    // The reported size may count the terminator, so the string is cut at its first NUL; otherwise
    // comparisons such as the one with "M4A " would fail on the extra character.
    pstrValue->resize(strlen(pstrValue->c_str()));
    return true;
}

// Compares all four characters, trailing space included. *pTarget is left alone on an unknown
// code, which lets SettingsFromKeys keep the default target.
bool TargetOfFourCC(const std::string &strFourCC, FFmpegTarget *pTarget)
{
    if (strFourCC == "M4A ")
        *pTarget = FFmpegTarget::M4A;
    else if (strFourCC == "AAC ")
        *pTarget = FFmpegTarget::ADTS;
    else if (strFourCC == "OPUS")
        *pTarget = FFmpegTarget::OggOpus;
    else
        return false;
    return true;
}

struct KeyTag {
    const char *pchKey;
    const char *pchTag;
};

/* The Ogg import's key names and FFmpeg's tag names. */
const KeyTag aKeyTags[] = {
    {"title", "title"},         {"artist", "artist"},       {"album", "album"},
    {"track number", "track"},  {"performer", "performer"}, {"copyright", "copyright"},
    {"license", "license"},     {"organization", "organization"},
    {"description", "description"}, {"genre", "genre"}, {"date", "date"},
    {"location", "location"},   {"contact", "contact"},     {"ISRC", "isrc"},
};

// Appends to the tag list and takes every value of a key, so two "artist" values become two artist
// tags in their original order.
void AddTagsFromKeys(VukoKeyList **ppKeys, FFmpegEncoderSettings *pSettings)
{
    for (const KeyTag &Key : aKeyTags) {
        std::string strValue;
        for (int32_t i = 0; ReadKey(ppKeys, Key.pchKey, i, &strValue); i++)
            pSettings->aTags.push_back({Key.pchTag, strValue});
    }
    std::string strComment;
    for (int32_t i = 0; ReadKey(ppKeys, "comment", i, &strComment); i++) {
        const size_t iEquals = strComment.find('=');
        // Free comments may carry their own tag name as NAME=value. Without a '=', or with nothing
        // before it, the whole text is stored under "comment".
        if (iEquals == std::string::npos || iEquals == 0) {
            pSettings->aTags.push_back({"comment", strComment});
            continue;
        }
        // Only the first '=' separates: "Mood=calm=slow" gives the tag "mood" with the value
        // "calm=slow". The cast to unsigned char is needed because tolower is undefined for
        // negative values other than EOF.
        std::string strTag = strComment.substr(0, iEquals);
        for (char &ch : strTag)
            ch = (char)tolower((unsigned char)ch);
        pSettings->aTags.push_back({strTag, strComment.substr(iEquals + 1)});
    }
}

// Overlays what the keys say on the defaults of FFmpegEncoderSettings; a missing or unusable key
// leaves its default in place.
void SettingsFromKeys(VukoKeyList **ppKeys, FFmpegEncoderSettings *pSettings)
{
    std::string strValue;
    if (ReadKey(ppKeys, "FourCC", 0, &strValue))
        TargetOfFourCC(strValue, &pSettings->Target);
    if (ReadKey(ppKeys, "bitrate", 0, &strValue)) {
        // Text without a number parses as 0 and an overflowing one as the limit of long, so the
        // range test drops both. "128000" is taken, "5999" is ignored.
        long lBitrate = strtol(strValue.c_str(), nullptr, 10);
        if (lBitrate >= iFFmpegBitrateMin && lBitrate <= iFFmpegBitrateMax)
            pSettings->iBitrate = (int32_t)lBitrate;
    }
    AddTagsFromKeys(ppKeys, pSettings);
}

/* ---- export functions ------------------------------------------------- */

int32_t plugin_IsFormatSupported(VukoExportFormat *pFormat)
{
    // pFormat->pFormatKeys is read below, so the null test has to come first. Only 1 to 8 channels
    // are accepted.
    if (!pFormat || !bHelpersValid || pFormat->iChannels < 1 || pFormat->iChannels > 8)
        return 0;
    std::string strFourCC;
    FFmpegTarget Target;
    return ReadKey(&pFormat->pFormatKeys, "FourCC", 0, &strFourCC) &&
                   TargetOfFourCC(strFourCC, &Target)
               ? 1
               : 0;
}

// Reads the keys, lets the user change format and bit rate, then starts the encoder. The host gets
// a handle only if all three steps succeed, otherwise NULL.
void *plugin_Create(const char *pchFileName, VukoExportFormat *pFormat, HWND hwndOwner)
{
    if (!pchFileName || !pFormat || !bHelpersValid)
        return nullptr;
    FFmpegEncoderSettings Settings;
    SettingsFromKeys(&pFormat->pFormatKeys, &Settings);
    // Runs before the handle is allocated, so a cancelled dialog has nothing to release.
    switch (FFmpegRunSettingsDialog(hwndOwner, &Settings)) {
    case FFmpegDialogOutcome::Ok:
        break;
    case FFmpegDialogOutcome::Cancelled:
        printf("[plugin_Create] : The user has pressed cancel.\n");
        fflush(stdout);
        return nullptr;
    // NotCreated ends here: NULL as for a cancel, but without the message on standard output.
    default:
        return nullptr;
    }
    auto *pHandle = new (std::nothrow) ExportHandle;
    if (!pHandle) {
        FFmpegExportError("Out of memory!");
        return nullptr;
    }
    const FFmpegPcmFormat Pcm = {pFormat->iFrequency, pFormat->iChannels, pFormat->iBits,
                                 pFormat->iIsSigned};
    std::string strReason;
    // Start explains a failure in strReason, which lives outside the handle and so can still be
    // shown after the handle is deleted.
    if (!pHandle->Encoder.Start(pchFileName, Pcm, Settings, &strReason)) {
        delete pHandle;
        FFmpegExportError(strReason.c_str());
        return nullptr;
    }
    // Bits are rounded up to whole bytes: 16-bit stereo gives 2 * ((16 + 7) / 8) = 4, and 12-bit
    // samples also take 2 bytes each.
    pHandle->i64FrameBytes = (int64_t)pFormat->iChannels * ((pFormat->iBits + 7) / 8);
    return pHandle;
}

// Answers with the full byte count on success and 0 on failure, never with a partial count.
int64_t plugin_Write(void *pExportHandle, void *pBuffer, int64_t i64Bytes)
{
    auto *pHandle = static_cast<ExportHandle *>(pExportHandle);
    if (!pHandle || !pBuffer || i64Bytes <= 0 || pHandle->i64FrameBytes <= 0)
        return 0;
    // The encoder counts in frames, not bytes: 4096 bytes of 16-bit stereo are 1024 frames.
    const int64_t i64Frames = i64Bytes / pHandle->i64FrameBytes;
    try {
        if (!pHandle->Encoder.Write(static_cast<const uint8_t *>(pBuffer), i64Frames))
            return 0;
    } catch (const std::exception &) { /* no memory for the widened samples */
        return 0;
    }
    return i64Bytes;
}

// Finish must run before the delete, as its result tells the host whether the file is complete.
// The handle is gone afterwards even when 0 is returned.
int32_t plugin_Close(void *pExportHandle)
{
    auto *pHandle = static_cast<ExportHandle *>(pExportHandle);
    if (!pHandle)
        return 0;
    const bool bComplete = pHandle->Encoder.Finish();
    delete pHandle;
    return bComplete ? 1 : 0;
}

/* ---- common functions ------------------------------------------------- */

std::string VersionText(const char *pchLibrary, unsigned uiVersion)
{
    // FFmpeg packs a version into one integer, 8 bits each for minor and micro: 0x010203 reads as
    // "1.2.3".
    return std::string(pchLibrary) + " " + std::to_string(AV_VERSION_MAJOR(uiVersion)) + "." +
           std::to_string(AV_VERSION_MINOR(uiVersion)) + "." +
           std::to_string(AV_VERSION_MICRO(uiVersion));
}

void plugin_About(HWND hwndOwner)
{
    // Looked up only to word the text; NULL means this libavcodec has no libopus encoder.
    const AVCodec *pOpus = avcodec_find_encoder_by_name("libopus");
    const std::string strText =
        std::string(VUKO_PLUGIN_ABOUT_TEXT("FFmpeg Export plugin")) +
        "\n\nThis plugin writes M4A and ADTS files with FFmpeg's AAC encoder and Opus in Ogg "
        "with " + (pOpus ? "libopus" : "FFmpeg's own Opus encoder") + ".\n\n" +
        VersionText("libavformat", avformat_version()) + "\n" +
        VersionText("libavcodec", avcodec_version()) + "\n" +
        VersionText("libavutil", avutil_version());
    VukoPluginShowAbout(hwndOwner, strText.c_str(), VUKO_PLUGIN_ABOUT_TITLE("FFmpeg Export plugin"));
}

int32_t plugin_Initialize(HWND, VukoPluginHelpers *pHelpers)
{
    return VukoPluginKeepHelpers(pHelpers, Helpers, bHelpersValid);
}

} // namespace

// The entry point the host calls. The export slots are filled only after VukoPluginDescribe has
// accepted the description size and host version; on 0 they are not touched.
VUKO_PLUGIN_EXPORT int32_t Vuko_GetPluginInfo(int32_t iDescSize, VukoPluginDesc *pPluginDesc,
                                              int32_t iHostVersionMajor,
                                              int32_t iHostVersionMinor)
{
    if (!VukoPluginDescribe(iDescSize, pPluginDesc, iHostVersionMajor, iHostVersionMinor,
                            iLowestHostMinor,
                            {.pchName = pchPluginName,
                             .iPluginImportance = 50,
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
