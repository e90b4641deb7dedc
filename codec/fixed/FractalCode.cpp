/*
 * Keeps the maps of one picture as five parallel arrays, one entry per 8 x 8 block in grid order,
 * and packs them into the TYX bit stream and back. Loading checks the head and the file length
 * first, then calls Allocate and SetBits, and only then unpacks the records; writing packs the
 * same fields in the same order. Both sides take the body size from BodyBytes and the coordinate
 * widths from DomainCoordBits, so a change to either changes the file layout. Copies and snapshots
 * carry the maps and bit counts between codes of equal size, but not the encoding time.
 */
#include "codec/fixed/FractalCode.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr uint32_t kHeadSize = 12;

// Packs fields most significant bit first into a byte stream.
class BitWriter {
public:
    // Put only ORs in the 1 bits and does not grow the buffer, so `out` must arrive at its final
    // size and zero-filled, and must outlive the writer.
    explicit BitWriter(std::vector<uint8_t>& out) : m_out(out) {}
    void Put(uint32_t value, int bits)
    {
        // The value 5 put as 3 bits at bit position 6 sets mask 0x02 of byte 0, leaves bit 7 at
        // zero and sets mask 0x80 of byte 1. Bits of the value above `bits` are dropped.
        for (int b = bits - 1; b >= 0; --b) {
            if ((value >> b) & 1)
                m_out[m_bit >> 3] |= static_cast<uint8_t>(0x80 >> (m_bit & 7));
            ++m_bit;
        }
    }

private:
    std::vector<uint8_t>& m_out;
    uint64_t m_bit = 0;
};

// The mirror of BitWriter: the first bit read becomes the highest bit of the value. The caller
// must size the buffer for all the bits it will ask for, as LoadCode does through BodyBytes.
class BitReader {
public:
    explicit BitReader(const std::vector<uint8_t>& in) : m_in(in) {}
    uint32_t Get(int bits)
    {
        uint32_t value = 0;
        for (int b = 0; b < bits; ++b) {
            value = value << 1 | ((m_in[m_bit >> 3] >> (7 - (m_bit & 7))) & 1);
            ++m_bit;
        }
        return value;
    }

private:
    const std::vector<uint8_t>& m_in;
    uint64_t m_bit = 0;
};

// 256 x 256 with 5 and 7 bits has 1024 records of 8 + 8 + 3 + 5 + 7 = 31 bits, so 3968 bytes. The
// sum is in 64 bits because the largest picture has 67108864 records of up to 49 bits, more than
// an int32_t holds. The + 7 rounds a partly filled last byte up.
uint64_t BodyBytes(uint16_t width, uint16_t height, int contrastBits, int brightnessBits)
{
    const uint64_t n = static_cast<uint64_t>(CFractalCode::RangeBlockCount(width, height));
    const uint64_t f = CFractalCode::DomainCoordBits(width) +
                       CFractalCode::DomainCoordBits(height) + 3 + contrastBits + brightnessBits;
    return (n * f + 7) / 8;
}

}  // namespace

CFractalCode::CFractalCode() = default;

CFractalCode::~CFractalCode()
{
    if (m_bAllocated) {
        delete[] m_pBrightness;
        delete[] m_pContrast;
        delete[] m_pDomainX;
        delete[] m_pDomainY;
        delete[] m_pIsometry;
    }
}

// A partial block at the right or bottom edge counts as a whole one: a width of 20 gives 3 blocks
// across. A zero side gives 0, and the largest count, 8192 * 8192, still fits the result.
int32_t CFractalCode::RangeBlockCount(uint16_t width, uint16_t height)
{
    const int32_t across = width / 8 + (width % 8 != 0 ? 1 : 0);
    const int32_t down = height / 8 + (height % 8 != 0 ? 1 : 0);
    return across * down;
}

// Gives the smallest count from 7 to 16 that can hold the coordinates 0 to n - 1: 128 needs 7
// bits, 129 needs 8, and 256 still 8. With 16 as the ceiling, a coordinate read back fits its
// uint16_t array.
int CFractalCode::DomainCoordBits(uint32_t n)
{
    int bits = 7;
    while (bits < 16 && n > (1u << bits))
        ++bits;
    return bits;
}

