/* Damaged Ogg Vorbis files through the registry and the built import
 * plugins: setup headers with flipped bits (libvorbis divides by zero on
 * many of them when it decodes), and granule positions that lie about the
 * length. Nothing may take the process down, and what opens must read and
 * save exactly its length. */
#include <ogg/ogg.h>
#include <sndfile.h>

#include <cstring>

#include <gtest/gtest.h>

#include "OggExportSupport.h"
#include "VukoChannelSets.h"
#include "VukoConfig.h"
#include "VukoHelpers.h"
#include "VukoKeys.h"
#include "VukoPMQt.h"
#include "VukoPlugins.h"
#include "VukoSafeSave.h"
#include "VukoWorker.h"

using namespace oggtest;

namespace {

/* One page of a file: where its header and body lie. */
struct RawPage {
    size_t iOffset, cbHeader, cbBody;
};

std::vector<RawPage> RawPages(const std::vector<uint8_t> &ab)
{
    std::vector<RawPage> aPages;
    for (size_t pos = 0; pos + 27 <= ab.size() && memcmp(&ab[pos], "OggS", 4) == 0;) {
        const size_t cSegments = ab[pos + 26];
        size_t cbBody = 0;
        for (size_t i = 0; i < cSegments; i++)
            cbBody += ab[pos + 27 + i];
        aPages.push_back({pos, 27 + cSegments, cbBody});
        pos += 27 + cSegments + cbBody;
    }
    return aPages;
}

void SetChecksums(std::vector<uint8_t> &ab)
{
    for (const RawPage &p : RawPages(ab)) {
        ogg_page Page = {&ab[p.iOffset], (long)p.cbHeader, &ab[p.iOffset + p.cbHeader],
                         (long)p.cbBody};
        ogg_page_checksum_set(&Page);
    }
}

/* File offsets of the setup header's bytes (the third packet). */
std::vector<size_t> SetupBytes(const std::vector<uint8_t> &ab)
{
    std::vector<size_t> aOffsets;
    int iPacket = 0;
    for (const RawPage &p : RawPages(ab)) {
        size_t pos = p.iOffset + p.cbHeader;
        for (size_t i = 0; i < ab[p.iOffset + 26]; i++) {
            const size_t cb = ab[p.iOffset + 27 + i];
            if (iPacket == 2)
                for (size_t k = 0; k < cb; k++)
                    aOffsets.push_back(pos + k);
            pos += cb;
            if (cb < 255 && ++iPacket > 2)
                return aOffsets;
        }
    }
    return aOffsets;
}

/* The last page's granule position replaced. */
void SetLastGranule(std::vector<uint8_t> &ab, int64_t i64Granule)
{
    const RawPage Last = RawPages(ab).back();
    for (int i = 0; i < 8; i++)
        ab[Last.iOffset + 6 + i] = (uint8_t)((uint64_t)i64Granule >> (8 * i));
    SetChecksums(ab);
}

class DamagedOgg : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        EnsureQtApplication();
        StartEngineWithPlugins();
    }
    static void TearDownTestSuite() { StopEngineWithPlugins(); }

    /* Opened for real through the plugin, read to the end and in the
     * middle as the host does: true when it opened. Every byte of the
     * length it gives must read. */
    static bool OpenAndRead(VukoPluginDesc *pPlugin, const std::string &strPath)
    {
        const VukoImportSlots &Import = pPlugin->TypeSpecific.Import;
        VukoOpenHandle *pHandle = Import.fnOpen(strPath.c_str(), VUKO_OPEN_REAL, HWND_DESKTOP);
        if (!pHandle)
            return false;
        const int64_t i64End = Import.fnSeek(pHandle, 0, VUKO_SEEK_END);
        const int64_t i64FrameBytes = pHandle->iChannels * ((pHandle->iBits + 7) / 8);
        const int64_t i64Size = i64End + (pPlugin == pOggImport() ? 0 : 1);
        std::vector<uint8_t> abBuffer(1 << 16);
        int64_t i64Read = 0;
        EXPECT_EQ(Import.fnSeek(pHandle, 0, VUKO_SEEK_SET), 0);
        for (int64_t n; (n = Import.fnRead(pHandle, abBuffer.data(), 1 << 16)) > 0;)
            i64Read += n;
        EXPECT_EQ(i64Read, i64Size / i64FrameBytes * i64FrameBytes);
        const int64_t i64Middle = i64Size / 2 / i64FrameBytes * i64FrameBytes;
        if (Import.fnSeek(pHandle, i64Middle, VUKO_SEEK_SET) == i64Middle)
            Import.fnRead(pHandle, abBuffer.data(), 4096);
        DeleteAllKeys(&pHandle->pFormatKeys);
        Import.fnClose(pHandle);
        return true;
    }

    static VukoPluginDesc *pOggImport()
    {
        return VukoPlugins_FindByName("OGG Vorbis Import plugin");
    }
    static VukoPluginDesc *pMmioImport() { return VukoPlugins_FindByName("MMIO Import plugin"); }

    /* Saved through the MMIO export as WAV; the frames of the file. */
    static int64_t SaveAsWav(VukoChannelSet *pChannelSet, const std::string &strTarget)
    {
        VukoHelper_DeleteKey(&pChannelSet->pFormatKeys, "FourCC", 0);
        AddKey(&pChannelSet->pFormatKeys, "FourCC", "WAVE");
        VukoPluginDesc *pExport = VukoPlugins_FindByName("MMIO Export plugin");
        char achTemp[4096];
        void *pHandle = nullptr;
        if (!pExport || !VukoSafeSave_Begin(nullptr, pChannelSet, strTarget.c_str(), pExport,
                                            achTemp, sizeof achTemp, &pHandle) ||
            !VukoSafeSave_Queue(pChannelSet, pExport, pHandle, achTemp, strTarget.c_str(),
                                nullptr))
            return -1;
        VukoWorker_WaitForQueuedJobs();
        SF_INFO Info = {};
        SNDFILE *pFile = sf_open(strTarget.c_str(), SFM_READ, &Info);
        if (!pFile)
            return -1;
        sf_close(pFile);
        return Info.frames;
    }

    TempDir Dir;
    MessageBoxCapture Boxes;
};

} // namespace

