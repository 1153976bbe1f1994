/*
 * Turns the partial transfers of pread and write into whole ones: both loops carry on after a
 * short count or EINTR and return any other failure as an IoFault.
 */
#include "platform/DescriptorIo.h"

#include <cerrno>
#include <unistd.h>

namespace tambrelo {
namespace {

// EIO stands in when errno is 0, because an error of 0 in an IoFault means EarlyEnd.
int lastError() { return errno != 0 ? errno : EIO; }

}  // namespace

IoFault readExactlyAt(int fd, std::uint8_t* bytes, std::size_t length, std::int64_t offset) {
    std::size_t got = 0;
    while (got < length) {
        errno = 0;
        // Both ends move by got: with 100 of 300 bytes read, the next call asks for 200 at offset
        // + 100.
        const ssize_t count = pread(fd, bytes + got, length - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
        if (count > 0) {
            got += static_cast<std::size_t>(count);
        } else if (count == 0) {
            return {IoStep::EarlyEnd, 0};
        } else if (errno != EINTR) {
            return {IoStep::Read, lastError()};
        }
    }
    return {};
}

IoFault writeAll(int fd, const std::uint8_t* bytes, std::size_t length, std::size_t& written) {
    written = 0;
    while (written < length) {
        errno = 0;
        const ssize_t count = write(fd, bytes + written, length - written);
        if (count > 0) {
            written += static_cast<std::size_t>(count);
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else {
            // A write that takes nothing without an error would repeat forever.
            return {IoStep::Write, count == 0 ? EIO : lastError()};
        }
    }
    return {};
}

}  // namespace tambrelo
