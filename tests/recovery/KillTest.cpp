/* vuko-job edit killed with SIGKILL at random moments of a scripted run
 * (cut, copy, paste, delete and volume through the real plugins), then
 * vuko-job recover: the recovered WAV holds exactly the samples of the
 * last completed step, against a model of the operations. A source
 * changed or removed after the crash: named, nothing rebuilt from it, the
 * folder kept. And the file's source record: written once, and opened
 * once however many handles of it a journal names. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <glob.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <sys/resource.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "VukoJournal.h"
#include "VukoJournalCodec.h"

// The environment of the test process, which Job() copies for the program it starts.
extern char **environ;

namespace {

constexpr int kChannels = 2;
constexpr int kFrames = 20000;
// Enough operations that the 20 random kill points can fall at very different states of the file.
constexpr int kOps = 120;
constexpr int kKillPoints = 20;

using Channel = std::vector<int16_t>;
using Model = std::vector<Channel>;

// Both parts hold one list of samples per channel. Apply() indexes Clipboard by channel, so it
// needs kChannels entries from the start, even if they are empty.
struct EditModel {
    Model Samples;
    Model Clipboard;
};

/* A little WAV writer and reader (16-bit PCM). */
void Put32(std::string &s, uint32_t v) { s.append(reinterpret_cast<char *>(&v), 4); }
// Bytes are appended in the machine's own order, which matches the little-endian WAV format on
// little-endian hosts.
void Put16(std::string &s, uint16_t v) { s.append(reinterpret_cast<char *>(&v), 2); }

void WriteWav(const std::string &strPath, const Model &m)
{
    // All channels must be as long as the first, whose length is used for the others too.
    const uint32_t n = (uint32_t)m[0].size();
    std::string s = "RIFF";
    // The RIFF size leaves out its own 8 bytes: 4 for "WAVE", 24 for the format chunk and 8 for
    // the data header make 36. With 20000 frames the data is 80000 bytes and the size 80036.
    Put32(s, 36 + n * kChannels * 2);
    s += "WAVEfmt ";
    Put32(s, 16);
    Put16(s, 1);
    Put16(s, kChannels);
    Put32(s, 8000);
    Put32(s, 8000 * kChannels * 2);
    Put16(s, kChannels * 2);
    Put16(s, 16);
    s += "data";
    Put32(s, n * kChannels * 2);
    // Samples are interleaved: all channels of a frame, then the next frame.
    for (uint32_t i = 0; i < n; i++)
        for (int c = 0; c < kChannels; c++)
            Put16(s, (uint16_t)m[c][i]);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a program is started on it.
    std::ofstream(strPath, std::ios::binary) << s;
}

// Returns false for a file that doesn't exist, isn't a WAV or has no data chunk; the tests use
// that to see that nothing was recovered. The format chunk isn't looked at: 16-bit samples in
// kChannels channels are taken for granted.
bool ReadWav(const std::string &strPath, Model *pm)
{
    std::ifstream f(strPath, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(f)), {});
    if (s.size() < 12 || s.compare(0, 4, "RIFF") || s.compare(8, 4, "WAVE"))
        return false;
    for (size_t i = 12; i + 8 <= s.size();) {
        uint32_t cb;
        memcpy(&cb, s.data() + i + 4, 4);
        if (!s.compare(i, 4, "data")) {
            // Limited to the bytes really there, so a data size larger than the file doesn't lead
            // to reading past the end.
            const size_t n = std::min<size_t>(cb, s.size() - i - 8) / (2 * kChannels);
            pm->assign(kChannels, Channel(n));
            for (size_t k = 0; k < n; k++)
                for (int c = 0; c < kChannels; c++)
                    memcpy(&(*pm)[c][k], s.data() + i + 8 + (k * kChannels + c) * 2, 2);
            return true;
        }
        // Chunks are padded to an even length: one of 5 bytes takes 8 + 5 + 1 = 14.
        i += 8 + cb + (cb & 1);
    }
    return false;
}

/* The scripted run: valid operations for the model's lengths. Volume
 * doubles small values, so no sample ever clips. */
