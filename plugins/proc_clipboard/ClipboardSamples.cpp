/*
 * Allocates, moves and releases sample buffers, taking those under 4 MiB from calloc and larger
 * ones from mmap. m_cbMapped remembers which it was, so that Free hands the memory back to the
 * right place.
 */
#include "ClipboardSamples.h"

#include <stdlib.h>
#include <sys/mman.h>

namespace {

/* Below this the heap serves; above it a mapping of its own. */
constexpr size_t kMappedBytes = size_t{4} << 20;

} // namespace

ClipboardSamples &ClipboardSamples::operator=(ClipboardSamples &&Other) noexcept
{
    if (this != &Other) {
        Free();
        m_pSamples = Other.m_pSamples;
        m_cbMapped = Other.m_cbMapped;
        // The source ends up empty, so its destructor does not release the buffer a second time.
        Other.m_pSamples = nullptr;
        Other.m_cbMapped = 0;
    }
    return *this;
}

bool ClipboardSamples::Allocate(int64_t i64Count)
{
    Free();
    // The division rules out a byte count that would wrap in the multiplication below.
    if (i64Count <= 0 || static_cast<uint64_t>(i64Count) > SIZE_MAX / sizeof(VukoSample))
        return false;
    const size_t cb = static_cast<size_t>(i64Count) * sizeof(VukoSample);
    if (cb < kMappedBytes) {
        m_pSamples = static_cast<VukoSample *>(calloc(static_cast<size_t>(i64Count), sizeof(VukoSample)));
        return m_pSamples != nullptr;
    }
    /* Anonymous mappings are zero-filled. */
    void *p = mmap(nullptr, cb, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return false;
    madvise(p, cb, MADV_HUGEPAGE); /* a hint: without huge pages all still works */
    m_pSamples = static_cast<VukoSample *>(p);
    m_cbMapped = cb;
    return true;
}

void ClipboardSamples::Free()
{
    if (m_cbMapped)
        munmap(m_pSamples, m_cbMapped);
    else
        free(m_pSamples);
    // Back to the empty state, which makes a repeated Free harmless.
    m_pSamples = nullptr;
    m_cbMapped = 0;
}
