/*
 * Runs the configuration reader, writer, key query and number parser against real files in a
 * temporary folder. The fixture makes that folder, names it in VUKO_CONFIG_DIR and sets the
 * defaults, so that VukoConfig_Save and VukoConfig_Load meet at the same Vuko.cfg that WriteFile
 * fills. Loaded settings land in the global VukoConfiguration, which outlives a test, so tests put
 * known values there before a load or save and compare afterwards. Several tests walk a table of
 * file texts with the values they must give. The number parser is tested without the fixture, as
 * it needs no file.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "VukoConfig.h"

namespace fs = std::filesystem;

namespace {

class ConfigTest : public testing::Test {
protected:
    // Made by SetUp and removed with its contents by TearDown, so no Vuko.cfg is left over for the
    // next test.
    fs::path dir;

    void SetUp() override
    {
        // mkdtemp writes the final name over the six X, so this has to be a writable array and not
        // a pointer to a literal.
        char achTemplate[] = "/tmp/vuko-config-XXXXXX";
        ASSERT_NE(mkdtemp(achTemplate), nullptr);
        dir = achTemplate;
        // The 1 replaces a value inherited from the environment; with 0 the tests would work in
        // whatever folder that value names.
        setenv("VUKO_CONFIG_DIR", dir.c_str(), 1);
        VukoConfig_SetDefaults();
    }
    void TearDown() override
    {
        // Tests that run later in this process must not find a path to a folder that is gone.
        unsetenv("VUKO_CONFIG_DIR");
        fs::remove_all(dir);
    }

    std::string WriteFile(const std::string &strContent)
    {
        fs::path path = dir / "Vuko.cfg";
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // the caller loads the file. Binary mode keeps "\r\n" and a missing last line feed just as
        // the test gives them.
        std::ofstream(path, std::ios::binary) << strContent;
        return path.string();
    }
};

std::string Repeat(const std::string &strLine, int iTimes)
{
    std::string str;
    for (int i = 0; i < iTimes; i++)
        str += strLine;
    return str;
}

/* The read-cache settings a file gives. */
struct CacheValues {
    // The tables fill these by position: {1, 8192, 2048} is cache on, page size 8192, 2048 pages.
    int32_t Cache_bUseCache, Cache_uiCachePageSize, Cache_uiNumOfCachePages;
};

// strFile is a std::string because some rows are put together at run time, with up to 1000
// repeated lines.
struct ParseCase {
    const char *pchName;
    std::string strFile;
    CacheValues expected;
};

// What a load must give for keys the file does not set. The numbers have to agree with
// VukoConfig_SetDefaults.
const CacheValues defaults = {1, 4096, 2048};

