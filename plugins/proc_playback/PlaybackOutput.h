/* The output layer: the audio output device of the platform layer
 * (VukoAudio.h) with a ring of DART_iNumBufs buffers of DART_iBufSize
 * bytes, kept filled from a read function by a feeder thread of its own. */
#ifndef PLAYBACK_OUTPUT_H
#define PLAYBACK_OUTPUT_H

#include <stdint.h>

/* Fills a buffer of iBytes bytes; returns the bytes that carry audio. */
typedef int32_t (*PFNDARTREAD)(int32_t iBytes, void *pBuffer);
/* Called once, on the feeder thread, after the buffer that came back short
 * from the read function has been played. */
typedef void (*PFNDARTEND)(void);

/* 1 when playback runs, 0 otherwise (logged; everything released). The
 * buffer size is rounded down to whole frames of the format. */
int32_t DART_StartPlayback(int32_t iFrequency, int32_t iBits, int32_t iChannels, PFNDARTREAD pfnRead,
                           PFNDARTEND pfnEnd);
/* Stops the device, ends the feeder thread and releases everything; does
 * nothing when the output is not running. Never call it on the feeder
 * thread. */
void DART_HaltPlayback(void);

#endif
