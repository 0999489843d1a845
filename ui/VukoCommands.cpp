/* The file and channel-set commands and the About dialog. */
#include "VukoCommands.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QFileInfo>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "VukoChannelSets.h"
#include "VukoCloseChannelSet.h"
#include "VukoConfig.h"
#include "VukoHelpers.h"
#include "VukoHistory.h"
#include "VukoListLock.h"
#include "VukoLog.h"
#include "VukoLogo.h"
#include "VukoMainWindow.h"
#include "VukoMemory.h"
#include "VukoPMQt.h"
#include "VukoPlugins.h"
#include "VukoRecentFiles.h"
#include "VukoSafeSave.h"
#include "VukoSaveFormat.h"
#include "VukoScreenHooks.h"
#include "VukoWidgetIds.h"
#include "VukoWorker.h"

namespace {

constexpr const char *kNewChannelSetPosKey = "Vuko_CreateNewChannelSetWindowPP";
constexpr const char *kNoChannelSetToSave = "Hey! You should have a channel-set before saving it! :)";
constexpr const char *kFileNameTooLong = "The file name is too long!";
// A limit on the characters typed into the channel count field, not on the channels. The count
// itself is checked in ValidNewChannelSet.
constexpr int32_t kMaxChannelCountText = 1023;

/* ---- plugin lists of the file dialog --------------------------------------- */

/* "<Automatic>" first, then the plugins of the type by name. */
std::vector<VukoFileDialogItem> PluginChoices(int32_t iPluginType)
{
    std::vector<VukoFileDialogItem> aPlugins;
    VukoPluginListNode *pList = VukoPlugins_GetTypedList(iPluginType);
    for (VukoPluginListNode *p = pList; p; p = p->pNext)
        aPlugins.push_back({p->pPlugin->achName, p->pPlugin});
    // The items hold copies of the names and pointers to the plugin descriptors, none to the list
    // nodes, so the list can be given back here.
    VukoPlugins_FreeTypedList(pList);
    // Upper and lower case sort alike, and plugins whose names compare equal keep the order of the
    // list.
    std::stable_sort(aPlugins.begin(), aPlugins.end(),
                     [](const VukoFileDialogItem &a, const VukoFileDialogItem &b) {
                         return strcasecmp(a.strText.c_str(), b.strText.c_str()) < 0;
                     });
    // The null pointer of this entry comes back from the dialog as the chosen plugin. QueueOpen
    // passes it on to the worker, and StartSave takes it as the request to choose a plugin itself.
    std::vector<VukoFileDialogItem> aItems{{"<Automatic>", nullptr}};
    aItems.insert(aItems.end(), aPlugins.begin(), aPlugins.end());
    return aItems;
}

/* ---- open ---------------------------------------------------------------------- */

void QueueOpen(HWND hwndOwner, const std::string &strFileName, VukoPluginDesc *pImportPlugin)
{
    // The comparison is >= because the terminating zero needs a byte too: a buffer of 10 bytes
    // takes a name of at most 9. The memcpy below relies on this check.
    if (strFileName.size() >= sizeof(VukoJobOpenFile::achFileName)) {
        VukoErrorMsg(kFileNameTooLong);
        return;
    }
    bool bAlreadyOpen = false;
    {
        // The retry repeats the whole call once this one has returned, so the file name is
        // captured by value, not by reference.
        VukoListTryLockOrRetry Lock([=] { QueueOpen(hwndOwner, strFileName, pImportPlugin); });
        if (!Lock)
            return;
        bAlreadyOpen = VukoChannelSets_FindByFileName(strFileName.c_str()) != nullptr;
    }
    // Reported after the block above has released the list, so that the lock is not held while the
    // message is open.
    if (bAlreadyOpen) {
        VukoErrorMsg("This file is already opened!");
        return;
    }
    auto *pJob = static_cast<VukoJobOpenFile *>(VukoMalloc(sizeof(VukoJobOpenFile)));
    if (!pJob)
        return;
    // Bytes of the job that are not set below, such as the rest of the name buffer, are zero for
    // the worker.
    memset(pJob, 0, sizeof(*pJob));
    pJob->pImportPlugin = pImportPlugin;
    memcpy(pJob->achFileName, strFileName.c_str(), strFileName.size() + 1);
    // Once sent, the job is no longer touched here. If sending fails it still belongs to this
    // function and has to be freed.
    if (!VukoWorker_Send(VUKO_JOB_OPENFILE, sizeof(*pJob), pJob)) {
        VukoFree(pJob);
        return;
    }
    // The import has only been queued, so its result is not known here. A readable file is enough
    // for the recent files; a missing one stays out of them.
    if (access(strFileName.c_str(), R_OK) == 0)
        VukoRecentFiles_Add(strFileName);
}

/* ---- save ---------------------------------------------------------------------- */

/* "Saving...": ended by the worker when writing is done, never by the user. */
class SavingDialog : public QDialog {
public:
    explicit SavingDialog(QWidget *pParent) : QDialog(pParent)
    {
        setObjectName(VukoIdName(VUKO_ID_SAVING_DLG));
        setWindowTitle("Saving...");
        auto *pText = new QLabel("Please wait while the file is being saved...", this);
        pText->setObjectName(VukoIdName(VUKO_ID_SAVING_TEXT));
        auto *pSlider = new QSlider(Qt::Horizontal, this);
        pSlider->setObjectName(VukoIdName(VUKO_ID_SAVING_SLIDER));
        pSlider->setRange(0, 99);
        pSlider->setEnabled(false);
        auto *pLayout = new QVBoxLayout(this);
        pLayout->addWidget(pText);
        pLayout->addWidget(pSlider);
        adjustSize();
    }

