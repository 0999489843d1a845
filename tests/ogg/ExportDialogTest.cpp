/* The "OGG format settings" and "OGG comment" dialogs of exp_ogg, driven
 * with QTest on the offscreen platform. */
#include <algorithm>

#include <QApplication>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include "OggExportSupport.h"
#include "VukoKeys.h"
#include "VukoPMQt.h"

using namespace oggtest;

namespace {

// Drives the real dialogs with mouse and key events. A test fills pKeys, calls CreateDriven with
// the actions to perform, and passes a handle it gets back to FinishAndReadComments or to fnClose.
class OggDialogs : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureQtApplication(); }

    void SetUp() override { ASSERT_TRUE(Plugin.Ok()) << Plugin.Error(); }
    void TearDown() override { DeleteAllKeys(&pKeys); }

    /* Runs fnCreate with pfnDrive acting on the settings dialog; pfnDrive
     * ends it. */
    void *CreateDriven(const std::string &strPath, std::function<void(QDialog *)> pfnDrive)
    {
        // The format takes the value of pKeys at this moment, so a test must add its keys before
        // it calls CreateDriven.
        VukoExportFormat Fmt{44100, 16, 1, 2, pKeys};
        // Set up before fnCreate, because fnCreate does not return until its dialog has ended.
        // "268" is the settings dialog's object name.
        WhenDialogShows("268", [pfnDrive](QDialog *pDialog) {
            // A widget has the keyboard focus only while its window is active, and the tests check
            // hasFocus and type into fields.
            pDialog->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(pDialog));
            pfnDrive(pDialog);
            // An ASSERT inside pfnDrive leaves just that function, with the dialog still open.
            // Ending it with 278, the id of Cancel, lets fnCreate return.
            if (pDialog->isVisible()) /* a failed drive must not hang the test */
                pDialog->done(278);
        });
        return Plugin.Export().fnCreate(strPath.c_str(), &Fmt, HWND_DESKTOP);
    }

    /* Encodes a second of audio and closes; the file's comments. */
    std::vector<std::string> FinishAndReadComments(void *pHandle, const std::string &strPath,
                                                   DecodedOgg *pDecoded = nullptr)
    {
        // One second of 16 bit stereo is 44100 * 4 = 176400 bytes, and the 4 passed below is the
        // size of one frame.
        std::vector<uint8_t> aPacked = PackedSine(44100, 2, 44100, 16, 1);
        EXPECT_TRUE(WriteInRounds(Plugin, pHandle, aPacked, 4));
        // The stream is completed by fnClose, so the file is decoded after it and not before.
        EXPECT_EQ(Plugin.Export().fnClose(pHandle), 1);
        DecodedOgg Decoded = DecodeOgg(strPath);
        if (pDecoded)
            *pDecoded = Decoded;
        return Decoded.aComments;
    }

    static void Click(QDialog *pDialog, int iId)
    {
        // QAbstractButton covers both the push buttons and the radio buttons. When a click opens a
        // further dialog, this call returns after that dialog has ended, so its WhenDialogShows
        // must be set up first.
        QAbstractButton *pButton = Control<QAbstractButton>(pDialog, iId);
        ASSERT_NE(pButton, nullptr) << iId;
        QTest::mouseClick(pButton, Qt::LeftButton);
    }

    static void Select(QDialog *pDialog, int iRow)
    {
        QListWidget *pList = Control<QListWidget>(pDialog, 279);
        // ClearAndSelect drops the former selection, so exactly this row is selected afterwards.
        pList->setCurrentRow(iRow, QItemSelectionModel::ClearAndSelect);
    }

    static int SelectedRow(QDialog *pDialog)
    {
        QListWidget *pList = Control<QListWidget>(pDialog, 279);
        QList<QListWidgetItem *> aSelected = pList->selectedItems();
        // Asks for the selected items and not for the current row, since a list can have a current
        // row with nothing selected. -1 means no selection, which keeps it apart from row 0.
        return aSelected.isEmpty() ? -1 : pList->row(aSelected.first());
    }

    TempDir Dir;
    MessageBoxCapture Boxes;
    LoadedPlugin Plugin{"exp_ogg.so"};
    // Belongs to the fixture: the tests add to it, the export format just points to it, and
    // TearDown frees it.
    VukoKeyList *pKeys = nullptr;
};

} // namespace

