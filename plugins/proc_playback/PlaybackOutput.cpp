/*
 * Keeps a ring of device buffers filled from a read function while the device plays them. The
 * feeder thread fills each free buffer, marks it in use and writes it; the device's completion
 * callback marks it free again and posts hevBufferDone, which wakes the feeder. A buffer that
 * comes back short is marked last, and its completion raises bEndOfStream, on which the feeder
 * calls the end handler. DART_StartPlayback sets up device, ring, event and thread in that order,
 * and DART_HaltPlayback ends the thread before it releases what the thread uses.
 */
#include "PlaybackOutput.h"

#include <atomic>
#include <memory>
#include <new>
#include <thread>

#include "PlaybackConfig.h"
#include "VukoAudio.h"
#include "VukoLog.h"
#include "VukoPlatform.h"

namespace {

constexpr uint32_t kFeederStack = 4 * 1024 * 1024;
// Upper limit of one wait, after which the feeder looks at its flags again even if no completion
// was posted.
constexpr int32_t kFeederWaitMs = 250;

/* Per buffer: in use from the write until its completion; last when the
 * read function filled it short. */
struct BufferState {
    std::atomic<int32_t> iInUse{0};
    std::atomic<int32_t> iLast{0};
};

std::atomic<int32_t> bDARTDriverRunning{0};
std::atomic<int32_t> bEndOfStream{0};
int32_t iRememberedDevice = PLAYBACK_DEVICE_NO_SOUND;
HAUDIO hAudio = nullptr;
std::unique_ptr<BufferState[]> aBufferStates;
void **apBufferList = nullptr;
HEV hevBufferDone = nullptr;
HTHREAD hFeederThread = nullptr;

/* The running stream. */
int32_t iStreamFrequency = 0, iStreamBits = 0, iStreamChannels = 0;
int32_t iNumBufs = 0, iBufSize = 0;
PFNDARTREAD pfnReadFunction = nullptr;
PFNDARTEND pfnEndHandler = nullptr;

void LogDeviceError(const char *pchError) { VukoLog("[MciError] : %s\n", pchError); }

/* Completion of one buffer, on the device's thread. */
void BufferPlayed(HAUDIO, int32_t iBuffer, void *)
{
    // A completion that matches no buffer of the present ring is ignored.
    if (!aBufferStates || iBuffer < 0 || iBuffer >= iNumBufs)
        return;
    BufferState &State = aBufferStates[iBuffer];
    State.iInUse.store(0);
    if (State.iLast.load())
        bEndOfStream.store(1);
    // Posted after the flags are set, so that the feeder finds them when it wakes.
    VukoPostEventSem(hevBufferDone);
}

// Each round looks at the whole ring, so one wake-up serves several completions. After the end of
// the stream it goes on writing short buffers, which PlaybackStream::Fill has padded with silence,
// until a halt clears bDARTDriverRunning.
void DARTFeederThreadFunc(void *)
{
    VukoLog("[DARTFeederThreadFunc] : Starting DARTFeeder thread (bDARTDriverRunning = %d)\n",
            bDARTDriverRunning.load());
    bool bEndHandled = false;
    while (bDARTDriverRunning.load()) {
        if (bEndOfStream.load() && pfnEndHandler && !bEndHandled) {
            bEndHandled = true; /* once per playback */
            pfnEndHandler();
        }
        // The running flag is tested again for each buffer, so a halt need not wait until the rest
        // of the ring is filled.
        for (int32_t i = 0; i < iNumBufs && bDARTDriverRunning.load(); i++) {
            BufferState &State = aBufferStates[i];
            if (State.iInUse.load())
                continue;
            int32_t iCount = pfnReadFunction ? pfnReadFunction(iBufSize, apBufferList[i]) : 0;
            // Anything but a full buffer counts as the end, a count of 0 included. With 4096-byte
            // buffers, a return of 1000 marks this buffer as last.
            if (iCount == iBufSize) {
                State.iLast.store(0);
            } else {
                State.iLast.store(1);
                VukoLog("[DARTFeederThreadFunc] : Reached end of buffer!\n");
            }
            // Set before the write, because the completion runs on another thread and may come
            // before VukoAudioWrite returns. Set afterwards, it could overwrite the callback's 0
            // and the buffer would never be filled again.
            State.iInUse.store(1);
            VukoAudioWrite(hAudio, i);
        }
        // A post that falls between the wait and the reset is not lost: its buffer was already
        // marked free, and the next round looks at every buffer.
        if (VukoWaitEventSem(hevBufferDone, kFeederWaitMs) == VUKO_NO_ERROR)
            VukoResetEventSem(hevBufferDone, nullptr);
        else
            std::this_thread::yield();
    }
    VukoLog("[DARTFeederThreadFunc] : Halting DARTFeeder thread\n");
}

// Frees the list of pointers but not the buffers they point to; those belong to the device and go
// with VukoAudioFreeBuffers.
void ReleaseRing(void)
{
    aBufferStates.reset();
    delete[] apBufferList;
    apBufferList = nullptr;
}

void CloseDevice(void)
{
    VukoAudioClose(hAudio);
    hAudio = nullptr;
}

} // namespace

