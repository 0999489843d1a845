/* Sample blocks: written samples of one channel, a run of at most one
 * scratch slot (VUKO_SCRATCH_SLOT_BYTES) at a width of 1 to 4 bytes per
 * sample, reference-counted. A memory chunk is a range of one block.
 *
 * A block starts open: its only owner may append to it and overwrite it
 * (the owner's chunk lock guards that). Sealing makes it immutable for
 * ever; anything that shares a block (a second chunk, an edit-history
 * step) seals it first, so a write into a shared block copies it (copy on
 * write). A block's samples live in the scratch file and are read back
 * through the page cache; the heap holds only the block record.
 *
 * Form: a block holds iBytesPerSample bytes of each sample, its bits from
 * iShift up; the bits below are zero and those above repeat the sign. The
 * form is the narrowest that keeps the samples exactly, from the channel's
 * own width up: the top bytes (iShift = 32 - 8 * width) for samples of a
 * file of that width, silence and pastes; a lower shift for samples with
 * bits below those but few above them (half of a 16-bit sample: 2 bytes
 * from bit 15); wider otherwise. A read gives back exactly what was
 * written. */
#ifndef VUKO_SAMPLE_BLOCKS_H
#define VUKO_SAMPLE_BLOCKS_H

#include <stdint.h>

#include "VukoRecords.h"

typedef struct _VukoSampleBlock VukoSampleBlock;

typedef struct {
    int32_t iBytesPerSample; /* 1 to 4 */
    int32_t iShift;          /* 0 to 32 - 8 * iBytesPerSample */
} VukoBlockForm;

/* The form of the top iBytesPerSample bytes. */
VukoBlockForm VukoBlock_TopBytes(int32_t iBytesPerSample);
/* The narrowest form that holds the samples exactly, from the channel's
 * own width (iChannelBits / 8) up to 4 bytes. */
VukoBlockForm VukoBlock_FormFor(int32_t iChannelBits, const VukoSample *pSamples, int64_t i64Count);
/* The narrowest form that holds whatever either form holds. */
VukoBlockForm VukoBlock_FormHolding(VukoBlockForm a, VukoBlockForm b);
/* Whether the form is one of those above. */
int32_t VukoBlock_IsForm(VukoBlockForm Form);
/* Samples from packed bytes of a form (i64Count * iBytesPerSample bytes). */
void VukoBlock_Unpack(VukoBlockForm Form, const void *pBytes, int64_t i64Count, VukoSample *pDst);
/* Samples per block at a width. */
int64_t VukoBlock_CapacityOf(int32_t iBytesPerSample);

/* A new open, empty block (one reference); NULL when the scratch store
 * cannot be made, out of memory or the form is not one. Create takes the
 * top bytes. */
VukoSampleBlock *VukoBlock_CreateInForm(VukoBlockForm Form);
VukoSampleBlock *VukoBlock_Create(int32_t iBytesPerSample);
void VukoBlock_AddRef(VukoSampleBlock *pBlock);
/* The last release frees the block and its slot. */
void VukoBlock_Release(VukoSampleBlock *pBlock);

int32_t VukoBlock_BytesPerSample(const VukoSampleBlock *pBlock);
VukoBlockForm VukoBlock_Form(const VukoSampleBlock *pBlock);
int64_t VukoBlock_Length(const VukoSampleBlock *pBlock);
int64_t VukoBlock_Capacity(const VukoSampleBlock *pBlock);
/* Open and referenced once: its owner may change it. */
int32_t VukoBlock_IsWritable(const VukoSampleBlock *pBlock);
/* Whether samples fit this block's form exactly. */
int32_t VukoBlock_Holds(const VukoSampleBlock *pBlock, const VukoSample *pSamples,
                        int64_t i64Count);

/* Changing a writable block; VUKO_NO_ERROR, VUKO_ERROR_NOTENOUGHMEMORY when
 * the disk is full (the block is as it was), VUKO_ERROR_INVALIDPARAMETER
 * when the block is not writable, the samples do not fit its form or its
 * room. Append adds at the end; Overwrite replaces samples it holds. */
int32_t VukoBlock_Append(VukoSampleBlock *pBlock, const VukoSample *pSamples, int64_t i64Count);
int32_t VukoBlock_Overwrite(VukoSampleBlock *pBlock, int64_t i64Offset, const VukoSample *pSamples,
                            int64_t i64Count);
/* Drops the samples from i64Length on of a writable block (so that its
 * owner may append behind a shortened chunk); 1 when done. */
int32_t VukoBlock_Truncate(VukoSampleBlock *pBlock, int64_t i64Length);
/* Samples [i64Offset, i64Offset + i64Count) of the block; VUKO_NO_ERROR, or
 * VUKO_ERROR_NOTALLSAMPLESREAD with the destination zeroed when the
 * scratch file cannot be read or the range is not in the block. */
int32_t VukoBlock_Read(const VukoSampleBlock *pBlock, int64_t i64Offset, int64_t i64Count,
                       VukoSample *pDst);
/* A new open block with samples [i64Offset, i64Offset + i64Count) of
 * pSource in a form that holds also what Also holds; NULL when out of
 * room. */
VukoSampleBlock *VukoBlock_CopyRange(const VukoSampleBlock *pSource, int64_t i64Offset,
                                     int64_t i64Count, VukoBlockForm Also);

/* Makes the block immutable (no-op when it is sealed already) and runs the
 * seal hook. */
void VukoBlock_Seal(VukoSampleBlock *pBlock);
int32_t VukoBlock_IsSealed(const VukoSampleBlock *pBlock);

/* The seal hook: makes a summary of a sealed block's samples (the peak
 * summaries install it); the block keeps the summary and frees it with
 * fnFree when it goes. NULL hooks: no summaries. */
typedef void *(*PFNVUKOBLOCKSUMMARISE)(const VukoSample *pSamples, int64_t i64Count);
typedef void (*PFNVUKOBLOCKSUMMARYFREE)(void *pSummary);
void VukoBlocks_SetSummaryHooks(PFNVUKOBLOCKSUMMARISE fnSummarise, PFNVUKOBLOCKSUMMARYFREE fnFree);
/* The summary made when the block was sealed; NULL when none. */
const void *VukoBlock_Summary(const VukoSampleBlock *pBlock);

/* The write hook: folds the bytes of each write into a value kept by the
 * block (the recovery journal's checksum, taken while the samples are in
 * hand). The value stands for the block's bytes only while they were all
 * written in order from its start; VukoBlock_WrittenValue tells. NULL (the
 * default): no values. */
typedef uint64_t (*PFNVUKOBLOCKWRITTEN)(uint64_t u64Value, int64_t i64ByteOffset,
                                        const void *pBytes, int64_t i64Bytes);
void VukoBlocks_SetWriteHook(PFNVUKOBLOCKWRITTEN fnWritten);
/* 1 with the hook's value of all the block's bytes; 0 when it has none
 * (bytes written before the hook, overwritten or dropped). */
int32_t VukoBlock_WrittenValue(const VukoSampleBlock *pBlock, uint64_t *pu64Value);

/* Identity for journals: a number unique in the process, and the slot. */
uint64_t VukoBlock_Serial(const VukoSampleBlock *pBlock);
int64_t VukoBlock_Slot(const VukoSampleBlock *pBlock);

/* Blocks alive now (tests). */
int64_t VukoBlocks_QueryLiveCount(void);

#endif
