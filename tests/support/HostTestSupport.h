/* Shared pieces of the host tests: temporary directories, plugin
 * directories composed from built libraries, the engine modules brought up
 * and down, recorded message boxes and captured standard output. */
#ifndef HOST_TEST_SUPPORT_H
#define HOST_TEST_SUPPORT_H

#include <stdint.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "VukoPlugin.h"

/* A fresh directory under /tmp, removed with its contents. */
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &Path() const { return m_strPath; }
    std::string File(const std::string &strName) const { return m_strPath + "/" + strName; }

private:
    std::string m_strPath;
};

/* Copies built libraries into pchDir under new names: pairs of (library
 * path, file name). */
void CopyLibraries(const std::string &strDir,
                   const std::vector<std::pair<std::string, std::string>> &aLibraries);
std::string TestPluginPath(const char *pchName); /* tests/host/testplugins/NAME.so */
std::string RealPluginPath(const char *pchName); /* Plugins/NAME.so */

void WriteBytes(const std::string &strPath, const std::vector<uint8_t> &abData);
std::vector<uint8_t> ReadBytes(const std::string &strPath);
/* Bytes in which every position tells where it came from. */
std::vector<uint8_t> PatternBytes(size_t cb, uint32_t uiSeed);
std::vector<std::string> FilesStartingWith(const std::string &strDir, const std::string &strPrefix);

/* Message boxes are answered by a hook that records them. */
struct RecordedBox {
    std::string strText;
    std::string strCaption;
    uint32_t flStyle;
};
void RecordMessageBoxes(int32_t iAnswer = 6 /* Yes */);
std::vector<RecordedBox> TakeMessageBoxes();
std::vector<std::string> TakeMessageBoxTexts();

/* Memory, channel-set list, registry (and the worker) for one test; the
 * destructor takes them down again in the program's order. */
class HostEngine {
public:
    explicit HostEngine(bool bWithWorker);
    ~HostEngine();
    HostEngine(const HostEngine &) = delete;
    HostEngine &operator=(const HostEngine &) = delete;

private:
    bool m_bWorker;
};

/* The channel-sets in the list now. */
std::set<VukoChannelSet *> ListedChannelSets();
/* Open job 1 for strFile as the Open command queues it (pImport nullptr:
 * the automatic choice); false when the worker did not take it. */
bool QueueOpenJob(const std::string &strFile, VukoPluginDesc *pImport);
/* The same job queued and done: the channel-set it added, or nullptr. */
VukoChannelSet *OpenThroughWorker(const std::string &strFile, VukoPluginDesc *pImport);

/* Standard output of a scope, as text. */
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    std::string Finish();

private:
    int m_fdSaved = -1;
    std::string m_strFile;
    bool m_bFinished = false;
};

/* Standard output (and whatever the command redirects into it) and exit
 * code of a shell command; -1 when it did not end normally. */
struct CommandRun {
    std::string strOutput;
    int iExitCode = -1;
};
CommandRun RunShellCommand(const std::string &strCommand);
/* s in single quotes, for paths and arguments that hold none. */
std::string ShellQuoted(const std::string &s);
std::vector<std::string> TextLines(const std::string &strText);

/* The answer of a loaded plugin's entry point called afresh with a
 * descriptor of sizeof(VukoPluginDesc) + iSizeDelta bytes (the record
 * itself is never larger) and host version iMajor.iMinor; -1 without one. */
int32_t CallPluginEntry(VukoPluginDesc *pPlugin, int32_t iSizeDelta, int32_t iMajor,
                        int32_t iMinor);

/* A counter of a test plugin (see TestPlugin.cpp), -1 when not there. */
int32_t TestPluginCount(VukoPluginDesc *pPlugin, const char *pchWhat);
/* Calls TestPlugin_<pchFunction>(iValue) of a loaded test plugin. */
void TestPluginSet(VukoPluginDesc *pPlugin, const char *pchFunction, int iValue);

/* QApplication (offscreen) on this thread, which becomes the interface
 * thread; created once per process. */
void EnsureQtApplication();

#endif
