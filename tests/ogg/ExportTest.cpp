/* exp_ogg through its built library, with the settings dialog answered by
 * a dialog hook the way the job runner answers it: settings from keys,
 * the encoder's output, sample conversion, failures. */
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstring>

#include <QDoubleSpinBox>
#include <QRadioButton>

#include <gtest/gtest.h>

#include "../../plugins/exp_ogg/OggSampleConvert.h"
#include "OggExportSupport.h"
#include "VukoKeys.h"

using namespace oggtest;

namespace {

/* What the hook saw in the settings dialog: the checked mode's id, the
 * quality and the average bit rate, the managed fields, the comments. */
struct SeenSettings {
    // One of 292, 293 and 294, or 0 when none is checked.
    int iMode;
    QString strQuality, strAverage;
    QString strUpper, strNominal, strLower;
    QStringList aComments;
};

int CheckedMode(QDialog *pDialog)
{
    // The ids stand for quality (292), average bit rate (293) and managed bit rate (294).
    for (int iId : {292, 293, 294})
        if (Control<QRadioButton>(pDialog, iId)->isChecked())
            return iId;
    return 0;
}

/* Chooses a mode and its value as a user would leave them. */
void ChooseMode(QDialog *pDialog, int iMode, const char *pchValue)
{
    // Mode 294 does not use pchValue, so null may be passed with it; its three fields are set by
    // the caller.
    Control<QRadioButton>(pDialog, iMode)->setChecked(true);
    if (iMode == 292)
        Control<QDoubleSpinBox>(pDialog, 295)->setValue(QString(pchValue).toDouble());
    else if (iMode == 293)
        Control<QLineEdit>(pDialog, 296)->setText(pchValue);
}

// Builds a hook for the settings dialog. It notes the fields in pSeen first and calls pfnFill
// after that, so pSeen holds what the plugin filled in and not what the test changed. pSeen must
// live until the dialog has ended.
std::function<int32_t(QDialog *)> Answer(int32_t iEnd, SeenSettings *pSeen = nullptr,
                                         std::function<void(QDialog *)> pfnFill = nullptr)
{
    return [=](QDialog *pDialog) -> int32_t {
        // A dialog other than the settings dialog is cancelled, so it cannot hold up the test.
        if (pDialog->objectName() != "268")
            return 278;
        if (pSeen) {
            pSeen->iMode = CheckedMode(pDialog);
            pSeen->strQuality = QString::number(Control<QDoubleSpinBox>(pDialog, 295)->value());
            pSeen->strAverage = Control<QLineEdit>(pDialog, 296)->text();
            pSeen->strUpper = Control<QLineEdit>(pDialog, 273)->text();
            pSeen->strNominal = Control<QLineEdit>(pDialog, 274)->text();
            pSeen->strLower = Control<QLineEdit>(pDialog, 275)->text();
            pSeen->aComments = ListTexts(pDialog);
        }
        if (pfnFill)
            pfnFill(pDialog);
        return iEnd;
    };
}

// Runs whole exports without user input: a hook answers the dialog, Export writes the samples, and
// the tests look at the resulting file. The import plugin is loaded as well, so that keys can be
// taken from a real file.
class ExportOgg : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureQtApplication(); }

    void SetUp() override
    {
        ASSERT_TRUE(Plugin.Ok()) << Plugin.Error();
        ASSERT_TRUE(Import.Ok()) << Import.Error();
    }

    void TearDown() override { DeleteAllKeys(&pKeys); }

    // Takes the value of pKeys at the time of the call, so keys have to be added before it. The
    // defaults are 16 bit signed stereo at 44100.
    VukoExportFormat Format(int32_t iBits = 16, int32_t iIsSigned = 1, int32_t iChannels = 2,
                            int32_t iFrequency = 44100)
    {
        return VukoExportFormat{iFrequency, iBits, iIsSigned, iChannels, pKeys};
    }

    /* Creates, writes the frames, closes; the result of fnClose. */
    int32_t Export(const std::string &strPath, VukoExportFormat Fmt,
                   const std::vector<uint8_t> &aPacked,
                   std::function<int32_t(QDialog *)> pfnAnswer = Answer(291))
    {
        // Fmt is the function's own copy, and its address stays valid until the export is closed.
        void *pHandle = CreateAnswered(Plugin, strPath, &Fmt, pfnAnswer);
        EXPECT_NE(pHandle, nullptr);
        // Returns the same 0 as a failed close, so callers need to test one value only.
        if (!pHandle)
            return 0;
        // The last argument is the frame size in bytes: 2 channels of 24 bits give 2 * 24 / 8 = 6.
        EXPECT_TRUE(WriteInRounds(Plugin, pHandle, aPacked, Fmt.iChannels * Fmt.iBits / 8));
        return Plugin.Export().fnClose(pHandle);
    }

    TempDir Dir;
    MessageBoxCapture Boxes;
    LoadedPlugin Plugin{"exp_ogg.so"};
    LoadedPlugin Import{"imp_ogg.so"};
    VukoKeyList *pKeys = nullptr;
};

} // namespace

