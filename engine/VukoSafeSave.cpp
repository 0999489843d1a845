/* The safe save: the channel-set is written into a temporary file beside
 * the target, synced, and renamed over the target in one step; the
 * channel-sets that read the target let go of it before and read it again
 * after. */
#include "VukoSafeSave.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "VukoChannelSets.h"
#include "VukoChannelSetsInternal.h"
#include "VukoFiles.h"
#include "VukoHelpers.h"
#include "VukoHistory.h"
#include "VukoKeys.h"
#include "VukoLog.h"
#include "VukoMemory.h"
#include "VukoPlatform.h"
#include "VukoPlugins.h"
#include "VukoSaveFormat.h"
#include "VukoScreenHooks.h"

namespace {

std::atomic<PFNVUKODISMISSPROGRESS> pfnDismissProgress{nullptr};

void DismissProgress(HWND hwndProgress)
{
    PFNVUKODISMISSPROGRESS pfn = pfnDismissProgress.load();
    if (pfn && hwndProgress)
        pfn(hwndProgress);
}

/* A save under way: its temporary file and the target as it was when the
 * save started (not valid for a new name). */
struct SaveTemp {
    VukoReplacement Replacement;
    VukoFileIdentity TargetAtStart;
};

/* The temporary files of the saves under way, by the path their export
 * plugin writes through: unnamed where the file system allows it, so a
 * save that is killed leaves nothing behind. */
std::mutex mtxTemps;
std::map<std::string, SaveTemp> aTemps;

/* Takes the replacement of a temporary file out of the list; false when it
 * is not there. */
bool TakeTemp(const char *pchTempFileName, VukoReplacement *pReplacement)
{
    std::lock_guard<std::mutex> Lock(mtxTemps);
    auto it = aTemps.find(pchTempFileName ? pchTempFileName : "");
    if (it == aTemps.end())
        return false;
    *pReplacement = it->second.Replacement;
    aTemps.erase(it);
    return true;
}

void LogSaveLeave(void) { VukoLog("[Worker] : SaveChannelSet() Leave\n"); }

void RemoveTempFile(const char *pchTempFileName) { VukoSafeSave_DropTempFile(pchTempFileName); }

/* Data of the temporary file on disk before it replaces the target; a full
 * disk often shows only here. */
bool SyncFile(const char *pchTempFileName)
{
    std::lock_guard<std::mutex> Lock(mtxTemps);
    auto it = aTemps.find(pchTempFileName);
    return it != aTemps.end() && fsync(it->second.Replacement.fdTemp) == 0;
}

/* The last part of a path, for questions that name a file. */
std::string BaseName(const char *pchPath)
{
    const char *pchSlash = strrchr(pchPath, '/');
    return pchSlash && pchSlash[1] ? pchSlash + 1 : pchPath;
}

/* True when another program wrote, replaced or created the target since
 * the save started; a target that has gone since holds nothing to lose. */
bool TargetChangedDuringSave(const char *pchTempFileName, const char *pchTarget)
{
    VukoFileIdentity AtStart{};
    {
        std::lock_guard<std::mutex> Lock(mtxTemps);
        auto it = aTemps.find(pchTempFileName);
        if (it == aTemps.end())
            return false;
        AtStart = it->second.TargetAtStart;
    }
    VukoFileIdentity Now;
    return VukoQueryFileIdentity(pchTarget, &Now) &&
           (!AtStart.bValid || !VukoSameFileIdentity(&AtStart, &Now));
}

/* The target changed during the save: the written data is dropped and
 * the target stays as the other program left it. */
void RefuseChangedTarget(const char *pchTempFileName, const char *pchTarget)
{
    VukoLog("[Worker] : [%s] changed during the save, not replaced\n", pchTarget);
    RemoveTempFile(pchTempFileName);
    const std::string strText = BaseName(pchTarget) +
                                " was changed by another program while it was being saved. "
                                "Nothing was saved.";
    VukoErrorMsg(strText.c_str());
}

/* Why the last temporary file of this thread could not be made. */
thread_local std::string strNoTempFile;

/* The text for a target that cannot be replaced or a folder that takes no
 * temporary file. */
std::string NoTempFileText(const char *pchTarget)
{
    char achResolved[VUKO_FILE_PATH_MAX];
    int32_t bExists = 0;
    int iError = VukoResolveReplaceTarget(pchTarget, achResolved, sizeof(achResolved), &bExists);
    if (iError != 0)
        return std::string("Could not save to ") + pchTarget + ":\n" + VukoFileErrorText(iError) +
               ".\nNothing was saved.";
    VukoReplacement Probe;
    iError = VukoBeginReplace(&Probe, pchTarget);
    VukoAbortReplace(&Probe);
    std::string strDir = achResolved;
    const size_t iSlash = strDir.find_last_of('/');
    strDir = iSlash == std::string::npos ? "." : iSlash == 0 ? "/" : strDir.substr(0, iSlash);
    return "Could not create file!\nNo temporary file can be made in " + strDir + ": " +
           VukoFileErrorText(iError != 0 ? iError : EIO) + ".\nNothing was saved.";
}

bool ReadsTarget(VukoChannelSet *pChannelSet, const char *pchTarget)
{
    return pChannelSet->pImportPlugin && pChannelSet->pOpenHandle &&
           VukoIsSameFile(pChannelSet->achFileName, pchTarget);
}

void SaveLockFailed(const char *pchTempFileName, const char *pchInternalError)
{
    VukoLog("[Worker] : SaveChannelSet(): Could not get mutex semaphore!\n");
    RemoveTempFile(pchTempFileName);
    VukoErrorMsg(pchInternalError);
}

/* Writes the channel-set into the export handle and closes it; the export
 * handle is closed whatever happens. */
bool WriteChannelSet(VukoJobSaveChannelSet *pJob)
{
    bool bListed = false;
    if (VukoChannelSets_LockList()) {
        bListed = VukoChannelSets_IsListed(pJob->pChannelSet) != 0;
        if (bListed)
            VukoChannelSet_AddBusy(pJob->pChannelSet);
        VukoChannelSets_UnlockList();
    }
    bool bWritten = false;
    if (bListed) {
        bWritten = SaveChannelSetToOpenHandle(pJob->pChannelSet, pJob->pExportPlugin,
                                              pJob->pExportHandle, pJob->hwndProgress) != 0;
        VukoChannelSet_ReleaseBusy(pJob->pChannelSet);
    }
    if (pJob->pExportPlugin->TypeSpecific.Export.fnClose(pJob->pExportHandle) == 0)
        bWritten = false;
    return bWritten && SyncFile(pJob->achTempFileName);
}

/* Two names of which the first will name the saved file once it has
 * replaced the second: the same directory entry after every link is
 * resolved. (A hard link to the target keeps the old file.) */
bool SameEntry(const char *pchName, const char *pchTarget)
{
    char achName[PATH_MAX], achTarget[PATH_MAX];
    return realpath(pchName, achName) && realpath(pchTarget, achTarget) &&
           strcmp(achName, achTarget) == 0;
}

using ChannelSetList = std::vector<VukoChannelSet *>;

bool Contains(const ChannelSetList &aList, VukoChannelSet *p)
{
    return std::find(aList.begin(), aList.end(), p) != aList.end();
}

/* Releases the files of every channel-set that reads the target; the
 * channel-sets it asked are returned through paClosed. */
bool TempCloseReaders(const char *pchTarget, ChannelSetList *paClosed)
{
    if (!VukoChannelSets_LockList())
        return false;
    for (VukoChannelSet *p = pChannelSetListHead; p; p = p->pNext) {
        if (!ReadsTarget(p, pchTarget))
            continue;
        /* The file is about to be replaced under this channel-set: what its
         * history still takes from the file is kept first. */
        if (SameEntry(p->achFileName, pchTarget))
            VukoHistory_KeepSourcesForSaveOver(p);
        VukoLog("[Worker] : Calling TempClose for file [%s]\n", p->achFileName);
        int32_t rc = VukoChannelSet_TempCloseHandle(p);
        VukoLog("[Worker] : TempClose rc = 0x%x\n", static_cast<unsigned>(rc));
        paClosed->push_back(p);
    }
    VukoChannelSets_UnlockList();
    return true;
}

/* Points the temp-closed readers at their files again. A reader whose name
 * now names the saved file is rebuilt from it and counts as saved; the
 * others (the replace failed, or a hard link that kept the old file) read
 * their unchanged file again and keep their chunks, keys and modified
 * flag. A reader that cannot be re-opened is closed, or, when it is in use,
 * reported once and left. The walk restarts from the head after every
 * release of the list lock. */
bool ReOpenReaders(const char *pchTarget, bool bReplaced, const ChannelSetList &aClosed)
{
    ChannelSetList aHandled;
    if (!VukoChannelSets_LockList())
        return false;
    VukoChannelSet *p = pChannelSetListHead;
    while (p) {
        if (!Contains(aClosed, p) || Contains(aHandled, p) || !p->pOpenHandle ||
            !p->pOpenHandle->bTempClosed) {
            p = p->pNext;
            continue;
        }
        aHandled.push_back(p);
        VukoLog("[Worker] : Calling ReOpen for file [%s]\n", p->achFileName);
        if (VukoChannelSet_ReOpenHandle(p, p->achFileName)) {
            if (!bReplaced || !VukoIsSameFile(p->achFileName, pchTarget)) {
                DeleteAllKeys(&p->pOpenHandle->pFormatKeys);
                p = p->pNext;
                continue;
            }
            VukoChannelSets_UnlockList();
            VukoLog("[Worker] : Updating reopened chset\n");
            UpdateReOpenedChannelSet(p, 0);
            VukoLog("[Worker] : Updating reopened chset - DONE!\n");
            if (!VukoChannelSets_LockList())
                return false;
            if (VukoChannelSets_IsListed(p)) {
                p->bModified = 0;
                VukoHistory_MarkSaved(p);
            }
        } else {
            std::string strMessage = std::string("Could not reopen channel-set file!\n(") +
                                     p->achFileName + ")\nChannel-set will be closed!";
            VukoErrorMsg(strMessage.c_str());
            VukoChannelSets_UnlockList();
            int32_t rc = DeleteChannelSet(p);
            if (rc != VUKO_NO_ERROR)
                VukoLog("[Worker] : Could not close channel-set, rc = %d\n", rc);
            if (!VukoChannelSets_LockList())
                return false;
        }
        p = pChannelSetListHead;
    }
    VukoChannelSets_UnlockList();
    return true;
}

/* The import of headerless files: a file without a header carries no
 * format, so it is told the one just written. */
constexpr const char *kRawImportName = "RAW Import plugin";

/* After a Save as the saved channel-set reads the file it was saved to (a
 * save over its own file has rebuilt it already). */
void AdoptSavedFile(VukoChannelSet *pChannelSet, const char *pchTarget)
{
    VukoFormat Format{0, 0, 0};
    int32_t iChannels = 0;
    if (!VukoChannelSets_LockList())
        return;
    const bool bListed = VukoChannelSets_IsListed(pChannelSet) != 0;
    const bool bReadsTarget = bListed && ReadsTarget(pChannelSet, pchTarget);
    if (bListed) {
        Format = pChannelSet->Format;
        iChannels = pChannelSet->iNumOfChannels;
    }
    VukoChannelSets_UnlockList();
    if (!bListed || bReadsTarget)
        return;
    VukoLog("[Worker] : Channel-set now reads [%s]\n", pchTarget);
    VukoPluginDesc *pImport = VukoPlugins_ChooseImportPlugin(pchTarget);
    VukoOpenHandle *pHandle = nullptr;
    if (pImport) {
        const bool bRaw = strcmp(pImport->achName, kRawImportName) == 0;
        pHandle = pImport->TypeSpecific.Import.fnOpen(pchTarget, bRaw ? VUKO_OPEN_TEST : VUKO_OPEN_REAL,
                                                      VukoScreenHooks_QueryMainClientWindow());
        if (pHandle && bRaw) {
            pHandle->iFrequency = Format.iFrequency;
            pHandle->iBits = Format.iBits;
            pHandle->iIsSigned = Format.iIsSigned;
            pHandle->iChannels = iChannels;
        }
    }
    if (!pHandle || !VukoChannelSet_AdoptFile(pChannelSet, pchTarget, pImport, pHandle)) {
        const std::string strMessage = std::string("The channel-set was saved to ") + pchTarget +
                                       ", but that file cannot be read back.\nThe channel-set "
                                       "still reads its old file.";
        VukoErrorMsg(strMessage.c_str());
    }
}

} // namespace

