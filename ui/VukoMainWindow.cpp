/* The main window: frame, menu bar, vertical scroll bar and client window,
 * the loading of the plugins behind the "Loading Plugins..." dialog, the
 * menu commands and the quit sequence. */
#include "VukoMainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <stdlib.h>

#include <algorithm>
#include <atomic>

#include <thread>

#include "VukoChannelSets.h"
#include "VukoCloseChannelSet.h"
#include "VukoCommands.h"
#include "VukoConfigDialog.h"
#include "VukoEditMenu.h"
#include "VukoHelpers.h"
#include "VukoListLock.h"
#include "VukoLog.h"
#include "VukoLogo.h"
#include "VukoPMQt.h"
#include "VukoPlugins.h"
#include "VukoPopupMenu.h"
#include "VukoRecentFiles.h"
#include "VukoRecoveryDialog.h"
#include "VukoSafeSave.h"
#include "VukoScreen.h"
#include "VukoVersion.h"
#include "VukoWidgetIds.h"
#include "VukoWorker.h"

// Builds the program's window on the interface thread and carries it from start-up to exit.
// Creation makes the widgets and installs the hooks; a posted message then loads the plugins on a
// second thread while a modal dialog runs, and after that the waiting files are opened. Menu
// clicks arrive as numbers in one dispatcher. A close request may ask about modified channel-sets,
// then posts the quit step, which drains the worker, uninitialises the plugins and leaves the
// event loop. Four flags keep these phases apart, and other threads reach the widgets by posting
// or sending work to the interface thread.
const char *const pchVukoProgramTitle = "Vuko - The Quelt Wave Editor";
const char *const pchVukoProgramVersion = VUKO_VERSION_TEXT;
const char *const pchVukoBuildDate = __DATE__;
const char *const pchVukoBuildTime = __TIME__;

namespace {

// Restoring at creation and storing at quit or at the end of the session must use this same key.
constexpr const char *kMainWindowPosKey = "Vuko_MainWindowPP";
constexpr uint32_t kLoadingThreadStack = 1024 * 1024;
constexpr int kLineScrollPixels = 5;

/* Menu ids. */
enum : int32_t {
    // The decimal text of an id is also the object name of its menu or action.
    // LoadUI_InsertMenuItem finds a submenu by that name, so an id must stay unique among the
    // menus.
    ID_FILE = 3009,
    ID_FILE_NEW = 3011,
    ID_OPEN = 3012,
    ID_SAVE = 3013,
    ID_SAVEAS = 3014,
    ID_CLOSE = 3016,
    ID_QUIT = 3017,
    ID_OPEN_RECENT = 3018,
    // FillRecentMenu adds the list index to this id, so the third newest file gets 3022. These ids
    // only name the actions: a click opens the stored path and does not pass through
    // VukoMainWindow_Command.
    ID_RECENT_FIRST = 3020, /* .. 3029, newest first */
    ID_HELP = 3040,
    ID_HELP_INDEX = 3042,
    ID_HELP_GENERAL = 3043,
    ID_HELP_USING = 3044,
    ID_HELP_KEYS = 3045,
    ID_ABOUT = 3056,
    ID_ABOUT_VUKO = 3057,
    ID_ABOUT_PLUGINS = 3058,
    ID_CONFIGURE = 3059,
    ID_CONFIGURE_VUKO = 3060,
    ID_CONFIGURE_PLUGINS = 3061,
    ID_NEW_CHANNELSET = 3068,
    ID_NEW_CHANNEL = 3069,
};

class MainFrame;
class ClientWindow;

/* Interface-thread state. */
MainFrame *pMainFrame = nullptr;
ClientWindow *pMainClient = nullptr;
QScrollBar *pMainScrollBar = nullptr;
// The help dialog deletes itself when closed. The QPointer then turns null, which tells ShowHelp
// to build a new one.
QPointer<QDialog> pHelpWindow;
// Empty selects VukoPlugins_LoadAll, anything else VukoPlugins_LoadAllFrom. LoadPlugins copies it
// into the job, so a later change does not reach a running load.
std::string strPluginDirectory;
// Files asked for before the plugins are loaded wait here until AfterPluginsLoaded takes them.
std::vector<std::string> aFilesToOpen;
bool bLoadingPlugins = false;
bool bPluginsLoaded = false;
// Remembers a quit that came in during loading; AfterPluginsLoaded then quits instead of opening
// files.
bool bQuitAfterLoading = false;
// Once set, further calls of RequestClose and QuitMessage return at once, until the next
// VukoMainWindow_Create clears it.
bool bQuitting = false;
// Stays joinable from its start until VukoMainWindow_Destroy joins it, which is how
// CloseWhenQueuedJobsDone knows that it was already started.
std::thread QuitWhenLoadedThread;

HWND ClientHWND(void);
void RequestClose(void);
void OpenFilesWhenLoaded(const std::vector<std::string> &aFileNames);

/* ---- client window -------------------------------------------------------- */

class ClientWindow : public QWidget {
public:
    explicit ClientWindow(QWidget *pParent) : QWidget(pParent)
    {
        setObjectName("VukoClientWindow");
        // A child widget does not fill its own background by default; without this the palette
        // colour set below would not be painted.
        setAutoFillBackground(true);
        QPalette Palette = palette();
        Palette.setColor(QPalette::Window,
                         QColor::fromRgb(VukoQuerySysColor(VUKO_SYSCLR_DIALOGBACKGROUND)));
        setPalette(Palette);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void resizeEvent(QResizeEvent *pEvent) override
    {
        QWidget::resizeEvent(pEvent);
        UpdateMainClientLayout();
    }

    void mouseReleaseEvent(QMouseEvent *pEvent) override
    {
        // The menu belongs to the release, not the press. Qt keeps sending mouse events here while
        // the button is down, so a release outside the rectangle is possible and opens no menu.
        if (pEvent->button() != Qt::RightButton || !rect().contains(pEvent->position().toPoint())) {
            QWidget::mouseReleaseEvent(pEvent);
            return;
        }
        VukoLog("[MainWindowProc] : WM_BUTTON2CLICK!\n");
        VukoPopupMenu_Show(nullptr, nullptr, pEvent->globalPosition().toPoint());
    }

    void keyPressEvent(QKeyEvent *pEvent) override
    {
        // A key that is declined here climbs through the parent widgets to MainFrame, which offers
        // it to VukoScreen_KeyPressed as well.
        if (!VukoScreen_KeyPressed(pEvent))
            QWidget::keyPressEvent(pEvent);
    }

    void wheelEvent(QWheelEvent *pEvent) override
    {
        // The wheel over the client area works as if it were turned over the bar, so the windows
        // are moved by the bar's valueChanged signal in both cases.
        if (pMainScrollBar)
            QCoreApplication::sendEvent(pMainScrollBar, pEvent);
    }
};

HWND ClientHWND(void) { return VukoHWNDFromWidget(pMainClient); }

/* ---- frame ---------------------------------------------------------------- */

class MainFrame : public QMainWindow {
public:
    MainFrame()
    {
        setObjectName("VukoMainWindow");
        setWindowTitle(pchVukoProgramTitle);
        setMinimumSize(300, 200);
        setAcceptDrops(true);
        const QImage Logo = VukoLogo_LoadStaticLogo();
        if (!Logo.isNull())
            setWindowIcon(QPixmap::fromImage(Logo));
    }

protected:
    /* A key that finds no widget with the focus (a dialog or a disabled
     * window took it away) still reaches the channel-sets, and the client
     * window gets the focus back. */
    void keyPressEvent(QKeyEvent *pEvent) override
    {
        // The frame is disabled while WaitForWorkerAtQuit runs, and the focus is left alone then.
        if (pMainClient && isEnabled())
            pMainClient->setFocus(Qt::OtherFocusReason);
        if (!VukoScreen_KeyPressed(pEvent))
            QMainWindow::keyPressEvent(pEvent);
    }

