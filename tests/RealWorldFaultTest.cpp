// Failed reads and writes inside the passes, on streams that fail on cue:
// nothing that was not read is written, and only whole frames that reached
// the output are counted.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "app/PartPlan.h"
#include "level/GainStage.h"
#include "level/ProcessingPass.h"
#include "support/ScriptedKeyboard.h"
#include "support/RunTool.h"
#include "support/WavBytes.h"

namespace tambrelo {
namespace {

using test::Bytes;

using test::NoKeys;

// Audio in memory whose reads stop at failAt: with an error, or with an end
// of file that comes too early.
struct FailingInput {
    Bytes bytes;
    std::size_t failAt = 0;
    bool readError = true;
    std::size_t position = 0;
};

ssize_t readFailing(void* cookie, char* to, std::size_t size) {
    auto& input = *static_cast<FailingInput*>(cookie);
    if (input.position >= input.failAt) {
        if (!input.readError) return 0;
        errno = EIO;
        return -1;
    }
    const std::size_t count = std::min(size, input.failAt - input.position);
    std::copy_n(input.bytes.begin() + static_cast<std::ptrdiff_t>(input.position), count, to);
    input.position += count;
    return static_cast<ssize_t>(count);
}

// An output that takes capacity bytes and then reports a full disk. (A
// cookie reports a failed write as 0 bytes with errno set: glibc does not
// take -1 from a cookie's write.)
struct FullingOutput {
    std::size_t capacity = 0;
    Bytes written;
};

ssize_t writeFulling(void* cookie, const char* from, std::size_t size) {
    auto& output = *static_cast<FullingOutput*>(cookie);
    if (output.written.size() >= output.capacity) {
        errno = ENOSPC;
        return 0;
    }
    const std::size_t count = std::min(size, output.capacity - output.written.size());
    output.written.insert(output.written.end(), from, from + count);
    return static_cast<ssize_t>(count);
}

// A stream that cannot be made fails the test rather than handing the code
// under test a null stream.
std::FILE* madeOrThrow(std::FILE* file) {
    if (file == nullptr) throw std::runtime_error("fopencookie failed");
    return file;
}

std::FILE* openFailing(FailingInput& input) {
    return madeOrThrow(fopencookie(&input, "rb", cookie_io_functions_t{readFailing, nullptr, nullptr, nullptr}));
}

std::FILE* openFulling(FullingOutput& output) {
    std::FILE* file =
        madeOrThrow(fopencookie(&output, "wb", cookie_io_functions_t{nullptr, writeFulling, nullptr, nullptr}));
    // As the tool's output: unbuffered, so a write's count is what arrived.
    std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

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
    FullingOutput output;
    std::string messages;
};

PassRun runPass(FailingInput& input, std::size_t outputCapacity) {
    PassRun run;
    run.output.capacity = outputCapacity;
    test::TempStream messages;
    PassSettings settings;
    settings.bufferSize = partSize;
    const PartPlan plan = planParts(static_cast<std::int64_t>(input.bytes.size()), partSize, 4, Reporter(messages.get()));
    Bytes buffer(partSize);
    NoKeys keys;
    std::FILE* in = openFailing(input);
    std::FILE* out = openFulling(run.output);
    run.result =
        runProcessingPass(in, out, buffer, plan, GainSet{}, settings, SilenceTrimmer{}, keys, Reporter(messages.get()));
    std::fclose(in);
    std::fclose(out);
    run.messages = messages.text();
    return run;
}

TEST(PassFault, FailedReadWritesOnlyThePartsReadBefore) {
    for (const bool readError : {true, false}) {
        SCOPED_TRACE(readError ? "read error" : "early end of file");
        FailingInput input{fourParts(), 2 * partSize + 12, readError};
        const PassRun run = runPass(input, 100000);
        EXPECT_EQ(run.result.readFault.step, readError ? IoStep::Read : IoStep::EarlyEnd);
        EXPECT_EQ(run.result.readFault.error, readError ? EIO : 0);
        EXPECT_FALSE(run.result.writeFault);
        // The 12 bytes of part 3 that did arrive are not written either.
        EXPECT_EQ(run.result.totalWritten, 2 * partSize);
        EXPECT_EQ(run.output.written, prefix(input.bytes, 2 * partSize));
        // The pass stopped at the read of part 3.
        const std::string tail = "\rRead    ... part  3/4 (    0/0 kbytes) ";
        ASSERT_GE(run.messages.size(), tail.size());
        EXPECT_EQ(run.messages.substr(run.messages.size() - tail.size()), tail);
    }
}

TEST(PassFault, FullOutputCountsTheWholeFramesThatArrived) {
    FailingInput input{fourParts(), 4 * partSize, true};
    // Part 2 gets 30 of its 64 bytes in: 7 whole frames and half of one.
    const PassRun run = runPass(input, partSize + 30);
    EXPECT_EQ(run.result.writeFault.step, IoStep::Write);
    EXPECT_EQ(run.result.writeFault.error, ENOSPC);
    EXPECT_FALSE(run.result.readFault);
    EXPECT_EQ(run.result.totalWritten, partSize + 28);
    EXPECT_EQ(run.output.written, prefix(input.bytes, partSize + 30));
    // Parts 3 and 4 are not read.
    EXPECT_EQ(run.messages.find("part  3/4"), std::string::npos);
}

TEST(AnalysisFault, FailedReadEndsTheAnalysisWithEveryStepOff) {
    for (const bool readError : {true, false}) {
        SCOPED_TRACE(readError ? "read error" : "early end of file");
        // Quiet audio, so no part reaches the sign limit and ends the analysis early.
        Bytes quiet(4 * partSize);
        for (std::size_t i = 0; i < quiet.size(); i += 2) quiet[i] = static_cast<std::uint8_t>(i % 97);
        FailingInput input{quiet, 3 * partSize + 4, readError};
        test::TempStream messages;
        PassSettings settings;
        settings.normalizeMode = NormalizeMode::Float;
        settings.cutLevel = 20;
        settings.swapChannels = 1;
        settings.bufferSize = partSize;
        const PartPlan plan =
            planParts(static_cast<std::int64_t>(input.bytes.size()), partSize, 4, Reporter(messages.get()));
        Bytes buffer(partSize);
        NoKeys keys;
        GainSet gains;
        IoFault fault;
        std::FILE* in = openFailing(input);
        const StopReason stop = prepareGain(settings, plan, in, buffer, gains, keys, Reporter(messages.get()), fault);
        std::fclose(in);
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
