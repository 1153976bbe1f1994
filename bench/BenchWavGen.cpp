// Writes the benchmark's input: a WAV whose audio is SIZE_MIB mebibytes of
// the music-like signal, in 16-bit stereo (a canonical header) or in the
// FORMAT given: pcm24x2 (24-bit stereo), float32x2 (32-bit float stereo),
// pcm16x1 (16-bit mono) or pcm24x6 (24-bit 5.1, extensible). Audio too
// long for the 32-bit size fields gets an RF64 header: a ds64 chunk with
// the 64-bit sizes, and 0xFFFFFFFF in the RIFF and data sizes.
// Usage: tambrelo_bench_wavgen OUT.wav SIZE_MIB [FORMAT]
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include "bench/MusicSignal.h"

namespace {

void putLe16(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value & 0xFF);
    at[1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

void putLe32(std::uint8_t* at, std::uint32_t value) {
    putLe16(at, value & 0xFFFF);
    putLe16(at + 2, value >> 16);
}

void putLe64(std::uint8_t* at, std::uint64_t value) {
    putLe32(at, static_cast<std::uint32_t>(value & 0xFFFFFFFFU));
    putLe32(at + 4, static_cast<std::uint32_t>(value >> 32));
}

// The longest audio whose sizes fit the 32-bit fields of a RIFF header.
constexpr std::uint64_t longestRiffAudio = 0xFFFFFFFFULL - 80;
constexpr std::uint32_t ds64Bytes = 28;

// The layout of the benchmark's other inputs.
struct Layout {
    const char* name;
    std::uint16_t tag;
    std::uint16_t channels;
    std::uint16_t bits;
};

constexpr std::array<Layout, 5> layouts = {{
    {"pcm16x2", 1, 2, 16}, {"pcm24x2", 1, 2, 24}, {"float32x2", 3, 2, 32}, {"pcm16x1", 1, 1, 16}, {"pcm24x6", 0xFFFE, 6, 24}}};

// RIFF (or RF64 and ds64), "fmt " (16 bytes for tag 1, 18 and a "fact"
// chunk for float, 40 for extensible), then the data chunk's header.
std::vector<std::uint8_t> headerFor(const Layout& layout, std::uint64_t dataLength) {
    const std::uint32_t blockAlign = layout.channels * layout.bits / 8U;
    const std::uint32_t fmtBytes = layout.tag == 1 ? 16 : layout.tag == 3 ? 18 : 40;
    const bool fact = layout.tag == 3;
    const bool rf64 = dataLength > longestRiffAudio;
    std::vector<std::uint8_t> header(12 + (rf64 ? 8 + ds64Bytes : 0) + 8 + fmtBytes + (fact ? 12 : 0) + 8);
    const std::uint64_t riffSize = header.size() - 8 + dataLength + dataLength % 2;
    std::uint8_t* at = header.data();
    std::memcpy(at, rf64 ? "RF64" : "RIFF", 4);
    putLe32(at + 4, rf64 ? 0xFFFFFFFFU : static_cast<std::uint32_t>(riffSize));
    std::memcpy(at + 8, "WAVE", 4);
    at += 12;
    if (rf64) {
        std::memcpy(at, "ds64", 4);
        putLe32(at + 4, ds64Bytes);
        putLe64(at + 8, riffSize);
        putLe64(at + 16, dataLength);
        putLe64(at + 24, dataLength / blockAlign);
        putLe32(at + 32, 0);  // no table entries
        at += 8 + ds64Bytes;
    }
    std::memcpy(at, "fmt ", 4);
    putLe32(at + 4, fmtBytes);
    putLe16(at + 8, layout.tag);
    putLe16(at + 10, layout.channels);
    putLe32(at + 12, tambrelo::bench::MusicSignal::sampleRate);
    putLe32(at + 16, tambrelo::bench::MusicSignal::sampleRate * blockAlign);
    putLe16(at + 20, static_cast<std::uint32_t>(blockAlign));
    putLe16(at + 22, layout.bits);
    at += 24;
    if (fmtBytes >= 18) {
        putLe16(at, fmtBytes == 40 ? 22 : 0);
        at += 2;
    }
    if (fmtBytes == 40) {
        static constexpr std::array<std::uint8_t, 16> pcmGuid = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                                 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        putLe16(at, layout.bits);
        putLe32(at + 2, 0x3F);
        std::memcpy(at + 6, pcmGuid.data(), pcmGuid.size());
        at += 22;
    }
    if (fact) {
        std::memcpy(at, "fact", 4);
        putLe32(at + 4, 4);
        putLe32(at + 8, static_cast<std::uint32_t>(std::min<std::uint64_t>(dataLength / blockAlign, 0xFFFFFFFFU)));
        at += 12;
    }
    std::memcpy(at, "data", 4);
    putLe32(at + 4, rf64 ? 0xFFFFFFFFU : static_cast<std::uint32_t>(dataLength));
    return header;
}

std::int32_t sampleAt(const std::uint8_t* bytes) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8)));
}

