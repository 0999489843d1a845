/*
 * Turns the metadata and codec of an opened file into the strings that the host keeps as format
 * keys. The functions hold no state: they read the container and stream they are given and return
 * a string or call the sink. Tag names are compared in lower case throughout, so the spelling in
 * the file does not matter. Container tags come before stream tags wherever both are looked at.
 */
#include "FFmpegTags.h"

#include <cctype>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace {

// pchTag has to be lower case, since it is compared with a lowered name. Several tags may lead to
// one key, as "track" and "tracknumber" do.
struct TagKey {
    const char *pchTag; /* FFmpeg's name, lower case */
    const char *pchKey;
};

const TagKey aTagKeys[] = {
    {"title", "title"},
    {"artist", "artist"},
    {"album", "album"},
    {"track", "track number"},
    {"tracknumber", "track number"},
    {"performer", "performer"},
    {"copyright", "copyright"},
    {"license", "license"},
    {"organization", "organization"},
    {"description", "description"},
    {"genre", "genre"},
    {"date", "date"},
    {"location", "location"},
    {"contact", "contact"},
    {"isrc", "ISRC"},
};

/* Entries that describe the file's making, not its content. */
const char *const apchSkipped[] = {
    "major_brand", "minor_version", "compatible_brands", "creation_time", "encoder",
    "handler_name", "vendor_id", "language", "duration", "encoded_by",
};

std::string Lower(const char *pch)
{
    std::string str(pch);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 have where char is signed.
    for (char &ch : str)
        ch = (char)tolower((unsigned char)ch);
    return str;
}

std::string Upper(const char *pch)
{
    std::string str(pch);
    for (char &ch : str)
        ch = (char)toupper((unsigned char)ch);
    return str;
}

// Expects a name already in lower case and compares the whole of it.
bool IsSkipped(const std::string &strTag)
{
    for (const char *pch : apchSkipped)
        if (strTag == pch)
            return true;
    return false;
}

/* The tags of the container, then those of the stream that differ. */
std::vector<std::pair<std::string, std::string>> AllTags(const AVFormatContext *pFormat,
                                                          const AVStream *pStream)
{
    std::vector<std::pair<std::string, std::string>> aTags;
    // Holds lowered name and value together. ARTIST=A in the container and artist=A in the stream
    // give one entry, while artist=B in the stream is kept as a second one.
    std::set<std::pair<std::string, std::string>> aSeen;
    for (const AVDictionary *pDict : {pFormat ? pFormat->metadata : nullptr,
                                      pStream ? pStream->metadata : nullptr}) {
        const AVDictionaryEntry *pEntry = nullptr;
        // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous
        // entry continues after it. A null dictionary simply ends the loop.
        while ((pEntry = av_dict_get(pDict, "", pEntry, AV_DICT_IGNORE_SUFFIX))) {
            if (!pEntry->key || !pEntry->value)
                continue;
            std::pair<std::string, std::string> Tag{Lower(pEntry->key), pEntry->value};
            if (aSeen.insert(Tag).second)
                aTags.push_back({pEntry->key, pEntry->value});
        }
    }
    return aTags;
}

// The stream is asked only when the container has no such entry; an empty value counts as none.
// The result points into the dictionary, so it lasts only as long as the file stays open and its
// tags unchanged.
const char *TagValue(const AVFormatContext *pFormat, const AVStream *pStream, const char *pchTag)
{
    const AVDictionaryEntry *pEntry = av_dict_get(pFormat->metadata, pchTag, nullptr, 0);
    if (!pEntry && pStream)
        pEntry = av_dict_get(pStream->metadata, pchTag, nullptr, 0);
    return pEntry && pEntry->value && pEntry->value[0] ? pEntry->value : nullptr;
}

} // namespace

namespace {

/* A film's soundtrack saved back would lose the picture. */
bool HasPicture(const AVFormatContext *pFormat)
{
    for (unsigned i = 0; i < pFormat->nb_streams; i++) {
        const AVStream *pStream = pFormat->streams[i];
        // Cover art is also stored as a video stream, but flagged as an attached picture, and does
        // not make the file a film.
        if (pStream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(pStream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return true;
    }
    return false;
}

} // namespace

std::string FFmpegFourCC(const AVFormatContext *pFormat, const AVStream *pStream)
{
    const std::string strDemuxer = pFormat->iformat->name;
    const AVCodecID Codec = pStream->codecpar->codec_id;
    // The demuxer's name is a comma-separated list of which "mp4" is one part, hence the search
    // instead of a comparison.
    const bool bMP4 = strDemuxer.find("mp4") != std::string::npos && !HasPicture(pFormat);
    if (bMP4 && Codec == AV_CODEC_ID_AAC)
        return FFMPEG_FOURCC_M4A;
    if (strDemuxer == "aac" && Codec == AV_CODEC_ID_AAC)
        return FFMPEG_FOURCC_ADTS;
    if (strDemuxer == "ogg" && Codec == AV_CODEC_ID_OPUS)
        return FFMPEG_FOURCC_OPUS;
    // Only the first name of the list is used: "matroska,webm" with Opus gives "FFmpeg
    // matroska/opus". Without a comma find returns npos and substr keeps the whole name.
    std::string strContainer = strDemuxer.substr(0, strDemuxer.find(','));
    return "FFmpeg " + strContainer + "/" + avcodec_get_name(Codec);
}

void FFmpegTagKeys(const AVFormatContext *pFormat, const AVStream *pStream, const KeySink &Sink)
{
    for (const auto &[strTag, strValue] : AllTags(pFormat, pStream)) {
        const std::string strLower = Lower(strTag.c_str());
        if (IsSkipped(strLower))
            continue;
        const TagKey *pKnown = nullptr;
        for (const TagKey &Key : aTagKeys)
            if (strLower == Key.pchTag)
                pKnown = &Key;
        // An unknown tag "mood" with the value "calm" arrives as "comment" = "MOOD=calm". The
        // strings live only during the call, so a sink must copy what it wants to keep.
        if (pKnown)
            Sink(pKnown->pchKey, strValue.c_str());
        else
            Sink("comment", (Upper(strTag.c_str()) + "=" + strValue).c_str());
    }
}

std::string FFmpegChannelSetName(const AVFormatContext *pFormat, const AVStream *pStream)
{
    std::string strName;
    // The separator goes in only after an earlier part, so artist "A" and title "T" without an
    // album give "A - T".
    for (const char *pchTag : {"artist", "album", "title"}) {
        const char *pchValue = TagValue(pFormat, pStream, pchTag);
        if (!pchValue)
            continue;
        if (!strName.empty())
            strName += " - ";
        strName += pchValue;
    }
    return strName;
}
