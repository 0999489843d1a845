/* Saves in hostile places: targets that are no regular files (FIFOs,
 * sockets, devices, folders, links to them) are refused and left alone,
 * a read-only target says so, the owner and group of a replaced file stay
 * and setuid/setgid never come along, a save over a file that another
 * program changed asks first (vuko-job refuses), and a killed save leaves
 * no temporary file. */
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "HostTestSupport.h"
#include "VukoChannelSets.h"
#include "VukoConfig.h"
#include "VukoHelpers.h"
#include "VukoMemory.h"
#include "VukoPMQt.h"
#include "VukoPlugins.h"
#include "VukoSafeSave.h"
#include "VukoWorker.h"

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

/* The raw import dialog answered with 16-bit stereo at 44100 Hz. */
int32_t AnswerRawDialog(QDialog *pDialog)
{
    auto Find = [&](int iID) { return pDialog->findChild<QWidget *>(QString::number(iID)); };
    static_cast<QLineEdit *>(Find(261))->setText("44100");
    auto *pBits = static_cast<QComboBox *>(Find(263));
    pBits->setCurrentIndex(pBits->findText("16"));
    static_cast<QLineEdit *>(Find(265))->setText("2");
    static_cast<QComboBox *>(Find(267))->setCurrentIndex(0);
    return 257;
}

bool MakeSocket(const std::string &strPath)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (fd < 0 || strPath.size() >= sizeof(addr.sun_path))
        return false;
    strcpy(addr.sun_path, strPath.c_str());
    bool bMade = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
    close(fd);
    return bMade;
}

struct NodeState {
    mode_t mode;
    ino_t ino;
    dev_t rdev;
};

NodeState StateOf(const std::string &strPath)
{
    struct stat st {};
    lstat(strPath.c_str(), &st);
    return {st.st_mode, st.st_ino, st.st_rdev};
}

class HostilePlaces : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("VUKO_CONFIG_DIR", m_Dir.File("config").c_str(), 1);
        EnsureQtApplication();
        RecordMessageBoxes(VUKO_MBID_YES);
        VukoSetDialogHook(AnswerRawDialog);
        CopyLibraries(m_Dir.File("Plugins"), {{RealPluginPath("imp_raw"), "imp_raw.so"},
                                              {RealPluginPath("exp_raw"), "exp_raw.so"}});
        VukoPlugins_LoadAllFrom(m_Dir.File("Plugins").c_str(), nullptr);
        m_pRawImport = VukoPlugins_FindByName("RAW Import plugin");
        m_pRawExport = VukoPlugins_FindByName("RAW Export plugin");
        ASSERT_TRUE(m_pRawImport && m_pRawExport);
        ASSERT_EQ(mkdir(m_Dir.File("data").c_str(), 0755), 0);
        m_abOriginal = PatternBytes(40000, 3);
    }
    void TearDown() override
    {
        VukoWorker_WaitForQueuedJobs();
        VukoSetDialogHook(nullptr);
    }

    VukoChannelSet *Open(const std::string &strFile) { return OpenThroughWorker(strFile, m_pRawImport); }
    /* An edited channel-set of the original bytes. */
    VukoChannelSet *OpenEdited(const std::string &strFile)
    {
        WriteBytes(strFile, m_abOriginal);
        VukoChannelSet *pSet = Open(strFile);
        EXPECT_NE(pSet, nullptr);
        if (pSet) {
            VukoSample Sample = 0x1234 << 16;
            int64_t i64Written = 0;
            WriteSamples(pSet->pChannelListHead, 0, 1, &Sample, &i64Written);
        }
        return pSet;
    }
    /* Save as the menus and vuko-job do it; false when it did not start. */
    bool Save(VukoChannelSet *pSet, const std::string &strTarget, VukoPluginDesc *pExport = nullptr)
    {
        if (!pExport)
            pExport = m_pRawExport;
        char achTemp[4096];
        void *pHandle = nullptr;
        if (!VukoSafeSave_Begin(nullptr, pSet, strTarget.c_str(), pExport, achTemp,
                                sizeof(achTemp), &pHandle))
            return false;
        if (VukoSafeSave_Queue(pSet, pExport, pHandle, achTemp, strTarget.c_str(), nullptr) != 1)
            return false;
        VukoWorker_WaitForQueuedJobs();
        return true;
    }
    std::vector<std::string> Temps(const std::string &strDir)
    {
        return FilesStartingWith(strDir, "VukoTemp.");
    }

    TempDir m_Dir;
    HostEngine m_Engine{true};
    VukoPluginDesc *m_pRawImport = nullptr, *m_pRawExport = nullptr;
    std::vector<uint8_t> m_abOriginal;
};

