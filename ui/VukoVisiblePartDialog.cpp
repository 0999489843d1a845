/* The "Set visible part of channel-set" dialog with its mouse selector:
 * the first visible sample and the zoom typed as numbers, or chosen with
 * the mouse (button 1 the start, button 2 the end of the visible area). */
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <inttypes.h>
#include <stdio.h>

#include "VukoChannelSets.h"
#include "VukoListLock.h"
#include "VukoLog.h"
#include "VukoMainWindow.h"
#include "VukoPMQt.h"
#include "VukoScreenInternal.h"
#include "VukoVisiblePart.h"

namespace VukoScreenInternal {

namespace {

// The position is restored and stored under this one key, so RunDialogNow must use it for both
// calls.
constexpr const char *kPositionKey = "Vuko_ZoomSetWindowPP";
constexpr const char *kHelpText =
    "This is the place where you can set the visible area of the channel-set in a comfortable "
    "way.\n\nYou can either set the values by hand, or use the mouse to set the visible area. If "
    "you plan to use the mouse, use the Left mouse button to set the beginning of the visible "
    "area, and use the Right mouse button to set the end of the visible area.\n";

// Each id becomes the widget's objectName as decimal text. ID_OK and ID_CANCEL also serve as the
// result codes that done() hands to exec().
enum : int32_t {
    ID_DIALOG = 3091,
    ID_OK = 3092,
    ID_CANCEL = 3093,
    ID_LENGTH_LABEL = 3094,
    ID_LENGTH = 3095,
    ID_FIRST_LABEL = 3097,
    ID_FIRST = 3098,
    ID_ZOOM_LABEL = 3099,
    ID_PIXELS = 3100,
    ID_PIXELS_PER_LABEL = 3101,
    ID_SAMPLES = 3102,
    ID_LENGTH_UNIT = 3103,
    ID_SAMPLES_UNIT = 3104,
    ID_SELECTOR = 3105,
    ID_NUMBERS_GROUP = 3106,
    ID_MOUSE_GROUP = 3107,
    ID_HELP = 3114,
};

// Takes 0xRRGGBB. QColor::fromRgb ignores the alpha byte, so the colour is opaque even though the
// top byte is zero.
QColor Rgb(uint32_t ulRGB) { return QColor::fromRgb(ulRGB); }

/* One "%I64d" value from a text: 1 and the value when it starts with one. */
bool ScanInt64(const QString &strText, int64_t *pi64Value)
{
    const QByteArray ab = strText.toLatin1();
    // sscanf skips leading blanks and stops at the first character that does not fit, so "12abc"
    // gives 12. Empty text or "abc" gives no conversion, and *pi64Value then keeps its earlier
    // value.
    return sscanf(ab.constData(), "%" SCNd64, pi64Value) == 1;
}

QString Int64Text(int64_t i64Value)
{
    // The longest value, -9223372036854775808, takes 20 characters and the terminator, so the text
    // is never cut.
    char achText[64];
    snprintf(achText, sizeof(achText), "%" PRId64, i64Value);
    return QString::fromLatin1(achText);
}

/* ---- selector ---------------------------------------------------------------- */

class VisiblePartSelector : public QWidget {
public:
    explicit VisiblePartSelector(QWidget *pParent) : QWidget(pParent)
    {
        setObjectName(QString::number(ID_SELECTOR));
        setWindowTitle("Visible part of channel-set");
        setAccessibleName("Visible part of channel-set");
        // Start values until the dialog calls the setters. The initialiser is positional and
        // depends on the field order of VukoSelectorState.
        m_State = VukoSelectorState{0, 1, 1, 1, 0};
        resize(100, 50);
        setMinimumSize(40, 20);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

    /* The control's user messages 1 to 5. */
    void SetFirst(int64_t v) { m_State.i64First = v; update(); }
    // The setters do not call fnNotify, so a value coming from an entry field is not echoed back
    // to it. update() only queues a repaint, so several setters in a row cost one paint.
    void SetPixels(int64_t v) { m_State.i64Pixels = v; update(); }
    void SetSamples(int64_t v) { m_State.i64Samples = v; update(); }
    // This is the width of the channel-set's window, not of this control; painting and picking
    // take the control's own size from width().
    void SetWidth(int64_t v) { m_State.i64Width = v; update(); }
    void SetLength(int64_t v) { m_State.i64Length = v; update(); }
    const VukoSelectorState &State() const { return m_State; }

    /* The notification to the owner: first, P', S'. */
    std::function<void(const VukoSelectorState &)> fnNotify;

protected:
    // The control's full width stands for the whole channel-set, and a framed bar inside it marks
    // the visible part.
    void paintEvent(QPaintEvent *) override
    {
        QPainter Painter(this);
        const int32_t R = width(), H = height();
        Painter.fillRect(rect(), Rgb(0x505064));
        if (R > 2 && H > 2)
            Painter.fillRect(1, 1, R - 2, H - 2, Rgb(0xC8C8DC));
        const int64_t i64End = VukoSelectorEnd(&m_State);
        int64_t x0 = 0, x1 = 0;
        // An empty channel-set would mean scaling by zero; x0 and x1 then stay 0 and a small bar
        // is drawn at the left edge.
        if (m_State.i64Length != 0) {
            x0 = VukoMulDiv(m_State.i64First, R, m_State.i64Length);
            x1 = VukoMulDiv(i64End, R, m_State.i64Length);
        }
        // Keeps a very short visible part from vanishing. With R = 100 and x0 = x1 = 40 the bar
        // covers 40 to 42. With x0 = x1 = 99 the right end is cut from 101 back to 99, both ends
        // meet, and the left end moves to 97.
        int64_t xLeft = x0 < 0 ? 0 : x0 > R - 1 ? R - 1 : x0;
        int64_t xRight = x1 == x0 ? x1 + 2 : x1;
        if (xRight > R - 1)
            xRight = R - 1;
        if (xRight == xLeft)
            xLeft -= 2;
        // Nothing is drawn when the end lies left of the start, or when no row remains between the
        // top and bottom border lines.
        if (xRight < xLeft || H < 3)
            return;
        const QRect rectPart(static_cast<int>(xLeft), 1, static_cast<int>(xRight - xLeft + 1), H - 2);
        Painter.fillRect(rectPart, Rgb(0x0A0A50));
        if (rectPart.width() > 2 && rectPart.height() > 2)
            Painter.fillRect(rectPart.adjusted(1, 1, -1, -1), Rgb(0x9696C8));
    }

    // Remembers which button began the drag, since a move event does not name one in button().
    // Other buttons return early and leave a running drag as it is.
    void mousePressEvent(QMouseEvent *pEvent) override
    {
        if (pEvent->button() == Qt::LeftButton)
            m_iMouseState = 1;
        else if (pEvent->button() == Qt::RightButton)
            m_iMouseState = 2;
        else
            return;
        Pick(pEvent, m_iMouseState);
    }

    void mouseMoveEvent(QMouseEvent *pEvent) override
    {
        if (m_iMouseState != 0)
            Pick(pEvent, m_iMouseState);
    }

    void mouseReleaseEvent(QMouseEvent *pEvent) override
    {
        const int iButton = pEvent->button() == Qt::LeftButton    ? 1
                            : pEvent->button() == Qt::RightButton ? 2
                                                                  : 0;
        if (iButton == 0)
            return;
        // Releasing either button ends the drag, even if the other is still held. The last pick
        // uses the released button, not the remembered one, so the final position counts for that
        // button.
        m_iMouseState = 0;
        Pick(pEvent, iButton);
    }

private:
    void Pick(QMouseEvent *pEvent, int iButton)
    {
        // Qt keeps sending moves to the pressed widget while a button is held, so x can be
        // negative or beyond width(). It is passed on unclamped.
        VukoSelectorPick(&m_State, pEvent->position().toPoint().x(), width(), iButton);
        if (fnNotify)
            fnNotify(m_State);
        update();
    }

    VukoSelectorState m_State;
    // 0 when no drag is running, 1 while the left button sets the start, 2 while the right button
    // sets the end.
    int m_iMouseState = 0;
};

/* ---- dialog --------------------------------------------------------------------- */

/* The text an entry field had when it got the focus. */
QString g_strSavedFieldText;

// Keeps the entry fields and the selector in step. A pick writes the three texts through fnNotify,
// and a field that loses the focus passes its value to the selector through eventFilter. Neither
// direction sets off the other. The texts, not the selector's state, are what is read after "Ok".
class VisiblePartDialog : public QDialog {
public:
    explicit VisiblePartDialog(QWidget *pParent) : QDialog(pParent)
    {
        setObjectName(QString::number(ID_DIALOG));
        setWindowTitle("Set visible part of channel-set");
        setSizeGripEnabled(true);

        auto *pNumbers = new QGroupBox("Setting values by numbers", this);
        pNumbers->setObjectName(QString::number(ID_NUMBERS_GROUP));
        auto *pGrid = new QGridLayout(pNumbers);
        pGrid->addWidget(Label(ID_LENGTH_LABEL, "Length of channel-set:"), 0, 0);
        m_pLength = Field(ID_LENGTH);
        m_pLength->setReadOnly(true);
        m_pLength->setAlignment(Qt::AlignRight);
        pGrid->addWidget(m_pLength, 0, 1);
        pGrid->addWidget(Label(ID_LENGTH_UNIT, "samples"), 0, 2);
        pGrid->addWidget(Label(ID_FIRST_LABEL, "Visible part starts at"), 1, 0);
        m_pFirst = Field(ID_FIRST);
        pGrid->addWidget(m_pFirst, 1, 1);
        pGrid->addWidget(Label(ID_ZOOM_LABEL, "Zoom is"), 2, 0);
        m_pPixels = Field(ID_PIXELS);
        pGrid->addWidget(m_pPixels, 2, 1);
        pGrid->addWidget(Label(ID_PIXELS_PER_LABEL, "pixels per"), 2, 2);
        m_pSamples = Field(ID_SAMPLES);
        pGrid->addWidget(m_pSamples, 2, 3);
        pGrid->addWidget(Label(ID_SAMPLES_UNIT, "samples"), 2, 4);

        auto *pMouse = new QGroupBox("Setting values by mouse", this);
        pMouse->setObjectName(QString::number(ID_MOUSE_GROUP));
        m_pSelector = new VisiblePartSelector(pMouse);
        auto *pMouseLayout = new QVBoxLayout(pMouse);
        pMouseLayout->addWidget(m_pSelector);
        m_pSelector->fnNotify = [this](const VukoSelectorState &State) {
            m_pFirst->setText(Int64Text(State.i64First));
            m_pPixels->setText(Int64Text(State.i64Pixels));
            m_pSamples->setText(Int64Text(State.i64Samples));
        };

        auto *pOk = Button(ID_OK, "&Ok");
        // Enter in a field presses this button without moving the focus, so the check in
        // eventFilter may not have run. ReadTypedView therefore checks the values again.
        pOk->setDefault(true);
        auto *pHelp = Button(ID_HELP, "&Help");
        auto *pCancel = Button(ID_CANCEL, "&Cancel");
        // done() hides the dialog and makes exec() return the id instead of QDialog::Accepted, so
        // the caller must compare with ID_OK.
        QObject::connect(pOk, &QPushButton::clicked, this, [this] { done(ID_OK); });
        QObject::connect(pCancel, &QPushButton::clicked, this, [this] { done(ID_CANCEL); });
        QObject::connect(pHelp, &QPushButton::clicked, this, [this] {
            VukoMessageBox(VukoHWNDFromWidget(this), kHelpText, "Vuko Help",
                           VUKO_MB_OK | VUKO_MB_INFORMATION | VUKO_MB_MOVEABLE);
        });
        auto *pButtons = new QHBoxLayout;
        pButtons->addWidget(pOk);
        pButtons->addStretch(1);
        pButtons->addWidget(pHelp);
        pButtons->addStretch(1);
        pButtons->addWidget(pCancel);

        auto *pLayout = new QVBoxLayout(this);
        pLayout->addWidget(pNumbers);
        pLayout->addWidget(pMouse, 1);
        pLayout->addLayout(pButtons);
        // The extra 60 pixels of height go to the mouse group, the only item in the layout with a
        // stretch factor.
        resize(sizeHint().width(), sizeHint().height() + 60);
    }

