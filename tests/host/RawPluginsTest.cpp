/* imp_raw and exp_raw through the built libraries, loaded by the registry:
 * the test open, 64-bit positions, temp-close and re-open, the export's
 * question, and the "RAW Import" dialog driven with QTest. */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "HostTestSupport.h"
#include "VukoKeys.h"
#include "VukoPMQt.h"
#include "VukoPlugins.h"

namespace {

// These must equal the names the plugins register under, because SetUp finds both through
// VukoPlugins_FindByName and fails when either lookup gives null.
constexpr const char *kRawImport = "RAW Import plugin";
constexpr const char *kRawExport = "RAW Export plugin";

// Loads the two real libraries from a temporary directory for each test and keeps the descriptors
// the registry found. Members are destroyed in reverse order of declaration, so m_Engine goes
// before m_Dir; keep that in mind when adding or moving one.
class RawPlugins : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the application is created and the plugins are loaded, so code that reads the
        // variable from then on gets the test's directory. The final 1 overwrites a value left in
        // the environment by an earlier test.
        setenv("VUKO_CONFIG_DIR", m_Dir.File("config").c_str(), 1);
        EnsureQtApplication();
        RecordMessageBoxes();
        CopyLibraries(m_Dir.File("Plugins"), {{RealPluginPath("imp_raw"), "imp_raw.so"},
                                              {RealPluginPath("exp_raw"), "exp_raw.so"}});
        VukoPlugins_LoadAllFrom(m_Dir.File("Plugins").c_str(), nullptr);
        m_pImport = VukoPlugins_FindByName(kRawImport);
        m_pExport = VukoPlugins_FindByName(kRawExport);
        // A fatal failure in SetUp makes googletest skip the test body, so the tests and the two
        // accessors below can use both pointers without checking them.
        ASSERT_TRUE(m_pImport && m_pExport);
    }
    const VukoImportSlots &Import() const { return m_pImport->TypeSpecific.Import; }
    const VukoExportSlots &Export() const { return m_pExport->TypeSpecific.Export; }
    // The format keys are deleted by the caller, not left to fnClose. This has to come first,
    // because the list is reached through the handle and the handle is gone after the close.
    void CloseImport(VukoOpenHandle *pHandle)
    {
        DeleteAllKeys(&pHandle->pFormatKeys);
        EXPECT_EQ(Import().fnClose(pHandle), 1);
    }
    static std::string FourCC(VukoKeyList **ppKeys, int32_t iIndex = 0)
    {
        char ach[64];
        if (GetKey(ppKeys, "FourCC", iIndex, ach, sizeof(ach)) != 0)
            return "<none>";
        return ach;
    }

    TempDir m_Dir;
    HostEngine m_Engine{false};
    VukoPluginDesc *m_pImport = nullptr;
    VukoPluginDesc *m_pExport = nullptr;
};

TEST_F(RawPlugins, DescriptorsAndVersionChecks)
{
    EXPECT_EQ(m_pImport->iPluginType, VUKO_PLUGIN_TYPE_IMPORT);
    EXPECT_EQ(m_pImport->iPluginImportance, 0);
    EXPECT_EQ(m_pExport->iPluginType, VUKO_PLUGIN_TYPE_EXPORT);
    EXPECT_EQ(m_pExport->iPluginImportance, 0);

    struct Case {
        VukoPluginDesc *pPlugin;
        int32_t iSizeDelta, iMajor, iMinor, iExpected;
    };
    // The size must match exactly: a difference of one either way is refused even with version
    // 0.72. Import starts at 0.69 and refuses 0.68, export starts at 0.70 and refuses 0.69.
    // Version 1.0 is accepted by both, so the minor number cannot be compared without the major
    // one.
    for (const Case &c : std::vector<Case>{{m_pImport, 0, 0, 72, 1},
                                           {m_pImport, -1, 0, 72, 0},
                                           {m_pImport, 1, 0, 72, 0},
                                           {m_pImport, 0, 0, 68, 0},
                                           {m_pImport, 0, 0, 69, 1},
                                           {m_pImport, 0, 1, 0, 1},
                                           {m_pExport, 0, 0, 69, 0},
                                           {m_pExport, 0, 0, 70, 1},
                                           {m_pExport, 0, 1, 0, 1}})
        EXPECT_EQ(CallPluginEntry(c.pPlugin, c.iSizeDelta, c.iMajor, c.iMinor), c.iExpected)
            << c.pPlugin->achName << " size " << c.iSizeDelta << " v" << c.iMajor << "."
            << c.iMinor;
}

