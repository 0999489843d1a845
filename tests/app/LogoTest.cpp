/* The About dialog and its logo animation from VukoLogo.dat. */
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "AppTestSupport.h"
#include "VukoLogo.h"

namespace {

// Runs the logo animation on good, missing, blocking and damaged data files, in the About dialog
// and on a bare label. RecordFrame is installed as a hook and appends the number and colour of
// each shown frame to aShown, which the tests read under mtxShown. The fixture empties that record
// and points VUKO_DATA_DIR at a fresh directory, so a test has to put its VukoLogo.dat there
// before StartOn. Captured log lines tell how far an animation came.
constexpr uint32_t kRed = 0xff0000, kGreen = 0x00ff00, kBlue = 0x0000ff, kWhite = 0xffffff;

// One shown frame; the colour is 0xRRGGBB without alpha, so it compares directly with the
// constants above.
struct ShownFrame {
    int32_t iFrame;
    uint32_t ulColour;
};

// Guards aShown, which the hook fills while a test polls it.
std::mutex mtxShown;
std::vector<ShownFrame> aShown;

void RecordFrame(QLabel *pLogo, int32_t iFrame)
{
    // One pixel is enough because the test frames are of one colour. The mask drops the alpha
    // byte: 0xffff0000 becomes 0xff0000, which is kRed.
    const uint32_t ulColour = pLogo->pixmap().toImage().pixel(0, 0) & 0xffffff;
    std::lock_guard<std::mutex> lk(mtxShown);
    aShown.push_back({iFrame, ulColour});
}

size_t ShownCount()
{
    std::lock_guard<std::mutex> lk(mtxShown);
    return aShown.size();
}

uint32_t PixmapColour(const QLabel &Label) { return Label.pixmap().toImage().pixel(0, 0) & 0xffffff; }

class Logo : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("VUKO_DATA_DIR", Data.Path().c_str(), 1);
        {
            // The inner block releases the lock before the hook is installed.
            std::lock_guard<std::mutex> lk(mtxShown);
            aShown.clear();
        }
        VukoLogo_SetFrameShownHook(RecordFrame);
    }
    // Without this, animations of later tests in the same program would go on recording into
    // aShown.
    void TearDown() override { VukoLogo_SetFrameShownHook(nullptr); }

    /* A logo control that starts with a white picture. */
    void StartOn(QLabel &Label)
    {
        // None of the test frames is white, so a white label after the stop shows that the first
        // picture was put back and not just the last frame left standing.
        QPixmap White(4, 4);
        White.fill(QColor::fromRgb(kWhite));
        Label.setPixmap(White);
        pAnimation = VukoLogo_StartAnimation(&Label);
        ASSERT_NE(pAnimation, nullptr);
    }

    AppSession Session{{}};
    TempDir Data;
    VukoLogoAnimation *pAnimation = nullptr;
};

