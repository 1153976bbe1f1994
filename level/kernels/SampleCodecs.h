#pragma once

// How each sample encoding is stored, for the kernels that work in every
// format: one codec per encoding (the only code that knows its bytes) and
// the channel classes a kernel is compiled for. Included by kernel sources
// only.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace tambrelo::codec {

template <class Word>
constexpr Word byteSwapped(Word word) {
    Word swapped = 0;
    for (std::size_t i = 0; i < sizeof word; ++i) {
        swapped = static_cast<Word>((swapped << 8) | ((word >> (8 * i)) & 0xFFU));
    }
    return swapped;
}

template <class Word>
inline Word loadLe(const std::uint8_t* bytes) {
    Word word = 0;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = byteSwapped(word);
    return word;
}

template <class Word>
inline void storeLe(std::uint8_t* bytes, Word word) {
    if constexpr (std::endian::native == std::endian::big) word = byteSwapped(word);
    std::memcpy(bytes, &word, sizeof word);
}

// Each codec gives load and store of one sample and its key: the level as
// an unsigned integer that orders like the level (the magnitude for
// integer PCM, the bits of the absolute value for float, 0 for NaN and
// infinity, which have no level).

// Signed integer PCM of 2, 3 or 4 bytes.
template <unsigned Bytes>
struct Int {
    static constexpr bool isFloat = false;
    static constexpr std::size_t size = Bytes;
    static constexpr unsigned keyBits = 8 * Bytes;
    static constexpr std::int64_t lowest = -(std::int64_t{1} << (8 * Bytes - 1));
    static constexpr std::int64_t highest = (std::int64_t{1} << (8 * Bytes - 1)) - 1;

    static std::int32_t load(const std::uint8_t* bytes) {
        if constexpr (Bytes == 2) {
            return static_cast<std::int16_t>(loadLe<std::uint16_t>(bytes));
        } else if constexpr (Bytes == 4) {
            return static_cast<std::int32_t>(loadLe<std::uint32_t>(bytes));
        } else {
            // Three byte loads, the sign bit moved to the top and back.
            const std::uint32_t word = static_cast<std::uint32_t>(bytes[0]) |
                                       (static_cast<std::uint32_t>(bytes[1]) << 8) |
                                       (static_cast<std::uint32_t>(bytes[2]) << 16);
            return static_cast<std::int32_t>(word << 8) >> 8;
        }
    }
    static void store(std::uint8_t* bytes, std::int32_t value) {
        if constexpr (Bytes == 2) {
            storeLe(bytes, static_cast<std::uint16_t>(value));
        } else if constexpr (Bytes == 4) {
            storeLe(bytes, static_cast<std::uint32_t>(value));
        } else {
            const auto word = static_cast<std::uint32_t>(value);
            bytes[0] = static_cast<std::uint8_t>(word);
            bytes[1] = static_cast<std::uint8_t>(word >> 8);
            bytes[2] = static_cast<std::uint8_t>(word >> 16);
        }
    }
    static std::uint64_t key(const std::uint8_t* bytes) {
        const std::int64_t value = load(bytes);
        return static_cast<std::uint64_t>(value < 0 ? -value : value);
    }

