#include "app/BatchJobs.h"

#include <chrono>
#include <climits>
#include <new>
#include <span>
#include <condition_variable>
#include <sstream>
#include <thread>

#include "app/BatchPictures.h"
#include "app/RunSequence.h"
#include "app/RunState.h"
#include "platform/SliceRing.h"
#include "platform/Reporter.h"
#include "platform/Signals.h"

namespace tambrelo {
namespace {

// The run's text as whole lines, the empty ones (the status line's ends) left out.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// A stop the batch's key made is no signal: the run heard it as one so that
// it put nothing in place, and the report says what it was.
void markKeyStop(FileResult& result) {
    result.outcome = ExitWord::StoppedByKey;
    result.exitCode = batchStoppedByKeyCode;
    result.report.exit.word = ExitWord::StoppedByKey;
    result.report.exit.code = batchStoppedByKeyCode;
    if (result.report.output) result.report.output->end = OutputEnd::Key;
}

FileResult runOne(const BatchFile& file, const RunSettings& shared, std::span<std::uint8_t> buffer,
                  BatchKeyboard& keyboard) {
    FileResult result;
    RunSettings settings = shared;
    settings.batch.lentBuffer = buffer.data();
    settings.batch.lentBytes = buffer.size();
    std::string text;
    const Reporter reporter(text);
    std::optional<FilePicture> picture;
    if (!shared.batch.pictureFolder.empty()) {
        picture.emplace();
        picture->path = shared.batch.pictureFolder + "/" + batchPictureName(file, shared.batch.outputFolder);
    }
    result.exitCode = runBatchFile(file.input, file.output, settings, reporter, keyboard, result.report,
                                   picture ? &*picture : nullptr);
    if (picture) result.overview = std::move(picture->row);
    result.report.exit.code = result.exitCode;
    result.outcome = result.report.exit.word;
    result.lines = linesOf(text);
    if (result.report.input && result.report.input->fileSize) result.inputBytes = *result.report.input->fileSize;
    if (result.outcome == ExitWord::Signal && pendingStopSignal() == 0 && keyboard.pressed()) markKeyStop(result);
    if (!shared.batch.gatherFigures) {
        RunReport exitOnly;
        exitOnly.exit = result.report.exit;
        result.report = std::move(exitOnly);
    }
    return result;
}

// What the jobs share: the next file to take and how many jobs still run.
struct JobQueue {
    std::mutex lock;
    std::condition_variable allDone;
    std::size_t next = 0;
    unsigned running = 0;
};

void jobLoop(const JobPlan& plan, unsigned job, JobQueue& queue, std::vector<FileResult>& results,
             BatchKeyboard& keyboard, FileWatcher& watcher) {
    const std::span<std::uint8_t> buffer = plan.buffers.of(job);
    for (;;) {
        std::size_t index = 0;
        {
            const std::lock_guard<std::mutex> hold(queue.lock);
            if (queue.next >= plan.order.size() || batchStopping(keyboard)) break;
            index = plan.order[queue.next++];
        }
        // A run reports its own faults; what escapes one (memory for its
        // lines, say) ends that file, not the process.
        try {
            results[index] = runOne(plan.files[index], plan.settings, buffer, keyboard);
        } catch (...) {
            results[index].outcome = ExitWord::Internal;
            results[index].exitCode = code(ExitCode::Internal);
            results[index].report.exit = {code(ExitCode::Internal), ExitWord::Internal, std::nullopt};
        }
        watcher.fileDone(plan.files[index], results[index]);
    }
    const std::lock_guard<std::mutex> hold(queue.lock);
    --queue.running;
    queue.allDone.notify_all();
}

}  // namespace

std::span<std::uint8_t> JobBuffers::of(unsigned job) {
    if (bufferSize_ < 4 || bufferSize_ > INT32_MAX || job >= buffers_.size()) return {};
    const std::size_t size = std::size_t{bufferSize_} + ringShiftRoom;
    Buffer& held = buffers_[job];
    if (!held) held.reset(static_cast<std::uint8_t*>(::operator new[](size, bufferAlignment, std::nothrow)));
    return held ? std::span<std::uint8_t>(held.get(), size) : std::span<std::uint8_t>();
}

bool BatchKeyboard::keyWaiting() {
    if (pressed_.load()) return true;
    const std::lock_guard<std::mutex> hold(lock_);
    if (!pressed_.load() && console_.keyWaiting()) {
        console_.readKey();
        pressed_.store(true);
    }
    return pressed_.load();
}

bool batchStopping(const BatchKeyboard& keyboard) { return keyboard.pressed() || pendingStopSignal() != 0; }

std::vector<FileResult> runJobs(const JobPlan& plan, BatchKeyboard& keyboard, FileWatcher& watcher,
                                BatchTicker& ticker) {
    std::vector<FileResult> results(plan.files.size());
    JobQueue queue;
    queue.running = plan.jobs;
    std::vector<std::thread> threads;
    threads.reserve(plan.jobs);
    // The jobs are joined on every way out, a failed thread start too.
    struct Joiner {
        std::vector<std::thread>& threads;
        ~Joiner() {
            for (std::thread& thread : threads) thread.join();
        }
    } joiner{threads};
    try {
        for (unsigned i = 0; i < plan.jobs; ++i) {
            threads.emplace_back(jobLoop, std::cref(plan), i, std::ref(queue), std::ref(results), std::ref(keyboard),
                                 std::ref(watcher));
        }
    } catch (...) {
        const std::lock_guard<std::mutex> hold(queue.lock);
        queue.running = static_cast<unsigned>(threads.size());
        queue.next = plan.order.size();  // the jobs started finish what they hold
        throw;
    }
    std::unique_lock<std::mutex> hold(queue.lock);
    while (queue.running != 0) {
        queue.allDone.wait_for(hold, std::chrono::milliseconds(100));
        hold.unlock();
        // The key is looked for between files too, where no run polls it.
        keyboard.keyWaiting();
        ticker.tick();
        hold.lock();
    }
    return results;
}

}  // namespace tambrelo