// A second call keeps the first size even when it asks for another one, so CopyMaps compares the
// sizes itself after calling this.
void CFractalCode::Allocate(uint16_t width, uint16_t height)
{
    if (m_bAllocated)
        return;  // the arrays of a code are allocated once
    const size_t n = static_cast<size_t>(RangeBlockCount(width, height));
    const size_t cells = n == 0 ? 1 : n;
    // The arrays stay in smart pointers until all five exist. If one allocation throws, the
    // earlier ones are freed and the code is unchanged; nothing after the last allocation can
    // throw.
    std::unique_ptr<int8_t[]> contrast(new int8_t[cells]());
    std::unique_ptr<uint8_t[]> brightness(new uint8_t[cells]());
    std::unique_ptr<uint8_t[]> isometry(new uint8_t[cells]());
    std::unique_ptr<uint16_t[]> domainX(new uint16_t[cells]());
    std::unique_ptr<uint16_t[]> domainY(new uint16_t[cells]());
    m_nWidth = width;
    m_nHeight = height;
    m_pContrast = contrast.release();
    m_pBrightness = brightness.release();
    m_pIsometry = isometry.release();
    m_pDomainX = domainX.release();
    m_pDomainY = domainY.release();
    m_bAllocated = 1;
}

// Peeks at the magic and version to name the fault, then rewinds, because LoadCode reads the head
// again from its first byte.
bool CFractalCode::ReadCode(CFile& file, CodeFault* fault)
{
    uint8_t magic[4] = {0, 0, 0, 0};
    uint32_t n = file.Read(magic, 3);
    n += file.Read(magic + 3, 1);
    file.Seek(0);
    if (n < 3 || std::memcmp(magic, "TYX", 3) != 0) {
        ReportCodeFault(fault, CodeFault::NotCode);
        return false;
    }
    // Three bytes that spell the magic with no version byte after them are a truncated code, not a
    // foreign file.
    if (n < 4 || magic[3] != 0) {
        ReportCodeFault(fault, n < 4 ? CodeFault::EndsEarly : CodeFault::NewerVersion);
        return false;
    }
    // A file that only looks like a code (short, or with impossible bit counts) is no code.
    return LoadCode(file, fault);
}

bool CFractalCode::LoadCode(CFile& file, CodeFault* fault)
{
    uint8_t head[kHeadSize];
    // The fault is reported ahead of the checks, so the bare returns below need no report of their
    // own: Damaged stands for an already allocated code or a bad head, EndsEarly for a short body,
    // and None replaces them once the body is in.
    ReportCodeFault(fault, CodeFault::Damaged);
    if (m_bAllocated)
        return false;
    const uint32_t magic = file.Read(head, 4);
    if (magic < 3 || std::memcmp(head, "TYX", 3) != 0) {
        ReportCodeFault(fault, CodeFault::NotCode);
        return false;
    }
    if (magic < 4 || file.Read(head + 4, 8) < 8) {
        ReportCodeFault(fault, CodeFault::EndsEarly);
        return false;
    }

    // Low byte first: 0x40 followed by 0x01 gives 320.
    const uint16_t width = static_cast<uint16_t>(head[4] | head[5] << 8);
    const uint16_t height = static_cast<uint16_t>(head[6] | head[7] << 8);
    // 0x11 means 6 contrast bits and 8 brightness bits. A nibble can hold up to 15, hence the
    // upper limits tested below.
    const int contrastBits = (head[8] & 15) + 5;
    const int brightnessBits = (head[8] >> 4) + 7;
    const uint16_t time = static_cast<uint16_t>(head[10] | head[11] << 8);

    // Everything is checked against the file before anything is allocated, so that a forged
    // head cannot make the reader ask for memory the file does not back.
    // An empty picture is no code: nothing could show or decode it.
    if (contrastBits > 6 || brightnessBits > 8 || width == 0 || height == 0)
        return false;
    const uint64_t bodyBytes = BodyBytes(width, height, contrastBits, brightnessBits);
    ReportCodeFault(fault, CodeFault::EndsEarly);
    if (file.GetLength() < kHeadSize + bodyBytes)
        return false;

    std::vector<uint8_t> body(static_cast<size_t>(bodyBytes));
    if (bodyBytes && file.Read(body.data(), static_cast<uint32_t>(bodyBytes)) < bodyBytes)
        return false;
    ReportCodeFault(fault, CodeFault::None);

    // The members are first touched here, after the last return that can fail, so a false result
    // leaves the code as it was.
    Allocate(width, height);
    SetBits(contrastBits, brightnessBits);
    m_nEncodingTime = time;

    const int bx = DomainCoordBits(width);
    const int by = DomainCoordBits(height);
    const int32_t n = RangeBlockCount(width, height);
    BitReader reader(body);
    for (int32_t i = 0; i < n; ++i) {
        m_pDomainX[i] = static_cast<uint16_t>(reader.Get(bx));
        m_pDomainY[i] = static_cast<uint16_t>(reader.Get(by));
        m_pIsometry[i] = static_cast<uint8_t>(reader.Get(3));
        // Contrast is stored with an offset to keep it non-negative: with 5 bits the stored 0 to
        // 31 become -16 to 15, so 20 reads as 4.
        m_pContrast[i] = static_cast<int8_t>(static_cast<int>(reader.Get(contrastBits)) -
                                             (1 << (contrastBits - 1)));
        m_pBrightness[i] = static_cast<uint8_t>(reader.Get(brightnessBits));
    }
    return true;
}

