#pragma once

#include <cstdint>
#include <vector>

#include "support/WavBytes.h"

namespace tambrelo::test {

// Samples of any PCM or float format as the bytes a WAV file holds them in,
// written here without the tool's code. Integer values are signed (an 8-bit
// value v is stored as v + 128); bits is the container size.
Bytes intSamples(const std::vector<std::int64_t>& values, unsigned bits);
Bytes floatSamples(const std::vector<double>& values, unsigned bits);  // 32: rounded to float
std::vector<std::int64_t> intValuesOf(const Bytes& bytes, unsigned bits, std::size_t offset = 0);
std::vector<double> floatValuesOf(const Bytes& bytes, unsigned bits, std::size_t offset = 0);

// A format chunk body. tag 0xFFFE adds cbSize 22, validBits, mask and the
// subformat GUID whose first two bytes are subformatTag.
struct FmtBody {
    std::uint16_t tag = 1;
    std::uint16_t channels = 2;
    std::uint32_t rate = 44100;
    std::uint16_t bits = 16;
    std::uint16_t validBits = 0;  // 0: bits
    std::uint32_t mask = 0;
    std::uint16_t subformatTag = 1;
    std::int32_t blockAlign = -1;  // -1: channels x bits / 8
    Bytes bytes() const;
};

// RIFF, the format chunk, a "fact" chunk for float tags, then the data.
Bytes formatWav(const FmtBody& fmt, const Bytes& audio);

}  // namespace tambrelo::test
