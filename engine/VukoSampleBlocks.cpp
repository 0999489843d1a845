/* Sample blocks over scratch slots: packing at the block's width, the
 * reservation ahead of every write, sealing and reference counts. */
#include "VukoSampleBlocks.h"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>

#include "VukoScratchStore.h"

struct _VukoSampleBlock {
    std::atomic<int32_t> iReferences{1};
    std::atomic<int32_t> bSealed{0};
    std::atomic<void *> pSummary{nullptr};
    VukoBlockForm Form{4, 0};
    int64_t i64Slot = -1;
    int64_t i64Length = 0;        /* samples held */
    int64_t i64ReservedBytes = 0; /* from the slot's start */
    uint64_t u64Serial = 0;
    uint64_t u64Written = 0;      /* the write hook's value */
    int64_t i64WrittenBytes = 0;  /* bytes folded into it in order; -1: none */
};

namespace {

/* Samples unpacked per system call of a read. */
constexpr int64_t TRANSFER_SAMPLES = 16384;
/* Reservations grow in steps of a quarter slot: a block that grows by
 * many small appends reserves four times, not once per append. */
constexpr int64_t RESERVE_GRAIN = VUKO_SCRATCH_SLOT_BYTES / 4;
/* Packed bytes folded at a time: a piece stays in the L2 cache of any
 * machine from its packing to its fold. (Pieces the size of L1 measured
 * slower; whole runs of a slot the same where L2 holds a slot.) */
constexpr int64_t FOLD_PIECE_BYTES = 256 * 1024;

std::atomic<uint64_t> u64NextSerial{1};
std::atomic<int64_t> i64LiveBlocks{0};
std::atomic<PFNVUKOBLOCKSUMMARISE> pfnSummarise{nullptr};
std::atomic<PFNVUKOBLOCKSUMMARYFREE> pfnSummaryFree{nullptr};
std::atomic<PFNVUKOBLOCKWRITTEN> pfnWritten{nullptr};

/* The bits set in any of the samples, and in any of their magnitudes (a
 * negative sample's complement); groups of 16 are a shape that the
 * compiler vectorises at -O2. */
struct SampleBits {
    uint32_t uiAny = 0;
    uint32_t uiMagnitude = 0;
};

SampleBits BitsOf(const VukoSample *pSamples, int64_t n)
{
    uint32_t auAny[16] = {}, auMagnitude[16] = {};
    int64_t i = 0;
    for (; i + 16 <= n; i += 16)
        for (int j = 0; j < 16; j++) {
            auAny[j] |= (uint32_t)pSamples[i + j];
            auMagnitude[j] |= (uint32_t)(pSamples[i + j] ^ (pSamples[i + j] >> 31));
        }
    SampleBits B;
    for (; i < n; i++) {
        B.uiAny |= (uint32_t)pSamples[i];
        B.uiMagnitude |= (uint32_t)(pSamples[i] ^ (pSamples[i] >> 31));
    }
    for (int j = 0; j < 16; j++) {
        B.uiAny |= auAny[j];
        B.uiMagnitude |= auMagnitude[j];
    }
    return B;
}

/* No bits below the form's shift, and the magnitudes below its top bit
 * (the sign's). */
bool FormKeeps(VukoBlockForm F, SampleBits B)
{
    const uint32_t uiBelow = F.iShift ? (1u << F.iShift) - 1u : 0u;
    const uint32_t uiSignAndAbove = ~0u << (F.iShift + 8 * F.iBytesPerSample - 1);
    return !(B.uiAny & uiBelow) && !(B.uiMagnitude & uiSignAndAbove);
}

/* Bits [s, s + 8w) of each sample, least significant byte first. */
void Pack(const VukoSample *__restrict pSrc, int64_t n, VukoBlockForm F, uint8_t *__restrict pDst)
{
    const int32_t s = F.iShift;
    switch (F.iBytesPerSample) {
    case 1:
        for (int64_t i = 0; i < n; i++)
            pDst[i] = (uint8_t)(pSrc[i] >> s);
        break;
    case 2:
        for (int64_t i = 0; i < n; i++) {
            const uint16_t v = (uint16_t)(pSrc[i] >> s);
            memcpy(pDst + 2 * i, &v, 2);
        }
        break;
    case 3:
        for (int64_t i = 0; i < n; i++) {
            const uint32_t v = (uint32_t)(pSrc[i] >> s);
            pDst[3 * i] = (uint8_t)v;
            pDst[3 * i + 1] = (uint8_t)(v >> 8);
            pDst[3 * i + 2] = (uint8_t)(v >> 16);
        }
        break;
    default:
        memcpy(pDst, pSrc, (size_t)n * 4);
        break;
    }
}

/* Each sample's bytes to the top, then back down to the shift with its
 * sign. */
void Unpack(const uint8_t *__restrict pSrc, int64_t n, VukoBlockForm F, VukoSample *__restrict pDst)
{
    const int32_t iDown = 32 - 8 * F.iBytesPerSample - F.iShift;
    switch (F.iBytesPerSample) {
    case 1:
        for (int64_t i = 0; i < n; i++)
            pDst[i] = (VukoSample)((uint32_t)pSrc[i] << 24) >> iDown;
        break;
    case 2:
        for (int64_t i = 0; i < n; i++) {
            uint16_t v;
            memcpy(&v, pSrc + 2 * i, 2);
            pDst[i] = (VukoSample)((uint32_t)v << 16) >> iDown;
        }
        break;
    case 3: {
        /* A 4-byte load per sample but the last, whose fourth byte may lie
         * past the source. */
        int64_t i = 0;
        for (; i + 1 < n; i++) {
            uint32_t v;
            memcpy(&v, pSrc + 3 * i, 4);
            pDst[i] = (VukoSample)(v << 8) >> iDown;
        }
        for (; i < n; i++)
            pDst[i] = (VukoSample)((uint32_t)pSrc[3 * i] << 8 | (uint32_t)pSrc[3 * i + 1] << 16 |
                                   (uint32_t)pSrc[3 * i + 2] << 24) >>
                      iDown;
        break;
    }
    default:
        memcpy(pDst, pSrc, (size_t)n * 4);
        break;
    }
}

/* The packing buffer of the calling thread: one slot's bytes. */
uint8_t *PackBuffer()
{
    thread_local std::unique_ptr<uint8_t[]> pBuffer(new (std::nothrow)
                                                         uint8_t[VUKO_SCRATCH_SLOT_BYTES]);
    return pBuffer.get();
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "4-byte blocks are stored as they are");

/* Reserves the slot up to byte i64EndBytes. */
bool ReserveUpTo(VukoSampleBlock *pBlock, int64_t i64EndBytes)
{
    if (i64EndBytes <= pBlock->i64ReservedBytes)
        return true;
    int64_t i64End = (i64EndBytes + RESERVE_GRAIN - 1) / RESERVE_GRAIN * RESERVE_GRAIN;
    if (i64End > VUKO_SCRATCH_SLOT_BYTES)
        i64End = VUKO_SCRATCH_SLOT_BYTES;
    if (!VukoScratch_Reserve(pBlock->i64Slot, pBlock->i64ReservedBytes,
                             i64End - pBlock->i64ReservedBytes))
        return false;
    pBlock->i64ReservedBytes = i64End;
    return true;
}

/* Folds written bytes into the block's write value while they continue
 * those before them. */
void NoteWritten(VukoSampleBlock *pBlock, PFNVUKOBLOCKWRITTEN fn, int64_t i64ByteOffset,
                 const uint8_t *pBytes, int64_t cb)
{
    if (!fn || i64ByteOffset != pBlock->i64WrittenBytes) {
        pBlock->i64WrittenBytes = -1;
        return;
    }
    pBlock->u64Written = fn(pBlock->u64Written, i64ByteOffset, pBytes, cb);
    pBlock->i64WrittenBytes += cb;
}

/* Packs the run's samples into pPacked (NULL: 4-byte samples, kept as they
 * are) and folds their bytes into the block's write value a piece at a
 * time, each piece while it is still in the cache. */
void PackAndFold(VukoSampleBlock *pBlock, int64_t i64Offset, const VukoSample *pSamples, int64_t n,
                 uint8_t *pPacked)
{
    const int32_t w = pBlock->Form.iBytesPerSample;
    /* Pieces end where the block's sample index is a multiple of the
     * piece, which is whole 4 KiB pages of bytes at every width. */
    const int64_t i64Piece = FOLD_PIECE_BYTES / (4096 * w) * 4096;
    PFNVUKOBLOCKWRITTEN fn = pfnWritten.load(std::memory_order_relaxed);
    for (int64_t i = 0; i < n;) {
        const int64_t k = std::min(n - i, i64Piece - (i64Offset + i) % i64Piece);
        const uint8_t *pBytes = reinterpret_cast<const uint8_t *>(pSamples + i);
        if (pPacked) {
            Pack(pSamples + i, k, pBlock->Form, pPacked + i * w);
            pBytes = pPacked + i * w;
        }
        NoteWritten(pBlock, fn, (i64Offset + i) * w, pBytes, k * w);
        i += k;
    }
}

/* One write of the packed samples (a block is at most one slot); 4-byte
 * samples are stored as they are. */
bool WriteAt(VukoSampleBlock *pBlock, int64_t i64Offset, const VukoSample *pSamples, int64_t n)
{
    const int32_t w = pBlock->Form.iBytesPerSample;
    uint8_t *pPacked = nullptr;
    if (w != 4) {
        pPacked = PackBuffer();
        if (!pPacked || n * w > VUKO_SCRATCH_SLOT_BYTES)
            return false;
    }
    PackAndFold(pBlock, i64Offset, pSamples, n, pPacked);
    /* The whole run in one write; a failed write leaves no value. */
    const void *pBytes = pPacked ? static_cast<const void *>(pPacked) : pSamples;
    if (!VukoScratch_Write(pBlock->i64Slot, i64Offset * w, pBytes, n * w)) {
        pBlock->i64WrittenBytes = -1;
        return false;
    }
    return true;
}

} // namespace

