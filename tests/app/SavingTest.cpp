/* Saving and opening as a new user meets them, through the real main
 * window, worker and plugins: Save as by the typed name's extension, a new
 * channel-set saved as WAV, never a save without a file and without a
 * message, the channel-set becoming the file it was saved to, and one
 * message for a file that cannot be read. */
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/stat.h>
#include <unistd.h>

#include "AppTestSupport.h"
#include "MMIOTestFiles.h"
#include "VukoChannelSets.h"
#include "VukoCommands.h"
#include "VukoHelpers.h"
#include "VukoMainWindow.h"
#include "VukoScreenHooks.h"
#include "VukoWorker.h"

namespace {

// Drives saving and opening through the menu commands, the file dialogs and the worker, then
// judges the result by the files on disk, the channel-set's state and the recorded message boxes.
// A modal dialog is answered by a script that has to exist before the command is triggered. The
// tests wait for the worker before they look at files or boxes, since the work is finished there.
// Files are read back with libsndfile, independently of the program's own import.
constexpr int32_t kSaveAs = 3014;
constexpr int32_t kSave = 3013;
// Frames per channel: a stereo file of this length reads back as 6000 interleaved values.
constexpr int kFrames = 3000;

class Saving : public ::testing::Test {
protected:
    // The active channel-set is global state that the menu commands act on, so each test starts
    // with none. The session member is already constructed when this body runs.
    Saving() { VukoScreenHooks_SetActiveChannelSet(nullptr); }

    /* Save as through the file dialog with a typed name; waits until the
     * worker is done. The file types the dialog offered are kept. */
    void SaveAs(VukoChannelSet *pSet, const std::string &strTarget, const std::string &strPlugin = "")
    {
        // The set is made active first because the menu command takes no channel-set of its own.
        // The dialog is handled inside TriggerMenu, so the step count can be checked right after
        // it. A failed ASSERT here leaves only this helper, not the calling test.
        VukoScreenHooks_SetActiveChannelSet(pSet);
        ModalScript Script({[&](QWidget *pModal) {
            // The filters are read before the next step answers the dialog and so closes it.
            if (auto *pDialog = qobject_cast<QFileDialog *>(pModal))
                m_aFileTypes = pDialog->nameFilters();
            FileDialogStep(strTarget, strPlugin)(pModal);
        }});
        Session.TriggerMenu(kSaveAs);
        ASSERT_EQ(Script.StepsRun(), 1u);
        WaitForWorker();
    }

    static int FormatOf(const std::string &strPath)
    {
        // Gives the major format without the sample encoding and byte order bits. A result of 0
        // means that libsndfile could not open the file, be it missing or without a header, so a
        // test expecting 0 needs another check that the file exists.
        SF_INFO Info{};
        SNDFILE *pFile = sf_open(strPath.c_str(), SFM_READ, &Info);
        if (!pFile)
            return 0;
        sf_close(pFile);
        return Info.format & SF_FORMAT_TYPEMASK;
    }

    static VukoChannelSet *NewSet(const char *pchName)
    {
        const VukoFormat Format{44100, 16, 1};
        VukoChannelSet *p = nullptr;
        // EXPECT rather than ASSERT, because an ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_EQ(CreateChannelSet(&p, &Format, 2, pchName, nullptr), VUKO_NO_ERROR);
        WaitForWorker();
        return p;
    }

    // Gives each channel its own content, so that swapped or doubled channels would be noticed.
    // Sample 1 of the second channel is (1000 + 7) << 16; the low 16 bits are zero in every
    // sample, so a 16-bit file can hold the values exactly.
    static void WriteRamp(VukoChannelSet *p, int64_t i64Count)
    {
        int i = 0;
        for (VukoChannel *pChannel = p->pChannelListHead; pChannel; pChannel = pChannel->pNext, i++) {
            std::vector<VukoSample> aSamples;
            for (int64_t s = 0; s < i64Count; s++)
                aSamples.push_back(static_cast<VukoSample>((s * 1000 + i * 7) << 16));
            int64_t i64Done = 0;
            ASSERT_EQ(InsertSamples(pChannel, 0, i64Count, aSamples.data(), &i64Done), VUKO_NO_ERROR);
        }
        WaitForWorker();
    }