void VukoSafeSave_Run(VukoJobSaveChannelSet *pJob)
{
    VukoLog("[Worker] : SaveChannelSet() Enter\n");
    pJob->achTempFileName[sizeof(pJob->achTempFileName) - 1] = 0;
    pJob->achTargetFileName[sizeof(pJob->achTargetFileName) - 1] = 0;
    if (!pJob->pExportPlugin || !pJob->pExportHandle) {
        DismissProgress(pJob->hwndProgress);
        RemoveTempFile(pJob->achTempFileName);
        LogSaveLeave();
        return;
    }
    bool bWritten = WriteChannelSet(pJob);
    DismissProgress(pJob->hwndProgress);
    if (!bWritten) {
        RemoveTempFile(pJob->achTempFileName);
        VukoErrorMsg("Error while saving the file!");
        LogSaveLeave();
        return;
    }
    const char *pchTarget = pJob->achTargetFileName;
    if (TargetChangedDuringSave(pJob->achTempFileName, pchTarget)) {
        RefuseChangedTarget(pJob->achTempFileName, pchTarget);
        LogSaveLeave();
        return;
    }
    ChannelSetList aClosed;
    if (!TempCloseReaders(pchTarget, &aClosed)) {
        SaveLockFailed(pJob->achTempFileName, "Internal error [Worker, SaveChannelSet(), @1]");
        return;
    }
    /* rename() replaces the target in one step: until it succeeds the
     * target is the old file, whole. The file behind a link is replaced;
     * one that has become anything but a regular file is left alone, and
     * so is one that another program changed while the readers let go. */
    const bool bChanged = TargetChangedDuringSave(pJob->achTempFileName, pchTarget);
    if (bChanged)
        RefuseChangedTarget(pJob->achTempFileName, pchTarget);
    VukoReplacement Replacement;
    int iError = bChanged ? 0
                 : TakeTemp(pJob->achTempFileName, &Replacement) ? VukoCommitReplace(&Replacement)
                                                                 : ENOENT;
    bool bReplaced = !bChanged && iError == 0;
    if (!bChanged && !bReplaced) {
        const std::string strText =
            std::string("Error while renaming temporary file to target file!\n(") + pchTarget +
            ": " + VukoFileErrorText(iError) + ")";
        VukoErrorMsg(strText.c_str());
        VukoLog("[Worker] : Was trying to rename [%s] to [%s], rc = 0x%x\n",
                pJob->achTempFileName, pchTarget, static_cast<unsigned>(iError));
    }
    if (!ReOpenReaders(pchTarget, bReplaced, aClosed)) {
        SaveLockFailed(bReplaced ? "" : pJob->achTempFileName,
                       "Internal error [Worker, SaveChannelSet(), @2]");
        return;
    }
    if (bReplaced)
        AdoptSavedFile(pJob->pChannelSet, pchTarget);
    VukoScreenHooks_Redraw();
    LogSaveLeave();
}

