/* The audio output device over SDL2 audio. SDL pulls audio from its own
 * device thread through FillStream; the caller's feeder thread fills the
 * ring of buffers and hands them over with VukoAudioWrite. FillStream only
 * copies from buffers that were handed over (silence when there is none)
 * and reports the buffers it has finished; it never waits for the caller.
 *
 * 24-bit buffers are played as 32-bit samples (SDL has no packed 24-bit
 * format): FillStream widens them while it copies. */
#include "VukoAudio.h"

#include <SDL2/SDL.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

/* SDL's audio driver start and stop, device open and close, and device
 * listing are made one at a time. Never taken inside FillStream. */
std::mutex g_mtxDriver;

void CopyText(const char *pchText, char *pchBuffer, size_t cbBuffer)
{
    if (pchBuffer && cbBuffer > 0)
        snprintf(pchBuffer, cbBuffer, "%s", pchText ? pchText : "");
}

/* Starts the audio driver (reference counted by SDL). Call with
 * g_mtxDriver held. */
bool StartDriver(char *pchError, size_t cbError)
{
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Vuko");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0)
        return true;
    CopyText(SDL_GetError(), pchError, cbError);
    return false;
}

void StopDriver(void) { SDL_QuitSubSystem(SDL_INIT_AUDIO); }

/* The device's chunk: the power of two closest below a fortieth of a second
 * (1024 frames at 44.1 and 48 kHz), so that a finished buffer is noticed
 * within about 25 ms. */
int ChunkFrames(int32_t iFrequency)
{
    int iFrames = 16;
    while (iFrames * 2 <= iFrequency / 40 && iFrames < 8192)
        iFrames *= 2;
    return iFrames;
}

} // namespace

struct VukoAudioDeviceRec {
    std::string strDeviceName; /* empty: the default device */
    bool bDriverStarted = false;

    /* The format; fixed by VukoAudioSetFormat. */
    SDL_AudioDeviceID idDevice = 0;
    int32_t iBits = 0;
    int32_t iFrameBytes = 0; /* in the caller's buffers */
    uint8_t ucSilence = 0;
    PFNVUKOAUDIODONE pfnDone = nullptr;
    void *pUser = nullptr;

    /* The ring. */
    std::vector<std::unique_ptr<uint8_t[]>> aBuffers;
    int32_t iBufferSize = 0;

    /* Serialises the device's pause, unpause and close. */
    std::mutex mtxControl;
    std::atomic<bool> bStarted{false};

    /* Buffers handed over and not yet taken by FillStream, oldest first. */
    std::mutex mtxQueue;
    std::vector<int32_t> aQueue; /* ring of size aBuffers.size() */
    size_t iQueueHead = 0;
    size_t iQueueCount = 0;
    std::vector<uint8_t> abHandedOver; /* from the write until its completion */
    bool bStopped = false;

    /* Device thread only: the buffer being copied and the buffers whose
     * last byte went out in the previous chunk. */
    int32_t iCurrent = -1;
    int32_t iOffset = 0;
    std::vector<int32_t> aFinished;
};

