/* A stream's peak summary (every channel, all levels) in one mapped
 * region: a summary file in the peaks folder while it is built and after,
 * or anonymous memory when the folder cannot be used.
 *
 * File: a 256-byte header (identity of the stream, sizes, checksums), then
 * per channel the level-2 entries, per level-2 entry the checksum of its
 * middle entries and their level-1 checksums, the middle entries, per
 * middle entry the checksum of its level-1 entries, the level-1 entries.
 * A file is used only when its header names the same stream (device,
 * inode, size, modification time, import plugin and its settings) and
 * layout version, its size is exact and the header's checksums match the
 * level-2 entries and their checksums. The finer entries are checked when
 * they are first used, each run of them against the checksum in the
 * (checked) coarser level, so the checks cost what is read. */
#ifndef VUKO_PEAKS_FILE_H
#define VUKO_PEAKS_FILE_H

#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>

#include "VukoPeakSummary.h"

struct VukoStreamIdentity {
    uint64_t uDevice = 0;
    uint64_t uInode = 0;
    int64_t i64Size = 0;
    int64_t i64MtimeNs = 0;
    std::string strPlugin;
    int32_t iFrequency = 0;
    int32_t iBits = 0;
    int32_t iIsSigned = 0;
    int32_t iChannels = 0;
    int64_t i64Frames = 0;
    uint64_t uSettingsHash = 0; /* the handle's format keys */
};

/* The identity of an opened file's stream; false when the file cannot be
 * looked at (no summary file is used then). */
bool VukoPeaks_IdentifyStream(const char *pchFileName, const char *pchPlugin,
                              const VukoOpenHandle *pHandle, int64_t i64Frames,
                              VukoStreamIdentity *pIdentity);

/* The summary file's name in the folder: a hash of the file (device and
 * inode) and of how it is read, so a changed file maps to the same name
 * and replaces its old summary. */
std::string VukoPeaks_SummaryFileName(const VukoStreamIdentity &Identity);

/* 64-bit checksum of bytes. */
uint64_t VukoPeaks_Checksum(const void *pData, size_t cbData, uint64_t uSeed);

enum class VukoPeaksLoad { Loaded, Missing, Stale, Truncated, Corrupt };

class VukoStreamSummary {
public:
    ~VukoStreamSummary();
    VukoStreamSummary(const VukoStreamSummary &) = delete;
    VukoStreamSummary &operator=(const VukoStreamSummary &) = delete;

    /* A summary to build, in a new file of strFolder ("" or unusable: in
     * memory); NULL when out of memory or the stream has no frames. */
    static std::unique_ptr<VukoStreamSummary> Create(const VukoStreamIdentity &Identity,
                                                     const std::string &strFolder);
    /* The stored summary of the stream, checked; NULL with the reason. */
    static std::unique_ptr<VukoStreamSummary> Load(const VukoStreamIdentity &Identity,
                                                   const std::string &strFolder,
                                                   VukoPeaksLoad *pResult);

    const VukoStreamIdentity &Identity() const { return m_Identity; }
    int64_t Frames() const { return m_Identity.i64Frames; }
    int32_t Channels() const { return m_Identity.iChannels; }
    int64_t Level1Count() const { return m_n1; }
    int64_t MiddleCount() const { return m_nm; }
    int64_t Level2Count() const { return m_n2; }
    VukoPeakEntry *Level1(int32_t c) { return m_pLevel1 + c * m_n1; }
    VukoPeakEntry *Middle(int32_t c) { return m_pMiddle + c * m_nm; }
    VukoPeakEntry *Level2(int32_t c) { return m_pLevel2 + c * m_n2; }
    VukoPeakLevels Levels(int32_t c) const
    {
        return VukoPeakLevels{m_pLevel1 + c * m_n1, m_pMiddle + c * m_nm, m_pLevel2 + c * m_n2,
                              Frames()};
    }

    /* Frames from the start whose entries are complete: a multiple of
     * 65,536 or all of them. The builder publishes (after the level-1 and
     * level-2 entries below i64Frames are made; the middle entries are
     * made here from the level-1 ones), readers see the entries below it. */
    int64_t Built() const { return m_i64Built.load(std::memory_order_acquire); }
    void Publish(int64_t i64Frames);

    /* After the last Publish: checksums and header written, the file put
     * under its name. False when the file could not be completed (the
     * summary stays usable in memory). */
    bool Finish();
    /* Whether the middle entries of channel c's level-2 entry j may be
     * used (CheckSegment), or the level-1 entries of its middle entry m
     * (CheckGroup): checked against their checksum the first time, in
     * loaded summaries; always in one built here. */
    bool CheckSegment(int32_t c, int64_t j);
    bool CheckGroup(int32_t c, int64_t m);
    bool Corrupt() const { return m_bCorrupt.load(std::memory_order_relaxed); }
    /* The file under its final name ("" in memory or not finished). */
    const std::string &Path() const { return m_strPath; }
    int64_t MappedBytes() const { return (int64_t)m_cbMapped; }

private:
    VukoStreamSummary() = default;
    bool Map(int iFd, bool bWritable);
    void Layout();

    uint64_t SegmentChecksum(int32_t c, int64_t j);
    uint64_t GroupChecksum(int32_t c, int64_t m);

    VukoStreamIdentity m_Identity;
    int64_t m_n1 = 0, m_nm = 0, m_n2 = 0;
    uint8_t *m_pBase = nullptr;
    size_t m_cbMapped = 0;
    VukoPeakEntry *m_pLevel2 = nullptr;
    uint64_t *m_pSegmentSums = nullptr;
    VukoPeakEntry *m_pMiddle = nullptr;
    uint64_t *m_pGroupSums = nullptr;
    VukoPeakEntry *m_pLevel1 = nullptr;
    std::atomic<int64_t> m_i64Built{0};
    /* Loaded summaries: one bit per level-2 entry and per middle entry of
     * every channel, set once its finer entries were found good. */
    std::unique_ptr<std::atomic<uint64_t>[]> m_aSegmentsGood;
    std::unique_ptr<std::atomic<uint64_t>[]> m_aGroupsGood;
    std::atomic<bool> m_bCorrupt{false};
    std::string m_strTempPath;
    std::string m_strPath;
    std::string m_strFolder;
};

/* Bytes a summary of the stream takes (file and mapping). */
int64_t VukoPeaks_SummaryBytes(int32_t iChannels, int64_t i64Frames);

/* Deletes the least recently used summary files of strFolder until the
 * rest takes at most i64Limit bytes; strKeep is never deleted. */
void VukoPeaks_EvictFolder(const std::string &strFolder, int64_t i64Limit,
                           const std::string &strKeep);

#endif
