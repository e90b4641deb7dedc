// The conversion rules on values where rounding decides: the 16-bit to 8-bit steps, luma
// halves, and alpha over white.

#include "import/GreyConversion.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace importer;

// Converts a single grey sample whose full scale is 65535, so each expectation below shows the
// rounding of one value.
uint8_t Grey16(uint16_t v)
{
    uint8_t out;
    ToGrey(&v, Layout::Grey, 1, FixedMax<65535>{}, &out);
    return out;
}

// Since 257 is odd, no 16-bit value lands exactly on a half, so these cases fix the nearest value
// but not the direction of ties. The luma test does that.
TEST(GreyConversion, SixteenBitsRoundToNearest)
{
    // v * 255 / 65535 = v / 257: 128 / 257 < 0.5 < 129 / 257.
    EXPECT_EQ(Grey16(0), 0);
    EXPECT_EQ(Grey16(128), 0);
    EXPECT_EQ(Grey16(129), 1);
    EXPECT_EQ(Grey16(257), 1);
    EXPECT_EQ(Grey16(32767), 127);  // 127.498
    EXPECT_EQ(Grey16(32896), 128);  // 128.0
    // The step from 254 to 255 lies at 254.5 * 257 = 65406.5, so this value and the next one
    // straddle it.
    EXPECT_EQ(Grey16(65406), 254);  // 254.498
    EXPECT_EQ(Grey16(65407), 255);  // 254.502
    EXPECT_EQ(Grey16(65535), 255);
}

TEST(GreyConversion, LumaOfStoredValuesRoundsHalvesUp)
{
    struct Case {
        uint8_t r, g, b, grey;
    };
    // The weights are 0.299, 0.587 and 0.114, and rounding must come after the sum. For {128, 64,
    // 32} the parts are 38.272, 37.568 and 3.648; rounded one by one they would add up to 80
    // instead of 79. For blue 250, rounding halves to even would give 28.
    const Case cases[] = {
        {255, 0, 0, 76},       // 76.245
        {0, 255, 0, 150},      // 149.685
        {0, 0, 255, 29},       // 29.07
        {128, 64, 32, 79},     // 79.488
        {10, 0, 5, 4},         // 2.99 + 0.57 = 3.56
        {0, 0, 250, 29},       // 28.5: a half, up
        {255, 255, 255, 255},  // the weights sum to one
    };
    for (const Case& c : cases) {
        const uint8_t rgb[3] = {c.r, c.g, c.b};
        uint8_t out;
        ToGrey(rgb, Layout::Rgb, 1, FixedMax<255>{}, &out);
        // The casts make the channels print as numbers; a uint8_t would be streamed as a
        // character.
        EXPECT_EQ(out, c.grey) << int(c.r) << " " << int(c.g) << " " << int(c.b);
    }
}

TEST(GreyConversion, AlphaIsCompositedOverWhite)
{
    // Four pixels as grey and alpha pairs. An alpha of 51 is 51 / 255 = 0.2.
    const uint8_t ga[] = {0, 0, 0, 255, 0, 128, 100, 51};
    uint8_t out[4];
    ToGrey(ga, Layout::GreyAlpha, 4, FixedMax<255>{}, out);
    EXPECT_EQ(out[0], 255);  // transparent black is white
    EXPECT_EQ(out[1], 0);    // opaque black
    EXPECT_EQ(out[2], 127);  // 255 * 127 / 255 = 127
    EXPECT_EQ(out[3], 224);  // 100 * 0.2 + 255 * 0.8 = 224
    // Premultiplied: the colour already carries its alpha.
    const uint8_t pm[] = {20, 51};
    // The stored 20 is 100 * 0.2, so adding 204 of white gives the same 224 as the straight pixel
    // above. Weighting it by alpha again would give 4 + 204 = 208.
    ToGrey(pm, Layout::GreyAlpha, 1, FixedMax<255>{}, out, true);
    EXPECT_EQ(out[0], 224);
}

TEST(GreyConversion, DescribesWhatWasConverted)
{
    // The colour flag names the target, so 8-bit RGB is unchanged when colour is kept but
    // converted when grey is wanted. A depth of 24 with "RGB" is described as 8-bit, needing no
    // conversion. The page or orientation note comes before the profile remark, and an sRGB
    // profile is reported as taken rather than as not applied.
    struct Case {
        Source source;
        bool colour;
        const char* text;
    } cases[] = {
        {{16, "RGB", true, "", false, ""},
         false,
         "converted to 8-bit grey from 16-bit RGB with alpha"},
        {{8, "grey", false, "", false, ""}, false, "8-bit grey, no conversion"},
        {{8, "grey", false, "first page of 3", false, ""},
         false,
         "8-bit grey, no conversion; first page of 3"},
        {{8, "RGB", false, "", false, ""}, true, "8-bit RGB, no conversion"},
        {{24, "RGB", false, "", false, ""}, true, "8-bit RGB, no conversion"},
        {{16, "RGB", true, "", false, ""},
         true,
         "converted to 8-bit RGB from 16-bit RGB with alpha"},
        {{8, "YCbCr", false, "turned upright (EXIF orientation 6)", true, "Display P3"},
         true,
         "converted to 8-bit RGB from 8-bit YCbCr; turned upright (EXIF orientation 6); colour "
         "profile 'Display P3' not applied"},
        {{8, "RGB", false, "", true, ""},
         false,
         "converted to 8-bit grey from 8-bit RGB; colour profile not applied"},
        {{8, "RGB", false, "", true, "sRGB"},
         true,
         "8-bit RGB, no conversion; sRGB colour space, as taken"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Describe(c.source, c.colour), c.text);
}

// Kept in colour, each channel takes the depth and alpha rules alone; grey layouts give three
// equal channels.
TEST(GreyConversion, ColourKeepsEachChannel)
{
    // The first pixel is opaque, and its 32768 / 257 = 127.502 rounds up to 128.
    const uint16_t rgba16[] = {65535, 0, 32768, 65535, 0, 0, 0, 0};
    // Room for two RGB pixels. The later calls convert one pixel each, so their checks look at the
    // first three bytes only.
    uint8_t out[6];
    ToRgb(rgba16, Layout::Rgba, 2, FixedMax<65535>{}, out);
    const uint8_t want[] = {255, 0, 128, 255, 255, 255};  // the second is transparent: white
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), std::vector<uint8_t>(want, want + 6));
    const uint8_t ga[] = {100, 51};
    ToRgb(ga, Layout::GreyAlpha, 1, FixedMax<255>{}, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), std::vector<uint8_t>(3, 224));
    // 5 of 31 at depth 5: 5 * 255 / 31 = 41.13.
    const uint16_t rgb5[] = {5, 31, 0};
    // Here the full scale, 31, is an ordinary argument instead of a FixedMax type, and the final 3
    // is the number of output channels.
    ToRasterAnyMax(rgb5, Layout::Rgb, 1, 31, out, 3);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{41, 255, 0}));
}

}  // namespace
