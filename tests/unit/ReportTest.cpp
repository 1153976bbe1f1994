// The run report's writer on its own: text escaping, names that are not
// UTF-8, null sections, the schema, and where the file goes.
#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/Report.h"
#include "support/ReportCheck.h"
#include "support/ReportShape.h"
#include "support/RunTool.h"
#include "support/WavBytes.h"

namespace tambrelo {
namespace {

using nlohmann::json;
using test::ScratchDir;

// Goes through the text the writer produces, not the struct. json::parse throws on malformed text
// and an escaping exception fails a test, so each test that calls this also checks that the report
// is valid JSON.
json parsed(const RunReport& report) { return json::parse(reportText(report)); }

// Binary mode keeps the bytes as they are on disk, so the result can be compared with reportText
// byte for byte. A file that can't be opened gives an empty string, not an error, because the
// stream iterator is then at its end from the start.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A report of a run that stopped right after the options: only the exit.
RunReport earlyStop() {
    RunReport report;
    report.argv = {"tambrelo", "missing.wav", "out.wav", "-nr", "-rep", "r.json"};
    report.exit = {1, ExitWord::InputOpen, "Can't open input file (missing.wav)!"};
    // The name is known even when the file can't be opened, so this section exists with its path
    // alone. That is why the test of null sections exempts "input" from having to be null.
    report.input = ReportInput{"missing.wav", std::nullopt, std::nullopt};
    return report;
}

// A report with every section filled, figures chosen so each derived value
// is known: one part whose loudest sample is -16384 on the left.
RunReport fullRun() {
    RunReport report;
    report.argv = {"tambrelo", "in.wav", "out.wav", "-nr", "-ctl", "50", "-rep", "r.json"};
    report.exit = {0, ExitWord::Ok, std::nullopt};
    ReportHeader header;
    // Each entry holds an id, an offset and a size, and the offsets chain through the 8-byte chunk
    // headers: 12 + 8 + 16 = 36, then 36 + 8 + 26 = 70. The audio starts 8 bytes after the last
    // offset, at 78. Keep the three in step when changing one.
    header.chunks = {{"fmt ", 12, 16}, {"LIST", 36, 26}, {"data", 70, 40000}};
    header.chunkWalk = true;
    header.declaredFormat = ReportDeclaredFormat{ReportFormatState::Read, 1, 2, 44100, 16, std::nullopt,
                                                 std::nullopt, std::nullopt};
    header.audioStart = 78;
    header.dataSizeField = 40000;
    header.audioLength = 40000;
    header.findings = {{"data-past-end", "Header repaired: data size field past the end of the file"}};
    // 40078 is the audio start, 78, plus 40000 bytes of audio.
    report.input = ReportInput{"in.wav", 40078, header};
    // A frame is 2 channels of 2 bytes, so 4 bytes, and 40000 / 4 gives the 10000 frames.
    report.format = ReportFormat{ReportEncoding::Pcm, 16, 2, 44100, 4, 10000};
    // 2096640 is 524160 frames of 4 bytes. The 40000 bytes of audio are fewer than that, which
    // agrees with a plan of one part.
    report.plan = ReportPlan{2096640, 524160, 1, 40000, 0};
    ReportAnalysis analysis;
    analysis.partsAnalyzed = 1;
    analysis.signLimit = 30000;
    // The second channel is silent: its peak is 0 and it has no first frame. The test of derived
    // figures needs it to see both a null level in decibels and a null frame.
    analysis.channels = {{16384, 1234}, {0, std::nullopt}};
    // One above the peak of 16384. Both gains below start from this figure, not from the peak.
    analysis.referenceLevel = 16385;
    analysis.statusPeakLevel = 16384;
    analysis.statusPeekDb = -6.0205F;
    analysis.statusMaxclipDb = -0.0005F;
    // This is 32768 / 16385 rounded to float. A float holds 1.9998779296875 exactly, so the double
    // literal in the gain section below is the same number and the tests can compare it for
    // equality.
    analysis.floatGain = 1.9998779296875F;
    // 32678 x 4096 / 16385 is 8169.001, cut to 8169. The integer target level of 32678 that the
    // tests expect belongs to this gain, while the float gain aims at 32768.
    analysis.fixedGain = 8169;
    analysis.clipBudget = {{0, 16385}, {1, 16385}, {10, 16385}, {100, 16385}, {1000, 1}};
    report.analysis = analysis;
    report.gain = ReportGain{GainSource::Analysis, GainArithmetic::Float, 1.9998779296875, std::nullopt,
                             std::nullopt, {3, 0}};
    // At 44100 frames a second, 441 frames are 0.01 s and 22050 frames are 0.5 s, the two figures
    // the tests expect.
    report.trim = ReportTrim{50, 44100, 441, 22050};
    report.output = ReportOutput{"out.wav", HeaderForm::Canonical44, 44, 30000, 7500, OutputEnd::Complete};
    // The 44-byte header plus 30000 bytes of audio. The 7500 frames above are the same 30000 bytes
    // divided by 4.
    report.output->bytesWritten = 30044;
    // Both passes cover 1048576 bytes, exactly 1 MiB, so the rates come out whole: 1 / 0.25 = 4
    // and 1 / 0.125 = 8 MiB per second.
    report.time = ReportTime{0.5, ReportPassTime{0.25, 1048576}, ReportPassTime{0.125, 1048576}};
    return report;
}

// The sections that may be null when their step did not run. "schema", "tool", "argv" and "exit"
// are left out because they must hold a value in every report.
const char* const sectionKeys[] = {"input", "format", "plan", "analysis", "gain", "trim", "output", "time"};

TEST(ReportUtf8, EachBadByteBecomesOneReplacementCharacter) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string bytes;
        std::string expected;
        bool valid;
    };
    // The literals split in two, as after \xFF and \xE2, keep a following "b" or "A" from being
    // read as another digit of the hex escape. The last row passes in a genuine U+FFFD, which is
    // valid input: the flag, not the look of the result, tells whether something was replaced.
    const Case cases[] = {
        {"plain.wav", "plain.wav", true},
        {"caf\xC3\xA9 \xF0\x9F\x8E\xB5.wav", "caf\xC3\xA9 \xF0\x9F\x8E\xB5.wav", true},
        {"a\xFF" "b", "a" + fffd + "b", false},
        {"latin1 caf\xE9.wav", "latin1 caf" + fffd + ".wav", false},
        // An overlong slash, a surrogate, a value past U+10FFFF: every byte replaced.
        {"\xC0\xAF", fffd + fffd, false},
        {"\xED\xA0\x80", fffd + fffd + fffd, false},
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd, false},
        // A sequence cut short by the end, and one interrupted by ASCII.
        {"x\xE2\x82", "x" + fffd + fffd, false},
        {"\xE2" "A\xAC", fffd + "A" + fffd, false},
        {"\xEF\xBF\xBD", fffd, true},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected answer, so a call that never sets the flag fails
        // the check below.
        bool valid = !c.valid;
        EXPECT_EQ(toValidUtf8(c.bytes, valid), c.expected) << c.expected;
        EXPECT_EQ(valid, c.valid) << c.expected;
    }
}

