// The adaptive code (TYX versions 1 and 3): round trips, slices, the reference path, decoding pass
// by pass, refused files and the rate-control contracts.

#include "codec/adaptive/AdaptiveCode.h"
#include "codec/adaptive/AdaptiveEncoder.h"
#include "codec/adaptive/AdaptiveFormat.h"
#include "codec/adaptive/AdaptiveKernel.h"
#include "codec/adaptive/Crc16.h"

#include "TestFiles.h"
#include "platform/System.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

struct TestImage {
    std::string name;
    int width, height;
    std::vector<uint8_t> pixels;
};

TestImage Synthetic(const std::string& name, int w, int h, uint32_t seed)
{
    TestImage t{name, w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h)};
    std::mt19937 random(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Smooth shapes, a hard edge and a little noise: every leaf kind appears.
            const double v = 128 + 60 * std::sin(x * 0.21) * std::cos(y * 0.17) +
                             (x > w / 2 ? 40 : -20) + static_cast<int>(random() % 9) - 4;
            t.pixels[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(v < 0     ? 0
                                                                            : v > 255 ? 255
                                                                                      : v);
        }
    return t;
}

TestImage Camera(const std::string& file, int w, int h)
{
    CGrayImage image;
    CFile in(TestData(file), CFile::modeRead);
    EXPECT_TRUE(image.ReadImage(in));
    TestImage t{file, w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h)};
    for (int y = 0; y < h; ++y)
        std::memcpy(&t.pixels[static_cast<size_t>(y) * w],
                    image.m_pPixels + static_cast<size_t>(y) * image.m_nWidth, w);
    return t;
}

void ToImage(const TestImage& t, CGrayImage& image)
{
    image.Allocate(static_cast<uint16_t>(t.width), static_cast<uint16_t>(t.height));
    std::memcpy(image.m_pPixels, t.pixels.data(), t.pixels.size());
}

struct Encoded {
    std::unique_ptr<CCode> code;
    EncodeFigures figures;
    int32_t runError = -1;
    int32_t progress = -1;
    std::vector<uint8_t> bytes;
};

// An encoding on `threads` threads (0: all), on the reference path or the engine.
Encoded Encode(const TestImage& t, EncodeRequest request, int threads = 0, bool reference = false,
               int priority = THREAD_PRIORITY_NORMAL)
{
    CGrayImage image;
    ToImage(t, image);
    request.format = EncodeRequest::Format::Adaptive;
    CRunContext run;
    run.m_nThreads = threads;
    run.m_bReference = reference;
    run.m_nPriority = priority;
    Encoded e;
    e.code = EncodeImage(image, request, run, e.figures);
    e.runError = run.m_nImageError;
    e.progress = run.m_nProgress;
    if (e.code) {
        e.code->SetEncodingTime(0);  // the one field that the clock sets
        e.bytes = static_cast<const CAdaptiveCode&>(*e.code).Bytes();
    }
    return e;
}

EncodeRequest Quality(double q)
{
    EncodeRequest r;
    r.target = EncodeRequest::Target::Quality;
    r.quality = q;
    return r;
}

// A file of version 3 (sliced) or 1, from the encoder's default choices otherwise.
std::vector<uint8_t> EncodeVersion(const TestImage& t, double quality, bool sliced, int effort = 0)
{
    CGrayImage image;
    ToImage(t, image);
    CRunContext run;
    EncodeFigures figures;
    adaptive::Settings settings = adaptive::EffortSettings(effort);
    settings.sliced = sliced;
    EncodeRequest request = Quality(quality);
    request.format = EncodeRequest::Format::Adaptive;
    const std::unique_ptr<CCode> code =
        adaptive::EncodeAdaptive(image, request, run, figures, settings);
    if (!code)
        return {};
    code->SetEncodingTime(0);
    return static_cast<const CAdaptiveCode&>(*code).Bytes();
}

