/* The worker's open and save jobs with the real raw plugins: saving over
 * the file that is being read, other readers of the same file, failures
 * that must keep the target whole, quit with queued jobs, and a save
 * killed in the middle. */
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "HostTestSupport.h"
#include "VukoChannelSets.h"
#include "VukoHelpers.h"
#include "VukoKeys.h"
#include "VukoMemory.h"
#include "VukoPMQt.h"
#include "VukoPlugins.h"
#include "VukoSafeSave.h"
#include "VukoWorker.h"

namespace {

constexpr int kFrames = 100000; /* 16-bit stereo: 400000 bytes, four save rounds */
// In the 16-bit stereo file, sample 1000 of channel 1 lies at byte 1000 * 4 + 2 = 4002, which is
// where Edited() patches.
constexpr int kEditPos = 1000;
constexpr int kEditCount = 5;

// What AnswerRawDialog() types into the raw settings dialog. The defaults fit m_abOriginal: 100000
// frames of 4 bytes. A test changes single fields before it opens a file, and SetUp() puts the
// defaults back, so no change reaches the next test. The members only point to text, which must
// outlive the dialog.
struct RawAnswer {
    const char *pchFrequency = "44100";
    const char *pchBits = "16";
    const char *pchChannels = "2";
    bool bSigned = true;
};

RawAnswer Answer;
// Atomic, so that the count holds whichever thread runs the dialog hook. A test reads it to tell
// an open that got as far as the dialog from one that failed earlier.
std::atomic<int> iDialogsShown{0};

// Dialog hook that answers in place of a user. It finds the controls by their object names, which
// are the control numbers as text. Neither the lookup nor the casts are checked, so the dialog
// must have these four controls with exactly these widget types.
int32_t AnswerRawDialog(QDialog *pDialog)
{
    iDialogsShown++;
    auto Find = [&](int iID) { return pDialog->findChild<QWidget *>(QString::number(iID)); };
    static_cast<QLineEdit *>(Find(261))->setText(Answer.pchFrequency);
    auto *pBits = static_cast<QComboBox *>(Find(263));
    // findText() gives -1 for a text that is not in the list, and index -1 clears the selection,
    // so pchBits must match an entry exactly.
    pBits->setCurrentIndex(pBits->findText(Answer.pchBits));
    static_cast<QLineEdit *>(Find(265))->setText(Answer.pchChannels);
    static_cast<QComboBox *>(Find(267))->setCurrentIndex(Answer.bSigned ? 0 : 1);
    return 257;
}

/* Sets or clears the immutable flag (root only); false where not
 * permitted. */
bool SetImmutable(const std::string &strFile, bool bImmutable)
{
    // Read access is enough, since the flags are changed by ioctl and not by writing to the file.
    // A failed open gives -1, which skips both ioctls and the close.
    int fd = open(strFile.c_str(), O_RDONLY | O_CLOEXEC);
    int iFlags = 0;
    bool bDone = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &iFlags) == 0;
    if (bDone) {
        // The set call replaces the whole flag word, so the flags are read first and only the
        // immutable bit is changed in them.
        iFlags = bImmutable ? (iFlags | FS_IMMUTABLE_FL) : (iFlags & ~FS_IMMUTABLE_FL);
        bDone = ioctl(fd, FS_IOC_SETFLAGS, &iFlags) == 0;
    }
    if (fd >= 0)
        close(fd);
    return bDone;
}

/* A rendering job that holds the worker until released. */
HEV hevReleaseWorker = nullptr;
std::atomic<int> iRenderJobs{0};
// The count goes up before the wait, so it shows that the job has started, not that it has ended.
// The wait has no time limit: every path out of a test must post the semaphore, which TearDown()
// does even after a failed assertion.
void HoldingRenderJob(int32_t, void *)
{
    iRenderJobs++;
    VukoWaitEventSem(hevReleaseWorker, SEM_INDEFINITE_WAIT);
}

// Compares the pointer only and never reads through it, so it can be asked about a channel-set
// that may already have been deleted.
bool IsListed(VukoChannelSet *pSet) { return ListedChannelSets().count(pSet) != 0; }

// Counts from 0: for index 1 the loop takes one step and stops at the second channel. An index
// past the end gives null.
VukoChannel *ChannelAt(VukoChannelSet *pSet, int iIndex)
{
    VukoChannel *p = pSet->pChannelListHead;
    while (p && iIndex--)
        p = p->pNext;
    return p;
}

// True when each channel is exactly one chunk and that chunk comes from the file, so no edit is
// left in memory. A channel with no chunk at all counts as false.
bool OnlyFileChunks(VukoChannelSet *pSet)
{
    for (VukoChannel *p = pSet->pChannelListHead; p; p = p->pNext)
        if (!p->pChunkListHead || p->pChunkListHead->pNext ||
            p->pChunkListHead->iChunkType != VUKO_CHUNKTYPE_FILE)
            return false;
    return true;
}

// The result code of the read is dropped; the length of the vector tells how much arrived. Asking
// for two samples at the last position gives a vector of one, so comparing with an expected vector
// also checks the count.
std::vector<VukoSample> Samples(VukoChannelSet *pSet, int iChannel, int64_t i64Pos, int64_t i64Count)
{
    std::vector<VukoSample> a(i64Count);
    int64_t i64Read = 0;
    ReadSamples(ChannelAt(pSet, iChannel), i64Pos, i64Count, a.data(), &i64Read);
    a.resize(i64Read);
    return a;
}

/* The edit every test makes: channel 1, samples kEditPos.., values 0x1230+i. */
std::vector<VukoSample> EditValues()
{
    std::vector<VukoSample> a;
    // A 16-bit value sits in the upper half of a sample: 0x1230 becomes 0x12300000, the last of
    // the five 0x12340000.
    for (int i = 0; i < kEditCount; i++)
        a.push_back((0x1230 + i) << 16);
    return a;
}

// The assertions need a function that returns void, and a failure leaves only this helper: the
// test goes on and fails later at its own checks.
void Edit(VukoChannelSet *pSet)
{
    std::vector<VukoSample> a = EditValues();
    int64_t i64Written = 0;
    ASSERT_EQ(WriteSamples(ChannelAt(pSet, 1), kEditPos, kEditCount, a.data(), &i64Written), 0);
    ASSERT_EQ(i64Written, kEditCount);
    ASSERT_EQ(pSet->bModified, 1);
}

// The file contents to expect after Edit() and a 16-bit stereo save. It works on its own copy, so
// the caller's original stays usable for comparison.
std::vector<uint8_t> Edited(std::vector<uint8_t> ab)
{
    for (int i = 0; i < kEditCount; i++) {
        // Four bytes a frame, with channel 1 in the last two, low byte first. For i = 0 byte 4002
        // becomes 0x30 and byte 4003 0x12, which is 0x1230; for i = 4 bytes 4018 and 4019 hold
        // 0x1234.
        size_t iByte = size_t(kEditPos + i) * 4 + 2;
        ab[iByte] = uint8_t(0x30 + i);
        ab[iByte + 1] = 0x12;
    }
    return ab;
}