TEST(ReportText, EscapesEveryStringSoAParserGetsItBack) {
    RunReport report = earlyStop();
    // The NUL is appended as a single character because a string literal converted to std::string
    // ends at its first NUL, which would drop the rest of the text.
    const std::string awkward = std::string("quote\" back\\slash tab\t nl\n cr\r bell\x07 nul") + '\0' +
                                " del\x7F caf\xC3\xA9 </script> \xF0\x9F\x8E\xB5";
    report.argv.push_back(awkward);
    report.exit.message = awkward;
    const std::string textOut = reportText(report);
    for (const char c : textOut) {
        // Plain char may be signed. Without the cast the bytes of the UTF-8 characters could be
        // negative and count as control bytes below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        // A newline is let through since the writer may use it between tokens. One left raw inside
        // a string is still caught, because json::parse below refuses control characters in
        // strings.
        EXPECT_TRUE(byte >= 0x20 || c == '\n') << "raw control byte " << static_cast<int>(byte);
    }
    EXPECT_EQ(textOut.back(), '\n');
    const json root = json::parse(textOut);
    EXPECT_EQ(root["argv"].back().get<std::string>(), awkward);
    EXPECT_EQ(root["exit"]["message"].get<std::string>(), awkward);
    EXPECT_NE(textOut.find("\\u0000"), std::string::npos);
    EXPECT_NE(textOut.find("\\u0007"), std::string::npos);
}

