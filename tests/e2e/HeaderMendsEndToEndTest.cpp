// The built tool on small generated files: what -km carries and leaves out,
// the words of the command line it warns about, the help and version asked
// for alone, the formats it refuses, and the records of the check mode.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/ReadBack.h"
#include "support/RunTool.h"
#include "support/WavBytes.h"

namespace tambrelo::test {
namespace {

// Writes each value as four bytes, so a list of six values makes a body of 24 bytes.
Bytes u32s(std::initializer_list<std::uint32_t> values) {
    WavBytes bytes;
    for (const std::uint32_t value : values) bytes.u32(value);
    return bytes.bytes();
}

// The length comes from the string, so no terminator is added and zero or control bytes inside it
// are kept.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The chunks of a file from offset 12 on, as id and body.
std::vector<std::pair<std::string, Bytes>> chunksOf(const Bytes& file) {
    std::vector<std::pair<std::string, Bytes>> chunks;
    // The walk starts behind "RIFF", the size and "WAVE", and stops when fewer than 8 bytes are
    // left, as they cannot hold a chunk header.
    for (std::size_t at = 12; at + 8 <= file.size();) {
        const std::uint32_t size = le32At(file, at + 4);
        const auto body = file.begin() + static_cast<std::ptrdiff_t>(at + 8);
        // A size that runs past the end of the file is cut to what is there: 10 announced with 6
        // left gives a body of 6 bytes.
        const auto end = body + std::min<std::ptrdiff_t>(size, file.end() - body);
        chunks.emplace_back(std::string(file.begin() + static_cast<std::ptrdiff_t>(at), body - 4), Bytes(body, end));
        // An odd body is followed by a pad byte that its size does not count, so a chunk of size 5
        // moves the walk on by 14.
        at += 8 + size + (size & 1U);
    }
    return chunks;
}

// Keeps file order and repeated ids, so comparing the list checks the order of the chunks as well
// as their presence.
std::vector<std::string> idsOf(const Bytes& file) {
    std::vector<std::string> ids;
    for (const auto& chunk : chunksOf(file)) ids.push_back(chunk.first);
    return ids;
}

// The first chunk with the id wins. A missing chunk and an empty one both give no bytes, so tests
// that care about the difference look at idsOf.
Bytes bodyOf(const Bytes& file, const std::string& id) {
    for (const auto& chunk : chunksOf(file)) {
        if (chunk.first == id) return chunk.second;
    }
    return {};
}

// 1000 frames, quiet in the first and last 125: -ctl 100 cuts both ends.
const std::vector<Frame> tone = toneFrames(1000, 12000, 5);

// The frames a trim left out at the start, found by the output's audio.
std::uint32_t cutFrames(const Bytes& out) {
    // The audio left by a trim is a stretch of the input, so the place where it is found tells how
    // much was cut: byte 480 would be frame 120. Audio that is not found at all gives 1000, the
    // length of the input.
    const Bytes audio = bodyOf(out, "data");
    const Bytes in = frameBytes(tone);
    const auto found = std::search(in.begin(), in.end(), audio.begin(), audio.end());
    return static_cast<std::uint32_t>((found - in.begin()) / 4);
}

// Input and expected output are built by the same function, so a comparison allows the three
// numbers to change and nothing else. The note at the end stands for content that the move has to
// leave alone.
std::string ixml(std::uint32_t low, std::uint32_t high, std::uint32_t midnightLow) {
    return "<BWFXML><BEXT><BWF_TIME_REFERENCE_LOW>" + std::to_string(low) +
           "</BWF_TIME_REFERENCE_LOW>\n<BWF_TIME_REFERENCE_HIGH>" + std::to_string(high) +
           "</BWF_TIME_REFERENCE_HIGH></BEXT><SPEED><TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>0"
           "</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI><TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>" +
           std::to_string(midnightLow) + "</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO></SPEED><NOTE>keep</NOTE></BWFXML>";
}

// Three kinds of run treat the two chunks differently. A copy keeps both, -sw and -nr drop levl
// but keep iXML, and a trim drops levl and moves the times in iXML by the frames cut at the start.
TEST(KeepMetadataMends, LevlGoesAfterAnyStepButACopyAndIxmlFollowsTheTrim) {
    const Bytes levl = u32s({1, 2, 256, 1, 0, 0});
    // The time reference sits just below 2^32 so the move carries into HIGH.
    const std::uint32_t low = 0xFFFFFFF0U;
    // One chunk lies before the audio and one after it, so both places are covered by the same
    // input.
    const Bytes file = WavBytes()
                           .riff()
                           .fmt()
                           .chunkWith("iXML", text(ixml(low, 3, 1000)))
                           .data(frameBytes(tone))
                           .chunkWith("levl", levl)
                           .bytes();
    ScratchDir dir;
    writeFile(dir.path("in.wav"), file);
    const ToolRun copy = runTool({dir.path("in.wav"), dir.path("copy.wav"), "-df", "-km"});
    ASSERT_EQ(copy.exitCode, 0) << copy.stderrText;
    const Bytes copied = readFile(dir.path("copy.wav"));
    EXPECT_EQ(bodyOf(copied, "levl"), levl);
    EXPECT_EQ(bodyOf(copied, "iXML"), bodyOf(file, "iXML"));  // nothing cut: byte for byte

    for (const char* step : {"-sw", "-nr"}) {
        const ToolRun run = runTool({dir.path("in.wav"), dir.path("out.wav"), step, "-km"});
        ASSERT_EQ(run.exitCode, 0) << step << run.stderrText;
        const Bytes out = readFile(dir.path("out.wav"));
        // The input had levl as its last chunk, so a list that ends with data shows that it was
        // left out.
        EXPECT_EQ(idsOf(out), (std::vector<std::string>{"fmt ", "iXML", "data"})) << step;
    }

    const ToolRun trim = runTool({dir.path("in.wav"), dir.path("trim.wav"), "-ctl", "100", "-km"});
    ASSERT_EQ(trim.exitCode, 0) << trim.stderrText;
    const Bytes out = readFile(dir.path("trim.wav"));
    const std::uint32_t cut = cutFrames(out);
    // low is 16 below 2^32, so a smaller cut would never carry and the check of HIGH would prove
    // nothing.
    ASSERT_GT(cut, 16U);
    EXPECT_EQ(idsOf(out), (std::vector<std::string>{"fmt ", "iXML", "data"}));
    // The sum is meant to wrap at 32 bits. A cut of 125 would turn 4294967280 into 109 and raise
    // HIGH from 3 to 4, while the count since midnight goes from 1000 to 1125 without a carry.
    EXPECT_EQ(bodyOf(out, "iXML"), text(ixml(low + cut, 4, 1000 + cut)));
    // The new numbers can have fewer digits than the old ones, so the iXML chunk changes its
    // length and the RIFF size has to follow.
    EXPECT_EQ(le32At(out, 4), out.size() - 8);
    if (!sndfileAvailable()) GTEST_SKIP() << "built without libsndfile";
    const ReadBack back = readBack(dir.path("trim.wav"));
    EXPECT_TRUE(back.accepted) << back.why;
}

TEST(KeepMetadataMends, IxmlAndBextMoveTogether) {
    // 602 bytes are the fixed part of a bext chunk, with no coding history behind it. The fields
    // before the time reference take 256 + 32 + 32 + 10 + 8 = 338 bytes.
    Bytes bext(602, 0);
    bext[338] = 100;  // TimeReference 100
    // Here bext stands before fmt, so the move must work for a chunk met before the format is
    // known.
    const Bytes file = WavBytes()
                           .riff()
                           .chunkWith("bext", bext)
                           .fmt()
                           .chunkWith("iXML", text(ixml(100, 0, 7)))
                           .data(frameBytes(tone))
                           .bytes();
    ScratchDir dir;
    writeFile(dir.path("in.wav"), file);
    const ToolRun run = runTool({dir.path("in.wav"), dir.path("out.wav"), "-ctl", "100", "-km"});
    ASSERT_EQ(run.exitCode, 0) << run.stderrText;
    const Bytes out = readFile(dir.path("out.wav"));
    const std::uint32_t cut = cutFrames(out);
    // With a cut of 0 the unmoved numbers would pass the checks below.
    ASSERT_GT(cut, 0U);
    // Both chunks started at 100 and must name the same moment after the trim, so the same cut is
    // added to each. The time since midnight has its own start, 7, and moves by as much.
    EXPECT_EQ(le32At(bodyOf(out, "bext"), 338), 100 + cut);
    EXPECT_EQ(bodyOf(out, "iXML"), text(ixml(100 + cut, 0, 7 + cut)));
}

// A chunk a reader would stop at, before or after the audio.
struct UnreadableCase {
    const char* name;
    // A std::string with an explicit length where the id holds a control byte; all four bytes go
    // into the file.
    std::string id;
    Bytes body;
    // Decides the offset in the expected line: 36 right behind fmt, or 4044 behind 4000 bytes of
    // audio.
    bool afterAudio;
    std::string line;  // what the run says, after "Warning! Chunk "
};

TEST(KeepMetadataMends, ChunksAReaderStopsAtAreLeftOutWithOneLineEach) {
    // A cue chunk needs 4 bytes and 24 for each point, so 2 points take 52 and the 12 given are
    // too few. A smpl chunk needs 36 bytes and 24 for each loop, so 2 loops take 84 and only 36
    // are there. A PEAK chunk needs 8 bytes and 8 for each channel: 24 for stereo, while 16 fit
    // mono.
    const std::vector<UnreadableCase> cases = {
        {"ShortCueBeforeTheAudio", "cue ", u32s({2, 1, 0}), false, "cue at 36 left out: shorter than its 2 cue points!"},
        {"ShortCueAfterTheAudio", "cue ", Bytes{1, 0}, true, "cue at 4044 left out: shorter than its point count!"},
        {"ShortSmpl", "smpl", u32s({0, 0, 22676, 60, 0, 0, 0, 2, 0}), false,
         "smpl at 36 left out: shorter than its 2 sampler loops!"},
        {"ControlByteId", std::string("ab\x01z", 4), Bytes(6, 0), false,
         "ab\\x01z at 36 left out: its id is no four printable characters!"},
        {"TwoByteList", "LIST", Bytes{'a', 'd'}, false, "LIST at 36 left out: a LIST chunk under 4 bytes!"},
        {"PeakOfOneChannel", "PEAK", u32s({1, 0, 0, 0}), true,
         "PEAK at 4044 left out: of the wrong size for 2 channels!"},
    };
    const Bytes audio = frameBytes(tone);
    for (const UnreadableCase& c : cases) {
        SCOPED_TRACE(c.name);
        WavBytes wav;
        wav.riff().fmt();
        if (!c.afterAudio) wav.chunkWith(c.id, c.body);
        wav.data(audio);
        if (c.afterAudio) wav.chunkWith(c.id, c.body);
        // A sound LIST chunk ends each input. It has to survive, which shows that the run went on
        // behind the chunk it left out.
        wav.chunkWith("LIST", concat(text("INFO"), WavBytes().chunkWith("INAM", text("take")).bytes()));
        ScratchDir dir;
        writeFile(dir.path("in.wav"), wav.bytes());
        for (const char* step : {"-df", "-ctl"}) {
            SCOPED_TRACE(step);
            std::vector<std::string> args = {dir.path("in.wav"), dir.path("out.wav"), "-km", step};
            // -ctl takes a number, which has to follow it directly, so the step goes last in the
            // list.
            if (std::string(step) == "-ctl") args.emplace_back("100");
            const ToolRun run = runTool(args);
            ASSERT_EQ(run.exitCode, 0) << run.stderrText;
            EXPECT_EQ(countOf(run.stderrText, "Warning! Chunk " + c.line), 1U) << run.stderrText;
            // Together with the line above, this rules out a second message, about the sound LIST
            // chunk for instance.
            EXPECT_EQ(countOf(run.stderrText, "left out"), 1U) << run.stderrText;
            const Bytes out = readFile(dir.path("out.wav"));
            // The two-byte LIST of one case stood before data, so a LIST kept by mistake would
            // show in the order of the ids.
            EXPECT_EQ(idsOf(out), (std::vector<std::string>{"fmt ", "data", "LIST"}));
            EXPECT_EQ(le32At(out, 4), out.size() - 8);
            // Goes on to the next step instead of skipping the test, as the checks above need no
            // library.
            if (!sndfileAvailable()) continue;
            const ReadBack back = readBack(dir.path("out.wav"));
            EXPECT_TRUE(back.accepted) << back.why;
            // The library must see exactly the bytes that lie in the data chunk. Comparing with
            // the output and not with the input lets this hold for the trimmed file too.
            EXPECT_EQ(back.audio, bodyOf(out, "data"));
        }
    }
}

TEST(KeepMetadataMends, BytesAfterTheAudioThatAreNoChunkAreLeftOutWithALine) {
    // A control byte in the id: after the audio the walk takes it for no chunk.
    const Bytes file = WavBytes().riff().fmt().data(frameBytes(tone)).chunkWith(std::string("LI\x01T", 4), text("ab")).bytes();
    ScratchDir dir;
    writeFile(dir.path("in.wav"), file);
    const ToolRun run = runTool({dir.path("in.wav"), dir.path("out.wav"), "-df", "-km"});
    ASSERT_EQ(run.exitCode, 0) << run.stderrText;
    // The 10 bytes are the 8 of the chunk's header and the 2 of its body, and 4044 is where the
    // audio ends. They are reported as loose bytes, not as a chunk with a name.
    EXPECT_EQ(countOf(run.stderrText, "Warning! 10 bytes at 4044 after the last chunk are no chunk!\n"), 1U)
        << run.stderrText;
    const Bytes out = readFile(dir.path("out.wav"));
    EXPECT_EQ(idsOf(out), (std::vector<std::string>{"fmt ", "data"}));
    EXPECT_EQ(le32At(out, 4), out.size() - 8);
}

TEST(KeepMetadataMends, ALongEnoughChunkOfUnknownContentIsCopiedAsItIs) {
    // Two points announced, two there, with bytes after them it does not know.
    const Bytes cue = concat(u32s({2, 1, 10, 0x61746164, 0, 0, 10, 2, 20, 0x61746164, 0, 0, 20}), Bytes(6, 0x41));
    // Both chunks pass the length check. The cue body has 58 bytes, 6 more than its 2 points need,
    // and the PEAK body has the 24 bytes that stereo asks for.
    const Bytes file =
        WavBytes().riff().fmt().chunkWith("cue ", cue).chunkWith("PEAK", u32s({1, 0, 0, 0, 0, 0})).data(frameBytes(tone)).bytes();
    ScratchDir dir;
    writeFile(dir.path("in.wav"), file);
    const ToolRun run = runTool({dir.path("in.wav"), dir.path("out.wav"), "-df", "-km"});
    ASSERT_EQ(run.exitCode, 0) << run.stderrText;
    EXPECT_EQ(countOf(run.stderrText, "left out"), 0U) << run.stderrText;
    const Bytes out = readFile(dir.path("out.wav"));
    // The extra bytes at the end must come through too, so the body is not cut down to the points
    // it announces.
    EXPECT_EQ(bodyOf(out, "cue "), cue);
    EXPECT_EQ(bodyOf(out, "PEAK"), u32s({1, 0, 0, 0, 0, 0}));
}

// A run's words past the file names, and what standard error opens with.
struct WordCase {
    const char* name;
    std::vector<std::string> words;
    // Standard error must begin with exactly this text. Where it is empty, the count of warnings
    // is what makes the test strict.
    std::string warnings;
    int exitCode;
};

// Warnings come in the order of the words and ahead of other messages. They leave the exit code
// alone: a run with one ignored word and no step ends with 1.
TEST(OptionWords, EachIgnoredWordAndMisreadNumberGetsOneWarningFirst) {
    // A number is read up to the first character that does not fit, so "2,5" gives 2 and "abc"
    // gives 0. Values beyond a signed 32-bit integer stop at its limits, 2147483647 and
    // -2147483648. The word after -rep is taken as a path even when it starts with a dash.
    const std::vector<WordCase> cases = {
        {"UnknownOption", {"-df", "-cut"}, "Warning! Ignored word \"-cut\" (no such option).\n", 0},
        {"OptionWithEquals", {"-df", "-ctl=50"}, "Warning! Ignored word \"-ctl=50\" (no such option).\n", 0},
        {"StrayWord", {"-df", "loud"}, "Warning! Ignored word \"loud\" (not an option).\n", 0},
        {"Fraction", {"-ndb", "3.5"}, "Warning! \"3.5\" read as 3.\n", 0},
        {"NoDigits", {"-df", "-ctl", "abc"}, "Warning! \"abc\" read as 0.\n", 0},
        {"PastThirtyTwoBits", {"-df", "-ncl", "99999999999"}, "Warning! \"99999999999\" read as 2147483647.\n", 0},
        {"NegativePastThirtyTwoBits", {"-df", "-ncl", "-99999999999"}, "Warning! \"-99999999999\" read as -2147483648.\n", 0},
        {"InOrder", {"-x", "-ndb", "2,5", "y"},
         "Warning! Ignored word \"-x\" (no such option).\nWarning! \"2,5\" read as 2.\n"
         "Warning! Ignored word \"y\" (not an option).\n",
         0},
        {"ReportWithoutPath", {"-df", "-rep"}, "Warning! Ignored word \"-rep\" (no file name follows).\n", 0},
        {"NothingToDoKeepsItsExit", {"-cut"}, "Warning! Ignored word \"-cut\" (no such option).\n", 1},
        // Read as written: no warning.
        {"PlainNumbers", {"-ndb", "-30", "-bs", "+4096", "-ctl", "007"}, "", 0},
        {"ReportPathThatLooksLikeAnOption", {"-df", "-rep", "-"}, "", 0},
    };
    const Bytes file = canonicalWav(tone);
    for (const WordCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so no output is left over from the case before.
        ScratchDir dir;
        writeFile(dir.path("in.wav"), file);
        std::vector<std::string> args = {dir.path("in.wav"), dir.path("out.wav")};
        args.insert(args.end(), c.words.begin(), c.words.end());
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.stderrText;
        EXPECT_EQ(run.stderrText.substr(0, c.warnings.size()), c.warnings) << run.stderrText;
        // The prefix check cannot see a warning that comes too often or later on, so the warnings
        // of both kinds are counted as well. InOrder has two ignored words and one misread number,
        // which matches its three lines.
        EXPECT_EQ(countOf(run.stderrText, "Warning! Ignored") + countOf(run.stderrText, " read as "),
                  countOf(c.warnings, "\n"))
            << run.stderrText;
    }
}

TEST(OptionWords, TheNumbersStillTakeTheirLeadingDigits) {
    // -ndb 3.5 applies what -ndb 3 applies, as before.
    ScratchDir dir;
    writeFile(dir.path("in.wav"), canonicalWav(tone));
    ASSERT_EQ(runTool({dir.path("in.wav"), dir.path("a.wav"), "-ndb", "3.5"}).exitCode, 0);
    ASSERT_EQ(runTool({dir.path("in.wav"), dir.path("b.wav"), "-ndb", "3"}).exitCode, 0);
    // Equal files show that the warning about "3.5" changes nothing in how the number is applied.
    EXPECT_EQ(readFile(dir.path("a.wav")), readFile(dir.path("b.wav")));
}

TEST(AskedInfo, HelpAndVersionAloneGoToStandardOutput) {
    for (const char* word : {"--help", "-h"}) {
        const ToolRun run = runTool({word});
        EXPECT_EQ(run.exitCode, 0) << word;
        EXPECT_EQ(run.stderrText, "") << word;
        // A search backwards from position 0 can match only at the start, so this asks whether the
        // text begins with the name and version.
        EXPECT_EQ(run.stdoutText.rfind("tambrelo " TAMBRELO_PROJECT_VERSION ": ", 0), 0U) << run.stdoutText;
        EXPECT_NE(run.stdoutText.find("Usage:TAMBRELO infile.wav outfile.wav options\n"), std::string::npos);
        EXPECT_NE(run.stdoutText.find(" -rep FILE"), std::string::npos);
    }
    for (const char* word : {"--version", "-V"}) {
        const ToolRun run = runTool({word});
        EXPECT_EQ(run.exitCode, 0) << word;
        EXPECT_EQ(run.stderrText, "") << word;
        // The version is the whole output, where the help only begins with it.
        EXPECT_EQ(run.stdoutText, "tambrelo " TAMBRELO_PROJECT_VERSION "\n") << word;
    }
    // Every other use of the usage screen stays on standard error.
    const ToolRun usage = runTool({});
    // Besides no words at all, this covers a lone file name, -chk without a file, and spellings
    // close to the help option that must not be taken for it.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{}, {"x.wav"}, {"-chk"}, {"-help"}, {"--Help"}}) {
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.stdoutText, "");
        EXPECT_EQ(run.stderrText, usage.stderrText);
    }
    // The loop above compares runs with each other and would pass if the screen were empty; this
    // makes sure that it is there.
    EXPECT_NE(usage.stderrText.find("Usage:TAMBRELO"), std::string::npos);
}

