/* Recovery of a crashed run's unsaved work from its scratch folder's
 * journals. A folder whose process no longer runs and whose journals hold
 * a modified channel-set is an offer; while this process holds an offer
 * it holds the folder's lock, so no other run takes it at the same time.
 * Recover rebuilds each channel-set at its last complete step, modified,
 * with the steps that led there as its history: its sources are opened
 * again through their import plugins and must be unchanged (a changed or
 * missing one is named, and the channel-set is rebuilt only from steps
 * that do not need it); the samples of the folder's blocks are copied
 * into this process's scratch store, each checked against its checksum.
 * A damaged journal gives every complete step before the damage. */
#ifndef VUKO_RECOVERY_H
#define VUKO_RECOVERY_H

#include <stdint.h>

#include <string>
#include <vector>

#include "VukoRecords.h"

struct VukoRecoveryOffer {
    std::string strFolder;
    std::vector<std::string> aNames; /* files (or channel-sets without one) */
};

struct VukoRecoveryResult {
    std::vector<VukoChannelSet *> aChannelSets;
    /* What could not be recovered, one text each (changed sources, steps
     * lost to damage). */
    std::vector<std::string> aProblems;
    int32_t iStepsLost = 0;
    /* Channel-sets with unsaved work of which nothing could be rebuilt
     * (their sources are changed or missing, their samples damaged). */
    int32_t iNotRebuilt = 0;
};

/* The offers of the scratch base folder; folders of dead processes with
 * nothing to recover are removed. Each offer is locked until it is
 * recovered, discarded or put off. */
std::vector<VukoRecoveryOffer> VukoRecovery_FindOffers(void);
/* "Vuko did not shut down properly. Recover the unsaved changes to: <file
 * names>?" */
std::string VukoRecovery_QuestionText(const std::vector<VukoRecoveryOffer> &aOffers);
/* Rebuilds the offer's channel-sets in the channel-set list; call without
 * the list lock. bRemoveFolder: the folder is removed afterwards when
 * every channel-set of it was rebuilt (and kept for a later start
 * otherwise). Returns 1 when anything was recovered. */
int32_t VukoRecovery_Recover(const VukoRecoveryOffer &Offer, int32_t bRemoveFolder,
                             VukoRecoveryResult *pResult);
/* Removes the offer's folder with everything in it. */
void VukoRecovery_Discard(const VukoRecoveryOffer &Offer);
/* Keeps the folder for the next start and gives its lock back. */
void VukoRecovery_Later(const VukoRecoveryOffer &Offer);

#endif
