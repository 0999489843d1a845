/*
 * Converts between the export's bit-rate settings and their short text form, and applies the
 * settings to libvorbis. Numbers pass through ParseNumber and NumberText, which ignore the locale,
 * so a text written on one system reads the same on another. Parsers write their output only after
 * every check has passed. The encoder set-up works in two stages, a mode-specific call and then a
 * common final one that is skipped on error.
 */
#include "OggBitrateModes.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include <vorbis/vorbisenc.h>

namespace {

/* A whole decimal number ending the text; false on anything else. */
bool ParseNumber(const char *pchText, double *pdValue)
{
    const char *pchEnd = pchText + strlen(pchText);
    double dValue = 0;
    // from_chars takes no leading space or '+', and stopping before the end means trailing
    // characters: "4.5" passes, "4.5x" does not. It does accept "inf" and "nan", hence the
    // isfinite test.
    std::from_chars_result Result = std::from_chars(pchText, pchEnd, dValue);
    if (Result.ec != std::errc() || Result.ptr != pchEnd || !std::isfinite(dValue))
        return false;
    *pdValue = dValue;
    return true;
}

std::string NumberText(double dValue)
{
    // The shortest form of a double needs at most 24 characters, so 32 suffice. to_chars writes no
    // terminator, so the string is built from the end pointer.
    char ach[32];
    std::to_chars_result Result = std::to_chars(ach, ach + sizeof(ach), dValue);
    return std::string(ach, Result.ptr);
}

/* The text after an option ("-q ") at the start, or NULL. */
const char *AfterOption(const char *pchText, const char *pchOption)
{
    const size_t cch = strlen(pchOption);
    return strncmp(pchText, pchOption, cch) == 0 ? pchText + cch : nullptr;
}

} // namespace

const char *OggModeName(OggBitrateMode Mode)
{
    switch (Mode) {
    case OggBitrateMode::Quality:
        return "quality";
    case OggBitrateMode::Average:
        return "average bit rate";
    case OggBitrateMode::Managed:
        break;
    }
    return "managed bit rate";
}

// Both limits are allowed values; *pdQuality changes only on success.
bool OggParseQuality(const char *pchText, double *pdQuality)
{
    double dValue = 0;
    if (!ParseNumber(pchText, &dValue) || dValue < dOggQualityMin || dValue > dOggQualityMax)
        return false;
    *pdQuality = dValue;
    return true;
}

std::string OggQualityText(double dQuality)
{
    return NumberText(dQuality);
}

std::string OggEncoderSettingsText(const OggSettings &Settings)
{
    switch (Settings.Mode) {
    case OggBitrateMode::Quality:
        return "-q " + OggQualityText(Settings.dQuality);
    case OggBitrateMode::Average:
        // Bits become kilobits in floating point, so 96500 gives "96.5" and not "96".
        return "-b " + NumberText(Settings.iBitrateAverage / 1000.0);
    case OggBitrateMode::Managed:
        break;
    }
    return std::string();
}

bool OggParseEncoderSettings(const char *pchText, OggSettings *pSettings)
{
    if (const char *pchQuality = AfterOption(pchText, "-q ")) {
        double dQuality = 0;
        if (!OggParseQuality(pchQuality, &dQuality))
            return false;
        pSettings->Mode = OggBitrateMode::Quality;
        pSettings->dQuality = dQuality;
        return true;
    }
    if (const char *pchKbits = AfterOption(pchText, "-b ")) {
        double dKbits = 0;
        if (!ParseNumber(pchKbits, &dKbits))
            return false;
        // Back to whole bits: "96.5" gives 96500, and rounding removes any small binary error of
        // the fraction. The range is tested while the value is still a double, so the cast below
        // cannot overflow.
        const double dBits = std::round(dKbits * 1000.0);
        if (dBits <= iOggBitrateMin || dBits > iOggBitrateMax)
            return false;
        pSettings->Mode = OggBitrateMode::Average;
        pSettings->iBitrateAverage = (int32_t)dBits;
        return true;
    }
    return false;
}

int OggSetUpEncoder(vorbis_info *pInfo, int iChannels, long lRate, const OggSettings &Settings)
{
    int rc = 0;
    switch (Settings.Mode) {
    case OggBitrateMode::Quality:
        // libvorbis counts quality from -0.1 to 1.0, a tenth of the scale used here: 3 becomes
        // 0.3.
        rc = vorbis_encode_setup_vbr(pInfo, iChannels, lRate, (float)(Settings.dQuality * 0.1));
        break;
    case OggBitrateMode::Average:
        /* oggenc -b: the average's settings with the management off */
        rc = vorbis_encode_setup_managed(pInfo, iChannels, lRate, -1, Settings.iBitrateAverage, -1);
        if (rc == 0)
            rc = vorbis_encode_ctl(pInfo, OV_ECTL_RATEMANAGE2_SET, nullptr);
        break;
    case OggBitrateMode::Managed:
        // The library expects the order maximum, nominal, minimum.
        rc = vorbis_encode_setup_managed(pInfo, iChannels, lRate, Settings.iBitrateUpper,
                                         Settings.iBitrateNominal, Settings.iBitrateLower);
        break;
    }
    // Has to come last, since it fixes the choices made above; after an error its call is skipped
    // and that error is returned.
    return rc == 0 ? vorbis_encode_setup_init(pInfo) : rc;
}
