/* MMIO import: opens every audio file that an audio procedure of the
 * multimedia I/O services translates to PCM and serves the PCM stream. The
 * procedure's four-character code becomes the "FourCC" key, which lets the
 * MMIO export save the channel-set in the same format. */
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "VukoMMIO.h"
#include "VukoPM.h"
#include "VukoPlugin.h"
#include "VukoPluginKit.h"

namespace {

constexpr int32_t iLowestHostMinor = 69;
constexpr const char *pchErrorCaption = "MMIO Import Plugin Error";
// Used to walk back from a header length that cannot be reached.
constexpr int64_t i64DownwardStep = 0x100000;  /* 1 MiB */
// Used to walk forward when neither the header nor a seek to the end gives a length.
constexpr int64_t i64ForwardStep = 0x500000;   /* 5 MiB */
/* 1 MiB steps cover every length a 32-bit header can claim in 4096 tries;
 * beyond that the step doubles, so that the 64-bit length of a damaged
 * header cannot keep the open stepping for years. */
constexpr int iLinearDownwardSteps = 4096;

// Filled through plugin_Initialize; AddFourCCKey checks bHelpersValid before using it.
VukoPluginHelpers Helpers;
bool bHelpersValid = false;

/* One opened file. */
struct MmioImportFile {
    // Owned by the record and closed by CloseFileRecord.
    HMMIO hmmio;
    FOURCC fccIOProc;
    char achFormatName[1024];
    uint16_t usChannels;
    uint32_t ulSamplesPerSec;
    uint16_t usBitsPerSample;
    // -1 for an empty stream. Seeks from the end are counted from here.
    int64_t i64LastByte; /* stream length - 1 */
};

void ShowError(const char *pchMessage)
{
    VukoPluginShowError(pchMessage, pchErrorCaption);
}

/* Per-read trace lines are written only with VUKO_TRACE=1. */
bool TraceOn()
{
    // The environment is read once, at the first call; a later change of the variable has no
    // effect.
    static const bool bOn = [] {
        const char *pch = getenv("VUKO_TRACE");
        return pch && strcmp(pch, "1") == 0;
    }();
    return bOn;
}

/* A position can be reached when the stream is at least that long. */
bool CanReach(HMMIO hmmio, int64_t i64Position)
{
    // Moves the stream position as a side effect, so whoever probes lengths with it must rewind
    // afterwards, as OpenFileRecord does.
    return mmioSeek(hmmio, i64Position, VUKO_MMIO_SEEK_SET) == i64Position;
}

/* The largest reachable position between a reachable lower and an
 * unreachable upper bound. */
int64_t FindRealFileSize(HMMIO hmmio, int64_t i64Lower, int64_t i64Upper)
{
    // The lower bound stays reachable and the upper one unreachable until they are neighbours.
    // With bounds 0 and 10 and 6 bytes present: 5 is reached, 7 is not, 6 is, and the result is 6.
    while (i64Lower < i64Upper - 1) {
        VukoLog("[MMIO_internal_FindRealFileSize] : Trying middle of %" PRId64 " and %" PRId64 "\n",
            i64Lower, i64Upper);
        // Written as lower plus half the distance because the sum of two large bounds could
        // overflow.
        int64_t i64Middle = i64Lower + (i64Upper - i64Lower) / 2;
        if (CanReach(hmmio, i64Middle))
            i64Lower = i64Middle;
        else
            i64Upper = i64Middle;
    }
    return i64Lower;
}

void LogLastError(HMMIO hmmio)
{
    VukoLog("[mmioOpen] : mmioGetLastError rc = 0x%x\n", (unsigned)mmioGetLastError(hmmio));
}

/* The stream length, so that a header claiming more than the file holds
 * opens with what can really be read. Reaching position L means that L
 * bytes exist, so the last byte is the largest reachable position - 1. */
int64_t FindLastByte(HMMIO hmmio, int64_t i64HeaderLength, bool bTestOpen)
{
    // A test open takes the header's word and saves the probing; the real open checks the length.
    if (bTestOpen)
        return i64HeaderLength - 1;
    if (i64HeaderLength > 0) {
        // The usual case: the claimed length can be reached, and a single seek settles it.
        if (CanReach(hmmio, i64HeaderLength))
            return i64HeaderLength - 1;
        LogLastError(hmmio);
        VukoLog("             Reported PCM size in header seems not to be valid!\n");
        VukoLog("             Using binary search to find the real size.\n");
        int64_t i64Position = i64HeaderLength;
        int64_t i64Step = i64DownwardStep;
        // Walks down until a position can be reached. Position 0 ends the walk without a probe and
        // is taken as reachable, which the bisection needs for its lower bound.
        for (int iStep = 1; i64Position > 0 && !CanReach(hmmio, i64Position); iStep++) {
            // Doubling begins after 4096 steps, that is 4 GiB below the claimed length. The
            // comparison with half the maximum keeps the step itself from overflowing.
            if (iStep > iLinearDownwardSteps && i64Step <= INT64_MAX / 2)
                i64Step *= 2;
            // Clamped at 0, so the position never turns negative.
            i64Position = i64Position > i64Step ? i64Position - i64Step : 0;
            VukoLog("[mmioOpen] : Trying %" PRId64 "\n", i64Position);
        }
        // For a header claiming 3000000 bytes with 1000000 present, the walk fails at 1951424 and
        // succeeds at 902848. The bisection between 902848 and 3000000 then finds 1000000, so the
        // last byte is 999999.
        return FindRealFileSize(hmmio, i64Position, i64HeaderLength) - 1;
    }
    VukoLog("[mmioOpen] : Header told it's 0 sized, so try to determine size by seeking to end...\n");
    // Reached when the header gives zero or a negative length. The end position equals the length,
    // so an empty stream yields -1.
    int64_t i64End = mmioSeek(hmmio, 0, VUKO_MMIO_SEEK_END);
    if (i64End >= 0)
        return i64End - 1;
    LogLastError(hmmio);
    VukoLog("             Trying to get length another way!\n");
    int64_t i64Position = 0, i64LastGood = 0;
    // With 12 MiB present, 0, 5 and 10 MiB are reached and 15 is not, which leaves 10 and 15 MiB
    // as bounds for the bisection. If even 0 fails, both bounds are 0 and the result is -1.
    while (CanReach(hmmio, i64Position)) {
        VukoLog("[mmioOpen] : Trying %" PRId64 "\n", i64Position + i64ForwardStep);
        i64LastGood = i64Position;
        i64Position += i64ForwardStep;
    }
    return FindRealFileSize(hmmio, i64LastGood, i64Position) - 1;
}

/* No pause after closing: the old platform's multimedia subsystem needed
 * one to let go of the file; libsndfile has released it on return. */
void CloseFileRecord(MmioImportFile *pFile)
{
    // Needs a record whose file was opened. Before mmioOpen has succeeded, the record is released
    // with plain free instead.
    mmioClose(pFile->hmmio);
    free(pFile);
}

/* Reads the PCM format from the translated header; false (logged) when the
 * file is no PCM audio. */
bool ReadAudioHeader(MmioImportFile *pFile, int64_t *pi64HeaderLength)
{
    /* Large enough for any header, so that an image reports its media type. */
    union {
        VukoMMAudioHeader Audio;
        VukoMMImageHeader Image;
    } Header = {};
    int32_t iBytesRead = 0;
    if (mmioGetHeader(pFile->hmmio, &Header, sizeof Header, &iBytesRead) != VUKO_MMIO_SUCCESS) {
        VukoLog("[mmioOpen] : Not an audio file!\n");
        return false;
    }
    // The media type is read through the audio member whatever kind of header was filled in, so an
    // image can be named in the log before it is refused.
    if (Header.Audio.ulMediaType != VUKO_MMIO_MEDIATYPE_AUDIO) {
        VukoLog("[mmioOpen] : Not an audio file!\n");
        VukoLog("             MediaType is %d\n", (int)Header.Audio.ulMediaType);
        return false;
    }
    // The host is served PCM only; a procedure that delivers another format is refused even though
    // its file is audio.
    if (Header.Audio.usFormatTag != VUKO_MMIO_FORMAT_PCM) {
        VukoLog("[mmioOpen] : Not supported format (not PCM output)!\n");
        return false;
    }
    VukoLog("[mmioOpen] : Audio file opened!\n");
    VukoLog("[mmioOpen] : Audio length in bytes from header: %" PRId64 "\n",
        Header.Audio.i64AudioLengthInBytes);
    // The format goes into the record, but the length is handed back separately: it is only a
    // claim until FindLastByte has tested it.
    pFile->usChannels = Header.Audio.usChannels;
    pFile->ulSamplesPerSec = Header.Audio.ulSamplesPerSec;
    pFile->usBitsPerSample = Header.Audio.usBitsPerSample;
    VukoLog("  usChannels     : %d\n", pFile->usChannels);
    VukoLog("  ulSamplesPerSec: %u\n", pFile->ulSamplesPerSec);
    VukoLog("  usBitsPerSample: %d\n", pFile->usBitsPerSample);
    *pi64HeaderLength = Header.Audio.i64AudioLengthInBytes;
    return true;
}

// Asks the open handle which procedure serves it, then looks up that procedure's name by its code.
// The code ends up in the "FourCC" key, while the name is only logged.
bool ReadProcedure(MmioImportFile *pFile)
{
    VukoMMIOInfo Info = {};
    uint32_t rc = mmioGetData(pFile->hmmio, &Info);
    if (rc != VUKO_MMIO_SUCCESS) {
        VukoLog("[mmioOpen] : Could not get data! (rc=0x%x)\n", (unsigned)rc);
        return false;
    }
    VukoMMFormatInfo FormatInfo = {};
    // The structure states its own size and the code to look for before the call.
    FormatInfo.ulStructLen = sizeof FormatInfo;
    FormatInfo.fccIOProc = Info.fccIOProc;
    int32_t iNameLength = 0;
    rc = mmioGetFormatName(&FormatInfo, pFile->achFormatName, sizeof pFile->achFormatName,
                           &iNameLength);
    if (rc != VUKO_MMIO_SUCCESS) {
        VukoLog("[mmioOpen] : Could not get format name! (rc=0x%x)\n", (unsigned)rc);
        return false;
    }
    // Four characters and a terminator.
    char achCode[5];
    VukoMMIOFourCCToText(Info.fccIOProc, achCode);
    VukoLog("  Format name: %s\n", pFile->achFormatName);
    VukoLog("  fccIOProc: %.4s\n", achCode);
    pFile->fccIOProc = Info.fccIOProc;
    return true;
}

/* A header that claims more than can be read: the user is told once, at
 * the open, how much of it is missing. */
void ReportUndecodable(const MmioImportFile *pFile, int64_t i64HeaderLength)
{
    // Sample bits are rounded up to whole bytes: 12-bit stereo gives 2 * 2 = 4 bytes per frame.
    const int64_t i64FrameBytes =
        (int64_t)pFile->usChannels * ((pFile->usBitsPerSample + 7) / 8);
    // No channels or no bits would make the divisions below divide by zero. A length that matches
    // or exceeds the claim leaves nothing to report.
    if (i64FrameBytes <= 0 || i64HeaderLength <= pFile->i64LastByte + 1)
        return;
    const int64_t i64Claimed = i64HeaderLength / i64FrameBytes;
    // A claim of 4000 bytes with 3000 readable and 4-byte frames is 1000 frames, of which 250 are
    // missing.
    const int64_t i64Missing = i64Claimed - (pFile->i64LastByte + 1) / i64FrameBytes;
    // Less than a frame may be missing: 4002 bytes claimed and 4000 present give 1000 frames
    // either way, and no message appears.
    if (i64Missing <= 0)
        return;
    char achMessage[256];
    snprintf(achMessage, sizeof achMessage,
             "The file is damaged: %" PRId64 " of %" PRId64
             " samples per channel could not be decoded and are left out.\n",
             i64Missing, i64Claimed);
    ShowError(achMessage);
}

/* A new open-file record, or NULL (the reason is logged). */
MmioImportFile *OpenFileRecord(const char *pchFileName, bool bTestOpen, bool bReportDamage)
{
    // The steps build on each other: identify, open with translation, read the format and
    // procedure, find the length, rewind. Each failure releases exactly what exists by then, so
    // the caller gets either a complete record or null.
    auto *pFile = static_cast<MmioImportFile *>(calloc(1, sizeof(MmioImportFile)));
    if (!pFile)
        return nullptr;
    VukoMMIOInfo Info = {};
    VukoMMFormatInfo FormatInfo = {};
    FOURCC fccStorageSystem = 0;
    // Fills Info with the procedure that recognised the file. mmioOpen gets the same structure and
    // is told not to identify again.
    uint32_t rc = mmioIdentifyFile(pchFileName, &Info, &FormatInfo, &fccStorageSystem);
    if (rc != VUKO_MMIO_SUCCESS) {
        VukoLog("[mmioOpen] : Error identifying file: rc=%d...\n", (int)rc);
        free(pFile);
        return nullptr;
    }
    VukoLog("[mmioOpen] : Preparing mmioOpen()\n");
    VukoLog("[mmioOpen] : Opening %s\n", pchFileName);
    // Must be set before mmioOpen; it asks for both the header and the data in translated form,
    // and the later PCM check and reads depend on that.
    Info.ulTranslate = VUKO_MMIO_TRANSLATEHEADER | VUKO_MMIO_TRANSLATEDATA;
    pFile->hmmio = mmioOpen(pchFileName, &Info,
                            VUKO_MMIO_NOIDENTIFY | VUKO_MMIO_DENYWRITE | VUKO_MMIO_BUFFERED |
                                VUKO_MMIO_READ);
    if (!pFile->hmmio) {
        VukoLog("[mmioOpen] : Could not open file!\n");
        VukoLog("[mmioOpen] : rc = %d\n", (int)Info.ulErrorRet);
        // There is no handle to close yet, so only the record is freed.
        free(pFile);
        return nullptr;
    }
    VukoLog("[mmioOpen] : File opened, checking type...\n");
    int64_t i64HeaderLength = 0;
    // From here on the file is open, and a failure has to go through CloseFileRecord.
    if (!ReadAudioHeader(pFile, &i64HeaderLength) || !ReadProcedure(pFile)) {
        CloseFileRecord(pFile);
        return nullptr;
    }
    VukoLog("[mmioOpen] : Getting PCM size\n");
    // Must follow ReadAudioHeader, which supplies the claimed length.
    pFile->i64LastByte = FindLastByte(pFile->hmmio, i64HeaderLength, bTestOpen);
    VukoLog("[mmioOpen] : PCM size is %" PRId64 " bytes\n", pFile->i64LastByte + 1);
    if (bReportDamage)
        ReportUndecodable(pFile, i64HeaderLength);
    // Finding the length may have left the stream at any position; the first read has to start at
    // byte 0.
    mmioSeek(pFile->hmmio, 0, VUKO_MMIO_SEEK_SET);
    return pFile;
}

void FillHandle(VukoOpenHandle *pHandle, const MmioImportFile *pFile)
{
    pHandle->iFrequency = (int32_t)pFile->ulSamplesPerSec;
    pHandle->iBits = pFile->usBitsPerSample;
    // 8-bit PCM is unsigned, with silence at 128, as in WAVE files; wider samples are signed.
    pHandle->iIsSigned = pFile->usBitsPerSample == 8 ? 0 : 1;
    pHandle->iChannels = pFile->usChannels;
}

void AddFourCCKey(VukoOpenHandle *pHandle, const MmioImportFile *pFile)
{
    char achFourCC[16];
    char achCode[5];
    VukoMMIOFourCCToText(pFile->fccIOProc, achCode);
    snprintf(achFourCC, sizeof achFourCC, "%.4s", achCode);
    // Without the host's helpers the key is left out, and only the log line below tells the code.
    if (bHelpersValid)
        Helpers.AddKey(&pHandle->pFormatKeys, "FourCC", achFourCC);
    VukoLog("  ChannelSetFormat FourCC [%s]\n", achFourCC);
}

// Gives null for a missing handle and for a temporarily closed one, so callers never touch a
// closed file.
MmioImportFile *FileOf(VukoOpenHandle *pHandle)
{
    if (!pHandle || pHandle->bTempClosed)
        return nullptr;
    return static_cast<MmioImportFile *>(pHandle->pPluginData);
}

/* ---- plugin functions -------------------------------------------------- */

void plugin_About(HWND hwndOwner)
{
    VUKO_PLUGIN_SHOW_ABOUT_MORE(
        hwndOwner, "MMIO Import plugin",
        "This plugin uses the installed format libraries (libsndfile) to decode "
        "files. This means, that it should be able to open every audio file which "
        "these libraries can read.");
}

int32_t plugin_Initialize(HWND, VukoPluginHelpers *pHelpers)
{
    return VukoPluginKeepHelpers(pHelpers, Helpers, bHelpersValid);
}

VukoOpenHandle *plugin_Open(const char *pchFileName, int32_t iOpenMode, HWND)
{
    // A test open stays silent: neither a failure nor a damaged length is shown to the user.
    bool bTestOpen = iOpenMode == VUKO_OPEN_TEST;
    MmioImportFile *pFile =
        pchFileName ? OpenFileRecord(pchFileName, bTestOpen, !bTestOpen) : nullptr;
    if (!pFile) {
        if (!bTestOpen)
            ShowError("Could not open file!\n");
        return nullptr;
    }
    // Zeroed, so that bTempClosed starts at 0 and FileOf hands out the record.
    auto *pHandle = static_cast<VukoOpenHandle *>(calloc(1, sizeof(VukoOpenHandle)));
    if (!pHandle) {
        // No handle owns the record yet, so the file is closed here.
        CloseFileRecord(pFile);
        return nullptr;
    }
    FillHandle(pHandle, pFile);
    pHandle->pPluginData = pFile;
    AddFourCCKey(pHandle, pFile);
    return pHandle;
}

int64_t plugin_Seek(VukoOpenHandle *pHandle, int64_t i64Offset, int32_t iOrigin)
{
    MmioImportFile *pFile = FileOf(pHandle);
    if (!pFile)
        return 0;
    switch (iOrigin) {
    case VUKO_SEEK_CUR:
        // The current position is kept by the MMIO handle and not by this plugin, so a relative
        // seek is passed on unchanged.
        return mmioSeek(pFile->hmmio, i64Offset, VUKO_MMIO_SEEK_CUR);
    // Counted from the last byte, not from the length: with 3000 bytes, offset 0 goes to 2999 and
    // offset 1 to the end of the stream.
    case VUKO_SEEK_END: {
        int64_t i64Target;
        // A sum outside the 64-bit range is refused before it can wrap round.
        if (__builtin_add_overflow(pFile->i64LastByte, i64Offset, &i64Target))
            return -1;
        return mmioSeek(pFile->hmmio, i64Target, VUKO_MMIO_SEEK_SET);
    }
    // Any origin not named above is treated as a seek from the start.
    default:
        return mmioSeek(pFile->hmmio, i64Offset, VUKO_MMIO_SEEK_SET);
    }
}

int64_t plugin_Read(VukoOpenHandle *pHandle, void *pBuffer, int64_t i64Bytes)
{
    MmioImportFile *pFile = FileOf(pHandle);
    if (!pFile)
        return 0;
    if (TraceOn())
        VukoLog("[MMIODecode] : Entered (ToRead=%" PRId64 ")\n", i64Bytes);
    auto *pbBuffer = static_cast<uint8_t *>(pBuffer);
    int64_t i64Read = 0;
    int64_t rc = 0;
    // mmioRead may deliver less than asked, so it is called until the buffer is full. Zero or a
    // negative result ends the loop, and the bytes read before it are still returned. A count of
    // zero or less never enters the loop and gives 0.
    while (i64Read < i64Bytes) {
        rc = mmioRead(pFile->hmmio, pbBuffer + i64Read, i64Bytes - i64Read);
        if (rc <= 0)
            break;
        i64Read += rc;
    }
    if (TraceOn())
        VukoLog("[MMIODecode] : Out of loop, rc=%" PRId64 ",  ulReaded=%" PRId64 "\n", rc, i64Read);
    return i64Read;
}

int32_t plugin_Close(VukoOpenHandle *pHandle)
{
    if (!pHandle)
        return 0;
    // Null after a temporary close, when the file is already closed and only the handle is left to
    // free.
    MmioImportFile *pFile = FileOf(pHandle);
    if (pFile)
        CloseFileRecord(pFile);
    free(pHandle);
    return 1;
}

int32_t plugin_TempClose(VukoOpenHandle *pHandle)
{
    if (!pHandle)
        return 0;
    // A repeated call is logged and succeeds without touching anything.
    if (pHandle->bTempClosed) {
        VukoLog("[plugin_TempClose] : Hm, already tempclosed!\n");
        return 1;
    }
    MmioImportFile *pFile = FileOf(pHandle);
    if (!pFile)
        return 0;
    // Closes the file but keeps the handle. The cleared pointer and the flag make FileOf give
    // null, so reads return 0 until plugin_ReOpen has succeeded.
    CloseFileRecord(pFile);
    pHandle->pPluginData = nullptr;
    pHandle->bTempClosed = 1;
    return 1;
}

int32_t plugin_ReOpen(const char *pchFileName, VukoOpenHandle *pHandle)
{
    if (!pHandle)
        return 0;
    // A handle that is still open needs nothing.
    if (!pHandle->bTempClosed)
        return 1;
    // The length is probed again as in a real open, but damage is not reported, since the user was
    // told at the first open.
    MmioImportFile *pFile = pchFileName ? OpenFileRecord(pchFileName, false, false) : nullptr;
    // On failure the pointer is null and bTempClosed stays 1, so the reopen can be tried again
    // later.
    pHandle->pPluginData = pFile;
    if (!pFile)
        return 0;
    FillHandle(pHandle, pFile);
    AddFourCCKey(pHandle, pFile);
    // Cleared last, once the record and the format values are in place.
    pHandle->bTempClosed = 0;
    return 1;
}

} // namespace

