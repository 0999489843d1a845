/* Audio procedures over libsndfile: one per major format, translating to
 * and from interleaved little-endian PCM at the file's own width. */
#include <fcntl.h>
#include <sndfile.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstring>

#include "VukoMMIOClaims.h"
#include "VukoMMIOInternal.h"
#include "VukoMMIOStoredPcm.h"
#include "VukoLog.h"
#include "VukoOggCheck.h"

namespace vukommio {
namespace {

struct MajorCode {
    int iMajor;
    FOURCC fcc;
};

/* The codes of the major formats. The headerless raw format has none: raw
 * files belong to the raw plugins. */
const MajorCode kMajorCodes[] = {
    {SF_FORMAT_WAV, VUKO_MAKEFOURCC('W', 'A', 'V', 'E')},
    {SF_FORMAT_AIFF, VUKO_MAKEFOURCC('A', 'I', 'F', 'F')},
    {SF_FORMAT_AU, VUKO_MAKEFOURCC('A', 'U', ' ', ' ')},
    {SF_FORMAT_PAF, VUKO_MAKEFOURCC('P', 'A', 'F', ' ')},
    {SF_FORMAT_SVX, VUKO_MAKEFOURCC('S', 'V', 'X', ' ')},
    {SF_FORMAT_NIST, VUKO_MAKEFOURCC('N', 'I', 'S', 'T')},
    {SF_FORMAT_VOC, VUKO_MAKEFOURCC('V', 'O', 'C', ' ')},
    {SF_FORMAT_IRCAM, VUKO_MAKEFOURCC('I', 'R', 'C', 'M')},
    {SF_FORMAT_W64, VUKO_MAKEFOURCC('W', '6', '4', ' ')},
    {SF_FORMAT_MAT4, VUKO_MAKEFOURCC('M', 'A', 'T', '4')},
    {SF_FORMAT_MAT5, VUKO_MAKEFOURCC('M', 'A', 'T', '5')},
    {SF_FORMAT_PVF, VUKO_MAKEFOURCC('P', 'V', 'F', ' ')},
    {SF_FORMAT_XI, VUKO_MAKEFOURCC('X', 'I', ' ', ' ')},
    {SF_FORMAT_HTK, VUKO_MAKEFOURCC('H', 'T', 'K', ' ')},
    {SF_FORMAT_SDS, VUKO_MAKEFOURCC('S', 'D', 'S', ' ')},
    {SF_FORMAT_AVR, VUKO_MAKEFOURCC('A', 'V', 'R', ' ')},
    {SF_FORMAT_WAVEX, VUKO_MAKEFOURCC('W', 'A', 'V', 'X')},
    {SF_FORMAT_SD2, VUKO_MAKEFOURCC('S', 'D', '2', ' ')},
    {SF_FORMAT_FLAC, VUKO_MAKEFOURCC('F', 'L', 'A', 'C')},
    {SF_FORMAT_CAF, VUKO_MAKEFOURCC('C', 'A', 'F', ' ')},
    {SF_FORMAT_WVE, VUKO_MAKEFOURCC('W', 'V', 'E', ' ')},
    {SF_FORMAT_OGG, VUKO_MAKEFOURCC('O', 'G', 'G', ' ')},
    {SF_FORMAT_MPC2K, VUKO_MAKEFOURCC('M', 'P', 'C', '2')},
    {SF_FORMAT_RF64, VUKO_MAKEFOURCC('R', 'F', '6', '4')},
    {SF_FORMAT_MPEG, VUKO_MAKEFOURCC('M', 'P', '3', ' ')},
};

/* Samples per conversion block, whatever the channel count. */
constexpr int64_t kBlockSamples = 64 * 1024;
/* Frames decoded ahead at the start of a run of reads one after the other;
 * doubled with each further read up to a block. */
constexpr int64_t kMinReadAheadFrames = 1024;
/* Reads of at least this many whole frames of stored PCM go straight into
 * the caller's buffer; shorter ones go through the read-ahead buffer. */
constexpr int64_t kDirectReadBytes = 32 * 1024;
/* Frames read both ways at open before stored PCM is read as it is. */
constexpr int64_t kStoredCheckFrames = 256;
/* Written files are handed to the write-back in stretches of this size. */
constexpr off_t kWriteBackStretch = 8 << 20;

FOURCC CodeOfMajor(int iMajor)
{
    for (const MajorCode &m : kMajorCodes)
        if (m.iMajor == iMajor)
            return m.fcc;
    return 0;
}

/* Bytes per translated sample: the file's own width, 16 bits for lossy
 * codecs, 32 bits for floating point. */
int TranslatedBytesPerSample(int iSubtype)
{
    switch (iSubtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_DPCM_8:
        return 1;
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_DWVW_24:
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_ALAC_24:
        return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_ALAC_32:
    case SF_FORMAT_DWVW_N:
        return 4;
    default: /* 16-bit PCM and every codec that decodes to about 16 bits */
        return 2;
    }
}

/* Majors whose 8-bit samples are unsigned by convention. */
bool IsUnsigned8Major(int iMajor)
{
    return iMajor == SF_FORMAT_WAV || iMajor == SF_FORMAT_WAVEX || iMajor == SF_FORMAT_W64 ||
           iMajor == SF_FORMAT_RF64 || iMajor == SF_FORMAT_VOC;
}

/* Encodings tried, in order, when writing samples of this width. */
std::vector<int> WriteSubtypes(int iMajor, int iBytesPerSample)
{
    if (iMajor == SF_FORMAT_OGG)
        return {SF_FORMAT_VORBIS};
    if (iMajor == SF_FORMAT_MPEG)
        return {SF_FORMAT_MPEG_LAYER_III};
    switch (iBytesPerSample) {
    case 1:
        if (IsUnsigned8Major(iMajor))
            return {SF_FORMAT_PCM_U8, SF_FORMAT_PCM_S8, SF_FORMAT_DPCM_8};
        return {SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8, SF_FORMAT_DPCM_8};
    case 2:
        return {SF_FORMAT_PCM_16, SF_FORMAT_DPCM_16, SF_FORMAT_ALAW};
    case 3:
        return {SF_FORMAT_PCM_24};
    default:
        return {SF_FORMAT_PCM_32};
    }
}

/* The encoding libsndfile accepts for this format, or 0. */
int ChooseWriteSubtype(int iMajor, int iBytesPerSample, int iChannels, int iRate)
{
    for (int iSubtype : WriteSubtypes(iMajor, iBytesPerSample)) {
        SF_INFO Info = {};
        Info.samplerate = iRate;
        Info.channels = iChannels;
        Info.format = iMajor | iSubtype;
        if (sf_format_check(&Info))
            return iSubtype;
    }
    return 0;
}

/* Reading goes by name: libsndfile recognises MPEG streams without an ID3
 * tag only in files it opened itself. The caller has checked that the name
 * is a regular file (libsndfile would block on a FIFO). */
SNDFILE *OpenSndfileForReading(const char *pchFileName, SF_INFO *pInfo)
{
    return sf_open(pchFileName, SFM_READ, pInfo);
}

/* Writing goes to the descriptor created at open; libsndfile never closes
 * it. */
SNDFILE *OpenSndfileForWriting(int fd, SF_INFO *pInfo)
{
    return sf_open_fd(fd, SFM_WRITE, pInfo, SF_FALSE);
}

/* Whether libsndfile really opens a writer, the way SoundWriter does, for
 * a format that sf_format_check accepts (Sound Designer 2, for one, needs
 * a resource fork that it cannot make on a descriptor). Tried on a file in
 * memory; without one, sf_format_check decides. */
bool CanOpenWriter(int iFormat, int iChannels, int iRate)
{
    int fd = memfd_create("vukommio-probe", MFD_CLOEXEC);
    if (fd < 0)
        return true;
    SF_INFO Info = {};
    Info.samplerate = iRate;
    Info.channels = iChannels;
    Info.format = iFormat;
    SNDFILE *pSndfile = OpenSndfileForWriting(fd, &Info);
    if (pSndfile)
        sf_close(pSndfile);
    close(fd);
    return pSndfile != nullptr;
}

bool CanWriteMajor(int iMajor)
{
    for (int iBytes = 1; iBytes <= 4; iBytes++)
        for (int iChannels : {2, 1})
            for (int iRate : {44100, 8000})
                if (int iSubtype = ChooseWriteSubtype(iMajor, iBytes, iChannels, iRate);
                    iSubtype != 0 && CanOpenWriter(iMajor | iSubtype, iChannels, iRate))
                    return true;
    return false;
}

/* A read-only descriptor of a regular file; never blocks on a FIFO. */
int OpenRegularFileForReading(const char *pchFileName, int64_t *pi64Size, uint32_t *pulError)
{
    int fd = open(pchFileName, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *pulError = VUKO_MMIOERR_CANNOT_OPEN;
        return -1;
    }
    struct stat St;
    if (fstat(fd, &St) != 0 || !S_ISREG(St.st_mode)) {
        close(fd);
        *pulError = VUKO_MMIOERR_CANNOT_OPEN;
        return -1;
    }
    *pi64Size = St.st_size;
    return fd;
}

void StoreLe(uint8_t *pb, uint32_t v, int iBytes)
{
    for (int i = 0; i < iBytes; i++)
        pb[i] = (uint8_t)(v >> (8 * i));
}

/* Full-scale 32-bit samples to packed little-endian samples (8-bit
 * unsigned). */
void PackSamples(const int32_t *pSrc, size_t cSamples, int iBytes, uint8_t *pDst)
{
    switch (iBytes) {
    case 1:
        for (size_t i = 0; i < cSamples; i++)
            pDst[i] = (uint8_t)(((uint32_t)pSrc[i] >> 24) ^ 0x80);
        break;
    case 3:
        for (size_t i = 0; i < cSamples; i++)
            StoreLe(pDst + 3 * i, (uint32_t)pSrc[i] >> 8, 3);
        break;
    default:
        for (size_t i = 0; i < cSamples; i++)
            StoreLe(pDst + 4 * i, (uint32_t)pSrc[i], 4);
        break;
    }
}

void PackShorts(const int16_t *pSrc, size_t cSamples, uint8_t *pDst)
{
    if constexpr (std::endian::native == std::endian::little) {
        memcpy(pDst, pSrc, cSamples * 2);
    } else {
        for (size_t i = 0; i < cSamples; i++)
            StoreLe(pDst + 2 * i, (uint16_t)pSrc[i], 2);
    }
}

void UnpackSamples(const uint8_t *pSrc, size_t cSamples, int iBytes, int32_t *pDst)
{
    switch (iBytes) {
    case 1:
        for (size_t i = 0; i < cSamples; i++)
            pDst[i] = (int32_t)((uint32_t)(pSrc[i] ^ 0x80) << 24);
        break;
    case 3:
        for (size_t i = 0; i < cSamples; i++) {
            const uint8_t *p = pSrc + 3 * i;
            pDst[i] = (int32_t)(((uint32_t)p[0] << 8) | ((uint32_t)p[1] << 16) |
                                ((uint32_t)p[2] << 24));
        }
        break;
    default:
        for (size_t i = 0; i < cSamples; i++) {
            const uint8_t *p = pSrc + 4 * i;
            pDst[i] = (int32_t)((uint32_t)p[0] | ((uint32_t)p[1] << 8) |
                                ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24));
        }
        break;
    }
}

void UnpackShorts(const uint8_t *pSrc, size_t cSamples, int16_t *pDst)
{
    if constexpr (std::endian::native == std::endian::little) {
        memcpy(pDst, pSrc, cSamples * 2);
    } else {
        for (size_t i = 0; i < cSamples; i++)
            pDst[i] = (int16_t)(pSrc[2 * i] | (pSrc[2 * i + 1] << 8));
    }
}

int32_t FullScaleInt(double d)
{
    double v = std::nearbyint(d * 2147483648.0);
    if (std::isnan(v))
        return 0;
    if (v <= (double)INT32_MIN)
        return INT32_MIN;
    return v >= (double)INT32_MAX ? INT32_MAX : (int32_t)v;
}

uint32_t SaturateToU32(int64_t v)
{
    return v < 0 ? 0 : v > (int64_t)UINT32_MAX ? UINT32_MAX : (uint32_t)v;
}

/* libsndfile decodes Ogg Vorbis with libvorbis, which trusts the setup
 * header: a file whose Vorbis headers fail the checks, or whose granule
 * positions (libsndfile's length) disagree with its packets, is not handed
 * to it. */
bool SafeForSndfile(int fd)
{
    uint8_t abMagic[4];
    if (pread(fd, abMagic, sizeof abMagic, 0) != (ssize_t)sizeof abMagic ||
        memcmp(abMagic, "OggS", 4) != 0)
        return true;
    VukoOggScan Scan;
    if (!VukoOggScanFile(fd, &Scan) || !Scan.bVorbis)
        return true;
    return Scan.bHeadersValid && Scan.i64Frames >= 0;
}

/* Reading: a byte stream of whole frames over libsndfile's frame
 * positions. The position is kept in bytes; the decoder is moved to the
 * frame that holds it when a read starts elsewhere. */
class SoundReader : public Stream {
public:
    ~SoundReader() override { Release(); }

