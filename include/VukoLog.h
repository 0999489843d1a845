/* The diagnostic log: printf-style lines on standard output, flushed at
 * once so that the log stays complete when the program ends abruptly. */
#ifndef VUKO_LOG_H
#define VUKO_LOG_H

#include <stdarg.h>
#include <stdio.h>

static inline void VukoLog(const char *pchFormat, ...) __attribute__((format(printf, 1, 2)));

static inline void VukoLog(const char *pchFormat, ...)
{
    va_list args;
    va_start(args, pchFormat);
    vfprintf(stdout, pchFormat, args);
    va_end(args);
    fflush(stdout);
}

#endif
