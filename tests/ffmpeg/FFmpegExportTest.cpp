/* exp_ffmpeg through the registry: the codes it accepts, M4A, ADTS and Opus
 * files that ffprobe reads with their duration and tags and that the
 * FFmpeg import opens again under the same code, its settings dialog, the
 * host's sample widths, and a write that fails. */
#include <cmath>
#include <cstdio>
#include <unistd.h>

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>

#include <gtest/gtest.h>

#include "FFmpegTestSupport.h"
#include "VukoKeys.h"
#include "VukoPMQt.h"
#include "VukoPlugins.h"

using namespace fftest;

namespace {

// Drives the export plugin the way a host would and judges the result from outside it. A test
// fills the shared key list, installs a scripted answer to the settings dialog, then passes
// synthetic tones through Save, which runs create, write and close on the plugin's slots. The
// finished file is checked with ffprobe, with a separate decode and, in one test, with the import
// plugin. The keys must be in place before Format or Save takes the list, and the dialog answer
// before create, because create is where the dialog comes up.
constexpr const char *kExportName = "FFmpeg Export plugin";
constexpr const char *kImportName = "FFmpeg Import plugin";

// Loaded once for the whole suite and null outside it; the descriptors each test looks up come
// from this set.
PluginSet *pPlugins = nullptr;

/* Packed frames of a tone per channel (its own frequency and level). */
std::vector<uint8_t> Tone(int32_t iRate, int32_t iChannels, int32_t iBits, int64_t i64Frames)
{
    // The sample is computed at 32-bit full scale and its top bits are then kept, so one path
    // serves each width. At 8 bits the sign bit is flipped to make it unsigned: 0 becomes 0x80,
    // +0.5 goes from 0x40 to 0xC0, and -0.5 from 0xC0 to 0x40.
    const int32_t cb = iBits / 8;
    std::vector<uint8_t> ab((size_t)(i64Frames * iChannels * cb));
    for (int64_t i = 0; i < i64Frames; i++)
        for (int32_t c = 0; c < iChannels; c++) {
            // Channel 0 is 300 Hz at a peak of 0.5 and channel 4 is 740 Hz at 0.3, so a lost or
            // swapped channel shows up in the levels.
            const double d = (0.5 - 0.05 * c) * sin(2 * M_PI * (300 + 110 * c) * i / iRate);
            int64_t v = llround(d * 2147483647.0);
            uint32_t u = (uint32_t)(int32_t)v;
            if (iBits == 8)
                u = (u >> 24) ^ 0x80;
            else
                u >>= 32 - iBits;
            // Low byte first: samples are packed little-endian with no padding, so a 24-bit sample
            // takes three bytes.
            for (int32_t b = 0; b < cb; b++)
                ab[(size_t)((i * iChannels + c) * cb + b)] = (uint8_t)(u >> (8 * b));
        }
    return ab;
}

// What the dialog held before the scripted answer changed it; the -1 stands until a dialog has
// been seen.
struct DialogSeen {
    bool bShown = false;
    int iFormat = -1;
    std::string strBitrate;
    int iTags = 0;
};

class FFmpegExport : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The other exports are loaded as rivals for the automatic choice, and the import for
        // reopening what was written.
        pPlugins = new PluginSet({"exp_ffmpeg", "imp_ffmpeg", "exp_mmio", "exp_ogg", "exp_raw"});
    }
    static void TearDownTestSuite()
    {
        delete pPlugins;
        pPlugins = nullptr;
    }
    void SetUp() override
    {
        RecordMessageBoxes(VUKO_MBID_OK);
        m_pExport = pPlugins->Find(kExportName);
        m_pImport = pPlugins->Find(kImportName);
        ASSERT_TRUE(m_pExport && m_pImport);
    }
    void TearDown() override
    {
        // The hook's lambda captures this fixture, so it must be gone before the fixture is.
        VukoSetDialogHook(nullptr);
        DeleteAllKeys(&m_pKeys);
        TakeMessageBoxes();
    }

    const VukoExportSlots &Export() const { return m_pExport->TypeSpecific.Export; }

    VukoExportFormat Format(int32_t iRate, int32_t iChannels, int32_t iBits)
    {
        // 8-bit samples are declared unsigned and wider ones signed, matching what Tone packs. The
        // list head is copied here, so keys have to be added first.
        return {iRate, iBits, iBits == 8 ? 0 : 1, iChannels, m_pKeys};
    }

    /* Answers the settings dialog: what it showed is kept, the format and
     * bit rate are set when given, and it ends with iEnd. */
    void AnswerDialog(int iFormat = -1, const char *pchBitrate = nullptr, int32_t iEnd = 308)
    {
        // The hook stays installed for later saves until it is replaced. It keeps only the pointer
        // pchBitrate, so that text must outlive the call; the tests pass literals.
        VukoSetDialogHook([this, iFormat, pchBitrate, iEnd](QDialog *pDialog) -> int32_t {
            // Another dialog, or one lacking the expected controls, is answered with 0 and leaves
            // m_Seen as it was.
            if (pDialog->objectName() != "300")
                return 0;
            auto *pFormat = pDialog->findChild<QComboBox *>("302");
            auto *pBitrate = pDialog->findChild<QLineEdit *>("304");
            auto *pTags = pDialog->findChild<QListWidget *>("306");
            if (!pFormat || !pBitrate || !pTags)
                return 0;
            // Recorded before the setters below, so tests see what the plugin offered, not what
            // was chosen.
            m_Seen = {true, pFormat->currentIndex(), pBitrate->text().toStdString(), pTags->count()};
            if (iFormat >= 0)
                pFormat->setCurrentIndex(iFormat);
            if (pchBitrate)
                pBitrate->setText(pchBitrate);
            return iEnd;
        });
    }

    /* fnCreate, the frames in rounds as the save does, fnClose; false when
     * the plugin refused or failed. */
    bool Save(const std::string &strPath, VukoExportFormat Format, const std::vector<uint8_t> &ab)
    {
        Format.pFormatKeys = m_pKeys;
        void *pHandle = Export().fnCreate(strPath.c_str(), &Format, HWND_DESKTOP);
        if (!pHandle)
            return false;
        const int64_t cbFrame = (int64_t)Format.iChannels * (Format.iBits / 8);
        // 131072 bytes rounded down to whole frames, so no write splits one: 24-bit stereo has
        // 6-byte frames, and 131072 / 6 = 21845 frames gives 131070 bytes.
        const int64_t cbRound = 131072 / cbFrame * cbFrame;
        bool bOk = true;
        for (int64_t i = 0; i < (int64_t)ab.size() && bOk; i += cbRound) {
            const int64_t cb = std::min<int64_t>(cbRound, (int64_t)ab.size() - i);
            bOk = Export().fnWrite(pHandle, (void *)(ab.data() + i), cb) == cb;
        }
        // fnClose stands first so that it runs even after a short write, and its own failure also
        // fails the save.
        return Export().fnClose(pHandle) == 1 && bOk;
    }

    VukoPluginDesc *m_pExport = nullptr, *m_pImport = nullptr;
    VukoKeyList *m_pKeys = nullptr;
    DialogSeen m_Seen;
    TempDir m_Dir;
};

