// The rate control's search on made-up curves (its contracts, whatever the model's faults),
// and the picture model it aims with.

#include "codec/adaptive/AdaptiveRateControl.h"
#include "codec/adaptive/AdaptiveRateModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using adaptive::RateControl;

// A code of a made-up curve: the lambda it was made at.
struct FakeCode {
    double lambda;
};

struct Curve {
    std::string name;
    bool rate;
    // The value at log lambda x: bytes falling with x, or an error growing with it.
    std::function<double(double)> value;
    adaptive::RateCurve model;
    double target;
    bool reachable;
    int mostTries;
};

// A stair of steps 1 % apart in value, as a coder's discrete choices make it, around a power
// law of slope `slope` in log-log.
double Stairs(double level, double slope, double x)
{
    const double smooth = level + slope * x;
    return std::exp(std::floor(smooth / 0.01) * 0.01);
}

TEST(RateControl, MeetsTheTargetWhateverTheModelsFaults)
{
    // Deterministic jitter of about 0.5 % from one lambda to the next.
    const auto jitter = [](double x) {
        std::mt19937 random(static_cast<uint32_t>(std::llround(x * 1e6)));
        return 1 + 0.005 * (static_cast<int>(random() % 201) - 100) / 100.0;
    };
    const auto bytes = [](double x) { return std::exp(10 - 0.6 * x); };
    const auto error = [](double x) { return std::exp(12 + 0.7 * x); };
    const std::vector<Curve> table = {
        {"exact model", true, bytes, [](double x) { return 10 - 0.6 * x; }, 5000, true, 1},
        {"model off by half", true, bytes, [](double x) { return 10.7 - 0.6 * x; }, 5000, true, 2},
        {"model of twice the slope", true, bytes, [](double x) { return 9 - 1.2 * x; }, 900, true,
         6},
        {"flat model", true, bytes, [](double) { return 8.0; }, 3000, true, 8},
        {"jitter", true, [&](double x) { return bytes(x) * jitter(x); },
         [](double x) { return 10.2 - 0.5 * x; }, 7000, true, 4},
        {"stairs", true, [](double x) { return Stairs(10, -0.6, x); },
         [](double x) { return 10 - 0.5 * x; }, 4000, true, 4},
        {"error, exact model", false, error, [](double x) { return 12 + 0.7 * x; }, 4e5, true, 1},
        {"error, model off", false, [&](double x) { return error(x) * jitter(x); },
         [](double x) { return 11 + 0.4 * x; }, 2e6, true, 4},
        {"rate out of reach", true, [](double x) { return 500 + std::exp(6 - x); },
         [](double x) { return 6 - x; }, 300, false, 15},
        {"error out of reach", false, [](double x) { return 1000 + std::exp(5 + x); },
         [](double x) { return 5 + x; }, 200, false, 15},
    };
    for (const Curve& c : table) {
        SCOPED_TRACE(c.name);
        RateControl<FakeCode> control(c.rate, c.target, c.model);
        std::vector<double> values;
        const auto measure = [&](double lambda) {
            RateControl<FakeCode>::Trial trial{std::make_unique<FakeCode>(FakeCode{lambda})};
            trial.value = c.value(std::log(lambda));
            values.push_back(trial.value);
            return trial;
        };
        auto outcome = control.Run(
            measure, [] { return false; }, [](int) {});
        ASSERT_TRUE(outcome.code);
        EXPECT_EQ(outcome.code->lambda, outcome.lambda);
        EXPECT_EQ(outcome.tries, static_cast<int>(values.size()));
        EXPECT_LE(outcome.tries, c.mostTries);
        const double value = c.value(std::log(outcome.lambda));
        if (c.reachable) {
            EXPECT_LE(value, c.target);
            // Within the tolerance, or as near as a 2 % step of lambda allows.
            EXPECT_GT(value, c.target * (1 - 2.5 * adaptive::kRateTolerance));
        } else {
            // The nearest file from the wrong side.
            EXPECT_GT(value, c.target);
            for (double v : values)
                EXPECT_GE(v, value);
        }
    }
}

TEST(RateControl, StopsWhenAsked)
{
    RateControl<FakeCode> control(true, 100, [](double x) { return 9 - x; });
    int tries = 0;
    auto outcome = control.Run(
        [&](double lambda) {
            ++tries;
            RateControl<FakeCode>::Trial trial{std::make_unique<FakeCode>(FakeCode{lambda})};
            trial.value = 1e4 / lambda;
            return trial;
        },
        [] { return true; }, [](int) {});
    EXPECT_EQ(tries, 1);
    EXPECT_EQ(outcome.tries, 1);
}

// Bytes fall and the error grows with lambda, continuously; a busier picture costs more, a flat
// one only its head; planes add.
TEST(RateModel, FollowsThePicture)
{
    const int w = 64, h = 48;
    std::vector<uint8_t> flat(w * h, 90), busy(w * h), calm(w * h);
    std::mt19937 random(3);
    for (int i = 0; i < w * h; ++i) {
        busy[i] = static_cast<uint8_t>(random() % 256);
        calm[i] = static_cast<uint8_t>(100 + 30 * std::sin(i % w * 0.1) + random() % 9);
    }
    adaptive::RateModel busyModel, calmModel, flatModel, both;
    busyModel.AddPlane(busy.data(), w, h, 1, 0, 1);
    calmModel.AddPlane(calm.data(), w, h, 1, 0, 1);
    flatModel.AddPlane(flat.data(), w, h, 1, 0, 1);
    both.AddPlane(calm.data(), w, h, 1, 0, 0.5);
    both.AddPlane(calm.data(), w, h, 1, 0, 0.5);
    for (double x = -3; x < 12; x += 0.125) {
        SCOPED_TRACE(x);
        const double step = 1e-3;
        EXPECT_LE(busyModel.LogBytes(x + step), busyModel.LogBytes(x));
        EXPECT_GE(busyModel.LogError(x + step), busyModel.LogError(x));
        EXPECT_NEAR(busyModel.LogBytes(x + step), busyModel.LogBytes(x), 0.01);
        EXPECT_NEAR(busyModel.LogError(x + step), busyModel.LogError(x), 0.01);
        EXPECT_GE(busyModel.LogBytes(x), calmModel.LogBytes(x));
        EXPECT_GE(calmModel.LogBytes(x), flatModel.LogBytes(x));
        EXPECT_NEAR(both.LogError(x), calmModel.LogError(x), 1e-9);
        EXPECT_GT(both.LogBytes(x), calmModel.LogBytes(x) - 1e-9);
    }
    EXPECT_GT(busyModel.LogBytes(0), busyModel.LogBytes(8) + 1);
    EXPECT_EQ(flatModel.LogBytes(0), flatModel.LogBytes(8));
}

}  // namespace
