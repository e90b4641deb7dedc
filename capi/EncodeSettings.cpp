/*
 * Turns the C struct of options into the core's PictureRequest. DefaultOptions writes the values
 * that stand for nothing asked, and RequestOf hands the core's option table the fields that differ
 * from them, plus the format, the thread count and the memory limit, which are given whatever
 * their value. The two functions repeat the same default numbers by hand, so a default changed in
 * one must be changed in the other.
 */
#include "capi/EncodeSettings.h"

#include "codec/EncodeOptions.h"

#include <cstring>

namespace capi {

void DefaultOptions(tyx_encode_options& options)
{
    // Zeroing first clears the reserved fields, which RequestOf requires to be 0, and leaves
    // fields such as effort and depth at the 0 it reads as not given.
    std::memset(&options, 0, sizeof options);
    options.format = TYX_FORMAT_ADAPTIVE;
    options.method = TYX_METHOD_FULL;
    options.contrast_bits = 5;
    options.brightness_bits = 7;
    options.mc_percent = 10;
    options.quality = -1;
    options.bits_per_pixel = -1;
    options.psnr = -1;
    options.chroma = TYX_CHROMA_420;
    options.max_memory = uint64_t{4} << 30;
}

std::string RequestOf(const tyx_encode_options& o, PictureRequest& request)
{
    for (size_t i = 0; i < sizeof o.reserved / sizeof o.reserved[0]; ++i)
        if (o.reserved[i] != 0)
            return "reserved[" + std::to_string(i) + "] must be 0 (got " +
                   std::to_string(o.reserved[i]) + ")";
    // A field away from its default is given, as an option on the tool's command line is;
    // the format always is.
    CEncodeOptions options(OptionSpelling::Field);
    std::string refusal;
    // After the first refusal the later calls do nothing, so the text returned is about the first
    // bad field in the order below.
    const auto give = [&](EncodeOption option, double value) {
        if (refusal.empty())
            refusal = options.Give(option, value);
    };
    give(EncodeOption::Format, o.format);
    if (o.method != TYX_METHOD_FULL)
        give(EncodeOption::Method, o.method);
    if (o.contrast_bits != 5)
        give(EncodeOption::ContrastBits, o.contrast_bits);
    if (o.brightness_bits != 7)
        give(EncodeOption::BrightnessBits, o.brightness_bits);
    if (o.mc_percent != 10)
        give(EncodeOption::McPercent, o.mc_percent);
    // A seed other than 0 is checked even without `seeded`; with `seeded` set, 0 is a seed like
    // any other.
    if (o.seeded || o.seed)
        give(EncodeOption::Seed, o.seed);
    // -1 is documented as unset for the targets alone.
    if (o.quality != -1)
        give(EncodeOption::Quality, o.quality);
    if (o.bits_per_pixel != -1)
        give(EncodeOption::BitsPerPixel, o.bits_per_pixel);
    if (o.psnr != -1)
        give(EncodeOption::Psnr, o.psnr);
    if (o.effort != 0)
        give(EncodeOption::Effort, o.effort);
    if (o.chroma != TYX_CHROMA_420)
        give(EncodeOption::Chroma, o.chroma);
    if (o.tune != TYX_TUNE_PERCEPTUAL)
        give(EncodeOption::Tune, o.tune);
    if (o.grey)
        give(EncodeOption::Grey, 1);
    // 0 is each one's default, which the table's ranges leave out.
    if (o.depth != 0)
        give(EncodeOption::Depth, o.depth);
    if (o.lossless)
        give(EncodeOption::Lossless, 1);
    if (o.alpha_quality != 0)
        give(EncodeOption::AlphaQuality, o.alpha_quality);
    if (o.strip)
        give(EncodeOption::Strip, 1);
    give(EncodeOption::Threads, o.threads);
    options.GiveBytes(o.max_memory);
    if (!refusal.empty())
        return refusal;
    int threads = 0;
    refusal = options.MakeRequest(request, threads);
    request.base.seeded = o.seeded != 0;  // a seed without `seeded` leaves the clock's
    return refusal;
}

}  // namespace capi