// A row names all three values, so it also checks that keys absent from its file get their
// defaults. Two kinds of bad value differ: 8192 followed by 0 ends at the default 4096, while 8192
// followed by 99999999999 stays at 8192. Reaching the limit on lines keeps what was read before
// it: with 1001 junk lines in between, Cache_bUseCache is still 0 but the page size behind them
// stays 4096.
std::vector<ParseCase> ParseCases()
{
    return {
        {"LowerCaseKeyWithoutBlanks", "cache_uicachepagesize=8192\n", {1, 8192, 2048}},
        {"TwoEqualSigns", "Cache_uiCachePageSize == 8192\n", {1, 8192, 2048}},
        {"TabsAroundEqualSign", "Cache_bUseCache\t=\t0\n", {0, 4096, 2048}},
        {"AllThreeKeys",
         "Cache_bUseCache = 0\nCache_uiCachePageSize = 1024\nCache_uiNumOfCachePages = 16\n",
         {0, 1024, 16}},
        {"NothingAfterEqualSignKeepsTheValue",
         "Cache_uiCachePageSize = 8192\nCache_uiCachePageSize =\nCache_uiCachePageSize =  \t\n",
         {1, 8192, 2048}},
        {"SmallValueTakenAsItIs", "Cache_uiCachePageSize = 64\n", {1, 64, 2048}},
        {"LastValueWins", "Cache_uiCachePageSize = 8192\nCache_uiCachePageSize = 16384\n",
         {1, 16384, 2048}},
        {"CommentLinesAreSkipped",
         "; Cache_uiCachePageSize = 8192\n   ;Cache_uiNumOfCachePages = 8\n", defaults},
        {"UnknownKeysAreIgnored", "Cache_Something = 5\nCache_bUseCache = 0\n", {0, 4096, 2048}},
        {"LinesWithoutEqualSignAreSkipped", "Cache_uiCachePageSize 8192\njunk\n", defaults},
        {"ConversionStopsAtFirstNonDigit", "Cache_uiCachePageSize = 8192 bytes\r\n",
         {1, 8192, 2048}},
        {"SignAllowed", "Cache_uiNumOfCachePages = +300\n", {1, 4096, 300}},
        {"LastLineWithoutLineFeed", "Cache_uiNumOfCachePages = 77", {1, 4096, 77}},
        {"BlankLinesBetweenSettings", "\n\n  \nCache_bUseCache = 0\n\n\n\nCache_uiNumOfCachePages = 9\n",
         {0, 4096, 9}},
        /* 999 lines without a setting leave the 1000th try for the setting. */
        {"SettingAfter999Comments",
         Repeat("; comment\n", 999) + "Cache_uiCachePageSize = 8192\n", {1, 8192, 2048}},
        {"SettingAfter1000CommentsIsNotRead",
         Repeat("; comment\n", 1000) + "Cache_uiCachePageSize = 8192\n", defaults},
        {"ReadingStopsAfter1000LinesWithoutSetting",
         "Cache_bUseCache = 0\n" + Repeat("junk line\n", 1001) + "Cache_uiCachePageSize = 8192\n",
         {0, 4096, 2048}},
        /* Empty lines are not counted as lines without a setting. */
        {"EmptyLinesDoNotCount",
         Repeat("; comment\n\n\n", 999) + "Cache_uiCachePageSize = 8192\n", {1, 8192, 2048}},
        /* Values that cannot work give the default; those that do not fit 32
         * bits count as not given. */
        {"ZeroPageSizeGivesDefault",
         "Cache_uiCachePageSize = 8192\nCache_uiCachePageSize = 0\n", defaults},
        {"NegativePageCountGivesDefault", "Cache_uiNumOfCachePages = -5\n", defaults},
        {"NoDigitsGiveZeroAndSoTheDefault", "Cache_uiCachePageSize = abc\n", defaults},
        {"UseCacheZeroIsAValue", "Cache_bUseCache = 0\n", {0, 4096, 2048}},
        {"TooLargeForThirtyTwoBitsIsNotGiven",
         "Cache_uiCachePageSize = 8192\nCache_uiCachePageSize = 99999999999\n",
         {1, 8192, 2048}},
        {"LargestThirtyTwoBitValueTaken", "Cache_uiNumOfCachePages = 2147483647\n",
         {1, 4096, 2147483647}},
        {"OneBeyondLargestIsNotGiven", "Cache_uiNumOfCachePages = 2147483648\n", defaults},
        {"OverlongKeyIsSkipped", std::string(10000, 'k') + " = 5\nCache_bUseCache = 0\n",
         {0, 4096, 2048}},
    };
}

TEST_F(ConfigTest, SettingsAreReadAsTheFileSays)
{
    for (const ParseCase &c : ParseCases()) {
        SCOPED_TRACE(c.pchName);
        // No row expects a 7, so the load itself has to put in the defaults. Without this line a
        // value left by the row before could pass for a correct one.
        VukoConfiguration = {7, 7, 7, 7, 7, 7, 7, "x"};
        // 1 is expected even where the file holds only comments or junk: the result does not tell
        // whether a setting was found.
        EXPECT_EQ(VukoConfig_LoadFrom(WriteFile(c.strFile).c_str()), 1);
        EXPECT_EQ(VukoConfiguration.Cache_bUseCache, c.expected.Cache_bUseCache);
        EXPECT_EQ(VukoConfiguration.Cache_uiCachePageSize, c.expected.Cache_uiCachePageSize);
        EXPECT_EQ(VukoConfiguration.Cache_uiNumOfCachePages, c.expected.Cache_uiNumOfCachePages);
    }
}

