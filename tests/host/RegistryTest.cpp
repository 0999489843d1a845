/* The plugin registry with small test plugin libraries: list order and
 * menu ids, libraries that are no plugins, the automatic choices. */
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "HostTestSupport.h"
#include "VukoChannelSets.h"
#include "VukoPlugins.h"

namespace {

// One recorded call of InsertMenuItem; the id is what VukoPlugins_MenuCommand is later given.
struct MenuItem {
    int32_t iSubmenu;
    int32_t iID;
    std::string strText;
};

// The callbacks are free functions without a context argument, so they record into these globals.
// The values outlive a test, which is why SetUp clears them.
std::vector<MenuItem> aAboutMenu, aConfigureMenu; /* top first */
std::vector<std::string> aInfoTexts;
int iDialogCloses = 0;

void SetInfoText(HWND, const char *pchText) { aInfoTexts.push_back(pchText); }
void InsertMenuItem(int32_t iSubmenu, int32_t iID, const char *pchText)
{
    // Every submenu other than the About one is recorded as Configure, so a wrong submenu number
    // would show up there.
    auto &aMenu = iSubmenu == VUKO_MENU_ABOUT_PLUGINS ? aAboutMenu : aConfigureMenu;
    aMenu.insert(aMenu.begin(), {iSubmenu, iID, pchText}); /* at the top */
}
void CloseDialog(HWND) { iDialogCloses++; }

// Connects the registry to the recording callbacks above and lets each test compose its own plugin
// directory. Load must run before the list is read; a test that needs files other than libraries
// fills the directory itself and calls VukoPlugins_LoadAllFrom directly.
class Registry : public ::testing::Test {
protected:
    void SetUp() override
    {
        aAboutMenu.clear();
        aConfigureMenu.clear();
        aInfoTexts.clear();
        iDialogCloses = 0;
        RecordMessageBoxes();
        VukoPluginLoadUI UI = {SetInfoText, InsertMenuItem, CloseDialog};
        VukoPlugins_SetLoadUI(&UI);
    }
    // Detaches the callbacks, so that a later load in the same process does not report to this
    // test's recorders. It also runs when a test stopped at a failed ASSERT.
    void TearDown() override { VukoPlugins_SetLoadUI(nullptr); }

    /* Loads a directory composed of (test library, file name) pairs. */
    void Load(const std::vector<std::pair<const char *, const char *>> &aLibraries)
    {
        std::vector<std::pair<std::string, std::string>> aCopies;
        for (auto &[pchLibrary, pchName] : aLibraries)
            aCopies.push_back({TestPluginPath(pchLibrary), pchName});
        CopyLibraries(m_Dir.File("Plugins"), aCopies);
        VukoPlugins_LoadAllFrom(m_Dir.File("Plugins").c_str(), nullptr);
    }
    // Walks by position until the registry returns null, so it relies on an index just past the
    // end giving null.
    std::vector<std::string> ListNames()
    {
        std::vector<std::string> a;
        for (int32_t i = 0; VukoPlugins_GetPluginAt(i); i++)
            a.push_back(VukoPlugins_GetPluginAt(i)->achName);
        return a;
    }

