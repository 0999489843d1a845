/* Vorbis headers read field by field with every bound checked, so that a
 * stream whose setup libvorbis would accept but not survive (a codebook of
 * dimension 0 behind a residue divides by zero, a vector lookup on a book
 * without values reads nothing) is refused before the decoder is made.
 * The checks are those of the Vorbis I format plus the limits libvorbis
 * itself relies on. */
#include "VukoVorbisSetup.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vukommio {
namespace {

/* Bits least significant first, as Vorbis packs them. */
class BitReader {
public:
    // The reader keeps only the pointer, so the packet must stay in place while it is used. The
    // size is counted in 64-bit bits.
    BitReader(const uint8_t *pb, size_t cb) : m_pb(pb), m_cBits((uint64_t)cb * 8) {}

    /* Up to 32 bits; false at the end of the packet. */
    bool Read(int iBits, uint32_t &v)
    {
        // The whole field is checked before a bit is taken, so a failed read moves nothing and
        // leaves v as it was. A width of 0 succeeds even at the end of the packet and gives 0;
        // floor points, channel couplings and mode numbers can have that width.
        if (m_iPos + (uint64_t)iBits > m_cBits)
            return false;
        v = 0;
        // The first bit read lands in bit 0 of v. From the byte 0x05, Read(1) gives 1 and a
        // following Read(2) gives 2, which is bits 1 and 2 of the byte.
        for (int i = 0; i < iBits; i++, m_iPos++)
            v |= (uint32_t)((m_pb[m_iPos >> 3] >> (m_iPos & 7)) & 1) << i;
        return true;
    }
    bool Skip(uint64_t cBits)
    {
        // m_iPos never passes m_cBits, so this subtraction cannot wrap, while adding a large cBits
        // to the position could.
        if (cBits > m_cBits - m_iPos)
            return false;
        m_iPos += cBits;
        return true;
    }

private:
    const uint8_t *m_pb;
    uint64_t m_cBits;
    uint64_t m_iPos = 0;
};

// The number of bits needed to write v: 0 for 0, 1 for 1, 3 for 7 and 4 for 8. Fields that hold a
// number from 0 to n are read with ILog(n) bits.
int ILog(uint32_t v)
{
    int n = 0;
    while (v) {
        n++;
        v >>= 1;
    }
    return n;
}

// What later sections need to know of a book. Its codeword lengths and values are checked or
// skipped while reading and not kept.
struct Codebook {
    uint32_t uDimensions = 0;
    uint32_t uEntries = 0;
    uint32_t uLookupType = 0;
};

/* The reader of one setup header; each step returns false with the reason. */
class SetupReader {
public:
    SetupReader(const uint8_t *pb, size_t cb, int iChannels, std::string &strProblem)
        : m_Bits(pb, cb), m_iChannels(iChannels), m_strProblem(strProblem)
    {
    }

    // The sections must be read in stream order, and the later ones check their numbers against
    // the books and counts the earlier ones left in the members. The first failure ends the chain,
    // so its reason is the one reported. Nothing resets those members, so a reader serves for one
    // header.
    bool Read(std::vector<bool> &aModeLong)
    {
        return Codebooks() && TimeTransforms() && Floors() && Residues() && Mappings() &&
               Modes(aModeLong) && Framing();
    }

private:
    // Returning false lets callers write "return Fail(...)" or put it behind "||" as the last
    // operand.
    bool Fail(const char *pchWhat)
    {
        m_strProblem = pchWhat;
        return false;
    }
    bool Get(int iBits, uint32_t &v, const char *pchWhat = "the setup header ends too early")
    {
        return m_Bits.Read(iBits, v) || Fail(pchWhat);
    }
    // After success uBook can index m_aBooks directly. This holds only once Codebooks has
    // finished, since the list is still growing until then.
    bool Book(uint32_t &uBook)
    {
        return Get(8, uBook) &&
               (uBook < m_aBooks.size() || Fail("a codebook number is out of range"));
    }

    bool Codebooks()
    {
        uint32_t uCount;
        if (!Get(8, uCount))
            return false;
        // Counts in this header are mostly stored less one, hence the "<=": 0 means one book and
        // 255 means 256.
        for (uint32_t i = 0; i <= uCount; i++)
            if (!OneCodebook())
                return false;
        return true;
    }