TEST_F(OggDialogs, BitrateFieldsPutBackTextsOutsideTheLimits)
{
    // The cases run in one dialog and build on each other. A text from 0 to 1024000 stays, both
    // ends included; others give way to the field's last good value. Field 274 thus returns to
    // 128000 twice before it takes 64000.
    struct Case {
        int iField;
        const char *pchTyped;
        const char *pchAfter;
    } aCases[] = {
        {274, "2000000", "128000"}, {274, "-5", "128000"},     {273, "99999999999", "0"},
        {275, "1024001", "0"},      {273, "1024000", "1024000"}, {275, "0", "0"},
        {274, "64000", "64000"},    {296, "1024001", "128000"}, {296, "-1", "128000"},
        {296, "96000", "96000"},
    };
    std::string strPath = Dir.File("fields.ogg");
    void *pHandle = CreateDriven(strPath, [&](QDialog *pDialog) {
        for (const Case &c : aCases) {
            // Field 296 belongs to mode 293, the others here to mode 294. A disabled field would
            // take neither focus nor keys.
            Click(pDialog, c.iField == 296 ? 293 : 294); /* the field's mode enables it */
            QLineEdit *pField = Control<QLineEdit>(pDialog, c.iField);
            ASSERT_NE(pField, nullptr);
            EXPECT_EQ(pField->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
            EXPECT_EQ(pField->maxLength(), 32);
            pField->setFocus(Qt::TabFocusReason);
            EXPECT_TRUE(pField->hasFocus());
            pField->selectAll();
            QTest::keyClicks(pField, c.pchTyped);
            // While typing, even a bad text stands as typed; it is checked when the focus leaves
            // the field.
            EXPECT_EQ(pField->text(), c.pchTyped);
            QTest::keyClick(pField, Qt::Key_Tab); /* the focus moves on */
            EXPECT_FALSE(pField->hasFocus());
            EXPECT_EQ(pField->text(), c.pchAfter) << c.iField << " " << c.pchTyped;
        }
        // The last cases left mode 293 chosen. Going back to 294 makes the encoder use the three
        // managed fields, whose last good values are 1024000, 64000 and 0.
        Click(pDialog, 294);
        Click(pDialog, 291);
    });
    ASSERT_NE(pHandle, nullptr);
    DecodedOgg Decoded;
    FinishAndReadComments(pHandle, strPath, &Decoded);
    EXPECT_EQ(Decoded.lUpper, 1024000);
    EXPECT_EQ(Decoded.lNominal, 64000);
    EXPECT_EQ(Decoded.lLower, 0);
    EXPECT_TRUE(Boxes.Boxes().empty());
}

/* The user clicks a mode, types its value, and the file is encoded that
 * way; only the chosen mode's fields can be edited. */
TEST_F(OggDialogs, ChosenModeEnablesItsFieldsAndEncodes)
{
    // Typed values and the stored text differ in unit: 80000 bits per second becomes "-b 80". In
    // quality mode the header's nominal rate is not a typed value, so it is left unchecked with 0.
    struct Case {
        int iMode, iField; /* the field typed into */
        const char *pchTyped;
        const char *pchSettings; /* the ENCODERSETTINGS comment, NULL: none */
        long lNominal;           /* in the header, 0: not checked */
    } aCases[] = {
        {292, 295, "6.5", "ENCODERSETTINGS=-q 6.5", 0},
        {292, 295, "-1", "ENCODERSETTINGS=-q -1", 0},
        {293, 296, "80000", "ENCODERSETTINGS=-b 80", 80000},
        {294, 274, "96000", nullptr, 96000},
    };
    // The spin box reads numbers in the user's locale, so "6.5" has to be typed as "6,5" where the
    // comma is the decimal point. The stored comment has a point either way.
    const QString strPoint = QLocale().decimalPoint();
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pchTyped);
        std::string strPath = Dir.File("mode.ogg");
        void *pHandle = CreateDriven(strPath, [&](QDialog *pDialog) {
            Click(pDialog, c.iMode);
            EXPECT_TRUE(Control<QRadioButton>(pDialog, c.iMode)->isChecked());
            // Pairs each control with the mode that enables it. 270 to 272 are the labels of the
            // managed fields and must follow the mode as the fields do.
            struct Enabled {
                int iId, iMode;
            } aEnabled[] = {{295, 292}, {296, 293}, {270, 294}, {271, 294}, {272, 294},
                            {273, 294}, {274, 294}, {275, 294}};
            for (const Enabled &e : aEnabled)
                EXPECT_EQ(pDialog->findChild<QWidget *>(QString::number(e.iId))->isEnabled(),
                          e.iMode == c.iMode)
                    << e.iId;
            QWidget *pField = pDialog->findChild<QWidget *>(QString::number(c.iField));
            pField->setFocus(Qt::TabFocusReason);
            // Selects the old text so that the typed value replaces it instead of being added to
            // it.
            QTest::keyClick(pField, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(pField, QString(c.pchTyped).replace('.', strPoint));
            QTest::keyClick(pField, Qt::Key_Tab);
            Click(pDialog, 291);
        });
        ASSERT_NE(pHandle, nullptr);
        DecodedOgg Decoded;
        std::vector<std::string> aComments = FinishAndReadComments(pHandle, strPath, &Decoded);
        // Managed mode stores no ENCODERSETTINGS comment, so with no keys set the list must be
        // empty.
        EXPECT_EQ(aComments, c.pchSettings ? std::vector<std::string>{c.pchSettings}
                                           : std::vector<std::string>{});
        if (c.lNominal) {
            EXPECT_EQ(Decoded.lNominal, c.lNominal);
        }
        // Exactly the one second that was written: padding added by the encoder must not show up
        // as extra frames.
        EXPECT_EQ(Decoded.i64TotalFrames, 44100);
    }
    EXPECT_TRUE(Boxes.Boxes().empty());
}