std::vector<std::string> MakeOps(std::mt19937 &Rng)
{
    std::vector<std::string> aOps;
    // L is the current length of a channel and C that of the clipboard. Both follow the operations
    // as they are added, so that each range is valid at the moment it is run.
    int64_t L = kFrames, C = 0;
    int iVolumes = 0;
    // Picks at least two samples and at most i64Max + 1, with the last index held at L - 1.
    auto Range = [&](int64_t i64Max, int64_t *pFirst, int64_t *pLast) {
        *pFirst = (int64_t)(Rng() % (uint32_t)(L - 1));
        *pLast = std::min<int64_t>(L - 1, *pFirst + 1 + (int64_t)(Rng() % (uint32_t)i64Max));
    };
    // Counts operations rather than draws, since a draw can add nothing, for instance a volume
    // change after the fourth.
    while ((int)aOps.size() < kOps) {
        const uint32_t k = Rng() % 10;
        int64_t a, b;
        // A cut takes at most 801 samples, so with this limit the length stays above 2000. When
        // the channel is too short, the draw falls through and becomes a copy.
        if (k < 3 && L > 3000) {
            Range(800, &a, &b);
            aOps.push_back("cut:" + std::to_string(a) + "-" + std::to_string(b));
            L -= b - a + 1;
            C = b - a + 1;
        } else if (k < 5) {
            Range(800, &a, &b);
            aOps.push_back("copy:" + std::to_string(a) + "-" + std::to_string(b));
            C = b - a + 1;
        } else if (k < 8 && C > 0) {
            a = (int64_t)(Rng() % (uint32_t)L);
            aOps.push_back("paste:" + std::to_string(a));
            L += C;
        } else if (k < 9 && L > 3000) {
            Range(300, &a, &b);
            aOps.push_back("delete:" + std::to_string(a) + "-" + std::to_string(b));
            L -= b - a + 1;
        } else if (iVolumes < 4) {
            Range(5000, &a, &b);
            aOps.push_back("volume:200:" + std::to_string(a) + "-" + std::to_string(b));
            iVolumes++;
        }
    }
    return aOps;
}

// Does to the model what the program does for one operation. The text has the form
// name:first-last, with both ends included, or name:position for a paste.
void Apply(EditModel &m, const std::string &strOp)
{
    const size_t iColon = strOp.find(':');
    const std::string k = strOp.substr(0, iColon);
    std::string strRest = strOp.substr(iColon + 1);
    // Skips the percent of a volume operation. MakeOps() writes 200 there, which is why the loop
    // below can simply double.
    if (k == "volume")
        strRest = strRest.substr(strRest.find(':') + 1);
    // atoll() stops at the dash and so reads the first number alone.
    const int64_t a = atoll(strRest.c_str());
    const size_t iDash = strRest.find('-');
    const int64_t b = iDash == std::string::npos ? a : atoll(strRest.c_str() + iDash + 1);
    for (int c = 0; c < kChannels; c++) {
        Channel &s = m.Samples[c];
        // Has to come before the erase below, because a cut is a copy followed by a deletion.
        if (k == "cut" || k == "copy")
            m.Clipboard[c].assign(s.begin() + a, s.begin() + b + 1);
        if (k == "cut" || k == "delete")
            s.erase(s.begin() + a, s.begin() + b + 1);
        if (k == "paste")
            s.insert(s.begin() + a, m.Clipboard[c].begin(), m.Clipboard[c].end());
        if (k == "volume")
            for (int64_t i = a; i <= b; i++)
                s[i] = (int16_t)(s[i] * 2);
    }
}

struct JobRun {
    // The raw status from waitpid(): 0 for a normal end with exit code 0, and WIFSIGNALED() tells
    // whether the kill ended the run.
    int iStatus = 0;
    // Complete lines of standard output without their line ends. A last line cut off by the kill
    // is left out.
    std::vector<std::string> aLines;
};

/* Runs vuko-job with the arguments; with iKillAfter >= 0 it is killed
 * (SIGKILL) once it has reported that many lines, after a random pause
 * of up to 3 ms. */
