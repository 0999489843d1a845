/*
 * Gives Ogg plugin tests their input, an independent view of the output and a place to run the
 * plugins. Fixtures go from sine samples through Vorbis blocks and packets to Ogg pages; decoding
 * and page scanning use the Ogg and Vorbis libraries directly, so results do not depend on the
 * plugin under test. A plugin can be loaded alone with a table of key services, or the engine can
 * be started with the built plugins and stopped again. Message boxes go to a hook whose answer and
 * record are shared by the process behind one mutex.
 */
#include "OggTestSupport.h"

#include <dirent.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include "VukoChannelSets.h"
#include "VukoConfig.h"
#include "VukoKeys.h"
#include "VukoMemory.h"
#include "VukoPM.h"
#include "VukoPlugins.h"
#include "VukoWorker.h"

namespace oggtest {

TempDir::TempDir()
{
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char achTemplate[] = "/tmp/vuko-ogg-XXXXXX";
    const char *pch = mkdtemp(achTemplate);
    m_strPath = pch ? pch : "/tmp";
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(m_strPath, ec);
}

float FixtureLevel(int32_t iChannel)
{
    // Channels 0 to 3 get 0.5, 0.25, 0.125 and 0.0625, then the levels repeat. Channel 4 is as
    // loud as channel 0 but differs in frequency, 2200 against 440 Hz.
    return 0.5f / (float)(1 << (iChannel % 4));
}

float FixtureFrequency(int32_t iChannel)
{
    return 440.0f * (float)(iChannel + 1);
}

namespace {

bool WritePages(FILE *pFile, ogg_stream_state *pStream, bool bFlush)
{
    ogg_page Page;
    // pageout holds data back until a page is reasonably full, while flush also forces out a
    // partial one. Both return 0 when there is nothing to give, which ends the loop.
    while (bFlush ? ogg_stream_flush(pStream, &Page) : ogg_stream_pageout(pStream, &Page)) {
        if (fwrite(Page.header, 1, Page.header_len, pFile) != (size_t)Page.header_len ||
            fwrite(Page.body, 1, Page.body_len, pFile) != (size_t)Page.body_len)
            return false;
    }
    return true;
}

bool Drain(FILE *pFile, vorbis_dsp_state *pDsp, vorbis_block *pBlock, ogg_stream_state *pStream)
{
    ogg_packet Packet;
    while (vorbis_analysis_blockout(pDsp, pBlock) == 1) {
        // No packet is asked for here because the bitrate manager takes the block and hands out
        // the packets, possibly later.
        vorbis_analysis(pBlock, nullptr);
        vorbis_bitrate_addblock(pBlock);
        while (vorbis_bitrate_flushpacket(pDsp, &Packet)) {
            ogg_stream_packetin(pStream, &Packet);
            if (!WritePages(pFile, pStream, false))
                return false;
        }
    }
    return true;
}

} // namespace

bool WriteOggFile(const std::string &strPath, const OggFixture &Fixture)
{
    FILE *pFile = fopen(strPath.c_str(), "wb");
    if (!pFile)
        return false;
    vorbis_info Info;
    vorbis_info_init(&Info);
    // One positive rate is enough to choose managed encoding; otherwise the quality setting 0.3
    // decides.
    int rc = Fixture.iNominal > 0 || Fixture.iUpper > 0 || Fixture.iLower > 0
                 ? vorbis_encode_init(&Info, Fixture.iChannels, Fixture.iRate, Fixture.iUpper,
                                      Fixture.iNominal, Fixture.iLower)
                 : vorbis_encode_init_vbr(&Info, Fixture.iChannels, Fixture.iRate, 0.3f);
    if (rc != 0) {
        vorbis_info_clear(&Info);
        fclose(pFile);
        return false;
    }
    vorbis_comment Comment;
    vorbis_comment_init(&Comment);
    for (const std::string &str : Fixture.aComments)
        vorbis_comment_add(&Comment, str.c_str());
    vorbis_dsp_state Dsp;
    vorbis_block Block;
    ogg_stream_state Stream;
    vorbis_analysis_init(&Dsp, &Info);
    vorbis_block_init(&Dsp, &Block);
    // The serial number tells logical streams apart; with a single stream in the file a fixed one
    // will do.
    ogg_stream_init(&Stream, 4711);
    ogg_packet aHeaders[3];
    vorbis_analysis_headerout(&Dsp, &Comment, &aHeaders[0], &aHeaders[1], &aHeaders[2]);
    for (ogg_packet &Packet : aHeaders)
        ogg_stream_packetin(&Stream, &Packet);
    // Vorbis audio must begin on a fresh page, so the three header packets are flushed out before
    // any sound is encoded.
    bool bOk = WritePages(pFile, &Stream, true);
    const int64_t i64Block = 4096;
    for (int64_t i64Pos = 0; bOk && i64Pos < Fixture.i64Frames; i64Pos += i64Block) {
        // The last block may be shorter: 10000 frames are passed as 4096, 4096 and 1808.
        int64_t n = std::min(i64Block, Fixture.i64Frames - i64Pos);
        float **apBuffer = vorbis_analysis_buffer(&Dsp, (int)n);
        // The phase comes from the absolute position, so the sine runs on without a jump where
        // blocks meet.
        for (int32_t c = 0; c < Fixture.iChannels; c++)
            for (int64_t i = 0; i < n; i++)
                apBuffer[c][i] = FixtureLevel(c) *
                                 std::sin(2.0 * M_PI * FixtureFrequency(c) * (double)(i64Pos + i) /
                                          Fixture.iRate);
        vorbis_analysis_wrote(&Dsp, (int)n);
        bOk = Drain(pFile, &Dsp, &Block, &Stream);
    }
    // Zero frames mark the end of the signal. The encoder then releases what it still holds and
    // marks the last packet, so this has to come before the final Drain.
    vorbis_analysis_wrote(&Dsp, 0);
    bOk = bOk && Drain(pFile, &Dsp, &Block, &Stream) && WritePages(pFile, &Stream, true);
    // The block and the encoder state refer to the info structure, which is therefore cleared
    // last.
    ogg_stream_clear(&Stream);
    vorbis_block_clear(&Block);
    vorbis_dsp_clear(&Dsp);
    vorbis_comment_clear(&Comment);
    vorbis_info_clear(&Info);
    // fclose stands first so that it runs after a failed write as well; it can also report errors
    // of data still in the buffer.
    return fclose(pFile) == 0 && bOk;
}

DecodedOgg DecodeOgg(const std::string &strPath)
{
    DecodedOgg Result;
    OggVorbis_File File;
    if (ov_fopen(strPath.c_str(), &File) != 0)
        return Result;
    Result.bOpened = true;
    vorbis_info *pInfo = ov_info(&File, -1);
    Result.iRate = (int32_t)pInfo->rate;
    Result.iChannels = pInfo->channels;
    Result.lUpper = pInfo->bitrate_upper;
    Result.lNominal = pInfo->bitrate_nominal;
    Result.lLower = pInfo->bitrate_lower;
    Result.i64TotalFrames = ov_pcm_total(&File, -1);
    vorbis_comment *pComment = ov_comment(&File, -1);
    // The stored lengths are used because a Vorbis comment may hold zero bytes, at which a plain C
    // string would stop.
    for (int i = 0; pComment && i < pComment->comments; i++)
        Result.aComments.emplace_back(pComment->user_comments[i],
                                      (size_t)pComment->comment_lengths[i]);
    char achBuffer[8192];
    for (;;) {
        int iStream = 0;
        // Asks for little-endian, 2-byte, signed samples, which match int16_t on a little-endian
        // host. The result counts bytes, hence the division by 2 below.
        long lGot = ov_read(&File, achBuffer, sizeof(achBuffer), 0, 2, 1, &iStream);
        // A hole is a gap in the data after which decoding can go on; other negative results and
        // 0, the end, stop the loop.
        if (lGot == OV_HOLE)
            continue;
        if (lGot <= 0)
            break;
        const int16_t *p = reinterpret_cast<const int16_t *>(achBuffer);
        Result.aSamples.insert(Result.aSamples.end(), p, p + lGot / 2);
    }
    ov_clear(&File);
    return Result;
}

std::vector<OggPageInfo> ReadPages(const std::string &strPath)
{
    std::vector<OggPageInfo> aPages;
    std::vector<uint8_t> aBytes = ReadFileBytes(strPath);
    ogg_sync_state Sync;
    ogg_sync_init(&Sync);
    char *pchBuffer = ogg_sync_buffer(&Sync, (long)aBytes.size());
    memcpy(pchBuffer, aBytes.data(), aBytes.size());
    ogg_sync_wrote(&Sync, (long)aBytes.size());
    int64_t i64Offset = 0;
    ogg_page Page;
    for (;;) {
        // Positive is the size of a whole page, negative the number of bytes skipped, and 0 means
        // more data is needed. As the whole file is already in the buffer, 0 is the end, even with
        // an incomplete page left over.
        long lSeek = ogg_sync_pageseek(&Sync, &Page);
        if (lSeek == 0)
            break;
        if (lSeek < 0) {
            // Skipped bytes count too, so offsets stay true to the file: -10 followed by a page
            // puts that page at offset 10.
            i64Offset += -lSeek;
            continue;
        }
        aPages.push_back({i64Offset, lSeek, ogg_page_granulepos(&Page), ogg_page_bos(&Page) != 0,
                          ogg_page_eos(&Page) != 0, ogg_page_packets(&Page)});
        i64Offset += lSeek;
    }
    ogg_sync_clear(&Sync);
    return aPages;
}

std::vector<uint8_t> ReadFileBytes(const std::string &strPath)
{
    std::vector<uint8_t> aBytes;
    FILE *pFile = fopen(strPath.c_str(), "rb");
    // A file that cannot be opened gives the same empty result as an empty file; FileExists tells
    // them apart.
    if (!pFile)
        return aBytes;
    uint8_t ab[65536];
    size_t n;
    while ((n = fread(ab, 1, sizeof(ab), pFile)) > 0)
        aBytes.insert(aBytes.end(), ab, ab + n);
    fclose(pFile);
    return aBytes;
}

bool WriteFileBytes(const std::string &strPath, const std::vector<uint8_t> &aBytes)
{
    FILE *pFile = fopen(strPath.c_str(), "wb");
    if (!pFile)
        return false;
    bool bOk = aBytes.empty() || fwrite(aBytes.data(), 1, aBytes.size(), pFile) == aBytes.size();
    return fclose(pFile) == 0 && bOk;
}

bool FileExists(const std::string &strPath)
{
    struct stat st;
    return stat(strPath.c_str(), &st) == 0;
}

int CountOpenFiles()
{
    int n = 0;
    DIR *pDir = opendir("/proc/self/fd");
    if (!pDir)
        return -1;
    // The count includes the two dot entries and the descriptor that opendir itself uses, so
    // compare two calls rather than read one as an absolute number.
    while (readdir(pDir))
        n++;
    closedir(pDir);
    return n;
}

double ChannelRms(const std::vector<int16_t> &aSamples, int32_t iChannels, int32_t iChannel,
                  int64_t i64From, int64_t i64To)
{
    double dSum = 0;
    int64_t n = 0;
    // A range past the end is cut to the samples there are, and i64To itself is excluded. An empty
    // range gives 0.0 instead of a division by zero.
    for (int64_t i = i64From; i < i64To && (i * iChannels + iChannel) < (int64_t)aSamples.size();
         i++, n++) {
        double d = aSamples[(size_t)(i * iChannels + iChannel)] / 32768.0;
        dSum += d * d;
    }
    return n ? std::sqrt(dSum / (double)n) : 0.0;
}

VukoPluginHelpers KeyServicesTable()
{
    // Value initialisation leaves the entries not set below null, so a plugin given this table has
    // the key services and nothing else.
    VukoPluginHelpers Helpers{};
    Helpers.AddKey = AddKey;
    Helpers.GetKeySize = GetKeySize;
    Helpers.GetKey = GetKey;
    Helpers.VukoHelper_DeleteKey = VukoHelper_DeleteKey;
    Helpers.VukoHelper_DeleteKeysStartingWith = VukoHelper_DeleteKeysStartingWith;
    Helpers.VukoHelper_DeleteKeysAndSubkeys = VukoHelper_DeleteKeysAndSubkeys;
    Helpers.DeleteAllKeys = DeleteAllKeys;
    return Helpers;
}

std::vector<std::pair<std::string, std::string>> KeysOf(VukoKeyList *pKeys)
{
    std::vector<std::pair<std::string, std::string>> aKeys;
    if (!pKeys)
        return aKeys;
    const char *pchBlock = reinterpret_cast<const char *>(pKeys);
    // The block is a 4-byte total that counts itself, then records of key length, key, value
    // length and value. Strings must end with a zero within their lengths. Lengths of 4 and 3 make
    // a record of 15 bytes, so the second starts at 19.
    int32_t iTotal, iOffset = 4, k, v;
    memcpy(&iTotal, pchBlock, 4);
    while (iOffset + 8 <= iTotal) {
        // Records follow each other without padding, so the lengths may be unaligned and are
        // copied out.
        memcpy(&k, pchBlock + iOffset, 4);
        std::string strKey(pchBlock + iOffset + 4);
        memcpy(&v, pchBlock + iOffset + 4 + k, 4);
        std::string strValue(pchBlock + iOffset + 8 + k);
        aKeys.emplace_back(strKey, strValue);
        iOffset += 8 + k + v;
    }
    return aKeys;
}

LoadedPlugin::LoadedPlugin(const char *pchLibrary)
{
    std::string strPath = std::string(VUKO_PLUGIN_DIR) + "/" + pchLibrary;
    // RTLD_NOW makes an unresolved function fail here with a message instead of at its first call
    // in the middle of a test.
    m_pLibrary = dlopen(strPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_pLibrary) {
        m_strError = dlerror();
        return;
    }
    m_fnGetPluginInfo = reinterpret_cast<PFNVUKOGETPLUGININFO>(dlsym(m_pLibrary, VUKO_PLUGIN_ENTRY_NAME));
    if (!m_fnGetPluginInfo) {
        m_strError = "no entry point";
        return;
    }
    m_Desc.hmodDLL = m_pLibrary;
    if (!m_fnGetPluginInfo(sizeof(VukoPluginDesc), &m_Desc, VUKO_HOST_VERSION_MAJOR,
                           VUKO_HOST_VERSION_MINOR)) {
        m_strError = "entry point refused";
        return;
    }
    // The table is a member, so the address given to the plugin stays valid until the object is
    // gone.
    m_Helpers = KeyServicesTable();
    if (!m_Desc.fnInitialize || !m_Desc.fnInitialize(HWND_DESKTOP, &m_Helpers)) {
        m_strError = "fnInitialize refused";
        return;
    }
    m_bOk = true;
}

LoadedPlugin::~LoadedPlugin()
{
    // Only a plugin whose fnInitialize succeeded is uninitialised, and that happens before dlclose
    // because the function lives in the library.
    if (m_bOk && m_Desc.fnUninitialize)
        m_Desc.fnUninitialize(HWND_DESKTOP);
    if (m_pLibrary)
        dlclose(m_pLibrary);
}

namespace {
// The hook is a plain function without a context argument, so its state is global. The mutex lets
// boxes come from a thread other than the test's.
std::mutex mtxBoxes;
std::vector<CapturedBox> aBoxes;
int32_t iBoxAnswer = 1;

int32_t CaptureBox(HWND, const char *pchText, const char *pchCaption, uint32_t flStyle)
{
    std::lock_guard<std::mutex> lock(mtxBoxes);
    aBoxes.push_back({pchText ? pchText : "", pchCaption ? pchCaption : "", flStyle});
    return iBoxAnswer;
}
} // namespace

MessageBoxCapture::MessageBoxCapture(int32_t iAnswer)
{
    // The answer is set and old boxes are dropped before the hook goes in, so the first box cannot
    // meet leftovers of an earlier capture.
    SetAnswer(iAnswer);
    Clear();
    VukoSetMessageBoxHook(CaptureBox);
}

MessageBoxCapture::~MessageBoxCapture()
{
    // Clears the hook rather than restoring a previous one, so captures must not be nested. The
    // record itself stays until the next capture.
    VukoSetMessageBoxHook(nullptr);
}

std::vector<CapturedBox> MessageBoxCapture::Boxes() const
{
    std::lock_guard<std::mutex> lock(mtxBoxes);
    return aBoxes;
}

void MessageBoxCapture::SetAnswer(int32_t iAnswer)
{
    std::lock_guard<std::mutex> lock(mtxBoxes);
    iBoxAnswer = iAnswer;
}

void MessageBoxCapture::Clear()
{
    std::lock_guard<std::mutex> lock(mtxBoxes);
    aBoxes.clear();
}

void InitHost()
{
    static bool bDone = false;
    if (!bDone) {
        VukoMemory_Initialize();
        bDone = true;
    }
}

void StartEngineWithPlugins()
{
    // Plugins are loaded last, when the channel-set list, the registry and the worker have been
    // initialised.
    VukoConfig_Load();
    VukoChannelSets_Initialize();
    VukoPlugins_Initialize();
    VukoWorker_Initialize();
    VukoPlugins_LoadAllFrom(VUKO_PLUGIN_DIR, nullptr);
}

void StopEngineWithPlugins()
{
    // Not the plain reverse of the start: plugins are uninitialised and prepared for shutdown
    // while the worker is still up, and the registry goes last, after the worker and the
    // channel-set list.
    VukoPlugins_UninitializeAll(nullptr);
    VukoPlugins_PrepareAllForShutdown();
    VukoWorker_Uninitialize();
    VukoChannelSets_Uninitialize();
    VukoPlugins_Uninitialize();
}

} // namespace oggtest
