/* imp_ogg through its built library: open modes, keys and names, seeking
 * and reading the decoded stream, temp-close and re-open, damaged files. */
#include <climits>
#include <cstring>

#include <gtest/gtest.h>

#include "OggTestSupport.h"
#include "VukoKeys.h"

using namespace oggtest;

namespace {

using KeyPairs = std::vector<std::pair<std::string, std::string>>;

// Gives each test a temp directory, a message box capture and a freshly loaded plugin, plus
// helpers that go through the plugin's import function table as a host would. The helpers hand
// back raw handles, so a test that opens a file has to pass the handle to Close itself.
class ImportOgg : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitHost(); }

    // A fatal failure here keeps the test body from running, so the tests can use the function
    // table without checking first that the library loaded.
    void SetUp() override { ASSERT_TRUE(Plugin.Ok()) << Plugin.Error(); }

    // Returns null when the plugin refuses the file, so callers check the handle before using it.
    // Without a mode the file is opened for real decoding.
    VukoOpenHandle *Open(const std::string &strPath, int32_t iMode = VUKO_OPEN_REAL)
    {
        return Plugin.Import().fnOpen(strPath.c_str(), iMode, HWND_DESKTOP);
    }

    /* As the host does: empties the key list, then closes. */
    void Close(VukoOpenHandle *pHandle)
    {
        // This reads the handle before fnClose could see it, so a null handle must not get here.
        // It also has to come first because the handle is gone after fnClose. Keys obtained
        // through KeysOf are copies and outlive it.
        DeleteAllKeys(&pHandle->pFormatKeys);
        EXPECT_EQ(Plugin.Import().fnClose(pHandle), 1);
    }

    // Uses EXPECT and not ASSERT because a fatal assertion can't be used in a function that
    // returns a value. Calling it twice in one test with the same name replaces the earlier file.
    std::string MakeFile(const OggFixture &Fixture, const char *pchName = "in.ogg")
    {
        std::string strPath = Dir.File(pchName);
        EXPECT_TRUE(WriteOggFile(strPath, Fixture));
        return strPath;
    }

    // Reads on from the current position until a call returns zero or less, so callers wanting the
    // whole stream seek to 0 first. Short reads are fine, since only the n bytes delivered are
    // appended.
    std::vector<uint8_t> ReadAll(VukoOpenHandle *pHandle, int64_t i64Chunk = 1 << 20)
    {
        std::vector<uint8_t> aBytes;
        std::vector<uint8_t> aChunk((size_t)i64Chunk);
        for (;;) {
            int64_t n = Plugin.Import().fnRead(pHandle, aChunk.data(), i64Chunk);
            if (n <= 0)
                break;
            aBytes.insert(aBytes.end(), aChunk.begin(), aChunk.begin() + n);
        }
        return aBytes;
    }

    // Members are destroyed in reverse order: the plugin first, then the box capture, then the
    // directory. Keep the plugin last so that the other two still exist while it is being
    // unloaded.
    TempDir Dir;
    MessageBoxCapture Boxes;
    LoadedPlugin Plugin{"imp_ogg.so"};
};

// The nominal rate appears twice, as the plain "bitrate" and under its own name. The order matters
// too, because the tests compare key lists as ordered vectors.
KeyPairs BitrateKeys(const char *pchNominal, const char *pchUpper, const char *pchLower)
{
    return {{"FourCC", "OGG"},
            {"bitrate", pchNominal},
            {"bitrate/nominal bitrate", pchNominal},
            {"bitrate/upper bitrate", pchUpper},
            {"bitrate/lower bitrate", pchLower}};
}

} // namespace