TEST_F(OggDialogs, CancelCreatesNoFile)
{
    // Two ways out of the dialog: 278 clicks the Cancel button, 0 stands here for the Escape key.
    // Both must give a null handle.
    for (int iEnd : {278, 0}) {
        std::string strPath = Dir.File("cancelled.ogg");
        void *pHandle = CreateDriven(strPath, [&](QDialog *pDialog) {
            if (iEnd == 278)
                Click(pDialog, 278);
            else
                QTest::keyClick(pDialog, Qt::Key_Escape);
        });
        EXPECT_EQ(pHandle, nullptr);
        EXPECT_FALSE(FileExists(strPath));
    }
}

TEST_F(OggDialogs, ListButtonsAskForASelectionAndMoveWithinTheList)
{
    for (const char *pch : {"A=B=C", "X=1", "Y=2"})
        AddKey(&pKeys, "comment", pch);
    std::string strPath = Dir.File("list.ogg");
    void *pHandle = CreateDriven(strPath, [&](QDialog *pDialog) {
        ASSERT_EQ(ListTexts(pDialog), (QStringList{"A=B=C", "X=1", "Y=2"}));
        // Nothing is selected when the dialog opens, which the next checks rely on.
        ASSERT_EQ(SelectedRow(pDialog), -1);

        struct Need {
            int iButton;
            const char *pchMessage;
        } aNeeds[] = {{281, "Please select a comment to modify!"},
                      {282, "Please select a comment to delete!"},
                      {283, "Please select a comment to move up!"},
                      {284, "Please select a comment to move down!"}};
        for (const Need &n : aNeeds) {
            // Cleared for each button, so that a count of 1 proves that this very click showed the
            // box.
            Boxes.Clear();
            Click(pDialog, n.iButton);
            std::vector<CapturedBox> aShown = Boxes.Boxes();
            ASSERT_EQ(aShown.size(), 1u) << n.iButton;
            EXPECT_EQ(aShown[0].strText, n.pchMessage);
            EXPECT_EQ(aShown[0].strCaption, "OGG Vorbis Export Plugin Error");
        }
        Boxes.Clear();

        // The moves run one after the other on the same list. "A=B=C" goes from row 0 to 1 to 2
        // and back again, and the selection must go with it. At either end the click changes
        // nothing and shows no box.
        struct Move {
            int iSelect, iButton;
            QStringList aAfter;
            int iSelectedAfter;
        } aMoves[] = {
            {0, 283, {"A=B=C", "X=1", "Y=2"}, 0}, /* the first stays */
            {2, 284, {"A=B=C", "X=1", "Y=2"}, 2}, /* the last stays */
            {0, 284, {"X=1", "A=B=C", "Y=2"}, 1},
            {1, 284, {"X=1", "Y=2", "A=B=C"}, 2},
            {2, 283, {"X=1", "A=B=C", "Y=2"}, 1},
            {1, 283, {"A=B=C", "X=1", "Y=2"}, 0},
        };
        for (const Move &m : aMoves) {
            Select(pDialog, m.iSelect);
            Click(pDialog, m.iButton);
            EXPECT_EQ(ListTexts(pDialog), m.aAfter) << m.iSelect << " " << m.iButton;
            EXPECT_EQ(SelectedRow(pDialog), m.iSelectedAfter);
        }
        EXPECT_TRUE(Boxes.Boxes().empty());
        Click(pDialog, 291);
    });
    ASSERT_NE(pHandle, nullptr);
    // The file keeps the order of the list. The settings comment comes after the user's comments,
    // with quality 3 because the mode was left at its default.
    EXPECT_EQ(FinishAndReadComments(pHandle, strPath),
              (std::vector<std::string>{"A=B=C", "X=1", "Y=2", "ENCODERSETTINGS=-q 3"}));
}

