/* Peak summaries, each figure beside its anchor measured in the same run:
 *  - BM_SummaryBuildHourWav / BM_CatHourWav: building the summary of a
 *    one-hour 16-bit stereo WAV (imp_mmio, summary file written) against
 *    `cat FILE >/dev/null` of the same warm file, with the builder's
 *    default threads (argument 0) and with one;
 *  - BM_SummaryBuildWav/bits: the same for 15-minute stereo WAVs of 8, 24
 *    and 32 bits, each with its cat time as a counter and the ratio;
 *  - BM_EnvelopeRenderFourHours / BM_WaveformRenderFourHours: the worker's
 *    full render (job 2) of one channel of a four-hour file at 1920 x 200,
 *    zoomed out to all of it, with the envelope editor over built
 *    summaries against the waveform editor's sampled drawing;
 *  - BM_OpenToEnvelope4GiB / BM_OpenToEnvelope1MiB: from the open of a raw
 *    file whose summary file exists to its first full envelope render;
 *  - counters: summary bytes per hour of stereo (file and mapping; the heap
 *    holds only the stream's record). */
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "VukoChannelSets.h"
#include "VukoConfig.h"
#include "VukoHelpers.h"
#include "VukoMemory.h"
#include "VukoPeaks.h"
#include "VukoPeaksFile.h"
#include "VukoPlugins.h"
#include "VukoRender.h"
#include "VukoVisiblePart.h"
#include "VukoWorker.h"

namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 200;
constexpr int64_t kHourFrames = int64_t(44100) * 3600;

