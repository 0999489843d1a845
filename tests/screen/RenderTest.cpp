/* The worker's rendering jobs through the engine, the worker and a
 * counting editor plugin, without a display: which columns the editor is
 * asked to draw, what the image shows afterwards, the XOR selection boxes,
 * the position marker, and the jobs' behaviour around missing images,
 * deleted channels and busy locks. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "CountingEditor.h"
#include "VukoChannelSets.h"
#include "VukoHelpers.h"
#include "VukoMemory.h"
#include "VukoPlugins.h"
#include "VukoRender.h"
#include "VukoSelection.h"
#include "VukoVisiblePart.h"
#include "VukoWorker.h"

namespace {

constexpr int32_t kWidth = 100;
constexpr int32_t kHeight = 40;
constexpr int64_t kLength = 100000;

std::atomic<int32_t> g_iPositionTexts{0};
std::atomic<int32_t> g_iSelectionTexts{0};

void CountPosition(VukoChannel *) { g_iPositionTexts++; }
void CountSelection(VukoChannel *) { g_iSelectionTexts++; }

PFNCOUNTINGEDITORTAKECALLS g_pfnTakeCalls = nullptr;

std::vector<CountingEditorCall> TakeCalls()
{
    std::vector<CountingEditorCall> aCalls(256);
    const int32_t n = g_pfnTakeCalls(aCalls.data(), static_cast<int32_t>(aCalls.size()));
    aCalls.resize(static_cast<size_t>(n));
    return aCalls;
}

/* The columns drawn, as inclusive ranges. */
std::vector<std::pair<int32_t, int32_t>> DrawnColumns()
{
    std::vector<std::pair<int32_t, int32_t>> aRanges;
    for (const CountingEditorCall &Call : TakeCalls())
        aRanges.emplace_back(Call.x0, Call.x1);
    return aRanges;
}

class RenderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        VukoMemory_Initialize();
        ASSERT_EQ(VukoChannelSets_Initialize(), 1);
        ASSERT_EQ(VukoPlugins_Initialize(), 1);
        VukoPlugins_LoadAllFrom(COUNTING_EDITOR_DIR, nullptr);
        VukoPluginDesc *pEditor = VukoPlugins_GetEditorForNewChannel();
        ASSERT_NE(pEditor, nullptr);
        ASSERT_STREQ(pEditor->achName, "Counting editor");
        void *pfn = nullptr;
        ASSERT_EQ(VukoQueryProcAddr(pEditor->hmodDLL, COUNTING_EDITOR_TAKE_CALLS, &pfn), 0);
        g_pfnTakeCalls = reinterpret_cast<PFNCOUNTINGEDITORTAKECALLS>(pfn);
        ASSERT_EQ(VukoWorker_Initialize(), 1);
        const VukoRenderScreen Screen{nullptr, CountPosition, CountSelection};
        VukoRender_Install(&Screen);
    }

    static void TearDownTestSuite()
    {
        VukoWorker_Uninitialize();
        VukoChannelSets_Uninitialize();
        VukoPlugins_Uninitialize();
    }

    void SetUp() override
    {
        const VukoFormat Format{44100, 16, 1};
        ASSERT_EQ(CreateChannelSet(&m_pSet, &Format, 1, "Render test", nullptr), 0);
        m_pChannel = m_pSet->pChannelListHead;
        ASSERT_NE(m_pChannel, nullptr);
        std::vector<VukoSample> aSamples(static_cast<size_t>(kLength), 0);
        int64_t i64Done = 0;
        ASSERT_EQ(InsertSamples(m_pChannel, 0, kLength, aSamples.data(), &i64Done), 0);
        m_pSet->i64Length = kLength;
        TakeCalls();
    }

    void TearDown() override
    {
        VukoWorker_WaitForQueuedJobs();
        if (m_pSet) {
            EXPECT_EQ(DeleteChannelSet(m_pSet), 0);
        }
    }

    void SetZoom(int64_t P, int64_t S)
    {
        const VukoView View{P, S, 0};
        VukoStoreView(m_pSet, &View);
    }

    void Request(int64_t F, int64_t G, int32_t W, int32_t H)
    {
        ASSERT_EQ(VukoRequestMutexSem(m_pChannel->hmtxRequest, SEM_INDEFINITE_WAIT), 0);
        m_pChannel->i64RequestedFirstSample = F;
        m_pChannel->i64RequestedLastSample = G;
        m_pChannel->iRequestedWidth = W;
        m_pChannel->iRequestedHeight = H;
        VukoReleaseMutexSem(m_pChannel->hmtxRequest);
    }

    /* A request for the view that starts at F at the set's zoom. */
    void RequestView(int64_t F, int32_t W = kWidth, int32_t H = kHeight)
    {
        const VukoView View = VukoQueryView(m_pSet);
        Request(F, F + VukoVisibleSamples(W, &View) - 1, W, H);
    }

    void Render(int32_t bFull)
    {
        ASSERT_EQ(VukoRender_QueueRedraw(m_pChannel, bFull), 1);
        VukoWorker_WaitForQueuedJobs();
    }

    void MoveMarker(int64_t P)
    {
        ASSERT_EQ(SetCurrentPosition(m_pChannel, P), 0);
        VukoWorker_WaitForQueuedJobs();
    }

    void Select(const std::vector<std::pair<int64_t, int64_t>> &aRegions)
    {
        for (size_t i = 0; i < aRegions.size(); i++) {
            CreateRequiredSelectedRegionList(m_pChannel, aRegions[i].first, aRegions[i].second,
                                             i == 0 ? VUKO_SELECTION_REPLACE : VUKO_SELECTION_ADD);
            CommitSelectedRegionList(m_pChannel);
        }
        ASSERT_EQ(VukoRender_QueueRedrawSelection(m_pChannel), 1);
        VukoWorker_WaitForQueuedJobs();
    }

    uint32_t Pel(int32_t x, int32_t y = kHeight / 2)
    {
        EXPECT_EQ(VukoRequestMutexSem(m_pChannel->hmtxImage, SEM_INDEFINITE_WAIT), 0);
        const uint32_t ul = VukoGpiQueryPel(m_pChannel->hpsImage, x, y);
        VukoReleaseMutexSem(m_pChannel->hmtxImage);
        return ul;
    }

    /* Every column shows the sample that a fresh rendering of [F, G] would
     * put there. */
    void ExpectImageOf(int64_t F, int64_t G)
    {
        int32_t W = 0, H = 0;
        ASSERT_TRUE(VukoGpiQuerySize(m_pChannel->hpsImage, &W, &H));
        const int64_t N = G - F + 1;
        for (int32_t x = 0; x < W; x++)
            ASSERT_EQ(Pel(x), CountingEditorColour(x * N / W + F)) << "column " << x;
    }

    VukoChannelSet *m_pSet = nullptr;
    VukoChannel *m_pChannel = nullptr;
};

/* After a first full rendering at 1:1, each request draws the columns
 * that the old image cannot give. */
