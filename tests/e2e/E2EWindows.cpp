/* See E2EWindows.h. */
#include "E2EWindows.h"

#include <QTest>
#include <QWidget>

#include <atomic>
#include <thread>

#include "AppTestSupport.h"
#include "VukoScreen.h"
#include "VukoVisiblePart.h"
#include "VukoWorker.h"

// Finds windows by their numeric ids, which are their Qt object names, and sends them mouse events
// from the interface thread. Input can queue work for the worker, whose results come back through
// the event loop, so Settle runs both by turns, and several rounds catch jobs queued by an earlier
// round's posts.
void Settle()
{
    for (int iRound = 0; iRound < 3; iRound++) {
        /* The worker may wait for windows that only the event loop makes. */
        std::atomic<bool> bDone{false};
        std::thread Waiter([&bDone] {
            VukoWorker_WaitForQueuedJobs();
            bDone = true;
        });
        WaitUntil([&bDone] { return bDone.load(); });
        // bDone lives in this round, so the thread must end before the round does.
        Waiter.join();
        /* Posts, and work put off while the list lock was busy. */
        QTest::qWait(30);
    }
}

// Looks at direct children only, so a deeper control with the same number is not taken for the
// set.
QWidget *ChannelSetWindow(VukoChannelSet *pSet)
{
    return VukoScreen_QueryMainClient()->findChild<QWidget *>(QString::number(pSet->iChannelSetID),
                                                              Qt::FindDirectChildrenOnly);
}

QWidget *ChildOf(QWidget *pWindow, int32_t iID)
{
    return pWindow ? pWindow->findChild<QWidget *>(QString::number(iID)) : nullptr;
}

// The channel with ID 2 has the draw window "5502"; a missing set window gives NULL through
// ChildOf.
QWidget *DrawWindow(VukoChannel *pChannel)
{
    return ChildOf(ChannelSetWindow(pChannel->pChannelSet), 5500 + pChannel->iChannelID);
}

void Drag(QWidget *pDraw, int x0, int x1)
{
    const int y = pDraw->height() / 2;
    QTest::mousePress(pDraw, Qt::LeftButton, {}, QPoint(x0, y));
    // From 10 to 110 the moves reach 35, 60, 85 and 110, so the last one is already at the release
    // column.
    for (int i = 1; i <= 4; i++)
        QTest::mouseMove(pDraw, QPoint(x0 + (x1 - x0) * i / 4, y));
    QTest::mouseRelease(pDraw, Qt::LeftButton, {}, QPoint(x1, y));
}

void ClickAt(QWidget *pDraw, int x)
{
    QTest::mouseClick(pDraw, Qt::LeftButton, {}, QPoint(x, pDraw->height() / 2));
}

bool ZoomOutUntilAllShows(VukoChannelSet *pSet)
{
    QWidget *pZoomOut = ChildOf(ChannelSetWindow(pSet), 5006);
    QWidget *pDraw = pSet->pChannelListHead ? DrawWindow(pSet->pChannelListHead) : nullptr;
    if (!pZoomOut || !pDraw)
        return false;
    auto AllShows = [&] {
        const VukoView View = VukoQueryView(pSet);
        return VukoVisibleSamples(pDraw->width(), &View) >= pSet->i64Length;
    };
    for (int i = 0; i < 1000 && !AllShows(); i++)
        QTest::mouseClick(pZoomOut, Qt::LeftButton);
    // Lets work started by the clicks finish before the view is read for the answer.
    Settle();
    return AllShows();
}
