#pragma once

#include <cstdio>
#include <string>

namespace tambrelo {

// Where every message of a run goes: the standard error stream in the tool,
// a temporary file in tests. The stream is left unbuffered by its owner so
// each status message shows the moment it is printed.
class Reporter {
public:
    explicit Reporter(std::FILE* stream) : stream_(stream) {}
    // A run of a batch: its messages are kept in text for the batch to
    // print as whole lines, never spliced into another run's. The status
    // texts (those that begin with a carriage return) are left out: the
    // batch shows one progress line of its own.
    explicit Reporter(std::string& text) : text_(&text) {}

    // printf-style formatted print to the stream.
    void print(const char* format, ...) const __attribute__((format(printf, 2, 3)));

private:
    std::FILE* stream_ = nullptr;
    std::string* text_ = nullptr;
};

}  // namespace tambrelo