VukoBlockForm VukoBlock_TopBytes(int32_t iBytesPerSample)
{
    return VukoBlockForm{iBytesPerSample, 32 - 8 * iBytesPerSample};
}

int32_t VukoBlock_IsForm(VukoBlockForm F)
{
    return F.iBytesPerSample >= 1 && F.iBytesPerSample <= 4 && F.iShift >= 0 &&
           F.iShift <= 32 - 8 * F.iBytesPerSample;
}

VukoBlockForm VukoBlock_FormFor(int32_t iChannelBits, const VukoSample *pSamples, int64_t i64Count)
{
    int32_t w = iChannelBits / 8;
    if (w < 1 || w > 4)
        return VukoBlock_TopBytes(4);
    const SampleBits B = BitsOf(pSamples, i64Count);
    const int32_t iLowest = B.uiAny ? __builtin_ctz(B.uiAny) : 32;
    for (; w < 4; w++) {
        const VukoBlockForm F{w, std::min(iLowest, 32 - 8 * w)};
        if (FormKeeps(F, B))
            return F;
    }
    return VukoBlock_TopBytes(4);
}

VukoBlockForm VukoBlock_FormHolding(VukoBlockForm a, VukoBlockForm b)
{
    const int32_t iShift = std::min(a.iShift, b.iShift);
    const int32_t iTop = std::max(a.iShift + 8 * a.iBytesPerSample, b.iShift + 8 * b.iBytesPerSample);
    const int32_t w = (iTop - iShift + 7) / 8;
    return VukoBlockForm{w, std::min(iShift, 32 - 8 * w)};
}

