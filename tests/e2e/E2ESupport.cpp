/* See E2ESupport.h. */
#include "E2ESupport.h"

#include <math.h>

#include <sndfile.h>

#include <stdlib.h>

#include <algorithm>
#include <sstream>

// Builds test audio, carries it through libsndfile and measures how far the result is from what
// was expected; the last functions split log text and match line starts. Samples stay 32-bit in
// memory and are narrowed to 16 bits only when WriteFrames stores them, so a long ramp wraps: with
// 120000 frames channel 0 starts at -120000, which a file holds as 11072. Expected values must
// therefore come from samples that fit 16 bits or were read back from a file. The functions share
// no state.
Channels TwoRamps(int32_t iFrames)
{
    Channels a(2, std::vector<int32_t>(static_cast<size_t>(iFrames)));
    for (int32_t i = 0; i < iFrames; i++) {
        a[0][static_cast<size_t>(i)] = 2 * i - iFrames;
        a[1][static_cast<size_t>(i)] = iFrames - 1000 - 2 * i;
    }
    return a;
}

// Needs 0 <= a <= b < size, and p counts in the shortened array. With {10, 20, 30, 40}, a=1, b=2,
// 50 percent and p=2, the cut piece becomes {10, 15}, {10, 40} remains, and the result is {10, 40,
// 10, 15}.
std::vector<int32_t> VolumeCutPaste(const std::vector<int32_t> &aIn, int64_t a, int64_t b,
                                    int32_t iPercent, int64_t p)
{
    std::vector<int32_t> aCut(aIn.begin() + a, aIn.begin() + b + 1);
    // The product is 64-bit so that it cannot overflow; the division truncates toward zero, so -3
    // at 50 percent gives -1.
    for (int32_t &s : aCut)
        s = static_cast<int32_t>(int64_t{s} * iPercent / 100);
    std::vector<int32_t> aOut(aIn.begin(), aIn.begin() + a);
    aOut.insert(aOut.end(), aIn.begin() + b + 1, aIn.end());
    aOut.insert(aOut.begin() + p, aCut.begin(), aCut.end());
    return aOut;
}

namespace {

// Interleaves the channels frame by frame. The first channel sets the frame count, so the others
// must be at least as long.
bool WriteFrames(SNDFILE *pFile, const Channels &aChannels)
{
    const size_t cFrames = aChannels.empty() ? 0 : aChannels[0].size();
    std::vector<short> aFrames;
    for (size_t i = 0; i < cFrames; i++)
        for (const auto &aChannel : aChannels)
            aFrames.push_back(static_cast<short>(aChannel[i]));
    return sf_writef_short(pFile, aFrames.data(), static_cast<sf_count_t>(cFrames)) ==
           static_cast<sf_count_t>(cFrames);
}

} // namespace

bool WriteWav16(const std::string &strPath, const Channels &aChannels)
{
    SF_INFO Info{};
    Info.samplerate = 44100;
    Info.channels = static_cast<int>(aChannels.size());
    Info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *pFile = sf_open(strPath.c_str(), SFM_WRITE, &Info);
    if (!pFile)
        return false;
    const bool bWritten = WriteFrames(pFile, aChannels);
    // The close comes first in the condition so that the file is closed even after a short write.
    return sf_close(pFile) == 0 && bWritten;
}


bool WriteOgg(const std::string &strPath, const Channels &aChannels, const char *pchTitle,
              const char *pchArtist)
{
    SF_INFO Info{};
    Info.samplerate = 44100;
    Info.channels = static_cast<int>(aChannels.size());
    Info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    SNDFILE *pFile = sf_open(strPath.c_str(), SFM_WRITE, &Info);
    if (!pFile)
        return false;
    // The strings go in before the audio because libsndfile writes the Vorbis comments in the
    // header, ahead of the first samples.
    sf_set_string(pFile, SF_STR_TITLE, pchTitle);
    sf_set_string(pFile, SF_STR_ARTIST, pchArtist);
    const bool bWritten = WriteFrames(pFile, aChannels);
    return sf_close(pFile) == 0 && bWritten;
}

