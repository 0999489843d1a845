/*
 * Opens one media file through FFmpeg on top of stdio callbacks and hands out the packets of a
 * single audio stream. Open runs OpenDemuxer and then OpenDecoder, which needs the stream that the
 * first one chose. ReadPacket and the two seeks work only after both succeeded. A step that fails
 * leaves what it has built in the members, and the destructor releases it. FFmpeg holds the
 * object's address for its callbacks, so the object must stay where it is while the file is open.
 */
#include "FFmpegInput.h"

#include <cerrno>
#include <sys/stat.h>

namespace {

// 65536 bytes, the size both of the allocation and of what FFmpeg is told it may fill.
constexpr int cbIOBuffer = 1 << 16;
/* A lower probe score means FFmpeg is guessing (for example MPEG audio
 * sync words found by chance in arbitrary bytes). */
constexpr int iLowestProbeScore = AVPROBE_SCORE_RETRY;
constexpr int iMostChannels = 1024;

/* Demuxers may open further files (playlists, references in a movie, image
 * sequences); an audio file opened here is read on its own. */
int RefuseNestedOpen(AVFormatContext *, AVIOContext **, const char *, int, AVDictionary **)
{
    // A negative result makes the demuxer's nested open fail; the file being read is not affected.
    return AVERROR(EPERM);
}

// Meaningful only once avformat_find_stream_info has filled codecpar. A rate or channel count of
// zero means that the stream's parameters are still unknown.
bool IsUsableAudio(const AVStream *pStream)
{
    const AVCodecParameters *pPar = pStream->codecpar;
    return pPar->codec_type == AVMEDIA_TYPE_AUDIO && avcodec_find_decoder(pPar->codec_id) &&
           pPar->ch_layout.nb_channels > 0 && pPar->ch_layout.nb_channels <= iMostChannels &&
           pPar->sample_rate > 0;
}

} // namespace

