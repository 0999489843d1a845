/* vuko-screenshot IN.wav OUT.png: the program's start-up and main window
 * with every plugin of the build, the file opened as from the command
 * line, zoomed out until all of it shows, a selection dragged across both
 * channels and the position marker set by a click; then the main window
 * is grabbed into OUT.png. Run it on a display (make_screenshot.sh starts
 * Xvfb for it). */
#include <stdio.h>

#include <QImage>
#include <QTest>
#include <QWidget>

#include <string>

#include "AppTestSupport.h"
#include "E2EWindows.h"
#include "VukoRecords.h"
#include "VukoScreen.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: vuko-screenshot IN.wav OUT.png\n");
        return 2;
    }
    const std::string strIn = argv[1], strOut = argv[2];
    bool bSaved = false;
    {
        AppSession Session({"imp_raw", "exp_raw", "imp_mmio", "exp_mmio", "imp_ogg", "exp_ogg",
                            "proc_volume", "proc_clipboard", "edit_waveform", "proc_playback"});
        QWidget *pFrame = Session.Frame();
        pFrame->resize(860, 520);
        Settle();
        VukoChannelSet *pSet = OpenAndWait(strIn);
        if (!pSet || !pSet->pChannelListHead) {
            fprintf(stderr, "vuko-screenshot: could not open %s\n", strIn.c_str());
            return 1;
        }
        Settle();
        /* The client just high enough for the channel-set window. */
        QWidget *pClient = VukoScreen_QueryMainClient();
        pFrame->resize(pFrame->width(),
                       pFrame->height() - pClient->height() + ChannelSetWindow(pSet)->height() + 2);
        Settle();
        ZoomOutUntilAllShows(pSet);
        QWidget *pDraw = DrawWindow(pSet->pChannelListHead);
        const int W = pDraw->width();
        ClickAt(pDraw, W * 62 / 100);
        Settle();
        Drag(pDraw, W * 30 / 100, W * 52 / 100);
        Settle();
        /* The pointer text shows where the mouse was last. */
        QTest::mouseMove(pDraw, QPoint(W * 52 / 100, pDraw->height() / 2));
        Settle();
        bSaved = pFrame->grab().toImage().save(QString::fromStdString(strOut), "PNG", 9);
    }
    if (!bSaved) {
        fprintf(stderr, "vuko-screenshot: could not write %s\n", strOut.c_str());
        return 1;
    }
    return 0;
}
