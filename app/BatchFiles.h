#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tambrelo {

// Where a batch's file words came from: they decide where outputs go.
enum class FileWordSource {
    CommandLine,  // a file goes to OUTDIR/<its name>
    List,         // a relative path keeps its path as written below OUTDIR, an absolute one its name
};

// One file of a batch and where its result goes.
struct BatchFile {
    std::string input;
    std::string output;
    std::uint64_t size = 0;  // of the input; 0 where it cannot be read, so the run says why
    bool operator==(const BatchFile&) const = default;
};

enum class FileRefusalKind {
    SameOutput,     // two or more inputs would write one output
    OutputIsInput,  // an output would overwrite an input
    ClimbsOut,      // a list's relative path leads out of OUTDIR
    Unreadable,     // a folder that could not be listed whole
};

// One reason the batch refuses to start.
struct FileRefusal {
    FileRefusalKind kind = FileRefusalKind::SameOutput;
    std::vector<std::string> inputs;  // the inputs concerned; for Unreadable the folder
    std::string output;               // the output concerned, where there is one
    std::string reason;               // for Unreadable: the system's words
    bool operator==(const FileRefusal&) const = default;
};

// The files of a batch in the order found, and every reason to refuse it:
// a batch with any refusal does no work (exit 2, each listed).
struct FileSet {
    std::vector<BatchFile> files;
    std::vector<FileRefusal> refusals;
};

// Expands the words into files: a folder gives every .wav file under it
// (any letter case, names beginning with a dot skipped) in byte order of
// the path, each keeping its path below that folder; anything else is a
// file. With inPlace each output is its input. Then checks the outputs
// against each other (by inode where they exist, else by resolved path)
// and, unless in place, against the inputs.
FileSet collectFiles(std::span<const std::string> words, FileWordSource source, const std::string& outdir,
                     bool inPlace);

// The check mode's paths: each word that names a folder gives the .wav
// files under it as a batch finds them, sorted; any other word, and a
// folder that cannot be listed (the check says why), stays as it is.
std::vector<std::string> checkPaths(std::span<const std::string> words);

// The line that lists one refusal, without a newline.
std::string refusalText(const FileRefusal& refusal);

// Why the folders of an output could not be made.
struct FolderResult {
    std::string path;   // the folder concerned; empty when all is well
    bool notAFolder = false;  // path exists and is no folder
    int error = 0;      // errno of a failed mkdir or stat
    explicit operator bool() const { return path.empty(); }
};

// Makes every missing folder on the way to outputPath, as mkdir -p does;
// a part of the way that exists and is no folder is refused.
FolderResult makeOutputFolders(const std::string& outputPath);

}  // namespace tambrelo
