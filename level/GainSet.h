#pragma once

#include <cstdint>

namespace tambrelo {

// The multipliers the processing pass applies; 0 until the gain stage sets them.
struct GainSet {
    float floatGain = 0.0F;       // multiplier of Float mode
    std::uint32_t fixedGain = 0;  // multiplier of Integer mode times 4096
};

}  // namespace tambrelo
