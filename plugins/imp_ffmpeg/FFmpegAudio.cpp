#include "FFmpegAudio.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "VukoLog.h"

namespace {

using namespace std::chrono_literals;

/* An open decodes the whole stream once; a read or seek gets far less. */
constexpr auto OpenBudget = 120s;
constexpr auto CallBudget = 10s;
/* Decoded samples (all channels) of one frame, and packets of one file:
 * more is damage, not audio. */
constexpr int64_t i64MostFrameSamples = 1 << 24;
constexpr size_t iMostPackets = 1 << 25;
/* The first packets are decoded to learn the format in a test open. */
constexpr int iPacketsForFormat = 500;
/* Packets at the start that may have samples trimmed by the container or
 * codec; a seek into them starts from the beginning instead. */
constexpr size_t iHeadWindow = 64;
constexpr int64_t i64LeastPreroll = 8192;
/* Packets before a seek's goal among which its landing is looked for by
 * file position. */
constexpr size_t iPositionWindow = 64;
constexpr int iMostDamageLines = 100;
/* Decoded bytes of one packet: more is a damaged header's claim. */
constexpr int64_t cbMostPacketBytes = (int64_t)1 << 25;

/* Per-seek lines only with VUKO_TRACE=1. */
bool Tracing()
{
    static const bool bTrace = [] {
        const char *pch = getenv("VUKO_TRACE");
        return pch && strcmp(pch, "1") == 0;
    }();
    return bTrace;
}

int64_t PacketTs(const AVPacket *pPacket)
{
    return pPacket->pts != AV_NOPTS_VALUE ? pPacket->pts : pPacket->dts;
}

/* The width that a decoder's sample format and raw sample size carry. */
int32_t BitsFor(int iFormat, int iRawBits)
{
    switch (av_get_packed_sample_fmt((AVSampleFormat)iFormat)) {
    case AV_SAMPLE_FMT_S16:
        return 16;
    case AV_SAMPLE_FMT_S32:
        return iRawBits > 16 && iRawBits <= 24 ? 24 : 32;
    default:
        return 32; /* float, double, 8 and 64 bits */
    }
}

} // namespace

FFmpegAudio::FFmpegAudio()
{
    m_pPacket = av_packet_alloc();
    m_pFrame = av_frame_alloc();
}

FFmpegAudio::~FFmpegAudio()
{
    av_packet_free(&m_pPacket);
    av_frame_free(&m_pFrame);
    swr_free(&m_pSwr);
    av_channel_layout_uninit(&m_InLayout);
}

bool FFmpegAudio::StartInput(std::string *pstrReason)
{
    auto pInput = std::make_unique<FFmpegInput>();
    if (!pInput->Open(m_strPath, &m_Deadline, pstrReason))
        return false;
    m_pInput = std::move(pInput);
    m_bHeldPacket = false;
    av_packet_unref(m_pPacket);
    m_iNextPacket = 0;
    return true;
}

bool FFmpegAudio::Open(const std::string &strPath, bool bIndex, std::string *pstrReason)
{
    if (!m_pPacket || !m_pFrame) {
        *pstrReason = "Out of memory!";
        return false;
    }
    m_strPath = strPath;
    m_Deadline.Start(OpenBudget);
    if (!StartInput(pstrReason))
        return false;
    if (!bIndex)
        return FirstFrameFormat(pstrReason);
    if (!BuildIndex(pstrReason))
        return false;
    /* The index pass used up the input: reading starts afresh. */
    return StartInput(pstrReason);
}

bool FFmpegAudio::TakeFormat(const AVFrame *pFrame, std::string *pstrReason)
{
    if (pFrame->nb_samples <= 0 || pFrame->sample_rate <= 0 || pFrame->ch_layout.nb_channels <= 0)
        return false;
    const int iBits = BitsFor(pFrame->format, m_pInput->Decoder()->bits_per_raw_sample);
    const AVSampleFormat OutFormat = iBits == 16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S32;
    /* The same layout and rate on both sides: only the sample format changes. */
    AVChannelLayout *pLayout = const_cast<AVChannelLayout *>(&pFrame->ch_layout);
    if (swr_alloc_set_opts2(&m_pSwr, pLayout, OutFormat, pFrame->sample_rate, pLayout,
                            (AVSampleFormat)pFrame->format,
                            pFrame->sample_rate, 0, nullptr) < 0 ||
        swr_init(m_pSwr) < 0) {
        swr_free(&m_pSwr);
        if (pstrReason)
            *pstrReason = "FFmpeg cannot convert the decoded samples.";
        return false;
    }
    m_iInFormat = pFrame->format;
    m_iInRate = pFrame->sample_rate;
    av_channel_layout_copy(&m_InLayout, &pFrame->ch_layout);
    m_Format.iRate = pFrame->sample_rate;
    m_Format.iChannels = pFrame->ch_layout.nb_channels;
    m_Format.iBits = iBits;
    return true;
}

