// The user profile Vuko.ini in the configuration directory: "[group]"
// sections of "key=value" lines (the layout QSettings writes, so profiles of
// earlier versions read the same). Read only when it is a regular file,
// never blocking; written whole through the safe replace, so a profile that
// is a FIFO, a device or a link to one is left alone.
#ifndef VUKO_PROFILE_H
#define VUKO_PROFILE_H

#include <optional>
#include <string>

/* The value of key in group; nothing when the profile, the group or the
 * key is missing or the profile cannot be read. */
std::optional<std::string> VukoProfileRead(const std::string &strGroup, const std::string &strKey);
/* Sets the key's value, keeping every other line; 0 or an errno value
 * (VUKO_ENOTREGULAR for a profile that is not a regular file). */
int VukoProfileWrite(const std::string &strGroup, const std::string &strKey,
                     const std::string &strValue);
/* The profile's path; empty when there is no configuration directory. */
std::string VukoProfilePath();

#endif
