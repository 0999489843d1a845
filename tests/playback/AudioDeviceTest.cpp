/* The platform's audio output device over SDL2, through SDL's disk driver:
 * the device list, refusals, the ring of buffers, the order of completions,
 * what the device plays, and stopping. */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "VukoAudio.h"

namespace {

namespace fs = std::filesystem;

// Gives each test its own temporary directory, capture file and audio handle. The device reports
// finished buffers through Done, which runs outside the test's own flow, so the list of
// completions is reached only under m_mtx.
class AudioDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char achTemplate[] = "/tmp/vuko-audio-XXXXXX";
        ASSERT_NE(mkdtemp(achTemplate), nullptr);
        m_pathDir = achTemplate;
        m_strCapture = (m_pathDir / "capture.raw").string();
        // The variables have to stand before the first VukoAudio call of a test, because SDL reads
        // them when its audio starts and opens the device.
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", m_strCapture.c_str(), 1);
        unsetenv("SDL_DISKAUDIODELAY");
    }
    void TearDown() override
    {
        // The close comes before the directory goes and before the members are destroyed: the
        // device writes into the capture file, and Done still holds a pointer to this fixture.
        // Tests that close the handle themselves set it to nullptr first.
        if (m_hAudio)
            VukoAudioClose(m_hAudio);
        // The overload with an error code keeps a failed removal from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(m_pathDir, ec);
    }

    // Opens the default device, number 0, and registers Done with this fixture as its user
    // pointer, so that completions arrive in m_aDone. The handle goes into m_hAudio, which leaves
    // the closing to TearDown.
    void OpenDefault(int32_t iFrequency, int32_t iBits, int32_t iChannels)
    {
        char achError[256] = "";
        ASSERT_EQ(VukoAudioOpen(0, &m_hAudio, achError, sizeof(achError)), VUKO_AUDIO_OK) << achError;
        ASSERT_EQ(VukoAudioSetFormat(m_hAudio, iFrequency, iBits, iChannels, Done, this, achError,
                                     sizeof(achError)),
                  VUKO_AUDIO_OK)
            << achError;
    }

    // Completion callback. It appends the buffer number under the lock and wakes
    // WaitForCompletions, so the order of m_aDone is the order of the reports.
    static void Done(HAUDIO, int32_t iBuffer, void *pUser)
    {
        auto *p = static_cast<AudioDevice *>(pUser);
        std::lock_guard<std::mutex> lk(p->m_mtx);
        p->m_aDone.push_back(iBuffer);
        p->m_cv.notify_all();
    }
    // Waits until n completions have come since the start of the test, not since the last call:
    // asking for 1 and later for 4 waits for three more. Completions that arrived before the call
    // count too, because the condition looks at the size of the list.
    void WaitForCompletions(size_t n)
    {
        std::unique_lock<std::mutex> lk(m_mtx);
        m_cv.wait(lk, [&] { return m_aDone.size() >= n; });
    }
    // Hands out a copy made under the lock, so the caller can compare it while the device goes on
    // reporting.
    std::vector<int32_t> Completions()
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        return m_aDone;
    }
    std::vector<uint8_t> Captured()
    {
        std::ifstream File(m_strCapture, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
    }

    fs::path m_pathDir;
    std::string m_strCapture;
    HAUDIO m_hAudio = nullptr;
    std::mutex m_mtx;
    std::condition_variable m_cv;
    // Guarded by m_mtx and never cleared during a test.
    std::vector<int32_t> m_aDone;
};

// Owns copies of the names, so a listed device can be examined after the enumeration has returned.
struct Listed {
    int32_t iDevice;
    std::string strName, strDriver;
};

// Enumeration callback; pUser must point to a std::vector<Listed>.
void Collect(int32_t iDevice, const char *pchName, const char *pchDriver, void *pUser)
{
    static_cast<std::vector<Listed> *>(pUser)->push_back({iDevice, pchName, pchDriver});
}

