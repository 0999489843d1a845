/* The multimedia I/O calls: handles, identification, the procedure list
 * and the dispatch to the procedures' streams. No exception leaves a call. */
#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <new>

#include "VukoMMIOInternal.h"

// Carries the calls that take a handle to the stream behind it. mmioOpen settles on a procedure,
// by the given code or by looking at the content, has it make a stream, and wraps that stream in a
// handle with a copy of the caller's information. Later calls forward to the stream and note
// failures in ulLastError, which a successful call does not clear. Handles carry no lock of their
// own; only the building of the shared procedure list is guarded against concurrent first calls.
struct VukoMMIOFileRec {
    std::unique_ptr<vukommio::Stream> pStream;
    VukoMMIOInfo Info = {};
    uint32_t ulLastError = VUKO_MMIO_SUCCESS;
};

namespace vukommio {
namespace {

/* A bitmap file read whole for the bitmap procedure may be this large. */
constexpr size_t kMaxBitmapFileSize = 64 * 1024 * 1024;

std::vector<Procedure> BuildProcedureList()
{
    std::vector<Procedure> List;
    Procedure Bitmap;
    Bitmap.fcc = VUKO_FOURCC_BMP;
    Bitmap.ulMediaType = VUKO_MMIO_MEDIATYPE_IMAGE;
    Bitmap.ulFlags = VUKO_MMIO_CANREADTRANSLATED | VUKO_MMIO_CANSEEKTRANSLATED;
    Bitmap.iSndfileMajor = 0;
    Bitmap.Name = "OS/2 and Windows bitmap";
    Bitmap.Extension = "bmp";
    List.push_back(Bitmap);
    AppendSoundProcedures(List);
    return List;
}

void FillFormatInfo(const Procedure &Proc, VukoMMFormatInfo *pFormatInfo)
{
    VukoMMFormatInfo Info = {};
    Info.ulStructLen = sizeof Info;
    Info.fccIOProc = Proc.fcc;
    Info.ulIOProcType = VUKO_MMIO_PROCTYPE_FILEFORMAT;
    Info.ulMediaType = Proc.ulMediaType;
    Info.ulFlags = Proc.ulFlags;
    // Copies at most one byte less than the array holds; the last byte stays zero from the
    // initialiser, so a long extension is cut but still terminated.
    strncpy(Info.achDefaultExt, Proc.Extension.c_str(), sizeof Info.achDefaultExt - 1);
    // The full length without a terminator, so mmioGetFormatName needs a buffer one byte larger to
    // return the name uncut.
    Info.iNameLength = (int32_t)Proc.Name.size();
    *pFormatInfo = Info;
}

/* The procedure that recognises a file or a memory buffer. */
const Procedure *Identify(const char *pchFileName, const VukoMMIOInfo *pInfo, uint32_t *pulError)
{
    // A file name takes precedence: the memory buffer is looked at only when the name is null.
    if (!pchFileName) {
        if (!pInfo || !pInfo->pMemoryBuffer || pInfo->i64MemorySize < 0) {
            *pulError = VUKO_MMIOERR_INVALID_PARAMETER;
            return nullptr;
        }
        if (LooksLikeBitmap(static_cast<const uint8_t *>(pInfo->pMemoryBuffer),
                            (size_t)pInfo->i64MemorySize))
            return FindProcedure(VUKO_FOURCC_BMP);
        *pulError = VUKO_MMIOERR_UNKNOWN_FORMAT;
        return nullptr;
    }
    /* Checked first: libsndfile is never asked about an image. A name that
     * cannot be read is left to the sound check, which reports it. */
    if (FileLooksLikeBitmap(pchFileName))
        return FindProcedure(VUKO_FOURCC_BMP);
    return IdentifySoundFile(pchFileName, pulError);
}

std::unique_ptr<Stream> OpenForReading(const char *pchFileName, const VukoMMIOInfo &Info,
                                       const Procedure &Proc, uint32_t *pulError)
{
    // Matters to images only: the audio branch below does not pass it on.
    bool bTranslate = (Info.ulTranslate & VUKO_MMIO_TRANSLATEDATA) != 0;
    if (Proc.ulMediaType == VUKO_MMIO_MEDIATYPE_IMAGE) {
        if (!pchFileName)
            return OpenBitmap(static_cast<const uint8_t *>(Info.pMemoryBuffer),
                              (size_t)Info.i64MemorySize, bTranslate, pulError);
        std::vector<uint8_t> Data;
        if (!ReadWholeFile(pchFileName, kMaxBitmapFileSize, Data)) {
            *pulError = VUKO_MMIOERR_CANNOT_OPEN;
            return nullptr;
        }
        // Data dies on return, which is fine because the bitmap stream keeps its own copy of the
        // rows.
        return OpenBitmap(Data.data(), Data.size(), bTranslate, pulError);
    }
    if (!pchFileName) {
        *pulError = VUKO_MMIOERR_UNSUPPORTED; /* audio procedures read files only */
        return nullptr;
    }
    return OpenSoundFile(pchFileName, Proc, pulError);
}

// Settles the procedure first, then the access, then opens. Info is the caller's own structure
// when mmioOpen was given one, so what is written to it here is seen outside.
HMMIO OpenFile(const char *pchFileName, VukoMMIOInfo &Info, uint32_t ulOpenFlags,
               uint32_t *pulError)
{
    uint32_t ulAccess = ulOpenFlags & VUKO_MMIO_ACCESSMASK;
    bool bCreate = (ulOpenFlags & VUKO_MMIO_CREATE) != 0;
    if (ulAccess == VUKO_MMIO_ACCESSMASK || (!pchFileName && !Info.pMemoryBuffer)) {
        *pulError = VUKO_MMIOERR_INVALID_PARAMETER;
        return nullptr;
    }
    const Procedure *pProc;
    if (Info.fccIOProc != 0) {
        pProc = FindProcedure(Info.fccIOProc);
        if (!pProc) {
            *pulError = VUKO_MMIOERR_NO_PROCEDURE;
            return nullptr;
        }
    } else if (bCreate || (ulOpenFlags & VUKO_MMIO_NOIDENTIFY)) {
        *pulError = VUKO_MMIOERR_NO_PROCEDURE;
        return nullptr;
    } else {
        pProc = Identify(pchFileName, &Info, pulError);
        if (!pProc)
            return nullptr;
    }

    std::unique_ptr<Stream> pStream;
    // VUKO_MMIO_CREATE leads here even with read access, and write access without it is refused,
    // so an existing file is never opened for change in place.
    if (bCreate || ulAccess != VUKO_MMIO_READ) {
        /* Files are written only by creating them anew. */
        if (!bCreate || !pchFileName || pProc->ulMediaType != VUKO_MMIO_MEDIATYPE_AUDIO) {
            *pulError = VUKO_MMIOERR_UNSUPPORTED;
            return nullptr;
        }
        if (!(pProc->ulFlags & VUKO_MMIO_CANWRITETRANSLATED)) {
            *pulError = VUKO_MMIOERR_CANNOT_WRITE;
            return nullptr;
        }
        pStream = CreateSoundFile(pchFileName, *pProc, pulError);
    } else {
        pStream = OpenForReading(pchFileName, Info, *pProc, pulError);
    }
    if (!pStream)
        return nullptr;

    // Reached only with a stream in hand, so an open refused above leaves these fields of the
    // caller's structure untouched.
    Info.ulFlags = ulOpenFlags;
    Info.fccIOProc = pProc->fcc;
    Info.ulMediaType = pStream->MediaType();
    // If this allocation throws, pStream still owns the stream and destroys it.
    auto *pFile = new VukoMMIOFileRec;
    pFile->pStream = std::move(pStream);
    pFile->Info = Info;
    pFile->Info.pMemoryBuffer = nullptr; /* only read during the open */
    pFile->Info.i64MemorySize = 0;
    return pFile;
}

// Records the error and hands it back, so a call can fail in one return statement. The handle must
// not be null.
uint32_t Fail(HMMIO hmmio, uint32_t ulError)
{
    hmmio->ulLastError = ulError;
    return ulError;
}

} // namespace

// The list is allocated once, never changed afterwards and never freed, so the Procedure pointers
// that the searches return stay valid until the process ends. Should the build throw, call_once
// leaves the flag unset and the next caller tries again.
const std::vector<Procedure> &InstalledProcedures()
{
    static std::once_flag Once;
    static std::vector<Procedure> *pList;
    std::call_once(Once, [] { pList = new std::vector<Procedure>(BuildProcedureList()); });
    return *pList;
}

const Procedure *FindProcedure(FOURCC fcc)
{
    for (const Procedure &Proc : InstalledProcedures())
        if (Proc.fcc == fcc)
            return &Proc;
    return nullptr;
}

const Procedure *FindProcedureBySndfileMajor(int iMajor)
{
    // The bitmap entry has 0 here, so without this test a search for 0 would return it.
    if (iMajor == 0)
        return nullptr;
    for (const Procedure &Proc : InstalledProcedures())
        if (Proc.iSndfileMajor == iMajor)
            return &Proc;
    return nullptr;
}

// With 100 bytes and position 40, an offset of -50 from the current position gives -10 and so -1,
// while offset 0 from the end gives 100, a valid position just past the last byte.
int64_t ResolveSeek(int64_t i64Current, int64_t i64Length, int64_t i64Offset, int32_t iOrigin)
{
    int64_t i64Base;
    switch (iOrigin) {
    case VUKO_MMIO_SEEK_SET:
        i64Base = 0;
        break;
    case VUKO_MMIO_SEEK_CUR:
        i64Base = i64Current;
        break;
    case VUKO_MMIO_SEEK_END:
        i64Base = i64Length;
        break;
    default:
        return -1;
    }
    int64_t i64New;
    // The overflow test stands first because i64New holds the true sum only when it passes.
    if (__builtin_add_overflow(i64Base, i64Offset, &i64New) || i64New < 0 || i64New > i64Length)
        return -1;
    return i64New;
}

uint32_t Stream::SetHeader(const void *, int32_t, int32_t *)
{
    return VUKO_MMIOERR_UNSUPPORTED;
}

int64_t Stream::Write(const void *, int64_t, uint32_t *pulError)
{
    *pulError = VUKO_MMIOERR_UNSUPPORTED;
    return -1;
}

} // namespace vukommio

