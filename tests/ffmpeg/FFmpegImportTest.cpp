/* imp_ffmpeg through the registry, on files made by the ffmpeg program:
 * format, exact length, samples equal to FFmpeg's own decode, reads at
 * random positions equal to a decode from the start, tags as keys,
 * truncated and damaged files, quiet refusals and the automatic choice
 * among the real import plugins. */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "FFmpegTestSupport.h"
#include "VukoKeys.h"
#include "VukoPlugins.h"

using namespace fftest;

namespace {

constexpr const char *kPluginName = "FFmpeg Import plugin";

PluginSet *pPlugins = nullptr;

class FFmpegImport : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        pPlugins = new PluginSet({"imp_ffmpeg", "imp_mmio", "imp_ogg", "imp_raw"});
    }
    static void TearDownTestSuite()
    {
        delete pPlugins;
        pPlugins = nullptr;
    }

    void SetUp() override
    {
        RecordMessageBoxes(VUKO_MBID_OK);
        m_pPlugin = pPlugins->Find(kPluginName);
        ASSERT_NE(m_pPlugin, nullptr);
    }
    void TearDown() override { TakeMessageBoxes(); }

    const VukoImportSlots &Import() const { return m_pPlugin->TypeSpecific.Import; }

    VukoOpenHandle *Open(const std::string &strPath, int32_t iMode = VUKO_OPEN_REAL)
    {
        return Import().fnOpen(strPath.c_str(), iMode, HWND_DESKTOP);
    }

    void Close(VukoOpenHandle *pHandle)
    {
        DeleteAllKeys(&pHandle->pFormatKeys);
        EXPECT_EQ(Import().fnClose(pHandle), 1);
    }

    static int64_t FrameBytes(const VukoOpenHandle *pHandle)
    {
        return (int64_t)pHandle->iChannels * (pHandle->iBits / 8);
    }

    /* The stream size as the host learns it. */
    int64_t StreamBytes(VukoOpenHandle *pHandle)
    {
        return Import().fnSeek(pHandle, 0, VUKO_SEEK_END) + 1;
    }

    /* Reads like the page cache: one seek, then pages, to the end. */
    std::vector<uint8_t> ReadFrom(VukoOpenHandle *pHandle, int64_t i64Pos, int64_t i64Bytes,
                                  int64_t i64Page = 4096 * 6)
    {
        std::vector<uint8_t> abOut;
        if (Import().fnSeek(pHandle, i64Pos, VUKO_SEEK_SET) != i64Pos)
            return abOut;
        std::vector<uint8_t> abPage((size_t)i64Page);
        while ((int64_t)abOut.size() < i64Bytes) {
            int64_t n = Import().fnRead(pHandle, abPage.data(),
                                        std::min<int64_t>(i64Page, i64Bytes - abOut.size()));
            if (n <= 0)
                break;
            abOut.insert(abOut.end(), abPage.begin(), abPage.begin() + n);
        }
        return abOut;
    }

    std::string Fixture(const std::string &strName, const std::string &strInput,
                        const std::string &strArgs)
    {
        std::string strPath = m_Dir.File(strName), strError;
        EXPECT_TRUE(MakeWithFFmpeg(strPath, strInput, strArgs, &strError)) << strError;
        return strPath;
    }

    VukoPluginDesc *m_pPlugin = nullptr;
    TempDir m_Dir;
};

std::string KeyValue(const VukoOpenHandle *pHandle, const std::string &strKey)
{
    for (const auto &[k, v] : KeysOf(pHandle->pFormatKeys))
        if (k == strKey)
            return v;
    return "<none>";
}

struct FormatCase {
    const char *pchFile;
    int iRate, iChannels;
    const char *pchArgs;
    int32_t iBits;
    const char *pchFourCC;
    bool bExact = true; /* else the decoder keeps state across packets */
    bool bVideo = false;
};

/* A read after a seek equals a decode from the start: bit for bit where
 * the decoder starts afresh at any packet; for AAC (noise substitution
 * draws from a random state) and Opus (energy prediction) a seek decodes
 * the same positions, with differences far below the signal: a sample's
 * shift by one position would give 7 % and more on these sweeps. The
 * stateful codecs' last packet, the encoder's padding after the signal,
 * where AAC's substituted noise is all there is, is left out of that. */
void ExpectSameSamples(const std::vector<int32_t> &aGot, std::vector<int32_t>::const_iterator itFrom,
                       bool bExact, int64_t i64Start, size_t szCompared)
{
    if (bExact) {
        EXPECT_TRUE(std::equal(aGot.begin(), aGot.end(), itFrom)) << "read at " << i64Start;
        return;
    }
    double dSignal = 0, dError = 0;
    for (size_t i = 0; i < std::min(aGot.size(), szCompared); i++) {
        const double dRef = itFrom[i], dDiff = (double)aGot[i] - dRef;
        dSignal += dRef * dRef;
        dError += dDiff * dDiff;
    }
    EXPECT_LE(std::sqrt(dError), 0.01 * std::sqrt(dSignal) + 65536.0) << "read at " << i64Start;
}

