/* The data size that a container's header claims. libsndfile trims the
 * length of a damaged file to what it holds; the services report the claim
 * in the audio header so that a caller can tell a damaged header from a
 * sound one (the stream itself is only as long as what can be read). */
#include <sndfile.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "VukoMMIOClaims.h"

namespace vukommio {
namespace {

/* Chunk walks give up after this many chunks: a header is never that long,
 * and a crafted file must not keep the walk busy. */
constexpr int kMaxChunks = 4096;

class HeaderReader {
public:
    HeaderReader(int fd, int64_t i64Size) : m_fd(fd), m_i64Size(i64Size) {}
    int64_t Size() const { return m_i64Size; }
    bool Read(int64_t i64Offset, void *pBuffer, size_t cbBytes) const
    {
        if (i64Offset < 0 || i64Offset > m_i64Size ||
            (int64_t)cbBytes > m_i64Size - i64Offset)
            return false;
        auto *pb = static_cast<uint8_t *>(pBuffer);
        while (cbBytes > 0) {
            ssize_t got = pread(m_fd, pb, cbBytes, i64Offset);
            if (got <= 0)
                return false;
            pb += got;
            cbBytes -= (size_t)got;
            i64Offset += got;
        }
        return true;
    }

private:
    int m_fd;
    int64_t m_i64Size;
};

uint32_t Le32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }
uint32_t Be32(const uint8_t *p) { return ((uint32_t)p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }
uint64_t Le64(const uint8_t *p) { return Le32(p) | ((uint64_t)Le32(p + 4) << 32); }

/* RIFF (little-endian) and RIFX (big-endian) WAVE: the "data" chunk size. */
std::optional<int64_t> RiffDataSize(const HeaderReader &File, bool bBigEndian)
{
    int64_t pos = 12;
    for (int i = 0; i < kMaxChunks; i++) {
        uint8_t ab[8];
        if (!File.Read(pos, ab, sizeof ab))
            return std::nullopt;
        uint32_t size = bBigEndian ? Be32(ab + 4) : Le32(ab + 4);
        if (memcmp(ab, "data", 4) == 0)
            return (int64_t)size;
        pos += 8 + (int64_t)size + (size & 1);
    }
    return std::nullopt;
}

/* RF64: the 64-bit data size of the "ds64" chunk. */
std::optional<int64_t> Rf64DataSize(const HeaderReader &File)
{
    int64_t pos = 12;
    for (int i = 0; i < kMaxChunks; i++) {
        uint8_t ab[8];
        if (!File.Read(pos, ab, sizeof ab))
            return std::nullopt;
        uint32_t size = Le32(ab + 4);
        if (memcmp(ab, "ds64", 4) == 0) {
            uint8_t abSizes[16];
            if (size < sizeof abSizes || !File.Read(pos + 8, abSizes, sizeof abSizes))
                return std::nullopt;
            uint64_t dataSize = Le64(abSizes + 8);
            if (dataSize > (uint64_t)INT64_MAX)
                return std::nullopt;
            return (int64_t)dataSize;
        }
        if (memcmp(ab, "data", 4) == 0)
            return std::nullopt; /* no ds64 before the data */
        pos += 8 + (int64_t)size + (size & 1);
    }
    return std::nullopt;
}

/* Sony Wave64: 16-byte chunk ids, 64-bit sizes that include the 24-byte
 * chunk header, chunks aligned to 8 bytes. */
std::optional<int64_t> W64DataSize(const HeaderReader &File)
{
    static const uint8_t abDataId[16] = {'d',  'a',  't',  'a',  0xF3, 0xAC, 0xD3, 0x11,
                                         0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
    int64_t pos = 40;
    for (int i = 0; i < kMaxChunks; i++) {
        uint8_t ab[24];
        if (!File.Read(pos, ab, sizeof ab))
            return std::nullopt;
        uint64_t size = Le64(ab + 16);
        if (size < 24 || size > (uint64_t)INT64_MAX - 8)
            return std::nullopt;
        if (memcmp(ab, abDataId, sizeof abDataId) == 0)
            return (int64_t)(size - 24);
        pos += (int64_t)((size + 7) & ~(uint64_t)7);
        if (pos < 0)
            return std::nullopt;
    }
    return std::nullopt;
}

/* AIFF and AIFF-C: the sound data of the "SSND" chunk (its size less the
 * offset and block size fields and the offset). */
std::optional<int64_t> AiffDataSize(const HeaderReader &File)
{
    int64_t pos = 12;
    for (int i = 0; i < kMaxChunks; i++) {
        uint8_t ab[16];
        if (!File.Read(pos, ab, 8))
            return std::nullopt;
        uint32_t size = Be32(ab + 4);
        if (memcmp(ab, "SSND", 4) == 0) {
            if (size < 8 || !File.Read(pos + 8, ab + 8, 4))
                return std::nullopt;
            uint32_t offset = Be32(ab + 8);
            if (offset > size - 8)
                return std::nullopt;
            return (int64_t)(size - 8 - offset);
        }
        pos += 8 + (int64_t)size + (size & 1);
    }
    return std::nullopt;
}

/* Sun/NeXT: the data size field; all ones means unknown. */
std::optional<int64_t> AuDataSize(const HeaderReader &File)
{
    uint8_t ab[12];
    if (!File.Read(0, ab, sizeof ab))
        return std::nullopt;
    bool bBig = memcmp(ab, ".snd", 4) == 0;
    if (!bBig && memcmp(ab, "dns.", 4) != 0)
        return std::nullopt;
    uint32_t size = bBig ? Be32(ab + 8) : Le32(ab + 8);
    if (size == 0xFFFFFFFFu)
        return std::nullopt;
    return (int64_t)size;
}

} // namespace

std::optional<int64_t> ClaimedDataBytes(int fd, int64_t i64FileSize, int iMajor)
{
    HeaderReader File(fd, i64FileSize);
    uint8_t abMagic[4];
    if (!File.Read(0, abMagic, sizeof abMagic))
        return std::nullopt;
    switch (iMajor) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
        if (memcmp(abMagic, "RIFF", 4) == 0)
            return RiffDataSize(File, false);
        if (memcmp(abMagic, "RIFX", 4) == 0)
            return RiffDataSize(File, true);
        return std::nullopt;
    case SF_FORMAT_RF64:
        return Rf64DataSize(File);
    case SF_FORMAT_W64:
        return W64DataSize(File);
    case SF_FORMAT_AIFF:
        return memcmp(abMagic, "FORM", 4) == 0 ? AiffDataSize(File) : std::nullopt;
    case SF_FORMAT_AU:
        return AuDataSize(File);
    default:
        return std::nullopt;
    }
}

int StoredBytesPerSample(int iSubtype)
{
    switch (iSubtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        return 1;
    case SF_FORMAT_PCM_16:
        return 2;
    case SF_FORMAT_PCM_24:
        return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        return 4;
    case SF_FORMAT_DOUBLE:
        return 8;
    default:
        return 0;
    }
}

} // namespace vukommio
