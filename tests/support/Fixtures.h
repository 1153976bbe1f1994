/*
 * Builds a table of named WAV byte strings around one shared tone, some well formed and others cut
 * short or given unusual tags, sizes or formats. The tone and the table are function statics, made
 * on first use and never altered afterwards, so a caller may hold on to the const references it
 * gets. Lookup by name goes through the table, and the two body builders supply the chunks whose
 * contents need a set layout.
 */
#pragma once

// The real-world and hostile WAV files that the end-to-end tests run and that
// seed the fuzzer, built in memory so no binary fixture is committed.

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/WavBytes.h"

namespace tambrelo::test::fixtures {

// The audio of every fixture: a short tone whose bytes nowhere spell "data".
inline const Bytes& audio() {
    static const Bytes bytes = [] {
        // The NoData entry holds this audio as bare bytes with no chunk around them, so a tone
        // that happened to contain the tag would no longer be free of it. Whoever changes the
        // tone's parameters learns of that here, on first use.
        Bytes made = frameBytes(toneFrames(300, 12000, 7));
        const std::string_view tag = "data";
        if (std::search(made.begin(), made.end(), tag.begin(), tag.end()) != made.end()) {
            throw std::logic_error("fixture audio spells \"data\"");
        }
        return made;
    }();
    return bytes;
}

// A WAVE_FORMAT_EXTENSIBLE chunk body of 40 bytes with the given subformat
// tag (1 is PCM, 3 is IEEE float).
inline Bytes extensibleFormat(std::uint16_t channels, std::uint16_t bits, std::uint16_t subformat) {
    WavBytes body;
    const auto blockAlign = static_cast<std::uint16_t>(channels * bits / 8);
    // These fields make up the first 16 bytes of the body. For 6 channels of 24 bits, blockAlign
    // is 18 and the byte rate 44100 * 18 = 793800.
    body.u16(0xFFFE).u16(channels).u32(44100).u32(44100U * blockAlign).u16(blockAlign).u16(bits);
    // The 22 counts what follows it: 2 bytes of valid bits, 4 of channel mask and 16 of subformat
    // GUID, which brings the body to 16 + 2 + 22 = 40.
    body.u16(22).u16(bits).u32(3);  // extension size, valid bits, channel mask
    body.u16(subformat).raw(Bytes{0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
    return body.bytes();
}

// A LIST/INFO chunk body with one comment text.
inline Bytes infoList(std::string_view comment) {
    WavBytes body;
    // The size written is that of the text alone. An odd text such as "after the audio", 15 bytes,
    // gets a pad byte that this size leaves out, since RIFF chunks start at even offsets.
    body.raw("INFO").raw("ICMT").u32(static_cast<std::uint32_t>(comment.size())).raw(comment);
    if (comment.size() % 2 != 0) body.raw(Bytes{0});
    return body.bytes();
}

struct Fixture {
    std::string name;
    Bytes bytes;
};

// length must not exceed bytes.size(), as nothing here checks it.
inline Bytes prefixOf(const Bytes& bytes, std::size_t length) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

inline const std::vector<Fixture>& all() {
    static const std::vector<Fixture> table = [] {
        const Bytes& a = audio();
        const Bytes canonical = canonicalWav(a);
        const auto size = static_cast<std::uint32_t>(a.size());
        // The shortened audio ends on a whole frame of its format: 1197 bytes are 399 frames of 3,
        // 1176 are 49 frames of 24, and 1188 are 66 frames of 18. The text in DataInListText
        // contains "data" inside "metadata", which catches a reader that searches for the tag
        // instead of walking the chunks.
        return std::vector<Fixture>{
            {"Canonical", canonical},
            {"Empty", {}},
            {"OneByte", prefixOf(canonical, 1)},
            {"Bytes20", prefixOf(canonical, 20)},
            {"Bytes35", prefixOf(canonical, 35)},
            {"Bytes43", prefixOf(canonical, 43)},
            {"Bytes44", prefixOf(canonical, 44)},
            {"NoRiff", WavBytes().riff("RIFX").fmt().data(a).bytes()},
            {"NoData", WavBytes().riff().fmt().raw(a).bytes()},
            {"JunkBeforeFmt", WavBytes().riff().chunk("JUNK", 28).fmt().data(a).bytes()},
            {"DataInListText", WavBytes().riff().fmt().chunkWith("LIST", infoList("metadata of the take")).data(a).bytes()},
            {"ListAfterData", WavBytes().riff().fmt().data(a).chunkWith("LIST", infoList("after the audio")).bytes()},
            {"DataSizeZero", WavBytes().riff().fmt().dataWithSize(a, 0).bytes()},
            {"DataSizeAllOnes", WavBytes().riff().fmt().dataWithSize(a, 0xFFFFFFFF).bytes()},
            {"DataSizeTooLarge", WavBytes().riff().fmt().dataWithSize(a, size + 4000).bytes()},
            {"OddChunkPadded", WavBytes().riff().fmt().chunk("odd ", 3, 0x55).data(a).bytes()},
            {"Fmt18", WavBytes().riff().fmt(2, 44100, 16, 18).data(a).bytes()},
            {"Extensible40", WavBytes().riff().chunkWith("fmt ", extensibleFormat(2, 16, 1)).data(a).bytes()},
            {"Mono", WavBytes().riff().fmt(1, 44100, 16).data(a).bytes()},
            {"Bits24", WavBytes().riff().fmt(2, 44100, 24).data(a).bytes()},
            // The other sample formats, and one the tool refuses.
            {"Bits8Mono", WavBytes().riff().fmt(1, 8000, 8).data(a).bytes()},
            {"Bits24Mono", WavBytes().riff().fmt(1, 48000, 24).data(prefixOf(a, 1197)).bytes()},
            {"Bits32SixChannels", WavBytes().riff().fmt(6, 48000, 32).data(prefixOf(a, 1176)).bytes()},
            {"Float32", WavBytes().riff().fmt(2, 44100, 32, 18, 3).chunk("fact", 4).data(a).bytes()},
            {"Float64Extensible", WavBytes().riff().chunkWith("fmt ", extensibleFormat(2, 64, 3)).data(a).bytes()},
            {"Bits24SurroundExtensible", WavBytes().riff().chunkWith("fmt ", extensibleFormat(6, 24, 1)).data(prefixOf(a, 1188)).bytes()},
            {"Adpcm", WavBytes().riff().fmt(2, 44100, 4, 20, 2).data(a).bytes()},
        };
    }();
    return table;
}

// Returns a reference into the static table. An unknown name throws, so a misspelt one cannot pass
// for the Empty entry.
inline const Bytes& fixture(std::string_view name) {
    for (const Fixture& entry : all()) {
        if (entry.name == name) return entry.bytes;
    }
    throw std::invalid_argument("no fixture " + std::string(name));
}

}  // namespace tambrelo::test::fixtures
