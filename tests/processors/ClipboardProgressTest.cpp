/* The clipboard's progress window on the offscreen platform: an operation
 * runs on a worker thread while the test's main thread is the interface
 * thread. */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ProcClipboardIDs.h"
#include "ProcessorHarness.h"
#include "QtTestSupport.h"
#include "VukoPMQt.h"

namespace {

/* Holds the operation inside InsertSamples until released. */
struct InsertGate {
    std::mutex mtx;
    std::condition_variable cv;
    bool bEntered = false;
    bool bOpen = false;

    void Reset()
    {
        std::lock_guard<std::mutex> lk(mtx);
        bEntered = bOpen = false;
    }
    void Open()
    {
        std::lock_guard<std::mutex> lk(mtx);
        bOpen = true;
        cv.notify_all();
    }
    bool Entered()
    {
        std::lock_guard<std::mutex> lk(mtx);
        return bEntered;
    }
};
InsertGate g_Gate;

void WaitAtGate()
{
    std::unique_lock<std::mutex> lk(g_Gate.mtx);
    g_Gate.bEntered = true;
    g_Gate.cv.wait(lk, [] { return g_Gate.bOpen; });
}

QDialog *ProgressWindow()
{
    for (QWidget *pWidget : QApplication::topLevelWidgets())
        if (pWidget->objectName() == QString::number(CLIPBOARD_PROGRESS_DLG))
            return qobject_cast<QDialog *>(pWidget);
    return nullptr;
}

/* Counts the progress window's show events and the owner's enable
 * changes. */
class ShowCounter : public QObject {
public:
    int iShown = 0;
    int iEnabledChanges = 0;
    QObject *pOwner = nullptr;

protected:
    bool eventFilter(QObject *pObject, QEvent *pEvent) override
    {
        if (pEvent->type() == QEvent::Show &&
            pObject->objectName() == QString::number(CLIPBOARD_PROGRESS_DLG))
            iShown++;
        if (pEvent->type() == QEvent::EnabledChange && pObject == pOwner)
            iEnabledChanges++;
        return false;
    }
};

template <class Pred> void ProcessEventsUntil(Pred pred)
{
    while (!pred())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

class ClipboardProgressTest : public EngineTest {
protected:
    static void SetUpTestSuite()
    {
        EnsureApplication();
        s_pPlugin = new ProcessorPlugin("proc_clipboard");
    }
    static void TearDownTestSuite()
    {
        delete s_pPlugin;
        s_pPlugin = nullptr;
    }
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_TRUE(s_pPlugin->Loaded()) << s_pPlugin->Error();
        ASSERT_EQ(s_pPlugin->Initialize(), 1);
        m_pSet = MakeChannelSet({Ramp(100, 0)});
        VukoPopupMenuContext context = Context(m_pSet, ChannelAt(m_pSet, 0));
        ASSERT_EQ(s_pPlugin->Action(CLIPBOARD_ENTRY_COPY_WHOLE_CHANNEL, &context), 1);
        g_Gate.Reset();
        g_Spy.pfnBeforeInsert = WaitAtGate;
        m_owner.resize(400, 300);
        m_owner.show();
        m_shows.pOwner = &m_owner;
        qApp->installEventFilter(&m_shows);
    }
    void TearDown() override
    {
        qApp->removeEventFilter(&m_shows);
        g_Spy.pfnBeforeInsert = nullptr;
        EngineTest::TearDown();
    }

    /* A paste on a worker thread, as the worker runs popup actions. */
    std::thread StartPaste()
    {
        return std::thread([this] {
            VukoPopupMenuContext context = Context(m_pSet, ChannelAt(m_pSet, 0));
            m_iResult = s_pPlugin->Action(CLIPBOARD_ENTRY_PASTE, &context,
                                          VukoHWNDFromWidget(&m_owner));
            m_bDone = true;
        });
    }

    static ProcessorPlugin *s_pPlugin;
    VukoChannelSet *m_pSet = nullptr;
    QWidget m_owner;
    ShowCounter m_shows;
    std::atomic<int32_t> m_iResult{-1};
    std::atomic<bool> m_bDone{false};
};

ProcessorPlugin *ClipboardProgressTest::s_pPlugin = nullptr;

TEST_F(ClipboardProgressTest, LongOperationShowsTheWindowAndDisablesTheOwner)
{
    std::thread worker = StartPaste();
    ProcessEventsUntil([] {
        QDialog *pWindow = ProgressWindow();
        return pWindow && pWindow->isVisible();
    });
    QDialog *pWindow = ProgressWindow();
    EXPECT_FALSE(m_owner.isEnabled());
    EXPECT_TRUE(pWindow->isEnabled());
    EXPECT_EQ(pWindow->windowTitle(), "Clipboard Plugin");
    EXPECT_EQ(pWindow->findChild<QLabel *>(QString::number(CLIPBOARD_PROGRESS_TEXT))->text(),
              "Working, please wait...");
    auto *pDots = pWindow->findChild<QLabel *>(QString::number(CLIPBOARD_PROGRESS_DOTS));
    /* Four dots and 24 blanks, turned one place to the right per tick. */
    const QString strStart = "....                        ";
    QString strBefore = pDots->text();
    EXPECT_NE((strStart + strStart).indexOf(strBefore), -1) << strBefore.toStdString();
    ProcessEventsUntil([&] { return pDots->text() != strBefore; });
    EXPECT_EQ(pDots->text(), strBefore.right(1) + strBefore.left(strBefore.size() - 1));

    /* Neither the keyboard nor the close button dismisses it. */
    QTest::keyClick(pWindow, Qt::Key_Escape);
    pWindow->close();
    EXPECT_TRUE(pWindow->isVisible());
    EXPECT_TRUE(g_Gate.Entered());
    EXPECT_FALSE(m_bDone.load());

    g_Gate.Open();
    ProcessEventsUntil([&] { return m_bDone.load() && !ProgressWindow() && m_owner.isEnabled(); });
    worker.join();
    EXPECT_EQ(m_iResult.load(), 1);
    EXPECT_EQ(ChannelAt(m_pSet, 0)->i64Length, 200);
}

/* An operation that ends before the interface thread gets to its start
 * request: start and stop then run back to back, so the owner is disabled
 * and enabled again and the window never shows. */
TEST_F(ClipboardProgressTest, ShortOperationNeverShowsTheWindow)
{
    g_Spy.pfnBeforeInsert = nullptr;
    std::thread worker = StartPaste();
    worker.join();
    ProcessEventsUntil([&] { return m_shows.iEnabledChanges == 2; });
    EXPECT_TRUE(m_owner.isEnabled());
    EXPECT_EQ(ProgressWindow(), nullptr);
    EXPECT_EQ(m_shows.iShown, 0);
    EXPECT_EQ(m_iResult.load(), 1);
}

} // namespace
