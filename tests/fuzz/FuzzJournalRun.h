/* The editing run behind the journal fuzz target and its seeds. */
#ifndef VUKO_FUZZ_JOURNAL_RUN_H
#define VUKO_FUZZ_JOURNAL_RUN_H

#include <filesystem>

/* Runs the steps in a scratch store under dirWork (removed again) and
 * copies its journal and blocks file to the two paths; false when the
 * engine could not make them. */
bool MakeJournalRun(const std::filesystem::path &dirWork, const std::filesystem::path &pathJournal,
                    const std::filesystem::path &pathBlocks);

#endif
