/* vuko-job: runs Vuko's jobs without a screen. The engine starts with the
 * headless screen and the plugins of the Plugins folder beside this
 * program; plugin dialogs and message boxes are answered from the options;
 * jobs go through the worker thread exactly as the menus send them.
 *
 *   vuko-job info FILE [--import NAME] [--raw FREQ,BITS,CHANNELS,signed|unsigned]
 *   vuko-job convert IN OUT [--import NAME] [--export NAME] [--raw ...]
 *                           [--ogg UPPER,NOMINAL,LOWER | --ogg-quality Q | --ogg-average BITS]
 *   vuko-job play FILE [--import NAME] [--raw ...] [--selection FIRST-LAST]
 *   vuko-job volume IN OUT PERCENT [--maximize] [--import NAME] [--export NAME]
 *   vuko-job edit IN OUT OP... (volume:PERCENT[:FIRST-LAST], maximize, cut:FIRST-LAST,
 *                  copy:FIRST-LAST, paste:POS, delete:FIRST-LAST, undo, redo, save)
 *   vuko-job recover OUTDIR (a crashed run's unsaved channel-sets as WAV files)
 *
 * Common options: --no (answer questions No), --log (engine log on stderr).
 * The report goes to standard output; on failure the error texts go to
 * standard error and the exit code is 1 (2 for a usage error). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QRadioButton>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ProcClipboardIDs.h"
#include "VukoChannelSets.h"
#include "VukoConfig.h"
#include "VukoHistory.h"
#include "VukoMemory.h"
#include "VukoPM.h"
#include "VukoPMQt.h"
#include "VukoPlatform.h"
#include "VukoJournal.h"
#include "VukoPlugins.h"
#include "VukoRecovery.h"
#include "VukoSafeSave.h"
#include "VukoSaveFormat.h"
#include "VukoScratchStore.h"
#include "VukoSelection.h"
#include "VukoWorker.h"

namespace {

/* ---- options ------------------------------------------------------------ */

struct RawSettings {
    bool bGiven = false;
    std::string strFrequency, strBits, strChannels;
    bool bSigned = true;
};

/* The Ogg export's mode: managed bit rates (bGiven), a quality or an
 * average bit rate; without one the dialog's prefilled mode is taken. */
struct OggBitrates {
    bool bGiven = false;
    std::string strUpper, strNominal, strLower;
    std::string strQuality, strAverage;
};

struct Options {
    std::string strJob;
    std::vector<std::string> aArguments;
    std::string strImport, strExport;
    std::string strSelection; /* play: FIRST-LAST */
    RawSettings Raw;
    OggBitrates Ogg;
    bool bAnswerNo = false;
    bool bLog = false;
    bool bTimes = false; /* edit: the time of every operation */
    bool bMaximize = false; /* volume: tick "Maximize volume" */
    bool bNoJournal = false; /* no recovery journal (the benchmark's baseline) */
};

FILE *pReport = stdout; /* standard output as it was at start */

void Usage(void)
{
    fprintf(stderr,
            "usage: vuko-job info FILE [options]\n"
            "       vuko-job convert IN OUT [options]\n"
            "       vuko-job play FILE [--selection FIRST-LAST] [options]\n"
            "       vuko-job volume IN OUT PERCENT [--maximize] [options]\n"
            "       vuko-job edit IN OUT OP... [options]; OP: volume:PERCENT[:FIRST-LAST],\n"
            "                maximize, cut:FIRST-LAST, copy:FIRST-LAST, paste:POS,\n"
            "                delete:FIRST-LAST, undo, redo, save (over IN); --times\n"
            "       vuko-job recover OUTDIR\n"
            "options: --import NAME  --export NAME  --raw FREQ,BITS,CHANNELS,signed|unsigned\n"
            "         --ogg UPPER,NOMINAL,LOWER (managed bit rates of the Ogg export)\n"
            "         --ogg-quality Q (-1 to 10)  --ogg-average BITS (bit/s, unmanaged)\n"
            "         --no (answer questions No)  --log (engine log on standard error)\n"
            "         --no-journal (edit without the recovery journal)\n");
}

bool ParseRaw(const std::string &strValue, RawSettings *pRaw)
{
    std::vector<std::string> aParts;
    size_t iStart = 0;
    for (;;) {
        size_t iComma = strValue.find(',', iStart);
        aParts.push_back(strValue.substr(iStart, iComma - iStart));
        if (iComma == std::string::npos)
            break;
        iStart = iComma + 1;
    }
    if (aParts.size() != 4 || (aParts[3] != "signed" && aParts[3] != "unsigned"))
        return false;
    pRaw->bGiven = true;
    pRaw->strFrequency = aParts[0];
    pRaw->strBits = aParts[1];
    pRaw->strChannels = aParts[2];
    pRaw->bSigned = aParts[3] == "signed";
    return true;
}

bool ParseOgg(const std::string &strValue, OggBitrates *pOgg)
{
    size_t iFirst = strValue.find(',');
    size_t iSecond = iFirst == std::string::npos ? iFirst : strValue.find(',', iFirst + 1);
    if (iSecond == std::string::npos || strValue.find(',', iSecond + 1) != std::string::npos)
        return false;
    pOgg->bGiven = true;
    pOgg->strUpper = strValue.substr(0, iFirst);
    pOgg->strNominal = strValue.substr(iFirst + 1, iSecond - iFirst - 1);
    pOgg->strLower = strValue.substr(iSecond + 1);
    return true;
}