int32_t DART_StartPlayback(int32_t iFrequency, int32_t iBits, int32_t iChannels, PFNDARTREAD pfnRead,
                           PFNDARTEND pfnEnd)
{
    if (bDARTDriverRunning.load())
        return 0;
    bEndOfStream.store(0);
    const PlaybackSettings Settings = PlaybackConfig_Query();
    iStreamFrequency = iFrequency;
    iStreamBits = iBits;
    iStreamChannels = iChannels;
    iRememberedDevice = Settings.DART_iDeviceID;
    if (Settings.DART_iDeviceID == PLAYBACK_DEVICE_NO_SOUND)
        return 0;

    char achError[2048] = "";
    VukoLog("[DART_StartPlayback] : Opening DART, device %d\n", Settings.DART_iDeviceID);
    if (VukoAudioOpen(Settings.DART_iDeviceID, &hAudio, achError, sizeof(achError)) !=
        VUKO_AUDIO_OK) {
        LogDeviceError(achError);
        hAudio = nullptr;
        return 0;
    }
    VukoLog("[DART_StartPlayback] : DART opened, now setting up  (device ID = %d)!\n",
            Settings.DART_iDeviceID);
    int32_t rc = VukoAudioSetFormat(hAudio, iFrequency, iBits, iChannels, BufferPlayed, nullptr,
                                    achError, sizeof(achError));
    // A refused format is told apart from other failures, and here the device's own error text is
    // logged too.
    if (rc == VUKO_AUDIO_ERROR_FORMAT) {
        VukoLog("[DART_StartPlayback] : Cannot handle this format!\n");
        LogDeviceError(achError);
        CloseDevice();
        return 0;
    }
    if (rc != VUKO_AUDIO_OK) {
        VukoLog("[DART_StartPlayback] : Error opening the DART device!\n");
        CloseDevice();
        return 0;
    }

    iNumBufs = Settings.DART_iNumBufs;
    // The trailing parentheses set every entry to null.
    apBufferList = new (std::nothrow) void *[static_cast<size_t>(std::max(iNumBufs, 1))]();
    if (!apBufferList) {
        VukoLog("[DART_StartPlayback] : Error allocating memory for bufferlist!\n");
        CloseDevice();
        return 0;
    }
    /* Whole frames only, so that every buffer ends on a frame. */
    const int32_t iFrameBytes = (iBits + 7) / 8 * iChannels;
    // A remainder would make Fill return less than the buffer size, which the feeder takes for the
    // end of the stream. For 24-bit stereo a frame has 6 bytes, so 32768 becomes 5461 * 6 = 32766.
    const int32_t iWholeFrames = iFrameBytes > 0 ? Settings.DART_iBufSize / iFrameBytes * iFrameBytes : 0;
    int32_t iGotBufs = 0;
    // The ring must have exactly the requested number of buffers, but the size may differ:
    // iBufSize receives the one the feeder then works with.
    rc = VukoAudioAllocateBuffers(hAudio, iNumBufs, iWholeFrames, &iGotBufs, &iBufSize);
    if (rc != VUKO_AUDIO_OK || iGotBufs != iNumBufs || iBufSize == 0) {
        VukoLog("[DART_StartPlayback] : Could not allocate memory for DART buffers!\n");
        ReleaseRing();
        CloseDevice();
        return 0;
    }
    // A failed allocation is noticed in the loop below, together with a missing device buffer.
    aBufferStates.reset(new (std::nothrow) BufferState[static_cast<size_t>(iNumBufs)]);
    for (int32_t i = 0; i < iNumBufs; i++) {
        apBufferList[i] = VukoAudioQueryBuffer(hAudio, i);
        if (!apBufferList[i] || !aBufferStates) {
            VukoLog("[DART_StartPlayback] : Wrong memory allocated for DART buffer %d!\n", i);
            VukoAudioFreeBuffers(hAudio);
            ReleaseRing();
            CloseDevice();
            return 0;
        }
    }

    VukoLog("[DART_StartPlayback] : Stage 1 done!\n");
    // The flag and both callbacks must be in place before the thread exists, since its loop ends
    // as soon as it reads 0.
    bDARTDriverRunning.store(1);
    pfnReadFunction = pfnRead;
    pfnEndHandler = pfnEnd;
    bool bSemaphore = VukoCreateEventSem(&hevBufferDone, 0) == VUKO_NO_ERROR;
    if (!bSemaphore || VukoCreateThread(&hFeederThread, DARTFeederThreadFunc, nullptr, kFeederStack,
                                        VUKO_PRTYC_TIMECRITICAL) != VUKO_NO_ERROR) {
        if (bSemaphore)
            VukoLog("[DART_StartPlayback] : Could not create DARTFeeder thread!\n");
        if (hevBufferDone)
            VukoCloseEventSem(hevBufferDone);
        hevBufferDone = nullptr;
        hFeederThread = nullptr;
        VukoAudioFreeBuffers(hAudio);
        ReleaseRing();
        CloseDevice();
        bDARTDriverRunning.store(0);
        return 0;
    }
    return 1;
}

void DART_HaltPlayback(void)
{
    if (!bDARTDriverRunning.load() || iRememberedDevice == PLAYBACK_DEVICE_NO_SOUND)
        return;
    if (VukoAudioStop(hAudio) != VUKO_AUDIO_OK)
        VukoLog("[DART_HaltPlayback] : Could not stop DART playback!\n");
    bDARTDriverRunning.store(0);
    /* Wakes the feeder now instead of after its wait's limit. */
    VukoPostEventSem(hevBufferDone);
    // The feeder uses the event, the ring and the device until it ends, so everything below has to
    // wait for this.
    VukoWaitThread(hFeederThread);
    hFeederThread = nullptr;
    VukoCloseEventSem(hevBufferDone);
    hevBufferDone = nullptr;
    if (VukoAudioFreeBuffers(hAudio) != VUKO_AUDIO_OK)
        VukoLog("[DART_HaltPlayback] : Could not deallocate memory!\n");
    ReleaseRing();
    if (VukoAudioClose(hAudio) != VUKO_AUDIO_OK)
        VukoLog("[DART_HaltPlayback] : Could not close DART device!\n");
    hAudio = nullptr;
    VukoLog("[DART_HaltPlayback] : Done\n");
}
