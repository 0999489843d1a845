/* Runs a fuzz target over saved inputs without libFuzzer (the regular and
 * sanitizer builds): each argument is an input file or a directory of
 * them; a missing directory is skipped, arguments starting with "-" are
 * libFuzzer options and ignored. Fails when there was nothing to run, so
 * that a lost corpus shows. */
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData);
extern "C" int LLVMFuzzerInitialize(int *piArgc, char ***papchArgv) __attribute__((weak));

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> Inputs(int argc, char **argv)
{
    std::vector<fs::path> aInputs;
    for (int i = 1; i < argc; i++) {
        if (argv[i][0] == '-')
            continue;
        std::error_code ec;
        const fs::path path(argv[i]);
        if (fs::is_directory(path, ec)) {
            std::vector<fs::path> aFiles;
            for (const auto &entry : fs::directory_iterator(path, ec))
                if (entry.is_regular_file(ec))
                    aFiles.push_back(entry.path());
            std::sort(aFiles.begin(), aFiles.end());
            aInputs.insert(aInputs.end(), aFiles.begin(), aFiles.end());
        } else if (fs::is_regular_file(path, ec)) {
            aInputs.push_back(path);
        }
    }
    return aInputs;
}

} // namespace

int main(int argc, char **argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    const std::vector<fs::path> aInputs = Inputs(argc, argv);
    for (const fs::path &path : aInputs) {
        fprintf(stderr, "Running %s\n", path.c_str());
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> abData(std::istreambuf_iterator<char>(in), {});
        /* libFuzzer never passes NULL, not even for an empty input. */
        static const uint8_t bEmpty = 0;
        LLVMFuzzerTestOneInput(abData.empty() ? &bEmpty : abData.data(), abData.size());
    }
    fprintf(stderr, "Replayed %zu inputs\n", aInputs.size());
    return aInputs.empty() ? 1 : 0;
}
