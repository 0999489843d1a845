/* The counting editor plugin of the screen tests: it paints every column
 * it is asked for in one colour that names the column's sample, and
 * records each call, so tests see which columns were drawn and can tell a
 * copied column from a drawn one. */
#ifndef COUNTING_EDITOR_H
#define COUNTING_EDITOR_H

#include <stdint.h>

struct CountingEditorCall {
    int32_t x0, x1;     /* columns drawn, inclusive */
    int64_t F, G;       /* samples of the whole image */
    int32_t W, H;       /* image size */
    int32_t iBusy;      /* the channel-set's busy counter during the call */
};

/* The colour of a column that shows sample s (never black). */
inline uint32_t CountingEditorColour(int64_t s)
{
    return ((static_cast<uint32_t>(s) * 2654435761u) >> 8 | 0x010101u) & 0xFFFFFFu;
}

/* Exported by the plugin: copies and clears the recorded calls; returns
 * how many there were (at most iMax are copied). */
typedef int32_t (*PFNCOUNTINGEDITORTAKECALLS)(CountingEditorCall *pCalls, int32_t iMax);
#define COUNTING_EDITOR_TAKE_CALLS "CountingEditor_TakeCalls"

#endif