bool ParseOptions(int argc, char **argv, Options *pOptions)
{
    if (argc < 2)
        return false;
    pOptions->strJob = argv[1];
    const std::map<std::string, std::string *> aValued = {{"--import", &pOptions->strImport},
                                                          {"--export", &pOptions->strExport},
                                                          {"--selection", &pOptions->strSelection},
                                                          {"--ogg-quality", &pOptions->Ogg.strQuality},
                                                          {"--ogg-average", &pOptions->Ogg.strAverage}};
    for (int i = 2; i < argc; i++) {
        std::string strArg = argv[i];
        auto it = aValued.find(strArg);
        if (it != aValued.end()) {
            if (++i >= argc)
                return false;
            *it->second = argv[i];
        } else if (strArg == "--raw") {
            if (++i >= argc || !ParseRaw(argv[i], &pOptions->Raw))
                return false;
        } else if (strArg == "--ogg") {
            if (++i >= argc || !ParseOgg(argv[i], &pOptions->Ogg))
                return false;
        } else if (strArg == "--no") {
            pOptions->bAnswerNo = true;
        } else if (strArg == "--log") {
            pOptions->bLog = true;
        } else if (strArg == "--times") {
            pOptions->bTimes = true;
        } else if (strArg == "--maximize") {
            pOptions->bMaximize = true;
        } else if (strArg == "--no-journal") {
            pOptions->bNoJournal = true;
        } else if (strArg.rfind("--", 0) == 0) {
            return false;
        } else {
            pOptions->aArguments.push_back(strArg);
        }
    }
    return true;
}

/* ---- answers to message boxes and dialogs ------------------------------- */

std::mutex mtxErrors;
std::vector<std::string> aErrors;
bool bAnswerNo = false;

int32_t AnswerMessageBox(HWND, const char *pchText, const char *pchCaption, uint32_t flStyle)
{
    std::string strText = pchText ? pchText : "";
    while (!strText.empty() && strText.back() == '\n')
        strText.pop_back();
    if (flStyle & VUKO_MB_YESNO) {
        fprintf(stderr, "vuko-job: %s: %s -> %s\n", pchCaption, strText.c_str(),
                bAnswerNo ? "No" : "Yes");
        return bAnswerNo ? VUKO_MBID_NO : VUKO_MBID_YES;
    }
    if (flStyle & (VUKO_MB_WARNING | VUKO_MB_ERROR)) {
        std::lock_guard<std::mutex> lk(mtxErrors);
        aErrors.push_back(std::string(pchCaption ? pchCaption : "") + ": " + strText);
    }
    return VUKO_MBID_OK;
}

size_t ErrorCount(void)
{
    std::lock_guard<std::mutex> lk(mtxErrors);
    return aErrors.size();
}

template <typename T> T *Control(QDialog *pDialog, int iID)
{
    return pDialog->findChild<T *>(QString::number(iID));
}

/* Fills a dialog from the options and gives the id to end it with; one
 * entry per plugin dialog, by the dialog's id (objectName). */
using DialogAnswer = std::function<int32_t(QDialog *, const Options &)>;

int32_t AnswerRawImport(QDialog *pDialog, const Options &Opts)
{
    if (Opts.Raw.bGiven) {
        Control<QLineEdit>(pDialog, 261)->setText(QString::fromStdString(Opts.Raw.strFrequency));
        QComboBox *pBits = Control<QComboBox>(pDialog, 263);
        int iBits = pBits->findText(QString::fromStdString(Opts.Raw.strBits));
        pBits->setCurrentIndex(iBits);
        Control<QLineEdit>(pDialog, 265)->setText(QString::fromStdString(Opts.Raw.strChannels));
        Control<QComboBox>(pDialog, 267)->setCurrentIndex(Opts.Raw.bSigned ? 0 : 1);
    }
    return 257; /* "Import" */
}

/* "OGG format settings": the mode buttons 292 (quality, spin box 295), 293
 * (average, field 296) and 294 (managed, bit-rate fields 273 upper, 274
 * nominal, 275 lower); the comment list stays as prefilled. */
int32_t AnswerOggExport(QDialog *pDialog, const Options &Opts)
{
    if (!Opts.Ogg.strQuality.empty()) {
        Control<QRadioButton>(pDialog, 292)->setChecked(true);
        Control<QDoubleSpinBox>(pDialog, 295)
            ->setValue(QString::fromStdString(Opts.Ogg.strQuality).toDouble());
    } else if (!Opts.Ogg.strAverage.empty()) {
        Control<QRadioButton>(pDialog, 293)->setChecked(true);
        Control<QLineEdit>(pDialog, 296)->setText(QString::fromStdString(Opts.Ogg.strAverage));
    }
    if (Opts.Ogg.bGiven) {
        Control<QRadioButton>(pDialog, 294)->setChecked(true);
        Control<QLineEdit>(pDialog, 273)->setText(QString::fromStdString(Opts.Ogg.strUpper));
        Control<QLineEdit>(pDialog, 274)->setText(QString::fromStdString(Opts.Ogg.strNominal));
        Control<QLineEdit>(pDialog, 275)->setText(QString::fromStdString(Opts.Ogg.strLower));
    }
    return 291; /* "Ok" */
}

/* "FFmpeg format settings": format and bit rate as prefilled from the
 * channel-set's keys, ended with "Ok" 308. */
int32_t AnswerFFmpegExport(QDialog *, const Options &)
{
    return 308;
}

/* "Change volume" (plugins/proc_volume/ProcVolumeIDs.h): the percent
 * field 1006 and the "Maximize volume" box 1010, ended with "Ok" 1008. */
struct VolumeAnswer {
    bool bGiven = false;
    std::string strPercent;
    bool bMaximize = false;
};
VolumeAnswer EditVolume; /* the edit job's answer for its operation */