VUKO_PLUGIN_EXPORT int32_t Vuko_GetPluginInfo(int32_t iDescSize, VukoPluginDesc *pPluginDesc,
                                              int32_t iHostVersionMajor,
                                              int32_t iHostVersionMinor)
{
    // When the description is refused, 0 goes back to the host and none of the slots below are
    // set.
    if (!VukoPluginDescribe(iDescSize, pPluginDesc, iHostVersionMajor, iHostVersionMinor,
                            iLowestHostMinor,
                            {.pchName = "MMIO Import plugin",
                             .iPluginImportance = 50,
                             .iPluginType = VUKO_PLUGIN_TYPE_IMPORT,
                             .fnAboutPlugin = plugin_About,
                             .fnInitialize = plugin_Initialize,
                             .fnUninitialize = VukoPluginNothingToUninitialize}))
        return 0;
    pPluginDesc->TypeSpecific.Import.fnOpen = plugin_Open;
    pPluginDesc->TypeSpecific.Import.fnSeek = plugin_Seek;
    pPluginDesc->TypeSpecific.Import.fnRead = plugin_Read;
    pPluginDesc->TypeSpecific.Import.fnClose = plugin_Close;
    pPluginDesc->TypeSpecific.Import.fnTempClose = plugin_TempClose;
    pPluginDesc->TypeSpecific.Import.fnReOpen = plugin_ReOpen;
    return 1;
}
