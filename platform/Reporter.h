#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tambrelo {

// Where every message of a run goes: the standard error stream in the tool,
// a temporary file in tests. The stream is left unbuffered by its owner so
// each status message shows the moment it is printed.
class Reporter {
public:
    explicit Reporter(std::FILE* stream) : stream_(stream) {}

    // The same stream, with every message also kept, as printed, in said:
    // what one step of the run told the user, for the run report.
    Reporter(const Reporter& into, std::vector<std::string>& said) : stream_(into.stream_), said_(&said) {}

    // printf-style formatted print to the stream.
    void print(const char* format, ...) const __attribute__((format(printf, 2, 3)));

private:
    std::FILE* stream_;
    std::vector<std::string>* said_ = nullptr;
};

}  // namespace tambrelo