TEST_F(ImportOgg, DescriptorAcceptsOnlyItsOwnLayoutAndHostVersions)
{
    // 0.69 is the oldest host accepted and 0.68 is refused. 1.0 passes although its minor number
    // is below 69, so the major number has to be compared first. A size off by one byte either way
    // is refused even with a good version.
    struct Case {
        int32_t iSize, iMajor, iMinor, iExpected;
    } aCases[] = {
        {(int32_t)sizeof(VukoPluginDesc), 0, 72, 1}, {(int32_t)sizeof(VukoPluginDesc), 0, 69, 1},
        {(int32_t)sizeof(VukoPluginDesc), 0, 68, 0}, {(int32_t)sizeof(VukoPluginDesc), 1, 0, 1},
        {(int32_t)sizeof(VukoPluginDesc) - 1, 0, 72, 0},
        {(int32_t)sizeof(VukoPluginDesc) + 1, 0, 72, 0},
    };
    for (const Case &c : aCases) {
        // Zeroed for each case, so the empty name checked after a refusal shows that the call left
        // the name alone.
        VukoPluginDesc Desc{};
        EXPECT_EQ(Plugin.GetPluginInfo()(c.iSize, &Desc, c.iMajor, c.iMinor), c.iExpected)
            << c.iSize << " " << c.iMajor << "." << c.iMinor;
        if (c.iExpected) {
            EXPECT_STREQ(Desc.achName, "OGG Vorbis Import plugin");
            EXPECT_EQ(Desc.iPluginImportance, 95);
            EXPECT_EQ(Desc.iPluginType, VUKO_PLUGIN_TYPE_IMPORT);
            EXPECT_EQ(Desc.fnConfigurePlugin, nullptr);
            EXPECT_NE(Desc.TypeSpecific.Import.fnReOpen, nullptr);
        } else {
            EXPECT_EQ(Desc.achName[0], 0);
        }
    }
    // Size and version are both acceptable here, which leaves the null descriptor as the only
    // reason for the 0.
    EXPECT_EQ(Plugin.GetPluginInfo()(sizeof(VukoPluginDesc), nullptr, 0, 72), 0);
    EXPECT_EQ(Plugin.Desc().fnInitialize(HWND_DESKTOP, nullptr), 0);
}

TEST_F(ImportOgg, TestOpenRecognisesOggOnlyAndClosesWhatItRefuses)
{
    // Deliberately neither 44100 Hz nor stereo: a test open that took its format from the stream
    // would report 22050 and 1 and fail the checks below.
    std::string strOgg = MakeFile(OggFixture{.iRate = 22050, .iChannels = 1, .iNominal = -1});
    std::vector<uint8_t> aWav = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E'};
    aWav.resize(4000, 0x55);
    ASSERT_TRUE(WriteFileBytes(Dir.File("a.wav"), aWav));
    ASSERT_TRUE(WriteFileBytes(Dir.File("a.raw"), std::vector<uint8_t>(5000, 0x12)));
    ASSERT_TRUE(WriteFileBytes(Dir.File("empty"), {}));

    // Counted after the fixtures are written and before the first open, so a later difference
    // comes from a file the plugin left open.
    int iFilesBefore = CountOpenFiles();
    VukoOpenHandle *pHandle = Open(strOgg, VUKO_OPEN_TEST);
    ASSERT_NE(pHandle, nullptr);
    EXPECT_EQ(pHandle->iFrequency, 44100); /* assumed, not decoded */
    EXPECT_EQ(pHandle->iBits, 16);
    EXPECT_EQ(pHandle->iIsSigned, 1);
    EXPECT_EQ(pHandle->iChannels, 2);
    EXPECT_EQ(pHandle->pchChannelSetName, nullptr);
    EXPECT_EQ(pHandle->apchChannelNames, nullptr);
    EXPECT_EQ(KeysOf(pHandle->pFormatKeys), (KeyPairs{{"FourCC", "OGG"}}));
    Close(pHandle);
    EXPECT_EQ(CountOpenFiles(), iFilesBefore);

    // Three kinds of foreign content: a RIFF/WAVE header with filler, constant bytes without a
    // header, and no bytes. They are refused without a message, unlike the missing file further
    // down, which gets a box.
    for (const char *pchName : {"a.wav", "a.raw", "empty"}) {
        for (int32_t iMode : {VUKO_OPEN_TEST, VUKO_OPEN_REAL}) {
            EXPECT_EQ(Open(Dir.File(pchName), iMode), nullptr) << pchName << " mode " << iMode;
            EXPECT_EQ(CountOpenFiles(), iFilesBefore) << pchName;
        }
    }
    // Indexing [0] is fine here because the streamed text is evaluated only when the expectation
    // fails, and then there is at least one box.
    EXPECT_TRUE(Boxes.Boxes().empty()) << Boxes.Boxes()[0].strText;

    for (int32_t iMode : {VUKO_OPEN_TEST, VUKO_OPEN_REAL}) {
        // Each mode must produce exactly one box of its own, so the one from the previous pass is
        // dropped first.
        Boxes.Clear();
        EXPECT_EQ(Open(Dir.File("missing.ogg"), iMode), nullptr);
        std::vector<CapturedBox> aShown = Boxes.Boxes();
        ASSERT_EQ(aShown.size(), 1u);
        EXPECT_EQ(aShown[0].strText, "Could not open file!\n");
        EXPECT_EQ(aShown[0].strCaption, "OGG Vorbis Import Plugin Error");
    }
}