// The checksum made to match a changed file, so that the reader meets the change itself.
void Reseal(std::vector<uint8_t>& bytes)
{
    const bool sliced = bytes[3] == 3;
    const uint16_t crc = sliced ? adaptive::ContainerChecksum(bytes.data(), bytes.size())
                                : Crc16(bytes.data() + 16, bytes.size() - 16);
    bytes[sliced ? 10 : 12] = static_cast<uint8_t>(crc);
    bytes[sliced ? 11 : 13] = static_cast<uint8_t>(crc >> 8);
}

std::vector<uint8_t> DecodePixels(const CCode& code, int passes, double scale = 1)
{
    auto decoder = code.StartDecode(scale);
    for (int p = 0; p < passes; ++p)
        decoder->Pass();
    const CGrayImage& picture = decoder->Picture();
    return {picture.m_pPixels,
            picture.m_pPixels + static_cast<size_t>(picture.m_nWidth) * picture.m_nHeight};
}

int64_t SquaredError(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    int64_t sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    return sum;
}

std::vector<TestImage> Table()
{
    return {Synthetic("1x1", 1, 1, 1),       Synthetic("5x3", 5, 3, 2),
            Synthetic("37x29", 37, 29, 3),   Synthetic("64x64", 64, 64, 4),
            Synthetic("100x41", 100, 41, 5), Camera("camera131x97.bmp", 131, 97)};
}

}  // namespace

// Write, read, decode: the reader gets the same code, and the default decode is the picture
// whose error the encoder reported.
TEST(AdaptiveCode, RoundTripsAndDecodesToTheEncodersPicture)
{
    for (const TestImage& t : Table())
        for (double q : {5.0, 60.0, 95.0}) {
            SCOPED_TRACE(t.name + " quality " + std::to_string(q));
            Encoded e = Encode(t, Quality(q));
            ASSERT_TRUE(e.code);
            EXPECT_TRUE(e.figures.completed);
            EXPECT_EQ(e.progress, 100);
            EXPECT_EQ(e.figures.fileBytes, e.bytes.size());

            CMemFile out;
            ASSERT_TRUE(e.code->Write(out));
            EXPECT_EQ(out.Data(), e.bytes);
            ASSERT_TRUE(AdaptiveFormat().Recognises(out.Data().data(), out.Data().size()));
            CMemFile in(out.Data());
            auto back = ReadAnyCode(in);
            ASSERT_TRUE(back);
            const auto& a = static_cast<const CAdaptiveCode&>(*e.code);
            const auto& b = static_cast<const CAdaptiveCode&>(*back);
            EXPECT_EQ(b.Width(), t.width);
            EXPECT_EQ(b.Height(), t.height);
            EXPECT_EQ(b.m_splits, a.m_splits);
            EXPECT_TRUE(b.m_leaves == a.m_leaves);
            EXPECT_EQ(b.Bytes(), e.bytes);
            // A map for every leaf that shows, its domain inside the padded picture.
            const std::vector<BlockMap> maps = b.Maps();
            size_t visible = 0;
            for (const adaptive::Leaf& l : b.m_leaves)
                visible += l.x < t.width && l.y < t.height;
            EXPECT_EQ(maps.size(), visible);
            for (const BlockMap& m : maps) {
                EXPECT_FALSE(m.numbers.empty());
                if (m.domainWidth) {
                    EXPECT_EQ(m.domainWidth, 2 * m.width);
                    EXPECT_LE(m.domainX + m.domainWidth, b.PaddedWidth());
                    EXPECT_LE(m.domainY + m.domainHeight, b.PaddedHeight());
                }
            }

            const std::vector<uint8_t> picture = DecodePixels(*back, back->DefaultPasses());
            const int64_t error = SquaredError(picture, t.pixels);
            const int64_t pixels = static_cast<int64_t>(t.pixels.size());
            EXPECT_EQ(e.figures.imageError, error / pixels);
            EXPECT_EQ(e.runError, error / pixels);
            EXPECT_DOUBLE_EQ(e.figures.psnr,
                             error == 0 ? 99.0 : 10 * std::log10(65025.0 * pixels / error));
        }
}