    /* The user closes the main window: asked by RequestClose, ended by the
     * quit message. */
    void closeEvent(QCloseEvent *pEvent) override
    {
        // Accepting the event would hide the window at once, even if the user then answers No or
        // the worker still has a job to finish.
        pEvent->ignore();
        RequestClose();
    }

    void dragEnterEvent(QDragEnterEvent *pEvent) override
    {
        // Without an accepted proposal Qt sends no drop, so a drag that carries no usable file is
        // refused while it is still over the window.
        if (!LocalFiles(pEvent->mimeData()).empty())
            pEvent->acceptProposedAction();
    }

    void dropEvent(QDropEvent *pEvent) override
    {
        const std::vector<std::string> aFiles = LocalFiles(pEvent->mimeData());
        if (aFiles.empty())
            return;
        pEvent->acceptProposedAction();
        OpenFilesWhenLoaded(aFiles);
    }

private:
    // Keeps regular files that exist, in the order given. Folders and remote addresses are
    // skipped, and missing data gives an empty list, which both callers take as nothing to open.
    static std::vector<std::string> LocalFiles(const QMimeData *pData)
    {
        std::vector<std::string> aFiles;
        if (!pData || !pData->hasUrls())
            return aFiles;
        for (const QUrl &Url : pData->urls())
            if (Url.isLocalFile() && QFileInfo(Url.toLocalFile()).isFile())
                aFiles.push_back(Url.toLocalFile().toStdString());
        return aFiles;
    }
};

/* ---- menu bar ------------------------------------------------------------- */

QString MenuText(const char *pchText)
{
    /* "~" marks the mnemonic. */
    return QString::fromUtf8(pchText).replace('~', '&');
}

// The id is captured by value because the handler runs long after this call has returned. The
// action belongs to the menu; it is returned so that the caller can add a shortcut.
QAction *AddItem(QMenu *pMenu, int32_t iID, const char *pchText)
{
    QAction *pAction = pMenu->addAction(MenuText(pchText));
    pAction->setObjectName(QString::number(iID));
    pAction->setData(iID);
    QObject::connect(pAction, &QAction::triggered, [iID] { VukoMainWindow_Command(iID); });
    return pAction;
}

// The parent owns the new menu, and its type decides where the menu is attached: inside another
// menu or on the bar. The menu and its action share one object name, so a search by name has to
// ask for the type QMenu as well.
QMenu *AddSubmenu(QWidget *pParent, int32_t iID, const char *pchText)
{
    auto *pMenu = new QMenu(MenuText(pchText), pParent);
    pMenu->setObjectName(QString::number(iID));
    pMenu->menuAction()->setObjectName(QString::number(iID));
    pMenu->menuAction()->setData(iID);
    if (auto *pParentMenu = qobject_cast<QMenu *>(pParent))
        pParentMenu->addMenu(pMenu);
    else if (auto *pBar = qobject_cast<QMenuBar *>(pParent))
        pBar->addMenu(pMenu);
    return pMenu;
}

/* The last files opened or saved; one that is gone is shown greyed. */
void FillRecentMenu(QMenu *pRecent)
{
    // The menu is refilled each time it is about to show; without the clearing, the entries of the
    // previous time would stay and pile up.
    pRecent->clear();
    const std::vector<std::string> aFiles = VukoRecentFiles_Query();
    for (size_t i = 0; i < aFiles.size(); i++) {
        // Stored paths are in the local 8-bit encoding. The click handler converts back with the
        // same codec before it opens the file.
        const QString strPath = QString::fromLocal8Bit(aFiles[i].c_str());
        const int32_t iID = ID_RECENT_FIRST + static_cast<int32_t>(i);
        // The mnemonic is the last digit of the place: i = 0 gives "1" and i = 9 gives (9 + 1) %
        // 10 = 0, so the tenth entry answers to "0". The file name is put in last, so a "%1"
        // inside it is not taken for a place marker.
        QAction *pAction = pRecent->addAction(QString("&%1 %2").arg((i + 1) % 10).arg(QFileInfo(strPath).fileName()));
        pAction->setObjectName(QString::number(iID));
        pAction->setData(strPath);
        pAction->setToolTip(strPath);
        pAction->setEnabled(QFileInfo(strPath).isFile());
        // Captures the path and not the index, so a click opens the file that was shown even if
        // the list has changed since.
        QObject::connect(pAction, &QAction::triggered, [strPath] {
            VukoCommands_OpenFile(ClientHWND(), strPath.toLocal8Bit().constData());
        });
    }
    pRecent->setEnabled(!aFiles.empty());
}

void BuildMenuBar(QMenuBar *pBar)
{
    pBar->setObjectName(VukoIdName(VUKO_ID_MENU_BAR));
    QMenu *pFile = AddSubmenu(pBar, ID_FILE, "~File");
    QMenu *pNew = AddSubmenu(pFile, ID_FILE_NEW, "~New");
    AddItem(pNew, ID_NEW_CHANNELSET, "Channel-~Set");
    AddItem(pNew, ID_NEW_CHANNEL, "~Channel");
    AddItem(pFile, ID_OPEN, "~Open...")->setShortcut(QKeySequence::Open);
    QMenu *pRecent = AddSubmenu(pFile, ID_OPEN_RECENT, "Open ~recent");
    QObject::connect(pRecent, &QMenu::aboutToShow, [pRecent] { FillRecentMenu(pRecent); });
    FillRecentMenu(pRecent);
    pFile->addSeparator();
    AddItem(pFile, ID_SAVE, "~Save")->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    AddItem(pFile, ID_SAVEAS, "Save ~as...")->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    pFile->addSeparator();
    /* Nothing prints: File, Print is left out. */
    AddItem(pFile, ID_CLOSE, "~Close")->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    pFile->addSeparator();
    AddItem(pFile, ID_QUIT, "~Quit")->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    VukoEditMenu_Add(pBar);

    QMenu *pConfigure = AddSubmenu(pBar, ID_CONFIGURE, "~Configure");
    AddItem(pConfigure, ID_CONFIGURE_VUKO, "~Quelt Wave Editor");
    // Created without entries; LoadUI_InsertMenuItem can fill it later, finding it through the
    // object name that AddSubmenu gave it.
    AddSubmenu(pConfigure, ID_CONFIGURE_PLUGINS, "~Plugins");

    QMenu *pAbout = AddSubmenu(pBar, ID_ABOUT, "~About");
    AddItem(pAbout, ID_ABOUT_VUKO, "~Quelt Wave Editor");
    AddSubmenu(pAbout, ID_ABOUT_PLUGINS, "~Plugins");

    QMenu *pHelp = AddSubmenu(pBar, ID_HELP, "~Help");
    AddItem(pHelp, ID_HELP_INDEX, "Help ~index");
    AddItem(pHelp, ID_HELP_GENERAL, "~General help");
    AddItem(pHelp, ID_HELP_USING, "~Using help");
    AddItem(pHelp, ID_HELP_KEYS, "~Keys help");
}

/* ---- vertical scrolling ----------------------------------------------------- */

void OnVerticalScroll(int iAction)
{
    // Qt emits actionTriggered after it has moved the slider position but before it updates the
    // value. value() is therefore still the old position, and the position set here replaces the
    // bar's own step. From 100 a line up gives 95; from 3 it gives max(0, -2) = 0.
    const int iPosition = pMainScrollBar->value();
    // A page is the height of a default edit area and not the bar's own page step.
    const int iPage = VukoScreen_QueryDefaultEditAreaHeight();
    switch (iAction) {
    case QAbstractSlider::SliderSingleStepSub:
        pMainScrollBar->setSliderPosition(std::max(0, iPosition - kLineScrollPixels));
        break;
    case QAbstractSlider::SliderSingleStepAdd:
        // No upper limit is needed here, since setSliderPosition holds the position within the
        // bar's range.
        pMainScrollBar->setSliderPosition(iPosition + kLineScrollPixels);
        break;
    case QAbstractSlider::SliderPageStepSub:
        pMainScrollBar->setSliderPosition(std::max(0, iPosition - iPage));
        break;
    case QAbstractSlider::SliderPageStepAdd:
        pMainScrollBar->setSliderPosition(iPosition + iPage);
        break;
    default:
        /* Tracking and the other commands keep what the bar computed. */
        break;
    }
}

/* ---- the worker's state ------------------------------------------------------ */

void OnWorkerStateChanged(int32_t)
{
    // The state is read when the posted call runs, not taken from the argument. If several changes
    // come in quick succession, each late call still sets the title for the state of that moment.
    VukoPostToInterface([] {
        VukoMainWindow_SetTitle(VukoWorker_QueryState() == VUKO_WORKER_REDRAWING ? " - Redrawing"
                                                                                 : nullptr);
    });
}

void DismissSaveProgress(HWND hwndProgress) { VukoDismissDialog(hwndProgress, 1); }

/* ---- loading the plugins ---------------------------------------------------- */

/* The loading dialog ends only when the loading thread closes it. */
class LoadingDialog : public QDialog {
public:
    explicit LoadingDialog(QWidget *pParent) : QDialog(pParent)
    {
        setObjectName(VukoIdName(VUKO_ID_LOADING_DLG));
        setWindowTitle("Loading Plugins...");
        auto *pText = new QLabel("Please wait while the plugins are being loaded and examined...", this);
        pText->setObjectName(VukoIdName(VUKO_ID_LOADING_TEXT));
        auto *pInfo = new QLabel("Plugin info", this);
        pInfo->setObjectName(VukoIdName(VUKO_ID_LOADING_INFO));
        pInfo->setAlignment(Qt::AlignCenter);
        // The info line starts as wide as the sentence above it, so info texts up to that width do
        // not make the dialog grow.
        pInfo->setMinimumWidth(pText->sizeHint().width());
        auto *pLayout = new QVBoxLayout(this);
        pLayout->addWidget(pText);
        pLayout->addWidget(pInfo);
        adjustSize();
    }

