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
#include <regex>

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
    uint8_t m_abScratch[4096];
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

TEST_F(FFmpegImport, TagsArriveAsTheOggImportNamesThem)
{
    const std::string strTags =
        "-metadata title=Talk -metadata artist=Vuko -metadata album=Tests -metadata date=2026 "
        "-metadata comment=hello -metadata genre=Speech -metadata track=3 -metadata composer=Someone";
    const struct {
        const char *pchFile, *pchArgs;
    } aCases[] = {
        {"tagged.m4a", "-c:a aac"},
        {"tagged.webm", "-c:a libopus"},
        {"tagged.opus", "-c:a libopus"},
    };
    for (const auto &Case : aCases) {
        SCOPED_TRACE(Case.pchFile);
        const std::string strPath = Fixture(Case.pchFile, SweepInput(48000, 2, 1.0),
                                            std::string(Case.pchArgs) + " " + strTags);
        VukoOpenHandle *pHandle = Open(strPath);
        ASSERT_NE(pHandle, nullptr);
        auto aKeys = KeysOf(pHandle->pFormatKeys);
        auto Has = [&](const std::string &k, const std::string &v) {
            return std::find(aKeys.begin(), aKeys.end(), std::make_pair(k, v)) != aKeys.end();
        };
        EXPECT_TRUE(Has("title", "Talk"));
        EXPECT_TRUE(Has("artist", "Vuko"));
        EXPECT_TRUE(Has("album", "Tests"));
        EXPECT_TRUE(Has("date", "2026"));
        EXPECT_TRUE(Has("genre", "Speech"));
        EXPECT_TRUE(Has("track number", "3"));
        EXPECT_TRUE(Has("comment", "COMMENT=hello") || Has("comment", "DESCRIPTION=hello"));
        EXPECT_TRUE(Has("comment", "COMPOSER=Someone"));
        for (const auto &[k, v] : aKeys)
            EXPECT_EQ(v.find("Lavf"), std::string::npos) << k << " = " << v; /* no encoder tag */
        ASSERT_NE(pHandle->pchChannelSetName, nullptr);
        EXPECT_STREQ(pHandle->pchChannelSetName, "Vuko - Tests - Talk");
        Close(pHandle);
    }
}

/* A file cut short opens with what it holds, read exactly as FFmpeg reads
 * the cut file; nothing is shown. */
TEST_F(FFmpegImport, TruncatedFilesOpenWithWhatTheyHold)
{
    const struct {
        const char *pchFile, *pchArgs;
        double dKeep;
    } aCases[] = {
        {"cut.m4a", "-c:a alac -movflags +faststart", 0.6},
        {"cut.aac", "-c:a aac", 0.5},
        {"cut.webm", "-c:a libopus", 0.7},
        {"cut.mov", "-c:a pcm_s16le -movflags +faststart", 0.4},
    };
    for (const auto &Case : aCases) {
        SCOPED_TRACE(Case.pchFile);
        const std::string strPath = Fixture(Case.pchFile, SweepInput(44100, 2, 4.0), Case.pchArgs);
        std::vector<uint8_t> abFile = ReadBytes(strPath);
        const int64_t i64Full = DecodeWithFFmpeg(strPath).Frames();
        abFile.resize((size_t)(abFile.size() * Case.dKeep));
        WriteBytes(strPath, abFile);
        const Reference Ref = DecodeWithFFmpeg(strPath);
        VukoOpenHandle *pHandle = Open(strPath);
        ASSERT_NE(pHandle, nullptr);
        const int64_t i64Bytes = StreamBytes(pHandle);
        EXPECT_LT(i64Bytes / FrameBytes(pHandle), i64Full);
        EXPECT_EQ(i64Bytes / FrameBytes(pHandle), Ref.Frames());
        EXPECT_TRUE(WidenSamples(ReadFrom(pHandle, 0, i64Bytes + 100), pHandle->iBits) ==
                    Ref.aSamples);
        /* the end and beyond */
        EXPECT_EQ(ReadFrom(pHandle, i64Bytes - FrameBytes(pHandle), 4096).size(),
                  (size_t)FrameBytes(pHandle));
        EXPECT_EQ(Import().fnSeek(pHandle, i64Bytes + FrameBytes(pHandle), VUKO_SEEK_SET), -1);
        Close(pHandle);
    }
    EXPECT_TRUE(TakeMessageBoxes().empty());
}

/* A packet that does not decode is silence for its span, logged once; the
 * packets around it are untouched and the length stays. */