TEST_F(RawPlugins, TestOpenAssumesCdFormatWithoutDialog)
{
    // An empty file must open too. Ten bytes are two whole 16-bit stereo frames of 4 bytes with 2
    // bytes left over, and the seek to the end must still report 10, not a size rounded down to 8.
    for (size_t cb : {size_t(0), size_t(10)}) {
        std::string strFile = m_Dir.File("t" + std::to_string(cb) + ".raw");
        WriteBytes(strFile, PatternBytes(cb, 1));
        // This makes a test open of its own through the registry, so the check for message boxes
        // at the end covers that path as well as the direct fnOpen.
        EXPECT_EQ(VukoPlugins_ChooseImportPlugin(strFile.c_str()), m_pImport);
        VukoOpenHandle *pHandle = Import().fnOpen(strFile.c_str(), VUKO_OPEN_TEST, nullptr);
        ASSERT_NE(pHandle, nullptr);
        EXPECT_EQ(pHandle->iFrequency, 44100);
        EXPECT_EQ(pHandle->iBits, 16);
        EXPECT_EQ(pHandle->iIsSigned, 1);
        EXPECT_EQ(pHandle->iChannels, 2);
        EXPECT_EQ(pHandle->pchChannelSetName, nullptr);
        EXPECT_EQ(pHandle->apchChannelNames, nullptr);
        EXPECT_EQ(pHandle->bTempClosed, 0);
        EXPECT_EQ(FourCC(&pHandle->pFormatKeys), "RAW");
        EXPECT_EQ(Import().fnSeek(pHandle, 0, VUKO_SEEK_END), (int64_t)cb);
        CloseImport(pHandle);
    }
    EXPECT_TRUE(TakeMessageBoxes().empty());
}

TEST_F(RawPlugins, UnreadableFilesAreReportedEvenInTestOpen)
{
    ASSERT_EQ(mkdir(m_Dir.File("folder").c_str(), 0755), 0);
    // The folder is a separate case because Linux lets a directory be opened for reading; waiting
    // for the open itself to fail would not be enough to refuse it.
    for (const std::string &strName : {m_Dir.File("missing.raw"), m_Dir.File("folder")}) {
        EXPECT_EQ(Import().fnOpen(strName.c_str(), VUKO_OPEN_TEST, nullptr), nullptr);
        // Taken inside the loop so that each name is held to exactly one box. Boxes left over from
        // the first name would spoil the count for the second.
        auto aBoxes = TakeMessageBoxes();
        ASSERT_EQ(aBoxes.size(), 1u) << strName;
        EXPECT_EQ(aBoxes[0].strText, "Could not open file!\n");
        EXPECT_EQ(aBoxes[0].strCaption, "RAW Import Plugin Error");
    }
    /* Nothing can open it: the automatic choice finds no plugin. */
    EXPECT_EQ(VukoPlugins_ChooseImportPlugin(m_Dir.File("missing.raw").c_str()), nullptr);
}

