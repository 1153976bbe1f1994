/*
 * Turns the ways a run can end into console lines, an exit message in the report and an exit code.
 * Wording goes through sayStop, which prints it and appends it to the report, while stop sets the
 * exit word and picks the code. The composed stops call them in that order and return the code to
 * the caller.
 */
#include "app/RunStops.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "platform/Messages.h"
#include "platform/Signals.h"

namespace tambrelo {
namespace {

// The line without the carriage returns and newlines around it.
std::string lineOf(const std::string& text) {
    // Only the ends are trimmed: "\r\nA\nB\n" has first 2 and last 4, so the three characters
    // "A\nB" remain.
    const std::size_t first = text.find_first_not_of("\r\n");
    if (first == std::string::npos) return {};
    const std::size_t last = text.find_last_not_of("\r\n");
    return text.substr(first, last - first + 1);
}

const char* faultVerb(IoStep step) {
    switch (step) {
        case IoStep::Write: return msg::ioVerbWrite;
        case IoStep::Seek: return msg::ioVerbSeek;
        case IoStep::Truncate: return msg::ioVerbTruncate;
        case IoStep::Close: return msg::ioVerbClose;
        case IoStep::Rename: return msg::ioVerbRename;
        // Any step without its own case is worded as a read.
        default: return msg::ioVerbRead;
    }
}

}  // namespace

void sayStop(RunReport& report, const Reporter& reporter, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Measuring the length uses up args, so the formatting pass needs its own copy.
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0U, '\0');
    // The extra byte is the string's own terminator, which vsnprintf overwrites with another zero.
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    reporter.print("%s", text.c_str());
    const std::string line = lineOf(text);
    // Text of line breaks alone is printed but leaves the report's message unchanged.
    if (line.empty()) return;
    report.exit.message = report.exit.message ? *report.exit.message + " " + line : line;
}

int stop(RunReport& report, ExitWord word) {
    report.exit.word = word;
    if (word == ExitWord::Signal) return signalExitCode(pendingStopSignal());
    return code(exitCodeOf(word));
}

int signalStopBeforeOutput(RunReport& report, const Reporter& reporter, const char* outputPath) {
    struct stat info {};
    const bool exists = ::stat(outputPath, &info) == 0;
    reporter.print(msg::newLine);
    sayStop(report, reporter, exists ? msg::outputKeptOld : msg::outputNotMade, outputPath);
    return stop(report, ExitWord::Signal);
}

int outputOpenStop(RunReport& report, const Reporter& reporter, const char* path, const char* reason) {
    sayStop(report, reporter, msg::outputOpenFailed, path);
    sayStop(report, reporter, msg::openFailureReason, reason);
    return stop(report, ExitWord::OutputOpen);
}

void reportFault(RunReport& report, const Reporter& reporter, const IoFault& fault, const char* role,
                 const char* path) {
    // Sets no exit word, so the caller still has to call stop.
    if (!fault) return;
    sayStop(report, reporter, msg::ioFault, faultVerb(fault.step), role, path, faultReason(fault));
}

int inputFaultStop(RunReport& report, const Reporter& reporter, const IoFault& fault, const char* path) {
    reporter.print(msg::newLine);
    reportFault(report, reporter, fault, msg::roleInput, path);
    return stop(report, ExitWord::IoError);
}

}  // namespace tambrelo
