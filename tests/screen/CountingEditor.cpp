/* A small editor plugin for the screen tests (see CountingEditor.h). */
#include <string.h>

#include <mutex>
#include <vector>

#include "CountingEditor.h"
#include "VukoPM.h"
#include "VukoPlugin.h"

namespace {

// Draw appends a record for each non-null request, and CountingEditor_TakeCalls hands the records
// over and empties the list; the mutex lets both run on different threads.
std::mutex g_mtxCalls;
std::vector<CountingEditorCall> g_aCalls;

int32_t Draw(VukoEditorDrawRequest *pRequest)
{
    if (!pRequest)
        return 0;
    int32_t W = 0, H = 0;
    VukoGpiQuerySize(pRequest->hps, &W, &H);
    const int64_t F = pRequest->i64FirstVisibleSample, G = pRequest->i64LastVisibleSample;
    const int64_t N = G - F + 1;
    CountingEditorCall Call{pRequest->iFirstColumn, pRequest->iLastColumn, F, G, W, H,
                            __atomic_load_n(&pRequest->pChannel->pChannelSet->iBusyCounter,
                                            __ATOMIC_ACQUIRE)};
    {
        std::lock_guard<std::mutex> Guard(g_mtxCalls);
        g_aCalls.push_back(Call);
    }
    // The call is already recorded here, even if nothing can be painted; returning also keeps a
    // zero W out of the division below.
    if (W <= 0 || H <= 0 || N <= 0)
        return 1;
    VukoGpiSetMix(pRequest->hps, VUKO_FM_OVERPAINT);
    VukoGpiSetLineType(pRequest->hps, VUKO_LINETYPE_DEFAULT);
    for (int32_t x = pRequest->iFirstColumn; x <= pRequest->iLastColumn; x++) {
        // N and W span the whole image, so a column gets the same colour in a strip as in a full
        // drawing: with F = 1000, N = 200, W = 100, column 3 gives 3 * 200 / 100 + 1000 = 1006.
        VukoGpiSetColor(pRequest->hps, CountingEditorColour(x * N / W + F));
        VukoGpiMove(pRequest->hps, x, 0);
        VukoGpiLine(pRequest->hps, x, H - 1);
    }
    return 1;
}

} // namespace

VUKO_PLUGIN_EXPORT int32_t CountingEditor_TakeCalls(CountingEditorCall *pCalls, int32_t iMax)
{
    std::lock_guard<std::mutex> Guard(g_mtxCalls);
    const int32_t n = static_cast<int32_t>(g_aCalls.size());
    for (int32_t i = 0; i < n && i < iMax; i++)
        pCalls[i] = g_aCalls[i];
    // Records beyond iMax are discarded too, though n counts them.
    g_aCalls.clear();
    return n;
}

VUKO_PLUGIN_EXPORT int32_t Vuko_GetPluginInfo(int32_t iDescSize, VukoPluginDesc *pDesc, int32_t,
                                              int32_t)
{
    // A different size means another struct layout, so nothing is written.
    if (!pDesc || iDescSize != static_cast<int32_t>(sizeof(VukoPluginDesc)))
        return 0;
    strcpy(pDesc->achName, "Counting editor");
    pDesc->iPluginImportance = 50;
    pDesc->iPluginType = VUKO_PLUGIN_TYPE_EDITOR;
    pDesc->TypeSpecific.Editor = {};
    pDesc->TypeSpecific.Editor.fnDraw = Draw;
    return 1;
}
