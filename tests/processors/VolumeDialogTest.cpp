/* The "Change volume" dialog itself, driven with QTest on the offscreen
 * platform: the percent field's checks, the slider, the maximize box, the
 * stored position, and a run from a worker thread. */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <atomic>
#include <thread>

#include "ProcVolumeIDs.h"
#include "ProcessorHarness.h"
#include "QtTestSupport.h"
#include "VukoChannelSets.h"

namespace {

using Samples = std::vector<VukoSample>;

// Controls are looked up by object name, which is their numeric ID written as text. A control that
// isn't found is reported as a failure, yet null is still returned, because a fatal gtest
// assertion can't be used in a function with a return value. A test that goes on to use the
// pointer would crash.
template <class T> T *Control(QDialog *pDialog, int iID)
{
    T *pControl = pDialog->findChild<T *>(QString::number(iID));
    EXPECT_NE(pControl, nullptr) << "control " << iID;
    return pControl;
}

// Key events and hasFocus() depend on the window being active, so tests that type or tab call this
// before touching a control.
void Activate(QDialog *pDialog)
{
    pDialog->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(pDialog));
}

/* Replaces the field's text as a user would: focus in, select, type. */
void TypeIntoField(QLineEdit *pField, const QString &strText)
{
    pField->setFocus(Qt::TabFocusReason);
    // With the whole text selected, the first typed key replaces it. An empty strText sends no key
    // at all, so the field then keeps what it had.
    pField->selectAll();
    QTest::keyClicks(pField, strText);
}

// The plugin is loaded once for the suite, while SetUp() makes a new one-channel set before each
// test, so changes to samples don't carry over.
class VolumeDialogTest : public EngineTest {
protected:
    static void SetUpTestSuite()
    {
        // Qt widgets need an application object, so it has to exist before the plugin opens a
        // dialog.
        EnsureApplication();
        s_pPlugin = new ProcessorPlugin("proc_volume");
    }
    static void TearDownTestSuite()
    {
        delete s_pPlugin;
        s_pPlugin = nullptr;
    }
    void SetUp() override
    {
        EngineTest::SetUp();
        // A fatal failure in SetUp() keeps gtest from running the test body, which would otherwise
        // work with a plugin that didn't load.
        ASSERT_TRUE(s_pPlugin->Loaded()) << s_pPlugin->Error();
        ASSERT_EQ(s_pPlugin->Initialize(), 1);
        // Small enough that 1000 % stays far inside 32 bits (30000 becomes 300000), so
        // ScaledInput() gets by without clamping.
        m_aIn = {1000, -2000, 30000, 7};
        m_pSet = MakeChannelSet({m_aIn}, Format16(), "Set");
        m_pChannel = ChannelAt(m_pSet, 0);
    }

    // Action() opens the dialog, so DriveNextDialog() has to be called first to have it answered.
    // The tests expect 1 after Ok and 0 after Cancel or a closed window.
    int32_t ChangeChannel()
    {
        VukoPopupMenuContext context = Context(m_pSet, m_pChannel);
        return s_pPlugin->Action(VOLUME_ENTRY_OF_CHANNEL, &context);
    }
    Samples ScaledInput(int64_t i64Percent) const
    {
        Samples aOut;
        // Multiplied in 64 bits before the division, which cuts toward zero: 70 % of 7 is 490 /
        // 100 = 4.
        for (VukoSample s : m_aIn)
            aOut.push_back(static_cast<VukoSample>(int64_t{s} * i64Percent / 100));
        return aOut;
    }

    static ProcessorPlugin *s_pPlugin;
    Samples m_aIn;
    VukoChannelSet *m_pSet = nullptr;
    VukoChannel *m_pChannel = nullptr;
};

ProcessorPlugin *VolumeDialogTest::s_pPlugin = nullptr;

