#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/CheckedIo.h"
#include "platform/FileLength.h"
#include "platform/Reporter.h"
#include "wav/SampleFormat.h"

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
inline constexpr std::uint16_t floatFormatTag = 3;
inline constexpr std::uint16_t extensibleFormatTag = 0xFFFE;

// Where the sample format came from. Assumed: no usable format chunk, so
// the audio is taken as 16-bit stereo at 44100 Hz.
enum class FormatState { Read, Assumed, Unsupported };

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
    // Read: the walk met a format chunk of a supported format; Unsupported:
    // one of another format, named in unsupportedText; Assumed: none met.
    FormatState formatState = FormatState::Assumed;
    SampleFormat format;           // the format of the audio and of the output header
    std::string unsupportedText;   // "tag 0x%04X, subformat ..., channels %u, bits %u"
    IoFault fault;                 // a failed read or seek of the input
};

using FileLengthFn = std::int64_t (*)(std::FILE*);

// Reads and checks the header from offset 0, fills image, leaves the input at
// the first audio byte and returns the length of the audio (negative for a
// file shorter than its header). The chunk list is walked first; when the
// walk cannot finish, the fixed layout and the byte search for "data" take
// over, with a warning for a header that is not as expected, and the audio
// then runs to the end of the file (from offset 36 when no tag is found).
// The format is the one of the first format chunk the walk met, also when
// the walk then failed; what lies at the fixed offsets of a fallback is no
// format chunk, and without one the format is assumed (16-bit stereo). A
// failed read or seek lands in facts.fault and nothing that was not read is
// used. fileLengthOf is the length query; tests hand in their own to
// present huge files.
std::int64_t readWavHeader(std::FILE* input, WavHeaderImage& image, const Reporter& reporter, WavHeaderFacts& facts,
                           FileLengthFn fileLengthOf = fileLength);

// Writes the output header for n bytes of audio at offset 0 (the form the
// format needs: buildOutputHeader) and leaves the output right after it;
// headerBytes gets its length, where the audio begins. The size fields
// saturate: an n beyond what they hold gives the most they hold (RIFF size
// 0xFFFFFFFF), never a wrapped small value. A header whose format was
// assumed goes out in 44 bytes: with a plain 16-byte "fmt " chunk (an
// extensible format as PCM) when its tags were accepted, with the input's
// bytes when they were rejected. Returns the first failed seek or write.
IoFault writeWavHeader(std::FILE* output, const WavHeaderImage& image, const WavHeaderFacts& facts, std::uint64_t n,
                       std::size_t& headerBytes);

}  // namespace tambrelo
