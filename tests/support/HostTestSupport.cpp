/*
 * Lets tests run the engine without a main window and look at its effects from outside. HostEngine
 * brings the modules up and down around a test; with its worker running, OpenThroughWorker()
 * queues a file and finds the new channel-set by comparing the list before and after. Message
 * boxes go to a hook that records and answers them under a mutex, until a test drains the record.
 * The rest handles temporary files, captured output, shell commands and direct calls into plugin
 * libraries.
 */
#include "HostTestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "VukoChannelSets.h"
#include "VukoMemory.h"
#include "VukoPM.h"
#include "VukoPlatform.h"
#include "VukoPlugins.h"
#include "VukoWorker.h"

TempDir::TempDir()
{
    // mkdtemp() writes the final name into this array, so it cannot be a string literal. On
    // failure the path stays empty, which the destructor checks.
    char achTemplate[] = "/tmp/vuko-host-XXXXXX";
    const char *pch = mkdtemp(achTemplate);
    m_strPath = pch ? pch : "";
}

TempDir::~TempDir()
{
    // The error code overloads keep the clean-up from throwing out of a destructor.
    std::error_code ec;
    if (!m_strPath.empty()) {
        /* Undo permissions a test took away, so the tree can go. */
        for (auto &entry : std::filesystem::recursive_directory_iterator(m_strPath, ec))
            if (entry.is_directory(ec))
                std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(m_strPath, ec);
    }
}

// A library that cannot be copied throws; a file of the same name in the directory is replaced.
void CopyLibraries(const std::string &strDir,
                   const std::vector<std::pair<std::string, std::string>> &aLibraries)
{
    std::filesystem::create_directories(strDir);
    for (const auto &[strLibrary, strName] : aLibraries)
        std::filesystem::copy_file(strLibrary, strDir + "/" + strName,
                                   std::filesystem::copy_options::overwrite_existing);
}

std::string TestPluginPath(const char *pchName)
{
    return std::string(VUKO_TEST_PLUGIN_DIR) + "/" + pchName + ".so";
}

std::string RealPluginPath(const char *pchName)
{
    return std::string(VUKO_PLUGIN_DIR) + "/" + pchName + ".so";
}

void WriteBytes(const std::string &strPath, const std::vector<uint8_t> &abData)
{
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(abData.data()), (std::streamsize)abData.size());
}

