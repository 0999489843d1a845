/* Audio and bitmap fixtures of the multimedia I/O tests, made with
 * libsndfile (independently of the services) or byte by byte. */
#ifndef MMIO_TEST_FILES_H
#define MMIO_TEST_FILES_H

#include <stdint.h>

#include <string>
#include <vector>

/* A full-scale sample in which position and channel show, with only the
 * top iBits bits used. */
int32_t TestSample(int64_t i64Frame, int iChannel, int iBits);

/* Writes iFrames frames of TestSample values (iBits wide) through
 * libsndfile in the given SF_FORMAT_* format; false on failure. */
bool WriteSoundFile(const std::string &strPath, int iFormat, int iChannels, int iRate,
                    int64_t iFrames, int iBits);
/* Every sample of a file as libsndfile's full-scale ints, or empty; the
 * format is returned through the pointers. */
std::vector<int32_t> ReadSoundFile(const std::string &strPath, int *piFormat = nullptr,
                                   int *piChannels = nullptr, int *piRate = nullptr);
/* The expected TestSample values of a file. */
std::vector<int32_t> TestSamples(int iChannels, int64_t iFrames, int iBits);

/* Full-scale samples as packed little-endian PCM of iBytes per sample
 * (8 bits offset binary), the way the services deliver them. */
std::vector<uint8_t> PackedPcm(const std::vector<int32_t> &aSamples, int iBytes);

void PatchLe32(const std::string &strPath, int64_t i64Offset, uint32_t ulValue);
void PatchLe64(const std::string &strPath, int64_t i64Offset, uint64_t u64Value);
/* Offset of the first chunk with this four-character id in a RIFF-like
 * file (8-byte chunk headers after a 12-byte file header), -1 if none. */
int64_t FindRiffChunk(const std::string &strPath, const char *pchId);
int64_t FileSize(const std::string &strPath);

/* Sample data of a file after it was extended to i64DataBytes of (sparse)
 * data: RF64 or W64 written by libsndfile, with the sizes in the header
 * patched. Returns the offset of the sample data, -1 on failure. */
int64_t MakeHugeSoundFile(const std::string &strPath, bool bW64, int64_t i64DataBytes);

/* A BMP image in memory. */
enum class BmpHeader { Core12, Os2Short16, Info40, Os2Full64, V5_124 };
struct BmpShape {
    BmpHeader Header;
    int iBitCount;
    int32_t iWidth;
    int32_t iHeight; /* negative: rows stored top down */
};
std::vector<uint8_t> MakeBmp(const BmpShape &Shape);
/* The colour (0xRRGGBB) that MakeBmp gives pixel (x, y), y from the bottom. */
uint32_t BmpPixel(const BmpShape &Shape, int32_t x, int32_t y);
/* Offsets in the BMPs made by MakeBmp. */
size_t BmpInfoOffset(); /* 14 */
size_t BmpPaletteOffset(const BmpShape &Shape);

#endif