int CFractalCode::RunDecoder(CFractalCodec& codec, int passes, uint8_t* raster, uint16_t width,
                             uint16_t height, bool fromGrey) const
{
    // Both decoder entries share one signature, so a single call serves either. They take one map
    // per grid block of the raster, so the raster must be the code's size times codec.m_dScale.
    auto step = fromGrey ? &CFractalCodec::Decode : &CFractalCodec::DecodePasses;
    return (codec.*step)(passes, raster, width, height, m_pContrast, m_pBrightness, m_pIsometry,
                         m_pDomainX, m_pDomainY, m_dContrastScale, m_dBrightnessScale);
}

uint64_t CFractalCode::FileSize() const
{
    return kHeadSize + BodyBytes(m_nWidth, m_nHeight, m_nContrastBits, m_nBrightnessBits);
}

void CFractalCode::SetBits(int contrastBits, int brightnessBits)
{
    m_nContrastBits = contrastBits;
    m_nBrightnessBits = brightnessBits;
    // The highest contrast step comes out as exactly 1: with 5 bits the scale is 2 / 30, and 15 *
    // 2 / 30 = 1. Brightness steps span 0 to 255: 7 bits give a scale of 2, so 127 means 254.
    m_dContrastScale = 2.0 / ((1 << contrastBits) - 2.0);
    m_dBrightnessScale = 256.0 / (1 << brightnessBits);
}

void CFractalCode::ClearMaps()
{
    if (!m_bAllocated)
        return;
    const size_t n = static_cast<size_t>(RangeBlockCount(m_nWidth, m_nHeight));
    std::fill_n(m_pContrast, n, int8_t{0});
    std::fill_n(m_pBrightness, n, uint8_t{0});
    std::fill_n(m_pIsometry, n, uint8_t{0});
    std::fill_n(m_pDomainX, n, uint16_t{0});
    std::fill_n(m_pDomainY, n, uint16_t{0});
}

// A code without arrays first takes the size of `from`, so the size test can only fail for one
// already allocated. The encoding time is not copied; CFixedCode::Clone sets it separately.
bool CFractalCode::CopyMaps(const CFractalCode& from)
{
    if (!m_bAllocated)
        Allocate(from.m_nWidth, from.m_nHeight);
    if (m_nWidth != from.m_nWidth || m_nHeight != from.m_nHeight)
        return false;
    if (from.m_bAllocated) {
        const size_t n = static_cast<size_t>(RangeBlockCount(m_nWidth, m_nHeight));
        std::copy_n(from.m_pContrast, n, m_pContrast);
        std::copy_n(from.m_pBrightness, n, m_pBrightness);
        std::copy_n(from.m_pIsometry, n, m_pIsometry);
        std::copy_n(from.m_pDomainX, n, m_pDomainX);
        std::copy_n(from.m_pDomainY, n, m_pDomainY);
    } else {
        // A source without arrays counts as all zero maps.
        ClearMaps();
    }
    m_nContrastBits = from.m_nContrastBits;
    m_nBrightnessBits = from.m_nBrightnessBits;
    m_dContrastScale = from.m_dContrastScale;
    m_dBrightnessScale = from.m_dBrightnessScale;
    return true;
}

