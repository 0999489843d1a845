/* The channel-set engine: edits in the middle of one long file chunk
 * against one of a 60th of its length, ReadSamples and ReadPackedSamples
 * on cold and warm caches next to a memcpy of the same stream bytes, and
 * the accounted memory of reading a one-hour stereo channel-set end to
 * end. Streams come from a bench import plugin over memory or a sparse
 * file. */
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "VukoChannelSets.h"
#include "VukoChannelSetsInternal.h"
#include "VukoConfig.h"
#include "VukoHelpers.h"
#include "VukoMemory.h"
#include "VukoScreenHooks.h"

namespace {

constexpr int64_t kHourFrames = 158760000; /* 44.1 kHz, one hour */
constexpr int64_t kMinuteFrames = 2646000;
constexpr int64_t kReadSamples = 1048576;

/* A stream in memory or in a (sparse) file. */
struct BenchStream {
    std::vector<uint8_t> Memory;
    int iFd = -1;
    int64_t i64Size = 0;
    int64_t i64Pos = 0;
};

int64_t BenchSeek(VukoOpenHandle *pHandle, int64_t i64Offset, int32_t iOrigin)
{
    auto *s = static_cast<BenchStream *>(pHandle->pPluginData);
    s->i64Pos = iOrigin == VUKO_SEEK_END ? s->i64Size + i64Offset
                : iOrigin == VUKO_SEEK_CUR ? s->i64Pos + i64Offset
                                           : i64Offset;
    return iOrigin == VUKO_SEEK_END ? s->i64Size - 1 : s->i64Pos;
}

int64_t BenchRead(VukoOpenHandle *pHandle, void *pBuffer, int64_t i64Bytes)
{
    auto *s = static_cast<BenchStream *>(pHandle->pPluginData);
    int64_t n = std::min(i64Bytes, s->i64Size - s->i64Pos);
    if (n <= 0)
        return 0;
    if (s->iFd >= 0)
        n = pread(s->iFd, pBuffer, (size_t)n, s->i64Pos);
    else
        memcpy(pBuffer, s->Memory.data() + s->i64Pos, (size_t)n);
    if (n > 0)
        s->i64Pos += n;
    return n;
}

int32_t BenchClose(VukoOpenHandle *pHandle)
{
    auto *s = static_cast<BenchStream *>(pHandle->pPluginData);
    if (s->iFd >= 0)
        close(s->iFd);
    delete s;
    delete pHandle;
    return 1;
}

VukoPluginDesc *BenchPlugin()
{
    static VukoPluginDesc Desc = [] {
        VukoPluginDesc d;
        memset(&d, 0, sizeof(d));
        d.iPluginType = VUKO_PLUGIN_TYPE_IMPORT;
        d.TypeSpecific.Import.fnSeek = BenchSeek;
        d.TypeSpecific.Import.fnRead = BenchRead;
        d.TypeSpecific.Import.fnClose = BenchClose;
        return d;
    }();
    return &Desc;
}

/* 16-bit stereo channel-set over a stream of i64Frames frames: in memory
 * (with a ramp per channel) or as a sparse file of zeros. */
VukoChannelSet *OpenStereo16(int64_t i64Frames, bool bInMemory)
{
    auto *s = new BenchStream;
    s->i64Size = i64Frames * 4;
    if (bInMemory) {
        s->Memory.resize((size_t)s->i64Size);
        for (int64_t i = 0; i < s->i64Size; i++)
            s->Memory[(size_t)i] = (uint8_t)(i * 7 + (i >> 9));
    } else {
        char achName[] = "/tmp/vuko_bench_engine_XXXXXX";
        s->iFd = mkstemp(achName);
        unlink(achName);
        if (s->iFd < 0 || ftruncate(s->iFd, s->i64Size) != 0) {
            fprintf(stderr, "cannot make the sparse stream file\n");
            exit(1);
        }
    }
    auto *pHandle = new VukoOpenHandle;
    memset(pHandle, 0, sizeof(*pHandle));
    pHandle->iFrequency = 44100;
    pHandle->iBits = 16;
    pHandle->iIsSigned = 1;
    pHandle->iChannels = 2;
    pHandle->pPluginData = s;
    return CreateChannelSetFromOpenHandle("bench.raw", BenchPlugin(), pHandle, 0);
}

/* The engine's log lines (open, create) are not part of any figure. */
class QuietStdout {
public:
    QuietStdout()
    {
        fflush(stdout);
        m_iSaved = dup(STDOUT_FILENO);
        int iNull = open("/dev/null", O_WRONLY);
        dup2(iNull, STDOUT_FILENO);
        close(iNull);
    }
    ~QuietStdout()
    {
        fflush(stdout);
        dup2(m_iSaved, STDOUT_FILENO);
        close(m_iSaved);
    }

private:
    int m_iSaved;
};

VukoChannelSet *Quietly(int64_t i64Frames, bool bInMemory)
{
    QuietStdout Quiet;
    return OpenStereo16(i64Frames, bInMemory);
}

void DeleteQuietly(VukoChannelSet *pSet)
{
    QuietStdout Quiet;
    DeleteChannelSet(pSet);
}

/* Back to one file chunk covering the whole channel. */
void ResetToOneFileChunk(VukoChannel *pChannel, int64_t i64Frames)
{
    VukoRequestMutexSem(pChannel->hmtxChunks, SEM_INDEFINITE_WAIT);
    VukoChunks_FreeList(&pChannel->pChunkListHead);
    pChannel->pChunkListHead = VukoChunks_NewFileChunk(pChannel->pChannelSet->pImportPlugin,
                                                       pChannel->pChannelSet->pOpenHandle, 0, i64Frames);
    pChannel->i64Length = i64Frames;
    VukoReleaseMutexSem(pChannel->hmtxChunks);
}

enum EditKind { WRITE, INSERT, DELETE };

void BM_Edit(benchmark::State &State, EditKind Kind, int64_t i64Frames)
{
    VukoChannelSet *pSet = Quietly(i64Frames, false);
    VukoChannel *pChannel = pSet->pChannelListHead;
    std::vector<VukoSample> Source(1000, 12345 << 16);
    const int64_t i64Middle = i64Frames / 2;
    for (auto _ : State) {
        ResetToOneFileChunk(pChannel, i64Frames);
        int64_t n = 0;
        auto t0 = std::chrono::steady_clock::now();
        switch (Kind) {
        case WRITE:
            WriteSamples(pChannel, i64Middle, 1000, Source.data(), &n);
            break;
        case INSERT:
            InsertSamples(pChannel, i64Middle, 1000, Source.data(), &n);
            break;
        case DELETE:
            DeleteSamples(pChannel, i64Middle, 1000, &n);
            break;
        }
        auto t1 = std::chrono::steady_clock::now();
        if (n != 1000)
            State.SkipWithError("edit failed");
        State.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    DeleteQuietly(pSet);
}
BENCHMARK_CAPTURE(BM_Edit, Write_hour, WRITE, kHourFrames)->UseManualTime();
BENCHMARK_CAPTURE(BM_Edit, Write_minute, WRITE, kMinuteFrames)->UseManualTime();
BENCHMARK_CAPTURE(BM_Edit, Insert_hour, INSERT, kHourFrames)->UseManualTime();
BENCHMARK_CAPTURE(BM_Edit, Insert_minute, INSERT, kMinuteFrames)->UseManualTime();
BENCHMARK_CAPTURE(BM_Edit, Delete_hour, DELETE, kHourFrames)->UseManualTime();
BENCHMARK_CAPTURE(BM_Edit, Delete_minute, DELETE, kMinuteFrames)->UseManualTime();

void BM_ReadSamples(benchmark::State &State, bool bWarm)
{
    VukoChannelSet *pSet = Quietly(kReadSamples + 4096, true);
    VukoChannel *pChannel = pSet->pChannelListHead->pNext;
    std::vector<VukoSample> Buffer(kReadSamples);
    int64_t n = 0;
    ReadSamples(pChannel, 1000, kReadSamples, Buffer.data(), &n);
    for (auto _ : State) {
        if (!bWarm) {
            State.PauseTiming();
            VukoChannelSet_EmptyCache(pSet);
            State.ResumeTiming();
        }
        ReadSamples(pChannel, 1000, kReadSamples, Buffer.data(), &n);
        benchmark::DoNotOptimize(Buffer.data());
        if (n != kReadSamples)
            State.SkipWithError("short read");
    }
    State.SetItemsProcessed(State.iterations() * kReadSamples);
    State.SetBytesProcessed(State.iterations() * kReadSamples * 4);
    DeleteQuietly(pSet);
}
BENCHMARK_CAPTURE(BM_ReadSamples, cold, false);
BENCHMARK_CAPTURE(BM_ReadSamples, warm, true);

void BM_ReadPackedSamples(benchmark::State &State, bool bWarm)
{
    VukoChannelSet *pSet = Quietly(kReadSamples + 4096, true);
    std::vector<uint8_t> Buffer(kReadSamples * 4);
    int64_t n = 0;
    ReadPackedSamples(pSet, 1000, kReadSamples, Buffer.data(), &pSet->Format, &n);
    for (auto _ : State) {
        if (!bWarm) {
            State.PauseTiming();
            VukoChannelSet_EmptyCache(pSet);
            State.ResumeTiming();
        }
        ReadPackedSamples(pSet, 1000, kReadSamples, Buffer.data(), &pSet->Format, &n);
        benchmark::DoNotOptimize(Buffer.data());
        if (n != kReadSamples)
            State.SkipWithError("short read");
    }
    /* Samples of both channels. */
    State.SetItemsProcessed(State.iterations() * kReadSamples * 2);
    State.SetBytesProcessed(State.iterations() * kReadSamples * 4);
    DeleteQuietly(pSet);
}
BENCHMARK_CAPTURE(BM_ReadPackedSamples, cold, false);
BENCHMARK_CAPTURE(BM_ReadPackedSamples, warm, true);

/* The stream bytes behind one channel's 1,048,576 samples of a 16-bit
 * stereo chunk (4 MiB), copied plainly. */
void BM_MemcpyStreamBytes(benchmark::State &State)
{
    std::vector<uint8_t> Source(kReadSamples * 4, 1), Dest(kReadSamples * 4);
    for (auto _ : State) {
        memcpy(Dest.data(), Source.data(), Source.size());
        benchmark::DoNotOptimize(Dest.data());
        benchmark::ClobberMemory();
    }
    State.SetItemsProcessed(State.iterations() * kReadSamples);
    State.SetBytesProcessed(State.iterations() * kReadSamples * 4);
}
BENCHMARK(BM_MemcpyStreamBytes);

/* Reads both channels of a one-hour file-backed stereo channel-set end to
 * end and reports the accounted memory above what the open left. Runs
 * before everything else, so the allocator's peak belongs to it. */
bool ReportMemoryOfReadingAnHour()
{
    VukoChannelSet *pSet = Quietly(kHourFrames, false);
    const int64_t i64Cache = (int64_t)pSet->Cache.uiCachePageSize * pSet->Cache.uiNumOfCachePages;
    const int64_t i64Before = VukoMemory_QueryCurrentTotal();
    const int64_t i64PeakBefore = VukoMemory_QueryPeakTotal();
    std::vector<VukoSample> Buffer(kReadSamples);
    auto t0 = std::chrono::steady_clock::now();
    for (VukoChannel *ch = pSet->pChannelListHead; ch; ch = ch->pNext)
        for (int64_t p = 0; p < kHourFrames; p += kReadSamples) {
            int64_t n = 0;
            ReadSamples(ch, p, std::min(kReadSamples, kHourFrames - p), Buffer.data(), &n);
        }
    auto t1 = std::chrono::steady_clock::now();
    const int64_t i64Peak = VukoMemory_QueryPeakTotal();
    const int64_t i64Extra = (i64Peak > i64PeakBefore ? i64Peak : i64PeakBefore) - i64Before;
    const int64_t i64Limit = i64Cache + 65536;
    printf("One-hour 16-bit stereo, both channels read end to end (%.2f s):\n"
           "  accounted peak above the open channel-set: %lld bytes\n"
           "  cache (page size x pages) + 64 KiB:        %lld bytes -> %s\n"
           "  peak before reading minus current:         %lld bytes\n",
           std::chrono::duration<double>(t1 - t0).count(), (long long)i64Extra,
           (long long)i64Limit, i64Extra <= i64Limit ? "within" : "EXCEEDED",
           (long long)(i64PeakBefore - i64Before));
    DeleteQuietly(pSet);
    return i64Extra <= i64Limit;
}

} // namespace

int main(int argc, char **argv)
{
    VukoMemory_Initialize();
    VukoConfig_SetDefaults();
    VukoChannelSets_Initialize();
    VukoScreenHooks_Install(nullptr);
    bool bMemoryOk = ReportMemoryOfReadingAnHour();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    VukoChannelSets_Uninitialize();
    return bMemoryOk ? 0 : 1;
}