// The replacement character loses which byte stood there, so the two paths also carry the whole
// name in hex: "in", FF, FE, ".wav" becomes 69 6e, ff, fe, 2e 77 61 76. For the arguments and
// chunk ids only the replaced text is checked.
TEST(ReportText, NameThatIsNotUtf8IsShownWithItsExactBytes) {
    RunReport report = fullRun();
    report.input->path = "in\xFF\xFE.wav";
    report.output->path = "out\xE9.wav";
    report.argv[1] = report.input->path;
    report.input->header->chunks[1].id = "L\x80ST";
    const json root = parsed(report);
    EXPECT_EQ(root["input"]["path"], "in\xEF\xBF\xBD\xEF\xBF\xBD.wav");
    EXPECT_EQ(root["input"]["path_hex"], "696efffe2e776176");
    EXPECT_EQ(root["output"]["path"], "out\xEF\xBF\xBD.wav");
    EXPECT_EQ(root["output"]["path_hex"], "6f7574e92e776176");
    EXPECT_EQ(root["argv"][1], "in\xEF\xBF\xBD\xEF\xBF\xBD.wav");
    EXPECT_EQ(root["input"]["header"]["chunks"][1]["id"], "L\xEF\xBF\xBDST");

    // A name that is valid UTF-8 has a null path_hex, so a reader can tell from that key alone
    // whether the shown path is exact.
    const json plain = parsed(fullRun());
    EXPECT_TRUE(plain["input"]["path_hex"].is_null());
    EXPECT_TRUE(plain["output"]["path_hex"].is_null());
}

TEST(ReportText, StepsThatDidNotRunAreNullAndNoKeyIsMissing) {
    const json early = parsed(earlyStop());
    const json full = parsed(fullRun());
    for (const char* key : {"schema", "tool", "argv", "exit"}) {
        EXPECT_TRUE(early.contains(key)) << key;
        EXPECT_FALSE(early[key].is_null()) << key;
    }
    EXPECT_EQ(early["schema"], 1);
    EXPECT_EQ(early["tool"]["name"], "tambrelo");
    EXPECT_EQ(early["exit"]["word"], "input-open");
    EXPECT_EQ(early["exit"]["code"], 1);
    EXPECT_TRUE(early["input"]["file_size"].is_null());
    EXPECT_TRUE(early["input"]["header"].is_null());
    for (const char* key : sectionKeys) {
        // Must stop the test here: indexing a const json object with a key it lacks is undefined,
        // and the lines below index with this key.
        ASSERT_TRUE(early.contains(key)) << key;
        if (std::string(key) != "input") {
            EXPECT_TRUE(early[key].is_null()) << key;
        }
        EXPECT_TRUE(full[key].is_object()) << key;
    }
    // The same keys, in the same order, whatever ran.
    std::vector<std::string> earlyKeys;
    std::vector<std::string> fullKeys;
    for (const auto& item : early.items()) earlyKeys.push_back(item.key());
    for (const auto& item : full.items()) fullKeys.push_back(item.key());
    EXPECT_EQ(earlyKeys, fullKeys);
    EXPECT_TRUE(full["exit"]["message"].is_null());
}

