/*
 * Tests the key list, a single memory block with its total size in front and key and value entries
 * behind, through the functions that add, find and delete entries. Entries walks the block by its
 * layout alone, while Get goes through GetKeySize and GetKey, so storage and lookup are checked
 * independently. The functions take the address of the fixture's pKeys because they make the block
 * with the first key and set the pointer to null when the last one goes. The allocator's running
 * total is compared with the block size to find leaks, so the allocator has to be started first
 * and the list emptied before the final check.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "VukoKeys.h"
#include "VukoMemory.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

int32_t Int32At(const char *pch)
{
    // Strings of any length stand between the sizes, so a size may lie at an odd address; memcpy
    // reads it there, a plain int32_t access might not.
    int32_t i;
    memcpy(&i, pch, sizeof(i));
    return i;
}

/* Reads a block as the layout defines it, checking every size on the way. */
Pairs Entries(const VukoKeyList *pKeyList)
{
    Pairs pairs;
    // A null pointer is the empty list, not an error.
    if (!pKeyList)
        return pairs;
    const char *pch = reinterpret_cast<const char *>(pKeyList);
    int32_t iTotal = Int32At(pch);
    // The total counts its own 4 bytes. For "FourCC" and "RAW" the offset goes from 4 to 15 after
    // the key and to 23, the total, after the value.
    int32_t iOffset = 4;
    while (iOffset < iTotal) {
        int32_t cbKey = Int32At(pch + iOffset);
        std::string strKey(pch + iOffset + 4);
        // The stored size includes the ending zero: 7 for "FourCC".
        EXPECT_EQ((int32_t)strKey.size() + 1, cbKey);
        iOffset += 4 + cbKey;
        int32_t cbValue = Int32At(pch + iOffset);
        std::string strValue(pch + iOffset + 4);
        EXPECT_EQ((int32_t)strValue.size() + 1, cbValue);
        iOffset += 4 + cbValue;
        pairs.emplace_back(strKey, strValue);
    }
    // The loop also ends when an entry runs past the total; only equality shows that the last one
    // ends exactly there.
    EXPECT_EQ(iOffset, iTotal);
    return pairs;
}

class KeysTest : public testing::Test {
protected:
    VukoKeyList *pKeys = nullptr;

    void SetUp() override { ASSERT_EQ(VukoMemory_Initialize(), 1); }
    void TearDown() override
    {
        // Has to come before the total is read, and works for tests that end with an empty list
        // too.
        DeleteAllKeys(&pKeys);
        EXPECT_EQ(VukoMemory_QueryCurrentTotal(), 0);
        VukoMemory_Uninitialize();
    }

    void Add(const Pairs &pairs)
    {
        // A failed ASSERT leaves only this helper; the calling test goes on.
        for (const auto &pair : pairs)
            ASSERT_EQ(AddKey(&pKeys, pair.first.c_str(), pair.second.c_str()), VUKO_NO_ERROR);
    }

    std::string Get(const char *pchKey, int32_t iIndex)
    {
        int32_t iSize = 0;
        if (GetKeySize(&pKeys, pchKey, iIndex, &iSize) != VUKO_NO_ERROR)
            return "<none>";
        // iSize includes the ending zero, so an empty value needs 1 byte. The '?' filling makes a
        // zero that was not written show up, and pop_back takes it off again.
        std::string str(iSize, '?');
        EXPECT_EQ(GetKey(&pKeys, pchKey, iIndex, str.data(), iSize), VUKO_NO_ERROR);
        EXPECT_EQ(str.back(), '\0');
        str.pop_back();
        return str;
    }
};

TEST_F(KeysTest, FirstKeyMakesAHeaderAndOneEntry)
{
    ASSERT_EQ(AddKey(&pKeys, "FourCC", "RAW"), VUKO_NO_ERROR);
    ASSERT_NE(pKeys, nullptr);
    // 4 for the total, 4 + 7 for the key and 4 + 4 for the value.
    EXPECT_EQ(pKeys->iTotalSize, 23);
    // The allocator counts the block's own size, with no spare room for later keys.
    EXPECT_EQ(VukoMemory_QueryCurrentTotal(), 23);
    EXPECT_EQ(Entries(pKeys), (Pairs{{"FourCC", "RAW"}}));
}

