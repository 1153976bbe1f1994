#pragma once

#include <cstdio>

#include "platform/Reporter.h"

namespace tambrelo {

// The usage screen, with the default settings filled in.
void printUsage(const Reporter& reporter);

// For "--help"/"-h" and "--version"/"-V" as the only word: the usage screen
// or "tambrelo VERSION" on out. Returns the exit code, or -1 when the word
// is neither, so the run goes on as usual.
int printAskedInfo(int argc, const char* const* argv, std::FILE* out);

}  // namespace tambrelo
