/* The "Display" page: how times are shown, and the test entries. */
#include "VukoConfigDisplayPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include "VukoConfig.h"
#include "VukoPM.h"

namespace {

// Both controls write VukoConfiguration as soon as the user changes them, so no text is left to
// check at closing.
class DisplayPage : public QWidget {
public:
    explicit DisplayPage(QWidget *pParent) : QWidget(pParent)
    {
        setObjectName("VukoConfigDisplayPage");
        setAutoFillBackground(true);
        QPalette Palette = palette();
        Palette.setColor(QPalette::Window, QColor::fromRgb(VukoQuerySysColor(VUKO_SYSCLR_ENTRYFIELD)));
        setPalette(Palette);

        m_pTimes = new QComboBox(this);
        m_pTimes->setObjectName("VukoConfigTimeFormat");
        // The format constant travels as item data, so the stored value does not depend on the
        // order of the entries.
        m_pTimes->addItem("msec", VUKO_TIME_MSEC);
        m_pTimes->addItem("h:mm:ss.mmm", VUKO_TIME_HMS);
        m_pTimes->addItem("samples", VUKO_TIME_SAMPLES);
        m_pTestEntries = new QCheckBox("Show &test entries in the popup menu", this);
        m_pTestEntries->setObjectName("VukoConfigShowTestEntries");

        auto *pForm = new QFormLayout;
        auto *pTimesLabel = new QLabel("Show &times as:", this);
        pTimesLabel->setBuddy(m_pTimes);
        pForm->addRow(pTimesLabel, m_pTimes);
        pForm->addRow(m_pTestEntries);
        auto *pLayout = new QVBoxLayout(this);
        pLayout->addLayout(pForm);
        pLayout->addStretch(1);
        auto *pStatus = new QLabel("How times are shown, test entries", this);
        pStatus->setObjectName("VukoConfigDisplayStatusLine");
        pLayout->addWidget(pStatus, 0, Qt::AlignHCenter);

        // activated is sent only for a choice by the user; setCurrentIndex in Refresh does not
        // trigger it and so cannot overwrite the setting.
        connect(m_pTimes, &QComboBox::activated, this, [this](int iIndex) {
            VukoConfiguration.UI_iTimeFormat = m_pTimes->itemData(iIndex).toInt();
        });
        connect(m_pTestEntries, &QCheckBox::clicked, this,
                [](bool bChecked) { VukoConfiguration.UI_bShowTestEntries = bChecked ? 1 : 0; });
        Refresh();
    }

    void Refresh()
    {
        // findData gives -1 for a format that is not in the list. The box then shows the first
        // entry, msec, while the setting keeps its value until the user picks one.
        const int iIndex = m_pTimes->findData(VukoConfiguration.UI_iTimeFormat);
        m_pTimes->setCurrentIndex(iIndex >= 0 ? iIndex : 0);
        m_pTestEntries->setChecked(VukoConfiguration.UI_bShowTestEntries != 0);
    }

private:
    QComboBox *m_pTimes;
    QCheckBox *m_pTestEntries;
};

} // namespace

QWidget *VukoConfigDisplayPage_Create(QWidget *pParent) { return new DisplayPage(pParent); }

void VukoConfigDisplayPage_PostRefresh(QWidget *pPage)
{
    // The call runs later from the event loop, after Undo or Default has returned, and does
    // nothing if the page was destroyed meanwhile.
    QPointer<QWidget> pLater(pPage);
    QMetaObject::invokeMethod(
        pPage,
        [pLater] {
            if (auto *p = dynamic_cast<DisplayPage *>(pLater.data()))
                p->Refresh();
        },
        Qt::QueuedConnection);
}

// Has to exist because the notebook calls the commit function of every page without testing for
// null.
void VukoConfigDisplayPage_Commit(QWidget *) {}
