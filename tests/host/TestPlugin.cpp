/* One small plugin library, built several times with different settings
 * (compile definitions), to show the registry's rules:
 *   TP_NAME, TP_TYPE, TP_IMPORTANCE   descriptor values
 *   TP_NO_ENTRY                       no Vuko_GetPluginInfo export
 *   TP_ENTRY_REFUSES                  the entry point returns 0
 *   TP_INIT_REFUSES                   fnInitialize returns 0
 *   TP_NO_ABOUT, TP_NO_CONFIGURE      no About / Configure function
 *   TP_MISSING_SLOT                   a mandatory slot of the type is NULL
 *   TP_LONG_NAME                      fills all 128 name bytes, no zero
 *   TP_ACCEPT                         an import accepts files whose name
 *                                     contains this text; an export accepts
 *                                     formats of TP_ACCEPT_BITS bits (0: all)
 * Every library counts its calls; the test reads the counters through the
 * exported TestPlugin_* functions of the loaded module. An export writes
 * through stdio and fails from write round TestPlugin_SetFailRound(n) on,
 * or in fnClose when TestPlugin_SetFailClose(1); with
 * TestPlugin_SetBlockRound(n) (or the environment variable
 * VUKO_TEST_BLOCK_ROUND) it creates the file named by the environment
 * variable VUKO_TEST_BLOCK_MARKER at round n and then never returns. An
 * import's fnReOpen fails after TestPlugin_SetFailReOpen(1). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "VukoPlugin.h"

#ifndef TP_IMPORTANCE
#define TP_IMPORTANCE 50
#endif
#ifndef TP_ACCEPT_BITS
#define TP_ACCEPT_BITS 0
#endif

namespace {

std::atomic<int> iOpenCalls{0}, iTestOpenCalls{0}, iInitCalls{0}, iWriteCalls{0},
    iPrepareCalls{0}, iUninitCalls{0}, iAboutCalls{0}, iActionCalls{0};
std::atomic<int> iFailRound{0}, iBlockRound{0}, bFailClose{0}, bFailReOpen{0}, iExportCloses{0};
char achCwdAtInit[4096];
VukoPluginHelpers Helpers;

void About(HWND) { iAboutCalls++; }
void Configure(HWND) {}
int32_t Initialize(HWND, VukoPluginHelpers *pHelpers)
{
    iInitCalls++;
    if (!getcwd(achCwdAtInit, sizeof(achCwdAtInit)))
        achCwdAtInit[0] = 0;
    if (pHelpers)
        Helpers = *pHelpers;
    if (const char *pchRound = getenv("VUKO_TEST_BLOCK_ROUND"))
        iBlockRound = atoi(pchRound);
#ifdef TP_INIT_REFUSES
    return 0;
#else
    return 1;
#endif
}
void PrepareForShutdown(void) { iPrepareCalls++; }
void Uninitialize(HWND) { iUninitCalls++; }

/* ---- import: a stream of 5 zero bytes ---------------------------------- */
constexpr int64_t kStreamBytes = 5;
int64_t &Position(VukoOpenHandle *pHandle) { return *static_cast<int64_t *>(pHandle->pPluginData); }
VukoOpenHandle *Open(const char *pchFileName, int32_t iMode, HWND)
{
    iOpenCalls++;
    if (iMode == VUKO_OPEN_TEST)
        iTestOpenCalls++;
#ifdef TP_ACCEPT
    if (!pchFileName || !strstr(pchFileName, TP_ACCEPT))
        return nullptr;
#endif
    auto *pHandle = static_cast<VukoOpenHandle *>(calloc(1, sizeof(VukoOpenHandle)));
    pHandle->iFrequency = 8000;
    pHandle->iBits = 16;
    pHandle->iIsSigned = 1;
    pHandle->iChannels = 1;
    pHandle->pPluginData = calloc(1, sizeof(int64_t));
    Helpers.AddKey(&pHandle->pFormatKeys, "FourCC", TP_NAME);
    return pHandle;
}
int64_t Seek(VukoOpenHandle *pHandle, int64_t i64Offset, int32_t iOrigin)
{
    int64_t i64Base = iOrigin == VUKO_SEEK_END   ? kStreamBytes
                      : iOrigin == VUKO_SEEK_CUR ? Position(pHandle)
                                                 : 0;
    if (i64Base + i64Offset >= 0)
        Position(pHandle) = i64Base + i64Offset;
    return Position(pHandle);
}
int64_t Read(VukoOpenHandle *pHandle, void *pBuffer, int64_t i64Bytes)
{
    int64_t i64Left = kStreamBytes - Position(pHandle);
    int64_t i64Read = i64Left < 0 ? 0 : i64Bytes < i64Left ? i64Bytes : i64Left;
    memset(pBuffer, 0, (size_t)i64Read);
    Position(pHandle) += i64Read;
    return i64Read;
}
int32_t Close(VukoOpenHandle *pHandle)
{
    /* The host empties the key list before it closes. */
    if (pHandle->pFormatKeys)
        abort();
    free(pHandle->pPluginData);
    free(pHandle);
    return 1;
}
int32_t TempClose(VukoOpenHandle *pHandle)
{
    pHandle->bTempClosed = 1;
    return 1;
}
int32_t ReOpen(const char *, VukoOpenHandle *pHandle)
{
    if (bFailReOpen)
        return 0;
    pHandle->bTempClosed = 0;
    return 1;
}

