/* Times in the chosen format. */
#include "VukoTimeText.h"

#include <inttypes.h>
#include <stdio.h>

#include "VukoConfig.h"
#include "VukoVisiblePart.h"

// Formats into a local buffer and returns a string, so the result stays valid after the call.
std::string VukoTimeTextAs(int32_t iTimeFormat, int64_t i64Samples, int32_t iFrequency, bool bUnit)
{
    char ach[64];
    // Without a usable frequency no time can be derived, so the sample count is shown whatever
    // format was asked for.
    if (iTimeFormat == VUKO_TIME_SAMPLES || iFrequency <= 0) {
        snprintf(ach, sizeof(ach), "%" PRId64 "%s", i64Samples, bUnit ? " samples" : "");
        return ach;
    }
    // Truncates: 54432 samples at 44100 give 1234 msec.
    const int64_t i64Msec = VukoMulDiv(i64Samples, 1000, iFrequency);
    if (iTimeFormat == VUKO_TIME_HMS) {
        // The sign is printed once in front and the fields come from the magnitude: -1500 msec
        // reads -0:00:01.500. Hours do not wrap at 24.
        const int64_t i64Abs = i64Msec < 0 ? -i64Msec : i64Msec;
        snprintf(ach, sizeof(ach), "%s%" PRId64 ":%02" PRId64 ":%02" PRId64 ".%03" PRId64,
                 i64Msec < 0 ? "-" : "", i64Abs / 3600000, i64Abs / 60000 % 60, i64Abs / 1000 % 60,
                 i64Abs % 1000);
        return ach;
    }
    snprintf(ach, sizeof(ach), "%" PRId64 "%s", i64Msec, bUnit ? " msec" : "");
    return ach;
}

std::string VukoTimeText(int64_t i64Samples, int32_t iFrequency, bool bUnit)
{
    return VukoTimeTextAs(VukoConfiguration.UI_iTimeFormat, i64Samples, iFrequency, bUnit);
}
