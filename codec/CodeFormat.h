#pragma once
// Code formats behind one interface. Everything above the codec (the command line, the desktop
// program, the benchmark and the tests) encodes, reads, writes, shows and decodes a code through
// these calls and knows of the format it holds only its name and its settings.
//
// Formats: "fixed", the 8 x 8 grid of TYX version 0 (FractalCode.h); "adaptive", the default,
// variable block sizes, TYX version 3 for grey and colour (YCbCr planes) in slices, and the
// earlier versions 1 (grey) and 2 (colour) read as before. A file's first bytes pick its format.

#include "codec/CodeFault.h"
#include "codec/Method.h"
#include "codec/RunContext.h"
#include "codec/ScaledSide.h"  // the decoded size that StartDecode gives
#include "image/ColorImage.h"
#include "image/GrayImage.h"
#include "image/Picture.h"
#include "platform/File.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What an encoding run is asked for: the code it makes. Each format reads its own fields; how
// the run is carried out (threads, priority, reference path) is the run context's. The
// defaults are every front end's (EncodeOptions.h holds the ranges): the adaptive code, colour
// kept, quality 75, the default effort.
struct EncodeRequest {
    enum class Format { Fixed, Adaptive };  // the fixed grid (version 0), the adaptive code
    Format format = Format::Adaptive;
    // A colour picture coded as its luma, one plane (the fixed grid codes the luma anyway).
    bool grey = false;

    // fixed grid
    Method method = Method::Full;
    int contrastBits = 5;    // 5..6
    int brightnessBits = 7;  // 7..8
    int mcPercent = 10;      // 10..100
    bool seeded = false;     // Monte-Carlo: use `seed` instead of the calendar time
    uint32_t seed = 0;

    // adaptive code: a quality, or the largest file within a rate, or the smallest that reaches
    // a PSNR
    enum class Target { Quality, BitsPerPixel, Psnr };
    Target target = Target::Quality;
    double quality = 75;               // 0..100
    double bitsPerPixel = 0;           // every byte of the file counted
    double psnr = 0;                   // of colour: the 6:1:1 PSNR (6 Y + Cb + Cr) / 8
    enum class Chroma { Half, Full };  // colour: 4:2:0 (the default) or 4:4:4
    Chroma chroma = Chroma::Half;
    // 1 (quickest) to 9 (most thorough), 0 the default: the encoder's choices only; every
    // effort's file decodes with the same decoder.
    int effort = 0;
    // What the adaptive encoder's decisions optimise: what eyes see (the default), or the
    // squared error alone (PSNR; the decisions of the encoder before the perceptual tuning).
    // The encoder's choices only: every tuning's file decodes with the same decoder.
    enum class Tune { Perceptual, Psnr };
    Tune tune = Tune::Perceptual;

    // The most memory the encode may take, in bytes (0: no limit); a picture whose encode would
    // take more is refused before the run (see EncodeRefusal).
    uint64_t maxMemory = uint64_t{4} << 30;
};

// The picture a code decodes to by default, as its encoder left it: grey (a luma code's) or
// colour, of the source's size; 0 planes while the encoder has not given it.
struct FinalPicture {
    int planes = 0;
    CGrayImage grey;
    CColorImage colour;
};

// What a run measured (the figures a summary shows). The format gives imageError and seed
// (and its final picture, FinalPicture); EncodeImage measures the rest, once, on the picture a
// default decode of the code gives (the encoder's final picture: the fixed grid's 20 passes, the
// adaptive code's settled, filtered and restored one), and on the bytes of the file it hands out.
struct EncodeFigures {
    bool completed = false;  // false: stopped; no code is handed out
    int32_t imageError = 0;  // the format's own image error (fixed grid: the design's value)
    double psnr = 0;         // of the picture a default decode gives, in dB (99 when exact);
                             // of colour the 6:1:1 PSNR
    uint64_t fileBytes = 0;  // size of the file Write would produce
    uint32_t seed = 0;       // Monte-Carlo: the seed that was used
    double seconds = 0;      // wall time of the run, stopped or not

    // The same picture's figures in full: `planes` of them measured (1: grey, or a colour
    // picture's luma when coded as grey; 3: Y, Cb, Cr of the colour picture, by the JFIF matrix
    // in doubles), each plane's mean squared error, and the PSNR unrounded and unclamped
    // (+infinity when exact; of colour the 6:1:1 PSNR). 0 planes: nothing to measure.
    int planes = 0;
    double meanSquaredError[3] = {0, 0, 0};
    double measuredPsnr = 0;
    double ssim = -1;  // of grey or Y, when asked for (EncodeMeasures); else -1
    // Whether the file meets the request's target: at most bitsPerPixel (every byte of the file
    // counted), at least the PSNR asked for; a quality is always met.
    bool targetMet = true;