TEST_F(AudioDevice, ListsTheDefaultDeviceFirst)
{
    std::vector<Listed> aListed;
    const int32_t n = VukoAudioEnumerateDevices(Collect, &aListed);
    ASSERT_GE(n, 0);
    // The returned count leaves out the default device, which is listed as number 0 in front of
    // the others. With n = 2 the list holds the numbers 0, 1 and 2, and n + 1 = 3 is the first
    // number that has to be refused below.
    ASSERT_EQ(aListed.size(), static_cast<size_t>(n) + 1);
    EXPECT_EQ(aListed[0].iDevice, 0);
    EXPECT_EQ(aListed[0].strName, "system output");
    for (size_t i = 0; i < aListed.size(); i++) {
        EXPECT_EQ(aListed[i].iDevice, static_cast<int32_t>(i));
        EXPECT_EQ(aListed[i].strDriver, "disk");
    }
    char achDriver[32] = "";
    EXPECT_EQ(VukoAudioQueryDriverName(achDriver, sizeof(achDriver)), 1);
    EXPECT_STREQ(achDriver, "disk");

    char achError[256] = "";
    HAUDIO h = nullptr;
    EXPECT_EQ(VukoAudioOpen(n + 1, &h, achError, sizeof(achError)), VUKO_AUDIO_ERROR_NO_DEVICE);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(VukoAudioOpen(-2, &h, achError, sizeof(achError)), VUKO_AUDIO_ERROR_NO_DEVICE);
}

TEST_F(AudioDevice, NoDriverMeansNoListAndNoDevice)
{
    // Replaces the driver chosen in SetUp; the next test's SetUp puts the disk driver back.
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    std::vector<Listed> aListed;
    // Failure is -1, which keeps it apart from 0, a working system that has only the default
    // device.
    EXPECT_EQ(VukoAudioEnumerateDevices(Collect, &aListed), -1);
    EXPECT_TRUE(aListed.empty());
    char achError[256] = "";
    HAUDIO h = nullptr;
    EXPECT_EQ(VukoAudioOpen(0, &h, achError, sizeof(achError)), VUKO_AUDIO_ERROR_NO_SYSTEM);
    EXPECT_NE(achError[0], 0);
    EXPECT_EQ(VukoAudioQueryDriverName(achError, sizeof(achError)), 0);
}

struct FormatRefusal {
    int32_t iFrequency, iBits, iChannels;
    const char *pchError;
};

class AudioFormatRefusal : public AudioDevice, public ::testing::WithParamInterface<FormatRefusal> {};

TEST_P(AudioFormatRefusal, FailsWithTheReason)
{
    const FormatRefusal &Case = GetParam();
    char achError[256] = "";
    // The handle is kept in m_hAudio so that TearDown closes it although the format is refused.
    ASSERT_EQ(VukoAudioOpen(0, &m_hAudio, achError, sizeof(achError)), VUKO_AUDIO_OK);
    EXPECT_EQ(VukoAudioSetFormat(m_hAudio, Case.iFrequency, Case.iBits, Case.iChannels, nullptr, nullptr,
                                 achError, sizeof(achError)),
              VUKO_AUDIO_ERROR_FORMAT);
    EXPECT_STREQ(achError, Case.pchError);
    /* Nothing can be played on it. */
    EXPECT_EQ(VukoAudioAllocateBuffers(m_hAudio, 2, 4096, nullptr, nullptr), VUKO_AUDIO_ERROR_STATE);
    // Without an accepted format there is no ring, so even buffer number 0 is refused.
    EXPECT_EQ(VukoAudioWrite(m_hAudio, 0), VUKO_AUDIO_ERROR_STATE);
}

// Each row spoils one value and leaves the other two usable, so the message can only come from
// that value. Too many channels and no channels are told apart by their texts.
INSTANTIATE_TEST_SUITE_P(Cases, AudioFormatRefusal,
                         ::testing::Values(FormatRefusal{44100, 12, 2, "Unsupported sample width (12 bits)"},
                                           FormatRefusal{44100, 16, 12, "Unsupported number of audio channels."},
                                           FormatRefusal{0, 16, 2, "Unsupported format (0 Hz, 2 channels)"},
                                           FormatRefusal{44100, 16, 0, "Unsupported format (44100 Hz, 0 channels)"}));

