#pragma once
// Decoding an adaptive plane at 2 or 4 times its size.
//
// The plane is decoded pass by pass at its own size (the decode every other size is measured
// against, deblocked and restored), and the picture shown at 2^scaleLog times the size is made
// from it when it is asked for: enlarged with Lanczos-3 weights, then the enlargement's detail
// raised, x + (3/4) (x - E(A(x))), A the average of each 2^scaleLog x 2^scaleLog square and E
// the same enlargement (it gives back some of what coding and shrinking took from the fine
// detail).
//
// Measured against the photographs the codes were shrunk from (bench/zoom.sh), this beats
// the earlier decode at the larger size, which ran the maps there from a grey start with the
// offsets repeated pixel by pixel (1.0 to 1.7 dB below the Lanczos enlargement of the own-size
// decode), and beats the maps run at the larger size from the enlargement: the detail the maps
// add there (the domain's own finest octave carried into the block at the new size) lowered the
// PSNR by 0.1 to 0.4 dB at any weight tried, though SSIMULACRA 2 rose by 0.2 to 0.3.

#include "codec/CodeFormat.h"
#include "codec/adaptive/AdaptiveDecoder.h"

#include <cstdint>
#include <mutex>

class CAdaptiveCode;

namespace adaptive {

// The enlargement by 2^scaleLog (1 or 2) of a w x h plane with a stride of `stride` into
// `out`, (w << scaleLog) x (h << scaleLog) with a stride of w << scaleLog: Lanczos-3 weights,
// the edges repeated, in integers so that every machine gives the same picture.
void Enlarge(const uint8_t* in, int w, int h, size_t stride, int scaleLog, uint8_t* out,
             int threads = 0);

// The enlargement with its detail raised, as the decoder shows it.
void Zoom(const uint8_t* in, int w, int h, size_t stride, int scaleLog, uint8_t* out,
          int threads = 0);

}  // namespace adaptive

class CAdaptiveZoomDecoder : public CCodeDecoder {
public:
    CAdaptiveZoomDecoder(const CAdaptiveCode& code, int scaleLog, int threads = 0);
    void Pass() override { m_own.Pass(); }
    int Passes() const override { return m_own.Passes(); }
    const CGrayImage& Picture() const override;

private:
    int m_scaleLog;
    int m_threads;  // 0: every processor
    CAdaptiveDecoder m_own;
    mutable CGrayImage m_picture;
    mutable int m_nPicturePasses = -1;  // the passes m_picture shows
    mutable std::mutex m_pictureLock;
};
