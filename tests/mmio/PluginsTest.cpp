/* imp_mmio and exp_mmio through the built libraries, loaded by the registry
 * beside the raw and Ogg plugins: round trips through the worker's open
 * and save jobs with the automatic choices, the length search of a damaged
 * header, temp-close and re-open, the writability check, the PCM header,
 * bad input, results of writing and closing, and the job runner. */
#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "HostTestSupport.h"
#include "MMIOTestFiles.h"
#include "VukoChannelSets.h"
#include "VukoHelpers.h"
#include "VukoKeys.h"
#include "VukoMMIO.h"
#include "VukoMemory.h"
#include "VukoPlugins.h"
#include "VukoSafeSave.h"
#include "VukoWorker.h"

namespace {

// These strings are the registry's lookup keys in SetUp and are also compared with achName when an
// automatic choice is checked, so they must match the plugins' own names exactly.
constexpr const char *kImportName = "MMIO Import plugin";
constexpr const char *kExportName = "MMIO Export plugin";

// Walks the linked list from its head. The post-decrement makes index 0 return the head itself,
// and an index past the end gives a null pointer instead of running off the list.
VukoChannel *ChannelAt(VukoChannelSet *pSet, int iIndex)
{
    VukoChannel *p = pSet->pChannelListHead;
    while (p && iIndex--)
        p = p->pNext;
    return p;
}

/* Every sample of a channel-set, interleaved. */
std::vector<int32_t> AllSamples(VukoChannelSet *pSet)
{
    // Each channel is read on its own into one reused buffer and then spread into the interleaved
    // result, so that the result can be compared directly with TestSamples() and ReadSoundFile().
    // In a stereo set, frame 2 of channel 1 lands at index 2 * 2 + 1 = 5.
    int iChannels = pSet->iNumOfChannels;
    std::vector<int32_t> aAll((size_t)(pSet->i64Length * iChannels));
    std::vector<VukoSample> a((size_t)pSet->i64Length);
    for (int c = 0; c < iChannels; c++) {
        // The copy below runs to i64Read and not to the length, so a short read fails the
        // expectation and leaves zeros in the result rather than samples left over from the
        // channel before.
        int64_t i64Read = 0;
        EXPECT_EQ(ReadSamples(ChannelAt(pSet, c), 0, pSet->i64Length, a.data(), &i64Read), 0);
        EXPECT_EQ(i64Read, pSet->i64Length);
        for (int64_t i = 0; i < i64Read; i++)
            aAll[(size_t)(i * iChannels + c)] = a[(size_t)i];
    }
    return aAll;
}

std::string FirstFourCC(VukoKeyList **ppKeys)
{
    char ach[64];
    return GetKey(ppKeys, "FourCC", 0, ach, sizeof ach) == 0 ? ach : "<none>";
}

bool Contains(const std::string &strLog, const std::string &strLine)
{
    return strLog.find(strLine) != std::string::npos;
}

/* A 16-bit stereo WAV holding i64Holds bytes of samples whose header says
 * it holds i64Claims. */
void MakeDamagedWav(const std::string &strPath, int64_t i64Holds, int64_t i64Claims)
{
    // One frame of 16-bit stereo takes 4 bytes, so i64Holds should be a multiple of 4: 1000 bytes
    // make 250 frames. The fatal assertions in this helper leave only the helper; the calling test
    // goes on.
    ASSERT_TRUE(WriteSoundFile(strPath, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100,
                               i64Holds / 4, 16));
    int64_t i64Data = FindRiffChunk(strPath, "data");
    ASSERT_GT(i64Data, 0);
    // The chunk's size field follows its four-byte name, hence the offset of 4. The samples
    // themselves are not touched.
    PatchLe32(strPath, i64Data + 4, (uint32_t)i64Claims);
    // The RIFF size at byte 4 counts what follows the first 8 bytes. The file would end at i64Data
    // + 8 + i64Claims, so the field gets i64Data + i64Claims, and both sizes tell the same untrue
    // story.
    PatchLe32(strPath, 4, (uint32_t)(i64Data + i64Claims));
}

// Shared ground for the tests: a temporary directory with its own configuration and plugin folder,
// a running engine, and the two plugins under test. The tests either call the plugin slots
// directly or go through Open() and Save(), which take the host's way with its automatic choices.
class MMIOPlugins : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The configuration directory is set before the plugins are loaded, so that whatever they
        // read or write there stays inside the test's own directory.
        setenv("VUKO_CONFIG_DIR", m_Dir.File("config").c_str(), 1);
        EnsureQtApplication();
        // From here on message boxes are recorded and answered with Yes, so that no test waits for
        // a user and each can ask afterwards what was shown.
        RecordMessageBoxes(VUKO_MBID_YES);
        /* The real neighbours, so that the automatic choices meet them. */
        std::vector<std::pair<std::string, std::string>> aLibraries;
        // A library that cannot be read is left out, so the tests still run where a neighbour such
        // as the Ogg pair was not built. If one of the MMIO pair is absent, the assertion at the
        // end of SetUp stops the test instead.
        for (const char *pchName :
             {"imp_mmio", "exp_mmio", "imp_raw", "exp_raw", "imp_ogg", "exp_ogg"})
            if (access(RealPluginPath(pchName).c_str(), R_OK) == 0)
                aLibraries.push_back({RealPluginPath(pchName), std::string(pchName) + ".so"});
        CopyLibraries(m_Dir.File("Plugins"), aLibraries);
        VukoPlugins_LoadAllFrom(m_Dir.File("Plugins").c_str(), nullptr);
        m_pImport = VukoPlugins_FindByName(kImportName);
        m_pExport = VukoPlugins_FindByName(kExportName);
        // A fatal failure here keeps the test body from running, so the tests may use both
        // pointers without checking them.
        ASSERT_TRUE(m_pImport && m_pExport);
    }
    // Jobs still queued may use channel-sets, plugins and files, so they have to finish before the
    // fixture's members are destroyed.
    void TearDown() override { VukoWorker_WaitForQueuedJobs(); }

    const VukoImportSlots &Import() const { return m_pImport->TypeSpecific.Import; }
    const VukoExportSlots &Export() const { return m_pExport->TypeSpecific.Export; }

    // The format keys are the caller's to free, so they go first, while the handle is still valid;
    // after fnClose the handle must not be touched. Suits a handle whose file is already gone too,
    // since closing it still answers 1.
    void CloseImport(VukoOpenHandle *pHandle)
    {
        DeleteAllKeys(&pHandle->pFormatKeys);
        EXPECT_EQ(Import().fnClose(pHandle), 1);
    }

    /* Open job 1 with the automatic choice; the new channel-set. */
    VukoChannelSet *Open(const std::string &strFile) { return OpenThroughWorker(strFile, nullptr); }

    /* Save as the menus start it, with the automatically chosen export. */
    VukoPluginDesc *Save(VukoChannelSet *pSet, const std::string &strTarget)
    {
        // The export is chosen from the channel-set's format and keys; the extension of the target
        // plays no part in the choice. A null result means that no plugin was found or that the
        // save could not begin.
        VukoExportFormat Format;
        VukoExportFormatFromChannelSet(pSet, &Format);
        VukoPluginDesc *pExport = VukoPlugins_ChooseExportPlugin(&Format);
        if (!pExport)
            return nullptr;
        char achTemp[4096];
        void *pHandle = nullptr;
        // Begin fills in the temporary path and the export handle, and Queue needs both, so the
        // two calls belong together in this order.
        if (!VukoSafeSave_Begin(nullptr, pSet, strTarget.c_str(), pExport, achTemp,
                                sizeof achTemp, &pHandle))
            return nullptr;
        EXPECT_EQ(VukoSafeSave_Queue(pSet, pExport, pHandle, achTemp, strTarget.c_str(),
                                     nullptr),
                  1);
        // Queueing only hands the job over. Waiting here lets callers look at the target file at
        // once, but the returned plugin says nothing of the job's success: callers judge that by
        // the file, the log or the message boxes.
        VukoWorker_WaitForQueuedJobs();
        return pExport;
    }

    /* An export format that carries only the given "FourCC" (none for NULL). */
    struct FormatWithKey {
        // The default is a 16-bit stereo format at 44100 Hz, one frame being 4 bytes; tests
        // overwrite single fields. The struct owns its key list, so it must not be copied: both
        // copies would free the same list.
        VukoExportFormat Format = {44100, 16, 1, 2, nullptr};
        explicit FormatWithKey(const char *pchFourCC)
        {
            if (pchFourCC)
                AddKey(&Format.pFormatKeys, "FourCC", pchFourCC);
        }
        ~FormatWithKey() { DeleteAllKeys(&Format.pFormatKeys); }
    };

    // Members are destroyed in reverse order, so the engine goes down before the directory that
    // holds its files.
    TempDir m_Dir;
    HostEngine m_Engine{true};
    VukoPluginDesc *m_pImport = nullptr;
    VukoPluginDesc *m_pExport = nullptr;
};

