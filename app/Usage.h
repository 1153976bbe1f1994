#pragma once

#include "platform/Reporter.h"

namespace tambrelo {

// The usage screen, with the default settings filled in.
void printUsage(const Reporter& reporter);

}  // namespace tambrelo
