/* The file and channel-set commands through the real main window, worker
 * and plugins. */
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "AppTestSupport.h"
#include "VukoChannelSets.h"
#include "VukoCommands.h"
#include "VukoHelpers.h"
#include "VukoMainWindow.h"
#include "VukoScreenHooks.h"
#include "VukoWorker.h"

namespace {

// Drives the file and channel-set commands by menu number or by calling their handlers, and checks
// the engine's list of sets, the recorded message boxes, the log and the bytes on disk. A command
// that opens a modal dialog blocks until the dialog closes, so its answers are queued in a
// ModalScript before the menu is triggered. Opening and saving go on in the worker, so those tests
// wait for it before they look at results. TakeBoxes empties the record of boxes, which keeps one
// step's messages out of the next step's checks.
constexpr const char *kInvalidFormat = "Invalid Channel-Set format settings!";

class Commands : public ::testing::Test {
protected:
    // The active set is global state and could still point at a set of an earlier test. Session is
    // a member and therefore exists before this body runs. The test of commands without a
    // channel-set relies on this reset.
    Commands() { VukoScreenHooks_SetActiveChannelSet(nullptr); }

    // Makes a 44100 Hz, 16-bit signed set and returns once the worker is done, so that a caller
    // can delete or change it at once. A null name leaves the naming to the engine, and 0 channels
    // is accepted. The check is an EXPECT because an ASSERT cannot be used in a function that
    // returns a value.
    VukoChannelSet *NewSet(const char *pchName, int32_t iChannels = 2)
    {
        const VukoFormat Format{44100, 16, 1};
        VukoChannelSet *p = nullptr;
        EXPECT_EQ(CreateChannelSet(&p, &Format, iChannels, pchName, nullptr), VUKO_NO_ERROR);
        /* The new windows are drawn by the worker; meanwhile the records are in use. */
        WaitForWorker();
        return p;
    }

    // Leaves out the first item, "<Automatic>", which has its fixed place at the top, and compares
    // the others without regard to case. The list must hold at least one item, since the range
    // starts at the second.
    static bool SortedByName(const std::vector<std::string> &aItems)
    {
        return std::is_sorted(aItems.begin() + 1, aItems.end(), [](const std::string &a, const std::string &b) {
            return strcasecmp(a.c_str(), b.c_str()) < 0;
        });
    }

