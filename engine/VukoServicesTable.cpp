/* The host services table handed to plugins: the engine's services in
 * the table's order. */
#include "VukoServicesTable.h"

#include "VukoBlockService.h"
#include "VukoChannelSets.h"
#include "VukoConfig.h"
#include "VukoHelpers.h"
#include "VukoKeys.h"
#include "VukoPeaks.h"

// Stores function pointers only and calls none of the services. The fields are assigned by name,
// so the layout that plugins see comes from the VukoPluginHelpers declaration and not from the
// order of these lines. A field without a line here keeps whatever the caller's memory held, so a
// new service needs its assignment here too.
void VukoHelpers_FillHelpersTable(VukoPluginHelpers *pHelpers)
{
    if (!pHelpers)
        return;
    pHelpers->ReadSamples = ReadSamples;
    pHelpers->WriteSamples = WriteSamples;
    pHelpers->InsertSamples = InsertSamples;
    pHelpers->DeleteSamples = DeleteSamples;
    pHelpers->SetCurrentPosition = SetCurrentPosition;
    pHelpers->CreateChannel = CreateChannel;
    pHelpers->DeleteChannel = DeleteChannel;
    pHelpers->ReadPackedSamples = ReadPackedSamples;
    pHelpers->AddKey = AddKey;
    pHelpers->GetKeySize = GetKeySize;
    pHelpers->GetKey = GetKey;
    pHelpers->VukoHelper_DeleteKey = VukoHelper_DeleteKey;
    pHelpers->VukoHelper_DeleteKeysStartingWith = VukoHelper_DeleteKeysStartingWith;
    pHelpers->VukoHelper_DeleteKeysAndSubkeys = VukoHelper_DeleteKeysAndSubkeys;
    pHelpers->DeleteAllKeys = DeleteAllKeys;
    pHelpers->CreateChannelSet = CreateChannelSet;
    pHelpers->DeleteChannelSet = DeleteChannelSet;
    pHelpers->VukoHelper_Global_DeleteChannelSet = VukoHelper_Global_DeleteChannelSet;
    pHelpers->MoveChannelSet = MoveChannelSet;
    // The one entry whose field name differs from the name of the function behind it.
    pHelpers->QueryIntSetting = VukoConfig_QueryIntSetting;
    pHelpers->QueryPeaks = QueryPeaks;
    pHelpers->ProcessBlocks = ProcessBlocks;
}
