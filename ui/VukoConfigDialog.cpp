/* The configuration notebook with its "Cache" page. */
#include "VukoConfigDialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <vector>

#include "VukoConfig.h"
#include "VukoConfigDisplayPage.h"
#include "VukoConfigScratchPage.h"
#include "VukoConfigOverviewPage.h"
#include "VukoLog.h"
#include "VukoMainWindow.h"
#include "VukoPMQt.h"
#include "VukoScreen.h"
#include "VukoWidgetIds.h"

namespace {

// Shared by the three entries that MakeEntry builds. It only limits typing; which numbers are
// accepted is decided by the range test in CheckEntry.
constexpr int kMaxEntryLength = 1023;

// Both limits are inclusive. piSetting points straight into the global VukoConfiguration, so a
// store through it changes the running settings at once.
struct FieldBounds {
    int32_t iMinimum;
    int32_t iMaximum;
    int32_t *piSetting;
};

/* The "Cache" page: shows the settings and checks every entry when its
 * field loses the focus. */
class CachePage : public QWidget {
public:
    explicit CachePage(QWidget *pParent) : QWidget(pParent)
    {
        setObjectName("VukoConfigCachePage");
        setWindowTitle("Vuko Configuration - Cache");
        // A child widget does not paint its own background by default, so the palette colour set
        // below would not show without this.
        setAutoFillBackground(true);
        QPalette Palette = palette();
        Palette.setColor(QPalette::Window, QColor::fromRgb(VukoQuerySysColor(VUKO_SYSCLR_ENTRYFIELD)));
        setPalette(Palette);

        m_pUseCache = new QCheckBox("Use read-&cache for channel-sets", this);
        m_pUseCache->setObjectName(VukoIdName(VUKO_ID_CACHE_USE));
        auto *pGroup = new QGroupBox("Per-channel-set cache settings", this);
        pGroup->setObjectName(VukoIdName(VUKO_ID_CACHE_GROUP));
        m_pPageSize = MakeEntry(VUKO_ID_CACHE_PAGE_SIZE, pGroup);
        m_pNumOfPages = MakeEntry(VUKO_ID_CACHE_PAGES, pGroup);
        m_pTotal = MakeEntry(VUKO_ID_CACHE_TOTAL, pGroup);
        // The total is derived from the other two entries. It shares their event filter, but
        // eventFilter acts only on those two, so it is never parsed or stored.
        m_pTotal->setReadOnly(true);

        auto *pGrid = new QGridLayout(pGroup);
        pGrid->addWidget(MakeLabel(VUKO_ID_CACHE_PAGE_SIZE_LABEL, "Size of a cache page:", pGroup), 0, 0);
        pGrid->addWidget(m_pPageSize, 0, 1);
        pGrid->addWidget(MakeLabel(VUKO_ID_CACHE_PAGES_LABEL, "Maximum number of cache pages:", pGroup), 1, 0);
        pGrid->addWidget(m_pNumOfPages, 1, 1);
        pGrid->addWidget(MakeLabel(VUKO_ID_CACHE_TOTAL_LABEL, "Maximum cache size for one channel-set:", pGroup), 2, 0);
        pGrid->addWidget(m_pTotal, 2, 1);
        pGrid->addWidget(MakeLabel(VUKO_ID_CACHE_BYTES_LABEL, "bytes", pGroup), 2, 2);

        auto *pStatus = new QLabel("Read-cache settings", this);
        pStatus->setObjectName("VukoConfigStatusLine");
        auto *pLayout = new QVBoxLayout(this);
        pLayout->addWidget(m_pUseCache);
        pLayout->addWidget(pGroup);
        pLayout->addStretch(1);
        pLayout->addWidget(pStatus, 0, Qt::AlignHCenter);

        // clicked comes only from the user and not from setChecked, so Refresh can set the box
        // without writing the setting back.
        connect(m_pUseCache, &QCheckBox::clicked, this,
                [](bool bChecked) { VukoConfiguration.Cache_bUseCache = bChecked ? 1 : 0; });
        // Has to come after all the widgets above exist, because it fills every one of them from
        // VukoConfiguration.
        Refresh();
    }

    /* User message 100: show the current values again. */
    void PostRefresh()
    {
        // The refresh is queued, so the caller returns first and the values are read when the call
        // runs, not when it was posted. The guarded pointer turns it into a no-op if the page is
        // gone by then.
        QPointer<CachePage> pPage(this);
        QMetaObject::invokeMethod(
            this,
            [pPage] {
                if (pPage)
                    pPage->Refresh();
            },
            Qt::QueuedConnection);
    }

