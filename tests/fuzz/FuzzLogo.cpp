/* The logo's BMP decoder (each frame of VukoLogo.dat and the static logo
 * go through it): any bytes as a frame. A frame that the bitmap procedure
 * opens must come out as a picture of its size with its pixels, top row
 * first; any other gives a null picture. */
#include <stdint.h>

#include <QImage>

#include "FuzzBitmapRead.h"
#include "FuzzSupport.h"
#include "VukoLogo.h"
#include "VukoMemory.h"

namespace {

constexpr const char *kTarget = "fuzz_logo";

void ComparePixels(const QImage &Picture, const BitmapImage &Rows)
{
    const VukoMMImageHeader &H = Rows.Header;
    if (Picture.width() != H.iWidth || Picture.height() != H.iHeight)
        FuzzFail(kTarget, "the picture's size differs from the image's");
    for (int32_t y = 0; y < H.iHeight; y++) {
        /* Rows come bottom first, blue green red. */
        const uint8_t *pbRow = Rows.abRows.data() + static_cast<size_t>(y) * H.ulBytesPerRow;
        for (int32_t x = 0; x < H.iWidth; x++) {
            const QRgb rgb = Picture.pixel(x, H.iHeight - 1 - y);
            const uint8_t *p = pbRow + 3 * static_cast<size_t>(x);
            if (qRed(rgb) != p[2] || qGreen(rgb) != p[1] || qBlue(rgb) != p[0])
                FuzzFail(kTarget, "a pixel of the picture differs from the image's");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    VukoMemory_Initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    const QImage Picture = DecodeBMPImage(pbData, static_cast<int64_t>(cbData));
    const BitmapImage Rows = ReadBitmapImage(kTarget, pbData, cbData, true);
    if (Picture.isNull() != !Rows.bOpened)
        FuzzFail(kTarget, "the decoder and the bitmap procedure disagree whether this is an image");
    if (Rows.bOpened)
        ComparePixels(Picture, Rows);
    return 0;
}