    // Public because RunDialogNow fills these and ReadTypedView reads them. Qt's parent chain owns
    // them, so they are valid only as long as the dialog.
    QLineEdit *m_pLength, *m_pFirst, *m_pPixels, *m_pSamples;
    VisiblePartSelector *m_pSelector;

    // Escape and the window's close button arrive here, and so give the same result as the Cancel
    // button.
    void reject() override { done(ID_CANCEL); }

protected:
    /* An entry that does not give a valid value when it loses the focus
     * gets its earlier text back; a valid one goes to the selector. */
    bool eventFilter(QObject *pWatched, QEvent *pEvent) override
    {
        auto *pField = qobject_cast<QLineEdit *>(pWatched);
        if (!pField)
            return false;
        if (pEvent->type() == QEvent::FocusIn) {
            // One saved text serves all the fields, because Qt sends FocusOut to the old field
            // before FocusIn to the new one.
            g_strSavedFieldText = pField->text().left(1024);
        } else if (pEvent->type() == QEvent::FocusOut) {
            int64_t v = 0;
            // The start may be 0, but both zoom numbers must be at least 1. Typing 0 for the
            // pixels therefore brings the saved text back, while 0 for the start goes to the
            // selector.
            const bool bValue = ScanInt64(pField->text().left(128), &v);
            if (pField == m_pFirst && bValue && v >= 0)
                m_pSelector->SetFirst(v);
            else if (pField == m_pPixels && bValue && v > 0)
                m_pSelector->SetPixels(v);
            else if (pField == m_pSamples && bValue && v > 0)
                m_pSelector->SetSamples(v);
            else
                pField->setText(g_strSavedFieldText);
        }
        // The event is only observed. Returning true would keep the QLineEdit from handling its
        // own focus change.
        return false;
    }

private:
    QLabel *Label(int32_t iID, const char *pchText)
    {
        // The dialog is only the first parent; adding the label to the grid moves it to the group
        // box, which then owns it.
        auto *pLabel = new QLabel(QString::fromLatin1(pchText), this);
        pLabel->setObjectName(QString::number(iID));
        return pLabel;
    }

