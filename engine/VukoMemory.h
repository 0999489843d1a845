/* Memory accounting allocator: every host allocation with its caller's
 * file and line, the peak in use and the leak report. */
#ifndef VUKO_MEMORY_H
#define VUKO_MEMORY_H

#include <stddef.h>
#include <stdint.h>

/* 1 when initialised (also when it already was), 0 without memory for the
 * records. While the module is not initialised the lock requests fail:
 * dbg_malloc and dbg_free then log it and use the plain heap, dbg_realloc
 * logs it and returns NULL. */
int32_t VukoMemory_Initialize(void);
void VukoMemory_Uninitialize(void);

void *dbg_malloc(size_t uiSize, const char *pchCaller, int32_t iLine);
void dbg_free(void *pBlock, const char *pchCaller, int32_t iLine);
void *dbg_realloc(void *pBlock, size_t uiNewSize, const char *pchCaller, int32_t iLine);
void dbg_ReportMemoryLeak(void);

/* Figures in bytes (64-bit totals). */
int64_t VukoMemory_QueryCurrentTotal(void);
int64_t VukoMemory_QueryPeakTotal(void);

#define VukoMalloc(size) dbg_malloc((size), __FILE__, __LINE__)
#define VukoFree(block) dbg_free((block), __FILE__, __LINE__)
#define VukoRealloc(block, size) dbg_realloc((block), (size), __FILE__, __LINE__)

#endif