void Put(std::vector<uint8_t> &ab, uint32_t v, int n)
{
    for (int i = 0; i < n; i++)
        ab.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

/* 16-bit stereo frames that differ from their neighbours, after a header
 * (a WAV's, or none for raw); iBits wide (8: offset binary) when not 16. */
bool WriteFrames(const std::string &strPath, const std::vector<uint8_t> &abHeader, int64_t i64Frames,
                 int32_t iBits = 16)
{
    FILE *pFile = fopen(strPath.c_str(), "wb");
    if (!pFile)
        return false;
    bool bOk = fwrite(abHeader.data(), 1, abHeader.size(), pFile) == abHeader.size();
    std::vector<int16_t> block(2 * 65536);
    for (int64_t f0 = 0; bOk && f0 < i64Frames; f0 += 65536) {
        const int64_t n = std::min<int64_t>(65536, i64Frames - f0);
        for (int64_t i = 0; i < n; i++) {
            const uint64_t p = static_cast<uint64_t>(f0 + i);
            block[2 * i] = static_cast<int16_t>(p * 7);
            block[2 * i + 1] = static_cast<int16_t>((p * 0x9E3779B97F4A7C15ull) >> 48);
        }
        if (iBits == 16) {
            bOk = fwrite(block.data(), 4, static_cast<size_t>(n), pFile) == static_cast<size_t>(n);
            continue;
        }
        /* The 16-bit values as the top bytes of the wider (or narrower) sample. */
        const size_t b = static_cast<size_t>(iBits / 8);
        std::vector<uint8_t> wide(2 * b * static_cast<size_t>(n));
        for (size_t i = 0; i < 2 * static_cast<size_t>(n); i++) {
            const uint32_t v = (static_cast<uint32_t>(static_cast<uint16_t>(block[i])) << 16) |
                               static_cast<uint32_t>(i * 2654435761u >> 16);
            for (size_t j = 0; j < b; j++)
                wide[i * b + j] = static_cast<uint8_t>(v >> (32 - 8 * (b - j)));
            if (iBits == 8)
                wide[i] ^= 0x80;
        }
        bOk = fwrite(wide.data(), 1, wide.size(), pFile) == wide.size();
    }
    return fclose(pFile) == 0 && bOk;
}

std::vector<uint8_t> WavHeader(int64_t i64Frames, int32_t iBits = 16)
{
    std::vector<uint8_t> ab;
    const uint32_t uFrame = static_cast<uint32_t>(2 * iBits / 8);
    const uint32_t uData = static_cast<uint32_t>(i64Frames * uFrame);
    ab.insert(ab.end(), {'R', 'I', 'F', 'F'});
    Put(ab, 36 + uData, 4);
    ab.insert(ab.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put(ab, 16, 4);
    Put(ab, 1, 2);
    Put(ab, 2, 2);
    Put(ab, 44100, 4);
    Put(ab, 44100 * uFrame, 4);
    Put(ab, uFrame, 2);
    Put(ab, static_cast<uint32_t>(iBits), 2);
    ab.insert(ab.end(), {'d', 'a', 't', 'a'});
    Put(ab, uData, 4);
    return ab;
}

/* A sparse raw file of this size with a pattern every MiB (reads give
 * zeros elsewhere). */
bool WriteSparseRaw(const std::string &strPath, int64_t i64Bytes)
{
    const int iFd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (iFd < 0)
        return false;
    bool bOk = ftruncate(iFd, static_cast<off_t>(i64Bytes)) == 0;
    std::vector<int16_t> ab(2048);
    for (size_t i = 0; i < ab.size(); i++)
        ab[i] = static_cast<int16_t>(i * 977);
    for (int64_t at = 0; bOk && at + 4096 <= i64Bytes; at += 1 << 20)
        bOk = pwrite(iFd, ab.data(), 4096, static_cast<off_t>(at)) == 4096;
    return close(iFd) == 0 && bOk;
}

class Engine {
public:
    Engine()
    {
        char achDir[] = "/tmp/vuko-bench-peaks-XXXXXX";
        if (!mkdtemp(achDir)) {
            m_strError = "no temporary directory";
            return;
        }
        m_strDir = achDir;
        setenv("VUKO_CACHE_DIR", (m_strDir + "/cache").c_str(), 1);
        const std::string strPlugins = m_strDir + "/Plugins";
        std::filesystem::create_directory(strPlugins);
        for (const char *pch : {"imp_raw.so", "imp_mmio.so", "edit_waveform.so", "edit_envelope.so"})
            std::filesystem::copy_file(std::string(VUKO_PLUGIN_DIR) + "/" + pch, strPlugins + "/" + pch);
        VukoMemory_Initialize();
        VukoConfig_SetDefaults();
        VukoChannelSets_Initialize();
        VukoPlugins_Initialize();
        VukoPlugins_LoadAllFrom(strPlugins.c_str(), nullptr);
        m_pRaw = VukoPlugins_FindByName("RAW Import plugin");
        m_pEnvelope = VukoPlugins_FindByName("Envelope Editor plugin");
        m_pWaveform = VukoPlugins_FindByName("WaveForm Editor plugin");
        if (!m_pRaw || !m_pEnvelope || !m_pWaveform)
            m_strError = "plugins not loaded";
        VukoPeaks_Initialize();
        VukoWorker_Initialize();
        VukoRender_Install(nullptr);
    }
    ~Engine()
    {
        VukoWorker_Uninitialize();
        VukoChannelSets_Uninitialize();
        VukoPeaks_Uninitialize();
        VukoPlugins_Uninitialize();
        if (!m_strDir.empty())
            std::filesystem::remove_all(m_strDir);
    }
    const std::string &Error() const { return m_strError; }
    std::string File(const char *pchName) const { return m_strDir + "/" + pchName; }
    std::string Cache() const { return m_strDir + "/cache/peaks"; }

    VukoChannelSet *OpenRaw(const std::string &strPath)
    {
        VukoOpenHandle *pHandle =
            m_pRaw->TypeSpecific.Import.fnOpen(strPath.c_str(), VUKO_OPEN_TEST, nullptr);
        return pHandle ? CreateChannelSetFromOpenHandle(strPath.c_str(), m_pRaw, pHandle, 0) : nullptr;
    }
    /* Through the automatic choice, as the program opens a WAV. */
    VukoChannelSet *Open(const std::string &strPath)
    {
        VukoPluginDesc *pPlugin = VukoPlugins_ChooseImportPlugin(strPath.c_str());
        VukoOpenHandle *pHandle =
            pPlugin ? pPlugin->TypeSpecific.Import.fnOpen(strPath.c_str(), VUKO_OPEN_TEST, nullptr)
                    : nullptr;
        return pHandle ? CreateChannelSetFromOpenHandle(strPath.c_str(), pPlugin, pHandle, 0) : nullptr;
    }

    /* Job 2 over the whole channel-set, zoomed out to all of it. */
    static void Render(VukoChannelSet *pSet, VukoPluginDesc *pEditor)
    {
        VukoChannel *pChannel = pSet->pChannelListHead;
        pChannel->pEditorPlugin = pEditor;
        const int64_t L = pSet->i64Length;
        VukoView View{};
        VukoFitWhole(&View, kWidth, L);
        VukoStoreView(pSet, &View);
        VukoRequestMutexSem(pChannel->hmtxRequest, SEM_INDEFINITE_WAIT);
        pChannel->i64RequestedFirstSample = 0;
        pChannel->i64RequestedLastSample = VukoVisibleSamples(kWidth, &View) - 1;
        pChannel->iRequestedWidth = kWidth;
        pChannel->iRequestedHeight = kHeight;
        VukoReleaseMutexSem(pChannel->hmtxRequest);
        VukoRender_QueueRedraw(pChannel, 1);
        VukoWorker_WaitForQueuedJobs();
    }

    VukoPluginDesc *m_pRaw = nullptr, *m_pEnvelope = nullptr, *m_pWaveform = nullptr;

private:
    std::string m_strError, m_strDir;
};

Engine *TheEngine()
{
    static Engine e;
    return &e;
}

bool Ready(benchmark::State &state, const std::string &strError)
{
    if (!strError.empty())
        state.SkipWithError(strError.c_str());
    return strError.empty();
}

const std::string &HourWav()
{
    static std::string strPath;
    if (strPath.empty()) {
        strPath = TheEngine()->File("hour.wav");
        if (!WriteFrames(strPath, WavHeader(kHourFrames), kHourFrames))
            strPath = "-";
    }
    return strPath;
}

/* Builds the summary of the WAV (none in the cache) with iThreads builder
 * threads (0: the default); the time from the builder's start to idle. */
bool TimeSummaryBuild(benchmark::State &state, const std::string &strPath, int32_t iThreads,
                      int64_t *pi64Bytes)
{
    Engine *e = TheEngine();
    state.PauseTiming();
    std::filesystem::remove_all(e->Cache());
    VukoPeaks_SetBuilderThreads(iThreads);
    VukoPeaks_PauseBuilder(1);
    VukoChannelSet *pSet = e->Open(strPath);
    if (!pSet) {
        state.SkipWithError("WAV not opened");
        state.ResumeTiming();
        return false;
    }
    state.ResumeTiming();
    VukoPeaks_PauseBuilder(0);
    VukoPeaks_WaitIdle(600000);
    state.PauseTiming();
    const bool bBuilt = VukoPeaks_QueryState(pSet) == VUKO_PEAKS_BUILT;
    if (!bBuilt)
        state.SkipWithError("summary not built");
    *pi64Bytes = VukoPeaks_QueryMappedBytes();
    DeleteChannelSet(pSet);
    VukoPeaks_SetBuilderThreads(0);
    state.ResumeTiming();
    return bBuilt;
}

void BM_SummaryBuildHourWav(benchmark::State &state)
{
    Engine *e = TheEngine();
    if (!Ready(state, e->Error()) || !Ready(state, HourWav() == "-" ? "no WAV" : ""))
        return;
    int64_t i64Bytes = 0;
    for (auto _ : state)
        if (!TimeSummaryBuild(state, HourWav(), static_cast<int32_t>(state.range(0)), &i64Bytes))
            return;
    state.counters["summary MB per hour of stereo"] = double(i64Bytes) / 1e6;
    state.counters["heap bytes of the stream"] = double(sizeof(VukoStreamSummary));
    state.SetBytesProcessed(int64_t(state.iterations()) * kHourFrames * 4);
}
BENCHMARK(BM_SummaryBuildHourWav)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

/* 15 minutes of stereo at other widths; cat of the same file is timed
 * beside each build (outside the measured time) for the ratio. */
void BM_SummaryBuildWav(benchmark::State &state)
{
    Engine *e = TheEngine();
    if (!Ready(state, e->Error()))
        return;
    const int32_t iBits = static_cast<int32_t>(state.range(0));
    const int64_t i64Frames = kHourFrames / 4;
    const std::string strPath = e->File(("quarter-" + std::to_string(iBits) + ".wav").c_str());
    if (!std::filesystem::exists(strPath) &&
        !WriteFrames(strPath, WavHeader(i64Frames, iBits), i64Frames, iBits)) {
        state.SkipWithError("no WAV");
        return;
    }
    const std::string strCommand = "cat '" + strPath + "' >/dev/null";
    int64_t i64Bytes = 0;
    double dCatMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto t0 = std::chrono::steady_clock::now();
        if (system(strCommand.c_str()) != 0)
            state.SkipWithError("cat failed");
        dCatMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        state.ResumeTiming();
        if (!TimeSummaryBuild(state, strPath, 0, &i64Bytes))
            return;
    }
    state.counters["cat ms"] = dCatMs / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * i64Frames * 2 * iBits / 8);
}
BENCHMARK(BM_SummaryBuildWav)->Arg(8)->Arg(24)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CatHourWav(benchmark::State &state)
{
    if (!Ready(state, TheEngine()->Error()) || HourWav() == "-")
        return;
    const std::string strCommand = "cat '" + HourWav() + "' >/dev/null";
    for (auto _ : state)
        if (system(strCommand.c_str()) != 0)
            state.SkipWithError("cat failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * kHourFrames * 4);
}
BENCHMARK(BM_CatHourWav)->Unit(benchmark::kMillisecond)->UseRealTime();

/* A four-hour 16-bit stereo raw file with its summary built. */
VukoChannelSet *FourHours()
{
    static VukoChannelSet *pSet = nullptr;
    if (!pSet) {
        Engine *e = TheEngine();
        const std::string strPath = e->File("four-hours.raw");
        if (!WriteSparseRaw(strPath, 4 * kHourFrames * 4))
            return nullptr;
        pSet = e->OpenRaw(strPath);
        VukoPeaks_WaitIdle(600000);
    }
    return pSet;
}

void BM_EnvelopeRenderFourHours(benchmark::State &state)
{
    Engine *e = TheEngine();
    VukoChannelSet *pSet = e->Error().empty() ? FourHours() : nullptr;
    if (!Ready(state, pSet ? "" : "no four-hour channel-set"))
        return;
    for (auto _ : state)
        Engine::Render(pSet, e->m_pEnvelope);
}
BENCHMARK(BM_EnvelopeRenderFourHours)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WaveformRenderFourHours(benchmark::State &state)
{
    Engine *e = TheEngine();
    VukoChannelSet *pSet = e->Error().empty() ? FourHours() : nullptr;
    if (!Ready(state, pSet ? "" : "no four-hour channel-set"))
        return;
    for (auto _ : state)
        Engine::Render(pSet, e->m_pWaveform);
}
BENCHMARK(BM_WaveformRenderFourHours)->Unit(benchmark::kMillisecond)->UseRealTime();

/* Page faults of the process so far (minor: pages already in memory). */
long MinorFaults()
{
    struct rusage Usage;
    return getrusage(RUSAGE_SELF, &Usage) == 0 ? Usage.ru_minflt : 0;
}

/* Open (summary file present) to the first full envelope render. */
void OpenToEnvelope(benchmark::State &state, const char *pchName, int64_t i64Bytes)
{
    Engine *e = TheEngine();
    if (!Ready(state, e->Error()))
        return;
    const std::string strPath = e->File(pchName);
    if (!std::filesystem::exists(strPath)) {
        if (!WriteSparseRaw(strPath, i64Bytes)) {
            state.SkipWithError("no file");
            return;
        }
        VukoChannelSet *pFirst = e->OpenRaw(strPath);
        VukoPeaks_WaitIdle(600000);
        if (pFirst)
            DeleteChannelSet(pFirst);
    }
    double dOpen = 0, dSummary = 0, dRender = 0, dFaults = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        VukoChannelSet *pSet = e->OpenRaw(strPath);
        if (!pSet) {
            state.SkipWithError("not opened");
            return;
        }
        const auto t1 = std::chrono::steady_clock::now();
        VukoPeaks_WaitIdle(600000);
        const auto t2 = std::chrono::steady_clock::now();
        const long lFaults = MinorFaults();
        Engine::Render(pSet, e->m_pEnvelope);
        const auto t3 = std::chrono::steady_clock::now();
        dFaults += double(MinorFaults() - lFaults);
        dOpen += std::chrono::duration<double, std::milli>(t1 - t0).count();
        dSummary += std::chrono::duration<double, std::milli>(t2 - t1).count();
        dRender += std::chrono::duration<double, std::milli>(t3 - t2).count();
        state.PauseTiming();
        if (VukoPeaks_QueryState(pSet) != VUKO_PEAKS_LOADED)
            state.SkipWithError("summary file not used");
        DeleteChannelSet(pSet);
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["open ms"] = dOpen / n;
    state.counters["summary ms"] = dSummary / n;
    state.counters["render ms"] = dRender / n;
    state.counters["render page faults"] = dFaults / n;
}

void BM_OpenToEnvelope4GiB(benchmark::State &state)
{
    OpenToEnvelope(state, "four-gib.raw", int64_t(4) << 30);
}
BENCHMARK(BM_OpenToEnvelope4GiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenToEnvelope1MiB(benchmark::State &state)
{
    OpenToEnvelope(state, "one-mib.raw", int64_t(1) << 20);
}
BENCHMARK(BM_OpenToEnvelope1MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