bool FFmpegAudio::AcceptFrame(const AVFrame *pFrame)
{
    if (m_iInFormat < 0 && !TakeFormat(pFrame, nullptr))
        return false;
    return pFrame->format == m_iInFormat && pFrame->sample_rate == m_iInRate &&
           av_channel_layout_compare(&pFrame->ch_layout, &m_InLayout) == 0 &&
           pFrame->nb_samples > 0 &&
           (int64_t)pFrame->nb_samples * m_Format.iChannels <= i64MostFrameSamples;
}

bool FFmpegAudio::Convert(const AVFrame *pFrame, std::vector<uint8_t> *pabOut)
{
    const int n = pFrame->nb_samples;
    const int iChannels = m_Format.iChannels;
    const size_t cbOld = pabOut->size();
    const int cbWord = m_Format.iBits == 16 ? 2 : 4;
    pabOut->resize(cbOld + (size_t)n * iChannels * cbWord);
    uint8_t *pbOut = pabOut->data() + cbOld;
    if (swr_convert(m_pSwr, &pbOut, n, (const uint8_t **)pFrame->extended_data, n) != n) {
        pabOut->resize(cbOld);
        return false;
    }
    if (m_Format.iBits == 24) { /* the upper three bytes of each 32-bit word */
        const size_t cSamples = (size_t)n * iChannels;
        for (size_t i = 0; i < cSamples; i++)
            memmove(pbOut + 3 * i, pbOut + 4 * i + 1, 3);
        pabOut->resize(cbOld + cSamples * 3);
    }
    return true;
}

void FFmpegAudio::ReceiveFrames(std::vector<uint8_t> *pabOut, Decoded *pResult)
{
    AVCodecContext *pDecoder = m_pInput->Decoder();
    for (;;) {
        int rc = avcodec_receive_frame(pDecoder, m_pFrame);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return;
        if (rc < 0) {
            pResult->bDamaged = true;
            return;
        }
        if (!AcceptFrame(m_pFrame) ||
            (pabOut && (int64_t)pabOut->size() > cbMostPacketBytes))
            pResult->bDamaged = true;
        else if (pabOut && !Convert(m_pFrame, pabOut))
            pResult->bDamaged = true;
        else
            pResult->i64Frames += m_pFrame->nb_samples;
        av_frame_unref(m_pFrame);
        if (m_Deadline.Passed())
            return;
        if (m_Format.iChannels > 0 &&
            pResult->i64Frames > cbMostPacketBytes / 4 / m_Format.iChannels) {
            pResult->bDamaged = true; /* a packet that decodes without end */
            return;
        }
    }
}

void FFmpegAudio::Drain(std::vector<uint8_t> *pabOut, Decoded *pResult)
{
    if (avcodec_send_packet(m_pInput->Decoder(), nullptr) == 0)
        ReceiveFrames(pabOut, pResult);
}

void FFmpegAudio::DecodeNext(std::vector<uint8_t> *pabOut, Decoded *pResult)
{
    *pResult = Decoded();
    bool bPacket = m_bHeldPacket || m_pInput->ReadPacket(m_pPacket);
    m_bHeldPacket = false;
    if (!bPacket) {
        Drain(pabOut, pResult);
        return;
    }
    pResult->bPacket = true;
    pResult->i64Ts = PacketTs(m_pPacket);
    pResult->i64Pos = m_pPacket->pos;
    pResult->i64Duration = m_pPacket->duration;
    pResult->bTrimmed = (m_pPacket->flags & AV_PKT_FLAG_DISCARD) ||
                        av_packet_get_side_data(m_pPacket, AV_PKT_DATA_SKIP_SAMPLES, nullptr);
    int rc = avcodec_send_packet(m_pInput->Decoder(), m_pPacket);
    if (rc < 0 && rc != AVERROR(EAGAIN))
        pResult->bDamaged = true;
    ReceiveFrames(pabOut, pResult);
}

