/* Summary files: reused when the stream is the same, rebuilt (never
 * trusted) when the file was touched or the summary is truncated or
 * corrupt anywhere; the folder's bound deletes the least recently used. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EngineHarness.h"
#include "PeaksTestSupport.h"
#include "VukoPeaks.h"
#include "VukoPeaksFile.h"

namespace {

// Takes one 16-bit stream through building, storing and loading its summary, and damages the
// stored file or touches the audio in between. OpenAndCheck goes through the service and tells by
// the state whether the summary was built or loaded, while LoadResult asks the loader directly for
// its verdict on the same file. Both must arrive at the same stream identity, or the verdicts
// would concern another summary. The damage is placed by byte offsets worked out in the tests, so
// a change to the file layout has to be carried into them.
constexpr int32_t kWaitMs = 60000;
// 328,679 frames: five whole level-2 entries of 65,536 frames and a sixth of 999. With partial
// entries counted, a channel has 6 level-2 entries, 81 middle entries of 4,096 frames and 1,284
// level-1 entries of 256.
constexpr int64_t kFrames = 5 * 65536 + 999;
constexpr int32_t kChannels = 2;

class PeaksFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        VukoPeaks_Initialize();
        m_Bytes = PatternStream(16, 1, kChannels, kFrames, 9);
        m_strAudio = Temp.File("a.raw");
        // The same bytes go to disk and to the fake stream. The file on disk gives the identity
        // something to refer to, and one test changes its modification time.
        WriteFileBytes(m_strAudio, m_Bytes);
    }
    void TearDown() override
    {
        DeleteAllChannelSets();
        VukoPeaks_Uninitialize();
        // The folder limit outlives a fixture, so the small one set by the folder test is put back
        // to the default here, converted from MiB to bytes.
        VukoPeaks_SetFolderLimit((int64_t)VUKO_PEAKS_DEFAULT_FOLDER_MIB << 20);
    }

    /* Opens the file, waits for its summary and checks it against the
     * samples; returns how the summary came about. */
    VukoPeaksState OpenAndCheck(std::string *pstrSummary = nullptr, const std::string &strFile = "")
    {
        VukoChannelSet *pSet = OpenStream((strFile.empty() ? m_strAudio : strFile).c_str(), 16, 1,
                                          kChannels, m_Bytes);
        EXPECT_NE(pSet, nullptr);
        if (!pSet)
            return VUKO_PEAKS_NONE;
        EXPECT_EQ(VukoPeaks_WaitIdle(kWaitMs), 1);
        // Read before the first query: a query can find a damaged run and set off a rebuild, after
        // which the state would no longer tell how this open came by its summary.
        const VukoPeaksState State = VukoPeaks_QueryState(pSet);
        CheckAll(pSet);
        /* A corrupt entry found by the query is rebuilt. */
        EXPECT_EQ(VukoPeaks_WaitIdle(kWaitMs), 1);
        CheckAll(pSet);
        char ach[4096];
        VukoPeaks_QuerySummaryFile(pSet, ach, sizeof ach);
        if (pstrSummary)
            *pstrSummary = ach;
        // Closing the set makes the next OpenAndCheck start from the stored file instead of a
        // summary still held by an open stream.
        EXPECT_EQ(DeleteChannelSet(pSet), VUKO_NO_ERROR);
        return State;
    }

    void CheckAll(VukoChannelSet *pSet)
    {
        for (int32_t c = 0; c < kChannels; c++) {
            VukoChannel *pChannel = ChannelAt(pSet, c);
            std::vector<int64_t> Bounds;
            // Bounds that fall inside entries on purpose. Column 1 is [1095, 2191): it starts 71
            // frames into level-1 entry 4 and ends inside entry 8, so whole entries and loose
            // samples have to be combined.
            for (int64_t x = 0; x <= 300; x++)
                Bounds.push_back(x * kFrames / 300);
            std::vector<VukoPeak> Got(300);
            const int32_t rc = QueryPeaks(pChannel, Bounds.data(), 300, VUKO_PEAKS_SUMMARIES_ONLY,
                                          Got.data());
            // Not ready is accepted because a damaged run leaves the columns that need it
            // unanswered until the rebuild. Columns that are answered must still be exact.
            EXPECT_TRUE(rc == VUKO_NO_ERROR || rc == VUKO_ERROR_PEAKSNOTREADY);
            for (size_t i = 0; i < Got.size(); i++) {
                if (Got[i].bAnswered) {
                    ASSERT_EQ(DiffPeak(Got[i], BruteForcePeak(pChannel, Bounds[i], Bounds[i + 1])),
                              "")
                        << "channel " << c << " column " << i;
                }
            }
        }
    }

    CacheDir Cache;
    TempFolder Temp;
    std::vector<uint8_t> m_Bytes;
    std::string m_strAudio;
};

