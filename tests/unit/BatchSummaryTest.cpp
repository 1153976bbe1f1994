/*
 * Pins what a batch run reports when it ends: the exit code, the tally of outcomes and the summary
 * line. The exit code is worked out from the list of outcomes plus the way the batch was stopped,
 * with no tally in between. The line and the rate come from a BatchSummary, which countOutcome
 * fills one outcome at a time and which the line tests fill by hand.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "app/BatchSummary.h"

namespace tambrelo {
namespace {

using W = ExitWord;
// An empty outcome can decide whether a stop counts: after a key, {Ok, notStarted} gives 9 but
// {Ok, Ok} gives 0.
const FileOutcome notStarted = std::nullopt;

struct ExitCase {
    const char* name;
    std::vector<FileOutcome> outcomes;
    BatchStop stop;
    int expected;
};

TEST(BatchExitCode, FirstThatAppliesInTheOrder) {
    const BatchStop none{};
    const BatchStop key{BatchStop::Kind::Key, 0};
    // Signal number 2 has to come out as 130, the shell convention of 128 + 2.
    const BatchStop sigint{BatchStop::Kind::Signal, 2};
    // The precedence is 130, 9, 8, 5, 3, 6, 4, 2, 1, 0, so neither the largest nor the smallest
    // code simply wins: 3 beats 6. Several rows list the weaker fault first, so returning the
    // first failure found would not pass.
    const std::vector<ExitCase> cases{
        {"empty batch", {}, none, 0},
        {"all ok", {W::Ok, W::Ok}, none, 0},
        {"nothing to do is no failure", {W::Ok, W::NothingToDo}, none, 0},
        {"stop after every file ended well", {W::Ok, W::Ok}, key, 0},
        {"signal beats everything", {W::Internal, W::Signal, notStarted}, sigint, 130},
        {"signal with only files not started", {W::Ok, notStarted}, sigint, 130},
        {"key beats faults", {W::Internal, W::IoError, W::StoppedByKey, notStarted}, key, 9},
        {"key leaving files not started", {W::Ok, notStarted}, key, 9},
        {"file stopped without a batch stop", {W::Ok, W::StoppedByKey}, none, 9},
        {"stop after every file ended, faults decide", {W::IoError, W::Ok}, sigint, 5},
        {"internal over I/O", {W::InputOpen, W::IoError, W::Internal}, none, 8},
        {"I/O over buffer", {W::Buffer, W::IoError}, none, 5},
        {"buffer over unsupported", {W::Unsupported, W::Buffer}, none, 3},
        {"unsupported over length", {W::TooLong, W::Unsupported}, none, 6},
        {"too short", {W::Ok, W::TooShort, W::OutputOpen}, none, 4},
        {"too long", {W::TooLong, W::InputOpen}, none, 4},
        {"output refused over input", {W::InputOpen, W::OutputOpen}, none, 2},
        {"input not opened", {W::NothingToDo, W::InputOpen}, none, 1},
    };
    for (const ExitCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(batchExitCode(c.outcomes, c.stop), c.expected);
    }
}

TEST(BatchSummary, CountsEveryOutcomeOnce) {
    BatchSummary summary;
    const std::vector<FileOutcome> outcomes{W::Ok,       W::Ok,          W::NothingToDo, W::StoppedByKey, W::Signal,
                                            notStarted,  W::InputOpen,   W::OutputOpen,  W::Buffer,       W::TooShort,
                                            W::TooLong,  W::IoError,     W::Unsupported, W::Internal};
    for (const FileOutcome& outcome : outcomes) countOutcome(summary, outcome);
    BatchSummary expected;
    expected.ok = 2;
    expected.nothingToDo = 1;
    // StoppedByKey and Signal share this counter, so one of each makes 2.
    expected.stopped = 2;
    expected.notStarted = 1;
    expected.inputOpen = expected.outputOpen = expected.buffer = expected.tooShort = expected.tooLong = 1;
    expected.ioError = expected.unsupported = expected.internal = 1;
    EXPECT_EQ(summary, expected);
    // The counters must add up to all 14 outcomes, with none dropped or counted twice.
    EXPECT_EQ(summary.files(), outcomes.size());
}

TEST(BatchSummary, LineHasEveryKeyInItsOrder) {
    BatchSummary s;
    s.ok = 10;
    s.nothingToDo = 1;
    s.ioError = 2;
    s.notStarted = 3;
    // 3 MiB in 0.5 s gives the rate of 6.0, and 10 + 1 + 2 + 3 gives files=16.
    s.bytes = 3 * 1048576;
    s.seconds = 0.5;
    EXPECT_EQ(summaryLine(s),
              "files=16 ok=10 nothing-to-do=1 stopped=0 not-started=3 input-open=0 output-open=0 buffer=0 "
              "too-short=0 too-long=0 io-error=2 unsupported=0 internal=0 bytes=3145728 seconds=0.500 "
              "rate-mib-s=6.0");
}

TEST(BatchSummary, NoTimeGivesRateZeroAndTheDotStaysUnderAnyLocale) {
    BatchSummary s;
    s.bytes = 100;
    // With seconds still 0 the rate must be 0, not the result of a division by zero.
    EXPECT_EQ(s.rate(), 0.0);
    const std::string line = summaryLine(s);
    EXPECT_NE(line.find("bytes=100 seconds=0.000 rate-mib-s=0.0"), std::string::npos) << line;
    // A comma locale must not turn the figures into "0,000".
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr) {
        s.seconds = 1.25;
        EXPECT_NE(summaryLine(s).find("seconds=1.250"), std::string::npos);
        // The locale belongs to the whole process, so it is put back before other tests run. The
        // EXPECT above does not return on failure, so this line is still reached.
        std::setlocale(LC_ALL, "C");
    }
}

}  // namespace
}  // namespace tambrelo