    static std::unique_ptr<Stream> Open(const char *pchFileName, const Procedure &Proc,
                                        uint32_t *pulError)
    {
        std::unique_ptr<SoundReader> p(new SoundReader);
        *pulError = p->Init(pchFileName, Proc);
        if (*pulError != VUKO_MMIO_SUCCESS)
            return nullptr;
        return p;
    }

    uint32_t MediaType() const override { return VUKO_MMIO_MEDIATYPE_AUDIO; }

    uint32_t GetHeader(void *pHeader, int32_t iLength, int32_t *piBytesRead) override
    {
        if (iLength < (int32_t)sizeof(VukoMMAudioHeader))
            return VUKO_MMIOERR_BUFFER_TOO_SMALL;
        VukoMMAudioHeader Header = {};
        Header.ulHeaderLength = sizeof Header;
        Header.ulMediaType = VUKO_MMIO_MEDIATYPE_AUDIO;
        Header.usFormatTag = VUKO_MMIO_FORMAT_PCM;
        Header.usChannels = (uint16_t)m_Info.channels;
        Header.ulSamplesPerSec = (uint32_t)m_Info.samplerate;
        Header.ulAvgBytesPerSec = SaturateToU32((int64_t)m_i64FrameBytes * m_Info.samplerate);
        Header.usBlockAlign = (uint16_t)std::min<int64_t>(m_i64FrameBytes, UINT16_MAX);
        Header.usBitsPerSample = (uint16_t)(8 * m_iBytesPerSample);
        int64_t i64ClaimedFrames = m_i64ClaimedBytes / m_i64FrameBytes;
        Header.ulAudioLengthInMS = SaturateToU32(
            i64ClaimedFrames / m_Info.samplerate * 1000 +
            i64ClaimedFrames % m_Info.samplerate * 1000 / m_Info.samplerate);
        Header.i64AudioLengthInBytes = m_i64ClaimedBytes;
        memcpy(pHeader, &Header, sizeof Header);
        if (piBytesRead)
            *piBytesRead = sizeof Header;
        return VUKO_MMIO_SUCCESS;
    }

