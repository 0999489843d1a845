/*
 * Loads a processor plugin library and runs it against the real engine, with the sample services
 * routed through functions that record each call and can make a chosen one fall short.
 * SpyHelpersTable saves the engine's table in g_RealHelpers and returns an altered copy; a plugin
 * initialised with that copy reaches the spies, which log to g_Spy and forward to the saved table.
 * EngineTest::SetUp resets g_Spy and the recorded messages before each test. The channel and
 * selection helpers call the engine directly, so preparing or inspecting a channel leaves no trace
 * in the spy's records.
 */
#include "ProcessorHarness.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "VukoBlockService.h"
#include "VukoChannelSets.h"
#include "VukoHelpers.h"
#include "VukoMemory.h"
#include "VukoPM.h"
#include "VukoPlatform.h"
#include "VukoScreenHooks.h"
#include "VukoSelection.h"
#include "VukoServicesTable.h"

ServiceSpy g_Spy;

namespace {

// The engine's own functions, which the spies forward to. It is filled by SpyHelpersTable, so that
// has to run before any spy is called.
VukoPluginHelpers g_RealHelpers;

/* Runs the real service on the first i64Deliver samples when the fault is
 * due, else on all of them. */
std::mutex g_mtxSpy;

// A position fault takes precedence: once i64AtPos is 0 or more, iCall is ignored. It is due for
// every call whose half-open range covers the position, so a retry of the same block fails again.
// For i64Pos 64 and i64Count 64, positions 64 to 127 match and 128 does not. A counted fault is
// due exactly once, when nCalls equals iCall.
bool FaultDue(const ServiceFault &fault, size_t nCalls, VukoChannel *pChannel, int64_t i64Pos,
              int64_t i64Count)
{
    if (fault.i64AtPos >= 0)
        return i64Pos <= fault.i64AtPos && fault.i64AtPos < i64Pos + i64Count &&
               (!fault.pAtChannel || fault.pAtChannel == pChannel);
    return fault.iCall > 0 && nCalls == static_cast<size_t>(fault.iCall);
}

/* Records the call and tells whether its fault is due (and the fault, its
 * i64Deliver counted from i64Pos). */
bool RecordCall(std::vector<ServiceCall> &aCalls, const ServiceFault &fault, VukoChannel *pChannel,
                int64_t i64Pos, int64_t i64Count, ServiceFault *pFault)
{
    // Appending and reading the size happen under one lock, so that calls from several workers
    // each get their own number.
    std::lock_guard<std::mutex> lk(g_mtxSpy);
    aCalls.push_back({i64Pos, i64Count});
    *pFault = fault;
    // Turns a length counted from i64AtPos into one counted from the start of the call. With
    // i64AtPos 100, i64Deliver 10 and a call at 64, it becomes 46, which ends the delivery at
    // position 109. Only the caller's copy changes; g_Spy keeps the fault as the test set it.
    if (fault.i64AtPos >= 0)
        pFault->i64Deliver += fault.i64AtPos - i64Pos;
    return FaultDue(fault, aCalls.size(), pChannel, i64Pos, i64Count);
}

int32_t SpyRead(VukoChannel *pChannel, int64_t i64Pos, int64_t i64Count, VukoSample *pBuffer,
                int64_t *pi64Read)
{
    ServiceFault fault;
    if (!RecordCall(g_Spy.reads, g_Spy.readFault, pChannel, i64Pos, i64Count, &fault))
        return g_RealHelpers.ReadSamples(pChannel, i64Pos, i64Count, pBuffer, pi64Read);
    // The delivery may reach past the end of this call, so it is cut to the requested count to
    // stay inside the buffer.
    int64_t i64Deliver = std::min(fault.i64Deliver, i64Count);
    int64_t i64Read = 0;
    if (i64Deliver > 0)
        g_RealHelpers.ReadSamples(pChannel, i64Pos, i64Deliver, pBuffer, &i64Read);
    // Zeroes what was not read, so the buffer's contents are defined after a short read. The start
    // is the count the real service reported, not the count asked of it.
    std::fill(pBuffer + i64Read, pBuffer + i64Count, 0);
    *pi64Read = i64Read;
    return fault.iResult;
}

int32_t SpyWrite(VukoChannel *pChannel, int64_t i64Pos, int64_t i64Count, VukoSample *pBuffer,
                 int64_t *pi64Written)
{
    ServiceFault fault;
    if (!RecordCall(g_Spy.writes, g_Spy.writeFault, pChannel, i64Pos, i64Count, &fault))
        return g_RealHelpers.WriteSamples(pChannel, i64Pos, i64Count, pBuffer, pi64Written);
    *pi64Written = 0;
    int64_t i64Deliver = std::min(fault.i64Deliver, i64Count);
    // With nothing to deliver the real service is not called at all, and the written count stays
    // at the 0 set above.
    if (i64Deliver > 0)
        g_RealHelpers.WriteSamples(pChannel, i64Pos, i64Deliver, pBuffer, pi64Written);
    return fault.iResult;
}

int32_t SpyInsert(VukoChannel *pChannel, int64_t i64Pos, int64_t i64Count, VukoSample *pBuffer,
                  int64_t *pi64Inserted)
{
    // Runs before the call is recorded and before g_mtxSpy is taken, so a callback that waits here
    // does not block the other spies.
    if (g_Spy.pfnBeforeInsert)
        g_Spy.pfnBeforeInsert();
    ServiceFault fault;
    if (!RecordCall(g_Spy.inserts, g_Spy.insertFault, pChannel, i64Pos, i64Count, &fault))
        return g_RealHelpers.InsertSamples(pChannel, i64Pos, i64Count, pBuffer, pi64Inserted);
    *pi64Inserted = 0;
    // A failed insert is all or nothing: i64Deliver has no effect here, unlike in the read, write
    // and delete spies.
    return fault.iResult;
}

int32_t SpyDelete(VukoChannel *pChannel, int64_t i64Pos, int64_t i64Count, int64_t *pi64Deleted)
{
    ServiceFault fault;
    if (!RecordCall(g_Spy.deletes, g_Spy.deleteFault, pChannel, i64Pos, i64Count, &fault))
        return g_RealHelpers.DeleteSamples(pChannel, i64Pos, i64Count, pi64Deleted);
    *pi64Deleted = 0;
    // A due fault can leave a partial deletion: the first i64Deliver samples really go, and the
    // count of them is reported along with iResult.
    int64_t i64Deliver = std::min(fault.i64Deliver, i64Count);
    if (i64Deliver > 0)
        g_RealHelpers.DeleteSamples(pChannel, i64Pos, i64Deliver, pi64Deleted);
    return fault.iResult;
}

/* The plugin's transform with its context, its blocks recorded. */
struct SpiedTransform {
    PFNVUKOBLOCKTRANSFORM pfnTransform;
    void *pContext;
};

int32_t SpyTransform(void *pContext, int32_t iJob, int64_t i64Pos, VukoSample *pSamples,
                     int64_t i64Count)
{
    {
        // The lock covers only the record. The plugin's transform runs outside it, so blocks can
        // still be worked on at the same time.
        std::lock_guard<std::mutex> lk(g_mtxSpy);
        g_Spy.transforms.push_back({i64Pos, i64Count});
    }
    const auto *pSpied = static_cast<const SpiedTransform *>(pContext);
    return pSpied->pfnTransform(pSpied->pContext, iJob, i64Pos, pSamples, i64Count);
}

int32_t SpyProcessBlocks(const VukoBlockJob *pJobs, int32_t iJobs, int64_t i64BlockSamples,
                         int32_t iFlags, PFNVUKOBLOCKTRANSFORM pfnTransform, void *pContext,
                         VukoBlockFailure *pFailure)
{
    // Lives on this stack frame, so the pointer handed to the block run is valid only until this
    // function returns.
    SpiedTransform Spied{pfnTransform, pContext};
    // The block work gets the spied read, write and insert, so its own calls are recorded and can
    // fail too. A null transform is passed on as null, since wrapping it would make SpyTransform
    // call a null pointer.
    return VukoBlocks_Run({SpyRead, SpyWrite, SpyInsert}, g_Spy.iBlockThreads, pJobs, iJobs,
                          g_Spy.i64BlockSamples > 0 ? g_Spy.i64BlockSamples : i64BlockSamples, iFlags,
                          pfnTransform ? SpyTransform : nullptr, &Spied, pFailure);
}

std::mutex g_mtxMessages;
std::vector<ShownMessage> g_aMessages;

int32_t RecordMessageBox(HWND, const char *pchText, const char *pchCaption, uint32_t)
{
    std::lock_guard<std::mutex> lk(g_mtxMessages);
    // Null texts become empty strings, because a std::string cannot be built from a null pointer.
    g_aMessages.push_back({pchCaption ? pchCaption : "", pchText ? pchText : ""});
    return VUKO_MBID_OK;
}

std::filesystem::path g_pathConfig;

} // namespace