namespace {

/* Copies from the caller's buffer bytes into the device's stream; returns
 * the source bytes used and adds the stream bytes written to *piWritten. */
int32_t CopyOut(VukoAudioDeviceRec *p, const uint8_t *pSrc, int32_t iSrcBytes, uint8_t *pDst,
                int32_t iDstBytes, int32_t *piWritten)
{
    if (p->iBits != 24) {
        int32_t n = std::min(iSrcBytes, iDstBytes);
        memcpy(pDst, pSrc, static_cast<size_t>(n));
        *piWritten += n;
        return n;
    }
    int32_t iSamples = std::min(iSrcBytes / 3, iDstBytes / 4);
    for (int32_t i = 0; i < iSamples; i++) {
        pDst[4 * i] = 0;
        pDst[4 * i + 1] = pSrc[3 * i];
        pDst[4 * i + 2] = pSrc[3 * i + 1];
        pDst[4 * i + 3] = pSrc[3 * i + 2];
    }
    *piWritten += iSamples * 4;
    return iSamples * 3;
}

/* The buffers finished in the previous chunk have now been played: they
 * may be written again, and the caller hears of it. */
void ReportFinished(VukoAudioDeviceRec *p)
{
    for (int32_t iBuffer : p->aFinished) {
        {
            std::lock_guard<std::mutex> lk(p->mtxQueue);
            p->abHandedOver[static_cast<size_t>(iBuffer)] = 0;
        }
        if (p->pfnDone)
            p->pfnDone(p, iBuffer, p->pUser);
    }
    p->aFinished.clear();
}

bool TakeNextBuffer(VukoAudioDeviceRec *p)
{
    std::lock_guard<std::mutex> lk(p->mtxQueue);
    if (p->iQueueCount == 0)
        return false;
    p->iCurrent = p->aQueue[p->iQueueHead];
    p->iQueueHead = (p->iQueueHead + 1) % p->aQueue.size();
    p->iQueueCount--;
    p->iOffset = 0;
    return true;
}

void SDLCALL FillStream(void *pv, Uint8 *pStream, int iLength)
{
    auto *p = static_cast<VukoAudioDeviceRec *>(pv);
    ReportFinished(p);
    int32_t iWritten = 0;
    while (iWritten < iLength) {
        if (p->iCurrent < 0 && !TakeNextBuffer(p))
            break;
        const uint8_t *pSrc = p->aBuffers[static_cast<size_t>(p->iCurrent)].get();
        int32_t iUsed = CopyOut(p, pSrc + p->iOffset, p->iBufferSize - p->iOffset,
                                pStream + iWritten, iLength - iWritten, &iWritten);
        p->iOffset += iUsed;
        if (p->iOffset >= p->iBufferSize) {
            p->aFinished.push_back(p->iCurrent);
            p->iCurrent = -1;
        } else if (iUsed == 0) {
            break; /* less than one sample of room left in the stream */
        }
    }
    if (iWritten < iLength)
        memset(pStream + iWritten, p->ucSilence, static_cast<size_t>(iLength - iWritten));
}

SDL_AudioFormat SDLFormatFor(int32_t iBits)
{
    switch (iBits) {
    case 8:
        return AUDIO_U8;
    case 16:
        return AUDIO_S16LSB;
    case 24:
    case 32:
        return AUDIO_S32LSB;
    default:
        return 0;
    }
}

void CloseDevice(VukoAudioDeviceRec *p)
{
    {
        std::lock_guard<std::mutex> lk(p->mtxQueue);
        p->bStopped = true;
    }
    std::lock_guard<std::mutex> lkControl(p->mtxControl);
    if (p->idDevice) {
        /* Silent at once; closing then lets SDL's thread play out what it
         * has handed on (two chunks) before it ends. */
        SDL_PauseAudioDevice(p->idDevice, 1);
        std::lock_guard<std::mutex> lk(g_mtxDriver);
        SDL_CloseAudioDevice(p->idDevice); /* waits for the device thread */
        p->idDevice = 0;
    }
    std::lock_guard<std::mutex> lk(p->mtxQueue);
    p->iQueueHead = 0;
    p->iQueueCount = 0;
    std::fill(p->abHandedOver.begin(), p->abHandedOver.end(), 0);
    p->iCurrent = -1;
    p->aFinished.clear();
}

} // namespace

int32_t VukoAudioQueryDriverName(char *pchBuffer, size_t cbBuffer)
{
    std::lock_guard<std::mutex> lk(g_mtxDriver);
    if (!StartDriver(nullptr, 0))
        return 0;
    CopyText(SDL_GetCurrentAudioDriver(), pchBuffer, cbBuffer);
    StopDriver();
    return 1;
}

int32_t VukoAudioEnumerateDevices(PFNVUKOAUDIODEVICE pfnDevice, void *pUser)
{
    std::lock_guard<std::mutex> lk(g_mtxDriver);
    if (!StartDriver(nullptr, 0))
        return -1;
    const char *pchDriver = SDL_GetCurrentAudioDriver();
    std::string strDriver = pchDriver ? pchDriver : "";
    int32_t iCount = std::max(SDL_GetNumAudioDevices(0), 0);
    if (pfnDevice) {
        char *pchDefault = nullptr;
        SDL_AudioSpec specDefault;
        std::string strDefault = "system output";
        if (SDL_GetDefaultAudioInfo(&pchDefault, &specDefault, 0) == 0 && pchDefault) {
            strDefault = pchDefault;
            SDL_free(pchDefault);
        }
        pfnDevice(0, strDefault.c_str(), strDriver.c_str(), pUser);
        for (int32_t i = 1; i <= iCount; i++) {
            const char *pchName = SDL_GetAudioDeviceName(i - 1, 0);
            if (pchName)
                pfnDevice(i, pchName, strDriver.c_str(), pUser);
        }
    }
    StopDriver();
    return iCount;
}

