/*
 * Builds WAV files in memory and supplies the frames, byte helpers and file access that go with
 * them. Each builder call appends to one byte vector and returns the builder, so the order of the
 * calls is the order in the file. The RIFF size depends on the final length and is therefore
 * patched in when bytes() is called. The frame helpers convert between 16-bit stereo samples and
 * their little-endian bytes.
 */
#include "support/WavBytes.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace tambrelo::test {

// Must be the first call on a builder, with a four-byte tag, because bytes() writes the size at
// offsets 4 to 7. The zero written here holds that place.
WavBytes& WavBytes::riff(std::string_view tag, std::string_view form) {
    raw(tag);
    riffSizeFromLength_ = true;
    u32(0);
    return raw(form);
}

WavBytes& WavBytes::fmt(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, std::uint32_t fmtSize,
                        std::uint16_t formatTag, std::string_view id) {
    raw(id);
    u32(fmtSize);
    const auto blockAlign = static_cast<std::uint16_t>(channels * bits / 8);
    u16(formatTag);
    u16(channels);
    u32(rate);
    u32(rate * blockAlign);
    u16(blockAlign);
    u16(bits);
    // The fields above fill 16 bytes, so a fmtSize of 18 adds two zeros. An odd fmtSize of 17 adds
    // one zero and then a pad byte that the size field does not count.
    for (std::uint32_t i = 16; i < fmtSize; ++i) bytes_.push_back(0);
    if (fmtSize % 2 != 0) bytes_.push_back(0);
    return *this;
}

WavBytes& WavBytes::chunk(std::string_view id, std::uint32_t size, std::uint8_t fill) {
    return chunkWith(id, Bytes(size, fill));
}

// The size field leaves out the pad byte: a 3-byte body declares 3 but adds 12 bytes in all.
WavBytes& WavBytes::chunkWith(std::string_view id, const Bytes& body) {
    raw(id);
    u32(static_cast<std::uint32_t>(body.size()));
    raw(body);
    if (body.size() % 2 != 0) bytes_.push_back(0);
    return *this;
}

WavBytes& WavBytes::data(const Bytes& audio) { return dataWithSize(audio, static_cast<std::uint32_t>(audio.size())); }

// declaredSize is written as given and need not match the audio. No pad byte follows odd audio, so
// a caller that needs one adds it with raw().
WavBytes& WavBytes::dataWithSize(const Bytes& audio, std::uint32_t declaredSize) {
    raw("data");
    u32(declaredSize);
    return raw(audio);
}

WavBytes& WavBytes::raw(const Bytes& extra) {
    bytes_.insert(bytes_.end(), extra.begin(), extra.end());
    return *this;
}

WavBytes& WavBytes::raw(std::string_view text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
}

WavBytes& WavBytes::u16(std::uint16_t value) {
    bytes_.push_back(static_cast<std::uint8_t>(value));
    bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
    return *this;
}

WavBytes& WavBytes::u32(std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return *this;
}

// Patches a copy, so the builder can be extended and asked again. 48 bytes in all give a RIFF size
// of 40. The length test keeps the patch inside the vector.
Bytes WavBytes::bytes() const {
    Bytes out = bytes_;
    if (riffSizeFromLength_ && out.size() >= 8) {
        const auto size = static_cast<std::uint32_t>(out.size() - 8);
        for (int i = 0; i < 4; ++i) out[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
    }
    return out;
}

Bytes frameBytes(const std::vector<Frame>& frames) {
    Bytes out;
    out.reserve(frames.size() * 4);
    for (const Frame& frame : frames) {
        for (const std::int16_t sample : {frame.left, frame.right}) {
            // Going through the unsigned type keeps the bit pattern, so -2 is written as FE FF.
            const auto bits = static_cast<std::uint16_t>(sample);
            out.push_back(static_cast<std::uint8_t>(bits));
            out.push_back(static_cast<std::uint8_t>(bits >> 8));
        }
    }
    return out;
}

// The inverse of frameBytes from offset on. One to three bytes left at the end are ignored, and an
// offset past the end gives no frames.
std::vector<Frame> framesOf(const Bytes& bytes, std::size_t offset) {
    std::vector<Frame> frames;
    for (std::size_t i = offset; i + 4 <= bytes.size(); i += 4) {
        const auto left = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8)));
        const auto right = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[i + 2] | (bytes[i + 3] << 8)));
        frames.push_back({left, right});
    }
    return frames;
}

std::vector<Frame> swapped(std::vector<Frame> frames) {
    for (Frame& frame : frames) std::swap(frame.left, frame.right);
    return frames;
}

// Works without decoding: 01 02 03 04 becomes 03 04 01 02. Bytes after the last whole frame stay
// where they are.
Bytes swapped(const Bytes& audio) {
    Bytes out = audio;
    for (std::size_t i = 0; i + 4 <= out.size(); i += 4) {
        std::swap(out[i], out[i + 2]);
        std::swap(out[i + 1], out[i + 3]);
    }
    return out;
}

Bytes concat(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

Bytes canonicalWav(const std::vector<Frame>& frames) { return canonicalWav(frameBytes(frames)); }

// The default arguments give 12 bytes of RIFF header, 24 of format chunk and 8 of data header, 44
// in all.
Bytes canonicalWav(const Bytes& audio) { return WavBytes().riff().fmt().data(audio).bytes(); }

// The same arguments give the same noise, since state depends on nothing but seed and wraps at 32
// bits. An eighth of the frames at each end is quiet: 80 frames have 10 at either side, and fewer
// than 8 have none.
std::vector<Frame> toneFrames(std::size_t count, std::int16_t peak, std::uint32_t seed) {
    std::vector<Frame> frames(count);
    std::uint32_t state = seed;
    const std::size_t quiet = count / 8;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 1664525U + 1013904223U;
        // The upper 16 bits scaled to -0.5 up to just under 0.5, which keeps the quiet samples
        // within 10 of zero.
        const double noise = static_cast<double>(state >> 16) / 65536.0 - 0.5;
        if (i < quiet || i + quiet >= count) {
            frames[i] = {static_cast<std::int16_t>(noise * 20), static_cast<std::int16_t>(-noise * 20)};
            continue;
        }
        const double phase = static_cast<double>(i) * 0.0627;
        // At most 0.9 + 0.05 of peak, so the value fits 16 bits for any peak.
        const double value = (0.9 * std::sin(phase) + 0.1 * noise) * peak;
        frames[i] = {static_cast<std::int16_t>(value), static_cast<std::int16_t>(value * 0.7)};
    }
    return frames;
}

// at() throws std::out_of_range when fewer than four bytes stand at offset.
std::uint32_t le32At(const Bytes& bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(bytes.at(offset)) | (static_cast<std::uint32_t>(bytes.at(offset + 1)) << 8) |
           (static_cast<std::uint32_t>(bytes.at(offset + 2)) << 16) |
           (static_cast<std::uint32_t>(bytes.at(offset + 3)) << 24);
}

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as no bytes.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// lstat does not follow links, so a symbolic link counts as existing even when its target is gone.
bool fileExists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// The file must exist already, as truncate does not create one.
bool setFileLength(const std::string& path, std::uint64_t length) {
    return truncate(path.c_str(), static_cast<off_t>(length)) == 0;
}

}  // namespace tambrelo::test
