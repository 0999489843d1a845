/* Ogg Vorbis import: serves the decoded stream as 16-bit signed little-endian
 * interleaved frames, turns the Vorbis comments into format keys and names
 * the channel-set after artist, album and title. */
#include <unistd.h>

#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <vorbis/vorbisfile.h>

#include "OggSource.h"

#include "VukoPM.h"
#include "VukoPlugin.h"
#include "VukoPluginKit.h"

namespace {

constexpr int32_t iLowestHostMinor = 69;
// Must agree with the word size OggSource decodes to: plugin_Seek multiplies by it to turn frames
// into bytes, while Read measures its frames with OggSource's own constant.
constexpr int64_t iBytesPerSample = 2; /* the decoded stream's 16-bit words */
constexpr const char *pchErrorCaption = "OGG Vorbis Import Plugin Error";

// One copy shared by all handles. AddKey, plugin_Close and plugin_ReOpen use it together with
// bHelpersValid, so the two have to be kept in step.
VukoPluginHelpers Helpers;
bool bHelpersValid = false;

void ShowError(const char *pchMessage)
{
    VukoPluginShowError(pchMessage, pchErrorCaption);
}

// Gives NULL for a test handle or a temporarily closed one. Callers that use the source check
// IsServing first; the others only delete the result, which is harmless on NULL.
OggSource *SourceOf(VukoOpenHandle *pHandle)
{
    return static_cast<OggSource *>(pHandle->pPluginData);
}

/* ---- comments --------------------------------------------------------- */

struct CommentTag {
    // The "=" does two jobs: strlen(pchTag) is the offset of the value, and a longer name such as
    // "TITLESORT=" cannot match "TITLE=".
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
    {"ENCODERSETTINGS=", "encoder settings"}, /* the export's bit-rate mode */
};

// The comparison is case-sensitive: "TITLE=Foo" finds the entry for "title", whereas "Title=Foo"
// finds none and its whole text ends up under the key "comment".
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
    // Borrowed pointers into the decoder's comment texts. They hold only while that decoder stays
    // open, so Build has to run before the source is stopped or deleted.
    const char *pchArtist = nullptr;
    const char *pchAlbum = nullptr;
    const char *pchTitle = nullptr;

    // A repeated tag overwrites the earlier pointer, so the last one names the channel-set,
    // although AddCommentKeys passes on a key for each occurrence.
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
        // One byte for the terminator, then 10 spare bytes per part, of which the separator needs
        // 3. "Ab" and "Cd" reserve 1 + 12 + 12 = 25 bytes, and "Ab - Cd" takes 8. A longer
        // separator has to stay within that spare room.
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
            // Joins only to text already written, so a missing or empty artist leaves no leading "
            // - " before the album.
            if (pchName[0])
                strcat(pchName, " - ");
            strcat(pchName, pch);
        }
        return pchName;
    }
};

// Before the host's helpers have been kept, keys are silently dropped and the open still succeeds.
void AddKey(VukoOpenHandle *pHandle, const char *pchKey, const char *pchValue)
{
    if (bHelpersValid)
        Helpers.AddKey(&pHandle->pFormatKeys, pchKey, pchValue);
}

void AddCommentKeys(VukoOpenHandle *pHandle, OggSource &Source)
{
    vorbis_comment *pComments = Source.Comments();
    if (!pComments)
        return;
    VukoLog(" OGG comments:\n");
    NameParts Parts;
    for (int i = 0; i < pComments->comments; i++) {
        const char *pchComment = pComments->user_comments[i];
        if (!pchComment)
            continue;
        VukoLog("  Comment %d. : [%s]\n", i, pchComment);
        const CommentTag *pTag = FindTag(pchComment);
        if (pTag)
            AddKey(pHandle, pTag->pchKey, pchComment + strlen(pTag->pchTag));
        else
            AddKey(pHandle, "comment", pchComment);
        Parts.Take(pchComment);
    }
    // The name is a malloc'd copy, so it outlives the decoder's comment texts. It stays NULL when
    // no part was found.
    pHandle->pchChannelSetName = Parts.Build();
    VukoLog("  Vendor: %s\n", pComments->vendor ? pComments->vendor : "");
}

// The nominal rate goes out under two keys. The numbers are the stream header's fields as they
// stand, not measured from the data.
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

