#pragma once

#include <cstdint>

namespace tambrelo {

// One biquad: y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2].
struct Biquad {
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
};

// The two stages of BS.1770 K-weighting for a sample rate: the head's high
// shelf, then the revised low-frequency high-pass. Derived from the analog
// prototypes by the bilinear transform with pre-warping, so every rate is
// weighted alike (at 48 kHz they equal the standard's table).
struct KWeighting {
    Biquad shelf;
    Biquad highPass;
};

KWeighting kWeightingFor(std::uint32_t rate);

}  // namespace tambrelo
