/* The About dialog's logo: static picture, BMP decoding and the animation
 * thread. */
#include "VukoLogo.h"

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPointer>

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <vector>

#include "VukoFiles.h"
#include "VukoFrameRegulation.h"
#include "VukoLog.h"
#include "VukoMMIO.h"
#include "VukoMemory.h"
#include "VukoPM.h"
#include "VukoPlatform.h"

namespace {

// Finds and decodes the logo's pictures and plays the frames of VukoLogo.dat in a label from a
// thread of its own. The thread reads and decodes each frame, hands it to the interface thread to
// be shown, then waits for the frame regulator. VukoLogo_StartAnimation and VukoLogo_StopAnimation
// bracket the life of the shared VukoLogoAnimation record, whose flag tells the thread to finish.
// The picture seen before the animation is put back at the end if the label still exists.
constexpr uint32_t kAnimationStack = 16 * 1024;
constexpr float kFramesPerSecond = 30.0f;
constexpr int32_t kFrameWaitLimitMs = 128;
constexpr int64_t kHeaderSize = 16;
// The frame count fills the 4 bytes after the header, so the size table begins at byte 20.
constexpr int64_t kFrameTableOffset = kHeaderSize + 4;

std::atomic<PFNVUKOLOGOFRAMESHOWN> pfnFrameShown{nullptr};

// Bytes 2C 01 00 00 give 300. The shifts are done unsigned so that a high top byte is not shifted
// into a sign bit.
int32_t LittleEndian32(const uint8_t ab[4])
{
    return static_cast<int32_t>(static_cast<uint32_t>(ab[0]) | (static_cast<uint32_t>(ab[1]) << 8) |
                                (static_cast<uint32_t>(ab[2]) << 16) |
                                (static_cast<uint32_t>(ab[3]) << 24));
}

/* Closes the memory file of DecodeBMPImage on every path. */
struct MMIOCloser {
    HMMIO hmmio;
    ~MMIOCloser()
    {
        if (hmmio)
            mmioClose(hmmio);
    }
};

} // namespace

// Shared by the interface thread and the animation thread; it is deleted only after the thread has
// ended, or when the thread could not be created.
struct VukoLogoAnimation {
    /* Only touched on the interface thread. */
    QPointer<QLabel> pLogo;
    QPixmap pixmapOriginal;
    /* Cleared when the About dialog goes away; the thread then ends. */
    std::atomic<bool> bDialogAlive{true};
    HTHREAD hThread = nullptr;
};

// A non-empty VUKO_DATA_DIR wins over the Data folder beside the executable. When neither gives a
// folder, the bare name is returned and so refers to the current directory.
std::string VukoLogo_QueryDataFile(const char *pchName)
{
    std::string strDir;
    if (const char *pchDir = getenv("VUKO_DATA_DIR"); pchDir && *pchDir) {
        strDir = pchDir;
    } else {
        char achExeDir[PATH_MAX];
        if (VukoQueryExecutableDir(achExeDir, sizeof(achExeDir)))
            strDir = std::string(achExeDir) + "/Data";
    }
    if (strDir.empty())
        return pchName ? pchName : "";
    return strDir + "/" + (pchName ? pchName : "");
}

