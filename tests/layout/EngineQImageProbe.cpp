/* Must not build: the engine sees no Qt Gui. */
#include "VukoChannelSets.h"
#include <QImage>

int VukoProbeEngineQImage(void) { return sizeof(QImage) > 0; }
