/*
 * Builds the configuration dialog with its two pages and runs it through VukoRunDialog. A change
 * in a control goes straight into the current settings of PlaybackConfig, lists and check boxes at
 * once and number fields when they lose the focus, while the file is written only on OK or the
 * window's close button. Cancel therefore works by storing the copy taken when the dialog opened.
 * In the other direction each page's Show fills the controls from a settings copy with the storing
 * signals blocked. Controls carry their numeric ID as object name, which is also how a page finds
 * its status label.
 */
#include "PlaybackDialog.h"

#include <inttypes.h>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "PlaybackConfig.h"
#include "ProcPlaybackIDs.h"
#include "VukoAudio.h"
#include "VukoLog.h"
#include "VukoPMQt.h"

namespace {

constexpr int kSavedTextLength = 1024;
constexpr int kCheckedTextLength = 256;

QString IdName(int iID) { return QString::number(iID); }

// Returns the widget it was given, so that creating and naming fit in one expression without
// losing the widget's type.
template <typename T> T *Named(T *pWidget, int iID)
{
    pWidget->setObjectName(IdName(iID));
    return pWidget;
}

/* A number field: the text is kept when the field gets the focus, and when
 * it loses the focus a number within the range is stored and shown in plain
 * decimal, anything else gives the kept text back. */
class NumberField : public QObject {
public:
    // The line edit is the parent, so this object is deleted with it and needs no other owner.
    NumberField(QLineEdit *pEdit, int32_t iLowest, int32_t iHighest,
                std::function<void(int32_t)> pfnStore)
        : QObject(pEdit), m_pEdit(pEdit), m_iLowest(iLowest), m_iHighest(iHighest),
          m_pfnStore(std::move(pfnStore))
    {
        pEdit->installEventFilter(this);
    }

