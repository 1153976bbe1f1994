#include "platform/CheckedIo.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Messages.h"

namespace tambrelo {
namespace {

// errno after a failed call; a call that failed without setting it still
// needs a reason to print.
int lastError() { return errno != 0 ? errno : EIO; }

bool outputKind(mode_t mode) { return S_ISREG(mode) || S_ISCHR(mode); }

// Back to blocking writes once the open is done.
bool clearNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

const char* faultReason(const IoFault& fault) {
    if (fault.step == IoStep::EarlyEnd) return msg::unexpectedEnd;
    return std::strerror(fault.error);
}

const char* refusalReason(const OpenRefusal& refusal) {
    return refusal.error == 0 ? msg::notRegularFile : std::strerror(refusal.error);
}

IoFault readExactly(std::FILE* file, std::span<std::uint8_t> bytes, std::size_t& got) {
    errno = 0;
    got = std::fread(bytes.data(), 1, bytes.size(), file);
    if (got == bytes.size()) return {};
    if (std::ferror(file) != 0) return {IoStep::Read, lastError()};
    return {IoStep::EarlyEnd, 0};
}

IoFault writeExactly(std::FILE* file, std::span<const std::uint8_t> bytes, std::size_t& written) {
    written = 0;
    // A write that stores only some bytes is tried again for the rest: the
    // one after it tells why (a full disk, a file size limit).
    while (written < bytes.size()) {
        errno = 0;
        const std::size_t count = std::fwrite(bytes.data() + written, 1, bytes.size() - written, file);
        written += count;
        if (count == 0) return {IoStep::Write, lastError()};
    }
    return {};
}

IoFault seekTo(std::FILE* file, std::int64_t offset) {
    errno = 0;
    if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return {IoStep::Seek, lastError()};
    return {};
}

IoFault truncateTo(std::FILE* file, std::int64_t length) {
    struct stat info {};
    const int fd = fileno(file);
    if (fstat(fd, &info) != 0) return {IoStep::Truncate, lastError()};
    if (!S_ISREG(info.st_mode)) return {};
    if (ftruncate(fd, static_cast<off_t>(length)) != 0) return {IoStep::Truncate, lastError()};
    return {};
}

IoFault closeFile(std::FILE* file) {
    if (file == nullptr) return {};
    errno = 0;
    if (std::fclose(file) != 0) return {IoStep::Close, lastError()};
    return {};
}

std::FILE* openRegularInput(const char* path, FileIdentity& identity, OpenRefusal& refusal) {
    // O_NONBLOCK only so that opening a FIFO cannot wait for a writer; it is
    // taken off again before any read.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        refusal.error = lastError();
        return nullptr;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        refusal.error = lastError();
        close(fd);
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        refusal.error = 0;
        close(fd);
        return nullptr;
    }
    if (!clearNonBlocking(fd)) {
        refusal.error = lastError();
        close(fd);
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "rb");
    if (file == nullptr) {
        refusal.error = lastError();
        close(fd);
        return nullptr;
    }
    // Only a hint, for a read from the disk: a wider read-ahead.
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    identity = {info.st_dev, info.st_ino};
    return file;
}

bool outputKindAccepted(const char* path, OpenRefusal& refusal) {
    struct stat info {};
    if (stat(path, &info) != 0) return true;
    if (outputKind(info.st_mode)) return true;
    refusal.error = 0;
    return false;
}

}  // namespace tambrelo
