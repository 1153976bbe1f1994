#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <cstdio>
#include <filesystem>
#include <grp.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/OutputFile.h"
#include "support/RunTool.h"

namespace tambrelo::test {
namespace {

namespace fs = std::filesystem;

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct stat statOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info;
}

// An identity that no file has, for outputs that are not checked against
// an input.
const FileIdentity noInput{};

// Opens output for path; the refusal's errno, when it failed, goes to error.
OutputOpen openFor(OutputFile& output, const std::string& path, const FileIdentity& input = noInput,
                   int* error = nullptr) {
    OpenRefusal refusal;
    const OutputOpen result = output.open(path.c_str(), input, refusal);
    if (error != nullptr) *error = refusal.error;
    return result;
}

void put(OutputFile& output, const std::string& text) {
    ASSERT_NE(output.stream(), nullptr);
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), output.stream()), text.size());
}

// Runs body in a child process as the unprivileged user nobody when the
// tests run as root (permission bits do not bind root), as the current
// user otherwise. True when body returned true there.
bool asUnprivileged(const std::function<bool()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                               setresuid(65534, 65534, 65534) != 0)) {
            _exit(2);
        }
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(OutputFile, NewOutputAppearsWholeAtCommitWithTheUmasksMode) {
    ScratchDir dir;
    const std::string out = dir.path("out.wav");
    const mode_t before = umask(027);
    OutputFile output;
    ASSERT_EQ(openFor(output, out, noInput), OutputOpen::Opened);
    umask(before);
    put(output, "whole new content");
    // Until the rename the path holds nothing; the audio is in the hidden file.
    EXPECT_FALSE(fs::exists(out));
    const std::vector<std::string> hidden = hiddenFiles(dir.dir());
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_EQ(hidden[0].rfind(".out.wav.tambrelo-", 0), 0u) << hidden[0];
    EXPECT_EQ(hidden[0].size(), std::string(".out.wav.tambrelo-").size() + 6);

    EXPECT_FALSE(output.commit());
    EXPECT_EQ(readFile(out), "whole new content");
    EXPECT_EQ(statOf(out).st_mode & 07777, 0640u);
    EXPECT_TRUE(hiddenFiles(dir.dir()).empty());
}

TEST(OutputFile, ReplacedOutputKeepsItsModeAndOldContentUntilCommit) {
    ScratchDir dir;
    const std::string out = dir.path("out.wav");
    for (const mode_t mode : {0600u, 0644u, 0751u}) {
        writeFile(out, "old content");
        ASSERT_EQ(chmod(out.c_str(), mode), 0);
        const ino_t oldInode = statOf(out).st_ino;
        OutputFile output;
        ASSERT_EQ(openFor(output, out, noInput), OutputOpen::Opened);
        put(output, "new");
        EXPECT_EQ(readFile(out), "old content");
        EXPECT_FALSE(output.commit());
        const struct stat after = statOf(out);
        EXPECT_EQ(readFile(out), "new");
        EXPECT_EQ(after.st_mode & 07777, mode);
        EXPECT_NE(after.st_ino, oldInode) << "renamed into place, not written in place";
        EXPECT_TRUE(hiddenFiles(dir.dir()).empty());
    }
}

TEST(OutputFile, ReplacedOutputKeepsItsOwnerAndGroupWhereAllowed) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another owner";
    ScratchDir dir;
    const std::string out = dir.path("out.wav");
    writeFile(out, "old");
    ASSERT_EQ(chown(out.c_str(), 65534, 65534), 0);
    OutputFile output;
    ASSERT_EQ(openFor(output, out, noInput), OutputOpen::Opened);
    put(output, "new");
    EXPECT_FALSE(output.commit());
    EXPECT_EQ(statOf(out).st_uid, 65534u);
    EXPECT_EQ(statOf(out).st_gid, 65534u);
}

// The link stays a link; the file at its end is made beside that file and
// renamed over it, whether it existed or not.
TEST(OutputFile, SymbolicLinkIsFollowedAndStaysALink) {
    for (const bool dangling : {false, true}) {
        ScratchDir dir;
        fs::create_directory(dir.path("far"));
        const std::string target = dir.path("far/real.wav");
        if (!dangling) writeFile(target, "old");
        const std::string link = dir.path("link.wav");
        ASSERT_EQ(symlink("far/real.wav", link.c_str()), 0);
        OutputFile output;
        ASSERT_EQ(openFor(output, link, noInput), OutputOpen::Opened);
        put(output, "through the link");
        EXPECT_EQ(hiddenFiles(dir.path("far")).size(), 1u) << "hidden file beside the target";
        EXPECT_TRUE(hiddenFiles(dir.dir()).empty());
        EXPECT_FALSE(output.commit());
        EXPECT_TRUE(fs::is_symlink(link)) << "dangling " << dangling;
        EXPECT_EQ(fs::read_symlink(link), "far/real.wav");
        EXPECT_EQ(readFile(target), "through the link");
        EXPECT_TRUE(hiddenFiles(dir.path("far")).empty());
    }
}