    // QDialog turns Escape into a call of reject(). Doing nothing here keeps the modal loop in
    // LoadPlugins running until LoadUI_CloseDialog dismisses the dialog.
    void reject() override {}

protected:
    void closeEvent(QCloseEvent *pEvent) override { pEvent->ignore(); }
    void keyPressEvent(QKeyEvent *pEvent) override
    {
        if (pEvent->key() != Qt::Key_Escape)
            QDialog::keyPressEvent(pEvent);
    }
};

// A handle can outlive its widget, so the pointer is first looked up by address among the existing
// widgets and not dereferenced before that. Null means unknown or gone. The widget list belongs to
// the interface thread, so call this only there.
QWidget *LiveWidget(HWND hwnd)
{
    QWidget *pWidget = VukoWidgetFromHWND(hwnd);
    return pWidget && QApplication::allWidgets().contains(pWidget) ? pWidget : nullptr;
}

void LoadUI_SetInfoText(HWND hwndDialog, const char *pchText)
{
    // Runs on the caller's thread; only the lambda touches widgets. It captures by reference, so
    // it must not run after VukoSendToInterface has returned. A null text clears the line, and a
    // vanished dialog is passed over.
    const QString strText = QString::fromUtf8(pchText ? pchText : "");
    VukoSendToInterface([&]() -> intptr_t {
        QWidget *pDialog = LiveWidget(hwndDialog);
        QLabel *pInfo = pDialog ? pDialog->findChild<QLabel *>(VukoIdName(VUKO_ID_LOADING_INFO)) : nullptr;
        if (pInfo)
            pInfo->setText(strText);
        return 1;
    });
}

void LoadUI_InsertMenuItem(int32_t iSubmenuID, int32_t iItemID, const char *pchText)
{
    const QString strText = QString::fromUtf8(pchText ? pchText : "");
    VukoSendToInterface([&]() -> intptr_t {
        QMenu *pMenu = pMainFrame ? pMainFrame->findChild<QMenu *>(QString::number(iSubmenuID))
                                  : nullptr;
        if (!pMenu)
            return 0;
        auto *pAction = new QAction(strText, pMenu);
        pAction->setObjectName(QString::number(iItemID));
        pAction->setData(iItemID);
        QObject::connect(pAction, &QAction::triggered, [iItemID] { VukoMainWindow_Command(iItemID); });
        // Each new entry goes to the top: inserting A, B and C in turn shows C, B, A. For an empty
        // menu the null position makes insertAction append.
        const QList<QAction *> aActions = pMenu->actions();
        pMenu->insertAction(aActions.isEmpty() ? nullptr : aActions.first(), pAction);
        return 1;
    });
}

void LoadUI_CloseDialog(HWND hwndDialog) { VukoDismissDialog(hwndDialog, 0); }

// Lives on the stack of LoadPlugins, which waits for the thread before it returns. If that wait
// goes, the job must move to the heap.
struct LoadingJob {
    HWND hwndDialog;
    std::string strDirectory;
};

// Runs beside the interface thread, so it must not touch widgets itself; the three LoadUI
// functions do that for it.
void LoadingThread(void *pArg)
{
    auto *pJob = static_cast<LoadingJob *>(pArg);
    if (pJob->strDirectory.empty())
        VukoPlugins_LoadAll(pJob->hwndDialog);
    else
        VukoPlugins_LoadAllFrom(pJob->strDirectory.c_str(), pJob->hwndDialog);
}

void QuitMessage(void);

/* The command-line test option: once the queued opens are done, the main
 * window is closed as a user would close it. */
void CloseWhenQueuedJobsDone(void)
{
    // One thread at most: assigning to a std::thread that is still joinable would end the program.
    if (QuitWhenLoadedThread.joinable())
        return;
    QuitWhenLoadedThread = std::thread([] {
        VukoWorker_WaitForQueuedJobs();
        // close() goes through closeEvent and RequestClose, so modified channel-sets still bring
        // up the question.
        VukoPostToInterface([] {
            if (pMainFrame)
                pMainFrame->close();
        });
    });
}

void AfterPluginsLoaded(void)
{
    // Both flags must change before the calls below. With bLoadingPlugins still set, QuitMessage
    // would merely postpone the quit again; without bPluginsLoaded, OpenFilesWhenLoaded would put
    // the files back into the queue.
    bLoadingPlugins = false;
    bPluginsLoaded = true;
    if (bQuitAfterLoading) {
        QuitMessage();
        return;
    }
    /* The unsaved work of a crashed run comes before the files to open. */
    VukoRecoveryDialog_OfferAtStart(VukoHWNDFromWidget(pMainFrame));
    // The swap empties the waiting list in one step and gives the call below a list of its own to
    // walk through.
    std::vector<std::string> aFiles;
    aFiles.swap(aFilesToOpen);
    OpenFilesWhenLoaded(aFiles);
    // A variable that is set but empty counts as not set.
    const char *pchQuit = getenv("VUKO_TEST_QUIT_WHEN_LOADED");
    if (pchQuit && *pchQuit)
        CloseWhenQueuedJobsDone();
}

/* The start-up message: the plugins are loaded, then the files opened. */
void LoadPlugins(void)
{
    // Makes the load happen once, and ignores a start-up message that is served when there is no
    // frame.
    if (!pMainFrame || bLoadingPlugins || bPluginsLoaded)
        return;
    auto *pDialog = new LoadingDialog(pMainClient);
    VukoCentreDialog(pDialog, pMainFrame);
    pDialog->show();
    pDialog->activateWindow();
    // Must be set before the modal loop starts: that loop also serves close requests, and
    // QuitMessage relies on the flag to postpone the quit.
    bLoadingPlugins = true;
    LoadingJob Job{VukoHWNDFromWidget(pDialog), strPluginDirectory};
    HTHREAD hThread = nullptr;
    // If the thread cannot be started, the dialog goes away again and start-up continues without
    // this load, so the files are still opened.
    if (VukoCreateThread(&hThread, LoadingThread, &Job, kLoadingThreadStack, VUKO_PRTYC_REGULAR) ==
        VUKO_NO_ERROR) {
        VukoExecDialog(pDialog);
        /* The thread's last sends are served while it is waited for. */
        VukoWaitThread(hThread);
    }
    // Comes after the wait, because until then the thread may still send texts for this dialog.
    delete pDialog;
    AfterPluginsLoaded();
}

/* ---- close and quit --------------------------------------------------------- */

/* No job may run into plugins that are uninitialised: the running job is
 * waited for, queued open, popup and save jobs are dropped. The running job
 * may need windows made or dialogs shown meanwhile, so the event loop goes
 * on while a helper thread waits; the frame takes no input then. */
void WaitForWorkerAtQuit(void)
{
    std::atomic<bool> bDone{false};
    // The thread refers to the local bDone, so it has to be joined before this function returns.
    std::thread Waiter([&bDone] {
        VukoWorker_DiscardQueuedJobs();
        bDone.store(true);
        // The empty call only wakes the loop below, which sleeps until an event arrives. It has to
        // be posted after bDone is set: the other way round, the loop could wake, read false and
        // sleep on with nothing left to wake it.
        VukoPostToInterface([] {});
    });
    if (pMainFrame)
        pMainFrame->setEnabled(false);
    while (!bDone.load())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    Waiter.join();
}

void QuitMessage(void)
{
    if (bQuitting)
        return;
    if (bLoadingPlugins) {
        /* The plugins that are being loaded are uninitialised with the rest. */
        bQuitAfterLoading = true;
        return;
    }
    // Set before the wait below, whose event loop can serve another quit message; that one then
    // returns at the top.
    bQuitting = true;
    VukoLog("[MainWindowProc] : WM_QUIT!\n");
    WaitForWorkerAtQuit();
    // Only after the worker is drained, and while the client window still exists, because its
    // handle is passed along.
    VukoPlugins_UninitializeAll(ClientHWND());
    if (pMainFrame)
        VukoStoreWindowPos(kMainWindowPosKey, pMainFrame);
    /* exit(), not quit(): quit() would first close every window again. */
    QCoreApplication::exit(0);
}

void RequestClose(void)
{
    if (bQuitting)
        return;
    int32_t iModified = 0;
    {
        // The interface thread does not wait for the list lock: if it is busy, this call ends and
        // RequestClose is handed over as the function to repeat. The braces release the lock
        // before the message box, so it is not held while the user thinks.
        VukoListTryLockOrRetry Lock(RequestClose);
        if (!Lock)
            return;
        iModified = VukoChannelSets_CountModified();
    }
    if (iModified > 0) {
        const std::string strText =
            iModified == 1 ? std::string("There is one modified channel-set. Are you sure you want "
                                         "to quit Vuko without saving it?")
                           : "There are " + std::to_string(iModified) +
                                 " modified channel-sets. Are you sure you want to quit Vuko "
                                 "without saving them?";
        // Any answer other than Yes leaves the program running.
        if (VukoMessageBox(ClientHWND(), strText.c_str(), "Closing Vuko",
                           VUKO_MB_YESNO | VUKO_MB_QUERY | VUKO_MB_MOVEABLE) != VUKO_MBID_YES)
            return;
    }
    // Posted, not called, so that the close event or menu handler can return before QuitMessage
    // runs an event loop of its own. If two requests get this far, bQuitting stops the second
    // message.
    VukoPostToInterface(QuitMessage);
}

void OpenFilesWhenLoaded(const std::vector<std::string> &aFileNames)
{
    // Appends, so files dropped during loading are opened after those named at start-up.
    if (!bPluginsLoaded) {
        aFilesToOpen.insert(aFilesToOpen.end(), aFileNames.begin(), aFileNames.end());
        return;
    }
    /* A file named twice in one go is opened once: the already-opened
     * check cannot see a file whose open job is still queued. */
    std::vector<std::string> aDistinct;
    for (const std::string &strFile : aFileNames) {
        // Compares files, not spellings, and keeps the first spelling and the order. If "a.wav"
        // and "./a.wav" are the same file, the list a.wav, ./a.wav, b.wav becomes a.wav, b.wav.
        const bool bSeen = std::any_of(aDistinct.begin(), aDistinct.end(), [&](const std::string &s) {
            return VukoIsSameFile(s.c_str(), strFile.c_str()) != 0;
        });
        if (!bSeen)
            aDistinct.push_back(strFile);
    }
    for (const std::string &strFile : aDistinct)
        VukoCommands_OpenFile(ClientHWND(), strFile.c_str());
}

/* ---- help --------------------------------------------------------------------- */

const char *const kHelpPage = R"(
<h2><a name="index"></a>Vuko - The Quelt Wave Editor</h2>
<p><a href="#general">General help</a> &middot; <a href="#using">Using help</a> &middot;
<a href="#keys">Keys help</a> &middot; <a href="#configuration">Configuration</a> &middot;
<a href="#playback">Playback</a> &middot; <a href="#visiblepart">Visible part</a></p>
<h3><a name="general"></a>General help</h3>
<p>Every open file is a <i>channel-set</i>: a window with one strip per channel. Open files with
<b>File, Open...</b> (or drop them on the main window, or name them on the command line), make
new ones with <b>File, New</b>, and save with <b>File, Save</b> or <b>File, Save as...</b>.
The file is not changed until you save; saving writes a new file and then replaces the old one.
With "&lt;Automatic&gt;" in "Save with", the name you type decides the format: <i>x.flac</i> is
FLAC, <i>x.wav</i> WAV, <i>x.ogg</i> Ogg Vorbis, <i>x.raw</i> samples without a header. After
<b>Save as</b> the channel-set is the saved file: <b>File, Save</b> writes there.
<b>File, Open recent</b> lists the last ten files; <b>File, Close</b> closes the active
channel-set (a playback of it stops).</p>
<p>Click into a channel to set its position marker; drag to select a region. A right click opens
the popup menu with the commands for the channel-set and channel under the pointer: new and
delete, and what the plugins offer (volume, clipboard, playback).</p>
<p>The read cache settings are under <b>Configure, Quelt Wave Editor</b>; plugins have their own
settings under <b>Configure, Plugins</b>.</p>
<h3><a name="using"></a>Using help</h3>
<p>This page is the whole help. The items of the Help menu lead to its sections; follow the links
at the top to move between them.</p>
<h3><a name="keys"></a>Keys help</h3>
<table>
<tr><td>Drag</td><td>select a region (replaces the selection)</td></tr>
<tr><td>Ctrl + drag</td><td>add the region to the selection</td></tr>
<tr><td>Alt + drag</td><td>remove the region from the selection</td></tr>
<tr><td>Shift + click</td><td>select from the position marker to the click</td></tr>
<tr><td>Ctrl+C, Ctrl+X, Ctrl+V</td><td>copy, cut and paste through the clipboard plugin</td></tr>
<tr><td>Delete</td><td>delete the selected samples</td></tr>
<tr><td>Space</td><td>play the selection, or from the marker to the end; again: stop there</td></tr>
<tr><td>Ctrl+A</td><td>select all of the active channel-set</td></tr>
<tr><td>Home, End</td><td>position marker to the start, to the end</td></tr>
<tr><td>Ctrl+1, Ctrl+3, Ctrl + wheel</td><td>zoom in, out (half, twice the samples per pixel)</td></tr>
<tr><td>Ctrl+E</td><td>zoom to the selection</td></tr>
<tr><td>Ctrl+O, Ctrl+S, Ctrl+Shift+S</td><td>open, save, save as</td></tr>
<tr><td>Ctrl+W, Ctrl+Q</td><td>close the active channel-set, quit</td></tr>
</table>
<h3><a name="configuration"></a>Configuration</h3>
<p><b>Configure, Quelt Wave Editor</b>: the read cache of each channel-set, how times are shown
(milliseconds, h:mm:ss.mmm or samples) and whether the plugins' test entries appear in the
popup menu. <b>OK</b> keeps the changes and writes them, <b>Cancel</b> or Esc closes without
saving anything, <b>Undo</b> brings back the values the dialog opened with, <b>Default</b> the
built-in ones.</p>
<h3><a name="playback"></a>Playback</h3>
<p><b>Configure, Plugins, Playback plugin</b>: the default output format (used for every
playback while "Always use the default output format" is ticked; the width always), the audio
device and its buffers. <b>OK</b> keeps and writes, <b>Cancel</b> or Esc restores.</p>
<h3><a name="visiblepart"></a>Visible part</h3>
<p>The zoom button of a channel-set opens "Set visible part of channel-set": choose the first
sample and the zoom, or drag in the selector. The zoom text reads pixels/samples and the scale,
such as "1 px = 2.5 s" or "4 px / sample".</p>
)";

void ShowHelp(const char *pchAnchor)
{
    if (!pHelpWindow) {
        // One window serves all help items; a further call only scrolls and raises it. As a child
        // of the frame it cannot outlive the main window.
        auto *pDialog = new QDialog(pMainFrame);
        pDialog->setObjectName("VukoHelp");
        pDialog->setWindowTitle("Vuko Help");
        pDialog->setAttribute(Qt::WA_DeleteOnClose);
        auto *pBrowser = new QTextBrowser(pDialog);
        pBrowser->setObjectName("VukoHelpText");
        pBrowser->setHtml(kHelpPage);
        auto *pClose = new QPushButton("&Close", pDialog);
        QObject::connect(pClose, &QPushButton::clicked, pDialog, &QDialog::close);
        auto *pLayout = new QVBoxLayout(pDialog);
        pLayout->addWidget(pBrowser);
        pLayout->addWidget(pClose, 0, Qt::AlignRight);
        pDialog->resize(520, 420);
        pHelpWindow = pDialog;
    }
    // The anchor has to be one of the names in kHelpPage, such as "general" or "keys".
    if (auto *pBrowser = pHelpWindow->findChild<QTextBrowser *>("VukoHelpText"))
        pBrowser->scrollToAnchor(pchAnchor);
    pHelpWindow->show();
    pHelpWindow->raise();
    pHelpWindow->activateWindow();
}

} // namespace

