// Every step on every supported sample format, run through the built tool:
// the samples written against what this file computes from the input's own
// values, and the output read back by libsndfile with the input's format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support/ReadBack.h"
#include "support/RunTool.h"
#include "support/ScratchRun.h"
#include "support/SampleBytes.h"
#include "support/WavBytes.h"

namespace tambrelo::test {
namespace {

// Placed in float recordings by recording(). The copy and swap tests expect it back byte for byte,
// while a step that applies a gain is expected to write 0.0 in its place.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr int unsupportedExit = 6;

// The sample format of a test file.
struct Layout {
    // The field order matters, because pcm() and real() fill these by position. The mask and
    // validBits go into the fmt chunk alone; the sample scaling below rests on bits and isFloat.
    bool isFloat = false;
    unsigned bits = 16;
    unsigned channels = 2;
    std::uint16_t tag = 1;  // 1, 3 or 0xFFFE
    std::uint32_t mask = 0;
    std::uint16_t validBits = 0;

    unsigned bytesPerSample() const { return bits / 8; }
    unsigned blockAlign() const { return bytesPerSample() * channels; }
    // The magnitude of the most negative sample: 128 for 8 bits, 32768 for 16 and 8388608 for 24.
    // Eight-bit values are therefore handled here as signed numbers around zero, although the WAV
    // encoding is unsigned.
    double fullScale() const { return isFloat ? 1.0 : std::ldexp(1.0, static_cast<int>(bits) - 1); }
    // The distance between two neighbouring PCM values, by which highest() stays below full scale:
    // 32767 against 32768 for 16 bits. Zero for float, where full scale itself can be written.
    double step() const { return isFloat ? 0.0 : 1.0; }
    // What a reference adds to a level: one 16-bit unit (a fraction of an
    // 8-bit step), one step of wider PCM, nothing for float.
    double referenceStep() const { return bits == 8 ? 1.0 / 256.0 : step(); }
    // The factor from a sample value to 16-bit units. An 8-bit step counts 256 units, a 24-bit
    // step 1/256 of a unit, and a float value of 1.0 counts 32768.
    double toLevel16() const { return isFloat ? 32768.0 : std::ldexp(1.0, 16 - static_cast<int>(bits)); }
    double lowest() const { return -fullScale(); }
    double highest() const { return fullScale() - step(); }
    std::string name() const {
        return std::string(isFloat ? "float" : "pcm") + std::to_string(bits) + "x" + std::to_string(channels) +
               (tag == 0xFFFE ? "ext" : "");
    }
    // The rate of 48000 is fixed here and checked again in expectWritten(), so the two must change
    // together. Members not set here keep the defaults of FmtBody.
    FmtBody fmt() const {
        FmtBody body;
        body.tag = tag;
        body.channels = static_cast<std::uint16_t>(channels);
        body.rate = 48000;
        body.bits = static_cast<std::uint16_t>(bits);
        body.validBits = validBits;
        body.mask = mask;
        body.subformatTag = isFloat ? 3 : 1;
        return body;
    }
    // The name readBackAny() is expected to report for this format. Eight bits need their own case
    // because WAV stores them unsigned, hence PCM_U8 and not PCM_8.
    std::string encoding() const {
        if (isFloat) return bits == 32 ? "FLOAT" : "DOUBLE";
        return bits == 8 ? "PCM_U8" : "PCM_" + std::to_string(bits);
    }
};

Layout pcm(unsigned bits, unsigned channels) { return {false, bits, channels, 1, 0, 0}; }
Layout real(unsigned bits, unsigned channels) { return {true, bits, channels, 3, 0, 0}; }

// PCM values must be whole numbers within the range of the format before they come here, because
// the cast drops any fraction. The functions that work out expected values truncate or floor
// first.
Bytes encode(const std::vector<double>& values, const Layout& layout) {
    if (layout.isFloat) return floatSamples(values, layout.bits);
    std::vector<std::int64_t> ints;
    for (const double v : values) ints.push_back(static_cast<std::int64_t>(v));
    return intSamples(ints, layout.bits);
}

// A recording in the layout: quiet ends within 25 of 16-bit units, a loud
// middle that peaks near half scale, every channel different, the format's
// extreme values absent so the gain has room. Float files hold one NaN.
std::vector<double> recording(const Layout& layout, std::size_t frames) {
    std::vector<double> values;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        // With 3000 frames the loud part runs from frame 600 to frame 2249, which leaves 600 quiet
        // frames in front and 750 behind for the trim to find.
        const bool loud = frame >= frames / 5 && frame < frames - frames / 4;
        for (unsigned c = 0; c < layout.channels; ++c) {
            // The period and the amplitude both depend on the channel, 16000 units for the first
            // and 8000 for the sixth, so a swapped or misplaced channel shows up in the
            // comparison.
            const double phase = static_cast<double>(frame) / (7.0 + c);
            const double sixteen = loud ? 16000.0 * std::sin(phase) * (1.0 - 0.1 * c)
                                        : static_cast<double>(static_cast<int>((frame * 31 + c * 7) % 51) - 25);
            // The level is laid out in 16-bit units and brought to the format's own scale. A level
            // of 16000 becomes 62.5 in 8 bits, truncated to 62, and 4096000 in 24 bits; quiet
            // values of up to 25 units become 0 in 8 bits.
            double value = sixteen / layout.toLevel16();
            if (!layout.isFloat) value = std::trunc(value);
            // Rounded to what a 32-bit float can hold, so that the values kept for reckoning are
            // exactly those in the input file. Otherwise gains and levels would be worked out from
            // numbers the tool never reads.
            if (layout.isFloat && layout.bits == 32) value = static_cast<double>(static_cast<float>(value));
            values.push_back(value);
        }
    }
    // The first channel of the middle frame, inside the loud part, so trimming the ends does not
    // remove it.
    if (layout.isFloat) values[(frames / 2) * layout.channels] = nan;
    return values;
}

// ---- What each step gives, as this file reckons it ----

double truncatedGain(double value, const Layout& layout, double gain) {
    // NaN and infinities become silence when a gain is applied. This has to come before the PCM
    // branch, since clamping a NaN would not yield a usable sample.
    if (!std::isfinite(value)) return 0.0;
    const double product = value * gain;
    // Float output is not clamped, and the product is rounded to the width of the file so that the
    // encoded bytes can match exactly.
    if (layout.isFloat) return layout.bits == 32 ? static_cast<double>(static_cast<float>(product)) : product;
    // Truncation goes toward zero: -25 at a gain of 1.4125 is -35.3 and gives -35. The fixed-point
    // path below rounds down instead, so the two are not interchangeable.
    return std::clamp(std::trunc(product), layout.lowest(), layout.highest());
}

// The gain is an integer with 12 fraction bits, so 4096 stands for a factor of 1. Float samples
// are multiplied by the fraction it represents and take no integer rounding.
double flooredFixedGain(double value, const Layout& layout, std::uint64_t gain) {
    if (!std::isfinite(value)) return 0.0;
    if (layout.isFloat) {
        const double product = value * (static_cast<double>(gain) / 4096.0);
        return layout.bits == 32 ? static_cast<double>(static_cast<float>(product)) : product;
    }
    // A 32-bit sample times a large gain can need more than 64 bits, so the product is formed in
    // 128. The __extension__ keyword keeps pedantic builds from complaining about the type.
    __extension__ typedef __int128 Wide;
    const Wide product = static_cast<Wide>(static_cast<std::int64_t>(value)) * static_cast<Wide>(gain);
    Wide quotient = product / 4096;
    // C++ division rounds toward zero, so a negative product with a remainder needs one more step
    // down. For -25 at gain 8172 the product is -204300, the quotient -49 with a remainder, and
    // the result -50.
    if (product < 0 && product % 4096 != 0) --quotient;
    return std::clamp(static_cast<double>(quotient), layout.lowest(), layout.highest());
}

// The clip-limited reference with no clips allowed: the peak plus a step.
double referenceOf(const std::vector<double>& values, const Layout& layout) {
    double peak = 0.0;
    for (const double v : values) {
        if (std::isfinite(v)) peak = std::max(peak, std::fabs(v));
    }
    // Silence still needs a reference above zero, since the gain functions divide by it.
    if (peak == 0.0) return layout.isFloat ? 1.0 / 32768.0 : layout.referenceStep();
    // The added step keeps the amplified peak inside the range: a 16-bit peak of 16000 gives
    // reference 16001, gain 2.0479 and an output of 32765. The cap at full scale means that
    // normalizing never turns audio down, even for a peak of -32768.
    return std::min(peak + layout.referenceStep(), layout.fullScale());
}

// The gain is deliberately narrowed to float; callers widen it to double again before multiplying.
// Keeping the full double here would change some truncated samples and break the byte comparison.
float floatGainForReference(double reference, const Layout& layout) {
    return static_cast<float>(layout.fullScale() / reference);
}

// The reference is converted to 16-bit units first, so one formula serves all formats. A reference
// of 16001 units gives 133849088 / 16001, floored to 8365, which is a factor of about 2.042.
std::uint64_t fixedGainForReference(double reference, const Layout& layout) {
    // 32678/32768 of full scale, with 12 fraction bits.
    return static_cast<std::uint64_t>(std::floor(32678.0 * 4096.0 / (reference * layout.toLevel16())));
}

// Tenths of a decibel divided by 200 is decibels divided by 20, the exponent for an amplitude
// ratio. So 30 gives about 1.4125 and 60 about 1.9953.
float gainOfTenthsDb(int tenths) { return static_cast<float>(std::pow(10.0, tenths / 200.0)); }

// Works on its own copy of the values. The pairs follow from the channel count, not from the mask,
// so six channels swap the same way with mask 0, 0x3F or 0x60F; mono has no pair and comes back
// unchanged.
std::vector<double> swappedPairs(std::vector<double> values, const Layout& layout) {
    std::vector<std::pair<unsigned, unsigned>> pairs;
    if (layout.channels == 2) pairs = {{0, 1}};
    if (layout.channels == 6) pairs = {{0, 1}, {4, 5}};  // FL FR FC LFE BL BR, or with SL SR
    for (std::size_t at = 0; at + layout.channels <= values.size(); at += layout.channels) {
        for (const auto& [l, r] : pairs) std::swap(values[at + l], values[at + r]);
    }
    return values;
}

// One channel above the cut makes the whole frame loud, and a level equal to the cut still counts
// as quiet. With a cut of 30 a 24-bit sample of 7936 is loud, being 31 units. A NaN never makes a
// frame loud.
bool loudFrame(const std::vector<double>& values, std::size_t frame, const Layout& layout, int cut) {
    for (unsigned c = 0; c < layout.channels; ++c) {
        const double v = values[frame * layout.channels + c];
        if (std::isfinite(v) && std::fabs(v) * layout.toLevel16() > cut) return true;
    }
    return false;
}

// One part: from the earliest loud frame to one frame past the latest.
std::vector<double> trimmed(const std::vector<double>& values, const Layout& layout, int cut) {
    const std::size_t frames = values.size() / layout.channels;
    std::optional<std::size_t> first;
    std::optional<std::size_t> last;
    for (std::size_t f = 0; f < frames; ++f) {
        if (!loudFrame(values, f, layout, cut)) continue;
        if (!first) first = f;
        last = f;
    }
    std::size_t begin = first.value_or(0);
    // The end is exclusive, so adding 2 keeps one frame behind the last loud one: a last loud
    // frame 2249 gives end 2251. The minimum covers a loud final frame. Without any loud frame the
    // first frame alone remains, so the values must hold at least one.
    std::size_t end = last ? std::min(*last + 2, frames) : 1;
    return {values.begin() + static_cast<std::ptrdiff_t>(begin * layout.channels),
            values.begin() + static_cast<std::ptrdiff_t>(end * layout.channels)};
}

// ---- The output file, read by this file's own chunk walk ----

struct WrittenWav {
    // Stays false when the file is too short or its chunks end without a data chunk, which callers
    // must check before they use the audio.
    bool found = false;
    Bytes fmt;
    std::optional<std::uint32_t> factFrames;
    Bytes audio;
    // The file offset just behind the audio bytes, before any pad byte; expectWritten() compares
    // it with the file size.
    std::size_t audioEnd = 0;
};

// Starts behind the 12 bytes of the RIFF header, whose contents are not checked here. The walk
// stops at the data chunk, so a fact chunk counts only when it stands before the audio.
WrittenWav walk(const Bytes& file) {
    WrittenWav wav;
    if (file.size() < 12) return wav;
    std::size_t at = 12;
    while (at + 8 <= file.size()) {
        const std::string id(file.begin() + static_cast<std::ptrdiff_t>(at),
                             file.begin() + static_cast<std::ptrdiff_t>(at + 4));
        const std::uint32_t size = le32At(file, at + 4);
        const auto body = file.begin() + static_cast<std::ptrdiff_t>(at + 8);
        // A chunk may claim more bytes than the file has; taking the smaller number keeps the
        // copies below within the buffer.
        const std::size_t take = std::min<std::size_t>(size, file.size() - at - 8);
        if (id == "fmt ") wav.fmt.assign(body, body + static_cast<std::ptrdiff_t>(take));
        if (id == "fact" && size >= 4) wav.factFrames = le32At(file, at + 8);
        if (id == "data") {
            wav.audio.assign(body, body + static_cast<std::ptrdiff_t>(take));
            wav.audioEnd = at + 8 + take;
            wav.found = true;
            return wav;
        }
        // RIFF chunks start on even offsets, so an odd size is followed by a pad byte that the
        // size does not count.
        at += 8 + size + (size & 1);
    }
    return wav;
}

// Bytes compared, so a NaN that must stay in place compares too.
void expectWritten(const std::string& path, const Layout& layout, const std::vector<double>& expected) {
    const Bytes file = readFile(path);
    const WrittenWav wav = walk(file);
    ASSERT_TRUE(wav.found) << "no data chunk in " << path;
    EXPECT_EQ(wav.audio, encode(expected, layout));
    // The pad byte matters for audio of odd length, such as 8-bit mono trimmed to an odd number of
    // frames.
    EXPECT_EQ(file.size(), wav.audioEnd + (wav.audio.size() & 1)) << "the audio, then its pad byte, ends the file";
    EXPECT_EQ(le32At(file, 4), file.size() - 8) << "the RIFF size counts every byte after its field";
    if (layout.isFloat) {
        // The fact chunk counts frames, not single samples, hence the division by the channels. A
        // missing chunk leaves the optional empty and fails the comparison too.
        EXPECT_EQ(wav.factFrames, expected.size() / layout.channels);
    }
    // The byte checks above do not need libsndfile, so they still hold where it is not available;
    // the read-back below is a second opinion from an independent reader.
    if (!sndfileAvailable()) return;
    const SoundReadBack back = readBackAny(path);
    ASSERT_TRUE(back.opened) << back.why;
    EXPECT_EQ(back.encoding, layout.encoding());
    EXPECT_EQ(back.channels, static_cast<int>(layout.channels));
    EXPECT_EQ(back.rate, 48000);
    EXPECT_EQ(back.frames, static_cast<std::int64_t>(expected.size() / layout.channels));
    if (!layout.isFloat) {
        std::vector<double> ints(back.ints.begin(), back.ints.end());
        EXPECT_EQ(ints, expected);
    }
}

// The tool run on the values written in the layout.
struct FormatRun : ScratchRun {
    using ScratchRun::run;
    // Writes the input file anew and passes on to the inherited run. Without the using declaration
    // above, this overload would hide those of ScratchRun and the call with the options alone
    // would not compile.
    ToolRun run(const Layout& layout, const std::vector<double>& values,
                const std::vector<std::string>& options) const {
        writeInput(formatWav(layout.fmt(), encode(values, layout)));
        return run(options);
    }
};

// Built once, on the first call, and shared by the tests: six sample formats at three channel
// counts, then two extensible ones, 20 layouts in all.
const std::vector<Layout>& everyLayout() {
    static const std::vector<Layout> layouts = [] {
        std::vector<Layout> all;
        for (const unsigned channels : {1U, 2U, 6U}) {
            for (const unsigned bits : {8U, 16U, 24U, 32U}) all.push_back(pcm(bits, channels));
            for (const unsigned bits : {32U, 64U}) all.push_back(real(bits, channels));
        }
        Layout surround = pcm(24, 6);
        surround.tag = 0xFFFE;
        surround.mask = 0x60F;
        // Twenty valid bits in a 24-bit container. The test values still use all 24 bits, so the
        // tool is expected to process the container's full width and not to mask the low bits.
        surround.validBits = 20;
        all.push_back(surround);
        Layout floatSurround = real(32, 6);
        floatSurround.tag = 0xFFFE;
        all.push_back(floatSurround);
        return all;
    }();
    return layouts;
}

constexpr std::size_t testFrames = 3000;

TEST(FormatEndToEnd, CopyKeepsEveryByte) {
    for (const Layout& layout : everyLayout()) {
        SCOPED_TRACE(layout.name());
        FormatRun files;
        const std::vector<double> values = recording(layout, testFrames);
        const ToolRun run = files.run(layout, values, {"-df"});
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        expectWritten(files.out, layout, values);
    }
}

TEST(FormatEndToEnd, SwapExchangesLeftAndRightPairs) {
    for (const Layout& layout : everyLayout()) {
        SCOPED_TRACE(layout.name());
        FormatRun files;
        const std::vector<double> values = recording(layout, testFrames);
        const ToolRun run = files.run(layout, values, {"-sw"});
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        const bool warned =
            run.stderrText.find("Warning! No left/right channel pair to swap, channels left as they are!\n") !=
            std::string::npos;
        // The warning must appear for mono and be absent for the other layouts. It is no error:
        // the exit code stays 0 and the audio is written unchanged.
        EXPECT_EQ(warned, layout.channels == 1);
        expectWritten(files.out, layout, swappedPairs(values, layout));
    }
}

TEST(FormatEndToEnd, FixedGainsInTenthsOfADecibel) {
    for (const Layout& layout : everyLayout()) {
        SCOPED_TRACE(layout.name());
        const std::vector<double> values = recording(layout, testFrames);
        {
            FormatRun files;
            const ToolRun run = files.run(layout, values, {"-ndb", "30"});
            EXPECT_EQ(run.exitCode, 0) << run.stderrText;
            std::vector<double> expected;
            for (const double v : values) {
                expected.push_back(truncatedGain(v, layout, static_cast<double>(gainOfTenthsDb(30))));
            }
            expectWritten(files.out, layout, expected);
        }
        {
            FormatRun files;
            const ToolRun run = files.run(layout, values, {"-ndb", "60", "-nri"});
            EXPECT_EQ(run.exitCode, 0) << run.stderrText;
            // The fixed gain is cut down to 12 fraction bits, not rounded: 1.99526 times 4096 is
            // 8172.6 and becomes 8172.
            const auto gain = static_cast<std::uint64_t>(static_cast<double>(gainOfTenthsDb(60)) * 4096.0);
            std::vector<double> expected;
            for (const double v : values) expected.push_back(flooredFixedGain(v, layout, gain));
            expectWritten(files.out, layout, expected);
        }
    }
}

TEST(FormatEndToEnd, NormalizeLiftsTheReferenceToFullScale) {
    for (const Layout& layout : everyLayout()) {
        SCOPED_TRACE(layout.name());
        const std::vector<double> values = recording(layout, testFrames);
        // Both runs below start from the same reference but reach different gains, 32768/32768 of
        // full scale for -nr and 32678/32768 for -nri, and round their samples differently.
        const double reference = referenceOf(values, layout);
        {
            FormatRun files;
            const ToolRun run = files.run(layout, values, {"-nr"});
            EXPECT_EQ(run.exitCode, 0) << run.stderrText;
            const double gain = static_cast<double>(floatGainForReference(reference, layout));
            std::vector<double> expected;
            for (const double v : values) expected.push_back(truncatedGain(v, layout, gain));
            expectWritten(files.out, layout, expected);
        }
        {
            FormatRun files;
            const ToolRun run = files.run(layout, values, {"-nri"});
            EXPECT_EQ(run.exitCode, 0) << run.stderrText;
            const std::uint64_t gain = fixedGainForReference(reference, layout);
            std::vector<double> expected;
            for (const double v : values) expected.push_back(flooredFixedGain(v, layout, gain));
            expectWritten(files.out, layout, expected);
        }
    }
}

TEST(FormatEndToEnd, TrimCutsQuietEndsInSixteenBitUnits) {
    for (const Layout& layout : everyLayout()) {
        SCOPED_TRACE(layout.name());
        FormatRun files;
        const std::vector<double> values = recording(layout, testFrames);
        const ToolRun run = files.run(layout, values, {"-ctl", "30"});
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        const std::vector<double> expected = trimmed(values, layout, 30);
        // Guards against a test that passes without trimming anything: the recording's quiet ends
        // reach at most 25 units, below the cut of 30, so frames must go.
        EXPECT_LT(expected.size(), values.size());
        expectWritten(files.out, layout, expected);
    }
}

// Every step at once, on a 24-bit and a float file: normalized, then
// trimmed by the level after the gain, then swapped.
TEST(FormatEndToEnd, NormalizeTrimAndSwapTogether) {
    Layout surround = pcm(24, 6);
    surround.tag = 0xFFFE;
    surround.mask = 0x3F;
    for (const Layout& layout : {pcm(24, 2), real(32, 2), surround, real(64, 1)}) {
        SCOPED_TRACE(layout.name());
        FormatRun files;
        const std::vector<double> values = recording(layout, testFrames);
        const ToolRun run = files.run(layout, values, {"-nr", "-ctl", "100", "-sw"});
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        const double gain = static_cast<double>(floatGainForReference(referenceOf(values, layout), layout));
        std::vector<double> gained;
        for (const double v : values) gained.push_back(truncatedGain(v, layout, gain));
        // The order is part of what is tested. The gain here is a little over 2, so an input level
        // of 60 units ends above the cut of 100 and keeps its frame; trimming before the gain
        // would cut it.
        const std::vector<double> expected = swappedPairs(trimmed(gained, layout, 100), layout);
        expectWritten(files.out, layout, expected);
    }
}

// Parts hold whole frames: a 24-bit stereo part of -bs 100 is 16 frames
// (96 bytes), one of 6 channels at -bs 4 a single 18-byte frame.
TEST(FormatEndToEnd, PartsHoldWholeFrames) {
    for (const auto& [layout, bufferSize, partBytes] :
         {std::tuple{pcm(24, 2), "100", 96U}, std::tuple{pcm(24, 6), "4", 18U}, std::tuple{real(64, 6), "50", 48U},
          std::tuple{pcm(8, 1), "5", 5U}}) {
        SCOPED_TRACE(layout.name());
        FormatRun files;
        const std::vector<double> values = recording(layout, 200);
        const ToolRun run = files.run(layout, values, {"-sw", "-ctl", "30", "-bs", bufferSize});
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        const std::size_t bytes = values.size() * layout.bytesPerSample();
        // Rounded up, because a shorter last part counts as well: 200 frames of 24-bit stereo are
        // 1200 bytes, which makes 12 full parts of 96 bytes and one of 48, so the output must show
        // "part 13/13".
        const std::size_t parts = (bytes + partBytes - 1) / partBytes;
        EXPECT_NE(run.stderrText.find("part " + std::to_string(parts) + "/" + std::to_string(parts)), std::string::npos)
            << run.stderrText.substr(run.stderrText.size() - std::min<std::size_t>(200, run.stderrText.size()));
        // The trim finds the ends of the whole audio across the parts: from
        // the first loud frame to the quiet frame behind the last one.
        const std::size_t frames = values.size() / layout.channels;
        std::optional<std::size_t> earliest;
        std::size_t latest = 0;
        for (std::size_t f = 0; f < frames; ++f) {
            if (!loudFrame(values, f, layout, 30)) continue;
            if (!earliest) earliest = f;
            latest = f;
        }
        // The lines below dereference the optional, so a recording without a loud frame has to
        // stop the test here.
        ASSERT_TRUE(earliest);
        const std::size_t stop = std::min(latest + 2, frames);
        const std::vector<double> kept(values.begin() + static_cast<std::ptrdiff_t>(*earliest * layout.channels),
                                       values.begin() + static_cast<std::ptrdiff_t>(stop * layout.channels));
        expectWritten(files.out, layout, swappedPairs(kept, layout));
    }
    FormatRun files;
    // The same layout runs with a buffer size of 4 above, so this pins the lower limit: 3 is
    // refused with exit code 3 before an output file exists.
    const ToolRun tooSmall = files.run(pcm(24, 6), recording(pcm(24, 6), 50), {"-sw", "-bs", "3"});
    EXPECT_EQ(tooSmall.exitCode, 3);
    EXPECT_FALSE(fileExists(files.out));
}

TEST(FormatEndToEnd, APartialLastFrameIsNeitherProcessedNorWritten) {
    const Layout layout = pcm(24, 2);
    const std::vector<double> values = recording(layout, 400);
    Bytes audio = encode(values, layout);
    audio.insert(audio.end(), {0x11, 0x22, 0x33, 0x44});  // 4 of a frame's 6 bytes
    const ScratchRun files(formatWav(layout.fmt(), audio));
    const ToolRun run = files.run({"-ndb", "30"});
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    EXPECT_NE(run.stderrText.find("Warning! Partial frame of 4 bytes at the end of the audio, not written!\n"),
              std::string::npos)
        << run.stderrText;
    // The expected audio comes from the 400 whole frames alone. The four extra bytes must not
    // reach the output, and the sizes in its header must not count them.
    std::vector<double> expected;
    for (const double v : values) expected.push_back(truncatedGain(v, layout, static_cast<double>(gainOfTenthsDb(30))));
    expectWritten(files.out, layout, expected);
}

// Ten bytes are enough audio for the length test, but less than one frame
// of 24-bit 5.1: nothing to measure counts as silence, nothing is written.
TEST(FormatEndToEnd, AudioShorterThanOneFrame) {
    const Layout layout = pcm(24, 6);
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"-nr"}, std::vector<std::string>{"-nri", "-ctl", "5", "-sw"},
          std::vector<std::string>{"-df"}}) {
        // Twelve bytes against a frame of 18, so the entire audio is the partial frame named in
        // the warning.
        const ScratchRun files(formatWav(layout.fmt(), Bytes(12, 0x40)));
        const ToolRun run = files.run(options);
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        EXPECT_NE(run.stderrText.find("Warning! Partial frame of 12 bytes at the end of the audio, not written!\n"),
                  std::string::npos)
            << run.stderrText;
        // An output file is still expected, with the input's format and an empty data chunk;
        // expectWritten() checks its sizes as for any other run.
        expectWritten(files.out, layout, {});
    }
}

