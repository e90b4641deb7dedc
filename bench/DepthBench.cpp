// The adaptive code on 16-bit pictures at 8, 10 and 12 bits a sample: the PSNR on 16-bit values
// of the decoded picture at a few rates, beside the PSNR of the source's exact rounding to 8
// bits (the most any 8-bit code can reach).
//   tyx_depth_bench [--threads N] [--bpp B,B,...] [--size WxH] [--photo GREY.bmp]...
// (--photo: grey 8-bit photographs as 16 bits, v * 257, in place of the made pictures).
// The pictures are made here, smooth ones such as a camera gives of a sky: a colour sky (a
// vertical gradient with a glow; chroma 4:2:0 and 4:4:4) and a grey diagonal gradient with a
// soft bump, each also with a little noise (+nS: normal, sigma S of an 8-bit level, in each
// channel). Columns: d8 the 8-bit code of the source's rounding to 8 bits, d10 and
// d12 the wide code; bpp the file's (d10/d12: the planes and the container's own bytes); own
// the encoder's figure (grey PSNR, colour the 6:1:1 PSNR of YCbCr) on the depth's samples.

#include "codec/CodeFormat.h"
#include "codec/adaptive/AdaptiveWide.h"
#include "image/GrayImage.h"
#include "platform/File.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Picture {
    std::string name;
    int channels;
    EncodeRequest::Chroma chroma;
    int width, height;
    std::vector<uint16_t> samples;  // 16 bits, interleaved
};

// A reproducible normal deviate (Box-Muller on a 64-bit LCG).
class Noise {
public:
    double Next()
    {
        const double u = Uniform(), v = Uniform();
        return std::sqrt(-2 * std::log(u)) * std::cos(6.283185307179586 * v);
    }

private:
    double Uniform()
    {
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (static_cast<double>(m_state >> 11) + 0.5) / 9007199254740992.0;
    }
    uint64_t m_state = 12345;
};

std::string Noisy(double sigma)
{
    char text[16] = "";
    if (sigma > 0)
        std::snprintf(text, sizeof text, "+n%.1f", sigma);
    return text;
}

uint16_t Sample(double v)
{
    return static_cast<uint16_t>(std::lround(std::fmin(std::fmax(v, 0.0), 1.0) * 65535));
}

Picture Sky(int w, int h, double sigma, EncodeRequest::Chroma chroma)
{
    const bool full = chroma == EncodeRequest::Chroma::Full;
    Picture p{"sky" + Noisy(sigma) + (full ? " 444" : " 420"), 3, chroma, w, h, {}};
    p.samples.resize(size_t(w) * h * 3);
    Noise noise;
    const double top[3] = {0.20, 0.38, 0.72}, horizon[3] = {0.70, 0.80, 0.90};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double t = std::pow(double(y) / (h - 1), 1.4);
            const double dx = (x - 0.7 * w) / w, dy = (y - 0.9 * h) / h;
            const double glow = 0.18 * std::exp(-(dx * dx + dy * dy) * 6);
            for (int k = 0; k < 3; ++k) {
                const double v = top[k] + (horizon[k] - top[k]) * t + glow * (k == 2 ? 0.3 : 1);
                p.samples[(size_t(y) * w + x) * 3 + k] = Sample(v + sigma / 255 * noise.Next());
            }
        }
    return p;
}

Picture Gradient(int w, int h, double sigma)
{
    Picture p{"gradient" + Noisy(sigma), 1, EncodeRequest::Chroma::Half, w, h, {}};
    p.samples.resize(size_t(w) * h);
    Noise noise;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double dx = (x - 0.35 * w) / w, dy = (y - 0.4 * h) / h;
            const double v =
                0.15 + 0.6 * (x + y) / double(w + h) + 0.12 * std::exp(-(dx * dx + dy * dy) * 10);
            p.samples[size_t(y) * w + x] = Sample(v + sigma / 255 * noise.Next());
        }
    return p;
}

// 16-bit samples from samples of `depth` bits, and back.
double ToSixteen(int v, int depth)
{
    return std::round(v * 65535.0 / ((1 << depth) - 1));
}
uint16_t FromSixteen(uint16_t v, int depth)
{
    return static_cast<uint16_t>(std::lround(v * (((1 << depth) - 1) / 65535.0)));
}

double Psnr16(const std::vector<uint16_t>& source, const std::vector<double>& decoded)
{
    double sum = 0;
    for (size_t i = 0; i < source.size(); ++i) {
        const double d = decoded[i] - source[i];
        sum += d * d;
    }
    const double mse = sum / double(source.size());
    return mse > 0 ? 10 * std::log10(65535.0 * 65535.0 / mse) : 99;
}

// The 8-bit code of the picture's rounding, decoded and scaled back to 16 bits; its bytes in
// *bytes.
std::vector<double> Code8(const Picture& p, EncodeRequest request, CRunContext& run, size_t* bytes)
{
    std::vector<double> out(p.samples.size());
    EncodeResult result;
    if (p.channels == 1) {
        CGrayImage grey;
        grey.Allocate(uint16_t(p.width), uint16_t(p.height));
        for (size_t i = 0; i < p.samples.size(); ++i)
            grey.m_pPixels[i] = static_cast<uint8_t>(FromSixteen(p.samples[i], 8));
        result = EncodeImage(grey, request, run);
    } else {
        CColorImage colour(uint16_t(p.width), uint16_t(p.height));
        for (size_t i = 0; i < p.samples.size(); ++i)
            colour.Pixels()[i] = static_cast<uint8_t>(FromSixteen(p.samples[i], 8));
        result = EncodeImage(colour, request, run);
    }
    *bytes = result.bytes.size();
    std::unique_ptr<CCodeDecoder> decoder = result.code->StartDecode(1);
    for (int k = 0; k < result.code->DefaultPasses(); ++k)
        decoder->Pass();
    const uint8_t* pixels =
        p.channels == 1 ? decoder->Picture().m_pPixels : decoder->ColorPicture()->Pixels();
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = ToSixteen(pixels[i], 8);
    return out;
}

