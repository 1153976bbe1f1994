#include "platform/Reporter.h"

#include <cstdarg>

namespace tambrelo {

void Reporter::print(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    if (said_ != nullptr) {
        va_list again;
        va_copy(again, args);
        const int length = std::vsnprintf(nullptr, 0, format, again);
        va_end(again);
        std::string text(length > 0 ? static_cast<std::size_t>(length) : 0U, '\0');
        va_copy(again, args);
        std::vsnprintf(text.data(), text.size() + 1, format, again);
        va_end(again);
        said_->push_back(text);
    }
    std::vfprintf(stream_, format, args);
    va_end(args);
}

}  // namespace tambrelo
