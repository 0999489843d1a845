/* Summary files: identity, layout, building into a mapping, loading with
 * checks, and the folder's bound. */
#include "VukoPeaksFile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

// Stores the peak summary of a stream in one mapped block, kept in a file whose name is hashed
// from the stream's identity. A build runs from Create through Publish, as frames become ready, to
// Finish, which adds the checksums and renames the temporary file to its final name; without a
// usable folder the block is plain memory. Load opens that name, compares the stored identity and
// checks the coarsest level at once, while finer entries are checked on first use by CheckSegment
// and CheckGroup. The checksums form a chain from the header down to level 1, so a part must be
// final before the part above it is summed.
constexpr char kMagic[8] = {'V', 'U', 'K', 'O', 'P', 'E', 'A', 'K'};
/* 2: the middle level and checksums per run of finer entries. Files of
 * another version are stale (rebuilt). */
constexpr uint32_t kVersion = 2;
constexpr size_t kHeaderBytes = 256;
constexpr char kSuffix[] = ".peaks";

// The fields up to achPlugin are compared as raw bytes by SameIdentity, so they must stay in one
// run without padding between them. They fill bytes 0 to 207, the body checksum 208 to 215 and the
// header checksum 216 to 223. A change of this layout needs a new kVersion.
struct FileHeader {
    char achMagic[8];
    uint32_t uVersion;
    uint32_t uHeaderBytes;
    uint64_t uDevice;
    uint64_t uInode;
    int64_t i64Size;
    int64_t i64MtimeNs;
    int32_t iFrequency;
    int32_t iBits;
    int32_t iIsSigned;
    int32_t iChannels;
    int64_t i64Frames;
    uint64_t uSettingsHash;
    char achPlugin[128];
    uint64_t uBodyChecksum;   /* level-2 entries and their checksums */
    uint64_t uHeaderChecksum; /* the bytes before this field */
    uint8_t abPad[256 - 224];
};
static_assert(sizeof(FileHeader) == kHeaderBytes, "fixed header");
static_assert(offsetof(FileHeader, uHeaderChecksum) == 216, "header checksum place");

/* 64-bit words for one bit per item. */
size_t BitWords(int64_t i64Items)
{
    // Rounds up: 64 items need one word, 65 need two.
    return (size_t)((i64Items + 63) / 64);
}

/* Bit i of pBits is set the first time fnGood finds its entries good; a
 * bad run marks the summary corrupt (and is looked at again if asked). */
template <class Good>
bool CheckOnce(std::atomic<uint64_t> *pBits, int64_t i, std::atomic<bool> &bCorrupt, Good fnGood)
{
    // Item 70 is bit 6 of word 1. Two threads may both miss the bit and run fnGood, which only
    // costs time, as both then set the same bit.
    const uint64_t uBit = 1ull << (i % 64);
    std::atomic<uint64_t> &Word = pBits[i / 64];
    if (Word.load(std::memory_order_acquire) & uBit)
        return true;
    // A failure sets no bit, so the next call for this item runs the test again instead of
    // remembering the bad result.
    if (!fnGood()) {
        bCorrupt.store(true, std::memory_order_relaxed);
        return false;
    }
    Word.fetch_or(uBit, std::memory_order_acq_rel);
    return true;
}

