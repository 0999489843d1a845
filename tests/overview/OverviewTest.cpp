/* A user's first look at a long file: opened through the real main window
 * with the envelope editor, "Fit" shows it whole, and one full-scale click
 * in an hour of silence is a bar over the whole height of its column,
 * first drawn as the sampled line and filled in when the summary arrives.
 * VUKO_OVERVIEW_SCREENSHOT=PATH saves the main window after the fit. */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "E2EWindows.h"
#include "VukoConfig.h"
#include "VukoPeaks.h"
#include "VukoPlugin.h"
#include "VukoRender.h"
#include "VukoScreen.h"
#include "VukoVisiblePart.h"

namespace {

constexpr int32_t kRate = 44100;
constexpr int64_t kHourFrames = int64_t(kRate) * 3600;
constexpr int32_t kFitButtonID = 5012;

void Put(std::vector<uint8_t> &ab, uint32_t v, int n)
{
    for (int i = 0; i < n; i++)
        ab.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

/* A 16-bit mono WAV of silence (a sparse file) with a click: one sample
 * at full scale up, the next one at full scale down. */
void WriteClickWav(const std::string &strPath, int64_t i64Frames, int64_t i64ClickAt)
{
    std::vector<uint8_t> ab;
    const uint32_t uData = static_cast<uint32_t>(i64Frames * 2);
    ab.insert(ab.end(), {'R', 'I', 'F', 'F'});
    Put(ab, 36 + uData, 4);
    ab.insert(ab.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put(ab, 16, 4);
    Put(ab, 1, 2);
    Put(ab, 1, 2);
    Put(ab, kRate, 4);
    Put(ab, kRate * 2, 4);
    Put(ab, 2, 2);
    Put(ab, 16, 2);
    ab.insert(ab.end(), {'d', 'a', 't', 'a'});
    Put(ab, uData, 4);
    const int iFd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(iFd, 0);
    ASSERT_EQ(write(iFd, ab.data(), ab.size()), static_cast<ssize_t>(ab.size()));
    const uint8_t abClick[4] = {0xFF, 0x7F, 0x00, 0x80};
    ASSERT_EQ(pwrite(iFd, abClick, 4, static_cast<off_t>(ab.size() + i64ClickAt * 2)), 4);
    ASSERT_EQ(ftruncate(iFd, static_cast<off_t>(ab.size() + i64Frames * 2)), 0);
    close(iFd);
}

/* The draw window as it is on the screen. */
QImage Shown(VukoChannel *pChannel)
{
    return DrawWindow(pChannel)->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

/* Rows of column x in the envelope's colours (the position marker's
 * yellow is not one of them). */
int32_t RowsLitInColumn(const QImage &Image, int x)
{
    int32_t n = 0;
    for (int y = 0; y < Image.height(); y++) {
        /* The bar's green and its RMS band's lighter green. */
        const QRgb c = Image.pixel(x, y) & 0xFFFFFF;
        if (c == 0x00FF00 || c == 0xA8FFA8)
            n++;
    }
    return n;
}

class Overview : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("VUKO_CACHE_DIR", Session.WorkFile("cache").c_str(), 1);
        VukoPeaks_Initialize();
        Session.Frame()->resize(1100, 420);
        Settle();
    }
    void TearDown() override
    {
        VukoPeaks_PauseBuilder(0);
        VukoConfig_SetDefaults();
    }
    /* The builder stops before the session goes. */
    ~Overview() override { VukoPeaks_Uninitialize(); }
    AppSession Session{{"imp_mmio", "edit_waveform", "edit_envelope"}};
};

TEST_F(Overview, OneClickInAnHourOfSilenceIsAFullHeightBarAfterFit)
{
    const std::string strFile = Session.WorkFile("hour.wav");
    const int64_t i64ClickAt = kHourFrames * 5 / 7 + 12345;
    WriteClickWav(strFile, kHourFrames, i64ClickAt);
    /* The summary is held back first: the picture fills in when it comes. */
    VukoPeaks_PauseBuilder(1);
    VukoChannelSet *pSet = OpenAndWait(strFile);
    ASSERT_NE(pSet, nullptr);
    ASSERT_EQ(pSet->i64Length, kHourFrames);
    VukoChannel *pChannel = pSet->pChannelListHead;
    ASSERT_NE(pChannel, nullptr);
    ASSERT_NE(pChannel->pEditorPlugin, nullptr);
    EXPECT_STREQ(pChannel->pEditorPlugin->achName, "Envelope Editor plugin");
    const VukoView Opened = VukoQueryView(pSet);
    EXPECT_LT(VukoVisibleSamples(pSet->iWindowWidth, &Opened), kHourFrames)
        << "a new window keeps the usual zoom";

    QWidget *pFit = ChildOf(ChannelSetWindow(pSet), kFitButtonID);
    ASSERT_NE(pFit, nullptr);
    QTest::mouseClick(pFit, Qt::LeftButton);
    Settle();
    const VukoView Fitted = VukoQueryView(pSet);
    EXPECT_EQ(Fitted.i64First, 0);
    EXPECT_GE(VukoVisibleSamples(pSet->iWindowWidth, &Fitted), kHourFrames);
    const int64_t W = DrawWindow(pChannel)->width();
    EXPECT_EQ(W, pSet->iWindowWidth);
    const int xClick = static_cast<int>(VukoColumnOfSample(i64ClickAt, &Fitted));
    ASSERT_GT(xClick, 0);
    ASSERT_LT(xClick, W - 1);

    QImage Before = Shown(pChannel);
    const int H = Before.height();
    EXPECT_LT(RowsLitInColumn(Before, xClick), H / 2)
        << "before its summary the column shows the sampled line";

    VukoPeaks_PauseBuilder(0);
    ASSERT_EQ(VukoPeaks_WaitIdle(120000), 1);
    /* The redraws the builder asked for. */
    Settle();
    const QImage After = Shown(pChannel);
    EXPECT_EQ(RowsLitInColumn(After, xClick), H) << "a bar over the whole height";
    /* Silence everywhere else: a bar of one row whose RMS band (lighter)
     * covers it, in every column; the sampled line would be pure green. */
    int32_t iSampledColumns = 0;
    for (int x = 0; x < static_cast<int>(W); x++) {
        if (x == xClick)
            continue;
        EXPECT_LE(RowsLitInColumn(After, x), 1) << "silence at column " << x;
        iSampledColumns += (After.pixel(x, H / 2) & 0xFFFFFF) == 0x00FF00 ? 1 : 0;
    }
    EXPECT_EQ(iSampledColumns, 0) << "every column filled in";
    if (const char *pchShot = getenv("VUKO_OVERVIEW_SCREENSHOT"))
        Session.Frame()->grab().toImage().save(QString::fromLocal8Bit(pchShot), "PNG");

    /* Ctrl+F fits again after the view was moved. */
    QWidget *pZoomIn = ChildOf(ChannelSetWindow(pSet), 5005);
    QTest::mouseClick(pZoomIn, Qt::LeftButton);
    Settle();
    const VukoView Zoomed = VukoQueryView(pSet);
    EXPECT_FALSE(Zoomed.i64ZoomPixels == Fitted.i64ZoomPixels &&
                 Zoomed.i64ZoomSamples == Fitted.i64ZoomSamples);
    QTest::keyClick(DrawWindow(pChannel), Qt::Key_F, Qt::ControlModifier);
    Settle();
    const VukoView Again = VukoQueryView(pSet);
    EXPECT_EQ(Again.i64ZoomPixels, Fitted.i64ZoomPixels);
    EXPECT_EQ(Again.i64ZoomSamples, Fitted.i64ZoomSamples);
    EXPECT_EQ(Again.i64First, 0);
}

TEST_F(Overview, ShowTheWholeFileWhenItOpens)
{
    const std::string strFile = Session.WorkFile("minute.wav");
    WriteClickWav(strFile, int64_t(kRate) * 60, 1000);
    VukoConfiguration.UI_bFitOnOpen = 1;
    VukoChannelSet *pSet = OpenAndWait(strFile);
    ASSERT_NE(pSet, nullptr);
    Settle();
    const VukoView View = VukoQueryView(pSet);
    EXPECT_EQ(View.i64First, 0);
    EXPECT_EQ(VukoVisibleSamples(pSet->iWindowWidth, &View), pSet->i64Length)
        << "W / len in lowest terms shows exactly the file";
    const QString strZoom = ChildOf(ChannelSetWindow(pSet), 5004)->property("text").toString();
    EXPECT_TRUE(strZoom.startsWith(
        QString("Zoom: %1/%2").arg(View.i64ZoomPixels).arg(View.i64ZoomSamples)))
        << strZoom.toStdString();
}

} // namespace
