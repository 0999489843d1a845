/* The playback plugin's "proc_playback.cfg": any bytes as the file. What
 * was read must survive a write and a second read unchanged, and the
 * replacement of unusable values must leave settings that can play. */
#include <stdint.h>
#include <string.h>

#include <string>

#include "FuzzSupport.h"
#include "PlaybackConfig.h"

namespace {

constexpr const char *kTarget = "fuzz_playback_cfg";

PlaybackSettings Defaults()
{
    PlaybackSettings Settings;
    PlaybackConfig_SetGeneralDefaults(&Settings);
    PlaybackConfig_SetDARTDefaults(&Settings);
    return Settings;
}

bool Same(const PlaybackSettings &a, const PlaybackSettings &b)
{
    return memcmp(&a, &b, sizeof(PlaybackSettings)) == 0;
}

bool CanPlay(const PlaybackSettings &S)
{
    const int64_t i64Frame = static_cast<int64_t>(S.General_iDefaultBits / 8) * S.General_iDefaultChannels;
    return S.General_iDefaultFreq > 0 && S.General_iDefaultChannels > 0 &&
           (S.General_iDefaultBits == 8 || S.General_iDefaultBits == 16 ||
            S.General_iDefaultBits == 24 || S.General_iDefaultBits == 32) &&
           S.DART_iNumBufs > 0 && S.DART_iBufSize > 0 && S.DART_iBufSize >= i64Frame;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    static MemoryFile Input(PLAYBACK_CONFIG_FILE_NAME);
    /* The writer replaces a file by name, so the copy lies in a folder. */
    static const std::string strWritten = FuzzFolderPath(PLAYBACK_CONFIG_FILE_NAME);
    Input.Set(pbData, cbData);
    PlaybackSettings Read = Defaults();
    if (!PlaybackConfig_ReadFile(Input.Path(), &Read))
        FuzzFail(kTarget, "an existing file was not read");
    PlaybackSettings Again = Defaults();
    if (!PlaybackConfig_WriteFile(strWritten.c_str(), Read) ||
        !PlaybackConfig_ReadFile(strWritten.c_str(), &Again) || !Same(Again, Read))
        FuzzFail(kTarget, "the written file does not give the values read");
    PlaybackConfig_ReplaceUnusable(&Read);
    if (!CanPlay(Read))
        FuzzFail(kTarget, "unusable values were left in place");
    const PlaybackSettings Usable = Read;
    PlaybackConfig_ReplaceUnusable(&Read);
    if (!Same(Read, Usable))
        FuzzFail(kTarget, "usable values were replaced");
    return 0;
}
