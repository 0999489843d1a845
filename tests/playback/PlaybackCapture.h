/* Captured audio of SDL's disk driver: the driver set up per test,
 * captured samples decoded into frames, silence told apart, and small
 * text-file helpers. No engine needed. */
#ifndef PLAYBACK_CAPTURE_H
#define PLAYBACK_CAPTURE_H

#include <cstdint>
#include <string>
#include <vector>

/* Output through SDL's disk driver into strDir/capture.raw, in real time
 * (exact capture). Returns the file's path. */
std::string UseDiskAudioIn(const std::string &strDir);

void WriteUserConfigAt(const std::string &strPath, const std::vector<std::string> &aLines);
std::string ReadTextFile(const std::string &strPath);

/* Captured samples as signed values of the output width (8-bit offset
 * removed, 24-bit output arrives as 32-bit and is shifted back). */
using Frame = std::vector<int64_t>;
std::vector<Frame> ReadCapture(const std::string &strPath, int32_t iBits, int32_t iChannels);
std::vector<Frame> WithoutSilence(const std::vector<Frame> &aFrames);
/* Silent frames after the last frame with sound. */
size_t TrailingSilence(const std::vector<Frame> &aFrames);

#endif
