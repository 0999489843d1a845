/* Must not build: the engine sees no Qt Widgets. */
#include "VukoChannelSets.h"
#include <QWidget>

int VukoProbeEngineQWidget(void) { return sizeof(QWidget) > 0; }
