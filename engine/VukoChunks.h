/* Chunk records of the engine: the public VukoChunk with, beside it, the
 * sample block that a memory chunk reads. A memory chunk covers samples
 * [i64FilePos, i64FilePos + length) of its block (i64FilePos is the offset
 * in the block, pSampleBuffer stays NULL); it holds one reference to the
 * block. Every chunk is allocated here. */
#ifndef VUKO_CHUNKS_H
#define VUKO_CHUNKS_H

#include <stdint.h>

#include "VukoPlugin.h"
#include "VukoSampleBlocks.h"

typedef struct _VukoChunkPrivate {
    VukoChunk Public;
    VukoSampleBlock *pBlock;
} VukoChunkPrivate;

/* An unlinked chunk [i64Start, i64End] of the type, all else zero; NULL
 * when out of memory. */
VukoChunk *VukoChunk_New(int32_t iType, int64_t i64Start, int64_t i64End);
/* Releases its block and frees it. */
void VukoChunk_Free(VukoChunk *pChunk);

static inline VukoSampleBlock *VukoChunk_Block(const VukoChunk *pChunk)
{
    return ((const VukoChunkPrivate *)pChunk)->pBlock;
}
/* Takes the reference over; the chunk's former block is released. */
void VukoChunk_SetBlock(VukoChunk *pChunk, VukoSampleBlock *pBlock);

#endif
