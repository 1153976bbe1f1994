/*
 * Checks how collectFiles turns file words into pairs of input and output and refuses paths that
 * leave the output folder or runs that would overwrite each other's files, and how
 * makeOutputFolders prepares the way for an output. Tests lay out real files and links in a
 * scratch folder, since several answers depend on inodes and resolved paths. The last argument of
 * collectFiles selects writing in place. Refusals come back in the set, beside the files.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "app/BatchFiles.h"
#include "support/RunTool.h"

namespace tambrelo {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;

// Inputs need not be WAV files here: the file set looks at names only.
void touch(const std::string& path, std::size_t size = 1) {
    // The folders come first, so a test can name a file at any depth in a fresh scratch folder.
    fs::create_directories(fs::path(path).parent_path());
    test::writeFile(path, test::Bytes(size, 0));
}

std::vector<std::string> inputsOf(const FileSet& set) {
    std::vector<std::string> inputs;
    for (const BatchFile& file : set.files) inputs.push_back(file.input);
    return inputs;
}

std::vector<std::string> outputsOf(const FileSet& set) {
    std::vector<std::string> outputs;
    for (const BatchFile& file : set.files) outputs.push_back(file.output);
    return outputs;
}

class BatchFiles : public ::testing::Test {
protected:
    // Declared first because in and out are built from it, and members are initialized in order of
    // declaration. The two are only paths; a test that needs the folders makes them.
    ScratchDir dir;
    std::string in = dir.path("in");
    std::string out = dir.path("out");
};

TEST_F(BatchFiles, FolderGivesItsWavFilesSortedKeepingTheirPathBelowIt) {
    touch(in + "/c/x.wav", 7);
    touch(in + "/b/x.wav", 5);
    touch(in + "/B.WAV");
    touch(in + "/a.Wav");
    touch(in + "/notes.txt");
    touch(in + "/x.wav.bak");
    touch(in + "/.hidden.wav");
    touch(in + "/.git/y.wav");
    fs::create_symlink(in + "/b/x.wav", in + "/link.wav");
    // A link back up the tree would walk forever if followed.
    fs::create_directory_symlink(in, in + "/loop");
    fs::create_directory_symlink(in + "/b", in + "/linked-folder");
    const std::vector<std::string> words{in};
    const FileSet set = collectFiles(words, FileWordSource::CommandLine, out, false);
    EXPECT_TRUE(set.refusals.empty());
    // The order is by byte, so B.WAV comes before a.Wav. The extension matches in any letter case,
    // names and folders starting with a dot are left out, a linked file is taken under the link's
    // own name, and linked folders are not entered.
    EXPECT_EQ(inputsOf(set), (std::vector<std::string>{in + "/B.WAV", in + "/a.Wav", in + "/b/x.wav",
                                                       in + "/c/x.wav", in + "/link.wav"}));
    EXPECT_EQ(outputsOf(set), (std::vector<std::string>{out + "/B.WAV", out + "/a.Wav", out + "/b/x.wav",
                                                        out + "/c/x.wav", out + "/link.wav"}));
    // The sizes differ so that a size attached to the wrong file after sorting would be noticed.
    EXPECT_EQ(set.files[2].size, 5U);
    EXPECT_EQ(set.files[3].size, 7U);
}

TEST_F(BatchFiles, NamedFilesGoToOutdirByNameWhateverTheyLookLike) {
    touch(in + "/-odd.wav");
    touch(in + "/.named.WAV");
    touch(in + "/plain.aiff");
    const std::vector<std::string> words{in + "/-odd.wav", in + "/./.named.WAV", in + "/plain.aiff",
                                         in + "/missing.wav"};
    const FileSet set = collectFiles(words, FileWordSource::CommandLine, out, false);
    EXPECT_TRUE(set.refusals.empty());
    // A file named outright skips the filter of the folder search: hidden, non-WAV and missing
    // names all get in. "/./" stays in the input as written, while the output takes just the last
    // part of the path.
    EXPECT_EQ(inputsOf(set), words);
    EXPECT_EQ(outputsOf(set), (std::vector<std::string>{out + "/-odd.wav", out + "/.named.WAV", out + "/plain.aiff",
                                                        out + "/missing.wav"}));
    EXPECT_EQ(set.files[3].size, 0U);  // the run reports it cannot open it
}

TEST_F(BatchFiles, ListPathsKeepTheirRelativePathAndAbsoluteOnesTheirName) {
    const std::vector<std::string> words{"sub/x.wav", "./y.wav", "a/../z.wav", in + "/deep/abs.wav"};
    const FileSet set = collectFiles(words, FileWordSource::List, out, false);
    EXPECT_TRUE(set.refusals.empty());
    // Paths are tidied before they are joined to the output folder, so a/../z.wav becomes z.wav.
    EXPECT_EQ(outputsOf(set), (std::vector<std::string>{out + "/sub/x.wav", out + "/y.wav", out + "/z.wav",
                                                        out + "/abs.wav"}));
}

TEST_F(BatchFiles, ListPathThatClimbsOutOfOutdirIsRefused) {
    // The second path starts inside a, but tidied it is ../y.wav, so looking only at the start of
    // the word would miss it.
    const std::vector<std::string> words{"../x.wav", "a/../../y.wav", "ok.wav"};
    const FileSet set = collectFiles(words, FileWordSource::List, out, false);
    EXPECT_EQ(outputsOf(set), (std::vector<std::string>{out + "/ok.wav"}));
    ASSERT_EQ(set.refusals.size(), 2U);
    EXPECT_EQ(set.refusals[0], (FileRefusal{FileRefusalKind::ClimbsOut, {"../x.wav"}, "", ""}));
    EXPECT_EQ(set.refusals[1].inputs, (std::vector<std::string>{"a/../../y.wav"}));
    EXPECT_EQ(refusalText(set.refusals[0]), "The path climbs out of the output folder: ../x.wav");
}

TEST_F(BatchFiles, InputsThatWouldWriteOneOutputAreListedTogether) {
    touch(in + "/b/x.wav");
    touch(in + "/c/x.wav");
    touch(in + "/d/x.wav");
    touch(in + "/y.wav");
    const std::vector<std::string> words{in + "/b/x.wav", in + "/y.wav", in + "/c/x.wav", in + "/d/x.wav"};
    const FileSet set = collectFiles(words, FileWordSource::CommandLine, out, false);
    ASSERT_EQ(set.refusals.size(), 1U);
    const FileRefusal& refusal = set.refusals[0];
    EXPECT_EQ(refusal.kind, FileRefusalKind::SameOutput);
    EXPECT_EQ(refusal.output, out + "/x.wav");
    // All three land in one refusal in the order given, though y.wav stands between them.
    EXPECT_EQ(refusal.inputs, (std::vector<std::string>{in + "/b/x.wav", in + "/c/x.wav", in + "/d/x.wav"}));
    EXPECT_EQ(refusalText(refusal), "These inputs would write one output (" + out + "/x.wav): " + in + "/b/x.wav, " +
                                        in + "/c/x.wav, " + in + "/d/x.wav");
}

TEST_F(BatchFiles, OneFileUnderTwoNamesInPlaceIsOneOutputTwice) {
    touch(in + "/x.wav");
    fs::create_hard_link(in + "/x.wav", in + "/hard.wav");
    // Three spellings of one file: the second differs only in text and the third is another name
    // for the same inode, so comparing strings would find no clash.
    const std::vector<std::string> words{in + "/x.wav", in + "/./x.wav", in + "/hard.wav"};
    const FileSet set = collectFiles(words, FileWordSource::CommandLine, out, true);
    EXPECT_EQ(outputsOf(set), words);
    ASSERT_EQ(set.refusals.size(), 1U);
    EXPECT_EQ(set.refusals[0].kind, FileRefusalKind::SameOutput);
    EXPECT_EQ(set.refusals[0].inputs, words);
}

TEST_F(BatchFiles, InPlaceWritesEachOutputOverItsOwnInputOnly) {
    touch(in + "/a.wav");
    touch(in + "/b/a.wav");
    const std::vector<std::string> words{in};
    const FileSet set = collectFiles(words, FileWordSource::CommandLine, out, true);
    EXPECT_TRUE(set.refusals.empty());
    // An output equal to its own input is what in-place mode wants, so it is not refused, and the
    // two files named a.wav stay apart in their folders.
    EXPECT_EQ(outputsOf(set), inputsOf(set));
}

TEST_F(BatchFiles, OutputThatIsAnInputIsRefused) {
    // OUTDIR inside the folder: the second run would overwrite what the
    // first wrote, and take it as input.
    touch(in + "/x.wav");
    touch(in + "/out/x.wav");
    const std::vector<std::string> words{in};
    const FileSet byInode = collectFiles(words, FileWordSource::CommandLine, in + "/out", false);
    ASSERT_EQ(byInode.refusals.size(), 1U);
    // The first input is the one whose output is in question, the second the input it would
    // overwrite.
    EXPECT_EQ(byInode.refusals[0],
              (FileRefusal{FileRefusalKind::OutputIsInput, {in + "/x.wav", in + "/out/x.wav"}, in + "/out/x.wav", ""}));
    EXPECT_EQ(refusalText(byInode.refusals[0]),
              "The output of " + in + "/x.wav (" + in + "/out/x.wav) is the input " + in + "/out/x.wav");
    // Only the inode tells: the output's name is a hard link to another input.
    touch(in + "/y.wav");
    fs::create_directories(out);
    fs::create_hard_link(in + "/y.wav", out + "/x.wav");
    // x.wav would be written to out/x.wav, which is the same file as the input in/y.wav though no
    // path says so.
    const std::vector<std::string> named{in + "/x.wav", in + "/y.wav"};
    const FileSet linked = collectFiles(named, FileWordSource::CommandLine, out, false);
    ASSERT_EQ(linked.refusals.size(), 1U);
    EXPECT_EQ(linked.refusals[0], (FileRefusal{FileRefusalKind::OutputIsInput, named, out + "/x.wav", ""}));
    // Neither file there yet: the resolved paths still meet, through a link too.
    fs::create_directory_symlink(in, dir.path("alias"));
    const std::vector<std::string> missing{in + "/a.wav", dir.path("alias") + "/sub/b.wav"};
    const FileSet byPath = collectFiles(missing, FileWordSource::CommandLine, in + "/sub", false);
    ASSERT_EQ(byPath.refusals.size(), 1U);
    // alias/sub/b.wav resolves to in/sub/b.wav, which is also its own output, so the one path
    // stands in both places. Outside in-place mode that is refused.
    EXPECT_EQ(byPath.refusals[0],
              (FileRefusal{FileRefusalKind::OutputIsInput, {missing[1], missing[1]}, in + "/sub/b.wav", ""}));
}

TEST(MakeOutputFolders, MakesWhatIsMissingAndRefusesAFileOnTheWay) {
    ScratchDir dir;
    const std::string output = dir.path("out/b/c/x.wav");
    ASSERT_TRUE(makeOutputFolders(output));
    EXPECT_TRUE(fs::is_directory(dir.path("out/b/c")));
    // Only the folders above the output are made, not the output itself.
    EXPECT_FALSE(fs::exists(output));
    EXPECT_TRUE(makeOutputFolders(output));  // already there
    EXPECT_TRUE(makeOutputFolders("x.wav"));  // the current folder
    test::writeFile(dir.path("out/file"), {});
    const FolderResult blocked = makeOutputFolders(dir.path("out/file/d/x.wav"));
    EXPECT_FALSE(blocked);
    // The result names the part that blocks the way, not the whole folder path asked for.
    EXPECT_EQ(blocked.path, dir.path("out/file"));
    EXPECT_TRUE(blocked.notAFolder);
    EXPECT_FALSE(fs::exists(dir.path("out/file/d")));
    // A folder reached through a link is a folder.
    fs::create_directory_symlink(dir.path("out/b"), dir.path("out/lb"));
    EXPECT_TRUE(makeOutputFolders(dir.path("out/lb/e/x.wav")));
    // The new folder appears behind the link, in out/b.
    EXPECT_TRUE(fs::is_directory(dir.path("out/b/e")));
}

}  // namespace
}  // namespace tambrelo
