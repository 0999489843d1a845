/* Reading what the main window shows: the times of every header in the
 * format chosen, the selection's start and end, the popup menu's separator
 * as a line and the volume changer's test entries only on request. */
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "VukoChannelSets.h"
#include "VukoConfig.h"
#include "VukoPMQt.h"
#include "VukoPopupMenu.h"
#include "VukoRender.h"
#include "VukoScreen.h"
#include "VukoScreenHooks.h"
#include "VukoSelection.h"

namespace {

// Opens short generated WAV files in a running app session and compares what the window shows with
// exact texts. Labels are found by their numeric object name, and a popup menu is flattened into
// one string, so that order, nesting and separators are checked together. Screen changes are
// queued, so a test waits for the worker before it reads a label. Both tests change the global
// configuration, which is why the defaults are set before and after each one.
class Reading : public ::testing::Test {
protected:
    Reading() { VukoConfig_SetDefaults(); }
    ~Reading() override { VukoConfig_SetDefaults(); }

    static std::string Text(int32_t iID)
    {
        // The search covers the widgets of the whole application and stops at the first match, so
        // an ID has to be unique among the labels. "(none)" makes a missing label show up as a
        // readable mismatch.
        for (QWidget *pWidget : QApplication::allWidgets())
            if (auto *pLabel = qobject_cast<QLabel *>(pWidget); pLabel && pLabel->objectName() == QString::number(iID))
                return pLabel->text().toStdString();
        return "(none)";
    }

    /* The items of a menu as "text{submenu}|..."; a separator is "---"
     * when it is a plain line, "--- TEXT" when it carries a label. */
    static std::string Describe(QMenu *pMenu)
    {
        std::string str;
        // Submenus are described by recursion: a menu with a plain line and then "Change volume"
        // holding two items gives "---|Change volume{of channel|of channel-set}".
        for (QAction *pAction : pMenu->actions()) {
            if (!str.empty())
                str += "|";
            if (pAction->isSeparator()) {
                str += pAction->text().isEmpty() ? "---" : "--- " + pAction->text().toStdString();
                continue;
            }
            str += pAction->text().toStdString();
            if (QMenu *pSubmenu = pAction->menu())
                str += "{" + Describe(pSubmenu) + "}";
        }
        return str;
    }

    std::string PopupOn(VukoChannelSet *pSet, VukoChannel *pChannel)
    {
        VukoPopupMenu_Show(pSet, pChannel, Session.Frame()->geometry().center());
        // The result of the wait is not used; the null check below handles a popup that did not
        // appear in time.
        WaitUntil([] { return qobject_cast<QMenu *>(QApplication::activePopupWidget()) != nullptr; });
        auto *pMenu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!pMenu)
            return "(no popup)";
        const std::string str = Describe(pMenu);
        pMenu->close();
        // Waiting until the popup is gone keeps a second call from describing the menu of the
        // first.
        WaitUntil([] { return QApplication::activePopupWidget() == nullptr; });
        return str;
    }

    AppSession Session{{"imp_mmio", "proc_volume", "edit_waveform"}};
};

TEST_F(Reading, EveryTimeFollowsShowTimesAsAndTheSelectionShowsItsEnds)
{
    const std::string strFile = Session.WorkFile("t.wav");
    WriteWav(strFile, 1, 66150); /* 1.5 s at 44100 Hz */
    VukoChannelSet *p = OpenAndWait(strFile);
    ASSERT_NE(p, nullptr);
    VukoChannel *pChannel = p->pChannelListHead;
    // Both ends are inclusive: 44099 - 22050 + 1 = 22050 samples, or 500 msec. The last sample
    // lies at 999.98 msec, which is shown cut to 999.
    CreateRequiredSelectedRegionList(pChannel, 22050, 44099, VUKO_SELECTION_REPLACE);
    VukoRender_QueueRedrawSelection(pChannel);
    CommitSelectedRegionList(pChannel);
    pChannel->i64RequestedPosition = 4410;
    VukoRender_QueueMoveMarker(pChannel);
    WaitForWorker();
    const int32_t iChannel = pChannel->iChannelID;
    struct Case {
        int32_t iFormat;
        const char *pchLength, *pchPosition, *pchSelected;
    } aCases[] = {
        {VUKO_TIME_MSEC, "Length: 1500 msec", "Position: 100 msec",
         "Selected 500 msec in 1 piece(s) from 500 to 999 msec"},
        {VUKO_TIME_HMS, "Length: 0:00:01.500", "Position: 0:00:00.100",
         "Selected 0:00:00.500 in 1 piece(s) from 0:00:00.500 to 0:00:00.999"},
        {VUKO_TIME_SAMPLES, "Length: 66150 samples", "Position: 4410 samples",
         "Selected 22050 samples in 1 piece(s) from 22050 to 44099 samples"},
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pchLength);
        VukoConfiguration.UI_iTimeFormat = c.iFormat;
        VukoScreen_RefreshTimeTexts();
        WaitForWorker();
        EXPECT_EQ(Text(5003), c.pchLength);
        EXPECT_EQ(Text(5400 + iChannel), c.pchPosition);
        EXPECT_EQ(Text(5300 + iChannel), c.pchSelected);
        // Only the start is compared, as the test sets no pointer position.
        EXPECT_EQ(Text(5008).rfind("Pointer is at ", 0), 0u);
    }
}

TEST_F(Reading, PopupSeparatorIsALineAndTestEntriesAppearOnlyOnRequest)
{
    const std::string strFile = Session.WorkFile("m.wav");
    WriteWav(strFile, 1, 1000);
    VukoChannelSet *p = OpenAndWait(strFile);
    ASSERT_NE(p, nullptr);
    const std::string strOff = PopupOn(p, p->pChannelListHead);
    EXPECT_NE(strOff.find("|---|Change volume{of channel|of channel-set}"), std::string::npos) << strOff;
    EXPECT_EQ(strOff.find("Test entries"), std::string::npos) << strOff;
    EXPECT_EQ(strOff.find("special"), std::string::npos) << strOff;

    // The flag has to take effect at the next popup, within the same session.
    VukoConfiguration.UI_bShowTestEntries = 1;
    const std::string strOn = PopupOn(p, p->pChannelListHead);
    EXPECT_NE(strOn.find("Change volume{of channel|of channel-set|special}|Test entries{WriteSample test|"
                         "InsertSample test|DeleteSample test}"),
              std::string::npos)
        << strOn;
}

} // namespace
