/*
 * Turns packed PCM into an encoded audio file by passing it through a chain: swresample converts
 * it, an audio FIFO collects it, the codec takes it in frames of its own size, and libavformat
 * muxes the packets through stdio callbacks. Start builds the chain and writes the header, Write
 * may then be called repeatedly, and Finish drains each stage in order and closes the file. The
 * stages share member state, so a failed Start leaves its half-built objects for the destructor to
 * release. A failed disk write is remembered in a flag that Encode and Finish check.
 */
#include "FFmpegEncoder.h"

#include <algorithm>
#include <cerrno>
#include <climits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace {

constexpr int cbIOBuffer = 1 << 16;

const char *MuxerOf(FFmpegTarget Target)
{
    switch (Target) {
    case FFmpegTarget::ADTS:
        return "adts";
    case FFmpegTarget::OggOpus:
        return "ogg";
    default:
        return "ipod"; /* MPEG-4 audio with the M4A brand */
    }
}

const AVCodec *CodecOf(FFmpegTarget Target)
{
    if (Target != FFmpegTarget::OggOpus)
        return avcodec_find_encoder_by_name("aac");
    // Prefers libopus and falls back to whatever Opus encoder this FFmpeg build has; the result is
    // null when there is none, which OpenCodec reports.
    const AVCodec *pCodec = avcodec_find_encoder_by_name("libopus");
    return pCodec ? pCodec : avcodec_find_encoder(AV_CODEC_ID_OPUS);
}

/* The input rate when the codec takes it, else the next higher rate it
 * takes (the highest when none is higher). */
int ChooseRate(const AVCodec *pCodec, int iRate)
{
    if (!pCodec->supported_samplerates)
        return iRate;
    // iBest stays 0 until a higher rate is found. With 48000, 24000, 16000, 12000 and 8000 on
    // offer, 22050 gives 24000, 44100 gives 48000, and 96000 gives the highest, 48000.
    int iBest = 0, iHighest = 0;
    for (const int *p = pCodec->supported_samplerates; *p; p++) {
        if (*p == iRate)
            return iRate;
        if (*p > iRate && (iBest == 0 || *p < iBest))
            iBest = *p;
        iHighest = std::max(iHighest, *p);
    }
    return iBest ? iBest : iHighest;
}

AVSampleFormat ChooseSampleFormat(const AVCodec *pCodec)
{
    // Takes the first float format in the codec's list, interleaved or planar, and the codec's
    // first format if it has no float one.
    if (!pCodec->sample_fmts)
        return AV_SAMPLE_FMT_FLTP;
    for (const AVSampleFormat *p = pCodec->sample_fmts; *p != AV_SAMPLE_FMT_NONE; p++)
        if (*p == AV_SAMPLE_FMT_FLT || *p == AV_SAMPLE_FMT_FLTP)
            return *p;
    return pCodec->sample_fmts[0];
}

AVSampleFormat PcmSampleFormat(const FFmpegPcmFormat &Pcm)
{
    if (Pcm.iBits == 8)
        return AV_SAMPLE_FMT_U8;
    // 24-bit input also maps to S32, because Convert widens it to 32 bits before swresample sees
    // it.
    return Pcm.iBits == 16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S32;
}

std::string ErrorText(int iError)
{
    char achText[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(iError, achText, sizeof achText);
    return achText;
}

} // namespace

FFmpegEncoder::~FFmpegEncoder()
{
    av_packet_free(&m_pPacket);
    av_frame_free(&m_pFrame);
    if (m_pFifo)
        av_audio_fifo_free(m_pFifo);
    swr_free(&m_pSwr);
    avcodec_free_context(&m_pCodec);
    avformat_free_context(m_pFormat);
    // avio_context_free leaves the buffer alone, so it is freed first, and through the context,
    // since libavformat may have replaced the one Start allocated.
    if (m_pIO) {
        av_freep(&m_pIO->buffer);
        avio_context_free(&m_pIO);
    }
    // Still open only when Finish did not get as far as closing it.
    if (m_pFile)
        fclose(m_pFile);
}

int FFmpegEncoder::WriteFile(void *pOpaque, uint8_t *pbBuffer, int cbBuffer)
{
    auto *pThis = static_cast<FFmpegEncoder *>(pOpaque);
    // avio buffers its output, so a short write can surface in a later call than the one that
    // caused it; the flag keeps it known until Finish.
    if (fwrite(pbBuffer, 1, (size_t)cbBuffer, pThis->m_pFile) != (size_t)cbBuffer) {
        pThis->m_bWriteFailed = true;
        return AVERROR(EIO);
    }
    return cbBuffer;
}