void FlipByte(const std::string &strPath, int64_t i64Offset)
{
    const int iFd = open(strPath.c_str(), O_RDWR);
    ASSERT_GE(iFd, 0);
    uint8_t b = 0;
    ASSERT_EQ(pread(iFd, &b, 1, i64Offset), 1);
    // Flipping one bit changes the byte whatever its value, and the file keeps its size, so the
    // damage cannot be mistaken for a truncation.
    b ^= 0x40;
    ASSERT_EQ(pwrite(iFd, &b, 1, i64Offset), 1);
    close(iFd);
}

/* The identity of the test's audio file as the fake import plugin opens it. */
bool IdentityOf(const std::string &strAudio, VukoStreamIdentity *pId)
{
    VukoOpenHandle Handle{};
    // These fields have to agree with what OpenStream is given in OpenAndCheck, 16 bits, signed,
    // kChannels, and with the rate the fake stream reports. A difference would make LoadResult
    // look for a different stream.
    Handle.iFrequency = 44100;
    Handle.iBits = 16;
    Handle.iIsSigned = 1;
    Handle.iChannels = kChannels;
    return VukoPeaks_IdentifyStream(strAudio.c_str(), FakeImportPlugin()->achName, &Handle, kFrames,
                                    pId) != 0;
}

VukoPeaksLoad LoadResult(const std::string &strAudio, const std::string &strFolder)
{
    VukoStreamIdentity Id;
    EXPECT_TRUE(IdentityOf(strAudio, &Id));
    VukoPeaksLoad Result = VukoPeaksLoad::Missing;
    // The returned summary is dropped at once; only the verdict in Result is wanted.
    VukoStreamSummary::Load(Id, strFolder, &Result);
    return Result;
}

TEST_F(PeaksFile, SameStreamLoadsItsSummaryFile)
{
    std::string strSummary;
    EXPECT_EQ(OpenAndCheck(&strSummary), VUKO_PEAKS_BUILT);
    ASSERT_FALSE(strSummary.empty());
    EXPECT_EQ(std::filesystem::path(strSummary).parent_path(), Cache.Peaks());
    EXPECT_EQ((int64_t)std::filesystem::file_size(strSummary),
              VukoPeaks_SummaryBytes(kChannels, kFrames));
    EXPECT_EQ(LoadResult(m_strAudio, Cache.Peaks()), VukoPeaksLoad::Loaded);
    EXPECT_EQ(OpenAndCheck(), VUKO_PEAKS_LOADED);
}