    // QDialog calls this for the Escape key, so an empty body keeps Escape from ending the window
    // while the file is being written.
    void reject() override {}

protected:
    // The same for the window's close button: the ignored event leaves the window open.
    void closeEvent(QCloseEvent *pEvent) override { pEvent->ignore(); }
};

/* The save format as a scoped copy (the keys with the target's "FourCC"). */
class SaveFormat {
public:
    // Both Make and the destructor release the format, even if none was ever made, so it must
    // start out zeroed and not with random pointers.
    SaveFormat() { memset(&m_Format, 0, sizeof(m_Format)); }
    ~SaveFormat() { VukoSaveFormat_Release(&m_Format); }
    // Two copies would release the same keys twice.
    SaveFormat(const SaveFormat &) = delete;
    SaveFormat &operator=(const SaveFormat &) = delete;
    // An earlier format is released first, so Make can be called again on the same object.
    // StartSave reports a false result as lack of memory.
    bool Make(VukoChannelSet *pChannelSet, const std::string &strTarget)
    {
        VukoSaveFormat_Release(&m_Format);
        return VukoSaveFormat_Make(pChannelSet, strTarget.c_str(), &m_Format) != 0;
    }
    VukoExportFormat *Get() { return &m_Format; }

private:
    VukoExportFormat m_Format;
};

/* What a plugin that refuses is told to the user with: the format asked
 * for. */
std::string FormatDescription(VukoExportFormat *pFormat)
{
    // A code shorter than four characters is padded with spaces, which would look odd inside the
    // quotes: "WAV " becomes "WAV".
    std::string strFourCC = VukoSaveFormat_FourCCOf(pFormat);
    while (!strFourCC.empty() && strFourCC.back() == ' ')
        strFourCC.pop_back();
    const std::string strLayout = std::to_string(pFormat->iChannels) +
                                  (pFormat->iChannels == 1 ? " channel, " : " channels, ") +
                                  std::to_string(pFormat->iFrequency) + " Hz, " +
                                  std::to_string(pFormat->iBits) + " bits";
    // For example, code "WAV " with 2 channels, 44100 Hz and 16 bits gives "WAV" (2 channels,
    // 44100 Hz, 16 bits). Without a code the layout alone has to describe the file.
    return strFourCC.empty() ? "a file without a named format (" + strLayout + ")"
                             : "\"" + strFourCC + "\" (" + strLayout + ")";
}

// pchWhy is the verb part of the sentence, such as "cannot write", and the format follows it
// directly. The text ends by saying that nothing was saved, so this is only for failures before
// the job is queued.
void PluginRefused(VukoPluginDesc *pPlugin, VukoExportFormat *pFormat, const char *pchWhy)
{
    const std::string strText = std::string("The ") + pPlugin->achName + " " + pchWhy + " " +
                                FormatDescription(pFormat) + ".\nNothing was saved.";
    VukoErrorMsg(strText.c_str());
}

// What the caller still has to do. Started: the save got as far as the queue. Stopped: it ended
// and needs no further message. NoPlugin: no plugin was found and the user has not been told, as
// the two callers react differently. Busy: the list lock was missed and the caller has to start
// the save again.
enum class SaveStart { Started, Stopped, NoPlugin, Busy };

/* Creates the export handle on a new temporary file beside the target and
 * lets the worker write it while the progress window is shown. The format
 * is the one the target's extension names, else the channel-set's own;
 * without a plugin one is chosen for it. A plugin that cannot write it, or
 * that makes no file without telling the user why, is named in a message:
 * a save never ends without a file and without a word. */
SaveStart StartSave(HWND hwndOwner, VukoChannelSet *pChannelSet, const std::string &strTarget,
                    VukoPluginDesc *pExportPlugin, bool bFromSaveAs)
{
    if (strTarget.size() >= sizeof(VukoJobSaveChannelSet::achTargetFileName)) {
        VukoErrorMsg(kFileNameTooLong);
        return SaveStart::Stopped;
    }
    // This must live until the function returns, past the progress window: the plugin still uses
    // the keys while the worker writes the file.
    SaveFormat Format;
    // Stays true for a plugin chosen below, which was picked for this very format; only one named
    // by the user is asked whether it supports it.
    bool bSupported = true;
    {
        // A plain try without a retry of its own: Busy goes back to the caller, which knows
        // whether Save or Save As has to be repeated.
        VukoListTryLock Lock;
        if (!Lock)
            return SaveStart::Busy;
        if (!VukoChannelSets_IsListed(pChannelSet))
            return SaveStart::Stopped;
        if (!Format.Make(pChannelSet, strTarget)) {
            // Unlocked by hand, since the message box would otherwise wait for the user with the
            // list held.
            Lock.Unlock();
            VukoErrorMsg("Out of memory!\nNothing was saved.");
            return SaveStart::Stopped;
        }
        if (!pExportPlugin)
            pExportPlugin = VukoPlugins_ChooseExportPlugin(Format.Get());
        else
            bSupported = pExportPlugin->TypeSpecific.Export.fnIsFormatSupported(Format.Get()) != 0;
    }
    if (!pExportPlugin)
        return SaveStart::NoPlugin;
    if (!bSupported) {
        PluginRefused(pExportPlugin, Format.Get(), "cannot write");
        return SaveStart::Stopped;
    }
    if (bFromSaveAs)
        VukoLog("[MenuSelected_SaveAs] : Save file [%s] with plugin %p\n", strTarget.c_str(),
                static_cast<void *>(pExportPlugin));

    /* Another channel-set with unsaved changes that reads the target would
     * be reloaded from the saved file. */
    const int32_t iConfirmed =
        VukoSafeSave_ConfirmOverOpenFiles(hwndOwner, pChannelSet, strTarget.c_str());
    // The answer has three outcomes, so busy is told apart before the rest is read as yes or no.
    // Zero means that the save is not to go on.
    if (iConfirmed == VUKO_SAVE_CONFIRM_BUSY)
        return SaveStart::Busy;
    if (!iConfirmed)
        return SaveStart::Stopped;

    // As large as the field of the job, so a name that fits here fits there too.
    char achTempFileName[sizeof(VukoJobSaveChannelSet::achTempFileName)];
    void *pExportHandle = nullptr;
    // Taken before the plugin is called. If the count has grown after a failed fnCreate, a message
    // has already been shown and a second one is left out.
    const uint32_t uiMessagesBefore = VukoQueryUserMessageCount();
    {
        VukoListTryLock Lock;
        if (!Lock)
            return SaveStart::Busy;
        // The lock was released while the user was asked, so the channel-set may have been deleted
        // since the first check.
        if (!VukoChannelSets_IsListed(pChannelSet))
            return SaveStart::Stopped;
        // The temporary file is made first because the plugin is given its name. The target itself
        // is not opened here, so a failure up to this point leaves it as it was.
        if (!VukoSafeSave_CreateTempFile(strTarget.c_str(), achTempFileName, sizeof(achTempFileName))) {
            Lock.Unlock();
            /* The target or its folder, and the reason. */
            VukoSafeSave_ReportNoTempFile();
            return SaveStart::Stopped;
        }
        pExportHandle = pExportPlugin->TypeSpecific.Export.fnCreate(achTempFileName, Format.Get(), hwndOwner);
    }
    if (!pExportHandle) {
        // Dropped before the message, so that a refused save leaves no stray file beside the
        // target.
        VukoSafeSave_DropTempFile(achTempFileName);
        /* A plugin that asked or told the user something has said why. */
        if (VukoQueryUserMessageCount() == uiMessagesBefore)
            PluginRefused(pExportPlugin, Format.Get(), "could not create");
        return SaveStart::Stopped;
    }
    // Made and shown before the job is queued, because the job carries its window handle and the
    // worker ends the window through it.
    auto *pProgress = new SavingDialog(VukoWidgetFromHWND(hwndOwner));
    VukoCentreDialog(pProgress, nullptr);
    pProgress->show();
    pProgress->activateWindow();
    /* The keys stay with the plugin until the worker has closed the file,
     * which ends the progress window. */
    if (VukoSafeSave_Queue(pChannelSet, pExportPlugin, pExportHandle, achTempFileName,
                           strTarget.c_str(), VukoHWNDFromWidget(pProgress))) {
        /* The worker may have dismissed it already; that is kept. */
        VukoExecDialog(pProgress);
    }
    // Reached with and without the modal run: if queueing fails, the window was shown but never
    // waited on, and it goes away here.
    delete pProgress;
    /* A channel-set that now reads the saved file. */
    VukoListTryLock Lock;
    // The lock is tried only once; if it is missed, the recent files simply do not get the entry.
    // The channel-set may be gone after the wait, so it is looked up before its file name is read.
    if (Lock && VukoChannelSets_IsListed(pChannelSet) && strTarget == pChannelSet->achFileName)
        VukoRecentFiles_Add(strTarget);
    return SaveStart::Started;
}

void StartSaveFromSaveAs(HWND hwndOwner, VukoChannelSet *pChannelSet, const std::string &strTarget,
                         VukoPluginDesc *pExportPlugin)
{
    // A busy start is repeated with the same target and plugin, so the user does not have to go
    // through the file dialog again.
    switch (StartSave(hwndOwner, pChannelSet, strTarget, pExportPlugin, true)) {
    case SaveStart::Busy:
        VukoRetryLater([=] { StartSaveFromSaveAs(hwndOwner, pChannelSet, strTarget, pExportPlugin); });
        break;
    case SaveStart::NoPlugin:
        // Only possible with "<Automatic>", since a plugin picked by the user is never replaced by
        // a null pointer.
        VukoErrorMsg("Could not find an export plugin which can save in the required format!\n");
        break;
    default:
        break;
    }
}

void SaveChannelSetAs(HWND hwndOwner, VukoChannelSet *pChannelSet)
{
    std::string strInitial;
    {
        VukoListTryLockOrRetry Lock([=] { SaveChannelSetAs(hwndOwner, pChannelSet); });
        if (!Lock)
            return;
        if (!VukoChannelSets_IsListed(pChannelSet))
            return;
        // The name is copied while the list is held. A channel-set without a file name starts the
        // dialog with the pattern instead.
        strInitial = pChannelSet->achFileName[0] ? pChannelSet->achFileName : "*.*";
    }
    std::string strPath;
    void *pChosen = nullptr;
    int32_t iFileType = 0;
    // The dialog runs without the lock. If the channel-set is deleted meanwhile, StartSave finds
    // it unlisted and stops.
    if (!VukoFileDialogWithTypes(hwndOwner, 1, "Save/Export Channel-Set As...", strInitial.c_str(),
                                 "Save with", PluginChoices(VUKO_PLUGIN_TYPE_EXPORT),
                                 VukoSaveFormat_NameFilters(), &strPath, &pChosen, &iFileType))
        return;
    /* A name without extension gets the one of the file type chosen. */
    strPath = VukoSaveFormat_WithExtensionOfFilter(strPath, iFileType);
    // The cast keeps the null pointer of "<Automatic>", which makes StartSave choose the plugin.
    StartSaveFromSaveAs(hwndOwner, pChannelSet, strPath, static_cast<VukoPluginDesc *>(pChosen));
}

void SaveChannelSet(HWND hwndOwner, VukoChannelSet *pChannelSet)
{
    bool bFromFile = false;
    std::string strFileName;
    {
        VukoListTryLockOrRetry Lock([=] { SaveChannelSet(hwndOwner, pChannelSet); });
        if (!Lock)
            return;
        if (!VukoChannelSets_IsListed(pChannelSet))
            return;
        // Format keys are the sign that there is a file to save back to. Without them the name is
        // not used as a target and the user is asked for one.
        bFromFile = pChannelSet->pFormatKeys != nullptr;
        strFileName = pChannelSet->achFileName;
    }
    if (bFromFile) {
        switch (StartSave(hwndOwner, pChannelSet, strFileName, nullptr, false)) {
        case SaveStart::Busy:
            VukoRetryLater([=] { SaveChannelSet(hwndOwner, pChannelSet); });
            return;
        // This leaves only the switch, so the flow goes on to Save As below, where another file
        // type or plugin can be picked.
        case SaveStart::NoPlugin:
            break;
        default:
            return;
        }
    }
    SaveChannelSetAs(hwndOwner, pChannelSet);
}

/* ---- new channel-set ------------------------------------------------------------- */

struct NewChannelSetAnswer {
    // Filled in by ReadNewChannelSetDialog when Create is pressed. The defaults do not pass
    // ValidNewChannelSet, so an answer that was never filled in creates nothing.
    VukoFormat Format{0, 0, 0};
    int32_t iNumOfChannels = 0;
    bool bNumbersValid = false;
    std::string strName;
};

QLabel *MakeLabel(QWidget *pParent, int32_t iID, const char *pchText)
{
    // A tilde in the text becomes the ampersand with which Qt marks the shortcut letter: "~Name"
    // would turn into "&Name".
    auto *pLabel = new QLabel(QString::fromUtf8(pchText).replace('~', '&'), pParent);
    pLabel->setObjectName(VukoIdName(iID));
    return pLabel;
}

// The number is only a proposal for the name field. It reserves nothing, so it may be out of date
// by the time Create is pressed.
int32_t NextChannelSetNumber(void)
{
    VukoListTryLock Lock;
    if (Lock)
        return iNextChannelSetID;
    // The lock is held elsewhere, perhaps by a thread that is changing the number. The atomic read
    // yields either the old or the new value, never a torn one, and the dialog need not wait.
    return __atomic_load_n(&iNextChannelSetID, __ATOMIC_RELAXED);
}

// The object names set here are the link to ReadNewChannelSetDialog, which finds the fields by the
// same ids; a field renamed in one place has to be renamed in the other. The widgets are children
// of the dialog and are deleted with it.
QDialog *MakeNewChannelSetDialog(QWidget *pParent)
{
    auto *pDialog = new QDialog(pParent);
    pDialog->setObjectName(VukoIdName(VUKO_ID_NEWSET_DLG));
    pDialog->setWindowTitle("Create New Channel-Set");

    auto *pGeneral = new QGroupBox("General properties", pDialog);
    pGeneral->setObjectName(VukoIdName(VUKO_ID_NEWSET_GENERAL));
    auto *pName = new QLineEdit(QString("Channel-set %1").arg(NextChannelSetNumber()), pGeneral);
    pName->setObjectName(VukoIdName(VUKO_ID_NEWSET_NAME));
    auto *pGeneralLayout = new QGridLayout(pGeneral);
    pGeneralLayout->addWidget(MakeLabel(pGeneral, VUKO_ID_NEWSET_NAME_LABEL, "Name of Channel-Set:"), 0, 0);
    pGeneralLayout->addWidget(pName, 0, 1);

    auto *pFormat = new QGroupBox("Format of Channel-Set", pDialog);
    pFormat->setObjectName(VukoIdName(VUKO_ID_NEWSET_FORMAT));
    auto *pChannels = new QLineEdit("2", pFormat);
    pChannels->setObjectName(VukoIdName(VUKO_ID_NEWSET_CHANNELS));
    pChannels->setMaxLength(kMaxChannelCountText);
    auto *pFrequency = new QComboBox(pFormat);
    pFrequency->setObjectName(VukoIdName(VUKO_ID_NEWSET_FREQUENCY));
    // Other rates can be typed in, which is why the answer is read from the text and not from the
    // data of the selected item.
    pFrequency->setEditable(true);
    for (int iFrequency : {48000, 44100, 22050, 11025})
        pFrequency->addItem(QString::number(iFrequency), iFrequency);
    // Index 1 is 44100, the second entry of the list above.
    pFrequency->setCurrentIndex(1);
    auto *pBits = new QComboBox(pFormat);
    pBits->setObjectName(VukoIdName(VUKO_ID_NEWSET_BITS));
    for (int iBits : {8, 16, 24, 32})
        pBits->addItem(QString::number(iBits), iBits);
    // Index 1 is 16 bits.
    pBits->setCurrentIndex(1);
    auto *pSigned = new QComboBox(pFormat);
    pSigned->setObjectName(VukoIdName(VUKO_ID_NEWSET_SIGNED));
    // The item data, 1 or 0, is what ends up in iIsSigned; the texts can change without touching
    // the reader.
    pSigned->addItem("Signed", 1);
    pSigned->addItem("Unsigned", 0);
    pSigned->setCurrentIndex(0);
    auto *pFormatLayout = new QGridLayout(pFormat);
    pFormatLayout->addWidget(MakeLabel(pFormat, VUKO_ID_NEWSET_CHANNELS_LABEL, "Initial number of channels:"), 0, 0);
    pFormatLayout->addWidget(pChannels, 0, 1);
    pFormatLayout->addWidget(MakeLabel(pFormat, VUKO_ID_NEWSET_FREQUENCY_LABEL, "Sampling frequency:"), 1, 0);
    pFormatLayout->addWidget(pFrequency, 1, 1);
    pFormatLayout->addWidget(MakeLabel(pFormat, VUKO_ID_NEWSET_BITS_LABEL, "Bits per sample:"), 2, 0);
    pFormatLayout->addWidget(pBits, 2, 1);
    pFormatLayout->addWidget(MakeLabel(pFormat, VUKO_ID_NEWSET_SIGNED_LABEL, "Samples are"), 3, 0);
    pFormatLayout->addWidget(pSigned, 3, 1);

    auto *pCreate = new QPushButton("C&reate", pDialog);
    pCreate->setObjectName(VukoIdName(VUKO_ID_NEWSET_CREATE));
    pCreate->setDefault(true);
    auto *pCancel = new QPushButton("&Cancel", pDialog);
    pCancel->setObjectName(VukoIdName(VUKO_ID_NEWSET_CANCEL));
    // The dialog ends with the id of the button as its result, by which MenuSelected_NewChannelSet
    // tells Create from Cancel.
    QObject::connect(pCreate, &QPushButton::clicked, pDialog, [pDialog] { pDialog->done(VUKO_ID_NEWSET_CREATE); });
    QObject::connect(pCancel, &QPushButton::clicked, pDialog, &QDialog::reject);
    auto *pButtons = new QHBoxLayout;
    // The spare width is shared 1:2:1. With 40 pixels to spare, 10 go to each side and 20 between
    // the buttons.
    pButtons->addStretch(1);
    pButtons->addWidget(pCreate);
    pButtons->addStretch(2);
    pButtons->addWidget(pCancel);
    pButtons->addStretch(1);

    auto *pLayout = new QVBoxLayout(pDialog);
    pLayout->addWidget(pGeneral);
    pLayout->addWidget(pFormat);
    pLayout->addLayout(pButtons);
    pDialog->adjustSize();

    if (VukoRestoreWindowPos(kNewChannelSetPosKey, pDialog)) {
        VukoLog("[MenuSelected_NewChannelSet] : Restored window pos from INI file\n");
    } else {
        VukoLog("[MenuSelected_NewChannelSet] : Centering window to parent\n");
        VukoCentreDialog(pDialog, nullptr);
    }
    // Done for both cases and after the size is settled: a stored position may come from a larger
    // screen.
    VukoKeepWindowOnScreen(pDialog);
    pName->setFocus();
    return pDialog;
}

// Must run while the dialog still exists. The fields are used without a null check, so it works
// only on a dialog built by MakeNewChannelSetDialog.
void ReadNewChannelSetDialog(QDialog *pDialog, NewChannelSetAnswer &Answer)
{
    VukoLog("[MenuSelected_NewChannelSet] : About to create new Channel-Set!\n");
    const auto *pFrequency = pDialog->findChild<QComboBox *>(VukoIdName(VUKO_ID_NEWSET_FREQUENCY));
    const auto *pChannels = pDialog->findChild<QLineEdit *>(VukoIdName(VUKO_ID_NEWSET_CHANNELS));
    const auto *pBits = pDialog->findChild<QComboBox *>(VukoIdName(VUKO_ID_NEWSET_BITS));
    const auto *pSigned = pDialog->findChild<QComboBox *>(VukoIdName(VUKO_ID_NEWSET_SIGNED));
    const auto *pName = pDialog->findChild<QLineEdit *>(VukoIdName(VUKO_ID_NEWSET_NAME));
    const QByteArray abFrequency = pFrequency->currentText().toUtf8();
    const QByteArray abChannels = pChannels->text().toUtf8();
    // If the frequency does not parse, the channel count is not even tried and keeps its 0. That
    // does no harm, as the answer is then invalid as a whole.
    Answer.bNumbersValid =
        VukoConfig_ParseNumber(abFrequency.constData(), &Answer.Format.iFrequency) &&
        VukoConfig_ParseNumber(abChannels.constData(), &Answer.iNumOfChannels);
    Answer.Format.iBits = pBits->currentData().toInt();
    Answer.Format.iIsSigned = pSigned->currentData().toInt();
    Answer.strName = pName->text().toStdString();
}

// No channels at all is allowed, as channels can be added later with NewChannel. So 44100 Hz, 16
// bits and 2 channels pass, while 99 Hz or 65 channels are refused.
bool ValidNewChannelSet(const NewChannelSetAnswer &Answer)
{
    const int32_t iBits = Answer.Format.iBits;
    return Answer.bNumbersValid && Answer.Format.iFrequency >= 100 &&
           (iBits == 8 || iBits == 16 || iBits == 24 || iBits == 32) &&
           Answer.iNumOfChannels >= 0 && Answer.iNumOfChannels <= 64;
}

void CreateNewChannelSet(const NewChannelSetAnswer &Answer)
{
    int32_t rc;
    {
        // The answer is captured by value: the reference leads to a local variable of
        // MenuSelected_NewChannelSet, which is gone when the retry runs.
        VukoListTryLockOrRetry Lock([Answer] { CreateNewChannelSet(Answer); });
        if (!Lock)
            return;
        VukoChannelSet *pNew = nullptr;
        // An empty name is passed as a null pointer, not as an empty string.
        rc = CreateChannelSet(&pNew, &Answer.Format, Answer.iNumOfChannels,
                              Answer.strName.empty() ? nullptr : Answer.strName.c_str(), nullptr);
    }
    if (rc != VUKO_NO_ERROR)
        VukoErrorMsg("Could not create new Channel-Set!\n");
}

/* ---- channels and channel-sets --------------------------------------------------- */

void NewChannel(void)
{
    VukoChannelSet *pActive = VukoScreenHooks_QueryActiveChannelSet();
    if (!pActive) {
        VukoErrorMsg("To create a Channel, one needs a Channel-Set first!");
        return;
    }
    int32_t rc;
    {
        // The function itself is the retry, so the active channel-set is asked for again and may
        // be another one by then.
        VukoListTryLockOrRetry Lock(NewChannel);
        if (!Lock)
            return;
        if (!VukoChannelSets_IsListed(pActive))
            return;
        VukoChannel *pNew = nullptr;
        // Begin and end enclose the creation so that it is recorded as one step. The end is also
        // reached when CreateChannel fails, so no step is left open.
        VukoHistory_BeginStep(pActive, "New channel");
        rc = CreateChannel(pActive, static_cast<VukoChannel *>(VUKO_INSERT_LAST), nullptr, &pNew);
        VukoHistory_EndStep(pActive);
    }
    if (rc != VUKO_NO_ERROR) {
        VukoErrorMsg("Could not create channel!");
        return;
    }
    VukoScreenHooks_Redraw();
}

void DeleteListedChannel(VukoChannel *pChannel)
{
    int32_t rc;
    {
        VukoListTryLockOrRetry Lock([pChannel] { DeleteListedChannel(pChannel); });
        if (!Lock)
            return;
        if (!VukoChannelSets_IsChannelListed(pChannel))
            return;
        // Read before the deletion: the channel must not be touched afterwards, but its
        // channel-set is still needed to end the step.
        VukoChannelSet *pSet = pChannel->pChannelSet;
        VukoHistory_BeginStep(pSet, "Delete channel");
        rc = DeleteChannel(pChannel);
        VukoHistory_EndStep(pSet);
    }
    // A channel-set in use is a passing state, so the user is told to try again. Unlike
    // DeleteTrying, nothing here stops a playback or repeats the deletion.
    if (rc == VUKO_ERROR_CHANNELSETINUSE)
        VukoErrorMsg("The selected channel or channel-set is currently in use.\nThe deletion has "
                     "been aborted. Please try again later!");
    else if (rc != VUKO_NO_ERROR)
        VukoErrorMsg("Could not delete channel!");
    else
        VukoScreenHooks_Redraw();
}

void AskAndDeleteChannelSet(HWND hwndOwner, VukoChannelSet *pChannelSet)
{
    std::string strName;
    bool bModified;
    {
        VukoListTryLockOrRetry Lock([=] { AskAndDeleteChannelSet(hwndOwner, pChannelSet); });
        if (!Lock)
            return;
        if (!VukoChannelSets_IsListed(pChannelSet))
            return;
        // Name and state are copied so that the question can be asked without the lock, even if
        // the channel-set goes away meanwhile. VukoCloseChannelSet_Delete looks it up again after
        // the answer.
        strName = pChannelSet->achName;
        bModified = pChannelSet->bModified != 0;
    }
    const std::string strText =
        bModified ? "You are about to delete a Channel-Set (" + strName +
                        ") which is not saved yet.\n\nAre you sure you want to delete it?\n"
                  : "You are about to delete a Channel-Set (" + strName +
                        ").\n\nAre you sure you want to delete it?\n";
    const char *pchTitle = bModified ? "Deleting Modified Channel-Set" : "Deleting Channel-Set";
    /* A playback of it is stopped rather than the deletion refused. */
    if (VukoMessageBox(hwndOwner, strText.c_str(), pchTitle,
                       VUKO_MB_YESNO | VUKO_MB_QUERY | VUKO_MB_MOVEABLE) == VUKO_MBID_YES)
        VukoCloseChannelSet_Delete(pChannelSet);
}

/* ---- About ----------------------------------------------------------------------- */

QLabel *MakeCentredText(QWidget *pParent, int32_t iID, const QString &strText)
{
    auto *pText = new QLabel(strText, pParent);
    pText->setObjectName(VukoIdName(iID));
    pText->setAlignment(Qt::AlignCenter);
    return pText;
}

QDialog *MakeAboutDialog(QWidget *pParent, VukoLogoAnimation **ppAnimation)
{
    auto *pDialog = new QDialog(pParent);
    pDialog->setObjectName(VukoIdName(VUKO_ID_ABOUT_DLG));
    pDialog->setWindowTitle("About");
    auto *pLogo = new QLabel(pDialog);
    pLogo->setObjectName(VukoIdName(VUKO_ID_ABOUT_LOGO));
    const QImage Logo = VukoLogo_LoadStaticLogo();
    // Without an image the label stays empty and the dialog still works. With one, the fixed size
    // keeps the layout from stretching or shrinking the logo.
    if (!Logo.isNull()) {
        pLogo->setPixmap(QPixmap::fromImage(Logo));
        pLogo->setFixedSize(Logo.size());
    }
    auto *pTitle = MakeCentredText(pDialog, VUKO_ID_ABOUT_TITLE, "Vuko");
    QFont TitleFont = pTitle->font();
    TitleFont.setBold(true);
    // Relative to the font in use, so a 10 point font gives a 20 point title.
    TitleFont.setPointSize(TitleFont.pointSize() * 2);
    pTitle->setFont(TitleFont);
    auto *pVersion = MakeCentredText(
        pDialog, VUKO_ID_ABOUT_VERSION, QString("%1 v%2").arg("The Quelt Wave Editor", pchVukoProgramVersion));
    auto *pDate = MakeCentredText(
        pDialog, VUKO_ID_ABOUT_DATE, QString("Compilation date: %1 %2").arg(pchVukoBuildDate, pchVukoBuildTime));
    auto *pOK = new QPushButton("OK", pDialog);
    pOK->setObjectName(VukoIdName(VUKO_ID_OK));
    pOK->setDefault(true);
    QObject::connect(pOK, &QPushButton::clicked, pDialog, &QDialog::accept);

    auto *pTexts = new QVBoxLayout;
    pTexts->addStretch(1);
    pTexts->addWidget(pTitle);
    pTexts->addWidget(pVersion);
    pTexts->addWidget(pDate);
    pTexts->addStretch(1);
    auto *pTop = new QHBoxLayout;
    pTop->addSpacing(10);
    pTop->addWidget(pLogo, 0, Qt::AlignVCenter);
    pTop->addLayout(pTexts, 1);
    auto *pLayout = new QVBoxLayout(pDialog);
    pLayout->addLayout(pTop);
    pLayout->addWidget(pOK, 0, Qt::AlignHCenter);
    pDialog->adjustSize();
    // Centred only after adjustSize, as the position depends on the final size.
    VukoCentreDialog(pDialog, nullptr);

    // Started last, when the logo label is in place. The animation works on that label, so the
    // caller has to stop it before the dialog is deleted; it gets the handle for this through
    // ppAnimation.
    VukoLog("Starting animation thread!\n");
    *ppAnimation = VukoLogo_StartAnimation(pLogo);
    return pDialog;
}

} // namespace

