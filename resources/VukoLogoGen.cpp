/* Makes the program's logo files at build time:
 *   VukoLogo.bmp  the static logo of the About dialog (and the window icon)
 *   VukoLogo.dat  the animation: a 16-byte header, the frame count, the
 *                 frame sizes and the frames (little-endian 32-bit numbers),
 *                 each frame a complete BMP file
 *   vuko.xpm      the desktop icon (48 x 48): the initial over a wave
 * Every picture is an OS/2 1.x bitmap (12-byte core header) with 8 bits per
 * pixel and a 6 x 6 x 6 colour cube as palette.
 *
 * Usage: vuko-logogen OUTPUT_DIRECTORY */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

constexpr int kWidth = 120;
constexpr int kHeight = 64;
constexpr int kFrames = 30;
constexpr double kPi = 3.14159265358979323846;

struct Rgb {
    double r, g, b;
};

void Put16(std::vector<uint8_t> &ab, uint32_t v)
{
    ab.push_back(static_cast<uint8_t>(v));
    ab.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t> &ab, uint32_t v)
{
    Put16(ab, v & 0xffff);
    Put16(ab, v >> 16);
}

/* The nearest cube colour, with a 4 x 4 ordered dither so that the
 * gradients keep their shape in six levels. */
uint8_t CubeIndex(Rgb c, int x, int y)
{
    static const int aiBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    const double flDither = (aiBayer[y & 3][x & 3] + 0.5) / 16.0 - 0.5;
    auto Level = [flDither](double v) {
        int i = static_cast<int>(floor(v * 5.0 + 0.5 + flDither));
        return i < 0 ? 0 : i > 5 ? 5 : i;
    };
    return static_cast<uint8_t>(Level(c.r) * 36 + Level(c.g) * 6 + Level(c.b));
}

/* 5 x 7 glyphs of the name, top row first. */
const char *const kGlyphs[4][7] = {
    {"X...X", "X...X", "X...X", "X...X", ".X.X.", ".X.X.", "..X.."},
    {"X...X", "X...X", "X...X", "X...X", "X...X", "X...X", ".XXX."},
    {"X...X", "X..X.", "X.X..", "XX...", "X.X..", "X..X.", "X...X"},
    {".XXX.", "X...X", "X...X", "X...X", "X...X", "X...X", ".XXX."},
};

bool InName(int x, int y)
{
    constexpr int kScale = 3, kGap = 2;
    constexpr int kNameWidth = 4 * 5 * kScale + 3 * kGap * kScale;
    const int x0 = (kWidth - kNameWidth) / 2, y0 = 8;
    if (y < y0 || y >= y0 + 7 * kScale || x < x0 || x >= x0 + kNameWidth)
        return false;
    const int gx = (x - x0) / kScale, gy = (y - y0) / kScale;
    const int iGlyph = gx / (5 + kGap), iColumn = gx % (5 + kGap);
    return iColumn < 5 && kGlyphs[iGlyph][gy][iColumn] == 'X';
}

/* The picture at animation phase t (0 <= t < 1); y counts from the top. */
Rgb Pixel(int x, int y, double t)
{
    const double fy = static_cast<double>(y) / kHeight;
    Rgb c{0.05, 0.08 + 0.12 * fy, 0.25 + 0.35 * fy};
    if (InName(x, y)) {
        const double glow = 0.5 + 0.5 * sin(2 * kPi * (t + x / 60.0));
        return {1.0, 0.75 + 0.25 * glow, 0.3 * glow};
    }
    /* Two waves that travel across the lower half, one period per loop. */
    const double phase = 2 * kPi * (x / 40.0 - t);
    const double yWave1 = 44 + 9 * sin(phase) * sin(kPi * x / kWidth);
    const double yWave2 = 44 + 5 * sin(2 * phase + kPi / 3) * sin(kPi * x / kWidth);
    if (fabs(y - yWave1) < 1.2)
        c = {0.3, 1.0, 0.6};
    else if (fabs(y - yWave2) < 0.8)
        c = {0.6, 0.8, 1.0};
    else if (y == 44)
        c = {0.2, 0.3, 0.5};
    return c;
}