TEST_F(MMIOPlugins, DescriptorsVersionsAndAboutBoxes)
{
    EXPECT_EQ(m_pImport->iPluginType, VUKO_PLUGIN_TYPE_IMPORT);
    EXPECT_EQ(m_pImport->iPluginImportance, 50);
    EXPECT_EQ(m_pExport->iPluginType, VUKO_PLUGIN_TYPE_EXPORT);
    EXPECT_EQ(m_pExport->iPluginImportance, 50);
    for (VukoPluginDesc *p : {m_pImport, m_pExport}) {
        EXPECT_EQ(p->fnConfigurePlugin, nullptr);
        EXPECT_EQ(p->fnPrepareForShutdown, nullptr);
        EXPECT_NE(p->fnUninitialize, nullptr);
    }

    // One call of the plugin's entry point: how far the passed descriptor size is off, the host
    // version, and whether the plugin should accept.
    struct Case {
        VukoPluginDesc *pPlugin;
        int32_t iSizeDelta, iMajor, iMinor, iExpected;
    };
    // The size must match exactly, one byte more or less is refused. The oldest accepted host is
    // 0.69 for the import and 0.70 for the export. Version 1.0 has minor 0 and still passes, which
    // shows that the major number is weighed before the minor one.
    for (const Case &c : std::vector<Case>{{m_pImport, 0, 0, 72, 1},
                                           {m_pImport, -1, 0, 72, 0},
                                           {m_pImport, 1, 0, 72, 0},
                                           {m_pImport, 0, 0, 68, 0},
                                           {m_pImport, 0, 0, 69, 1},
                                           {m_pImport, 0, 1, 0, 1},
                                           {m_pExport, 0, 0, 69, 0},
                                           {m_pExport, 0, 0, 70, 1},
                                           {m_pExport, 0, 1, 0, 1}})
        EXPECT_EQ(CallPluginEntry(c.pPlugin, c.iSizeDelta, c.iMajor, c.iMinor), c.iExpected)
            << c.pPlugin->achName << " size " << c.iSizeDelta << " v" << c.iMajor << "."
            << c.iMinor;
    void *pfn = nullptr;
    // The entry point is fetched by hand here to pass a null descriptor together with a correct
    // size and version, so that the null pointer alone is the reason for the refusal.
    ASSERT_EQ(VukoQueryProcAddr(m_pImport->hmodDLL, VUKO_PLUGIN_ENTRY_NAME, &pfn), 0);
    EXPECT_EQ(reinterpret_cast<PFNVUKOGETPLUGININFO>(pfn)(sizeof(VukoPluginDesc), nullptr, 0, 72),
              0);
    EXPECT_EQ(m_pImport->fnInitialize(nullptr, nullptr), 0);

    // Drops boxes recorded earlier, so that the count of two below covers just the two About
    // calls.
    TakeMessageBoxes();
    m_pImport->fnAboutPlugin(nullptr);
    m_pExport->fnAboutPlugin(nullptr);
    std::vector<RecordedBox> aBoxes = TakeMessageBoxes();
    ASSERT_EQ(aBoxes.size(), 2u);
    struct About {
        const char *pchCaption, *pchFirstLine, *pchVerb;
    };
    const About aAbout[] = {{"About MMIO Import plugin", "MMIO Import plugin v1.0 for Vuko", "decode"},
                            {"About MMIO Export plugin", "MMIO Export plugin v1.0 for Vuko", "encode"}};
    for (int i = 0; i < 2; i++) {
        const std::string &strText = aBoxes[i].strText;
        EXPECT_EQ(aBoxes[i].strCaption, aAbout[i].pchCaption);
        // rfind with start position 0 can match only at the beginning, so this is a "starts with"
        // test. It stops at the label because the date after it changes with each build.
        EXPECT_EQ(strText.rfind(std::string(aAbout[i].pchFirstLine) + "\n\nCompilation date: ", 0),
                  0u)
            << strText;
        EXPECT_TRUE(Contains(strText, std::string("\n\nThis plugin uses the installed format "
                                                  "libraries (libsndfile) to ") +
                                          aAbout[i].pchVerb + " files."))
            << strText;
        EXPECT_FALSE(Contains(strText, "OS/2"));
        EXPECT_EQ(aBoxes[i].flStyle, (uint32_t)(VUKO_MB_OK | VUKO_MB_INFORMATION | VUKO_MB_MOVEABLE));
    }
}

/* Open, edit, save back through the automatic choice (which reaches the
 * MMIO export by the "FourCC" key), and the file keeps its format. */