void MenuSelected_Open(HWND hwndOwner)
{
    std::string strPath;
    void *pChosen = nullptr;
    // The last argument is null because only saving needs the file type, to complete a name
    // without extension.
    if (!VukoFileDialogWithTypes(hwndOwner, 0, "Open/Import file...", "*.*", "Open with",
                                 PluginChoices(VUKO_PLUGIN_TYPE_IMPORT), VukoSaveFormat_NameFilters(),
                                 &strPath, &pChosen, nullptr))
        return;
    QueueOpen(hwndOwner, strPath, static_cast<VukoPluginDesc *>(pChosen));
}

void VukoCommands_OpenFile(HWND hwndOwner, const char *pchFileName)
{
    if (!pchFileName || !*pchFileName)
        return;
    // QueueOpen compares names with those of the open files and adds them to the recent files, so
    // a relative name is made absolute first: "a.wav" in the folder /music becomes "/music/a.wav".
    const QString strAbsolute = QFileInfo(QString::fromLocal8Bit(pchFileName)).absoluteFilePath();
    QueueOpen(hwndOwner, strAbsolute.toLocal8Bit().toStdString(), nullptr);
}

void MenuSelected_Save(HWND hwndOwner)
{
    VukoChannelSet *pActive = VukoScreenHooks_QueryActiveChannelSet();
    if (!pActive) {
        VukoErrorMsg(kNoChannelSetToSave);
        return;
    }
    // The pointer was obtained without the lock; SaveChannelSet checks that it is still listed
    // before reading from it.
    SaveChannelSet(hwndOwner, pActive);
}