TEST(OggSampleConversion, PackedSamplesBecomeFloatsByTheTable)
{
    // Bytes are little endian. Signed samples are divided by half their range; unsigned ones first
    // have the midpoint taken off. Unsigned 0xC0000000 less 0x80000000 is 0x40000000, which gives
    // 0.5. The 24 bit FF FF FF shows the sign extension: -1 when signed, 8388607 when unsigned.
    struct Case {
        int32_t iBits, iIsSigned;
        std::vector<uint8_t> aBytes;
        double dExpected;
    } aCases[] = {
        {8, 0, {0x80}, 0.0},
        {8, 0, {0xFF}, 127.0 / 128},
        {8, 0, {0x00}, -1.0},
        {8, 1, {0x80}, -1.0},
        {16, 1, {0xFF, 0x7F}, 32767.0 / 32768},
        {16, 1, {0x00, 0x80}, -1.0},
        {16, 0, {0x00, 0x80}, 0.0},
        {16, 0, {0x00, 0x00}, -1.0},
        {24, 1, {0xFF, 0xFF, 0xFF}, -1.0 / 8388608},
        {24, 1, {0x00, 0x00, 0x80}, -1.0},
        {24, 1, {0x01, 0x00, 0x00}, 1.0 / 8388608},
        {24, 0, {0x00, 0x00, 0x80}, 0.0},
        {24, 0, {0xFF, 0xFF, 0xFF}, 8388607.0 / 8388608},
        {32, 1, {0x00, 0x00, 0x00, 0x40}, 0.5},
        {32, 1, {0x00, 0x00, 0x00, 0x80}, -1.0},
        {32, 0, {0x00, 0x00, 0x00, 0xC0}, 0.5},
        {12, 1, {0x00, 0x40}, 0.5}, /* other widths as 16 bits */
    };
    for (const Case &c : aCases) {
        float f = OggSampleToFloat(c.aBytes.data(), c.iBits, c.iIsSigned);
        // Each expected value has an exact float form, so the results can be compared without a
        // tolerance.
        EXPECT_EQ(f, (float)c.dExpected) << c.iBits << " bits, signed " << c.iIsSigned;
    }
    /* interleaved frames land in their channel's array */
    const uint8_t abFrames[] = {0x00, 0x40, 0x00, 0xC0, 0x00, 0x20, 0x00, 0xE0};
    float afLeft[2], afRight[2];
    float *apDst[] = {afLeft, afRight};
    // The first frame holds 0x4000 and 0xC000, or 16384 and -16384, which divided by 32768 give
    // 0.5 and -0.5. The second holds half of each.
    OggFramesToFloats(abFrames, 2, 2, 2, 16, 1, apDst);
    EXPECT_EQ(afLeft[0], 0.5f);
    EXPECT_EQ(afRight[0], -0.5f);
    EXPECT_EQ(afLeft[1], 0.25f);
    EXPECT_EQ(afRight[1], -0.25f);
}

TEST_F(ExportOgg, DescriptorAcceptsOnlyItsOwnLayoutAndHostVersions)
{
    // The size must match exactly, one byte more or less is refused. The lowest host version is
    // 0.70, and the major number is compared first: 1.0 passes although its minor number is below
    // 70.
    struct Case {
        int32_t iSize, iMajor, iMinor, iExpected;
    } aCases[] = {
        {(int32_t)sizeof(VukoPluginDesc), 0, 72, 1}, {(int32_t)sizeof(VukoPluginDesc), 0, 70, 1},
        {(int32_t)sizeof(VukoPluginDesc), 0, 69, 0}, {(int32_t)sizeof(VukoPluginDesc), 1, 0, 1},
        {(int32_t)sizeof(VukoPluginDesc) - 1, 0, 72, 0},
        {(int32_t)sizeof(VukoPluginDesc) + 1, 0, 72, 0},
    };
    for (const Case &c : aCases) {
        // Cleared for each case, so a name found below was written by this very call.
        VukoPluginDesc Desc{};
        EXPECT_EQ(Plugin.GetPluginInfo()(c.iSize, &Desc, c.iMajor, c.iMinor), c.iExpected)
            << c.iSize << " " << c.iMajor << "." << c.iMinor;
        if (c.iExpected) {
            EXPECT_STREQ(Desc.achName, "OGG Vorbis Export plugin");
            EXPECT_EQ(Desc.iPluginImportance, 95);
            EXPECT_EQ(Desc.iPluginType, VUKO_PLUGIN_TYPE_EXPORT);
            EXPECT_NE(Desc.TypeSpecific.Export.fnClose, nullptr);
        }
    }
}