TEST_F(KeysTest, KeysAreFoundWithoutRegardToAsciiCase)
{
    Add({{"FourCC", "RAW"}});
    int32_t iSize = 0;
    EXPECT_EQ(GetKeySize(&pKeys, "fourcc", 0, &iSize), VUKO_NO_ERROR);
    EXPECT_EQ(iSize, 4);
    char ach[4];
    // Three bytes would hold the letters but not the ending zero, so the call is refused.
    EXPECT_EQ(GetKey(&pKeys, "FOURCC", 0, ach, 3), VUKO_ERROR_BUFFERTOOSMALL);
    EXPECT_EQ(GetKey(&pKeys, "FOURCC", 0, ach, 4), VUKO_NO_ERROR);
    EXPECT_STREQ(ach, "RAW");
    // The whole key must match: neither a shorter nor a longer name finds it.
    EXPECT_EQ(GetKeySize(&pKeys, "FourC", 0, &iSize), VUKO_ERROR_KEYNOTFOUND);
    EXPECT_EQ(GetKeySize(&pKeys, "FourCCX", 0, &iSize), VUKO_ERROR_KEYNOTFOUND);
}

TEST_F(KeysTest, OnlyAsciiLettersIgnoreCase)
{
    Add({{"\xc3\x84rtist", "upper umlaut"}}); /* "Ärtist" in UTF-8 */
    // The second bytes, 84 and a4, differ by 20 hex, just as an ASCII capital does from its small
    // letter. Folding case by that bit alone would wrongly match here.
    EXPECT_EQ(Get("\xc3\xa4rtist", 0), "<none>");
    EXPECT_EQ(Get("\xc3\x84RTIST", 0), "upper umlaut");
}

TEST_F(KeysTest, OccurrencesCountInBlockOrder)
{
    // Adding a key that exists appends another entry and keeps its spelling. The index counts
    // matching entries from 0, so "comment" in between does not shift "second" from 1. An empty
    // key with an empty value is a valid entry.
    Add({{"artist", "first"}, {"comment", "c"}, {"ARTIST", "second"}, {"", ""}});
    EXPECT_EQ(Get("artist", 0), "first");
    EXPECT_EQ(Get("artist", 1), "second");
    EXPECT_EQ(Get("artist", 2), "<none>");
    EXPECT_EQ(Get("", 0), "");
    EXPECT_EQ(Entries(pKeys),
              (Pairs{{"artist", "first"}, {"comment", "c"}, {"ARTIST", "second"}, {"", ""}}));
}

TEST_F(KeysTest, DeletingAnOccurrenceKeepsTheOthersInOrder)
{
    Add({{"artist", "first"}, {"comment", "c"}, {"artist", "second"}, {"title", "t"}});
    EXPECT_EQ(VukoHelper_DeleteKey(&pKeys, "Artist", 1), VUKO_NO_ERROR);
    EXPECT_EQ(Entries(pKeys), (Pairs{{"artist", "first"}, {"comment", "c"}, {"title", "t"}}));
    // The three remaining entries take 21, 18 and 16 bytes, 59 with the total; the 22 bytes of the
    // deleted one are given back.
    EXPECT_EQ(pKeys->iTotalSize, 4 + (4 + 7 + 4 + 6) + (4 + 8 + 4 + 2) + (4 + 6 + 4 + 2));
    EXPECT_EQ(VukoMemory_QueryCurrentTotal(), pKeys->iTotalSize);
    // One "artist" is left and it has index 0, so index 1 no longer exists.
    EXPECT_EQ(VukoHelper_DeleteKey(&pKeys, "artist", 1), VUKO_ERROR_KEYNOTFOUND);
    EXPECT_EQ(VukoHelper_DeleteKey(&pKeys, "comment", 0), VUKO_NO_ERROR);
    EXPECT_EQ(Entries(pKeys), (Pairs{{"artist", "first"}, {"title", "t"}}));
}

