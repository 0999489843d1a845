/* Shared fixtures of the engine tests: a fake import plugin over an
 * in-memory stream that counts its calls and can fail on purpose, a view
 * of chunk lists, stdout and message-box capture. */
#ifndef ENGINE_HARNESS_H
#define ENGINE_HARNESS_H

#include <stdint.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "VukoChannelSets.h"
#include "VukoHelpers.h"
#include "VukoSamplePacking.h"

/* The stream behind a fake open handle. */
struct FakeStream {
    std::vector<uint8_t> Data;
    int64_t i64Pos = 0;
    /* fnSeek(0, end) returns the last byte's position (true) or the size. */
    bool bEndIsLastByte = true;
    /* A seek to one of these positions lands one byte off. */
    std::set<int64_t> FailSeekAt;
    /* A read that reaches this byte delivers only the bytes before it (a
     * spot that cannot be decoded); -1: none. */
    int64_t i64HoleAt = -1;
    /* Added to every fnRead result (counts outside 0..asked). */
    int64_t i64ReadResultBias = 0;
    std::atomic<int64_t> iSeeks{0};
    std::atomic<int64_t> iReads{0};
    std::vector<int64_t> SeekPositions; /* SEEK_SET targets, in order */
    /* Set when a seek or read starts while another one is running. */
    std::atomic<int32_t> iInside{0};
    std::atomic<bool> bOverlapSeen{false};
    int32_t iCloses = 0;
    int32_t iTempCloses = 0;
};

/* A handle with its stream; fnClose of the fake plugin frees both. */
VukoOpenHandle *NewFakeHandle(int32_t iBits, int32_t iIsSigned, int32_t iChannels,
                              std::vector<uint8_t> Data, FakeStream **ppStream = nullptr);
VukoPluginDesc *FakeImportPlugin(void);
/* Number of fake handles closed so far (process-wide). */
int32_t FakeHandlesClosed(void);

/* The bytes of frame-interleaved 16-bit signed samples: sample (f, c) =
 * Sample16(f, c). */
int16_t Sample16(int64_t i64Frame, int32_t iChannel);
std::vector<uint8_t> Stream16(int64_t i64Frames, int32_t iChannels);
/* Sample16 as the engine should deliver it. */
VukoSample Expected16(int64_t i64Frame, int32_t iChannel);

/* Sets the cache configuration for channel-sets built afterwards. */
void SetCacheConfig(int32_t bUseCache, int32_t iPageSize, int32_t iPages);

/* A channel-set built from a fake 16-bit signed stream. */
VukoChannelSet *OpenFake16(int64_t i64Frames, int32_t iChannels, FakeStream **ppStream,
                           const char *pchFileName = "fake.raw");

VukoChannel *ChannelAt(VukoChannelSet *pChannelSet, int32_t i);

struct ChunkView {
    int32_t iType;
    int64_t i64Start;
    int64_t i64End;
    int64_t i64FilePos; /* file chunks; 0 for memory chunks */
    bool operator==(const ChunkView &o) const
    {
        return iType == o.iType && i64Start == o.i64Start && i64End == o.i64End &&
               i64FilePos == o.i64FilePos;
    }
};
std::vector<ChunkView> Chunks(VukoChannel *pChannel);
std::string Describe(const std::vector<ChunkView> &v);
/* The list invariants; an empty string when they hold. */
std::string CheckInvariants(VukoChannel *pChannel);

std::vector<VukoSample> ReadAll(VukoChannel *pChannel, int64_t i64Pos, int64_t i64Count,
                                int32_t *pRc = nullptr, int64_t *pi64Read = nullptr);

/* Captures everything written to standard output between start and stop. */
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    std::string Stop();

private:
    int m_iSavedFd = -1;
    int m_iTempFd = -1;
};

/* Answers message boxes with OK and records their texts and captions. */
void StartMessageBoxCapture(void);
std::vector<std::string> StopMessageBoxCapture(void); /* "caption|text" */

/* Deletes every channel-set (between tests). */
void DeleteAllChannelSets(void);

#endif