TEST_F(ExportOgg, FormatIsSupportedOnlyForOggFourCC)
{
    // "OGG" is accepted as it is or with one blank filling it up to four characters. Case counts,
    // and a second blank or another letter is refused.
    struct Case {
        const char *pchFourCC; /* NULL: no key */
        int32_t iExpected;
    } aCases[] = {{"OGG", 1}, {"OGG ", 1}, {"ogg", 0}, {"OGG  ", 0}, {"OGGX", 0},
                  {"RAW", 0}, {"", 0},     {nullptr, 0}};
    for (const Case &c : aCases) {
        DeleteAllKeys(&pKeys);
        // A missing key and an empty one are separate cases, and both must be refused.
        if (c.pchFourCC)
            AddKey(&pKeys, "FourCC", c.pchFourCC);
        VukoExportFormat Fmt = Format();
        EXPECT_EQ(Plugin.Export().fnIsFormatSupported(&Fmt), c.iExpected)
            << (c.pchFourCC ? c.pchFourCC : "(none)");
    }
}

TEST_F(ExportOgg, SettingsArePrefilledFromTheKeys)
{
    const std::string strLong(3000, 'x'); /* longer than any fixed buffer */
    // Expected lists mode, quality, average, upper, nominal, lower and comments. The nominal rate
    // comes from its own key, then from "bitrate", then 128000. An upper or lower key means
    // managed mode, even with "abc" or -1 as value, unless usable encoder settings are saved.
    struct Case {
        const char *pchWhat;
        std::vector<std::pair<std::string, std::string>> aKeys;
        SeenSettings Expected;
    } aCases[] = {
        {"no keys", {}, {292, "3", "128000", "0", "128000", "0", {}}},
        {"nominal from bitrate", {{"bitrate", "100000"}},
         {292, "3", "100000", "0", "100000", "0", {}}},
        {"the nominal key wins",
         {{"bitrate/nominal bitrate", "96000"}, {"bitrate", "100000"}},
         {292, "3", "96000", "0", "96000", "0", {}}},
        {"upper and lower: managed",
         {{"bitrate/upper bitrate", "256000"}, {"bitrate/lower bitrate", "32000"}},
         {294, "3", "128000", "256000", "128000", "32000", {}}},
        {"a lower bit rate alone, unset as the import gives it: managed",
         {{"bitrate/lower bitrate", "-1"}},
         {294, "3", "128000", "0", "128000", "-1", {}}},
        {"numbers in texts", {{"bitrate/upper bitrate", "abc"}, {"bitrate", " 64000kbit"}},
         {294, "3", "64000", "0", "64000", "0", {}}},
        {"a value beyond 32 bits is not taken", {{"bitrate", "99999999999"}},
         {292, "3", "128000", "0", "128000", "0", {}}},
        {"a saved quality wins over the limits",
         {{"bitrate/upper bitrate", "256000"}, {"bitrate/lower bitrate", "32000"},
          {"encoder settings", "-q 5.5"}},
         {292, "5.5", "128000", "256000", "128000", "32000", {}}},
        {"a saved average", {{"bitrate/nominal bitrate", "160000"}, {"encoder settings", "-b 96"}},
         {293, "3", "96000", "0", "160000", "0", {}}},
        {"the first saved mode counts; settings that are none stay comments",
         {{"encoder settings", "LAME -V2"}, {"encoder settings", "-q 11"},
          {"encoder settings", "-q -1"}, {"encoder settings", "-b 64"},
          {"encoder settings", "-b 0"}},
         {292, "-1", "128000", "0", "128000", "0",
          {"ENCODERSETTINGS=LAME -V2", "ENCODERSETTINGS=-q 11", "ENCODERSETTINGS=-b 0"}}},
        {"comments in key order, values whole",
         {{"comment", "ENCODER=x"}, {"ISRC", "I"}, {"contact", "C"}, {"location", "L"},
          {"date", "D"}, {"genre", "G"}, {"description", strLong}, {"organization", "O"},
          {"license", "Li"}, {"copyright", "Co"}, {"performer", "P"}, {"track number", "3"},
          {"album", "B"}, {"artist", "A1"}, {"title", "T"}, {"artist", "A2"},
          {"comment", "title=abc"}, {"FourCC", "OGG"}, {"unknown", "u"}},
         {292,
          "3",
          "128000",
          "0",
          "128000",
          "0",
          {"TITLE=T", "ARTIST=A1", "ARTIST=A2", "ALBUM=B", "TRACKNUMBER=3", "PERFORMER=P",
           "COPYRIGHT=Co", "LICENSE=Li", "ORGANIZATION=O",
           QString::fromStdString("DESCRIPTION=" + strLong), "GENRE=G", "DATE=D", "LOCATION=L",
           "CONTACT=C", "ISRC=I", "ENCODER=x", "title=abc"}}},
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pchWhat);
        DeleteAllKeys(&pKeys);
        // Keys are added in the order given and may repeat. Two "artist" keys must give two ARTIST
        // comments in that order, while the different names are sorted into the plugin's own
        // order.
        for (const auto &pair : c.aKeys)
            AddKey(&pKeys, pair.first.c_str(), pair.second.c_str());
        SeenSettings Seen;
        VukoExportFormat Fmt = Format();
        std::string strPath = Dir.File("cancelled.ogg");
        // Cancelling is enough here: the hook has read the fields by then, and nothing needs to be
        // encoded.
        EXPECT_EQ(CreateAnswered(Plugin, strPath, &Fmt, Answer(278, &Seen)), nullptr);
        // In the case with several encoder settings, "-q 11" is above the limit of 10 and stays a
        // comment. "-q -1" is the first usable one and sets the mode. "-b 64" is usable but late,
        // so it is neither used nor listed.
        EXPECT_EQ(Seen.iMode, c.Expected.iMode);
        EXPECT_EQ(Seen.strQuality, c.Expected.strQuality);
        EXPECT_EQ(Seen.strAverage, c.Expected.strAverage);
        EXPECT_EQ(Seen.strUpper, c.Expected.strUpper);
        EXPECT_EQ(Seen.strNominal, c.Expected.strNominal);
        EXPECT_EQ(Seen.strLower, c.Expected.strLower);
        EXPECT_EQ(Seen.aComments, c.Expected.aComments);
        EXPECT_FALSE(FileExists(strPath)); /* cancelled: no file */
    }
    EXPECT_TRUE(Boxes.Boxes().empty());
}

