// Writes the benchmark's input: a canonical WAV whose audio is SIZE_MIB
// mebibytes of the music-like signal, as 16-bit stereo or in FORMAT:
// s24x2 (24-bit stereo), f32x2 (32-bit float stereo), s16x1 (16-bit mono),
// s24x6 (24-bit, 6 channels: the stereo pair three times).
// Usage: tambrelo_bench_wavgen OUT.wav SIZE_MIB [FORMAT]
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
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

struct Format {
    std::string_view name;
    std::uint16_t tag;  // 1 PCM, 3 IEEE float
    std::uint16_t channels;
    std::uint16_t bits;
    std::uint16_t blockAlign() const { return static_cast<std::uint16_t>(channels * bits / 8); }
};

constexpr Format formats[] = {
    {"s16x2", 1, 2, 16}, {"s24x2", 1, 2, 24}, {"f32x2", 3, 2, 32}, {"s16x1", 1, 1, 16}, {"s24x6", 1, 6, 24},
};

std::array<std::uint8_t, 44> canonicalHeader(std::uint32_t dataLength, const Format& format) {
    std::array<std::uint8_t, 44> header{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    putLe32(&header[4], dataLength + 36);
    putLe32(&header[16], 16);
    putLe16(&header[20], format.tag);
    putLe16(&header[22], format.channels);
    putLe32(&header[24], tambrelo::bench::MusicSignal::sampleRate);
    putLe32(&header[28], tambrelo::bench::MusicSignal::sampleRate * format.blockAlign());
    putLe16(&header[32], format.blockAlign());
    putLe16(&header[34], format.bits);
    header[36] = 'd';
    header[37] = 'a';
    header[38] = 't';
    header[39] = 'a';
    putLe32(&header[40], dataLength);
    return header;
}

// One 16-bit sample of the signal in the format's sample encoding.
std::uint8_t* putSample(std::uint8_t* at, std::int16_t sample, const Format& format) {
    if (format.tag == 3) {
        const float value = static_cast<float>(sample) / 32768.0F;
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        putLe32(at, bits);
        return at + 4;
    }
    if (format.bits == 24) {
        // The low byte carries detail of its own, as a real 24-bit take does.
        const auto wide = static_cast<std::uint32_t>(static_cast<std::int32_t>(sample) * 256 + (sample & 0x7F));
        at[0] = static_cast<std::uint8_t>(wide & 0xFF);
        at[1] = static_cast<std::uint8_t>((wide >> 8) & 0xFF);
        at[2] = static_cast<std::uint8_t>((wide >> 16) & 0xFF);
        return at + 3;
    }
    putLe16(at, static_cast<std::uint16_t>(sample));
    return at + 2;
}

std::int16_t sampleAt(const std::uint8_t* at) { return static_cast<std::int16_t>(at[0] | (at[1] << 8)); }

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s OUT.wav SIZE_MIB [s16x2|s24x2|f32x2|s16x1|s24x6]\n", argv[0]);
        return 2;
    }
    const Format* format = &formats[0];
    if (argc == 4) {
        format = nullptr;
        for (const Format& known : formats) {
            if (known.name == argv[3]) format = &known;
        }
        if (format == nullptr) {
            std::fprintf(stderr, "unknown format %s\n", argv[3]);
            return 2;
        }
    }
    const double mebibytes = std::atof(argv[2]);
    // Whole frames, and small enough for the 32-bit size fields of the header.
    const std::uint64_t frameBytes = format->blockAlign();
    const auto dataLength = static_cast<std::uint64_t>(mebibytes * 1048576.0) / frameBytes * frameBytes;
    if (dataLength < frameBytes || dataLength > 0xFFFFFFFFULL - 36) {
        std::fprintf(stderr, "SIZE_MIB must give one frame to 4 GiB of audio\n");
        return 2;
    }
    std::unique_ptr<std::FILE, FileCloser> out(std::fopen(argv[1], "wb"));
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    const auto header = canonicalHeader(static_cast<std::uint32_t>(dataLength), *format);
    bool written = std::fwrite(header.data(), 1, header.size(), out.get()) == header.size();

    // The signal as 16-bit stereo frames, then each frame in the format.
    const std::uint64_t totalFrames = dataLength / frameBytes;
    tambrelo::bench::MusicSignal signal(totalFrames);
    constexpr std::size_t chunkFrames = 1 << 16;
    std::vector<std::uint8_t> stereo(4 * chunkFrames);
    std::vector<std::uint8_t> chunk(frameBytes * chunkFrames);
    for (std::uint64_t left = totalFrames; written && left > 0;) {
        const std::size_t frames = left < chunkFrames ? static_cast<std::size_t>(left) : chunkFrames;
        signal.fill(std::span<std::uint8_t>(stereo.data(), 4 * frames));
        std::uint8_t* at = chunk.data();
        for (std::size_t i = 0; i < frames; ++i) {
            const std::int16_t pair[2] = {sampleAt(&stereo[4 * i]), sampleAt(&stereo[4 * i + 2])};
            for (std::uint16_t channel = 0; channel < format->channels; ++channel) {
                at = putSample(at, pair[channel % 2], *format);
            }
        }
        const std::size_t length = frames * frameBytes;
        written = std::fwrite(chunk.data(), 1, length, out.get()) == length;
        left -= frames;
    }
    if (!written || std::fclose(out.release()) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