void VukoBlock_Unpack(VukoBlockForm Form, const void *pBytes, int64_t i64Count, VukoSample *pDst)
{
    Unpack(static_cast<const uint8_t *>(pBytes), i64Count, Form, pDst);
}

int64_t VukoBlock_CapacityOf(int32_t iBytesPerSample)
{
    return VUKO_SCRATCH_SLOT_BYTES / (iBytesPerSample >= 1 && iBytesPerSample <= 4 ? iBytesPerSample : 4);
}

VukoSampleBlock *VukoBlock_Create(int32_t iBytesPerSample)
{
    return VukoBlock_CreateInForm(VukoBlock_TopBytes(iBytesPerSample));
}

VukoSampleBlock *VukoBlock_CreateInForm(VukoBlockForm Form)
{
    if (!VukoBlock_IsForm(Form))
        return nullptr;
    const int64_t i64Slot = VukoScratch_AllocateSlot();
    if (i64Slot < 0)
        return nullptr;
    auto *pBlock = new (std::nothrow) VukoSampleBlock;
    if (!pBlock) {
        VukoScratch_FreeSlot(i64Slot, 0);
        return nullptr;
    }
    pBlock->Form = Form;
    pBlock->i64Slot = i64Slot;
    pBlock->u64Serial = u64NextSerial.fetch_add(1);
    i64LiveBlocks.fetch_add(1);
    return pBlock;
}

