/* Shared by the processor plugin tests: the engine with its channel-set
 * list and headless screen, a built plugin library loaded from the
 * Plugins directory and initialised with the engine's services table, a
 * spy that counts (and can fail) the sample services, recorded message
 * boxes, and channels filled with samples that tell where they came from. */
#ifndef PROCESSOR_HARNESS_H
#define PROCESSOR_HARNESS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "VukoPlugin.h"

/* ---- the sample services, counted ---------------------------------------- */

struct ServiceCall {
    int64_t i64Pos;
    int64_t i64Count;
};

/* A fault for the n-th call (1-based) of one service: the real service
 * runs on the first i64Deliver samples only, and iResult is returned. Or
 * (blocks worked on several threads come in no fixed order, and the block
 * service reads and writes several blocks at once) for the call that
 * covers i64AtPos of pAtChannel (of any channel when null): the real
 * service runs up to i64Deliver samples past i64AtPos. */
struct ServiceFault {
    int32_t iCall = 0; /* 0: none */
    int64_t i64Deliver = 0;
    int32_t iResult = VUKO_ERROR_NOTALLSAMPLESREAD;
    int64_t i64AtPos = -1;
    VukoChannel *pAtChannel = nullptr;
};

struct ServiceSpy {
    std::vector<ServiceCall> reads, writes, inserts, deletes;
    /* The blocks ProcessBlocks gave to the plugin's transform. */
    std::vector<ServiceCall> transforms;
    ServiceFault readFault, writeFault, insertFault, deleteFault;
    /* Called at the start of every InsertSamples (to hold an operation). */
    void (*pfnBeforeInsert)() = nullptr;
    /* Workers of ProcessBlocks (0: one per core, 1: the sequential order),
     * and its block size in place of the caller's (0: the caller's), so
     * that small channels make many blocks. */
    int32_t iBlockThreads = 0;
    int64_t i64BlockSamples = 0;

    void Reset() { *this = ServiceSpy(); }
};

extern ServiceSpy g_Spy;

/* The engine's table with the four sample services routed through g_Spy,
 * and ProcessBlocks running the engine's block work over the spied read,
 * write and insert. The spy is safe for the block service's workers: its records
 * and faults are kept under a lock (tests look at them between actions). */
VukoPluginHelpers SpyHelpersTable();

/* ---- message boxes -------------------------------------------------------- */

struct ShownMessage {
    std::string strCaption;
    std::string strText;
};
/* Installs a message box hook that records and answers OK. */
void RecordMessageBoxes();
std::vector<ShownMessage> TakeMessages();

/* ---- plugins ---------------------------------------------------------------- */

struct MenuEntry {
    std::string strText;
    int32_t iEntryID;
    int32_t iEntryStyle;
    bool operator==(const MenuEntry &) const = default;
};
std::ostream &operator<<(std::ostream &os, const MenuEntry &entry);

class ProcessorPlugin {
public:
    explicit ProcessorPlugin(const char *pchLibrary);
    ~ProcessorPlugin();
    ProcessorPlugin(const ProcessorPlugin &) = delete;
    ProcessorPlugin &operator=(const ProcessorPlugin &) = delete;

    bool Loaded() const { return m_bLoaded; }
    const std::string &Error() const { return m_strError; }
    const VukoPluginDesc &Desc() const { return m_desc; }
    PFNVUKOGETPLUGININFO EntryPoint() const { return m_fnGetPluginInfo; }

    /* fnInitialize with the given table (the spy table by default). */
    int32_t Initialize(const VukoPluginHelpers &helpers = SpyHelpersTable());
    void Uninitialize();

    /* fnGetPopupMenuEntries; the entries copied and handed back to
     * fnFreePopupMenuEntries. piResult receives the plugin's result. */
    std::vector<MenuEntry> Entries(int32_t iEntryID, VukoPopupMenuContext *pContext,
                                   int32_t *piResult = nullptr);
    /* fnDoPopupMenuAction under the channel-set list lock, as the worker
     * runs it. */
    int32_t Action(int32_t iEntryID, VukoPopupMenuContext *pContext, HWND hwndOwner = nullptr);

private:
    HMODULE m_hmod = nullptr;
    PFNVUKOGETPLUGININFO m_fnGetPluginInfo = nullptr;
    VukoPluginDesc m_desc{};
    bool m_bLoaded = false;
    std::string m_strError;
};

/* ---- the engine --------------------------------------------------------------- */

/* Memory accounting, the channel-set list and the headless screen for the
 * whole test program; each test starts with an empty list, a reset spy
 * and recorded message boxes, and its own configuration directory. */
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

VukoFormat Format16(int32_t iFrequency = 44100);

/* A channel-set of channels with the given samples each (created through
 * the engine, samples written with WriteSamples). */
VukoChannelSet *MakeChannelSet(const std::vector<std::vector<VukoSample>> &aChannels,
                               const VukoFormat &format = Format16(),
                               const char *pchName = nullptr);
VukoChannel *ChannelAt(VukoChannelSet *pChannelSet, int32_t iIndex);
/* Every sample of the channel, read with the engine's ReadSamples. */
std::vector<VukoSample> ChannelSamples(VukoChannel *pChannel);
/* Samples that tell their channel and position apart. */
std::vector<VukoSample> Ramp(int64_t i64Length, VukoSample Base);
/* Positions [i64First, i64Last] of a vector, inclusive. */
std::vector<VukoSample> Slice(const std::vector<VukoSample> &a, int64_t i64First,
                              int64_t i64Last);
std::vector<VukoSample> Concat(std::initializer_list<std::vector<VukoSample>> aParts);

/* Selects the regions the way the screen does: the working list from the
 * dragged ranges (the first replaces, the others add), committed, and
 * copied into the shown list as the worker's selection job does. An empty
 * list clears all three. */
void SelectRegions(VukoChannel *pChannel, const std::vector<std::pair<int64_t, int64_t>> &aRanges);
std::vector<std::pair<int64_t, int64_t>> ShownRegions(VukoChannel *pChannel);

VukoPopupMenuContext Context(VukoChannelSet *pChannelSet, VukoChannel *pChannel = nullptr);

#endif