    // Called on loss of focus, and by the dialog for a field that still has the focus when the
    // settings are saved. A frequency of 96000 is refused: the old text returns and the status
    // line gives 8000 to 48000 Hz. The typed text is put into that message last, so a "%1" in it
    // is shown as typed.
    void Check()
    {
        std::string strText = m_pEdit->text().left(kCheckedTextLength).toStdString();
        int32_t iValue = 0;
        // Parsing stops at the first non-digit, so "22050 Hz" is taken as 22050. An empty field
        // parses as 0, which lies below the lowest value of each field here and is refused.
        if (PlaybackConfig_ParseNumber(strText.c_str(), &iValue) && iValue >= m_iLowest &&
            iValue <= m_iHighest) {
            m_pfnStore(iValue);
            m_pEdit->setText(QString::number(iValue));
            // A number that is taken also clears an earlier complaint from the status line.
            if (m_pStatus)
                m_pStatus->setText(m_strStatus);
        } else {
            /* The page's status line says what the field takes. */
            if (m_pStatus && m_pEdit->text() != m_strKept)
                m_pStatus->setText(QString("%1 must be from %2 to %3%4; \"%5\" was not taken.")
                                       .arg(m_strWhat)
                                       .arg(m_iLowest)
                                       .arg(m_iHighest)
                                       .arg(m_strUnit)
                                       .arg(m_pEdit->text().left(kCheckedTextLength)));
            // Nothing was stored, so the settings still hold the last number taken.
            m_pEdit->setText(m_strKept);
        }
    }
    /* The status line that names the range of a refused value, and its own
     * text. */
    void SetStatus(QLabel *pStatus, const QString &strWhat, const QString &strUnit)
    {
        m_pStatus = pStatus;
        // The label's text at this moment is what comes back after a complaint, so the label must
        // already show its normal text. The two fields of the DART page share one label and both
        // remember the same text.
        m_strStatus = pStatus ? pStatus->text() : QString();
        m_strWhat = strWhat;
        m_strUnit = strUnit;
    }
    QLineEdit *Edit() const { return m_pEdit; }

protected:
    bool eventFilter(QObject *pWatched, QEvent *pEvent) override
    {
        // Qt also sends FocusOut when the window is deactivated or a context menu opens, so the
        // check can run while the user is still at this field.
        if (pWatched == m_pEdit) {
            if (pEvent->type() == QEvent::FocusIn)
                m_strKept = m_pEdit->text().left(kSavedTextLength);
            else if (pEvent->type() == QEvent::FocusOut)
                Check();
        }
        // The event is passed on, not consumed; the line edit needs it for its own cursor and
        // selection.
        return QObject::eventFilter(pWatched, pEvent);
    }

private:
    QLineEdit *m_pEdit;
    int32_t m_iLowest, m_iHighest;
    std::function<void(int32_t)> m_pfnStore;
    // Set on FocusIn and empty before that, so Check relies on the field having had the focus.
    QString m_strKept;
    // Null until SetStatus is called; Check then works without messages.
    QLabel *m_pStatus = nullptr;
    QString m_strStatus, m_strWhat, m_strUnit;
};

/* A list whose entries carry values; a selection stores the value. */
QComboBox *ValueList(QWidget *pParent, int iID, const std::vector<std::pair<QString, int32_t>> &aItems,
                     int32_t PlaybackSettings::*pMember)
{
    auto *pList = Named(new QComboBox(pParent), iID);
    for (const auto &[strText, iValue] : aItems)
        pList->addItem(strText, iValue);
    // Connected after the list is filled. The first entry added moves the index from -1 to 0, and
    // that signal would store the entry's value over the current setting.
    QObject::connect(pList, &QComboBox::currentIndexChanged, pList, [pList, pMember](int iIndex) {
        if (iIndex >= 0)
            PlaybackConfig_StoreValue(pMember, pList->itemData(iIndex).toInt());
    });
    return pList;
}

/* Shows the entry with the value, the first when none has it; only the
 * user's selections store. */
void SelectValue(QComboBox *pList, int32_t iValue)
{
    // A stored device 7 that is not listed now appears as the first entry, "No Sound", while the
    // setting stays 7 until the user picks another entry.
    int iIndex = pList->findData(iValue);
    QSignalBlocker Block(pList);
    pList->setCurrentIndex(iIndex >= 0 ? iIndex : 0);
}

QCheckBox *StoringCheckBox(QWidget *pParent, int iID, const char *pchText,
                           int32_t PlaybackSettings::*pMember)
{
    auto *pCheck = Named(new QCheckBox(pchText, pParent), iID);
    // The bool is stored as 0 or 1, the form the configuration file holds.
    QObject::connect(pCheck, &QCheckBox::toggled, pCheck,
                     [pMember](bool bChecked) { PlaybackConfig_StoreValue(pMember, bChecked); });
    return pCheck;
}

void ShowCheck(QCheckBox *pCheck, int32_t bValue)
{
    // Blocks every toggled handler, not just the storing one, so anything else that depends on the
    // check box must be updated by the caller.
    QSignalBlocker Block(pCheck);
    pCheck->setChecked(bValue != 0);
}

/* A page on the field-background colour, its status line at the bottom. */
QWidget *MakePage(int iID, int iStatusID, const char *pchStatus, QGridLayout **ppGrid)
{
    // Created without a parent; the notebook takes ownership when ConfigDialog adds the page as a
    // tab.
    auto *pPage = Named(new QWidget, iID);
    // Without this a child widget does not paint its own background, and the palette colour set
    // below would not show.
    pPage->setAutoFillBackground(true);
    QPalette Palette = pPage->palette();
    Palette.setColor(QPalette::Window, QColor::fromRgb(VukoQuerySysColor(VUKO_SYSCLR_ENTRYFIELD)));
    pPage->setPalette(Palette);
    auto *pLayout = new QVBoxLayout(pPage);
    *ppGrid = new QGridLayout;
    pLayout->addLayout(*ppGrid);
    // The stretch takes the spare height and so pushes the status line down to the bottom edge.
    pLayout->addStretch(1);
    pLayout->addWidget(Named(new QLabel(pchStatus, pPage), iStatusID));
    return pPage;
}

/* The output through the audio device, with the audio system's driver in
 * use when it is known. */
QString AudioDeviceText()
{
    char achDriver[64] = "";
    // An empty name is tested too, so the entry does not read "Audio device ()".
    if (VukoAudioQueryDriverName(achDriver, sizeof(achDriver)) && achDriver[0])
        return QString("Audio device (%1)").arg(achDriver);
    return "Audio device";
}

// Not a widget itself: it creates the page and keeps pointers to its controls. A connection in the
// constructor captures this, so the object must not be copied or moved while the page exists.
class GeneralPage {
public:
    QWidget *pPage;

