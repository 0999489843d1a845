/* The application session of the GUI tests and their drivers. */
#include "AppTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "VukoChannelSets.h"
#include "VukoCommands.h"
#include "VukoConfig.h"
#include "VukoFrameRegulation.h"
#include "VukoMainWindow.h"
#include "VukoMemory.h"
#include "VukoPMQt.h"
#include "VukoPlugins.h"
#include "VukoPopupMenu.h"
#include "VukoScreen.h"
#include "VukoScreenHooks.h"
#include "VukoWorker.h"

/* ---- message boxes ---------------------------------------------------------- */

namespace {

// Guards the three variables below, since a box can be shown on another thread than the one that
// reads the record.
std::mutex mtxBoxes;
std::vector<RecordedBox> aBoxes;
std::map<std::string, int32_t> BoxAnswers;
std::function<void(const RecordedBox &)> fnBoxSeen;

// The hook behind AnswerMessageBoxes(). The box is recorded only after the callback has returned,
// so a callback that calls TakeBoxes() gets the earlier boxes but not its own.
int32_t AnswerBox(HWND, const char *pchText, const char *pchCaption, uint32_t flStyle)
{
    const RecordedBox Box{pchText ? pchText : "", pchCaption ? pchCaption : "", flStyle};
    std::function<void(const RecordedBox &)> fn;
    {
        std::lock_guard<std::mutex> lk(mtxBoxes);
        // Copied under the lock and called without it: the mutex is not recursive, so a callback
        // that used OnMessageBox() or TakeBoxes() would otherwise block itself.
        fn = fnBoxSeen;
    }
    if (fn)
        fn(Box);
    std::lock_guard<std::mutex> lk(mtxBoxes);
    const std::string &strCaption = Box.strCaption;
    aBoxes.push_back(Box);
    // The comparison looks at the low four bits only, so flags higher up do not disturb it. A box
    // of another kind gets OK even when its caption is listed.
    if ((flStyle & 0x000f) != VUKO_MB_YESNO)
        return VUKO_MBID_OK;
    auto it = BoxAnswers.find(strCaption);
    return it == BoxAnswers.end() ? VUKO_MBID_YES : it->second;
}

} // namespace

// Starts afresh: old records and old answers go, while a callback set with OnMessageBox() stays.
void AnswerMessageBoxes(const std::map<std::string, int32_t> &Answers)
{
    std::lock_guard<std::mutex> lk(mtxBoxes);
    aBoxes.clear();
    BoxAnswers = Answers;
    VukoSetMessageBoxHook(AnswerBox);
}

void OnMessageBox(std::function<void(const RecordedBox &Box)> fn)
{
    std::lock_guard<std::mutex> lk(mtxBoxes);
    fnBoxSeen = std::move(fn);
}

// Empties the record while taking it, under one lock, so each box is handed out exactly once.
std::vector<RecordedBox> TakeBoxes()
{
    std::lock_guard<std::mutex> lk(mtxBoxes);
    std::vector<RecordedBox> a;
    a.swap(aBoxes);
    return a;
}

// Drains the same record as TakeBoxes(); captions and styles are dropped with it.
std::vector<std::string> TakeBoxTexts()
{
    std::vector<std::string> a;
    for (const RecordedBox &Box : TakeBoxes())
        a.push_back(Box.strText);
    return a;
}