void VukoSafeSave_Discard(VukoJobSaveChannelSet *pJob)
{
    if (pJob->pExportPlugin && pJob->pExportHandle)
        pJob->pExportPlugin->TypeSpecific.Export.fnClose(pJob->pExportHandle);
    pJob->achTempFileName[sizeof(pJob->achTempFileName) - 1] = 0;
    RemoveTempFile(pJob->achTempFileName);
}

void VukoSafeSave_SetProgressDismissHook(PFNVUKODISMISSPROGRESS pfnHook)
{
    pfnDismissProgress.store(pfnHook);
}

int32_t VukoSafeSave_CreateTempFile(const char *pchTargetFileName, char *pchTempFileName,
                                    size_t cbTempFileName)
{
    if (!pchTargetFileName || !pchTempFileName || cbTempFileName == 0)
        return 0;
    pchTempFileName[0] = 0;
    VukoReplacement Replacement;
    if (VukoBeginReplace(&Replacement, pchTargetFileName) != 0) {
        strNoTempFile = NoTempFileText(pchTargetFileName);
        VukoLog("[Worker] : No temporary file for [%s]\n", pchTargetFileName);
        return 0;
    }
    if (strlen(Replacement.achWritePath) >= cbTempFileName) {
        VukoAbortReplace(&Replacement);
        strNoTempFile = "The file name is too long!";
        return 0;
    }
    strcpy(pchTempFileName, Replacement.achWritePath);
    SaveTemp Temp{Replacement, {}};
    VukoQueryFileIdentity(pchTargetFileName, &Temp.TargetAtStart);
    std::lock_guard<std::mutex> Lock(mtxTemps);
    aTemps[Replacement.achWritePath] = Temp;
    return 1;
}