TEST(OutputFile, ChainOfLinksEndsAtTheLastAndALoopFails) {
    ScratchDir dir;
    writeFile(dir.path("real.wav"), "old");
    ASSERT_EQ(symlink(dir.path("real.wav").c_str(), dir.path("one").c_str()), 0);
    ASSERT_EQ(symlink("one", dir.path("two").c_str()), 0);
    {
        OutputFile output;
        ASSERT_EQ(openFor(output, dir.path("two"), noInput), OutputOpen::Opened);
        put(output, "new");
        EXPECT_FALSE(output.commit());
    }
    EXPECT_TRUE(fs::is_symlink(dir.path("one")));
    EXPECT_TRUE(fs::is_symlink(dir.path("two")));
    EXPECT_EQ(readFile(dir.path("real.wav")), "new");

    ASSERT_EQ(symlink("loopB", dir.path("loopA").c_str()), 0);
    ASSERT_EQ(symlink("loopA", dir.path("loopB").c_str()), 0);
    OutputFile looped;
    int error = 0;
    EXPECT_EQ(openFor(looped, dir.path("loopA"), noInput, &error), OutputOpen::Failed);
    EXPECT_EQ(error, ELOOP);
    EXPECT_TRUE(hiddenFiles(dir.dir()).empty());
}

TEST(OutputFile, InputIsRefusedUnderEveryNameBeforeAnythingChanges) {
    ScratchDir dir;
    const std::string in = dir.path("in.wav");
    writeFile(in, "the input's audio");
    ASSERT_EQ(symlink("in.wav", dir.path("soft.wav").c_str()), 0);
    ASSERT_EQ(link(in.c_str(), dir.path("hard.wav").c_str()), 0);
    const struct stat info = statOf(in);
    const FileIdentity input{info.st_dev, info.st_ino};
    for (const char* name : {"in.wav", "soft.wav", "hard.wav", "./soft.wav"}) {
        OutputFile output;
        EXPECT_EQ(openFor(output, dir.path(name), input), OutputOpen::SameAsInput) << name;
        EXPECT_EQ(output.stream(), nullptr);
        EXPECT_EQ(readFile(in), "the input's audio") << name;
        EXPECT_TRUE(hiddenFiles(dir.dir()).empty()) << name;
    }
}

// A batch in place names its input as the output: it is replaced only by
// the hidden file renamed over it, never emptied while it is read; where no
// rename may take its place (another hard link) it is still refused.
TEST(OutputFile, InputReplacedByRenameOnlyWhereARenameMay) {
    ScratchDir dir;
    const std::string in = dir.path("in.wav");
    writeFile(in, "the input's audio");
    const struct stat info = statOf(in);
    const FileIdentity input{info.st_dev, info.st_ino};
    OpenRefusal refusal;
    OutputFile output;
    ASSERT_EQ(output.open(in.c_str(), input, refusal, OutputFile::StopSignals::EndTheOpen,
                          OutputFile::InputAsOutput::ReplaceByRename),
              OutputOpen::Opened);
    EXPECT_EQ(output.way(), OutputFile::Way::Temporary);
    EXPECT_EQ(readFile(in), "the input's audio") << "the input stays whole until the commit";
    put(output, "new");
    EXPECT_FALSE(output.commit());
    EXPECT_EQ(readFile(in), "new");
    EXPECT_TRUE(hiddenFiles(dir.dir()).empty());

    ASSERT_EQ(link(in.c_str(), dir.path("hard.wav").c_str()), 0);
    const struct stat linked = statOf(in);
    OutputFile refused;
    EXPECT_EQ(refused.open(in.c_str(), FileIdentity{linked.st_dev, linked.st_ino}, refusal,
                           OutputFile::StopSignals::EndTheOpen, OutputFile::InputAsOutput::ReplaceByRename),
              OutputOpen::SameAsInput);
    EXPECT_EQ(readFile(in), "new");
}

