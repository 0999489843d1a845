/* The format key store: all pairs of a list in one accounted block,
 * an int32 total size followed by (int32 k, key, int32 v, value) entries.
 * Entries are unaligned, so their sizes are read and written with memcpy. */
#include "VukoKeys.h"

#include <string.h>

#include "VukoAscii.h"
#include "VukoLog.h"
#include "VukoMemory.h"

namespace {

constexpr int32_t cbHeader = (int32_t)sizeof(int32_t);

char *BlockBytes(VukoKeyList *pKeyList)
{
    return reinterpret_cast<char *>(pKeyList);
}

int32_t ReadInt32(const char *pch)
{
    int32_t iValue;
    memcpy(&iValue, pch, sizeof(iValue));
    return iValue;
}

void WriteInt32(char *pch, int32_t iValue)
{
    memcpy(pch, &iValue, sizeof(iValue));
}

/* One entry inside a block, found by its byte offset. */
struct KeyEntry {
    int32_t iOffset;
    int32_t cbEntry; /* 8 + k + v */
    const char *pchKey;
    const char *pchValue;
    int32_t cbValue; /* v: the value's length + 1 */
};

/* The entry at iOffset; false at the end of the block (or where sizes would
 * reach beyond it). */
bool EntryAt(VukoKeyList *pKeyList, int32_t iOffset, KeyEntry &entry)
{
    int32_t iTotal = pKeyList->iTotalSize;
    if (iOffset > iTotal - 2 * cbHeader)
        return false;
    char *pchBlock = BlockBytes(pKeyList);
    int32_t cbKey = ReadInt32(pchBlock + iOffset);
    if (cbKey < 1 || cbKey > iTotal - iOffset - 2 * cbHeader)
        return false;
    int32_t iValueSizeOffset = iOffset + cbHeader + cbKey;
    int32_t cbValue = ReadInt32(pchBlock + iValueSizeOffset);
    if (cbValue < 1 || cbValue > iTotal - iValueSizeOffset - cbHeader)
        return false;
    entry.iOffset = iOffset;
    entry.cbEntry = 2 * cbHeader + cbKey + cbValue;
    entry.pchKey = pchBlock + iOffset + cbHeader;
    entry.pchValue = pchBlock + iValueSizeOffset + cbHeader;
    entry.cbValue = cbValue;
    return true;
}

/* The iIndex-th entry (from 0) whose key equals pchKey. */
bool FindOccurrence(VukoKeyList *pKeyList, const char *pchKey, int32_t iIndex, KeyEntry &entry)
{
    if (!pKeyList)
        return false;
    for (int32_t iOffset = cbHeader; EntryAt(pKeyList, iOffset, entry); iOffset += entry.cbEntry)
        if (VukoAsciiEqualNoCase(entry.pchKey, pchKey) && iIndex-- == 0)
            return true;
    return false;
}

/* Removes one entry; frees the block when it held the last one. The
 * service's name goes into the warning when the block cannot shrink. */
void RemoveEntry(VukoKeyList **ppKeyList, const KeyEntry &entry, const char *pchService)
{
    VukoKeyList *pKeyList = *ppKeyList;
    char *pchBlock = BlockBytes(pKeyList);
    int32_t iEntryEnd = entry.iOffset + entry.cbEntry;
    memmove(pchBlock + entry.iOffset, pchBlock + iEntryEnd, pKeyList->iTotalSize - iEntryEnd);
    pKeyList->iTotalSize -= entry.cbEntry;
    if (pKeyList->iTotalSize <= cbHeader) {
        VukoFree(pKeyList);
        *ppKeyList = nullptr;
        return;
    }
    void *pShrunk = VukoRealloc(pKeyList, pKeyList->iTotalSize);
    if (pShrunk)
        *ppKeyList = static_cast<VukoKeyList *>(pShrunk);
    else
        VukoLog("[%s] : Warning, could not shrink memory array!\n", pchService);
}

/* Deletes every entry whose key passes the test, continuing with the entry
 * that takes a deleted one's place. */
template <typename Test>
void RemoveEntriesWhere(VukoKeyList **ppKeyList, const char *pchService, Test test)
{
    KeyEntry entry;
    int32_t iOffset = cbHeader;
    while (*ppKeyList && EntryAt(*ppKeyList, iOffset, entry)) {
        if (test(entry.pchKey))
            RemoveEntry(ppKeyList, entry, pchService);
        else
            iOffset += entry.cbEntry;
    }
}

} // namespace