// The clip-limited reference with maxClips clips allowed, from the sorted
// levels.
double referenceOf(const std::vector<double>& values, const Layout& layout, std::size_t maxClips) {
    std::vector<double> levels;
    for (const double v : values) {
        // Zeros are left out along with NaN and infinities, so the count compared with maxClips
        // below covers sounding samples only.
        if (std::isfinite(v) && v != 0.0) levels.push_back(std::fabs(v));
    }
    std::sort(levels.begin(), levels.end(), std::greater<>());
    if (levels.size() <= maxClips) return layout.isFloat ? 1.0 / 32768.0 : 1.0;
    // The list runs from loud to quiet, so index maxClips passes over that many samples that may
    // clip. With 20 allowed the 21st loudest sets the reference; with 0 it is the peak, as in the
    // overload above.
    return std::min(levels[maxClips] + layout.referenceStep(), layout.fullScale());
}

// The analysis figures: the reference and the peak after the gain, in dB
// of the exact levels in 16-bit units.
std::string analysisFigures(const std::vector<double>& values, const Layout& layout, std::size_t maxClips) {
    double peak = 0.0;
    for (const double v : values) {
        if (std::isfinite(v)) peak = std::max(peak, std::fabs(v));
    }
    const double reference16 = referenceOf(values, layout, maxClips) * layout.toLevel16();
    const double peak16 = peak * layout.toLevel16();
    // Narrowed to float before printing, so that the last shown digit is rounded from a float
    // value.
    const auto decibels = [](double level16) {
        return static_cast<double>(static_cast<float>(20.0 * std::log10(level16 * (1.0 / 32768.0))));
    };
    char text[64];
    // A 16-bit peak of 16000 with no clips has reference 16001, which prints as -6.2dB, and a peak
    // after the gain of -0.0dB. When clips are allowed the second figure can rise above zero.
    std::snprintf(text, sizeof text, "(peek/maxclip: %+1.1fdB/%+1.1fdB) ", decibels(reference16),
                  decibels(peak16 * 32768.0 / reference16));
    return text;
}