double ProbedNumber(const std::string &strPath, const std::string &strEntry, const std::string &s = "")
{
    const std::string str = Probe(strPath, strEntry, s);
    // Empty output becomes -1, which none of the expected ranges admits; text that is not a
    // number, such as N/A, becomes 0.
    return str.empty() ? -1 : atof(str.c_str());
}

} // namespace

TEST_F(FFmpegExport, TakesExactlyItsOwnCodes)
{
    // The codes are exactly four characters, so "M4A" without its trailing space and the
    // lower-case form are refused. The last two rows step outside the channel range at both ends:
    // 0, and 9 where 8 is accepted.
    const struct {
        const char *pchFourCC;
        int32_t iChannels, iExpected;
    } aCases[] = {
        {"M4A ", 2, 1}, {"AAC ", 1, 1}, {"OPUS", 8, 1}, {"M4A", 2, 0}, {"m4a ", 2, 0},
        {"WAVE", 2, 0}, {"OGG", 2, 0},  {"FFmpeg mov/alac", 2, 0}, {"", 2, 0},
        {"M4A ", 0, 0}, {"OPUS", 9, 0},
    };
    for (const auto &Case : aCases) {
        SCOPED_TRACE(std::string("[") + Case.pchFourCC + "]");
        DeleteAllKeys(&m_pKeys);
        AddKey(&m_pKeys, "FourCC", Case.pchFourCC);
        VukoExportFormat F = Format(44100, Case.iChannels, 16);
        EXPECT_EQ(Export().fnIsFormatSupported(&F), Case.iExpected);
    }
    /* The automatic choice among the real exports. */
    for (const char *pchFourCC : {"M4A ", "AAC ", "OPUS"}) {
        DeleteAllKeys(&m_pKeys);
        AddKey(&m_pKeys, "FourCC", pchFourCC);
        VukoExportFormat F = Format(44100, 2, 16);
        EXPECT_EQ(VukoPlugins_ChooseExportPlugin(&F), m_pExport) << pchFourCC;
    }
    DeleteAllKeys(&m_pKeys);
    AddKey(&m_pKeys, "FourCC", "WAVE");
    VukoExportFormat F = Format(44100, 2, 16);
    VukoPluginDesc *pWave = VukoPlugins_ChooseExportPlugin(&F);
    ASSERT_NE(pWave, nullptr);
    EXPECT_STREQ(pWave->achName, "MMIO Export plugin");
}

