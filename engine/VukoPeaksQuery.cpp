/* QueryPeaks: consecutive ranges of a channel, walked over its chunk list
 * under the chunk lock. File chunks take their stream's summary for the
 * entries wholly inside the piece and the samples for the rest; memory
 * chunks take their sealed block's summary the same way, or are scanned
 * while their block is still open. */
#include <vector>

#include "VukoChannelSetsInternal.h"
#include "VukoChunks.h"
#include "VukoHelpers.h"
#include "VukoPeaks.h"
#include "VukoPeaksInternal.h"

namespace {

constexpr int64_t kSampleBlock = 65536;

/* Samples of the channel for one piece, read through ReadSamples (which
 * gives 0 for samples that cannot be read, as every reader sees them). */
struct PieceReader {
    VukoChannel *pChannel;
    int64_t i64PosOfFirstFrame; /* channel position of source frame 0 of the piece */
    std::vector<VukoSample> *pBuffer;
};

bool AddChannelSamples(VukoChannel *pChannel, int64_t i64Pos, int64_t i64Count,
                       std::vector<VukoSample> &Buffer, VukoPeakSum *pSum)
{
    if (Buffer.size() < (size_t)kSampleBlock)
        Buffer.resize((size_t)kSampleBlock);
    while (i64Count > 0) {
        const int64_t n = i64Count < kSampleBlock ? i64Count : kSampleBlock;
        int64_t i64Read = 0;
        if (ReadSamples(pChannel, i64Pos, n, Buffer.data(), &i64Read) ==
            VUKO_ERROR_COULDNOTGETSEMAPHORE)
            return false;
        pSum->AddSamples(Buffer.data(), n);
        i64Pos += n;
        i64Count -= n;
    }
    return true;
}

bool PieceSamples(void *pContext, int64_t i64First, int64_t i64Count, VukoPeakSum *pSum)
{
    auto *r = static_cast<PieceReader *>(pContext);
    return AddChannelSamples(r->pChannel, r->i64PosOfFirstFrame + i64First, i64Count, *r->pBuffer,
                             pSum);
}

struct SegmentCheck {
    PieceReader Reader;
    VukoStreamSummary *pSummary;
    int32_t iChannel;
};

bool CheckedPieceSamples(void *pContext, int64_t i64First, int64_t i64Count, VukoPeakSum *pSum)
{
    return PieceSamples(&static_cast<SegmentCheck *>(pContext)->Reader, i64First, i64Count, pSum);
}

bool CheckRun(void *pContext, VukoPeakRun Run, int64_t iIndex)
{
    auto *p = static_cast<SegmentCheck *>(pContext);
    return Run == VukoPeakRun::Level1OfMiddle ? p->pSummary->CheckGroup(p->iChannel, iIndex)
                                              : p->pSummary->CheckSegment(p->iChannel, iIndex);
}

/* The last summary looked up in this query. */
struct SummaryCursor {
    const VukoOpenHandle *pHandle = nullptr;
    std::shared_ptr<VukoStreamSummary> pSummary;