    bool OneCodebook()
    {
        uint32_t uSync;
        Codebook Book;
        if (!Get(24, uSync) || !Get(16, Book.uDimensions) || !Get(24, Book.uEntries))
            return false;
        // With the low bits read first, this value matches the packet bytes 0x42, 0x43, 0x56 in
        // that order.
        if (uSync != 0x564342)
            return Fail("a codebook has no sync pattern");
        // A dimension of 0 would make every v fit in Lookup1Values, whose upward search would then
        // not end, and would let any classbook pass the test in OneResidue.
        if (Book.uDimensions == 0 || Book.uEntries == 0)
            return Fail("a codebook has no dimensions or no entries");
        /* libvorbis's own bound on the lookup table */
        if (ILog(Book.uDimensions) + ILog(Book.uEntries) > 24)
            return Fail("a codebook is too large");
        if (!CodewordLengths(Book.uEntries))
            return false;
        if (!Get(4, Book.uLookupType))
            return false;
        if (Book.uLookupType > 2)
            return Fail("a codebook has an unknown lookup type");
        if (Book.uLookupType != 0 && !LookupValues(Book))
            return false;
        // The position in m_aBooks is the number by which the rest of the header names the book,
        // so books are added in stream order.
        m_aBooks.push_back(Book);
        return true;
    }

    /* The lengths must make a Huffman tree that is neither over- nor
     * under-full (a single used entry is the exception). */
    bool CodewordLengths(uint32_t uEntries)
    {
        uint32_t uOrdered;
        if (!Get(1, uOrdered))
            return false;
        // A full tree adds up to exactly 2^32: lengths 1, 2 and 2 give 2^31 + 2^30 + 2^30.
        uint64_t u64Kraft = 0; /* sum of 2^(32 - length) */
        uint32_t uUsed = 0;
        // uLength must be from 1 to 32, or the shift is out of range. The counts add up to no more
        // than uEntries, which the size bound keeps below 2^23, so the sum fits in 64 bits.
        auto Take = [&](uint32_t uLength, uint32_t uCount) {
            u64Kraft += (uint64_t)uCount << (32 - uLength);
            uUsed += uCount;
        };
        if (!uOrdered) {
            uint32_t uSparse;
            if (!Get(1, uSparse))
                return false;
            // In a sparse book an unused entry has a 0 flag and no length field. Without the
            // sparse bit uFlag stays 1 and every entry has a length.
            for (uint32_t i = 0; i < uEntries; i++) {
                uint32_t uFlag = 1, uLength;
                if (uSparse && !Get(1, uFlag))
                    return false;
                if (!uFlag)
                    continue;
                if (!Get(5, uLength))
                    return false;
                Take(uLength + 1, 1);
            }
        } else {
            uint32_t uLength;
            if (!Get(5, uLength))
                return false;
            uLength++;
            // An ordered book gives, for each length in rising order, how many entries have it.
            // With 5 entries starting at length 2, a 3-bit field may say 3, then a 2-bit field for
            // the 2 left says 2: 3 * 2^30 + 2 * 2^29 = 2^32, a full tree. A count of 0 just moves
            // on to the next length.
            for (uint32_t uEntry = 0; uEntry < uEntries; uLength++) {
                uint32_t uNumber;
                if (!Get(ILog(uEntries - uEntry), uNumber))
                    return false;
                // The field can hold more than is left: 3 bits for 5 remaining entries go up to 7.
                if (uNumber > uEntries - uEntry)
                    return Fail("a codebook assigns more lengths than it has entries");
                // This must come before Take, whose shift would wrap for a length of 33. It also
                // ends a run of zero counts.
                if (uLength > 32)
                    return Fail("a codeword is longer than 32 bits");
                Take(uLength, uNumber);
                uEntry += uNumber;
            }
        }
        if (u64Kraft > ((uint64_t)1 << 32))
            return Fail("a codebook's Huffman tree is over-full");
        // A single used entry of length 1 fills only half the tree, which is why the test starts
        // at two.
        if (uUsed > 1 && u64Kraft < ((uint64_t)1 << 32))
            return Fail("a codebook's Huffman tree is incomplete");
        return true;
    }

