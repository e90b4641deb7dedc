// The registry of code formats and the one encode and decode call.

#include "codec/CodeFormat.h"
#include "codec/FixedFormat.h"
#include "codec/adaptive/AdaptiveFormat.h"
#include "image/ImageMetrics.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

const char* MethodName(Method method)
{
    switch (method) {
    case Method::Full:
        return "full";
    case Method::Fast:
        return "fast";
    case Method::MonteCarlo:
        break;
    }
    return "mc";
}

bool MethodOfName(const std::string& name, Method& method)
{
    for (Method m : {Method::Full, Method::Fast, Method::MonteCarlo})
        if (name == MethodName(m)) {
            method = m;
            return true;
        }
    return false;
}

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
                                   CFractalCodec& run, EncodeFigures& figures)
{
    const CCodeFormat* format = FindCodeFormat(request.format);
    if (!format)
        throw std::invalid_argument("unknown code format \"" + request.format + "\"");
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

std::unique_ptr<CCode> ReadAnyCode(CFile& file, CodeFault* fault)
{
    uint8_t head[16] = {};
    const uint32_t length = file.Read(head, sizeof head);
    file.Seek(0);
    if (const CCodeFormat* format = CodeFormatOf(head, length)) {
        CodeFault reason = CodeFault::None;
        std::unique_ptr<CCode> code = format->Read(file, &reason);
        ReportCodeFault(fault, code ? CodeFault::None : reason);
        return code;
    }
    // The magic with a version byte that no format takes is a newer file, not a foreign one.
    const bool magic = length >= 3 && std::memcmp(head, "TYX", 3) == 0;
    ReportCodeFault(fault, !magic       ? CodeFault::NotCode
                           : length < 4 ? CodeFault::EndsEarly
                                        : CodeFault::NewerVersion);
    return nullptr;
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

bool ScaledSide(uint16_t side, double scale, uint16_t& result)
{
    const double product = static_cast<double>(side) * scale;
    if (!(product >= 0.0) || product > 65535.0)
        return false;
    result = static_cast<uint16_t>(product);  // truncated toward zero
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