    AppSession Session{{"imp_mmio", "imp_raw", "exp_raw", "exp_mmio", "edit_waveform"}};
    QStringList m_aFileTypes;
};

/* ---- 1: the format by the typed name's extension --------------------------------------- */

TEST_F(Saving, SaveAsAutomaticWritesTheFormatTheExtensionNames)
{
    const std::string strSource = Session.WorkFile("source.flac");
    ASSERT_TRUE(WriteSoundFile(strSource, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, kFrames, 16));
    // Read once from the first source and used for every round. As each save is made from the file
    // saved before it, a loss in any round would also show in the later ones.
    const std::vector<int32_t> aExpected = ReadSoundFile(strSource);
    VukoChannelSet *p = OpenAndWait(strSource);
    ASSERT_NE(p, nullptr);

    /* One channel-set saved again and again: each save also becomes its file. */
    struct Case {
        const char *pchName;
        int iFormat; /* libsndfile's major format; 0: headerless samples */
    } aCases[] = {
        {"out.wav", SF_FORMAT_WAV},     /* from a FLAC file */
        {"out.flac", SF_FORMAT_FLAC},   /* from a WAV file */
        {"out.AIFF", SF_FORMAT_AIFF},   {"out.aif", SF_FORMAT_AIFF},
        {"out.aifc", SF_FORMAT_AIFF},   {"out.au", SF_FORMAT_AU},
        {"out.snd", SF_FORMAT_AU},      {"out.caf", SF_FORMAT_CAF},
        {"out.w64", SF_FORMAT_W64},     {"out.rf64", SF_FORMAT_RF64},
        {"out.voc", SF_FORMAT_VOC},     {"out.wave", SF_FORMAT_WAV},
        /* No format named: the channel-set's own (the WAV it reads now). */
        {"out.take2", SF_FORMAT_WAV},   {"noextension", SF_FORMAT_WAV},
        {"out.raw", 0},
    };
    // The order of the cases matters: "out.take2" names no known format and is expected to be WAV
    // because "out.wave" was saved just before it, and "noextension" follows in the same way.
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pchName);
        const std::string strTarget = Session.WorkFile(c.pchName);
        SaveAs(p, strTarget);
        ASSERT_EQ(access(strTarget.c_str(), F_OK), 0);
        if (c.iFormat) {
            int iFormat = 0;
            EXPECT_EQ(ReadSoundFile(strTarget, &iFormat), aExpected);
            EXPECT_EQ(iFormat & SF_FORMAT_TYPEMASK, c.iFormat);
        } else {
            // Without a header there is nothing for libsndfile to read, so the bytes are compared
            // with the expected samples packed to two bytes each. The 0 from FormatOf then
            // confirms that no header was written.
            EXPECT_EQ(ReadBytes(strTarget), PackedPcm(aExpected, 2));
            EXPECT_EQ(FormatOf(strTarget), 0);
        }
        EXPECT_EQ(std::string(p->achFileName), strTarget);
    }
    // Checked once for the whole loop: none of the saves may have raised a message.
    EXPECT_TRUE(TakeBoxes().empty());

    /* The dialog's file types: all audio files first, then one per format. */
    ASSERT_GE(m_aFileTypes.size(), 4);
    EXPECT_TRUE(m_aFileTypes[0].startsWith("All audio files (*.wav *.wave *.aiff"));
    EXPECT_TRUE(m_aFileTypes.contains("FLAC (*.flac)"));
    EXPECT_TRUE(m_aFileTypes.contains("Ogg Vorbis (*.ogg *.oga)"));
    EXPECT_EQ(m_aFileTypes.last(), "All files (*)");
}

TEST_F(Saving, ATypeChosenInTheDialogGivesANameWithoutExtensionItsExtension)
{
    const std::string strSource = Session.WorkFile("a.wav");
    WriteWav(strSource, 2, kFrames);
    VukoChannelSet *p = OpenAndWait(strSource);
    ASSERT_NE(p, nullptr);
    VukoScreenHooks_SetActiveChannelSet(p);
    // SaveAs is not used here, since the file type has to be selected before the name is typed and
    // accepted. The name "typed" then gets the first extension of the chosen type, ".aiff".
    ModalScript Script({[&](QWidget *pModal) {
        auto *pDialog = qobject_cast<QFileDialog *>(pModal);
        ASSERT_NE(pDialog, nullptr);
        pDialog->selectNameFilter("AIFF (*.aiff *.aif *.aifc)");
        FileDialogStep(Session.WorkFile("typed"))(pModal);
    }});
    Session.TriggerMenu(kSaveAs);
    WaitForWorker();
    // This covers the name as well as the format, for a file not found under "typed.aiff" would
    // give 0.
    EXPECT_EQ(FormatOf(Session.WorkFile("typed.aiff")), SF_FORMAT_AIFF);
}