// A negative size must end the run before an output file appears. The second value is the lowest a
// signed 32-bit integer holds, and it must come back unchanged in the message.
TEST(BufferSize, ANegativeSizeIsNoBuffer) {
    for (const char* size : {"-5", "-2147483648"}) {
        ScratchDir dir;
        writeFile(dir.path("in.wav"), canonicalWav(tone));
        const ToolRun run = runTool({dir.path("in.wav"), dir.path("out.wav"), "-df", "-bs", size});
        EXPECT_EQ(run.exitCode, 3) << size;
        EXPECT_EQ(run.stderrText, "Can't alloc buffer (" + std::string(size) + " bytes)!\n");
        EXPECT_FALSE(fileExists(dir.path("out.wav")));
    }
}

// A format as written into the input's header, and whether the run must refuse it. What decides is
// the byte rate, rate * channels * bits / 8, which has only 32 bits in the header.
struct RateCase {
    const char* name;
    std::uint16_t channels;
    std::uint32_t rate;
    std::uint16_t bits;
    bool refused;
};

TEST(FormatRefusal, ARateOfZeroOrAByteRatePast32BitsIsUnsupported) {
    // Both refused byte rates come to 2^32, one more than fits: 0x40000000 * 4 and 0x80000000 * 2.
    // With one channel of 8 bits the byte rate equals the rate, so 0xFFFFFFFF just fits.
    const std::vector<RateCase> cases = {
        {"RateZero", 2, 0, 16, true},
        {"ByteRatePast32Bits", 2, 0x40000000U, 16, true},
        {"ByteRateJustPast32Bits", 1, 0x80000000U, 16, true},
        {"ByteRateAtTheLimit", 1, 0xFFFFFFFFU, 8, false},
        {"ARealRate", 2, 96000, 16, false},
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        // The bytes of one frame, 4 for 16-bit stereo. The input gets 64 whole frames in each
        // format, so its length gives no cause for a refusal.
        const auto frameBytes = static_cast<std::size_t>(c.channels * c.bits / 8);
        writeFile(dir.path("in.wav"), WavBytes().riff().fmt(c.channels, c.rate, c.bits).data(Bytes(frameBytes * 64, 7)).bytes());
        const ToolRun run = runTool({dir.path("in.wav"), dir.path("out.wav"), "-df"});
        if (c.refused) {
            EXPECT_EQ(run.exitCode, 6) << run.stderrText;
            EXPECT_EQ(countOf(run.stderrText, "Unsupported wav format (tag 0x0001, subformat none, channels " +
                                                  std::to_string(c.channels) + ", bits " + std::to_string(c.bits) +
                                                  ", rate " + std::to_string(c.rate) + ")!\n"),
                      1U)
                << run.stderrText;
            // The refusal must come before the output is created.
            EXPECT_FALSE(fileExists(dir.path("out.wav")));
            continue;
        }
        ASSERT_EQ(run.exitCode, 0) << run.stderrText;
        const Bytes out = readFile(dir.path("out.wav"));
        // In a plain header the rate lies at offset 24 and the byte rate at 28. For the real rate
        // the second must read 96000 * 4 = 384000.
        EXPECT_EQ(le32At(out, 24), c.rate);
        EXPECT_EQ(le32At(out, 28), c.rate * frameBytes);
    }
}

