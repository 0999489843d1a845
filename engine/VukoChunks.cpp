/* Allocation of chunk records with their block reference. */
#include "VukoChunks.h"

#include <string.h>

#include "VukoMemory.h"

VukoChunk *VukoChunk_New(int32_t iType, int64_t i64Start, int64_t i64End)
{
    auto *pChunk = (VukoChunkPrivate *)VukoMalloc(sizeof(VukoChunkPrivate));
    if (!pChunk)
        return nullptr;
    memset(pChunk, 0, sizeof(*pChunk));
    pChunk->Public.iChunkType = iType;
    pChunk->Public.i64StartPos = i64Start;
    pChunk->Public.i64EndPos = i64End;
    return &pChunk->Public;
}

void VukoChunk_Free(VukoChunk *pChunk)
{
    if (!pChunk)
        return;
    VukoBlock_Release(VukoChunk_Block(pChunk));
    VukoFree(pChunk);
}

void VukoChunk_SetBlock(VukoChunk *pChunk, VukoSampleBlock *pBlock)
{
    auto *pPrivate = (VukoChunkPrivate *)pChunk;
    /* The caller hands a reference over in either case. */
    VukoBlock_Release(pPrivate->pBlock);
    pPrivate->pBlock = pBlock;
}
