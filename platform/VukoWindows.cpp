// Window-system services over Qt Widgets: message boxes and dialogs run
// modally from any thread, window positions, the file dialog with the plugin
// list, system values, colours and the default font.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include <limits.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

#include "VukoPM.h"
#include "VukoPMQt.h"
#include "VukoPlatform.h"
#include "VukoProfile.h"

namespace {

// Atomic because the hook may be set on one thread while another shows a message; null means the
// real box is shown.
std::atomic<PFNVUKOMESSAGEBOXHOOK> g_pfnMessageBoxHook{nullptr};
std::atomic<uint32_t> g_uiUserMessages{0};
// Guards g_pfnDialogHook, which CurrentDialogHook copies out and VukoSetDialogHook replaces.
std::mutex g_mtxDialogHook;
VukoDialogHook g_pfnDialogHook;

// A dismissal that came while the dialog was not running, and the mark of a
// dialog inside its modal run.
constexpr const char *kDismissedProperty = "vukoDismissedWith";
// Its presence is what counts, not its value: ExecHere removes it by setting an invalid QVariant,
// and VukoDismissDialog tests isValid().
constexpr const char *kRunningProperty = "vukoRunning";

// Also false when no application object exists, since qobject_cast passes null through. A
// QApplication is a QGuiApplication too, so HaveGui holds whenever this does.
bool HaveWidgets() { return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr; }
bool HaveGui() { return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr; }

// Climbs from a child control to its top-level window, so the dialog is modal to the whole window.
// An unknown handle gives null, and the dialog then has no parent.
QWidget *OwnerWindow(HWND hwndOwner)
{
    QWidget *pOwner = VukoWidgetFromHWND(hwndOwner);
    return pOwner ? pOwner->window() : nullptr;
}

// Builds and runs the box, so it has to be called on the interface thread; VukoMessageBox sends it
// there.
int32_t ShowMessageBox(HWND hwndOwner, const QString &strText, const QString &strCaption,
                       uint32_t flStyle)
{
    if (!HaveWidgets())
        return VUKO_MBID_ERROR;
    QMessageBox box(OwnerWindow(hwndOwner));
    box.setObjectName("VukoMessageBox");
    box.setWindowTitle(strCaption);
    box.setText(strText);
    // Bits 4 to 7 of the style choose the icon and bits 0 to 3 the buttons. Any button style other
    // than yes/no gets a single OK.
    switch (flStyle & 0x00f0u) {
    case VUKO_MB_QUERY: box.setIcon(QMessageBox::Question); break;
    case VUKO_MB_WARNING: box.setIcon(QMessageBox::Warning); break;
    case VUKO_MB_INFORMATION: box.setIcon(QMessageBox::Information); break;
    case VUKO_MB_ERROR: box.setIcon(QMessageBox::Critical); break;
    default: box.setIcon(QMessageBox::NoIcon); break;
    }
    if ((flStyle & 0x000fu) == VUKO_MB_YESNO) {
        box.addButton(QMessageBox::Yes)->setObjectName("Yes");
        box.addButton(QMessageBox::No)->setObjectName("No");
        box.setDefaultButton(QMessageBox::Yes);
    } else {
        box.addButton(QMessageBox::Ok)->setObjectName("OK");
        box.setDefaultButton(QMessageBox::Ok);
    }
    switch (box.exec()) {
    case QMessageBox::Yes: return VUKO_MBID_YES;
    case QMessageBox::No: return VUKO_MBID_NO;
    case QMessageBox::Ok: return VUKO_MBID_OK;
    default: return VUKO_MBID_ERROR;
    }
}

// Returns a copy, so the hook runs without the mutex held. A hook that opens another dialog or
// sets a new hook would otherwise deadlock on it.
std::optional<VukoDialogHook> CurrentDialogHook()
{
    std::lock_guard<std::mutex> lk(g_mtxDialogHook);
    if (!g_pfnDialogHook)
        return std::nullopt;
    return g_pfnDialogHook;
}

} // namespace

