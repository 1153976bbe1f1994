#include "platform/FilePlace.h"

#include <sys/stat.h>

#include "platform/OutputFile.h"

namespace tambrelo {

std::optional<FilePlace> placeOf(const std::string& path) {
    // A file that is there is found through every link, as an open finds
    // it (the magic links of /proc/self/fd too).
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return FilePlace{true, info.st_dev, info.st_ino, {}};
    // One not there yet is made at the end of the final links; a loop of
    // them is looked at by its own name.
    std::string end;
    int error = 0;
    if (!followFinalLinks(path, end, error)) end = path;
    const std::size_t slash = end.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : end.substr(0, slash + 1);
    if (::stat(folder.c_str(), &info) != 0) return std::nullopt;
    return FilePlace{false, info.st_dev, info.st_ino, slash == std::string::npos ? end : end.substr(slash + 1)};
}

bool descriptorIsFileAt(int fd, const std::string& path) {
    struct stat open {};
    if (::fstat(fd, &open) != 0 || !S_ISREG(open.st_mode)) return false;
    const std::optional<FilePlace> place = placeOf(path);
    return place && place->exists && place->device == open.st_dev && place->inode == open.st_ino;
}

}  // namespace tambrelo
