/* The decoded stream of an Ogg Vorbis file. The position is the source's
 * own: a seek only records it, and the decoder is moved when a read starts
 * elsewhere, so opening and asking for the length decode nothing. */
#include "OggSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstring>
#include <vector>

#include "VukoLog.h"

namespace {

constexpr int iBytesPerSample = 2; /* ov_read with 16-bit words */
constexpr int64_t cbScratch = 64 * 1024;

size_t FileRead(void *pBuffer, size_t cbItem, size_t cItems, void *pSource)
{
    return fread(pBuffer, cbItem, cItems, static_cast<FILE *>(pSource));
}

int FileSeek(void *pSource, ogg_int64_t i64Offset, int iWhence)
{
    return fseeko(static_cast<FILE *>(pSource), (off_t)i64Offset, iWhence);
}

int FileClose(void *pSource)
{
    return fclose(static_cast<FILE *>(pSource));
}

long FileTell(void *pSource)
{
    return (long)ftello(static_cast<FILE *>(pSource));
}

/* With seeking, libvorbisfile finds the links and the length from the
 * pages and can seek by granule; without it, it decodes straight through. */
const ov_callbacks SeekableCallbacks = {FileRead, FileSeek, FileClose, FileTell};
const ov_callbacks SequentialCallbacks = {FileRead, nullptr, FileClose, nullptr};

/* A stream of its own on the file, from its start: descriptors of one
 * file share the position, and only one decoder reads at a time. */
FILE *OpenStream(int fd)
{
    int fdOwn = dup(fd);
    FILE *pFile = fdOwn >= 0 && lseek(fdOwn, 0, SEEK_SET) == 0 ? fdopen(fdOwn, "rb") : nullptr;
    if (!pFile && fdOwn >= 0)
        close(fdOwn);
    return pFile;
}

} // namespace

