/* The configuration notebook: value checks on leaving a field, Undo,
 * Default, OK and the close command writing Vuko.cfg, Cancel and Esc
 * restoring, the "Display" page and Help. */
#include <QCheckBox>
#include <QComboBox>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

#include "AppTestSupport.h"
#include "VukoConfig.h"
#include "VukoPlugin.h"

namespace {

// Opens the configuration dialog through its menu entry, types and clicks in it as a user would,
// and compares the fields with the global VukoConfiguration. The dialog changes that global while
// it is still open; closing it decides whether the values stay and are written or the old ones
// return. Run supplies the open dialog, and the helpers find its controls by object name. The
// settings are global, so tests put the defaults back where they matter.
QLineEdit *Field(QWidget *pDialog, const char *pchId)
{
    return pDialog->findChild<QLineEdit *>(pchId);
}

/* Types into a field as a user does and leaves it with Tab. */
void TypeAndLeave(QWidget *pDialog, const char *pchId, const char *pchText)
{
    QLineEdit *pEntry = Field(pDialog, pchId);
    ASSERT_NE(pEntry, nullptr) << pchId;
    // A value is checked when its field loses the focus, so the field must have the focus before
    // Tab can take it away. Selecting the text makes the typing replace it; otherwise 100 would be
    // added to the 4096 already there.
    pEntry->setFocus(Qt::MouseFocusReason);
    pEntry->selectAll();
    QTest::keyClicks(pEntry, pchText);
    QTest::keyClick(pEntry, Qt::Key_Tab);
}

// pchId must name a line edit of the dialog, as the result of the search is used directly.
std::string Text(QWidget *pDialog, const char *pchId)
{
    return Field(pDialog, pchId)->text().toStdString();
}

class ConfigDialog : public ::testing::Test {
protected:
    /* Runs the dialog (Configure, Quelt Wave Editor) with fnDrive. */
    void Run(const std::function<void(QWidget *)> &fnDrive)
    {
        // fnDrive has to close the dialog, because the menu call below returns only then. For the
        // same reason the step may hold fnDrive by reference.
        ModalScript Script({[&](QWidget *pDialog) {
            // Focus changes and key presses need an active window, so nothing is typed before
            // that.
            EXPECT_TRUE(QTest::qWaitForWindowActive(pDialog));
            fnDrive(pDialog);
        }});
        Session.TriggerMenu(3060);
        // Without this check a dialog that did not open would pass, as the expectations inside
        // fnDrive would not run.
        EXPECT_EQ(Script.StepsRun(), 1u);
    }