int32_t AnswerVolume(QDialog *pDialog, const Options &Opts)
{
    if (EditVolume.bGiven) {
        Control<QCheckBox>(pDialog, 1010)->setChecked(EditVolume.bMaximize);
        if (!EditVolume.bMaximize)
            Control<QLineEdit>(pDialog, 1006)->setText(QString::fromStdString(EditVolume.strPercent));
        return 1008;
    }
    Control<QCheckBox>(pDialog, 1010)->setChecked(Opts.bMaximize);
    if (Opts.aArguments.size() == 3)
        Control<QLineEdit>(pDialog, 1006)->setText(QString::fromStdString(Opts.aArguments[2]));
    return 1008;
}

const std::map<std::string, DialogAnswer> &DialogAnswers(void)
{
    static const std::map<std::string, DialogAnswer> aAnswers = {
        {"256", AnswerRawImport}, {"268", AnswerOggExport}, {"1000", AnswerVolume},
        {"300", AnswerFFmpegExport}};
    return aAnswers;
}

void InstallAnswers(const Options &Opts)
{
    bAnswerNo = Opts.bAnswerNo;
    VukoSetMessageBoxHook(AnswerMessageBox);
    VukoSetDialogHook([&Opts](QDialog *pDialog) -> int32_t {
        auto it = DialogAnswers().find(pDialog->objectName().toStdString());
        if (it != DialogAnswers().end())
            return it->second(pDialog, Opts);
        fprintf(stderr, "vuko-job: no answer for dialog \"%s\"; cancelled\n",
                pDialog->windowTitle().toUtf8().constData());
        return 0;
    });
}

/* ---- the engine ------------------------------------------------------- */

class Engine {
public:
    Engine()
    {
        VukoMemory_Initialize();
        VukoConfig_Load();
        VukoChannelSets_Initialize();
        VukoPlugins_Initialize();
        VukoWorker_Initialize();
        VukoScratch_SetBaseFolder(VukoConfiguration.Scratch_achBaseFolder);
        VukoScratch_Initialize();
        VukoPlugins_LoadAll(nullptr);
    }
    ~Engine()
    {
        VukoPlugins_UninitializeAll(nullptr);
        VukoPlugins_PrepareAllForShutdown();
        VukoWorker_Uninitialize();
        VukoScratch_PrepareForExit();
        VukoChannelSets_Uninitialize();
        VukoPlugins_Uninitialize();
        VukoScratch_Uninitialize();
    }
};

std::set<VukoChannelSet *> ListedChannelSets(void)
{
    std::set<VukoChannelSet *> aListed;
    if (VukoChannelSets_LockList()) {
        for (VukoChannelSet *p = pChannelSetListHead; p; p = p->pNext)
            aListed.insert(p);
        VukoChannelSets_UnlockList();
    }
    return aListed;
}

bool Fail(const std::string &strWhat)
{
    std::lock_guard<std::mutex> lk(mtxErrors);
    for (const std::string &strError : aErrors)
        fprintf(stderr, "vuko-job: %s\n", strError.c_str());
    if (aErrors.empty())
        fprintf(stderr, "vuko-job: %s\n", strWhat.c_str());
    return false;
}

/* The memory report's scratch line: written samples live in the scratch
 * store, not in the heap. */
void ReportScratchPeak(void)
{
    const int64_t i64Peak = VukoScratch_QueryPeakBytes();
    fprintf(pReport, "scratch store peak: %lld bytes (%lld MiB)\n", (long long)i64Peak,
            (long long)(i64Peak / 1048576));
}

bool FindPlugin(const std::string &strName, int32_t iType, VukoPluginDesc **ppPlugin)
{
    *ppPlugin = nullptr;
    if (strName.empty())
        return true;
    VukoPluginDesc *p = VukoPlugins_FindByName(strName.c_str());
    if (!p || p->iPluginType != iType)
        return Fail("no " + std::string(iType == VUKO_PLUGIN_TYPE_IMPORT ? "import" : "export") +
                    " plugin named \"" + strName + "\"");
    *ppPlugin = p;
    return true;
}

/* The VUKO_JOB_OPENFILE job, as the Open command queues it; the new channel-set or NULL. */
VukoChannelSet *OpenFile(const std::string &strFile, const Options &Opts)
{
    VukoPluginDesc *pImport = nullptr;
    if (!FindPlugin(Opts.strImport, VUKO_PLUGIN_TYPE_IMPORT, &pImport))
        return nullptr;
    if (VukoChannelSets_FindByFileName(strFile.c_str())) {
        Fail("This file is already opened!");
        return nullptr;
    }
    auto *pJob = static_cast<VukoJobOpenFile *>(VukoMalloc(sizeof(VukoJobOpenFile)));
    if (!pJob || strFile.size() >= sizeof(pJob->achFileName)) {
        VukoFree(pJob);
        Fail("file name too long: " + strFile);
        return nullptr;
    }
    memset(pJob, 0, sizeof(*pJob));
    pJob->pImportPlugin = pImport;
    strcpy(pJob->achFileName, strFile.c_str());
    std::set<VukoChannelSet *> aBefore = ListedChannelSets();
    if (!VukoWorker_Send(VUKO_JOB_OPENFILE, sizeof(*pJob), pJob)) {
        VukoFree(pJob);
        Fail("the worker did not take the job");
        return nullptr;
    }
    VukoWorker_WaitForQueuedJobs();
    for (VukoChannelSet *p : ListedChannelSets())
        if (!aBefore.count(p))
            return p;
    Fail("could not open " + strFile);
    return nullptr;
}

/* The key list block: int32 total size, then entries of int32 k, key (k
 * bytes with its zero), int32 v, value (v bytes with its zero). */