// Fixture with its own directory, engine and plugins for each test. Work goes to the worker
// through Open() and Save(), which wait for it, or through QueueOpen() and QueueSave(), which
// don't. HoldWorker() and ReleaseWorker() bracket the moments when jobs must be queued but not yet
// run.
class SaveProtocol : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("VUKO_CONFIG_DIR", m_Dir.File("config").c_str(), 1);
        EnsureQtApplication();
        // Message boxes are recorded and answered with yes, so none waits for a user. Tests take
        // the recorded texts and compare them exactly, which also catches a message too many.
        RecordMessageBoxes(VUKO_MBID_YES);
        Answer = RawAnswer();
        iDialogsShown = 0;
        iRenderJobs = 0;
        VukoSetDialogHook(AnswerRawDialog);
        // Only the two raw plugins are copied and loaded, so the automatic choice of an import
        // plugin has a single candidate. OpenJobReportsBadInput relies on that.
        CopyLibraries(m_Dir.File("Plugins"), {{RealPluginPath("imp_raw"), "imp_raw.so"},
                                              {RealPluginPath("exp_raw"), "exp_raw.so"}});
        VukoPlugins_LoadAllFrom(m_Dir.File("Plugins").c_str(), nullptr);
        m_pRawImport = VukoPlugins_FindByName("RAW Import plugin");
        m_pRawExport = VukoPlugins_FindByName("RAW Export plugin");
        ASSERT_TRUE(m_pRawImport && m_pRawExport);
        // Made anew for every test, because TearDown() leaves the old one posted, and that post
        // must not let a later HoldingRenderJob() through.
        ASSERT_EQ(VukoCreateEventSem(&hevReleaseWorker, 0), 0);
        m_abOriginal = PatternBytes(size_t(kFrames) * 4, 7);
        ASSERT_EQ(mkdir(m_Dir.File("data").c_str(), 0755), 0);
    }
    void TearDown() override
    {
        // The order matters. Without the post, a test that ended early would leave the worker in
        // HoldingRenderJob() and the wait below would never return. The handler and the dialog
        // hook go only after the queue has run, since jobs may still call them.
        VukoPostEventSem(hevReleaseWorker);
        VukoWorker_WaitForQueuedJobs();
        VukoWorker_SetRenderJobHandler(nullptr);
        VukoSetDialogHook(nullptr);
    }
    // Runs after TearDown(), when no job can be waiting on the semaphore any more, and before the
    // engine and the directory are destroyed.
    ~SaveProtocol() override
    {
        VukoCloseEventSem(hevReleaseWorker);
        hevReleaseWorker = nullptr;
    }

    /* The test plugins as well: a failing export, an import that opens any
     * name, a processor. */
    void LoadTestPlugins()
    {
        // Loaded only by the tests that ask for them: an import that takes any name would compete
        // with the raw plugin in the automatic choice. They get a directory of their own, so this
        // second load doesn't meet the raw plugins again.
        CopyLibraries(m_Dir.File("TestPlugins"), {{TestPluginPath("tp_failexp"), "failexp.so"},
                                                  {TestPluginPath("tp_imp50"), "imp50.so"},
                                                  {TestPluginPath("tp_proc_a"), "proc.so"}});
        VukoPlugins_LoadAllFrom(m_Dir.File("TestPlugins").c_str(), nullptr);
        m_pFailExport = VukoPlugins_FindByName("Failing export");
        m_pAnyImport = VukoPlugins_FindByName("Import 50");
        m_pProcessor = VukoPlugins_FindByName("Plugin A");
        ASSERT_TRUE(m_pFailExport && m_pAnyImport && m_pProcessor);
    }

    // Returns as soon as the job is queued, for use while the worker is held.
    void QueueOpen(const std::string &strFile, VukoPluginDesc *pPlugin)
    {
        ASSERT_TRUE(QueueOpenJob(strFile, pPlugin));
    }

    /* Open job 1 as the Open command queues it; the new channel-set. */
    VukoChannelSet *Open(const std::string &strFile, VukoPluginDesc *pPlugin)
    {
        // Null as plugin leaves the choice to the program, and null as result means that the open
        // failed. Not for use while the worker is held, because the result comes from the finished
        // job.
        return OpenThroughWorker(strFile, pPlugin);
    }

    // Writes the file anew on each call, so a loop can start every case from the same bytes. A
    // fatal assertion can't be used in a function that returns a value, so callers must check for
    // null themselves.
    VukoChannelSet *OpenOriginal(const std::string &strFile)
    {
        WriteBytes(strFile, m_abOriginal);
        VukoChannelSet *pSet = Open(strFile, m_pRawImport);
        EXPECT_NE(pSet, nullptr) << strFile;
        return pSet;
    }

    /* Save as the menus start it: temporary file and export handle here,
     * then save job 6; returns when the job has run. */
    bool Save(VukoChannelSet *pSet, const std::string &strTarget, VukoPluginDesc *pExport)
    {
        // True means only that the job was queued and has run, not that the file was saved: a save
        // that fails while writing still gives true. False means that it was refused before a job
        // existed, as on a read-only file system. The outcome has to be read from the messages,
        // the files and bModified.
        char achTemp[4096];
        void *pHandle = nullptr;
        if (!QueueSave(pSet, strTarget, pExport, achTemp, sizeof(achTemp), &pHandle))
            return false;
        VukoWorker_WaitForQueuedJobs();
        return true;
    }
    // Begin creates the temporary file and the export handle, and Queue passes both to the job.
    // The caller gets them too, so a test can look at the temporary file while the save is still
    // waiting.
    bool QueueSave(VukoChannelSet *pSet, const std::string &strTarget, VukoPluginDesc *pExport,
                   char *pchTemp, size_t cbTemp, void **ppHandle)
    {
        if (!VukoSafeSave_Begin(nullptr, pSet, strTarget.c_str(), pExport, pchTemp, cbTemp,
                                ppHandle))
            return false;
        return VukoSafeSave_Queue(pSet, pExport, *ppHandle, pchTemp, strTarget.c_str(),
                                  nullptr) == 1;
    }

    /* Keeps the worker busy in a rendering job until ReleaseWorker(). */
    void HoldWorker()
    {
        // The handler must be in place before the job is sent, since an idle worker may start on
        // it at once.
        VukoWorker_SetRenderJobHandler(HoldingRenderJob);
        auto *pJob = static_cast<VukoJobRedrawChannel *>(VukoMalloc(sizeof(VukoJobRedrawChannel)));
        // VukoMalloc() memory may hold anything, so unused fields are cleared. After the send the
        // record belongs to the job and is not touched here again.
        memset(pJob, 0, sizeof(*pJob));
        ASSERT_EQ(VukoWorker_Send(VUKO_JOB_REDRAWCHANNEL, sizeof(*pJob), pJob), 1);
    }
    void ReleaseWorker() { VukoPostEventSem(hevReleaseWorker); }

    // Sees named temporary files only. One made without a name has no directory entry and can't
    // appear here, even while it is open.
    std::vector<std::string> TempFiles(const std::string &strDir)
    {
        return FilesStartingWith(strDir, "VukoTemp.");
    }

    // Members are destroyed in reverse order, so the engine goes while the directory with its
    // files and plugins still exists. Moving m_Engine above m_Dir would turn that round.
    TempDir m_Dir;
    HostEngine m_Engine{true};
    VukoPluginDesc *m_pRawImport = nullptr, *m_pRawExport = nullptr;
    VukoPluginDesc *m_pFailExport = nullptr, *m_pAnyImport = nullptr, *m_pProcessor = nullptr;
    std::vector<uint8_t> m_abOriginal;
};