TEST_F(ImportOgg, CommentsBecomeKeysAndNameTheChannelSet)
{
    // Known upper-case tags get their own key; other comments, such as "title=abc" or "ENCODER=x",
    // go whole under "comment". Keys keep the file's order and duplicates, while the name takes
    // the last value of each tag and joins artist, album and title with " - ". So ARTIST=A1,
    // ALBUM=B, ARTIST=A2, TITLE=T2 gives "A2 - B - T2". An empty "TITLE=" still yields a name, the
    // empty string, which is not the same as null.
    struct Case {
        const char *pchWhat;
        std::vector<std::string> aComments;
        KeyPairs aCommentKeys;
        const char *pchName; /* NULL: no name */
    } aCases[] = {
        {"no comments", {}, {}, nullptr},
        {"lower-case tag", {"title=abc"}, {{"comment", "title=abc"}}, nullptr},
        {"untagged", {"Nothing in particular"}, {{"comment", "Nothing in particular"}}, nullptr},
        {"title alone", {"TITLE=T"}, {{"title", "T"}}, "T"},
        {"artist and title", {"TITLE=T", "ARTIST=A"}, {{"title", "T"}, {"artist", "A"}}, "A - T"},
        {"album and title", {"ALBUM=B", "TITLE=T"}, {{"album", "B"}, {"title", "T"}}, "B - T"},
        {"artist alone", {"ARTIST=A"}, {{"artist", "A"}}, "A"},
        {"all three, last occurrence counts",
         {"TITLE=T1", "ARTIST=A1", "ALBUM=B", "ARTIST=A2", "TITLE=T2"},
         {{"title", "T1"}, {"artist", "A1"}, {"album", "B"}, {"artist", "A2"}, {"title", "T2"}},
         "A2 - B - T2"},
        {"every tag",
         {"TRACKNUMBER=7", "PERFORMER=P", "COPYRIGHT=C", "LICENSE=L", "ORGANIZATION=O",
          "DESCRIPTION=D", "GENRE=G", "DATE=2004", "LOCATION=Loc", "CONTACT=me", "ISRC=X1",
          "ENCODER=x", "TITLE="},
         {{"track number", "7"}, {"performer", "P"}, {"copyright", "C"}, {"license", "L"},
          {"organization", "O"}, {"description", "D"}, {"genre", "G"}, {"date", "2004"},
          {"location", "Loc"}, {"contact", "me"}, {"ISRC", "X1"}, {"comment", "ENCODER=x"},
          {"title", ""}},
         ""},
        {"UTF-8 kept as it is", {"ARTIST=K\xc3\xa4se \xe2\x82\xac"},
         {{"artist", "K\xc3\xa4se \xe2\x82\xac"}}, "K\xc3\xa4se \xe2\x82\xac"},
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pchWhat);
        // The three rates differ from each other so that a mix-up between upper, nominal and lower
        // shows. They are the same for each case, and their keys are expected behind the comment
        // keys.
        std::string strPath = MakeFile(OggFixture{.aComments = c.aComments, .iUpper = 192000,
                                                  .iNominal = 128000, .iLower = 64000});
        VukoOpenHandle *pHandle = Open(strPath);
        ASSERT_NE(pHandle, nullptr);
        KeyPairs aExpected = c.aCommentKeys;
        for (auto &pair : BitrateKeys("128000", "192000", "64000"))
            aExpected.push_back(pair);
        EXPECT_EQ(KeysOf(pHandle->pFormatKeys), aExpected);
        // The two branches can't be merged into a comparison with "": EXPECT_STREQ treats null and
        // the empty string as different, and so does this table.
        if (c.pchName)
            EXPECT_STREQ(pHandle->pchChannelSetName, c.pchName);
        else
            EXPECT_EQ(pHandle->pchChannelSetName, nullptr);
        EXPECT_EQ(pHandle->iFrequency, 44100);
        EXPECT_EQ(pHandle->iChannels, 2);
        EXPECT_EQ(pHandle->bTempClosed, 0);
        Close(pHandle);
    }
    EXPECT_TRUE(Boxes.Boxes().empty());
}

