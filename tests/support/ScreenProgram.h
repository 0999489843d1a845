/* The program's modules and its real main window, brought up once for the
 * whole test process on the test's main thread, which is then the
 * interface thread, with the plugins of a directory composed from built
 * libraries. Helpers find the screen's windows by their ids and let the
 * worker and the event loop finish what is queued. */
#ifndef SCREEN_PROGRAM_H
#define SCREEN_PROGRAM_H

#include <QWidget>

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "VukoPlugin.h"

namespace ScreenProgram {

/* Absolute paths of plugin libraries to load (copied into a temporary
 * Plugins directory). Message boxes are recorded, not shown. */
void Start(const std::vector<std::string> &aPluginLibraries);
void Stop(void);

QWidget *Frame(void);
QWidget *Client(void);
/* Resizes the frame so that the client gets this size. */
void SetClientSize(int32_t iWidth, int32_t iHeight);

/* Runs the event loop until fn() holds (false after the timeout, which
 * only guards against a hang). */
bool WaitUntil(const std::function<bool()> &fn, int32_t iTimeoutMs = 20000);
/* Until every job queued so far has run and the work it posted (and any
 * work put off while the list lock was busy) is done. */
void Settle(void);

/* A channel-set of iChannels channels of i64Length samples each; sample i
 * of channel c is SampleValue(c, i). Redrawn and settled. */
inline VukoSample SampleValue(int32_t iChannel, int64_t i)
{
    return static_cast<VukoSample>((iChannel + 1) * 1000000 + i);
}
VukoChannelSet *NewChannelSet(int32_t iChannels, int64_t i64Length, const char *pchName = nullptr,
                              int32_t iFrequency = 44100);
void DeleteAllChannelSets(void);
std::vector<VukoSample> ReadChannel(VukoChannel *pChannel);
VukoChannel *ChannelAt(VukoChannelSet *pChannelSet, int32_t iIndex);

QWidget *WindowOf(VukoChannelSet *pChannelSet);
/* A child by id inside a window (recursive). */
QWidget *Child(QWidget *pWindow, int32_t iID);
QWidget *DrawWindowOf(VukoChannel *pChannel);
QString TextOf(QWidget *pWindow, int32_t iID);

std::vector<std::string> TakeMessageBoxTexts(void);

std::string PluginLibrary(const char *pchName); /* the build's Plugins/NAME.so */

} // namespace ScreenProgram

#endif