// Returns a null image when the picture cannot be opened or set up. The result owns its pixels, so
// the caller may free pBuffer straight afterwards, as AnimateFrames does.
QImage DecodeBMPImage(const void *pBuffer, int64_t i64Size)
{
    if (!pBuffer)
        return QImage();
    VukoMMIOInfo Info;
    memset(&Info, 0, sizeof(Info));
    Info.fccIOProc = VUKO_FOURCC_BMP;
    Info.ulTranslate = VUKO_MMIO_TRANSLATEHEADER | VUKO_MMIO_TRANSLATEDATA;
    Info.pMemoryBuffer = pBuffer;
    Info.i64MemorySize = i64Size;
    MMIOCloser File{mmioOpen(nullptr, &Info, VUKO_MMIO_READ | VUKO_MMIO_NOIDENTIFY)};
    if (!File.hmmio) {
        VukoLog("[DecodeBMPImage] : Could not open file!\n");
        VukoLog("[DecodeBMPImage] : rc = %d\n", static_cast<int>(Info.ulErrorRet));
        return QImage();
    }
    VukoMMImageHeader Header;
    memset(&Header, 0, sizeof(Header));
    uint32_t rc = mmioGetHeader(File.hmmio, &Header, sizeof(Header), nullptr);
    if (rc != VUKO_MMIO_SUCCESS) {
        VukoLog("[DecodeBMPImage] : Not an image file! rc = %d\n", static_cast<int>(rc));
        return QImage();
    }
    if (Header.ulMediaType != VUKO_MMIO_MEDIATYPE_IMAGE) {
        VukoLog("[DecodeBMPImage] : Not an image file!\n");
        VukoLog("             MediaType is %d\n", static_cast<int>(Header.ulMediaType));
        return QImage();
    }
    const int32_t iBytesPerRow = static_cast<int32_t>(Header.ulBytesPerRow);
    auto *pbRow = static_cast<uint8_t *>(VukoMalloc(static_cast<size_t>(iBytesPerRow)));
    if (!pbRow) {
        VukoLog("[DecodeBMPImage] : Could not allocate memory for pRowBuffer (%d bytes)!\n",
                iBytesPerRow);
        return QImage();
    }
    QImage Image(Header.iWidth, Header.iHeight, QImage::Format_RGB888);
    // The copy loop reads three bytes for each pixel, so a shorter row would take it past the end
    // of pbRow. A width of 5 needs at least 15 bytes; a padded row of 16 passes.
    if (Image.isNull() || iBytesPerRow < Header.iWidth * 3) {
        VukoLog("[DecodeBMPImage] : Could not create Bitmap!\n");
        VukoFree(pbRow);
        return QImage();
    }
    // A new QImage has undefined pixels, and rows that cannot be read below keep this black.
    Image.fill(Qt::black);
    /* Rows come bottom row first, blue green red. */
    for (int32_t y = 0; y < Header.iHeight; y++) {
        if (mmioRead(File.hmmio, pbRow, iBytesPerRow) != iBytesPerRow) {
            VukoLog("[DecodeBMPImage] : mmioRead error, rc = %d\n",
                    static_cast<int>(mmioGetLastError(File.hmmio)));
            // The rows read so far are kept, so data that ends early gives a picture with a black
            // upper part, not a null image.
            break;
        }
        uint8_t *pbLine = Image.scanLine(Header.iHeight - 1 - y);
        for (int32_t x = 0; x < Header.iWidth; x++) {
            pbLine[3 * x] = pbRow[3 * x + 2];
            pbLine[3 * x + 1] = pbRow[3 * x + 1];
            pbLine[3 * x + 2] = pbRow[3 * x];
        }
    }
    VukoFree(pbRow);
    return Image;
}

QImage VukoLogo_LoadStaticLogo(void)
{
    const std::string strPath = VukoLogo_QueryDataFile("VukoLogo.bmp");
    /* Regular files only: a FIFO in its place must not hang the box. */
    FILE *pFile = VukoOpenRegularStream(strPath.c_str());
    if (!pFile)
        return QImage();
    std::vector<uint8_t> abData;
    uint8_t abChunk[65536];
    size_t cb;
    /* The picture is small; a file beyond 16 MiB is no logo. */
    while ((cb = fread(abChunk, 1, sizeof(abChunk), pFile)) > 0 && abData.size() < (16u << 20))
        abData.insert(abData.end(), abChunk, abChunk + cb);
    fclose(pFile);
    return DecodeBMPImage(abData.data(), static_cast<int64_t>(abData.size()));
}

void VukoLogo_SetFrameShownHook(PFNVUKOLOGOFRAMESHOWN pfnHook) { pfnFrameShown.store(pfnHook); }

