/* Shared by the peak tests: streams of every width over the engine's fake
 * import plugin (optionally backed by a real file for its identity), the
 * brute-force scan, and a cache folder of the test's own. */
#ifndef PEAKS_TEST_SUPPORT_H
#define PEAKS_TEST_SUPPORT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "VukoPlugin.h"

/* Frame-interleaved samples whose values tell position and channel, with
 * the width's extremes and stretches of silence placed here and there. */
std::vector<uint8_t> PatternStream(int32_t iBits, int32_t iIsSigned, int32_t iChannels,
                                   int64_t i64Frames, uint32_t uSeed);
/* A channel-set over the bytes (fake import plugin) named pchFileName. */
VukoChannelSet *OpenStream(const char *pchFileName, int32_t iBits, int32_t iIsSigned,
                           int32_t iChannels, const std::vector<uint8_t> &Bytes);

/* Peaks of [s, e) of a channel from its samples (ReadSamples), the RMS
 * computed the defined way. */
VukoPeak BruteForcePeak(VukoChannel *pChannel, int64_t s, int64_t e);
/* "" when equal, else what differs. */
std::string DiffPeak(const VukoPeak &Got, const VukoPeak &Expected);

/* A fresh folder under /tmp, removed with its contents. */
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string &Path() const { return m_strPath; }
    std::string File(const std::string &strName) const { return m_strPath + "/" + strName; }

private:
    std::string m_strPath;
};
void WriteFileBytes(const std::string &strPath, const std::vector<uint8_t> &Bytes);

/* A fresh folder as VUKO_CACHE_DIR for as long as it lives. */
class CacheDir {
public:
    CacheDir();
    ~CacheDir();
    const std::string &Path() const { return m_strPath; }
    std::string Peaks() const { return m_strPath + "/peaks"; }

private:
    std::string m_strPath;
};

#endif
