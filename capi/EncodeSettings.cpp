#include "capi/EncodeSettings.h"

#include <cmath>

namespace capi {

namespace {

// An adaptive target: unset (< 0), or a number within the tool's range.
bool TargetValid(double value, double lo, double hi, bool& set)
{
    if (std::isnan(value))
        return false;
    set = value >= 0;
    return !set || (value >= lo && value <= hi);
}

}  // namespace

tyx_status RequestOf(const tyx_encode_options& o, EncodeRequest& request)
{
    tyx_encode_options defaults;
    tyx_encode_options_init(&defaults);
    for (int value : o.reserved)
        if (value != 0)
            return TYX_ERROR_INVALID_ARGUMENT;
    if (o.format != TYX_FORMAT_FIXED && o.format != TYX_FORMAT_ADAPTIVE)
        return TYX_ERROR_INVALID_ARGUMENT;
    if (o.method < TYX_METHOD_FULL || o.method > TYX_METHOD_MONTE_CARLO || o.contrast_bits < 5 ||
        o.contrast_bits > 6 || o.brightness_bits < 7 || o.brightness_bits > 8 ||
        o.mc_percent < 10 || o.mc_percent > 100)
        return TYX_ERROR_INVALID_ARGUMENT;
    bool quality = false, rate = false, psnr = false;
    if (!TargetValid(o.quality, 0, 100, quality) || !TargetValid(o.bits_per_pixel, 0.01, 8, rate) ||
        !TargetValid(o.psnr, 10, 99, psnr) || quality + rate + psnr > 1)
        return TYX_ERROR_INVALID_ARGUMENT;
    if (o.chroma != TYX_CHROMA_420 && o.chroma != TYX_CHROMA_444)
        return TYX_ERROR_INVALID_ARGUMENT;
    if (o.threads < 0 || o.threads > 1024 || o.effort < 0 || o.effort > 9)
        return TYX_ERROR_INVALID_ARGUMENT;
    if (o.tune != TYX_TUNE_PERCEPTUAL && o.tune != TYX_TUNE_PSNR)
        return TYX_ERROR_INVALID_ARGUMENT;

    // As the tool refuses an option of the other format, a field of it that was changed would
    // otherwise be ignored without a word.
    const bool fixed = o.format == TYX_FORMAT_FIXED;
    if (fixed && (quality || rate || psnr || o.chroma != defaults.chroma || o.effort != 0 ||
                  o.tune != defaults.tune))
        return TYX_ERROR_INVALID_ARGUMENT;
    if (!fixed && (o.method != defaults.method || o.contrast_bits != defaults.contrast_bits ||
                   o.brightness_bits != defaults.brightness_bits ||
                   o.mc_percent != defaults.mc_percent || o.seeded || o.seed))
        return TYX_ERROR_INVALID_ARGUMENT;

    request = EncodeRequest{};
    request.format = fixed ? "fixed" : "adaptive";
    request.method = o.method == TYX_METHOD_FULL   ? Method::Full
                     : o.method == TYX_METHOD_FAST ? Method::Fast
                                                   : Method::MonteCarlo;
    request.contrastBits = o.contrast_bits;
    request.brightnessBits = o.brightness_bits;
    request.mcPercent = o.mc_percent;
    request.seeded = o.seeded != 0;
    request.seed = o.seed;
    if (rate) {
        request.target = EncodeRequest::Target::BitsPerPixel;
        request.bitsPerPixel = o.bits_per_pixel;
    } else if (psnr) {
        request.target = EncodeRequest::Target::Psnr;
        request.psnr = o.psnr;
    } else {
        request.target = EncodeRequest::Target::Quality;
        request.quality = quality ? o.quality : 75;
    }
    request.maxMemory = o.max_memory;
    request.effort = o.effort;
    request.tune =
        o.tune == TYX_TUNE_PSNR ? EncodeRequest::Tune::Psnr : EncodeRequest::Tune::Perceptual;
    request.chroma =
        o.chroma == TYX_CHROMA_444 ? EncodeRequest::Chroma::Full : EncodeRequest::Chroma::Half;
    return TYX_OK;
}

}  // namespace capi
