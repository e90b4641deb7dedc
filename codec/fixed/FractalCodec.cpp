/*
 * Rebuilds a picture from its maps by repeated passes over one raster. In each pass a block is
 * made from a domain block twice its side, which is averaged down, turned or mirrored, then scaled
 * by the contrast and shifted by the brightness. Decode sets the flat grey start and hands over to
 * DecodePasses, which can also continue from an existing picture. MeasureImageError uses the same
 * decoder to compare a finished code with its source, and leaves the error in the run context and
 * the decoded picture in m_measured.
 */
#include "codec/fixed/FractalCodec.h"

#include <algorithm>
#include <cstring>

CFractalCodec::CFractalCodec() = default;

CFractalCodec::CFractalCodec(CRunContext& run) : m_pRun(&run) {}

// An encoder still running on a codec that goes away ends at its next look at the request.
CFractalCodec::~CFractalCodec()
{
    m_bStop = 1;
}

// Fills each target cell from the source cell that lands there, so `s` and `t` must not overlap.
// An index outside 0 to 7 leaves `t` untouched.
int CFractalCodec::TransformBlock(const uint8_t* s, uint8_t* t, uint16_t n, int k)
{
    if (k < 0 || k > 7)
        return 1;
    const int last = n - 1;
    for (int i = 0; i <= last; ++i) {
        for (int j = 0; j <= last; ++j) {
            int si, sj;
            // 0 to 3 are turns by 0, 90, 180 and 270 degrees clockwise; for k = 1 the top left
            // target cell takes the bottom left source cell. 4 flips top to bottom, 5 left to
            // right, and 6 and 7 mirror on the two diagonals.
            switch (k) {
            case 0:
                si = i;
                sj = j;
                break;
            case 1:
                si = last - j;
                sj = i;
                break;
            case 2:
                si = last - i;
                sj = last - j;
                break;
            case 3:
                si = j;
                sj = last - i;
                break;
            case 4:
                si = last - i;
                sj = j;
                break;
            case 5:
                si = i;
                sj = last - j;
                break;
            case 6:
                si = j;
                sj = i;
                break;
            default:
                si = last - j;
                sj = last - i;
                break;
            }
            t[i * n + j] = s[si * n + sj];
        }
    }
    return 1;
}

// Writes a block of half the side, each cell the truncated mean of 2 x 2 pixels: 10, 11, 12 and 12
// sum to 45 and give 11. The source square must lie inside the raster, which DecodePasses checks
// before the call.
int CFractalCodec::Downsample(const uint8_t* raster, uint8_t* destination, uint16_t rowLength,
                              uint16_t size, uint16_t x, uint16_t y)
{
    const size_t row = rowLength;
    for (int i = 0; i + 1 < size; i += 2) {
        const uint8_t* top = raster + (static_cast<size_t>(y) + i) * row + x;
        const uint8_t* bottom = top + row;
        for (int j = 0; j + 1 < size; j += 2) {
            const int sum = top[j] + top[j + 1] + bottom[j] + bottom[j + 1];
            destination[(size / 2) * (i / 2) + j / 2] = static_cast<uint8_t>(sum >> 2);
        }
    }
    return 1;
}

int CFractalCodec::Decode(int passes, uint8_t* raster, uint16_t width, uint16_t height,
                          const int8_t* contrast, const uint8_t* brightness,
                          const uint8_t* isometry, const uint16_t* domainX, const uint16_t* domainY,
                          double cs, double bs)
{
    // An empty raster (a 1 x 1 code at half size) may come without a pixel block at all.
    if (width != 0 && height != 0)
        std::memset(raster, 205, static_cast<size_t>(width) * height);
    // With 0 passes the raster stays grey, which is how CFixedDecoder gets its starting picture.
    return DecodePasses(passes, raster, width, height, contrast, brightness, isometry, domainX,
                        domainY, cs, bs);
}

