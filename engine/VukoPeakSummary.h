/* Peak summaries: sums of min, max and squares over fixed runs of samples,
 * at three levels (one entry per 256 frames, one per 4,096 frames between
 * them, one per 65,536), and the combination of a range from such levels
 * and the samples at its edges.
 * Sums of squares are exact (128 bits), so any split of a range gives the
 * same result as a scan of its samples. */
#ifndef VUKO_PEAK_SUMMARY_H
#define VUKO_PEAK_SUMMARY_H

#include <stdint.h>

#include "VukoPlugin.h"

constexpr int64_t VUKO_PEAKS_LEVEL1_FRAMES = 256;
constexpr int64_t VUKO_PEAKS_MIDDLE_FRAMES = 4096;
constexpr int64_t VUKO_PEAKS_LEVEL2_FRAMES = 65536;
/* Level-1 entries per level-2 entry. */
constexpr int64_t VUKO_PEAKS_FAN_OUT = VUKO_PEAKS_LEVEL2_FRAMES / VUKO_PEAKS_LEVEL1_FRAMES;
/* Level-1 entries per middle entry, and middle entries per level-2 entry. */
constexpr int64_t VUKO_PEAKS_MIDDLE_FAN_OUT = VUKO_PEAKS_MIDDLE_FRAMES / VUKO_PEAKS_LEVEL1_FRAMES;
static_assert(VUKO_PEAKS_MIDDLE_FAN_OUT * VUKO_PEAKS_MIDDLE_FRAMES == VUKO_PEAKS_LEVEL2_FRAMES,
              "the middle level splits level 2 as it splits into level 1");

/* One entry as it is kept in memory and in summary files. */
struct VukoPeakEntry {
    int32_t iMin;
    int32_t iMax;
    uint64_t uSquaresLow;
    uint64_t uSquaresHigh;
};
static_assert(sizeof(VukoPeakEntry) == 24, "entries are stored as they are");

/* A running sum over samples. */
struct VukoPeakSum {
    VukoSample Min = INT32_MAX;
    VukoSample Max = INT32_MIN;
    unsigned __int128 Squares = 0;
    int64_t i64Count = 0;

    void AddSamples(const VukoSample *pSamples, int64_t i64Count);
    /* An entry standing for i64Frames samples (> 0). */
    void AddEntry(const VukoPeakEntry &Entry, int64_t i64Frames);
    void Add(const VukoPeakSum &Other);
    VukoPeakEntry ToEntry() const;
    /* Fills the result record (bAnswered 1). */
    void ToPeak(VukoPeak *pPeak) const;
};

/* Summaries of i64Frames samples: ceil(n / 256) level-1 entries,
 * ceil(n / 4096) middle entries and ceil(n / 65536) level-2 entries (the
 * last ones cover the rest). */
inline int64_t VukoPeaks_Level1Count(int64_t i64Frames)
{
    return (i64Frames + VUKO_PEAKS_LEVEL1_FRAMES - 1) / VUKO_PEAKS_LEVEL1_FRAMES;
}
inline int64_t VukoPeaks_MiddleCount(int64_t i64Frames)
{
    return (i64Frames + VUKO_PEAKS_MIDDLE_FRAMES - 1) / VUKO_PEAKS_MIDDLE_FRAMES;
}
inline int64_t VukoPeaks_Level2Count(int64_t i64Frames)
{
    return (i64Frames + VUKO_PEAKS_LEVEL2_FRAMES - 1) / VUKO_PEAKS_LEVEL2_FRAMES;
}

/* Level-2 entries iFirst .. iFirst + iCount - 1 from the level-1 entries of
 * a summary of i64Frames samples. */
void VukoPeaks_SummariseLevel2(const VukoPeakEntry *pLevel1, int64_t i64Frames, int64_t i64First,
                               int64_t i64Count, VukoPeakEntry *pLevel2);

/* Middle entries iFirst .. iFirst + iCount - 1 from the level-1 entries of
 * a summary of i64Frames samples. */
void VukoPeaks_SummariseMiddle(const VukoPeakEntry *pLevel1, int64_t i64Frames, int64_t i64First,
                               int64_t i64Count, VukoPeakEntry *pMiddle);

/* The levels of one source's summary (one channel of a stream or one
 * block), and how to reach its samples for the edges. */
struct VukoPeakLevels {
    const VukoPeakEntry *pLevel1;
    const VukoPeakEntry *pMiddle;
    const VukoPeakEntry *pLevel2;
    int64_t i64Frames;
};
/* Adds the samples [i64First, i64First + i64Count) of the source to *pSum;
 * false when they cannot be read (the combination fails then). */
typedef bool (*PFNVUKOPEAKSAMPLES)(void *pContext, int64_t i64First, int64_t i64Count,
                                   VukoPeakSum *pSum);
/* Which finer entries a check is about to let be used. */
enum class VukoPeakRun {
    Level1OfMiddle, /* level-1 entries of middle entry iIndex */
    MiddleOfLevel2  /* middle entries of level-2 entry iIndex */
};
/* A check run before finer entries of one coarser entry are used; false
 * makes the combination fail (a corrupt summary). NULL: no check. */
typedef bool (*PFNVUKOPEAKCHECK)(void *pContext, VukoPeakRun Run, int64_t iIndex);

/* Adds source frames [i64First, i64First + i64Count) to *pSum: whole
 * entries from the levels (the coarsest that fit), the rest from the
 * samples. */
bool VukoPeaks_CombineRange(const VukoPeakLevels &Levels, int64_t i64First, int64_t i64Count,
                            PFNVUKOPEAKSAMPLES fnSamples, PFNVUKOPEAKCHECK fnCheck,
                            void *pContext, VukoPeakSum *pSum);

/* A written block's summary, made once when the block is sealed; the block
 * store keeps it beside the block's samples (which never change). */
struct VukoPeakBlockSummary;
VukoPeakBlockSummary *VukoPeaks_SummariseBlock(const VukoSample *pSamples, int64_t i64Count);
void VukoPeaks_FreeBlockSummary(VukoPeakBlockSummary *pSummary);
/* Adds samples [i64First, i64First + i64Count) of the block to *pSum;
 * fnSamples gives the block's samples at the edges. */
bool VukoPeaks_AddBlockRange(const VukoPeakBlockSummary *pSummary, PFNVUKOPEAKSAMPLES fnSamples,
                             void *pContext, int64_t i64First, int64_t i64Count, VukoPeakSum *pSum);
/* Bytes a block summary of i64Count samples takes. */
int64_t VukoPeaks_BlockSummaryBytes(int64_t i64Count);

#endif
