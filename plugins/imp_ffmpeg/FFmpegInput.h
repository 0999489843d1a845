/* One opened file as FFmpeg reads it: the demuxer over our own file access
 * (no protocol or nested file is ever opened), its first decodable audio
 * stream and that stream's decoder. Every call runs under a deadline that
 * the interrupt callback and the loops check, so a damaged file cannot keep
 * a call busy for ever. */
#ifndef FFMPEG_INPUT_H
#define FFMPEG_INPUT_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

/* Time limit of one plugin call. */
class Deadline {
public:
    void Start(std::chrono::milliseconds Budget)
    {
        m_End = std::chrono::steady_clock::now() + Budget;
    }
    bool Passed() const { return std::chrono::steady_clock::now() > m_End; }

private:
    std::chrono::steady_clock::time_point m_End = std::chrono::steady_clock::time_point::max();
};

class FFmpegInput {
public:
    FFmpegInput() = default;
    ~FFmpegInput();
    FFmpegInput(const FFmpegInput &) = delete;
    FFmpegInput &operator=(const FFmpegInput &) = delete;

    /* Opens the file, finds its first audio stream with a decoder and opens
     * the decoder; false with the reason otherwise. Content that FFmpeg
     * recognises only with a low probe score is refused, so that bytes of
     * no known format stay with the raw import. */
    bool Open(const std::string &strPath, Deadline *pDeadline, std::string *pstrReason);

    /* The next packet of the audio stream (pPacket refilled); false at the
     * end of the file or on a read error. */
    bool ReadPacket(AVPacket *pPacket);

    /* Demuxer seek to the packet at or before timestamp i64Ts of the audio
     * stream; the decoder is flushed. */
    bool SeekBefore(int64_t i64Ts);
    /* Demuxer seek to a file position (raw streams, whose timestamps after
     * a seek are estimates); the decoder is flushed. */
    bool SeekToByte(int64_t i64Pos);

    AVFormatContext *Format() const { return m_pFormat; }
    AVStream *Stream() const { return m_pStream; }
    AVCodecContext *Decoder() const { return m_pDecoder; }

private:
    static int ReadFile(void *pOpaque, uint8_t *pbBuffer, int cbBuffer);
    static int64_t SeekFile(void *pOpaque, int64_t i64Offset, int iWhence);
    static int Interrupt(void *pOpaque);

    bool OpenDemuxer(const std::string &strPath, std::string *pstrReason);
    bool OpenDecoder(std::string *pstrReason);

    FILE *m_pFile = nullptr;
    AVIOContext *m_pIO = nullptr;
    AVFormatContext *m_pFormat = nullptr;
    AVStream *m_pStream = nullptr;
    AVCodecContext *m_pDecoder = nullptr;
    Deadline *m_pDeadline = nullptr;
};

/* FFmpeg's error text for a result code. */
std::string FFmpegErrorText(int iError);

#endif