namespace {

/* The frame table of an opened VukoLogo.dat: the file must hold every
 * frame it announces, so that nothing is allocated beyond its size. */
struct FrameTable {
    int32_t iNumOfFrames = 0;
    // One size in bytes for each frame, in file order.
    int32_t *piSizeTable = nullptr;
    ~FrameTable() { VukoFree(piSizeTable); }
};

// The -1 for anything but a regular file also fails the minimum size test in ReadFrameTable.
int64_t FileSize(FILE *pFile)
{
    struct stat st;
    if (fstat(fileno(pFile), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return static_cast<int64_t>(st.st_size);
}

// On success the stream stands at the first frame, and AnimateFrames starts reading there without
// a seek. For two frames of 100 and 50 bytes the table ends at byte 28 and the file must hold at
// least 178 bytes.
bool ReadFrameTable(FILE *pFile, FrameTable &Table)
{
    const int64_t i64FileSize = FileSize(pFile);
    uint8_t ab[4];
    if (i64FileSize < kFrameTableOffset || fseek(pFile, kHeaderSize, SEEK_SET) != 0 ||
        fread(ab, 1, 4, pFile) != 4) {
        VukoLog("[Animation] : Could not read iNumOfFrames!\n");
        return false;
    }
    Table.iNumOfFrames = LittleEndian32(ab);
    const int64_t n = Table.iNumOfFrames;
    // Worked out in 64 bits, so a huge count cannot wrap round, and tested before the table is
    // allocated.
    if (n < 1 || kFrameTableOffset + 4 * n > i64FileSize) {
        VukoLog("[Animation] : Could not read iNumOfFrames!\n");
        return false;
    }
    Table.piSizeTable = static_cast<int32_t *>(VukoMalloc(static_cast<size_t>(n) * 4));
    if (!Table.piSizeTable) {
        VukoLog("[Animation] : Not enough memory for piSizeTable!\n");
        return false;
    }
    int64_t i64FramesEnd = kFrameTableOffset + 4 * n;
    for (int64_t i = 0; i < n; i++) {
        if (fread(ab, 1, 4, pFile) != 4) {
            VukoLog("[Animation] : Could not read piSizeTable!\n");
            return false;
        }
        Table.piSizeTable[i] = LittleEndian32(ab);
        i64FramesEnd += Table.piSizeTable[i];
        // Testing the sum at each entry stops at the first frame that would run past the file. A
        // size of zero or less is refused too, so the sum can only grow.
        if (Table.piSizeTable[i] <= 0 || i64FramesEnd > i64FileSize) {
            VukoLog("[Animation] : Could not read piSizeTable!\n");
            return false;
        }
    }
    return true;
}

void RememberOriginalPicture(VukoLogoAnimation *pAnimation)
{
    VukoSendToInterface([pAnimation]() -> intptr_t {
        if (pAnimation->pLogo)
            pAnimation->pixmapOriginal = pAnimation->pLogo->pixmap();
        return 1;
    });
}

// Unlike ShowFrame this does not look at bDialogAlive, since that flag is normally already cleared
// when the loop ends.
void RestoreOriginalPicture(VukoLogoAnimation *pAnimation)
{
    VukoSendToInterface([pAnimation]() -> intptr_t {
        if (pAnimation->pLogo)
            pAnimation->pLogo->setPixmap(pAnimation->pixmapOriginal);
        return 1;
    });
}

void ShowFrame(VukoLogoAnimation *pAnimation, const QImage &Frame, int32_t iFrame)
{
    // The captures by reference hold only because the send returns after the function has run. The
    // label and the flag are tested inside it, as both may change before the interface thread gets
    // to it.
    VukoSendToInterface([&]() -> intptr_t {
        if (!pAnimation->pLogo || !pAnimation->bDialogAlive.load())
            return 0;
        pAnimation->pLogo->setPixmap(QPixmap::fromImage(Frame));
        // Loaded once, so a hook removed between the test and the call cannot turn it into a null
        // call.
        if (PFNVUKOLOGOFRAMESHOWN pfn = pfnFrameShown.load())
            pfn(pAnimation->pLogo, iFrame);
        return 1;
    });
}

/* The frame loop; ends when the dialog is gone or a frame cannot be read. */
void AnimateFrames(VukoLogoAnimation *pAnimation, FILE *pFile, const FrameTable &Table,
                   HEV hevFrame, bool bRegulated)
{
    // After one wait that times out at 128 ms, nearly four frame times, the rest of the animation
    // goes on with short sleeps.
    bool bGivenUp = false;
    while (pAnimation->bDialogAlive.load()) {
        for (int32_t i = 0; i < Table.iNumOfFrames && pAnimation->bDialogAlive.load(); i++) {
            const int32_t iSize = Table.piSizeTable[i];
            void *pFrame = VukoMalloc(static_cast<size_t>(iSize));
            if (!pFrame) {
                VukoLog("[Animation] : Could not allocate memory for frame!\n");
                return;
            }
            if (fread(pFrame, 1, static_cast<size_t>(iSize), pFile) != static_cast<size_t>(iSize)) {
                VukoLog("[Animation] : Could not read frame!\n");
                VukoFree(pFrame);
                return;
            }
            const QImage Frame = DecodeBMPImage(pFrame, iSize);
            VukoFree(pFrame);
            // A frame that cannot be decoded is left out, but its time slot still passes.
            if (!Frame.isNull())
                ShowFrame(pAnimation, Frame, i);
            if (bRegulated && !bGivenUp) {
                if (!VukoFrameRegulation_WaitForFrame(hevFrame, kFrameWaitLimitMs))
                    bGivenUp = true;
            } else {
                VukoSleep(1);
            }
        }
        // Back to the first frame for the next round: with 60 frames that is byte 20 + 240 = 260.
        if (fseek(pFile, kFrameTableOffset + 4 * static_cast<int64_t>(Table.iNumOfFrames),
                  SEEK_SET) != 0) {
            VukoLog("[Animation] : Could not read frame!\n");
            return;
        }
    }
}

// A missing semaphore or regulator does not stop the animation; it then runs unregulated. The logo
// is remembered only once the frame table has proved valid, so a bad file leaves the label
// untouched.
void AnimationThread(void *pArg)
{
    auto *pAnimation = static_cast<VukoLogoAnimation *>(pArg);
    VukoLog("[Animation] : Started!\n");
    VukoLog("[Animation] : Setting priority\n");
    VukoLog("[Animation] : Starting Frame Regulator\n");
    HEV hevFrame = nullptr;
    bool bRegulated = false;
    if (VukoCreateEventSem(&hevFrame, 0) != VUKO_NO_ERROR) {
        VukoLog("[Animation] : Could not create event semaphore!\n");
        hevFrame = nullptr;
    } else if (!StartFrameRegulation(hevFrame, kFramesPerSecond)) {
        VukoLog("[Animation] : Could not start frame regulation!\n");
        // Closed here because the clean-up at the end runs only for a regulated animation.
        VukoCloseEventSem(hevFrame);
        hevFrame = nullptr;
    } else {
        bRegulated = true;
    }

    const std::string strPath = VukoLogo_QueryDataFile("VukoLogo.dat");
    FILE *pFile = VukoOpenRegularStream(strPath.c_str());
    if (!pFile) {
        VukoLog("[Animation] : Could not open VukoLogo.dat file!\n");
    } else {
        FrameTable Table;
        if (ReadFrameTable(pFile, Table)) {
            RememberOriginalPicture(pAnimation);
            VukoLog("[Animation] : Starting animation of %d frames\n", Table.iNumOfFrames);
            AnimateFrames(pAnimation, pFile, Table, hevFrame, bRegulated);
            VukoLog("[Animation] : Restoring original bitmap!\n");
            RestoreOriginalPicture(pAnimation);
            VukoLog("[Animation] : Destroying last animation frame\n");
        }
        fclose(pFile);
    }
    if (bRegulated) {
        VukoLog("[Animation] : Stopping Frame Regulation!\n");
        // The regulator posts to hevFrame until it has ended, so it must be stopped before the
        // semaphore is closed.
        StopFrameRegulation();
        VukoCloseEventSem(hevFrame);
    }
    VukoLog("[Animation] : Stopped!\n");
}

} // namespace

// Gives the checked table to a caller without playing it; on failure the vector is left as it was.
bool VukoLogo_ReadFrameTable(FILE *pFile, std::vector<int32_t> *paiFrameSizes)
{
    FrameTable Table;
    if (!pFile || !paiFrameSizes || !ReadFrameTable(pFile, Table))
        return false;
    paiFrameSizes->assign(Table.piSizeTable, Table.piSizeTable + Table.iNumOfFrames);
    return true;
}

// The result must be passed to VukoLogo_StopAnimation, which frees it. Null means that no thread
// runs, and stopping null does nothing.
VukoLogoAnimation *VukoLogo_StartAnimation(QLabel *pLogo)
{
    auto *pAnimation = new VukoLogoAnimation;
    // Set before the thread is created, because the thread may use it at once.
    pAnimation->pLogo = pLogo;
    if (VukoCreateThread(&pAnimation->hThread, AnimationThread, pAnimation, kAnimationStack,
                         VUKO_PRTYC_REGULAR) != VUKO_NO_ERROR) {
        delete pAnimation;
        return nullptr;
    }
    return pAnimation;
}

void VukoLogo_StopAnimation(VukoLogoAnimation *pAnimation)
{
    if (!pAnimation)
        return;
    // Must come before the wait: as long as this is true, the thread starts the frames over again.
    pAnimation->bDialogAlive.store(false);
    /* On the interface thread this wait keeps serving the thread's sends. */
    VukoWaitThread(pAnimation->hThread);
    delete pAnimation;
}
