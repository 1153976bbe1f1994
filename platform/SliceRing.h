#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/CheckedIo.h"

namespace tambrelo {

// The one part buffer worked as a ring of slices: while one slice is read
// into the buffer, an earlier one is worked on and an earlier one written,
// each by its own thread where the host has the cores. Every part still
// lies at the start of the buffer, is read whole before anything of it is
// written, is finished as a whole, and reaches the output in order, so the
// bytes on disk, the faults and the stops are those of reading, working and
// writing one part after the other.
//
// A part whose region is known before it is read is streamed instead:
// written slice by slice as it is worked, so the writes never wait at a
// part's end; a read fault inside it cuts the output back to its start.
//
// Threads: the calling thread is the owner; it calls beginPart and
// finishPart and writes. A reader thread reads slices ahead into every slot
// the writer has freed, and a worker thread works each slice once it is
// read. With two threads the reader also works slices (the analysis, which
// writes nothing, has the owner work them instead); with one the owner does
// everything. Every thread is joined before runSliceRing returns, whichever
// way it returns. The helpers block the stop signals, so these always reach
// the owner.

// What the ring's user does with each part.
struct PartEnd {
    std::size_t writeStart = 0;  // the bytes of the part to write: [writeStart, writeEnd)
    std::size_t writeEnd = 0;
    bool goOn = true;  // false ends the pass after this part (and its write)
};

class PartWork {
public:
    virtual ~PartWork() = default;

    // On the owner, in part order, before the part counts as read: after
    // the previous part has been written whole. False stops the pass here:
    // nothing of this part or a later one is finished or written.
    virtual bool beginPart(std::uint32_t part) = 0;

    // Each slice of each part, in order, on the worker, changed in place;
    // offset is its place in the part. It may run before the part's
    // beginPart and for a part that is then never finished: it works the
    // slices of part p + 1 while finishPart(p) runs, but never further ahead.
    virtual void workSlice(std::uint32_t part, std::size_t offset, std::span<std::uint8_t> slice) = 0;

    // On the owner, after beginPart: the part's region when it is known
    // before the part is read, or nothing when finishPart decides it from
    // the whole part. A part whose region is known is streamed where the
    // output is a regular file or there is none: each slice is written (or
    // its slot freed) once worked, and should the input fail inside the
    // part, the output is cut back to the part's start.
    virtual std::optional<PartEnd> regionAhead(std::uint32_t part) = 0;

    // On the owner, once every slice of a part that was read whole has been
    // worked: the part whole, and what of it to write. For a streamed part
    // it comes after the part's last slice is written, with no bytes (the
    // slots hold the next part by then), and only goOn counts.
    virtual PartEnd finishPart(std::uint32_t part, std::span<std::uint8_t> bytes) = 0;

    // On the owner, after finishPart of the part before, in a pass that
    // writes nothing and reads each part whole: where to read the part, in
    // place of the ring's buffer (empty for the buffer, as is a place
    // shorter than the part). A user that keeps looking at a finished part
    // while the next is read lends a second place.
    virtual std::span<std::uint8_t> placeFor(std::uint32_t part) {
        (void)part;
        return {};
    }
};

// Where the audio is: the input from inputOffset on, read at given
// offsets, its descriptor's position left alone; the output (-1 for a pass
// that only reads) at its descriptor's position, which may be a pipe's.
struct RingFiles {
    int input = -1;
    std::int64_t inputOffset = 0;
    int output = -1;
};

// The parts: partCount of partLength bytes, the last lastPartLength bytes
// when that is not 0; slices hold whole frames of frameBytes, but for the
// last slice of a part.
struct RingLayout {
    std::uint32_t partCount = 0;
    std::size_t partLength = 0;
    std::size_t lastPartLength = 0;
    std::size_t frameBytes = 1;
};

// How the pass ended. bytesWritten counts, part by part, only the whole
// frames that reached the output. A read fault is that of a part not read
// whole, of which nothing was finished or written; after a write fault
// nothing more is written.
struct RingResult {
    std::uint32_t partsFinished = 0;
    std::uint32_t partsWritten = 0;  // parts whose region reached the output whole
    std::uint64_t bytesWritten = 0;
    bool stopped = false;  // a beginPart said no
    IoFault readFault;
    IoFault writeFault;
};

// Bytes a buffer may have beyond a full part, for the ring to move the
// parts by so that they lie against the output as a plain copy's would.
inline constexpr std::size_t ringShiftRoom = 63;

// The threads the host gives the ring: one per core it may run on, at most 3.
unsigned ringThreads();

// The slice length for parts of partLength bytes when more than one thread
// works them: whole frames, 64 KiB to 1 MiB, or the whole part when it is
// too short to split. One thread takes each part as one slice.
std::size_t sliceLengthFor(std::size_t partLength, std::size_t frameBytes);

// Runs the pass over every part with at most `threads` threads (0 counts as 1).
// The buffer holds at least one full part, best ringShiftRoom bytes more.
RingResult runSliceRing(const RingFiles& files, std::span<std::uint8_t> buffer, const RingLayout& layout,
                        PartWork& work, unsigned threads = ringThreads());

}  // namespace tambrelo
