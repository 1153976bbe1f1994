#include "wav/WavHeader.h"

#include <algorithm>
#include <cstring>

#include "platform/FileLength.h"

namespace tambrelo {
namespace {

constexpr std::uint32_t dataTagValue = 0x64617461;  // "data", 'd' read first
constexpr std::int64_t fixedHeaderBytes = 36;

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

}  // namespace

std::uint16_t loadLe16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

std::uint32_t loadLe32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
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

std::int32_t findDataChunk(std::FILE* input, WavHeaderImage& image) {
    std::uint32_t recent = 0;
    std::int32_t count = 0;
    for (int byte = std::fgetc(input); byte != EOF; byte = std::fgetc(input)) {
        ++count;
        recent = (recent << 8) | static_cast<std::uint32_t>(byte);
        if (recent == dataTagValue) {
            std::uint8_t size[4] = {};
            const std::size_t got = std::fread(size, 1, sizeof size, input);
            if (got == sizeof size) image.dataSize = loadLe32(size);
            return count + 4;
        }
        if (count >= dataSearchLimit) break;
    }
    std::fseek(input, fixedHeaderBytes, SEEK_SET);
    return 0;
}

std::int64_t readWavHeader(std::FILE* input, WavHeaderImage& image, const Reporter& reporter,
                           FileLengthFn fileLengthOf) {
    std::fseek(input, 0, SEEK_SET);
    // Bytes a short file does not supply keep their previous values.
    std::array<std::uint8_t, wavHeaderBytes> current = serialize(image);
    const std::size_t got = std::fread(current.data(), 1, fixedHeaderBytes, input);
    (void)got;  // a short header is caught by the length test of the run
    loadFixedPart(image, current.data());

    std::int32_t headerExtra = 0;
    if (tagIs(image.riffTag, "RIFF", 4) && tagIs(image.waveTag, "WAVE", 4) && tagIs(image.fmtTag, "fmt", 3)) {
        headerExtra = findDataChunk(input, image);
    }
    if (headerExtra == 0) reporter.print("Warning! Incorrect wav header, infile/outfile may be corrupt!\n");

    const std::int64_t length = (fileLengthOf != nullptr ? fileLengthOf : fileLength)(input);
    return length - headerExtra - fixedHeaderBytes;
}

void writeWavHeader(std::FILE* output, WavHeaderImage& image, std::uint32_t n) {
    std::fseek(output, 0, SEEK_SET);
    image.dataTag = {'d', 'a', 't', 'a'};
    image.dataSize = n;
    image.riffSize = n + 36;
    const auto bytes = serialize(image);
    std::fwrite(bytes.data(), 1, bytes.size(), output);
}

}  // namespace tambrelo
