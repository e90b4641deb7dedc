// Makes the stored TYX files of tests/data/conformance (versions 0 and 1),
// tests/data/conformance-v3 (version 3) and tests/data/conformance-v4 (version 4) and prints the
// table of what they decode to (ConformanceTable.h).
//
//   tyx_make_conformance make DIR    writes every file of DIR's list below that DIR lacks (the
//                                    list of the folder's name: conformance-v3, conformance-v4
//                                    or the first)
//   tyx_make_conformance table DIR   prints the table of every .tyx file in DIR
//
// Files once stored are never made again: a new entry is added to the list, made into the
// folder beside the others, and its rows appended to the table. (The encoder now writes version
// 3: the first list's adaptive files were made when it wrote version 1.)

#include "ConformanceTable.h"

#include "codec/CodeFormat.h"
#include "codec/PictureCode.h"
#include "codec/adaptive/ColorEncoder.h"
#include "codec/fixed/FractalCodec.h"
#include "image/ColorImage.h"
#include "image/GrayImage.h"
#include "platform/File.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A grey picture of one byte a pixel, row by row without padding: pixel (x, y) is at y * width +
// x.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

// Copies the pixels out, because the image they are read into ends with this call. A file that
// cannot be read throws, which main turns into exit code 1.
Picture Load(const std::string& name)
{
    CGrayImage image;
    CFile file(std::string(TYX_TEST_DATA) + "/" + name, CFile::modeRead);
    if (!image.ReadImage(file))
        throw std::runtime_error("cannot read " + name);
    Picture p{image.m_nWidth, image.m_nHeight, {}};
    p.pixels.assign(image.m_pPixels, image.m_pPixels + size_t(p.width) * p.height);
    return p;
}

