#include "SearchTestImages.h"

#include "codec/Random.h"
#include "image/GrayImage.h"

#include <random>

namespace searchtest {

namespace {

Image Blank(const std::string& name, uint16_t width, uint16_t height)
{
    Image image;
    image.name = name + "_" + std::to_string(width) + "x" + std::to_string(height);
    image.width = width;
    image.height = height;
    image.pixels.assign(static_cast<size_t>(width) * height, 0);
    return image;
}

}  // namespace

Image Uniform(uint16_t width, uint16_t height, uint8_t value)
{
    Image image = Blank("uniform" + std::to_string(value), width, height);
    image.pixels.assign(image.pixels.size(), value);
    return image;
}

Image Noise(uint16_t width, uint16_t height, uint32_t seed)
{
    Image image = Blank("noise", width, height);
    std::mt19937 random(seed);
    for (uint8_t& p : image.pixels)
        p = static_cast<uint8_t>(random() & 0xff);
    return image;
}

Image Gradient(uint16_t width, uint16_t height)
{
    Image image = Blank("gradient", width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.pixels[static_cast<size_t>(y) * width + x] =
                static_cast<uint8_t>((3 * x + 5 * y) % 256);
    return image;
}

Image TwoLevel(uint16_t width, uint16_t height, uint32_t seed)
{
    Image image = Blank("twolevel", width, height);
    std::mt19937 random(seed);
    for (int by = 0; by < height; by += 4)
        for (int bx = 0; bx < width; bx += 4) {
            const int low = static_cast<int>(random() % 200);
            const int high = random() % 3 == 0 ? low + 4 : static_cast<int>(random() % 256);
            const uint32_t pattern = random();
            for (int y = by; y < by + 4 && y < height; ++y)
                for (int x = bx; x < bx + 4 && x < width; ++x) {
                    const int bit = (y - by) * 4 + (x - bx);
                    image.pixels[static_cast<size_t>(y) * width + x] =
                        static_cast<uint8_t>(pattern >> bit & 1 ? high : low);
                }
        }
    return image;
}

Image ExactCopies()
{
    Image image = Blank("exact", 48, 16);
    auto m = [](int u, int v) { return (u + 3 * v) % 9; };
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 48; ++x) {
            const int block = (x - 16) / 8 + y / 8;
            image.pixels[static_cast<size_t>(y) * 48 + x] = static_cast<uint8_t>(
                x < 16 ? 15 * m(x / 2, y / 2) : 7 * m((x - 16) % 8, y % 8) + 2 * block + 4);
        }
    return image;
}

Image NegativeErrors()
{
    // A pattern for which the fit of the exact map gives an error of about -1.2e-10.
    static const char* kPattern =
        "3717506577477546770326772516741727477017770735537777537170775457";
    Image image = Blank("negative", 48, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 48; ++x) {
            const int domain = kPattern[(y / 2) * 8 + (x / 2) % 8] - '0';
            const int range = kPattern[(y % 8) * 8 + x % 8] - '0';
            image.pixels[static_cast<size_t>(y) * 48 + x] =
                static_cast<uint8_t>(x < 32 ? 31 * domain : 140 - 18 * range);
        }
    return image;
}

Image Load(const std::string& file)
{
    CGrayImage gray;
    CFile in(std::string(TYX_TEST_DATA) + "/" + file, CFile::modeRead);
    Image image;
    if (!gray.ReadImage(in))
        return image;
    image.name = file.substr(0, file.find('.'));
    image.width = gray.m_nWidth;
    image.height = gray.m_nHeight;
    image.pixels.assign(gray.m_pPixels,
                        gray.m_pPixels + static_cast<size_t>(gray.m_nWidth) * gray.m_nHeight);
    return image;
}

void Prefill(CFractalCode& code)
{
    const int32_t n = CFractalCode::RangeBlockCount(code.m_nWidth, code.m_nHeight);
    for (int32_t i = 0; i < n; ++i) {
        code.m_pContrast[i] = static_cast<int8_t>(i % 7 - 3);
        code.m_pBrightness[i] = static_cast<uint8_t>(i * 13);
        code.m_pIsometry[i] = static_cast<uint8_t>(i % 8);
        code.m_pDomainX[i] = static_cast<uint16_t>(i % 5);
        code.m_pDomainY[i] = static_cast<uint16_t>(i % 3);
    }
}

Outcome Encode(const Image& image, const RunSettings& s, bool reference, int threads)
{
    CFractalCode code;
    code.Allocate(image.width, image.height);
    Prefill(code);
    CFractalCodec codec;
    codec.m_options.bReference = reference;
    codec.m_options.nThreads = threads;
    codec.m_options.bSeeded = true;
    codec.m_options.nSeed = s.seed;
    codec.m_nImageError = -7;  // must stay when the run stops
    codec.m_bStop = s.stopFirst ? 1 : 0;
    SeedRandom(12345);  // so that the generator's state after the run is comparable
    Outcome o;
    const uint8_t* p = image.pixels.data();
    switch (s.method) {
    case search::Method::Full:
        o.returned = codec.EncodeFull(p, image.width, image.height, code.m_pContrast,
                                      code.m_pBrightness, code.m_pIsometry, code.m_pDomainX,
                                      code.m_pDomainY, s.contrastBits, s.brightnessBits);
        break;
    case search::Method::Fast:
        o.returned = codec.EncodeFast(p, image.width, image.height, code.m_pContrast,
                                      code.m_pBrightness, code.m_pIsometry, code.m_pDomainX,
                                      code.m_pDomainY, s.contrastBits, s.brightnessBits);
        break;
    case search::Method::MonteCarlo:
        o.returned = codec.EncodeMonteCarlo(
            p, image.width, image.height, code.m_pContrast, code.m_pBrightness, code.m_pIsometry,
            code.m_pDomainX, code.m_pDomainY, s.contrastBits, s.brightnessBits, s.percent);
        break;
    }
    o.nextRandom = NextRandom();
    o.imageError = codec.m_nImageError;
    o.progress = codec.m_nProgress;
    const size_t n = static_cast<size_t>(CFractalCode::RangeBlockCount(image.width, image.height));
    o.contrast.assign(code.m_pContrast, code.m_pContrast + n);
    o.brightness.assign(code.m_pBrightness, code.m_pBrightness + n);
    o.isometry.assign(code.m_pIsometry, code.m_pIsometry + n);
    o.domainX.assign(code.m_pDomainX, code.m_pDomainX + n);
    o.domainY.assign(code.m_pDomainY, code.m_pDomainY + n);
    return o;
}

const char* MethodName(search::Method method)
{
    switch (method) {
    case search::Method::Full:
        return "full";
    case search::Method::Fast:
        return "fast";
    default:
        return "mc";
    }
}

}  // namespace searchtest
