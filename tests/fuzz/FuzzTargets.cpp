#include "FuzzTargets.h"

#include "codec/CodeFormat.h"
#include "codec/PictureCode.h"
#include "codec/adaptive/AdaptiveKernel.h"
#include "codec/adaptive/ColorCode.h"
#include "codec/fixed/FractalCode.h"
#include "codec/fixed/FractalCodec.h"
#include "codec/search/Kernel.h"
#include "image/GrayImage.h"
#include "image/ImageMetrics.h"
#include "import/ImageImport.h"
#include "import/ImportFormats.h"
#include "platform/File.h"
#include "platform/MessageBox.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace fuzz {

namespace {

void Require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz: broken promise: %s\n", what);
        std::abort();
    }
}

// The readers' messages are expected on bad input: keep them off the terminal.
void Quiet()
{
    static const bool once = [] {
        SetMessageSink([](const std::string&) {});
        return true;
    }();
    (void)once;
}

// Sums every pixel, so that a pixel block shorter than width x height is read past its end.
uint32_t Touch(const CGrayImage& image)
{
    uint32_t sum = 0;
    const size_t n = static_cast<size_t>(image.m_nWidth) * image.m_nHeight;
    for (size_t p = 0; p < n; ++p)
        sum += image.m_pPixels[p];
    return sum;
}

// A raster that a reader accepted: it owns exactly width x height bytes, and writing it as a
// BMP and reading that back gives the same raster.
void CheckRaster(const CGrayImage& image)
{
    Require(image.m_bAllocated && image.m_pPixels, "an accepted raster owns its pixels");
    Require(image.m_nWidth > 0 && image.m_nHeight > 0, "an accepted raster is not empty");
    volatile uint32_t sum = Touch(image);
    (void)sum;

    CGrayImage copy;
    copy.Allocate(image.m_nWidth, image.m_nHeight);
    std::memcpy(copy.m_pPixels, image.m_pPixels,
                static_cast<size_t>(image.m_nWidth) * image.m_nHeight);
    CMemFile out;
    Require(copy.WriteBitmap(out), "WriteBitmap succeeds");
    const size_t stride = (image.m_nWidth + 3u) / 4u * 4u;
    Require(out.Data().size() == 1078 + stride * image.m_nHeight, "BMP file size");

    CMemFile in(out.Data());
    CGrayImage back;
    Require(back.ReadImage(in), "a written BMP reads back");
    Require(back.m_nWidth == image.m_nWidth && back.m_nHeight == image.m_nHeight,
            "BMP round trip keeps the size");
    Require(std::memcmp(back.m_pPixels, image.m_pPixels,
                        static_cast<size_t>(image.m_nWidth) * image.m_nHeight) == 0,
            "BMP round trip keeps the pixels");
}

void CheckRefused(const CGrayImage& image)
{
    Require(!image.m_bAllocated && image.m_pPixels == nullptr, "a refused raster owns nothing");
}

// Reads a code; on success checks that it holds what the file holds and writes back the same.
bool ReadChecked(const uint8_t* data, size_t size, CFractalCode& code)
{
    CMemFile file(data, size);
    if (!code.ReadCode(file)) {
        Require(!code.m_bAllocated, "a refused code owns nothing");
        return false;
    }
    Require(code.m_bAllocated, "an accepted code owns its arrays");
    Require(code.m_nContrastBits >= 5 && code.m_nContrastBits <= 6, "contrast bits 5..6");
    Require(code.m_nBrightnessBits >= 7 && code.m_nBrightnessBits <= 8, "brightness bits 7..8");
    return true;
}

