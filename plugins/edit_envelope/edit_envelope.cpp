/* edit_envelope: the editor plugin of choice. Zoomed in to one sample per
 * column or closer it draws what the waveform editor draws. Zoomed out it
 * draws per column a vertical bar from the least to the greatest sample of
 * the column's samples, with the RMS band (-RMS .. +RMS within the bar) in
 * a lighter shade, over the same background, reference lines and grid.
 * The peaks come from the host's peak service; columns whose summary is
 * not built yet get the sampled line, and the host redraws them when it
 * arrives. */
#include <cstring>
#include <vector>

#include "VukoEditorKit.h"
#include "VukoPM.h"
#include "VukoPlugin.h"
#include "VukoPluginKit.h"

namespace {

using namespace VukoEditorKit;

constexpr char kPluginName[] = "Envelope Editor plugin";
constexpr int32_t kLowestHostMinor = 69;
/* Above the waveform editor's 50, so new channels get this editor. */
constexpr int32_t kImportance = 60;

constexpr uint32_t kColourBar = 0x00FF00;
constexpr uint32_t kColourRms = 0xA8FFA8;

VukoPluginHelpers Helpers;
bool bHelpersValid = false;

int32_t fnInitialize(HWND, VukoPluginHelpers *pHelpers)
{
    return VukoPluginKeepHelpers(pHelpers, Helpers, bHelpersValid);
}

void fnUninitialize(HWND)
{
    bHelpersValid = false;
}

void DrawVertical(HPS hps, int64_t x, int32_t y0, int32_t y1, uint32_t ulColour)
{
    VukoGpiSetColor(hps, ulColour);
    VukoGpiMove(hps, static_cast<int32_t>(x), y0);
    VukoGpiLine(hps, static_cast<int32_t>(x), y1);
}

void DrawBar(HPS hps, const View &v, int64_t x, const VukoPeak &Peak)
{
    const int32_t yMin = SampleY(Peak.Min, v.i64Height);
    const int32_t yMax = SampleY(Peak.Max, v.i64Height);
    DrawVertical(hps, x, yMin, yMax, kColourBar);
    const int64_t i64Rms = Peak.dRms >= static_cast<double>(kFullScale)
                               ? kFullScale
                               : static_cast<int64_t>(Peak.dRms);
    const int64_t lo = -i64Rms > Peak.Min ? -i64Rms : Peak.Min;
    const int64_t hi = i64Rms < Peak.Max ? i64Rms : Peak.Max;
    if (lo <= hi)
        DrawVertical(hps, x, SampleY(lo, v.i64Height), SampleY(hi, v.i64Height), kColourRms);
}

/* The sampled line over columns a .. b only; the clip goes back to the
 * request's columns x0 .. x1 afterwards. */
void DrawSampledColumns(const VukoEditorDrawRequest &Request, const View &v, int64_t a, int64_t b,
                        int64_t x0, int64_t x1)
{
    HPS hps = Request.hps;
    const int32_t iHeight = static_cast<int32_t>(v.i64Height);
    VukoGpiSetClipRect(hps, static_cast<int32_t>(a), 0, static_cast<int32_t>(b + 1), iHeight);
    DrawSampledLine(hps, v, a, b, Request.pChannel, Request.fnReadSamples);
    VukoGpiSetClipRect(hps, static_cast<int32_t>(x0), 0, static_cast<int32_t>(x1 + 1), iHeight);
    VukoGpiSetLineType(hps, VUKO_LINETYPE_DEFAULT);
}

/* Zoomed out: one peak query for all columns x0 .. x1 (column x holds the
 * samples from its bound up to the next column's, ColumnBound). False when
 * the service cannot be used at all (the sampled line is drawn then). */
bool DrawEnvelope(const VukoEditorDrawRequest &Request, const View &v, int64_t x0, int64_t x1)
{
    if (!bHelpersValid || !Helpers.QueryPeaks)
        return false;
    const int64_t n = x1 - x0 + 1;
    std::vector<int64_t> Bounds;
    std::vector<VukoPeak> Peaks;
    try {
        Bounds.resize(static_cast<size_t>(n + 1));
        Peaks.resize(static_cast<size_t>(n));
    } catch (...) {
        return false;
    }
    for (int64_t i = 0; i <= n; i++)
        Bounds[i] = ColumnBound(v, x0 + i);
    const int32_t rc = Helpers.QueryPeaks(Request.pChannel, Bounds.data(), static_cast<int32_t>(n),
                                          VUKO_PEAKS_SUMMARIES_ONLY, Peaks.data());
    if (rc != VUKO_NO_ERROR && rc != VUKO_ERROR_PEAKSNOTREADY)
        return false;
    HPS hps = Request.hps;
    VukoGpiSetLineType(hps, VUKO_LINETYPE_DEFAULT);
    int64_t i64RunStart = -1;
    for (int64_t i = 0; i < n; i++) {
        const VukoPeak &Peak = Peaks[i];
        const bool bBar = Peak.bAnswered && Peak.i64Count > 0;
        if (bBar) {
            if (i64RunStart >= 0) {
                DrawSampledColumns(Request, v, x0 + i64RunStart, x0 + i - 1, x0, x1);
                i64RunStart = -1;
            }
            DrawBar(hps, v, x0 + i, Peak);
        } else if (i64RunStart < 0) {
            i64RunStart = i;
        }
    }
    if (i64RunStart >= 0)
        DrawSampledColumns(Request, v, x0 + i64RunStart, x1, x0, x1);
    return true;
}

int32_t fnDraw(VukoEditorDrawRequest *pRequest)
{
    if (!pRequest || !pRequest->hps || !pRequest->pChannel || !pRequest->fnReadSamples)
        return 0;
    HPS hps = pRequest->hps;
    View v;
    if (!ViewOf(*pRequest, &v))
        return 0;
    const int64_t x0 = pRequest->iFirstColumn < 0 ? 0 : pRequest->iFirstColumn;
    const int64_t x1 = pRequest->iLastColumn >= v.i64Width ? v.i64Width - 1 : pRequest->iLastColumn;
    if (x0 > x1)
        return 0;

    int32_t aOldClip[4];
    VukoGpiQueryClipRect(hps, &aOldClip[0], &aOldClip[1], &aOldClip[2], &aOldClip[3]);
    VukoGpiSetClipRect(hps, static_cast<int32_t>(x0), 0, static_cast<int32_t>(x1 + 1),
                       static_cast<int32_t>(v.i64Height));
    DrawBackgroundAndReferenceLines(hps, v, x0, x1);
    DrawGrid(hps, v, x0, x1);
    const bool bZoomedOut = v.i64Count > v.i64Width;
    if (!bZoomedOut || !DrawEnvelope(*pRequest, v, x0, x1))
        DrawSampledLine(hps, v, x0, x1, pRequest->pChannel, pRequest->fnReadSamples);
    VukoGpiSetClipRect(hps, aOldClip[0], aOldClip[1], aOldClip[2], aOldClip[3]);
    return 1;
}

void fnAboutPlugin(HWND hwndOwner)
{
    VUKO_PLUGIN_SHOW_ABOUT(hwndOwner, "Envelope Editor plugin");
}

} // namespace

VUKO_PLUGIN_EXPORT int32_t Vuko_GetPluginInfo(int32_t iDescSize, VukoPluginDesc *pPluginDesc,
                                              int32_t iHostVersionMajor,
                                              int32_t iHostVersionMinor)
{
    if (!VukoPluginDescribe(iDescSize, pPluginDesc, iHostVersionMajor, iHostVersionMinor,
                            kLowestHostMinor,
                            {.pchName = kPluginName,
                             .iPluginImportance = kImportance,
                             .iPluginType = VUKO_PLUGIN_TYPE_EDITOR,
                             .fnAboutPlugin = fnAboutPlugin,
                             .fnInitialize = fnInitialize,
                             .fnUninitialize = fnUninitialize}))
        return 0;
    std::memset(&pPluginDesc->TypeSpecific, 0, sizeof(pPluginDesc->TypeSpecific));
    pPluginDesc->TypeSpecific.Editor.fnDraw = fnDraw;
    return 1;
}
