/*
 * Runs the command line parser on lists of words and compares the RunSettings it fills with an
 * expected one. Each table row pairs option words with a function that changes default settings,
 * so a row states just what should differ. The parse helper puts a program name and two file names
 * in front of the options, and printable turns both sides into text for a failed comparison.
 * Further tests check the file name positions, the skipping of an argument word, and the number
 * conversion by itself.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/Options.h"

namespace tambrelo {
namespace {

// Lays the words out as main would receive them: program name at 0, input at 1, output at 2,
// options from 3. With {"-sw", "5"} the parser gets a count of 5.
RunSettings parse(const std::vector<std::string>& options, std::string input = "in.wav",
                  std::string output = "out.wav") {
    std::vector<std::string> words{"tambrelo", std::move(input), std::move(output)};
    words.insert(words.end(), options.begin(), options.end());
    // The pointers borrow the strings' own buffers, so they are taken only once the word list is
    // complete. Adding a word later could move the strings and leave these pointers dangling.
    std::vector<const char*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());
    // Ends the array with a null pointer as main's argv does. The count passed below comes from
    // words, so it does not include this entry.
    argv.push_back(nullptr);
    RunSettings settings;
    parseOptions(static_cast<int>(words.size()), argv.data(), settings);
    return settings;
}

std::string printable(const RunSettings& s) {
    // A path that was not given prints as "(none)" and an empty one as nothing, which keeps the
    // row with an empty -rep argument apart from rows without -rep. The mode prints as its number.
    return "swap=" + std::to_string(s.swapChannels) +
           " mode=" + std::to_string(static_cast<std::uint32_t>(s.normalizeMode)) +
           " cut=" + std::to_string(s.cutLevel) + " clips=" + std::to_string(s.maxClips) +
           " tenths=" + std::to_string(s.gainTenthsDb) + " limit=" + std::to_string(s.signLimit) +
           " dup=" + std::to_string(s.duplicate) + " bs=" + std::to_string(s.bufferSize) +
           " rep=" + s.reportPath.value_or("(none)") + " lu=" + std::to_string(s.loudness) +
           " target=" + std::to_string(s.loudnessTargetTenths) + " ceiling=" + std::to_string(s.truePeakCeilingTenths);
}

// One row of the table. The words are those after the two file names.
struct OptionCase {
    std::vector<std::string> words;
    // Must hold a callable even when nothing should change, because calling an empty std::function
    // throws; such rows pass a lambda with an empty body.
    std::function<void(RunSettings&)> change;  // applied to the defaults
};

// Conversion to unsigned wraps modulo 2^32, so -2 becomes 4294967294 and -30 becomes 4294967266.
// Rows can then show the number as it is typed on the command line.
constexpr auto asUnsigned = [](std::int32_t value) { return static_cast<std::uint32_t>(value); };

// An argument equal to the default is not repeated in a row's change. The rows with "-nlu", "-230"
// set no target, and the one with "-ndb", "0" sets no gain, so they hold only while the defaults
// are -230 and 0. Changing either default means spelling the value out there.
const std::vector<OptionCase>& optionCases() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. Several rows check where parsing resumes: in "-ctl", "-rep", "r.json" the second word
    // is no number, so -ctl stores nothing, and the parser reads -rep as an option that takes the
    // path.
    static const std::vector<OptionCase> cases = {
        {{}, [](RunSettings&) {}},
        // Flags, "-" and "/" alike.
        {{"-sw"}, [](RunSettings& s) { s.swapChannels = 1; }},
        {{"/sw"}, [](RunSettings& s) { s.swapChannels = 1; }},
        {{"-df"}, [](RunSettings& s) { s.duplicate = 1; }},
        {{"/df", "-sw"}, [](RunSettings& s) { s.duplicate = 1; s.swapChannels = 1; }},
        {{"-nr"}, [](RunSettings& s) { s.normalizeMode = NormalizeMode::Float; }},
        {{"-nri"}, [](RunSettings& s) { s.normalizeMode = NormalizeMode::Integer; }},
        {{"-na"}, [](RunSettings& s) { s.normalizeMode = NormalizeMode::AnalyzeOnly; }},
        // Whole-word, case-sensitive match; anything else is ignored.
        {{"-SW", "-Df", "/NR", "-swx", "-s", "--sw", "sw", "-", "/", "", "nr"}, [](RunSettings&) {}},
        {{"-nrI", "-nri2", "-n"}, [](RunSettings&) {}},
        // A number after an option without an argument is just ignored.
        {{"-sw", "5", "-df", "-7"}, [](RunSettings& s) { s.swapChannels = 1; s.duplicate = 1; }},
        // The later of -nr, -nri, -na, -ndb decides the mode.
        {{"-nr", "-nri"}, [](RunSettings& s) { s.normalizeMode = NormalizeMode::Integer; }},
        {{"-nri", "-nr"}, [](RunSettings& s) { s.normalizeMode = NormalizeMode::Float; }},
        {{"-nr", "-na"}, [](RunSettings& s) { s.normalizeMode = NormalizeMode::AnalyzeOnly; }},
        {{"-na", "-nri"}, [](RunSettings& s) { s.normalizeMode = NormalizeMode::Integer; }},
        // Options with a number.
        {{"-ctl", "50"}, [](RunSettings& s) { s.cutLevel = 50; }},
        {{"/ctl", "50"}, [](RunSettings& s) { s.cutLevel = 50; }},
        {{"-ncl", "12"}, [](RunSettings& s) { s.maxClips = 12; }},
        {{"-nsl", "28000"}, [](RunSettings& s) { s.signLimit = 28000; }},
        {{"-bs", "4096"}, [](RunSettings& s) { s.bufferSize = 4096; }},
        {{"-bs", "10"}, [](RunSettings& s) { s.bufferSize = 10; }},  // the run rounds it, not the parser
        {{"-ctl", "50", "-ctl", "7"}, [](RunSettings& s) { s.cutLevel = 7; }},
        {{"-ctl", "50", "-ncl", "3", "-nsl", "31000", "-bs", "8"},
         [](RunSettings& s) { s.cutLevel = 50; s.maxClips = 3; s.signLimit = 31000; s.bufferSize = 8; }},
        // Decimal conversion of the argument.
        {{"-ctl", "  42"}, [](RunSettings& s) { s.cutLevel = 42; }},
        {{"-ctl", "+42"}, [](RunSettings& s) { s.cutLevel = 42; }},
        {{"-ctl", " -7dB"}, [](RunSettings& s) { s.cutLevel = -7; }},
        {{"-ctl", "42abc"}, [](RunSettings& s) { s.cutLevel = 42; }},
        {{"-ctl", "50", "-ctl", "abc"}, [](RunSettings& s) { s.cutLevel = 0; }},  // taken, stores 0
        {{"-ctl", "", "-sw"}, [](RunSettings& s) { s.swapChannels = 1; }},        // empty word is an argument
        // Beyond 32 bits the number saturates.
        {{"-ctl", "2147483648"}, [](RunSettings& s) { s.cutLevel = 2147483647; }},
        {{"-ctl", "-2147483649"}, [](RunSettings& s) { s.cutLevel = -2147483647 - 1; }},
        {{"-ctl", "99999999999999999999999"}, [](RunSettings& s) { s.cutLevel = 2147483647; }},
        {{"-ncl", "4294967295"}, [](RunSettings& s) { s.maxClips = 2147483647; }},
        // A minus sign and a digit make a negative argument, not an option word.
        {{"-ctl", "-5"}, [](RunSettings& s) { s.cutLevel = -5; }},
        {{"-ctl", "-0"}, [](RunSettings& s) { s.cutLevel = 0; }},
        {{"-ncl", "-1"}, [](RunSettings& s) { s.maxClips = 0xFFFFFFFFU; }},
        {{"-nsl", "-2", "-sw"}, [](RunSettings& s) { s.signLimit = asUnsigned(-2); s.swapChannels = 1; }},
        // Any other "-" or "/" word is an option word, and the field keeps its value.
        {{"-ctl", "/5"}, [](RunSettings&) {}},
        {{"-ctl", "-x"}, [](RunSettings&) {}},
        {{"-ctl", "-"}, [](RunSettings&) {}},
        {{"-ctl", "9", "-ctl", "-sw"}, [](RunSettings& s) { s.cutLevel = 9; s.swapChannels = 1; }},
        {{"-ctl", "/sw"}, [](RunSettings& s) { s.swapChannels = 1; }},
        {{"-bs", "-df"}, [](RunSettings& s) { s.duplicate = 1; }},
        {{"-ctl"}, [](RunSettings&) {}},
        {{"-sw", "-ncl"}, [](RunSettings& s) { s.swapChannels = 1; }},
        // -ndb selects Float whether or not a number follows.
        {{"-ndb"}, [](RunSettings& s) { s.normalizeMode = NormalizeMode::Float; }},
        {{"-ndb", "0"}, [](RunSettings& s) { s.normalizeMode = NormalizeMode::Float; }},
        {{"-ndb", "65"}, [](RunSettings& s) { s.normalizeMode = NormalizeMode::Float; s.gainTenthsDb = 65; }},
        {{"-ndb", "-30"},
         [](RunSettings& s) { s.normalizeMode = NormalizeMode::Float; s.gainTenthsDb = asUnsigned(-30); }},
        {{"-ndb", "-sw"}, [](RunSettings& s) { s.normalizeMode = NormalizeMode::Float; s.swapChannels = 1; }},
        {{"-ndb", "/5"}, [](RunSettings& s) { s.normalizeMode = NormalizeMode::Float; }},
        {{"-ndb", "65", "-ndb"}, [](RunSettings& s) { s.normalizeMode = NormalizeMode::Float; s.gainTenthsDb = 65; }},
        {{"-na", "-ndb"}, [](RunSettings& s) { s.normalizeMode = NormalizeMode::Float; }},
        {{"-ndb", "65", "-nri"},
         [](RunSettings& s) { s.normalizeMode = NormalizeMode::Integer; s.gainTenthsDb = 65; }},
        {{"-nri", "-ndb", "65"}, [](RunSettings& s) { s.normalizeMode = NormalizeMode::Float; s.gainTenthsDb = 65; }},
        {{"-na", "-ndb", "65"}, [](RunSettings& s) { s.normalizeMode = NormalizeMode::Float; s.gainTenthsDb = 65; }},
        {{"-ndb", "65", "-na"},
         [](RunSettings& s) { s.normalizeMode = NormalizeMode::AnalyzeOnly; s.gainTenthsDb = 65; }},
        {{"-ndb", "65", "-ndb", "0"}, [](RunSettings& s) { s.normalizeMode = NormalizeMode::Float; }},
        // -rep takes the next word as a path, whatever it begins with.
        {{"-rep", "r.json"}, [](RunSettings& s) { s.reportPath.emplace("r.json"); }},
        {{"/rep", "-"}, [](RunSettings& s) { s.reportPath.emplace("-"); }},
        {{"-rep", "/abs/r.json", "-sw"}, [](RunSettings& s) { s.reportPath.emplace("/abs/r.json"); s.swapChannels = 1; }},
        {{"-rep", "-nr"}, [](RunSettings& s) { s.reportPath.emplace("-nr"); }},
        {{"-rep", ""}, [](RunSettings& s) { s.reportPath.emplace(""); }},
        {{"-rep", "a", "-rep", "b"}, [](RunSettings& s) { s.reportPath.emplace("b"); }},
        {{"-ctl", "-rep", "r.json"}, [](RunSettings& s) { s.reportPath.emplace("r.json"); }},
        {{"-nr", "-rep"}, [](RunSettings& s) { s.normalizeMode = NormalizeMode::Float; }},
        {{"-REP", "r.json", "-repx", "q"}, [](RunSettings&) {}},
        // -nlu is a way of finding the gain like -nr: the last one decides,
        // and it measures the loudness wherever it stands.
        {{"-lu"}, [](RunSettings& s) { s.loudness = 1; }},
        {{"-nlu", "-160"},
         [](RunSettings& s) { s.normalizeMode = NormalizeMode::Loudness; s.loudness = 1; s.loudnessTargetTenths = -160; }},
        {{"-nlu"}, [](RunSettings& s) { s.normalizeMode = NormalizeMode::Loudness; s.loudness = 1; }},
        {{"-nlu", "-230", "-nri"}, [](RunSettings& s) { s.normalizeMode = NormalizeMode::Integer; s.loudness = 1; }},
        {{"-nr", "-nlu", "-230"}, [](RunSettings& s) { s.normalizeMode = NormalizeMode::Loudness; s.loudness = 1; }},
        {{"-ndb", "30", "-nlu", "-200"},
         [](RunSettings& s) {
             // Replaces the Float that -ndb had selected, since the later option decides.
             s.normalizeMode = NormalizeMode::Loudness;
             s.loudness = 1;
             // Changing the mode does not clear numbers already stored, so the 30 from -ndb is
             // still expected.
             s.gainTenthsDb = 30;
             // "-200" is a minus sign and a digit, so -nlu takes it as its argument.
             s.loudnessTargetTenths = -200;
         }},
        {{"-ntp", "-5"}, [](RunSettings& s) { s.truePeakCeilingTenths = -5; }},
        // -npk and -nmg keep their numbers as given (what a value above 0 or
        // below 0 counts as is the gain stage's); -nmg without one sets no cap.
        {{"-npk", "-10", "-nmg", "200"}, [](RunSettings& s) { s.peakTargetTenthsDb = -10; s.maxGainTenthsDb = 200; }},
        {{"-nmg", "-5"}, [](RunSettings& s) { s.maxGainTenthsDb = -5; }},
        {{"-nmg", "-nr"}, [](RunSettings& s) { s.normalizeMode = NormalizeMode::Float; }},
    };
    return cases;
}

TEST(ParseOptions, CommandLineTable) {
    for (const OptionCase& c : optionCases()) {
        // Brackets keep empty words and leading spaces visible in a failure: "-ctl", "  42" shows
        // as [-ctl] [  42].
        std::string line;
        for (const std::string& word : c.words) line += "[" + word + "] ";
        SCOPED_TRACE(line);
        // Fresh for each row, as are the settings inside parse, so no row depends on an earlier
        // one.
        RunSettings expected;
        c.change(expected);
        const RunSettings actual = parse(c.words);
        EXPECT_EQ(actual, expected) << "got      " << printable(actual) << "\nexpected " << printable(expected);
    }
}

TEST(ParseOptions, FileNameWordsAreNeverOptions) {
    // Read as options, these names would set swapChannels and duplicate, and the result would no
    // longer equal the defaults.
    EXPECT_EQ(parse({}, "-sw", "/df"), RunSettings{});
    // Word 3 is the first option word, even right after an option-like name.
    RunSettings swapped;
    swapped.swapChannels = 1;
    EXPECT_EQ(parse({"-sw"}, "-ctl", "-ctl"), swapped);
}

TEST(ParseOptions, ArgumentWordIsNotExaminedAsOption) {
    // "-5" is taken by -ctl; the parser then goes on with the word after it.
    RunSettings expected;
    // -ctl is word 3 and "-5" word 4, so parsing has to resume at word 5.
    expected.cutLevel = -5;
    // Shows that exactly one word was skipped: passing over two would lose -df and leave duplicate
    // at its default.
    expected.duplicate = 1;
    EXPECT_EQ(parse({"-ctl", "-5", "-df"}), expected);
}

// Covers the conversion without the option parser around it. Leading white space and one sign are
// accepted, then digits are read up to the first other character. Without a digit in that place
// the result is 0, so "- 5" and "+-5" both give 0. Digits are decimal whatever the prefix: "0x10"
// stops at the x and gives 0, and "00123" gives 123.
TEST(ParseNumber, DecimalConversionTable) {
    struct NumberCase {
        const char* text;
        std::int32_t value;
    };
    // The smallest value is written as -2147483647 - 1 because 2147483648 does not fit a 32-bit
    // int before the minus is applied. The limits appear in pairs, the last number that fits and
    // the first that saturates.
    const NumberCase cases[] = {
        {"0", 0},
        {"42", 42},
        {"   42", 42},
        {"\t\n 17", 17},
        {"+3", 3},
        {"-3", -3},
        {"12abc", 12},
        {"7 8", 7},
        {"abc", 0},
        {"", 0},
        {"- 5", 0},
        {"+-5", 0},
        {"--5", 0},
        {"0x10", 0},
        {"00123", 123},
        {"2147483647", 2147483647},
        {"2147483648", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"-2147483649", -2147483647 - 1},
        {"99999999999999999999", 2147483647},
        {"-99999999999999999999", -2147483647 - 1},
    };
    for (const NumberCase& c : cases) {
        // The brackets make blank and empty texts readable in the message. EXPECT rather than
        // ASSERT lets the remaining rows run after a failure.
        EXPECT_EQ(parseNumber(c.text), c.value) << "text [" << c.text << "]";
    }
}

}  // namespace
}  // namespace tambrelo