// The plain reference search and the engine, on both kernel paths, give the same bytes on
// every thread count.
TEST(AdaptiveCode, ReferencePathKernelsAndThreadCountsGiveTheSameBytes)
{
    // The search does not depend on the quality, so one quality an image (alternating) is
    // enough to cover both ends of the decisions.
    const std::vector<TestImage> table = Table();
    for (size_t i = 0; i < table.size(); ++i) {
        const TestImage& t = table[i];
        const double q = i % 2 ? 20 : 80;
        // Both tunings: the perceptual one's masking is made on every path alike.
        EncodeRequest request = Quality(q);
        request.tune = i % 3 == 1 ? EncodeRequest::Tune::Psnr : EncodeRequest::Tune::Perceptual;
        SCOPED_TRACE(t.name + " quality " + std::to_string(q) +
                     (i % 3 == 1 ? " psnr" : " perceptual"));
        const Encoded reference = Encode(t, request, 1, true);
        ASSERT_TRUE(reference.code);
        for (bool portable : {false, true})
            for (int threads : {1, 3, 8}) {
                adaptive::ForcePortable(portable);
                const Encoded engine = Encode(t, request, threads);
                adaptive::ForcePortable(false);
                EXPECT_EQ(engine.bytes, reference.bytes)
                    << threads << " threads" << (portable ? ", portable" : "");
                EXPECT_EQ(engine.figures.imageError, reference.figures.imageError);
            }
    }
}

// The format's other contrast precisions (more codes a side than the kernel's side test
// holds, and fewer) keep the contract too.
TEST(AdaptiveCode, ContrastPrecisionsKeepTheReferencePath)
{
    const TestImage t = Camera("camera131x97.bmp", 131, 97);
    CGrayImage image;
    ToImage(t, image);
    for (int bits : {2, 4}) {
        SCOPED_TRACE("contrast bits " + std::to_string(bits));
        adaptive::Settings settings;
        settings.contrastBits = bits;
        auto bytes = [&](bool reference, int threads) {
            CRunContext run;
            run.m_bReference = reference;
            run.m_nThreads = threads;
            EncodeFigures figures;
            std::unique_ptr<CCode> code =
                adaptive::EncodeAdaptive(image, Quality(70), run, figures, settings);
            EXPECT_TRUE(code);
            if (!code)
                return std::vector<uint8_t>();
            code->SetEncodingTime(0);
            return static_cast<const CAdaptiveCode&>(*code).Bytes();
        };
        const std::vector<uint8_t> reference = bytes(true, 1);
        for (bool portable : {false, true}) {
            adaptive::ForcePortable(portable);
            EXPECT_EQ(bytes(false, 3), reference) << (portable ? "portable" : "");
            adaptive::ForcePortable(false);
        }
    }
}