int32_t VukoAudioOpen(int32_t iDevice, HAUDIO *phAudio, char *pchError, size_t cbError)
{
    if (!phAudio)
        return VUKO_AUDIO_ERROR_STATE;
    *phAudio = nullptr;
    auto *p = new (std::nothrow) VukoAudioDeviceRec;
    if (!p) {
        CopyText("Out of memory", pchError, cbError);
        return VUKO_AUDIO_ERROR_BUFFERS;
    }
    std::lock_guard<std::mutex> lk(g_mtxDriver);
    if (!StartDriver(pchError, cbError)) {
        delete p;
        return VUKO_AUDIO_ERROR_NO_SYSTEM;
    }
    p->bDriverStarted = true;
    if (iDevice != 0) {
        const char *pchName = iDevice > 0 && iDevice <= SDL_GetNumAudioDevices(0)
                                  ? SDL_GetAudioDeviceName(iDevice - 1, 0)
                                  : nullptr;
        if (!pchName) {
            char achText[128];
            snprintf(achText, sizeof(achText), "There is no audio output device %d", iDevice);
            CopyText(achText, pchError, cbError);
            StopDriver();
            delete p;
            return VUKO_AUDIO_ERROR_NO_DEVICE;
        }
        p->strDeviceName = pchName;
    }
    *phAudio = p;
    return VUKO_AUDIO_OK;
}

int32_t VukoAudioSetFormat(HAUDIO hAudio, int32_t iFrequency, int32_t iBits, int32_t iChannels,
                           PFNVUKOAUDIODONE pfnDone, void *pUser, char *pchError, size_t cbError)
{
    if (!hAudio || hAudio->idDevice)
        return VUKO_AUDIO_ERROR_STATE;
    char achText[128];
    if (!SDLFormatFor(iBits)) {
        snprintf(achText, sizeof(achText), "Unsupported sample width (%d bits)", iBits);
        CopyText(achText, pchError, cbError);
        return VUKO_AUDIO_ERROR_FORMAT;
    }
    if (iFrequency <= 0 || iChannels <= 0 || iChannels > 255) {
        snprintf(achText, sizeof(achText), "Unsupported format (%d Hz, %d channels)", iFrequency,
                 iChannels);
        CopyText(achText, pchError, cbError);
        return VUKO_AUDIO_ERROR_FORMAT;
    }
    hAudio->iBits = iBits;
    hAudio->iFrameBytes = iBits / 8 * iChannels;
    hAudio->ucSilence = iBits == 8 ? 0x80 : 0;
    hAudio->pfnDone = pfnDone;
    hAudio->pUser = pUser;

    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = iFrequency;
    want.format = SDLFormatFor(iBits);
    want.channels = static_cast<Uint8>(iChannels);
    want.samples = static_cast<Uint16>(ChunkFrames(iFrequency));
    want.callback = FillStream;
    want.userdata = hAudio;
    SDL_AudioSpec have;
    std::lock_guard<std::mutex> lkControl(hAudio->mtxControl);
    std::lock_guard<std::mutex> lk(g_mtxDriver);
    /* No changes allowed: SDL converts to whatever the hardware takes, so the
     * device plays exactly the bytes of the buffers. */
    hAudio->idDevice = SDL_OpenAudioDevice(
        hAudio->strDeviceName.empty() ? nullptr : hAudio->strDeviceName.c_str(), 0, &want, &have, 0);
    if (!hAudio->idDevice) {
        CopyText(SDL_GetError(), pchError, cbError);
        return VUKO_AUDIO_ERROR_FORMAT;
    }
    return VUKO_AUDIO_OK;
}