void VukoSafeSave_ReportNoTempFile(void)
{
    VukoErrorMsg(strNoTempFile.empty() ? "Could not create file!\n" : strNoTempFile.c_str());
}

void VukoSafeSave_DropTempFile(const char *pchTempFileName)
{
    VukoReplacement Replacement;
    if (pchTempFileName && pchTempFileName[0] && TakeTemp(pchTempFileName, &Replacement))
        VukoAbortReplace(&Replacement);
}

int32_t VukoSafeSave_Begin(HWND hwndOwner, VukoChannelSet *pChannelSet,
                           const char *pchTargetFileName, VukoPluginDesc *pExportPlugin,
                           char *pchTempFileName, size_t cbTempFileName,
                           void **ppExportHandle)
{
    *ppExportHandle = nullptr;
    if (!pChannelSet || !pExportPlugin || !pchTargetFileName)
        return 0;
    if (!VukoSafeSave_CreateTempFile(pchTargetFileName, pchTempFileName, cbTempFileName)) {
        VukoSafeSave_ReportNoTempFile();
        return 0;
    }
    /* The format the target's name names, else the channel-set's own; the
     * plugins take what they need of the keys in fnCreate. */
    VukoExportFormat Format;
    if (!VukoSaveFormat_Make(pChannelSet, pchTargetFileName, &Format))
        VukoExportFormatFromChannelSet(pChannelSet, &Format);
    *ppExportHandle =
        pExportPlugin->TypeSpecific.Export.fnCreate(pchTempFileName, &Format, hwndOwner);
    if (Format.pFormatKeys != pChannelSet->pFormatKeys)
        VukoSaveFormat_Release(&Format);
    if (!*ppExportHandle) {
        VukoSafeSave_DropTempFile(pchTempFileName);
        return 0;
    }
    return 1;
}