TEST_F(ConfigTest, DisplaySettingsAreReadWrittenAndQueriedByKey)
{
    // The flag comes back as 0 or 1 whatever number the file gives: 7 is read as 1. The second row
    // also shows that keys are matched without regard to case.
    struct Case {
        const char *pchFile;
        int32_t bShowTestEntries, iTimeFormat;
    } aCases[] = {
        {"", 0, 0},
        {"UI_bShowTestEntries = 1\nui_itimeformat=2\n", 1, 2},
        {"UI_bShowTestEntries = 7\nUI_iTimeFormat = 1\n", 1, 1},
        /* A format that does not exist shows milliseconds. */
        {"UI_iTimeFormat = 3\n", 0, 0},
        {"UI_iTimeFormat = -1\n", 0, 0},
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pchFile);
        VukoConfig_LoadFrom(WriteFile(c.pchFile).c_str());
        EXPECT_EQ(VukoConfiguration.UI_bShowTestEntries, c.bShowTestEntries);
        EXPECT_EQ(VukoConfiguration.UI_iTimeFormat, c.iTimeFormat);
        // No row expects -5, so the first query passes only if it has stored a value.
        int32_t iValue = -5;
        EXPECT_EQ(VukoConfig_QueryIntSetting("UI_bShowTestEntries", &iValue), 1);
        EXPECT_EQ(iValue, c.bShowTestEntries);
        EXPECT_EQ(VukoConfig_QueryIntSetting("UI_iTimeFormat", &iValue), 1);
        EXPECT_EQ(iValue, c.iTimeFormat);
        /* Saved and read back the same. */
        VukoConfig_Save();
        // Clears the loaded values from memory, so that settings other than the defaults can only
        // come back from the saved file.
        VukoConfig_SetDefaults();
        VukoConfig_Load();
        EXPECT_EQ(VukoConfiguration.UI_bShowTestEntries, c.bShowTestEntries);
        EXPECT_EQ(VukoConfiguration.UI_iTimeFormat, c.iTimeFormat);
    }
    int32_t iValue = 0;
    // An unknown key and a null key are both answered with 0, not with a value.
    EXPECT_EQ(VukoConfig_QueryIntSetting("Nonsense", &iValue), 0);
    EXPECT_EQ(VukoConfig_QueryIntSetting(nullptr, &iValue), 0);
}

TEST_F(ConfigTest, FitOnOpenAndPeaksFolderBound)
{
    // The fit flag is brought to 0 or 1 as well, here from 5, while a folder bound above 0 is
    // taken unchanged.
    struct Case {
        const char *pchFile;
        int32_t bFit, iMiB;
    } aCases[] = {
        {"", 0, 1024},
        {"UI_bFitOnOpen = 5\nPeaks_iFolderMiB = 64\n", 1, 64},
        /* A bound of 0 or less cannot hold a summary: the default. */
        {"Peaks_iFolderMiB = 0\n", 0, 1024},
        {"Peaks_iFolderMiB = -3\n", 0, 1024},
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pchFile);
        VukoConfig_LoadFrom(WriteFile(c.pchFile).c_str());
        EXPECT_EQ(VukoConfiguration.UI_bFitOnOpen, c.bFit);
        EXPECT_EQ(VukoConfiguration.Peaks_iFolderMiB, c.iMiB);
        // The values after correction must survive the round trip: a file with -3 gives 1024, and
        // 1024 must still be there after saving and loading.
        VukoConfig_Save();
        VukoConfig_SetDefaults();
        VukoConfig_Load();
        EXPECT_EQ(VukoConfiguration.UI_bFitOnOpen, c.bFit);
        EXPECT_EQ(VukoConfiguration.Peaks_iFolderMiB, c.iMiB);
    }
}

TEST_F(ConfigTest, MissingFileGivesTheDefaults)
{
    // All three cache values differ from the defaults, so the checks below fail if a load without
    // a file leaves the settings alone.
    VukoConfiguration = {0, 128, 4, 0, 0, 0, 1024, ""};
    // The folder is new and nothing was written to it, hence the 0.
    EXPECT_EQ(VukoConfig_Load(), 0);
    EXPECT_EQ(VukoConfiguration.Cache_bUseCache, 1);
    EXPECT_EQ(VukoConfiguration.Cache_uiCachePageSize, 4096);
    EXPECT_EQ(VukoConfiguration.Cache_uiNumOfCachePages, 2048);
}