    VukoStreamSummary *For(const VukoOpenHandle *p)
    {
        if (p != pHandle) {
            pHandle = p;
            pSummary = VukoPeaks_SummaryOf(p);
        }
        return pSummary.get();
    }
};

/* Positions [p, q) of a file chunk. False when the piece cannot be
 * answered (summaries only, not built yet). */
bool AddFilePiece(VukoChannel *pChannel, const VukoChunk *pChunk, int64_t p, int64_t q,
                  bool bSummariesOnly, SummaryCursor &Cursor, std::vector<VukoSample> &Buffer,
                  VukoPeakSum *pSum)
{
    const VukoOpenHandle *pHandle = pChunk->pOpenHandle;
    const int64_t f = pHandle ? VukoHandleFrameSize(pHandle) : 0;
    VukoStreamSummary *pSummary =
        f > 0 && pChunk->i64FilePos >= 0 && pChunk->i64FilePos % f == 0 ? Cursor.For(pHandle)
                                                                         : nullptr;
    const int64_t u = pSummary ? pChunk->i64FilePos / f + (p - pChunk->i64StartPos) : 0;
    const bool bUsable = pSummary && pChunk->iChannelNum >= 0 &&
                         pChunk->iChannelNum < pSummary->Channels() && u + (q - p) <= pSummary->Frames();
    if (!bUsable) {
        if (bSummariesOnly) {
            VukoPeaks_NoteMissed(pHandle, pChannel);
            return false;
        }
        return AddChannelSamples(pChannel, p, q - p, Buffer, pSum);
    }
    const int64_t i64Built = pSummary->Built();
    const int64_t i64SummedEnd = u + (q - p) < i64Built ? u + (q - p) : i64Built;
    if (bSummariesOnly && i64SummedEnd < u + (q - p)) {
        VukoPeaks_NoteMissed(pHandle, pChannel);
        return false;
    }
    SegmentCheck Check{PieceReader{pChannel, p - u, &Buffer}, pSummary, pChunk->iChannelNum};
    VukoPeakSum Part;
    if (i64SummedEnd > u &&
        !VukoPeaks_CombineRange(pSummary->Levels(pChunk->iChannelNum), u, i64SummedEnd - u,
                                CheckedPieceSamples, CheckRun, &Check, &Part)) {
        if (pSummary->Corrupt())
            VukoPeaks_NoteCorrupt(pHandle);
        if (bSummariesOnly) {
            VukoPeaks_NoteMissed(pHandle, pChannel);
            return false;
        }
        return AddChannelSamples(pChannel, p, q - p, Buffer, pSum);
    }
    const int64_t i64Rest = u + (q - p) - (i64SummedEnd > u ? i64SummedEnd : u);
    if (i64Rest > 0 && !AddChannelSamples(pChannel, q - i64Rest, i64Rest, Buffer, &Part))
        return false;
    pSum->Add(Part);
    return true;
}

/* Samples of a sealed block for the edges of its summary. */
bool BlockSamples(void *pContext, int64_t i64First, int64_t i64Count, VukoPeakSum *pSum)
{
    auto *p = static_cast<std::pair<const VukoSampleBlock *, std::vector<VukoSample> *> *>(pContext);
    std::vector<VukoSample> &Buffer = *p->second;
    if (Buffer.size() < (size_t)kSampleBlock)
        Buffer.resize((size_t)kSampleBlock);
    while (i64Count > 0) {
        const int64_t n = i64Count < kSampleBlock ? i64Count : kSampleBlock;
        VukoBlock_Read(p->first, i64First, n, Buffer.data()); /* zeros where unreadable */
        pSum->AddSamples(Buffer.data(), n);
        i64First += n;
        i64Count -= n;
    }
    return true;
}

/* Positions [p, q) of a memory chunk: its block's summary when the block
 * is sealed (it never changes then), else its samples. */
bool AddMemoryPiece(VukoChannel *pChannel, const VukoChunk *pChunk, int64_t p, int64_t q,
                    std::vector<VukoSample> &Buffer, VukoPeakSum *pSum)
{
    if (pChunk->pSampleBuffer) {
        pSum->AddSamples(pChunk->pSampleBuffer + (p - pChunk->i64StartPos), q - p);
        return true;
    }
    const VukoSampleBlock *pBlock = VukoChunk_Block(pChunk);
    const void *pSummary = pBlock && VukoBlock_IsSealed(pBlock) ? VukoBlock_Summary(pBlock) : nullptr;
    if (!pSummary)
        return AddChannelSamples(pChannel, p, q - p, Buffer, pSum);
    std::pair<const VukoSampleBlock *, std::vector<VukoSample> *> Context{pBlock, &Buffer};
    return VukoPeaks_AddBlockRange(static_cast<const VukoPeakBlockSummary *>(pSummary),
                                   BlockSamples, &Context,
                                   pChunk->i64FilePos + (p - pChunk->i64StartPos), q - p, pSum);
}

} // namespace

int32_t QueryPeaks(VukoChannel *pChannel, const int64_t *pi64Bounds, int32_t iRanges,
                   int32_t iFlags, VukoPeak *pPeaks)
{
    if (!pChannel || !pi64Bounds || !pPeaks || iRanges < 0 || (iFlags & ~VUKO_PEAKS_SUMMARIES_ONLY))
        return VUKO_ERROR_INVALIDPARAMETER;
    if (pi64Bounds[0] < 0)
        return VUKO_ERROR_INVALIDPARAMETER;
    for (int32_t i = 0; i < iRanges; i++)
        if (pi64Bounds[i + 1] < pi64Bounds[i])
            return VUKO_ERROR_INVALIDPARAMETER;
    if (VukoRequestMutexSem(pChannel->hmtxChunks, SEM_INDEFINITE_WAIT) != VUKO_NO_ERROR)
        return VUKO_ERROR_COULDNOTGETSEMAPHORE;
    const bool bSummariesOnly = (iFlags & VUKO_PEAKS_SUMMARIES_ONLY) != 0;
    const int64_t L = pChannel->i64Length;
    SummaryCursor Cursor;
    std::vector<VukoSample> Buffer;
    int32_t rc = VUKO_NO_ERROR;
    const VukoChunk *pChunk = pChannel->pChunkListHead;
    for (int32_t i = 0; i < iRanges; i++) {
        const int64_t s = pi64Bounds[i];
        const int64_t e = pi64Bounds[i + 1] < L ? pi64Bounds[i + 1] : L;
        VukoPeakSum Sum;
        bool bAnswered = true;
        /* Ranges ascend, so the walk goes on from the chunk reached. */
        while (pChunk && pChunk->i64EndPos < s)
            pChunk = pChunk->pNext;
        for (const VukoChunk *c = pChunk; c && c->i64StartPos < e && bAnswered; c = c->pNext) {
            const int64_t p = c->i64StartPos > s ? c->i64StartPos : s;
            const int64_t q = c->i64EndPos + 1 < e ? c->i64EndPos + 1 : e;
            if (p >= q)
                continue;
            if (c->iChunkType == VUKO_CHUNKTYPE_MEMORY)
                bAnswered = AddMemoryPiece(pChannel, c, p, q, Buffer, &Sum);
            else
                bAnswered = AddFilePiece(pChannel, c, p, q, bSummariesOnly, Cursor, Buffer, &Sum);
        }
        if (bAnswered) {
            Sum.ToPeak(&pPeaks[i]);
        } else {
            pPeaks[i] = VukoPeak{};
            rc = VUKO_ERROR_PEAKSNOTREADY;
        }
    }
    VukoReleaseMutexSem(pChannel->hmtxChunks);
    return rc;
}
