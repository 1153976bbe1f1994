/*
 * Runs the tool on WAV files written to scratch folders and checks what a plain copy, a channel
 * swap or an early stop leaves behind: exit code, standard error and output bytes. A test builds
 * its input in memory, writes it, runs the tool, then compares the result with an expectation put
 * together here from the header, status line and frame helpers. Standard error is mostly compared
 * whole, so the order of warnings, the carriage returns and the final newline all count. The
 * message constants are shared by several tests, and each test makes its own scratch folder, so
 * none depends on another having run.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "support/RunTool.h"
#include "support/SampleBytes.h"
#include "support/ScratchRun.h"
#include "support/WavBytes.h"

namespace tambrelo::test {
namespace {

// Expected where the RIFF header or the data tag cannot be read, and again where an output header
// is made from such an input.
constexpr const char* headerWarning = "Warning! Incorrect wav header, infile/outfile may be corrupt!\n";
// A partial frame at the end of 16-bit stereo audio, of any size, is said
// in the first version's two lines, which scripts match.
constexpr const char* partialWarning =
    "The input file is not a 16 bit stereo wave!\nOutfile will be truncated!\n";
// Starts with a newline and ends without one; the early stop rows compare the whole text, so both
// matter.
constexpr const char* nothingToDo = "\nNothing to do. Exiting.";
// Follows the header warning when the input's RIFF tag is unusable, because the format chunk
// behind it is then not used either.
constexpr const char* formatAssumed =
    "Warning! No usable format chunk: the audio is taken as 16-bit stereo PCM at 44100 Hz!\n";
// Stands in the output file before each early stop run; finding it again afterwards shows that the
// tool stopped before truncating the file.
constexpr const char* untouched = "an earlier file that must stay as it is";

// The search resumes behind the inserted text, so a replacement that contains the searched word is
// not expanded again. The searched word must not be empty, since an empty one is found at every
// position and the loop would not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The status line of a processing pass whose parts end at the given
// kbyte positions.
std::string passText(const std::vector<int>& positions, int totalKbytes) {
    std::string text;
    // The fixed characters take 31 bytes and four 32-bit ints at most 11 each, 75 in all, so the
    // line fits with its terminator.
    char line[96];
    for (std::size_t i = 0; i < positions.size(); ++i) {
        // The part number is padded to two places and the position to five: part 1 of 3 ending at
        // 4 of 9 kbytes gives "part  1/3 (    4/9 kbytes) ".
        std::snprintf(line, sizeof line, "\rRead    ... part %2d/%d (%5d/%d kbytes) ", static_cast<int>(i + 1),
                      static_cast<int>(positions.size()), positions[i], totalKbytes);
        text += line;
        // No newline here: the parts overwrite one another on a terminal, and the tool ends the
        // line once after the last part, so callers append it themselves.
        text += "\rProcess \rWrite   ...";
    }
    return text;
}

// The input header's first 36 bytes with the two sizes for n audio bytes.
Bytes outputHeader(const Bytes& input, std::uint32_t n) {
    // These 36 bytes are the 12 of the RIFF header and the 24 of a plain format chunk, so the
    // input must begin with exactly that layout. The format is carried over as the input has it.
    Bytes header(input.begin(), input.begin() + 36);
    WavBytes sizes;
    // The RIFF size counts everything behind its own 8 bytes: 44 header bytes less 8, plus the
    // audio. For 4000 audio bytes it is 4036.
    sizes.u32(n + 36);
    const Bytes riffSize = sizes.bytes();
    std::copy(riffSize.begin(), riffSize.end(), header.begin() + 4);
    // The data chunk is written directly behind the format chunk whatever followed there in the
    // input, which makes a 44-byte header.
    const Bytes tail = WavBytes().raw("data").u32(n).bytes();
    header.insert(header.end(), tail.begin(), tail.end());
    return header;
}

// Distinct left and right, full-scale ends included.
std::vector<Frame> testFrames(std::size_t count) {
    std::vector<Frame> frames = toneFrames(count, 30000, 7);
    // The count must be at least 1. The two end frames hold opposite extremes, so a missed swap or
    // a lost frame at either end of the audio shows, as does an overflow at -32768.
    frames.front() = {-32768, 32767};
    frames.back() = {32767, -32768};
    return frames;
}

// With no word or a single one the tool prints its usage and exits with 0. A lone name is not
// opened, so a missing file, an existing one and an option all give the same text.
TEST(UsageScreen, ShownWithFewerThanTwoFileNames) {
    // The version is a string literal from the build, joined to its neighbours, so a new version
    // needs no change here, while any rewording of an option line does.
    const std::string usage =
        "tambrelo " TAMBRELO_PROJECT_VERSION ": normalize, trim and swap PCM and float WAV files\n"
        "Usage:TAMBRELO infile.wav outfile.wav options\n"
        "      TAMBRELO -chk file.wav ...  (check the headers only, write nothing)\n"
        "      TAMBRELO -bat OUTDIR [-j N] [-inp] [-alb] [-q] [-0] [options] -- FILE|FOLDER|- ...\n"
        "                (every file with the options, N at once, one summary)\n"
        "      TAMBRELO -alb-from REPORT... [-nr|-nri] [-ncl NUM] [-nsl NUM] [-npk NUM] [-nmg NUM]\n"
        "                (the album gain of -na reports, as -ndb N)\n"
        "Options:\n"
        " -nr       normalize sound (with floating point precision -> better quality)\n"
        " -nri      normalize sound with integer precision (faster, but not recommended)\n"
        " -na       analize sound (get peak level only) \n"
        " -ncl NUM  maximum clips in 1 part (12 secs) (def. 0, use:1-200)\n"
        " -ndb NUM  normailze with NUM/10 dB (NUM=65 -> 6.5 dB)\n"
        " -nsl NUM  sign limit for normalize (def. 30000, use: 28000-32767)\n"
        " -npk NUM  peak target of -nr/-nri in NUM/10 dBFS (NUM=-10 -> -1.0 dBFS) (def. 0)\n"
        " -nmg NUM  largest gain -nr/-nri may choose, NUM/10 dB (def. no cap)\n"
        " -ctl NUM  cut (trim) files with NUM sound limit (def. 0=no cut)(use:1-200)\n"
        " -ctk MS   keep MS milliseconds of the cut silence at each end (def. 0)\n"
        " -sw       swap channels (reverse stereo) (L->R, R->L)\n"
        " -df       duplicate file (without modifying)\n"
        " -bs BYTES buffer size in bytes (def. 2096640)\n"
        " -km       keep metadata (bext, LIST, cue, iXML, ...: every other chunk)\n"
        " -rep FILE write a JSON report of the run to FILE (- = standard output)\n"
        " -pic FILE write an SVG picture of the run to FILE (- = standard output)\n"
        " -q        quiet: no status line; one key=value summary line after the run\n"
        " -lu       measure loudness (EBU R 128: LUFS, LU range, true peak dBTP)\n"
        " -nlu NUM  normalize to a loudness of NUM/10 LUFS (NUM=-230 -> -23.0 LUFS)\n"
        " -ntp NUM  true-peak ceiling of -nlu, NUM/10 dBTP (def. -10)\n";
    const Bytes existing = canonicalWav(testFrames(10));
    const ScratchRun files(existing);
    const std::vector<std::vector<std::string>> commandLines = {
        {}, {files.path("missing.wav")}, {files.in}, {"-df"}};
    for (const auto& args : commandLines) {
        SCOPED_TRACE(args.empty() ? "no words" : args.front());
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.stderrText, usage);
        EXPECT_EQ(run.stdoutText, "");
    }
    // No file touched or created.
    EXPECT_EQ(readFile(files.in), existing);
    // Counts the entries of the scratch folder. The one allowed is the input itself; an output
    // created by any of the runs would make it two.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(files.dir.dir()), std::filesystem::directory_iterator{}), 1);
}

// One row of the early stop table. Paths are placeholders because the scratch folder is known only
// when the row runs, and they are expanded in the words and in the message alike.
struct EarlyStopCase {
    std::string name;
    std::function<bool(const std::string& in)> prepare;  // writes the input; false when that fails
    std::vector<std::string> args;                       // "{in}", "{out}" and "{dir}" stand for paths
    std::string message;                                 // the whole standard error
    // In the table 1 stands for an input that cannot be opened or nothing to do, 2 for the output,
    // 3 for the buffer, 4 for a length and 6 for an unsupported format.
    int exitCode;
};

// The lambda keeps its own copy of the bytes, since rows pass temporaries that are gone by the
// time the row is prepared.
std::function<bool(const std::string&)> withBytes(const Bytes& bytes) {
    return [bytes](const std::string& in) {
        writeFile(in, bytes);
        return true;
    };
}

// A canonical header followed by a hole of dataLength bytes.
std::function<bool(const std::string&)> sparseWav(std::uint64_t dataLength, std::uint16_t channels = 2) {
    // The data size field stays 0 because the lengths used here may not fit its 32 bits; the tool
    // must take the length from the file. The file is extended to 44 header bytes plus the audio,
    // and a failure to do so is handed back to the caller.
    return [dataLength, channels](const std::string& in) {
        writeFile(in, WavBytes().riff().fmt(channels).dataWithSize({}, 0).bytes());
        return setFileLength(in, 44 + dataLength);
    };
}

// The repair of a data size of 0 whose audio runs to the end of the file.
std::string unfinishedRepair(unsigned long long length) {
    // The length is the one after rounding to whole frames, not the file's: a hole of 4294967259
    // bytes in stereo is reported as 4294967256.
    return "Warning! Data chunk size 0 (an unfinished recording): the audio runs to the last whole frame of the file, " +
           std::to_string(length) + " bytes!\n";
}

// Pins the order of the checks as well as their messages: an unsupported format is reported before
// a short length, and a short length before a bad buffer size. A row that reaches a later stop
// must therefore pass the earlier ones.
TEST(EarlyStop, MessageExitCodeAndOutputUntouched) {
    // Ten whole stereo frames, enough to pass the length check, so that rows about buffers,
    // options and outputs reach their own stop. Nine bytes would still be too short.
    const Bytes forty = canonicalWav(Bytes(40, 1));
    // A 44-byte header without audio, cut short by two rows. At 42 bytes the data tag is whole and
    // the length is 42 - 44 = -2; at 20 bytes the tag is missing, the audio is taken from offset
    // 36 and the length is 20 - 36 = -16.
    const Bytes canonicalHeader = WavBytes().riff().fmt().data({}).bytes();
    // The too-long rows combine 17179869180 bytes with a 4-byte buffer, which makes 4294967295
    // parts. With the default buffer the same length would give far fewer, so the buffer size
    // belongs to the case.
    const std::vector<EarlyStopCase> cases = {
        {"MissingInput", [](const std::string&) { return true; }, {"{in}", "{out}", "-df"},
         "Can't open input file ({in})!\nReason: No such file or directory\n", 1},
        {"OptionAsInputName", [](const std::string&) { return true; }, {"-df", "{out}", "-df"},
         "Can't open input file (-df)!\nReason: No such file or directory\n", 1},
        {"NineDataBytes", withBytes(canonicalWav(Bytes(9, 1))), {"{in}", "{out}", "-df"},
         "Input file too short! (9 bytes)\n", 4},
        {"TooShortIsTestedBeforeTheBuffer", withBytes(canonicalWav(Bytes(9, 1))), {"{in}", "{out}", "-df", "-bs", "0"},
         "Input file too short! (9 bytes)\n", 4},
        {"ShorterThanItsHeader", withBytes(Bytes(canonicalHeader.begin(), canonicalHeader.begin() + 20)),
         {"{in}", "{out}", "-df"}, std::string(headerWarning) + "Input file too short! (-16 bytes)\n", 4},
        {"EndsInDataSizeField", withBytes(Bytes(canonicalHeader.begin(), canonicalHeader.begin() + 42)),
         {"{in}", "{out}", "-df"}, "Input file too short! (-2 bytes)\n", 4},
        {"EmptyFile", withBytes({}), {"{in}", "{out}", "-df"},
         std::string(headerWarning) + "Input file too short! (-36 bytes)\n", 4},
        // Audio past 4 GiB goes out as RF64; only a part count past 32 bits
        // is too long.
        {"TooManyParts", sparseWav(17179869180ULL), {"{in}", "{out}", "-df", "-bs", "4"},
         unfinishedRepair(17179869180ULL) + "Input file too long! (17179869180 bytes)\n", 4},
        // The header is read first: a format it declares but the tool does
        // not handle is refused before the length stops.
        {"MonoTooShort", withBytes(WavBytes().riff().fmt(1).data(Bytes(8, 1)).bytes()), {"{in}", "{out}", "-df"},
         "Input file too short! (8 bytes)\n", 4},
        {"MonoTooManyParts", sparseWav(17179869180ULL, 1), {"{in}", "{out}", "-df", "-bs", "4"},
         unfinishedRepair(17179869180ULL) + "Input file too long! (17179869180 bytes)\n", 4},
        {"UnsupportedTooShort", withBytes(WavBytes().riff().fmt(2, 44100, 16, 16, 2).data(Bytes(8, 1)).bytes()),
         {"{in}", "{out}", "-df"}, "Unsupported wav format (tag 0x0002, subformat none, channels 2, bits 16)!\n", 6},
        // The audio of an unfinished header ends at the last whole frame.
        {"LongestAcceptedHasNothingToDo", sparseWav(4294967259ULL), {"{in}", "{out}"},
         unfinishedRepair(4294967256ULL) + nothingToDo, 1},
        {"BufferSizeZero", withBytes(forty), {"{in}", "{out}", "-df", "-bs", "0"}, "Can't alloc buffer (0 bytes)!\n",
         3},
        {"BufferSizeRoundsToZero", withBytes(forty), {"{in}", "{out}", "-df", "-bs", "3"},
         "Can't alloc buffer (3 bytes)!\n", 3},
        {"NoOption", withBytes(forty), {"{in}", "{out}"}, nothingToDo, 1},
        {"OnlyIgnoredWords", withBytes(forty), {"{in}", "{out}", "-SW", "df", "-ctl", "/5", "-ctl", "0"},
         std::string("Warning! Ignored word \"-SW\" (no such option).\nWarning! Ignored word \"df\" (not an option).\n"
                     "Warning! Ignored word \"/5\" (no such option).\n") +
             nothingToDo,
         1},
        {"NothingToDoAfterPlanWarning", withBytes(canonicalWav(Bytes(4003, 1))), {"{in}", "{out}", "-bs", "1024"},
         std::string(partialWarning) + nothingToDo, 1},
        {"NothingToDoWarnsOnce", withBytes(WavBytes().riff("riff").fmt().data(Bytes(40, 1)).bytes()),
         {"{in}", "{out}"}, std::string(headerWarning) + formatAssumed + nothingToDo, 1},
        {"OutputInMissingDirectory", withBytes(forty), {"{in}", "{dir}/no/such/dir/out.wav", "-df"},
         "\nCan't open output file for writing ({dir}/no/such/dir/out.wav)!\nReason: No such file or directory\n", 2},
        {"OutputIsADirectory", withBytes(forty), {"{in}", "{dir}", "-sw"},
         "\nCan't open output file for writing ({dir})!\nReason: not a regular file\n", 2},
    };
    for (const EarlyStopCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string in = dir.path("in.wav");
        const std::string out = dir.path("out.wav");
        // A failed preparation ends the whole test, not just this row, because the assertion
        // returns from the function.
        ASSERT_TRUE(c.prepare(in));
        // The pointer pair leaves out the terminating zero, so the file holds just the text that
        // is compared after the run.
        writeFile(out, Bytes(untouched, untouched + std::string(untouched).size()));
        // Used for the arguments and the expected message, so a path the tool echoes matches the
        // one it was given.
        auto expand = [&](const std::string& text) {
            return replaceAll(replaceAll(replaceAll(text, "{in}", in), "{out}", out), "{dir}", dir.dir());
        };
        std::vector<std::string> args;
        for (const std::string& word : c.args) args.push_back(expand(word));
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.stderrText, expand(c.message));
        EXPECT_EQ(run.stdoutText, "");
        // Two rows name another output, a missing folder and the scratch folder itself; for them
        // this shows that the neighbouring file was left alone.
        const Bytes after = readFile(out);
        EXPECT_EQ(std::string(after.begin(), after.end()), untouched);
    }
}

struct CopyCase {
    std::string name;
    std::vector<std::string> options;
    // Whether the expected audio has left and right exchanged. The order of -df and -sw makes no
    // difference: a swap wins over a plain copy.
    bool swaps;
};

// The 1000 frames make 4000 audio bytes. A 1024-byte buffer splits them into three full parts and
// one of 928 bytes, and a 4-byte buffer into one part per frame; the output must be the same as
// from a single part.
TEST(CopySwap, OutputBytesAndHeader) {
    const std::vector<Frame> frames = testFrames(1000);
    const CopyCase cases[] = {
        {"Duplicate", {"-df"}, false},
        {"Swap", {"-sw"}, true},
        {"SwapWithSlash", {"/sw"}, true},
        {"DuplicateAndSwap", {"-df", "-sw"}, true},
        {"SwapAndDuplicate", {"/sw", "-df"}, true},
        {"DuplicateInParts", {"-df", "-bs", "1024"}, false},
        {"SwapInFourByteParts", {"-sw", "-bs", "4"}, true},
        // A negative cut level makes every frame loud: a whole copy, not "nothing to do".
        {"NegativeCutLevel", {"-ctl", "-5"}, false},
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes input = canonicalWav(frames);
        const ScratchRun files(input);
        const ToolRun run = files.run(c.options);
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        EXPECT_EQ(run.stderrText.find("Warning"), std::string::npos);
        // The status line is redrawn with carriage returns, so a finished run has to close it with
        // a newline.
        EXPECT_TRUE(run.stderrText.ends_with('\n')) << run.stderrText;
        const Bytes output = files.output();
        EXPECT_EQ(output, concat(outputHeader(input, 4000), frameBytes(c.swaps ? swapped(frames) : frames)));
    }
}

// The first run splits 12000 bytes into parts of 4096, 4096 and 3808, the second uses the default
// buffer and one part. Getting the input back shows that the swap does not depend on where parts
// end.
TEST(CopySwap, SwapTwiceGivesTheInputBack) {
    const Bytes input = canonicalWav(testFrames(3000));
    const ScratchRun files(input);
    ASSERT_EQ(runTool({files.in, files.path("once.wav"), "-sw", "-bs", "4096"}).exitCode, 0);
    ASSERT_EQ(runTool({files.path("once.wav"), files.path("twice.wav"), "-sw"}).exitCode, 0);
    // Without this check a swap that did nothing would pass the next one.
    EXPECT_NE(readFile(files.path("once.wav")), input);
    EXPECT_EQ(readFile(files.path("twice.wav")), input);
}

// What the swap test reads of an output: the format chunk's tag and mask
// (0 where it has none) and the audio.
struct SwapView {
    std::uint16_t tag = 0;
    std::uint32_t mask = 0;
    std::vector<std::int64_t> samples;
};

// Walks the chunks from offset 12, behind the RIFF size and the WAVE tag, until fewer than 8 bytes
// are left for a chunk header. Chunks other than the format and the data are stepped over.
SwapView viewOf(const Bytes& file) {
    SwapView view;
    for (std::size_t at = 12; at + 8 <= file.size();) {
        const std::string id(file.begin() + static_cast<std::ptrdiff_t>(at),
                             file.begin() + static_cast<std::ptrdiff_t>(at + 4));
        const std::uint32_t size = le32At(file, at + 4);
        if (id == "fmt ") {
            view.tag = static_cast<std::uint16_t>(file[at + 8] | file[at + 9] << 8);
            // The mask lies 20 bytes into the body, behind the 16 plain format bytes, the
            // extension size and the valid bits. A chunk with another tag has no such field, so
            // the mask stays 0.
            if (view.tag == 0xFFFE) view.mask = le32At(file, at + 8 + 20);
        }
        if (id == "data") {
            const Bytes audio(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                              file.begin() + static_cast<std::ptrdiff_t>(at + 8 + size));
            view.samples = intValuesOf(audio, 16);
        }
        // Chunks start at even offsets, so an odd body is followed by a pad byte its size does not
        // count: a size of 5 moves on by 14.
        at += 8 + size + size % 2;
    }
    return view;
}

// The left/right pairs of a mask in channel order, each channel standing at
// its mask bit's rank: front, back, front-of-centre, side, top front, top
// back. A stereo file without a mask is a front pair; other files without
// one take the first positions.
std::vector<std::pair<unsigned, unsigned>> pairsOf(std::uint32_t mask, unsigned channels) {
    // Without a mask the lowest bits are taken, one per channel: three channels give 0x7, which
    // holds the front pair and a single centre.
    if (mask == 0) mask = channels == 2 ? 0x3 : (1U << channels) - 1U;
    static constexpr std::uint32_t speakerPairs[][2] = {{0x1, 0x2},   {0x10, 0x20},     {0x40, 0x80},
                                                        {0x200, 0x400}, {0x1000, 0x4000}, {0x8000, 0x20000}};
    std::vector<std::pair<unsigned, unsigned>> pairs;
    for (const auto& pair : speakerPairs) {
        // A position whose partner is absent is not exchanged, so mono and a lone centre stay
        // where they are.
        if ((mask & pair[0]) == 0 || (mask & pair[1]) == 0) continue;
        // The rank is the number of mask bits below the speaker's own. In 0x33 bit 0x10 has two
        // bits below it and 0x20 has three, so the back pair is channels 2 and 3, although its
        // bits are the fifth and sixth.
        const auto left = static_cast<unsigned>(std::popcount(mask & (pair[0] - 1)));
        const auto right = static_cast<unsigned>(std::popcount(mask & (pair[1] - 1)));
        // A mask may name more speakers than the file has channels. The right bit is the higher of
        // each pair, so testing its rank covers the left one too.
        if (right < channels) pairs.emplace_back(left, right);
    }
    return pairs;
}

// A file without a mask is read in the order of the default mask its output
// gets (1: 0x4, 2: 0x3, 4: 0x33, 6: 0x3F, 8: 0x63F), so one swap exchanges
// every pair that the output's header then names, and a second gives the
// input back; other counts keep the first positions and get no mask.
TEST(CopySwap, SwapExchangesThePairsTheOutputNamesAndTwiceGivesTheInputBack) {
    struct Case {
        unsigned channels;
        std::uint32_t mask;  // 0: a plain format chunk without one
        // 0 where the output is expected to have a plain format chunk, since the mask is then read
        // back as 0.
        std::uint32_t outputMask;
    };
    // Four, six and eight channels without a mask get a default one in the output. The masks
    // 0x603, 0x60F and 0x2D033 have gaps, so their channel numbers differ from their bit numbers.
    std::vector<Case> cases = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0x33}, {5, 0, 0}, {6, 0, 0x3F},
                               {7, 0, 0}, {8, 0, 0x63F}, {4, 0xF, 0xF}, {4, 0x603, 0x603}, {6, 0x60F, 0x60F},
                               {8, 0xFF, 0xFF}, {8, 0x2D033, 0x2D033}};
    // 16-bit stereo with the front pair's mask goes out behind the plain
    // header, without one.
    for (unsigned channels = 1; channels <= 8; ++channels) {
        // One bit per channel from the lowest up: 0x7 for three channels, 0xFF for eight.
        const std::uint32_t first = (1U << channels) - 1U;
        cases.push_back({channels, first, channels == 2 ? 0 : first});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, mask " + std::to_string(c.mask));
        std::vector<std::int64_t> values;
        for (std::int64_t frame = 0; frame < 500; ++frame) {
            // Channels stay below 16, so no two samples of a case are equal and any misplaced one
            // shows. The values run from -4000 to 3991, within 16 bits.
            for (unsigned channel = 0; channel < c.channels; ++channel) values.push_back(frame * 16 + channel - 4000);
        }
        FmtBody fmt{c.mask != 0 ? std::uint16_t{0xFFFE} : std::uint16_t{1}, static_cast<std::uint16_t>(c.channels),
                    48000, 16};
        fmt.mask = c.mask;
        const ScratchRun files(formatWav(fmt, intSamples(values, 16)));
        const std::string once = files.path("once.wav");
        const std::string twice = files.path("twice.wav");
        // With five, six or seven channels the audio is longer than 4096 bytes, and 4096 is no
        // multiple of the 10, 12 or 14-byte frame. The pairs must still be right across the part
        // boundary.
        ASSERT_EQ(runTool({files.in, once, "-sw", "-bs", "4096"}).exitCode, 0);
        ASSERT_EQ(runTool({once, twice, "-sw"}).exitCode, 0);
        const SwapView swappedOnce = viewOf(readFile(once));
        EXPECT_EQ(swappedOnce.mask, c.outputMask);
        std::vector<std::int64_t> expected = values;
        for (std::size_t at = 0; at < expected.size(); at += c.channels) {
            // The pairs come from the mask in the output, not the input's, so the audio is held to
            // what the new header says. Six channels without a mask come out as 0x3F and exchange
            // channels 0 and 1, and 4 and 5.
            for (const auto& [left, right] : pairsOf(swappedOnce.mask, c.channels)) {
                std::swap(expected[at + left], expected[at + right]);
            }
        }
        EXPECT_EQ(swappedOnce.samples, expected);
        // Compares the audio alone: the second output may carry a default mask that the first
        // input did not have.
        EXPECT_EQ(viewOf(readFile(twice)).samples, values);
    }
}

// The LIST chunk sits between the format and the data. The expected header takes 36 bytes of the
// input, which end before that chunk, and the data follows at once, so 300 frames give a 44-byte
// header and 1200 bytes.
TEST(CopySwap, OtherChunksAreDropped) {
    const std::vector<Frame> frames = testFrames(300);
    const Bytes input = WavBytes()
                            .riff()
                            .fmt(2, 48000, 16)
                            .chunkWith("LIST", {'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 2, 0, 0, 0, 'x', 0})
                            .data(frameBytes(frames))
                            .bytes();
    const ScratchRun files(input);
    const ToolRun run = files.run({"-sw"});
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    EXPECT_EQ(files.output(), concat(outputHeader(input, 1200), frameBytes(swapped(frames))));
}

TEST(StatusLine, WholeTextOfMultiPartRuns) {
    struct StatusCase {
        std::size_t dataBytes;
        std::vector<std::string> options;
        std::string text;  // the whole standard error
    };
    // Positions are the end of each part in whole kbytes, rounded down: 10000 bytes in 4096-byte
    // parts end at 4096, 8192 and 10000, shown as 4, 8 and 9. The first row is spelled out so that
    // the helper behind the others is checked as well. With the default buffer of 2096640 bytes
    // the first part ends at 2047.5 kbytes, shown as 2047.
    const StatusCase cases[] = {
        {10000, {"-df", "-bs", "4096"},
         "\rRead    ... part  1/3 (    4/9 kbytes) \rProcess \rWrite   ..."
         "\rRead    ... part  2/3 (    8/9 kbytes) \rProcess \rWrite   ..."
         "\rRead    ... part  3/3 (    9/9 kbytes) \rProcess \rWrite   ...\n"},
        // A whole number of buffers: the last part is a full one.
        {8192, {"-sw", "-bs", "4096"}, passText({4, 8}, 8) + "\n"},
        {12288, {"-df", "-bs", "1024"}, passText({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 12) + "\n"},
        {4000, {"-df"}, passText({3}, 3) + "\n"},
        {2097152, {"-df"}, passText({2047, 2048}, 2048) + "\n"},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.dataBytes) + " bytes");
        Bytes audio(c.dataBytes);
        for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<std::uint8_t>(i);
        const ScratchRun files(canonicalWav(audio));
        const ToolRun run = files.run(c.options);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.stderrText, c.text);
        EXPECT_EQ(files.output().size(), 44 + c.dataBytes);
    }
}

TEST(HeaderWarning, PrintedTwiceWhenOutputIsWritten) {
    const std::vector<Frame> frames = testFrames(100);
    // The lower-case tag is enough to make the header unusable, although the format and data
    // chunks behind it are well formed.
    const Bytes input = WavBytes().riff("riff").fmt().data(frameBytes(frames)).bytes();
    const ScratchRun files(input);
    const ToolRun run = files.run({"-df"});
    EXPECT_EQ(run.exitCode, 0);
    // The first header warning comes from reading the input, the second from making the output's
    // header, just before the status line. The 408 bytes taken as audio are less than one kbyte,
    // so the position is 0.
    EXPECT_EQ(run.stderrText,
              std::string(headerWarning) + formatAssumed + headerWarning + passText({0}, 0) + "\n");
    // The audio is taken from offset 36, the data tag and size included;
    // the output says what it was taken as: 16-bit stereo PCM at 44100 Hz.
    const Bytes audio(input.begin() + 36, input.end());
    // The audio is 8 bytes of tag and size and 400 of samples, 102 whole frames, so nothing is cut
    // off.
    EXPECT_EQ(files.output(), canonicalWav(audio));
}

// A run that keeps the metadata reads the whole header once without a
// word; the warning still comes where the output's header is made.
TEST(HeaderWarning, PrintedOnceAtTheOutputWhenMetadataIsKept) {
    ScratchDir dir;
    const std::vector<Frame> frames = testFrames(100);
    const Bytes input = WavBytes().riff("riff").fmt().data(frameBytes(frames)).bytes();
    writeFile(dir.path("in.wav"), input);
    const ToolRun run = runTool({dir.path("in.wav"), dir.path("out.wav"), "-df", "-km"});
    EXPECT_EQ(run.exitCode, 0);
    // Only the warning from reading the input is gone; the assumed format is still reported, and
    // before the output's header is made.
    EXPECT_EQ(run.stderrText, std::string(formatAssumed) + headerWarning + passText({0}, 0) + "\n");
    EXPECT_EQ(readFile(dir.path("out.wav")), canonicalWav(Bytes(input.begin() + 36, input.end())));
}

TEST(PlanWarning, OddBytesAreDropped) {
    struct OddCase {
        std::size_t dataBytes;
        std::string bufferSize;
        // The audio bytes rounded down to whole 4-byte frames: 4003 gives 4000, 3075 gives 3072.
        std::uint32_t written;
        std::vector<int> positions;
        int totalKbytes;
    };
    const OddCase cases[] = {
        {10, "2096640", 8, {0}, 0},          // the shortest data accepted
        {4003, "2096640", 4000, {3}, 3},     // one part, rounded down
        {2050, "1024", 2048, {1, 2}, 2},     // whole buffers and 2 bytes
        {3075, "1024", 3072, {1, 2, 3}, 3},  // whole buffers and 3 bytes
    };
    for (const OddCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.dataBytes) + " bytes");
        Bytes audio(c.dataBytes);
        // Neighbouring bytes differ, so audio shifted by a byte or cut at the wrong end would not
        // match.
        for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<std::uint8_t>(i * 3);
        const Bytes input = canonicalWav(audio);
        const ScratchRun files(input);
        const ToolRun run = files.run({"-df", "-bs", c.bufferSize});
        EXPECT_EQ(run.exitCode, 0);
        // The warning comes once, before the first part, however many parts follow. The leftover
        // bytes do not make a part of their own: 2050 bytes with a 1024-byte buffer are two parts,
        // not three.
        EXPECT_EQ(run.stderrText, std::string(partialWarning) + passText(c.positions, c.totalKbytes) + "\n");
        // The final header counts the bytes written, not the provisional length.
        EXPECT_EQ(files.output(),
                  concat(outputHeader(input, c.written), Bytes(audio.begin(), audio.begin() + c.written)));
    }
}

// Sizes of 10 and 11 bytes must act like 8, two whole stereo frames. Unrounded, a part would end
// inside a frame and the swap would mix samples of different frames.
TEST(BufferSize, RoundedDownToWholeFrames) {
    const std::vector<Frame> frames = testFrames(10);
    const Bytes input = canonicalWav(frames);
    const ScratchRun files(input);
    const ToolRun eight = runTool({files.in, files.path("eight.wav"), "-sw", "-bs", "8"});
    const ToolRun ten = runTool({files.in, files.path("ten.wav"), "-sw", "-bs", "10"});
    const ToolRun eleven = runTool({files.in, files.path("eleven.wav"), "-sw", "-bs", "11"});
    EXPECT_EQ(eight.exitCode, 0);
    // The 40 bytes of audio make five parts of 8, all below one kbyte, so each position is 0.
    EXPECT_EQ(eight.stderrText, passText({0, 0, 0, 0, 0}, 0) + "\n");
    for (const ToolRun* run : {&ten, &eleven}) {
        EXPECT_EQ(run->exitCode, 0);
        // The same status text means the same number of parts, which the output bytes alone would
        // not show.
        EXPECT_EQ(run->stderrText, eight.stderrText);
    }
    const Bytes expected = concat(outputHeader(input, 40), frameBytes(swapped(frames)));
    EXPECT_EQ(readFile(files.path("eight.wav")), expected);
    EXPECT_EQ(readFile(files.path("ten.wav")), expected);
    EXPECT_EQ(readFile(files.path("eleven.wav")), expected);
}

// A sparse input beyond 2 GiB: positions and counters must stay positive
// and right past 2^31 bytes. The output goes to /dev/null, so no disk is used.
TEST(LargeFile, StatusCountersBeyondTwoGiB) {
    ScratchDir dir;
    // The run passes no -bs, so this must equal the tool's default buffer size or the expected
    // positions are wrong.
    constexpr std::uint64_t bufferSize = 2096640;
    // 1280 full parts cover 2683699200 bytes and the last one holds the remaining 655360.
    constexpr std::uint64_t dataLength = 2684354560;  // 2.5 GiB: 1280 parts and a short last one
    const std::string in = dir.path("big.wav");
    writeFile(in, WavBytes().riff().fmt().dataWithSize({}, 0).bytes());
    ASSERT_TRUE(setFileLength(in, 44 + dataLength));
    const ToolRun run = runTool({in, "/dev/null", "-df"});
    EXPECT_EQ(run.exitCode, 0);
    // Neither the status line nor the warning about the data size of 0 contains a hyphen, so one
    // in the text can only be a minus sign.
    EXPECT_EQ(run.stderrText.find('-'), std::string::npos) << "a negative figure";

    // The runs of spaces are matched loosely because padding shrinks as numbers grow. Text that is
    // not a status line, such as the size warning, is skipped by the search.
    const std::regex readLine(R"(\rRead    \.\.\. part +(\d+)/(\d+) \( *(\d+)/(\d+) kbytes\) \rProcess \rWrite   \.\.\.)");
    const int totalKbytes = static_cast<int>(dataLength >> 10);
    int parts = 0;
    for (auto it = std::sregex_iterator(run.stderrText.begin(), run.stderrText.end(), readLine);
         it != std::sregex_iterator(); ++it) {
        ++parts;
        // The last part is capped at the end of the audio. Part 1025 is the first to end past
        // 2^31: 2149056000 bytes, shown as 2098687 kbytes.
        const std::uint64_t end = std::min<std::uint64_t>(static_cast<std::uint64_t>(parts) * bufferSize, dataLength);
        EXPECT_EQ(std::stoi((*it)[1]), parts);
        EXPECT_EQ(std::stoi((*it)[2]), 1281);
        EXPECT_EQ(std::stoll((*it)[3]), static_cast<long long>(end >> 10)) << "part " << parts;
        EXPECT_EQ(std::stoi((*it)[4]), totalKbytes);
    }
    // The loop checks only what it finds, so without this count a status line the pattern missed
    // would go unnoticed.
    EXPECT_EQ(parts, 1281);
    EXPECT_NE(run.stderrText.find("part 1281/1281 (2621440/2621440 kbytes) "), std::string::npos);
}

}  // namespace
}  // namespace tambrelo::test
