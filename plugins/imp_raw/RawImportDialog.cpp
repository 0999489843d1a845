/*
 * Shows a modal form for the frequency, bits, channels and signedness and hands the answers back
 * unchecked, two as text and two as numbers. RunRawImportDialog gives VukoRunDialog one callback
 * that builds the dialog and one that takes its result. The buttons end the dialog with their own
 * control ids, so the second callback knows an import by RAWIMP_BTN_IMPORT. Only then does
 * ReadSettings copy the controls into the caller's struct, which otherwise stays zeroed.
 */
#include "RawImportDialog.h"

#include <QComboBox>
#include <QDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <string.h>

#include <algorithm>

#include "VukoPMQt.h"

namespace {

// Counted in UTF-16 units of at most 3 UTF-8 bytes each: 32 * 3 = 96 bytes and the terminator fit
// the 128-byte settings fields.
constexpr int kEntryTextLimit = 32;

// The id in decimal: RAWIMP_DLG (256) becomes "256".
QString IdName(int iID) { return QString::number(iID); }

class RawImportDialog : public QDialog {
public:
    RawImportDialog(QWidget *pParent, const QString &strFileName);
    void ReadSettings(RawImportSettings *pSettings) const;

private:
    QLabel *AddLabel(QGridLayout *pGrid, int iRow, int iID, const char *pchText);
    QLineEdit *AddEntry(QGridLayout *pGrid, int iRow, int iID, const char *pchText);
    QComboBox *AddList(QGridLayout *pGrid, int iRow, int iID);
    void CentreOnDesktop();

