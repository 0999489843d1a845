/* Ogg Vorbis import: serves the decoded stream as 16-bit signed little-endian
 * interleaved frames, turns the Vorbis comments into format keys and names
 * the channel-set after artist, album and title. */
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <vorbis/vorbisfile.h>

#include "VukoPM.h"
#include "VukoPlugin.h"
#include "VukoPluginKit.h"

namespace {

constexpr int32_t iLowestHostMinor = 69;
constexpr int32_t iBytesPerSample = 2; /* ov_read with 16-bit words */
constexpr const char *pchErrorCaption = "OGG Vorbis Import Plugin Error";

VukoPluginHelpers Helpers;
bool bHelpersValid = false;
HMODULE hmodThis = nullptr;

void ShowError(const char *pchMessage)
{
    printf("ErrorMsg: %s\n", pchMessage);
    fflush(stdout);
    VukoMessageBox(HWND_DESKTOP, pchMessage, pchErrorCaption,
                   VUKO_MB_OK | VUKO_MB_WARNING | VUKO_MB_MOVEABLE);
}

void Log(const char *pchFormat, ...) __attribute__((format(printf, 1, 2)));
void Log(const char *pchFormat, ...)
{
    va_list args;
    va_start(args, pchFormat);
    vprintf(pchFormat, args);
    va_end(args);
    fflush(stdout);
}

/* ---- file access for libvorbisfile, with 64-bit positions ------------- */

size_t FileRead(void *pBuffer, size_t cbItem, size_t cItems, void *pSource)
{
    return fread(pBuffer, cbItem, cItems, static_cast<FILE *>(pSource));
}

int FileSeek(void *pSource, ogg_int64_t i64Offset, int iWhence)
{
    return fseeko(static_cast<FILE *>(pSource), (off_t)i64Offset, iWhence);
}

int FileClose(void *pSource)
{
    return fclose(static_cast<FILE *>(pSource));
}

long FileTell(void *pSource)
{
    /* long is 64 bits on the Linux targets */
    return (long)ftello(static_cast<FILE *>(pSource));
}

const ov_callbacks FileCallbacks = {FileRead, FileSeek, FileClose, FileTell};

OggVorbis_File *Decoder(VukoOpenHandle *pHandle)
{
    return static_cast<OggVorbis_File *>(pHandle->pPluginData);
}

void FreeDecoder(OggVorbis_File *pDecoder)
{
    ov_clear(pDecoder); /* closes the file through FileClose */
    delete pDecoder;
}

/* ---- comments --------------------------------------------------------- */

struct CommentTag {
    const char *pchTag; /* upper case, with the "=" */
    const char *pchKey;
};

const CommentTag aCommentTags[] = {
    {"TITLE=", "title"},         {"ARTIST=", "artist"},
    {"ALBUM=", "album"},         {"TRACKNUMBER=", "track number"},
    {"PERFORMER=", "performer"}, {"COPYRIGHT=", "copyright"},
    {"LICENSE=", "license"},     {"ORGANIZATION=", "organization"},
    {"DESCRIPTION=", "description"}, {"GENRE=", "genre"},
    {"DATE=", "date"},           {"LOCATION=", "location"},
    {"CONTACT=", "contact"},     {"ISRC=", "ISRC"},
};

const CommentTag *FindTag(const char *pchComment)
{
    for (const CommentTag &tag : aCommentTags) {
        if (strncmp(pchComment, tag.pchTag, strlen(tag.pchTag)) == 0)
            return &tag;
    }
    return nullptr;
}

/* Last occurrences of the three tags that make up the channel-set name. */
struct NameParts {
    const char *pchArtist = nullptr;
    const char *pchAlbum = nullptr;
    const char *pchTitle = nullptr;

    void Take(const char *pchComment)
    {
        if (strncmp(pchComment, "ARTIST=", 7) == 0)
            pchArtist = pchComment + 7;
        else if (strncmp(pchComment, "ALBUM=", 6) == 0)
            pchAlbum = pchComment + 6;
        else if (strncmp(pchComment, "TITLE=", 6) == 0)
            pchTitle = pchComment + 6;
    }

