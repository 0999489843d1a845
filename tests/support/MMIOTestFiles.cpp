/*
 * Makes the audio and bitmap inputs of tests together with the values a correct reader must
 * deliver. Samples and colours are pure functions of position, so one formula both fills a file
 * and predicts its contents. Sound files pass through libsndfile; for very large ones a tiny file
 * is written first, then its size fields are patched in place and its length is extended. Bitmaps
 * are composed in memory from a shape, and the builder and the pixel predictor share the same
 * palette and index helpers.
 */
#include "MMIOTestFiles.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

int32_t TestSample(int64_t i64Frame, int iChannel, int iBits)
{
    // Frame 1 of channel 0 gives 0x9E3779B1, the next line turns it into 0x9E2779B1, and a 16-bit
    // mask leaves 0x9E270000.
    uint32_t u = (uint32_t)(i64Frame * 2654435761u) ^ ((uint32_t)iChannel * 0x9E3779B9u);
    u ^= (uint32_t)i64Frame << 20; /* the low frame bits reach the top bits too */
    // A 32-bit value must not be shifted by 32, so full width has its own branch. For 16 bits the
    // mask is 0xFFFF0000; iBits must be at least 1.
    uint32_t mask = iBits >= 32 ? 0xFFFFFFFFu : ~((1u << (32 - iBits)) - 1);
    return (int32_t)(u & mask);
}

std::vector<int32_t> TestSamples(int iChannels, int64_t iFrames, int iBits)
{
    std::vector<int32_t> a((size_t)(iChannels * iFrames));
    for (int64_t i = 0; i < iFrames; i++)
        for (int c = 0; c < iChannels; c++)
            a[(size_t)(i * iChannels + c)] = TestSample(i, c, iBits);
    return a;
}

bool WriteSoundFile(const std::string &strPath, int iFormat, int iChannels, int iRate,
                    int64_t iFrames, int iBits)
{
    SF_INFO Info = {};
    Info.samplerate = iRate;
    Info.channels = iChannels;
    Info.format = iFormat;
    SNDFILE *pFile = sf_open(strPath.c_str(), SFM_WRITE, &Info);
    if (!pFile)
        return false;
    std::vector<int32_t> a = TestSamples(iChannels, iFrames, iBits);
    // The count is in frames, not single samples. The result is kept rather than returned at once
    // so that the file is closed after a short write too.
    bool bOk = sf_writef_int(pFile, a.data(), iFrames) == iFrames;
    return sf_close(pFile) == 0 && bOk;
}

std::vector<int32_t> ReadSoundFile(const std::string &strPath, int *piFormat, int *piChannels,
                                   int *piRate)
{
    // libsndfile wants the format field zero when it opens a file for reading, unless the data is
    // raw.
    SF_INFO Info = {};
    SNDFILE *pFile = sf_open(strPath.c_str(), SFM_READ, &Info);
    if (!pFile)
        return {};
    if (piFormat)
        *piFormat = Info.format;
    if (piChannels)
        *piChannels = Info.channels;
    if (piRate)
        *piRate = Info.samplerate;
    std::vector<int32_t> a((size_t)(Info.frames * Info.channels));
    sf_count_t got = sf_readf_int(pFile, a.data(), Info.frames);
    // The header's frame count sized the buffer; cutting it to what was really read keeps a
    // shortened file from showing invented zero samples at the end.
    a.resize((size_t)(got * Info.channels));
    sf_close(pFile);
    return a;
}

std::vector<uint8_t> PackedPcm(const std::vector<int32_t> &aSamples, int iBytes)
{
    std::vector<uint8_t> ab;
    ab.reserve(aSamples.size() * iBytes);
    for (int32_t v : aSamples) {
        uint32_t u = (uint32_t)v;
        if (iBytes == 1) {
            // Offset binary moves the zero line to 128: sample 0 becomes 128 and the most negative
            // sample becomes 0, the carry being lost in the cast.
            ab.push_back((uint8_t)((u >> 24) + 128));
            continue;
        }
        // Takes the top iBytes bytes, lowest first. With two bytes the shifts are 16 and 24, so
        // 0x12345678 becomes 34 12.
        for (int k = 0; k < iBytes; k++)
            ab.push_back((uint8_t)(u >> (8 * (4 - iBytes + k))));
    }
    return ab;
}

namespace {
// Opens without creating or truncating, so all other bytes stay as they were. An incomplete write
// ends the process, since a half-patched header would mislead the test.
void PatchBytes(const std::string &strPath, int64_t i64Offset, const uint8_t *pb, size_t cb)
{
    int fd = open(strPath.c_str(), O_WRONLY);
    if (fd >= 0) {
        if (pwrite(fd, pb, cb, i64Offset) != (ssize_t)cb)
            abort();
        close(fd);
    }
}
} // namespace