VukoPluginHelpers SpyHelpersTable()
{
    // The real table is filled first and the spies are put only into the copy. Were they written
    // to g_RealHelpers, each spy would forward to itself without end.
    VukoHelpers_FillHelpersTable(&g_RealHelpers);
    VukoPluginHelpers helpers = g_RealHelpers;
    helpers.ReadSamples = SpyRead;
    helpers.WriteSamples = SpyWrite;
    helpers.InsertSamples = SpyInsert;
    helpers.DeleteSamples = SpyDelete;
    helpers.ProcessBlocks = SpyProcessBlocks;
    return helpers;
}

void RecordMessageBoxes()
{
    // Drops messages left over from earlier, so the next TakeMessages returns only those shown
    // from here on.
    TakeMessages();
    VukoSetMessageBoxHook(RecordMessageBox);
}

std::vector<ShownMessage> TakeMessages()
{
    std::lock_guard<std::mutex> lk(g_mtxMessages);
    std::vector<ShownMessage> aMessages;
    // The swap empties the shared list while the lock is held, so each message is handed out once.
    aMessages.swap(g_aMessages);
    return aMessages;
}

// Lets GoogleTest print readable entries when a comparison of menus fails.
std::ostream &operator<<(std::ostream &os, const MenuEntry &entry)
{
    return os << "{\"" << entry.strText << "\", " << entry.iEntryID << ", " << entry.iEntryStyle
              << "}";
}