TEST_F(ImportOgg, SeeksAreFrameAlignedAndTheEndIsTheStreamSize)
{
    // 1000 frames of 2 channels at 2 bytes make the 4000 bytes expected below, with 4 bytes to a
    // frame.
    std::string strPath = MakeFile(OggFixture{.iChannels = 2, .i64Frames = 1000});
    VukoOpenHandle *pHandle = Open(strPath);
    ASSERT_NE(pHandle, nullptr);
    auto Seek = Plugin.Import().fnSeek;

    EXPECT_EQ(Seek(pHandle, 0, VUKO_SEEK_END), 4000);
    // The cases run in order on one handle, and the SEEK_CUR ones depend on where the case before
    // left off. 403 is rounded down to the frame start at 400, +8 then gives 408, and -8 leads
    // back to 400. Inserting or reordering cases changes those results.
    struct Case {
        int64_t i64Offset;
        int32_t iOrigin;
        int64_t i64Expected;
    } aCases[] = {
        {0, VUKO_SEEK_SET, 0},      {400, VUKO_SEEK_SET, 400},   {403, VUKO_SEEK_SET, 400},
        {8, VUKO_SEEK_CUR, 408},    {-8, VUKO_SEEK_CUR, 400},    {-4, VUKO_SEEK_END, 3996},
        {4000, VUKO_SEEK_SET, 4000}, {0, 7 /* unknown origin: from the start */, 0},
    };
    for (const Case &c : aCases)
        EXPECT_EQ(Seek(pHandle, c.i64Offset, c.iOrigin), c.i64Expected)
            << c.i64Offset << " from " << c.iOrigin;
    /* a failed seek shows as a position other than the one asked for */
    EXPECT_NE(Seek(pHandle, 4004, VUKO_SEEK_SET), 4004);
    EXPECT_NE(Seek(pHandle, -4, VUKO_SEEK_SET), -4);

    std::vector<uint8_t> aEnd(64);
    // Where the failed seeks leave the position is not checked, so the end is sought again before
    // testing that a read there returns 0.
    EXPECT_EQ(Seek(pHandle, 0, VUKO_SEEK_END), 4000);
    EXPECT_EQ(Plugin.Import().fnRead(pHandle, aEnd.data(), 64), 0);
    Close(pHandle);
}

