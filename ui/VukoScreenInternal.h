/* Shared parts of the screen's window modules (interface thread only):
 * metrics, the one conversion from the lower-left geometry to Qt's, the
 * windows of the records, and the operations one window module asks of
 * another. */
#ifndef VUKO_SCREEN_INTERNAL_H
#define VUKO_SCREEN_INTERNAL_H

#include <QPoint>
#include <QWidget>

#include <stdint.h>

#include <functional>

#include "VukoRecords.h"
#include "VukoVisiblePart.h"

class QLabel;
class QPainter;
class QScrollBar;

namespace VukoScreenInternal {

/* Metrics from the default font, computed once by Initialize_Screen. */
struct Metrics {
    int32_t iFontHeight;
    int32_t iLineHeight;             /* L */
    int32_t iChannelHeaderHeight;    /* 2 L + 6 */
    int32_t iChannelSetHeaderHeight; /* 3 L + 8 */
    int32_t iSizerHeight;            /* 5 */
    int32_t iHScrollHeight;
    int32_t iDefaultEditAreaHeight;  /* 10 font heights */
};
const Metrics &ScreenMetrics(void);

/* The conversion from the lower-left origin with y up (the geometry the
 * layout formulas are written in) to Qt's top-left origin with y down, and
 * back: a box of height h whose lower edge is at y in a parent of height
 * iParentHeight has its top at the result (a point is a box of height 1). */
int32_t FlipY(int32_t iParentHeight, int32_t y, int32_t h);
/* Places a child by its lower-left corner inside a parent of height
 * iParentHeight; negative sizes count as 0. */
void PlaceWindow(QWidget *pChild, int32_t iParentHeight, int32_t x, int32_t y, int32_t w,
                 int32_t h);

QWidget *MainClient(void);
int32_t MainClientHeight(void);
/* UpdateMainClientLayout; true when it moved the main scroll position. */
bool UpdateMainClientLayoutScrollMoved(void);


/* ---- channel-set windows (VukoChannelSetWindow.cpp) ---------------------- */
class ChannelSetWindow;
ChannelSetWindow *CreateChannelSetWindow(VukoChannelSet *pChannelSet);
ChannelSetWindow *WindowOfChannelSet(VukoChannelSet *pChannelSet);
void ForgetChannelSetWindow(VukoChannelSet *pChannelSet);
QWidget *AsWidget(ChannelSetWindow *pWindow);
/* Children of a channel-set window (header 5000, scroll bar, sizer). */
QWidget *ChannelSetHeader(ChannelSetWindow *pWindow);
void RaiseScrollBarAndSizer(ChannelSetWindow *pWindow);
void LayoutChannelSetWindow(ChannelSetWindow *pWindow, VukoChannelSet *pChannelSet, int32_t W,
                            int32_t H);
/* Layout and scroll bar after the set's geometry or channels changed:
 * now, or once the list lock is free. */
void RelayoutChannelSetWindow(VukoChannelSet *pChannelSet);
void UpdateChannelSetScrollBar(VukoChannelSet *pChannelSet);
void RequestRedrawOfVisiblePart(VukoChannelSet *pChannelSet);
/* "Fit" (its button and Ctrl+F): the whole channel-set in its window. */
void FitChannelSet(VukoChannelSet *pChannelSet);
/* With "Show the whole file when it opens": fits a channel-set opened
 * from a file once its length is known (the redraw pass calls it). */
void FitIfJustOpened(VukoChannelSet *pChannelSet);
void UpdateNameText(VukoChannelSet *pChannelSet);
void UpdateFormatText(VukoChannelSet *pChannelSet);
void UpdateLengthText(VukoChannelSet *pChannelSet);
void UpdateZoomText(VukoChannelSet *pChannelSet);
/* Stores a new zoom and visible part (first sample clamped), shows its
 * zoom text and scroll bar and asks for the drawing. */
void ShowView(VukoChannelSet *pChannelSet, const VukoView &View);
void UpdatePointerText(VukoChannelSet *pChannelSet);
void ActivateChannelSetWindow(VukoChannelSet *pChannelSet, bool bActive);
/* Timer 1: automatic scrolling while pDraw runs a selection. */
void StartAutoScroll(VukoChannelSet *pChannelSet, QWidget *pDraw);
void StopAutoScroll(VukoChannelSet *pChannelSet);
/* Detaches every window from its records (main client going away). */
void DetachAllChannelSetWindows(void);

/* Header panels: kind 0 (channel-set) or 1 (channel), with the raised
 * frame, the layouts of their children and the popup on button 2. */
QWidget *CreateHeaderBackground(QWidget *pParent, int32_t iKind, VukoChannelSet *pChannelSet,
                                VukoChannel *pChannel);
void DetachHeaderBackground(QWidget *pHeader);
/* A static text of a header: left or right aligned, vertically centred,
 * background and text colours RRGGBB. */
QLabel *CreateHeaderText(QWidget *pHeader, int32_t iID, bool bRightAligned, uint32_t ulBackground,
                         uint32_t ulForeground, bool bBold);
void SetTextColours(QLabel *pText, uint32_t ulBackground, uint32_t ulForeground);
void SetText(QWidget *pParent, int32_t iID, const char *pchText);

/* A raised or sunken frame filling the widget (sizer, header panels). */
void Draw3DFrame(QPainter *pPainter, int32_t iWidth, int32_t iHeight, bool bRaised);

/* The visible part dialog ("?" button). */
void RunVisiblePartDialog(VukoChannelSet *pChannelSet, QWidget *pOwner);

/* ---- channel windows (VukoChannelWindow.cpp) ------------------------------- */
void CreateChannelWindows(VukoChannel *pChannel, int32_t iDrawHeight);
void DestroyChannelWindows(VukoChannel *pChannel, int32_t *piDrawHeight, int32_t *piHeaderHeight);
void DetachChannelWindowsOf(VukoChannelSet *pChannelSet); /* NULL: all */
QWidget *DrawWindowOf(VukoChannel *pChannel);
QWidget *ChannelHeaderOf(VukoChannel *pChannel);
void LayoutChannelHeader(QWidget *pHeader, int32_t W);
void UpdateChannelTexts(VukoChannel *pChannel);
void UpdateChannelNameText(VukoChannel *pChannel);
void UpdatePositionText(VukoChannel *pChannel);
void UpdateSelectionText(VukoChannel *pChannel);
/* The requested view of a channel: the set's visible part at the draw
 * window's current size; 0 when the request lock stayed busy. */
int32_t SetRenderRequest(VukoChannel *pChannel);
/* The channel last pressed on in a channel-set (NULL when none is left). */
VukoChannel *CurrentChannelOf(VukoChannelSet *pChannelSet);
void SetCurrentChannel(VukoChannelSet *pChannelSet, VukoChannel *pChannel);
/* The pointer's last position on screen, as the draw windows saw it. */
QPoint LastPointerPosition(void);
/* The pointer moved (really or for the automatic scrolling) over the draw
 * window of a running selection. */
void ReplayPointerMove(QWidget *pDraw);
void ProcessSelectionModifierKeys(Qt::KeyboardModifiers fsModifiers, int iKey);

/* ---- activation and popup --------------------------------------------------- */
void ActivateFromWindow(VukoChannelSet *pChannelSet);
void ShowPopupAtPointer(VukoChannelSet *pChannelSet, VukoChannel *pChannel, const QPoint &ptGlobal);

} // namespace VukoScreenInternal

#endif