    int64_t Seek(int64_t i64Offset, int32_t iOrigin, uint32_t *pulError) override
    {
        int64_t i64New = ResolveSeek(m_i64Position, m_i64Length, i64Offset, iOrigin);
        if (i64New < 0) {
            *pulError = VUKO_MMIOERR_SEEK_FAILED;
            return -1;
        }
        m_i64Position = i64New;
        return i64New;
    }

    int64_t Read(void *pBuffer, int64_t i64Bytes, uint32_t *pulError) override
    {
        if (i64Bytes < 0 || (pBuffer == nullptr && i64Bytes > 0)) {
            *pulError = VUKO_MMIOERR_INVALID_PARAMETER;
            return -1;
        }
        i64Bytes = std::min(i64Bytes, m_i64Length - m_i64Position);
        auto *pbOut = static_cast<uint8_t *>(pBuffer);
        int64_t i64Done = 0;
        while (i64Done < i64Bytes) {
            int64_t i64Frame = m_i64Position / m_i64FrameBytes;
            int64_t i64Skip = m_i64Position % m_i64FrameBytes;
            int64_t i64WholeFrames = (i64Bytes - i64Done) / m_i64FrameBytes;
            if (m_bStoredPcm && !m_bDecoderFailed && i64Skip == 0 && !InBuffer(i64Frame) &&
                i64WholeFrames * m_i64FrameBytes >= kDirectReadBytes) {
                int64_t i64Got = 0;
                uint32_t ulError = ReadStoredInto(pbOut + i64Done, i64Frame, i64WholeFrames,
                                                  &i64Got);
                if (ulError != VUKO_MMIO_SUCCESS)
                    return Failed(i64Done, ulError, pulError);
                if (i64Got == 0)
                    break; /* the file ends before the frame count it gave */
                i64Done += i64Got * m_i64FrameBytes;
                m_i64Position += i64Got * m_i64FrameBytes;
                continue;
            }
            if (i64Frame < m_i64BufferFrame || i64Frame >= m_i64BufferFrame + m_i64BufferFrames) {
                int64_t i64Needed = (i64Skip + (i64Bytes - i64Done) + m_i64FrameBytes - 1) /
                                    m_i64FrameBytes;
                uint32_t ulError = Fill(i64Frame, i64Needed);
                if (ulError != VUKO_MMIO_SUCCESS)
                    return Failed(i64Done, ulError, pulError);
                if (m_i64BufferFrames == 0)
                    break; /* the decoder ended before the frame count it gave */
            }
            int64_t i64Offset = (i64Frame - m_i64BufferFrame) * m_i64FrameBytes + i64Skip;
            int64_t i64Take =
                std::min(m_i64BufferFrames * m_i64FrameBytes - i64Offset, i64Bytes - i64Done);
            memcpy(pbOut + i64Done, m_Packed.data() + i64Offset, (size_t)i64Take);
            i64Done += i64Take;
            m_i64Position += i64Take;
        }
        return i64Done;
    }

    uint32_t Close() override
    {
        Release();
        return VUKO_MMIO_SUCCESS;
    }

private:
    SoundReader() = default;

