#pragma once

#include <cstdint>
#include <cstdio>

namespace tambrelo {

// Length of an open file as the file system reports it, without moving the
// read position; -1 when it cannot be obtained.
std::int64_t fileLength(std::FILE* file);

}  // namespace tambrelo
