/* What a file opened through FFmpeg tells about itself, as format keys:
 * "FourCC" naming its container and codec, and its tags under the key
 * names of the Ogg import, so that saving to Ogg (or back through the FFmpeg
 * export) carries them over. */
#ifndef FFMPEG_TAGS_H
#define FFMPEG_TAGS_H

#include <functional>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

/* The codes that the FFmpeg export writes: MPEG-4 audio with AAC, ADTS
 * AAC and Opus in Ogg. */
#define FFMPEG_FOURCC_M4A "M4A "
#define FFMPEG_FOURCC_ADTS "AAC "
#define FFMPEG_FOURCC_OPUS "OPUS"

/* "M4A ", "AAC " or "OPUS" for what the export can write again, else
 * "FFmpeg CONTAINER/CODEC" (for example "FFmpeg asf/wmav2"). */
std::string FFmpegFourCC(const AVFormatContext *pFormat, const AVStream *pStream);

using KeySink = std::function<void(const char *pchKey, const char *pchValue)>;

/* The container's and the stream's tags: known names under their keys
 * ("title", "track number", ...), others as "comment" = "NAME=value";
 * technical entries of the container (brands, encoder, times) are left
 * out. */
void FFmpegTagKeys(const AVFormatContext *pFormat, const AVStream *pStream, const KeySink &Sink);

/* "artist - album - title" of the tags present; empty without any. */
std::string FFmpegChannelSetName(const AVFormatContext *pFormat, const AVStream *pStream);

#endif