using namespace vukommio;

extern "C" {

// Pads short text with blanks: "BMP" becomes 'B', 'M', 'P', ' '. Null, empty or longer text gives
// 0, which OpenFile reads as no code given.
FOURCC mmioStringToFOURCC(const char *pchText, uint32_t ulFlags)
{
    if (!pchText)
        return 0;
    size_t cch = strlen(pchText);
    if (cch == 0 || cch > 4)
        return 0;
    char ach[4] = {' ', ' ', ' ', ' '};
    for (size_t i = 0; i < cch; i++)
        ach[i] = (ulFlags & VUKO_MMIO_TOUPPER) ? (char)toupper((unsigned char)pchText[i])
                                               : pchText[i];
    return VUKO_MAKEFOURCC(ach[0], ach[1], ach[2], ach[3]);
}

uint32_t mmioIdentifyFile(const char *pchFileName, VukoMMIOInfo *pInfo,
                          VukoMMFormatInfo *pFormatInfo, FOURCC *pfccStorageSystem)
{
    try {
        uint32_t ulError = VUKO_MMIO_SUCCESS;
        const Procedure *pProc = Identify(pchFileName, pInfo, &ulError);
        if (!pProc)
            return ulError;
        // With the code filled in, the same structure passed to mmioOpen skips a second
        // identification.
        if (pInfo)
            pInfo->fccIOProc = pProc->fcc;
        if (pFormatInfo)
            FillFormatInfo(*pProc, pFormatInfo);
        if (pfccStorageSystem)
            *pfccStorageSystem = pchFileName ? VUKO_FOURCC_FILE : VUKO_FOURCC_MEMORY;
        return VUKO_MMIO_SUCCESS;
    } catch (...) {
        return VUKO_MMIOERR_OUT_OF_MEMORY;
    }
}

HMMIO mmioOpen(const char *pchFileName, VukoMMIOInfo *pInfo, uint32_t ulOpenFlags)
{
    VukoMMIOInfo Local = {};
    // Without a caller's structure, Local supplies zeroed settings and swallows the error code, so
    // the caller sees just a null handle.
    VukoMMIOInfo &Info = pInfo ? *pInfo : Local;
    uint32_t ulError = VUKO_MMIO_SUCCESS;
    HMMIO hmmio = nullptr;
    try {
        hmmio = OpenFile(pchFileName, Info, ulOpenFlags, &ulError);
    } catch (...) {
        ulError = VUKO_MMIOERR_OUT_OF_MEMORY;
    }
    Info.ulErrorRet = hmmio ? VUKO_MMIO_SUCCESS : ulError;
    return hmmio;
}

uint32_t mmioGetHeader(HMMIO hmmio, void *pHeader, int32_t iHeaderLength, int32_t *piBytesRead)
{
    if (!hmmio)
        return VUKO_MMIOERR_INVALID_HANDLE;
    if (!pHeader)
        return Fail(hmmio, VUKO_MMIOERR_INVALID_PARAMETER);
    uint32_t ulError = hmmio->pStream->GetHeader(pHeader, iHeaderLength, piBytesRead);
    return ulError == VUKO_MMIO_SUCCESS ? ulError : Fail(hmmio, ulError);
}

uint32_t mmioSetHeader(HMMIO hmmio, const void *pHeader, int32_t iHeaderLength,
                       int32_t *piBytesWritten)
{
    if (!hmmio)
        return VUKO_MMIOERR_INVALID_HANDLE;
    if (!pHeader)
        return Fail(hmmio, VUKO_MMIOERR_INVALID_PARAMETER);
    uint32_t ulError;
    try {
        ulError = hmmio->pStream->SetHeader(pHeader, iHeaderLength, piBytesWritten);
    } catch (...) {
        ulError = VUKO_MMIOERR_OUT_OF_MEMORY;
    }
    return ulError == VUKO_MMIO_SUCCESS ? ulError : Fail(hmmio, ulError);
}

uint32_t mmioGetData(HMMIO hmmio, VukoMMIOInfo *pInfo)
{
    if (!hmmio)
        return VUKO_MMIOERR_INVALID_HANDLE;
    if (!pInfo)
        return Fail(hmmio, VUKO_MMIOERR_INVALID_PARAMETER);
    *pInfo = hmmio->Info;
    // The stored copy was taken before mmioOpen set ulErrorRet, so the field is filled from the
    // handle's last error instead.
    pInfo->ulErrorRet = hmmio->ulLastError;
    return VUKO_MMIO_SUCCESS;
}

// Looks the name up by fccIOProc alone. A name that does not fit is cut and still reported as
// success: with iBufferSize 4, "OS/2 and Windows bitmap" yields "OS/", a terminator and length 3.
uint32_t mmioGetFormatName(const VukoMMFormatInfo *pFormatInfo, char *pchName,
                           int32_t iBufferSize, int32_t *piNameLength)
{
    if (!pFormatInfo || !pchName || iBufferSize < 1)
        return VUKO_MMIOERR_INVALID_PARAMETER;
    const Procedure *pProc = FindProcedure(pFormatInfo->fccIOProc);
    if (!pProc)
        return VUKO_MMIOERR_NO_PROCEDURE;
    size_t cch = std::min(pProc->Name.size(), (size_t)iBufferSize - 1);
    memcpy(pchName, pProc->Name.data(), cch);
    pchName[cch] = 0;
    if (piNameLength)
        *piNameLength = (int32_t)cch;
    return VUKO_MMIO_SUCCESS;
}

// A null pSearch, or a zero field in it, matches everything. piFound receives the number of
// entries written, not the number available, so iMaxFormats 0 gives 0.
uint32_t mmioGetFormats(const VukoMMFormatInfo *pSearch, int32_t iMaxFormats,
                        VukoMMFormatInfo *pFormats, int32_t *piFound)
{
    if (iMaxFormats < 0 || (iMaxFormats > 0 && !pFormats) || !piFound)
        return VUKO_MMIOERR_INVALID_PARAMETER;
    int32_t iFound = 0;
    try {
        for (const Procedure &Proc : InstalledProcedures()) {
            // Tested before the entry is stored, which keeps iFound within pFormats.
            if (iFound == iMaxFormats)
                break;
            if (pSearch && pSearch->fccIOProc != 0 && pSearch->fccIOProc != Proc.fcc)
                continue;
            if (pSearch && pSearch->ulMediaType != 0 && pSearch->ulMediaType != Proc.ulMediaType)
                continue;
            FillFormatInfo(Proc, &pFormats[iFound++]);
        }
    } catch (...) {
        return VUKO_MMIOERR_OUT_OF_MEMORY;
    }
    *piFound = iFound;
    return VUKO_MMIO_SUCCESS;
}

int64_t mmioSeek(HMMIO hmmio, int64_t i64Offset, int32_t iOrigin)
{
    if (!hmmio)
        return -1;
    uint32_t ulError = VUKO_MMIO_SUCCESS;
    int64_t i64New = hmmio->pStream->Seek(i64Offset, iOrigin, &ulError);
    if (i64New < 0)
        Fail(hmmio, ulError);
    return i64New;
}

int64_t mmioRead(HMMIO hmmio, void *pBuffer, int64_t i64Bytes)
{
    if (!hmmio)
        return -1;
    uint32_t ulError = VUKO_MMIO_SUCCESS;
    int64_t i64Read;
    try {
        i64Read = hmmio->pStream->Read(pBuffer, i64Bytes, &ulError);
    } catch (...) {
        ulError = VUKO_MMIOERR_OUT_OF_MEMORY;
        i64Read = -1;
    }
    // Tests the error rather than the result, so a stream that returns some bytes and also sets an
    // error has it recorded.
    if (ulError != VUKO_MMIO_SUCCESS)
        Fail(hmmio, ulError);
    return i64Read;
}

int64_t mmioWrite(HMMIO hmmio, const void *pBuffer, int64_t i64Bytes)
{
    if (!hmmio)
        return -1;
    uint32_t ulError = VUKO_MMIO_SUCCESS;
    int64_t i64Written;
    try {
        i64Written = hmmio->pStream->Write(pBuffer, i64Bytes, &ulError);
    } catch (...) {
        ulError = VUKO_MMIOERR_OUT_OF_MEMORY;
        i64Written = -1;
    }
    if (i64Written < 0)
        Fail(hmmio, ulError);
    return i64Written;
}

uint32_t mmioGetLastError(HMMIO hmmio)
{
    return hmmio ? hmmio->ulLastError : VUKO_MMIOERR_INVALID_HANDLE;
}

uint32_t mmioClose(HMMIO hmmio)
{
    if (!hmmio)
        return VUKO_MMIOERR_INVALID_HANDLE;
    // Close runs before the delete because a destructor could not return its result. The handle is
    // freed whatever that result is, so the error goes straight to the caller, who must not use
    // the handle again.
    uint32_t ulError = hmmio->pStream->Close();
    delete hmmio;
    return ulError;
}

} // extern "C"