    /* The greatest v with v^dimensions <= entries: a floating-point guess
     * corrected with integers (a loop from 1 would take millions of steps
     * for a one-dimensional book). */
    static uint64_t Lookup1Values(uint32_t uEntries, uint32_t uDimensions)
    {
        auto Fits = [&](uint64_t v) {
            uint64_t p = 1;
            for (uint32_t i = 0; i < uDimensions; i++)
                if (__builtin_mul_overflow(p, v, &p) || p > uEntries)
                    return false;
            return true;
        };
        // For 81 entries and 4 dimensions the root may come out just under 3 and be floored to 2.
        // The upward loop then corrects it to 3, since 3^4 = 81 fits and 4^4 = 256 does not.
        uint64_t v = (uint64_t)std::floor(std::pow((double)uEntries, 1.0 / uDimensions));
        if (v < 1)
            v = 1;
        // This ends at 1 at the latest, because 1 to any power fits a book with at least one
        // entry.
        while (v > 1 && !Fits(v))
            v--;
        while (Fits(v + 1))
            v++;
        return v;
    }

    bool LookupValues(const Codebook &Book)
    {
        uint32_t uMin, uDelta, uValueBits, uSequence;
        if (!Get(32, uMin) || !Get(32, uDelta) || !Get(4, uValueBits) || !Get(1, uSequence))
            return false;
        // Type 1 stores one list of values shared by all dimensions, type 2 a value for each
        // dimension of each entry: 3 against 324 for 81 entries of 4 dimensions. The size bound in
        // OneCodebook keeps the product below 2^24, so the bit count below cannot overflow.
        uint64_t u64Values = Book.uLookupType == 1
                                 ? Lookup1Values(Book.uEntries, Book.uDimensions)
                                 : (uint64_t)Book.uEntries * Book.uDimensions;
        // The width is stored less one, giving 1 to 16 bits a value. The values themselves are not
        // looked at, only that the packet holds them.
        return m_Bits.Skip(u64Values * (uValueBits + 1)) ||
               Fail("the setup header ends inside a codebook's values");
    }

    bool TimeTransforms()
    {
        uint32_t uCount, uType;
        if (!Get(6, uCount))
            return false;
        for (uint32_t i = 0; i <= uCount; i++) {
            if (!Get(16, uType))
                return false;
            if (uType != 0)
                return Fail("a time transform is not of type 0");
        }
        return true;
    }

    bool Floors()
    {
        uint32_t uCount, uType;
        if (!Get(6, uCount))
            return false;
        m_cFloors = uCount + 1;
        for (uint32_t i = 0; i <= uCount; i++) {
            if (!Get(16, uType))
                return false;
            // Fail returns false, so the last branch records its reason and makes the condition
            // true.
            if (uType == 0 ? !Floor0() : uType == 1 ? !Floor1() : !Fail("a floor of unknown type"))
                return false;
        }
        return true;
    }

    bool Floor0()
    {
        uint32_t uOrder, uRate, uBarkMapSize, uAmplitudeBits, uAmplitudeOffset, uBooks;
        if (!Get(8, uOrder) || !Get(16, uRate) || !Get(16, uBarkMapSize) ||
            !Get(6, uAmplitudeBits) || !Get(8, uAmplitudeOffset) || !Get(4, uBooks))
            return false;
        if (uOrder < 1 || uRate < 1 || uBarkMapSize < 1)
            return Fail("a floor of type 0 has an order, rate or bark map of 0");
        if (uAmplitudeBits < 1 || uAmplitudeBits > 31)
            return Fail("a floor of type 0 has an impossible amplitude width");
        for (uint32_t i = 0; i <= uBooks; i++) {
            uint32_t uBook;
            if (!Book(uBook))
                return false;
            if (m_aBooks[uBook].uLookupType == 0)
                return Fail("a floor of type 0 uses a codebook without values");
        }
        return true;
    }

