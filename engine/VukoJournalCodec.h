/* Little-endian fields of journal records: a writer that appends to a
 * byte string and a reader that refuses to run past its end. */
#ifndef VUKO_JOURNAL_CODEC_H
#define VUKO_JOURNAL_CODEC_H

#include <stdint.h>
#include <string.h>

#include <string>

#include "VukoSampleBlocks.h"

/* A block's form in its record: the width, with the bits between the top
 * of the held bits and the sample's top in the second byte (0 for the top
 * bytes, as records of earlier builds have it). */
inline int32_t VukoJournal_FormCode(VukoBlockForm Form)
{
    return Form.iBytesPerSample | (32 - 8 * Form.iBytesPerSample - Form.iShift) << 8;
}

inline VukoBlockForm VukoJournal_FormOfCode(int32_t iCode)
{
    const int32_t w = iCode & 0xff;
    return VukoBlockForm{w, 32 - 8 * w - (iCode >> 8)};
}

struct VukoJournalWriter {
    std::string strBytes;

    template <typename T> void Put(T v)
    {
        char ab[sizeof(T)];
        memcpy(ab, &v, sizeof(T));
        strBytes.append(ab, sizeof(T));
    }
    void PutText(const std::string &s)
    {
        Put<uint32_t>((uint32_t)s.size());
        strBytes.append(s);
    }
};

struct VukoJournalReader {
    const char *p;
    size_t n;
    bool bOk = true;

    VukoJournalReader(const char *pBytes, size_t cb) : p(pBytes), n(cb) {}
    template <typename T> T Get()
    {
        T v{};
        if (n < sizeof(T)) {
            bOk = false;
            n = 0;
            return v;
        }
        memcpy(&v, p, sizeof(T));
        p += sizeof(T);
        n -= sizeof(T);
        return v;
    }
    std::string GetText()
    {
        const uint32_t cb = Get<uint32_t>();
        if (!bOk || cb > n) {
            bOk = false;
            n = 0;
            return "";
        }
        std::string s(p, cb);
        p += cb;
        n -= cb;
        return s;
    }
};

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "journal fields are stored as they are");

#endif