    // Set by EncodeImage for the format's run, nullptr in the figures it hands out: where an
    // encoder that has its final picture at hand leaves it (else EncodeImage decodes the code).
    FinalPicture* final = nullptr;
};

// What EncodeImage measures beyond the figures it always gives.
struct EncodeMeasures {
    bool ssim = false;
};

class CCode;

// One encode's result: the code, the bytes of its file, the figures.
struct EncodeResult {
    std::unique_ptr<CCode> code;  // nullptr when stopped, or when the format made no code
    std::vector<uint8_t> bytes;   // the file, as Write gives it (its encoding time included)
    EncodeFigures figures;
};

// One range block of a code and the map that codes it, in the pixels of its plane, for showing
// the code. A block without a domain (a flat block) has domainWidth == 0.
struct BlockMap {
    int plane = 0;  // 0 grey or Y; 1 Cb, 2 Cr (of half the size each way in 4:2:0)
    int x = 0, y = 0, width = 0, height = 0;
    int domainX = 0, domainY = 0, domainWidth = 0, domainHeight = 0;
    int isometry = 0;     // 0..7, as the fixed grid numbers them
    std::string numbers;  // the map's numbers in words, for a status line
};

class CCodeFormat;

// What a file's head tells of its code, read without its body (ReadCodeHead).
struct CodeHead {
    const CCodeFormat* format = nullptr;
    int version = 0;  // the file's TYX version
    uint16_t width = 0, height = 0;
    int channels = 1;         // 1 grey, 3 colour
    bool fullChroma = false;  // colour: 4:4:4
    int defaultPasses = 0;    // as CCode::DefaultPasses() (see ReadCodeHead)
    uint16_t encodingTime = 0;
    // Version 4 (8, false, false and none for the earlier versions): bits a sample, an alpha
    // plane, a lossless code, and the byte sizes of its metadata boxes (0: none).
    int depth = 8;
    bool alpha = false;
    bool lossless = false;
    uint32_t iccBytes = 0, exifBytes = 0, xmpBytes = 0;
};

// Decoding pass by pass: the grey start, then one pass at a time on the picture that the
// previous pass left, so that n calls of Pass() give exactly the picture of decoding n passes.
class CCodeDecoder {
public:
    virtual ~CCodeDecoder() = default;
    virtual void Pass() = 0;
    virtual int Passes() const = 0;
    // What is shown after Passes() passes (a format may filter it; the passes go on from
    // the unfiltered state); of a colour code its luma.
    virtual const CGrayImage& Picture() const = 0;
    // The colour picture of a colour code, nullptr for grey.
    virtual const CColorImage* ColorPicture() const { return nullptr; }
    // The alpha plane of a code that has one, at 8 bits (what is shown), nullptr otherwise.
    virtual const CGrayImage* AlphaPicture() const { return nullptr; }
};

class CCode {
public:
    virtual ~CCode() = default;

    virtual const CCodeFormat& Format() const = 0;
    virtual uint16_t Width() const = 0;
    virtual uint16_t Height() const = 0;
    virtual uint16_t EncodingTime() const = 0;
    // 1 grey, 3 colour.
    virtual int Channels() const { return 1; }
    // Colour: true when the chroma planes have the picture's size (4:4:4), false when half of
    // it each way (4:2:0).
    virtual bool FullChroma() const { return false; }
    virtual void SetEncodingTime(uint16_t seconds) = 0;
    // Version 4 (PictureCode.h): bits a sample (8 for the earlier versions), whether an alpha
    // plane is kept, whether the code is lossless, and its metadata (nullptr: none).
    virtual int Depth() const { return 8; }
    virtual bool HasAlpha() const { return false; }
    virtual bool Lossless() const { return false; }
    virtual const PictureMetadata* Metadata() const { return nullptr; }

    // true when written; file errors throw CFileException.
    virtual bool Write(CFile& file) = 0;
    virtual std::unique_ptr<CCode> Clone() const = 0;

    // Lines that describe the code for `tyx info` (settings, blocks by size, bits by kind).
    virtual std::vector<std::string> Describe() const = 0;
    // The blocks of every plane, plane by plane.
    virtual std::vector<BlockMap> Maps() const = 0;

