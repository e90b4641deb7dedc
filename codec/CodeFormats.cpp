// The registry of code formats and the one encode and decode call.

#include "codec/CodeFormat.h"
#include "codec/FixedFormat.h"
#include "codec/adaptive/AdaptiveFormat.h"
#include "image/ImageMetrics.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

const std::vector<const CCodeFormat*>& CodeFormats()
{
    // Every format, in the order a file's first bytes are offered to them.
    static const std::vector<const CCodeFormat*> formats = {
        &FixedFormat(),
        &AdaptiveFormat(),
    };
    return formats;
}

const CCodeFormat* FindCodeFormat(const std::string& name)
{
    for (const CCodeFormat* format : CodeFormats())
        if (name == format->Name())
            return format;
    return nullptr;
}

const CCodeFormat* CodeFormatOf(const uint8_t* head, size_t length)
{
    for (const CCodeFormat* format : CodeFormats())
        if (format->Recognises(head, length))
            return format;
    return nullptr;
}

std::unique_ptr<CCode> EncodeImage(const CGrayImage& image, const EncodeRequest& request,
                                   CRunContext& run, EncodeFigures& figures)
{
    const CCodeFormat* format = FindCodeFormat(request.format);
    if (!format)
        throw std::invalid_argument("unknown code format \"" + request.format + "\"");
    figures = EncodeFigures{};
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<CCode> code = format->Encode(image, request, run, figures);
    figures.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures.completed = code != nullptr;
    if (!code)
        return nullptr;
    // The file holds whole seconds in 16 bits; a longer run is stored as the largest value.
    code->SetEncodingTime(static_cast<uint16_t>(std::min(figures.seconds, 65535.0)));
    CMemFile file;
    code->Write(file);
    figures.fileBytes = file.GetLength();
    CGrayImage decoded;
    if (DecodeCode(*code, 1.0, -1, decoded) && decoded.m_nWidth == image.m_nWidth &&
        decoded.m_nHeight == image.m_nHeight) {
        const double psnr = PeakSignalToNoiseRatio(MeanSquaredError(image, decoded));
        figures.psnr = psnr < 99 ? psnr : 99;  // 99 dB stands for exact
    }
    return code;
}

std::unique_ptr<CCode> ReadAnyCode(CFile& file)
{
    uint8_t head[16] = {};
    const uint32_t length = file.Read(head, sizeof head);
    file.Seek(0);
    const CCodeFormat* format = CodeFormatOf(head, length);
    return format ? format->Read(file) : nullptr;
}

bool DecodeCode(const CCode& code, double scale, int passes, CGrayImage& raster)
{
    std::unique_ptr<CCodeDecoder> decoder = code.StartDecode(scale);
    if (!decoder)
        return false;
    const int n = passes < 0 ? code.DefaultPasses() : passes;
    for (int pass = 0; pass < n; ++pass)
        decoder->Pass();
    const CGrayImage& picture = decoder->Picture();
    if (!raster.m_bAllocated || raster.m_nWidth != picture.m_nWidth ||
        raster.m_nHeight != picture.m_nHeight)
        raster.Allocate(picture.m_nWidth, picture.m_nHeight);
    const size_t bytes = static_cast<size_t>(picture.m_nWidth) * picture.m_nHeight;
    if (bytes)
        std::memcpy(raster.m_pPixels, picture.m_pPixels, bytes);
    return true;
}

FileContent ReadFileContent(CFile& file, CGrayImage& image, std::unique_ptr<CCode>& code)
{
    if (image.ReadImage(file))
        return FileContent::Image;
    file.Seek(0);
    code = ReadAnyCode(file);
    return code ? FileContent::Code : FileContent::None;
}
