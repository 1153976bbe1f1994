#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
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
// waiting for the tasks, first spin a little while before they sleep. A
// round waits for its tasks, never for a worker that has none: one asleep
// or held off its CPU would hold up every round.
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
    // goes on with other work until wait(). The task must live until then.
    // A pool without workers runs the tasks here.
    void start(std::size_t count, const std::function<void(std::size_t)>& task);
    void wait();

private:
    void launch(std::size_t count, const std::function<void(std::size_t)>& task);
    void work();
    void takeTasks(const std::function<void(std::size_t)>& task, std::size_t count);

    // Sleepers wait on the atomics themselves (a futex each): the round to
    // open, the tasks to be done. No mutex: a waiter checks the value it
    // sleeps on as it goes to sleep, so it never misses a change.
    std::vector<std::thread> workers_;
    // Written while round_ is odd (closed) and no worker is inside, read by
    // a worker that saw round_ open (even) and still sees it after it came in.
    const std::function<void(std::size_t)>* task_ = nullptr;
    std::size_t count_ = 0;
    std::atomic<std::size_t> next_{0};
    std::atomic<std::size_t> finished_{0};  // tasks of the round done
    std::atomic<unsigned> inside_{0};       // workers taking tasks of the round
    std::atomic<std::uint64_t> round_{0};   // odd while a round is set up, even while it is open
    std::atomic<bool> stopping_{false};
};

}  // namespace tambrelo