TEST_F(Logo, AboutDialogShowsItsTextsAndTheShippedLogo)
{
    // Replaces the empty directory from SetUp with the built data files. SetUp sets the variable
    // again for the next test.
    setenv("VUKO_DATA_DIR", VUKO_BUILD_DIR "/Data", 1);
    std::string strTitle, strName, strVersion, strDate;
    QSize sizeLogo;
    StdoutCapture Capture;
    {
        // The step runs while the dialog is open and TriggerMenu has not returned. It copies the
        // texts out, because the checks come after the dialog has been closed.
        ModalScript Script({[&](QWidget *pModal) {
            strTitle = pModal->windowTitle().toStdString();
            strName = pModal->findChild<QLabel *>("3064")->text().toStdString();
            strVersion = pModal->findChild<QLabel *>("3065")->text().toStdString();
            strDate = pModal->findChild<QLabel *>("3066")->text().toStdString();
            sizeLogo = pModal->findChild<QLabel *>("3063")->pixmap().size();
            /* Closed once the animation has shown a frame. */
            WaitUntil([] { return ShownCount() > 0; });
            pModal->findChild<QPushButton *>("1")->click();
        }});
        Session.TriggerMenu(3057);
        EXPECT_EQ(Script.StepsRun(), 1u);
    }
    // Taken after the dialog has closed, so the lines about restoring and stopping are in the log
    // too.
    const std::string strLog = Capture.Finish();
    EXPECT_EQ(strTitle, "About");
    EXPECT_EQ(strName, "Vuko");
    EXPECT_EQ(strVersion, "The Quelt Wave Editor v0.72");
    // rfind from position 0 can match only at the start, so this is a prefix test that leaves the
    // date itself open.
    EXPECT_EQ(strDate.rfind("Compilation date: ", 0), 0u) << strDate;
    EXPECT_EQ(sizeLogo, QSize(120, 64));
    EXPECT_GT(ShownCount(), 0u) << strLog;
    for (const char *pchLine : {"Starting animation thread!\n", "[Animation] : Started!\n",
                                "[Animation] : Starting animation of 30 frames\n",
                                "[Animation] : Restoring original bitmap!\n",
                                "[Animation] : Stopping Frame Regulation!\n", "[Animation] : Stopped!\n"})
        EXPECT_NE(strLog.find(pchLine), std::string::npos) << pchLine;
}

TEST_F(Logo, WithoutTheFileTheDialogKeepsItsStaticLogo)
{
    StdoutCapture Capture;
    {
        // The data directory is still empty here. The dialog is accepted at once, and the
        // animation must still log its end.
        ModalScript Script({[](QWidget *pModal) { static_cast<QDialog *>(pModal)->accept(); }});
        Session.TriggerMenu(3057);
    }
    const std::string strLog = Capture.Finish();
    EXPECT_NE(strLog.find("[Animation] : Could not open VukoLogo.dat file!\n"), std::string::npos);
    EXPECT_NE(strLog.find("[Animation] : Stopped!\n"), std::string::npos);
    EXPECT_EQ(strLog.find("Starting animation of"), std::string::npos);
    EXPECT_EQ(ShownCount(), 0u);
}

/* FIFOs in place of the logo files: the box opens and closes at once
 * instead of waiting for a writer for good. */
