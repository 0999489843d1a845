/* The "OGG format settings" and "OGG comment" dialogs of exp_ogg, driven
 * with QTest on the offscreen platform. */
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "OggExportSupport.h"
#include "VukoKeys.h"
#include "VukoPMQt.h"

using namespace oggtest;

namespace {

class OggDialogs : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureQtApplication(); }

    void SetUp() override { ASSERT_TRUE(Plugin.Ok()) << Plugin.Error(); }
    void TearDown() override { DeleteAllKeys(&pKeys); }

    /* Runs fnCreate with pfnDrive acting on the settings dialog; pfnDrive
     * ends it. */
    void *CreateDriven(const std::string &strPath, std::function<void(QDialog *)> pfnDrive)
    {
        VukoExportFormat Fmt{44100, 16, 1, 2, pKeys};
        WhenDialogShows("268", [pfnDrive](QDialog *pDialog) {
            pDialog->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(pDialog));
            pfnDrive(pDialog);
            if (pDialog->isVisible()) /* a failed drive must not hang the test */
                pDialog->done(278);
        });
        return Plugin.Export().fnCreate(strPath.c_str(), &Fmt, HWND_DESKTOP);
    }

    /* Encodes a second of audio and closes; the file's comments. */
    std::vector<std::string> FinishAndReadComments(void *pHandle, const std::string &strPath,
                                                   DecodedOgg *pDecoded = nullptr)
    {
        std::vector<uint8_t> aPacked = PackedSine(44100, 2, 44100, 16, 1);
        EXPECT_TRUE(WriteInRounds(Plugin, pHandle, aPacked, 4));
        EXPECT_EQ(Plugin.Export().fnClose(pHandle), 1);
        DecodedOgg Decoded = DecodeOgg(strPath);
        if (pDecoded)
            *pDecoded = Decoded;
        return Decoded.aComments;
    }

    static void Click(QDialog *pDialog, int iId)
    {
        QPushButton *pButton = Control<QPushButton>(pDialog, iId);
        ASSERT_NE(pButton, nullptr) << iId;
        QTest::mouseClick(pButton, Qt::LeftButton);
    }

    static void Select(QDialog *pDialog, int iRow)
    {
        QListWidget *pList = Control<QListWidget>(pDialog, 279);
        pList->setCurrentRow(iRow, QItemSelectionModel::ClearAndSelect);
    }

    static int SelectedRow(QDialog *pDialog)
    {
        QListWidget *pList = Control<QListWidget>(pDialog, 279);
        QList<QListWidgetItem *> aSelected = pList->selectedItems();
        return aSelected.isEmpty() ? -1 : pList->row(aSelected.first());
    }

    TempDir Dir;
    MessageBoxCapture Boxes;
    LoadedPlugin Plugin{"exp_ogg.so"};
    VukoKeyList *pKeys = nullptr;
};

} // namespace

