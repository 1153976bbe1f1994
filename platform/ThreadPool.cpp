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

// Spins until ready() holds or about a millisecond has passed; true when
// it holds.
template <class Ready>
bool spinUntil(Ready ready) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(1000);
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
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_) worker.join();
}

void ThreadPool::takeTasks(const std::function<void(std::size_t)>& task, std::size_t count) {
    for (std::size_t index = next_.fetch_add(1); index < count; index = next_.fetch_add(1)) task(index);
}

void ThreadPool::launch(std::size_t count, const std::function<void(std::size_t)>& task) {
    task_ = &task;
    count_ = count;
    next_ = 0;
    busy_ = workers_.size();
    {
        const std::lock_guard lock(mutex_);
        round_.fetch_add(1);
    }
    wake_.notify_all();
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
    if (!spinUntil([this] { return busy_ == 0; })) {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return busy_ == 0; });
    }
    task_ = nullptr;
}

void ThreadPool::work() {
    unsigned long seen = 0;
    for (;;) {
        if (!spinUntil([&] { return stopping_ || round_ != seen; })) {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || round_ != seen; });
        }
        if (stopping_) return;
        seen = round_;
        takeTasks(*task_, count_);
        // Decremented outside the lock, announced under it: the caller
        // either sees 0 in its wait's test or is waiting when told.
        if (busy_.fetch_sub(1) == 1) {
            const std::lock_guard lock(mutex_);
            done_.notify_one();
        }
    }
}

}  // namespace tambrelo