TEST_F(ImportOgg, ReadsTheDecodedStreamWhateverThePageOrder)
{
    // Three channels make a frame 6 bytes, which does not divide a power of two. 30011 frames are
    // 180066 bytes, so the last page below is a partial one.
    OggFixture Fixture{.iChannels = 3, .i64Frames = 30011};
    std::string strPath = MakeFile(Fixture);
    DecodedOgg Reference = DecodeOgg(strPath);
    ASSERT_EQ(Reference.aSamples.size(), (size_t)(30011 * 3));

    VukoOpenHandle *pHandle = Open(strPath);
    ASSERT_NE(pHandle, nullptr);
    auto Seek = Plugin.Import().fnSeek;
    auto Read = Plugin.Import().fnRead;
    const int64_t i64Size = Seek(pHandle, 0, VUKO_SEEK_END);
    ASSERT_EQ(i64Size, 30011 * 3 * 2);

    /* one read of everything, then the host's way: pages of whole frames
     * in ascending order, then in descending order */
    ASSERT_EQ(Seek(pHandle, 0, VUKO_SEEK_SET), 0);
    // The default chunk of 1048576 bytes exceeds the 180066 of the stream, so one call can return
    // the lot and a further one returns 0 to end the loop.
    std::vector<uint8_t> aAll = ReadAll(pHandle);
    ASSERT_EQ((int64_t)aAll.size(), i64Size);
    EXPECT_EQ(memcmp(aAll.data(), Reference.aSamples.data(), aAll.size()), 0);

    // The largest multiple of 6 below 4096. A page of 4096 bytes would start inside a frame, and
    // the seek would round its offset down.
    const int64_t i64Page = 4092; /* 682 frames of 6 bytes */
    for (bool bDescending : {false, true}) {
        // The filler makes a page that was skipped or only partly written stand out in the
        // comparison with the sequential read.
        std::vector<uint8_t> aPaged((size_t)i64Size, 0xEE);
        // Rounds up: 180066 / 4092 gives 44 full pages, 180048 bytes, and a 45th with the
        // remaining 18 bytes, or 3 frames.
        const int64_t i64Pages = (i64Size + i64Page - 1) / i64Page;
        for (int64_t k = 0; k < i64Pages; k++) {
            int64_t p = bDescending ? i64Pages - 1 - k : k;
            ASSERT_EQ(Seek(pHandle, p * i64Page, VUKO_SEEK_SET), p * i64Page);
            // Only the last page comes out shorter than i64Page. The read below must deliver the
            // whole page in one call, unlike ReadAll, which puts up with short reads.
            int64_t n = std::min(i64Page, i64Size - p * i64Page);
            ASSERT_EQ(Read(pHandle, aPaged.data() + p * i64Page, i64Page < n ? i64Page : n), n);
        }
        EXPECT_EQ(aPaged, aAll) << (bDescending ? "descending" : "ascending");
    }
    Close(pHandle);
}

TEST_F(ImportOgg, AReadLargerThanAnIntHoldsIsNotCut)
{
    std::string strPath = MakeFile(OggFixture{.iChannels = 2, .i64Frames = 1000});
    VukoOpenHandle *pHandle = Open(strPath);
    ASSERT_NE(pHandle, nullptr);
    /* the decoder never writes past the stream's 4000 bytes */
    std::vector<uint8_t> aBuffer(4000 + 64);
    // The count is 2^32 + 16, so cutting it to 32 bits would leave 16 and the call would return 16
    // bytes instead of 4000. The buffer is far smaller than the count, which works only because
    // the stream ends at 4000 bytes.
    EXPECT_EQ(Plugin.Import().fnRead(pHandle, aBuffer.data(), (int64_t)UINT32_MAX + 17), 4000);
    Close(pHandle);
}

TEST_F(ImportOgg, ReadsGoOnBehindAHole)
{
    // Twelve seconds of stereo, 529200 frames or 2116800 bytes, long enough to spread over many
    // pages.
    OggFixture Fixture{.iChannels = 2, .i64Frames = 44100 * 12};
    std::string strPath = MakeFile(Fixture);
    std::vector<OggPageInfo> aPages = ReadPages(strPath);
    // More than eight pages ensures that the middle one has audio before and after it, clear of
    // the headers at the front.
    ASSERT_GT(aPages.size(), 8u);
    /* cut out one audio page in the middle */
    const OggPageInfo &Cut = aPages[aPages.size() / 2];
    // A Vorbis page's granule position counts the frames complete by the end of that page, so the
    // page before the cut tells how much audio precedes the hole. It must come from the page list
    // read before the file is changed.
    const int64_t i64FramesBeforeCut = aPages[aPages.size() / 2 - 1].i64Granule;
    std::vector<uint8_t> aBytes = ReadFileBytes(strPath);
    aBytes.erase(aBytes.begin() + Cut.i64Offset, aBytes.begin() + Cut.i64Offset + Cut.i64Size);
    ASSERT_TRUE(WriteFileBytes(strPath, aBytes));

    VukoOpenHandle *pHandle = Open(strPath);
    ASSERT_NE(pHandle, nullptr);
    /* the length is what decodes: everything but the lost page, and every
     * byte of it can be read */
    const int64_t i64Size = Plugin.Import().fnSeek(pHandle, 0, VUKO_SEEK_END);
    // Decoded from the cut file, not the intact one, so the reference has the same hole.
    const DecodedOgg Reference = DecodeOgg(strPath);
    EXPECT_EQ(i64Size, (int64_t)Reference.aSamples.size() * 2);
    // The lower bound is the audio before the cut plus half of what follows, at 4 bytes a frame.
    // With 264600 frames before the cut that would be 1058400 + 529200 = 1587600 bytes. A stream
    // that ended at the hole would fall short of it.
    EXPECT_GT(i64Size, i64FramesBeforeCut * 4 + (44100 * 12 - i64FramesBeforeCut) * 4 / 2);
    EXPECT_LT(i64Size, 44100 * 12 * 4);
    ASSERT_EQ(Plugin.Import().fnSeek(pHandle, 0, VUKO_SEEK_SET), 0);
    // The extra 4096 bytes let the read ask for more than the stream has. A single call has to
    // carry on across the hole and still stop at exactly i64Size.
    std::vector<uint8_t> aBuffer((size_t)i64Size + 4096);
    int64_t i64Read = Plugin.Import().fnRead(pHandle, aBuffer.data(), i64Size + 4096);
    EXPECT_EQ(i64Read, i64Size);
    EXPECT_EQ(memcmp(aBuffer.data(), Reference.aSamples.data(), (size_t)i64Size), 0);
    Close(pHandle);
}