    bool Floor1()
    {
        uint32_t uPartitions;
        if (!Get(5, uPartitions))
            return false;
        // No partitions at all is allowed: there are then no classes, and only the two implied end
        // points remain.
        std::vector<uint32_t> aPartitionClass(uPartitions);
        int iClasses = 0;
        for (uint32_t &uClass : aPartitionClass) {
            if (!Get(4, uClass))
                return false;
            // The stream describes every class from 0 to the highest one named, including those no
            // partition uses, so all of them have to be read.
            iClasses = std::max(iClasses, (int)uClass + 1);
        }
        std::vector<uint32_t> aClassDimensions(iClasses);
        for (int c = 0; c < iClasses; c++) {
            uint32_t uDimensions, uSubclasses, uBook;
            if (!Get(3, uDimensions) || !Get(2, uSubclasses))
                return false;
            aClassDimensions[c] = uDimensions + 1;
            // uSubclasses is a power of two exponent, so 0 to 3 give 1, 2, 4 or 8 books below. The
            // master book is in the stream only when it is not 0.
            if (uSubclasses && !Book(uBook))
                return false;
            for (uint32_t j = 0; j < (1u << uSubclasses); j++) {
                if (!Get(8, uBook))
                    return false;
                // Stored here is the book number plus one, with 0 for no book. With 10 books, 10
                // names the last one and 11 is refused.
                if (uBook > 0 && uBook - 1 >= m_aBooks.size())
                    return Fail("a floor of type 1 names a missing codebook");
            }
        }
        uint32_t uMultiplier, uRangeBits;
        if (!Get(2, uMultiplier) || !Get(4, uRangeBits))
            return false;
        // The two end points are implied, not stored. A stored point has uRangeBits bits, so it
        // can collide with 0 or another stored point but not with the upper end.
        std::vector<uint32_t> aX = {0, 1u << uRangeBits};
        for (uint32_t uClass : aPartitionClass) {
            for (uint32_t k = 0; k < aClassDimensions[uClass]; k++) {
                uint32_t uX;
                if (!Get((int)uRangeBits, uX))
                    return false;
                aX.push_back(uX);
            }
            if (aX.size() > 65)
                return Fail("a floor of type 1 has more than 65 points");
        }
        // Sorting brings equal points together. The list serves only this test, so its stream
        // order may be lost.
        std::sort(aX.begin(), aX.end());
        if (std::adjacent_find(aX.begin(), aX.end()) != aX.end())
            return Fail("a floor of type 1 has two points at one place");
        return true;
    }

    bool Residues()
    {
        uint32_t uCount;
        if (!Get(6, uCount))
            return false;
        m_cResidues = uCount + 1;
        for (uint32_t i = 0; i <= uCount; i++)
            if (!OneResidue())
                return false;
        return true;
    }

    bool OneResidue()
    {
        uint32_t uType, uBegin, uEnd, uPartitionSize, uClassifications, uClassBook;
        if (!Get(16, uType) || !Get(24, uBegin) || !Get(24, uEnd) || !Get(24, uPartitionSize) ||
            !Get(6, uClassifications) || !Book(uClassBook))
            return false;
        if (uType > 2)
            return Fail("a residue of unknown type");
        uClassifications++;
        /* the classbook's values index the classifications */
        const Codebook &Class = m_aBooks[uClassBook];
        // One codeword of the classbook stands for a classification in each dimension, so
        // classifications^dimensions may not exceed the entries: 4 classifications in 2 dimensions
        // need 16. Stopping at the first excess keeps the product small.
        uint64_t u64Partitions = 1;
        for (uint32_t i = 0; i < Class.uDimensions; i++) {
            u64Partitions *= uClassifications;
            if (u64Partitions > Class.uEntries)
                return Fail("a residue's classbook cannot hold its classifications");
        }
        // All cascades come before the first book number in the stream, so they are collected here
        // and walked in a second loop.
        std::vector<uint32_t> aCascade(uClassifications);
        for (uint32_t &uCascade : aCascade) {
            uint32_t uLow, uFlag, uHigh = 0;
            if (!Get(3, uLow) || !Get(1, uFlag) || (uFlag && !Get(5, uHigh)))
                return false;
            // Each of the 8 bits stands for one pass. A low part of 5 and a high part of 2 give
            // 21, binary 10101, so books follow for passes 0, 2 and 4 only.
            uCascade = uHigh << 3 | uLow;
        }
        for (uint32_t uCascade : aCascade)
            for (int j = 0; j < 8; j++) {
                if (!(uCascade & (1u << j)))
                    continue;
                uint32_t uBook;
                if (!Book(uBook))
                    return false;
                if (m_aBooks[uBook].uLookupType == 0)
                    return Fail("a residue uses a codebook without values");
            }
        return true;
    }

