/* An import plugin's open and read paths on any bytes as the file. The
 * built library (VUKO_FUZZ_PLUGIN, from the build's Plugins directory) is
 * loaded through the registry the way the program loads it, so it works
 * with the host's own services table. Each input is opened in test mode,
 * then for real (the raw plugin's settings dialog answered from the
 * input's first byte), read to its end, sought about, temp-closed and
 * re-opened, and closed the way the host closes it. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>

#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "HostTestSupport.h"
#include "VukoKeys.h"
#include "VukoMemory.h"
#include "VukoPM.h"
#include "VukoPMQt.h"
#include "VukoPlugins.h"

namespace {

constexpr const char *kTarget = "fuzz_" VUKO_FUZZ_PLUGIN;
/* Decoded bytes read from one handle at most: a small file can announce a
 * long stream, and reading all of it would only cost time. */
constexpr int64_t kReadLimit = 8 << 20;
constexpr int64_t kBlock = 65536;

VukoPluginDesc *pPlugin = nullptr;
MemoryFile *pInput = nullptr;
uint8_t bRawSettings = 0;

/* The "RAW Import" dialog's answer: bits, channels, sign and (one time in
 * four) a frequency that the plugin refuses. */
int32_t AnswerRawDialog(QDialog *pDialog)
{
    static const char *const apchBits[] = {"8", "16", "24", "32"};
    if (auto *pFrequency = pDialog->findChild<QLineEdit *>("261"))
        pFrequency->setText((bRawSettings >> 6) == 3 ? "50" : "44100");
    if (auto *pBits = pDialog->findChild<QComboBox *>("263"))
        pBits->setCurrentIndex(pBits->findText(apchBits[bRawSettings & 3]));
    if (auto *pChannels = pDialog->findChild<QLineEdit *>("265"))
        pChannels->setText(QString::number(1 + ((bRawSettings >> 2) & 7)));
    if (auto *pSigned = pDialog->findChild<QComboBox *>("267"))
        pSigned->setCurrentIndex((bRawSettings >> 5) & 1);
    return 257; /* Import */
}

VukoImportSlots &Import() { return pPlugin->TypeSpecific.Import; }

/* One read as the host makes it; a read may give less than asked, never
 * more. */
int64_t Read(VukoOpenHandle *pHandle, std::vector<uint8_t> &abBuffer, int64_t i64Ask)
{
    const int64_t i64Got = Import().fnRead(pHandle, abBuffer.data(), i64Ask);
    if (i64Got > i64Ask)
        FuzzFail(kTarget, "fnRead gave more bytes than asked for");
    return i64Got;
}

/* Reads from the start to the end of the stream (or the limit), as the
 * rendering of a whole channel does; the bytes read. Sizes that split
 * frames, so that partial frames are asked for. */
int64_t ReadAll(VukoOpenHandle *pHandle, std::vector<uint8_t> &abBuffer)
{
    if (Import().fnSeek(pHandle, 0, VUKO_SEEK_SET) != 0)
        return 0;
    int64_t i64Total = 0;
    while (i64Total < kReadLimit) {
        const int64_t i64Got = Read(pHandle, abBuffer, kBlock - (i64Total % 13));
        if (i64Got <= 0)
            break;
        i64Total += i64Got;
    }
    return i64Total;
}

/* Seek-and-read pairs as the page cache makes them. */
void ReadPageAt(VukoOpenHandle *pHandle, std::vector<uint8_t> &abBuffer, int64_t i64Pos)
{
    if (Import().fnSeek(pHandle, i64Pos, VUKO_SEEK_SET) == i64Pos)
        Read(pHandle, abBuffer, kBlock);
}

void ReadAsTheHostDoes(VukoOpenHandle *pHandle)
{
    std::vector<uint8_t> abBuffer(kBlock);
    Import().fnSeek(pHandle, 0, VUKO_SEEK_END);
    const int64_t i64Length = ReadAll(pHandle, abBuffer);
    const int64_t i64FrameBytes =
        static_cast<int64_t>(pHandle->iChannels) * ((pHandle->iBits + 7) / 8);
    if (i64FrameBytes > 0)
        for (int64_t i64Pos : {i64Length / 2, i64Length - 1, i64Length, i64Length + kBlock})
            ReadPageAt(pHandle, abBuffer, i64Pos / i64FrameBytes * i64FrameBytes);
    /* A save over the file releases it and takes it back afterwards. */
    if (Import().fnTempClose(pHandle) && Import().fnReOpen(pInput->Path(), pHandle))
        ReadPageAt(pHandle, abBuffer, 0);
}

/* A test open's handle is closed at once; a real one is read. */
void OpenAndRead(int32_t iMode)
{
    VukoOpenHandle *pHandle = Import().fnOpen(pInput->Path(), iMode, HWND_DESKTOP);
    if (!pHandle)
        return;
    if (iMode == VUKO_OPEN_REAL)
        ReadAsTheHostDoes(pHandle);
    /* The host deletes a handle's keys before it closes the handle. */
    DeleteAllKeys(&pHandle->pFormatKeys);
    Import().fnClose(pHandle);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static TempDir Dir;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("VUKO_CONFIG_DIR", Dir.Path().c_str(), 1);
    EnsureQtApplication();
    static HostEngine *pEngine = new HostEngine(false); /* for the whole run */
    (void)pEngine;
    const std::string strPluginDir = Dir.File("Plugins");
    CopyLibraries(strPluginDir, {{RealPluginPath(VUKO_FUZZ_PLUGIN), VUKO_FUZZ_PLUGIN ".so"}});
    VukoPlugins_LoadAllFrom(strPluginDir.c_str(), nullptr);
    pPlugin = VukoPlugins_GetPluginAt(0);
    if (!pPlugin || pPlugin->iPluginType != VUKO_PLUGIN_TYPE_IMPORT)
        FuzzFail(kTarget, "the plugin library did not load as an import plugin");
    RecordMessageBoxes(VUKO_MBID_OK);
    VukoSetDialogHook(AnswerRawDialog);
    pInput = new MemoryFile("fuzz-input");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    pInput->Set(pbData, cbData);
    bRawSettings = cbData > 0 ? pbData[0] : 0;
    OpenAndRead(VUKO_OPEN_TEST);
    OpenAndRead(VUKO_OPEN_REAL);
    TakeMessageBoxes();
    return 0;
}
