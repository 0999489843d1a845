// Drawing speed of off-screen images for the waveform editor's frame: a
// polyline of one segment per column, vertical grid lines, XOR boxes and
// column copies. QPainter on a QImage of the same size draws the same
// polyline for comparison.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <cstring>
#include <random>
#include <vector>

#include "VukoPM.h"

namespace {

constexpr int kWidth = 2000, kHeight = 200;

// The fixed seed gives both polyline benchmarks the same heights, 0 to 199. The two extra entries
// cover x = -1 and x = kWidth, since column x reads index x + 1.
std::vector<int> WaveY()
{
    std::mt19937 rng(1);
    std::vector<int> ay(kWidth + 2);
    for (int &y : ay)
        y = static_cast<int>(rng() % kHeight);
    return ay;
}

// The image and the heights are made before the timed loop, so only the move and the line calls
// are measured. Starting at x = -1 gives column 0 a segment of its own.
void BM_Polyline(benchmark::State &state)
{
    HPS hps = VukoGpiCreateImage(kWidth, kHeight);
    const std::vector<int> ay = WaveY();
    VukoGpiSetColor(hps, 0x00ff00);
    for (auto _ : state) {
        VukoGpiMove(hps, -1, ay[0]);
        for (int x = 0; x <= kWidth; ++x)
            VukoGpiLine(hps, x, ay[static_cast<size_t>(x + 1)]);
    }
    // One pass draws 2001 segments, from x = 0 up to and including 2000.
    state.SetItemsProcessed(state.iterations() * (kWidth + 1));
    VukoGpiDestroyImage(hps);
}
BENCHMARK(BM_Polyline);

void BM_QPainterPolyline(benchmark::State &state)
{
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    const std::vector<int> ay = WaveY();
    std::vector<QPoint> points;
    // Qt counts rows downwards, so the heights are flipped: 0 lands on row 199 and 199 on row 0.
    for (int x = -1; x <= kWidth; ++x)
        points.emplace_back(x, kHeight - 1 - ay[static_cast<size_t>(x + 1)]);
    for (auto _ : state) {
        // The painter is built inside the loop, so its start and end on the image are part of the
        // measured time.
        QPainter painter(&image);
        painter.setPen(QColor(0, 255, 0));
        painter.drawPolyline(points.data(), static_cast<int>(points.size()));
    }
    state.SetItemsProcessed(state.iterations() * (kWidth + 1));
}
BENCHMARK(BM_QPainterPolyline);

void BM_GridDotted(benchmark::State &state)
{
    HPS hps = VukoGpiCreateImage(kWidth, kHeight);
    VukoGpiSetColor(hps, 0x808080);
    VukoGpiSetLineType(hps, VUKO_LINETYPE_DOT);
    for (auto _ : state)
        for (int x = 0; x < kWidth; ++x) {
            VukoGpiMove(hps, x, 0);
            VukoGpiLine(hps, x, kHeight);
        }
    state.SetItemsProcessed(state.iterations() * kWidth);
    VukoGpiDestroyImage(hps);
}
BENCHMARK(BM_GridDotted);

// Each pass times one box and one copy together, and no item count is set, so the result is time
// per pass.
void BM_XorBoxAndCopy(benchmark::State &state)
{
    HPS hps = VukoGpiCreateImage(kWidth, kHeight);
    HPS hpsOld = VukoGpiCreateImage(kWidth, kHeight);
    VukoGpiSetMix(hps, VUKO_FM_XOR);
    VukoGpiSetColor(hps, 0xb0b050);
    for (auto _ : state) {
        VukoGpiMove(hps, 0, 0);
        VukoGpiBox(hps, kWidth - 1, kHeight - 1, 1);
        // 10 + 1990 columns end exactly at the image's width of 2000.
        VukoGpiCopyRect(hps, 0, 0, hpsOld, 10, 0, kWidth - 10, kHeight);
    }
    VukoGpiDestroyImage(hpsOld);
    VukoGpiDestroyImage(hps);
}
BENCHMARK(BM_XorBoxAndCopy);

// A yardstick for the drawing times: one pass moves 2000 * 200 * 4 = 1600000 bytes, the size of
// one 32-bit image.
void BM_MemcpyImage(benchmark::State &state)
{
    std::vector<uint32_t> a(kWidth * kHeight), b(kWidth * kHeight);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size() * sizeof(uint32_t));
        // Without this the compiler could drop a copy whose result nobody reads.
        benchmark::DoNotOptimize(b.data());
    }
}
BENCHMARK(BM_MemcpyImage);

} // namespace

BENCHMARK_MAIN();
