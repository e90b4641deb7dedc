#pragma once
// The run of an adaptive encode, one for grey and colour, once its encoder is made: the search,
// the decisions at the quality's lambda or the rate control's, the finishing (AdaptiveFinish.h).
// The encoder of the file's planes (grey: one plane, colour: Y, Cb and Cr) gives its steps and
// says how the finished pictures' error is measured:
//   using Code;  bool RunSearch(CRunContext&);  std::unique_ptr<Code> DecideFor(double lambda);
//   RateControl<Code>::Outcome ControlRate(const EncodeRequest&, CRunContext&);
//   void DropSearch();  int Pixels();
//   int32_t FinishFile(Code&, double lambda, double limit, int64_t trialError,
//                      const std::function<void(double)>& progress, FinalPicture* final):
//     the code finished within `limit` bytes, its picture in *final (when given), the image
//     error; trialError is the rate control's measure of the code (-1: none).

#include "codec/CodeFormat.h"
#include "codec/RunContext.h"
#include "codec/adaptive/AdaptiveEncoder.h"
#include "codec/adaptive/AdaptiveFinish.h"
#include "codec/adaptive/AdaptiveRateControl.h"

#include <cmath>
#include <limits>
#include <memory>
#include <utility>

namespace adaptive {

template <class Planes>
std::unique_ptr<CCode> RunPlanes(Planes& planes, const EncodeRequest& request, CRunContext& run,
                                 EncodeFigures& figures)
{
    if (!planes.RunSearch(run))
        return nullptr;
    std::unique_ptr<typename Planes::Code> code;
    int64_t error = -1;
    double lambda = QualityLambda(request.quality);
    if (request.target == EncodeRequest::Target::Quality) {
        code = planes.DecideFor(lambda);
    } else {
        auto outcome = planes.ControlRate(request, run);
        code = std::move(outcome.code);
        error = outcome.error;
        lambda = outcome.lambda;
    }
    if (run.m_bStop)
        return nullptr;
    run.m_nProgress = kDecideProgress;
    planes.DropSearch();  // the finishing needs no search tables
    const double limit = request.target == EncodeRequest::Target::BitsPerPixel
                             ? std::floor(request.bitsPerPixel * planes.Pixels() / 8.0)
                             : std::numeric_limits<double>::infinity();
    figures.imageError =
        planes.FinishFile(*code, lambda, limit, error, FinishProgress(run), figures.final);
    run.m_nImageError = figures.imageError;
    run.m_nProgress = 100;
    return code;
}

}  // namespace adaptive
