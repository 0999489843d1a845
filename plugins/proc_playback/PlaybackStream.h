/* The stream that the output layer pulls: source channels read through a
 * sample source, spread over or summed onto the output channels (with
 * clipping), converted in rate by repeating or skipping samples, and
 * written as interleaved little-endian PCM of 8, 16, 24 or 32 bits. */
#ifndef PLAYBACK_STREAM_H
#define PLAYBACK_STREAM_H

#include <stdint.h>

#include <vector>

#include "VukoRecords.h"

/* Delivers up to i64Count samples of source channel iChannel into pBuffer,
 * continuing where the last call for that channel ended; returns the
 * number delivered (0 at the end). */
typedef int64_t (*PFNPLAYSOURCE)(void *pContext, int32_t iChannel, int64_t i64Count,
                                 VukoSample *pBuffer);

struct OutputFormat {
    int32_t iFrequency;
    int32_t iBits; /* 8, 16, 24 or 32 */
    int32_t iChannels;
};

/* Bytes of one output frame. */
int32_t OutputFrameBytes(const OutputFormat &Format);

class PlaybackStream {
public:
    PlaybackStream() = default;
    /* Starts a stream from the first sample of every source channel. */
    void Reset(const OutputFormat &Output, int32_t iSourceFrequency, int32_t iSourceChannels,
               PFNPLAYSOURCE pfnSource, void *pContext);

    /* Fills i64Bytes of the buffer: silence everywhere, audio in the whole
     * frames from the start. Returns the bytes of the frames that carry
     * audio (fewer than i64Bytes once the sources have ended). The rate
     * conversion's phase and a source sample still needed by the next
     * frame carry over to the next call, so consecutive buffers continue
     * seamlessly. */
    int64_t Fill(int64_t i64Bytes, uint8_t *pBuffer);

private:
    OutputFormat m_Output{};
    int32_t m_iSourceFrequency = 0;
    int32_t m_iSourceChannels = 0;
    PFNPLAYSOURCE m_pfnSource = nullptr;
    void *m_pContext = nullptr;
    int64_t m_i64Phase = 0; /* 0 <= phase < output frequency */
    /* Per source channel: the sample at source index 0 of the next call
     * when it was fetched already. */
    std::vector<VukoSample> m_aCarried;
    std::vector<uint8_t> m_abCarried;
};

#endif
