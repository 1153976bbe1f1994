#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tambrelo::test {

// The report schema in the source tree.
std::string reportSchemaPath();

// What the schema validator said of one report file.
struct SchemaCheck {
    bool valid = false;
    std::string output;  // the validator's own words, for a failure message
};

// Validates the JSON file at reportPath against the report schema with an
// independent validator (python3-jsonschema, draft 7).
SchemaCheck validateReport(const std::string& reportPath);

// A part's reference level by the plain scan of its full histogram: the
// lowest level that at most maxClips of its samples reach or exceed (1 when
// at most maxClips samples are not 0).
std::uint32_t referenceByScan(const std::vector<std::int16_t>& samples, std::uint32_t maxClips);

}  // namespace tambrelo::test
