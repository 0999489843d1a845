/* The walk over an Ogg file's pages behind VukoOggScanFile: headers of
 * every Vorbis stream checked, the length that a sequential decoder gives
 * derived from the packets' block sizes and checked against the granule
 * positions of the pages. */
#include "VukoOggCheck.h"

#include <ogg/ogg.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "VukoVorbisSetup.h"

namespace vukommio {
namespace {

constexpr size_t kReadBlock = 64 * 1024;
/* Streams followed at once; more in one file is no audio file. */
constexpr size_t kMaxStreams = 64;

/* One logical Vorbis stream (one link of a chained file). */
struct VorbisStream {
    ogg_stream_state State;
    int iHeaders = 0; /* header packets seen */
    bool bVorbis = true;
    bool bHeadersValid = false;
    std::string strProblem;
    VorbisIdentification Ident;
    std::vector<bool> aModeLong;

    /* Samples the packets give so far: the first audio packet none, each
     * further one half of the two blocks that overlap. */
    int iLastBlock = 0;
    int64_t i64Samples = 0;
    /* Granule minus samples: the same on every page of a sound stream, but
     * smaller by the trimmed end on the last page. */
    bool bHaveOffset = false;
    int64_t i64Offset = 0;
    int64_t i64FirstPageSamples = 0;
    bool bInStep = true; /* every page before the last one agreed */
    bool bHaveLast = false;
    int64_t i64LastGranule = 0, i64LastOffset = 0, i64LastSamples = 0;
    bool bLastEos = false;

    explicit VorbisStream(int iSerial) { ogg_stream_init(&State, iSerial); }
    ~VorbisStream() { ogg_stream_clear(&State); }
    VorbisStream(const VorbisStream &) = delete;
    VorbisStream &operator=(const VorbisStream &) = delete;

    void Header(const ogg_packet &Packet)
    {
        const uint8_t *pb = Packet.packet;
        const size_t cb = (size_t)Packet.bytes;
        if (iHeaders == 0) {
            bVorbis = cb >= 7 && memcmp(pb + 1, "vorbis", 6) == 0;
            if (bVorbis && !ReadVorbisIdentification(pb, cb, Ident, strProblem))
                iHeaders = -1;
        } else if (iHeaders == 1) {
            if (!CheckVorbisComments(pb, cb, strProblem))
                iHeaders = -1;
        } else if (ReadVorbisSetup(pb, cb, Ident.iChannels, aModeLong, strProblem)) {
            bHeadersValid = true;
        } else {
            iHeaders = -1;
        }
        if (iHeaders >= 0)
            iHeaders++;
    }

    void Audio(const ogg_packet &Packet)
    {
        int iBlock = VorbisPacketBlockSize(Packet.packet, (size_t)Packet.bytes, Ident, aModeLong);
        if (iBlock == 0)
            return; /* the decoder drops it */
        if (iLastBlock)
            i64Samples += iLastBlock / 4 + iBlock / 4;
        iLastBlock = iBlock;
    }

    void Page(ogg_page &Page)
    {
        if (!bVorbis || iHeaders < 0)
            return;
        ogg_stream_pagein(&State, &Page);
        ogg_packet Packet;
        int iAudioPackets = 0;
        for (int rc; (rc = ogg_stream_packetout(&State, &Packet)) != 0;) {
            if (rc < 0) {
                bInStep = false; /* data lost: only decoding can tell */
                continue;
            }
            if (iHeaders < 3) {
                Header(Packet);
                if (!bVorbis || iHeaders < 0)
                    return;
            } else {
                Audio(Packet);
                iAudioPackets++;
            }
        }
        const int64_t i64Granule = ogg_page_granulepos(&Page);
        if (iAudioPackets == 0 || i64Granule < 0)
            return;
        int64_t i64PageOffset;
        if (__builtin_sub_overflow(i64Granule, i64Samples, &i64PageOffset)) {
            bInStep = false;
            return;
        }
        if (!bHaveOffset) {
            bHaveOffset = true;
            i64Offset = i64PageOffset;
            i64FirstPageSamples = i64Samples;
        } else if (bHaveLast && i64LastOffset != i64Offset) {
            bInStep = false; /* a page before this one was out of step */
        }
        bHaveLast = true;
        i64LastGranule = i64Granule;
        i64LastOffset = i64PageOffset;
        i64LastSamples = i64Samples;
        bLastEos = ogg_page_eos(&Page) != 0;
    }

    /* The frames a sequential decoder delivers, or -1 when the granules do
     * not agree with the packets. */
    int64_t Frames() const
    {
        if (!bHaveOffset)
            return i64Samples == 0 && bInStep ? 0 : -1;
        if (!bInStep)
            return -1;
        /* a trimmed start: no more than the first page holds */
        if (i64Offset < 0 && -i64Offset > i64FirstPageSamples)
            return -1;
        /* only the end of the stream may be trimmed, by less than a block */
        const int64_t i64Trim = i64Offset - i64LastOffset;
        if (i64Trim < 0 || i64Trim > (bLastEos ? Ident.iLongBlock / 2 : 0))
            return -1;
        const int64_t i64Frames = i64LastGranule - (i64Offset > 0 ? i64Offset : 0);
        if (i64Frames < 0 || i64Frames > i64LastSamples || (i64Frames == 0 && i64LastSamples > 0))
            return -1;
        return i64Frames;
    }
};

class OggWalk {
public:
    explicit OggWalk(int fd) : m_fd(fd) { ogg_sync_init(&m_Sync); }
    ~OggWalk() { ogg_sync_clear(&m_Sync); }

