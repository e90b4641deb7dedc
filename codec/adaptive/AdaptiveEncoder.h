#pragma once
// The adaptive code's encoder of one plane: one search, then rate-distortion decisions
// (sequential, with the adaptive models' own costs) for a trade-off lambda; the rate control
// (AdaptiveRateControl.h) chooses lambda for a target, the finishing (AdaptiveFinish.h) the
// passes and filters of a file's planes, and one run (AdaptiveRun.h) serves grey and colour.
// Set-up in AdaptiveEncoder.cpp, decisions in AdaptiveDecisions.cpp, finishing in
// AdaptiveFinish.cpp, efforts and tunings in AdaptiveSettings.cpp.

#include "codec/adaptive/AdaptiveCode.h"
#include "codec/adaptive/AdaptiveDecoder.h"
#include "codec/adaptive/AdaptiveModels.h"
#include "codec/adaptive/AdaptiveRateControl.h"
#include "codec/adaptive/AdaptiveRateModel.h"
#include "codec/adaptive/AdaptiveSearch.h"
#include "codec/adaptive/MeanGrid.h"

#include <atomic>
#include <memory>
#include <vector>

namespace adaptive {

class RangeEncoder;
struct PlaneSet;

// The encoder's own choices (the format's defaults; the measuring tool varies them).
struct Settings {
    int contrastBits = 3;    // contrast codes in 1 / 2^bits
    int radius = 6;          // domain lattice radius
    int largeRadius = 2;     // the radius that blocks of 128 pixels or more search
    int stepShift = 2;       // lattice step = side >> shift
    int residualShift = 1;   // residual step = mean step (8 + shift) / 8
    double kappa = 0.136;    // lambda = kappa q^2 for the mean step q
    double rounding = 0.42;  // residual quantiser: level = floor(|x| / step + rounding)
    bool trellis = true;     // levels by rate and distortion (else by `rounding` and their end)
    bool maps = true;        // false: flat leaves only (to measure what the maps add)
    bool rectangles = true;  // false: only square blocks are left whole (and searched)
    int residuals = 2;       // residuals tried: 0 none, 1 on the best whole block, 2 both
    int residualArea = 10;   // residuals only on blocks of at most 2^area pixels
    // With both residuals: a map's residual tried on every contrast level, not only the best.
    bool everyLevel = false;
    // Colour: the chroma planes' lambda over luma's, chromaLambda (lambda / chromaPivot) ^
    // -chromaSlope: at low rates chroma is finer than luma, at high rates coarser.
    double chromaLambda = 1.0;
    double chromaPivot = 24;
    double chromaSlope = 0.45;
    // At full resolution a chroma sample weighs a quarter of a half-resolution one in the
    // picture's error, so its lambda is that much larger (measured: flat from 3.5 to 4.5).
    double chromaFullLambda = 4.0;
    int chromaRadius = 2;  // colour: the chroma planes' domain lattice radius (their maps are rare)
    // false: the one-stream codes of TYX versions 1 (grey) and 2 (colour), as files were
    // written before version 3's slices.
    bool sliced = true;
    // Version 3: the restoration filter, chosen once for the final lambda, on luma (the chroma
    // planes too with chromaRestore: on colour photographs that gained nothing at equal rate).
    bool restore = true;
    bool chromaRestore = false;
    // Masking (the perceptual tuning; 0 keeps every decision by squared error alone): a block's
    // lambda is lambda / w for the mean over its pixels of the weight w = ((a + maskFloor) /
    // (A + maskFloor)) ^ -mask, where a is the variance of the source around the pixel's 4 x 4
    // cell, maskReach pixels beyond it each way (texture hides error), and A the picture's
    // typical a, so that smooth areas keep their detail and textured ones give bits up; the
    // weights are clamped to [1 / maskRange, maskRange]. Luma only: the chroma planes are not
    // masked.
    double mask = 0;
    double maskFloor = 16;
    double maskRange = 4;
    int maskReach = 2;
    // Texture (the perceptual tuning; 0: off): a leaf's distortion is its squared error plus
    // texture (sqrt(Es) - sqrt(Er))^2, Es and Er the squared deviations of the source and of
    // the leaf's reconstruction from their means, so that a map or a residual that keeps the
    // grain's energy wins over a flat block of the same error. The weight is texture at the
    // lambda of about half a bit per pixel (32), times (lambda / 32) ^ -textureSlope (within
    // a factor of 4 of it): finer pictures keep more of their grain.
    double texture = 0;
    double textureSlope = 0;
};

// The settings of an effort made to follow a tuning: Psnr leaves them as they are.
Settings TunedSettings(Settings settings, EncodeRequest::Tune tune);
// The settings of a request: its effort's, tuned.
Settings RequestSettings(const EncodeRequest& request);

// A whole run: search, decisions, rate control, the encoder's own picture.
std::unique_ptr<CCode> EncodeAdaptive(const CGrayImage& image, const EncodeRequest& request,
                                      CRunContext& run, EncodeFigures& figures,
                                      const Settings& settings);

class Encoder;
// The code of a request at a rate or a PSNR, once the encoder's search has run.
RateControl<CAdaptiveCode>::Outcome ControlRate(const Encoder& encoder,
                                                const EncodeRequest& request, CRunContext& run);

// The format's settings at an effort of 1 (quickest) to 9 (most thorough); 0 is the default.
// Efforts change only the encoder's choices: every file decodes with the same decoder.
Settings EffortSettings(int effort);

// Throws std::invalid_argument for a request outside the format's ranges.
void CheckRequest(const EncodeRequest& request);
// Quality 0..100 to the trade-off lambda.
double QualityLambda(double quality);

class Encoder {
public:
    // `wide`, when given: the picture's samples in sixteenths of a grey level (width x height
    // of image's, AdaptiveWide.h), which the means and residuals aim at; `image` is then their
    // rounding to grey levels, which the search and the rate model read.
    Encoder(const CGrayImage& image, const Settings& settings, const uint16_t* wide = nullptr);
    bool RunSearch(CRunContext& run, int from, int to);

