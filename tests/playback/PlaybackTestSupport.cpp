#include "PlaybackTestSupport.h"

#include <stdlib.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "VukoHelpers.h"
#include "VukoPlatform.h"

namespace {

std::string ConfigDir(void)
{
    const char *pchDir = getenv("VUKO_CONFIG_DIR");
    return pchDir ? pchDir : "";
}

std::mutex g_mtx;
std::condition_variable g_cvHeld;
bool g_bHeld = false;
std::vector<ReadCall> g_aReads;
std::map<VukoChannel *, std::vector<int64_t>> g_aMarkers;
int32_t g_iMarkerCalls = 0;
int32_t g_iActionCall = 0;
std::function<void()> g_pfnAction;
VukoPluginHelpers g_Real;

int32_t HookedRead(VukoChannel *pChannel, int64_t i64Pos, int64_t i64Count, VukoSample *pBuffer,
                   int64_t *pi64Read)
{
    {
        std::unique_lock<std::mutex> lk(g_mtx);
        g_aReads.push_back({pChannel, i64Pos, i64Count});
        g_cvHeld.wait(lk, [] { return !g_bHeld; });
    }
    return g_Real.ReadSamples(pChannel, i64Pos, i64Count, pBuffer, pi64Read);
}

int32_t HookedSetCurrentPosition(VukoChannel *pChannel, int64_t i64Position)
{
    int32_t rc = g_Real.SetCurrentPosition(pChannel, i64Position);
    std::function<void()> pfn;
    {
        std::lock_guard<std::mutex> lk(g_mtx);
        g_aMarkers[pChannel].push_back(i64Position);
        if (++g_iMarkerCalls == g_iActionCall)
            pfn = g_pfnAction;
    }
    if (pfn)
        pfn();
    return rc;
}

} // namespace

std::string UseDiskAudio(void)
{
    std::string strFile = ConfigDir() + "/capture.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", strFile.c_str(), 1);
    unsetenv("SDL_DISKAUDIODELAY");
    return strFile;
}

std::string UserConfigPath(void) { return ConfigDir() + "/proc_playback.cfg"; }

void WriteUserConfig(const std::vector<std::string> &aLines)
{
    WriteUserConfigAt(UserConfigPath(), aLines);
}

void WriteUserConfigAt(const std::string &strPath, const std::vector<std::string> &aLines)
{
    std::ofstream File(strPath);
    for (const std::string &strLine : aLines)
        File << strLine << "\n";
}

std::string ReadTextFile(const std::string &strPath)
{
    std::ifstream File(strPath);
    std::stringstream ss;
    ss << File.rdbuf();
    return ss.str();
}

std::vector<Frame> ReadCapture(const std::string &strPath, int32_t iBits, int32_t iChannels)
{
    std::ifstream File(strPath, std::ios::binary);
    std::vector<uint8_t> aBytes((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
    const size_t b = iBits == 24 ? 4 : static_cast<size_t>(iBits / 8);
    const size_t iFrameBytes = b * static_cast<size_t>(iChannels);
    std::vector<Frame> aFrames;
    for (size_t iPos = 0; iPos + iFrameBytes <= aBytes.size(); iPos += iFrameBytes) {
        Frame frame;
        for (int32_t c = 0; c < iChannels; c++) {
            const uint8_t *p = &aBytes[iPos + static_cast<size_t>(c) * b];
            int64_t v = 0;
            switch (iBits) {
            case 8:
                v = static_cast<int64_t>(p[0]) - 128;
                break;
            case 16:
                v = static_cast<int16_t>(p[0] | p[1] << 8);
                break;
            default: {
                int32_t i32 = static_cast<int32_t>(static_cast<uint32_t>(p[0]) | p[1] << 8 | p[2] << 16 |
                                                   static_cast<uint32_t>(p[3]) << 24);
                v = iBits == 24 ? i32 >> 8 : i32;
            }
            }
            frame.push_back(v);
        }
        aFrames.push_back(frame);
    }
    return aFrames;
}

static bool IsSilent(const Frame &frame)
{
    for (int64_t v : frame)
        if (v != 0)
            return false;
    return true;
}

std::vector<Frame> WithoutSilence(const std::vector<Frame> &aFrames)
{
    std::vector<Frame> aSound;
    for (const Frame &frame : aFrames)
        if (!IsSilent(frame))
            aSound.push_back(frame);
    return aSound;
}

size_t TrailingSilence(const std::vector<Frame> &aFrames)
{
    size_t n = 0;
    while (n < aFrames.size() && IsSilent(aFrames[aFrames.size() - 1 - n]))
        n++;
    return n;
}

VukoPluginHelpers ServiceHooks::Table()
{
    VukoHelpers_FillHelpersTable(&g_Real);
    VukoPluginHelpers Helpers = g_Real;
    Helpers.ReadSamples = HookedRead;
    Helpers.SetCurrentPosition = HookedSetCurrentPosition;
    return Helpers;
}

void ServiceHooks::Reset()
{
    std::lock_guard<std::mutex> lk(g_mtx);
    g_bHeld = false;
    g_aReads.clear();
    g_aMarkers.clear();
    g_iMarkerCalls = 0;
    g_iActionCall = 0;
    g_pfnAction = nullptr;
    g_cvHeld.notify_all();
}

void ServiceHooks::Hold()
{
    std::lock_guard<std::mutex> lk(g_mtx);
    g_bHeld = true;
}

void ServiceHooks::Release()
{
    std::lock_guard<std::mutex> lk(g_mtx);
    g_bHeld = false;
    g_cvHeld.notify_all();
}

void ServiceHooks::AfterMarkerMove(int32_t iCall, std::function<void()> pfn)
{
    std::lock_guard<std::mutex> lk(g_mtx);
    g_iActionCall = iCall;
    g_pfnAction = std::move(pfn);
}

std::vector<ReadCall> ServiceHooks::Reads()
{
    std::lock_guard<std::mutex> lk(g_mtx);
    return g_aReads;
}

std::vector<int64_t> ServiceHooks::MarkerMoves(VukoChannel *pChannel)
{
    std::lock_guard<std::mutex> lk(g_mtx);
    return g_aMarkers[pChannel];
}

void WaitUntilNotBusy(VukoChannelSet *pChannelSet)
{
    while (__atomic_load_n(&pChannelSet->iBusyCounter, __ATOMIC_ACQUIRE) > 0)
        VukoSleep(2);
}

int32_t PlayAndWait(ProcessorPlugin &Plugin, int32_t iEntryID, VukoPopupMenuContext Context)
{
    int32_t iResult = Plugin.Action(iEntryID, &Context);
    VukoChannelSet *pSet = Context.pChannelSet ? Context.pChannelSet : Context.pChannel->pChannelSet;
    WaitUntilNotBusy(pSet);
    /* The halt finishes the playback before it clears its state. */
    auto Playing = [&] {
        std::vector<MenuEntry> aTop = Plugin.Entries(0, &Context);
        return !aTop.empty() && aTop[0].iEntryID == 7;
    };
    while (Playing())
        VukoSleep(2);
    return iResult;
}

std::vector<VukoSample> Tagged(int32_t iChannel, int64_t i64Length)
{
    std::vector<VukoSample> a(static_cast<size_t>(i64Length));
    for (int64_t i = 0; i < i64Length; i++)
        a[static_cast<size_t>(i)] =
            static_cast<VukoSample>((static_cast<uint32_t>(iChannel + 1) << 24) | static_cast<uint32_t>((i & 0xffff) << 8));
    return a;
}