TEST_F(PeaksFile, TouchedTruncatedOrCorruptSummariesAreRebuilt)
{
    std::string strSummary;
    ASSERT_EQ(OpenAndCheck(&strSummary), VUKO_PEAKS_BUILT);
    const int64_t n1 = VukoPeaks_Level1Count(kFrames), nm = VukoPeaks_MiddleCount(kFrames);
    const int64_t n2 = VukoPeaks_Level2Count(kFrames);
    // The file holds a 256-byte header, level-2 entries, their checksums, middle entries, their
    // checksums, then level-1 entries, each part with channel 0 before channel 1. Entries take 24
    // bytes and checksums 8. With 6, 81 and 1,284 entries a channel the parts start at 256, 544,
    // 640, 4528 and 5824.
    const int64_t i64Level2 = 256;
    const int64_t i64SegmentSums = i64Level2 + kChannels * n2 * 24;
    const int64_t i64Middle = i64SegmentSums + kChannels * n2 * 8;
    const int64_t i64GroupSums = i64Middle + kChannels * nm * 24;
    const int64_t i64Level1 = i64GroupSums + kChannels * nm * 8;
    struct Case {
        const char *pchWhat;
        VukoPeaksLoad Expected; /* what loading says; Loaded: found at use */
        std::function<void()> Damage;
    };
    const std::string strAudio = m_strAudio;
    // The cases run in order on one path, and each relies on the round before having stored a
    // whole summary again. The header, the level-2 entries and the checksums over middle entries
    // are checked at load; damage further down still loads and shows when a query uses it.
    const Case aCases[] = {
        {"audio file touched", VukoPeaksLoad::Stale,
         [&] {
             struct timespec ts[2] = {{0, UTIME_OMIT}, {1700000000, 5}};
             ASSERT_EQ(utimensat(AT_FDCWD, strAudio.c_str(), ts, 0), 0);
         }},
        {"summary truncated", VukoPeaksLoad::Truncated,
         [&] { ASSERT_EQ(truncate(strSummary.c_str(), i64Level1 + 24 * n1), 0); }},
        {"summary cut inside its header", VukoPeaksLoad::Truncated,
         [&] { ASSERT_EQ(truncate(strSummary.c_str(), 100), 0); }},
        {"header corrupted", VukoPeaksLoad::Corrupt, [&] { FlipByte(strSummary, 60); }},
        {"level-2 entry corrupted", VukoPeaksLoad::Corrupt,
         [&] { FlipByte(strSummary, i64Level2 + 24 * 2 + 5); }},
        {"middle checksums corrupted", VukoPeaksLoad::Corrupt,
         [&] { FlipByte(strSummary, i64SegmentSums + 8 * (n2 + 3)); }},
        {"middle entry corrupted", VukoPeaksLoad::Loaded,
         [&] { FlipByte(strSummary, i64Middle + 24 * (nm + 37) + 9); }},
        {"level-1 checksums corrupted", VukoPeaksLoad::Loaded,
         [&] { FlipByte(strSummary, i64GroupSums + 8 * 20 + 1); }},
        {"level-1 entry corrupted", VukoPeaksLoad::Loaded,
         [&] { FlipByte(strSummary, i64Level1 + 24 * (n1 + 700) + 2); }},
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pchWhat);
        c.Damage();
        EXPECT_EQ(LoadResult(m_strAudio, Cache.Peaks()), c.Expected);
        const VukoPeaksState State = OpenAndCheck();
        // Damage that loading does not notice still gives the loaded state, since OpenAndCheck
        // takes the state before it queries.
        EXPECT_EQ(State, c.Expected == VukoPeaksLoad::Loaded ? VUKO_PEAKS_LOADED : VUKO_PEAKS_BUILT);
        EXPECT_EQ(LoadResult(m_strAudio, Cache.Peaks()), VukoPeaksLoad::Loaded)
            << "the rebuilt summary is stored";
        EXPECT_EQ(OpenAndCheck(), VUKO_PEAKS_LOADED);
    }
}

/* A summary file as the previous layout wrote it (version 1: no middle
 * level, its own size) is stale: rebuilt, never read with today's layout. */
