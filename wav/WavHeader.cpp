#include "wav/WavHeader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include "level/PassSettings.h"
#include "platform/Messages.h"
#include "wav/FormatChunk.h"

namespace tambrelo {
namespace {

constexpr std::uint32_t dataTagValue = 0x64617461;  // "data", 'd' read first
constexpr std::int64_t fixedHeaderBytes = 36;
constexpr std::uint32_t formatDescriptionBytes = 16;
// A format body up to the end of the extensible subformat.
constexpr std::size_t extensibleBodyBytes = formatChunkBytesUsed;

bool tagIs(const std::array<std::uint8_t, 4>& tag, const char* text, std::size_t length) {
    return std::memcmp(tag.data(), text, length) == 0;
}

std::array<std::uint8_t, 4> tagOf(const std::uint8_t* bytes) {
    std::array<std::uint8_t, 4> tag{};
    std::copy_n(bytes, 4, tag.begin());
    return tag;
}

void loadFixedPart(WavHeaderImage& image, const std::uint8_t* bytes) {
    image.riffTag = tagOf(bytes);
    image.riffSize = loadLe32(bytes + 4);
    image.waveTag = tagOf(bytes + 8);
    image.fmtTag = tagOf(bytes + 12);
    image.fmtSize = loadLe32(bytes + 16);
    std::copy_n(bytes + 20, 16, image.formatData.begin());
}

bool riffWaveAccepted(const WavHeaderImage& image) {
    return tagIs(image.riffTag, "RIFF", 4) && tagIs(image.waveTag, "WAVE", 4);
}

bool tagsAccepted(const WavHeaderImage& image) { return riffWaveAccepted(image) && tagIs(image.fmtTag, "fmt", 3); }

// A format chunk as the walk or the fixed layout found it: its first bytes,
// enough to tell an extensible chunk's subformat.
struct FormatChunk {
    std::array<std::uint8_t, 4> id{};
    std::uint32_t size = 0;
    std::array<std::uint8_t, extensibleBodyBytes> body{};
};

// The format the chunk declares, supported or not.
void noteFormat(const FormatChunk& format, WavHeaderFacts& facts) {
    const std::size_t read = std::min<std::size_t>(format.size, format.body.size());
    const FormatReading reading = readFormatChunk(std::span(format.body).first(read), format.size);
    facts.format = reading.format;
    facts.formatState = reading.supported ? FormatState::Read : FormatState::Unsupported;
    facts.unsupportedText = reading.unsupportedText;
}

// Reads bytes at offset; false when they are not all there. Only a read
// error is a fault: a short file simply ends the walk.
bool readAt(std::FILE* input, std::int64_t offset, std::span<std::uint8_t> bytes, IoFault& fault) {
    if (IoFault seek = seekTo(input, offset)) {
        keepFirst(fault, seek);
        return false;
    }
    std::size_t got = 0;
    const IoFault read = readExactly(input, bytes, got);
    if (read.step == IoStep::Read) keepFirst(fault, read);
    return !read;
}

struct ChunkWalk {
    FormatChunk format;
    bool formatMet = false;  // also when the walk then fails
    std::int64_t audioStart = 0;
    std::uint32_t dataSize = 0;
};

// Walks the chunks from offset 12 to the first "data" chunk after the first
// format chunk of at least 16 bytes. False when it cannot finish: no such
// format chunk, no data chunk after it, a chunk before it that runs past the
// end of the file, or more chunk headers than any real file has.
bool walkChunks(std::FILE* input, std::int64_t length, ChunkWalk& walk, IoFault& fault) {
    bool haveFormat = false;
    std::int64_t position = 12;
    for (int headers = 0; headers < chunkHeaderLimit; ++headers) {
        std::array<std::uint8_t, 8> header{};
        if (position + 8 > length || !readAt(input, position, header, fault)) return false;
        const std::array<std::uint8_t, 4> id = tagOf(header.data());
        const std::uint32_t size = loadLe32(header.data() + 4);
        const std::int64_t body = position + 8;
        if (haveFormat && tagIs(id, "data", 4)) {
            // The data chunk may run past the end: a recording whose header
            // was never completed.
            walk.audioStart = body;
            walk.dataSize = size;
            return true;
        }
        if (body + size > length) return false;
        if (!haveFormat && tagIs(id, "fmt", 3) && size >= formatDescriptionBytes) {
            const std::size_t take = std::min<std::size_t>(size, extensibleBodyBytes);
            if (!readAt(input, body, std::span(walk.format.body).first(take), fault)) return false;
            walk.format.id = id;
            walk.format.size = size;
            walk.formatMet = true;
            haveFormat = true;
        }
        // Bodies are padded to an even length.
        position = body + size + (size & 1);
    }
    return false;
}

// The audio of a found data chunk: its size field, unless the header was
// never completed (0, 0xFFFFFFFF, or more than the file holds), in which
// case the audio runs to the end of the file.
std::int64_t audioLength(std::uint32_t dataSize, std::int64_t remaining) {
    if (dataSize == 0 || dataSize == 0xFFFFFFFF || dataSize > remaining) return remaining;
    return dataSize;
}

// Searches from the read position (offset 36) for the bytes "data";
// returns headerExtra, the bytes read through the tag's size field, or 0
// when not found, with the input put back at offset 36. A read error or a
// failed seek lands in fault; a size field cut off by the end of the file
// leaves dataSize 0, not bytes that were never read.
std::int32_t findDataChunk(std::FILE* input, WavHeaderImage& image, IoFault& fault) {
    std::uint32_t recent = 0;
    std::int32_t count = 0;
    errno = 0;
    for (int byte = std::fgetc(input); byte != EOF; byte = std::fgetc(input)) {
        ++count;
        recent = (recent << 8) | static_cast<std::uint32_t>(byte);
        if (recent == dataTagValue) {
            std::array<std::uint8_t, 4> size{};
            std::size_t got = 0;
            const IoFault read = readExactly(input, size, got);
            if (read.step == IoStep::Read) keepFirst(fault, read);
            image.dataSize = read ? 0 : loadLe32(size.data());
            return count + 4;
        }
        if (count >= dataSearchLimit) break;
    }
    if (std::ferror(input) != 0) keepFirst(fault, {IoStep::Read, errno != 0 ? errno : EIO});
    keepFirst(fault, seekTo(input, fixedHeaderBytes));
    return 0;
}

}  // namespace

std::uint16_t loadLe16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

std::uint32_t loadLe32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

void storeLe16(std::uint8_t* bytes, std::uint16_t value) {
    bytes[0] = static_cast<std::uint8_t>(value);
    bytes[1] = static_cast<std::uint8_t>(value >> 8);
}

void storeLe32(std::uint8_t* bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::array<std::uint8_t, wavHeaderBytes> serialize(const WavHeaderImage& image) {
    std::array<std::uint8_t, wavHeaderBytes> bytes{};
    std::copy(image.riffTag.begin(), image.riffTag.end(), bytes.begin());
    storeLe32(bytes.data() + 4, image.riffSize);
    std::copy(image.waveTag.begin(), image.waveTag.end(), bytes.begin() + 8);
    std::copy(image.fmtTag.begin(), image.fmtTag.end(), bytes.begin() + 12);
    storeLe32(bytes.data() + 16, image.fmtSize);
    std::copy(image.formatData.begin(), image.formatData.end(), bytes.begin() + 20);
    std::copy(image.dataTag.begin(), image.dataTag.end(), bytes.begin() + 36);
    storeLe32(bytes.data() + 40, image.dataSize);
    return bytes;
}

std::int64_t readWavHeader(std::FILE* input, WavHeaderImage& image, const Reporter& reporter, WavHeaderFacts& facts,
                           FileLengthFn fileLengthOf) {
    facts = {};
    IoFault& fault = facts.fault;
    fault = seekTo(input, 0);
    // Bytes a short file does not supply keep their previous values.
    std::array<std::uint8_t, wavHeaderBytes> current = serialize(image);
    std::size_t got = 0;
    const IoFault fixedRead = readExactly(input, std::span(current).first(fixedHeaderBytes), got);
    if (fixedRead.step == IoStep::Read) keepFirst(fault, fixedRead);  // a short header is caught by the length test
    loadFixedPart(image, current.data());
    const std::int64_t length = fileLengthOf(input);

    if (riffWaveAccepted(image)) {
        ChunkWalk walk;
        if (walkChunks(input, length, walk, fault)) {
            image.fmtTag = walk.format.id;
            image.fmtSize = walk.format.size;
            std::copy_n(walk.format.body.begin(), image.formatData.size(), image.formatData.begin());
            image.dataSize = walk.dataSize;
            facts.chunkWalk = true;
            facts.audioStart = walk.audioStart;
            noteFormat(walk.format, facts);
            keepFirst(fault, seekTo(input, walk.audioStart));
            return audioLength(walk.dataSize, length - walk.audioStart);
        }
        // A format chunk that the walk met before it failed still tells the
        // format of the audio: a 24-bit file with a broken chunk after its
        // "fmt " is no 16-bit stereo file.
        if (walk.formatMet) noteFormat(walk.format, facts);
        // Back to where the fixed read left the input, for the byte search.
        keepFirst(fault, seekTo(input, static_cast<std::int64_t>(got)));
    }

    // The fixed layout's format fields are no format chunk once the walk
    // has failed, so no format is read from them.
    std::int32_t headerExtra = 0;
    if (tagsAccepted(image)) headerExtra = findDataChunk(input, image, fault);
    if (headerExtra == 0) reporter.print(msg::incorrectHeader);

    facts.audioStart = fixedHeaderBytes + headerExtra;
    return length - headerExtra - fixedHeaderBytes;
}

IoFault writeWavHeader(std::FILE* output, const WavHeaderImage& image, const WavHeaderFacts& facts, std::uint64_t n,
                       std::size_t& headerBytes) {
    const std::vector<std::uint8_t> bytes = buildOutputHeader(facts.format, n, image, facts.formatState);
    headerBytes = bytes.size();
    if (IoFault seek = seekTo(output, 0)) return seek;
    std::size_t written = 0;
    return writeExactly(output, bytes, written);
}

}  // namespace tambrelo
