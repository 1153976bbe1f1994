/*
 * Checks how the words after -bat become an output folder, options for the single runs, flags of
 * the batch itself and a list of files. The command tests go through parse, which puts the program
 * name and -bat in front, and those with valid lines use parsed to get the command out of the
 * variant. The last test covers splitting a path list held as text.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/BatchCommand.h"

namespace tambrelo {
namespace {

std::variant<BatchCommand, BatchUsageError> parse(const std::vector<std::string_view>& tail) {
    std::vector<std::string_view> words{"tambrelo", "-bat"};
    words.insert(words.end(), tail.begin(), tail.end());
    return parseBatchCommand(words);
}

// A usage error is recorded as a failure and an empty command returned, so the caller's checks
// still run. ADD_FAILURE is used because a fatal ASSERT cannot stand in a function that returns a
// value.
BatchCommand parsed(const std::vector<std::string_view>& tail) {
    auto result = parse(tail);
    if (auto* error = std::get_if<BatchUsageError>(&result)) ADD_FAILURE() << error->reason;
    return std::holds_alternative<BatchCommand>(result) ? std::get<BatchCommand>(result) : BatchCommand{};
}

TEST(BatchCommand, SplitsOutdirRunOptionsBatchFlagsAndFiles) {
    const BatchCommand c = parsed({"out", "-nr", "-inp", "-ctl", "50", "-alb", "-j", "4", "-q", "-0", "-ndb", "-30",
                                   "--", "-odd.wav", "/abs/b.wav", "--", "-nr"});
    EXPECT_EQ(c.outdir, "out");
    // Batch flags are taken out, -j along with its 4, while run options keep their order and their
    // values.
    EXPECT_EQ(c.runOptionWords, (std::vector<std::string>{"-nr", "-ctl", "50", "-ndb", "-30"}));
    // The single run's own parser read them: -ndb -30 is a negative number.
    EXPECT_EQ(c.settings.normalizeMode, NormalizeMode::Float);
    EXPECT_EQ(c.settings.cutLevel, 50);
    EXPECT_EQ(static_cast<std::int32_t>(c.settings.gainTenthsDb), -30);
    EXPECT_TRUE(c.flags.inPlace);
    EXPECT_TRUE(c.flags.album);
    EXPECT_TRUE(c.flags.quiet);
    EXPECT_TRUE(c.flags.nulSeparated);
    EXPECT_EQ(c.flags.jobs, 4U);
    // Every word after the first "--" is a file, options and "--" alike.
    EXPECT_EQ(c.fileWords, (std::vector<std::string>{"-odd.wav", "/abs/b.wav", "--", "-nr"}));
    EXPECT_FALSE(c.filesFromInput);
}

TEST(BatchCommand, DefaultsWithoutOptions) {
    const BatchCommand c = parsed({"out", "--", "a.wav"});
    EXPECT_TRUE(c.runOptionWords.empty());
    EXPECT_EQ(c.settings, RunSettings{});
    EXPECT_FALSE(c.flags.inPlace || c.flags.album || c.flags.quiet || c.flags.nulSeparated);
    // Unset rather than a number, so the caller can tell that -j was not given.
    EXPECT_FALSE(c.flags.jobs.has_value());
}

TEST(BatchCommand, ReportPathWordIsNeverABatchFlag) {
    // A single run takes the word after -rep as a path whatever it is.
    const BatchCommand c = parsed({"out", "-rep", "-q", "--", "a.wav"});
    EXPECT_FALSE(c.flags.quiet);
    EXPECT_EQ(c.settings.reportPath, "-q");
    // "--" still ends the options: -rep right before it sets nothing.
    const BatchCommand last = parsed({"out", "-rep", "--", "a.wav"});
    EXPECT_FALSE(last.settings.reportPath.has_value());
    EXPECT_EQ(last.fileWords, (std::vector<std::string>{"a.wav"}));
}

TEST(BatchCommand, DashAloneReadsTheListFromStandardInput) {
    EXPECT_TRUE(parsed({"out", "--", "-"}).filesFromInput);
    // The dash must be the only word; with a second one the list is not read from standard input.
    EXPECT_FALSE(parsed({"out", "--", "-", "a.wav"}).filesFromInput);
}

TEST(BatchCommand, UsageErrors) {
    // -j right before "--" is an error, unlike -rep in the same place, which is just left unset.
    const std::vector<std::vector<std::string_view>> cases{
        {},                                  // no output folder
        {"out"},                             // no "--"
        {"out", "-nr", "a.wav"},             // files without "--"
        {"out", "-nr", "--"},                // nothing after "--"
        {"out", "-j", "--", "a.wav"},        // -j without its number
        {"out", "-j", "0", "--", "a.wav"},   // no jobs
        {"out", "-j", "-2", "--", "a.wav"},  // negative jobs
        {"out", "-j"},
    };
    for (const auto& tail : cases) {
        std::string line;
        for (std::string_view word : tail) line.append(word).append(" ");
        SCOPED_TRACE(line);
        EXPECT_TRUE(std::holds_alternative<BatchUsageError>(parse(tail)));
    }
}

TEST(SplitPathList, LinesOrNulBytes) {
    using Paths = std::vector<std::string>;
    EXPECT_EQ(splitPathList("a.wav\nsub dir/b.wav\n", false), (Paths{"a.wav", "sub dir/b.wav"}));
    // An empty line gives no entry, and neither does the newline that ends a list.
    EXPECT_EQ(splitPathList("a.wav\n\nb.wav", false), (Paths{"a.wav", "b.wav"}));
    // A NUL-parted list keeps newlines inside names.
    const std::string nul("odd\nname.wav\0b.wav\0", 19);
    // The string was built with its length of 19, as a plain literal would end at the first NUL,
    // after 12 characters.
    EXPECT_EQ(splitPathList(nul, true), (Paths{"odd\nname.wav", "b.wav"}));
    // Split by lines, NUL is an ordinary byte: the second entry keeps both, 8 + 1 + 5 + 1 = 15
    // characters.
    EXPECT_EQ(splitPathList(nul, false), (Paths{"odd", std::string("name.wav\0b.wav\0", 15)}));
    EXPECT_TRUE(splitPathList("", false).empty());
}

}  // namespace
}  // namespace tambrelo
