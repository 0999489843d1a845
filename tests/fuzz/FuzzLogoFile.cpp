/* The VukoLogo.dat reader: any bytes as the animation file. An accepted
 * frame table must describe frames that lie inside the file; each frame is
 * then read and decoded as the animation does, without a crash. */
#include <stdint.h>
#include <stdio.h>

#include <vector>

#include <QImage>

#include "FuzzSupport.h"
#include "VukoLogo.h"
#include "VukoMemory.h"

namespace {

constexpr const char *kTarget = "fuzz_logo_file";
constexpr int64_t kFrameTableOffset = 20;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    VukoMemory_Initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    static MemoryFile File("VukoLogo.dat");
    File.Set(pbData, cbData);
    FILE *pFile = fopen(File.Path(), "rb");
    if (!pFile)
        FuzzFail(kTarget, "the input file could not be opened");
    std::vector<int32_t> aiSizes;
    if (VukoLogo_ReadFrameTable(pFile, &aiSizes)) {
        int64_t i64End = kFrameTableOffset + 4 * static_cast<int64_t>(aiSizes.size());
        for (int32_t iSize : aiSizes) {
            if (iSize <= 0)
                FuzzFail(kTarget, "an accepted frame has no bytes");
            i64End += iSize;
        }
        if (aiSizes.empty() || i64End > static_cast<int64_t>(cbData))
            FuzzFail(kTarget, "an accepted frame table reaches past the file");
        std::vector<uint8_t> abFrame;
        for (int32_t iSize : aiSizes) {
            abFrame.resize(static_cast<size_t>(iSize));
            if (fread(abFrame.data(), 1, abFrame.size(), pFile) != abFrame.size())
                FuzzFail(kTarget, "an accepted frame could not be read");
            (void)DecodeBMPImage(abFrame.data(), iSize);
        }
    }
    fclose(pFile);
    return 0;
}
