/* ProcessBlocks of the services table: block work of processor actions
 * spread over the machine's cores. Workers read blocks ahead and transform
 * them; the blocks of one channel are written in order by one thread at a
 * time (whichever worker holds the next one), channels in parallel; a
 * window of blocks in flight bounds the memory. */
#ifndef VUKO_BLOCK_SERVICE_H
#define VUKO_BLOCK_SERVICE_H

#include <stdint.h>

#include "VukoPlugin.h"

/* The sample services the work goes through (the engine's, or a test's
 * wrappers around them). */
struct VukoBlockIo {
    int32_t (*pfnRead)(VukoChannel *pChannel, int64_t i64Pos, int64_t i64Count,
                       VukoSample *pBuffer, int64_t *pi64Read);
    int32_t (*pfnWrite)(VukoChannel *pChannel, int64_t i64Pos, int64_t i64Count,
                        VukoSample *pBuffer, int64_t *pi64Written);
    /* Needed by VUKO_BLOCKS_INSERT only. */
    int32_t (*pfnInsert)(VukoChannel *pChannel, int64_t i64Pos, int64_t i64Count,
                         VukoSample *pBuffer, int64_t *pi64Inserted) = nullptr;
};

/* Service entry ProcessBlocks: the engine's services, one worker per core
 * (at most VUKO_BLOCKS_MAX_THREADS). */
int32_t ProcessBlocks(const VukoBlockJob *pJobs, int32_t iJobs, int64_t i64BlockSamples,
                      int32_t iFlags, PFNVUKOBLOCKTRANSFORM pfnTransform, void *pContext,
                      VukoBlockFailure *pFailure);

/* The same with given services and iThreads workers (the calling thread is
 * one of them; 1 does every block on the calling thread in order, 0 means
 * one per core). A failed write-back notes the failure to the edit history
 * of the failing channel's channel-set, so its open step is rolled back. */
int32_t VukoBlocks_Run(const VukoBlockIo &Io, int32_t iThreads, const VukoBlockJob *pJobs,
                       int32_t iJobs, int64_t i64BlockSamples, int32_t iFlags,
                       PFNVUKOBLOCKTRANSFORM pfnTransform, void *pContext,
                       VukoBlockFailure *pFailure);

#define VUKO_BLOCKS_MAX_THREADS 8

#endif
