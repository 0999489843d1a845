/* The samples of a clipboard element, zero-filled when allocated. Large
 * buffers are mapped by the plugin itself and ask for transparent huge
 * pages, so that filling hours of samples takes a few thousand page
 * faults instead of hundreds of thousands. */
#ifndef CLIPBOARD_SAMPLES_H
#define CLIPBOARD_SAMPLES_H

#include <stddef.h>
#include <stdint.h>

#include "VukoRecords.h"

class ClipboardSamples {
public:
    ClipboardSamples() = default;
    ~ClipboardSamples() { Free(); }
    ClipboardSamples(ClipboardSamples &&Other) noexcept { *this = static_cast<ClipboardSamples &&>(Other); }
    ClipboardSamples &operator=(ClipboardSamples &&Other) noexcept;
    ClipboardSamples(const ClipboardSamples &) = delete;
    ClipboardSamples &operator=(const ClipboardSamples &) = delete;

    /* i64Count zeroed samples in place of the former ones; false (and no
     * samples) when they cannot be had. */
    bool Allocate(int64_t i64Count);
    void Free();
    VukoSample *get() const { return m_pSamples; }

private:
    VukoSample *m_pSamples = nullptr;
    size_t m_cbMapped = 0; /* 0: from calloc */
};

#endif