bool FFmpegAudio::FirstFrameFormat(std::string *pstrReason)
{
    Decoded Result;
    for (int i = 0; i < iPacketsForFormat && m_iInFormat < 0 && !m_Deadline.Passed(); i++) {
        DecodeNext(nullptr, &Result);
        if (!Result.bPacket)
            break;
    }
    if (m_iInFormat >= 0)
        return true;
    if (pstrReason->empty())
        *pstrReason = "FFmpeg decoded no audio from the file.";
    return false;
}

bool FFmpegAudio::MeasureByDecoding(std::vector<Measured> *paMeasured, std::string *pstrReason)
{
    Decoded Result;
    for (;;) {
        DecodeNext(nullptr, &Result);
        if (m_Deadline.Passed()) {
            *pstrReason = "Decoding the file took too long.";
            return false;
        }
        if (!Result.bPacket) {
            if (!paMeasured->empty())
                paMeasured->back().i64Frames += Result.i64Frames;
            return true;
        }
        if (m_aIndex.size() >= iMostPackets) {
            *pstrReason = "The file has too many packets.";
            return false;
        }
        m_aIndex.push_back({Result.i64Ts, Result.i64Pos, 0, Result.bDamaged});
        paMeasured->push_back(
            {Result.i64Frames, Result.i64Duration, Result.bDamaged, Result.bTrimmed});
    }
}

bool FFmpegAudio::ScanPackets(std::vector<Measured> *paMeasured)
{
    while (m_pInput->ReadPacket(m_pPacket)) {
        if (m_aIndex.size() >= iMostPackets || m_Deadline.Passed())
            return false;
        const bool bTrimmed = (m_pPacket->flags & AV_PKT_FLAG_DISCARD) ||
                              av_packet_get_side_data(m_pPacket, AV_PKT_DATA_SKIP_SAMPLES, nullptr);
        m_aIndex.push_back({PacketTs(m_pPacket), m_pPacket->pos, 0, false});
        paMeasured->push_back({0, m_pPacket->duration, false, bTrimmed});
    }
    return !m_Deadline.Passed();
}

/* Decodes the first packets from the start, as a decode from the start
 * does (priming and pre-skip trimmed). */
bool FFmpegAudio::DecodeHead(std::vector<Measured> *paMeasured, size_t iHead)
{
    std::string strReason;
    if (!StartInput(&strReason))
        return false;
    Decoded Result;
    for (size_t k = 0; k < iHead; k++) {
        DecodeNext(nullptr, &Result);
        if (!Result.bPacket || Result.i64Ts != m_aIndex[k].i64Ts)
            return false;
        (*paMeasured)[k].i64Frames = Result.i64Frames;
        (*paMeasured)[k].bDamaged = m_aIndex[k].bDamaged = Result.bDamaged;
    }
    return m_iInFormat >= 0 && m_iInRate == m_pInput->Stream()->codecpar->sample_rate;
}

/* Decodes the packets from iFirst to the end after a seek with preroll, so
 * the end's trimming and the decoder's last frames are counted. */
