/* A new user's session with the real program: the main window, the screen
 * and every plugin of the build, driven only through the menu bar, the file
 * dialog, the popup menu, plugin dialogs and the mouse on the draw windows.
 *
 * The path: open a WAV file with the automatic plugin choice, zoom out,
 * drag a selection in the first channel, change its volume to 50 %, cut
 * it, click elsewhere and paste it there, save as Ogg Vorbis with two
 * comments (the channel-set then reads the Ogg file, the WAV stays), save
 * as x.flac by its name, select all, copy, go to the end, paste and save
 * with five shortcuts in a row (x.flac is written, FLAC again), close it
 * and open it again. The samples are two ramps, so a sample in the wrong
 * place, a lost or a doubled one, or a swapped channel shows. */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <sndfile.h>

#include <iostream>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "E2ESupport.h"
#include "E2EWindows.h"
#include "HostTestSupport.h"
#include "VukoChannelSets.h"
#include "VukoHelpers.h"
#include "VukoKeys.h"
#include "VukoMainWindow.h"
#include "VukoScreen.h"
#include "VukoVisiblePart.h"
#include "VukoWorker.h"

namespace {

const std::vector<std::string> kAllPlugins = {"imp_raw",   "exp_raw",        "imp_mmio",
                                              "exp_mmio",  "imp_ogg",        "exp_ogg",
                                              "proc_volume", "proc_clipboard", "edit_waveform",
                                              "proc_playback"};

template <class T> T *Control(QWidget *pDialog, int32_t iID)
{
    T *p = pDialog->findChild<T *>(QString::number(iID));
    EXPECT_NE(p, nullptr) << "control " << iID << " of " << pDialog->objectName().toStdString();
    return p;
}

void Click(QWidget *pDialog, int32_t iID)
{
    if (auto *pButton = Control<QPushButton>(pDialog, iID))
        QTest::mouseClick(pButton, Qt::LeftButton);
}

/* Replaces a field's text as a user does: focus in, select all, type. */
void TypeInto(QWidget *pField, const QString &strText)
{
    pField->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(pField, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(pField, strText);
}

/* ---- menus -------------------------------------------------------------------- */

QMenu *WaitForPopup(QMenu *pOther)
{
    QMenu *pMenu = nullptr;
    WaitUntil([&] {
        pMenu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        return pMenu && pMenu != pOther && pMenu->isVisible();
    });
    return pMenu && pMenu != pOther ? pMenu : nullptr;
}

QAction *ActionWithText(QMenu *pMenu, const QString &strText)
{
    for (QAction *pAction : pMenu->actions())
        if (QString(pAction->text()).remove('&') == strText)
            return pAction;
    return nullptr;
}

/* Clicks through an open menu: every text but the last opens a submenu. */
void ClickThrough(QMenu *pMenu, const std::vector<QString> &aPath)
{
    for (size_t i = 0; i < aPath.size(); i++) {
        ASSERT_NE(pMenu, nullptr) << "no menu for " << aPath[i].toStdString();
        QAction *pAction = ActionWithText(pMenu, aPath[i]);
        ASSERT_NE(pAction, nullptr) << "no item " << aPath[i].toStdString();
        ASSERT_TRUE(pAction->isEnabled()) << aPath[i].toStdString();
        const QPoint pt = pMenu->actionGeometry(pAction).center();
        QTest::mouseMove(pMenu, pt);
        QTest::mouseClick(pMenu, Qt::LeftButton, {}, pt);
        if (i + 1 < aPath.size()) {
            QMenu *pSubmenu = WaitForPopup(pMenu);
            ASSERT_EQ(pSubmenu, pAction->menu()) << aPath[i].toStdString();
            pMenu = pSubmenu;
        }
    }
}

/* A menu of the menu bar, e.g. {"File", "Save as..."}. */
void ChooseFromMenuBar(const std::vector<QString> &aPath)
{
    auto *pBar = VukoMainWindow_QueryFrameWidget()->findChild<QMenuBar *>("1");
    ASSERT_NE(pBar, nullptr);
    QAction *pTitle = nullptr;
    for (QAction *pAction : pBar->actions())
        if (QString(pAction->text()).remove('&') == aPath[0])
            pTitle = pAction;
    ASSERT_NE(pTitle, nullptr) << aPath[0].toStdString();
    QTest::mouseClick(pBar, Qt::LeftButton, {}, pBar->actionGeometry(pTitle).center());
    ClickThrough(WaitForPopup(nullptr), std::vector<QString>(aPath.begin() + 1, aPath.end()));
}

/* The popup menu of a draw window, opened with button 2 at column x. */
void ChooseFromPopup(QWidget *pDraw, int x, const std::vector<QString> &aPath)
{
    ASSERT_NE(pDraw, nullptr);
    QTest::mouseClick(pDraw, Qt::RightButton, {}, QPoint(x, pDraw->height() / 2));
    ClickThrough(WaitForPopup(nullptr), aPath);
}

/* ---- the engine's view of a channel -------------------------------------------- */

/* The channel as 16-bit values (the top half of the host's samples). */
std::vector<int32_t> Samples16(VukoChannel *pChannel)
{
    std::vector<VukoSample> a(static_cast<size_t>(pChannel->i64Length));
    int64_t i64Read = 0;
    ReadSamples(pChannel, 0, pChannel->i64Length, a.data(), &i64Read);
    std::vector<int32_t> aOut;
    for (int64_t i = 0; i < i64Read; i++)
        aOut.push_back(a[static_cast<size_t>(i)] >> 16);
    return aOut;
}

std::vector<std::pair<int64_t, int64_t>> Committed(VukoChannel *pChannel)
{
    std::vector<std::pair<int64_t, int64_t>> a;
    VukoRequestMutexSem(pChannel->hmtxCommittedRegions, SEM_INDEFINITE_WAIT);
    for (VukoSelectedRegion *p = pChannel->pCommittedRegions; p; p = p->pNext)
        a.emplace_back(p->i64StartPos, p->i64EndPos);
    VukoReleaseMutexSem(pChannel->hmtxCommittedRegions);
    return a;
}

std::string Key(VukoChannelSet *pSet, const char *pchKey, int32_t iIndex = 0)
{
    char ach[1024] = "";
    if (GetKey(&pSet->pFormatKeys, pchKey, iIndex, ach, sizeof(ach)) != VUKO_NO_ERROR)
        return "<missing>";
    return ach;
}

int ChunkCount(VukoChannel *pChannel)
{
    int n = 0;
    for (VukoChunk *p = pChannel->pChunkListHead; p; p = p->pNext)
        n++;
    return n;
}

/* ---- dialogs ------------------------------------------------------------------ */

/* The file dialog: the plugin list starts with "<Automatic>". */
std::function<void(QWidget *)> FileDialog(const std::string &strPath, const std::string &strPlugin,
                                          const std::string &strTitle)
{
    return [=](QWidget *pModal) {
        EXPECT_EQ(pModal->windowTitle().toStdString(), strTitle);
        std::vector<std::string> aItems;
        FileDialogStep(strPath, strPlugin, &aItems)(pModal);
        ASSERT_FALSE(aItems.empty());
        EXPECT_EQ(aItems[0], "<Automatic>");
    };
}

/* Opens a file through File, Open with the automatic plugin choice and
 * returns its channel-set once it is shown. */
VukoChannelSet *OpenThroughMenu(const std::string &strPath)
{
    ModalScript Script({FileDialog(strPath, "", "Open/Import file...")});
    ChooseFromMenuBar({"File", "Open..."});
    VukoChannelSet *pSet = nullptr;
    WaitUntil([&] {
        pSet = FindChannelSet(strPath);
        return pSet && pSet->bWindowCreated && VukoWorker_QueryState() == VUKO_WORKER_IDLE;
    });
    Settle();
    EXPECT_EQ(Script.StepsRun(), 1u);
    return pSet;
}

/* ---- the test ------------------------------------------------------------------- */

constexpr int32_t kFrames = 16000;
constexpr const char *kTitle = "Two ramps, edited";

class UserPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pSession = std::make_unique<AppSession>(kAllPlugins);
        QWidget *pFrame = m_pSession->Frame();
        pFrame->resize(900, 640);
        QCoreApplication::processEvents();
    }
    void TearDown() override { m_pSession.reset(); }