// The zero fill matters: a new handle starts with no source, no keys, no name and bTempClosed at
// 0, which IsServing and plugin_ReOpen rely on.
VukoOpenHandle *NewHandle()
{
    return static_cast<VukoOpenHandle *>(calloc(1, sizeof(VukoOpenHandle)));
}

/* ---- import functions ------------------------------------------------- */

/* Frames of the stream's audio packets that decoding could not give, told
 * once at the open; what trimming the last packets takes stays unsaid. */
void ReportUndecodable(const VukoOggScan &Scan, const OggSource &Source)
{
    constexpr int64_t i64TrimmedAtMost = 8192; /* two long blocks */
    // With 100000 packet frames, 95000 decoded ones leave 5000 missing, which is within the limit
    // and stays unsaid; 80000 decoded ones leave 20000 and are reported. A length confirmed by the
    // granules is never reported.
    const int64_t i64Missing = Scan.i64PacketFrames - Source.Frames();
    if (Source.FromGranules() || i64Missing <= i64TrimmedAtMost)
        return;
    char achMessage[256];
    snprintf(achMessage, sizeof achMessage,
             "The file is damaged: %" PRId64 " of %" PRId64
             " samples per channel could not be decoded and are left out.\n",
             i64Missing, Scan.i64PacketFrames);
    ShowError(achMessage);
}

// Takes over fd and closes it on every path; the header test works on a duplicate. The handle gets
// fixed format values instead of the file's own and no source, so plugin_Seek and plugin_Read
// return 0 on it.
VukoOpenHandle *TestOpen(int fd)
{
    const bool bTaken = VorbisTakesHeaders(fd);
    close(fd);
    if (!bTaken)
        return nullptr;
    VukoOpenHandle *pHandle = NewHandle();
    if (!pHandle) {
        ShowError("Out of memory!\n");
        return nullptr;
    }
    pHandle->iFrequency = 44100;
    pHandle->iBits = 16;
    pHandle->iIsSigned = 1;
    pHandle->iChannels = 2;
    AddKey(pHandle, "FourCC", "OGG");
    return pHandle;
}

/* Headers that libvorbis would take but that fail the checks: the user is
 * told why the file is refused. Headers it would not take either make no
 * Ogg Vorbis file: refused without a word. */
void ReportDamagedHeaders(int fd, const VukoOggScan &Scan)
{
    // The decoder is asked only when the scan found damage. fd stays open here, and RealOpen
    // closes it afterwards.
    if (!Scan.bHeadersDamaged || !VorbisTakesHeaders(fd))
        return;
    std::string strMessage = "This Ogg Vorbis file is damaged and cannot be decoded: ";
    strMessage += Scan.achProblem;
    strMessage += ".\n";
    ShowError(strMessage.c_str());
}

/* The headers of every Vorbis stream are checked before libvorbis sees
 * them, and the length comes from the pages: opening decodes nothing
 * unless the granule positions cannot be trusted. */
VukoOpenHandle *RealOpen(int fd)
{
    VukoOggScan Scan;
    if (!VukoOggScanFile(fd, &Scan) || !Scan.bVorbis) {
        close(fd);
        return nullptr; /* no Ogg Vorbis file */
    }
    if (!Scan.bHeadersValid) {
        ReportDamagedHeaders(fd, Scan);
        close(fd);
        return nullptr;
    }
    // From here on fd belongs to the source, whose destructor closes it even when Open fails.
    // Closing it again below could hit an unrelated descriptor.
    std::unique_ptr<OggSource> pSource = OggSource::Open(fd, Scan);
    if (!pSource)
        return nullptr;
    if (!pSource->FromGranules())
        VukoLog("[plugin_Open] : %s; length from decoding: %" PRId64 " frames\n", Scan.achProblem,
            pSource->Frames());
    VukoOpenHandle *pHandle = NewHandle();
    if (!pHandle) {
        ShowError("Out of memory!\n");
        return nullptr;
    }
    // Asked for only after Open is through, because Open may have restarted the decoder and so
    // replaced its stream information.
    vorbis_info *pInfo = pSource->Info();
    if (!pInfo) {
        ShowError("Error while querying stream information!\n");
        // A plain free is enough, as neither keys nor a name have been attached yet.
        free(pHandle);
        return nullptr;
    }
    pHandle->iFrequency = (int32_t)pInfo->rate;
    pHandle->iChannels = pSource->Channels();
    pHandle->iBits = 16;
    pHandle->iIsSigned = 1;
    AddCommentKeys(pHandle, *pSource);
    AddKey(pHandle, "FourCC", "OGG");
    AddBitrateKeys(pHandle, pInfo);
    ReportUndecodable(Scan, *pSource);
    // Ownership passes to the handle as the last step, so each earlier return still deletes the
    // source and closes the file.
    pHandle->pPluginData = pSource.release();
    return pHandle;
}