TEST_F(PeaksFile, OlderLayoutIsRejectedAndRebuilt)
{
    std::string strSummary;
    ASSERT_EQ(OpenAndCheck(&strSummary), VUKO_PEAKS_BUILT);
    const int64_t n1 = VukoPeaks_Level1Count(kFrames), n2 = VukoPeaks_Level2Count(kFrames);
    // Leaves out the middle level and its checksums: 2 channels * 81 entries * 32 bytes = 5,184
    // bytes less than the current parts add up to, giving 62,272.
    ASSERT_EQ(truncate(strSummary.c_str(), 256 + kChannels * (n2 * 8 + (n1 + n2) * 24)), 0);
    const int iFd = open(strSummary.c_str(), O_RDWR);
    ASSERT_GE(iFd, 0);
    uint8_t abHeader[256];
    ASSERT_EQ(pread(iFd, abHeader, sizeof abHeader, 0), (ssize_t)sizeof abHeader);
    const uint32_t uOldVersion = 1;
    memcpy(abHeader + 8, &uOldVersion, 4);
    // The header checksum covers the first 216 bytes, the version among them, so it is made after
    // the version is changed. With the old sum the header would count as corrupt and the version
    // check would not be what is tested.
    const uint64_t uHeaderSum = VukoPeaks_Checksum(abHeader, 216, 0x48454144);
    memcpy(abHeader + 216, &uHeaderSum, 8);
    ASSERT_EQ(pwrite(iFd, abHeader, sizeof abHeader, 0), (ssize_t)sizeof abHeader);
    close(iFd);
    EXPECT_EQ(LoadResult(m_strAudio, Cache.Peaks()), VukoPeaksLoad::Stale);
    EXPECT_EQ(OpenAndCheck(), VUKO_PEAKS_BUILT);
    EXPECT_EQ((int64_t)std::filesystem::file_size(strSummary),
              VukoPeaks_SummaryBytes(kChannels, kFrames));
    EXPECT_EQ(OpenAndCheck(), VUKO_PEAKS_LOADED);
}

bool CheckLoadedRun(void *pContext, VukoPeakRun Run, int64_t iIndex)
{
    auto *pSummary = static_cast<VukoStreamSummary *>(pContext);
    // The index counts middle entries for a level-1 run and level-2 entries for a middle run. The
    // channel is fixed at 0, so this goes only with Levels(0).
    return Run == VukoPeakRun::Level1OfMiddle ? pSummary->CheckGroup(0, iIndex)
                                              : pSummary->CheckSegment(0, iIndex);
}

bool NoSamples(void *, int64_t, int64_t, VukoPeakSum *)
{
    // Refusing samples proves that entries alone answered. The ranges tested must therefore start
    // and end on multiples of 256 or at the end of the stream, or they would fail for want of
    // samples.
    return false;
}

/* The finer entries of a loaded summary are checked as they are used:
 * damage in one run of level-1 entries or of middle entries shows only in
 * ranges that use that run, and there the combination fails. */
TEST_F(PeaksFile, LoadedEntriesAreCheckedWhereTheyAreUsed)
{
    std::string strSummary;
    ASSERT_EQ(OpenAndCheck(&strSummary), VUKO_PEAKS_BUILT);
    const int64_t nm = VukoPeaks_MiddleCount(kFrames), n2 = VukoPeaks_Level2Count(kFrames);
    const int64_t i64Middle = 256 + kChannels * n2 * 32;
    const int64_t i64Level1 = i64Middle + kChannels * nm * 32;
    // Sixteen level-1 entries make a middle entry and sixteen of those a level-2 entry: 700 / 16
    // gives 43, and 66 / 16 gives 4.
    FlipByte(strSummary, i64Level1 + 24 * 700 + 3); /* channel 0, middle entry 43 */
    FlipByte(strSummary, i64Middle + 24 * 66 + 20); /* channel 0, level-2 entry 4 */
    VukoStreamIdentity Id;
    ASSERT_TRUE(IdentityOf(m_strAudio, &Id));
    VukoPeaksLoad Result = VukoPeaksLoad::Missing;
    std::unique_ptr<VukoStreamSummary> pSummary = VukoStreamSummary::Load(Id, Cache.Peaks(), &Result);
    ASSERT_EQ(Result, VukoPeaksLoad::Loaded);
    struct Case {
        int64_t i64First, i64End;
        bool bGood;
    };
    const Case aCases[] = {
        {256, 2 * 65536 - 256, true},        /* runs of entries 0, 1 and groups 0, 31 */
        {0, 4 * 65536, true},                /* whole level-2 entries only */
        {43 * 4096 + 256, 44 * 4096, false}, /* the damaged level-1 run */
        {3 * 65536 + 256, 4 * 65536, true},
        {4 * 65536, 4 * 65536 + 4096, false}, /* a middle entry of the damaged segment */
        {4 * 65536, 5 * 65536, true},         /* that segment whole: level 2 */
        {5 * 65536 + 256, kFrames, true},
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(testing::Message() << "[" << c.i64First << ", " << c.i64End << ")");
        const bool bCorruptBefore = pSummary->Corrupt();
        VukoPeakSum Sum;
        EXPECT_EQ(VukoPeaks_CombineRange(pSummary->Levels(0), c.i64First, c.i64End - c.i64First,
                                         NoSamples, CheckLoadedRun, pSummary.get(), &Sum),
                  c.bGood);
        // The corrupt mark stays once set, so good ranges that follow a bad one still combine
        // while the summary remains marked.
        EXPECT_EQ(pSummary->Corrupt(), bCorruptBefore || !c.bGood);
    }
}

