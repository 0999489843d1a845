/* Shared pieces of the Ogg plugin tests: temporary directories, fixture
 * files made with libvorbisenc, an independent decoder, the built plugin
 * libraries loaded with dlopen, and a capture of message boxes. */
#ifndef OGG_TEST_SUPPORT_H
#define OGG_TEST_SUPPORT_H

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "VukoPlugin.h"

namespace oggtest {

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string &Path() const { return m_strPath; }
    std::string File(const std::string &strName) const { return m_strPath + "/" + strName; }

private:
    std::string m_strPath;
};

/* What a fixture file holds. The signal is a sine per channel whose
 * frequency and level depend on the channel, so swapped or misplaced
 * channels show. */
struct OggFixture {
    int32_t iRate = 44100;
    int32_t iChannels = 2;
    int64_t i64Frames = 1000;
    std::vector<std::string> aComments = {};
    /* managed bit rates; all -1 gives quality-based encoding */
    int32_t iUpper = -1, iNominal = 128000, iLower = -1;
};

bool WriteOggFile(const std::string &strPath, const OggFixture &Fixture);
float FixtureLevel(int32_t iChannel);
float FixtureFrequency(int32_t iChannel);

/* Independent decoding with libvorbisfile. */
struct DecodedOgg {
    bool bOpened = false;
    int32_t iRate = 0, iChannels = 0;
    long lUpper = 0, lNominal = 0, lLower = 0;
    int64_t i64TotalFrames = 0;           /* ov_pcm_total */
    std::vector<int16_t> aSamples;        /* interleaved, all that ov_read gave */
    std::vector<std::string> aComments;
};
DecodedOgg DecodeOgg(const std::string &strPath);

/* Page structure of an Ogg file. */
struct OggPageInfo {
    int64_t i64Offset;
    int64_t i64Size;
    int64_t i64Granule;
    bool bBos, bEos;
    int32_t iPacketsCompleted; /* packets that end on this page */
};
std::vector<OggPageInfo> ReadPages(const std::string &strPath);

std::vector<uint8_t> ReadFileBytes(const std::string &strPath);
bool WriteFileBytes(const std::string &strPath, const std::vector<uint8_t> &aBytes);
bool FileExists(const std::string &strPath);
int CountOpenFiles();

/* RMS of one channel of interleaved 16-bit samples, in full scale 1.0. */
double ChannelRms(const std::vector<int16_t> &aSamples, int32_t iChannels, int32_t iChannel,
                  int64_t i64From, int64_t i64To);

/* The key services of the engine in a services table (entries 8 to 14). */
VukoPluginHelpers KeyServicesTable();
/* All (key, value) pairs of a list in block order. */
std::vector<std::pair<std::string, std::string>> KeysOf(VukoKeyList *pKeys);

/* A built plugin library, loaded, described and initialised. */
class LoadedPlugin {
public:
    explicit LoadedPlugin(const char *pchLibrary);
    ~LoadedPlugin();
    bool Ok() const { return m_bOk; }
    const std::string &Error() const { return m_strError; }
    PFNVUKOGETPLUGININFO GetPluginInfo() const { return m_fnGetPluginInfo; }
    VukoPluginDesc &Desc() { return m_Desc; }
    VukoImportSlots &Import() { return m_Desc.TypeSpecific.Import; }
    VukoExportSlots &Export() { return m_Desc.TypeSpecific.Export; }

private:
    void *m_pLibrary = nullptr;
    PFNVUKOGETPLUGININFO m_fnGetPluginInfo = nullptr;
    VukoPluginDesc m_Desc{};
    VukoPluginHelpers m_Helpers{};
    bool m_bOk = false;
    std::string m_strError;
};

/* Answers every message box while alive and records it. */
struct CapturedBox {
    std::string strText, strCaption;
    uint32_t flStyle;
};
class MessageBoxCapture {
public:
    explicit MessageBoxCapture(int32_t iAnswer = 1 /* VUKO_MBID_OK */);
    ~MessageBoxCapture();
    std::vector<CapturedBox> Boxes() const;
    void SetAnswer(int32_t iAnswer);
    void Clear();
};

/* Memory accounting and the platform bridge, once per process. */
void InitHost();

/* Configuration, channel-set list, registry and worker with the built
 * plugins loaded, as the program starts them, for a whole test suite (after
 * the QApplication); StopEngineWithPlugins takes them down again in the
 * program's order. */
void StartEngineWithPlugins();
void StopEngineWithPlugins();

} // namespace oggtest

#endif