    bool Run(VukoOggScan &Scan)
    {
        ogg_page Page;
        int64_t i64Read = 0;
        bool bFirst = true;
        for (;;) {
            int rc = ogg_sync_pageout(&m_Sync, &Page);
            if (rc == 0) {
                char *pch = ogg_sync_buffer(&m_Sync, kReadBlock);
                ssize_t got = pch ? pread(m_fd, pch, kReadBlock, i64Read) : -1;
                if (got <= 0)
                    break;
                ogg_sync_wrote(&m_Sync, got);
                i64Read += got;
                continue;
            }
            if (rc < 0) {
                if (bFirst)
                    return false; /* no page at the start: not Ogg */
                continue;
            }
            bFirst = false;
            OnPage(Page);
        }
        if (bFirst)
            return false;
        Summarise(Scan);
        return true;
    }

private:
    void OnPage(ogg_page &Page)
    {
        const int iSerial = ogg_page_serialno(&Page);
        auto it = m_Open.find(iSerial);
        if (ogg_page_bos(&Page)) {
            if (it != m_Open.end())
                m_Open.erase(it); /* a new link with the old number */
            if (m_Open.size() >= kMaxStreams)
                return;
            m_aLinks.push_back(std::make_unique<VorbisStream>(iSerial));
            it = m_Open.emplace(iSerial, m_aLinks.back().get()).first;
        }
        if (it == m_Open.end())
            return;
        it->second->Page(Page);
        if (ogg_page_eos(&Page))
            m_Open.erase(it);
    }

    void Summarise(VukoOggScan &Scan)
    {
        Scan.bHeadersValid = 1;
        int64_t i64Frames = 0, i64PacketFrames = 0;
        for (const auto &pLink : m_aLinks) {
            const VorbisStream &Link = *pLink;
            if (!Link.bVorbis)
                continue;
            if (Scan.iLinks++ == 0) {
                Scan.bVorbis = 1;
                Scan.iChannels = Link.Ident.iChannels;
                Scan.iRate = (int32_t)std::min<int64_t>(Link.Ident.i64Rate, INT32_MAX);
            }
            if (!Link.bHeadersValid && Link.iHeaders < 0)
                Scan.bHeadersDamaged = 1;
            if (!Link.bHeadersValid && Scan.bHeadersValid) {
                Scan.bHeadersValid = 0;
                snprintf(Scan.achProblem, sizeof Scan.achProblem, "%s",
                         Link.strProblem.empty() ? "the headers are incomplete"
                                                 : Link.strProblem.c_str());
            }
            const int64_t i64LinkFrames = Link.Frames();
            if (i64LinkFrames < 0 || i64Frames < 0 ||
                __builtin_add_overflow(i64Frames, i64LinkFrames, &i64Frames))
                i64Frames = -1;
            if (__builtin_add_overflow(i64PacketFrames, Link.i64Samples, &i64PacketFrames))
                i64PacketFrames = INT64_MAX;
        }
        if (!Scan.bVorbis)
            Scan.bHeadersValid = 0;
        Scan.i64Frames = Scan.bHeadersValid ? i64Frames : -1;
        Scan.i64PacketFrames = i64PacketFrames;
        if (Scan.bHeadersValid && i64Frames < 0)
            snprintf(Scan.achProblem, sizeof Scan.achProblem, "%s",
                     "the granule positions do not agree with the audio packets");
    }

    int m_fd;
    ogg_sync_state m_Sync;
    std::vector<std::unique_ptr<VorbisStream>> m_aLinks; /* in file order */
    std::map<int, VorbisStream *> m_Open;
};

} // namespace
} // namespace vukommio

int32_t VukoOggScanFile(int fd, VukoOggScan *pScan)
{
    if (!pScan)
        return 0;
    *pScan = VukoOggScan{};
    pScan->i64Frames = -1;
    return vukommio::OggWalk(fd).Run(*pScan) ? 1 : 0;
}

int32_t VukoVorbisCheckSetup(const uint8_t *pbPacket, size_t cbPacket, int32_t iChannels,
                             char *pchProblem, size_t cbProblem)
{
    std::vector<bool> aModes;
    std::string strProblem;
    bool bOk = pbPacket && iChannels > 0 &&
               vukommio::ReadVorbisSetup(pbPacket, cbPacket, iChannels, aModes, strProblem);
    if (pchProblem && cbProblem > 0)
        snprintf(pchProblem, cbProblem, "%s", bOk ? "" : strProblem.c_str());
    return bOk ? 1 : 0;
}