TEST_F(ExportOgg, AnOpenedOggFileSavesWithItsBitratesAndAllItsComments)
{
    const std::string strLong = "DESCRIPTION=" + std::string(2000, 'd');
    const std::vector<std::string> aComments = {
        "TITLE=T", "ARTIST=A1", "ARTIST=A2", "ORGANIZATION=Org", strLong, "title=abc",
        "GENRE=K\xc3\xa4se"};
    std::string strSource = Dir.File("source.ogg");
    ASSERT_TRUE(WriteOggFile(strSource, OggFixture{.i64Frames = 20000, .aComments = aComments,
                                                   .iUpper = 192000, .iNominal = 128000,
                                                   .iLower = 64000}));
    VukoOpenHandle *pOpened = Import.Import().fnOpen(strSource.c_str(), VUKO_OPEN_REAL, HWND_DESKTOP);
    ASSERT_NE(pOpened, nullptr);
    // The pointer in pOpened is cleared below, so that fnClose leaves the keys alone. From here on
    // TearDown frees them.
    pKeys = pOpened->pFormatKeys; /* the channel-set takes the keys over */
    pOpened->pFormatKeys = nullptr;
    Import.Import().fnClose(pOpened);

    SeenSettings Seen;
    std::string strTarget = Dir.File("saved.ogg");
    const int64_t i64Frames = 30001;
    EXPECT_EQ(Export(strTarget, Format(), PackedSine(i64Frames, 2, 44100, 16, 1), Answer(291, &Seen)),
              1);
    EXPECT_EQ(Seen.iMode, 294); /* a stream with limits stays managed */
    EXPECT_EQ(Seen.strUpper, "192000");
    EXPECT_EQ(Seen.strNominal, "128000");
    EXPECT_EQ(Seen.strLower, "64000");
    // The order differs from the source in one place: "title=abc" now follows GENRE, because
    // comments kept as plain "comment" keys are written after those with a key of their own.
    const std::vector<std::string> aExpected = {"TITLE=T", "ARTIST=A1", "ARTIST=A2",
                                                "ORGANIZATION=Org", strLong, "GENRE=K\xc3\xa4se",
                                                "title=abc"};
    DecodedOgg Saved = DecodeOgg(strTarget);
    ASSERT_TRUE(Saved.bOpened);
    EXPECT_EQ(Saved.aComments, aExpected);
    EXPECT_EQ(Saved.lUpper, 192000);
    EXPECT_EQ(Saved.lNominal, 128000);
    EXPECT_EQ(Saved.lLower, 64000);
    // An odd number of frames, so a length rounded to a block size would be noticed.
    EXPECT_EQ(Saved.i64TotalFrames, i64Frames);
}

TEST_F(ExportOgg, SettingsSetByTheHookAreUsed)
{
    std::string strTarget = Dir.File("set.ogg");
    auto pfnFill = [](QDialog *pDialog) {
        // Managed mode is chosen by hand, since without keys the dialog would open in quality mode
        // and ignore the three rates set here.
        ChooseMode(pDialog, 294, nullptr);
        Control<QLineEdit>(pDialog, 273)->setText("160000");
        Control<QLineEdit>(pDialog, 274)->setText("96000");
        Control<QLineEdit>(pDialog, 275)->setText("48000");
        Control<QListWidget>(pDialog, 279)->addItem("ARTIST=hook");
    };
    EXPECT_EQ(Export(strTarget, Format(16, 1, 1), PackedSine(10000, 1, 44100, 16, 1),
                     Answer(291, nullptr, pfnFill)),
              1);
    DecodedOgg Saved = DecodeOgg(strTarget);
    EXPECT_EQ(Saved.lUpper, 160000);
    EXPECT_EQ(Saved.lNominal, 96000);
    EXPECT_EQ(Saved.lLower, 48000);
    // Just the comment added by the hook; managed mode adds no settings comment.
    EXPECT_EQ(Saved.aComments, std::vector<std::string>{"ARTIST=hook"});
}

