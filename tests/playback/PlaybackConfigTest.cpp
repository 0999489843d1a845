/* The playback settings: reading the configuration files, writing the
 * user's file, and the notebook "Configuration of Playback plugin" driven
 * with QTest on the offscreen platform. */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <filesystem>
#include <functional>
#include <map>

#include "PlaybackTestSupport.h"
#include "ProcPlaybackIDs.h"
#include "QtTestSupport.h"

namespace {

// Finds a control by its number, which the dialog uses as the object name. A missing control, or
// one of another type, is reported with that number.
template <class T> T *Control(QDialog *pDialog, int iID)
{
    T *pControl = pDialog->findChild<T *>(QString::number(iID));
    EXPECT_NE(pControl, nullptr) << "control " << iID;
    return pControl;
}

// Selecting the old text first makes the typed text replace it. The field needs the focus here,
// because the tests rely on what happens when it loses it.
void TypeIntoField(QLineEdit *pField, const QString &strText)
{
    pField->setFocus(Qt::TabFocusReason);
    pField->selectAll();
    QTest::keyClicks(pField, strText);
}

/* The user's file as the dialog writes it. */
std::string WrittenFile(const std::map<std::string, int32_t> &aValues)
{
    // The result is compared as a whole, so the order of the keys, the blank lines and the
    // comments all count. at() throws for a missing key, so the map has to hold every key named
    // below.
    const std::string strDash = "; ----------------------------------------------------------\n";
    auto Line = [&](const char *pchKey) { return std::string(pchKey) + " = " + std::to_string(aValues.at(pchKey)) + "\n"; };
    return strDash + "; This is an automatically generated configuration file for\n" +
           "; Playback Plugin for Vuko.\n; Do not modify it by hand!\n\n" + strDash +
           "; General configuration\n" + strDash + "\n" + Line("General_iDeviceToUse") +
           Line("General_bAlwaysConvertToDefaultConfig") + Line("General_bSlowMachineMode") +
           Line("General_iDefaultFreq") + Line("General_iDefaultBits") + Line("General_iDefaultChannels") +
           "\n" + strDash + "; DART configuration\n" + strDash + "\n" + Line("DART_iDeviceID") +
           Line("DART_bDeviceShared") + Line("DART_iNumBufs") + Line("DART_iBufSize") + "\n" + strDash +
           "; End of configuration file\n" + strDash;
}

/* The built-in defaults with the shipped file's device choice. */
std::map<std::string, int32_t> ShippedValues(void)
{
    // The values a plugin holds when the user's file sets nothing. DART_iDeviceID is the one that
    // differs from the built-in defaults: it is 0 here, and -1 after the Default button.
    return {{"General_iDeviceToUse", 0}, {"General_bAlwaysConvertToDefaultConfig", 1},
            {"General_bSlowMachineMode", 0}, {"General_iDefaultFreq", 44100},
            {"General_iDefaultBits", 16}, {"General_iDefaultChannels", 2},
            {"DART_iDeviceID", 0}, {"DART_bDeviceShared", 1},
            {"DART_iNumBufs", 2}, {"DART_iBufSize", 8192}};
}

// Runs the plugin with a prepared user's file and drives its notebook. The tests see the plugin's
// settings through the controls and through the file written on closing. Load comes first, then
// Configure as often as needed; TearDown takes the plugin down.
class PlaybackConfig : public EngineTest {
protected:
    // Qt widgets need an application object, so it has to exist before the first dialog opens.
    static void SetUpTestSuite() { EnsureApplication(); }

    void SetUp() override
    {
        EngineTest::SetUp();
        // With the disk driver chosen, the driver name in the dialog's texts is known to be "disk"
        // on any machine.
        UseDiskAudio();
    }

    void Load(const std::vector<std::string> &aLines)
    {
        // The file is written before the plugin is loaded and initialized, so the plugin starts
        // with these lines.
        WriteUserConfig(aLines);
        m_pPlugin = std::make_unique<ProcessorPlugin>("proc_playback");
        ASSERT_TRUE(m_pPlugin->Loaded()) << m_pPlugin->Error();
        ASSERT_EQ(m_pPlugin->Initialize(), 1);
    }