/* ---- message boxes ------------------------------------------------------ */

int32_t VukoMessageBox(HWND hwndOwner, const char *pchText, const char *pchCaption,
                       uint32_t flStyle)
{
    // Counted before the hook is looked up, so messages answered by a hook count as well.
    g_uiUserMessages++;
    // Loaded once, so the pointer tested is the pointer called even if another thread clears the
    // hook in between. The hook runs on the calling thread and gets the caller's pointers
    // unchanged, null included.
    if (PFNVUKOMESSAGEBOXHOOK pfnHook = g_pfnMessageBoxHook.load())
        return pfnHook(hwndOwner, pchText, pchCaption, flStyle);
    const QString strText = QString::fromUtf8(pchText ? pchText : "");
    const QString strCaption = QString::fromUtf8(pchCaption ? pchCaption : "");
    // The lambda captures locals by reference, which relies on the send returning only after the
    // lambda has run.
    const intptr_t iResult = VukoSendToInterface(
        [&]() -> intptr_t { return ShowMessageBox(hwndOwner, strText, strCaption, flStyle); });
    return iResult == 0 ? VUKO_MBID_ERROR : static_cast<int32_t>(iResult);
}

void VukoSetMessageBoxHook(PFNVUKOMESSAGEBOXHOOK pfnHook) { g_pfnMessageBoxHook = pfnHook; }

uint32_t VukoQueryUserMessageCount(void) { return g_uiUserMessages.load(); }

/* ---- dialogs ------------------------------------------------------------ */

namespace {

// The common modal run, on the interface thread. An earlier dismissal comes first, then the hook,
// then the real exec(), so a dialog dismissed before it started is neither shown nor passed to the
// hook.
int32_t ExecHere(QDialog *pDialog)
{
    const QVariant varDismissed = pDialog->property(kDismissedProperty);
    if (varDismissed.isValid()) {
        // Used up here; if it stayed, the next run of the same dialog would end at once with the
        // old result.
        pDialog->setProperty(kDismissedProperty, QVariant());
        return varDismissed.toInt();
    }
    if (std::optional<VukoDialogHook> pfnHook = CurrentDialogHook()) {
        const int32_t iResult = (*pfnHook)(pDialog);
        // Keeps pDialog->result() in step with the returned value, as after a real run. The hook
        // must therefore leave the dialog alive.
        pDialog->setResult(iResult);
        return iResult;
    }
    // The dialog can be destroyed while its event loop runs; the guard then turns null and the
    // property is not touched.
    QPointer<QDialog> pGuard(pDialog);
    pDialog->setProperty(kRunningProperty, true);
    const int32_t iResult = pDialog->exec();
    if (pGuard)
        pDialog->setProperty(kRunningProperty, QVariant());
    return iResult;
}

} // namespace

// Runs a dialog that the caller owns and keeps. Other threads block in the send until the dialog
// ends; a null dialog gives 0.
int32_t VukoExecDialog(QDialog *pDialog)
{
    if (!pDialog)
        return 0;
    if (VukoIsInterfaceThread())
        return ExecHere(pDialog);
    return static_cast<int32_t>(VukoSendToInterface([&]() -> intptr_t { return ExecHere(pDialog); }));
}

// Makes, runs and deletes the dialog on the interface thread, so a worker thread never handles the
// widget itself. Returns 0 when there is no factory, no widget application or no dialog made,
// which is the same value as QDialog::Rejected.
int32_t VukoRunDialog(HWND hwndOwner, const std::function<QDialog *(QWidget *pParent)> &pfnMake,
                      const std::function<void(QDialog *pDialog, int32_t iResult)> &pfnDone)
{
    if (!pfnMake)
        return 0;
    g_uiUserMessages++;
    return static_cast<int32_t>(VukoSendToInterface([&]() -> intptr_t {
        if (!HaveWidgets())
            return 0;
        QDialog *pDialog = pfnMake(OwnerWindow(hwndOwner));
        if (!pDialog)
            return 0;
        // The dialog is still used and deleted after this run, so pfnMake must not return one that
        // deletes itself on close.
        const int32_t iResult = ExecHere(pDialog);
        // Called for every result, rejection included, while the dialog's controls still exist.
        // This is the place to copy out what the user entered.
        if (pfnDone)
            pfnDone(pDialog, iResult);
        delete pDialog;
        return iResult;
    }));
}