    // The plugins named here decide what the file dialogs offer: the tests below expect exactly
    // two import and two export plugins after "<Automatic>". Adding one here changes those
    // expected lists.
    AppSession Session{{"imp_mmio", "imp_raw", "exp_raw", "exp_mmio", "edit_waveform"}};
};

/* ---- New channel-set ----------------------------------------------------------------- */

struct NewSetInput {
    // The numbers are kept as typed text so that a case can enter what an integer field could not
    // hold, such as 99999999999.
    const char *pchName;
    const char *pchChannels;
    const char *pchFrequency;
    int32_t iBits; /* an item of the bits list; one that is not there is added */
    const char *pchSigned;
};

// Returns a step for ModalScript that fills in the dialog and confirms it. The step holds its own
// copy of the struct, but the copy still points at the caller's strings, which must live until the
// step has run; the callers pass literals.
std::function<void(QWidget *)> FillNewChannelSet(const NewSetInput &In)
{
    return [In](QWidget *pDialog) {
        pDialog->findChild<QLineEdit *>("3078")->setText(In.pchName);
        pDialog->findChild<QLineEdit *>("3080")->setText(In.pchChannels);
        pDialog->findChild<QComboBox *>("3082")->setEditText(In.pchFrequency);
        auto *pBits = pDialog->findChild<QComboBox *>("3084");
        // findData gives -1 for a size that the list does not offer, such as 12. Adding it as an
        // item lets the value get past the list and reach the format check, which has to refuse
        // it.
        int iBits = pBits->findData(In.iBits);
        if (iBits < 0) {
            pBits->addItem(QString::number(In.iBits), In.iBits);
            iBits = pBits->count() - 1;
        }
        pBits->setCurrentIndex(iBits);
        auto *pSigned = pDialog->findChild<QComboBox *>("3086");
        pSigned->setCurrentIndex(pSigned->findText(In.pchSigned));
        pDialog->findChild<QPushButton *>("3073")->click();
    };
}

TEST_F(Commands, NewChannelSetDialogChecksTheFormat)
{
    struct Case {
        NewSetInput In;
        bool bCreated;
        VukoFormat Format;
    };
    // The cases sit on both sides of the limits: 100 Hz is taken and 99 refused, 0 channels are
    // taken while -1 and 65 are refused. 99999999999 does not fit 32 bits and must be refused, not
    // cut down to some valid rate.
    const Case aCases[] = {
        {{"No channels", "0", "44100", 16, "Signed"}, true, {44100, 16, 1}},
        {{"Lowest rate", "2", "100", 16, "Signed"}, true, {100, 16, 1}},
        {{"Unsigned bytes", "1", "22050", 8, "Unsigned"}, true, {22050, 8, 0}},
        {{"Too slow", "2", "99", 16, "Signed"}, false, {}},
        {{"Too many", "65", "44100", 16, "Signed"}, false, {}},
        {{"Negative", "-1", "44100", 16, "Signed"}, false, {}},
        {{"Twelve bits", "2", "44100", 12, "Signed"}, false, {}},
        {{"Huge rate", "2", "99999999999", 16, "Signed"}, false, {}},
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.In.pchName);
        // Sets made by earlier cases stay in the list, so the count is compared with the one
        // before this case and not with a fixed number.
        const int32_t iBefore = CountChannelSets();
        TakeBoxes();
        {
            // The script has to be in place before the menu is triggered, because TriggerMenu does
            // not return while the dialog is open.
            ModalScript Script({FillNewChannelSet(c.In)});
            Session.TriggerMenu(3068);
        }
        const std::vector<std::string> aTexts = TakeBoxTexts();
        VukoChannelSet *p = nullptr;
        // Searches by name, which works because each case has a name of its own. For a refused
        // format p stays null.
        for (VukoChannelSet *q = pChannelSetListHead; q; q = q->pNext)
            if (strcmp(q->achName, c.In.pchName) == 0)
                p = q;
        if (c.bCreated) {
            ASSERT_NE(p, nullptr);
            EXPECT_TRUE(aTexts.empty());
            EXPECT_EQ(CountChannelSets(), iBefore + 1);
            EXPECT_EQ(p->Format.iFrequency, c.Format.iFrequency);
            EXPECT_EQ(p->Format.iBits, c.Format.iBits);
            EXPECT_EQ(p->Format.iIsSigned, c.Format.iIsSigned);
            EXPECT_EQ(VukoChannelSets_CountChannels(p), atoi(c.In.pchChannels));
            EXPECT_EQ(p->pFormatKeys, nullptr);
        } else {
            EXPECT_EQ(p, nullptr);
            // Exactly one message is expected, whichever of the values was wrong.
            EXPECT_EQ(aTexts, std::vector<std::string>{kInvalidFormat});
            EXPECT_EQ(CountChannelSets(), iBefore);
        }
    }
}