TEST_F(ExportOgg, WrittenFilesDecodeToEveryFrameInEveryFormat)
{
    struct Case {
        int32_t iBits, iIsSigned, iChannels, iRate;
    } aCases[] = {
        {8, 0, 2, 44100},  {16, 1, 2, 44100}, {16, 0, 2, 44100}, {24, 1, 2, 48000},
        {24, 0, 1, 44100}, {32, 1, 2, 44100}, {32, 0, 2, 44100}, {16, 1, 1, 22050},
        {16, 1, 3, 44100},
    };
    // Every sample format is written in each of the three modes, 27 files in all.
    for (int iMode : {292, 293, 294}) {
        for (const Case &c : aCases) {
            SCOPED_TRACE(testing::Message() << c.iBits << " bits signed " << c.iIsSigned << ", "
                                            << c.iChannels << " channels at " << c.iRate
                                            << ", mode " << iMode);
            // 123 frames more than a second, so that the length is not a round one.
            const int64_t i64Frames = c.iRate + 123;
            std::string strTarget = Dir.File("out.ogg");
            const char *pchBitrate = c.iRate < 44100 ? "64000" : "128000";
            ASSERT_EQ(Export(strTarget, Format(c.iBits, c.iIsSigned, c.iChannels, c.iRate),
                             PackedSine(i64Frames, c.iChannels, c.iRate, c.iBits, c.iIsSigned),
                             Answer(291, nullptr,
                                    [&](QDialog *pDialog) {
                                        // Mode 293 takes the bit rate and mode 292 the quality 3.
                                        // Mode 294 ignores this value and uses the nominal field
                                        // set in the next line.
                                        ChooseMode(pDialog, iMode, iMode == 293 ? pchBitrate : "3");
                                        Control<QLineEdit>(pDialog, 274)->setText(pchBitrate);
                                    })),
                      1);
            DecodedOgg Saved = DecodeOgg(strTarget);
            ASSERT_TRUE(Saved.bOpened);
            EXPECT_EQ(Saved.iRate, c.iRate);
            EXPECT_EQ(Saved.iChannels, c.iChannels);
            EXPECT_EQ(Saved.i64TotalFrames, i64Frames);
            EXPECT_EQ((int64_t)Saved.aSamples.size(), i64Frames * c.iChannels);
            for (int32_t ch = 0; ch < c.iChannels; ch++) {
                double dRms = ChannelRms(Saved.aSamples, c.iChannels, ch, 4096, i64Frames - 4096);
                // The RMS of a sine is its peak divided by the square root of 2: a peak of 0.5
                // gives about 0.354. Vorbis is lossy, so a tenth either way is allowed. Each
                // channel is checked against its own level, which would show swapped channels
                // where the levels differ.
                double dExpected = FixtureLevel(ch) / std::sqrt(2.0);
                EXPECT_NEAR(dRms, dExpected, dExpected * 0.1) << "channel " << ch;
            }

            /* header pages first, the end-of-stream flag on the last page only */
            std::vector<OggPageInfo> aPages = ReadPages(strTarget);
            ASSERT_GE(aPages.size(), 3u);
            EXPECT_TRUE(aPages[0].bBos);
            // Vorbis puts its identification header alone on the first page.
            EXPECT_EQ(aPages[0].iPacketsCompleted, 1);
            int32_t iHeaderPackets = 0;
            size_t i = 0;
            // Header pages have granule position 0, so the loop ends at the first audio page. The
            // three Vorbis headers must be complete by then, with no audio packet sharing their
            // pages.
            for (; i < aPages.size() && aPages[i].i64Granule == 0; i++)
                iHeaderPackets += aPages[i].iPacketsCompleted;
            EXPECT_EQ(iHeaderPackets, 3);
            for (size_t k = 0; k + 1 < aPages.size(); k++)
                EXPECT_FALSE(aPages[k].bEos) << "page " << k;
            EXPECT_TRUE(aPages.back().bEos);
            // The last granule position is the length of the stream. It tells decoders to drop the
            // padding of the final block, so it must be the exact number of frames written.
            EXPECT_EQ(aPages.back().i64Granule, i64Frames);
        }
    }
}

/* A save in each mode writes the mode into the file; the file opened again
 * brings the dialog up in the same mode with the same value, so that a
 * save over it keeps the setting. */
