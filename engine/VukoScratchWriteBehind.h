/* Write-behind of the scratch store's blocks file: the page cache keeps at
 * most a budget of written bytes that the disk has not been asked for;
 * beyond it the oldest written stretches are handed to the write-back as
 * new ones come. A long edit (volume over hours of samples) then keeps the
 * disk busy while it computes, instead of leaving gigabytes of dirty pages
 * that the kernel writes later, while a save needs the disk.
 *
 * Threads: any writer of the store; one lock inside, held for a few
 * records and no system call. */
#ifndef VUKO_SCRATCH_WRITE_BEHIND_H
#define VUKO_SCRATCH_WRITE_BEHIND_H

#include <stdint.h>

/* Bytes [i64Offset, i64Offset + i64Bytes) of the file fd were written. */
void VukoWriteBehind_NoteWritten(int fd, int64_t i64Offset, int64_t i64Bytes);
/* The file is closed: its records go. */
void VukoWriteBehind_Forget(void);
/* The budget (default: three quarters of the kernel's background
 * write-back threshold, else 1/32 of the memory; at least 64 MiB); 0 goes
 * back to the default (tests). */
void VukoWriteBehind_SetBudget(int64_t i64Bytes);
/* Bytes handed to the write-back since start (tests). */
int64_t VukoWriteBehind_QueryHandedBytes(void);

#endif