// The whole text is compared, so a new setting, another order or a changed comment line in the
// writer needs the same change in the list here.
TEST_F(ConfigTest, SaveWritesTheFileLineByLine)
{
    // Filled by position. The sixth value, 1, comes out as UI_bFitOnOpen and the seventh, 300, as
    // Peaks_iFolderMiB.
    VukoConfiguration = {0, 8192, 64, 0, 0, 1, 300, ""};
    VukoConfig_Save();
    std::ifstream file(dir / "Vuko.cfg");
    ASSERT_TRUE(file.good());
    std::vector<std::string> lines;
    // getline drops the line feed and returns the last line with or without one, so the end of the
    // file is checked separately below.
    for (std::string strLine; std::getline(file, strLine);)
        lines.push_back(strLine);
    const std::vector<std::string> expected = {
        "; ----------------------------------------------------------",
        "; This is an automatically generated configuration file for",
        "; The Quelt Wave Editor.",
        "; Do not modify it by hand!",
        "",
        "; ----------------------------------------------------------",
        "; Settings for read-cache",
        "; ----------------------------------------------------------",
        "",
        "Cache_bUseCache = 0",
        "Cache_uiCachePageSize = 8192",
        "Cache_uiNumOfCachePages = 64",
        "",
        "; ----------------------------------------------------------",
        "; Settings for the display",
        "; ----------------------------------------------------------",
        "",
        "UI_bShowTestEntries = 0",
        "UI_iTimeFormat = 0",
        "UI_bFitOnOpen = 1",
        "",
        "; ----------------------------------------------------------",
        "; Peak summaries",
        "; ----------------------------------------------------------",
        "",
        "Peaks_iFolderMiB = 300",
        "",
        "; ----------------------------------------------------------",
        "; End of configuration file",
        "; ----------------------------------------------------------",
    };
    EXPECT_EQ(lines, expected);
    /* And the last line ends with a line feed. */
    std::ifstream raw(dir / "Vuko.cfg", std::ios::binary);
    // The extra parentheses around the first argument keep the compiler from reading this line as
    // a function declaration.
    std::string strAll((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
    // back() is undefined on an empty string, so the test has to stop here if nothing was read.
    ASSERT_FALSE(strAll.empty());
    EXPECT_EQ(strAll.back(), '\n');
}

TEST_F(ConfigTest, SavedFileLoadsBackAndReplacesTheOldOne)
{
    // 200 lines of 18 bytes make 3600 bytes. If saving wrote over the start without cutting off
    // the rest, the size would stay above the 1200 checked at the end.
    WriteFile(Repeat("; a long old file\n", 200));
    VukoConfiguration = {0, 1000, 5, 0, 0, 0, 1024, ""};
    VukoConfig_Save();
    VukoConfig_SetDefaults();
    EXPECT_EQ(VukoConfig_Load(), 1);
    EXPECT_EQ(VukoConfiguration.Cache_bUseCache, 0);
    EXPECT_EQ(VukoConfiguration.Cache_uiCachePageSize, 1000);
    EXPECT_EQ(VukoConfiguration.Cache_uiNumOfCachePages, 5);
    EXPECT_LT(fs::file_size(dir / "Vuko.cfg"), 1200u);
}

TEST_F(ConfigTest, UnwritablePlaceWritesNothing)
{
    // The folder in between does not exist, so the file cannot be opened for writing. Saving must
    // get through this and must not create the folder to succeed.
    fs::path missing = dir / "no-such-dir" / "Vuko.cfg";
    VukoConfig_SaveTo(missing.c_str());
    EXPECT_FALSE(fs::exists(missing));
}

TEST(ConfigParseNumberTest, DecimalNumbersWithin32Bits)
{
    struct Case {
        const char *pchText;
        // Expected result: 0 only where the number leaves the 32-bit range. Text without digits
        // counts as the number 0 and gives 1. Leading zeros do not make a number too long, and the
        // range is uneven: -2147483648 fits, 2147483648 does not.
        int32_t bFits;
        int32_t iValue;
    } cases[] = {
        {"", 1, 0},
        {"abc", 1, 0},
        {" \t-12x", 1, -12},
        {"+7", 1, 7},
        {"-", 1, 0},
        {"000000000000000000042", 1, 42},
        {"2147483647", 1, 2147483647},
        {"-2147483648", 1, INT32_MIN},
        {"2147483648", 0, 0},
        {"-2147483649", 0, 0},
        {"99999999999", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pchText);
        // No row holds 12345, so finding it afterwards proves that a number that does not fit
        // leaves the output untouched.
        int32_t iValue = 12345;
        EXPECT_EQ(VukoConfig_ParseNumber(c.pchText, &iValue), c.bFits);
        EXPECT_EQ(iValue, c.bFits ? c.iValue : 12345);
    }
    int32_t iValue;
    // Null text is refused with 0, unlike empty text, which gives 1 and the value 0.
    EXPECT_EQ(VukoConfig_ParseNumber(nullptr, &iValue), 0);
}

} // namespace
