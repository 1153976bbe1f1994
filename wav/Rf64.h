#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "wav/Finding.h"

namespace tambrelo {

// A 32-bit size field of this value stands for the 64-bit size in ds64.
inline constexpr std::uint32_t ds64Placeholder = 0xFFFFFFFF;
// The fixed part of a ds64 body: RIFF size, data size, sample count, table length.
inline constexpr std::size_t ds64BodyBytes = 28;
// A ds64 chunk with its id and size: the room an RF64 header takes beyond a plain one.
inline constexpr std::size_t ds64ChunkBytes = 8 + ds64BodyBytes;

// The sizes a ds64 chunk gives.
struct Ds64 {
    std::uint64_t riffSize = 0;
    std::uint64_t dataSize = 0;
    std::uint64_t sampleCount = 0;  // frames; 0 when the writer left it out
    std::uint32_t tableLength = 0;  // entries for other chunks above 4 GiB
    bool operator==(const Ds64&) const = default;
};

// True for the form tags of a 64-bit file: "RF64" and "BW64".
bool isRf64Tag(std::span<const std::uint8_t, 4> tag);

// The sizes of a ds64 body; nothing when it is too short to hold them.
std::optional<Ds64> parseDs64(std::span<const std::uint8_t> body);

// The findings about ds64 sizes that disagree with the file: a RIFF size
// that is not the file length - 8, a data size past the end of the file, a
// sample count that is not the data size in frames.
std::vector<Finding> checkDs64Sizes(const Ds64& sizes, std::int64_t fileLength, std::int64_t dataStart,
                                    std::uint32_t blockAlign);

// True when a plain header of headerBytes and dataBytes of audio (with its
// pad byte) make a RIFF size that a 32-bit field cannot hold.
bool needsRf64(std::size_t headerBytes, std::uint64_t dataBytes);

// What the 36 bytes after "WAVE" hold in a header with room for ds64.
enum class Ds64Room { Rf64, Junk };

// Turns a plain header ("RIFF", size, "WAVE", chunks, ending with the data
// chunk's id and size) into one with a 36-byte chunk right after "WAVE":
// either RF64 with a ds64 chunk of the true sizes (placeholders in the
// 32-bit RIFF and data sizes, and in "fact" when the frames do not fit), or
// plain RIFF with a JUNK chunk that keeps the room, so a header first
// written as RF64 can be rewritten for less audio at the same length.
// Empty when plain is not such a header.
// keptBytes: bytes of other chunks the file carries, which the RIFF size
// counts.
std::vector<std::uint8_t> withDs64Room(std::span<const std::uint8_t> plain, std::uint64_t dataBytes,
                                       std::uint64_t frames, Ds64Room room, std::uint64_t keptBytes = 0);

}  // namespace tambrelo