int32_t VukoSafeSave_Queue(VukoChannelSet *pChannelSet, VukoPluginDesc *pExportPlugin,
                           void *pExportHandle, const char *pchTempFileName,
                           const char *pchTargetFileName, HWND hwndProgress)
{
    auto *pJob = static_cast<VukoJobSaveChannelSet *>(VukoMalloc(sizeof(VukoJobSaveChannelSet)));
    bool bQueued = false;
    if (pJob && strlen(pchTempFileName) < sizeof(pJob->achTempFileName) &&
        strlen(pchTargetFileName) < sizeof(pJob->achTargetFileName)) {
        memset(pJob, 0, sizeof(*pJob));
        pJob->pChannelSet = pChannelSet;
        pJob->pExportPlugin = pExportPlugin;
        pJob->pExportHandle = pExportHandle;
        strcpy(pJob->achTempFileName, pchTempFileName);
        strcpy(pJob->achTargetFileName, pchTargetFileName);
        pJob->hwndProgress = hwndProgress;
        bQueued = VukoWorker_Send(VUKO_JOB_SAVECHANNELSET, sizeof(*pJob), pJob) != 0;
    }
    if (!bQueued) {
        VukoFree(pJob);
        pExportPlugin->TypeSpecific.Export.fnClose(pExportHandle);
        VukoSafeSave_DropTempFile(pchTempFileName);
    }
    return bQueued ? 1 : 0;
}