TEST_F(Saving, OpenOffersAllAudioFilesFirst)
{
    QStringList aTypes;
    ModalScript Script({[&](QWidget *pModal) {
        auto *pDialog = qobject_cast<QFileDialog *>(pModal);
        ASSERT_NE(pDialog, nullptr);
        aTypes = pDialog->nameFilters();
        // value(0) gives an empty string for an empty list, so a dialog without types fails the
        // check instead of reading out of range.
        EXPECT_EQ(pDialog->selectedNameFilter(), aTypes.value(0));
        // Rejecting the dialog opens nothing; only the list of types is wanted.
        static_cast<QDialog *>(pModal)->reject();
    }});
    Session.TriggerMenu(3012);
    ASSERT_FALSE(aTypes.isEmpty());
    EXPECT_TRUE(aTypes[0].startsWith("All audio files ("));
    EXPECT_TRUE(aTypes[0].contains("*.flac"));
}

TEST_F(Saving, TheJobRunnerConvertsByTheTargetsExtension)
{
    const std::string strIn = Session.WorkFile("in.wav");
    WriteWav(strIn, 2, kFrames);
    const std::vector<int32_t> aIn = ReadSoundFile(strIn);
    struct Case {
        const char *pchOut;
        int iFormat;
        bool bExact;
    } aCases[] = {
        {"out.flac", SF_FORMAT_FLAC, true},
        {"out.ogg", SF_FORMAT_OGG, false},
        {"out.aiff", SF_FORMAT_AIFF, true},
        {"out.caf", SF_FORMAT_CAF, true},
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pchOut);
        const std::string strOut = Session.WorkFile(c.pchOut);
        // The conversion runs in a process of its own, with the session's configuration directory.
        // Its error output is joined to the normal output so that a failure can be shown below.
        const CommandRun Job = RunShellCommand("QT_QPA_PLATFORM=offscreen VUKO_CONFIG_DIR=" +
                                               ShellQuoted(Session.ConfigDir()) + " " +
                                               ShellQuoted(VUKO_BUILD_DIR "/vuko-job") + " convert " +
                                               ShellQuoted(strIn) + " " + ShellQuoted(strOut) + " 2>&1");
        ASSERT_EQ(Job.iExitCode, 0) << Job.strOutput;
        int iFormat = 0, iChannels = 0;
        const std::vector<int32_t> aOut = ReadSoundFile(strOut, &iFormat, &iChannels);
        EXPECT_EQ(iFormat & SF_FORMAT_TYPEMASK, c.iFormat);
        EXPECT_EQ(iChannels, 2);
        // Ogg Vorbis is lossy, so only the number of values can be compared there: 2 channels of
        // 3000 frames, 6000 in both files. The other formats have to return the samples unchanged.
        if (c.bExact)
            EXPECT_EQ(aOut, aIn);
        else
            EXPECT_EQ(aOut.size(), aIn.size());
    }
}

/* ---- 2: a new channel-set; never silent ------------------------------------------------- */

TEST_F(Saving, ANewChannelSetSavedAsWavIsAWavFileThatSoxReads)
{
    VukoChannelSet *p = NewSet("Fresh");
    WriteRamp(p, 1000);
    const std::string strTarget = Session.WorkFile("n.wav");
    SaveAs(p, strTarget);
    EXPECT_EQ(FormatOf(strTarget), SF_FORMAT_WAV);
    const std::string strQuoted = ShellQuoted(strTarget);
    // Each soxi call prints one line: type, channels, rate and samples per channel. The && ends
    // the chain at the first failure, which then shows in the exit code.
    const CommandRun Sox = RunShellCommand("soxi -t " + strQuoted + " && soxi -c " + strQuoted +
                                           " && soxi -r " + strQuoted + " && soxi -s " + strQuoted + " 2>&1");
    EXPECT_EQ(Sox.iExitCode, 0) << Sox.strOutput;
    EXPECT_EQ(TextLines(Sox.strOutput), (std::vector<std::string>{"wav", "2", "44100", "1000"}));
    EXPECT_TRUE(TakeBoxes().empty());
    /* And it is that file now: Save writes there without asking. */
    EXPECT_EQ(std::string(p->achFileName), strTarget);
    EXPECT_EQ(p->bModified, 0);
}

