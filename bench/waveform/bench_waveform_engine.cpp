/* The same renders over a file-backed channel: a one-hour 16-bit stereo raw
 * file opened through imp_raw and read with the engine's ReadSamples
 * through the channel-set's page cache. */
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "VukoChannelSets.h"
#include "VukoHelpers.h"
#include "VukoMemory.h"
#include "VukoServicesTable.h"
#include "WaveformHarness.h"

namespace {

// Times waveform drawing over one shared scene: a temporary raw file, the import plugin that opens
// it and the channel-set built on the opened handle. The scene is built on first use and keeps a
// setup error as text; each benchmark asks Ready before it calls Request, which dereferences the
// channel-set. The request is prepared outside the timed loop, so an iteration is one Draw.
constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 200;
constexpr int64_t kHourFrames = int64_t(44100) * 3600;

/* Every frame differs from its neighbours: left a ramp, right a hash. */
bool WriteHourFile(const std::string &strPath)
{
    FILE *pFile = fopen(strPath.c_str(), "wb");
    if (!pFile)
        return false;
    std::vector<int16_t> block(2 * 65536);
    bool bOk = true;
    for (int64_t i64Frame = 0; bOk && i64Frame < kHourFrames; i64Frame += 65536) {
        // The hour makes 2,422 full blocks and a last one of 31,808 frames, which the minimum cuts
        // to size.
        int64_t n = std::min<int64_t>(65536, kHourFrames - i64Frame);
        for (int64_t i = 0; i < n; i++) {
            uint64_t p = static_cast<uint64_t>(i64Frame + i);
            // The cast keeps the low 16 bits, so the ramp wraps: frame 4681 gives 32767 and frame
            // 4682 gives -32762.
            block[2 * i] = static_cast<int16_t>(p * 7);
            // The top 16 bits of the 64-bit product are kept: frame 1 gives 0x9E37, which is
            // -25033 as a signed sample.
            block[2 * i + 1] = static_cast<int16_t>((p * 0x9E3779B97F4A7C15ull) >> 48);
        }
        // An item is one stereo frame of four bytes, so the result counts frames, and a short
        // write ends the loop.
        bOk = fwrite(block.data(), 4, static_cast<size_t>(n), pFile) == static_cast<size_t>(n);
    }
    // Closing comes first in the condition, so the file is closed after a failed write too, and
    // buffered data that cannot be flushed counts as a failure.
    return fclose(pFile) == 0 && bOk;
}

class EngineScene {
public:
    EngineScene()
    {
        char achDir[] = "/tmp/vuko-bench-waveform-XXXXXX";
        if (!mkdtemp(achDir)) {
            m_strError = "no temporary directory";
            return;
        }
        m_strDir = achDir;
        // The path is stored before the file is written, so the destructor also removes a partly
        // written file.
        m_strFile = m_strDir + "/hour.raw";
        if (!WriteHourFile(m_strFile)) {
            m_strError = "could not write the raw file";
            return;
        }
        VukoMemory_Initialize();
        VukoChannelSets_Initialize();
        if (!LoadRawImport())
            return;
        VukoOpenHandle *pHandle =
            m_rawImport.TypeSpecific.Import.fnOpen(m_strFile.c_str(), VUKO_OPEN_TEST, nullptr);
        if (!pHandle) {
            m_strError = "imp_raw could not open the file";
            return;
        }
        m_pSet = CreateChannelSetFromOpenHandle(m_strFile.c_str(), &m_rawImport, pHandle, 0);
        if (!m_pSet || !m_pSet->pChannelListHead || m_pSet->i64Length != kHourFrames)
            m_strError = "no channel-set of one hour";
    }

    ~EngineScene()
    {
        // The channel-set was built on a handle and a descriptor of the plugin, so it goes before
        // the library is unloaded.
        if (m_pSet)
            VukoHelper_Global_DeleteChannelSet(m_pSet, 1, 0);
        VukoChannelSets_Uninitialize();
        if (m_pLibrary)
            dlclose(m_pLibrary);
        if (!m_strFile.empty())
            unlink(m_strFile.c_str());
        // The file has to be unlinked by now, since rmdir removes empty directories only.
        if (!m_strDir.empty())
            rmdir(m_strDir.c_str());
    }

    const std::string &Error() const { return m_strError; }

    VukoEditorDrawRequest Request(int32_t x0, int32_t x1, int64_t i64First)
    {
        VukoEditorDrawRequest r{};
        r.hps = m_image.Hps();
        r.iFirstColumn = x0;
        r.iLastColumn = x1;
        r.pChannel = m_pSet->pChannelListHead;
        r.fnReadSamples = ReadSamples;
        r.i64FirstVisibleSample = i64First;
        r.i64LastVisibleSample = i64First + kHourFrames - 1;
        return r;
    }

    WaveformPlugin waveform;

private:
    bool LoadRawImport()
    {
        const std::string strPath = std::string(VUKO_PLUGIN_DIR) + "/imp_raw.so";
        m_pLibrary = dlopen(strPath.c_str(), RTLD_NOW | RTLD_LOCAL);
        auto fnInfo = m_pLibrary ? reinterpret_cast<PFNVUKOGETPLUGININFO>(
                                       dlsym(m_pLibrary, VUKO_PLUGIN_ENTRY_NAME))
                                 : nullptr;
        m_rawImport.hmodDLL = m_pLibrary;
        VukoPluginHelpers helpers;
        VukoHelpers_FillHelpersTable(&helpers);
        // The order counts: a library that did not load leaves fnInfo null, which ends the test at
        // once, and the descriptor is filled before its optional fnInitialize is looked at.
        if (!fnInfo ||
            !fnInfo(sizeof(VukoPluginDesc), &m_rawImport, VUKO_HOST_VERSION_MAJOR,
                    VUKO_HOST_VERSION_MINOR) ||
            (m_rawImport.fnInitialize && !m_rawImport.fnInitialize(nullptr, &helpers))) {
            m_strError = "imp_raw not loaded";
            return false;
        }
        return true;
    }

    std::string m_strError;
    std::string m_strDir, m_strFile;
    void *m_pLibrary = nullptr;
    VukoPluginDesc m_rawImport{};
    VukoChannelSet *m_pSet = nullptr;
    Image m_image{kWidth, kHeight};
};

EngineScene *TheEngineScene()
{
    static EngineScene scene;
    return &scene;
}

// SkipWithError does not leave the benchmark function, so the caller must return when this gives
// false.
bool Ready(benchmark::State &state, EngineScene *s)
{
    const std::string &strError = !s->Error().empty() ? s->Error() : s->waveform.Error();
    if (!strError.empty())
        state.SkipWithError(strError.c_str());
    return strError.empty();
}

void BM_EngineFullRenderOneHour(benchmark::State &state)
{
    EngineScene *s = TheEngineScene();
    if (!Ready(state, s))
        return;
    VukoEditorDrawRequest r = s->Request(0, kWidth - 1, 0);
    for (auto _ : state)
        s->waveform.Draw(&r);
}
BENCHMARK(BM_EngineFullRenderOneHour)->Unit(benchmark::kMillisecond);

void BM_EngineScrollTenPercentStrip(benchmark::State &state)
{
    EngineScene *s = TheEngineScene();
    if (!Ready(state, s))
        return;
    VukoEditorDrawRequest r = s->Request(kWidth - kWidth / 10, kWidth - 1, kHourFrames / 10);
    for (auto _ : state)
        s->waveform.Draw(&r);
}
BENCHMARK(BM_EngineScrollTenPercentStrip)->Unit(benchmark::kMillisecond);

} // namespace
