/* The written-samples checksum: FoldChecksum over 64 MiB in 1 MiB runs
 * (bytes that have left the caches) and over one 32 KiB piece again and
 * again (the arithmetic alone), with each width of vectors this machine
 * has; samples packed to two bytes with no checksum, packed a run at a time
 * and then folded, and packed and folded in pieces; then blocks of each
 * width written through VukoBlock_Append in 1 MiB runs of packed bytes,
 * with the checksum hook and without: the difference is what the checksum
 * costs a write.
 *   vuko_bench_fold [ROUNDS [FOLDER]]
 * (medians of ROUNDS, default 15; the scratch store in FOLDER, default
 * /tmp: on a tmpfs such as /dev/shm the writes vary less) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "VukoJournal.h"
#include "VukoSampleBlocks.h"
#include "VukoScratchStore.h"

namespace {

constexpr int64_t kTotalBytes = int64_t{64} << 20;
constexpr int64_t kRunBytes = int64_t{1} << 20;
constexpr int64_t kInCacheBytes = int64_t{32} << 10;
/* The piece of packing of blocks (131072 samples of 2 bytes). */
constexpr int64_t kPieceBytes = int64_t{256} << 10;

double Seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> a)
{
    std::sort(a.begin(), a.end());
    return a[a.size() / 2];
}

volatile uint64_t u64Sink;

double FoldRunsSeconds(const std::vector<uint8_t> &aBytes)
{
    const auto t0 = std::chrono::steady_clock::now();
    uint64_t u = 0;
    for (int64_t i = 0; i < kTotalBytes; i += kRunBytes)
        u += VukoJournal_FoldChecksum(0, 0, aBytes.data() + i, kRunBytes);
    u64Sink = u;
    return Seconds(t0);
}

double FoldPieceSeconds(const std::vector<uint8_t> &aBytes)
{
    const auto t0 = std::chrono::steady_clock::now();
    uint64_t u = 0;
    for (int64_t i = 0; i < kTotalBytes; i += kInCacheBytes)
        u = VukoJournal_FoldChecksum(u, i % kRunBytes, aBytes.data(), kInCacheBytes);
    u64Sink = u;
    return Seconds(t0);
}

/* Samples to their top two bytes (a 2-byte block's packing). */
void PackTopTwo(const VukoSample *__restrict pSrc, int64_t n, uint8_t *__restrict pDst)
{
    for (int64_t i = 0; i < n; i++) {
        const uint16_t v = (uint16_t)(pSrc[i] >> 16);
        memcpy(pDst + 2 * i, &v, 2);
    }
}

/* The pattern of a 2-byte block's write, without the write: 64 MiB of
 * packed bytes in 1 MiB runs, each packed whole and then folded, or packed
 * and folded in pieces of cbPiece bytes. */
double PackAndFoldSeconds(const std::vector<VukoSample> &aSamples, int64_t cbPiece)
{
    static std::vector<uint8_t> aPacked((size_t)kRunBytes);
    const auto t0 = std::chrono::steady_clock::now();
    uint64_t u = 0;
    for (int64_t i = 0; i < kTotalBytes; i += kRunBytes) {
        for (int64_t j = 0; j < kRunBytes; j += cbPiece) {
            PackTopTwo(aSamples.data() + (i + j) / 2, cbPiece / 2, aPacked.data() + j);
            u = VukoJournal_FoldChecksum(u, j, aPacked.data() + j, cbPiece);
        }
    }
    u64Sink = u;
    return Seconds(t0);
}

/* The same packing without the checksum. */
double PackSeconds(const std::vector<VukoSample> &aSamples)
{
    static std::vector<uint8_t> aPacked((size_t)kRunBytes);
    const auto t0 = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < kTotalBytes; i += kRunBytes)
        PackTopTwo(aSamples.data() + i / 2, kRunBytes / 2, aPacked.data());
    u64Sink = aPacked[(size_t)u64Sink % kRunBytes];
    return Seconds(t0);
}

/* Samples whose top w bytes are random: blocks of width w hold them. */
std::vector<VukoSample> SamplesOfWidth(int32_t w, int64_t n)
{
    std::vector<VukoSample> a((size_t)n);
    uint32_t x = 12345u * (uint32_t)w;
    const uint32_t uiMask = w == 4 ? ~0u : ~0u << (32 - 8 * w);
    for (VukoSample &s : a) {
        x = x * 1664525u + 1013904223u;
        s = (VukoSample)(x & uiMask);
    }
    return a;
}

/* 64 MiB of packed bytes of width w, appended one block (1 MiB) at a time. */
double AppendSeconds(int32_t w, const std::vector<VukoSample> &aSamples)
{
    const int64_t n = kRunBytes / w;
    std::vector<VukoSampleBlock *> aBlocks;
    const auto t0 = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < kTotalBytes / kRunBytes; i++) {
        VukoSampleBlock *pBlock = VukoBlock_Create(w);
        if (!pBlock || VukoBlock_Append(pBlock, aSamples.data() + i * n, n) != VUKO_NO_ERROR) {
            fprintf(stderr, "a block could not be written\n");
            exit(1);
        }
        aBlocks.push_back(pBlock);
    }
    const double s = Seconds(t0);
    for (VukoSampleBlock *p : aBlocks)
        VukoBlock_Release(p);
    return s;
}