JobRun Job(const std::vector<std::string> &aArgs, const std::vector<std::string> &aEnv,
        int iKillAfter = -1, std::mt19937 *pRng = nullptr)
{
    std::vector<std::string> aArgv = {VUKO_BUILD_DIR "/vuko-job"};
    aArgv.insert(aArgv.end(), aArgs.begin(), aArgs.end());
    // These lists point into the strings of aArgv and aEnvCopy, so neither may grow once its
    // pointers have been taken.
    std::vector<char *> apArgv, apEnv;
    for (std::string &s : aArgv)
        apArgv.push_back(s.data());
    apArgv.push_back(nullptr);
    /* The test's own variables replace inherited ones of the same name
     * (getenv would find the first). */
    auto Overridden = [&](const char *pchEntry) {
        for (const std::string &s : aEnv) {
            // The '=' is part of the comparison, so a name can't match a longer one that begins
            // with it. Each entry of aEnv must contain one: without it n would be 0 and all
            // inherited variables would be dropped.
            const size_t n = s.find('=') + 1;
            if (strncmp(pchEntry, s.c_str(), n) == 0)
                return true;
        }
        return false;
    };
    std::vector<std::string> aEnvCopy;
    for (char **p = environ; *p; p++)
        if (!Overridden(*p))
            aEnvCopy.push_back(*p);
    aEnvCopy.insert(aEnvCopy.end(), aEnv.begin(), aEnv.end());
    for (std::string &s : aEnvCopy)
        apEnv.push_back(s.data());
    apEnv.push_back(nullptr);
    int afd[2];
    EXPECT_EQ(pipe(afd), 0);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, afd[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&Actions, afd[0]);
    pid_t pid;
    EXPECT_EQ(posix_spawn(&pid, apArgv[0], &Actions, nullptr, apArgv.data(), apEnv.data()), 0);
    posix_spawn_file_actions_destroy(&Actions);
    // The parent has to give up its copy of the write end, or read() would never report the end of
    // the output after the child is gone.
    close(afd[1]);
    JobRun R;
    std::string strPending;
    bool bKilled = false;
    char ab[4096];
    for (;;) {
        ssize_t n = read(afd[0], ab, sizeof(ab));
        if (n <= 0)
            break;
        strPending.append(ab, (size_t)n);
        // One read can bring several lines or a part of one; the part waits in strPending for the
        // next read.
        for (size_t i; (i = strPending.find('\n')) != std::string::npos;) {
            R.aLines.push_back(strPending.substr(0, i));
            strPending.erase(0, i + 1);
        }
        // Checked after all received lines are taken, so there can already be more than
        // iKillAfter. Reading goes on after the kill, which collects lines the program had
        // reported but which were still in the pipe.
        if (iKillAfter >= 0 && !bKilled && (int)R.aLines.size() >= iKillAfter) {
            timespec Pause{0, (long)((*pRng)() % 3000000)};
            nanosleep(&Pause, nullptr);
            // The child hasn't been waited for yet, so its process ID still belongs to it even if
            // it has just ended.
            kill(pid, SIGKILL);
            bKilled = true;
        }
    }
    close(afd[0]);
    waitpid(pid, &R.iStatus, 0);
    return R;
}

class KillTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char ach[] = "/tmp/vuko-kill-XXXXXX";
        ASSERT_NE(mkdtemp(ach), nullptr);
        m_strDir = ach;
        // Cache and configuration lie in the test's own folder, so the runs neither see nor touch
        // those of the user, and "recover" finds no crashes but this test's.
        m_aEnv = {"VUKO_CACHE_DIR=" + m_strDir + "/cache", "VUKO_CONFIG_DIR=" + m_strDir + "/config",
                  "QT_QPA_PLATFORM=offscreen"};
        mkdir((m_strDir + "/config").c_str(), 0700);
        // A fixed seed gives the same source on every run.
        std::mt19937 Rng(7);
        m_Source.assign(kChannels, Channel(kFrames));
        for (Channel &c : m_Source)
            for (int16_t &s : c)
                s = (int16_t)((int)(Rng() % 401) - 200);
        m_strIn = m_strDir + "/in.wav";
        WriteWav(m_strIn, m_Source);
    }
    void TearDown() override
    {
        std::string strCmd = "rm -rf '" + m_strDir + "'";
        (void)!system(strCmd.c_str());
    }

    std::vector<std::string> EditArgs(const std::vector<std::string> &aOps)
    {
        std::vector<std::string> a = {"edit", m_strIn, m_strDir + "/out.wav"};
        a.insert(a.end(), aOps.begin(), aOps.end());
        return a;
    }
    /* A fresh output folder for one recovery. */
    std::string OutFolder(int i)
    {
        // The number must be new within a test: a folder that already exists is reused without
        // notice, along with the files in it.
        const std::string s = m_strDir + "/recovered" + std::to_string(i);
        mkdir(s.c_str(), 0700);
        return s;
    }

    std::string m_strDir, m_strIn;
    std::vector<std::string> m_aEnv;
    Model m_Source;
};

// Counts the operations reported as done. Each line is compared with the next expected operation
// alone, so equal operations are counted one by one and other output is passed over.
int CountOpLines(const JobRun &R, const std::vector<std::string> &aOps)
{
    int n = 0;
    for (const std::string &s : R.aLines)
        if (n < (int)aOps.size() && s.rfind(aOps[(size_t)n] + ":", 0) == 0)
            n++;
    return n;
}