TEST_F(HostilePlaces, TargetsThatAreNoRegularFilesAreRefusedAndLeftAlone)
{
    VukoChannelSet *pSet = OpenEdited(m_Dir.File("data/a.raw"));
    ASSERT_NE(pSet, nullptr);
    struct Case {
        const char *pchName;
        std::function<bool(const std::string &)> fnMake;
        const char *pchReason;
    } const cases[] = {
        {"fifo", [](const std::string &s) { return mkfifo(s.c_str(), 0600) == 0; },
         "not a regular file (a device, FIFO or socket)"},
        {"socket", MakeSocket, "not a regular file (a device, FIFO or socket)"},
        {"device", [](const std::string &s) { return mknod(s.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; },
         "not a regular file (a device, FIFO or socket)"},
        {"folder", [](const std::string &s) { return mkdir(s.c_str(), 0755) == 0; }, "it is a folder"},
    };
    for (const Case &c : cases) {
        for (bool bLink : {false, true}) {
            SCOPED_TRACE(std::string(c.pchName) + (bLink ? " behind a link" : ""));
            const std::string strNode = m_Dir.File(std::string("data/") + c.pchName);
            if (!bLink && !c.fnMake(strNode)) {
                std::cout << "[  SKIPPED ] " << c.pchName << ": cannot make such a node here\n";
                break;
            }
            const std::string strTarget = bLink ? m_Dir.File(std::string("data/link-") + c.pchName) : strNode;
            if (bLink) {
                ASSERT_EQ(symlink(strNode.c_str(), strTarget.c_str()), 0);
            }
            const NodeState Before = StateOf(strNode);
            EXPECT_FALSE(Save(pSet, strTarget));
            EXPECT_EQ(TakeMessageBoxTexts(),
                      std::vector<std::string>{"Could not save to " + strTarget + ":\n" + c.pchReason +
                                               ".\nNothing was saved."});
            const NodeState After = StateOf(strNode);
            EXPECT_EQ(After.mode, Before.mode);
            EXPECT_EQ(After.ino, Before.ino);
            EXPECT_EQ(After.rdev, Before.rdev);
            struct stat st {};
            EXPECT_EQ(lstat(strTarget.c_str(), &st), 0);
            EXPECT_EQ(S_ISLNK(st.st_mode), bLink);
            EXPECT_TRUE(Temps(m_Dir.File("data")).empty());
        }
    }
    EXPECT_EQ(pSet->bModified, 1);
    DeleteChannelSet(pSet);
}

TEST_F(HostilePlaces, OwnerAndGroupAreKeptAndSetuidSetgidDropped)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file to another user";
    const std::string strFile = m_Dir.File("data/theirs.raw");
    VukoChannelSet *pSet = OpenEdited(strFile);
    ASSERT_NE(pSet, nullptr);
    ASSERT_EQ(chown(strFile.c_str(), kNobody, kNogroup), 0);
    ASSERT_EQ(chmod(strFile.c_str(), 06754), 0);
    /* Owner and mode are no change of the contents: no question. */
    ASSERT_TRUE(Save(pSet, strFile));
    EXPECT_TRUE(TakeMessageBoxTexts().empty());
    struct stat st {};
    ASSERT_EQ(stat(strFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNogroup);
    EXPECT_EQ(st.st_mode & 07777, 0754u);
    EXPECT_EQ(pSet->bModified, 0);
    DeleteChannelSet(pSet);
}

/* Changes of another program between the open and the save: each asks;
 * No writes nothing, Yes saves; after a save of our own nothing asks. */
TEST_F(HostilePlaces, ASaveOverAFileChangedOnDiskAsksFirst)
{
    const std::string strFile = m_Dir.File("data/shared.raw");
    struct Change {
        const char *pchWhat;
        std::function<void()> fnChange;
    } const changes[] = {
        {"size", [&] { WriteBytes(strFile, PatternBytes(40004, 9)); }},
        {"time", [&] {
             timespec at[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
             utimensat(AT_FDCWD, strFile.c_str(), at, 0);
         }},
        {"inode", [&] {
             WriteBytes(strFile + ".new", m_abOriginal);
             rename((strFile + ".new").c_str(), strFile.c_str());
         }},
    };
    const std::string strQuestion =
        "shared.raw was changed by another program since it was opened. Overwrite it?";
    for (const Change &c : changes) {
        SCOPED_TRACE(c.pchWhat);
        VukoChannelSet *pSet = OpenEdited(strFile);
        ASSERT_NE(pSet, nullptr);
        EXPECT_EQ(VukoSafeSave_ChangedOnDisk(pSet, strFile.c_str()), 0);
        EXPECT_EQ(VukoSafeSave_ConfirmOverOpenFiles(nullptr, pSet, strFile.c_str()), 1);
        EXPECT_TRUE(TakeMessageBoxTexts().empty()) << "unchanged: no question";
        c.fnChange();
        const std::vector<uint8_t> abTheirs = ReadBytes(strFile);
        EXPECT_EQ(VukoSafeSave_ChangedOnDisk(pSet, strFile.c_str()), 1);

        RecordMessageBoxes(VUKO_MBID_NO);
        EXPECT_EQ(VukoSafeSave_ConfirmOverOpenFiles(nullptr, pSet, strFile.c_str()), 0);
        std::vector<RecordedBox> aBoxes = TakeMessageBoxes();
        ASSERT_EQ(aBoxes.size(), 1u);
        EXPECT_EQ(aBoxes[0].strText, strQuestion);
        EXPECT_EQ(ReadBytes(strFile), abTheirs);

        RecordMessageBoxes(VUKO_MBID_YES);
        EXPECT_EQ(VukoSafeSave_ConfirmOverOpenFiles(nullptr, pSet, strFile.c_str()), 1);
        EXPECT_EQ(TakeMessageBoxTexts(), std::vector<std::string>{strQuestion});
        ASSERT_TRUE(Save(pSet, strFile));
        EXPECT_TRUE(TakeMessageBoxTexts().empty());
        EXPECT_EQ(pSet->bModified, 0);
        /* Our own save is the file as opened now. */
        EXPECT_EQ(VukoSafeSave_ChangedOnDisk(pSet, strFile.c_str()), 0);
        EXPECT_EQ(VukoSafeSave_ConfirmOverOpenFiles(nullptr, pSet, strFile.c_str()), 1);
        EXPECT_TRUE(TakeMessageBoxTexts().empty());
        /* Another name is no save over the opened file. */
        EXPECT_EQ(VukoSafeSave_ChangedOnDisk(pSet, m_Dir.File("data/other.raw").c_str()), 0);
        DeleteChannelSet(pSet);
    }
}

/* The raw export with another program at work on the target: before its
 * first write the change runs (on the worker, in the middle of the save). */
std::function<void()> fnChangeDuringSave;
int64_t (*pfnRawWrite)(void *, void *, int64_t) = nullptr;
int64_t WriteAfterChange(void *pHandle, void *pBuffer, int64_t i64Bytes)
{
    if (fnChangeDuringSave) {
        fnChangeDuringSave();
        fnChangeDuringSave = nullptr;
    }
    return pfnRawWrite(pHandle, pBuffer, i64Bytes);
}

/* A change of the target while the save writes: the target stays as the
 * other program wrote it, the written data goes, the user is told, and the
 * channel-set stays modified and keeps its edit. */
TEST_F(HostilePlaces, ATargetChangedDuringTheSaveIsNotReplaced)
{
    VukoPluginDesc Export = *m_pRawExport;
    pfnRawWrite = m_pRawExport->TypeSpecific.Export.fnWrite;
    Export.TypeSpecific.Export.fnWrite = WriteAfterChange;
    const std::string strFile = m_Dir.File("data/busy.raw"), strNew = m_Dir.File("data/new.raw");
    const std::vector<uint8_t> abTheirs = PatternBytes(40004, 9);
    struct Change {
        const char *pchWhat;
        std::string strTarget;
        std::function<void()> fnChange;
    } const changes[] = {
        {"size", strFile, [&] { WriteBytes(strFile, abTheirs); }},
        {"time", strFile, [&] {
             timespec at[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
             utimensat(AT_FDCWD, strFile.c_str(), at, 0);
         }},
        {"inode", strFile, [&] {
             WriteBytes(strFile + ".new", m_abOriginal);
             rename((strFile + ".new").c_str(), strFile.c_str());
         }},
        {"a new name made meanwhile", strNew, [&] { WriteBytes(strNew, abTheirs); }},
    };
    for (const Change &c : changes) {
        SCOPED_TRACE(c.pchWhat);
        unlink(strNew.c_str());
        VukoChannelSet *pSet = OpenEdited(strFile);
        ASSERT_NE(pSet, nullptr);
        std::vector<uint8_t> abExpected;
        fnChangeDuringSave = [&] {
            c.fnChange();
            abExpected = ReadBytes(c.strTarget);
        };
        ASSERT_TRUE(Save(pSet, c.strTarget, &Export));
        EXPECT_FALSE(fnChangeDuringSave) << "the export wrote";
        const std::string strName = c.strTarget.substr(c.strTarget.rfind('/') + 1);
        EXPECT_EQ(TakeMessageBoxTexts(),
                  std::vector<std::string>{strName + " was changed by another program while it "
                                                     "was being saved. Nothing was saved."});
        EXPECT_EQ(ReadBytes(c.strTarget), abExpected);
        EXPECT_TRUE(Temps(m_Dir.File("data")).empty());
        EXPECT_EQ(pSet->bModified, 1);
        EXPECT_EQ(std::string(pSet->achFileName), strFile);
        VukoSample Sample = 0;
        int64_t i64Read = 0;
        ReadSamples(pSet->pChannelListHead, 0, 1, &Sample, &i64Read);
        EXPECT_EQ(Sample, VukoSample(0x1234 << 16)) << "the edit is kept";
        /* Unchanged during a save: it replaces the target. */
        ASSERT_TRUE(Save(pSet, c.strTarget, &Export));
        EXPECT_TRUE(TakeMessageBoxTexts().empty());
        EXPECT_EQ(pSet->bModified, 0);
        DeleteChannelSet(pSet);
    }
}

/* Files to open that are no regular files: every import plugin, chosen or
 * automatic, refuses them at once (a FIFO without a writer used to block
 * the Ogg import's open for good). */
TEST_F(HostilePlaces, OpeningSpecialFilesNeverBlocks)
{
    CopyLibraries(m_Dir.File("More"), {{RealPluginPath("imp_mmio"), "imp_mmio.so"},
                                       {RealPluginPath("imp_ogg"), "imp_ogg.so"}});
    VukoPlugins_LoadAllFrom(m_Dir.File("More").c_str(), nullptr);
    std::vector<VukoPluginDesc *> aImports = {nullptr, m_pRawImport};
    for (const char *pchName : {"MMIO Import plugin", "OGG Vorbis Import plugin"})
        if (VukoPluginDesc *p = VukoPlugins_FindByName(pchName))
            aImports.push_back(p);
    EXPECT_EQ(aImports.size(), 4u);
    const std::string strFifo = m_Dir.File("data/fifo.ogg"), strSocket = m_Dir.File("data/socket.wav");
    const std::string strLink = m_Dir.File("data/link.wav"), strDevice = m_Dir.File("data/device.raw");
    ASSERT_EQ(mkfifo(strFifo.c_str(), 0600), 0);
    ASSERT_TRUE(MakeSocket(strSocket));
    ASSERT_EQ(symlink(strFifo.c_str(), strLink.c_str()), 0);
    std::vector<std::string> aNames = {strFifo, strSocket, strLink};
    if (mknod(strDevice.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0)
        aNames.push_back(strDevice);
    alarm(120); /* a blocked open ends the test */
    for (const std::string &strName : aNames)
        for (VukoPluginDesc *pImport : aImports) {
            SCOPED_TRACE(strName + " with " + (pImport ? pImport->achName : "the automatic choice"));
            std::set<VukoChannelSet *> aBefore = ListedChannelSets();
            ASSERT_TRUE(QueueOpenJob(strName, pImport));
            VukoWorker_WaitForQueuedJobs();
            EXPECT_EQ(ListedChannelSets(), aBefore);
            EXPECT_FALSE(TakeMessageBoxTexts().empty()) << "the user is told";
        }
    alarm(0);
}

/* Vuko.cfg as a FIFO or a link to a device: read as absent, never
 * replaced. */
TEST_F(HostilePlaces, TheConfigurationFileInASpecialPlace)
{
    const std::string strCfg = m_Dir.File("data/Vuko.cfg"), strFifo = m_Dir.File("data/cfg-fifo");
    const std::string strDevice = m_Dir.File("data/cfg-device");
    ASSERT_EQ(mkfifo(strFifo.c_str(), 0600), 0);
    std::vector<std::string> aNodes = {strFifo};
    if (mknod(strDevice.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0)
        aNodes.push_back(strDevice);
    alarm(60);
    for (const std::string &strNode : aNodes)
        for (bool bLink : {false, true}) {
            SCOPED_TRACE(strNode + (bLink ? " behind a link" : ""));
            const std::string strName = bLink ? strCfg : strNode;
            unlink(strCfg.c_str());
            if (bLink) {
                ASSERT_EQ(symlink(strNode.c_str(), strCfg.c_str()), 0);
            }
            const NodeState Before = StateOf(strNode);
            StdoutCapture Capture;
            EXPECT_EQ(VukoConfig_LoadFrom(strName.c_str()), 0);
            VukoConfig_SaveTo(strName.c_str());
            const std::string strLog = Capture.Finish();
            EXPECT_NE(strLog.find("[VukoConfig] : Not reading " + strName +
                                  ": not a regular file (a device, FIFO or socket)\n"),
                      std::string::npos)
                << strLog;
            EXPECT_NE(strLog.find("[VukoConfig] : Could not write " + strName +
                                  ": not a regular file (a device, FIFO or socket)\n"),
                      std::string::npos)
                << strLog;
            const NodeState After = StateOf(strNode);
            EXPECT_EQ(After.mode, Before.mode);
            EXPECT_EQ(After.ino, Before.ino);
            EXPECT_EQ(After.rdev, Before.rdev);
        }
    alarm(0);
    VukoConfig_SetDefaults();
}

/* A path of iLength bytes below strBase: folders of 200-byte names, then a
 * file name that makes up the rest. */
std::string LongPath(const std::string &strBase, size_t iLength)
{
    std::string strPath = strBase;
    while (strPath.size() + 1 + 200 + 1 + 20 < iLength) {
        strPath += "/" + std::string(200, 'd');
        mkdir(strPath.c_str(), 0755);
    }
    const size_t iRest = iLength - strPath.size() - 1;
    return strPath + "/" + std::string(iRest - 4, 'f') + ".raw";
}

/* Names up to PATH_MAX - 1 bytes open and save whole (they used to be
 * refused from 512 bytes on as if no plugin could open them). */
TEST_F(HostilePlaces, LongFileNamesOpenAndSave)
{
    for (size_t iLength : {511u, 512u, 1000u, 4095u}) {
        SCOPED_TRACE(iLength);
        mkdir(m_Dir.File("long").c_str(), 0755);
        const std::string strFile = LongPath(m_Dir.File("long"), iLength);
        ASSERT_EQ(strFile.size(), iLength);
        VukoChannelSet *pSet = OpenEdited(strFile);
        ASSERT_NE(pSet, nullptr) << TakeMessageBoxTexts().size();
        EXPECT_EQ(std::string(pSet->achFileName), strFile);
        ASSERT_TRUE(Save(pSet, strFile));
        EXPECT_TRUE(TakeMessageBoxTexts().empty());
        EXPECT_EQ(pSet->bModified, 0);
        EXPECT_EQ(ReadBytes(strFile).size(), m_abOriginal.size());
        DeleteChannelSet(pSet);
    }
}

/* ---- vuko-job, a process of its own ------------------------------------ */

struct JobResult {
    int iStatus = -1;
    std::string strErr;
};

/* vuko-job's arguments (the program added in front) and environment (the
 * test's configuration folder, the sanitizers' options, and aExtraEnv) as
 * execve takes them, all made before the fork. */
struct JobExec {
    std::vector<std::string> aArgs, aEnv;
    std::vector<char *> apArgs, apEnv;

    JobExec(const TempDir &Dir, std::vector<std::string> aJobArgs,
            std::vector<std::string> aExtraEnv = {})
        : aArgs(std::move(aJobArgs)), aEnv(std::move(aExtraEnv))
    {
        aArgs.insert(aArgs.begin(), std::string(VUKO_BUILD_DIR) + "/vuko-job");
        aEnv.insert(aEnv.begin(), {"QT_QPA_PLATFORM=offscreen", "VUKO_CONFIG_DIR=" + Dir.File("config")});
        for (const char *pchKeep : {"PATH", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
            if (getenv(pchKeep))
                aEnv.push_back(std::string(pchKeep) + "=" + getenv(pchKeep));
        for (std::string &str : aArgs)
            apArgs.push_back(str.data());
        apArgs.push_back(nullptr);
        for (std::string &str : aEnv)
            apEnv.push_back(str.data());
        apEnv.push_back(nullptr);
    }
    JobExec(const JobExec &) = delete; /* the pointers point into the strings */
};

/* Runs vuko-job with the build's raw plugins; fnChild runs in the child
 * before the exec (privileges, limits). Everything is prepared before the
 * fork. */
JobResult RunJob(const TempDir &Dir, std::vector<std::string> aArgs,
                 const std::function<bool()> &fnChild = nullptr)
{
    JobExec Exec(Dir, std::move(aArgs));
    const std::string strErr = Dir.File("stderr");
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(strErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd >= 0) {
            dup2(fd, 2);
            dup2(fd, 1);
        }
        if (fnChild && !fnChild())
            _exit(126);
        execve(Exec.apArgs[0], Exec.apArgs.data(), Exec.apEnv.data());
        _exit(127);
    }
    JobResult Result;
    waitpid(pid, &Result.iStatus, 0);
    const std::vector<uint8_t> ab = ReadBytes(strErr);
    Result.strErr.assign(ab.begin(), ab.end());
    return Result;
}

TEST(HostilePlacesJob, AReadOnlyTargetFailsWithTheReason)
{
    TempDir Dir;
    const std::string strIn = Dir.File("in.raw"), strOut = Dir.File("out.raw");
    WriteBytes(strIn, PatternBytes(4000, 1));
    WriteBytes(strOut, {1, 2, 3, 4});
    ASSERT_EQ(chmod(strOut.c_str(), 0444), 0);
    std::function<bool()> fnAsNobody;
    if (geteuid() == 0) {
        /* Root may write anything: the job runs as nobody. */
        ASSERT_EQ(chmod(Dir.Path().c_str(), 0777), 0);
        ASSERT_EQ(chown(strOut.c_str(), kNobody, kNogroup), 0);
        mkdir(Dir.File("config").c_str(), 0777);
        chmod(Dir.File("config").c_str(), 0777);
        fnAsNobody = [] { return setgroups(0, nullptr) == 0 && setgid(kNogroup) == 0 && setuid(kNobody) == 0; };
    }
    const JobResult Run = RunJob(Dir, {"convert", strIn, strOut, "--raw", "44100,16,2,signed"}, fnAsNobody);
    if (WIFEXITED(Run.iStatus) && WEXITSTATUS(Run.iStatus) == 126)
        GTEST_SKIP() << "could not drop privileges";
    ASSERT_TRUE(WIFEXITED(Run.iStatus)) << Run.strErr;
    EXPECT_EQ(WEXITSTATUS(Run.iStatus), 1) << Run.strErr;
    EXPECT_NE(Run.strErr.find("Could not save to " + strOut + ":\npermission denied.\nNothing was saved."),
              std::string::npos)
        << Run.strErr;
    EXPECT_EQ(ReadBytes(strOut), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_TRUE(FilesStartingWith(Dir.Path(), "VukoTemp.").empty());
}

/* True once the process sleeps in a write to a full pipe. */
bool BlockedInPipeWrite(pid_t pid)
{
    std::ifstream Wchan("/proc/" + std::to_string(pid) + "/wchan");
    std::string strWhere;
    std::getline(Wchan, strWhere);
    return strWhere.find("pipe_write") != std::string::npos;
}

/* Another program touches the file while vuko-job holds it open: the job's
 * report goes into a full pipe, so it stops at its first line, after the
 * open and the edit and before the save; the file is changed then. The job
 * refuses to overwrite it (exit 1) and leaves it as it is. */
TEST(HostilePlacesJob, AFileChangedSinceTheOpenIsNotOverwritten)
{
    TempDir Dir;
    const std::string strFile = Dir.File("a.raw"), strErr = Dir.File("stderr");
    const std::vector<uint8_t> abOriginal = PatternBytes(40000, 7);
    WriteBytes(strFile, abOriginal);
    int fdPipe[2];
    ASSERT_EQ(pipe(fdPipe), 0);
    fcntl(fdPipe[1], F_SETFL, O_NONBLOCK);
    const std::vector<char> acFill(4096, 'x');
    size_t cbFilled = 0;
    for (ssize_t cb; (cb = write(fdPipe[1], acFill.data(), acFill.size())) > 0;)
        cbFilled += size_t(cb);
    fcntl(fdPipe[1], F_SETFL, 0);

    JobExec Exec(Dir, {"edit", strFile, strFile, "volume:50", "--raw", "44100,16,2,signed", "--log"},
                 {"VUKO_CACHE_DIR=" + Dir.File("cache")});
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(strErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd >= 0)
            dup2(fd, 2);
        dup2(fdPipe[1], 1);
        close(fdPipe[0]);
        execve(Exec.apArgs[0], Exec.apArgs.data(), Exec.apEnv.data());
        _exit(127);
    }
    close(fdPipe[1]);
    int iStatus = -1;
    bool bBlocked = false, bEnded = false;
    for (int i = 0; i < 12000 && !bBlocked && !bEnded; i++) {
        bBlocked = BlockedInPipeWrite(pid);
        bEnded = !bBlocked && waitpid(pid, &iStatus, WNOHANG) == pid;
        if (!bBlocked && !bEnded)
            usleep(10000);
    }
    EXPECT_TRUE(bBlocked) << "the job never wrote its report";
    timespec at[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    if (bBlocked) {
        ASSERT_EQ(utimensat(AT_FDCWD, strFile.c_str(), at, 0), 0);
    }
    std::string strReport;
    char ach[4096];
    for (ssize_t cb; (cb = read(fdPipe[0], ach, sizeof(ach))) > 0;)
        strReport.append(ach, size_t(cb));
    close(fdPipe[0]);
    if (!bEnded)
        waitpid(pid, &iStatus, 0);
    strReport.erase(0, cbFilled);
    const std::vector<uint8_t> abErr = ReadBytes(strErr);
    const std::string strErrText(abErr.begin(), abErr.end());
    ASSERT_TRUE(WIFEXITED(iStatus)) << iStatus << " " << strErrText;
    EXPECT_EQ(WEXITSTATUS(iStatus), 1) << strReport << strErrText;
    EXPECT_NE(strReport.find("volume:50: "), std::string::npos) << strReport;
    EXPECT_EQ(strReport.find("saved:"), std::string::npos) << strReport;
    EXPECT_NE(strErrText.find(strFile + " was changed by another program since it was opened; it "
                                        "was not overwritten"),
              std::string::npos)
        << strErrText;
    EXPECT_EQ(ReadBytes(strFile), abOriginal);
    struct stat st {};
    ASSERT_EQ(stat(strFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_TRUE(FilesStartingWith(Dir.Path(), "VukoTemp.").empty());
}

/* SIGXFSZ from the file-size limit, in the middle of the export's writes:
 * the unnamed temporary file goes with the process. */
TEST(HostilePlacesJob, ASaveKilledByTheFileSizeLimitLeavesNothing)
{
    TempDir Dir;
    const std::string strFile = Dir.File("a.raw");
    const std::vector<uint8_t> abOriginal = PatternBytes(1 << 20, 5);
    WriteBytes(strFile, abOriginal);
    const JobResult Run =
        RunJob(Dir, {"convert", strFile, strFile, "--raw", "44100,16,2,signed"}, [] {
            rlimit Limit{1 << 18, 1 << 18};
            signal(SIGXFSZ, SIG_DFL);
            return setrlimit(RLIMIT_FSIZE, &Limit) == 0;
        });
    ASSERT_TRUE(WIFSIGNALED(Run.iStatus)) << Run.iStatus << " " << Run.strErr;
    EXPECT_EQ(WTERMSIG(Run.iStatus), SIGXFSZ);
    EXPECT_EQ(ReadBytes(strFile), abOriginal);
    EXPECT_TRUE(FilesStartingWith(Dir.Path(), "VukoTemp.").empty());
}

} // namespace