TEST_F(Commands, NewChannelSetDialogStartsWithTheDefaultsAndKeepsItsPlace)
{
    // A set without name or channels, made only for its ID: if it gets ID 1, the dialog has to
    // propose "Channel-set 2".
    VukoChannelSet *pFirst = NewSet(nullptr, 0);
    const std::string strNext = "Channel-set " + std::to_string(pFirst->iChannelSetID + 1);
    std::string strName, strChannels, strFrequency, strBits, strSigned;
    std::vector<std::string> aFrequencies;
    StdoutCapture Capture;
    {
        // Only records what the dialog shows and then leaves through button 3093. The values are
        // compared after the dialog has gone.
        ModalScript Script({[&](QWidget *pDialog) {
            EXPECT_EQ(pDialog->windowTitle().toStdString(), "Create New Channel-Set");
            strName = pDialog->findChild<QLineEdit *>("3078")->text().toStdString();
            strChannels = pDialog->findChild<QLineEdit *>("3080")->text().toStdString();
            auto *pFrequency = pDialog->findChild<QComboBox *>("3082");
            for (int i = 0; i < pFrequency->count(); i++)
                aFrequencies.push_back(pFrequency->itemText(i).toStdString());
            strFrequency = pFrequency->currentText().toStdString();
            strBits = pDialog->findChild<QComboBox *>("3084")->currentText().toStdString();
            strSigned = pDialog->findChild<QComboBox *>("3086")->currentText().toStdString();
            pDialog->findChild<QPushButton *>("3093")->click();
        }});
        Session.TriggerMenu(3068);
    }
    EXPECT_EQ(strName, strNext);
    EXPECT_EQ(strChannels, "2");
    EXPECT_EQ(aFrequencies, (std::vector<std::string>{"48000", "44100", "22050", "11025"}));
    EXPECT_EQ(strFrequency, "44100");
    EXPECT_EQ(strBits, "16");
    EXPECT_EQ(strSigned, "Signed");
    // Only pFirst is there, so leaving through 3093 created nothing.
    EXPECT_EQ(CountChannelSets(), 1);

    /* An empty name gives the engine's own; the place is restored. */
    {
        ModalScript Script({FillNewChannelSet({"", "1", "48000", 24, "Signed"})});
        Session.TriggerMenu(3068);
    }
    const std::string strLog = Capture.Finish();
    // The two position messages belong to the two openings: the first finds no stored place and
    // centres the window, the second finds the place stored when the first was closed. One capture
    // spans both.
    EXPECT_NE(strLog.find("[MenuSelected_NewChannelSet] : Centering window to parent\n"), std::string::npos);
    EXPECT_NE(strLog.find("[MenuSelected_NewChannelSet] : Restored window pos from INI file\n"),
              std::string::npos);
    EXPECT_NE(strLog.find("[MenuSelected_NewChannelSet] : About to create new Channel-Set!\n"),
              std::string::npos);
    EXPECT_NE(FindChannelSet("New File.wav"), nullptr);
    // The set made with an empty name must carry the name proposed at the first opening, so the
    // cancelled dialog in between has not moved the numbering on.
    bool bDefaultName = false;
    for (VukoChannelSet *q = pChannelSetListHead; q; q = q->pNext)
        bDefaultName = bDefaultName || strName == q->achName;
    EXPECT_TRUE(bDefaultName) << strName;
}

/* ---- Open ------------------------------------------------------------------------------- */

TEST_F(Commands, OpenListsAutomaticFirstAndUsesTheChosenPlugin)
{
    const std::string strFile = Session.WorkFile("tone.wav");
    WriteWav(strFile, 2, 1000);
    std::vector<std::string> aItems;
    std::string strTitle;
    StdoutCapture Capture;
    {
        // The step picks the file and the plugin by its displayed name, and also hands back the
        // plugin list and the window title for the checks below.
        ModalScript Script({FileDialogStep(strFile, "MMIO Import plugin", &aItems, &strTitle)});
        Session.TriggerMenu(3012);
    }
    // The log line looked for below is written by the worker, so the capture may end only after
    // the worker has finished.
    WaitForWorker();
    const std::string strLog = Capture.Finish();
    EXPECT_EQ(strTitle, "Open/Import file...");
    // Export and editing plugins are loaded as well but must not be offered for opening.
    EXPECT_EQ(aItems, (std::vector<std::string>{"<Automatic>", "MMIO Import plugin", "RAW Import plugin"}));
    EXPECT_NE(strLog.find("[Worker] : Opening file [" + strFile + "] using plugin [MMIO Import plugin]"),
              std::string::npos);
    VukoChannelSet *p = FindChannelSet(strFile);
    EXPECT_EQ(VukoChannelSets_CountChannels(p), 2);
    // The length counts samples per channel: 1000 for this stereo file, not 2000.
    EXPECT_EQ(p->i64Length, 1000);
}