uint64_t Mix(uint64_t h)
{
    // Each step can be undone (a shift-xor, or a multiplication by an odd number modulo 2^64), so
    // different inputs keep different results. Zero stays zero.
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

void FillHeader(const VukoStreamIdentity &Id, FileHeader *pHeader)
{
    // Clearing first matters because headers are compared and summed as bytes: the unused tail of
    // achPlugin must be equal in both. It also supplies the terminator when strncpy cuts a name at
    // 127 characters. Both checksum fields are left zero for Finish to set.
    memset(pHeader, 0, sizeof(*pHeader));
    memcpy(pHeader->achMagic, kMagic, sizeof(kMagic));
    pHeader->uVersion = kVersion;
    pHeader->uHeaderBytes = kHeaderBytes;
    pHeader->uDevice = Id.uDevice;
    pHeader->uInode = Id.uInode;
    pHeader->i64Size = Id.i64Size;
    pHeader->i64MtimeNs = Id.i64MtimeNs;
    pHeader->iFrequency = Id.iFrequency;
    pHeader->iBits = Id.iBits;
    pHeader->iIsSigned = Id.iIsSigned;
    pHeader->iChannels = Id.iChannels;
    pHeader->i64Frames = Id.i64Frames;
    pHeader->uSettingsHash = Id.uSettingsHash;
    strncpy(pHeader->achPlugin, Id.strPlugin.c_str(), sizeof(pHeader->achPlugin) - 1);
}

uint64_t HeaderChecksum(const FileHeader &Header)
{
    return VukoPeaks_Checksum(&Header, offsetof(FileHeader, uHeaderChecksum), 0x48454144);
}

bool SameIdentity(const FileHeader &a, const FileHeader &b)
{
    // Magic and version lie in the compared range too, so a file of another version counts as a
    // different identity.
    return memcmp(&a, &b, offsetof(FileHeader, uBodyChecksum)) == 0;
}

} // namespace

uint64_t VukoPeaks_Checksum(const void *pData, size_t cbData, uint64_t uSeed)
{
    /* Fletcher-style sums over 64-bit words in eight lanes (the compiler
     * vectorises them): a word's value and its place both count, so a
     * changed, lost or moved word changes the result. */
    const uint8_t *p = static_cast<const uint8_t *>(pData);
    constexpr int kLanes = 8;
    uint64_t a[kLanes], b[kLanes];
    for (int l = 0; l < kLanes; l++) {
        a[l] = uSeed + (uint64_t)l;
        b[l] = 0;
    }
    size_t i = 0;
    // Takes 64 bytes a round: 100 bytes give one round and leave 36 for the byte loop below.
    // memcpy lets p have any alignment.
    for (; i + 8 * kLanes <= cbData; i += 8 * kLanes) {
        uint64_t w[kLanes];
        memcpy(w, p + i, sizeof(w));
        for (int l = 0; l < kLanes; l++) {
            a[l] += w[l];
            // Adding the running sum again weights a word by the rounds that follow it, so
            // swapping two different words of a lane changes b although a stays the same.
            b[l] += a[l];
        }
    }
    // The length enters the result, so data that differs only in trailing zero bytes does not rely
    // on the sums alone.
    uint64_t r = Mix(cbData ^ uSeed);
    for (int l = 0; l < kLanes; l++)
        r = Mix(r ^ a[l]) + Mix(b[l] + (uint64_t)l);
    for (; i < cbData; i++)
        r = (r ^ p[i]) * 0x100000001B3ull;
    return Mix(r);
}