TEST_F(ImportOgg, DamagedFilesOpenAsFarAsTheyDecodeOrAreRefused)
{
    OggFixture Fixture{.iChannels = 2, .i64Frames = 44100 * 12, .aComments = {"TITLE=damaged"}};
    std::string strGood = MakeFile(Fixture, "good.ogg");
    const std::vector<uint8_t> aGood = ReadFileBytes(strGood);
    const std::vector<OggPageInfo> aPages = ReadPages(strGood);
    ASSERT_GT(aPages.size(), 4u);
    const size_t cb = aGood.size();

    // The page offsets are taken from the good file, so the header cases follow the real layout.
    // 20 bytes is less than the 27-byte fixed part of an Ogg page header, so in the first case not
    // even that is whole.
    struct Case {
        const char *pchWhat;
        size_t cbKeep;        /* truncation */
        size_t iGarbageAt;    /* 0: none */
        size_t cbGarbage;
    } aCases[] = {
        {"cut inside the first page", 20, 0, 0},
        {"cut inside the headers", (size_t)aPages[1].i64Offset + 100, 0, 0},
        {"cut right after the headers", (size_t)aPages[2].i64Offset, 0, 0},
        {"cut in the middle", cb / 2, 0, 0},
        {"last bytes missing", cb - 7, 0, 0},
        {"garbage in the middle", cb, cb / 2, 3000},
        {"garbage in the headers", cb, (size_t)aPages[1].i64Offset + 40, 200},
        {"garbage near the end", cb, cb - 600, 500},
    };
    int iFilesBefore = CountOpenFiles();
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pchWhat);
        std::vector<uint8_t> aBytes(aGood.begin(), aGood.begin() + c.cbKeep);
        // Overwrites in place, so the file keeps its length and the page offsets stay put. The
        // bytes follow a fixed formula, for example i = 1 gives 7919 >> 3 = 989, stored as 221,
        // which makes a failure repeatable.
        for (size_t i = 0; i < c.cbGarbage && c.iGarbageAt + i < aBytes.size(); i++)
            aBytes[c.iGarbageAt + i] = (uint8_t)(i * 7919u >> 3);
        std::string strPath = Dir.File("damaged.ogg");
        ASSERT_TRUE(WriteFileBytes(strPath, aBytes));
        for (int32_t iMode : {VUKO_OPEN_TEST, VUKO_OPEN_REAL}) {
            VukoOpenHandle *pHandle = Open(strPath, iMode);
            // Refusing a damaged file is a valid outcome in either mode. What is tested is that a
            // handle, once given out, behaves and that no file stays open.
            if (!pHandle)
                continue;
            if (iMode == VUKO_OPEN_REAL) {
                int64_t i64Size = Plugin.Import().fnSeek(pHandle, 0, VUKO_SEEK_END);
                EXPECT_GE(i64Size, 0);
                // The bound is the undamaged length of 2116800 bytes plus 4096 frames of slack,
                // 2133184 in total. The read check below allows the same slack over the reported
                // size.
                EXPECT_LE(i64Size, 44100 * 12 * 4 + 4096 * 4);
                EXPECT_EQ(Plugin.Import().fnSeek(pHandle, 0, VUKO_SEEK_SET), 0);
                std::vector<uint8_t> aAll = ReadAll(pHandle, 65536);
                EXPECT_LE((int64_t)aAll.size(), i64Size + 4096 * 4);
            }
            Close(pHandle);
        }
        // Checked after both modes, so it covers refused opens as well as closed handles.
        EXPECT_EQ(CountOpenFiles(), iFilesBefore);
    }
    /* none of this is worth a message: a file that does not decode is not
     * an Ogg Vorbis file */
    EXPECT_TRUE(Boxes.Boxes().empty());
}