const FormatCase aFormats[] = {
    {"talk.m4a", 44100, 2, "-c:a aac -b:a 128k", 32, "M4A ", false},
    {"alac16.m4a", 44100, 1, "-c:a alac -sample_fmt s16p", 16, "FFmpeg mov/alac"},
    {"alac24.m4a", 48000, 2, "-c:a alac -sample_fmt s32p", 24, "FFmpeg mov/alac"},
    {"talk.wma", 44100, 2, "-c:a wmav2 -b:a 128k", 32, "FFmpeg asf/wmav2"},
    {"talk.webm", 48000, 2, "-c:a libopus -b:a 96k", 32, "FFmpeg matroska/opus", false},
    {"film.mp4", 44100, 2, "-c:v mpeg4 -c:a aac -shortest", 32, "FFmpeg mov/aac", false, true},
    {"pcm16.mov", 22050, 2, "-c:a pcm_s16be", 16, "FFmpeg mov/pcm_s16be"},
    {"pcm24.mov", 44100, 3, "-c:a pcm_s24le", 24, "FFmpeg mov/pcm_s24le"},
    {"talk.aac", 44100, 2, "-c:a aac -b:a 96k", 32, "AAC ", false},
    {"talk.opus", 48000, 1, "-c:a libopus -b:a 64k", 32, "OPUS", false},
};

} // namespace

/* Each format: the stream FFmpeg decodes, sample for sample, with its exact
 * length; reads anywhere give what a decode from the start gives there. */
TEST_F(FFmpegImport, ReadsEveryFormatExactlyAsFFmpegDecodesIt)
{
    std::mt19937 Random(21);
    for (const FormatCase &Case : aFormats) {
        SCOPED_TRACE(Case.pchFile);
        std::string strInput = SweepInput(Case.iRate, Case.iChannels, 6.0);
        if (Case.bVideo)
            strInput += " -f lavfi -i testsrc=size=64x48:rate=10";
        const std::string strPath = Fixture(Case.pchFile, strInput, Case.pchArgs);
        const Reference Ref = DecodeWithFFmpeg(strPath);
        ASSERT_TRUE(Ref.bOk);
        ASSERT_GT(Ref.Frames(), Case.iRate * 5);

        VukoOpenHandle *pHandle = Open(strPath);
        ASSERT_NE(pHandle, nullptr);
        EXPECT_EQ(pHandle->iFrequency, Case.iRate);
        EXPECT_EQ(pHandle->iChannels, Case.iChannels);
        EXPECT_EQ(pHandle->iBits, Case.iBits);
        EXPECT_EQ(pHandle->iIsSigned, 1);
        EXPECT_EQ(KeyValue(pHandle, "FourCC"), Case.pchFourCC);

        const int64_t fb = FrameBytes(pHandle);
        const int64_t i64Bytes = StreamBytes(pHandle);
        EXPECT_EQ(i64Bytes, Ref.Frames() * fb);
        const std::vector<int32_t> aAll =
            WidenSamples(ReadFrom(pHandle, 0, i64Bytes + 4096), pHandle->iBits);
        ASSERT_EQ(aAll.size(), Ref.aSamples.size());
        EXPECT_TRUE(aAll == Ref.aSamples);

        /* Backwards, forwards, near the ends, long and short reads. */
        const int64_t i64Frames = i64Bytes / fb;
        std::vector<int64_t> aStarts = {i64Frames - 1, 0, i64Frames / 2, 1, i64Frames - 5000};
        for (int i = 0; i < 30; i++)
            aStarts.push_back(std::uniform_int_distribution<int64_t>(0, i64Frames - 1)(Random));
        for (int64_t i64Start : aStarts) {
            const int64_t i64Count = std::uniform_int_distribution<int64_t>(1, 30000)(Random);
            std::vector<int32_t> aGot =
                WidenSamples(ReadFrom(pHandle, i64Start * fb, i64Count * fb), pHandle->iBits);
            const int64_t i64Expected = std::min(i64Count, i64Frames - i64Start);
            ASSERT_EQ((int64_t)aGot.size(), i64Expected * pHandle->iChannels) << "at " << i64Start;
            const auto itFrom = aAll.begin() + i64Start * pHandle->iChannels;
            const int64_t i64Compared =
                Case.bExact ? i64Expected : std::min(i64Expected, i64Frames - 1024 - i64Start);
            ExpectSameSamples(aGot, itFrom, Case.bExact, i64Start,
                              (size_t)std::max<int64_t>(i64Compared, 0) * pHandle->iChannels);
        }
        Close(pHandle);
    }
    EXPECT_TRUE(TakeMessageBoxes().empty());
}