// Every name of a hard-linked file must see the new content, so it is
// written in place.
TEST(OutputFile, HardLinkedOutputIsWrittenInPlace) {
    ScratchDir dir;
    const std::string out = dir.path("out.wav");
    writeFile(out, "old content, longer than the new");
    ASSERT_EQ(link(out.c_str(), dir.path("other.wav").c_str()), 0);
    const ino_t inode = statOf(out).st_ino;
    OutputFile output;
    ASSERT_EQ(openFor(output, out, noInput), OutputOpen::Opened);
    EXPECT_EQ(readFile(out), "") << "emptied at the open, as a plain open would";
    EXPECT_TRUE(hiddenFiles(dir.dir()).empty());
    put(output, "new");
    EXPECT_FALSE(output.commit());
    EXPECT_EQ(statOf(out).st_ino, inode);
    EXPECT_EQ(readFile(dir.path("other.wav")), "new");
}

// A folder where the user may not make a file, holding an output the user
// may write: written in place. Where neither is allowed the open fails and
// changes nothing.
TEST(OutputFile, UnwritableFolderWritesAWritableOutputInPlace) {
    ScratchDir dir;
    ASSERT_EQ(chmod(dir.dir().c_str(), 0755), 0);
    const std::string shut = dir.path("shut");
    fs::create_directory(shut);
    const std::string writable = shut + "/open.wav";
    const std::string readOnly = shut + "/locked.wav";
    writeFile(writable, "old");
    writeFile(readOnly, "kept");
    // No write bit but the writable file's, for the owner too, so the case
    // holds whoever runs it.
    ASSERT_EQ(chmod(writable.c_str(), 0666), 0);
    ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
    ASSERT_EQ(chmod(shut.c_str(), 0555), 0);
    const ino_t inode = statOf(writable).st_ino;

    EXPECT_TRUE(asUnprivileged([&] {
        OutputFile output;
        if (openFor(output, writable, noInput) != OutputOpen::Opened) return false;
        if (std::fputs("new", output.stream()) < 0) return false;
        return !output.commit();
    }));
    EXPECT_EQ(readFile(writable), "new");
    EXPECT_EQ(statOf(writable).st_ino, inode);

    EXPECT_TRUE(asUnprivileged([&] {
        OutputFile output;
        int error = 0;
        const bool refused = openFor(output, readOnly, noInput, &error) == OutputOpen::Failed && error == EACCES;
        OutputFile fresh;
        return refused && openFor(fresh, shut + "/missing.wav", noInput, &error) == OutputOpen::Failed &&
               error == EACCES;
    }));
    EXPECT_EQ(readFile(readOnly), "kept");
    EXPECT_FALSE(fs::exists(shut + "/missing.wav"));
    EXPECT_TRUE(hiddenFiles(shut).empty());
}

// In a sticky folder only the owner of a file (or of the folder) may
// rename over it, so another user's writable file is written in place.
TEST(OutputFile, OtherUsersFileInAStickyFolderIsWrittenInPlace) {
    if (geteuid() != 0) GTEST_SKIP() << "needs a file of another user";
    ScratchDir dir;
    ASSERT_EQ(chmod(dir.dir().c_str(), 01777), 0);
    const std::string out = dir.path("shared.wav");
    writeFile(out, "root's");
    ASSERT_EQ(chmod(out.c_str(), 0666), 0);
    const ino_t inode = statOf(out).st_ino;
    EXPECT_TRUE(asUnprivileged([&] {
        OutputFile output;
        if (openFor(output, out, noInput) != OutputOpen::Opened) return false;
        if (std::fputs("nobody's", output.stream()) < 0) return false;
        return !output.commit();
    }));
    EXPECT_EQ(readFile(out), "nobody's");
    EXPECT_EQ(statOf(out).st_ino, inode);
    EXPECT_EQ(statOf(out).st_uid, 0u);
}