int64_t FFmpegEncoder::SeekFile(void *pOpaque, int64_t i64Offset, int iWhence)
{
    FILE *pFile = static_cast<FFmpegEncoder *>(pOpaque)->m_pFile;
    // With no size given, libavformat finds it by seeking to the end instead.
    if (iWhence == AVSEEK_SIZE)
        return -1;
    // AVSEEK_FORCE is masked out because fseeko knows only the plain whence values.
    if (fseeko(pFile, (off_t)i64Offset, iWhence & ~AVSEEK_FORCE) != 0)
        return AVERROR(errno);
    return (int64_t)ftello(pFile);
}

bool FFmpegEncoder::OpenCodec(const FFmpegPcmFormat &Pcm, const FFmpegEncoderSettings &Settings,
                              std::string *pstrReason)
{
    const AVCodec *pCodec = CodecOf(Settings.Target);
    m_pCodec = pCodec ? avcodec_alloc_context3(pCodec) : nullptr;
    if (!m_pCodec) {
        *pstrReason = "This FFmpeg has no encoder for the format.";
        return false;
    }
    m_pCodec->sample_rate = ChooseRate(pCodec, Pcm.iRate);
    m_pCodec->sample_fmt = ChooseSampleFormat(pCodec);
    av_channel_layout_default(&m_pCodec->ch_layout, Pcm.iChannels);
    m_pCodec->bit_rate = Settings.iBitrate;
    // One tick is one sample at the encoder's rate, so EncodeFifo can count pts in samples.
    m_pCodec->time_base = AVRational{1, m_pCodec->sample_rate};
    m_pCodec->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL; /* FFmpeg's own Opus */
    // Muxers with this flag want the codec's setup data in the file header rather than in the
    // packets, and the codec must know that before it is opened.
    if (m_pFormat->oformat->flags & AVFMT_GLOBALHEADER)
        m_pCodec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int rc = avcodec_open2(m_pCodec, pCodec, nullptr);
    if (rc < 0) {
        *pstrReason = "The encoder does not take " + std::to_string(Pcm.iChannels) +
                      " channels at " + std::to_string(Pcm.iRate) + " Hz and " +
                      std::to_string(Settings.iBitrate) + " bit/s: " + ErrorText(rc);
        return false;
    }
    // The stream comes after avcodec_open2 because only the opened codec has the extradata and
    // frame size that are copied here.
    m_pStream = avformat_new_stream(m_pFormat, nullptr);
    if (!m_pStream || avcodec_parameters_from_context(m_pStream->codecpar, m_pCodec) < 0) {
        *pstrReason = "Out of memory!";
        return false;
    }
    m_pStream->time_base = m_pCodec->time_base;
    return true;
}

bool FFmpegEncoder::OpenConverter(const FFmpegPcmFormat &Pcm, std::string *pstrReason)
{
    AVChannelLayout Layout;
    av_channel_layout_default(&Layout, Pcm.iChannels);
    int rc = swr_alloc_set_opts2(&m_pSwr, &m_pCodec->ch_layout, m_pCodec->sample_fmt,
                                 m_pCodec->sample_rate, &Layout, PcmSampleFormat(Pcm), Pcm.iRate,
                                 0, nullptr);
    av_channel_layout_uninit(&Layout);
    if (rc < 0 || swr_init(m_pSwr) < 0) {
        *pstrReason = "FFmpeg cannot convert the samples for the encoder.";
        return false;
    }
    // A frame_size of 0 means the codec takes frames of any length; 1024 is used then, as in
    // EncodeFifo. The FIFO's four frames are just a starting size, since av_audio_fifo_write
    // enlarges it when needed.
    const int iFrameSize = m_pCodec->frame_size > 0 ? m_pCodec->frame_size : 1024;
    m_pFifo = av_audio_fifo_alloc(m_pCodec->sample_fmt, Pcm.iChannels, 4 * iFrameSize);
    m_pFrame = av_frame_alloc();
    m_pPacket = av_packet_alloc();
    if (!m_pFifo || !m_pFrame || !m_pPacket) {
        *pstrReason = "Out of memory!";
        return false;
    }
    return true;
}

