// The built tool on real-world and hostile files and on failing file
// systems: exit codes, exact messages, the output bytes (read back through
// libsndfile where they declare 16-bit stereo PCM) or the untouched output,
// and an input that no run changes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/Fixtures.h"
#include "support/ReadBack.h"
#include "support/RunTool.h"
#include "support/ScratchRun.h"
#include "support/SampleBytes.h"
#include "support/WavBytes.h"

namespace tambrelo::test {
namespace {

namespace fx = fixtures;

const std::string headerWarning = "Warning! Incorrect wav header, infile/outfile may be corrupt!\n";
const Bytes untouched = {'k', 'e', 'e', 'p', ' ', 'm', 'e'};

std::string formatted(const char* format, long a, long b) {
    char text[128];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// The status line of a processing pass over data that fits one part.
std::string onePartPass(std::size_t dataLength) {
    const auto kbytes = static_cast<long>(dataLength >> 10);
    return formatted("\rRead    ... part  1/1 (%5ld/%ld kbytes) \rProcess \rWrite   ...", kbytes, kbytes);
}

Bytes slice(const Bytes& bytes, std::size_t from, std::size_t to) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

// A test whose checks include a read-back skips whole, before its first
// check, where the tests were built without libsndfile: a skip after some
// checks had run would hide which of them ran.
const char* const noSndfile = "libsndfile not found when the tests were built: read-back test skipped";

// Reads path back through libsndfile and compares the frames.
void expectReadBack(const std::string& path, const Bytes& audio) {
    const ReadBack back = readBack(path);
    ASSERT_TRUE(back.accepted) << "libsndfile refused " << path << ": " << back.why;
    EXPECT_EQ(back.audio, audio);
}

// A written WAV whose header counts exactly the bytes after it.
void expectSelfConsistent(const Bytes& output) {
    ASSERT_GE(output.size(), 44U);
    EXPECT_EQ(le32At(output, 40), output.size() - 44);
    EXPECT_EQ(le32At(output, 4), output.size() - 8);
}

struct FileCase {
    std::string name;
    Bytes input;
    std::vector<std::string> options;
    int exitCode;
    std::string stderrText;
    std::optional<Bytes> output;  // none: the output file is left untouched
    std::optional<Bytes> readBackAudio;  // what libsndfile must deliver from an accepted stereo 16-bit output
};

// The repair of a data size that cannot be the audio's, with no chunks
// after the audio: it runs to the end of the file.
std::string toEndRepair(const std::string& found) {
    return "Warning! " + found + ": the audio runs to the last whole frame of the file, " +
           std::to_string(fx::audio().size()) + " bytes!\n";
}

std::vector<FileCase> fileCases() {
    const Bytes& a = fx::audio();
    const Bytes canonical = canonicalWav(a);
    const std::string copied = onePartPass(a.size()) + "\n";
    std::vector<FileCase> cases = {
        {"Empty", fx::fixture("Empty"), {"-df"}, 4, headerWarning + "Input file too short! (-36 bytes)\n", {}, {}},
        {"OneByte", fx::fixture("OneByte"), {"-df"}, 4, headerWarning + "Input file too short! (-35 bytes)\n", {}, {}},
        // The tags are there, the format description is not: nothing to warn about but the header.
        {"Bytes20", fx::fixture("Bytes20"), {"-df"}, 4, headerWarning + "Input file too short! (-16 bytes)\n", {}, {}},
        {"Bytes35", fx::fixture("Bytes35"), {"-df"}, 4, headerWarning + "Input file too short! (-1 bytes)\n", {}, {}},
        // The tag is there, its size field is not.
        {"Bytes43", fx::fixture("Bytes43"), {"-df"}, 4, "Input file too short! (-1 bytes)\n", {}, {}},
        {"Bytes44", fx::fixture("Bytes44"), {"-df"}, 4, "Input file too short! (0 bytes)\n", {}, {}},
        {"Canonical", canonical, {"-df"}, 0, copied, canonical, a},
        {"JunkBeforeFmt", fx::fixture("JunkBeforeFmt"), {"-sw"}, 0, copied, canonicalWav(swapped(a)), swapped(a)},
        {"DataInListText", fx::fixture("DataInListText"), {"-df"}, 0, copied, canonical, a},
        {"ListAfterData", fx::fixture("ListAfterData"), {"-df"}, 0, copied, canonical, a},
        // An unfinished header: the audio runs to the end of the file, as said.
        {"DataSizeZero", fx::fixture("DataSizeZero"), {"-df"}, 0, toEndRepair("Data chunk size 0 (an unfinished recording)") + copied, canonical, a},
        {"DataSizeAllOnes", fx::fixture("DataSizeAllOnes"), {"-df"}, 0,
         toEndRepair("Data chunk size 4294967295 (an unfinished recording)") + copied, canonical, a},
        {"DataSizeTooLarge", fx::fixture("DataSizeTooLarge"), {"-df"}, 0,
         toEndRepair("Data chunk size " + std::to_string(a.size() + 4000) + " runs past the end of the file") + copied,
         canonical, a},
        {"OddChunkPadded", fx::fixture("OddChunkPadded"), {"-df"}, 0, copied, canonical, a},
        {"Fmt18", fx::fixture("Fmt18"), {"-df"}, 0, copied, canonical, a},
        {"Extensible40", fx::fixture("Extensible40"), {"-sw"}, 0, copied, canonicalWav(swapped(a)), swapped(a)},
        // Other formats are processed as they are: mono in the same 44-byte
        // form, 24-bit in the extensible one that says its valid bits.
        {"Mono", fx::fixture("Mono"), {"-df"}, 0, copied, fx::fixture("Mono"), {}},
        {"Bits24", fx::fixture("Bits24"), {"-df"}, 0, copied, test::formatWav({0xFFFE, 2, 44100, 24, 24, 0x3, 1}, a), {}},
        {"Adpcm", WavBytes().riff().fmt(2, 44100, 4, 16, 2).data(a).bytes(), {"-df"}, 6,
         "Unsupported wav format (tag 0x0002, subformat none, channels 2, bits 4)!\n", {}, {}},
    };
    // No data chunk: the audio is taken from offset 36, warned on both reads
    // of the header.
    const Bytes noData = fx::fixture("NoData");
    cases.push_back({"NoData", noData, {"-df"}, 0, headerWarning + headerWarning + onePartPass(noData.size() - 36) + "\n",
                     canonical, a});
    // A big-endian file is no file the tool reads: refused, nothing written.
    cases.push_back({"NoRiff", fx::fixture("NoRiff"), {"-df"}, 6, "Not a WAV file (big-endian RIFX)!\n", {}, {}});
    return cases;
}

void PrintTo(const FileCase& c, std::ostream* out) { *out << c.name; }

class HostileFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(HostileFile, ExitMessageAndOutput) {
    const FileCase& c = GetParam();
    if (c.readBackAudio && !sndfileAvailable()) GTEST_SKIP() << noSndfile;
    ScratchDir dir;
    const std::string in = dir.path("in.wav");
    const std::string out = dir.path("out.wav");
    writeFile(in, c.input);
    writeFile(out, untouched);
    std::vector<std::string> args = {in, out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ToolRun run = runTool(args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.stderrText, c.stderrText);
    EXPECT_EQ(readFile(in), c.input);
    EXPECT_EQ(readFile(out), c.output.value_or(untouched));
    if (c.readBackAudio) expectReadBack(out, *c.readBackAudio);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileFile, ::testing::ValuesIn(fileCases()),
                         [](const auto& paramInfo) { return paramInfo.param.name; });

TEST(HostileInput, NoRegularFileIsOpened) {
    ScratchDir dir;
    const std::string fifo = dir.path("fifo.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string out = dir.path("out.wav");
    // A FIFO must not make the tool wait for a writer.
    const std::vector<std::pair<std::string, std::string>> inputs = {{dir.dir(), "not a regular file"},
                                                                     {dir.path("missing.wav"), std::strerror(ENOENT)},
                                                                     {fifo, "not a regular file"},
                                                                     {"/dev/zero", "not a regular file"}};
    for (const auto& [input, reason] : inputs) {
        SCOPED_TRACE(input);
        writeFile(out, untouched);
        const ToolRun run = runTool({input, out, "-df"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.stderrText, "Can't open input file (" + input + ")!\nReason: " + reason + "\n");
        EXPECT_EQ(readFile(out), untouched);
    }
}

TEST(HostileOutput, TheInputItselfIsRefusedBeforeAnythingIsTruncated) {
    ScratchDir dir;
    const Bytes input = fx::fixture("Canonical");
    const std::string in = dir.path("in.wav");
    writeFile(in, input);
    ASSERT_EQ(link(in.c_str(), dir.path("hard.wav").c_str()), 0);
    ASSERT_EQ(symlink(in.c_str(), dir.path("soft.wav").c_str()), 0);
    for (const std::string& out : {in, dir.path("hard.wav"), dir.path("soft.wav"), dir.path("./in.wav")}) {
        SCOPED_TRACE(out);
        const ToolRun run = runTool({in, out, "-sw"});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.stderrText, "\nCan't open output file for writing (" + out + ")!\nOutput file is the input file!\n");
        EXPECT_EQ(readFile(in), input);
    }
}

TEST(HostileOutput, PathsThatCannotBeWritten) {
    ScratchDir dir;
    const Bytes input = fx::fixture("Canonical");
    const std::string in = dir.path("in.wav");
    writeFile(in, input);
    // Under a regular file (fails even for root), and a directory.
    const std::vector<std::pair<std::string, std::string>> outputs = {{in + "/out.wav", std::strerror(ENOTDIR)},
                                                                      {dir.dir(), "not a regular file"}};
    for (const auto& [out, reason] : outputs) {
        SCOPED_TRACE(out);
        const ToolRun run = runTool({in, out, "-df"});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.stderrText, "\nCan't open output file for writing (" + out + ")!\nReason: " + reason + "\n");
        EXPECT_EQ(readFile(in), input);
    }
}

TEST(IoFault, FullDeviceEndsWithItsReasonAndRestoresTheTerminal) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no writable /dev/full on this machine";
    const Bytes input = fx::fixture("Canonical");
    const ScratchRun files(input);
    RunOptions options;
    options.stdinKind = StdinKind::Terminal;
    const ToolRun run = runTool({files.in, "/dev/full", "-df"}, options);
    EXPECT_EQ(run.exitCode, 5);
    // The provisional header already fails, so no part is read.
    EXPECT_EQ(run.stderrText, "\nCan't write output file (/dev/full): No space left on device\n");
    EXPECT_TRUE(run.terminalRestored);
    EXPECT_EQ(readFile(files.in), input);
}

// An output that can never take a WAV file (its header is rewritten at the
// end) is refused before any pass and without waiting for a reader: a FIFO
// with or without a reader, a pipe named through /dev/stdout or /proc, a
// socket and a directory. The analysis never starts, so no status line.
TEST(HostileOutput, FifoPipeSocketOrDirectoryIsRefusedAtOnce) {
    ScratchDir dir;
    const Bytes input = fx::fixture("Canonical");
    const std::string in = dir.path("in.wav");
    writeFile(in, input);
    const std::string fifo = dir.path("fifo.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string socketPath = dir.path("socket.wav");
    const int server = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // The tool's standard output is a pipe of the test.
    const std::vector<std::string> outputs = {fifo, "/dev/stdout", "/proc/self/fd/1", socketPath, dir.dir()};
    for (const bool withReader : {false, true}) {
        // A reader would let a blocking open through; it must not matter.
        const int reader = withReader ? open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        ASSERT_EQ(reader >= 0, withReader);
        for (const std::string& out : outputs) {
            for (const char* step : {"-df", "-nr", "-sw"}) {
                SCOPED_TRACE(out + " " + step + (withReader ? " with a reader" : ""));
                RunOptions options;
                options.timeoutSeconds = 10;
                const ToolRun run = runTool({in, out, step}, options);
                EXPECT_FALSE(run.timedOut);
                EXPECT_EQ(run.exitCode, 2);
                EXPECT_EQ(run.stderrText,
                          "\nCan't open output file for writing (" + out + ")!\nReason: not a regular file\n");
                EXPECT_EQ(run.stdoutText, "");
            }
        }
        if (reader >= 0) close(reader);
    }
    close(server);
    EXPECT_EQ(readFile(in), input);
}

// A 14-byte format chunk makes the walk fail, and the data tag behind it
// starts before offset 36, where the byte search begins: the fallback takes
// the audio from offset 36 with the header warning. The fixed layout's
// "bits" field there holds the "da" of that tag, and no such figure is
// shown as a declared format.
TEST(HostileFile, FallbackShowsNoFormatFigures) {
    const Bytes file = WavBytes()
                           .riff()
                           .chunkWith("fmt ", {1, 0, 1, 0, 0x44, 0xAC, 0, 0, 0x88, 0x58, 1, 0, 2, 0})
                           .data(fx::audio())
                           .bytes();
    const ScratchRun files(file);
    const ToolRun run = files.run({"-df"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.stderrText.find("Not a 16 bit stereo PCM format"), std::string::npos) << run.stderrText;
    EXPECT_TRUE(run.stderrText.starts_with("Warning! Incorrect wav header, infile/outfile may be corrupt!\n"))
        << run.stderrText;
    const Bytes out = files.output();
    ASSERT_EQ(out.size(), 44 + ((file.size() - 36) & ~std::size_t{3}));
    EXPECT_TRUE(std::equal(out.begin() + 44, out.end(), file.begin() + 36));
}

// A run that writes nothing does not look at the output at all.
TEST(HostileOutput, AnalysisAloneIgnoresTheOutput) {
    const ScratchRun files(fx::fixture("Canonical"));
    const std::string fifo = files.path("fifo.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    RunOptions options;
    options.timeoutSeconds = 10;
    const ToolRun run = runTool({files.in, fifo, "-na"}, options);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.stderrText.find("\rAnalize ... "), std::string::npos);
    EXPECT_TRUE(run.stderrText.ends_with("\nNothing to do. Exiting.")) << run.stderrText;
}

// Character devices stay outputs: /dev/null takes the whole copy.
TEST(HostileOutput, DevNullTakesTheCopy) {
    const ScratchRun files(fx::fixture("Canonical"));
    const ToolRun run = runTool({files.in, "/dev/null", "-sw"});
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
}

// A fault or a signal leaves a renamed output's old content (SafeOutput);
// an output written in place has lost it at the open, so these write to a
// hard-linked file, which keeps its name and ends as a readable WAV of what
// was written, as the message says.
void linkOutput(const ScratchDir& dir, const std::string& out) {
    writeFile(out, Bytes{'o', 'l', 'd'});
    ASSERT_EQ(link(out.c_str(), dir.path("other.wav").c_str()), 0);
}

std::string inPlaceMessage(const std::string& out, std::size_t outputBytes) {
    return "The output file (" + out + ") was written in place: its old content is gone, it holds the " +
           std::to_string((outputBytes - 44) / 4) + " frames written!\n";
}

// A file size limit stands in for a disk that fills up during the pass:
// writes past it store what fits, then fail with EFBIG.
TEST(IoFault, DiskFullInAPartLeavesAReadableWavOfTheWholeFramesWritten) {
    if (std::system("command -v prlimit >/dev/null 2>&1") != 0) GTEST_SKIP() << "prlimit not installed";
    if (!sndfileAvailable()) GTEST_SKIP() << noSndfile;
    ScratchDir dir;
    const Bytes& a = fx::audio();  // 1200 bytes: three parts of 400
    const Bytes input = canonicalWav(a);
    const std::string in = dir.path("in.wav");
    const std::string out = dir.path("out.wav");
    writeFile(in, input);
    linkOutput(dir, out);
    RunOptions options;
    options.stdinKind = StdinKind::Terminal;
    // Header and part 1, then 150 bytes of part 2: 37 frames and half of one.
    options.prefix = {"sh", "-c", "trap '' XFSZ; exec prlimit --fsize=594 \"$@\"", "sh"};
    const ToolRun run = runTool({in, out, "-df", "-bs", "400"}, options);
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_TRUE(run.terminalRestored);
    EXPECT_EQ(run.stderrText,
              "\rRead    ... part  1/3 (    0/1 kbytes) \rProcess \rWrite   ..."
              "\rRead    ... part  2/3 (    0/1 kbytes) \rProcess \rWrite   ...\n"
              "Can't write output file (" + out + "): File too large\n" + inPlaceMessage(out, 44 + 548));
    const Bytes output = readFile(out);
    EXPECT_EQ(output, canonicalWav(slice(a, 0, 548)));
    EXPECT_EQ(readFile(in), input);
    expectReadBack(out, slice(a, 0, 548));
}

// Many one-frame parts, so the tool is still reading when the test acts.
Bytes longInput() { return canonicalWav(toneFrames(20000, 12000, 3)); }

TEST(IoFault, InputThatShrinksMidPassEndsWithAReadableWavOfThePartsBefore) {
    if (!sndfileAvailable()) GTEST_SKIP() << noSndfile;
    ScratchDir dir;
    const Bytes input = longInput();
    const std::string in = dir.path("in.wav");
    const std::string out = dir.path("out.wav");
    writeFile(in, input);
    linkOutput(dir, out);
    RunOptions options;
    options.stdinKind = StdinKind::Terminal;
    options.trigger = "part  2/20000";
    options.whileHeld = [&] { ASSERT_EQ(truncate(in.c_str(), 44 + 8), 0); };
    const ToolRun run = runTool({in, out, "-df", "-bs", "4"}, options);
    ASSERT_TRUE(run.triggerSeen);
    EXPECT_EQ(run.exitCode, 5);
    const Bytes output = readFile(out);
    const std::string tail =
        "\nCan't read input file (" + in + "): unexpected end of file\n" + inPlaceMessage(out, output.size());
    EXPECT_TRUE(run.stderrText.ends_with(tail)) << run.stderrText.substr(run.stderrText.size() - 300);
    EXPECT_TRUE(run.terminalRestored);
    expectSelfConsistent(output);
    ASSERT_LT(output.size(), input.size());
    const Bytes written = slice(output, 44, output.size());
    EXPECT_EQ(written, slice(input, 44, output.size()));
    expectReadBack(out, written);
}

TEST(IoFault, InputThatShrinksDuringTheAnalysisWritesNothing) {
    ScratchDir dir;
    const Bytes input = longInput();
    const std::string in = dir.path("in.wav");
    const std::string out = dir.path("out.wav");
    writeFile(in, input);
    writeFile(out, untouched);
    RunOptions options;
    options.trigger = "Analize ... part  2/20000";
    options.whileHeld = [&] { ASSERT_EQ(truncate(in.c_str(), 44 + 8), 0); };
    const ToolRun run = runTool({in, out, "-nr", "-bs", "4"}, options);
    ASSERT_TRUE(run.triggerSeen);
    EXPECT_EQ(run.exitCode, 5);
    const std::string tail = "\nCan't read input file (" + in + "): unexpected end of file\n";
    ASSERT_GE(run.stderrText.size(), tail.size());
    EXPECT_EQ(run.stderrText.substr(run.stderrText.size() - tail.size()), tail);
    EXPECT_EQ(readFile(out), untouched);
}

TEST(IoFault, SignalMidPassLeavesAHeaderCountingOnlyWhatWasWritten) {
    if (!sndfileAvailable()) GTEST_SKIP() << noSndfile;
    ScratchDir dir;
    const Bytes input = longInput();
    const std::string in = dir.path("in.wav");
    const std::string out = dir.path("out.wav");
    writeFile(in, input);
    linkOutput(dir, out);
    RunOptions options;
    options.stdinKind = StdinKind::Terminal;
    options.trigger = "part  2/20000";
    options.signalOnTrigger = SIGTERM;
    const ToolRun run = runTool({in, out, "-sw", "-bs", "4"}, options);
    ASSERT_TRUE(run.triggerSeen);
    EXPECT_EQ(run.exitCode, 128 + SIGTERM);
    EXPECT_TRUE(run.terminalRestored);
    const Bytes output = readFile(out);
    EXPECT_TRUE(run.stderrText.ends_with("\rTerminated \n" + inPlaceMessage(out, output.size())));
    expectSelfConsistent(output);
    ASSERT_LT(output.size(), input.size());
    const Bytes written = slice(output, 44, output.size());
    EXPECT_EQ(written, swapped(slice(input, 44, output.size())));
    EXPECT_EQ(readFile(in), input);
    expectReadBack(out, written);
}

// Runs the tool as a user without privileges: nobody through setpriv when
// the tests run as root (the tool copied where nobody can reach it), the
// user itself otherwise.
std::optional<RunOptions> unprivileged(const ScratchDir& dir, std::string& why) {
    chmod(dir.dir().c_str(), 0755);
    if (geteuid() != 0) return RunOptions{};
    RunOptions options;
    options.tool = dir.path("tambrelo");
    std::error_code error;
    std::filesystem::copy_file(toolPath(), options.tool, error);
    if (error) {
        why = "cannot copy the tool: " + error.message();
        return std::nullopt;
    }
    chmod(options.tool.c_str(), 0755);
    options.prefix = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    const ToolRun probe = runTool({}, options);  // the usage screen
    if (probe.exitCode != 0) {
        why = "cannot run the tool as nobody through setpriv: " + probe.stderrText;
        return std::nullopt;
    }
    return options;
}

TEST(Unprivileged, UnreadableInputAndReadOnlyOutputDirectory) {
    if (!sndfileAvailable()) GTEST_SKIP() << noSndfile;
    ScratchDir dir;
    std::string why;
    const std::optional<RunOptions> options = unprivileged(dir, why);
    if (!options) GTEST_SKIP() << why;
    const Bytes input = fx::fixture("Canonical");
    const std::string in = dir.path("in.wav");
    writeFile(in, input);
    chmod(in.c_str(), 0644);

    const std::string locked = dir.path("locked.wav");
    writeFile(locked, input);
    chmod(locked.c_str(), 0000);
    const std::string writable = dir.path("open");
    ASSERT_EQ(mkdir(writable.c_str(), 0777), 0);
    chmod(writable.c_str(), 0777);
    const ToolRun unreadable = runTool({locked, writable + "/out.wav", "-df"}, *options);
    EXPECT_EQ(unreadable.exitCode, 1);
    EXPECT_EQ(unreadable.stderrText, "Can't open input file (" + locked + ")!\nReason: " + std::strerror(EACCES) + "\n");
    EXPECT_FALSE(fileExists(writable + "/out.wav"));

    const std::string readOnly = dir.path("readonly");
    ASSERT_EQ(mkdir(readOnly.c_str(), 0555), 0);
    const ToolRun refused = runTool({in, readOnly + "/out.wav", "-df"}, *options);
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.stderrText, "\nCan't open output file for writing (" + readOnly + "/out.wav)!\nReason: " +
                                      std::strerror(EACCES) + "\n");
    EXPECT_FALSE(fileExists(readOnly + "/out.wav"));
    EXPECT_EQ(readFile(in), input);

    // The same user can write where it may: the setup itself is sound.
    const ToolRun allowed = runTool({in, writable + "/out.wav", "-df"}, *options);
    EXPECT_EQ(allowed.exitCode, 0) << allowed.stderrText;
    EXPECT_EQ(readFile(writable + "/out.wav"), input);
    expectReadBack(writable + "/out.wav", fx::audio());
    chmod(locked.c_str(), 0600);
}

}  // namespace
}  // namespace tambrelo::test
