/*
 * Runs one playback at a time between the host's callbacks and the output layer. StartPlayback
 * settles the output format, lets the prepare callback make a context, resets g_Stream onto it and
 * starts the driver, whose feeder thread then pulls audio through fnReadStream. When the last
 * buffer has been played, the feeder calls PlaybackEndHandler, which starts a separate thread that
 * runs HaltPlayback. g_mtxControl covers start and halt, while g_mtxEndThread guards nothing but
 * the end thread's handle.
 */
#include "PlaybackEngine.h"

#include <atomic>
#include <mutex>

#include "PlaybackConfig.h"
#include "PlaybackOutput.h"
#include "VukoLog.h"
#include "VukoPlatform.h"

namespace {

constexpr uint32_t kEndThreadStack = 4 * 1024 * 1024;

std::atomic<int32_t> bPlaying{0};
/* Held by StartPlayback and HaltPlayback for their whole run. */
std::mutex g_mtxControl;

/* The running playback. */
void *pRunningContext = nullptr;
PFNPLAYFINISH pfnRunningFinish = nullptr;
// Copied from the settings at the start, so that a halt goes to the driver that was started even
// if the configuration has changed since.
int32_t iRunningDriver = PLAYBACK_DRIVER_DART;
PlaybackStream g_Stream;

/* The thread that stops a playback at its end; joined before the next
 * playback starts and at shutdown. */
std::mutex g_mtxEndThread;
HTHREAD hEndThread = nullptr;

int32_t fnReadStream(int32_t iBytes, void *pBuffer)
{
    return static_cast<int32_t>(g_Stream.Fill(iBytes, static_cast<uint8_t *>(pBuffer)));
}

void EndThreadFunc(void *) { HaltPlayback(); }

/* On the feeder thread, once the last buffer has been played: the halt
 * waits for the feeder, so it runs on a thread of its own. */
void PlaybackEndHandler(void)
{
    std::lock_guard<std::mutex> lk(g_mtxEndThread);
    // The handle stays set after its thread has ended, until JoinEndThread takes it.
    if (hEndThread)
        return;
    if (VukoCreateThread(&hEndThread, EndThreadFunc, nullptr, kEndThreadStack,
                         VUKO_PRTYC_REGULAR) != VUKO_NO_ERROR) {
        hEndThread = nullptr;
        VukoLog("[PlaybackEndHandler] : Could not start the thread that stops the playback!\n");
    }
}

void JoinEndThread(void)
{
    HTHREAD h;
    {
        std::lock_guard<std::mutex> lk(g_mtxEndThread);
        // Taken out under the lock but waited for after it, so the mutex is not held during a
        // halt.
        h = hEndThread;
        hEndThread = nullptr;
    }
    if (h)
        VukoWaitThread(h);
}

// The sample size comes from the settings in both cases; rate and channel count follow the source
// unless conversion is forced. A 44100 Hz mono source with 48000 Hz stereo defaults thus plays at
// 44100 Hz mono when the flag is off.
OutputFormat FixOutputFormat(const PlaybackSettings &Settings, int32_t iSourceFrequency,
                             int32_t iSourceChannels)
{
    OutputFormat Format;
    Format.iBits = Settings.General_iDefaultBits;
    if (Settings.General_bAlwaysConvertToDefaultConfig) {
        Format.iFrequency = Settings.General_iDefaultFreq;
        Format.iChannels = Settings.General_iDefaultChannels;
    } else {
        Format.iFrequency = iSourceFrequency;
        Format.iChannels = iSourceChannels;
    }
    return Format;
}

} // namespace

int32_t PlaybackIsPlaying(void) { return bPlaying.load(); }

int32_t StartPlayback(void *pStream, PFNPLAYPREPARE pfnPrepare, PFNPLAYSOURCE pfnSource,
                      PFNPLAYFINISH pfnFinish, int32_t iSourceFrequency, int32_t iSourceChannels)
{
    /* Outside the control lock: that thread may still be waiting for it. */
    JoinEndThread();
    std::lock_guard<std::mutex> lk(g_mtxControl);
    if (bPlaying.load())
        return 0;
    // Set before the setup is done, so each failing exit below has to clear it again.
    bPlaying.store(1);
    if (!pfnPrepare || !pfnSource || !pfnFinish || iSourceFrequency == 0 || iSourceChannels == 0) {
        bPlaying.store(0);
        return 0;
    }
    const PlaybackSettings Settings = PlaybackConfig_Query();
    pfnRunningFinish = pfnFinish;
    iRunningDriver = Settings.General_iDeviceToUse;
    const OutputFormat Output = FixOutputFormat(Settings, iSourceFrequency, iSourceChannels);
    pRunningContext = pfnPrepare(pStream);
    if (!pRunningContext) {
        bPlaying.store(0);
        return 0;
    }
    // Must come before the driver starts, because the feeder may read from the stream at once.
    g_Stream.Reset(Output, iSourceFrequency, iSourceChannels, pfnSource, pRunningContext);
    if (iRunningDriver == PLAYBACK_DRIVER_DART) {
        if (DART_StartPlayback(Output.iFrequency, Output.iBits, Output.iChannels, fnReadStream,
                               PlaybackEndHandler))
            return 1;
        VukoLog("[StartPlayback] : DART driver could not start playback!\n");
        VukoLog("[StartPlayback] : Parameters were: Freq=%d, Bits=%d, Chn=%d\n", Output.iFrequency,
                Output.iBits, Output.iChannels);
    } else {
        VukoLog("[StartPlayback] : Unsupported driver! (%d)\n", iRunningDriver);
    }
    pRunningContext = nullptr;
    bPlaying.store(0);
    return 0;
}

int32_t HaltPlayback(void)
{
    if (!bPlaying.load())
        return 0;
    std::lock_guard<std::mutex> lk(g_mtxControl);
    if (!bPlaying.load())
        return 1; /* the halt that ran meanwhile has stopped it */
    if (iRunningDriver == PLAYBACK_DRIVER_DART)
        DART_HaltPlayback();
    else
        VukoLog("[HaltPlayback] : Unsupported driver! (%d)\n", iRunningDriver);
    // The output has to be stopped first: until its feeder has ended, the source callback may
    // still be using this context.
    pfnRunningFinish(pRunningContext);
    pRunningContext = nullptr;
    bPlaying.store(0);
    return 1;
}

void PlaybackShutdown(void)
{
    HaltPlayback();
    JoinEndThread();
}
