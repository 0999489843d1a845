/* The journal target's run: a new channel-set, a few steps and an undo,
 * its journal as the engine writes it (a whole first state, then changes,
 * block records with their checksums) and the blocks file behind it. The
 * same steps in a fresh store give the same slots, so the seed's journal
 * and the target's blocks file match. */
#include <stdint.h>

#include <filesystem>
#include <string>
#include <vector>

#include "FuzzJournalRun.h"

#include "FuzzEngine.h"
#include "VukoChannelSets.h"
#include "VukoHelpers.h"
#include "VukoHistory.h"
#include "VukoJournal.h"
#include "VukoScratchStore.h"

namespace fs = std::filesystem;

namespace {

/* One step over every channel: insert or write n samples at i64At, or
 * delete them. */
enum class Edit { Insert, Write, Delete };

void Step(VukoChannelSet *pSet, Edit eEdit, int64_t i64At, int64_t n)
{
    VukoChannelSets_LockList();
    VukoHistory_BeginStep(pSet, "Edit");
    std::vector<VukoSample> aSamples((size_t)n);
    for (size_t i = 0; i < aSamples.size(); i++)
        aSamples[i] = (VukoSample)((i * 2654435761u) & 0xFFFF0000u);
    for (VukoChannel *p = pSet->pChannelListHead; p; p = p->pNext) {
        int64_t i64Done = 0;
        if (eEdit == Edit::Insert)
            InsertSamples(p, i64At, n, aSamples.data(), &i64Done);
        else if (eEdit == Edit::Write)
            WriteSamples(p, i64At, n, aSamples.data(), &i64Done);
        else
            DeleteSamples(p, i64At, n, &i64Done);
    }
    VukoHistory_EndStep(pSet);
    VukoChannelSets_UnlockList();
}

} // namespace

bool MakeJournalRun(const fs::path &dirWork, const fs::path &pathJournal, const fs::path &pathBlocks)
{
    if (!FuzzStartEngine())
        return false;
    const fs::path dirScratch = dirWork / "scratch-of-the-run";
    VukoScratch_SetBaseFolder(dirScratch.c_str());
    VukoFormat F{44100, 16, 1};
    VukoChannelSet *pSet = nullptr;
    if (CreateChannelSet(&pSet, &F, 2, "Untitled", nullptr) != VUKO_NO_ERROR)
        return false;
    Step(pSet, Edit::Insert, 0, 3000);
    Step(pSet, Edit::Write, 100, 50);
    Step(pSet, Edit::Delete, 10, 20);
    Step(pSet, Edit::Insert, 1500, 40);
    VukoChannelSets_LockList();
    VukoHistory_Undo(pSet);
    VukoChannelSets_UnlockList();
    VukoJournal_Flush();
    std::error_code ec;
    bool bJournal = false;
    const fs::path dirFolder = VukoScratch_Folder();
    for (const fs::directory_entry &e : fs::directory_iterator(dirFolder, ec))
        if (e.path().filename().string().rfind("journal-", 0) == 0)
            bJournal = fs::copy_file(e.path(), pathJournal, fs::copy_options::overwrite_existing, ec);
    const bool bBlocks = fs::copy_file(dirFolder / "blocks", pathBlocks,
                                       fs::copy_options::overwrite_existing, ec);
    VukoHelper_Global_DeleteChannelSet(pSet, 1, 0);
    VukoScratch_Uninitialize();
    VukoScratch_SetBaseFolder("");
    fs::remove_all(dirScratch, ec);
    return bJournal && bBlocks;
}