// The search's kernel on every shape and number of turns, against the plain definition: random
// blocks, the largest values (the sums' limits) and ties between turns (the first one wins).
TEST(AdaptiveCode, ProbeKernelsGiveThePlainSums)
{
    std::mt19937 random(11);
    const adaptive::ProbeFunction kernels[2] = {adaptive::ProbePortable, adaptive::Probes()};
    for (int lw = 2; lw <= 5; ++lw)
        for (int lh = 2; lh <= 5; ++lh)
            for (int fill = 0; fill < 3; ++fill) {
                const int w = 1 << lw, h = 1 << lh, n = w * h, stride = w + 3;
                const int count = lw == lh ? 8 : 4;
                std::vector<uint16_t> domain(static_cast<size_t>(stride) * h);
                std::vector<int16_t> turned(static_cast<size_t>(count) * n);
                for (uint16_t& v : domain)
                    v = static_cast<uint16_t>(fill == 1 ? 1020 : random() % 1021);
                for (size_t q = 0; q < turned.size(); ++q)
                    turned[q] = static_cast<int16_t>(fill == 1 ? 255 : random() % 256);
                if (fill == 2)  // every turn the same block: all tie
                    for (int q = 0; q < n; ++q)
                        for (int k = 1; k < count; ++k)
                            turned[static_cast<size_t>(k) * n + q] = turned[q];
                int64_t sr = 0, sd = 0, sdd = 0;
                for (int q = 0; q < n; ++q)
                    sr += turned[q];
                for (int i = 0; i < h; ++i)
                    for (int j = 0; j < w; ++j) {
                        sd += domain[static_cast<size_t>(i) * stride + j];
                        sdd += int64_t{domain[static_cast<size_t>(i) * stride + j]} *
                               domain[static_cast<size_t>(i) * stride + j];
                    }
                adaptive::Probe want;
                want.sd = sd;
                want.sdd = sdd;
                for (int k = 0; k < count; ++k) {
                    int64_t dot = 0;
                    for (int i = 0; i < h; ++i)
                        for (int j = 0; j < w; ++j)
                            dot += int64_t{domain[static_cast<size_t>(i) * stride + j]} *
                                   turned[static_cast<size_t>(k) * n + i * w + j];
                    const int64_t a = n * dot - sr * sd;
                    if (k == 0 || a > want.aMax)
                        want.aMax = a, want.kMax = k;
                    if (k == 0 || a < want.aMin)
                        want.aMin = a, want.kMin = k;
                }
                // The side test at its edge: a best equal to a code's f keeps it, one above
                // lets it in (3 bits of contrast: a = 32, codes -7..-1, 1..7).
                const int64_t b = n * sdd - sd * sd, a = 32;
                adaptive::Bests tie;
                for (int l = 0; l < 16; ++l) {
                    const int64_t c = l % 8 < 7 ? l - 7 : 0;
                    const int64_t e = l < 8 ? want.aMin : want.aMax;
                    tie.squares[l] = static_cast<double>(c * c);
                    tie.twice[l] = static_cast<double>(2 * c * a);
                    tie.best[l] = l % 8 < 7 && c != 0
                                      ? static_cast<double>(c * c * b - 2 * c * a * e)
                                      : -1e300;
                }
                adaptive::Bests open = tie;
                open.best[3] += 1;
                open.best[12] += 1;
                const int openSides = b <= 0 ? 0 : (want.aMin < 0) | (want.aMax > 0) << 1;
                for (adaptive::ProbeFunction kernel : kernels) {
                    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + " fill " +
                                 std::to_string(fill));
                    adaptive::Probe got;
                    kernel(domain.data(), stride, lw, lh, turned.data(), count, sr, &tie, got);
                    EXPECT_EQ(got.sides, 0);
                    kernel(domain.data(), stride, lw, lh, turned.data(), count, sr, &open, got);
                    EXPECT_EQ(got.sides, openSides);
                    kernel(domain.data(), stride, lw, lh, turned.data(), count, sr, nullptr, got);
                    EXPECT_EQ(got.sides, b <= 0 ? 0 : 3);
                    EXPECT_EQ(got.sd, want.sd);
                    EXPECT_EQ(got.sdd, want.sdd);
                    EXPECT_EQ(got.aMax, want.aMax);
                    EXPECT_EQ(got.aMin, want.aMin);
                    EXPECT_EQ(got.kMax, want.kMax);
                    EXPECT_EQ(got.kMin, want.kMin);
                }
            }
}

