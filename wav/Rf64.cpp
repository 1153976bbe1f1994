/*
 * Reads and checks the 64-bit sizes of a ds64 chunk, and builds output headers that hold such a
 * chunk or a JUNK chunk of equal length. On the reading side the result of parseDs64 goes to
 * checkDs64Sizes, which reports disagreements but corrects nothing. On the writing side needsRf64
 * tells whether a plain header's RIFF size overflows, and withDs64Room builds the longer header,
 * where it may still override the form it was asked for.
 */
#include "wav/Rf64.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/Messages.h"
#include "wav/WavHeader.h"

namespace tambrelo {
namespace {

constexpr std::size_t formEnd = 12;  // "RIFF", size, "WAVE"


std::uint64_t loadLe64(const std::uint8_t* bytes) {
    return static_cast<std::uint64_t>(loadLe32(bytes)) | (static_cast<std::uint64_t>(loadLe32(bytes + 4)) << 32);
}

void storeLe64(std::uint8_t* bytes, std::uint64_t value) {
    storeLe32(bytes, static_cast<std::uint32_t>(value));
    storeLe32(bytes + 4, static_cast<std::uint32_t>(value >> 32));
}

bool idIs(const std::uint8_t* bytes, const char* id) { return std::memcmp(bytes, id, 4) == 0; }

}  // namespace

bool isRf64Tag(std::span<const std::uint8_t, 4> tag) { return idIs(tag.data(), "RF64") || idIs(tag.data(), "BW64"); }

std::optional<Ds64> parseDs64(std::span<const std::uint8_t> body) {
    // Only the fixed 28 bytes are needed; table entries that follow them are not read.
    if (body.size() < ds64BodyBytes) return std::nullopt;
    Ds64 sizes;
    sizes.riffSize = loadLe64(body.data());
    sizes.dataSize = loadLe64(body.data() + 8);
    sizes.sampleCount = loadLe64(body.data() + 16);
    sizes.tableLength = loadLe32(body.data() + 24);
    return sizes;
}

std::vector<Finding> checkDs64Sizes(const Ds64& sizes, std::int64_t fileLength, std::int64_t dataStart,
                                    std::uint32_t blockAlign) {
    std::vector<Finding> findings;
    // The length test keeps a file under 8 bytes from turning into a huge unsigned size.
    if (fileLength >= 8 && sizes.riffSize != static_cast<std::uint64_t>(fileLength - 8)) {
        findings.push_back({FindingCode::Rf64Size, findingText(msg::rf64SizeWrong, sizes.riffSize, fileLength - 8)});
    }
    // A data start past the end leaves 0 bytes, so that any data size above 0 is reported.
    const std::int64_t remaining = std::max<std::int64_t>(0, fileLength - dataStart);
    if (sizes.dataSize > static_cast<std::uint64_t>(remaining)) {
        findings.push_back({FindingCode::Rf64Size, findingText(msg::rf64DataPastEnd, sizes.dataSize, remaining)});
    } else if (blockAlign != 0 && sizes.sampleCount != 0 && sizes.sampleCount != sizes.dataSize / blockAlign) {
        findings.push_back(
            {FindingCode::Rf64Size, findingText(msg::rf64SampleCount, sizes.sampleCount, sizes.dataSize / blockAlign)});
    }
    return findings;
}

bool needsRf64(std::size_t headerBytes, std::uint64_t dataBytes) {
    // The RIFF size leaves out its own id and size field, so headerBytes must be at least 8. For a
    // 44-byte header, 4294967258 bytes of audio still fit, while 4294967259 need a pad byte and
    // reach 4294967296.
    return headerBytes - 8 + dataBytes + (dataBytes & 1U) > 0xFFFFFFFFU;
}

std::vector<std::uint8_t> withDs64Room(std::span<const std::uint8_t> plain, std::uint64_t dataBytes,
                                       std::uint64_t frames, Ds64Room room, std::uint64_t keptBytes) {
    // The smallest header accepted is 20 bytes: the form and one chunk's id and size.
    if (plain.size() < formEnd + 8 || !idIs(plain.data(), "RIFF") || !idIs(plain.data() + 8, "WAVE")) return {};
    std::vector<std::uint8_t> header(plain.begin(), plain.begin() + formEnd);
    header.resize(formEnd + ds64ChunkBytes, 0);
    header.insert(header.end(), plain.begin() + formEnd, plain.end());

    // The plain header's chunks, now 36 bytes further on: patch "fact" and
    // find the data chunk, which must be the last.
    std::size_t at = formEnd + ds64ChunkBytes;
    std::size_t dataAt = 0;
    while (at + 8 <= header.size()) {
        std::uint8_t* chunk = header.data() + at;
        if (idIs(chunk, "data")) {
            dataAt = at;
            break;
        }
        const std::uint32_t size = loadLe32(chunk + 4);
        // The last test keeps the 4-byte count inside the header, whatever size the chunk claims.
        if (idIs(chunk, "fact") && size >= 4 && at + 12 <= header.size()) {
            storeLe32(chunk + 8, frames <= 0xFFFFFFFFU ? static_cast<std::uint32_t>(frames) : ds64Placeholder);
        }
        // Odd bodies have a pad byte. In a 44-byte plain header the 16-byte format chunk now
        // starts at 48, so the data chunk is met at 72 and ends at 80, the new length.
        at += 8 + size + (size & 1U);
    }
    // 0 can stand for not found because the walk starts at 48.
    if (dataAt == 0 || dataAt + 8 != header.size()) return {};

    // The header length already includes the 36 added bytes: 80 bytes of header and 1000 of audio
    // give 1072.
    const std::uint64_t riffSize = header.size() - 8 + keptBytes + dataBytes + (dataBytes & 1U);
    std::uint8_t* room36 = header.data() + formEnd;
    // The room itself may take a RIFF size just past 32 bits: then only the
    // ds64 sizes can count the file.
    if (riffSize > 0xFFFFFFFFU) room = Ds64Room::Rf64;
    if (room == Ds64Room::Rf64) {
        std::memcpy(header.data(), "RF64", 4);
        storeLe32(header.data() + 4, ds64Placeholder);
        std::memcpy(room36, "ds64", 4);
        storeLe32(room36 + 4, static_cast<std::uint32_t>(ds64BodyBytes));
        storeLe64(room36 + 8, riffSize);
        storeLe64(room36 + 16, dataBytes);
        storeLe64(room36 + 24, frames);
        // A table length of 0: no other chunk has a 64-bit size here.
        storeLe32(room36 + 32, 0);
        storeLe32(header.data() + dataAt + 4, ds64Placeholder);
    } else {
        // Neither cast below loses bits, since a RIFF size above 32 bits has been sent to the RF64
        // branch and the data size is smaller still.
        storeLe32(header.data() + 4, static_cast<std::uint32_t>(riffSize));
        std::memcpy(room36, "JUNK", 4);
        storeLe32(room36 + 4, static_cast<std::uint32_t>(ds64BodyBytes));
        storeLe32(header.data() + dataAt + 4, static_cast<std::uint32_t>(dataBytes));
    }
    return header;
}

}  // namespace tambrelo