    // Set once by the constructor and owned by the widget tree, so ReadSettings works only while
    // the dialog exists.
    QLineEdit *m_pFrequency = nullptr;
    QLineEdit *m_pChannels = nullptr;
    QComboBox *m_pBits = nullptr;
    QComboBox *m_pSigned = nullptr;
};

RawImportDialog::RawImportDialog(QWidget *pParent, const QString &strFileName)
    : QDialog(pParent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint)
{
    setObjectName(IdName(RAWIMP_DLG));
    /* No other plugin knew the file: the user sees which one is asked about. */
    setWindowTitle(strFileName.isEmpty() ? QString("RAW Import") : "RAW Import - " + strFileName);
    setSizeGripEnabled(true);

    auto *pGroup = new QGroupBox("Import settings", this);
    pGroup->setObjectName(IdName(RAWIMP_GROUP));
    auto *pGrid = new QGridLayout(pGroup);
    AddLabel(pGrid, 0, RAWIMP_LBL_FREQUENCY, "Frequency (Hz):");
    m_pFrequency = AddEntry(pGrid, 0, RAWIMP_ENT_FREQUENCY, "44100");
    AddLabel(pGrid, 1, RAWIMP_LBL_BITS, "Bits:");
    m_pBits = AddList(pGrid, 1, RAWIMP_LST_BITS);
    AddLabel(pGrid, 2, RAWIMP_LBL_CHANNELS, "Channels:");
    m_pChannels = AddEntry(pGrid, 2, RAWIMP_ENT_CHANNELS, "2");
    AddLabel(pGrid, 3, RAWIMP_LBL_SIGNED, "Signed:");
    m_pSigned = AddList(pGrid, 3, RAWIMP_LST_SIGNED);
    pGrid->setColumnStretch(1, 1);

    // The number is also stored as item data, so ReadSettings takes it from there and never parses
    // the shown text.
    for (int iBits : {8, 16, 24, 32})
        m_pBits->addItem(QString::number(iBits), iBits);
    m_pBits->setCurrentIndex(m_pBits->findData(16));
    m_pSigned->addItem("Yes", 1);
    m_pSigned->addItem("No", 0);
    m_pSigned->setCurrentIndex(0);

    auto *pImport = new QPushButton("&Import", this);
    pImport->setObjectName(IdName(RAWIMP_BTN_IMPORT));
    pImport->setDefault(true);
    auto *pCancel = new QPushButton("&Cancel", this);
    pCancel->setObjectName(IdName(RAWIMP_BTN_CANCEL));
    // The control id becomes the dialog's result. Escape or the close button ends a QDialog with
    // 0, which matches neither id and so counts as no import.
    connect(pImport, &QPushButton::clicked, this, [this] { done(RAWIMP_BTN_IMPORT); });
    connect(pCancel, &QPushButton::clicked, this, [this] { done(RAWIMP_BTN_CANCEL); });

    auto *pButtons = new QHBoxLayout;
    pButtons->addWidget(pImport);
    pButtons->addStretch(1);
    pButtons->addWidget(pCancel);
    auto *pMain = new QVBoxLayout(this);
    pMain->addWidget(pGroup, 1);
    pMain->addLayout(pButtons);

    // The size must be settled before centring, which computes from it. The restore comes last so
    // that a position it sets is not overwritten by the centred one.
    adjustSize();
    CentreOnDesktop();
    VukoRestoreWindowPos(RAWIMP_POSITION_KEY, this);
}

QLabel *RawImportDialog::AddLabel(QGridLayout *pGrid, int iRow, int iID, const char *pchText)
{
    // Created without a parent: addWidget hands it to the group box, which owns the grid's layout.
    // The entries and lists work the same way.
    auto *pLabel = new QLabel(pchText);
    pLabel->setObjectName(IdName(iID));
    pGrid->addWidget(pLabel, iRow, 0);
    return pLabel;
}

QLineEdit *RawImportDialog::AddEntry(QGridLayout *pGrid, int iRow, int iID, const char *pchText)
{
    auto *pEntry = new QLineEdit(pchText);
    pEntry->setObjectName(IdName(iID));
    pEntry->setMaxLength(kEntryTextLimit);
    pGrid->addWidget(pEntry, iRow, 1);
    return pEntry;
}

QComboBox *RawImportDialog::AddList(QGridLayout *pGrid, int iRow, int iID)
{
    auto *pList = new QComboBox;
    pList->setObjectName(IdName(iID));
    pGrid->addWidget(pList, iRow, 1);
    return pList;
}

void RawImportDialog::CentreOnDesktop()
{
    // Without a screen the dialog keeps the position it has.
    QScreen *pScreen = QGuiApplication::primaryScreen();
    if (!pScreen)
        return;
    QRect rectDesktop = pScreen->geometry();
    QSize sizeFrame = frameGeometry().size();
    // The screen's origin is added because it need not be 0. A frame 300 wide on a screen 1920
    // wide at x = 0 goes to (1920 - 300) / 2 = 810.
    move(rectDesktop.x() + (rectDesktop.width() - sizeFrame.width()) / 2,
         rectDesktop.y() + (rectDesktop.height() - sizeFrame.height()) / 2);
}

// Copies as UTF-8, cut to the buffer and always terminated. cbBuffer must be at least 1, since
// cbBuffer - 1 would wrap around for 0.
void CopyText(const QString &strText, char *pchBuffer, size_t cbBuffer)
{
    QByteArray abText = strText.toUtf8();
    size_t cb = std::min(static_cast<size_t>(abText.size()), cbBuffer - 1);
    memcpy(pchBuffer, abText.constData(), cb);
    pchBuffer[cb] = 0;
}

void RawImportDialog::ReadSettings(RawImportSettings *pSettings) const
{
    CopyText(m_pFrequency->text(), pSettings->achFrequency, sizeof(pSettings->achFrequency));
    CopyText(m_pChannels->text(), pSettings->achChannels, sizeof(pSettings->achChannels));
    // A list without a selection has index -1 and gives 0. For the bits that is a value no list
    // item has.
    pSettings->iBits = m_pBits->currentIndex() >= 0 ? m_pBits->currentData().toInt() : 0;
    pSettings->iIsSigned = m_pSigned->currentIndex() >= 0 ? m_pSigned->currentData().toInt() : 0;
}

} // namespace

int32_t RunRawImportDialog(HWND hwndOwner, const char *pchFileName, RawImportSettings *pSettings)
{
    // Cleared first, so that the caller finds empty texts and zeros when nothing is imported.
    memset(pSettings, 0, sizeof(*pSettings));
    bool bImport = false;
    // Only the last part of the path goes into the title: "/music/take.raw" gives "take.raw". A
    // null name gives an empty string.
    const QString strName = pchFileName ? QFileInfo(QString::fromLocal8Bit(pchFileName)).fileName() : QString();
    VukoRunDialog(
        hwndOwner,
        [&](QWidget *pParent) -> QDialog * { return new RawImportDialog(pParent, strName); },
        [&](QDialog *pDialog, int32_t iResult) {
            // The cast holds because the callback above creates no other kind of dialog.
            auto *pRawDialog = static_cast<RawImportDialog *>(pDialog);
            if (iResult == RAWIMP_BTN_IMPORT) {
                pRawDialog->ReadSettings(pSettings);
                bImport = true;
            }
            VukoStoreWindowPos(RAWIMP_POSITION_KEY, pDialog);
        });
    return bImport ? 1 : 0;
}