// The stereo signal's frames in the layout: 24-bit adds low bits that vary,
// float divides by 32768, mono mixes the two channels, 5.1 derives a centre,
// a low-frequency and two back channels from them.
void convert(const Layout& layout, const std::uint8_t* stereo, std::size_t frames, std::vector<std::uint8_t>& out) {
    out.clear();
    const std::size_t sampleBytes = layout.bits / 8U;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const std::int32_t left = sampleAt(stereo + 4 * frame);
        const std::int32_t right = sampleAt(stereo + 4 * frame + 2);
        std::array<std::int32_t, 6> values = {left, right, (left + right) / 2, (left - right) / 4, left / 2, right / 2};
        if (layout.channels == 1) values[0] = (left + right) / 2;
        for (std::size_t c = 0; c < layout.channels; ++c) {
            std::uint8_t sample[4] = {};
            if (layout.tag == 3) {
                const float value = static_cast<float>(values[c]) / 32768.0F;
                std::memcpy(sample, &value, 4);
            } else if (sampleBytes == 3) {
                const auto value = static_cast<std::uint32_t>(values[c] * 256 + static_cast<std::int32_t>((frame * 37 + c) % 256));
                sample[0] = static_cast<std::uint8_t>(value);
                sample[1] = static_cast<std::uint8_t>(value >> 8);
                sample[2] = static_cast<std::uint8_t>(value >> 16);
            } else {
                putLe16(sample, static_cast<std::uint32_t>(values[c]) & 0xFFFF);
            }
            out.insert(out.end(), sample, sample + sampleBytes);
        }
    }
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s OUT.wav SIZE_MIB [pcm16x2|pcm24x2|float32x2|pcm16x1|pcm24x6]\n", argv[0]);
        return 2;
    }
    const Layout* layout = &layouts[0];
    if (argc == 4) {
        layout = nullptr;
        for (const Layout& candidate : layouts) {
            if (std::string(argv[3]) == candidate.name) layout = &candidate;
        }
        if (layout == nullptr) {
            std::fprintf(stderr, "unknown FORMAT %s\n", argv[3]);
            return 2;
        }
    }
    const std::uint32_t blockAlign = layout->channels * layout->bits / 8U;
    const double mebibytes = std::atof(argv[2]);
    // Whole frames, at least one.
    const std::uint64_t frames = static_cast<std::uint64_t>(mebibytes * 1048576.0) / blockAlign;
    const std::uint64_t dataLength = frames * blockAlign;
    if (frames < 1) {
        std::fprintf(stderr, "SIZE_MIB must give at least one frame of audio\n");
        return 2;
    }
    std::unique_ptr<std::FILE, FileCloser> out(std::fopen(argv[1], "wb"));
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    const std::vector<std::uint8_t> header = headerFor(*layout, dataLength);
    bool written = std::fwrite(header.data(), 1, header.size(), out.get()) == header.size();

    tambrelo::bench::MusicSignal signal(frames);
    constexpr std::size_t chunkFrames = std::size_t{1} << 18;
    std::vector<std::uint8_t> stereo(4 * chunkFrames);
    std::vector<std::uint8_t> converted;
    for (std::uint64_t left = frames; written && left > 0;) {
        const std::size_t count = left < chunkFrames ? static_cast<std::size_t>(left) : chunkFrames;
        signal.fill(std::span<std::uint8_t>(stereo.data(), 4 * count));
        const std::uint8_t* bytes = stereo.data();
        std::size_t length = 4 * count;
        if (layout != &layouts[0]) {
            convert(*layout, stereo.data(), count, converted);
            bytes = converted.data();
            length = converted.size();
        }
        written = std::fwrite(bytes, 1, length, out.get()) == length;
        left -= count;
    }
    // An odd amount of audio is followed by its pad byte.
    if (written && dataLength % 2 != 0) written = std::fputc(0, out.get()) != EOF;
    if (!written || std::fclose(out.release()) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