void CheckCodeRoundTrip(const CFractalCode& code, size_t inputSize)
{
    CFractalCode& writable = const_cast<CFractalCode&>(code);
    CMemFile out;
    Require(writable.WriteCode(out), "WriteCode succeeds");
    Require(out.Data().size() <= inputSize, "an accepted file holds its whole body");

    CFractalCode back;
    CMemFile in(out.Data());
    Require(back.ReadCode(in), "a written code reads back");
    Require(back.m_nWidth == code.m_nWidth && back.m_nHeight == code.m_nHeight &&
                back.m_nContrastBits == code.m_nContrastBits &&
                back.m_nBrightnessBits == code.m_nBrightnessBits &&
                back.m_nEncodingTime == code.m_nEncodingTime &&
                back.m_dContrastScale == code.m_dContrastScale &&
                back.m_dBrightnessScale == code.m_dBrightnessScale,
            "code round trip keeps the head");
    const size_t n =
        static_cast<size_t>(CFractalCode::RangeBlockCount(code.m_nWidth, code.m_nHeight));
    Require(std::memcmp(back.m_pContrast, code.m_pContrast, n) == 0 &&
                std::memcmp(back.m_pBrightness, code.m_pBrightness, n) == 0 &&
                std::memcmp(back.m_pIsometry, code.m_pIsometry, n) == 0 &&
                std::memcmp(back.m_pDomainX, code.m_pDomainX, 2 * n) == 0 &&
                std::memcmp(back.m_pDomainY, code.m_pDomainY, 2 * n) == 0,
            "code round trip keeps every entry");
}

}  // namespace

int Bmp(const uint8_t* data, size_t size)
{
    Quiet();
    CMemFile file(data, size);
    CGrayImage image;
    if (image.ReadBitmap(file))
        CheckRaster(image);
    else
        CheckRefused(image);
    return 0;
}

int Tiff(const uint8_t* data, size_t size)
{
    Quiet();
    CMemFile file(data, size);
    CGrayImage image;
    if (image.ReadTiff(file))
        CheckRaster(image);
    else
        CheckRefused(image);
    return 0;
}

int Tyx(const uint8_t* data, size_t size)
{
    Quiet();
    CFractalCode code;
    if (ReadChecked(data, size, code))
        CheckCodeRoundTrip(code, size);
    return 0;
}

int Decode(const uint8_t* data, size_t size)
{
    Quiet();
    CFractalCode code;
    if (!ReadChecked(data, size, code))
        return 0;
    // One input must stay fast: at most 128 x 128 pixels (512 x 512 raster at double size).
    if (static_cast<uint32_t>(code.m_nWidth) * code.m_nHeight > 128u * 128u)
        return 0;
    // The reserved head byte is not read by the reader: here it picks the pass count.
    const int passes = 1 + data[9] % 4;
    for (double scale : {1.0, 2.0, 0.5}) {
        // A raster side beyond 16 bits is refused by every caller before it decodes.
        if (code.m_nWidth * scale > 65535 || code.m_nHeight * scale > 65535)
            continue;
        const auto width = static_cast<uint16_t>(code.m_nWidth * scale);
        const auto height = static_cast<uint16_t>(code.m_nHeight * scale);
        const size_t pixels = static_cast<size_t>(width) * height;
        // Exactly the raster's bytes, so that ASan sees one byte of overrun (and an empty
        // raster has no pixel block at all).
        std::vector<uint8_t> raster(pixels);
        CFractalCodec codec;
        codec.m_dScale = scale;
        Require(code.RunDecoder(codec, passes, raster.data(), width, height) == 1,
                "Decode returns 1");
        if (pixels == 0)
            continue;
        // Blocks that were not reached keep the grey start; nothing else is promised here.
        code.RunDecoder(codec, 0, raster.data(), width, height);
        for (size_t p = 0; p < pixels; ++p)
            Require(raster[p] == 205, "no passes leave the grey start");
    }
    return 0;
}