    uint32_t Init(const char *pchFileName, const Procedure &Proc)
    {
        uint32_t ulError = VUKO_MMIO_SUCCESS;
        int64_t i64FileSize = 0;
        m_fd = OpenRegularFileForReading(pchFileName, &i64FileSize, &ulError);
        if (m_fd < 0)
            return ulError;
        if (!SafeForSndfile(m_fd))
            return VUKO_MMIOERR_INVALID_FILE;
        m_strPath = pchFileName;
        m_pSndfile = OpenSndfileForReading(pchFileName, &m_Info);
        if (!m_pSndfile)
            return VUKO_MMIOERR_UNKNOWN_FORMAT;
        int iMajor = m_Info.format & SF_FORMAT_TYPEMASK;
        int iSubtype = m_Info.format & SF_FORMAT_SUBMASK;
        if (iMajor != Proc.iSndfileMajor || m_Info.channels < 1 ||
            m_Info.channels > UINT16_MAX || m_Info.samplerate < 1 || m_Info.frames < 0)
            return VUKO_MMIOERR_INVALID_FILE;
        m_iBytesPerSample = TranslatedBytesPerSample(iSubtype);
        m_i64FrameBytes = (int64_t)m_iBytesPerSample * m_Info.channels;
        if (m_Info.frames > INT64_MAX / m_i64FrameBytes)
            return VUKO_MMIOERR_INVALID_FILE;
        /* FLAC reports its width as a PCM encoding */
        m_bCompressed = StoredBytesPerSample(iSubtype) == 0 || iMajor == SF_FORMAT_FLAC;
        m_i64Frames = m_Info.frames;
        /* The header's claim; the stream holds what can be decoded. */
        m_i64ClaimedBytes = ClaimedStreamBytes(i64FileSize, iMajor, iSubtype,
                                               m_Info.frames * m_i64FrameBytes);
        m_bFloatingPoint = iSubtype == SF_FORMAT_FLOAT || iSubtype == SF_FORMAT_DOUBLE;
        m_i64BlockFrames = std::max<int64_t>(1, kBlockSamples / m_Info.channels);
        size_t cSamples = (size_t)(m_i64BlockFrames * m_Info.channels);
        if (m_bFloatingPoint)
            m_Doubles.resize(cSamples);
        if (m_iBytesPerSample == 2)
            m_Shorts.resize(cSamples);
        else
            m_Ints.resize(cSamples);
        m_Packed.resize(cSamples * (size_t)m_iBytesPerSample);
        if (m_bCompressed)
            m_i64Frames = DecodableFrames(m_Info.frames);
        m_i64Length = m_i64Frames * m_i64FrameBytes;
        m_bStoredPcm = !m_bCompressed && !m_bFloatingPoint &&
                       StoredPcmLayoutOf(m_pSndfile, m_Info, &m_StoredLayout) &&
                       m_StoredLayout.iBytesPerSample == m_iBytesPerSample &&
                       StoredReadMatchesDecoder();
        if (m_bStoredPcm) { /* only the decoder converts through these */
            std::vector<int16_t>().swap(m_Shorts);
            std::vector<int32_t>().swap(m_Ints);
        }
        return VUKO_MMIO_SUCCESS;
    }

    /* Whether the first frames read as stored equal what the decoder gives
     * for them (never for an empty stream); the decoder is left at the
     * start. */
    bool StoredReadMatchesDecoder()
    {
        int64_t i64Frames = std::min(m_i64Frames, kStoredCheckFrames);
        if (i64Frames == 0)
            return false; /* nothing to read either way */
        int64_t i64Decoded = DecodeFrames(i64Frames);
        std::vector<uint8_t> aStored((size_t)(i64Frames * m_i64FrameBytes));
        bool bSame = i64Decoded == i64Frames && sf_seek(m_pSndfile, 0, SEEK_SET) == 0 &&
                     ReadStoredFrames(aStored.data(), i64Frames) == i64Frames &&
                     memcmp(aStored.data(), m_Packed.data(), aStored.size()) == 0;
        m_i64DecoderFrame = sf_seek(m_pSndfile, 0, SEEK_SET) == 0 ? 0 : -1;
        return bSame;
    }

    bool InBuffer(int64_t i64Frame) const
    {
        return i64Frame >= m_i64BufferFrame && i64Frame < m_i64BufferFrame + m_i64BufferFrames;
    }

    /* Up to i64Frames stored frames at the decoder's position into pb, as
     * packed frames. A cut inside a frame is left unread, and the decoder
     * moved back to the frame's start. */
    int64_t ReadStoredFrames(uint8_t *pb, int64_t i64Frames)
    {
        sf_count_t cbGot = sf_read_raw(m_pSndfile, pb, i64Frames * m_i64FrameBytes);
        int64_t i64Got = cbGot > 0 ? cbGot / m_i64FrameBytes : 0;
        if (cbGot > 0 && cbGot % m_i64FrameBytes != 0)
            sf_seek(m_pSndfile, sf_seek(m_pSndfile, 0, SEEK_CUR), SEEK_SET);
        StoredToPacked(pb, (size_t)(i64Got * m_Info.channels), m_StoredLayout);
        return i64Got;
    }

    /* Up to i64Frames stored frames from i64Frame on, straight into the
     * caller's buffer; *pi64Got 0 at the end of what the file holds. */
    uint32_t ReadStoredInto(uint8_t *pb, int64_t i64Frame, int64_t i64Frames, int64_t *pi64Got)
    {
        if (i64Frame != m_i64DecoderFrame) {
            if (sf_seek(m_pSndfile, i64Frame, SEEK_SET) != i64Frame) {
                m_i64DecoderFrame = -1;
                m_bDecoderFailed = true;
                return VUKO_MMIOERR_SEEK_FAILED;
            }
            m_i64DecoderFrame = i64Frame;
        }
        *pi64Got = ReadStoredFrames(pb, i64Frames);
        m_i64DecoderFrame += *pi64Got;
        if (*pi64Got == 0 && sf_error(m_pSndfile) != SF_ERR_NO_ERROR)
            return VUKO_MMIOERR_READ_FAILED;
        return VUKO_MMIO_SUCCESS;
    }

    /* The header's claim in translated bytes: the container's data size
     * where the encoding has fixed-size samples, else libsndfile's length. */
    int64_t ClaimedStreamBytes(int64_t i64FileSize, int iMajor, int iSubtype,
                               int64_t i64DecoderBytes) const
    {
        int iStored = StoredBytesPerSample(iSubtype);
        if (iStored == 0)
            return i64DecoderBytes;
        std::optional<int64_t> Claim = ClaimedDataBytes(m_fd, i64FileSize, iMajor);
        if (!Claim)
            return i64DecoderBytes;
        int64_t i64Frames = *Claim / ((int64_t)iStored * m_Info.channels);
        if (i64Frames > INT64_MAX / m_i64FrameBytes)
            return i64DecoderBytes;
        return i64Frames * m_i64FrameBytes;
    }

    /* A fresh decoder: libsndfile's FLAC and MPEG decoders refuse every
     * seek once they met damage. */
    bool RestartDecoder()
    {
        if (m_pSndfile)
            sf_close(m_pSndfile);
        SF_INFO Info = {};
        m_pSndfile = OpenSndfileForReading(m_strPath.c_str(), &Info);
        m_i64DecoderFrame = 0;
        m_bDecoderFailed = false;
        return m_pSndfile && Info.channels == m_Info.channels && Info.format == m_Info.format;
    }

