#include "codec/fixed/FixedFormat.h"

#include "codec/ScaledSide.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace {

// Pass by pass on the decoder's own raster: Decode(0) gives the grey start, and each pass
// continues from the picture the last one left, so n passes are exactly Decode(n).
class CFixedDecoder : public CCodeDecoder {
public:
    CFixedDecoder(const CFractalCode& code, double scale, uint16_t width, uint16_t height)
        : m_code(code)
    {
        m_codec.m_dScale = scale;
        m_picture.Allocate(width, height);
        m_code.RunDecoder(m_codec, 0, m_picture.m_pPixels, width, height);
    }

    void Pass() override
    {
        m_code.RunDecoder(m_codec, 1, m_picture.m_pPixels, m_picture.m_nWidth, m_picture.m_nHeight,
                          false);
        ++m_passes;
    }
    int Passes() const override { return m_passes; }
    const CGrayImage& Picture() const override { return m_picture; }

private:
    const CFractalCode& m_code;
    CFractalCodec m_codec;
    CGrayImage m_picture;
    int m_passes = 0;
};

}  // namespace

const CCodeFormat& CFixedCode::Format() const
{
    return FixedFormat();
}

std::unique_ptr<CCode> CFixedCode::Clone() const
{
    auto copy = std::make_unique<CFixedCode>();
    copy->m_code.CopyMaps(m_code);
    copy->m_code.m_nEncodingTime = m_code.m_nEncodingTime;
    return copy;
}

std::vector<std::string> CFixedCode::Describe() const
{
    const CFractalCode& c = m_code;
    return {
        "contrast bits    " + std::to_string(c.m_nContrastBits),
        "brightness bits  " + std::to_string(c.m_nBrightnessBits),
        "range blocks     " +
            std::to_string(CFractalCode::RangeBlockCount(c.m_nWidth, c.m_nHeight)),
        "encoding time    " + std::to_string(c.m_nEncodingTime) + " s",
    };
}

std::vector<BlockMap> CFixedCode::Maps() const
{
    const CFractalCode& c = m_code;
    std::vector<BlockMap> maps;
    if (!c.m_bAllocated)
        return maps;
    int i = 0;
    for (uint16_t y : CFractalCodec::GridOrigins(c.m_nHeight, 8))
        for (uint16_t x : CFractalCodec::GridOrigins(c.m_nWidth, 8)) {
            BlockMap m;
            m.x = x;
            m.y = y;
            m.width = m.height = 8;
            m.domainX = c.m_pDomainX[i];
            m.domainY = c.m_pDomainY[i];
            m.domainWidth = m.domainHeight = 16;
            m.isometry = c.m_pIsometry[i];
            char text[160];
            std::snprintf(text, sizeof text,
                          "domain (%d, %d), isometry %d, contrast %d (%.3f), brightness %d (%.1f)",
                          m.domainX, m.domainY, m.isometry, c.m_pContrast[i],
                          c.m_pContrast[i] * c.m_dContrastScale, c.m_pBrightness[i],
                          c.m_pBrightness[i] * c.m_dBrightnessScale);
            m.numbers = text;
            maps.push_back(std::move(m));
            ++i;
        }
    return maps;
}

bool CFixedCode::OffersScale(double scale) const
{
    // The decoder's block sizes 8r and 16r are whole numbers for these.
    return scale == 0.5 || scale == 1.0 || scale == 2.0 || scale == 4.0;
}

bool CFixedFormat::OffersScale(const CodeHead& head, double scale) const
{
    (void)head;
    return scale == 0.5 || scale == 1.0 || scale == 2.0 || scale == 4.0;
}

std::unique_ptr<CCodeDecoder> CFixedCode::StartDecode(double scale, int threads) const
{
    (void)threads;  // the fixed grid decodes on the calling thread
    uint16_t width = 0, height = 0;
    if (!m_code.m_bAllocated || !OffersScale(scale) || !ScaledSide(m_code.m_nWidth, scale, width) ||
        !ScaledSide(m_code.m_nHeight, scale, height))
        return nullptr;
    return std::make_unique<CFixedDecoder>(m_code, scale, width, height);
}

bool CFixedFormat::Recognises(const uint8_t* head, size_t length) const
{
    return length >= 4 && std::memcmp(head, "TYX", 3) == 0 && head[3] == 0;
}

std::unique_ptr<CCode> CFixedFormat::Read(CFile& file, CodeFault* fault, int threads) const
{
    (void)threads;  // one thread reads the fixed grid
    auto code = std::make_unique<CFixedCode>();
    if (!code->m_code.ReadCode(file, fault))
        return nullptr;
    return code;
}

