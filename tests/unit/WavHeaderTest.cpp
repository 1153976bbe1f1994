#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/RunTool.h"
#include "support/WavBytes.h"
#include "wav/WavHeader.h"

namespace tambrelo {
namespace {

using test::Bytes;
using test::TempStream;
using test::WavBytes;

constexpr const char* headerWarning = "Warning! Incorrect wav header, infile/outfile may be corrupt!\n";

Bytes audioOf(std::size_t length) {
    Bytes audio(length);
    for (std::size_t i = 0; i < length; ++i) audio[i] = static_cast<std::uint8_t>(i * 7 + 1);  // never "data"
    return audio;
}

// Bytes 0 to 35 of a WAV, the part kept in the image.
Bytes fixedPart(const Bytes& file) { return Bytes(file.begin(), file.begin() + 36); }

// An input file for readWavHeader with its messages.
struct HeaderRead {
    explicit HeaderRead(const Bytes& bytes) {
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), input.get());
        std::rewind(input.get());
    }
    std::int64_t read(FileLengthFn lengthOf = fileLength) {
        return readWavHeader(input.get(), image, Reporter(messages.get()), facts, lengthOf);
    }
    long position() const { return std::ftell(input.get()); }
    TempStream input;
    TempStream messages;
    WavHeaderImage image;
    WavHeaderFacts facts;
};

struct HeaderCase {
    std::string name;
    Bytes bytes;
    bool warns;
    long audioStart;           // where the input stands afterwards
    std::int64_t dataLength;   // what readWavHeader returns
};

std::vector<HeaderCase> headerCases() {
    const Bytes audio = audioOf(400);
    std::vector<HeaderCase> cases;
    auto add = [&](std::string name, Bytes bytes, bool warns, long audioStart) {
        const auto length = static_cast<std::int64_t>(bytes.size());
        cases.push_back({std::move(name), std::move(bytes), warns, audioStart, length - audioStart});
    };
    add("Canonical", WavBytes().riff().fmt().data(audio).bytes(), false, 44);
    add("ListBeforeData", WavBytes().riff().fmt().chunk("LIST", 26, 'x').data(audio).bytes(), false, 44 + 34);
    add("TwoChunksBeforeData", WavBytes().riff().fmt().chunk("LIST", 3).chunk("fact", 4).data(audio).bytes(), false,
        44 + 12 + 12);
    add("FmtOfEighteenBytes", WavBytes().riff().fmt(2, 44100, 16, 18).data(audio).bytes(), false, 46);
    // "data" as text inside a LIST chunk is not the tag: the chunk walk
    // steps over the LIST chunk to the real data chunk.
    add("DataTextInsideList",
        WavBytes().riff().fmt().chunkWith("LIST", {'I', 'N', 'F', 'O', 'd', 'a', 't', 'a', 0, 0}).data(audio).bytes(),
        false, 36 + 8 + 10 + 8);
    // The data chunk's size counts: the LIST chunk after the audio is no audio.
    cases.push_back({"DataSizeSmallerThanRest", WavBytes().riff().fmt().dataWithSize(audio, 100).chunk("LIST", 20).bytes(),
                     false, 44, 100});
    add("DataSizeZero", WavBytes().riff().fmt().dataWithSize(audio, 0).bytes(), false, 44);
    // A format chunk id of "fmt" and any fourth byte passes.
    add("FmtFourthByteIgnored", WavBytes().riff().fmt(2, 44100, 16, 16, 1, "fmtX").data(audio).bytes(), false, 44);
    add("FmtFourthByteZero", WavBytes().riff().fmt(2, 44100, 16, 16, 1, std::string_view("fmt\0", 4)).data(audio).bytes(),
        false, 44);
    // A format chunk under 16 bytes puts the tag before offset 36.
    add("ShortFmt", WavBytes().riff().raw("fmt ").u32(14).raw(Bytes(14, 1)).data(audio).bytes(), true, 36);
    add("NoDataTag", WavBytes().riff().fmt().chunkWith("junk", audio).bytes(), true, 36);
    // Failed tag comparisons: no search, although a good "data" tag follows.
    add("LowerCaseRiff", WavBytes().riff("riff").fmt().data(audio).bytes(), true, 36);
    // A big-endian file is refused: no audio, no warning.
    cases.push_back({"RifxTag", WavBytes().riff("RIFX").fmt().data(audio).bytes(), false, 36, -1});
    add("WaveMisspelt", WavBytes().riff("RIFF", "WAVe").fmt().data(audio).bytes(), true, 36);
    add("NoFmtId", WavBytes().riff().fmt(2, 44100, 16, 16, 1, "fm t").data(audio).bytes(), true, 36);
    add("UpperCaseFmt", WavBytes().riff().fmt(2, 44100, 16, 16, 1, "FMT ").data(audio).bytes(), true, 36);
    add("ExactlyThirtySixBytes", WavBytes().riff().fmt().bytes(), true, 36);
    return cases;
}

