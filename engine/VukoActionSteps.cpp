/* Steps around popup actions. */
#include "VukoActionSteps.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "VukoChannelSets.h"
#include "VukoHistory.h"

namespace {

// Brackets a plugin's popup action with the begin and end of a history step on the channel-sets
// listed beforehand. The step name comes from the job, else from the menu, else from the plugin's
// own name; an empty string passes the choice on. The menu search asks the plugin for one level at
// a time and gives each level back through the plugin's free function where it has one.
constexpr int kMaxMenuDepth = 8;

/* Whether iEntryID lies below one of the entries (depth-first). */
bool Contains(VukoPluginDesc *pPlugin, int32_t iParent, int32_t iEntryID,
              VukoPopupMenuContext *pContext, int iDepth)
{
    auto &Slots = pPlugin->TypeSpecific.Processor;
    int32_t iCount = 0;
    VukoPopupMenuEntry *pEntries = nullptr;
    // The top level searches its submenus with depth 1, so eight levels below it are looked at;
    // the limit also ends the recursion when a submenu leads back to itself.
    if (iDepth > kMaxMenuDepth || !Slots.fnGetPopupMenuEntries(iParent, pContext, &iCount, &pEntries) ||
        !pEntries)
        return false;
    bool bFound = false;
    for (int32_t i = 0; i < iCount && !bFound; i++)
        bFound = pEntries[i].iEntryID == iEntryID ||
                 (pEntries[i].iEntryStyle == VUKO_POPUP_STYLE_SUBMENU &&
                  Contains(pPlugin, pEntries[i].iEntryID, iEntryID, pContext, iDepth + 1));
    if (Slots.fnFreePopupMenuEntries)
        Slots.fnFreePopupMenuEntries(iCount, pEntries);
    return bFound;
}

std::string MenuText(const char *pchText)
{
    std::string s;
    for (const char *p = pchText ? pchText : ""; *p; p++)
        if (*p != '~')
            s += *p;
    // A text of just three dots is kept, as it would otherwise become empty; "~Normalize..." gives
    // "Normalize".
    if (s.size() > 3 && s.compare(s.size() - 3, 3, "...") == 0)
        s.resize(s.size() - 3);
    return s;
}

} // namespace

void VukoActionSteps_NameOf(VukoPluginDesc *pPlugin, int32_t iEntryID,
                            VukoPopupMenuContext *pContext, char *pchName, size_t cbName)
{
    if (!pchName || !cbName)
        return;
    pchName[0] = 0;
    if (!pPlugin || !pPlugin->TypeSpecific.Processor.fnGetPopupMenuEntries)
        return;
    auto &Slots = pPlugin->TypeSpecific.Processor;
    int32_t iCount = 0;
    VukoPopupMenuEntry *pEntries = nullptr;
    if (!Slots.fnGetPopupMenuEntries(0, pContext, &iCount, &pEntries) || !pEntries)
        return;
    for (int32_t i = 0; i < iCount; i++) {
        const VukoPopupMenuEntry &E = pEntries[i];
        if (E.iEntryID == iEntryID ||
            (E.iEntryStyle == VUKO_POPUP_STYLE_SUBMENU &&
             Contains(pPlugin, E.iEntryID, iEntryID, pContext, 1))) {
            snprintf(pchName, cbName, "%s", MenuText(E.pchEntryText).c_str());
            // Leaving the loop rather than the function lets the entries be freed below.
            break;
        }
    }
    if (Slots.fnFreePopupMenuEntries)
        Slots.fnFreePopupMenuEntries(iCount, pEntries);
}

int32_t VukoActionSteps_Run(VukoJobPopupAction *pJob, HWND hwndOwner)
{
    char achName[sizeof(pJob->achStepName)];
    memcpy(achName, pJob->achStepName, sizeof(achName));
    // The whole array was copied, so a name without a terminator loses its last character here.
    achName[sizeof(achName) - 1] = 0;
    if (!achName[0])
        VukoActionSteps_NameOf(pJob->pPlugin, pJob->iEntryID, &pJob->Context, achName,
                               sizeof(achName));
    if (!achName[0]) {
        const size_t n = strnlen(pJob->pPlugin->achName, sizeof(achName) - 1);
        memcpy(achName, pJob->pPlugin->achName, n);
        achName[n] = 0;
    }
    /* The action may change any channel-set of the list. */
    std::vector<VukoChannelSet *> aSets;
    for (VukoChannelSet *p = pChannelSetListHead; p; p = p->pNext)
        aSets.push_back(p);
    for (VukoChannelSet *p : aSets)
        VukoHistory_BeginStep(p, achName);
    const int32_t rc = pJob->pPlugin->TypeSpecific.Processor.fnDoPopupMenuAction(
        pJob->iEntryID, &pJob->Context, hwndOwner);
    // Sets that the action added are not in aSets and got no begin; those it removed must not be
    // touched through their old pointers.
    for (VukoChannelSet *p : aSets)
        if (VukoChannelSets_IsListed(p))
            VukoHistory_EndStep(p);
    return rc;
}
