// Window-system services under the offscreen Qt platform: message boxes and
// dialogs opened from worker threads, dismissal of modal windows, window
// positions, the file dialog with the plugin list, system values and fonts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "VukoPM.h"
#include "VukoPMQt.h"
#include "VukoPlatform.h"

namespace fs = std::filesystem;

namespace {

/* Calls fnAct with the modal widget as soon as one is open (polled by a
 * timer on the interface thread). */
QPointer<QTimer> WhenModal(std::function<void(QWidget *)> fnAct)
{
    // The timer has no parent and belongs to the thread that calls this, so a call must come from
    // the interface thread, whose event loop delivers the timeouts. It must also come before the
    // modal call it is meant for, since that call blocks.
    auto *pTimer = new QTimer;
    // Both captures are copies, because the closure outlives this function. What fnAct itself
    // captured by reference must still exist when the timer fires.
    QObject::connect(pTimer, &QTimer::timeout, [pTimer, fnAct] {
        if (QWidget *pModal = QApplication::activeModalWidget()) {
            // Stopping comes first because fnAct may process events itself, and another timeout
            // would then run it twice. The timer is deleted later, not here, because it is still
            // emitting the signal and owns the running closure.
            pTimer->stop();
            pTimer->deleteLater();
            fnAct(pModal);
        }
    });
    pTimer->start(5);
    // The returned pointer turns null once the timer has deleted itself, so a caller can delete
    // what it points to whether or not the timer has fired.
    return pTimer;
}

/* Runs the interface thread's event loop until done() holds. */
template <class Done> void ServeUntil(Done done)
{
    // done() is checked between rounds of event processing, so a flag set by another thread is
    // noticed even if no event announces it. A handler that runs a modal loop keeps its round
    // going past the 20 ms, until that loop ends.
    while (!done())
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
}

/* Runs fn on a worker thread while the interface thread keeps serving. */
template <class F> auto OnWorker(F fn)
{
    // The result is value-initialised first and assigned by the worker, so fn must return a type
    // that can be default-constructed and assigned; void does not work.
    decltype(fn()) result{};
    std::atomic<bool> bDone{false};
    // Capturing by reference is sound because the thread is joined before these locals go out of
    // scope. The result is written before the flag, so a set flag means a complete result.
    std::thread worker([&] {
        result = fn();
        bDone = true;
    });
    // Joining straight away would deadlock whenever fn waits for something that the interface
    // thread has to do, such as showing a dialog.
    ServeUntil([&] { return bDone.load(); });
    worker.join();
    return result;
}

// Gives each test its own temporary directory and points the configuration there, so stored
// positions neither leak between tests nor touch the user's profile. Hooks are process-wide and
// are therefore cleared after each test.
class Windows : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer. It
        // returns a pointer into that buffer, which dir_ copies before the string goes away.
        std::string strTemplate = (fs::temp_directory_path() / "vukowin.XXXXXX").string();
        dir_ = mkdtemp(strTemplate.data());
        // Only the parent directory exists at this point. Tests that write the profile themselves
        // create "config" first; the store-and-restore test does not, and so relies on the store
        // to create it.
        setenv("VUKO_CONFIG_DIR", (dir_ / "config").c_str(), 1);
    }
    void TearDown() override
    {
        // A hook left in place would answer the boxes of the next test, and the modal widget its
        // timer waits for would never open.
        VukoSetMessageBoxHook(nullptr);
        VukoSetDialogHook(nullptr);
        // With an error code the removal reports failure without throwing, so cleanup cannot turn
        // a passed test into a failed one.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
};

/* A small dialog with a name field and the two buttons of the New
 * channel-set dialog. */