bool CFixedFormat::ReadHead(const uint8_t* data, size_t size, CodeHead& head,
                            CodeFault* fault) const
{
    // The 12 bytes of the head, with the reader's rules (FractalCode.h).
    if (size < 12) {
        ReportCodeFault(fault, CodeFault::EndsEarly);
        return false;
    }
    head.width = static_cast<uint16_t>(data[4] | data[5] << 8);
    head.height = static_cast<uint16_t>(data[6] | data[7] << 8);
    if ((data[8] & 15) + 5 > 6 || (data[8] >> 4) + 7 > 8 || head.width == 0 || head.height == 0) {
        ReportCodeFault(fault, CodeFault::Damaged);
        return false;
    }
    head.format = this;
    head.version = 0;
    head.channels = 1;
    head.defaultPasses = 20;
    head.encodingTime = static_cast<uint16_t>(data[10] | data[11] << 8);
    return true;
}

std::unique_ptr<CCode> CFixedFormat::Empty(uint16_t width, uint16_t height) const
{
    auto code = std::make_unique<CFixedCode>();
    code->m_code.Allocate(width, height);
    code->m_code.SetBits(5, 7);
    return code;
}

uint64_t CFixedFormat::EncodeMemory(uint32_t width, uint32_t height, int channels,
                                    const EncodeRequest& request) const
{
    (void)request;
    // Peaks measured on 0.25 to 4 megapixels: the search engine's tables about 9.3 bytes a
    // pixel (the reference path takes about 3, but how a run is carried out is not the
    // request's: the engine's bound holds for both); a colour source adds its RGB raster and
    // its luma.
    return uint64_t{width} * height * (channels == 3 ? 14 : 10);
}

std::unique_ptr<CCode> CFixedFormat::Encode(const CGrayImage& image, const EncodeRequest& request,
                                            CRunContext& run, EncodeFigures& figures) const
{
    if (request.contrastBits < 5 || request.contrastBits > 6 || request.brightnessBits < 7 ||
        request.brightnessBits > 8)
        throw std::invalid_argument("contrast bits must be 5 or 6, brightness bits 7 or 8");
    auto code = std::make_unique<CFixedCode>();
    CFractalCode& c = code->m_code;
    c.Allocate(image.m_nWidth, image.m_nHeight);
    c.SetBits(request.contrastBits, request.brightnessBits);

    // The encoders run on a codec of their own that reports to the caller's context.
    CFractalCodec codec(run);
    // The seed is fixed before the run, so that the figures can name it.
    figures.seed = request.seeded ? request.seed : static_cast<uint32_t>(std::time(nullptr));
    if (EncodeMaps(codec, request.method, image.m_pPixels, c, request.mcPercent, figures.seed) != 1)
        return nullptr;
    figures.imageError = run.m_nImageError;
    // The 20-pass decode the image error was measured on is the code's default decode.
    const size_t count = size_t{image.m_nWidth} * image.m_nHeight;
    if (figures.final && count != 0 && codec.m_measured.size() == count) {
        figures.final->grey.Allocate(image.m_nWidth, image.m_nHeight);
        std::memcpy(figures.final->grey.m_pPixels, codec.m_measured.data(), count);
        figures.final->planes = 1;
    }
    return code;
}

const CCodeFormat& FixedFormat()
{
    static const CFixedFormat format;
    return format;
}

CFractalCode* FixedCodeOf(CCode& code)
{
    auto* fixed = dynamic_cast<CFixedCode*>(&code);
    return fixed ? &fixed->m_code : nullptr;
}

const CFractalCode* FixedCodeOf(const CCode& code)
{
    const auto* fixed = dynamic_cast<const CFixedCode*>(&code);
    return fixed ? &fixed->m_code : nullptr;
}

int EncodeMaps(CFractalCodec& codec, Method method, const uint8_t* pixels, CFractalCode& c,
               int percent, uint32_t seed)
{
    const uint16_t w = c.m_nWidth, h = c.m_nHeight;
    const int bc = c.m_nContrastBits, bb = c.m_nBrightnessBits;
    switch (method) {
    case Method::Full:
        return codec.EncodeFull(pixels, w, h, c.m_pContrast, c.m_pBrightness, c.m_pIsometry,
                                c.m_pDomainX, c.m_pDomainY, bc, bb);
    case Method::Fast:
        return codec.EncodeFast(pixels, w, h, c.m_pContrast, c.m_pBrightness, c.m_pIsometry,
                                c.m_pDomainX, c.m_pDomainY, bc, bb);
    case Method::MonteCarlo:
        return codec.EncodeMonteCarlo(pixels, w, h, c.m_pContrast, c.m_pBrightness, c.m_pIsometry,
                                      c.m_pDomainX, c.m_pDomainY, bc, bb, percent, seed);
    }
    throw std::invalid_argument("unknown encoding method");
}