std::vector<std::pair<std::string, std::string>> Keys(const VukoKeyList *pKeys)
{
    std::vector<std::pair<std::string, std::string>> aKeys;
    if (!pKeys)
        return aKeys;
    const char *pchBlock = reinterpret_cast<const char *>(pKeys);
    int32_t iTotal = pKeys->iTotalSize;
    int32_t iPos = sizeof(int32_t);
    auto Field = [&](std::string *pstr) {
        int32_t iSize;
        if (iPos + (int32_t)sizeof(int32_t) > iTotal)
            return false;
        memcpy(&iSize, pchBlock + iPos, sizeof(iSize));
        iPos += sizeof(int32_t);
        if (iSize < 1 || iPos + iSize > iTotal)
            return false;
        pstr->assign(pchBlock + iPos, iSize - 1);
        iPos += iSize;
        return true;
    };
    std::string strKey, strValue;
    while (Field(&strKey) && Field(&strValue))
        aKeys.push_back({strKey, strValue});
    return aKeys;
}

bool JobInfo(const Options &Opts)
{
    if (Opts.aArguments.size() != 1) {
        Usage();
        exit(2);
    }
    int64_t i64MemoryBefore = VukoMemory_QueryCurrentTotal();
    VukoChannelSet *pSet = OpenFile(Opts.aArguments[0], Opts);
    if (!pSet)
        return false;
    int64_t i64Accounted = VukoMemory_QueryCurrentTotal() - i64MemoryBefore;
    fprintf(pReport, "file: %s\n", pSet->achFileName);
    fprintf(pReport, "plugin: %s\n", pSet->pImportPlugin ? pSet->pImportPlugin->achName : "");
    fprintf(pReport, "channels: %d\n", pSet->iNumOfChannels);
    fprintf(pReport, "frequency: %d\n", pSet->Format.iFrequency);
    fprintf(pReport, "bits: %d\n", pSet->Format.iBits);
    fprintf(pReport, "signed: %s\n", pSet->Format.iIsSigned ? "yes" : "no");
    fprintf(pReport, "length: %lld samples\n", (long long)pSet->i64Length);
    for (const auto &[strKey, strValue] : Keys(pSet->pFormatKeys))
        fprintf(pReport, "key: %s = %s\n", strKey.c_str(), strValue.c_str());
    fprintf(pReport, "memory: %lld bytes accounted for the channel-set, cache %lld bytes\n",
            (long long)i64Accounted,
            (long long)pSet->Cache.uiCachePageSize * (long long)pSet->Cache.uiNumOfCachePages);
    return true;
}

/* Save as, as the menu does it: the export plugin chosen by name or
 * automatically, the question about other changed readers of the target,
 * the temporary file and export handle, then the VUKO_JOB_SAVECHANNELSET job. */
bool SaveAs(VukoChannelSet *pSet, const std::string &strTarget, const Options &Opts)
{
    VukoPluginDesc *pExport = nullptr;
    if (!FindPlugin(Opts.strExport, VUKO_PLUGIN_TYPE_EXPORT, &pExport))
        return false;
    if (!pExport) {
        /* The format the target's name names, else the channel-set's own. */
        VukoExportFormat Format;
        if (!VukoSaveFormat_Make(pSet, strTarget.c_str(), &Format))
            return Fail("out of memory");
        pExport = VukoPlugins_ChooseExportPlugin(&Format);
        VukoSaveFormat_Release(&Format);
        if (!pExport)
            return Fail("Could not find an export plugin which can save in the required format!");
    }
    /* Nobody is there to ask: another program's changes are never
     * overwritten. */
    if (VukoSafeSave_ChangedOnDisk(pSet, strTarget.c_str()))
        return Fail(strTarget + " was changed by another program since it was opened; it was "
                                "not overwritten");
    if (VukoSafeSave_ConfirmOverOpenFiles(nullptr, pSet, strTarget.c_str()) != 1)
        return Fail("save cancelled");
    char achTemp[4096];
    void *pExportHandle = nullptr;
    size_t iErrorsBefore = ErrorCount();
    if (!VukoSafeSave_Begin(nullptr, pSet, strTarget.c_str(), pExport, achTemp, sizeof(achTemp),
                            &pExportHandle))
        return Fail("the export plugin created no file");
    if (!VukoSafeSave_Queue(pSet, pExport, pExportHandle, achTemp, strTarget.c_str(), nullptr))
        return Fail("the worker did not take the job");
    VukoWorker_WaitForQueuedJobs();
    if (ErrorCount() != iErrorsBefore)
        return Fail("save failed");
    return true;
}

bool JobConvert(const Options &Opts)
{
    if (Opts.aArguments.size() != 2) {
        Usage();
        exit(2);
    }
    VukoChannelSet *pSet = OpenFile(Opts.aArguments[0], Opts);
    if (!pSet)
        return false;
    if (!SaveAs(pSet, Opts.aArguments[1], Opts))
        return false;
    fprintf(pReport, "saved: %s\n", Opts.aArguments[1].c_str());
    return true;
}

/* ---- play ---------------------------------------------------------------- */

/* The playback plugin and its entries (include/ProcPlaybackIDs.h). */
constexpr char kPlaybackPlugin[] = "Playback plugin";
constexpr int32_t kPlaySelectedAreaOfChannelSet = 3;
constexpr int32_t kPlayWholeChannelSet = 5;

bool ParseSelection(const std::string &strValue, int64_t *pi64First, int64_t *pi64Last)
{
    size_t iDash = strValue.find('-', 1);
    if (iDash == std::string::npos)
        return false;
    std::string strFirst = strValue.substr(0, iDash), strLast = strValue.substr(iDash + 1);
    char *pchEnd = nullptr;
    *pi64First = strtoll(strFirst.c_str(), &pchEnd, 10);
    if (*pchEnd)
        return false;
    *pi64Last = strtoll(strLast.c_str(), &pchEnd, 10);
    return !strLast.empty() && !*pchEnd && *pi64First >= 0 && *pi64Last >= *pi64First;
}

