/*
 * Runs export tests against a loaded plugin: it sets up Qt and the host, makes packed sine frames,
 * feeds them through the plugin's create and write entry points, and reads the encoded packets
 * back with libogg. EnsureQtApplication has to come before anything that shows a dialog.
 * PackedSine's bytes go to WriteInRounds with the handle from CreateAnswered, and ReadAudioPackets
 * then takes the path of the written file.
 */
#include "OggExportSupport.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <QApplication>
#include <QTimer>

#include <ogg/ogg.h>

#include "VukoPM.h"
#include "VukoPMQt.h"

namespace oggtest {

void EnsureQtApplication()
{
    static QApplication *pApp = nullptr;
    if (pApp)
        return;
    static TempDir ConfigDir;
    // Both variables are set before QApplication and InitHost run. The config directory replaces
    // an inherited value, while the platform gives way to one already in the environment.
    setenv("VUKO_CONFIG_DIR", ConfigDir.Path().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // QApplication keeps references to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char achName[] = "ogg-tests";
    static char *argv[] = {achName, nullptr};
    pApp = new QApplication(argc, argv);
    VukoInitInterfaceThread();
    InitHost();
}

QStringList ListTexts(QWidget *pDialog)
{
    QStringList aTexts;
    QListWidget *pList = Control<QListWidget>(pDialog, 279);
    for (int i = 0; pList && i < pList->count(); i++)
        aTexts << pList->item(i)->text();
    return aTexts;
}

void WhenDialogShows(const char *pchId, std::function<void(QDialog *)> fn)
{
    QString strId = QString::fromUtf8(pchId);
    // Each miss arms a new 5 ms timer, so a call made before the dialog opens still fires inside
    // the dialog's own event loop. The id is captured as a QString because pchId may be gone by
    // then.
    QTimer::singleShot(5, [strId, fn] {
        QWidget *pModal = QApplication::activeModalWidget();
        QDialog *pDialog = qobject_cast<QDialog *>(pModal);
        if (pDialog && pDialog->objectName() == strId && pDialog->isVisible())
            fn(pDialog);
        else
            WhenDialogShows(strId.toUtf8().constData(), fn);
    });
}

namespace {
void PackOne(double d, int32_t iBits, int32_t iIsSigned, uint8_t *p)
{
    const int32_t cb = iBits / 8;
    const double dScale = std::ldexp(1.0, iBits - 1);
    int64_t v = (int64_t)std::llround(d * dScale);
    // At 16 bits the scale is 32768, so 1.0 would give 32768 and is clamped to 32767, while -1.0
    // fits as -32768.
    v = std::max<int64_t>(-(int64_t)dScale, std::min<int64_t>((int64_t)dScale - 1, v));
    uint64_t u = (uint64_t)v;
    // Flipping the top bit moves silence to mid-range: 0 becomes 0x8000, stored low byte first as
    // 00 80.
    if (!iIsSigned)
        u ^= (uint64_t)1 << (iBits - 1);
    for (int32_t i = 0; i < cb; i++)
        p[i] = (uint8_t)(u >> (8 * i));
}
} // namespace

std::vector<uint8_t> PackedSine(int64_t i64Frames, int32_t iChannels, int32_t iRate,
                                int32_t iBits, int32_t iIsSigned)
{
    const int32_t cb = iBits / 8;
    std::vector<uint8_t> aPacked((size_t)(i64Frames * iChannels * cb));
    for (int64_t i = 0; i < i64Frames; i++)
        for (int32_t c = 0; c < iChannels; c++)
            PackOne(FixtureLevel(c) * std::sin(2.0 * M_PI * FixtureFrequency(c) * (double)i / iRate),
                    iBits, iIsSigned, &aPacked[(size_t)((i * iChannels + c) * cb)]);
    return aPacked;
}

void *CreateAnswered(LoadedPlugin &Plugin, const std::string &strPath, VukoExportFormat *pFormat,
                     std::function<int32_t(QDialog *)> pfnAnswer)
{
    VukoSetDialogHook(pfnAnswer);
    void *pHandle = Plugin.Export().fnCreate(strPath.c_str(), pFormat, HWND_DESKTOP);
    VukoSetDialogHook(nullptr);
    return pHandle;
}

bool WriteInRounds(LoadedPlugin &Plugin, void *pHandle, const std::vector<uint8_t> &aPacked,
                   int32_t cbFrame)
{
    // The sizes repeat in turn and the last round is cut to what remains: 5000 frames go out as 1,
    // 4097 and 902.
    static const int64_t aRounds[] = {1, 4097, 32768, 3, 20000};
    const int64_t i64Frames = (int64_t)aPacked.size() / cbFrame;
    int64_t i64Pos = 0;
    for (size_t k = 0; i64Pos < i64Frames; k++) {
        int64_t n = std::min(aRounds[k % 5], i64Frames - i64Pos);
        int64_t cb = n * cbFrame;
        if (Plugin.Export().fnWrite(pHandle, (void *)&aPacked[(size_t)(i64Pos * cbFrame)], cb) != cb)
            return false;
        i64Pos += n;
    }
    return true;
}

std::vector<std::vector<uint8_t>> ReadAudioPackets(const std::string &strPath)
{
    std::vector<std::vector<uint8_t>> aPackets;
    std::vector<uint8_t> aBytes = ReadFileBytes(strPath);
    ogg_sync_state Sync;
    ogg_sync_init(&Sync);
    char *pchBuffer = ogg_sync_buffer(&Sync, (long)aBytes.size());
    memcpy(pchBuffer, aBytes.data(), aBytes.size());
    ogg_sync_wrote(&Sync, (long)aBytes.size());
    ogg_stream_state Stream;
    bool bStream = false;
    int iHeaders = 0;
    ogg_page Page;
    while (ogg_sync_pageout(&Sync, &Page) == 1) {
        if (!bStream) {
            ogg_stream_init(&Stream, ogg_page_serialno(&Page));
            bStream = true;
        }
        // The first page's serial number picks the stream; libogg refuses pages with another one.
        if (ogg_stream_pagein(&Stream, &Page) != 0)
            continue; /* a page of another stream */
        ogg_packet Packet;
        while (ogg_stream_packetout(&Stream, &Packet) == 1) {
            if (iHeaders < 3)
                iHeaders++;
            else
                aPackets.emplace_back(Packet.packet, Packet.packet + Packet.bytes);
        }
    }
    if (bStream)
        ogg_stream_clear(&Stream);
    ogg_sync_clear(&Sync);
    return aPackets;
}

int RunShell(const std::string &strCommand)
{
    int iStatus = system(strCommand.c_str());
    return iStatus != -1 && WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
}

bool HaveOggenc()
{
    return RunShell("command -v oggenc >/dev/null 2>&1") == 0;
}

} // namespace oggtest