    GeneralPage()
    {
        QGridLayout *pGrid;
        pPage = MakePage(PLAYBACK_DLG_GENERAL, PLAYBACK_CTRL_GENERAL_STATUS, "General settings", &pGrid);
        m_pDriver = ValueList(pPage, PLAYBACK_CTRL_DRIVER,
                              {{AudioDeviceText(), PLAYBACK_DRIVER_DART}, {"No Sound", PLAYBACK_DRIVER_NO_SOUND}},
                              &PlaybackSettings::General_iDeviceToUse);
        m_pFrequency = Named(new QLineEdit(pPage), PLAYBACK_CTRL_FREQ);
        m_pFrequencyCheck = new NumberField(m_pFrequency, PLAYBACK_FREQ_LOWEST, PLAYBACK_FREQ_HIGHEST, [](int32_t iValue) {
            PlaybackConfig_StoreValue(&PlaybackSettings::General_iDefaultFreq, iValue);
        });
        // Works only after MakePage, which creates the label and gives it this name.
        m_pFrequencyCheck->SetStatus(pPage->findChild<QLabel *>(IdName(PLAYBACK_CTRL_GENERAL_STATUS)),
                                     "The frequency", " Hz");
        m_pBits = ValueList(pPage, PLAYBACK_CTRL_BITS,
                            {{"8 bits", 8}, {"16 bits", 16}, {"24 bits", 24}, {"32 bits", 32}},
                            &PlaybackSettings::General_iDefaultBits);
        std::vector<std::pair<QString, int32_t>> aChannels = {{"1 channel (Mono)", 1},
                                                              {"2 channels (Stereo)", 2}};
        // The upper end matches PLAYBACK_CHANNELS_HIGHEST. If that constant changes, this loop
        // must follow, or a valid setting would have no entry.
        for (int32_t i = 3; i <= 8; i++)
            aChannels.push_back({QString("%1 channels").arg(i), i});
        m_pChannels = ValueList(pPage, PLAYBACK_CTRL_CHANNELS, aChannels,
                                &PlaybackSettings::General_iDefaultChannels);
        m_pAlwaysConvert = StoringCheckBox(pPage, PLAYBACK_CTRL_ALWAYS_CONVERT,
                                           "Always &use the default output format",
                                           &PlaybackSettings::General_bAlwaysConvertToDefaultConfig);
        m_pSlowMachine = StoringCheckBox(pPage, PLAYBACK_CTRL_SLOW_MACHINE, "&Slow machine mode",
                                         &PlaybackSettings::General_bSlowMachineMode);

        const std::pair<int, const char *> aLabels[] = {
            {PLAYBACK_CTRL_DRIVER_LABEL, "Sound driver to use:"},
            {PLAYBACK_CTRL_FREQ_LABEL, "Frequency:"},
            {PLAYBACK_CTRL_BITS_LABEL, "Bits:"},
            {PLAYBACK_CTRL_CHANNELS_LABEL, "Channels:"}};
        // Paired with aLabels by index. Rows 1 and 3, frequency and channels, are also picked by
        // number for m_aDefaultFormatOnly below, so reordering the rows means changing those
        // indexes.
        QWidget *aFields[] = {m_pDriver, m_pFrequency, m_pBits, m_pChannels};
        QLabel *apLabels[4];
        for (int iRow = 0; iRow < 4; iRow++) {
            apLabels[iRow] = Named(new QLabel(aLabels[iRow].second, pPage), aLabels[iRow].first);
            pGrid->addWidget(apLabels[iRow], iRow, 0);
            pGrid->addWidget(aFields[iRow], iRow, 1);
        }
        pGrid->addWidget(m_pAlwaysConvert, 4, 0, 1, 2);
        pGrid->addWidget(m_pSlowMachine, 5, 0, 1, 2);
        /* Frequency and channels are played only in the default output
         * format; otherwise the material's own are. */
        m_aDefaultFormatOnly = {apLabels[1], m_pFrequency, apLabels[3], m_pChannels};
        QObject::connect(m_pAlwaysConvert, &QCheckBox::toggled, pPage,
                         [this](bool bChecked) { EnableDefaultFormatFields(bChecked); });
        // Comes last because Show touches every control created above.
        Show(PlaybackConfig_Query());
    }

