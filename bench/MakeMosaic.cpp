// Makes a large test picture for the benchmark from one bundled image: the image repeated
// across and down, every other tile mirrored (across in odd columns, upside down in odd rows)
// so that the picture has no seams and no short period, cropped to the asked size.
//
//   tyx_mosaic TILE.(bmp|tif) WIDTH HEIGHT OUT.bmp

#include "image/GrayImage.h"
#include "platform/File.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

bool ParseSide(const char* text, long& side)
{
    char* end = nullptr;
    side = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && side >= 1 && side <= 65535;
}

}  // namespace

int main(int argc, char** argv)
{
    long width = 0, height = 0;
    if (argc != 5 || !ParseSide(argv[2], width) || !ParseSide(argv[3], height)) {
        std::fputs("usage: tyx_mosaic TILE.(bmp|tif) WIDTH HEIGHT OUT.bmp  (sides 1..65535)\n",
                   stderr);
        return 2;
    }
    try {
        CGrayImage tile;
        CFile in(argv[1], CFile::modeRead);
        if (!tile.ReadImage(in)) {
            std::fprintf(stderr, "tyx_mosaic: %s is not an 8-bit BMP or TIFF image\n", argv[1]);
            return 1;
        }
        const long tw = tile.m_nWidth, th = tile.m_nHeight;
        CGrayImage mosaic;
        mosaic.Allocate(static_cast<uint16_t>(width), static_cast<uint16_t>(height));
        for (long y = 0; y < height; ++y) {
            const long ty = (y / th) % 2 ? th - 1 - y % th : y % th;
            for (long x = 0; x < width; ++x) {
                const long tx = (x / tw) % 2 ? tw - 1 - x % tw : x % tw;
                mosaic.m_pPixels[y * width + x] = tile.m_pPixels[ty * tw + tx];
            }
        }
        CFile out(argv[4], CFile::modeCreate | CFile::modeWrite);
        mosaic.WriteBitmap(out);
    } catch (const CFileException& e) {
        std::fprintf(stderr, "tyx_mosaic: %s\n", e.ErrorText().c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tyx_mosaic: %s\n", e.what());
        return 1;
    }
    return 0;
}
