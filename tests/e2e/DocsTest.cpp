// The README, the manual page and the usage screen against the tool and
// the repository: every option in all three, the same exit codes, the
// sample made as the README says, the folders the Layout names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "app/Options.h"
#include "support/RunTool.h"
#include "support/WavBytes.h"

namespace tambrelo::test {
namespace {

namespace fs = std::filesystem;

std::string sourceText(const std::string& name) {
    const Bytes bytes = readFile(std::string(TAMBRELO_SOURCE_DIR) + "/" + name);
    return std::string(bytes.begin(), bytes.end());
}

std::string readme() { return sourceText("README.md"); }
std::string manualPage() { return sourceText("man/tambrelo.1"); }

// The lines from the one starting with `first` up to the next one starting
// with `next` (or the end).
std::vector<std::string> section(const std::string& text, std::string_view first, std::string_view next) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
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
    const std::vector<std::string> lines = section(manualPage(), ".SH OPTIONS", ".SH ");
    Documented options;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] != ".TP") continue;
        std::istringstream tag(lines[i + 1]);
        std::string macro, name, argument;
        tag >> macro >> name;
        if ((macro != ".B" && macro != ".BI") || !name.starts_with("\\-")) continue;
        if (macro == ".BI") {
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
    std::istringstream in(readme());
    Documented options;
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("| `-")) continue;
        const std::size_t close = line.find('`', 4);
        if (close == std::string::npos) continue;
        const std::string cell = line.substr(4, close - 4);
        const std::size_t space = cell.find(' ');
        options[cell.substr(0, space)] = space == std::string::npos ? "" : cell.substr(space + 1);
    }
    return options;
}

// The option lines of the usage screen the built tool prints:
// " -name ARG  text" or " -name     text".
Documented usageOptions(const std::string& screen) {
    std::istringstream in(screen);
    Documented options;
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with(" -")) continue;
        std::istringstream words(line.substr(2));
        std::string name, next;
        words >> name >> next;
        const bool argument = !next.empty() && std::all_of(next.begin(), next.end(), [](char c) {
            return c >= 'A' && c <= 'Z';
        });
        options[name] = argument ? next : "";
    }
    return options;
}

// The rows of the option table the parser reads.
Documented parserOptions() {
    Documented options;
    for (const OptionEntry& row : optionTable) {
        const bool takesArgument = (row.flags & TakesArgument) != 0;
        const char* argument = row.name == "bs" ? "BYTES" : row.name == "ctk" ? "MS" : "NUM";
        options[std::string(row.name)] = takesArgument ? argument : "";
        if ((row.flags & TakesPath) != 0) options[std::string(row.name)] = "FILE";
    }
    return options;
}

// Every option of `expected` shown in `documented` with the same argument,
// and nothing else: each difference is one failure naming the option.
void expectSameOptions(const char* where, const Documented& documented, const Documented& expected) {
    for (const auto& [name, argument] : expected) {
        const auto found = documented.find(name);
        if (found == documented.end()) {
            ADD_FAILURE() << "-" << name << " is missing from " << where;
        } else {
            EXPECT_EQ(found->second, argument) << "the argument of -" << name << " in " << where;
        }
    }
    for (const auto& [name, argument] : documented) {
        if (!expected.contains(name)) ADD_FAILURE() << where << " shows -" << name << ", which the tool does not have";
    }
}

TEST(Docs, UsageScreenReadmeAndManualPageShowEveryOption) {
    const ToolRun usage = runTool({});
    ASSERT_EQ(usage.exitCode, 0);
    const Documented screen = usageOptions(usage.stderrText);
    ASSERT_FALSE(screen.empty()) << "no option lines in the usage screen:\n" << usage.stderrText;
    // The parser's table is what the tool accepts; the usage screen must
    // show all of it, and the README and the manual page what the screen shows.
    expectSameOptions("the usage screen", screen, parserOptions());
    expectSameOptions("the README's option table", readmeOptions(), screen);
    expectSameOptions("the manual page's OPTIONS", manualOptions(), screen);
}

// The codes the tool's exit can carry, in both documents' words.
const std::vector<std::string> exitCodes = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "128 + n"};

