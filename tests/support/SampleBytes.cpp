/*
 * Turns sample values into the little-endian bytes of a WAV container and back, and wraps such
 * bytes in a WAV file. The decoders undo the encoders as long as both get the same bits. formatWav
 * sends the format body and the audio through the WavBytes builder, which fills in the RIFF size
 * last.
 */
#include "support/SampleBytes.h"

#include <cstring>

namespace tambrelo::test {

Bytes intSamples(const std::vector<std::int64_t>& values, unsigned bits) {
    Bytes bytes;
    for (const std::int64_t value : values) {
        // At 8 bits -128 is stored as 0 and 127 as 255. Wider samples keep the low bytes of the
        // two's complement value, so -2 at 24 bits becomes FE FF FF.
        const auto stored = static_cast<std::uint64_t>(bits == 8 ? value + 128 : value);
        for (unsigned i = 0; i < bits / 8; ++i) bytes.push_back(static_cast<std::uint8_t>(stored >> (8 * i)));
    }
    return bytes;
}

Bytes floatSamples(const std::vector<double>& values, unsigned bits) {
    Bytes bytes;
    for (const double value : values) {
        std::uint64_t word = 0;
        if (bits == 32) {
            const auto narrow = static_cast<float>(value);
            std::uint32_t word32 = 0;
            std::memcpy(&word32, &narrow, 4);
            word = word32;
        } else {
            std::memcpy(&word, &value, 8);
        }
        for (unsigned i = 0; i < bits / 8; ++i) bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    }
    return bytes;
}

std::vector<std::int64_t> intValuesOf(const Bytes& bytes, unsigned bits, std::size_t offset) {
    std::vector<std::int64_t> values;
    const std::size_t size = bits / 8;
    // A sample cut short at the end of bytes is dropped.
    for (std::size_t at = offset; at + size <= bytes.size(); at += size) {
        std::uint64_t word = 0;
        for (std::size_t i = 0; i < size; ++i) word |= static_cast<std::uint64_t>(bytes[at + i]) << (8 * i);
        if (bits == 8) {
            values.push_back(static_cast<std::int64_t>(word) - 128);
        } else {
            // Flipping the sign bit and then subtracting it extends the sign: at 24 bits 0xFFFFFE
            // becomes 0x7FFFFE, and less 0x800000 that is -2.
            const std::uint64_t sign = std::uint64_t{1} << (bits - 1);
            values.push_back(static_cast<std::int64_t>(word ^ sign) - static_cast<std::int64_t>(sign));
        }
    }
    return values;
}

std::vector<double> floatValuesOf(const Bytes& bytes, unsigned bits, std::size_t offset) {
    std::vector<double> values;
    const std::size_t size = bits / 8;
    for (std::size_t at = offset; at + size <= bytes.size(); at += size) {
        if (bits == 32) {
            float value = 0;
            std::memcpy(&value, bytes.data() + at, 4);
            values.push_back(static_cast<double>(value));
        } else {
            double value = 0;
            std::memcpy(&value, bytes.data() + at, 8);
            values.push_back(value);
        }
    }
    return values;
}

Bytes FmtBody::bytes() const {
    WavBytes body;
    // A blockAlign of 0 is written as given; a negative one is replaced by the computed size.
    const std::uint32_t align = blockAlign >= 0 ? static_cast<std::uint32_t>(blockAlign) : channels * bits / 8U;
    body.u16(tag).u16(channels).u32(rate).u32(rate * align).u16(static_cast<std::uint16_t>(align)).u16(bits);
    if (tag == 0xFFFE) {
        // The 22 counts the bytes after it: 2 of valid bits, 4 of mask and 16 of GUID.
        body.u16(22).u16(validBits != 0 ? validBits : bits).u32(mask).u16(subformatTag);
        body.raw(Bytes{0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
    }
    return body.bytes();
}

Bytes formatWav(const FmtBody& fmt, const Bytes& audio) {
    WavBytes file;
    file.riff().chunkWith("fmt ", fmt.bytes());
    const bool isFloat = fmt.tag == 3 || (fmt.tag == 0xFFFE && fmt.subformatTag == 3);
    const std::uint32_t align = fmt.blockAlign > 0 ? static_cast<std::uint32_t>(fmt.blockAlign) : fmt.channels * fmt.bits / 8U;
    // The fact chunk holds the frame count, so 80 bytes of 8-byte frames give 10. An align of 0
    // would divide by zero, so the chunk is then left out.
    if (isFloat && align != 0) {
        file.chunkWith("fact", WavBytes().u32(static_cast<std::uint32_t>(audio.size() / align)).bytes());
    }
    file.data(audio);
    // data() writes no pad byte, so odd audio gets its own here.
    if (audio.size() % 2 != 0) file.raw(Bytes{0});
    return file.bytes();
}

}  // namespace tambrelo::test