void MenuSelected_SaveAs(HWND hwndOwner)
{
    VukoChannelSet *pActive = VukoScreenHooks_QueryActiveChannelSet();
    if (!pActive) {
        VukoErrorMsg(kNoChannelSetToSave);
        return;
    }
    SaveChannelSetAs(hwndOwner, pActive);
}

void MenuSelected_NewChannelSet(HWND hwndOwner)
{
    VukoLog("[MenuSelected_NewChannelSet] : Called!\n");
    NewChannelSetAnswer Answer;
    // The second function runs while the dialog still exists, so the fields can be read there. The
    // position is stored after Cancel as well, but the fields are read only after Create.
    const int32_t iEnded = VukoRunDialog(hwndOwner, MakeNewChannelSetDialog,
                                         [&](QDialog *pDialog, int32_t iResult) {
                                             if (iResult == VUKO_ID_NEWSET_CREATE)
                                                 ReadNewChannelSetDialog(pDialog, Answer);
                                             VukoStoreWindowPos(kNewChannelSetPosKey, pDialog);
                                         });
    if (iEnded != VUKO_ID_NEWSET_CREATE)
        return;
    // Checked after the dialog has closed, so wrong input ends the command and the user has to
    // open the dialog again.
    if (!ValidNewChannelSet(Answer)) {
        VukoErrorMsg("Invalid Channel-Set format settings!");
        return;
    }
    CreateNewChannelSet(Answer);
}

