#include "platform/Reporter.h"

#include <cstdarg>

namespace tambrelo {

void Reporter::print(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    if (stream_ != nullptr) {
        std::vfprintf(stream_, format, args);
    } else if (format[0] != '\r') {
        va_list again;
        va_copy(again, args);
        const int length = std::vsnprintf(nullptr, 0, format, args);
        if (length > 0) {
            const std::size_t start = text_->size();
            text_->resize(start + static_cast<std::size_t>(length) + 1);
            std::vsnprintf(text_->data() + start, static_cast<std::size_t>(length) + 1, format, again);
            text_->resize(start + static_cast<std::size_t>(length));
        }
        va_end(again);
    }
    va_end(args);
}

}  // namespace tambrelo
