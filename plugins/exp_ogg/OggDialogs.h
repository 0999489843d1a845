/* The "OGG format settings" and "OGG comment" dialogs of the Ogg export.
 *
 * Controls carry their dialog ids as objectName, so a dialog hook
 * (VukoSetDialogHook) or a test can answer them:
 *   settings dialog "268": mode buttons "292" Quality, "293" Average bit
 *   rate, "294" Managed bit rate; spin box "295" quality (-1 to 10), field
 *   "296" average bit rate; fields "273" upper, "274" nominal, "275" lower
 *   bit rate of the managed mode (decimal text); list "279" of NAME=value
 *   comments; buttons "280" New, "281" Modify, "282" Delete, "283" Up,
 *   "284" Down; end with 291 (Ok) to use the mode, its fields and the list,
 *   anything else cancels.
 *   comment dialog "285": field "290" name, editor "289" value; end with
 *   291 (Ok) or 278 (Cancel). */
#ifndef OGG_DIALOGS_H
#define OGG_DIALOGS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "VukoPM.h"

#define OGG_DID_SETTINGS 268
#define OGG_DID_COMMENT 285
#define OGG_DID_OK 291
#define OGG_DID_CANCEL 278
#define OGG_DID_MODE_QUALITY 292
#define OGG_DID_MODE_AVERAGE 293
#define OGG_DID_MODE_MANAGED 294
#define OGG_DID_QUALITY 295
#define OGG_DID_AVERAGE 296

constexpr int32_t iOggBitrateMin = 0;
constexpr int32_t iOggBitrateMax = 1024000;
constexpr double dOggQualityMin = -1.0;
constexpr double dOggQualityMax = 10.0;

/* How the encoder spends its bits: a quality level (variable bit rate), an
 * average bit rate without management, or libvorbisenc's managed bit rate
 * with its upper, nominal and lower limits. */
enum class OggBitrateMode { Quality, Average, Managed };

struct OggSettings {
    OggBitrateMode Mode = OggBitrateMode::Quality;
    double dQuality = 3.0;
    int32_t iBitrateAverage = 128000;
    int32_t iBitrateUpper = 0;
    int32_t iBitrateNominal = 128000;
    int32_t iBitrateLower = 0;
    std::vector<std::string> aComments; /* NAME=value, UTF-8 */
};

enum class OggDialogOutcome { Ok, Cancelled, NotCreated };

/* Shows the settings dialog prefilled from *pSettings (from any thread);
 * on Ok *pSettings holds what the user set. */
OggDialogOutcome OggRunSettingsDialog(HWND hwndOwner, OggSettings *pSettings);

/* The plugin's error box: "ErrorMsg: %s\n" on standard output, then a
 * modal box on the desktop. */
void OggExportError(const char *pchMessage);

/* Standard decimal conversion (leading blanks, a sign, digits; no digits
 * give 0); false when the number does not fit 32 bits. */
bool OggParseDecimal(const char *pchText, int32_t *piValue);

#endif