    TempDir m_Dir;
    HostEngine m_Engine{false};
};

TEST_F(Registry, FoundOrderABCGivesListCBAAndIdsByPosition)
{
    char achCwdBefore[PATH_MAX];
    ASSERT_TRUE(getcwd(achCwdBefore, sizeof(achCwdBefore)));
    Load({{"tp_proc_a", "a.so"}, {"tp_proc_b", "b.so"}, {"tp_proc_c", "c.so"}});

    // Each plugin found goes to the head of the list: A, then B before A, then C before B.
    EXPECT_EQ(ListNames(), (std::vector<std::string>{"Plugin C", "Plugin B", "Plugin A"}));
    /* B has no About function, C no Configure function; ids stay by position. */
    ASSERT_EQ(aAboutMenu.size(), 2u);
    // The id is 8000 plus the list position, so A at position 2 has 8002 and C at 0 has 8000. New
    // items go in at the top, and A is on top, so the registry adds them from position 0 onwards.
    EXPECT_EQ(aAboutMenu[0].strText, "Plugin A");
    EXPECT_EQ(aAboutMenu[0].iID, 8002);
    EXPECT_EQ(aAboutMenu[1].strText, "Plugin C");
    EXPECT_EQ(aAboutMenu[1].iID, 8000);
    ASSERT_EQ(aConfigureMenu.size(), 2u);
    // Configure ids count from 9000 in the same way. C at position 0 has no item, and 9000 stays
    // unused instead of moving to B.
    EXPECT_EQ(aConfigureMenu[0].iID, 9002);
    EXPECT_EQ(aConfigureMenu[1].iID, 9001);

    VukoPluginDesc *pA = VukoPlugins_GetPluginAt(2);
    EXPECT_EQ(VukoPlugins_MenuCommand(8002, nullptr), 1);
    // The return value 1 alone would not show which plugin was called; the count is read from A's
    // own library.
    EXPECT_EQ(TestPluginCount(pA, "about"), 1);
    EXPECT_EQ(VukoPlugins_MenuCommand(8001, nullptr), 0); /* B: no About */
    EXPECT_EQ(VukoPlugins_MenuCommand(8003, nullptr), 0); /* no plugin there */
    EXPECT_EQ(VukoPlugins_GetPluginAt(3), nullptr);
    EXPECT_EQ(VukoPlugins_GetPluginAt(-1), nullptr);

    /* The host's own fields are its own again after the entry point. */
    for (int32_t i = 0; i < 3; i++) {
        VukoPluginDesc *p = VukoPlugins_GetPluginAt(i);
        // For the last plugin, position 3 gives null, so this also checks that the list ends
        // there.
        EXPECT_EQ(p->pNext, VukoPlugins_GetPluginAt(i + 1));
        EXPECT_EQ(p->pPrev, i ? VukoPlugins_GetPluginAt(i - 1) : nullptr);
    }

    /* fnInitialize ran in the plugin directory; the directory is restored. */
    char achPluginDir[PATH_MAX];
    // getcwd returns a path with symbolic links resolved, so the expected path has to be resolved
    // too before the texts can match.
    ASSERT_TRUE(realpath(m_Dir.File("Plugins").c_str(), achPluginDir));
    void *pfnCwd = nullptr;
    ASSERT_EQ(VukoQueryProcAddr(pA->hmodDLL, "TestPlugin_CwdAtInit", &pfnCwd), 0);
    EXPECT_STREQ(reinterpret_cast<const char *(*)(void)>(pfnCwd)(), achPluginDir);
    char achCwdAfter[PATH_MAX];
    ASSERT_TRUE(getcwd(achCwdAfter, sizeof(achCwdAfter)));
    EXPECT_STREQ(achCwdAfter, achCwdBefore);

    EXPECT_EQ(aInfoTexts.front(), "Loading plugins...");
    EXPECT_NE(std::find(aInfoTexts.begin(), aInfoTexts.end(), "b.so"), aInfoTexts.end());
    // The first and last texts are fixed, while a library's name only has to appear somewhere
    // between them.
    EXPECT_EQ(aInfoTexts.back(), "Configuring menu items...");
    EXPECT_EQ(iDialogCloses, 1);
}

TEST_F(Registry, LibrariesThatAreNoPluginsAreLoggedAndLeftOut)
{
    // The leading digits fix the order of the names, and with it the expected list: 5longname is
    // found before 7good and so ends up behind it. The last entry is a working plugin whose ending
    // is not .so; it must be passed over without a log line.
    std::vector<std::pair<std::string, std::string>> aCopies = {
        {TestPluginPath("tp_noentry"), "1noentry.so"},
        {TestPluginPath("tp_refuses"), "2refuses.so"},
        {TestPluginPath("tp_initrefuses"), "3initrefuses.so"},
        {TestPluginPath("tp_missingslot"), "4missingslot.so"},
        {TestPluginPath("tp_longname"), "5longname.so"},
        {TestPluginPath("tp_proc_a"), "7good.so"},
        {TestPluginPath("tp_proc_b"), "8other.ext"}};
    CopyLibraries(m_Dir.File("Plugins"), aCopies);
    // A file with the right ending that cannot be loaded as a library at all; it is logged just
    // like a library that is no plugin.
    WriteBytes(m_Dir.File("Plugins/6text.so"), {'n', 'o', 't', ' ', 'E', 'L', 'F'});
    // A folder with the right ending must be skipped without even a log line.
    ASSERT_EQ(mkdir(m_Dir.File("Plugins/0folder.so").c_str(), 0755), 0);

    // Only the load runs while the output is captured, so the log can be required to begin with
    // "Loading plugins..." at position 0.
    StdoutCapture Capture;
    VukoPlugins_LoadAllFrom(m_Dir.File("Plugins").c_str(), nullptr);
    std::string strLog = Capture.Finish();

    for (const char *pchName : {"1noentry.so", "2refuses.so", "3initrefuses.so",
                                "4missingslot.so", "6text.so"})
        EXPECT_NE(strLog.find(std::string("  Check DLL [") + pchName + "] : Not a Plugin\n"),
                  std::string::npos)
            << pchName << "\n" << strLog;
    EXPECT_NE(strLog.find("  Check DLL [7good.so] : Found Plugin: Plugin A\n"),
              std::string::npos);
    EXPECT_EQ(strLog.find("0folder.so"), std::string::npos);
    EXPECT_EQ(strLog.find("8other.ext"), std::string::npos);
    EXPECT_EQ(strLog.find("Loading plugins...\n"), 0u);
    EXPECT_NE(strLog.find("Plugins loaded!\nConfiguring menu items...\n"), std::string::npos);
    EXPECT_NE(strLog.find("Menu items configured!\n"), std::string::npos);

    /* The name that filled all 128 bytes is cut at 127 characters. */
    ASSERT_EQ(ListNames().size(), 2u);
    EXPECT_EQ(ListNames()[0], "Plugin A");
    EXPECT_EQ(ListNames()[1], std::string(127, 'L'));
    EXPECT_EQ(aAboutMenu.size(), 2u);
}

TEST_F(Registry, AutomaticImportTriesImportance100DownTo0)
{
    // The importance numbers are in the names. 120 lies above the range that is searched, so that
    // plugin must never be asked, though it is loaded and can be found by name.
    Load({{"tp_imp50", "a50.so"}, {"tp_imp120", "b120.so"}, {"tp_imp95", "c95.so"}});
    VukoPluginDesc *p95 = VukoPlugins_FindByName("Import 95");
    VukoPluginDesc *p50 = VukoPlugins_FindByName("Import 50");
    VukoPluginDesc *p120 = VukoPlugins_FindByName("Import 120");
    ASSERT_TRUE(p95 && p50 && p120);

    /* Both can open it: 95 wins. */
    EXPECT_EQ(VukoPlugins_ChooseImportPlugin("/x/song.both"), p95);
    /* Only 50 can: 95 was asked first, in a test open. */
    EXPECT_EQ(VukoPlugins_ChooseImportPlugin("/x/song.other"), p50);
    // Two test opens for 95, one for each name, but one for 50: the search stops at the first
    // plugin that succeeds, so 50 was not asked about song.both. The counts are taken before
    // VukoPlugins_OpenFile, which makes its own choice.
    EXPECT_EQ(TestPluginCount(p95, "testopen"), 2);
    EXPECT_EQ(TestPluginCount(p50, "testopen"), 1);
    EXPECT_EQ(TestPluginCount(p120, "open"), 0);

    /* The open job builds the channel-set from the chosen plugin's handle
     * (of a file that exists: one that cannot be read is refused first). */
    const std::string strFile = m_Dir.File("song.both");
    WriteBytes(strFile, {1, 2, 3});
    VukoChannelSet *pSet = VukoPlugins_OpenFile(strFile.c_str(), nullptr);
    ASSERT_NE(pSet, nullptr);
    EXPECT_EQ(pSet->pImportPlugin, p95);
    /* 5 stream bytes of 16-bit mono: 2 samples; the byte after the last
     * one does not make a third. */
    EXPECT_EQ(pSet->i64Length, 2);
    EXPECT_TRUE(TakeMessageBoxTexts().empty());
}

TEST_F(Registry, OpenFileReportsMissingPlugins)
{
    Load({});
    EXPECT_EQ(ListNames().size(), 0u);
    EXPECT_TRUE(aAboutMenu.empty() && aConfigureMenu.empty());
    const std::string strFile = m_Dir.File("song.both");
    // The file has to exist, otherwise the message about the missing file would come instead of
    // the one about the plugin.
    WriteBytes(strFile, {1, 2, 3});
    EXPECT_EQ(VukoPlugins_OpenFile(strFile.c_str(), nullptr), nullptr);
    EXPECT_EQ(TakeMessageBoxTexts(), std::vector<std::string>{"There is no plugin for this file!"});
    /* A file that is not there: one message with its name and the reason,
     * before any plugin is asked. */
    EXPECT_EQ(VukoPlugins_OpenFile("/x/song.both", nullptr), nullptr);
    EXPECT_EQ(TakeMessageBoxTexts(),
              std::vector<std::string>{"Could not open the file /x/song.both:\nNo such file or folder."});
}

TEST_F(Registry, MissingDirectoryLeavesListEmptyAndDirectoryUnchanged)
{
    char achBefore[PATH_MAX], achAfter[PATH_MAX];
    ASSERT_TRUE(getcwd(achBefore, sizeof(achBefore)));
    VukoPlugins_LoadAllFrom(m_Dir.File("nothing-here").c_str(), nullptr);
    ASSERT_TRUE(getcwd(achAfter, sizeof(achAfter)));
    EXPECT_STREQ(achBefore, achAfter);
    EXPECT_EQ(VukoPlugins_GetPluginAt(0), nullptr);
    // The loading dialog is closed even when there was nothing to load; otherwise it would stay
    // open.
    EXPECT_EQ(iDialogCloses, 1);
}

TEST_F(Registry, EditorOfGreatestImportanceLaterFoundAmongEquals)
{
    // The list becomes low, B, A. Taking its head would give the low one, so importance must be
    // compared, and between the equal A and B the one nearer the head wins.
    Load({{"tp_ed_a", "a.so"}, {"tp_ed_b", "b.so"}, {"tp_ed_low", "c.so"}});
    VukoPluginDesc *pEditorB = VukoPlugins_FindByName("Editor B");
    EXPECT_EQ(VukoPlugins_GetEditorForNewChannel(), pEditorB);

    /* New channels get it. */
    VukoFormat Format = {44100, 16, 1};
    VukoChannelSet *pSet = nullptr;
    ASSERT_EQ(CreateChannelSet(&pSet, &Format, 1, nullptr, nullptr), 0);
    ASSERT_NE(pSet->pChannelListHead, nullptr);
    EXPECT_EQ(pSet->pChannelListHead->pEditorPlugin, pEditorB);
}

TEST_F(Registry, AutomaticExportAndTypedLists)
{
    Load({{"tp_exp50", "a.so"}, {"tp_exp95_24", "b.so"}, {"tp_proc_a", "c.so"},
          {"tp_imp50", "d.so"}});
    VukoExportFormat Format16 = {44100, 16, 1, 2, nullptr};
    VukoExportFormat Format24 = {44100, 24, 1, 2, nullptr};
    // Importance decides only among exporters that accept the format: at 16 bits Export 95 is
    // passed over for Export 50, at 24 bits it is chosen.
    EXPECT_STREQ(VukoPlugins_ChooseExportPlugin(&Format16)->achName, "Export 50");
    EXPECT_STREQ(VukoPlugins_ChooseExportPlugin(&Format24)->achName, "Export 95");

    struct Case {
        int32_t iType;
        std::vector<std::string> aNames;
    };
    // A typed list keeps the order of the main list, so Export 95, found later, comes before
    // Export 50. With no editor loaded that list is empty, and its null head is still passed to
    // VukoPlugins_FreeTypedList.
    for (const Case &c : std::vector<Case>{{VUKO_PLUGIN_TYPE_EXPORT, {"Export 95", "Export 50"}},
                                           {VUKO_PLUGIN_TYPE_IMPORT, {"Import 50"}},
                                           {VUKO_PLUGIN_TYPE_PROCESSOR, {"Plugin A"}},
                                           {VUKO_PLUGIN_TYPE_EDITOR, {}}}) {
        VukoPluginListNode *pList = VukoPlugins_GetTypedList(c.iType);
        std::vector<std::string> aNames;
        for (VukoPluginListNode *p = pList; p; p = p->pNext)
            aNames.push_back(p->pPlugin->achName);
        // Frees the nodes only after the names have been copied. The descriptors they point to
        // remain in the registry and are used again below.
        VukoPlugins_FreeTypedList(pList);
        EXPECT_EQ(aNames, c.aNames) << "type " << c.iType;
    }

    VukoPlugins_UninitializeAll(nullptr);
    VukoPlugins_PrepareAllForShutdown();
    // The four plugins must still be listed, with their libraries loaded, after both calls,
    // because the counts are read out of them. Each must have been called exactly once, whatever
    // its type.
    for (int32_t i = 0; i < 4; i++) {
        EXPECT_EQ(TestPluginCount(VukoPlugins_GetPluginAt(i), "uninit"), 1);
        EXPECT_EQ(TestPluginCount(VukoPlugins_GetPluginAt(i), "prepare"), 1);
    }
}

} // namespace
