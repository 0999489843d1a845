/*
 * Points SDL at its disk driver and turns the raw bytes it writes back into signed frames that
 * tests can compare. A test first calls UseDiskAudioIn, lets the sound play, and then passes the
 * returned path to ReadCapture with the output's width and channel count, since the raw file
 * carries no header. The silence helpers work on the decoded frames.
 */
#include "PlaybackCapture.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <sstream>

std::string UseDiskAudioIn(const std::string &strDir)
{
    std::string strFile = strDir + "/capture.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", strFile.c_str(), 1);
    unsetenv("SDL_DISKAUDIODELAY");
    return strFile;
}

void WriteUserConfigAt(const std::string &strPath, const std::vector<std::string> &aLines)
{
    std::ofstream File(strPath);
    for (const std::string &strLine : aLines)
        File << strLine << "\n";
}

// A file that cannot be opened reads as an empty string.
std::string ReadTextFile(const std::string &strPath)
{
    std::ifstream File(strPath);
    std::stringstream ss;
    ss << File.rdbuf();
    return ss.str();
}

std::vector<Frame> ReadCapture(const std::string &strPath, int32_t iBits, int32_t iChannels)
{
    std::ifstream File(strPath, std::ios::binary);
    std::vector<uint8_t> aBytes((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
    const size_t b = iBits == 24 ? 4 : static_cast<size_t>(iBits / 8);
    const size_t iFrameBytes = b * static_cast<size_t>(iChannels);
    std::vector<Frame> aFrames;
    // An incomplete frame at the end of the file is dropped.
    for (size_t iPos = 0; iPos + iFrameBytes <= aBytes.size(); iPos += iFrameBytes) {
        Frame frame;
        for (int32_t c = 0; c < iChannels; c++) {
            const uint8_t *p = &aBytes[iPos + static_cast<size_t>(c) * b];
            int64_t v = 0;
            switch (iBits) {
            case 8:
                // Offset binary: 0x80 becomes 0 and 0x00 becomes -128.
                v = static_cast<int64_t>(p[0]) - 128;
                break;
            case 16:
                // The cast restores the sign: the bytes 00 80 give -32768.
                v = static_cast<int16_t>(p[0] | p[1] << 8);
                break;
            default: {
                int32_t i32 = static_cast<int32_t>(static_cast<uint32_t>(p[0]) | p[1] << 8 | p[2] << 16 |
                                                   static_cast<uint32_t>(p[3]) << 24);
                // The bytes 00 FF FF FF are -256 as 32 bits and -1 after the shift.
                v = iBits == 24 ? i32 >> 8 : i32;
            }
            }
            frame.push_back(v);
        }
        aFrames.push_back(frame);
    }
    return aFrames;
}

static bool IsSilent(const Frame &frame)
{
    for (int64_t v : frame)
        if (v != 0)
            return false;
    return true;
}

// Drops silent frames in the middle of the material as well as those around it.
std::vector<Frame> WithoutSilence(const std::vector<Frame> &aFrames)
{
    std::vector<Frame> aSound;
    for (const Frame &frame : aFrames)
        if (!IsSilent(frame))
            aSound.push_back(frame);
    return aSound;
}

size_t TrailingSilence(const std::vector<Frame> &aFrames)
{
    size_t n = 0;
    while (n < aFrames.size() && IsSilent(aFrames[aFrames.size() - 1 - n]))
        n++;
    return n;
}