/* ---- interface ------------------------------------------------------------------ */

int32_t VukoMainWindow_Create(void)
{
    VukoLog("[PMThread] : Starting\n");
    // Lets the window be created again after VukoMainWindow_Destroy; a leftover bQuitting would
    // make the new window ignore every close request.
    bLoadingPlugins = bPluginsLoaded = bQuitAfterLoading = bQuitting = false;

    pMainFrame = new MainFrame;
    BuildMenuBar(pMainFrame->menuBar());
    auto *pCentral = new QWidget(pMainFrame);
    pMainClient = new ClientWindow(pCentral);
    pMainScrollBar = new QScrollBar(Qt::Vertical, pCentral);
    pMainScrollBar->setObjectName("FID_VERTSCROLL");
    // An empty range: there is nothing to scroll until a range is set.
    pMainScrollBar->setRange(0, 0);
    auto *pLayout = new QHBoxLayout(pCentral);
    pLayout->setContentsMargins(0, 0, 0, 0);
    pLayout->setSpacing(0);
    pLayout->addWidget(pMainClient, 1);
    pLayout->addWidget(pMainScrollBar);
    pMainFrame->setCentralWidget(pCentral);
    // The two signals share the work: actionTriggered corrects the step size before the value
    // changes, and valueChanged moves the channel-set windows whatever caused the change.
    QObject::connect(pMainScrollBar, &QAbstractSlider::actionTriggered, OnVerticalScroll);
    QObject::connect(pMainScrollBar, &QAbstractSlider::valueChanged,
                     [] { RepositionChannelSetWindows(); });
    // When the desktop session ends, the program may be stopped without passing through
    // QuitMessage, so the position is stored here as well.
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, [] {
        if (pMainFrame)
            VukoStoreWindowPos(kMainWindowPosKey, pMainFrame);
    });

    VukoScreen_SetMainClient(pMainClient, pMainScrollBar);
    VukoSetHelpHandler(ShowHelp);
    // Has to be installed before LoadPlugins runs, since the loading thread reports its progress
    // and closes the dialog through these functions.
    const VukoPluginLoadUI LoadUI = {LoadUI_SetInfoText, LoadUI_InsertMenuItem, LoadUI_CloseDialog};
    VukoPlugins_SetLoadUI(&LoadUI);
    VukoWorker_SetStateChangeHook(OnWorkerStateChanged);
    VukoSafeSave_SetProgressDismissHook(DismissSaveProgress);

    if (!VukoRestoreWindowPos(kMainWindowPosKey, pMainFrame))
        pMainFrame->resize(720, 480);
    // Done for a restored position too, since the screen it was stored on may be smaller or gone
    // now.
    VukoKeepWindowOnScreen(pMainFrame);
    pMainFrame->show();
    pMainClient->setFocus();
    VukoLog("[PMThread] : Reached WinProcessDlg\n");
    return 1;
}

