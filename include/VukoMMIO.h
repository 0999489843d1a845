/* Multimedia I/O services (libvukommio.so): media files read and written
 * through I/O procedures, each named by a four-character code.
 *
 * Audio procedures (one per major format of the installed libsndfile)
 * identify files by content and translate them to and from interleaved,
 * little-endian PCM at the file's own sample width: 8 bits unsigned
 * (offset binary), 16, 24 and 32 bits signed. Compressed and floating-point
 * encodings are delivered as PCM (16 bits for lossy codecs, 32 bits for
 * floating point). Audio data is always translated.
 *
 * The bitmap procedure (VUKO_FOURCC_BMP) reads uncompressed BMP images with
 * OS/2 1.x (12-byte) or OS/2 2.x / Windows (16 to 64, 108, 124-byte)
 * information headers at 1, 4, 8, 24 or 32 bits per pixel, from a memory
 * buffer (or a file). Rows are delivered bottom row first, each padded to a
 * multiple of 4 bytes; with data translation every pixel is 3 bytes (blue,
 * green, red), without it the rows are the stored ones and the header
 * carries the palette. Malformed images are refused when they are opened.
 *
 * Stream positions and counts are 64-bit byte positions in the translated
 * stream. A position can be reached when the stream is at least that long:
 * 0 .. length; a seek beyond fails with -1.
 *
 * Every call may run on any thread; one handle is used by one thread at a
 * time. */
#ifndef VUKO_MMIO_H
#define VUKO_MMIO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VUKO_MMIO_BUILD)
#define VUKO_MMIO_API __attribute__((visibility("default")))
#else
#define VUKO_MMIO_API
#endif

typedef uint32_t FOURCC;
typedef struct VukoMMIOFileRec *HMMIO;

/* First character in the lowest byte, so that the code's bytes in memory
 * read as its text on the little-endian machines this runs on; use
 * VukoMMIOFourCCToText to print one. */
#define VUKO_MAKEFOURCC(a, b, c, d)                                                        \
    ((FOURCC)(uint8_t)(a) | ((FOURCC)(uint8_t)(b) << 8) | ((FOURCC)(uint8_t)(c) << 16) | \
     ((FOURCC)(uint8_t)(d) << 24))

#define VUKO_FOURCC_BMP VUKO_MAKEFOURCC('B', 'M', 'P', ' ')
#define VUKO_FOURCC_WAVE VUKO_MAKEFOURCC('W', 'A', 'V', 'E')
/* Storage systems reported by mmioIdentifyFile. */
#define VUKO_FOURCC_FILE VUKO_MAKEFOURCC('F', 'I', 'L', 'E')
#define VUKO_FOURCC_MEMORY VUKO_MAKEFOURCC('M', 'E', 'M', ' ')

/* Open flags. The access mode is the low two bits. */
#define VUKO_MMIO_READ 0x0000
#define VUKO_MMIO_WRITE 0x0001
#define VUKO_MMIO_READWRITE 0x0002
#define VUKO_MMIO_ACCESSMASK 0x0003
#define VUKO_MMIO_BUFFERED 0x0004  /* advisory: reads are buffered anyway */
#define VUKO_MMIO_CREATE 0x0010    /* create or truncate; needs a procedure code */
#define VUKO_MMIO_DENYWRITE 0x0080 /* advisory */
/* Use the procedure code of the information block instead of identifying
 * the file (set it from mmioIdentifyFile). */
#define VUKO_MMIO_NOIDENTIFY 0x8000

/* Translation flags of the information block. */
#define VUKO_MMIO_TRANSLATEHEADER 0x0001
#define VUKO_MMIO_TRANSLATEDATA 0x0002

/* mmioSeek origins. */
#define VUKO_MMIO_SEEK_SET 0
#define VUKO_MMIO_SEEK_CUR 1
#define VUKO_MMIO_SEEK_END 2

/* mmioStringToFOURCC flags. */
#define VUKO_MMIO_TOUPPER 0x0001

#define VUKO_MMIO_MEDIATYPE_IMAGE 1
#define VUKO_MMIO_MEDIATYPE_AUDIO 2

#define VUKO_MMIO_FORMAT_PCM 1

#define VUKO_MMIO_PROCTYPE_FILEFORMAT 1

/* Capability flags of a format description. */
#define VUKO_MMIO_CANREADTRANSLATED 0x0001
#define VUKO_MMIO_CANWRITETRANSLATED 0x0002
#define VUKO_MMIO_CANSEEKTRANSLATED 0x0004

