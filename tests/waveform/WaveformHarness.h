/* Shared by the waveform tests and benchmarks: the built edit_waveform
 * library, off-screen images and a channel whose samples come from a
 * function of the position. */
#ifndef VUKO_WAVEFORM_HARNESS_H
#define VUKO_WAVEFORM_HARNESS_H

#include <cstdint>
#include <string>
#include <vector>

#include "VukoPM.h"
#include "VukoPlugin.h"

/* edit_waveform.so from the build's Plugins directory, described through its
 * entry point. */
class WaveformPlugin {
public:
    WaveformPlugin();
    ~WaveformPlugin();
    WaveformPlugin(const WaveformPlugin &) = delete;
    WaveformPlugin &operator=(const WaveformPlugin &) = delete;

    bool Loaded() const { return m_fnDraw != nullptr; }
    const std::string &Error() const { return m_strError; }
    PFNVUKOGETPLUGININFO GetPluginInfo() const { return m_fnGetPluginInfo; }
    const VukoPluginDesc &Desc() const { return m_desc; }
    int32_t Draw(VukoEditorDrawRequest *pRequest) const { return m_fnDraw(pRequest); }

private:
    void *m_pLibrary = nullptr;
    PFNVUKOGETPLUGININFO m_fnGetPluginInfo = nullptr;
    VukoPluginDesc m_desc{};
    int32_t (*m_fnDraw)(VukoEditorDrawRequest *) = nullptr;
    std::string m_strError;
};

class Image {
public:
    Image(int32_t iWidth, int32_t iHeight);
    ~Image();
    Image(const Image &) = delete;
    Image &operator=(const Image &) = delete;

    HPS Hps() const { return m_hps; }
    int32_t Width() const { return m_iWidth; }
    int32_t Height() const { return m_iHeight; }
    uint32_t Pel(int32_t x, int32_t y) const { return VukoGpiQueryPel(m_hps, x, y); }
    void Fill(uint32_t ulRGB);
    std::vector<uint32_t> Column(int32_t x) const;

private:
    HPS m_hps;
    int32_t m_iWidth;
    int32_t m_iHeight;
};

/* First differing pixel of two equally sized images in columns x0 to x1,
 * or "" when they are equal there. */
std::string FirstDifference(const Image &a, const Image &b, int32_t x0, int32_t x1);

/* A channel record for the plugin plus a read service over a generated
 * signal. Reads behave like the host's: positions past the end read as 0
 * and are not counted; a hole makes reads that start inside it return no
 * samples and reads that run into it stop at its start. */
struct FakeChannel {
    VukoChannel channel{}; /* first member: the service casts back */
    VukoSample (*pfnSignal)(int64_t i64Pos) = nullptr;
    int64_t i64HoleFirst = -1;
    int64_t i64HoleLast = -2;
    struct Call {
        int64_t i64Pos;
        int64_t i64Count;
    };
    std::vector<Call> calls;

    FakeChannel(int32_t iFrequency, int64_t i64Length, VukoSample (*pfn)(int64_t));
    static int32_t ReadSamples(VukoChannel *pChannel, int64_t i64Pos, int64_t i64Count,
                               VukoSample *pBuffer, int64_t *pi64Read);
};

VukoEditorDrawRequest MakeRequest(const Image &image, FakeChannel &channel, int32_t x0,
                                  int32_t x1, int64_t i64First, int64_t i64Last);

#endif
