/* Sample services of the engine: reading through the channel-set's page
 * cache and editing of chunk lists (the conversions are VukoSamplePacking's,
 * the table handed to plugins VukoServicesTable's).
 *
 * All positions and counts are signed 64-bit; a negative position or count
 * gives result 1 and changes nothing. */
#ifndef VUKO_HELPERS_H
#define VUKO_HELPERS_H

#include <stdint.h>

#include "VukoPlugin.h"

/* Sample services (entries 0 to 4 and 7 of the services table). */
int32_t ReadSamples(VukoChannel *pChannel, int64_t i64Pos, int64_t i64Count, VukoSample *pBuffer,
                    int64_t *pi64Read);
int32_t WriteSamples(VukoChannel *pChannel, int64_t i64Pos, int64_t i64Count,
                     VukoSample *pBuffer, int64_t *pi64Written);
int32_t InsertSamples(VukoChannel *pChannel, int64_t i64Pos, int64_t i64Count,
                      VukoSample *pBuffer, int64_t *pi64Inserted);
int32_t DeleteSamples(VukoChannel *pChannel, int64_t i64Pos, int64_t i64Count,
                      int64_t *pi64Deleted);
/* Queues VUKO_JOB_MOVEPOSITION with a VukoJobChannel block. The codes look
 * swapped and stay so because the services table fixes them: 2 when the job
 * cannot be allocated or queued, 4 when hmtxRequest is not free in 1000 ms. */
int32_t SetCurrentPosition(VukoChannel *pChannel, int64_t i64NewPosition);
int32_t ReadPackedSamples(VukoChannelSet *pChannelSet, int64_t i64Pos, int64_t i64Count,
                          void *pBuffer, const VukoFormat *pOutFormat, int64_t *pi64Read);

/* Reads stream bytes through the channel-set's cache (or directly when
 * pChannelSet is NULL, has no cache or bUseCache is 0). Returns the number
 * of bytes placed, which always form a prefix of the destination: when a
 * page inside the request cannot be loaded, the bytes behind it are not
 * placed. Takes the channel-set's read lock. */
int64_t internal_SeekNRead(VukoChannelSet *pChannelSet,
                           int64_t (*fnSeek)(VukoOpenHandle *, int64_t, int32_t),
                           int64_t (*fnRead)(VukoOpenHandle *, void *, int64_t),
                           VukoOpenHandle *pHandle, int64_t i64Pos, void *pDest,
                           int64_t i64Count);

/* The host's error box: logs "ErrorMsg: %s\n", then a modal box titled
 * "Vuko Error" (OK, warning icon, movable) owned by the main client
 * window when there is one. */
void VukoErrorMsg(const char *pchMessage);

#endif