TEST_F(VolumeDialogTest, StartsMaximizingAndTheFieldAcceptsZeroToThousand)
{
    DriveNextDialog("1000", [](QDialog *pDialog) {
        Activate(pDialog);
        EXPECT_EQ(pDialog->windowTitle(), "Change volume");
        EXPECT_EQ(Control<QLabel>(pDialog, VOLUME_CTRL_CHANGING_LABEL)->text(), "Changing volume of");
        EXPECT_EQ(Control<QLabel>(pDialog, VOLUME_CTRL_NAME_LABEL)->text(), "Channel 1 (in Set)");
        auto *pBox = Control<QCheckBox>(pDialog, VOLUME_CTRL_MAXIMIZE);
        auto *pSlider = Control<QSlider>(pDialog, VOLUME_CTRL_SLIDER);
        auto *pField = Control<QLineEdit>(pDialog, VOLUME_CTRL_PERCENT);
        EXPECT_TRUE(pBox->isChecked());
        EXPECT_EQ(pField->text(), "100");
        EXPECT_EQ(pSlider->value(), 100);
        /* 21 increments of 10 % from 0 to 200 %. */
        EXPECT_EQ((pSlider->maximum() - pSlider->minimum()) / pSlider->tickInterval() + 1, 21);
        EXPECT_EQ(pSlider->maximum(), 200);
        // While the maximize box is checked the percent comes from the samples, so the controls
        // for setting it by hand are disabled.
        for (int iID : {VOLUME_CTRL_SLIDER, VOLUME_CTRL_SET_LABEL, VOLUME_CTRL_PERCENT,
                        VOLUME_CTRL_PERCENT_SIGN})
            EXPECT_FALSE(Control<QWidget>(pDialog, iID)->isEnabled()) << iID;

        // The field has to be enabled by this click before the cases below can type into it.
        QTest::mouseClick(pBox, Qt::LeftButton);
        EXPECT_FALSE(pBox->isChecked());
        for (int iID : {VOLUME_CTRL_SLIDER, VOLUME_CTRL_SET_LABEL, VOLUME_CTRL_PERCENT,
                        VOLUME_CTRL_PERCENT_SIGN})
            EXPECT_TRUE(Control<QWidget>(pDialog, iID)->isEnabled()) << iID;

        // The rows build on each other: a refused text brings back the value the row before it
        // left, here 50. Above 200 the field keeps the number while the slider stops at its
        // maximum, so 500 shows as 500 and 200.
        struct Case {
            const char *pchTyped;
            const char *pchField;
            int iSlider;
        } aCases[] = {
            {"50", "50", 50},    {"1001", "50", 50}, {"-1", "50", 50},   {"abc", "50", 50},
            {"", "50", 50},      {"500", "500", 200}, {"1000", "1000", 200}, {"0", "0", 0},
            {"70", "70", 70},
        };
        for (const Case &c : aCases) {
            SCOPED_TRACE(c.pchTyped);
            TypeIntoField(pField, c.pchTyped);
            QTest::keyClick(pField, Qt::Key_Tab);
            // Checked for refused texts too: a refusal puts the old value back but doesn't hold
            // the focus in the field.
            EXPECT_FALSE(pField->hasFocus());
            EXPECT_EQ(pField->text(), c.pchField);
            EXPECT_EQ(pSlider->value(), c.iSlider);
        }
        // The last row left 70 in the field, which is the percent the samples are compared with
        // after the dialog.
        QTest::mouseClick(Control<QPushButton>(pDialog, VOLUME_CTRL_OK), Qt::LeftButton);
    });
    EXPECT_EQ(ChangeChannel(), 1);
    EXPECT_EQ(ChannelSamples(m_pChannel), ScaledInput(70));
}

/* Enter ends the dialog through Ok without the field losing the focus: the
 * range is checked then too. A refused value is named with the range, the
 * last good value comes back and the dialog stays. */
TEST_F(VolumeDialogTest, EnterInTheFieldChecksTheRangeToo)
{
    RecordMessageBoxes();
    std::vector<std::string> aFieldsAfterRefusal;
    DriveNextDialog("1000", [&](QDialog *pDialog) {
        Activate(pDialog);
        QTest::mouseClick(Control<QCheckBox>(pDialog, VOLUME_CTRL_MAXIMIZE), Qt::LeftButton);
        auto *pField = Control<QLineEdit>(pDialog, VOLUME_CTRL_PERCENT);
        // Leaving the field with Tab makes 70 the last good value, the one each refusal below has
        // to restore.
        TypeIntoField(pField, "70");
        QTest::keyClick(pField, Qt::Key_Tab);
        // Above the range, below it, not a number, and one more than the largest 32-bit integer.
        for (const char *pchTyped : {"1500", "-50", "abc", "2147483648"}) {
            TypeIntoField(pField, pchTyped);
            QTest::keyClick(pField, Qt::Key_Return);
            EXPECT_TRUE(pDialog->isVisible()) << pchTyped;
            aFieldsAfterRefusal.push_back(pField->text().toStdString());
        }
        // The upper limit itself is accepted, and Return then ends the dialog without a Tab before
        // it.
        TypeIntoField(pField, "1000");
        QTest::keyClick(pField, Qt::Key_Return);
    });
    EXPECT_EQ(ChangeChannel(), 1);
    EXPECT_EQ(ChannelSamples(m_pChannel), ScaledInput(1000));
    EXPECT_EQ(aFieldsAfterRefusal, std::vector<std::string>(4, "70"));
    const std::vector<ShownMessage> aMessages = TakeMessages();
    // Fatal, because the entries are indexed below.
    ASSERT_EQ(aMessages.size(), 4u);
    EXPECT_EQ(aMessages[0].strCaption, "Change volume");
    EXPECT_EQ(aMessages[0].strText,
              "The volume must be a whole number from 0 to 1000 %.\n\"1500\" is not taken.");
    EXPECT_EQ(aMessages[1].strText,
              "The volume must be a whole number from 0 to 1000 %.\n\"-50\" is not taken.");
}

