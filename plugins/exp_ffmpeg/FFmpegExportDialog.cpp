/*
 * Shows the export settings in a dialog and carries them both ways through one
 * FFmpegEncoderSettings. FFmpegRunSettingsDialog hands VukoRunDialog two callbacks: one builds the
 * dialog and fills it from the settings, the other reads it back on Ok and stores the window
 * position. The buttons end the dialog with their own ids, and these decide the outcome.
 */
#include "FFmpegExportDialog.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "VukoPMQt.h"
#include "VukoPluginKit.h"

namespace {

constexpr const char *pchErrorCaption = "FFmpeg Export Plugin Error";
constexpr const char *pchPosKey = "ExportPlugin_FFmpeg_ExportPP";

// The order must match FFmpegTarget, since the list index is cast to it and back: 0 is M4A, 1
// ADTS, 2 OggOpus.
const char *const apchTargets[] = {"M4A (AAC)", "AAC (ADTS)", "Opus (Ogg)"};

QString Id(int iId)
{
    return QString::number(iId);
}

class SettingsDialog : public QDialog {
public:
    explicit SettingsDialog(QWidget *pParent) : QDialog(pParent)
    {
        setObjectName(Id(FFMPEG_DID_SETTINGS));
        setWindowTitle(QStringLiteral("FFmpeg format settings"));
        setSizeGripEnabled(true);
        pFormat = new QComboBox(this);
        pFormat->setObjectName(Id(FFMPEG_DID_FORMAT));
        for (const char *pch : apchTargets)
            pFormat->addItem(QString::fromUtf8(pch));
        pBitrate = new QLineEdit(this);
        pBitrate->setObjectName(Id(FFMPEG_DID_BITRATE));
        pBitrate->setAlignment(Qt::AlignRight);
        // The validator restrains typing, but unfinished text such as an empty field can still be
        // there when Ok is clicked, so ReadDialog checks the range again.
        pBitrate->setValidator(new QIntValidator(iFFmpegBitrateMin, iFFmpegBitrateMax, pBitrate));
        pTags = new QListWidget(this);
        pTags->setObjectName(Id(FFMPEG_DID_TAGS));
        QFormLayout *pForm = new QFormLayout;
        pForm->addRow(QStringLiteral("Format"), pFormat);
        pForm->addRow(QStringLiteral("Bitrate (bit/s)"), pBitrate);
        pForm->addRow(QStringLiteral("Tags"), pTags);

        QPushButton *pOk = new QPushButton(QStringLiteral("&Ok"), this);
        pOk->setObjectName(Id(FFMPEG_DID_OK));
        pOk->setDefault(true);
        QPushButton *pCancel = new QPushButton(QStringLiteral("&Cancel"), this);
        pCancel->setObjectName(Id(FFMPEG_DID_CANCEL));
        connect(pOk, &QPushButton::clicked, this, [this] { done(FFMPEG_DID_OK); });
        connect(pCancel, &QPushButton::clicked, this, [this] { done(FFMPEG_DID_CANCEL); });
        QHBoxLayout *pRow = new QHBoxLayout;
        pRow->addWidget(pOk);
        pRow->addStretch(1);
        pRow->addWidget(pCancel);
        QVBoxLayout *pMain = new QVBoxLayout(this);
        pMain->addLayout(pForm, 1);
        pMain->addLayout(pRow);
    }

    // Public so that the creating callback can fill them and ReadDialog can read them; Qt's parent
    // ownership deletes them with the dialog.
    QComboBox *pFormat;
    QLineEdit *pBitrate;
    QListWidget *pTags;
};

void ReadDialog(SettingsDialog *pDialog, FFmpegEncoderSettings *pSettings)
{
    // currentIndex is -1 when nothing is selected; max turns that into 0, M4A.
    pSettings->Target = static_cast<FFmpegTarget>(std::max(0, pDialog->pFormat->currentIndex()));
    bool bNumber = false;
    const int iBitrate = pDialog->pBitrate->text().toInt(&bNumber);
    // Text that is no number or is out of range leaves the earlier bitrate in place. The tags are
    // only displayed, so they are not read back.
    if (bNumber && iBitrate >= iFFmpegBitrateMin && iBitrate <= iFFmpegBitrateMax)
        pSettings->iBitrate = iBitrate;
}

} // namespace

void FFmpegExportError(const char *pchMessage)
{
    VukoPluginShowError(pchMessage, pchErrorCaption);
}

// pSettings is input and output; it changes only when the dialog ends with Ok.
FFmpegDialogOutcome FFmpegRunSettingsDialog(HWND hwndOwner, FFmpegEncoderSettings *pSettings)
{
    // Tells a dialog that could not be created from one that was cancelled, which iResult alone
    // would not show.
    bool bMade = false;
    int32_t iResult = VukoRunDialog(
        hwndOwner,
        [&](QWidget *pParent) -> QDialog * {
            auto *pDialog = new (std::nothrow) SettingsDialog(pParent);
            if (!pDialog)
                return nullptr;
            // At least 360 by 280, or larger if the layout asks for it; set before any stored
            // position is restored.
            pDialog->resize(pDialog->sizeHint().expandedTo(QSize(360, 280)));
            VukoRestoreWindowPos(pchPosKey, pDialog);
            pDialog->pFormat->setCurrentIndex(static_cast<int>(pSettings->Target));
            pDialog->pBitrate->setText(QString::number(pSettings->iBitrate));
            for (const auto &[strTag, strValue] : pSettings->aTags)
                pDialog->pTags->addItem(QString::fromStdString(strTag + "=" + strValue));
            bMade = true;
            return pDialog;
        },
        [&](QDialog *pDialog, int32_t iEnded) {
            // The cast holds because the callback above creates nothing but a SettingsDialog.
            if (iEnded == FFMPEG_DID_OK)
                ReadDialog(static_cast<SettingsDialog *>(pDialog), pSettings);
            VukoStoreWindowPos(pchPosKey, pDialog);
        });
    if (!bMade) {
        FFmpegExportError("Could not create dialog window!");
        return FFmpegDialogOutcome::NotCreated;
    }
    // Any result other than the Ok id, such as closing the window, counts as cancelled.
    return iResult == FFMPEG_DID_OK ? FFmpegDialogOutcome::Ok : FFmpegDialogOutcome::Cancelled;
}