TEST_F(ImportOgg, TruncatedFileServesExactlyWhatDecodes)
{
    OggFixture Fixture{.iChannels = 2, .i64Frames = 44100 * 12};
    std::string strPath = MakeFile(Fixture);
    std::vector<uint8_t> aBytes = ReadFileBytes(strPath);
    // Half the bytes will most likely end inside a page, so the length has to come from what is
    // left and not from the original 12 seconds.
    aBytes.resize(aBytes.size() / 2);
    ASSERT_TRUE(WriteFileBytes(strPath, aBytes));
    DecodedOgg Reference = DecodeOgg(strPath);
    ASSERT_TRUE(Reference.bOpened);

    VukoOpenHandle *pHandle = Open(strPath);
    ASSERT_NE(pHandle, nullptr);
    const int64_t i64Size = Plugin.Import().fnSeek(pHandle, 0, VUKO_SEEK_END);
    // Two separate measures: the reported size is held against the reference's frame total at 4
    // bytes each, while the bytes actually read are held against its decoded samples at 2 bytes
    // each.
    EXPECT_EQ(i64Size, Reference.i64TotalFrames * 4);
    EXPECT_GT(i64Size, 0);
    EXPECT_LT(i64Size, 44100 * 12 * 4);
    ASSERT_EQ(Plugin.Import().fnSeek(pHandle, 0, VUKO_SEEK_SET), 0);
    std::vector<uint8_t> aAll = ReadAll(pHandle);
    EXPECT_EQ((int64_t)aAll.size(), (int64_t)Reference.aSamples.size() * 2);
    Close(pHandle);
}