void VukoBlock_AddRef(VukoSampleBlock *pBlock)
{
    if (pBlock)
        pBlock->iReferences.fetch_add(1, std::memory_order_relaxed);
}

void VukoBlock_Release(VukoSampleBlock *pBlock)
{
    if (!pBlock || pBlock->iReferences.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    if (void *pSummary = pBlock->pSummary.load()) {
        PFNVUKOBLOCKSUMMARYFREE fnFree = pfnSummaryFree.load();
        if (fnFree)
            fnFree(pSummary);
    }
    VukoScratch_FreeSlot(pBlock->i64Slot, pBlock->i64ReservedBytes);
    i64LiveBlocks.fetch_sub(1);
    delete pBlock;
}

int32_t VukoBlock_BytesPerSample(const VukoSampleBlock *pBlock) { return pBlock->Form.iBytesPerSample; }
VukoBlockForm VukoBlock_Form(const VukoSampleBlock *pBlock) { return pBlock->Form; }
int64_t VukoBlock_Length(const VukoSampleBlock *pBlock) { return pBlock->i64Length; }
int64_t VukoBlock_Capacity(const VukoSampleBlock *pBlock)
{
    return VukoBlock_CapacityOf(pBlock->Form.iBytesPerSample);
}

int32_t VukoBlock_IsWritable(const VukoSampleBlock *pBlock)
{
    return pBlock && !pBlock->bSealed.load() && pBlock->iReferences.load() == 1 ? 1 : 0;
}

int32_t VukoBlock_Holds(const VukoSampleBlock *pBlock, const VukoSample *pSamples, int64_t i64Count)
{
    if (pBlock->Form.iBytesPerSample == 4)
        return 1;
    return FormKeeps(pBlock->Form, BitsOf(pSamples, i64Count)) ? 1 : 0;
}

int32_t VukoBlock_Append(VukoSampleBlock *pBlock, const VukoSample *pSamples, int64_t i64Count)
{
    if (!VukoBlock_IsWritable(pBlock) || !pSamples || i64Count < 0 ||
        i64Count > VukoBlock_Capacity(pBlock) - pBlock->i64Length ||
        !VukoBlock_Holds(pBlock, pSamples, i64Count))
        return VUKO_ERROR_INVALIDPARAMETER;
    if (i64Count == 0)
        return VUKO_NO_ERROR;
    if (!ReserveUpTo(pBlock, (pBlock->i64Length + i64Count) * pBlock->Form.iBytesPerSample) ||
        !WriteAt(pBlock, pBlock->i64Length, pSamples, i64Count))
        return VUKO_ERROR_NOTENOUGHMEMORY;
    pBlock->i64Length += i64Count;
    return VUKO_NO_ERROR;
}

int32_t VukoBlock_Overwrite(VukoSampleBlock *pBlock, int64_t i64Offset, const VukoSample *pSamples,
                            int64_t i64Count)
{
    if (!VukoBlock_IsWritable(pBlock) || !pSamples || i64Offset < 0 || i64Count < 0 ||
        i64Count > pBlock->i64Length - i64Offset || !VukoBlock_Holds(pBlock, pSamples, i64Count))
        return VUKO_ERROR_INVALIDPARAMETER;
    /* The space is reserved: a failure here is an I/O error, and the
     * samples that were written may be partly new. */
    return WriteAt(pBlock, i64Offset, pSamples, i64Count) ? VUKO_NO_ERROR
                                                          : VUKO_ERROR_NOTENOUGHMEMORY;
}

int32_t VukoBlock_Truncate(VukoSampleBlock *pBlock, int64_t i64Length)
{
    if (!VukoBlock_IsWritable(pBlock) || i64Length < 0 || i64Length > pBlock->i64Length)
        return 0;
    pBlock->i64Length = i64Length;
    return 1;
}

int32_t VukoBlock_Read(const VukoSampleBlock *pBlock, int64_t i64Offset, int64_t i64Count,
                       VukoSample *pDst)
{
    if (i64Count <= 0)
        return VUKO_NO_ERROR;
    if (!pBlock || i64Offset < 0 || i64Count > pBlock->i64Length - i64Offset) {
        memset(pDst, 0, (size_t)i64Count * sizeof(VukoSample));
        return VUKO_ERROR_NOTALLSAMPLESREAD;
    }
    const int32_t w = pBlock->Form.iBytesPerSample;
    if (w == 4) {
        if (VukoScratch_Read(pBlock->i64Slot, i64Offset * 4, pDst, i64Count * 4))
            return VUKO_NO_ERROR;
        memset(pDst, 0, (size_t)i64Count * sizeof(VukoSample));
        return VUKO_ERROR_NOTALLSAMPLESREAD;
    }
    uint8_t abBytes[TRANSFER_SAMPLES * 3];
    for (int64_t i64Done = 0; i64Done < i64Count;) {
        const int64_t k =
            i64Count - i64Done < TRANSFER_SAMPLES ? i64Count - i64Done : TRANSFER_SAMPLES;
        if (!VukoScratch_Read(pBlock->i64Slot, (i64Offset + i64Done) * w, abBytes, k * w)) {
            memset(pDst, 0, (size_t)i64Count * sizeof(VukoSample));
            return VUKO_ERROR_NOTALLSAMPLESREAD;
        }
        Unpack(abBytes, k, pBlock->Form, pDst + i64Done);
        i64Done += k;
    }
    return VUKO_NO_ERROR;
}

VukoSampleBlock *VukoBlock_CopyRange(const VukoSampleBlock *pSource, int64_t i64Offset,
                                     int64_t i64Count, VukoBlockForm Also)
{
    const VukoBlockForm Form = VukoBlock_FormHolding(pSource->Form, Also);
    if (i64Count < 0 || i64Count > VukoBlock_CapacityOf(Form.iBytesPerSample))
        return nullptr;
    VukoSampleBlock *pBlock = VukoBlock_CreateInForm(Form);
    if (!pBlock)
        return nullptr;
    std::unique_ptr<VukoSample[]> pSamples(new (std::nothrow) VukoSample[TRANSFER_SAMPLES]);
    bool bOk = pSamples != nullptr;
    for (int64_t i64Done = 0; bOk && i64Done < i64Count;) {
        const int64_t k =
            i64Count - i64Done < TRANSFER_SAMPLES ? i64Count - i64Done : TRANSFER_SAMPLES;
        bOk = VukoBlock_Read(pSource, i64Offset + i64Done, k, pSamples.get()) == VUKO_NO_ERROR &&
              VukoBlock_Append(pBlock, pSamples.get(), k) == VUKO_NO_ERROR;
        i64Done += k;
    }
    if (!bOk) {
        VukoBlock_Release(pBlock);
        return nullptr;
    }
    return pBlock;
}

void VukoBlock_Seal(VukoSampleBlock *pBlock)
{
    if (!pBlock || pBlock->bSealed.exchange(1))
        return;
    PFNVUKOBLOCKSUMMARISE fnSummarise = pfnSummarise.load();
    if (!fnSummarise || pBlock->i64Length == 0)
        return;
    std::unique_ptr<VukoSample[]> pSamples(new (std::nothrow) VukoSample[(size_t)pBlock->i64Length]);
    if (pSamples && VukoBlock_Read(pBlock, 0, pBlock->i64Length, pSamples.get()) == VUKO_NO_ERROR)
        pBlock->pSummary.store(fnSummarise(pSamples.get(), pBlock->i64Length));
}

int32_t VukoBlock_IsSealed(const VukoSampleBlock *pBlock) { return pBlock->bSealed.load(); }

void VukoBlocks_SetSummaryHooks(PFNVUKOBLOCKSUMMARISE fnSummarise, PFNVUKOBLOCKSUMMARYFREE fnFree)
{
    pfnSummaryFree.store(fnFree);
    pfnSummarise.store(fnSummarise);
}

const void *VukoBlock_Summary(const VukoSampleBlock *pBlock)
{
    return pBlock ? pBlock->pSummary.load() : nullptr;
}

void VukoBlocks_SetWriteHook(PFNVUKOBLOCKWRITTEN fnWritten) { pfnWritten.store(fnWritten); }

int32_t VukoBlock_WrittenValue(const VukoSampleBlock *pBlock, uint64_t *pu64Value)
{
    if (pBlock->i64WrittenBytes != pBlock->i64Length * pBlock->Form.iBytesPerSample)
        return 0;
    *pu64Value = pBlock->u64Written;
    return 1;
}

uint64_t VukoBlock_Serial(const VukoSampleBlock *pBlock) { return pBlock->u64Serial; }
int64_t VukoBlock_Slot(const VukoSampleBlock *pBlock) { return pBlock->i64Slot; }

int64_t VukoBlocks_QueryLiveCount(void) { return i64LiveBlocks.load(); }