    /* Opens the notebook, lets pfn work in it, then closes it as the user
     * does (which writes the user's file). */
    void Configure(std::function<void(QDialog *)> pfn)
    {
        // Set only inside the dialog's callback. Without this check a dialog that never opened
        // would let the expectations in pfn be skipped unnoticed.
        bool bDriven = false;
        // Registered before the plugin is called, because the code after fnConfigurePlugin runs
        // only when the notebook has been closed again.
        DriveNextDialog("1100", [&](QDialog *pDialog) {
            pDialog->activateWindow();
            // Focus changes reach the fields only in an active window, and the range checks hang
            // on them.
            EXPECT_TRUE(QTest::qWaitForWindowActive(pDialog));
            pfn(pDialog);
            bDriven = true;
            pDialog->close();
        });
        m_pPlugin->Desc().fnConfigurePlugin(nullptr);
        EXPECT_TRUE(bDriven);
    }

    void TearDown() override
    {
        // A test may have stopped in Load before there was a plugin. Otherwise the plugin is
        // uninitialized before it is released, and both happen before the engine is torn down.
        if (m_pPlugin)
            m_pPlugin->Uninitialize();
        m_pPlugin.reset();
        EngineTest::TearDown();
    }

    std::unique_ptr<ProcessorPlugin> m_pPlugin;
};

// Lines for the user's file and the settings that must result. Only the differences are listed; an
// empty map means that the lines changed nothing.
struct FileCase {
    const char *pchName;
    std::vector<std::string> aLines;
    std::map<std::string, int32_t> aChanged; /* against the shipped values */
};

std::ostream &operator<<(std::ostream &os, const FileCase &c) { return os << c.pchName; }

class PlaybackConfigFile : public PlaybackConfig, public ::testing::WithParamInterface<FileCase> {};

TEST_P(PlaybackConfigFile, SettingsReadFromTheUsersFile)
{
    Load(GetParam().aLines);
    // Nothing is touched in the dialog. Opening and closing it writes out what the plugin holds,
    // which makes the settings that were read visible.
    Configure([](QDialog *) {});
    std::map<std::string, int32_t> aValues = ShippedValues();
    for (const auto &[strKey, iValue] : GetParam().aChanged)
        aValues[strKey] = iValue;
    EXPECT_EQ(ReadTextFile(UserConfigPath()), WrittenFile(aValues));
}

// Keys match in any letter case, with blanks, tabs and extra equals signs around them, but a line
// without an equals sign sets nothing. The last of several values wins. A value outside its range
// gets the default and not the nearest end: 96000 Hz becomes 44100, not 48000, and 100 buffers
// become 2, not 64. A number beyond 32 bits is ignored and does not wrap. A bad line leaves the
// other lines in force.
const FileCase kFileCases[] = {
    {"NoUserFile", {}, {}},
    {"LowerCaseKeyWithoutBlanks", {"general_idefaultfreq=22050"}, {{"General_iDefaultFreq", 22050}}},
    {"CommentLinesAreIgnored",
     {"; General_iDefaultBits = 8", "   ;DART_iNumBufs = 9", "General_iDefaultBits = 24"},
     {{"General_iDefaultBits", 24}}},
    {"BlanksTabsAndSeveralEquals", {"\t DART_iNumBufs \t== \t4", "=DART_iBufSize= 16384"},
     {{"DART_iNumBufs", 4}, {"DART_iBufSize", 16384}}},
    {"KeyWithoutEqualsAndUnknownKeys", {"General_iDefaultChannels 3", "Nonsense = 5", "DART_bDeviceShared = 0"},
     {{"DART_bDeviceShared", 0}}},
    {"LastValueWinsAndSignsWork", {"DART_iDeviceID = 3", "DART_iDeviceID = -1"}, {{"DART_iDeviceID", -1}}},
    {"ValuesOutOfTheDialogsRangesGetTheirDefaults",
     {"General_iDefaultFreq = 96000", "DART_iNumBufs = 100", "General_iDefaultChannels = 9"}, {}},
    {"TinyAndHugeBuffersAndRatesGetTheirDefaults",
     {"General_iDefaultFreq = 1", "DART_iBufSize = 4", "DART_iNumBufs = 1"}, {}},
    {"TwoGibibyteBufferGetsItsDefault", {"DART_iBufSize = 2147483647"}, {}},
    {"TheEndsOfTheRangesAreKept",
     {"General_iDefaultFreq = 8000", "General_iDefaultChannels = 8", "DART_iNumBufs = 64",
      "DART_iBufSize = 262144"},
     {{"General_iDefaultFreq", 8000}, {"General_iDefaultChannels", 8}, {"DART_iNumBufs", 64},
      {"DART_iBufSize", 262144}}},
    {"UnusableValuesGetTheirDefaults",
     {"General_iDefaultFreq = 0", "General_iDefaultBits = 12", "General_iDefaultChannels = -2",
      "DART_iNumBufs = 0", "DART_iBufSize = 3"},
     {}},
    {"NumberTooLargeForThirtyTwoBitsIsIgnored", {"DART_iBufSize = 99999999999"}, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, PlaybackConfigFile, ::testing::ValuesIn(kFileCases),
                         [](const auto &Info) { return std::string(Info.param.pchName); });

TEST_F(PlaybackConfig, NotebookShowsTheSettings)
{
    // These differ from the defaults, so a control that ignored the file would show the wrong
    // value. The buffer size, the device and the conversion box are left out on purpose of the
    // file and must show their defaults.
    Load({"General_iDefaultFreq = 22050", "General_iDefaultBits = 8", "General_iDefaultChannels = 6",
          "General_bSlowMachineMode = 1", "DART_bDeviceShared = 0", "DART_iNumBufs = 3"});
    // Capturing starts before the dialog opens, because the log lines checked at the end are
    // printed while it is being built and closed.
    testing::internal::CaptureStdout();
    Configure([](QDialog *pDialog) {
        EXPECT_EQ(pDialog->windowTitle(), "Configuration of Playback plugin");
        QTabWidget *pNotebook = Control<QTabWidget>(pDialog, PLAYBACK_CTRL_NOTEBOOK);
        ASSERT_EQ(pNotebook->count(), 2);
        EXPECT_EQ(pNotebook->tabText(0), "General");
        EXPECT_EQ(pNotebook->tabText(1), "Audio device");
        /* Every tab shows its whole text. */
        for (int i = 0; i < pNotebook->count(); i++)
            EXPECT_GE(pNotebook->tabBar()->tabRect(i).width(),
                      pNotebook->fontMetrics().horizontalAdvance(pNotebook->tabText(i)) + 10)
                << pNotebook->tabText(i).toStdString();
        // The pages carry their numbers as object names, as the controls do.
        EXPECT_EQ(pNotebook->widget(0)->objectName(), "1104");
        EXPECT_EQ(pNotebook->widget(1)->objectName(), "1136");
        EXPECT_EQ(Control<QLabel>(pDialog, PLAYBACK_CTRL_GENERAL_STATUS)->text(), "General settings");
        EXPECT_EQ(Control<QLabel>(pDialog, PLAYBACK_CTRL_DART_STATUS)->text(), "Configuration of the audio device");
        EXPECT_EQ(Control<QPushButton>(pDialog, PLAYBACK_CTRL_DEFAULT)->text(), "&Default");
        EXPECT_EQ(Control<QPushButton>(pDialog, PLAYBACK_CTRL_HELP)->text(), "&Help");

        EXPECT_EQ(Control<QPushButton>(pDialog, PLAYBACK_CTRL_OK)->text(), "OK");
        EXPECT_EQ(Control<QPushButton>(pDialog, PLAYBACK_CTRL_CANCEL)->text(), "Cancel");
        EXPECT_EQ(Control<QComboBox>(pDialog, PLAYBACK_CTRL_DRIVER)->currentText(), "Audio device (disk)");
        EXPECT_EQ(Control<QLineEdit>(pDialog, PLAYBACK_CTRL_FREQ)->text(), "22050");
        EXPECT_EQ(Control<QComboBox>(pDialog, PLAYBACK_CTRL_BITS)->currentText(), "8 bits");
        EXPECT_EQ(Control<QComboBox>(pDialog, PLAYBACK_CTRL_CHANNELS)->currentText(), "6 channels");
        EXPECT_TRUE(Control<QCheckBox>(pDialog, PLAYBACK_CTRL_ALWAYS_CONVERT)->isChecked());
        EXPECT_TRUE(Control<QCheckBox>(pDialog, PLAYBACK_CTRL_SLOW_MACHINE)->isChecked());
        EXPECT_FALSE(Control<QCheckBox>(pDialog, PLAYBACK_CTRL_SHARED)->isChecked());
        EXPECT_EQ(Control<QLineEdit>(pDialog, PLAYBACK_CTRL_NUMBUFS)->text(), "3");
        EXPECT_EQ(Control<QLineEdit>(pDialog, PLAYBACK_CTRL_BUFSIZE)->text(), "8192");

        /* "No Sound" first, then the audio system's devices with their
         * numbers; the shipped file chose the default device. */
        QComboBox *pDevice = Control<QComboBox>(pDialog, PLAYBACK_CTRL_DEVICE);
        // There are at least two entries even on a machine without further devices: "No Sound" and
        // the default device.
        ASSERT_GE(pDevice->count(), 2);
        EXPECT_EQ(pDevice->itemText(0), "No Sound");
        EXPECT_EQ(pDevice->itemData(0).toInt(), -1);
        EXPECT_EQ(pDevice->itemText(1), "Default [system output (disk)]");
        EXPECT_EQ(pDevice->itemData(1).toInt(), 0);
        for (int i = 2; i < pDevice->count(); i++) {
            // "No Sound" takes the first row with the number -1, so a row is one ahead of its
            // device: row 1 is device 0 and row 2 is device 1.
            EXPECT_EQ(pDevice->itemData(i).toInt(), i - 1);
            EXPECT_TRUE(pDevice->itemText(i).endsWith(" (disk)")) << pDevice->itemText(i).toStdString();
        }
        EXPECT_EQ(pDevice->currentIndex(), 1);
    });
    const std::string strLog = testing::internal::GetCapturedStdout();
    // Only the presence of the lines is checked, not their order. The first is matched up to the
    // handle, whose value differs from run to run.
    for (const char *pchLine :
         {"[DoConfigureWindow] : Loading dialog from DLL... (handle = ", "[DoConfigureWindow] : Dialog loaded, others come...\n",
          "DART Dev 0: Default [system output (disk)]\n", "[DoConfigureWindow] : Processing config window...\n",
          "[DoConfigureWindow] : End of configuration!\n"})
        EXPECT_NE(strLog.find(pchLine), std::string::npos) << pchLine;
}

/* A value typed into a field and the focus moved on. */
struct FieldCase {
    // Number of the control; the test also derives the notebook page from it, with the frequency
    // on page 0 and the other fields on page 1.
    int iField;
    const char *pchTyped;
    // What the field must show afterwards. It differs from pchTyped where the value is refused or
    // tidied.
    const char *pchShown;
    const char *pchKey;
    int32_t iStored;
};

// Used by GoogleTest to describe a failing case by its field and the typed text.
std::ostream &operator<<(std::ostream &os, const FieldCase &c)
{
    return os << c.iField << " \"" << c.pchTyped << "\"";
}

class PlaybackConfigField : public PlaybackConfig, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(PlaybackConfigField, CheckedWhenTheFieldLosesTheFocus)
{
    const FieldCase &Case = GetParam();
    Load({});
    Configure([&](QDialog *pDialog) {
        QTabWidget *pNotebook = Control<QTabWidget>(pDialog, PLAYBACK_CTRL_NOTEBOOK);
        // A field on a hidden page cannot take the focus, so its page is brought to the front
        // first.
        pNotebook->setCurrentIndex(Case.iField == PLAYBACK_CTRL_FREQ ? 0 : 1);
        QLineEdit *pField = Control<QLineEdit>(pDialog, Case.iField);
        TypeIntoField(pField, Case.pchTyped);
        // Tab moves the focus on, and that starts the check; until then the field keeps the text
        // as typed.
        QTest::keyClick(pField, Qt::Key_Tab);
        EXPECT_FALSE(pField->hasFocus());
        EXPECT_EQ(pField->text().toStdString(), Case.pchShown);
    });
    // The file shows that the corrected value was also stored and not merely displayed.
    std::map<std::string, int32_t> aValues = ShippedValues();
    aValues[Case.pchKey] = Case.iStored;
    EXPECT_EQ(ReadTextFile(UserConfigPath()), WrittenFile(aValues));
}

// Values on and just beyond the ends of the ranges: 8000 to 48000 Hz, 2 to 64 buffers, 512 to
// 262144 bytes. A refused value is replaced by the default, so 48001 gives 44100 and 65 gives 2.
// Leading blanks, a plus sign and trailing letters are accepted around a number, so "+48000Hz" is
// shown and stored as 48000; text without a number counts as refused.
const FieldCase kFieldCases[] = {
    {PLAYBACK_CTRL_FREQ, "7999", "44100", "General_iDefaultFreq", 44100},
    {PLAYBACK_CTRL_FREQ, "48001", "44100", "General_iDefaultFreq", 44100},
    {PLAYBACK_CTRL_FREQ, "8000", "8000", "General_iDefaultFreq", 8000},
    {PLAYBACK_CTRL_FREQ, " 22050", "22050", "General_iDefaultFreq", 22050},
    {PLAYBACK_CTRL_FREQ, "+48000Hz", "48000", "General_iDefaultFreq", 48000},
    {PLAYBACK_CTRL_FREQ, "fast", "44100", "General_iDefaultFreq", 44100},
    {PLAYBACK_CTRL_NUMBUFS, "1", "2", "DART_iNumBufs", 2},
    {PLAYBACK_CTRL_NUMBUFS, "64", "64", "DART_iNumBufs", 64},
    {PLAYBACK_CTRL_NUMBUFS, "65", "2", "DART_iNumBufs", 2},
    {PLAYBACK_CTRL_BUFSIZE, "511", "8192", "DART_iBufSize", 8192},
    {PLAYBACK_CTRL_BUFSIZE, "512", "512", "DART_iBufSize", 512},
    {PLAYBACK_CTRL_BUFSIZE, "262144", "262144", "DART_iBufSize", 262144},
    {PLAYBACK_CTRL_BUFSIZE, "262145", "8192", "DART_iBufSize", 8192},
};

INSTANTIATE_TEST_SUITE_P(Cases, PlaybackConfigField, ::testing::ValuesIn(kFieldCases));

/* A refused value is named on the page's status line with the range; a
 * value that is taken brings the status text back. */
TEST_F(PlaybackConfig, RefusedValuesShowTheRangeOnTheStatusLine)
{
    Load({});
    Configure([](QDialog *pDialog) {
        QTabWidget *pNotebook = Control<QTabWidget>(pDialog, PLAYBACK_CTRL_NOTEBOOK);
        // Each row types a refused value, then a good one. All rows run in one dialog, and three
        // of them share a status line, so each must bring the normal text back before the next
        // begins.
        struct Case {
            int iPage, iField, iStatus;
            const char *pchTyped, *pchStatus, *pchGood, *pchNormal;
        } const cases[] = {
            {0, PLAYBACK_CTRL_FREQ, PLAYBACK_CTRL_GENERAL_STATUS, "1",
             "The frequency must be from 8000 to 48000 Hz; \"1\" was not taken.", "22050",
             "General settings"},
            {1, PLAYBACK_CTRL_BUFSIZE, PLAYBACK_CTRL_DART_STATUS, "4",
             "The size of a buffer must be from 512 to 262144 bytes; \"4\" was not taken.", "4096",
             "Configuration of the audio device"},
            {1, PLAYBACK_CTRL_BUFSIZE, PLAYBACK_CTRL_DART_STATUS, "2147483648",
             "The size of a buffer must be from 512 to 262144 bytes; \"2147483648\" was not taken.",
             "8192", "Configuration of the audio device"},
            {1, PLAYBACK_CTRL_NUMBUFS, PLAYBACK_CTRL_DART_STATUS, "65",
             "The number of buffers must be from 2 to 64; \"65\" was not taken.", "4",
             "Configuration of the audio device"},
        };
        for (const Case &c : cases) {
            // Names the row in failures, as the rows share the same checks.
            SCOPED_TRACE(c.pchTyped);
            pNotebook->setCurrentIndex(c.iPage);
            QLineEdit *pField = Control<QLineEdit>(pDialog, c.iField);
            QLabel *pStatus = Control<QLabel>(pDialog, c.iStatus);
            TypeIntoField(pField, c.pchTyped);
            QTest::keyClick(pField, Qt::Key_Tab);
            // The message quotes the text as typed. This matters for 2147483648, one more than 32
            // signed bits hold, which would come out negative if a converted number were shown.
            EXPECT_EQ(pStatus->text().toStdString(), c.pchStatus);
            TypeIntoField(pField, c.pchGood);
            QTest::keyClick(pField, Qt::Key_Tab);
            // The good value must stay as typed, which shows that the earlier refusal does not
            // stick to the field.
            EXPECT_EQ(pField->text().toStdString(), c.pchGood);
            EXPECT_EQ(pStatus->text().toStdString(), c.pchNormal);
        }
    });
}

TEST_F(PlaybackConfig, FieldStillBeingEditedCountsWhenTheDialogCloses)
{
    Load({});
    Configure([](QDialog *pDialog) {
        // No Tab follows, so the field still has the focus when Configure closes the dialog.
        // Closing has to take the text over before the file is written.
        TypeIntoField(Control<QLineEdit>(pDialog, PLAYBACK_CTRL_FREQ), "32000");
    });
    std::map<std::string, int32_t> aValues = ShippedValues();
    aValues["General_iDefaultFreq"] = 32000;
    EXPECT_EQ(ReadTextFile(UserConfigPath()), WrittenFile(aValues));
}

TEST_F(PlaybackConfig, ListsAndCheckBoxesStoreAtOnce)
{
    Load({});
    Configure([](QDialog *pDialog) {
        // Lists and boxes have no typed text to check, so a change counts without the focus moving
        // on.
        Control<QComboBox>(pDialog, PLAYBACK_CTRL_DRIVER)->setCurrentIndex(1); /* "No Sound" */
        Control<QComboBox>(pDialog, PLAYBACK_CTRL_BITS)->setCurrentIndex(3);
        Control<QComboBox>(pDialog, PLAYBACK_CTRL_CHANNELS)->setCurrentIndex(0);
        Control<QCheckBox>(pDialog, PLAYBACK_CTRL_ALWAYS_CONVERT)->click();
        Control<QCheckBox>(pDialog, PLAYBACK_CTRL_SHARED)->click();
        Control<QComboBox>(pDialog, PLAYBACK_CTRL_DEVICE)->setCurrentIndex(0);
    });
    std::map<std::string, int32_t> aValues = ShippedValues();
    // The rows chosen above stand for these values: the second driver and the first device are
    // both "No Sound", stored as -1; the fourth width is 32 bits and the first channel count is 1.
    aValues["General_iDeviceToUse"] = -1;
    aValues["General_iDefaultBits"] = 32;
    aValues["General_iDefaultChannels"] = 1;
    aValues["General_bAlwaysConvertToDefaultConfig"] = 0;
    aValues["DART_bDeviceShared"] = 0;
    aValues["DART_iDeviceID"] = -1;
    EXPECT_EQ(ReadTextFile(UserConfigPath()), WrittenFile(aValues));
}

TEST_F(PlaybackConfig, DefaultButtonRestoresTheBuiltInDefaultsOnBothPages)
{
    // Both pages get values that differ from the built-in ones, so the button has something to
    // restore on each.
    Load({"General_iDefaultFreq = 22050", "General_iDefaultBits = 8", "General_iDeviceToUse = -1",
          "DART_iNumBufs = 5", "DART_bDeviceShared = 0"});
    testing::internal::CaptureStdout();
    Configure([](QDialog *pDialog) {
        QComboBox *pDevice = Control<QComboBox>(pDialog, PLAYBACK_CTRL_DEVICE);
        // The user's file names no device, so the shipped choice, the default device in row 1, is
        // showing before the button is pressed.
        EXPECT_EQ(pDevice->currentIndex(), 1);
        Control<QPushButton>(pDialog, PLAYBACK_CTRL_HELP)->click();
        Control<QPushButton>(pDialog, PLAYBACK_CTRL_DEFAULT)->click();
        // The built-in choice is "No Sound", so Default does not lead back to the shipped device.
        EXPECT_EQ(pDevice->currentText(), "No Sound");
        EXPECT_TRUE(Control<QCheckBox>(pDialog, PLAYBACK_CTRL_SHARED)->isChecked());
        EXPECT_EQ(Control<QLineEdit>(pDialog, PLAYBACK_CTRL_NUMBUFS)->text(), "2");
        EXPECT_EQ(Control<QLineEdit>(pDialog, PLAYBACK_CTRL_FREQ)->text(), "44100");
        EXPECT_EQ(Control<QComboBox>(pDialog, PLAYBACK_CTRL_BITS)->currentText(), "16 bits");
        EXPECT_EQ(Control<QComboBox>(pDialog, PLAYBACK_CTRL_DRIVER)->currentText(), "Audio device (disk)");
    });
    const std::string strLog = testing::internal::GetCapturedStdout();
    EXPECT_NE(strLog.find("[SETUP] Help button pressed!\n"), std::string::npos);
    EXPECT_NE(strLog.find("[SETUP] Default button pressed!\n"), std::string::npos);
    std::map<std::string, int32_t> aValues = ShippedValues();
    // The only value in which the built-in defaults differ from ShippedValues.
    aValues["DART_iDeviceID"] = -1;
    EXPECT_EQ(ReadTextFile(UserConfigPath()), WrittenFile(aValues));
}

/* How the user ends the notebook after typing 32000 and unticking "Always
 * use the default output format". */
struct EndCase {
    // Ends the case names of the suite, so it may hold only letters and digits.
    const char *pchName;
    // Has to end the dialog itself, since the test closes nothing after it.
    std::function<void(QDialog *)> pfnEnd;
    bool bKept; /* the changes stay and the user's file is written */
};

std::ostream &operator<<(std::ostream &os, const EndCase &c) { return os << c.pchName; }

class PlaybackConfigEnd : public PlaybackConfig, public ::testing::WithParamInterface<EndCase> {};

TEST_P(PlaybackConfigEnd, OkAndCloseKeepCancelAndEscapeRestore)
{
    const EndCase &Case = GetParam();
    // A lone comment sets nothing but makes the file recognizable: any saving would replace it
    // with the generated text.
    Load({"; the user's own file"});
    const std::string strBefore = ReadTextFile(UserConfigPath());
    bool bDriven = false;
    DriveNextDialog("1100", [&](QDialog *pDialog) {
        pDialog->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(pDialog));
        // Clicked twice, the box ends ticked as it began, and so the frequency field stays enabled
        // for the typing below. The changes that last are the slow machine box and the frequency.
        Control<QCheckBox>(pDialog, PLAYBACK_CTRL_ALWAYS_CONVERT)->click();
        Control<QCheckBox>(pDialog, PLAYBACK_CTRL_ALWAYS_CONVERT)->click();
        Control<QCheckBox>(pDialog, PLAYBACK_CTRL_SLOW_MACHINE)->click();
        TypeIntoField(Control<QLineEdit>(pDialog, PLAYBACK_CTRL_FREQ), "32000");
        EXPECT_NE(Control<QPushButton>(pDialog, PLAYBACK_CTRL_CANCEL)->toolTip().indexOf("without saving"), -1);
        Case.pfnEnd(pDialog);
        // Set after pfnEnd, so it also shows that ending the dialog returned to this callback.
        bDriven = true;
    });
    testing::internal::CaptureStdout();
    m_pPlugin->Desc().fnConfigurePlugin(nullptr);
    const std::string strLog = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(bDriven);
    // The line must be there exactly when the changes are dropped, and absent when they are kept.
    EXPECT_EQ(strLog.find("[SETUP] Cancelled, nothing saved\n") != std::string::npos, !Case.bKept);

    std::map<std::string, int32_t> aValues = ShippedValues();
    if (Case.bKept) {
        aValues["General_iDefaultFreq"] = 32000;
        aValues["General_bSlowMachineMode"] = 1;
        EXPECT_EQ(ReadTextFile(UserConfigPath()), WrittenFile(aValues));
    } else {
        // After cancelling, the file has to be the user's own, unchanged to the byte.
        EXPECT_EQ(ReadTextFile(UserConfigPath()), strBefore);
    }
    /* What the plugin now holds, seen by the next opening (closed with OK). */
    Configure([](QDialog *) {});
    // An untouched file does not prove that the plugin forgot the changes. This second round
    // writes what it holds in memory: 32000 Hz after keeping, 44100 Hz after cancelling.
    EXPECT_EQ(ReadTextFile(UserConfigPath()), WrittenFile(aValues));
}

// Escape is sent to the widget that has the focus, here the frequency field, as a real key press
// would be. It has to work from inside a field that is being edited.
const EndCase kEndCases[] = {
    {"Ok", [](QDialog *p) { Control<QPushButton>(p, PLAYBACK_CTRL_OK)->click(); }, true},
    {"CloseButton", [](QDialog *p) { p->close(); }, true},
    {"Cancel", [](QDialog *p) { Control<QPushButton>(p, PLAYBACK_CTRL_CANCEL)->click(); }, false},
    {"Escape", [](QDialog *p) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); (void)p; }, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, PlaybackConfigEnd, ::testing::ValuesIn(kEndCases),
                         [](const auto &Info) { return std::string(Info.param.pchName); });