/* Error codes (0 is success). */
#define VUKO_MMIO_SUCCESS 0
#define VUKO_MMIOERR_INVALID_HANDLE 5001
#define VUKO_MMIOERR_INVALID_PARAMETER 5002
#define VUKO_MMIOERR_OUT_OF_MEMORY 5003
#define VUKO_MMIOERR_CANNOT_OPEN 5004     /* the file could not be opened or created */
#define VUKO_MMIOERR_UNKNOWN_FORMAT 5005  /* no procedure recognises the contents */
#define VUKO_MMIOERR_NO_PROCEDURE 5006    /* the code names no installed procedure */
#define VUKO_MMIOERR_INVALID_FILE 5007    /* the procedure refuses the contents */
#define VUKO_MMIOERR_UNSUPPORTED 5008     /* not possible with this procedure or mode */
#define VUKO_MMIOERR_INVALID_HEADER 5009  /* header missing, wrong or set twice */
#define VUKO_MMIOERR_CANNOT_WRITE 5010    /* the procedure cannot write this format */
#define VUKO_MMIOERR_SEEK_FAILED 5011     /* the position cannot be reached */
#define VUKO_MMIOERR_READ_FAILED 5012
#define VUKO_MMIOERR_WRITE_FAILED 5013
#define VUKO_MMIOERR_CLOSE_FAILED 5014    /* completing the file failed */
#define VUKO_MMIOERR_BUFFER_TOO_SMALL 5015

/* Information block: what mmioOpen is asked to do, and what it reports. */
typedef struct _VukoMMIOInfo {
    uint32_t ulFlags;     /* open flags in use (out) */
    uint32_t ulTranslate; /* VUKO_MMIO_TRANSLATEHEADER | VUKO_MMIO_TRANSLATEDATA */
    FOURCC fccIOProc;     /* procedure code; 0: identify the file */
    uint32_t ulErrorRet;  /* error code of a failed mmioOpen (out) */
    uint32_t ulMediaType; /* of the open file (out) */
    /* A memory file: the buffer and its size (the name is then NULL). The
     * buffer is only read during mmioOpen. */
    const void *pMemoryBuffer;
    int64_t i64MemorySize;
} VukoMMIOInfo;

/* Format description of an installed procedure. */
typedef struct _VukoMMFormatInfo {
    uint32_t ulStructLen; /* sizeof(VukoMMFormatInfo) */
    FOURCC fccIOProc;
    uint32_t ulIOProcType; /* VUKO_MMIO_PROCTYPE_FILEFORMAT */
    uint32_t ulMediaType;
    uint32_t ulFlags;       /* VUKO_MMIO_CAN... */
    char achDefaultExt[8];  /* without the dot */
    int32_t iNameLength;    /* length of the format name, without the zero */
} VukoMMFormatInfo;

/* Audio header, translated to PCM. */
typedef struct _VukoMMAudioHeader {
    uint32_t ulHeaderLength; /* sizeof(VukoMMAudioHeader) */
    uint32_t ulContentType;
    uint32_t ulMediaType; /* VUKO_MMIO_MEDIATYPE_AUDIO */
    uint16_t usFormatTag; /* VUKO_MMIO_FORMAT_PCM */
    uint16_t usChannels;
    uint32_t ulSamplesPerSec;
    uint32_t ulAvgBytesPerSec;
    uint16_t usBlockAlign;
    uint16_t usBitsPerSample;
    uint32_t ulAudioLengthInMS;
    /* What the file's header claims; the stream may be shorter when the
     * file is damaged (mmioSeek tells). 0 when the header gives no size. */
    int64_t i64AudioLengthInBytes;
    void *pAdditionalInfo;
} VukoMMAudioHeader;

/* Image header. */
typedef struct _VukoMMImageHeader {
    uint32_t ulHeaderLength; /* sizeof(VukoMMImageHeader) */
    uint32_t ulContentType;
    uint32_t ulMediaType; /* VUKO_MMIO_MEDIATYPE_IMAGE */
    int32_t iWidth;
    int32_t iHeight;
    uint16_t usPlanes;       /* 1 */
    uint16_t usBitCount;     /* of the rows delivered: 24 with data translation */
    uint16_t usFileBitCount; /* as stored in the file */
    uint16_t usReserved;
    uint32_t ulBytesPerRow;    /* of the rows delivered, a multiple of 4 */
    uint32_t ulPaletteEntries; /* without data translation, else 0 */
    uint32_t aulPalette[256];  /* 0x00RRGGBB */
} VukoMMImageHeader;

