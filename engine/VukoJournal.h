/* The recovery journal: each channel-set with unsaved work has a file
 * "journal-<n>" in the scratch store's folder, to which every change of its
 * state is appended (never rewritten) before the change is shown as done:
 * the channels with their names, formats and chunk lists (file chunks as
 * references to a source record: path, identity, import plugin, stream
 * format; memory chunks as references to a block record: slot, width,
 * length; its checksum follows later), the set's name, file name, format,
 * keys and whether it is modified. The first state is recorded whole, each
 * later one as its change from the one before (a step's record grows with
 * the chunks it changed, not with the chunk lists). Every record is framed
 * (length, CRC-32) so that a torn write is found. A background thread
 * syncs the journals at most once a second, and soon after the last
 * change; no caller ever waits for a sync. A block's record carries the
 * checksum of its bytes, taken as they were written; for a block whose
 * bytes were overwritten or dropped, the sync thread reads them back and
 * appends the checksum before it syncs the journal. It syncs the blocks
 * file once editing pauses; the checksums tell which samples did not
 * reach the disk before a power cut. (A block without a checksum yet
 * belongs to the last second before a kill: the page cache kept its
 * samples.)
 *
 * The history calls the Note functions with the channel-set list lock
 * held (they take the channels' chunk locks). Thread-safe. */
#ifndef VUKO_JOURNAL_H
#define VUKO_JOURNAL_H

#include <stdint.h>

#include <chrono>
#include <string>

#include "VukoRecords.h"

/* What a state record follows. */
enum VukoJournalKind : uint8_t {
    VUKO_JOURNAL_BASE = 0, /* the state before the first step */
    VUKO_JOURNAL_STEP = 1,
    VUKO_JOURNAL_UNDO = 2,
    VUKO_JOURNAL_REDO = 3,
    VUKO_JOURNAL_SAVED = 4,
    VUKO_JOURNAL_CLEARED = 5,
};

/* Record types and framing, shared with the reader. */
constexpr char VUKO_JOURNAL_MAGIC[] = "VukoJournal1";
constexpr char VUKO_JOURNAL_PREFIX[] = "journal-";
enum VukoJournalRecord : uint8_t {
    VUKO_JREC_HEADER = 1,
    VUKO_JREC_SOURCE = 2,
    VUKO_JREC_BLOCK = 3,
    VUKO_JREC_STATE = 4,
    VUKO_JREC_BLOCKSUM = 5, /* a block's checksum (BlockHash), written after its record */
    VUKO_JREC_SUMMED_BLOCK = 6, /* a block with the FoldChecksum of its bytes */
    /* A state as its change from the journal's state record before it:
     * each channel keeps the first and last chunks of the channel with its
     * key there (the last ones shifted by the change of its length) around
     * the chunks in between, which it lists. */
    VUKO_JREC_STATE_CHANGE = 7,
};
uint32_t VukoJournal_Crc32(const void *pBytes, size_t cb);
/* The checksum of a block's bytes read back (fast, not cryptographic). */
uint64_t VukoJournal_BlockHash(const void *pBytes, size_t cb);
/* The checksum of a block's bytes taken as they are written: u64Sum with
 * the bytes at i64Offset folded in (0 for none); runs may come in any
 * order and size. */
uint64_t VukoJournal_FoldChecksum(uint64_t u64Sum, int64_t i64Offset, const void *pBytes,
                                  int64_t i64Bytes);
/* FoldChecksum sums in vectors of 2 or 4 words (0: the widest this
 * machine has; tests pick each); 0 when the machine lacks them. */
int32_t VukoJournal_UseChecksumVectors(int32_t iWords);

/* A save begins (1) or ends (0): the samples are not synced meanwhile. */
void VukoJournal_NoteSaving(int32_t bBegins);

/* Off: nothing is written (the benchmark's baseline). On by default. */
void VukoJournal_SetEnabled(int32_t bEnabled);

/* A step is about to begin: a channel-set without a journal gets one, with
 * its present state as the base. */
void VukoJournal_NoteStepBegins(VukoChannelSet *pChannelSet);
/* The channel-set's state changed (kind, and the step's name for a step);
 * appended when it has a journal. */
void VukoJournal_NoteState(VukoChannelSet *pChannelSet, VukoJournalKind Kind, const char *pchName);
/* The channel-set goes: its journal is closed and removed. */
void VukoJournal_Forget(VukoChannelSet *pChannelSet);
/* Waits until everything written so far is synced, the samples too
 * (tests, and before a planned stop). */
void VukoJournal_Flush(void);
/* Called on the sync thread, under its lock, after each sync of the
 * journals, with the time it ended and whether every append so far is in
 * it (tests; it must not call into the journal). Null: none. */
typedef void (*VukoJournalSyncObserver)(std::chrono::steady_clock::time_point tSynced,
                                        bool bCaughtUp);
void VukoJournal_SetSyncObserver(VukoJournalSyncObserver pfnObserver);
/* Called on the sync thread after each sync of the samples that it chose
 * to make (not a flush's; tests). Null: none. */
void VukoJournal_SetSamplesSyncObserver(void (*pfnObserver)(void));
/* Stops the sync thread and closes every journal (the files stay; the
 * scratch store removes its folder). */
void VukoJournal_Uninitialize(void);

/* Whether a scratch folder holds a journal. */
int32_t VukoJournal_FolderHasJournals(const std::string &strFolder);

#endif
