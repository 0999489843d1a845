// Off-screen images: 24-bit RGB pixels in a QImage, drawn pixel by pixel so
// that patterns, XOR and clipping are exact. Callers give coordinates with
// the origin at the lower left and y up; Row() turns them into scanlines.
#include <QImage>
#include <QPainter>
#include <QRect>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "VukoPM.h"
#include "VukoPMQt.h"

namespace {

/* A line type as an on/off mask over a period of pixels (bit i = pixel i). */
struct LinePattern {
    uint32_t ulMask;
    int32_t iPeriod;
};

constexpr LinePattern MakePattern(std::initializer_list<int> runs)
{
    uint32_t ulMask = 0;
    int32_t iPos = 0;
    bool bOn = true;
    for (int iRun : runs) {
        for (int i = 0; i < iRun; ++i, ++iPos)
            if (bOn)
                ulMask |= 1u << iPos;
        bOn = !bOn;
    }
    return {ulMask, iPos};
}

// Indexed by VUKO_LINETYPE_*: runs of on and off pixels, starting with on.
constexpr LinePattern kPatterns[] = {
    MakePattern({1}),                    // default: solid
    MakePattern({1, 2}),                 // dot
    MakePattern({4, 4}),                 // short dash
    MakePattern({8, 3, 1, 3}),           // dash dot
    MakePattern({1, 2, 1, 6}),           // double dot
    MakePattern({14, 4}),                // long dash
    MakePattern({8, 2, 1, 2, 1, 2}),     // dash double dot
    MakePattern({1}),                    // solid
};

/* A clip rectangle x0 <= x < x1, y0 <= y < y1 in caller coordinates. */
struct ClipRect {
    int32_t x0, y0, x1, y1;
};

} // namespace

struct VukoImageRec {
    QImage image;
    int32_t iWidth = 0;
    int32_t iHeight = 0;
    uint32_t ulColor = 0;      // RRGGBB
    int32_t iMix = VUKO_FM_OVERPAINT;
    LinePattern pattern = kPatterns[0];
    int64_t i64PatternPhase = 0; // pixels since the last move, for continuing patterns
    int32_t xCurrent = 0;
    int32_t yCurrent = 0;
    bool bClip = false;
    ClipRect clip{};

    uchar *pBits = nullptr; // the image's pixels, detached once at creation
    qsizetype cbLine = 0;

    uint32_t *Row(int32_t y) const
    {
        return reinterpret_cast<uint32_t *>(pBits + cbLine * (iHeight - 1 - y));
    }

    /* The effective clip: the set rectangle within the image. */
    ClipRect Bounds() const
    {
        ClipRect r{0, 0, iWidth, iHeight};
        if (bClip) {
            r.x0 = std::max(r.x0, clip.x0);
            r.y0 = std::max(r.y0, clip.y0);
            r.x1 = std::min(r.x1, clip.x1);
            r.y1 = std::min(r.y1, clip.y1);
        }
        return r;
    }

    /* Pixels x0 <= x < x1 of row y, already clipped. */
    void Span(int32_t y, int32_t x0, int32_t x1)
    {
        uint32_t *pRow = Row(y);
        if (iMix == VUKO_FM_XOR) {
            const uint32_t ulXor = ulColor & 0xffffffu;
            for (int32_t x = x0; x < x1; ++x)
                pRow[x] ^= ulXor;
        } else {
            std::fill(pRow + x0, pRow + x1, 0xff000000u | ulColor);
        }
    }

    void Line(int32_t xFrom, int32_t yFrom, int32_t xTo, int32_t yTo);
};

/* A line from one point to another, both ends included. The pixel at step i
 * of the major axis is offset on the minor axis by round(i * dMinor / n), so
 * any step can be computed directly and only the clipped steps are visited. */