// Every effort keeps the contract (reference path, kernels and thread counts give the same
// bytes) and writes a file that the one decoder reads back to the encoder's picture; effort 0
// is effort 5. At a rate the quickest effort still never passes the target.
TEST(AdaptiveCode, EffortsChangeOnlyTheEncodersChoices)
{
    const std::vector<TestImage> table = {Synthetic("100x41", 100, 41, 5),
                                          Camera("camera131x97.bmp", 131, 97)};
    for (const TestImage& t : table)
        for (int effort : {1, 2, 3, 9}) {
            SCOPED_TRACE(t.name + " effort " + std::to_string(effort));
            EncodeRequest r = Quality(effort % 2 ? 30 : 85);
            r.effort = effort;
            r.tune = effort == 2 ? EncodeRequest::Tune::Psnr : EncodeRequest::Tune::Perceptual;
            const Encoded reference = Encode(t, r, 1, true);
            ASSERT_TRUE(reference.code);
            for (bool portable : {false, true})
                for (int threads : {1, 3}) {
                    adaptive::ForcePortable(portable);
                    const Encoded engine = Encode(t, r, threads);
                    adaptive::ForcePortable(false);
                    EXPECT_EQ(engine.bytes, reference.bytes)
                        << threads << " threads" << (portable ? ", portable" : "");
                }
            CMemFile in(reference.bytes);
            auto back = ReadAnyCode(in);
            ASSERT_TRUE(back);
            const int64_t error =
                SquaredError(DecodePixels(*back, back->DefaultPasses()), t.pixels);
            EXPECT_EQ(reference.figures.imageError, error / static_cast<int64_t>(t.pixels.size()));
        }
    const TestImage t = Camera("camera131x97.bmp", 131, 97);
    EncodeRequest five = Quality(60);
    five.effort = 5;
    EXPECT_EQ(Encode(t, five).bytes, Encode(t, Quality(60)).bytes);
    EncodeRequest rate;
    rate.target = EncodeRequest::Target::BitsPerPixel;
    rate.bitsPerPixel = 0.5;
    rate.effort = 1;
    const Encoded quick = Encode(t, rate);
    ASSERT_TRUE(quick.code);
    EXPECT_LE(quick.bytes.size(), static_cast<size_t>(0.5 * 131 * 97 / 8));
}

// A picture of many leaves is decoded on several threads: the default decode of the written
// file is still the picture whose error the encoder reported.
TEST(AdaptiveCode, DecodesLargePicturesOnThreadsAsTheEncoderMeasured)
{
    const TestImage t = Camera("camera512.bmp", 512, 512);
    const Encoded e = Encode(t, Quality(85));
    ASSERT_TRUE(e.code);
    ASSERT_GT(static_cast<const CAdaptiveCode&>(*e.code).m_leaves.size(), 4096u);
    CMemFile in(e.bytes);
    auto back = ReadAnyCode(in);
    ASSERT_TRUE(back);
    const int64_t error = SquaredError(DecodePixels(*back, back->DefaultPasses()), t.pixels);
    EXPECT_EQ(e.figures.imageError, error / (512 * 512));
}

// n calls of Pass() give the picture of a fresh n-pass decode, at every offered scale, and
// the raster is the code's size times the scale, truncated.
TEST(AdaptiveCode, DecodesPassByPassAtEveryScale)
{
    const TestImage t = Synthetic("37x29", 37, 29, 7);
    const Encoded e = Encode(t, Quality(70));
    ASSERT_TRUE(e.code);
    for (double scale : {0.5, 1.0, 2.0, 4.0}) {
        SCOPED_TRACE(scale);
        ASSERT_TRUE(e.code->OffersScale(scale));
        auto decoder = e.code->StartDecode(scale);
        EXPECT_EQ(decoder->Picture().m_nWidth, static_cast<int>(37 * scale));
        EXPECT_EQ(decoder->Picture().m_nHeight, static_cast<int>(29 * scale));
        for (int n = 1; n <= 4; ++n) {
            decoder->Pass();
            EXPECT_EQ(decoder->Passes(), n);
            const std::vector<uint8_t> fresh = DecodePixels(*e.code, n, scale);
            const CGrayImage& p = decoder->Picture();
            EXPECT_EQ(std::vector<uint8_t>(
                          p.m_pPixels, p.m_pPixels + static_cast<size_t>(p.m_nWidth) * p.m_nHeight),
                      fresh);
        }
    }
    EXPECT_FALSE(e.code->OffersScale(3));
    EXPECT_EQ(e.code->StartDecode(3), nullptr);
}

