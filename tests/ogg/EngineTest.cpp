/* The Ogg plugins inside the real engine: loaded by the registry, chosen
 * automatically, read through the page cache, and saved over their own
 * file through the worker's save protocol (temp-close and re-open). */
#include <cstring>

#include <gtest/gtest.h>

#include "OggExportSupport.h"
#include "VukoChannelSets.h"
#include "VukoConfig.h"
#include "VukoHelpers.h"
#include "VukoKeys.h"
#include "VukoMemory.h"
#include "VukoPMQt.h"
#include "VukoPlugins.h"
#include "VukoSafeSave.h"
#include "VukoWorker.h"

using namespace oggtest;

namespace {

// The engine runs once for the whole suite, while each test opens its own channel-set into pSet.
// TearDown runs before the members are destroyed, so the set is deleted while Dir still exists.
class OggInEngine : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Qt needs its application object before a widget can be made, so it comes before the
        // plugins are loaded.
        EnsureQtApplication();
        StartEngineWithPlugins();
    }
    static void TearDownTestSuite() { StopEngineWithPlugins(); }

    void TearDown() override
    {
        // pSet is still null when a test stops at an ASSERT before its file was opened.
        if (pSet)
            DeleteChannelSet(pSet);
    }

    /* Every sample of every channel, as the host's services read them. */
    static std::vector<std::vector<VukoSample>> ReadChannels(VukoChannelSet *pChannelSet)
    {
        std::vector<std::vector<VukoSample>> aChannels;
        for (VukoChannel *p = pChannelSet->pChannelListHead; p; p = p->pNext) {
            std::vector<VukoSample> aSamples((size_t)p->i64Length);
            int64_t i64Read = 0;
            // EXPECT is used because gtest's ASSERT macros cannot return from a function with a
            // result. After a short read the rest of aSamples stays zero and the count check
            // reports it.
            EXPECT_EQ(ReadSamples(p, 0, p->i64Length, aSamples.data(), &i64Read), 0);
            EXPECT_EQ(i64Read, p->i64Length);
            aChannels.push_back(std::move(aSamples));
        }
        return aChannels;
    }

    TempDir Dir;
    MessageBoxCapture Boxes;
    VukoChannelSet *pSet = nullptr;
};

} // namespace

TEST_F(OggInEngine, OpensThroughTheRegistryAndReadsEverySampleThroughTheCache)
{
    const int64_t i64Frames = 31337;
    std::string strPath = Dir.File("three.ogg");
    ASSERT_TRUE(WriteOggFile(strPath, OggFixture{.iChannels = 3, .i64Frames = i64Frames,
                                                 .aComments = {"TITLE=T", "ARTIST=A"}}));
    DecodedOgg Reference = DecodeOgg(strPath);

    pSet = VukoPlugins_OpenFile(strPath.c_str(), nullptr);
    ASSERT_NE(pSet, nullptr);
    EXPECT_STREQ(pSet->pImportPlugin->achName, "OGG Vorbis Import plugin");
    EXPECT_STREQ(pSet->achName, "A - T");
    EXPECT_EQ(pSet->iNumOfChannels, 3);
    EXPECT_EQ(pSet->i64Length, i64Frames);
    char achFourCC[8];
    EXPECT_EQ(GetKey(&pSet->pFormatKeys, "FourCC", 0, achFourCC, sizeof(achFourCC)), 0);
    EXPECT_STREQ(achFourCC, "OGG");

    for (int iPass = 0; iPass < 2; iPass++) { /* cold, then warm cache */
        std::vector<std::vector<VukoSample>> aChannels = ReadChannels(pSet);
        ASSERT_EQ(aChannels.size(), 3u);
        // The reference is interleaved: frame 2 of channel 1 is at index 2 * 3 + 1 = 7. A
        // reference value of 100 must read as 6553600. ASSERT stops at the first difference
        // instead of listing up to 94011 per pass.
        for (int32_t c = 0; c < 3; c++)
            for (int64_t i = 0; i < i64Frames; i++)
                ASSERT_EQ(aChannels[c][i], Reference.aSamples[(size_t)(i * 3 + c)] * 65536)
                    << "channel " << c << " sample " << i << " pass " << iPass;
    }
}

