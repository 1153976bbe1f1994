#include "platform/KernelCopy.h"

#include "platform/DescriptorIo.h"

#include <cerrno>
#include <unistd.h>

namespace tambrelo {
namespace {

int lastError() { return errno != 0 ? errno : EIO; }

// The answers of a kernel or file system that cannot copy between these
// two files at all, rather than a fault of the files.
bool refusal(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EBADF;
}

// Bytes copied in the kernel, up to length, to the output at its position;
// stops at the first error or an early end, with errno then (0 at an early end).
std::size_t copyInKernel(int input, std::int64_t inputOffset, int output, std::size_t length, int& error) {
    loff_t from = inputOffset;
    std::size_t done = 0;
    error = 0;
    while (done < length) {
        errno = 0;
        const ssize_t count = copy_file_range(input, &from, output, nullptr, length - done, 0);
        if (count > 0) {
            done += static_cast<std::size_t>(count);
        } else if (count == 0) {
            break;
        } else if (errno != EINTR) {
            error = lastError();
            break;
        }
    }
    return done;
}

}  // namespace

PartCopy KernelCopy::copyPart(int input, std::int64_t inputOffset, int output, std::size_t length,
                              std::span<std::uint8_t> buffer) {
    PartCopy result;
    if (inKernel_) {
        int error = 0;
        const std::size_t done = copyInKernel(input, inputOffset, output, length, error);
        if (done == length) {
            result.written = done;
            return result;
        }
        if (done == 0 && refusal(error)) inKernel_ = false;
        // Only a regular file takes a copy in the kernel, so one that took
        // some bytes can be cut back to the part's start.
        if (done != 0) {
            const off_t partStart = lseek(output, -static_cast<off_t>(done), SEEK_CUR);
            if (partStart < 0 || ftruncate(output, partStart) != 0) {
                result.written = done;
                result.writeFault = {IoStep::Truncate, lastError()};
                return result;
            }
        }
    }
    const std::span<std::uint8_t> part = buffer.first(length);
    result.readFault = readExactlyAt(input, part.data(), part.size(), inputOffset);
    if (result.readFault) return result;
    std::size_t written = 0;
    result.writeFault = writeAll(output, part.data(), part.size(), written);
    result.written = written;
    return result;
}

}  // namespace tambrelo
