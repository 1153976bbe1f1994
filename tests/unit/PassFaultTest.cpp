// Failed reads and writes inside the passes, on streams that fail on cue:
// nothing that was not read is written, and only whole frames that reached
// the output are counted.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include "app/PartPlan.h"
#include "level/AnalysisPass.h"
#include "level/ProcessingPass.h"
#include "support/ScriptedKeyboard.h"
#include "support/RunTool.h"
#include "support/WavBytes.h"

namespace tambrelo {
namespace {

using test::Bytes;

using test::NoKeys;

// Audio whose reads stop at failAt: with an end of file that comes too
// early (a file that holds only that much), or with an error. For the
// error the audio lies in this process's memory, read through
// /proc/self/mem, and the page behind failAt is not mapped: reading it
// fails with EIO, as a bad disk block would.
class FailingInput {
public:
    FailingInput(Bytes audio, std::size_t failAt, bool readError) : bytes(std::move(audio)) {
        if (!readError) {
            test::writeFile(dir_.path("in"), Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(failAt)));
            file_ = std::fopen(dir_.path("in").c_str(), "rb");
            return;
        }
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t readable = (failAt + page - 1) / page * page;
        mappedLength_ = readable + page;
        void* mapped = mmap(nullptr, mappedLength_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) return;
        mapped_ = static_cast<std::uint8_t*>(mapped);
        munmap(mapped_ + readable, page);
        std::uint8_t* start = mapped_ + readable - failAt;
        std::copy_n(bytes.begin(), failAt, start);
        file_ = std::fopen("/proc/self/mem", "rb");
        if (file_ != nullptr) fseeko(file_, static_cast<off_t>(reinterpret_cast<std::uintptr_t>(start)), SEEK_SET);
    }
    ~FailingInput() {
        if (file_ != nullptr) std::fclose(file_);
        if (mapped_ != nullptr) munmap(mapped_, mappedLength_ - static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
    }
    FailingInput(const FailingInput&) = delete;
    FailingInput& operator=(const FailingInput&) = delete;
    std::FILE* file() const { return file_; }

    Bytes bytes;

private:
    test::ScratchDir dir_;
    std::FILE* file_ = nullptr;
    std::uint8_t* mapped_ = nullptr;
    std::size_t mappedLength_ = 0;
};

// An output file that takes capacity bytes and then refuses more: a file
// size limit, which a write meets as EFBIG, as it would meet a full disk.
class LimitedOutput {
public:
    explicit LimitedOutput(std::size_t capacity) : file_(std::tmpfile()) {
        // As the tool's output: unbuffered, so a write's count is what arrived.
        std::setvbuf(file_, nullptr, _IONBF, 0);
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = capacity;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~LimitedOutput() {
        release();
        std::fclose(file_);
    }
    LimitedOutput(const LimitedOutput&) = delete;
    LimitedOutput& operator=(const LimitedOutput&) = delete;
    std::FILE* file() const { return file_; }
    // Lifts the limit again, for the test's own files.
    void release() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    Bytes written() const {
        Bytes out;
        std::rewind(file_);
        for (int c = std::fgetc(file_); c != EOF; c = std::fgetc(file_)) out.push_back(static_cast<std::uint8_t>(c));
        return out;
    }

private:
    std::FILE* file_;
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
};

constexpr std::uint32_t partSize = 64;

// Four parts of audio, each frame different.
Bytes fourParts() {
    Bytes audio(4 * partSize);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<std::uint8_t>(i * 13 + 5);
    return audio;
}

Bytes prefix(const Bytes& bytes, std::size_t length) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

struct PassRun {
    PassResult result;
    Bytes written;
    std::string messages;
};

PassRun runPass(FailingInput& input, std::size_t outputCapacity) {
    PassRun run;
    test::TempStream messages;
    PassSettings settings;
    settings.bufferSize = partSize;
    const PartPlan plan = planParts(static_cast<std::int64_t>(input.bytes.size()), partSize, SampleFormat{}, Reporter(messages.get()));
    Bytes buffer(partSize);
    NoKeys keys;
    LimitedOutput output(outputCapacity);
    run.result = runProcessingPass(input.file(), output.file(), buffer, plan, GainSet{}, settings, SilenceTrimmer{},
                                   keys, Reporter(messages.get()));
    output.release();
    run.written = output.written();
    run.messages = messages.text();
    return run;
}

TEST(PassFault, FailedReadWritesOnlyThePartsReadBefore) {
    for (const bool readError : {true, false}) {
        SCOPED_TRACE(readError ? "read error" : "early end of file");
        FailingInput input(fourParts(), 2 * partSize + 12, readError);
        ASSERT_NE(input.file(), nullptr);
        const PassRun run = runPass(input, 100000);
        EXPECT_EQ(run.result.readFault.step, readError ? IoStep::Read : IoStep::EarlyEnd);
        EXPECT_EQ(run.result.readFault.error, readError ? EIO : 0);
        EXPECT_FALSE(run.result.writeFault);
        // The 12 bytes of part 3 that did arrive are not written either.
        EXPECT_EQ(run.result.totalWritten, 2 * partSize);
        EXPECT_EQ(run.written, prefix(input.bytes, 2 * partSize));
        // The pass stopped at the read of part 3.
        const std::string tail = "\rRead    ... part  3/4 (    0/0 kbytes) ";
        ASSERT_GE(run.messages.size(), tail.size());
        EXPECT_EQ(run.messages.substr(run.messages.size() - tail.size()), tail);
    }
}

TEST(PassFault, FullOutputCountsTheWholeFramesThatArrived) {
    FailingInput input(fourParts(), 4 * partSize, false);
    // Part 2 gets 30 of its 64 bytes in: 7 whole frames and half of one.
    const PassRun run = runPass(input, partSize + 30);
    EXPECT_EQ(run.result.writeFault.step, IoStep::Write);
    EXPECT_EQ(run.result.writeFault.error, EFBIG);
    EXPECT_FALSE(run.result.readFault);
    EXPECT_EQ(run.result.totalWritten, partSize + 28);
    EXPECT_EQ(run.written, prefix(input.bytes, partSize + 30));
    // Parts 3 and 4 are not read.
    EXPECT_EQ(run.messages.find("part  3/4"), std::string::npos);
}

TEST(AnalysisFault, FailedReadEndsTheAnalysisWithEveryStepOff) {
    for (const bool readError : {true, false}) {
        SCOPED_TRACE(readError ? "read error" : "early end of file");
        // Quiet audio, so no part reaches the sign limit and ends the analysis early.
        Bytes quiet(4 * partSize);
        for (std::size_t i = 0; i < quiet.size(); i += 2) quiet[i] = static_cast<std::uint8_t>(i % 97);
        FailingInput input(quiet, 3 * partSize + 4, readError);
        ASSERT_NE(input.file(), nullptr);
        test::TempStream messages;
        PassSettings settings;
        settings.normalizeMode = NormalizeMode::Float;
        settings.cutLevel = 20;
        settings.swapChannels = 1;
        settings.bufferSize = partSize;
        const PartPlan plan =
            planParts(static_cast<std::int64_t>(input.bytes.size()), partSize, SampleFormat{}, Reporter(messages.get()));
        Bytes buffer(partSize);
        NoKeys keys;
        GainSet gains;
        IoFault fault;
        const StopReason stop =
            prepareGain(settings, plan, input.file(), buffer, gains, keys, Reporter(messages.get()), fault);
        EXPECT_EQ(stop, StopReason::None);
        EXPECT_EQ(fault.step, readError ? IoStep::Read : IoStep::EarlyEnd);
        EXPECT_EQ(settings.normalizeMode, NormalizeMode::None);
        EXPECT_EQ(settings.cutLevel, 0);
        EXPECT_EQ(settings.swapChannels, 0U);
        EXPECT_EQ(gains.floatGain, 0.0F);
        EXPECT_EQ(gains.fixedGain, 0U);
        // Three parts were measured; the fourth, not read whole, shows no figures.
        EXPECT_NE(messages.text().find("part  3/4"), std::string::npos);
        EXPECT_EQ(messages.text().find("part  4/4"), std::string::npos);
    }
}

}  // namespace
}  // namespace tambrelo
