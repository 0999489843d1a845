/* Peak summaries: entries, sums and the combination of a range. */
#include "VukoPeakSummary.h"

#include "VukoPeakKernels.h"

#include <math.h>
#include <stdlib.h>

#include <new>
#include <vector>

namespace {

constexpr int64_t L1 = VUKO_PEAKS_LEVEL1_FRAMES;
constexpr int64_t LM = VUKO_PEAKS_MIDDLE_FRAMES;
constexpr int64_t L2 = VUKO_PEAKS_LEVEL2_FRAMES;
constexpr int64_t FAN = VUKO_PEAKS_FAN_OUT;
constexpr int64_t MFAN = VUKO_PEAKS_MIDDLE_FAN_OUT;

unsigned __int128 SquaresOf(const VukoPeakEntry &Entry)
{
    return ((unsigned __int128)Entry.uSquaresHigh << 64) | Entry.uSquaresLow;
}

int64_t Min64(int64_t a, int64_t b) { return a < b ? a : b; }

} // namespace

void VukoPeakSum::AddSamples(const VukoSample *pSamples, int64_t n)
{
    if (n <= 0)
        return;
    VukoSample lo = Min, hi = Max;
    /* Squares are at most 2^62, so three of them fit 64 bits: the inner
     * sums are taken in 64 bits and carried into the 128-bit total. */
    unsigned __int128 total = Squares;
    int64_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const int64_t a = pSamples[i], b = pSamples[i + 1], c = pSamples[i + 2];
        lo = a < lo ? (VukoSample)a : lo;
        hi = a > hi ? (VukoSample)a : hi;
        lo = b < lo ? (VukoSample)b : lo;
        hi = b > hi ? (VukoSample)b : hi;
        lo = c < lo ? (VukoSample)c : lo;
        hi = c > hi ? (VukoSample)c : hi;
        total += (uint64_t)(a * a) + (uint64_t)(b * b) + (uint64_t)(c * c);
    }
    for (; i < n; i++) {
        const int64_t a = pSamples[i];
        lo = a < lo ? (VukoSample)a : lo;
        hi = a > hi ? (VukoSample)a : hi;
        total += (uint64_t)(a * a);
    }
    Min = lo;
    Max = hi;
    Squares = total;
    i64Count += n;
}

void VukoPeakSum::AddEntry(const VukoPeakEntry &Entry, int64_t i64Frames)
{
    if (i64Frames <= 0)
        return;
    if (Entry.iMin < Min)
        Min = Entry.iMin;
    if (Entry.iMax > Max)
        Max = Entry.iMax;
    Squares += SquaresOf(Entry);
    i64Count += i64Frames;
}

void VukoPeakSum::Add(const VukoPeakSum &Other)
{
    if (Other.i64Count <= 0)
        return;
    if (Other.Min < Min)
        Min = Other.Min;
    if (Other.Max > Max)
        Max = Other.Max;
    Squares += Other.Squares;
    i64Count += Other.i64Count;
}

VukoPeakEntry VukoPeakSum::ToEntry() const
{
    VukoPeakEntry Entry;
    Entry.iMin = i64Count > 0 ? Min : 0;
    Entry.iMax = i64Count > 0 ? Max : 0;
    Entry.uSquaresLow = (uint64_t)Squares;
    Entry.uSquaresHigh = (uint64_t)(Squares >> 64);
    return Entry;
}

void VukoPeakSum::ToPeak(VukoPeak *pPeak) const
{
    pPeak->bAnswered = 1;
    pPeak->iReserved = 0;
    pPeak->i64Count = i64Count;
    if (i64Count <= 0) {
        pPeak->Min = pPeak->Max = 0;
        pPeak->dRms = 0.0;
        return;
    }
    pPeak->Min = Min;
    pPeak->Max = Max;
    pPeak->dRms = sqrt((double)Squares / (double)i64Count);
}

namespace {

/* Entries [i64First, i64First + i64Count) of a coarser level whose entries
 * each combine i64Fan level-1 entries. */
void SummariseCoarser(const VukoPeakEntry *pLevel1, int64_t i64Frames, int64_t i64Fan,
                      int64_t i64First, int64_t i64Count, VukoPeakEntry *pCoarse)
{
    const int64_t n1 = VukoPeaks_Level1Count(i64Frames);
    for (int64_t j = i64First; j < i64First + i64Count; j++) {
        VukoPeakSum Sum;
        for (int64_t k = j * i64Fan; k < Min64((j + 1) * i64Fan, n1); k++)
            Sum.AddEntry(pLevel1[k], Min64(L1, i64Frames - k * L1));
        pCoarse[j - i64First] = Sum.ToEntry();
    }
}

} // namespace