void VukoMainWindow_Destroy(void)
{
    VukoLog("[PMThread] : Shutting down!\n");
    /* From here on window requests of other threads return at once. */
    VukoEndInterfaceThread();
    // Joined only after the interface thread has been declared ended, so a request from this
    // thread cannot wait for an event loop that no longer runs. A std::thread still joinable at
    // program exit would abort the program.
    if (QuitWhenLoadedThread.joinable())
        QuitWhenLoadedThread.join();
    // The hooks lead to widgets and have to be gone before the frame is deleted.
    VukoWorker_SetStateChangeHook(nullptr);
    VukoSafeSave_SetProgressDismissHook(nullptr);
    VukoPlugins_SetLoadUI(nullptr);
    VukoScreen_SetMainClient(nullptr, nullptr);
    VukoSetHelpHandler(nullptr);
    // Null if the help was never opened or is closed already, and deleting null does nothing. It
    // goes before the frame, which would otherwise delete it as a child.
    delete pHelpWindow.data();
    // Takes the client window, scroll bar and menus with it, so their pointers are only reset
    // below.
    delete pMainFrame;
    pMainFrame = nullptr;
    pMainClient = nullptr;
    pMainScrollBar = nullptr;
    aFilesToOpen.clear();
    VukoLog("[PMThread] : Stopped\n");
}

