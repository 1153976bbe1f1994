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

#include <nlohmann/json.hpp>

#include "FuzzOptions.h"
#include "app/CheckMode.h"
#include "app/RunSequence.h"
#include "platform/Console.h"
#include "platform/Reporter.h"
#include "support/ReportShape.h"
#include "wav/WavHeader.h"

namespace {

using tambrelo::Keyboard;

class NoKeys final : public Keyboard {
public:
    bool keyWaiting() override { return false; }
    void readKey() override {}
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

std::uint64_t le64(const std::uint8_t* bytes) {
    return tambrelo::loadLe32(bytes) | (static_cast<std::uint64_t>(tambrelo::loadLe32(bytes + 4)) << 32);
}

// A completed run leaves a header that a reader accepts: RIFF (or RF64 with
// its ds64 sizes) and WAVE, a chain of chunks that ends exactly at the end
// of the file, a format chunk before the data chunk, whose size counts
// whole frames of that format, and a RIFF size that counts the file.
void checkReadableOutput(const std::vector<std::uint8_t>& output) {
    check(output.size() >= tambrelo::wavHeaderBytes, "a header was written");
    const bool rf64 = std::memcmp(output.data(), "RF64", 4) == 0;
    check(rf64 || std::memcmp(output.data(), "RIFF", 4) == 0, "RIFF or RF64");
    check(std::memcmp(output.data() + 8, "WAVE", 4) == 0, "WAVE");
    std::uint64_t riffSize = tambrelo::loadLe32(output.data() + 4);
    std::uint64_t dataSize64 = 0;
    std::uint32_t blockAlign = 0;
    bool data = false;
    std::size_t at = 12;
    while (at + 8 <= output.size()) {
        const std::uint8_t* chunk = output.data() + at;
        std::uint64_t size = tambrelo::loadLe32(chunk + 4);
        if (rf64 && at == 12) {
            check(std::memcmp(chunk, "ds64", 4) == 0 && size >= 28, "ds64 first in RF64");
            riffSize = le64(chunk + 8);
            dataSize64 = le64(chunk + 16);
        }
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            check(size >= 16 && at + 24 <= output.size(), "a whole format chunk");
            blockAlign = tambrelo::loadLe16(chunk + 20);
        }
        if (std::memcmp(chunk, "data", 4) == 0) {
            check(!data, "one data chunk");
            check(blockAlign != 0, "a format chunk before the data chunk");
            data = true;
            if (rf64 && size == 0xFFFFFFFF) size = dataSize64;
            check(size % blockAlign == 0, "whole frames");
        }
        check(at + 8 + size <= output.size(), "a chunk inside the file");
        at += 8 + size + (size & 1U);
    }
    check(data, "a data chunk");
    check(at == output.size(), "the chunks end at the end of the file");
    check(riffSize == output.size() - 8, "RIFF size");
}

// A report is one JSON object and a newline that fits the schema in every
// key, type, word and bound, with finite numbers only (a non-finite one
// would have been written as null), and tells the run's own exit code.
void checkReport(const std::vector<std::uint8_t>& text, int exitCode) {
    static const nlohmann::json schema = [] {
        std::FILE* file = std::fopen(TAMBRELO_REPORT_SCHEMA, "rb");
        check(file != nullptr, "the report schema opens");
        const nlohmann::json parsed = nlohmann::json::parse(file, nullptr, false);
        std::fclose(file);
        check(!parsed.is_discarded(), "the report schema parses");
        return parsed;
    }();
    check(!text.empty() && text.back() == '\n', "a report ends with a newline");
    const nlohmann::json report = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    check(!report.is_discarded(), "a report parses");
    const std::vector<std::string> faults = tambrelo::test::reportShapeFaults(report, schema);
    for (const std::string& fault : faults) std::fprintf(stderr, "report: %s\n", fault.c_str());
    check(faults.empty(), "a report fits its schema");
    check(report["exit"]["code"] == exitCode, "the report tells the exit code");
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
    } else if (facts.notWav || facts.formatState == tambrelo::FormatState::Unsupported) {
        check(dataLength == -1, "a refused file has no audio");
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
    const auto& sets = tambrelo::fuzz::optionSets();
    const auto& options = sets[data[0] % sets.size()];
    const int inputFd = memoryFile("tambrelo-in", data + 1, size - 1);
    const int outputFd = memoryFile("tambrelo-out", nullptr, 0);
    const int reportFd = memoryFile("tambrelo-report", nullptr, 0);

    fuzzHeaderReader(inputFd, static_cast<std::int64_t>(size - 1), reporter);

    const std::string inputPath = "/proc/self/fd/" + std::to_string(inputFd);
    const std::string outputPath = "/proc/self/fd/" + std::to_string(outputFd);
    const std::string reportPath = "/proc/self/fd/" + std::to_string(reportFd);
    std::vector<const char*> argv = {"tambrelo", inputPath.c_str(), outputPath.c_str()};
    for (const std::string& word : options) argv.push_back(word.c_str());
    const bool reports = options.back() == "-rep";
    if (reports) argv.push_back(reportPath.c_str());
    // The check of the same file reads it, writes nothing and always ends
    // with its own codes.
    const char* checked[] = {inputPath.c_str()};
    const int checkCode = tambrelo::runCheckMode(checked, sink(), reporter);
    check(checkCode == 0 || checkCode == 7, "a check ends clean or with findings");

    NoKeys keys;
    const int exitCode = tambrelo::runSequence(static_cast<int>(argv.size()), argv.data(), reporter, &keys);

    if (reports) checkReport(contentsOf(reportFd), exitCode);
    const std::vector<std::uint8_t> output = contentsOf(outputFd);
    check(contentsOf(inputFd) == std::vector<std::uint8_t>(data + 1, data + size), "input unchanged");
    if (exitCode == 0) {
        checkReadableOutput(output);
    } else {
        check(exitCode == 1 || exitCode == 3 || exitCode == 4 || exitCode == 6,
              "only the early stops of a good file system");
        check(output.empty(), "an early stop writes nothing");
    }
    close(inputFd);
    close(outputFd);
    close(reportFd);
    return 0;
}
