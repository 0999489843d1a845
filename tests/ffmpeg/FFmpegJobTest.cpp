/* The FFmpeg plugins through the headless job runner, as a user converts
 * files: what vuko-job writes from an M4A or MOV file is what ffmpeg
 * decodes, and a WAV converted to M4A plays with its duration. */
#include <cstdlib>

#include <gtest/gtest.h>

#include "FFmpegTestSupport.h"

using namespace fftest;

namespace {

class FFmpegJob : public ::testing::Test {
protected:
    void SetUp() override { setenv("VUKO_CONFIG_DIR", m_Dir.File("config").c_str(), 1); }

    CommandRun Job(const std::string &strArguments)
    {
        return RunShellCommand(ShellQuoted(std::string(VUKO_BUILD_DIR) + "/vuko-job") + " " +
                               strArguments + " 2>&1");
    }

    std::string Fixture(const std::string &strName, const std::string &strInput,
                        const std::string &strArgs)
    {
        std::string strPath = m_Dir.File(strName), strError;
        EXPECT_TRUE(MakeWithFFmpeg(strPath, strInput, strArgs, &strError)) << strError;
        return strPath;
    }

    /* ffmpeg's decode of a file as raw samples of FORMAT (s16le, ...). */
    std::vector<uint8_t> FFmpegRaw(const std::string &strPath, const char *pchFormat)
    {
        const std::string strOut = strPath + "." + pchFormat;
        CommandRun Run = RunShellCommand("ffmpeg -hide_banner -loglevel error -nostdin -y -i " +
                                         ShellQuoted(strPath) + " -map 0:a:0 -f " + pchFormat +
                                         " " + ShellQuoted(strOut) + " 2>&1");
        EXPECT_EQ(Run.iExitCode, 0) << Run.strOutput;
        return ReadBytes(strOut);
    }

    TempDir m_Dir;
};

bool IsRiff(const std::vector<uint8_t> &ab)
{
    return ab.size() > 12 && std::string(ab.begin(), ab.begin() + 4) == "RIFF";
}

} // namespace

/* Through the raw export the stream is there byte for byte: ALAC and PCM
 * in MOV exactly ffmpeg's samples, AAC exactly FFmpeg's decoder output. */
TEST_F(FFmpegJob, ConvertGivesTheSamplesFFmpegDecodes)
{
    const struct {
        const char *pchFile, *pchArgs, *pchRaw;
        int iRate;
    } aCases[] = {
        {"talk.m4a", "-c:a alac -sample_fmt s16p", "s16le", 44100},
        {"talk.mov", "-c:a pcm_s16be", "s16le", 48000},
        {"talk24.m4a", "-c:a alac -sample_fmt s32p", "s24le", 96000},
        {"talk-aac.m4a", "-c:a aac", "s32le", 44100},
    };
    for (const auto &Case : aCases) {
        SCOPED_TRACE(Case.pchFile);
        const std::string strIn = Fixture(Case.pchFile, SweepInput(Case.iRate, 2, 3.0), Case.pchArgs);
        const std::string strOut = m_Dir.File(std::string(Case.pchFile) + ".raw");
        CommandRun Run = Job("convert " + ShellQuoted(strIn) + " " + ShellQuoted(strOut) +
                             " --export 'RAW Export plugin'");
        ASSERT_EQ(Run.iExitCode, 0) << Run.strOutput;
        const std::vector<uint8_t> abOurs = ReadBytes(strOut), abTheirs = FFmpegRaw(strIn, Case.pchRaw);
        ASSERT_GT(abTheirs.size(), 100000u);
        EXPECT_EQ(abOurs.size(), abTheirs.size());
        EXPECT_TRUE(abOurs == abTheirs);
    }
}

/* `vuko-job convert talk.m4a talk.wav`: a WAV holding exactly ffmpeg's
 * samples, the export picked by the name's extension. */
TEST_F(FFmpegJob, ConvertToWavHoldsFFmpegsSamples)
{
    const struct {
        const char *pchFile, *pchArgs;
    } aCases[] = {
        {"talk.m4a", "-c:a alac -sample_fmt s16p"},
        {"talk.mov", "-c:a pcm_s16be"},
    };
    for (const auto &Case : aCases) {
        SCOPED_TRACE(Case.pchFile);
        const std::string strIn = Fixture(Case.pchFile, SweepInput(44100, 2, 3.0), Case.pchArgs);
        const std::string strOut = m_Dir.File(std::string(Case.pchFile) + ".wav");
        CommandRun Run = Job("convert " + ShellQuoted(strIn) + " " + ShellQuoted(strOut));
        ASSERT_EQ(Run.iExitCode, 0) << Run.strOutput;
        ASSERT_TRUE(IsRiff(ReadBytes(strOut)));
        EXPECT_EQ(Probe(strOut, "stream=codec_name", "a:0"), "pcm_s16le");
        EXPECT_TRUE(FFmpegRaw(strOut, "s16le") == FFmpegRaw(strIn, "s16le"));
    }
}

/* `vuko-job convert x.wav x.m4a` (and .opus, .aac) plays in ffprobe with
 * its duration, chosen by the extension or by name, and the M4A opens
 * again through the FFmpeg import. */
TEST_F(FFmpegJob, ConvertWavToTheSharedFormatsKeepsTheDuration)
{
    const std::string strIn = Fixture("x.wav", SweepInput(44100, 2, 3.0), "-c:a pcm_s16le");
    const struct {
        const char *pchFile, *pchOptions, *pchCodec, *pchFormat;
        bool bDuration;
    } aCases[] = {
        {"x.m4a", "--export 'FFmpeg Export plugin'", "aac", "mov,mp4,m4a,3gp,3g2,mj2", true},
        {"auto.m4a", "", "aac", "mov,mp4,m4a,3gp,3g2,mj2", true},
        {"auto.opus", "", "opus", "ogg", true},
        {"auto.aac", "", "aac", "aac", false}, /* ADTS: only a bit-rate estimate */
    };
    for (const auto &Case : aCases) {
        SCOPED_TRACE(Case.pchFile);
        const std::string strOut = m_Dir.File(Case.pchFile);
        CommandRun Run = Job("convert " + ShellQuoted(strIn) + " " + ShellQuoted(strOut) + " " +
                             Case.pchOptions);
        ASSERT_EQ(Run.iExitCode, 0) << Run.strOutput;
        EXPECT_EQ(Probe(strOut, "stream=codec_name", "a:0"), Case.pchCodec);
        EXPECT_EQ(Probe(strOut, "format=format_name"), Case.pchFormat);
        if (Case.bDuration) {
            EXPECT_NEAR(atof(Probe(strOut, "format=duration").c_str()), 3.0, 0.03);
        }
    }
    CommandRun Info = Job("info " + ShellQuoted(m_Dir.File("x.m4a")));
    ASSERT_EQ(Info.iExitCode, 0) << Info.strOutput;
    EXPECT_NE(Info.strOutput.find("plugin: FFmpeg Import plugin"), std::string::npos);
    EXPECT_NE(Info.strOutput.find("key: FourCC = M4A "), std::string::npos);
}
