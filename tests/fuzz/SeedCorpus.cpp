// Writes the fuzzer's seed corpus: every fixture of the end-to-end tests
// under every option set the fuzz target knows (its byte 0).

#include <cstdio>
#include <string>

#include "support/Fixtures.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    constexpr int optionSetCount = 8;
    for (const auto& fixture : tambrelo::test::fixtures::all()) {
        for (int selector = 0; selector < optionSetCount; ++selector) {
            tambrelo::test::Bytes seed(fixture.bytes.size() + 1);
            seed[0] = static_cast<std::uint8_t>(selector);
            std::copy(fixture.bytes.begin(), fixture.bytes.end(), seed.begin() + 1);
            tambrelo::test::writeFile(std::string(argv[1]) + "/" + fixture.name + "-" + std::to_string(selector), seed);
        }
    }
    return 0;
}
