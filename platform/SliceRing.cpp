#include "platform/SliceRing.h"

#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/DescriptorIo.h"

namespace tambrelo {
namespace {

// Slices of about 512 KiB: large enough that handing one on costs little
// beside reading, working and writing it (and that the file system, which
// pays per write, gets long writes), small enough that a part of the usual
// 2 MiB has four and the wait at each part's end, for its last slice to be
// read and worked, stays short.
constexpr std::size_t shortestSlice = 64 * 1024;
constexpr std::size_t usualSlice = 512 * 1024;
constexpr std::size_t longestSlice = 1024 * 1024;
constexpr int spinLooks = 300;

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

constexpr unsigned mostThreads = 3;
constexpr std::uint64_t pageBytes = 4096;
constexpr std::uint64_t shiftSpan = ringShiftRoom + 1;

// Where each slice lies. Slice i of part p is slice p * perPart + i of the
// pass, and occupies the buffer slot that slice i of part p - 1 held.
struct Geometry {
    std::size_t slice = 1;
    std::uint64_t perPart = 1;
    std::uint64_t total = 0;
    RingLayout layout;

    std::size_t partLength(std::uint32_t part) const {
        if (part + 1 == layout.partCount && layout.lastPartLength != 0) return layout.lastPartLength;
        return layout.partLength;
    }
    std::uint64_t slicesOf(std::uint32_t part) const {
        return std::max<std::uint64_t>(1, (partLength(part) + slice - 1) / slice);
    }
    std::uint64_t firstOf(std::uint32_t part) const { return part * perPart; }
};

Geometry geometryFor(const RingLayout& given, bool split) {
    Geometry geometry;
    geometry.layout = given;
    geometry.layout.frameBytes = std::max<std::size_t>(given.frameBytes, 1);
    // A last part longer than the others would overrun the buffer.
    geometry.layout.lastPartLength = std::min(given.lastPartLength, given.partLength);
    geometry.slice = split ? std::max<std::size_t>(sliceLengthFor(given.partLength, geometry.layout.frameBytes), 1)
                           : std::max<std::size_t>(given.partLength, 1);
    geometry.perPart = geometry.slicesOf(0);
    if (given.partCount != 0) {
        geometry.total = geometry.firstOf(given.partCount - 1) + geometry.slicesOf(given.partCount - 1);
    }
    return geometry;
}

enum class Step { Blocked, Progress, Done };

// What the threads share. Each counter grows by one slice at a time and is
// written by one role only; the epoch changes after every step of any role
// and is what an idle thread waits on.
struct Shared {
    Shared(const Geometry& shape, const RingFiles& given, std::span<std::uint8_t> bytes, PartWork& user)
        : geometry(shape), files(given), buffer(bytes), work(user) {}

    Geometry geometry;
    RingFiles files;
    std::span<std::uint8_t> buffer;
    PartWork& work;

    std::atomic<std::uint64_t> read{0};      // slices read
    std::atomic<std::uint64_t> worked{0};    // slices worked
    std::atomic<std::uint64_t> released{0};  // slices whose slot may be read into again
    std::atomic<bool> readEnded{false};      // the reader met a fault at faultSlice
    std::uint64_t faultSlice = 0;            // set before readEnded
    IoFault readFault;                       // set before readEnded
    std::atomic<bool> abort{false};          // the owner is done: the helpers stop
    std::atomic<std::uint32_t> epoch{0};
    // Where in the buffer the parts lie, when they are read whole on one
    // thread and the buffer has room to move them (ringShiftRoom): set by
    // the owner before it frees the slot for the next part.
    bool shifts = false;
    std::size_t shift = 0;
    // A place of the user's for the part at hand, when the pass only reads
    // whole parts (PartWork::placeFor): set by the owner, like the shift,
    // before it frees the slot for the part.
    std::span<std::uint8_t> lent;

    std::uint8_t* place() const { return lent.empty() ? buffer.data() + shift : lent.data(); }

    void bump() {
        epoch.fetch_add(1, std::memory_order_acq_rel);
        epoch.notify_all();
    }
};

class Role {
public:
    virtual ~Role() = default;
    virtual Step step() = 0;
};

class Reader final : public Role {
public:
    explicit Reader(Shared& shared) : s_(shared) {}

