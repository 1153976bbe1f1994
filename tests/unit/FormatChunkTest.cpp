/*
 * Covers both directions of the fmt chunk: reading one into a SampleFormat or refusing it with a
 * text, and building the header of an output file from a SampleFormat. The reading tests feed
 * bodies made by FmtBody. The header tests compare buildOutputHeader byte by byte with
 * expectedHeader, a second construction kept apart from the code under test, so a change of layout
 * has to be made in both. The last test writes whole files and has libsndfile read them back,
 * which checks the headers against a reader outside this project.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/ReadBack.h"
#include "support/RunTool.h"
#include "support/SampleBytes.h"
#include "support/WavBytes.h"
#include "wav/FormatChunk.h"

namespace tambrelo {
namespace {

using test::Bytes;
using test::FmtBody;
using test::WavBytes;

// Passes the body's own length as the chunk size. Tests that need the two to differ call
// readFormatChunk directly.
FormatReading readBody(const Bytes& body) {
    return readFormatChunk(body, static_cast<std::uint32_t>(body.size()));
}

struct SupportedCase {
    std::string name;
    FmtBody fmt;
    SampleFormat expected;
};

TEST(FormatChunk, ReadsEverySupportedFormat) {
    // The two brace lists order their values differently: FmtBody takes tag, channels, rate, bits,
    // valid bits, mask, subformat and block align, while SampleFormat takes encoding, bits,
    // channels, rate, valid bits, mask and tag. Extensible rows take the encoding from the
    // subformat but keep 0xFFFE as the tag, and valid bits of 0 are read as the container's width,
    // 16 in the last row.
    const std::vector<SupportedCase> cases = {
        {"Pcm8Mono", {1, 1, 8000, 8}, {SampleEncoding::Pcm, 8, 1, 8000, 8, 0, 1}},
        {"Pcm16Stereo", {1, 2, 44100, 16}, {SampleEncoding::Pcm, 16, 2, 44100, 16, 0, 1}},
        {"Pcm24Stereo", {1, 2, 48000, 24}, {SampleEncoding::Pcm, 24, 2, 48000, 24, 0, 1}},
        {"Pcm32SixChannels", {1, 6, 96000, 32}, {SampleEncoding::Pcm, 32, 6, 96000, 32, 0, 1}},
        {"Float32Stereo", {3, 2, 44100, 32}, {SampleEncoding::Float, 32, 2, 44100, 32, 0, 3}},
        {"Float64Mono", {3, 1, 44100, 64}, {SampleEncoding::Float, 64, 1, 44100, 64, 0, 3}},
        {"ExtensiblePcm24ValidBits20", {0xFFFE, 6, 48000, 24, 20, 0x60F, 1},
         {SampleEncoding::Pcm, 24, 6, 48000, 20, 0x60F, 0xFFFE}},
        {"ExtensibleFloat32Channels", {0xFFFE, 32, 48000, 32, 32, 0, 3},
         {SampleEncoding::Float, 32, 32, 48000, 32, 0, 0xFFFE}},
        {"ExtensiblePcm16StereoNoValidBits", {0xFFFE, 2, 44100, 16, 0, 3, 1},
         {SampleEncoding::Pcm, 16, 2, 44100, 16, 3, 0xFFFE}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FormatReading reading = readBody(c.fmt.bytes());
        EXPECT_TRUE(reading.supported) << reading.unsupportedText;
        EXPECT_EQ(reading.format, c.expected);
    }
}

TEST(FormatChunk, ReadsTheFieldsOfALongerChunkFromItsFirstFortyBytes) {
    Bytes body = FmtBody{0xFFFE, 2, 44100, 24, 24, 3, 3}.bytes();
    // A float subformat with a 24-bit container is no float format.
    EXPECT_FALSE(readFormatChunk(body, 60).supported);
    // The chunk claims 60 bytes but only 40 are handed over; they hold every field, so the reader
    // must not ask for the rest. 24 valid bits in a 32-bit container are allowed.
    body = FmtBody{0xFFFE, 2, 44100, 32, 24, 3, 1}.bytes();
    const FormatReading reading = readFormatChunk(body, 60);
    EXPECT_TRUE(reading.supported);
    EXPECT_EQ(reading.format.validBits, 24);
}

struct RefusedCase {
    std::string name;
    Bytes body;
    std::string text;
};

TEST(FormatChunk, RefusesEveryOtherFormatNamingWhatItFound) {
    // Changing one byte of the subformat must be enough for a refusal. The text then shows all 16
    // bytes in file order, where the ExtensibleAdpcm row gets the short form 0x0002.
    Bytes otherGuid = FmtBody{0xFFFE, 2, 44100, 16, 16, 3, 1}.bytes();
    otherGuid.back() = 0x72;  // all 16 bytes of the subformat count
    // Block align and valid bits appear in the text only where they are the reason: 6 where 2
    // channels of 16 bits need 4, or 20 valid bits in a 16-bit container. The Adpcm row has a
    // block align of 2048 but is refused for its tag, so the text leaves it out.
    const std::vector<RefusedCase> cases = {
        {"Adpcm", FmtBody{2, 2, 44100, 4, 0, 0, 0, 2048}.bytes(), "tag 0x0002, subformat none, channels 2, bits 4"},
        {"ALaw", FmtBody{6, 1, 8000, 8}.bytes(), "tag 0x0006, subformat none, channels 1, bits 8"},
        {"Mpeg", FmtBody{0x55, 2, 44100, 0, 0, 0, 0, 1}.bytes(), "tag 0x0055, subformat none, channels 2, bits 0"},
        {"Pcm12Bits", FmtBody{1, 1, 44100, 12, 0, 0, 0, 2}.bytes(), "tag 0x0001, subformat none, channels 1, bits 12"},
        {"Pcm64Bits", FmtBody{1, 1, 44100, 64}.bytes(), "tag 0x0001, subformat none, channels 1, bits 64"},
        {"Float16Bits", FmtBody{3, 2, 44100, 16}.bytes(), "tag 0x0003, subformat none, channels 2, bits 16"},
        {"Float24Bits", FmtBody{3, 2, 44100, 24}.bytes(), "tag 0x0003, subformat none, channels 2, bits 24"},
        {"NoChannels", FmtBody{1, 0, 44100, 16, 0, 0, 0, 0}.bytes(), "tag 0x0001, subformat none, channels 0, bits 16"},
        {"ThirtyThreeChannels", FmtBody{1, 33, 44100, 16}.bytes(),
         "tag 0x0001, subformat none, channels 33, bits 16"},
        {"BlockAlignOff", FmtBody{1, 2, 44100, 16, 0, 0, 0, 6}.bytes(),
         "tag 0x0001, subformat none, channels 2, bits 16, block align 6"},
        {"ValidBitsAboveContainer", FmtBody{0xFFFE, 2, 44100, 16, 20, 3, 1}.bytes(),
         "tag 0xFFFE, subformat 0x0001, channels 2, bits 16, valid bits 20"},
        {"ExtensibleAdpcm", FmtBody{0xFFFE, 2, 44100, 16, 16, 3, 2}.bytes(),
         "tag 0xFFFE, subformat 0x0002, channels 2, bits 16"},
        {"ExtensibleOtherGuid", otherGuid,
         "tag 0xFFFE, subformat 0100000000001000800000AA00389B72, channels 2, bits 16"},
        {"ExtensibleWithoutExtension", FmtBody{0xFFFE, 2, 44100, 16}.bytes(),
         "tag 0xFFFE, subformat missing, channels 2, bits 16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Works on a copy because one row is cut to 18 bytes. That keeps the basic fields and the
        // extension size but no subformat, and the text must then say "missing".
        Bytes body = c.body;
        // A plain body from FmtBody is 16 bytes; an extensible one 40.
        if (c.name == "ExtensibleWithoutExtension") body.resize(18);
        const FormatReading reading = readBody(body);
        EXPECT_FALSE(reading.supported);
        EXPECT_EQ(reading.unsupportedText, c.text);
    }
    // The bits field starts at offset 14, so a body of 14 bytes ends before it and cannot describe
    // a format.
    EXPECT_FALSE(readFormatChunk(Bytes(14), 14).supported);
}

// ---- The output header ----

void put16(Bytes& bytes, std::uint32_t value) {
    // Low byte first, as RIFF files store numbers; anything above 16 bits is dropped.
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}
void put32(Bytes& bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
// Copies exactly four characters without the terminator, so shorter ids must carry their spaces.
void putText(Bytes& bytes, const char* text) { bytes.insert(bytes.end(), text, text + 4); }

// Follows the two-byte subformat code to make up the 16-byte subformat field.
const Bytes guidTail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The header as the WAV documents lay it out, written field by field.
Bytes expectedHeader(std::uint32_t fmtSize, std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                     std::uint16_t bits, std::uint32_t dataBytes, std::uint16_t validBits = 0,
                     std::uint32_t mask = 0, std::uint16_t subformat = 0, bool fact = false) {
    const std::uint32_t align = channels * bits / 8U;
    Bytes bytes;
    putText(bytes, "RIFF");
    // The RIFF size covers everything after its own field: "WAVE", the fmt chunk, 12 bytes of fact
    // if present, the data header, the audio and its pad. For 1001 bytes of 8-bit mono this is 4 +
    // 8 + 16 + 8 + 1001 + 1 = 1038, while the data size below stays 1001.
    put32(bytes, 4 + 8 + fmtSize + (fact ? 12 : 0) + 8 + dataBytes + (dataBytes & 1));
    putText(bytes, "WAVE");
    putText(bytes, "fmt ");
    put32(bytes, fmtSize);
    put16(bytes, tag);
    put16(bytes, channels);
    put32(bytes, rate);
    put32(bytes, rate * align);
    put16(bytes, align);
    put16(bytes, bits);
    // The 16-byte form has no extension size at all, the 18-byte form has one of 0, and the
    // 40-byte form announces the 22 bytes that follow.
    if (fmtSize >= 18) put16(bytes, fmtSize == 40 ? 22 : 0);
    if (fmtSize == 40) {
        put16(bytes, validBits);
        put32(bytes, mask);
        put16(bytes, subformat);
        bytes.insert(bytes.end(), guidTail.begin(), guidTail.end());
    }
    if (fact) {
        putText(bytes, "fact");
        put32(bytes, 4);
        // The fact chunk holds frames, not bytes: 800 bytes of 32-bit stereo are 800 / 8 = 100.
        put32(bytes, dataBytes / align);
    }
    putText(bytes, "data");
    put32(bytes, dataBytes);
    return bytes;
}

struct HeaderCase {
    std::string name;
    SampleFormat format;
    std::uint32_t dataBytes;
    Bytes expected;
};

TEST(OutputHeader, TakesTheFormOfTheInputsFormat) {
    using E = SampleEncoding;
    // The rows cover three forms. Mono or stereo PCM of 8 or 16 bits gets a 16-byte fmt chunk,
    // mono or stereo float an 18-byte one with fact, and the rest the 40-byte form, with fact for
    // float. Extensible input keeps the 40-byte form, except 16-bit stereo PCM, which goes out
    // plain and loses its mask and its 12 valid bits. A plain input gets a mask by its channel
    // count, such as 0x33 for four, or 0 where there is no default, as for three; an extensible
    // input keeps its own mask, even 0.
    const std::vector<HeaderCase> cases = {
        {"Pcm16Stereo", {E::Pcm, 16, 2, 44100, 16, 0, 1}, 4000, expectedHeader(16, 1, 2, 44100, 16, 4000)},
        {"ExtensiblePcm16StereoAsPlain", {E::Pcm, 16, 2, 48000, 12, 0x3, 0xFFFE}, 400,
         expectedHeader(16, 1, 2, 48000, 16, 400)},
        {"Pcm8MonoOddLength", {E::Pcm, 8, 1, 8000, 8, 0, 1}, 1001, expectedHeader(16, 1, 1, 8000, 8, 1001)},
        {"Pcm16Mono", {E::Pcm, 16, 1, 22050, 16, 0, 1}, 200, expectedHeader(16, 1, 1, 22050, 16, 200)},
        {"Float32Stereo", {E::Float, 32, 2, 44100, 32, 0, 3}, 800, expectedHeader(18, 3, 2, 44100, 32, 800, 0, 0, 0, true)},
        {"Float64Mono", {E::Float, 64, 1, 44100, 64, 0, 3}, 800, expectedHeader(18, 3, 1, 44100, 64, 800, 0, 0, 0, true)},
        {"Pcm24Stereo", {E::Pcm, 24, 2, 48000, 24, 0, 1}, 600,
         expectedHeader(40, 0xFFFE, 2, 48000, 24, 600, 24, 0x3, 1)},
        {"Pcm24MonoOddLength", {E::Pcm, 24, 1, 48000, 24, 0, 1}, 9,
         expectedHeader(40, 0xFFFE, 1, 48000, 24, 9, 24, 0x4, 1)},
        {"Pcm16SixChannels", {E::Pcm, 16, 6, 48000, 16, 0, 1}, 1200,
         expectedHeader(40, 0xFFFE, 6, 48000, 16, 1200, 16, 0x3F, 1)},
        {"Pcm8FourChannels", {E::Pcm, 8, 4, 8000, 8, 0, 1}, 400, expectedHeader(40, 0xFFFE, 4, 8000, 8, 400, 8, 0x33, 1)},
        {"Pcm32EightChannels", {E::Pcm, 32, 8, 48000, 32, 0, 1}, 3200,
         expectedHeader(40, 0xFFFE, 8, 48000, 32, 3200, 32, 0x63F, 1)},
        {"Pcm16ThreeChannelsNoDefaultMask", {E::Pcm, 16, 3, 48000, 16, 0, 1}, 600,
         expectedHeader(40, 0xFFFE, 3, 48000, 16, 600, 16, 0, 1)},
        {"Float32SixChannels", {E::Float, 32, 6, 48000, 32, 0, 3}, 2400,
         expectedHeader(40, 0xFFFE, 6, 48000, 32, 2400, 32, 0x3F, 3, true)},
        {"ExtensibleKeepsValidBitsAndMask", {E::Pcm, 24, 6, 48000, 20, 0x60F, 0xFFFE}, 1800,
         expectedHeader(40, 0xFFFE, 6, 48000, 24, 1800, 20, 0x60F, 1)},
        {"ExtensibleKeepsANoneMask", {E::Float, 32, 2, 48000, 32, 0, 0xFFFE}, 800,
         expectedHeader(40, 0xFFFE, 2, 48000, 32, 800, 32, 0, 3, true)},
        {"ExtensiblePcm8Stereo", {E::Pcm, 8, 2, 8000, 8, 0x3, 0xFFFE}, 100,
         expectedHeader(40, 0xFFFE, 2, 8000, 8, 100, 8, 0x3, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(buildOutputHeader(c.format, c.dataBytes, FormatState::Read), c.expected);
    }
}

TEST(OutputHeader, AnAssumedFormatGoesOutAsSixteenBitStereo) {
    // Whatever format the values hold: the header says what the audio was
    // taken as, so every reader opens it.
    Bytes expected;
    putText(expected, "RIFF");
    // 4 + 8 + 16 + 8 + 100, the same sum as in expectedHeader.
    put32(expected, 136);
    putText(expected, "WAVE");
    putText(expected, "fmt ");
    put32(expected, 16);
    expected.insert(expected.end(), {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0});
    putText(expected, "data");
    put32(expected, 100);
    EXPECT_EQ(buildOutputHeader(SampleFormat{}, 100, FormatState::Assumed), expected);
    const SampleFormat wide{SampleEncoding::Pcm, 24, 6, 48000, 20, 0x60F, 0xFFFE};
    // A 24-bit format with six channels must give the same bytes as the default one, which shows
    // that the assumed state overrides every value passed in.
    EXPECT_EQ(buildOutputHeader(wide, 100, FormatState::Assumed), expected);
    // The form reported has to agree with the header built above, whose 44 bytes are 12 + 8 + 16 +
    // 8.
    EXPECT_EQ(plainHeaderForm(wide, FormatState::Assumed), HeaderForm::Canonical44);
}

// Every form is read by libsndfile as the format and frame count it was
// built for, and its samples as written.
TEST(OutputHeader, LibsndfileReadsEveryForm) {
    // Without the library the test is reported as skipped rather than passed.
    if (!test::sndfileAvailable()) GTEST_SKIP() << "libsndfile not found when the tests were built";
    using E = SampleEncoding;
    struct Form {
        SampleFormat format;
        const char* container;
        const char* encoding;
    };
    // Headers with the 40-byte fmt chunk are reported as WAVEX and the shorter ones as WAV, so the
    // container column also checks which form was chosen.
    const std::vector<Form> forms = {
        {{E::Pcm, 8, 1, 8000, 8, 0, 1}, "WAV", "PCM_U8"},
        {{E::Pcm, 16, 2, 44100, 16, 0, 1}, "WAV", "PCM_16"},
        {{E::Pcm, 16, 1, 44100, 16, 0, 1}, "WAV", "PCM_16"},
        {{E::Pcm, 24, 2, 48000, 24, 0, 1}, "WAVEX", "PCM_24"},
        {{E::Pcm, 24, 1, 48000, 24, 0, 1}, "WAVEX", "PCM_24"},
        {{E::Pcm, 32, 6, 48000, 32, 0, 1}, "WAVEX", "PCM_32"},
        {{E::Pcm, 16, 6, 48000, 16, 0, 1}, "WAVEX", "PCM_16"},
        {{E::Pcm, 8, 6, 8000, 8, 0, 1}, "WAVEX", "PCM_U8"},
        {{E::Float, 32, 2, 44100, 32, 0, 3}, "WAV", "FLOAT"},
        {{E::Float, 64, 1, 44100, 64, 0, 3}, "WAV", "DOUBLE"},
        {{E::Float, 32, 6, 48000, 32, 0, 3}, "WAVEX", "FLOAT"},
        {{E::Float, 64, 6, 48000, 64, 0x60F, 0xFFFE}, "WAVEX", "DOUBLE"},
    };
    test::ScratchDir dir;
    for (const auto& form : forms) {
        const SampleFormat& f = form.format;
        SCOPED_TRACE(std::to_string(f.bits) + " bits, " + std::to_string(f.channels) + " channels");
        const std::size_t frames = 7;  // odd: a 24-bit or 8-bit mono file needs its pad byte
        Bytes audio;
        std::vector<std::int64_t> ints;
        std::vector<double> reals;
        for (std::size_t i = 0; i < frames * f.channels; ++i) {
            // The values stay within -100..99 and so fit even 8-bit samples. The cast comes before
            // the subtraction because i is unsigned: for i = 0 the result must be -100, not a huge
            // number.
            ints.push_back(static_cast<std::int64_t>(i * 37 % 200) - 100);
            // Small multiples of 1/64 are exact in both float and double, so they can be compared
            // for equality after the round trip. With six channels they run from -10/64 to 31/64.
            reals.push_back((static_cast<double>(i) - 10.0) / 64.0);
        }
        audio = f.isFloat() ? test::floatSamples(reals, f.bits) : test::intSamples(ints, f.bits);
        // The header is given the size without the pad byte; the pad is counted in the RIFF size
        // only and has to be appended here after the audio.
        Bytes file = buildOutputHeader(f, audio.size(), FormatState::Read);
        file.insert(file.end(), audio.begin(), audio.end());
        if (audio.size() % 2 != 0) file.push_back(0);
        const std::string path = dir.path("form.wav");
        test::writeFile(path, file);
        const test::SoundReadBack back = test::readBackAny(path);
        // Stops the whole test, so the remaining forms are not tried once a file fails to open.
        ASSERT_TRUE(back.opened) << back.why;
        EXPECT_EQ(back.container, form.container);
        EXPECT_EQ(back.encoding, form.encoding);
        EXPECT_EQ(back.channels, f.channels);
        EXPECT_EQ(back.rate, static_cast<int>(f.rate));
        EXPECT_EQ(back.frames, static_cast<std::int64_t>(frames));
        if (f.isFloat()) {
            EXPECT_EQ(back.reals, reals);
        } else {
            EXPECT_EQ(back.ints, ints);
        }
    }
}

}  // namespace
}  // namespace tambrelo