    bool Mappings()
    {
        uint32_t uCount;
        if (!Get(6, uCount))
            return false;
        m_cMappings = uCount + 1;
        for (uint32_t i = 0; i <= uCount; i++)
            if (!OneMapping())
                return false;
        return true;
    }

    bool OneMapping()
    {
        uint32_t uType, uFlag, uSubmaps = 1, uSteps = 0, uReserved;
        if (!Get(16, uType))
            return false;
        if (uType != 0)
            return Fail("a mapping of unknown type");
        // Without the flag there is one submap and no field. With it the field holds the count
        // less one.
        if (!Get(1, uFlag) || (uFlag && !Get(4, uSubmaps)))
            return false;
        if (uFlag)
            uSubmaps++;
        if (!Get(1, uFlag))
            return false;
        if (uFlag) {
            if (!Get(8, uSteps))
                return false;
            // Six channels take ILog(5) = 3 bits, which can also hold 6 and 7, hence the range
            // test below. For one channel the width is 0 and both numbers read as 0, so a coupling
            // in a mono stream is refused. m_iChannels must be at least 1, or the subtraction
            // wraps.
            const int iBits = ILog((uint32_t)m_iChannels - 1);
            for (uint32_t i = 0; i <= uSteps; i++) {
                uint32_t uMagnitude, uAngle;
                if (!Get(iBits, uMagnitude) || !Get(iBits, uAngle))
                    return false;
                if (uMagnitude == uAngle || uMagnitude >= (uint32_t)m_iChannels ||
                    uAngle >= (uint32_t)m_iChannels)
                    return Fail("a channel coupling names an impossible channel");
            }
        }
        if (!Get(2, uReserved))
            return false;
        if (uReserved != 0)
            return Fail("a mapping's reserved field is not 0");
        // With one submap the stream has no channel assignments, and reading them would shift
        // everything after.
        if (uSubmaps > 1)
            for (int c = 0; c < m_iChannels; c++) {
                uint32_t uMux;
                if (!Get(4, uMux))
                    return false;
                if (uMux >= uSubmaps)
                    return Fail("a channel names a missing submap");
            }
        // uTime is read only to get past it; the other two are checked against the counts left by
        // Floors and Residues.
        for (uint32_t i = 0; i < uSubmaps; i++) {
            uint32_t uTime, uFloor, uResidue;
            if (!Get(8, uTime) || !Get(8, uFloor) || !Get(8, uResidue))
                return false;
            if (uFloor >= m_cFloors || uResidue >= m_cResidues)
                return Fail("a mapping names a missing floor or residue");
        }
        return true;
    }

    // On success aModeLong has 1 to 64 elements, indexed by mode number, true for the long block.
    // After a failure it may be partly filled and means nothing.
    bool Modes(std::vector<bool> &aModeLong)
    {
        uint32_t uCount;
        if (!Get(6, uCount))
            return false;
        aModeLong.clear();
        for (uint32_t i = 0; i <= uCount; i++) {
            uint32_t uBlockFlag, uWindow, uTransform, uMapping;
            if (!Get(1, uBlockFlag) || !Get(16, uWindow) || !Get(16, uTransform) ||
                !Get(8, uMapping))
                return false;
            if (uWindow != 0 || uTransform != 0)
                return Fail("a mode has an unknown window or transform");
            if (uMapping >= m_cMappings)
                return Fail("a mode names a missing mapping");
            aModeLong.push_back(uBlockFlag != 0);
        }
        return true;
    }

    bool Framing()
    {
        uint32_t uFraming;
        // Fail replaces the reason set by Get, so a missing bit and a 0 bit are reported alike.
        return (Get(1, uFraming) && uFraming == 1) || Fail("the setup header has no framing bit");
    }

