/* The recovery journal's reader and the rebuild behind it, fed a journal
 * of any bytes in the scratch folder of a process that is gone, beside the
 * blocks file of the run that wrote the seed: finding the offer and
 * recovering it must never crash or read outside what the journal and the
 * blocks file hold, whatever the records claim. No import plugin is
 * loaded: sources are missing, and recovery takes what does not need
 * them. */
#include <fcntl.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "FuzzEngine.h"
#include "FuzzJournalRun.h"
#include "FuzzSupport.h"
#include "VukoChannelSets.h"
#include "VukoRecovery.h"
#include "VukoScratchStore.h"

namespace {

/* A process id above the kernel's limit: its folder is never live. */
constexpr const char *kDeadProcess = "999999999";

/* The blocks file of the run, made once (empty when it failed). */
const std::string &RunBlocks()
{
    static const std::string strBlocks = [] {
        const std::string s = FuzzFolderPath("blocks-of-the-run");
        const std::filesystem::path dirRun = FuzzFolderPath("run");
        std::filesystem::create_directories(dirRun);
        return MakeJournalRun(dirRun, dirRun / "journal", s) ? s : std::string();
    }();
    return strBlocks;
}

const std::string &BaseFolder()
{
    static const std::string strBase = [] {
        const std::string s = FuzzFolderPath("scratch");
        VukoScratch_SetBaseFolder(s.c_str());
        return s;
    }();
    return strBase;
}

bool WriteFile(const std::string &strPath, const uint8_t *pb, size_t cb)
{
    const int fd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool bOk = true;
    for (size_t i = 0; bOk && i < cb;) {
        const ssize_t n = write(fd, pb + i, cb - i);
        bOk = n > 0;
        i += bOk ? (size_t)n : 0;
    }
    close(fd);
    return bOk;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    if (!FuzzStartEngine() || RunBlocks().empty())
        FuzzFail("fuzz_journal", "the engine did not make its run");
    const std::string strFolder = BaseFolder() + "/" + kDeadProcess;
    std::error_code ec;
    std::filesystem::create_directories(strFolder, ec);
    /* Recovery only reads the blocks file: a link to the run's will do. */
    if (link(RunBlocks().c_str(), (strFolder + "/blocks").c_str()) != 0 ||
        !WriteFile(strFolder + "/lock", nullptr, 0) ||
        !WriteFile(strFolder + "/journal-1", pbData, cbData))
        FuzzFail("fuzz_journal", "could not write the scratch folder");
    for (const VukoRecoveryOffer &Offer : VukoRecovery_FindOffers()) {
        VukoRecoveryResult Result;
        VukoRecovery_Recover(Offer, 1, &Result);
        for (VukoChannelSet *pSet : Result.aChannelSets)
            VukoHelper_Global_DeleteChannelSet(pSet, 1, 0);
    }
    std::filesystem::remove_all(strFolder, ec);
    return 0;
}
