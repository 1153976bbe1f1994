#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "level/PictureColumns.h"

namespace tambrelo::test {

// The path of an outside program found in PATH, or empty. A test that needs
// one calls requireProgram, which fails the test with the Debian package to
// install when it is missing: such a test never skips.
std::string programPath(const std::string& name);
std::string requireProgram(const std::string& name, const std::string& package);

void writeTextFile(const std::string& path, const std::string& text);
std::string readTextFile(const std::string& path);

// The columns a pass would gather from 2 s of silence, 4 s of a 1 kHz tone
// at -20 dBFS (peak 0.1) and 2 s of silence, 44.1 kHz stereo, filled block
// by block the way a pass does (its parts split at column ends). With a
// gain, the output is the input times gain over the frames written: all
// but the trimmed ends, and none from stoppedAt on.
struct ToneRun {
    double gain = 0;  // 0: no gain applied
    std::uint64_t trimStartFrames = 0;
    std::uint64_t trimEndFrames = 0;
    std::optional<std::uint64_t> stoppedAt;
};
inline constexpr std::uint32_t toneRate = 44100;
inline constexpr double toneStartSeconds = 2;
inline constexpr double toneEndSeconds = 6;
inline constexpr double toneLengthSeconds = 8;
inline constexpr double tonePeak = 0.1;
PictureColumns silenceToneSilence(const ToneRun& run);

}  // namespace tambrelo::test
