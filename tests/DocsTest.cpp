/*
 * Checks the manual page and the README against the program's option table, its version string and
 * a list of exit statuses. Each document is read as text from the source tree and parsed into a
 * map from option name to argument, the same shape the table is turned into, so a missing option,
 * an extra one or a differing argument name fails one comparison. The parsers rely on the exact
 * markup of the two documents. The last test runs groff over the manual page where it is
 * installed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>

#include "Version.h"
#include "app/Options.h"
#include "support/RunTool.h"
#include "support/WavBytes.h"

namespace tambrelo::test {
namespace {

std::string sourceText(const std::string& name) {
    const Bytes bytes = readFile(std::string(TAMBRELO_SOURCE_DIR) + "/" + name);
    return std::string(bytes.begin(), bytes.end());
}

// The lines from the one starting with `first` up to the next one starting
// with `next` (or the end).
std::vector<std::string> section(const std::string& text, std::string_view first, std::string_view next) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        // Tested before the start line is recognised: ".SH OPTIONS" itself starts with ".SH " and
        // would otherwise end its own section at once.
        if (inside && line.starts_with(next)) break;
        if (line.starts_with(first)) inside = true;
        if (inside) lines.push_back(line);
    }
    return lines;
}

// Option name -> the argument the entry shows ("" for none).
using Documented = std::map<std::string, std::string>;

// The tagged entries of the manual page's OPTIONS section: a .TP line
// followed by ".B \-name" or ".BI \-name " ARG "".
Documented manualOptions() {
    const std::vector<std::string> lines = section(sourceText("man/tambrelo.1"), ".SH OPTIONS", ".SH ");
    Documented options;
    // The bound is written as i + 1 so that the line after a .TP exists and an empty section does
    // not wrap around.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] != ".TP") continue;
        std::istringstream tag(lines[i + 1]);
        std::string macro, name, argument;
        tag >> macro >> name;
        if ((macro != ".B" && macro != ".BI") || !name.starts_with("\\-")) continue;
        if (macro == ".BI") {
            // The rest of the line still has its quotes and spaces: `" NUM "` becomes NUM.
            std::getline(tag, argument);
            std::erase(argument, '"');
            std::erase(argument, ' ');
        }
        options[name.substr(2)] = argument;
    }
    return options;
}

// The rows of the README's option table: "| `-name ARG` | what it does |".
Documented readmeOptions() {
    std::istringstream in(sourceText("README.md"));
    Documented options;
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("| `-")) continue;
        // Index 4 is just past "| `-": for "| `-bs BYTES` |" the closing backtick is at 12, so 8
        // characters, "bs BYTES", are taken and then split at the space.
        const std::string cell = line.substr(4, line.find('`', 4) - 4);
        const std::size_t space = cell.find(' ');
        options[cell.substr(0, space)] = space == std::string::npos ? "" : cell.substr(space + 1);
    }
    return options;
}

// The option table as the documents must show it.
Documented tableOptions() {
    Documented options;
    for (const OptionEntry& row : optionTable) {
        const bool takesArgument = (row.flags & TakesArgument) != 0;
        options[std::string(row.name)] = takesArgument ? (row.name == "bs" ? "BYTES" : "NUM") : "";
        // Comes second so that FILE replaces whatever the line above stored.
        if ((row.flags & TakesPath) != 0) options[std::string(row.name)] = "FILE";
    }
    return options;
}

TEST(Docs, ManualPageDescribesEveryOptionOfTheTableAndNoOther) {
    EXPECT_EQ(manualOptions(), tableOptions());
}

TEST(Docs, ReadmeDescribesEveryOptionOfTheTableAndNoOther) {
    EXPECT_EQ(readmeOptions(), tableOptions());
}

TEST(Docs, ManualPageAndReadmeListEveryExitStatus) {
    const std::vector<std::string> manual = section(sourceText("man/tambrelo.1"), ".SH EXIT STATUS", ".SH ");
    const std::vector<std::string> readme = section(sourceText("README.md"), "## Exit codes", "## ");
    for (const std::string code : {"0", "1", "2", "3", "4", "5", "128 + n"}) {
        const bool inManual = std::find(manual.begin(), manual.end(), ".B " + code) != manual.end();
        const bool inReadme = std::any_of(readme.begin(), readme.end(), [&](const std::string& line) {
            // The closing " |" keeps code 1 from matching the row of "128 + n".
            return line.starts_with("| " + code + " |");
        });
        EXPECT_TRUE(inManual) << "exit status " << code << " missing from the manual page";
        EXPECT_TRUE(inReadme) << "exit code " << code << " missing from the README";
    }
}

TEST(Docs, ManualPageCarriesTheProjectVersion) {
    const std::vector<std::string> title = section(sourceText("man/tambrelo.1"), ".TH ", ".");
    // Also guards title[0] below: without a .TH line the section is empty.
    ASSERT_EQ(title.size(), 1u);
    EXPECT_NE(title[0].find(std::string("\"tambrelo ") + TAMBRELO_VERSION + "\""), std::string::npos) << title[0];
}

// Returns the first match in PATH order, or an empty string, which the groff test turns into a
// skip.
std::string findOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = dir + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

TEST(Docs, ManualPagePassesGroffWithAllWarnings) {
    const std::string groff = findOnPath("groff");
    if (groff.empty()) GTEST_SKIP() << "groff is not installed (Debian package groff-base): manual page check skipped";
    // -z suppresses the formatted page and -ww turns on all warnings; these go to stderr, so it
    // must be empty too.
    const ToolRun lint =
        runProgram(groff, {"-man", "-ww", "-z", std::string(TAMBRELO_SOURCE_DIR) + "/man/tambrelo.1"});
    EXPECT_EQ(lint.exitCode, 0);
    EXPECT_EQ(lint.stderrText, "");
    EXPECT_EQ(lint.stdoutText, "");
}

}  // namespace
}  // namespace tambrelo::test