bool FFmpegAudio::DecodeTail(std::vector<Measured> *paMeasured, size_t iFirst)
{
    const size_t n = m_aIndex.size();
    const AVRational TimeBase = m_pInput->Stream()->time_base;
    size_t i = iFirst;
    for (int64_t i64Before = 0; i > 1 && (i64Before < m_i64Preroll || iFirst - i < 2); i--)
        i64Before += av_rescale_q((*paMeasured)[i - 1].i64Duration, TimeBase, AVRational{1, m_iInRate});
    if (!m_pInput->SeekBefore(m_aIndex[i].i64Ts) || !m_pInput->ReadPacket(m_pPacket))
        return false;
    const int64_t i64Landed = PacketTs(m_pPacket);
    auto it = std::lower_bound(m_aIndex.begin(), m_aIndex.end(), i64Landed,
                               [](const PacketEntry &E, int64_t t) { return E.i64Ts < t; });
    if (it == m_aIndex.end() || it->i64Ts != i64Landed || (size_t)(it - m_aIndex.begin()) > i)
        return false;
    m_bHeldPacket = true;
    Decoded Result;
    for (size_t k = (size_t)(it - m_aIndex.begin()); k < n; k++) {
        DecodeNext(nullptr, &Result);
        if (!Result.bPacket || Result.i64Ts != m_aIndex[k].i64Ts || m_Deadline.Passed())
            return false;
        if (k >= iFirst) {
            (*paMeasured)[k].i64Frames = Result.i64Frames;
            (*paMeasured)[k].bDamaged = m_aIndex[k].bDamaged = Result.bDamaged;
        }
    }
    /* A decoder without delay gives nothing more at the end of a decode
     * from the start (after a seek it may repeat a frame). */
    return true;
}

/* Without decoding the whole stream: where every packet between the first
 * and the last ones has a duration that is a whole number of samples (MP4
 * sample tables, Ogg granules, ...), those packets decode to exactly that
 * many frames; the first and last packets are decoded. False when the
 * stream does not allow it. */
bool FFmpegAudio::MeasureByDurations(std::vector<Measured> *paMeasured)
{
    constexpr size_t iTailPackets = 16;
    if (!ScanPackets(paMeasured))
        return false;
    const size_t n = m_aIndex.size();
    if (n < 4 * iHeadWindow || (m_pInput->Decoder()->codec->capabilities & AV_CODEC_CAP_DELAY))
        return false;
    const AVRational TimeBase = m_pInput->Stream()->time_base;
    const int64_t i64Rate = m_pInput->Stream()->codecpar->sample_rate;
    if (TimeBase.num <= 0 || TimeBase.den <= 0 || i64Rate <= 0)
        return false;
    const int64_t i64Longest = i64MostFrameSamples * TimeBase.den / (TimeBase.num * i64Rate);
    for (size_t k = iHeadWindow; k < n - iTailPackets; k++) {
        const Measured &M = (*paMeasured)[k];
        if (M.i64Duration <= 0 || M.bTrimmed || M.i64Duration > i64Longest ||
            (M.i64Duration * TimeBase.num * i64Rate) % TimeBase.den != 0 ||
            m_aIndex[k].i64Ts <= m_aIndex[k - 1].i64Ts)
            return false;
    }
    m_i64Preroll = std::max<int64_t>(i64LeastPreroll, m_pInput->Stream()->codecpar->seek_preroll);
    if (!DecodeHead(paMeasured, iHeadWindow) || !DecodeTail(paMeasured, n - iTailPackets))
        return false;
    for (size_t k = iHeadWindow; k < n - iTailPackets; k++) {
        Measured &M = (*paMeasured)[k];
        M.i64Frames = M.i64Duration * TimeBase.num * m_iInRate / TimeBase.den;
    }
    return true;
}

bool FFmpegAudio::BuildIndex(std::string *pstrReason)
{
    std::vector<Measured> aMeasured;
    if (!MeasureByDurations(&aMeasured)) {
        m_aIndex.clear();
        aMeasured.clear();
        if (!StartInput(pstrReason) || !MeasureByDecoding(&aMeasured, pstrReason))
            return false;
    }
    return FinishIndex(&aMeasured, pstrReason);
}

/* Packets that the demuxer dropped (an Ogg page whose checksum fails, a
 * damaged cluster) leave a gap in the timestamps: it becomes an entry of
 * its own that reads as silence, so the audio after it keeps its time. */