void PatchLe32(const std::string &strPath, int64_t i64Offset, uint32_t ulValue)
{
    uint8_t ab[4];
    for (int i = 0; i < 4; i++)
        ab[i] = (uint8_t)(ulValue >> (8 * i));
    PatchBytes(strPath, i64Offset, ab, 4);
}

void PatchLe64(const std::string &strPath, int64_t i64Offset, uint64_t u64Value)
{
    uint8_t ab[8];
    for (int i = 0; i < 8; i++)
        ab[i] = (uint8_t)(u64Value >> (8 * i));
    PatchBytes(strPath, i64Offset, ab, 8);
}

int64_t FileSize(const std::string &strPath)
{
    struct stat St;
    // This is the logical length, so the holes of a sparse file count in full.
    return stat(strPath.c_str(), &St) == 0 ? (int64_t)St.st_size : -1;
}

int64_t FindRiffChunk(const std::string &strPath, const char *pchId)
{
    int fd = open(strPath.c_str(), O_RDONLY);
    if (fd < 0)
        return -1;
    int64_t pos = 12, found = -1;
    uint8_t ab[8];
    while (pread(fd, ab, 8, pos) == 8) {
        // The id is compared before the size is looked at, so a chunk is found even when its own
        // size field holds the 0xFFFFFFFF marker.
        if (memcmp(ab, pchId, 4) == 0) {
            found = pos;
            break;
        }
        uint32_t size = ab[4] | (ab[5] << 8) | (ab[6] << 16) | ((uint32_t)ab[7] << 24);
        // RF64 uses this value to say that the real size is in the ds64 chunk, so the next chunk
        // cannot be reached from here.
        if (size == 0xFFFFFFFFu)
            break;
        // Chunks are padded to an even length: a size of 5 moves on by 8 + 5 + 1 = 14 bytes.
        pos += 8 + size + (size & 1);
    }
    close(fd);
    return found;
}

int64_t MakeHugeSoundFile(const std::string &strPath, bool bW64, int64_t i64DataBytes)
{
    const int iChannels = 2, iBytes = 2;
    int iFormat = (bW64 ? SF_FORMAT_W64 : SF_FORMAT_RF64) | SF_FORMAT_PCM_16;
    // Sixteen real frames, 64 bytes of data, are enough to get a valid header from libsndfile; the
    // length is changed afterwards.
    if (!WriteSoundFile(strPath, iFormat, iChannels, 44100, 16, 16))
        return -1;
    int64_t i64DataOffset;
    if (bW64) {
        /* chunks of 16-byte ids and 64-bit sizes (header included) from 40 */
        int fd = open(strPath.c_str(), O_RDONLY);
        int64_t pos = 40, found = -1;
        uint8_t ab[24];
        while (fd >= 0 && pread(fd, ab, 24, pos) == 24) {
            uint64_t size = 0;
            for (int i = 0; i < 8; i++)
                size |= (uint64_t)ab[16 + i] << (8 * i);
            if (memcmp(ab, "data", 4) == 0) {
                found = pos;
                break;
            }
            // The size counts its own 24-byte header, so a smaller one is broken and, if 0, would
            // keep the loop on the spot.
            if (size < 24)
                break;
            // W64 chunks start on multiples of 8: a size of 25 moves on by 32.
            pos += (int64_t)((size + 7) & ~7ull);
        }
        if (fd >= 0)
            close(fd);
        if (found < 0)
            return -1;
        i64DataOffset = found + 24;
        PatchLe64(strPath, found + 16, (uint64_t)(24 + i64DataBytes));
        PatchLe64(strPath, 16, (uint64_t)(i64DataOffset + i64DataBytes));
    } else {
        int64_t i64Data = FindRiffChunk(strPath, "data");
        // The fixed offsets patched below hold only when ds64 is the first chunk: its header fills
        // bytes 12 to 19, then come the RIFF size, data size and frame count, 8 bytes each.
        if (i64Data < 0 || FindRiffChunk(strPath, "ds64") != 12)
            return -1;
        i64DataOffset = i64Data + 8;
        PatchLe64(strPath, 20, (uint64_t)(i64DataOffset + i64DataBytes - 8)); /* RIFF size */
        PatchLe64(strPath, 28, (uint64_t)i64DataBytes);
        PatchLe64(strPath, 36, (uint64_t)(i64DataBytes / (iChannels * iBytes)));
    }
    // Lengthening by truncate writes no data; the added range reads as zeros.
    if (truncate(strPath.c_str(), i64DataOffset + i64DataBytes) != 0)
        return -1;
    return i64DataOffset;
}

/* ---- bitmaps ------------------------------------------------------------ */

