/* The file format a save writes: the format that the target file name's
 * extension names ("out.flac" is FLAC, "out.wav" WAV, "out.raw" headerless
 * samples), given to the export plugins as the "FourCC" key they read; the
 * channel-set's own "FourCC" decides only when the extension names none.
 * The table also gives the file dialogs their lists of file types. */
#ifndef VUKO_SAVE_FORMAT_H
#define VUKO_SAVE_FORMAT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "VukoPlugin.h"

struct VukoFileType {
    const char *pchName;              /* "FLAC" */
    const char *pchFourCC;            /* the "FourCC" value export plugins accept */
    std::vector<const char *> aExtensions; /* without the dot, lower case, first preferred */
};

/* Every format by name, in the order the dialogs list them. */
const std::vector<VukoFileType> &VukoSaveFormat_FileTypes(void);

/* The "FourCC" that the file name's extension names (compared without
 * regard to case), or NULL when it names none. */
const char *VukoSaveFormat_FourCCOfFileName(const char *pchFileName);

/* The export format for saving the channel-set as pchTargetFileName: its
 * own format and channel count with a copy of its keys whose "FourCC" is
 * the extension's (the channel-set's own when the extension names none).
 * The copy belongs to the caller: VukoSaveFormat_Release frees it. Returns
 * 0 when the copy could not be made (out of memory). */
int32_t VukoSaveFormat_Make(const VukoChannelSet *pChannelSet, const char *pchTargetFileName,
                            VukoExportFormat *pFormat);
void VukoSaveFormat_Release(VukoExportFormat *pFormat);

/* The "FourCC" of an export format ("" when it has none). */
std::string VukoSaveFormat_FourCCOf(VukoExportFormat *pFormat);

/* Name filters for the file dialogs: "All audio files (*.wav ...)", then
 * one "NAME (*.ext ...)" per format, then "All files (*)". */
std::vector<std::string> VukoSaveFormat_NameFilters(void);
/* The file name with the preferred extension of the filter's format added
 * when it has no extension (filter index as listed above; the first and
 * the last add nothing). */
std::string VukoSaveFormat_WithExtensionOfFilter(const std::string &strFileName, int32_t iFilter);

#endif
