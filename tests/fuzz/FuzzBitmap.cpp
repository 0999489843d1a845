/* The bitmap procedure of the multimedia I/O services on a memory buffer.
 * An image that opens must deliver every row it announces, with and
 * without data translation, and the two streams must show the same
 * pixels. */
#include <stdint.h>
#include <string.h>

#include "FuzzBitmapRead.h"
#include "FuzzSupport.h"

namespace {

constexpr const char *kTarget = "fuzz_bitmap";

/* Colour 0x00RRGGBB of pixel x in a row as stored. */
uint32_t StoredPixel(const BitmapImage &Stored, const uint8_t *pbRow, int32_t x)
{
    const unsigned uBits = Stored.Header.usBitCount;
    if (uBits == 24 || uBits == 32) {
        const uint8_t *p = pbRow + static_cast<size_t>(x) * (uBits / 8);
        return (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[0];
    }
    const size_t uBit = static_cast<size_t>(x) * uBits;
    const unsigned uIndex = (pbRow[uBit / 8] >> (8 - uBits - uBit % 8)) & ((1u << uBits) - 1);
    return uIndex < Stored.Header.ulPaletteEntries ? Stored.Header.aulPalette[uIndex] : 0;
}

void CompareStreams(const BitmapImage &Translated, const BitmapImage &Stored)
{
    if (Translated.Header.iWidth != Stored.Header.iWidth ||
        Translated.Header.iHeight != Stored.Header.iHeight ||
        Stored.Header.usBitCount != Stored.Header.usFileBitCount)
        FuzzFail(kTarget, "the two modes see different images");
    for (int32_t y = 0; y < Stored.Header.iHeight; y++) {
        const uint8_t *pbStored = Stored.abRows.data() + static_cast<size_t>(y) * Stored.Header.ulBytesPerRow;
        const uint8_t *pbTranslated =
            Translated.abRows.data() + static_cast<size_t>(y) * Translated.Header.ulBytesPerRow;
        for (int32_t x = 0; x < Stored.Header.iWidth; x++) {
            const uint8_t *p = pbTranslated + 3 * static_cast<size_t>(x);
            const uint32_t ulTranslated = (static_cast<uint32_t>(p[2]) << 16) |
                                          (static_cast<uint32_t>(p[1]) << 8) | p[0];
            if (ulTranslated != StoredPixel(Stored, pbStored, x))
                FuzzFail(kTarget, "a translated pixel differs from the stored one");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    const BitmapImage Translated = ReadBitmapImage(kTarget, pbData, cbData, true);
    const BitmapImage Stored = ReadBitmapImage(kTarget, pbData, cbData, false);
    /* Either mode alone may pass the size limit of decoded rows. */
    if (Translated.bOpened && Stored.bOpened)
        CompareStreams(Translated, Stored);
    return 0;
}
