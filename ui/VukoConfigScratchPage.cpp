/* The "Scratch" page: where written samples are kept. */
#include "VukoConfigScratchPage.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include <stdio.h>

#include "VukoConfig.h"
#include "VukoPM.h"
#include "VukoScratchStore.h"

namespace {

// Edits the folder for written samples that the global VukoConfiguration holds. Refresh copies the
// kept value into the field; Commit checks the field and copies it back, when editing finishes or
// when the exported commit function is called. The exported functions take a plain QWidget and
// cast it to this class, so a page of another kind is ignored.
class ScratchPage : public QWidget {
public:
    explicit ScratchPage(QWidget *pParent) : QWidget(pParent)
    {
        setObjectName("VukoConfigScratchPage");
        setAutoFillBackground(true);
        QPalette Palette = palette();
        Palette.setColor(QPalette::Window, QColor::fromRgb(VukoQuerySysColor(VUKO_SYSCLR_ENTRYFIELD)));
        setPalette(Palette);

        m_pFolder = new QLineEdit(this);
        m_pFolder->setObjectName("VukoConfigScratchFolder");
        m_pFolder->setPlaceholderText("(the cache folder)");
        auto *pForm = new QFormLayout;
        auto *pLabel = new QLabel("&Folder for written samples:", this);
        pLabel->setBuddy(m_pFolder);
        pForm->addRow(pLabel, m_pFolder);
        auto *pNow = new QLabel(this);
        pNow->setObjectName("VukoConfigScratchInUse");
        // Read once while the page is built, so a folder accepted later does not change this line.
        const std::string strInUse = VukoScratch_BaseFolder();
        pNow->setText(QString("In use now: %1").arg(QString::fromLocal8Bit(strInUse.c_str())));
        pForm->addRow(pNow);
        auto *pLayout = new QVBoxLayout(this);
        pLayout->addLayout(pForm);
        pLayout->addStretch(1);
        auto *pStatus = new QLabel("Where written samples are kept (from the next start)", this);
        pStatus->setObjectName("VukoConfigScratchStatusLine");
        pLayout->addWidget(pStatus, 0, Qt::AlignHCenter);
        connect(m_pFolder, &QLineEdit::editingFinished, this, [this] { Commit(); });
        Refresh();
    }

    void Refresh() { m_pFolder->setText(QString::fromLocal8Bit(VukoConfiguration.Scratch_achBaseFolder)); }

    /* An absolute folder (or none) is taken; anything else shows the kept
     * value again. */
    void Commit()
    {
        const QByteArray abFolder = m_pFolder->text().trimmed().toLocal8Bit();
        // The length is counted in bytes after the conversion and must leave room for the closing
        // zero, so a folder that is too long is refused instead of cut. " /tmp/x " is kept as
        // "/tmp/x", while "tmp/x" leaves the old value.
        if ((abFolder.isEmpty() || abFolder[0] == '/') &&
            (size_t)abFolder.size() < sizeof(VukoConfiguration.Scratch_achBaseFolder))
            snprintf(VukoConfiguration.Scratch_achBaseFolder,
                     sizeof(VukoConfiguration.Scratch_achBaseFolder), "%s", abFolder.constData());
        Refresh();
    }

private:
    QLineEdit *m_pFolder;
};

} // namespace

QWidget *VukoConfigScratchPage_Create(QWidget *pParent) { return new ScratchPage(pParent); }

void VukoConfigScratchPage_PostRefresh(QWidget *pPage)
{
    // The page may be deleted before the queued call runs; the guarded pointer is then null and
    // the cast yields null too.
    QPointer<QWidget> pLater(pPage);
    QMetaObject::invokeMethod(
        pPage,
        [pLater] {
            if (auto *p = dynamic_cast<ScratchPage *>(pLater.data()))
                p->Refresh();
        },
        Qt::QueuedConnection);
}

void VukoConfigScratchPage_Commit(QWidget *pPage)
{
    if (auto *p = dynamic_cast<ScratchPage *>(pPage))
        p->Commit();
}