// The condition is tested first, so one that already holds costs no event round. It runs on the
// calling thread between the rounds, never inside processEvents() of this loop.
bool WaitUntil(const std::function<bool()> &fn, int iGuardMs)
{
    QElapsedTimer Timer;
    Timer.start();
    while (!fn()) {
        // One last test after the time is up, because the latest event round may have made the
        // condition true.
        if (Timer.elapsed() > iGuardMs)
            return fn();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

/* ---- modal dialogs ------------------------------------------------------------ */

struct ModalScript::State {
    std::vector<std::function<void(QWidget *)>> aSteps;
    // QPointers turn null when their widget is destroyed, so a later dialog at the same address is
    // not taken for a handled one.
    std::vector<QPointer<QWidget>> aHandled;
    // Index of the next step, and so also the number of steps handed out.
    size_t iNext = 0;
    QTimer Timer;
};

// A modal widget blocks the caller in its own event loop, so the steps are driven by a timer that
// this inner loop serves. Every 5 ms it looks for an active modal widget that has had no step yet.
ModalScript::ModalScript(std::vector<std::function<void(QWidget *pModal)>> aSteps)
    : m_pState(std::make_shared<State>())
{
    m_pState->aSteps = std::move(aSteps);
    // The timer belongs to the state; a shared pointer in its slot would make the state own itself
    // and never be freed.
    std::weak_ptr<State> pWeak = m_pState;
    m_pState->Timer.setInterval(5);
    QObject::connect(&m_pState->Timer, &QTimer::timeout, [pWeak] {
        std::shared_ptr<State> pState = pWeak.lock();
        if (!pState || pState->iNext >= pState->aSteps.size())
            return;
        QWidget *pModal = QApplication::activeModalWidget();
        // Not shown yet: a later tick tries again.
        if (!pModal || !pModal->isVisible())
            return;
        // A widget gets one step at most. If step 0 presses a button in a dialog and that opens a
        // message box, the ticks in between skip the dialog and step 1 goes to the box.
        for (const QPointer<QWidget> &p : pState->aHandled)
            if (p == pModal)
                return;
        // Marked and counted before the step runs, since ticks continue while a step blocks in a
        // nested dialog.
        pState->aHandled.emplace_back(pModal);
        auto Step = pState->aSteps[pState->iNext++];
        /* Run outside this timer's slot: a step that opens another modal
         * widget blocks in it, and a timer does not fire inside its own slot. */
        QPointer<QWidget> pTarget(pModal);
        // The widget is the context object, so the call is dropped if the widget is destroyed
        // first. The step is captured as a copy and does not need the state any more.
        QTimer::singleShot(0, pModal, [Step, pTarget] {
            if (pTarget)
                Step(pTarget);
        });
    });
    m_pState->Timer.start();
}

ModalScript::~ModalScript() { m_pState->Timer.stop(); }

// A step counts from the moment it is queued, so one that is still blocked in a nested dialog is
// included.
size_t ModalScript::StepsRun() const { return m_pState->iNext; }

// Paths and item text are captured by value, but paItems and pstrTitle are plain pointers: what
// they point to must live until the step has run. The final accept() goes through QDialog because
// QFileDialog declares its override protected.
std::function<void(QWidget *)> FileDialogStep(const std::string &strPath,
                                              const std::string &strPluginItem,
                                              std::vector<std::string> *paItems,
                                              std::string *pstrTitle)
{
    return [=](QWidget *pModal) {
        auto *pDialog = qobject_cast<QFileDialog *>(pModal);
        ASSERT_NE(pDialog, nullptr) << "expected the file dialog";
        if (pstrTitle)
            *pstrTitle = pDialog->windowTitle().toStdString();
        auto *pList = pDialog->findChild<QComboBox *>("VukoFileDialogPluginList");
        ASSERT_NE(pList, nullptr);
        if (paItems) {
            paItems->clear();
            for (int i = 0; i < pList->count(); i++)
                paItems->push_back(pList->itemText(i).toStdString());
        }
        // A text that is not in the list gives index -1, which leaves the list without a
        // selection.
        if (!strPluginItem.empty())
            pList->setCurrentIndex(pList->findText(QString::fromStdString(strPluginItem)));
        // The object name that Qt's own file dialog gives its name field; a native dialog has no
        // such child.
        auto *pName = pDialog->findChild<QLineEdit *>("fileNameEdit");
        ASSERT_NE(pName, nullptr);
        pName->setText(QString::fromStdString(strPath));
        /* The file dialog's checks of the name run as for its OK button. */
        static_cast<QDialog *>(pDialog)->accept();
    };
}

// The title is read before the dialog closes. A modal widget that is no QDialog has its title
// stored but stays open.
std::function<void(QWidget *)> RejectStep(std::string *pstrTitle)
{
    return [=](QWidget *pModal) {
        if (pstrTitle)
            *pstrTitle = pModal->windowTitle().toStdString();
        if (auto *pDialog = qobject_cast<QDialog *>(pModal))
            pDialog->reject();
    };
}

/* ---- the session ------------------------------------------------------------------- */

AppSession::AppSession(const std::vector<std::string> &aPluginNames, bool bWaitForPlugins)
{
    EnsureQtApplication();
    // Both variables have to be set before the modules start, as VukoConfig_Load() runs below; the
    // last argument replaces values inherited from the environment.
    setenv("VUKO_CONFIG_DIR", m_Config.Path().c_str(), 1);
    setenv("VUKO_DATA_DIR", VUKO_BUILD_DIR "/Data", 1);
    std::vector<std::pair<std::string, std::string>> aLibraries;
    for (const std::string &strName : aPluginNames) {
        // "exp_raw" is copied from the build's plugins as "exp_raw.so"; "/a/b/other.so" is copied
        // from that path as "other.so".
        const size_t iSlash = strName.rfind('/');
        if (iSlash == std::string::npos)
            aLibraries.emplace_back(RealPluginPath(strName.c_str()), strName + ".so");
        else
            aLibraries.emplace_back(strName, strName.substr(iSlash + 1));
    }
    CopyLibraries(m_Plugins.Path(), aLibraries);
    AnswerMessageBoxes();

    /* As the program starts. */
    VukoInitInterfaceThread();
    VukoMemory_Initialize();
    VukoConfig_Load();
    VukoFrameRegulation_Initialize();
    VukoPlugins_Initialize();
    VukoChannelSets_Initialize();
    Initialize_Screen();
    VukoWorker_Initialize();
    Initialize_PopupMenu();
    // Set before the start-up of the window asks for the loading, so that the plugins come from
    // the session's own copies.
    VukoMainWindow_SetPluginDirectory(m_Plugins.Path());
    VukoMainWindow_Create();
    VukoMainWindow_PostStartUp();
    // WaitUntil() keeps the events served during the loading; a caller that passes false has to do
    // that itself.
    if (bWaitForPlugins)
        WaitUntil([] { return VukoMainWindow_PluginsLoaded() != 0; });
}

// The default answers come back first, so that a "No" chosen by a test does not decide how the
// closing goes.
AppSession::~AppSession()
{
    /* As the program ends: through the quit message of a closed window. */
    AnswerMessageBoxes();
    // Returns at once when the test itself has already ended the loop.
    RunUntilQuit();
    VukoMainWindow_Destroy();
    VukoPlugins_PrepareAllForShutdown();
    // From here the modules go in the reverse order of their initialization, with the memory last.
    Uninitialize_PopupMenu();
    VukoWorker_Uninitialize();
    Uninitialize_Screen();
    VukoChannelSets_Uninitialize();
    VukoPlugins_Uninitialize();
    VukoFrameRegulation_Uninitialize();
    // The hooks are removed only now, so boxes shown during the shutdown are still answered.
    VukoSetMessageBoxHook(nullptr);
    OnMessageBox(nullptr);
    VukoSetDialogHook(nullptr);
    VukoMemory_Uninitialize();
}

QWidget *AppSession::Frame() const { return VukoMainWindow_QueryFrameWidget(); }

HWND AppSession::Client() const { return VukoMainWindow_QueryClient(); }

// Actions carry their id in decimal as object name: id 120 is found as "120". A handler that opens
// a modal dialog blocks in trigger(), so its ModalScript must exist before this call.
void AppSession::TriggerMenu(int32_t iID) const
{
    QAction *pAction = Frame()->findChild<QAction *>(QString::number(iID));
    ASSERT_NE(pAction, nullptr) << "menu item " << iID;
    pAction->trigger();
}

bool AppSession::RunUntilQuit()
{
    // The loop ends only once per session; later calls, the destructor's included, just report it.
    if (m_bQuit)
        return true;
    QTimer Guard;
    Guard.setSingleShot(true);
    // Exit code 1 tells the 60 second guard from the normal quit, which gives 0.
    QObject::connect(&Guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    Guard.start(60000);
    // Queued, so that the close happens inside exec() and its quit message has a loop to end.
    QTimer::singleShot(0, Frame(), [this] {
        if (Frame())
            Frame()->close();
    });
    // After a guard exit this stays false, and the next call tries to close the window again.
    m_bQuit = QCoreApplication::exec() == 0;
    Guard.stop();
    return m_bQuit;
}

/* ---- engine look-ups ------------------------------------------------------------------ */

namespace {

/* The test thread is the interface thread: it only tries the list lock. */
void LockListServingEvents(void)
{
    // Blocking here would stop the events that the lock's holder may be waiting for.
    WaitUntil([] { return VukoChannelSets_TryLockList() != 0; });
}

} // namespace

int32_t CountChannelSets()
{
    LockListServingEvents();
    int32_t n = 0;
    for (VukoChannelSet *p = pChannelSetListHead; p; p = p->pNext)
        n++;
    VukoChannelSets_UnlockList();
    return n;
}

// The lock is released before the return, so the pointer is good only as long as nothing removes
// the channel-set.
VukoChannelSet *FindChannelSet(const std::string &strFileName)
{
    LockListServingEvents();
    VukoChannelSet *pFound = VukoChannelSets_FindByFileName(strFileName.c_str());
    VukoChannelSets_UnlockList();
    return pFound;
}

void WaitForWorker()
{
    // The first pass finishes the queued jobs, and the events after it let the windows ask for
    // renderings; the second pass waits for those.
    for (int iPass = 0; iPass < 2; iPass++) {
        std::atomic<bool> bDone{false};
        // The worker's wait blocks, so it runs on a helper thread while this one serves events.
        // The join keeps bDone alive until the helper has finished.
        std::thread Waiter([&bDone] {
            VukoWorker_WaitForQueuedJobs();
            bDone = true;
        });
        WaitUntil([&] { return bDone.load(); });
        Waiter.join();
        QCoreApplication::processEvents();
    }
}

VukoChannelSet *OpenAndWait(const std::string &strFileName)
{
    VukoCommands_OpenFile(VukoMainWindow_QueryClient(), strFileName.c_str());
    WaitForWorker();
    return FindChannelSet(strFileName);
}

/* ---- fixtures ---------------------------------------------------------------------------- */

namespace {

// Low byte first on any host: 0x1234 becomes 34 12. Bits above the sixteenth are dropped.
void Put16(std::vector<uint8_t> &ab, uint32_t v)
{
    ab.push_back(static_cast<uint8_t>(v));
    ab.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t> &ab, uint32_t v)
{
    Put16(ab, v & 0xffff);
    Put16(ab, v >> 16);
}

} // namespace

void WriteWav(const std::string &strPath, int32_t iChannels, int32_t iFrames)
{
    const uint32_t ulData = static_cast<uint32_t>(iChannels * iFrames * 2);
    std::vector<uint8_t> ab = {'R', 'I', 'F', 'F'};
    // The RIFF size leaves out its own first 8 bytes, so the 44 header bytes count as 36. Two
    // channels of 100 frames give 400 data bytes and the size 436.
    Put32(ab, 36 + ulData);
    for (char c : std::string("WAVEfmt "))
        ab.push_back(static_cast<uint8_t>(c));
    Put32(ab, 16);
    Put16(ab, 1);
    Put16(ab, static_cast<uint32_t>(iChannels));
    Put32(ab, 44100);
    // Bytes per second, then bytes per frame: 176400 and 4 for two channels.
    Put32(ab, static_cast<uint32_t>(44100 * iChannels * 2));
    Put16(ab, static_cast<uint32_t>(iChannels * 2));
    Put16(ab, 16);
    for (char c : std::string("data"))
        ab.push_back(static_cast<uint8_t>(c));
    Put32(ab, ulData);
    // Frame 3 of channel 1 holds 3 * 7 + 1000 = 1021. The mask keeps samples from 0 to 32767, so
    // frame 4682 of channel 0 wraps from 32774 to 6.
    for (int32_t i = 0; i < iFrames; i++)
        for (int32_t c = 0; c < iChannels; c++)
            Put16(ab, static_cast<uint32_t>((i * 7 + c * 1000) & 0x7fff));
    WriteBytes(strPath, ab);
}

std::vector<uint8_t> SolidBmp(int32_t iWidth, int32_t iHeight, uint32_t ulRGB)
{
    // BMP rows fill whole groups of 4 bytes: a width of 5 needs 15 bytes and takes 16, a width of
    // 4 takes exactly 12.
    const uint32_t ulRowBytes = static_cast<uint32_t>((iWidth * 3 + 3) / 4 * 4);
    const uint32_t ulPixels = ulRowBytes * static_cast<uint32_t>(iHeight);
    std::vector<uint8_t> ab = {'B', 'M'};
    // 54 is the 14-byte file header plus the 40-byte information header, and so also the offset of
    // the pixels below.
    Put32(ab, 54 + ulPixels);
    Put32(ab, 0);
    Put32(ab, 54);
    Put32(ab, 40);
    Put32(ab, static_cast<uint32_t>(iWidth));
    Put32(ab, static_cast<uint32_t>(iHeight));
    Put16(ab, 1);
    Put16(ab, 24);
    Put32(ab, 0);
    Put32(ab, ulPixels);
    Put32(ab, 2835);
    Put32(ab, 2835);
    Put32(ab, 0);
    Put32(ab, 0);
    for (int32_t y = 0; y < iHeight; y++) {
        for (int32_t x = 0; x < iWidth; x++) {
            // Pixels are stored blue, green, red: 0x112233 is written as 33 22 11.
            ab.push_back(static_cast<uint8_t>(ulRGB));
            ab.push_back(static_cast<uint8_t>(ulRGB >> 8));
            ab.push_back(static_cast<uint8_t>(ulRGB >> 16));
        }
        for (uint32_t i = static_cast<uint32_t>(iWidth) * 3; i < ulRowBytes; i++)
            ab.push_back(0);
    }
    return ab;
}

// 16 filler bytes, the frame count, all sizes, then all frames in the same order. With frames of
// 100 and 200 bytes the first starts at 16 + 4 + 8 = 28 and the file has 328 bytes.
std::vector<uint8_t> LogoFile(const std::vector<std::vector<uint8_t>> &aFrames)
{
    std::vector<uint8_t> ab(16, 'h');
    Put32(ab, static_cast<uint32_t>(aFrames.size()));
    for (const auto &abFrame : aFrames)
        Put32(ab, static_cast<uint32_t>(abFrame.size()));
    for (const auto &abFrame : aFrames)
        ab.insert(ab.end(), abFrame.begin(), abFrame.end());
    return ab;
}