// Every damaged file of version 1 and 3 is refused, and the reader stays inside the bytes it
// is given; a change under a matching checksum is met by the reader itself.
TEST(AdaptiveCode, RefusesDamagedFiles)
{
    auto refused = [](const std::vector<uint8_t>& bytes) {
        // An exact-size heap copy, so that AddressSanitizer sees any read past the end.
        auto copy = std::make_unique<uint8_t[]>(bytes.size() ? bytes.size() : 1);
        if (!bytes.empty())
            std::memcpy(copy.get(), bytes.data(), bytes.size());
        return CAdaptiveCode::FromBytes(copy.get(), bytes.size()) == nullptr;
    };
    for (bool sliced : {false, true}) {
        SCOPED_TRACE(sliced ? "version 3" : "version 1");
        const std::vector<uint8_t> good = EncodeVersion(Synthetic("64x64", 64, 64, 9), 60, sliced);
        ASSERT_GT(good.size(), 40u);
        ASSERT_EQ(good[3], sliced ? 3 : 1);
        EXPECT_FALSE(refused(good));
        // Version 3 keeps the settings after its head, its checksum in bytes 10-11.
        const size_t settings = sliced ? 16 : 8, body = sliced ? 24 : 16;
        struct Damage {
            const char* what;
            size_t offset;
            uint8_t value;
        };
        const Damage damages[] = {
            {"magic", 0, 'X'},
            {"version 0", 3, 0},
            {"version 2", 3, 2},
            {"width 0", 4, 0},
            {"unknown flag", settings, 0x80},
            {"passes 0", settings + 1, 0},
            {"passes 65", settings + 1, 65},
            {"filter strength, no filter", settings, 0x40},
            {"contrast bits 0", settings + 3, 0x80},
            {"contrast bits 5", settings + 3, 0x85},
            {"radius 0", settings + 3, 0x03},
            {"checksum", size_t(sliced ? 10 : 12), 0},
        };
        for (const Damage& d : damages) {
            std::vector<uint8_t> bytes = good;
            if (d.offset == 4)
                bytes[5] = 0;
            if (bytes[d.offset] == d.value)
                bytes[d.offset] ^= 1;
            else
                bytes[d.offset] = d.value;
            EXPECT_TRUE(refused(bytes)) << d.what;
            if (std::string(d.what) != "checksum") {
                Reseal(bytes);
                EXPECT_TRUE(refused(bytes)) << d.what << ", checksum matching";
            }
        }
        {
            std::vector<uint8_t> bytes = good;  // 65535 x 65535: more pixels than a code may have
            bytes[4] = bytes[5] = bytes[6] = bytes[7] = 0xFF;
            EXPECT_TRUE(refused(bytes)) << "absurd size";
        }
        for (size_t length : {size_t(0), size_t(3), size_t(15), size_t(16), size_t(20), size_t(24),
                              good.size() / 2, good.size() - 5}) {
            std::vector<uint8_t> bytes(good.begin(), good.begin() + length);
            EXPECT_TRUE(refused(bytes)) << "truncated to " << length;
        }
        // A corrupt body whose checksum was made to match is refused by the decoding itself,
        // or read without leaving the buffer.
        for (size_t at = body; at < good.size(); at += 3) {
            std::vector<uint8_t> bytes = good;
            bytes[at] ^= 0x5A;
            EXPECT_TRUE(refused(bytes)) << "corrupt byte " << at;
            Reseal(bytes);
            if (auto code = CAdaptiveCode::FromBytes(bytes.data(), bytes.size())) {
                EXPECT_EQ(DecodePixels(*code, 2).size(), 64u * 64u);
            }
        }
    }
}

