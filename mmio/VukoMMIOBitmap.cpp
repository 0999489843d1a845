/* The bitmap procedure: uncompressed BMP images (OS/2 1.x core headers,
 * OS/2 2.x and Windows information headers) decoded into rows, bottom row
 * first. Every size and offset is checked against the buffer before it is
 * used, so a malformed image is refused without reading outside it. */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "VukoMMIOInternal.h"

namespace vukommio {
namespace {

// Decodes a whole image at open time, so that later reads and seeks work on memory alone.
// BitmapStream::Open has ParseBitmap check the headers and fill a BitmapLayout, then copies or
// translates the rows into m_Rows; the row loops do no bounds checks on the source and rely on
// that order. Recognition reads far less: the first 18 bytes, enough for the signature and the
// header size, so a recognised file can still be refused at open. The file helpers take regular
// files only.
constexpr size_t kFileHeaderSize = 14;
constexpr size_t kCoreHeaderSize = 12;
/* Decoded images larger than this are refused (the logo's frames are a few
 * hundred kilobytes). */
constexpr int64_t kMaxDecodedBytes = 256 * 1024 * 1024;

uint16_t Le16(const uint8_t *p) { return (uint16_t)(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }

bool IsKnownInfoHeaderSize(uint32_t ulSize)
{
    return ulSize == kCoreHeaderSize || (ulSize >= 16 && ulSize <= 64) || ulSize == 108 ||
           ulSize == 124;
}

// Filled by ParseBitmap and to be used only when that succeeds, as bTopDown is set before the last
// checks.
struct BitmapLayout {
    int32_t iWidth = 0;
    int32_t iHeight = 0; /* positive */
    bool bTopDown = false;
    int iBitCount = 0;
    int64_t i64StoredRowBytes = 0;
    size_t cbPixelOffset = 0;
    std::vector<uint32_t> Palette; /* 0x00RRGGBB */
};

// Rounds a row up to whole 32-bit words: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 is 3
// words, so 12 bytes.
int64_t RowBytes(int64_t i64Width, int iBitCount)
{
    return (i64Width * iBitCount + 31) / 32 * 4;
}

/* Checks the headers and the palette against the buffer. */
uint32_t ParseBitmap(const uint8_t *pb, size_t cb, BitmapLayout &Layout)
{
    // 18 bytes cover the pixel offset at 10 and the header size at 14, and keep the subtraction
    // below from wrapping.
    if (cb < kFileHeaderSize + 4 || pb[0] != 'B' || pb[1] != 'M')
        return VUKO_MMIOERR_INVALID_FILE;
    uint32_t ulPixelOffset = Le32(pb + 10);
    uint32_t ulInfoSize = Le32(pb + kFileHeaderSize);
    if (!IsKnownInfoHeaderSize(ulInfoSize) || ulInfoSize > cb - kFileHeaderSize)
        return VUKO_MMIOERR_INVALID_FILE;
    const uint8_t *pInfo = pb + kFileHeaderSize;
    int64_t i64Width, i64Height;
    unsigned uPlanes, uBitCount;
    uint32_t ulCompression = 0, ulColorsUsed = 0;
    size_t cbPaletteEntry;
    // Core headers hold unsigned 16-bit sizes, so they cannot describe a top-down image, and their
    // palette entries have 3 bytes instead of 4.
    if (ulInfoSize == kCoreHeaderSize) {
        i64Width = Le16(pInfo + 4);
        i64Height = Le16(pInfo + 6);
        uPlanes = Le16(pInfo + 8);
        uBitCount = Le16(pInfo + 10);
        cbPaletteEntry = 3;
    } else {
        // The cast keeps the sign, which matters for the height below: a stored 0xFFFFFFF0 reads
        // as -16, meaning 16 rows stored top row first.
        i64Width = (int32_t)Le32(pInfo + 4);
        i64Height = (int32_t)Le32(pInfo + 8);
        uPlanes = Le16(pInfo + 12);
        uBitCount = Le16(pInfo + 14);
        // Shorter headers end before this field and the bytes there are no longer header, so the
        // default 0 stands.
        if (ulInfoSize >= 20)
            ulCompression = Le32(pInfo + 16);
        if (ulInfoSize >= 36)
            ulColorsUsed = Le32(pInfo + 32);
        cbPaletteEntry = 4;
    }
    if (uPlanes != 1 || ulCompression != 0)
        return VUKO_MMIOERR_INVALID_FILE;
    if (uBitCount != 1 && uBitCount != 4 && uBitCount != 8 && uBitCount != 24 && uBitCount != 32)
        return VUKO_MMIOERR_INVALID_FILE;
    Layout.bTopDown = i64Height < 0;
    // Done in 64 bits, so -2147483648 turns into 2147483648 without overflow and is then refused
    // as too large.
    i64Height = std::abs(i64Height);
    if (i64Width <= 0 || i64Height <= 0 || i64Width > INT32_MAX || i64Height > INT32_MAX)
        return VUKO_MMIOERR_INVALID_FILE;

    size_t cPalette = 0;
    if (uBitCount <= 8) {
        size_t cMax = (size_t)1 << uBitCount;
        if (ulColorsUsed > cMax)
            return VUKO_MMIOERR_INVALID_FILE;
        cPalette = ulColorsUsed ? ulColorsUsed : cMax;
    }
    size_t cbPaletteStart = kFileHeaderSize + ulInfoSize;
    size_t cbPalette = cPalette * cbPaletteEntry;
    // cbPaletteStart cannot exceed cb after the header check, so the subtraction does not wrap.
    // With a 40-byte header and 256 entries the palette ends at 14 + 40 + 1024 = 1078, the lowest
    // pixel offset accepted.
    if (cbPalette > cb - cbPaletteStart || ulPixelOffset < cbPaletteStart + cbPalette ||
        ulPixelOffset > cb)
        return VUKO_MMIOERR_INVALID_FILE;

    int64_t i64RowBytes = RowBytes(i64Width, (int)uBitCount);
    // Divides rather than multiplies so that huge sizes cannot overflow: 10 rows of 12 bytes with
    // 119 bytes left give 11, too few, and with 120 give 12, enough.
    if (i64RowBytes > (int64_t)(cb - ulPixelOffset) / i64Height)
        return VUKO_MMIOERR_INVALID_FILE; /* the pixels would lie beyond the buffer */

    Layout.iWidth = (int32_t)i64Width;
    Layout.iHeight = (int32_t)i64Height;
    Layout.iBitCount = (int)uBitCount;
    Layout.i64StoredRowBytes = i64RowBytes;
    Layout.cbPixelOffset = ulPixelOffset;
    for (size_t i = 0; i < cPalette; i++) {
        const uint8_t *pEntry = pb + cbPaletteStart + i * cbPaletteEntry;
        Layout.Palette.push_back(((uint32_t)pEntry[2] << 16) | ((uint32_t)pEntry[1] << 8) |
                                 pEntry[0]);
    }
    return VUKO_MMIO_SUCCESS;
}

/* One stored row to blue, green, red triples. */
void TranslateRow(const uint8_t *pSrc, const BitmapLayout &Layout, uint8_t *pDst)
{
    for (int32_t x = 0; x < Layout.iWidth; x++) {
        uint32_t ulRGB;
        switch (Layout.iBitCount) {
        case 24:
            memcpy(pDst + 3 * x, pSrc + 3 * x, 3);
            continue;
        case 32:
            memcpy(pDst + 3 * x, pSrc + 4 * x, 3);
            continue;
        default: {
            int iBits = Layout.iBitCount;
            int64_t i64Bit = (int64_t)x * iBits;
            // The leftmost pixel sits in the highest bits. At 4 bits, x = 1 starts at bit 4 of
            // byte 0, so the shift is 8 - 4 - 4 = 0 and the mask 15 leaves the low half.
            unsigned uIndex = (pSrc[i64Bit / 8] >> (8 - iBits - i64Bit % 8)) & ((1u << iBits) - 1);
            /* an index beyond a short palette shows black */
            ulRGB = uIndex < Layout.Palette.size() ? Layout.Palette[uIndex] : 0;
            break;
        }
        }
        pDst[3 * x] = (uint8_t)ulRGB;
        pDst[3 * x + 1] = (uint8_t)(ulRGB >> 8);
        pDst[3 * x + 2] = (uint8_t)(ulRGB >> 16);
    }
}

class BitmapStream : public Stream {
public:
    static std::unique_ptr<Stream> Open(const uint8_t *pb, size_t cb, bool bTranslate,
                                        uint32_t *pulError)
    {
        BitmapLayout Layout;
        *pulError = ParseBitmap(pb, cb, Layout);
        if (*pulError != VUKO_MMIO_SUCCESS)
            return nullptr;
        int64_t i64RowBytes = bTranslate ? RowBytes(Layout.iWidth, 24) : Layout.i64StoredRowBytes;
        // Checked before allocating, on the output size: translating 1-bit pixels can make a row
        // 24 times as large.
        if (i64RowBytes > kMaxDecodedBytes / Layout.iHeight) {
            *pulError = VUKO_MMIOERR_INVALID_FILE;
            return nullptr;
        }
        std::unique_ptr<BitmapStream> p(new BitmapStream);
        // The zero fill also sets the padding that TranslateRow does not write.
        p->m_Rows.assign((size_t)(i64RowBytes * Layout.iHeight), 0);
        for (int32_t y = 0; y < Layout.iHeight; y++) {
            // Output starts with the bottom row: of 3 rows stored top first, y = 0 takes stored
            // row 2.
            int32_t iStoredRow = Layout.bTopDown ? Layout.iHeight - 1 - y : y;
            const uint8_t *pSrc =
                pb + Layout.cbPixelOffset + (size_t)(iStoredRow * Layout.i64StoredRowBytes);
            uint8_t *pDst = p->m_Rows.data() + (size_t)(y * i64RowBytes);
            if (bTranslate)
                TranslateRow(pSrc, Layout, pDst);
            else
                memcpy(pDst, pSrc, (size_t)i64RowBytes);
        }
        VukoMMImageHeader &H = p->m_Header;
        H.ulHeaderLength = sizeof H;
        H.ulMediaType = VUKO_MMIO_MEDIATYPE_IMAGE;
        H.iWidth = Layout.iWidth;
        H.iHeight = Layout.iHeight;
        H.usPlanes = 1;
        H.usBitCount = (uint16_t)(bTranslate ? 24 : Layout.iBitCount);
        H.usFileBitCount = (uint16_t)Layout.iBitCount;
        H.ulBytesPerRow = (uint32_t)i64RowBytes;
        if (!bTranslate) {
            H.ulPaletteEntries = (uint32_t)Layout.Palette.size();
            // ParseBitmap caps the palette at 256 entries, so aulPalette must hold that many.
            std::copy(Layout.Palette.begin(), Layout.Palette.end(), H.aulPalette);
        }
        return p;
    }

    uint32_t MediaType() const override { return VUKO_MMIO_MEDIATYPE_IMAGE; }

    uint32_t GetHeader(void *pHeader, int32_t iLength, int32_t *piBytesRead) override
    {
        if (iLength < (int32_t)sizeof m_Header)
            return VUKO_MMIOERR_BUFFER_TOO_SMALL;
        memcpy(pHeader, &m_Header, sizeof m_Header);
        if (piBytesRead)
            *piBytesRead = sizeof m_Header;
        return VUKO_MMIO_SUCCESS;
    }

    int64_t Seek(int64_t i64Offset, int32_t iOrigin, uint32_t *pulError) override
    {
        int64_t i64New = ResolveSeek(m_i64Position, (int64_t)m_Rows.size(), i64Offset, iOrigin);
        if (i64New < 0) {
            *pulError = VUKO_MMIOERR_SEEK_FAILED;
            return -1;
        }
        m_i64Position = i64New;
        return i64New;
    }

    int64_t Read(void *pBuffer, int64_t i64Bytes, uint32_t *pulError) override
    {
        if (i64Bytes < 0 || (pBuffer == nullptr && i64Bytes > 0)) {
            *pulError = VUKO_MMIOERR_INVALID_PARAMETER;
            return -1;
        }
        // The position never passes the end, so this is never negative; at the end it is 0, which
        // callers see as a read of 0 bytes without an error.
        int64_t i64Take = std::min(i64Bytes, (int64_t)m_Rows.size() - m_i64Position);
        memcpy(pBuffer, m_Rows.data() + m_i64Position, (size_t)i64Take);
        m_i64Position += i64Take;
        return i64Take;
    }

    uint32_t Close() override { return VUKO_MMIO_SUCCESS; }

private:
    BitmapStream() = default;

    VukoMMImageHeader m_Header = {};
    std::vector<uint8_t> m_Rows;
    // Stays within 0 and m_Rows.size(), as Seek goes through ResolveSeek and Read takes no more
    // than is left.
    int64_t m_i64Position = 0;
};

} // namespace

bool LooksLikeBitmap(const uint8_t *pbData, size_t cbData)
{
    return cbData >= kFileHeaderSize + 4 && pbData[0] == 'B' && pbData[1] == 'M' &&
           IsKnownInfoHeaderSize(Le32(pbData + kFileHeaderSize));
}

std::unique_ptr<Stream> OpenBitmap(const uint8_t *pbData, size_t cbData, bool bTranslateData,
                                   uint32_t *pulError)
{
    if (!pbData) {
        *pulError = VUKO_MMIOERR_INVALID_PARAMETER;
        return nullptr;
    }
    return BitmapStream::Open(pbData, cbData, bTranslateData, pulError);
}

namespace {

/* A read-only descriptor of a regular file (never blocks on a FIFO), or -1. */
int OpenRegularFile(const char *pchFileName, uint64_t *pu64Size)
{
    int fd = open(pchFileName, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat St;
    // Asks the open descriptor rather than the name, so the answer is about the very file that
    // will be read.
    if (fstat(fd, &St) != 0 || !S_ISREG(St.st_mode)) {
        close(fd);
        return -1;
    }
    *pu64Size = (uint64_t)St.st_size;
    return fd;
}

size_t ReadFully(int fd, uint8_t *pb, size_t cb)
{
    size_t cbDone = 0;
    // read may return less than asked, so it is repeated until the buffer is full, the file ends
    // or an error occurs; the caller tells by the count.
    while (cbDone < cb) {
        ssize_t got = read(fd, pb + cbDone, cb - cbDone);
        if (got <= 0)
            break;
        cbDone += (size_t)got;
    }
    return cbDone;
}

} // namespace

bool ReadWholeFile(const char *pchFileName, size_t cbLimit, std::vector<uint8_t> &Data)
{
    uint64_t u64Size = 0;
    int fd = OpenRegularFile(pchFileName, &u64Size);
    if (fd < 0)
        return false;
    // The limit is applied before memory is taken. A file that shrinks after its size was taken
    // reads short and fails.
    bool bOk = u64Size <= cbLimit;
    if (bOk) {
        Data.resize((size_t)u64Size);
        bOk = ReadFully(fd, Data.data(), Data.size()) == Data.size();
    }
    close(fd);
    return bOk;
}

bool FileLooksLikeBitmap(const char *pchFileName)
{
    uint64_t u64Size = 0;
    int fd = OpenRegularFile(pchFileName, &u64Size);
    if (fd < 0)
        return false;
    uint8_t abHead[kFileHeaderSize + 4];
    size_t cbGot = ReadFully(fd, abHead, sizeof abHead);
    close(fd);
    return LooksLikeBitmap(abHead, cbGot);
}

} // namespace vukommio
