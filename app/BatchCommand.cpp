#include "app/BatchCommand.h"

#include "app/Options.h"

namespace tambrelo {
namespace {

// The words a single run reads a path after, whatever that word looks
// like ("-rep -q" writes the report to a file named "-q"), so the batch
// must not take that word for one of its own.
bool takesPathWord(std::string_view word) {
    if (word.size() < 2 || (word[0] != '-' && word[0] != '/')) return false;
    for (const OptionEntry& entry : optionTable) {
        if (entry.name == word.substr(1)) return (entry.flags & TakesPath) != 0;
    }
    return false;
}

// The single run's parser reads words 3 on, so the options go behind two
// placeholder file names.
RunSettings runSettingsOf(const std::vector<std::string>& optionWords) {
    std::vector<const char*> argv{"tambrelo", "", ""};
    for (const std::string& word : optionWords) argv.push_back(word.c_str());
    RunSettings settings;
    parseOptions(static_cast<int>(argv.size()), argv.data(), settings);
    return settings;
}

// Reads -j's number; false for a missing or non-positive one.
bool readJobs(const std::vector<std::string_view>& words, std::size_t& i, BatchFlags& flags) {
    if (i + 1 >= words.size() || words[i + 1] == batchFilesWord) return false;
    const std::string text(words[++i]);
    const std::int32_t jobs = parseNumber(text.c_str());
    if (jobs <= 0) return false;
    flags.jobs = static_cast<std::uint32_t>(jobs);
    return true;
}

}  // namespace

std::variant<BatchCommand, BatchUsageError> parseBatchCommand(const std::vector<std::string_view>& words) {
    if (words.size() < 3) return BatchUsageError{"no output folder"};
    BatchCommand command;
    command.outdir = std::string(words[2]);
    std::size_t i = 3;
    bool ended = false;
    for (; i < words.size(); ++i) {
        const std::string_view word = words[i];
        if (word == batchFilesWord) {
            ended = true;
            ++i;
            break;
        }
        if (word == "-inp") {
            command.flags.inPlace = true;
        } else if (word == "-alb") {
            command.flags.album = true;
        } else if (word == "-0") {
            command.flags.nulSeparated = true;
        } else if (word == "-q") {
            command.flags.quiet = true;
        } else if (word == "-j") {
            if (!readJobs(words, i, command.flags)) return BatchUsageError{"-j needs a number of jobs above 0"};
        } else {
            command.runOptionWords.emplace_back(word);
            // "--" still ends the options: a path option right before it
            // gets no path, as a single run's last word does.
            if (takesPathWord(word) && i + 1 < words.size() && words[i + 1] != batchFilesWord) {
                command.runOptionWords.emplace_back(words[++i]);
            }
        }
    }
    if (!ended) return BatchUsageError{"no \"--\" before the files"};
    if (i >= words.size()) return BatchUsageError{"no file after \"--\""};
    for (; i < words.size(); ++i) command.fileWords.emplace_back(words[i]);
    command.filesFromInput = command.fileWords.size() == 1 && command.fileWords[0] == "-";
    command.settings = runSettingsOf(command.runOptionWords);
    return command;
}

std::vector<std::string> splitPathList(std::string_view text, bool nulSeparated) {
    const char separator = nulSeparated ? '\0' : '\n';
    std::vector<std::string> paths;
    while (!text.empty()) {
        const std::size_t end = text.find(separator);
        const std::string_view entry = text.substr(0, end);
        if (!entry.empty()) paths.emplace_back(entry);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return paths;
}

}  // namespace tambrelo
