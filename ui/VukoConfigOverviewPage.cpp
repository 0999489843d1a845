/*
 * Builds the notebook page for showing a whole file on opening and for the size bound of the peak
 * summaries folder. The check box writes VukoConfiguration at once, while the number is checked
 * when its field loses the focus or when the notebook commits the page. An accepted bound goes to
 * the configuration and then to the peaks code. Undo and Default change the configuration first
 * and then post a refresh, which shows the values and passes the bound on again.
 */
#include "VukoConfigOverviewPage.h"

#include <QCheckBox>
#include <QEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include "VukoConfig.h"
#include "VukoPMQt.h"
#include "VukoPeaks.h"

namespace {

constexpr int32_t kMinimumFolderMiB = 16;
constexpr int32_t kMaximumFolderMiB = 1048576;

void ApplyFolderBound()
{
    // Converts MiB to bytes, so 16 becomes 16777216. The cast comes before the shift because the
    // largest bound, 1048576, gives 1099511627776, which needs 64 bits.
    VukoPeaks_SetFolderLimit(static_cast<int64_t>(VukoConfiguration.Peaks_iFolderMiB) << 20);
}

class OverviewPage : public QWidget {
public:
    explicit OverviewPage(QWidget *pParent) : QWidget(pParent)
    {
        setObjectName("VukoConfigOverviewPage");
        setAutoFillBackground(true);
        QPalette Palette = palette();
        Palette.setColor(QPalette::Window,
                         QColor::fromRgb(VukoQuerySysColor(VUKO_SYSCLR_ENTRYFIELD)));
        setPalette(Palette);

        m_pFitOnOpen = new QCheckBox("Show the &whole file when it opens", this);
        m_pFitOnOpen->setObjectName("VukoConfigFitOnOpen");
        auto *pGroup = new QGroupBox("Peak summaries", this);
        pGroup->setObjectName("VukoConfigPeaksGroup");
        m_pFolder = new QLineEdit(pGroup);
        m_pFolder->setObjectName("VukoConfigPeaksFolderMiB");
        m_pFolder->setMaxLength(10);
        m_pFolder->installEventFilter(this);
        auto *pGrid = new QGridLayout(pGroup);
        auto *pLabel = new QLabel("Largest size of the &summaries folder:", pGroup);
        pLabel->setBuddy(m_pFolder);
        pGrid->addWidget(pLabel, 0, 0);
        pGrid->addWidget(m_pFolder, 0, 1);
        pGrid->addWidget(new QLabel("MiB", pGroup), 0, 2);

        auto *pLayout = new QVBoxLayout(this);
        pLayout->addWidget(m_pFitOnOpen);
        pLayout->addWidget(pGroup);
        pLayout->addStretch(1);
        connect(m_pFitOnOpen, &QCheckBox::clicked, this,
                [](bool bChecked) { VukoConfiguration.UI_bFitOnOpen = bChecked ? 1 : 0; });
        Refresh();
    }

    void Refresh()
    {
        m_pFitOnOpen->setChecked(VukoConfiguration.UI_bFitOnOpen != 0);
        m_pFolder->setText(QString::number(VukoConfiguration.Peaks_iFolderMiB));
        m_strRemembered = m_pFolder->text();
        // Needed here because Undo and Default replace the setting without passing through
        // CheckFolder.
        ApplyFolderBound();
    }

    void Commit()
    {
        // A field that was left earlier has already been checked by eventFilter.
        if (m_pFolder->hasFocus())
            CheckFolder();
    }

protected:
    bool eventFilter(QObject *pWatched, QEvent *pEvent) override
    {
        if (pWatched == m_pFolder) {
            if (pEvent->type() == QEvent::FocusIn) {
                m_strRemembered = m_pFolder->text();
            } else if (pEvent->type() == QEvent::FocusOut) {
                const Qt::FocusReason Reason = static_cast<QFocusEvent *>(pEvent)->reason();
                // Switching windows or opening the context menu is not the end of editing, so the
                // half-typed text stays.
                if (Reason != Qt::ActiveWindowFocusReason && Reason != Qt::PopupFocusReason)
                    CheckFolder();
            }
        }
        return QWidget::eventFilter(pWatched, pEvent);
    }

private:
    /* A number out of bounds brings back what the field held. */
    void CheckFolder()
    {
        int32_t iValue = 0;
        const QByteArray abText = m_pFolder->text().toUtf8();
        // Both bounds are accepted themselves: 16 is stored, 15 is refused and changes neither the
        // setting nor the folder limit.
        if (!VukoConfig_ParseNumber(abText.constData(), &iValue) || iValue < kMinimumFolderMiB ||
            iValue > kMaximumFolderMiB) {
            m_pFolder->setText(m_strRemembered);
            return;
        }
        VukoConfiguration.Peaks_iFolderMiB = iValue;
        m_pFolder->setText(QString::number(iValue));
        // Makes the accepted number the fallback for another check without a new FocusIn.
        m_strRemembered = m_pFolder->text();
        ApplyFolderBound();
    }

    QCheckBox *m_pFitOnOpen;
    QLineEdit *m_pFolder;
    QString m_strRemembered;
};

} // namespace

QWidget *VukoConfigOverviewPage_Create(QWidget *pParent)
{
    return new OverviewPage(pParent);
}

void VukoConfigOverviewPage_PostRefresh(QWidget *pPage)
{
    // Guards the queued call against a page that is destroyed before it runs.
    QPointer<QWidget> pGuard(pPage);
    QMetaObject::invokeMethod(
        pPage,
        [pGuard] {
            if (pGuard)
                static_cast<OverviewPage *>(pGuard.data())->Refresh();
        },
        Qt::QueuedConnection);
}

void VukoConfigOverviewPage_Commit(QWidget *pPage)
{
    // The cast relies on the widget coming from VukoConfigOverviewPage_Create.
    if (pPage)
        static_cast<OverviewPage *>(pPage)->Commit();
}