    /* Whether the frame can be decoded after a seek there. */
    bool CanDecodeFrame(int64_t i64Frame)
    {
        if (m_bDecoderFailed && !RestartDecoder())
            return false;
        m_i64BufferFrames = 0;
        if (sf_seek(m_pSndfile, i64Frame, SEEK_SET) != i64Frame || DecodeFrames(1) != 1) {
            m_bDecoderFailed = true;
            return false;
        }
        m_i64DecoderFrame = i64Frame + 1;
        return true;
    }

    /* Frames of a compressed stream that can be decoded: all that the
     * header gives when the last one decodes, else up to the last frame
     * that does (a cut-off file: what lies before the cut). A decoder that
     * cannot seek at all is taken at its word. */
    int64_t DecodableFrames(int64_t i64Claimed)
    {
        if (i64Claimed <= 0 || CanDecodeFrame(i64Claimed - 1))
            return std::max<int64_t>(i64Claimed, 0);
        if (!CanDecodeFrame(0)) {
            /* nothing decodes, or the decoder only cannot seek: then reads
             * go straight through, without probing */
            if (!RestartDecoder() || DecodeFrames(1) != 1)
                return 0;
            RestartDecoder();
            m_bCompressed = false;
            return i64Claimed;
        }
        int64_t i64Lower = -1, i64Upper = i64Claimed - 1; /* decodes, does not */
        while (i64Lower < i64Upper - 1) {
            int64_t i64Middle = i64Lower + (i64Upper - i64Lower) / 2;
            if (CanDecodeFrame(i64Middle))
                i64Lower = i64Middle;
            else
                i64Upper = i64Middle;
        }
        RestartDecoder();
        return i64Lower + 1;
    }

    /* After damage inside the stream: the first frame from i64Frame on
     * that decodes again (steps doubling from one block), or the end. */
    int64_t NextDecodableFrame(int64_t i64Frame)
    {
        for (int64_t i64Step = m_i64BlockFrames; i64Frame < m_i64Frames; i64Step *= 2) {
            if (CanDecodeFrame(i64Frame))
                return i64Frame;
            i64Frame = i64Step < m_i64Frames - i64Frame ? i64Frame + i64Step : m_i64Frames;
        }
        return m_i64Frames;
    }

    /* Frames from i64Frame on, up to the end of the gap, as silence in the
     * buffer. */
    void FillSilence(int64_t i64Frame)
    {
        int64_t i64Frames = std::min(m_i64GapEnd - i64Frame, m_i64BlockFrames);
        memset(m_Packed.data(), m_iBytesPerSample == 1 ? 0x80 : 0,
               (size_t)(i64Frames * m_i64FrameBytes));
        m_i64BufferFrame = i64Frame;
        m_i64BufferFrames = i64Frames;
    }

    /* A compressed stream that stops decoding before its length: the
     * frames up to where it decodes again read as silence, so that every
     * position of the stream can be read (and the file saved). */
    uint32_t FillAfterDamage(int64_t i64Frame)
    {
        int64_t i64Next = NextDecodableFrame(i64Frame);
        if (i64Next > i64Frame) {
            VukoLog("[mmioRead] : Frames %" PRId64 " to %" PRId64 " could not be decoded; they "
                    "read as silence\n", i64Frame, i64Next - 1);
            m_i64SilentFrames += i64Next - i64Frame;
            m_i64GapStart = i64Frame;
            m_i64GapEnd = i64Next;
            FillSilence(i64Frame);
            return VUKO_MMIO_SUCCESS;
        }
        /* it decodes here after a fresh start: CanDecodeFrame went past
         * the frame, so decode the block again from it */
        if (sf_seek(m_pSndfile, i64Frame, SEEK_SET) != i64Frame)
            return VUKO_MMIOERR_SEEK_FAILED;
        m_i64DecoderFrame = i64Frame;
        int64_t i64Got = DecodeFrames(m_i64BlockFrames);
        if (i64Got <= 0)
            return VUKO_MMIOERR_READ_FAILED;
        m_i64BufferFrame = i64Frame;
        m_i64BufferFrames = i64Got;
        m_i64DecoderFrame += i64Got;
        return VUKO_MMIO_SUCCESS;
    }

    /* Decodes frames from i64Frame on into the buffer: at least i64Needed
     * (up to a block), more while the reads go on one after the other, so
     * that the host's small page reads do not each reach the decoder. An
     * empty buffer means the end of the decoded stream. */
    uint32_t Fill(int64_t i64Frame, int64_t i64Needed)
    {
        bool bSequential = i64Frame == m_i64BufferFrame + m_i64BufferFrames;
        m_i64ReadAhead = bSequential ? std::min(m_i64BlockFrames,
                                                std::max(2 * m_i64ReadAhead, kMinReadAheadFrames))
                                     : 0;
        m_i64BufferFrames = 0;
        if (i64Frame >= m_i64GapStart && i64Frame < m_i64GapEnd) {
            FillSilence(i64Frame);
            return VUKO_MMIO_SUCCESS;
        }
        if (m_bDecoderFailed)
            return m_bCompressed ? FillAfterDamage(i64Frame) : VUKO_MMIOERR_READ_FAILED;
        if (i64Frame != m_i64DecoderFrame) {
            if (sf_seek(m_pSndfile, i64Frame, SEEK_SET) != i64Frame) {
                m_i64DecoderFrame = -1;
                m_bDecoderFailed = true;
                return m_bCompressed ? FillAfterDamage(i64Frame) : VUKO_MMIOERR_SEEK_FAILED;
            }
            m_i64DecoderFrame = i64Frame;
        }
        int64_t i64Got = DecodeFrames(
            std::min(m_i64BlockFrames, std::max(i64Needed, m_i64ReadAhead)));
        if (i64Got <= 0) {
            if (m_bCompressed && i64Frame < m_i64Frames) {
                m_bDecoderFailed = true;
                return FillAfterDamage(i64Frame);
            }
            return sf_error(m_pSndfile) != SF_ERR_NO_ERROR ? VUKO_MMIOERR_READ_FAILED
                                                           : VUKO_MMIO_SUCCESS;
        }
        m_i64BufferFrame = i64Frame;
        m_i64BufferFrames = i64Got;
        m_i64DecoderFrame += i64Got;
        return VUKO_MMIO_SUCCESS;
    }