VukoOpenHandle *plugin_Open(const char *pchFileName, int32_t iOpenMode, HWND)
{
    int fd = OpenRegularFile(pchFileName);
    if (fd < 0) {
        ShowError("Could not open file!\n");
        return nullptr;
    }
    // Both functions take over fd. Every mode other than VUKO_OPEN_TEST gets the full open.
    return iOpenMode == VUKO_OPEN_TEST ? TestOpen(fd) : RealOpen(fd);
}

// The channel check also keeps plugin_Seek from dividing by a frame size of zero.
bool IsServing(VukoOpenHandle *pHandle)
{
    return pHandle && !pHandle->bTempClosed && pHandle->pPluginData && pHandle->iChannels > 0;
}

/* Positions are frames of the source; the byte offsets are whole frames of
 * (iBits / 8) x iChannels bytes. */
int64_t plugin_Seek(VukoOpenHandle *pHandle, int64_t i64Offset, int32_t iOrigin)
{
    if (!IsServing(pHandle))
        return 0;
    OggSource &Source = *SourceOf(pHandle);
    const int64_t i64FrameBytes = (int64_t)iBytesPerSample * pHandle->iChannels;
    // Division drops a partial frame toward zero. In stereo a frame is 4 bytes: offset 10 from the
    // start becomes frame 2 and returns 8, and -10 from the end goes back 2 frames. An unknown
    // origin counts from the start.
    const int64_t i64Frames = i64Offset / i64FrameBytes;
    int64_t i64Base = 0;
    if (iOrigin == VUKO_SEEK_CUR)
        i64Base = Source.Position();
    else if (iOrigin == VUKO_SEEK_END)
        i64Base = Source.Frames();
    int64_t i64Target;
    // A sum outside 64 bits is pinned to the nearer end; SetPosition then limits the target to 0
    // up to the stream's length.
    if (__builtin_add_overflow(i64Base, i64Frames, &i64Target))
        i64Target = i64Frames < 0 ? 0 : INT64_MAX;
    return Source.SetPosition(i64Target) * i64FrameBytes;
}

int64_t plugin_Read(VukoOpenHandle *pHandle, void *pBuffer, int64_t i64Bytes)
{
    if (!IsServing(pHandle) || !pBuffer)
        return 0;
    // The result counts whole frames only: a stereo request for 10 bytes stores 8 at most. Zero or
    // negative sizes give 0.
    return SourceOf(pHandle)->Read(static_cast<uint8_t *>(pBuffer), i64Bytes);
}

int32_t plugin_Close(VukoOpenHandle *pHandle)
{
    if (!pHandle)
        return 0;
    // plugin_TempClose has already deleted the source of a temporarily closed handle.
    if (!pHandle->bTempClosed)
        delete SourceOf(pHandle);
    VukoPluginFreeOpenHandle(pHandle, Helpers, bHelpersValid);
    return 1;
}

// Gives up the decoder and the file but keeps the handle for plugin_ReOpen. A repeated call
// succeeds without doing anything; a test handle, having no source, gives 0.
int32_t plugin_TempClose(VukoOpenHandle *pHandle)
{
    if (!pHandle)
        return 0;
    if (pHandle->bTempClosed)
        return 1;
    if (!pHandle->pPluginData)
        return 0;
    delete SourceOf(pHandle);
    pHandle->pPluginData = nullptr;
    // plugin_ReOpen overwrites the whole handle, name pointer included, so the name has to go
    // before that.
    VukoPluginFreeChannelSetName(pHandle);
    pHandle->bTempClosed = 1;
    return 1;
}

// Builds a complete new handle and moves its contents into the old one, so the host's pointer
// stays the same. When the open fails, the old handle remains temporarily closed and can be tried
// again. The new source starts at frame 0; the former position is not restored.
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
    VukoPluginDropFormatKeys(pHandle, Helpers, bHelpersValid);
    *pHandle = *pNew;
    // Only the shell is freed: source, keys and name now belong to pHandle, and the copy has also
    // cleared bTempClosed.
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
    // The import slots are filled in only once the description has succeeded; otherwise the host
    // gets 0 and they are left untouched.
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
    return 1;
}
