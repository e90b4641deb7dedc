// The adaptive format of a library built to decode only (tyx_decode): it reads and decodes
// every code, and refuses to encode.

#include "codec/adaptive/AdaptiveFormat.h"

#include <stdexcept>

std::unique_ptr<CCode> CAdaptiveFormat::Encode(const CGrayImage& image,
                                               const EncodeRequest& request, CRunContext& run,
                                               EncodeFigures& figures) const
{
    (void)image;
    (void)request;
    (void)run;
    (void)figures;
    throw std::invalid_argument("this build of the library decodes only");
}

std::unique_ptr<CCode> CAdaptiveFormat::EncodeColor(const CColorImage& image,
                                                    const EncodeRequest& request, CRunContext& run,
                                                    EncodeFigures& figures) const
{
    (void)image;
    (void)request;
    (void)run;
    (void)figures;
    throw std::invalid_argument("this build of the library decodes only");
}
