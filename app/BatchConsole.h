#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "app/BatchJobs.h"

// What a batch shows on standard error while it runs.

namespace tambrelo {

// The line of a file's own figures in an album, without a newline: its
// reference level for a peak album, its loudness where it was measured.
std::string albumFileLine(const BatchFile& file, const RunReport& report, bool peak);

// The line a batch prints for one file: its exit word and input path, then
// what the run said, its lines joined by " | ". No newline.
std::string fileLine(const BatchFile& file, const FileResult& result);

// Whether a file's line is one a user must read: it did not end ok or
// nothing to do, or the run said something besides that it had nothing to
// do (a warning, a repair).
bool mustRead(const FileResult& result);

// On a terminal: one progress line (files done of all, bytes, rate, time
// left), redrawn at most about 10 times a second, and above it a whole
// line for each file a user must read. Elsewhere: one plain line per file
// and no carriage return. Quiet: only the lines a user must read.
// Every line is written whole under one lock, never spliced into another.
class BatchConsole final : public FileWatcher, public BatchTicker {
public:
    BatchConsole(std::FILE* stream, bool terminal, bool quiet);
    // A new pass over files holding bytes, its progress under label.
    void begin(const char* label, std::uint64_t files, std::uint64_t bytes);
    void fileDone(const BatchFile& file, const FileResult& result) override;
    // A file done that has no line of its own.
    void fileCounted(const BatchFile& file);
    void tick() override;
    // A line of the batch's own (a figure, the summary), newline added.
    void say(const std::string& line);
    // Clears the progress line before the batch's last lines.
    void finish();

private:
    void write(const std::string& text);
    std::string progressText() const;

    std::FILE* stream_;
    bool terminal_;
    bool quiet_;
    const char* label_ = "";
    std::uint64_t files_ = 0;
    std::uint64_t bytes_ = 0;
    std::uint64_t filesDone_ = 0;
    std::uint64_t bytesDone_ = 0;
    bool progressShown_ = false;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point drawn_{};
    std::mutex lock_;
};

}  // namespace tambrelo
