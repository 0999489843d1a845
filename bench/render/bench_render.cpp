/* Rendering job 2 through the worker: a 1920 x 200 image of one channel of
 * a one-hour 16-bit stereo raw file (opened through imp_raw, read through
 * the engine's page cache) zoomed out to the whole hour, drawn by the
 * waveform editor plugin. Full renders, scrolls by 10 % of the width at
 * unchanged zoom (with the share of the columns the editor was asked for),
 * and the editor's own full draw for comparison. */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "VukoChannelSets.h"
#include "VukoConfig.h"
#include "VukoHelpers.h"
#include "VukoMemory.h"
#include "VukoPlugins.h"
#include "VukoRender.h"
#include "VukoVisiblePart.h"
#include "VukoWorker.h"

namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 200;
constexpr int64_t kHourFrames = int64_t(44100) * 3600;

/* Every frame differs from its neighbours. */
bool WriteHourFile(const std::string &strPath)
{
    FILE *pFile = fopen(strPath.c_str(), "wb");
    if (!pFile)
        return false;
    std::vector<int16_t> block(2 * 65536);
    bool bOk = true;
    for (int64_t i64Frame = 0; bOk && i64Frame < kHourFrames; i64Frame += 65536) {
        const int64_t n = std::min<int64_t>(65536, kHourFrames - i64Frame);
        for (int64_t i = 0; i < n; i++) {
            const uint64_t p = static_cast<uint64_t>(i64Frame + i);
            block[2 * i] = static_cast<int16_t>(p * 7);
            block[2 * i + 1] = static_cast<int16_t>((p * 0x9E3779B97F4A7C15ull) >> 48);
        }
        bOk = fwrite(block.data(), 4, static_cast<size_t>(n), pFile) == static_cast<size_t>(n);
    }
    return fclose(pFile) == 0 && bOk;
}

/* The editor as the channel sees it, with the columns it is asked for
 * counted on the way. */
VukoPluginDesc g_CountingEditor;
int32_t (*g_pfnRealDraw)(VukoEditorDrawRequest *) = nullptr;
std::atomic<int64_t> g_i64ColumnsDrawn{0};

int32_t CountingDraw(VukoEditorDrawRequest *pRequest)
{
    g_i64ColumnsDrawn += pRequest->iLastColumn - pRequest->iFirstColumn + 1;
    return g_pfnRealDraw(pRequest);
}

class Scene {
public:
    Scene()
    {
        char achDir[] = "/tmp/vuko-bench-render-XXXXXX";
        if (!mkdtemp(achDir)) {
            m_strError = "no temporary directory";
            return;
        }
        m_strDir = achDir;
        const std::string strPlugins = m_strDir + "/Plugins";
        std::filesystem::create_directory(strPlugins);
        for (const char *pch : {"imp_raw.so", "edit_waveform.so"})
            std::filesystem::copy_file(std::string(VUKO_PLUGIN_DIR) + "/" + pch, strPlugins + "/" + pch);
        m_strFile = m_strDir + "/hour.raw";
        if (!WriteHourFile(m_strFile)) {
            m_strError = "could not write the raw file";
            return;
        }
        VukoMemory_Initialize();
        VukoConfig_SetDefaults();
        VukoChannelSets_Initialize();
        VukoPlugins_Initialize();
        VukoPlugins_LoadAllFrom(strPlugins.c_str(), nullptr);
        VukoPluginDesc *pRaw = VukoPlugins_FindByName("RAW Import plugin");
        VukoPluginDesc *pEditor = VukoPlugins_GetEditorForNewChannel();
        if (!pRaw || !pEditor) {
            m_strError = "plugins not loaded";
            return;
        }
        VukoOpenHandle *pHandle = pRaw->TypeSpecific.Import.fnOpen(m_strFile.c_str(), VUKO_OPEN_TEST, nullptr);
        m_pSet = pHandle ? CreateChannelSetFromOpenHandle(m_strFile.c_str(), pRaw, pHandle, 0) : nullptr;
        if (!m_pSet || !m_pSet->pChannelListHead || m_pSet->i64Length != kHourFrames) {
            m_strError = "no channel-set of one hour";
            return;
        }
        m_pChannel = m_pSet->pChannelListHead;
        g_CountingEditor = *pEditor;
        g_pfnRealDraw = pEditor->TypeSpecific.Editor.fnDraw;
        g_CountingEditor.TypeSpecific.Editor.fnDraw = CountingDraw;
        m_pChannel->pEditorPlugin = &g_CountingEditor;
        /* The whole hour across the width, in lowest terms. */
        const int64_t g = VukoGcd(kWidth, kHourFrames);
        const VukoView View{kWidth / g, kHourFrames / g, 0};
        VukoStoreView(m_pSet, &View);
        VukoWorker_Initialize();
        VukoRender_Install(nullptr);
    }

