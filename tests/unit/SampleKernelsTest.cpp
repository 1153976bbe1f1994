/*
 * Checks the loops that scale, swap, search and measure raw sample bytes. Each test encodes known
 * values, runs a kernel on the bytes and compares with a slow reference written here in plain
 * arithmetic, often on both the portable and the AVX2 path. The gain tests come first, then the
 * same gains at many lengths and alignments, then channel swaps, loud frames and level
 * measurement. Random values come from fixed seeds, so a failure can be repeated. Gains and swaps
 * work in place, so each run starts from a fresh copy of its input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "level/kernels/SampleKernels.h"
#include "support/SampleBytes.h"

namespace tambrelo {
namespace {

using test::Bytes;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

SampleFormat pcm(std::uint16_t bits, std::uint16_t channels, std::uint32_t mask = 0) {
    // A channel mask belongs to the extensible form of the WAV format chunk, so a non-zero mask
    // goes with the tag 0xFFFE. Without one the tag is 1, plain PCM.
    return {SampleEncoding::Pcm, bits, channels, 48000, bits, mask, static_cast<std::uint16_t>(mask != 0 ? 0xFFFE : 1)};
}
SampleFormat real(std::uint16_t bits, std::uint16_t channels) {
    // Tag 3 is the WAV tag for IEEE float samples. There is no mask parameter, so a test that
    // needs float data with a mask builds its format by hand.
    return {SampleEncoding::Float, bits, channels, 48000, bits, 0, 3};
}

std::string nameOf(const SampleFormat& f) {
    return std::string(f.isFloat() ? "float" : "pcm") + std::to_string(f.bits) + " x" + std::to_string(f.channels);
}

// Bounds of a signed integer of the given width, -128 and 127 for 8 bits. They are 64-bit so that
// the 32-bit bounds and the arithmetic around them can't overflow.
std::int64_t lowestOf(unsigned bits) { return -(std::int64_t{1} << (bits - 1)); }
std::int64_t highestOf(unsigned bits) { return (std::int64_t{1} << (bits - 1)) - 1; }

// Values that cover a container's range, its edges included.
std::vector<std::int64_t> edgeValues(unsigned bits, std::size_t count, std::uint32_t seed) {
    std::vector<std::int64_t> values = {0, 1, -1, 2, -2, 3, -3, highestOf(bits), lowestOf(bits), highestOf(bits) - 1,
                                        lowestOf(bits) + 1, highestOf(bits) / 3, lowestOf(bits) / 5};
    // The seed is a parameter so that formats get different values while each run of the test gets
    // the same ones.
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::int64_t> any(lowestOf(bits), highestOf(bits));
    while (values.size() < count) values.push_back(any(random));
    // Cuts the list when fewer than the 13 fixed edge values were asked for. One frame of 4
    // channels gets just 0, 1, -1 and 2.
    values.resize(count);
    return values;
}

// ---- Gain ----

// trunc(value x gain), computed from the gain's exact binary form: gain =
// mantissa x 2^exponent, so the product is an integer product and a shift.
// Exact where double is; used for containers up to 24 bits.
std::int64_t exactTruncatedProduct(std::int64_t value, float gain) {
    int exponent = 0;
    // frexp gives a fraction of at least 0.5 and below 1. A float has 24 significant bits, so
    // scaling by 2 to the 24th leaves a whole number and loses nothing. For a gain of 1.5 the
    // fraction is 0.75, the exponent 1, the mantissa 12582912 and the shift 23.
    const double fraction = std::frexp(static_cast<double>(gain), &exponent);
    const auto mantissa = static_cast<std::int64_t>(std::ldexp(fraction, 24));
    const int shift = 24 - exponent;
    // A 24-bit sample times a 24-bit mantissa stays within 47 bits plus the sign, so this can't
    // overflow.
    const std::int64_t product = value * mantissa;
    // The shift is done on the magnitude because shifting a negative number right rounds down, and
    // the gain has to truncate toward zero. With a gain of 1.5, a sample of 3 gives 37748736 >> 23
    // = 4, and -3 gives -4, not -5.
    const std::int64_t magnitude = product < 0 ? -product : product;
    // The shift must stay below 64, which holds for a gain of zero and for magnitudes down to 2 to
    // the -40th. The smallest gain listed in these tests, 1e-9, gives 53.
    const std::int64_t truncated = shift >= 0 ? magnitude >> shift : magnitude << -shift;
    return product < 0 ? -truncated : truncated;
}

std::int64_t clampTo(std::int64_t value, unsigned bits) { return std::clamp(value, lowestOf(bits), highestOf(bits)); }

TEST(SampleKernels, FloatGainOnIntegerDataTruncatesAndClamps) {
    // Around the edges of the 24-bit integer step: products below 1, a
    // gain just below 256 and one above.
    const std::vector<float> gains = {1.5F, 0.3F, static_cast<float>(std::pow(10.0, 30.0 / 200.0)), 2.1134891510009766F,
                                      -0.75F, 1000.0F, 1e-9F, 9.5367431640625e-07F, 255.99998F, 256.0F, -3.7F};
    for (const unsigned bits : {8U, 16U, 24U}) {
        for (const std::uint16_t channels : {std::uint16_t{1}, std::uint16_t{2}, std::uint16_t{6}}) {
            const SampleFormat format = pcm(static_cast<std::uint16_t>(bits), channels);
            for (const float gain : gains) {
                SCOPED_TRACE(nameOf(format) + " gain " + std::to_string(gain));
                // 222 values make whole frames for 1, 2 and 6 channels and are not a multiple of
                // 4, 8 or 16, so a vector loop also has a tail to finish.
                const std::vector<std::int64_t> values = edgeValues(bits, 6U * 37U, bits * 7U + channels);
                std::vector<std::int64_t> expected;
                for (const std::int64_t v : values) expected.push_back(clampTo(exactTruncatedProduct(v, gain), bits));
                for (const KernelPath path : {KernelPath::Portable, KernelPath::Avx2}) {
                    // Encoded anew for each path, since the gain overwrites the bytes.
                    Bytes bytes = test::intSamples(values, bits);
                    applyFloatGain(bytes, format, gain, path);
                    EXPECT_EQ(test::intValuesOf(bytes, bits), expected);
                }
            }
        }
    }
}

TEST(SampleKernels, FloatGainOn32BitDataIsTheDoubleProductTruncated) {
    const SampleFormat format = pcm(32, 2);
    const std::vector<std::int64_t> values = edgeValues(32, 400, 5);
    for (const float gain : {1.4125375747680664F, 0.1F, 3.0F}) {
        Bytes bytes = test::intSamples(values, 32);
        applyFloatGain(bytes, format, gain);
        std::vector<std::int64_t> expected;
        for (const std::int64_t v : values) {
            // A 32-bit sample times a 24-bit gain can need 56 bits, more than the 53 of a double.
            // The expected value is therefore the rounded double product, then truncated, and
            // exactTruncatedProduct would not match it.
            const double product = std::trunc(static_cast<double>(v) * static_cast<double>(gain));
            expected.push_back(product >= 2147483647.0 ? 2147483647 : product <= -2147483648.0 ? -2147483648LL
                                                                                               : static_cast<std::int64_t>(product));
        }
        EXPECT_EQ(test::intValuesOf(bytes, 32), expected);
    }
}

// Zero has to stay zero although infinity times zero is NaN, and each other sample goes to the end
// of the range on its own side: 1 becomes the highest value and -1 the lowest.
TEST(SampleKernels, FloatGainBeyondAnyProductClipsEverySampleButZero) {
    for (const unsigned bits : {8U, 24U, 32U}) {
        SCOPED_TRACE(bits);
        const std::vector<std::int64_t> values = {0, 1, -1, highestOf(bits), lowestOf(bits)};
        for (const float gain : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max()}) {
            Bytes bytes = test::intSamples(values, bits);
            applyFloatGain(bytes, pcm(static_cast<std::uint16_t>(bits), 1), gain);
            const std::vector<std::int64_t> expected = {0, highestOf(bits), lowestOf(bits), highestOf(bits),
                                                        lowestOf(bits)};
            EXPECT_EQ(test::intValuesOf(bytes, bits), expected);
        }
        Bytes bytes = test::intSamples(values, bits);
        // A NaN gain has no sensible product for any sample; the rule tested here is that all of
        // them become 0.
        applyFloatGain(bytes, pcm(static_cast<std::uint16_t>(bits), 1), std::numeric_limits<float>::quiet_NaN());
        EXPECT_EQ(test::intValuesOf(bytes, bits), std::vector<std::int64_t>(values.size(), 0));
    }
}

TEST(SampleKernels, FloatGainOnFloatDataRoundsToTheFileTypeWithoutClamp) {
    // Products that overflow the float type and ones that fall below its
    // normal range.
    const std::vector<double> values = {0.0, 0.5, -0.5, 1.0, -1.0, 0.999, 1e-30, 1e-38, -3e-39, 3.0, 0.1234567890123,
                                        nan, inf, -inf};
    for (const std::uint16_t bits : {std::uint16_t{32}, std::uint16_t{64}}) {
        for (const float gain : {1.7F, 0.3F, 1e30F}) {
            SCOPED_TRACE(std::to_string(bits) + " bits gain " + std::to_string(gain));
            Bytes bytes = test::floatSamples(values, bits);
            // The expected values start from what the bytes hold, not from the literals: 0.999
            // stored as a 32-bit float is already a slightly different number.
            const std::vector<double> stored = test::floatValuesOf(bytes, bits);
            applyFloatGain(bytes, real(bits, 2), gain);
            std::vector<double> expected;
            for (const double x : stored) {
                // NaN and infinite samples come out as 0. The product is formed in double for both
                // widths and rounded to float once, for 32-bit files only.
                const double product = std::isfinite(x) ? x * static_cast<double>(gain) : 0.0;
                expected.push_back(bits == 32 ? static_cast<double>(static_cast<float>(product)) : product);
            }
            EXPECT_EQ(test::floatValuesOf(bytes, bits), expected);
        }
    }
}

// floor(value x gain / 4096), with a division that rounds toward minus
// infinity written out.
std::int64_t flooredFixedProduct(std::int64_t value, std::uint64_t gain, unsigned bits) {
    // The product can reach 2 to the 95th, a 32-bit sample times a 64-bit gain, so 64 bits are not
    // enough. The keyword in front keeps pedantic builds from warning about the 128-bit type.
    __extension__ typedef __int128 Wide;
    const Wide product = static_cast<Wide>(value) * static_cast<Wide>(gain);
    Wide quotient = product / 4096;
    // Integer division drops the fraction toward zero, so a negative result with a remainder has
    // to go one lower. For -1 and a gain of 6144 the quotient is -1 with remainder -2048, and the
    // floor of -1.5 is -2.
    if (product % 4096 != 0 && product < 0) quotient -= 1;
    // The limits are compared while the quotient is still 128 bits wide; narrowing it first could
    // wrap a huge product into the valid range.
    if (quotient > highestOf(bits)) return highestOf(bits);
    if (quotient < lowestOf(bits)) return lowestOf(bits);
    return static_cast<std::int64_t>(quotient);
}

TEST(SampleKernels, FixedGainShiftsTowardMinusInfinityAndClamps) {
    // The gain counts in units of 1/4096, so 4096 leaves samples as they are and 6144 is 1.5. The
    // list runs on to 48-bit gains, where a product no longer fits in 64 bits for wide samples.
    const std::vector<std::uint64_t> gains = {6144, 4096, 1000, 8656, 133849088, std::uint64_t{1} << 33,
                                              (std::uint64_t{1} << 43) + 12345, 0xFFFFFFFFFFFFULL};
    for (const unsigned bits : {8U, 16U, 24U, 32U}) {
        for (const std::uint16_t channels : {std::uint16_t{1}, std::uint16_t{3}}) {
            const SampleFormat format = pcm(static_cast<std::uint16_t>(bits), channels);
            for (const std::uint64_t gain : gains) {
                SCOPED_TRACE(nameOf(format) + " gain " + std::to_string(gain));
                const std::vector<std::int64_t> values = edgeValues(bits, 3U * 50U, bits + channels);
                std::vector<std::int64_t> expected;
                for (const std::int64_t v : values) expected.push_back(flooredFixedProduct(v, gain, bits));
                for (const KernelPath path : {KernelPath::Portable, KernelPath::Avx2}) {
                    Bytes bytes = test::intSamples(values, bits);
                    applyFixedGain(bytes, format, gain, path);
                    EXPECT_EQ(test::intValuesOf(bytes, bits), expected);
                }
            }
        }
    }
}

TEST(SampleKernels, FixedGainOnFloatDataIsTheRatioInDouble) {
    const std::vector<double> values = {0.25, -0.5, 0.1, nan, -inf};
    Bytes bytes = test::floatSamples(values, 32);
    const std::vector<double> stored = test::floatValuesOf(bytes, 32);
    applyFixedGain(bytes, real(32, 1), 8169);
    std::vector<double> expected;
    for (const double x : stored) {
        // 8169 / 4096 is about 1.994. The ratio is applied in double and the result rounded to
        // float at the end, and NaN and infinity become 0 as with the float gain.
        expected.push_back(std::isfinite(x) ? static_cast<double>(static_cast<float>(x * 8169.0 / 4096.0)) : 0.0);
    }
    EXPECT_EQ(test::floatValuesOf(bytes, 32), expected);
}

// The ratio in double on either side of the gains whose ratio a float
// holds exactly, on products that overflow the float type, fall below its
// normal range or are signed zeros, at lengths around the vector widths.
TEST(SampleKernels, FixedGainOnFloatDataIsTheRatioInDoubleForEveryGain) {
    const std::vector<double> edges = {0.0, -0.0, 0.25, -0.5, 1.0, -1.0, 0.1, 1e-40, -3e-39, 1e-45, 3e38, -3.4e38,
                                       1e30, nan, inf, -inf};
    std::mt19937 random(32);
    std::vector<double> values = edges;
    while (values.size() < 67) values.push_back(std::uniform_real_distribution<double>(-2.0, 2.0)(random));
    for (const std::uint16_t bits : {std::uint16_t{32}, std::uint16_t{64}}) {
        // A float holds whole numbers exactly up to 2 to the 24th, so the gains just below, at and
        // just above it show whether a shortcut through float is taken only where it changes
        // nothing.
        for (const std::uint64_t gain : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{4096}, std::uint64_t{8169},
                                         (std::uint64_t{1} << 24) - 1, std::uint64_t{1} << 24,
                                         (std::uint64_t{1} << 24) + 1, (std::uint64_t{1} << 40) + 3, ~std::uint64_t{0}}) {
            // Empty input, a single sample, lengths that are a multiple of a vector and lengths
            // one past it. The full 67 leave a remainder too.
            for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{16},
                                            std::size_t{17}, std::size_t{33}, values.size()}) {
                SCOPED_TRACE(std::to_string(bits) + " bits gain " + std::to_string(gain) + ", " +
                             std::to_string(count) + " samples");
                const std::vector<double> part(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count));
                const Bytes bytes = test::floatSamples(part, bits);
                std::vector<double> expected;
                for (const double x : test::floatValuesOf(bytes, bits)) {
                    // Dividing by 4096 is exact in double because it is a power of two, so the
                    // only roundings are those of a large gain to double and of the product.
                    const double product = std::isfinite(x) ? x * (static_cast<double>(gain) / 4096.0) : 0.0;
                    expected.push_back(bits == 32 ? static_cast<double>(static_cast<float>(product)) : product);
                }
                for (const KernelPath path : {KernelPath::Portable, KernelPath::Avx2}) {
                    Bytes work = bytes;
                    applyFixedGain(work, real(bits, 1), gain, path);
                    const std::vector<double> got = test::floatValuesOf(work, bits);
                    // Has to stop the test on a mismatch, because the loop below indexes both
                    // lists by the length of one.
                    ASSERT_EQ(got.size(), expected.size());
                    for (std::size_t i = 0; i < got.size(); ++i) {
                        // Bit for bit, so that the sign of a zero counts.
                        EXPECT_EQ(std::signbit(got[i]), std::signbit(expected[i])) << i;
                        // This comparison alone would treat 0.0 and -0.0 as equal, hence the
                        // separate check of the sign.
                        EXPECT_EQ(got[i], expected[i]) << i;
                    }
                }
            }
        }
    }
}

TEST(SampleKernels, GainLeavesAPartialLastFrameAlone) {
    const std::vector<std::int64_t> values = {100, -100, 100, -100, 100, 7, 7};  // 2 frames of 3, then 1 sample
    Bytes bytes = test::intSamples(values, 24);
    applyFloatGain(bytes, pcm(24, 3), 2.0F);
    // The first 7 is the third sample of the second frame and is doubled; the second 7 starts a
    // frame that never completes and stays.
    EXPECT_EQ(test::intValuesOf(bytes, 24), (std::vector<std::int64_t>{200, -200, 200, -200, 200, 14, 7}));
    Bytes pairs = test::intSamples({100, -100, 100}, 16);  // mono 16-bit: pairs plus one sample
    // In mono each sample is a whole frame, so the odd one left over after the pairs must be
    // scaled too: 100 x 6144 / 4096 = 150.
    applyFixedGain(pairs, pcm(16, 1), 6144);
    EXPECT_EQ(test::intValuesOf(pairs, 16), (std::vector<std::int64_t>{150, -150, 150}));
}

// ---- Gain at every length and alignment ----

// One gain as a call and the value each sample should then hold.
struct GainUnderTest {
    std::string name;
    // Works in place on the span it is given, so a test can hand over the middle of a larger
    // buffer and see whether anything outside it changes.
    std::function<void(std::span<std::uint8_t>, const SampleFormat&, KernelPath)> apply;
    // Gives the result for one sample from its value alone. Neighbours, position and alignment
    // must not matter, which is what the layout tests rely on.
    std::function<std::int64_t(std::int64_t)> expected;
};

// The gain on the values as bits-bit samples of the format, on both paths,
// against its exact result for each.
void expectExactOnBothPaths(const GainUnderTest& gain, const std::vector<std::int64_t>& values, unsigned bits,
                            const SampleFormat& format, const std::string& trace) {
    // The reference is worked out once, outside the loop, so both paths are held to the same list
    // and thereby to each other.
    std::vector<std::int64_t> expected;
    for (const std::int64_t v : values) expected.push_back(gain.expected(v));
    for (const KernelPath path : {KernelPath::Portable, KernelPath::Avx2}) {
        Bytes bytes = test::intSamples(values, bits);
        gain.apply(bytes, format, path);
        EXPECT_EQ(test::intValuesOf(bytes, bits), expected) << gain.name << trace;
    }
}

// Up to 24 bits the product in double is exact; for 32 bits it is
// rounded first, as the gain is documented to do.
GainUnderTest floatGainOf(float gain, unsigned bits) {
    // The functions capture the gain and width by value because the returned object outlives this
    // call's parameters.
    return {"float gain " + std::to_string(gain),
            [gain](std::span<std::uint8_t> part, const SampleFormat& format, KernelPath path) {
                applyFloatGain(part, format, gain, path);
            },
            [gain, bits](std::int64_t v) {
                if (bits <= 24) return clampTo(exactTruncatedProduct(v, gain), bits);
                const double product = std::trunc(static_cast<double>(v) * static_cast<double>(gain));
                // The limits come before the conversion to an integer: with a gain such as 3e38
                // the product is far outside 64 bits, and converting it would be undefined.
                if (product >= static_cast<double>(highestOf(bits))) return highestOf(bits);
                if (product <= static_cast<double>(lowestOf(bits))) return lowestOf(bits);
                return static_cast<std::int64_t>(product);
            }};
}

GainUnderTest fixedGainOf(std::uint64_t gain, unsigned bits) {
    return {"fixed gain " + std::to_string(gain),
            [gain](std::span<std::uint8_t> part, const SampleFormat& format, KernelPath path) {
                applyFixedGain(part, format, gain, path);
            },
            [gain, bits](std::int64_t v) { return flooredFixedProduct(v, gain, bits); }};
}

// Gains on either side of every route the kernels take: 0, products that
// all stay below 1, products that clip, the largest gains of the lane
// arithmetic and the first ones past it, negative ones.
std::vector<GainUnderTest> gainsAtTheEdges(unsigned bits) {
    std::vector<GainUnderTest> gains;
    // For 8-bit data the largest magnitude is 128. Times 0.0078125 that is exactly 1, so one value
    // still gives a non-zero result, while times 0.0059 it is 0.755 and each sample truncates to
    // 0.
    for (const float gain : {0.0F, -0.0F, 1.0F, 1.5F, 0.3F, 2.1134891510009766F, 1.0000001F, 0.99999994F, 2.0F,
                             37.25F, 255.99998F, 256.0F, 1000.0F, -3.7F, -1.0F, 1e-9F, 9.5367431640625e-07F,
                             // Where 8-bit products just reach 1 and where they stop doing so.
                             0.0059F, 0.0078125F, 0.003F, -0.0059F}) {
        gains.push_back(floatGainOf(gain, bits));
    }
    // 4095, 4096 and 4097 lie around a gain of exactly 1. The pairs around 2 to the 32nd and the
    // 35th test where a product or a gain outgrows a narrower lane, and the last entry is the
    // largest gain the type can hold.
    for (const std::uint64_t gain :
         {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{63}, std::uint64_t{4095}, std::uint64_t{4096},
          std::uint64_t{4097}, std::uint64_t{6144}, std::uint64_t{8656}, std::uint64_t{40960}, std::uint64_t{1} << 20,
          (std::uint64_t{1} << 24) + 4095, (std::uint64_t{1} << 32) - 1, std::uint64_t{1} << 32,
          (std::uint64_t{1} << 35) - 1, std::uint64_t{1} << 35, (std::uint64_t{1} << 35) + 1, std::uint64_t{1} << 50,
          ~std::uint64_t{0}}) {
        gains.push_back(fixedGainOf(gain, bits));
    }
    return gains;
}

// The gain on parts of every length up to several vectors at every
// alignment, with bytes before the part and a partial frame and more bytes
// after it that must stay as they were. The values cycle through the edges
// of the range and random ones, so each edge meets every lane.
void expectGainOnEveryLayout(unsigned bits, std::uint16_t channels, const GainUnderTest& gain) {
    const SampleFormat format = pcm(static_cast<std::uint16_t>(bits), channels);
    const std::size_t size = bits / 8;
    // 61 is prime, so stepping through the pool by 7 below reaches each entry before one repeats.
    // The frame count and alignment shift the start, which brings an edge value to different
    // places in a vector.
    const std::vector<std::int64_t> pool = edgeValues(bits, 61, bits + channels);
    std::mt19937 random(channels);
    for (std::size_t frames = 0; frames * channels <= 80; ++frames) {
        const std::size_t samples = frames * channels;
        // The start of the vector's storage may have any alignment, but 32 offsets in a row cover
        // every position within 32 bytes whatever it is.
        for (std::size_t align = 0; align < 32; ++align) {
            std::vector<std::int64_t> values(samples);
            for (std::size_t j = 0; j < samples; ++j) values[j] = pool[(7 * j + frames + align) % pool.size()];
            // Less than one frame by the remainder, so these bytes can never form a frame that
            // ought to be scaled. For mono 8-bit data it is 0 throughout.
            const std::size_t partial = (frames + align) % format.blockAlign();
            Bytes buffer(align + samples * size + partial + 8);
            // Random filling makes a stray write visible: a guard area of zeros could hide a
            // kernel that writes zeros.
            for (auto& byte : buffer) byte = static_cast<std::uint8_t>(random());
            const Bytes stored = test::intSamples(values, bits);
            std::copy(stored.begin(), stored.end(), buffer.begin() + static_cast<std::ptrdiff_t>(align));
            std::vector<std::int64_t> results;
            for (const std::int64_t v : values) results.push_back(gain.expected(v));
            // Starts as a copy of the buffer, and only the scaled samples are replaced. One
            // comparison then covers the samples, the bytes before them, the partial frame and the
            // 8 bytes after it.
            Bytes expected = buffer;
            const Bytes scaled = test::intSamples(results, bits);
            std::copy(scaled.begin(), scaled.end(), expected.begin() + static_cast<std::ptrdiff_t>(align));
            for (const KernelPath path : {KernelPath::Portable, KernelPath::Avx2}) {
                Bytes work = buffer;
                // The partial frame is inside the span handed over, since leaving it alone is the
                // kernel's duty; the 8 bytes after it are outside.
                gain.apply(std::span(work).subspan(align, samples * size + partial), format, path);
                if (work != expected) {
                    const auto where = std::mismatch(work.begin(), work.end(), expected.begin());
                    ADD_FAILURE() << nameOf(format) << " " << gain.name << ": " << frames << " frames at offset "
                                  << align << (path == KernelPath::Avx2 ? " (avx2)" : " (portable)")
                                  << ": bytes differ from " << (where.first - work.begin());
                    // Stops at the first difference. A faulty kernel would otherwise report nearly
                    // every one of thousands of layouts.
                    return;
                }
            }
        }
    }
}

// Runs the listed gains over frames of 3, 6 and 18 bytes. None of these divides a 16- or 32-byte
// vector, so samples straddle the vector boundaries.
TEST(SampleKernels, Gain24MatchesTheExactStepAtEveryLengthAndAlignment) {
    for (const GainUnderTest& gain : gainsAtTheEdges(24)) {
        for (const std::uint16_t channels : {std::uint16_t{1}, std::uint16_t{2}, std::uint16_t{6}}) {
            expectGainOnEveryLayout(24, channels, gain);
        }
    }
}

TEST(SampleKernels, Gain32MatchesTheDoubleStepAtEveryLengthAndAlignment) {
    // From 2 to the 32nd on, even a sample of 1 or -1 clips in 32 bits, and 0 stays 0. The larger
    // gains added here must therefore give the same bytes as 2 to the 32nd would.
    std::vector<GainUnderTest> gains = gainsAtTheEdges(32);
    // Past the largest gain that changes anything, which is then taken as
    // 2^32.
    for (const float gain : {4294967296.0F, 1e12F, -1e12F, 3e38F}) gains.push_back(floatGainOf(gain, 32));
    for (const GainUnderTest& gain : gains) {
        for (const std::uint16_t channels : {std::uint16_t{1}, std::uint16_t{2}, std::uint16_t{6}}) {
            expectGainOnEveryLayout(32, channels, gain);
        }
    }
}

TEST(SampleKernels, Gain8MatchesTheExactStepAtEveryLengthAndAlignment) {
    for (const GainUnderTest& gain : gainsAtTheEdges(8)) {
        for (const std::uint16_t channels : {std::uint16_t{1}, std::uint16_t{2}, std::uint16_t{3}}) {
            expectGainOnEveryLayout(8, channels, gain);
        }
    }
}

// Every 8-bit value through each gain at once, so that the whole table a
// call builds is looked at.
TEST(SampleKernels, Gain8MapsEveryValueExactly) {
    std::vector<std::int64_t> values;
    for (std::int64_t v = -128; v <= 127; ++v) values.push_back(v);
    std::mt19937 random(8);
    // The order is mixed so that a kernel can't pass by relying on neighbouring bytes that rise by
    // one.
    std::shuffle(values.begin(), values.end(), random);
    std::vector<GainUnderTest> gains = gainsAtTheEdges(8);
    for (int i = 0; i < 20; ++i) {
        // The random gains reach from strongly clipping to nearly silent: up to 300 for the float
        // gain, and up to 2 to the 21st, a factor of 512, for the fixed one.
        gains.push_back(floatGainOf(std::uniform_real_distribution<float>(-4.0F, 300.0F)(random), 8));
        gains.push_back(fixedGainOf(std::uniform_int_distribution<std::uint64_t>(0, 1U << 21)(random), 8));
    }
    // The 256 values form 64 whole frames of 4 channels, so none is left as a partial frame, which
    // would stay unscaled and fail.
    for (const GainUnderTest& gain : gains) expectExactOnBothPaths(gain, values, 8, pcm(8, 4), "");
}

// Long random parts, with the random gains a normalizing run could make.
TEST(SampleKernels, Gain24MatchesTheExactStepOnRandomParts) {
    std::mt19937 random(24);
    std::uniform_int_distribution<std::int64_t> any(lowestOf(24), highestOf(24));
    for (int round = 0; round < 30; ++round) {
        // Doubling the drawn number keeps the count even, which makes whole stereo frames: 1000 to
        // 5000 samples.
        std::vector<std::int64_t> values(2 * std::uniform_int_distribution<std::size_t>(500, 2500)(random));
        for (auto& v : values) v = any(random);
        // A braced list is evaluated from left to right, so the four gains are drawn in a fixed
        // order from the seeded generator. 40000 is a fixed gain of about 9.8, and 2 to the 36th
        // one of 2 to the 24th.
        const std::vector<GainUnderTest> gains = {
            floatGainOf(std::uniform_real_distribution<float>(0.0F, 8.0F)(random), 24),
            floatGainOf(std::uniform_real_distribution<float>(-256.0F, 256.0F)(random), 24),
            fixedGainOf(std::uniform_int_distribution<std::uint64_t>(0, 40000)(random), 24),
            fixedGainOf(std::uniform_int_distribution<std::uint64_t>(0, std::uint64_t{1} << 36)(random), 24)};
        for (const GainUnderTest& gain : gains) {
            expectExactOnBothPaths(gain, values, 24, pcm(24, 2), " round " + std::to_string(round));
        }
    }
}

// ---- Channel pairs ----

struct SwapCase {
    std::string name;
    std::uint16_t channels;
    std::uint32_t mask;
    std::vector<unsigned> order;  // the channel that lands in each slot
};

TEST(SampleKernels, SwapExchangesThePairsTheMaskNames) {
    // Channels take the mask's speaker bits from the lowest up, and left and right speakers of one
    // pair trade places. "FrontOfCentre" has centre, left of centre and right of centre, so only
    // channels 1 and 2 swap. In "TopFrontAndBack" the centre channels stay between their swapped
    // neighbours. "HalfAPair" has front left and back right but neither partner, so nothing moves.
    // Surplus mask bits are ignored.
    const std::vector<SwapCase> cases = {
        {"Stereo", 2, 0, {1, 0}},
        {"StereoWhateverItsMask", 2, 0x4 | 0x8, {1, 0}},
        {"ThreeDefaultOrder", 3, 0, {1, 0, 2}},
        {"Quad", 4, 0x33, {1, 0, 3, 2}},
        // Without a mask: the order of the default mask the output gets.
        {"QuadDefaultOrder", 4, 0, {1, 0, 3, 2}},
        {"QuadFirstPositions", 4, 0xF, {1, 0, 2, 3}},
        {"FiveFirstPositions", 5, 0, {1, 0, 2, 3, 4}},
        {"SevenOneDefaultOrder", 8, 0, {1, 0, 2, 3, 5, 4, 7, 6}},
        {"FiveOneDefaultOrder", 6, 0, {1, 0, 2, 3, 5, 4}},
        {"FiveOneBack", 6, 0x3F, {1, 0, 2, 3, 5, 4}},
        {"FiveOneSide", 6, 0x60F, {1, 0, 2, 3, 5, 4}},
        {"SevenOne", 8, 0x63F, {1, 0, 2, 3, 5, 4, 7, 6}},
        {"FrontOfCentre", 3, 0x4 | 0x40 | 0x80, {0, 2, 1}},
        {"TopFrontAndBack", 6, 0x1000 | 0x2000 | 0x4000 | 0x8000 | 0x10000 | 0x20000, {2, 1, 0, 5, 4, 3}},
        {"HalfAPair", 3, 0x1 | 0x4 | 0x20, {0, 1, 2}},
        {"MaskBeyondTheChannels", 2 + 1, 0x3F, {1, 0, 2}},
    };
    for (const std::uint16_t bits : {std::uint16_t{8}, std::uint16_t{16}, std::uint16_t{24}, std::uint16_t{32},
                                     std::uint16_t{64}}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name + " " + std::to_string(bits));
            // The 64-bit case is float data and needs a mask, so its format is written out here
            // with the extensible tag.
            const SampleFormat format = bits == 64 ? SampleFormat{SampleEncoding::Float, 64, c.channels, 48000, 64,
                                                                  c.mask, 0xFFFE}
                                                   : pcm(bits, c.channels, c.mask);
            const std::size_t frames = 5;
            std::vector<std::int64_t> values;
            for (std::size_t f = 0; f < frames; ++f) {
                // Each sample is different, since channels stay below 10 and frames step by 10.
                // The range from -20 to 27 fits even 8 bits, so the same numbers serve all the
                // widths.
                for (unsigned ch = 0; ch < c.channels; ++ch) values.push_back(static_cast<std::int64_t>(f * 10 + ch) - 20);
            }
            Bytes bytes = bits == 64 ? test::floatSamples(std::vector<double>(values.begin(), values.end()), 64)
                                     : test::intSamples(values, bits);
            swapChannelPairs(bytes, format);
            std::vector<std::int64_t> expected;
            for (std::size_t f = 0; f < frames; ++f) {
                // The order list says where each slot gets its value from. For pairs that trade
                // places this is the same as saying where the value goes.
                for (const unsigned from : c.order) expected.push_back(values[f * c.channels + from]);
            }
            if (bits == 64) {
                EXPECT_EQ(test::floatValuesOf(bytes, 64), std::vector<double>(expected.begin(), expected.end()));
            } else {
                EXPECT_EQ(test::intValuesOf(bytes, bits), expected);
            }
        }
    }
}

// The usual layouts swap neighbours in place, word by word: random values
// of every container, edges included, over enough frames for each path,
// against the exchange as the test does it.
TEST(SampleKernels, SwapOfNeighbourPairsKeepsEveryByteOnEveryPath) {
    struct Layout {
        std::uint16_t channels;
        std::uint32_t mask;
        std::vector<unsigned> order;
    };
    const std::vector<Layout> layouts = {{6, 0x3F, {1, 0, 2, 3, 5, 4}},
                                         {6, 0x60F, {1, 0, 2, 3, 5, 4}},
                                         {8, 0x63F, {1, 0, 2, 3, 5, 4, 7, 6}},
                                         {4, 0x33, {1, 0, 3, 2}}};
    for (const std::uint16_t bits : {std::uint16_t{8}, std::uint16_t{16}, std::uint16_t{24}, std::uint16_t{32}}) {
        for (const Layout& layout : layouts) {
            const SampleFormat format = pcm(bits, layout.channels, layout.mask);
            // One frame is less than most vectors, 7 leave a remainder, and 301 are enough for the
            // wide loops to run many times and still have a tail.
            for (const std::size_t frames : {std::size_t{1}, std::size_t{7}, std::size_t{301}}) {
                const std::vector<std::int64_t> values = edgeValues(bits, frames * layout.channels, static_cast<std::uint32_t>(bits + frames));
                std::vector<std::int64_t> expected;
                for (std::size_t f = 0; f < frames; ++f) {
                    for (const unsigned from : layout.order) expected.push_back(values[f * layout.channels + from]);
                }
                for (const KernelPath path : {KernelPath::Portable, KernelPath::Avx2}) {
                    SCOPED_TRACE(nameOf(format) + " frames " + std::to_string(frames) +
                                 (path == KernelPath::Avx2 ? " avx2" : " portable"));
                    Bytes bytes = test::intSamples(values, bits);
                    bytes.push_back(0x5A);  // a partial frame after the last stays as it is
                    swapChannelPairs(bytes, format, path);
                    EXPECT_EQ(bytes.back(), 0x5A);
                    // The extra byte has been checked and must go before decoding, because it is
                    // no whole sample for the wider formats and would be an additional one at 8
                    // bits.
                    bytes.pop_back();
                    EXPECT_EQ(test::intValuesOf(bytes, bits), expected);
                }
            }
        }
    }
}

TEST(SampleKernels, MonoHasNoPairToSwap) {
    EXPECT_FALSE(hasChannelPairs(pcm(24, 1)));
    EXPECT_TRUE(hasChannelPairs(pcm(24, 2)));
    // Centre, low frequency and back centre: three channels without a left and right partner among
    // them.
    EXPECT_FALSE(hasChannelPairs(pcm(16, 3, 0x4 | 0x8 | 0x100)));
    const Bytes before = test::intSamples({1, 2, 3}, 24);
    Bytes bytes = before;
    // The call itself must also be harmless on mono data, not just the query above.
    swapChannelPairs(bytes, pcm(24, 1));
    EXPECT_EQ(bytes, before);
}

// ---- Loud frames ----

// Level in 16-bit units, as the test reckons it; nullopt for NaN/infinity.
std::optional<double> level16(double value, const SampleFormat& f) {
    if (!std::isfinite(value)) return std::nullopt;
    // Float full scale, 1.0, is 32768 in these units. Integer samples are scaled by 2 to the power
    // 16 - bits, so a 24-bit 256 and a 16-bit 1 are the same level, and an 8-bit 1 counts as 256.
    if (f.isFloat()) return std::fabs(value) * 32768.0;
    return std::ldexp(std::fabs(value), 16 - static_cast<int>(f.bits));
}

// Returns the byte offset of the frame, not its index, or nothing if no frame is loud. It walks
// all the frames in either case: for the earliest it keeps the first hit, for the latest each hit
// replaces the one before.
std::optional<std::uint32_t> walkForLoud(const std::vector<double>& values, const SampleFormat& f, std::int32_t cut,
                                         bool earliest) {
    const std::size_t frames = values.size() / f.channels;
    std::optional<std::uint32_t> found;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        bool loud = false;
        for (std::size_t c = 0; c < f.channels; ++c) {
            const auto level = level16(values[frame * f.channels + c], f);
            // Strictly above the cut, so a sample exactly at it is quiet. With a cut of -1 even
            // silence is loud, but NaN and infinity still are not, because they have no level at
            // all.
            loud = loud || (level && *level > static_cast<double>(cut));
        }
        if (loud && (!earliest || !found)) found = static_cast<std::uint32_t>(frame * f.blockAlign());
    }
    return found;
}

Bytes encode(const std::vector<double>& values, const SampleFormat& f) {
    if (f.isFloat()) return test::floatSamples(values, f.bits);
    std::vector<std::int64_t> ints;
    // Drops any fraction, so integer formats have to be given whole values.
    for (const double v : values) ints.push_back(static_cast<std::int64_t>(v));
    return test::intSamples(ints, f.bits);
}

TEST(SampleKernels, LoudFramesAtTheEdgeOfTheCutLevel) {
    // An odd frame count and 3 channels: 16-bit samples are searched in
    // pairs, which then straddle frames and leave one sample over.
    const std::vector<SampleFormat> formats = {pcm(8, 1), pcm(16, 1), pcm(16, 3), pcm(16, 6), pcm(24, 2),
                                               pcm(24, 6), pcm(32, 1), real(32, 2), real(64, 6), real(32, 1)};
    for (const SampleFormat& f : formats) {
        // -1 makes each finite sample loud. 40000 is above anything an integer format can hold, so
        // there only float data, which may exceed full scale, can be loud.
        for (const std::int32_t cut : {100, 256, 255, 0, -1, 40000}) {
            SCOPED_TRACE(nameOf(f) + " cut " + std::to_string(cut));
            // The sample level exactly at cut (quiet), one step above (loud),
            // each alone in a frame between quiet ones, at several places.
            const double step = f.isFloat() ? 0.0 : 1.0;
            // Turns the cut into the format's own units, rounded down for integers. At 24 bits a
            // cut of 100 is the sample 25600; at 8 bits it is 0.39 and becomes 0, and the next
            // step, 1, counts as 256 and is loud. The cut of -1 is taken as 0, since a magnitude
            // can't be negative.
            const double atCut = f.isFloat() ? static_cast<double>(cut) / 32768.0
                                             : std::floor(std::ldexp(static_cast<double>(std::max(cut, 0)),
                                                                     static_cast<int>(f.bits) - 16));
            const double highest = f.isFloat() ? 2.0 : std::ldexp(1.0, f.bits - 1) - 1;
            // The next value is taken in float, not double, so that the smallest step above the
            // cut survives storage as a 32-bit sample.
            const double above = f.isFloat() ? std::nextafter(static_cast<float>(atCut), 10.0F) : atCut + step;
            // No loud frame, the first, the last, the one before it, two far apart and some around
            // 64 and 128, where a search in blocks could miss one.
            const std::vector<std::vector<std::size_t>> loudAt = {{}, {0}, {200}, {199}, {3, 150}, {64, 127, 128}};
            for (const auto& places : loudAt) {
                std::vector<double> values(201U * f.channels, 0.0);
                for (std::size_t frame = 0; frame < 201; ++frame) {
                    const std::size_t c = frame % f.channels;
                    values[frame * f.channels + c] = std::min(atCut, highest) * (frame % 2 == 0 ? 1 : -1);
                }
                if (f.isFloat()) {
                    // Placed in frames 5 and 6, which none of the lists above uses, so they can't
                    // overwrite a loud sample.
                    values[5 * f.channels] = nan;
                    values[6 * f.channels] = -inf;
                }
                for (const std::size_t frame : places) {
                    // The loud sample's channel varies with the frame, so that a search looking at
                    // only some channels fails. It is negative and limited to what the format can
                    // hold.
                    values[frame * f.channels + (frame * 7 + 2) % f.channels] = -std::min(above, highest);
                }
                const Bytes bytes = encode(values, f);
                for (const KernelPath path : {KernelPath::Portable, KernelPath::Avx2}) {
                    // The expected offset comes from the walk, not from the listed places. At a
                    // cut of -1 nearly each frame is loud, and at 40000 limiting an integer sample
                    // to its range leaves none.
                    EXPECT_EQ(earliestLoudFrame(bytes, f, cut, path), walkForLoud(values, f, cut, true));
                    EXPECT_EQ(latestLoudFrame(bytes, f, cut, path), walkForLoud(values, f, cut, false));
                }
            }
        }
    }
}

TEST(SampleKernels, NanAndInfinityAreNeverLoud) {
    const SampleFormat f = real(32, 1);
    const Bytes bytes = test::floatSamples({nan, inf, -inf, nan}, 32);
    // The cut of -1 is the strongest case: here even a zero sample would be found.
    EXPECT_EQ(earliestLoudFrame(bytes, f, -1), std::nullopt);
    EXPECT_EQ(latestLoudFrame(bytes, f, 0), std::nullopt);
}

// ---- Levels ----

// The reference as the test reckons it: sort the levels.
FormatLevels sortedLevels(const std::vector<double>& values, const SampleFormat& f, std::uint32_t maxClips) {
    std::vector<double> levels;
    for (const double v : values) {
        // Zeros, NaN and infinities don't count as levels, so they never use up any of the allowed
        // clips.
        if (std::isfinite(v) && v != 0.0) levels.push_back(std::fabs(v));
    }
    std::sort(levels.begin(), levels.end(), std::greater<>());
    const double fullScale = f.isFloat() ? 1.0 : std::ldexp(1.0, f.bits - 1);
    FormatLevels expected;
    // Silence has no loudest sample, and the peak is then defined as full scale.
    expected.peak = levels.empty() ? fullScale : levels.front();
    expected.peak16 = f.isFloat() ? expected.peak * 32768.0 : std::ldexp(expected.peak, 16 - static_cast<int>(f.bits));
    // One 16-bit unit above the level: a fraction of an 8-bit step.
    const double step = f.isFloat() ? 1.0 / 32768.0 : (f.bits == 8 ? 1.0 / 256.0 : 1.0);
    // When the allowed clips cover all the non-zero samples, nothing is left to protect and the
    // reference is the smallest step above silence.
    if (levels.size() <= maxClips) {
        expected.reference = step;
    } else {
        // With the levels sorted downward, index maxClips is the loudest sample that must not
        // clip. For 24-bit levels 100, 75 and 50 and 2 clips, that is 50, and the reference 51.
        // Integers stop at full scale, while float keeps its level even above 1.0.
        const double level = levels[maxClips];
        expected.reference = f.isFloat() ? level : std::min(level + step, fullScale);
    }
    return expected;
}

std::vector<double> randomValues(const SampleFormat& f, std::size_t count, std::uint32_t seed, int spread) {
    std::mt19937_64 random(seed);
    std::vector<double> values;
    if (f.isFloat()) {
        std::uniform_real_distribution<double> any(-1.5, 1.5);
        std::uniform_int_distribution<int> scale(-spread, 0);
        // The random power of two spreads the levels over many magnitudes. A uniform draw alone
        // would put nearly all of them near the top.
        for (std::size_t i = 0; i < count; ++i) values.push_back(std::ldexp(any(random), scale(random)));
        values[count / 3] = nan;
        values[count / 2] = -inf;
        if (f.bits == 32) {
            // Rounds to what a 32-bit file can hold, so the reference computed from these values
            // is exact for the encoded bytes as well.
            for (double& v : values) v = static_cast<double>(static_cast<float>(v));
        }
    } else {
        std::uniform_int_distribution<std::int64_t> any(lowestOf(f.bits), highestOf(f.bits));
        std::uniform_int_distribution<int> scale(0, spread);
        for (std::size_t i = 0; i < count; ++i) {
            // The shift is kept below the sample's width. It keeps the sign, so a small negative
            // value ends at -1 and not at 0.
            values.push_back(static_cast<double>(any(random) >> std::min(scale(random), static_cast<int>(f.bits) - 1)));
        }
        // Many equal levels, and the extreme negative.
        for (std::size_t i = 0; i < count / 10; ++i) values[(i * 7919) % count] = -static_cast<double>(highestOf(f.bits) / 3);
        // Set after the equal levels so they can't overwrite it. Its magnitude is one more than
        // that of the highest positive value, so taking the absolute value in the sample's own
        // width would overflow.
        values[count / 4] = static_cast<double>(lowestOf(f.bits));
    }
    return values;
}

TEST(SampleKernels, MeasureFindsTheExactReferenceForEveryMaxClips) {
    const std::vector<SampleFormat> formats = {pcm(8, 1),  pcm(16, 1), pcm(16, 2),  pcm(16, 6),
                                               pcm(24, 2), pcm(24, 6), pcm(32, 1),  real(32, 2), real(64, 6)};
    // The values around 4096 lie at the edges of block-sized counts. 29999 and 30000 are one less
    // than the number of samples and exactly that number, and 60000 is more than there are.
    const std::vector<std::uint32_t> clips = {0, 1, 2, 5, 4095, 4096, 4097, 12000, 29999, 30000, 60000};
    // One meter serves all the formats, clip counts and paths, so anything an earlier call leaves
    // in it must not show in a later result.
    SampleLevelMeter meter;
    for (const SampleFormat& f : formats) {
        const std::vector<double> values = randomValues(f, 30000, f.bits * 3U + f.channels, 20);
        const Bytes bytes = encode(values, f);
        for (const std::uint32_t maxClips : clips) {
            SCOPED_TRACE(nameOf(f) + " maxClips " + std::to_string(maxClips));
            for (const KernelPath path : {KernelPath::Portable, KernelPath::Avx2}) {
                // Compares the levels exactly, without a tolerance.
                EXPECT_EQ(meter.measure(bytes, f, maxClips, path), sortedLevels(values, f, maxClips));
            }
        }
    }
}

// 24-bit peaks are found eight samples to a step after a first four, the
// rest one by one: every count up to a few steps and the heap's blocks,
// with the peak at each position, positive or negative, on each path.
TEST(SampleKernels, Measure24FindsThePeakAtEveryPositionAndLength) {
    std::mt19937 random(41);
    // The background stays within 4000, so even the weakest planted peak, -4001, is the single
    // loudest sample.
    std::uniform_int_distribution<std::int64_t> quiet(-4000, 4000);
    SampleLevelMeter meter;
    for (const std::uint16_t channels : {std::uint16_t{1}, std::uint16_t{2}, std::uint16_t{6}}) {
        const SampleFormat f = pcm(24, channels);
        // Steps one frame at a time up to about 80 samples, where the short cases differ, and then
        // 97 frames at a time to limit the running time.
        for (std::size_t frames = 1; frames * channels < 600; frames += frames * channels <= 80 ? 1 : 97) {
            const std::size_t samples = frames * channels;
            // Up to 80 samples the peak visits each position; in longer parts it visits every
            // 37th.
            for (std::size_t at = 0; at < samples; at += samples > 80 ? 37 : 1) {
                for (const std::int64_t peak : {std::int64_t{-8388608}, std::int64_t{8388607}, std::int64_t{-4001},
                                                std::int64_t{6000}}) {
                    std::vector<double> values;
                    for (std::size_t i = 0; i < samples; ++i) values.push_back(static_cast<double>(quiet(random)));
                    values[at] = static_cast<double>(peak);
                    const Bytes bytes = encode(values, f);
                    for (const KernelPath path : {KernelPath::Portable, KernelPath::Avx2}) {
                        // With 0 clips the reference comes from the planted peak, with 1 from the
                        // loudest sample of the background, which shows that the peak was counted
                        // once.
                        for (const std::uint32_t maxClips : {0U, 1U}) {
                            ASSERT_EQ(meter.measure(bytes, f, maxClips, path),
                                      sortedLevels(values, f, maxClips))
                                << channels << " channels, " << samples << " samples, peak " << peak << " at " << at
                                << (path == KernelPath::Avx2 ? " avx2" : " portable") << ", maxClips " << maxClips;
                        }
                    }
                }
            }
        }
    }
}

TEST(SampleKernels, MeasureOfSilenceAndOfFewSamples) {
    for (const SampleFormat& f : {pcm(8, 1), pcm(24, 2), pcm(32, 2), real(32, 1), real(64, 2)}) {
        SCOPED_TRACE(nameOf(f));
        std::vector<double> values(64, 0.0);
        EXPECT_EQ(SampleLevelMeter().measure(encode(values, f), f, 0), sortedLevels(values, f, 0));
        values[10] = f.isFloat() ? 0.25 : 100;
        values[20] = f.isFloat() ? -0.5 : -50;
        values[30] = f.isFloat() ? 0.125 : 75;
        // There are three non-zero samples. Two clips leave the smallest of them as the reference
        // level, while 3 and 5000 cover all of them and leave only the step above silence.
        for (const std::uint32_t maxClips : {0U, 2U, 3U, 5000U}) {
            EXPECT_EQ(SampleLevelMeter().measure(encode(values, f), f, maxClips), sortedLevels(values, f, maxClips));
        }
    }
}

// The processing pass hands gain and swap to one call: on every route (16-bit
// stereo gains and swaps in one walk, other 16-bit layouts in sample pairs,
// every other format on its codec) that call gives what the gain alone and
// then the swap give, and leaves a trailing partial frame as it was.
TEST(SampleKernels, GainWithSwapGivesTheGainThenTheSwap) {
    const std::vector<SampleFormat> formats = {pcm(8, 2),  pcm(16, 1), pcm(16, 2),  pcm(16, 6),
                                               pcm(24, 2), pcm(32, 6), real(32, 2), real(64, 6)};
    for (const SampleFormat& f : formats) {
        Bytes bytes = encode(randomValues(f, 301U * f.channels, f.bits * 5U + f.channels, 12), f);
        // One byte is less than a frame in all of these formats, the smallest being 2 bytes.
        bytes.push_back(0x5A);  // a partial frame
        for (const KernelPath path : {KernelPath::Portable, KernelPath::Avx2}) {
            SCOPED_TRACE(nameOf(f) + (path == KernelPath::Avx2 ? " avx2" : " portable"));
            Bytes together = bytes;
            // The last argument asks for the swap in the same call; the calls that leave it out
            // apply the gain alone. Mono is in the list because the request must then change
            // nothing.
            applyFloatGain(together, f, 1.7F, path, true);
            Bytes apart = bytes;
            applyFloatGain(apart, f, 1.7F, path);
            swapChannelPairs(apart, f, path);
            EXPECT_EQ(together, apart) << "float gain";
            together = bytes;
            applyFixedGain(together, f, 6144, path, true);
            apart = bytes;
            applyFixedGain(apart, f, 6144, path);
            swapChannelPairs(apart, f, path);
            EXPECT_EQ(together, apart) << "fixed gain";
            // The comparisons above only show that both ways agree. This one shows that neither
            // touched the partial frame, because they have just been found equal.
            EXPECT_EQ(together.back(), 0x5A);
        }
    }
}

TEST(SampleKernels, ReferenceStopsAtFullScaleExceptForFloat) {
    // The loudest 24-bit sample, -8388608, and 8388607 both give a
    // reference of full scale; float beyond full scale keeps its level, so
    // that the gain brings it down.
    EXPECT_EQ(SampleLevelMeter().measure(test::intSamples({5, -8388608}, 24), pcm(24, 2), 0).reference, 8388608.0);
    // 8388607 plus one step is 8388608, exactly full scale. For -8388608 the step would go past it
    // and is cut off.
    EXPECT_EQ(SampleLevelMeter().measure(test::intSamples({5, 8388607}, 24), pcm(24, 2), 0).reference, 8388608.0);
    const FormatLevels loud = SampleLevelMeter().measure(test::floatSamples({1.5, -0.25}, 32), real(32, 2), 0);
    // No step is added to a float level, so 1.5 comes back unchanged.
    EXPECT_EQ(loud.reference, 1.5);
    EXPECT_EQ(loud.peak16, 1.5 * 32768.0);
    // 8-bit counts from 128 (a byte of 0 is the level 128) and adds one
    // 16-bit unit, 1/256 of its step; 127 and -128 both reach full scale.
    EXPECT_EQ(SampleLevelMeter().measure(test::intSamples({-128, 3}, 8), pcm(8, 1), 1).reference, 3.0 + 1.0 / 256.0);
    EXPECT_EQ(SampleLevelMeter().measure(test::intSamples({127, 3}, 8), pcm(8, 1), 0).reference, 127.0 + 1.0 / 256.0);
    // 128 plus 1/256 would be above full scale and is held at 128.
    EXPECT_EQ(SampleLevelMeter().measure(test::intSamples({-128, 3}, 8), pcm(8, 1), 0).reference, 128.0);
    // A float level past the double range in 16-bit units saturates there.
    const FormatLevels huge = SampleLevelMeter().measure(test::floatSamples({1e308, 0.5}, 64), real(64, 2), 0);
    EXPECT_EQ(huge.reference, 1e308);
    // 1e308 x 32768 is about 3.3e312, past the largest double. The result must be that largest
    // value, not infinity, while the reference above keeps the level itself.
    EXPECT_EQ(huge.peak16, std::numeric_limits<double>::max());
}

}  // namespace
}  // namespace tambrelo
