#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/CheckedIo.h"

namespace tambrelo {

// What one part's copy did: the bytes of it that reached the output, and
// the first fault, told apart as a read fault (nothing of the part written)
// or a write fault.
struct PartCopy {
    std::uint64_t written = 0;
    IoFault readFault;
    IoFault writeFault;
};

// Copies the audio part by part without changing it, in the kernel where
// the system can (copy_file_range: the bytes never pass through the
// process), else by a read into the part buffer and a write. The caller
// copies one part at a time and looks for a stop between parts.
class KernelCopy {
public:
    // Copies length bytes of input from inputOffset (the input's position
    // is left alone) to the output at its position, which moves on by what
    // was written. A part is either copied whole or goes once more through
    // the buffer, the output first cut back to the part's start: so a part
    // the input cannot give whole is not written at all, and a fault is told
    // apart as the plain read and write tell it.
    PartCopy copyPart(int input, std::int64_t inputOffset, int output, std::size_t length,
                      std::span<std::uint8_t> buffer);

    // False once the kernel refused a copy between these files (another
    // file system, a file type or kernel without it); every later part
    // then goes through the buffer.
    bool inKernel() const { return inKernel_; }

private:
    bool inKernel_ = true;
};

}  // namespace tambrelo