TEST_F(FFmpegImport, DamagedPacketDecodesAsSilenceForItsSpan)
{
    /* FLAC frames carry checksums, so the decoder sees the damage: a short
     * file is decoded at open (damage found there), a long one in MP4 is
     * measured from its sample table (damage found by the first read). */
    const struct {
        const char *pchFile;
        int iChannels;
        double dSeconds;
        const char *pchArgs;
    } aCases[] = {{"good.mka", 2, 3.0, "-c:a flac"}, {"good.mp4", 1, 30.0, "-c:a flac -strict -2"}};
    for (const auto &Case : aCases) {
        SCOPED_TRACE(Case.pchFile);
        const std::string strGood =
            Fixture(Case.pchFile, SweepInput(44100, Case.iChannels, Case.dSeconds), Case.pchArgs);
        const Reference Good = DecodeWithFFmpeg(strGood);
        std::vector<uint8_t> abFile = ReadBytes(strGood);
        /* Garble the inside of the packet in the middle, as ffprobe lists
         * the packets (size, position). */
        CommandRun Packets = RunShellCommand(
            "ffprobe -hide_banner -loglevel error -select_streams a:0 "
            "-show_entries packet=pos,size -of csv=p=0 " + ShellQuoted(strGood));
        std::vector<std::string> aPackets = TextLines(Packets.strOutput);
        ASSERT_GT(aPackets.size(), 10u);
        const std::string &strMiddle = aPackets[aPackets.size() / 2];
        const size_t iSize = std::stoul(strMiddle);
        const size_t iPos = std::stoul(strMiddle.substr(strMiddle.find(',') + 1));
        ASSERT_LT(iPos + iSize, abFile.size());
        for (size_t i = iPos + iSize / 4; i < iPos + iSize * 3 / 4; i++)
            abFile[i] = (uint8_t)(0xA5 ^ (i * 37));
        const std::string strPath = m_Dir.File(std::string("damaged-") + Case.pchFile);
        WriteBytes(strPath, abFile);

        StdoutCapture Output;
        VukoOpenHandle *pHandle = Open(strPath);
        ASSERT_NE(pHandle, nullptr);
        const int64_t i64Bytes = StreamBytes(pHandle);
        EXPECT_EQ(i64Bytes / FrameBytes(pHandle), Good.Frames());
        const std::vector<int32_t> aGot =
            WidenSamples(ReadFrom(pHandle, 0, i64Bytes), pHandle->iBits);
        /* a second pass over the damage after a seek logs nothing more */
        const int64_t i64Middle = i64Bytes / FrameBytes(pHandle) / 2;
        ReadFrom(pHandle, (i64Middle - 20000) * FrameBytes(pHandle), 40000 * FrameBytes(pHandle));
        Close(pHandle);
        std::vector<std::string> aDamage;
        for (const std::string &strLine : TextLines(Output.Finish()))
            if (strLine.rfind("FFmpeg Import: damaged packet", 0) == 0)
                aDamage.push_back(strLine);
        EXPECT_EQ(aDamage.size(), 1u);

        ASSERT_EQ(aGot.size(), Good.aSamples.size());
        size_t iFirstDiff = aGot.size(), iLastDiff = 0, cNotSilent = 0;
        for (size_t i = 0; i < aGot.size(); i++) {
            if (aGot[i] != Good.aSamples[i]) {
                iFirstDiff = std::min(iFirstDiff, i);
                iLastDiff = i;
                cNotSilent += aGot[i] != 0;
            }
        }
        ASSERT_LT(iFirstDiff, aGot.size());
        /* FLAC packets hold 4608 frames here: the differences lie within
         * one of them, and every one is silence. */
        EXPECT_LT(iLastDiff - iFirstDiff, (size_t)4608 * Case.iChannels);
        EXPECT_EQ(cNotSilent, 0u);
    }
    EXPECT_TRUE(TakeMessageBoxes().empty());
}

/* What FFmpeg cannot open is refused quietly in a test open; a real open
 * says why. */
TEST_F(FFmpegImport, RefusesQuietlyWhatItCannotOpen)
{
    std::vector<std::pair<std::string, std::vector<uint8_t>>> aFiles = {
        {"empty.m4a", {}},
        {"noise.bin", PatternBytes(50000, 7)},
        {"text.txt", std::vector<uint8_t>(2000, 'a')},
        {"header-only.m4a", {0, 0, 0, 0x20, 'f', 't', 'y', 'p', 'M', '4', 'A', ' '}},
    };
    /* a video without sound */
    const std::string strSilentFilm = Fixture("silent.mp4", "-f lavfi -i testsrc=size=32x32:rate=5:d=1", "-c:v mpeg4");
    for (auto &[strName, abData] : aFiles)
        WriteBytes(m_Dir.File(strName), abData);
    std::vector<std::string> aPaths = {strSilentFilm, m_Dir.File("missing.m4a")};
    for (auto &[strName, abData] : aFiles)
        aPaths.push_back(m_Dir.File(strName));
    for (const std::string &strPath : aPaths) {
        SCOPED_TRACE(strPath);
        EXPECT_EQ(Open(strPath, VUKO_OPEN_TEST), nullptr);
        EXPECT_TRUE(TakeMessageBoxes().empty());
        EXPECT_EQ(Open(strPath, VUKO_OPEN_REAL), nullptr);
        EXPECT_EQ(TakeMessageBoxes().size(), 1u);
    }
}

