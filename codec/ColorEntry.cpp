// The colour entries of the one encode and decode call (CodeFormat.h).

#include "codec/CodeFormat.h"
#include "codec/adaptive/ColorPlanes.h"
#include "image/ImageMetrics.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

// Only the EncodeColor call is timed; writing the code and measuring its quality come after the
// clock is read. A stopped run returns null with the elapsed seconds filled in and completed
// false, and an unknown format throws before figures is reset.
std::unique_ptr<CCode> EncodeImage(const CColorImage& image, const EncodeRequest& request,
                                   CRunContext& run, EncodeFigures& figures)
{
    const CCodeFormat* format = FindCodeFormat(request.format);
    if (!format)
        throw std::invalid_argument("unknown code format \"" + request.format + "\"");
    figures = EncodeFigures{};
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<CCode> code = format->EncodeColor(image, request, run, figures);
    figures.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures.completed = code != nullptr;
    if (!code)
        return nullptr;
    // The cap keeps the cast within 16 bits, and the cast drops the fraction, so 2.9 s is stored
    // as 2. The time must be set before Write, which puts it into the file.
    code->SetEncodingTime(static_cast<uint16_t>(std::min(figures.seconds, 65535.0)));
    CMemFile file;
    code->Write(file);
    figures.fileBytes = file.GetLength();
    // Colour by the 6:1:1 PSNR; a grey code of a colour picture by the PSNR of its luma.
    double psnr = -1;
    if (code->Channels() == 3) {
        CColorImage decoded;
        // The negative pass count selects the code's own default. The sizes are compared first
        // because the measure pairs the pixels of both pictures; on any failure psnr stays -1 and
        // the figure keeps its initial value.
        if (DecodeCode(*code, 1.0, -1, decoded) && decoded.Width() == image.Width() &&
            decoded.Height() == image.Height())
            psnr = MeasureColor(image, decoded).psnr611;
    } else {
        CGrayImage luma, decoded;
        luma.Allocate(image.Width(), image.Height());
        image.ToLuma(luma.m_pPixels);
        if (DecodeCode(*code, 1.0, -1, decoded) && decoded.m_nWidth == luma.m_nWidth &&
            decoded.m_nHeight == luma.m_nHeight)
            psnr = PeakSignalToNoiseRatio(MeanSquaredError(luma, decoded));
    }
    if (psnr >= 0)
        figures.psnr = psnr < 99 ? psnr : 99;  // 99 dB stands for exact
    return code;
}

bool DecodeCode(const CCode& code, double scale, int passes, CColorImage& raster)
{
    std::unique_ptr<CCodeDecoder> decoder = code.StartDecode(scale);
    if (!decoder)
        return false;
    // An explicit 0 is honoured and returns the decoder's start picture; only negative values mean
    // the default.
    const int n = passes < 0 ? code.DefaultPasses() : passes;
    for (int pass = 0; pass < n; ++pass)
        decoder->Pass();
    if (const CColorImage* colour = decoder->ColorPicture()) {
        raster = *colour;
        return true;
    }
    const CGrayImage& picture = decoder->Picture();
    raster = CColorImage(picture.m_nWidth, picture.m_nHeight);
    // Grey value i is repeated in bytes 3i to 3i + 2, so a grey code fills a colour raster with
    // equal channels.
    for (size_t i = 0, n = size_t{picture.m_nWidth} * picture.m_nHeight; i < n; ++i)
        std::fill_n(raster.Pixels() + 3 * i, 3, picture.m_pPixels[i]);
    return true;
}