std::vector<uint8_t> MakeBitmap(double t)
{
    const int iRowBytes = (kWidth + 3) / 4 * 4;
    const uint32_t ulPaletteBytes = 256 * 3;
    const uint32_t ulPixelOffset = 14 + 12 + ulPaletteBytes;
    const uint32_t ulFileSize = ulPixelOffset + static_cast<uint32_t>(iRowBytes * kHeight);
    std::vector<uint8_t> ab;
    ab.push_back('B');
    ab.push_back('M');
    Put32(ab, ulFileSize);
    Put32(ab, 0);
    Put32(ab, ulPixelOffset);
    Put32(ab, 12);
    Put16(ab, kWidth);
    Put16(ab, kHeight);
    Put16(ab, 1);
    Put16(ab, 8);
    for (int i = 0; i < 256; i++) {
        const int r = i / 36 % 6, g = i / 6 % 6, b = i % 6;
        const bool bCube = i < 216;
        ab.push_back(static_cast<uint8_t>(bCube ? b * 51 : 0));
        ab.push_back(static_cast<uint8_t>(bCube ? g * 51 : 0));
        ab.push_back(static_cast<uint8_t>(bCube ? r * 51 : 0));
    }
    /* Bottom row first. */
    for (int y = kHeight - 1; y >= 0; y--) {
        for (int x = 0; x < kWidth; x++)
            ab.push_back(CubeIndex(Pixel(x, y, t), x, y));
        for (int x = kWidth; x < iRowBytes; x++)
            ab.push_back(0);
    }
    return ab;
}

/* The icon's picture: a large "V" over one wave. */
Rgb IconPixel(int x, int y)
{
    constexpr int kScale = 4;
    const double fy = y / 48.0;
    const int gx = (x - 14) / kScale, gy = (y - 2) / kScale;
    if (x >= 14 && y >= 2 && gx < 5 && gy < 7 && kGlyphs[0][gy][gx] == 'X')
        return {1.0, 0.8, 0.2};
    const double yWave = 38 + 6 * sin(2 * kPi * x / 24.0);
    if (fabs(y - yWave) < 1.5)
        return {0.3, 1.0, 0.6};
    return {0.05, 0.08 + 0.12 * fy, 0.25 + 0.35 * fy};
}

/* The icon in the logo's colour cube; two characters per pixel name the
 * colour. */
std::string MakeIcon(void)
{
    constexpr int kIcon = 48;
    static const char achDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    auto Symbol = [](int i) { return std::string{achDigits[i / 36], achDigits[i % 36]}; };
    std::string strIcon = "/* XPM */\nstatic char *vuko[] = {\n\"48 48 216 2\",\n";
    char achLine[64];
    for (int i = 0; i < 216; i++) {
        snprintf(achLine, sizeof(achLine), "\"%s c #%02X%02X%02X\",\n", Symbol(i).c_str(),
                 i / 36 * 51, i / 6 % 6 * 51, i % 6 * 51);
        strIcon += achLine;
    }
    for (int y = 0; y < kIcon; y++) {
        strIcon += '"';
        for (int x = 0; x < kIcon; x++)
            strIcon += Symbol(CubeIndex(IconPixel(x, y), x, y));
        strIcon += y + 1 < kIcon ? "\",\n" : "\"\n};\n";
    }
    return strIcon;
}

bool WriteFile(const std::string &strPath, const std::vector<uint8_t> &ab)
{
    FILE *pFile = fopen(strPath.c_str(), "wb");
    if (!pFile)
        return false;
    const bool bOk = fwrite(ab.data(), 1, ab.size(), pFile) == ab.size();
    return fclose(pFile) == 0 && bOk;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        fprintf(stderr, "Usage: %s OUTPUT_DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::string strDir = argv[1];

    std::vector<std::vector<uint8_t>> aFrames;
    for (int i = 0; i < kFrames; i++)
        aFrames.push_back(MakeBitmap(static_cast<double>(i) / kFrames));
    std::vector<uint8_t> abAnimation;
    const char achHeader[17] = "VukoLogo frames\x1a";
    abAnimation.insert(abAnimation.end(), achHeader, achHeader + 16);
    Put32(abAnimation, kFrames);
    for (const auto &abFrame : aFrames)
        Put32(abAnimation, static_cast<uint32_t>(abFrame.size()));
    for (const auto &abFrame : aFrames)
        abAnimation.insert(abAnimation.end(), abFrame.begin(), abFrame.end());

    const std::string strIcon = MakeIcon();
    if (!WriteFile(strDir + "/VukoLogo.bmp", aFrames[0]) ||
        !WriteFile(strDir + "/VukoLogo.dat", abAnimation) ||
        !WriteFile(strDir + "/vuko.xpm", std::vector<uint8_t>(strIcon.begin(), strIcon.end()))) {
        fprintf(stderr, "%s: could not write into %s\n", argv[0], strDir.c_str());
        return 1;
    }
    return 0;
}
