/*
 * Opens a memory buffer as a bitmap, checks its header and stream length, then reads all rows into
 * the result. Input that does not open is a normal outcome, while a broken promise after opening
 * goes to FuzzFail.
 */
#include "FuzzBitmapRead.h"

#include <string.h>

#include <algorithm>

#include "FuzzSupport.h"

BitmapImage ReadBitmapImage(const char *pchTarget, const uint8_t *pbData, size_t cbData,
                            bool bTranslate)
{
    BitmapImage Result;
    VukoMMIOInfo Info;
    memset(&Info, 0, sizeof(Info));
    Info.fccIOProc = VUKO_FOURCC_BMP;
    Info.ulTranslate = VUKO_MMIO_TRANSLATEHEADER | (bTranslate ? VUKO_MMIO_TRANSLATEDATA : 0);
    Info.pMemoryBuffer = pbData;
    Info.i64MemorySize = static_cast<int64_t>(cbData);
    HMMIO hmmio = mmioOpen(nullptr, &Info, VUKO_MMIO_READ | VUKO_MMIO_NOIDENTIFY);
    // bOpened stays false and abRows empty.
    if (!hmmio)
        return Result;
    Result.bOpened = true;
    if (mmioGetHeader(hmmio, &Result.Header, sizeof(Result.Header), nullptr) != VUKO_MMIO_SUCCESS)
        FuzzFail(pchTarget, "an opened image has no header");
    const VukoMMImageHeader &H = Result.Header;
    // Rows are padded to 4 bytes and must hold all pixels: 10 pixels of 24 bits need 30 bytes, so
    // 32. The products are 64-bit to avoid overflow.
    if (H.ulMediaType != VUKO_MMIO_MEDIATYPE_IMAGE || H.iWidth <= 0 || H.iHeight <= 0 ||
        H.ulBytesPerRow % 4 != 0 ||
        static_cast<int64_t>(H.ulBytesPerRow) * 8 < static_cast<int64_t>(H.iWidth) * H.usBitCount ||
        (bTranslate && H.usBitCount != 24))
        FuzzFail(pchTarget, "the header describes no valid row layout");
    const int64_t i64Total = static_cast<int64_t>(H.ulBytesPerRow) * H.iHeight;
    // The order matters: the refused seek past the end must leave the position at the end, and the
    // last seek rewinds for the reads below.
    if (mmioSeek(hmmio, 0, VUKO_MMIO_SEEK_END) != i64Total ||
        mmioSeek(hmmio, 1, VUKO_MMIO_SEEK_END) != -1 || mmioSeek(hmmio, 0, VUKO_MMIO_SEEK_CUR) != i64Total ||
        mmioSeek(hmmio, 0, VUKO_MMIO_SEEK_SET) != 0)
        FuzzFail(pchTarget, "the stream length differs from the rows announced");
    Result.abRows.resize(static_cast<size_t>(i64Total));
    int64_t i64Done = 0;
    // Short reads are accepted, but each must make progress. The first asks for up to 1000 bytes,
    // the next, at 1000, for up to 1006.
    while (i64Done < i64Total) {
        /* Odd read sizes so that rows are split across reads. */
        const int64_t i64Ask = std::min<int64_t>(i64Total - i64Done, 1000 + i64Done % 7);
        const int64_t i64Got = mmioRead(hmmio, Result.abRows.data() + i64Done, i64Ask);
        if (i64Got <= 0)
            FuzzFail(pchTarget, "an announced row could not be read");
        i64Done += i64Got;
    }
    uint8_t b;
    if (mmioRead(hmmio, &b, 1) != 0)
        FuzzFail(pchTarget, "the stream goes on after the last row");
    mmioClose(hmmio);
    return Result;
}