/* ---- plugins --------------------------------------------------------------- */

ProcessorPlugin::ProcessorPlugin(const char *pchLibrary)
{
    // Each failing step stores its reason in m_strError and returns with m_bLoaded still false, so
    // a test checks Loaded() before it uses the descriptor.
    std::string strPath = std::string(VUKO_PLUGIN_DIR) + "/" + pchLibrary + ".so";
    char achError[512] = "";
    if (VukoLoadModule(strPath.c_str(), &m_hmod, achError, sizeof(achError)) != VUKO_NO_ERROR) {
        m_strError = strPath + ": " + achError;
        return;
    }
    void *pfn = nullptr;
    if (VukoQueryProcAddr(m_hmod, VUKO_PLUGIN_ENTRY_NAME, &pfn) != VUKO_NO_ERROR || !pfn) {
        m_strError = "no " VUKO_PLUGIN_ENTRY_NAME;
        return;
    }
    m_fnGetPluginInfo = reinterpret_cast<PFNVUKOGETPLUGININFO>(pfn);
    // Set before the entry point runs, so the plugin finds its module handle in the descriptor it
    // receives.
    m_desc.hmodDLL = m_hmod;
    if (!m_fnGetPluginInfo(sizeof(VukoPluginDesc), &m_desc, VUKO_HOST_VERSION_MAJOR,
                           VUKO_HOST_VERSION_MINOR)) {
        m_strError = "entry point refused the descriptor";
        return;
    }
    m_bLoaded = true;
}

// Unloads the library without calling fnUninitialize; that is left to the test. Function pointers
// taken from Desc() or EntryPoint() are not usable afterwards.
ProcessorPlugin::~ProcessorPlugin()
{
    if (m_hmod)
        VukoFreeModule(m_hmod);
}

int32_t ProcessorPlugin::Initialize(const VukoPluginHelpers &helpers)
{
    // The plugin receives the address of this local copy, which is gone once Initialize returns.
    VukoPluginHelpers copy = helpers;
    return m_desc.fnInitialize(nullptr, &copy);
}

void ProcessorPlugin::Uninitialize() { m_desc.fnUninitialize(nullptr); }

std::vector<MenuEntry> ProcessorPlugin::Entries(int32_t iEntryID, VukoPopupMenuContext *pContext,
                                                int32_t *piResult)
{
    // Starts at -1, so a plugin that leaves the count untouched yields an empty list instead of a
    // random one.
    int32_t iCount = -1;
    VukoPopupMenuEntry *pEntries = nullptr;
    int32_t iResult =
        m_desc.TypeSpecific.Processor.fnGetPopupMenuEntries(iEntryID, pContext, &iCount, &pEntries);
    if (piResult)
        *piResult = iResult;
    std::vector<MenuEntry> aEntries;
    // An empty result alone does not tell a refusal from a menu without entries; piResult does.
    // The free function is not called on this path.
    if (!iResult || iCount <= 0 || !pEntries)
        return aEntries;
    for (int32_t i = 0; i < iCount; i++)
        aEntries.push_back({pEntries[i].pchEntryText, pEntries[i].iEntryID, pEntries[i].iEntryStyle});
    // Comes after the loop because the texts belong to the plugin until then; MenuEntry holds its
    // own copies.
    m_desc.TypeSpecific.Processor.fnFreePopupMenuEntries(iCount, pEntries);
    return aEntries;
}

