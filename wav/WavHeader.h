#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "platform/Reporter.h"

namespace tambrelo {

// The 44-byte header kept from the input and written to the output.
struct WavHeaderImage {
    // RiffHeader
    std::array<std::uint8_t, 4> riffTag{};
    std::uint32_t riffSize = 0;
    // WaveFormatBlock
    std::array<std::uint8_t, 4> waveTag{};
    std::array<std::uint8_t, 4> fmtTag{};
    std::uint32_t fmtSize = 0;
    std::array<std::uint8_t, 16> formatData{};
    // DataHeader
    std::array<std::uint8_t, 4> dataTag{};
    std::uint32_t dataSize = 0;
};

inline constexpr std::size_t wavHeaderBytes = 44;
// The most bytes one search for the data tag reads.
inline constexpr std::int32_t dataSearchLimit = 65536;

std::uint16_t loadLe16(const std::uint8_t* bytes);
std::uint32_t loadLe32(const std::uint8_t* bytes);
void storeLe32(std::uint8_t* bytes, std::uint32_t value);

// The header image as its 44 bytes in file order.
std::array<std::uint8_t, wavHeaderBytes> serialize(const WavHeaderImage& image);

using FileLengthFn = std::int64_t (*)(std::FILE*);

// Reads and checks the header from offset 0, fills image, leaves the input at
// the first audio byte and returns the bytes from there to the end of the
// file (negative for a file shorter than its header). Prints a warning for a
// header that is not as expected and carries on with the audio at offset 36.
// fileLengthOf is the seam through which tests present huge files.
std::int64_t readWavHeader(std::FILE* input, WavHeaderImage& image, const Reporter& reporter,
                           FileLengthFn fileLengthOf = nullptr);

// Searches from offset 36 for the bytes "data"; returns headerExtra, the
// bytes read through the tag's size field, or 0 when not found (the input
// is then put back at offset 36).
std::int32_t findDataChunk(std::FILE* input, WavHeaderImage& image);

// Writes the 44-byte header with n as the data length at offset 0 and leaves
// the output right after it.
void writeWavHeader(std::FILE* output, WavHeaderImage& image, std::uint32_t n);

}  // namespace tambrelo
