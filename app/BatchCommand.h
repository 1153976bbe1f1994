#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/RunSettings.h"

namespace tambrelo {

// The first word that makes a run a batch over the files named after "--".
inline constexpr char batchModeWord[] = "-bat";
// Ends a batch's options; every later word is a file.
inline constexpr char batchFilesWord[] = "--";

// The options only a batch has.
struct BatchFlags {
    bool inPlace = false;      // -inp: each output is its input
    bool album = false;        // -alb: one gain for the whole set
    bool nulSeparated = false;  // -0: a list on standard input is parted by NUL bytes
    bool quiet = false;        // -q: only the lines a user must read, and the summary
    std::optional<std::uint32_t> jobs;  // -j N; empty: the usable cores
};

// A batch as its command line asks for it.
struct BatchCommand {
    std::string outdir;
    // The single run's words as given, in order, for every file; settings
    // is what the single run's own parser makes of them.
    std::vector<std::string> runOptionWords;
    RunSettings settings;
    BatchFlags flags;
    std::vector<std::string> fileWords;  // at least one
    bool filesFromInput = false;         // the only file word is "-": read the list from standard input
};

// Why the command line is no batch: the caller shows the usage screen and ends with exit 2.
struct BatchUsageError {
    std::string reason;
};

// Reads `tambrelo -bat OUTDIR [options] -- FILE...`; words[0] is the program
// name and words[1] is "-bat".
std::variant<BatchCommand, BatchUsageError> parseBatchCommand(const std::vector<std::string_view>& words);

// The paths of a list read from standard input: one a line, or parted by
// NUL bytes; empty entries (the last line's newline, blank lines) name nothing.
std::vector<std::string> splitPathList(std::string_view text, bool nulSeparated);

}  // namespace tambrelo
