/*
 * Runs the ffmpeg and ffprobe programs through the shell to make fixtures and reference decodes,
 * and loads built plugins into a running engine to compare against them. Paths and filter text are
 * shell-quoted on the way. Decoded audio goes through a raw file beside the source, and both it
 * and plugin bytes end as 32-bit words of one scale. A failing tool shows up in the return value,
 * not as a test assertion.
 */
#include "FFmpegTestSupport.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "VukoPlugins.h"

namespace fftest {

std::string SweepInput(int iRate, int iChannels, double dSeconds)
{
    // Channel 0 becomes 0.500000*sin(2*PI*(200+300*t)*t) and channel 1
    // 0.450000*sin(2*PI*(300+350*t)*t); aevalsrc takes "|" as the channel separator.
    std::string strExpr;
    for (int c = 0; c < iChannels; c++) {
        if (c)
            strExpr += "|";
        /* a sweep per channel, at a level of its own */
        strExpr += std::to_string(0.5 - 0.05 * c) + "*sin(2*PI*(" + std::to_string(200 + 100 * c) +
                   "+" + std::to_string(300 + 50 * c) + "*t)*t)";
    }
    return "-f lavfi -i " +
           ShellQuoted("aevalsrc=" + strExpr + ":s=" + std::to_string(iRate) +
                       ":d=" + std::to_string(dSeconds));
}

bool MakeWithFFmpeg(const std::string &strPath, const std::string &strInput,
                    const std::string &strOutputArgs, std::string *pstrError)
{
    CommandRun Run = RunShellCommand("ffmpeg -hide_banner -loglevel error -nostdin -y " + strInput +
                                     " " + strOutputArgs + " " + ShellQuoted(strPath) + " 2>&1");
    // Filled on success too, with whatever ffmpeg printed.
    if (pstrError)
        *pstrError = Run.strOutput;
    return Run.iExitCode == 0;
}

std::string Probe(const std::string &strPath, const std::string &strEntry,
                  const std::string &strStreams)
{
    std::string strCommand = "ffprobe -hide_banner -loglevel error ";
    if (!strStreams.empty())
        strCommand += "-select_streams " + strStreams + " ";
    CommandRun Run = RunShellCommand(strCommand + "-show_entries " + strEntry +
                                     " -of default=noprint_wrappers=1:nokey=1 " +
                                     ShellQuoted(strPath));
    std::vector<std::string> aLines = TextLines(Run.strOutput);
    // Only the first line counts; a failed run gives the same empty string as a missing entry.
    return Run.iExitCode == 0 && !aLines.empty() ? aLines[0] : std::string();
}

Reference DecodeWithFFmpeg(const std::string &strPath)
{
    // bOk stays false on each early return, even once iChannels is set, so test it first.
    Reference Ref;
    std::string strChannels = Probe(strPath, "stream=channels", "a:0");
    if (strChannels.empty())
        return Ref;
    Ref.iChannels = atoi(strChannels.c_str());
    const std::string strRaw = strPath + ".s32";
    CommandRun Run = RunShellCommand("ffmpeg -hide_banner -loglevel error -nostdin -y -i " +
                                     ShellQuoted(strPath) + " -map 0:a:0 -f s32le " +
                                     ShellQuoted(strRaw) + " 2>&1");
    if (Run.iExitCode != 0)
        return Ref;
    std::vector<uint8_t> abRaw = ReadBytes(strRaw);
    unlink(strRaw.c_str());
    // Whole samples only: 10 bytes would give 2. The copy takes the s32le bytes as they are, which
    // needs a little-endian host.
    Ref.aSamples.resize(abRaw.size() / 4);
    memcpy(Ref.aSamples.data(), abRaw.data(), Ref.aSamples.size() * 4);
    Ref.bOk = Ref.iChannels > 0;
    return Ref;
}

// Left-aligns little-endian samples: at 16 bits, 34 12 gives 0x1234, shifted by 16 to 0x12340000,
// so the sign bit lands on top. iBits must be 8, 16, 24 or 32.
std::vector<int32_t> WidenSamples(const std::vector<uint8_t> &abBytes, int32_t iBits)
{
    const size_t cb = (size_t)iBits / 8;
    std::vector<int32_t> aSamples(abBytes.size() / cb);
    for (size_t i = 0; i < aSamples.size(); i++) {
        uint32_t u = 0;
        for (size_t b = 0; b < cb; b++)
            u |= (uint32_t)abBytes[i * cb + b] << (8 * b);
        aSamples[i] = (int32_t)(u << (32 - iBits));
    }
    return aSamples;
}

PluginSet::PluginSet(const std::vector<const char *> &apchLibraries)
{
    // Set before the engine starts, so that the configuration folder is the temporary one from the
    // beginning.
    setenv("VUKO_CONFIG_DIR", m_Dir.File("config").c_str(), 1);
    EnsureQtApplication();
    m_pEngine = new HostEngine(true);
    std::vector<std::pair<std::string, std::string>> aLibraries;
    for (const char *pchName : apchLibraries)
        aLibraries.push_back({RealPluginPath(pchName), std::string(pchName) + ".so"});
    CopyLibraries(m_Dir.File("Plugins"), aLibraries);
    VukoPlugins_LoadAllFrom(m_Dir.File("Plugins").c_str(), nullptr);
}

PluginSet::~PluginSet()
{
    // The engine goes here, before the member m_Dir is destroyed, so the folder outlives it.
    delete m_pEngine;
}

VukoPluginDesc *PluginSet::Find(const char *pchName) const
{
    return VukoPlugins_FindByName(pchName);
}

std::vector<std::pair<std::string, std::string>> KeysOf(const VukoKeyList *pKeys)
{
    std::vector<std::pair<std::string, std::string>> aKeys;
    if (!pKeys)
        return aKeys;
    const char *pchBlock = reinterpret_cast<const char *>(pKeys);
    const int32_t iTotal = pKeys->iTotalSize;
    // Past the leading total size come length-prefixed strings, each length counting the
    // terminator. Key "A" with value "BC" takes 4 + (4 + 2) + (4 + 3) = 17 bytes.
    int32_t iPos = sizeof(int32_t);
    auto Field = [&](std::string *pstr) {
        int32_t iSize;
        if (iPos + (int32_t)sizeof(int32_t) > iTotal)
            return false;
        // Strings of any length leave later sizes unaligned, hence memcpy.
        memcpy(&iSize, pchBlock + iPos, sizeof iSize);
        iPos += sizeof(int32_t);
        if (iSize < 1 || iPos + iSize > iTotal)
            return false;
        pstr->assign(pchBlock + iPos, (size_t)iSize - 1);
        iPos += iSize;
        return true;
    };
    std::string strKey, strValue;
    // A key whose value is cut off is dropped, and the walk ends there.
    while (Field(&strKey) && Field(&strValue))
        aKeys.push_back({strKey, strValue});
    return aKeys;
}

} // namespace fftest
