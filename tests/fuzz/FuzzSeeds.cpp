/* Writes the seed corpora of the fuzz targets: valid samples of each input
 * format, made with the same fixture writers as the tests (libsndfile,
 * libvorbisenc, BMPs byte by byte) and the program's own configuration
 * writer. One directory per target under OUTPUT_DIRECTORY.
 *
 * Usage: vuko-fuzz-seeds OUTPUT_DIRECTORY */
#include <sndfile.h>
#include <stdint.h>
#include <stdio.h>

#include <filesystem>
#include <string>
#include <vector>

#include "FuzzJournalRun.h"
#include "HostTestSupport.h"
#include "MMIOTestFiles.h"
#include "OggTestSupport.h"
#include "VukoConfig.h"

namespace fs = std::filesystem;

namespace {

// Only ever goes from true to false, so one failure is remembered while the remaining seeds are
// still written; main turns it into the exit status.
bool bAllWritten = true;

void Check(bool bWritten, const fs::path &path)
{
    if (!bWritten) {
        fprintf(stderr, "vuko-fuzz-seeds: could not write %s\n", path.c_str());
        bAllWritten = false;
    }
}

// Success is judged by the file being there afterwards, not by its size, so an empty seed passes
// too.
void WriteSeed(const fs::path &path, const std::vector<uint8_t> &abData)
{
    WriteBytes(path.string(), abData);
    Check(fs::exists(path), path);
}

// Copies the characters as they are: no NUL is added and "\r\n" stays two bytes, which the
// line-end seeds depend on.
void WriteText(const fs::path &path, const std::string &strText)
{
    WriteSeed(path, std::vector<uint8_t>(strText.begin(), strText.end()));
}

void WriteConfigSeeds(const fs::path &dir)
{
    // The defaults are set first because the writer saves the program's current settings, which
    // nothing else here has filled in.
    VukoConfig_SetDefaults();
    VukoConfig_SaveTo((dir / "as-written.cfg").c_str());
    Check(fs::exists(dir / "as-written.cfg"), dir / "as-written.cfg");
    // Each text bends the "key = value" form in its own way: letter case, doubled "=", tabs, no
    // value, text after the number, CR before LF, a number beyond 32 bits, and lines without a key
    // or without "=".
    const std::pair<const char *, std::string> aTexts[] = {
        {"lower-case.cfg", "cache_uicachepagesize=8192\n"},
        {"two-equals.cfg", "Cache_bUseCache == 0\nCache_uiNumOfCachePages\t=\t-12\n"},
        {"empty-value.cfg", "; comment\nCache_uiCachePageSize =\n\n\nCache_uiCachePageSize = 64x\n"},
        {"crlf.cfg", "Cache_bUseCache = 1\r\nCache_uiNumOfCachePages = +99999999999\r\n"},
        {"unknown-key.cfg", "  Other = 5\n=\n==== 3\nCache_uiCachePageSize 7\n"},
    };
    for (const auto &[pchName, strText] : aTexts)
        WriteText(dir / pchName, strText);
    // Forty lines of 16 bytes put 640 bytes ahead of the only setting, so a reader has to go
    // through all of them to find it.
    std::string strLong;
    for (int i = 0; i < 40; i++)
        strLong += "no setting here\n";
    WriteText(dir / "late-setting.cfg", strLong + "Cache_uiCachePageSize = 1024\n");
}

/* Operations in the key target's encoding: an operation byte, then texts
 * as a length byte and indexes into its alphabet "aAbB/\x". */
class KeyScript {
public:
    KeyScript &Op(uint8_t bOp) { return Byte(bOp); }
    // Mirrors Reader::Text in the key target: "ab" becomes the bytes 2, 0, 2. Texts must stay
    // within five characters, as the target takes the length modulo 6. A character outside the
    // alphabet becomes 0xff, which the target reads as 255 % 8 = 7, an "X".
    KeyScript &Text(const std::string &str)
    {
        static const std::string strAlphabet = "aAbB/\\xX";
        m_ab.push_back(static_cast<uint8_t>(str.size()));
        for (char ch : str)
            m_ab.push_back(static_cast<uint8_t>(strAlphabet.find(ch)));
        return *this;
    }
    // For arguments that are not texts: the index of an occurrence and the size of the buffer, in
    // the order in which the target reads them.
    KeyScript &Byte(uint8_t b)
    {
        m_ab.push_back(b);
        return *this;
    }
    const std::vector<uint8_t> &Bytes() const { return m_ab; }

private:
    std::vector<uint8_t> m_ab;
};

// The order must follow the cases of the target's switch, from 0 for AddKey to 6 for
// DeleteAllKeys; a change on one side alone turns the seeds into other operations.
enum : uint8_t { kAdd, kGetSize, kGet, kDelete, kDeleteStarting, kDeleteSubkeys, kDeleteAll };

void WriteKeySeeds(const fs::path &dir)
{
    KeyScript Add;
    // Two entries whose keys differ only in case, so index 1 of "ab" is the second one, with the
    // value "bb" and the size 3.
    Add.Op(kAdd).Text("ab").Text("x").Op(kAdd).Text("AB").Text("bb").Op(kGetSize).Text("ab").Byte(1);
    // Both buffers fit exactly: "x" needs 2 bytes and "bb" needs 3, each with its NUL. A mutation
    // that lowers either size by one reaches the small-buffer result.
    Add.Op(kGet).Text("aB").Byte(0).Byte(2).Op(kGet).Text("Ab").Byte(1).Byte(3);
    WriteSeed(dir / "add-get", Add.Bytes());

    KeyScript Subkeys;
    for (const char *pch : {"b", "b/a", "B\\x", "bx", "a/b"})
        Subkeys.Op(kAdd).Text(pch).Text("v");
    // Deleting "b" with its subkeys removes "b", "b/a" and "B\x"; the prefix "a" then removes
    // "a/b". Only "bx" is left, and the last operation must still find it.
    Subkeys.Op(kDeleteSubkeys).Text("b").Op(kDeleteStarting).Text("a").Op(kGetSize).Text("bx").Byte(0);
    WriteSeed(dir / "subkeys", Subkeys.Bytes());

    KeyScript Delete;
    // Removes the second of two equal keys first, then the remaining one; the third delete finds
    // nothing and takes the missing-key path. The entry added after that has an empty key and an
    // empty value.
    Delete.Op(kAdd).Text("x").Text("a").Op(kAdd).Text("X").Text("b").Op(kDelete).Text("x").Byte(1);
    Delete.Op(kDelete).Text("x").Byte(0).Op(kDelete).Text("x").Byte(0).Op(kAdd).Text("").Text("");
    Delete.Op(0xf0 | kAdd).Text("a").Text("b").Op(kDeleteAll);
    WriteSeed(dir / "delete", Delete.Bytes());
}

void WriteBitmapSeeds(const fs::path &dir)
{
    // The numbers are bits per pixel, width and height. A negative height means rows stored top
    // first. Narrow odd widths exercise the row padding: 17 pixels of 1 bit take 3 bytes and are
    // padded to 4.
    const BmpShape aShapes[] = {
        {BmpHeader::Core12, 1, 7, 3},     {BmpHeader::Core12, 8, 5, 2},
        {BmpHeader::Core12, 24, 3, 3},    {BmpHeader::Os2Short16, 4, 9, 2},
        {BmpHeader::Info40, 1, 17, 2},    {BmpHeader::Info40, 4, 3, 4},
        {BmpHeader::Info40, 8, 6, -3},    {BmpHeader::Info40, 24, 5, 2},
        {BmpHeader::Info40, 32, 2, 2},    {BmpHeader::Os2Full64, 8, 4, 4},
        {BmpHeader::V5_124, 32, 3, -2},
    };
    // Names come from the position in the table, image0.bmp to image10.bmp, so a shape inserted in
    // the middle renames those after it.
    int i = 0;
    for (const BmpShape &Shape : aShapes)
        WriteSeed(dir / ("image" + std::to_string(i++) + ".bmp"), MakeBmp(Shape));
    /* The program's own logo, when it has been made. */
    const fs::path pathLogo = fs::path(VUKO_BUILD_DIR) / "Data" / "VukoLogo.bmp";
    // A logo that has not been built is no error: the made images alone are a usable corpus, so
    // this copy is not passed to Check.
    std::error_code ec;
    if (fs::exists(pathLogo, ec))
        fs::copy_file(pathLogo, dir / "VukoLogo.bmp", fs::copy_options::overwrite_existing, ec);
}

/* VukoLogo.dat files: the program's own, and a small one of two frames. */
void WriteLogoFileSeeds(const fs::path &dir)
{
    const fs::path pathLogo = fs::path(VUKO_BUILD_DIR) / "Data" / "VukoLogo.dat";
    std::error_code ec;
    if (fs::exists(pathLogo, ec))
        fs::copy_file(pathLogo, dir / "VukoLogo.dat", fs::copy_options::overwrite_existing, ec);
    const std::vector<uint8_t> abFrame0 = MakeBmp({BmpHeader::Info40, 24, 3, 2});
    const std::vector<uint8_t> abFrame1 = MakeBmp({BmpHeader::Core12, 8, 2, 2});
    // The 16 bytes here and the count after them place the frame sizes at offset 20, where the
    // target's kFrameTableOffset expects them.
    std::vector<uint8_t> ab(16, 0);
    // Writes the lowest byte first whatever the host's byte order: 2 becomes 02 00 00 00.
    auto Put32 = [&ab](uint32_t u) {
        for (int i = 0; i < 4; i++)
            ab.push_back(static_cast<uint8_t>(u >> (8 * i)));
    };
    // The count must equal the number of sizes that follow, and the frames must come in the same
    // order without gaps. With two sizes of 4 bytes the first frame starts at 20 + 8 = 28.
    Put32(2);
    Put32(static_cast<uint32_t>(abFrame0.size()));
    Put32(static_cast<uint32_t>(abFrame1.size()));
    ab.insert(ab.end(), abFrame0.begin(), abFrame0.end());
    ab.insert(ab.end(), abFrame1.begin(), abFrame1.end());
    WriteSeed(dir / "two-frames.dat", ab);
}

void WriteSoundSeeds(const fs::path &dir)
{
    struct SoundSeed {
        const char *pchName;
        int iFormat, iChannels, iRate, iBits;
    };
    // The format joins libsndfile's container and encoding constants: pcm16.wav and pcm16.flac
    // share the encoding setting and differ in the container. The rows also vary channels and
    // rate, so the seeds do not all carry the same header values.
    const SoundSeed aSeeds[] = {
        {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 16},
        {"pcm8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 8000, 8},
        {"pcm24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 3, 48000, 24},
        {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100, 32},
        {"pcm16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 22050, 16},
        {"pcm16.au", SF_FORMAT_AU | SF_FORMAT_PCM_16, 1, 11025, 16},
        {"pcm16.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 1, 44100, 16},
        {"pcm16.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 2, 44100, 16},
        {"pcm16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, 16},
        {"vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, 8000, 16},
    };
    // A row that cannot be written is reported by name, and the loop goes on with the next one.
    for (const SoundSeed &Seed : aSeeds)
        Check(WriteSoundFile((dir / Seed.pchName).string(), Seed.iFormat, Seed.iChannels, Seed.iRate,
                             64, Seed.iBits),
              dir / Seed.pchName);
}

void WriteOggSeeds(const fs::path &dir)
{
    // Sets only the comments; rate, channels, length and bitrates stay at the fixture's defaults.
    oggtest::OggFixture Stereo;
    Stereo.aComments = {"ARTIST=Someone", "TITLE=A song", "ALBUM=Seeds", "COMMENT=first"};
    oggtest::OggFixture Mono;
    Mono.iRate = 8000;
    Mono.iChannels = 1;
    Mono.i64Frames = 300;
    Mono.iNominal = -1; /* quality-based */
    oggtest::OggFixture Surround;
    Surround.iRate = 22050;
    Surround.iChannels = 6;
    Surround.i64Frames = 200;
    // Gives an upper and a lower bitrate limit, unlike the other two files, so the limits are
    // exercised together with six channels.
    Surround.iUpper = 160000;
    Surround.iLower = 64000;
    Check(oggtest::WriteOggFile((dir / "stereo.ogg").string(), Stereo), dir / "stereo.ogg");
    Check(oggtest::WriteOggFile((dir / "mono.ogg").string(), Mono), dir / "mono.ogg");
    Check(oggtest::WriteOggFile((dir / "surround.ogg").string(), Surround), dir / "surround.ogg");
}

void WritePlaybackConfigSeeds(const fs::path &dir)
{
#ifdef VUKO_PLAYBACK_SHIPPED_CFG
    // Compiled in only when the build names the shipped file. Then the copy has to succeed, unlike
    // that of the logo: an error here fails the whole run.
    std::error_code ec;
    fs::copy_file(VUKO_PLAYBACK_SHIPPED_CFG, dir / "shipped.cfg", fs::copy_options::overwrite_existing,
                  ec);
    Check(!ec, dir / "shipped.cfg");
#endif
    // Adjacent literals join into one file text. In unusable.cfg, 12 bits, a 3-byte buffer and no
    // buffers at all are values that the target's CanPlay refuses, so the replacement step has
    // work to do.
    const std::pair<const char *, std::string> aTexts[] = {
        {"all-keys.cfg",
         "General_iDeviceToUse = 0\nGeneral_bAlwaysConvertToDefaultConfig = 1\n"
         "General_bSlowMachineMode = 0\nGeneral_iDefaultFreq = 44100\n"
         "General_iDefaultBits = 16\nGeneral_iDefaultChannels = 2\nDART_iDeviceID = -1\n"
         "DART_bDeviceShared = 1\nDART_iNumBufs = 2\nDART_iBufSize = 8192\n"},
        {"unusable.cfg", "general_idefaultbits==12\nDART_iBufSize\t=\t3\nDART_iNumBufs = 0\n"},
        {"odd-lines.cfg", "; comment = 1\r\n  = \nGeneral_iDefaultFreq\nDART_iDeviceID = 99999999999\n"},
    };
    for (const auto &[pchName, strText] : aTexts)
        WriteText(dir / pchName, strText);
}

/* The first byte also chooses the raw settings of a real open. */
/* Short files of the containers and codecs the FFmpeg import is for,
 * made by the ffmpeg program. */
void WriteFFmpegSeeds(const fs::path &dir)
{
    // The "|" separates the expressions of the two channels; the single quotes keep the shell from
    // taking it as a pipe. The first channel sweeps: its phase 200t + 400t² gives 200 + 800t Hz,
    // from 200 up to 440 Hz at 0.3 seconds.
    const std::string strInput =
        "-f lavfi -i 'aevalsrc=0.5*sin(2*PI*(200+400*t)*t)|0.3*sin(2*PI*300*t):s=44100:d=0.3'";
    // No container is named, so ffmpeg chooses it from the file extension: the same AAC encoder
    // gives an MP4 file for .m4a and a bare ADTS stream for .aac.
    const struct {
        const char *pchName, *pchArgs;
    } aSeeds[] = {
        {"aac.m4a", "-c:a aac -b:a 64k"},   {"alac.m4a", "-c:a alac"},
        {"opus.webm", "-c:a libopus"},      {"wma.wma", "-c:a wmav2"},
        {"adts.aac", "-c:a aac -b:a 32k"},  {"pcm.mov", "-c:a pcm_s24le"},
    };
    for (const auto &Seed : aSeeds) {
        const fs::path path = dir / Seed.pchName;
        // Nobody is there to answer questions: -y overwrites seeds of an earlier run, and -nostdin
        // keeps ffmpeg from reading the terminal.
        CommandRun Run = RunShellCommand("ffmpeg -hide_banner -loglevel error -nostdin -y " +
                                         strInput + " " + Seed.pchArgs + " " +
                                         ShellQuoted(path.string()) + " 2>&1");
        // Only the exit code counts. A missing ffmpeg, or one built without an encoder such as
        // libopus, fails its seeds and with them the exit status, but not the loop.
        Check(Run.iExitCode == 0, path);
    }
}

void WriteRawSeeds(const fs::path &dir)
{
    // An input that lacks even the first byte from which the settings are taken.
    WriteSeed(dir / "empty", {});
    WriteSeed(dir / "stereo16", PatternBytes(1000, 0x05));
    WriteSeed(dir / "mono8", std::vector<uint8_t>{0x00, 1, 2, 3, 4, 5, 6});
    WriteSeed(dir / "refused", std::vector<uint8_t>{0xc0, 1, 2, 3});
    WriteSeed(dir / "many24", PatternBytes(999, 0x1e));
}

/* The journal of the target's own run (its blocks file the target makes
 * itself). */
void WriteJournalSeeds(const fs::path &dir)
{
    // The run always delivers both files, but only the journal is a seed. The blocks file is
    // removed again, or it would be replayed as if it were a journal.
    const fs::path pathBlocks = dir / "blocks-of-the-run";
    Check(MakeJournalRun(dir, dir / "steps-and-undo", pathBlocks), dir / "steps-and-undo");
    std::error_code ec;
    fs::remove(pathBlocks, ec);
}

} // namespace

/* Every writer on every kind of node, directly and behind links. */
void WriteSettingsWriterSeeds(const fs::path &dir)
{
    // Gives 4 * 8 * 4 = 128 seeds. The link values are 0, 1, 6 and 11, as 2 | 4 is 6 and 3 | 8 is
    // 11, so the names end in -l0, -l1, -l6 or -l11.
    for (uint8_t bWriter = 0; bWriter < 4; bWriter++)
        for (uint8_t bKind = 0; bKind < 8; bKind++)
            for (uint8_t bLinks : {0, 1, 2 | 4, 3 | 8}) {
                const std::vector<uint8_t> ab = {bWriter, bKind, bLinks, 0xe4, 'n', 'e', 'w'};
                WriteSeed(dir / ("w" + std::to_string(bWriter) + "-k" + std::to_string(bKind) +
                                 "-l" + std::to_string(bLinks)),
                          ab);
            }
}

int main(int argc, char **argv)
{
    // Status 2 marks wrong usage, apart from 1 for seeds that could not be written.
    if (argc != 2) {
        fprintf(stderr, "Usage: vuko-fuzz-seeds OUTPUT_DIRECTORY\n");
        return 2;
    }
    const fs::path dirOut(argv[1]);
    // Pairs each directory with its writer. The bitmap and logo targets both take BMP files, so
    // they share one writer.
    const std::pair<const char *, void (*)(const fs::path &)> aTargets[] = {
        {"config", WriteConfigSeeds}, {"keys", WriteKeySeeds},     {"bitmap", WriteBitmapSeeds},
        {"logo", WriteBitmapSeeds},   {"imp_mmio", WriteSoundSeeds}, {"imp_ogg", WriteOggSeeds},
        {"imp_raw", WriteRawSeeds},   {"imp_ffmpeg", WriteFFmpegSeeds},   {"playback_cfg", WritePlaybackConfigSeeds},
        {"logo_file", WriteLogoFileSeeds}, {"settings_writers", WriteSettingsWriterSeeds},
        {"journal", WriteJournalSeeds},
    };
    for (const auto &[pchTarget, pfnWrite] : aTargets) {
        // An existing directory is fine, so the program can run again over an old corpus. A
        // directory that could not be made is not reported here; it shows when the writer checks
        // its files.
        std::error_code ec;
        fs::create_directories(dirOut / pchTarget, ec);
        pfnWrite(dirOut / pchTarget);
    }
    return bAllWritten ? 0 : 1;
}