int32_t ProcessorPlugin::Action(int32_t iEntryID, VukoPopupMenuContext *pContext, HWND hwndOwner)
{
    // Returns -1 without calling the plugin when the list cannot be locked. Otherwise the result
    // is the plugin's own.
    if (!VukoChannelSets_LockList())
        return -1;
    int32_t iResult =
        m_desc.TypeSpecific.Processor.fnDoPopupMenuAction(iEntryID, pContext, hwndOwner);
    VukoChannelSets_UnlockList();
    return iResult;
}

/* ---- the engine -------------------------------------------------------------- */

void EngineTest::SetUp()
{
    ASSERT_EQ(VukoMemory_Initialize(), 1);
    ASSERT_EQ(VukoChannelSets_Initialize(), 1);
    VukoScreenHooks_Install(nullptr);
    g_Spy.Reset();
    RecordMessageBoxes();
    // A writable array is needed because mkdtemp replaces the X characters in place; afterwards it
    // holds the real directory name, which is used below.
    char achTemplate[] = "/tmp/vuko-proc-XXXXXX";
    ASSERT_NE(mkdtemp(achTemplate), nullptr);
    g_pathConfig = achTemplate;
    setenv("VUKO_CONFIG_DIR", achTemplate, 1);
}

void EngineTest::TearDown()
{
    VukoChannelSets_Uninitialize();
    VukoSetMessageBoxHook(nullptr);
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(g_pathConfig, ec);
}

VukoFormat Format16(int32_t iFrequency) { return VukoFormat{iFrequency, 16, 1}; }

VukoChannelSet *MakeChannelSet(const std::vector<std::vector<VukoSample>> &aChannels,
                               const VukoFormat &format, const char *pchName)
{
    VukoChannelSet *pChannelSet = nullptr;
    EXPECT_EQ(CreateChannelSet(&pChannelSet, &format, static_cast<int32_t>(aChannels.size()),
                               pchName, nullptr),
              VUKO_NO_ERROR);
    // EXPECT_EQ records a failure but carries on, so the null case has to be left here.
    if (!pChannelSet)
        return nullptr;
    VukoChannel *pChannel = pChannelSet->pChannelListHead;
    for (const std::vector<VukoSample> &aSamples : aChannels) {
        EXPECT_NE(pChannel, nullptr);
        if (!pChannel)
            break;
        // WriteSamples takes a non-const buffer, hence the copy of the caller's samples.
        std::vector<VukoSample> aCopy = aSamples;
        // An empty vector still uses up its channel: the walk moves on without writing, so later
        // vectors stay matched to their channels.
        if (aCopy.empty()) {
            pChannel = pChannel->pNext;
            continue;
        }
        int64_t i64Written = 0;
        EXPECT_EQ(WriteSamples(pChannel, 0, static_cast<int64_t>(aCopy.size()), aCopy.data(),
                               &i64Written),
                  VUKO_NO_ERROR);
        EXPECT_EQ(i64Written, static_cast<int64_t>(aCopy.size()));
        pChannel = pChannel->pNext;
    }
    return pChannelSet;
}

// The index counts from 0. A null channel-set or an index past the last channel gives null, and a
// negative index gives the first channel.
VukoChannel *ChannelAt(VukoChannelSet *pChannelSet, int32_t iIndex)
{
    VukoChannel *pChannel = pChannelSet ? pChannelSet->pChannelListHead : nullptr;
    while (pChannel && iIndex-- > 0)
        pChannel = pChannel->pNext;
    return pChannel;
}

std::vector<VukoSample> ChannelSamples(VukoChannel *pChannel)
{
    std::vector<VukoSample> aSamples(static_cast<size_t>(pChannel->i64Length));
    // An empty channel returns here, without a read of zero samples.
    if (aSamples.empty())
        return aSamples;
    int64_t i64Read = 0;
    EXPECT_EQ(ReadSamples(pChannel, 0, pChannel->i64Length, aSamples.data(), &i64Read),
              VUKO_NO_ERROR);
    EXPECT_EQ(i64Read, pChannel->i64Length);
    return aSamples;
}