TEST(OutputFile, LongNamesGetAShortenedHiddenName) {
    ScratchDir dir;
    const long nameMax = pathconf(dir.dir().c_str(), _PC_NAME_MAX);
    ASSERT_GT(nameMax, 20);
    const auto longest = static_cast<std::size_t>(nameMax);
    // Two-byte characters starting at odd offsets, so an even cut would
    // fall inside one.
    std::string accents = "a";
    while (accents.size() + 2 <= longest - 4) accents += "\xC3\xA9";
    for (const std::string& name : {std::string(longest, 'n'), std::string(longest - 17, 'm'), accents + ".wav"}) {
        const std::string out = dir.path(name);
        OutputFile output;
        ASSERT_EQ(openFor(output, out, noInput), OutputOpen::Opened) << name.size();
        const std::vector<std::string> hidden = hiddenFiles(dir.dir());
        ASSERT_EQ(hidden.size(), 1u);
        EXPECT_LE(hidden[0].size(), longest);
        const std::string kept = hidden[0].substr(1, hidden[0].find(".tambrelo-") - 1);
        EXPECT_EQ(name.rfind(kept, 0), 0u) << "begins with the output's name";
        EXPECT_NE(static_cast<unsigned char>(name[kept.size()]) & 0xC0u, 0x80u) << "not inside a character";
        put(output, "x");
        EXPECT_FALSE(output.commit());
        EXPECT_EQ(readFile(out), "x");
    }
}

TEST(OutputFile, CharacterDeviceIsWrittenDirectly) {
    const struct stat before = statOf("/dev/null");
    OutputFile output;
    ASSERT_EQ(openFor(output, "/dev/null"), OutputOpen::Opened);
    // Never a hidden file among the devices: committing one would replace
    // /dev/null with a regular file.
    if (!hiddenFiles("/dev").empty()) {
        output.abandon();
        FAIL() << "a hidden file was made in /dev";
    }
    put(output, "gone");
    EXPECT_FALSE(output.commit());
    const struct stat after = statOf("/dev/null");
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_rdev, before.st_rdev);
}

TEST(OutputFile, FullDeviceFailsTheWriteNotTheOpen) {
    OutputFile output;
    ASSERT_EQ(openFor(output, "/dev/full"), OutputOpen::Opened);
    errno = 0;
    EXPECT_EQ(std::fwrite("abcd", 1, 4, output.stream()), 0u);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_FALSE(output.commit());
    EXPECT_TRUE(S_ISCHR(statOf("/dev/full").st_mode));
}

TEST(OutputFile, AbandonAndDestructorRemoveTheHiddenFileAndKeepTheOld) {
    ScratchDir dir;
    const std::string out = dir.path("out.wav");
    writeFile(out, "old");
    {
        OutputFile output;
        ASSERT_EQ(openFor(output, out, noInput), OutputOpen::Opened);
        put(output, "half");
        EXPECT_EQ(hiddenFiles(dir.dir()).size(), 1u);
        output.abandon();
        EXPECT_TRUE(hiddenFiles(dir.dir()).empty());
        EXPECT_EQ(output.stream(), nullptr);
        EXPECT_FALSE(output.commit()) << "nothing left to commit";
    }
    {
        OutputFile output;
        ASSERT_EQ(openFor(output, out, noInput), OutputOpen::Opened);
        put(output, "half");
    }
    EXPECT_TRUE(hiddenFiles(dir.dir()).empty());
    EXPECT_EQ(readFile(out), "old");
    OutputFile fresh;
    ASSERT_EQ(openFor(fresh, dir.path("new.wav"), noInput), OutputOpen::Opened);
    fresh.abandon();
    EXPECT_FALSE(fs::exists(dir.path("new.wav")));
}

// A file written in place has lost its old content at the open; given up,
// it is emptied rather than left holding a part.
TEST(OutputFile, AbandonedInPlaceFileIsEmptied) {
    ScratchDir dir;
    const std::string out = dir.path("out.wav");
    writeFile(out, "old");
    ASSERT_EQ(link(out.c_str(), dir.path("other.wav").c_str()), 0);
    OutputFile output;
    ASSERT_EQ(openFor(output, out, noInput), OutputOpen::Opened);
    put(output, "half written");
    output.abandon();
    EXPECT_EQ(readFile(out), "");
    EXPECT_EQ(readFile(dir.path("other.wav")), "");
}

// Many writers of one output at once: each has its own hidden file, and
// the last rename leaves one writer's whole content.
TEST(OutputFile, HiddenNamesNeverCollide) {
    ScratchDir dir;
    const std::string out = dir.path("out.wav");
    constexpr int writers = 200;
    std::vector<std::unique_ptr<OutputFile>> outputs;
    for (int i = 0; i < writers; ++i) {
        outputs.push_back(std::make_unique<OutputFile>());
        ASSERT_EQ(openFor(*outputs.back(), out, noInput), OutputOpen::Opened) << i;
        put(*outputs.back(), "writer " + std::to_string(i));
    }
    const std::vector<std::string> hidden = hiddenFiles(dir.dir());
    EXPECT_EQ(std::set<std::string>(hidden.begin(), hidden.end()).size(), static_cast<std::size_t>(writers));
    for (int i = 0; i < writers; ++i) {
        EXPECT_FALSE(outputs[static_cast<std::size_t>(i)]->commit());
        EXPECT_EQ(readFile(out), "writer " + std::to_string(i));
    }
    EXPECT_TRUE(hiddenFiles(dir.dir()).empty());
}