// Levels given and shown are in 16-bit units on every format: the analysis
// figures, the -nsl limit and the -ctl threshold.
TEST(FormatEndToEnd, LevelsAreInSixteenBitUnitsOnEveryFormat) {
    Layout surround = real(64, 6);
    surround.tag = 0xFFFE;
    for (const Layout& layout : {pcm(8, 2), pcm(24, 2), pcm(32, 1), real(32, 2), surround}) {
        SCOPED_TRACE(layout.name());
        const std::vector<double> values = recording(layout, testFrames);
        for (const std::size_t maxClips : {0U, 20U}) {
            FormatRun files;
            const ToolRun run = files.run(layout, values, {"-ncl", std::to_string(maxClips), "-na"});
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_NE(run.stderrText.find(analysisFigures(values, layout, maxClips)), std::string::npos)
                << run.stderrText << " " << analysisFigures(values, layout, maxClips);
        }
        const double reference = referenceOf(values, layout, 0);
        const auto limit = static_cast<long>(std::floor(reference * layout.toLevel16()));
        // The two limits lie on either side of the reference. For a reference of 16001 units,
        // 16001 leaves the audio as it is and 16002 has it normalized.
        for (const long signLimit : {limit, limit + 1}) {
            FormatRun files;
            const ToolRun run = files.run(layout, values, {"-nsl", std::to_string(signLimit), "-nr", "-ctl", "35"});
            EXPECT_EQ(run.exitCode, 0) << run.stderrText;
            // At or above the limit the audio counts as loud enough.
            const bool normalized = reference * layout.toLevel16() < static_cast<double>(signLimit);
            const double gain = normalized ? static_cast<double>(floatGainForReference(reference, layout)) : 1.0;
            std::vector<double> gained;
            // Without normalizing, the value is taken as it is and not multiplied by 1.0, because
            // truncatedGain() would turn the NaN into 0.0 while the tool is expected to keep it.
            for (const double v : values) gained.push_back(normalized ? truncatedGain(v, layout, gain) : v);
            // The cut of 35 applies to the levels after the gain. Quiet samples of 25 units stay
            // below it untouched but reach about 51 once normalized, so the two limits can keep
            // different frames.
            expectWritten(files.out, layout, trimmed(gained, layout, 35));
        }
    }
}