TEST(ReportText, DerivedFiguresFollowFromTheRecord) {
    const json root = parsed(fullRun());
    const json& analysis = root["analysis"];
    // The larger of the two channel peaks, 16384 and 0; the record has no field of its own for it.
    EXPECT_EQ(analysis["peak"], 16384);
    // 16384 is half of 32768, so the level is 20 x log10(0.5), about -6.02 dB.
    EXPECT_NEAR(analysis["channels"][0]["peak_dbfs"].get<double>(), 20.0 * std::log10(0.5), 1e-12);
    EXPECT_EQ(analysis["channels"][0]["first_frame"], 1234);
    // A silent channel has no level in decibels and no first frame.
    EXPECT_EQ(analysis["channels"][1]["peak"], 0);
    EXPECT_TRUE(analysis["channels"][1]["peak_dbfs"].is_null());
    EXPECT_TRUE(analysis["channels"][1]["first_frame"].is_null());
    // The status line's figures as the record has them, floats widened exactly.
    EXPECT_EQ(analysis["status_line"]["peek_db"].get<double>(), static_cast<double>(-6.0205F));
    EXPECT_EQ(analysis["status_line"]["maxclip_db"].get<double>(), static_cast<double>(-0.0005F));
    EXPECT_EQ(analysis["status_line"]["peak_level"], 16384);
    // The type is checked apart from the value because the JSON library compares 16384 and 16384.0
    // as equal.
    EXPECT_TRUE(analysis["status_line"]["peak_level"].is_number_integer());
    EXPECT_TRUE(analysis["reference_level"].is_number_integer());
    EXPECT_EQ(analysis["gain"]["fixed_gain"], 8169);
    EXPECT_EQ(analysis["gain"]["float_gain"].get<double>(), 1.9998779296875);
    EXPECT_EQ(analysis["gain"]["integer_target_level"], 32678);
    ASSERT_EQ(analysis["clip_budget"].size(), 5U);
    EXPECT_EQ(analysis["clip_budget"][4]["clips"], 1000);
    // With 1000 clips allowed the record's reference is 1, so the gain reaches from 1 to 32768,
    // about 90.3 dB.
    EXPECT_NEAR(analysis["clip_budget"][4]["gain_db"].get<double>(), 20.0 * std::log10(32768.0), 1e-12);
    EXPECT_NEAR(root["gain"]["db"].get<double>(), 20.0 * std::log10(1.9998779296875), 1e-12);
    // 16385 times the factor is about 32767.9999, and the report is expected to show the whole
    // number 32768.
    EXPECT_EQ(root["gain"]["target_level"], 32768);
    EXPECT_EQ(root["gain"]["clamped"], json::array({3, 0}));
    EXPECT_EQ(root["trim"]["start_seconds"].get<double>(), 0.01);
    EXPECT_EQ(root["trim"]["end_seconds"].get<double>(), 0.5);
    EXPECT_EQ(root["output"]["bytes_written"], 30044);
    EXPECT_EQ(root["output"]["complete"], true);
    EXPECT_EQ(root["time"]["analysis"]["mib_per_second"].get<double>(), 4.0);
    EXPECT_EQ(root["time"]["processing"]["mib_per_second"].get<double>(), 8.0);
}

TEST(ReportText, InfiniteGainIsNullRatherThanInvalidJson) {
    RunReport report = fullRun();
    // 9000 tenths are 900 dB, a factor of 10 to the 45th, beyond the float range, hence infinity.
    // JSON has no way to write infinity, so the factor and the figures derived from it must be
    // null, while the requested tenths stay readable.
    report.gain = ReportGain{GainSource::FixedDb, GainArithmetic::Float, INFINITY, std::nullopt, 9000, {0, 0}};
    const std::string textOut = reportText(report);
    const json root = json::parse(textOut);
    EXPECT_TRUE(root["gain"]["factor"].is_null());
    EXPECT_TRUE(root["gain"]["db"].is_null());
    EXPECT_TRUE(root["gain"]["target_level"].is_null());
    EXPECT_EQ(root["gain"]["tenths_db"], 9000);
}

class ReportSchema : public ::testing::Test {
protected:
    ScratchDir dir;
    // python3-jsonschema's verdict; the fuzz target's own structural check
    // must give the same on every document.
    test::SchemaCheck check(const json& document, const std::string& name = "r.json") {
        // The stream is a temporary that closes at the end of this statement. The file must be
        // complete before the validator opens it by name.
        std::ofstream(dir.path(name)) << document.dump();
        const test::SchemaCheck result = test::validateReport(dir.path(name));
        // Static, so the schema is read and parsed once, not for each document checked.
        static const json schema = json::parse(slurp(test::reportSchemaPath()));
        const std::vector<std::string> faults = test::reportShapeFaults(document, schema);
        std::string said;
        for (const std::string& fault : faults) said += fault + "\n";
        // Tests that the two checkers agree, not that the document is good. The callers decide
        // from the returned verdict which answer they wanted, so a refused document causes no
        // failure here when both refuse it.
        EXPECT_EQ(faults.empty(), result.valid) << name << ": " << said << result.output;
        return result;
    }
};

