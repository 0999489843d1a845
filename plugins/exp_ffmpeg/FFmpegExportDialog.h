/* The "FFmpeg format settings" dialog of the FFmpeg export.
 *
 * Controls carry their ids as objectName, so a dialog hook or a test can
 * answer it: dialog "300", format list "302" ("M4A (AAC)", "AAC (ADTS)",
 * "Opus (Ogg)"), bit-rate field "304" (bit/s, decimal), list "306" of the
 * tags that will be written (NAME=value); end with 308 (Ok) to use the
 * fields, anything else cancels. */
#ifndef FFMPEG_EXPORT_DIALOG_H
#define FFMPEG_EXPORT_DIALOG_H

#include "FFmpegEncoder.h"
#include "VukoPM.h"

#define FFMPEG_DID_SETTINGS 300
#define FFMPEG_DID_FORMAT 302
#define FFMPEG_DID_BITRATE 304
#define FFMPEG_DID_TAGS 306
#define FFMPEG_DID_OK 308
#define FFMPEG_DID_CANCEL 309

constexpr int32_t iFFmpegBitrateMin = 6000;
constexpr int32_t iFFmpegBitrateMax = 512000;

enum class FFmpegDialogOutcome { Ok, Cancelled, NotCreated };

/* Shows the dialog prefilled from *pSettings (from any thread); on Ok
 * *pSettings holds the chosen format and bit rate. */
FFmpegDialogOutcome FFmpegRunSettingsDialog(HWND hwndOwner, FFmpegEncoderSettings *pSettings);

/* The plugin's error box: "ErrorMsg: %s\n" on standard output, then a
 * modal box. */
void FFmpegExportError(const char *pchMessage);

#endif