    /* The check that leaving the field makes, for the field that has the
     * focus when the dialog is closed. */
    void CheckFocusedField()
    {
        // Only the field with the focus can hold text that was not checked yet; a field that was
        // left went through CheckEntry in eventFilter. With the focus elsewhere nothing happens.
        if (m_pPageSize->hasFocus())
            CheckEntry(m_pPageSize);
        else if (m_pNumOfPages->hasFocus())
            CheckEntry(m_pNumOfPages);
    }

protected:
    // Keeps the text a field held when it got the focus, so that CheckEntry has something to go
    // back to. The event is passed on in every case, since the entry still needs it for its own
    // cursor and selection handling.
    bool eventFilter(QObject *pWatched, QEvent *pEvent) override
    {
        auto *pEntry = qobject_cast<QLineEdit *>(pWatched);
        if (pEntry && (pEntry == m_pPageSize || pEntry == m_pNumOfPages)) {
            if (pEvent->type() == QEvent::FocusIn)
                m_strRemembered = pEntry->text();
            else if (pEvent->type() == QEvent::FocusOut && LeavesField(pEvent))
                CheckEntry(pEntry);
        }
        return QWidget::eventFilter(pWatched, pEvent);
    }

private:
    static QLabel *MakeLabel(int32_t iID, const char *pchText, QWidget *pParent)
    {
        auto *pLabel = new QLabel(pchText, pParent);
        pLabel->setObjectName(VukoIdName(iID));
        return pLabel;
    }

    // Not static like MakeLabel, because the page installs itself as the event filter of the
    // entry.
    QLineEdit *MakeEntry(int32_t iID, QWidget *pParent)
    {
        auto *pEntry = new QLineEdit(pParent);
        pEntry->setObjectName(VukoIdName(iID));
        pEntry->setMaxLength(kMaxEntryLength);
        pEntry->installEventFilter(this);
        return pEntry;
    }

    /* A window that is deactivated or a context menu does not take the
     * focus away from the field for good. */
    static bool LeavesField(QEvent *pEvent)
    {
        const Qt::FocusReason Reason = static_cast<QFocusEvent *>(pEvent)->reason();
        return Reason != Qt::ActiveWindowFocusReason && Reason != Qt::PopupFocusReason;
    }

    // Any entry other than the page size gets the bounds of the page count, so call it for these
    // two fields only. A further checked field needs its own case here and in eventFilter.
    FieldBounds BoundsOf(QLineEdit *pEntry) const
    {
        if (pEntry == m_pPageSize)
            return {128, 524288, &VukoConfiguration.Cache_uiCachePageSize};
        return {4, 1048576, &VukoConfiguration.Cache_uiNumOfCachePages};
    }

    // Stores the entry's number, or puts the remembered text back and leaves the setting alone.
    // For the page size, 100 is below 128 and is refused, while 4096 is stored; with 64 pages the
    // total then reads 262144.
    void CheckEntry(QLineEdit *pEntry)
    {
        const FieldBounds Bounds = BoundsOf(pEntry);
        int32_t iValue = 0;
        const QByteArray abText = pEntry->text().toUtf8();
        if (!VukoConfig_ParseNumber(abText.constData(), &iValue) || iValue < Bounds.iMinimum ||
            iValue > Bounds.iMaximum) {
            pEntry->setText(m_strRemembered);
            return;
        }
        *Bounds.piSetting = iValue;
        // Writes the number back in plain decimal, so the field shows exactly what was stored,
        // however it was typed.
        pEntry->setText(QString::number(iValue));
        // The field may keep the focus after this check and then gets no new FocusIn, so the
        // accepted text has to become the one to fall back to.
        m_strRemembered = pEntry->text();
        ShowTotal();
    }

    void ShowTotal()
    {
        // The cast widens the product before the multiplication. At the upper bounds, 524288 times
        // 1048576 is 549755813888, far beyond 32 bits.
        const int64_t i64Total = static_cast<int64_t>(VukoConfiguration.Cache_uiCachePageSize) *
                                 VukoConfiguration.Cache_uiNumOfCachePages;
        m_pTotal->setText(QString::number(i64Total));
    }

    // Copies the settings into the widgets without any range check and overwrites whatever is
    // being typed.
    void Refresh()
    {
        m_pPageSize->setText(QString::number(VukoConfiguration.Cache_uiCachePageSize));
        m_pNumOfPages->setText(QString::number(VukoConfiguration.Cache_uiNumOfCachePages));
        ShowTotal();
        m_pUseCache->setChecked(VukoConfiguration.Cache_bUseCache != 0);
        // A field that keeps the focus during Undo or Default gets no FocusIn. Without this, a
        // later refused entry would bring back the text from before the refresh.
        if (m_pPageSize->hasFocus())
            m_strRemembered = m_pPageSize->text();
        else if (m_pNumOfPages->hasFocus())
            m_strRemembered = m_pNumOfPages->text();
    }