TEST_F(RawPlugins, PositionsBeyond2GiBAreExact)
{
    // Both numbers are beyond the signed 32-bit limit of 2147483647: the size is 4294967296 and
    // the mark 3221225479. The size is also exactly 2^32, so cutting it to 32 bits would give 0.
    const int64_t i64Size = 4LL << 30;
    const int64_t i64Mark = (3LL << 30) + 7;
    std::string strFile = m_Dir.File("big.raw");
    int fd = open(strFile.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Growing the file with ftruncate writes no data; the gap reads as zeros, and file systems
    // with sparse files need hardly any space for it. Only the 64 marked bytes are really written.
    ASSERT_EQ(ftruncate(fd, i64Size), 0);
    std::vector<uint8_t> abMark = PatternBytes(64, 9);
    ASSERT_EQ(pwrite(fd, abMark.data(), abMark.size(), i64Mark), (ssize_t)abMark.size());
    close(fd);

    VukoOpenHandle *pHandle = Import().fnOpen(strFile.c_str(), VUKO_OPEN_TEST, nullptr);
    ASSERT_NE(pHandle, nullptr);
    EXPECT_EQ(Import().fnSeek(pHandle, 0, VUKO_SEEK_END), i64Size);
    struct Case {
        int64_t i64Offset;
        int32_t iOrigin;
        int64_t i64Expected;
    };
    // The rows share one handle and depend on their order. The third steps back 10 from the mark
    // left by the second, the fourth goes 1073741817 bytes back from the end and lands on the mark
    // again, and the refused last one must report that same position. Reordering them changes the
    // expected values.
    for (const Case &c : std::vector<Case>{{i64Mark, VUKO_SEEK_SET, i64Mark},
                                           {i64Mark, 5, i64Mark}, /* unknown origin: start */
                                           {-10, VUKO_SEEK_CUR, i64Mark - 10},
                                           {-(i64Size - i64Mark), VUKO_SEEK_END, i64Mark},
                                           {-1, VUKO_SEEK_SET, i64Mark}}) { /* fails: stays */
        EXPECT_EQ(Import().fnSeek(pHandle, c.i64Offset, c.iOrigin), c.i64Expected)
            << c.i64Offset << " from " << c.iOrigin;
    }
    // There is no seek before this read: it starts at the mark where the last row left the
    // position. Getting the pattern back proves that the reported position is also the one used
    // for reading.
    std::vector<uint8_t> abRead(64);
    EXPECT_EQ(Import().fnRead(pHandle, abRead.data(), 64), 64);
    EXPECT_EQ(abRead, abMark);
    // With 3 bytes left, a request for 64 gives a short read of 3, and the next one gives 0 at the
    // end of the file.
    EXPECT_EQ(Import().fnSeek(pHandle, i64Size - 3, VUKO_SEEK_SET), i64Size - 3);
    EXPECT_EQ(Import().fnRead(pHandle, abRead.data(), 64), 3);
    EXPECT_EQ(Import().fnRead(pHandle, abRead.data(), 64), 0);
    CloseImport(pHandle);
}

TEST_F(RawPlugins, TempCloseAndReOpen)
{
    std::string strFile = m_Dir.File("a.raw");
    WriteBytes(strFile, PatternBytes(100, 2));
    VukoOpenHandle *pHandle = Import().fnOpen(strFile.c_str(), VUKO_OPEN_TEST, nullptr);
    ASSERT_NE(pHandle, nullptr);
    // Emptied first so that the null check after the next call shows that re-opening a handle that
    // is still open succeeds without adding keys again.
    DeleteAllKeys(&pHandle->pFormatKeys);

    EXPECT_EQ(Import().fnReOpen(strFile.c_str(), pHandle), 1); /* not temp-closed */
    EXPECT_EQ(pHandle->pFormatKeys, nullptr);
    EXPECT_EQ(Import().fnTempClose(pHandle), 1);
    // A second temp-close is accepted and changes nothing.
    EXPECT_EQ(Import().fnTempClose(pHandle), 1);
    EXPECT_EQ(pHandle->bTempClosed, 1);
    uint8_t ab[8];
    // While the file is temp-closed, a seek to 4 reports 0 instead of 4 and a read delivers no
    // bytes, but neither call crashes or opens the file again.
    EXPECT_EQ(Import().fnSeek(pHandle, 4, VUKO_SEEK_SET), 0);
    EXPECT_EQ(Import().fnRead(pHandle, ab, 8), 0);

    // With the file moved away the re-open must fail and leave the handle temp-closed, so that it
    // can be tried again later. The FourCC key is there even after this failure, so a caller has
    // keys to delete in both outcomes.
    ASSERT_EQ(rename(strFile.c_str(), m_Dir.File("away.raw").c_str()), 0);
    EXPECT_EQ(Import().fnReOpen(strFile.c_str(), pHandle), 0);
    EXPECT_EQ(pHandle->bTempClosed, 1);
    EXPECT_EQ(FourCC(&pHandle->pFormatKeys), "RAW");
    // Without this, the key left by the failed attempt would satisfy the check after the
    // successful one.
    DeleteAllKeys(&pHandle->pFormatKeys);

    // The new file has 50 bytes where the first had 100, so the length after the re-open tells
    // which file the handle now reads.
    WriteBytes(strFile, PatternBytes(50, 3));
    EXPECT_EQ(Import().fnReOpen(strFile.c_str(), pHandle), 1);
    EXPECT_EQ(pHandle->bTempClosed, 0);
    EXPECT_EQ(FourCC(&pHandle->pFormatKeys), "RAW");
    EXPECT_EQ(Import().fnSeek(pHandle, 0, VUKO_SEEK_END), 50);

    /* Closing a temp-closed handle only frees it. */
    EXPECT_EQ(Import().fnTempClose(pHandle), 1);
    CloseImport(pHandle);
    EXPECT_EQ(Import().fnClose(nullptr), 0);
    EXPECT_EQ(Import().fnTempClose(nullptr), 0);
    EXPECT_EQ(Import().fnReOpen(strFile.c_str(), nullptr), 0);
}

TEST_F(RawPlugins, ExportAsksBeforeWritingAnotherFormatAsRaw)
{
    struct Case {
        const char *pchFourCC; /* nullptr: no key */
        int32_t iAnswer;
        bool bAsked;
        bool bCreated;
    };
    // With its terminator this value needs 65 bytes. Its row expects the same as the row without a
    // key: no question, and a file.
    const std::string strLong(64, 'W');
    // The comparison respects case, so "raw" counts as another format and is asked about. Rows
    // that expect no question still carry the answer No: a question asked by mistake would then
    // also stop the file from being created.
    for (const Case &c : std::vector<Case>{{nullptr, VUKO_MBID_NO, false, true},
                                           {"RAW", VUKO_MBID_NO, false, true},
                                           {"raw", VUKO_MBID_NO, true, false},
                                           {"WAVE", VUKO_MBID_YES, true, true},
                                           {strLong.c_str(), VUKO_MBID_NO, false, true}}) {
        // Sets the button that a message box in this row will answer with, replacing the answer of
        // the row before.
        RecordMessageBoxes(c.iAnswer);
        VukoKeyList *pKeys = nullptr;
        if (c.pchFourCC)
            AddKey(&pKeys, "FourCC", c.pchFourCC);
        VukoExportFormat Format = {44100, 16, 1, 2, pKeys};
        std::string strFile = m_Dir.File("out.raw");
        // Removes the file of the row before, so that its existence below depends on this row
        // alone. The result is ignored because the first row has nothing to remove.
        unlink(strFile.c_str());
        void *pHandle = Export().fnCreate(strFile.c_str(), &Format, nullptr);
        auto aBoxes = TakeMessageBoxes();
        std::string strCase = c.pchFourCC ? c.pchFourCC : "<none>";
        // After the answer No there must be neither a handle nor a file on disk, so the question
        // has to come before the file is created.
        EXPECT_EQ(pHandle != nullptr, c.bCreated) << strCase;
        EXPECT_EQ(access(strFile.c_str(), F_OK) == 0, c.bCreated) << strCase;
        ASSERT_EQ(aBoxes.size(), c.bAsked ? 1u : 0u) << strCase;
        if (c.bAsked) {
            EXPECT_EQ(aBoxes[0].strText, "Are you sure you want to save a non-RAW file in RAW format?");
            EXPECT_EQ(aBoxes[0].strCaption, "RAW Export Plugin - Saving in RAW format");
        }
        if (pHandle) {
            std::vector<uint8_t> ab = PatternBytes(1000, 4);
            EXPECT_EQ(Export().fnWrite(pHandle, ab.data(), 1000), 1000);
            EXPECT_EQ(Export().fnClose(pHandle), 1);
            // Compared only after fnClose, when everything has been written out. Equality of the
            // whole file also shows that no header or trailer is added around the 1000 bytes.
            EXPECT_EQ(ReadBytes(strFile), ab);
        }
        // The key list stays the test's own, even after the export used it through Format, and
        // also when the export was refused.
        DeleteAllKeys(&pKeys);
    }
    EXPECT_EQ(Export().fnIsFormatSupported(nullptr), 0);
    VukoExportFormat Format = {8000, 8, 0, 1, nullptr};
    EXPECT_EQ(Export().fnIsFormatSupported(&Format), 1);
    uint8_t ab[4] = {};
    EXPECT_EQ(Export().fnWrite(nullptr, ab, 4), 0);
    EXPECT_EQ(Export().fnClose(nullptr), 0);

    /* An empty save gives an empty file; a missing directory an error. */
    void *pHandle = Export().fnCreate(m_Dir.File("empty.raw").c_str(), &Format, nullptr);
    ASSERT_NE(pHandle, nullptr);
    EXPECT_EQ(Export().fnClose(pHandle), 1);
    EXPECT_EQ(ReadBytes(m_Dir.File("empty.raw")).size(), 0u);
    EXPECT_EQ(Export().fnCreate(m_Dir.File("no/such/dir.raw").c_str(), &Format, nullptr), nullptr);
    auto aBoxes = TakeMessageBoxes();
    // Exactly one box for two creations, so the empty save before it was silent.
    ASSERT_EQ(aBoxes.size(), 1u);
    EXPECT_EQ(aBoxes[0].strText, "Could not create file!\n");
    EXPECT_EQ(aBoxes[0].strCaption, "RAW Export Plugin Error");
}

/* ---- the dialog, driven like a user ------------------------------------ */

struct DialogInput {
    // The frequency and channels are typed in as text, so they may hold anything; the bits and
    // signed texts must be entries of their lists.
    const char *pchFrequency;
    const char *pchBits;
    const char *pchChannels;
    const char *pchSigned;
    int32_t iButton; /* 257 Import, 258 Cancel, 0 close the window */
};

// The dialog's children carry their control number as object name, such as "261". The result is
// null when no child has that name or when it is not a T, and the callers use it without a check.
template <typename T> T *Control(QWidget *pDialog, int iID)
{
    return pDialog->findChild<T *>(QString::number(iID));
}

// Works through key events because, unlike setText, they pass through any validator or length
// limit of the entry, as a user's typing does. The old text is deleted first, otherwise "100"
// would be added to the "44100" shown.
void SetEntry(QLineEdit *pEntry, const char *pchText)
{
    pEntry->selectAll();
    QTest::keyClick(pEntry, Qt::Key_Delete);
    QTest::keyClicks(pEntry, pchText);
}

// findText gives -1 for a text that is not in the list, and setCurrentIndex(-1) then leaves
// nothing selected instead of failing.
void SelectItem(QComboBox *pList, const char *pchText)
{
    pList->setCurrentIndex(pList->findText(pchText));
}

/* Fills the dialog when it appears; records what it showed at first. */
struct DialogDriver {
    DialogInput Input;
    // Stays false when the dialog never came up. The test checks it before the recorded texts,
    // which would be empty then.
    bool bSeen = false;
    QString strTitle{}, strFrequency{}, strChannels{}, strBits{}, strSigned{};
    QStringList aBitsItems{}, aSignedItems{};

    // Must be called before fnOpen, which does not return while the dialog is up. The timer fires
    // inside the dialog's own event loop and presses the button from there.
    void Arm()
    {
        // The lambda keeps a pointer to this driver, so the driver must stay alive and in place
        // until the dialog has been handled.
        QTimer::singleShot(0, [this] {
            QWidget *pDialog = QApplication::activeModalWidget();
            // The timer may fire before the dialog is the active modal widget. It is a single
            // shot, so it is armed again until a modal widget named "256" appears.
            if (!pDialog || pDialog->objectName() != "256") {
                Arm();
                return;
            }
            bSeen = true;
            strTitle = pDialog->windowTitle();
            auto *pFrequency = Control<QLineEdit>(pDialog, 261);
            auto *pChannels = Control<QLineEdit>(pDialog, 265);
            auto *pBits = Control<QComboBox>(pDialog, 263);
            auto *pSigned = Control<QComboBox>(pDialog, 267);
            // Read before anything is typed, otherwise the test would record its own input instead
            // of the defaults.
            strFrequency = pFrequency->text();
            strChannels = pChannels->text();
            strBits = pBits->currentText();
            strSigned = pSigned->currentText();
            for (int i = 0; i < pBits->count(); i++)
                aBitsItems << pBits->itemText(i);
            for (int i = 0; i < pSigned->count(); i++)
                aSignedItems << pSigned->itemText(i);
            SetEntry(pFrequency, Input.pchFrequency);
            SetEntry(pChannels, Input.pchChannels);
            SelectItem(pBits, Input.pchBits);
            SelectItem(pSigned, Input.pchSigned);
            if (Input.iButton)
                QTest::mouseClick(Control<QPushButton>(pDialog, Input.iButton), Qt::LeftButton);
            else
                pDialog->close();
        });
    }
};

TEST_F(RawPlugins, ImportDialogValidatesInOrder)
{
    struct Case {
        DialogInput Input;
        bool bOpened;
        /* The format of an opened file; not read for the refused ones. */
        int32_t iFrequency = 0, iBits = 0, iIsSigned = 0, iChannels = 0;
    };
    // Neighbouring values pin the limits: 100 is accepted and 99 refused for the frequency, 64
    // accepted and 65 refused for the channels, with 0 and -2 refused as well. Leading spaces are
    // tolerated, so "  22050" gives 22050, while text without a number is refused.
    std::vector<Case> aCases = {
        {{"100", "16", "2", "Yes", 257}, true, 100, 16, 1, 2},
        {{"99", "16", "2", "Yes", 257}, false},
        {{"44100", "8", "64", "No", 257}, true, 44100, 8, 0, 64},
        {{"44100", "8", "65", "No", 257}, false},
        {{"  22050", "24", "1", "Yes", 257}, true, 22050, 24, 1, 1},
        {{"48000", "32", "0", "Yes", 257}, false},
        {{"48000", "32", "-2", "Yes", 257}, false},
        {{"abc", "16", "2", "Yes", 257}, false},
        {{"44100", "16", "x", "Yes", 257}, false},
        {{"99999999999", "16", "2", "Yes", 257}, false}, /* beyond 32 bits */
        {{"99", "16", "65", "Yes", 257}, false},         /* one message only */
        {{"44100", "16", "2", "Yes", 258}, false},       /* Cancel: silent */
        {{"44100", "16", "2", "Yes", 0}, false},         /* closed: silent */
    };
    std::string strFile = m_Dir.File("d.raw");
    WriteBytes(strFile, PatternBytes(256, 5));
    for (const Case &c : aCases) {
        std::string strCase = std::string(c.Input.pchFrequency) + "/" + c.Input.pchBits + "/" +
                              c.Input.pchChannels + "/" + c.Input.pchSigned + "/" +
                              std::to_string(c.Input.iButton);
        // A new driver for each row, because the item lists are appended to and bSeen must start
        // as false.
        DialogDriver Driver{.Input = c.Input};
        Driver.Arm();
        VukoOpenHandle *pHandle = Import().fnOpen(strFile.c_str(), VUKO_OPEN_REAL, nullptr);
        auto aTexts = TakeMessageBoxTexts();
        ASSERT_TRUE(Driver.bSeen) << strCase;
        EXPECT_EQ(Driver.strTitle, "RAW Import - d.raw");
        // The defaults are checked in every row, so values entered in an earlier row, such as
        // 22050, must not come back in the next dialog.
        EXPECT_EQ(Driver.strFrequency, "44100");
        EXPECT_EQ(Driver.strChannels, "2");
        EXPECT_EQ(Driver.strBits, "16");
        EXPECT_EQ(Driver.strSigned, "Yes");
        EXPECT_EQ(Driver.aBitsItems, (QStringList{"8", "16", "24", "32"}));
        EXPECT_EQ(Driver.aSignedItems, (QStringList{"Yes", "No"}));
        EXPECT_EQ(pHandle != nullptr, c.bOpened) << strCase;
        // Only a refused Import click may produce the message. Cancel (258) and closing the window
        // (0) also give no handle, but must leave the list of texts empty.
        bool bInvalid = !c.bOpened && c.Input.iButton == 257;
        EXPECT_EQ(aTexts, bInvalid ? std::vector<std::string>{"Invalid settings!"}
                                   : std::vector<std::string>{})
            << strCase;
        if (pHandle) {
            EXPECT_EQ(pHandle->iFrequency, c.iFrequency);
            EXPECT_EQ(pHandle->iBits, c.iBits);
            EXPECT_EQ(pHandle->iIsSigned, c.iIsSigned);
            EXPECT_EQ(pHandle->iChannels, c.iChannels);
            EXPECT_EQ(FourCC(&pHandle->pFormatKeys), "RAW");
            EXPECT_EQ(Import().fnSeek(pHandle, 0, VUKO_SEEK_END), 256);
            CloseImport(pHandle);
        }
    }
    /* The dialog's place is kept under its own key. */
    QWidget Probe;
    // The dialogs above have been closed by now, so a position should be stored under this name.
    // Renaming the key in the plugin makes this lookup fail.
    EXPECT_EQ(VukoRestoreWindowPos("ImportPlugin_RAW_ImportPP", &Probe), 1);
}

} // namespace
