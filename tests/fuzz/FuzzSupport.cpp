/*
 * Gives fuzz targets input held in memory, one temporary folder per process and a common way to
 * fail; set-up errors abort too, so no run continues without its input.
 */
#include "FuzzSupport.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>

MemoryFile::MemoryFile(const char *pchName)
{
    m_fd = memfd_create(pchName, 0);
    if (m_fd < 0) {
        perror("memfd_create");
        abort();
    }
    m_strPath = "/proc/self/fd/" + std::to_string(m_fd);
}

MemoryFile::~MemoryFile()
{
    if (m_fd >= 0)
        close(m_fd);
}

void MemoryFile::Set(const uint8_t *pbData, size_t cbData)
{
    // Emptied first, or a 4-byte input after a 10-byte one would keep 6 old bytes.
    if (ftruncate(m_fd, 0) != 0)
        abort();
    size_t cbDone = 0;
    while (cbDone < cbData) {
        // A short write, say 3 of 10 bytes, resumes at offset 3.
        const ssize_t cb = pwrite(m_fd, pbData + cbDone, cbData - cbDone, (off_t)cbDone);
        if (cb <= 0)
            abort();
        cbDone += static_cast<size_t>(cb);
    }
}

void FuzzFail(const char *pchTarget, const char *pchWhat)
{
    fprintf(stderr, "%s: %s\n", pchTarget, pchWhat);
    abort();
}

std::string FuzzFolderPath(const char *pchName)
{
    static char achFolder[] = "/tmp/vuko-fuzz.XXXXXX";
    // Runs on the first call only; mkdtemp fills in the X's in place, so later calls share that
    // folder.
    static const bool bMade = [] {
        if (!mkdtemp(achFolder)) {
            perror("mkdtemp");
            abort();
        }
        atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(achFolder, ec);
        });
        return true;
    }();
    (void)bMade;
    return std::string(achFolder) + "/" + pchName;
}