/* Each format from the keys a file of it brings: ffprobe reads it with its
 * duration and tags, and the FFmpeg import gives it the same code again, so
 * a Save of an opened file writes the same format. */
TEST_F(FFmpegExport, WritesEachFormatThatOpensAgainUnderItsCode)
{
    // iIndex is the row of the format in the dialog's list. bTags is false for ADTS, where no tags
    // are expected back.
    const struct {
        const char *pchFourCC, *pchFile, *pchCodec, *pchFormat;
        int iIndex;
        bool bTags;
    } aCases[] = {
        {"M4A ", "out.m4a", "aac", "mov,mp4,m4a,3gp,3g2,mj2", 0, true},
        {"AAC ", "out.aac", "aac", "aac", 1, false},
        {"OPUS", "out.opus", "opus", "ogg", 2, true},
    };
    // 110250 frames, which is 2.5 seconds.
    const int64_t i64Frames = 44100 * 5 / 2;
    for (const auto &Case : aCases) {
        SCOPED_TRACE(Case.pchFile);
        DeleteAllKeys(&m_pKeys);
        // Composer has no key of its own here and travels as NAME=value inside a comment key; it
        // is probed below as a real composer tag.
        for (auto [k, v] : std::vector<std::pair<const char *, const char *>>{
                 {"FourCC", Case.pchFourCC}, {"bitrate", "96000"}, {"title", "Talk"},
                 {"artist", "Vuko"}, {"track number", "4"}, {"comment", "COMPOSER=Someone"}})
            AddKey(&m_pKeys, k, v);
        AnswerDialog();
        const std::string strPath = m_Dir.File(Case.pchFile);
        ASSERT_TRUE(Save(strPath, Format(44100, 2, 16), Tone(44100, 2, 16, i64Frames)));
        EXPECT_TRUE(m_Seen.bShown);
        EXPECT_EQ(m_Seen.iFormat, Case.iIndex);
        EXPECT_EQ(m_Seen.strBitrate, "96000");
        // Title, artist, track number and comment; FourCC and bitrate are settings and are not
        // listed as tags.
        EXPECT_EQ(m_Seen.iTags, 4);

        EXPECT_EQ(Probe(strPath, "stream=codec_name", "a:0"), Case.pchCodec);
        EXPECT_EQ(Probe(strPath, "format=format_name"), Case.pchFormat);
        const double dDuration = ProbedNumber(strPath, "format=duration");
        if (Case.iIndex != 1) { /* ADTS has no duration but its bit rate's guess */
            EXPECT_NEAR(dDuration, 2.5, 0.03);
        }
        const Reference Ref = DecodeWithFFmpeg(strPath);
        // Opus decodes at 48000 whatever rate went in, so 2.5 seconds is 120000 frames there and
        // 110250 for the others. The tolerance of 0.05 s, 2205 frames at 44100, leaves room for
        // encoder padding.
        EXPECT_NEAR((double)Ref.Frames() / (Case.iIndex == 2 ? 48000 : 44100), 2.5, 0.05);
        if (Case.bTags) {
            // ffprobe reports Ogg comments on the stream but M4A tags on the container.
            const std::string strTags = Case.iIndex == 2 ? "stream_tags" : "format_tags";
            EXPECT_EQ(Probe(strPath, strTags + "=title", "a:0"), "Talk");
            EXPECT_EQ(Probe(strPath, strTags + "=artist", "a:0"), "Vuko");
            EXPECT_EQ(Probe(strPath, strTags + "=track", "a:0"), "4");
            EXPECT_EQ(Probe(strPath, strTags + "=composer", "a:0"), "Someone");
        }

        VukoOpenHandle *pHandle = m_pImport->TypeSpecific.Import.fnOpen(strPath.c_str(),
                                                                         VUKO_OPEN_REAL, HWND_DESKTOP);
        ASSERT_NE(pHandle, nullptr);
        auto aKeys = KeysOf(pHandle->pFormatKeys);
        // The code has to be the first key, not merely present.
        EXPECT_EQ(aKeys.at(0), std::make_pair(std::string("FourCC"), std::string(Case.pchFourCC)));
        if (Case.bTags) {
            EXPECT_NE(std::find(aKeys.begin(), aKeys.end(),
                                std::make_pair(std::string("title"), std::string("Talk"))),
                      aKeys.end());
        }
        // The key list is freed by the caller, while the handle that holds it is still open.
        DeleteAllKeys(&pHandle->pFormatKeys);
        m_pImport->TypeSpecific.Import.fnClose(pHandle);
    }
    EXPECT_TRUE(TakeMessageBoxes().empty());
}