    // The code that minimises D + lambda R root by root, without its passes and filter chosen.
    std::unique_ptr<CAdaptiveCode> Decide(double lambda, int meanQ) const;
    // Decide at the quantiser that goes with lambda.
    std::unique_ptr<CAdaptiveCode> DecideFor(double lambda) const
    {
        return Decide(lambda, MeanQOf(lambda));
    }
    // Frees the search's tables once no decision is left to make (Finish does not need them).
    void DropSearch() { m_search.reset(); }
    // Chooses the passes and the filter by the picture they give (FinishPlanes of the one plane);
    // returns its squared error sum (and the picture in *shown). The restoration filter is left
    // off.
    int64_t Finish(CAdaptiveCode& code, CGrayImage* shown = nullptr) const;
    // The grey file of `code` as a set of one plane, at lambda (AdaptiveFinish.h).
    PlaneSet OnePlane(CAdaptiveCode& code, double lambda) const;
    // The restoration filter of least D + lambda R for `deblocked`, the finished code's
    // picture (Finish's *shown), stored in the code (a sliced one).
    void ChooseRestoration(CAdaptiveCode& code, const CGrayImage& deblocked, double lambda) const;
    // The restored code's stages dropped down to `stages` (1: the first only, 0: none).
    void DropRestoration(CAdaptiveCode& code, int stages) const;
    // `picture`, the finished code's (Finish's *shown), restored as the decoder will.
    void Restored(const CAdaptiveCode& code, CGrayImage& picture) const;
    // The squared error sum of a picture of the plane's size.
    int64_t Error(const CGrayImage& picture) const;
    // The bytes a rate control leaves free for the restoration's description.
    size_t RestoreAllowance() const;
    bool Restores() const { return m_settings.restore && m_settings.sliced; }
    // Passes `decoder` (at the code's size, without the filter) until its picture settles;
    // returns the number of passes, the number Finish chooses.
    int Settle(CAdaptiveDecoder& decoder) const;
    // Chooses the filter by the error of the picture of `settled`; returns the squared error
    // sum of the picture shown.
    int64_t ChooseFilter(CAdaptiveCode& code, const CGrayImage& settled,
                         CGrayImage* shown = nullptr) const;

    int MeanQOf(double lambda) const;
    // Adds the picture to `model`, coded at the lambda exp(scale x + shift) for log lambda x.
    void AddTo(RateModel& model, double scale, double shift, double weight) const;
    int Pixels() const { return m_visibleWidth * m_visibleHeight; }
    // The run's thread count (set by RunSearch; 1 before it).
    int Threads() const { return m_threads; }

private:
    struct Node;
    struct Rates;
    struct Scratch;
    struct Tree;
    struct Plan;
    struct RootJob;
    struct Whole;
    void MakeRates(Models& models, Rates& rates) const;
    // A block's sums of its pixels and their squares in grey levels, its own mean's squared
    // error (Search::Spread) and its mean in eighths, of the wide samples when there are some.
    struct BlockSums {
        double sr, srr, spread;
        int mean8;
    };
    BlockSums Sums(int x, int y, int lw, int lh) const;
    // The picture's own means in rows [top, top + height).
    MeanGrid PictureMeans(int top, int height) const;
    void DecideShape(const RootJob& job, int lw, int lh) const;
    void DecideSplits(int x0, int y0, const Rates& rates, double lambda, Tree& tree,
                      Plan& plan) const;
    Node DecideWhole(const RootJob& job, int x, int y, int lw, int lh, Whole& whole) const;
    void TryResiduals(const RootJob& job, int x, int y, int lw, int lh, int slot,
                      const Whole& whole, Node& best) const;
    double BlockResidual(int x, int y, int lw, int lh, double mean, const Node& map,
                         Scratch& scratch) const;
    template <class Sample>
    double BlockResidualOf(const Sample* pixels, double unit, int x, int y, int lw, int lh,
                           double mean, const Node& map, Scratch& scratch) const;
    void TrySplits(const Rates& rates, double lambda, const Tree& tree, int lw, int lh, int ix,
                   int iy, Node& best) const;
    void EmitNode(int x0, int y0, int x, int y, int lw, int lh, const Tree& tree, Plan& plan) const;
    void CodeRow(int y0, CAdaptiveCode& code, const Params& p, Models& models, MeanGrid& grid,
                 std::vector<Plan>& plans, RangeEncoder& encoder) const;
    void Original(CGrayImage& original) const;
    void StoreRestoration(CAdaptiveCode& code, const RestoreParams& params) const;
    // The masking weights of the 4 x 4 cells, summed from the top left (empty without masking).
    void MakeMask();
    // The texture term's weight at the trade-off lambda (0 without it).
    double TextureWeight(double lambda) const;
    // The lambda of a rectangle over the picture's (1 without masking).
    double LambdaScale(int x, int y, int lw, int lh) const;
    std::vector<double> m_maskSums;  // (cells across + 1) x (cells down + 1)
    int m_threads = 1, m_priority = 0;
    const std::atomic<int32_t>* m_stop = nullptr;
    Settings m_settings;
    int m_visibleWidth, m_visibleHeight;
    int m_width, m_height;
    std::vector<uint8_t> m_padded;
    std::vector<uint16_t> m_wide;  // padded as m_padded, in sixteenths; empty: 8-bit samples
    int m_contrastBits, m_radius, m_stepShift;
    std::unique_ptr<Search> m_search;
};

}  // namespace adaptive
