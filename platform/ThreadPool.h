#pragma once

#include <atomic>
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
// them on destruction. Tasks must not throw. Rounds come every few tenths
// of a millisecond (a part of audio each), about as long as waking a
// sleeping thread takes on a virtual machine: so a worker, and the caller
// waiting for the workers, first spin a little while before they sleep.
class ThreadPool {
public:
    // threads: how many run tasks at once, the caller included (0: usableCpuCount()).
    explicit ThreadPool(unsigned threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    unsigned size() const { return static_cast<unsigned>(workers_.size()) + 1U; }
    void run(std::size_t count, const std::function<void(std::size_t)>& task);

    // The same on the workers alone, returning at once: the calling thread
    // goes on with other work until wait(). The task must live until then,
    // and no other round starts before it. A pool without workers runs the
    // tasks here.
    void start(std::size_t count, const std::function<void(std::size_t)>& task);
    void wait();

private:
    void launch(std::size_t count, const std::function<void(std::size_t)>& task);
    void work();
    void takeTasks(const std::function<void(std::size_t)>& task, std::size_t count);

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    // Written before round_ moves on, read after a worker sees it move.
    const std::function<void(std::size_t)>* task_ = nullptr;
    std::size_t count_ = 0;
    std::atomic<std::size_t> next_{0};
    std::atomic<std::size_t> busy_{0};  // workers still inside the current round
    std::atomic<unsigned long> round_{0};  // moved on under mutex_, so a sleeper never misses it
    std::atomic<bool> stopping_{false};
};

}  // namespace tambrelo