TEST_F(PeaksFile, FolderKeepsTheMostRecentlyUsedWithinItsBound)
{
    const int64_t i64One = VukoPeaks_SummaryBytes(kChannels, kFrames);
    // Room for two and a half summaries: two fit, and storing a third pushes one out.
    VukoPeaks_SetFolderLimit(i64One * 5 / 2);
    std::vector<std::string> Files, Summaries(4);
    for (int i = 0; i < 4; i++) {
        Files.push_back(Temp.File("f" + std::to_string(i) + ".raw"));
        // The four files hold equal bytes, yet each is expected to be built, so a summary belongs
        // to its file and not to its content.
        WriteFileBytes(Files.back(), m_Bytes);
    }
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(OpenAndCheck(&Summaries[i], Files[i]), VUKO_PEAKS_BUILT);
        sleep(1); /* distinct use times at the file system's granularity */
    }
    EXPECT_FALSE(std::filesystem::exists(Summaries[0])) << "the oldest goes first";
    EXPECT_TRUE(std::filesystem::exists(Summaries[1]));
    EXPECT_TRUE(std::filesystem::exists(Summaries[2]));
    EXPECT_EQ(OpenAndCheck(nullptr, Files[1]), VUKO_PEAKS_LOADED) << "use makes it recent";
    sleep(1);
    // Summary 1 was built before summary 2 but used after it, so storing this one must push out 2.
    // Eviction by age of creation would remove 1 instead.
    ASSERT_EQ(OpenAndCheck(&Summaries[3], Files[3]), VUKO_PEAKS_BUILT);
    EXPECT_TRUE(std::filesystem::exists(Summaries[1]));
    EXPECT_FALSE(std::filesystem::exists(Summaries[2]));
    EXPECT_TRUE(std::filesystem::exists(Summaries[3]));
}

} // namespace

namespace {

/* A save over the file closes the stream for a moment: the summary is let
 * go of and comes back (from its file) when the stream is opened again. */
TEST_F(PeaksFile, StreamOpenedAgainGetsItsSummaryBack)
{
    VukoChannelSet *pSet = OpenStream(m_strAudio.c_str(), 16, 1, kChannels, m_Bytes);
    ASSERT_NE(pSet, nullptr);
    ASSERT_EQ(VukoPeaks_WaitIdle(kWaitMs), 1);
    EXPECT_EQ(VukoPeaks_QueryState(pSet), VUKO_PEAKS_BUILT);
    ASSERT_NE(VukoChannelSet_TempCloseHandle(pSet), 0);
    EXPECT_EQ(VukoPeaks_QueryState(pSet), VUKO_PEAKS_NONE);
    ASSERT_NE(VukoChannelSet_ReOpenHandle(pSet, m_strAudio.c_str()), 0);
    ASSERT_EQ(VukoPeaks_WaitIdle(kWaitMs), 1);
    // Loaded, not built: the audio file on disk was left alone while the handle was closed, so its
    // identity still matches the stored summary.
    EXPECT_EQ(VukoPeaks_QueryState(pSet), VUKO_PEAKS_LOADED);
    CheckAll(pSet);
}

} // namespace