TEST_F(MMIOPlugins, RoundTripsKeepFormatAndSamples)
{
    // The expected "FourCC" texts are padded with blanks to four characters, as in "AU  " and "CAF
    // "; the comparison includes these blanks.
    struct Case {
        const char *pchName;
        int iFormat;
        int iChannels;
        int iBits;
        const char *pchFourCC;
    };
    const int64_t iFrames = 70000; /* more than one cache page */
    for (const Case &c : std::vector<Case>{
             {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2, 8, "WAVE"},
             {"s16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 16, "WAVE"},
             {"s24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 3, 24, "WAVE"},
             {"s32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 1, 32, "WAVE"},
             {"s16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 16, "AIFF"},
             {"s24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 2, 24, "AIFF"},
             {"s16.au", SF_FORMAT_AU | SF_FORMAT_PCM_16, 2, 16, "AU  "},
             {"s16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 16, "FLAC"},
             {"s24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1, 24, "FLAC"},
             {"s16.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 2, 16, "CAF "},
             {"s24.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_24, 2, 24, "CAF "}}) {
        SCOPED_TRACE(c.pchName);
        std::string strPath = m_Dir.File(c.pchName);
        ASSERT_TRUE(WriteSoundFile(strPath, c.iFormat, c.iChannels, 48000, iFrames, c.iBits));
        // Asked separately before the open, so that a wrong automatic choice shows up as such and
        // not merely as a wrong result later.
        EXPECT_EQ(VukoPlugins_ChooseImportPlugin(strPath.c_str()), m_pImport);
        VukoChannelSet *pSet = Open(strPath);
        ASSERT_NE(pSet, nullptr);
        EXPECT_EQ(pSet->pImportPlugin, m_pImport);
        EXPECT_EQ(FirstFourCC(&pSet->pFormatKeys), c.pchFourCC);
        EXPECT_EQ(pSet->Format.iFrequency, 48000);
        EXPECT_EQ(pSet->Format.iBits, c.iBits);
        // The 8-bit samples are handed over unsigned and the wider ones signed, the convention of
        // WAV files.
        EXPECT_EQ(pSet->Format.iIsSigned, c.iBits == 8 ? 0 : 1);
        EXPECT_EQ(pSet->iNumOfChannels, c.iChannels);
        EXPECT_EQ(pSet->i64Length, iFrames);
        // TestSamples() yields what WriteSoundFile() put into the file, interleaved, so one vector
        // serves as the expectation before the edit, after the save and after the re-open.
        std::vector<int32_t> aExpected = TestSamples(c.iChannels, iFrames, c.iBits);
        ASSERT_EQ(AllSamples(pSet), aExpected);

        /* an edit in the last channel, so that the save writes memory too */
        std::vector<VukoSample> aEdit = {TestSample(1, 9, c.iBits), TestSample(2, 9, c.iBits)};
        int64_t i64Written = 0;
        // The edit replaces two samples at frames 500 and 501 of the last channel. The rest of the
        // channel-set still comes from the file, so the save has to join edited and unedited
        // stretches.
        ASSERT_EQ(WriteSamples(ChannelAt(pSet, c.iChannels - 1), 500, 2, aEdit.data(),
                               &i64Written),
                  0);
        // The same edit in the interleaved expectation: for stereo it changes the indexes 1001 and
        // 1003, for three channels 1502 and 1505, for mono 500 and 501.
        for (int k = 0; k < 2; k++)
            aExpected[(size_t)((500 + k) * c.iChannels + c.iChannels - 1)] = aEdit[k];

        // The target is the very file the channel-set is reading from, which makes the save
        // release that file, replace it and open it again.
        EXPECT_EQ(Save(pSet, strPath), m_pExport);
        EXPECT_TRUE(TakeMessageBoxTexts().empty());
        EXPECT_EQ(pSet->bModified, 0);
        int iSavedFormat = 0;
        // The file is read back without the plugins, so an error that import and export have in
        // common cannot cancel itself out.
        EXPECT_EQ(ReadSoundFile(strPath, &iSavedFormat), aExpected);
        EXPECT_EQ(iSavedFormat, c.iFormat); /* the same container and width */
        /* the channel-set now reads the saved file through a re-opened handle */
        EXPECT_EQ(pSet->pOpenHandle->bTempClosed, 0);
        EXPECT_EQ(FirstFourCC(&pSet->pFormatKeys), c.pchFourCC);
        EXPECT_EQ(AllSamples(pSet), aExpected);
        EXPECT_EQ(DeleteChannelSet(pSet), 0);
    }
}

/* A header that claims more than the file holds: the real open finds the
 * length by the downward steps and the search (also below 1 MiB); the test
 * open takes the header's word. */
TEST_F(MMIOPlugins, DamagedHeaderLengthIsSearched)
{
    // The bytes really present, the bytes claimed by the header, and the positions the real open
    // should log while it steps down.
    struct Case {
        int64_t i64Holds, i64Claims;
        std::vector<std::string> aTrying;
    };
    // The steps go down by 1 MiB from the claim until a position can be reached. A claim of 10 MiB
    // with 3.5 MiB present gives 9, 8, 7, 6, 5, 4 and then 3 MiB, which succeeds. A step that
    // would fall below zero becomes 0: 1572864 leads to 524288, still beyond the 262144 bytes
    // held, and then to 0.
    for (const Case &c : std::vector<Case>{
             {3670016, 10485760,
              {"9437184", "8388608", "7340032", "6291456", "5242880", "4194304", "3145728"}},
             {262144, 1572864, {"524288", "0"}},
             {1000, 4000, {"0"}}}) {
        SCOPED_TRACE(std::to_string(c.i64Holds) + " of " + std::to_string(c.i64Claims));
        std::string strPath = m_Dir.File("damaged.wav");
        MakeDamagedWav(strPath, c.i64Holds, c.i64Claims);
        std::vector<uint8_t> abBefore = ReadBytes(strPath);

        StdoutCapture TestCapture;
        // The test open comes first on the same file: it must report the claimed size and log no
        // trial position, so that probing a file stays cheap.
        VukoOpenHandle *pHandle = Import().fnOpen(strPath.c_str(), VUKO_OPEN_TEST, nullptr);
        std::string strLog = TestCapture.Finish();
        ASSERT_NE(pHandle, nullptr);
        EXPECT_TRUE(Contains(strLog, "[mmioOpen] : PCM size is " + std::to_string(c.i64Claims) +
                                         " bytes\n"));
        EXPECT_FALSE(Contains(strLog, "Trying"));
        CloseImport(pHandle);

        StdoutCapture Capture;
        pHandle = Import().fnOpen(strPath.c_str(), VUKO_OPEN_REAL, nullptr);
        strLog = Capture.Finish();
        ASSERT_NE(pHandle, nullptr) << strLog;
        EXPECT_TRUE(Contains(strLog, "[mmioOpen] : Audio length in bytes from header: " +
                                         std::to_string(c.i64Claims) + "\n"));
        EXPECT_TRUE(Contains(strLog, "             Reported PCM size in header seems not to be "
                                     "valid!\n             Using binary search to find the real "
                                     "size.\n"));
        // The lines are joined into one string, so their order is checked too, and that nothing
        // else is logged between them.
        std::string strSteps;
        for (const std::string &strPos : c.aTrying)
            strSteps += "[mmioOpen] : Trying " + strPos + "\n";
        EXPECT_TRUE(Contains(strLog, strSteps)) << strLog;
        // The search starts between the last step, which could be reached, and the full claim, not
        // the step before it: for the first case between 3145728 and 10485760.
        EXPECT_TRUE(Contains(strLog, "[MMIO_internal_FindRealFileSize] : Trying middle of " +
                                         c.aTrying.back() + " and " +
                                         std::to_string(c.i64Claims) + "\n"));
        EXPECT_TRUE(Contains(strLog, "[mmioOpen] : PCM size is " + std::to_string(c.i64Holds) +
                                         " bytes\n"));
        // For this seek, the end is the last byte and not the position after it, so 1000 bytes
        // give 999.
        EXPECT_EQ(Import().fnSeek(pHandle, 0, VUKO_SEEK_END), c.i64Holds - 1);
        /* the last frame is there and the stream ends after it */
        std::vector<uint8_t> abTail(8);
        // Eight bytes are asked for with one frame of 4 left, so a length found too large would
        // show as a longer read and one found too small as a refused seek or a shorter read.
        EXPECT_EQ(Import().fnSeek(pHandle, c.i64Holds - 4, VUKO_SEEK_SET), c.i64Holds - 4);
        EXPECT_EQ(Import().fnRead(pHandle, abTail.data(), 8), 4);
        // The last frame has index i64Holds / 4 - 1, which is 249 for 1000 bytes; its left and
        // right samples are packed to 2 bytes each.
        std::vector<uint8_t> abLast = PackedPcm(
            {TestSample(c.i64Holds / 4 - 1, 0, 16), TestSample(c.i64Holds / 4 - 1, 1, 16)}, 2);
        EXPECT_TRUE(std::equal(abLast.begin(), abLast.end(), abTail.begin()));
        CloseImport(pHandle);
        // Searching the length must not repair or otherwise alter the file.
        EXPECT_EQ(ReadBytes(strPath), abBefore);
    }

    /* A header that gives no size: the end of the stream decides. */
    std::string strPath = m_Dir.File("nosize.wav");
    MakeDamagedWav(strPath, 4000, 0);
    StdoutCapture Capture;
    VukoOpenHandle *pHandle = Import().fnOpen(strPath.c_str(), VUKO_OPEN_REAL, nullptr);
    std::string strLog = Capture.Finish();
    ASSERT_NE(pHandle, nullptr) << strLog;
    EXPECT_TRUE(Contains(strLog, "[mmioOpen] : Header told it's 0 sized, so try to determine size "
                                 "by seeking to end...\n"));
    EXPECT_TRUE(Contains(strLog, "[mmioOpen] : PCM size is 0 bytes\n")); /* libsndfile: empty */
    CloseImport(pHandle);
}

/* A damaged compressed file opens with what can be decoded, says once how
 * much could not be, and saves; damage inside the stream reads as
 * silence, so the save still writes the whole length. */
TEST_F(MMIOPlugins, DamagedFilesOpenWithWhatDecodesAndSave)
{
    // bShorter tells whether the opened length falls below the 23999 frames written, bTold whether
    // the user gets a box about it. The flipped bit changes neither, since the length stays whole.
    struct Case {
        const char *pchWhat;
        size_t cbCut; /* kept of 1000 parts; 0: one byte flipped in the middle */
        bool bShorter, bTold;
    };
    for (const Case &c : std::vector<Case>{{"cut in the middle", 500, true, true},
                                           {"cut inside the first frame", 30, true, true},
                                           {"a bit flipped in a frame", 0, false, false}}) {
        SCOPED_TRACE(c.pchWhat);
        const std::string strPath = m_Dir.File("damaged.flac");
        ASSERT_TRUE(WriteSoundFile(strPath, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 8000, 23999, 16));
        std::vector<uint8_t> abFile = ReadBytes(strPath);
        // The cut keeps a share of the whole file: 30 of 1000 parts would leave 300 bytes of
        // 10000. The other branch flips one bit at three fifths of the file, well inside the coded
        // audio, and keeps the size.
        if (c.cbCut)
            abFile.resize(abFile.size() * c.cbCut / 1000);
        else
            abFile[abFile.size() * 3 / 5] ^= 0x10;
        FILE *pFile = fopen(strPath.c_str(), "wb");
        ASSERT_NE(pFile, nullptr);
        fwrite(abFile.data(), 1, abFile.size(), pFile);
        fclose(pFile);
        // Empties the record, so that the boxes counted below come from this open alone.
        TakeMessageBoxes();

        VukoChannelSet *pSet = Open(strPath);
        ASSERT_NE(pSet, nullptr);
        EXPECT_EQ(pSet->pImportPlugin, m_pImport);
        // For the cut files the exact length depends on where the coded frames end, so the test
        // takes the length it gets and checks that message, saved file and channel-set agree on
        // it.
        const int64_t i64Length = pSet->i64Length;
        if (c.bShorter) {
            EXPECT_LT(i64Length, 23999);
        } else {
            EXPECT_EQ(i64Length, 23999);
        }
        std::vector<RecordedBox> aBoxes = TakeMessageBoxes();
        if (c.bTold) {
            ASSERT_EQ(aBoxes.size(), 1u);
            // The number told is the difference to the full length: if 12000 frames could be
            // decoded, the box must speak of 11999 of 23999.
            EXPECT_TRUE(Contains(aBoxes[0].strText,
                                 "The file is damaged: " + std::to_string(23999 - i64Length) +
                                     " of 23999 samples per channel could not be decoded"))
                << aBoxes[0].strText;
        } else {
            EXPECT_TRUE(aBoxes.empty());
        }
        const std::string strOut = m_Dir.File("saved.wav");
        StdoutCapture Capture;
        ASSERT_NE(Save(pSet, strOut), nullptr);
        const std::string strLog = Capture.Finish();
        EXPECT_FALSE(Contains(strLog, "Error while saving")) << strLog;
        // The file is mono, so the number of samples read back equals the length in frames.
        EXPECT_EQ((int64_t)ReadSoundFile(strOut).size(), i64Length);
        EXPECT_TRUE(TakeMessageBoxes().empty());
        DeleteChannelSet(pSet);
    }
}

/* An 8-bit mono AIFF of odd length keeps its length save after save (the
 * fixture is written through the services: libsndfile alone writes 1002). */
TEST_F(MMIOPlugins, OddLengthSurvivesSavesOverItself)
{
    const std::string strPath = m_Dir.File("odd.aiff");
    // The info block names the procedure directly and asks for translated header and data, so the
    // caller deals in plain PCM. With VUKO_MMIO_NOIDENTIFY the new file, which has no contents to
    // identify yet, is given to the AIFF procedure.
    VukoMMIOInfo Info = {};
    Info.ulTranslate = VUKO_MMIO_TRANSLATEHEADER | VUKO_MMIO_TRANSLATEDATA;
    Info.fccIOProc = VUKO_MAKEFOURCC('A', 'I', 'F', 'F');
    HMMIO hmmio = mmioOpen(strPath.c_str(), &Info,
                           VUKO_MMIO_NOIDENTIFY | VUKO_MMIO_CREATE | VUKO_MMIO_WRITE);
    ASSERT_NE(hmmio, nullptr);
    // The header must be set before the first write, because it tells the procedure how to
    // understand the bytes that follow.
    VukoMMAudioHeader Header = {};
    Header.ulHeaderLength = sizeof Header;
    Header.ulMediaType = VUKO_MMIO_MEDIATYPE_AUDIO;
    Header.usFormatTag = VUKO_MMIO_FORMAT_PCM;
    Header.usChannels = 1;
    Header.ulSamplesPerSec = 8000;
    Header.usBitsPerSample = 8;
    ASSERT_EQ(mmioSetHeader(hmmio, &Header, sizeof Header, nullptr), 0u);
    // At one byte per mono frame, 1001 frames are 1001 bytes. AIFF pads a chunk of odd size with
    // one byte, and a reader that counted this byte as a sample would find 1002.
    const std::vector<uint8_t> abPcm = PackedPcm(TestSamples(1, 1001, 8), 1);
    ASSERT_EQ(mmioWrite(hmmio, abPcm.data(), 1001), 1001);
    ASSERT_EQ(mmioClose(hmmio), 0u);
    // Makes sure that the fixture itself has the odd length before the plugins are judged by it.
    ASSERT_EQ(ReadSoundFile(strPath), TestSamples(1, 1001, 8));
    VukoChannelSet *pSet = Open(strPath);
    ASSERT_NE(pSet, nullptr);
    // Each save reads the result of the one before, so an error of one frame per save would add
    // up. The length is checked ahead of each save and once more after the last.
    for (int iSave = 0; iSave < 3; iSave++) {
        SCOPED_TRACE(iSave);
        EXPECT_EQ(pSet->i64Length, 1001);
        ASSERT_EQ(Save(pSet, strPath), m_pExport);
        EXPECT_EQ(ReadSoundFile(strPath), TestSamples(1, 1001, 8));
    }
    EXPECT_EQ(pSet->i64Length, 1001);
    DeleteChannelSet(pSet);
}

// Drives the import slots directly through the life of one handle: open, seek and read,
// temp-close, re-open on another file, a failed re-open, close. The steps build on each other, so
// their order matters.
TEST_F(MMIOPlugins, SeeksTempCloseAndReOpen)
{
    std::string strPath = m_Dir.File("a.wav");
    ASSERT_TRUE(WriteSoundFile(strPath, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 1000, 16));
    VukoOpenHandle *pHandle = Import().fnOpen(strPath.c_str(), VUKO_OPEN_REAL, nullptr);
    ASSERT_NE(pHandle, nullptr);
    EXPECT_EQ(pHandle->iFrequency, 44100);
    EXPECT_EQ(pHandle->iBits, 16);
    EXPECT_EQ(pHandle->iIsSigned, 1);
    EXPECT_EQ(pHandle->iChannels, 2);
    // The import supplies no names for the channel-set or its channels, which it signals with null
    // pointers.
    EXPECT_EQ(pHandle->pchChannelSetName, nullptr);
    EXPECT_EQ(pHandle->apchChannelNames, nullptr);
    EXPECT_EQ(FirstFourCC(&pHandle->pFormatKeys), "WAVE");
    // The keys are taken off the handle as a host would do it; the list is then empty, which later
    // shows that the re-open without a temp-close added none.
    DeleteAllKeys(&pHandle->pFormatKeys);

    struct Case {
        int64_t i64Offset;
        int32_t iOrigin;
        int64_t i64Expected;
    };
    // The file holds 1000 frames of 4 bytes, and the end origin is byte 3999. An offset of 1 from
    // there gives 4000, the end, which is allowed; 2 gives 4001 and is refused with -1. The cases
    // run on one handle, so moving by 5 from the current position relies on the case before it: 10
    // + 5 = 15. The last case would overflow if the offset were simply added to 3999.
    for (const Case &c : std::vector<Case>{{0, VUKO_SEEK_END, 3999},
                                           {-3999, VUKO_SEEK_END, 0},
                                           {1, VUKO_SEEK_END, 4000}, /* the end itself */
                                           {2, VUKO_SEEK_END, -1},
                                           {10, VUKO_SEEK_SET, 10},
                                           {5, VUKO_SEEK_CUR, 15},
                                           {7, 9, 7}, /* unknown origin: from the start */
                                           {-1, VUKO_SEEK_SET, -1},
                                           {INT64_MAX, VUKO_SEEK_END, -1}})
        EXPECT_EQ(Import().fnSeek(pHandle, c.i64Offset, c.iOrigin), c.i64Expected)
            << c.i64Offset << " from " << c.iOrigin;
    uint8_t ab[16];
    // From 3990, 10 of the 4000 bytes are left, so a request for 16 is answered with 10 rather
    // than an error.
    EXPECT_EQ(Import().fnSeek(pHandle, 3990, VUKO_SEEK_SET), 3990);
    EXPECT_EQ(Import().fnRead(pHandle, ab, sizeof ab), 10);

    EXPECT_EQ(Import().fnReOpen(strPath.c_str(), pHandle), 1); /* not temp-closed: nothing */
    EXPECT_EQ(pHandle->pFormatKeys, nullptr);
    EXPECT_EQ(Import().fnTempClose(pHandle), 1);
    EXPECT_EQ(pHandle->bTempClosed, 1);
    // Without its file the handle answers seeks with 0, not with the -1 of a refused position, and
    // reads with no bytes.
    EXPECT_EQ(Import().fnSeek(pHandle, 4, VUKO_SEEK_SET), 0);
    EXPECT_EQ(Import().fnSeek(pHandle, 0, VUKO_SEEK_END), 0);
    EXPECT_EQ(Import().fnRead(pHandle, ab, sizeof ab), 0);
    StdoutCapture Capture;
    // Releasing twice counts as success and leaves just a line in the log, so a caller need not
    // keep track.
    EXPECT_EQ(Import().fnTempClose(pHandle), 1);
    EXPECT_TRUE(Contains(Capture.Finish(), "[plugin_TempClose] : Hm, already tempclosed!\n"));

    /* The file is replaced by one of another format while it is released. */
    ASSERT_TRUE(WriteSoundFile(strPath, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1, 96000, 500, 24));
    // The re-open takes everything from the file now found under the path: rate, width, channels
    // and keys must be those of the new file, none left from the old one.
    EXPECT_EQ(Import().fnReOpen(strPath.c_str(), pHandle), 1);
    EXPECT_EQ(pHandle->bTempClosed, 0);
    EXPECT_EQ(pHandle->iFrequency, 96000);
    EXPECT_EQ(pHandle->iBits, 24);
    EXPECT_EQ(pHandle->iChannels, 1);
    EXPECT_EQ(FirstFourCC(&pHandle->pFormatKeys), "FLAC");
    DeleteAllKeys(&pHandle->pFormatKeys);
    // 500 mono frames of 3 bytes make 1500 bytes, so the last one is at 1499. The old length would
    // have given 3999.
    EXPECT_EQ(Import().fnSeek(pHandle, 0, VUKO_SEEK_END), 1499);

    /* A re-open that fails leaves the handle without a file. */
    EXPECT_EQ(Import().fnTempClose(pHandle), 1);
    ASSERT_EQ(unlink(strPath.c_str()), 0);
    EXPECT_EQ(Import().fnReOpen(strPath.c_str(), pHandle), 0);
    // After the failure there is no plugin data, but the handle itself remains and still has to be
    // closed.
    EXPECT_EQ(pHandle->pPluginData, nullptr);
    EXPECT_EQ(Import().fnSeek(pHandle, 0, VUKO_SEEK_SET), 0);
    // The mark is tested before the data: while it is set, the call reports success as for a
    // second temp-close. Once the mark is cleared, the missing data is noticed and the answer is
    // 0.
    EXPECT_EQ(Import().fnTempClose(pHandle), 1); /* still marked temp-closed */
    pHandle->bTempClosed = 0;                    /* even when the mark is gone */
    EXPECT_EQ(Import().fnTempClose(pHandle), 0);
    EXPECT_EQ(Import().fnRead(pHandle, ab, sizeof ab), 0);
    // Closing a handle that has lost its file still succeeds, so callers can clean up in the same
    // way after a failed re-open.
    CloseImport(pHandle);
    // None of the failures above may bring up a box; they are reported through the return values.
    EXPECT_TRUE(TakeMessageBoxes().empty());

    // Each slot has to answer a null handle with 0 instead of using it.
    EXPECT_EQ(Import().fnSeek(nullptr, 0, 0), 0);
    EXPECT_EQ(Import().fnRead(nullptr, ab, 1), 0);
    EXPECT_EQ(Import().fnClose(nullptr), 0);
    EXPECT_EQ(Import().fnTempClose(nullptr), 0);
    EXPECT_EQ(Import().fnReOpen(strPath.c_str(), nullptr), 0);
}

/* What is no audio file is refused: silently in a test open, with one error
 * box in a real open; the automatic choice goes on to the raw import. The
 * file stays untouched. */
TEST_F(MMIOPlugins, BadInputIsRefused)
{
    // A good WAV serves as the source of the cut one below: its first 30 bytes end inside the
    // header, before any sample.
    std::string strWav = m_Dir.File("good.wav");
    ASSERT_TRUE(WriteSoundFile(strWav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 8000, 100, 16));
    std::vector<uint8_t> abWav = ReadBytes(strWav);
    std::string strText = "no audio here\n";
    struct Case {
        const char *pchName;
        std::vector<uint8_t> abContents;
        const char *pchLogLine;
    };
    // The first three fail because no procedure recognises them. The bitmap is recognised, as an
    // image, and is turned away in the later check of the media type, hence its different log
    // line.
    for (const Case &c : std::vector<Case>{
             {"empty.wav", {}, "[mmioOpen] : Error identifying file: rc=5005...\n"},
             {"text.wav", std::vector<uint8_t>(strText.begin(), strText.end()),
              "[mmioOpen] : Error identifying file: rc=5005...\n"},
             {"head.wav", std::vector<uint8_t>(abWav.begin(), abWav.begin() + 30),
              "[mmioOpen] : Error identifying file: rc=5005...\n"},
             {"image.bmp", MakeBmp({BmpHeader::Info40, 24, 4, 4}),
              "[mmioOpen] : Not an audio file!\n             MediaType is 1\n"}}) {
        SCOPED_TRACE(c.pchName);
        std::string strPath = m_Dir.File(c.pchName);
        // The file is written anew for each case and compared with the same bytes after both
        // opens.
        WriteBytes(strPath, c.abContents);
        EXPECT_EQ(Import().fnOpen(strPath.c_str(), VUKO_OPEN_TEST, nullptr), nullptr);
        EXPECT_TRUE(TakeMessageBoxes().empty());
        StdoutCapture Capture;
        EXPECT_EQ(Import().fnOpen(strPath.c_str(), VUKO_OPEN_REAL, nullptr), nullptr);
        std::string strLog = Capture.Finish();
        EXPECT_TRUE(Contains(strLog, c.pchLogLine)) << strLog;
        std::vector<RecordedBox> aBoxes = TakeMessageBoxes();
        ASSERT_EQ(aBoxes.size(), 1u);
        EXPECT_EQ(aBoxes[0].strText, "Could not open file!\n");
        EXPECT_EQ(aBoxes[0].strCaption, "MMIO Import Plugin Error");
        EXPECT_EQ(aBoxes[0].flStyle, (uint32_t)(VUKO_MB_OK | VUKO_MB_WARNING | VUKO_MB_MOVEABLE));
        EXPECT_EQ(ReadBytes(strPath), c.abContents);
        // The choice is checked for files with contents; what is chosen for an empty file is left
        // open here.
        if (!c.abContents.empty()) {
            VukoPluginDesc *pChosen = VukoPlugins_ChooseImportPlugin(strPath.c_str());
            ASSERT_NE(pChosen, nullptr);
            EXPECT_STREQ(pChosen->achName, "RAW Import plugin");
        }
    }
    // A path that does not exist is reported with the same box text as bad contents; a null path
    // in a test open is refused without a crash.
    EXPECT_EQ(Import().fnOpen(m_Dir.File("missing.wav").c_str(), VUKO_OPEN_REAL, nullptr), nullptr);
    EXPECT_EQ(TakeMessageBoxTexts(), std::vector<std::string>{"Could not open file!\n"});
    EXPECT_EQ(Import().fnOpen(nullptr, VUKO_OPEN_TEST, nullptr), nullptr);
}

/* The export's writability check on the "FourCC" text, with its log. */
TEST_F(MMIOPlugins, ExportChecksTheFourCC)
{
    const std::string kEnter = "[MMIOIsFormatSupportedForWriting] : Enter\n";
    const std::string kFound = "[MMIOIsFormatSupportedForWriting] : Found MMIOProc for fourCC ";
    const std::string kNotFound =
        "[MMIOIsFormatSupportedForWriting] : Could not find MMIOProc for fourCC ";
    struct Case {
        // An empty strLog means that nothing at all may be logged, not that the log does not
        // matter.
        const char *pchFourCC; /* NULL: no key */
        int32_t iExpected;
        std::string strLog;
    };
    // The table keeps just a pointer into this string, so it has to live as long as the loop.
    std::string strLong(70, 'W');
    // The key's text is read up to the first blank and at most five characters far. "FLAC and
    // more" gives FLAC and "AU" matches though it is short, while "WAVEXTRA x" is cut to WAVEX and
    // refused for being longer than four. A leading blank leaves an empty word. Upper and lower
    // case differ, and a procedure that is found must also handle audio and be able to write.
    for (const Case &c : std::vector<Case>{
             {"WAVE", 1,
              kFound + "[WAVE]!\n[MMIOIsFormatSupportedForWriting] : Leave (iResult=1)\n"},
             {"FLAC and more", 1, kFound + "[FLAC]!\n"},
             {"AU", 1, kFound + "[AU]!\n"},
             {"RAW", 0, kNotFound + "[RAW], Leaving!\n"},
             {"raw", 0, kNotFound + "[raw], Leaving!\n"},
             {"wave", 0, kNotFound + "[wave], Leaving!\n"},
             {"BMP", 0, kNotFound + "[BMP], Leaving!\n"}, /* no audio procedure */
             {"SD2", 0, kFound + "[SD2], but it cannot write. Leaving!\n"},
             {"WAVEX", 0,
              "[MMIOIsFormatSupportedForWriting] : Channel-set format ([WAVEX] from [WAVEX]) "
              "cannot be used as FourCC! Leaving!\n"},
             {"WAVEXTRA x", 0, "([WAVEX] from [WAVEXTRA x]) cannot be used as FourCC!"},
             {"", 0, kNotFound + "[], Leaving!\n"},
             {" WAVE", 0, kNotFound + "[], Leaving!\n"},
             {strLong.c_str(), 0, ""}, /* does not fit the 64-byte buffer: no key */
             {nullptr, 0, ""}}) {
        SCOPED_TRACE(c.pchFourCC ? std::string("[") + c.pchFourCC + "]" : "no key");
        FormatWithKey Key(c.pchFourCC);
        StdoutCapture Capture;
        EXPECT_EQ(Export().fnIsFormatSupported(&Key.Format), c.iExpected);
        std::string strLog = Capture.Finish();
        if (c.strLog.empty()) {
            // Without a usable key the check ends before its first log line, so even the "Enter"
            // line must be absent.
            EXPECT_EQ(strLog, "");
        } else {
            EXPECT_EQ(strLog.rfind(kEnter, 0), 0u) << strLog;
            EXPECT_TRUE(Contains(strLog, c.strLog)) << strLog;
        }
        // Creating has to agree with the check: a refused format yields neither a handle nor a
        // file, an accepted one yields both, and the file can be closed without any sample
        // written.
        std::string strTarget = m_Dir.File("created");
        void *pHandle = Export().fnCreate(strTarget.c_str(), &Key.Format, nullptr);
        EXPECT_EQ(pHandle != nullptr, c.iExpected == 1);
        if (pHandle) {
            EXPECT_EQ(Export().fnClose(pHandle), 1);
        }
        EXPECT_EQ(access(strTarget.c_str(), F_OK) == 0, c.iExpected == 1);
        // The next case tests whether the file exists, so none may be left from this one.
        unlink(strTarget.c_str());
    }

    /* The automatic choice of an export by the key. */
    struct Choice {
        const char *pchFourCC;
        const char *pchExport;
    };
    // "RAW" and "WAVEX" are refused by the MMIO export in the table above, so the choice moves on
    // to the raw export and does not fail.
    for (const Choice &c : std::vector<Choice>{{"WAVE", kExportName},
                                               {"CAF ", kExportName},
                                               {"RAW", "RAW Export plugin"},
                                               {"WAVEX", "RAW Export plugin"}}) {
        FormatWithKey Key(c.pchFourCC);
        VukoPluginDesc *pChosen = VukoPlugins_ChooseExportPlugin(&Key.Format);
        ASSERT_NE(pChosen, nullptr) << c.pchFourCC;
        EXPECT_STREQ(pChosen->achName, c.pchExport) << c.pchFourCC;
    }
    EXPECT_EQ(Export().fnIsFormatSupported(nullptr), 0);
}

/* The PCM header handed to the procedure (average bytes per second and
 * block alignment with the width rounded up to whole bytes). */
TEST_F(MMIOPlugins, ExportHeaderValues)
{
    struct Case {
        int32_t iChannels, iFrequency, iBits;
        uint32_t ulAvgBytesPerSec;
        uint16_t usBlockAlign;
    };
    // Width in bytes is the bits divided by 8, rounded up; times channels it gives the block,
    // times the rate the bytes per second. 12 bits take 2 bytes, so stereo has blocks of 4 and
    // 44100 * 4 = 176400. Six channels of 24 bits have blocks of 18 and 48000 * 18 = 864000.
    for (const Case &c : std::vector<Case>{{2, 44100, 16, 176400, 4},
                                           {2, 44100, 12, 176400, 4},
                                           {1, 8000, 8, 8000, 1},
                                           {6, 48000, 24, 864000, 18},
                                           {2, 96000, 32, 768000, 8}}) {
        SCOPED_TRACE(std::to_string(c.iChannels) + " x " + std::to_string(c.iFrequency) + " x " +
                     std::to_string(c.iBits));
        FormatWithKey Key("WAVE");
        Key.Format.iChannels = c.iChannels;
        Key.Format.iFrequency = c.iFrequency;
        Key.Format.iBits = c.iBits;
        std::string strTarget = m_Dir.File("header.wav");
        StdoutCapture Capture;
        void *pHandle = Export().fnCreate(strTarget.c_str(), &Key.Format, nullptr);
        std::string strLog = Capture.Finish();
        ASSERT_NE(pHandle, nullptr) << strLog;
        EXPECT_TRUE(Contains(strLog, "[plugin_Create] : Preparing mmioOpen()\n[plugin_Create] : "
                                     "Opening " +
                                         strTarget + "\n[plugin_Create] : Setting header\n"));
        VukoMMAudioHeader Header = {};
        // The handle returned by fnCreate is the HMMIO itself, which lets the test ask the
        // services directly for the header the plugin has set.
        ASSERT_EQ(mmioGetHeader(static_cast<HMMIO>(pHandle), &Header, sizeof Header, nullptr), 0u);
        EXPECT_EQ(Header.ulHeaderLength, sizeof Header);
        EXPECT_EQ(Header.ulContentType, 0u);
        EXPECT_EQ(Header.ulMediaType, (uint32_t)VUKO_MMIO_MEDIATYPE_AUDIO);
        EXPECT_EQ(Header.usFormatTag, VUKO_MMIO_FORMAT_PCM);
        EXPECT_EQ(Header.usChannels, c.iChannels);
        EXPECT_EQ(Header.ulSamplesPerSec, (uint32_t)c.iFrequency);
        EXPECT_EQ(Header.ulAvgBytesPerSec, c.ulAvgBytesPerSec);
        EXPECT_EQ(Header.usBlockAlign, c.usBlockAlign);
        // The width itself is not rounded: 12 bits stay 12 here, although each sample occupies 2
        // bytes.
        EXPECT_EQ(Header.usBitsPerSample, c.iBits);
        // Both lengths are zero because nothing has been written when the header is set.
        EXPECT_EQ(Header.ulAudioLengthInMS, 0u);
        EXPECT_EQ(Header.i64AudioLengthInBytes, 0);
        EXPECT_EQ(Header.pAdditionalInfo, nullptr);
        // One whole frame is written, so that closing succeeds and the file read back holds
        // exactly one sample per channel.
        std::vector<uint8_t> abFrame(c.usBlockAlign, 0x80);
        EXPECT_EQ(Export().fnWrite(pHandle, abFrame.data(), (int64_t)abFrame.size()),
                  (int64_t)abFrame.size());
        EXPECT_EQ(Export().fnClose(pHandle), 1);
        int iChannels = 0, iRate = 0;
        EXPECT_EQ(ReadSoundFile(strTarget, nullptr, &iChannels, &iRate).size(),
                  (size_t)c.iChannels);
        EXPECT_EQ(iChannels, c.iChannels);
        EXPECT_EQ(iRate, c.iFrequency);
    }
}

/* A format the procedure cannot write, a file that cannot be made, and
 * writes that do not all reach the file. */
TEST_F(MMIOPlugins, ExportFailures)
{
    // Here the key passes the writability check, since FLAC can be written; the width is refused
    // later, when the header is set, after the file has been created.
    FormatWithKey Flac("FLAC");
    Flac.Format.iBits = 32; /* FLAC holds at most 24 bits */
    std::string strTarget = m_Dir.File("x.flac");
    StdoutCapture Capture;
    EXPECT_EQ(Export().fnCreate(strTarget.c_str(), &Flac.Format, nullptr), nullptr);
    std::string strLog = Capture.Finish();
    EXPECT_TRUE(Contains(strLog, "[plugin_Create] : Error at mmioSetHeader(), rc=0x1392\n"))
        << strLog;
    EXPECT_EQ(access(strTarget.c_str(), F_OK), -1); /* deleted again */

    FormatWithKey Wave("WAVE");
    // The largest number 16 bits can hold is 65535. Cut down to 16 bits, 70000 would turn into
    // 4464, so the plugin has to refuse the value rather than convert it.
    Wave.Format.iChannels = 70000; /* does not fit the header */
    EXPECT_EQ(Export().fnCreate(strTarget.c_str(), &Wave.Format, nullptr), nullptr);
    EXPECT_EQ(access(strTarget.c_str(), F_OK), -1);
    // Back to a valid format, so that the remaining cases fail for their own reasons.
    Wave.Format.iChannels = 2;

    StdoutCapture Capture2;
    // The directory "none" does not exist, so the open fails before any header is set.
    EXPECT_EQ(Export().fnCreate(m_Dir.File("none/x.wav").c_str(), &Wave.Format, nullptr), nullptr);
    strLog = Capture2.Finish();
    EXPECT_TRUE(Contains(strLog, "[plugin_Create] : Could not mmioOpen() the file!\n"
                                 "[plugin_Create] : rc = 5004\n"))
        << strLog;
    EXPECT_EQ(Export().fnCreate(nullptr, &Wave.Format, nullptr), nullptr);
    EXPECT_EQ(Export().fnCreate(strTarget.c_str(), nullptr, nullptr), nullptr);

    uint8_t ab[8] = {};
    EXPECT_EQ(Export().fnWrite(nullptr, ab, 4), 0);
    EXPECT_EQ(Export().fnClose(nullptr), 0);

    /* A last frame that was never completed: completing the file fails. */
    void *pHandle = Export().fnCreate(strTarget.c_str(), &Wave.Format, nullptr);
    ASSERT_NE(pHandle, nullptr);
    // Six bytes are one and a half frames of 4 bytes. The write takes them all, as the rest could
    // still follow, so the fault shows when the file is closed.
    EXPECT_EQ(Export().fnWrite(pHandle, ab, 6), 6);
    EXPECT_EQ(Export().fnClose(pHandle), 0);

    /* The file cannot grow (as on a full disk): a write or the close fails. */
    struct rlimit Saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &Saved), 0);
    // Going over the size limit raises SIGXFSZ, which by default ends the process. Ignored, it
    // leaves the write to fail with an error that the plugin can report.
    sighandler_t pfnSaved = signal(SIGXFSZ, SIG_IGN);
    // Created before the limit is lowered, so that the failure falls on writing or closing and not
    // on creating.
    pHandle = Export().fnCreate(strTarget.c_str(), &Wave.Format, nullptr);
    ASSERT_NE(pHandle, nullptr);
    std::vector<uint8_t> abBlock(65536, 0x11);
    struct rlimit Small = Saved;
    // Just the soft limit is lowered; the hard one stays, which is what allows an ordinary process
    // to raise it again afterwards.
    Small.rlim_cur = 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &Small), 0);
    bool bWriteFailed = false;
    // Four blocks come to 262144 bytes, well over the limit of 100000. Data may be held back in
    // buffers for a while, so the error may appear at a write or only at the close, and either is
    // accepted.
    for (int i = 0; i < 4 && !bWriteFailed; i++)
        bWriteFailed =
            Export().fnWrite(pHandle, abBlock.data(), (int64_t)abBlock.size()) != (int64_t)abBlock.size();
    int32_t iClosed = Export().fnClose(pHandle);
    // The limit and the signal handling apply to the whole process, so both are put back before
    // the result is judged and before later tests write files.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &Saved), 0);
    signal(SIGXFSZ, pfnSaved);
    EXPECT_TRUE(bWriteFailed || iClosed == 0);
}

/* An RF64 file beyond 4 GiB opens with its full length and reads right far
 * into it. */
TEST_F(MMIOPlugins, FilesBeyond4GiB)
{
    // 4294967296 + 4000 bytes, more than a 32-bit size can express. With frames of 4 bytes this
    // makes 1073742824 frames.
    const int64_t i64Data = (4LL << 30) + 4000;
    std::string strPath = m_Dir.File("huge.rf64");
    int64_t i64DataOffset = MakeHugeSoundFile(strPath, false, i64Data);
    ASSERT_GT(i64DataOffset, 0);
    // The mark lies 100 bytes past 4 GiB. An offset cut to 32 bits would read at byte 100 instead
    // and miss the pattern. It is divisible by 4, so the mark starts on a frame.
    const int64_t i64Mark = (4LL << 30) + 100;
    // 16 bytes cover four frames, the number of samples read from the right channel below.
    std::vector<uint8_t> abMark = PatternBytes(16, 4);
    int fd = open(strPath.c_str(), O_WRONLY);
    ASSERT_EQ(pwrite(fd, abMark.data(), abMark.size(), i64DataOffset + i64Mark), 16);
    close(fd);

    VukoChannelSet *pSet = Open(strPath);
    ASSERT_NE(pSet, nullptr);
    EXPECT_EQ(FirstFourCC(&pSet->pFormatKeys), "RF64");
    EXPECT_EQ(pSet->i64Length, i64Data / 4);
    std::vector<VukoSample> a(4);
    int64_t i64Read = 0;
    ASSERT_EQ(ReadSamples(ChannelAt(pSet, 1), i64Mark / 4, 4, a.data(), &i64Read), 0);
    EXPECT_EQ(i64Read, 4);
    for (int k = 0; k < 4; k++) /* right channel: bytes 2 and 3 of each frame */
        EXPECT_EQ((uint32_t)a[k] >> 16, (uint32_t)(abMark[4 * k + 2] | abMark[4 * k + 3] << 8));
    EXPECT_EQ(DeleteChannelSet(pSet), 0);
    unlink(strPath.c_str());
}

/* The job runner converts through the same plugins, chosen automatically:
 * each file keeps its format and every sample, and the report names the
 * format. */
/* The per-read trace lines of the import are written only with
 * VUKO_TRACE=1; the open's lines always. */
TEST_F(MMIOPlugins, ReadTraceLinesOnlyWithVukoTrace)
{
    const std::string strJob = std::string(VUKO_BUILD_DIR) + "/vuko-job";
    if (access(strJob.c_str(), X_OK) != 0)
        GTEST_SKIP() << "no vuko-job in the build";
    const std::string strIn = m_Dir.File("in.wav"), strOut = m_Dir.File("out.wav");
    ASSERT_TRUE(WriteSoundFile(strIn, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 30000, 16));
    // Each text is put in front of the shell command and so sets the variable for that one
    // process; the blank at its end separates it from the next assignment.
    for (const char *pchTrace : {"", "VUKO_TRACE=0 ", "VUKO_TRACE=1 "}) {
        SCOPED_TRACE(pchTrace);
        const std::string strCommand = std::string(pchTrace) + "VUKO_CONFIG_DIR='" +
                                       m_Dir.File("config") + "' QT_QPA_PLATFORM=offscreen '" +
                                       strJob + "' convert '" + strIn + "' '" + strOut +
                                       "' --log 2>&1";
        // Standard error is joined to standard output, so the log is found whichever of the two it
        // goes to.
        FILE *pPipe = popen(strCommand.c_str(), "r");
        ASSERT_NE(pPipe, nullptr);
        std::string strLog;
        char ach[4096];
        // Reads until the pipe ends, so that the job can write all its output without blocking
        // before pclose() waits for it.
        for (size_t cb; (cb = fread(ach, 1, sizeof ach, pPipe)) > 0;)
            strLog.append(ach, cb);
        EXPECT_EQ(pclose(pPipe), 0) << strLog;
        // 30000 stereo frames of 4 bytes are 120000 bytes.
        EXPECT_TRUE(Contains(strLog, "[mmioOpen] : PCM size is 120000 bytes\n")) << strLog;
        const bool bTrace = strcmp(pchTrace, "VUKO_TRACE=1 ") == 0;
        // One comparison serves both directions: the lines must be there with VUKO_TRACE=1 and
        // must be missing with no setting and with 0.
        EXPECT_EQ(Contains(strLog, "[MMIODecode] : Entered (ToRead="), bTrace) << strLog;
        EXPECT_EQ(Contains(strLog, "[MMIODecode] : Out of loop, rc="), bTrace);
    }
}

TEST_F(MMIOPlugins, JobRunnerConverts)
{
    std::string strJob = std::string(VUKO_BUILD_DIR) + "/vuko-job";
    if (access(strJob.c_str(), X_OK) != 0)
        GTEST_SKIP() << "no vuko-job in the build";
    // Runs the job runner through the shell and returns its exit code, or -1 if it could not be
    // started or was ended by a signal. Arguments are wrapped in single quotes, so they must not
    // contain one. Output is appended to *pstrOut, which the caller empties between runs.
    auto Run = [&](const std::vector<std::string> &aArgs, std::string *pstrOut) {
        std::string strCommand = "VUKO_CONFIG_DIR='" + m_Dir.File("config") +
                                 "' QT_QPA_PLATFORM=offscreen '" + strJob + "'";
        for (const std::string &strArg : aArgs)
            strCommand += " '" + strArg + "'";
        FILE *pPipe = popen((strCommand + " 2>&1").c_str(), "r");
        if (!pPipe)
            return -1;
        char ach[4096];
        size_t cb;
        while ((cb = fread(ach, 1, sizeof ach, pPipe)) > 0)
            pstrOut->append(ach, cb);
        int iStatus = pclose(pPipe);
        return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
    };
    struct Case {
        const char *pchIn, *pchOut;
        int iFormat, iChannels, iBits;
        const char *pchFourCC;
    };
    // The three cases vary container, width and channel count. The 8-bit AIFF holds signed
    // samples, and the comparison of iFormat below shows that they are still signed after the
    // conversion.
    for (const Case &c : std::vector<Case>{
             {"in.wav", "out.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 24, "WAVE"},
             {"in.flac", "out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 3, 16, "FLAC"},
             {"in.aiff", "out.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 1, 8, "AIFF"}}) {
        SCOPED_TRACE(c.pchIn);
        std::string strIn = m_Dir.File(c.pchIn), strOut = m_Dir.File(c.pchOut);
        ASSERT_TRUE(WriteSoundFile(strIn, c.iFormat, c.iChannels, 44100, 30000, c.iBits));
        std::string strReport;
        // The info command shows the automatic choice and the key as a separate process sees them,
        // with the plugins that vuko-job loads itself.
        ASSERT_EQ(Run({"info", strIn}, &strReport), 0) << strReport;
        EXPECT_TRUE(Contains(strReport, "plugin: MMIO Import plugin")) << strReport;
        EXPECT_TRUE(Contains(strReport, std::string("key: FourCC = ") + c.pchFourCC))
            << strReport;
        // Run() appends, so the text of the info command would otherwise turn up in the message of
        // a failed conversion.
        strReport.clear();
        ASSERT_EQ(Run({"convert", strIn, strOut}, &strReport), 0) << strReport;
        int iFormat = 0;
        // Compared with the generated samples and not with the input file, so the check does not
        // depend on reading the input correctly.
        EXPECT_EQ(ReadSoundFile(strOut, &iFormat), TestSamples(c.iChannels, 30000, c.iBits));
        EXPECT_EQ(iFormat, c.iFormat);
    }
}

} // namespace