TEST_F(Logo, FifosInPlaceOfTheFilesNeverBlockTheDialog)
{
    ASSERT_EQ(mkfifo(Data.File("VukoLogo.dat").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(Data.File("VukoLogo.bmp").c_str(), 0600), 0);
    // SIGALRM ends the whole process by default, which also gets out of a blocked open. The
    // alarm(0) below cancels it, or it would strike a later test.
    alarm(60); /* a hang ends the test */
    StdoutCapture Capture;
    {
        ModalScript Script({[](QWidget *pModal) { static_cast<QDialog *>(pModal)->accept(); }});
        Session.TriggerMenu(3057);
    }
    const std::string strLog = Capture.Finish();
    alarm(0);
    EXPECT_NE(strLog.find("[Animation] : Could not open VukoLogo.dat file!\n"), std::string::npos);
    EXPECT_EQ(ShownCount(), 0u);
}

TEST_F(Logo, FramesCycleAndTheFirstPictureComesBack)
{
    struct Case {
        const char *pchName;
        std::vector<std::vector<uint8_t>> aFrames;
        std::vector<int32_t> aExpectedFrames;
        std::vector<uint32_t> aExpectedColours;
    };
    // The bytes do not start with BM as a BMP does. The size of 200 is valid in the table, so only
    // the decoding of this frame fails.
    const std::vector<uint8_t> abJunk(200, 0x5a);
    // The expected lists run past the last frame to show the wrap to 0. With frame 1 undecodable
    // the hook is not called for it, so 0, 2, 0, 2, 0 is recorded.
    const std::vector<Case> aCases = {
        {"three frames", {SolidBmp(8, 8, kRed), SolidBmp(8, 8, kGreen), SolidBmp(8, 8, kBlue)},
         {0, 1, 2, 0, 1, 2, 0},
         {kRed, kGreen, kBlue, kRed, kGreen, kBlue, kRed}},
        /* A frame that is no picture leaves the previous one on the screen. */
        {"a frame that is no BMP", {SolidBmp(8, 8, kRed), abJunk, SolidBmp(8, 8, kBlue)},
         {0, 2, 0, 2, 0},
         {kRed, kBlue, kRed, kBlue, kRed}},
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pchName);
        WriteBytes(Data.File("VukoLogo.dat"), LogoFile(c.aFrames));
        {
            std::lock_guard<std::mutex> lk(mtxShown);
            aShown.clear();
        }
        QLabel Label;
        StartOn(Label);
        // More frames than expected may arrive before the stop, so only the first ones are
        // compared below.
        ASSERT_TRUE(WaitUntil([&] { return ShownCount() >= c.aExpectedFrames.size(); }));
        // Stopped before the lock is taken: RecordFrame needs the same mutex, and a frame under
        // way could not finish while the test held it.
        VukoLogo_StopAnimation(pAnimation);
        std::lock_guard<std::mutex> lk(mtxShown);
        for (size_t i = 0; i < c.aExpectedFrames.size(); i++) {
            EXPECT_EQ(aShown[i].iFrame, c.aExpectedFrames[i]) << "frame " << i;
            EXPECT_EQ(aShown[i].ulColour, c.aExpectedColours[i]) << "frame " << i;
        }
        EXPECT_EQ(PixmapColour(Label), kWhite);
    }
}

/* Damaged files end the animation with the read-failure line and never
 * allocate more than the file holds. */
TEST_F(Logo, MalformedFilesEndQuietly)
{
    // Builds a logo file: 16 filler bytes, the frame count at offset 16, the size table from
    // offset 20, then cbFrames bytes of picture data. The count and sizes may contradict the data,
    // which is what the cases need.
    auto Header = [](int32_t n, std::vector<int32_t> aSizes, size_t cbFrames) {
        std::vector<uint8_t> ab(16, 'h');
        auto Put = [&](int32_t v) {
            // Writes the lowest byte first, so 3 becomes 03 00 00 00. The unsigned cast lets
            // negative values through as their bit pattern: -5 becomes fb ff ff ff.
            for (int i = 0; i < 4; i++)
                ab.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
        };
        Put(n);
        for (int32_t iSize : aSizes)
            Put(iSize);
        const std::vector<uint8_t> abFrame = SolidBmp(2, 2, kRed);
        // Only the number of these bytes matters, as each case is expected to fail before a frame
        // is decoded.
        while (cbFrames--)
            ab.push_back(abFrame[ab.size() % abFrame.size()]);
        return ab;
    };
    const int32_t iBmp = static_cast<int32_t>(SolidBmp(2, 2, kRed).size());
    struct Case {
        const char *pchName;
        std::vector<uint8_t> abFile;
        const char *pchLogLine;
    };
    // A table that does not fit in the file is reported as a bad count: 3 frames need 12 bytes of
    // sizes where 4 are present. Sizes that are not positive or exceed the remaining bytes get the
    // other line. Two sizes of 0x7fffffff add up to 4294967294, which would be -2 in a signed
    // 32-bit sum and so pass a plain upper limit.
    const std::vector<Case> aCases = {
        {"shorter than the header", std::vector<uint8_t>(10, 'h'), "[Animation] : Could not read iNumOfFrames!\n"},
        {"negative count", Header(-1, {}, 64), "[Animation] : Could not read iNumOfFrames!\n"},
        {"no frames", Header(0, {}, 64), "[Animation] : Could not read iNumOfFrames!\n"},
        {"huge count", Header(0x7fffffff, {iBmp}, 64), "[Animation] : Could not read iNumOfFrames!\n"},
        {"size table cut short", Header(3, {iBmp}, 0), "[Animation] : Could not read iNumOfFrames!\n"},
        {"a size of 0", Header(2, {iBmp, 0}, 2 * iBmp), "[Animation] : Could not read piSizeTable!\n"},
        {"a negative size", Header(2, {iBmp, -5}, 2 * iBmp), "[Animation] : Could not read piSizeTable!\n"},
        {"frames cut short", Header(2, {iBmp, iBmp}, iBmp + 3), "[Animation] : Could not read piSizeTable!\n"},
        {"sizes past 32 bits", Header(2, {0x7fffffff, 0x7fffffff}, 64), "[Animation] : Could not read piSizeTable!\n"},
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pchName);
        WriteBytes(Data.File("VukoLogo.dat"), c.abFile);
        StdoutCapture Capture;
        QLabel Label;
        StartOn(Label);
        // Stopped without waiting for a frame, since none will come. The error line must be in the
        // log by the time this returns.
        VukoLogo_StopAnimation(pAnimation);
        const std::string strLog = Capture.Finish();
        EXPECT_NE(strLog.find(c.pchLogLine), std::string::npos) << strLog;
        EXPECT_NE(strLog.find("[Animation] : Stopped!\n"), std::string::npos);
        EXPECT_EQ(strLog.find("Starting animation of"), std::string::npos);
        EXPECT_EQ(ShownCount(), 0u);
        EXPECT_EQ(PixmapColour(Label), kWhite);
    }
}

