#pragma once

#include <cstdio>
#include <memory>

namespace tambrelo {

// The one owner of an input stream: closed on every way out of the scope
// that opened it. A read-only stream has nothing to flush, so the close
// can report nothing worth a fault.
struct InputCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using InputFile = std::unique_ptr<std::FILE, InputCloser>;

}  // namespace tambrelo