    AppSession Session{{}};
};

TEST_F(ConfigDialog, ShowsTheSettingsAndTheirProduct)
{
    Run([](QWidget *pDialog) {
        EXPECT_EQ(pDialog->windowTitle().toStdString(), "Vuko Configuration");
        auto *pNotebook = pDialog->findChild<QTabWidget *>("3111");
        ASSERT_NE(pNotebook, nullptr);
        EXPECT_EQ(pNotebook->tabText(0).toStdString(), "Cache");
        EXPECT_EQ(Text(pDialog, "3123"), "4096");
        EXPECT_EQ(Text(pDialog, "3122"), "2048");
        // The total is the product of the two fields, 4096 * 2048 = 8388608. It is calculated,
        // hence read-only.
        EXPECT_EQ(Text(pDialog, "3120"), "8388608");
        EXPECT_TRUE(Field(pDialog, "3120")->isReadOnly());
        EXPECT_TRUE(pDialog->findChild<QCheckBox *>("3115")->isChecked());
        static_cast<QDialog *>(pDialog)->reject();
    });
}

TEST_F(ConfigDialog, RefusesValuesOutOfRangeAndNormalisesAcceptedOnes)
{
    // Each case states both settings and the total, so that a refused value is also shown to leave
    // the other field alone.
    struct Case {
        const char *pchField;
        const char *pchTyped;
        const char *pchShown; /* the field's text afterwards */
        int32_t iPageSize;
        int32_t iNumOfPages;
        const char *pchTotal;
    };
    /* Applied in order: each starts from what the previous left. */
    const Case aCases[] = {
        {"3123", "100", "4096", 4096, 2048, "8388608"},
        {"3123", "0131072", "131072", 131072, 2048, "268435456"},
        {"3123", "524289", "131072", 131072, 2048, "268435456"},
        {"3123", "128", "128", 128, 2048, "262144"},
        {"3123", "99999999999", "128", 128, 2048, "262144"},
        {"3122", "3", "2048", 128, 2048, "262144"},
        {"3122", "1048577", "2048", 128, 2048, "262144"},
        {"3122", "  1048576", "1048576", 128, 1048576, "134217728"},
        {"3122", "abc", "1048576", 128, 1048576, "134217728"},
        {"3123", "524288", "524288", 524288, 1048576, "549755813888"},
    };
    // The cases run in one dialog. 524288 and 1048576 are the largest values taken, one more is
    // refused and the last good value returns. Leading zeros and blanks are dropped: 0131072
    // becomes 131072. The last total, 524288 * 1048576 = 549755813888, does not fit 32 bits.
    Run([&](QWidget *pDialog) {
        for (const Case &c : aCases) {
            SCOPED_TRACE(std::string(c.pchField) + " <- " + c.pchTyped);
            TypeAndLeave(pDialog, c.pchField, c.pchTyped);
            EXPECT_EQ(Text(pDialog, c.pchField), c.pchShown);
            // The setting follows as soon as the field is left, before OK is pressed.
            EXPECT_EQ(VukoConfiguration.Cache_uiCachePageSize, c.iPageSize);
            EXPECT_EQ(VukoConfiguration.Cache_uiNumOfCachePages, c.iNumOfPages);
            EXPECT_EQ(Text(pDialog, "3120"), c.pchTotal);
        }
        static_cast<QDialog *>(pDialog)->reject();
    });
}

TEST_F(ConfigDialog, UndoBringsBackTheOpeningValuesAndDefaultTheDefaults)
{
    // Set before the dialog opens, so these are the values Undo must return to: cache off, 8192
    // bytes and 100 pages, 819200 in all. They differ from the defaults, which keeps Undo and
    // Default apart.
    VukoConfiguration = {0, 8192, 100, 0, 0, 0, 1024, ""};
    Run([](QWidget *pDialog) {
        TypeAndLeave(pDialog, "3123", "1024");
        TypeAndLeave(pDialog, "3122", "16");
        pDialog->findChild<QCheckBox *>("3115")->click();
        EXPECT_EQ(VukoConfiguration.Cache_bUseCache, 1);

        QTest::mouseClick(pDialog->findChild<QPushButton *>("3112"), Qt::LeftButton);
        // The fields may be refreshed a little after the click. The result of the wait is not
        // used; if it runs out, the checks below fail.
        WaitUntil([&] { return Text(pDialog, "3123") == "8192"; });
        EXPECT_EQ(VukoConfiguration.Cache_bUseCache, 0);
        EXPECT_EQ(VukoConfiguration.Cache_uiCachePageSize, 8192);
        EXPECT_EQ(VukoConfiguration.Cache_uiNumOfCachePages, 100);
        EXPECT_EQ(Text(pDialog, "3122"), "100");
        EXPECT_EQ(Text(pDialog, "3120"), "819200");
        EXPECT_FALSE(pDialog->findChild<QCheckBox *>("3115")->isChecked());

        QTest::mouseClick(pDialog->findChild<QPushButton *>("3113"), Qt::LeftButton);
        WaitUntil([&] { return Text(pDialog, "3123") == "4096"; });
        EXPECT_EQ(Text(pDialog, "3122"), "2048");
        EXPECT_EQ(Text(pDialog, "3120"), "8388608");
        EXPECT_TRUE(pDialog->findChild<QCheckBox *>("3115")->isChecked());
        EXPECT_EQ(VukoConfiguration.Cache_uiCachePageSize, 4096);
        static_cast<QDialog *>(pDialog)->reject();
    });
}

TEST_F(ConfigDialog, OkAndTheCloseCommandKeepAndWriteCancelAndEscapeRestore)
{
    struct Case {
        const char *pchName;
        std::function<void(QWidget *)> pfnEnd;
        bool bKept; /* the values stay and the file is written */
    } aCases[] = {
        {"close", [](QWidget *p) { p->close(); }, true},
        {"OK", [](QWidget *p) { p->findChild<QPushButton *>("VukoConfigOk")->click(); }, true},
        {"Cancel", [](QWidget *p) { p->findChild<QPushButton *>("VukoConfigCancel")->click(); }, false},
        {"Esc", [](QWidget *p) { QTest::keyClick(p, Qt::Key_Escape); }, false},
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pchName);
        const std::string strFile = Session.ConfigDir() + "/Vuko.cfg";
        // Removes the file of the case before, so that its presence afterwards shows that this
        // case wrote it.
        unlink(strFile.c_str());
        // These are the opening values, 4096 and 2048, which Cancel and Esc have to bring back.
        VukoConfig_SetDefaults();
        StdoutCapture Capture;
        Run([&](QWidget *pDialog) {
            EXPECT_NE(pDialog->findChild<QPushButton *>("VukoConfigCancel")->toolTip().indexOf("without saving"), -1);
            /* The value typed last counts even when the field still has the focus. */
            TypeAndLeave(pDialog, "3123", "16384");
            QLineEdit *pPages = Field(pDialog, "3122");
            pPages->setFocus(Qt::MouseFocusReason);
            pPages->selectAll();
            QTest::keyClicks(pPages, "512");
            c.pfnEnd(pDialog);
        });
        const std::string strLog = Capture.Finish();
        // Both sides are truth values: the message must be there when nothing is kept and absent
        // otherwise.
        EXPECT_EQ(strLog.find("[CONFIG_DLG] : Cancelled, nothing saved\n") != std::string::npos, !c.bKept);
        if (c.bKept) {
            EXPECT_EQ(VukoConfiguration.Cache_uiCachePageSize, 16384);
            // Spoils the value in memory, so that 16384 can only come back from the file.
            VukoConfiguration.Cache_uiCachePageSize = 1;
            ASSERT_EQ(VukoConfig_LoadFrom(strFile.c_str()), 1);
            EXPECT_EQ(VukoConfiguration.Cache_uiCachePageSize, 16384);
            EXPECT_EQ(VukoConfiguration.Cache_uiNumOfCachePages, 512);
        } else {
            EXPECT_EQ(VukoConfiguration.Cache_uiCachePageSize, 4096);
            EXPECT_EQ(VukoConfiguration.Cache_uiNumOfCachePages, 2048);
            EXPECT_NE(access(strFile.c_str(), F_OK), 0);
        }
    }
}

