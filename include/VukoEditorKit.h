/* VukoEditorKit.h: what the editor plugins draw alike: the column
 * geometry, black background, three reference lines, the time grid whose
 * density follows the zoom, and the sampled waveform (a polyline through
 * one sample per column, green where read, red after an unreadable
 * column). Header-only, like VukoPluginKit.h. */
#ifndef VUKO_EDITOR_KIT_H
#define VUKO_EDITOR_KIT_H

#include <stdint.h>

#include <new>

#include "VukoPM.h"
#include "VukoPlugin.h"

namespace VukoEditorKit {

constexpr uint32_t kColourBackground = 0x000000;
constexpr uint32_t kColourReference = 0x585858;
constexpr uint32_t kColourGrid = 0x808080;
constexpr uint32_t kColourRead = 0x00FF00;
constexpr uint32_t kColourFailed = 0xFF0000;
constexpr int64_t kFullScale = 2147483647;

inline int64_t Saturate(__int128 v)
{
    if (v > INT64_MAX)
        return INT64_MAX;
    if (v < INT64_MIN)
        return INT64_MIN;
    return static_cast<int64_t>(v);
}

/* b > 0 */
inline __int128 FloorDiv(__int128 a, __int128 b)
{
    __int128 q = a / b;
    if (a % b != 0 && a < 0)
        --q;
    return q;
}

/* What one draw call knows about the whole image. */
struct View {
    int64_t i64Width;
    int64_t i64Height;
    int64_t i64First; /* F */
    int64_t i64Count; /* N */
    int64_t i64Frequency;
};

/* The request's view; false when there is nothing to draw. */
inline bool ViewOf(const VukoEditorDrawRequest &Request, View *pView)
{
    int32_t iWidth = 0, iHeight = 0;
    VukoGpiQuerySize(Request.hps, &iWidth, &iHeight);
    pView->i64Width = iWidth;
    pView->i64Height = iHeight;
    pView->i64First = Request.i64FirstVisibleSample;
    pView->i64Count = Saturate(static_cast<__int128>(Request.i64LastVisibleSample) -
                               Request.i64FirstVisibleSample + 1);
    pView->i64Frequency = Request.pChannel->Format.iFrequency;
    return pView->i64Width > 0 && pView->i64Height > 0 && pView->i64Count > 0 &&
           pView->i64Frequency > 0;
}

/* Sample under column x: x * N / W + F, truncating, saturated. */
inline int64_t SampleOfColumn(const View &v, int64_t x)
{
    __int128 s = static_cast<__int128>(x) * v.i64Count / v.i64Width;
    return Saturate(s + v.i64First);
}

/* Zoomed far out, where a column holds at least kAlignedColumnSamples
 * samples, a column's samples start at the multiple of a step nearest to
 * its own sample, the step being the coarsest entry of the peak summaries
 * (65,536 or 4,096 samples) of which a column holds kStepsPerColumn: its
 * peaks then come from whole coarse entries, without reading samples or
 * finer entries. Every sample still falls into exactly one column; the
 * shift is at most 1/16 of one. */
constexpr int64_t kAlignedColumnSamples = 65536;
constexpr int64_t kCoarseStepSamples = 65536;
constexpr int64_t kMiddleStepSamples = 4096;
constexpr int64_t kStepsPerColumn = 8;

inline bool ColumnsAligned(const View &v)
{
    return static_cast<__int128>(v.i64Count) >=
           static_cast<__int128>(kAlignedColumnSamples) * v.i64Width;
}

/* The step column bounds are rounded to (1: none). */
inline int64_t ColumnStep(const View &v)
{
    if (!ColumnsAligned(v))
        return 1;
    return static_cast<__int128>(v.i64Count) >=
                   static_cast<__int128>(kStepsPerColumn * kCoarseStepSamples) * v.i64Width
               ? kCoarseStepSamples
               : kMiddleStepSamples;
}

/* The first sample of column x's range of samples (at least 0). */
inline int64_t ColumnBound(const View &v, int64_t x)
{
    int64_t s = SampleOfColumn(v, x);
    if (s < 0)
        return 0;
    const int64_t i64Step = ColumnStep(v);
    if (i64Step > 1 && s <= INT64_MAX - i64Step)
        s = (s + i64Step / 2) / i64Step * i64Step;
    return s;
}

/* Millisecond of column x for the grid; negative values round down. */
inline int64_t MillisecondOfColumn(const View &v, int64_t x)
{
    __int128 s = FloorDiv(static_cast<__int128>(x) * v.i64Count, v.i64Width) + v.i64First;
    s = Saturate(s);
    return Saturate(FloorDiv(s * 1000, v.i64Frequency));
}

struct GridRow {
    int64_t i64PeriodMs;
    int32_t iMinimumLevel;
    int32_t iLineType;
};

/* A millisecond takes the first row whose period divides it. */
constexpr GridRow aGridRows[] = {
    {3600000, 1, VUKO_LINETYPE_DEFAULT},     {1800000, 2, VUKO_LINETYPE_LONGDASH},
    {1000, 3, VUKO_LINETYPE_DASHDOT},        {500, 4, VUKO_LINETYPE_DASHDOUBLEDOT},
    {100, 5, VUKO_LINETYPE_DOT},             {10, 6, VUKO_LINETYPE_DOUBLEDOT},
};
constexpr int kGridRows = sizeof(aGridRows) / sizeof(aGridRows[0]);

constexpr bool PeriodsNest()
{
    for (int r = 1; r < kGridRows; r++)
        if (aGridRows[r - 1].i64PeriodMs % aGridRows[r].i64PeriodMs != 0 ||
            aGridRows[r - 1].i64PeriodMs == aGridRows[r].i64PeriodMs)
            return false;
    return true;
}
static_assert(PeriodsNest(), "grid periods must nest");

inline int32_t GridLevel(const View &v)
{
    const float flPixelsPerSecond =
        static_cast<float>(static_cast<long double>(v.i64Width) * v.i64Frequency / v.i64Count);
    const float flPixelsPerHour = static_cast<float>(
        static_cast<long double>(v.i64Width) * v.i64Frequency * 3600.0L / v.i64Count);
    if (flPixelsPerHour < 200.0)
        return 1;
    if (flPixelsPerHour < 400.0)
        return 2;
    if (flPixelsPerSecond < 200.0)
        return 3;
    if (flPixelsPerSecond < 800.0)
        return 4;
    if (flPixelsPerSecond < 4000.0)
        return 5;
    return 6;
}

/* The last millisecond of (after, upTo] that belongs to row r, or false. */
inline bool LastMarkOfRow(int r, int64_t i64After, int64_t i64UpTo, __int128 *pMark)
{
    const __int128 period = aGridRows[r].i64PeriodMs;
    __int128 m = FloorDiv(i64UpTo, period) * period;
    if (r > 0 && m % aGridRows[r - 1].i64PeriodMs == 0)
        m -= period;
    if (m <= i64After)
        return false;
    *pMark = m;
    return true;
}

inline void DrawVerticalLine(HPS hps, int64_t x, int64_t i64Height, int32_t iLineType)
{
    VukoGpiSetLineType(hps, iLineType);
    VukoGpiMove(hps, static_cast<int32_t>(x), 0);
    VukoGpiLine(hps, static_cast<int32_t>(x), static_cast<int32_t>(i64Height));
}

/* The marks of the milliseconds (after, upTo] at column x: each row present
 * once, in the order of its last millisecond in the range (what drawing
 * every millisecond's line in order leaves in the column). */
inline void DrawGridMarks(HPS hps, int64_t x, int64_t i64Height, int32_t iLevel, int64_t i64After,
                          int64_t i64UpTo)
{
    __int128 aMark[kGridRows];
    int aRow[kGridRows];
    int iMarks = 0;
    for (int r = 0; r < kGridRows && aGridRows[r].iMinimumLevel <= iLevel; r++) {
        __int128 mark;
        if (!LastMarkOfRow(r, i64After, i64UpTo, &mark))
            continue;
        int i = iMarks++;
        while (i > 0 && aMark[i - 1] > mark) {
            aMark[i] = aMark[i - 1];
            aRow[i] = aRow[i - 1];
            i--;
        }
        aMark[i] = mark;
        aRow[i] = r;
    }
    for (int i = 0; i < iMarks; i++)
        DrawVerticalLine(hps, x, i64Height, aGridRows[aRow[i]].iLineType);
}

inline void DrawGrid(HPS hps, const View &v, int64_t x0, int64_t x1)
{
    const int32_t iLevel = GridLevel(v);
    VukoGpiSetColor(hps, kColourGrid);
    int64_t i64Prev = MillisecondOfColumn(v, x0 - 1);
    for (int64_t x = x0; x <= x1; x++) {
        int64_t t = MillisecondOfColumn(v, x);
        if (t > i64Prev)
            DrawGridMarks(hps, x, v.i64Height, iLevel, i64Prev, t);
        i64Prev = t;
    }
}

inline void DrawBackgroundAndReferenceLines(HPS hps, const View &v, int64_t x0, int64_t x1)
{
    const int32_t ix0 = static_cast<int32_t>(x0);
    const int32_t ix1 = static_cast<int32_t>(x1);
    VukoGpiMove(hps, ix0, 0);
    VukoGpiSetColor(hps, kColourBackground);
    VukoGpiBox(hps, ix1, static_cast<int32_t>(v.i64Height - 1), 1);
    VukoGpiSetLineType(hps, VUKO_LINETYPE_DEFAULT);
    VukoGpiSetColor(hps, kColourReference);
    const int64_t aY[] = {v.i64Height / 2, 3 * v.i64Height / 4, v.i64Height / 4};
    for (int64_t y : aY) {
        VukoGpiMove(hps, ix0, static_cast<int32_t>(y));
        VukoGpiLine(hps, ix1, static_cast<int32_t>(y));
    }
}

inline int32_t SampleY(int64_t value, int64_t i64Height)
{
    int64_t half = i64Height / 2;
    return static_cast<int32_t>(value * half / kFullScale + half);
}

/* Reads 1024 consecutive samples per service call and serves the columns
 * that fall into them from the buffer. */
class CachedSampleReader {
public:
    static constexpr int32_t kCacheSamples = 1024;
    CachedSampleReader(VukoChannel *pChannel, PFNREADSAMPLES fnReadSamples)
        : m_pChannel(pChannel), m_fnReadSamples(fnReadSamples),
          m_pBuffer(new (std::nothrow) VukoSample[kCacheSamples])
    {
    }
    ~CachedSampleReader() { delete[] m_pBuffer; }
    CachedSampleReader(const CachedSampleReader &) = delete;
    CachedSampleReader &operator=(const CachedSampleReader &) = delete;

