/* The program's version, written once: CMake reads it for the project's
 * version, the title and the about box show it, and the plugin contract
 * hands it to the plugins as the host version. */
#ifndef VUKO_VERSION_H
#define VUKO_VERSION_H

#define VUKO_VERSION_MAJOR 0
#define VUKO_VERSION_MINOR 72

#define VUKO_VERSION_STRINGIFY(x) #x
#define VUKO_VERSION_STRING(x) VUKO_VERSION_STRINGIFY(x)
/* "0.72" */
#define VUKO_VERSION_TEXT VUKO_VERSION_STRING(VUKO_VERSION_MAJOR) "." VUKO_VERSION_STRING(VUKO_VERSION_MINOR)

#endif