// The frequency and channel controls, with their labels, follow the conversion box, because
// without conversion the material's own rate and channel count are played.
TEST_F(PlaybackConfig, FrequencyAndChannelsOnlyWhereTheDefaultFormatIsPlayed)
{
    Load({"General_bAlwaysConvertToDefaultConfig = 0"});
    Configure([](QDialog *pDialog) {
        QCheckBox *pAlways = Control<QCheckBox>(pDialog, PLAYBACK_CTRL_ALWAYS_CONVERT);
        // Looks for a plain QWidget, since the numbers asked for belong to fields, lists and
        // labels alike.
        auto Enabled = [&](int iID) { return pDialog->findChild<QWidget *>(QString::number(iID))->isEnabled(); };
        // Each round checks the state and then clicks to reach the next one: unticked as loaded,
        // ticked, unticked again. The last click leaves the box ticked.
        for (bool bTicked : {false, true, false}) {
            SCOPED_TRACE(bTicked ? "ticked" : "not ticked");
            EXPECT_EQ(pAlways->isChecked(), bTicked);
            for (int iID : {PLAYBACK_CTRL_FREQ, PLAYBACK_CTRL_FREQ_LABEL, PLAYBACK_CTRL_CHANNELS,
                            PLAYBACK_CTRL_CHANNELS_LABEL})
                EXPECT_EQ(Enabled(iID), bTicked) << iID;
            /* The width is always the output's. */
            EXPECT_TRUE(Enabled(PLAYBACK_CTRL_BITS));
            pAlways->click();
        }
        Control<QPushButton>(pDialog, PLAYBACK_CTRL_DEFAULT)->click();
        EXPECT_TRUE(Enabled(PLAYBACK_CTRL_FREQ));
    });
}

