#include "platform/ThreadPool.h"

#include <sched.h>

#include <chrono>

namespace tambrelo {

unsigned usableCpuCount() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
    const int count = CPU_COUNT(&cpus);
    return count > 0 ? static_cast<unsigned>(count) : 1U;
}

namespace {

// Spins until ready() holds or 300 us have passed; true when it holds.
// Measured on a virtual machine: spins of a millisecond or more were
// slower; shorter ones (30 or 100 us) let workers fall asleep between
// rounds, and waking them cost more than a round.
template <class Ready>
bool spinUntil(Ready ready) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
    for (unsigned i = 1;; ++i) {
        if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if (i % 64 == 0 && std::chrono::steady_clock::now() > until) return ready();
    }
}

}  // namespace

ThreadPool::ThreadPool(unsigned threads) {
    if (threads == 0) threads = usableCpuCount();
    workers_.reserve(threads - 1U);
    for (unsigned i = 1; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
    stopping_ = true;
    round_.fetch_add(1);
    round_.notify_all();
    for (auto& worker : workers_) worker.join();
}

void ThreadPool::takeTasks(const std::function<void(std::size_t)>& task, std::size_t count) {
    for (std::size_t index = next_.fetch_add(1); index < count; index = next_.fetch_add(1)) {
        task(index);
        if (finished_.fetch_add(1) + 1 == count) finished_.notify_all();
    }
}

// Closes the round (odd), waits for the workers still inside it to leave,
// sets the next one up and opens it.
void ThreadPool::launch(std::size_t count, const std::function<void(std::size_t)>& task) {
    wait();
    round_.fetch_add(1);
    while (inside_ != 0) std::this_thread::yield();
    task_ = &task;
    count_ = count;
    next_ = 0;
    finished_ = 0;
    round_.fetch_add(1);
    round_.notify_all();
}

void ThreadPool::run(std::size_t count, const std::function<void(std::size_t)>& task) {
    if (workers_.empty() || count <= 1) {
        for (std::size_t i = 0; i < count; ++i) task(i);
        return;
    }
    launch(count, task);
    takeTasks(task, count);
    wait();
}

void ThreadPool::start(std::size_t count, const std::function<void(std::size_t)>& task) {
    if (workers_.empty()) {
        for (std::size_t i = 0; i < count; ++i) task(i);
        return;
    }
    launch(count, task);
}

void ThreadPool::wait() {
    const auto all = [this] { return finished_ >= count_; };
    if (spinUntil(all)) return;
    for (std::size_t done = finished_; done < count_; done = finished_) finished_.wait(done);
}

void ThreadPool::work() {
    std::uint64_t seen = 0;
    const auto opened = [&] { return stopping_ || (round_ % 2 == 0 && round_ != seen); };
    for (;;) {
        if (!spinUntil(opened)) {
            for (std::uint64_t now = round_; !opened(); now = round_) round_.wait(now);
        }
        if (stopping_) return;
        const std::uint64_t round = round_;
        if (round % 2 != 0) continue;
        // Inside, then still the same round: the caller, which closes a
        // round before it waits for the workers inside, cannot have
        // changed the task under us.
        ++inside_;
        if (round_ != round) {
            --inside_;
            continue;
        }
        seen = round;
        takeTasks(*task_, count_);
        --inside_;
    }
}

}  // namespace tambrelo