TEST_F(OggDialogs, NewModifyAndDeleteEditTheComments)
{
    for (const char *pch : {"A=B=C", "NOEQUALS", "Y=2"})
        AddKey(&pKeys, "comment", pch);
    std::string strPath = Dir.File("edit.ogg");
    void *pHandle = CreateDriven(strPath, [&](QDialog *pDialog) {
        // Prepares the answer to the next comment dialog: check what it proposes, fill in what is
        // not null, then click iEnd. It must be called before the click that opens the dialog, as
        // that click waits for the dialog to end.
        auto AnswerComment = [](std::function<void(QLineEdit *, QPlainTextEdit *)> pfnCheck,
                                const char *pchName, const char *pchValue, int iEnd) {
            WhenDialogShows("285", [=](QDialog *pComment) {
                QLineEdit *pName = Control<QLineEdit>(pComment, 290);
                QPlainTextEdit *pValue = Control<QPlainTextEdit>(pComment, 289);
                ASSERT_TRUE(pName && pValue);
                EXPECT_EQ(pComment->windowTitle(), "OGG comment");
                EXPECT_EQ(pName->maxLength(), 32);
                pfnCheck(pName, pValue);
                if (pchName)
                    pName->setText(pchName);
                if (pchValue)
                    pValue->setPlainText(pchValue);
                QTest::mouseClick(Control<QPushButton>(pComment, iEnd), Qt::LeftButton);
            });
        };
        // Makes a check for the two fields as they are when the dialog opens, before AnswerComment
        // changes them.
        auto Expect = [](const char *pchName, const char *pchValue) {
            return [=](QLineEdit *pName, QPlainTextEdit *pValue) {
                EXPECT_EQ(pName->text(), pchName);
                EXPECT_EQ(pValue->toPlainText(), pchValue);
            };
        };

        /* Modify splits at the first "=" */
        Select(pDialog, 0);
        // "A=B=C" opens as name "A" and value "B=C". The name is left alone and the value
        // replaced, line break included, which gives "A=Q\nmore".
        AnswerComment(Expect("A", "B=C"), nullptr, "Q\nmore", 291);
        Click(pDialog, 281);
        Select(pDialog, 1);
        // Without an equals sign the whole text is the name and the value is empty.
        AnswerComment(Expect("NOEQUALS", ""), "Z", "z", 291);
        Click(pDialog, 281);
        Select(pDialog, 2);
        // Ended with Cancel, so the texts put in must not reach the list.
        AnswerComment(Expect("Y", "2"), "gone", "gone", 278);
        Click(pDialog, 281);
        EXPECT_EQ(ListTexts(pDialog), (QStringList{"A=Q\nmore", "Z=z", "Y=2"}));

        /* New proposes a comment, appends and selects it */
        AnswerComment(Expect("NEWCOMMENT", "Vuko Rulez!"), nullptr, nullptr, 291);
        Click(pDialog, 280);
        // A lower case name must be kept as it was typed.
        AnswerComment(Expect("NEWCOMMENT", "Vuko Rulez!"), "lower", "case kept", 291);
        Click(pDialog, 280);
        AnswerComment(Expect("NEWCOMMENT", "Vuko Rulez!"), nullptr, nullptr, 278);
        Click(pDialog, 280);
        EXPECT_EQ(ListTexts(pDialog), (QStringList{"A=Q\nmore", "Z=z", "Y=2",
                                                   "NEWCOMMENT=Vuko Rulez!", "lower=case kept"}));
        // Row 4 is "lower=case kept", the last comment really added. The cancelled New after it
        // must not move the selection.
        EXPECT_EQ(SelectedRow(pDialog), 4);

        /* Delete asks first */
        Select(pDialog, 1);
        // The click answered with No must leave both the five comments and the selection, since
        // the next click deletes row 1 without selecting it again.
        Boxes.SetAnswer(VUKO_MBID_NO);
        Click(pDialog, 282);
        EXPECT_EQ(ListTexts(pDialog).size(), 5);
        Boxes.SetAnswer(VUKO_MBID_YES);
        Click(pDialog, 282);
        EXPECT_EQ(ListTexts(pDialog), (QStringList{"A=Q\nmore", "Y=2", "NEWCOMMENT=Vuko Rulez!",
                                                   "lower=case kept"}));
        std::vector<CapturedBox> aShown = Boxes.Boxes();
        // One question for each of the two clicks, whatever the answer was.
        ASSERT_EQ(aShown.size(), 2u);
        for (const CapturedBox &Box : aShown) {
            EXPECT_EQ(Box.strText, "Are you sure you want to delete the selected comment?");
            EXPECT_EQ(Box.strCaption, "Delete comment");
            EXPECT_EQ(Box.flStyle, (uint32_t)(VUKO_MB_YESNO | VUKO_MB_QUERY | VUKO_MB_MOVEABLE));
        }
        Click(pDialog, 291);
    });
    ASSERT_NE(pHandle, nullptr);
    EXPECT_EQ(FinishAndReadComments(pHandle, strPath),
              (std::vector<std::string>{"A=Q\nmore", "Y=2", "NEWCOMMENT=Vuko Rulez!",
                                        "lower=case kept", "ENCODERSETTINGS=-q 3"}));
}