TEST_F(OggDialogs, BitrateFieldsPutBackTextsOutsideTheLimits)
{
    struct Case {
        int iField;
        const char *pchTyped;
        const char *pchAfter;
    } aCases[] = {
        {274, "2000000", "128000"}, {274, "-5", "128000"},     {273, "99999999999", "0"},
        {275, "1024001", "0"},      {273, "1024000", "1024000"}, {275, "0", "0"},
        {274, "64000", "64000"},
    };
    std::string strPath = Dir.File("fields.ogg");
    void *pHandle = CreateDriven(strPath, [&](QDialog *pDialog) {
        for (const Case &c : aCases) {
            QLineEdit *pField = Control<QLineEdit>(pDialog, c.iField);
            ASSERT_NE(pField, nullptr);
            EXPECT_EQ(pField->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
            EXPECT_EQ(pField->maxLength(), 32);
            pField->setFocus(Qt::TabFocusReason);
            EXPECT_TRUE(pField->hasFocus());
            pField->selectAll();
            QTest::keyClicks(pField, c.pchTyped);
            EXPECT_EQ(pField->text(), c.pchTyped);
            QTest::keyClick(pField, Qt::Key_Tab); /* the focus moves on */
            EXPECT_FALSE(pField->hasFocus());
            EXPECT_EQ(pField->text(), c.pchAfter) << c.iField << " " << c.pchTyped;
        }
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

TEST_F(OggDialogs, CancelCreatesNoFile)
{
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
        ASSERT_EQ(SelectedRow(pDialog), -1);

        struct Need {
            int iButton;
            const char *pchMessage;
        } aNeeds[] = {{281, "Please select a comment to modify!"},
                      {282, "Please select a comment to delete!"},
                      {283, "Please select a comment to move up!"},
                      {284, "Please select a comment to move down!"}};
        for (const Need &n : aNeeds) {
            Boxes.Clear();
            Click(pDialog, n.iButton);
            std::vector<CapturedBox> aShown = Boxes.Boxes();
            ASSERT_EQ(aShown.size(), 1u) << n.iButton;
            EXPECT_EQ(aShown[0].strText, n.pchMessage);
            EXPECT_EQ(aShown[0].strCaption, "OGG Vorbis Export Plugin Error");
        }
        Boxes.Clear();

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
    EXPECT_EQ(FinishAndReadComments(pHandle, strPath),
              (std::vector<std::string>{"A=B=C", "X=1", "Y=2"}));
}

TEST_F(OggDialogs, NewModifyAndDeleteEditTheComments)
{
    for (const char *pch : {"A=B=C", "NOEQUALS", "Y=2"})
        AddKey(&pKeys, "comment", pch);
    std::string strPath = Dir.File("edit.ogg");
    void *pHandle = CreateDriven(strPath, [&](QDialog *pDialog) {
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
        auto Expect = [](const char *pchName, const char *pchValue) {
            return [=](QLineEdit *pName, QPlainTextEdit *pValue) {
                EXPECT_EQ(pName->text(), pchName);
                EXPECT_EQ(pValue->toPlainText(), pchValue);
            };
        };

        /* Modify splits at the first "=" */
        Select(pDialog, 0);
        AnswerComment(Expect("A", "B=C"), nullptr, "Q\nmore", 291);
        Click(pDialog, 281);
        Select(pDialog, 1);
        AnswerComment(Expect("NOEQUALS", ""), "Z", "z", 291);
        Click(pDialog, 281);
        Select(pDialog, 2);
        AnswerComment(Expect("Y", "2"), "gone", "gone", 278);
        Click(pDialog, 281);
        EXPECT_EQ(ListTexts(pDialog), (QStringList{"A=Q\nmore", "Z=z", "Y=2"}));

        /* New proposes a comment, appends and selects it */
        AnswerComment(Expect("NEWCOMMENT", "Vuko Rulez!"), nullptr, nullptr, 291);
        Click(pDialog, 280);
        AnswerComment(Expect("NEWCOMMENT", "Vuko Rulez!"), "lower", "case kept", 291);
        Click(pDialog, 280);
        AnswerComment(Expect("NEWCOMMENT", "Vuko Rulez!"), nullptr, nullptr, 278);
        Click(pDialog, 280);
        EXPECT_EQ(ListTexts(pDialog), (QStringList{"A=Q\nmore", "Z=z", "Y=2",
                                                   "NEWCOMMENT=Vuko Rulez!", "lower=case kept"}));
        EXPECT_EQ(SelectedRow(pDialog), 4);

        /* Delete asks first */
        Select(pDialog, 1);
        Boxes.SetAnswer(VUKO_MBID_NO);
        Click(pDialog, 282);
        EXPECT_EQ(ListTexts(pDialog).size(), 5);
        Boxes.SetAnswer(VUKO_MBID_YES);
        Click(pDialog, 282);
        EXPECT_EQ(ListTexts(pDialog), (QStringList{"A=Q\nmore", "Y=2", "NEWCOMMENT=Vuko Rulez!",
                                                   "lower=case kept"}));
        std::vector<CapturedBox> aShown = Boxes.Boxes();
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
                                        "lower=case kept"}));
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
        for (const Text &t : aTexts)
            EXPECT_EQ(Control<QLabel>(pDialog, t.iId)->text(), t.pchText);
        EXPECT_EQ(Control<QGroupBox>(pDialog, 269)->title(), "General OGG format settings");
        EXPECT_EQ(Control<QGroupBox>(pDialog, 276)->title(), "OGG comments");
        struct Button {
            int iId;
            const char *pchText;
        } aButtons[] = {{280, "&New"}, {281, "&Modify"}, {282, "&Delete"}, {283, "&Up"},
                        {284, "D&own"}, {291, "&Ok"},     {278, "&Cancel"}};
        for (const Button &b : aButtons)
            EXPECT_EQ(Control<QPushButton>(pDialog, b.iId)->text(), b.pchText);
        EXPECT_TRUE(Control<QPushButton>(pDialog, 291)->isDefault());
        /* Enter takes the default button */
        QTest::keyClick(Control<QLineEdit>(pDialog, 274), Qt::Key_Return);
    });
    ASSERT_NE(pHandle, nullptr);
    EXPECT_EQ(Plugin.Export().fnClose(pHandle), 1);
}

TEST_F(OggDialogs, DialogPositionsAreKeptUnderTheirKeys)
{
    const QPoint ptSettings(37, 41), ptComment(53, 29);
    std::string strPath = Dir.File("positions.ogg");
    void *pHandle = CreateDriven(strPath, [&](QDialog *pDialog) {
        pDialog->move(ptSettings);
        WhenDialogShows("285", [&](QDialog *pComment) {
            pComment->move(ptComment);
            QTest::mouseClick(Control<QPushButton>(pComment, 278), Qt::LeftButton);
        });
        Click(pDialog, 280);
        Click(pDialog, 278);
    });
    EXPECT_EQ(pHandle, nullptr);
    QWidget Probe;
    Probe.resize(100, 100);
    ASSERT_EQ(VukoRestoreWindowPos("ExportPlugin_OGG_ExportPP", &Probe), 1);
    EXPECT_EQ(Probe.pos(), ptSettings);
    ASSERT_EQ(VukoRestoreWindowPos("ExportPlugin_OGG_CommentPP", &Probe), 1);
    EXPECT_EQ(Probe.pos(), ptComment);

    /* and the next run starts there */
    pHandle = CreateDriven(strPath, [&](QDialog *pDialog) {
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
    EXPECT_EQ(aShown[0].strText.rfind("OGG Vorbis Export plugin v1.0 for Vuko\n\nCompilation date: ", 0),
              0u);
    EXPECT_EQ(aShown[0].flStyle, (uint32_t)(VUKO_MB_OK | VUKO_MB_INFORMATION | VUKO_MB_MOVEABLE));
}
