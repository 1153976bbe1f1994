/*
 * Takes the size from fstat, so bytes still in the stream's buffer are uncounted.
 */
#include "platform/FileLength.h"

#include <sys/stat.h>

namespace tambrelo {

std::int64_t fileLength(std::FILE* file) {
    struct stat info {};
    if (file == nullptr || fstat(fileno(file), &info) != 0) return -1;
    return static_cast<std::int64_t>(info.st_size);
}

}  // namespace tambrelo
