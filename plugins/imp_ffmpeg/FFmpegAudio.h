/* The decoded audio stream of a file as the host reads it: packed frames of
 * integer samples (16, 24 or 32 bits, least significant byte first),
 * addressed by byte position.
 *
 * Opening for real decodes the stream once and keeps an index: for every
 * packet its timestamp, file position and the position of its first output
 * frame. So the length is the exact number of frames that a decode from the
 * start gives, and a seek goes to a packet some way before the target
 * (FFmpeg's seek, the landing packet found in the index by its timestamp),
 * decodes and discards up to the target. Each packet always yields exactly
 * its indexed number of frames: a packet that does not decode, or decodes
 * to a different format, gives silence for its span. */
#ifndef FFMPEG_AUDIO_H
#define FFMPEG_AUDIO_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FFmpegInput.h"

struct SwrContext;

struct FFmpegAudioFormat {
    int32_t iRate = 0;
    int32_t iChannels = 0;
    int32_t iBits = 0; /* 16, 24 or 32 */
};

class FFmpegAudio {
public:
    FFmpegAudio();
    ~FFmpegAudio();
    FFmpegAudio(const FFmpegAudio &) = delete;
    FFmpegAudio &operator=(const FFmpegAudio &) = delete;

    /* bIndex false (test open): the format from the first decoded frame
     * only; no length, no reading. */
    bool Open(const std::string &strPath, bool bIndex, std::string *pstrReason);

    const FFmpegAudioFormat &Format() const { return m_Format; }
    int64_t FrameBytes() const { return (int64_t)m_Format.iChannels * (m_Format.iBits / 8); }
    int64_t Frames() const { return m_aIndex.empty() ? 0 : m_aIndex.back().i64First; }
    int64_t Bytes() const { return Frames() * FrameBytes(); }
    /* The container and stream as FFmpeg read them (tags, names). */
    const FFmpegInput &Input() const { return *m_pInput; }

    /* Byte positions 0 .. Bytes(); false when the position cannot be
     * reached. */
    bool Seek(int64_t i64BytePos);
    int64_t Tell() const { return m_i64Pos; }
    /* Bytes placed, fewer at the end or when the call's budget ran out. */
    int64_t Read(uint8_t *pbBuffer, int64_t cbWanted);

private:
    struct PacketEntry {
        int64_t i64Ts;    /* pts, else dts */
        int64_t i64Pos;   /* file position, -1 when unknown */
        int64_t i64First; /* output frame of its first sample */
        bool bDamaged;
        bool bMissing = false; /* a gap in the timestamps: no packet to read */
    };
    /* What decoding one packet gave. */
    struct Decoded {
        bool bPacket = false;  /* a packet was read (else the input ended) */
        bool bDamaged = false; /* it did not decode cleanly */
        int64_t i64Frames = 0;
        int64_t i64Ts = AV_NOPTS_VALUE, i64Pos = -1, i64Duration = 0; /* of the packet */
        bool bTrimmed = false; /* the container trims or discards its samples */
    };

    /* What the index pass learnt of one packet. */
    struct Measured {
        int64_t i64Frames, i64Duration;
        bool bDamaged, bTrimmed;
    };

    bool StartInput(std::string *pstrReason);
    bool FirstFrameFormat(std::string *pstrReason);
    bool BuildIndex(std::string *pstrReason);
    bool MeasureByDecoding(std::vector<Measured> *paMeasured, std::string *pstrReason);
    bool MeasureByDurations(std::vector<Measured> *paMeasured);
    bool ScanPackets(std::vector<Measured> *paMeasured);
    bool DecodeHead(std::vector<Measured> *paMeasured, size_t iHead);
    bool DecodeTail(std::vector<Measured> *paMeasured, size_t iFirst);
    void FillGaps(std::vector<Measured> *paMeasured);
    bool FinishIndex(std::vector<Measured> *paMeasured, std::string *pstrReason);
    void DecodeNext(std::vector<uint8_t> *pabOut, Decoded *pResult);
    void ReceiveFrames(std::vector<uint8_t> *pabOut, Decoded *pResult);
    void Drain(std::vector<uint8_t> *pabOut, Decoded *pResult);
    bool AcceptFrame(const AVFrame *pFrame);
    bool TakeFormat(const AVFrame *pFrame, std::string *pstrReason);
    bool Convert(const AVFrame *pFrame, std::vector<uint8_t> *pabOut);
    bool FillPending();
    bool Reposition(size_t iTarget);
    bool Restart();
    size_t PacketOfFrame(int64_t i64Frame) const;
    ptrdiff_t FindLanding(int64_t i64Ts, int64_t i64Pos) const;
    void LogDamage(size_t iPacket, int64_t i64Frames);

    std::string m_strPath;
    std::unique_ptr<FFmpegInput> m_pInput;
    Deadline m_Deadline;
    AVPacket *m_pPacket = nullptr;
    bool m_bHeldPacket = false; /* m_pPacket is the landing packet of a seek */
    AVFrame *m_pFrame = nullptr;
    SwrContext *m_pSwr = nullptr;

    /* The decoder's output that the stream is made of. */
    int m_iInFormat = -1;
    int m_iInRate = 0;
    AVChannelLayout m_InLayout = {};
    FFmpegAudioFormat m_Format;

    std::vector<PacketEntry> m_aIndex; /* packets, then one entry for the end */
    size_t m_iHeadPackets = 0;         /* seeks before these start afresh */
    int64_t m_i64Preroll = 0;          /* frames decoded before a seek target */
    size_t m_iNextPacket = 0;          /* the packet that decoding reaches next */
    size_t m_iQuietBefore = 0;         /* packets before it only prime the decoder */
    int m_iDamageLines = 0;

    std::vector<uint8_t> m_abPending; /* the frames of the packet decoded last */
    int64_t m_i64PendingPos = 0;      /* byte position of m_abPending[0] */
    int64_t m_i64Pos = 0;
    std::mutex m_mtx;
};

#endif
