/* Starting and stopping a playback: the output format, the stream that the
 * output layer pulls through fnReadStream, the end handler, and stopping
 * from any host thread. Start and halt are serialised: a halt that comes
 * while another one runs waits for it to finish. */
#ifndef PLAYBACK_ENGINE_H
#define PLAYBACK_ENGINE_H

#include <stdint.h>

#include "PlaybackStream.h"

/* prepare(stream) gives the context handed to source and finish; finish
 * releases it when the playback has stopped. */
typedef void *(*PFNPLAYPREPARE)(void *pStream);
typedef void (*PFNPLAYFINISH)(void *pContext);

/* 1 when the playback runs. 0 when one runs already, an argument is
 * missing, or the output refused (logged); the caller then still owns its
 * stream and releases it. */
int32_t StartPlayback(void *pStream, PFNPLAYPREPARE pfnPrepare, PFNPLAYSOURCE pfnSource,
                      PFNPLAYFINISH pfnFinish, int32_t iSourceFrequency, int32_t iSourceChannels);
/* 0 when nothing plays, else 1 once the playback has stopped and been
 * finished. Never on the feeder thread. */
int32_t HaltPlayback(void);
int32_t PlaybackIsPlaying(void);
/* Halts and waits for the thread that stops a playback at its end. */
void PlaybackShutdown(void);

#endif