TEST_F(ReportSchema, AcceptsReportsOfEveryShape) {
    RunReport foreign = fullRun();
    foreign.input->path = "in\xFF.wav";
    foreign.output->path = "\xC0.wav";
    foreign.input->header->declaredFormat = ReportDeclaredFormat{
        ReportFormatState::Unsupported, 0xFFFE, 6, 96000, 24, 20, 0x3F, "tag 0xFFFE, subformat 3, channels 6, bits 24"};
    // A run ended by signal 2: the exit code is 128 + 2 = 130, the analysis has a stop reason but
    // neither gain, and the gain section and the analysis time are absent.
    RunReport silentStop = fullRun();
    silentStop.exit = {130, ExitWord::Signal, "Terminated by signal 2"};
    silentStop.analysis->reason = GainReason::Stopped;
    silentStop.analysis->stop = AnalysisStop::Signal;
    silentStop.analysis->floatGain.reset();
    silentStop.analysis->fixedGain.reset();
    silentStop.gain.reset();
    silentStop.output->end = OutputEnd::Signal;
    silentStop.time->analysis.reset();
    const std::pair<const char*, RunReport> reports[] = {
        {"early", earlyStop()}, {"full", fullRun()}, {"foreign", foreign}, {"signal", silentStop}};
    for (const auto& [name, report] : reports) {
        const test::SchemaCheck result = check(parsed(report), std::string(name) + ".json");
        EXPECT_TRUE(result.valid) << name << ": " << result.output;
    }
}

TEST_F(ReportSchema, RefusesAnythingOffTheContract) {
    const json good = parsed(fullRun());
    struct Case {
        const char* what;
        std::function<void(json&)> change;
    };
    // Each change breaks one rule and leaves the rest intact. Some values would be right
    // elsewhere: "io-error" is a known word but does not go with code 0, and null is accepted for
    // an infinite gain factor but not for the peak.
    const Case cases[] = {
        {"missing section", [](json& j) { j.erase("trim"); }},
        {"missing inner key", [](json& j) { j["output"].erase("frames"); }},
        {"unknown key", [](json& j) { j["gain"]["extra"] = 1; }},
        {"number as text", [](json& j) { j["plan"]["parts"] = "1"; }},
        {"unknown exit word", [](json& j) { j["exit"]["word"] = "fine"; }},
        {"word that does not fit the code", [](json& j) { j["exit"]["word"] = "io-error"; }},
        {"signal word with a small code", [](json& j) { j["exit"] = {{"code", 1}, {"word", "signal"}, {"message", nullptr}}; }},
        {"negative level", [](json& j) { j["analysis"]["channels"][0]["peak"] = -1; }},
        {"path_hex not hex", [](json& j) { j["input"]["path_hex"] = "zz"; }},
        {"schema version", [](json& j) { j["schema"] = 2; }},
        {"non-finite number, written as null", [](json& j) { j["analysis"]["peak"] = nullptr; }},
        {"fractional count", [](json& j) { j["plan"]["parts"] = 1.5; }},
        {"negative audio length", [](json& j) { j["input"]["header"]["audio_length"] = -6; }},
        {"no too-short figure", [](json& j) { j["input"]["header"].erase("too_short_bytes"); }},
    };
    // If the unchanged report were refused, each case below would be refused too and prove
    // nothing.
    ASSERT_TRUE(check(good).valid);
    for (const Case& c : cases) {
        json changed = good;
        c.change(changed);
        EXPECT_FALSE(check(changed).valid) << c.what;
    }
}

TEST_F(ReportSchema, ListsExactlyTheToolsExitWords) {
    const json schema = json::parse(slurp(test::reportSchemaPath()));
    std::set<std::string> listed;
    for (const auto& word : schema["definitions"]["runReport"]["properties"]["exit"]["properties"]["word"]["enum"]) {
        listed.insert(word);
    }
    std::set<std::string> tool;
    // Walks the enumerators by number, which relies on their being consecutive with Ok first and
    // Signal last. A word added after Signal would not be visited.
    for (int w = static_cast<int>(ExitWord::Ok); w <= static_cast<int>(ExitWord::Signal); ++w) {
        tool.insert(std::string(exitWordText(static_cast<ExitWord>(w))));
    }
    EXPECT_EQ(listed, tool);
    // A set drops duplicates, so two exit words sharing one text would bring the count below 13. A
    // new exit word changes this number along with the schema.
    EXPECT_EQ(tool.size(), 13U);
}

