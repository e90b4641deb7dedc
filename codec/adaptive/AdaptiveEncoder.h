#pragma once
// The adaptive code's encoder: one search, then rate-distortion decisions (sequential, with the
// adaptive models' own costs) for a trade-off lambda, and the rate control around them.

#include "codec/adaptive/AdaptiveCode.h"
#include "codec/adaptive/AdaptiveSearch.h"

#include <memory>
#include <vector>

namespace adaptive {

class Encoder {
public:
    Encoder(const CGrayImage& image, int contrastBits, int radius, int stepShift);
    bool RunSearch(const EncodeRequest& request, CFractalCodec& run, int from, int to);

    // The code that minimises D + lambda R root by root, without its passes and filter chosen.
    std::unique_ptr<CAdaptiveCode> Decide(double lambda, int meanQ) const;
    // Chooses the passes and the filter by the picture they give; returns its squared error sum.
    int64_t Finish(CAdaptiveCode& code) const;

    static int MeanQOf(double lambda);
    int Pixels() const { return m_visibleWidth * m_visibleHeight; }

    int m_residualShift = 0;

private:
    struct Rates;
    struct Scratch;
    struct Plan;
    void MakeRates(Models& models, const Params& p, Rates& rates) const;
    void DecideRoot(int x0, int y0, double lambda, const Params& p, const Rates& rates,
                    const MeanGrid& grid, Scratch& scratch, Plan& plan) const;
    int64_t Error(const CGrayImage& picture) const;
    int m_threads = 1, m_priority = 0;
    int m_visibleWidth, m_visibleHeight;
    int m_width, m_height;
    std::vector<uint8_t> m_padded;
    int m_contrastBits, m_radius, m_stepShift;
    std::unique_ptr<Search> m_search;
};

}  // namespace adaptive
