#include "app/BatchSummary.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "app/ExitStatus.h"

namespace tambrelo {
namespace {

// The faults in the order they decide the exit code, each with its code.
// A buffer that cannot be had is a fault of the machine, as an I/O fault
// is, so it ranks beside it above what the files themselves are.
constexpr std::array<std::pair<ExitWord, ExitCode>, 9> faultOrder{{
    {ExitWord::Internal, ExitCode::Internal},
    {ExitWord::Usage, ExitCode::Internal},  // no run in a batch ends at the usage screen
    {ExitWord::IoError, ExitCode::IoError},
    {ExitWord::Buffer, ExitCode::BufferAlloc},
    {ExitWord::Unsupported, ExitCode::Unsupported},
    {ExitWord::TooShort, ExitCode::InputLength},
    {ExitWord::TooLong, ExitCode::InputLength},
    {ExitWord::OutputOpen, ExitCode::OutputOpen},
    {ExitWord::InputOpen, ExitCode::InputOrNothingToDo},
}};

bool finished(const FileOutcome& outcome) {
    return outcome.has_value() && *outcome != ExitWord::StoppedByKey && *outcome != ExitWord::Signal;
}

bool succeeded(const FileOutcome& outcome) {
    return outcome == ExitWord::Ok || outcome == ExitWord::NothingToDo;
}

// A fixed-point number with a dot, never the locale's comma.
std::string decimal(double value, int places) {
    std::array<char, 64> text{};
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, places);
    return std::string(text.data(), result.ptr);
}

}  // namespace

int batchExitCode(std::span<const FileOutcome> outcomes, BatchStop stop) {
    if (std::all_of(outcomes.begin(), outcomes.end(), succeeded)) return code(ExitCode::Ok);
    const bool allFinished = std::all_of(outcomes.begin(), outcomes.end(), finished);
    if (!allFinished) {
        if (stop.kind == BatchStop::Kind::Signal) return signalExitCode(stop.signalNumber);
        // A file stopped while the batch records no stop of its own was
        // still stopped before its end: the batch did not finish it.
        return batchStoppedByKeyCode;
    }
    for (const auto& [word, exitCode] : faultOrder) {
        if (std::find(outcomes.begin(), outcomes.end(), FileOutcome{word}) != outcomes.end()) return code(exitCode);
    }
    return code(ExitCode::Internal);
}

std::uint64_t BatchSummary::files() const {
    return ok + nothingToDo + stopped + notStarted + inputOpen + outputOpen + buffer + tooShort + tooLong + ioError +
           unsupported + internal;
}

double BatchSummary::rate() const {
    return seconds > 0.0 ? static_cast<double>(bytes) / seconds : 0.0;
}

void countOutcome(BatchSummary& summary, FileOutcome outcome) {
    if (!outcome) {
        ++summary.notStarted;
        return;
    }
    switch (*outcome) {
        case ExitWord::Ok: ++summary.ok; break;
        case ExitWord::NothingToDo: ++summary.nothingToDo; break;
        case ExitWord::StoppedByKey:
        case ExitWord::Signal: ++summary.stopped; break;
        case ExitWord::InputOpen: ++summary.inputOpen; break;
        case ExitWord::OutputOpen: ++summary.outputOpen; break;
        case ExitWord::Buffer: ++summary.buffer; break;
        case ExitWord::TooShort: ++summary.tooShort; break;
        case ExitWord::TooLong: ++summary.tooLong; break;
        case ExitWord::IoError: ++summary.ioError; break;
        case ExitWord::Unsupported: ++summary.unsupported; break;
        case ExitWord::Usage:
        case ExitWord::Internal: ++summary.internal; break;
    }
}

std::string summaryLine(const BatchSummary& s) {
    const std::array<std::pair<const char*, std::uint64_t>, 14> counts{{
        {"files", s.files()},
        {"ok", s.ok},
        {"nothing-to-do", s.nothingToDo},
        {"stopped", s.stopped},
        {"not-started", s.notStarted},
        {"input-open", s.inputOpen},
        {"output-open", s.outputOpen},
        {"buffer", s.buffer},
        {"too-short", s.tooShort},
        {"too-long", s.tooLong},
        {"io-error", s.ioError},
        {"unsupported", s.unsupported},
        {"internal", s.internal},
        {"bytes", s.bytes},
    }};
    std::string line;
    for (const auto& [key, value] : counts) {
        line += key;
        line += '=';
        line += std::to_string(value);
        line += ' ';
    }
    line += "seconds=" + decimal(s.seconds, 3);
    line += " rate-mib-s=" + decimal(s.rate() / 1048576.0, 1);
    return line;
}

}  // namespace tambrelo