std::vector<double> CodeWide(const Picture& p, int depth, const EncodeRequest& request,
                             CRunContext& run, size_t* bytes, double* figurePsnr)
{
    std::vector<uint16_t> source(p.samples.size());
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = FromSixteen(p.samples[i], depth);
    EncodeFigures figures;
    std::unique_ptr<CCode> code =
        adaptive::EncodeWide(source.data(), uint32_t(p.width), uint32_t(p.height), p.channels,
                             depth, request, run, figures);
    *bytes = figures.fileBytes;
    *figurePsnr = figures.measuredPsnr;
    std::vector<uint16_t> decoded;
    uint32_t w = 0, h = 0;
    adaptive::DecodeWide(*code, depth, 1, -1, decoded, w, h);
    std::vector<double> out(p.samples.size());
    const size_t coded = decoded.size() / (size_t(w) * h);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = ToSixteen(decoded[coded == size_t(p.channels) ? i : i / 3], depth);
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    CRunContext run;
    std::vector<double> rates = {1, 2, 3};
    int width = 384, height = 256;
    std::vector<std::string> photos;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--threads") && i + 1 < argc) {
            run.m_nThreads = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--bpp") && i + 1 < argc) {
            rates.clear();
            std::stringstream list(argv[++i]);
            std::string item;
            while (std::getline(list, item, ','))
                rates.push_back(std::atof(item.c_str()));
        } else if (!std::strcmp(argv[i], "--photo") && i + 1 < argc) {
            photos.push_back(argv[++i]);
        } else if (!std::strcmp(argv[i], "--size") && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width < 8 || height < 8)
                return 2;
        } else {
            std::fprintf(
                stderr,
                "usage: %s [--threads N] [--bpp B,B,...] [--size WxH] [--photo GREY.bmp]...\n",
                argv[0]);
            return 2;
        }
    }
    const auto half = EncodeRequest::Chroma::Half, full = EncodeRequest::Chroma::Full;
    std::vector<Picture> pictures;
    for (const std::string& path : photos) {
        // A grey 8-bit photograph (BMP or TIFF) as 16 bits, v * 257: what the wide code does
        // where 8 bits were enough.
        CGrayImage grey;
        CFile file(path, CFile::modeRead);
        if (!grey.ReadImage(file))
            return 1;
        Picture p{path.substr(path.find_last_of('/') + 1),
                  1,
                  EncodeRequest::Chroma::Half,
                  grey.m_nWidth,
                  grey.m_nHeight,
                  {}};
        for (size_t i = 0; i < size_t{grey.m_nWidth} * grey.m_nHeight; ++i)
            p.samples.push_back(static_cast<uint16_t>(grey.m_pPixels[i] * 257));
        pictures.push_back(std::move(p));
    }
    for (double sigma : {0.0, 0.1, 0.3}) {
        if (!photos.empty())
            break;
        pictures.push_back(Sky(width, height, sigma, half));
        pictures.push_back(Sky(width, height, sigma, full));
        pictures.push_back(Gradient(width, height, sigma));
    }
    std::printf(
        "PSNR in dB on 16-bit values (all samples); %dx%d pictures; the 8-bit rounding's "
        "PSNR is the ceiling of every 8-bit code\n",
        width, height);
    std::printf("%-18s %5s | %10s | %7s %7s | %7s %7s %7s | %7s %7s %7s\n", "picture", "bpp",
                "8-bit ceil", "d8", "d8 bpp", "d10", "d10 bpp", "d10 own", "d12", "d12 bpp",
                "d12 own");
    for (const Picture& p : pictures) {
        std::vector<double> rounded(p.samples.size());
        for (size_t i = 0; i < rounded.size(); ++i)
            rounded[i] = ToSixteen(FromSixteen(p.samples[i], 8), 8);
        const double ceiling = Psnr16(p.samples, rounded);
        const double pixels = double(p.width) * p.height;
        for (double bpp : rates) {
            EncodeRequest request;
            request.format = EncodeRequest::Format::Adaptive;
            request.target = EncodeRequest::Target::BitsPerPixel;
            request.bitsPerPixel = bpp;
            request.chroma = p.chroma;
            size_t bytes8 = 0, bytes10 = 0, bytes12 = 0;
            double own10 = 0, own12 = 0;
            const double d8 = Psnr16(p.samples, Code8(p, request, run, &bytes8));
            const double d10 = Psnr16(p.samples, CodeWide(p, 10, request, run, &bytes10, &own10));
            const double d12 = Psnr16(p.samples, CodeWide(p, 12, request, run, &bytes12, &own12));
            std::printf(
                "%-18s %5.2f | %10.2f | %7.2f %7.3f | %7.2f %7.3f %7.2f | %7.2f %7.3f "
                "%7.2f\n",
                p.name.c_str(), bpp, ceiling, d8, bytes8 * 8 / pixels, d10, bytes10 * 8 / pixels,
                own10, d12, bytes12 * 8 / pixels, own12);
            std::fflush(stdout);
        }
    }
    return 0;
}