    Step step() override {
        if (done_ || next_ == s_.geometry.total || s_.abort.load(std::memory_order_acquire)) return Step::Done;
        const Geometry& g = s_.geometry;
        // The slot is free once the same slice of the part before is released.
        if (next_ >= g.perPart && s_.released.load(std::memory_order_acquire) <= next_ - g.perPart) {
            return Step::Blocked;
        }
        const auto part = static_cast<std::uint32_t>(next_ / g.perPart);
        const std::size_t offset = static_cast<std::size_t>(next_ % g.perPart) * g.slice;
        const std::size_t length = std::min(g.slice, g.partLength(part) - offset);
        const std::int64_t at = s_.files.inputOffset +
                                static_cast<std::int64_t>(static_cast<std::uint64_t>(part) * g.layout.partLength + offset);
        const IoFault fault = readExactlyAt(s_.files.input, s_.place() + offset, length, at);
        if (fault) {
            s_.readFault = fault;
            s_.faultSlice = next_;
            s_.readEnded.store(true, std::memory_order_release);
            done_ = true;
            return Step::Progress;
        }
        s_.read.store(++next_, std::memory_order_release);
        return Step::Progress;
    }

private:
    Shared& s_;
    std::uint64_t next_ = 0;
    bool done_ = false;
};

class Worker final : public Role {
public:
    explicit Worker(Shared& shared) : s_(shared) {}

    Step step() override {
        if (next_ == s_.geometry.total || s_.abort.load(std::memory_order_acquire)) return Step::Done;
        if (s_.read.load(std::memory_order_acquire) <= next_) {
            return s_.readEnded.load(std::memory_order_acquire) ? Step::Done : Step::Blocked;
        }
        const Geometry& g = s_.geometry;
        const auto part = static_cast<std::uint32_t>(next_ / g.perPart);
        const std::size_t offset = static_cast<std::size_t>(next_ % g.perPart) * g.slice;
        const std::size_t length = std::min(g.slice, g.partLength(part) - offset);
        s_.work.workSlice(part, offset, {s_.place() + offset, length});
        s_.worked.store(++next_, std::memory_order_release);
        return Step::Progress;
    }

private:
    Shared& s_;
    std::uint64_t next_ = 0;
};

// The owner's part loop: begin; then either wait for the part worked whole,
// finish it and write it slice by slice, or stream it, writing each slice as
// it is worked and finishing it after; each slot is freed as it is written.
class Owner final : public Role {
public:
    Owner(Shared& shared, RingResult& result) : s_(shared), result_(result) {
        // Where the output stands, for its page boundaries; a pipe has none.
        const off_t position = shared.files.output >= 0 ? lseek(shared.files.output, 0, SEEK_CUR) : -1;
        outputPosition_ = position > 0 ? static_cast<std::uint64_t>(position) : 0;
        struct stat info {};
        // A pass that only reads streams any part it may: there is nothing
        // to cut back.
        streams_ = shared.geometry.perPart > 1 &&
                   (shared.files.output < 0 || (fstat(shared.files.output, &info) == 0 && S_ISREG(info.st_mode)));
        shared.shifts = shared.files.output >= 0 && shared.geometry.perPart == 1 &&
                        shared.buffer.size() >= shared.geometry.layout.partLength + shiftSpan - 1;
        if (shared.shifts) shared.shift = shiftFor(0);
    }

    Step step() override {
        if (done_) return Step::Done;
        const Geometry& g = s_.geometry;
        switch (phase_) {
            case Phase::Begin:
                if (part_ == g.layout.partCount) return end();
                if (!s_.work.beginPart(part_)) {
                    result_.stopped = true;
                    return end();
                }
                if (streams_) {
                    if (const std::optional<PartEnd> ahead = s_.work.regionAhead(part_)) return beginStream(*ahead);
                }
                phase_ = Phase::Await;
                return Step::Progress;
            case Phase::Await: return await();
            case Phase::Write: return writeSlice();
        }
        return end();
    }

private:
    enum class Phase { Begin, Await, Write };