TEST_F(Saving, APluginThatCannotWriteIsNamedWithTheReason)
{
    VukoChannelSet *p = NewSet("Fresh");
    WriteRamp(p, 100);
    struct Case {
        const char *pchName;
        const char *pchPlugin;
        const char *pchText;
    } aCases[] = {
        /* The MMIO export writes what a "FourCC" names; this name names none. */
        {"n.unknown", "MMIO Export plugin",
         "The MMIO Export plugin cannot write a file without a named format (2 channels, 44100 Hz, "
         "16 bits).\nNothing was saved."},
        {"n.ogg", "MMIO Export plugin", nullptr}, /* libsndfile writes Ogg Vorbis */
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pchName);
        const std::string strTarget = Session.WorkFile(c.pchName);
        // The same channel-set serves both cases, so a refused save must also leave it fit to be
        // saved again.
        SaveAs(p, strTarget, c.pchPlugin);
        const std::vector<RecordedBox> aBoxes = TakeBoxes();
        if (c.pchText) {
            ASSERT_EQ(aBoxes.size(), 1u);
            EXPECT_EQ(aBoxes[0].strText, c.pchText);
            // A refusal must leave neither the target nor, as checked below for both cases, a
            // temporary file in the working directory.
            EXPECT_NE(access(strTarget.c_str(), F_OK), 0);
        } else {
            EXPECT_TRUE(aBoxes.empty());
            EXPECT_EQ(FormatOf(strTarget), SF_FORMAT_OGG);
        }
        EXPECT_TRUE(FilesStartingWith(Session.WorkDir(), "VukoTemp.").empty());
    }
}

TEST_F(Saving, APluginThatMakesNoFileSilentlyIsNamed)
{
    /* libsndfile refuses 32-bit FLAC when the file is made, after the check. */
    const VukoFormat Format{44100, 32, 1};
    VukoChannelSet *p = nullptr;
    ASSERT_EQ(CreateChannelSet(&p, &Format, 1, "Wide", nullptr), VUKO_NO_ERROR);
    WaitForWorker();
    WriteRamp(p, 100);
    const std::string strTarget = Session.WorkFile("wide.flac");
    SaveAs(p, strTarget);
    const std::vector<RecordedBox> aBoxes = TakeBoxes();
    ASSERT_EQ(aBoxes.size(), 1u);
    EXPECT_EQ(aBoxes[0].strText, "The MMIO Export plugin could not create \"FLAC\" (1 channel, 44100 Hz, "
                                 "32 bits).\nNothing was saved.");
    EXPECT_NE(access(strTarget.c_str(), F_OK), 0);
    // The inserted samples are still unsaved, so the failed save must not clear the modified mark.
    EXPECT_EQ(p->bModified, 1);
}

/* ---- 3: the saved file becomes the channel-set's file ------------------------------------- */

