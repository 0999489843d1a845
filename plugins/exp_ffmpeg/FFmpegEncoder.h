/* An audio file written with FFmpeg's libraries: the host's packed integer
 * frames converted (and resampled where the codec needs another rate),
 * encoded in frames of the codec's size and muxed into the file, which is
 * written through our own file access so that a failed write or close is
 * seen. */
#ifndef FFMPEG_ENCODER_H
#define FFMPEG_ENCODER_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

struct AVAudioFifo;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct AVStream;
struct SwrContext;

enum class FFmpegTarget { M4A, ADTS, OggOpus };

struct FFmpegEncoderSettings {
    FFmpegTarget Target = FFmpegTarget::M4A;
    int32_t iBitrate = 128000; /* bits per second */
    std::vector<std::pair<std::string, std::string>> aTags; /* FFmpeg names */
};

struct FFmpegPcmFormat {
    int32_t iRate, iChannels, iBits, iIsSigned;
};

class FFmpegEncoder {
public:
    FFmpegEncoder() = default;
    ~FFmpegEncoder();
    FFmpegEncoder(const FFmpegEncoder &) = delete;
    FFmpegEncoder &operator=(const FFmpegEncoder &) = delete;

    /* Creates the file and writes its header; false with the reason. */
    bool Start(const std::string &strPath, const FFmpegPcmFormat &Pcm,
               const FFmpegEncoderSettings &Settings, std::string *pstrReason);
    /* Whole frames of the PCM format. */
    bool Write(const uint8_t *pbData, int64_t i64Frames);
    /* Encodes what is left, completes and closes the file. */
    bool Finish();

private:
    bool OpenCodec(const FFmpegPcmFormat &Pcm, const FFmpegEncoderSettings &Settings,
                   std::string *pstrReason);
    bool OpenConverter(const FFmpegPcmFormat &Pcm, std::string *pstrReason);
    bool Convert(const uint8_t *pbData, int64_t i64Frames);
    bool EncodeFifo(bool bFinal);
    bool Encode(AVFrame *pFrame);
    static int WriteFile(void *pOpaque, uint8_t *pbBuffer, int cbBuffer);
    static int64_t SeekFile(void *pOpaque, int64_t i64Offset, int iWhence);

    FILE *m_pFile = nullptr;
    bool m_bWriteFailed = false;
    AVIOContext *m_pIO = nullptr;
    AVFormatContext *m_pFormat = nullptr;
    AVStream *m_pStream = nullptr;
    AVCodecContext *m_pCodec = nullptr;
    SwrContext *m_pSwr = nullptr;
    AVAudioFifo *m_pFifo = nullptr;
    AVFrame *m_pFrame = nullptr;
    AVPacket *m_pPacket = nullptr;
    FFmpegPcmFormat m_Pcm = {};
    std::vector<int32_t> m_aWide; /* 24-bit input widened to 32 bits */
    int64_t m_i64NextPts = 0;
    bool m_bHeaderWritten = false;
    bool m_bFinished = false;
};

#endif