TEST_F(ImportOgg, ReOpenAfterTheFileWasReplacedCarriesTheNewFormat)
{
    std::string strPath = MakeFile(OggFixture{.iRate = 44100, .iChannels = 2, .i64Frames = 1000,
                                              .aComments = {"TITLE=old"}});
    VukoOpenHandle *pHandle = Open(strPath);
    ASSERT_NE(pHandle, nullptr);
    // This also leaves the list empty, so a key found later can only come from a re-open.
    DeleteAllKeys(&pHandle->pFormatKeys); /* taken over by the channel-set */
    auto &Import = Plugin.Import();

    EXPECT_EQ(Import.fnReOpen(strPath.c_str(), pHandle), 1); /* not temp-closed: nothing */
    EXPECT_EQ(pHandle->pFormatKeys, nullptr);

    EXPECT_EQ(Import.fnTempClose(pHandle), 1);
    EXPECT_EQ(pHandle->bTempClosed, 1);
    EXPECT_EQ(pHandle->pPluginData, nullptr);
    EXPECT_EQ(pHandle->pchChannelSetName, nullptr);
    // A second temp-close succeeds as well and changes nothing that matters: the handle still
    // answers seeks and reads with 0 below.
    EXPECT_EQ(Import.fnTempClose(pHandle), 1);
    std::vector<uint8_t> aBuffer(64);
    EXPECT_EQ(Import.fnSeek(pHandle, 0, VUKO_SEEK_END), 0);
    EXPECT_EQ(Import.fnRead(pHandle, aBuffer.data(), 64), 0);

    /* replaced by something that is no Ogg file: the handle stays closed */
    ASSERT_TRUE(WriteFileBytes(strPath, std::vector<uint8_t>(3000, 7)));
    // A failed re-open must leave the handle usable for another try, which the successful one on
    // the same handle below relies on.
    EXPECT_EQ(Import.fnReOpen(strPath.c_str(), pHandle), 0);
    EXPECT_EQ(pHandle->bTempClosed, 1);

    // Differs from the old file in rate, channels, length and tag, so a value carried over from
    // before would show. 700 mono frames at 2 bytes give the 1400 expected at the end.
    ASSERT_TRUE(WriteOggFile(strPath, OggFixture{.iRate = 22050, .iChannels = 1, .i64Frames = 700,
                                                  .aComments = {"ARTIST=new"}, .iNominal = -1}));
    EXPECT_EQ(Import.fnReOpen(strPath.c_str(), pHandle), 1);
    EXPECT_EQ(pHandle->bTempClosed, 0);
    EXPECT_EQ(pHandle->iFrequency, 22050);
    EXPECT_EQ(pHandle->iChannels, 1);
    EXPECT_STREQ(pHandle->pchChannelSetName, "new");
    // Comment keys come ahead of the bitrate keys, so the artist is at index 0. The emptiness
    // check is fatal because the next line indexes the list.
    KeyPairs aKeys = KeysOf(pHandle->pFormatKeys);
    ASSERT_FALSE(aKeys.empty());
    EXPECT_EQ(aKeys[0], (std::pair<std::string, std::string>{"artist", "new"}));
    EXPECT_EQ(Import.fnSeek(pHandle, 0, VUKO_SEEK_END), 1400);
    Close(pHandle);
}

TEST_F(ImportOgg, NullAndClosedHandlesAreHarmless)
{
    auto &Import = Plugin.Import();
    std::vector<uint8_t> aBuffer(16);
    // Each entry point answers a null handle with 0. For fnClose, fnTempClose and fnReOpen that
    // differs from the 1 they return on success.
    EXPECT_EQ(Import.fnSeek(nullptr, 0, VUKO_SEEK_END), 0);
    EXPECT_EQ(Import.fnRead(nullptr, aBuffer.data(), 16), 0);
    EXPECT_EQ(Import.fnClose(nullptr), 0);
    EXPECT_EQ(Import.fnTempClose(nullptr), 0);
    EXPECT_EQ(Import.fnReOpen("x", nullptr), 0);

    std::string strPath = MakeFile(OggFixture{});
    VukoOpenHandle *pHandle = Open(strPath);
    ASSERT_NE(pHandle, nullptr);
    EXPECT_EQ(Import.fnTempClose(pHandle), 1);
    Close(pHandle); /* closing a temp-closed handle frees it without the decoder */
}

TEST_F(ImportOgg, AboutBoxNamesThePluginAndItsBuild)
{
    Plugin.Desc().fnAboutPlugin(HWND_DESKTOP);
    std::vector<CapturedBox> aShown = Boxes.Boxes();
    ASSERT_EQ(aShown.size(), 1u);
    EXPECT_EQ(aShown[0].strCaption, "About OGG Vorbis Import plugin");
    // rfind with position 0 can match only at the start, so this is a prefix test. The date that
    // follows changes with the build and is left out.
    EXPECT_EQ(aShown[0].strText.rfind("OGG Vorbis Import plugin v1.0 for Vuko\n\nCompilation date: ", 0),
              0u);
    EXPECT_EQ(aShown[0].flStyle, (uint32_t)(VUKO_MB_OK | VUKO_MB_INFORMATION | VUKO_MB_MOVEABLE));

    // Drops the about box so that the failed open's box is the only one counted. That one carries
    // the warning style where the about box has the information style.
    Boxes.Clear();
    EXPECT_EQ(Open(Dir.File("missing.ogg")), nullptr);
    ASSERT_EQ(Boxes.Boxes().size(), 1u);
    EXPECT_EQ(Boxes.Boxes()[0].flStyle, (uint32_t)(VUKO_MB_OK | VUKO_MB_WARNING | VUKO_MB_MOVEABLE));
}