    /* "artist - album - title" of the parts present; NULL when none is
     * present or no memory. The texts stay UTF-8 as the stream holds them. */
    char *Build() const
    {
        if (!pchArtist && !pchAlbum && !pchTitle)
            return nullptr;
        size_t cbName = 1;
        for (const char *pch : {pchArtist, pchAlbum, pchTitle})
            if (pch)
                cbName += strlen(pch) + 10;
        char *pchName = static_cast<char *>(malloc(cbName));
        if (!pchName)
            return nullptr;
        pchName[0] = 0;
        for (const char *pch : {pchArtist, pchAlbum, pchTitle}) {
            if (!pch)
                continue;
            if (pchName[0])
                strcat(pchName, " - ");
            strcat(pchName, pch);
        }
        return pchName;
    }
};

void AddKey(VukoOpenHandle *pHandle, const char *pchKey, const char *pchValue)
{
    if (bHelpersValid)
        Helpers.AddKey(&pHandle->pFormatKeys, pchKey, pchValue);
}

void AddCommentKeys(VukoOpenHandle *pHandle, OggVorbis_File *pDecoder)
{
    vorbis_comment *pComments = ov_comment(pDecoder, -1);
    if (!pComments)
        return;
    Log(" OGG comments:\n");
    NameParts Parts;
    for (int i = 0; i < pComments->comments; i++) {
        const char *pchComment = pComments->user_comments[i];
        if (!pchComment)
            continue;
        Log("  Comment %d. : [%s]\n", i, pchComment);
        const CommentTag *pTag = FindTag(pchComment);
        if (pTag)
            AddKey(pHandle, pTag->pchKey, pchComment + strlen(pTag->pchTag));
        else
            AddKey(pHandle, "comment", pchComment);
        Parts.Take(pchComment);
    }
    pHandle->pchChannelSetName = Parts.Build();
    Log("  Vendor: %s\n", pComments->vendor ? pComments->vendor : "");
}

void AddBitrateKeys(VukoOpenHandle *pHandle, const vorbis_info *pInfo)
{
    char achValue[32];
    snprintf(achValue, sizeof(achValue), "%d", (int)pInfo->bitrate_nominal);
    AddKey(pHandle, "bitrate", achValue);
    AddKey(pHandle, "bitrate/nominal bitrate", achValue);
    snprintf(achValue, sizeof(achValue), "%d", (int)pInfo->bitrate_upper);
    AddKey(pHandle, "bitrate/upper bitrate", achValue);
    snprintf(achValue, sizeof(achValue), "%d", (int)pInfo->bitrate_lower);
    AddKey(pHandle, "bitrate/lower bitrate", achValue);
}

VukoOpenHandle *NewHandle()
{
    return static_cast<VukoOpenHandle *>(calloc(1, sizeof(VukoOpenHandle)));
}

/* ---- import functions ------------------------------------------------- */

VukoOpenHandle *TestOpen(FILE *pFile, OggVorbis_File *pDecoder)
{
    if (ov_test_callbacks(pFile, pDecoder, nullptr, 0, FileCallbacks) != 0) {
        fclose(pFile);
        delete pDecoder;
        return nullptr;
    }
    VukoOpenHandle *pHandle = NewHandle();
    if (!pHandle) {
        ShowError("Out of memory!\n");
        FreeDecoder(pDecoder);
        return nullptr;
    }
    pHandle->iFrequency = 44100;
    pHandle->iBits = 16;
    pHandle->iIsSigned = 1;
    pHandle->iChannels = 2;
    AddKey(pHandle, "FourCC", "OGG");
    pHandle->pPluginData = pDecoder;
    return pHandle;
}

VukoOpenHandle *RealOpen(FILE *pFile, OggVorbis_File *pDecoder)
{
    if (ov_open_callbacks(pFile, pDecoder, nullptr, 0, FileCallbacks) != 0) {
        fclose(pFile);
        delete pDecoder;
        return nullptr;
    }
    VukoOpenHandle *pHandle = NewHandle();
    if (!pHandle) {
        ShowError("Out of memory!\n");
        FreeDecoder(pDecoder);
        return nullptr;
    }
    vorbis_info *pInfo = ov_info(pDecoder, -1);
    if (!pInfo) {
        ShowError("Error while querying stream information!\n");
        FreeDecoder(pDecoder);
        free(pHandle);
        return nullptr;
    }
    pHandle->iFrequency = (int32_t)pInfo->rate;
    pHandle->iChannels = pInfo->channels;
    pHandle->iBits = 16;
    pHandle->iIsSigned = 1;
    AddCommentKeys(pHandle, pDecoder);
    AddKey(pHandle, "FourCC", "OGG");
    AddBitrateKeys(pHandle, pInfo);
    pHandle->pPluginData = pDecoder;
    return pHandle;
}

VukoOpenHandle *plugin_Open(const char *pchFileName, int32_t iOpenMode, HWND)
{
    FILE *pFile = pchFileName ? fopen(pchFileName, "rb") : nullptr;
    if (!pFile) {
        ShowError("Could not open file!\n");
        return nullptr;
    }
    OggVorbis_File *pDecoder = new (std::nothrow) OggVorbis_File;
    if (!pDecoder) {
        ShowError("Out of memory!\n");
        fclose(pFile);
        return nullptr;
    }
    if (iOpenMode == VUKO_OPEN_TEST)
        return TestOpen(pFile, pDecoder);
    return RealOpen(pFile, pDecoder);
}

bool IsServing(VukoOpenHandle *pHandle)
{
    return pHandle && !pHandle->bTempClosed && pHandle->pPluginData && pHandle->iChannels > 0;
}

int64_t plugin_Seek(VukoOpenHandle *pHandle, int64_t i64Offset, int32_t iOrigin)
{
    if (!IsServing(pHandle))
        return 0;
    OggVorbis_File *pDecoder = Decoder(pHandle);
    const int64_t b = (pHandle->iBits + 7) / 8;
    const int64_t i64Frames = i64Offset / b / pHandle->iChannels;
    int64_t i64Target;
    if (iOrigin == VUKO_SEEK_CUR)
        i64Target = ov_pcm_tell(pDecoder) + i64Frames;
    else if (iOrigin == VUKO_SEEK_END)
        i64Target = ov_pcm_total(pDecoder, -1) + i64Frames;
    else
        i64Target = i64Frames;
    /* Sequential page reads ask for the position the decoder is already at;
     * a decoder seek there would only cost time. */
    if (i64Target != ov_pcm_tell(pDecoder))
        ov_pcm_seek(pDecoder, i64Target);
    return (int64_t)ov_pcm_tell(pDecoder) * b * pHandle->iChannels;
}

int64_t plugin_Read(VukoOpenHandle *pHandle, void *pBuffer, int64_t i64Bytes)
{
    if (!IsServing(pHandle) || !pBuffer)
        return 0;
    OggVorbis_File *pDecoder = Decoder(pHandle);
    char *pchBuffer = static_cast<char *>(pBuffer);
    int64_t i64Done = 0;
    while (i64Done < i64Bytes) {
        const int64_t i64Ask = i64Bytes - i64Done;
        const int iAsk = i64Ask > INT_MAX ? INT_MAX : (int)i64Ask;
        int iBitstream = 0;
        long lGot = ov_read(pDecoder, pchBuffer + i64Done, iAsk, 0, iBytesPerSample, 1,
                            &iBitstream);
        if (lGot == OV_HOLE)
            continue; /* the decoder goes on behind the gap */
        if (lGot <= 0)
            break;
        i64Done += lGot;
    }
    return i64Done;
}

void FreeName(VukoOpenHandle *pHandle)
{
    free(pHandle->pchChannelSetName);
    pHandle->pchChannelSetName = nullptr;
}

int32_t plugin_Close(VukoOpenHandle *pHandle)
{
    if (!pHandle)
        return 0;
    if (!pHandle->bTempClosed && pHandle->pPluginData)
        FreeDecoder(Decoder(pHandle));
    if (pHandle->pFormatKeys && bHelpersValid)
        Helpers.DeleteAllKeys(&pHandle->pFormatKeys);
    FreeName(pHandle);
    free(pHandle);
    return 1;
}

int32_t plugin_TempClose(VukoOpenHandle *pHandle)
{
    if (!pHandle)
        return 0;
    if (pHandle->bTempClosed)
        return 1;
    if (!pHandle->pPluginData)
        return 0;
    FreeDecoder(Decoder(pHandle));
    pHandle->pPluginData = nullptr;
    FreeName(pHandle);
    pHandle->bTempClosed = 1;
    return 1;
}

int32_t plugin_ReOpen(const char *pchFileName, VukoOpenHandle *pHandle)
{
    if (!pHandle)
        return 0;
    if (!pHandle->bTempClosed)
        return 1;
    VukoOpenHandle *pNew = plugin_Open(pchFileName, VUKO_OPEN_REAL, HWND_DESKTOP);
    if (!pNew)
        return 0;
    /* Keys the host did not take over would be lost by the copy. */
    if (pHandle->pFormatKeys && bHelpersValid)
        Helpers.DeleteAllKeys(&pHandle->pFormatKeys);
    *pHandle = *pNew;
    free(pNew);
    return 1;
}

/* ---- common functions ------------------------------------------------- */

void plugin_About(HWND hwndOwner)
{
    VUKO_PLUGIN_SHOW_ABOUT(hwndOwner, "OGG Vorbis Import plugin");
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
                            {.pchName = "OGG Vorbis Import plugin",
                             .iPluginImportance = 95,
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
    hmodThis = pPluginDesc->hmodDLL;
    return 1;
}
