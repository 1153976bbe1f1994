#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "platform/CheckedIo.h"
#include "platform/FileLength.h"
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
// The most chunk headers one chunk walk looks at.
inline constexpr int chunkHeaderLimit = 4096;

inline constexpr std::uint16_t pcmFormatTag = 1;
inline constexpr std::uint16_t extensibleFormatTag = 0xFFFE;

std::uint16_t loadLe16(const std::uint8_t* bytes);
std::uint32_t loadLe32(const std::uint8_t* bytes);
void storeLe16(std::uint8_t* bytes, std::uint16_t value);
void storeLe32(std::uint8_t* bytes, std::uint32_t value);

// The header image as its 44 bytes in file order.
std::array<std::uint8_t, wavHeaderBytes> serialize(const WavHeaderImage& image);

// What readWavHeader learnt besides the image.
struct WavHeaderFacts {
    bool chunkWalk = false;        // the chunk walk found the format and data chunks
    std::int64_t audioStart = 36;  // offset of the first audio byte
    bool formatAccepted = false;   // a format chunk passed the checks
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint16_t bitsPerSample = 0;
    bool pcmSubformat = false;     // an extensible chunk whose subformat is PCM
    IoFault fault;                 // a failed read or seek of the input
};

// True when the accepted format is 2 channels of 16-bit PCM, the only
// layout the passes know.
bool declaresStereo16Pcm(const WavHeaderFacts& facts);

// Warns when an accepted format chunk declares anything but 2 channels of
// 16-bit PCM; the run still treats the audio as 16-bit stereo frames.
void warnUnlessStereo16Pcm(const WavHeaderFacts& facts, const Reporter& reporter);

using FileLengthFn = std::int64_t (*)(std::FILE*);

// Reads and checks the header from offset 0, fills image, leaves the input at
// the first audio byte and returns the length of the audio (negative for a
// file shorter than its header). The chunk list is walked first; when the
// walk cannot finish, the fixed layout and the byte search for "data" take
// over, with a warning for a header that is not as expected, and the audio
// then runs to the end of the file (from offset 36 when no tag is found).
// A fallback warns about no format: what lies at the fixed offsets is then
// no format chunk. A failed read or seek lands in facts.fault and nothing
// that was not read is used. fileLengthOf is the length query; tests hand in
// their own to present huge files.
std::int64_t readWavHeader(std::FILE* input, WavHeaderImage& image, const Reporter& reporter, WavHeaderFacts& facts,
                           FileLengthFn fileLengthOf = fileLength);

// Writes the 44-byte header with n as the data length at offset 0 and leaves
// the output right after it. The size fields are computed in 64 bits and
// saturate: an n beyond maxDataLength gives the most the 32-bit fields hold
// (RIFF size 0xFFFFFFFF), never a wrapped small value. A header whose tags were accepted goes out with
// a plain 16-byte "fmt " chunk (an extensible format as PCM); one that was
// rejected goes out with the input's bytes. Returns the first failed seek or
// write.
IoFault writeWavHeader(std::FILE* output, WavHeaderImage& image, std::uint64_t n);

}  // namespace tambrelo
