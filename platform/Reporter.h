#pragma once

#include <cstdio>

namespace tambrelo {

// Where every message of a run goes: the standard error stream in the tool,
// a temporary file in tests. The stream is left unbuffered by its owner so
// each status message shows the moment it is printed.
class Reporter {
public:
    // Quiet (-q): the status line is left out, and so are the new lines
    // that would only end it, so a log gets the warnings and errors as
    // whole lines of their own.
    enum class Mode { Full, Quiet };

    explicit Reporter(std::FILE* stream, Mode mode = Mode::Full) : stream_(stream), mode_(mode) {}

    // printf-style formatted print to the stream.
    void print(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    // The same stream in the other mode.
    Reporter withMode(Mode mode) const { return Reporter(stream_, mode); }

    // Quiet: ends a line that a message left open, so that what follows
    // starts a line of its own. Full: nothing.
    void endLine() const;

private:
    std::FILE* stream_;
    Mode mode_;
    mutable bool atLineStart_ = true;  // quiet mode: nothing printed yet on this line
};

}  // namespace tambrelo
