#pragma once
// The conversion rules of the import layer, stated once. Every decoder hands its samples,
// as stored in the file (no gamma or colour profile applied), to these functions:
//
//   colour -> grey   Y = 0.299 R + 0.587 G + 0.114 B        (luma of ITU-R BT.601)
//   alpha            Y' = Y a + max (1 - a), a = A / max     (composited over white)
//                    premultiplied alpha: Y' = Y + max (1 - a)
//   depth            v8 = v * 255 / max, max = 2^bits - 1   (e.g. 16 bits: v * 255 / 65535)
//
// in exact integer arithmetic, rounded to nearest (halves up) once, at the end. A colour
// picture kept in colour takes the alpha and depth rules on each of R, G and B alone.

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

namespace importer {

enum class Layout { Grey, GreyAlpha, Rgb, Rgba };

inline int Channels(Layout layout)
{
    switch (layout) {
    case Layout::Grey:
        return 1;
    case Layout::GreyAlpha:
        return 2;
    case Layout::Rgb:
        return 3;
    case Layout::Rgba:
        return 4;
    }
    return 1;
}

template <uint32_t kMax>
using FixedMax = std::integral_constant<uint64_t, kMax>;

// One pixel: y1000 is 1000 Y (an exact integer), a its alpha (max when opaque).
template <typename Max>
inline uint8_t GreyOf(uint64_t y1000, uint64_t a, Max max, bool premultiplied = false)
{
    const uint64_t m = max;
    const uint64_t colour = premultiplied ? y1000 * m : y1000 * a;
    const uint64_t num = colour + 1000 * m * (m - a);  // 1000 max Y', scaled by max
    const uint64_t den = 1000 * m * m;
    return static_cast<uint8_t>((num * 510 + den) / (2 * den));
}

template <typename Max>
inline uint8_t GreyOpaque(uint64_t y1000, Max max)
{
    const uint64_t den = 1000 * static_cast<uint64_t>(max);
    return static_cast<uint8_t>((y1000 * 510 + den) / (2 * den));
}

inline uint64_t Luma1000(uint64_t r, uint64_t g, uint64_t b)
{
    return 299 * r + 587 * g + 114 * b;
}

// A row of n pixels of samples (uint8_t or uint16_t) in `layout`, each at most `max`.
template <typename Sample, typename Max>
void ToGrey(const Sample* s, Layout layout, size_t n, Max max, uint8_t* out,
            bool premultiplied = false)
{
    switch (layout) {
    case Layout::Grey:
        for (size_t i = 0; i < n; ++i)
            out[i] = GreyOpaque(1000 * uint64_t{s[i]}, max);
        break;
    case Layout::GreyAlpha:
        for (size_t i = 0; i < n; ++i)
            out[i] = GreyOf(1000 * uint64_t{s[2 * i]}, s[2 * i + 1], max, premultiplied);
        break;
    case Layout::Rgb:
        for (size_t i = 0; i < n; ++i)
            out[i] = GreyOpaque(Luma1000(s[3 * i], s[3 * i + 1], s[3 * i + 2]), max);
        break;
    case Layout::Rgba:
        for (size_t i = 0; i < n; ++i)
            out[i] = GreyOf(Luma1000(s[4 * i], s[4 * i + 1], s[4 * i + 2]), s[4 * i + 3], max,
                            premultiplied);
        break;
    }
}

// The same with the common maxima as constants (so the divisions become multiplications).
template <typename Sample>
void ToGreyAnyMax(const Sample* s, Layout layout, size_t n, uint32_t max, uint8_t* out,
                  bool premultiplied = false)
{
    if (max == 255)
        ToGrey(s, layout, n, FixedMax<255>{}, out, premultiplied);
    else if (max == 65535)
        ToGrey(s, layout, n, FixedMax<65535>{}, out, premultiplied);
    else
        ToGrey(s, layout, n, uint64_t{max}, out, premultiplied);
}

// A row of n pixels kept in colour: R, G, B bytes, each channel by the alpha and depth rules.
// Grey layouts give three equal channels.
template <typename Sample, typename Max>
void ToRgb(const Sample* s, Layout layout, size_t n, Max max, uint8_t* out,
           bool premultiplied = false)
{
    const int step = Channels(layout);
    const bool grey = layout == Layout::Grey || layout == Layout::GreyAlpha;
    const bool alpha = layout == Layout::GreyAlpha || layout == Layout::Rgba;
    for (size_t i = 0; i < n; ++i) {
        const Sample* p = s + i * step;
        for (int c = 0; c < 3; ++c) {
            const uint64_t v1000 = 1000 * uint64_t{p[grey ? 0 : c]};
            out[3 * i + c] =
                alpha ? GreyOf(v1000, p[step - 1], max, premultiplied) : GreyOpaque(v1000, max);
        }
    }
}

// Into a raster of `channels` 1 (grey, the luma rule) or 3 (RGB).
template <typename Sample, typename Max>
void ToRaster(const Sample* s, Layout layout, size_t n, Max max, uint8_t* out, int channels,
              bool premultiplied = false)
{
    if (channels == 3)
        ToRgb(s, layout, n, max, out, premultiplied);
    else
        ToGrey(s, layout, n, max, out, premultiplied);
}

template <typename Sample>
void ToRasterAnyMax(const Sample* s, Layout layout, size_t n, uint32_t max, uint8_t* out,
                    int channels, bool premultiplied = false)
{
    if (channels != 3) {
        ToGreyAnyMax(s, layout, n, max, out, premultiplied);
    } else if (max == 255) {
        ToRgb(s, layout, n, FixedMax<255>{}, out, premultiplied);
    } else if (max == 65535) {
        ToRgb(s, layout, n, FixedMax<65535>{}, out, premultiplied);
    } else {
        ToRgb(s, layout, n, uint64_t{max}, out, premultiplied);
    }
}

// What the file held, for the one-line description of the conversion.
struct Source {
    int bits = 8;                // bits per sample as stored
    std::string model = "grey";  // "grey", "RGB", "palette", "YCbCr", "CMYK"
    bool alpha = false;
    std::string extra;  // appended after "; " (orientation applied, first page of N)
    // An embedded colour profile and its name ("sRGB" for PNG's sRGB chunk; empty when it
    // has none). The samples are taken as sRGB whatever it says.
    bool hasProfile = false;
    std::string profile;

    void SetProfile(std::string name)
    {
        hasProfile = true;
        profile = std::move(name);
    }
};

// The one line of what was converted into grey (`colour` false) or 8-bit RGB: "converted to
// 8-bit grey from 16-bit RGB with alpha", "8-bit grey, no conversion", "8-bit RGB, no
// conversion; colour profile 'Display P3' not applied".
inline std::string Describe(const Source& source, bool colour = false)
{
    const char* target = colour ? "8-bit RGB" : "8-bit grey";
    const bool same = colour ? source.model == "RGB" && (source.bits == 8 || source.bits == 24)
                             : source.model == "grey" && source.bits == 8;
    std::string text;
    if (same && !source.alpha)
        text = std::string(target) + ", no conversion";
    else
        text = "converted to " + std::string(target) + " from " + std::to_string(source.bits) +
               "-bit " + source.model + (source.alpha ? " with alpha" : "");
    if (!source.extra.empty())
        text += "; " + source.extra;
    if (source.hasProfile && source.profile == "sRGB")
        text += "; sRGB colour space, as taken";
    else if (source.hasProfile)
        text += source.profile.empty() ? "; colour profile not applied"
                                       : "; colour profile '" + source.profile + "' not applied";
    return text;
}

}  // namespace importer
