#pragma once

#include <string>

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

}  // namespace tambrelo::test