// A plane of more than about a megapixel is cut into slices by its size alone: each its own
// stream, read on threads, the same file from every thread count, read back to the encoder's
// code and picture; a slice table that does not fit the body is refused. Slices cost little.
TEST(AdaptiveCode, SlicesFollowThePlanesSizeAndReadBackWholeOnThreads)
{
    struct Count {
        int width, height, slices;
    } const counts[] = {{1, 1, 1},      {1024, 1024, 1}, {1280, 800, 1},   {4096, 256, 1},
                        {4096, 288, 2}, {4096, 520, 3},  {4224, 3168, 13}, {65535, 4096, 128}};
    for (const Count& c : counts)
        EXPECT_EQ(CAdaptiveCode::SliceCount(c.width, c.height), c.slices)
            << c.width << " x " << c.height;

    const TestImage t = Synthetic("4096x288", 4096, 288, 11);
    EncodeRequest r = Quality(40);
    r.effort = 1;
    const Encoded e = Encode(t, r);
    ASSERT_TRUE(e.code);
    ASSERT_EQ(e.bytes[3], 3);
    EXPECT_EQ(Encode(t, r, 1).bytes, e.bytes);
    const auto& made = static_cast<const CAdaptiveCode&>(*e.code);
    CMemFile in(e.bytes);
    auto back = ReadAnyCode(in);
    ASSERT_TRUE(back);
    const auto& read = static_cast<const CAdaptiveCode&>(*back);
    EXPECT_EQ(read.m_leaves.size(), made.m_leaves.size());
    EXPECT_EQ(read.m_levels, made.m_levels);
    EXPECT_EQ(read.m_splits, made.m_splits);
    EXPECT_EQ(read.m_bits, made.m_bits);
    const int64_t error = SquaredError(DecodePixels(read, read.DefaultPasses()), t.pixels);
    EXPECT_EQ(e.figures.imageError, error / static_cast<int64_t>(t.pixels.size()));
    EXPECT_NE(back->Describe()[2].find("in 2 slices"), std::string::npos) << back->Describe()[2];

    // The same decisions in one stream: the slices' own contexts and tables cost little.
    const std::vector<uint8_t> one = EncodeVersion(t, 40, false, 1);
    EXPECT_LT(e.bytes.size(), one.size() + one.size() / 50);

    // The slice table (one length after the plane's head) against the body.
    const uint32_t first =
        e.bytes[24] | (e.bytes[25] << 8) | (e.bytes[26] << 16) | (uint32_t(e.bytes[27]) << 24);
    auto withFirst = [&](uint32_t length) {
        std::vector<uint8_t> bytes = e.bytes;
        for (int i = 0; i < 4; ++i)
            bytes[24 + i] = static_cast<uint8_t>(length >> (8 * i));
        Reseal(bytes);
        CodeFault fault = CodeFault::None;
        EXPECT_EQ(CAdaptiveCode::FromBytes(bytes.data(), bytes.size(), &fault), nullptr);
        return fault;
    };
    EXPECT_EQ(withFirst(first + 1), CodeFault::Damaged);
    EXPECT_EQ(withFirst(first - 1), CodeFault::Damaged);
    EXPECT_EQ(withFirst(0xFFFFFFFFu), CodeFault::Damaged);
    EXPECT_EQ(withFirst(static_cast<uint32_t>(e.bytes.size())), CodeFault::Damaged);
    {
        // The last slice cut, the plane's length and checksum made to match.
        std::vector<uint8_t> bytes(e.bytes.begin(), e.bytes.end() - 40);
        const uint32_t length = static_cast<uint32_t>(bytes.size() - 24);
        for (int i = 0; i < 4; ++i)
            bytes[20 + i] = static_cast<uint8_t>(length >> (8 * i));
        Reseal(bytes);
        EXPECT_EQ(CAdaptiveCode::FromBytes(bytes.data(), bytes.size()), nullptr);
    }
}

// --bpp: the largest file within the budget, never above it; --psnr: reached when it can be.
TEST(AdaptiveCode, RateControlKeepsItsContracts)
{
    const TestImage t = Camera("camera131x97.bmp", 131, 97);
    const double pixels = 131.0 * 97.0;
    uint64_t previous = 0;
    for (double bpp : {0.3, 0.6, 1.2}) {
        EncodeRequest r;
        r.target = EncodeRequest::Target::BitsPerPixel;
        r.bitsPerPixel = bpp;
        const Encoded e = Encode(t, r);
        ASSERT_TRUE(e.code);
        EXPECT_LE(e.bytes.size(), static_cast<uint64_t>(std::floor(bpp * pixels / 8)));
        EXPECT_GT(e.bytes.size(), previous);
        previous = e.bytes.size();
    }
    for (double psnr : {26.0, 30.0}) {
        EncodeRequest r;
        r.target = EncodeRequest::Target::Psnr;
        r.psnr = psnr;
        const Encoded e = Encode(t, r);
        ASSERT_TRUE(e.code);
        EXPECT_GE(e.figures.psnr, psnr);
    }
    // The tries, like the codes they make, depend neither on the threads nor on the path.
    for (bool rate : {true, false}) {
        EncodeRequest r;
        r.target = rate ? EncodeRequest::Target::BitsPerPixel : EncodeRequest::Target::Psnr;
        r.bitsPerPixel = 0.45;
        r.psnr = 31;
        const Encoded reference = Encode(t, r, 1, true);
        ASSERT_TRUE(reference.code);
        EXPECT_EQ(Encode(t, r, 3).bytes, reference.bytes) << (rate ? "rate" : "PSNR");
    }
}