TEST(Docs, ManualPageAndReadmeListTheSameExitCodes) {
    const std::vector<std::string> manual = section(manualPage(), ".SH EXIT STATUS", ".SH ");
    const std::vector<std::string> readmeRows = section(readme(), "## Exit codes", "## ");
    std::vector<std::string> inManual;
    for (std::size_t i = 0; i + 1 < manual.size(); ++i) {
        if (manual[i] == ".TP" && manual[i + 1].starts_with(".B ")) inManual.push_back(manual[i + 1].substr(3));
    }
    std::vector<std::string> inReadme;
    for (const std::string& line : readmeRows) {
        if (!line.starts_with("| ") || line.starts_with("| code") || line.starts_with("|---")) continue;
        inReadme.push_back(line.substr(2, line.find(" |", 2) - 2));
    }
    EXPECT_EQ(inManual, exitCodes) << "the manual page's EXIT STATUS";
    EXPECT_EQ(inReadme, exitCodes) << "the README's exit code table";
}

TEST(Docs, ManualPageCarriesTheProjectVersion) {
    const std::vector<std::string> title = section(manualPage(), ".TH ", ".");
    ASSERT_EQ(title.size(), 1u);
    EXPECT_NE(title[0].find("\"tambrelo " TAMBRELO_PROJECT_VERSION "\""), std::string::npos) << title[0];
}

// The words of the README's generator call: "`build/tests/tambrelo_wavgen ...`".
std::vector<std::string> generatorCall() {
    const std::string text = readme();
    const std::string start = "`build/tests/tambrelo_wavgen ";
    const std::size_t at = text.find(start);
    if (at == std::string::npos) return {};
    const std::size_t end = text.find('`', at + 1);
    if (end == std::string::npos) return {};
    std::istringstream words(text.substr(at + 1, end - at - 1));
    std::vector<std::string> call;
    for (std::string word; words >> word;) call.push_back(word);
    return call;
}

TEST(Docs, SampleIsMadeByTheGeneratorCallTheReadmeGives) {
    const std::vector<std::string> call = generatorCall();
    ASSERT_GE(call.size(), 3u) << "no `build/tests/tambrelo_wavgen samples/sample.wav ...` call in the README";
    ASSERT_EQ(call[1], "samples/sample.wav");
    ScratchDir dir;
    std::vector<std::string> args(call.begin() + 1, call.end());
    args[0] = dir.path("sample.wav");
    const ToolRun made = runProgram(TAMBRELO_WAVGEN, args);
    ASSERT_EQ(made.exitCode, 0) << made.stderrText;
    const Bytes sample = readFile(std::string(TAMBRELO_SOURCE_DIR) + "/samples/sample.wav");
    ASSERT_FALSE(sample.empty());
    EXPECT_TRUE(readFile(dir.path("sample.wav")) == sample) << "the call makes other bytes than samples/sample.wav";
}

TEST(Docs, QuickStartIsTwoOneLineCommands) {
    const std::vector<std::string> lines = section(readme(), "## Quick start", "## ");
    std::vector<std::string> commands;
    bool inBlock = false;
    for (const std::string& line : lines) {
        if (line.starts_with("```")) {
            if (inBlock) break;
            inBlock = true;
            continue;
        }
        if (inBlock) commands.push_back(line);
    }
    ASSERT_EQ(commands.size(), 2u);
    for (const std::string& command : commands) {
        EXPECT_TRUE(command.starts_with("cmake -S . -B build && cmake --build build")) << command;
        EXPECT_FALSE(command.ends_with("\\")) << command;
    }
}

// Every folder of the repository (two levels deep, hidden folders and
// build trees aside) is named in the README's Layout as "`path/`".
TEST(Docs, LayoutNamesEveryFolder) {
    const std::vector<std::string> layout = section(readme(), "## Layout", "## ");
    std::string text;
    for (const std::string& line : layout) text += line + "\n";
    const fs::path root(TAMBRELO_SOURCE_DIR);
    std::vector<std::string> missing;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        if (!it->is_directory()) continue;
        if (name.starts_with(".") || name.starts_with("build")) {
            it.disable_recursion_pending();
            continue;
        }
        if (it.depth() >= 1) it.disable_recursion_pending();
        const std::string relative = fs::relative(it->path(), root).string() + "/";
        if (text.find("`" + relative + "`") == std::string::npos) missing.push_back(relative);
    }
    EXPECT_TRUE(missing.empty()) << "not in the README's Layout: " << testing::PrintToString(missing);
}