TEST_F(ExportOgg, EachModeIsStoredInTheFileForTheNextSave)
{
    // In the header, quality mode leaves both limits at 0 and average mode sets them to -1. The
    // stored average is in thousands and may have a fraction: 112500 becomes "-b 112.5". Managed
    // mode is recognised again by its limits, so it needs no settings comment.
    struct Case {
        int iMode;
        const char *pchValue;
        std::vector<std::string> aComments; /* as written */
        long lUpper, lNominal, lLower;      /* the header's bit rates */
        int iReopenedMode;
    } aCases[] = {
        {292, "7.5", {"ARTIST=a", "ENCODERSETTINGS=-q 7.5"}, 0, 0, 0, 292},
        {292, "-1", {"ARTIST=a", "ENCODERSETTINGS=-q -1"}, 0, 0, 0, 292},
        {293, "96000", {"ARTIST=a", "ENCODERSETTINGS=-b 96"}, -1, 96000, -1, 293},
        {293, "112500", {"ARTIST=a", "ENCODERSETTINGS=-b 112.5"}, -1, 112500, -1, 293},
        {294, nullptr, {"ARTIST=a"}, 160000, 128000, 64000, 294},
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(testing::Message() << c.iMode << " " << (c.pchValue ? c.pchValue : ""));
        DeleteAllKeys(&pKeys);
        AddKey(&pKeys, "artist", "a");
        const std::string strFirst = Dir.File("first.ogg");
        auto pfnFill = [&](QDialog *pDialog) {
            // The limits are filled in for all modes, which shows that the quality and average
            // modes do not use them. The nominal field keeps its 128000.
            Control<QLineEdit>(pDialog, 273)->setText("160000");
            Control<QLineEdit>(pDialog, 275)->setText("64000");
            ChooseMode(pDialog, c.iMode, c.pchValue);
        };
        const int64_t i64Frames = 44100 + 77;
        ASSERT_EQ(Export(strFirst, Format(), PackedSine(i64Frames, 2, 44100, 16, 1),
                         Answer(291, nullptr, pfnFill)),
                  1);
        DecodedOgg First = DecodeOgg(strFirst);
        ASSERT_TRUE(First.bOpened);
        EXPECT_EQ(First.aComments, c.aComments);
        EXPECT_EQ(First.lUpper, c.lUpper);
        if (c.lNominal) { /* quality: libvorbis's estimate */
            EXPECT_EQ(First.lNominal, c.lNominal);
        }
        EXPECT_EQ(First.lLower, c.lLower);
        EXPECT_EQ(First.i64TotalFrames, i64Frames);

        /* opened again: the channel-set's keys come from the import */
        DeleteAllKeys(&pKeys);
        VukoOpenHandle *pOpened =
            Import.Import().fnOpen(strFirst.c_str(), VUKO_OPEN_REAL, HWND_DESKTOP);
        ASSERT_NE(pOpened, nullptr);
        // The keys change hands here: pKeys now owns them, and clearing the pointer keeps fnClose
        // from freeing them.
        pKeys = pOpened->pFormatKeys;
        pOpened->pFormatKeys = nullptr;
        Import.Import().fnClose(pOpened);
        SeenSettings Seen;
        const std::string strSecond = Dir.File("second.ogg");
        // This hook changes nothing and just takes Ok, so the second file depends on what the
        // plugin read back from the first.
        ASSERT_EQ(Export(strSecond, Format(), PackedSine(i64Frames, 2, 44100, 16, 1),
                         Answer(291, &Seen)),
                  1);
        EXPECT_EQ(Seen.iMode, c.iReopenedMode);
        // The settings comment has become the mode and is not listed. If it were, the second save
        // would write it twice.
        EXPECT_EQ(Seen.aComments, QStringList{"ARTIST=a"});
        if (c.iMode == 292) {
            EXPECT_EQ(Seen.strQuality, c.pchValue);
        } else if (c.iMode == 293) {
            EXPECT_EQ(Seen.strAverage, c.pchValue);
        }
        DecodedOgg Second = DecodeOgg(strSecond);
        EXPECT_EQ(Second.aComments, c.aComments);
        EXPECT_EQ(Second.lUpper, First.lUpper);
        EXPECT_EQ(Second.lNominal, First.lNominal);
        EXPECT_EQ(Second.lLower, First.lLower);
        // The same samples with the same settings must give identical audio packets, which proves
        // more than equal header fields would.
        EXPECT_EQ(ReadAudioPackets(strSecond), ReadAudioPackets(strFirst));
    }
}

/* The quality and average modes encode as oggenc does with -q and -b, the
 * managed mode as oggenc --managed: the same audio packets from the same
 * samples. */
