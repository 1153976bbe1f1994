#include "app/BatchFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

namespace tambrelo {
namespace {

namespace fs = std::filesystem;

bool hasWavExtension(const std::string& name) {
    if (name.size() < 4) return false;
    const std::string_view tail = std::string_view(name).substr(name.size() - 4);
    constexpr std::string_view wav = ".wav";
    for (std::size_t i = 0; i < 4; ++i) {
        const char c = tail[i];
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != wav[i]) return false;
    }
    return true;
}

bool hidden(const fs::path& path) {
    const std::string name = path.filename().string();
    return !name.empty() && name[0] == '.';
}

std::uint64_t sizeOf(const fs::path& path) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    return error ? 0 : static_cast<std::uint64_t>(size);
}

// One .wav found under a folder: the path read and the path below the folder.
struct Found {
    fs::path input;
    fs::path below;
};

// Lists the .wav files under folder, the hidden ones left out. A link to a
// folder is not followed: a link back up the tree would walk forever, and
// one elsewhere would pull in files the user did not name. A link to a file
// is that file.
void walkFolder(const fs::path& folder, const fs::path& below, std::vector<Found>& found,
                std::vector<FileRefusal>& refusals) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const fs::path& path = it->path();
        if (hidden(path)) continue;
        std::error_code statError;
        const fs::file_status own = it->symlink_status(statError);
        if (fs::is_directory(own)) {
            walkFolder(path, below / path.filename(), found, refusals);
            continue;
        }
        const fs::file_status target = fs::is_symlink(own) ? fs::status(path, statError) : own;
        if (fs::is_directory(target)) continue;
        if (hasWavExtension(path.filename().string())) found.push_back({path, below / path.filename()});
    }
    // A folder listed in part would leave files out unseen.
    if (error) refusals.push_back({FileRefusalKind::Unreadable, {folder.string()}, "", error.message()});
}

// Where a list's word goes below OUTDIR; false for a path that climbs out.
bool listPlace(const fs::path& word, fs::path& place) {
    if (word.is_absolute()) {
        place = word.filename();
        return true;
    }
    place = word.lexically_normal();
    return place.empty() || *place.begin() != "..";
}

void addWord(const std::string& word, FileWordSource source, const fs::path& outdir, FileSet& set) {
    const fs::path path(word);
    std::error_code error;
    const bool folder = fs::is_directory(fs::status(path, error));
    fs::path place;
    if (source == FileWordSource::List && !listPlace(path, place)) {
        set.refusals.push_back({FileRefusalKind::ClimbsOut, {word}, "", ""});
        return;
    }
    if (!folder) {
        if (source == FileWordSource::CommandLine) place = path.lexically_normal().filename();
        set.files.push_back({word, (outdir / place).lexically_normal().string(), sizeOf(path)});
        return;
    }
    // Files under a folder named on the command line (or by an absolute
    // path) keep their path below it; a relative folder from a list also
    // keeps its own path.
    if (source == FileWordSource::CommandLine || path.is_absolute()) place.clear();
    std::vector<Found> found;
    walkFolder(path, place, found, set.refusals);
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return a.input.native() < b.input.native(); });
    for (const Found& file : found) {
        set.files.push_back({file.input.string(), (outdir / file.below).lexically_normal().string(), sizeOf(file.input)});
    }
}

// The identity of a file that exists: its device and inode.
using Identity = std::pair<dev_t, ino_t>;

bool identityOf(const std::string& path, Identity& identity) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return false;
    identity = {info.st_dev, info.st_ino};
    return true;
}

// The path with its existing folders resolved, for files not there yet.
std::string resolvedPath(const std::string& path) {
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(fs::absolute(path, error), error);
    return error ? fs::path(path).lexically_normal().string() : resolved.string();
}

// What names one output: the file where it exists (a hard link or a
// linked folder gives it two names), else its resolved path.
std::string outputKey(const std::string& output) {
    Identity identity;
    if (!identityOf(output, identity)) return resolvedPath(output);
    // No path begins with '#' once resolved, so the two kinds of key never meet.
    std::string key = std::to_string(identity.first);
    key.insert(key.begin(), '#');
    key.append(1, ':').append(std::to_string(identity.second));
    return key;
}