TEST_F(ConfigDialog, DisplayPageChoosesTheTimesAndTheTestEntries)
{
    VukoConfig_SetDefaults();
    Run([](QWidget *pDialog) {
        auto *pTimes = pDialog->findChild<QComboBox *>("VukoConfigTimeFormat");
        auto *pTests = pDialog->findChild<QCheckBox *>("VukoConfigShowTestEntries");
        ASSERT_TRUE(pTimes && pTests);
        EXPECT_EQ(pTimes->currentText(), "msec");
        EXPECT_FALSE(pTests->isChecked());
        QStringList aItems;
        for (int i = 0; i < pTimes->count(); i++)
            aItems << pTimes->itemText(i);
        EXPECT_EQ(aItems, (QStringList{"msec", "h:mm:ss.mmm", "samples"}));
        pTimes->setCurrentIndex(1);
        // Qt sends activated only for a choice made by the user, not for setCurrentIndex, so the
        // test sends it itself.
        emit pTimes->activated(1);
        pTests->click();
        pDialog->findChild<QPushButton *>("VukoConfigOk")->click();
    });
    EXPECT_EQ(VukoConfiguration.UI_iTimeFormat, VUKO_TIME_HMS);
    EXPECT_EQ(VukoConfiguration.UI_bShowTestEntries, 1);
    int32_t iValue = 0;
    // Reads the setting a second way, through the query by name, which has to agree with the
    // global.
    EXPECT_EQ(VukoConfig_QueryIntSetting(VUKO_SETTING_SHOW_TEST_ENTRIES, &iValue), 1);
    EXPECT_EQ(iValue, 1);
    VukoConfig_SetDefaults();
}

/* The "Overview" page: "Show the whole file when it opens" and the bound of
 * the peak summaries folder (a value out of bounds brings back the last). */
TEST_F(ConfigDialog, OverviewPageSetsFitOnOpenAndThePeaksFolderBound)
{
    Run([](QWidget *pDialog) {
        auto *pFit = pDialog->findChild<QCheckBox *>("VukoConfigFitOnOpen");
        ASSERT_NE(pFit, nullptr);
        EXPECT_FALSE(pFit->isChecked()) << "off by default";
        EXPECT_EQ(pFit->text().toStdString(), "Show the &whole file when it opens");
        EXPECT_EQ(Text(pDialog, "VukoConfigPeaksFolderMiB"), "1024");
        pFit->click();
        // 3 is out of bounds and the field returns to 1024; 64 is accepted and reaches the setting
        // at once.
        TypeAndLeave(pDialog, "VukoConfigPeaksFolderMiB", "3");
        EXPECT_EQ(Text(pDialog, "VukoConfigPeaksFolderMiB"), "1024");
        TypeAndLeave(pDialog, "VukoConfigPeaksFolderMiB", "64");
        EXPECT_EQ(VukoConfiguration.Peaks_iFolderMiB, 64);
        pDialog->findChild<QPushButton *>("VukoConfigOk")->click();
    });
    EXPECT_EQ(VukoConfiguration.UI_bFitOnOpen, 1);
    EXPECT_EQ(VukoConfiguration.Peaks_iFolderMiB, 64);
    // Clears the values in memory before loading, so that the checks below see what the file
    // holds.
    VukoConfig_SetDefaults();
    VukoConfig_Load();
    EXPECT_EQ(VukoConfiguration.UI_bFitOnOpen, 1) << "written to Vuko.cfg";
    EXPECT_EQ(VukoConfiguration.Peaks_iFolderMiB, 64);
    VukoConfig_SetDefaults();
}

TEST_F(ConfigDialog, HelpOpensTheConfigurationSection)
{
    Run([](QWidget *pDialog) {
        pDialog->findChild<QPushButton *>("3114")->click();
        // Gives the help window a chance to open while the configuration dialog is still there.
        QCoreApplication::processEvents();
        static_cast<QDialog *>(pDialog)->reject();
    });
    // Not every window system makes a new window active, so it is enough that the help window
    // exists under the main frame.
    ASSERT_TRUE(WaitUntil([] { return QApplication::activeWindow() && QApplication::activeWindow()->objectName() == "VukoHelp"; }, 2000) ||
                Session.Frame()->findChild<QWidget *>("VukoHelp"));
    auto *pHelp = Session.Frame()->findChild<QWidget *>("VukoHelp");
    ASSERT_NE(pHelp, nullptr);
    EXPECT_TRUE(pHelp->isVisible());
}

} // namespace
