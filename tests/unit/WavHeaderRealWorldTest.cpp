// The chunk walk of the header reader, its fallback to the fixed layout, the
// format facts and warning, and the plain header that goes out.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "support/Fixtures.h"
#include "support/RunTool.h"
#include "support/WavBytes.h"
#include "wav/WavHeader.h"

namespace tambrelo {
namespace {

using test::Bytes;
using test::WavBytes;
namespace fixtures = test::fixtures;

constexpr const char* headerWarning = "Warning! Incorrect wav header, infile/outfile may be corrupt!\n";

// A temporary stream, closed with the test.
using Stream = test::TempStream;

// readWavHeader over bytes, with what it printed and where it left the input.
struct HeaderRead {
    explicit HeaderRead(const Bytes& bytes) : input(bytes) {
        dataLength = readWavHeader(input.get(), image, Reporter(messages.get()), facts);
        position = std::ftell(input.get());
    }
    Stream input;
    Stream messages;
    WavHeaderImage image;
    WavHeaderFacts facts;
    std::int64_t dataLength = 0;
    long position = 0;
};

Bytes expectedHeader(std::uint32_t n, std::uint16_t channels = 2, std::uint16_t bits = 16) {
    return WavBytes().raw("RIFF").u32(n + 36).raw("WAVE").fmt(channels, 44100, bits).raw("data").u32(n).bytes();
}

Bytes headerWrittenFor(const Bytes& input, std::uint32_t n) {
    HeaderRead read(input);
    Stream output;
    std::size_t headerBytes = 0;
    EXPECT_FALSE(writeWavHeader(output.get(), read.facts, n, headerBytes));
    EXPECT_EQ(headerBytes, 44U);
    EXPECT_EQ(std::ftell(output.get()), 44);
    return output.bytes();
}

struct WalkCase {
    std::string name;
    Bytes bytes;
    bool chunkWalk;
    long audioStart;
    std::int64_t dataLength;  // -1: to the end of the file
};

std::vector<WalkCase> walkCases() {
    const Bytes& a = fixtures::audio();
    const auto audioSize = static_cast<std::int64_t>(a.size());
    auto chunksThenAudio = [&](int emptyChunks) {
        WavBytes file;
        file.riff();
        for (int i = 0; i < emptyChunks; ++i) file.chunk("JUNK", 0);
        return file.fmt().data(a).bytes();
    };
    return {
        {"Canonical", fixtures::fixture("Canonical"), true, 44, audioSize},
        {"JunkBeforeFmt", fixtures::fixture("JunkBeforeFmt"), true, 12 + 36 + 24 + 8, audioSize},
        // The walk steps over the LIST chunk; its text never reads as a tag.
        {"DataInListText", fixtures::fixture("DataInListText"), true,
         12 + 24 + 8 + static_cast<long>(fixtures::infoList("metadata of the take").size()) + 8, audioSize},
        // What follows the data chunk is no audio.
        {"ListAfterData", fixtures::fixture("ListAfterData"), true, 44, audioSize},
        {"DataSizeSmallerThanRest", WavBytes().riff().fmt().dataWithSize(a, 400).bytes(), true, 44, 400},
        // An unfinished header: the audio runs to the end of the file.
        {"DataSizeZero", fixtures::fixture("DataSizeZero"), true, 44, audioSize},
        {"DataSizeAllOnes", fixtures::fixture("DataSizeAllOnes"), true, 44, audioSize},
        {"DataSizeTooLarge", fixtures::fixture("DataSizeTooLarge"), true, 44, audioSize},
        {"DataSizeOneTooLarge", WavBytes().riff().fmt().dataWithSize(a, static_cast<std::uint32_t>(audioSize + 1)).bytes(),
         true, 44, audioSize},
        {"OddChunkPadded", fixtures::fixture("OddChunkPadded"), true, 12 + 24 + 12 + 8, audioSize},
        {"Fmt18", fixtures::fixture("Fmt18"), true, 46, audioSize},
        {"Extensible40", fixtures::fixture("Extensible40"), true, 12 + 48 + 8, audioSize},
        {"FmtFourthByteAny", WavBytes().riff().fmt(2, 44100, 16, 16, 1, "fmtX").data(a).bytes(), true, 44, audioSize},
        // A data chunk before the format chunk is not the audio.
        {"DataBeforeFmt", WavBytes().riff().data(Bytes(12, 9)).fmt().data(a).bytes(), true, 12 + 20 + 24 + 8, audioSize},
        // A format chunk under 16 bytes is passed over for a later one.
        {"ShortFmtThenFmt", WavBytes().riff().raw("fmt ").u32(14).raw(Bytes(14, 1)).fmt().data(a).bytes(), true,
         12 + 22 + 24 + 8, audioSize},
        // 4094 chunks, the format and the data chunk: 4096 headers, found.
        {"ChunkHeaderLimit", chunksThenAudio(4094), true, 12 + 4094 * 8 + 24 + 8, audioSize},
        // One more and the walk gives up at the format chunk, its last header:
        // the audio follows the first "data" tag after that chunk.
        {"ChunkHeaderLimitPassed", chunksThenAudio(4095), false, 12 + 4095 * 8 + 24 + 8, audioSize},
        // Fallbacks: the fixed layout and the byte search, as before the walk.
        {"ChunkPastEndBeforeData", WavBytes().riff().fmt().raw("LIST").u32(100000).dataWithSize(a, 8).bytes(), false,
         52, -1},
        {"NoData", fixtures::fixture("NoData"), false, 36, -1},
        {"ShortFmtOnly", WavBytes().riff().raw("fmt ").u32(14).raw(Bytes(14, 1)).data(a).bytes(), false, 36, -1},
        {"NoFmt", WavBytes().riff().data(a).bytes(), false, 36, -1},
    };
}

class ChunkWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(ChunkWalk, FindsTheAudio) {
    const WalkCase& c = GetParam();
    HeaderRead read(c.bytes);
    const auto fileLength = static_cast<std::int64_t>(c.bytes.size());
    EXPECT_EQ(read.facts.chunkWalk, c.chunkWalk);
    EXPECT_FALSE(read.facts.fault);
    EXPECT_EQ(read.position, c.audioStart);
    EXPECT_EQ(read.facts.audioStart, c.audioStart);
    EXPECT_EQ(read.dataLength, c.dataLength < 0 ? fileLength - c.audioStart : c.dataLength);
    // The walk never warns; the fallback warns when no data tag is found.
    const bool warns = !c.chunkWalk && c.audioStart == 36;
    EXPECT_EQ(read.messages.text(), warns ? headerWarning : "");
    // A second call puts the input back at the same audio.
    WavHeaderFacts facts;
    Stream messages;
    std::fseek(read.input.get(), 1000, SEEK_SET);
    EXPECT_EQ(readWavHeader(read.input.get(), read.image, Reporter(messages.get()), facts), read.dataLength);
    EXPECT_EQ(std::ftell(read.input.get()), c.audioStart);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChunkWalk, ::testing::ValuesIn(walkCases()),
                         [](const auto& paramInfo) { return paramInfo.param.name; });

TEST(ChunkWalk, FixtureAudioIsWhatTheWalkDelivers) {
    for (const char* name : {"JunkBeforeFmt", "DataInListText", "ListAfterData", "OddChunkPadded", "Extensible40"}) {
        SCOPED_TRACE(name);
        HeaderRead read(fixtures::fixture(name));
        Bytes audio(static_cast<std::size_t>(read.dataLength));
        EXPECT_EQ(std::fread(audio.data(), 1, audio.size(), read.input.get()), audio.size());
        EXPECT_EQ(audio, fixtures::audio());
    }
}

struct FormatCase {
    std::string name;
    Bytes bytes;
    FormatState state;
    SampleFormat format;      // when read
    std::string unsupported;  // when refused: the format found
};

std::vector<FormatCase> formatCases() {
    using E = SampleEncoding;
    const Bytes& a = fixtures::audio();
    const SampleFormat stereo16{E::Pcm, 16, 2, 44100, 16, 0, 1};
    return {
        {"Canonical", fixtures::fixture("Canonical"), FormatState::Read, stereo16, ""},
        {"ExtensiblePcm", fixtures::fixture("Extensible40"), FormatState::Read, {E::Pcm, 16, 2, 44100, 16, 3, 0xFFFE}, ""},
        {"Mono", fixtures::fixture("Mono"), FormatState::Read, {E::Pcm, 16, 1, 44100, 16, 0, 1}, ""},
        {"Bits24", fixtures::fixture("Bits24"), FormatState::Read, {E::Pcm, 24, 2, 44100, 24, 0, 1}, ""},
        {"FloatTag", WavBytes().riff().fmt(2, 44100, 32, 16, 3).data(a).bytes(), FormatState::Read,
         {E::Float, 32, 2, 44100, 32, 0, 3}, ""},
        {"ExtensibleFloat16", WavBytes().riff().chunkWith("fmt ", fixtures::extensibleFormat(2, 16, 3)).data(a).bytes(),
         FormatState::Unsupported, {}, "tag 0xFFFE, subformat 0x0003, channels 2, bits 16"},
        // An extensible chunk too short to carry its subformat names none.
        {"ExtensibleWithoutSubformat", WavBytes().riff().fmt(2, 44100, 16, 18, 0xFFFE).data(a).bytes(),
         FormatState::Unsupported, {}, "tag 0xFFFE, subformat missing, channels 2, bits 16"},
        {"Adpcm", WavBytes().riff().fmt(2, 44100, 16, 16, 2).data(a).bytes(), FormatState::Unsupported, {},
         "tag 0x0002, subformat none, channels 2, bits 16"},
        // A format chunk too short for the walk is none: the bytes at the
        // fixed offsets are not read as one, where "bits" would be the "da"
        // of the data tag behind them.
        {"FallbackFmt14",
         WavBytes().riff().chunkWith("fmt ", {1, 0, 1, 0, 0x44, 0xAC, 0, 0, 0x88, 0x58, 1, 0, 2, 0}).data(a).bytes(),
         FormatState::Assumed, stereo16, ""},
        // A format chunk the walk met still tells the format when no data
        // chunk follows it: the byte search then finds the audio.
        {"FallbackExtensiblePcm", WavBytes().riff().chunkWith("fmt ", fixtures::extensibleFormat(2, 16, 1)).raw(a).bytes(),
         FormatState::Read, {E::Pcm, 16, 2, 44100, 16, 3, 0xFFFE}, ""},
        {"FallbackMono", WavBytes().riff().fmt(1, 44100, 16).raw(a).bytes(), FormatState::Read,
         {E::Pcm, 16, 1, 44100, 16, 0, 1}, ""},
        // A file that ends inside the format description declares nothing.
        {"EndsInsideFormat", fixtures::fixture("Bytes20"), FormatState::Assumed, stereo16, ""},
        // A rejected header has no format chunk the walk met.
        {"Rejected", WavBytes().riff("riff").fmt(1, 44100, 8).data(a).bytes(), FormatState::Assumed, stereo16, ""},
    };
}

class FormatRead : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatRead, TheFormatChunkTheWalkMet) {
    const FormatCase& c = GetParam();
    HeaderRead read(c.bytes);
    EXPECT_EQ(read.facts.formatState, c.state);
    if (c.state == FormatState::Unsupported) {
        EXPECT_EQ(read.facts.unsupportedText, c.unsupported);
    } else {
        EXPECT_EQ(read.facts.format, c.format);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FormatRead, ::testing::ValuesIn(formatCases()),
                         [](const auto& paramInfo) { return paramInfo.param.name; });

TEST(OutputHeader, AcceptedFormatGoesOutAsPlain16BytePcm) {
    const Bytes& a = fixtures::audio();
    const Bytes inputs[] = {
        fixtures::fixture("Canonical"),
        fixtures::fixture("Fmt18"),
        fixtures::fixture("Extensible40"),
        fixtures::fixture("JunkBeforeFmt"),
        WavBytes().riff().fmt(2, 44100, 16, 16, 1, std::string_view("fmt\0", 4)).data(a).bytes(),
        // The fixed layout's chunk, found by the byte search after the walk gave up.
        WavBytes().riff().fmt(2, 44100, 16, 18).raw("LIST").u32(100000).data(a).bytes(),
    };
    for (const Bytes& input : inputs) {
        EXPECT_EQ(headerWrittenFor(input, 1200), expectedHeader(1200));
    }
    // Other plain declarations go out as declared; the other forms are the
    // format chunk tests' own.
    EXPECT_EQ(headerWrittenFor(fixtures::fixture("Mono"), 8), expectedHeader(8, 1, 16));
}

// Every output header describes its audio: one whose format was assumed is
// the canonical header of what it was taken as.
TEST(OutputHeader, AnAssumedFormatGoesOutAsWhatItWasTakenAs) {
    const Bytes input = WavBytes().riff("riff").fmt(2, 48000, 24, 18, 0xFFFE).data(fixtures::audio()).bytes();
    EXPECT_EQ(headerWrittenFor(input, 40), expectedHeader(40));
}

// Only a damaged WAV file gets the fallback; any other file is refused, a
// big-endian one too, and nothing of it is read as audio.
TEST(NotAWavFile, IsRefusedWhileADamagedOneIsRead) {
    const Bytes& a = fixtures::audio();
    struct Case {
        std::string name;
        Bytes bytes;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"Rifx", WavBytes().riff("RIFX").fmt().data(a).bytes(), true},
        {"Mp3", WavBytes().raw("ID3").raw(Bytes{3, 0, 0, 0, 0, 0x21}).raw(a).bytes(), true},
        {"Flac", WavBytes().raw("fLaC").raw(Bytes(40, 0x22)).raw(a).bytes(), true},
        {"Ogg", WavBytes().raw("OggS").raw(Bytes(40, 2)).raw(a).bytes(), true},
        {"RandomBytes", Bytes(a.rbegin(), a.rend()), true},
        {"LowerCaseRiff", WavBytes().riff("riff").fmt().data(a).bytes(), false},
        {"MixedCaseRiff", WavBytes().riff("RiFf", "JUNK").fmt().data(a).bytes(), false},
        {"WaveAtEightOnly", WavBytes().riff("XXXX").fmt().data(a).bytes(), false},
        {"ZeroedHeader", WavBytes().raw(Bytes(36, 0)).raw("data").u32(1200).raw(a).bytes(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeaderRead read(c.bytes);
        EXPECT_EQ(read.facts.notWav, c.refused);
        if (c.refused) {
            EXPECT_EQ(read.dataLength, -1);
            EXPECT_EQ(read.messages.text(), "");
        } else {
            EXPECT_TRUE(read.facts.fallback);
            EXPECT_GT(read.dataLength, 0);
        }
    }
}

TEST(OutputHeader, FailedWriteIsReported) {
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (full == nullptr) GTEST_SKIP() << "no /dev/full on this machine";
    std::setvbuf(full, nullptr, _IONBF, 0);
    std::size_t headerBytes = 0;
    const IoFault fault = writeWavHeader(full, WavHeaderFacts{}, 0, headerBytes);
    EXPECT_EQ(fault.step, IoStep::Write);
    EXPECT_EQ(fault.error, ENOSPC);
    std::fclose(full);
}

}  // namespace
}  // namespace tambrelo