void checkSameOutputs(FileSet& set) {
    std::map<std::string, std::vector<std::size_t>> byOutput;
    std::vector<std::string> order;
    for (std::size_t i = 0; i < set.files.size(); ++i) {
        const std::string key = outputKey(set.files[i].output);
        auto& inputs = byOutput[key];
        if (inputs.empty()) order.push_back(key);
        inputs.push_back(i);
    }
    for (const std::string& key : order) {
        const auto& inputs = byOutput[key];
        if (inputs.size() < 2) continue;
        FileRefusal refusal{FileRefusalKind::SameOutput, {}, set.files[inputs.front()].output, ""};
        for (std::size_t i : inputs) refusal.inputs.push_back(set.files[i].input);
        set.refusals.push_back(std::move(refusal));
    }
}

// An output that is an input, by inode where the output exists and by the
// resolved path where it does not.
void checkOutputsAgainstInputs(FileSet& set) {
    std::map<Identity, std::size_t> byIdentity;
    std::map<std::string, std::size_t> byPath;
    for (std::size_t i = 0; i < set.files.size(); ++i) {
        Identity identity;
        if (identityOf(set.files[i].input, identity)) byIdentity.emplace(identity, i);
        byPath.emplace(resolvedPath(set.files[i].input), i);
    }
    for (std::size_t i = 0; i < set.files.size(); ++i) {
        const std::string& output = set.files[i].output;
        Identity identity;
        const bool exists = identityOf(output, identity);
        std::size_t input = 0;
        bool clash = false;
        if (exists) {
            const auto found = byIdentity.find(identity);
            clash = found != byIdentity.end();
            if (clash) input = found->second;
        } else {
            const auto found = byPath.find(resolvedPath(output));
            clash = found != byPath.end();
            if (clash) input = found->second;
        }
        if (!clash) continue;
        set.refusals.push_back({FileRefusalKind::OutputIsInput, {set.files[i].input, set.files[input].input}, output, ""});
    }
}

std::string joined(const std::vector<std::string>& inputs) {
    std::string text;
    for (const std::string& input : inputs) {
        if (!text.empty()) text += ", ";
        text += input;
    }
    return text;
}

}  // namespace

FileSet collectFiles(std::span<const std::string> words, FileWordSource source, const std::string& outdir,
                     bool inPlace) {
    FileSet set;
    for (const std::string& word : words) addWord(word, source, fs::path(outdir), set);
    if (inPlace) {
        for (BatchFile& file : set.files) file.output = file.input;
    }
    checkSameOutputs(set);
    // In place each output is its own input by intent, and an input named
    // twice is already one output twice.
    if (!inPlace) checkOutputsAgainstInputs(set);
    return set;
}

std::vector<std::string> checkPaths(std::span<const std::string> words) {
    std::vector<std::string> paths;
    for (const std::string& word : words) {
        std::error_code error;
        if (!fs::is_directory(fs::status(word, error))) {
            paths.push_back(word);
            continue;
        }
        FileSet set;
        addWord(word, FileWordSource::CommandLine, fs::path(), set);
        if (!set.refusals.empty()) {
            paths.push_back(word);
            continue;
        }
        for (const BatchFile& file : set.files) paths.push_back(file.input);
    }
    return paths;
}

std::string refusalText(const FileRefusal& refusal) {
    switch (refusal.kind) {
        case FileRefusalKind::SameOutput:
            return "These inputs would write one output (" + refusal.output + "): " + joined(refusal.inputs);
        case FileRefusalKind::OutputIsInput:
            return "The output of " + refusal.inputs.front() + " (" + refusal.output + ") is the input " +
                   refusal.inputs.back();
        case FileRefusalKind::ClimbsOut:
            return "The path climbs out of the output folder: " + joined(refusal.inputs);
        case FileRefusalKind::Unreadable:
            return "Can't read the folder (" + joined(refusal.inputs) + "): " + refusal.reason;
    }
    return {};
}

FolderResult makeOutputFolders(const std::string& outputPath) {
    const fs::path folder = fs::path(outputPath).parent_path();
    fs::path prefix;
    for (const fs::path& part : folder) {
        prefix /= part;
        struct stat info {};
        if (stat(prefix.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) return {prefix.string(), true, ENOTDIR};
            continue;
        }
        if (errno != ENOENT) return {prefix.string(), false, errno};
        // Another job may make the same folder at the same moment.
        if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return {prefix.string(), false, errno};
    }
    return {};
}

}  // namespace tambrelo
