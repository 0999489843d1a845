/* The channel-set engine: edits in the middle of one long file chunk
 * against one of a 60th of its length, ReadSamples and ReadPackedSamples
 * on cold and warm caches next to a memcpy of the same stream bytes,
 * packing memory chunks of every width, the sparse reads of a zoomed-out
 * render, the save loop, and the accounted memory of reading a one-hour
 * stereo channel-set end to end. Streams come from a bench import plugin
 * over memory or a sparse file. */
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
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

/* The general path: channels of memory chunks packed into frames of 8,
 * 16, 24 or 32 bits, mono or stereo; bytes per second of output, to
 * compare with a memcpy. */
void BM_ReadPackedSamplesFromMemory(benchmark::State &State)
{
    const int32_t iBits = (int32_t)State.range(0), iChannels = (int32_t)State.range(1);
    VukoFormat Format = {44100, iBits, 1};
    VukoChannelSet *pSet = nullptr;
    {
        QuietStdout Quiet;
        CreateChannelSet(&pSet, &Format, iChannels, "memory", nullptr);
    }
    std::vector<VukoSample> Samples(kReadSamples);
    for (int64_t i = 0; i < kReadSamples; i++)
        Samples[(size_t)i] = (VukoSample)((uint32_t)i * 0x9E3779B1u);
    for (VukoChannel *ch = pSet->pChannelListHead; ch; ch = ch->pNext) {
        int64_t n = 0;
        WriteSamples(ch, 0, kReadSamples, Samples.data(), &n);
    }
    const int64_t i64Bytes = kReadSamples * iChannels * (iBits / 8);
    std::vector<uint8_t> Buffer((size_t)i64Bytes);
    for (auto _ : State) {
        int64_t n = 0;
        ReadPackedSamples(pSet, 0, kReadSamples, Buffer.data(), &Format, &n);
        benchmark::DoNotOptimize(Buffer.data());
        if (n != kReadSamples)
            State.SkipWithError("short read");
    }
    State.SetBytesProcessed(State.iterations() * i64Bytes);
    DeleteQuietly(pSet);
}
BENCHMARK(BM_ReadPackedSamplesFromMemory)
    ->ArgNames({"bits", "channels"})
    ->ArgsProduct({{8, 16, 24, 32}, {1, 2}});

/* A zoomed-out render's reads: 1024 samples at each of 1920 places spread
 * over a one-hour file-backed stereo channel-set. Each read spans two
 * pages, so the 2048-page cache holds none of them by the next pass. */
void BM_SparseReadsOverAnHour(benchmark::State &State)
{
    VukoChannelSet *pSet = Quietly(kHourFrames, false);
    VukoChannel *pChannel = pSet->pChannelListHead;
    std::vector<VukoSample> Buffer(1024);
    for (auto _ : State) {
        for (int64_t x = 0; x < 1920; x++) {
            int64_t n = 0;
            ReadSamples(pChannel, x * kHourFrames / 1920, 1024, Buffer.data(), &n);
            benchmark::DoNotOptimize(Buffer.data());
        }
    }
    State.SetItemsProcessed(State.iterations() * 1920);
    DeleteQuietly(pSet);
}
BENCHMARK(BM_SparseReadsOverAnHour)->Unit(benchmark::kMillisecond);

int64_t DiscardWrite(void *, void *pBuffer, int64_t i64Bytes)
{
    benchmark::DoNotOptimize(pBuffer);
    return i64Bytes;
}

/* The save loop of ten minutes of 16-bit stereo into an export plugin that
 * drops the bytes: unedited (frames copied from the stream) and after a
 * change of every sample (memory chunks, packed sample by sample). */
void BM_SaveTenMinutes(benchmark::State &State, bool bEdited)
{
    const int64_t i64Frames = 10 * kMinuteFrames;
    VukoChannelSet *pSet = Quietly(i64Frames, true);
    if (bEdited) {
        std::vector<VukoSample> Samples(65536);
        for (VukoChannel *ch = pSet->pChannelListHead; ch; ch = ch->pNext)
            for (int64_t p = 0; p < i64Frames; p += 65536) {
                int64_t k = std::min<int64_t>(65536, i64Frames - p), n = 0;
                ReadSamples(ch, p, k, Samples.data(), &n);
                for (int64_t i = 0; i < k; i++)
                    Samples[(size_t)i] /= 2;
                WriteSamples(ch, p, k, Samples.data(), &n);
            }
    }
    VukoPluginDesc Export;
    memset(&Export, 0, sizeof(Export));
    Export.iPluginType = VUKO_PLUGIN_TYPE_EXPORT;
    Export.TypeSpecific.Export.fnWrite = DiscardWrite;
    for (auto _ : State) {
        QuietStdout Quiet;
        if (!SaveChannelSetToOpenHandle(pSet, &Export, nullptr, nullptr))
            State.SkipWithError("save failed");
    }
    State.SetBytesProcessed(State.iterations() * i64Frames * 4);
    DeleteQuietly(pSet);
}
BENCHMARK_CAPTURE(BM_SaveTenMinutes, unedited, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SaveTenMinutes, every_sample_changed, true)->Unit(benchmark::kMillisecond);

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