// Takes effect from the next dialog on; one already in its hook goes on with its own copy. An
// empty function brings back the real modal run.
void VukoSetDialogHook(VukoDialogHook pfnHook)
{
    std::lock_guard<std::mutex> lk(g_mtxDialogHook);
    g_pfnDialogHook = std::move(pfnHook);
}

// Ends a dialog from any thread without waiting: the work is posted, so the dialog may still be
// open when this returns.
void VukoDismissDialog(HWND hwndDialog, int32_t iResult)
{
    QWidget *pWidget = VukoWidgetFromHWND(hwndDialog);
    if (!pWidget)
        return;
    // Only the pointer travels; it is looked up among the live widgets on the
    // interface thread, so a dialog destroyed meanwhile is never touched.
    VukoPostToInterface([pWidget, iResult] {
        // Compares addresses only, so pWidget is not dereferenced until it is known to be a live
        // widget.
        if (!QApplication::allWidgets().contains(pWidget))
            return;
        QDialog *pDialog = qobject_cast<QDialog *>(pWidget);
        if (!pDialog)
            return;
        // Without the mark, a dismissal that arrives between creation and exec() would be lost,
        // because exec() would simply show the dialog. For example, a dismissal with 5 stores 5,
        // and the next ExecHere returns 5 at once.
        if (!pDialog->property(kRunningProperty).isValid())
            pDialog->setProperty(kDismissedProperty, iResult);
        pDialog->done(iResult);
    });
}

/* ---- window positions --------------------------------------------------- */

