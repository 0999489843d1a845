/* FFmpeg import: opens the first audio stream of whatever FFmpeg's
 * libraries read (M4A/AAC, ALAC, WMA, AC-3, Opus in WebM or Matroska, the
 * soundtrack of a video file, ...) and serves it as packed integer frames.
 * Of low importance: the libsndfile and Ogg imports keep the formats they
 * read, and a test open refuses quietly whatever FFmpeg cannot open. */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include "FFmpegAudio.h"
#include "FFmpegTags.h"
#include "VukoPM.h"
#include "VukoPlugin.h"
#include "VukoPluginKit.h"

namespace {

constexpr int32_t iLowestHostMinor = 69;
constexpr const char *pchPluginName = "FFmpeg Import plugin";
constexpr const char *pchErrorCaption = "FFmpeg Import Plugin Error";
/* Below the MMIO (50) and Ogg (95) imports, above the raw import (0). */
constexpr int32_t iImportance = 10;
/* No single allocation of FFmpeg's may be larger; damaged headers ask for
 * absurd sizes. */
constexpr size_t cbLargestAllocation = (size_t)1 << 28;

// Filled through plugin_Initialize; AddKey checks bHelpersValid before it calls anything in here.
VukoPluginHelpers Helpers;
bool bHelpersValid = false;

void ShowError(const std::string &strMessage)
{
    VukoPluginShowError(strMessage.c_str(), pchErrorCaption);
}

// Gives null for a missing handle and for a temporarily closed one, so that seek and read can
// refuse both with one test.
FFmpegAudio *AudioOf(VukoOpenHandle *pHandle)
{
    if (!pHandle || pHandle->bTempClosed)
        return nullptr;
    return static_cast<FFmpegAudio *>(pHandle->pPluginData);
}

// Without the host's helpers the key is dropped and the open still succeeds.
void AddKey(VukoOpenHandle *pHandle, const char *pchKey, const char *pchValue)
{
    if (bHelpersValid)
        Helpers.AddKey(&pHandle->pFormatKeys, pchKey, pchValue);
}

/* A lossy stream's bit rate, which the exports offer again. */
void AddBitrateKey(VukoOpenHandle *pHandle, const AVFormatContext *pFormat,
                   const AVStream *pStream)
{
    const AVCodecDescriptor *pDesc = avcodec_descriptor_get(pStream->codecpar->codec_id);
    // The stream's own rate is preferred; the rate of the whole container stands in when the
    // stream states none.
    int64_t i64Bitrate = pStream->codecpar->bit_rate > 0 ? pStream->codecpar->bit_rate
                                                         : pFormat->bit_rate;
    // Lossless codecs get no key, as their rate is a result and not a setting. Rates beyond 32
    // bits are left out too.
    if (!pDesc || !(pDesc->props & AV_CODEC_PROP_LOSSY) || i64Bitrate <= 0 ||
        i64Bitrate > INT32_MAX)
        return;
    AddKey(pHandle, "bitrate", std::to_string(i64Bitrate).c_str());
}

// Shared by open and reopen. It only adds keys, so the handle must come without old ones:
// plugin_Open passes a zeroed handle, and plugin_ReOpen drops the keys first.
void FillHandle(VukoOpenHandle *pHandle, FFmpegAudio *pAudio, bool bReal)
{
    const FFmpegAudioFormat &Format = pAudio->Format();
    pHandle->iFrequency = Format.iRate;
    pHandle->iBits = Format.iBits;
    // The samples are signed at every width that FFmpegAudio serves, 16, 24 and 32 bits.
    pHandle->iIsSigned = 1;
    pHandle->iChannels = Format.iChannels;
    const AVFormatContext *pFormat = pAudio->Input().Format();
    const AVStream *pStream = pAudio->Input().Stream();
    AddKey(pHandle, "FourCC", FFmpegFourCC(pFormat, pStream).c_str());
    // A test open needs only the format and the code; there is no index behind it, and so no
    // length to print.
    if (!bReal)
        return;
    FFmpegTagKeys(pFormat, pStream, [pHandle](const char *pchKey, const char *pchValue) {
        AddKey(pHandle, pchKey, pchValue);
    });
    AddBitrateKey(pHandle, pFormat, pStream);
    const std::string strName = FFmpegChannelSetName(pFormat, pStream);
    // A reopened handle may still hold the name from before; on a new handle the pointer is null
    // and free does nothing.
    free(pHandle->pchChannelSetName);
    pHandle->pchChannelSetName = strName.empty() ? nullptr : strdup(strName.c_str());
    printf("FFmpeg Import: %s, %s, %d Hz, %d bits, %d channels, %lld samples\n",
           pFormat->iformat->name, avcodec_get_name(pStream->codecpar->codec_id), Format.iRate,
           Format.iBits, Format.iChannels, (long long)pAudio->Frames());
    fflush(stdout);
}

// bReal decides two things: whether the index is built, and whether a failure is shown to the
// user. The caller owns the result.
FFmpegAudio *OpenAudio(const char *pchFileName, bool bReal)
{
    auto *pAudio = new (std::nothrow) FFmpegAudio;
    if (!pAudio) {
        if (bReal)
            ShowError("Out of memory!");
        return nullptr;
    }
    std::string strReason;
    bool bOpened = false;
    // Exceptions are caught here so that a failed allocation becomes an ordinary refusal and does
    // not reach the host.
    try {
        bOpened = pAudio->Open(pchFileName, bReal, &strReason);
    } catch (const std::exception &) { /* no memory for the index */
        strReason = "Out of memory!";
    }
    if (!bOpened) {
        if (bReal)
            ShowError(strReason);
        delete pAudio;
        return nullptr;
    }
    return pAudio;
}

/* ---- import functions ------------------------------------------------- */

VukoOpenHandle *plugin_Open(const char *pchFileName, int32_t iOpenMode, HWND)
{
    // Every mode other than the test mode counts as a real open.
    const bool bReal = iOpenMode != VUKO_OPEN_TEST;
    if (!pchFileName)
        return nullptr;
    FFmpegAudio *pAudio = OpenAudio(pchFileName, bReal);
    if (!pAudio)
        return nullptr;
    // The zeroed memory matters: bTempClosed has to be 0 for AudioOf, and the name null for the
    // free in FillHandle.
    auto *pHandle = static_cast<VukoOpenHandle *>(calloc(1, sizeof(VukoOpenHandle)));
    if (!pHandle) {
        // No handle owns the audio object yet, so it has to be deleted here.
        delete pAudio;
        return nullptr;
    }
    pHandle->pPluginData = pAudio;
    FillHandle(pHandle, pAudio, bReal);
    return pHandle;
}

int64_t plugin_Seek(VukoOpenHandle *pHandle, int64_t i64Offset, int32_t iOrigin)
{
    FFmpegAudio *pAudio = AudioOf(pHandle);
    if (!pAudio)
        return -1;
    // Stays 0 for a seek from the start, and for any origin not tested below.
    int64_t i64Base = 0;
    if (iOrigin == VUKO_SEEK_CUR)
        i64Base = pAudio->Tell();
    else if (iOrigin == VUKO_SEEK_END)
        i64Base = pAudio->Bytes() - 1; /* the last byte, as the MMIO import */
    int64_t i64Target;
    // An offset that would run past the 64-bit range is refused before it can wrap to a position
    // that looks valid.
    if (__builtin_add_overflow(i64Base, i64Offset, &i64Target))
        return -1;
    // With 1000 bytes this gives 999 and leaves the read position alone. An offset of -99 from the
    // end goes on to a real seek to 900.
    if (iOrigin == VUKO_SEEK_END && i64Offset == 0)
        return i64Target; /* the size question needs no decoding */
    // A seek may decode packets and allocate memory, so an exception is turned into the ordinary
    // failure value.
    try {
        return pAudio->Seek(i64Target) ? i64Target : -1;
    } catch (const std::exception &) {
        return -1;
    }
}

int64_t plugin_Read(VukoOpenHandle *pHandle, void *pBuffer, int64_t i64Bytes)
{
    FFmpegAudio *pAudio = AudioOf(pHandle);
    if (!pAudio || !pBuffer || i64Bytes <= 0)
        return 0;
    try {
        return pAudio->Read(static_cast<uint8_t *>(pBuffer), i64Bytes);
    } catch (const std::exception &) { /* no memory for a packet's samples */
        return 0;
    }
}

int32_t plugin_Close(VukoOpenHandle *pHandle)
{
    if (!pHandle)
        return 0;
    // After a temporary close AudioOf gives null, which delete accepts; the handle itself is
    // released in both cases.
    delete AudioOf(pHandle);
    VukoPluginFreeOpenHandle(pHandle, Helpers, bHelpersValid);
    return 1;
}

// Frees the decoder, the index and the open file but keeps the handle with its format values and
// keys. A second call changes nothing and succeeds.
int32_t plugin_TempClose(VukoOpenHandle *pHandle)
{
    if (!pHandle)
        return 0;
    if (pHandle->bTempClosed)
        return 1;
    delete AudioOf(pHandle);
    pHandle->pPluginData = nullptr;
    pHandle->bTempClosed = 1;
    return 1;
}

int32_t plugin_ReOpen(const char *pchFileName, VukoOpenHandle *pHandle)
{
    if (!pHandle)
        return 0;
    if (!pHandle->bTempClosed)
        return 1;
    // Opens as for real use, so the index is built anew and a failure is shown. The read position
    // from before the temporary close is not restored here.
    FFmpegAudio *pAudio = pchFileName ? OpenAudio(pchFileName, true) : nullptr;
    if (!pAudio)
        return 0;
    // Done only after the open succeeded: a failed reopen leaves the handle temporarily closed
    // with its keys intact. Without this step FillHandle would add every key a second time.
    VukoPluginDropFormatKeys(pHandle, Helpers, bHelpersValid);
    pHandle->pPluginData = pAudio;
    pHandle->bTempClosed = 0;
    FillHandle(pHandle, pAudio, true);
    return 1;
}

/* ---- common functions ------------------------------------------------- */

std::string VersionText(const char *pchLibrary, unsigned uiVersion)
{
    // FFmpeg packs a version into one integer, with minor and micro in a byte each: 0x3C1F66 reads
    // as 60.31.102.
    return std::string(pchLibrary) + " " + std::to_string(AV_VERSION_MAJOR(uiVersion)) + "." +
           std::to_string(AV_VERSION_MINOR(uiVersion)) + "." +
           std::to_string(AV_VERSION_MICRO(uiVersion));
}

void plugin_About(HWND hwndOwner)
{
    // The version functions report the libraries loaded at run time, which may be newer than the
    // headers used for the build.
    const std::string strText =
        std::string(VUKO_PLUGIN_ABOUT_TEXT("FFmpeg Import plugin")) +
        "\n\nThis plugin decodes the first audio stream of every file that FFmpeg's libraries "
        "read.\n\n" +
        VersionText("libavformat", avformat_version()) + "\n" +
        VersionText("libavcodec", avcodec_version()) + "\n" +
        VersionText("libavutil", avutil_version()) + "\n" +
        VersionText("libswresample", swresample_version());
    VukoPluginShowAbout(hwndOwner, strText.c_str(), VUKO_PLUGIN_ABOUT_TITLE("FFmpeg Import plugin"));
}

int32_t plugin_Initialize(HWND, VukoPluginHelpers *pHelpers)
{
    const char *pchTrace = getenv("VUKO_TRACE");
    // Applies to the whole process. Only the exact value "1" lets warnings through.
    av_log_set_level(pchTrace && strcmp(pchTrace, "1") == 0 ? AV_LOG_WARNING : AV_LOG_QUIET);
    // Also a limit for the whole process, 256 MiB for one block; it has to be set before a file is
    // opened.
    av_max_alloc(cbLargestAllocation);
    return VukoPluginKeepHelpers(pHelpers, Helpers, bHelpersValid);
}

} // namespace

VUKO_PLUGIN_EXPORT int32_t Vuko_GetPluginInfo(int32_t iDescSize, VukoPluginDesc *pPluginDesc,
                                              int32_t iHostVersionMajor,
                                              int32_t iHostVersionMinor)
{
    // When the description is refused, 0 goes back to the host and the import slots stay unset.
    if (!VukoPluginDescribe(iDescSize, pPluginDesc, iHostVersionMajor, iHostVersionMinor,
                            iLowestHostMinor,
                            {.pchName = pchPluginName,
                             .iPluginImportance = iImportance,
                             .iPluginType = VUKO_PLUGIN_TYPE_IMPORT,
                             .fnAboutPlugin = plugin_About,
                             .fnInitialize = plugin_Initialize,
                             .fnUninitialize = VukoPluginNothingToUninitialize}))
        return 0;
    VukoImportSlots &slots = pPluginDesc->TypeSpecific.Import;
    slots.fnOpen = plugin_Open;
    slots.fnSeek = plugin_Seek;
    slots.fnRead = plugin_Read;
    slots.fnClose = plugin_Close;
    slots.fnTempClose = plugin_TempClose;
    slots.fnReOpen = plugin_ReOpen;
    return 1;
}