TEST_F(SaveProtocol, SaveOverOwnFileReplacesItAndReopens)
{
    std::string strFile = m_Dir.File("data/a.raw");
    VukoChannelSet *pSet = OpenOriginal(strFile);
    ASSERT_NE(pSet, nullptr);
    EXPECT_EQ(pSet->i64Length, kFrames);
    Edit(pSet);
    // A changed inode number tells a file put in place of the old one from the old file rewritten,
    // which equal contents could not show.
    ino_t inoBefore = 0;
    struct stat st;
    ASSERT_EQ(stat(strFile.c_str(), &st), 0);
    inoBefore = st.st_ino;

    // Started after the open and the edit, so the log holds only what the save printed.
    StdoutCapture Capture;
    ASSERT_TRUE(Save(pSet, strFile, m_pRawExport));
    std::string strLog = Capture.Finish();

    EXPECT_EQ(ReadBytes(strFile), Edited(m_abOriginal));
    ASSERT_EQ(stat(strFile.c_str(), &st), 0);
    EXPECT_NE(st.st_ino, inoBefore); /* replaced by the new file, not rewritten */
    EXPECT_EQ(pSet->bModified, 0);
    // The save closes the reader's handle for the replacement; 0 here shows that it was opened
    // again.
    EXPECT_EQ(pSet->pOpenHandle->bTempClosed, 0);
    EXPECT_TRUE(OnlyFileChunks(pSet));
    // The same values as before the save, but with only file chunks left they now come from the
    // new file and no longer from memory.
    EXPECT_EQ(Samples(pSet, 1, kEditPos, kEditCount), EditValues());
    EXPECT_EQ(pSet->i64Length, kFrames);
    EXPECT_TRUE(TempFiles(m_Dir.File("data")).empty());
    EXPECT_TRUE(TakeMessageBoxTexts().empty());
    // Each line must occur somewhere in the log; their order is not checked.
    for (const char *pchLine :
         {"[Worker] : SaveChannelSet() Enter\n", "[Worker] : Calling TempClose for file [",
          "[Worker] : Calling ReOpen for file [", "[Worker] : Updating reopened chset - DONE!\n",
          "[Worker] : SaveChannelSet() Leave\n"})
        EXPECT_NE(strLog.find(pchLine), std::string::npos) << pchLine;
}

/* Every reader of the target's file is released and re-opened. A name that
 * reaches the target's entry through a linked directory then reads the
 * saved file; a hard link keeps the old file, so its reader keeps its own
 * state. */
TEST_F(SaveProtocol, OtherReadersOfTheSameFileAreReopenedToo)
{
    // fnSecondPath creates the second name and returns it. bReadsSavedFile tells whether that name
    // leads to the new file after the save, and so which of the two sets of checks applies.
    struct Case {
        const char *pchName;
        std::function<std::string(const TempDir &)> fnSecondPath;
        bool bReadsSavedFile;
    };
    std::vector<Case> aCases = {
        {"directory through a symbolic link",
         [](const TempDir &Dir) {
             // The result is not checked here: without the link the second open gives null, and
             // the assertion on both channel-sets stops the test.
             symlink(Dir.File("data").c_str(), Dir.File("alias").c_str());
             return Dir.File("alias/a.raw");
         },
         true},
        {"hard link",
         [](const TempDir &Dir) {
             // Both names share one inode until the save. Replacing a.raw then changes only that
             // directory entry, and b.raw goes on naming the old inode with the old bytes.
             link(Dir.File("data/a.raw").c_str(), Dir.File("data/b.raw").c_str());
             return Dir.File("data/b.raw");
         },
         false}};
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pchName);
        std::string strFile = m_Dir.File("data/a.raw");
        VukoChannelSet *pFirst = OpenOriginal(strFile);
        std::string strSecond = c.fnSecondPath(m_Dir);
        VukoChannelSet *pSecond = Open(strSecond, m_pRawImport);
        ASSERT_TRUE(pFirst && pSecond);
        Edit(pFirst);

        /* The other reader has unsaved changes of its own: asked first when
         * they would be lost. */
        VukoSample Sample = 0x7700 << 16;
        int64_t i64Written = 0;
        // Channel 0, position 5: away from the edit in the first channel-set, so the two edits can
        // be told apart afterwards.
        WriteSamples(ChannelAt(pSecond, 0), 5, 1, &Sample, &i64Written);
        // Answered with no, so the question must come back as a refusal, 0. For the hard link no
        // question may appear at all: its reader keeps its changes, so the result is 1 despite
        // this setting.
        RecordMessageBoxes(VUKO_MBID_NO);
        EXPECT_EQ(VukoSafeSave_ConfirmOverOpenFiles(nullptr, pFirst, strFile.c_str()),
                  c.bReadsSavedFile ? 0 : 1);
        auto aBoxes = TakeMessageBoxes();
        ASSERT_EQ(aBoxes.size(), c.bReadsSavedFile ? 1u : 0u);
        if (c.bReadsSavedFile) {
            EXPECT_EQ(aBoxes[0].strText, std::string(pSecond->achName) +
                                             " has unsaved changes and will be reloaded from "
                                             "the saved file. Save anyway?");
        }
        // Back to yes, and the list of boxes starts empty for the save itself.
        RecordMessageBoxes(VUKO_MBID_YES);

        StdoutCapture Capture;
        ASSERT_TRUE(Save(pFirst, strFile, m_pRawExport));
        std::string strLog = Capture.Finish();
        // Expected in both cases. The hard link's reader is closed and reopened as well, although
        // its name still leads to the old file.
        EXPECT_NE(strLog.find("[Worker] : Calling ReOpen for file [" + strSecond + "]"),
                  std::string::npos);
        EXPECT_EQ(pFirst->bModified, 0);
        EXPECT_TRUE(OnlyFileChunks(pFirst));
        EXPECT_EQ(Samples(pFirst, 1, kEditPos, kEditCount), EditValues());
        EXPECT_EQ(pSecond->pOpenHandle->bTempClosed, 0);
        if (c.bReadsSavedFile) {
            EXPECT_EQ(pSecond->bModified, 0);
            EXPECT_TRUE(OnlyFileChunks(pSecond));
            EXPECT_EQ(Samples(pSecond, 1, kEditPos, kEditCount), EditValues());
            EXPECT_EQ(ReadBytes(strSecond), Edited(m_abOriginal));
        } else {
            // Both halves of its state must survive the reopening: its own edit in memory, and
            // everything else read from the old file.
            EXPECT_EQ(pSecond->bModified, 1);
            EXPECT_EQ(Samples(pSecond, 0, 5, 1), std::vector<VukoSample>{Sample});
            // The unedited value, built from bytes 4002 and 4003 of the original. If this reader
            // had been moved to the saved file, it would be 0x12300000.
            EXPECT_EQ(Samples(pSecond, 1, kEditPos, 1)[0],
                      VukoSample((m_abOriginal[kEditPos * 4 + 2] |
                                  m_abOriginal[kEditPos * 4 + 3] << 8) << 16));
            EXPECT_EQ(ReadBytes(strSecond), m_abOriginal);
        }
        EXPECT_TRUE(TakeMessageBoxTexts().empty());
        // The next case starts from nothing: no readers left, and neither link in the way of
        // creating it again. Each pass makes only one of the two names; removing the other just
        // fails.
        DeleteChannelSet(pFirst);
        DeleteChannelSet(pSecond);
        unlink(m_Dir.File("data/b.raw").c_str());
        unlink(m_Dir.File("alias").c_str());
    }
}

