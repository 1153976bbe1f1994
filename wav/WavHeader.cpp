#include "wav/WavHeader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <span>

#include "platform/Messages.h"
#include "wav/ChunkChain.h"
#include "wav/FormatChunk.h"
#include "wav/Rf64.h"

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

// An RF64 or BW64 file: its sizes past 4 GiB are in the ds64 chunk.
bool rf64Accepted(const WavHeaderImage& image) {
    return isRf64Tag(image.riffTag) && tagIs(image.waveTag, "WAVE", 4);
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
    if (!reading.supported) {
        facts.findings.push_back(
            {FindingCode::UnsupportedFormat, findingText(msg::unsupportedFinding, facts.unsupportedText.c_str())});
    }
}

// Why the first bytes of a file whose chunks could not be walked are no
// damaged WAV file, or null when they are one: "RIFF" in any letter case
// (or the start of it, in a file shorter than that), "WAVE" at offset 8, or
// nothing but zero bytes (a header a crash zeroed). A big-endian "RIFX" file
// is refused although its form type is "WAVE".
const char* notWavReason(std::span<const std::uint8_t> first) {
    if (first.size() >= 4 && std::memcmp(first.data(), "RIFX", 4) == 0) return msg::bigEndianRifx;
    const std::size_t tag = std::min<std::size_t>(first.size(), 4);
    bool riff = true;
    for (std::size_t i = 0; i < tag; ++i) {
        riff = riff && std::toupper(first[i]) == "RIFF"[i];
    }
    if (riff) return nullptr;
    if (first.size() >= 12 && std::memcmp(first.data() + 8, "WAVE", 4) == 0) return nullptr;
    if (std::all_of(first.begin(), first.end(), [](std::uint8_t byte) { return byte == 0; })) return nullptr;
    return msg::noRiffTag;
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

ChunkEntry entryOf(const std::uint8_t* header, std::int64_t offset, std::uint64_t size) {
    ChunkEntry entry;
    std::copy_n(header, 4, entry.id.begin());
    entry.offset = offset;
    entry.size = size;
    return entry;
}

struct ChunkWalk {
    FormatChunk format;
    bool formatMet = false;  // also when the walk then fails
    std::int64_t formatEnd = 0;  // the end of that format chunk's body
    std::int64_t audioStart = 0;
    std::uint32_t dataSize = 0;
    std::optional<Ds64> ds64;  // the sizes of an RF64 file
};

// Walks the chunks from offset 12 to the first "data" chunk after the first
// format chunk of at least 16 bytes. False when it cannot finish: no such
// format chunk, no data chunk after it, a chunk before it that runs past the
// end of the file, or more chunk headers than any real file has.
bool walkChunks(std::FILE* input, std::int64_t length, ChunkWalk& walk, IoFault& fault,
                std::vector<ChunkEntry>& chunks, bool wantDs64) {
    bool haveFormat = false;
    std::int64_t position = 12;
    for (int headers = 0; headers < chunkHeaderLimit; ++headers) {
        std::array<std::uint8_t, 8> header{};
        if (position + 8 > length || !readAt(input, position, header, fault)) return false;
        const std::array<std::uint8_t, 4> id = tagOf(header.data());
        const std::uint32_t size = loadLe32(header.data() + 4);
        const std::int64_t body = position + 8;
        chunks.push_back(entryOf(header.data(), position, size));
        if (haveFormat && tagIs(id, "data", 4)) {
            // The data chunk may run past the end: a recording whose header
            // was never completed.
            walk.audioStart = body;
            walk.dataSize = size;
            return true;
        }
        if (body + size > length) return false;
        if (wantDs64 && !walk.ds64 && tagIs(id, "ds64", 4) && size >= ds64BodyBytes) {
            std::array<std::uint8_t, ds64BodyBytes> sizes{};
            if (!readAt(input, body, sizes, fault)) return false;
            walk.ds64 = parseDs64(sizes);
        }
        if (!haveFormat && tagIs(id, "fmt", 3) && size >= formatDescriptionBytes) {
            const std::size_t take = std::min<std::size_t>(size, extensibleBodyBytes);
            if (!readAt(input, body, std::span(walk.format.body).first(take), fault)) return false;
            walk.format.id = id;
            walk.format.size = size;
            walk.formatMet = true;
            walk.formatEnd = body + size;
            haveFormat = true;
        }
        // Bodies are padded to an even length.
        position = body + size + (size & 1);
    }
    return false;
}

// The bytes of one frame of the layout's format (1 for a format that has
// none, so no length is rounded by it).
std::uint32_t frameBytesOf(const WavLayout& layout) { return std::max<std::uint32_t>(1, layout.format.blockAlign()); }

bool idByte(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x7E; }

// Walks the chunks that follow the audio to the end of the file, for the
// check: each one met, and whatever does not end the file as chunks should.
void walkAfterAudio(std::FILE* input, std::int64_t length, WavLayout& layout) {
    const std::int64_t audioEnd = layout.audioStart + layout.audioLength;
    std::int64_t position = audioEnd + (layout.audioLength & 1);
    if (position > length) {
        layout.findings.push_back(
            {FindingCode::MissingPad, findingText(msg::missingPad, "data", layout.audioStart - 8)});
        return;
    }
    for (int headers = 0; headers < chunkHeaderLimit && position < length; ++headers) {
        std::array<std::uint8_t, 8> header{};
        if (position + 8 > length || !readAt(input, position, header, layout.fault) ||
            !std::all_of(header.begin(), header.begin() + 4, idByte)) {
            layout.findings.push_back(
                {FindingCode::TrailingBytes, findingText(msg::trailingBytes, length - position, position)});
            return;
        }
        const std::uint32_t size = loadLe32(header.data() + 4);
        const ChunkEntry entry = entryOf(header.data(), position, size);
        layout.chunks.push_back(entry);
        const std::int64_t bodyEnd = position + 8 + size;
        if (bodyEnd > length) {
            layout.findings.push_back(
                {FindingCode::ChunkPastEnd, findingText(msg::chunkPastEnd, chunkIdText(entry.id).c_str(), position)});
            return;
        }
        if (bodyEnd == length && (size & 1U) != 0) {
            layout.findings.push_back(
                {FindingCode::MissingPad, findingText(msg::missingPad, chunkIdText(entry.id).c_str(), position)});
            return;
        }
        position = bodyEnd + (size & 1U);
    }
}

// The audio of a found data chunk: its size field, unless that is wrapped
// (a plain file past 4 GiB) or the header was never completed (0,
// 0xFFFFFFFF, or more than the file holds): then the audio ends where the
// chunks a recorder appended begin, or at the last whole frame.
// In an RF64 file the data size field 0xFFFFFFFF stands for the 64-bit
// size in ds64.
void finishAudio(std::FILE* input, std::int64_t length, std::uint32_t riffSize, const std::optional<Ds64>& ds64,
                 WavLayout& layout, HeaderScope scope) {
    std::uint64_t dataSize = layout.dataSizeField;
    bool sizeIs64 = false;
    if (ds64) {
        layout.rf64 = true;
        const std::vector<Finding> sizes = checkDs64Sizes(*ds64, length, layout.audioStart, frameBytesOf(layout));
        layout.findings.insert(layout.findings.end(), sizes.begin(), sizes.end());
        if (layout.dataSizeField == ds64Placeholder) {
            dataSize = ds64->dataSize;
            sizeIs64 = true;
            if (!layout.chunks.empty()) layout.chunks.back().size = dataSize;  // the data chunk
        }
    } else if (length >= 8 && riffSize != static_cast<std::uint64_t>(length - 8)) {
        layout.findings.push_back({FindingCode::RiffSize, findingText(msg::riffSizeWrong, riffSize, length - 8)});
    }
    const AudioEnd end = resolveAudioEnd(dataSize, sizeIs64, layout.audioStart, length,
                                         frameBytesOf(layout), fileRangeReader(input, layout.fault));
    layout.audioLength = end.length;
    layout.findings.insert(layout.findings.end(), end.findings.begin(), end.findings.end());
    if (end.chain.found) {
        layout.chunks.insert(layout.chunks.end(), end.chain.chunks.begin(), end.chain.chunks.end());
    } else if (scope != HeaderScope::Run && end.findings.empty()) {
        // A size that holds: the chunks after the audio should end the file.
        walkAfterAudio(input, length, layout);
    }
    if (const std::int64_t partial = layout.audioLength % std::int64_t{frameBytesOf(layout)}; partial > 0) {
        layout.findings.push_back({FindingCode::PartialFrame, findingText(msg::partialFrameFinding, partial)});
    }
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

// Whether the byte search found the data tag; a run says when it did not.
void noteDataSearch(WavLayout& facts, std::int32_t headerExtra, HeaderScope scope, const Reporter& reporter) {
    facts.noDataTag = headerExtra == 0;
    if (facts.noDataTag && scope == HeaderScope::Run) reporter.print(msg::incorrectHeader);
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
                           FileLengthFn fileLengthOf, HeaderScope scope) {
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

    const bool rf64 = rf64Accepted(image);
    if (riffWaveAccepted(image) || rf64) {
        ChunkWalk walk;
        if (walkChunks(input, length, walk, fault, facts.chunks, rf64)) {
            const std::uint32_t riffSize = image.riffSize;
            // The output's header is a plain one unless its audio needs more.
            image.riffTag = {'R', 'I', 'F', 'F'};
            image.fmtTag = walk.format.id;
            image.fmtSize = walk.format.size;
            std::copy_n(walk.format.body.begin(), image.formatData.size(), image.formatData.begin());
            image.dataSize = walk.dataSize;
            facts.chunkWalk = true;
            facts.audioStart = walk.audioStart;
            noteFormat(walk.format, facts);
            facts.dataSizeField = walk.dataSize;
            finishAudio(input, length, riffSize, walk.ds64, facts, scope);
            keepFirst(fault, seekTo(input, walk.audioStart));
            return facts.audioLength;
        }
        // A format chunk that the walk met before it failed still tells the
        // format of the audio: a 24-bit file with a broken chunk after its
        // "fmt " is no 16-bit stereo file. The audio then follows the first
        // "data" tag after that chunk's body, or the body itself.
        if (walk.formatMet) {
            noteFormat(walk.format, facts);
            if (facts.formatState == FormatState::Unsupported) return -1;
            keepFirst(fault, seekTo(input, walk.formatEnd));
            const std::int32_t searched = findDataChunk(input, image, fault);
            noteDataSearch(facts, searched, scope, reporter);
            facts.fallback = true;
            facts.audioStart = walk.formatEnd + searched;
            facts.audioLength = length - facts.audioStart;
            facts.findings.push_back({FindingCode::DamagedHeader, findingText(msg::damagedHeader, facts.audioStart)});
            keepFirst(fault, seekTo(input, facts.audioStart));
            return facts.audioLength;
        }
        // Back to where the fixed read left the input, for the byte search.
        keepFirst(fault, seekTo(input, static_cast<std::int64_t>(got)));
    }

    // Only a damaged WAV file gets the fixed layout: one that is no WAV file
    // (a renamed MP3 or FLAC, random bytes) or a big-endian one, whose
    // samples would be read in the wrong byte order, is refused.
    if (const char* refusal = notWavReason(std::span(current).first(got)); refusal != nullptr) {
        facts.notWav = true;
        facts.formatState = FormatState::Unsupported;
        facts.unsupportedText = refusal;
        facts.findings.push_back({FindingCode::NotWav, findingText(msg::notWavFinding, refusal)});
        return -1;
    }

    // The fixed layout's format fields are no format chunk once the walk
    // has failed, so no format is read from them: 16-bit stereo at 44100 Hz
    // is assumed, and the output says so in its header.
    std::int32_t headerExtra = 0;
    if (tagsAccepted(image)) headerExtra = findDataChunk(input, image, fault);
    noteDataSearch(facts, headerExtra, scope, reporter);

    facts.fallback = true;
    facts.format = SampleFormat{};
    facts.formatState = FormatState::Assumed;
    facts.audioStart = fixedHeaderBytes + headerExtra;
    facts.audioLength = length - headerExtra - fixedHeaderBytes;
    facts.findings.push_back({FindingCode::DamagedHeader, findingText(msg::damagedHeader, facts.audioStart)});
    facts.findings.push_back({FindingCode::FormatAssumed, msg::formatAssumed});
    return facts.audioLength;
}

std::vector<std::uint8_t> outputHeader(const WavHeaderFacts& facts, std::uint64_t n, bool ds64Room,
                                       std::uint64_t keptBytes) {
    std::vector<std::uint8_t> bytes = buildOutputHeader(facts.format, n, facts.formatState);
    if (keptBytes != 0 && bytes.size() >= 8) {
        const std::uint64_t riffSize = loadLe32(bytes.data() + 4) + keptBytes;
        storeLe32(bytes.data() + 4, static_cast<std::uint32_t>(std::min<std::uint64_t>(riffSize, 0xFFFFFFFFU)));
    }
    if (!ds64Room) return bytes;
    // Audio a RIFF size cannot count goes out as RF64; a header that once had
    // to be RF64 keeps its length with a JUNK chunk for less audio.
    const Ds64Room room = needsRf64(bytes.size() + keptBytes, n) ? Ds64Room::Rf64 : Ds64Room::Junk;
    const std::uint64_t frames = n / std::max<std::uint32_t>(1, facts.format.blockAlign());
    return withDs64Room(bytes, n, frames, room, keptBytes);
}

HeaderForm outputHeaderForm(const WavHeaderFacts& facts, std::uint64_t n, bool ds64Room, std::uint64_t keptBytes) {
    const std::size_t plainBytes = buildOutputHeader(facts.format, n, facts.formatState).size();
    if (ds64Room && needsRf64(plainBytes + keptBytes, n)) return HeaderForm::Rf64;
    return plainHeaderForm(facts.format, facts.formatState);
}

IoFault writeWavHeader(std::FILE* output, const WavHeaderFacts& facts, std::uint64_t n, std::size_t& headerBytes,
                       bool ds64Room) {
    const std::vector<std::uint8_t> bytes = outputHeader(facts, n, ds64Room, 0);
    headerBytes = bytes.size();
    if (IoFault seek = seekTo(output, 0)) return seek;
    std::size_t written = 0;
    return writeExactly(output, bytes, written);
}

IoFault markUnfinishedRecording(std::FILE* output, std::size_t audioStart) {
    static constexpr std::uint8_t unset[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    // The data chunk's size field is the last thing before the audio.
    for (const std::size_t at : {std::size_t{4}, audioStart - 4}) {
        if (IoFault seek = seekTo(output, static_cast<std::int64_t>(at))) return seek;
        std::size_t written = 0;
        if (IoFault write = writeExactly(output, unset, written)) return write;
    }
    return seekTo(output, static_cast<std::int64_t>(audioStart));
}

}  // namespace tambrelo