/* The area selected in a channel as a drag leaves it: working list,
 * committed, and shown (the screen's selection job, absent here). */
void SelectInChannel(VukoChannel *pChannel, int64_t i64First, int64_t i64Last)
{
    CreateRequiredSelectedRegionList(pChannel, i64First, i64Last, VUKO_SELECTION_REPLACE);
    CommitSelectedRegionList(pChannel);
    VukoRequestMutexSem(pChannel->hmtxWorkingRegions, SEM_INDEFINITE_WAIT);
    VukoRequestMutexSem(pChannel->hmtxShownRegions, SEM_INDEFINITE_WAIT);
    FreeSelectedRegionList(&pChannel->pShownRegions);
    pChannel->pShownRegions = CopySelectedRegionList(pChannel->pWorkingRegions);
    pChannel->i64SelectedLength = 0;
    pChannel->iSelectedPieces = 0;
    for (VukoSelectedRegion *p = pChannel->pShownRegions; p; p = p->pNext) {
        pChannel->i64SelectedLength += p->i64EndPos - p->i64StartPos + 1;
        pChannel->iSelectedPieces++;
    }
    VukoReleaseMutexSem(pChannel->hmtxShownRegions);
    VukoReleaseMutexSem(pChannel->hmtxWorkingRegions);
}

void ClearSelection(VukoChannel *pChannel)
{
    HMTX ahmtx[] = {pChannel->hmtxWorkingRegions, pChannel->hmtxCommittedRegions,
                    pChannel->hmtxShownRegions};
    for (HMTX h : ahmtx)
        VukoRequestMutexSem(h, SEM_INDEFINITE_WAIT);
    FreeSelectedRegionList(&pChannel->pWorkingRegions);
    FreeSelectedRegionList(&pChannel->pCommittedRegions);
    FreeSelectedRegionList(&pChannel->pShownRegions);
    pChannel->i64SelectedLength = 0;
    pChannel->iSelectedPieces = 0;
    for (int i = 2; i >= 0; i--)
        VukoReleaseMutexSem(ahmtx[i]);
}

/* The playback plugin's popup action (VUKO_JOB_POPUPACTION) on the whole channel-set, or
 * on the area selected in every channel, through the configured output;
 * returns when the playback has ended by itself. */
bool JobPlay(const Options &Opts)
{
    int64_t i64First = 0, i64Last = -1;
    const bool bSelection = !Opts.strSelection.empty();
    if (Opts.aArguments.size() != 1 ||
        (bSelection && !ParseSelection(Opts.strSelection, &i64First, &i64Last))) {
        Usage();
        exit(2);
    }
    VukoPluginDesc *pPlayback = VukoPlugins_FindByName(kPlaybackPlugin);
    if (!pPlayback || pPlayback->iPluginType != VUKO_PLUGIN_TYPE_PROCESSOR)
        return Fail(std::string("no ") + kPlaybackPlugin);
    VukoChannelSet *pSet = OpenFile(Opts.aArguments[0], Opts);
    if (!pSet)
        return false;
    if (bSelection)
        for (VukoChannel *p = pSet->pChannelListHead; p; p = p->pNext)
            SelectInChannel(p, i64First, i64Last);
    auto *pJob = static_cast<VukoJobPopupAction *>(VukoMalloc(sizeof(VukoJobPopupAction)));
    if (!pJob)
        return Fail("out of memory");
    memset(pJob, 0, sizeof(*pJob));
    pJob->pPlugin = pPlayback;
    pJob->Context = VukoPopupMenuContext{pSet, nullptr, pChannelSetListHead};
    pJob->iEntryID = bSelection ? kPlaySelectedAreaOfChannelSet : kPlayWholeChannelSet;
    size_t iErrorsBefore = ErrorCount();
    if (!VukoWorker_Send(VUKO_JOB_POPUPACTION, sizeof(*pJob), pJob)) {
        VukoFree(pJob);
        return Fail("the worker did not take the job");
    }
    VukoWorker_WaitForQueuedJobs();
    if (ErrorCount() != iErrorsBefore)
        return Fail("playback failed");
    /* The playback keeps its channel-set busy until it has ended. */
    while (VukoChannelSet_QueryBusy(pSet) > 0) {
        VukoServeSends();
        VukoSleep(10);
    }
    if (bSelection)
        fprintf(pReport, "played: %s, samples %lld to %lld\n", Opts.aArguments[0].c_str(),
                (long long)i64First, (long long)i64Last);
    else
        fprintf(pReport, "played: %s, %lld samples\n", Opts.aArguments[0].c_str(),
                (long long)pSet->i64Length);
    return true;
}

/* ---- volume ---------------------------------------------------------------- */

/* What the dialog's percent field takes: digits only, 0 to 1000. */
constexpr int kMaxVolumePercent = 1000;

bool ValidVolumePercent(const std::string &strPercent)
{
    if (strPercent.empty() || strPercent.size() > 4 ||
        strPercent.find_first_not_of("0123456789") != std::string::npos)
        return false;
    return std::stoi(strPercent) <= kMaxVolumePercent;
}

/* The volume changer's entry "of channel-set" (plugins/proc_volume/ProcVolumeIDs.h). */
constexpr char kVolumePlugin[] = "Volume changer plugin";
constexpr int32_t kVolumeOfChannelSet = 3;

/* Opens IN, runs the volume changer's popup action (VUKO_JOB_POPUPACTION) on the whole
 * channel-set with its dialog answered (PERCENT, or the maximum with
 * --maximize), and saves the result as OUT. */
