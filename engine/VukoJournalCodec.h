/* Little-endian fields of journal records: a writer that appends to a
 * byte string and a reader that refuses to run past its end. */
#ifndef VUKO_JOURNAL_CODEC_H
#define VUKO_JOURNAL_CODEC_H

#include <stdint.h>
#include <string.h>

#include <string>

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