    ~Scene()
    {
        VukoWorker_Uninitialize();
        if (m_pSet)
            VukoHelper_Global_DeleteChannelSet(m_pSet, 1, 0);
        VukoChannelSets_Uninitialize();
        VukoPlugins_Uninitialize();
        if (!m_strDir.empty())
            std::filesystem::remove_all(m_strDir);
    }

    const std::string &Error() const { return m_strError; }

    /* One job 2 for the view starting at F, run to its end. */
    void Render(int64_t F, int32_t bFull)
    {
        VukoRequestMutexSem(m_pChannel->hmtxRequest, SEM_INDEFINITE_WAIT);
        m_pChannel->i64RequestedFirstSample = F;
        m_pChannel->i64RequestedLastSample = F + kHourFrames - 1;
        m_pChannel->iRequestedWidth = kWidth;
        m_pChannel->iRequestedHeight = kHeight;
        VukoReleaseMutexSem(m_pChannel->hmtxRequest);
        VukoRender_QueueRedraw(m_pChannel, bFull);
        VukoWorker_WaitForQueuedJobs();
    }

    VukoChannel *Channel() { return m_pChannel; }

private:
    std::string m_strError, m_strDir, m_strFile;
    VukoChannelSet *m_pSet = nullptr;
    VukoChannel *m_pChannel = nullptr;
};

Scene *TheScene()
{
    static Scene scene;
    return &scene;
}

bool Ready(benchmark::State &state, Scene *s)
{
    if (!s->Error().empty())
        state.SkipWithError(s->Error().c_str());
    return s->Error().empty();
}

void BM_JobFullRenderOneHour(benchmark::State &state)
{
    Scene *s = TheScene();
    if (!Ready(state, s))
        return;
    g_i64ColumnsDrawn = 0;
    for (auto _ : state)
        s->Render(0, 1);
    state.counters["columns/render"] = double(g_i64ColumnsDrawn.load()) / double(state.iterations());
}
BENCHMARK(BM_JobFullRenderOneHour)->Unit(benchmark::kMillisecond);

/* Scrolls right and back by 10 % of the width at the same zoom; each one
 * reuses the rest of the old image. */
void BM_JobScrollTenPercent(benchmark::State &state)
{
    Scene *s = TheScene();
    if (!Ready(state, s))
        return;
    const int64_t i64Shift = kHourFrames / 10;
    s->Render(0, 1);
    g_i64ColumnsDrawn = 0;
    int64_t i64Renders = 0;
    bool bRight = true;
    for (auto _ : state) {
        s->Render(bRight ? i64Shift : 0, 0);
        bRight = !bRight;
        i64Renders++;
    }
    const double dColumns = double(g_i64ColumnsDrawn.load()) / double(i64Renders);
    state.counters["columns/render"] = dColumns;
    state.counters["share of width"] = dColumns / kWidth;
}
BENCHMARK(BM_JobScrollTenPercent)->Unit(benchmark::kMillisecond);

/* The editor's full draw into an image, without the job around it. */
void BM_EditorFullDrawOneHour(benchmark::State &state)
{
    Scene *s = TheScene();
    if (!Ready(state, s))
        return;
    HPS hps = VukoGpiCreateImage(kWidth, kHeight);
    VukoEditorDrawRequest Request{hps, 0, kWidth - 1, s->Channel(), ReadSamples, 0, kHourFrames - 1};
    for (auto _ : state)
        g_pfnRealDraw(&Request);
    VukoGpiDestroyImage(hps);
}
BENCHMARK(BM_EditorFullDrawOneHour)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