// The paths of the manual page's FILES section are the ones the README's
// Install section gives.
TEST(Docs, ManualPageFilesAreThoseTheReadmeInstalls) {
    const std::vector<std::string> files = section(manualPage(), ".SH FILES", ".SH ");
    const std::vector<std::string> install = section(readme(), "## Install", "## ");
    std::string installText;
    for (const std::string& line : install) installText += line + "\n";
    std::vector<std::string> paths;
    for (const std::string& line : files) {
        if (line.starts_with(".I /")) paths.push_back(line.substr(3));
    }
    ASSERT_FALSE(paths.empty()) << "no paths in the manual page's FILES";
    for (const std::string& path : paths) {
        EXPECT_NE(installText.find("`" + path + "`"), std::string::npos) << path << " is not in the README's Install";
    }
}

// The anchor a Markdown renderer gives a heading: lower case, spaces as
// hyphens, punctuation other than hyphens and underscores dropped.
std::string headingAnchor(std::string_view heading) {
    std::string anchor;
    for (const char c : heading) {
        if (c == ' ') {
            anchor += '-';
        } else if (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_') {
            anchor += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return anchor;
}

bool hasHeadingAnchor(const std::string& text, const std::string& anchor) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const std::size_t hashes = line.find_first_not_of('#');
        if (hashes == 0 || hashes == std::string::npos || line[hashes] != ' ') continue;
        if (headingAnchor(std::string_view(line).substr(hashes + 1)) == anchor) return true;
    }
    return false;
}

// Every relative link "[text](path#anchor)" of the README and of the pages
// it links to names a file of the repository, and a heading there when it
// has an anchor; a page moved or a section renamed shows as its link here.
TEST(Docs, LinksBetweenTheReadmeAndItsPagesResolve) {
    const fs::path root(TAMBRELO_SOURCE_DIR);
    std::vector<fs::path> pages{root / "README.md"};
    std::set<fs::path> seen{fs::weakly_canonical(pages[0])};
    const std::regex link(R"(\]\(([^)#\s]*)(#[^)\s]*)?\))");
    std::vector<std::string> broken;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const Bytes bytes = readFile(pages[i].string());
        const std::string text(bytes.begin(), bytes.end());
        for (auto it = std::sregex_iterator(text.begin(), text.end(), link); it != std::sregex_iterator(); ++it) {
            const std::string target = (*it)[1].str();
            if (target.find("://") != std::string::npos) continue;
            const fs::path file = target.empty() ? pages[i] : fs::weakly_canonical(pages[i].parent_path() / target);
            const std::string where = fs::relative(pages[i], root).string() + " -> " + (*it)[0].str();
            if (!fs::is_regular_file(file)) {
                broken.push_back(where);
                continue;
            }
            const Bytes targetBytes = readFile(file.string());
            const std::string targetText(targetBytes.begin(), targetBytes.end());
            const std::string anchor = (*it)[2].matched ? (*it)[2].str().substr(1) : "";
            if (!anchor.empty() && !hasHeadingAnchor(targetText, anchor)) broken.push_back(where);
            if (file.extension() == ".md" && seen.insert(file).second) pages.push_back(file);
        }
    }
    EXPECT_GE(pages.size(), 2u) << "the README links to no page beside it";
    EXPECT_TRUE(broken.empty()) << "links that do not resolve: " << testing::PrintToString(broken);
}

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
    const ToolRun lint =
        runProgram(groff, {"-man", "-ww", "-z", std::string(TAMBRELO_SOURCE_DIR) + "/man/tambrelo.1"});
    EXPECT_EQ(lint.exitCode, 0);
    EXPECT_EQ(lint.stderrText, "");
    EXPECT_EQ(lint.stdoutText, "");
}

}  // namespace
}  // namespace tambrelo::test
