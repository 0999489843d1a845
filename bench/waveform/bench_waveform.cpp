/* Renders of a 1920 x 200 channel image of one hour at 44.1 kHz zoomed out
 * to the whole hour: the full image, and the strip that a scroll by 10 % of
 * the width exposes. The literal per-millisecond rendering and a copy of
 * the image's bytes run alongside for comparison. */
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "WaveformHarness.h"
#include "WaveformReference.h"

namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 200;
constexpr int32_t kFrequency = 44100;
constexpr int64_t kHourSamples = int64_t(kFrequency) * 3600;

/* Samples come from a table, the way a host read copies out of its cache. */
std::vector<VukoSample> &SampleTable()
{
    static std::vector<VukoSample> table = [] {
        std::vector<VukoSample> t(1 << 16);
        for (size_t i = 0; i < t.size(); i++)
            t[i] = static_cast<VukoSample>(static_cast<uint32_t>(i * 0x9E3779B1u));
        return t;
    }();
    return table;
}

int64_t iServiceCalls = 0;

int32_t TableReadSamples(VukoChannel *pChannel, int64_t i64Pos, int64_t i64Count,
                         VukoSample *pBuffer, int64_t *pi64Read)
{
    ++iServiceCalls;
    const std::vector<VukoSample> &table = SampleTable();
    int64_t n = std::min(i64Count, pChannel->i64Length - i64Pos);
    if (n < 0)
        n = 0;
    for (int64_t done = 0; done < n;) {
        size_t at = static_cast<size_t>((i64Pos + done) % table.size());
        int64_t run = std::min<int64_t>(n - done, static_cast<int64_t>(table.size() - at));
        std::memcpy(pBuffer + done, table.data() + at, static_cast<size_t>(run) * sizeof(VukoSample));
        done += run;
    }
    std::memset(pBuffer + n, 0, static_cast<size_t>(i64Count - n) * sizeof(VukoSample));
    *pi64Read = n;
    return n == i64Count ? 0 : 3;
}

VukoSample Unused(int64_t) { return 0; }

struct Scene {
    WaveformPlugin plugin;
    FakeChannel channel{kFrequency, kHourSamples, Unused};
    Image image{kWidth, kHeight};

    VukoEditorDrawRequest Request(int32_t x0, int32_t x1, int64_t i64First) const
    {
        VukoEditorDrawRequest r{};
        r.hps = image.Hps();
        r.iFirstColumn = x0;
        r.iLastColumn = x1;
        r.pChannel = const_cast<VukoChannel *>(&channel.channel);
        r.fnReadSamples = TableReadSamples;
        r.i64FirstVisibleSample = i64First;
        r.i64LastVisibleSample = i64First + kHourSamples - 1;
        return r;
    }
};

Scene &TheScene()
{
    static Scene scene;
    return scene;
}

void BM_FullRenderOneHour(benchmark::State &state)
{
    Scene &s = TheScene();
    if (!s.plugin.Loaded()) {
        state.SkipWithError(s.plugin.Error().c_str());
        return;
    }
    VukoEditorDrawRequest r = s.Request(0, kWidth - 1, 0);
    iServiceCalls = 0;
    for (auto _ : state)
        s.plugin.Draw(&r);
    state.counters["reads/render"] = double(iServiceCalls) / double(state.iterations());
}
BENCHMARK(BM_FullRenderOneHour)->Unit(benchmark::kMillisecond);

/* After a scroll right by 10 % of the width at unchanged zoom the host
 * copies the rest and asks for the 192 columns at the right edge. */
void BM_ScrollTenPercentStrip(benchmark::State &state)
{
    Scene &s = TheScene();
    if (!s.plugin.Loaded()) {
        state.SkipWithError(s.plugin.Error().c_str());
        return;
    }
    const int32_t iStrip = kWidth / 10;
    const int64_t i64Shift = kHourSamples / 10;
    VukoEditorDrawRequest r = s.Request(kWidth - iStrip, kWidth - 1, i64Shift);
    for (auto _ : state)
        s.plugin.Draw(&r);
}
BENCHMARK(BM_ScrollTenPercentStrip)->Unit(benchmark::kMillisecond);

/* The same full render with the grid walked millisecond by millisecond. */
void BM_LiteralFullRenderOneHour(benchmark::State &state)
{
    Scene &s = TheScene();
    VukoEditorDrawRequest r = s.Request(0, kWidth - 1, 0);
    for (auto _ : state)
        ReferenceDraw(r);
}
BENCHMARK(BM_LiteralFullRenderOneHour)->Unit(benchmark::kMillisecond);

/* Copying the image's bytes once. */
void BM_CopyImageBytes(benchmark::State &state)
{
    std::vector<uint32_t> from(size_t(kWidth) * kHeight, 0x808080), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size() * sizeof(uint32_t));
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyImageBytes)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
