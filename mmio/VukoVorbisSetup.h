/* The checked reading of Vorbis headers (see VukoVorbisSetup.cpp). */
#ifndef VUKO_VORBIS_SETUP_H
#define VUKO_VORBIS_SETUP_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vukommio {

struct VorbisIdentification {
    int iChannels = 0;
    int64_t i64Rate = 0;
    int iShortBlock = 0; /* samples */
    int iLongBlock = 0;
};

/* The identification header; false with the reason when it is damaged. */
bool ReadVorbisIdentification(const uint8_t *pb, size_t cb, VorbisIdentification &Ident,
                              std::string &strProblem);
/* The comment header's lengths stay inside the packet. */
bool CheckVorbisComments(const uint8_t *pb, size_t cb, std::string &strProblem);
/* The setup header: every codebook, floor, residue, mapping and mode, with
 * the references between them; on success the block flag of every mode. */
bool ReadVorbisSetup(const uint8_t *pb, size_t cb, int iChannels, std::vector<bool> &aModeLong,
                     std::string &strProblem);
/* The block size of an audio packet (0 for a packet the decoder drops). */
int VorbisPacketBlockSize(const uint8_t *pb, size_t cb, const VorbisIdentification &Ident,
                          const std::vector<bool> &aModeLong);

} // namespace vukommio

#endif
