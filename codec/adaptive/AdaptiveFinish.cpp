// The encoder's finishing of a decided file, grey or colour: its planes' passes, deblocking
// filters and restoration filters, chosen by the pictures the decoder will show.

#include "codec/adaptive/AdaptiveFinish.h"

#include "codec/adaptive/AdaptiveDeblock.h"
#include "codec/adaptive/AdaptiveDecoder.h"
#include "codec/adaptive/AdaptiveRestoreChooser.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace adaptive {

int64_t Encoder::Error(const CGrayImage& picture) const
{
    int64_t sum = 0;
    for (int y = 0; y < m_visibleHeight; ++y)
        for (int x = 0; x < m_visibleWidth; ++x) {
            const int d = picture.m_pPixels[static_cast<size_t>(y) * m_visibleWidth + x] -
                          m_padded[static_cast<size_t>(y) * m_width + x];
            sum += d * d;
        }
    return sum;
}

namespace {

void CopyPicture(const CGrayImage& from, CGrayImage& to)
{
    to.Allocate(from.m_nWidth, from.m_nHeight);
    std::memcpy(to.m_pPixels, from.m_pPixels, size_t{from.m_nWidth} * from.m_nHeight);
}

}  // namespace

void Encoder::Original(CGrayImage& original) const
{
    original.Allocate(static_cast<uint16_t>(m_visibleWidth),
                      static_cast<uint16_t>(m_visibleHeight));
    for (int y = 0; y < m_visibleHeight; ++y)
        std::memcpy(original.m_pPixels + static_cast<size_t>(y) * m_visibleWidth,
                    &m_padded[static_cast<size_t>(y) * m_width], m_visibleWidth);
}

int64_t Encoder::Finish(CAdaptiveCode& code, CGrayImage* shown) const
{
    CGrayImage own;
    FinishPlanes(OnePlane(code, 0), shown ? shown : &own);
    return Error(shown ? *shown : own);
}

PlaneSet Encoder::OnePlane(CAdaptiveCode& code, double lambda) const
{
    PlaneSet set;
    set.count = 1;
    set.encoders[0] = this;
    set.codes[0] = &code;
    set.lambdas[0] = lambda;
    set.restores = Restores();
    set.fileSize = [&code] { return code.FileSize(); };
    return set;
}

void Encoder::ChooseRestoration(CAdaptiveCode& code, const CGrayImage& deblocked,
                                double lambda) const
{
    CGrayImage original;
    Original(original);
    StoreRestoration(code, ChooseRestore(original, deblocked, lambda, m_threads).params);
}

void Encoder::DropRestoration(CAdaptiveCode& code, int stages) const
{
    RestoreParams p = code.Restoration();
    if (stages < 2) {
        p.wiener = false;
        std::fill(p.wienerOn.begin(), p.wienerOn.end(), uint8_t(0));
    }
    if (stages < 1)
        p = RestoreParams{};
    StoreRestoration(code, p);
}

void Encoder::StoreRestoration(CAdaptiveCode& code, const RestoreParams& params) const
{
    code.SetRestore(RestoreStream(params, m_visibleWidth, m_visibleHeight));
}

void Encoder::Restored(const CAdaptiveCode& code, CGrayImage& picture) const
{
    const RestoreParams stored = code.Restoration();
    if (stored.enabled || stored.wiener)
        Restore(picture, stored, 0, m_threads);
}

size_t Encoder::RestoreAllowance() const
{
    // Descriptions of photographs: about 20 bytes and a quarter of a byte a region of 64 x 64.
    if (!Restores())
        return 0;
    return 2 + 24 +
           static_cast<size_t>(RestoreRegions(m_visibleWidth)) * RestoreRegions(m_visibleHeight) /
               4;
}