void VukoPeaks_SummariseLevel2(const VukoPeakEntry *pLevel1, int64_t i64Frames, int64_t i64First,
                               int64_t i64Count, VukoPeakEntry *pLevel2)
{
    SummariseCoarser(pLevel1, i64Frames, FAN, i64First, i64Count, pLevel2);
}

void VukoPeaks_SummariseMiddle(const VukoPeakEntry *pLevel1, int64_t i64Frames, int64_t i64First,
                               int64_t i64Count, VukoPeakEntry *pMiddle)
{
    SummariseCoarser(pLevel1, i64Frames, MFAN, i64First, i64Count, pMiddle);
}

/* Entries [i0, i1) of one level of iEntryFrames frames each (the last
 * entry of the source covers the rest): a tight loop. */
static void AddRun(const VukoPeakEntry *pEntries, int64_t i0, int64_t i1, int64_t iEntryFrames,
                   int64_t i64Frames, VukoPeakSum *pSum)
{
    if (i0 >= i1)
        return;
    const VukoPeakEntry *p = pEntries + i0;
    int32_t lo = pSum->Min, hi = pSum->Max;
    uint64_t uLow = 0, uHigh = 0;
    for (int64_t i = 0; i < i1 - i0; i++) {
        lo = p[i].iMin < lo ? p[i].iMin : lo;
        hi = p[i].iMax > hi ? p[i].iMax : hi;
        const uint64_t uBefore = uLow;
        uLow += p[i].uSquaresLow;
        uHigh += p[i].uSquaresHigh + (uLow < uBefore ? 1 : 0);
    }
    pSum->Min = lo;
    pSum->Max = hi;
    pSum->Squares += ((unsigned __int128)uHigh << 64) | uLow;
    pSum->i64Count += Min64(i1 * iEntryFrames, i64Frames) - i0 * iEntryFrames;
}

/* Entries [i0, i1) of a finer level that all lie inside one coarser entry
 * (i0 / 16), after that entry's check. */
static bool AddCheckedRun(const VukoPeakEntry *pEntries, int64_t i0, int64_t i1,
                          int64_t iEntryFrames, int64_t i64Frames, VukoPeakRun Run,
                          PFNVUKOPEAKCHECK fnCheck, void *pContext, VukoPeakSum *pSum)
{
    if (i0 >= i1)
        return true;
    if (fnCheck && !fnCheck(pContext, Run, i0 / MFAN))
        return false;
    AddRun(pEntries, i0, i1, iEntryFrames, i64Frames, pSum);
    return true;
}

/* Entries are used where they lie wholly inside the range; entry k of
 * level 1 covers [256 k, min(256 (k + 1), n)), so the last, partial one
 * is whole when the range reaches the source's end (and so for the
 * coarser levels). Level-1 entries [k, k1) are taken as: level-1 entries
 * up to the first middle boundary, middle entries up to the first level-2
 * boundary, whole level-2 entries, then middle and level-1 entries again. */
static bool AddLevel1Range(const VukoPeakLevels &Levels, int64_t k, int64_t k1,
                           PFNVUKOPEAKCHECK fnCheck, void *pContext, VukoPeakSum *pSum)
{
    const int64_t n = Levels.i64Frames;
    const int64_t n1 = VukoPeaks_Level1Count(n), nm = VukoPeaks_MiddleCount(n);
    const int64_t kHeadEnd = Min64(k1, (k + MFAN - 1) / MFAN * MFAN);
    if (!AddCheckedRun(Levels.pLevel1, k, kHeadEnd, L1, n, VukoPeakRun::Level1OfMiddle, fnCheck,
                       pContext, pSum))
        return false;
    k = kHeadEnd;
    if (k >= k1)
        return true;
    /* k is a middle boundary now; middle entries wholly below k1. */
    int64_t m = k / MFAN;
    const int64_t m1 = k1 == n1 ? nm : k1 / MFAN;
    const int64_t mHeadEnd = Min64(m1, (m + MFAN - 1) / MFAN * MFAN);
    if (!AddCheckedRun(Levels.pMiddle, m, mHeadEnd, LM, n, VukoPeakRun::MiddleOfLevel2, fnCheck,
                       pContext, pSum))
        return false;
    m = mHeadEnd;
    for (; m < m1 && Min64(m + MFAN, nm) <= m1; m = Min64(m + MFAN, nm))
        pSum->AddEntry(Levels.pLevel2[m / MFAN], Min64(L2, n - m * LM));
    if (!AddCheckedRun(Levels.pMiddle, m, m1, LM, n, VukoPeakRun::MiddleOfLevel2, fnCheck,
                       pContext, pSum))
        return false;
    return AddCheckedRun(Levels.pLevel1, Min64(m1 * MFAN, n1), k1, L1, n,
                         VukoPeakRun::Level1OfMiddle, fnCheck, pContext, pSum);
}