    void Show(const PlaybackSettings &S)
    {
        // Any value other than PLAYBACK_DRIVER_NO_SOUND is shown as the audio device, the list's
        // only other entry. The setting itself is not changed.
        SelectValue(m_pDriver, S.General_iDeviceToUse == PLAYBACK_DRIVER_NO_SOUND
                                   ? PLAYBACK_DRIVER_NO_SOUND
                                   : PLAYBACK_DRIVER_DART);
        m_pFrequency->setText(QString::number(S.General_iDefaultFreq));
        SelectValue(m_pBits, S.General_iDefaultBits);
        SelectValue(m_pChannels, S.General_iDefaultChannels);
        ShowCheck(m_pAlwaysConvert, S.General_bAlwaysConvertToDefaultConfig);
        ShowCheck(m_pSlowMachine, S.General_bSlowMachineMode);
        // Needed here because ShowCheck blocks the toggled signal that would otherwise enable or
        // disable these fields.
        EnableDefaultFormatFields(S.General_bAlwaysConvertToDefaultConfig != 0);
    }

    void Reset()
    {
        // Starts from the current settings, so the DART members go back as they are. Only the
        // settings in memory change; the file stays as it is and Cancel can still undo the reset.
        PlaybackSettings S = PlaybackConfig_Query();
        PlaybackConfig_SetGeneralDefaults(&S);
        PlaybackConfig_Store(S);
        Show(S);
    }

    NumberField *Field() const { return m_pFrequencyCheck; }

private:
    void EnableDefaultFormatFields(bool bEnable)
    {
        for (QWidget *pWidget : m_aDefaultFormatOnly)
            pWidget->setEnabled(bEnable);
    }

    std::vector<QWidget *> m_aDefaultFormatOnly;
    QComboBox *m_pDriver, *m_pBits, *m_pChannels;
    QLineEdit *m_pFrequency;
    NumberField *m_pFrequencyCheck;
    QCheckBox *m_pAlwaysConvert, *m_pSlowMachine;
};

struct DeviceEntry {
    QString strText;
    int32_t iValue;
};

// Callback for VukoAudioEnumerateDevices; pUser is the vector that the DARTPage constructor passes
// in.
void CollectDevice(int32_t iDevice, const char *pchName, const char *pchDriver, void *pUser)
{
    auto *paEntries = static_cast<std::vector<DeviceEntry> *>(pUser);
    // Device 0 is marked as the default. Giving both names to one arg call replaces them in a
    // single pass, so a "%2" within a device name is left alone.
    QString strText = iDevice == 0 ? QString("Default [%1 (%2)]").arg(pchName, pchDriver)
                                   : QString("%1 (%2)").arg(pchName, pchDriver);
    VukoLog("DART Dev %d: %s\n", iDevice, strText.toUtf8().constData());
    paEntries->push_back({strText, iDevice});
}

class DARTPage {
public:
    QWidget *pPage;

