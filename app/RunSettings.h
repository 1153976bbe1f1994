#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tambrelo {

// How the gain is found and applied; the values are the tool's own.
enum class NormalizeMode : std::uint32_t { None = 0, Float = 1, Integer = 2, AnalyzeOnly = 4 };

// Everything the command line controls, with the tool's defaults.
struct RunSettings {
    std::uint32_t swapChannels = 0;
    NormalizeMode normalizeMode = NormalizeMode::None;
    std::int32_t cutLevel = 0;
    std::uint32_t maxClips = 0;
    std::uint32_t gainTenthsDb = 0;
    std::uint32_t signLimit = 30000;
    std::uint32_t duplicate = 0;
    std::uint32_t bufferSize = 2096640;  // 0x1FFE00, about 12 s of 44.1 kHz stereo
    std::optional<std::string> reportPath;  // -rep FILE: where the run report goes

    bool operator==(const RunSettings&) const = default;
};

}  // namespace tambrelo
