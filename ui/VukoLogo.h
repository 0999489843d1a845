/* The logo of the About dialog: its static picture and its animation from
 * "VukoLogo.dat", shown at 30 frames per second by a thread of its own
 * that the frame regulator paces.
 *
 * VukoLogo.dat (little-endian): a 16-byte header that is not read, the
 * number of frames n (signed 32-bit), n frame sizes (signed 32-bit each),
 * then the frames back to back, each a complete BMP file. */
#ifndef VUKO_LOGO_H
#define VUKO_LOGO_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

class QImage;
class QLabel;

/* The program's data directory: $VUKO_DATA_DIR, else "Data" beside the
 * executable. The path of a file in it. */
std::string VukoLogo_QueryDataFile(const char *pchName);

/* Decodes a BMP file held in memory through the multimedia I/O services'
 * bitmap procedure; a null image when it is no BMP image. */
QImage DecodeBMPImage(const void *pBuffer, int64_t i64Size);

/* Reads the frame table of an open VukoLogo.dat: the frame count n and the
 * n frame sizes, accepted only when 1 <= n, every size > 0 and 20 + 4n +
 * the sum of the sizes <= the file's size; otherwise logs the read failure
 * and returns false. The file is left after the table (first frame). */
bool VukoLogo_ReadFrameTable(FILE *pFile, std::vector<int32_t> *paiFrameSizes);

/* The static logo ("VukoLogo.bmp" of the data directory); a null image
 * when it is missing. */
QImage VukoLogo_LoadStaticLogo(void);

/* Starts the animation thread for the logo control of an About dialog
 * (interface thread). The thread shows frames in the label until
 * VukoLogo_StopAnimation, which ends it, waits for it (and so for its frame
 * regulator) and frees the handle; call it before the label is destroyed.
 * NULL when the thread could not be started. */
struct VukoLogoAnimation;
VukoLogoAnimation *VukoLogo_StartAnimation(QLabel *pLogo);
void VukoLogo_StopAnimation(VukoLogoAnimation *pAnimation);

/* Called on the interface thread after frame iFrame was put into the logo
 * control (tests follow the animation with it); NULL removes it. */
typedef void (*PFNVUKOLOGOFRAMESHOWN)(QLabel *pLogo, int32_t iFrame);
void VukoLogo_SetFrameShownHook(PFNVUKOLOGOFRAMESHOWN pfnHook);

#endif
