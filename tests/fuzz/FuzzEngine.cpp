/*
 * The start steps run once, in a static's initialiser; later calls return that first result, even
 * a false one.
 */
#include "FuzzEngine.h"

#include "VukoChannelSets.h"
#include "VukoConfig.h"
#include "VukoMemory.h"
#include "VukoScreenHooks.h"

bool FuzzStartEngine(void)
{
    static const bool bStarted = [] {
        VukoMemory_Initialize();
        VukoConfig_SetDefaults();
        VukoScreenHooks_Install(nullptr);
        return VukoChannelSets_Initialize() == 1;
    }();
    return bStarted;
}
