/* Formats by file name extension for saving, and the dialogs' file types. */
#include "VukoSaveFormat.h"

#include <string.h>
#include <strings.h>

#include "VukoKeys.h"
#include "VukoMemory.h"

namespace {

// Ties file name extensions to the FourCC codes that the export plugins are chosen by, all from
// one constant table. The same table yields the dialogs' filter strings, whose order the
// extension-adding function relies on to turn a filter index back into a type. For a save, an
// export format is made from a channel set with its own copy of the format keys, in which the code
// for the target's extension replaces the old one. That copy belongs to the format until it is
// released.
constexpr const char *kFourCCKey = "FourCC";

/* The export plugins' "FourCC" codes: the multimedia I/O services' own
 * (one per libsndfile format), "OGG " for the Ogg Vorbis export, "RAW" for
 * headerless samples, and those of the FFmpeg export. */
const std::vector<VukoFileType> kFileTypes = {
    {"WAV", "WAVE", {"wav", "wave"}},
    {"AIFF", "AIFF", {"aiff", "aif", "aifc"}},
    {"FLAC", "FLAC", {"flac"}},
    {"Ogg Vorbis", "OGG ", {"ogg", "oga"}},
    {"MP3", "MP3 ", {"mp3"}},
    {"Opus", "OPUS", {"opus"}},
    {"AAC", "AAC ", {"aac"}},
    {"MPEG-4 audio", "M4A ", {"m4a"}},
    {"Sun/NeXT AU", "AU  ", {"au", "snd"}},
    {"Core Audio (CAF)", "CAF ", {"caf"}},
    {"Sony Wave64", "W64 ", {"w64"}},
    {"RF64", "RF64", {"rf64"}},
    {"Creative VOC", "VOC ", {"voc"}},
    {"IRCAM", "IRCM", {"sf", "ircam"}},
    {"NIST Sphere", "NIST", {"nist", "sph"}},
    {"Ensoniq PARIS", "PAF ", {"paf"}},
    {"Amiga 8SVX", "SVX ", {"8svx", "svx", "iff"}},
    {"Matlab 5", "MAT5", {"mat"}},
    {"Portable Voice", "PVF ", {"pvf"}},
    {"FastTracker XI", "XI  ", {"xi"}},
    {"HTK", "HTK ", {"htk"}},
    {"MIDI sample dump", "SDS ", {"sds"}},
    {"Audio Visual Research", "AVR ", {"avr"}},
    {"Psion WVE", "WVE ", {"wve"}},
    {"Akai MPC 2000", "MPC2", {"mpc2k"}},
    {"Raw samples", "RAW", {"raw", "pcm"}},
};

/* The extension after the last dot of the last path component; empty
 * when there is none (".hidden" has none). */
std::string ExtensionOf(const char *pchFileName)
{
    if (!pchFileName)
        return {};
    // Looks at the last path component only, so that the dot in "/a.b/take" does not count as the
    // start of an extension.
    const char *pchBase = strrchr(pchFileName, '/');
    pchBase = pchBase ? pchBase + 1 : pchFileName;
    const char *pchDot = strrchr(pchBase, '.');
    if (!pchDot || pchDot == pchBase)
        return {};
    return pchDot + 1;
}

// Joins the extensions with spaces, the first without one: AIFF gives "*.aiff *.aif *.aifc".
std::string Patterns(const VukoFileType &Type)
{
    std::string str;
    for (const char *pchExtension : Type.aExtensions)
        str += (str.empty() ? "*." : " *.") + std::string(pchExtension);
    return str;
}

// A null result can mean that there were no keys or that memory ran out; pbOk tells the two apart.
VukoKeyList *CopyKeys(const VukoKeyList *pKeys, bool *pbOk)
{
    *pbOk = true;
    if (!pKeys)
        return nullptr;
    // iTotalSize covers the whole list, so one block and one memcpy copy it.
    auto *pCopy = static_cast<VukoKeyList *>(VukoMalloc(pKeys->iTotalSize));
    if (!pCopy) {
        *pbOk = false;
        return nullptr;
    }
    memcpy(pCopy, pKeys, pKeys->iTotalSize);
    return pCopy;
}

} // namespace

