/* Shared pieces of the FFmpeg plugin tests: fixtures made by the ffmpeg
 * program at test time, FFmpeg's own decode of a file as the reference, and
 * the built plugins loaded through the registry. */
#ifndef FFMPEG_TEST_SUPPORT_H
#define FFMPEG_TEST_SUPPORT_H

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "HostTestSupport.h"
#include "VukoPlugin.h"

namespace fftest {

/* A lavfi source of SECONDS of two or more channels of sweeps, so that every
 * sample tells where it came from: ffmpeg's input arguments. */
std::string SweepInput(int iRate, int iChannels, double dSeconds);

/* Runs `ffmpeg -y INPUT OUTPUT-ARGS PATH`; the error output on failure. */
bool MakeWithFFmpeg(const std::string &strPath, const std::string &strInput,
                    const std::string &strOutputArgs, std::string *pstrError = nullptr);

/* FFmpeg's decode from the start of the first audio stream, as signed
 * 32-bit samples (the ffmpeg program's `-f s32le`). */
struct Reference {
    bool bOk = false;
    int iChannels = 0;
    std::vector<int32_t> aSamples; /* interleaved */
    int64_t Frames() const { return iChannels ? (int64_t)aSamples.size() / iChannels : 0; }
};
Reference DecodeWithFFmpeg(const std::string &strPath);

/* One ffprobe entry (for example "format=duration") of a file; empty when
 * there is none. */
std::string Probe(const std::string &strPath, const std::string &strEntry,
                  const std::string &strStreams = "");

/* Samples read from a plugin's stream of iBits, as 32-bit words. */
std::vector<int32_t> WidenSamples(const std::vector<uint8_t> &abBytes, int32_t iBits);

/* The plugins of the build's Plugins folder, loaded with the registry from
 * a folder of their own (so the automatic choices meet the real
 * neighbours); the engine runs for the object's life. */
class PluginSet {
public:
    explicit PluginSet(const std::vector<const char *> &apchLibraries);
    ~PluginSet();
    VukoPluginDesc *Find(const char *pchName) const;
    const TempDir &Dir() const { return m_Dir; }

private:
    TempDir m_Dir;
    HostEngine *m_pEngine = nullptr;
};

/* All (key, value) pairs of a key list in block order. */
std::vector<std::pair<std::string, std::string>> KeysOf(const VukoKeyList *pKeys);

} // namespace fftest

#endif
