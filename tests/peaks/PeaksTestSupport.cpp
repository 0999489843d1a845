/*
 * Builds sample streams with known bytes and recomputes their peaks sample by sample, giving tests
 * an independent answer to hold the engine's against. Bytes from PatternStream go into OpenStream,
 * BruteForcePeak scans a channel of the resulting set, and DiffPeak turns a mismatch into text.
 * CacheDir and TempFolder tie a folder to an object's lifetime; CacheDir also changes the process
 * environment, so it must exist before the tested code reads VUKO_CACHE_DIR.
 */
#include "PeaksTestSupport.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>

#include "EngineHarness.h"

std::vector<uint8_t> PatternStream(int32_t iBits, int32_t iIsSigned, int32_t iChannels,
                                   int64_t i64Frames, uint32_t uSeed)
{
    const int32_t b = iBits / 8;
    std::vector<uint8_t> Bytes((size_t)(i64Frames * iChannels * b));
    const int64_t i64Max = (int64_t(1) << (iBits - 1)) - 1, i64Min = -i64Max - 1;
    for (int64_t f = 0; f < i64Frames; f++)
        for (int32_t c = 0; c < iChannels; c++) {
            uint64_t h = ((uint64_t)f * 0x9E3779B97F4A7C15ull) ^ ((uint64_t)(c + 1) << 56) ^ uSeed;
            h ^= h >> 31;
            h *= 0xBF58476D1CE4E5B9ull;
            h ^= h >> 29;
            // Ordinary values run from -(i64Max / 2) to i64Max; for 16 bits that is -16383 to
            // 32767, so only the i64Min branch reaches -32768.
            int64_t v;
            // Silence recurs every 100003 frames and starts 977 frames earlier per channel:
            // channel 0 is silent in frames 0 to 2999, channel 1 in 0 to 2022 and again from
            // 99026.
            const int64_t k = (f + 977 * c) % 100003;
            if (k < 3000)
                v = 0; /* silence */
            else if (h % 5003 == 0)
                v = i64Max;
            else if (h % 5009 == 0)
                v = i64Min;
            else
                v = (int64_t)(h >> 20) % (i64Max + 1) - (int64_t)((h >> 8) & 1) * (i64Max / 2);
            uint64_t u = (uint64_t)v;
            // Unsigned streams are offset binary: flipping the top bit turns 8-bit silence into
            // 0x80 and -128 into 0.
            if (!iIsSigned)
                u ^= uint64_t(1) << (iBits - 1);
            for (int32_t i = 0; i < b; i++)
                Bytes[(size_t)((f * iChannels + c) * b + i)] = (uint8_t)(u >> (8 * i));
        }
    return Bytes;
}

VukoChannelSet *OpenStream(const char *pchFileName, int32_t iBits, int32_t iIsSigned,
                           int32_t iChannels, const std::vector<uint8_t> &Bytes)
{
    VukoOpenHandle *pHandle = NewFakeHandle(iBits, iIsSigned, iChannels, Bytes);
    return CreateChannelSetFromOpenHandle(pchFileName, FakeImportPlugin(), pHandle, 0);
}

VukoPeak BruteForcePeak(VukoChannel *pChannel, int64_t s, int64_t e)
{
    VukoPeak Peak{};
    Peak.bAnswered = 1;
    if (e > pChannel->i64Length)
        e = pChannel->i64Length;
    // An empty range still counts as answered, with a count of 0.
    if (e <= s)
        return Peak;
    std::vector<VukoSample> Samples = ReadAll(pChannel, s, e - s);
    VukoSample lo = Samples[0], hi = Samples[0];
    // Four squares of -2^31 already reach 2^64. The 128-bit sum stays exact, so rounding starts
    // only at the conversion to double.
    unsigned __int128 squares = 0;
    for (VukoSample v : Samples) {
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
        squares += (unsigned __int128)((int64_t)v * v);
    }
    Peak.Min = lo;
    Peak.Max = hi;
    Peak.i64Count = (int64_t)Samples.size();
    Peak.dRms = sqrt((double)squares / (double)Peak.i64Count);
    return Peak;
}

std::string DiffPeak(const VukoPeak &Got, const VukoPeak &Expected)
{
    // The RMS must match to the last bit; there is no tolerance.
    if (Got.bAnswered == Expected.bAnswered && Got.Min == Expected.Min &&
        Got.Max == Expected.Max && Got.i64Count == Expected.i64Count &&
        Got.dRms == Expected.dRms)
        return "";
    char ach[256];
    snprintf(ach, sizeof ach, "got %d [%d, %d] rms %.17g n %lld; expected %d [%d, %d] rms %.17g n %lld",
             Got.bAnswered, Got.Min, Got.Max, Got.dRms, (long long)Got.i64Count,
             Expected.bAnswered, Expected.Min, Expected.Max, Expected.dRms,
             (long long)Expected.i64Count);
    return ach;
}

CacheDir::CacheDir()
{
    char achTemplate[] = "/tmp/vuko-peaks-XXXXXX";
    const char *pch = mkdtemp(achTemplate);
    m_strPath = pch ? pch : "";
    setenv("VUKO_CACHE_DIR", m_strPath.c_str(), 1);
}

CacheDir::~CacheDir()
{
    unsetenv("VUKO_CACHE_DIR");
    // The error_code overload reports a failed removal instead of throwing out of the destructor.
    std::error_code ec;
    if (!m_strPath.empty())
        std::filesystem::remove_all(m_strPath, ec);
}

TempFolder::TempFolder()
{
    char achTemplate[] = "/tmp/vuko-peaks-files-XXXXXX";
    const char *pch = mkdtemp(achTemplate);
    m_strPath = pch ? pch : "";
}

TempFolder::~TempFolder()
{
    std::error_code ec;
    if (!m_strPath.empty())
        std::filesystem::remove_all(m_strPath, ec);
}

void WriteFileBytes(const std::string &strPath, const std::vector<uint8_t> &Bytes)
{
    FILE *pFile = fopen(strPath.c_str(), "wb");
    if (!pFile)
        return;
    fwrite(Bytes.data(), 1, Bytes.size(), pFile);
    fclose(pFile);
}