TEST(ReadWavHeader, HeaderTable) {
    for (const HeaderCase& c : headerCases()) {
        SCOPED_TRACE(c.name);
        HeaderRead file(c.bytes);
        EXPECT_EQ(file.read(), c.dataLength);
        EXPECT_EQ(file.position(), c.audioStart);
        EXPECT_EQ(file.messages.text(), c.warns ? headerWarning : "");
        // The image holds the input's first 36 bytes whatever was decided.
        const auto image = serialize(file.image);
        EXPECT_EQ(Bytes(image.begin(), image.begin() + 36), fixedPart(c.bytes));
    }
}

TEST(ReadWavHeader, ShorterThanItsHeader) {
    struct ShortCase {
        std::size_t length;
        std::int64_t dataLength;
        bool warns;
    };
    // Under 36 bytes a comparison fails or the search meets the end; a
    // file that ends in the data chunk's size field has its tag found.
    const Bytes whole = WavBytes().riff().fmt().data(audioOf(8)).bytes();
    for (const ShortCase c : {ShortCase{0, -36, true}, ShortCase{1, -35, true}, ShortCase{12, -24, true},
                              ShortCase{20, -16, true}, ShortCase{35, -1, true}, ShortCase{39, 3, true},
                              ShortCase{40, -4, false}, ShortCase{42, -2, false}}) {
        SCOPED_TRACE("length " + std::to_string(c.length));
        HeaderRead file(Bytes(whole.begin(), whole.begin() + static_cast<long>(c.length)));
        EXPECT_EQ(file.read(), c.dataLength);
        EXPECT_EQ(file.messages.text(), c.warns ? headerWarning : "");
    }
}

TEST(ReadWavHeader, ShortFileKeepsEarlierImageBytes) {
    const Bytes first = WavBytes().riff().fmt(2, 48000, 16).data(audioOf(40)).bytes();
    HeaderRead file(first);
    file.read();
    // The same image, now read from a 20-byte file: bytes 20 to 35 stay.
    HeaderRead shorter(Bytes(first.begin(), first.begin() + 20));
    shorter.image = file.image;
    EXPECT_LT(shorter.read(), 0);
    const auto bytes = serialize(shorter.image);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 36), fixedPart(first));
}

TEST(ReadWavHeader, DataSearchLimit) {
    // The search reads from offset 36; a tag whose last byte is the
    // 65,536th byte read ends at offset 36 + 65535.
    struct LimitCase {
        std::size_t filler;  // bytes between offset 36 and the tag
        bool found;
    };
    const Bytes audio = audioOf(64);
    for (const LimitCase c : {LimitCase{0, true}, LimitCase{65531, true}, LimitCase{65532, true},
                              LimitCase{65533, false}, LimitCase{70000, false}}) {
        SCOPED_TRACE("filler " + std::to_string(c.filler));
        const Bytes bytes = WavBytes().riff().fmt().raw(Bytes(c.filler, 0)).data(audio).bytes();
        HeaderRead file(bytes);
        const auto length = static_cast<std::int64_t>(bytes.size());
        if (c.found) {
            EXPECT_EQ(file.read(), 64);
            EXPECT_EQ(file.position(), static_cast<long>(44 + c.filler));
            EXPECT_EQ(file.messages.text(), "");
        } else {
            EXPECT_EQ(file.read(), length - 36);
            EXPECT_EQ(file.position(), 36);
            EXPECT_EQ(file.messages.text(), headerWarning);
        }
    }
}