int CFractalCodec::DecodePasses(int passes, uint8_t* raster, uint16_t width, uint16_t height,
                                const int8_t* contrast, const uint8_t* brightness,
                                const uint8_t* isometry, const uint16_t* domainX,
                                const uint16_t* domainY, double cs, double bs)
{
    const double r = m_dScale;
    // Scale 0.5 gives blocks of 4 and domains of 8 pixels, scale 2 gives 16 and 32. Below 1/8 the
    // block side truncates to 0 and the raster is left as it is.
    const int b = static_cast<int>(8 * r);
    const int d = static_cast<int>(16 * r);
    const int scratch = static_cast<int>(r * r * 64);
    std::vector<uint8_t> averaged(std::max(scratch, b * b)), turned(std::max(scratch, b * b));
    if (b <= 0)
        return 1;
    const std::vector<uint16_t> columns = GridOrigins(width, b);
    const std::vector<uint16_t> rows = GridOrigins(height, b);

    for (int pass = 0; pass < passes; ++pass) {
        // Counts maps row by row and left to right, the order CFixedCode::Maps also uses.
        int i = 0;
        bool ended = false;
        for (uint16_t oy : rows) {
            for (uint16_t ox : columns) {
                // Through 32 bits: at double size a coordinate can exceed 16 bits, and a
                // double that does not fit the target type has no defined conversion.
                const uint16_t dx = static_cast<uint16_t>(static_cast<uint32_t>(domainX[i] * r));
                const uint16_t dy = static_cast<uint16_t>(static_cast<uint32_t>(domainY[i] * r));
                // A domain block that does not lie wholly inside the raster (only a damaged
                // file or an image too small for any domain gives one) ends the pass, as an
                // origin outside the raster does.
                if (dx >= width || dy >= height || dx + d > width || dy + d > height) {
                    // The flag carries the stop out of the row loop as well. The blocks not
                    // reached keep their old pixels, and the next pass starts again at map 0.
                    ended = true;
                    break;
                }
                // Reads the raster being written, so later blocks already see what earlier ones
                // produced in this pass. Another block order, or a second buffer, would give a
                // different picture. The copy into `averaged` also allows a domain to overlap its
                // own range block.
                Downsample(raster, averaged.data(), width, static_cast<uint16_t>(d), dx, dy);
                TransformBlock(averaged.data(), turned.data(), static_cast<uint16_t>(b),
                               isometry[i]);
                const int cc = contrast[i];
                const int bc = brightness[i];
                for (int k = 0; k < b; ++k) {
                    uint8_t* out = raster + (static_cast<size_t>(oy) + k) * width + ox;
                    for (int l = 0; l < b; ++l) {
                        // With 5 and 7 bits, pixel 100, contrast 8 and brightness 20 give 53.3 +
                        // 40, so 93. Sums outside 0 to 255 are clamped, as the cast alone would
                        // wrap them.
                        int v = RoundToInt((turned[k * b + l] * cc) * cs + bc * bs);
                        out[l] = static_cast<uint8_t>(v > 255 ? 255 : v < 0 ? 0 : v);
                    }
                }
                ++i;
            }
            if (ended)
                break;
        }
    }
    return 1;
}

void CFractalCodec::MeasureImageError(const uint8_t* pixels, uint16_t width, uint16_t height,
                                      const int8_t* contrast, const uint8_t* brightness,
                                      const uint8_t* isometry, const uint16_t* domainX,
                                      const uint16_t* domainY, double cs, double bs)
{
    const size_t count = static_cast<size_t>(width) * height;
    // Cleared first so that an empty picture does not leave the decode of an earlier run behind.
    m_measured.clear();
    if (count == 0) {
        Context().m_nImageError = 0;  // no pixel, no error (and no division by zero)
        return;
    }
    std::vector<uint8_t> decoded(count);
    // Decode works at m_dScale, which must be 1 here because the buffer has the size of the
    // source.
    Decode(20, decoded.data(), width, height, contrast, brightness, isometry, domainX, domainY, cs,
           bs);
    // 64 bits are needed: 256 x 256 pixels that are all off by 255 already sum to 4261478400. The
    // mean is at most 65025 and fits the int32_t.
    int64_t sum = 0;
    for (size_t p = 0; p < count; ++p) {
        const int diff = pixels[p] - decoded[p];
        sum += diff * diff;
    }
    Context().m_nImageError = static_cast<int32_t>(sum / static_cast<int64_t>(count));
    // CFixedFormat::Encode copies this picture out when its size matches the image, which saves a
    // second decode.
    m_measured = std::move(decoded);
}