    DARTPage()
    {
        QGridLayout *pGrid;
        pPage = MakePage(PLAYBACK_DLG_DART, PLAYBACK_CTRL_DART_STATUS, "Configuration of the audio device", &pGrid);
        std::vector<DeviceEntry> aDevices;
        // The entries go into a local vector that is read right below, so this relies on all
        // callbacks having been made when the call returns.
        VukoAudioEnumerateDevices(CollectDevice, &aDevices);
        // "No Sound" must stay first, since SelectValue falls back to the first entry when the
        // stored device is not in the list.
        std::vector<std::pair<QString, int32_t>> aItems = {{"No Sound", PLAYBACK_DEVICE_NO_SOUND}};
        for (const DeviceEntry &Device : aDevices)
            aItems.push_back({Device.strText, Device.iValue});
        /* Each entry keeps its own device number: a device that could not be
         * listed leaves a gap. */
        m_pDevice = ValueList(pPage, PLAYBACK_CTRL_DEVICE, aItems, &PlaybackSettings::DART_iDeviceID);
        m_pShared = StoringCheckBox(pPage, PLAYBACK_CTRL_SHARED, "Use device &shared",
                                    &PlaybackSettings::DART_bDeviceShared);
        m_pNumBufs = Named(new QLineEdit(pPage), PLAYBACK_CTRL_NUMBUFS);
        m_pNumBufsCheck = new NumberField(m_pNumBufs, PLAYBACK_NUMBUFS_LOWEST, PLAYBACK_NUMBUFS_HIGHEST, [](int32_t iValue) {
            PlaybackConfig_StoreValue(&PlaybackSettings::DART_iNumBufs, iValue);
        });
        m_pBufSize = Named(new QLineEdit(pPage), PLAYBACK_CTRL_BUFSIZE);
        m_pBufSizeCheck = new NumberField(m_pBufSize, PLAYBACK_BUFSIZE_LOWEST, PLAYBACK_BUFSIZE_HIGHEST, [](int32_t iValue) {
            PlaybackConfig_StoreValue(&PlaybackSettings::DART_iBufSize, iValue);
        });
        // Both number fields report to this one label, so a number taken in either field removes
        // the other's complaint.
        QLabel *pStatus = pPage->findChild<QLabel *>(IdName(PLAYBACK_CTRL_DART_STATUS));
        m_pNumBufsCheck->SetStatus(pStatus, "The number of buffers", "");
        m_pBufSizeCheck->SetStatus(pStatus, "The size of a buffer", " bytes");
        pGrid->addWidget(Named(new QLabel("Sound device to use:", pPage), PLAYBACK_CTRL_DEVICE_LABEL), 0, 0);
        pGrid->addWidget(m_pDevice, 0, 1);
        pGrid->addWidget(m_pShared, 1, 0, 1, 2);
        pGrid->addWidget(Named(new QLabel("Number of buffers:", pPage), PLAYBACK_CTRL_NUMBUFS_LABEL), 2, 0);
        pGrid->addWidget(m_pNumBufs, 2, 1);
        pGrid->addWidget(Named(new QLabel("Size of a buffer:", pPage), PLAYBACK_CTRL_BUFSIZE_LABEL), 3, 0);
        pGrid->addWidget(m_pBufSize, 3, 1);
        Show(PlaybackConfig_Query());
    }

    void Show(const PlaybackSettings &S)
    {
        SelectValue(m_pDevice, S.DART_iDeviceID);
        ShowCheck(m_pShared, S.DART_bDeviceShared);
        m_pNumBufs->setText(QString::number(S.DART_iNumBufs));
        m_pBufSize->setText(QString::number(S.DART_iBufSize));
    }

    void Reset()
    {
        // Queried anew rather than taken from the opening copy, so a reset of the general page
        // just before this one is kept.
        PlaybackSettings S = PlaybackConfig_Query();
        PlaybackConfig_SetDARTDefaults(&S);
        PlaybackConfig_Store(S);
        Show(S);
    }

