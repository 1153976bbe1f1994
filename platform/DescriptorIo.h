#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/CheckedIo.h"

namespace tambrelo {

// Reads at a given offset, leaving the descriptor's position alone, so
// that one thread reads the input while another writes the output; writes
// at the descriptor's own position, so the output may be a pipe. An
// interrupted call is made again for the rest.

// Reads length bytes at offset; an end of file before the last is a fault.
IoFault readExactlyAt(int fd, std::uint8_t* bytes, std::size_t length, std::int64_t offset);

// Writes length bytes; written is what the file took.
IoFault writeAll(int fd, const std::uint8_t* bytes, std::size_t length, std::size_t& written);

}  // namespace tambrelo