void VukoImageRec::Line(int32_t xFrom, int32_t yFrom, int32_t xTo, int32_t yTo)
{
    const ClipRect r = Bounds();
    const int64_t dx = int64_t(xTo) - xFrom;
    const int64_t dy = int64_t(yTo) - yFrom;
    const bool bXMajor = std::llabs(dx) >= std::llabs(dy);
    const int64_t n = bXMajor ? std::llabs(dx) : std::llabs(dy);
    const int64_t dMinor = bXMajor ? std::llabs(dy) : std::llabs(dx);
    const int sMajor = (bXMajor ? dx : dy) < 0 ? -1 : 1;
    const int sMinor = (bXMajor ? dy : dx) < 0 ? -1 : 1;
    const int64_t majorFrom = bXMajor ? xFrom : yFrom;
    const int64_t minorFrom = bXMajor ? yFrom : xFrom;
    const int64_t majorLo = bXMajor ? r.x0 : r.y0, majorHi = bXMajor ? r.x1 : r.y1;
    const int64_t minorLo = bXMajor ? r.y0 : r.x0, minorHi = bXMajor ? r.y1 : r.x1;
    const int64_t i64Phase = i64PatternPhase;
    i64PatternPhase += n;
    if (r.x0 >= r.x1 || r.y0 >= r.y1)
        return;

    // Steps whose major coordinate lies inside the clip.
    int64_t iFirst, iLast;
    if (sMajor > 0) {
        iFirst = std::max<int64_t>(0, majorLo - majorFrom);
        iLast = std::min<int64_t>(n, majorHi - 1 - majorFrom);
    } else {
        iFirst = std::max<int64_t>(0, majorFrom - (majorHi - 1));
        iLast = std::min<int64_t>(n, majorFrom - majorLo);
    }
    if (iFirst > iLast)
        return;

    // Minor offset m = floor((2 i dMinor + n) / 2n), carried with remainder.
    const __int128 twoN = 2 * static_cast<__int128>(n == 0 ? 1 : n);
    const __int128 num = 2 * static_cast<__int128>(iFirst) * dMinor + (n == 0 ? 1 : n);
    int64_t m = static_cast<int64_t>(num / twoN);
    int64_t rem = static_cast<int64_t>(num % twoN);
    const int64_t twoNs = static_cast<int64_t>(twoN);
    const int64_t twoDMinor = 2 * dMinor;

    // Walk a pixel pointer: rows run top down in memory, y grows upwards.
    const ptrdiff_t dRow = -static_cast<ptrdiff_t>(cbLine / static_cast<qsizetype>(sizeof(uint32_t)));
    const ptrdiff_t stepMajor = bXMajor ? sMajor : sMajor * dRow;
    const ptrdiff_t stepMinor = bXMajor ? sMinor * dRow : sMinor;
    int64_t minor = minorFrom + sMinor * m;
    const int64_t majorFirst = majorFrom + sMajor * iFirst;
    // The pointer is only dereferenced inside the clip; outside it is
    // computed as an offset, never formed from an out-of-range row.
    ptrdiff_t offset = bXMajor ? static_cast<ptrdiff_t>(majorFirst) + static_cast<ptrdiff_t>(minor) * dRow
                               : static_cast<ptrdiff_t>(minor) + static_cast<ptrdiff_t>(majorFirst) * dRow;
    uint32_t *const pOrigin = Row(0);
    const bool bSolid = pattern.iPeriod == 1;
    int32_t iBit = static_cast<int32_t>((i64Phase + iFirst) % pattern.iPeriod);
    const bool bXor = iMix == VUKO_FM_XOR;
    const uint32_t ulXor = ulColor & 0xffffffu, ulPaint = 0xff000000u | ulColor;
    for (int64_t i = iFirst; i <= iLast; ++i) {
        if (minor >= minorLo && minor < minorHi && (bSolid || ((pattern.ulMask >> iBit) & 1u))) {
            uint32_t *pPixel = pOrigin + offset;
            *pPixel = bXor ? (*pPixel ^ ulXor) : ulPaint;
        }
        if (++iBit == pattern.iPeriod)
            iBit = 0;
        offset += stepMajor;
        rem += twoDMinor;
        if (rem >= twoNs) {
            rem -= twoNs;
            minor += sMinor;
            offset += stepMinor;
        }
    }
}