    std::vector<NumberField *> Fields() const { return {m_pNumBufsCheck, m_pBufSizeCheck}; }

private:
    QComboBox *m_pDevice;
    QCheckBox *m_pShared;
    QLineEdit *m_pNumBufs, *m_pBufSize;
    NumberField *m_pNumBufsCheck, *m_pBufSizeCheck;
};

/* Major tabs 10 pels wider than the widest tab text, 0.8 of twice the
 * font's height high, and never smaller than the style needs to show the
 * text whole. */
class NotebookTabBar : public QTabBar {
public:
    using QTabBar::QTabBar;

protected:
    // All tabs get the width of the widest text. With a widest text of 70 and a font height of 15
    // the size is 80 by 24, and expandedTo then raises either side to what the style asks for.
    QSize tabSizeHint(int iIndex) const override
    {
        QFontMetrics fm(font());
        int iWidest = 0;
        for (int i = 0; i < count(); i++)
            iWidest = std::max(iWidest, fm.horizontalAdvance(tabText(i)));
        QSize sizeTab(iWidest + 10, static_cast<int>(0.8 * 2 * fm.height()));
        return sizeTab.expandedTo(QTabBar::tabSizeHint(iIndex));
    }
};

class Notebook : public QTabWidget {
public:
    // QTabWidget::setTabBar is protected, hence the subclass, and it has to be called before the
    // first tab is added.
    explicit Notebook(QWidget *pParent) : QTabWidget(pParent) { setTabBar(new NotebookTabBar(this)); }
};

class ConfigDialog : public QDialog {
public:
    explicit ConfigDialog(QWidget *pParent)
        : QDialog(pParent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                               Qt::WindowCloseButtonHint)
    {
        setObjectName(IdName(PLAYBACK_DLG_CONFIG));
        setWindowTitle("Configuration of Playback plugin");
        m_pNotebook = Named(new Notebook(this), PLAYBACK_CTRL_NOTEBOOK);
        m_pNotebook->addTab(m_General.pPage, "General");
        m_pNotebook->addTab(m_DART.pPage, "Audio device");

        auto *pOk = Named(new QPushButton("OK", this), PLAYBACK_CTRL_OK);
        auto *pCancel = Named(new QPushButton("Cancel", this), PLAYBACK_CTRL_CANCEL);
        pCancel->setToolTip("Closes without saving anything (Esc)");
        auto *pDefault = Named(new QPushButton("&Default", this), PLAYBACK_CTRL_DEFAULT);
        auto *pHelp = Named(new QPushButton("&Help", this), PLAYBACK_CTRL_HELP);
        // Push buttons in a dialog are auto-default unless told otherwise, and Enter in a number
        // field would then press one of them and could end the dialog.
        for (QPushButton *pButton : {pOk, pCancel, pDefault, pHelp})
            pButton->setAutoDefault(false);
        connect(pOk, &QPushButton::clicked, this, &QDialog::accept);
        connect(pCancel, &QPushButton::clicked, this, &QDialog::reject);
        // Stores the defaults at once but writes no file, so Cancel still brings back the settings
        // from the opening.
        connect(pDefault, &QPushButton::clicked, this, [this] {
            VukoLog("[SETUP] Default button pressed!\n");
            m_General.Reset();
            m_DART.Reset();
        });
        connect(pHelp, &QPushButton::clicked, this, [] {
            VukoLog("[SETUP] Help button pressed!\n");
            VukoShowHelp(VUKO_HELP_PLAYBACK);
        });

        auto *pLayout = new QVBoxLayout(this);
        pLayout->addWidget(m_pNotebook);
        auto *pButtons = new QHBoxLayout;
        pButtons->addWidget(pOk);
        pButtons->addWidget(pCancel);
        pButtons->addStretch(1);
        pButtons->addWidget(pDefault);
        pButtons->addWidget(pHelp);
        pLayout->addLayout(pButtons);
        // The size must be final before centring, which calculates with width() and height().
        adjustSize();
        CentreOverOwner(pParent);
        // Puts the focus on the tabs, so the dialog does not open with a number field being
        // edited.
        m_pNotebook->setFocus();
    }

