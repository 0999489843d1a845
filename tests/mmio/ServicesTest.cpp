/* The multimedia I/O services on real files: codes and the procedure list,
 * translation to PCM at the file's width, byte-exact seeks, headers that
 * claim more than the file holds, 64-bit positions, bad input, and
 * writing through every procedure that says it can write. */
#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "HostTestSupport.h"
#include "MMIOTestFiles.h"
#include "VukoMMIO.h"

namespace {

// Codes shorter than four characters come back padded with blanks, so AU reads "AU  ". Tests that
// compare this text with a literal must write the blanks too, as in "OGG ". The buffer of five
// holds the four characters and the terminator.
std::string Text(FOURCC fcc)
{
    char ach[5];
    VukoMMIOFourCCToText(fcc, ach);
    return ach;
}

// Uses EXPECT and not ASSERT because it returns a value: after a failure the test goes on with
// whatever the header holds, zeros if nothing was filled in.
VukoMMAudioHeader AudioHeader(HMMIO hmmio)
{
    VukoMMAudioHeader Header = {};
    int32_t iRead = 0;
    EXPECT_EQ(mmioGetHeader(hmmio, &Header, sizeof Header, &iRead), 0u);
    EXPECT_EQ(iRead, (int32_t)sizeof Header);
    return Header;
}

// Names no procedure and leaves out VUKO_MMIO_NOIDENTIFY, so the services have to find the
// procedure from the file itself. A failed open yields no handle to ask, which is why the reason
// is taken from Info. The caller closes the handle.
HMMIO OpenForReading(const std::string &strPath, uint32_t *pulError = nullptr)
{
    VukoMMIOInfo Info = {};
    Info.ulTranslate = VUKO_MMIO_TRANSLATEHEADER | VUKO_MMIO_TRANSLATEDATA;
    HMMIO hmmio = mmioOpen(strPath.c_str(), &Info, VUKO_MMIO_READ);
    if (pulError)
        *pulError = Info.ulErrorRet;
    return hmmio;
}

// Reads from the current position, not from the start, so a caller that has moved must seek back
// first. An error ends the loop just as the end of the stream does. Callers therefore have to
// compare the size or the bytes they get. The chunk is counted in bytes and need not hold whole
// frames.
std::vector<uint8_t> ReadAll(HMMIO hmmio, int64_t i64Chunk = 1 << 16)
{
    std::vector<uint8_t> ab;
    std::vector<uint8_t> abChunk((size_t)i64Chunk);
    for (;;) {
        int64_t got = mmioRead(hmmio, abChunk.data(), i64Chunk);
        if (got <= 0)
            break;
        // A read may deliver less than the chunk; only the bytes that arrived are kept, not the
        // old contents behind them.
        ab.insert(ab.end(), abChunk.begin(), abChunk.begin() + got);
    }
    return ab;
}

// The procedure has to be named here, because a file that is yet to be made has nothing to
// identify. The handle takes no samples until mmioSetHeader has given it a format; WritingRules
// shows the refusal.
HMMIO Create(const std::string &strPath, FOURCC fcc, uint32_t *pulError = nullptr)
{
    VukoMMIOInfo Info = {};
    Info.ulTranslate = VUKO_MMIO_TRANSLATEHEADER | VUKO_MMIO_TRANSLATEDATA;
    Info.fccIOProc = fcc;
    HMMIO hmmio = mmioOpen(strPath.c_str(), &Info,
                           VUKO_MMIO_NOIDENTIFY | VUKO_MMIO_CREATE | VUKO_MMIO_WRITE);
    if (pulError)
        *pulError = Info.ulErrorRet;
    return hmmio;
}

// The block alignment and the byte rate stay 0, so tests that write with this header rely on the
// services working out the frame from channels and bits alone. Values are not checked here, which
// lets WritingRules pass 0 channels or 33 bits to be refused.
VukoMMAudioHeader PcmHeader(int iChannels, int iRate, int iBits)
{
    VukoMMAudioHeader Header = {};
    Header.ulHeaderLength = sizeof Header;
    Header.ulMediaType = VUKO_MMIO_MEDIATYPE_AUDIO;
    Header.usFormatTag = VUKO_MMIO_FORMAT_PCM;
    Header.usChannels = (uint16_t)iChannels;
    Header.ulSamplesPerSec = (uint32_t)iRate;
    Header.usBitsPerSample = (uint16_t)iBits;
    return Header;
}

// A null search stands for no filter. The list is cut to the number reported, so entries left
// empty in the 256 places never reach the tests.
std::vector<VukoMMFormatInfo> AllFormats()
{
    std::vector<VukoMMFormatInfo> a(256);
    int32_t iFound = 0;
    EXPECT_EQ(mmioGetFormats(nullptr, (int32_t)a.size(), a.data(), &iFound), 0u);
    a.resize((size_t)iFound);
    return a;
}

// The test library builds a new object of this class for each test, so file names need to differ
// only within one test.
class Services : public ::testing::Test {
protected:
    TempDir m_Dir;
};

TEST(ServicesCodes, StringToFOURCC)
{
    struct Case {
        const char *pchText;
        uint32_t ulFlags;
        FOURCC fccExpected;
    };
    // Short texts are filled up with blanks. A text of five characters gives 0 and is not cut, so
    // "WAVEX" can't pass for "WAVE"; an empty and a null text give 0 as well. Case is kept unless
    // the flag asks for capitals.
    for (const Case &c : std::vector<Case>{
             {"WAVE", 0, VUKO_MAKEFOURCC('W', 'A', 'V', 'E')},
             {"AU", 0, VUKO_MAKEFOURCC('A', 'U', ' ', ' ')},
             {"OGG", 0, VUKO_MAKEFOURCC('O', 'G', 'G', ' ')},
             {"wave", VUKO_MMIO_TOUPPER, VUKO_MAKEFOURCC('W', 'A', 'V', 'E')},
             {"wave", 0, VUKO_MAKEFOURCC('w', 'a', 'v', 'e')},
             {"WAVEX", 0, 0},
             {"", 0, 0},
             {nullptr, 0, 0}}) {
        EXPECT_EQ(mmioStringToFOURCC(c.pchText, c.ulFlags), c.fccExpected)
            << (c.pchText ? c.pchText : "(null)");
    }
    EXPECT_EQ(Text(mmioStringToFOURCC("AU", 0)), "AU  ");
}

TEST(ServicesCodes, ProcedureList)
{
    std::vector<VukoMMFormatInfo> aFormats = AllFormats();
    // The result points into aFormats, so it is good only while that list is left unchanged. A
    // code that is not listed gives null.
    auto Find = [&](const char *pchCode) -> const VukoMMFormatInfo * {
        for (const VukoMMFormatInfo &f : aFormats)
            if (f.fccIOProc == mmioStringToFOURCC(pchCode, 0))
                return &f;
        return nullptr;
    };
    /* The formats a Debian libsndfile 1.2 reads, each under its own code. */
    for (const char *pchCode : {"WAVE", "WAVX", "AIFF", "AU", "FLAC", "CAF", "W64", "RF64",
                                "MP3", "OGG", "VOC", "IRCM", "NIST"}) {
        const VukoMMFormatInfo *pFormat = Find(pchCode);
        // This has to stop the test: the lines below read through the pointer, and so does the
        // next loop.
        ASSERT_NE(pFormat, nullptr) << pchCode;
        EXPECT_EQ(pFormat->ulMediaType, (uint32_t)VUKO_MMIO_MEDIATYPE_AUDIO) << pchCode;
        EXPECT_TRUE(pFormat->ulFlags & VUKO_MMIO_CANREADTRANSLATED) << pchCode;
        char achName[64];
        int32_t iLength = 0;
        EXPECT_EQ(mmioGetFormatName(pFormat, achName, sizeof achName, &iLength), 0u);
        EXPECT_GT(iLength, 0) << pchCode;
        // The reported length leaves out the terminator.
        EXPECT_EQ((int32_t)strlen(achName), iLength);
    }
    // Find is used without a null test here because each of these codes was already found in the
    // loop above, which ends the test if one is missing.
    for (const char *pchCode : {"WAVE", "AIFF", "AU", "FLAC", "CAF", "W64", "RF64"})
        EXPECT_TRUE(Find(pchCode)->ulFlags & VUKO_MMIO_CANWRITETRANSLATED) << pchCode;

    /* Raw files belong to the raw plugins. */
    EXPECT_EQ(Find("RAW"), nullptr);
    const VukoMMFormatInfo *pBitmap = Find("BMP");
    ASSERT_NE(pBitmap, nullptr);
    EXPECT_EQ(pBitmap->ulMediaType, (uint32_t)VUKO_MMIO_MEDIATYPE_IMAGE);
    EXPECT_FALSE(pBitmap->ulFlags & VUKO_MMIO_CANWRITETRANSLATED);

    /* A search by code and media type finds one or nothing. */
    struct Case {
        const char *pchCode;
        uint32_t ulMediaType;
        int32_t iExpected;
    };
    // Both fields have to match: BMP is listed, but a search for it as audio finds nothing.
    // Finding nothing is a success with a count of 0, not an error.
    for (const Case &c : std::vector<Case>{{"WAVE", VUKO_MMIO_MEDIATYPE_AUDIO, 1},
                                           {"BMP", VUKO_MMIO_MEDIATYPE_AUDIO, 0},
                                           {"BMP", VUKO_MMIO_MEDIATYPE_IMAGE, 1},
                                           {"RAW", VUKO_MMIO_MEDIATYPE_AUDIO, 0}}) {
        VukoMMFormatInfo Search = {};
        Search.fccIOProc = mmioStringToFOURCC(c.pchCode, 0);
        Search.ulMediaType = c.ulMediaType;
        VukoMMFormatInfo Found = {};
        // Starts at a value that no row expects, so a call that leaves the count alone is noticed.
        int32_t iFound = -1;
        EXPECT_EQ(mmioGetFormats(&Search, 1, &Found, &iFound), 0u);
        EXPECT_EQ(iFound, c.iExpected) << c.pchCode;
        if (iFound == 1) {
            EXPECT_EQ(Found.fccIOProc, Search.fccIOProc);
        }
    }

    /* A short name buffer cuts the name. */
    char ach[5];
    int32_t iLength = 0;
    EXPECT_EQ(mmioGetFormatName(Find("WAVE"), ach, sizeof ach, &iLength), 0u);
    // The length is that of the cut name: five bytes hold four characters and the terminator.
    EXPECT_EQ(iLength, 4);
    EXPECT_EQ(strlen(ach), 4u);
    VukoMMFormatInfo Unknown = {};
    Unknown.fccIOProc = mmioStringToFOURCC("RAW", 0);
    // The name is looked up by the code in the structure, so a structure made by hand with an
    // unlisted code is refused. The length pointer may be null.
    EXPECT_EQ(mmioGetFormatName(&Unknown, ach, sizeof ach, nullptr),
              (uint32_t)VUKO_MMIOERR_NO_PROCEDURE);
}

/* A file written by libsndfile is delivered as packed PCM of the right width. */
TEST_F(Services, TranslationToPcm)
{
    struct Case {
        const char *pchName;
        int iFormat;
        int iChannels;
        int iFileBits; /* bits of the samples written */
        const char *pchCode;
        int iBits; /* delivered */
        // True where the delivered bytes must equal the written samples. It is false for the
        // codecs and for f32.wav, where 24-bit samples go in and 32-bit PCM comes out.
        bool bExact;
    };
    const int64_t iFrames = 3000;
    for (const Case &c : std::vector<Case>{
             {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 8, "WAVE", 8, true},
             {"s16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 16, "WAVE", 16, true},
             {"s24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 3, 24, "WAVE", 24, true},
             {"s32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2, 32, "WAVE", 32, true},
             {"s8.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 2, 8, "AIFF", 8, true},
             {"s24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 1, 24, "AIFF", 24, true},
             {"s16.au", SF_FORMAT_AU | SF_FORMAT_PCM_16, 2, 16, "AU", 16, true},
             {"s24x.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 2, 24, "WAVX", 24, true},
             {"s16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 16, "FLAC", 16, true},
             {"s24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1, 24, "FLAC", 24, true},
             {"s16.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 2, 16, "CAF", 16, true},
             {"s16.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 2, 16, "W64", 16, true},
             {"s16.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 2, 16, "RF64", 16, true},
             {"f32.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 24, "WAVE", 32, false},
             {"ulaw.au", SF_FORMAT_AU | SF_FORMAT_ULAW, 1, 16, "AU", 16, false},
             {"a.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 16, "OGG", 16, false}}) {
        SCOPED_TRACE(c.pchName);
        std::string strPath = m_Dir.File(c.pchName);
        ASSERT_TRUE(WriteSoundFile(strPath, c.iFormat, c.iChannels, 22050, iFrames, c.iFileBits));
        VukoMMIOInfo Info = {};
        VukoMMFormatInfo Format = {};
        FOURCC fccStorage = 0;
        ASSERT_EQ(mmioIdentifyFile(strPath.c_str(), &Info, &Format, &fccStorage), 0u);
        EXPECT_EQ(Text(Format.fccIOProc), Text(mmioStringToFOURCC(c.pchCode, 0)));
        // The procedure is reported in two places, and both have to agree.
        EXPECT_EQ(Info.fccIOProc, Format.fccIOProc);
        EXPECT_EQ(fccStorage, VUKO_FOURCC_FILE);

        HMMIO hmmio = OpenForReading(strPath);
        ASSERT_NE(hmmio, nullptr);
        VukoMMAudioHeader Header = AudioHeader(hmmio);
        int iBytes = c.iBits / 8;
        EXPECT_EQ(Header.ulMediaType, (uint32_t)VUKO_MMIO_MEDIATYPE_AUDIO);
        EXPECT_EQ(Header.usFormatTag, VUKO_MMIO_FORMAT_PCM);
        EXPECT_EQ(Header.usChannels, c.iChannels);
        EXPECT_EQ(Header.ulSamplesPerSec, 22050u);
        EXPECT_EQ(Header.usBitsPerSample, c.iBits);
        // Samples are packed without padding. For s24.wav, 3 channels of 3 bytes make a frame of 9
        // bytes, and 22050 frames a second make 198450 bytes.
        EXPECT_EQ(Header.usBlockAlign, c.iChannels * iBytes);
        EXPECT_EQ(Header.ulAvgBytesPerSec, 22050u * c.iChannels * iBytes);
        // The odd chunk size makes reads end inside frames: with the 9-byte frames of s24.wav,
        // 4097 bytes are 455 frames and 2 bytes more.
        std::vector<uint8_t> abPcm = ReadAll(hmmio, 4097);
        if (c.bExact) {
            EXPECT_EQ(Header.i64AudioLengthInBytes, iFrames * c.iChannels * iBytes);
            // The unsigned 8-bit WAV and the signed 8-bit AIFF are held against the same packing,
            // so both have to arrive in one common 8-bit form.
            EXPECT_EQ(abPcm, PackedPcm(TestSamples(c.iChannels, iFrames, c.iFileBits), iBytes));
        } else {
            /* lossy or rescaled: the decoder's own length, whole frames */
            EXPECT_EQ((int64_t)abPcm.size(), Header.i64AudioLengthInBytes);
            EXPECT_EQ(abPcm.size() % (size_t)(c.iChannels * iBytes), 0u);
            EXPECT_GT(abPcm.size(), 0u);
        }
        EXPECT_EQ(mmioClose(hmmio), 0u);
    }
}

/* Floating-point files and lossy codecs arrive at the right loudness: a
 * sine of half the full scale peaks at half the range of the delivered
 * width, and louder floating-point samples are clipped, not wrapped. */
TEST_F(Services, FloatingPointAndCodecsKeepTheLevel)
{
    struct Case {
        const char *pchName;
        int iFormat;
        int iBits; /* delivered */
        // Largest allowed distance from 0.5, as a share of full scale. It is tight for
        // floating-point files, where only rounding can differ, and wide for the codecs, which
        // change the samples.
        double dTolerance;
    };
    const int iRate = 44100, iFrames = 44100;
    for (const Case &c : std::vector<Case>{{"f.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 32, 1e-6},
                                           {"d.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 32, 1e-6},
                                           {"f.caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT, 32, 1e-6},
                                           {"v.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 16, 0.05},
                                           {"m.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 16,
                                            0.05},
                                           {"u.au", SF_FORMAT_AU | SF_FORMAT_ULAW, 16, 0.03}}) {
        SCOPED_TRACE(c.pchName);
        std::string strPath = m_Dir.File(c.pchName);
        SF_INFO Info = {};
        Info.samplerate = iRate;
        Info.channels = 1;
        Info.format = c.iFormat;
        SNDFILE *pFile = sf_open(strPath.c_str(), SFM_WRITE, &Info);
        ASSERT_NE(pFile, nullptr);
        std::vector<float> afSine(iFrames);
        // At 44100 Hz a 441 Hz sine takes exactly 100 samples a cycle, so sample 25 falls on the
        // crest. The written peak is therefore 0.5 itself and not a value slightly below it.
        for (int i = 0; i < iFrames; i++)
            afSine[i] = 0.5f * (float)sin(2 * M_PI * 441.0 * i / iRate);
        sf_writef_float(pFile, afSine.data(), iFrames);
        sf_close(pFile);

        HMMIO hmmio = OpenForReading(strPath);
        ASSERT_NE(hmmio, nullptr);
        EXPECT_EQ(AudioHeader(hmmio).usBitsPerSample, c.iBits);
        std::vector<uint8_t> ab = ReadAll(hmmio);
        mmioClose(hmmio);
        int iBytes = c.iBits / 8;
        double dPeak = 0;
        // The condition keeps the loop from reading past the end if the stream should stop in the
        // middle of a sample.
        for (size_t i = 0; i + iBytes <= ab.size(); i += iBytes) {
            // Puts the little-endian bytes together. The cast to int16_t brings back the sign of a
            // 16-bit sample. In the 32-bit case the top byte is made unsigned before the shift,
            // because moving it into the sign bit of an int could overflow.
            int32_t v = iBytes == 2 ? (int16_t)(ab[i] | ab[i + 1] << 8)
                                    : (int32_t)(ab[i] | ab[i + 1] << 8 | ab[i + 2] << 16 |
                                                (uint32_t)ab[i + 3] << 24);
            // The value becomes a double before its sign is dropped, since INT32_MIN has no
            // positive counterpart in 32 bits.
            dPeak = std::max(dPeak, std::fabs((double)v));
        }
        // Divides by half the range of the width, so a 16-bit peak of 16384 gives 16384 / 32768 =
        // 0.5.
        EXPECT_NEAR(dPeak / std::ldexp(1.0, c.iBits - 1), 0.5, c.dTolerance);
    }

    std::string strPath = m_Dir.File("loud.wav");
    SF_INFO Info = {};
    Info.samplerate = 8000;
    Info.channels = 1;
    Info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *pFile = sf_open(strPath.c_str(), SFM_WRITE, &Info);
    ASSERT_NE(pFile, nullptr);
    // Full scale is 1.0, which stands for 2^31 in 32-bit PCM: 0.25 becomes 2^29, and -1.0 is
    // exactly INT32_MIN. The samples at 2.0 and -2.0 lie outside the range and have to stop at its
    // ends; wrapping would turn them into quite different values.
    const float afSamples[] = {0.0f, 0.25f, -1.0f, 2.0f, -2.0f};
    sf_writef_float(pFile, afSamples, 5);
    sf_close(pFile);
    HMMIO hmmio = OpenForReading(strPath);
    ASSERT_NE(hmmio, nullptr);
    // The stream's bytes go straight into integers, so the comparison below counts on a
    // little-endian host.
    int32_t aiRead[5];
    ASSERT_EQ(mmioRead(hmmio, aiRead, sizeof aiRead), (int64_t)sizeof aiRead);
    EXPECT_EQ(aiRead[0], 0);
    EXPECT_EQ(aiRead[1], 1 << 29);
    EXPECT_EQ(aiRead[2], INT32_MIN);
    EXPECT_EQ(aiRead[3], INT32_MAX);
    EXPECT_EQ(aiRead[4], INT32_MIN);
    mmioClose(hmmio);
}

/* Byte positions inside frames are served exactly, whatever the read size. */
TEST_F(Services, SeeksAreByteExact)
{
    const int64_t iFrames = 40000; /* more than one conversion block */
    const int iChannels = 3, iBytes = 3;
    std::string strPath = m_Dir.File("s24.wav");
    ASSERT_TRUE(WriteSoundFile(strPath, SF_FORMAT_WAV | SF_FORMAT_PCM_24, iChannels, 44100,
                               iFrames, 24));
    std::vector<uint8_t> abAll = PackedPcm(TestSamples(iChannels, iFrames, 24), iBytes);
    const int64_t i64Length = (int64_t)abAll.size();

    HMMIO hmmio = OpenForReading(strPath);
    ASSERT_NE(hmmio, nullptr);
    // Seven bytes never line up with the 9-byte frame for long, so reads start at every offset
    // within a frame.
    EXPECT_EQ(ReadAll(hmmio, 7), abAll); /* reads that split frames */

    struct Case {
        int64_t i64Offset;
        int32_t iOrigin;
        int64_t i64Expected; /* -1: cannot be reached */
    };
    // Where the stream must stand: the last position reached plus the bytes read there. The rows
    // that fail are measured against it.
    int64_t i64Last = 0;
    // The rows share one handle and depend on their order. The row from SEEK_CUR starts where the
    // row before it stopped: 180005 + 100 read - 4 = 180101. The end itself can be reached, one
    // byte past it cannot. INT64_MAX from the end would overflow if simply added to the length,
    // and 7 is no known origin.
    for (const Case &c : std::vector<Case>{{0, VUKO_MMIO_SEEK_SET, 0},
                                           {1, VUKO_MMIO_SEEK_SET, 1},
                                           {9 * 20000 + 5, VUKO_MMIO_SEEK_SET, 180005},
                                           {-4, VUKO_MMIO_SEEK_CUR, 180101}, /* after the 100 bytes read */
                                           {-1, VUKO_MMIO_SEEK_END, i64Length - 1},
                                           {0, VUKO_MMIO_SEEK_END, i64Length},
                                           {1, VUKO_MMIO_SEEK_END, -1},
                                           {i64Length + 1, VUKO_MMIO_SEEK_SET, -1},
                                           {-1, VUKO_MMIO_SEEK_SET, -1},
                                           {INT64_MAX, VUKO_MMIO_SEEK_END, -1},
                                           {100, 7, -1},
                                           {17, VUKO_MMIO_SEEK_SET, 17}}) {
        SCOPED_TRACE(std::to_string(c.i64Offset) + " from " + std::to_string(c.iOrigin));
        int64_t i64Got = mmioSeek(hmmio, c.i64Offset, c.iOrigin);
        EXPECT_EQ(i64Got, c.i64Expected);
        if (c.i64Expected < 0) {
            // The return value says only that the seek failed; the reason has to be asked of the
            // handle.
            EXPECT_EQ(mmioGetLastError(hmmio), (uint32_t)VUKO_MMIOERR_SEEK_FAILED);
            /* the position stays where it was */
            EXPECT_EQ(mmioSeek(hmmio, 0, VUKO_MMIO_SEEK_CUR), i64Last);
            continue;
        }
        i64Last = i64Got;
        std::vector<uint8_t> ab(100);
        // Near the end fewer than 100 bytes are left: one byte after the seek to -1 from the end,
        // none after the seek to the end.
        int64_t i64Expected = std::min<int64_t>(100, i64Length - i64Got);
        ASSERT_EQ(mmioRead(hmmio, ab.data(), 100), i64Expected);
        EXPECT_TRUE(std::equal(ab.begin(), ab.begin() + i64Expected, abAll.begin() + i64Got));
        i64Last += i64Expected;
    }
    mmioClose(hmmio);
}

/* libsndfile trims a damaged file's length; the header still reports the
 * claim, and the stream ends where the data ends. */
TEST_F(Services, HeaderClaimingMoreThanTheFileHolds)
{
    struct Case {
        const char *pchName;
        int iFormat;
    };
    const int64_t iFrames = 10000;
    const int iChannels = 2;
    for (const Case &c : std::vector<Case>{{"a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                                           {"a.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
                                           {"a.au", SF_FORMAT_AU | SF_FORMAT_PCM_16},
                                           {"a.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16},
                                           {"a.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
                                           {"x.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24}}) {
        SCOPED_TRACE(c.pchName);
        std::string strPath = m_Dir.File(c.pchName);
        // The mask leaves only the encoding part of the format, without the container, so one
        // comparison picks out the 24-bit row.
        int iBits = (c.iFormat & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_24 ? 24 : 16;
        ASSERT_TRUE(WriteSoundFile(strPath, c.iFormat, iChannels, 8000, iFrames, iBits));
        int64_t i64Claim = iFrames * iChannels * (iBits / 8);
        // Cuts off half the claimed bytes and one more. At 16 bits the claim is 10000 * 2 * 2 =
        // 40000 bytes, and 20001 of them go. The extra byte makes the loss something other than a
        // whole number of frames.
        ASSERT_EQ(truncate(strPath.c_str(), FileSize(strPath) - i64Claim / 2 - 1), 0);
        // What libsndfile itself still reads from the cut file serves as the measure for the
        // stream.
        std::vector<int32_t> aKept = ReadSoundFile(strPath);
        ASSERT_FALSE(aKept.empty());
        std::vector<uint8_t> abKept = PackedPcm(aKept, iBits / 8);
        // Makes sure the cut really took samples away; otherwise the claim and the data would
        // agree and the rest would show nothing.
        ASSERT_LT((int64_t)abKept.size(), i64Claim);

        HMMIO hmmio = OpenForReading(strPath);
        ASSERT_NE(hmmio, nullptr);
        EXPECT_EQ(AudioHeader(hmmio).i64AudioLengthInBytes, i64Claim);
        // The header's length is a claim and no promise for seeking: the end of the stream is
        // where the kept samples stop, and a position beyond that is refused.
        EXPECT_EQ(mmioSeek(hmmio, i64Claim, VUKO_MMIO_SEEK_SET), -1);
        EXPECT_EQ(mmioSeek(hmmio, 0, VUKO_MMIO_SEEK_END), (int64_t)abKept.size());
        // ReadAll begins at the current position, which the seek above has left at the end.
        EXPECT_EQ(mmioSeek(hmmio, 0, VUKO_MMIO_SEEK_SET), 0);
        EXPECT_EQ(ReadAll(hmmio), abKept);
        mmioClose(hmmio);
    }
}

/* RF64 and W64 beyond 4 GiB: the length and data far into the file. */
TEST_F(Services, PositionsBeyond4GiB)
{
    // 4294971296 bytes, which no longer fits in 32 bits, even unsigned. A length cut to 32 bits
    // would come out as 4000.
    const int64_t i64Data = (4LL << 30) + 4 * 1000;
    // 3221225502, beyond the range of a signed 32-bit integer, so a position kept in one would go
    // wrong here.
    const int64_t i64Mark = (3LL << 30) + 4 * 7 + 2; /* inside a frame */
    for (bool bW64 : {false, true}) {
        SCOPED_TRACE(bW64 ? "W64" : "RF64");
        std::string strPath = m_Dir.File(bW64 ? "huge.w64" : "huge.rf64");
        int64_t i64DataOffset = MakeHugeSoundFile(strPath, bW64, i64Data);
        ASSERT_GT(i64DataOffset, 0);
        std::vector<uint8_t> abMark = PatternBytes(64, 5);
        // Opened without O_TRUNC, so the header and the length stay, and only the marked bytes
        // change.
        int fd = open(strPath.c_str(), O_WRONLY);
        // Stream positions count from the first sample byte and file positions from the start of
        // the file, hence the added data offset.
        ASSERT_EQ(pwrite(fd, abMark.data(), abMark.size(), i64DataOffset + i64Mark), 64);
        close(fd);

        HMMIO hmmio = OpenForReading(strPath);
        ASSERT_NE(hmmio, nullptr);
        EXPECT_EQ(AudioHeader(hmmio).i64AudioLengthInBytes, i64Data);
        EXPECT_EQ(mmioSeek(hmmio, 0, VUKO_MMIO_SEEK_END), i64Data);
        EXPECT_EQ(mmioSeek(hmmio, i64Mark, VUKO_MMIO_SEEK_SET), i64Mark);
        std::vector<uint8_t> ab(64);
        ASSERT_EQ(mmioRead(hmmio, ab.data(), 64), 64);
        EXPECT_EQ(ab, abMark);
        EXPECT_EQ(mmioSeek(hmmio, i64Data - 2, VUKO_MMIO_SEEK_SET), i64Data - 2);
        // A read that crosses the end delivers the 2 bytes that are left and is no error. The next
        // one returns 0.
        EXPECT_EQ(mmioRead(hmmio, ab.data(), 64), 2);
        EXPECT_EQ(mmioRead(hmmio, ab.data(), 64), 0);
        mmioClose(hmmio);
        // Removed within the loop so that the two huge files never exist side by side.
        unlink(strPath.c_str());
    }
}

/* Input that is no audio, or broken, is refused without harm, and a file
 * that is opened is never written to. */
TEST_F(Services, BadInputIsRefused)
{
    std::string strWav = m_Dir.File("good.wav");
    ASSERT_TRUE(WriteSoundFile(strWav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 8000, 1000, 16));
    std::vector<uint8_t> abWav = ReadBytes(strWav);

    struct Case {
        const char *pchName;
        std::vector<uint8_t> abContents;
        uint32_t ulError;
    };
    std::string strText = "This is no audio file, only some text.\n";
    // The RIFF header takes 12 bytes, and the id and size of the first chunk 8 more. These 20
    // bytes therefore look like a WAVE file at the start but hold no chunk contents.
    std::vector<uint8_t> abHeadOnly(abWav.begin(), abWav.begin() + 20);
    std::vector<uint8_t> abRaw = PatternBytes(4000, 3);
    for (const Case &c : std::vector<Case>{
             {"empty.wav", {}, VUKO_MMIOERR_UNKNOWN_FORMAT},
             {"text.wav", std::vector<uint8_t>(strText.begin(), strText.end()),
              VUKO_MMIOERR_UNKNOWN_FORMAT},
             {"head.wav", abHeadOnly, VUKO_MMIOERR_UNKNOWN_FORMAT},
             {"noise.raw", abRaw, VUKO_MMIOERR_UNKNOWN_FORMAT},
             /* headerless data that libsndfile would take as raw by its name */
             {"noise.vox", abRaw, VUKO_MMIOERR_UNKNOWN_FORMAT},
             {"noise.au", abRaw, VUKO_MMIOERR_UNKNOWN_FORMAT},
             {"noise.gsm", abRaw, VUKO_MMIOERR_UNKNOWN_FORMAT}}) {
        SCOPED_TRACE(c.pchName);
        std::string strPath = m_Dir.File(c.pchName);
        WriteBytes(strPath, c.abContents);
        // All the results may be null when only the answer matters.
        EXPECT_EQ(mmioIdentifyFile(strPath.c_str(), nullptr, nullptr, nullptr), c.ulError);
        uint32_t ulError = 0;
        EXPECT_EQ(OpenForReading(strPath, &ulError), nullptr);
        EXPECT_EQ(ulError, c.ulError);
        // Opening must not change the file even when it is refused.
        EXPECT_EQ(ReadBytes(strPath), c.abContents);
    }

    ASSERT_EQ(mkdir(m_Dir.File("folder").c_str(), 0755), 0);
    // Opening a FIFO for reading normally waits until someone writes to it. Nobody does here, so a
    // plain open would hang the test and not fail it.
    ASSERT_EQ(mkfifo(m_Dir.File("fifo").c_str(), 0644), 0); /* must not block */
    // Nothing that could be read as a file is there, so the error is VUKO_MMIOERR_CANNOT_OPEN; the
    // files above do open but have contents that no procedure knows.
    for (const char *pchName : {"missing.wav", "folder", "fifo"}) {
        uint32_t ulError = 0;
        EXPECT_EQ(mmioIdentifyFile(m_Dir.File(pchName).c_str(), nullptr, nullptr, nullptr),
                  (uint32_t)VUKO_MMIOERR_CANNOT_OPEN)
            << pchName;
        EXPECT_EQ(OpenForReading(m_Dir.File(pchName), &ulError), nullptr) << pchName;
        EXPECT_EQ(ulError, (uint32_t)VUKO_MMIOERR_CANNOT_OPEN) << pchName;
    }

    /* A procedure that does not match the file refuses it. */
    VukoMMIOInfo Info = {};
    Info.fccIOProc = mmioStringToFOURCC("AIFF", 0);
    EXPECT_EQ(mmioOpen(strWav.c_str(), &Info, VUKO_MMIO_NOIDENTIFY), nullptr);
    EXPECT_EQ(Info.ulErrorRet, (uint32_t)VUKO_MMIOERR_INVALID_FILE);
    // Cleared so that the error of the open before can't be taken for that of the next one.
    Info = {};
    Info.fccIOProc = mmioStringToFOURCC("RAW", 0);
    EXPECT_EQ(mmioOpen(strWav.c_str(), &Info, VUKO_MMIO_NOIDENTIFY), nullptr);
    EXPECT_EQ(Info.ulErrorRet, (uint32_t)VUKO_MMIOERR_NO_PROCEDURE);

    /* A data chunk of size 0 is an empty stream. */
    std::string strZero = m_Dir.File("zero.wav");
    WriteBytes(strZero, abWav);
    // A RIFF chunk starts with a 4-byte id followed by its 4-byte size, hence the 4. The sample
    // bytes stay in the file, yet the stream has to come out empty because the size rules.
    PatchLe32(strZero, FindRiffChunk(strZero, "data") + 4, 0);
    HMMIO hmmio = OpenForReading(strZero);
    ASSERT_NE(hmmio, nullptr);
    EXPECT_EQ(AudioHeader(hmmio).i64AudioLengthInBytes, 0);
    EXPECT_EQ(mmioSeek(hmmio, 0, VUKO_MMIO_SEEK_END), 0);
    uint8_t ab[16];
    EXPECT_EQ(mmioRead(hmmio, ab, sizeof ab), 0);
    mmioClose(hmmio);

    /* Reading a good file leaves it as it was, time stamp included. */
    struct stat Before, After;
    ASSERT_EQ(stat(strWav.c_str(), &Before), 0);
    hmmio = OpenForReading(strWav);
    ASSERT_NE(hmmio, nullptr);
    // 1000 frames of 2 channels with 2 bytes each.
    EXPECT_EQ(ReadAll(hmmio).size(), 4000u);
    // mmioWrite can only say -1, so its reason comes from mmioGetLastError, while mmioSetHeader
    // returns the code itself. The 16 bytes given as a header are not a valid one either; the
    // answer has to be about the handle being open for reading.
    EXPECT_EQ(mmioWrite(hmmio, ab, sizeof ab), -1);
    EXPECT_EQ(mmioGetLastError(hmmio), (uint32_t)VUKO_MMIOERR_UNSUPPORTED);
    EXPECT_EQ(mmioSetHeader(hmmio, ab, sizeof ab, nullptr), (uint32_t)VUKO_MMIOERR_UNSUPPORTED);
    mmioClose(hmmio);
    // Taken after the close, so that a change made only while closing would show as well.
    ASSERT_EQ(stat(strWav.c_str(), &After), 0);
    EXPECT_EQ(ReadBytes(strWav), abWav);
    EXPECT_EQ(After.st_mtim.tv_sec, Before.st_mtim.tv_sec);
    EXPECT_EQ(After.st_mtim.tv_nsec, Before.st_mtim.tv_nsec);

    /* NULL handles and arguments. */
    EXPECT_EQ(mmioSeek(nullptr, 0, 0), -1);
    EXPECT_EQ(mmioRead(nullptr, ab, 1), -1);
    EXPECT_EQ(mmioWrite(nullptr, ab, 1), -1);
    EXPECT_EQ(mmioClose(nullptr), (uint32_t)VUKO_MMIOERR_INVALID_HANDLE);
    EXPECT_EQ(mmioGetHeader(nullptr, ab, sizeof ab, nullptr), (uint32_t)VUKO_MMIOERR_INVALID_HANDLE);
    EXPECT_EQ(mmioOpen(nullptr, nullptr, VUKO_MMIO_READ), nullptr);
}

/* Every procedure that says it can write writes a file that it reads back
 * with the same samples. Where a format cannot hold something, the
 * comparison leaves it out. */
TEST_F(Services, EveryWritableProcedureWritesWhatItReads)
{
    // What a format cannot keep, by its code. A format without an entry has to return rate, width,
    // length and samples unchanged.
    struct Quirk {
        const char *pchCode;
        bool bLossy;       /* codec: only the length is compared */
        bool bRateKept;    /* the file stores the sample rate */
        int iBlock;        /* holds whole blocks of this many frames only */
    };
    // The codes carry their blanks because they are compared with the padded result of Text.
    const std::vector<Quirk> aQuirks = {{"OGG ", true, true, 0},
                                        {"MP3 ", true, true, 0},
                                        {"WVE ", true, false, 0}, /* A-law at 8000 Hz */
                                        {"XI  ", false, false, 0},
                                        {"SDS ", false, true, 40}};
    const int64_t iFrames = 4410;
    int iWritable = 0;
    for (const VukoMMFormatInfo &Format : AllFormats()) {
        if (!(Format.ulFlags & VUKO_MMIO_CANWRITETRANSLATED))
            continue;
        iWritable++;
        std::string strCode = Text(Format.fccIOProc);
        SCOPED_TRACE(strCode);
        Quirk Q = {"", false, true, 0};
        for (const Quirk &q : aQuirks)
            if (strCode == q.pchCode)
                Q = q;
        std::string strPath = m_Dir.File("out." + std::string(Format.achDefaultExt));
        /* the first of a few common PCM formats that the procedure takes */
        struct Pcm {
            int iChannels, iRate, iBits;
        };
        HMMIO hmmio = nullptr;
        Pcm Used = {};
        /* rates that HTK's 100 ns sample periods hold exactly */
        for (const Pcm &p : std::vector<Pcm>{{2, 16000, 16}, {1, 16000, 16}, {1, 8000, 16},
                                             {1, 8000, 8}}) {
            // A procedure shows which formats it takes only through mmioSetHeader, so each attempt
            // creates the file anew and closes it if the header is refused. On success the loop
            // ends with the handle open.
            hmmio = Create(strPath, Format.fccIOProc);
            ASSERT_NE(hmmio, nullptr);
            VukoMMAudioHeader Header = PcmHeader(p.iChannels, p.iRate, p.iBits);
            if (mmioSetHeader(hmmio, &Header, sizeof Header, nullptr) == 0) {
                Used = p;
                break;
            }
            mmioClose(hmmio);
            // Lets the check after the loop tell a handle that is ready for writing from one
            // already closed.
            hmmio = nullptr;
        }
        ASSERT_NE(hmmio, nullptr) << "says it can write, takes no common format";
        int iBytes = Used.iBits / 8;
        /* a shorter last block is refused at the close (OddLengthsAreWrittenExactly) */
        const int64_t i64Frames = Q.iBlock ? iFrames / Q.iBlock * Q.iBlock : iFrames;
        std::vector<uint8_t> abPcm =
            PackedPcm(TestSamples(Used.iChannels, i64Frames, Used.iBits), iBytes);
        EXPECT_EQ(mmioWrite(hmmio, abPcm.data(), (int64_t)abPcm.size()), (int64_t)abPcm.size());
        EXPECT_EQ(mmioClose(hmmio), 0u);

        VukoMMFormatInfo Identified = {};
        // The finished file must also be recognised by its contents as the format of the procedure
        // that wrote it.
        ASSERT_EQ(mmioIdentifyFile(strPath.c_str(), nullptr, &Identified, nullptr), 0u);
        EXPECT_EQ(Text(Identified.fccIOProc), strCode);
        hmmio = OpenForReading(strPath);
        ASSERT_NE(hmmio, nullptr);
        VukoMMAudioHeader Header = AudioHeader(hmmio);
        EXPECT_EQ(Header.usChannels, Used.iChannels);
        if (Q.bRateKept) {
            EXPECT_EQ(Header.ulSamplesPerSec, (uint32_t)Used.iRate);
        }
        std::vector<uint8_t> abRead = ReadAll(hmmio);
        mmioClose(hmmio);
        if (Q.bLossy) {
            // A codec may add or drop some samples, so nine tenths of the length will do: for
            // 17640 bytes written, at least 15876 must come back.
            EXPECT_GE(abRead.size(), abPcm.size() * 9 / 10);
            continue;
        }
        EXPECT_EQ(Header.usBitsPerSample, Used.iBits);
        // Must stop the test on a mismatch, because the comparison below walks abRead for the full
        // length of abPcm.
        ASSERT_EQ(abRead.size(), abPcm.size());
        EXPECT_TRUE(std::equal(abPcm.begin(), abPcm.end(), abRead.begin()));
    }
    // Keeps the test from passing with hardly anything to go through, should the list come out
    // short.
    EXPECT_GE(iWritable, 10);
}

/* A file holds exactly the frames it was given: odd lengths at every width
 * through every procedure that writes (libsndfile pads 8-bit mono AIFF
 * data to an even size and counts the pad as a frame). A format that
 * cannot hold the length fails at the close instead of growing. */
TEST_F(Services, OddLengthsAreWrittenExactly)
{
    // Counts only the files that were written, closed without error and read back. Refused headers
    // and refused closes are both allowed, so without this count a service that refused everything
    // would pass.
    int iExact = 0;
    for (const VukoMMFormatInfo &Format : AllFormats()) {
        if (!(Format.ulFlags & VUKO_MMIO_CANWRITETRANSLATED))
            continue;
        const std::string strCode = Text(Format.fccIOProc);
        if (strCode == "OGG " || strCode == "MP3 ")
            continue; /* lossy codecs keep their own frame count */
        for (int iBits : {8, 16, 24, 32})
            for (int iChannels : {1, 2})
                for (int64_t i64Frames : {1, 999, 4411}) {
                    SCOPED_TRACE(strCode + " " + std::to_string(iBits) + " bits, " +
                                 std::to_string(iChannels) + " channels, " +
                                 std::to_string(i64Frames) + " frames");
                    const std::string strPath =
                        m_Dir.File("odd." + std::string(Format.achDefaultExt));
                    HMMIO hmmio = Create(strPath, Format.fccIOProc);
                    ASSERT_NE(hmmio, nullptr);
                    VukoMMAudioHeader Header = PcmHeader(iChannels, 16000, iBits);
                    // Not every procedure takes every width and channel count; such a refusal is
                    // no failure here.
                    if (mmioSetHeader(hmmio, &Header, sizeof Header, nullptr) != 0) {
                        mmioClose(hmmio);
                        continue;
                    }
                    const std::vector<uint8_t> abPcm =
                        PackedPcm(TestSamples(iChannels, i64Frames, iBits), iBits / 8);
                    EXPECT_EQ(mmioWrite(hmmio, abPcm.data(), (int64_t)abPcm.size()),
                              (int64_t)abPcm.size());
                    if (mmioClose(hmmio) != 0)
                        continue; /* refused: the save says so */
                    hmmio = OpenForReading(strPath);
                    ASSERT_NE(hmmio, nullptr);
                    const VukoMMAudioHeader Read = AudioHeader(hmmio);
                    // Uses the frame size that the reopened file reports, which may differ from
                    // the one written. Only the number of frames is compared: 999 frames of 24-bit
                    // stereo must give 999 * 6 = 5994 bytes.
                    const int64_t i64FrameBytes = Read.usChannels * (Read.usBitsPerSample / 8);
                    EXPECT_EQ((int64_t)ReadAll(hmmio).size(), i64Frames * i64FrameBytes);
                    mmioClose(hmmio);
                    iExact++;
                }
    }
    // A procedure has 4 widths * 2 channel counts * 3 lengths = 24 combinations, so at least five
    // procedures must have contributed.
    EXPECT_GE(iExact, 100);
}

/* Each width is written in the format's own encoding of that width. */
TEST_F(Services, WritingKeepsTheWidth)
{
    struct Case {
        const char *pchCode;
        int iBits;
        int iExpectedFormat;
    };
    for (const Case &c : std::vector<Case>{{"WAVE", 8, SF_FORMAT_WAV | SF_FORMAT_PCM_U8},
                                           {"WAVE", 16, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                                           {"WAVE", 24, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
                                           {"WAVE", 32, SF_FORMAT_WAV | SF_FORMAT_PCM_32},
                                           {"AIFF", 8, SF_FORMAT_AIFF | SF_FORMAT_PCM_S8},
                                           {"FLAC", 24, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
                                           {"CAF", 32, SF_FORMAT_CAF | SF_FORMAT_PCM_32},
                                           {"OGG", 24, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
                                           {"MP3", 16, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
                                           /* 12-bit samples travel in 2 bytes */
                                           {"AU", 12, SF_FORMAT_AU | SF_FORMAT_PCM_16}}) {
        std::string strPath = m_Dir.File(std::string(c.pchCode) + std::to_string(c.iBits));
        SCOPED_TRACE(strPath);
        HMMIO hmmio = Create(strPath, mmioStringToFOURCC(c.pchCode, 0));
        ASSERT_NE(hmmio, nullptr);
        VukoMMAudioHeader Header = PcmHeader(2, 44100, c.iBits);
        ASSERT_EQ(mmioSetHeader(hmmio, &Header, sizeof Header, nullptr), 0u);
        // Rounds up to whole bytes: 12 bits give (12 + 7) / 8 = 2. The samples are then made at
        // the full 16 bits of those two bytes.
        int iBytes = (c.iBits + 7) / 8;
        std::vector<uint8_t> abPcm = PackedPcm(TestSamples(2, 1152 * 4, iBytes * 8), iBytes);
        ASSERT_EQ(mmioWrite(hmmio, abPcm.data(), (int64_t)abPcm.size()), (int64_t)abPcm.size());
        ASSERT_EQ(mmioClose(hmmio), 0u);
        int iFormat = 0;
        // The file is read by libsndfile directly, so the encoding is judged independently of the
        // services that wrote it.
        EXPECT_FALSE(ReadSoundFile(strPath, &iFormat).empty());
        EXPECT_EQ(iFormat, c.iExpectedFormat);
    }
}

/* Frames split across writes arrive whole; what cannot be written fails. */
TEST_F(Services, WritingRules)
{
    std::string strPath = m_Dir.File("split.wav");
    HMMIO hmmio = Create(strPath, VUKO_FOURCC_WAVE);
    ASSERT_NE(hmmio, nullptr);
    uint8_t ab[64] = {};
    // The handle outlives this refusal: the header is set and the file is written through it
    // below.
    EXPECT_EQ(mmioWrite(hmmio, ab, 6), -1); /* no format yet */
    EXPECT_EQ(mmioGetLastError(hmmio), (uint32_t)VUKO_MMIOERR_INVALID_HEADER);
    VukoMMAudioHeader Header = PcmHeader(2, 48000, 24);
    ASSERT_EQ(mmioSetHeader(hmmio, &Header, sizeof Header, nullptr), 0u);
    EXPECT_EQ(mmioSetHeader(hmmio, &Header, sizeof Header, nullptr),
              (uint32_t)VUKO_MMIOERR_INVALID_HEADER); /* only once */
    std::vector<uint8_t> abPcm = PackedPcm(TestSamples(2, 5000, 24), 3);
    size_t at = 0;
    // The pieces grow from 1 to 13 bytes and then start again at 1, since 13 % 13 + 1 = 1. Against
    // frames of 6 bytes they end at changing places, so the rest of a frame has to be kept from
    // one write to the next.
    for (size_t cb = 1; at < abPcm.size(); cb = cb % 13 + 1) {
        size_t n = std::min(cb, abPcm.size() - at);
        ASSERT_EQ(mmioWrite(hmmio, abPcm.data() + at, (int64_t)n), (int64_t)n);
        at += n;
    }
    // While writing, the position counts the bytes accepted so far. Asking for it is allowed, but
    // moving back and reading are not.
    EXPECT_EQ(mmioSeek(hmmio, 0, VUKO_MMIO_SEEK_CUR), (int64_t)abPcm.size());
    EXPECT_EQ(mmioSeek(hmmio, 0, VUKO_MMIO_SEEK_SET), -1);
    EXPECT_EQ(mmioRead(hmmio, ab, 4), -1);
    ASSERT_EQ(mmioClose(hmmio), 0u);
    EXPECT_EQ(PackedPcm(ReadSoundFile(strPath), 3), abPcm);

    /* A last frame left incomplete cannot be written: closing says so. */
    hmmio = Create(m_Dir.File("partial.wav"), VUKO_FOURCC_WAVE);
    ASSERT_NE(hmmio, nullptr);
    Header = PcmHeader(2, 8000, 16);
    ASSERT_EQ(mmioSetHeader(hmmio, &Header, sizeof Header, nullptr), 0u);
    // A frame has 4 bytes here, so 7 bytes are one frame and 3 bytes left over. The write accepts
    // them all, since more could follow; only the close knows that nothing did. A caller that
    // ignores the result of mmioClose misses the loss.
    EXPECT_EQ(mmioWrite(hmmio, ab, 7), 7);
    EXPECT_EQ(mmioClose(hmmio), (uint32_t)VUKO_MMIOERR_CLOSE_FAILED);

    /* Headers a procedure cannot write. */
    struct Case {
        const char *pchCode;
        VukoMMAudioHeader Header;
        uint32_t ulError;
    };
    VukoMMAudioHeader Image = PcmHeader(2, 8000, 16);
    Image.ulMediaType = VUKO_MMIO_MEDIATYPE_IMAGE;
    VukoMMAudioHeader NotPcm = PcmHeader(2, 8000, 16);
    NotPcm.usFormatTag = 2;
    // VUKO_MMIOERR_CANNOT_WRITE is for a sound header whose width the procedure cannot store, as
    // FLAC with 32 bits. VUKO_MMIOERR_INVALID_HEADER is for one that is wrong for any procedure:
    // no channels, no rate, a width outside 1 to 32, or something other than PCM audio.
    for (const Case &c : std::vector<Case>{
             {"FLAC", PcmHeader(2, 44100, 32), VUKO_MMIOERR_CANNOT_WRITE},
             {"WAVE", PcmHeader(0, 44100, 16), VUKO_MMIOERR_INVALID_HEADER},
             {"WAVE", PcmHeader(2, 0, 16), VUKO_MMIOERR_INVALID_HEADER},
             {"WAVE", PcmHeader(2, 44100, 0), VUKO_MMIOERR_INVALID_HEADER},
             {"WAVE", PcmHeader(2, 44100, 33), VUKO_MMIOERR_INVALID_HEADER},
             {"WAVE", Image, VUKO_MMIOERR_INVALID_HEADER},
             {"WAVE", NotPcm, VUKO_MMIOERR_INVALID_HEADER}}) {
        SCOPED_TRACE(c.pchCode);
        hmmio = Create(m_Dir.File("refused"), mmioStringToFOURCC(c.pchCode, 0));
        ASSERT_NE(hmmio, nullptr);
        EXPECT_EQ(mmioSetHeader(hmmio, &c.Header, sizeof c.Header, nullptr), c.ulError);
        // A length even one byte short of the structure is refused, whatever the header holds.
        EXPECT_EQ(mmioSetHeader(hmmio, &c.Header, sizeof c.Header - 1, nullptr),
                  (uint32_t)VUKO_MMIOERR_INVALID_HEADER);
        mmioClose(hmmio);
    }

    /* What cannot be created. */
    ASSERT_EQ(symlink(m_Dir.File("target.wav").c_str(), m_Dir.File("link.wav").c_str()), 0);
    struct CreateCase {
        std::string strPath;
        FOURCC fcc;
        uint32_t ulError;
    };
    // A missing directory, a directory and a link fail at the path. RAW and code 0 have no
    // procedure at all, while BMP has one that cannot write and so gives VUKO_MMIOERR_UNSUPPORTED.
    for (const CreateCase &c : std::vector<CreateCase>{
             {m_Dir.File("none/x.wav"), VUKO_FOURCC_WAVE, VUKO_MMIOERR_CANNOT_OPEN},
             {m_Dir.Path(), VUKO_FOURCC_WAVE, VUKO_MMIOERR_CANNOT_OPEN},
             {m_Dir.File("link.wav"), VUKO_FOURCC_WAVE, VUKO_MMIOERR_CANNOT_OPEN},
             {m_Dir.File("x.raw"), mmioStringToFOURCC("RAW", 0), VUKO_MMIOERR_NO_PROCEDURE},
             {m_Dir.File("x.bmp"), VUKO_FOURCC_BMP, VUKO_MMIOERR_UNSUPPORTED},
             {m_Dir.File("x"), 0, VUKO_MMIOERR_NO_PROCEDURE}}) {
        uint32_t ulError = 0;
        EXPECT_EQ(Create(c.strPath, c.fcc, &ulError), nullptr) << c.strPath;
        EXPECT_EQ(ulError, c.ulError) << c.strPath;
    }
    EXPECT_EQ(access(m_Dir.File("target.wav").c_str(), F_OK), -1); /* not made through the link */
}

/* A file that cannot grow (a full disk) makes the write or the close fail. */
TEST_F(Services, FailedWritesAreReported)
{
    struct rlimit Saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &Saved), 0);
    // Going past the file size limit raises SIGXFSZ, which ends the process by default. Ignored,
    // it lets the write fail with an error that can be reported.
    sighandler_t pfnSaved = signal(SIGXFSZ, SIG_IGN);
    struct rlimit Small = Saved;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
    // without special rights.
    Small.rlim_cur = 64 * 1024;

    for (const char *pchCode : {"WAVE", "FLAC"}) {
        SCOPED_TRACE(pchCode);
        HMMIO hmmio = Create(m_Dir.File(std::string("full.") + pchCode),
                             mmioStringToFOURCC(pchCode, 0));
        ASSERT_NE(hmmio, nullptr);
        VukoMMAudioHeader Header = PcmHeader(2, 44100, 16);
        ASSERT_EQ(mmioSetHeader(hmmio, &Header, sizeof Header, nullptr), 0u);
        // 100000 frames of 4 bytes are 400000 bytes, far more than the 65536 that the limit allows
        // a WAVE file.
        std::vector<uint8_t> abPcm = PackedPcm(TestSamples(2, 100000, 16), 2);
        // Set after the header was accepted, so that the failure falls on the samples. The limit
        // holds for the whole process, which is why no ASSERT stands between here and the line
        // that restores it: an early return would leave it in force for later tests.
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &Small), 0);
        bool bWriteFailed = false;
        for (size_t at = 0; at < abPcm.size() && !bWriteFailed; at += 40000)
            bWriteFailed = mmioWrite(hmmio, abPcm.data() + at,
                                     (int64_t)std::min<size_t>(40000, abPcm.size() - at)) < 0;
        // Closed while the limit still holds, because data kept back by the writer may reach the
        // disk only now.
        uint32_t ulClose = mmioClose(hmmio);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &Saved), 0);
        // Which of the two calls notices the failure depends on buffering, so either will do, but
        // both must not report success.
        EXPECT_TRUE(bWriteFailed || ulClose != 0);
    }
    signal(SIGXFSZ, pfnSaved);
}

} // namespace