int32_t VukoAudioAllocateBuffers(HAUDIO hAudio, int32_t iNumBuffers, int32_t iBufferSize,
                                 int32_t *piNumBuffers, int32_t *piBufferSize)
{
    if (piNumBuffers)
        *piNumBuffers = 0;
    if (piBufferSize)
        *piBufferSize = 0;
    if (!hAudio || !hAudio->idDevice || !hAudio->aBuffers.empty() || hAudio->bStarted)
        return VUKO_AUDIO_ERROR_STATE;
    if (iNumBuffers < 1 || iBufferSize < hAudio->iFrameBytes)
        return VUKO_AUDIO_ERROR_BUFFERS;
    const int32_t iSize = iBufferSize / hAudio->iFrameBytes * hAudio->iFrameBytes;
    std::vector<std::unique_ptr<uint8_t[]>> aBuffers;
    try {
        aBuffers.reserve(static_cast<size_t>(iNumBuffers));
        for (int32_t i = 0; i < iNumBuffers; i++)
            aBuffers.emplace_back(new uint8_t[static_cast<size_t>(iSize)]());
        std::lock_guard<std::mutex> lk(hAudio->mtxQueue);
        hAudio->aQueue.assign(static_cast<size_t>(iNumBuffers), -1);
        hAudio->abHandedOver.assign(static_cast<size_t>(iNumBuffers), 0);
        hAudio->aFinished.reserve(static_cast<size_t>(iNumBuffers));
        hAudio->iQueueHead = 0;
        hAudio->iQueueCount = 0;
    } catch (const std::bad_alloc &) {
        return VUKO_AUDIO_ERROR_BUFFERS;
    }
    hAudio->aBuffers = std::move(aBuffers);
    hAudio->iBufferSize = iSize;
    if (piNumBuffers)
        *piNumBuffers = iNumBuffers;
    if (piBufferSize)
        *piBufferSize = iSize;
    return VUKO_AUDIO_OK;
}

void *VukoAudioQueryBuffer(HAUDIO hAudio, int32_t iBuffer)
{
    if (!hAudio || iBuffer < 0 || static_cast<size_t>(iBuffer) >= hAudio->aBuffers.size())
        return nullptr;
    return hAudio->aBuffers[static_cast<size_t>(iBuffer)].get();
}

int32_t VukoAudioWrite(HAUDIO hAudio, int32_t iBuffer)
{
    if (!hAudio || iBuffer < 0 || static_cast<size_t>(iBuffer) >= hAudio->aBuffers.size())
        return VUKO_AUDIO_ERROR_STATE;
    {
        std::lock_guard<std::mutex> lk(hAudio->mtxQueue);
        if (hAudio->bStopped || hAudio->abHandedOver[static_cast<size_t>(iBuffer)])
            return VUKO_AUDIO_ERROR_STATE;
        hAudio->abHandedOver[static_cast<size_t>(iBuffer)] = 1;
        size_t iTail = (hAudio->iQueueHead + hAudio->iQueueCount) % hAudio->aQueue.size();
        hAudio->aQueue[iTail] = iBuffer;
        hAudio->iQueueCount++;
    }
    /* Outside the queue lock: SDL takes the device lock, under which
     * FillStream takes the queue lock. */
    if (!hAudio->bStarted.exchange(true)) {
        std::lock_guard<std::mutex> lkControl(hAudio->mtxControl);
        if (hAudio->idDevice)
            SDL_PauseAudioDevice(hAudio->idDevice, 0);
    }
    return VUKO_AUDIO_OK;
}

int32_t VukoAudioStop(HAUDIO hAudio)
{
    if (!hAudio)
        return VUKO_AUDIO_ERROR_STATE;
    CloseDevice(hAudio);
    return VUKO_AUDIO_OK;
}

int32_t VukoAudioFreeBuffers(HAUDIO hAudio)
{
    if (!hAudio)
        return VUKO_AUDIO_ERROR_STATE;
    CloseDevice(hAudio);
    std::lock_guard<std::mutex> lk(hAudio->mtxQueue);
    hAudio->aBuffers.clear();
    hAudio->aQueue.clear();
    hAudio->abHandedOver.clear();
    hAudio->iBufferSize = 0;
    return VUKO_AUDIO_OK;
}

int32_t VukoAudioClose(HAUDIO hAudio)
{
    if (!hAudio)
        return VUKO_AUDIO_ERROR_STATE;
    VukoAudioFreeBuffers(hAudio);
    if (hAudio->bDriverStarted) {
        std::lock_guard<std::mutex> lk(g_mtxDriver);
        StopDriver();
    }
    delete hAudio;
    return VUKO_AUDIO_OK;
}