std::string FFmpegErrorText(int iError)
{
    char achText[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(iError, achText, sizeof achText);
    return achText;
}

FFmpegInput::~FFmpegInput()
{
    // Released from the top down: the demuxer may still use m_pIO, and m_pIO reads m_pFile. The
    // FFmpeg calls accept null members, so a half-opened object goes through the same steps.
    avcodec_free_context(&m_pDecoder);
    avformat_close_input(&m_pFormat); /* custom I/O: leaves m_pIO to us */
    if (m_pIO) {
        // Freed through m_pIO because FFmpeg may have replaced the buffer that OpenDemuxer
        // allocated, for instance while probing.
        av_freep(&m_pIO->buffer);
        avio_context_free(&m_pIO);
    }
    if (m_pFile)
        fclose(m_pFile);
}

int FFmpegInput::ReadFile(void *pOpaque, uint8_t *pbBuffer, int cbBuffer)
{
    FILE *pFile = static_cast<FFmpegInput *>(pOpaque)->m_pFile;
    size_t cbRead = fread(pbBuffer, 1, (size_t)cbBuffer, pFile);
    // A short read is passed on as it is; the end or the error behind it is reported by the next
    // call, when fread gives nothing.
    if (cbRead > 0)
        return (int)cbRead;
    return ferror(pFile) ? AVERROR(EIO) : AVERROR_EOF;
}

int64_t FFmpegInput::SeekFile(void *pOpaque, int64_t i64Offset, int iWhence)
{
    FILE *pFile = static_cast<FFmpegInput *>(pOpaque)->m_pFile;
    // FFmpeg asks for the file size this way; the read position must not move.
    if (iWhence == AVSEEK_SIZE) {
        struct stat st;
        return fstat(fileno(pFile), &st) == 0 ? (int64_t)st.st_size : AVERROR(errno);
    }
    // AVSEEK_FORCE is a flag added to the origin, and fseeko would reject the combined value.
    iWhence &= ~AVSEEK_FORCE;
    if (fseeko(pFile, (off_t)i64Offset, iWhence) != 0)
        return AVERROR(errno);
    return (int64_t)ftello(pFile);
}

int FFmpegInput::Interrupt(void *pOpaque)
{
    const Deadline *pDeadline = static_cast<FFmpegInput *>(pOpaque)->m_pDeadline;
    // Without a deadline nothing is interrupted. A result of 1 makes FFmpeg give up the operation
    // it is in.
    return pDeadline && pDeadline->Passed() ? 1 : 0;
}

bool FFmpegInput::OpenDemuxer(const std::string &strPath, std::string *pstrReason)
{
    m_pFile = fopen(strPath.c_str(), "rb");
    if (!m_pFile) {
        *pstrReason = "Could not open file!";
        return false;
    }
    // Must come from av_malloc, since FFmpeg may free or replace the buffer itself.
    uint8_t *pbBuffer = static_cast<uint8_t *>(av_malloc(cbIOBuffer));
    if (pbBuffer)
        m_pIO = avio_alloc_context(pbBuffer, cbIOBuffer, 0, this, ReadFile, nullptr, SeekFile);
    if (!m_pIO) {
        // Without an I/O context the buffer still belongs to this function; av_free also accepts
        // null when the buffer was what failed.
        av_free(pbBuffer);
        *pstrReason = "Out of memory!";
        return false;
    }
    const AVInputFormat *pInputFormat = nullptr;
    // Gives the score, or a negative error that fails the same comparison. The probed bytes are
    // kept in m_pIO, so the demuxer starts at the beginning of the file.
    int iScore = av_probe_input_buffer2(m_pIO, &pInputFormat, strPath.c_str(), nullptr, 0, 0);
    if (iScore < iLowestProbeScore || !pInputFormat) {
        *pstrReason = "No format that FFmpeg reads was recognised.";
        return false;
    }
    m_pFormat = avformat_alloc_context();
    if (!m_pFormat) {
        *pstrReason = "Out of memory!";
        return false;
    }
    m_pFormat->pb = m_pIO;
    m_pFormat->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The hooks have to be in place before avformat_open_input, which already reads headers.
    m_pFormat->io_open = RefuseNestedOpen;
    m_pFormat->interrupt_callback = {Interrupt, this};
    int rc = avformat_open_input(&m_pFormat, strPath.c_str(), pInputFormat, nullptr);
    if (rc < 0) { /* m_pFormat is freed and NULL */
        *pstrReason = "FFmpeg could not read the file: " + FFmpegErrorText(rc);
        return false;
    }
    // Reads some packets to fill in parameters that the headers leave open; IsUsableAudio relies
    // on them.
    rc = avformat_find_stream_info(m_pFormat, nullptr);
    if (rc < 0) {
        *pstrReason = "FFmpeg could not read the streams: " + FFmpegErrorText(rc);
        return false;
    }
    // Stops at the first match. The stream belongs to m_pFormat and is not freed separately.
    for (unsigned i = 0; i < m_pFormat->nb_streams && !m_pStream; i++)
        if (IsUsableAudio(m_pFormat->streams[i]))
            m_pStream = m_pFormat->streams[i];
    if (!m_pStream) {
        *pstrReason = "The file has no audio stream that FFmpeg can decode.";
        return false;
    }
    // Lets the demuxer skip the other streams' data. ReadPacket still compares the stream index,
    // as discarding is only a request.
    for (unsigned i = 0; i < m_pFormat->nb_streams; i++)
        if (m_pFormat->streams[i] != m_pStream)
            m_pFormat->streams[i]->discard = AVDISCARD_ALL;
    return true;
}

bool FFmpegInput::OpenDecoder(std::string *pstrReason)
{
    const AVCodec *pCodec = avcodec_find_decoder(m_pStream->codecpar->codec_id);
    m_pDecoder = pCodec ? avcodec_alloc_context3(pCodec) : nullptr;
    if (!m_pDecoder || avcodec_parameters_to_context(m_pDecoder, m_pStream->codecpar) < 0) {
        *pstrReason = "Out of memory!";
        return false;
    }
    // Gives the decoder the unit of the packet timestamps; set before avcodec_open2.
    m_pDecoder->pkt_timebase = m_pStream->time_base;
    // Frame threading would hold back output by a frame for each extra thread, while FFmpegAudio
    // ties every packet to the frames it gives.
    m_pDecoder->thread_count = 1;
    int rc = avcodec_open2(m_pDecoder, pCodec, nullptr);
    if (rc < 0) {
        *pstrReason = "FFmpeg could not start the decoder: " + FFmpegErrorText(rc);
        return false;
    }
    return true;
}

bool FFmpegInput::Open(const std::string &strPath, Deadline *pDeadline, std::string *pstrReason)
{
    // Only the pointer is kept, so the deadline must outlive this object. It is set first because
    // the interrupt callback reads it during OpenDemuxer.
    m_pDeadline = pDeadline;
    return OpenDemuxer(strPath, pstrReason) && OpenDecoder(pstrReason);
}

bool FFmpegInput::ReadPacket(AVPacket *pPacket)
{
    for (;;) {
        av_packet_unref(pPacket);
        // Checked for each packet, those of other streams included. The caller gets the same false
        // as at the end of the file and has to ask the deadline to tell them apart.
        if (m_pDeadline && m_pDeadline->Passed())
            return false;
        if (av_read_frame(m_pFormat, pPacket) < 0)
            return false;
        if (pPacket->stream_index == m_pStream->index)
            return true;
    }
}

bool FFmpegInput::SeekToByte(int64_t i64Pos)
{
    if ((m_pFormat->iformat->flags & AVFMT_NO_BYTE_SEEK) ||
        av_seek_frame(m_pFormat, m_pStream->index, i64Pos, AVSEEK_FLAG_BYTE) < 0)
        return false;
    // Flushed only after the demuxer has moved, so a refused seek leaves the decoder's state as it
    // was.
    avcodec_flush_buffers(m_pDecoder);
    return true;
}

bool FFmpegInput::SeekBefore(int64_t i64Ts)
{
    // i64Ts counts in the time base of m_pStream, because its index is passed along.
    if (av_seek_frame(m_pFormat, m_pStream->index, i64Ts, AVSEEK_FLAG_BACKWARD) < 0)
        return false;
    avcodec_flush_buffers(m_pDecoder);
    return true;
}
