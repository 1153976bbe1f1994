/*
 * Passes printf-style arguments to the held stream through a va_list.
 */
#include "platform/Reporter.h"

#include <cstdarg>

namespace tambrelo {

void Reporter::print(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    // The result is dropped, so a lost message never stops a run.
    std::vfprintf(stream_, format, args);
    va_end(args);
}

}  // namespace tambrelo
