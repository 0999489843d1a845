/* The data size claimed by a container header (see VukoMMIOClaims.cpp). */
#ifndef VUKO_MMIO_CLAIMS_H
#define VUKO_MMIO_CLAIMS_H

#include <cstdint>
#include <optional>

namespace vukommio {

/* The bytes of sample data that the header of a file of this libsndfile
 * major format says it holds; nothing when the format is not parsed here or
 * its header gives no size. */
std::optional<int64_t> ClaimedDataBytes(int fd, int64_t i64FileSize, int iMajor);

/* Bytes per stored sample of a fixed-size encoding, 0 for the others. */
int StoredBytesPerSample(int iSubtype);

} // namespace vukommio

#endif