    // Four packed 24-bit samples as three 32-bit words: whole-word loads
    // and shifts vectorize where three byte loads per sample do not.
    static constexpr bool groupsOfFour = Bytes == 3;
    static void loadFour(const std::uint8_t* bytes, std::int32_t (&values)[4]) {
        const auto a = loadLe<std::uint32_t>(bytes);
        const auto b = loadLe<std::uint32_t>(bytes + 4);
        const auto c = loadLe<std::uint32_t>(bytes + 8);
        values[0] = static_cast<std::int32_t>(a << 8) >> 8;
        // Each sample moved to the top three bytes, then shifted back down
        // with its sign.
        values[1] = static_cast<std::int32_t>(((a >> 24) << 8) | (b << 16)) >> 8;
        values[2] = static_cast<std::int32_t>(((b >> 16) << 8) | (c << 24)) >> 8;
        values[3] = static_cast<std::int32_t>(c) >> 8;
    }
    static void storeFour(std::uint8_t* bytes, const std::int32_t (&values)[4]) {
        const auto v0 = static_cast<std::uint32_t>(values[0]) & 0xFFFFFFU;
        const auto v1 = static_cast<std::uint32_t>(values[1]) & 0xFFFFFFU;
        const auto v2 = static_cast<std::uint32_t>(values[2]) & 0xFFFFFFU;
        const auto v3 = static_cast<std::uint32_t>(values[3]) & 0xFFFFFFU;
        storeLe(bytes, v0 | (v1 << 24));
        storeLe(bytes + 4, (v1 >> 8) | (v2 << 16));
        storeLe(bytes + 8, (v2 >> 16) | (v3 << 8));
    }
};

// Whether a codec reads and writes four samples at a time.
template <class Codec>
constexpr bool hasGroupsOfFour() {
    if constexpr (requires { Codec::groupsOfFour; }) {
        return Codec::groupsOfFour;
    } else {
        return false;
    }
}

// Unsigned 8-bit PCM: silence is 128.
struct Uint8 {
    static constexpr bool isFloat = false;
    static constexpr std::size_t size = 1;
    static constexpr unsigned keyBits = 8;
    static constexpr std::int64_t lowest = -128;
    static constexpr std::int64_t highest = 127;

    static std::int32_t load(const std::uint8_t* bytes) { return static_cast<std::int32_t>(bytes[0]) - 128; }
    static void store(std::uint8_t* bytes, std::int32_t value) { bytes[0] = static_cast<std::uint8_t>(value + 128); }
    static std::uint64_t key(const std::uint8_t* bytes) {
        const std::int32_t value = load(bytes);
        return static_cast<std::uint64_t>(value < 0 ? -value : value);
    }
};

// IEEE float of 32 or 64 bits.
template <class RealType>
struct Float {
    using Real = RealType;
    using Bits = std::conditional_t<sizeof(Real) == 4, std::uint32_t, std::uint64_t>;
    static constexpr bool isFloat = true;
    static constexpr std::size_t size = sizeof(Real);
    static constexpr unsigned keyBits = 8 * sizeof(Real);
    static constexpr Bits magnitudeMask = std::numeric_limits<Bits>::max() >> 1;
    static constexpr Bits exponentMask =
        static_cast<Bits>(sizeof(Real) == 4 ? 0x7F800000ULL : 0x7FF0000000000000ULL);

    static Bits bitsOf(const std::uint8_t* bytes) { return loadLe<Bits>(bytes); }
    static Real load(const std::uint8_t* bytes) { return std::bit_cast<Real>(bitsOf(bytes)); }
    static void store(std::uint8_t* bytes, Real value) { storeLe(bytes, std::bit_cast<Bits>(value)); }
    static bool finite(Bits bits) { return (bits & exponentMask) != exponentMask; }
    // With the sign cleared, an all-ones exponent (NaN, infinity) is
    // exactly a magnitude of exponentMask or more: one comparison.
    static std::uint64_t key(const std::uint8_t* bytes) {
        const Bits magnitude = bitsOf(bytes) & magnitudeMask;
        return magnitude < exponentMask ? magnitude : Bits{0};
    }
    static double levelOfKey(std::uint64_t key) {
        return static_cast<double>(std::bit_cast<Real>(static_cast<Bits>(key)));
    }
};

// The samples of a frame: a count the compiler knows for mono and stereo,
// one it reads for more channels.
template <unsigned N>
struct FixedChannels {
    constexpr unsigned count() const { return N; }
};
struct ManyChannels {
    unsigned channels;
    unsigned count() const { return channels; }
};

}  // namespace tambrelo::codec