TEST_F(RenderTest, DrawsOnlyWhatTheOldImageCannotGive)
{
    struct Case {
        const char *pchName;
        int64_t P, S;        /* zoom of both requests */
        int64_t F;           /* its first sample */
        int32_t W, H;        /* its size */
        int32_t bFull;
        std::vector<std::pair<int32_t, int32_t>> aDrawn;
        int64_t S2 = 0; /* samples per pixel of the second request, when it changes */
    };
    const std::vector<Case> aCases = {
        {"scroll right by 3", 1, 1, 1003, kWidth, kHeight, 0, {{97, 99}}},
        {"scroll left by 5", 1, 1, 995, kWidth, kHeight, 0, {{0, 4}}},
        {"unchanged", 1, 1, 1000, kWidth, kHeight, 0, {}},
        {"wider window, same zoom", 1, 1, 1000, kWidth + 20, kHeight, 0, {{100, 119}}},
        {"height change", 1, 1, 1000, kWidth, kHeight + 1, 0, {{0, kWidth - 1}}},
        {"zoom change", 1, 1, 1000, kWidth, kHeight, 0, {{0, kWidth - 1}}, 2},
        {"forced redraw", 1, 1, 1000, kWidth, kHeight, 1, {{0, kWidth - 1}}},
        {"scroll wider than the view", 1, 1, 1000 + kWidth + 1, kWidth, kHeight, 0, {{0, kWidth - 1}}},
        /* The copy ends at the first column of the last shared sample, so
         * its second column is drawn again. */
        {"scroll right by one sample at 2:1", 2, 1, 1001, kWidth, kHeight, 0, {{97, 99}}},
    };
    for (const Case &C : aCases) {
        SCOPED_TRACE(C.pchName);
        SetZoom(C.P, C.S);
        RequestView(1000);
        Render(1);
        TakeCalls();
        if (C.S2)
            SetZoom(C.P, C.S2);
        RequestView(C.F, C.W, C.H);
        Render(C.bFull);
        EXPECT_EQ(DrawnColumns(), C.aDrawn);
        const VukoView View = VukoQueryView(m_pSet);
        ExpectImageOf(C.F, C.F + VukoVisibleSamples(C.W, &View) - 1);
        EXPECT_EQ(m_pChannel->i64DrawnFirstSample, C.F);
    }
}

TEST_F(RenderTest, JobsHoldTheBusyCounterAndReleaseIt)
{
    RequestView(0);
    Render(1);
    const std::vector<CountingEditorCall> aCalls = TakeCalls();
    ASSERT_EQ(aCalls.size(), 1u);
    EXPECT_GE(aCalls[0].iBusy, 1);
    EXPECT_EQ(VukoChannelSet_QueryBusy(m_pSet), 0);
}

TEST_F(RenderTest, EmptyDrawWindowIsNotRendered)
{
    for (auto [W, H] : {std::pair{0, kHeight}, std::pair{kWidth, 0}}) {
        Request(0, kWidth - 1, W, H);
        Render(1);
        EXPECT_TRUE(DrawnColumns().empty());
        EXPECT_EQ(m_pChannel->hpsImage, nullptr);
    }
}

/* A region box starts one column after the column of the sample before
 * the region and ends one column before the column of the sample after
 * it; drawing a box again removes it. */
TEST_F(RenderTest, SelectionBoxesAreXoredAndRemovedAgain)
{
    MoveMarker(kLength - 1);
    RequestView(0);
    Render(1);
    TakeCalls();
    auto Highlighted = [this] {
        std::vector<int32_t> aColumns;
        for (int32_t x = 0; x < kWidth; x++) {
            const uint32_t ul = Pel(x);
            if (ul == (CountingEditorColour(x) ^ VUKO_SELECTION_COLOUR))
                aColumns.push_back(x);
            else
                EXPECT_EQ(ul, CountingEditorColour(x)) << "column " << x;
        }
        return aColumns;
    };
    auto Range = [](int32_t a, int32_t b) {
        std::vector<int32_t> v;
        for (int32_t x = a; x <= b; x++)
            v.push_back(x);
        return v;
    };
    Select({{0, 9}, {20, 30}});
    std::vector<int32_t> aExpected = Range(1, 9);
    for (int32_t x : Range(20, 30))
        aExpected.push_back(x);
    EXPECT_EQ(Highlighted(), aExpected);
    EXPECT_EQ(m_pChannel->i64SelectedLength, 10 + 11);
    EXPECT_EQ(m_pChannel->iSelectedPieces, 2);

    Select({{40, 40}});
    EXPECT_EQ(Highlighted(), std::vector<int32_t>{40});
    EXPECT_EQ(m_pChannel->i64SelectedLength, 1);
    EXPECT_EQ(m_pChannel->iSelectedPieces, 1);
    EXPECT_TRUE(DrawnColumns().empty()) << "selection changes redraw no waveform";

    /* A scroll keeps the highlight of the copied part and draws it into the
     * new strip. */
    Select({{10, 20}, {95, 140}});
    RequestView(5);
    Render(0);
    std::vector<int32_t> aScrolled = Range(5, 15);
    for (int32_t x : Range(90, 99))
        aScrolled.push_back(x);
    std::vector<int32_t> aSeen;
    for (int32_t x = 0; x < kWidth; x++)
        if (Pel(x) == (CountingEditorColour(x + 5) ^ VUKO_SELECTION_COLOUR))
            aSeen.push_back(x);
    EXPECT_EQ(aSeen, aScrolled);
}