TEST_F(FFmpegExport, DialogChoosesFormatAndBitRateAndCanCancel)
{
    AddKey(&m_pKeys, "FourCC", "WAVE");
    const std::vector<uint8_t> ab = Tone(44100, 2, 16, 44100 * 4);
    AnswerDialog(2, "48000");
    // The extension names no format, so the Opus result can only come from the dialog's choice.
    const std::string strPath = m_Dir.File("chosen.bin");
    ASSERT_TRUE(Save(strPath, Format(44100, 2, 16), ab));
    EXPECT_EQ(m_Seen.iFormat, 0); /* M4A unless the code names another */
    EXPECT_EQ(m_Seen.strBitrate, "128000");
    EXPECT_EQ(Probe(strPath, "stream=codec_name", "a:0"), "opus");
    const double dBitrate = ProbedNumber(strPath, "format=bit_rate");
    EXPECT_GT(dBitrate, 30000);
    EXPECT_LT(dBitrate, 100000); /* not the 128 kbit/s it offered */

    AnswerDialog(-1, nullptr, 309);
    const std::string strCancelled = m_Dir.File("cancelled.m4a");
    VukoExportFormat F = Format(44100, 2, 16);
    // Called directly because Save returns false both for a refusal and for a failed write; a null
    // handle shows that cancelling stopped it at create.
    EXPECT_EQ(Export().fnCreate(strCancelled.c_str(), &F, HWND_DESKTOP), nullptr);
    // Cancelling must not leave even an empty file behind.
    EXPECT_NE(access(strCancelled.c_str(), F_OK), 0);
    EXPECT_TRUE(TakeMessageBoxes().empty());
}

/* Every width the host packs, mono to five channels, at rates the encoders
 * take and one they do not (resampled): the levels come back. */
TEST_F(FFmpegExport, EncodesEveryHostWidth)
{
    const struct {
        int32_t iRate, iChannels, iBits;
        const char *pchFourCC;
    } aCases[] = {
        {44100, 1, 8, "M4A "},  {48000, 2, 24, "M4A "}, {32000, 5, 32, "M4A "},
        {22050, 2, 24, "OPUS"}, {44100, 1, 32, "OPUS"},
    };
    for (const auto &Case : aCases) {
        SCOPED_TRACE(std::to_string(Case.iBits) + " bits, " + std::to_string(Case.iChannels) +
                     " channels, " + Case.pchFourCC);
        DeleteAllKeys(&m_pKeys);
        AddKey(&m_pKeys, "FourCC", Case.pchFourCC);
        AddKey(&m_pKeys, "bitrate", "256000");
        AnswerDialog();
        const std::string strPath = m_Dir.File("width.out");
        ASSERT_TRUE(Save(strPath, Format(Case.iRate, Case.iChannels, Case.iBits),
                         Tone(Case.iRate, Case.iChannels, Case.iBits, Case.iRate * 2)));
        const Reference Ref = DecodeWithFFmpeg(strPath);
        // Fatal, because the loop below picks channels by Case.iChannels but steps by the decoded
        // count.
        ASSERT_EQ(Ref.iChannels, Case.iChannels);
        for (int c = 0; c < Case.iChannels; c++) {
            double dSum = 0;
            const int64_t n = Ref.Frames();
            // Only the middle half is measured, which keeps encoder delay and padding at the ends
            // out of the level: of 96000 frames, 24000 up to 72000.
            for (int64_t i = n / 4; i < 3 * n / 4; i++) {
                const double d = Ref.aSamples[(size_t)(i * Ref.iChannels + c)] / 2147483648.0;
                dSum += d * d;
            }
            // A sine's RMS is its peak over the square root of 2: 0.354 for channel 0 and 0.212
            // for channel 4. With 10 % allowed, channel 3's 0.247 would not pass as channel 4.
            const double dRms = sqrt(dSum / (n / 2)), dExpected = (0.5 - 0.05 * c) / sqrt(2.0);
            EXPECT_NEAR(dRms, dExpected, 0.1 * dExpected) << "channel " << c;
        }
        // The name is reused, so each case must create its file anew.
        unlink(strPath.c_str());
    }
}

/* A file that cannot be written ends the save with a failure, not a
 * success. */
TEST_F(FFmpegExport, FailedWritesAreReported)
{
    AddKey(&m_pKeys, "FourCC", "M4A ");
    AnswerDialog();
    // On Linux, writes to /dev/full fail with "no space left". Buffering may delay the error past
    // the first write, and Save returns false whether create, write or close reports it.
    EXPECT_FALSE(Save("/dev/full", Format(44100, 2, 16), Tone(44100, 2, 16, 44100 * 3)));
}
