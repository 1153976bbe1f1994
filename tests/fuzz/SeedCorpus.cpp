// Writes the fuzzer's seed corpus: every fixture of the end-to-end tests
// under every option set the fuzz target knows (its byte 0). With
// --option-sets it lists the sets instead, one a line, words separated by
// tabs, so that CI can run the tool on the corpus as the target does.

#include <cstdio>
#include <cstring>
#include <string>

#include "FuzzOptions.h"
#include "support/Fixtures.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY | --option-sets\n", argv[0]);
        return 2;
    }
    const auto& sets = tambrelo::fuzz::optionSets();
    if (std::strcmp(argv[1], "--option-sets") == 0) {
        for (const auto& set : sets) {
            std::string line;
            for (const std::string& word : set) line += (line.empty() ? "" : "\t") + word;
            std::printf("%s\n", line.c_str());
        }
        return 0;
    }
    for (const auto& fixture : tambrelo::test::fixtures::all()) {
        for (std::size_t selector = 0; selector < sets.size(); ++selector) {
            tambrelo::test::Bytes seed(fixture.bytes.size() + 1);
            seed[0] = static_cast<std::uint8_t>(selector);
            std::copy(fixture.bytes.begin(), fixture.bytes.end(), seed.begin() + 1);
            tambrelo::test::writeFile(std::string(argv[1]) + "/" + fixture.name + "-" + std::to_string(selector), seed);
        }
    }
    return 0;
}