HPS VukoGpiCreateImage(int32_t iWidth, int32_t iHeight)
{
    if (iWidth <= 0 || iHeight <= 0)
        return nullptr;
    auto *pImage = new (std::nothrow) VukoImageRec;
    if (!pImage)
        return nullptr;
    pImage->image = QImage(iWidth, iHeight, QImage::Format_RGB32);
    if (pImage->image.isNull()) {
        delete pImage;
        return nullptr;
    }
    pImage->image.fill(0xff000000u);
    pImage->pBits = pImage->image.bits();
    pImage->cbLine = pImage->image.bytesPerLine();
    pImage->iWidth = iWidth;
    pImage->iHeight = iHeight;
    return pImage;
}

void VukoGpiDestroyImage(HPS hps) { delete hps; }

int32_t VukoGpiQuerySize(HPS hps, int32_t *piWidth, int32_t *piHeight)
{
    if (!hps)
        return 0;
    if (piWidth)
        *piWidth = hps->iWidth;
    if (piHeight)
        *piHeight = hps->iHeight;
    return 1;
}

void VukoGpiSetColor(HPS hps, uint32_t ulRGB)
{
    if (hps)
        hps->ulColor = ulRGB & 0xffffffu;
}

void VukoGpiSetMix(HPS hps, int32_t iMix)
{
    if (hps)
        hps->iMix = iMix == VUKO_FM_XOR ? VUKO_FM_XOR : VUKO_FM_OVERPAINT;
}

void VukoGpiSetLineType(HPS hps, int32_t iLineType)
{
    if (!hps)
        return;
    if (iLineType < 0 || iLineType >= static_cast<int32_t>(std::size(kPatterns)))
        iLineType = VUKO_LINETYPE_DEFAULT;
    hps->pattern = kPatterns[iLineType];
}

void VukoGpiMove(HPS hps, int32_t x, int32_t y)
{
    if (!hps)
        return;
    hps->xCurrent = x;
    hps->yCurrent = y;
    hps->i64PatternPhase = 0;
}

void VukoGpiLine(HPS hps, int32_t x, int32_t y)
{
    if (!hps)
        return;
    hps->Line(hps->xCurrent, hps->yCurrent, x, y);
    hps->xCurrent = x;
    hps->yCurrent = y;
}

void VukoGpiBox(HPS hps, int32_t x, int32_t y, int32_t bFill)
{
    if (!hps)
        return;
    const int64_t xLo = std::min(hps->xCurrent, x), xHi = std::max(hps->xCurrent, x);
    const int64_t yLo = std::min(hps->yCurrent, y), yHi = std::max(hps->yCurrent, y);
    const ClipRect r = hps->Bounds();
    auto span = [&](int64_t yRow, int64_t xFrom, int64_t xTo) { // xFrom..xTo inclusive
        if (yRow < r.y0 || yRow >= r.y1)
            return;
        const int64_t x0 = std::max<int64_t>(xFrom, r.x0), x1 = std::min<int64_t>(xTo + 1, r.x1);
        if (x0 < x1)
            hps->Span(static_cast<int32_t>(yRow), static_cast<int32_t>(x0), static_cast<int32_t>(x1));
    };
    if (bFill) {
        for (int64_t yRow = std::max<int64_t>(yLo, r.y0); yRow <= yHi && yRow < r.y1; ++yRow)
            span(yRow, xLo, xHi);
        return;
    }
    // Outline: every pixel of the frame once, so that XOR twice restores.
    span(yLo, xLo, xHi);
    if (yHi != yLo)
        span(yHi, xLo, xHi);
    for (int64_t yRow = std::max<int64_t>(yLo + 1, r.y0); yRow < yHi && yRow < r.y1; ++yRow) {
        span(yRow, xLo, xLo);
        if (xHi != xLo)
            span(yRow, xHi, xHi);
    }
}

void VukoGpiSetClipRect(HPS hps, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    if (!hps)
        return;
    hps->bClip = true;
    hps->clip = {x0, y0, x1, y1};
}

