#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace tambrelo {

// Where a write to a path lands, found as OutputFile::open finds it: the
// final links followed, then the file itself when it exists, else its
// folder and the last name in it. Names that reach one file (by symbolic
// or hard links, or through a bind mount) have equal places, and so do
// names that would make one file.
struct FilePlace {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;   // of the file, or of its folder when the file is not there
    std::string name;  // the last name, for a file that is not there
    bool operator==(const FilePlace&) const = default;
};

// Empty when neither the file nor its folder can be looked at.
std::optional<FilePlace> placeOf(const std::string& path);

// True when fd is open on the regular file at path. A device such as
// /dev/null is shared by many and never counts.
bool descriptorIsFileAt(int fd, const std::string& path);

}  // namespace tambrelo
