/*
 * Asks the user for a volume percent or for "maximize" and returns the answer as plain values.
 * VolumeRunDialog creates the dialog through VukoRunDialog and reads its controls in a callback
 * while the dialog still exists. Field and slider show the same value: a move of the slider
 * rewrites the field at once, while typed text reaches the slider only when the field loses the
 * focus. Each reading of the field goes through VolumeScanDecimal. Two flags break the loops this
 * would cause, one while code moves the slider and one while the dialog is ending.
 */
#include "VolumeDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <string>

#include "ProcVolumeIDs.h"
#include "VukoPM.h"
#include "VukoPMQt.h"

namespace {

// The slider covers less than the field: percents from 201 to 1000 can only be typed, and the
// slider then rests at 200.
constexpr int kSliderMaxPercent = 200;
constexpr int kSliderStepPercent = 10; /* 21 increments: 0, 10, ... 200 */
constexpr int kFieldMaxPercent = 1000;
constexpr int kFieldMaxLength = 10;
/* Window menu, minimise, maximise and close, each about two text lines wide. */
constexpr int kTitleBarButtons = 4;

QString IdName(int iID) { return QString::number(iID); }

class VolumeDialog : public QDialog {
public:
    VolumeDialog(QWidget *pParent, const QString &strName);

    int32_t Percent() const;
    bool Maximize() const { return m_pMaximize->isChecked(); }

    /* Ending the dialog takes the focus from the field without the user
     * having moved it. Ok (also Enter in the field) checks the field first:
     * a value outside the range is refused and the dialog stays. */
    void done(int iResult) override
    {
        // Enter in the field triggers Ok while the focus is still there, so OnPercentFocusOut has
        // not checked the text yet. Escape and the close button come through QDialog::reject with
        // result 0 and skip the check, as Cancel does.
        if (iResult == VOLUME_CTRL_OK && !m_pMaximize->isChecked() && !PercentInRange()) {
            RefusePercent();
            return;
        }
        // Must be set before QDialog::done, which hides the dialog and so takes the focus away.
        // Without it, eventFilter would let OnPercentFocusOut rewrite the field during the close.
        m_bEnding = true;
        QDialog::done(iResult);
    }

protected:
    bool eventFilter(QObject *pWatched, QEvent *pEvent) override;

private:
    void BuildControls(const QString &strName);
    void SizeFromDialogUnits();
    void CentreOnDesktop();
    void SetSliderFromPercent(int32_t iPercent);
    void OnSliderValueChanged(int iValue);
    void OnMaximizeToggled(bool bChecked);
    void OnPercentFocusIn();
    void OnPercentFocusOut();
    bool PercentInRange() const;
    void RefusePercent();