/* ---- export ------------------------------------------------------------- */
int32_t IsFormatSupported(VukoExportFormat *pFormat)
{
    return pFormat && (TP_ACCEPT_BITS == 0 || pFormat->iBits == TP_ACCEPT_BITS);
}
void *Create(const char *pchFileName, VukoExportFormat *, HWND)
{
    iWriteCalls = 0;
    return fopen(pchFileName, "wb+");
}
int64_t Write(void *pHandle, void *pBuffer, int64_t i64Bytes)
{
    int iRound = ++iWriteCalls;
    if (iBlockRound && iRound == iBlockRound) {
        const char *pchMarker = getenv("VUKO_TEST_BLOCK_MARKER");
        fflush(static_cast<FILE *>(pHandle));
        if (pchMarker)
            fclose(fopen(pchMarker, "w"));
        for (;;)
            pause();
    }
    if (iFailRound && iRound >= iFailRound)
        return i64Bytes / 2; /* a short write */
    return (int64_t)fwrite(pBuffer, 1, (size_t)i64Bytes, static_cast<FILE *>(pHandle));
}
int32_t ExportClose(void *pHandle)
{
    iExportCloses++;
    fclose(static_cast<FILE *>(pHandle));
    return bFailClose ? 0 : 1;
}

int32_t Draw(VukoEditorDrawRequest *) { return 1; }

int32_t GetEntries(int32_t, VukoPopupMenuContext *, int32_t *piCount, VukoPopupMenuEntry **)
{
    *piCount = 0;
    return 1;
}
void FreeEntries(int32_t, VukoPopupMenuEntry *) {}
int32_t DoAction(int32_t, VukoPopupMenuContext *, HWND)
{
    iActionCalls++;
    return 1;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int TestPlugin_Count(const char *pchWhat)
{
    if (!strcmp(pchWhat, "open"))
        return iOpenCalls;
    if (!strcmp(pchWhat, "testopen"))
        return iTestOpenCalls;
    if (!strcmp(pchWhat, "init"))
        return iInitCalls;
    if (!strcmp(pchWhat, "write"))
        return iWriteCalls;
    if (!strcmp(pchWhat, "prepare"))
        return iPrepareCalls;
    if (!strcmp(pchWhat, "uninit"))
        return iUninitCalls;
    if (!strcmp(pchWhat, "about"))
        return iAboutCalls;
    if (!strcmp(pchWhat, "action"))
        return iActionCalls;
    if (!strcmp(pchWhat, "exportclose"))
        return iExportCloses;
    return -1;
}
extern "C" __attribute__((visibility("default"))) const char *TestPlugin_CwdAtInit(void)
{
    return achCwdAtInit;
}
extern "C" __attribute__((visibility("default"))) void TestPlugin_SetFailRound(int iRound)
{
    iFailRound = iRound;
}
extern "C" __attribute__((visibility("default"))) void TestPlugin_SetFailClose(int bFail)
{
    bFailClose = bFail;
}
extern "C" __attribute__((visibility("default"))) void TestPlugin_SetFailReOpen(int bFail)
{
    bFailReOpen = bFail;
}
extern "C" __attribute__((visibility("default"))) void TestPlugin_SetBlockRound(int iRound)
{
    iBlockRound = iRound;
}

#ifndef TP_NO_ENTRY
VUKO_PLUGIN_EXPORT int32_t Vuko_GetPluginInfo(int32_t iDescSize, VukoPluginDesc *pDesc,
                                              int32_t iMajor, int32_t iMinor)
{
    (void)iMajor;
    (void)iMinor;
    if (!pDesc || iDescSize != (int32_t)sizeof(VukoPluginDesc))
        return 0;
#ifdef TP_ENTRY_REFUSES
    return 0;
#endif
#ifdef TP_LONG_NAME
    memset(pDesc->achName, 'L', sizeof(pDesc->achName));
#else
    strcpy(pDesc->achName, TP_NAME);
#endif
    pDesc->iPluginImportance = TP_IMPORTANCE;
    pDesc->iPluginType = TP_TYPE;
#ifndef TP_NO_ABOUT
    pDesc->fnAboutPlugin = About;
#endif
#ifndef TP_NO_CONFIGURE
    pDesc->fnConfigurePlugin = Configure;
#endif
    pDesc->fnInitialize = Initialize;
    pDesc->fnPrepareForShutdown = PrepareForShutdown;
    pDesc->fnUninitialize = Uninitialize;
    /* The host rewrites its own fields after the entry point. */
    pDesc->pNext = pDesc;
    pDesc->pPrev = pDesc;
    switch (TP_TYPE) {
    case VUKO_PLUGIN_TYPE_IMPORT:
        pDesc->TypeSpecific.Import = {Open, Seek, Read, Close, TempClose, ReOpen};
        break;
    case VUKO_PLUGIN_TYPE_EXPORT:
        pDesc->TypeSpecific.Export = {IsFormatSupported, Create, Write, ExportClose, nullptr,
                                      nullptr};
        break;
    case VUKO_PLUGIN_TYPE_EDITOR:
        pDesc->TypeSpecific.Editor.fnDraw = Draw;
        break;
    case VUKO_PLUGIN_TYPE_PROCESSOR:
        pDesc->TypeSpecific.Processor.fnGetPopupMenuEntries = GetEntries;
        pDesc->TypeSpecific.Processor.fnFreePopupMenuEntries = FreeEntries;
        pDesc->TypeSpecific.Processor.fnDoPopupMenuAction = DoAction;
        break;
    }
#ifdef TP_MISSING_SLOT
    /* The first slot of every type is mandatory. */
    pDesc->TypeSpecific.Import.fnOpen = nullptr;
#endif
    return 1;
}
#endif