    /* Up to i64Frames frames from the decoder into m_Packed. */
    int64_t DecodeFrames(int64_t i64Frames)
    {
        size_t cChannels = (size_t)m_Info.channels;
        if (m_bFloatingPoint) {
            /* libsndfile's own float-to-int reading does not scale; +-1.0 is
             * full scale here, and louder samples are clipped */
            sf_count_t got = sf_readf_double(m_pSndfile, m_Doubles.data(), i64Frames);
            size_t cSamples = got > 0 ? (size_t)got * cChannels : 0;
            for (size_t i = 0; i < cSamples; i++)
                m_Ints[i] = FullScaleInt(m_Doubles[i]);
            if (got > 0)
                PackSamples(m_Ints.data(), cSamples, m_iBytesPerSample, m_Packed.data());
            return got;
        }
        if (m_bStoredPcm)
            return ReadStoredFrames(m_Packed.data(), i64Frames);
        if (m_iBytesPerSample == 2) {
            sf_count_t got = sf_readf_short(m_pSndfile, m_Shorts.data(), i64Frames);
            if (got > 0)
                PackShorts(m_Shorts.data(), (size_t)got * cChannels, m_Packed.data());
            return got;
        }
        sf_count_t got = sf_readf_int(m_pSndfile, m_Ints.data(), i64Frames);
        if (got > 0)
            PackSamples(m_Ints.data(), (size_t)got * cChannels, m_iBytesPerSample,
                        m_Packed.data());
        return got;
    }

    int64_t Failed(int64_t i64Done, uint32_t ulError, uint32_t *pulError)
    {
        *pulError = ulError;
        return i64Done > 0 ? i64Done : -1;
    }

    void Release()
    {
        if (m_pSndfile) {
            sf_close(m_pSndfile);
            m_pSndfile = nullptr;
        }
        if (m_fd >= 0) {
            close(m_fd);
            m_fd = -1;
        }
    }

    int m_fd = -1;
    std::string m_strPath;
    SNDFILE *m_pSndfile = nullptr;
    SF_INFO m_Info = {};
    int m_iBytesPerSample = 2;
    bool m_bFloatingPoint = false;
    bool m_bCompressed = false; /* no fixed size per sample: decoded */
    bool m_bDecoderFailed = false;
    bool m_bStoredPcm = false; /* stored frames read as they are */
    StoredPcmLayout m_StoredLayout;
    int64_t m_i64Frames = 0;       /* in the stream */
    int64_t m_i64SilentFrames = 0; /* read as silence after damage */
    int64_t m_i64GapStart = 0, m_i64GapEnd = 0; /* the last such stretch */
    int64_t m_i64FrameBytes = 1;
    int64_t m_i64Length = 0;
    int64_t m_i64ClaimedBytes = 0;
    int64_t m_i64Position = 0;
    int64_t m_i64DecoderFrame = 0;
    int64_t m_i64BlockFrames = 1;
    /* m_Packed holds frames m_i64BufferFrame .. + m_i64BufferFrames */
    int64_t m_i64BufferFrame = 0;
    int64_t m_i64BufferFrames = 0;
    int64_t m_i64ReadAhead = 0;
    std::vector<double> m_Doubles;
    std::vector<int16_t> m_Shorts;
    std::vector<int32_t> m_Ints;
    std::vector<uint8_t> m_Packed;
};

/* Writing: the file is created at open; the format is chosen when the
 * header is set; frames may arrive split across writes. */
class SoundWriter : public Stream {
public:
    ~SoundWriter() override
    {
        if (m_pSndfile)
            sf_close(m_pSndfile);
        if (m_fd >= 0)
            close(m_fd);
    }

    static std::unique_ptr<Stream> Create(const char *pchFileName, const Procedure &Proc,
                                          uint32_t *pulError)
    {
        int fd = open(pchFileName, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW |
                                       O_NONBLOCK, 0666);
        /* A save's unnamed temporary file is reached through its
         * /proc/self/fd link: a file that exists, opened without creating
         * anything through the link. */
        if (fd < 0 && errno == ELOOP && strncmp(pchFileName, "/proc/self/fd/", 14) == 0)
            fd = open(pchFileName, O_RDWR | O_TRUNC | O_CLOEXEC | O_NONBLOCK);
        struct stat St;
        if (fd >= 0 && (fstat(fd, &St) != 0 || !S_ISREG(St.st_mode))) {
            close(fd);
            fd = -1;
        }
        if (fd < 0) {
            *pulError = VUKO_MMIOERR_CANNOT_OPEN;
            return nullptr;
        }
        std::unique_ptr<SoundWriter> p(new SoundWriter);
        p->m_fd = fd;
        p->m_iMajor = Proc.iSndfileMajor;
        return p;
    }

    uint32_t MediaType() const override { return VUKO_MMIO_MEDIATYPE_AUDIO; }

    uint32_t GetHeader(void *pHeader, int32_t iLength, int32_t *piBytesRead) override
    {
        if (!m_pSndfile)
            return VUKO_MMIOERR_INVALID_HEADER;
        if (iLength < (int32_t)sizeof(VukoMMAudioHeader))
            return VUKO_MMIOERR_BUFFER_TOO_SMALL;
        memcpy(pHeader, &m_Header, sizeof m_Header);
        if (piBytesRead)
            *piBytesRead = sizeof m_Header;
        return VUKO_MMIO_SUCCESS;
    }

    uint32_t SetHeader(const void *pHeader, int32_t iLength, int32_t *piBytesWritten) override
    {
        if (m_pSndfile || iLength < (int32_t)sizeof(VukoMMAudioHeader))
            return VUKO_MMIOERR_INVALID_HEADER;
        VukoMMAudioHeader Header;
        memcpy(&Header, pHeader, sizeof Header);
        if (Header.ulMediaType != VUKO_MMIO_MEDIATYPE_AUDIO ||
            Header.usFormatTag != VUKO_MMIO_FORMAT_PCM || Header.usChannels < 1 ||
            Header.ulSamplesPerSec < 1 || Header.ulSamplesPerSec > INT_MAX ||
            Header.usBitsPerSample < 1 || Header.usBitsPerSample > 32)
            return VUKO_MMIOERR_INVALID_HEADER;
        m_iBytesPerSample = (Header.usBitsPerSample + 7) / 8;
        m_iChannels = Header.usChannels;
        m_i64FrameBytes = (int64_t)m_iBytesPerSample * m_iChannels;
        int iSubtype = ChooseWriteSubtype(m_iMajor, m_iBytesPerSample, m_iChannels,
                                          (int)Header.ulSamplesPerSec);
        if (iSubtype == 0)
            return VUKO_MMIOERR_CANNOT_WRITE;
        SF_INFO Info = {};
        Info.samplerate = (int)Header.ulSamplesPerSec;
        Info.channels = m_iChannels;
        Info.format = m_iMajor | iSubtype;
        m_pSndfile = OpenSndfileForWriting(m_fd, &Info);
        if (!m_pSndfile)
            return VUKO_MMIOERR_CANNOT_WRITE;
        m_i64BlockFrames = std::max<int64_t>(1, kBlockSamples / m_iChannels);
        size_t cSamples = (size_t)(m_i64BlockFrames * m_iChannels);
        if (m_iBytesPerSample == 2)
            m_Shorts.resize(cSamples);
        else
            m_Ints.resize(cSamples);
        m_Header = Header;
        m_Header.ulHeaderLength = sizeof m_Header;
        m_Header.pAdditionalInfo = nullptr;
        if (piBytesWritten)
            *piBytesWritten = sizeof Header;
        return VUKO_MMIO_SUCCESS;
    }