TEST_F(OggDialogs, DialogsShowTheirTemplatesTexts)
{
    std::string strPath = Dir.File("texts.ogg");
    void *pHandle = CreateDriven(strPath, [&](QDialog *pDialog) {
        EXPECT_EQ(pDialog->windowTitle(), "OGG format settings");
        struct Text {
            int iId;
            const char *pchText;
        } aTexts[] = {{270, "Bitrate Upper"}, {271, "Bitrate Nominal"}, {272, "Bitrate Lower"}};
        // Without keys the dialog opens in quality mode at 3, and the average field already holds
        // 128000 although its mode is not chosen.
        EXPECT_TRUE(Control<QRadioButton>(pDialog, 292)->isChecked()); /* oggenc's default */
        EXPECT_EQ(Control<QDoubleSpinBox>(pDialog, 295)->value(), 3.0);
        EXPECT_EQ(Control<QDoubleSpinBox>(pDialog, 295)->minimum(), -1.0);
        EXPECT_EQ(Control<QDoubleSpinBox>(pDialog, 295)->maximum(), 10.0);
        EXPECT_EQ(Control<QLineEdit>(pDialog, 296)->text(), "128000");
        for (const Text &t : aTexts)
            EXPECT_EQ(Control<QLabel>(pDialog, t.iId)->text(), t.pchText);
        EXPECT_EQ(Control<QGroupBox>(pDialog, 269)->title(), "General OGG format settings");
        EXPECT_EQ(Control<QGroupBox>(pDialog, 276)->title(), "OGG comments");
        struct Button {
            int iId;
            const char *pchText;
        } aButtons[] = {{280, "&New"},     {281, "&Modify"},           {282, "&Delete"},
                        {283, "&Up"},      {284, "D&own"},             {291, "&Ok"},
                        {278, "&Cancel"},  {292, "&Quality"},          {293, "&Average bit rate"},
                        {294, "Mana&ged bit rate"}};
        // text() returns the ampersands that mark the shortcut letters, so they are compared too.
        for (const Button &b : aButtons)
            EXPECT_EQ(Control<QAbstractButton>(pDialog, b.iId)->text(), b.pchText);
        EXPECT_TRUE(Control<QPushButton>(pDialog, 291)->isDefault());
        /* Enter takes the default button */
        QTest::keyClick(Control<QDoubleSpinBox>(pDialog, 295), Qt::Key_Return);
    });
    ASSERT_NE(pHandle, nullptr);
    // Closing without having written a sample is still a success.
    EXPECT_EQ(Plugin.Export().fnClose(pHandle), 1);
}

