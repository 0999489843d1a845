/* Builds: an engine file over the engine's and the platform's headers. */
#include "VukoChannelSets.h"
#include "VukoPM.h"
#include "VukoWorker.h"

int VukoProbeEngineAlone(void) { return sizeof(VukoChannelSet) > 0; }
