/* The three bit-rate modes of the Ogg export: their names, the
 * "ENCODERSETTINGS" comment that carries the mode and its value in a saved
 * file (oggenc's options: "-q 3", "-b 128"), and the encoder set-up for
 * each mode. */
#ifndef OGG_BITRATE_MODES_H
#define OGG_BITRATE_MODES_H

#include <string>

#include <vorbis/codec.h>

#include "OggDialogs.h"

/* The tag of the comment and the key the import turns it into. */
constexpr const char *pchOggSettingsTag = "ENCODERSETTINGS";
constexpr const char *pchOggSettingsKey = "encoder settings";

const char *OggModeName(OggBitrateMode Mode);

/* A quality level as a key or a comment holds it: a decimal number with a
 * '.' whatever the locale, -1 to 10; false otherwise. */
bool OggParseQuality(const char *pchText, double *pdQuality);

/* The shortest text that reads back as the same quality ("3", "4.5"). */
std::string OggQualityText(double dQuality);

/* The comment's value for the quality and average modes ("-q 3",
 * "-b 128", "-b 96.5"); empty for the managed mode, whose limits the
 * stream header already holds. */
std::string OggEncoderSettingsText(const OggSettings &Settings);

/* Takes the mode and its value from such a value; false, leaving
 * *pSettings as it was, when the text is not one of them. */
bool OggParseEncoderSettings(const char *pchText, OggSettings *pSettings);

/* vorbis_info set up for the mode, as oggenc sets it up: 0 or the
 * library's error. The info is initialised by the caller. */
int OggSetUpEncoder(vorbis_info *pInfo, int iChannels, long lRate, const OggSettings &Settings);

#endif
