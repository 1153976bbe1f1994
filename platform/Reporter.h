#pragma once

#include <cstdio>

namespace tambrelo {

// Where every message of a run goes: the standard error stream in the tool,
// a temporary file in tests. The stream is left unbuffered by its owner so
// each status message shows the moment it is printed.
class Reporter {
public:
    explicit Reporter(std::FILE* stream) : stream_(stream) {}

    // printf-style formatted print to the stream.
    void print(const char* format, ...) const __attribute__((format(printf, 2, 3)));

private:
    std::FILE* stream_;
};

}  // namespace tambrelo