/* Single flipped bits all over the setup header: the checks refuse what
 * libvorbis would not survive (with the reason), both imports read
 * everything they open, and the process stays up. */
TEST_F(DamagedOgg, FlippedSetupBitsNeverTakeTheProcessDown)
{
    ASSERT_NE(pOggImport(), nullptr);
    ASSERT_NE(pMmioImport(), nullptr);
    const std::string strGood = Dir.File("good.ogg");
    ASSERT_TRUE(WriteOggFile(strGood, OggFixture{.iChannels = 2, .i64Frames = 30000}));
    const std::vector<uint8_t> abGood = ReadFileBytes(strGood);
    const std::vector<size_t> aSetup = SetupBytes(abGood);
    ASSERT_GT(aSetup.size(), 1000u);

    const std::string strPath = Dir.File("flipped.ogg");
    int iCases = 0, iOpened = 0, iRefusedWithReason = 0;
    for (size_t iBit = 1; iBit < aSetup.size() * 8; iBit += 61) {
        SCOPED_TRACE("bit " + std::to_string(iBit));
        std::vector<uint8_t> ab = abGood;
        ab[aSetup[iBit / 8]] ^= (uint8_t)(1 << (iBit % 8));
        SetChecksums(ab);
        ASSERT_TRUE(WriteFileBytes(strPath, ab));
        Boxes.Clear();
        const bool bOpened = OpenAndRead(pOggImport(), strPath);
        iCases++;
        iOpened += bOpened;
        const std::vector<CapturedBox> aBoxes = Boxes.Boxes();
        EXPECT_LE(aBoxes.size(), 1u);
        if (!bOpened && aBoxes.size() == 1) {
            EXPECT_EQ(aBoxes[0].strText.rfind("This Ogg Vorbis file is damaged and cannot be "
                                              "decoded: ", 0),
                      0u)
                << aBoxes[0].strText;
            iRefusedWithReason++;
        }
        OpenAndRead(pMmioImport(), strPath);
    }
    EXPECT_GT(iRefusedWithReason, iCases / 10);
    EXPECT_GT(iOpened, 0);
}

/* Granule positions that lie: the length is what the stream decodes to
 * (the same as an independent sequential decode), and the conversion
 * writes exactly that. */
TEST_F(DamagedOgg, LengthIsWhatTheStreamDecodesTo)
{
    const int64_t i64Frames = 300000;
    const std::string strGood = Dir.File("good.ogg");
    ASSERT_TRUE(WriteOggFile(strGood, OggFixture{.iChannels = 2, .i64Frames = i64Frames}));
    const std::vector<uint8_t> abGood = ReadFileBytes(strGood);
    const std::vector<RawPage> aPages = RawPages(abGood);
    ASSERT_GT(aPages.size(), 6u);

    struct Case {
        const char *pchWhat;
        int64_t i64LastGranule; /* -2: the file as written */
        size_t iPageCut;        /* a page left out, 0 for none */
    };
    for (const Case &c : std::vector<Case>{{"sound", -2, 0},
                                           {"last granule 0", 0, 0},
                                           {"last granule huge", INT64_MAX - 255, 0},
                                           {"last granule before the page", 1000, 0},
                                           {"a page in the middle lost", -2, aPages.size() / 2}}) {
        SCOPED_TRACE(c.pchWhat);
        std::vector<uint8_t> ab = abGood;
        if (c.iPageCut) {
            const RawPage &Cut = aPages[c.iPageCut];
            ab.erase(ab.begin() + (long)Cut.iOffset,
                     ab.begin() + (long)(Cut.iOffset + Cut.cbHeader + Cut.cbBody));
        }
        if (c.i64LastGranule != -2)
            SetLastGranule(ab, c.i64LastGranule);
        const std::string strPath = Dir.File("lying.ogg");
        ASSERT_TRUE(WriteFileBytes(strPath, ab));
        const DecodedOgg Reference = DecodeOgg(strPath);
        const int64_t i64Decoded = (int64_t)Reference.aSamples.size() / 2;
        if (c.iPageCut)
            EXPECT_LT(i64Decoded, i64Frames - 1000);
        else
            EXPECT_NEAR(i64Decoded, i64Frames, 2048);

        Boxes.Clear();
        VukoChannelSet *pSet = VukoPlugins_OpenFile(strPath.c_str(), nullptr);
        ASSERT_NE(pSet, nullptr);
        EXPECT_EQ(pSet->pImportPlugin, pOggImport());
        EXPECT_EQ(pSet->i64Length, i64Decoded);
        EXPECT_EQ(SaveAsWav(pSet, Dir.File("converted.wav")), i64Decoded);
        EXPECT_TRUE(Boxes.Boxes().empty()) << Boxes.Boxes()[0].strText;
        DeleteChannelSet(pSet);
    }
}