    QCheckBox *m_pUseCache;
    QLineEdit *m_pPageSize;
    QLineEdit *m_pNumOfPages;
    QLineEdit *m_pTotal;
    // One string serves both fields, because only one of them can have the focus at a time.
    QString m_strRemembered;
};

/* A page of the notebook: made, shown again after Undo or Default, and
 * committed (a field still being edited is checked) when the dialog keeps
 * its values. A setting of its own gets a row on a page; a new page gets a
 * line in ConfigPages(). */
struct ConfigPage {
    const char *pchTab;
    // Shown as the tooltip of the tab.
    const char *pchStatus;
    QWidget *(*pfnCreate)(QWidget *pParent);
    // May return before the page shows the new values; the pages post the work to the event loop.
    void (*pfnPostRefresh)(QWidget *pPage);
    // Called for each page before the configuration is written, so an entry still being edited has
    // to be settled when it returns.
    void (*pfnCommit)(QWidget *pPage);
};

// The two casts below hold only because a table row hands its functions the widget that its own
// pfnCreate returned. Functions of different pages must not be mixed in one row.
QWidget *CreateCachePage(QWidget *pParent) { return new CachePage(pParent); }
void RefreshCachePage(QWidget *pPage) { static_cast<CachePage *>(pPage)->PostRefresh(); }
void CommitCachePage(QWidget *pPage) { static_cast<CachePage *>(pPage)->CheckFocusedField(); }

const std::vector<ConfigPage> &ConfigPages(void)
{
    // Built once and never changed afterwards, so the row addresses that the dialog keeps in
    // m_aPages stay valid. The order of the rows is the order of the tabs.
    static const std::vector<ConfigPage> aPages = {
        {"Cache", "Read-cache settings", CreateCachePage, RefreshCachePage, CommitCachePage},
        {"Overview", "How files are shown and their peak summaries kept", VukoConfigOverviewPage_Create,
         VukoConfigOverviewPage_PostRefresh, VukoConfigOverviewPage_Commit},
        {"Display", "How times are shown, test entries", VukoConfigDisplayPage_Create,
         VukoConfigDisplayPage_PostRefresh, VukoConfigDisplayPage_Commit},
        {"Scratch", "Where written samples are kept (from the next start)",
         VukoConfigScratchPage_Create, VukoConfigScratchPage_PostRefresh,
         VukoConfigScratchPage_Commit},
    };
    return aPages;
}

/* The notebook dialog: "OK" (keeps and writes), "Cancel" and Esc (the values
 * it opened with come back, nothing is written), "~Undo", "~Default",
 * "~Help"; the window's close command keeps and writes, as it always did. */
class ConfigDialog : public QDialog {
public:
    ConfigDialog(QWidget *pParent, const VukoConfig &UndoCopy)
        : QDialog(pParent), m_UndoCopy(UndoCopy)
    {
        setObjectName(VukoIdName(VUKO_ID_CONFIG_DLG));
        setWindowTitle("Vuko Configuration");
        auto *pNotebook = new QTabWidget(this);
        pNotebook->setObjectName(VukoIdName(VUKO_ID_CONFIG_NOTEBOOK));
        VukoLog("[DoVukoConfigureWindow] : Dialog loaded, others come...\n");
        for (const ConfigPage &Page : ConfigPages()) {
            QWidget *pPage = Page.pfnCreate(pNotebook);
            const int iTab = pNotebook->addTab(pPage, Page.pchTab);
            pNotebook->setTabToolTip(iTab, Page.pchStatus);
            // Keeps the row with its widget, so that refresh and commit reach the functions
            // belonging to that page.
            m_aPages.push_back({&Page, pPage});
        }

        auto *pOk = MakeButton("VukoConfigOk", "OK");
        auto *pCancel = MakeButton("VukoConfigCancel", "Cancel");
        pCancel->setToolTip("Closes without saving anything (Esc)");
        auto *pUndo = MakeButton(VukoIdName(VUKO_ID_CONFIG_UNDO), "&Undo");
        auto *pDefault = MakeButton(VukoIdName(VUKO_ID_CONFIG_DEFAULT), "&Default");
        auto *pHelp = MakeButton(VukoIdName(VUKO_ID_CONFIG_HELP), "&Help");
        auto *pButtons = new QHBoxLayout;
        pButtons->addWidget(pOk);
        pButtons->addWidget(pCancel);
        pButtons->addStretch(1);
        pButtons->addWidget(pUndo);
        pButtons->addWidget(pDefault);
        pButtons->addWidget(pHelp);
        auto *pLayout = new QVBoxLayout(this);
        pLayout->addWidget(pNotebook);
        pLayout->addLayout(pButtons);

        // accept and reject are virtual, so these connections end in the overrides below, which
        // keep or restore the settings before the dialog closes.
        connect(pOk, &QPushButton::clicked, this, &QDialog::accept);
        connect(pCancel, &QPushButton::clicked, this, &QDialog::reject);
        connect(pUndo, &QPushButton::clicked, this, [this] {
            VukoLog("[CONFIG_DLG] : Undo button pressed!\n");
            // Brings back the whole structure, not just the page in front. The assignment comes
            // before RefreshPages because the pages read the global.
            VukoConfiguration = m_UndoCopy;
            RefreshPages();
        });
        connect(pDefault, &QPushButton::clicked, this, [this] {
            VukoLog("[CONFIG_DLG] : Default button pressed!\n");
            // Changes the running settings only. Nothing is written until the dialog is kept, and
            // Cancel still returns to the values it opened with.
            VukoConfig_SetDefaults();
            RefreshPages();
        });
        connect(pHelp, &QPushButton::clicked, this, [] {
            VukoLog("[CONFIG_DLG] : Help button pressed!\n");
            VukoShowHelp(VUKO_HELP_CONFIGURATION);
        });
        adjustSize();
        pNotebook->setFocus();
    }