TEST_F(OggInEngine, SavingOverItsOwnFileReOpensItWithAllComments)
{
    const int64_t i64Frames = 50000;
    const std::vector<std::string> aComments = {"TITLE=T", "ARTIST=A", "ORGANIZATION=O",
                                                "title=abc"};
    std::string strPath = Dir.File("own.ogg");
    ASSERT_TRUE(WriteOggFile(strPath, OggFixture{.iChannels = 2, .i64Frames = i64Frames,
                                                 .aComments = aComments}));
    pSet = VukoPlugins_OpenFile(strPath.c_str(), nullptr);
    ASSERT_NE(pSet, nullptr);
    // Read now, because the save replaces the file these samples come from.
    std::vector<std::vector<VukoSample>> aBefore = ReadChannels(pSet);

    VukoExportFormat Format;
    VukoExportFormatFromChannelSet(pSet, &Format);
    VukoPluginDesc *pExport = VukoPlugins_ChooseExportPlugin(&Format);
    ASSERT_NE(pExport, nullptr);
    EXPECT_STREQ(pExport->achName, "OGG Vorbis Export plugin");

    QStringList aListed;
    // The hook notes the comments the dialog lists and ends it with 291, the id of its Ok button.
    VukoSetDialogHook([&](QDialog *pDialog) -> int32_t {
        aListed = ListTexts(pDialog);
        return 291;
    });
    char achTemp[4096];
    void *pHandle = nullptr;
    // Begin runs the dialog and hands back the export handle and the temporary path, and Queue
    // needs both.
    ASSERT_EQ(VukoSafeSave_Begin(nullptr, pSet, strPath.c_str(), pExport, achTemp,
                                 sizeof(achTemp), &pHandle),
              1);
    // The hook writes to the local aListed, so it is taken out as soon as the dialog is answered.
    VukoSetDialogHook(nullptr);
    ASSERT_EQ(VukoSafeSave_Queue(pSet, pExport, pHandle, achTemp, strPath.c_str(), nullptr), 1);
    // The queued save runs on the worker; the set and the file may be checked once it is done.
    VukoWorker_WaitForQueuedJobs();
    // The message after << is evaluated only when the check fails, so index 0 is not touched on an
    // empty list.
    EXPECT_TRUE(Boxes.Boxes().empty()) << Boxes.Boxes()[0].strText;
    EXPECT_EQ(aListed, (QStringList{"TITLE=T", "ARTIST=A", "ORGANIZATION=O", "title=abc"}));

    /* the channel-set now reads the saved file */
    ASSERT_TRUE(VukoChannelSets_IsListed(pSet));
    // The save closes the set's file for a time; 0 shows that it was opened again.
    EXPECT_EQ(pSet->pOpenHandle->bTempClosed, 0);
    EXPECT_EQ(pSet->i64Length, i64Frames);
    EXPECT_STREQ(pSet->achName, "A - T");
    char achOrganization[8];
    EXPECT_EQ(GetKey(&pSet->pFormatKeys, "organization", 0, achOrganization,
                     sizeof(achOrganization)),
              0);
    EXPECT_STREQ(achOrganization, "O");
    DecodedOgg Saved = DecodeOgg(strPath);
    EXPECT_EQ(Saved.i64TotalFrames, i64Frames);
    EXPECT_EQ(Saved.aComments, aComments);
    std::vector<std::vector<VukoSample>> aAfter = ReadChannels(pSet);
    ASSERT_EQ(aAfter.size(), 2u);
    for (int32_t c = 0; c < 2; c++) {
        ASSERT_EQ(aAfter[c].size(), (size_t)i64Frames);
        for (int64_t i = 0; i < i64Frames; i++)
            ASSERT_EQ(aAfter[c][i], Saved.aSamples[(size_t)(i * 2 + c)] * 65536);
    }
    /* re-encoded, not copied: close to the original, not the same bytes */
    EXPECT_NE(aAfter, aBefore);
}