    QLabel *m_pChanging = nullptr;
    QLabel *m_pName = nullptr;
    QCheckBox *m_pMaximize = nullptr;
    QSlider *m_pSlider = nullptr;
    QLabel *m_pSetLabel = nullptr;
    QLineEdit *m_pPercent = nullptr;
    QLabel *m_pPercentSign = nullptr;
    QPushButton *m_pOk = nullptr;
    QPushButton *m_pCancel = nullptr;
    // What the field falls back to after a bad entry. It starts at the same 100 that the
    // constructor writes into the field.
    int32_t m_iLastGoodPercent = 100;
    // True only while SetSliderFromPercent moves the slider, so that OnSliderValueChanged can tell
    // that move from the user's.
    bool m_bSettingSlider = false;
    bool m_bEnding = false;
};

// Builds the controls first, since the later steps use them. The size is set before centring,
// which needs the final width and height, and the stored position is restored last so that it
// overrides the centred one.
VolumeDialog::VolumeDialog(QWidget *pParent, const QString &strName)
    : QDialog(pParent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint)
{
    setObjectName(IdName(VOLUME_DLG));
    setWindowTitle("Change volume");
    setSizeGripEnabled(true);
    BuildControls(strName);

    m_pPercent->setText("100");
    m_pMaximize->setChecked(true);
    OnMaximizeToggled(true);
    SetSliderFromPercent(100);

    SizeFromDialogUnits();
    CentreOnDesktop();
    VukoRestoreWindowPos(VOLUME_DLG_POSITION_KEY, this);
}

// Each widget gets the dialog as parent and is deleted with it, so the member pointers need no
// cleanup. The signals are connected at the end, before the constructor sets the starting values,
// so those changes already reach the handlers.
void VolumeDialog::BuildControls(const QString &strName)
{
    m_pChanging = new QLabel("Changing volume of", this);
    m_pChanging->setObjectName(IdName(VOLUME_CTRL_CHANGING_LABEL));
    m_pName = new QLabel(strName, this);
    m_pName->setObjectName(IdName(VOLUME_CTRL_NAME_LABEL));
    m_pName->setAlignment(Qt::AlignCenter);

    m_pMaximize = new QCheckBox("&Maximize volume", this);
    m_pMaximize->setObjectName(IdName(VOLUME_CTRL_MAXIMIZE));

    m_pSlider = new QSlider(Qt::Horizontal, this);
    m_pSlider->setObjectName(IdName(VOLUME_CTRL_SLIDER));
    m_pSlider->setRange(0, kSliderMaxPercent);
    m_pSlider->setSingleStep(kSliderStepPercent);
    m_pSlider->setPageStep(kSliderStepPercent);
    m_pSlider->setTickInterval(kSliderStepPercent);
    m_pSlider->setTickPosition(QSlider::TicksBelow);

    m_pSetLabel = new QLabel("Set volume to", this);
    m_pSetLabel->setObjectName(IdName(VOLUME_CTRL_SET_LABEL));
    m_pPercent = new QLineEdit(this);
    m_pPercent->setObjectName(IdName(VOLUME_CTRL_PERCENT));
    m_pPercent->setAlignment(Qt::AlignRight);
    m_pPercent->setMaxLength(kFieldMaxLength);
    /* Sized for "9999", as the field's template text did. */
    QFontMetrics fm(m_pPercent->font());
    m_pPercent->setFixedWidth(fm.horizontalAdvance("9999") + fm.averageCharWidth() * 3);
    // Focus events go to the line edit and not to the dialog; the filter lets the dialog see them
    // without a subclass of QLineEdit.
    m_pPercent->installEventFilter(this);
    m_pPercentSign = new QLabel("%", this);
    m_pPercentSign->setObjectName(IdName(VOLUME_CTRL_PERCENT_SIGN));

    m_pOk = new QPushButton("&Ok", this);
    m_pOk->setObjectName(IdName(VOLUME_CTRL_OK));
    // Makes Enter in the field act as a click on Ok.
    m_pOk->setDefault(true);
    m_pCancel = new QPushButton("&Cancel", this);
    m_pCancel->setObjectName(IdName(VOLUME_CTRL_CANCEL));

    auto *pLayout = new QVBoxLayout(this);
    pLayout->addWidget(m_pChanging, 0, Qt::AlignHCenter);
    pLayout->addWidget(m_pName);
    pLayout->addStretch(1);
    pLayout->addWidget(m_pMaximize, 0, Qt::AlignHCenter);
    pLayout->addWidget(m_pSlider);
    // Created without a parent; addLayout below hands it to the main layout, which then owns it.
    // The button row works the same way.
    auto *pRow = new QHBoxLayout;
    pRow->addStretch(1);
    pRow->addWidget(m_pSetLabel);
    pRow->addWidget(m_pPercent);
    pRow->addWidget(m_pPercentSign);
    pRow->addStretch(1);
    pLayout->addLayout(pRow);
    pLayout->addStretch(1);
    auto *pButtons = new QHBoxLayout;
    pButtons->addWidget(m_pOk);
    pButtons->addStretch(1);
    pButtons->addWidget(m_pCancel);
    pLayout->addLayout(pButtons);

    connect(m_pSlider, &QSlider::valueChanged, this,
            [this](int iValue) { OnSliderValueChanged(iValue); });
    connect(m_pMaximize, &QCheckBox::toggled, this,
            [this](bool bChecked) { OnMaximizeToggled(bChecked); });
    connect(m_pOk, &QPushButton::clicked, this, [this] { done(VOLUME_CTRL_OK); });
    connect(m_pCancel, &QPushButton::clicked, this, [this] { done(VOLUME_CTRL_CANCEL); });
}

/* The resource's 116 x 75 dialog units (a quarter of the average character
 * width across, an eighth of the font height down), widened to the content
 * and to a title bar that shows "Change volume" whole beside its buttons. */
void VolumeDialog::SizeFromDialogUnits()
{
    // Multiplies before dividing to lose less to integer rounding. With an average character width
    // of 8 and a font height of 16 the units give 232 x 150. A title 100 wide needs 125 + 128 =
    // 253, so the dialog becomes at least 253 wide.
    QFontMetrics fm(font());
    QSize sizeUnits(116 * fm.averageCharWidth() / 4, 75 * fm.height() / 8);
    const int iTitleWidth = fm.horizontalAdvance(windowTitle()) * 5 / 4 + kTitleBarButtons * 2 * fm.height();
    setMinimumWidth(std::max(layout()->minimumSize().width(), iTitleWidth));
    resize(sizeUnits.expandedTo(sizeHint()).expandedTo(minimumSize()));
}

void VolumeDialog::CentreOnDesktop()
{
    QScreen *pScreen = QGuiApplication::primaryScreen();
    if (!pScreen)
        return;
    QRect rectDesktop = pScreen->geometry();
    // The desktop's own origin is added because it need not be 0, 0. On a desktop 1920 wide, a
    // dialog 300 wide is placed 810 from the left edge.
    move(rectDesktop.x() + (rectDesktop.width() - width()) / 2,
         rectDesktop.y() + (rectDesktop.height() - height()) / 2);
}

// Gives 100 for text that is not a number and does not check the range; done() has already refused
// an out-of-range value when Ok ends the dialog without "maximize".
int32_t VolumeDialog::Percent() const
{
    int32_t iPercent = 100;
    if (!VolumeScanDecimal(m_pPercent->text().toLatin1().constData(), &iPercent))
        iPercent = 100;
    return iPercent;
}

void VolumeDialog::SetSliderFromPercent(int32_t iPercent)
{
    // setValue emits valueChanged before it returns. For 450 the slider goes to 200, and without
    // the flag the handler would then overwrite the 450 in the field with 200.
    m_bSettingSlider = true;
    m_pSlider->setValue(std::clamp(iPercent, 0, kSliderMaxPercent));
    m_bSettingSlider = false;
}

/* Only the user's own moves of the arm rewrite the field. */
void VolumeDialog::OnSliderValueChanged(int iValue)
{
    if (m_bSettingSlider)
        return;
    m_pPercent->setText(QString::number(iValue));
}

void VolumeDialog::OnMaximizeToggled(bool bChecked)
{
    // The casts give the list one element type, which the loop needs because the controls are of
    // different classes.
    for (QWidget *pWidget : {static_cast<QWidget *>(m_pSlider), static_cast<QWidget *>(m_pSetLabel),
                             static_cast<QWidget *>(m_pPercent),
                             static_cast<QWidget *>(m_pPercentSign)})
        pWidget->setEnabled(!bChecked);
}

bool VolumeDialog::PercentInRange() const
{
    int32_t iValue = 0;
    // The scan accepts a sign, so "-5" is read as a number and refused by the range test, just as
    // 1500 is.
    return VolumeScanDecimal(m_pPercent->text().toLatin1().constData(), &iValue) && iValue >= 0 &&
           iValue <= kFieldMaxPercent;
}

/* Says what the field takes, gives the last good value back and leaves the
 * focus there. */
void VolumeDialog::RefusePercent()
{
    // The text is put together before the box opens, because the box can take the focus from the
    // field, and OnPercentFocusOut would then replace the very text to be quoted.
    const std::string strText = "The volume must be a whole number from 0 to " +
                                std::to_string(kFieldMaxPercent) + " %.\n\"" +
                                m_pPercent->text().toStdString() + "\" is not taken.";
    VukoMessageBox(VukoHWNDFromWidget(this), strText.c_str(), "Change volume",
                   VUKO_MB_OK | VUKO_MB_WARNING | VUKO_MB_MOVEABLE);
    m_pPercent->setText(QString::number(m_iLastGoodPercent));
    SetSliderFromPercent(m_iLastGoodPercent);
    m_pPercent->setFocus(Qt::OtherFocusReason);
    m_pPercent->selectAll();
}

// Remembers the value before the user edits it. Text that cannot be read leaves the earlier value
// in place.
void VolumeDialog::OnPercentFocusIn()
{
    int32_t iValue = 0;
    if (VolumeScanDecimal(m_pPercent->text().toLatin1().constData(), &iValue))
        m_iLastGoodPercent = iValue;
}

/* A number from 0 to 1000 is taken, anything else gives back the last good
 * value; the slider follows, stopping at 200. */
void VolumeDialog::OnPercentFocusOut()
{
    int32_t iValue = 0;
    // With 100 remembered, an entry of 1500 or "abc" turns back into 100, while 450 is kept.
    if (!VolumeScanDecimal(m_pPercent->text().toLatin1().constData(), &iValue) || iValue < 0 ||
        iValue > kFieldMaxPercent)
        iValue = m_iLastGoodPercent;
    // Writes the number back even when it was accepted, which tidies the text: "+050" becomes
    // "50".
    m_pPercent->setText(QString::number(iValue));
    SetSliderFromPercent(iValue);
}

bool VolumeDialog::eventFilter(QObject *pWatched, QEvent *pEvent)
{
    if (pWatched == m_pPercent) {
        if (pEvent->type() == QEvent::FocusIn)
            OnPercentFocusIn();
        else if (pEvent->type() == QEvent::FocusOut && !m_bEnding)
            OnPercentFocusOut();
    }
    // The event is passed on after the handlers have run, so the line edit still gets its own
    // focus handling.
    return QDialog::eventFilter(pWatched, pEvent);
}

} // namespace

