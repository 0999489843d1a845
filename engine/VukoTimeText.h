/* Positions and lengths as the user chose to read them ("Show times as" in
 * the configuration, UI_iTimeFormat): milliseconds "1234 msec",
 * "0:00:01.234", or samples "54432 samples". */
#ifndef VUKO_TIME_TEXT_H
#define VUKO_TIME_TEXT_H

#include <stdint.h>

#include <string>

/* A number of samples at the frequency in the format chosen (or the one
 * given); bUnit adds " msec" / " samples" (the clock form has none). */
std::string VukoTimeText(int64_t i64Samples, int32_t iFrequency, bool bUnit = true);
std::string VukoTimeTextAs(int32_t iTimeFormat, int64_t i64Samples, int32_t iFrequency, bool bUnit);

#endif