// The block ends after its one finding, with no chunk, format or audio line. The same file ends a
// normal run with its own message and exit code 4, while the check mode reports 7.
TEST(CheckRecords, AnEmptyFileIsOneEmptyFinding) {
    ScratchDir dir;
    writeFile(dir.path("empty.wav"), {});
    const ToolRun check = runTool({"-chk", dir.path("empty.wav")});
    EXPECT_EQ(check.exitCode, 7);
    EXPECT_EQ(check.stdoutText, "file " + dir.path("empty.wav") + "\nfinding empty The file is empty\n");
    // A run keeps its too-short line.
    const ToolRun run = runTool({dir.path("empty.wav"), dir.path("out.wav"), "-df"});
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_NE(run.stderrText.find("Input file too short! ("), std::string::npos) << run.stderrText;
}

// A line break in a name would split the file line and could pass for another record. Such bytes
// are written as \x and two hexadecimal digits, so each record stays on one line.
TEST(CheckRecords, ControlBytesInAFileNameAreEscaped) {
    ScratchDir dir;
    const std::string name = dir.path("two\nlines\t\x7f.wav");
    writeFile(name, canonicalWav(tone));
    const ToolRun found = runTool({"-chk", name});
    EXPECT_EQ(found.exitCode, 0);
    // Takes the output up to and including its first line break. Had the break in the name been
    // printed as it is, this part would end after "two".
    EXPECT_EQ(found.stdoutText.substr(0, found.stdoutText.find('\n') + 1),
              "file " + dir.path("two\\x0Alines\\x09\\x7F.wav") + "\n");
    const ToolRun missing = runTool({"-chk", dir.path("no\nsuch.wav")});
    EXPECT_EQ(missing.exitCode, 1);
    // The name of a file that cannot be opened is escaped in the same way, and the finding follows
    // on the next line.
    EXPECT_EQ(missing.stdoutText.rfind("file " + dir.path("no\\x0Asuch.wav") + "\nfinding cannot-open ", 0), 0U)
        << missing.stdoutText;
}

