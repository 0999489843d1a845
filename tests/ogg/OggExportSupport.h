/* Export-side pieces of the Ogg tests: the Qt application with the
 * interface thread, dialogs answered by hook or driven with QTest, packed
 * test signals and a complete export run through exp_ogg. */
#ifndef OGG_EXPORT_SUPPORT_H
#define OGG_EXPORT_SUPPORT_H

#include <functional>
#include <string>
#include <vector>

#include <QDialog>
#include <QLineEdit>
#include <QListWidget>

#include "OggTestSupport.h"

namespace oggtest {

/* One QApplication (offscreen) on the calling thread, which becomes the
 * interface thread; VUKO_CONFIG_DIR points into a private directory. */
void EnsureQtApplication();

template <typename T> T *Control(QWidget *pDialog, int iId)
{
    return pDialog ? pDialog->findChild<T *>(QString::number(iId)) : nullptr;
}

QStringList ListTexts(QWidget *pDialog);

/* Runs fn on the modal dialog with this objectName once it is the active
 * modal widget (polled from the event loop). */
void WhenDialogShows(const char *pchId, std::function<void(QDialog *)> fn);

/* A packed test signal: channel c is a sine of FixtureLevel(c) and
 * FixtureFrequency(c). */
std::vector<uint8_t> PackedSine(int64_t i64Frames, int32_t iChannels, int32_t iRate,
                                int32_t iBits, int32_t iIsSigned);

/* Creates through the plugin with the dialog answered by pfnAnswer. */
void *CreateAnswered(LoadedPlugin &Plugin, const std::string &strPath, VukoExportFormat *pFormat,
                     std::function<int32_t(QDialog *)> pfnAnswer);

/* Writes the packed frames in rounds of varying size; false when a write
 * did not return its whole byte count. */
bool WriteInRounds(LoadedPlugin &Plugin, void *pHandle, const std::vector<uint8_t> &aPacked,
                   int32_t cbFrame);

/* The packets of an Ogg file's first stream after its three header
 * packets, in stream order: the encoded audio. */
std::vector<std::vector<uint8_t>> ReadAudioPackets(const std::string &strPath);

/* Runs a command line through /bin/sh; its exit status, -1 when it could
 * not run or was killed. */
int RunShell(const std::string &strCommand);

/* oggenc of vorbis-tools is on the PATH. */
bool HaveOggenc();

} // namespace oggtest

#endif