namespace {

// The profile section shared by VukoStoreWindowPos and VukoRestoreWindowPos; both must use the
// same name to find each other's entries.
constexpr const char *kProfileGroup = "Vuko";
/* Frame margins beyond this are no window manager's. */
constexpr int kMaxFrameMargin = 256;

/* The keep-on-screen rule, in top-down coordinates: a top edge above the
 * screen comes down to the screen's top; a right edge beyond the screen
 * comes left to it unless the window is wider than the screen. */
QPoint KeptOnScreen(QPoint ptFrame, QSize sizeFrame)
{
    const QScreen *pScreen = QGuiApplication::primaryScreen();
    if (!pScreen)
        return ptFrame;
    // The union of all screens on the virtual desktop, so a window on a second monitor is not
    // pulled back to the primary one.
    const QRect rectScreen = pScreen->virtualGeometry();
    if (ptFrame.y() < rectScreen.top())
        ptFrame.setY(rectScreen.top());
    // With a screen from 0 to 1920, an 800 wide frame at x 1500 would end at 2300 and moves to
    // 1120. Frames past the left or bottom edge are not moved.
    if (ptFrame.x() + sizeFrame.width() > rectScreen.left() + rectScreen.width() &&
        rectScreen.width() - sizeFrame.width() >= 0)
        ptFrame.setX(rectScreen.left() + rectScreen.width() - sizeFrame.width());
    return ptFrame;
}

// Needs iLow <= iHigh; callers whose upper bound is computed raise it to the lower one with
// std::max first.
int Clamped(int iValue, int iLow, int iHigh) { return iValue < iLow ? iLow : iValue > iHigh ? iHigh : iValue; }

/* A stored place is not trusted: its size is clamped to the available part
 * of the screen it is on (the primary screen when none), and a window's
 * frame is moved to lie wholly inside it. */
struct StoredPlace {
    // For a window, the frame's top-left corner on the desktop; for a child widget, its position
    // within the parent.
    QPoint ptFrame;
    // The size without the frame, as resize() takes it.
    QSize sizeClient;
};

// Limits the size first and then the position, because the room left for the position depends on
// the final frame size. A child widget keeps its position, which is relative to its parent and not
// to the screen.
StoredPlace ClampedToScreen(StoredPlace Place, QSize sizeMargins, bool bWindow)
{
    const QScreen *pScreen = QGuiApplication::screenAt(Place.ptFrame);
    if (!pScreen)
        pScreen = QGuiApplication::primaryScreen();
    if (!pScreen)
        return Place;
    const QRect rectAvail = pScreen->availableGeometry();
    // The margins come from the profile as well; without bounds, a huge or negative number would
    // distort the size limits computed next.
    sizeMargins = QSize(Clamped(sizeMargins.width(), 0, kMaxFrameMargin),
                        Clamped(sizeMargins.height(), 0, kMaxFrameMargin));
    // With 1920 x 1040 available and margins of 10 x 40, a stored 3000 x 500 becomes 1910 x 500.
    // The inner std::max keeps the upper limit at 1 or more when the margins exceed the available
    // area.
    Place.sizeClient = QSize(
        Clamped(Place.sizeClient.width(), 1, std::max(1, rectAvail.width() - sizeMargins.width())),
        Clamped(Place.sizeClient.height(), 1, std::max(1, rectAvail.height() - sizeMargins.height())));
    if (bWindow) {
        const QSize sizeFrame = Place.sizeClient + sizeMargins;
        // Continuing that example with the area at 0,0, the frame is 1920 x 540, so x can only be
        // 0 and y runs from 0 to 500. If a frame were larger than the area, its top-left corner
        // would go to the area's corner.
        Place.ptFrame = QPoint(
            Clamped(Place.ptFrame.x(), rectAvail.left(),
                    std::max(rectAvail.left(), rectAvail.left() + rectAvail.width() - sizeFrame.width())),
            Clamped(Place.ptFrame.y(), rectAvail.top(),
                    std::max(rectAvail.top(), rectAvail.top() + rectAvail.height() - sizeFrame.height())));
    }
    return Place;
}

} // namespace

// Applies only to top-level windows, whose coordinates are desktop ones. move() also places the
// frame's corner for a window, so the corrected point can be passed on directly.
void VukoKeepWindowOnScreen(QWidget *pWidget)
{
    if (!pWidget || !pWidget->isWindow() || !HaveGui())
        return;
    const QRect rectFrame = pWidget->frameGeometry();
    const QPoint pt = KeptOnScreen(rectFrame.topLeft(), rectFrame.size());
    if (pt != rectFrame.topLeft())
        pWidget->move(pt);
}

// Writes the place as seven numbers in one string; VukoRestoreWindowPos expects exactly this order
// and count, so both must change together.
void VukoStoreWindowPos(const char *pchKey, QWidget *pWidget)
{
    if (!pchKey || !*pchKey || !pWidget)
        return;
    // A child widget has no frame, so its own geometry is used and the margins below come out as
    // zero.
    const QRect rectFrame = pWidget->isWindow() ? pWidget->frameGeometry() : pWidget->geometry();
    // While maximized or minimized, the size to keep is the one the window returns to, not its
    // present size.
    const QRect rectNormal = pWidget->isMaximized() || pWidget->isMinimized()
                                 ? pWidget->normalGeometry()
                                 : pWidget->geometry();
    // Bit 0 stands for maximized and bit 1 for minimized. Restoring acts on bit 0 alone, so a
    // window closed while minimized comes back visible in its normal size.
    const int iState = (pWidget->isMaximized() ? 1 : 0) | (pWidget->isMinimized() ? 2 : 0);
    // The frame's extra size around the client area: a frame of 810 x 640 around 800 x 600 gives
    // 10 and 40.
    const QSize sizeMargins = rectFrame.size() - pWidget->size();
    // x y of the frame, client width and height, frame extra width and height, state
    const QString strValue = QString("%1 %2 %3 %4 %5 %6 %7")
                                 .arg(rectFrame.x()).arg(rectFrame.y())
                                 .arg(rectNormal.width()).arg(rectNormal.height())
                                 .arg(sizeMargins.width()).arg(sizeMargins.height())
                                 .arg(iState);
    // The result is dropped because the position is a convenience; VukoProfileWrite logs failures
    // to read or replace the file.
    VukoProfileWrite(kProfileGroup, pchKey, strValue.toStdString());
}

