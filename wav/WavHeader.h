#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/CheckedIo.h"
#include "platform/FileLength.h"
#include "platform/Reporter.h"
#include "wav/Finding.h"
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

// The form of an output header: the canonical 44-byte PCM one, the 18-byte
// float "fmt " with its "fact" chunk, the extensible one, or RF64.
enum class HeaderForm { Canonical44, FloatFact, Extensible, Rf64 };

std::uint16_t loadLe16(const std::uint8_t* bytes);
std::uint32_t loadLe32(const std::uint8_t* bytes);
void storeLe16(std::uint8_t* bytes, std::uint16_t value);
void storeLe32(std::uint8_t* bytes, std::uint32_t value);

// The header image as its 44 bytes in file order.
std::array<std::uint8_t, wavHeaderBytes> serialize(const WavHeaderImage& image);

// One chunk as the walk met it.
struct ChunkEntry {
    std::array<char, 4> id{};
    std::int64_t offset = 0;  // offset of the id
    std::uint64_t size = 0;   // the size field, or the ds64 size it stands for
    bool operator==(const ChunkEntry&) const = default;
};

// Everything the reader learnt about a file's layout: what the run sequence,
// the check mode and the report read.
struct WavLayout {
    std::vector<ChunkEntry> chunks;   // as the walk met them (bounded count)
    bool chunkWalk = false;           // the walk found fmt and data
    bool fallback = false;            // the fixed-layout/byte-search fallback was taken
    // Read: the walk met a format chunk of a supported format; Unsupported:
    // one of another format, named in unsupportedText; Assumed: none met.
    FormatState formatState = FormatState::Assumed;
    SampleFormat format;              // the format of the audio and of the output header
    std::string unsupportedText;      // "tag 0x%04X, subformat ..., channels %u, bits %u"
    std::int64_t audioStart = 36;     // first audio byte
    std::int64_t audioLength = 0;     // bytes of audio used (negative for a file shorter than its header)
    std::uint32_t dataSizeField = 0;  // the data chunk's size field as read
    bool rf64 = false;                // ds64 sizes used
    bool notWav = false;              // no WAV file at all, nor a damaged one: refused
    bool noDataTag = false;           // the fallback found no "data" tag: the audio follows the header as it stands
    std::vector<Finding> findings;    // every repair and warning, in the order made
    IoFault fault;                    // a failed read or seek of the input
};
using WavHeaderFacts = WavLayout;

// How much of a file the reader looks at: a run reads what it needs for
// the audio; a run that keeps the metadata also walks the chunks after the
// audio; a check walks them too and prints nothing.
enum class HeaderScope { Run, AllChunks, Check };


using FileLengthFn = std::int64_t (*)(std::FILE*);

// Reads and checks the header from offset 0, fills image and facts, leaves
// the input at the first audio byte and returns the length of the audio
// (negative for a file shorter than its header, -1 for a refused one). The
// chunk list of a RIFF, RF64 or BW64 file is walked first; a data size that
// cannot be the audio's (0, 0xFFFFFFFF, past the end, wrapped past 4 GiB) is
// repaired by the chunks at the end of the file, each repair a finding.
// When the walk cannot finish, a damaged WAV file (RIFF in any case, WAVE at
// 8, a zeroed header) gets the fallback: the format chunk the walk met holds
// and the audio follows the first "data" tag after it; without one, the
// fixed layout and the byte search for "data" take over, with a warning
// when no tag is found, and 16-bit stereo at 44100 Hz is assumed. Any other
// file, a big-endian RIFX one included, is refused (facts.notWav), as is a
// format chunk of an unsupported format (facts.formatState). Check scope
// also walks the chunks after the audio and prints nothing. A failed read or
// seek lands in facts.fault and nothing that was not read is used.
// fileLengthOf is the length query; tests hand in their own to present huge
// files.
std::int64_t readWavHeader(std::FILE* input, WavHeaderImage& image, const Reporter& reporter, WavHeaderFacts& facts,
                           FileLengthFn fileLengthOf = fileLength, HeaderScope scope = HeaderScope::Run);

// Writes the output header for n bytes of audio at offset 0 (the form the
// format needs: buildOutputHeader) and leaves the output right after it;
// headerBytes gets its length, where the audio begins. The size fields
// saturate: an n beyond what they hold gives the most they hold (RIFF size
// 0xFFFFFFFF), never a wrapped small value. With ds64Room the header is 36
// bytes longer: RF64 with the true sizes in a ds64 chunk when the audio does
// not fit a RIFF size, else plain RIFF with a JUNK chunk of that room, so one
// output can take either. Returns the first failed seek or write.
IoFault writeWavHeader(std::FILE* output, const WavHeaderFacts& facts, std::uint64_t n, std::size_t& headerBytes,
                       bool ds64Room = false);

// Turns the header before audioStart into that of an unfinished recording:
// the RIFF size and the data size become 0xFFFFFFFF, which libsndfile, sox,
// ffmpeg and this tool's reader take as "the audio runs to the end of the
// file". Leaves the output at audioStart. For a file that is written where
// a reader may find it before its final header.
IoFault markUnfinishedRecording(std::FILE* output, std::size_t audioStart);

// The header writeWavHeader writes, as bytes ending with the data chunk's id
// and size; its RIFF size also counts keptBytes of other chunks that the
// output carries before and after the audio.
std::vector<std::uint8_t> outputHeader(const WavHeaderFacts& facts, std::uint64_t n, bool ds64Room,
                                       std::uint64_t keptBytes);

// The form of the header outputHeader gives for the same values.
HeaderForm outputHeaderForm(const WavHeaderFacts& facts, std::uint64_t n, bool ds64Room, std::uint64_t keptBytes);

}  // namespace tambrelo