TEST_F(KillTest, RecoveryGivesTheLastCompletedStepAtRandomKillPoints)
{
    std::mt19937 Rng(20261220);
    const std::vector<std::string> aOps = MakeOps(Rng);
    /* The models after 0 .. kOps operations. */
    std::vector<Model> aModels;
    // aModels[k] is the state after k operations, which makes kOps + 1 entries with the untouched
    // source at index 0.
    EditModel m{m_Source, Model(kChannels)};
    aModels.push_back(m.Samples);
    for (const std::string &strOp : aOps) {
        Apply(m, strOp);
        aModels.push_back(m.Samples);
    }
    /* The model is the program's: an uninterrupted run gives its end. */
    JobRun Full = Job(EditArgs(aOps), m_aEnv);
    ASSERT_EQ(Full.iStatus, 0);
    Model Got;
    ASSERT_TRUE(ReadWav(m_strDir + "/out.wav", &Got));
    // Compared inside ASSERT_TRUE so that a difference doesn't print thousands of samples.
    ASSERT_TRUE(Got == aModels.back()) << "the model and the program disagree";

    for (int iKill = 0; iKill < kKillPoints; iKill++) {
        // From 1 to kOps - 1, so at least one operation is reported and at least one is still open
        // when the countdown to the kill begins.
        const int iAfter = 1 + (int)(Rng() % (kOps - 1));
        SCOPED_TRACE("kill " + std::to_string(iKill) + " after line " + std::to_string(iAfter));
        JobRun Killed = Job(EditArgs(aOps), m_aEnv, iAfter, &Rng);
        ASSERT_TRUE(WIFSIGNALED(Killed.iStatus)) << "the run ended before the kill";
        // Counted from what was really reported, which can be more than iAfter because the program
        // runs on during the pause.
        const int k = CountOpLines(Killed, aOps);
        const std::string strOut = OutFolder(iKill);
        JobRun Rec = Job({"recover", strOut}, m_aEnv);
        ASSERT_EQ(Rec.iStatus, 0);
        Model Recovered;
        if (!ReadWav(strOut + "/in.wav", &Recovered)) {
            /* Only after the last operation: the run's save left nothing unsaved. */
            EXPECT_EQ(k, kOps) << "nothing recovered";
            continue;
        }
        /* The step being reported when the kill came may be complete. */
        const bool bLast = Recovered == aModels[(size_t)k];
        // At k == kOps there is no next state, and the index would lie behind the end of aModels.
        const bool bNext = k < kOps && Recovered == aModels[(size_t)k + 1];
        EXPECT_TRUE(bLast || bNext) << k << " operations reported";
        EXPECT_EQ(Job({"recover", OutFolder(100 + iKill)}, m_aEnv).aLines,
                  std::vector<std::string>{"nothing to recover"})
            << "the crashed run's folder goes once it is recovered";
    }
}

TEST_F(KillTest, ChangedOrMissingSourceIsNamedAndNotUsed)
{
    std::mt19937 Rng(5);
    const std::vector<std::string> aOps = MakeOps(Rng);
    struct Case {
        const char *pchName;
        bool bRemove;
        const char *pchWhy;
    };
    for (const Case &C : {Case{"changed", false, " was changed"}, Case{"missing", true, " is missing"}}) {
        SCOPED_TRACE(C.pchName);
        // The round before may have left another file, or none, under this name.
        WriteWav(m_strIn, m_Source);
        JobRun Killed = Job(EditArgs(aOps), m_aEnv, 20, &Rng);
        ASSERT_TRUE(WIFSIGNALED(Killed.iStatus));
        if (C.bRemove) {
            unlink(m_strIn.c_str());
        } else {
            Model Other = m_Source;
            // One bit of one sample differs, so neither the size nor the look of the file gives
            // the change away.
            Other[0][5] ^= 1;
            /* a new file: another inode, the same size */
            const std::string strTemp = m_strIn + ".new";
            WriteWav(strTemp, Other);
            rename(strTemp.c_str(), m_strIn.c_str());
        }
        const std::string strOut = OutFolder(C.bRemove ? 1 : 0);
        JobRun Rec = Job({"recover", strOut}, m_aEnv);
        // A run that can't be recovered is reported in the output; the exit code stays 0.
        ASSERT_EQ(Rec.iStatus, 0);
        bool bNamed = false;
        for (const std::string &s : Rec.aLines)
            bNamed |= s.rfind("not recovered: " + m_strIn + ": " + m_strIn + C.pchWhy, 0) == 0;
        EXPECT_TRUE(bNamed) << ::testing::PrintToString(Rec.aLines);
        Model Recovered;
        EXPECT_FALSE(ReadWav(strOut + "/in.wav", &Recovered)) << "every step reads the source";
        /* The folder stays for a start at which the file is back. */
        JobRun Again = Job({"recover", OutFolder(10)}, m_aEnv);
        EXPECT_NE(Again.aLines, std::vector<std::string>{"nothing to recover"});
        // Removes the kept folder of this crash, so the next case finds its own crash and no
        // other.
        std::string strCmd = "rm -rf '" + m_strDir + "/cache/scratch'";
        (void)!system(strCmd.c_str());
    }
}