    Step end() {
        done_ = true;
        s_.abort.store(true, std::memory_order_release);
        return Step::Progress;
    }

    std::uint64_t partEndSlice() const { return s_.geometry.firstOf(part_) + s_.geometry.slicesOf(part_); }

    Step await() {
        const Geometry& g = s_.geometry;
        const std::uint64_t endSlice = partEndSlice();
        if (s_.worked.load(std::memory_order_acquire) < endSlice) {
            if (s_.readEnded.load(std::memory_order_acquire) && s_.faultSlice < endSlice) {
                result_.readFault = s_.readFault;
                return end();
            }
            return Step::Blocked;
        }
        const std::size_t length = g.partLength(part_);
        partEnd_ = clamped(s_.work.finishPart(part_, {s_.place(), length}));
        ++result_.partsFinished;
        if (s_.files.output < 0) {
            if (g.perPart == 1) s_.lent = placeOf(part_ + 1);
            s_.released.store(endSlice, std::memory_order_release);
            return nextPart();
        }
        phase_ = Phase::Write;
        slice_ = 0;
        partWritten_ = 0;
        pendingStart_ = pendingEnd_ = partEnd_.writeStart;
        return Step::Progress;
    }

    // A part streamed: each slice is written as soon as it is worked, within
    // the region known ahead; finishPart follows its last slice.
    Step beginStream(const PartEnd& region) {
        phase_ = Phase::Write;
        streaming_ = true;
        slice_ = 0;
        partWritten_ = 0;
        partStart_ = outputPosition_;
        partEnd_ = clamped(region);
        pendingStart_ = pendingEnd_ = partEnd_.writeStart;
        return Step::Progress;
    }

    // The place the user lends for a part, if it holds the part.
    std::span<std::uint8_t> placeOf(std::uint32_t part) const {
        if (part >= s_.geometry.layout.partCount) return {};
        const std::span<std::uint8_t> place = s_.work.placeFor(part);
        return place.size() >= s_.geometry.partLength(part) ? place : std::span<std::uint8_t>{};
    }

    PartEnd clamped(PartEnd region) const {
        region.writeEnd = std::min(region.writeEnd, s_.geometry.partLength(part_));
        region.writeStart = std::min(region.writeStart, region.writeEnd);
        return region;
    }

    // A streamed part the input could not give whole is cut off the output
    // again, so the file holds what it would had the part never been written.
    Step undoStream() {
        result_.readFault = s_.readFault;
        if (s_.files.output < 0) return end();
        if (ftruncate(s_.files.output, static_cast<off_t>(partStart_)) != 0 ||
            lseek(s_.files.output, static_cast<off_t>(partStart_), SEEK_SET) < 0) {
            result_.writeFault = {IoStep::Truncate, errno != 0 ? errno : EIO};
        }
        return end();
    }

    // Writes what the slice adds to the part's region, but for the bytes
    // behind the last page boundary of the output that it reaches: those go
    // with the next slice, which follows them in the buffer, so that every
    // write but a part's first and last starts on a page boundary (a write
    // into the middle of a page costs the file system about a fifth more).
    // A slot is freed once nothing in it is left to write.
    Step writeSlice() {
        const Geometry& g = s_.geometry;
        if (streaming_) {
            const std::uint64_t slice = g.firstOf(part_) + slice_;
            if (s_.worked.load(std::memory_order_acquire) <= slice) {
                if (s_.readEnded.load(std::memory_order_acquire) && s_.faultSlice < partEndSlice()) {
                    return undoStream();
                }
                return Step::Blocked;
            }
        }
        const std::size_t offset = static_cast<std::size_t>(slice_) * g.slice;
        const std::size_t sliceEnd = std::min(offset + g.slice, g.partLength(part_));
        const std::size_t from = std::max(offset, partEnd_.writeStart);
        const std::size_t to = std::min(sliceEnd, partEnd_.writeEnd);
        if (from < to) {
            if (pendingStart_ == pendingEnd_) pendingStart_ = from;
            pendingEnd_ = to;
        }
        const bool lastSlice = slice_ + 1 == g.slicesOf(part_);
        std::size_t length = pendingEnd_ - pendingStart_;
        if (!lastSlice) length -= std::min<std::size_t>(length, (outputPosition_ + length) % pageBytes);
        if (s_.files.output < 0) {
            pendingStart_ = pendingEnd_;
        } else if (length != 0) {
            std::size_t written = 0;
            const IoFault fault = writeAll(s_.files.output, s_.place() + pendingStart_, length, written);
            partWritten_ += written;
            outputPosition_ += written;
            if (fault) {
                result_.writeFault = fault;
                countPart();
                return end();
            }
            pendingStart_ += length;
        }
        ++slice_;
        const std::uint64_t freed =
            pendingStart_ == pendingEnd_ ? slice_ : std::min<std::uint64_t>(slice_, pendingStart_ / g.slice);
        if (lastSlice && s_.shifts) s_.shift = shiftFor(part_ + 1);
        s_.released.store(g.firstOf(part_) + freed, std::memory_order_release);
        if (!lastSlice) return Step::Progress;
        countPart();
        ++result_.partsWritten;
        if (streaming_) {
            // Its slots hold the next part by now: the part is no longer whole.
            streaming_ = false;
            partEnd_.goOn = s_.work.finishPart(part_, {}).goOn;
            ++result_.partsFinished;
        }
        return nextPart();
    }

