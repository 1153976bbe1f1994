#include "platform/ThreadPool.h"

#include <sched.h>

namespace tambrelo {

unsigned usableCpuCount() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
    const int count = CPU_COUNT(&cpus);
    return count > 0 ? static_cast<unsigned>(count) : 1U;
}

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

// Tasks are handed out one index at a time under the lock: a task here is
// a slice of audio worth milliseconds, so the lock is never the cost.
void ThreadPool::takeTasks(const std::function<void(std::size_t)>& task, std::size_t count) {
    std::unique_lock lock(mutex_);
    while (next_ < count) {
        const std::size_t index = next_++;
        lock.unlock();
        task(index);
        lock.lock();
    }
}

void ThreadPool::run(std::size_t count, const std::function<void(std::size_t)>& task) {
    if (workers_.empty() || count <= 1) {
        for (std::size_t i = 0; i < count; ++i) task(i);
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        task_ = &task;
        count_ = count;
        next_ = 0;
        busy_ = workers_.size();
        ++round_;
    }
    wake_.notify_all();
    takeTasks(task, count);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return busy_ == 0; });
    task_ = nullptr;
}

void ThreadPool::work() {
    unsigned long seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || round_ != seen; });
        if (stopping_) return;
        seen = round_;
        const auto* task = task_;
        const std::size_t count = count_;
        lock.unlock();
        takeTasks(*task, count);
        lock.lock();
        if (--busy_ == 0) done_.notify_one();
    }
}

}  // namespace tambrelo
