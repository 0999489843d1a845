/* Reading plain PCM through the real imp_mmio plugin: whatever the width,
 * sign, byte order, container and channel count, and however the reads are
 * cut (odd positions and lengths, small and large, across the end), the
 * bytes equal libsndfile's samples packed the way the services deliver
 * them; a file cut short, before or after the open, reads to its last
 * whole frame. */
#include <sndfile.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "HostTestSupport.h"
#include "MMIOTestFiles.h"
#include "VukoKeys.h"
#include "VukoPlugins.h"

namespace {

constexpr int64_t kFrames = 40006; /* several read-ahead blocks, not a round number (even:
                                     * libsndfile pads odd 8-bit mono AIFF) */

struct Shape {
    const char *pchName;
    int iFormat;
    int iChannels;
    int iBits;
};

const Shape kShapes[] = {
    {"wav u8 mono", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 8},
    {"wav u8 6ch", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 6, 8},
    {"wav 16 mono", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 16},
    {"wav 16 stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 16},
    {"wav 16 6ch", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 6, 16},
    {"wav 24 stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 24},
    {"wav 24 6ch", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 6, 24},
    {"wav 32 mono", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 1, 32},
    {"wav 32 stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2, 32},
    {"rifx 16 stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG, 2, 16},
    {"rifx 24 mono", SF_FORMAT_WAV | SF_FORMAT_PCM_24 | SF_ENDIAN_BIG, 1, 24},
    {"rifx 32 6ch", SF_FORMAT_WAV | SF_FORMAT_PCM_32 | SF_ENDIAN_BIG, 6, 32},
    {"aiff s8 mono", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 1, 8},
    {"aiff s8 stereo", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 2, 8},
    {"aiff u8 stereo", SF_FORMAT_AIFF | SF_FORMAT_PCM_U8, 2, 8},
    {"aiff 16 stereo", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 16},
    {"aiff 24 6ch", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 6, 24},
    {"aiff 32 stereo", SF_FORMAT_AIFF | SF_FORMAT_PCM_32, 2, 32},
    {"aiff-le 16 mono", SF_FORMAT_AIFF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, 1, 16},
    {"aiff-le 24 stereo", SF_FORMAT_AIFF | SF_FORMAT_PCM_24 | SF_ENDIAN_LITTLE, 2, 24},
    {"aiff-le 32 6ch", SF_FORMAT_AIFF | SF_FORMAT_PCM_32 | SF_ENDIAN_LITTLE, 6, 32},
    {"au s8 stereo", SF_FORMAT_AU | SF_FORMAT_PCM_S8, 2, 8},
    {"au-le 16 stereo", SF_FORMAT_AU | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, 2, 16},
    {"w64 24 stereo", SF_FORMAT_W64 | SF_FORMAT_PCM_24, 2, 24},
    {"caf 32 stereo", SF_FORMAT_CAF | SF_FORMAT_PCM_32, 2, 32},
    {"wavex 24 6ch", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 6, 24},
    {"rf64 16 stereo", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 2, 16},
    /* decoded, not read as stored; the same reads must hold there too */
    {"flac 16 stereo", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 16},
};

int BytesPerSample(const Shape &s)
{
    return (s.iFormat & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT ? 4 : s.iBits / 8;
}

class StoredPcmRead : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("VUKO_CONFIG_DIR", m_Dir.File("config").c_str(), 1);
        CopyLibraries(m_Dir.File("Plugins"), {{RealPluginPath("imp_mmio"), "imp_mmio.so"}});
        VukoPlugins_LoadAllFrom(m_Dir.File("Plugins").c_str(), nullptr);
        m_pImport = VukoPlugins_FindByName("MMIO Import plugin");
        ASSERT_NE(m_pImport, nullptr);
    }

    const VukoImportSlots &Import() const { return m_pImport->TypeSpecific.Import; }

    VukoOpenHandle *OpenFile(const std::string &strPath)
    {
        return Import().fnOpen(strPath.c_str(), VUKO_OPEN_REAL, nullptr);
    }

    void CloseFile(VukoOpenHandle *pHandle)
    {
        DeleteAllKeys(&pHandle->pFormatKeys);
        EXPECT_EQ(Import().fnClose(pHandle), 1);
    }

    /* i64Bytes from i64Pos on, as many as the plugin gives. */
    std::vector<uint8_t> ReadAt(VukoOpenHandle *pHandle, int64_t i64Pos, int64_t i64Bytes)
    {
        std::vector<uint8_t> ab((size_t)i64Bytes);
        EXPECT_EQ(Import().fnSeek(pHandle, i64Pos, VUKO_SEEK_SET), i64Pos);
        int64_t i64Got = Import().fnRead(pHandle, ab.data(), i64Bytes);
        ab.resize((size_t)std::max<int64_t>(i64Got, 0));
        return ab;
    }

    /* The whole stream in reads whose lengths cycle through aLengths. */
    std::vector<uint8_t> ReadInPieces(VukoOpenHandle *pHandle, const std::vector<int64_t> &aLengths)
    {
        std::vector<uint8_t> abAll;
        EXPECT_EQ(Import().fnSeek(pHandle, 0, VUKO_SEEK_SET), 0);
        for (size_t i = 0;; i++) {
            std::vector<uint8_t> ab((size_t)aLengths[i % aLengths.size()]);
            int64_t i64Got = Import().fnRead(pHandle, ab.data(), (int64_t)ab.size());
            if (i64Got <= 0)
                break;
            abAll.insert(abAll.end(), ab.begin(), ab.begin() + i64Got);
        }
        return abAll;
    }

    /* Every way of cutting the reads gives the expected bytes. */
    void ExpectReadsGive(VukoOpenHandle *pHandle, const std::vector<uint8_t> &abExpected,
                         int iFrameBytes)
    {
        const int64_t cb = (int64_t)abExpected.size();
        EXPECT_TRUE(ReadAt(pHandle, 0, cb + 1000) == abExpected) << "one read of everything";
        EXPECT_TRUE(ReadInPieces(pHandle, {1, 3, 4095, 70001, 17, 65541, 1 << 20}) == abExpected)
            << "pieces of odd lengths";
        EXPECT_TRUE(ReadInPieces(pHandle, {iFrameBytes * 16384, iFrameBytes * 3, 32768}) ==
                    abExpected)
            << "pieces of whole frames";
        struct Piece {
            int64_t i64Pos, i64Bytes;
        };
        for (const Piece &p : std::vector<Piece>{{1, 100000},
                                                  {cb / 2 + 1, 50001},
                                                  {iFrameBytes * 7, iFrameBytes * 20000},
                                                  {3, cb},
                                                  {cb - 5, 100},
                                                  {cb - iFrameBytes * 20000 - 1, iFrameBytes * 20000 + 1},
                                                  {cb, 10},
                                                  {17, 1}}) {
            int64_t i64End = std::min(cb, p.i64Pos + p.i64Bytes);
            std::vector<uint8_t> abWant(abExpected.begin() + p.i64Pos, abExpected.begin() + i64End);
            EXPECT_TRUE(ReadAt(pHandle, p.i64Pos, p.i64Bytes) == abWant)
                << "at " << p.i64Pos << ", " << p.i64Bytes << " bytes";
        }
    }

    TempDir m_Dir;
    HostEngine m_Engine{false};
    VukoPluginDesc *m_pImport = nullptr;
};

TEST_F(StoredPcmRead, EveryLayoutReadsAsTheDecoderGivesIt)
{
    for (const Shape &s : kShapes) {
        SCOPED_TRACE(s.pchName);
        std::string strPath = m_Dir.File("sound");
        ASSERT_TRUE(WriteSoundFile(strPath, s.iFormat, s.iChannels, 44100, kFrames, s.iBits));
        std::vector<int32_t> aSamples = ReadSoundFile(strPath);
        ASSERT_EQ(aSamples, TestSamples(s.iChannels, kFrames, s.iBits));
        std::vector<uint8_t> abExpected = PackedPcm(aSamples, BytesPerSample(s));

        VukoOpenHandle *pHandle = OpenFile(strPath);
        ASSERT_NE(pHandle, nullptr);
        EXPECT_EQ(pHandle->iChannels, s.iChannels);
        ExpectReadsGive(pHandle, abExpected, BytesPerSample(s) * s.iChannels);
        CloseFile(pHandle);
    }
}

/* A file cut inside a frame before it was opened reads to the last whole
 * frame; one cut while open gives a short read there, and nothing after
 * (frames read before the cut may still be given from the read-ahead). */
TEST_F(StoredPcmRead, ACutFileReadsToItsLastWholeFrame)
{
    for (const Shape &s : {kShapes[3], kShapes[6], kShapes[10], kShapes[16], kShapes[13]}) {
        SCOPED_TRACE(s.pchName);
        const int iFrameBytes = BytesPerSample(s) * s.iChannels;
        std::string strPath = m_Dir.File("cut");
        ASSERT_TRUE(WriteSoundFile(strPath, s.iFormat, s.iChannels, 44100, kFrames, s.iBits));
        std::vector<uint8_t> abFull = PackedPcm(ReadSoundFile(strPath), BytesPerSample(s));
        int64_t i64DataStart = FileSize(strPath) - (int64_t)abFull.size();
        ASSERT_GT(i64DataStart, 0);

        /* cut before the open, one byte into frame 30001 */
        int64_t i64Cut = i64DataStart + 30001LL * iFrameBytes + 1;
        ASSERT_EQ(truncate(strPath.c_str(), i64Cut), 0);
        std::vector<uint8_t> abWant(abFull.begin(), abFull.begin() + 30001LL * iFrameBytes);
        EXPECT_TRUE(PackedPcm(ReadSoundFile(strPath), BytesPerSample(s)) == abWant);
        VukoOpenHandle *pHandle = OpenFile(strPath);
        ASSERT_NE(pHandle, nullptr);
        ExpectReadsGive(pHandle, abWant, iFrameBytes);
        CloseFile(pHandle);

        /* cut while open (before anything was read, so that no frame
         * beyond the cut is held), one byte into frame 20001 */
        pHandle = OpenFile(strPath);
        ASSERT_NE(pHandle, nullptr);
        ASSERT_EQ(truncate(strPath.c_str(), i64DataStart + 20001LL * iFrameBytes + 1), 0);
        abWant.resize(20001 * (size_t)iFrameBytes);
        EXPECT_TRUE(ReadAt(pHandle, 0, (int64_t)abFull.size()) == abWant) << "one read";
        std::vector<uint8_t> abTail(abWant.end() - 5 * iFrameBytes, abWant.end());
        EXPECT_TRUE(ReadAt(pHandle, (int64_t)abWant.size() - 5 * iFrameBytes, 100000) == abTail)
            << "a read across the cut";
        EXPECT_TRUE(ReadAt(pHandle, (int64_t)abWant.size(), 100000).empty()) << "after the cut";
        CloseFile(pHandle);
    }
}

} // namespace
