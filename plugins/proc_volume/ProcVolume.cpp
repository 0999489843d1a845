/* proc_volume: the "Volume changer plugin". Changes the volume of a channel
 * or of every channel of a channel-set by a percent, or maximizes it, and
 * carries three test actions for the sample services. */
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "ProcVolumeIDs.h"
#include "VolumeChanger.h"
#include "VolumeDialog.h"
#include "VukoLog.h"
#include "VukoPM.h"
#include "VukoPlugin.h"
#include "VukoPluginKit.h"

// External linkage, because VolumeChanger.cpp calls ProcessBlocks through the same table.
// Initialize fills it, so it has to run before any menu or action function.
VukoPluginHelpers g_VolumeHelpers;

namespace {

constexpr int32_t kLowestHostMinor = 69;
constexpr int64_t kTestSamples = 100;

// The menu entries point at these arrays, and GetPopupMenuEntries copies only the pointers, so the
// texts need static storage to outlive the call.
char g_achChangeVolume[] = "Change volume";
char g_achTestEntries[] = "Test entries";
char g_achOfChannel[] = "of channel";
char g_achOfChannelSet[] = "of channel-set";
char g_achSpecial[] = "special";
char g_achWriteTest[] = "WriteSample test";
char g_achInsertTest[] = "InsertSample test";
char g_achDeleteTest[] = "DeleteSample test";

void AboutPlugin(HWND hwndOwner)
{
    VUKO_PLUGIN_SHOW_ABOUT(hwndOwner, "Volume changer plugin");
}

// Copies the whole table by value, so the plugin does not depend on the host's pointer after this
// returns. A null pointer gives 0 and leaves the copy as it was.
int32_t Initialize(HWND, VukoPluginHelpers *pHelpers)
{
    if (!pHelpers)
        return 0;
    g_VolumeHelpers = *pHelpers;
    return 1;
}

/* "Test entries" and "special" (which does nothing) only for those who
 * asked for test entries in the configuration. */
const VukoPopupMenuEntry kTopEntries[] = {
    {g_achChangeVolume, VOLUME_ENTRY_CHANGE_VOLUME, VUKO_POPUP_STYLE_SUBMENU},
    {g_achTestEntries, VOLUME_ENTRY_TESTS, VUKO_POPUP_STYLE_SUBMENU}};
// The order carries meaning, because GetPopupMenuEntries shortens the list by count alone: "of
// channel" must stay first so that kChannelSetEntries can skip it, and "special" last so that a
// count one lower drops it.
const VukoPopupMenuEntry kChannelEntries[] = {
    {g_achOfChannel, VOLUME_ENTRY_OF_CHANNEL, VUKO_POPUP_STYLE_ACTION},
    {g_achOfChannelSet, VOLUME_ENTRY_OF_CHANNELSET, VUKO_POPUP_STYLE_ACTION},
    {g_achSpecial, VOLUME_ENTRY_SPECIAL, VUKO_POPUP_STYLE_ACTION}};
/* Without a channel: the same list without "of channel". */
const VukoPopupMenuEntry *const kChannelSetEntries = kChannelEntries + 1;

// Decides only what the menu offers. RunAction does not ask it, so a test id given straight to
// DoPopupMenuAction runs with the setting off too.
bool ShowTestEntries() { return VukoPluginSettingIsOn(g_VolumeHelpers, VUKO_SETTING_SHOW_TEST_ENTRIES); }
const VukoPopupMenuEntry kTestEntries[] = {
    {g_achWriteTest, VOLUME_ENTRY_WRITE_TEST, VUKO_POPUP_STYLE_ACTION},
    {g_achInsertTest, VOLUME_ENTRY_INSERT_TEST, VUKO_POPUP_STYLE_ACTION},
    {g_achDeleteTest, VOLUME_ENTRY_DELETE_TEST, VUKO_POPUP_STYLE_ACTION}};

// Picks a static table and a count for the menu level, then hands out a malloc copy that the
// caller gives back through FreePopupMenuEntries. The two outputs are written only on success;
// each path that returns 0 leaves them alone.
int32_t GetPopupMenuEntries(int32_t iEntryID, VukoPopupMenuContext *pContext, int32_t *piCount,
                            VukoPopupMenuEntry **ppEntries)
{
    if (!pContext || !piCount || !ppEntries || !pContext->pChannelSet)
        return 0;
    const VukoPopupMenuEntry *pSource = nullptr;
    int32_t iCount = 0;
    switch (iEntryID) {
    // Id 0 asks for the top level; the other accepted ids are those of the two submenu entries.
    case 0:
        pSource = kTopEntries;
        iCount = ShowTestEntries() ? 2 : 1;
        break;
    case VOLUME_ENTRY_CHANGE_VOLUME:
        pSource = pContext->pChannel ? kChannelEntries : kChannelSetEntries;
        // With a channel and test entries on this is 2 + 1 = 3, the full list. Without a channel
        // and with test entries off it is 1, which leaves just "of channel-set".
        iCount = (pContext->pChannel ? 2 : 1) + (ShowTestEntries() ? 1 : 0);
        break;
    case VOLUME_ENTRY_TESTS:
        // The id can be passed in even though the top level did not offer it, so the setting is
        // checked again here.
        if (!ShowTestEntries()) {
            VukoLog("[GetPopupMenuEntries] : Invalid Menu ID!\n");
            return 0;
        }
        pSource = kTestEntries;
        iCount = 3;
        break;
    default:
        VukoLog("[GetPopupMenuEntries] : Invalid Menu ID!\n");
        return 0;
    }
    // malloc pairs with the free in FreePopupMenuEntries; change both or neither. The count is
    // between 1 and 3 here, so the size is never zero.
    auto *pEntries = static_cast<VukoPopupMenuEntry *>(malloc(iCount * sizeof(VukoPopupMenuEntry)));
    if (!pEntries) {
        VukoLog("[GetPopupMenuEntries] : Warning, out of memory!\n");
        return 0;
    }
    std::copy(pSource, pSource + iCount, pEntries);
    *piCount = iCount;
    *ppEntries = pEntries;
    return 1;
}

void FreePopupMenuEntries(int32_t, VukoPopupMenuEntry *pEntries) { free(pEntries); }

// Returns 0 for a dialog ended without Ok as well as for a failure, and 1 once the volume is set.
// The channel must belong to a channel-set, because the set's name goes into the dialog text.
int32_t ChangeVolumeOfChannel(VukoChannel *pChannel, HWND hwndOwner)
{
    std::string strName =
        std::string(pChannel->achName) + " (in " + pChannel->pChannelSet->achName + ")";
    VolumeDialogAnswer answer = VolumeRunDialog(hwndOwner, strName);
    if (answer.iEndID != VOLUME_CTRL_OK)
        return 0;
    VukoLog("OK button pressed, Vol = %d, MaxVol = %d\n", answer.iPercent, answer.bMaximize);
    int32_t iPercent = answer.iPercent;
    // With the box ticked, the percent from the field is replaced by the calculated one, so the
    // text in the field has no influence.
    if (answer.bMaximize) {
        VukoLog("Calculating maximum volume we can apply for channel!\n");
        // VolumeCalculateMaxPercent has already shown the error box when it returns 0, so a second
        // message here would be a duplicate.
        if (!VolumeCalculateMaxPercent({pChannel}, &iPercent))
            return 0;
    }
    return VolumeChangeVolume({pChannel}, iPercent);
}

/* One percent for every channel keeps their balance: the loudest channel
 * reaches full scale and the others are raised by the same factor. */
int32_t ChangeVolumeOfChannelSet(VukoChannelSet *pChannelSet, HWND hwndOwner)
{
    VolumeDialogAnswer answer = VolumeRunDialog(hwndOwner, pChannelSet->achName);
    if (answer.iEndID != VOLUME_CTRL_OK)
        return 0;
    VukoLog("OK button pressed, Vol = %d, MaxVol = %d\n", answer.iPercent, answer.bMaximize);
    // The list is gathered after the dialog has ended, so it holds the channels that are linked at
    // that moment. All of them go into one call, which yields a single percent for the whole set.
    std::vector<VukoChannel *> apChannels;
    for (VukoChannel *pChannel = pChannelSet->pChannelListHead; pChannel; pChannel = pChannel->pNext)
        apChannels.push_back(pChannel);
    int32_t iPercent = answer.iPercent;
    if (answer.bMaximize) {
        VukoLog("Calculating maximum volume we can apply for channels!\n");
        if (!VolumeCalculateMaxPercent(apChannels, &iPercent))
            return 0;
    }
    return VolumeChangeVolume(apChannels, iPercent);
}

// Runs one sample service at the channel's current position and logs its return code and the count
// it reports. The outcome is found in the log alone: the result is 1 even when the service fails
// or there is no channel.
int32_t RunSampleServiceTest(int32_t iEntryID, VukoChannel *pChannel)
{
    if (!pChannel)
        return 1;
    // Zeroed, so the write and insert tests put in silence. Its length is the count passed to the
    // services; keep the two tied to kTestSamples or a service could read past the end.
    VukoSample aSilence[kTestSamples] = {};
    int64_t i64Pos = pChannel->i64CurrentPosition;
    int64_t i64Done = 0;
    int32_t rc = 0;
    switch (iEntryID) {
    case VOLUME_ENTRY_WRITE_TEST:
        rc = g_VolumeHelpers.WriteSamples(pChannel, i64Pos, kTestSamples, aSilence, &i64Done);
        VukoLog("WriteSample test: rc = %d, CouldDo=%" PRId64 "\n", rc, i64Done);
        break;
    case VOLUME_ENTRY_INSERT_TEST:
        rc = g_VolumeHelpers.InsertSamples(pChannel, i64Pos, kTestSamples, aSilence, &i64Done);
        VukoLog("InsertSample test: rc = %d, CouldDo=%" PRId64 "\n", rc, i64Done);
        break;
    // Stands for the delete test. RunAction lets only the three test ids through, so a new test id
    // needs its own case or it would delete samples.
    default:
        rc = g_VolumeHelpers.DeleteSamples(pChannel, i64Pos, kTestSamples, &i64Done);
        VukoLog("DeleteSample test: rc = %d, CouldDo=%" PRId64 "\n", rc, i64Done);
        break;
    }
    return 1;
}

int32_t RunAction(int32_t iEntryID, VukoPopupMenuContext *pContext, HWND hwndOwner)
{
    switch (iEntryID) {
    case VOLUME_ENTRY_OF_CHANNEL:
        // Checked before the dialog opens, so the user is not asked for a volume when there is
        // nothing to apply it to.
        if (!pContext->pChannelSet || !pContext->pChannelSet->pChannelListHead ||
            !pContext->pChannel)
            return 0;
        return ChangeVolumeOfChannel(pContext->pChannel, hwndOwner);
    case VOLUME_ENTRY_OF_CHANNELSET:
        if (!pContext->pChannelSet || !pContext->pChannelSet->pChannelListHead)
            return 0;
        return ChangeVolumeOfChannelSet(pContext->pChannelSet, hwndOwner);
    case VOLUME_ENTRY_WRITE_TEST:
    case VOLUME_ENTRY_INSERT_TEST:
    case VOLUME_ENTRY_DELETE_TEST:
        return RunSampleServiceTest(iEntryID, pContext->pChannel);
    // "special" and the two submenu ids end here, as does any unknown id.
    default:
        return 0;
    }
}

// Rejects a null context before RunAction, which dereferences it without a check of its own.
int32_t DoPopupMenuAction(int32_t iEntryID, VukoPopupMenuContext *pContext, HWND hwndOwner)
{
    VukoLog("[DoPopupMenuAction] : Enter, id = %d\n", iEntryID);
    if (!pContext)
        return 0;
    try {
        return RunAction(iEntryID, pContext, hwndOwner);
    } catch (...) {
        /* Nothing may cross the plugin boundary; a failed allocation of a
         * name or list ends the action. */
        VolumeErrorMsg("Not enough memory to set channel volume!");
        return 0;
    }
}

} // namespace