// Global because the help handler is a plain function without a user pointer. It is cleared before
// use, so calls from an earlier test do not count.
std::vector<std::string> g_aHelpSections;
void RecordHelpSection(const char *pchSection) { g_aHelpSections.push_back(pchSection); }

TEST_F(PlaybackConfig, HelpButtonOpensThePlaybackSection)
{
    Load({});
    g_aHelpSections.clear();
    VukoSetHelpHandler(RecordHelpSection);
    Configure([](QDialog *pDialog) {
        Control<QPushButton>(pDialog, PLAYBACK_CTRL_HELP)->click();
        // Lets events that the click has queued run while the dialog is still open.
        QCoreApplication::processEvents();
    });
    // Takes the handler out again, so help opened by later tests is not recorded here.
    VukoSetHelpHandler(nullptr);
    // Comparing the whole list also shows that one click asks for help only once.
    EXPECT_EQ(g_aHelpSections, std::vector<std::string>{VUKO_HELP_PLAYBACK});
}

TEST_F(PlaybackConfig, AboutBoxNamesTheOutputInUse)
{
    Load({});
    m_pPlugin->Desc().fnAboutPlugin(nullptr);
    std::vector<ShownMessage> aMessages = TakeMessages();
    // Stops the test here if no message was shown, as the checks below read the first one.
    ASSERT_EQ(aMessages.size(), 1u);
    EXPECT_EQ(aMessages[0].strCaption, "About Playback plugin");
    // rfind with position 0 finds the text only at the very start, which makes this a comparison
    // of the beginning. The compilation date after it changes with each build and is left
    // unchecked.
    EXPECT_EQ(aMessages[0].strText.rfind("Playback plugin v1.0 for Vuko\n\nCurrently supported outputs:\n"
                                         "    - SDL2 audio (disk)\n\nCompilation date: ",
                                         0),
              0u)
        << aMessages[0].strText;
}

} // namespace