void FFmpegAudio::FillGaps(std::vector<Measured> *paMeasured)
{
    const AVRational TimeBase = m_pInput->Stream()->time_base;
    const int64_t i64LongestGap = av_rescale_q(10, AVRational{1, 1}, TimeBase);
    std::vector<PacketEntry> aIndex;
    std::vector<Measured> aMeasured;
    aIndex.reserve(m_aIndex.size());
    aMeasured.reserve(m_aIndex.size());
    for (size_t k = 0; k < m_aIndex.size(); k++) {
        if (k > 0) {
            const PacketEntry &Before = m_aIndex[k - 1];
            const int64_t i64Duration = (*paMeasured)[k - 1].i64Duration;
            int64_t i64Gap = 0;
            if (Before.i64Ts != AV_NOPTS_VALUE && m_aIndex[k].i64Ts != AV_NOPTS_VALUE &&
                i64Duration > 0 &&
                !__builtin_sub_overflow(m_aIndex[k].i64Ts, Before.i64Ts, &i64Gap) &&
                !__builtin_sub_overflow(i64Gap, i64Duration, &i64Gap) &&
                i64Gap > i64Duration / 2 && i64Gap <= i64LongestGap) {
                PacketEntry Gap = {Before.i64Ts + i64Duration, -1, 0, true};
                Gap.bMissing = true;
                aIndex.push_back(Gap);
                aMeasured.push_back({0, i64Gap, true, false});
            }
        }
        aIndex.push_back(m_aIndex[k]);
        aMeasured.push_back((*paMeasured)[k]);
    }
    m_aIndex.swap(aIndex);
    paMeasured->swap(aMeasured);
}

bool FFmpegAudio::FinishIndex(std::vector<Measured> *paMeasured, std::string *pstrReason)
{
    FillGaps(paMeasured);
    std::vector<Measured> &aMeasured = *paMeasured;
    const AVRational TimeBase = m_pInput->Stream()->time_base;
    /* Damage at the very end is where a file was cut short: the audio ends
     * before it, as in FFmpeg's own decode. */
    while (!m_aIndex.empty() && aMeasured.back().bDamaged) {
        m_aIndex.pop_back();
        aMeasured.pop_back();
    }
    if (m_iInFormat < 0) {
        *pstrReason = "FFmpeg decoded no audio from the file.";
        return false;
    }
    /* A damaged packet stands for as many frames as the last good packet
     * of the same duration gave, else for the span its duration gives,
     * else for as many as the packet before it. */
    int64_t i64Frame = 0, i64Typical = 0, i64GoodDuration = -1;
    bool bOrdered = true;
    for (size_t k = 0; k < m_aIndex.size(); k++) {
        Measured &M = aMeasured[k];
        const int64_t i64Nominal =
            M.i64Duration > 0 ? av_rescale_q(M.i64Duration, TimeBase, AVRational{1, m_iInRate}) : 0;
        /* Samples trimmed at the start (priming, pre-skip) are trimmed only
         * by a decode from the beginning. Durations in coarse time bases
         * differ from the frames a little. */
        if (k < iHeadWindow &&
            (M.bTrimmed || M.i64Frames == 0 || M.i64Frames < i64Nominal - i64Nominal / 8))
            m_iHeadPackets = k + 1;
        if (M.bDamaged) {
            int64_t i64Span = m_aIndex[k].bMissing              ? i64Nominal
                              : M.i64Duration == i64GoodDuration ? i64Typical
                              : i64Nominal > 0                   ? i64Nominal
                                                                 : i64Typical;
            M.i64Frames = std::clamp<int64_t>(i64Span, 0, i64MostFrameSamples);
        } else if (M.i64Frames > 0) {
            i64Typical = M.i64Frames;
            i64GoodDuration = M.i64Duration;
        }
        if (M.i64Frames > cbMostPacketBytes / FrameBytes()) {
            *pstrReason = "A packet of the stream decodes to more samples than any codec gives.";
            return false;
        }
        m_aIndex[k].i64First = i64Frame;
        if (M.bDamaged)
            LogDamage(k, M.i64Frames);
        i64Frame += M.i64Frames;
        if (m_aIndex[k].i64Ts == AV_NOPTS_VALUE || (k > 0 && m_aIndex[k].i64Ts <= m_aIndex[k - 1].i64Ts))
            bOrdered = false;
    }
    if (i64Frame == 0) {
        *pstrReason = "FFmpeg decoded no audio from the file.";
        return false;
    }
    if (i64Frame > INT64_MAX / 4 / FrameBytes()) {
        *pstrReason = "The stream is too long.";
        return false;
    }
    if (!bOrdered) /* timestamps cannot find the landing packet of a seek */
        m_iHeadPackets = m_aIndex.size();
    m_aIndex.push_back({INT64_MAX, -1, i64Frame, false});
    const AVCodecParameters *pPar = m_pInput->Stream()->codecpar;
    m_i64Preroll = std::max<int64_t>(i64LeastPreroll, pPar->seek_preroll);
    return true;
}