bool JobVolume(const Options &Opts)
{
    if (Opts.aArguments.size() != 3) {
        Usage();
        exit(2);
    }
    if (!ValidVolumePercent(Opts.aArguments[2])) {
        fprintf(stderr, "vuko-job: PERCENT must be a whole number from 0 to %d, not \"%s\"\n",
                kMaxVolumePercent, Opts.aArguments[2].c_str());
        exit(2);
    }
    VukoPluginDesc *pVolume = VukoPlugins_FindByName(kVolumePlugin);
    if (!pVolume || pVolume->iPluginType != VUKO_PLUGIN_TYPE_PROCESSOR)
        return Fail(std::string("no ") + kVolumePlugin);
    VukoChannelSet *pSet = OpenFile(Opts.aArguments[0], Opts);
    if (!pSet)
        return false;
    auto *pJob = static_cast<VukoJobPopupAction *>(VukoMalloc(sizeof(VukoJobPopupAction)));
    if (!pJob)
        return Fail("out of memory");
    memset(pJob, 0, sizeof(*pJob));
    pJob->pPlugin = pVolume;
    pJob->Context = VukoPopupMenuContext{pSet, nullptr, pChannelSetListHead};
    pJob->iEntryID = kVolumeOfChannelSet;
    size_t iErrorsBefore = ErrorCount();
    if (!VukoWorker_Send(VUKO_JOB_POPUPACTION, sizeof(*pJob), pJob)) {
        VukoFree(pJob);
        return Fail("the worker did not take the job");
    }
    VukoWorker_WaitForQueuedJobs();
    if (ErrorCount() != iErrorsBefore)
        return Fail("volume change failed");
    if (!SaveAs(pSet, Opts.aArguments[1], Opts))
        return false;
    fprintf(pReport, "saved: %s\n", Opts.aArguments[1].c_str());
    ReportScratchPeak();
    return true;
}

/* ---- edit ------------------------------------------------------------------ */

/* The clipboard plugin's entries (include/ProcClipboardIDs.h). */
constexpr char kClipboardPlugin[] = "Clipboard plugin";

struct EditOp {
    std::string strText;
    std::string strKind;
    std::string strPercent;
    int64_t i64First = 0;
    int64_t i64Last = -1;
    bool bRange = false;
};