// A chunk that runs past the end stops the walk; the byte search then finds
// the tag 34 bytes after offset 36 and the audio behind its size field.
TEST(ReadWavHeader, FallbackSearchFindsTheDataTag) {
    const Bytes bytes =
        WavBytes().riff().fmt().raw("LIST").u32(1000).raw(Bytes(26, 0)).data(audioOf(16)).bytes();
    HeaderRead file(bytes);
    EXPECT_EQ(file.read(), 16);
    EXPECT_EQ(file.position(), 36 + 42);
    EXPECT_EQ(file.image.dataSize, 16U);
    EXPECT_FALSE(file.facts.chunkWalk);
    EXPECT_EQ(file.facts.audioStart, 36 + 42);
    EXPECT_EQ(file.messages.text(), "");

    HeaderRead none(WavBytes().riff().fmt().chunk("junk", 100).bytes());
    EXPECT_EQ(none.read(), 8 + 100);
    EXPECT_EQ(none.position(), 36);
    EXPECT_EQ(none.messages.text(), headerWarning);
}

TEST(ReadWavHeader, SecondReadReturnsToTheAudio) {
    const Bytes bytes = WavBytes().riff().fmt().chunk("LIST", 10).data(audioOf(4000)).bytes();
    HeaderRead file(bytes);
    EXPECT_EQ(file.read(), 4000);
    Bytes scratch(3000);
    ASSERT_EQ(std::fread(scratch.data(), 1, scratch.size(), file.input.get()), scratch.size());
    EXPECT_EQ(file.read(), 4000);
    EXPECT_EQ(file.position(), 62);
    EXPECT_EQ(std::fgetc(file.input.get()), bytes[62]);

    // A rejected header warns on every call.
    HeaderRead rejected(WavBytes().riff("riff").fmt().data(audioOf(40)).bytes());
    rejected.read();
    rejected.read();
    EXPECT_EQ(rejected.messages.text(), std::string(headerWarning) + headerWarning);
}

// The file length is taken through a seam, so lengths a test cannot write
// to disk go through the same arithmetic.
TEST(ReadWavHeader, FileLengthBeyondTwoAndFourGiB) {
    // A data size of 0 (a recording whose header was never completed) lets
    // the audio run to the last whole frame of the file, whatever its length.
    const Bytes canonical = WavBytes().riff().fmt().dataWithSize(audioOf(40), 0).bytes();
    struct LengthCase {
        FileLengthFn lengthOf;
        std::int64_t dataLength;
    };
    const LengthCase cases[] = {
        {[](std::FILE*) -> std::int64_t { return 0x7FFFFFFFLL + 44; }, 0x7FFFFFFCLL},
        {[](std::FILE*) -> std::int64_t { return 0x80000000LL + 44; }, 0x80000000LL},
        {[](std::FILE*) -> std::int64_t { return 0xA0000000LL + 44; }, 0xA0000000LL},
        {[](std::FILE*) -> std::int64_t { return 0xFFFFFFFFLL - 36 + 44; }, 0xFFFFFFFFLL - 39},
        {[](std::FILE*) -> std::int64_t { return 0x100000000LL + 44; }, 0x100000000LL},
        {[](std::FILE*) -> std::int64_t { return 0x120000000LL + 44; }, 0x120000000LL},
        {[](std::FILE*) -> std::int64_t { return -1; }, -1 - 44},  // length unknown
    };
    for (const LengthCase& c : cases) {
        SCOPED_TRACE("dataLength " + std::to_string(c.dataLength));
        HeaderRead file(canonical);
        EXPECT_EQ(file.read(c.lengthOf), c.dataLength);
        EXPECT_EQ(file.position(), 44);
    }
    // A plain file past 4 GiB whose size field is the audio length modulo
    // 2^32: that field plus 2^32 is the distance to the end, so it is used.
    HeaderRead wrapped(WavBytes().riff().fmt().dataWithSize(audioOf(40), 1000).bytes());
    EXPECT_EQ(wrapped.read([](std::FILE*) -> std::int64_t { return 0x100000000LL + 1000 + 44; }),
              0x100000000LL + 1000);
    EXPECT_EQ(wrapped.position(), 44);
    ASSERT_FALSE(wrapped.facts.findings.empty());
    EXPECT_EQ(wrapped.facts.findings.back().code, FindingCode::WrappedSize);
    // A field that no multiple of 2^32 carries to the end stands as it is.
    HeaderRead literal(WavBytes().riff().fmt().dataWithSize(audioOf(40), 40).bytes());
    EXPECT_EQ(literal.read([](std::FILE*) -> std::int64_t { return 0x100000000LL + 1000 + 44; }), 40);
    // A rejected header takes the audio from offset 36.
    HeaderRead rejected(WavBytes().riff("riff").fmt().data(audioOf(40)).bytes());
    EXPECT_EQ(rejected.read([](std::FILE*) -> std::int64_t { return 0x100000000LL + 36; }), 0x100000000LL);
}

