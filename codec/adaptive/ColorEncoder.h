#pragma once
// The colour code's encoder: the grey encoder on each of the Y, Cb and Cr planes, at one
// trade-off lambda for the whole file (chroma's scaled by Settings::chromaLambda), one number
// of passes for every plane, and one rate control over every byte and the 6:1:1 PSNR. Its run
// and its finishing are the grey one's (AdaptiveRun.h, AdaptiveFinish.h) for three planes; it
// gives only its measure, the 6:1:1 PSNR.

#include "codec/adaptive/AdaptiveEncoder.h"
#include "codec/adaptive/ColorCode.h"

#include <functional>
#include <memory>
#include <vector>

namespace adaptive {

std::unique_ptr<CCode> EncodeAdaptiveColor(const CColorImage& image, const EncodeRequest& request,
                                           CRunContext& run, EncodeFigures& figures,
                                           const Settings& settings);

class ColorEncoder;
// The code of a request at a rate or a PSNR, once the encoder's search has run.
RateControl<CColorCode>::Outcome ControlColorRate(const ColorEncoder& encoder,
                                                  const EncodeRequest& request, CRunContext& run);

class ColorEncoder {
public:
    using Code = CColorCode;
    // `wide`, when given: the Y, Cb and Cr planes in sixteenths of a grey level (of the
    // layout's sizes, AdaptiveWide.h), which the encoders aim at; `image` is then the picture
    // at 8 bits, which only gives the size and the 8-bit measures.
    ColorEncoder(const CColorImage& image, ChromaLayout layout, const Settings& settings,
                 const std::vector<uint16_t>* wide = nullptr);
    // false when stopped; progress rises from 0 to 90, plane by plane as their pixels.
    bool RunSearch(CRunContext& run);

    // Every plane decided for lambda (see Encoder::Decide), passes and filters not chosen.
    std::unique_ptr<CColorCode> DecideFor(double lambda) const;
    // One number of passes for every plane (the most any plane needs), the filter of each; the
    // 6:1:1 PSNR of the picture they give (the planes' pictures in `shown`, the picture in
    // *picture). The restoration filters are left off.
    double Finish(CColorCode& code) const;
    double Finish(CColorCode& code, CGrayImage (&shown)[3], CColorImage* picture = nullptr) const;
    // Finish, then the restoration filter of each plane (chroma's with Settings::chromaRestore)
    // for lambda, stages dropped while the file is above `limit` bytes; the 6:1:1 PSNR of the
    // picture shown (and that picture in *picture).
    // `progress`, when given, is told the share of the finishing done (0..1) as it goes on.
    double FinishRestored(CColorCode& code, double lambda, double limit,
                          const std::function<void(double)>& progress = {},
                          CColorImage* picture = nullptr) const;
    // The run's steps (AdaptiveRun.h): the rate control, the search freed, the final finishing
    // (FinishRestored) with the image error of a grey picture of its 6:1:1 PSNR.
    RateControl<CColorCode>::Outcome ControlRate(const EncodeRequest& request,
                                                 CRunContext& run) const;
    void DropSearch();
    int32_t FinishFile(CColorCode& code, double lambda, double limit, int64_t trialError,
                       const std::function<void(double)>& progress, FinalPicture* final) const;
    // The file's planes as a set (AdaptiveFinish.h), at luma's lambda.
    PlaneSet Planes(CColorCode& code, double lambda) const;
    // The chroma planes' lambda for luma's.
    double ChromaLambda(double lambda) const;
    double ChromaScale() const;  // chroma's lambda over luma's at chromaPivot
    // The bytes a rate control leaves free for the restoration's descriptions.
    size_t RestoreAllowance() const;

    int Pixels() const { return m_image.Width() * m_image.Height(); }
    // The three planes at their lambdas, the error weighted as the 6:1:1 PSNR.
    RateModel Model() const;

private:
    // The 6:1:1 PSNR of the picture the planes' pictures make (that picture in *picture).
    double Psnr(const CGrayImage (&shown)[3], CColorImage* picture = nullptr) const;
    const CColorImage& m_image;
    ChromaLayout m_layout;
    Settings m_settings;
    int m_priority = 0;
    int m_threads = 0;  // the run's: 1 keeps every decision on the calling thread
    CGrayImage m_planes[3];
    std::unique_ptr<Encoder> m_encoders[3];
};

}  // namespace adaptive
