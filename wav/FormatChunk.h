#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "wav/SampleFormat.h"
#include "wav/WavHeader.h"

namespace tambrelo {

// The bytes of a format chunk body that tell everything the tool uses:
// up to the end of the extensible subformat.
inline constexpr std::size_t formatChunkBytesUsed = 40;

// What a format chunk declares.
struct FormatReading {
    bool supported = false;
    // The fields as read; when supported, the format the audio is in.
    SampleFormat format;
    // When not supported, the format found, for the refusal line:
    // "tag 0x0011, subformat none, channels 2, bits 4", with the block
    // align or the valid bits added when they are what is wrong.
    std::string unsupportedText;
};

// Reads a format chunk: body holds its first min(chunkSize, 40) bytes.
// Supported: tag 1 (integer PCM), 3 (IEEE float) or 0xFFFE (extensible,
// whose 16-byte subformat must be the PCM or the float GUID); integer
// containers of 8, 16, 24 or 32 bits, float ones of 32 or 64; 1 to 32
// channels; a block align of channels x container bytes; in an extensible
// chunk any valid bits up to the container and any channel mask.
FormatReading readFormatChunk(std::span<const std::uint8_t> body, std::uint32_t chunkSize);

// The output header for dataBytes of audio; the audio follows right after
// it. Byte rate and block align are computed from the format.
// - Assumed (no format chunk was read): the canonical 44-byte header of
//   16-bit stereo PCM at 44100 Hz, the format the audio is taken as.
// - 16-bit stereo PCM, or tag 1 with at most 2 channels of 8 or 16 bits:
//   the canonical 44-byte header.
// - Tag 3 with at most 2 channels: an 18-byte "fmt " (cbSize 0) and a
//   "fact" chunk holding the frame count.
// - Anything else: the 40-byte extensible "fmt " (the input's valid bits
//   and mask when it was extensible, else the container bits and the
//   default mask), and a "fact" chunk for float data.
// The RIFF size counts the pad byte that follows an odd amount of audio;
// the size fields saturate at what 32 bits hold.
std::vector<std::uint8_t> buildOutputHeader(const SampleFormat& format, std::uint64_t dataBytes, FormatState state);

// The form buildOutputHeader gives the format: Canonical44, FloatFact or
// Extensible (never Rf64, which only the ds64 room brings).
HeaderForm plainHeaderForm(const SampleFormat& format, FormatState state);

}  // namespace tambrelo