// The scales are left out because Restore derives them again through SetBits. The encoding time is
// left out too, so codes that differ only in it compare equal.
CFractalCode::Snapshot CFractalCode::TakeSnapshot() const
{
    Snapshot s;
    s.width = m_nWidth;
    s.height = m_nHeight;
    s.contrastBits = m_nContrastBits;
    s.brightnessBits = m_nBrightnessBits;
    if (m_bAllocated) {
        const size_t n = static_cast<size_t>(RangeBlockCount(m_nWidth, m_nHeight));
        s.contrast.assign(m_pContrast, m_pContrast + n);
        s.brightness.assign(m_pBrightness, m_pBrightness + n);
        s.isometry.assign(m_pIsometry, m_pIsometry + n);
        s.domainX.assign(m_pDomainX, m_pDomainX + n);
        s.domainY.assign(m_pDomainY, m_pDomainY + n);
    }
    return s;
}

bool CFractalCode::Restore(const Snapshot& s)
{
    // All sizes are checked before the first copy, so a snapshot with a missing or short array
    // changes nothing.
    const size_t n = static_cast<size_t>(RangeBlockCount(s.width, s.height));
    if (!m_bAllocated || s.width != m_nWidth || s.height != m_nHeight || s.contrast.size() != n ||
        s.brightness.size() != n || s.isometry.size() != n || s.domainX.size() != n ||
        s.domainY.size() != n)
        return false;
    std::copy_n(s.contrast.data(), n, m_pContrast);
    std::copy_n(s.brightness.data(), n, m_pBrightness);
    std::copy_n(s.isometry.data(), n, m_pIsometry);
    std::copy_n(s.domainX.data(), n, m_pDomainX);
    std::copy_n(s.domainY.data(), n, m_pDomainY);
    SetBits(s.contrastBits, s.brightnessBits);
    return true;
}

bool CFractalCode::WriteCode(CFile& file)
{
    const int bc = m_nContrastBits;
    const int bb = m_nBrightnessBits;
    uint8_t head[kHeadSize] = {'T', 'Y', 'X', 0};
    head[4] = static_cast<uint8_t>(m_nWidth);
    head[5] = static_cast<uint8_t>(m_nWidth >> 8);
    head[6] = static_cast<uint8_t>(m_nHeight);
    head[7] = static_cast<uint8_t>(m_nHeight >> 8);
    head[8] = static_cast<uint8_t>((bc - 5) | (bb - 7) << 4);
    head[9] = 0;
    head[10] = static_cast<uint8_t>(m_nEncodingTime);
    head[11] = static_cast<uint8_t>(m_nEncodingTime >> 8);

    // The zero fill is what BitWriter relies on, and it also leaves the padding bits after the
    // last record at 0.
    std::vector<uint8_t> body(static_cast<size_t>(BodyBytes(m_nWidth, m_nHeight, bc, bb)), 0);
    const int bx = DomainCoordBits(m_nWidth);
    const int by = DomainCoordBits(m_nHeight);
    // Without arrays there is nothing to read, so no record is put.
    const int32_t n = m_bAllocated ? RangeBlockCount(m_nWidth, m_nHeight) : 0;
    BitWriter writer(body);
    for (int32_t i = 0; i < n; ++i) {
        writer.Put(m_pDomainX[i], bx);
        writer.Put(m_pDomainY[i], by);
        writer.Put(m_pIsometry[i], 3);
        // Undoes the sign before packing: with 5 bits -16 is stored as 0 and 15 as 31. LoadCode
        // subtracts the same offset.
        writer.Put(static_cast<uint32_t>(m_pContrast[i] + (1 << (bc - 1))), bc);
        writer.Put(m_pBrightness[i], bb);
    }

    file.Write(head, 4);
    file.Write(head + 4, 8);
    if (!body.empty())
        file.Write(body.data(), static_cast<uint32_t>(body.size()));
    return true;
}