TEST_F(Logo, ShippedFilesDecode)
{
    const std::vector<uint8_t> abStatic = ReadBytes(VUKO_BUILD_DIR "/Data/VukoLogo.bmp");
    EXPECT_EQ(DecodeBMPImage(abStatic.data(), static_cast<int64_t>(abStatic.size())).size(),
              QSize(120, 64));
    const std::vector<uint8_t> abFile = ReadBytes(VUKO_BUILD_DIR "/Data/VukoLogo.dat");
    // 16 header bytes and the 4 bytes of the count, which is read at offset 16 below.
    ASSERT_GE(abFile.size(), 20u);
    // Reads a little-endian number. The top byte is made unsigned first, so that shifting it by 24
    // does not run into the sign bit of an int.
    auto Le32 = [&](size_t i) {
        return static_cast<int32_t>(abFile[i] | (abFile[i + 1] << 8) | (abFile[i + 2] << 16) |
                                    (static_cast<uint32_t>(abFile[i + 3]) << 24));
    };
    const int32_t n = Le32(16);
    ASSERT_GT(n, 1);
    // The first picture follows the size table: with 30 frames it starts at 20 + 4 * 30 = 140.
    size_t iOffset = 20 + 4 * static_cast<size_t>(n);
    for (int32_t i = 0; i < n; i++) {
        const int32_t iSize = Le32(20 + 4 * static_cast<size_t>(i));
        ASSERT_LE(iOffset + static_cast<size_t>(iSize), abFile.size());
        EXPECT_EQ(DecodeBMPImage(abFile.data() + iOffset, iSize).size(), QSize(120, 64)) << i;
        iOffset += static_cast<size_t>(iSize);
    }
    // The header, table and pictures must account for the whole file, with no bytes left over.
    EXPECT_EQ(iOffset, abFile.size());

    StdoutCapture Capture;
    const std::vector<uint8_t> abJunk(64, 0x5a);
    EXPECT_TRUE(DecodeBMPImage(abJunk.data(), 64).isNull());
    // A null pointer with a length of 64 must give a null image as well, not a read.
    EXPECT_TRUE(DecodeBMPImage(nullptr, 64).isNull());
    EXPECT_NE(Capture.Finish().find("[DecodeBMPImage] : Could not open file!\n"), std::string::npos);
}

} // namespace