/* Every label, button and title shows whole; the name, the value and the
 * comments show whole up to 80 characters and 12 lines. */
void ExpectTextsShownWhole(QDialog *pDialog)
{
    for (QWidget *pWidget : pDialog->findChildren<QWidget *>()) {
        // Hidden widgets have no settled place in the layout, so they are not measured.
        if (!pWidget->isVisible())
            continue;
        // A widget's position is relative to its parent. Mapping it into the dialog lets widgets
        // inside group boxes be checked against the dialog's own area.
        const QRect rectInDialog(pWidget->mapTo(pDialog, QPoint(0, 0)), pWidget->size());
        EXPECT_TRUE(pDialog->rect().contains(rectInDialog)) << pWidget->objectName().toStdString();
        if (qobject_cast<QLabel *>(pWidget) || qobject_cast<QAbstractButton *>(pWidget)) {
            // The size hint is what the widget needs for its text in the current font; anything
            // smaller would cut the text.
            EXPECT_GE(pWidget->width(), pWidget->sizeHint().width())
                << pWidget->objectName().toStdString();
            EXPECT_GE(pWidget->height(), pWidget->sizeHint().height())
                << pWidget->objectName().toStdString();
        }
        if (auto *pGroup = qobject_cast<QGroupBox *>(pWidget)) {
            // Strictly wider than the title, because the box also draws a frame beside it.
            EXPECT_GT(pGroup->width(), pGroup->fontMetrics().horizontalAdvance(pGroup->title()));
        }
    }
}

int WidestLine(const QFontMetrics &fm, const QString &strText)
{
    // horizontalAdvance measures a text as a single line, so each line is measured by itself. An
    // empty text gives 0.
    int cx = 0;
    for (const QString &strLine : strText.split('\n'))
        cx = std::max(cx, fm.horizontalAdvance(strLine));
    return cx;
}

TEST_F(OggDialogs, DialogsAreSizedToTheirTexts)
{
    // These 32 characters are exactly the name field's limit. With the equals sign and the 48
    // characters of the value's first line, the comment's widest line has 81, just over the 80
    // that are shown.
    const QString strName = "REPLAYGAIN_REFERENCE_LOUDNESS_DB"; /* the longest name */
    const QString strValue = "Recorded live at the old town hall, second night\n"
                             "Mixed from the desk feed\nthird line";
    const QFont fontApp = QApplication::font();
    // The second round uses a font half as large again, rounded down: 9 points become 13.
    for (int iPointSize : {fontApp.pointSize(), fontApp.pointSize() * 3 / 2}) {
        SCOPED_TRACE(iPointSize);
        const bool bRoomOnScreen = iPointSize == fontApp.pointSize(); /* 800 x 600 offscreen */
        QFont font = fontApp;
        font.setPointSize(iPointSize);
        // Set before the dialog is created, because the dialog takes its sizes from the font in
        // use.
        QApplication::setFont(font);
        // Otherwise the second round would list the comments of the first one as well.
        DeleteAllKeys(&pKeys);
        AddKey(&pKeys, "comment", (strName + "=" + strValue).toUtf8().constData());
        AddKey(&pKeys, "comment", "SHORT=1");
        std::string strPath = Dir.File("sized.ogg");
        void *pHandle = CreateDriven(strPath, [&](QDialog *pDialog) {
            ExpectTextsShownWhole(pDialog);
            QListWidget *pList = Control<QListWidget>(pDialog, 279);
            /* that comment is longer than 80 characters: it shows 80, where
             * the screen has room for them */
            if (bRoomOnScreen) {
                // The list must be as wide as its widest line or 80 average characters, whichever
                // is less.
                EXPECT_GE(pList->viewport()->width(),
                          std::min(WidestLine(pList->fontMetrics(), pList->item(0)->text()),
                                   80 * pList->fontMetrics().averageCharWidth()));
            }
            WhenDialogShows("285", [&](QDialog *pComment) {
                ExpectTextsShownWhole(pComment);
                QLineEdit *pName = Control<QLineEdit>(pComment, 290);
                EXPECT_EQ(pName->text(), strName);
                EXPECT_GT(pName->width(), pName->fontMetrics().horizontalAdvance(strName));
                auto *pValue = Control<QPlainTextEdit>(pComment, 289);
                EXPECT_GE(pValue->viewport()->width(),
                          WidestLine(pValue->fontMetrics(), strValue));
                // strValue has three lines, and they must be visible without scrolling.
                EXPECT_GE(pValue->viewport()->height(), 3 * pValue->fontMetrics().lineSpacing());
                QTest::mouseClick(Control<QPushButton>(pComment, 278), Qt::LeftButton);
            });
            Select(pDialog, 0);
            Click(pDialog, 281);
            Click(pDialog, 278);
        });
        EXPECT_EQ(pHandle, nullptr);
    }
    // The application font is shared by the whole process, so later tests would otherwise run with
    // the larger one.
    QApplication::setFont(fontApp);
}