TEST_F(Commands, AFileThatIsOpenAlreadyIsNotOpenedAgain)
{
    const std::string strFile = Session.WorkFile("a.wav");
    WriteWav(strFile, 1, 100);
    ASSERT_NE(OpenAndWait(strFile), nullptr);
    // A hard link is a second name for the same inode. Comparing paths, even resolved ones, cannot
    // show that the two are one file.
    ASSERT_EQ(link(strFile.c_str(), Session.WorkFile("hardlink.wav").c_str()), 0);
    const std::string strLinkedDir = Session.WorkFile("linkeddir");
    // The link lies in the work directory and points back at that directory, so linkeddir/a.wav
    // reaches the same a.wav.
    ASSERT_EQ(symlink(Session.WorkDir().c_str(), strLinkedDir.c_str()), 0);
    struct Case {
        const char *pchName;
        std::string strPath;
        bool bThroughDialog;
    };
    // In the dotted path "linkeddir/.." has to cancel out as text, which leaves a.wav in the work
    // directory. Followed through the link, ".." would lead to the parent of the work directory
    // instead.
    const Case aCases[] = {
        {"same name", strFile, false},
        {"hard link", Session.WorkFile("hardlink.wav"), false},
        {"through a linked directory", strLinkedDir + "/a.wav", false},
        {"dotted path", Session.WorkDir() + "/./linkeddir/../a.wav", false},
        {"hard link through File, Open", Session.WorkFile("hardlink.wav"), true},
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pchName);
        TakeBoxes();
        if (c.bThroughDialog) {
            ModalScript Script({FileDialogStep(c.strPath)});
            Session.TriggerMenu(3012);
        } else {
            VukoCommands_OpenFile(Session.Client(), c.strPath.c_str());
        }
        // There is no wait for the worker here: the refusal has to be given before the command
        // returns.
        EXPECT_EQ(TakeBoxTexts(), std::vector<std::string>{"This file is already opened!"});
        EXPECT_EQ(CountChannelSets(), 1);
    }
    /* Another file is opened. */
    const std::string strOther = Session.WorkFile("b.wav");
    // Written with the same arguments as a.wav, so a file of equal size under another name must
    // not be taken for the open one.
    WriteWav(strOther, 1, 100);
    EXPECT_NE(OpenAndWait(strOther), nullptr);
    EXPECT_EQ(CountChannelSets(), 2);
}

/* ---- Save and Save as ------------------------------------------------------------------- */

TEST_F(Commands, SaveOfANewChannelSetAsksForTheFileAndExportPlugin)
{
    // This set was not read from a file, so Save has no name to write to and has to ask like Save
    // as.
    VukoChannelSet *p = NewSet("Fresh");
    VukoScreenHooks_SetActiveChannelSet(p);
    std::string strTitle, strLabel;
    std::vector<std::string> aItems;
    StdoutCapture Capture;
    {
        ModalScript Script({[&](QWidget *pModal) {
            strTitle = pModal->windowTitle().toStdString();
            strLabel = pModal->findChild<QLabel *>("VukoFileDialogPluginLabel")->text().toStdString();
            auto *pList = pModal->findChild<QComboBox *>("VukoFileDialogPluginList");
            for (int i = 0; i < pList->count(); i++)
                aItems.push_back(pList->itemText(i).toStdString());
            static_cast<QDialog *>(pModal)->reject();
        }});
        Session.TriggerMenu(3013);
        // Shows that the dialog did come up; without it the strings above would simply be empty.
        EXPECT_EQ(Script.StepsRun(), 1u);
    }
    EXPECT_NE(Capture.Finish().find("[MainWindowProc] : Save Channel-Set!\n"), std::string::npos);
    EXPECT_EQ(strTitle, "Save/Export Channel-Set As...");
    EXPECT_EQ(strLabel, "Save with");
    EXPECT_EQ(aItems, (std::vector<std::string>{"<Automatic>", "MMIO Export plugin", "RAW Export plugin"}));
    EXPECT_TRUE(SortedByName(aItems));
    EXPECT_TRUE(TakeBoxes().empty());
}