// A file that cannot be opened gives an empty vector, just like an empty file.
std::vector<uint8_t> ReadBytes(const std::string &strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The same size and seed always give the same bytes, so a test can compute the expected data
// again. Bits 13 to 20 of the sum are kept: with seed 0, byte 0 is 0 and byte 1 is 0xBB.
std::vector<uint8_t> PatternBytes(size_t cb, uint32_t uiSeed)
{
    std::vector<uint8_t> ab(cb);
    for (size_t i = 0; i < cb; i++)
        ab[i] = static_cast<uint8_t>((i * 2654435761u + uiSeed) >> 13);
    return ab;
}

// Only names that begin with the prefix match, in no particular order. A directory that cannot be
// opened gives an empty list.
std::vector<std::string> FilesStartingWith(const std::string &strDir, const std::string &strPrefix)
{
    std::vector<std::string> aNames;
    std::error_code ec;
    for (auto &entry : std::filesystem::directory_iterator(strDir, ec)) {
        std::string strName = entry.path().filename().string();
        if (strName.rfind(strPrefix, 0) == 0)
            aNames.push_back(strName);
    }
    return aNames;
}

namespace {
// This record is separate from the one behind TakeBoxes(), although the variables have the same
// names.
std::mutex mtxBoxes;
std::vector<RecordedBox> aBoxes;
int32_t iBoxAnswer = VUKO_MBID_YES;

int32_t RecordBox(HWND, const char *pchText, const char *pchCaption, uint32_t flStyle)
{
    std::lock_guard<std::mutex> lk(mtxBoxes);
    aBoxes.push_back({pchText ? pchText : "", pchCaption ? pchCaption : "", flStyle});
    return (flStyle & VUKO_MB_YESNO) ? iBoxAnswer : VUKO_MBID_OK;
}
} // namespace

// Drops the boxes of an earlier test. The one answer serves yes/no boxes of every caption.
void RecordMessageBoxes(int32_t iAnswer)
{
    std::lock_guard<std::mutex> lk(mtxBoxes);
    aBoxes.clear();
    iBoxAnswer = iAnswer;
    VukoSetMessageBoxHook(RecordBox);
}

// Takes and empties the record under one lock, so no box is returned twice or lost in between.
std::vector<RecordedBox> TakeMessageBoxes()
{
    std::lock_guard<std::mutex> lk(mtxBoxes);
    std::vector<RecordedBox> a;
    a.swap(aBoxes);
    return a;
}

std::vector<std::string> TakeMessageBoxTexts()
{
    std::vector<std::string> a;
    for (auto &box : TakeMessageBoxes())
        a.push_back(box.strText);
    return a;
}

HostEngine::HostEngine(bool bWithWorker) : m_bWorker(bWithWorker)
{
    VukoMemory_Initialize();
    VukoChannelSets_Initialize();
    VukoPlugins_Initialize();
    if (m_bWorker)
        VukoWorker_Initialize();
}

HostEngine::~HostEngine()
{
    // The worker stops first, so that no job is running while the channel-sets and plugins go.
    if (m_bWorker)
        VukoWorker_Uninitialize();
    VukoChannelSets_Uninitialize();
    VukoPlugins_Uninitialize();
}

// A snapshot of addresses for comparison; the lock is gone on return, so it does not keep the
// channel-sets alive.
std::set<VukoChannelSet *> ListedChannelSets()
{
    std::set<VukoChannelSet *> a;
    VukoChannelSets_LockList();
    for (VukoChannelSet *p = pChannelSetListHead; p; p = p->pNext)
        a.insert(p);
    VukoChannelSets_UnlockList();
    return a;
}

bool QueueOpenJob(const std::string &strFile, VukoPluginDesc *pImport)
{
    auto *pJob = static_cast<VukoJobOpenFile *>(VukoMalloc(sizeof(VukoJobOpenFile)));
    // Every field not set below is zero. The file name must fit achFileName together with its
    // terminating null.
    memset(pJob, 0, sizeof(*pJob));
    pJob->pImportPlugin = pImport;
    strcpy(pJob->achFileName, strFile.c_str());
    return VukoWorker_Send(VUKO_JOB_OPENFILE, sizeof(*pJob), pJob) == 1;
}

// Needs a HostEngine with a worker. Returns nullptr when the job adds nothing to the list; nothing
// else may add channel-sets meanwhile, or one of those could be returned.
VukoChannelSet *OpenThroughWorker(const std::string &strFile, VukoPluginDesc *pImport)
{
    const std::set<VukoChannelSet *> aBefore = ListedChannelSets();
    EXPECT_TRUE(QueueOpenJob(strFile, pImport)) << strFile;
    VukoWorker_WaitForQueuedJobs();
    for (VukoChannelSet *p : ListedChannelSets())
        if (!aBefore.count(p))
            return p;
    return nullptr;
}

StdoutCapture::StdoutCapture()
{
    char achTemplate[] = "/tmp/vuko-stdout-XXXXXX";
    int fd = mkstemp(achTemplate);
    m_strFile = achTemplate;
    // Text buffered so far belongs to the old output and must leave before the descriptor changes.
    fflush(stdout);
    m_fdSaved = dup(STDOUT_FILENO);
    // Redirecting the descriptor rather than the stream also catches the output of child
    // processes.
    dup2(fd, STDOUT_FILENO);
    close(fd);
}

// Gives the text once; later calls, such as the destructor's, return an empty string and leave
// stdout alone.
std::string StdoutCapture::Finish()
{
    if (m_bFinished)
        return "";
    m_bFinished = true;
    // Flushed while the descriptor still points to the file, otherwise the last text would appear
    // on the real output.
    fflush(stdout);
    dup2(m_fdSaved, STDOUT_FILENO);
    close(m_fdSaved);
    std::vector<uint8_t> ab = ReadBytes(m_strFile);
    unlink(m_strFile.c_str());
    return std::string(ab.begin(), ab.end());
}

StdoutCapture::~StdoutCapture() { Finish(); }

// Collects standard output only, unless the command itself redirects its error output.
CommandRun RunShellCommand(const std::string &strCommand)
{
    CommandRun Result;
    FILE *pPipe = popen(strCommand.c_str(), "r");
    if (!pPipe)
        return Result;
    char ach[4096];
    size_t cb;
    while ((cb = fread(ach, 1, sizeof(ach), pPipe)) > 0)
        Result.strOutput.append(ach, cb);
    const int iStatus = pclose(pPipe);
    // An exit with status 3 gives 3; a shell ended by a signal gives -1.
    Result.iExitCode = WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
    return Result;
}

// Keeps spaces and $ literal for the shell; the text itself must not contain a single quote.
std::string ShellQuoted(const std::string &s) { return "'" + s + "'"; }

// A final line break adds no empty line: "a\nb\n" gives two lines, while an empty line in the
// middle is kept.
std::vector<std::string> TextLines(const std::string &strText)
{
    std::vector<std::string> aLines;
    std::istringstream in(strText);
    for (std::string strLine; std::getline(in, strLine);)
        aLines.push_back(strLine);
    return aLines;
}

// iSizeDelta changes only the size that the plugin is told, not the real descriptor: -1 claims one
// byte less than there is. The result is the plugin's own, or -1 when there is no entry point.
int32_t CallPluginEntry(VukoPluginDesc *pPlugin, int32_t iSizeDelta, int32_t iMajor,
                        int32_t iMinor)
{
    void *pfn = nullptr;
    if (!pPlugin || VukoQueryProcAddr(pPlugin->hmodDLL, VUKO_PLUGIN_ENTRY_NAME, &pfn) != 0 || !pfn)
        return -1;
    VukoPluginDesc Desc = {};
    return reinterpret_cast<PFNVUKOGETPLUGININFO>(pfn)(
        static_cast<int32_t>(sizeof(Desc)) + iSizeDelta, &Desc, iMajor, iMinor);
}

// -1 stands for a missing plugin or a library without the counting function.
int32_t TestPluginCount(VukoPluginDesc *pPlugin, const char *pchWhat)
{
    void *pfn = nullptr;
    if (!pPlugin || VukoQueryProcAddr(pPlugin->hmodDLL, "TestPlugin_Count", &pfn) != 0 || !pfn)
        return -1;
    return reinterpret_cast<int (*)(const char *)>(pfn)(pchWhat);
}

// Does nothing when the library does not export the function, so it may be called on any plugin.
void TestPluginSet(VukoPluginDesc *pPlugin, const char *pchFunction, int iValue)
{
    void *pfn = nullptr;
    std::string strName = std::string("TestPlugin_") + pchFunction;
    if (pPlugin && VukoQueryProcAddr(pPlugin->hmodDLL, strName.c_str(), &pfn) == 0 && pfn)
        reinterpret_cast<void (*)(int)>(pfn)(iValue);
}

void EnsureQtApplication()
{
    // QApplication keeps references to argc and argv, so these have to live as long as it does.
    static int argc = 1;
    static char achName[] = "vuko-host-test";
    static char *argv[] = {achName, nullptr};
    static QApplication *pApp = nullptr;
    // One application serves the whole process and is never deleted. The first call decides the
    // interface thread.
    if (!pApp) {
        // The 0 leaves a platform chosen in the environment in force, for example to watch the
        // tests on a screen.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        pApp = new QApplication(argc, argv);
        VukoInitInterfaceThread();
    }
}