const char *VectorsName(int32_t iWords)
{
    return iWords == 2 ? "SSE2" : "AVX2";
}

void Report(const char *pchWhat, double s)
{
    printf("%-48s %7.2f ms  %6.2f GB/s\n", pchWhat, s * 1e3, (double)kTotalBytes / s / 1e9);
}

} // namespace

int main(int argc, char **argv)
{
    const int iRounds = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
    std::string strBase = std::string(argc > 2 ? argv[2] : "/tmp") + "/vuko-fold-bench-XXXXXX";
    if (!mkdtemp(strBase.data())) {
        perror("mkdtemp");
        return 1;
    }
    VukoScratch_SetBaseFolder(strBase.c_str());

    std::vector<uint8_t> aBytes((size_t)kTotalBytes);
    for (size_t i = 0; i < aBytes.size(); i++)
        aBytes[i] = (uint8_t)(i * 2654435761u >> 13);
    printf("64 MiB of bytes, median of %d rounds\n", iRounds);
    /* Each round measures every width, so that drifts of the machine fall
     * on all of them. */
    std::vector<int32_t> aWidths;
    for (int32_t iWords : {2, 4})
        if (VukoJournal_UseChecksumVectors(iWords))
            aWidths.push_back(iWords);
    std::vector<std::vector<double>> aRuns(aWidths.size()), aPiece(aWidths.size());
    for (int r = 0; r < iRounds; r++)
        for (size_t i = 0; i < aWidths.size(); i++) {
            VukoJournal_UseChecksumVectors(aWidths[i]);
            aRuns[i].push_back(FoldRunsSeconds(aBytes));
            aPiece[i].push_back(FoldPieceSeconds(aBytes));
        }
    VukoJournal_UseChecksumVectors(0);
    for (size_t i = 0; i < aWidths.size(); i++) {
        char ach[80];
        snprintf(ach, sizeof ach, "FoldChecksum, 1 MiB runs, %s", VectorsName(aWidths[i]));
        Report(ach, Median(aRuns[i]));
        snprintf(ach, sizeof ach, "FoldChecksum, 32 KiB in cache, %s", VectorsName(aWidths[i]));
        Report(ach, Median(aPiece[i]));
    }

    {
        const std::vector<VukoSample> aSamples = SamplesOfWidth(2, kTotalBytes / 2);
        std::vector<double> aPack, aWhole, aPieces, aSmallPieces;
        for (int r = 0; r < iRounds; r++) {
            aPack.push_back(PackSeconds(aSamples));
            aWhole.push_back(PackAndFoldSeconds(aSamples, kRunBytes));
            aPieces.push_back(PackAndFoldSeconds(aSamples, kPieceBytes));
            aSmallPieces.push_back(PackAndFoldSeconds(aSamples, kInCacheBytes));
        }
        Report("pack to 2 bytes, 1 MiB runs, no checksum", Median(aPack));
        Report("pack 1 MiB, then fold it", Median(aWhole));
        Report("pack and fold in pieces of 256 KiB", Median(aPieces));
        Report("pack and fold in pieces of 32 KiB", Median(aSmallPieces));
    }

    for (int32_t w = 1; w <= 4; w++) {
        const std::vector<VukoSample> aSamples = SamplesOfWidth(w, kTotalBytes / w);
        std::vector<double> aWith, aWithout;
        AppendSeconds(w, aSamples);
        for (int r = 0; r < iRounds; r++) {
            /* Alternating, so that drifts of the machine fall on both. */
            VukoBlocks_SetWriteHook(r % 2 ? nullptr : VukoJournal_FoldChecksum);
            (r % 2 ? aWithout : aWith).push_back(AppendSeconds(w, aSamples));
            VukoBlocks_SetWriteHook(r % 2 ? VukoJournal_FoldChecksum : nullptr);
            (r % 2 ? aWith : aWithout).push_back(AppendSeconds(w, aSamples));
        }
        VukoBlocks_SetWriteHook(nullptr);
        const double sWith = Median(aWith), sWithout = Median(aWithout);
        char ach[80];
        snprintf(ach, sizeof ach, "append, %d-byte blocks, with checksum", w);
        Report(ach, sWith);
        snprintf(ach, sizeof ach, "append, %d-byte blocks, without", w);
        Report(ach, sWithout);
        printf("  the checksum's part of a %d-byte append       %7.2f ms\n", w,
               (sWith - sWithout) * 1e3);
    }
    VukoScratch_Uninitialize();
    rmdir(strBase.c_str());
    return 0;
}
