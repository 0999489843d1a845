/* Vuko.cfg: any bytes as the file. Whatever was read must survive a write
 * and a second read unchanged. */
#include <stdint.h>

#include <string>

#include "FuzzSupport.h"
#include "VukoConfig.h"

namespace {

bool Same(const VukoConfig &a, const VukoConfig &b)
{
    return a.Cache_bUseCache == b.Cache_bUseCache &&
           a.Cache_uiCachePageSize == b.Cache_uiCachePageSize &&
           a.Cache_uiNumOfCachePages == b.Cache_uiNumOfCachePages;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    static MemoryFile Input("Vuko.cfg");
    /* The writer replaces a file by name, so the copy lies in a folder. */
    static const std::string strWritten = FuzzFolderPath("Vuko.cfg");
    Input.Set(pbData, cbData);
    if (VukoConfig_LoadFrom(Input.Path()) != 1)
        FuzzFail("fuzz_config", "an existing file was not read");
    const VukoConfig Read = VukoConfiguration;
    VukoConfig_SaveTo(strWritten.c_str());
    VukoConfig_SetDefaults();
    if (VukoConfig_LoadFrom(strWritten.c_str()) != 1 || !Same(VukoConfiguration, Read))
        FuzzFail("fuzz_config", "the written file does not give the values read");
    return 0;
}