bool ParsePosition(const std::string &strValue, int64_t *pi64)
{
    if (strValue.empty() || strValue.size() > 18 ||
        strValue.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *pi64 = strtoll(strValue.c_str(), nullptr, 10);
    return true;
}

/* One operation's text; false with the reason for a bad one. */
bool ParseEditOp(const std::string &strText, EditOp *pOp, std::string *pstrWhy)
{
    pOp->strText = strText;
    const size_t iColon = strText.find(':');
    pOp->strKind = strText.substr(0, iColon);
    const std::string strRest = iColon == std::string::npos ? "" : strText.substr(iColon + 1);
    const std::string &k = pOp->strKind;
    if (k == "maximize" || k == "undo" || k == "redo" || k == "save") {
        if (iColon != std::string::npos)
            return *pstrWhy = k + " takes no value", false;
        return true;
    }
    if (k == "volume") {
        const size_t iSecond = strRest.find(':');
        pOp->strPercent = strRest.substr(0, iSecond);
        if (!ValidVolumePercent(pOp->strPercent))
            return *pstrWhy = "PERCENT must be a whole number from 0 to " +
                              std::to_string(kMaxVolumePercent),
                   false;
        if (iSecond == std::string::npos)
            return true;
        pOp->bRange = true;
        if (!ParseSelection(strRest.substr(iSecond + 1), &pOp->i64First, &pOp->i64Last))
            return *pstrWhy = "FIRST-LAST must be two sample positions, FIRST <= LAST", false;
        return true;
    }
    if (k == "cut" || k == "copy" || k == "delete") {
        pOp->bRange = true;
        if (!ParseSelection(strRest, &pOp->i64First, &pOp->i64Last))
            return *pstrWhy = "FIRST-LAST must be two sample positions, FIRST <= LAST", false;
        return true;
    }
    if (k == "paste") {
        if (!ParsePosition(strRest, &pOp->i64First))
            return *pstrWhy = "POS must be a sample position", false;
        return true;
    }
    return *pstrWhy = "unknown operation", false;
}

/* The exit code of a failed job: 1, or 2 for a bad operation (the job
 * returns and the engine shuts down before the program ends). */
int iFailureExitCode = 1;

bool BadOperation(const EditOp &Op, const std::string &strWhy)
{
    fprintf(stderr, "vuko-job: edit: bad operation \"%s\": %s\n", Op.strText.c_str(),
            strWhy.c_str());
    iFailureExitCode = 2;
    return false;
}

/* Every channel's selection: [FIRST, LAST], or none. */
void SelectEverywhere(VukoChannelSet *pSet, const EditOp &Op)
{
    for (VukoChannel *p = pSet->pChannelListHead; p; p = p->pNext) {
        if (Op.bRange)
            SelectInChannel(p, Op.i64First, Op.i64Last);
        else
            ClearSelection(p);
    }
}

/* A popup action (VUKO_JOB_POPUPACTION) as the menus and keys send it, with the step
 * name the host gives it (empty: the plugin's menu text). */
bool RunPopupAction(const char *pchPlugin, int32_t iEntryID, VukoChannelSet *pSet,
                    VukoChannel *pChannel, const char *pchStepName)
{
    VukoPluginDesc *pPlugin = VukoPlugins_FindByName(pchPlugin);
    if (!pPlugin || pPlugin->iPluginType != VUKO_PLUGIN_TYPE_PROCESSOR)
        return Fail(std::string("no ") + pchPlugin);
    auto *pJob = static_cast<VukoJobPopupAction *>(VukoMalloc(sizeof(VukoJobPopupAction)));
    if (!pJob)
        return Fail("out of memory");
    memset(pJob, 0, sizeof(*pJob));
    pJob->pPlugin = pPlugin;
    pJob->Context = VukoPopupMenuContext{pSet, pChannel, pChannelSetListHead};
    pJob->iEntryID = iEntryID;
    snprintf(pJob->achStepName, sizeof(pJob->achStepName), "%s", pchStepName);
    const size_t iErrorsBefore = ErrorCount();
    if (!VukoWorker_Send(VUKO_JOB_POPUPACTION, sizeof(*pJob), pJob)) {
        VukoFree(pJob);
        return Fail("the worker did not take the job");
    }
    VukoWorker_WaitForQueuedJobs();
    /* What the action posted to this thread (its progress window's end)
     * runs now, while the plugin is loaded. */
    QCoreApplication::processEvents();
    return ErrorCount() == iErrorsBefore;
}

/* Undo or redo as the Edit menu does it, on this (the interface) thread. */
bool MoveInHistory(VukoChannelSet *pSet, bool bRedo)
{
    while (!VukoChannelSets_TryLockList())
        VukoServeSends();
    const int32_t r = bRedo ? VukoHistory_Redo(pSet) : VukoHistory_Undo(pSet);
    VukoChannelSets_UnlockList();
    return r != 0;
}

bool RunEditOp(VukoChannelSet *pSet, const EditOp &Op, const Options &Opts)
{
    const std::string &k = Op.strKind;
    if (Op.bRange && Op.i64First >= pSet->pChannelListHead->i64Length)
        return BadOperation(Op, "FIRST lies beyond the end (" +
                             std::to_string((long long)pSet->pChannelListHead->i64Length) +
                             " samples)");
    if (k == "undo" || k == "redo") {
        char achName[256];
        const bool bRedo = k == "redo";
        if (!(bRedo ? VukoHistory_QueryRedoName(pSet, achName, sizeof(achName))
                    : VukoHistory_QueryUndoName(pSet, achName, sizeof(achName))))
            return BadOperation(Op, std::string("nothing to ") + k);
        if (!MoveInHistory(pSet, bRedo))
            return Fail(k + " failed");
        fprintf(pReport, "%s: %s\n", k.c_str(), achName);
        return true;
    }
    if (k == "save") {
        if (!SaveAs(pSet, Opts.aArguments[0], Opts))
            return false;
        fprintf(pReport, "saved: %s\n", Opts.aArguments[0].c_str());
        return true;
    }
    SelectEverywhere(pSet, Op);
    const int32_t iStepsBefore = VukoHistory_QueryUndoCount(pSet);
    bool bOk;
    if (k == "volume" || k == "maximize") {
        EditVolume = VolumeAnswer{true, Op.strPercent, k == "maximize"};
        bOk = RunPopupAction(kVolumePlugin, kVolumeOfChannelSet, pSet, nullptr, "");
        EditVolume = VolumeAnswer{};
    } else if (k == "cut" || k == "copy") {
        bOk = RunPopupAction(kClipboardPlugin,
                             k == "cut" ? CLIPBOARD_ENTRY_CUT_CHANNELSET_SELECTION
                                        : CLIPBOARD_ENTRY_COPY_CHANNELSET_SELECTION,
                             pSet, pSet->pChannelListHead, "");
    } else if (k == "delete") {
        bOk = RunPopupAction(kClipboardPlugin, CLIPBOARD_ENTRY_DELETE_CHANNELSET_SELECTION, pSet,
                             pSet->pChannelListHead, "Delete");
    } else {
        for (VukoChannel *p = pSet->pChannelListHead; p; p = p->pNext)
            p->i64CurrentPosition = Op.i64First;
        bOk = RunPopupAction(kClipboardPlugin, CLIPBOARD_ENTRY_PASTE, pSet, pSet->pChannelListHead,
                             "");
    }
    if (!bOk)
        return Fail(Op.strText + " failed");
    char achName[256] = "no change";
    if (VukoHistory_QueryUndoCount(pSet) != iStepsBefore)
        VukoHistory_QueryUndoName(pSet, achName, sizeof(achName));
    fprintf(pReport, "%s: %s, %lld samples\n", Op.strText.c_str(), achName,
            (long long)pSet->pChannelListHead->i64Length);
    return true;
}

/* Opens IN, runs the operations in order through the plugins' actions and
 * the edit history, as the GUI does, and saves the result as OUT. A bad
 * operation stops the job before OUT is written (exit code 2). */
bool JobEdit(const Options &Opts)
{
    if (Opts.aArguments.size() < 3) {
        Usage();
        exit(2);
    }
    std::vector<EditOp> aOps;
    for (size_t i = 2; i < Opts.aArguments.size(); i++) {
        EditOp Op;
        std::string strWhy;
        if (!ParseEditOp(Opts.aArguments[i], &Op, &strWhy))
            return BadOperation(Op, strWhy);
        aOps.push_back(Op);
    }
    VukoChannelSet *pSet = OpenFile(Opts.aArguments[0], Opts);
    if (!pSet)
        return false;
    if (!pSet->pChannelListHead)
        return Fail("the file has no channels");
    for (const EditOp &Op : aOps) {
        const auto tStart = std::chrono::steady_clock::now();
        if (!RunEditOp(pSet, Op, Opts))
            return false;
        if (Opts.bTimes)
            fprintf(pReport, "time: %s %.3f ms\n", Op.strText.c_str(),
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - tStart)
                        .count());
    }
    if (!SaveAs(pSet, Opts.aArguments[1], Opts))
        return false;
    fprintf(pReport, "saved: %s\n", Opts.aArguments[1].c_str());
    ReportScratchPeak();
    return true;
}