TEST_F(Commands, SaveOfAnOpenedFileWritesItBackInPlace)
{
    const std::string strFile = Session.WorkFile("edit.wav");
    WriteWav(strFile, 1, 500);
    VukoChannelSet *p = OpenAndWait(strFile);
    ASSERT_NE(p, nullptr);
    // A 16-bit value sits in the upper half of the 32-bit sample, so 0x11110000 ends up in the
    // file as the two bytes 11 11.
    VukoSample aSamples[3] = {0x11110000, 0x22220000, 0x33330000};
    int64_t i64Written = 0;
    ASSERT_EQ(WriteSamples(p->pChannelListHead, 10, 3, aSamples, &i64Written), VUKO_NO_ERROR);
    ASSERT_EQ(p->bModified, 1);
    VukoScreenHooks_SetActiveChannelSet(p);
    {
        /* No file dialog may come: the export plugin is chosen for the file's format. */
        ModalScript Script({[](QWidget *pModal) {
            // Records the failure and closes the dialog, since a modal window left open would hang
            // the test.
            ADD_FAILURE() << "unexpected " << pModal->windowTitle().toStdString();
            static_cast<QDialog *>(pModal)->reject();
        }});
        Session.TriggerMenu(3013);
        // The menu command only starts the saving. An idle worker alone could mean that it has not
        // begun yet, so the modified flag must be clear too. The script stays alive during the
        // wait to catch a late dialog.
        ASSERT_TRUE(WaitUntil([&] { return VukoWorker_QueryState() == VUKO_WORKER_IDLE && !p->bModified; }));
    }
    const std::vector<uint8_t> ab = ReadBytes(strFile);
    // A 44-byte header and 500 mono samples of 2 bytes. Sample 10 therefore starts at 44 + 20 and
    // sample 12 at 44 + 24, which are the places checked next.
    ASSERT_EQ(ab.size(), 44u + 1000u);
    EXPECT_EQ(ab[44 + 20], 0x11);
    EXPECT_EQ(ab[44 + 21], 0x11);
    EXPECT_EQ(ab[44 + 24], 0x33);
    EXPECT_TRUE(FilesStartingWith(Session.WorkDir(), "VukoTemp.").empty());
    EXPECT_TRUE(TakeBoxes().empty());
}