TEST_F(RenderTest, MarkerMovesByRedrawingSingleColumns)
{
    RequestView(0);
    Render(1);
    Select({{5, 15}});
    TakeCalls();
    MoveMarker(10);
    EXPECT_EQ(VukoRender_QueryPosition(m_pChannel), 10);
    EXPECT_EQ(Pel(10), VUKO_MARKER_COLOUR);
    EXPECT_EQ(Pel(10, 0), VUKO_MARKER_COLOUR);
    EXPECT_EQ(Pel(10, kHeight - 1), VUKO_MARKER_COLOUR);

    /* Out of view: the old column is the highlighted waveform again and no
     * marker is drawn anywhere. */
    MoveMarker(5000);
    EXPECT_EQ(VukoRender_QueryPosition(m_pChannel), 5000);
    EXPECT_EQ(Pel(10), CountingEditorColour(10) ^ VUKO_SELECTION_COLOUR);
    for (int32_t x = 0; x < kWidth; x++)
        EXPECT_NE(Pel(x), VUKO_MARKER_COLOUR) << x;
    const std::vector<CountingEditorCall> aCalls = TakeCalls();
    /* The columns of the old markers, at 0 and at 10. */
    ASSERT_EQ(aCalls.size(), 2u);
    EXPECT_EQ(std::make_pair(aCalls[0].x0, aCalls[0].x1), std::make_pair(0, 0));
    EXPECT_EQ(std::make_pair(aCalls[1].x0, aCalls[1].x1), std::make_pair(10, 10));

    /* A rendering draws the marker where the position lies, also in a
     * strip exposed by a scroll. */
    MoveMarker(130);
    RequestView(40);
    Render(0);
    EXPECT_EQ(Pel(130 - 40), VUKO_MARKER_COLOUR);
    EXPECT_EQ(g_iPositionTexts.load() > 0, true);
}

/* Without an image the marker job still takes the position and the
 * selection job still copies the working list. */
TEST_F(RenderTest, JobsBeforeTheFirstImageStillChangeTheRecords)
{
    ASSERT_EQ(m_pChannel->hpsImage, nullptr);
    MoveMarker(77);
    EXPECT_EQ(VukoRender_QueryPosition(m_pChannel), 77);
    Select({{100, 199}, {300, 300}});
    ASSERT_NE(m_pChannel->pShownRegions, nullptr);
    EXPECT_EQ(m_pChannel->pShownRegions->i64StartPos, 100);
    EXPECT_EQ(m_pChannel->i64SelectedLength, 101);
    EXPECT_EQ(m_pChannel->iSelectedPieces, 2);
    EXPECT_TRUE(DrawnColumns().empty());

    /* The first rendering shows the marker and the selection. */
    SetZoom(1, 4);
    RequestView(0);
    Render(0);
    EXPECT_EQ(Pel(77 / 4), VUKO_MARKER_COLOUR);
    EXPECT_EQ(Pel(30), CountingEditorColour(30 * 4) ^ VUKO_SELECTION_COLOUR);
}