int OpenRegularFile(const char *pchPath)
{
    int fd = pchPath ? open(pchPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    struct stat St;
    if (fd >= 0 && (fstat(fd, &St) != 0 || !S_ISREG(St.st_mode))) {
        close(fd);
        fd = -1;
    }
    return fd;
}

bool VorbisTakesHeaders(int fd)
{
    FILE *pFile = OpenStream(fd);
    OggVorbis_File Decoder;
    if (!pFile)
        return false;
    if (ov_test_callbacks(pFile, &Decoder, nullptr, 0, SeekableCallbacks) != 0) {
        fclose(pFile);
        return false;
    }
    ov_clear(&Decoder);
    return true;
}

OggSource::~OggSource()
{
    StopDecoder();
    if (m_fd >= 0)
        close(m_fd);
}

std::unique_ptr<OggSource> OggSource::Open(int fd, const VukoOggScan &Scan)
{
    std::unique_ptr<OggSource> p(new OggSource);
    p->m_fd = fd;
    if (!p->StartDecoder(true))
        return nullptr;
    vorbis_info *pInfo = p->Info();
    if (!pInfo || pInfo->channels < 1)
        return nullptr;
    p->m_iChannels = pInfo->channels;
    p->m_i64FrameBytes = (int64_t)iBytesPerSample * p->m_iChannels;
    const int64_t i64Total = ov_pcm_total(&p->m_Decoder, -1);
    if (Scan.i64Frames >= 0 && i64Total == Scan.i64Frames) {
        p->m_i64Frames = i64Total;
        return p;
    }
    /* Granules that cannot be trusted: the length is what decoding gives,
     * and seeking by granule would land anywhere. */
    p->StopDecoder();
    p->m_i64Frames = p->CountFrames();
    p->StopDecoder();
    return p->StartDecoder(false) ? std::move(p) : nullptr;
}

bool OggSource::StartDecoder(bool bSeekable)
{
    StopDecoder();
    FILE *pFile = OpenStream(m_fd);
    if (!pFile)
        return false;
    if (ov_open_callbacks(pFile, &m_Decoder, nullptr, 0,
                          bSeekable ? SeekableCallbacks : SequentialCallbacks) != 0) {
        fclose(pFile);
        return false;
    }
    m_bDecoderOpen = true;
    m_bSeekable = bSeekable;
    m_bDecoderEnded = false;
    m_i64DecoderFrame = 0;
    return true;
}

void OggSource::StopDecoder()
{
    if (m_bDecoderOpen)
        ov_clear(&m_Decoder); /* closes the stream */
    m_bDecoderOpen = false;
}

int64_t OggSource::Decode(uint8_t *pbBuffer, int64_t cbBytes)
{
    std::vector<uint8_t> abScratch;
    if (!pbBuffer)
        abScratch.resize((size_t)cbScratch);
    int64_t cbDone = 0;
    while (cbDone < cbBytes && !m_bDecoderEnded) {
        const int64_t cbAsk = std::min<int64_t>(cbBytes - cbDone, pbBuffer ? INT_MAX : cbScratch);
        char *pch = reinterpret_cast<char *>(pbBuffer ? pbBuffer + cbDone : abScratch.data());
        int iBitstream = 0;
        long lGot = ov_read(&m_Decoder, pch, (int)cbAsk, 0, iBytesPerSample, 1, &iBitstream);
        if (lGot == OV_HOLE)
            continue; /* the decoder goes on behind the gap */
        if (lGot <= 0 || lGot > cbAsk) {
            m_bDecoderEnded = true; /* the end, or damage it cannot pass */
            break;
        }
        cbDone += lGot;
    }
    return cbDone;
}

int64_t OggSource::CountFrames()
{
    if (!StartDecoder(false))
        return 0;
    return Decode(nullptr, INT64_MAX) / m_i64FrameBytes;
}

bool OggSource::MoveDecoderTo(int64_t i64Frame)
{
    if (m_bDecoderOpen && i64Frame == m_i64DecoderFrame && !m_bDecoderEnded)
        return true;
    if (m_bDecoderOpen && m_bSeekable) {
        m_bDecoderEnded = false;
        if (ov_pcm_seek(&m_Decoder, i64Frame) == 0 && ov_pcm_tell(&m_Decoder) == i64Frame) {
            m_i64DecoderFrame = i64Frame;
            return true;
        }
    }
    /* From the start, straight through. */
    if (!m_bDecoderOpen || m_bSeekable || i64Frame < m_i64DecoderFrame || m_bDecoderEnded) {
        if (!StartDecoder(false))
            return false;
    }
    const int64_t cbSkip = (i64Frame - m_i64DecoderFrame) * m_i64FrameBytes;
    const int64_t cbSkipped = Decode(nullptr, cbSkip);
    m_i64DecoderFrame += cbSkipped / m_i64FrameBytes;
    return cbSkipped == cbSkip;
}

int64_t OggSource::SetPosition(int64_t i64Frame)
{
    m_i64Position = std::clamp<int64_t>(i64Frame, 0, m_i64Frames);
    return m_i64Position;
}

int64_t OggSource::Read(uint8_t *pbBuffer, int64_t cbBytes)
{
    const int64_t i64Frames = std::min(cbBytes / m_i64FrameBytes, m_i64Frames - m_i64Position);
    if (i64Frames <= 0)
        return 0;
    const int64_t cbWanted = i64Frames * m_i64FrameBytes;
    int64_t cbGot = 0;
    if (MoveDecoderTo(m_i64Position)) {
        cbGot = Decode(pbBuffer, cbWanted);
        m_i64DecoderFrame += cbGot / m_i64FrameBytes;
    }
    if (cbGot < cbWanted) {
        const int64_t i64First = m_i64Position + cbGot / m_i64FrameBytes;
        if (m_i64SilentFrames == 0)
            VukoLog("[plugin_Read] : Frames from %" PRId64 " on could not be decoded; they read "
                    "as silence\n", i64First);
        memset(pbBuffer + cbGot, 0, (size_t)(cbWanted - cbGot));
        m_i64SilentFrames += (cbWanted - cbGot) / m_i64FrameBytes;
    }
    m_i64Position += i64Frames;
    return cbWanted;
}