    // Where part `part` goes in the buffer when parts are read whole. The
    // system's copies into and out of the buffer run about a third slower
    // when the destination lies up to 28 bytes past the source within a
    // 64-byte line (measured: reads at 9 GB/s against 13.5 for those
    // offsets, every other offset alike), and a trim moves the output
    // against the input so that the offsets of a plain copy may fall there:
    // the part goes where neither its read nor its write does, at the
    // offsets of a plain copy where those are clear.
    std::size_t shiftFor(std::uint32_t part) const {
        const auto input = static_cast<std::uint64_t>(s_.files.inputOffset) +
                           static_cast<std::uint64_t>(part) * s_.geometry.layout.partLength;
        const std::uint64_t from = input % shiftSpan;
        const std::uint64_t to = outputPosition_ % shiftSpan;
        auto slowCopy = [](std::uint64_t source, std::uint64_t target) {
            return source < target && target <= source + 28;
        };
        auto clear = [&](std::uint64_t shift) { return !slowCopy(from, shift) && !slowCopy(shift, to); };
        const std::uint64_t plainCopy = (outputPosition_ - input) % shiftSpan;
        for (const std::uint64_t shift : {plainCopy, from, to}) {
            if (clear(shift)) return static_cast<std::size_t>(shift);
        }
        for (std::uint64_t shift = 0; shift < shiftSpan; ++shift) {
            if (clear(shift)) return static_cast<std::size_t>(shift);
        }
        return static_cast<std::size_t>(plainCopy);
    }

    // Only whole frames count: a header must not claim what is not there.
    void countPart() { result_.bytesWritten += partWritten_ - partWritten_ % s_.geometry.layout.frameBytes; }

    Step nextPart() {
        if (!partEnd_.goOn) return end();
        ++part_;
        phase_ = Phase::Begin;
        return Step::Progress;
    }

    Shared& s_;
    RingResult& result_;
    Phase phase_ = Phase::Begin;
    std::uint32_t part_ = 0;
    std::uint64_t slice_ = 0;
    PartEnd partEnd_;
    std::uint64_t partWritten_ = 0;
    std::size_t pendingStart_ = 0;  // the bytes of the part read, worked and not yet written
    std::size_t pendingEnd_ = 0;
    std::uint64_t outputPosition_ = 0;
    std::uint64_t partStart_ = 0;  // where the streamed part begins in the output
    bool streams_ = false;         // parts may be streamed: the output is a regular file
    bool streaming_ = false;
    bool done_ = false;
};

// Runs the roles in the order given, one step each in turn, until all are
// done; sleeps on the epoch while none can move.
void runRoles(Shared& shared, const std::vector<Role*>& roles) {
    for (;;) {
        const std::uint32_t seen = shared.epoch.load(std::memory_order_acquire);
        bool moved = false;
        bool allDone = true;
        for (Role* role : roles) {
            const Step step = role->step();
            moved = moved || step == Step::Progress;
            allDone = allDone && step == Step::Done;
        }
        if (moved) {
            shared.bump();
        } else if (allDone) {
            return;
        } else {
            // The slice being read, worked or written next is often done
            // within microseconds: look a little before sleeping, but only a
            // little, as on a busy host the thread it waits for may not be
            // running at all.
            int look = 0;
            while (look < spinLooks && shared.epoch.load(std::memory_order_acquire) == seen) {
                relax();
                ++look;
            }
            if (look == spinLooks) shared.epoch.wait(seen, std::memory_order_acquire);
        }
    }
}

// The helper threads, joined by the destructor on every way out of the
// pass; a helper that threw hands its exception to the owner.
class Helpers {
public:
    explicit Helpers(Shared& shared) : shared_(shared) {}
    Helpers(const Helpers&) = delete;
    Helpers& operator=(const Helpers&) = delete;