    // Starts a decode at a scale (0.125, 0.25, 0.5, 1, 2, 4: each format says which it offers;
    // the fixed grid none below 0.5): the raster
    // is the code's size times the scale, truncated. nullptr when the scale is not offered or
    // that size does not fit 16 bits a side. The decoder reads the code: it must not outlive it.
    // It works on at most `threads` threads (0: every hardware thread); no count changes a pixel.
    virtual std::unique_ptr<CCodeDecoder> StartDecode(double scale, int threads = 0) const = 0;
    // The number of passes of the picture that the encoder measured (fixed grid: 20).
    virtual int DefaultPasses() const = 0;
    virtual bool OffersScale(double scale) const = 0;
};

class CCodeFormat {
public:
    virtual ~CCodeFormat() = default;
    virtual const char* Name() const = 0;  // "fixed", "adaptive"
    // The TYX versions of the files this format reads, and the one its encoder writes.
    virtual std::vector<int> VersionsRead() const = 0;
    virtual int VersionWritten() const = 0;
    // Whether a file beginning with these bytes is of this format (no more is read).
    virtual bool Recognises(const uint8_t* head, size_t length) const = 0;
    // The code of a file of this format, or nullptr when the file is refused; then *fault,
    // when given, says why. On at most `threads` threads (0: every hardware thread).
    virtual std::unique_ptr<CCode> Read(CFile& file, CodeFault* fault = nullptr,
                                        int threads = 0) const = 0;
    // Read from bytes in memory (the whole file); a format may read them without a copy.
    virtual std::unique_ptr<CCode> ReadBytes(const uint8_t* data, size_t size, CodeFault* fault,
                                             int threads) const
    {
        CMemFile file(data, size);
        return Read(file, fault, threads);
    }
    // The head of a file of this format from its first `size` bytes (ReadCodeHead).
    virtual bool ReadHead(const uint8_t* data, size_t size, CodeHead& head,
                          CodeFault* fault) const = 0;
    // Whether the code of a file with this head decodes at a scale (CCode::OffersScale).
    virtual bool OffersScale(const CodeHead& head, double scale) const = 0;
    // A code of this format for an image of this size that holds no maps yet (what a source
    // window holds before its first run), or nullptr when the format has none.
    virtual std::unique_ptr<CCode> Empty(uint16_t width, uint16_t height) const
    {
        (void)width;
        (void)height;
        return nullptr;
    }
    // The most pixels a picture of this format may have (each side is at most 65535 anyway).
    virtual uint64_t MaxPixels() const { return uint64_t{65535} * 65535; }
    // About the most bytes an encode of a width x height picture takes, the source raster
    // included (measured peaks; README "Memory").
    // `channels` is 1 for a grey picture, 3 for a colour one; 2 and 4 count an alpha plane too.
    virtual uint64_t EncodeMemory(uint32_t width, uint32_t height, int channels,
                                  const EncodeRequest& request) const = 0;
    // Encodes on the calling thread (and the worker threads `run` allows). `run` is the state
    // shared with the caller: its m_bStop is honoured, m_nProgress starts at 0 and rises to the
    // format's final value (adaptive: 100; fixed grid: the design's values, 100 once the search
    // has a row or a trial to count), and m_nImageError is set on completion. Of `figures`,
    // which arrive cleared, it sets imageError on completion and the fixed grid's seed, and
    // fills *figures.final (when given) with its final picture where it has it at hand: the
    // very picture the code's default decode gives. nullptr when stopped, or when the format codes
    // no picture of that size (adaptive: none empty or above its pixel limit). Throws
    // std::invalid_argument for a request outside the format's ranges.
    virtual std::unique_ptr<CCode> Encode(const CGrayImage& image, const EncodeRequest& request,
                                          CRunContext& run, EncodeFigures& figures) const = 0;
    // A colour picture, as Encode; a format without colour codes its luma.
    virtual std::unique_ptr<CCode> EncodeColor(const CColorImage& image,
                                               const EncodeRequest& request, CRunContext& run,
                                               EncodeFigures& figures) const
    {
        CGrayImage luma;
        luma.Allocate(image.Width(), image.Height());
        image.ToLuma(luma.m_pPixels);
        return Encode(luma, request, run, figures);
    }
};

// The registry: every format, the one of a name, the one of a file's first bytes.
const std::vector<const CCodeFormat*>& CodeFormats();
const CCodeFormat* FindCodeFormat(const std::string& name);
const CCodeFormat* CodeFormatOf(const uint8_t* head, size_t length);
// The format that makes a request's code.
const CCodeFormat& CodeFormatFor(EncodeRequest::Format format);
// The planes a request codes of a picture of `channels` (1 grey, 3 colour): 1 when the format
// codes luma only or the request asks for grey, else `channels`. The one place that decides
// between colour and luma, before a pixel is read and for the encode itself.
int CodedChannels(const EncodeRequest& request, int channels);