QDialog *MakeNameDialog(QWidget *pParent)
{
    // The dialog owns its layout and children. With a null parent the caller owns the dialog,
    // which is why some tests hold it in a unique_ptr.
    auto *pDialog = new QDialog(pParent);
    // Object names are the decimal control numbers, and tests find the widgets by them with
    // findChild.
    pDialog->setObjectName("3072");
    auto *pLayout = new QVBoxLayout(pDialog);
    auto *pName = new QLineEdit(pDialog);
    pName->setObjectName("3078");
    auto *pCreate = new QPushButton("C&reate", pDialog);
    pCreate->setObjectName("3073");
    auto *pCancel = new QPushButton("&Cancel", pDialog);
    pCancel->setObjectName("3093");
    pLayout->addWidget(pName);
    pLayout->addWidget(pCreate);
    pLayout->addWidget(pCancel);
    // Each button ends the dialog with its own number, so the run returns 3073 or 3093. Both are
    // nonzero, so Cancel is not reported as Qt's usual Rejected, which is 0.
    QObject::connect(pCreate, &QPushButton::clicked, pDialog, [pDialog] { pDialog->done(3073); });
    QObject::connect(pCancel, &QPushButton::clicked, pDialog, [pDialog] { pDialog->done(3093); });
    return pDialog;
}

} // namespace

// Each case arms a timer that inspects the box and presses a button on the interface thread, while
// the worker blocks in the call. The observations are stored in locals and compared after the
// worker has finished.
TEST_F(Windows, MessageBoxFromWorkerIsModalAndReportsThePressedButton)
{
    struct Case {
        uint32_t flStyle;
        const char *pchPress;
        int32_t iExpected;
        QMessageBox::Icon icon;
    } const cases[] = {
        {VUKO_MB_YESNO | VUKO_MB_QUERY | VUKO_MB_MOVEABLE, "Yes", VUKO_MBID_YES, QMessageBox::Question},
        {VUKO_MB_YESNO | VUKO_MB_WARNING, "No", VUKO_MBID_NO, QMessageBox::Warning},
        {VUKO_MB_OK | VUKO_MB_INFORMATION, "OK", VUKO_MBID_OK, QMessageBox::Information},
        {VUKO_MB_OK | VUKO_MB_ERROR | VUKO_MB_MOVEABLE, "OK", VUKO_MBID_OK, QMessageBox::Critical},
    };
    QWidget owner;
    owner.setObjectName("owner");
    // The call gets the handle of this child, yet the box is expected to have the top-level window
    // as its parent, so the owner must be resolved from child to window.
    auto *pChild = new QWidget(&owner);
    owner.show();
    for (const Case &c : cases) {
        QString strTitle, strText;
        bool bModal = false, bOwned = false;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        int cButtons = 0;
        WhenModal([&](QWidget *pModal) {
            auto *pBox = qobject_cast<QMessageBox *>(pModal);
            // A failed ASSERT leaves only this lambda, not the test, and it compiles here because
            // the lambda returns void.
            ASSERT_TRUE(pBox);
            EXPECT_EQ(pBox->objectName(), "VukoMessageBox");
            bModal = pBox->isModal();
            bOwned = pBox->parentWidget() == &owner;
            strTitle = pBox->windowTitle();
            strText = pBox->text();
            icon = pBox->icon();
            cButtons = static_cast<int>(pBox->buttons().size());
            // The lookup is by object name, not by label, so the box has to name its buttons
            // "Yes", "No" and "OK".
            auto *pButton = pBox->findChild<QAbstractButton *>(c.pchPress);
            ASSERT_TRUE(pButton) << c.pchPress;
            QTest::mouseClick(pButton, Qt::LeftButton);
        });
        const int32_t iResult = OnWorker([&] {
            return VukoMessageBox(VukoHWNDFromWidget(pChild), "There are 2 modified channel-sets.",
                                  "Closing Vuko", c.flStyle);
        });
        EXPECT_EQ(iResult, c.iExpected) << c.pchPress;
        EXPECT_TRUE(bModal);
        EXPECT_TRUE(bOwned);
        EXPECT_EQ(strTitle, "Closing Vuko");
        EXPECT_EQ(strText, "There are 2 modified channel-sets.");
        EXPECT_EQ(icon, c.icon);
        // The YESNO bits decide the count: a style that contains them gives a nonzero value and
        // two buttons, while the OK styles give zero and one button.
        EXPECT_EQ(cButtons, (c.flStyle & VUKO_MB_YESNO) ? 2 : 1);
    }
}