TEST_F(OggDialogs, DialogPositionsAreKeptUnderTheirKeys)
{
    const QPoint ptSettings(37, 41), ptComment(53, 29);
    std::string strPath = Dir.File("positions.ogg");
    void *pHandle = CreateDriven(strPath, [&](QDialog *pDialog) {
        // At its smallest size the dialog fits on the screen at the chosen point, so the position
        // need not be corrected and can be compared exactly.
        pDialog->resize(pDialog->minimumSizeHint()); /* fits the screen anywhere */
        pDialog->move(ptSettings);
        WhenDialogShows("285", [&](QDialog *pComment) {
            pComment->resize(pComment->minimumSizeHint());
            pComment->move(ptComment);
            QTest::mouseClick(Control<QPushButton>(pComment, 278), Qt::LeftButton);
        });
        Click(pDialog, 280);
        // The position is kept even when the dialog is cancelled.
        Click(pDialog, 278);
    });
    EXPECT_EQ(pHandle, nullptr);
    // A plain widget stands in for the dialogs: restoring it from each key shows which position
    // was stored there.
    QWidget Probe;
    Probe.resize(100, 100);
    ASSERT_EQ(VukoRestoreWindowPos("ExportPlugin_OGG_ExportPP", &Probe), 1);
    EXPECT_EQ(Probe.pos(), ptSettings);
    ASSERT_EQ(VukoRestoreWindowPos("ExportPlugin_OGG_CommentPP", &Probe), 1);
    EXPECT_EQ(Probe.pos(), ptComment);

    /* and the next run starts there */
    pHandle = CreateDriven(strPath, [&](QDialog *pDialog) {
        // Checked before anything moves the dialog, so the position can come only from what the
        // first run stored.
        EXPECT_EQ(pDialog->pos(), ptSettings);
        Click(pDialog, 278);
    });
    EXPECT_EQ(pHandle, nullptr);
}

TEST_F(OggDialogs, AboutBoxNamesThePluginAndItsBuild)
{
    Plugin.Desc().fnAboutPlugin(HWND_DESKTOP);
    std::vector<CapturedBox> aShown = Boxes.Boxes();
    ASSERT_EQ(aShown.size(), 1u);
    EXPECT_EQ(aShown[0].strCaption, "About OGG Vorbis Export plugin");
    // rfind with start 0 looks for the text at the very beginning only. The date after it changes
    // with each build and is not compared.
    EXPECT_EQ(aShown[0].strText.rfind("OGG Vorbis Export plugin v1.0 for Vuko\n\nCompilation date: ", 0),
              0u);
    EXPECT_EQ(aShown[0].flStyle, (uint32_t)(VUKO_MB_OK | VUKO_MB_INFORMATION | VUKO_MB_MOVEABLE));
}
