/* Shared pieces of the fuzz targets. */
#ifndef VUKO_FUZZ_SUPPORT_H
#define VUKO_FUZZ_SUPPORT_H

#include <stddef.h>
#include <stdint.h>

#include <string>

/* A file in memory (memfd) with a path that every open() accepts, so that
 * the code under test reads the input through its own file calls without
 * a file system write per input. */
class MemoryFile {
public:
    explicit MemoryFile(const char *pchName);
    ~MemoryFile();
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;
    /* Replaces the contents. */
    void Set(const uint8_t *pbData, size_t cbData);
    const char *Path() const { return m_strPath.c_str(); }

private:
    int m_fd = -1;
    std::string m_strPath;
};

/* A path for pchName in a folder of this process (removed at exit), for
 * code that replaces files by name (the settings writers) where a memory
 * file's /proc link would not do. */
std::string FuzzFolderPath(const char *pchName);

/* Stops the target with a message on stderr (a finding, as a crash). */
[[noreturn]] void FuzzFail(const char *pchTarget, const char *pchWhat);

#endif
