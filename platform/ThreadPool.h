#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tambrelo {

// The CPUs this process may run on (its affinity mask), at least 1.
unsigned usableCpuCount();

// A fixed set of worker threads that run numbered tasks: run(count, task)
// calls task(0) .. task(count - 1), spread over the workers and the calling
// thread, and returns when all are done. The pool owns its threads and joins
// them on destruction. Tasks must not throw.
class ThreadPool {
public:
    // threads: how many run tasks at once, the caller included (0: usableCpuCount()).
    explicit ThreadPool(unsigned threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    unsigned size() const { return static_cast<unsigned>(workers_.size()) + 1U; }
    void run(std::size_t count, const std::function<void(std::size_t)>& task);

private:
    void work();
    void takeTasks(const std::function<void(std::size_t)>& task, std::size_t count);

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(std::size_t)>* task_ = nullptr;
    std::size_t count_ = 0;
    std::size_t next_ = 0;
    std::size_t busy_ = 0;  // workers still inside the current round
    unsigned long round_ = 0;
    bool stopping_ = false;
};

}  // namespace tambrelo
