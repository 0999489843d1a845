/* The audio output device of the platform layer (libvukoplatform.so), over
 * SDL2 audio: the list of output devices, a device opened in one PCM format,
 * a ring of N buffers of S bytes that the caller fills and hands over one at
 * a time, a completion call for every buffer that has been played, and stop
 * and close.
 *
 * Device numbers: 0 is the system's default output device, 1 to n the
 * devices that the audio system lists (n from VukoAudioQueryDeviceCount).
 * Samples are little-endian PCM, interleaved frames, unsigned with offset
 * 128 for 8 bits and signed for 16, 24 (three bytes) and 32 bits.
 *
 * Every function may be called from any thread; the completion function is
 * called on the device's own thread and must neither block nor call back
 * into this layer. Functions return VUKO_AUDIO_OK (0) or an error code; an
 * error text (SDL's or the layer's own) goes into pchError when given. */
#ifndef VUKO_AUDIO_H
#define VUKO_AUDIO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VukoAudioDeviceRec *HAUDIO;

#define VUKO_AUDIO_OK 0
#define VUKO_AUDIO_ERROR_NO_SYSTEM 1 /* no audio driver could be started */
#define VUKO_AUDIO_ERROR_NO_DEVICE 2 /* there is no device with that number */
#define VUKO_AUDIO_ERROR_FORMAT 3    /* the device cannot play the format */
#define VUKO_AUDIO_ERROR_BUFFERS 4   /* the ring cannot be made (memory, sizes) */
#define VUKO_AUDIO_ERROR_STATE 5     /* wrong handle, order of calls or buffer */

/* The name of the audio driver that output goes through ("pulseaudio",
 * "alsa", "pipewire", "disk", ...). 1 with the name, 0 when no driver can be
 * started. */
int32_t VukoAudioQueryDriverName(char *pchBuffer, size_t cbBuffer);

/* Lists the output devices: pfnDevice is called for device 0 and then for
 * every listed device that has a name, with its number, its name and the
 * driver that reaches it; for device 0 the name is the default device's
 * name when the driver tells it, else "system output". Returns the number n
 * of listed devices (numbers 1 to n), or -1 when no audio driver can be
 * started (then nothing is called). */
typedef void (*PFNVUKOAUDIODEVICE)(int32_t iDevice, const char *pchName, const char *pchDriver,
                                   void *pUser);
int32_t VukoAudioEnumerateDevices(PFNVUKOAUDIODEVICE pfnDevice, void *pUser);

/* Opens device iDevice: starts the audio driver and finds the device. */
int32_t VukoAudioOpen(int32_t iDevice, HAUDIO *phAudio, char *pchError, size_t cbError);

/* Called once for every buffer that has been played, in the order the
 * buffers were written; a buffer counts as played once the device has
 * asked for the audio that follows it. */
typedef void (*PFNVUKOAUDIODONE)(HAUDIO hAudio, int32_t iBuffer, void *pUser);

/* Sets the device up for one format (bits 8, 16, 24 or 32, channels 1 to 8
 * as the driver allows, any frequency the driver can convert from).
 * VUKO_AUDIO_ERROR_FORMAT with the reason when the device cannot play it.
 * The device starts paused and begins to play with the first write. */
int32_t VukoAudioSetFormat(HAUDIO hAudio, int32_t iFrequency, int32_t iBits, int32_t iChannels,
                           PFNVUKOAUDIODONE pfnDone, void *pUser, char *pchError,
                           size_t cbError);

/* The ring: iNumBuffers buffers of iBufferSize bytes each, rounded down to
 * whole frames of the format, cleared to zero bytes. The number and size
 * actually made are reported (the size is 0 when a buffer cannot hold one
 * frame; the result is then VUKO_AUDIO_ERROR_BUFFERS). */
int32_t VukoAudioAllocateBuffers(HAUDIO hAudio, int32_t iNumBuffers, int32_t iBufferSize,
                                 int32_t *piNumBuffers, int32_t *piBufferSize);
/* The memory of buffer iBuffer (NULL for a wrong number). */
void *VukoAudioQueryBuffer(HAUDIO hAudio, int32_t iBuffer);

/* Hands buffer iBuffer over to the device, which plays it whole after the
 * buffers handed over before it; the caller leaves it alone until its
 * completion. VUKO_AUDIO_ERROR_STATE for a wrong number, a buffer that is
 * already handed over, or a stopped device. */
int32_t VukoAudioWrite(HAUDIO hAudio, int32_t iBuffer);

/* Stops playing; returns after the device's thread has let go, so no
 * completion comes after it. Buffers still handed over are dropped. */
int32_t VukoAudioStop(HAUDIO hAudio);
/* Frees the ring (stops first when needed). */
int32_t VukoAudioFreeBuffers(HAUDIO hAudio);
/* Stops, frees everything and releases the audio driver; the handle is gone. */
int32_t VukoAudioClose(HAUDIO hAudio);

#ifdef __cplusplus
}
#endif

#endif