TEST_F(KeysTest, DeletingTheOnlyKeyFreesTheBlock)
{
    Add({{"FourCC", "RAW"}});
    EXPECT_EQ(VukoHelper_DeleteKey(&pKeys, "fourcc", 0), VUKO_NO_ERROR);
    // No bare header of 4 bytes stays behind.
    EXPECT_EQ(pKeys, nullptr);
    EXPECT_EQ(VukoMemory_QueryCurrentTotal(), 0);
    int32_t iSize;
    EXPECT_EQ(GetKeySize(&pKeys, "FourCC", 0, &iSize), VUKO_ERROR_KEYNOTFOUND);
}

TEST_F(KeysTest, KeysAndSubkeysGoTogether)
{
    Add({{"bitrate", "1"},
         {"comment", "keep"},
         {"Bitrate/nominal bitrate", "2"},
         {"bitrate\\upper", "3"},
         {"bitrates", "keep"},
         {"bitrate/lower bitrate", "4"}});
    // An entry goes if its key is the name itself or the name followed by a slash or backslash,
    // without regard to case. "bitrates" goes on with a letter and stays.
    EXPECT_EQ(VukoHelper_DeleteKeysAndSubkeys(&pKeys, "bitrate"), VUKO_NO_ERROR);
    EXPECT_EQ(Entries(pKeys), (Pairs{{"comment", "keep"}, {"bitrates", "keep"}}));
    EXPECT_EQ(VukoMemory_QueryCurrentTotal(), pKeys->iTotalSize);
}

TEST_F(KeysTest, KeysStartingWithAPrefixGo)
{
    Add({{"bitrate", "1"}, {"bitrate/upper bitrate", "2"}, {"comment", "keep"}, {"BITS", "3"},
         {"bi", "keep"}});
    // Here no separator is needed, so "BITS" goes as well; "bi" is shorter than the prefix and
    // stays.
    EXPECT_EQ(VukoHelper_DeleteKeysStartingWith(&pKeys, "bit"), VUKO_NO_ERROR);
    EXPECT_EQ(Entries(pKeys), (Pairs{{"comment", "keep"}, {"bi", "keep"}}));
}

TEST_F(KeysTest, DeletingEveryEntryByPatternFreesTheBlock)
{
    Add({{"bitrate", "1"}, {"bitrate/nominal bitrate", "2"}});
    EXPECT_EQ(VukoHelper_DeleteKeysAndSubkeys(&pKeys, "BITRATE"), VUKO_NO_ERROR);
    EXPECT_EQ(pKeys, nullptr);
    // Adding after the block was freed starts a new one from the null pointer.
    Add({{"a1", "x"}, {"a2", "y"}});
    EXPECT_EQ(VukoHelper_DeleteKeysStartingWith(&pKeys, "A"), VUKO_NO_ERROR);
    EXPECT_EQ(pKeys, nullptr);
    // Nothing to delete counts as success here, while VukoHelper_DeleteKey reports a missing key.
    EXPECT_EQ(VukoHelper_DeleteKeysStartingWith(&pKeys, "bit"), VUKO_NO_ERROR);
    EXPECT_EQ(VukoHelper_DeleteKeysAndSubkeys(&pKeys, "bit"), VUKO_NO_ERROR);
    EXPECT_EQ(VukoMemory_QueryCurrentTotal(), 0);
}

TEST_F(KeysTest, DeleteAllKeysEmptiesTheList)
{
    Add({{"a", "1"}, {"b", "2"}});
    EXPECT_EQ(DeleteAllKeys(&pKeys), VUKO_NO_ERROR);
    EXPECT_EQ(pKeys, nullptr);
    EXPECT_EQ(VukoMemory_QueryCurrentTotal(), 0);
    EXPECT_EQ(DeleteAllKeys(&pKeys), VUKO_NO_ERROR);
}

