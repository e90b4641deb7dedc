#pragma once
// Decoding an adaptive plane at 2 or 4 times its size.
//
// The plane is decoded pass by pass at its own size (the decode every other size is measured
// against, deblocked and restored), and the picture shown at 2^scaleLog times the size is made
// from it when it is asked for: doubled with Lanczos-3 weights, then each pixel filtered by
// 5 x 5 weights chosen by the class of its surroundings (direction, strength and coherence of
// the gradients) and its place among the 2 x 2 pixels of its source pixel, fitted by least
// squares to photographs (AdaptiveZoomFilters.h, in the manner of RAISR: Romano, Isidoro and
// Milanfar, 2016); quadruple size doubles that once more with Lanczos-3 weights. All in
// integers, so that every machine gives the same picture.
//
// Measured against the photographs the codes were shrunk from (bench/zoom.sh), on
// photographs the filters were not fitted to: 0.2 to 0.3 dB above Pillow's Lanczos
// enlargement of the own-size decode at double size, 0.06 to 0.2 at quadruple. Tried and left:
//   - the maps run at the larger size from a grey start with the offsets repeated pixel by
//     pixel (the decode before this one): 1.0 to 1.7 dB below Lanczos;
//   - the maps run there from the enlargement, their detail (the domain's own finest octave
//     carried into the block at the new size) added to it: 0.1 to 0.4 dB lower at any weight
//     tried, though SSIMULACRA 2 rose by 0.2 to 0.3;
//   - the enlargement's detail raised, x + 3/4 (x - E(A(x))), A the 2 x 2 averages and E the
//     enlargement: 0.02 to 0.16 dB above Lanczos, below the fitted filters;
//   - 7 x 7 filters: 0.03 to 0.05 dB more on luma for twice the filters' time; a filter set of
//     its own for quadruple size (16 places): less than doubling twice.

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

// Enlarge's weights on w x h samples in sixteenths of a grey level (the wide code's,
// AdaptiveWide.h, with a stride of w) into `out`, each kept in 0..white.
void EnlargeWide(const int32_t* in, int w, int h, int scaleLog, int white, int32_t* out,
                 int threads = 0);

// The enlargement the decoder shows, by 2^scaleLog (1 or 2), as Enlarge's. threads: at most
// that many (0: every processor), which never changes a pixel.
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