// The jobs of a batch make hidden files beside one another at once.
TEST(OutputFile, ThreadsMakingHiddenFilesAtOnceEachGetTheirOwn) {
    ScratchDir dir;
    constexpr int threads = 8;
    constexpr int each = 50;
    std::vector<std::thread> writers;
    std::vector<int> opened(threads, 0);
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&dir, &opened, t] {
            std::vector<std::unique_ptr<OutputFile>> outputs;
            for (int i = 0; i < each; ++i) {
                outputs.push_back(std::make_unique<OutputFile>());
                OpenRefusal refusal;
                const std::string out = dir.path("out.wav");
                opened[static_cast<std::size_t>(t)] += outputs.back()->open(out.c_str(), noInput, refusal) ==
                                                      OutputOpen::Opened;
            }
            for (auto& output : outputs) output->abandon();
        });
    }
    for (std::thread& writer : writers) writer.join();
    for (int t = 0; t < threads; ++t) EXPECT_EQ(opened[static_cast<std::size_t>(t)], each) << t;
    EXPECT_TRUE(hiddenFiles(dir.dir()).empty());
}

// Processes forked from one parent start with the same random state, so
// they try the same names in the same order: O_EXCL keeps them apart.
TEST(OutputFile, ForkedWritersTryingTheSameNamesEachGetTheirOwnFile) {
    ScratchDir dir;
    const std::string out = dir.path("out.wav");
    {
        OutputFile first;  // draws the parent's random state before the forks
        ASSERT_EQ(openFor(first, out, noInput), OutputOpen::Opened);
    }
    constexpr int children = 16;
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    std::vector<pid_t> pids;
    for (int i = 0; i < children; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            close(ready[0]);
            close(release[1]);
            OutputFile output;
            const bool opened = openFor(output, out, noInput) == OutputOpen::Opened;
            const std::string text(4096, static_cast<char>('a' + i));
            const bool written = opened && std::fwrite(text.data(), 1, text.size(), output.stream()) == text.size();
            // Every hidden file exists at once before any is renamed.
            if (write(ready[1], "r", 1) != 1) _exit(3);
            char go = 0;
            if (read(release[0], &go, 1) < 0) _exit(3);
            _exit(written && !output.commit() ? 0 : 1);
        }
        pids.push_back(child);
    }
    close(ready[1]);
    close(release[0]);
    int arrived = 0;
    char byte = 0;
    while (arrived < children && read(ready[0], &byte, 1) == 1) ++arrived;
    EXPECT_EQ(arrived, children);
    EXPECT_EQ(hiddenFiles(dir.dir()).size(), static_cast<std::size_t>(children));
    close(release[1]);  // all of them go on at once
    close(ready[0]);
    for (const pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string result = readFile(out);
    ASSERT_EQ(result.size(), 4096u);
    EXPECT_EQ(result, std::string(4096, result[0])) << "one writer's whole content";
    EXPECT_TRUE(hiddenFiles(dir.dir()).empty());
}

// A FIFO takes no WAV: refused without waiting for a reader, with a
// reader or without one, and nothing is made beside it.
TEST(OutputFile, FifoIsRefusedWithoutWaiting) {
    ScratchDir dir;
    const std::string fifo = dir.path("pipe.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    OutputFile lonely;
    int error = -1;
    EXPECT_EQ(openFor(lonely, fifo, noInput, &error), OutputOpen::Failed);
    EXPECT_EQ(error, ENXIO) << "no reader";
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    OutputFile read;
    EXPECT_EQ(openFor(read, fifo, noInput, &error), OutputOpen::Failed);
    EXPECT_EQ(error, 0) << "a kind of file that takes no WAV";
    close(reader);
    EXPECT_TRUE(hiddenFiles(dir.dir()).empty());
}

TEST(OutputFile, MissingFolderFailsWithTheSystemsReason) {
    ScratchDir dir;
    OutputFile output;
    int error = 0;
    EXPECT_EQ(openFor(output, dir.path("no/such/out.wav"), noInput, &error), OutputOpen::Failed);
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(output.stream(), nullptr);
}

}  // namespace
}  // namespace tambrelo::test