    /* OK: a field still being edited is checked as if it lost the focus,
     * the configuration file is written, the dialog ends. */
    void accept() override
    {
        // Comes before QDialog::accept, because hiding the dialog takes the focus away and
        // KeepAndSave looks for the field that has it.
        KeepAndSave();
        QDialog::accept();
    }

    /* Cancel and Esc: the settings the dialog opened with come back and
     * nothing is written. The window's close button keeps and writes. */
    void reject() override
    {
        if (m_bCloseCommand) {
            KeepAndSave();
            QDialog::reject();
            return;
        }
        VukoLog("[SETUP] Cancelled, nothing saved\n");
        // Everything changed since opening is already in the current settings, so cancelling has
        // to store the old copy actively.
        PlaybackConfig_Store(m_Opened);
        QDialog::reject();
        /* Fields that lost the focus while the dialog was hidden stored
         * nothing that stays. */
        PlaybackConfig_Store(m_Opened);
    }

protected:
    void closeEvent(QCloseEvent *pEvent) override
    {
        // QDialog::closeEvent ends in reject(), the same function that Esc and Cancel call. The
        // flag is the only thing that tells reject() which way it was reached, and it is cleared
        // again afterwards so that a later Esc counts as Cancel.
        m_bCloseCommand = true;
        QDialog::closeEvent(pEvent);
        m_bCloseCommand = false;
    }

private:
    void KeepAndSave()
    {
        std::vector<NumberField *> aFields = m_DART.Fields();
        aFields.push_back(m_General.Field());
        // Without this, 22050 typed into a field that still has the cursor would be missing from
        // the file, as the value is stored only by Check.
        for (NumberField *pField : aFields)
            if (pField->Edit()->hasFocus())
                pField->Check();
        PlaybackConfig_Save();
    }

    void CentreOverOwner(QWidget *pOwner)
    {
        QRect rectOver;
        if (pOwner && pOwner->window())
            rectOver = pOwner->window()->frameGeometry();
        else if (QScreen *pScreen = QGuiApplication::primaryScreen())
            rectOver = pScreen->geometry();
        // Without an owner and without a screen the rectangle stays invalid and the dialog keeps
        // the position it has.
        if (!rectOver.isValid())
            return;
        // An owner at x = 100 with a width of 800 and a dialog 400 wide give 100 + 200 = 300.
        move(rectOver.x() + (rectOver.width() - width()) / 2,
             rectOver.y() + (rectOver.height() - height()) / 2);
    }

    // Members are initialised in the order of declaration, so this copy must stay ahead of the
    // pages: it is taken before any control exists that could store a value.
    const PlaybackSettings m_Opened = PlaybackConfig_Query();
    GeneralPage m_General;
    DARTPage m_DART;
    QTabWidget *m_pNotebook;
    bool m_bCloseCommand = false;
};

} // namespace

// Both handles are passed in by the caller; hmodPlugin is used for the log line alone.
void PlaybackRunConfigDialog(HWND hwndOwner, HMODULE hmodPlugin)
{
    VukoLog("[DoConfigureWindow] : Loading dialog from DLL... (handle = %" PRIdPTR ")\n",
            reinterpret_cast<intptr_t>(hmodPlugin));
    // The first function creates the dialog for the parent it is given. The second has nothing to
    // do with the result, because accept() and reject() have already stored or restored the
    // settings.
    VukoRunDialog(
        hwndOwner,
        [](QWidget *pParent) -> QDialog * {
            auto *pDialog = new ConfigDialog(pParent);
            VukoLog("[DoConfigureWindow] : Dialog loaded, others come...\n");
            VukoLog("[DoConfigureWindow] : Processing config window...\n");
            return pDialog;
        },
        [](QDialog *, int32_t) {});
    VukoLog("[DoConfigureWindow] : End of configuration!\n");
}