/* ---- recover ----------------------------------------------------------- */

/* A file name for a recovered channel-set in OUTDIR: the stem of its file
 * (or its name), with a number when it is taken. */
std::string RecoveredPath(const std::string &strFolder, VukoChannelSet *pSet,
                          std::set<std::string> &aTaken)
{
    std::string strStem = pSet->pOpenHandle ? pSet->achFileName : pSet->achName;
    const size_t iSlash = strStem.rfind('/');
    if (iSlash != std::string::npos)
        strStem = strStem.substr(iSlash + 1);
    const size_t iDot = strStem.rfind('.');
    if (iDot != std::string::npos && iDot > 0)
        strStem = strStem.substr(0, iDot);
    for (char &c : strStem)
        if (c == '/' || (unsigned char)c < ' ')
            c = '_';
    if (strStem.empty())
        strStem = "recovered";
    std::string strPath = strFolder + "/" + strStem + ".wav";
    for (int i = 2; aTaken.count(strPath) || access(strPath.c_str(), F_OK) == 0; i++)
        strPath = strFolder + "/" + strStem + "-" + std::to_string(i) + ".wav";
    aTaken.insert(strPath);
    return strPath;
}

/* Recovers the unsaved channel-sets of crashed runs as the Recover button
 * does and writes each into OUTDIR as a WAV file; a run's folder is
 * removed once all of its channel-sets are written. */
bool JobRecover(const Options &Opts)
{
    if (Opts.aArguments.size() != 1) {
        Usage();
        exit(2);
    }
    const std::string strOut = Opts.aArguments[0];
    struct stat st;
    if (stat(strOut.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Fail("no folder " + strOut);
    const std::vector<VukoRecoveryOffer> aOffers = VukoRecovery_FindOffers();
    if (aOffers.empty()) {
        fprintf(pReport, "nothing to recover\n");
        return true;
    }
    fprintf(pReport, "%s\n", VukoRecovery_QuestionText(aOffers).c_str());
    bool bOk = true;
    std::set<std::string> aTaken;
    for (const VukoRecoveryOffer &Offer : aOffers) {
        VukoRecoveryResult Result;
        VukoRecovery_Recover(Offer, 0, &Result);
        for (const std::string &strProblem : Result.aProblems)
            fprintf(pReport, "not recovered: %s\n", strProblem.c_str());
        bool bAllWritten = true;
        for (VukoChannelSet *pSet : Result.aChannelSets) {
            const std::string strPath = RecoveredPath(strOut, pSet, aTaken);
            const std::string strName = pSet->pOpenHandle ? pSet->achFileName : pSet->achName;
            const int32_t iSteps = VukoHistory_QueryUndoCount(pSet);
            const bool bSaved = SaveAs(pSet, strPath, Opts);
            bAllWritten &= bSaved;
            bOk &= bSaved;
            if (bSaved)
                fprintf(pReport, "recovered: %s -> %s, %lld samples, %d undo steps\n",
                        strName.c_str(), strPath.c_str(),
                        (long long)(pSet->pChannelListHead ? pSet->pChannelListHead->i64Length : 0),
                        iSteps);
        }
        /* A channel-set whose sources are missing may come back later. */
        if (bAllWritten && Result.iNotRebuilt == 0)
            VukoRecovery_Discard(Offer);
    }
    return bOk;
}

/* Jobs by name; later jobs join this table. */
const std::map<std::string, std::function<bool(const Options &)>> &Jobs(void)
{
    static const std::map<std::string, std::function<bool(const Options &)>> aJobs = {
        {"info", JobInfo}, {"convert", JobConvert}, {"play", JobPlay}, {"volume", JobVolume},
        {"edit", JobEdit}, {"recover", JobRecover}};
    return aJobs;
}

/* Qt's own notes belong to the log, not to the error texts. */
void QtMessageToLog(QtMsgType, const QMessageLogContext &, const QString &strMessage)
{
    printf("Qt: %s\n", strMessage.toUtf8().constData());
}

/* The report keeps the original standard output; the engine's log goes to
 * standard error with --log and nowhere otherwise. */
void SeparateReportFromLog(bool bLog)
{
    int fdReport = dup(STDOUT_FILENO);
    if (fdReport >= 0)
        pReport = fdopen(fdReport, "w");
    if (!pReport)
        pReport = stderr;
    /* Each line is out as soon as its operation is done. */
    setvbuf(pReport, nullptr, _IOLBF, 0);
    FILE *pLog = bLog ? nullptr : fopen("/dev/null", "w");
    dup2(pLog ? fileno(pLog) : STDERR_FILENO, STDOUT_FILENO);
    if (pLog)
        fclose(pLog);
}

} // namespace

int main(int argc, char **argv)
{
    Options Opts;
    if (!ParseOptions(argc, argv, &Opts) || !Jobs().count(Opts.strJob)) {
        Usage();
        return 2;
    }
    if (!getenv("QT_QPA_PLATFORM") && !getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    SeparateReportFromLog(Opts.bLog);
    setvbuf(stdout, nullptr, _IONBF, 0);

    qInstallMessageHandler(QtMessageToLog);
    QApplication App(argc, argv);
    VukoInitInterfaceThread();
    InstallAnswers(Opts);
    VukoJournal_SetEnabled(Opts.bNoJournal ? 0 : 1);
    bool bOk;
    {
        Engine TheEngine;
        bOk = Jobs().at(Opts.strJob)(Opts);
    }
    VukoSetDialogHook(nullptr);
    VukoSetMessageBoxHook(nullptr);
    fflush(pReport);
    return bOk ? 0 : iFailureExitCode;
}