bool VukoPeaks_CombineRange(const VukoPeakLevels &Levels, int64_t i64First, int64_t i64Count,
                            PFNVUKOPEAKSAMPLES fnSamples, PFNVUKOPEAKCHECK fnCheck,
                            void *pContext, VukoPeakSum *pSum)
{
    const int64_t n = Levels.i64Frames;
    if (i64Count <= 0)
        return true;
    int64_t a = i64First, e = i64First + i64Count;
    if (a < 0 || e > n)
        return false;
    /* Head: samples up to the first entry boundary. */
    if (a % L1 != 0) {
        const int64_t b = Min64(e, (a / L1 + 1) * L1);
        if (!fnSamples(pContext, a, b - a, pSum))
            return false;
        a = b;
    }
    if (a >= e)
        return true;
    /* Tail: the samples after the last whole entry. */
    const int64_t kLast = (e - 1) / L1;
    if (Min64((kLast + 1) * L1, n) != e) {
        const int64_t t = kLast * L1 > a ? kLast * L1 : a;
        if (!fnSamples(pContext, t, e - t, pSum))
            return false;
        e = t;
    }
    if (a >= e)
        return true;
    const int64_t k1 = e == n ? VukoPeaks_Level1Count(n) : e / L1;
    return AddLevel1Range(Levels, a / L1, k1, fnCheck, pContext, pSum);
}

/* ---- block summaries ---------------------------------------------------- */

struct VukoPeakBlockSummary {
    int64_t i64Frames;
    std::vector<VukoPeakEntry> Level1;
    std::vector<VukoPeakEntry> Middle;
    std::vector<VukoPeakEntry> Level2;
};

VukoPeakBlockSummary *VukoPeaks_SummariseBlock(const VukoSample *pSamples, int64_t i64Count)
{
    if (!pSamples || i64Count < 0)
        return nullptr;
    auto *pSummary = new (std::nothrow) VukoPeakBlockSummary;
    if (!pSummary)
        return nullptr;
    try {
        pSummary->i64Frames = i64Count;
        pSummary->Level1.resize((size_t)VukoPeaks_Level1Count(i64Count));
        pSummary->Middle.resize((size_t)VukoPeaks_MiddleCount(i64Count));
        pSummary->Level2.resize((size_t)VukoPeaks_Level2Count(i64Count));
    } catch (...) {
        delete pSummary;
        return nullptr;
    }
    VukoPeaks_SummariseSamples(pSamples, i64Count, pSummary->Level1.data());
    VukoPeaks_SummariseMiddle(pSummary->Level1.data(), i64Count, 0,
                              (int64_t)pSummary->Middle.size(), pSummary->Middle.data());
    VukoPeaks_SummariseLevel2(pSummary->Level1.data(), i64Count, 0,
                              (int64_t)pSummary->Level2.size(), pSummary->Level2.data());
    return pSummary;
}

void VukoPeaks_FreeBlockSummary(VukoPeakBlockSummary *pSummary)
{
    delete pSummary;
}

bool VukoPeaks_AddBlockRange(const VukoPeakBlockSummary *pSummary, PFNVUKOPEAKSAMPLES fnSamples,
                             void *pContext, int64_t i64First, int64_t i64Count, VukoPeakSum *pSum)
{
    if (!pSummary)
        return fnSamples(pContext, i64First, i64Count, pSum);
    const VukoPeakLevels Levels{pSummary->Level1.data(), pSummary->Middle.data(),
                                pSummary->Level2.data(), pSummary->i64Frames};
    return VukoPeaks_CombineRange(Levels, i64First, i64Count, fnSamples, nullptr, pContext, pSum);
}

int64_t VukoPeaks_BlockSummaryBytes(int64_t i64Count)
{
    return (int64_t)sizeof(VukoPeakBlockSummary) +
           (VukoPeaks_Level1Count(i64Count) + VukoPeaks_MiddleCount(i64Count) +
            VukoPeaks_Level2Count(i64Count)) *
               (int64_t)sizeof(VukoPeakEntry);
}