namespace {

size_t InfoHeaderSize(BmpHeader Header)
{
    switch (Header) {
    case BmpHeader::Core12:
        return 12;
    case BmpHeader::Os2Short16:
        return 16;
    case BmpHeader::Info40:
        return 40;
    case BmpHeader::Os2Full64:
        return 64;
    default:
        return 124;
    }
}

uint32_t PaletteColor(unsigned k)
{
    // Odd multipliers give 256 different values per colour byte, so a wrong index always shows.
    // Entry 1 is 0x2560B8.
    return (((k * 37) & 0xFF) << 16) | (((k * 91 + 5) & 0xFF) << 8) | ((k * 173 + 11) & 0xFF);
}

unsigned PixelIndex(const BmpShape &Shape, int32_t x, int32_t y)
{
    // Wraps into the palette: with 4 bits, pixel (3, 2) gives 19 % 16 = 3. Coordinates must not be
    // negative.
    return (unsigned)(x * 3 + y * 5) % (1u << Shape.iBitCount);
}

void PutLe(std::vector<uint8_t> &ab, size_t at, uint32_t v, int iBytes)
{
    for (int i = 0; i < iBytes; i++)
        ab[at + i] = (uint8_t)(v >> (8 * i));
}

} // namespace

size_t BmpInfoOffset() { return 14; }

size_t BmpPaletteOffset(const BmpShape &Shape) { return 14 + InfoHeaderSize(Shape.Header); }

uint32_t BmpPixel(const BmpShape &Shape, int32_t x, int32_t y)
{
    if (Shape.iBitCount <= 8)
        return PaletteColor(PixelIndex(Shape, x, y));
    return (((x * 7 + y) & 0xFF) << 16) | (((y * 11 + 1) & 0xFF) << 8) | ((x * 13 + y * 3) & 0xFF);
}

std::vector<uint8_t> MakeBmp(const BmpShape &Shape)
{
    size_t cbInfo = InfoHeaderSize(Shape.Header);
    bool bCore = Shape.Header == BmpHeader::Core12;
    size_t cPalette = Shape.iBitCount <= 8 ? (size_t)1 << Shape.iBitCount : 0;
    size_t cbEntry = bCore ? 3 : 4;
    int32_t iHeight = std::abs(Shape.iHeight);
    // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, which become 16 bytes.
    size_t cbRow = ((size_t)Shape.iWidth * Shape.iBitCount + 31) / 32 * 4;
    size_t cbPixels = 14 + cbInfo + cPalette * cbEntry;
    std::vector<uint8_t> ab(cbPixels + cbRow * iHeight, 0);
    ab[0] = 'B';
    ab[1] = 'M';
    PutLe(ab, 2, (uint32_t)ab.size(), 4);
    PutLe(ab, 10, (uint32_t)cbPixels, 4);
    PutLe(ab, 14, (uint32_t)cbInfo, 4);
    if (bCore) {
        PutLe(ab, 18, (uint32_t)Shape.iWidth, 2);
        PutLe(ab, 20, (uint32_t)Shape.iHeight, 2);
        PutLe(ab, 22, 1, 2);
        PutLe(ab, 24, (uint32_t)Shape.iBitCount, 2);
    } else {
        PutLe(ab, 18, (uint32_t)Shape.iWidth, 4);
        // A negative height goes in as its two's complement, which is how the file says that rows
        // run top down.
        PutLe(ab, 22, (uint32_t)Shape.iHeight, 4);
        PutLe(ab, 26, 1, 2);
        PutLe(ab, 28, (uint32_t)Shape.iBitCount, 2);
    }
    for (size_t k = 0; k < cPalette; k++) {
        uint32_t rgb = PaletteColor((unsigned)k);
        size_t at = 14 + cbInfo + k * cbEntry;
        ab[at] = (uint8_t)rgb;
        ab[at + 1] = (uint8_t)(rgb >> 8);
        ab[at + 2] = (uint8_t)(rgb >> 16);
    }
    for (int32_t iRow = 0; iRow < iHeight; iRow++) {
        // y counts from the bottom whatever the storage order: with a height of -3, stored row 0
        // is y = 2.
        int32_t y = Shape.iHeight < 0 ? iHeight - 1 - iRow : iRow;
        uint8_t *pRow = ab.data() + cbPixels + cbRow * iRow;
        for (int32_t x = 0; x < Shape.iWidth; x++) {
            if (Shape.iBitCount <= 8) {
                unsigned uIndex = PixelIndex(Shape, x, y);
                size_t bit = (size_t)x * Shape.iBitCount;
                // The leftmost pixel takes the highest bits: at 4 bits, x = 1 has bit 4 and shift
                // 0, the low half of byte 0. The OR relies on the buffer starting as zeros.
                pRow[bit / 8] |= (uint8_t)(uIndex << (8 - Shape.iBitCount - bit % 8));
            } else {
                uint32_t rgb = BmpPixel(Shape, x, y);
                size_t at = (size_t)x * (Shape.iBitCount / 8);
                pRow[at] = (uint8_t)rgb;
                pRow[at + 1] = (uint8_t)(rgb >> 8);
                pRow[at + 2] = (uint8_t)(rgb >> 16);
                if (Shape.iBitCount == 32)
                    pRow[at + 3] = 0xA5; /* unused byte, must not show */
            }
        }
    }
    return ab;
}