TEST_F(ExportOgg, AudioPacketsAreOggencsForEachMode)
{
    if (!HaveOggenc())
        GTEST_SKIP() << "oggenc (vorbis-tools) is not installed";
    struct Case {
        int iMode;
        const char *pchValue;
        const char *pchOggenc;
    } aCases[] = {
        {292, "3", "-q 3"},      {292, "-1", "-q -1"},  {292, "10", "-q 10"},
        {292, "4.25", "-q 4.25"}, {293, "128000", "-b 128"}, {293, "64000", "-b 64"},
        {294, nullptr, "--managed -b 128"},
    };
    const int64_t i64Frames = 3 * 44100 + 555;
    const std::vector<uint8_t> aPacked = PackedSine(i64Frames, 2, 44100, 16, 1);
    const std::string strRaw = Dir.File("in.raw");
    // The encoder program reads the very bytes that the plugin is given, so differences can come
    // only from the encoding.
    ASSERT_TRUE(WriteFileBytes(strRaw, aPacked));
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pchOggenc);
        const std::string strOurs = Dir.File("ours.ogg"), strTheirs = Dir.File("oggenc.ogg");
        ASSERT_EQ(Export(strOurs, Format(), aPacked,
                         Answer(291, nullptr,
                                [&](QDialog *pDialog) { ChooseMode(pDialog, c.iMode, c.pchValue); })),
                  1);
        // A raw file has no header, so the sample size, channels, rate and little endian byte
        // order are given as options and must match Format().
        ASSERT_EQ(RunShell(std::string("oggenc -Q -r -B 16 -C 2 -R 44100 --raw-endianness 0 ") +
                           c.pchOggenc + " -o '" + strTheirs + "' '" + strRaw + "'"),
                  0);
        const std::vector<std::vector<uint8_t>> aOurs = ReadAudioPackets(strOurs);
        // Without this check two empty lists would count as equal.
        ASSERT_GT(aOurs.size(), 50u);
        // Packets are compared instead of whole files, because comments and stream serial numbers
        // may differ. Using == inside EXPECT_TRUE keeps a failure from printing the packets'
        // bytes.
        EXPECT_TRUE(aOurs == ReadAudioPackets(strTheirs));
        DecodedOgg Ours = DecodeOgg(strOurs), Theirs = DecodeOgg(strTheirs);
        EXPECT_EQ(Ours.i64TotalFrames, i64Frames);
        EXPECT_EQ(Theirs.i64TotalFrames, i64Frames);
        EXPECT_EQ(Ours.lNominal, Theirs.lNominal);
    }
}

TEST_F(ExportOgg, PagesReachTheFileAsTheyAreCompleted)
{
    std::string strTarget = Dir.File("long.ogg");
    VukoExportFormat Fmt = Format();
    /* managed: its header pages are more than the file's buffer holds */
    void *pHandle = CreateAnswered(
        Plugin, strTarget, &Fmt,
        Answer(291, nullptr, [](QDialog *pDialog) { ChooseMode(pDialog, 294, nullptr); }));
    ASSERT_NE(pHandle, nullptr);
    struct stat st;
    ASSERT_EQ(stat(strTarget.c_str(), &st), 0);
    // Checked before the first fnWrite, so these bytes can only be the headers.
    EXPECT_GT(st.st_size, 3000); /* the header pages are on disk */
    // Twenty seconds, or 20 * 44100 * 4 = 3528000 bytes of samples, give many pages.
    ASSERT_TRUE(WriteInRounds(Plugin, pHandle, PackedSine(44100 * 20, 2, 44100, 16, 1), 4));
    ASSERT_EQ(stat(strTarget.c_str(), &st), 0);
    const int64_t i64BeforeClose = st.st_size;
    EXPECT_EQ(Plugin.Export().fnClose(pHandle), 1);
    ASSERT_EQ(stat(strTarget.c_str(), &st), 0);
    // At most 64 KB may be added by fnClose; if the pages were gathered in memory until then, the
    // difference would be far larger.
    EXPECT_GT(i64BeforeClose, st.st_size - 65536);
}

TEST_F(ExportOgg, FailuresAreReportedAndLeaveNothingOpen)
{
    struct Case {
        const char *pchWhat;
        std::string strPath;
        VukoExportFormat Fmt;
        const char *pchMessage;
    } aCases[] = {
        {"no such directory", Dir.File("missing/x.ogg"), Format(), "Could not create file!\n"},
        {"no channels", Dir.File("a.ogg"), Format(16, 1, 0), "Error while initializing encoder!"},
        {"more channels than Vorbis holds", Dir.File("b.ogg"), Format(16, 1, 256),
         "Error while initializing encoder!"},
        {"no rate", Dir.File("c.ogg"), Format(16, 1, 2, 0), "Error while initializing encoder!"},
    };
    // Counted before the first case, so a file left open by one of them shows as a difference.
    int iFilesBefore = CountOpenFiles();
    for (Case &c : aCases) {
        SCOPED_TRACE(c.pchWhat);
        Boxes.Clear();
        // The dialog is answered with Ok, so the failure comes from creating the file or the
        // encoder and not from a cancel.
        EXPECT_EQ(CreateAnswered(Plugin, c.strPath, &c.Fmt, Answer(291)), nullptr);
        std::vector<CapturedBox> aShown = Boxes.Boxes();
        ASSERT_EQ(aShown.size(), 1u);
        EXPECT_EQ(aShown[0].strText, c.pchMessage);
        EXPECT_EQ(aShown[0].strCaption, "OGG Vorbis Export Plugin Error");
        EXPECT_EQ(CountOpenFiles(), iFilesBefore);
    }
    // A null handle must be refused with 0 and not used. The path's characters merely serve as a
    // valid pointer to four bytes.
    EXPECT_EQ(Plugin.Export().fnWrite(nullptr, Dir.File("x").data(), 4), 0);
    EXPECT_EQ(Plugin.Export().fnClose(nullptr), 0);
}

