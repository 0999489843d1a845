/* The space bar in the real main window: it plays the active channel-set
 * (its selected area when there is one) through the playback plugin's
 * popup actions, and stops a running playback. */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QTest>

#include "AppTestSupport.h"
#include "PlaybackCapture.h"
#include "ProcPlaybackIDs.h"
#include "VukoChannelSets.h"
#include "VukoHelpers.h"
#include "VukoMainWindow.h"
#include "VukoMemory.h"
#include "VukoPMQt.h"
#include "VukoPlugins.h"
#include "VukoScreenHooks.h"
#include "VukoSelection.h"
#include "VukoWorker.h"

namespace {

// Runs the application with three plugins and lets the key press go the user's way. The setup
// order matters: the session supplies the work folder for the capture, and the device has to be
// chosen before a test presses the space bar.
class PlaybackKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pSession = std::make_unique<AppSession>(
            std::vector<std::string>{"imp_mmio", "edit_waveform", "proc_playback"});
        m_strCapture = UseDiskAudioIn(m_pSession->WorkDir());
        ChooseDefaultDevice();
    }
    void TearDown() override { m_pSession.reset(); }

    /* The plugin copied alone into the session's folder starts with the
     * built-in "No Sound"; the user picks the default device once. */
    void ChooseDefaultDevice()
    {
        // The plugin is looked up by name because its position is needed afterwards: the configure
        // command is the base ID plus that position.
        int32_t iPosition = 0;
        while (VukoPlugins_GetPluginAt(iPosition) &&
               strcmp(VukoPlugins_GetPluginAt(iPosition)->achName, PLAYBACK_PLUGIN_NAME) != 0)
            iPosition++;
        ASSERT_NE(VukoPlugins_GetPluginAt(iPosition), nullptr);
        // The script is in place before the menu command opens the dialog, since it has to act
        // while the dialog is modal.
        ModalScript Script({[](QWidget *pModal) {
            auto *pDevice = pModal->findChild<QComboBox *>(QString::number(PLAYBACK_CTRL_DEVICE));
            ASSERT_NE(pDevice, nullptr);
            pDevice->setCurrentIndex(1);
            pModal->close();
        }});
        m_pSession->TriggerMenu(VUKO_CONFIGURE_PLUGIN_ID_BASE + iPosition);
        // Waits for the dialog to be gone as well as for the step to have run, because a modal
        // widget still open would keep later key presses from the main window.
        EXPECT_TRUE(WaitUntil([&] { return Script.StepsRun() == 1 && !QApplication::activeModalWidget(); }));
    }

    // Returns a mono channel-set that is also the active one, which is the one the space bar
    // plays.
    VukoChannelSet *Open(const std::string &strName, int32_t iFrames)
    {
        const std::string strFile = m_pSession->WorkFile(strName);
        WriteWav(strFile, 1, iFrames);
        VukoChannelSet *pSet = OpenAndWait(strFile);
        EXPECT_NE(pSet, nullptr);
        EXPECT_EQ(VukoScreenHooks_QueryActiveChannelSet(), pSet);
        return pSet;
    }

    void PressSpace()
    {
        QTest::keyClick(VukoWidgetFromHWND(m_pSession->Client()), Qt::Key_Space);
    }

    static bool Playing(VukoChannelSet *pSet) { return VukoChannelSet_QueryBusy(pSet) > 0; }

    /* The channel's samples [first, last] on both output channels. */
    static std::vector<Frame> Frames(VukoChannelSet *pSet, int64_t i64First, int64_t i64Last)
    {
        // Both ends belong to the range, hence the + 1: 1000 to 1999 gives 1000 samples.
        std::vector<VukoSample> a(static_cast<size_t>(i64Last - i64First + 1));
        int64_t i64Read = 0;
        ReadSamples(pSet->pChannelListHead, i64First, static_cast<int64_t>(a.size()), a.data(), &i64Read);
        std::vector<Frame> aFrames;
        // The upper 16 bits of a sample are what a 16 bit capture holds: 0x12345678 becomes
        // 0x1234. The single channel is expected on both sides.
        for (VukoSample s : a)
            aFrames.push_back({s >> 16, s >> 16});
        // The expected frames go through the same filter as the capture, so silent frames in the
        // wave itself do not make the two differ.
        return WithoutSilence(aFrames);
    }

    std::unique_ptr<AppSession> m_pSession;
    std::string m_strCapture;
};

TEST_F(PlaybackKeys, SpacePlaysTheWholeChannelSetToItsEnd)
{
    VukoChannelSet *pSet = Open("whole.wav", 3000);
    PressSpace();
    // The start has to be seen first; otherwise the wait for the end could succeed before the
    // playback had begun.
    EXPECT_TRUE(WaitUntil([&] { return Playing(pSet); }));
    EXPECT_TRUE(WaitUntil([&] { return !Playing(pSet); }));
    EXPECT_EQ(WithoutSilence(ReadCapture(m_strCapture, 16, 2)), Frames(pSet, 0, 2999));
    EXPECT_TRUE(TakeBoxTexts().empty());
}

TEST_F(PlaybackKeys, SpacePlaysTheSelectedArea)
{
    VukoChannelSet *pSet = Open("selected.wav", 3000);
    VukoChannel *pChannel = pSet->pChannelListHead;
    /* As a drag selects: the working list, committed, and shown by the
     * worker's selection job. */
    ASSERT_EQ(CreateRequiredSelectedRegionList(pChannel, 1000, 1999, VUKO_SELECTION_REPLACE), 0);
    ASSERT_EQ(CommitSelectedRegionList(pChannel), 0);
    // The job comes from the engine's allocator and is handed over with the send; it is neither
    // used nor freed here afterwards.
    auto *pJob = static_cast<VukoJobChannel *>(VukoMalloc(sizeof(VukoJobChannel)));
    pJob->pChannel = pChannel;
    ASSERT_EQ(VukoWorker_Send(VUKO_JOB_REDRAWSELECTION, sizeof(VukoJobChannel), pJob), 1);
    // The selection job has to be finished before the key press, or the playback could start
    // without the area.
    WaitForWorker();
    PressSpace();
    EXPECT_TRUE(WaitUntil([&] { return Playing(pSet); }));
    EXPECT_TRUE(WaitUntil([&] { return !Playing(pSet); }));
    EXPECT_EQ(WithoutSilence(ReadCapture(m_strCapture, 16, 2)), Frames(pSet, 1000, 1999));
}

TEST_F(PlaybackKeys, SpaceAgainStopsThePlayback)
{
    /* Long enough never to end by itself before the second press. */
    VukoChannelSet *pSet = Open("long.wav", 4 * 44100);
    PressSpace();
    EXPECT_TRUE(WaitUntil([&] { return Playing(pSet); }));
    PressSpace();
    EXPECT_TRUE(WaitUntil([&] { return !Playing(pSet); }));
    std::vector<Frame> aSound = WithoutSilence(ReadCapture(m_strCapture, 16, 2));
    // Fewer frames than the file's 176400 show that the second press cut the playback short.
    ASSERT_LT(aSound.size(), size_t{4 * 44100});
    std::vector<Frame> aPlayed = Frames(pSet, 0, 4 * 44100 - 1);
    // Where it stops depends on timing, so only the beginning is compared: the captured sound has
    // to be an unbroken start of the file.
    aPlayed.resize(aSound.size());
    EXPECT_EQ(aSound, aPlayed);
    EXPECT_TRUE(TakeBoxTexts().empty());
}

} // namespace