void VukoGpiQueryClipRect(HPS hps, int32_t *px0, int32_t *py0, int32_t *px1, int32_t *py1)
{
    if (!hps)
        return;
    const ClipRect r = hps->bClip ? hps->clip : ClipRect{0, 0, hps->iWidth, hps->iHeight};
    if (px0)
        *px0 = r.x0;
    if (py0)
        *py0 = r.y0;
    if (px1)
        *px1 = r.x1;
    if (py1)
        *py1 = r.y1;
}

void VukoGpiResetClip(HPS hps)
{
    if (hps)
        hps->bClip = false;
}

void VukoGpiCopyRect(HPS hpsDst, int32_t xDst, int32_t yDst, HPS hpsSrc, int32_t xSrc,
                     int32_t ySrc, int32_t w, int32_t h)
{
    if (!hpsDst || !hpsSrc || w <= 0 || h <= 0)
        return;
    // Clip the target rectangle to the target's clip and the source to its
    // image, shifting both together.
    const ClipRect r = hpsDst->Bounds();
    int64_t x0 = xDst, y0 = yDst, x1 = int64_t(xDst) + w, y1 = int64_t(yDst) + h;
    const int64_t dxSrc = int64_t(xSrc) - xDst, dySrc = int64_t(ySrc) - yDst;
    x0 = std::max<int64_t>({x0, r.x0, -dxSrc});
    y0 = std::max<int64_t>({y0, r.y0, -dySrc});
    x1 = std::min<int64_t>({x1, r.x1, hpsSrc->iWidth - dxSrc});
    y1 = std::min<int64_t>({y1, r.y1, hpsSrc->iHeight - dySrc});
    if (x0 >= x1 || y0 >= y1)
        return;
    const size_t cb = static_cast<size_t>(x1 - x0) * sizeof(uint32_t);
    // Within one image, walk the rows away from the overlap.
    const bool bDownwards = hpsSrc == hpsDst && dySrc < 0;
    for (int64_t k = 0; k < y1 - y0; ++k) {
        const int64_t y = bDownwards ? y1 - 1 - k : y0 + k;
        std::memmove(hpsDst->Row(static_cast<int32_t>(y)) + x0,
                     hpsSrc->Row(static_cast<int32_t>(y + dySrc)) + (x0 + dxSrc), cb);
    }
}

uint32_t VukoGpiQueryPel(HPS hps, int32_t x, int32_t y)
{
    if (!hps || x < 0 || y < 0 || x >= hps->iWidth || y >= hps->iHeight)
        return VUKO_GPI_PEL_ERROR;
    return hps->Row(y)[x] & 0xffffffu;
}

void VukoGpiPaint(QPainter *pPainter, HPS hps, const QRect &rectTarget, int32_t bStretch)
{
    if (!pPainter || !hps || rectTarget.isEmpty())
        return;
    pPainter->save();
    pPainter->setClipRect(rectTarget, Qt::IntersectClip);
    if (bStretch) {
        const QRect rectImage(rectTarget.left(), rectTarget.top(), hps->iWidth, rectTarget.height());
        pPainter->drawImage(rectImage, hps->image);
    } else {
        // The lower-left corners meet, as with y growing upwards.
        pPainter->drawImage(QPoint(rectTarget.left(), rectTarget.bottom() + 1 - hps->iHeight), hps->image);
    }
    pPainter->restore();
}

QImage VukoGpiToQImage(HPS hps)
{
    return hps ? hps->image.copy() : QImage();
}

HPS VukoGpiCreateImageFromQImage(const QImage &image)
{
    HPS hps = VukoGpiCreateImage(image.width(), image.height());
    if (!hps)
        return nullptr;
    const QImage converted = image.convertToFormat(QImage::Format_RGB32);
    for (int32_t y = 0; y < hps->iHeight; ++y) // image rows run top down
        std::memcpy(hps->Row(hps->iHeight - 1 - y), converted.constScanLine(y),
                    static_cast<size_t>(hps->iWidth) * sizeof(uint32_t));
    return hps;
}
