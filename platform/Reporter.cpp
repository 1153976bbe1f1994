#include "platform/Reporter.h"

#include <cstdarg>

namespace tambrelo {

void Reporter::print(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    if (mode_ == Mode::Full) {
        std::vfprintf(stream_, format, args);
        va_end(args);
        return;
    }
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0U, '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    // Status texts begin with a carriage return and rewrite the status line,
    // which neither a quiet run nor a batch's run shows.
    if (text.empty() || text.front() == '\r') return;
    if (mode_ == Mode::Collect) {
        *text_ += text;
        return;
    }
    // A leading new line only ends the status line, which quiet mode never began.
    std::size_t start = 0;
    if (atLineStart_) start = text.find_first_not_of('\n');
    if (start == std::string::npos) return;
    std::fputs(text.c_str() + start, stream_);
    atLineStart_ = text.back() == '\n';
}

void Reporter::endLine() const {
    if (mode_ == Mode::Quiet && !atLineStart_) std::fputc('\n', stream_);
    atLineStart_ = true;
}

}  // namespace tambrelo