// A file that cannot be opened gives the default result, with bOpened false and no channels.
SoundFile ReadSoundFile(const std::string &strPath)
{
    SoundFile Result;
    SF_INFO Info{};
    SNDFILE *pFile = sf_open(strPath.c_str(), SFM_READ, &Info);
    if (!pFile)
        return Result;
    Result.bOpened = true;
    Result.iFormat = Info.format;
    Result.iRate = Info.samplerate;
    Result.i64Frames = Info.frames;
    if (const char *pch = sf_get_string(pFile, SF_STR_TITLE))
        Result.strTitle = pch;
    if (const char *pch = sf_get_string(pFile, SF_STR_COMMENT))
        Result.strComment = pch;
    std::vector<short> aFrames(static_cast<size_t>(Info.frames * Info.channels));
    const sf_count_t cRead = sf_readf_short(pFile, aFrames.data(), Info.frames);
    // Only the frames really read are split up, so the arrays can be shorter than i64Frames. In
    // stereo, frame 3 of channel 1 is at index 7.
    Result.aChannels.assign(static_cast<size_t>(Info.channels), {});
    for (sf_count_t i = 0; i < cRead; i++)
        for (int c = 0; c < Info.channels; c++)
            Result.aChannels[static_cast<size_t>(c)].push_back(
                aFrames[static_cast<size_t>(i * Info.channels + c)]);
    sf_close(pFile);
    return Result;
}

double RelativeRmsError(const std::vector<int32_t> &aGot, const std::vector<int32_t> &aExpected)
{
    // Two empty arrays also count as a full error, so lost audio does not pass as a match.
    if (aGot.size() != aExpected.size() || aExpected.empty())
        return 1.0;
    double dError = 0, dSignal = 0;
    for (size_t i = 0; i < aGot.size(); i++) {
        const double d = double(aGot[i]) - double(aExpected[i]);
        dError += d * d;
        dSignal += double(aExpected[i]) * double(aExpected[i]);
    }
    // For {3, 3} against {3, 4} this is sqrt(1 / 25) = 0.2. Expected silence has no signal to
    // divide by, so any deviation from it gives 1.
    return dSignal > 0 ? sqrt(dError / dSignal) : (dError > 0 ? 1.0 : 0.0);
}

int32_t MaxAbsDifference(const std::vector<int32_t> &aGot, const std::vector<int32_t> &aExpected)
{
    if (aGot.size() != aExpected.size())
        return INT32_MAX;
    int32_t iMax = 0;
    for (size_t i = 0; i < aGot.size(); i++)
        iMax = std::max(iMax, std::abs(aGot[i] - aExpected[i]));
    return iMax;
}

std::vector<std::string> Lines(const std::string &strText)
{
    std::vector<std::string> aLines;
    std::istringstream in(strText);
    for (std::string strLine; std::getline(in, strLine);)
        aLines.push_back(strLine);
    return aLines;
}

// The search moves only forward through aLines. *pstrMissing is left alone on success.
bool LinesInOrder(const std::vector<std::string> &aLines, const std::vector<std::string> &aExpected,
                  std::string *pstrMissing)
{
    size_t i = 0;
    for (const std::string &strExpected : aExpected) {
        // rfind with position 0 can match only at the start of the line.
        while (i < aLines.size() && aLines[i].rfind(strExpected, 0) != 0)
            i++;
        if (i == aLines.size()) {
            if (pstrMissing)
                *pstrMissing = strExpected;
            return false;
        }
        // Steps past the matched line, so a text expected twice needs two lines.
        i++;
    }
    return true;
}

size_t CountLinesStartingWith(const std::vector<std::string> &aLines, const std::string &strStart)
{
    return static_cast<size_t>(std::count_if(aLines.begin(), aLines.end(), [&](const std::string &s) {
        return s.rfind(strStart, 0) == 0;
    }));
}
