/* Checks of Ogg Vorbis files before a decoder sees them (libvukommio.so).
 *
 * libvorbis trusts the setup header: a codebook of dimension 0, a residue
 * book without values or a floor that names a missing book make it divide
 * by zero or read out of bounds when it decodes (not when it parses), and
 * a damaged granule position makes the stream's length wrong. The walk
 * reads every page of the file (CRC-checked by libogg, no audio decoded),
 * checks the three headers of every Vorbis stream field by field against
 * what the decoder may meet, and derives the length that a sequential
 * decoder delivers from the packets' block sizes and the pages' granule
 * positions. */
#ifndef VUKO_OGG_CHECK_H
#define VUKO_OGG_CHECK_H

#include <stddef.h>
#include <stdint.h>

#include "VukoMMIO.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VukoOggScan {
    int32_t bVorbis;       /* the file holds at least one Vorbis stream */
    int32_t bHeadersValid; /* every Vorbis stream's headers passed the checks */
    /* a Vorbis stream's headers are all there but fail the checks (when
     * they are cut short, no decoder takes the stream for Vorbis) */
    int32_t bHeadersDamaged;
    int32_t iChannels;     /* of the first Vorbis stream */
    int32_t iRate;
    int32_t iLinks; /* Vorbis streams found */
    /* Frames a sequential decoder delivers, from granule positions that
     * agree with the packets; -1 when they do not (granule 0 or beyond the
     * packets on the last page, a page out of step, no audio page). */
    int64_t i64Frames;
    /* Frames that the audio packets themselves give, without trimming. */
    int64_t i64PacketFrames;
    char achProblem[160]; /* why the headers or granules failed, in words */
} VukoOggScan;

/* Walks the Ogg file open on fd (read from offset 0 with pread; the file
 * position is not used). Returns 1 when the file is an Ogg stream at all
 * (its first page is a valid Ogg page), else 0. */
VUKO_MMIO_API int32_t VukoOggScanFile(int fd, VukoOggScan *pScan);

/* Checks one Vorbis setup header packet against an identification header's
 * channel count; 1 when it is sound, else 0 with the reason in pchProblem. */
VUKO_MMIO_API int32_t VukoVorbisCheckSetup(const uint8_t *pbPacket, size_t cbPacket,
                                           int32_t iChannels, char *pchProblem,
                                           size_t cbProblem);

#ifdef __cplusplus
}
#endif

#endif