void MenuSelected_NewChannel(HWND)
{
    VukoLog("[MenuSelected_NewChannel] : Called!\n");
    NewChannel();
}

void MenuSelected_DeleteChannel(HWND, VukoChannelSet *, VukoChannel *pChannel)
{
    VukoLog("[MenuSelected_DeleteChannel] : Called!\n");
    // The channel alone is enough: its channel-set is read from it once the list is locked.
    if (pChannel)
        DeleteListedChannel(pChannel);
}

void MenuSelected_DeleteChannelSet(HWND hwndOwner, VukoChannelSet *pChannelSet, VukoChannel *)
{
    VukoLog("[MenuSelected_DeleteChannelSet] : Called!\n");
    if (pChannelSet)
        AskAndDeleteChannelSet(hwndOwner, pChannelSet);
}

void MenuSelected_About(HWND hwndFrame)
{
    VukoLogoAnimation *pAnimation = nullptr;
    // The animation pointer is captured by reference because it is set while the dialog is being
    // built and needed again when it ends.
    VukoRunDialog(
        hwndFrame, [&](QWidget *pParent) { return MakeAboutDialog(pParent, &pAnimation); },
        [&](QDialog *, int32_t) {
            // Stopped while the logo label still exists. The pointer is cleared so that the call
            // after the dialog does not stop the same animation twice.
            VukoLogo_StopAnimation(pAnimation);
            pAnimation = nullptr;
        });
    // Still has an animation to stop only if the dialog was built but the function above did not
    // run.
    VukoLogo_StopAnimation(pAnimation);
}