/* The file may not grow beyond what it holds when the limit is set, as on
 * a full disk; restored when done. */
class FileSizeLimit {
public:
    explicit FileSizeLimit(const std::string &strPath)
    {
        struct stat st;
        stat(strPath.c_str(), &st);
        getrlimit(RLIMIT_FSIZE, &m_Saved);
        // By default SIGXFSZ ends the process. Once it is ignored, a write beyond the limit fails
        // with an error that the plugin can report.
        m_pfnSavedSignal = signal(SIGXFSZ, SIG_IGN);
        // Starts from the saved limits so that the hard limit stays as it was. A process without
        // privileges may raise its soft limit up to the hard one, but could not raise a lowered
        // hard limit again.
        struct rlimit Limit = m_Saved;
        Limit.rlim_cur = (rlim_t)st.st_size;
        setrlimit(RLIMIT_FSIZE, &Limit);
    }
    ~FileSizeLimit()
    {
        // The limit is lifted before the signal's old handling returns, so there is no moment in
        // which a write could end the process.
        setrlimit(RLIMIT_FSIZE, &m_Saved);
        signal(SIGXFSZ, m_pfnSavedSignal);
    }

private:
    struct rlimit m_Saved;
    sighandler_t m_pfnSavedSignal;
};

TEST_F(ExportOgg, AFileThatCannotBeCompletedIsNeverReportedAsWritten)
{
    // A short stream may still sit in the encoder when the writes are done, so its fnWrite results
    // are left open. With twenty seconds pages must be written on the way, and a write has to
    // fail.
    struct Case {
        const char *pchWhat;
        int64_t i64Frames;
        bool bWriteMustFail;
    } aCases[] = {
        {"only the last pages fail", 1000, false},
        {"pages fail while writing", 44100 * 20, true},
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pchWhat);
        std::string strTarget = Dir.File("full.ogg");
        VukoExportFormat Fmt = Format();
        void *pHandle = CreateAnswered(Plugin, strTarget, &Fmt, Answer(291));
        ASSERT_NE(pHandle, nullptr);
        std::vector<uint8_t> aPacked = PackedSine(c.i64Frames, 2, 44100, 16, 1);
        bool bAllWritten;
        int32_t iClosed;
        {
            // Made after fnCreate, so the file has its present size as limit. The limit holds for
            // the whole process, so the block ends right after fnClose and the checks run without
            // it.
            FileSizeLimit Full(strTarget);
            bAllWritten = WriteInRounds(Plugin, pHandle, aPacked, 4);
            iClosed = Plugin.Export().fnClose(pHandle);
        }
        if (c.bWriteMustFail) {
            EXPECT_FALSE(bAllWritten);
        }
        // Even when each write was accepted, fnClose must report the pages that did not reach the
        // file.
        EXPECT_EQ(iClosed, 0);
    }
}

TEST_F(ExportOgg, ByteCountsWithoutAWholeFrameEncodeNothing)
{
    std::string strTarget = Dir.File("partial.ogg");
    VukoExportFormat Fmt = Format(16, 1, 2);
    void *pHandle = CreateAnswered(Plugin, strTarget, &Fmt, Answer(291));
    ASSERT_NE(pHandle, nullptr);
    std::vector<uint8_t> aPacked = PackedSine(1000, 2, 44100, 16, 1);
    // A frame has 4 bytes here, so 3 bytes hold no whole one and 0 is returned.
    EXPECT_EQ(Plugin.Export().fnWrite(pHandle, aPacked.data(), 3), 0);
    EXPECT_EQ(Plugin.Export().fnWrite(pHandle, aPacked.data(), 4000), 4000);
    EXPECT_EQ(Plugin.Export().fnClose(pHandle), 1);
    // 4000 bytes are 1000 frames. The 3 bytes passed before must not have been kept, or the stream
    // would be shifted.
    EXPECT_EQ(DecodeOgg(strTarget).i64TotalFrames, 1000);
}
