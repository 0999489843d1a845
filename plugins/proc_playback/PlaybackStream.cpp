/*
 * Turns source channels into interleaved PCM, one buffer per call of Fill. Each call works out
 * which source samples its frames need, fetches them channel by channel, mixes them onto the
 * output channels and stores the clipped result. Reset must come first; after that the phase and
 * at most one sample per channel link one call to the next.
 */
#include "PlaybackStream.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "VukoLog.h"

namespace {

// Clips the sum to 32 bits, keeps the top iBits and writes them lowest byte first. A sum of
// 3000000000 is clipped to 2147483647 and gives 32767 at 16 bits. Samples of 8 bits are unsigned,
// so 0 is stored as 128.
void StoreSample(int64_t i64Sum, int32_t iBits, uint8_t *pDst)
{
    const int64_t i64Clipped = std::clamp<int64_t>(i64Sum, INT32_MIN, INT32_MAX);
    int32_t iValue = static_cast<int32_t>(i64Clipped) >> (32 - iBits);
    if (iBits == 8)
        iValue += 128;
    const uint32_t uiValue = static_cast<uint32_t>(iValue);
    for (int32_t i = 0; i < iBits / 8; i++)
        pDst[i] = static_cast<uint8_t>(uiValue >> (8 * i));
}

/* Source index of output frame k: floor((phase + k * fs) / fo). */
int64_t SourceIndex(int64_t i64Phase, int64_t k, int64_t fs, int64_t fo)
{
    return (i64Phase + k * fs) / fo;
}

} // namespace

int32_t OutputFrameBytes(const OutputFormat &Format)
{
    return (Format.iBits + 7) / 8 * Format.iChannels;
}

void PlaybackStream::Reset(const OutputFormat &Output, int32_t iSourceFrequency,
                           int32_t iSourceChannels, PFNPLAYSOURCE pfnSource, void *pContext)
{
    m_Output = Output;
    m_iSourceFrequency = iSourceFrequency;
    m_iSourceChannels = iSourceChannels;
    m_pfnSource = pfnSource;
    m_pContext = pContext;
    m_i64Phase = 0;
    m_aCarried.assign(static_cast<size_t>(std::max(iSourceChannels, 0)), 0);
    m_abCarried.assign(static_cast<size_t>(std::max(iSourceChannels, 0)), 0);
}

int64_t PlaybackStream::Fill(int64_t i64Bytes, uint8_t *pBuffer)
{
    const int32_t w = m_Output.iBits;
    const int32_t b = (w + 7) / 8;
    const int32_t C = m_Output.iChannels;
    const int32_t S = m_iSourceChannels;
    const int64_t fs = m_iSourceFrequency;
    const int64_t fo = m_Output.iFrequency;
    if (!pBuffer || i64Bytes <= 0)
        return 0;
    // Done before the format checks, so that the early returns below leave silence too; for 8 bits
    // that is the midpoint 128.
    memset(pBuffer, w == 8 ? 128 : 0, static_cast<size_t>(i64Bytes));
    if (b <= 0 || C <= 0 || S <= 0 || fs <= 0 || fo <= 0 || !m_pfnSource)
        return 0;
    const int64_t i64Frames = i64Bytes / b / C;
    if (i64Frames <= 0)
        return 0;

    /* Samples that the frames use (m) and that they step over (consumed);
     * when rate conversion skips samples the consumed ones are fetched as
     * well, so that the next buffer starts at the right source sample. */
    const int64_t m = SourceIndex(m_i64Phase, i64Frames - 1, fs, fo) + 1;
    const int64_t i64Consumed = SourceIndex(m_i64Phase, i64Frames, fs, fo);
    // From 22050 to 44100 Hz, 5 frames give m = 3 and consumed = 2, so 3 are fetched and the last
    // is carried over. From 48000 to 16000 Hz, 4 frames give 10 and 12, so 12 are fetched. m is at
    // least 1, which leaves room for a carried sample.
    const int64_t i64Needed = std::max(m, i64Consumed);

    auto **apBuffers = static_cast<VukoSample **>(calloc(static_cast<size_t>(S), sizeof(VukoSample *)));
    if (!apBuffers) {
        VukoLog("[fnReadStream] : Out of memory allocating VukoSampleBuffers for %d channels!\n", S);
        return 0;
    }
    auto *ai64Counts = static_cast<int64_t *>(calloc(static_cast<size_t>(S), sizeof(int64_t)));
    if (!ai64Counts) {
        VukoLog("[fnReadStream] : Out of memory allocating VukoSampleBufferSizes for %d channels!\n",
                S);
        free(apBuffers);
        return 0;
    }
    for (int32_t v = 0; v < S; v++) {
        apBuffers[v] = static_cast<VukoSample *>(malloc(static_cast<size_t>(i64Needed) * sizeof(VukoSample)));
        // The count stays 0, so this channel is mixed as silence.
        if (!apBuffers[v])
            continue;
        int64_t i64Have = 0;
        if (m_abCarried[static_cast<size_t>(v)])
            apBuffers[v][i64Have++] = m_aCarried[static_cast<size_t>(v)];
        if (i64Needed > i64Have)
            i64Have += std::clamp<int64_t>(
                m_pfnSource(m_pContext, v, i64Needed - i64Have, apBuffers[v] + i64Have), 0,
                i64Needed - i64Have);
        ai64Counts[v] = i64Have;
    }

    int64_t i64AudioFrames = 0;
    const int64_t i64FrameBytes = static_cast<int64_t>(b) * C;
    for (int32_t j = 0; j < C; j++) {
        for (int64_t k = 0; k < i64Frames; k++) {
            const int64_t l = SourceIndex(m_i64Phase, k, fs, fo);
            int64_t i64Sum = 0;
            bool bAudio = false;
            // Four sources on two outputs: output 0 sums sources 0 and 2, output 1 sums 1 and 3.
            // With one source and two outputs, j % S gives source 0 to both.
            for (int32_t v = j % S; v < S; v += C) {
                if (l < ai64Counts[v]) {
                    i64Sum += apBuffers[v][l];
                    bAudio = true;
                }
            }
            // The furthest frame reached by any channel counts, so a shorter channel does not end
            // the stream for the others.
            if (bAudio)
                i64AudioFrames = std::max(i64AudioFrames, k + 1);
            StoreSample(i64Sum, w, pBuffer + k * i64FrameBytes + static_cast<int64_t>(j) * b);
        }
    }

    /* What the next buffer starts with. */
    for (int32_t v = 0; v < S; v++) {
        const bool bCarry = i64Consumed < ai64Counts[v];
        m_abCarried[static_cast<size_t>(v)] = bCarry;
        if (bCarry)
            m_aCarried[static_cast<size_t>(v)] = apBuffers[v][i64Consumed];
        free(apBuffers[v]);
    }
    // Drops the consumed whole samples and keeps the fraction: 5 * 22050 % 44100 = 22050, so the
    // next buffer's first frame uses the carried sample and its second frame a new one.
    m_i64Phase = (m_i64Phase + i64Frames * fs) % fo;
    free(ai64Counts);
    free(apBuffers);
    return i64AudioFrames * i64FrameBytes;
}
