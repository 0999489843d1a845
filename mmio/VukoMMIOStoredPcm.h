/* Reading PCM whose stored bytes are already the frames the services
 * deliver, but for byte order and the sign of 8-bit samples (see
 * VukoMMIOStoredPcm.cpp). */
#ifndef VUKO_MMIO_STORED_PCM_H
#define VUKO_MMIO_STORED_PCM_H

#include <sndfile.h>

#include <cstddef>
#include <cstdint>

namespace vukommio {

/* How stored samples become packed little-endian samples (8 bits offset
 * binary). */
struct StoredPcmLayout {
    int iBytesPerSample = 0;
    bool bSwapBytes = false;
    bool bFlipSign = false;
};

/* The layout of an open file's stored samples when they can be read as
 * they are: plain PCM of 8 to 32 bits in a container that libsndfile reads
 * through its PCM codec. False for every other file. */
bool StoredPcmLayoutOf(SNDFILE *pSndfile, const SF_INFO &Info, StoredPcmLayout *pLayout);

/* Stored samples to packed samples, in place. */
void StoredToPacked(uint8_t *pb, size_t cSamples, const StoredPcmLayout &Layout);

} // namespace vukommio

#endif