// Returns 1 when the place was applied and 0 otherwise. All checks come before the first resize(),
// so a missing or malformed entry leaves the widget as the caller set it up.
int32_t VukoRestoreWindowPos(const char *pchKey, QWidget *pWidget)
{
    if (!pchKey || !*pchKey || !pWidget)
        return 0;
    const std::optional<std::string> strStored = VukoProfileRead(kProfileGroup, pchKey);
    if (!strStored)
        return 0;
    const QStringList fields =
        QString::fromStdString(*strStored).split(' ', Qt::SkipEmptyParts);
    if (fields.size() != 7)
        return 0;
    int aiValue[7];
    for (int i = 0; i < 7; ++i) {
        bool bOk = false;
        // toInt returns 0 for text that is no number or does not fit an int; only bOk tells that
        // from a real 0.
        aiValue[i] = fields[i].toInt(&bOk);
        if (!bOk)
            return 0;
    }
    StoredPlace Place{QPoint(aiValue[0], aiValue[1]), QSize(aiValue[2], aiValue[3])};
    if (Place.sizeClient.width() <= 0 || Place.sizeClient.height() <= 0)
        return 0;
    if (HaveGui())
        Place = ClampedToScreen(Place, QSize(aiValue[4], aiValue[5]), pWidget->isWindow());
    pWidget->resize(Place.sizeClient);
    pWidget->move(Place.ptFrame);
    // Done after the resize and move, so they set the normal geometry the window returns to when
    // it is no longer maximized.
    if (aiValue[6] & 1)
        pWidget->setWindowState(pWidget->windowState() | Qt::WindowMaximized);
    return 1;
}

/* ---- file dialog with the plugin list ----------------------------------- */

namespace {

/* The starting point: a pattern such as "*.*" filters the listed files
 * (unless the dialog has its own list of file types), a directory opens
 * there, a file name is preselected. */
void ApplyInitialPath(QFileDialog *pDialog, const QString &strInitial, bool bHasTypes)
{
    if (strInitial.isEmpty())
        return;
    const QFileInfo info(strInitial);
    const QString strName = info.fileName();
    if (strName.contains('*') || strName.contains('?')) {
        pDialog->setDirectory(info.absolutePath());
        // "*.*" names every file, also those without an extension.
        if (!bHasTypes)
            pDialog->setNameFilter(strName == "*.*" ? QString("*") : strName);
    } else if (info.isDir()) {
        pDialog->setDirectory(info.absoluteFilePath());
    } else {
        // The file need not exist, so a suggested name for saving works too.
        pDialog->setDirectory(info.absolutePath());
        pDialog->selectFile(strName);
    }
}

} // namespace

int32_t VukoFileDialog(HWND hwndOwner, int32_t bSave, const char *pchTitle,
                       const char *pchInitialPath, const char *pchListLabel,
                       const std::vector<VukoFileDialogItem> &aItems, std::string *pstrPath,
                       void **ppChosenHandle)
{
    // The empty filter list leaves room for a pattern in the initial path to act as the filter;
    // the null pointer means no filter index is reported.
    return VukoFileDialogWithTypes(hwndOwner, bSave, pchTitle, pchInitialPath, pchListLabel, aItems,
                                   {}, pstrPath, ppChosenHandle, nullptr);
}