int32_t VukoSafeSave_ConfirmOverOpenFiles(HWND hwndOwner, VukoChannelSet *pSavedChannelSet,
                                          const char *pchTargetFileName)
{
    if (!pchTargetFileName)
        return 0;
    /* The interface thread never waits for the list lock. */
    bool bLocked = VukoIsInterfaceThread() ? VukoChannelSets_TryLockList() != 0
                                           : VukoChannelSets_LockList() != 0;
    if (!bLocked)
        return VUKO_SAVE_CONFIRM_BUSY;
    const bool bChanged = VukoChannelSets_IsListed(pSavedChannelSet) &&
                          VukoSafeSave_ChangedOnDisk(pSavedChannelSet, pchTargetFileName);
    std::vector<std::string> aNames;
    for (VukoChannelSet *p = pChannelSetListHead; p; p = p->pNext)
        if (p != pSavedChannelSet && p->bModified && ReadsTarget(p, pchTargetFileName) &&
            SameEntry(p->achFileName, pchTargetFileName))
            aNames.push_back(p->achName);
    VukoChannelSets_UnlockList();
    if (bChanged) {
        const std::string strText = BaseName(pchTargetFileName) +
                                    " was changed by another program since it was opened. "
                                    "Overwrite it?";
        if (VukoMessageBox(hwndOwner, strText.c_str(), "File Changed on Disk",
                           VUKO_MB_YESNO | VUKO_MB_WARNING | VUKO_MB_MOVEABLE) != VUKO_MBID_YES)
            return 0;
    }
    for (const std::string &strName : aNames) {
        std::string strText =
            strName + " has unsaved changes and will be reloaded from the saved file. Save anyway?";
        if (VukoMessageBox(hwndOwner, strText.c_str(), "Overwriting Modified Channel-Set",
                           VUKO_MB_YESNO | VUKO_MB_QUERY | VUKO_MB_MOVEABLE) != VUKO_MBID_YES)
            return 0;
    }
    return 1;
}

int32_t VukoSafeSave_ChangedOnDisk(VukoChannelSet *pChannelSet, const char *pchTargetFileName)
{
    if (!pChannelSet || !pchTargetFileName || !pChannelSet->pOpenHandle ||
        !VukoIsSameFile(pChannelSet->achFileName, pchTargetFileName))
        return 0;
    const VukoFileIdentity &Opened = VukoChannelSetPrivateOf(pChannelSet)->OpenedFile;
    VukoFileIdentity Now;
    VukoQueryFileIdentity(pChannelSet->achFileName, &Now);
    return Opened.bValid && !VukoSameFileIdentity(&Opened, &Now);
}