TEST_F(Commands, SaveAsWritesTheTemporaryFileBesideTheTarget)
{
    const std::string strSource = Session.WorkFile("src.wav");
    WriteWav(strSource, 2, 1000);
    VukoChannelSet *p = OpenAndWait(strSource);
    ASSERT_NE(p, nullptr);
    VukoScreenHooks_SetActiveChannelSet(p);
    // The target gets a folder of its own; with source and target side by side the test could not
    // tell where the temporary file was made.
    const std::string strOutDir = Session.WorkFile("out");
    ASSERT_EQ(mkdir(strOutDir.c_str(), 0755), 0);
    const std::string strTarget = strOutDir + "/copy.wav";

    /* The raw export asks about writing a WAV name in its format inside
     * fnCreate, when the temporary file has been made: a file without a
     * name in the target's folder (the kernel shows it as "#inode"). */
    std::vector<std::string> aTempsInTarget, aTempsInSource, aUnnamedInTarget;
    // The hook runs while the export waits for its answer, the moment at which the temporary file
    // exists. It only collects, and the checks follow after the save.
    OnMessageBox([&](const RecordedBox &) {
        aTempsInTarget = FilesStartingWith(strOutDir, "VukoTemp.");
        aTempsInSource = FilesStartingWith(Session.WorkDir(), "VukoTemp.");
        // Each entry here is a link to a file this process has open, so a file without a name in
        // any folder still shows up. A descriptor may be closed during the walk, hence the error
        // code instead of an exception.
        for (const auto &Entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            const std::string strWhere = std::filesystem::read_symlink(Entry.path(), ec).string();
            if (!ec && strWhere.rfind(strOutDir + "/#", 0) == 0)
                aUnnamedInTarget.push_back(strWhere);
        }
    });
    StdoutCapture Capture;
    {
        ModalScript Script({FileDialogStep(strTarget, "RAW Export plugin")});
        Session.TriggerMenu(3014);
    }
    // The name appears in the folder before the worker has necessarily finished, so the wait also
    // asks for an idle worker.
    ASSERT_TRUE(WaitUntil([&] {
        return access(strTarget.c_str(), F_OK) == 0 && FilesStartingWith(strOutDir, "VukoTemp.").empty() &&
               VukoWorker_QueryState() == VUKO_WORKER_IDLE;
    }));
    // The hook refers to local variables of this test and must be removed before they go out of
    // scope.
    OnMessageBox(nullptr);
    const std::string strLog = Capture.Finish();
    const std::vector<RecordedBox> aBoxes = TakeBoxes();
    ASSERT_EQ(aBoxes.size(), 1u);
    EXPECT_EQ(aBoxes[0].strCaption, "RAW Export Plugin - Saving in RAW format");
    EXPECT_TRUE(aTempsInTarget.empty());
    EXPECT_EQ(aUnnamedInTarget.size(), 1u);
    EXPECT_TRUE(aTempsInSource.empty());
    EXPECT_NE(strLog.find("[MenuSelected_SaveAs] : Save file [" + strTarget + "] with plugin "),
              std::string::npos);
    const std::vector<uint8_t> abSource = ReadBytes(strSource);
    const std::vector<uint8_t> abTarget = ReadBytes(strTarget);
    // The raw file is the source without its 44-byte header: 1000 samples of 2 channels and 2
    // bytes, 4000 bytes.
    EXPECT_EQ(abTarget, std::vector<uint8_t>(abSource.begin() + 44, abSource.end()));
    /* Saved under another name: that file is the channel-set's file now. */
    EXPECT_EQ(std::string(p->achFileName), strTarget);
}

TEST_F(Commands, SaveAsOverTheFileOfAnotherModifiedChannelSetAsksFirst)
{
    const std::string strA = Session.WorkFile("A.wav"), strB = Session.WorkFile("B.wav");
    WriteWav(strA, 1, 300);
    WriteWav(strB, 1, 200);
    VukoChannelSet *pA = OpenAndWait(strA);
    VukoChannelSet *pB = OpenAndWait(strB);
    ASSERT_TRUE(pA && pB);
    // Setting the flag is enough to make the set count as modified. The samples stay as they were,
    // so a changed A.wav could only come from the save.
    pA->bModified = 1;
    VukoScreenHooks_SetActiveChannelSet(pB);
    const std::vector<uint8_t> abBefore = ReadBytes(strA);
    AnswerMessageBoxes({{"Overwriting Modified Channel-Set", VUKO_MBID_NO}});
    {
        // Two modal windows follow each other: the file dialog, then its own question because
        // A.wav exists. Yes is answered there so that the program's question about the modified
        // set is reached.
        ModalScript Script({FileDialogStep(strA, "MMIO Export plugin"), [](QWidget *pModal) {
                                /* The file dialog's own overwrite question. */
                                auto *pBox = qobject_cast<QMessageBox *>(pModal);
                                ASSERT_NE(pBox, nullptr);
                                pBox->button(QMessageBox::Yes)->click();
                            }});
        Session.TriggerMenu(3014);
    }
    const std::vector<RecordedBox> aBoxes = TakeBoxes();
    // The file dialog's question is a plain Qt box and is not among the recorded ones, so only the
    // program's own is counted.
    ASSERT_EQ(aBoxes.size(), 1u);
    EXPECT_EQ(aBoxes[0].strText, std::string(pA->achName) +
                                     " has unsaved changes and will be reloaded from the saved "
                                     "file. Save anyway?");
    // After No, the file, the modified flag and both sets must be as before.
    EXPECT_EQ(ReadBytes(strA), abBefore);
    EXPECT_TRUE(FilesStartingWith(Session.WorkDir(), "VukoTemp.").empty());
    EXPECT_EQ(pA->bModified, 1);
    EXPECT_EQ(CountChannelSets(), 2);
}

