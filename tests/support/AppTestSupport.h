/* The application brought up in the test process as the program brings it
 * up: memory, configuration, the six modules, the real main window with its
 * plugins loaded behind the loading dialog; taken down in the program's
 * order. Plus drivers for modal dialogs, recorded message boxes and small
 * fixtures (WAV files, BMP images). */
#ifndef APP_TEST_SUPPORT_H
#define APP_TEST_SUPPORT_H

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "HostTestSupport.h"
#include "VukoPM.h"

class QWidget;

/* Message boxes answered by caption (Yes when the caption is not listed)
 * and recorded. */
void AnswerMessageBoxes(const std::map<std::string, int32_t> &Answers = {});
/* Called for every box before it is answered, on the thread that shows it;
 * NULL removes it. */
void OnMessageBox(std::function<void(const RecordedBox &Box)> fn);
std::vector<RecordedBox> TakeBoxes();
std::vector<std::string> TakeBoxTexts();

/* Processes events until fn() holds; gives up after iGuardMs (only so that
 * a broken build does not hang; no test relies on the time). */
bool WaitUntil(const std::function<bool()> &fn, int iGuardMs = 30000);

/* Runs the steps one after the other, each on the next modal widget that
 * becomes active (a dialog, a file dialog, a message box of Qt's own).
 * Declare it before the call that opens the first modal widget. */
class ModalScript {
public:
    explicit ModalScript(std::vector<std::function<void(QWidget *pModal)>> aSteps);
    ~ModalScript();
    ModalScript(const ModalScript &) = delete;
    ModalScript &operator=(const ModalScript &) = delete;
    /* How many steps have run. */
    size_t StepsRun() const;

private:
    struct State;
    std::shared_ptr<State> m_pState;
};

/* A file dialog step: types the path into the name field, picks the plugin
 * list item with this text (empty: leave "<Automatic>") and accepts. The
 * texts of the plugin list are stored in *paItems when given. */
std::function<void(QWidget *)> FileDialogStep(const std::string &strPath,
                                              const std::string &strPluginItem = "",
                                              std::vector<std::string> *paItems = nullptr,
                                              std::string *pstrTitle = nullptr);
/* Closes the modal widget with reject() (Cancel). */
std::function<void(QWidget *)> RejectStep(std::string *pstrTitle = nullptr);

/* The application session. aPluginNames are libraries of the build's
 * Plugins directory (or, with a "/", paths of other libraries), copied
 * into a directory of the session's own. With bWaitForPlugins false the
 * constructor returns as soon as the loading has been asked for. */
class AppSession {
public:
    explicit AppSession(const std::vector<std::string> &aPluginNames = {"imp_mmio", "exp_raw",
                                                                         "edit_waveform"},
                        bool bWaitForPlugins = true);
    ~AppSession();
    AppSession(const AppSession &) = delete;
    AppSession &operator=(const AppSession &) = delete;

    QWidget *Frame() const;
    HWND Client() const;
    const std::string &ConfigDir() const { return m_Config.Path(); }
    const std::string &WorkDir() const { return m_Work.Path(); }
    std::string WorkFile(const std::string &strName) const { return m_Work.File(strName); }
    /* Triggers the menu bar action with this id. */
    void TriggerMenu(int32_t iID) const;
    /* Runs the event loop until the quit message ends it (as the program
     * does); false when it did not end. */
    bool RunUntilQuit();

private:
    TempDir m_Config;
    TempDir m_Plugins;
    TempDir m_Work;
    bool m_bQuit = false;
};

/* Channel-sets of the engine's list: count and the one with this file. */
int32_t CountChannelSets();
struct _VukoChannelSet *FindChannelSet(const std::string &strFileName);
/* Waits (serving the event loop) until the worker has run the jobs queued
 * so far, also the renderings that those made the windows ask for. */
void WaitForWorker();
/* Opens a file as the command line does and waits until it is listed and
 * the worker has drawn it. */
struct _VukoChannelSet *OpenAndWait(const std::string &strFileName);

/* A 16-bit PCM WAV file with iFrames frames of iChannels channels whose
 * samples tell their position. */
void WriteWav(const std::string &strPath, int32_t iChannels, int32_t iFrames);
/* A 24-bit BMP file (Windows information header) of one colour. */
std::vector<uint8_t> SolidBmp(int32_t iWidth, int32_t iHeight, uint32_t ulRGB);
/* A VukoLogo.dat file of these frames. */
std::vector<uint8_t> LogoFile(const std::vector<std::vector<uint8_t>> &aFrames);

#endif