    BitReader m_Bits;
    int m_iChannels;
    std::string &m_strProblem;
    // Complete once Codebooks returns, so references into it stay valid in the later sections.
    std::vector<Codebook> m_aBooks;
    uint32_t m_cFloors = 0, m_cResidues = 0, m_cMappings = 0;
};

// The size test comes first and guards the reads. The types asked for are 1, 3 and 5, for the
// identification, comment and setup headers.
bool HasSignature(const uint8_t *pb, size_t cb, uint8_t bType)
{
    return cb >= 7 && pb[0] == bType && memcmp(pb + 1, "vorbis", 6) == 0;
}

uint32_t Le32(const uint8_t *p)
{
    // Only the top byte needs the cast: shifted as an int, a value of 0x80 or more would reach the
    // sign bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
}

} // namespace

bool ReadVorbisIdentification(const uint8_t *pb, size_t cb, VorbisIdentification &Ident,
                              std::string &strProblem)
{
    if (!HasSignature(pb, cb, 1) || cb < 30) {
        strProblem = "the identification header is damaged";
        return false;
    }
    // Both block sizes are exponents of two in one byte: 0xB8 gives 8 and 11, so blocks of 256 and
    // 2048 samples.
    const int iShort = pb[28] & 15, iLong = pb[28] >> 4;
    // Together the three exponent tests hold both sizes between 64 and 8192. Ident is written only
    // after all tests pass.
    if (Le32(pb + 7) != 0 || pb[11] == 0 || Le32(pb + 12) == 0 || (pb[29] & 1) == 0 ||
        iShort < 6 || iLong > 13 || iShort > iLong) {
        strProblem = "the identification header gives an impossible version, channel count, "
                     "sample rate or block size";
        return false;
    }
    Ident.iChannels = pb[11];
    Ident.i64Rate = Le32(pb + 12);
    Ident.iShortBlock = 1 << iShort;
    Ident.iLongBlock = 1 << iLong;
    return true;
}

bool CheckVorbisComments(const uint8_t *pb, size_t cb, std::string &strProblem)
{
    // Set in advance so that each early return carries the reason, and cleared on success.
    strProblem = "the comment header is damaged";
    if (!HasSignature(pb, cb, 3))
        return false;
    size_t pos = 7;
    auto Skip = [&]() {
        // pos never passes cb, so the differences cannot wrap. A length is compared with what is
        // left rather than added first.
        if (cb - pos < 4)
            return false;
        uint32_t uLength = Le32(pb + pos);
        pos += 4;
        if (uLength > cb - pos)
            return false;
        pos += uLength;
        return true;
    };
    // The first string is the vendor's; the number of comments follows it.
    if (!Skip() || cb - pos < 4)
        return false;
    uint32_t uCount = Le32(pb + pos);
    pos += 4;
    // A huge count cannot run long, as each comment takes at least 4 bytes and the first one
    // missing ends the loop.
    for (uint32_t i = 0; i < uCount; i++)
        if (!Skip())
            return false;
    strProblem.clear();
    return true;
}

bool ReadVorbisSetup(const uint8_t *pb, size_t cb, int iChannels, std::vector<bool> &aModeLong,
                     std::string &strProblem)
{
    if (!HasSignature(pb, cb, 5)) {
        strProblem = "the setup header is missing";
        return false;
    }
    // The bit fields start right after the 7 signature bytes.
    return SetupReader(pb + 7, cb - 7, iChannels, strProblem).Read(aModeLong);
}

// Gives 0 for a packet that is empty, is not audio or names no existing mode, and the caller in
// the page walk then leaves it out of the sample count.
int VorbisPacketBlockSize(const uint8_t *pb, size_t cb, const VorbisIdentification &Ident,
                          const std::vector<bool> &aModeLong)
{
    BitReader Bits(pb, cb);
    uint32_t uType, uMode;
    // The empty test must come first, as size() - 1 would wrap. Three modes take ILog(2) = 2 bits,
    // which can also hold 3, hence the last test; a single mode takes no bits and reads as 0.
    if (aModeLong.empty() || !Bits.Read(1, uType) || uType != 0 ||
        !Bits.Read(ILog((uint32_t)aModeLong.size() - 1), uMode) || uMode >= aModeLong.size())
        return 0;
    return aModeLong[uMode] ? Ident.iLongBlock : Ident.iShortBlock;
}

} // namespace vukommio
