// Writes the benchmark's input: a canonical 16-bit stereo WAV whose audio is
// SIZE_MIB mebibytes of the music-like signal.
// Usage: tambrelo_bench_wavgen OUT.wav SIZE_MIB
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

std::array<std::uint8_t, 44> canonicalHeader(std::uint32_t dataLength) {
    std::array<std::uint8_t, 44> header{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    putLe32(&header[4], dataLength + 36);
    putLe32(&header[16], 16);
    putLe16(&header[20], 1);  // PCM
    putLe16(&header[22], 2);  // stereo
    putLe32(&header[24], tambrelo::bench::MusicSignal::sampleRate);
    putLe32(&header[28], tambrelo::bench::MusicSignal::sampleRate * 4);
    putLe16(&header[32], 4);
    putLe16(&header[34], 16);
    header[36] = 'd';
    header[37] = 'a';
    header[38] = 't';
    header[39] = 'a';
    putLe32(&header[40], dataLength);
    return header;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUT.wav SIZE_MIB\n", argv[0]);
        return 2;
    }
    const double mebibytes = std::atof(argv[2]);
    // Whole frames, and small enough for the 32-bit size fields of the header.
    const auto dataLength = static_cast<std::uint64_t>(mebibytes * 1048576.0) & ~std::uint64_t{3};
    if (dataLength < 4 || dataLength > 0xFFFFFFFFULL - 36) {
        std::fprintf(stderr, "SIZE_MIB must give 4 bytes to 4 GiB of audio\n");
        return 2;
    }
    std::unique_ptr<std::FILE, FileCloser> out(std::fopen(argv[1], "wb"));
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    const auto header = canonicalHeader(static_cast<std::uint32_t>(dataLength));
    bool written = std::fwrite(header.data(), 1, header.size(), out.get()) == header.size();

    tambrelo::bench::MusicSignal signal(dataLength / 4);
    std::vector<std::uint8_t> chunk(std::size_t{1} << 20);
    for (std::uint64_t left = dataLength; written && left > 0;) {
        const std::size_t length = left < chunk.size() ? static_cast<std::size_t>(left) : chunk.size();
        signal.fill(std::span<std::uint8_t>(chunk.data(), length));
        written = std::fwrite(chunk.data(), 1, length, out.get()) == length;
        left -= length;
    }
    if (!written || std::fclose(out.release()) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
