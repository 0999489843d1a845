/* The bitmap procedure as the logo uses it: a BMP in a memory buffer,
 * opened with header and data translation, read row by row from the
 * bottom. Valid images of both header kinds and every depth, and malformed
 * ones that must be refused without reading outside the buffer (the
 * sanitizer build checks that). */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "HostTestSupport.h"
#include "MMIOTestFiles.h"
#include "VukoMMIO.h"

namespace {

// Opens ab as a file in memory. The header is always translated, the pixel data only with
// bTranslate. With fcc 0 no procedure is named and mmioOpen has to identify the content. The error
// code is copied out even when the result is null, and a handle that is returned must be closed by
// the caller.
HMMIO OpenMemory(const std::vector<uint8_t> &ab, bool bTranslate, uint32_t *pulError = nullptr,
                 FOURCC fcc = VUKO_FOURCC_BMP)
{
    VukoMMIOInfo Info = {};
    Info.fccIOProc = fcc;
    Info.ulTranslate = VUKO_MMIO_TRANSLATEHEADER | (bTranslate ? VUKO_MMIO_TRANSLATEDATA : 0);
    Info.pMemoryBuffer = ab.data();
    Info.i64MemorySize = (int64_t)ab.size();
    HMMIO hmmio = mmioOpen(nullptr, &Info, VUKO_MMIO_READ);
    if (pulError)
        *pulError = Info.ulErrorRet;
    return hmmio;
}

std::string Describe(const BmpShape &Shape)
{
    return "header " + std::to_string((int)Shape.Header) + ", " + std::to_string(Shape.iBitCount) +
           " bpp, " + std::to_string(Shape.iWidth) + "x" + std::to_string(Shape.iHeight);
}

// Many widths do not fill their stored rows, so padding is covered too: 33 pixels of 1 bit need 5
// bytes and are stored in 8, and 5 pixels of 8 bits are also stored in 8. The negative height
// marks rows stored from the top, which must still be delivered from the bottom.
const std::vector<BmpShape> kValidImages = {
    {BmpHeader::Core12, 1, 13, 5},     {BmpHeader::Core12, 4, 7, 3},
    {BmpHeader::Core12, 8, 5, 4},      {BmpHeader::Core12, 24, 3, 2},
    {BmpHeader::Os2Short16, 8, 9, 2},  {BmpHeader::Os2Short16, 24, 6, 3},
    {BmpHeader::Info40, 1, 33, 3},     {BmpHeader::Info40, 4, 9, 4},
    {BmpHeader::Info40, 8, 11, 6},     {BmpHeader::Info40, 24, 10, 7},
    {BmpHeader::Info40, 32, 4, 3},     {BmpHeader::Os2Full64, 4, 5, 5},
    {BmpHeader::Os2Full64, 24, 2, 2},  {BmpHeader::V5_124, 32, 3, 3},
    {BmpHeader::Info40, 24, 5, -4}, /* stored top down */
    {BmpHeader::Info40, 8, 1, 1}};

TEST(Bitmap, ValidImagesAreTranslatedBottomRowFirst)
{
    for (const BmpShape &Shape : kValidImages) {
        SCOPED_TRACE(Describe(Shape));
        std::vector<uint8_t> ab = MakeBmp(Shape);
        // No procedure is named here. mmioIdentifyFile must find it from the buffer alone and
        // write it back into Identify.
        VukoMMIOInfo Identify = {};
        Identify.pMemoryBuffer = ab.data();
        Identify.i64MemorySize = (int64_t)ab.size();
        FOURCC fccStorage = 0;
        ASSERT_EQ(mmioIdentifyFile(nullptr, &Identify, nullptr, &fccStorage), 0u);
        EXPECT_EQ(Identify.fccIOProc, VUKO_FOURCC_BMP);
        EXPECT_EQ(fccStorage, VUKO_FOURCC_MEMORY);

        HMMIO hmmio = OpenMemory(ab, true);
        ASSERT_NE(hmmio, nullptr);
        // A handle that still pointed into the buffer would now deliver zeros and fail the pixel
        // comparison below.
        ab.assign(ab.size(), 0); /* the buffer is only read while opening */
        VukoMMImageHeader Header = {};
        ASSERT_EQ(mmioGetHeader(hmmio, &Header, sizeof Header, nullptr), 0u);
        // The header reports the height without its sign, so -4 arrives as 4.
        int32_t iHeight = std::abs(Shape.iHeight);
        EXPECT_EQ(Header.ulMediaType, (uint32_t)VUKO_MMIO_MEDIATYPE_IMAGE);
        EXPECT_EQ(Header.iWidth, Shape.iWidth);
        EXPECT_EQ(Header.iHeight, iHeight);
        // usBitCount describes the rows as they are read, usFileBitCount the rows as they are
        // stored. With data translation the first is 24 for every depth.
        EXPECT_EQ(Header.usBitCount, 24);
        EXPECT_EQ(Header.usFileBitCount, Shape.iBitCount);
        /* the logo's row size: ceiling(width x bits / 8), up to a multiple of 4 */
        uint32_t cbRow = ((uint32_t)Shape.iWidth * 24 + 7) / 8;
        // For 13 pixels the line above gives (312 + 7) / 8 = 39 bytes, and this one makes it (39 +
        // 3) / 4 * 4 = 40.
        cbRow = (cbRow + 3) / 4 * 4;
        EXPECT_EQ(Header.ulBytesPerRow, cbRow);
        std::vector<uint8_t> abRow(cbRow);
        for (int32_t y = 0; y < iHeight; y++) {
            ASSERT_EQ(mmioRead(hmmio, abRow.data(), cbRow), (int64_t)cbRow) << "row " << y;
            for (int32_t x = 0; x < Shape.iWidth; x++) {
                // A translated pixel is three bytes, blue first, so the third byte goes to the top
                // of the value. The padding at the row's end is not compared.
                uint32_t rgb = abRow[3 * x + 2] << 16 | abRow[3 * x + 1] << 8 | abRow[3 * x];
                ASSERT_EQ(rgb, BmpPixel(Shape, x, y)) << x << "," << y;
            }
        }
        // Reading at the end gives 0 bytes, not an error.
        EXPECT_EQ(mmioRead(hmmio, abRow.data(), cbRow), 0);
        // Positions count translated bytes, so cbRow is the start of the second row. In the 1x1
        // image it is the end of the data, 4, which is still a valid target. One byte beyond the
        // end is refused.
        EXPECT_EQ(mmioSeek(hmmio, cbRow, VUKO_MMIO_SEEK_SET), (int64_t)cbRow);
        EXPECT_EQ(mmioSeek(hmmio, 1, VUKO_MMIO_SEEK_END), -1);
        EXPECT_EQ(mmioClose(hmmio), 0u);
    }
}

TEST(Bitmap, WithoutDataTranslationTheStoredRowsAndPaletteArrive)
{
    for (const BmpShape &Shape : {BmpShape{BmpHeader::Core12, 4, 7, 3},
                                BmpShape{BmpHeader::Info40, 8, 5, -2},
                                BmpShape{BmpHeader::Info40, 32, 3, 2}}) {
        SCOPED_TRACE(Describe(Shape));
        std::vector<uint8_t> ab = MakeBmp(Shape);
        HMMIO hmmio = OpenMemory(ab, false);
        ASSERT_NE(hmmio, nullptr);
        VukoMMImageHeader Header = {};
        ASSERT_EQ(mmioGetHeader(hmmio, &Header, sizeof Header, nullptr), 0u);
        EXPECT_EQ(Header.usBitCount, Shape.iBitCount);
        // Up to 8 bits the palette is full: 16 entries for 4 bits, 256 for 8. The 32 bit image has
        // none.
        size_t cPalette = Shape.iBitCount <= 8 ? (size_t)1 << Shape.iBitCount : 0;
        ASSERT_EQ(Header.ulPaletteEntries, cPalette);
        // Rounds the row's bits up to whole 32 bit units. 5 pixels of 8 bits give (40 + 31) / 32 *
        // 4 = 8 bytes.
        uint32_t cbRow = (Shape.iWidth * Shape.iBitCount + 31) / 32 * 4;
        ASSERT_EQ(Header.ulBytesPerRow, cbRow);
        int32_t iHeight = std::abs(Shape.iHeight);
        // The pixels are the last part of the image, so their offset is the total size less all
        // rows. This holds only while MakeBmp puts nothing behind them.
        size_t cbPixels = ab.size() - (size_t)cbRow * iHeight;
        std::vector<uint8_t> abRow(cbRow);
        for (int32_t y = 0; y < iHeight; y++) {
            ASSERT_EQ(mmioRead(hmmio, abRow.data(), cbRow), (int64_t)cbRow);
            // Reading starts at the bottom row. With height -2 that is stored row 1, then row 0;
            // with a positive height the stored order is already right.
            int32_t iStored = Shape.iHeight < 0 ? iHeight - 1 - y : y;
            EXPECT_TRUE(std::equal(abRow.begin(), abRow.end(),
                                   ab.begin() + cbPixels + (size_t)cbRow * iStored))
                << "row " << y;
            if (cPalette) { /* the first pixel through the palette */
                // The leftmost pixel sits in the highest bits of the byte: 4 bits are shifted down
                // by 4, 8 bits by 0.
                EXPECT_EQ(Header.aulPalette[abRow[0] >> (8 - Shape.iBitCount)],
                          BmpPixel(Shape, 0, y));
            }
        }
        mmioClose(hmmio);
    }
}

// Writes the low byte first, as BMP fields are stored, whatever the byte order of the machine.
// There is no range check: at + 4 must not exceed the size of ab.
void Put32(std::vector<uint8_t> &ab, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        ab[at + i] = (uint8_t)(v >> (8 * i));
}

void Put16(std::vector<uint8_t> &ab, size_t at, uint16_t v)
{
    ab[at] = (uint8_t)v;
    ab[at + 1] = (uint8_t)(v >> 8);
}

TEST(Bitmap, MalformedImagesAreRefused)
{
    const BmpShape Info8 = {BmpHeader::Info40, 8, 6, 4};
    const BmpShape Core8 = {BmpHeader::Core12, 8, 6, 4};
    // pfnDamage is a plain function pointer, so the lambdas in the table cannot capture anything.
    struct Case {
        const char *pchWhat;
        BmpShape Shape;
        void (*pfnDamage)(std::vector<uint8_t> &ab);
    };
    // Offsets count from the start of the file, whose first 14 bytes come before the image header.
    // Some values aim at overflow: 0x10000 x 0x10000 pixels is 2^32, which is 0 in 32 bits, and
    // height 0x80000000 has no positive counterpart as an int32_t. Others lie just past a limit:
    // 257 colours where 8 bits allow 256, or a pixel offset of 60 although the palette starts at
    // 14 + 40 = 54.
    const std::vector<Case> aCases = {
        {"huge width", Info8, [](auto &ab) { Put32(ab, 18, 0x7FFFFFFF); }},
        {"huge height", Info8, [](auto &ab) { Put32(ab, 22, 0x7FFFFFFF); }},
        {"huge both", Info8, [](auto &ab) { Put32(ab, 18, 0x10000); Put32(ab, 22, 0x10000); }},
        {"negative width", Info8, [](auto &ab) { Put32(ab, 18, (uint32_t)-6); }},
        {"lowest height", Info8, [](auto &ab) { Put32(ab, 22, 0x80000000u); }},
        {"zero width", Info8, [](auto &ab) { Put32(ab, 18, 0); }},
        {"zero height", Info8, [](auto &ab) { Put32(ab, 22, 0); }},
        {"core zero height", Core8, [](auto &ab) { Put16(ab, 20, 0); }},
        {"core huge", Core8, [](auto &ab) { Put16(ab, 18, 0xFFFF); Put16(ab, 20, 0xFFFF); }},
        {"more colours than the depth", Info8, [](auto &ab) { Put32(ab, 46, 257); }},
        {"colour count wraps", Info8, [](auto &ab) { Put32(ab, 46, 0xFFFFFFFF); }},
        {"pixels beyond the buffer", Info8, [](auto &ab) { Put32(ab, 10, (uint32_t)ab.size()); }},
        {"pixel offset far away", Info8, [](auto &ab) { Put32(ab, 10, 0xFFFFFFF0u); }},
        {"pixels inside the palette", Info8, [](auto &ab) { Put32(ab, 10, 60); }},
        {"unknown header size", Info8, [](auto &ab) { Put32(ab, 14, 200); }},
        {"header beyond the buffer", Info8, [](auto &ab) { Put32(ab, 14, 124); ab.resize(100); }},
        {"two planes", Info8, [](auto &ab) { Put16(ab, 26, 2); }},
        {"16 bits per pixel", Info8, [](auto &ab) { Put16(ab, 28, 16); }},
        {"0 bits per pixel", Info8, [](auto &ab) { Put16(ab, 28, 0); }},
        {"run-length coded", Info8, [](auto &ab) { Put32(ab, 30, 1); }},
        {"bit fields", BmpShape{BmpHeader::Info40, 32, 2, 2}, [](auto &ab) { Put32(ab, 30, 3); }},
        {"palette beyond the buffer", Core8, [](auto &ab) { ab.resize(14 + 12 + 3 * 100); }},
        {"not BM", Info8, [](auto &ab) { ab[1] = 'A'; }},
    };
    for (const Case &c : aCases) {
        // A fresh image for each case, so that one damage does not hide another.
        std::vector<uint8_t> ab = MakeBmp(c.Shape);
        c.pfnDamage(ab);
        /* an exact-size copy, so that the sanitizer sees any read beyond it */
        std::vector<uint8_t> abExact(ab);
        uint32_t ulError = 0;
        EXPECT_EQ(OpenMemory(abExact, true, &ulError), nullptr) << c.pchWhat;
        EXPECT_EQ(ulError, (uint32_t)VUKO_MMIOERR_INVALID_FILE) << c.pchWhat;
    }

    /* Every truncation of a valid image is refused. */
    for (const BmpShape &Shape : {Info8, Core8, BmpShape{BmpHeader::Info40, 1, 9, 3}}) {
        std::vector<uint8_t> ab = MakeBmp(Shape);
        // Starts at 0, an empty buffer whose data() may be null, and stops one byte short of the
        // full image. Only the refusal is checked, since the error code may differ with the place
        // of the cut.
        for (size_t cb = 0; cb < ab.size(); cb++) {
            std::vector<uint8_t> abCut(ab.begin(), ab.begin() + cb);
            EXPECT_EQ(OpenMemory(abCut, true), nullptr) << Describe(Shape) << " cut to " << cb;
        }
    }

    /* A short palette is allowed; indices beyond it show black. */
    std::vector<uint8_t> ab = MakeBmp(Info8);
    // Lowers just the colour count. The palette bytes and the pixel offset stay, so the pixels are
    // still found where they were.
    Put32(ab, 46, 2);
    HMMIO hmmio = OpenMemory(ab, true);
    ASSERT_NE(hmmio, nullptr);
    // 6 pixels of 3 bytes are 18, padded to 20.
    uint8_t abRow[20];
    ASSERT_EQ(mmioRead(hmmio, abRow, sizeof abRow), 20);
    EXPECT_EQ(abRow[0] | abRow[1] << 8 | abRow[2] << 16, (int)BmpPixel(Info8, 0, 0));
    // Bytes 6 to 8 are the third pixel. Its index lies beyond the 2 colours now declared, while
    // the first pixel above still has its colour.
    EXPECT_EQ(abRow[6] | abRow[7] << 8 | abRow[8] << 16, 0); /* index 6 */
    mmioClose(hmmio);
}

/* A bitmap file is recognised by content; an audio procedure refuses it,
 * and the bitmap procedure refuses audio. */
TEST(Bitmap, FilesAndWrongProcedures)
{
    TempDir Dir;
    BmpShape Shape = {BmpHeader::Info40, 24, 4, 4};
    std::string strPath = Dir.File("image.wav"); /* the name does not matter */
    WriteBytes(strPath, MakeBmp(Shape));
    VukoMMFormatInfo Format = {};
    ASSERT_EQ(mmioIdentifyFile(strPath.c_str(), nullptr, &Format, nullptr), 0u);
    EXPECT_EQ(Format.fccIOProc, VUKO_FOURCC_BMP);
    EXPECT_EQ(Format.ulMediaType, (uint32_t)VUKO_MMIO_MEDIATYPE_IMAGE);
    // No procedure is named, so this open depends on recognition by content, as the identification
    // above did.
    VukoMMIOInfo Info = {};
    Info.ulTranslate = VUKO_MMIO_TRANSLATEHEADER | VUKO_MMIO_TRANSLATEDATA;
    HMMIO hmmio = mmioOpen(strPath.c_str(), &Info, VUKO_MMIO_READ);
    ASSERT_NE(hmmio, nullptr);
    EXPECT_EQ(Info.ulMediaType, (uint32_t)VUKO_MMIO_MEDIATYPE_IMAGE);
    // Stays uninitialised, which is fine because the call must fail: an image header does not fit
    // into an audio header.
    VukoMMAudioHeader Audio;
    EXPECT_EQ(mmioGetHeader(hmmio, &Audio, sizeof Audio, nullptr),
              (uint32_t)VUKO_MMIOERR_BUFFER_TOO_SMALL);
    mmioClose(hmmio);

    // Clears what the first open wrote into Info before it is used again.
    Info = {};
    Info.fccIOProc = VUKO_FOURCC_WAVE;
    // With the wave procedure named and identification off, the bitmap procedure cannot step in
    // and make the open succeed.
    EXPECT_EQ(mmioOpen(strPath.c_str(), &Info, VUKO_MMIO_NOIDENTIFY), nullptr);

    // The same 300 bytes fail in three ways: the named bitmap procedure finds an invalid file,
    // identification finds no format, and the wave procedure does not support this open.
    // OpenMemory overwrites ulError on each call, so no code is left from the one before.
    std::vector<uint8_t> abNoImage = PatternBytes(300, 1);
    uint32_t ulError = 0;
    EXPECT_EQ(OpenMemory(abNoImage, true, &ulError), nullptr);
    EXPECT_EQ(ulError, (uint32_t)VUKO_MMIOERR_INVALID_FILE);
    EXPECT_EQ(OpenMemory(abNoImage, true, &ulError, 0), nullptr); /* identified: nothing */
    EXPECT_EQ(ulError, (uint32_t)VUKO_MMIOERR_UNKNOWN_FORMAT);
    EXPECT_EQ(OpenMemory(abNoImage, true, &ulError, VUKO_FOURCC_WAVE), nullptr);
    EXPECT_EQ(ulError, (uint32_t)VUKO_MMIOERR_UNSUPPORTED);
}

} // namespace
