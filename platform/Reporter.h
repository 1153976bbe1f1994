#pragma once

#include <cstdio>
#include <string>

namespace tambrelo {

// Where every message of a run goes: the standard error stream in the tool,
// a temporary file in tests, or the text a batch keeps for one of its runs.
// The stream is left unbuffered by its owner so each status message shows
// the moment it is printed.
class Reporter {
public:
    // Full: every text as printed.
    // Quiet (-q): the status line is left out, and so are the new lines
    // that would only end it, so a log gets the warnings and errors as
    // whole lines of their own.
    // Collect: a run of a batch; its messages are kept in text for the
    // batch to print as whole lines, never spliced into another run's. The
    // status texts (those that begin with a carriage return) are left out:
    // the batch shows one progress line of its own.
    enum class Mode { Full, Quiet, Collect };

    explicit Reporter(std::FILE* stream, Mode mode = Mode::Full)
        : stream_(stream), mode_(mode == Mode::Collect ? Mode::Full : mode) {}
    explicit Reporter(std::string& text) : text_(&text), mode_(Mode::Collect) {}

    // printf-style formatted print to the stream.
    void print(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    // The same stream in the other mode; a collecting reporter stays one,
    // as its text already leaves the status line out.
    Reporter withMode(Mode mode) const { return text_ != nullptr ? *this : Reporter(stream_, mode); }

    // Quiet: ends a line that a message left open, so that what follows
    // starts a line of its own. Full and Collect: nothing.
    void endLine() const;

private:
    std::FILE* stream_ = nullptr;
    std::string* text_ = nullptr;
    Mode mode_ = Mode::Full;
    mutable bool atLineStart_ = true;  // quiet mode: nothing printed yet on this line
};

}  // namespace tambrelo