void FFmpegAudio::LogDamage(size_t iPacket, int64_t i64Frames)
{
    if (m_iDamageLines > iMostDamageLines)
        return;
    if (m_iDamageLines++ == iMostDamageLines) {
        VukoLog("FFmpeg Import: further damaged packets are not logged\n");
        return;
    }
    VukoLog("FFmpeg Import: damaged packet %zu at sample %" PRId64 ", %" PRId64
        " samples of silence\n",
        iPacket, m_aIndex[iPacket].i64First, i64Frames);
}

size_t FFmpegAudio::PacketOfFrame(int64_t i64Frame) const
{
    const size_t n = m_aIndex.size() - 1;
    auto it = std::upper_bound(m_aIndex.begin(), m_aIndex.begin() + (ptrdiff_t)n, i64Frame,
                               [](int64_t f, const PacketEntry &E) { return f < E.i64First; });
    return it == m_aIndex.begin() ? 0 : (size_t)(it - m_aIndex.begin()) - 1;
}

ptrdiff_t FFmpegAudio::FindLanding(int64_t i64Ts, int64_t i64Pos) const
{
    const size_t n = m_aIndex.size() - 1;
    auto it = std::lower_bound(m_aIndex.begin(), m_aIndex.begin() + (ptrdiff_t)n, i64Ts,
                               [](const PacketEntry &E, int64_t t) { return E.i64Ts < t; });
    if (it == m_aIndex.begin() + (ptrdiff_t)n || it->i64Ts != i64Ts)
        return -1;
    if (it->i64Pos >= 0 && i64Pos >= 0 && it->i64Pos != i64Pos)
        return -1;
    return it - m_aIndex.begin();
}

bool FFmpegAudio::Restart()
{
    std::string strReason;
    m_abPending.clear();
    m_i64PendingPos = 0;
    if (!StartInput(&strReason)) {
        VukoLog("FFmpeg Import: could not read the file again: %s\n", strReason.c_str());
        return false;
    }
    return true;
}

/* Puts decoding at a packet at least the preroll before packet iTarget. */
bool FFmpegAudio::Reposition(size_t iTarget)
{
    m_abPending.clear();
    m_i64PendingPos = 0;
    m_iQuietBefore = iTarget;
    const int64_t i64Goal = m_aIndex[iTarget].i64First;
    size_t i = iTarget;
    while (i > 0 && (i64Goal - m_aIndex[i].i64First < m_i64Preroll || iTarget - i < 2))
        i--;
    /* A flushed decoder is not a fresh one (AAC's noise substitution keeps
     * its random state): the beginning is decoded by a new decoder. */
    if (i == 0 || i < m_iHeadPackets) {
        if (Tracing())
            VukoLog("FFmpeg Import: decoding from the start for packet %zu\n", iTarget);
        return Restart();
    }
    if (m_pInput->SeekBefore(m_aIndex[i].i64Ts) && m_pInput->ReadPacket(m_pPacket)) {
        ptrdiff_t k = FindLanding(PacketTs(m_pPacket), m_pPacket->pos);
        if (k >= 0 && (size_t)k <= i) {
            m_bHeldPacket = true;
            m_iNextPacket = (size_t)k;
            if (Tracing())
                VukoLog("FFmpeg Import: seek to packet %zu by timestamp for packet %zu\n", (size_t)k, iTarget);
            return true;
        }
    }
    /* Raw streams (ADTS, MPEG audio) give estimated timestamps after a
     * seek: their packets are found by file position. */
    if (m_aIndex[i].i64Pos >= 0 && m_pInput->SeekToByte(m_aIndex[i].i64Pos) &&
        m_pInput->ReadPacket(m_pPacket) && m_pPacket->pos >= 0) {
        const size_t iFrom = i > iPositionWindow ? i - iPositionWindow : 0;
        for (size_t k = i + 1; k-- > iFrom;) {
            if (m_aIndex[k].i64Pos == m_pPacket->pos) {
                m_bHeldPacket = true;
                m_iNextPacket = k;
                if (Tracing())
                    VukoLog("FFmpeg Import: seek to packet %zu by position for packet %zu\n", k, iTarget);
                return true;
            }
        }
    }
    if (Tracing())
        VukoLog("FFmpeg Import: decoding from the start for packet %zu\n", iTarget);
    return Restart();
}