bool FFmpegEncoder::Start(const std::string &strPath, const FFmpegPcmFormat &Pcm,
                          const FFmpegEncoderSettings &Settings, std::string *pstrReason)
{
    m_Pcm = Pcm;
    if (Pcm.iChannels <= 0 || Pcm.iRate <= 0 ||
        (Pcm.iBits != 8 && Pcm.iBits != 16 && Pcm.iBits != 24 && Pcm.iBits != 32)) {
        *pstrReason = "The format cannot be encoded.";
        return false;
    }
    if (avformat_alloc_output_context2(&m_pFormat, nullptr, MuxerOf(Settings.Target), nullptr) <
        0) {
        *pstrReason = "This FFmpeg cannot write the format.";
        return false;
    }
    if (!OpenCodec(Pcm, Settings, pstrReason) || !OpenConverter(Pcm, pstrReason))
        return false;
    // With AV_DICT_APPEND a tag that occurs twice has its second value joined to the first instead
    // of replacing it.
    for (const auto &[strTag, strValue] : Settings.aTags) {
        av_dict_set(&m_pFormat->metadata, strTag.c_str(), strValue.c_str(), AV_DICT_APPEND);
        if (Settings.Target == FFmpegTarget::OggOpus) /* Opus comments belong to the stream */
            av_dict_set(&m_pStream->metadata, strTag.c_str(), strValue.c_str(), AV_DICT_APPEND);
    }
    // Opened only after codec and converter were accepted, so settings they refuse do not truncate
    // an existing file.
    m_pFile = fopen(strPath.c_str(), "wb+");
    if (!m_pFile) {
        *pstrReason = "Could not create file!";
        return false;
    }
    uint8_t *pbBuffer = static_cast<uint8_t *>(av_malloc(cbIOBuffer));
    if (pbBuffer)
        m_pIO = avio_alloc_context(pbBuffer, cbIOBuffer, 1, this, nullptr, WriteFile, SeekFile);
    // Once the context exists it owns the buffer; until then the buffer must be freed here.
    if (!m_pIO) {
        av_free(pbBuffer);
        *pstrReason = "Out of memory!";
        return false;
    }
    m_pFormat->pb = m_pIO;
    // Tells libavformat that pb is the caller's, so it does not close it itself.
    m_pFormat->flags |= AVFMT_FLAG_CUSTOM_IO;
    int rc = avformat_write_header(m_pFormat, nullptr);
    if (rc < 0) {
        *pstrReason = "Could not write the file's header: " + ErrorText(rc);
        return false;
    }
    m_bHeaderWritten = true;
    return true;
}

bool FFmpegEncoder::Encode(AVFrame *pFrame)
{
    // A null pFrame starts the flush, after which the codec takes no more frames.
    if (avcodec_send_frame(m_pCodec, pFrame) < 0)
        return false;
    for (;;) {
        int rc = avcodec_receive_packet(m_pCodec, m_pPacket);
        // One frame may yield no packet or several. EAGAIN means the codec wants more input, EOF
        // that a flush is complete; both are success.
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return true;
        if (rc < 0)
            return false;
        // avformat_write_header may have changed the stream's time base, so it can differ from the
        // codec's.
        av_packet_rescale_ts(m_pPacket, m_pCodec->time_base, m_pStream->time_base);
        m_pPacket->stream_index = m_pStream->index;
        if (av_interleaved_write_frame(m_pFormat, m_pPacket) < 0 || m_bWriteFailed)
            return false;
    }
}

/* Encodes whole codec frames from the buffer; with bFinal also the rest. */
bool FFmpegEncoder::EncodeFifo(bool bFinal)
{
    const int iFrameSize = m_pCodec->frame_size > 0 ? m_pCodec->frame_size : 1024;
    const bool bSmallLast = m_pCodec->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME;
    while (av_audio_fifo_size(m_pFifo) >= iFrameSize ||
           (bFinal && av_audio_fifo_size(m_pFifo) > 0)) {
        const int iAvailable = std::min(av_audio_fifo_size(m_pFifo), iFrameSize);
        // The codec may still hold the previous buffer, so each round drops this reference and
        // gets a fresh one.
        av_frame_unref(m_pFrame);
        // With 300 samples left and a frame size of 1024, a codec that takes a short last frame
        // gets 300; another gets 1024, of which the last 724 remain the silence filled in below.
        m_pFrame->nb_samples = bSmallLast ? iAvailable : iFrameSize;
        m_pFrame->format = m_pCodec->sample_fmt;
        m_pFrame->sample_rate = m_pCodec->sample_rate;
        if (av_channel_layout_copy(&m_pFrame->ch_layout, &m_pCodec->ch_layout) < 0 ||
            av_frame_get_buffer(m_pFrame, 0) < 0)
            return false;
        av_samples_set_silence(m_pFrame->extended_data, 0, m_pFrame->nb_samples,
                               m_Pcm.iChannels, m_pCodec->sample_fmt);
        if (av_audio_fifo_read(m_pFifo, (void **)m_pFrame->extended_data, iAvailable) !=
            iAvailable)
            return false;
        m_pFrame->pts = m_i64NextPts;
        m_i64NextPts += m_pFrame->nb_samples;
        if (!Encode(m_pFrame))
            return false;
    }
    return true;
}