/* The framed records of a journal: type and payload (without the type). */
std::vector<std::pair<uint8_t, std::string>> Records(const std::string &strBytes)
{
    std::vector<std::pair<uint8_t, std::string>> a;
    // A record is a 4-byte length, a 4-byte checksum and then as many bytes as the length says,
    // the first of them the type. With a length of 5 there are 4 bytes of payload and the next
    // record starts 13 bytes on. The checksum isn't verified here.
    for (size_t i = 0; i + 9 <= strBytes.size();) {
        uint32_t cb;
        memcpy(&cb, strBytes.data() + i, 4);
        // The kill can leave an unfinished record at the end, which stops the walk without
        // spoiling the records before it.
        if (cb == 0 || i + 8 + cb > strBytes.size())
            break;
        a.push_back({(uint8_t)strBytes[i + 8], strBytes.substr(i + 9, cb - 1)});
        i += 8 + cb;
    }
    return a;
}

// The reverse of Records(). Length and checksum both cover the type byte together with the
// payload.
std::string Framed(uint8_t uType, const std::string &strPayload)
{
    VukoJournalWriter Record, Out;
    Record.Put<uint8_t>(uType);
    Record.strBytes += strPayload;
    Out.Put<uint32_t>((uint32_t)Record.strBytes.size());
    Out.Put<uint32_t>(VukoJournal_Crc32(Record.strBytes.data(), Record.strBytes.size()));
    return Out.strBytes + Record.strBytes;
}

std::string ReadFile(const std::string &strPath)
{
    std::ifstream f(strPath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), {});
}

/* The journal of the one crashed run under the cache folder. */
std::string JournalOfTheCrash(const std::string &strCache)
{
    // Zeroed, so that globfree() can be called whatever glob() did. The path is copied out before
    // that, and stays empty unless exactly one journal is found.
    glob_t Found{};
    std::string strPath;
    if (glob((strCache + "/scratch/*/journal-*").c_str(), 0, nullptr, &Found) == 0 &&
        Found.gl_pathc == 1)
        strPath = Found.gl_pathv[0];
    globfree(&Found);
    return strPath;
}

