/* The host services table (VukoPluginHelpers) handed to plugins. */
#ifndef VUKO_SERVICES_TABLE_H
#define VUKO_SERVICES_TABLE_H

#include "VukoPlugin.h"

/* Fills every entry in table order; NULL is ignored. */
void VukoHelpers_FillHelpersTable(VukoPluginHelpers *pHelpers);

#endif