// A data size of 0 is true when the file ends there or a chunk follows at once. It becomes a
// finding when audio comes after it, as in the last part of the test.
TEST(CheckRecords, AnEmptyDataChunkThatSaysWhatFollowsIsNoFinding) {
    const Bytes info = concat(text("INFO"), WavBytes().chunkWith("INAM", text("take")).bytes());
    ScratchDir dir;
    // This file ends at 44, right behind the data header, and the next one has a LIST chunk in
    // that place.
    writeFile(dir.path("empty.wav"), WavBytes().riff().fmt().data({}).bytes());
    writeFile(dir.path("tagged.wav"), WavBytes().riff().fmt().data({}).chunkWith("LIST", info).bytes());
    for (const char* name : {"empty.wav", "tagged.wav"}) {
        const ToolRun run = runTool({"-chk", dir.path(name)});
        EXPECT_EQ(run.exitCode, 0) << name << run.stdoutText;
        EXPECT_EQ(countOf(run.stdoutText, "finding"), 0U) << run.stdoutText;
    }
    // The output of a run on audio shorter than one frame checks clean too.
    writeFile(dir.path("short.wav"), WavBytes().riff().fmt(32, 48000, 32).data(Bytes(100, 1)).chunkWith("LIST", info).bytes());
    // A frame of 32 channels at 32 bits takes 128 bytes, so the 100 bytes given hold no whole
    // frame. With -km the LIST chunk is carried along, and the output has the shape of tagged.wav.
    const ToolRun shortRun = runTool({dir.path("short.wav"), dir.path("out.wav"), "-df", "-km"});
    ASSERT_EQ(shortRun.exitCode, 0) << shortRun.stderrText;
    const ToolRun out = runTool({"-chk", dir.path("out.wav")});
    EXPECT_EQ(countOf(out.stdoutText, "finding"), 0U) << out.stdoutText;
    // A size of 0 with audio after it is still the unfinished recording.
    writeFile(dir.path("unfinished.wav"), WavBytes().riff().fmt().dataWithSize(Bytes(400, 1), 0).bytes());
    const ToolRun unfinished = runTool({"-chk", dir.path("unfinished.wav")});
    EXPECT_EQ(unfinished.exitCode, 7);
    // The 400 bytes behind the header are no chunk, so the finding is about the size of the data
    // and not about chunks after it.
    EXPECT_EQ(countOf(unfinished.stdoutText, "finding data-size "), 1U) << unfinished.stdoutText;
}

}  // namespace
}  // namespace tambrelo::test