Bytes writtenHeader(const HeaderRead& file, std::uint64_t n, const Bytes& already = {}) {
    TempStream output;
    if (!already.empty()) std::fwrite(already.data(), 1, already.size(), output.get());
    std::size_t headerBytes = 0;
    writeWavHeader(output.get(), file.facts, n, headerBytes);
    EXPECT_EQ(headerBytes, 44U);
    EXPECT_EQ(std::ftell(output.get()), 44);
    const std::string text = output.text();
    return Bytes(text.begin(), text.begin() + std::min<long>(static_cast<long>(text.size()), 44));
}

Bytes expectedHeader(const Bytes& input, std::uint32_t n) {
    Bytes out(input.begin(), input.begin() + 4);
    WavBytes sizes;
    sizes.u32(n + 36);
    const Bytes riffSize = sizes.bytes();
    out.insert(out.end(), riffSize.begin(), riffSize.end());
    out.insert(out.end(), input.begin() + 8, input.begin() + 36);
    WavBytes tail;
    tail.raw("data").u32(n);
    const Bytes dataHeader = tail.bytes();
    out.insert(out.end(), dataHeader.begin(), dataHeader.end());
    return out;
}

TEST(WriteWavHeader, OutputHeaderBytes) {
    struct WriteCase {
        std::string name;
        Bytes input;
        std::uint32_t n;
    };
    const Bytes audio = audioOf(400);
    const WriteCase cases[] = {
        {"Canonical", WavBytes().riff().fmt(2, 44100, 16).data(audio).bytes(), 400},
        {"CanonicalFewerBytes", WavBytes().riff().fmt(2, 44100, 16).data(audio).bytes(), 12},
        {"NoBytes", WavBytes().riff().fmt(2, 22050, 16).data(audio).bytes(), 0},
        {"ListDropped", WavBytes().riff().fmt().chunk("LIST", 26, 'x').data(audio).bytes(), 400},
        // A rejected header goes out as the format it was taken as.
        {"LowerCaseRiff", WavBytes().riff("riff").fmt().data(audio).bytes(), 404},
        {"WaveMisspelt", WavBytes().riff("RIFF", "WAVx").fmt().data(audio).bytes(), 404},
        // The largest count the size fields hold.
        {"LargestCount", WavBytes().riff().fmt().data(audio).bytes(), 0xFFFFFFFFU - 36},
        {"BeyondTwoGiB", WavBytes().riff().fmt().data(audio).bytes(), 0x80000004U},
    };
    const Bytes canonicalInput = WavBytes().riff().fmt().data(audio).bytes();
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        HeaderRead file(c.input);
        file.read();
        // A rejected header's format is assumed: the canonical header of
        // 16-bit stereo at 44100 Hz goes out.
        const bool rejected = c.name == "LowerCaseRiff" || c.name == "WaveMisspelt";
        EXPECT_EQ(writtenHeader(file, c.n), expectedHeader(rejected ? canonicalInput : c.input, c.n));
    }
    // The canonical header comes back byte for byte when n is its data size.
    HeaderRead canonical(cases[0].input);
    canonical.read();
    EXPECT_EQ(writtenHeader(canonical, 400), Bytes(cases[0].input.begin(), cases[0].input.begin() + 44));
}

// A count the size fields cannot hold saturates them: the RIFF size never
// wraps round to a small number.
TEST(WriteWavHeader, CountsBeyondTheFieldsSaturate) {
    const Bytes input = WavBytes().riff().fmt().data(audioOf(400)).bytes();
    for (const std::uint64_t n : {0xFFFFFFFFULL - 35, 0xFFFFFFFFULL, 0x100000000ULL, 0xFFFFFFFFFFFFULL}) {
        SCOPED_TRACE(n);
        HeaderRead file(input);
        file.read();
        const Bytes header = writtenHeader(file, n);
        ASSERT_EQ(header.size(), 44U);
        EXPECT_EQ(test::le32At(header, 4), 0xFFFFFFFFU);
        EXPECT_EQ(test::le32At(header, 40), 0xFFFFFFFFU - 36);
    }
}

