/*
 * Decodes a format chunk body into a SampleFormat or a refusal text, and builds the bytes of an
 * output header from a SampleFormat. Reading first settles the encoding, looking through an
 * extensible tag to its subformat, then runs its checks in turn, so the first that fails decides
 * what detail the refusal text gets. Writing picks a header shape with plainHeaderForm and appends
 * the fields in file order, low byte first. The writer relies on limits the reader enforces: a
 * block align that is not zero and a byte rate that fits 32 bits.
 */
#include "wav/FormatChunk.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace tambrelo {
namespace {

// The subformat GUIDs as stored: the plain format tag in the first two
// bytes, then the same 14 bytes for every tag.
constexpr std::array<std::uint8_t, 14> guidTail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                   0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// The GUID comes after the 16 plain bytes, the extension size (2), the valid bits (2) and the
// channel mask (4), so it takes bytes 24 to 39.
constexpr std::size_t subformatOffset = 24;
constexpr std::size_t plainFormatBytes = 16;

// Needs all 16 GUID bytes; callers check the body length first. The first two bytes are skipped
// because they hold the tag, which may differ.
bool hasBaseGuid(std::span<const std::uint8_t> guid) {
    return std::equal(guidTail.begin(), guidTail.end(), guid.begin() + 2);
}

// The buffer fits "0x", four digits and the end mark, so values must stay within 16 bits.
std::string hexText(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// The subformat as the refusal line names it.
std::string subformatText(std::uint16_t tag, std::span<const std::uint8_t> body, std::uint32_t chunkSize) {
    if (tag != extensibleFormatTag) return "none";
    if (chunkSize < formatChunkBytesUsed || body.size() < formatChunkBytesUsed) return "missing";
    const auto guid = body.subspan(subformatOffset, 16);
    if (hasBaseGuid(guid)) return hexText(loadLe16(guid.data()));
    std::string text;
    // A GUID of another family is shown whole, as 32 digits in stored byte order.
    for (const std::uint8_t byte : guid) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned>(byte));
        text += pair;
    }
    return text;
}

