/* Inside the multimedia I/O services: the procedure list and the stream
 * interface that each procedure implements. */
#ifndef VUKO_MMIO_INTERNAL_H
#define VUKO_MMIO_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "VukoMMIO.h"

namespace vukommio {

struct Procedure {
    FOURCC fcc;
    uint32_t ulMediaType;
    uint32_t ulFlags; /* VUKO_MMIO_CAN... */
    int iSndfileMajor; /* SF_FORMAT_* major, 0 for the bitmap procedure */
    std::string Name;
    std::string Extension;
};

/* Installed procedures: the bitmap procedure, then one per major format of
 * the installed libsndfile that has a code. Built once. */
const std::vector<Procedure> &InstalledProcedures();
const Procedure *FindProcedure(FOURCC fcc);
const Procedure *FindProcedureBySndfileMajor(int iMajor);

/* An open file of one procedure. Failures set *pulError. */
class Stream {
public:
    virtual ~Stream() = default;
    virtual uint32_t MediaType() const = 0;
    virtual uint32_t GetHeader(void *pHeader, int32_t iLength, int32_t *piBytesRead) = 0;
    virtual uint32_t SetHeader(const void *pHeader, int32_t iLength, int32_t *piBytesWritten);
    virtual int64_t Seek(int64_t i64Offset, int32_t iOrigin, uint32_t *pulError) = 0;
    virtual int64_t Read(void *pBuffer, int64_t i64Bytes, uint32_t *pulError) = 0;
    virtual int64_t Write(const void *pBuffer, int64_t i64Bytes, uint32_t *pulError);
    /* Completes and closes the file: 0 or an error code. */
    virtual uint32_t Close() = 0;
};

/* The new position of a seek on a stream of i64Length bytes at i64Current,
 * or -1 when it lies outside 0 .. i64Length (or overflows). */
int64_t ResolveSeek(int64_t i64Current, int64_t i64Length, int64_t i64Offset, int32_t iOrigin);

/* Audio procedures over libsndfile. */
/* The procedure that recognises the file, or NULL with *pulError set. */
const Procedure *IdentifySoundFile(const char *pchFileName, uint32_t *pulError);
std::unique_ptr<Stream> OpenSoundFile(const char *pchFileName, const Procedure &Proc,
                                      uint32_t *pulError);
std::unique_ptr<Stream> CreateSoundFile(const char *pchFileName, const Procedure &Proc,
                                        uint32_t *pulError);
/* Appends one procedure per major format of the installed libsndfile that
 * has a code here (never the headerless raw format). */
void AppendSoundProcedures(std::vector<Procedure> &List);

/* The bitmap procedure. */
bool LooksLikeBitmap(const uint8_t *pbData, size_t cbData);
std::unique_ptr<Stream> OpenBitmap(const uint8_t *pbData, size_t cbData, bool bTranslateData,
                                   uint32_t *pulError);
/* Reads a whole (small) file for the bitmap procedure; false when it cannot
 * be read or is larger than cbLimit. */
bool ReadWholeFile(const char *pchFileName, size_t cbLimit, std::vector<uint8_t> &Data);
/* Whether the file starts like a BMP image. */
bool FileLooksLikeBitmap(const char *pchFileName);

} // namespace vukommio

#endif