// The rectangle must lie inside the source, as nothing here checks it. In a source 256 wide, a
// crop from (80, 40) takes its first pixel from index 40 * 256 + 80 = 10320.
Picture Crop(const Picture& from, int x0, int y0, int w, int h)
{
    Picture p{w, h, std::vector<uint8_t>(size_t(w) * h)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.pixels[size_t(y) * w + x] = from.pixels[size_t(y0 + y) * from.width + x0 + x];
    return p;
}

// Pictures of integer formulas, the same on every machine.
Picture Drawn(int w, int h, const std::function<int(int, int)>& f)
{
    Picture p{w, h, std::vector<uint8_t>(size_t(w) * h)};
    // The order of the calls is part of the result: f is called once a pixel, left to right and
    // top to bottom, and Noise and Wide advance their generator at each call. Another order would
    // give other pictures.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.pixels[size_t(y) * w + x] = static_cast<uint8_t>(std::clamp(f(x, y), 0, 255));
    return p;
}

// Values stay within 20 to 235, since the remainder is taken before 20 is added. At (63, 47): 3969
// + 4418 = 8387, / 24 = 349, % 216 = 133, so the pixel is 153.
Picture Ramp(int w, int h)
{
    return Drawn(w, h, [](int x, int y) { return 20 + (x * x + 2 * y * y) / 24 % 216; });
}

// Slanted stripes five pixels wide, of 25 and 230. Each three rows down, the edges move one pixel
// to the left: in row 0 the first bright pixel is x = 5, in row 3 it is x = 4.
Picture Stripes(int w, int h)
{
    return Drawn(w, h, [](int x, int y) { return ((x + y / 3) / 5 % 2) ? 230 : 25; });
}

// A gradient of 0 to 59 with noise of -30 to 30 around 100, so 70 to 189 and never clamped. The
// generator relies on 32-bit unsigned wrap-around, and s is captured by reference to carry on from
// pixel to pixel. With seed 7 the first state is 3429651764, its upper half 52332, % 61 = 55, and
// the first pixel 125.
Picture Noise(int w, int h, uint32_t seed)
{
    uint32_t s = seed;
    return Drawn(w, h, [&s](int x, int y) {
        s = s * 1103515245u + 12345u;
        return 100 + (x * 5 + y * 3) % 60 + static_cast<int>((s >> 16) % 61) - 30;
    });
}

// Colour pictures of integer formulas, each channel its own.
CColorImage DrawnColour(int w, int h, const std::function<int(int, int, int)>& f)
{
    // The image takes 16-bit sides, so w and h must not exceed 65535.
    CColorImage p(static_cast<uint16_t>(w), static_cast<uint16_t>(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                p.At(x, y)[c] = static_cast<uint8_t>(std::clamp(f(x, y, c), 0, 255));
    return p;
}

// Channel 0 is rings of 40 to 229, channel 1 a falling ramp of 51 to 220, channel 2 an XOR pattern
// of 30 to 219. For channel 0 the terms in c vanish: at (10, 4) d = (100 + 48) / 8 = 18 and the
// value is 58.
CColorImage Blobs(int w, int h)
{
    return DrawnColour(w, h, [](int x, int y, int c) {
        const int d = ((x - 11 * c) * (x - 11 * c) + 3 * (y - 5 * c) * (y - 5 * c)) / (8 + c);
        return c == 0 ? 40 + d % 190 : c == 1 ? 220 - (x * 3 + y) % 170 : 30 + ((x ^ y) & 63) * 3;
    });
}

// A wide picture of two slices (4100 x 260: its root rows cut 8 + 1): ramps, edges and noise.
Picture Wide(uint32_t seed)
{
    // Steps of 37 x 23 pixels give 0 to 120, the curved ramp 0 to 39 and the noise -4 to 4, so
    // values run from 56 to 223.
    uint32_t s = seed;
    return Drawn(4100, 260, [&s](int x, int y) {
        s = s * 1103515245u + 12345u;
        return 60 + (x / 37 + y / 23) % 5 * 30 + (x * x / 997 + y) % 40 +
               static_cast<int>((s >> 16) % 9) - 4;
    });
}

// One stored file and how to make it. Make looks at settings first, then colour, then picture, so
// an entry with settings must have colour set too. The pictures are functions so that they are
// built only for files that have yet to be made.
struct Entry {
    const char* file;
    std::function<Picture()> picture;
    std::function<void(EncodeRequest&)> request;
    std::function<CColorImage()> colour = nullptr;  // set: a colour picture instead
    // Set: a colour code with these encoder settings (choices the request cannot make).
    std::function<void(adaptive::Settings&)> settings = nullptr;
};

void Adaptive(EncodeRequest& r, double quality)
{
    r.format = EncodeRequest::Format::Adaptive;
    r.quality = quality;
}
void Rate(EncodeRequest& r, double bpp)
{
    r.format = EncodeRequest::Format::Adaptive;
    r.target = EncodeRequest::Target::BitsPerPixel;
    r.bitsPerPixel = bpp;
}
void Fixed(EncodeRequest& r, Method method, int contrastBits, int brightnessBits)
{
    r.format = EncodeRequest::Format::Fixed;
    r.method = method;
    r.contrastBits = contrastBits;
    r.brightnessBits = brightnessBits;
}

const std::vector<Entry>& Entries()
{
    static const std::vector<Entry> entries = {
        // adaptive code, TYX version 1
        {"a-camera128-q75.tyx", [] { return Load("camera128.bmp"); },
         [](EncodeRequest& r) { Adaptive(r, 75); }},
        {"a-camera128-q0.tyx", [] { return Load("camera128.bmp"); },
         [](EncodeRequest& r) { Adaptive(r, 0); }},
        {"a-camera128-bpp025.tyx", [] { return Load("camera128.bmp"); },
         [](EncodeRequest& r) { Rate(r, 0.25); }},
        {"a-camera131x97-q30.tyx", [] { return Load("camera131x97.bmp"); },
         [](EncodeRequest& r) { Adaptive(r, 30); }},
        {"a-camera131x97-q75.tyx", [] { return Load("camera131x97.bmp"); },
         [](EncodeRequest& r) { Adaptive(r, 75); }},
        {"a-camera131x97-bpp050.tyx", [] { return Load("camera131x97.bmp"); },
         [](EncodeRequest& r) { Rate(r, 0.5); }},
        {"a-camera131x97-psnr30.tyx", [] { return Load("camera131x97.bmp"); },
         [](EncodeRequest& r) {
             r.format = EncodeRequest::Format::Adaptive;
             r.target = EncodeRequest::Target::Psnr;
             r.psnr = 30;
         }},
        {"a-camera256-q15.tyx", [] { return Load("camera256.bmp"); },
         [](EncodeRequest& r) { Adaptive(r, 15); }},
        {"a-crop96-q95.tyx", [] { return Crop(Load("camera256.bmp"), 80, 40, 96, 96); },
         [](EncodeRequest& r) { Adaptive(r, 95); }},
        {"a-crop45x33-q60.tyx", [] { return Crop(Load("camera256.bmp"), 101, 67, 45, 33); },
         [](EncodeRequest& r) { Adaptive(r, 60); }},
        {"a-crop33x65-q100.tyx", [] { return Crop(Load("camera256.bmp"), 120, 30, 33, 65); },
         [](EncodeRequest& r) { Adaptive(r, 100); }},
        {"a-ramp64x48-q50.tyx", [] { return Ramp(64, 48); },
         [](EncodeRequest& r) { Adaptive(r, 50); }},
        {"a-stripes40x40-q85.tyx", [] { return Stripes(40, 40); },
         [](EncodeRequest& r) { Adaptive(r, 85); }},
        {"a-noise33x17-q40.tyx", [] { return Noise(33, 17, 7); },
         [](EncodeRequest& r) { Adaptive(r, 40); }},
        {"a-noise7x5-q60.tyx", [] { return Noise(7, 5, 3); },
         [](EncodeRequest& r) { Adaptive(r, 60); }},
        {"a-dot1x1-q75.tyx", [] { return Drawn(1, 1, [](int, int) { return 77; }); },
         [](EncodeRequest& r) { Adaptive(r, 75); }},
        // fixed grid, TYX version 0
        {"f-crop64-full-5-7.tyx", [] { return Crop(Load("camera256.bmp"), 96, 32, 64, 64); },
         [](EncodeRequest& r) { Fixed(r, Method::Full, 5, 7); }},
        {"f-crop37x29-fast-6-8.tyx", [] { return Crop(Load("camera256.bmp"), 60, 150, 37, 29); },
         [](EncodeRequest& r) { Fixed(r, Method::Fast, 6, 8); }},
        {"f-camera131x97-mc30-seed7-6-7.tyx", [] { return Load("camera131x97.bmp"); },
         [](EncodeRequest& r) {
             Fixed(r, Method::MonteCarlo, 6, 7);
             r.mcPercent = 30;
             r.seeded = true;
             r.seed = 7;
         }},
        {"f-ramp16-full-5-8.tyx", [] { return Ramp(16, 16); },
         [](EncodeRequest& r) { Fixed(r, Method::Full, 5, 8); }},
    };
    return entries;
}

// In the file names 444 stands for full = true and 420 for full = false; keep the two in step when
// adding entries.
void Chroma(EncodeRequest& r, double quality, bool full)
{
    Adaptive(r, quality);
    r.chroma = full ? EncodeRequest::Chroma::Full : EncodeRequest::Chroma::Half;
}

// Version 3, grey and colour: odd sizes, 1 x 1, two slices, the quality range, the deblocking
// and the restoration filters.
const std::vector<Entry>& Version3Entries()
{
    // Fills the picture field of colour entries, which the positional initialisers cannot skip.
    // Make does not call it, because colour is set there.
    const auto none = [] { return Picture{}; };
    static const std::vector<Entry> entries = {
        {"g-camera131x97-q75.tyx", [] { return Load("camera131x97.bmp"); },
         [](EncodeRequest& r) { Adaptive(r, 75); }},
        {"g-camera128-q0.tyx", [] { return Load("camera128.bmp"); },
         [](EncodeRequest& r) { Adaptive(r, 0); }},
        {"g-camera128-bpp025.tyx", [] { return Load("camera128.bmp"); },
         [](EncodeRequest& r) { Rate(r, 0.25); }},
        {"g-crop33x65-q100.tyx", [] { return Crop(Load("camera256.bmp"), 120, 30, 33, 65); },
         [](EncodeRequest& r) { Adaptive(r, 100); }},
        {"g-stripes40x40-q85.tyx", [] { return Stripes(40, 40); },
         [](EncodeRequest& r) { Adaptive(r, 85); }},
        {"g-noise7x5-q60.tyx", [] { return Noise(7, 5, 3); },
         [](EncodeRequest& r) { Adaptive(r, 60); }},
        {"g-dot1x1-q75.tyx", [] { return Drawn(1, 1, [](int, int) { return 77; }); },
         [](EncodeRequest& r) { Adaptive(r, 75); }},
        // The restoration filter with both stages over many regions.
        {"g-camera256-q30.tyx", [] { return Load("camera256.bmp"); },
         [](EncodeRequest& r) { Adaptive(r, 30); }},
        {"g-wide4100x260-q20.tyx", [] { return Wide(5); },
         [](EncodeRequest& r) {
             Adaptive(r, 20);
             r.effort = 1;
         }},
        {"c-blobs37x23-420-q40.tyx", none, [](EncodeRequest& r) { Chroma(r, 40, false); },
         [] { return Blobs(37, 23); }},
        // The restoration filter in the chroma planes too (the encoder's choice on photographs
        // leaves it off there).
        {"c-blobs150x100-420-q30.tyx", none, [](EncodeRequest& r) { Chroma(r, 30, false); },
         [] { return Blobs(150, 100); }, [](adaptive::Settings& s) { s.chromaRestore = true; }},
        {"c-blobs5x3-444-q70.tyx", none, [](EncodeRequest& r) { Chroma(r, 70, true); },
         [] { return Blobs(5, 3); }},
        {"c-dot1x1-420-q90.tyx", none, [](EncodeRequest& r) { Chroma(r, 90, false); },
         [] { return DrawnColour(1, 1, [](int, int, int c) { return 50 + 70 * c; }); }},
        {"c-wide4100x260-444-q15.tyx", none,
         [](EncodeRequest& r) {
             Chroma(r, 15, true);
             r.effort = 1;
         },
         [] {
             // Channel 1 is the grey picture itself; channels 0 and 2 move away from it by the
             // same amount, 0 to 54, down and up. Grey reaches 223, so channel 2 can come to 277,
             // which DrawnColour clamps to 255. Drawing the grey first gives all three channels
             // the same noise.
             const Picture grey = Wide(9);
             return DrawnColour(4100, 260, [&grey](int x, int y, int c) {
                 return grey.pixels[size_t(y) * 4100 + x] + (c - 1) * ((x / 91 + y / 13) % 7) * 9;
             });
         }},
    };
    return entries;
}

// Version 4: whole pictures of integer formulas (every channel its own, alpha a disc with a
// soft edge), at 8 to 16 bits.
CPicture WholePicture(int w, int h, int channels, int depth, uint32_t seed)
{
    CPicture p;
    p.Allocate(static_cast<uint32_t>(w), static_cast<uint32_t>(h), channels, depth);
    const int64_t max = p.MaxValue();
    uint32_t s = seed;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint16_t* px = p.Row(static_cast<uint32_t>(y)) + size_t(x) * channels;
            for (int c = 0; c < p.ColourChannels(); ++c) {
                s = s * 1103515245u + 12345u;
                // A smooth ramp (a sky), a bend of its own in each channel, a little noise.
                const int64_t ramp =
                    (int64_t(x) * 3 + int64_t(y) * (5 + c)) * 4096 / (3 * w + 7 * h);
                const int64_t bend = ((x - 7 * c) * (x - 7 * c) + (y - 3 * c) * (y - 3 * c)) % 512;
                const int64_t v = (ramp * 3 + bend) * max / (4096 * 3 + 512) +
                                  (static_cast<int64_t>((s >> 16) % 9) - 4) * max / 1024;
                px[c] = static_cast<uint16_t>(std::clamp<int64_t>(v, 0, max));
            }
            if (p.HasAlpha()) {
                const int64_t r2 =
                    int64_t(2 * x - w) * (2 * x - w) + int64_t(2 * y - h) * (2 * y - h);
                const int64_t inner = int64_t(w) * w / 4, outer = int64_t(w) * w * 2 / 3;
                px[channels - 1] =
                    static_cast<uint16_t>(r2 <= inner   ? max
                                          : r2 >= outer ? 0
                                                        : max * (outer - r2) / (outer - inner));
            }
        }
    return p;
}

PictureMetadata SomeMetadata()
{
    PictureMetadata m;
    for (int i = 0; i < 200; ++i)
        m.icc.push_back(static_cast<uint8_t>(i * 13 + 5));
    const char exif[] = "II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x01\0\0\0\0\0\0\0";
    m.exif.assign(exif, exif + sizeof exif - 1);
    const std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rating>4</rating></x:xmpmeta>";
    m.xmp.assign(xmp.begin(), xmp.end());
    return m;
}

struct WholeEntry {
    const char* file;
    std::function<CPicture()> picture;
    std::function<void(PictureRequest&)> request;
};

// Version 4: grey and alpha, colour and metadata, 12-bit grey, 10-bit colour, lossless RGB at
// 8 and 16 bits, lossless with alpha, alpha by the adaptive code.
const std::vector<WholeEntry>& Version4Entries()
{
    static const std::vector<WholeEntry> entries = {
        {"ga-disc40x30-q60.tyx", [] { return WholePicture(40, 30, 2, 8, 1); },
         [](PictureRequest& r) { r.base.quality = 60; }},
        {"ga-disc37x29-q50-alpha40.tyx", [] { return WholePicture(37, 29, 2, 8, 2); },
         [](PictureRequest& r) {
             r.base.quality = 50;
             r.alphaQuality = 40;
         }},
        {"c-meta45x31-420-q70.tyx",
         [] {
             CPicture p = WholePicture(45, 31, 3, 8, 3);
             p.metadata = SomeMetadata();
             return p;
         },
         [](PictureRequest& r) { r.base.quality = 70; }},
        {"g12-sky64x48-q80.tyx", [] { return WholePicture(64, 48, 1, 16, 4); },
         [](PictureRequest& r) { r.base.quality = 80; }},
        {"c10-sky33x21-444-q60.tyx", [] { return WholePicture(33, 21, 3, 10, 5); },
         [](PictureRequest& r) {
             r.base.quality = 60;
             r.base.chroma = EncodeRequest::Chroma::Full;
         }},
        {"ca12-disc30x26-420-q65-alpha70.tyx", [] { return WholePicture(30, 26, 4, 16, 6); },
         [](PictureRequest& r) {
             r.base.quality = 65;
             r.depth = 12;
             r.alphaQuality = 70;
         }},
        {"c-lossless8-sky29x17.tyx", [] { return WholePicture(29, 17, 3, 8, 7); },
         [](PictureRequest& r) { r.lossless = true; }},
        {"c-lossless16-sky31x19-meta.tyx",
         [] {
             CPicture p = WholePicture(31, 19, 3, 16, 8);
             p.metadata = SomeMetadata();
             return p;
         },
         [](PictureRequest& r) { r.lossless = true; }},
        {"ca-lossless16-disc25x20.tyx", [] { return WholePicture(25, 20, 4, 16, 9); },
         [](PictureRequest& r) { r.lossless = true; }},
        {"ga-lossless12-disc9x7.tyx", [] { return WholePicture(9, 7, 2, 12, 10); },
         [](PictureRequest& r) { r.lossless = true; }},
        {"g-lossless1-dot1x1.tyx", [] { return WholePicture(1, 1, 1, 1, 11); },
         [](PictureRequest& r) { r.lossless = true; }},
    };
    return entries;
}

int MakeWhole(const fs::path& dir)
{
    for (const WholeEntry& e : Version4Entries()) {
        const fs::path path = dir / e.file;
        if (fs::exists(path)) {
            std::cerr << e.file << ": kept as stored\n";
            continue;
        }
        PictureRequest request;
        e.request(request);
        CRunContext run;
        EncodeResult result = EncodePicture(e.picture(), request, run);
        if (!result.code) {
            std::cerr << e.file << ": the encoder gave no code\n";
            return 1;
        }
        result.code->SetEncodingTime(0);
        CFile out(path.string(), CFile::modeCreate | CFile::modeWrite);
        result.code->Write(out);
        out.Close();
        std::cerr << e.file << ": " << fs::file_size(path) << " bytes, " << result.figures.psnr
                  << " dB\n";
    }
    return 0;
}

// Binary mode keeps line-end bytes unchanged. A file that cannot be opened gives an empty vector,
// not an error.
std::vector<uint8_t> Bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int Make(const fs::path& dir)
{
    fs::create_directories(dir);
    fs::path name = fs::absolute(dir).lexically_normal();
    if (name.filename().empty())
        name = name.parent_path();  // written with a slash at the end
    if (name.filename() == "conformance-v4")
        return MakeWhole(dir);
    const bool v3 = name.filename() == "conformance-v3";
    for (const Entry& e : v3 ? Version3Entries() : Entries()) {
        const fs::path path = dir / e.file;
        if (fs::exists(path)) {
            std::cerr << e.file << ": kept as stored\n";
            continue;
        }
        EncodeRequest request;
        e.request(request);
        CFractalCodec run;
        EncodeFigures figures;
        std::unique_ptr<CCode> code;
        if (e.settings) {
            adaptive::Settings settings = adaptive::EffortSettings(request.effort);
            e.settings(settings);
            code = adaptive::EncodeAdaptiveColor(e.colour(), request, run, figures, settings);
        } else if (e.colour) {
            code = EncodeImage(e.colour(), request, run, figures);
        } else {
            const Picture p = e.picture();
            CGrayImage image;
            image.Allocate(static_cast<uint16_t>(p.width), static_cast<uint16_t>(p.height));
            std::memcpy(image.m_pPixels, p.pixels.data(), p.pixels.size());
            code = EncodeImage(image, request, run, figures);
        }
        if (!code) {
            std::cerr << e.file << ": the encoder gave no code\n";
            return 1;
        }
        code->SetEncodingTime(0);  // the run's own time would make every file different
        CFile out(path.string(), CFile::modeCreate | CFile::modeWrite);
        code->Write(out);
        out.Close();
        // (The figures are the measuring encode's; a code of given settings has none.)
        std::cerr << e.file << ": " << fs::file_size(path) << " bytes";
        if (figures.fileBytes)
            std::cerr << ", " << figures.psnr << " dB";
        std::cerr << "\n";
    }
    return 0;
}

int Table(const fs::path& dir)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".tyx")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& path : files) {
        const std::vector<uint8_t> bytes = Bytes(path);
        CMemFile file(bytes);
        const std::unique_ptr<CCode> code = ReadAnyCode(file);
        const std::string name = path.filename().string();
        if (!code) {
            std::cerr << name << ": not a TYX file\n";
            return 1;
        }
        std::string what = std::string(code->Format().Name()) + ", " +
                           std::to_string(code->Width()) + " x " + std::to_string(code->Height()) +
                           ", " + std::to_string(bytes.size()) + " bytes";
        if (bytes.size() > 9 && bytes[3] == 1)
            what += (bytes[8] & 1) ? ", filter on (strength " + std::to_string(bytes[8] >> 6) + ")"
                                   : ", filter off";
        if (bytes.size() > 16 && bytes[3] == 3)
            what +=
                std::string(bytes[9] == 3 ? ", colour" : ", grey") +
                ((bytes[16] & 1) ? ", filter on (strength " + std::to_string(bytes[16] >> 6) + ")"
                                 : ", filter off");
        if (bytes.size() > 26 && bytes[3] == 3)
            what += ", restoration of the first plane " +
                    std::to_string(bytes[24] | (bytes[25] << 8)) + " bytes";
        if (bytes.size() > 16 && bytes[3] == 4)
            what += std::string(bytes[9] == 3 ? ", colour" : ", grey") + ", " +
                    std::to_string(code->Depth()) + " bits" + (code->HasAlpha() ? ", alpha" : "") +
                    (code->Lossless() ? ", lossless" : "") + ", " + std::to_string(bytes[16]) +
                    " boxes";
        std::cout << "# " << name << ": " << what << "\n";
        for (double scale : conformance::kScales) {
            if (!code->OffersScale(scale))
                continue;
            for (int passes : conformance::PassCounts(code->DefaultPasses())) {
                conformance::Row row;
                if (!conformance::Measure(*code, name, scale, passes, row)) {
                    std::cerr << name << ": no decode at scale " << scale << "\n";
                    return 1;
                }
                std::cout << conformance::FormatRow(row) << "\n";
            }
        }
    }
    return 0;
}

}  // namespace

// Exit codes: 0 for success, 1 for a failure or exception, 2 for wrong usage.
int main(int argc, char** argv)
{
    // With any other number of arguments the command stays empty and matches neither name, so
    // argv[2] is read only when it exists.
    const std::string command = argc == 3 ? argv[1] : "";
    try {
        if (command == "make")
            return Make(argv[2]);
        if (command == "table")
            return Table(argv[2]);
    } catch (const std::exception& e) {
        std::cerr << "tyx_make_conformance: " << e.what() << "\n";
        return 1;
    }
    std::cerr << "usage: tyx_make_conformance make|table DIR\n";
    return 2;
}