bool FFmpegAudio::FillPending()
{
    const size_t n = m_aIndex.size() - 1;
    if (m_iNextPacket >= n)
        return false;
    const size_t k = m_iNextPacket;
    const int64_t cbSpan = (m_aIndex[k + 1].i64First - m_aIndex[k].i64First) * FrameBytes();
    if (m_aIndex[k].bMissing) {
        m_abPending.assign((size_t)cbSpan, 0);
        m_i64PendingPos = m_aIndex[k].i64First * FrameBytes();
        m_iNextPacket = k + 1;
        return true;
    }
    std::vector<uint8_t> abOut;
    abOut.reserve((size_t)cbSpan);
    Decoded Result;
    DecodeNext(&abOut, &Result);
    if (Result.bPacket && k + 1 == n)
        Drain(&abOut, &Result);
    if (Result.bDamaged || !Result.bPacket || m_aIndex[k].bDamaged) {
        /* Damage found now is logged once; packets decoded only to prime
         * the decoder after a seek may fail for want of what came before. */
        if (Result.bPacket && !m_aIndex[k].bDamaged && k >= m_iQuietBefore) {
            LogDamage(k, cbSpan / FrameBytes());
            m_aIndex[k].bDamaged = true;
        }
        abOut.assign((size_t)cbSpan, 0);
    } else {
        abOut.resize((size_t)cbSpan, 0);
    }
    m_abPending.swap(abOut);
    m_i64PendingPos = m_aIndex[k].i64First * FrameBytes();
    m_iNextPacket = k + 1;
    return true;
}

bool FFmpegAudio::Seek(int64_t i64BytePos)
{
    std::lock_guard<std::mutex> lock(m_mtx);
    m_Deadline.Start(CallBudget);
    if (i64BytePos < 0 || i64BytePos > Bytes() || m_aIndex.empty())
        return false;
    m_i64Pos = i64BytePos;
    if (i64BytePos >= m_i64PendingPos &&
        i64BytePos < m_i64PendingPos + (int64_t)m_abPending.size())
        return true;
    if (i64BytePos == Bytes())
        return true;
    const size_t iTarget = PacketOfFrame(i64BytePos / FrameBytes());
    /* Ahead and near: decoding on gets there. */
    if (iTarget >= m_iNextPacket &&
        m_aIndex[iTarget].i64First - m_aIndex[m_iNextPacket].i64First <= 4 * m_i64Preroll)
        return true;
    return Reposition(iTarget);
}

int64_t FFmpegAudio::Read(uint8_t *pbBuffer, int64_t cbWanted)
{
    std::lock_guard<std::mutex> lock(m_mtx);
    m_Deadline.Start(CallBudget);
    if (m_aIndex.empty() || !pbBuffer)
        return 0;
    int64_t cbDone = 0;
    bool bRepositioned = false;
    while (cbDone < cbWanted && m_i64Pos < Bytes()) {
        const int64_t i64PendingEnd = m_i64PendingPos + (int64_t)m_abPending.size();
        if (m_i64Pos >= m_i64PendingPos && m_i64Pos < i64PendingEnd) {
            const int64_t cb = std::min(cbWanted - cbDone, i64PendingEnd - m_i64Pos);
            memcpy(pbBuffer + cbDone, m_abPending.data() + (m_i64Pos - m_i64PendingPos), (size_t)cb);
            cbDone += cb;
            m_i64Pos += cb;
            continue;
        }
        if (m_Deadline.Passed()) {
            VukoLog("FFmpeg Import: a read ran out of time at byte %" PRId64 "\n", m_i64Pos);
            break;
        }
        /* Decoding is past the position (an earlier seek failed). */
        if (m_aIndex[m_iNextPacket].i64First * FrameBytes() > m_i64Pos) {
            if (bRepositioned || !Reposition(PacketOfFrame(m_i64Pos / FrameBytes())))
                break;
            bRepositioned = true;
        }
        if (!FillPending())
            break;
    }
    return cbDone;
}