// The fixed point is reached in about ten passes; rounding then leaves a few pixels
// flickering by a level. A pass that changes at most one pixel in a thousand ends it.
int Encoder::Settle(CAdaptiveDecoder& decoder) const
{
    constexpr int kMaxPasses = 32;
    std::vector<uint8_t> previous;
    const size_t count = static_cast<size_t>(m_visibleWidth) * m_visibleHeight;
    int passes = 0;
    size_t lastChanged = count;
    while (passes < kMaxPasses) {
        const uint8_t* before = decoder.Picture().m_pPixels;
        previous.assign(before, before + count);
        decoder.Pass();
        ++passes;
        // The picture once a pass: each call takes the decoder's lock.
        const uint8_t* after = decoder.Picture().m_pPixels;
        size_t changed = 0;
        for (size_t i = 0; i < count; ++i)
            changed += previous[i] != after[i];
        if (passes > 1 && changed * 1000 <= count)
            break;
        // Flicker that no longer dies down ends it too.
        if (passes >= 8 && changed * 20 > lastChanged * 19)
            break;
        lastChanged = changed;
    }
    return passes;
}

// The filter, at the strength that lowers the error most, when one does.
int64_t Encoder::ChooseFilter(CAdaptiveCode& code, const CGrayImage& settled,
                              CGrayImage* shown) const
{
    const size_t count = static_cast<size_t>(m_visibleWidth) * m_visibleHeight;
    int64_t best = Error(settled);
    CGrayImage filtered;
    filtered.Allocate(static_cast<uint16_t>(m_visibleWidth),
                      static_cast<uint16_t>(m_visibleHeight));
    for (int strength = 0; strength < 4; ++strength) {
        std::memcpy(filtered.m_pPixels, settled.m_pPixels, count);
        Deblock(filtered, code.m_leaves, 0, code.m_params.meanQ, strength, m_threads);
        const int64_t e = Error(filtered);
        if (e < best) {
            best = e;
            code.m_params.deblock = true;
            code.m_params.deblockStrength = strength;
        }
    }
    if (shown) {
        CopyPicture(settled, *shown);
        if (code.m_params.deblock)
            Deblock(*shown, code.m_leaves, 0, code.m_params.meanQ, code.m_params.deblockStrength,
                    m_threads);
    }
    return best;
}

// ---- the planes of one file

void FinishPlanes(const PlaneSet& set, CGrayImage* shown)
{
    // Every plane settled, then all taken on to the passes the slowest needs.
    std::unique_ptr<CAdaptiveDecoder> decoders[3];
    int passes = 1;
    for (int p = 0; p < set.count; ++p) {
        CAdaptiveCode& plane = *set.codes[p];
        plane.m_params.deblock = false;
        plane.m_params.deblockStrength = 0;
        if (plane.Sliced() && plane.RestoreBytes() != 2)
            plane.SetRestore({});
        decoders[p] = std::make_unique<CAdaptiveDecoder>(plane, 0, set.encoders[p]->Threads());
        passes = std::max(passes, set.encoders[p]->Settle(*decoders[p]));
    }
    for (int p = 0; p < set.count; ++p) {
        CAdaptiveCode& plane = *set.codes[p];
        while (decoders[p]->Passes() < passes)
            decoders[p]->Pass();
        plane.m_params.passes = passes;
        set.encoders[p]->ChooseFilter(plane, decoders[p]->Picture(), &shown[p]);
    }
}

void FinishFile(const PlaneSet& set, double limit, const std::function<void(double)>& progress,
                CGrayImage* shown)
{
    FinishPlanes(set, shown);
    if (!set.restores)
        return;
    // The final decode takes about a fifth of the finishing, the restoration's choice the rest.
    if (progress)
        progress(0.2);
    for (int p = 0; p < set.restored; ++p) {
        set.encoders[p]->ChooseRestoration(*set.codes[p], shown[p], set.lambdas[p]);
        if (progress)
            progress(0.2 + 0.8 * (p + 1) / set.restored);
    }
    // Within a rate: the other planes' filters dropped first, one by one, then the first
    // plane's second stage, then all of its filter.
    const int steps = set.count + 1;
    for (int step = 0; step<steps&& static_cast<double>(set.fileSize())> limit; ++step) {
        if (step < set.count - 1)
            set.encoders[step + 1]->DropRestoration(*set.codes[step + 1], 0);
        else
            set.encoders[0]->DropRestoration(*set.codes[0], steps - 1 - step);
    }
    for (int p = 0; p < set.count; ++p)
        set.encoders[p]->Restored(*set.codes[p], shown[p]);
}

}  // namespace adaptive