/* The automatic choice walks the real import plugins by importance: the
 * libsndfile and Ogg imports keep their formats, FFmpeg gets what they
 * refuse, the raw import what nobody reads; no box while choosing. */
TEST_F(FFmpegImport, AutomaticChoiceLeavesTheOtherFormatsToTheirPlugins)
{
    const std::string strInput = SweepInput(44100, 2, 1.0);
    const struct {
        const char *pchFile, *pchArgs, *pchPlugin;
    } aCases[] = {
        {"a.wav", "-c:a pcm_s16le", "MMIO Import plugin"},
        {"a.flac", "-c:a flac", "MMIO Import plugin"},
        {"a.mp3", "-c:a libmp3lame", "MMIO Import plugin"},
        {"a.ogg", "-c:a libvorbis", "OGG Vorbis Import plugin"},
        {"a.m4a", "-c:a aac", kPluginName},
        {"a.webm", "-c:a libopus", kPluginName},
        {"a.wma", "-c:a wmav2", kPluginName},
    };
    for (const auto &Case : aCases) {
        SCOPED_TRACE(Case.pchFile);
        const std::string strPath = Fixture(Case.pchFile, strInput, Case.pchArgs);
        VukoPluginDesc *pChosen = VukoPlugins_ChooseImportPlugin(strPath.c_str());
        ASSERT_NE(pChosen, nullptr);
        EXPECT_STREQ(pChosen->achName, Case.pchPlugin);
    }
    WriteBytes(m_Dir.File("noise.bin"), PatternBytes(50000, 3));
    VukoPluginDesc *pChosen = VukoPlugins_ChooseImportPlugin(m_Dir.File("noise.bin").c_str());
    ASSERT_NE(pChosen, nullptr);
    EXPECT_STREQ(pChosen->achName, "RAW Import plugin");
    EXPECT_TRUE(TakeMessageBoxes().empty());
}

/* A save over the file releases it; the re-open reads the new file. */
TEST_F(FFmpegImport, TempCloseAndReOpenReadTheFileAgain)
{
    const std::string strPath = Fixture("again.m4a", SweepInput(44100, 2, 1.0), "-c:a alac -metadata title=One");
    VukoOpenHandle *pHandle = Open(strPath);
    ASSERT_NE(pHandle, nullptr);
    DeleteAllKeys(&pHandle->pFormatKeys);
    EXPECT_EQ(Import().fnTempClose(pHandle), 1);
    EXPECT_EQ(pHandle->bTempClosed, 1);
    EXPECT_EQ(Import().fnTempClose(pHandle), 1);
    EXPECT_EQ(Import().fnRead(pHandle, m_abScratch, sizeof m_abScratch), 0);
    ASSERT_TRUE(MakeWithFFmpeg(strPath, SweepInput(22050, 1, 2.0), "-c:a alac -metadata title=Two"));
    ASSERT_EQ(Import().fnReOpen(strPath.c_str(), pHandle), 1);
    EXPECT_EQ(pHandle->bTempClosed, 0);
    EXPECT_EQ(pHandle->iFrequency, 22050);
    EXPECT_EQ(pHandle->iChannels, 1);
    EXPECT_EQ(KeyValue(pHandle, "title"), "Two");
    EXPECT_EQ(StreamBytes(pHandle) / FrameBytes(pHandle), DecodeWithFFmpeg(strPath).Frames());
    Close(pHandle);
}

TEST_F(FFmpegImport, AboutBoxNamesTheFFmpegLibraries)
{
    ASSERT_NE(m_pPlugin->fnAboutPlugin, nullptr);
    m_pPlugin->fnAboutPlugin(HWND_DESKTOP);
    std::vector<std::string> aTexts = TakeMessageBoxTexts();
    ASSERT_EQ(aTexts.size(), 1u);
    for (const char *pch : {"libavformat", "libavcodec", "libavutil", "libswresample"})
        EXPECT_TRUE(std::regex_search(aTexts[0], std::regex(std::string(pch) + " [0-9]+\\.[0-9]+\\.[0-9]+")))
            << pch << " in " << aTexts[0];
}
