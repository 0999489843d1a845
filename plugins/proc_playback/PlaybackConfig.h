/* The playback plugin's settings and its configuration file
 * "proc_playback.cfg": built-in defaults, then the file shipped in the
 * plugin's directory, then the user's own file in the configuration
 * directory (VukoQueryConfigDir), which is also where the dialog writes. */
#ifndef PLAYBACK_CONFIG_H
#define PLAYBACK_CONFIG_H

#include <stdint.h>

#include <string>

#define PLAYBACK_CONFIG_FILE_NAME "proc_playback.cfg"

/* General_iDeviceToUse */
#define PLAYBACK_DRIVER_DART 0
#define PLAYBACK_DRIVER_NO_SOUND (-1)
/* DART_iDeviceID */
#define PLAYBACK_DEVICE_NO_SOUND (-1)

/* The ranges of the numbers; values outside them are refused where typed
 * and replaced by their defaults where read from a file. */
#define PLAYBACK_FREQ_LOWEST 8000
#define PLAYBACK_FREQ_HIGHEST 48000
#define PLAYBACK_CHANNELS_LOWEST 1
#define PLAYBACK_CHANNELS_HIGHEST 8
#define PLAYBACK_NUMBUFS_LOWEST 2
#define PLAYBACK_NUMBUFS_HIGHEST 64
#define PLAYBACK_BUFSIZE_LOWEST 512
#define PLAYBACK_BUFSIZE_HIGHEST 262144

struct PlaybackSettings {
    int32_t General_iDeviceToUse;
    int32_t General_bAlwaysConvertToDefaultConfig;
    int32_t General_bSlowMachineMode;
    int32_t General_iDefaultFreq;
    int32_t General_iDefaultBits;
    int32_t General_iDefaultChannels;
    int32_t DART_iDeviceID;
    int32_t DART_bDeviceShared;
    int32_t DART_iNumBufs;
    int32_t DART_iBufSize;
};

void PlaybackConfig_SetGeneralDefaults(PlaybackSettings *pSettings);
void PlaybackConfig_SetDARTDefaults(PlaybackSettings *pSettings);

/* The current settings (any thread); the dialog changes them live. */
PlaybackSettings PlaybackConfig_Query(void);
void PlaybackConfig_Store(const PlaybackSettings &Settings);
/* Changes one setting of the current ones. */
void PlaybackConfig_StoreValue(int32_t PlaybackSettings::*pMember, int32_t iValue);

/* Applies the key = value lines of a file to the settings; 0 when the file
 * cannot be opened or is not a regular file (nothing changes then). */
int32_t PlaybackConfig_ReadFile(const char *pchPath, PlaybackSettings *pSettings);
/* The whole file's text. */
std::string PlaybackConfig_FileText(const PlaybackSettings &Settings);
/* Writes the whole file through a temporary file that replaces it (the
 * file behind a link; a device, FIFO or socket is left alone); 1 when
 * written, else 0 with errno set (VukoFiles.h). */
int32_t PlaybackConfig_WriteFile(const char *pchPath, const PlaybackSettings &Settings);
/* Settings outside their ranges, and widths other than 8, 16, 24 or 32,
 * are replaced by their defaults, each with a log line that gives the
 * range. */
void PlaybackConfig_ReplaceUnusable(PlaybackSettings *pSettings);

/* Defaults, the shipped file of pchPluginDir (may be NULL), the user's
 * file, then unusable values replaced; the result becomes current. */
void PlaybackConfig_Load(const char *pchPluginDir);
/* Writes the current settings to the user's file; 0, or the errno value
 * of the failure, which is also logged. */
int32_t PlaybackConfig_Save(void);
/* The user's file; empty when there is no configuration directory. */
std::string PlaybackConfig_UserFile(void);

/* A decimal number as files and fields hold it: leading white space and a
 * sign allowed, conversion stops at the first non-digit, no digits give 0.
 * 0 when the number does not fit 32 bits. */
int32_t PlaybackConfig_ParseNumber(const char *pchText, int32_t *piValue);

#endif
