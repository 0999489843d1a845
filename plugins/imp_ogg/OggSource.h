/* The decoded stream of one Ogg Vorbis file: 16-bit signed little-endian
 * interleaved frames, exactly as many as the stream decodes to. */
#ifndef OGG_SOURCE_H
#define OGG_SOURCE_H

#include <cstdint>
#include <cstdio>
#include <memory>

#include <vorbis/vorbisfile.h>

#include "VukoOggCheck.h"

class OggSource {
public:
    ~OggSource();

    /* Decodes the file open on fd (taken over), whose Vorbis headers passed
     * the checks of Scan. The length is the granule positions' when they
     * agree with the packets, else what a sequential decode delivers, and
     * then the decoder never seeks in the file. NULL when libvorbisfile
     * refuses the file. */
    static std::unique_ptr<OggSource> Open(int fd, const VukoOggScan &Scan);

    vorbis_info *Info() { return ov_info(&m_Decoder, -1); }
    vorbis_comment *Comments() { return ov_comment(&m_Decoder, -1); }
    int32_t Channels() const { return m_iChannels; }
    int64_t Frames() const { return m_i64Frames; }
    bool FromGranules() const { return m_bSeekable; }

    /* Frame position; beyond the end gives the end. */
    int64_t SetPosition(int64_t i64Frame);
    int64_t Position() const { return m_i64Position; }
    /* Up to cbBytes of whole frames from the position on (frames that the
     * decoder cannot give read as silence); the bytes stored. */
    int64_t Read(uint8_t *pbBuffer, int64_t cbBytes);
    /* Frames read as silence so far. */
    int64_t SilentFrames() const { return m_i64SilentFrames; }

private:
    OggSource() = default;
    bool StartDecoder(bool bSeekable);
    void StopDecoder();
    bool MoveDecoderTo(int64_t i64Frame);
    /* Decodes up to cbBytes (whole frames) into pbBuffer, or discards them
     * when pbBuffer is NULL; 0 at the end or at damage the decoder cannot
     * pass. */
    int64_t Decode(uint8_t *pbBuffer, int64_t cbBytes);
    int64_t CountFrames();

    int m_fd = -1;
    OggVorbis_File m_Decoder{};
    bool m_bDecoderOpen = false;
    bool m_bSeekable = false;
    bool m_bDecoderEnded = false;
    int32_t m_iChannels = 0;
    int64_t m_i64FrameBytes = 0;
    int64_t m_i64Frames = 0;
    int64_t m_i64Position = 0;
    int64_t m_i64DecoderFrame = 0;
    int64_t m_i64SilentFrames = 0;
};

/* Whether libvorbisfile takes the file open on fd for Ogg Vorbis (reads
 * its headers, decodes nothing). The descriptor stays open. */
bool VorbisTakesHeaders(int fd);

/* A read-only descriptor of a regular file, opened without blocking on a
 * FIFO; -1 when the name is no regular file or cannot be opened. */
int OpenRegularFile(const char *pchPath);

#endif
