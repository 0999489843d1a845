/* Plain PCM needs no decoding: its stored bytes are read straight into the
 * caller's buffer and only turned into little-endian, offset-binary 8-bit
 * samples there. The loops work on one sample at a time without branches,
 * so the compiler turns them into vector code. */
#include "VukoMMIOStoredPcm.h"

#include <bit>
#include <cstring>

namespace vukommio {
namespace {

/* Containers whose PCM samples libsndfile reads with its plain PCM codec,
 * one frame after another from the start of the sample data. */
bool StoresPlainPcm(int iMajor)
{
    switch (iMajor) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_W64:
    case SF_FORMAT_RF64:
    case SF_FORMAT_AIFF:
    case SF_FORMAT_AU:
    case SF_FORMAT_CAF:
        return true;
    default:
        return false;
    }
}

int PcmBytesPerSample(int iSubtype)
{
    switch (iSubtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return 1;
    case SF_FORMAT_PCM_16:
        return 2;
    case SF_FORMAT_PCM_24:
        return 3;
    case SF_FORMAT_PCM_32:
        return 4;
    default:
        return 0;
    }
}

void FlipSigns(uint8_t *pb, size_t cSamples)
{
    for (size_t i = 0; i < cSamples; i++)
        pb[i] ^= 0x80;
}

void Swap16(uint8_t *pb, size_t cSamples)
{
    for (size_t i = 0; i < cSamples; i++) {
        uint16_t v;
        memcpy(&v, pb + 2 * i, 2);
        v = __builtin_bswap16(v);
        memcpy(pb + 2 * i, &v, 2);
    }
}

void Swap24(uint8_t *pb, size_t cSamples)
{
    for (size_t i = 0; i < cSamples; i++) {
        uint8_t b = pb[3 * i];
        pb[3 * i] = pb[3 * i + 2];
        pb[3 * i + 2] = b;
    }
}

void Swap32(uint8_t *pb, size_t cSamples)
{
    for (size_t i = 0; i < cSamples; i++) {
        uint32_t v;
        memcpy(&v, pb + 4 * i, 4);
        v = __builtin_bswap32(v);
        memcpy(pb + 4 * i, &v, 4);
    }
}

} // namespace

bool StoredPcmLayoutOf(SNDFILE *pSndfile, const SF_INFO &Info, StoredPcmLayout *pLayout)
{
    int iBytes = PcmBytesPerSample(Info.format & SF_FORMAT_SUBMASK);
    if (iBytes == 0 || !StoresPlainPcm(Info.format & SF_FORMAT_TYPEMASK))
        return false;
    bool bSwapForHost = sf_command(pSndfile, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) != 0;
    bool bStoredLittle = (std::endian::native == std::endian::little) != bSwapForHost;
    pLayout->iBytesPerSample = iBytes;
    pLayout->bSwapBytes = iBytes > 1 && !bStoredLittle;
    pLayout->bFlipSign = (Info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_S8;
    return true;
}

void StoredToPacked(uint8_t *pb, size_t cSamples, const StoredPcmLayout &Layout)
{
    if (Layout.bFlipSign)
        FlipSigns(pb, cSamples);
    if (!Layout.bSwapBytes)
        return;
    switch (Layout.iBytesPerSample) {
    case 2:
        Swap16(pb, cSamples);
        break;
    case 3:
        Swap24(pb, cSamples);
        break;
    case 4:
        Swap32(pb, cSamples);
        break;
    default:
        break;
    }
}

} // namespace vukommio
