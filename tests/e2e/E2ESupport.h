/* Audio and log helpers of the end-to-end tests: signals whose samples
 * tell where they came from, files written and read with libsndfile, the
 * edit a user makes computed on plain arrays, and log lines in order. */
#ifndef E2E_SUPPORT_H
#define E2E_SUPPORT_H

#include <stdint.h>

#include <string>
#include <vector>

/* One array of 16-bit values per channel. */
using Channels = std::vector<std::vector<int32_t>>;

/* Two ramps of even values: channel 0 rises by 2 per frame from
 * -iFrames, channel 1 falls by 2 per frame from iFrames - 1000. Every
 * sample differs from its neighbours and from the other channel's, and
 * halving keeps every value exact. */
Channels TwoRamps(int32_t iFrames);

/* The user's edit of one channel: samples a..b (inclusive) set to
 * s * iPercent / 100, cut out, and inserted again before position p of
 * what remained. */
std::vector<int32_t> VolumeCutPaste(const std::vector<int32_t> &aIn, int64_t a, int64_t b,
                                    int32_t iPercent, int64_t p);

/* 16-bit PCM WAV at 44100 Hz. */
bool WriteWav16(const std::string &strPath, const Channels &aChannels);

/* Ogg Vorbis through libsndfile (which adds its own ENCODER comment first),
 * with a title and an artist comment. */
bool WriteOgg(const std::string &strPath, const Channels &aChannels, const char *pchTitle,
              const char *pchArtist);

struct SoundFile {
    bool bOpened = false;
    int32_t iFormat = 0; /* libsndfile's SF_FORMAT_* */
    int32_t iRate = 0;
    int64_t i64Frames = 0;
    std::string strTitle;
    std::string strComment;
    Channels aChannels; /* as 16-bit values */
};
SoundFile ReadSoundFile(const std::string &strPath);

/* sqrt(sum (x - y)^2 / sum y^2); 1 when the lengths differ. */
double RelativeRmsError(const std::vector<int32_t> &aGot, const std::vector<int32_t> &aExpected);

/* The largest |x - y|; INT32_MAX when the lengths differ. */
int32_t MaxAbsDifference(const std::vector<int32_t> &aGot, const std::vector<int32_t> &aExpected);

std::vector<std::string> Lines(const std::string &strText);
/* Whether every expected text starts a line after the line of the one
 * before it; the first one missing is named in *pstrMissing. */
bool LinesInOrder(const std::vector<std::string> &aLines, const std::vector<std::string> &aExpected,
                  std::string *pstrMissing);
size_t CountLinesStartingWith(const std::vector<std::string> &aLines, const std::string &strStart);

#endif
