/* The question at start: a vuko-job edit killed mid-way leaves unsaved
 * work, and the program's start offers it in "recoveryDialog"; Recover
 * lists the channel-set again (modified), Discard removes the crashed
 * run's folder, Later keeps it for the next start. */
#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "VukoChannelSets.h"
#include "VukoHistory.h"
#include "VukoPMQt.h"
#include "VukoRecoveryDialog.h"
#include "VukoScratchStore.h"

// Stages a real crash and answers the question that follows, once for each button. EditAndKill
// leaves a killed run's folder in a cache folder, a dialog hook presses the button while an
// AppSession starts, and CountFolders reads from the disk what is left. The cache folder in the
// environment joins the child to this process, so it is set before either uses it, and the hook is
// installed before the session.
extern char **environ;

namespace {

/* vuko-job edit IN OUT with the operations, killed once it has reported
 * iLines lines. */
void EditAndKill(const std::string &strIn, const std::string &strOut, int iLines)
{
    std::vector<std::string> aArgs = {VUKO_BUILD_DIR "/vuko-job", "edit", strIn, strOut,
                                      "cut:10-99", "paste:500", "delete:0-4", "paste:7",
                                      "cut:100-300", "paste:1", "delete:9-19"};
    // 207 operations against the few lines waited for, so the child should still be at work when
    // the signal comes.
    for (int i = 0; i < 200; i++)
        aArgs.push_back(i % 2 ? "paste:3" : "delete:0-4");
    // These point into the strings of aArgs, which must stay unchanged until the spawn.
    std::vector<char *> apArgs;
    for (std::string &s : aArgs)
        apArgs.push_back(s.data());
    apArgs.push_back(nullptr);
    int afd[2];
    ASSERT_EQ(pipe(afd), 0);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, afd[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&Actions, afd[0]);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, apArgs[0], &Actions, nullptr, apArgs.data(), environ), 0);
    posix_spawn_file_actions_destroy(&Actions);
    // With this copy of the write end open, read would never see the end of the pipe, and a child
    // that exits early would hang the loop below.
    close(afd[1]);
    int n = 0;
    char c;
    while (n < iLines && read(afd[0], &c, 1) == 1)
        n += c == '\n';
    kill(pid, SIGKILL);
    int iStatus;
    waitpid(pid, &iStatus, 0);
    close(afd[0]);
    // A child that finished by itself fails here. The ASSERT leaves only this function, so the
    // caller checks the folder itself.
    ASSERT_TRUE(WIFSIGNALED(iStatus));
}

int32_t CountFolders(const std::string &strBase)
{
    // Counts names made of digits alone: "4711" counts, "4711-1" does not. The result goes beside
    // the folder, not into it, and a missing folder gives 0.
    std::string strCmd = "ls '" + strBase + "' 2>/dev/null | grep -c '^[0-9]*$' > '" + strBase +
                         ".count'";
    (void)!system(strCmd.c_str());
    FILE *p = fopen((strBase + ".count").c_str(), "r");
    int n = 0;
    if (p) {
        (void)!fscanf(p, "%d", &n);
        fclose(p);
    }
    return n;
}

TEST(RecoveryDialog, OffersTheCrashedRunsWorkAtStart)
{
    TempDir Work;
    const std::string strIn = Work.File("take.wav");
    WriteWav(strIn, 2, 4000);
    struct Case {
        const char *pchButton;
        int32_t iListed;  /* channel-sets after the start */
        int32_t iFolders; /* crashed folders left */
    };
    for (const Case &C : {Case{"laterButton", 0, 1}, Case{"discardButton", 0, 0},
                          Case{"recoverButton", 1, 0}}) {
        SCOPED_TRACE(C.pchButton);
        const std::string strCache = Work.File(std::string("cache-") + C.pchButton);
        // A cache per case, so the folder that laterButton leaves is not offered to the next case.
        setenv("VUKO_CACHE_DIR", strCache.c_str(), 1);
        EditAndKill(strIn, Work.File("out.wav"), 4);
        ASSERT_EQ(CountFolders(strCache + "/scratch"), 1);
        std::string strText;
        bool bAsked = false;
        // The lambda holds references to this round's locals, so it is removed as soon as the
        // session is up; the question must therefore come during the session's construction.
        VukoSetDialogHook([&](QDialog *pDialog) -> int32_t {
            if (pDialog->objectName() != "recoveryDialog")
                return 0;
            bAsked = true;
            strText = pDialog->findChild<QLabel *>("recoveryText")->text().toStdString();
            pDialog->findChild<QPushButton *>(C.pchButton)->click();
            return pDialog->result();
        });
        {
            AppSession Session({"imp_mmio", "exp_mmio", "edit_waveform", "proc_clipboard"});
            VukoSetDialogHook(nullptr);
            EXPECT_TRUE(bAsked);
            EXPECT_EQ(strText, "Vuko did not shut down properly. Recover the unsaved changes to: " +
                                   strIn + "?");
            EXPECT_EQ(CountChannelSets(), C.iListed);
            if (C.iListed) {
                VukoChannelSet *pSet = FindChannelSet(strIn);
                ASSERT_NE(pSet, nullptr);
                EXPECT_EQ(pSet->bModified, 1);
                EXPECT_EQ(VukoChannelSets_CountChannels(pSet), 2);
                EXPECT_GT(VukoHistory_QueryUndoCount(pSet), 0) << "with its history";
                /* Closed at the end without the question about saving. */
                pSet->bModified = 0;
                for (VukoChannel *p = pSet->pChannelListHead; p; p = p->pNext)
                    p->bModified = 0;
            }
        }
        /* As the program ends: its own folder goes. */
        VukoScratch_Uninitialize();
        // Counted after the session and the store have ended, or this process's own folder could
        // be included.
        EXPECT_EQ(CountFolders(strCache + "/scratch"), C.iFolders);
    }
    unsetenv("VUKO_CACHE_DIR");
}

} // namespace