TEST_F(Windows, MessageBoxOnTheInterfaceThreadAndWithoutOwner)
{
    bool bParentless = false;
    // The timer is armed first because the call below blocks this very thread. It can fire only if
    // the message box runs an event loop of its own.
    WhenModal([&](QWidget *pModal) {
        bParentless = pModal->parentWidget() == nullptr;
        QTest::mouseClick(pModal->findChild<QAbstractButton *>("No"), Qt::LeftButton);
    });
    EXPECT_EQ(VukoMessageBox(HWND_DESKTOP, "Sure?", "Deleting Channel-Set", VUKO_MB_YESNO | VUKO_MB_QUERY),
              VUKO_MBID_NO);
    EXPECT_TRUE(bParentless);
}

TEST_F(Windows, MessageBoxHookAnswersInsteadOfTheUser)
{
    // Static storage lets the hook, a lambda without captures, write to these variables.
    static std::string s_strSeen;
    static uint32_t s_flSeen;
    VukoSetMessageBoxHook([](HWND, const char *pchText, const char *pchCaption, uint32_t flStyle) {
        s_strSeen = std::string(pchCaption) + "|" + pchText;
        s_flSeen = flStyle;
        return int32_t(VUKO_MBID_YES);
    });
    // No event loop is served here: the hook runs on the calling thread.
    int32_t iResult = 0;
    // The join blocks the interface thread. If the call passed the box on to that thread without
    // asking the hook, both threads would wait forever.
    std::thread([&] { iResult = VukoMessageBox(HWND_DESKTOP, "Text", "Title", VUKO_MB_YESNO); }).join();
    EXPECT_EQ(iResult, VUKO_MBID_YES);
    EXPECT_EQ(s_strSeen, "Title|Text");
    EXPECT_EQ(s_flSeen, uint32_t(VUKO_MB_YESNO));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// Follows a dialog through its whole run: the factory builds it, the timer types a name and
// presses a button, and the finishing callback reads the name back before the result reaches the
// worker.
TEST_F(Windows, DialogFromWorkerReportsTheButtonThatEndedIt)
{
    struct Case {
        const char *pchButton;
        int32_t iExpected;
    } const cases[] = {{"3073", 3073}, {"3093", 3093}};
    QWidget owner;
    auto *pChild = new QWidget(&owner);
    owner.show();
    for (const Case &c : cases) {
        bool bMadeOnInterface = false, bDoneOnInterface = false, bParented = false, bModal = false;
        QString strName;
        WhenModal([&](QWidget *pModal) {
            EXPECT_EQ(pModal->objectName(), "3072");
            bModal = pModal->isModal();
            // The text goes in before the click, because the click ends the dialog and the
            // finishing callback reads the field after that.
            QTest::keyClicks(pModal->findChild<QLineEdit *>("3078"), "Drums");
            QTest::mouseClick(pModal->findChild<QPushButton *>(c.pchButton), Qt::LeftButton);
        });
        const int32_t iResult = OnWorker([&] {
            return VukoRunDialog(
                VukoHWNDFromWidget(pChild),
                [&](QWidget *pParent) {
                    // Qt widgets may be created and used only on the interface thread, so both
                    // callbacks must run there although a worker made the call.
                    bMadeOnInterface = VukoIsInterfaceThread();
                    // As with the message box, the handle names a child but the factory must
                    // receive its top-level window.
                    bParented = pParent == &owner;
                    return MakeNameDialog(pParent);
                },
                [&](QDialog *pDialog, int32_t) {
                    bDoneOnInterface = VukoIsInterfaceThread();
                    // The dialog must still exist when this callback runs; it is the last chance
                    // to read its fields.
                    strName = pDialog->findChild<QLineEdit *>("3078")->text();
                });
        });
        EXPECT_EQ(iResult, c.iExpected);
        EXPECT_TRUE(bMadeOnInterface);
        EXPECT_TRUE(bDoneOnInterface);
        EXPECT_TRUE(bParented);
        EXPECT_TRUE(bModal);
        EXPECT_EQ(strName, "Drums");
    }
}

TEST_F(Windows, DialogHookDecidesInsteadOfTheUser)
{
    // No timer is armed in this test, so a dialog that really opened would wait forever. The hook
    // receives the finished dialog, and its return value becomes the result.
    VukoSetDialogHook([](QDialog *pDialog) {
        pDialog->findChild<QLineEdit *>("3078")->setText("From hook");
        return int32_t(3073);
    });
    QString strName;
    const int32_t iResult = OnWorker([&] {
        return VukoRunDialog(HWND_DESKTOP, MakeNameDialog, [&](QDialog *pDialog, int32_t) {
            // The finishing callback runs after a hook's answer too, and it sees the text the hook
            // entered.
            strName = pDialog->findChild<QLineEdit *>("3078")->text();
        });
    });
    EXPECT_EQ(iResult, 3073);
    EXPECT_EQ(strName, "From hook");
}

TEST_F(Windows, ExecDialogFromWorkerRunsOnTheInterfaceThread)
{
    // The dialog is built here, on the interface thread, and only its execution is requested by
    // the worker. The unique_ptr keeps ownership, so the run must not delete the dialog.
    std::unique_ptr<QDialog> pDialog(MakeNameDialog(nullptr));
    WhenModal([](QWidget *pModal) { QTest::mouseClick(pModal->findChild<QPushButton *>("3093"), Qt::LeftButton); });
    EXPECT_EQ(OnWorker([&] { return VukoExecDialog(pDialog.get()); }), 3093);
}

TEST_F(Windows, DismissalBeforeAndDuringTheModalLoop)
{
    // Before: the worker's dismissal has been handled before the run starts.
    {
        std::unique_ptr<QDialog> pDialog(MakeNameDialog(nullptr));
        // Joining ensures that the dismissal has been issued, and the event processing that
        // follows lets the interface thread handle it before the dialog is run.
        std::thread([&] { VukoDismissDialog(VukoHWNDFromWidget(pDialog.get()), 7); }).join();
        QApplication::processEvents();
        // Should the run wait after all, end it with a different code.
        QPointer<QTimer> pFailsafe = WhenModal([](QWidget *pModal) { static_cast<QDialog *>(pModal)->done(-1); });
        EXPECT_EQ(VukoExecDialog(pDialog.get()), 7);
        // When the run returns 7 at once, this timer has never fired. Left alive, it would end the
        // dialog of the next block with -1.
        delete pFailsafe.data();
    }
    // During: the dialog runs and a worker dismisses it.
    {
        std::unique_ptr<QDialog> pDialog(MakeNameDialog(nullptr));
        // Declared outside the lambda so that the thread started there can be joined after the
        // run; destroying a joinable std::thread terminates the program.
        std::thread worker;
        WhenModal([&](QWidget *pModal) {
            // The pointer is captured by value because the lambda's parameter is gone once it
            // returns, possibly before the thread reads it.
            worker = std::thread([pModal] { VukoDismissDialog(VukoHWNDFromWidget(pModal), 9); });
        });
        EXPECT_EQ(VukoExecDialog(pDialog.get()), 9);
        worker.join();
        // A later run is not ended by the old dismissal.
        WhenModal([](QWidget *pModal) { QTest::mouseClick(pModal->findChild<QPushButton *>("3073"), Qt::LeftButton); });
        // The same dialog object is run again, so a leftover code 9 would show up here in place of
        // 3073.
        EXPECT_EQ(VukoExecDialog(pDialog.get()), 3073);
    }
    // A dialog destroyed before the dismissal arrives is left alone.
    {
        QDialog *pDialog = MakeNameDialog(nullptr);
        VukoDismissDialog(VukoHWNDFromWidget(pDialog), 3);
        delete pDialog;
        // There is nothing to compare in this block: it passes if handling a dismissal for a
        // deleted dialog, and then for a widget that is no QDialog, does no harm.
        QApplication::processEvents();
        QWidget *pWidget = new QLabel("not a dialog");
        VukoDismissDialog(VukoHWNDFromWidget(pWidget), 3);
        QApplication::processEvents();
        delete pWidget;
    }
}

// Each case stores one widget's place and restores it into a second, fresh widget, so the values
// can come only from the profile.
TEST_F(Windows, PositionsSurviveStoreAndRestoreAndStayOnScreen)
{
    const QRect rectScreen = QGuiApplication::primaryScreen()->virtualGeometry();
    // The width is also used as the right edge, which holds for a screen area that starts at 0.
    // With W = 800, a 300 wide window stored at 700 would reach 1000, so it is moved left to 500,
    // its size unchanged.
    const int W = rectScreen.width();
    struct Case {
        QPoint ptStored;
        QSize size;
        QPoint ptExpected;
    } const cases[] = {
        {{40, 50}, {300, 200}, {40, 50}},
        {{40, -120}, {300, 200}, {40, 0}},                  // top edge above the screen
        {{W - 100, 50}, {300, 200}, {W - 300, 50}},         // right edge beyond the screen
        {{W - 100, -5}, {300, 200}, {W - 300, 0}},          // both
    };
    for (const Case &c : cases) {
        QWidget stored;
        stored.resize(c.size);
        stored.move(c.ptStored);
        VukoStoreWindowPos("Vuko_TestWindowPP", &stored);
        QWidget restored;
        ASSERT_EQ(VukoRestoreWindowPos("Vuko_TestWindowPP", &restored), 1);
        EXPECT_EQ(restored.size(), c.size);
        EXPECT_EQ(restored.pos(), c.ptExpected) << c.ptStored.x() << "," << c.ptStored.y();
    }
    QWidget unknown;
    // A key that was never stored gives 0, the same answer as an unreadable entry.
    EXPECT_EQ(VukoRestoreWindowPos("Vuko_NeverStoredPP", &unknown), 0);

    // Stored in the configuration directory under application "Vuko".
    std::ifstream ini(dir_ / "config" / "Vuko.ini");
    std::string strAll((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
    EXPECT_NE(strAll.find("[Vuko]"), std::string::npos);
    EXPECT_NE(strAll.find("Vuko_TestWindowPP"), std::string::npos);

    // The rule alone, on a shown window.
    QWidget shown;
    shown.resize(200, 100);
    shown.move(W - 50, -40);
    shown.show();
    VukoKeepWindowOnScreen(&shown);
    // The expected place is computed from the frame, not from the 200 pixels of the client area,
    // so any window decoration must fit on the screen as well.
    EXPECT_EQ(shown.frameGeometry().topLeft(), QPoint(W - shown.frameGeometry().width(), 0));
}

namespace {

std::string ReadAll(const fs::path &path)
{
    // A file that cannot be opened yields an empty string, so the searches in the callers then
    // find nothing.
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

// Feeds handwritten profile entries to the restore. The first four numbers are x, y, width and
// height; entries with too few numbers, a non-number, a size of zero or less, or a value beyond 32
// bits are refused with 0.
TEST_F(Windows, StoredPlacesAreClampedToTheAvailableScreenAndNotStoredBack)
{
    const QRect rectAvail = QGuiApplication::primaryScreen()->availableGeometry();
    const int L = rectAvail.left(), T = rectAvail.top();
    const int W = rectAvail.width(), H = rectAvail.height();
    // Size is limited before position: "100 50 99999 200" is cut to the full width W, which leaves
    // only x = L. For a screen of 800 by 600 at 0,0, "100000 100000 300 200" ends up at 500,400,
    // so the whole window is visible.
    struct Case {
        const char *pchStored;
        int iRestored;
        QPoint ptExpected;
        QSize sizeExpected;
    } const cases[] = {
        {"40 50 300 200 0 0 0", 1, {40, 50}, {300, 200}},
        {"0 0 40000 40000 0 0 1", 1, {L, T}, {W, H}},
        {"100 50 99999 200 0 0 0", 1, {L, 50}, {W, 200}},
        {"-40000 -40000 300 200 0 0 0", 1, {L, T}, {300, 200}},
        {"-60 30 300 200 0 0 0", 1, {L, 30}, {300, 200}},
        {"100000 100000 300 200 0 0 0", 1, {L + W - 300, T + H - 200}, {300, 200}},
        {"10 10 300 200 99999 -99999 0", 1, {10, 10}, {300, 200}},
        {"2147483647 2147483647 2147483647 2147483647 2147483647 2147483647 0", 1,
         {L, T}, {W - 256, H - 256}},
        {"0 0 0 200 0 0 0", 0, {}, {}},
        {"0 0 -300 200 0 0 0", 0, {}, {}},
        {"0 0 300 200 0 0", 0, {}, {}},
        {"0 0 300 abc 0 0 0", 0, {}, {}},
        {"0 0 300 2147483648 0 0 0", 0, {}, {}},
    };
    fs::create_directories(dir_ / "config");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pchStored);
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before it is read. Opening it also empties the file, so nothing from the previous case
        // remains.
        std::ofstream(dir_ / "config" / "Vuko.ini")
            << "[Vuko]\nVuko_TestWindowPP=" << c.pchStored << "\n";
        QWidget restored;
        ASSERT_EQ(VukoRestoreWindowPos("Vuko_TestWindowPP", &restored), c.iRestored);
        if (!c.iRestored)
            continue;
        EXPECT_EQ(restored.pos(), c.ptExpected);
        EXPECT_EQ(restored.size(), c.sizeExpected);
        /* What is stored again is the clamped place. */
        restored.setWindowState(Qt::WindowNoState);
        VukoStoreWindowPos("Vuko_TestWindowPP", &restored);
        const std::string strProfile = ReadAll(dir_ / "config" / "Vuko.ini");
        // The search is for a substring, so it catches -40000 as well as 40000.
        EXPECT_EQ(strProfile.find("40000"), std::string::npos) << strProfile;
        EXPECT_EQ(strProfile.find("2147483647"), std::string::npos) << strProfile;
    }
}

TEST_F(Windows, TheProfileKeepsOtherEntriesAndIsNeverReadOrReplacedWhenSpecial)
{
    const fs::path config = dir_ / "config", profile = config / "Vuko.ini";
    fs::create_directories(config);
    /* A profile written by earlier versions (QSettings) reads the same, and
     * its other groups and keys survive a store. */
    std::ofstream(profile) << "[General]\nfoo=bar\n\n[Vuko]\nVuko_OtherPP=1 2 300 200 0 0 0\n"
                              "Vuko_TestWindowPP=40 50 300 200 0 0 0\n\n[Other]\nx=1\n";
    QWidget w;
    ASSERT_EQ(VukoRestoreWindowPos("Vuko_TestWindowPP", &w), 1);
    EXPECT_EQ(w.pos(), QPoint(40, 50));
    // Only the position changes. The size is still the 300 by 200 just restored, which is why the
    // entry is expected to read 60 70 300 200.
    w.move(60, 70);
    VukoStoreWindowPos("Vuko_TestWindowPP", &w);
    VukoStoreWindowPos("Vuko_NewPP", &w);
    const std::string strProfile = ReadAll(profile);
    for (const char *pch : {"[General]\nfoo=bar\n", "Vuko_OtherPP=1 2 300 200 0 0 0\n",
                            "Vuko_TestWindowPP=60 70 300 200 0 0 0\n", "Vuko_NewPP=60 70",
                            "[Other]\nx=1\n"})
        EXPECT_NE(strProfile.find(pch), std::string::npos) << pch << " in\n" << strProfile;
    // Finding the two lines directly after one another shows that the new key was placed at the
    // end of the [Vuko] group, before the next group begins.
    EXPECT_NE(strProfile.find("Vuko_TestWindowPP=60 70 300 200 0 0 0\nVuko_NewPP="), std::string::npos)
        << "a new key joins its group";

    /* Special files in the profile's place: nothing blocks, nothing replaces
     * them (the link stays a link, the node the same node). */
    struct Case {
        const char *pchName;
        std::function<bool(const fs::path &)> fnMake;
    } const cases[] = {
        {"fifo", [](const fs::path &p) { return mkfifo(p.c_str(), 0600) == 0; }},
        {"device", [](const fs::path &p) {
             // Making a device node usually needs privileges. The false result then makes the loop
             // skip the case, not fail it.
             return mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
         }},
    };
    for (const Case &c : cases) {
        for (bool bLink : {false, true}) {
            SCOPED_TRACE(std::string(c.pchName) + (bLink ? " through a link" : ""));
            // Removing a link deletes only the link, and a missing file is no error, so each round
            // starts with the profile's place empty.
            fs::remove(profile);
            const fs::path node = dir_ / (std::string("node-") + c.pchName);
            fs::remove(node);
            if (!c.fnMake(node)) {
                std::cout << "[  SKIPPED ] " << c.pchName << ": cannot make such a node here\n";
                continue;
            }
            if (bLink)
                fs::create_symlink(node, profile);
            else
                fs::rename(node, profile);
            // This is the path of the node itself. Comparing the link instead would not show
            // whether the node behind it was replaced.
            const fs::path real = bLink ? node : profile;
            struct stat stBefore {}, stAfter {};
            ASSERT_EQ(lstat(real.c_str(), &stBefore), 0);
            QWidget probe;
            EXPECT_EQ(VukoRestoreWindowPos("Vuko_TestWindowPP", &probe), 0);
            // The store must leave the node alone too; writing a temporary file and renaming it
            // over the profile would change the checks below.
            VukoStoreWindowPos("Vuko_TestWindowPP", &probe);
            ASSERT_EQ(lstat(real.c_str(), &stAfter), 0);
            // The mode includes the file type, the inode number reveals a node that was deleted
            // and made again, and st_rdev is the device number.
            EXPECT_EQ(stAfter.st_mode, stBefore.st_mode);
            EXPECT_EQ(stAfter.st_ino, stBefore.st_ino);
            EXPECT_EQ(stAfter.st_rdev, stBefore.st_rdev);
            EXPECT_EQ(fs::is_symlink(profile), bLink);
            fs::remove(profile);
            fs::remove(node);
        }
    }

    /* A link to a regular file: the file behind it gets the positions. */
    std::ofstream(dir_ / "elsewhere.ini") << "[Vuko]\n";
    // Every round above, even a skipped one, leaves the profile's place empty; otherwise creating
    // the link would throw.
    fs::create_symlink(dir_ / "elsewhere.ini", profile);
    VukoStoreWindowPos("Vuko_TestWindowPP", &w);
    EXPECT_TRUE(fs::is_symlink(profile));
    EXPECT_NE(ReadAll(dir_ / "elsewhere.ini").find("Vuko_TestWindowPP=60 70"), std::string::npos);
}

TEST_F(Windows, FileDialogReportsFileAndChosenPluginEntry)
{
    fs::create_directory(dir_ / "audio");
    std::ofstream(dir_ / "audio" / "a.wav") << "x";
    std::ofstream(dir_ / "audio" / "b.raw") << "x";
    // Only the addresses matter: they serve as two distinct opaque handles, and the values are
    // never read.
    int aiPlugins[2];
    const std::vector<VukoFileDialogItem> items = {
        {"<Automatic>", nullptr}, {"MMIO Import plugin", &aiPlugins[0]}, {"Raw Import plugin", &aiPlugins[1]}};
    // The directory part also tells the dialog where to look, since the tests type bare names such
    // as "b.raw" and expect a full path under "audio".
    const std::string strPattern = (dir_ / "audio" / "*.*").string();

    struct Case {
        int32_t bSave;
        const char *pchType; // nullptr cancels
        int iChoose;
        const char *pchLabel;
        int32_t iExpected;
    } const cases[] = {
        {0, "b.raw", 2, "Open with", 1},
        {0, "a.wav", 0, "Open with", 1},
        {1, "new.wav", 1, "Save with", 1},
        {0, nullptr, 1, "Open with", 0},
    };
    for (const Case &c : cases) {
        QString strLabel, strTitle;
        QStringList listed;
        int iPreselected = -1;
        WhenModal([&](QWidget *pModal) {
            auto *pDialog = qobject_cast<QFileDialog *>(pModal);
            ASSERT_TRUE(pDialog);
            EXPECT_EQ(pDialog->objectName(), "VukoFileDialog");
            strTitle = pDialog->windowTitle();
            strLabel = pDialog->findChild<QLabel *>("VukoFileDialogPluginLabel")->text();
            auto *pList = pDialog->findChild<QComboBox *>("VukoFileDialogPluginList");
            for (int i = 0; i < pList->count(); ++i)
                listed << pList->itemText(i);
            iPreselected = pList->currentIndex();
            // The choice is made before a possible cancel, so the last case shows that a changed
            // selection alone does not count as success.
            pList->setCurrentIndex(c.iChoose);
            if (!c.pchType) {
                pDialog->reject();
                return;
            }
            // This is the name of the edit field inside Qt's own file dialog; a native dialog
            // would not contain it.
            auto *pName = pDialog->findChild<QLineEdit *>("fileNameEdit");
            pName->clear();
            QTest::keyClicks(pName, c.pchType);
            // QFileDialog declares accept as protected, so it is called through the base class;
            // being virtual, the call still reaches the override.
            static_cast<QDialog *>(pDialog)->accept(); // QFileDialog's own accept checks the name
        });
        std::string strPath = "untouched";
        // The start value is non-null and matches no item. Choosing entry 0, whose handle is null,
        // therefore proves that the pointer was really written.
        void *pChosen = &strPath;
        const int32_t iResult = OnWorker([&] {
            return VukoFileDialog(HWND_DESKTOP, c.bSave, "Open/Import file...", strPattern.c_str(), c.pchLabel,
                                  items, &strPath, &pChosen);
        });
        EXPECT_EQ(iResult, c.iExpected);
        EXPECT_EQ(strTitle, "Open/Import file...");
        EXPECT_EQ(strLabel, c.pchLabel);
        EXPECT_EQ(listed, (QStringList{"<Automatic>", "MMIO Import plugin", "Raw Import plugin"}));
        EXPECT_EQ(iPreselected, 0);
        if (c.iExpected) {
            EXPECT_EQ(strPath, (dir_ / "audio" / c.pchType).string());
            EXPECT_EQ(pChosen, items[static_cast<size_t>(c.iChoose)].pHandle);
        } else {
            EXPECT_EQ(strPath, "untouched");
        }
    }
}

TEST_F(Windows, SystemValuesColoursAndDefaultFont)
{
    QStyle *pStyle = QApplication::style();
    EXPECT_EQ(VukoQuerySysValue(VUKO_SV_CXVSCROLL), pStyle->pixelMetric(QStyle::PM_ScrollBarExtent));
    EXPECT_GT(VukoQuerySysValue(VUKO_SV_CXVSCROLL), 0);
    EXPECT_GT(VukoQuerySysValue(VUKO_SV_CYHSCROLL), 0);
    EXPECT_EQ(VukoQuerySysValue(VUKO_SV_CXSCREEN), QGuiApplication::primaryScreen()->geometry().width());
    EXPECT_EQ(VukoQuerySysValue(VUKO_SV_CYSCREEN), QGuiApplication::primaryScreen()->geometry().height());
    // An index that is not known gives 0.
    EXPECT_EQ(VukoQuerySysValue(12345), 0);

    const QPalette palette = QGuiApplication::palette();
    // QColor::rgb sets the alpha byte, so an opaque grey reads 0xffa0a0a0; the mask reduces it to
    // 0xa0a0a0, the form without alpha that is returned here.
    EXPECT_EQ(VukoQuerySysColor(VUKO_SYSCLR_BUTTONDARK), palette.color(QPalette::Dark).rgb() & 0xffffffu);
    EXPECT_EQ(VukoQuerySysColor(VUKO_SYSCLR_DIALOGBACKGROUND), palette.color(QPalette::Window).rgb() & 0xffffffu);
    EXPECT_NE(VukoQuerySysColor(VUKO_SYSCLR_BUTTONLIGHT), VukoQuerySysColor(VUKO_SYSCLR_BUTTONDARK));

    const QFont font = VukoQueryDefaultFont();
    EXPECT_EQ(font.pointSize(), 8);
    // The height must come from the same font that is returned above, so the two queries cannot
    // drift apart.
    EXPECT_EQ(VukoQueryDefaultFontHeight(), QFontMetrics(font).height());
    EXPECT_GT(VukoQueryDefaultFontHeight(), 0);
    EXPECT_GT(VukoQueryTextWidth("WWWW"), VukoQueryTextWidth("i"));
    EXPECT_GT(VukoQueryTextWidth("i"), 0);
    EXPECT_EQ(VukoQueryTextWidth(""), 0);
    // The same from a worker thread (header texts are measured there too).
    EXPECT_EQ(OnWorker([] { return VukoQueryTextWidth("Channel-set 1"); }), VukoQueryTextWidth("Channel-set 1"));
}

int main(int argc, char **argv)
{
    // Widgets need an existing QApplication, and the thread that creates it becomes Qt's interface
    // thread. It is a local of main, so it outlives all the tests.
    QApplication app(argc, argv);
    // Called on that same thread before any test runs, because the tests call from workers and
    // expect the work to arrive here.
    VukoInitInterfaceThread();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
