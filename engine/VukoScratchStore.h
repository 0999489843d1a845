/* The scratch store: one folder per process under the scratch base folder
 * ($VUKO_CACHE_DIR/scratch, else $XDG_CACHE_HOME/Vuko/scratch, else
 * ~/.cache/Vuko/scratch; the configuration can name another base), holding
 * the file "blocks" whose fixed slots of VUKO_SCRATCH_SLOT_BYTES carry the
 * written sample blocks. Slot space is reserved before it is written, so a
 * full disk shows as a failed reservation and never as a half-written
 * block; a freed slot gives its disk space back and is reused.
 *
 * The folder ("<pid>", or "<pid>-<n>" beside a kept folder of an earlier
 * process with the same pid) is made with the first slot and holds a
 * locked file "lock" for as long as the process lives; a folder whose lock
 * can be taken belongs to no running process. Every call is thread-safe. */
#ifndef VUKO_SCRATCH_STORE_H
#define VUKO_SCRATCH_STORE_H

#include <stdint.h>

#include <string>

constexpr int64_t VUKO_SCRATCH_SLOT_BYTES = 1 << 20;

/* The base folder: "" (or NULL) for the default in the cache folder. Takes
 * effect for a store that has not been made yet. */
void VukoScratch_SetBaseFolder(const char *pchFolder);
/* The base folder in use (created when missing); "" when it cannot be made. */
std::string VukoScratch_BaseFolder(void);
/* The process's own folder; "" while the store has not been made. */
std::string VukoScratch_Folder(void);

/* At start: every folder of the base folder left by a process that no
 * longer runs goes through VukoScratch_DisposeStaleFolder. Returns how many
 * were found. Also done once when the store is made. */
int32_t VukoScratch_Initialize(void);
/* At exit: closes the blocks file and removes the process's folder. Also
 * run by exit() for a store that is still open. */
void VukoScratch_Uninitialize(void);
/* What happens to a crashed run's folder: it is removed, unless it holds
 * a journal (unsaved work that recovery offers). 1 when it is gone. */
int32_t VukoScratch_DisposeStaleFolder(const std::string &strFolder);
/* Whether a name in the base folder is a process's folder. */
int32_t VukoScratch_IsProcessFolderName(const char *pchName);
/* Whether a folder of the base folder belongs to a running process. */
int32_t VukoScratch_FolderIsLive(const std::string &strFolder);

/* From now on freed slots keep their disk space until the store is closed
 * (at exit, when the whole file goes anyway). */
void VukoScratch_PrepareForExit(void);

/* A free slot (its space not yet reserved); -1 when the store cannot be
 * made (no folder, no file). */
int64_t VukoScratch_AllocateSlot(void);
/* Gives the slot back with the disk space of its first i64ReservedBytes. */
void VukoScratch_FreeSlot(int64_t i64Slot, int64_t i64ReservedBytes);
/* Reserves bytes [i64From, i64From + i64Bytes) of the slot on disk; 1 when
 * they are reserved, 0 when the disk (or the file-size limit) is full. */
int32_t VukoScratch_Reserve(int64_t i64Slot, int64_t i64From, int64_t i64Bytes);
/* Writes or reads reserved bytes of a slot; 1 when all of them moved. */
int32_t VukoScratch_Write(int64_t i64Slot, int64_t i64Offset, const void *pBytes, int64_t i64Bytes);
int32_t VukoScratch_Read(int64_t i64Slot, int64_t i64Offset, void *pBytes, int64_t i64Bytes);
/* Writes since start: a change tells that samples are being written. */
uint64_t VukoScratch_QueryWriteCount(void);

/* At close, a blocks file of at least this many bytes on disk (default
 * 256 MiB) is removed with its folder by a detached process, so that the
 * program does not wait seconds for the file system to free it. */
void VukoScratch_SetDetachedRemovalBytes(int64_t i64Bytes);

/* Reserved bytes now and at most since start (for the memory report). */
int64_t VukoScratch_QueryCurrentBytes(void);
int64_t VukoScratch_QueryPeakBytes(void);

#endif