TEST_F(KeysTest, BadArgumentsGiveOne)
{
    Add({{"FourCC", "RAW"}});
    int32_t iSize;
    char ach[8];
    // The calls run in row order while the table is built, before the loop compares the results.
    struct Case {
        const char *pchName;
        int32_t iResult;
    } cases[] = {
        {"AddKey list", AddKey(nullptr, "k", "v")},
        {"AddKey key", AddKey(&pKeys, nullptr, "v")},
        {"AddKey value", AddKey(&pKeys, "k", nullptr)},
        {"GetKeySize list", GetKeySize(nullptr, "FourCC", 0, &iSize)},
        {"GetKeySize key", GetKeySize(&pKeys, nullptr, 0, &iSize)},
        {"GetKeySize size", GetKeySize(&pKeys, "FourCC", 0, nullptr)},
        {"GetKeySize index", GetKeySize(&pKeys, "FourCC", -1, &iSize)},
        {"GetKey list", GetKey(nullptr, "FourCC", 0, ach, 8)},
        {"GetKey key", GetKey(&pKeys, nullptr, 0, ach, 8)},
        {"GetKey buffer", GetKey(&pKeys, "FourCC", 0, nullptr, 8)},
        {"GetKey index", GetKey(&pKeys, "FourCC", -1, ach, 8)},
        {"DeleteKey list", VukoHelper_DeleteKey(nullptr, "FourCC", 0)},
        {"DeleteKey key", VukoHelper_DeleteKey(&pKeys, nullptr, 0)},
        {"DeleteKey index", VukoHelper_DeleteKey(&pKeys, "FourCC", -1)},
        {"StartingWith list", VukoHelper_DeleteKeysStartingWith(nullptr, "F")},
        {"StartingWith prefix", VukoHelper_DeleteKeysStartingWith(&pKeys, nullptr)},
        {"Subkeys list", VukoHelper_DeleteKeysAndSubkeys(nullptr, "FourCC")},
        {"Subkeys key", VukoHelper_DeleteKeysAndSubkeys(&pKeys, nullptr)},
        {"DeleteAllKeys list", DeleteAllKeys(nullptr)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.iResult, VUKO_ERROR_INVALIDPARAMETER) << c.pchName;
    // The refused calls must not have changed the list.
    EXPECT_EQ(Entries(pKeys), (Pairs{{"FourCC", "RAW"}}));
}

TEST_F(KeysTest, EmptyListHasNoKeys)
{
    int32_t iSize;
    char ach[8];
    // The list's address is valid and only the block is missing, so the answer is "not found" and
    // not "invalid parameter".
    EXPECT_EQ(GetKeySize(&pKeys, "FourCC", 0, &iSize), VUKO_ERROR_KEYNOTFOUND);
    EXPECT_EQ(GetKey(&pKeys, "FourCC", 0, ach, 8), VUKO_ERROR_KEYNOTFOUND);
    EXPECT_EQ(VukoHelper_DeleteKey(&pKeys, "FourCC", 0), VUKO_ERROR_KEYNOTFOUND);
}

TEST_F(KeysTest, ManyEntriesSurviveGrowingAndShrinking)
{
    Pairs expected;
    // Seven names repeat over 300 entries, with values of 1 to 50 characters, so entries of many
    // sizes are moved about.
    for (int i = 0; i < 300; i++)
        expected.emplace_back("key" + std::to_string(i % 7), std::string(i % 50, 'v') + "#");
    Add(expected);
    EXPECT_EQ(Entries(pKeys), expected);
    // "key3" stands at 3, 10, 17 and so on; index 5 is entry 38, with 38 times 'v' and the '#'.
    EXPECT_EQ(Get("KEY3", 5), expected[3 + 5 * 7].second);
    EXPECT_EQ(VukoHelper_DeleteKeysAndSubkeys(&pKeys, "key3"), VUKO_NO_ERROR);
    // Removes the same 43 entries from the expected list, leaving 257 in their old order.
    std::erase_if(expected, [](const auto &pair) { return pair.first == "key3"; });
    EXPECT_EQ(Entries(pKeys), expected);
    EXPECT_EQ(VukoMemory_QueryCurrentTotal(), pKeys->iTotalSize);
}

} // namespace