    int64_t Seek(int64_t i64Offset, int32_t iOrigin, uint32_t *pulError) override
    {
        /* Only the current position can be asked for. */
        if (ResolveSeek(m_i64Written, m_i64Written, i64Offset, iOrigin) != m_i64Written) {
            *pulError = VUKO_MMIOERR_UNSUPPORTED;
            return -1;
        }
        return m_i64Written;
    }

    int64_t Read(void *, int64_t, uint32_t *pulError) override
    {
        *pulError = VUKO_MMIOERR_UNSUPPORTED;
        return -1;
    }

    int64_t Write(const void *pBuffer, int64_t i64Bytes, uint32_t *pulError) override
    {
        if (!m_pSndfile) {
            *pulError = VUKO_MMIOERR_INVALID_HEADER;
            return -1;
        }
        if (i64Bytes < 0 || (pBuffer == nullptr && i64Bytes > 0)) {
            *pulError = VUKO_MMIOERR_INVALID_PARAMETER;
            return -1;
        }
        auto *pbIn = static_cast<const uint8_t *>(pBuffer);
        int64_t i64Left = i64Bytes;
        if (!m_Carry.empty()) {
            size_t cbFill = (size_t)std::min<int64_t>(m_i64FrameBytes - (int64_t)m_Carry.size(),
                                                      i64Left);
            m_Carry.insert(m_Carry.end(), pbIn, pbIn + cbFill);
            pbIn += cbFill;
            i64Left -= (int64_t)cbFill;
            if ((int64_t)m_Carry.size() == m_i64FrameBytes) {
                if (!EncodeFrames(m_Carry.data(), 1))
                    return WriteFailed(pulError);
                m_Carry.clear();
            }
        }
        int64_t i64Frames = i64Left / m_i64FrameBytes;
        while (i64Frames > 0) {
            int64_t i64Now = std::min(i64Frames, m_i64BlockFrames);
            if (!EncodeFrames(pbIn, i64Now))
                return WriteFailed(pulError);
            pbIn += i64Now * m_i64FrameBytes;
            i64Left -= i64Now * m_i64FrameBytes;
            i64Frames -= i64Now;
        }
        m_Carry.insert(m_Carry.end(), pbIn, pbIn + i64Left);
        m_i64Written += i64Bytes;
        StartWriteBack();
        return i64Bytes;
    }

    uint32_t Close() override
    {
        bool bOk = m_Carry.empty(); /* a partial last frame cannot be written */
        if (m_pSndfile) {
            if (sf_error(m_pSndfile) != SF_ERR_NO_ERROR)
                bOk = false;
            if (sf_close(m_pSndfile) != 0)
                bOk = false;
            m_pSndfile = nullptr;
            if (bOk && !HoldsWhatWasWritten())
                bOk = false;
        }
        if (m_fd >= 0) {
            if (close(m_fd) != 0)
                bOk = false;
            m_fd = -1;
        }
        return bOk ? VUKO_MMIO_SUCCESS : VUKO_MMIOERR_CLOSE_FAILED;
    }

private:
    SoundWriter() = default;

    /* The finished file, read from its start; NULL when it does not read. */
    SNDFILE *OpenWrittenFile(SF_INFO *pInfo) const
    {
        int fd = dup(m_fd);
        if (fd < 0 || lseek(fd, 0, SEEK_SET) != 0) {
            if (fd >= 0)
                close(fd);
            return nullptr;
        }
        *pInfo = SF_INFO{};
        return sf_open_fd(fd, SFM_READ, pInfo, SF_TRUE);
    }

    /* The frames the finished file says it holds, when its tail reads back
     * that long; -1 when it does not. The tail is read from a little before
     * the end (some encodings seek only to whole blocks); an encoding that
     * cannot seek is read through when short, else taken at its word. A
     * file that libsndfile does not read back at all (it takes a WAV whose
     * samples begin with "OggS" for WavPack) cannot be checked:
     * kUncheckable. */
    static constexpr int64_t kUncheckable = -2;
    int64_t FramesInFile() const
    {
        SF_INFO Info;
        SNDFILE *pSndfile = OpenWrittenFile(&Info);
        if (!pSndfile)
            return kUncheckable;
        int64_t i64From = std::max<int64_t>(0, Info.frames - 4096);
        if (sf_seek(pSndfile, i64From, SEEK_SET) != i64From) {
            sf_close(pSndfile);
            if (Info.frames > kBlockSamples)
                return Info.frames;
            pSndfile = OpenWrittenFile(&Info);
            if (!pSndfile)
                return -1;
            i64From = 0;
        }
        std::vector<int32_t> aFrames((size_t)Info.channels * 1024);
        int64_t i64Read = 0;
        for (sf_count_t got; i64Read <= Info.frames - i64From &&
                             (got = sf_readf_int(pSndfile, aFrames.data(), 1024)) > 0;)
            i64Read += got;
        sf_close(pSndfile);
        return i64Read == Info.frames - i64From ? Info.frames : -1;
    }

