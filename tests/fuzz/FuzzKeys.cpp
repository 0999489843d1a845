/* The key-list services driven by a byte sequence of operations and
 * checked after each one against a plain model: a vector of pairs in the
 * order they were added, with ASCII-caseless key comparison. The block is
 * also read back entry by entry, so a wrong size or a moved entry shows. */
#include <stdint.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "VukoKeys.h"
#include "VukoMemory.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Adds the step number to the message, so that the failing operation can be found by counting
// through the input; -1 stands for the check after the last one. FuzzFail must not return: callers
// use a pointer right after testing it here.
[[noreturn]] void Fail(const char *pchWhat, int iStep)
{
    FuzzFail("fuzz_keys", (std::string(pchWhat) + " (operation " + std::to_string(iStep) + ")").c_str());
}

// Folds only A to Z, whatever the locale; digits, separators and bytes above 127 stay as they are.
char Lower(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; }

// Lengths are compared first, so the loop can index both strings. "aB" equals "Ab", but "/" and
// "\" remain different characters.
bool SameKey(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

// The size test keeps a key shorter than the prefix from matching. An empty prefix matches every
// key, so operation 4 with an empty text must empty the list.
bool StartsWith(const std::string &strKey, const std::string &strPrefix)
{
    return strKey.size() >= strPrefix.size() && SameKey(strKey.substr(0, strPrefix.size()), strPrefix);
}

/* Position in the model of the index-th occurrence, -1 when none. */
long Occurrence(const Pairs &model, const std::string &strKey, int32_t iIndex)
{
    // Counts matching keys only, because the increment runs after SameKey has held. With the keys
    // "a", "b", "A", index 1 of "a" gives position 2. A negative index is never reached and gives
    // -1.
    int32_t iSeen = 0;
    for (size_t i = 0; i < model.size(); i++)
        if (SameKey(model[i].first, strKey) && iSeen++ == iIndex)
            return static_cast<long>(i);
    return -1;
}

// Copies the bytes instead of casting the pointer: sizes follow texts of any length, so they may
// lie at unaligned offsets.
int32_t Int32At(const uint8_t *pb)
{
    int32_t i;
    memcpy(&i, pb, sizeof(i));
    return i;
}

// Holds the list to its exact layout: a 4-byte total, then for each pair the key and the value,
// each as a 4-byte size that counts the NUL, followed by the text. A list without entries must be
// a NULL pointer, not a block holding only the total.
void CheckBlock(const VukoKeyList *pList, const Pairs &model, int iStep)
{
    if (model.empty()) {
        if (pList)
            Fail("an empty list keeps a block", iStep);
        return;
    }
    if (!pList)
        Fail("entries lost: the list is NULL", iStep);
    const auto *pb = reinterpret_cast<const uint8_t *>(pList);
    // One pair "ab" and "x" gives 4 + 8 + 3 + 2 = 17 bytes: the total, two size fields and both
    // texts with their NULs.
    int64_t i64Expected = 4;
    for (const auto &pair : model)
        i64Expected += 8 + static_cast<int64_t>(pair.first.size()) + 1 + pair.second.size() + 1;
    if (pList->iTotalSize != i64Expected)
        Fail("the block's total size is wrong", iStep);
    int32_t iOffset = 4;
    for (const auto &pair : model) {
        for (const std::string *pstr : {&pair.first, &pair.second}) {
            const int32_t cb = Int32At(pb + iOffset);
            // The size is compared before the text, so memcmp and the step to the next entry use
            // only lengths that the model confirms. A damaged size cannot lead the walk out of the
            // block.
            if (cb != static_cast<int32_t>(pstr->size()) + 1 ||
                memcmp(pb + iOffset + 4, pstr->c_str(), static_cast<size_t>(cb)) != 0)
                Fail("an entry differs from the model", iStep);
            iOffset += 4 + cb;
        }
    }
}

/* Reads operations from the input. Keys and values come from a small
 * alphabet with both letter cases and both separators, so that equal keys,
 * prefixes and subkeys are frequent. */
class Reader {
public:
    Reader(const uint8_t *pb, size_t cb) : m_pb(pb), m_cb(cb) {}
    bool More() const { return m_i < m_cb; }
    // Gives 0 once the input is used up, so an operation cut off in the middle still runs, with
    // empty texts and zero arguments.
    uint8_t Byte() { return m_i < m_cb ? m_pb[m_i++] : 0; }
    std::string Text()
    {
        static const char achAlphabet[] = "aAbB/\\xX";
        // At most five characters, so a value with its NUL takes at most 6 bytes and can fit the 7
        // bytes that GetKey is offered at most.
        const size_t cch = Byte() % 6;
        std::string str;
        // The subtraction leaves out the NUL, giving 8 characters to choose from. Their order is
        // part of the input encoding: the seeds hold indexes into it.
        for (size_t i = 0; i < cch; i++)
            str += achAlphabet[Byte() % (sizeof(achAlphabet) - 1)];
        return str;
    }

private:
    const uint8_t *m_pb;
    size_t m_cb;
    size_t m_i = 0;
};

void Expect(bool bHolds, const char *pchWhat, int iStep)
{
    if (!bHolds)
        Fail(pchWhat, iStep);
}

void RunOperation(Reader &In, VukoKeyList *&pList, Pairs &model, int iStep)
{
    const uint8_t bOp = In.Byte();
    /* One operation in 16 passes NULL for the list pointer. */
    VukoKeyList **ppList = (bOp & 0xf0) == 0xf0 ? nullptr : &pList;
    // The remainder of the whole byte picks the operation, also when the high bits ask for NULL:
    // 0xff is 255, and 255 % 7 = 3 is a DeleteKey with a NULL list pointer.
    switch (bOp % 7) {
    case 0: {
        // The key is read before the value, because declarators are evaluated in order. As
        // arguments of one call the two reads would have no fixed order.
        const std::string strKey = In.Text(), strValue = In.Text();
        const int32_t rc = AddKey(ppList, strKey.c_str(), strValue.c_str());
        Expect(rc == (ppList ? VUKO_NO_ERROR : VUKO_ERROR_INVALIDPARAMETER), "AddKey result", iStep);
        // Equal keys are added again, not replaced. After a refused call the model stays as it
        // was, and CheckBlock then finds any change to the list.
        if (ppList)
            model.emplace_back(strKey, strValue);
        break;
    }
    case 1: {
        const std::string strKey = In.Text();
        // The signed cast gives indexes from -3 to 3: byte 0xff is -1, and -1 % 4 stays -1.
        // Negative ones test the argument check.
        const int32_t iIndex = static_cast<int8_t>(In.Byte()) % 4;
        int32_t iSize = -1;
        const int32_t rc = GetKeySize(ppList, strKey.c_str(), iIndex, &iSize);
        const long lAt = Occurrence(model, strKey, iIndex);
        // A bad argument takes precedence over a missing key, so this case comes before the lookup
        // result is considered.
        if (!ppList || iIndex < 0)
            Expect(rc == VUKO_ERROR_INVALIDPARAMETER, "GetKeySize with a bad argument", iStep);
        else if (lAt < 0)
            Expect(rc == VUKO_ERROR_KEYNOTFOUND, "GetKeySize of a missing key", iStep);
        else
            Expect(rc == VUKO_NO_ERROR &&
                       iSize == static_cast<int32_t>(model[lAt].second.size()) + 1,
                   "GetKeySize of a present key", iStep);
        break;
    }
    case 2: {
        const std::string strKey = In.Text();
        const int32_t iIndex = static_cast<int8_t>(In.Byte()) % 4;
        // From 0 to 7, one less than the array, so at least one '#' is left behind the stated size
        // to show an overrun.
        const int32_t iBuffer = In.Byte() % 8;
        char achBuffer[8];
        memset(achBuffer, '#', sizeof(achBuffer));
        const int32_t rc = GetKey(ppList, strKey.c_str(), iIndex, achBuffer, iBuffer);
        const long lAt = Occurrence(model, strKey, iIndex);
        if (!ppList || iIndex < 0) {
            Expect(rc == VUKO_ERROR_INVALIDPARAMETER, "GetKey with a bad argument", iStep);
        } else if (lAt < 0) {
            Expect(rc == VUKO_ERROR_KEYNOTFOUND, "GetKey of a missing key", iStep);
        } else {
            const std::string &strValue = model[lAt].second;
            const int32_t cbValue = static_cast<int32_t>(strValue.size()) + 1;
            // The NUL must fit as well: the value "aB" needs 3 bytes, so 2 is too small and 3 is
            // enough.
            if (iBuffer < cbValue)
                Expect(rc == VUKO_ERROR_BUFFERTOOSMALL, "GetKey into a small buffer", iStep);
            else
                Expect(rc == VUKO_NO_ERROR && memcmp(achBuffer, strValue.c_str(), cbValue) == 0,
                       "GetKey of a present key", iStep);
        }
        // Runs after every outcome, so refused calls must leave these bytes alone too.
        for (size_t i = static_cast<size_t>(iBuffer); i < sizeof(achBuffer); i++)
            Expect(achBuffer[i] == '#', "GetKey wrote past the buffer", iStep);
        break;
    }
    case 3: {
        const std::string strKey = In.Text();
        const int32_t iIndex = static_cast<int8_t>(In.Byte()) % 4;
        const int32_t rc = VukoHelper_DeleteKey(ppList, strKey.c_str(), iIndex);
        const long lAt = Occurrence(model, strKey, iIndex);
        if (!ppList || iIndex < 0) {
            Expect(rc == VUKO_ERROR_INVALIDPARAMETER, "DeleteKey with a bad argument", iStep);
        } else if (lAt < 0) {
            Expect(rc == VUKO_ERROR_KEYNOTFOUND, "DeleteKey of a missing key", iStep);
        } else {
            // Only the chosen occurrence goes; later ones with the same key move down by one
            // index.
            Expect(rc == VUKO_NO_ERROR, "DeleteKey of a present key", iStep);
            model.erase(model.begin() + lAt);
        }
        break;
    }
    case 4: {
        const std::string strPrefix = In.Text();
        const int32_t rc = VukoHelper_DeleteKeysStartingWith(ppList, strPrefix.c_str());
        Expect(rc == (ppList ? VUKO_NO_ERROR : VUKO_ERROR_INVALIDPARAMETER),
               "DeleteKeysStartingWith result", iStep);
        if (ppList)
            std::erase_if(model, [&](const auto &pair) { return StartsWith(pair.first, strPrefix); });
        break;
    }
    case 5: {
        const std::string strKey = In.Text();
        const int32_t rc = VukoHelper_DeleteKeysAndSubkeys(ppList, strKey.c_str());
        Expect(rc == (ppList ? VUKO_NO_ERROR : VUKO_ERROR_INVALIDPARAMETER),
               "DeleteKeysAndSubkeys result", iStep);
        // Deleting "b" takes "b", "b/a" and "B\x" but leaves "bx", since a subkey needs a
        // separator right after the key. An empty key takes empty keys and those that begin with a
        // separator.
        if (ppList)
            std::erase_if(model, [&](const auto &pair) {
                return SameKey(pair.first, strKey) || StartsWith(pair.first, strKey + "\\") ||
                       StartsWith(pair.first, strKey + "/");
            });
        break;
    }
    // Only remainder 6 arrives here. The cleared model makes CheckBlock demand a NULL list
    // afterwards.
    default: {
        const int32_t rc = DeleteAllKeys(ppList);
        Expect(rc == (ppList ? VUKO_NO_ERROR : VUKO_ERROR_INVALIDPARAMETER), "DeleteAllKeys result",
               iStep);
        if (ppList)
            model.clear();
        break;
    }
    }
}

} // namespace

// libFuzzer and the replay program call this once before the first input, so the memory services
// are ready before any list is built.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    VukoMemory_Initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    Reader In(pbData, cbData);
    VukoKeyList *pList = nullptr;
    Pairs model;
    // Each step checks the whole list again, so the limit of 256 keeps long inputs from taking
    // quadratic time.
    for (int iStep = 0; In.More() && iStep < 256; iStep++) {
        RunOperation(In, pList, model, iStep);
        CheckBlock(pList, model, iStep);
    }
    // The list is freed before the total is read. No VukoMemory block may outlive an input, or the
    // next line reports it as a leak.
    DeleteAllKeys(&pList);
    if (VukoMemory_QueryCurrentTotal() != 0)
        Fail("memory left allocated after DeleteAllKeys", -1);
    return 0;
}