namespace {

std::vector<uint8_t> WrittenBytes(CCode& code)
{
    CMemFile out;
    Require(code.Write(out), "Write succeeds");
    return out.Data();
}

// Every range block has a place and a size of 16-bit sides and an isometry 0..7. Where blocks
// may lie is the format's own affair: the adaptive code's partition may reach past the
// picture's edge, and the fixed grid keeps the domain positions a file gives.
void CheckMaps(const CCode& code)
{
    for (const BlockMap& m : code.Maps()) {
        Require(m.width > 0 && m.height > 0 && m.width <= 65536 && m.height <= 65536 && m.x >= 0 &&
                    m.y >= 0 && m.x <= 65536 && m.y <= 65536,
                "a range block has a place and a size");
        Require(m.isometry >= 0 && m.isometry < 8, "isometry 0..7");
    }
}

// A version 1 file guards its body (from byte 16) with a CRC-16 (CCITT, polynomial 0x1021,
// start 0xFFFF) in head bytes 12-13 (version 2 the whole file in bytes 10-11), so nearly every
// mutation of the body stops at the check. A copy with the CRC made right takes the fuzzer
// into the body's decoding.
std::vector<uint8_t> WithBodyCrc(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> copy(data, data + size);
    uint16_t crc = 0xFFFF;
    for (size_t i = 16; i < size; ++i) {
        crc = static_cast<uint16_t>(crc ^ (copy[i] << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    copy[12] = static_cast<uint8_t>(crc);
    copy[13] = static_cast<uint8_t>(crc >> 8);
    return copy;
}

void CheckAnyCode(const uint8_t* data, size_t size)
{
    // The head alone, of the whole input and of its first bytes (a copy of exactly their
    // length, so that a read past them shows).
    CodeHead head, prefix;
    const bool headRead = ReadCodeHead(data, size, head);
    const std::vector<uint8_t> first(data, data + std::min(size, kCodeHeadBytes));
    const bool prefixRead = ReadCodeHead(first.data(), first.size(), prefix);
    // A version 4 reader decodes a lossless record's samples as it reads (every channel, 2
    // bytes a sample): one input must stay small.
    if (headRead && head.version == 4 && (head.lossless || head.alpha) &&
        uint64_t{head.width} * head.height > (uint64_t{1} << 22))
        return;
    CMemFile file(data, size);
    std::unique_ptr<CCode> code = ReadAnyCode(file);
    Require((ReadAnyCode(data, size) != nullptr) == (code != nullptr),
            "bytes in memory read as the same bytes in a file");
    if (!code)
        return;
    Require(&code->Format() == CodeFormatOf(data, size), "the code is of the format of its head");
    for (const CodeHead* h : {&head, &prefix})
        Require(h->format == &code->Format() && h->width == code->Width() &&
                    h->height == code->Height() && h->channels == code->Channels(),
                "the head tells the size, channels and format of a code that reads");
    Require(headRead && prefixRead && head.defaultPasses == code->DefaultPasses(),
            "the whole file's head tells its default passes");
    const PictureMetadata none;
    const PictureMetadata& metadata = code->Metadata() ? *code->Metadata() : none;
    for (const CodeHead* h : {&head, &prefix})
        Require(h->depth == code->Depth() && h->alpha == code->HasAlpha() &&
                    h->lossless == code->Lossless() && h->iccBytes == metadata.icc.size() &&
                    h->exifBytes == metadata.exif.size() && h->xmpBytes == metadata.xmp.size(),
                "the head tells the depth, alpha, lossless code and boxes of a code that reads");
    // One input must stay fast: the description and the maps of at most 256 x 256 pixels,
    // a decode of at most 128 x 128.
    const uint32_t pixels = static_cast<uint32_t>(code->Width()) * code->Height();
    if (pixels > 256u * 256u)
        return;
    (void)code->Describe();
    CheckMaps(*code);

    // What Write gives reads back, and writes again the same bytes.
    const std::vector<uint8_t> written = WrittenBytes(*code);
    CMemFile in(written);
    std::unique_ptr<CCode> back = ReadAnyCode(in);
    Require(back != nullptr, "a written code reads back");
    Require(back->Width() == code->Width() && back->Height() == code->Height() &&
                &back->Format() == &code->Format(),
            "a written code keeps its size and format");
    Require(WrittenBytes(*back) == written, "a written code writes the same bytes again");

    Require(code->DefaultPasses() >= 0, "default passes are not negative");
    if (pixels > 128u * 128u)
        return;
    for (double scale : {1.0, 0.5, 0.25, 0.125}) {
        std::unique_ptr<CCodeDecoder> decoder = code->StartDecode(scale);
        Require((decoder != nullptr) == code->OffersScale(scale),
                "a decode starts at every scale offered");
        if (!decoder)
            continue;
        uint16_t width = 0, height = 0;
        Require(
            ScaledSide(code->Width(), scale, width) && ScaledSide(code->Height(), scale, height),
            "the decoded size fits 16 bits");
        const int passes = std::min(code->DefaultPasses(), 3);
        for (int pass = 0; pass < passes; ++pass)
            decoder->Pass();
        Require(decoder->Passes() == passes, "the decoder counts its passes");
        const CGrayImage& picture = decoder->Picture();
        Require(picture.m_nWidth == width && picture.m_nHeight == height,
                "the picture has the scaled size");
        if (const CColorImage* colour = decoder->ColorPicture())
            Require(code->Channels() == 3 && colour->Width() == width && colour->Height() == height,
                    "a colour picture has the scaled size");
        const CGrayImage* alpha = decoder->AlphaPicture();
        Require((alpha != nullptr) == code->HasAlpha(), "a code with alpha shows its alpha");
        if (alpha)
            Require(alpha->m_nWidth == width && alpha->m_nHeight == height,
                    "the alpha picture has the scaled size");
        if (static_cast<size_t>(width) * height > 0) {
            Require(picture.m_pPixels != nullptr, "a picture owns its pixels");
            volatile uint32_t sum = Touch(picture) + (alpha ? Touch(*alpha) : 0);
            (void)sum;
        }
        // The whole picture at the code's depth, alpha last.
        CPicture whole;
        Require(DecodePicture(*code, scale, passes, whole, 1), "a whole picture decodes");
        Require(whole.width == width && whole.height == height &&
                    whole.channels == code->Channels() + (code->HasAlpha() ? 1 : 0) &&
                    whole.depth == code->Depth() && whole.samples.size() == whole.SampleCount(),
                "the whole picture has the code's size, channels and depth");
        for (const uint16_t v : whole.samples)
            Require(v <= whole.MaxValue(), "every sample lies within the depth");
    }
    return;
}

}  // namespace

int Adaptive(const uint8_t* data, size_t size)
{
    Quiet();
    CheckAnyCode(data, size);
    if (size >= 16 && std::memcmp(data, "TYX\x01", 4) == 0) {
        const std::vector<uint8_t> repaired = WithBodyCrc(data, size);
        if (std::memcmp(repaired.data() + 12, data + 12, 2) != 0)
            CheckAnyCode(repaired.data(), repaired.size());
    }
    // Versions 2 to 4 keep their checksum over the whole file in bytes 10-11.
    if (size >= 16 && std::memcmp(data, "TYX", 3) == 0 && data[3] >= 2 && data[3] <= 4) {
        std::vector<uint8_t> repaired(data, data + size);
        const uint16_t crc = adaptive::ContainerChecksum(data, size);
        repaired[10] = static_cast<uint8_t>(crc);
        repaired[11] = static_cast<uint8_t>(crc >> 8);
        if (std::memcmp(repaired.data() + 10, data + 10, 2) != 0)
            CheckAnyCode(repaired.data(), repaired.size());
    }
    return 0;
}

namespace {

// One input must stay small and fast: a forged head that asks for more is refused by the
// limit, which is what the limit is for.
const ImportLimits kFuzzLimits{65535, 64u << 20};

// A decoder's promises, in grey and in colour: a picture within the limits of exactly width x
// height pixels of one or three bytes, or a refusal with a reason and no pixels.
int RunDecoder(bool (*decode)(const uint8_t*, size_t, const ImportLimits&, importer::Decoded&),
               const uint8_t* data, size_t size)
{
    for (const bool colour : {false, true}) {
        importer::Decoded out;
        out.wantColour = colour;
        if (!decode(data, size, kFuzzLimits, out)) {
            Require(!out.error.empty(), "a refusal has a reason");
            continue;
        }
        Require(out.Filled(), "an accepted picture has pixels");
        Require(out.width >= 1 && out.height >= 1 && out.width <= 65535 && out.height <= 65535,
                "an accepted picture is within the side limit");
        const size_t bytes = size_t{out.width} * out.height * out.channels;
        Require(bytes <= kFuzzLimits.maxBytes, "an accepted picture is within the memory limit");
        Require(out.channels == 1 || out.rgb.size() == bytes, "a colour raster of three bytes");
        uint32_t sum = 0;
        for (uint32_t y = 0; y < out.height; ++y)
            for (size_t i = 0; i < size_t{out.width} * out.channels; ++i)
                sum += out.Row(y)[i];
        volatile uint32_t keep = sum;
        (void)keep;
        Require(!importer::Describe(out.source, out.channels == 3).empty(), "a conversion line");
    }
    // The whole picture: every channel and bit, or the 8-bit raster of a decoder that keeps no
    // more.
    importer::Decoded out;
    out.wantColour = true;
    out.wantFull = true;
    if (!decode(data, size, kFuzzLimits, out)) {
        Require(!out.error.empty() && out.full.samples.empty(), "a refusal has a reason");
        return 0;
    }
    Require(out.Filled(), "an accepted picture has pixels");
    const CPicture& full = out.full;
    if (!full.samples.empty()) {
        Require(full.channels >= 1 && full.channels <= 4 && full.depth >= 1 && full.depth <= 16 &&
                    full.samples.size() == full.SampleCount() && full.width == out.width &&
                    full.height == out.height,
                "a whole picture of 1 to 4 channels and 1 to 16 bits, of the size told");
        Require(full.samples.size() * 2 <= kFuzzLimits.maxBytes,
                "an accepted picture is within the memory limit");
        for (const uint16_t sample : full.samples)
            Require(sample <= full.MaxValue(), "every sample within its depth");
    }
    return 0;
}

}  // namespace

int ImportPng(const uint8_t* data, size_t size)
{
    return RunDecoder(importer::DecodePng, data, size);
}
int ImportJpeg(const uint8_t* data, size_t size)
{
    return RunDecoder(importer::DecodeJpeg, data, size);
}
int ImportTiff(const uint8_t* data, size_t size)
{
    return RunDecoder(importer::DecodeTiff, data, size);
}
int ImportWebp(const uint8_t* data, size_t size)
{
    return RunDecoder(importer::DecodeWebp, data, size);
}
int ImportPnm(const uint8_t* data, size_t size)
{
    return RunDecoder(importer::DecodePnm, data, size);
}
int ImportBmp(const uint8_t* data, size_t size)
{
    return RunDecoder(importer::DecodeBmp, data, size);
}

// The whole import as the tools call it: an accepted raster passes the raster checks, a
// refused one leaves the target empty.
int ImportAny(const uint8_t* data, size_t size)
{
    Quiet();
    CGrayImage image;
    const ImportResult result = ImportImage(data, size, image, kFuzzLimits);
    if (result.ok) {
        Require(result.width == image.m_nWidth && result.height == image.m_nHeight,
                "the result tells the raster's size");
        CheckRaster(image);
    } else {
        Require(!result.error.empty(), "a refusal has a reason");
        CheckRefused(image);
    }
    ImportedPicture picture;
    const ImportResult colour = ImportPicture(data, size, picture, kFuzzLimits);
    if (!colour.ok)
        Require(!colour.error.empty() && !picture.colour, "a refusal has a reason");
    else if (picture.colour)
        Require(picture.rgb.Width() == colour.width && picture.rgb.Height() == colour.height,
                "the result tells the colour picture's size");
    else
        CheckRaster(picture.grey);
    // The whole picture: 1 to 4 channels, every sample within its depth, the size told.
    CPicture full;
    const ImportResult whole = ImportFullPicture(data, size, full, kFuzzLimits);
    if (!whole.ok) {
        Require(!whole.error.empty() && full.samples.empty(), "a refusal has a reason");
        return 0;
    }
    Require(full.channels >= 1 && full.channels <= 4 && full.depth >= 1 && full.depth <= 16,
            "a whole picture of 1 to 4 channels and 1 to 16 bits");
    Require(full.width == whole.width && full.height == whole.height &&
                full.samples.size() == full.SampleCount(),
            "the result tells the whole picture's size");
    for (const uint16_t sample : full.samples)
        Require(sample <= full.MaxValue(), "every sample within its depth");
    return 0;
}

namespace {

// The input of the encode target: a head of kEncodeHead bytes, then the pixels, repeated
// as far as the picture needs.
//   0, 1  width and height, 1..40
//   2     bit 0 adaptive (else the fixed grid); bits 1-2 method (full, fast, Monte-Carlo,
//         Monte-Carlo); bit 3 contrast bits 6 (else 5); bit 4 brightness bits 8 (else 7);
//         bit 5 the portable inner loops (else AVX2 where allowed); bit 6 the one-thread run
//         on the reference path
//   3     Monte-Carlo percent, 10..100
//   4, 5  Monte-Carlo seed
//   6     adaptive target: quality, bits per pixel, PSNR (by the byte modulo 3)
//   7     its value: quality 0..100, 0.02..4 bits per pixel or 10..73.75 dB
//   8     threads of the second run, 2..5
constexpr size_t kEncodeHead = 9;
constexpr int kEncodeSide = 40;

struct EncodeRun {
    std::unique_ptr<CCode> code;
    EncodeFigures figures;
    std::vector<uint8_t> bytes;  // the file, with the encoding time 0
    int progress = 0;
};

EncodeRun RunEncode(const CGrayImage& image, const EncodeRequest& request, int threads,
                    bool reference)
{
    EncodeRun r;
    CRunContext run;
    run.m_nThreads = threads;
    run.m_bReference = reference;
    try {
        r.code = EncodeImage(image, request, run, r.figures);
    } catch (const std::invalid_argument&) {
        Require(false, "a request within the ranges is taken");
    }
    Require(r.code != nullptr && r.figures.completed, "an encode that nothing stops completes");
    // The fixed grid's final progress is its plain run's (below 100 for a picture without
    // a whole domain block); the adaptive code ends at 100.
    r.progress = run.m_nProgress;
    Require(request.format == EncodeRequest::Format::Fixed || r.progress == 100,
            "a completed encode ends at 100 %");
    Require(run.m_nImageError == r.figures.imageError, "the run and the figures tell one error");
    r.code->SetEncodingTime(0);
    r.bytes = WrittenBytes(*r.code);
    Require(r.bytes.size() == r.figures.fileBytes, "the figures tell the file's size");
    return r;
}

}  // namespace

int Encode(const uint8_t* data, size_t size)
{
    Quiet();
    if (size < kEncodeHead)
        return 0;
    const int width = 1 + data[0] % kEncodeSide, height = 1 + data[1] % kEncodeSide;
    const uint8_t flags = data[2];
    CGrayImage image;
    image.Allocate(static_cast<uint16_t>(width), static_cast<uint16_t>(height));
    const size_t pixels = static_cast<size_t>(width) * height;
    const size_t given = size - kEncodeHead;
    for (size_t p = 0; p < pixels; ++p)
        image.m_pPixels[p] = given ? data[kEncodeHead + p % given] : 128;

    EncodeRequest request;
    request.format = (flags & 1) ? EncodeRequest::Format::Adaptive : EncodeRequest::Format::Fixed;
    const Method methods[] = {Method::Full, Method::Fast, Method::MonteCarlo, Method::MonteCarlo};
    request.method = methods[(flags >> 1) & 3];
    request.contrastBits = (flags & 8) ? 6 : 5;
    request.brightnessBits = (flags & 16) ? 8 : 7;
    request.mcPercent = 10 + data[3] % 91;
    request.seeded = true;
    request.seed = data[4] | data[5] << 8;
    const EncodeRequest::Target targets[] = {EncodeRequest::Target::Quality,
                                             EncodeRequest::Target::BitsPerPixel,
                                             EncodeRequest::Target::Psnr};
    request.target = targets[data[6] % 3];
    request.quality = data[7] % 101;
    request.bitsPerPixel = 0.02 + data[7] / 64.0;
    request.psnr = 10 + data[7] / 4.0;
    request.tune = (flags & 128) ? EncodeRequest::Tune::Psnr : EncodeRequest::Tune::Perceptual;
    const bool portable = (flags & 32) != 0;
    search::ForcePortable(portable);
    adaptive::ForcePortable(portable);

    const EncodeRun one = RunEncode(image, request, 1, (flags & 64) != 0);
    const EncodeRun many = RunEncode(image, request, 2 + data[8] % 4, false);
    // (the first run on the reference path when the input asks)
    Require(many.bytes == one.bytes, "one thread and several write the same file");
    Require(many.figures.imageError == one.figures.imageError &&
                many.figures.psnr == one.figures.psnr && many.figures.seed == one.figures.seed &&
                many.progress == one.progress,
            "one thread and several measure the same");
    Require(request.format != EncodeRequest::Format::Fixed || one.figures.seed == request.seed,
            "the fixed grid's figures name the seed asked for");

    // The written file, read back, decodes to what the encoder measured.
    CMemFile in(one.bytes);
    const std::unique_ptr<CCode> back = ReadAnyCode(in);
    Require(back != nullptr, "a written code reads back");
    Require(&back->Format() == &CodeFormatFor(request.format), "the file is of the format asked");
    Require(back->Width() == width && back->Height() == height, "the file keeps the size");
    Require(WrittenBytes(*back) == one.bytes, "a read code writes the same file");
    CGrayImage decoded;
    Require(DecodeCode(*back, 1.0, -1, decoded), "the file decodes at its own size");
    Require(decoded.m_nWidth == width && decoded.m_nHeight == height,
            "the decode has the picture's size");
    const double mse = MeanSquaredError(image, decoded);
    const double psnr = std::min(PeakSignalToNoiseRatio(mse), 99.0);
    Require(psnr == one.figures.psnr, "the decode has the PSNR the encoder measured");
    if (flags & 1) {
        // The adaptive code's error: the squared error sum over the pixels, truncated.
        int64_t sum = 0;
        for (size_t p = 0; p < pixels; ++p) {
            const int d = image.m_pPixels[p] - decoded.m_pPixels[p];
            sum += d * d;
        }
        Require(sum / static_cast<int64_t>(pixels) == one.figures.imageError,
                "the decode has the image error the encoder measured");
    }
    for (double scale : {0.5, 2.0, 4.0}) {
        if (!back->OffersScale(scale))
            continue;
        CGrayImage scaled;
        Require(DecodeCode(*back, scale, 2, scaled), "an offered scale decodes");
        Require(scaled.m_nWidth == static_cast<int>(width * scale) &&
                    scaled.m_nHeight == static_cast<int>(height * scale),
                "a scaled decode has the scaled size");
    }
    search::ForcePortable(false);
    adaptive::ForcePortable(false);
    return 0;
}

namespace {

// The input of the encode_picture target: a head of kPictureHead bytes, then the samples, two
// bytes each (little-endian, masked to the depth), repeated as far as the picture needs.
//   0, 1  width and height, 1..24
//   2     channels 1..4 (alpha with 2 and 4)
//   3     the picture's depth, 1..16
//   4     bit 0 lossless; bit 1 strip; bit 2 metadata boxes; bit 3 grey; bit 4 4:4:4; bit 5
//         a rate (else a quality)
//   5     alpha quality 0..100 (100: lossless)
//   6     the code's depth: lossy 0, 8, 10, 12 (by the byte modulo 4); lossless 0..16
//   7     quality 0..100, or 0.05..4 bits per pixel
//   8     threads of the second run, 2..5
constexpr size_t kPictureHead = 9;
constexpr int kPictureSide = 24;

EncodeResult RunPictureEncode(const CPicture& picture, const PictureRequest& request, int threads)
{
    CRunContext run;
    run.m_nThreads = threads;
    EncodeResult result;
    try {
        result = EncodePicture(picture, request, run);
    } catch (const std::invalid_argument&) {
        Require(false, "a request within the ranges is taken");
    }
    Require(result.code != nullptr && result.figures.completed,
            "an encode that nothing stops completes");
    Require(run.m_nProgress == 100, "a completed encode ends at 100 %");
    Require(result.bytes.size() == result.figures.fileBytes, "the figures tell the file's size");
    result.code->SetEncodingTime(0);
    result.bytes = WrittenBytes(*result.code);
    return result;
}

}  // namespace

int EncodePicture(const uint8_t* data, size_t size)
{
    Quiet();
    if (size < kPictureHead)
        return 0;
    CPicture picture;
    const int width = 1 + data[0] % kPictureSide, height = 1 + data[1] % kPictureSide;
    picture.Allocate(width, height, 1 + data[2] % 4, 1 + data[3] % 16);
    const size_t given = (size - kPictureHead) / 2;
    for (size_t i = 0; i < picture.samples.size(); ++i) {
        const uint8_t* at = data + kPictureHead + 2 * (given ? i % given : 0);
        picture.samples[i] =
            given ? static_cast<uint16_t>((at[0] | at[1] << 8) & picture.MaxValue()) : 0;
    }
    const uint8_t flags = data[4];
    if (flags & 4) {
        picture.metadata.icc.assign(data, data + kPictureHead);
        picture.metadata.xmp.assign(data + 2, data + 5);
    }
    PictureRequest request;
    request.lossless = (flags & 1) != 0;
    request.strip = (flags & 2) != 0;
    request.base.grey = (flags & 8) != 0;
    request.base.chroma = (flags & 16) ? EncodeRequest::Chroma::Full : EncodeRequest::Chroma::Half;
    request.alphaQuality = data[5] % 101;
    const int lossyDepths[] = {0, 8, 10, 12};
    request.depth = request.lossless ? data[6] % 17 : lossyDepths[data[6] % 4];
    if (flags & 32) {
        request.base.target = EncodeRequest::Target::BitsPerPixel;
        request.base.bitsPerPixel = 0.05 + data[7] / 64.0;
    } else {
        request.base.quality = data[7] % 101;
    }
    const EncodeResult one = RunPictureEncode(picture, request, 1);
    const EncodeResult many = RunPictureEncode(picture, request, 2 + data[8] % 4);
    Require(one.bytes == many.bytes, "one thread and several write the same file");

    CodeFault fault = CodeFault::None;
    const std::unique_ptr<CCode> back = ReadAnyCode(one.bytes.data(), one.bytes.size(), &fault, 1);
    Require(back != nullptr, "the written file reads back");
    CPicture decoded;
    Require(DecodePicture(*back, 1, -1, decoded, 1), "the written file decodes");
    const int colour = request.base.grey ? 1 : picture.ColourChannels();
    Require(decoded.width == picture.width && decoded.height == picture.height &&
                decoded.channels == colour + (picture.HasAlpha() ? 1 : 0),
            "the decode has the picture's size and channels");
    Require(decoded.depth == back->Depth(), "the decode has the code's depth");
    // Exact where asked: the lossless code's every sample (colour of a colour code), alpha at
    // the default quality, each at the code's depth.
    const auto atDepth = [&](uint16_t v) {
        const uint32_t from = picture.MaxValue(), to = decoded.MaxValue();
        return static_cast<uint16_t>((uint64_t{v} * to + from / 2) / from);
    };
    for (size_t i = 0, n = size_t{picture.width} * picture.height; i < n; ++i) {
        const uint16_t* source = picture.samples.data() + i * picture.channels;
        const uint16_t* out = decoded.samples.data() + i * decoded.channels;
        if (request.lossless && colour == picture.ColourChannels())
            for (int c = 0; c < colour; ++c)
                Require(out[c] == atDepth(source[c]), "a lossless code is exact");
        if (picture.HasAlpha() && (request.lossless || request.alphaQuality == 100))
            Require(out[colour] == atDepth(source[picture.channels - 1]),
                    "a lossless alpha plane is exact");
    }
    const bool kept = (flags & 4) && !request.strip;
    Require(decoded.metadata.icc.size() == (kept ? kPictureHead : 0) &&
                decoded.metadata.xmp.size() == (kept ? 3u : 0u),
            "the metadata is kept unless stripped");
    return 0;
}

}  // namespace fuzz
