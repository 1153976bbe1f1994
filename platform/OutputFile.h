#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "platform/CheckedIo.h"

namespace tambrelo {

// The one owner of the output file of a run.
//
// A regular output is written to a new hidden file beside it, named
// ".NAME.tambrelo-XXXXXX" (NAME shortened when the whole would be longer
// than the folder's file system allows), and renamed over the output path
// by commit(): until then the path keeps its old content, or nothing, and a
// reader never sees half a file. Where a rename would do harm the output is
// written in place, as a plain open would: an existing file with more than
// one hard link (every name must see the new content), or one that a
// rename could not replace though it can be written (a folder where no new
// file can be made, a sticky folder, a mount point). A character device
// (/dev/null, a terminal) is written directly and never replaced; a FIFO, a
// socket, a block device or a directory is refused.
//
// When the output path is a symbolic link, the link is followed to its end
// (which need not exist yet) and that is the file written and replaced, so
// the link stays a link. The new file gets the old file's permission bits,
// and its owner and group where the process may set them; a file made new
// gets what the umask leaves of 0666.
class OutputFile {
public:
    OutputFile() = default;
    // Abandons the output unless commit() or abandon() ran.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens the output for binary writing, unless it is the input itself
    // under any name, which is found before anything is emptied or made.
    // The stream is unbuffered, so every write reaches the file at once and
    // a full disk shows at the write that met it. On Failed, refusal tells
    // why and nothing was made or emptied (a file written in place that
    // could not be emptied is left as it was). An open never waits for a
    // FIFO's reader, and a stop signal during an open that does wait gives
    // Interrupted, before anything was made or emptied.
    //
    // A file written after the run was stopped (the run report) is opened
    // with StopSignals::Ignored: a pending stop signal neither ends nor
    // refuses that open.
    enum class StopSignals { EndTheOpen, Ignored };
    // A batch run in place names its input as the output: with
    // ReplaceByRename that input is written as a hidden file beside it and
    // replaced only by commit(); where a rename cannot replace it (more
    // than one hard link, a sticky folder) it is still SameAsInput.
    enum class InputAsOutput { Refuse, ReplaceByRename };
    OutputOpen open(const char* path, const FileIdentity& input, OpenRefusal& refusal,
                    StopSignals signals = StopSignals::EndTheOpen, InputAsOutput asOutput = InputAsOutput::Refuse);

    // How the output reaches its path: written directly (a device), in
    // place (where a rename would do harm), or as the hidden file renamed
    // over it. Known once open() succeeded.
    enum class Way { Direct, InPlace, Temporary };
    Way way() const { return way_; }

    // The stream that the header writer and the pass write to, positioned
    // at offset 0 after open(); null when no output is open.
    std::FILE* stream() const { return stream_; }

    // Sets aside the blocks for an output of about this many bytes before
    // it is written, without changing its length: on ext4 a copy into
    // blocks set aside at once costs about a fifth less than one whose
    // every page is reserved as it is written. A file system or disk that
    // cannot set them aside leaves the output as it was; what the output
    // does not fill is given back by commit(). A device is left alone.
    void reserve(std::uint64_t bytes);

    // Closes the stream and, for a hidden file, renames it over the output
    // path: one system call, no flush to the disk. A failed close or rename
    // removes the hidden file, so the output path keeps what it held; the
    // first of the two faults is returned.
    IoFault commit();

    // True when the hidden file takes the place of a file that was at the
    // output path when it was opened.
    bool replacesExisting() const { return replacesExisting_; }

    // Gives the output up: a hidden file is closed and removed; a file
    // written in place, whose old content is already gone, is emptied so
    // that it holds nothing that lies; a device is only closed.
    void abandon();

private:

    OutputOpen openOpened(int fd, const FileIdentity& input, bool mayReplace, OpenRefusal& refusal);
    OutputOpen replaceInput(int fd, const struct ::stat& info, bool mayReplace, OpenRefusal& refusal);
    // The hidden file beside the output, or -1 with errno.
    int createTemporary(const struct ::stat* old);
    OutputOpen takeStream(int fd, Way way, OpenRefusal& refusal);

    std::FILE* stream_ = nullptr;
    Way way_ = Way::Direct;
    bool reserved_ = false;  // blocks past the end may be set aside
    bool replacesInput_ = false;     // a batch's input may be replaced by the rename
    bool replacesExisting_ = false;
    std::string target_;     // the file written, or replaced by the rename
    std::string temporary_;  // the hidden file, while it exists
};

// The end of the chain of symbolic links from path, as the output is
// opened: the last one need not exist (a dangling link names the file to
// make); links in the folders on the way are left to the system. False
// with ELOOP in error for a loop.
bool followFinalLinks(const std::string& path, std::string& end, int& error);

}  // namespace tambrelo