// Reads optional white space, one optional sign and then digits, and stops at the first other
// character, so "12.7" gives 12. Returns 0 without touching *piValue when there is no digit or the
// number does not fit in 32 bits.
int32_t VolumeScanDecimal(const char *pchText, int32_t *piValue)
{
    if (!pchText || !piValue)
        return 0;
    const char *pch = pchText;
    // The cast is needed because a Latin-1 character above 127 may be negative as a char, and
    // passing that to isspace or isdigit is undefined.
    while (std::isspace(static_cast<unsigned char>(*pch)))
        pch++;
    bool bNegative = false;
    if (*pch == '+' || *pch == '-')
        bNegative = *pch++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*pch)))
        return 0;
    int64_t i64Value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*pch)); pch++) {
        i64Value = i64Value * 10 + (*pch - '0');
        // Stops long digit strings before the 64-bit value can overflow. The limit is one above
        // INT32_MAX so that "-2147483648" gets through; the same digits without a minus are
        // refused by the check after the loop.
        if (i64Value > static_cast<int64_t>(INT32_MAX) + 1)
            return 0;
    }
    if (bNegative)
        i64Value = -i64Value;
    if (i64Value < INT32_MIN || i64Value > INT32_MAX)
        return 0;
    *piValue = static_cast<int32_t>(i64Value);
    return 1;
}

// Callers must look at iEndID first, since the percent and the maximize flag count only when it is
// VOLUME_CTRL_OK.
VolumeDialogAnswer VolumeRunDialog(HWND hwndOwner, const std::string &strName)
{
    VolumeDialogAnswer answer;
    QString qstrName = QString::fromUtf8(strName.c_str());
    answer.iEndID = VukoRunDialog(
        hwndOwner,
        [&](QWidget *pParent) -> QDialog * { return new VolumeDialog(pParent, qstrName); },
        [&](QDialog *pDialog, int32_t) {
            // The cast holds because the factory above creates nothing but a VolumeDialog.
            auto *pVolume = static_cast<VolumeDialog *>(pDialog);
            answer.iPercent = pVolume->Percent();
            answer.bMaximize = pVolume->Maximize() ? 1 : 0;
            // Uses the same key as the restore in the constructor, so the next dialog opens where
            // this one was left.
            VukoStoreWindowPos(VOLUME_DLG_POSITION_KEY, pDialog);
        });
    return answer;
}
