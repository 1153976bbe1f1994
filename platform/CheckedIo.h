#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <sys/types.h>

namespace tambrelo {

// What went wrong with a file, if anything.
enum class IoStep { None, Read, EarlyEnd, Write, Seek, Truncate, Close, Rename };

// The first fault met on one file: the step that failed and errno then.
struct IoFault {
    IoStep step = IoStep::None;
    int error = 0;  // 0 for EarlyEnd, which is no system error
    explicit operator bool() const { return step != IoStep::None; }
};

// Keeps the first fault met on a file: later ones follow from it.
inline void keepFirst(IoFault& first, const IoFault& next) {
    if (!first) first = next;
}

// The system's reason for a fault, as strerror gives it; a read that met
// the end of the file too early has no errno and says so instead.
const char* faultReason(const IoFault& fault);

// Reads bytes.size() bytes; got is what arrived. A read error or an end of
// file before the last byte is a fault.
IoFault readExactly(std::FILE* file, std::span<std::uint8_t> bytes, std::size_t& got);

// Writes every byte; written is what the stream took. On an unbuffered
// stream that is what reached the file.
IoFault writeExactly(std::FILE* file, std::span<const std::uint8_t> bytes, std::size_t& written);

// Moves to an absolute offset.
IoFault seekTo(std::FILE* file, std::int64_t offset);

// Cuts a regular file to length bytes; other files are left as they are.
IoFault truncateTo(std::FILE* file, std::int64_t length);

// Closes the stream (null is no fault); a failed flush or close is a fault.
IoFault closeFile(std::FILE* file);

// Device and inode: what makes two names the same file.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Why an open was refused: errno of the failed call, or 0 for a file of a
// kind the tool does not open.
struct OpenRefusal {
    int error = 0;
};

// The line that says why: strerror, or "not a regular file" for error 0.
const char* refusalReason(const OpenRefusal& refusal);

// Opens path for binary reading when it is a regular file; a directory, a
// FIFO or a device gives null, and a FIFO never blocks the open. The system
// is told that the file is read from start to end.
std::FILE* openRegularInput(const char* path, FileIdentity& identity, OpenRefusal& refusal);

// True when path may become the output: a regular file, a character device
// (/dev/null, a terminal) or a name not yet there. A FIFO, a pipe, a socket
// or a directory is refused, found by its name alone so that nothing waits
// for a reader; a name that cannot be looked up is left to the open.
bool outputKindAccepted(const char* path, OpenRefusal& refusal);

// How an open of the output ended (see OutputFile).
enum class OutputOpen { Opened, Failed, SameAsInput, Interrupted };

}  // namespace tambrelo
