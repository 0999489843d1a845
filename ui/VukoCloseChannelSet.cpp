/* Closing channel-sets, a playback of them stopped first. */
#include "VukoCloseChannelSet.h"

#include <QCoreApplication>
#include <QTimer>

#include <functional>
#include <string>

#include "ProcPlaybackIDs.h"
#include "VukoChannelSets.h"
#include "VukoHelpers.h"
#include "VukoLog.h"
#include "VukoPM.h"
#include "VukoPlugins.h"
#include "VukoScreen.h"
#include "VukoScreenHooks.h"

namespace {

/* Tries of a deletion while a stopped playback lets go, every 20 ms. */
constexpr int kDeleteTries = 100;
// The pause serves the lock retries as well. With 100 retries of a busy channel-set, a stopped
// playback gets at least about two seconds to let go.
constexpr int kRetryDelayMs = 20;

/* The interface thread only tries the list lock (it never waits for it). */
class ListTry {
public:
    ListTry() : m_bHeld(VukoChannelSets_TryLockList() != 0) {}
    ~ListTry()
    {
        if (m_bHeld)
            VukoChannelSets_UnlockList();
    }
    // A copy would unlock the list a second time from its own destructor.
    ListTry(const ListTry &) = delete;
    ListTry &operator=(const ListTry &) = delete;
    explicit operator bool() const { return m_bHeld; }

private:
    bool m_bHeld;
};

// The function runs once from the event loop, after the caller has returned, so it must capture by
// value. It is dropped if the interface thread has ended by then.
void Later(std::function<void()> fn)
{
    QTimer::singleShot(kRetryDelayMs, QCoreApplication::instance(), [fn = std::move(fn)] {
        if (!VukoInterfaceThreadEnded())
            fn();
    });
}

void DeleteTrying(VukoChannelSet *pChannelSet, int iTry)
{
    int32_t rc = VUKO_NO_ERROR;
    bool bInUse = false;
    {
        ListTry Lock;
        if (!Lock) {
            // A missed lock does not use up a try, so iTry is passed on unchanged.
            Later([=] { DeleteTrying(pChannelSet, iTry); });
            return;
        }
        // The channel-set may have been deleted between two tries, so the pointer is looked up
        // before it is used.
        if (!VukoChannelSets_IsListed(pChannelSet))
            return;
        /* A busy channel-set would make the engine retry while the
         * interface waits; it is tried again from the event loop instead. */
        bInUse = VukoChannelSet_QueryBusy(pChannelSet) > 0;
        if (!bInUse)
            rc = DeleteChannelSet(pChannelSet);
    }
    if (bInUse || rc == VUKO_ERROR_CHANNELSETINUSE) {
        // The stop is queued on the first try only; the later ones just wait for it to take
        // effect.
        if (iTry == 0 && VukoPlayback_IsPlaying())
            VukoScreen_QueueProcessorAction(PLAYBACK_PLUGIN_NAME, PLAYBACK_ENTRY_STOP, pChannelSet, nullptr);
        // iTry runs from 0 to 100, so the 101st busy answer ends the tries.
        if (iTry < kDeleteTries) {
            Later([=] { DeleteTrying(pChannelSet, iTry + 1); });
            return;
        }
        // When the busy query ended the last try, rc is still VUKO_NO_ERROR and would pass below
        // as a deletion that worked.
        rc = VUKO_ERROR_CHANNELSETINUSE;
    }
    if (rc == VUKO_NO_ERROR)
        return;
    VukoLog("DeleteChannel reported rc=%d\n", rc);
    if (rc == VUKO_ERROR_CHANNELSETINUSE)
        VukoErrorMsg("The selected channel-set is currently in use.\nThe deletion has been "
                     "aborted. Please try again later!");
}

} // namespace

bool VukoPlayback_IsPlaying(void)
{
    VukoPluginDesc *pPlugin = VukoPlugins_FindByName(PLAYBACK_PLUGIN_NAME);
    if (!pPlugin || pPlugin->iPluginType != VUKO_PLUGIN_TYPE_PROCESSOR)
        return false;
    /* The plugin offers "Stop playback" first while it plays, anywhere. */
    VukoPopupMenuContext Context{nullptr, nullptr, nullptr};
    int32_t iCount = 0;
    VukoPopupMenuEntry *pEntries = nullptr;
    bool bPlaying = false;
    if (pPlugin->TypeSpecific.Processor.fnGetPopupMenuEntries(0, &Context, &iCount, &pEntries) && pEntries) {
        bPlaying = iCount > 0 && pEntries[0].iEntryID == PLAYBACK_ENTRY_STOP;
        // The array came from the plugin and goes back through the plugin's own free function.
        pPlugin->TypeSpecific.Processor.fnFreePopupMenuEntries(iCount, pEntries);
    }
    return bPlaying;
}

void VukoCloseChannelSet_Delete(VukoChannelSet *pChannelSet) { DeleteTrying(pChannelSet, 0); }

void VukoCloseChannelSet_CloseActive(HWND hwndOwner)
{
    VukoChannelSet *pActive = VukoScreenHooks_QueryActiveChannelSet();
    if (!pActive)
        return;
    std::string strName;
    bool bModified = false;
    {
        ListTry Lock;
        if (!Lock) {
            // The retry starts over and asks for the active channel-set again.
            Later([=] { VukoCloseChannelSet_CloseActive(hwndOwner); });
            return;
        }
        if (!VukoChannelSets_IsListed(pActive))
            return;
        // Copied under the lock, so that the question below can wait for the user without holding
        // the list.
        strName = pActive->achName;
        bModified = pActive->bModified != 0;
    }
    VukoLog("[MainWindowProc] : Close Channel-Set!\n");
    if (bModified) {
        const std::string strText = strName + " has unsaved changes.\n\nClose it without saving?";
        if (VukoMessageBox(hwndOwner, strText.c_str(), "Closing Modified Channel-Set",
                           VUKO_MB_YESNO | VUKO_MB_QUERY | VUKO_MB_MOVEABLE) != VUKO_MBID_YES)
            return;
    }
    // The channel-set may have gone while the question was open; the deletion looks it up again.
    VukoCloseChannelSet_Delete(pActive);
}
