#pragma once

#include <string>
#include <string_view>

#include "wav/Finding.h"
#include "wav/WavHeader.h"

namespace tambrelo {

// The check mode's block for one file, one record per line, fields split by
// single spaces:
//   file PATH                       bytes below 0x20 and 0x7F as \xHH
//   chunk ID OFFSET SIZE            per chunk the walk met
//   format ENCODING BITS CHANNELS RATE   or   format unsupported TAG
//   audio OFFSET BYTES FRAMES
//   finding CODE text               per finding
// A file that is no WAV file has no format and audio lines.
std::string checkBlock(std::string_view path, const WavLayout& layout);

// The block of a file that could not be opened or read, or of one that holds
// nothing to check (an empty file): the one finding.
std::string uncheckedBlock(std::string_view path, const Finding& why);

}  // namespace tambrelo
