#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "app/Report.h"

namespace tambrelo {

// Exit code of a batch stopped by a key before every file was done. A
// single run stopped by a key ends 0 with its partial output; a batch
// abandons the files in flight, so a script must hear that it stopped.
inline constexpr int batchStoppedByKeyCode = 9;

// One file's end in a batch: the single run's exit word, or none for a
// file the batch never started.
using FileOutcome = std::optional<ExitWord>;

// What stopped the batch itself, if anything.
struct BatchStop {
    enum class Kind { None, Key, Signal };
    Kind kind = Kind::None;
    int signalNumber = 0;  // for Kind::Signal
};

// The batch's exit code. 0 when every file ended ok or had nothing to do;
// otherwise the first that applies of: where a file was stopped or never
// started, 128+n for the batch's signal n, else 9 (a stop by key); then 8
// internal, 5 I/O, 3 buffer, 6 unsupported, 4 too short or too long, 2
// output refused, 1 input not opened. A stop that came once every file was
// done leaves the files' own outcomes to decide.
int batchExitCode(std::span<const FileOutcome> outcomes, BatchStop stop);

// Files counted by how they ended, and what the batch moved.
struct BatchSummary {
    std::uint64_t ok = 0;
    std::uint64_t nothingToDo = 0;
    std::uint64_t stopped = 0;  // in flight when a key or a signal stopped the batch
    std::uint64_t notStarted = 0;
    std::uint64_t inputOpen = 0;
    std::uint64_t outputOpen = 0;
    std::uint64_t buffer = 0;
    std::uint64_t tooShort = 0;
    std::uint64_t tooLong = 0;
    std::uint64_t ioError = 0;
    std::uint64_t unsupported = 0;
    std::uint64_t internal = 0;
    std::uint64_t bytes = 0;  // input bytes the runs read
    double seconds = 0.0;     // wall time of the batch

    std::uint64_t files() const;
    // Bytes a second; 0 for a batch that took no measurable time.
    double rate() const;
    bool operator==(const BatchSummary&) const = default;
};

// Counts one file's end.
void countOutcome(BatchSummary& summary, FileOutcome outcome);

// The summary as one line of key=value words parted by single spaces, in
// this fixed order, each always present so a script can cut it without
// knowing which counts are 0:
//   files= ok= nothing-to-do= stopped= not-started= input-open=
//   output-open= buffer= too-short= too-long= io-error= unsupported=
//   internal= bytes= seconds= rate-mib-s=
// Counts and bytes are plain integers; seconds has three decimals and the
// rate (bytes a second over 2^20) one, with a dot whatever the locale.
// The keys are the report's exit words, so a line and a report agree.
std::string summaryLine(const BatchSummary& summary);

}  // namespace tambrelo
