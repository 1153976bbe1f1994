// Unfinished recordings, damaged headers and the check mode, run through
// the built tool on files the tests make.

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/ReadBack.h"
#include "support/RunTool.h"
#include "support/ScratchRun.h"
#include "support/WavBytes.h"

namespace tambrelo::test {
namespace {

// 1000 frames of tone: 4000 bytes of audio.
const Bytes& audio() {
    // Built on the first call and then shared, so the tests that need other bytes copy it first
    // and change the copy.
    static const Bytes bytes = frameBytes(toneFrames(1000, 12000, 3));
    return bytes;
}

// Appended behind a finished 44-byte header and the 4000 bytes of audio, LIST starts at 4044 and
// cue at 4044 + 8 + 26 = 4078. The check mode's expected lines rely on these offsets, so a change
// of size here moves them.
Bytes listAndCue() { return WavBytes().chunk("LIST", 26, 'a').chunk("cue ", 28, 1).bytes(); }

// The data chunk's size field gets sizeField whatever the length of audioBytes, and after follows
// the audio as raw bytes. An empty after lets the file end with the audio.
Bytes unfinished(std::uint32_t sizeField, const Bytes& audioBytes, const Bytes& after) {
    return WavBytes().riff().fmt().dataWithSize(audioBytes, sizeField).raw(after).bytes();
}

// The low half goes first, as in a little-endian 64-bit field: 1 << 33 is written as the words 0
// and 2. The same builder comes back, so the call can stand inside a chain.
WavBytes& u64(WavBytes& bytes, std::uint64_t value) {
    return bytes.u32(static_cast<std::uint32_t>(value)).u32(static_cast<std::uint32_t>(value >> 32));
}

// An RF64 (or BW64) file: placeholders in the 32-bit sizes, the true ones
// in ds64 unless given.
Bytes rf64File(const Bytes& audioBytes, std::string_view tag = "RF64", std::int64_t riffSize = -1,
               std::int64_t dataSize = -1, std::uint64_t samples = 0) {
    // 80 bytes stand before the audio: 12 of RIFF header, 8 + 28 of ds64, 8 + 16 of fmt and 8 of
    // data header. With 4000 bytes of audio the length is 4080 and the true RIFF size 4072.
    const auto length = static_cast<std::uint64_t>(80 + audioBytes.size());
    WavBytes bytes;
    bytes.raw(tag).u32(0xFFFFFFFF).raw("WAVE").raw("ds64").u32(28);
    // Only a negative argument asks for the computed size, so a test can still write a wrong size
    // of 0.
    u64(bytes, riffSize < 0 ? length - 8 : static_cast<std::uint64_t>(riffSize));
    u64(bytes, dataSize < 0 ? audioBytes.size() : static_cast<std::uint64_t>(dataSize));
    // The sample count and an empty table complete the 28 bytes of ds64: three 64-bit fields and
    // one 32-bit field. The count is written as passed, so the default 0 says nothing about the
    // real number of frames.
    u64(bytes, samples).u32(0);
    return bytes.fmt().raw("data").u32(0xFFFFFFFF).raw(audioBytes).bytes();
}

// The first argument is taken by value, so the caller's bytes stay as they were.
Bytes join(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The search resumes one character after the last hit, so overlapping hits count too: "aa" is
// found twice in "aaa". The tests compare with 1 to catch a message that is missing as well as one
// that is said twice.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
}

// The names include "." and "..", which does no harm as two listings of the same folder are
// compared. A folder that cannot be opened gives an empty set.
std::set<std::string> filesIn(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* listing = opendir(dir.c_str())) {
        while (const dirent* entry = readdir(listing)) names.insert(entry->d_name);
        closedir(listing);
    }
    return names;
}

// Three size fields that cannot be believed must lead to the same audio, because the walk finds
// LIST and cue behind it. If those 70 bytes were taken for audio, the output would be longer than
// 4044 bytes.
TEST(UnfinishedRecording, ChunksAfterTheAudioAreNeitherAnalyzedNorWritten) {
    ScratchRun files;
    const std::string endsAtChain =
        "the audio ends where the chunks after it begin (LIST cue), 4000 bytes!\n";
    struct Case {
        std::uint32_t field;
        std::string found;
    };
    // The input is 4114 bytes long: 44 of header, 4000 of audio, 34 of LIST and 36 of cue. So
    // 900000 runs past its end, while 0 and 0xFFFFFFFF are reported as marks of an unfinished
    // recording.
    for (const Case& c : std::vector<Case>{{0, "Data chunk size 0 (an unfinished recording): "},
                                           {0xFFFFFFFF, "Data chunk size 4294967295 (an unfinished recording): "},
                                           {900000, "Data chunk size 900000 runs past the end of the file: "}}) {
        SCOPED_TRACE(c.field);
        files.writeInput(unfinished(c.field, audio(), listAndCue()));
        for (const char* step : {"-df", "-nr"}) {
            SCOPED_TRACE(step);
            const ToolRun run = files.run({step});
            EXPECT_EQ(run.exitCode, 0) << run.stderrText;
            EXPECT_EQ(count(run.stderrText, "Warning! " + c.found + endsAtChain), 1U) << run.stderrText;
            const Bytes out = files.output();
            // The length holds for both steps and shows that neither chunk was written. It also
            // ends the test before a wrong output is compared byte by byte.
            ASSERT_EQ(out.size(), 44U + audio().size());
            // The samples are compared for -df alone, which has to hand them on unchanged. For -nr
            // the test settles for the length.
            if (std::string(step) == "-df") {
                EXPECT_EQ(out, canonicalWav(audio()));
            }
        }
    }
}

// The 32-bit sizes of the input are placeholders, so the audio can end in the right place only if
// the ds64 data size is used. The LIST chunk behind it would show up in the output otherwise.
TEST(Rf64Input, ItsDs64SizesGiveTheAudio) {
    ScratchRun files;
    for (const std::string_view tag : {"RF64", "BW64"}) {
        SCOPED_TRACE(std::string(tag));
        // The sizes are worked out before LIST is appended, so the RIFF size in ds64 is 12 bytes
        // short of the final file. The run is expected to pass over that without a warning.
        Bytes file = rf64File(audio(), tag, -1, -1, 1000);
        file.insert(file.end(), {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'});  // not audio
        files.writeInput(file);
        const ToolRun run = files.run({"-df"});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.stderrText.find("Warning"), std::string::npos) << run.stderrText;
        // Audio that fits goes out behind the plain header.
        EXPECT_EQ(files.output(), canonicalWav(audio()));
    }
}

// 4003 bytes follow the data header. They hold 1000 whole frames of 4 bytes, and the 3 bytes left
// over are to be dropped, which gives the 4000 in the warning.
TEST(UnfinishedRecording, WithoutChunksAfterItTheAudioEndsAtTheLastWholeFrame) {
    Bytes ragged = audio();
    ragged.insert(ragged.end(), {1, 2, 3});
    const ScratchRun files(unfinished(0, ragged, {}));
    const ToolRun run = files.run({"-df"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(count(run.stderrText, "Warning! Data chunk size 0 (an unfinished recording): the audio runs to the "
                                    "last whole frame of the file, 4000 bytes!\n"),
              1U)
        << run.stderrText;
    // The input is 16-bit stereo, so the odd length must not make the run complain about the
    // format.
    EXPECT_EQ(count(run.stderrText, "not a 16 bit stereo wave"), 0U);
    EXPECT_EQ(files.output(), canonicalWav(audio()));
    // The checks above have already run and still count. Only the second opinion from libsndfile
    // is left out when it was not built in.
    if (!sndfileAvailable()) GTEST_SKIP() << "built without libsndfile";
    const ReadBack back = readBack(files.out);
    ASSERT_TRUE(back.accepted) << back.why;
    EXPECT_EQ(back.audio, audio());
}

// One input file of the check mode with the block it must print. The name also serves as file name
// and as trace in a failure message.
struct CheckCase {
    std::string name;
    Bytes file;
    // The order matters, since the whole block is compared as one string: chunks first, then
    // format and audio, then findings.
    std::vector<std::string> lines;  // after the file line
    // In this table a block without a finding goes with 0 and a block with one or more goes with
    // 7.
    int exitCode;
};

// A chunk line gives id, offset and the size as written in the file, even when that size is wrong.
// The audio line gives the start, the bytes and the whole frames, so 4003 bytes still count as
// 1000 frames.
std::vector<CheckCase> checkCases() {
    // The words match the warning of a normal run, but without its closing exclamation mark.
    const std::string chainFinding =
        "finding chunks-after-data Data chunk size 0 (an unfinished recording): the audio ends where the chunks "
        "after it begin (LIST cue), 4000 bytes";
    // The 4003 bytes serve two cases. Without a size to go by, the last 3 bytes are dropped
    // silently; with a data size of 4003 they are reported as a partial frame.
    Bytes ragged = audio();
    ragged.insert(ragged.end(), {1, 2, 3});
    // LIST takes 28 bytes, which puts id3 at 4044 + 28 = 4072. Its odd size of 5 calls for a pad
    // byte, and writing it with raw calls ends the file without one.
    const Bytes padless = WavBytes().chunk("LIST", 20).raw("id3 ").u32(5).raw("abcde").bytes();
    // In the RF64 cases the chunks sit at 12, 12 + 36 = 48 and 48 + 24 = 72, and the audio starts
    // at 80. In the last case the file is 4044 bytes long and the audio is taken from 36, so the
    // data header counts as audio: 4008 bytes, 1002 frames.
    return {
        {"Canonical",
         canonicalWav(audio()),
         {"chunk fmt 12 16", "chunk data 36 4000", "format pcm 16 2 44100", "audio 44 4000 1000"},
         0},
        {"ChunksAfterAFinishedDataChunk",
         WavBytes().riff().fmt().data(audio()).raw(listAndCue()).bytes(),
         {"chunk fmt 12 16", "chunk data 36 4000", "chunk LIST 4044 26", "chunk cue 4078 28",
          "format pcm 16 2 44100", "audio 44 4000 1000"},
         0},
        {"UnfinishedWithChunksAfter",
         unfinished(0, audio(), listAndCue()),
         {"chunk fmt 12 16", "chunk data 36 0", "chunk LIST 4044 26", "chunk cue 4078 28", "format pcm 16 2 44100",
          "audio 44 4000 1000", chainFinding},
         7},
        {"UnfinishedWithNothingAfter",
         unfinished(0xFFFFFFFF, ragged, {}),
         {"chunk fmt 12 16", "chunk data 36 4294967295", "format pcm 16 2 44100", "audio 44 4000 1000",
          "finding data-size Data chunk size 4294967295 (an unfinished recording): the audio runs to the last whole "
          "frame of the file, 4000 bytes"},
         7},
        {"MissingPadOnTheLastChunk",
         unfinished(0, audio(), padless),
         {"chunk fmt 12 16", "chunk data 36 0", "chunk LIST 4044 20", "chunk id3 4072 5", "format pcm 16 2 44100",
          "audio 44 4000 1000",
          "finding chunks-after-data Data chunk size 0 (an unfinished recording): the audio ends where the chunks "
          "after it begin (LIST id3), 4000 bytes",
          "finding missing-pad The last chunk (id3 at 4072) has an odd size and no pad byte"},
         7},
        {"TrailingBytesAfterTheLastChunk",
         WavBytes().riff().fmt().data(audio()).raw(Bytes{0, 0, 0, 0, 0}).bytes(),
         {"chunk fmt 12 16", "chunk data 36 4000", "format pcm 16 2 44100", "audio 44 4000 1000",
          "finding trailing-bytes 5 bytes at 4044 after the last chunk are no chunk"},
         7},
        {"PartialLastFrame",
         WavBytes().riff().fmt().data(ragged).raw(Bytes{0}).bytes(),
         {"chunk fmt 12 16", "chunk data 36 4003", "format pcm 16 2 44100", "audio 44 4003 1000",
          "finding partial-frame The audio ends 3 bytes into a frame; the partial frame is not used"},
         7},
        {"RiffSizeWrong",
         WavBytes().raw("RIFF").u32(0).raw("WAVE").fmt().data(audio()).bytes(),
         {"chunk fmt 12 16", "chunk data 36 4000", "format pcm 16 2 44100", "audio 44 4000 1000",
          "finding riff-size RIFF size 0 is not the file length - 8 (4036)"},
         7},
        {"Rf64",
         rf64File(audio(), "RF64", -1, -1, 1000),
         {"chunk ds64 12 28", "chunk fmt 48 16", "chunk data 72 4000", "format pcm 16 2 44100", "audio 80 4000 1000"},
         0},
        {"Rf64SizesDisagree",
         rf64File(audio(), "BW64", 5000, -1, 999),
         {"chunk ds64 12 28", "chunk fmt 48 16", "chunk data 72 4000", "format pcm 16 2 44100", "audio 80 4000 1000",
          "finding rf64-size RF64 size 5000 is not the file length - 8 (4072)",
          "finding rf64-size RF64 sample count 999 is not the data size in frames (1000)"},
         7},
        // A ds64 data size past the end of the file: the audio runs to it.
        {"Rf64DataPastTheEnd",
         rf64File(audio(), "RF64", -1, 1ULL << 33, 0),
         {"chunk ds64 12 28", "chunk fmt 48 16", "chunk data 72 8589934592", "format pcm 16 2 44100",
          "audio 80 4000 1000",
          "finding rf64-size RF64 data size 8589934592 runs past the end of the file (4000 bytes after the data start)",
          "finding data-past-end Data chunk size 8589934592 runs past the end of the file: the audio runs to the last "
          "whole frame of the file, 4000 bytes"},
         7},
        {"NotAWavFile",
         WavBytes().raw("ID3").raw(Bytes{3, 0, 0, 0, 0, 0x21}).raw(audio()).bytes(),
         {"finding not-wav Not a WAV file (no RIFF or WAVE tag)"},
         7},
        {"BigEndian",
         WavBytes().riff("RIFX").fmt().data(audio()).bytes(),
         {"finding not-wav Not a WAV file (big-endian RIFX)"},
         7},
        {"UnsupportedFormat",
         WavBytes().riff().fmt(2, 44100, 4, 16, 0x11).data(audio()).bytes(),
         {"chunk fmt 12 16", "chunk data 36 4000", "format unsupported 0x0011", "audio 44 4000 0",
          "finding unsupported-format Unsupported wav format (tag 0x0011, subformat none, channels 2, bits 4)"},
         7},
        {"DamagedAndNoFormat",
         WavBytes().riff("riff").fmt().data(audio()).bytes(),
         {"format pcm 16 2 44100", "audio 36 4008 1002",
          "finding damaged-header The chunks could not be walked; the audio is taken from offset 36 to the end of the "
          "file",
          "finding format-assumed No usable format chunk: the audio is taken as 16-bit stereo PCM at 44100 Hz"},
         7},
    };
}

// However bad the input header is, the run must succeed and write a header that libsndfile opens.
// What becomes of the audio is checked where the case says so.
TEST(DamagedHeader, EveryOutputHeaderIsReadable) {
    ScratchRun files;
    // An empty audio or an empty warning switches that check off; it does not mean that the output
    // has no audio or that the run is silent.
    struct Case {
        std::string name;
        Bytes file;
        Bytes audio;          // what the output must hold
        std::string warning;  // said once
    };
    // A format chunk met before the walk failed holds; the audio follows the
    // first "data" tag after it.
    Bytes brokenAfterFmt = WavBytes().riff().fmt(1, 22050, 16).chunk("LIST", 4).raw("LIST").u32(0xFFFFFF00U)
                               .raw("data").u32(0).raw(audio()).bytes();
    // In ZeroedHeader nothing can be walked, so the audio starts at offset 36 and the 8 bytes of
    // the data header stay in front of it. In BrokenChunkAfterFmt the format is known, so the
    // search for "data" skips that header and only the audio is left.
    const std::vector<Case> cases = {
        {"ZeroedHeader", WavBytes().raw(Bytes(36, 0)).raw("data").u32(4000).raw(audio()).bytes(),
         join(WavBytes().raw("data").u32(4000).bytes(), audio()),
         "Warning! No usable format chunk: the audio is taken as 16-bit stereo PCM at 44100 Hz!\n"},
        {"WaveJunkWhereFmtBelongs", WavBytes().riff("RIFF", "WAVEJUNK").fmt().data(audio()).bytes(), {},
         "Warning! No usable format chunk: the audio is taken as 16-bit stereo PCM at 44100 Hz!\n"},
        {"BrokenChunkAfterFmt", brokenAfterFmt, audio(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        files.writeInput(c.file);
        const ToolRun run = files.run({"-df"});
        ASSERT_EQ(run.exitCode, 0) << run.stderrText;
        if (!c.warning.empty()) {
            EXPECT_EQ(count(run.stderrText, c.warning), 1U) << run.stderrText;
        }
        if (!c.audio.empty()) {
            const Bytes out = files.output();
            // Keeps the iterator below inside the buffer when the output is shorter than a header.
            ASSERT_GE(out.size(), 44U);
            EXPECT_EQ(Bytes(out.begin() + 44, out.end()), c.audio);
        }
        // A skip here would end the test after the first case, so the loop goes on without the
        // read back.
        if (!sndfileAvailable()) continue;
        const SoundReadBack back = readBackAny(files.out);
        EXPECT_TRUE(back.opened) << back.why;
    }
}

// The whole standard output is compared, so a line too many fails as surely as a missing one.
TEST(CheckMode, EachFileGetsItsBlock) {
    ScratchDir dir;
    for (const CheckCase& c : checkCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path(c.name + ".wav");
        writeFile(path, c.file);
        // Taken after the input was written, so an equal listing afterwards shows that the check
        // neither made nor removed a file.
        const std::set<std::string> before = filesIn(dir.dir());
        const ToolRun run = runTool({"-chk", path});
        std::string expected = "file " + path + "\n";
        for (const std::string& line : c.lines) expected += line + "\n";
        EXPECT_EQ(run.stdoutText, expected);
        // Findings belong to standard output; even a damaged file leaves standard error empty.
        EXPECT_EQ(run.stderrText, "");
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(filesIn(dir.dir()), before);
    }
}

// The worst outcome is not the largest number: 7 for findings beats 0, but 1 for a file that
// cannot be opened beats 7.
TEST(CheckMode, BlocksFollowOneAnotherAndTheWorstOutcomeIsTheExitCode) {
    ScratchDir dir;
    writeFile(dir.path("good.wav"), canonicalWav(audio()));
    writeFile(dir.path("cut.wav"), unfinished(0, audio(), listAndCue()));
    const ToolRun clean = runTool({"-chk", dir.path("good.wav"), dir.path("good.wav")});
    EXPECT_EQ(clean.exitCode, 0);
    const std::string goodBlock = "file " + dir.path("good.wav") +
                                  "\nchunk fmt 12 16\nchunk data 36 4000\nformat pcm 16 2 44100\naudio 44 4000 1000\n";
    // An empty line stands between two blocks and none after the last. Naming the same file twice
    // gives its block twice.
    EXPECT_EQ(clean.stdoutText, goodBlock + "\n" + goodBlock);

    const ToolRun findings = runTool({"-chk", dir.path("good.wav"), dir.path("cut.wav")});
    EXPECT_EQ(findings.exitCode, 7);
    EXPECT_EQ(count(findings.stdoutText, "\n\nfile "), 1U);

    // A file that cannot be opened: the others are still checked.
    const ToolRun missing = runTool({"-chk", dir.path("gone.wav"), dir.path("cut.wav")});
    EXPECT_EQ(missing.exitCode, 1);
    // The line is matched up to the finding's name, and what follows it is left open.
    EXPECT_EQ(count(missing.stdoutText, "file " + dir.path("gone.wav") + "\nfinding cannot-open "), 1U)
        << missing.stdoutText;
    EXPECT_EQ(count(missing.stdoutText, "file " + dir.path("cut.wav") + "\n"), 1U);
    // Unlike a finding, a file that cannot be opened is also told on standard error, once.
    EXPECT_EQ(count(missing.stderrText, "Can't open input file (" + dir.path("gone.wav") + ")!\n"), 1U);

    // A folder is its .wav files in sorted order.
    const ToolRun folder = runTool({"-chk", dir.dir()});
    EXPECT_EQ(folder.exitCode, 7);
    // gone.wav was never written, so the folder holds just these two files, and cut.wav sorts
    // before good.wav although it was written later.
    EXPECT_EQ(folder.stdoutText, runTool({"-chk", dir.path("cut.wav"), dir.path("good.wav")}).stdoutText);
}

// With no file named there is nothing to check, so the output must equal that of a run without
// words, exit code 0 included.
TEST(CheckMode, AloneItShowsTheUsageScreen) {
    const ToolRun alone = runTool({"-chk"});
    const ToolRun none = runTool({});
    EXPECT_EQ(alone.exitCode, 0);
    EXPECT_EQ(alone.stderrText, none.stderrText);
    EXPECT_NE(alone.stderrText.find("-chk"), std::string::npos);
    EXPECT_EQ(alone.stdoutText, "");
}

}  // namespace
}  // namespace tambrelo::test