    void accept() override
    {
        // Must run before the base class hides the dialog: the commit looks for the field that has
        // the focus, and hiding takes the focus away.
        KeepAndSave();
        QDialog::accept();
    }

    /* Cancel and Esc; the close command keeps and writes instead. */
    void reject() override
    {
        // The base class turns a close command into a call of reject, so the flag set by
        // closeEvent is what tells it apart from Cancel and Esc.
        if (m_bCloseCommand) {
            KeepAndSave();
            QDialog::reject();
            return;
        }
        VukoLog("[CONFIG_DLG] : Cancelled, nothing saved\n");
        VukoConfiguration = m_UndoCopy;
        // Hiding can make a focused entry check and store its text. If the page size was 4096 and
        // 8192 was typed before Esc, the hide may store 8192, and the assignment after it restores
        // 4096.
        QDialog::reject();
        /* Fields that lost the focus while the dialog was hidden keep nothing. */
        VukoConfiguration = m_UndoCopy;
    }

protected:
    void closeEvent(QCloseEvent *pEvent) override
    {
        // The base class calls reject from within its closeEvent, so the flag need only be set
        // around that call. Clearing it afterwards keeps a later Esc from being taken for a close
        // command.
        m_bCloseCommand = true;
        QDialog::closeEvent(pEvent);
        m_bCloseCommand = false;
    }

private:
    // pPage points into the static table of ConfigPages; pWidget belongs to the notebook, so
    // nothing is freed here.
    struct ShownPage {
        const ConfigPage *pPage;
        QWidget *pWidget;
    };

    QPushButton *MakeButton(const QString &strName, const char *pchText)
    {
        auto *pButton = new QPushButton(pchText, this);
        pButton->setObjectName(strName);
        // Push buttons in a dialog are auto-default otherwise, and Enter in an entry would then
        // press one of them and could close the dialog.
        pButton->setAutoDefault(false);
        return pButton;
    }

    void RefreshPages()
    {
        for (const ShownPage &Shown : m_aPages)
            Shown.pPage->pfnPostRefresh(Shown.pWidget);
    }

    // All pages commit before the one save, so the file gets the checked values. An entry that is
    // refused falls back to its remembered text and does not stop the closing.
    void KeepAndSave()
    {
        for (const ShownPage &Shown : m_aPages)
            Shown.pPage->pfnCommit(Shown.pWidget);
        VukoConfig_Save();
    }

    // The dialog's own copy of the settings at opening. It is never changed, so Undo can be used
    // repeatedly and Cancel still works after it.
    VukoConfig m_UndoCopy;
    std::vector<ShownPage> m_aPages;
    bool m_bCloseCommand = false;
};

} // namespace

void DoVukoConfigureWindow(HWND hwndOwner)
{
    // Taken before the dialog is built, so no edit can be in it. The time texts are refreshed
    // after every ending, Cancel included, since a choice on the Display page takes effect while
    // the dialog is open.
    const VukoConfig UndoCopy = VukoConfiguration;
    VukoLog("[DoVukoConfigureWindow] : Loading dialog from EXE...\n");
    VukoRunDialog(
        hwndOwner,
        [&](QWidget *pParent) -> QDialog * {
            auto *pDialog = new ConfigDialog(pParent, UndoCopy);
            VukoCentreDialog(pDialog, VukoWidgetFromHWND(hwndOwner));
            VukoLog("[DoVukoConfigureWindow] : Processing config window...\n");
            return pDialog;
        },
        nullptr);
    /* Headers follow a changed "Show times as". */
    VukoScreen_RefreshTimeTexts();
    VukoLog("[DoVukoConfigureWindow] : End of configuration!\n");
}
