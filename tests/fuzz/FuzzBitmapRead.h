/* An image read through the bitmap procedure from a memory buffer, with
 * the checks every opened image must pass (a failed check stops the
 * target named pchTarget). */
#ifndef VUKO_FUZZ_BITMAP_READ_H
#define VUKO_FUZZ_BITMAP_READ_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "VukoMMIO.h"

struct BitmapImage {
    bool bOpened = false;
    VukoMMImageHeader Header = {};
    std::vector<uint8_t> abRows; /* bottom row first, Header.ulBytesPerRow each */
};

BitmapImage ReadBitmapImage(const char *pchTarget, const uint8_t *pbData, size_t cbData,
                            bool bTranslate);

#endif
