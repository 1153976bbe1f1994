#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "app/BatchFiles.h"
#include "app/BatchSummary.h"
#include "app/OverviewPage.h"
#include "app/Report.h"
#include "app/RunSettings.h"
#include "app/RunState.h"
#include "platform/Console.h"

// The jobs of a batch: each runs files one after another, in-process, with
// the single run's own steps.

namespace tambrelo {

// The keyboard every run of a batch polls. The batch owns the console; the
// first key stops every job, each of which hears it as a stop signal, so
// that no file in flight is put in place. Safe to poll from every job.
class BatchKeyboard final : public Keyboard {
public:
    explicit BatchKeyboard(Keyboard& console) : console_(console) {}
    bool keyWaiting() override;
    void readKey() override {}
    StopReason keyStops() const override { return StopReason::Signal; }
    // A key came: the batch is to stop.
    bool pressed() const { return pressed_.load(); }

private:
    Keyboard& console_;
    std::mutex lock_;
    std::atomic<bool> pressed_{false};
};

// How one file of a batch ended.
struct FileResult {
    FileOutcome outcome;  // empty: never started
    int exitCode = 0;
    std::uint64_t inputBytes = 0;  // the input's length, where it was opened
    // The run's report; only its exit is kept unless the batch writes a
    // report, so that a batch of many files holds little per file.
    RunReport report;
    std::vector<std::string> lines;  // what the run printed, whole lines, without the status texts
    // With -pic: the run's row of the overview page, its picture written.
    std::optional<OverviewRow> overview;
};

// Told of each file as it ends, from the job that ran it.
class FileWatcher {
public:
    virtual ~FileWatcher() = default;
    virtual void fileDone(const BatchFile& file, const FileResult& result) = 0;
};

// Whether the batch is to start no further file: a key or a stop signal came.
bool batchStopping(const BatchKeyboard& keyboard);

// The one part buffer each job holds for every file it runs, in both
// passes of an album, so that no run maps, faults in and unmaps memory of
// its own while the other jobs run. Each job makes its own on its first
// file and only ever touches its own.
class JobBuffers {
public:
    JobBuffers(unsigned jobs, std::uint32_t bufferSize) : buffers_(jobs), bufferSize_(bufferSize) {}
    // Job job's buffer; empty when it cannot be had (each run then tries
    // its own and says so).
    std::span<std::uint8_t> of(unsigned job);

private:
    std::vector<Buffer> buffers_;
    std::uint32_t bufferSize_;
};

struct JobPlan {
    const std::vector<BatchFile>& files;
    const std::vector<std::size_t>& order;  // indices into files: the order they start in
    const RunSettings& settings;            // each run gets its own copy
    unsigned jobs = 1;
    JobBuffers& buffers;
};

// Called by the waiting batch about 10 times a second.
class BatchTicker {
public:
    virtual ~BatchTicker() = default;
    virtual void tick() = 0;
};

// Runs the files in the plan's order on its jobs threads, stopping to take
// new files once the batch is stopping; those never started keep an empty
// outcome. A result for every file, indexed as the plan's files.
std::vector<FileResult> runJobs(const JobPlan& plan, BatchKeyboard& keyboard, FileWatcher& watcher,
                                BatchTicker& ticker);

}  // namespace tambrelo