    /* 0 when *pValue holds the sample at p. */
    int32_t Read(int64_t p, VukoSample *pValue)
    {
        if (!m_pBuffer) {
            int64_t i64Read = 0;
            return m_fnReadSamples(m_pChannel, p, 1, pValue, &i64Read);
        }
        if (m_iCount > 0 && p >= m_i64First && p - m_i64First < m_iCount) {
            *pValue = m_pBuffer[p - m_i64First];
            return 0;
        }
        if (p >= m_pChannel->i64Length) {
            *pValue = 0;
            return VUKO_ERROR_NOSAMPLESATPOSITION;
        }
        int64_t i64Read = 0;
        m_fnReadSamples(m_pChannel, p, kCacheSamples, m_pBuffer, &i64Read);
        m_i64First = p;
        m_iCount = (i64Read < 0 || i64Read > kCacheSamples) ? 0 : static_cast<int32_t>(i64Read);
        if (m_iCount <= 0)
            return VUKO_ERROR_COULDNOTGETSEMAPHORE;
        *pValue = m_pBuffer[0];
        return 0;
    }

private:
    VukoChannel *m_pChannel;
    PFNREADSAMPLES m_fnReadSamples;
    VukoSample *m_pBuffer;
    int64_t m_i64First = 0;
    int32_t m_iCount = 0;
};

/* The sampled waveform over columns x0 .. x1: the polyline runs from
 * column x0 - 1 to x1 + 1 so that it joins the columns drawn by
 * neighbouring calls; the caller clips it to its columns. */
inline void DrawSampledLine(HPS hps, const View &v, int64_t x0, int64_t x1, VukoChannel *pChannel,
                            PFNREADSAMPLES fnReadSamples)
{
    CachedSampleReader reader(pChannel, fnReadSamples);
    bool bPrevFailed = false;
    VukoGpiSetLineType(hps, VUKO_LINETYPE_DEFAULT);
    for (int64_t x = x0 - 1; x <= x1 + 1; x++) {
        int64_t s = SampleOfColumn(v, x);
        VukoSample value = 0;
        bool bFailed = s < 0 || reader.Read(s, &value) != 0;
        VukoGpiSetColor(hps, bPrevFailed ? kColourFailed : kColourRead);
        if (bFailed)
            value = 0;
        bPrevFailed = bFailed;
        int32_t y = SampleY(value, v.i64Height);
        if (x == x0 - 1)
            VukoGpiMove(hps, static_cast<int32_t>(x), y);
        else
            VukoGpiLine(hps, static_cast<int32_t>(x), y);
    }
}

} // namespace VukoEditorKit

#endif