TEST_F(SaveProtocol, SaveAsNewNameMakesItTheChannelSetsFile)
{
    std::string strFile = m_Dir.File("data/a.raw");
    VukoChannelSet *pSet = OpenOriginal(strFile);
    ASSERT_NE(pSet, nullptr);
    Edit(pSet);
    const std::string strNew = m_Dir.File("data/new.raw");
    ASSERT_TRUE(Save(pSet, strNew, m_pRawExport));
    EXPECT_EQ(ReadBytes(strNew), Edited(m_abOriginal));
    // Saving under another name must leave the file that was read untouched, although the
    // channel-set now turns away from it.
    EXPECT_EQ(ReadBytes(strFile), m_abOriginal);
    /* The channel-set reads the file it was saved to, as after a save over
     * itself, in the format it was written in. */
    EXPECT_EQ(std::string(pSet->achFileName), strNew);
    EXPECT_EQ(pSet->bModified, 0);
    EXPECT_TRUE(OnlyFileChunks(pSet));
    EXPECT_EQ(Samples(pSet, 1, kEditPos, kEditCount), EditValues());
    EXPECT_EQ(pSet->pOpenHandle->iChannels, 2);
    EXPECT_TRUE(TempFiles(m_Dir.File("data")).empty());
    EXPECT_TRUE(TakeMessageBoxTexts().empty());
}

// Both failures happen inside the job, one with the temporary file partly written and one when all
// the data is out but the file can't be completed. Neither may touch the target or the edit.
TEST_F(SaveProtocol, FailedWriteKeepsTargetByteForByte)
{
    LoadTestPlugins();
    struct Case {
        const char *pchName, *pchSetting;
    };
    for (const Case &c : std::vector<Case>{{"short write on round 2", "SetFailRound"},
                                           {"completing the file fails", "SetFailClose"}}) {
        SCOPED_TRACE(c.pchName);
        std::string strFile = m_Dir.File("data/a.raw");
        VukoChannelSet *pSet = OpenOriginal(strFile);
        ASSERT_NE(pSet, nullptr);
        Edit(pSet);
        // One setting takes the number of the round to fail, here 2 of the four that 400000 bytes
        // need; the other is a plain switch set to 1.
        TestPluginSet(m_pFailExport, c.pchSetting, std::string(c.pchSetting) == "SetFailRound" ? 2 : 1);
        ASSERT_TRUE(Save(pSet, strFile, m_pFailExport));
        // Switched off before the checks, so the next case meets only its own failure.
        TestPluginSet(m_pFailExport, c.pchSetting, 0);

        EXPECT_EQ(TakeMessageBoxTexts(), std::vector<std::string>{"Error while saving the file!"});
        EXPECT_EQ(ReadBytes(strFile), m_abOriginal);
        EXPECT_TRUE(TempFiles(m_Dir.File("data")).empty());
        EXPECT_EQ(pSet->bModified, 1);
        EXPECT_EQ(pSet->pOpenHandle->bTempClosed, 0);
        EXPECT_EQ(Samples(pSet, 1, kEditPos, kEditCount), EditValues());
        // Sample 50000 of channel 0 starts at byte 50000 * 4 = 200000. No edit touches it, so the
        // right value shows that the file itself can be read again, not just the memory chunk.
        EXPECT_EQ(Samples(pSet, 0, 50000, 1)[0],
                  VukoSample((m_abOriginal[200000] | m_abOriginal[200001] << 8) << 16));
        DeleteChannelSet(pSet);
    }
}

/* A small file system of its own: full, then read-only. Needs the right to
 * mount. */