// The form of header bytes as a reader finds it: the RF64 tag, else the
// length of the "fmt " chunk, past any chunk before it (the JUNK room).
HeaderForm formOfBytes(const std::vector<std::uint8_t>& header) {
    if (std::string(header.begin(), header.begin() + 4) == "RF64") return HeaderForm::Rf64;
    for (std::size_t at = 12; at + 8 <= header.size();) {
        const std::uint32_t size = test::le32At(header, at + 4);
        if (std::string(header.begin() + static_cast<std::ptrdiff_t>(at),
                        header.begin() + static_cast<std::ptrdiff_t>(at) + 4) == "fmt ") {
            if (size == 16) return HeaderForm::Canonical44;
            return size == 18 ? HeaderForm::FloatFact : HeaderForm::Extensible;
        }
        at += 8 + size + size % 2;
    }
    ADD_FAILURE() << "no fmt chunk";
    return HeaderForm::Canonical44;
}

// The form the report names is the form of the header the output gets.
TEST(WriteWavHeader, FormIsTheFormOfTheHeaderBytes) {
    struct FormCase {
        std::string name;
        SampleFormat format;
        FormatState state;
        std::uint64_t n;
        bool ds64Room;
        std::uint64_t keptBytes;
        HeaderForm form;
    };
    const SampleFormat pcm16;
    const SampleFormat float32{SampleEncoding::Float, 32, 2, 48000, 32, 0, floatFormatTag};
    const SampleFormat pcm24{SampleEncoding::Pcm, 24, 2, 48000, 24, 0, pcmFormatTag};
    const std::uint64_t pastFourGiB = 0x100000000ULL;
    const std::uint64_t fitsAlone = 0xFFFFFFFFULL - 36 - 100;
    const FormCase cases[] = {
        {"Pcm16", pcm16, FormatState::Read, 400, false, 0, HeaderForm::Canonical44},
        {"Float32", float32, FormatState::Read, 800, false, 0, HeaderForm::FloatFact},
        {"Pcm24", pcm24, FormatState::Read, 600, false, 0, HeaderForm::Extensible},
        {"AssumedGoesOutCanonical", pcm24, FormatState::Assumed, 600, false, 0, HeaderForm::Canonical44},
        {"JunkRoomKeepsTheForm", float32, FormatState::Read, 800, true, 0, HeaderForm::FloatFact},
        {"PastFourGiB", pcm24, FormatState::Read, pastFourGiB, true, 0, HeaderForm::Rf64},
        {"KeptChunksTipIntoRf64", pcm16, FormatState::Read, fitsAlone, true, 200, HeaderForm::Rf64},
        {"KeptChunksThatFit", pcm16, FormatState::Read, fitsAlone, true, 50, HeaderForm::Canonical44},
        {"NoRoomNoRf64", pcm16, FormatState::Read, pastFourGiB, false, 0, HeaderForm::Canonical44},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.name);
        WavHeaderFacts facts;
        facts.format = c.format;
        facts.formatState = c.state;
        EXPECT_EQ(outputHeaderForm(facts, c.n, c.ds64Room, c.keptBytes), c.form);
        EXPECT_EQ(formOfBytes(outputHeader(facts, c.n, c.ds64Room, c.keptBytes)), c.form);
    }
}

TEST(WriteWavHeader, RewriteOverwritesOnlyTheHeader) {
    const Bytes input = WavBytes().riff().fmt().data(audioOf(40)).bytes();
    HeaderRead file(input);
    file.read();
    TempStream output;
    std::size_t headerBytes = 0;
    writeWavHeader(output.get(), file.facts, 40, headerBytes);
    const Bytes audio = audioOf(40);
    std::fwrite(audio.data(), 1, audio.size(), output.get());
    writeWavHeader(output.get(), file.facts, 24, headerBytes);
    EXPECT_EQ(std::ftell(output.get()), 44);
    const std::string text = output.text();
    Bytes expected = expectedHeader(input, 24);
    expected.insert(expected.end(), audio.begin(), audio.end());
    EXPECT_EQ(Bytes(text.begin(), text.end()), expected);
}

}  // namespace
}  // namespace tambrelo
