/* The job runner's play job as a user runs it: a headerless PCM file
 * played through SDL's disk driver, whole or a selected area, and the
 * failure report. */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PlaybackTestSupport.h"

namespace {

namespace fs = std::filesystem;

// Each test has its own temporary directory for the input file, the settings, the capture and the
// report texts, so tests never see each other's files.
class PlaybackJob : public ::testing::Test {
protected:
    void SetUp() override
    {
        char achTemplate[] = "/tmp/vuko-playjob-XXXXXX";
        ASSERT_NE(mkdtemp(achTemplate), nullptr);
        m_pathDir = achTemplate;
        m_aSamples.resize(3000);
        // The values run from 0x0100 to 0x01FA and are never zero, so none can pass for silence in
        // the capture. The period of 251 makes a shifted area visible: sample 0 is 0x0100, sample
        // 1000 is 0x01F7.
        for (size_t i = 0; i < m_aSamples.size(); i++)
            m_aSamples[i] = static_cast<int16_t>(0x0100 + (i % 251));
        std::ofstream File(this->File(), std::ios::binary);
        for (int16_t v : m_aSamples) {
            // Low byte first; the bytes have to agree with the 16 bit signed mono format that
            // Run() names in --raw.
            const char ach[2] = {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
            File.write(ach, 2);
        }
    }
    void TearDown() override
    {
        // The error_code overload keeps a failed removal from throwing out of the teardown.
        std::error_code ec;
        fs::remove_all(m_pathDir, ec);
    }

    std::string File() const { return (m_pathDir / "tone.raw").string(); }
    std::string Capture() const { return (m_pathDir / "capture.raw").string(); }

    /* Exit code; the report and the error texts in the two strings. */
    /* Opened through the raw import with its settings answered. */
    int Run(const std::string &strArguments, std::string *pstrReport, std::string *pstrErrors)
    {
        const std::string strReport = (m_pathDir / "report.txt").string();
        const std::string strErrors = (m_pathDir / "errors.txt").string();
        // The assignments in front of the command reach only the child process, not the test's own
        // environment. Paths stand in single quotes, so they may hold spaces but no single quote.
        const std::string strCommand = "VUKO_CONFIG_DIR='" + m_pathDir.string() +
                                       "' SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE='" + Capture() + "' '" +
                                       VUKO_BUILD_DIR "/vuko-job' " + strArguments +
                                       " --import 'RAW Import plugin' --raw 44100,16,1,signed >'" + strReport +
                                       "' 2>'" + strErrors + "'";
        int iStatus = system(strCommand.c_str());
        *pstrReport = ReadTextFile(strReport);
        *pstrErrors = ReadTextFile(strErrors);
        // A job ended by a signal has no exit code; -1 then differs from the 0, 1 and 2 that the
        // tests expect.
        return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
    }

    // Both ends belong to the range, as in --selection: 1000 and 1999 give 1000 frames. The mono
    // sample is expected on both output channels.
    std::vector<Frame> Expected(size_t iFirst, size_t iLast) const
    {
        std::vector<Frame> aFrames;
        for (size_t i = iFirst; i <= iLast; i++)
            aFrames.push_back({m_aSamples[i], m_aSamples[i]});
        return aFrames;
    }

    fs::path m_pathDir;
    std::vector<int16_t> m_aSamples;
};

TEST_F(PlaybackJob, PlaysTheWholeChannelSet)
{
    std::string strReport, strErrors;
    ASSERT_EQ(Run("play '" + File() + "'", &strReport, &strErrors), 0) << strErrors;
    EXPECT_EQ(strReport, "played: " + File() + ", 3000 samples\n");
    EXPECT_EQ(WithoutSilence(ReadCapture(Capture(), 16, 2)), Expected(0, 2999));
}

TEST_F(PlaybackJob, PlaysTheSelectedArea)
{
    std::string strReport, strErrors;
    ASSERT_EQ(Run("play '" + File() + "' --selection 1000-1999", &strReport, &strErrors), 0) << strErrors;
    EXPECT_EQ(strReport, "played: " + File() + ", samples 1000 to 1999\n");
    EXPECT_EQ(WithoutSilence(ReadCapture(Capture(), 16, 2)), Expected(1000, 1999));
}

TEST_F(PlaybackJob, ReportsWhyNothingPlayed)
{
    // The job reads this file because Run() points VUKO_CONFIG_DIR at the same directory.
    WriteUserConfigAt((m_pathDir / "proc_playback.cfg").string(), {"DART_iDeviceID = -1"});
    std::string strReport, strErrors;
    EXPECT_EQ(Run("play '" + File() + "'", &strReport, &strErrors), 1);
    EXPECT_EQ(strReport, "");
    EXPECT_NE(strErrors.find("vuko-job: Playback plugin error: Could not start playback!"), std::string::npos)
        << strErrors;
    // A reversed range gives exit code 2, apart from the 1 of a playback that could not start.
    EXPECT_EQ(Run("play '" + File() + "' --selection 20-10", &strReport, &strErrors), 2);
}

} // namespace