// A buffer size is rounded down to whole frames. 16 bits on 3 channels make 6 bytes a frame, and
// 8192 / 6 = 1365 frames give 8190 bytes. 32 bits on 2 channels need 8 bytes, so 7 bytes hold no
// frame and the request fails.
struct RingCase {
    int32_t iBits, iChannels, iAskedSize;
    int32_t iResult, iMadeSize;
};

class AudioRing : public AudioDevice, public ::testing::WithParamInterface<RingCase> {};

TEST_P(AudioRing, BuffersHoldWholeFrames)
{
    const RingCase &Case = GetParam();
    OpenDefault(44100, Case.iBits, Case.iChannels);
    // Starting at -1 shows that both results are written on failure too, where they have to become
    // 0.
    int32_t iNum = -1, iSize = -1;
    EXPECT_EQ(VukoAudioAllocateBuffers(m_hAudio, 3, Case.iAskedSize, &iNum, &iSize), Case.iResult);
    EXPECT_EQ(iSize, Case.iMadeSize);
    EXPECT_EQ(iNum, Case.iResult == VUKO_AUDIO_OK ? 3 : 0);
    if (Case.iResult != VUKO_AUDIO_OK)
        return;
    for (int32_t i = 0; i < 3; i++) {
        auto *p = static_cast<uint8_t *>(VukoAudioQueryBuffer(m_hAudio, i));
        ASSERT_NE(p, nullptr);
        // New buffers hold zero bytes at every width, also at 8 bits, where silence would be 0x80.
        EXPECT_EQ(std::vector<uint8_t>(p, p + iSize), std::vector<uint8_t>(static_cast<size_t>(iSize), 0));
    }
    EXPECT_EQ(VukoAudioQueryBuffer(m_hAudio, 3), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, AudioRing,
                         ::testing::Values(RingCase{16, 2, 8192, VUKO_AUDIO_OK, 8192},
                                           RingCase{16, 3, 8192, VUKO_AUDIO_OK, 8190},
                                           RingCase{24, 2, 1000, VUKO_AUDIO_OK, 996},
                                           RingCase{8, 1, 513, VUKO_AUDIO_OK, 513},
                                           RingCase{32, 2, 7, VUKO_AUDIO_ERROR_BUFFERS, 0}));

/* Each buffer carries its own number in every sample. */
void FillBuffer(HAUDIO h, int32_t iBuffer, int32_t iBytes, int32_t iBits, uint8_t ucTag)
{
    // Samples are little-endian, so the last byte is the most significant one and carries the tag.
    // A 24-bit sample with tag 0x11 becomes 00 00 11; at 8 bits the tag is the whole sample.
    auto *p = static_cast<uint8_t *>(VukoAudioQueryBuffer(h, iBuffer));
    const int32_t b = iBits / 8;
    for (int32_t i = 0; i < iBytes; i += b) {
        memset(p + i, 0, static_cast<size_t>(b));
        p[i + b - 1] = ucTag;
    }
}

struct PlayCase {
    int32_t iBits;
    int32_t iDeviceBytes; /* per sample in the capture */
};

class AudioPlay : public AudioDevice, public ::testing::WithParamInterface<PlayCase> {};

TEST_P(AudioPlay, PlaysBuffersInWriteOrderAndReportsEachOnce)
{
    const int32_t iBits = GetParam().iBits, d = GetParam().iDeviceBytes;
    OpenDefault(44100, iBits, 2);
    int32_t iSize = 0;
    // 3000 bytes are whole stereo frames at each tested width (2, 4, 6 and 8 bytes a frame), so
    // nothing is rounded off.
    ASSERT_EQ(VukoAudioAllocateBuffers(m_hAudio, 3, 3000, nullptr, &iSize), VUKO_AUDIO_OK);
    for (int32_t i = 0; i < 3; i++)
        FillBuffer(m_hAudio, i, iSize, iBits, static_cast<uint8_t>(0x11 * (i + 1)));
    // The order differs from the buffer numbers, so a device that played by number would be
    // noticed.
    for (int32_t i : {2, 0, 1})
        ASSERT_EQ(VukoAudioWrite(m_hAudio, i), VUKO_AUDIO_OK);
    EXPECT_EQ(VukoAudioWrite(m_hAudio, 0), VUKO_AUDIO_ERROR_STATE); /* still handed over */
    EXPECT_EQ(VukoAudioWrite(m_hAudio, 3), VUKO_AUDIO_ERROR_STATE);
    // The first completion belongs to buffer 2, which may be refilled only now that the device has
    // handed it back.
    WaitForCompletions(1);
    FillBuffer(m_hAudio, 2, iSize, iBits, 0x44);
    ASSERT_EQ(VukoAudioWrite(m_hAudio, 2), VUKO_AUDIO_OK);
    WaitForCompletions(4);
    // The stop comes after all four completions, so no buffer is cut short in the capture.
    EXPECT_EQ(VukoAudioStop(m_hAudio), VUKO_AUDIO_OK);
    EXPECT_EQ(Completions(), (std::vector<int32_t>{2, 0, 1, 2}));
    EXPECT_EQ(VukoAudioWrite(m_hAudio, 1), VUKO_AUDIO_ERROR_STATE);

    /* The capture: silence while paused, then the four buffers whole and in
     * order (24-bit samples widened to 32 bits), then silence. */
    std::vector<uint8_t> aCaptured = Captured();
    std::vector<uint8_t> aTags;
    // Samples of both channels in one buffer, counted at the width written and not at the captured
    // one: 3000 bytes at 24 bits are 1000 samples, which take 4000 bytes in the capture.
    const size_t iSamples = static_cast<size_t>(iSize / (iBits / 8));
    for (size_t i = 0; i + static_cast<size_t>(d) <= aCaptured.size(); i += static_cast<size_t>(d)) {
        const uint8_t ucTop = aCaptured[i + static_cast<size_t>(d) - 1];
        for (int32_t k = 0; k < d - 1; k++)
            ASSERT_EQ(aCaptured[i + static_cast<size_t>(k)], iBits == 8 ? 0x80 : 0) << i;
        if (ucTop != (iBits == 8 ? 0x80 : 0))
            aTags.push_back(ucTop);
    }
    // Buffers 2, 0, 1 carry 0x33, 0x11, 0x22, and the refilled buffer 2 carries 0x44.
    std::vector<uint8_t> aExpected;
    for (uint8_t ucTag : {0x33, 0x11, 0x22, 0x44})
        aExpected.insert(aExpected.end(), iSamples, ucTag);
    EXPECT_EQ(aTags, aExpected);
}

/* 8-bit silence is 0x80 (offset binary); the tags never equal it. */
INSTANTIATE_TEST_SUITE_P(Widths, AudioPlay,
                         ::testing::Values(PlayCase{8, 1}, PlayCase{16, 2}, PlayCase{24, 4}, PlayCase{32, 4}));

TEST_F(AudioDevice, StopReturnsAfterTheDeviceLetGo)
{
    OpenDefault(44100, 16, 2);
    ASSERT_EQ(VukoAudioAllocateBuffers(m_hAudio, 2, 8192, nullptr, nullptr), VUKO_AUDIO_OK);
    ASSERT_EQ(VukoAudioWrite(m_hAudio, 0), VUKO_AUDIO_OK);
    ASSERT_EQ(VukoAudioWrite(m_hAudio, 1), VUKO_AUDIO_OK);
    // The stop follows the writes at once, with no wait for completions. How many buffers were
    // reported by then depends on timing, so the test only checks that neither the count nor the
    // file grows afterwards.
    EXPECT_EQ(VukoAudioStop(m_hAudio), VUKO_AUDIO_OK);
    const size_t nAtStop = Completions().size();
    const uintmax_t iBytesAtStop = fs::file_size(m_strCapture);
    /* Nothing comes after the stop: the device thread is gone. */
    EXPECT_EQ(VukoAudioFreeBuffers(m_hAudio), VUKO_AUDIO_OK);
    EXPECT_EQ(Completions().size(), nAtStop);
    EXPECT_EQ(fs::file_size(m_strCapture), iBytesAtStop);
    EXPECT_EQ(VukoAudioClose(m_hAudio), VUKO_AUDIO_OK);
    // Keeps TearDown from closing the handle a second time.
    m_hAudio = nullptr;
}

} // namespace
