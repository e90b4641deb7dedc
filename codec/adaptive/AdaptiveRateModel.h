#pragma once
// A picture's rate and error as functions of the trade-off lambda, predicted from the 8 x 8
// DCT of its blocks before any code is made: a coefficient above a threshold that grows as
// sqrt(lambda) costs the log of its ratio to it, one below it is lost. The rate control aims
// with it and corrects it by the codes it makes.

#include <array>
#include <cstdint>
#include <vector>

namespace adaptive {

class RateModel {
public:
    // Adds a plane of `width` x `height` (multiples of 8) coded at the lambda exp(scale x +
    // shift) for the picture's log lambda x; `weight` is its share of the logged error.
    void AddPlane(const uint8_t* pixels, int width, int height, double scale, double shift,
                  double weight);
    // The log of the predicted file size in bytes at log lambda x; falls as x grows.
    double LogBytes(double x) const;
    // The log of the predicted squared error sum over the picture's pixels (of several planes
    // their weighted geometric mean); grows with x.
    double LogError(double x) const;

private:
    // Coefficients by the log of their size, in bins of 1/32 from e^-6.
    static constexpr int kBins = 480;
    static constexpr double kFloor = -6, kWidth = 1.0 / 32;
    struct Plane {
        std::array<double, kBins> count{}, logs{}, squares{};
        double scale = 1, shift = 0, weight = 1, pixels = 0;
    };
    double Nats(const Plane& plane, double x) const;
    double Squares(const Plane& plane, double x) const;
    std::vector<Plane> m_planes;
};

}  // namespace adaptive