bool VukoPeaks_IdentifyStream(const char *pchFileName, const char *pchPlugin,
                              const VukoOpenHandle *pHandle, int64_t i64Frames,
                              VukoStreamIdentity *pIdentity)
{
    struct stat st;
    // stat follows symbolic links, so a link and its target share one identity. On failure
    // *pIdentity is left untouched.
    if (!pchFileName || !*pchFileName || !pHandle || !pIdentity || stat(pchFileName, &st) != 0 ||
        !S_ISREG(st.st_mode))
        return false;
    VukoStreamIdentity Id;
    Id.uDevice = (uint64_t)st.st_dev;
    Id.uInode = (uint64_t)st.st_ino;
    Id.i64Size = (int64_t)st.st_size;
    Id.i64MtimeNs = (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
    Id.strPlugin = pchPlugin ? pchPlugin : "";
    Id.iFrequency = pHandle->iFrequency;
    Id.iBits = pHandle->iBits;
    Id.iIsSigned = pHandle->iIsSigned;
    Id.iChannels = pHandle->iChannels;
    Id.i64Frames = i64Frames;
    const VukoKeyList *pKeys = pHandle->pFormatKeys;
    // The key list is hashed as one run of iTotalSize bytes, so the same settings in another order
    // give another hash and thus another summary.
    Id.uSettingsHash = pKeys && pKeys->iTotalSize > 0
                           ? VukoPeaks_Checksum(pKeys, (size_t)pKeys->iTotalSize, 0x4B455953)
                           : 0;
    *pIdentity = Id;
    return true;
}

std::string VukoPeaks_SummaryFileName(const VukoStreamIdentity &Id)
{
    // Size, modification time and frame count are left out on purpose of the name: an edited file
    // maps to the same name, Load finds the old summary stale, and the rebuilt one replaces it
    // instead of piling up beside it.
    uint64_t h = Mix(Id.uDevice * 0x9E3779B97F4A7C15ull ^ Id.uInode);
    h = Mix(h ^ VukoPeaks_Checksum(Id.strPlugin.data(), Id.strPlugin.size(), 0x504C5547));
    h = Mix(h ^ Id.uSettingsHash);
    // The casts to uint32_t keep a negative value from spreading its sign into the upper half,
    // which holds the other number.
    h = Mix(h ^ ((uint64_t)(uint32_t)Id.iFrequency << 32 | (uint32_t)Id.iChannels));
    h = Mix(h ^ ((uint64_t)(uint32_t)Id.iBits << 32 | (uint32_t)Id.iIsSigned));
    char ach[32];
    snprintf(ach, sizeof ach, "%016llx", (unsigned long long)h);
    return std::string(ach) + kSuffix;
}

int64_t VukoPeaks_SummaryBytes(int32_t iChannels, int64_t i64Frames)
{
    const int64_t n1 = VukoPeaks_Level1Count(i64Frames), nm = VukoPeaks_MiddleCount(i64Frames);
    const int64_t n2 = VukoPeaks_Level2Count(i64Frames);
    constexpr int64_t e = (int64_t)sizeof(VukoPeakEntry);
    // Must agree with Layout, which places the same parts. Level 2 and the middle level carry 8
    // bytes of checksum per entry; level 1 has none of its own, as it is covered by the sums of
    // the middle level.
    return (int64_t)kHeaderBytes + (int64_t)iChannels * (n2 * (e + 8) + nm * (e + 8) + n1 * e);
}

VukoStreamSummary::~VukoStreamSummary()
{
    if (m_pBase)
        munmap(m_pBase, m_cbMapped);
    // The path is still set only when the file was not renamed to its final name, so an abandoned
    // build leaves no temporary file behind.
    if (!m_strTempPath.empty())
        unlink(m_strTempPath.c_str());
}

void VukoStreamSummary::Layout()
{
    // Each array holds all of channel 0, then channel 1 and so on: with 3 level-2 entries per
    // channel, entry 2 of channel 1 has index 1 * 3 + 2 = 5. Level 2 and its sums are adjacent so
    // that one checksum can cover both.
    const int64_t C = m_Identity.iChannels;
    m_n1 = VukoPeaks_Level1Count(m_Identity.i64Frames);
    m_nm = VukoPeaks_MiddleCount(m_Identity.i64Frames);
    m_n2 = VukoPeaks_Level2Count(m_Identity.i64Frames);
    m_pLevel2 = reinterpret_cast<VukoPeakEntry *>(m_pBase + kHeaderBytes);
    m_pSegmentSums = reinterpret_cast<uint64_t *>(m_pLevel2 + C * m_n2);
    m_pMiddle = reinterpret_cast<VukoPeakEntry *>(m_pSegmentSums + C * m_n2);
    m_pGroupSums = reinterpret_cast<uint64_t *>(m_pMiddle + C * m_nm);
    m_pLevel1 = reinterpret_cast<VukoPeakEntry *>(m_pGroupSums + C * m_nm);
}

bool VukoStreamSummary::Map(int iFd, bool bWritable)
{
    // A build maps the file shared so that its writes reach the file; a loaded file is mapped
    // read-only. Without a descriptor the memory is anonymous and writable whatever bWritable
    // says. m_cbMapped and m_Identity must be set before the call, since Layout uses them.
    void *p = iFd >= 0 ? mmap(nullptr, m_cbMapped, bWritable ? PROT_READ | PROT_WRITE : PROT_READ,
                              bWritable ? MAP_SHARED : MAP_PRIVATE, iFd, 0)
                       : mmap(nullptr, m_cbMapped, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return false;
    m_pBase = static_cast<uint8_t *>(p);
    Layout();
    return true;
}

std::unique_ptr<VukoStreamSummary> VukoStreamSummary::Create(const VukoStreamIdentity &Identity,
                                                             const std::string &strFolder)
{
    if (Identity.i64Frames <= 0 || Identity.iChannels <= 0)
        return nullptr;
    std::unique_ptr<VukoStreamSummary> p(new (std::nothrow) VukoStreamSummary);
    if (!p)
        return nullptr;
    p->m_Identity = Identity;
    p->m_strFolder = strFolder;
    p->m_cbMapped = (size_t)VukoPeaks_SummaryBytes(Identity.iChannels, Identity.i64Frames);
    int iFd = -1;
    if (!strFolder.empty()) {
        // The temporary file lies in the same folder so that the rename in Finish stays within one
        // file system. Its name ends in random characters rather than the suffix, so
        // VukoPeaks_EvictFolder passes over it.
        std::string strTemp = strFolder + "/" + VukoPeaks_SummaryFileName(Identity) + ".XXXXXX";
        std::vector<char> achTemp(strTemp.begin(), strTemp.end());
        achTemp.push_back('\0');
        iFd = mkstemp(achTemp.data());
        if (iFd >= 0) {
            p->m_strTempPath = achTemp.data();
            // The file gets its full size before mapping, because touching mapped pages beyond the
            // end of a file raises SIGBUS.
            if (ftruncate(iFd, (off_t)p->m_cbMapped) != 0) {
                close(iFd);
                iFd = -1;
                unlink(p->m_strTempPath.c_str());
                p->m_strTempPath.clear();
            }
        }
    }
    bool bMapped = p->Map(iFd, true);
    // The mapping stays valid after the close. The number in iFd is used below only to tell that a
    // file was tried.
    if (iFd >= 0)
        close(iFd);
    // When the file cannot be mapped, the build goes on in memory, and Finish then returns false.
    if (!bMapped && iFd >= 0) {
        unlink(p->m_strTempPath.c_str());
        p->m_strTempPath.clear();
        bMapped = p->Map(-1, true);
    }
    if (!bMapped)
        return nullptr;
    return p;
}

void VukoStreamSummary::Publish(int64_t i64Frames)
{
    // Rounds down, so a middle entry that was only partly covered by the last call is computed
    // again: if two and a half entries were built, work restarts at entry 2. Level-1 entries up to
    // i64Frames must be written before the call, and calls must not overlap, since the count is
    // read here and stored at the end.
    const int64_t m0 = Built() / VUKO_PEAKS_MIDDLE_FRAMES;
    const int64_t m1 = VukoPeaks_MiddleCount(i64Frames);
    for (int32_t c = 0; c < m_Identity.iChannels && m1 > m0; c++)
        VukoPeaks_SummariseMiddle(Level1(c), Frames(), m0, m1 - m0, Middle(c) + m0);
    // Stored last with release order, so a reader that acquires the new count also sees the
    // entries it covers.
    m_i64Built.store(i64Frames, std::memory_order_release);
}

/* Level-1 entries of middle entry m of channel c. */
uint64_t VukoStreamSummary::GroupChecksum(int32_t c, int64_t m)
{
    const int64_t k0 = m * VUKO_PEAKS_MIDDLE_FAN_OUT;
    // The last group may be short: with fan-out F and 2F + 3 level-1 entries, group 2 covers just
    // 3. The index m serves as seed, so equal entries at another index give another sum.
    const int64_t k1 = std::min(k0 + VUKO_PEAKS_MIDDLE_FAN_OUT, m_n1);
    return VukoPeaks_Checksum(Level1(c) + k0, (size_t)(k1 - k0) * sizeof(VukoPeakEntry),
                              (uint64_t)m);
}

/* Middle entries of level-2 entry j of channel c and their groups'
 * checksums. */
uint64_t VukoStreamSummary::SegmentChecksum(int32_t c, int64_t j)
{
    const int64_t m0 = j * VUKO_PEAKS_MIDDLE_FAN_OUT;
    const int64_t m1 = std::min(m0 + VUKO_PEAKS_MIDDLE_FAN_OUT, m_nm);
    const uint64_t uEntries = VukoPeaks_Checksum(
        Middle(c) + m0, (size_t)(m1 - m0) * sizeof(VukoPeakEntry), (uint64_t)j);
    // The first sum seeds the second, so one value covers both the entries and the group
    // checksums.
    return VukoPeaks_Checksum(m_pGroupSums + c * m_nm + m0, (size_t)(m1 - m0) * 8, uEntries);
}

bool VukoStreamSummary::Finish()
{
    const int32_t C = m_Identity.iChannels;
    for (int32_t c = 0; c < C; c++) {
        // Group sums come first because the segment sums below include them, and the body checksum
        // in turn includes the segment sums. Level 2 must be complete by now, as it is summed but
        // not computed here.
        for (int64_t m = 0; m < m_nm; m++)
            m_pGroupSums[c * m_nm + m] = GroupChecksum(c, m);
        for (int64_t j = 0; j < m_n2; j++)
            m_pSegmentSums[c * m_n2 + j] = SegmentChecksum(c, j);
    }
    FileHeader Header;
    FillHeader(m_Identity, &Header);
    Header.uBodyChecksum =
        VukoPeaks_Checksum(m_pLevel2, (size_t)C * m_n2 * (sizeof(VukoPeakEntry) + 8), 0x424F4459);
    // Computed after uBodyChecksum is set, since that field is among the bytes it covers.
    Header.uHeaderChecksum = HeaderChecksum(Header);
    memcpy(m_pBase, &Header, sizeof(Header));
    // False means only that no file was stored; the entries in memory remain usable.
    if (m_strTempPath.empty())
        return false;
    const std::string strFinal = m_strFolder + "/" + VukoPeaks_SummaryFileName(m_Identity);
    // Load looks only for the final name, so it cannot meet a half-built file. If the rename
    // fails, the temporary path stays set and the destructor deletes the file.
    if (rename(m_strTempPath.c_str(), strFinal.c_str()) != 0)
        return false;
    m_strTempPath.clear();
    m_strPath = strFinal;
    return true;
}

std::unique_ptr<VukoStreamSummary> VukoStreamSummary::Load(const VukoStreamIdentity &Identity,
                                                           const std::string &strFolder,
                                                           VukoPeaksLoad *pResult)
{
    VukoPeaksLoad Dummy;
    VukoPeaksLoad &Result = pResult ? *pResult : Dummy;
    // Also the result when the file exists but cannot be opened, or when memory or the mapping
    // fails further down.
    Result = VukoPeaksLoad::Missing;
    if (strFolder.empty() || Identity.i64Frames <= 0 || Identity.iChannels <= 0)
        return nullptr;
    const std::string strPath = strFolder + "/" + VukoPeaks_SummaryFileName(Identity);
    const int iFd = open(strPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (iFd < 0)
        return nullptr;
    std::unique_ptr<VukoStreamSummary> p;
    struct stat st;
    FileHeader Header, Expected;
    FillHeader(Identity, &Expected);
    const int64_t i64Bytes = VukoPeaks_SummaryBytes(Identity.iChannels, Identity.i64Frames);
    if (fstat(iFd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < (off_t)kHeaderBytes ||
        pread(iFd, &Header, sizeof(Header), 0) != (ssize_t)sizeof(Header)) {
        Result = VukoPeaksLoad::Truncated;
    } else if (memcmp(Header.achMagic, kMagic, sizeof(kMagic)) != 0 ||
               Header.uHeaderChecksum != HeaderChecksum(Header)) {
        // Tested before the identity, so that a damaged header is not taken for a stale one.
        Result = VukoPeaksLoad::Corrupt;
    } else if (!SameIdentity(Header, Expected)) {
        Result = VukoPeaksLoad::Stale;
    } else if (st.st_size != (off_t)i64Bytes) {
        // The expected size follows from this identity's channels and frames, so it means
        // something only once the identity matches. It also guarantees that the whole mapping is
        // backed by the file.
        Result = VukoPeaksLoad::Truncated;
    } else {
        p.reset(new (std::nothrow) VukoStreamSummary);
        if (p) {
            p->m_Identity = Identity;
            p->m_strFolder = strFolder;
            p->m_cbMapped = (size_t)i64Bytes;
            if (!p->Map(iFd, false)) {
                p.reset();
            } else {
                const int64_t C = Identity.iChannels;
                // Reads only level 2 and the segment sums, which keeps loading cheap for long
                // streams.
                const uint64_t uBody = VukoPeaks_Checksum(
                    p->m_pLevel2, (size_t)C * p->m_n2 * (sizeof(VukoPeakEntry) + 8), 0x424F4459);
                // One bit per entry over all channels, zeroed by the trailing parentheses: nothing
                // counts as checked yet.
                p->m_aSegmentsGood.reset(new (std::nothrow) std::atomic<uint64_t>[BitWords(C * p->m_n2)]());
                p->m_aGroupsGood.reset(new (std::nothrow) std::atomic<uint64_t>[BitWords(C * p->m_nm)]());
                if (uBody != Header.uBodyChecksum) {
                    Result = VukoPeaksLoad::Corrupt;
                    p.reset();
                } else if (!p->m_aSegmentsGood || !p->m_aGroupsGood) {
                    // Without the bitmaps CheckSegment and CheckGroup would take the summary for
                    // one built here and skip their tests, so it is dropped instead.
                    p.reset();
                } else {
                    p->m_strPath = strPath;
                    p->m_i64Built.store(Identity.i64Frames, std::memory_order_release);
                    Result = VukoPeaksLoad::Loaded;
                    /* Recently used: the folder's bound deletes the oldest. */
                    futimens(iFd, nullptr);
                }
            }
        }
    }
    close(iFd);
    return p;
}

bool VukoStreamSummary::CheckSegment(int32_t c, int64_t j)
{
    if (!m_aSegmentsGood)
        return true; /* built here */
    // The stored sum can be relied on because Load has already verified it as part of the body
    // checksum.
    return CheckOnce(m_aSegmentsGood.get(), c * m_n2 + j, m_bCorrupt, [&] {
        return SegmentChecksum(c, j) == m_pSegmentSums[c * m_n2 + j];
    });
}

bool VukoStreamSummary::CheckGroup(int32_t c, int64_t m)
{
    if (!m_aGroupsGood)
        return true;
    /* The group's checksum is good once its segment is. */
    return CheckOnce(m_aGroupsGood.get(), c * m_nm + m, m_bCorrupt, [&] {
        // The segment test runs first because it covers the stored group sum used in the second
        // test. With fan-out F, group F + 1 belongs to segment 1.
        return CheckSegment(c, m / VUKO_PEAKS_MIDDLE_FAN_OUT) &&
               GroupChecksum(c, m) == m_pGroupSums[c * m_nm + m];
    });
}

void VukoPeaks_EvictFolder(const std::string &strFolder, int64_t i64Limit,
                           const std::string &strKeep)
{
    DIR *pDir = strFolder.empty() ? nullptr : opendir(strFolder.c_str());
    if (!pDir)
        return;
    struct Item {
        std::string strPath;
        int64_t i64Bytes;
        int64_t i64UsedNs;
    };
    std::vector<Item> Items;
    int64_t i64Total = 0;
    const size_t cbSuffix = sizeof(kSuffix) - 1;
    while (struct dirent *pEntry = readdir(pDir)) {
        const std::string strName = pEntry->d_name;
        if (strName.size() <= cbSuffix ||
            strName.compare(strName.size() - cbSuffix, cbSuffix, kSuffix) != 0)
            continue;
        const std::string strPath = strFolder + "/" + strName;
        struct stat st;
        if (lstat(strPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        i64Total += (int64_t)st.st_size;
        // The kept file counts towards the total but is not a candidate. The comparison is by
        // text, so strKeep must be spelled as folder, slash and name.
        if (strPath != strKeep)
            Items.push_back({strPath, (int64_t)st.st_size,
                             (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec});
    }
    closedir(pDir);
    std::sort(Items.begin(), Items.end(),
              [](const Item &a, const Item &b) { return a.i64UsedNs < b.i64UsedNs; });
    for (const Item &It : Items) {
        // With a limit of 100, a kept file of 50 and others of 60 (oldest) and 30, the total is
        // 140; deleting the 60 leaves 80 and the loop ends. A file that cannot be deleted stays in
        // the total, so the next oldest is tried.
        if (i64Total <= i64Limit)
            break;
        if (unlink(It.strPath.c_str()) == 0)
            i64Total -= It.i64Bytes;
    }
}
