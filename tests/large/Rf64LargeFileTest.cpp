// A real input past 4 GiB, RF64 in and out. The input is a sparse file of
// 5 GiB of audio (a tone at both ends, holes between) that takes about
// 100 kB of disk; each run writes a 5 GiB output, deleted right after its
// read-back, so the test needs 5 GiB of free space at most (on /dev/shm
// when that has room, so no disk is written, else in the temporary
// folder) and runs for
// about 18 seconds on the development machine (two passes writing 5 GiB
// each, most of it in the kernel writing pages). It is built only
// in a build without sanitizers (TAMBRELO_LARGE_FILE_TEST).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/statvfs.h>
#include <vector>

#include "support/ReadBack.h"
#include "support/RunTool.h"
#include "support/WavBytes.h"

namespace tambrelo::test {
namespace {

constexpr std::uint64_t audioBytes = 5ULL << 30;
constexpr std::uint64_t frames = audioBytes / 4;
constexpr std::uint64_t headerBytes = 80;  // RF64: RIFF header, ds64, fmt, data
constexpr std::size_t endFrames = 2000;

WavBytes& u64(WavBytes& bytes, std::uint64_t value) {
    return bytes.u32(static_cast<std::uint32_t>(value)).u32(static_cast<std::uint32_t>(value >> 32));
}

Bytes rf64Header(std::uint64_t dataBytes) {
    WavBytes bytes;
    bytes.raw("RF64").u32(0xFFFFFFFF).raw("WAVE").raw("ds64").u32(28);
    u64(bytes, headerBytes - 8 + dataBytes);
    u64(bytes, dataBytes);
    u64(bytes, dataBytes / 4).u32(0);
    return bytes.fmt().raw("data").u32(0xFFFFFFFF).bytes();
}

bool writeAt(const std::string& path, std::uint64_t offset, const Bytes& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    if (file == nullptr) return false;
    const bool done = fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 &&
                      std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && done;
}

Bytes readAt(const std::string& path, std::uint64_t offset, std::size_t length) {
    Bytes bytes(length);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return {};
    const bool done = fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 &&
                      std::fread(bytes.data(), 1, length, file) == length;
    std::fclose(file);
    return done ? bytes : Bytes{};
}

std::uint64_t le64At(const Bytes& bytes, std::size_t offset) {
    return static_cast<std::uint64_t>(le32At(bytes, offset)) | (static_cast<std::uint64_t>(le32At(bytes, offset + 4)) << 32);
}

// The samples of -ndb 30: each multiplied by the float nearest 10^(30/200),
// truncated toward zero and clamped.
std::vector<Frame> gained(const std::vector<Frame>& input) {
    const auto gain = static_cast<double>(static_cast<float>(std::pow(10.0, 30.0 / 200.0)));
    auto one = [gain](std::int16_t sample) {
        const double product = std::trunc(static_cast<double>(sample) * gain);
        return static_cast<std::int16_t>(std::clamp(product, -32768.0, 32767.0));
    };
    std::vector<Frame> out;
    for (const Frame& frame : input) out.push_back({one(frame.left), one(frame.right)});
    return out;
}

std::uint64_t freeBytes(const std::string& folder) {
    struct statvfs info {};
    if (statvfs(folder.c_str(), &info) != 0) return 0;
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

// The output and its hidden twin never exist at once, so one output's size
// plus some slack is enough.
constexpr std::uint64_t roomNeeded = audioBytes + (512ULL << 20);

// A folder for the 5 GiB output, removed with everything in it: memory
// where it has room, since no disk need be written for this test.
class RoomyDir {
public:
    RoomyDir() {
        std::string base = std::filesystem::temp_directory_path().string();
        if (freeBytes("/dev/shm") >= roomNeeded) base = "/dev/shm";
        free_ = freeBytes(base);
        std::string pattern = base + "/tambrelo-large-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed in " + base);
        dir_ = pattern;
    }
    ~RoomyDir() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    RoomyDir(const RoomyDir&) = delete;
    RoomyDir& operator=(const RoomyDir&) = delete;
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::uint64_t freeAtStart() const { return free_; }

private:
    std::string dir_;
    std::uint64_t free_ = 0;
};

TEST(Rf64LargeFile, FiveGiBGoThroughAndReadBack) {
    if (!sndfileAvailable()) GTEST_SKIP() << "built without libsndfile";
    RoomyDir dir;
    ASSERT_GE(dir.freeAtStart(), roomNeeded) << "no folder with room for a 5 GiB output (/dev/shm or the temporary folder)";
    const std::string in = dir.path("in.wav");
    const std::string out = dir.path("out.wav");
    const std::vector<Frame> head = toneFrames(endFrames, 9000, 11);
    const std::vector<Frame> tail = toneFrames(endFrames, 7000, 12);
    writeFile(in, rf64Header(audioBytes));
    ASSERT_TRUE(setFileLength(in, headerBytes + audioBytes));
    ASSERT_TRUE(writeAt(in, headerBytes, frameBytes(head)));
    ASSERT_TRUE(writeAt(in, headerBytes + audioBytes - endFrames * 4, frameBytes(tail)));

    struct Step {
        const char* option;
        std::vector<Frame> head;
        std::vector<Frame> tail;
    };
    for (const Step& step : {Step{"-df", head, tail}, Step{"-ndb", gained(head), gained(tail)}}) {
        SCOPED_TRACE(step.option);
        std::vector<std::string> args = {in, out, step.option};
        if (std::string(step.option) == "-ndb") args.push_back("30");
        RunOptions options;
        options.timeoutSeconds = 600;
        const ToolRun run = runTool(args, options);
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        EXPECT_EQ(run.stderrText.find("Warning"), std::string::npos) << run.stderrText;

        // The header as this test reads it: RF64 with the true sizes.
        const Bytes header = readAt(out, 0, headerBytes);
        ASSERT_EQ(header.size(), headerBytes);
        EXPECT_EQ(std::string(header.begin(), header.begin() + 4), "RF64");
        EXPECT_EQ(le32At(header, 4), 0xFFFFFFFFU);
        EXPECT_EQ(std::string(header.begin() + 12, header.begin() + 16), "ds64");
        EXPECT_EQ(le64At(header, 20), headerBytes - 8 + audioBytes);
        EXPECT_EQ(le64At(header, 28), audioBytes);
        EXPECT_EQ(le64At(header, 36), frames);
        EXPECT_EQ(std::string(header.begin() + 72, header.begin() + 76), "data");
        EXPECT_EQ(le32At(header, 76), 0xFFFFFFFFU);

        const ReadBackEnds back = readBackEnds(out, endFrames);
        ASSERT_TRUE(back.accepted) << back.why;
        EXPECT_TRUE(back.rf64);
        EXPECT_EQ(back.frames, static_cast<std::int64_t>(frames));
        EXPECT_EQ(back.head, frameBytes(step.head));
        EXPECT_EQ(back.tail, frameBytes(step.tail));
        std::remove(out.c_str());
    }
}

}  // namespace
}  // namespace tambrelo::test
