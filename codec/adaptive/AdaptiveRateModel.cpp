#include "codec/adaptive/AdaptiveRateModel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace adaptive {

namespace {

// Bytes of the file per nat of the model, and the head's bytes; the error's scale (fitted on
// photographs; the rate control corrects both by the codes it makes).
constexpr double kBytesPerNat = 0.34, kHeadBytes = 24, kErrorScale = 1.22;

}  // namespace

void RateModel::AddPlane(const uint8_t* pixels, int width, int height, double scale, double shift,
                         double weight)
{
    Plane plane;
    plane.scale = scale;
    plane.shift = shift;
    plane.weight = weight;
    plane.pixels = double(width) * height;
    double basis[8][8];
    for (int k = 0; k < 8; ++k)
        for (int n = 0; n < 8; ++n)
            basis[k][n] = (k == 0 ? std::sqrt(0.125) : 0.5) *
                          std::cos((2 * n + 1) * k * std::numbers::pi / 16);
    double rows[8][8];
    for (int by = 0; by + 8 <= height; by += 8)
        for (int bx = 0; bx + 8 <= width; bx += 8) {
            for (int i = 0; i < 8; ++i) {
                const uint8_t* row = pixels + static_cast<size_t>(by + i) * width + bx;
                for (int k = 0; k < 8; ++k) {
                    double sum = 0;
                    for (int n = 0; n < 8; ++n)
                        sum += basis[k][n] * row[n];
                    rows[i][k] = sum;
                }
            }
            for (int k = 0; k < 8; ++k)
                for (int j = 0; j < 8; ++j) {
                    if (k == 0 && j == 0)
                        continue;  // the mean is predicted and coded apart
                    double c = 0;
                    for (int i = 0; i < 8; ++i)
                        c += basis[k][i] * rows[i][j];
                    c = std::fabs(c);
                    const double ln = c > 0 ? std::log(c) : kFloor;
                    const int bin = std::clamp(static_cast<int>(std::floor((ln - kFloor) / kWidth)),
                                               0, kBins - 1);
                    plane.count[bin] += 1;
                    plane.logs[bin] += std::max(ln, kFloor);
                    plane.squares[bin] += c * c;
                }
        }
    m_planes.push_back(plane);
}

// Sum over the coefficients above the threshold of the log of their ratio to it; the bin that
// holds the threshold counts as spread evenly, so that the sum is continuous in x.
double RateModel::Nats(const Plane& plane, double x) const
{
    const double threshold = (plane.scale * x + plane.shift) / 2;  // log of sqrt(lambda)
    const double at = (threshold - kFloor) / kWidth;
    const int first = static_cast<int>(std::clamp(std::floor(at), -1.0, double(kBins)));
    double nats = 0;
    for (int b = std::max(first + 1, 0); b < kBins; ++b)
        nats += plane.logs[b] - plane.count[b] * threshold;
    if (first >= 0 && first < kBins) {
        const double above = (first + 1) - at;  // of the bin, 0..1
        nats += plane.count[first] * above * above * kWidth / 2;
    }
    return nats;
}

// The squares of the coefficients below the threshold, and the threshold's square for each
// one above it.
double RateModel::Squares(const Plane& plane, double x) const
{
    const double threshold = (plane.scale * x + plane.shift) / 2;
    const double t2 = std::exp(2 * threshold);
    const double at = (threshold - kFloor) / kWidth;
    const int first = static_cast<int>(std::clamp(std::floor(at), -1.0, double(kBins)));
    double sum = 0;
    for (int b = 0; b < kBins; ++b) {
        if (b < first)
            sum += plane.squares[b];
        else if (b > first)
            sum += plane.count[b] * t2;
    }
    if (first >= 0 && first < kBins) {
        const double above = (first + 1) - at;
        sum += (1 - above) * plane.squares[first] + above * plane.count[first] * t2;
    }
    return sum;
}

double RateModel::LogBytes(double x) const
{
    double nats = 0;
    for (const Plane& plane : m_planes)
        nats += Nats(plane, x);
    return std::log(kBytesPerNat * nats + kHeadBytes);
}

double RateModel::LogError(double x) const
{
    // Of several planes, the error of a grey picture with their weighted mean PSNR.
    double pixels = 0, log = 0;
    for (const Plane& plane : m_planes) {
        pixels = std::max(pixels, plane.pixels);
        log += plane.weight *
               std::log(kErrorScale * (Squares(plane, x) + 1e-3) / std::max(plane.pixels, 1.0));
    }
    return log + std::log(std::max(pixels, 1.0));
}

}  // namespace adaptive