    std::unique_ptr<AppSession> m_pSession;
};

TEST_F(UserPath, EditSaveAsOggThenAsFlacAndSaveWithKeys)
{
    StdoutCapture Log;
    const std::string strWav = m_pSession->WorkFile("ramps.wav");
    const std::string strOgg = m_pSession->WorkFile("ramps.ogg");
    const Channels aOriginal = TwoRamps(kFrames);
    ASSERT_TRUE(WriteWav16(strWav, aOriginal));
    const std::vector<uint8_t> abWav = ReadBytes(strWav);

    /* Open with the automatic choice. */
    VukoChannelSet *pSet = OpenThroughMenu(strWav);
    ASSERT_NE(pSet, nullptr);
    ASSERT_STREQ(pSet->pImportPlugin->achName, "MMIO Import plugin");
    ASSERT_EQ(pSet->iNumOfChannels, 2);
    VukoChannel *pFirst = pSet->pChannelListHead;
    VukoChannel *pSecond = pFirst->pNext;
    QWidget *pDraw = DrawWindow(pFirst);
    ASSERT_NE(pDraw, nullptr);
    const int W = pDraw->width();
    ASSERT_GT(W, 400);

    /* Zoom out with "-" until the whole file is in view. */
    ASSERT_TRUE(ZoomOutUntilAllShows(pSet));
    const VukoView View = VukoQueryView(pSet);
    ASSERT_GE(VukoVisibleSamples(W, &View), kFrames);
    ASSERT_EQ(View.i64First, 0);

    /* Select by dragging over a fifth of the first channel; "Work with
     * channel-set" is ticked, as it starts, so both channels get it. */
    ASSERT_EQ(pSet->bWorkWithChannelSet, 1);
    const int x0 = W / 5, x1 = 2 * W / 5, x2 = 3 * W / 4;
    Drag(pDraw, x0, x1);
    Settle();
    const int64_t a = VukoSampleOfColumn(x0, &View), b = VukoSampleOfColumn(x1, &View);
    const std::vector<std::pair<int64_t, int64_t>> aSelected = {{a, b}};
    ASSERT_EQ(Committed(pFirst), aSelected);
    ASSERT_EQ(Committed(pSecond), aSelected);
    EXPECT_EQ(pFirst->i64SelectedLength, b - a + 1);

    /* Volume to 50 % of the first channel only: the popup menu, the volume
     * changer's entry "of channel" and its dialog. */
    {
        ModalScript Script({[](QWidget *pDialog) {
            EXPECT_EQ(pDialog->objectName(), "1000");
            auto *pMaximize = Control<QCheckBox>(pDialog, 1010);
            ASSERT_NE(pMaximize, nullptr);
            QTest::mouseClick(pMaximize, Qt::LeftButton, {}, QPoint(4, pMaximize->height() / 2));
            EXPECT_FALSE(pMaximize->isChecked());
            auto *pField = Control<QLineEdit>(pDialog, 1006);
            ASSERT_NE(pField, nullptr);
            TypeInto(pField, "50");
            QTest::keyClick(pField, Qt::Key_Tab);
            EXPECT_EQ(pField->text(), "50");
            Click(pDialog, 1008);
        }});
        ChooseFromPopup(pDraw, (x0 + x1) / 2, {"Change volume", "of channel"});
        WaitUntil([&] { return Script.StepsRun() == 1; });
        Settle();
    }
    std::vector<int32_t> aHalved = aOriginal[0];
    for (int64_t i = a; i <= b; i++)
        aHalved[static_cast<size_t>(i)] /= 2;
    ASSERT_EQ(Samples16(pFirst), aHalved) << "volume of the selected area";
    ASSERT_EQ(Samples16(pSecond), aOriginal[1]);

    /* Cut the selected areas of both channels. */
    ChooseFromPopup(pDraw, (x0 + x1) / 2, {"Cut", "selected area of Channel-Set"});
    WaitUntil([&] { return pSecond->i64Length == kFrames - (b - a + 1); });
    Settle();
    ASSERT_EQ(pFirst->i64Length, kFrames - (b - a + 1));
    ASSERT_EQ(pSecond->i64Length, kFrames - (b - a + 1));

    /* A click moves both markers; paste there. */
    ClickAt(pDraw, x2);
    Settle();
    const int64_t p = VukoSampleOfColumn(x2, &View);
    ASSERT_EQ(pFirst->i64CurrentPosition, p);
    ASSERT_EQ(pSecond->i64CurrentPosition, p);
    ChooseFromPopup(pDraw, x2, {"Paste"});
    WaitUntil([&] { return pSecond->i64Length == kFrames; });
    Settle();
    const Channels aEdited = {VolumeCutPaste(aOriginal[0], a, b, 50, p),
                              VolumeCutPaste(aOriginal[1], a, b, 100, p)};
    ASSERT_EQ(Samples16(pFirst), aEdited[0]);
    ASSERT_EQ(Samples16(pSecond), aEdited[1]);
    EXPECT_EQ(pSet->bModified, 1);
    const std::string strFirstName = pFirst->achName;

    /* Save as Ogg Vorbis, named in "Save with", with two comments added
     * through "New": one typed, one as the dialog offers it. */
    {
        ModalScript Script({FileDialog(strOgg, "OGG Vorbis Export plugin", "Save/Export Channel-Set As..."),
                            [](QWidget *pSettings) {
                                EXPECT_EQ(pSettings->windowTitle(), "OGG format settings");
                                Click(pSettings, 280);
                                Click(pSettings, 280);
                                auto *pList = Control<QListWidget>(pSettings, 279);
                                ASSERT_NE(pList, nullptr);
                                ASSERT_EQ(pList->count(), 2);
                                EXPECT_EQ(pList->item(0)->text().toStdString(), std::string("TITLE=") + kTitle);
                                EXPECT_EQ(pList->item(1)->text(), "NEWCOMMENT=Vuko Rulez!");
                                Click(pSettings, 291);
                            },
                            [](QWidget *pComment) {
                                EXPECT_EQ(pComment->windowTitle(), "OGG comment");
                                TypeInto(Control<QLineEdit>(pComment, 290), "TITLE");
                                TypeInto(Control<QPlainTextEdit>(pComment, 289), kTitle);
                                Click(pComment, 291);
                            },
                            [](QWidget *pComment) { Click(pComment, 291); }});
        ChooseFromMenuBar({"File", "Save as..."});
        WaitUntil([&] { return Script.StepsRun() == 4; });
        Settle();
    }
    /* The saved file is the channel-set's file now: its name, unmodified,
     * read from the Ogg file with the keys read from it. */
    EXPECT_STREQ(pSet->achFileName, strOgg.c_str());
    EXPECT_EQ(pSet->bModified, 0);
    EXPECT_STREQ(pSet->pImportPlugin->achName, "OGG Vorbis Import plugin");
    EXPECT_EQ(ChunkCount(pFirst), 1);
    EXPECT_EQ(Key(pSet, "title"), kTitle);
    EXPECT_EQ(Key(pSet, "comment"), "NEWCOMMENT=Vuko Rulez!");
    EXPECT_EQ(ReadBytes(strWav), abWav) << "the original stays as it was";

    /* The Ogg file as libsndfile reads it. */
    const SoundFile Ogg = ReadSoundFile(strOgg);
    ASSERT_TRUE(Ogg.bOpened);
    EXPECT_EQ(Ogg.iFormat & SF_FORMAT_TYPEMASK, SF_FORMAT_OGG);
    EXPECT_EQ(Ogg.i64Frames, kFrames);
    EXPECT_EQ(Ogg.strTitle, kTitle);
    ASSERT_EQ(Ogg.aChannels.size(), 2u);
    /* Lossy: the decoded signal follows the edit closely, while the same
     * edit pasted 1 % of the file elsewhere, or the unedited ramp, is far off. */
    for (size_t c = 0; c < 2; c++) {
        const double dError = RelativeRmsError(Ogg.aChannels[c], aEdited[c]);
        EXPECT_LT(dError, 0.05) << "channel " << c;
        const int32_t iPercent = c == 0 ? 50 : 100;
        EXPECT_GT(RelativeRmsError(Ogg.aChannels[c],
                                   VolumeCutPaste(aOriginal[c], a, b, iPercent, p - kFrames / 100)),
                  4 * dError)
            << "channel " << c;
        EXPECT_GT(RelativeRmsError(Ogg.aChannels[c], aOriginal[c]), 4 * dError) << "channel " << c;
    }
    /* The same decoder below both; they round to 16 bits each their own way. */
    EXPECT_LE(MaxAbsDifference(Samples16(pFirst), Ogg.aChannels[0]), 1);
    EXPECT_LE(MaxAbsDifference(Samples16(pSecond), Ogg.aChannels[1]), 1);

    /* Save as x.flac with "<Automatic>": the name says FLAC. */
    const std::string strFlac = m_pSession->WorkFile("x.flac");
    const std::vector<uint8_t> abOgg = ReadBytes(strOgg);
    {
        ModalScript Script({FileDialog(strFlac, "", "Save/Export Channel-Set As...")});
        ChooseFromMenuBar({"File", "Save as..."});
        WaitUntil([&] { return Script.StepsRun() == 1 && pSet->achFileName == strFlac; });
        Settle();
    }
    ASSERT_STREQ(pSet->achFileName, strFlac.c_str());
    SoundFile Flac = ReadSoundFile(strFlac);
    ASSERT_TRUE(Flac.bOpened);
    EXPECT_EQ(Flac.iFormat & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
    const Channels aFromOgg = {Samples16(pFirst), Samples16(pSecond)};
    EXPECT_EQ(Flac.aChannels, aFromOgg);

    /* Five shortcuts in a row, keys as the window system delivers them: select
     * all, copy, marker to the end, paste there, save with Ctrl+S. */
    auto Press = [&](Qt::Key Key, Qt::KeyboardModifiers fsModifiers) {
        QWidget *pWindow = QApplication::activeWindow() ? QApplication::activeWindow() : m_pSession->Frame();
        QTest::keyClick(pWindow->windowHandle(), Key, fsModifiers);
        Settle();
    };
    m_pSession->Frame()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_pSession->Frame()));
    Press(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(Committed(pFirst), (std::vector<std::pair<int64_t, int64_t>>{{0, kFrames - 1}}));
    Press(Qt::Key_C, Qt::ControlModifier);
    Press(Qt::Key_End, Qt::NoModifier);
    EXPECT_EQ(pFirst->i64CurrentPosition, kFrames);
    Press(Qt::Key_V, Qt::ControlModifier);
    WaitUntil([&] { return pSecond->i64Length == 2 * kFrames; });
    ASSERT_EQ(pFirst->i64Length, 2 * kFrames);
    EXPECT_EQ(pSet->bModified, 1);
    Press(Qt::Key_S, Qt::ControlModifier);
    WaitUntil([&] { return pSet->bModified == 0 && VukoWorker_QueryState() == VUKO_WORKER_IDLE; });
    Settle();
    EXPECT_EQ(pSet->bModified, 0);
    /* Ctrl+S wrote x.flac, FLAC again; the other files stay as they were. */
    Flac = ReadSoundFile(strFlac);
    ASSERT_TRUE(Flac.bOpened);
    EXPECT_EQ(Flac.iFormat & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
    for (size_t c = 0; c < 2; c++) {
        std::vector<int32_t> aTwice = aFromOgg[c];
        aTwice.insert(aTwice.end(), aFromOgg[c].begin(), aFromOgg[c].end());
        EXPECT_EQ(Flac.aChannels[c], aTwice) << "channel " << c;
    }
    EXPECT_EQ(ReadBytes(strWav), abWav);
    EXPECT_EQ(ReadBytes(strOgg), abOgg);
    EXPECT_TRUE(FilesStartingWith(m_pSession->WorkDir(), "VukoTemp").empty());

    /* Close it through its popup menu and open it again. */
    ChooseFromPopup(pDraw, 10, {"Delete", "Channel-Set"});
    WaitUntil([&] { return FindChannelSet(strFlac) == nullptr; });
    Settle();
    ASSERT_EQ(FindChannelSet(strFlac), nullptr);
    VukoChannelSet *pReopened = OpenThroughMenu(strFlac);
    ASSERT_NE(pReopened, nullptr);
    EXPECT_EQ(Samples16(pReopened->pChannelListHead), Flac.aChannels[0]);
    EXPECT_EQ(Samples16(pReopened->pChannelListHead->pNext), Flac.aChannels[1]);

    /* What the user was told: only the question before closing the set. */
    std::vector<std::string> aCaptions;
    for (const RecordedBox &Box : TakeBoxes())
        aCaptions.push_back(Box.strCaption);
    EXPECT_EQ(aCaptions, std::vector<std::string>{"Deleting Channel-Set"});

    /* The log tells what the windows do not: which entries ran, with which
     * values, and which plugins the automatic choices took. */
    const std::string strLog = Log.Finish();
    const std::vector<std::string> aLines = Lines(strLog);
    std::string strMissing;
    EXPECT_TRUE(LinesInOrder(
        aLines,
        {"[Worker] : Opening file [" + strWav + "] using automatic plugin detection",
         "Selected plugin: MMIO Import plugin",
         "[MainWindowProc] : Selected popup menu entry id ",
         "[DoPopupMenuAction] : Enter, id = 2",
         "OK button pressed, Vol = 50, MaxVol = 0",
         "About to change volume of channel [" + strFirstName + "] to 50",
         "[ChangeChannelVolume] : Using selected region list of channel!",
         "[DoPopupMenuAction] : Enter, id = 9",
         "[DoPopupMenuAction] : Enter, id = 13",
         "[MainWindowProc] : Save Channel-Set As...!",
         "[MenuSelected_SaveAs] : Save file [" + strOgg + "] with plugin ",
         "[plugin_Create] : Will use the following settings to save OGG file:",
         "    iBitrate_Nominal = 128000",
         "    iNumOfComments   = 2",
         std::string("      [TITLE=") + kTitle + "]",
         "      [NEWCOMMENT=Vuko Rulez!]",
         "[Worker] : SaveChannelSet() Enter",
         "[Worker] : Channel-set now reads [" + strOgg + "]",
         "[Worker] : SaveChannelSet() Leave",
         "[MainWindowProc] : Save Channel-Set As...!",
         "[MenuSelected_SaveAs] : Save file [" + strFlac + "] with plugin ",
         "[Worker] : Channel-set now reads [" + strFlac + "]",
         "[MainWindowProc] : Save Channel-Set!",
         "[Worker] : Calling TempClose for file [" + strFlac + "]",
         "[Worker] : Calling ReOpen for file [" + strFlac + "]",
         "[Worker] : SaveChannelSet() Leave",
         "[MenuSelected_DeleteChannelSet] : Called!",
         "[Worker] : Opening file [" + strFlac + "] using automatic plugin detection"},
        &strMissing))
        << "missing or out of order: " << strMissing;
    EXPECT_EQ(CountLinesStartingWith(aLines, "ErrorMsg:"), 0u);
    if (HasFailure())
        std::cerr << strLog;
}

/* An Ogg file saved over itself: the settings dialog comes prefilled from
 * the file's keys, the comments survive, and the channel-set reads the new
 * file afterwards. */
TEST_F(UserPath, OggSavedOverItselfKeepsItsComments)
{
    const std::string strOgg = m_pSession->WorkFile("ramps.ogg");
    ASSERT_TRUE(WriteOgg(strOgg, TwoRamps(kFrames), "Ramps", "Vuko tests"));
    VukoChannelSet *pSet = OpenThroughMenu(strOgg);
    ASSERT_NE(pSet, nullptr);
    EXPECT_STREQ(pSet->achName, "Vuko tests - Ramps");
    const std::string strNominal = Key(pSet, "bitrate/nominal bitrate");
    const Channels aBefore = {Samples16(pSet->pChannelListHead), Samples16(pSet->pChannelListHead->pNext)};

    {
        ModalScript Script({[&](QWidget *pSettings) {
            EXPECT_EQ(pSettings->objectName(), "268");
            EXPECT_EQ(Control<QLineEdit>(pSettings, 274)->text().toStdString(), strNominal);
            auto *pList = Control<QListWidget>(pSettings, 279);
            ASSERT_NE(pList, nullptr);
            std::vector<std::string> aItems;
            for (int i = 0; i < pList->count(); i++)
                aItems.push_back(pList->item(i)->text().toStdString());
            /* Named keys first, in their fixed order; other comments as they were. */
            EXPECT_EQ(aItems, (std::vector<std::string>{"TITLE=Ramps", "ARTIST=Vuko tests",
                                                        "ENCODER=libsndfile"}));
            Click(pSettings, 291);
        }});
        QTest::mouseClick(ChildOf(ChannelSetWindow(pSet), 5003), Qt::LeftButton);
        ChooseFromMenuBar({"File", "Save"});
        WaitUntil([&] { return Script.StepsRun() == 1; });
        Settle();
    }
    EXPECT_TRUE(FilesStartingWith(m_pSession->WorkDir(), "VukoTemp").empty());
    const SoundFile Saved = ReadSoundFile(strOgg);
    ASSERT_TRUE(Saved.bOpened);
    EXPECT_EQ(Saved.i64Frames, kFrames);
    EXPECT_EQ(Saved.strTitle, "Ramps");
    /* The channel-set now reads the new file, with the keys read from it. */
    EXPECT_EQ(pSet->bModified, 0);
    EXPECT_EQ(pSet->i64Length, kFrames);
    EXPECT_EQ(Key(pSet, "title"), "Ramps");
    EXPECT_EQ(Key(pSet, "artist"), "Vuko tests");
    EXPECT_EQ(Key(pSet, "comment"), "ENCODER=libsndfile");
    for (int c = 0; c < 2; c++) {
        VukoChannel *pChannel = c == 0 ? pSet->pChannelListHead : pSet->pChannelListHead->pNext;
        EXPECT_EQ(ChunkCount(pChannel), 1);
        EXPECT_LT(RelativeRmsError(Samples16(pChannel), aBefore[static_cast<size_t>(c)]), 0.05);
        EXPECT_LE(MaxAbsDifference(Samples16(pChannel), Saved.aChannels[static_cast<size_t>(c)]), 1);
    }
    EXPECT_TRUE(TakeBoxes().empty());
}

} // namespace