class ReportFile : public ::testing::Test {
protected:
    ScratchDir dir;
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.dir())) {
            names.push_back(entry.path().filename().string());
        }
        // directory_iterator gives entries in no particular order; sorting lets the tests compare
        // with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The listing matters as much as the contents: a temporary left beside the report would show up as
// a second name.
TEST_F(ReportFile, NewFileHoldsTheWholeReportAndNoTemporaryIsLeft) {
    const RunReport report = fullRun();
    ASSERT_TRUE(writeReport(report, dir.path("r.json")));
    EXPECT_EQ(slurp(dir.path("r.json")), reportText(report));
    EXPECT_EQ(entries(), std::vector<std::string>{"r.json"});
}

TEST_F(ReportFile, ReplacesAnOlderReportKeepingItsPermissions) {
    test::writeFile(dir.path("r.json"), test::Bytes{'o', 'l', 'd'});
    // Set with chmod because the mode a new file gets depends on the umask, and the test needs a
    // known one to find again afterwards.
    ASSERT_EQ(::chmod(dir.path("r.json").c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(::stat(dir.path("r.json").c_str(), &before), 0);
    ASSERT_TRUE(writeReport(earlyStop(), dir.path("r.json")));
    struct stat after {};
    ASSERT_EQ(::stat(dir.path("r.json").c_str(), &after), 0);
    // The mask keeps the permission, set-id and sticky bits and drops the file type that st_mode
    // also holds.
    EXPECT_EQ(after.st_mode & 07777, 0640U);
    // Renamed into place: a reader holding the old file still sees the old one.
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(slurp(dir.path("r.json")), reportText(earlyStop()));
    EXPECT_EQ(entries(), std::vector<std::string>{"r.json"});
}

TEST_F(ReportFile, ThroughALinkTheLinkStays) {
    test::writeFile(dir.path("real.json"), test::Bytes{'x'});
    // The target is relative, so it resolves against the directory that holds the link, not the
    // one the test runs in.
    ASSERT_EQ(::symlink("real.json", dir.path("link.json").c_str()), 0);
    ASSERT_TRUE(writeReport(earlyStop(), dir.path("link.json")));
    struct stat link {};
    // lstat looks at the link itself; stat would follow it and report the regular file behind it.
    ASSERT_EQ(::lstat(dir.path("link.json").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(slurp(dir.path("real.json")), reportText(earlyStop()));
    EXPECT_EQ(entries(), (std::vector<std::string>{"link.json", "real.json"}));
}

TEST_F(ReportFile, DevicesAreWrittenDirectlyAndTheirFaultsSaid) {
    EXPECT_TRUE(writeReport(earlyStop(), "/dev/null"));
    // Each write to /dev/full fails with ENOSPC, which gives a full disk without filling one. The
    // error field is compared with errno values, here and for the missing directory and the
    // directory given as a file.
    EXPECT_EQ(writeReport(earlyStop(), "/dev/full").error, ENOSPC);
    EXPECT_EQ(writeReport(earlyStop(), dir.path("no/such/dir.json")).error, ENOENT);
    EXPECT_EQ(writeReport(earlyStop(), dir.dir()).error, EISDIR);
    // None of the failed writes may leave anything behind in the scratch directory.
    EXPECT_TRUE(entries().empty());
}

TEST_F(ReportFile, DashIsStandardOutput) {
    // Standard output goes to a file for the length of the write.
    const std::string captured = dir.path("stdout");
    const int fd = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Text already waiting in the stdio buffer would otherwise be flushed into the capture file
    // and spoil the comparison.
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(fd, STDOUT_FILENO);
    // Nothing is asserted while output is redirected, since a failure message would land in the
    // capture file. The report must have reached the descriptor by the time this returns; text
    // still buffered would come out after the descriptor is restored.
    const ReportWrite result = writeReport(fullRun(), "-");
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(fd);
    EXPECT_TRUE(result);
    EXPECT_EQ(slurp(captured), reportText(fullRun()));
}

}  // namespace
}  // namespace tambrelo
