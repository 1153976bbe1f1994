#pragma once

#include <cstdio>
#include <span>

#include "platform/Reporter.h"

namespace tambrelo {

// The first word that makes a run a check of the files named after it.
inline constexpr char checkModeWord[] = "-chk";

// Checks each file's header and chunks (never the whole audio) and writes
// one block per file to out, blocks parted by an empty line; nothing else is
// written. Returns the exit code: 1 when a file could not be opened or read
// (the others are still checked), else 7 when anything was found, else 0.
int runCheckMode(std::span<const char* const> paths, std::FILE* out, const Reporter& reporter);

}  // namespace tambrelo