TEST_F(RenderTest, UnchangedSelectionLeavesTheTotals)
{
    Select({{10, 20}});
    const int32_t iTexts = g_iSelectionTexts.load();
    ASSERT_EQ(VukoRequestMutexSem(m_pChannel->hmtxShownRegions, SEM_INDEFINITE_WAIT), 0);
    m_pChannel->i64SelectedLength = 12345;
    VukoReleaseMutexSem(m_pChannel->hmtxShownRegions);
    ASSERT_EQ(VukoRender_QueueRedrawSelection(m_pChannel), 1);
    VukoWorker_WaitForQueuedJobs();
    EXPECT_EQ(m_pChannel->i64SelectedLength, 12345);
    EXPECT_EQ(g_iSelectionTexts.load(), iTexts);
}

TEST_F(RenderTest, JobForADeletedChannelIsDropped)
{
    VukoChannel *pSecond = nullptr;
    ASSERT_EQ(CreateChannel(m_pSet, (VukoChannel *)VUKO_INSERT_LAST, nullptr, &pSecond), 0);
    ASSERT_EQ(DeleteChannel(pSecond), 0);
    for (int32_t iCode : {VUKO_JOB_REDRAWCHANNEL, VUKO_JOB_MOVEPOSITION, VUKO_JOB_REDRAWSELECTION}) {
        int32_t bQueued;
        if (iCode == VUKO_JOB_REDRAWCHANNEL)
            bQueued = VukoRender_QueueRedraw(pSecond, 1);
        else if (iCode == VUKO_JOB_MOVEPOSITION)
            bQueued = VukoRender_QueueMoveMarker(pSecond);
        else
            bQueued = VukoRender_QueueRedrawSelection(pSecond);
        ASSERT_EQ(bQueued, 1);
    }
    VukoWorker_WaitForQueuedJobs();
    EXPECT_TRUE(DrawnColumns().empty());
    EXPECT_EQ(VukoChannelSet_QueryBusy(m_pSet), 0);
}

/* A rendering whose image lock stays busy for 1000 ms gives up and leaves
 * the image; the next request renders. */
TEST_F(RenderTest, BusyImageLockSkipsTheRendering)
{
    RequestView(0);
    Render(1);
    TakeCalls();
    RequestView(500);
    ASSERT_EQ(VukoRequestMutexSem(m_pChannel->hmtxImage, SEM_INDEFINITE_WAIT), 0);
    ASSERT_EQ(VukoRender_QueueRedraw(m_pChannel, 0), 1);
    VukoWorker_WaitForQueuedJobs();
    VukoReleaseMutexSem(m_pChannel->hmtxImage);
    EXPECT_TRUE(DrawnColumns().empty());
    EXPECT_EQ(m_pChannel->i64DrawnFirstSample, 0);
    Render(0);
    EXPECT_EQ(DrawnColumns(), (std::vector<std::pair<int32_t, int32_t>>{{0, kWidth - 1}}));
    ExpectImageOf(500, 500 + kWidth - 1);
}

/* Zoom and positions saturate instead of overflowing. */
TEST(VisiblePartArithmetic, SaturatesAtTheLimits)
{
    VukoView View{1, VUKO_ZOOM_MAX, 0};
    VukoZoomOut(&View);
    EXPECT_EQ(View.i64ZoomSamples, VUKO_ZOOM_MAX);
    View = VukoView{VUKO_ZOOM_MAX, 1, 0};
    VukoZoomIn(&View);
    EXPECT_EQ(View.i64ZoomPixels, VUKO_ZOOM_MAX);
    EXPECT_EQ(VukoVisibleSamples(0, &View), 1);
    View = VukoView{1, VUKO_ZOOM_MAX, INT64_MAX - 10};
    EXPECT_EQ(VukoSampleOfColumn(32767, &View), INT64_MAX);
    EXPECT_EQ(VukoColumnOfSample(INT64_MIN, &View) < 0, true);
    EXPECT_EQ(VukoClampFirstVisible(INT64_MAX, INT64_MAX, 100), 0);
}

} // namespace