    /* libsndfile pads the sound data of an AIFF file to an even size and
     * counts the pad byte as a frame (8-bit mono, odd length): the frame
     * count and the chunk size are set to what was written, the pad byte
     * stays behind the chunk as IFF wants it. */
    bool PatchAiffFrameCount(int64_t i64Frames) const
    {
        if (i64Frames > UINT32_MAX || i64Frames * m_i64FrameBytes > UINT32_MAX - 8)
            return false;
        bool bComm = false, bSsnd = false;
        off_t pos = 12;
        for (int i = 0; i < 64 && !(bComm && bSsnd); i++) {
            uint8_t ab[8];
            if (pread(m_fd, ab, 8, pos) != 8)
                return false;
            uint32_t size = ((uint32_t)ab[4] << 24) | (ab[5] << 16) | (ab[6] << 8) | ab[7];
            uint8_t abValue[4];
            auto StoreBe = [&](uint32_t v) {
                for (int b = 0; b < 4; b++)
                    abValue[b] = (uint8_t)(v >> (24 - 8 * b));
            };
            if (memcmp(ab, "COMM", 4) == 0) {
                StoreBe((uint32_t)i64Frames);
                bComm = pwrite(m_fd, abValue, 4, pos + 10) == 4;
            } else if (memcmp(ab, "SSND", 4) == 0) {
                StoreBe((uint32_t)(8 + i64Frames * m_i64FrameBytes));
                bSsnd = pwrite(m_fd, abValue, 4, pos + 4) == 4;
            }
            pos += 8 + (off_t)size + (size & 1);
        }
        return bComm && bSsnd;
    }

    /* A file must hold exactly the frames it was given: libsndfile rounds
     * some encodings up to a whole block. Lossy codecs keep their own
     * count. */
    bool HoldsWhatWasWritten() const
    {
        const int64_t i64Frames = m_i64Written / m_i64FrameBytes;
        if (m_iMajor == SF_FORMAT_OGG || m_iMajor == SF_FORMAT_MPEG || i64Frames == 0)
            return true; /* nothing to pad; some formats do not read back empty */
        int64_t i64InFile = FramesInFile();
        if (i64InFile == i64Frames + 1 && m_iMajor == SF_FORMAT_AIFF &&
            PatchAiffFrameCount(i64Frames))
            i64InFile = FramesInFile();
        if (i64InFile == i64Frames || i64InFile == kUncheckable)
            return true;
        VukoLog("[mmioClose] : The file holds %" PRId64 " frames where %" PRId64 " were written\n",
                i64InFile, i64Frames);
        return false;
    }

    bool EncodeFrames(const uint8_t *pbFrames, int64_t i64Frames)
    {
        size_t cSamples = (size_t)(i64Frames * m_iChannels);
        sf_count_t written;
        if (m_iBytesPerSample == 2) {
            UnpackShorts(pbFrames, cSamples, m_Shorts.data());
            written = sf_writef_short(m_pSndfile, m_Shorts.data(), i64Frames);
        } else {
            UnpackSamples(pbFrames, cSamples, m_iBytesPerSample, m_Ints.data());
            written = sf_writef_int(m_pSndfile, m_Ints.data(), i64Frames);
        }
        return written == i64Frames;
    }

    /* The host syncs the finished file before it replaces the target;
     * handing every completed stretch to the write-back while the save goes
     * on leaves that sync little to wait for. */
    void StartWriteBack()
    {
        off_t iPos = lseek(m_fd, 0, SEEK_CUR);
        off_t iStretchEnd = iPos - iPos % kWriteBackStretch;
        if (iStretchEnd > m_iWriteBackEnd) {
            sync_file_range(m_fd, m_iWriteBackEnd, iStretchEnd - m_iWriteBackEnd,
                            SYNC_FILE_RANGE_WRITE);
            m_iWriteBackEnd = iStretchEnd;
        }
    }

    int64_t WriteFailed(uint32_t *pulError)
    {
        *pulError = VUKO_MMIOERR_WRITE_FAILED;
        return -1;
    }

    int m_fd = -1;
    int m_iMajor = 0;
    SNDFILE *m_pSndfile = nullptr;
    VukoMMAudioHeader m_Header = {};
    int m_iBytesPerSample = 2;
    int m_iChannels = 1;
    int64_t m_i64FrameBytes = 2;
    int64_t m_i64BlockFrames = 1;
    int64_t m_i64Written = 0;
    off_t m_iWriteBackEnd = 0;
    std::vector<uint8_t> m_Carry;
    std::vector<int16_t> m_Shorts;
    std::vector<int32_t> m_Ints;
};

} // namespace

void AppendSoundProcedures(std::vector<Procedure> &List)
{
    int iCount = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &iCount, sizeof iCount);
    for (int i = 0; i < iCount; i++) {
        SF_FORMAT_INFO Format = {};
        Format.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &Format, sizeof Format) != 0)
            continue;
        int iMajor = Format.format & SF_FORMAT_TYPEMASK;
        FOURCC fcc = CodeOfMajor(iMajor);
        if (fcc == 0 || std::any_of(List.begin(), List.end(),
                                    [fcc](const Procedure &p) { return p.fcc == fcc; }))
            continue;
        Procedure Proc;
        Proc.fcc = fcc;
        Proc.ulMediaType = VUKO_MMIO_MEDIATYPE_AUDIO;
        Proc.ulFlags = VUKO_MMIO_CANREADTRANSLATED | VUKO_MMIO_CANSEEKTRANSLATED;
        if (CanWriteMajor(iMajor))
            Proc.ulFlags |= VUKO_MMIO_CANWRITETRANSLATED;
        Proc.iSndfileMajor = iMajor;
        Proc.Name = Format.name ? Format.name : "";
        Proc.Extension = Format.extension ? Format.extension : "";
        List.push_back(std::move(Proc));
    }
}

const Procedure *IdentifySoundFile(const char *pchFileName, uint32_t *pulError)
{
    int64_t i64Size = 0;
    int fd = OpenRegularFileForReading(pchFileName, &i64Size, pulError);
    if (fd < 0)
        return nullptr;
    SF_INFO Info = {};
    SNDFILE *pSndfile = SafeForSndfile(fd) ? OpenSndfileForReading(pchFileName, &Info) : nullptr;
    const Procedure *pProc = nullptr;
    if (pSndfile) {
        pProc = FindProcedureBySndfileMajor(Info.format & SF_FORMAT_TYPEMASK);
        sf_close(pSndfile);
    }
    close(fd);
    if (!pProc)
        *pulError = VUKO_MMIOERR_UNKNOWN_FORMAT;
    return pProc;
}

std::unique_ptr<Stream> OpenSoundFile(const char *pchFileName, const Procedure &Proc,
                                      uint32_t *pulError)
{
    return SoundReader::Open(pchFileName, Proc, pulError);
}

std::unique_ptr<Stream> CreateSoundFile(const char *pchFileName, const Procedure &Proc,
                                        uint32_t *pulError)
{
    return SoundWriter::Create(pchFileName, Proc, pulError);
}

} // namespace vukommio