bool FFmpegEncoder::Convert(const uint8_t *pbData, int64_t i64Frames)
{
    const uint8_t *pbIn = pbData;
    if (m_Pcm.iBits == 24) { /* swresample has no packed 24-bit format */
        const size_t cSamples = (size_t)i64Frames * m_Pcm.iChannels;
        m_aWide.resize(cSamples);
        for (size_t i = 0; i < cSamples; i++) {
            // The low byte comes first and the value is shifted to the top of the word, so the
            // sign lands in bit 31: bytes 56 34 12 (hex) become 0x12345600.
            const uint8_t *p = pbData + 3 * i;
            m_aWide[i] = (int32_t)(((uint32_t)p[0] << 8) | ((uint32_t)p[1] << 16) |
                                 ((uint32_t)p[2] << 24));
        }
        pbIn = reinterpret_cast<const uint8_t *>(m_aWide.data());
    }
    const int iIn = (int)i64Frames;
    // An upper bound that includes samples the resampler still holds; iGot below is the real
    // count.
    const int iOut = swr_get_out_samples(m_pSwr, iIn);
    if (iOut < 0)
        return false;
    uint8_t **apbOut = nullptr;
    if (av_samples_alloc_array_and_samples(&apbOut, nullptr, m_Pcm.iChannels, std::max(iOut, 1),
                                           m_pCodec->sample_fmt, 0) < 0)
        return false;
    const uint8_t *apbIn[1] = {pbIn};
    // Null pbData, as Finish passes it, drains the resampler's remaining samples.
    int iGot = swr_convert(m_pSwr, apbOut, iOut, pbData ? apbIn : nullptr, pbData ? iIn : 0);
    bool bOk = iGot >= 0 && av_audio_fifo_write(m_pFifo, (void **)apbOut, iGot) == iGot;
    // The samples of all planes are one allocation, freed through the first pointer.
    av_freep(&apbOut[0]);
    av_freep(&apbOut);
    return bOk;
}

bool FFmpegEncoder::Write(const uint8_t *pbData, int64_t i64Frames)
{
    if (!m_bHeaderWritten || m_bFinished)
        return false;
    // Steps of 65536 frames keep counts within int and buffers small: 150000 frames go as 65536,
    // 65536 and 18928.
    const int64_t i64Step = 1 << 16;
    for (int64_t i64Done = 0; i64Done < i64Frames; i64Done += i64Step) {
        const int64_t n = std::min(i64Step, i64Frames - i64Done);
        if (!Convert(pbData + i64Done * m_Pcm.iChannels * (m_Pcm.iBits / 8), n) ||
            !EncodeFifo(false))
            return false;
    }
    return true;
}

bool FFmpegEncoder::Finish()
{
    if (!m_bHeaderWritten || m_bFinished)
        return false;
    // Set before any work, so a failed Finish cannot be repeated either.
    m_bFinished = true;
    // The order follows the data: the resampler's rest goes into the FIFO, the FIFO's into the
    // codec, then the codec is flushed.
    bool bOk = Convert(nullptr, 0) && EncodeFifo(true) && Encode(nullptr);
    if (av_write_trailer(m_pFormat) < 0)
        bOk = false;
    // Pushes avio's buffer through WriteFile, so it must come before m_bWriteFailed is read.
    avio_flush(m_pIO);
    if (m_bWriteFailed || fflush(m_pFile) != 0)
        bOk = false;
    // fclose can be the first to report a write error; the pointer is cleared so the destructor
    // does not close again.
    if (fclose(m_pFile) != 0)
        bOk = false;
    m_pFile = nullptr;
    return bOk;
}