    ~Helpers() {
        shared_.abort.store(true, std::memory_order_release);
        shared_.bump();
        for (std::thread& thread : threads_) thread.join();
    }

    // Starts one thread for roles, with every signal blocked so that the
    // stop signals reach the owner; false when the system has no thread.
    bool start(std::vector<Role*> roles) {
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &previous);
        bool started = true;
        try {
            threads_.emplace_back([this, roles = std::move(roles)] {
                try {
                    runRoles(shared_, roles);
                } catch (...) {
                    failure_ = std::current_exception();
                    shared_.abort.store(true, std::memory_order_release);
                    shared_.bump();
                }
            });
        } catch (const std::system_error&) {
            started = false;
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return started;
    }

    // After the owner's roles are done: waits for the helpers and passes on
    // a failure of theirs.
    void finish() {
        for (std::thread& thread : threads_) thread.join();
        threads_.clear();
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    Shared& shared_;
    std::vector<std::thread> threads_;
    std::exception_ptr failure_;
};

}  // namespace

unsigned ringThreads() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
    const int count = CPU_COUNT(&cpus);
    return static_cast<unsigned>(std::clamp(count, 1, static_cast<int>(mostThreads)));
}

std::size_t sliceLengthFor(std::size_t partLength, std::size_t frameBytes) {
    frameBytes = std::max<std::size_t>(frameBytes, 1);
    if (partLength < 2 * shortestSlice) return std::max<std::size_t>(partLength, 1);
    const std::size_t wanted = std::clamp(std::min(usualSlice, partLength / 2), shortestSlice, longestSlice);
    return std::max(wanted - wanted % frameBytes, frameBytes);
}

RingResult runSliceRing(const RingFiles& files, std::span<std::uint8_t> buffer, const RingLayout& layout,
                        PartWork& work, unsigned threads) {
    // One thread has nothing to overlap: it reads, works and writes whole
    // parts, as the fewest and longest calls cost the least.
    Shared shared(geometryFor(layout, threads > 1), files, buffer, work);
    RingResult result;
    Reader reader(shared);
    Worker worker(shared);
    Owner owner(shared, result);
    const bool writes = files.output >= 0;
    // One slice per part leaves nothing to overlap: every slot is the same.
    if (shared.geometry.perPart < 2) threads = 1;

    std::vector<Role*> ownerRoles{&owner};
    Helpers helpers(shared);
    if (threads >= 3) {
        if (!helpers.start({&reader})) ownerRoles.push_back(&reader);
        if (!helpers.start({&worker})) ownerRoles.push_back(&worker);
    } else if (threads == 2 && writes) {
        // The owner's writes are the longest task: the other thread reads and works.
        if (!helpers.start({&worker, &reader})) ownerRoles.insert(ownerRoles.end(), {&worker, &reader});
    } else if (threads == 2) {
        // A pass that only reads leaves the owner idle: it works the slices.
        ownerRoles.push_back(&worker);
        if (!helpers.start({&reader})) ownerRoles.push_back(&reader);
    } else {
        ownerRoles.insert(ownerRoles.end(), {&worker, &reader});
    }
    runRoles(shared, ownerRoles);
    helpers.finish();
    return result;
}

}  // namespace tambrelo
