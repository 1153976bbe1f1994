/*
 * Computes both K-weighting biquads from the sample rate alone, each scaled by its a0 because
 * Biquad has no field for it.
 */
#include "level/kernels/KWeighting.h"

#include <cmath>
#include <numbers>

namespace tambrelo {

namespace {

constexpr double shelfFrequency = 1681.974450955533;
constexpr double shelfGainDb = 3.999843853973347;
constexpr double shelfQ = 0.7071752369554196;
constexpr double shelfBandExponent = 0.4996667741545416;
constexpr double highPassFrequency = 38.13547087602444;
constexpr double highPassQ = 0.5003270373238773;

// The rate must exceed twice the frequency: at half the rate the tangent has its pole, and beyond
// it turns negative.
double prewarped(double frequency, std::uint32_t rate) {
    return std::tan(std::numbers::pi * frequency / static_cast<double>(rate));
}

}  // namespace

KWeighting kWeightingFor(std::uint32_t rate) {
    KWeighting weighting;
    {
        const double k = prewarped(shelfFrequency, rate);
        const double vh = std::pow(10.0, shelfGainDb / 20.0);
        const double vb = std::pow(vh, shelfBandExponent);
        const double a0 = 1.0 + k / shelfQ + k * k;
        // Gain is 1 at DC (both sums are 4k²/a0) and vh, about 1.585, at half the rate.
        weighting.shelf = {(vh + vb * k / shelfQ + k * k) / a0, 2.0 * (k * k - vh) / a0,
                           (vh - vb * k / shelfQ + k * k) / a0, 2.0 * (k * k - 1.0) / a0,
                           (1.0 - k / shelfQ + k * k) / a0};
    }
    {
        const double k = prewarped(highPassFrequency, rate);
        const double a0 = 1.0 + k / highPassQ + k * k;
        // The numerator stays undivided by a0, so the gain at half the rate is a0, just above 1.
        weighting.highPass = {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / highPassQ + k * k) / a0};
    }
    return weighting;
}

}  // namespace tambrelo
