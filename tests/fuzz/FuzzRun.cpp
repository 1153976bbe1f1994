// libFuzzer target: the header reader, then a whole run, over a regular file
// made of the fuzz input. Byte 0 picks the options; the rest is the file.

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/RunSequence.h"
#include "platform/Console.h"
#include "platform/Reporter.h"
#include "wav/WavHeader.h"

namespace {

using tambrelo::Keyboard;

class NoKeys final : public Keyboard {
public:
    bool keyWaiting() override { return false; }
    void readKey() override {}
};

// Every way of running the tool that reaches different code: the copy, the
// swap, both normalizations, a fixed gain, trimming, the analysis alone, and
// buffers from one frame to odd sizes.
const std::vector<std::vector<std::string>> optionSets = {
    {"-df"},
    {"-sw", "-bs", "64"},
    {"-nr", "-bs", "64"},
    {"-nri", "-ctl", "50", "-bs", "128"},
    {"-ndb", "65", "-sw", "-bs", "4"},
    {"-na", "-bs", "256"},
    {"-nr", "-ncl", "3", "-nsl", "20000", "-ctl", "10", "-df", "-bs", "1000"},
    {"-df", "-bs", "6"},
    // The run report of whatever the header holds.
    {"-nr", "-ncl", "10", "-ctl", "20", "-bs", "512", "-rep", "/dev/null"},
};

void check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

int memoryFile(const char* name, const std::uint8_t* bytes, std::size_t size) {
    const int fd = memfd_create(name, MFD_CLOEXEC);
    check(fd >= 0, "memfd_create");
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, bytes + done, size - done);
        check(n > 0, "write to memfd");
        done += static_cast<std::size_t>(n);
    }
    return fd;
}

std::vector<std::uint8_t> contentsOf(int fd) {
    struct stat info {};
    check(fstat(fd, &info) == 0, "fstat");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    check(pread(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()), "pread");
    return bytes;
}

std::FILE* sink() {
    static std::FILE* devNull = std::fopen("/dev/null", "w");
    return devNull;
}

void fuzzHeaderReader(int inputFd, std::int64_t fileSize, const tambrelo::Reporter& reporter) {
    std::FILE* input = fdopen(dup(inputFd), "rb");
    check(input != nullptr, "fdopen");
    tambrelo::WavHeaderImage image;
    tambrelo::WavHeaderFacts facts;
    const std::int64_t dataLength = tambrelo::readWavHeader(input, image, reporter, facts);
    if (facts.chunkWalk) {
        // The audio the walk found lies inside the file.
        check(facts.audioStart <= fileSize, "audio starts inside the file");
        check(dataLength >= 0 && facts.audioStart + dataLength <= fileSize, "audio ends inside the file");
        check(ftello(input) == facts.audioStart, "input left at the audio");
    } else {
        check(dataLength == fileSize - facts.audioStart, "fallback audio runs to the end of the file");
    }
    // A second call gives the same result.
    tambrelo::WavHeaderFacts again;
    check(tambrelo::readWavHeader(input, image, reporter, again) == dataLength, "second read agrees");
    std::fclose(input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const tambrelo::Reporter reporter(sink());
    const auto& options = optionSets[data[0] % optionSets.size()];
    const int inputFd = memoryFile("tambrelo-in", data + 1, size - 1);
    const int outputFd = memoryFile("tambrelo-out", nullptr, 0);

    fuzzHeaderReader(inputFd, static_cast<std::int64_t>(size - 1), reporter);

    const std::string inputPath = "/proc/self/fd/" + std::to_string(inputFd);
    const std::string outputPath = "/proc/self/fd/" + std::to_string(outputFd);
    std::vector<const char*> argv = {"tambrelo", inputPath.c_str(), outputPath.c_str()};
    for (const std::string& word : options) argv.push_back(word.c_str());
    NoKeys keys;
    const int exitCode = tambrelo::runSequence(static_cast<int>(argv.size()), argv.data(), reporter, &keys);

    const std::vector<std::uint8_t> output = contentsOf(outputFd);
    check(contentsOf(inputFd) == std::vector<std::uint8_t>(data + 1, data + size), "input unchanged");
    if (exitCode == 0) {
        // A completed run leaves a header that counts exactly the frames
        // after it: its chunks up to "data" (the format chunk first), then
        // the audio and its pad byte.
        check(output.size() >= tambrelo::wavHeaderBytes, "a header was written");
        check(tambrelo::loadLe32(output.data() + 4) == output.size() - 8, "RIFF size");
        const std::uint32_t blockAlign = tambrelo::loadLe16(output.data() + 32);
        // A rejected header goes out with the input's own first 36 bytes,
        // so only a header whose tags were accepted has chunks to walk.
        const bool accepted = std::memcmp(output.data(), "RIFF", 4) == 0 &&
                              std::memcmp(output.data() + 8, "WAVEfmt ", 8) == 0;
        std::size_t at = accepted ? 12 : 36;
        while (accepted && at + 8 <= output.size() && std::memcmp(output.data() + at, "data", 4) != 0) {
            at += 8 + tambrelo::loadLe32(output.data() + at + 4);
        }
        check(at + 8 <= output.size(), "a data chunk");
        const std::uint32_t dataSize = tambrelo::loadLe32(output.data() + at + 4);
        check(at + 8 + dataSize + (dataSize & 1) == output.size(), "data size counts the bytes written");
        // Whole frames of the format declared, or of the 16-bit stereo that
        // a header without a format chunk is taken as (whose own bytes may
        // declare anything).
        check(dataSize % 4 == 0 || (blockAlign != 0 && dataSize % blockAlign == 0), "whole frames");
    } else {
        check(exitCode == 1 || exitCode == 3 || exitCode == 4 || exitCode == 6,
              "only the early stops of a good file system");
        check(output.empty(), "an early stop writes nothing");
    }
    close(inputFd);
    close(outputFd);
    return 0;
}