const std::vector<VukoFileType> &VukoSaveFormat_FileTypes(void) { return kFileTypes; }

// Letter case is ignored, so "TAKE.WAV" gives "WAVE". The result points into the constant table
// and is not to be freed; null means no extension or an unknown one.
const char *VukoSaveFormat_FourCCOfFileName(const char *pchFileName)
{
    const std::string strExtension = ExtensionOf(pchFileName);
    if (strExtension.empty())
        return nullptr;
    for (const VukoFileType &Type : kFileTypes)
        for (const char *pchExtension : Type.aExtensions)
            if (strcasecmp(pchExtension, strExtension.c_str()) == 0)
                return Type.pchFourCC;
    return nullptr;
}

int32_t VukoSaveFormat_Make(const VukoChannelSet *pChannelSet, const char *pchTargetFileName,
                            VukoExportFormat *pFormat)
{
    // Clearing comes first so that the early failure returns leave no stray key pointer in
    // pFormat.
    memset(pFormat, 0, sizeof(*pFormat));
    if (!pChannelSet)
        return 0;
    pFormat->iFrequency = pChannelSet->Format.iFrequency;
    pFormat->iBits = pChannelSet->Format.iBits;
    pFormat->iIsSigned = pChannelSet->Format.iIsSigned;
    pFormat->iChannels = pChannelSet->iNumOfChannels;
    bool bOk = false;
    pFormat->pFormatKeys = CopyKeys(pChannelSet->pFormatKeys, &bOk);
    if (!bOk)
        return 0;
    // With an unknown extension the keys stay as copied, including a FourCC that the channel set
    // brought along.
    if (const char *pchFourCC = VukoSaveFormat_FourCCOfFileName(pchTargetFileName)) {
        // The old code is deleted before the new one is added, so the source's format does not
        // linger beside the target's. This changes the copy, not the channel set's own keys.
        VukoHelper_DeleteKeysAndSubkeys(&pFormat->pFormatKeys, kFourCCKey);
        if (AddKey(&pFormat->pFormatKeys, kFourCCKey, pchFourCC) != VUKO_NO_ERROR) {
            VukoSaveFormat_Release(pFormat);
            return 0;
        }
    }
    return 1;
}

// Deletes the keys that Make copied; the struct itself stays the caller's.
void VukoSaveFormat_Release(VukoExportFormat *pFormat)
{
    if (pFormat)
        DeleteAllKeys(&pFormat->pFormatKeys);
}

std::string VukoSaveFormat_FourCCOf(VukoExportFormat *pFormat)
{
    char achValue[64] = "";
    if (!pFormat || GetKey(&pFormat->pFormatKeys, kFourCCKey, 0, achValue, sizeof(achValue)) != VUKO_NO_ERROR)
        return {};
    // Ends the string inside the buffer whatever length the value had.
    achValue[sizeof(achValue) - 1] = 0;
    return achValue;
}

std::vector<std::string> VukoSaveFormat_NameFilters(void)
{
    std::string strAll;
    for (const VukoFileType &Type : kFileTypes)
        strAll += (strAll.empty() ? "" : " ") + Patterns(Type);
    // The combined entry takes index 0, so table entry n becomes filter n + 1.
    std::vector<std::string> aFilters{"All audio files (" + strAll + ")"};
    for (const VukoFileType &Type : kFileTypes)
        aFilters.push_back(std::string(Type.pchName) + " (" + Patterns(Type) + ")");
    aFilters.push_back("All files (*)");
    return aFilters;
}

// Filter 1 is the first table entry, so "take" becomes "take.wav". Index 0 and the closing "All
// files" entry name no single type and leave the name alone, as does an extension already there:
// "take.mp3" stays even under the WAV filter.
std::string VukoSaveFormat_WithExtensionOfFilter(const std::string &strFileName, int32_t iFilter)
{
    if (iFilter < 1 || iFilter > static_cast<int32_t>(kFileTypes.size()) ||
        !ExtensionOf(strFileName.c_str()).empty())
        return strFileName;
    return strFileName + "." + kFileTypes[static_cast<size_t>(iFilter - 1)].aExtensions.front();
}
