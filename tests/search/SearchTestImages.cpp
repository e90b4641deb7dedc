#include "SearchTestImages.h"

#include "codec/fixed/FixedFormat.h"
#include "codec/search/Random.h"

namespace searchtest {

Outcome Encode(const Image& image, const RunSettings& s, bool reference, int threads)
{
    CFractalCode code;
    code.Allocate(image.width, image.height);
    code.SetBits(s.contrastBits, s.brightnessBits);
    Prefill(code);
    CFractalCodec codec;
    codec.m_bReference = reference;
    codec.m_nThreads = threads;
    codec.m_nImageError = -7;  // must stay when the run stops
    codec.m_bStop = s.stopFirst ? 1 : 0;
    SeedRandom(12345);  // so that the generator's state after the run is comparable
    Outcome o;
    o.returned = EncodeMaps(codec, s.method, image.pixels.data(), code, s.percent, s.seed);
    o.nextRandom = NextRandom();
    o.imageError = codec.m_nImageError;
    o.progress = codec.m_nProgress;
    static_cast<CFractalCode::Snapshot&>(o) = code.TakeSnapshot();
    return o;
}

}  // namespace searchtest