bool containerFits(SampleEncoding encoding, std::uint16_t bits) {
    if (encoding == SampleEncoding::Float) return bits == 32 || bits == 64;
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

void putTag(std::vector<std::uint8_t>& bytes, const char* tag) { bytes.insert(bytes.end(), tag, tag + 4); }

void put16(std::vector<std::uint8_t>& bytes, std::uint16_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Format tag, channels, rate, byte rate, block align, bits: the 16 bytes
// every format chunk begins with.
void putPlainFormat(std::vector<std::uint8_t>& bytes, const SampleFormat& format, std::uint16_t tag) {
    put16(bytes, tag);
    put16(bytes, format.channels);
    put32(bytes, format.rate);
    // The product must fit 32 bits, which readFormatChunk has checked for each format it reports
    // as supported.
    put32(bytes, format.rate * format.blockAlign());
    put16(bytes, static_cast<std::uint16_t>(format.blockAlign()));
    put16(bytes, format.bits);
}

}  // namespace

FormatReading readFormatChunk(std::span<const std::uint8_t> body, std::uint32_t chunkSize) {
    FormatReading reading;
    SampleFormat& format = reading.format;
    // Both lengths count: body bounds what may be loaded here, chunkSize is what the file
    // declares.
    if (body.size() < plainFormatBytes || chunkSize < plainFormatBytes) {
        reading.unsupportedText = "format chunk of " + std::to_string(chunkSize) + " bytes";
        return reading;
    }
    format.formatTag = loadLe16(body.data());
    format.channels = loadLe16(body.data() + 2);
    format.rate = loadLe32(body.data() + 4);
    const std::uint16_t blockAlign = loadLe16(body.data() + 12);
    format.bits = loadLe16(body.data() + 14);
    format.validBits = format.bits;
    format.channelMask = 0;

    bool known = true;
    std::uint16_t encodingTag = format.formatTag;
    if (format.formatTag == extensibleFormatTag) {
        // The length tests come first because subspan must not run past a short body. The tag
        // field keeps 0xFFFE; only encodingTag takes the subformat's tag.
        known = chunkSize >= formatChunkBytesUsed && body.size() >= formatChunkBytesUsed &&
                hasBaseGuid(body.subspan(subformatOffset, 16));
        if (known) {
            format.validBits = loadLe16(body.data() + 18);
            format.channelMask = loadLe32(body.data() + 20);
            encodingTag = loadLe16(body.data() + subformatOffset);
        }
    }
    known = known && (encodingTag == pcmFormatTag || encodingTag == floatFormatTag);
    // An unknown tag also lands on Pcm, but known is false then and the reading stays unsupported.
    format.encoding = encodingTag == floatFormatTag ? SampleEncoding::Float : SampleEncoding::Pcm;

    std::string detail;
    bool fits = known && containerFits(format.encoding, format.bits) && format.channels >= 1 &&
                format.channels <= 32;
    if (fits && format.validBits > format.bits) {
        fits = false;
        detail = ", valid bits " + std::to_string(format.validBits);
    }
    // Stereo in 24-bit containers needs 6 bytes a frame; a stated 8 is refused with ", block align
    // 8".
    if (fits && blockAlign != format.blockAlign()) {
        fits = false;
        detail = ", block align " + std::to_string(blockAlign);
    }
    // The output header states the rate and the byte rate in 32 bits, and a
    // reader refuses a rate of 0: such a header is never written.
    const std::uint64_t byteRate = std::uint64_t{format.rate} * format.blockAlign();
    // The product is taken in 64 bits so that it cannot wrap before the test. With 32 channels of
    // 64-bit float a frame is 256 bytes, and a rate of 16777216 gives 2^32, one too many.
    if (fits && (format.rate == 0 || byteRate > 0xFFFFFFFFU)) {
        fits = false;
        detail = ", rate " + std::to_string(format.rate);
    }
    if (fits) {
        reading.supported = true;
        return reading;
    }
    // The longest text, with a 32-digit GUID and five-digit numbers, is 82 characters, so nothing
    // is cut; detail is added outside the buffer.
    char text[96];
    std::snprintf(text, sizeof text, "tag %s, subformat %s, channels %u, bits %u", hexText(format.formatTag).c_str(),
                  subformatText(format.formatTag, body, chunkSize).c_str(), static_cast<unsigned>(format.channels),
                  static_cast<unsigned>(format.bits));
    reading.unsupportedText = text + detail;
    return reading;
}

HeaderForm plainHeaderForm(const SampleFormat& format, FormatState state) {
    // A format that was only assumed goes out as 16-bit stereo PCM.
    if (state != FormatState::Read) return HeaderForm::Canonical44;
    const bool pcm = format.encoding == SampleEncoding::Pcm;
    if (format.isStereo16Pcm() || (format.formatTag == pcmFormatTag && format.channels <= 2 && format.bits <= 16)) {
        return HeaderForm::Canonical44;
    }
    // Float data that came in an extensible chunk has tag 0xFFFE, not 3, and so stays extensible.
    if (!pcm && format.formatTag == floatFormatTag && format.channels <= 2) return HeaderForm::FloatFact;
    return HeaderForm::Extensible;
}

std::vector<std::uint8_t> buildOutputHeader(const SampleFormat& format, std::uint64_t dataBytes, FormatState state) {
    // A format that was only assumed goes out as what it was assumed to be:
    // every output header describes its audio and opens in any reader.
    if (state != FormatState::Read) return buildOutputHeader(SampleFormat{}, dataBytes, FormatState::Read);

    const bool extensibleIn = format.formatTag == extensibleFormatTag;
    const bool pcm = format.encoding == SampleEncoding::Pcm;
    const HeaderForm form = plainHeaderForm(format, state);
    const bool plainPcm = form == HeaderForm::Canonical44;
    const bool plainFloat = form == HeaderForm::FloatFact;
    const std::uint32_t fmtBytes = plainPcm ? 16 : plainFloat ? 18 : 40;
    const bool fact = !pcm;
    // RIFF head, "fmt " chunk, optional "fact" chunk and data chunk head: 44, 58, 68 or, for
    // extensible float, 80 bytes.
    const std::uint32_t headerBytes = 12 + 8 + fmtBytes + (fact ? 12 : 0) + 8;
    // The size fields saturate rather than wrap.
    const std::uint64_t counted = std::min<std::uint64_t>(dataBytes, 0xFFFFFFFFULL - (headerBytes - 8));
    // Five bytes of audio after a 44-byte header give 36 + 5 + 1 = 42. At the limit counted is odd
    // there, and its pad byte would make 2^32, which the outer minimum stops.
    const std::uint64_t riffSize = std::min<std::uint64_t>(headerBytes - 8 + counted + (counted & 1), 0xFFFFFFFFULL);
    const auto frames = static_cast<std::uint32_t>(counted / format.blockAlign());

    std::vector<std::uint8_t> bytes;
    bytes.reserve(headerBytes);
    putTag(bytes, "RIFF");
    put32(bytes, static_cast<std::uint32_t>(riffSize));
    putTag(bytes, "WAVE");
    putTag(bytes, "fmt ");
    put32(bytes, fmtBytes);
    if (plainPcm) {
        putPlainFormat(bytes, format, pcmFormatTag);
    } else if (plainFloat) {
        putPlainFormat(bytes, format, floatFormatTag);
        put16(bytes, 0);
    } else {
        putPlainFormat(bytes, format, extensibleFormatTag);
        // The extension size: valid bits (2), mask (4) and GUID (16).
        put16(bytes, 22);
        put16(bytes, extensibleIn ? format.validBits : format.bits);
        put32(bytes, extensibleIn ? format.channelMask : defaultChannelMask(format.channels));
        put16(bytes, pcm ? pcmFormatTag : floatFormatTag);
        bytes.insert(bytes.end(), guidTail.begin(), guidTail.end());
    }
    if (fact) {
        putTag(bytes, "fact");
        put32(bytes, 4);
        put32(bytes, frames);
    }
    // The data id and size must stay the last eight bytes, since writeHeaderWithChunks splits the
    // header it is given at that point.
    putTag(bytes, "data");
    put32(bytes, static_cast<std::uint32_t>(counted));
    return bytes;
}

}  // namespace tambrelo