/* ---- without an active channel-set ---------------------------------------------------------- */

TEST_F(Commands, CommandsThatNeedAChannelSetSaySo)
{
    struct Case {
        int32_t iMenuID;
        const char *pchText;
    };
    // The fixture has left no set active, so the two save commands and the one for a new channel
    // each have to stop with one error box.
    for (const Case &c : {Case{3013, "Hey! You should have a channel-set before saving it! :)"},
                          Case{3014, "Hey! You should have a channel-set before saving it! :)"},
                          Case{3069, "To create a Channel, one needs a Channel-Set first!"}}) {
        SCOPED_TRACE(c.iMenuID);
        TakeBoxes();
        Session.TriggerMenu(c.iMenuID);
        const std::vector<RecordedBox> aBoxes = TakeBoxes();
        ASSERT_EQ(aBoxes.size(), 1u);
        EXPECT_EQ(aBoxes[0].strText, c.pchText);
        EXPECT_EQ(aBoxes[0].strCaption, "Vuko Error");
    }
}

TEST_F(Commands, NewChannelGoesAfterTheLastChannelOfTheActiveSet)
{
    VukoChannelSet *p = NewSet("Two", 2);
    // Made after the first set, so a command that took the newest set instead of the active one
    // would be noticed.
    VukoChannelSet *pOther = NewSet("Other", 1);
    VukoScreenHooks_SetActiveChannelSet(p);
    // With two channels the head's successor is the last one. The new channel must follow it and
    // have no successor itself.
    VukoChannel *pLastBefore = p->pChannelListHead->pNext;
    Session.TriggerMenu(3069);
    EXPECT_EQ(VukoChannelSets_CountChannels(p), 3);
    EXPECT_EQ(VukoChannelSets_CountChannels(pOther), 1);
    ASSERT_NE(pLastBefore->pNext, nullptr);
    EXPECT_EQ(pLastBefore->pNext->pNext, nullptr);
    EXPECT_TRUE(TakeBoxes().empty());
}

/* ---- Delete ------------------------------------------------------------------------------------ */