TEST_F(SaveProtocol, FullDiskAndReadOnlyDirectoryKeepEverything)
{
    std::string strMount = m_Dir.File("small");
    ASSERT_EQ(mkdir(strMount.c_str(), 0755), 0);
    // Mounting normally needs root, so the test is skipped elsewhere and not failed.
    if (mount("tmpfs", strMount.c_str(), "tmpfs", 0, "size=600k") != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    std::string strFile = strMount + "/a.raw";
    VukoChannelSet *pSet = OpenOriginal(strFile); /* 400000 of 600k bytes */
    ASSERT_NE(pSet, nullptr);
    Edit(pSet);

    // 600k is 614400 bytes and the original takes 400000 of them, so a second 400000 can't fit
    // beside it. The temporary file can still be created, so the save is queued and fails only
    // while writing.
    ASSERT_TRUE(Save(pSet, strFile, m_pRawExport));
    EXPECT_EQ(TakeMessageBoxTexts(), std::vector<std::string>{"Error while saving the file!"});
    EXPECT_EQ(ReadBytes(strFile), m_abOriginal);
    EXPECT_TRUE(TempFiles(strMount).empty());
    EXPECT_EQ(pSet->bModified, 1);
    EXPECT_EQ(Samples(pSet, 1, kEditPos, kEditCount), EditValues());

    // The kernel refuses this remount while a file is open for writing, so it also shows that the
    // failed save has left no such file open.
    ASSERT_EQ(mount(nullptr, strMount.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    // This time the temporary file can't even be created: the save is refused before a job is
    // queued, with a message of its own.
    EXPECT_FALSE(Save(pSet, strFile, m_pRawExport));
    EXPECT_EQ(TakeMessageBoxTexts(),
              std::vector<std::string>{"Could not save to " + strFile +
                                       ":\nthe file system is read-only.\nNothing was saved."});
    EXPECT_EQ(ReadBytes(strFile), m_abOriginal);
    EXPECT_EQ(pSet->bModified, 1);

    // A file system with open files can't be unmounted, so the channel-set that reads a.raw has to
    // go first.
    DeleteChannelSet(pSet);
    EXPECT_EQ(umount(strMount.c_str()), 0);
}

TEST_F(SaveProtocol, FailedReplaceKeepsTargetReadersAndTheirEdits)
{
    LoadTestPlugins();
    std::string strTarget = m_Dir.File("data/target.raw");
    // Four bytes are enough, since the test plugin opens any file. What matters is that they are
    // still the same after the failed save.
    WriteBytes(strTarget, {1, 2, 3, 4});
    VukoChannelSet *pSet = Open(strTarget, m_pAnyImport);
    ASSERT_NE(pSet, nullptr);
    // An edit at the very first sample, held in memory. It must outlive a save that gets as far as
    // closing the readers.
    VukoSample Sample = 0x4400 << 16;
    int64_t i64Written = 0;
    ASSERT_EQ(WriteSamples(pSet->pChannelListHead, 0, 1, &Sample, &i64Written), 0);

    /* An immutable file cannot be replaced: made so while the save waits
     * for the worker. */
    HoldWorker();
    char achTemp[4096];
    void *pHandle = nullptr;
    // Queued before the flag is set, so creating the temporary file and writing it succeed and
    // only the final replacement can fail.
    ASSERT_TRUE(QueueSave(pSet, strTarget, m_pRawExport, achTemp, sizeof(achTemp), &pHandle));
    const bool bImmutable = SetImmutable(strTarget, true);
    StdoutCapture Capture;
    ReleaseWorker();
    VukoWorker_WaitForQueuedJobs();
    std::string strLog = Capture.Finish();
    // Without the flag the save went through normally and proves nothing here. Its messages and
    // the channel-set are cleared away before the skip.
    if (!bImmutable) {
        TakeMessageBoxTexts();
        DeleteChannelSet(pSet);
        GTEST_SKIP() << "cannot make a file immutable here";
    }
    // Cleared before the first assertion: a failed one would leave the test at once, and an
    // immutable file could not be deleted with the directory.
    SetImmutable(strTarget, false);

    std::vector<std::string> aTexts = TakeMessageBoxTexts();
    ASSERT_FALSE(aTexts.empty());
    // Only the last message is compared, so others may come before it.
    EXPECT_EQ(aTexts.back(), "Error while renaming temporary file to target file!\n(" + strTarget +
                                 ": permission denied)");
    EXPECT_NE(strLog.find("[Worker] : Was trying to rename ["), std::string::npos);
    // The readers are closed before the replacement is tried, so they must be reopened when it
    // fails too, this time on the old file.
    EXPECT_NE(strLog.find("[Worker] : Calling ReOpen for file ["), std::string::npos);
    EXPECT_EQ(ReadBytes(strTarget), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_TRUE(TempFiles(m_Dir.File("data")).empty());
    // Fatal on purpose: the checks below read through pSet, which is no longer valid if the failed
    // save closed it.
    ASSERT_TRUE(IsListed(pSet));
    EXPECT_EQ(pSet->bModified, 1);
    EXPECT_EQ(pSet->pOpenHandle->bTempClosed, 0);
    EXPECT_EQ(pSet->pChannelListHead->pChunkListHead->iChunkType, VUKO_CHUNKTYPE_MEMORY);
    EXPECT_EQ(Samples(pSet, 0, 0, 1), std::vector<VukoSample>{Sample});
}

TEST_F(SaveProtocol, ReaderThatCannotReopenIsClosedOrReportedOnceWhenInUse)
{
    LoadTestPlugins();
    std::string strFile = m_Dir.File("data/a.raw");
    WriteBytes(strFile, m_abOriginal);
    // Both go through the test plugin, since its reopening can be made to fail while the raw
    // export still writes the file properly.
    VukoChannelSet *pSaved = Open(strFile, m_pAnyImport);
    VukoChannelSet *pBusy = Open(strFile, m_pAnyImport);
    ASSERT_TRUE(pSaved && pBusy);
    std::string strBusyName = pBusy->achFileName;
    TestPluginSet(m_pAnyImport, "SetFailReOpen", 1);
    // Marks the channel-set as in use during the save, so the attempt to close it has to be
    // refused.
    VukoChannelSet_AddBusy(pBusy);

    ASSERT_TRUE(Save(pSaved, strFile, m_pRawExport));
    TestPluginSet(m_pAnyImport, "SetFailReOpen", 0);

    std::string strMessage = "Could not reopen channel-set file!\n(" + strFile +
                             ")\nChannel-set will be closed!";
    std::vector<std::string> aTexts = TakeMessageBoxTexts();
    // Two in all, one for each reader. The one in use can't be removed, but must not be reported
    // again for that.
    EXPECT_EQ(std::count(aTexts.begin(), aTexts.end(), strMessage), 2);
    EXPECT_FALSE(IsListed(pSaved));
    EXPECT_TRUE(IsListed(pBusy)); /* deletion refused while in use */
    VukoChannelSet_ReleaseBusy(pBusy);
    EXPECT_EQ(ReadBytes(strFile).size(), 4u); /* the saved 2 samples of 16-bit mono */
}

TEST_F(SaveProtocol, OpenJobReportsBadInput)
{
    /* Vanishes between the test open of the automatic choice and the open. */
    std::string strFile = m_Dir.File("data/v.raw");
    WriteBytes(strFile, m_abOriginal);
    // The choice is made while the file exists. Passing its result to Open() skips a second
    // choice, so the missing file is first noticed by the open itself.
    VukoPluginDesc *pChosen = VukoPlugins_ChooseImportPlugin(strFile.c_str());
    ASSERT_EQ(pChosen, m_pRawImport);
    unlink(strFile.c_str());
    EXPECT_EQ(Open(strFile, pChosen), nullptr);
    /* One message that names the file and the reason. */
    EXPECT_EQ(TakeMessageBoxTexts(),
              std::vector<std::string>{"Could not open the file " + strFile + ":\nNo such file or folder."});

    /* Unreadable: the only import plugin refuses its test open. */
    EXPECT_EQ(Open(m_Dir.File("data/missing.raw"), nullptr), nullptr);
    EXPECT_EQ(TakeMessageBoxTexts(),
              std::vector<std::string>{"Could not open the file " + m_Dir.File("data/missing.raw") +
                                       ":\nNo such file or folder."});

    /* Invalid dialog settings. */
    WriteBytes(strFile, m_abOriginal);
    // Refused by the settings dialog, so the message from the dialog comes first and the one about
    // the failed open second.
    Answer.pchFrequency = "99";
    EXPECT_EQ(Open(strFile, nullptr), nullptr);
    EXPECT_EQ(TakeMessageBoxTexts(),
              (std::vector<std::string>{"Invalid settings!", "Selected plugin could not open file!"}));
    // Only the last of the three opens got as far as the dialog; both missing files were reported
    // before it.
    EXPECT_EQ(iDialogsShown, 1);
}

// Trailing bytes that don't fill a frame are ignored on opening and are gone after the save; all
// whole frames come back byte for byte. Files without a single whole frame must open and save as
// well.
TEST_F(SaveProtocol, ShortFilesOpenWithWholeFramesOnlyAndSaveUnchanged)
{
    struct Case {
        const char *pchBits, *pchChannels;
        size_t cbFile;
        int64_t i64Samples;
    };
    // For 24-bit stereo a frame is 6 bytes, so 13 bytes hold 2 frames and 1 byte is left over. For
    // 16-bit stereo 3 bytes are less than one frame of 4, so the length is 0.
    for (const Case &c : std::vector<Case>{{"16", "2", 3, 0},
                                           {"8", "1", 7, 7},
                                           {"24", "2", 13, 2},
                                           {"16", "1", 0, 0}}) {
        SCOPED_TRACE(std::string(c.pchBits) + " bits, " + c.pchChannels + " channels, " +
                     std::to_string(c.cbFile) + " bytes");
        std::string strFile = m_Dir.File("data/s.raw");
        std::vector<uint8_t> ab = PatternBytes(c.cbFile, 3);
        WriteBytes(strFile, ab);
        Answer.pchBits = c.pchBits;
        Answer.pchChannels = c.pchChannels;
        VukoChannelSet *pSet = Open(strFile, m_pRawImport);
        ASSERT_NE(pSet, nullptr);
        EXPECT_EQ(pSet->i64Length, c.i64Samples);
        ASSERT_TRUE(Save(pSet, strFile, m_pRawExport));
        // With 24 bits and 2 channels this is 3 * 2 = 6, and the expected contents are cut to 2 *
        // 6 = 12 of the 13 bytes.
        size_t cbFrame = size_t(atoi(c.pchBits) / 8 * atoi(c.pchChannels));
        ab.resize(size_t(c.i64Samples) * cbFrame);
        EXPECT_EQ(ReadBytes(strFile), ab);
        EXPECT_EQ(pSet->i64Length, c.i64Samples);
        EXPECT_TRUE(TakeMessageBoxTexts().empty());
        DeleteChannelSet(pSet);
    }
}

// The queued jobs keep plain pointers to the channel-set. When it is deleted before they run, they
// must be dropped without using it, and the save must clean up after itself.
TEST_F(SaveProtocol, JobsWhoseRecordsWereDeletedAreDropped)
{
    LoadTestPlugins();
    VukoChannelSet *pSet = OpenOriginal(m_Dir.File("data/a.raw"));
    ASSERT_NE(pSet, nullptr);
    HoldWorker();
    char achTemp[4096];
    void *pHandle = nullptr;
    ASSERT_TRUE(QueueSave(pSet, m_Dir.File("data/b.raw"), m_pRawExport, achTemp, sizeof(achTemp),
                          &pHandle));
    auto *pPopup = static_cast<VukoJobPopupAction *>(VukoMalloc(sizeof(VukoJobPopupAction)));
    memset(pPopup, 0, sizeof(*pPopup));
    pPopup->pPlugin = m_pProcessor;
    pPopup->Context.pChannelSet = pSet;
    pPopup->Context.pChannel = pSet->pChannelListHead;
    ASSERT_EQ(VukoWorker_Send(VUKO_JOB_POPUPACTION, sizeof(*pPopup), pPopup), 1);
    // Done while the worker is held, so both jobs are certain to be still in the queue. The save
    // does not count as use of the channel-set here: the deletion succeeds with 0.
    ASSERT_EQ(DeleteChannelSet(pSet), 0);
    ReleaseWorker();
    VukoWorker_WaitForQueuedJobs();

    EXPECT_EQ(access(m_Dir.File("data/b.raw").c_str(), F_OK), -1);
    // The temporary file was created when the save was queued, so dropping the job has to remove
    // it as well.
    EXPECT_EQ(access(achTemp, F_OK), -1);
    EXPECT_EQ(TestPluginCount(m_pProcessor, "action"), 0);

    /* With a listed context the action runs. */
    VukoChannelSet *pOther = Open(m_Dir.File("data/a.raw"), m_pRawImport);
    ASSERT_NE(pOther, nullptr);
    pPopup = static_cast<VukoJobPopupAction *>(VukoMalloc(sizeof(VukoJobPopupAction)));
    memset(pPopup, 0, sizeof(*pPopup));
    pPopup->pPlugin = m_pProcessor;
    pPopup->Context.pChannelSet = pOther;
    ASSERT_EQ(VukoWorker_Send(VUKO_JOB_POPUPACTION, sizeof(*pPopup), pPopup), 1);
    VukoWorker_WaitForQueuedJobs();
    // The same plugin and job kind now count one, so the 0 above came from the deleted channel-set
    // and not from an action that never runs.
    EXPECT_EQ(TestPluginCount(m_pProcessor, "action"), 1);
}

TEST_F(SaveProtocol, QuitDiscardsQueuedOpenPopupAndSaveJobs)
{
    LoadTestPlugins();
    VukoChannelSet *pSet = OpenOriginal(m_Dir.File("data/a.raw"));
    ASSERT_NE(pSet, nullptr);
    size_t iListed = ListedChannelSets().size();
    HoldWorker();
    QueueOpen(m_Dir.File("data/a.raw"), m_pRawImport);
    char achTemp[4096];
    void *pHandle = nullptr;
    // Taken as a starting value, because loading or earlier use may already have counted; the
    // check below looks at the difference.
    int32_t iClosesBefore = TestPluginCount(m_pFailExport, "exportclose");
    ASSERT_TRUE(QueueSave(pSet, m_Dir.File("data/b.raw"), m_pFailExport, achTemp,
                          sizeof(achTemp), &pHandle));
    // Shows that the temporary file exists while the job waits. Without this, finding it gone at
    // the end would prove nothing.
    ASSERT_EQ(access(achTemp, F_OK), 0);
    auto *pPopup = static_cast<VukoJobPopupAction *>(VukoMalloc(sizeof(VukoJobPopupAction)));
    memset(pPopup, 0, sizeof(*pPopup));
    pPopup->pPlugin = m_pProcessor;
    ASSERT_EQ(VukoWorker_Send(VUKO_JOB_POPUPACTION, sizeof(*pPopup), pPopup), 1);

    // Discarding begins while the worker is still held. The other way round, the released worker
    // could take the next job before it knew that it should drop it.
    VukoWorker_BeginDiscarding();
    ReleaseWorker();
    VukoWorker_DiscardQueuedJobs();

    EXPECT_EQ(iRenderJobs, 1);
    EXPECT_EQ(ListedChannelSets().size(), iListed);
    EXPECT_EQ(iDialogsShown, 1); /* the first open only */
    // A dropped save must still close its export handle, exactly once, although nothing was ever
    // written through it.
    EXPECT_EQ(TestPluginCount(m_pFailExport, "exportclose"), iClosesBefore + 1);
    EXPECT_EQ(TestPluginCount(m_pFailExport, "write"), 0);
    EXPECT_EQ(access(achTemp, F_OK), -1);
    EXPECT_EQ(access(m_Dir.File("data/b.raw").c_str(), F_OK), -1);
    EXPECT_EQ(TestPluginCount(m_pProcessor, "action"), 0);
}

/* Unnamed where the file system allows it, named otherwise
 * (VUKO_NO_O_TMPFILE=1), always in the directory of the file it replaces,
 * private until it replaces it. */
TEST_F(SaveProtocol, TemporaryFileLiesBesideTheFileItReplaces)
{
    ASSERT_EQ(mkdir(m_Dir.File("other").c_str(), 0755), 0);
    WriteBytes(m_Dir.File("other/real.raw"), {1});
    // A mode different from 0600, so the check below shows that the temporary file does not take
    // over the rights of the target.
    chmod(m_Dir.File("other/real.raw").c_str(), 0640);
    ASSERT_EQ(symlink(m_Dir.File("other/real.raw").c_str(), m_Dir.File("data/link.raw").c_str()), 0);
    char achCwd[4096];
    ASSERT_TRUE(getcwd(achCwd, sizeof(achCwd)));
    // Lets the target "bare.raw", which has no directory part, mean the data directory. The
    // working directory belongs to the whole process, so the old one is kept and set again below.
    ASSERT_EQ(chdir(m_Dir.File("data").c_str()), 0);
    struct Case {
        std::string strTarget, strDir;
    };
    // The unnamed way comes first, since the variable, once set, stays on until the loop has
    // ended.
    for (bool bNamed : {false, true}) {
        if (bNamed)
            setenv("VUKO_NO_O_TMPFILE", "1", 1);
        // For the link the temporary file belongs in "other", beside the real file: a rename can't
        // cross file systems, and the link may point to another one.
        for (const Case &c : std::vector<Case>{{m_Dir.File("data/new.raw"), m_Dir.File("data")},
                                               {"bare.raw", m_Dir.File("data")},
                                               {m_Dir.File("data/link.raw"), m_Dir.File("other")}}) {
            SCOPED_TRACE(c.strTarget + (bNamed ? " (named)" : " (unnamed)"));
            char achFirst[4096], achSecond[4096];
            // Two for the same target at the same time must not share a file, as two saves could
            // be waiting together.
            ASSERT_EQ(VukoSafeSave_CreateTempFile(c.strTarget.c_str(), achFirst, sizeof(achFirst)), 1);
            ASSERT_EQ(VukoSafeSave_CreateTempFile(c.strTarget.c_str(), achSecond, sizeof(achSecond)), 1);
            EXPECT_STRNE(achFirst, achSecond);
            std::string strFirst = achFirst;
            struct stat st;
            ASSERT_EQ(stat(strFirst.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            if (bNamed) {
                // For a target without a directory the name may be relative to the working
                // directory, so it is completed before the comparison.
                std::string strFull = strFirst[0] == '/' ? strFirst : m_Dir.File("data/" + strFirst);
                // rfind() with position 0 looks only at the start of the text, so this means that
                // strFull begins with the directory and the prefix.
                EXPECT_EQ(strFull.rfind(c.strDir + "/VukoTemp.", 0), 0u) << strFull;
            } else {
                /* No name at all: the kernel shows where it lies. */
                EXPECT_EQ(strFirst.rfind("/proc/self/fd/", 0), 0u) << strFirst;
                // stat() follows the descriptor link to the open file itself, whose link count is
                // 0 because no directory names it.
                EXPECT_EQ(st.st_nlink, 0u);
                char achWhere[4096] = {};
                // readlink() doesn't end the text with a zero; the cleared buffer and the byte
                // held back do.
                ASSERT_GT(readlink(strFirst.c_str(), achWhere, sizeof(achWhere) - 1), 0);
                // For a file opened without a name Linux shows the directory, then # and a number,
                // so the directory can be checked although there is no entry in it.
                EXPECT_EQ(std::string(achWhere).rfind(c.strDir + "/#", 0), 0u) << achWhere;
            }
            VukoSafeSave_DropTempFile(achFirst);
            VukoSafeSave_DropTempFile(achSecond);
            EXPECT_TRUE(TempFiles(c.strDir).empty());
        }
    }
    unsetenv("VUKO_NO_O_TMPFILE");
    ASSERT_EQ(chdir(achCwd), 0);
    // A missing directory gives 0 and no file. The small buffer is enough because no name has to
    // be returned.
    char achTemp[64];
    EXPECT_EQ(VukoSafeSave_CreateTempFile(m_Dir.File("no/such/dir.raw").c_str(), achTemp,
                                          sizeof(achTemp)),
              0);
}

TEST_F(SaveProtocol, SaveThroughALinkedNameReplacesTheFileBehindIt)
{
    std::string strReal = m_Dir.File("data/real.raw");
    // The link and its file lie in different directories, so a temporary file left in either one
    // is noticed by the two checks at the end.
    std::string strLink = m_Dir.File("link.raw");
    WriteBytes(strReal, m_abOriginal);
    ASSERT_EQ(symlink(strReal.c_str(), strLink.c_str()), 0);
    VukoChannelSet *pSet = Open(strLink, m_pRawImport);
    ASSERT_NE(pSet, nullptr);
    Edit(pSet);
    ASSERT_TRUE(Save(pSet, strLink, m_pRawExport));
    struct stat st;
    // lstat() looks at the link itself. A save that replaced the name it was given would have put
    // a regular file here and left real.raw old.
    ASSERT_EQ(lstat(strLink.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadBytes(strReal), Edited(m_abOriginal));
    EXPECT_EQ(pSet->bModified, 0);
    EXPECT_TRUE(OnlyFileChunks(pSet));
    EXPECT_TRUE(TempFiles(m_Dir.File("data")).empty());
    EXPECT_TRUE(TempFiles(m_Dir.Path()).empty());
    EXPECT_TRUE(TakeMessageBoxTexts().empty());
}

/* A sparse 4 GiB file: samples beyond 2 GiB come from the right place, and
 * opening allocates no more than the cache plus 64 KiB. */
TEST_F(SaveProtocol, HugeFileOpensSmallAndReadsBeyond2GiB)
{
    const int64_t i64Size = 4LL << 30;
    // Frame 805306379, at byte 3 GiB + 44. That is more than a signed 32-bit offset can hold, so a
    // position cut to 32 bits would read from somewhere else.
    const int64_t i64Frame = (3LL << 30) / 4 + 11; /* 16-bit stereo frame past 3 GiB */
    std::string strFile = m_Dir.File("data/huge.raw");
    int fd = open(strFile.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Only the length is set, so the file takes hardly any disk space and reads as zeros
    // everywhere but in the one frame written below.
    ASSERT_EQ(ftruncate(fd, i64Size), 0);
    const uint8_t abFrame[4] = {0x34, 0x12, 0x78, 0x56};
    ASSERT_EQ(pwrite(fd, abFrame, 4, i64Frame * 4), 4);
    close(fd);

    int64_t i64Before = VukoMemory_QueryCurrentTotal();
    VukoChannelSet *pSet = Open(strFile, m_pRawImport);
    ASSERT_NE(pSet, nullptr);
    int64_t i64Accounted = VukoMemory_QueryCurrentTotal() - i64Before;
    // One factor is widened to 64 bits before the multiplication, so the limit itself can't
    // overflow.
    EXPECT_LE(i64Accounted, int64_t(pSet->Cache.uiCachePageSize) * pSet->Cache.uiNumOfCachePages +
                                65536);
    EXPECT_EQ(pSet->i64Length, i64Size / 4);
    // The left channel starts at the marked frame and the right one a frame before it. With zeros
    // on the other side, a position wrong by one frame shows in either direction.
    EXPECT_EQ(Samples(pSet, 0, i64Frame, 2), (std::vector<VukoSample>{0x12340000, 0}));
    EXPECT_EQ(Samples(pSet, 1, i64Frame - 1, 2), (std::vector<VukoSample>{0, 0x56780000}));
    // Two samples are asked for at the last position of 1073741824, and only one exists.
    EXPECT_EQ(Samples(pSet, 1, i64Size / 4 - 1, 2).size(), 1u);
}

/* A separate vuko-job process saving over its own file is killed while the
 * export plugin is in the middle of writing. */
TEST(SaveKilled, TargetStaysWhole)
{
    // No fixture here: the save runs in another process, since a kill in this one would end the
    // test program.
    TempDir Dir;
    std::string strJob = std::string(VUKO_BUILD_DIR) + "/vuko-job";
    ASSERT_EQ(access(strJob.c_str(), X_OK), 0) << strJob;
    /* A copy of the runner with its own Plugins folder beside it. */
    std::string strBin = Dir.File("bin");
    CopyLibraries(strBin, {{strJob, "vuko-job"}});
    // The copy must be executable whatever rights copying gave it.
    chmod((strBin + "/vuko-job").c_str(), 0755);
    CopyLibraries(strBin + "/Plugins", {{RealPluginPath("imp_raw"), "imp_raw.so"},
                                        {TestPluginPath("tp_failexp"), "failexp.so"}});
    std::string strTarget = Dir.File("a.raw");
    std::vector<uint8_t> abOriginal = PatternBytes(1 << 20, 11);
    WriteBytes(strTarget, abOriginal);
    std::string strMarker = Dir.File("marker");

    /* Everything the child needs is made before the fork: it only execs. */
    std::string strExe = strBin + "/vuko-job";
    // The same path as source and target, so the process is reading the very file that it is about
    // to replace.
    std::vector<std::string> aArgs = {strExe, "convert", strTarget, strTarget, "--export",
                                      "Failing export", "--raw", "44100,16,2,signed"};
    // The child gets this list as its whole environment. The plugin is told to stop in round 3 and
    // to create the marker file, which is the signal that the parent waits for.
    std::vector<std::string> aEnv = {"VUKO_TEST_BLOCK_ROUND=3",
                                     "VUKO_TEST_BLOCK_MARKER=" + strMarker,
                                     "QT_QPA_PLATFORM=offscreen",
                                     "VUKO_CONFIG_DIR=" + Dir.File("config")};
    for (const char *pchKeep : {"PATH", "HOME", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
        if (getenv(pchKeep))
            aEnv.push_back(std::string(pchKeep) + "=" + getenv(pchKeep));
    // Holds pointers into the strings of aArgs and aEnv, so neither list may change from here
    // until the exec. Both arrays have to end with a null pointer.
    std::vector<char *> apArgs, apEnv;
    for (std::string &str : aArgs)
        apArgs.push_back(str.data());
    apArgs.push_back(nullptr);
    for (std::string &str : aEnv)
        apEnv.push_back(str.data());
    apEnv.push_back(nullptr);
    // Earlier tests may have left threads running in this process. The child has only the forking
    // thread and could hang on a lock held by another, so it allocates nothing before the exec.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execve(apArgs[0], apArgs.data(), apEnv.data());
        // Reached only when the exec failed. _exit() skips the exit handlers and buffered output
        // that the child has inherited from the test program.
        _exit(127);
    }
    /* Until the plugin has written two rounds and stopped in the third. */
    int iStatus = 0;
    bool bExited = false;
    // Looks for the marker every 10 ms. The child is polled as well, because one that ended early
    // would never create the marker and the loop would not stop.
    while (access(strMarker.c_str(), F_OK) != 0) {
        if (waitpid(pid, &iStatus, WNOHANG) == pid) {
            bExited = true;
            break;
        }
        usleep(10000);
    }
    ASSERT_FALSE(bExited) << "vuko-job ended before the save was under way, status " << iStatus;
    // SIGKILL can't be caught, so the process has no chance to clean up or to finish the save. The
    // wait after it makes sure that it is gone before the files are looked at.
    kill(pid, SIGKILL);
    waitpid(pid, &iStatus, 0);

    EXPECT_EQ(ReadBytes(strTarget), abOriginal);
    /* The half-written temporary file had no name: nothing is left. */
    EXPECT_TRUE(FilesStartingWith(Dir.Path(), "VukoTemp.").empty());
}

/* The job runner as a user runs it, with the build's plugins. */
TEST(VukoJobRunner, ReportsAndFailsWithTheErrorText)
{
    TempDir Dir;
    std::string strJob = std::string(VUKO_BUILD_DIR) + "/vuko-job";
    std::string strIn = Dir.File("in.raw");
    // 48000 frames of 6 bytes, 288000 bytes in all, so "info" must report 48000 samples.
    std::vector<uint8_t> ab = PatternBytes(48000 * 3 * 2, 5); /* 1 s of 24-bit stereo */
    WriteBytes(strIn, ab);
    // Runs vuko-job through the shell and returns its exit code, or -1 when the shell didn't end
    // normally. Both outputs go to files that each run overwrites. The paths are put in without
    // quotes, so they must not contain spaces.
    auto Run = [&](const std::string &strArgs, std::string *pstrOut, std::string *pstrErr) {
        std::string strCmd = "VUKO_CONFIG_DIR=" + Dir.File("config") + " QT_QPA_PLATFORM=offscreen " +
                             strJob + " " + strArgs + " >" + Dir.File("out") + " 2>" + Dir.File("err");
        int iStatus = system(strCmd.c_str());
        std::vector<uint8_t> abOut = ReadBytes(Dir.File("out")), abErr = ReadBytes(Dir.File("err"));
        pstrOut->assign(abOut.begin(), abOut.end());
        pstrErr->assign(abErr.begin(), abErr.end());
        return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
    };
    std::string strOut, strErr;
    ASSERT_EQ(Run("info " + strIn + " --raw 48000,24,2,signed", &strOut, &strErr), 0) << strErr;
    for (const char *pchLine : {"plugin: RAW Import plugin\n", "channels: 2\n", "frequency: 48000\n",
                                "bits: 24\n", "signed: yes\n", "length: 48000 samples\n",
                                "key: FourCC = RAW\n"})
        EXPECT_NE(strOut.find(pchLine), std::string::npos) << pchLine << strOut;

    ASSERT_EQ(Run("convert " + strIn + " " + Dir.File("copy.raw") + " --raw 48000,24,2,signed",
                  &strOut, &strErr),
              0)
        << strErr;
    // Import and export use the same format, so the copy must equal the input in every byte.
    EXPECT_EQ(ReadBytes(Dir.File("copy.raw")), ab);

    // Exit code 1 stands for a job that failed, with the text a user would have seen in a message
    // box on the error output.
    EXPECT_EQ(Run("convert " + strIn + " " + Dir.File("no/such/out.raw"), &strOut, &strErr), 1);
    EXPECT_NE(strErr.find("Could not create file!"), std::string::npos) << strErr;
    EXPECT_EQ(Run("info " + strIn + " --raw 99,16,2,signed", &strOut, &strErr), 1);
    EXPECT_NE(strErr.find("Invalid settings!"), std::string::npos) << strErr;
    // Without a file the command line itself is wrong, which has its own code, 2, so that a script
    // can tell it from a failed job.
    EXPECT_EQ(Run("info", &strOut, &strErr), 2);
}

} // namespace