// Why the request's format would refuse to encode a width x height picture, told before the
// run: an empty picture, more pixels than the format's limit, or an encode that would take more
// than request.maxMemory. Empty when it may run. `channels` are the planes coded (CodedChannels),
// 2 and 4 with an alpha plane beside them (a version 4 file, PictureCode.h), and `depth` the
// code's bits a sample (10 and 12: the wide samples counted too).
std::string EncodeRefusal(uint32_t width, uint32_t height, const EncodeRequest& request,
                          int channels = 1, int depth = 8);
// The memory EncodeRefusal counts for such an encode (CCodeFormat::EncodeMemory, and the wide
// samples).
uint64_t EncodeMemoryNeed(uint32_t width, uint32_t height, const EncodeRequest& request,
                          int channels = 1, int depth = 8);

// The one encode and the one decode call. EncodeImage runs the request's format (a request
// outside the ranges of EncodeOptions.h, or a picture that EncodeRefusal refuses, throws
// std::invalid_argument with the reason) on the run context, and is the one place the figures
// every format shares are measured: completed and seconds always, and on completion the bytes
// of the file and every other figure of EncodeFigures; it stores the whole seconds, at most
// 65535, as the code's encoding time. A front end writes result.bytes and shows
// result.figures: nothing needs to write or decode the code again.
EncodeResult EncodeImage(const CGrayImage& image, const EncodeRequest& request, CRunContext& run,
                         const EncodeMeasures& measures = {});
// A colour picture: the adaptive code codes its colour, the fixed grid and `grey` its luma
// (CodedChannels); a luma code is measured against the picture's luma. The PSNR of colour is
// the 6:1:1 PSNR.
EncodeResult EncodeImage(const CColorImage& image, const EncodeRequest& request, CRunContext& run,
                         const EncodeMeasures& measures = {});
// The same, handing out the code and the figures alone.
std::unique_ptr<CCode> EncodeImage(const CGrayImage& image, const EncodeRequest& request,
                                   CRunContext& run, EncodeFigures& figures);
std::unique_ptr<CCode> EncodeImage(const CColorImage& image, const EncodeRequest& request,
                                   CRunContext& run, EncodeFigures& figures);
// Reads a code of any format from a file; nullptr when no format takes it, and then *fault,
// when given, says why (NotCode, or NewerVersion for a TYX file of a version none reads).
// On at most `threads` threads (0: every hardware thread).
std::unique_ptr<CCode> ReadAnyCode(CFile& file, CodeFault* fault = nullptr, int threads = 0);
// The same of a whole file in memory, read where it lies.
std::unique_ptr<CCode> ReadAnyCode(const uint8_t* data, size_t size, CodeFault* fault = nullptr,
                                   int threads = 0);
// What a file holds, from its first bytes alone: kCodeHeadBytes of any version are enough (a
// whole file too; nothing is entropy-decoded and no checksum is checked, which Read does).
// false when the bytes show a fault (a field out of range, bytes beyond the last plane of a
// whole file, a head cut short); then *fault, when given, says why. defaultPasses is the
// largest of the planes' counts whose records begin within the bytes (the encoder writes one
// count in every plane, so a prefix tells it; a whole file tells it exactly).
constexpr size_t kCodeHeadBytes = 64;
bool ReadCodeHead(const uint8_t* data, size_t size, CodeHead& head, CodeFault* fault = nullptr);
// Decodes `passes` passes (a negative number: DefaultPasses()) at a scale into `raster`,
// which is given the decoded size; false, leaving it as it was, when the code does not offer
// the scale or the decoded size does not fit 16 bits a side. On at most `threads` threads
// (0: every hardware thread); the picture is the same for every count.
bool DecodeCode(const CCode& code, double scale, int passes, CGrayImage& raster, int threads = 0);
// The same in colour: a grey code gives R = G = B.
bool DecodeCode(const CCode& code, double scale, int passes, CColorImage& raster, int threads = 0);

// What a file holds, told by its content: an image (BMP, TIFF; read into `image`), a code of
// any format (into `code`), or neither. A refused image file may have shown its reader's
// message before the code readers were asked.
enum class FileContent { None, Image, Code };
FileContent ReadFileContent(CFile& file, CGrayImage& image, std::unique_ptr<CCode>& code);