/* The code of a text of 1 to 4 characters, padded with spaces; 0 for NULL,
 * an empty text or one longer than 4 characters. */
VUKO_MMIO_API FOURCC mmioStringToFOURCC(const char *pchText, uint32_t ulFlags);

/* 0 when a procedure recognises the file (or, with a NULL name, the memory
 * buffer of pInfo): pFormatInfo describes it, pInfo->fccIOProc gets its
 * code, *pfccStorageSystem VUKO_FOURCC_FILE or VUKO_FOURCC_MEMORY. Each out
 * pointer may be NULL. Otherwise an error code. */
VUKO_MMIO_API uint32_t mmioIdentifyFile(const char *pchFileName, VukoMMIOInfo *pInfo,
                                        VukoMMFormatInfo *pFormatInfo,
                                        FOURCC *pfccStorageSystem);

/* A handle, or NULL with the error code in pInfo->ulErrorRet. pInfo may be
 * NULL (identify, read). Files are opened for reading only unless the flags
 * ask for writing; VUKO_MMIO_CREATE creates the file for writing through
 * the procedure pInfo->fccIOProc, whose format is set by mmioSetHeader. */
VUKO_MMIO_API HMMIO mmioOpen(const char *pchFileName, VukoMMIOInfo *pInfo, uint32_t ulOpenFlags);

/* 0 and the translated header (VukoMMAudioHeader or VukoMMImageHeader) in
 * a buffer of at least that size; *piBytesRead (may be NULL) its size. */
VUKO_MMIO_API uint32_t mmioGetHeader(HMMIO hmmio, void *pHeader, int32_t iHeaderLength,
                                     int32_t *piBytesRead);

/* For a created audio file: 0 when the procedure can write this PCM format
 * (channels, samples per second, bits per sample; the other fields are not
 * used). Once per file, before the first mmioWrite. */
VUKO_MMIO_API uint32_t mmioSetHeader(HMMIO hmmio, const void *pHeader, int32_t iHeaderLength,
                                     int32_t *piBytesWritten);

/* 0 and the handle's information block (procedure code, flags, media
 * type). */
VUKO_MMIO_API uint32_t mmioGetData(HMMIO hmmio, VukoMMIOInfo *pInfo);

/* 0 and the format name of the procedure pFormatInfo->fccIOProc, cut to
 * iBufferSize - 1 characters; *piNameLength (may be NULL) its length. */
VUKO_MMIO_API uint32_t mmioGetFormatName(const VukoMMFormatInfo *pFormatInfo, char *pchName,
                                         int32_t iBufferSize, int32_t *piNameLength);

/* 0 and up to iMaxFormats descriptions of installed procedures that match
 * pSearch (fccIOProc and ulMediaType; 0 matches any; pSearch NULL matches
 * all); *piFound the number stored (0 when none matches). */
VUKO_MMIO_API uint32_t mmioGetFormats(const VukoMMFormatInfo *pSearch, int32_t iMaxFormats,
                                      VukoMMFormatInfo *pFormats, int32_t *piFound);

/* The new position, or -1 when it cannot be reached (the position is then
 * unchanged). */
VUKO_MMIO_API int64_t mmioSeek(HMMIO hmmio, int64_t i64Offset, int32_t iOrigin);

/* Bytes read, 0 at the end of the stream, -1 on error. */
VUKO_MMIO_API int64_t mmioRead(HMMIO hmmio, void *pBuffer, int64_t i64Bytes);

/* i64Bytes when all of it was taken, -1 on error. Frames may be split
 * across calls. */
VUKO_MMIO_API int64_t mmioWrite(HMMIO hmmio, const void *pBuffer, int64_t i64Bytes);

/* The last error of the handle (0 when none). */
VUKO_MMIO_API uint32_t mmioGetLastError(HMMIO hmmio);

/* Closes the file and frees the handle; a written file is completed. 0, or
 * VUKO_MMIOERR_CLOSE_FAILED when completing it failed (the handle is freed
 * all the same). */
VUKO_MMIO_API uint32_t mmioClose(HMMIO hmmio);

/* The code as text: 4 characters and a zero. */
static inline void VukoMMIOFourCCToText(FOURCC fcc, char achText[5])
{
    achText[0] = (char)(fcc & 0xff);
    achText[1] = (char)((fcc >> 8) & 0xff);
    achText[2] = (char)((fcc >> 16) & 0xff);
    achText[3] = (char)((fcc >> 24) & 0xff);
    achText[4] = 0;
}

#ifdef __cplusplus
}
#endif

#endif