HWND VukoMainWindow_QueryFrame(void) { return VukoHWNDFromWidget(pMainFrame); }

HWND VukoMainWindow_QueryClient(void) { return ClientHWND(); }

QWidget *VukoMainWindow_QueryFrameWidget(void) { return pMainFrame; }

void VukoMainWindow_SetTitle(const char *pchSuffix)
{
    // A title change posted by the worker's hook may be served when there is no frame.
    if (!pMainFrame)
        return;
    // Built anew from the plain title each time, so suffixes do not add up and a null suffix
    // removes the last one.
    std::string strTitle = pchVukoProgramTitle;
    if (pchSuffix)
        strTitle += pchSuffix;
    pMainFrame->setWindowTitle(QString::fromStdString(strTitle));
}

// Posted, so loading begins once the event loop serves messages; LoadPlugins runs a modal dialog
// of its own.
void VukoMainWindow_PostStartUp(void) { VukoPostToInterface(LoadPlugins); }

void VukoMainWindow_SetFilesToOpen(const std::vector<std::string> &aFileNames)
{
    // Replaces the waiting list, unlike OpenFilesWhenLoaded, which appends. It has to be called
    // before loading ends, because the list is read just once, at that point.
    aFilesToOpen = aFileNames;
}

void VukoMainWindow_SetPluginDirectory(const std::string &strDirectory)
{
    strPluginDirectory = strDirectory;
}