int32_t AddKey(VukoKeyList **ppKeyList, const char *pchKey, const char *pchValue)
{
    if (!ppKeyList || !pchKey || !pchValue)
        return VUKO_ERROR_INVALIDPARAMETER;
    size_t cchKey = strlen(pchKey);
    size_t cchValue = strlen(pchValue);
    int32_t iOldTotal = *ppKeyList ? (*ppKeyList)->iTotalSize : cbHeader;
    /* The total is an int32 in the block. */
    if (cchKey + cchValue + 10 > (size_t)(INT32_MAX - iOldTotal))
        return VUKO_ERROR_NOTENOUGHMEMORY;
    int32_t iNewTotal = iOldTotal + (int32_t)(cchKey + cchValue + 10);
    char *pchBlock = static_cast<char *>(*ppKeyList ? VukoRealloc(*ppKeyList, iNewTotal)
                                                     : VukoMalloc(iNewTotal));
    if (!pchBlock)
        return VUKO_ERROR_NOTENOUGHMEMORY;
    char *pch = pchBlock + iOldTotal;
    WriteInt32(pch, (int32_t)cchKey + 1);
    memcpy(pch + cbHeader, pchKey, cchKey + 1);
    pch += cbHeader + cchKey + 1;
    WriteInt32(pch, (int32_t)cchValue + 1);
    memcpy(pch + cbHeader, pchValue, cchValue + 1);
    WriteInt32(pchBlock, iNewTotal);
    *ppKeyList = reinterpret_cast<VukoKeyList *>(pchBlock);
    return VUKO_NO_ERROR;
}

int32_t GetKeySize(VukoKeyList **ppKeyList, const char *pchKey, int32_t iIndex, int32_t *piSize)
{
    if (!ppKeyList || !pchKey || !piSize || iIndex < 0)
        return VUKO_ERROR_INVALIDPARAMETER;
    KeyEntry entry;
    if (!FindOccurrence(*ppKeyList, pchKey, iIndex, entry))
        return VUKO_ERROR_KEYNOTFOUND;
    *piSize = entry.cbValue;
    return VUKO_NO_ERROR;
}

int32_t GetKey(VukoKeyList **ppKeyList, const char *pchKey, int32_t iIndex, char *pchBuffer,
               int32_t iBufferSize)
{
    if (!ppKeyList || !pchKey || !pchBuffer || iIndex < 0)
        return VUKO_ERROR_INVALIDPARAMETER;
    KeyEntry entry;
    if (!FindOccurrence(*ppKeyList, pchKey, iIndex, entry))
        return VUKO_ERROR_KEYNOTFOUND;
    if (iBufferSize < entry.cbValue)
        return VUKO_ERROR_BUFFERTOOSMALL;
    memcpy(pchBuffer, entry.pchValue, entry.cbValue);
    return VUKO_NO_ERROR;
}

int32_t VukoHelper_DeleteKey(VukoKeyList **ppKeyList, const char *pchKey, int32_t iIndex)
{
    if (!ppKeyList || !pchKey || iIndex < 0)
        return VUKO_ERROR_INVALIDPARAMETER;
    KeyEntry entry;
    if (!FindOccurrence(*ppKeyList, pchKey, iIndex, entry))
        return VUKO_ERROR_KEYNOTFOUND;
    RemoveEntry(ppKeyList, entry, "VukoHelper_DeleteKey");
    return VUKO_NO_ERROR;
}

int32_t VukoHelper_DeleteKeysStartingWith(VukoKeyList **ppKeyList, const char *pchPrefix)
{
    if (!ppKeyList || !pchPrefix)
        return VUKO_ERROR_INVALIDPARAMETER;
    RemoveEntriesWhere(ppKeyList, "VukoHelper_DeleteKeysStartingWith",
                       [pchPrefix](const char *pchEntryKey) {
                           return VukoAsciiStartsWithNoCase(pchEntryKey, pchPrefix) != 0;
                       });
    return VUKO_NO_ERROR;
}

int32_t VukoHelper_DeleteKeysAndSubkeys(VukoKeyList **ppKeyList, const char *pchKey)
{
    if (!ppKeyList || !pchKey)
        return VUKO_ERROR_INVALIDPARAMETER;
    size_t cchKey = strlen(pchKey);
    /* The key itself, or the key followed by a "\" or "/" separator. */
    RemoveEntriesWhere(ppKeyList, "VukoHelper_DeleteKeysAndSubkeys",
                       [pchKey, cchKey](const char *pchEntryKey) {
                           if (!VukoAsciiStartsWithNoCase(pchEntryKey, pchKey))
                               return false;
                           char chNext = pchEntryKey[cchKey];
                           return chNext == '\0' || chNext == '\\' || chNext == '/';
                       });
    return VUKO_NO_ERROR;
}

int32_t DeleteAllKeys(VukoKeyList **ppKeyList)
{
    if (!ppKeyList)
        return VUKO_ERROR_INVALIDPARAMETER;
    if (*ppKeyList)
        VukoFree(*ppKeyList);
    *ppKeyList = nullptr;
    return VUKO_NO_ERROR;
}