TEST_F(VolumeDialogTest, SliderMovesRewriteTheField)
{
    DriveNextDialog("1000", [](QDialog *pDialog) {
        Activate(pDialog);
        QTest::mouseClick(Control<QCheckBox>(pDialog, VOLUME_CTRL_MAXIMIZE), Qt::LeftButton);
        auto *pSlider = Control<QSlider>(pDialog, VOLUME_CTRL_SLIDER);
        auto *pField = Control<QLineEdit>(pDialog, VOLUME_CTRL_PERCENT);
        pSlider->setFocus(Qt::TabFocusReason);
        // The keys act one after another from the initial 100: one step to the right is 10 %, End
        // goes to 200 and Home to 0, and two more steps leave 20 for the Ok.
        struct Step {
            Qt::Key key;
            const char *pchField;
        } aSteps[] = {{Qt::Key_Right, "110"}, {Qt::Key_End, "200"}, {Qt::Key_Home, "0"},
                      {Qt::Key_Right, "10"}, {Qt::Key_Right, "20"}};
        for (const Step &step : aSteps) {
            QTest::keyClick(pSlider, step.key);
            EXPECT_EQ(pField->text(), step.pchField);
        }
        QTest::mouseClick(Control<QPushButton>(pDialog, VOLUME_CTRL_OK), Qt::LeftButton);
    });
    EXPECT_EQ(ChangeChannel(), 1);
    EXPECT_EQ(ChannelSamples(m_pChannel), ScaledInput(20));
}

TEST_F(VolumeDialogTest, CancelAndCloseChangeNothing)
{
    for (bool bClose : {false, true}) {
        SCOPED_TRACE(bClose ? "closed" : "cancel button");
        DriveNextDialog("1000", [bClose](QDialog *pDialog) {
            // setText() also works on the field while it is disabled. With 50 % and no maximizing,
            // a run that wrongly went ahead would turn 1000 into 500 and be noticed.
            Control<QLineEdit>(pDialog, VOLUME_CTRL_PERCENT)->setText("50");
            Control<QCheckBox>(pDialog, VOLUME_CTRL_MAXIMIZE)->setChecked(false);
            if (bClose)
                pDialog->close();
            else
                QTest::mouseClick(Control<QPushButton>(pDialog, VOLUME_CTRL_CANCEL), Qt::LeftButton);
        });
        EXPECT_EQ(ChangeChannel(), 0);
        EXPECT_EQ(ChannelSamples(m_pChannel), m_aIn);
    }
}

TEST_F(VolumeDialogTest, PositionAndSizeAreKeptBetweenRuns)
{
    const QPoint ptMoved(140, 90);
    const QSize sizeResized(420, 260);
    DriveNextDialog("1000", [&](QDialog *pDialog) {
        pDialog->resize(sizeResized);
        pDialog->move(ptMoved);
        // Cancelled on purpose: the geometry has to be kept even when the volume isn't changed.
        QTest::mouseClick(Control<QPushButton>(pDialog, VOLUME_CTRL_CANCEL), Qt::LeftButton);
    });
    EXPECT_EQ(ChangeChannel(), 0);
    QPoint ptSeen;
    QSize sizeSeen;
    DriveNextDialog("1000", [&](QDialog *pDialog) {
        // move() places the window including its frame, so the frame's corner is compared and not
        // that of the client area.
        ptSeen = pDialog->frameGeometry().topLeft();
        sizeSeen = pDialog->size();
        QTest::mouseClick(Control<QPushButton>(pDialog, VOLUME_CTRL_CANCEL), Qt::LeftButton);
    });
    EXPECT_EQ(ChangeChannel(), 0);
    EXPECT_EQ(ptSeen, ptMoved);
    EXPECT_EQ(sizeSeen, sizeResized);
}

/* The worker holds the channel-set list lock while the dialog is open on
 * the interface thread. */
TEST_F(VolumeDialogTest, RunsFromTheWorkerThread)
{
    // The peak is 2^29, which leaves room for 399 %. The second sample shows the cut toward zero:
    // -5 * 399 / 100 = -19.
    VukoChannelSet *pSet = MakeChannelSet({{536870912, -5}}, Format16(), "Worker");

    DriveNextDialog("1000", [](QDialog *pDialog) {
        // Without a channel in the context the label shows the set's name alone.
        EXPECT_EQ(Control<QLabel>(pDialog, VOLUME_CTRL_NAME_LABEL)->text(), "Worker");
        QTest::mouseClick(Control<QPushButton>(pDialog, VOLUME_CTRL_OK), Qt::LeftButton);
    });
    // This thread has to keep handling events while the worker waits for the dialog. Joining the
    // worker at once would block both.
    QEventLoop loop;
    std::atomic<int32_t> iResult{-1};
    std::thread worker([&] {
        VukoPopupMenuContext context = Context(pSet, nullptr);
        iResult = s_pPlugin->Action(VOLUME_ENTRY_OF_CHANNELSET, &context);
        // Queued, so the quit is handled by the loop's own thread. Should the worker finish before
        // exec() starts, the event waits for the loop and isn't lost.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    EXPECT_EQ(iResult.load(), 1);
    /* Maximized: 2147483647 * 100 / 536870912 = 399 %. */
    EXPECT_EQ(ChannelSamples(ChannelAt(pSet, 0)),
              (Samples{static_cast<VukoSample>(int64_t{536870912} * 399 / 100), -19}));
}

} // namespace
