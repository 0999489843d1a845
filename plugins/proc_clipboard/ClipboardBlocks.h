/* Samples between channels and clipboard elements on the host's block
 * service (ProcessBlocks): the runs are read into, or inserted from,
 * element memory block by block on the machine's cores, the channels at
 * once, with the result of doing the runs one after the other. */
#ifndef CLIPBOARD_BLOCKS_H
#define CLIPBOARD_BLOCKS_H

#include <stdint.h>

#include <vector>

#include "VukoPlugin.h"

/* Samples per block of the reads and of the inserts (the host fills whole
 * sample blocks of its store with each insert). */
#define CLIPBOARD_READ_BLOCK_SAMPLES 262144
#define CLIPBOARD_INSERT_BLOCK_SAMPLES 1048576

/* Positions [i64Pos, i64Pos + i64Count) of a channel and the element
 * memory that they are read into or inserted from. */
struct ClipboardRun {
    VukoChannel *pChannel;
    int64_t i64Pos;
    int64_t i64Count;
    VukoSample *pSamples;
};

/* Whether the host's services table has the block service. */
bool ClipboardHasBlockService(void);

/* Reads every run into its memory. VUKO_NO_ERROR, or the code of the
 * failure that stopped the reads; abWhole tells for each run whether all
 * of its samples arrived (runs of other channels may be left unread when a
 * read fails). */
int32_t ClipboardReadRuns(const std::vector<ClipboardRun> &aRuns, std::vector<char> &abWhole);

/* Inserts every run's samples at its position; a channel's runs in their
 * order. VUKO_NO_ERROR, or the code of the failure that stopped the
 * inserts (the host rolls its edit step back then). */
int32_t ClipboardInsertRuns(const std::vector<ClipboardRun> &aRuns);

#endif