TEST_F(KillTest, TheFileIsRecordedOnceAndOpenedOnceHoweverOftenItIsNamed)
{
    std::mt19937 Rng(11);
    const std::vector<std::string> aOps = MakeOps(Rng);
    JobRun Killed = Job(EditArgs(aOps), m_aEnv, 60, &Rng);
    ASSERT_TRUE(WIFSIGNALED(Killed.iStatus));
    const std::string strJournal = JournalOfTheCrash(m_strDir + "/cache");
    ASSERT_FALSE(strJournal.empty());
    const auto aRecords = Records(ReadFile(strJournal));
    std::string strSource, strHeader, strBase;
    int nSources = 0;
    // Keeps the first source record and the first state, which is the base state before any
    // operation, and counts the sources on the way.
    for (const auto &[uType, strPayload] : aRecords) {
        nSources += uType == VUKO_JREC_SOURCE;
        if (uType == VUKO_JREC_SOURCE && strSource.empty())
            strSource = strPayload;
        if (uType == VUKO_JREC_HEADER)
            strHeader = strPayload;
        if (uType == VUKO_JREC_STATE && strBase.empty())
            strBase = strPayload;
    }
    EXPECT_EQ(nSources, 1) << "the file's source record, over " << aRecords.size() << " records";
    ASSERT_FALSE(strSource.empty());
    ASSERT_FALSE(strBase.empty());

    /* A journal of a set that read the file through many handles: the
     * file's record under many ids, one base state of short chunks each
     * reading it through another id. */
    constexpr uint32_t kIds = 300;
    constexpr int64_t kChunk = 10;
    // The base state is read field by field and written again with some fields exchanged. Both
    // sides must follow the same order of fields, and a value that is replaced still has to be
    // read to get past it.
    VukoJournalReader R(strBase.data(), strBase.size());
    VukoJournalWriter S;
    S.Put<uint8_t>(R.Get<uint8_t>()); /* kind */
    S.PutText(R.GetText());           /* step */
    R.Get<int32_t>();
    S.Put<int32_t>(1); /* modified */
    S.PutText(R.GetText());
    S.PutText(R.GetText());
    for (int k = 0; k < 3; k++)
        S.Put<int32_t>(R.Get<int32_t>());
    S.PutText(R.GetText());
    const uint32_t uiChannels = R.Get<uint32_t>();
    S.Put<uint32_t>(uiChannels);
    for (uint32_t c = 0; c < uiChannels; c++) {
        S.Put<uint64_t>(R.Get<uint64_t>());
        S.PutText(R.GetText());
        for (int k = 0; k < 3; k++)
            S.Put<int32_t>(R.Get<int32_t>());
        R.Get<int64_t>();
        // The channel now has 300 * 10 = 3000 samples, the length its new chunks add up to.
        S.Put<int64_t>(kIds * kChunk);
        // The loop reads a single chunk from the old record; with more, the fields after it would
        // be taken for something else.
        ASSERT_EQ(R.Get<uint32_t>(), 1u) << "the base state reads the file in one chunk";
        const int32_t iType = R.Get<int32_t>();
        R.Get<int64_t>();
        R.Get<int64_t>();
        const int32_t iChannelNum = R.Get<int32_t>();
        const int64_t i64FilePos = R.Get<int64_t>();
        R.Get<uint64_t>();
        S.Put<uint32_t>(kIds);
        for (uint32_t u = 0; u < kIds; u++) {
            S.Put<int32_t>(iType);
            S.Put<int64_t>(u * kChunk);
            S.Put<int64_t>(u * kChunk + kChunk - 1);
            S.Put<int32_t>(iChannelNum);
            // The file position moves on by whole frames: 10 frames of 2 channels with 2 bytes
            // each are 40 bytes per chunk, so the chunks together read one unbroken stretch of the
            // file.
            S.Put<int64_t>(i64FilePos + (int64_t)u * kChunk * kChannels * 2);
            // Matches the IDs 1 to kIds that the source records below are given.
            S.Put<uint64_t>(u + 1);
        }
    }
    // Nothing may be left over, or the layout assumed above would not be that of the record.
    ASSERT_TRUE(R.bOk && R.n == 0);
    std::string strOld = Framed(VUKO_JREC_HEADER, strHeader);
    for (uint32_t u = 1; u <= kIds; u++) {
        std::string strRecord = strSource;
        // The first 4 bytes of a source record hold its ID; the rest, which describes the file,
        // stays the same in all 300.
        memcpy(&strRecord[0], &u, 4);
        strOld += Framed(VUKO_JREC_SOURCE, strRecord);
    }
    // The state comes after the sources, so the IDs it names have been read by then.
    strOld += Framed(VUKO_JREC_STATE, S.strBytes);
    std::ofstream(strJournal, std::ios::binary | std::ios::trunc) << strOld;

    /* Fewer descriptors than ids: the file must be opened once. */
    rlimit Old;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &Old), 0);
    rlimit Low = Old;
    // The limit is inherited by the program started next. With one descriptor per ID, 300 of them
    // could not be opened.
    Low.rlim_cur = 200;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &Low), 0);
    const std::string strOut = OutFolder(0);
    JobRun Rec = Job({"recover", strOut}, m_aEnv);
    // Put back before the checks, so that a failing one doesn't leave the low limit to the tests
    // that follow.
    setrlimit(RLIMIT_NOFILE, &Old);
    ASSERT_EQ(Rec.iStatus, 0);
    Model Recovered, Expected(kChannels);
    ASSERT_TRUE(ReadWav(strOut + "/in.wav", &Recovered)) << ::testing::PrintToString(Rec.aLines);
    // The rewritten state covers the first 3000 frames, which must come out as the source has
    // them.
    for (int c = 0; c < kChannels; c++)
        Expected[c].assign(m_Source[c].begin(), m_Source[c].begin() + kIds * kChunk);
    EXPECT_TRUE(Recovered == Expected);
}

} // namespace