int32_t VukoFileDialogWithTypes(HWND hwndOwner, int32_t bSave, const char *pchTitle,
                                const char *pchInitialPath, const char *pchListLabel,
                                const std::vector<VukoFileDialogItem> &aItems,
                                const std::vector<std::string> &aNameFilters,
                                std::string *pstrPath, void **ppChosenHandle,
                                int32_t *piChosenFilter)
{
    // Filled in by the completion lambda on the interface thread. The lambdas capture these by
    // reference, which holds because VukoRunDialog returns only after both have finished.
    std::string strChosen;
    void *pChosenHandle = nullptr;
    int32_t iChosenFilter = -1;
    QStringList aFilters;
    for (const std::string &strFilter : aNameFilters)
        aFilters << QString::fromStdString(strFilter);
    const QString strTitle = QString::fromUtf8(pchTitle ? pchTitle : "");
    const QString strInitial = QString::fromUtf8(pchInitialPath ? pchInitialPath : "");
    const QString strLabel = QString::fromUtf8(pchListLabel ? pchListLabel : "");

    const int32_t iResult = VukoRunDialog(
        hwndOwner,
        [&](QWidget *pParent) -> QDialog * {
            auto *pDialog = new QFileDialog(pParent, strTitle);
            pDialog->setObjectName("VukoFileDialog");
            // The plugin list is added to the dialog's own Qt layout, which a native system dialog
            // would not show.
            pDialog->setOption(QFileDialog::DontUseNativeDialog);
            pDialog->setAcceptMode(bSave ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
            pDialog->setFileMode(bSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
            if (!aFilters.isEmpty())
                pDialog->setNameFilters(aFilters);
            // Comes after the name filters, and is told about them, so a pattern in the path
            // cannot replace the type list.
            ApplyInitialPath(pDialog, strInitial, !aFilters.isEmpty());
            auto *pLabel = new QLabel(strLabel, pDialog);
            pLabel->setObjectName("VukoFileDialogPluginLabel");
            auto *pList = new QComboBox(pDialog);
            // The completion lambda finds the list by this name, so the two strings must stay
            // equal.
            pList->setObjectName("VukoFileDialogPluginList");
            for (const VukoFileDialogItem &item : aItems)
                pList->addItem(QString::fromStdString(item.strText));
            // Preselects the first item; with no items the index is -1 and the chosen handle stays
            // null.
            pList->setCurrentIndex(aItems.empty() ? -1 : 0);
            pLabel->setBuddy(pList);
            // Adds label and list as a new row below the dialog's existing controls. Both are
            // children of the dialog and go away with it.
            if (auto *pGrid = qobject_cast<QGridLayout *>(pDialog->layout())) {
                const int iRow = pGrid->rowCount();
                pGrid->addWidget(pLabel, iRow, 0);
                pGrid->addWidget(pList, iRow, 1);
            }
            return pDialog;
        },
        [&](QDialog *pDialog, int32_t iEnded) {
            if (iEnded != QDialog::Accepted)
                return;
            auto *pFileDialog = static_cast<QFileDialog *>(pDialog);
            const QStringList files = pFileDialog->selectedFiles();
            if (!files.isEmpty())
                strChosen = files.first().toStdString();
            // The position in aNameFilters, matched by text; -1 when the selected filter is not
            // among them, as when none were given.
            iChosenFilter = static_cast<int32_t>(aFilters.indexOf(pFileDialog->selectedNameFilter()));
            const auto *pList = pDialog->findChild<QComboBox *>("VukoFileDialogPluginList");
            // The combo box was filled in the order of aItems, so its index leads straight to the
            // item's handle.
            const int iIndex = pList ? pList->currentIndex() : -1;
            if (iIndex >= 0 && iIndex < static_cast<int>(aItems.size()))
                pChosenHandle = aItems[static_cast<size_t>(iIndex)].pHandle;
        });
    // Accepting without a file counts as cancelling. The caller's output variables are written
    // only past this point, so they keep their values on a cancel.
    if (iResult != QDialog::Accepted || strChosen.empty())
        return 0;
    if (pstrPath)
        *pstrPath = strChosen;
    if (ppChosenHandle)
        *ppChosenHandle = pChosenHandle;
    if (piChosenFilter)
        *piChosenFilter = iChosenFilter;
    return 1;
}

/* ---- system values, colours, default font ------------------------------- */

int32_t VukoQuerySysValue(int32_t iValue)
{
    if (!HaveWidgets())
        return 0;
    QStyle *pStyle = QApplication::style();
    const QScreen *pScreen = QGuiApplication::primaryScreen();
    switch (iValue) {
    case VUKO_SV_CXVSCROLL:
    // Qt has one extent for both directions: the width of a vertical bar and the height of a
    // horizontal one.
    case VUKO_SV_CYHSCROLL: return pStyle->pixelMetric(QStyle::PM_ScrollBarExtent);
    case VUKO_SV_CXDLGFRAME:
    case VUKO_SV_CYDLGFRAME: return pStyle->pixelMetric(QStyle::PM_DefaultFrameWidth);
    case VUKO_SV_CYTITLEBAR: return pStyle->pixelMetric(QStyle::PM_TitleBarHeight);
    // The full size of the primary screen, including space taken by panels or a taskbar.
    case VUKO_SV_CXSCREEN: return pScreen ? pScreen->geometry().width() : 0;
    case VUKO_SV_CYSCREEN: return pScreen ? pScreen->geometry().height() : 0;
    default: return 0;
    }
}

// Maps each system colour to a palette role. Unknown colours give 0, the same value as black.
uint32_t VukoQuerySysColor(int32_t iColor)
{
    if (!HaveGui())
        return 0;
    const QPalette palette = QGuiApplication::palette();
    QPalette::ColorRole role;
    switch (iColor) {
    case VUKO_SYSCLR_BUTTONLIGHT: role = QPalette::Light; break;
    case VUKO_SYSCLR_BUTTONMIDDLE: role = QPalette::Button; break;
    case VUKO_SYSCLR_BUTTONDARK: role = QPalette::Dark; break;
    case VUKO_SYSCLR_DIALOGBACKGROUND: role = QPalette::Window; break;
    case VUKO_SYSCLR_ENTRYFIELD: role = QPalette::Base; break;
    case VUKO_SYSCLR_WINDOWTEXT: role = QPalette::WindowText; break;
    default: return 0;
    }
    // rgb() carries the alpha value in its top byte; the mask leaves 0xRRGGBB, so red 255, green
    // 128, blue 0 gives 0xff8000. The active group is named so that the answer does not vary with
    // window focus.
    return palette.color(QPalette::Active, role).rgb() & 0xffffffu;
}

// Returns a copy of one shared font, made on the first call that finds a GUI application. An
// earlier call gets a plain QFont() that is not kept, so a later call can still make the real one.
QFont VukoQueryDefaultFont(void)
{
    static std::mutex mtx;
    static QFont *pFont = nullptr; // made once, kept for the process's life
    std::lock_guard<std::mutex> lk(mtx);
    if (!pFont && HaveGui()) {
        QFont sans = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        sans.setStyleHint(QFont::SansSerif);
        // Fixed at 8 points whatever size the system font has; the height and width queries below
        // measure with this same font.
        sans.setPointSize(8);
        pFont = new QFont(sans);
    }
    return pFont ? *pFont : QFont();
}

// Height of one text line, ascent plus descent, in pixels and without the spacing between lines.
int32_t VukoQueryDefaultFontHeight(void)
{
    if (!HaveGui())
        return 0;
    return QFontMetrics(VukoQueryDefaultFont()).height();
}

int32_t VukoQueryTextWidth(const char *pchText)
{
    if (!HaveGui() || !pchText)
        return 0;
    // The advance, meaning how far the pen moves, so it can differ slightly from the inked width.
    // It holds only for text drawn in the default font.
    return QFontMetrics(VukoQueryDefaultFont()).horizontalAdvance(QString::fromUtf8(pchText));
}