// Ramp(4, 100) gives 100, 101, 102, 103. Bases spaced further apart than the lengths keep the
// values of different channels from overlapping.
std::vector<VukoSample> Ramp(int64_t i64Length, VukoSample Base)
{
    std::vector<VukoSample> aSamples(static_cast<size_t>(i64Length));
    for (int64_t i = 0; i < i64Length; i++)
        aSamples[static_cast<size_t>(i)] = Base + static_cast<VukoSample>(i);
    return aSamples;
}

// The 1 is added because i64Last is included: Slice(a, 2, 4) gives three samples. The bounds are
// not checked, so both must lie inside the vector.
std::vector<VukoSample> Slice(const std::vector<VukoSample> &a, int64_t i64First, int64_t i64Last)
{
    return std::vector<VukoSample>(a.begin() + i64First, a.begin() + i64Last + 1);
}

std::vector<VukoSample> Concat(std::initializer_list<std::vector<VukoSample>> aParts)
{
    std::vector<VukoSample> aAll;
    for (const auto &aPart : aParts)
        aAll.insert(aAll.end(), aPart.begin(), aPart.end());
    return aAll;
}

// Returns void because the ASSERT macros inside need it. When one fails, the function stops before
// the shown list is touched, so the old selection stays shown.
void SelectRegions(VukoChannel *pChannel, const std::vector<std::pair<int64_t, int64_t>> &aRanges)
{
    if (aRanges.empty()) {
        // Both mutexes are held while the lists are freed. The working one is taken first here and
        // in the copy below, and they are released in reverse order.
        VukoRequestMutexSem(pChannel->hmtxWorkingRegions, SEM_INDEFINITE_WAIT);
        VukoRequestMutexSem(pChannel->hmtxCommittedRegions, SEM_INDEFINITE_WAIT);
        FreeSelectedRegionList(&pChannel->pWorkingRegions);
        FreeSelectedRegionList(&pChannel->pCommittedRegions);
        VukoReleaseMutexSem(pChannel->hmtxCommittedRegions);
        VukoReleaseMutexSem(pChannel->hmtxWorkingRegions);
    } else {
        bool bFirst = true;
        for (const auto &range : aRanges) {
            ASSERT_EQ(CreateRequiredSelectedRegionList(
                          pChannel, range.first, range.second,
                          bFirst ? VUKO_SELECTION_REPLACE : VUKO_SELECTION_ADD),
                      0);
            ASSERT_EQ(CommitSelectedRegionList(pChannel), 0);
            bFirst = false;
        }
    }
    /* The selection job: the working list becomes the shown list. */
    VukoRequestMutexSem(pChannel->hmtxWorkingRegions, SEM_INDEFINITE_WAIT);
    // The list and its two totals change under the same lock, so whoever holds hmtxShownRegions
    // sees them agree.
    VukoRequestMutexSem(pChannel->hmtxShownRegions, SEM_INDEFINITE_WAIT);
    FreeSelectedRegionList(&pChannel->pShownRegions);
    pChannel->pShownRegions = CopySelectedRegionList(pChannel->pWorkingRegions);
    pChannel->i64SelectedLength = 0;
    pChannel->iSelectedPieces = 0;
    for (VukoSelectedRegion *p = pChannel->pShownRegions; p; p = p->pNext) {
        // End positions are inclusive, hence the 1: regions 10 to 19 and 30 to 30 give a selected
        // length of 11 in 2 pieces.
        pChannel->i64SelectedLength += p->i64EndPos - p->i64StartPos + 1;
        pChannel->iSelectedPieces++;
    }
    VukoReleaseMutexSem(pChannel->hmtxShownRegions);
    VukoReleaseMutexSem(pChannel->hmtxWorkingRegions);
}

// Copies the pairs out under the lock, so the result stays valid when the shown list is later
// freed. Ends are inclusive, as in SelectRegions.
std::vector<std::pair<int64_t, int64_t>> ShownRegions(VukoChannel *pChannel)
{
    std::vector<std::pair<int64_t, int64_t>> aRegions;
    VukoRequestMutexSem(pChannel->hmtxShownRegions, SEM_INDEFINITE_WAIT);
    for (VukoSelectedRegion *p = pChannel->pShownRegions; p; p = p->pNext)
        aRegions.push_back({p->i64StartPos, p->i64EndPos});
    VukoReleaseMutexSem(pChannel->hmtxShownRegions);
    return aRegions;
}

VukoPopupMenuContext Context(VukoChannelSet *pChannelSet, VukoChannel *pChannel)
{
    // The list head is read at the time of the call, so a context built earlier does not follow a
    // later change of the head.
    return VukoPopupMenuContext{pChannelSet, pChannel, pChannelSetListHead};
}