    QLineEdit *Field(int32_t iID)
    {
        auto *pField = new QLineEdit(this);
        pField->setObjectName(QString::number(iID));
        pField->setMaxLength(64);
        // The read-only length can still take the focus, but it matches no case in eventFilter and
        // would have its text reset each time it lost it.
        if (iID != ID_LENGTH)
            pField->installEventFilter(this);
        return pField;
    }

    QPushButton *Button(int32_t iID, const char *pchText)
    {
        auto *pButton = new QPushButton(QString::fromLatin1(pchText), this);
        pButton->setObjectName(QString::number(iID));
        return pButton;
    }
};

/* Values read from the fields when the dialog ended with "~Ok". */
struct TypedView {
    // First sample, pixels and samples of the zoom. After ReadTypedView F is at least 0, and P and
    // S are at least 1.
    int64_t F, P, S;
};

// A bad text falls back to a fixed default, not to the earlier view: "abc", "2" and "0" give 0, 2
// and 1. The dialog must still exist when this is called.
TypedView ReadTypedView(VisiblePartDialog *pDialog)
{
    TypedView V{0, 1, 1};
    if (!ScanInt64(pDialog->m_pFirst->text().left(64), &V.F) || V.F < 0)
        V.F = 0;
    if (!ScanInt64(pDialog->m_pPixels->text().left(64), &V.P) || V.P <= 0)
        V.P = 1;
    if (!ScanInt64(pDialog->m_pSamples->text().left(64), &V.S) || V.S <= 0)
        V.S = 1;
    return V;
}

void StoreTypedView(VukoChannelSet *pChannelSet, TypedView V)
{
    // The channel-set may have gone while the dialog was open, so the pointer is looked up in the
    // list before it is used. V is captured by value and does not depend on the dialog.
    RunUnderListLock([pChannelSet, V] {
        if (!VukoChannelSets_IsListed(pChannelSet) || !WindowOfChannelSet(pChannelSet))
            return;
        VukoLog("[ChannelSetWindowProc] : Setting pChannelSet fields (%" PRId64 " %" PRId64
                " %" PRId64 ")\n",
                V.F, V.P, V.S);
        // VukoView is filled as pixels, samples, first, which is not the order of TypedView.
        const VukoView View{V.P, V.S, V.F};
        VukoStoreView(pChannelSet, &View);
        VukoLog("[ChannelSetWindowProc] : Updating GUI...\n");
        // These calls receive only the channel-set, so the new view must be stored in it first.
        UpdateChannelSetScrollBar(pChannelSet);
        UpdateZoomText(pChannelSet);
        RequestRedrawOfVisiblePart(pChannelSet);
        VukoLog("[ChannelSetWindowProc] : Fine!\n");
    });
}

/* Runs from the event loop, not inside the button's click: the channel-set
 * and its window may go while the dialog is open. */
void RunDialogNow(VukoChannelSet *pChannelSet)
{
    ChannelSetWindow *pWindow = WindowOfChannelSet(pChannelSet);
    QWidget *pOwner = AsWidget(pWindow);
    // The window may have closed between the request and this call from the event loop.
    if (!pOwner)
        return;
    // The dialog is a child of the owner's top-level window and is destroyed with it. The QPointer
    // then turns null, which is what the test after exec() relies on.
    QPointer<VisiblePartDialog> pDialog = new VisiblePartDialog(pOwner->window());
    if (!VukoRestoreWindowPos(kPositionKey, pDialog)) {
        VukoCentreDialog(pDialog, nullptr);
        VukoKeepWindowOnScreen(pDialog);
    }
    const VukoView View = VukoQueryView(pChannelSet);
    // The fields are filled before the first one gets the focus, so the text saved on FocusIn is a
    // real value to fall back to.
    pDialog->m_pLength->setText(Int64Text(pChannelSet->i64Length));
    pDialog->m_pFirst->setText(Int64Text(View.i64First));
    pDialog->m_pPixels->setText(Int64Text(View.i64ZoomPixels));
    pDialog->m_pSamples->setText(Int64Text(View.i64ZoomSamples));
    pDialog->m_pSelector->SetFirst(View.i64First);
    pDialog->m_pSelector->SetPixels(View.i64ZoomPixels);
    pDialog->m_pSelector->SetSamples(View.i64ZoomSamples);
    pDialog->m_pSelector->SetWidth(pOwner->width());
    pDialog->m_pSelector->SetLength(pChannelSet->i64Length);
    pDialog->setWindowModality(Qt::ApplicationModal);
    pDialog->show();
    pDialog->activateWindow();
    pDialog->m_pFirst->setFocus();
    const int iResult = pDialog->exec();
    if (!pDialog)
        return;
    if (iResult == ID_OK) {
        VukoLog("[ChannelSetWindowProc] : Modifying visible part of channel-set.\n");
        VukoLog("[ChannelSetWindowProc] : Querying settings.\n");
        StoreTypedView(pChannelSet, ReadTypedView(pDialog));
    }
    // The position is kept after Cancel as well as after "Ok".
    VukoStoreWindowPos(kPositionKey, pDialog);
    // done() has only hidden the dialog; without this it would stay as a hidden child of the
    // owner's window.
    delete pDialog.data();
}

} // namespace

void RunVisiblePartDialog(VukoChannelSet *pChannelSet, QWidget *pOwner)
{
    // Returns at once. With pOwner as the timer's context, the call is dropped if that widget is
    // destroyed first.
    QTimer::singleShot(0, pOwner, [pChannelSet] { RunDialogNow(pChannelSet); });
}

} // namespace VukoScreenInternal