// Requests outside the format's ranges are refused before any work.
TEST(AdaptiveCode, RefusesRequestsOutOfRange)
{
    CGrayImage image;
    ToImage(Synthetic("5x3", 5, 3, 1), image);
    EncodeRequest bad[6];
    bad[0].quality = 101;
    bad[4].effort = 10;
    bad[5].effort = -1;
    bad[1].target = EncodeRequest::Target::BitsPerPixel;
    bad[1].bitsPerPixel = 0;
    bad[2].target = EncodeRequest::Target::Psnr;
    bad[2].psnr = -1;
    bad[3].quality = std::nan("");
    for (EncodeRequest& r : bad) {
        r.format = EncodeRequest::Format::Adaptive;
        CRunContext run;
        EncodeFigures figures;
        EXPECT_THROW(EncodeImage(image, r, run, figures), std::invalid_argument);
    }
    // Contrast codes the head cannot store (and the decisions' tables do not hold).
    for (int bits : {0, 5}) {
        adaptive::Settings settings;
        settings.contrastBits = bits;
        CRunContext run;
        EncodeFigures figures;
        EXPECT_THROW(adaptive::EncodeAdaptive(image, Quality(50), run, figures, settings),
                     std::invalid_argument);
    }
}

// A run stopped while it searches hands out no code.
TEST(AdaptiveCode, StopDuringTheSearchGivesNoCode)
{
    CGrayImage image;
    CFile in(TestData("camera512.bmp"), CFile::modeRead);
    ASSERT_TRUE(image.ReadImage(in));
    CRunContext run;
    run.m_nThreads = 2;
    std::thread stopper([&run] {
        while (run.m_nProgress == 0)
            std::this_thread::yield();
        run.m_bStop = 1;
    });
    EncodeFigures figures;
    EncodeRequest request = Quality(50);
    request.format = EncodeRequest::Format::Adaptive;
    EXPECT_EQ(EncodeImage(image, request, run, figures), nullptr);
    stopper.join();
    EXPECT_FALSE(figures.completed);
}

// A stopped run hands out no code and reports no completion.
TEST(AdaptiveCode, StopBeforeTheSearchGivesNoCode)
{
    CGrayImage image;
    ToImage(Synthetic("64x64", 64, 64, 3), image);
    CRunContext run;
    run.m_nThreads = 4;
    run.m_bStop = 1;
    EncodeFigures figures;
    EXPECT_EQ(AdaptiveFormat().Encode(image, Quality(50), run, figures), nullptr);
    EXPECT_FALSE(figures.completed);
}

// Threads below normal priority are the search's own: the caller's thread, which takes part in
// the work, keeps its priority however often it encodes, on one thread or several.
TEST(AdaptiveCode, LeavesTheCallersPriorityAlone)
{
    const int base = GetCurrentThreadNice();
    if (base > 14)
        GTEST_SKIP() << "already at nice " << base;
    for (int threads : {1, 3}) {
        ASSERT_TRUE(Encode(Synthetic("64x64", 64, 64, 7), Quality(60), threads, false,
                           THREAD_PRIORITY_BELOW_NORMAL)
                        .code);
        EXPECT_EQ(GetCurrentThreadNice(), base) << threads << " threads";
    }
}