// Outside the unnamed namespace because VolumeChanger.cpp reports its failures through it.
void VolumeErrorMsg(const char *pchMessage)
{
    VukoPluginShowError(pchMessage, "Volume changer plugin error");
}

// Fills the common part of the description through VukoPluginDescribe, then the processor part. If
// the first step fails, the processor part is not touched and the result is 0.
VUKO_PLUGIN_EXPORT int32_t Vuko_GetPluginInfo(int32_t iDescSize, VukoPluginDesc *pPluginDesc,
                                              int32_t iHostVersionMajor,
                                              int32_t iHostVersionMinor)
{
    if (!VukoPluginDescribe(iDescSize, pPluginDesc, iHostVersionMajor, iHostVersionMinor,
                            kLowestHostMinor,
                            {.pchName = "Volume changer plugin",
                             .iPluginImportance = 50,
                             .iPluginType = VUKO_PLUGIN_TYPE_PROCESSOR,
                             .fnAboutPlugin = AboutPlugin,
                             .fnInitialize = Initialize,
                             .fnUninitialize = VukoPluginNothingToUninitialize}))
        return 0;
    // Clears the processor part before the three assignments, so a member not set below reads as
    // zero. Moved after them, it would wipe the functions out.
    pPluginDesc->TypeSpecific.Processor = {};
    pPluginDesc->TypeSpecific.Processor.fnGetPopupMenuEntries = GetPopupMenuEntries;
    pPluginDesc->TypeSpecific.Processor.fnFreePopupMenuEntries = FreePopupMenuEntries;
    pPluginDesc->TypeSpecific.Processor.fnDoPopupMenuAction = DoPopupMenuAction;
    return 1;
}
