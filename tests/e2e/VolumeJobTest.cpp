/* vuko-job volume IN OUT PERCENT [--maximize]: the volume changer's popup
 * action on the whole channel-set, its dialog answered by the job runner,
 * then the save; run as a child process on WAV files and read back with
 * libsndfile. */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "E2ESupport.h"
#include "HostTestSupport.h"

namespace {

CommandRun RunJob(const std::string &strConfigDir, const std::vector<std::string> &aArguments)
{
    std::string strCommand = "QT_QPA_PLATFORM=offscreen VUKO_CONFIG_DIR=" + ShellQuoted(strConfigDir) + " " +
                             ShellQuoted(VUKO_BUILD_DIR "/vuko-job");
    for (const std::string &strArgument : aArguments)
        strCommand += " " + ShellQuoted(strArgument);
    strCommand += " 2>&1";
    return RunShellCommand(strCommand);
}

/* The host's volume change of a 16-bit sample v (v << 16 in the host). */
int32_t Scaled16(int32_t v, int64_t i64Percent)
{
    int64_t s = (int64_t{v} << 16) * i64Percent / 100;
    s = std::clamp<int64_t>(s, INT32_MIN, INT32_MAX);
    return static_cast<int32_t>(s >> 16);
}

struct Case {
    const char *pchName;
    std::vector<std::string> aOptions; /* after IN OUT */
    int64_t i64Percent;                /* expected factor; 0: the maximum */
};

class VolumeJob : public ::testing::TestWithParam<Case> {};

TEST_P(VolumeJob, ChangesEveryChannelAndSaves)
{
    const Case &C = GetParam();
    TempDir Config, Work;
    const Channels aIn = TwoRamps(30000);
    ASSERT_TRUE(WriteWav16(Work.File("in.wav"), aIn));
    std::vector<std::string> aArguments = {"volume", Work.File("in.wav"), Work.File("out.wav")};
    aArguments.insert(aArguments.end(), C.aOptions.begin(), C.aOptions.end());

    const CommandRun Run = RunJob(Config.Path(), aArguments);
    ASSERT_EQ(Run.iExitCode, 0) << Run.strOutput;
    /* The report: the saved file, then the scratch store's peak size. */
    EXPECT_EQ(Run.strOutput.substr(0, Run.strOutput.find('\n') + 1), "saved: " + Work.File("out.wav") + "\n");
    EXPECT_NE(Run.strOutput.find("\nscratch store peak: "), std::string::npos) << Run.strOutput;

    int64_t i64Percent = C.i64Percent;
    if (i64Percent == 0) {
        /* One factor for both channels, from the larger peak. */
        int32_t iPeak = 0;
        for (const auto &aChannel : aIn)
            for (int32_t v : aChannel)
                iPeak = std::max(iPeak, std::abs(v));
        i64Percent = (int64_t{2147483647} * 100) / (int64_t{iPeak} << 16);
    }
    const SoundFile Out = ReadSoundFile(Work.File("out.wav"));
    ASSERT_TRUE(Out.bOpened);
    ASSERT_EQ(Out.aChannels.size(), 2u);
    for (size_t c = 0; c < 2; c++) {
        std::vector<int32_t> aExpected;
        for (int32_t v : aIn[c])
            aExpected.push_back(Scaled16(v, i64Percent));
        EXPECT_EQ(Out.aChannels[c], aExpected) << "channel " << c;
    }
}

INSTANTIATE_TEST_SUITE_P(Percents, VolumeJob,
                         ::testing::Values(Case{"Half", {"50"}, 50}, Case{"Unchanged", {"100"}, 100},
                                           Case{"Double", {"200"}, 200},
                                           Case{"Maximize", {"100", "--maximize"}, 0}),
                         [](const ::testing::TestParamInfo<Case> &Info) {
                             return std::string(Info.param.pchName);
                         });

TEST(VolumeJobUsage, WithoutPercentIsAUsageError)
{
    TempDir Config, Work;
    ASSERT_TRUE(WriteWav16(Work.File("in.wav"), TwoRamps(100)));
    const CommandRun Run = RunJob(Config.Path(), {"volume", Work.File("in.wav"), Work.File("out.wav")});
    EXPECT_EQ(Run.iExitCode, 2);
    EXPECT_NE(Run.strOutput.find("vuko-job volume IN OUT PERCENT"), std::string::npos);
    EXPECT_FALSE(ReadSoundFile(Work.File("out.wav")).bOpened);
}

} // namespace

namespace {

/* Numbers the dialog's field would refuse are refused with the range, and
 * nothing is written: a negative percent would invert the polarity, words
 * and numbers beyond 32 bits used to mean 100 %. */
TEST(VolumeJobUsage, PercentsOutsideTheRangeAreRefused)
{
    TempDir Config, Work;
    ASSERT_TRUE(WriteWav16(Work.File("in.wav"), TwoRamps(100)));
    for (const char *pchPercent : {"-50", "abc", "2147483648", "1001", "50%", "", "+5"}) {
        SCOPED_TRACE(pchPercent);
        const CommandRun Run =
            RunJob(Config.Path(), {"volume", Work.File("in.wav"), Work.File("out.wav"), pchPercent});
        EXPECT_EQ(Run.iExitCode, 2);
        EXPECT_EQ(Run.strOutput, std::string("vuko-job: PERCENT must be a whole number from 0 to 1000, not \"") +
                                     pchPercent + "\"\n");
        EXPECT_FALSE(ReadSoundFile(Work.File("out.wav")).bOpened);
    }
    EXPECT_EQ(RunJob(Config.Path(), {"volume", Work.File("in.wav"), Work.File("out.wav"), "1000"}).iExitCode, 0);
}

} // namespace