TEST_F(Commands, DeletingAChannelSetAsksWithItsName)
{
    struct Case {
        const char *pchCase;
        std::string strName;
        bool bModified;
        int32_t iAnswer;
        const char *pchTitle;
        std::string strText;
    };
    // A name this long shows whether the question is cut off by a buffer of fixed size; the text
    // is compared in full.
    const std::string strLong(1000, 'n');
    const std::vector<Case> aCases = {
        {"kept", "Plain", false, VUKO_MBID_NO, "Deleting Channel-Set",
         "You are about to delete a Channel-Set (Plain).\n\nAre you sure you want to delete it?\n"},
        {"deleted", "Edited", true, VUKO_MBID_YES, "Deleting Modified Channel-Set",
         "You are about to delete a Channel-Set (Edited) which is not saved yet.\n\nAre you sure "
         "you want to delete it?\n"},
        {"long name", strLong, true, VUKO_MBID_YES, "Deleting Modified Channel-Set",
         "You are about to delete a Channel-Set (" + strLong +
             ") which is not saved yet.\n\nAre you sure you want to delete it?\n"},
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pchCase);
        VukoChannelSet *p = NewSet(c.strName.c_str(), 1);
        p->bModified = c.bModified ? 1 : 0;
        AnswerMessageBoxes({{c.pchTitle, c.iAnswer}});
        // Taken anew for each case because the set that is kept stays in the list: the first case
        // leaves 1, and the later ones go from 2 back to 1.
        const int32_t iBefore = CountChannelSets();
        MenuSelected_DeleteChannelSet(Session.Client(), p, p->pChannelListHead);
        const std::vector<RecordedBox> aBoxes = TakeBoxes();
        ASSERT_EQ(aBoxes.size(), 1u);
        EXPECT_EQ(aBoxes[0].strCaption, c.pchTitle);
        EXPECT_EQ(aBoxes[0].strText, c.strText);
        EXPECT_EQ(aBoxes[0].flStyle, static_cast<uint32_t>(VUKO_MB_YESNO | VUKO_MB_QUERY | VUKO_MB_MOVEABLE));
        EXPECT_EQ(CountChannelSets(), c.iAnswer == VUKO_MBID_YES ? iBefore - 1 : iBefore);
    }
    /* Records that are gone, and no record at all, do nothing. */
    VukoChannelSet *p = NewSet("Gone", 1);
    ASSERT_EQ(DeleteChannelSet(p), VUKO_NO_ERROR);
    // p still holds the address of a record that is deleted by now. The command must notice this
    // and ask nothing.
    MenuSelected_DeleteChannelSet(Session.Client(), p, nullptr);
    MenuSelected_DeleteChannelSet(Session.Client(), nullptr, nullptr);
    MenuSelected_DeleteChannel(Session.Client(), nullptr, nullptr);
    EXPECT_TRUE(TakeBoxes().empty());
}

TEST_F(Commands, DeletionsOfRecordsInUseAreRefused)
{
    VukoChannelSet *p = NewSet("Busy", 2);
    // Marks the records as in use until VukoChannelSet_ReleaseBusy is called below; the two calls
    // belong together.
    VukoChannelSet_AddBusy(p);
    StdoutCapture Capture;
    MenuSelected_DeleteChannel(Session.Client(), p, p->pChannelListHead);
    MenuSelected_DeleteChannelSet(Session.Client(), p, nullptr);
    /* The channel-set's deletion is tried again for a while (a playback of
     * it would be stopped meanwhile); one that stays in use is reported. */
    std::vector<std::string> aTexts;
    // The two refusals come at different times, and TakeBoxes empties the record at every poll.
    // The texts are therefore gathered in aTexts until both are there.
    ASSERT_TRUE(WaitUntil([&] {
        for (const RecordedBox &Box : TakeBoxes())
            if (Box.strCaption == "Vuko Error")
                aTexts.push_back(Box.strText);
        return aTexts.size() >= 2;
    }));
    const std::string strLog = Capture.Finish();
    VukoChannelSet_ReleaseBusy(p);
    EXPECT_EQ(aTexts, (std::vector<std::string>{
                          "The selected channel or channel-set is currently in use.\nThe deletion has "
                          "been aborted. Please try again later!",
                          "The selected channel-set is currently in use.\nThe deletion has been "
                          "aborted. Please try again later!"}));
    EXPECT_NE(strLog.find("DeleteChannel reported rc=8\n"), std::string::npos);
    EXPECT_EQ(VukoChannelSets_CountChannels(p), 2);

    // With the mark gone and the worker idle, the same call has to succeed, which shows that only
    // the use of the records stood in its way.
    WaitForWorker();
    MenuSelected_DeleteChannel(Session.Client(), p, p->pChannelListHead);
    EXPECT_EQ(VukoChannelSets_CountChannels(p), 1);
    EXPECT_TRUE(TakeBoxes().empty());
}

} // namespace