// Turns 1 when the loading phase is over, which is before the recovery offer and before the
// waiting files are opened.
int32_t VukoMainWindow_PluginsLoaded(void) { return bPluginsLoaded ? 1 : 0; }

int32_t VukoMainWindow_Command(int32_t iCommandID)
{
    const HWND hwndClient = ClientHWND();
    // One test covers the ids of the About and Configure entries of the plugins and everything
    // between the two bases. The upper end is exclusive, so the last id is the Configure base +
    // 999. The plugin call's own result is returned.
    if (iCommandID >= VUKO_ABOUT_PLUGIN_ID_BASE && iCommandID < VUKO_CONFIGURE_PLUGIN_ID_BASE + 1000)
        return VukoPlugins_MenuCommand(iCommandID, hwndClient);
    if (iCommandID >= 6000 && iCommandID <= 6999) {
        VukoLog("[MainWindowProc] : Selected popup menu entry id %d\n", iCommandID);
        return VukoPopupMenu_ProcessSelection(iCommandID);
    }
    // The edit menu is asked before the ids below, so an id it handles never reaches the switch.
    if (VukoEditMenu_Command(iCommandID))
        return 1;
    switch (iCommandID) {
    case ID_OPEN: MenuSelected_Open(hwndClient); return 1;
    case ID_SAVE:
        VukoLog("[MainWindowProc] : Save Channel-Set!\n");
        MenuSelected_Save(hwndClient);
        return 1;
    case ID_SAVEAS:
        VukoLog("[MainWindowProc] : Save Channel-Set As...!\n");
        MenuSelected_SaveAs(hwndClient);
        return 1;
    case ID_NEW_CHANNELSET: MenuSelected_NewChannelSet(hwndClient); return 1;
    case ID_NEW_CHANNEL: MenuSelected_NewChannel(hwndClient); return 1;
    case ID_ABOUT_VUKO: MenuSelected_About(VukoMainWindow_QueryFrame()); return 1;
    case ID_CONFIGURE_VUKO: DoVukoConfigureWindow(hwndClient); return 1;
    case ID_CLOSE: VukoCloseChannelSet_CloseActive(hwndClient); return 1;
    case ID_QUIT: RequestClose(); return 1;
    case ID_HELP_INDEX: ShowHelp("index"); return 1;
    case ID_HELP_GENERAL: ShowHelp("general"); return 1;
    case ID_HELP_USING: ShowHelp("using"); return 1;
    case ID_HELP_KEYS: ShowHelp("keys"); return 1;
    // Zero tells the caller that the id is unknown here; submenu ids such as ID_FILE end up here
    // too.
    default: return 0;
    }
}

void VukoCentreDialog(QWidget *pDialog, QWidget *pOver)
{
    if (!pDialog)
        return;
    // pOver may be any widget inside a window, since the window around it is what counts. Without
    // pOver the main frame is used, and without either the dialog stays where it is.
    QWidget *pWindow = pOver ? pOver->window() : pMainFrame;
    if (!pWindow)
        return;
    // A dialog that was never given a size gets its natural one first, or the centring would use a
    // meaningless width. A size set by resize() is kept.
    if (!pDialog->testAttribute(Qt::WA_Resized))
        pDialog->adjustSize();
    const QRect rectOver = pWindow->frameGeometry();
    const QRect rectDialog = pDialog->frameGeometry();
    // With the window at x = 100 and 720 wide, a dialog 300 wide goes to 100 + (720 - 300) / 2 =
    // 310. A dialog 800 wide goes to 100 - 40 = 60 and sticks out equally on both sides.
    pDialog->move(rectOver.x() + (rectOver.width() - rectDialog.width()) / 2,
                  rectOver.y() + (rectOver.height() - rectDialog.height()) / 2);
}
