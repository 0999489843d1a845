/* Shared by the playback tests: the SDL disk driver per test, the user's
 * playback settings, captured audio decoded into frames, the engine's
 * services with a hook on the sample reads (record, hold, act), and waiting
 * for a playback to end. */
#ifndef PLAYBACK_TEST_SUPPORT_H
#define PLAYBACK_TEST_SUPPORT_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "PlaybackCapture.h"
#include "ProcessorHarness.h"

/* SDL's disk driver writing into the test's configuration directory. */
std::string UseDiskAudio(void);

/* The user's proc_playback.cfg in the test's configuration directory. */
void WriteUserConfig(const std::vector<std::string> &aLines);
std::string UserConfigPath(void);

/* ---- the engine's services with hooks ------------------------------------ */

struct ReadCall {
    VukoChannel *pChannel;
    int64_t i64Pos;
    int64_t i64Count;
};

class ServiceHooks {
public:
    /* The table for fnInitialize: the engine's services, reads and marker
     * moves going through this object. */
    static VukoPluginHelpers Table();
    static void Reset();

    /* Reads wait while held (the feeder then stands still). */
    static void Hold();
    static void Release();
    /* Runs once, after marker move number iCall (1-based) was made. */
    static void AfterMarkerMove(int32_t iCall, std::function<void()> pfn);

    static std::vector<ReadCall> Reads();
    /* Marker positions asked for, per channel, in order. */
    static std::vector<int64_t> MarkerMoves(VukoChannel *pChannel);
};

/* Plays through the plugin as the worker would, then waits until the
 * playback has ended by itself (the channel-set is no longer busy). */
int32_t PlayAndWait(ProcessorPlugin &Plugin, int32_t iEntryID, VukoPopupMenuContext Context);
void WaitUntilNotBusy(VukoChannelSet *pChannelSet);

/* Samples whose every output frame has sound in all widths: channel c,
 * position i gives (c + 1) in the top byte and i below it. */
std::vector<VukoSample> Tagged(int32_t iChannel, int64_t i64Length);

#endif
