/*
 * Loads the built edit_waveform library at run time and supplies what a test needs to draw with
 * it: images that can be read back pixel by pixel and a channel with generated samples.
 * MakeRequest ties them together, and the drawing code calls back into FakeChannel::ReadSamples
 * with the record from the request. A request holds just a handle and pointers, so its image and
 * channel must outlive the draws made with it. Reads are logged, so tests can check the positions
 * asked for as well as the pixels.
 */
#include "WaveformHarness.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>

// Stops at the first step that fails and leaves m_fnDraw null, so Loaded() is false and Error()
// tells which step it was.
WaveformPlugin::WaveformPlugin()
{
    const std::string strPath = std::string(VUKO_PLUGIN_DIR) + "/edit_waveform.so";
    // RTLD_NOW makes an unresolved function fail here, with a message, instead of at its first
    // call.
    m_pLibrary = dlopen(strPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_pLibrary) {
        m_strError = dlerror();
        return;
    }
    m_fnGetPluginInfo =
        reinterpret_cast<PFNVUKOGETPLUGININFO>(dlsym(m_pLibrary, VUKO_PLUGIN_ENTRY_NAME));
    if (!m_fnGetPluginInfo) {
        m_strError = "no entry point";
        return;
    }
    m_desc.hmodDLL = m_pLibrary;
    if (!m_fnGetPluginInfo(sizeof(VukoPluginDesc), &m_desc, VUKO_HOST_VERSION_MAJOR,
                           VUKO_HOST_VERSION_MINOR)) {
        m_strError = "entry point refused";
        return;
    }
    m_fnDraw = m_desc.TypeSpecific.Editor.fnDraw;
    if (!m_fnDraw)
        m_strError = "no fnDraw";
}

WaveformPlugin::~WaveformPlugin()
{
    // After this the descriptor's function pointers are dead, so the object must outlive their
    // use.
    if (m_pLibrary)
        dlclose(m_pLibrary);
}

Image::Image(int32_t iWidth, int32_t iHeight)
    : m_hps(VukoGpiCreateImage(iWidth, iHeight)), m_iWidth(iWidth), m_iHeight(iHeight)
{
}

Image::~Image()
{
    if (m_hps)
        VukoGpiDestroyImage(m_hps);
}

void Image::Fill(uint32_t ulRGB)
{
    // A clip left by an earlier draw would keep part of the image from being filled.
    VukoGpiResetClip(m_hps);
    VukoGpiSetMix(m_hps, VUKO_FM_OVERPAINT);
    VukoGpiSetColor(m_hps, ulRGB);
    VukoGpiMove(m_hps, 0, 0);
    VukoGpiBox(m_hps, m_iWidth - 1, m_iHeight - 1, 1);
}

std::vector<uint32_t> Image::Column(int32_t x) const
{
    std::vector<uint32_t> column(m_iHeight);
    for (int32_t y = 0; y < m_iHeight; y++)
        column[y] = Pel(x, y);
    return column;
}

FakeChannel::FakeChannel(int32_t iFrequency, int64_t i64Length, VukoSample (*pfn)(int64_t))
    : pfnSignal(pfn)
{
    channel.Format.iFrequency = iFrequency;
    channel.Format.iBits = 16;
    channel.Format.iIsSigned = 1;
    channel.i64Length = i64Length;
}

int32_t FakeChannel::ReadSamples(VukoChannel *pChannel, int64_t i64Pos, int64_t i64Count,
                                 VukoSample *pBuffer, int64_t *pi64Read)
{
    FakeChannel *pSelf = reinterpret_cast<FakeChannel *>(pChannel);
    // Logged before the arguments are checked, so refused calls are seen too.
    pSelf->calls.push_back({i64Pos, i64Count});
    if (!pBuffer || !pi64Read || i64Pos < 0 || i64Count < 0)
        return VUKO_ERROR_INVALIDPARAMETER;
    // With length 100 and a hole at 30..39, a read of 15 at 20 is cut from 35 to 30: 10 samples, 5
    // zeros and NOTALLSAMPLESREAD. A read at 30 gets none. The default hole, -1 to -2, matches no
    // valid position.
    int64_t i64End = std::min(i64Pos + i64Count, pChannel->i64Length);
    if (i64Pos >= pSelf->i64HoleFirst && i64Pos <= pSelf->i64HoleLast)
        i64End = i64Pos;
    else if (i64Pos < pSelf->i64HoleFirst)
        i64End = std::min(i64End, pSelf->i64HoleFirst);
    // Past the channel's end i64End would lie before i64Pos; this makes the count 0 and not
    // negative.
    i64End = std::max(i64End, i64Pos);
    for (int64_t i = 0; i < i64Count; i++)
        pBuffer[i] = i64Pos + i < i64End ? pSelf->pfnSignal(i64Pos + i) : 0;
    *pi64Read = i64End - i64Pos;
    return *pi64Read == i64Count ? VUKO_NO_ERROR
           : *pi64Read == 0      ? VUKO_ERROR_NOSAMPLESATPOSITION
                                 : VUKO_ERROR_NOTALLSAMPLESREAD;
}

VukoEditorDrawRequest MakeRequest(const Image &image, FakeChannel &channel, int32_t x0,
                                  int32_t x1, int64_t i64First, int64_t i64Last)
{
    VukoEditorDrawRequest request{};
    request.hps = image.Hps();
    request.iFirstColumn = x0;
    request.iLastColumn = x1;
    request.pChannel = &channel.channel;
    request.fnReadSamples = FakeChannel::ReadSamples;
    request.i64FirstVisibleSample = i64First;
    request.i64LastVisibleSample = i64Last;
    return request;
}

std::string FirstDifference(const Image &a, const Image &b, int32_t x0, int32_t x1)
{
    for (int32_t x = x0; x <= x1; x++)
        for (int32_t y = 0; y < a.Height(); y++)
            if (a.Pel(x, y) != b.Pel(x, y)) {
                char ach[128];
                std::snprintf(ach, sizeof ach, "(%d, %d): %06X vs %06X", x, y, a.Pel(x, y),
                              b.Pel(x, y));
                return ach;
            }
    return "";
}