TEST(FormatEndToEnd, UnsupportedFormatsAreRefusedWithNothingWritten) {
    struct Refused {
        std::string name;
        FmtBody fmt;
        std::string text;
    };
    // The first bytes of the subformat still say PCM and only the last byte of the GUID is
    // changed, so a reader that looked at the tag alone would accept this file.
    Bytes otherGuid = FmtBody{0xFFFE, 2, 44100, 16, 16, 3, 1}.bytes();
    otherGuid[39] = 0;
    const std::vector<Refused> cases = {
        {"Adpcm", {2, 2, 44100, 4, 0, 0, 0, 2048}, "tag 0x0002, subformat none, channels 2, bits 4"},
        {"MuLaw", {7, 1, 8000, 8}, "tag 0x0007, subformat none, channels 1, bits 8"},
        {"Pcm12", {1, 2, 44100, 12, 0, 0, 0, 4}, "tag 0x0001, subformat none, channels 2, bits 12"},
        {"Float16", {3, 2, 44100, 16}, "tag 0x0003, subformat none, channels 2, bits 16"},
        {"BlockAlign", {1, 2, 44100, 24, 0, 0, 0, 8}, "tag 0x0001, subformat none, channels 2, bits 24, block align 8"},
        {"NoChannels", {1, 0, 44100, 16, 0, 0, 0, 0}, "tag 0x0001, subformat none, channels 0, bits 16"},
        {"ExtensibleAlaw", {0xFFFE, 2, 44100, 8, 8, 3, 6}, "tag 0xFFFE, subformat 0x0006, channels 2, bits 8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::vector<std::string>& options :
             {std::vector<std::string>{"-df"}, std::vector<std::string>{"-nr"}, std::vector<std::string>{"-na"}}) {
            const ScratchRun files(WavBytes().riff().chunkWith("fmt ", c.fmt.bytes()).data(Bytes(4000, 0x21)).bytes());
            const ToolRun run = files.run(options);
            EXPECT_EQ(run.exitCode, unsupportedExit);
            EXPECT_EQ(run.stderrText, "Unsupported wav format (" + c.text + ")!\n");
            EXPECT_FALSE(fileExists(files.out));
            // An output that is there already stays as it is.
            writeFile(files.out, Bytes{'k', 'e', 'e', 'p'});
            // The second run repeats the refusal with a file in the output's place, which shows
            // that the format is checked before the output is opened for writing.
            EXPECT_EQ(files.run(options).exitCode, unsupportedExit);
            EXPECT_EQ(files.output(), (Bytes{'k', 'e', 'e', 'p'}));
        }
    }
    // Tested apart from the table because the altered bytes cannot be given as FmtBody fields. The
    // message then shows the 16 subformat bytes in file order instead of a short tag.
    const ScratchRun files(WavBytes().riff().chunkWith("fmt ", otherGuid).data(Bytes(4000, 1)).bytes());
    const ToolRun run = files.run({"-df"});
    EXPECT_EQ(run.exitCode, unsupportedExit);
    EXPECT_EQ(run.stderrText, "Unsupported wav format (tag 0xFFFE, subformat 0100000000001000800000AA00389B00, "
                              "channels 2, bits 16)!\n");
}

}  // namespace
}  // namespace tambrelo::test