TEST_F(Saving, AfterSaveAsTheChannelSetIsTheSavedFileAndSaveWritesThere)
{
    const std::string strOriginal = Session.WorkFile("original.wav");
    WriteWav(strOriginal, 2, kFrames);
    // Kept from before the edit, to show at the end that neither save touched the original.
    const std::vector<uint8_t> abOriginal = ReadBytes(strOriginal);
    VukoChannelSet *p = OpenAndWait(strOriginal);
    ASSERT_NE(p, nullptr);
    VukoSample aEdit[2] = {0x12340000, -0x12340000};
    int64_t i64Done = 0;
    ASSERT_EQ(WriteSamples(p->pChannelListHead, 5, 2, aEdit, &i64Done), VUKO_NO_ERROR);
    // Makes sure the mark was set, so that the 0 expected after the save is the work of the save.
    ASSERT_EQ(p->bModified, 1);

    const std::string strCopy = Session.WorkFile("copy.flac");
    SaveAs(p, strCopy);
    EXPECT_EQ(std::string(p->achFileName), strCopy);
    EXPECT_EQ(p->bModified, 0);
    QLabel *pName = Session.Frame()->findChild<QLabel *>("5001");
    ASSERT_NE(pName, nullptr);
    EXPECT_TRUE(pName->text().endsWith("(copy.flac)")) << pName->text().toStdString();
    /* It reads the saved file: one file chunk per channel. */
    for (VukoChannel *pChannel = p->pChannelListHead; pChannel; pChannel = pChannel->pNext) {
        ASSERT_NE(pChannel->pChunkListHead, nullptr);
        EXPECT_EQ(pChannel->pChunkListHead->pNext, nullptr);
        EXPECT_EQ(pChannel->pChunkListHead->iChunkType, VUKO_CHUNKTYPE_FILE);
    }
    VukoSample aRead[2] = {};
    // The edit now has to come back from the saved file. Both values have zero in their low 16
    // bits, so the 16-bit FLAC file returns them exactly.
    ASSERT_EQ(ReadSamples(p->pChannelListHead, 5, 2, aRead, &i64Done), VUKO_NO_ERROR);
    EXPECT_EQ(aRead[0], aEdit[0]);
    EXPECT_EQ(aRead[1], aEdit[1]);

    /* The next edit and File, Save go to the saved file; the original stays. */
    VukoSample aSecond[1] = {0x7fff0000};
    ASSERT_EQ(WriteSamples(p->pChannelListHead, 100, 1, aSecond, &i64Done), VUKO_NO_ERROR);
    VukoScreenHooks_SetActiveChannelSet(p);
    {
        // Save must not ask for anything now. If a dialog does open, the step reports a failure
        // and rejects it, so that the test does not hang.
        ModalScript Script({[](QWidget *pModal) {
            ADD_FAILURE() << "unexpected " << pModal->windowTitle().toStdString();
            static_cast<QDialog *>(pModal)->reject();
        }});
        Session.TriggerMenu(kSave);
        // An idle worker alone proves little right after the command, as it may not have begun the
        // save yet. The cleared mark shows that the save has been done.
        ASSERT_TRUE(WaitUntil([&] { return VukoWorker_QueryState() == VUKO_WORKER_IDLE && !p->bModified; }));
    }
    int iFormat = 0, iChannels = 0;
    const std::vector<int32_t> aSaved = ReadSoundFile(strCopy, &iFormat, &iChannels);
    EXPECT_EQ(iFormat & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
    ASSERT_EQ(aSaved.size(), 2u * kFrames);
    // The values are interleaved, so frame 100 of the first channel is at index 200 and frame 5 at
    // index 10. The first edit must have survived the second save.
    EXPECT_EQ(aSaved[2 * 100], 0x7fff0000);
    EXPECT_EQ(aSaved[2 * 5], 0x12340000);
    EXPECT_EQ(ReadBytes(strOriginal), abOriginal);
    EXPECT_TRUE(TakeBoxes().empty());
}

/* ---- 4: one message for a file that cannot be read -------------------------------------- */

TEST_F(Saving, AFileThatCannotBeReadGivesOneMessageWithItsNameAndTheReason)
{
    const std::string strFolder = Session.WorkFile("folder.wav");
    ASSERT_EQ(mkdir(strFolder.c_str(), 0755), 0);
    const std::string strLocked = Session.WorkFile("locked.wav");
    WriteWav(strLocked, 1, 10);
    // The permissions are taken away only after the content is written.
    ASSERT_EQ(chmod(strLocked.c_str(), 0), 0);
    struct Case {
        std::string strPath;
        const char *pchReason;
    } aCases[] = {
        {Session.WorkFile("missing.wav"), "No such file or folder."},
        {strFolder, "It is a folder."},
        {strLocked, "Permission denied."},
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.strPath);
        if (geteuid() == 0 && c.strPath == strLocked)
            continue; /* root reads every file */
        // The file is opened by its path without a file dialog, so a name that does not exist
        // reaches the program as it is.
        VukoCommands_OpenFile(Session.Client(), c.strPath.c_str());
        WaitForWorker();
        const std::vector<RecordedBox> aBoxes = TakeBoxes();
        ASSERT_EQ(aBoxes.size(), 1u);
        EXPECT_EQ(aBoxes[0].strText, "Could not open the file " + c.strPath + ":\n" + c.pchReason);
        // A failed open must not leave an empty channel-set behind, which would also spoil the
        // count for the next case.
        EXPECT_EQ(CountChannelSets(), 0);
    }
}

TEST_F(Saving, AFileThatNoPluginKnowsNamesItselfInTheRawDialog)
{
    const std::string strFile = Session.WorkFile("mystery.bin");
    WriteBytes(strFile, PatternBytes(4000, 9));
    std::string strTitle;
    ModalScript Script({RejectStep(&strTitle)});
    VukoCommands_OpenFile(Session.Client(), strFile.c_str());
    // Unlike a menu command, this open is not over when the call returns: the dialog comes later,
    // so the test waits for its step to run and then for the worker to finish.
    ASSERT_TRUE(WaitUntil([&] { return Script.StepsRun() == 1; }));
    WaitForWorker();
    // The title holds the file's name without its folder.
    EXPECT_EQ(strTitle, "RAW Import - mystery.bin");
}

} // namespace
