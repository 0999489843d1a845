#include "ClipboardProgress.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "ProcClipboardIDs.h"
#include "VukoLog.h"
#include "VukoPMQt.h"

namespace {

constexpr int kShowDelayMs = 1000;
constexpr int kAnimationMs = 100;

/* Waits a second before it shows itself, travels its dots every 100 ms and
 * cannot be dismissed by the user. */
class ProgressDialog : public QDialog {
public:
    explicit ProgressDialog(QWidget *pParent)
        : QDialog(pParent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    {
        setObjectName(QString::number(CLIPBOARD_PROGRESS_DLG));
        setWindowTitle("Clipboard Plugin");
        auto *pText = new QLabel("Working, please wait...", this);
        pText->setObjectName(QString::number(CLIPBOARD_PROGRESS_TEXT));
        m_pDots = new QLabel("....                        ", this);
        m_pDots->setObjectName(QString::number(CLIPBOARD_PROGRESS_DOTS));
        m_pDots->setAlignment(Qt::AlignCenter);
        m_pDots->setFixedWidth(pText->sizeHint().width());
        auto *pLayout = new QVBoxLayout(this);
        pLayout->addWidget(pText);
        pLayout->addWidget(m_pDots);
        setFixedSize(sizeHint());

        auto *pAnimation = new QTimer(this);
        pAnimation->setObjectName("2003");
        connect(pAnimation, &QTimer::timeout, this, [this] { RotateDots(); });
        pAnimation->start(kAnimationMs);
    }

    void reject() override {}

protected:
    void keyPressEvent(QKeyEvent *pEvent) override { pEvent->accept(); }
    void keyReleaseEvent(QKeyEvent *pEvent) override { pEvent->accept(); }
    void closeEvent(QCloseEvent *pEvent) override { pEvent->ignore(); }

private:
    /* The last character moves to the front, so the dots travel right. */
    void RotateDots()
    {
        QString strText = m_pDots->text();
        if (strText.size() > 1)
            m_pDots->setText(strText.right(1) + strText.left(strText.size() - 1));
    }

    QLabel *m_pDots = nullptr;
};

bool CanBuildWindows()
{
    return qobject_cast<QApplication *>(QCoreApplication::instance()) &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

void CentreOn(QWidget *pDialog, QWidget *pOwner)
{
    QRect rectOwner;
    if (pOwner)
        rectOwner = QRect(pOwner->mapToGlobal(QPoint(0, 0)), pOwner->size());
    else if (QScreen *pScreen = QGuiApplication::primaryScreen())
        rectOwner = pScreen->geometry();
    pDialog->move(rectOwner.x() + (rectOwner.width() - pDialog->width()) / 2,
                  rectOwner.y() + (rectOwner.height() - pDialog->height()) / 2);
}

} // namespace

/* Touched only on the interface thread, by the two posted requests. */
struct ClipboardProgressState {
    HWND hwndOwner = nullptr;
    bool bStopped = false;
    bool bOwnerDisabled = false;
    QPointer<QWidget> pOwner;
    /* Disabling the owner takes the keyboard focus away; it goes back. */
    QPointer<QWidget> pFocus;
    QPointer<ProgressDialog> pDialog;
};

namespace {

void StartOnInterfaceThread(const std::shared_ptr<ClipboardProgressState> &pState)
{
    if (pState->bStopped || !CanBuildWindows())
        return;
    QWidget *pOwner = VukoWidgetFromHWND(pState->hwndOwner);
    pState->pOwner = pOwner;
    auto *pDialog = new ProgressDialog(pOwner);
    pState->pDialog = pDialog;
    CentreOn(pDialog, pOwner);
    if (pOwner && pOwner->isEnabled()) {
        pState->pFocus = QApplication::focusWidget();
        pOwner->setEnabled(false);
        pState->bOwnerDisabled = true;
    }
    /* A disabled owner disables its child windows too. */
    pDialog->setEnabled(true);
    /* A timer of the dialog's own, so that it goes with the dialog: a
     * pending QTimer::singleShot would outlive it and, once this library
     * is unloaded, fire or be destroyed into code that is gone. */
    auto *pShowTimer = new QTimer(pDialog);
    pShowTimer->setSingleShot(true);
    QObject::connect(pShowTimer, &QTimer::timeout, pDialog, [pState] {
        if (pState->bStopped || !pState->pDialog)
            return;
        VukoLog("Showing progress window...\n");
        pState->pDialog->show();
        pState->pDialog->raise();
        pState->pDialog->activateWindow();
    });
    pShowTimer->start(kShowDelayMs);
}

void StopOnInterfaceThread(const std::shared_ptr<ClipboardProgressState> &pState)
{
    pState->bStopped = true;
    if (pState->bOwnerDisabled && pState->pOwner) {
        pState->pOwner->setEnabled(true);
        if (pState->pFocus && !QApplication::focusWidget())
            pState->pFocus->setFocus(Qt::OtherFocusReason);
    }
    pState->bOwnerDisabled = false;
    delete pState->pDialog.data();
}

} // namespace

ClipboardProgress::ClipboardProgress(HWND hwndOwner)
    : m_pState(std::make_shared<ClipboardProgressState>())
{
    m_pState->hwndOwner = hwndOwner;
    VukoPostToInterface([pState = m_pState] { StartOnInterfaceThread(pState); });
}

ClipboardProgress::~ClipboardProgress() { Stop(); }

void ClipboardProgress::Stop()
{
    if (!m_pState)
        return;
    VukoPostToInterface([pState = std::move(m_pState)] { StopOnInterfaceThread(pState); });
    m_pState.reset();
}
